// What the data link tests share: the owning device's parameters that the links read, and one
// reception (buffer, completion event, shared-memory record) with a bounded wait for its end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "links/DataLink.h"
#include "DeviceParameterIDs.h"
#include "LittleEndian.h"
#include "QvCommandPackets.h"
#include "QvResult.h"
#include "qv_wait.h"

// The device's parameters with their defaults; "IP Address" names the device the test talks to.
class DataLinkDevice : public QvParameterRepository {
 public:
  explicit DataLinkDevice(const std::string& aAddress) : QvParameterRepository("Corvel", 0) {
    struct Integer {
      const char* mName;
      uint32_t mID;
      int64_t mMax;
      int64_t mDefault;
    } const lIntegers[] = {
        {"Answer Timeout", device_parameter::ANSWER_TIMEOUT, 32767, 1000},
        {"First Packet Timeout", device_parameter::FIRST_PACKET_TIMEOUT, 600000000, 0},
        {"Packet Timeout", device_parameter::PACKET_TIMEOUT, 4294967295, 500},
        {"Request Timeout", device_parameter::REQUEST_TIMEOUT, 600000000, 5000},
        {"Command Retry Count", device_parameter::COMMAND_RETRY_COUNT, 255, 3},
        {"Packet Size", device_parameter::PACKET_SIZE, 16224, 8128},
        {"Device Mode", device_parameter::DEVICE_MODE, 3, 1},
        {"Data Sending Mode", device_parameter::DATA_SENDING_MODE, 4, 0},
        {"Network Stack UDP Command Port", device_parameter::UDP_COMMAND_PORT, 65535, 0},
        {"Network Stack UDP Data Port", device_parameter::UDP_DATA_PORT, 65535, 0},
        {"Multicast Master Joins Group", device_parameter::MULTICAST_MASTER_JOINS_GROUP, 1, 1},
    };
    for (const Integer& i : lIntegers) {
      EXPECT_EQ(0u, AddParameter(i.mName, QV_PARAMETER_INTEGER, int64_t(0), i.mMax, i.mID, i.mDefault));
    }
    EXPECT_EQ(0u, AddParameter("Adapter ID", QV_PARAMETER_STRING, device_parameter::ADAPTER_ID, QvString()));
    EXPECT_EQ(0u, AddParameter("IP Address", QV_PARAMETER_STRING, device_parameter::IP_ADDRESS,
                               QvString(("[" + aAddress + "]").c_str())));
    EXPECT_EQ(0u, AddParameter("Data Sending Mode Address", QV_PARAMETER_STRING,
                               device_parameter::DATA_SENDING_MODE_ADDRESS, QvString()));
  }
  void Set(uint32_t aID, int64_t aValue) { EXPECT_EQ(0u, SetParameter(aID, aValue)) << aID; }
  void Set(uint32_t aID, const char* aValue) { EXPECT_EQ(0u, SetParameter(aID, aValue)) << aID; }
};

// The grab control command that a host sends on a data channel: it also tells the device where the
// channel's link receives.
inline std::vector<uint8_t> GrabControl(uint32_t aWord, uint16_t aRequestID = 1) {
  std::vector<uint8_t> lCommand(14, 0);
  lCommand[0] = OPCODE_ACTION;
  lCommand[1] = CMD_FLAGS;
  PutLE16(&lCommand[2], aRequestID);
  PutLE16(&lCommand[4], 4);
  PutLE16(&lCommand[6], uint16_t(ACTION_GRAB_CONTROL));
  PutLE32(&lCommand[10], aWord);
  return lCommand;
}

// One image reception into a buffer filled with 0xEE.
struct Reception {
  explicit Reception(uint32_t aSize) : mBuffer(aSize, 0xEE) { memset(&mRecord, 0, sizeof(mRecord)); }
  Reception(const Reception&) = delete;
  Reception& operator=(const Reception&) = delete;

  void Start(DataLink& aLink, bool aBadImagePassthrough = false, bool aNoResendPackets = false,
             const DataReceiverSetting* aSetting = nullptr) {
    aLink.ReceiveData(mBuffer.data(), uint32_t(mBuffer.size()), &mEvent, &mRecord, aBadImagePassthrough,
                      aNoResendPackets, aSetting);
  }
  bool Ended() { return mEvent.IsSignaled(); }
  // The reception's result once it has ended; a test failure when it has not within the bound. Polls,
  // so that it works under a test clock too.
  QvResult Result() {
    bool lEnded = qvtest::Eventually([&] { return mEvent.IsSignaled(); });
    EXPECT_TRUE(lEnded) << "the reception did not end";
    return lEnded ? mEvent.GetResult() : QV_RESULT_OPERATION_PENDING;
  }

  std::vector<uint8_t> mBuffer;
  QvResultEvent mEvent{true, false};
  DriverSharedMemory mRecord;
};
