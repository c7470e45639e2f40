// The identification query, the answer rule and the BOOTP reply.
#include "DeviceDiscovery.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "DeviceNames.h"
#include "QvCommandPackets.h"

const uint8_t IDENTIFY_QUERY[IDENTIFY_QUERY_SIZE] = {OPCODE_ACTION, CMD_FLAGS, 1, 0, 0, 0, 0, 0, 0, 0};

namespace {

// An identification carries at least the IDs, the version and the MAC address.
constexpr uint16_t kMinimumDataSize = 16;

QvString AddressText(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  char lText[24];
  snprintf(lText, sizeof(lText), "[%u.%u.%u.%u]", a, b, c, d);
  return QvString(lText);
}

}  // namespace

bool ReadIdentification(const uint8_t* aAnswer, uint32_t aLength, uint32_t aMode,
                        const QvAdapterID& aAdapterID, QvDeviceFinder::DeviceEntry& aEntry) {
  DeviceIdentification lAnswer;
  lAnswer.Decode(aAnswer, aLength);
  if (lAnswer.Opcode != OPCODE_ACTION || lAnswer.RequestID != 1 || lAnswer.DataSize < kMinimumDataSize ||
      (lAnswer.Address & 0xFFFF) != ACTION_IDENTIFY) {
    return false;
  }

  aEntry = QvDeviceFinder::DeviceEntry();
  aEntry.mMode = aMode;
  aEntry.mAdapterID = aAdapterID;
  const uint8_t* m = lAnswer.MACAddress;
  char lMAC[24];
  snprintf(lMAC, sizeof(lMAC), "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  aEntry.mMACAddress = lMAC;
  const uint8_t* i = lAnswer.IPAddress;
  if ((i[0] | i[1] | i[2] | i[3]) != 0) aEntry.mIPAddress = AddressText(i[0], i[1], i[2], i[3]);
  aEntry.mDeviceID = lAnswer.DeviceID;
  aEntry.mModuleID = lAnswer.ModuleID;
  aEntry.mSubModuleID = lAnswer.SubModuleID;
  aEntry.mVendorID = lAnswer.VendorID;
  aEntry.mVersionMajor = lAnswer.VersionMajor;
  aEntry.mVersionMinor = lAnswer.VersionMinor;

  // Older devices answer with 26 bytes: one channel, no group, no name.
  if (aLength > 26) {
    aEntry.mChannelCount = uint8_t(lAnswer.ChannelCount + 1);
    if (lAnswer.MulticastGroup != 0) {
      aEntry.mMulticastAddress =
          AddressText(224, 64, uint8_t(lAnswer.MulticastGroup & 0xFF), uint8_t(lAnswer.MulticastGroup >> 8));
      aEntry.mDataSendingMode = 1;
    }
  }
  if (aLength > 30) {
    // The name field has no terminator when the name fills it: never read past its 32 bytes.
    aEntry.mName = QvString(lAnswer.Name, unsigned(strnlen(lAnswer.Name, DeviceIdentification::NAME_SIZE)));
    bool lMulticast = !aEntry.mMulticastAddress.empty();
    aEntry.mDataSendingMode = lAnswer.DataSendingMode == 0 && lMulticast ? 1 : lAnswer.DataSendingMode;
  }
  return true;
}

bool AnswerFromItsDevice(const uint8_t* aFrame, uint32_t aLength) {
  constexpr uint32_t kSourceAddress = 14 + 12, kSourcePort = 14 + 20, kAnswer = 14 + 20 + 8;
  constexpr uint32_t kNamed = kAnswer + offsetof(DeviceIdentification, IPAddress);
  if (aLength < kNamed + 4) return false;
  if (uint16_t(aFrame[kSourcePort] << 8 | aFrame[kSourcePort + 1]) != DEVICE_PORT_COMMAND) return false;
  const uint8_t* lNamed = aFrame + kNamed;
  return (lNamed[0] | lNamed[1] | lNamed[2] | lNamed[3]) == 0 ||
         memcmp(lNamed, aFrame + kSourceAddress, 4) == 0;
}

bool ApplyAnswerRule(const uint8_t* aAnswer, uint32_t aLength, uint32_t aMode, const QvAdapterID& aAdapterID,
                     QvDeviceFinder::DeviceList& aList, QvDeviceFinder::FindCallback aCallback,
                     void* aContext) {
  QvDeviceFinder::DeviceEntry lEntry;
  if (!ReadIdentification(aAnswer, aLength, aMode, aAdapterID, lEntry)) return true;
  if (lEntry.mName.empty()) {
    // A device without a name of its own may have one here; without one the name stays empty.
    QvString lName;
    if (DeviceNames::Get(nullptr, lEntry.mMACAddress, lName) == QV_RESULT_OK) lEntry.mName = lName;
  }
  for (auto lKnown = aList.begin(); lKnown != aList.end(); ++lKnown) {
    if (*lKnown == lEntry) return true;
  }
  bool lGoOn = aCallback != nullptr ? aCallback(lEntry, aContext) : true;
  aList.push_back(lEntry);
  return lGoOn;
}

void BuildBootpReply(const uint8_t aMAC[6], const uint8_t aIP[4], const uint8_t aServer[4],
                     const uint8_t* aGateway, const uint8_t* aMask, uint8_t aReply[BOOTP_REPLY_SIZE]) {
  memset(aReply, 0, BOOTP_REPLY_SIZE);
  aReply[0] = 2;                                              // op: reply
  aReply[1] = 1;                                              // htype: Ethernet
  aReply[2] = 6;                                              // hlen
  memcpy(aReply + 4, aMAC + 2, 4);                            // xid: the last four bytes of the MAC address
  memcpy(aReply + 16, aIP, 4);                                // yiaddr
  memcpy(aReply + 20, aServer, 4);                            // siaddr
  if (aGateway != nullptr) memcpy(aReply + 24, aGateway, 4);  // giaddr
  memcpy(aReply + 28, aMAC, 6);                               // chaddr
  if (aMask != nullptr) {
    // The subnet-mask option opens the vendor area; there is no magic cookie in front of it.
    aReply[236] = 1;
    aReply[237] = 4;
    memcpy(aReply + 238, aMask, 4);
  }
}
