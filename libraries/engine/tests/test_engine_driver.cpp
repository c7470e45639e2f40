// The engine over the performance driver's controls, against a driver device of the interface class
// that keeps every record it is sent and answers as the driver does: the records' layout, the adapter
// lookups, the pacing and the sends' destinations and identifiers.
#include <gtest/gtest.h>
#include <qvp/driver.h>
#include <qvp/token.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DriverIoctl.h"
#include "EngineSendData.h"
#include "LittleEndian.h"
#include "QvCommandPackets.h"
#include "QvDeviceRegisters.h"
#include "QvEngineDriver.h"
#include "qv_test.h"

namespace {

// Publishes a pair of in-memory adapters under one interface class and runs a real engine against
// them. An engine call reaches an adapter as a request: the adapter copies the request's input
// into its records, then answers it, or holds it in the case of an image send. The tests make the
// engine call first and then read the records back by control code, checking fields at fixed
// little-endian offsets. Engine threads and the test share each adapter's lists, so one mutex per
// adapter guards them. Image sends stay pending until the handle closes, so their events can be
// checked after a disconnect but not before.
constexpr const char* kEdClass = "{68C401CF-7965-4FC1-A2E8-715443F6D475}";

// The input is a copy, so it can still be read after the request has completed and its buffers are
// gone.
struct EdRecord {
  uint32_t mCode;
  std::vector<uint8_t> mInput;
};

// One adapter of the driver: its identity and link; it keeps the records, answers the device
// information, paces as the driver does, keeps image sends until the handle closes (then aborted),
// and has no datagrams for the engine.
class EdAdapter : public qvp::DriverEndpoint {
 public:
  // The last octet is what tells adapters apart: 0x10 gives 00:1B:21:84:00:10, and 0x11 the next
  // one.
  EdAdapter(uint8_t aLast, bool aLink) : mLink(aLink) { mMac[5] = aLast; }

  uint32_t Open(uintptr_t) override {
    std::lock_guard<std::mutex> lGuard(mLock);
    ++mOpen;
    return 0;
  }
  // Takes the pending sends out under the lock but completes them after releasing it. Completing
  // may wake code that calls back into this adapter, and mLock is not recursive. The notify ends a
  // receive that is still in its idle wait.
  void Close(uintptr_t) override {
    std::vector<std::shared_ptr<qvp::DriverRequest>> lSends;
    {
      std::lock_guard<std::mutex> lGuard(mLock);
      --mOpen;
      mClosed = true;
      lSends.swap(mSends);
    }
    mWake.notify_all();
    for (auto& lSend : lSends) lSend->Complete(QV_STATUS_ABORTED, 0);
  }
  void Dispatch(const std::shared_ptr<qvp::DriverRequest>& aRequest) override {
    {
      std::lock_guard<std::mutex> lGuard(mLock);
      // Receives are left out because the engine repeats them while idle and they would swell the
      // list. Everything else is recorded before it is judged, so a request that is refused below
      // still leaves a record.
      if (aRequest->Code() != IoctlEnginePacketReceive)
        mRecords.push_back(
            {aRequest->Code(),
             std::vector<uint8_t>(aRequest->Input(), aRequest->Input() + aRequest->InputSize())});
    }
    switch (aRequest->Code()) {
      case IoctlDeviceInfo: {
        // The MAC at 0, the link at 6, the host address at 7 (first octet first).
        if (aRequest->OutputSize() < IoctlDeviceInfoOutput::SIZE) {
          aRequest->Complete(QV_STATUS_INVALID_ARGUMENT, 0);
          return;
        }
        uint8_t* lOut = aRequest->Output();
        // Clearing the whole structure first gives the bytes that are not filled in below a fixed
        // value.
        memset(lOut, 0, IoctlDeviceInfoOutput::SIZE);
        memcpy(lOut, mMac, 6);
        lOut[6] = mLink ? 1 : 0;
        const uint8_t kHost[4] = {192, 168, 2, 20};
        memcpy(lOut + 7, kHost, 4);
        aRequest->Complete(0, IoctlDeviceInfoOutput::SIZE);
        return;
      }
      case IoctlEngineSetMaxBandwidth: {
        // Expects the bandwidth at 0 and the packet size at 4, and refuses a packet size of zero
        // or a bandwidth below it. With packets of 1024, a bandwidth of 50000000 passes and 100
        // fails.
        const uint8_t* lIn = aRequest->Input();
        const bool lOk =
            aRequest->InputSize() >= 16 && GetLE32(lIn + 4) != 0 && GetLE32(lIn) >= GetLE32(lIn + 4);
        aRequest->Complete(lOk ? 0 : QV_STATUS_INVALID_ARGUMENT, 0);
        return;
      }
      case IoctlEngineSendData: {
        std::lock_guard<std::mutex> lGuard(mLock);
        // Keeping the shared pointer without completing the request is what makes the send
        // pending; Close completes it later.
        mSends.push_back(aRequest);
        return;
      }
      case IoctlEnginePacketReceive: {
        // The next datagram queued for the engine; none: a short idle wait, ended by a close.
        std::unique_lock<std::mutex> lLock(mLock);
        // The predicate covers a datagram queued before the wait began, whose notification would
        // otherwise be missed, as well as spurious wake-ups.
        mWake.wait_for(lLock, std::chrono::milliseconds(20),
                       [this] { return mClosed || !mDatagrams.empty(); });
        // The sizes are checked before the datagram is taken, so a request with short buffers
        // leaves it queued for the next receive.
        if (mDatagrams.empty() || aRequest->InputSize() < 32 || aRequest->OutputSize() < 32) {
          lLock.unlock();
          aRequest->Complete(QV_STATUS_TIMEOUT, 0);
          return;
        }
        std::vector<uint8_t> lDatagram = std::move(mDatagrams.front());
        mDatagrams.erase(mDatagrams.begin());
        // The datagram now belongs to this call, so the token lookup, the copy and the completion
        // run without the lock.
        lLock.unlock();
        // The buffer's token at 0, its size at 4.
        const uint32_t lSize = GetLE32(aRequest->Input() + 4);
        auto* lBuffer = static_cast<uint8_t*>(qvp::ResolveToken(GetLE32(aRequest->Input()), lSize));
        if (lBuffer == nullptr) {
          aRequest->Complete(QV_STATUS_INVALID_ARGUMENT, 0);
          return;
        }
        // The copy is cut to the engine's buffer, while the size reported below is that of the
        // whole datagram.
        memcpy(lBuffer, lDatagram.data(), std::min<size_t>(lDatagram.size(), lSize));
        // The size at 0, the sender at 4 (192.168.2.30), its port at 8 and the local port at 10.
        uint8_t* lOut = aRequest->Output();
        memset(lOut, 0, 32);
        PutLE32(lOut, uint32_t(lDatagram.size()));
        const uint8_t kSender[4] = {192, 168, 2, 30};
        memcpy(lOut + 4, kSender, 4);
        PutLE16(lOut + 8, 50000);
        PutLE16(lOut + 10, 20200);
        aRequest->Complete(0, IoctlEnginePacket::SIZE);
        return;
      }
      default:
        aRequest->Complete(0, 0);
    }
  }

  // A datagram from a host to the engine's command port.
  void Queue(std::vector<uint8_t> aDatagram) {
    {
      std::lock_guard<std::mutex> lGuard(mLock);
      mDatagrams.push_back(std::move(aDatagram));
    }
    // Wakes a receive that is already waiting, so the datagram need not wait out the 20 ms.
    mWake.notify_all();
  }
  // Returns copies in order of arrival, so a test can go on reading them while engine threads add
  // more.
  std::vector<EdRecord> Records(uint32_t aCode) {
    std::lock_guard<std::mutex> lGuard(mLock);
    std::vector<EdRecord> lFound;
    for (const EdRecord& lRecord : mRecords)
      if (lRecord.mCode == aCode) lFound.push_back(lRecord);
    return lFound;
  }
  int OpenHandles() {
    std::lock_guard<std::mutex> lGuard(mLock);
    return mOpen;
  }
  // Counts image sends not yet completed; nothing but Close lowers it.
  size_t PendingSends() {
    std::lock_guard<std::mutex> lGuard(mLock);
    return mSends.size();
  }

 private:
  uint8_t mMac[6] = {0x00, 0x1B, 0x21, 0x84, 0x00, 0x00};
  // Set once in the constructor, which is why Dispatch may read it without the lock.
  bool mLink;
  std::mutex mLock;
  std::condition_variable mWake;
  std::vector<EdRecord> mRecords;
  std::vector<std::shared_ptr<qvp::DriverRequest>> mSends;
  std::vector<std::vector<uint8_t>> mDatagrams;
  int mOpen = 0;
  bool mClosed = false;
};

// Two adapters published in the class while it lives (the second without link).
struct EdDriver {
  EdDriver() {
    for (uint8_t i = 0; i < 2; ++i) {
      // Index 0 gets last octet 0x10 and a link, index 1 gets 0x11 and none.
      mAdapters.push_back(std::make_shared<EdAdapter>(uint8_t(0x10 + i), i == 0));
      qvp::PublishDriver(Name(i), mAdapters.back(), kEdClass);
    }
  }
  ~EdDriver() {
    // Withdraws by the same names the constructor published, so both must go through Name with the
    // same indexes.
    for (uint32_t i = 0; i < mAdapters.size(); ++i) qvp::WithdrawDriver(Name(i));
  }
  static std::string Name(uint32_t aIndex) { return "\\Device\\EngineDriverTest" + std::to_string(aIndex); }
  std::vector<std::shared_ptr<EdAdapter>> mAdapters;
};

// Builds the bytes of a command as a host would send them. The data is copied without a bounds
// check, so it must fit the Data array of Hdr_Cmd.
std::vector<uint8_t> EdCommand(uint8_t aOpcode, uint16_t aRequestID, uint32_t aAddress,
                               const std::vector<uint8_t>& aData) {
  Hdr_Cmd lCommand = {};
  lCommand.Opcode = aOpcode;
  lCommand.Flags = CMD_FLAGS;
  lCommand.RequestID = aRequestID;
  lCommand.DataSize = uint16_t(aData.size());
  lCommand.Address = aAddress;
  if (!aData.empty()) memcpy(lCommand.Data, aData.data(), aData.size());
  std::vector<uint8_t> lPacket(10 + aData.size());
  // The buffer allows ten bytes besides the data, 14 for a four-byte register value, and is then
  // cut to the length Encode returns.
  lPacket.resize(lCommand.Encode(uint32_t(aData.size()), lPacket.data(), uint32_t(lPacket.size())));
  return lPacket;
}

}  // namespace

TEST(QvEngineDriverTest, ConnectAndSendRecords) {
  // Declared before the engine so that it is destroyed after it: the adapters stay published for
  // as long as the engine may use them.
  EdDriver lDriver;
  QvEngineDriver lEngine;
  ASSERT_EQ(QV_RESULT_OK, lEngine.Connect(0u));
  EdAdapter& lAdapter = *lDriver.mAdapters[0];
  const std::vector<EdRecord> lConnects = lAdapter.Records(IoctlEngineConnect);
  ASSERT_EQ(1u, lConnects.size());
  ASSERT_EQ(32u, lConnects[0].mInput.size());
  EXPECT_EQ(20200u, GetLE16(lConnects[0].mInput.data() + 0));
  EXPECT_EQ(20202u, GetLE16(lConnects[0].mInput.data() + 2));
  EXPECT_EQ(20201u, GetLE16(lConnects[0].mInput.data() + 4));

  // The two high bits of register 8 are not the size.
  ASSERT_EQ(QV_RESULT_OK, lEngine.WriteRegister(REGISTER_PACKET_SIZE, uint32_t(0xC000 | 1024)));
  // The first send must carry 41 and the second 42, which shows that the engine advances the
  // number itself.
  lEngine.SetBlockID(41);
  struct Case {
    const char* mName;
    unsigned short mGroup;
    uint8_t mAddress[4];
    uint16_t mPort;
    bool mConcurrent;
    uint32_t mBlockID;
  };
  const Case kCases[] = {
      {.mName = "to the caller's address",
       .mGroup = 0,
       .mAddress = {192, 168, 2, 30},
       .mPort = 40000,
       .mConcurrent = false,
       .mBlockID = 41},
      {.mName = "to the group of word 6",
       .mGroup = 0x0102,
       .mAddress = {224, 64, 2, 1},
       .mPort = 258,
       .mConcurrent = true,
       .mBlockID = 42},
  };
  // The image and the events must outlive the sends, which stay pending until the disconnect near
  // the end of the test.
  std::vector<uint8_t> lImage(8192, 1);
  QvResultEvent lEvents[2] = {{true, false}, {true, false}};
  for (uint32_t i = 0; i < 2; ++i) {
    const Case& lCase = kCases[i];
    SCOPED_TRACE(lCase.mName);
    ASSERT_EQ(QV_RESULT_OK, lEngine.WriteConfig(6, lCase.mGroup));
    uint32_t lAddress = 0;
    // Both rounds pass the first case's address and port 40000, so in the second round the group
    // has to override them. The memcpy keeps the octets in their written order.
    memcpy(&lAddress, kCases[0].mAddress, 4);
    ASSERT_EQ(QV_RESULT_OK, lEngine.SendData(lImage.data(), uint32_t(lImage.size()), lAddress, 40000,
                                             &lEvents[i], nullptr, lCase.mConcurrent));
    const std::vector<EdRecord> lSends = lAdapter.Records(IoctlEngineSendData);
    ASSERT_EQ(i + 1, lSends.size());
    const uint8_t* lIn = lSends[i].mInput.data();
    ASSERT_EQ(92u, lSends[i].mInput.size());
    EXPECT_EQ(8192u, GetLE32(lIn + 4));
    EXPECT_NE(0u, GetLE32(lIn + 0)) << "the image by token";
    EXPECT_NE(0u, GetLE32(lIn + 8)) << "the status block by token";
    EXPECT_EQ(0, memcmp(lIn + 20, lCase.mAddress, 4));
    EXPECT_EQ(lCase.mBlockID, GetLE32(lIn + 28));
    EXPECT_EQ(lCase.mPort, GetLE16(lIn + 40));
    EXPECT_EQ(1024u, GetLE16(lIn + 42));
    EXPECT_EQ(lCase.mConcurrent ? 1u : 0u, lIn[45]);
  }
  EXPECT_EQ(2u, lAdapter.PendingSends());

  // The bandwidth with the packet size; above the engine's limit it reaches the driver, then fails.
  ASSERT_EQ(QV_RESULT_OK, lEngine.SetMaximumBandwidth(50000000));
  ASSERT_EQ(QV_RESULT_INVALID_ARGUMENT, lEngine.SetMaximumBandwidth(120000001));
  EXPECT_EQ(50000000u, lEngine.GetMaximumBandwidth());
  // 100 is less than the packet size of 1024, so the adapter refuses it and the engine reports a
  // driver error.
  ASSERT_EQ(QV_RESULT_DRIVER_ERROR, lEngine.SetMaximumBandwidth(100));
  EXPECT_EQ("The driver reported an error", qvtest::LastError(lEngine));
  const std::vector<EdRecord> lBandwidths = lAdapter.Records(IoctlEngineSetMaxBandwidth);
  // One record per call, including both that failed; the second holds 120000001, which proves that
  // it reached the driver.
  ASSERT_EQ(3u, lBandwidths.size());
  EXPECT_EQ(16u, lBandwidths[0].mInput.size());
  EXPECT_EQ(50000000u, GetLE32(lBandwidths[0].mInput.data()));
  EXPECT_EQ(1024u, GetLE32(lBandwidths[0].mInput.data() + 4));
  EXPECT_EQ(120000001u, GetLE32(lBandwidths[1].mInput.data()));

  // The close ends the sends: their events come with the driver's abort.
  ASSERT_EQ(QV_RESULT_OK, lEngine.Disconnect());
  EXPECT_EQ(0u, lAdapter.PendingSends());
  // Any result but success will do; the time limit keeps a lost completion from hanging the test.
  for (QvResultEvent& lEvent : lEvents) EXPECT_NE(QV_RESULT_OK, lEvent.WaitUntilSignaled(10000u));
  EXPECT_EQ(0, lAdapter.OpenHandles());
}

TEST(QvEngineDriverTest, AdapterLookups) {
  EdDriver lDriver;
  QvAdapterID lId;
  // Repeating the lookup lets handles left open add up before the count is checked below.
  for (int lRound = 0; lRound < 3; ++lRound) {
    ASSERT_EQ(QV_RESULT_OK, QvEngineDriver_GetAdapterID(1, &lId));
    EXPECT_EQ(QvAdapterID(0x00, 0x1B, 0x21, 0x84, 0x00, 0x11), lId);
  }
  EXPECT_EQ(0, lDriver.mAdapters[1]->OpenHandles()) << "no handle left open";
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvEngineDriver_GetAdapterID(0, nullptr));
  // A value no adapter has, so the 1 expected below must come from the lookup.
  uint32_t lIndex = 99;
  ASSERT_EQ(QV_RESULT_OK, QvEngineDriver_GetAdapterIndex(&lId, &lIndex));
  EXPECT_EQ(1u, lIndex);
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvEngineDriver_GetAdapterIndex(&lId, nullptr));

  // An identity nobody has: each adapter asked once.
  const size_t lAsked0 = lDriver.mAdapters[0]->Records(IoctlDeviceInfo).size();
  const size_t lAsked1 = lDriver.mAdapters[1]->Records(IoctlDeviceInfo).size();
  QvEngineDriver lEngine;
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lEngine.Connect(QvAdapterID(2, 0, 0, 0, 0, 1)));
  EXPECT_EQ("Invalid adapter ID", qvtest::LastError(lEngine));
  EXPECT_EQ(lAsked0 + 1, lDriver.mAdapters[0]->Records(IoctlDeviceInfo).size());
  EXPECT_EQ(lAsked1 + 1, lDriver.mAdapters[1]->Records(IoctlDeviceInfo).size());

  // An index beyond the adapters.
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lEngine.Connect(7u));
  EXPECT_EQ("Cannot connect to driver", qvtest::LastError(lEngine));
  EXPECT_FALSE(lEngine.IsConnected());

  // Without link the engine has no addresses to announce: no identification answer. A new packet
  // size written by a host reaches the driver's pacing with the bandwidth as it was.
  ASSERT_EQ(QV_RESULT_OK, lEngine.Connect(QvAdapterID(0x00, 0x1B, 0x21, 0x84, 0x00, 0x11)));
  unsigned char lEth[6], lIp[4];
  EXPECT_EQ(QV_RESULT_NOT_CONNECTED, lEngine.GetAddresses(lEth, lIp));
  EdAdapter& lLinkless = *lDriver.mAdapters[1];
  // Queued ahead of the write, so the identification is delivered first, and an answer to it would
  // show up as a second record.
  lLinkless.Queue(EdCommand(OPCODE_ACTION, 1, ACTION_IDENTIFY, {}));
  // The data bytes are little-endian: 00 08 00 00 is 0x0800, a packet size of 2048.
  lLinkless.Queue(EdCommand(OPCODE_WRITE_REGISTERS, 2, REGISTER_PACKET_SIZE, {0x00, 0x08, 0x00, 0x00}));
  bool lAnswered = false;
  // The engine handles the datagrams on its own thread, so the test polls for the answer, yielding
  // between looks, and gives up after 100000 tries.
  for (int i = 0; i < 100000 && !lAnswered; ++i) {
    lAnswered = !lLinkless.Records(IoctlEnginePacketSend).empty();
    if (!lAnswered) std::this_thread::yield();
  }
  ASSERT_TRUE(lAnswered) << "the write was never answered";
  const std::vector<EdRecord> lAnswers = lLinkless.Records(IoctlEnginePacketSend);
  ASSERT_EQ(1u, lAnswers.size()) << "only the write is answered";
  const std::vector<EdRecord> lPacing = lLinkless.Records(IoctlEngineSetMaxBandwidth);
  // The loop waited for the answer alone, so this also requires the pacing request to be sent
  // before the answer.
  ASSERT_EQ(1u, lPacing.size());
  EXPECT_EQ(lEngine.GetMaximumBandwidth(), GetLE32(lPacing[0].mInput.data()));
  EXPECT_EQ(GetLE16(lPacing[0].mInput.data() + 4), lEngine.GetPacketSize());
  ASSERT_EQ(QV_RESULT_OK, lEngine.Disconnect());
  // The same engine object connects again, now to the adapter with a link, and must report that
  // adapter's addresses: last octet 0x10 and host 192.168.2.20.
  ASSERT_EQ(QV_RESULT_OK, lEngine.Connect(0u));
  ASSERT_EQ(QV_RESULT_OK, lEngine.GetAddresses(lEth, lIp));
  EXPECT_EQ(0x10, lEth[5]);
  EXPECT_EQ(192, lIp[0]);
  EXPECT_EQ(20, lIp[3]);
}
