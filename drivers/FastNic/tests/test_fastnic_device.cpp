// The performance driver's device as handles reach it through the driver host: opens up to
// MaxConnection, reads and writes on a connection, the diagnostic controls and the completion step.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <qvp/driver.h>
#include <qvp/system_log.h>
#include <qvp/last_error.h>
#include <qvp/token.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CFastMem.h"
#include "DevicePorts.h"
#include "DriverIoctl.h"
#include "EventLog.h"
#include "FastNicDevice.h"
#include "ParameterList.h"
#include "HighMemPool.h"
#include "QvMemoryManager.h"
#include "receiver_test_stream.h"
#include "driver_profile.h"
#include "control_result.h"
#include "EngineSendData.h"

namespace {

// The profile sections in these tests spell the same six bytes as 00-1B-21-80-81-01. The two must
// change together, or the device no longer finds its parameters.
constexpr uint8_t kDeviceMac[6] = {0x00, 0x1B, 0x21, 0x80, 0x81, 0x01};

// A device over a window without an interface, published under its name while the bench lives.
struct DeviceBench {
  // The context list's parameters are loaded here, before the name is published, so MaxConnection
  // holds from the first open even in tests that never start the device. The log sink comes last:
  // entries written during construction are not in mEvents.
  explicit DeviceBench(const std::string& aProfile = "")
      : mProfile(aProfile),
        mDevice(std::make_shared<FastNicDevice>(0, std::make_unique<RegisterWindow>(kDeviceMac))) {
    mDevice->Contexts().LoadParameters(FastNicParameters::AdapterKey(Mac()));
    qvp::PublishDriver(mDevice->Name(), mDevice, FastNicDevice::kInterfaceClass);
    qvp::SetSystemLogSink(
        [this](int, const std::string&, const std::string& aLine) { mEvents.push_back(aLine); });
  }
  // The sink goes first because it writes into mEvents. Withdrawing the name lets the next bench
  // publish the same one. Stop is not called here, so a test that starts the device stops it
  // itself.
  ~DeviceBench() {
    qvp::SetSystemLogSink({});
    qvp::WithdrawDriver(mDevice->Name());
  }
  static Ethernet::EthAddress Mac() {
    Ethernet::EthAddress lMac;
    memcpy(lMac.mBytes, kDeviceMac, 6);
    return lMac;
  }
  // An open handle whose connection is made.
  std::unique_ptr<qvp::DriverFile> Connected() {
    // The handle's value is the key of its context in the device's list, which is how the tests
    // get from an open file to its connection.
    auto lFile = qvp::DriverFile::Open(mDevice->Name());
    if (lFile == nullptr) return nullptr;
    ContextPtr lContext(mDevice->Contexts().FindContext(uint32_t(lFile->GetHandle())));
    lContext->Connect(true, 0, false);
    // Connect leaves the reset mark set, and a read or write would then end with
    // QV_STATUS_DEVICE_RESET. Clearing it gives the caller a connection ready for use.
    lContext->mResetPending = false;
    return lFile;
  }

  // Declared before mDevice, so the profile is in place when the device is built and goes only
  // after the device member is gone.
  qvtest::DriverProfile mProfile;
  std::shared_ptr<FastNicDevice> mDevice;
  std::vector<std::string> mEvents;
};

// The frames a started device sent, counted as they go out.
struct DeviceSends {
  // The hook captures this and can run on a thread of the device, hence the lock around the count.
  // Tests create this object before Start so that no early frame is missed, and after the bench so
  // that it is destroyed first.
  explicit DeviceSends(FastNicDevice& aDevice) : mDevice(aDevice) {
    aDevice.Window().SetFrameSentHook([this](const std::string&) {
      std::lock_guard<std::mutex> lGuard(mLock);
      ++mSent;
      mChanged.notify_all();
    });
  }
  ~DeviceSends() { mDevice.Window().SetFrameSentHook({}); }
  uint32_t Count() {
    std::lock_guard<std::mutex> lGuard(mLock);
    return mSent;
  }
  // The count is the total since construction, not since the last wait: after WaitFor(1), the next
  // frame is awaited with WaitFor(2). False means that 10 seconds passed without reaching the
  // total.
  bool WaitFor(uint32_t aCount) {
    std::unique_lock<std::mutex> lWait(mLock);
    return mChanged.wait_for(lWait, std::chrono::seconds(10), [&] { return mSent >= aCount; });
  }
  FastNicDevice& mDevice;
  std::mutex mLock;
  std::condition_variable mChanged;
  uint32_t mSent = 0;
};

const IP::IPAddress kDeviceHostIp = {{192, 168, 2, 1}};

// A UDP datagram from a device to the host, as the adapter receives it (at least 60 bytes).
// Image data comes from the device's data port 20202 + channel.
std::vector<uint8_t> DeviceDatagram(const Ethernet::EthAddress& aFrom, uint8_t aLast, uint16_t aPort,
                                    const std::vector<uint8_t>& aPayload, uint16_t aFromPort = 3956) {
  // 42 is the sum of the Ethernet (14), IPv4 (20) and UDP (8) headers. A 5-byte payload needs 47
  // bytes, so the frame becomes 60 with 13 zero bytes of padding, while Init is told 5, the true
  // payload size.
  std::vector<uint8_t> lFrame(std::max<size_t>(60, 42 + aPayload.size()));
  UDP lUdp(lFrame.data());
  lUdp.Init(aFrom, DeviceBench::Mac(), {{192, 168, 2, aLast}}, kDeviceHostIp, aFromPort, aPort,
            uint32_t(aPayload.size()));
  if (!aPayload.empty()) memcpy(lUdp.GetUDPData(), aPayload.data(), aPayload.size());
  return lFrame;
}

// The frame is taken by value, so a caller can still compare its own copy with what the device
// queued. Equal captured and full lengths present the frame as not cut short.
void DeviceReceive(FastNicDevice& aDevice, std::vector<uint8_t> aFrame) {
  aDevice.Window().OnFrame(
      {.mData = aFrame.data(), .mCaptured = uint32_t(aFrame.size()), .mLength = uint32_t(aFrame.size())});
}

// Waits, bounded, until the device's trace ring holds aPoint past position aFrom.
bool DeviceTraced(const FastNicDevice& aDevice, uint32_t aFrom, uint16_t aPoint) {
  // The caller reads aFrom from Next() before it starts the action, so an earlier occurrence of
  // the same point does not count.
  const auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    const uint32_t lNext = aDevice.Tracer().Next();
    // The walk follows the ring across its end: from kPoints - 1 with the next position at 1, it
    // looks at kPoints - 1 and then at 0. The next position is read again on each round, so points
    // added meanwhile are seen.
    for (uint32_t i = aFrom; i != lNext; i = (i + 1) % SerialTracer::kPoints) {
      if (aDevice.Tracer().Point(i) == aPoint) return true;
    }
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < lEnd);
  return false;
}

}  // namespace

TEST(FastNicDevice, OpensUpToMaxConnectionAndClosingLetsTheContextGo) {
  DeviceBench lBench("[Parameters/00-1B-21-80-81-01]\nMaxConnection=int:3\n");
  ASSERT_EQ("\\Device\\FastNicDevice0", lBench.mDevice->Name());
  EXPECT_EQ(std::vector<std::string>{lBench.mDevice->Name()},
            qvp::DeviceInterfaces(FastNicDevice::kInterfaceClass));
  std::vector<std::unique_ptr<qvp::DriverFile>> lFiles;
  for (int i = 0; i < 3; ++i) {
    lFiles.push_back(qvp::DriverFile::Open(lBench.mDevice->Name()));
    ASSERT_NE(nullptr, lFiles.back()) << i;
  }
  // The limit is 3, so the fourth open gives no file, and the driver's own status is what
  // LastError reports.
  EXPECT_EQ(nullptr, qvp::DriverFile::Open(lBench.mDevice->Name()));
  EXPECT_EQ(QV_STATUS_NO_MORE_CONTEXT, qvp::LastError());
  // Closing one makes room for the next.
  lFiles.front()->Close();
  // Close gives the context back at once, although the DriverFile object is still in the vector;
  // the count drops from 3 to 2 before the new open.
  EXPECT_EQ(2u, lBench.mDevice->Contexts().Count());
  lFiles.front() = qvp::DriverFile::Open(lBench.mDevice->Name());
  EXPECT_NE(nullptr, lFiles.front());
  // Refusing an open at the limit is an answer to the caller only and leaves no entry in the event
  // log.
  EXPECT_TRUE(lBench.mEvents.empty());
}

TEST(FastNicDevice, ReadsAndWritesOnAConnection) {
  DeviceBench lBench;
  std::unique_ptr<qvp::DriverFile> lFile = lBench.Connected();
  ASSERT_NE(nullptr, lFile);
  uint8_t lByte = 1;
  // Starts at a value no call here returns, so the 0 checked below must have been stored by the
  // write.
  uint32_t lBytes = 99;
  EXPECT_TRUE(lFile->Write(&lByte, 0, &lBytes));
  EXPECT_EQ(0u, lBytes);
  // Only the empty write succeeds on a connection. A single byte is already refused, with a status
  // that differs from those for a missing connection or a reset.
  EXPECT_FALSE(lFile->Write(&lByte, 1, &lBytes));
  EXPECT_EQ(QV_STATUS_NOT_IMPLEMENTED, qvp::LastError());
  EXPECT_TRUE(lFile->Read(&lByte, 0, &lBytes));
  EXPECT_EQ(0u, lBytes);

  // Before the connection is made, and while its reset mark is set.
  std::unique_ptr<qvp::DriverFile> lIdle = qvp::DriverFile::Open(lBench.mDevice->Name());
  // Even an empty write needs a connection: an open handle alone is not enough.
  EXPECT_FALSE(lIdle->Write(&lByte, 0, &lBytes));
  EXPECT_EQ(QV_STATUS_NOT_CONNECTED, qvp::LastError());
  ContextPtr lContext(lBench.mDevice->Contexts().FindContext(uint32_t(lIdle->GetHandle())));
  // Unlike Connected(), this leaves the reset mark as Connect set it, so the read finds a
  // connection but is told about the reset.
  lContext->Connect(true, 0, false);
  EXPECT_FALSE(lIdle->Read(&lByte, 0, &lBytes));
  EXPECT_EQ(QV_STATUS_DEVICE_RESET, qvp::LastError());
}

TEST(FastNicDevice, DiagnosticControlsAndUnknownCodes) {
  DeviceBench lBench;
  std::unique_ptr<qvp::DriverFile> lFile = qvp::DriverFile::Open(lBench.mDevice->Name());
  ASSERT_NE(nullptr, lFile);
  uint8_t lOut[64];
  uint32_t lBytes = 0;
  // The six bytes of the MAC are the least the control accepts: 5 are refused, 6 return the MAC
  // alone, and 64 return the full record of 32 bytes.
  EXPECT_FALSE(lFile->IoControl(IoctlDeviceInfo, nullptr, 0, lOut, 5, &lBytes));
  EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT, qvp::LastError());
  ASSERT_TRUE(lFile->IoControl(IoctlDeviceInfo, nullptr, 0, lOut, 6, &lBytes));
  EXPECT_EQ(6u, lBytes);
  EXPECT_EQ(0, memcmp(lOut, kDeviceMac, 6));
  ASSERT_TRUE(lFile->IoControl(IoctlDeviceInfo, nullptr, 0, lOut, 64, &lBytes));
  EXPECT_EQ(32u, lBytes);
  // The name server's address and mask until the host address changes.
  const uint8_t kAddresses[] = {192, 168, 2, 1, 0, 255, 255, 255, 0};
  // Offset 7 holds the four address bytes, offset 11 a zero and offsets 12 to 15 the mask. Byte 6,
  // between the MAC and the address, is left out of the comparison.
  EXPECT_EQ(0, memcmp(lOut + 7, kAddresses, sizeof(kAddresses)));

  // Three bytes cannot hold one 32-bit register. The control still succeeds and returns nothing,
  // unlike IoctlDeviceInfo, which refuses a buffer that is too small.
  ASSERT_TRUE(lFile->IoControl(IoctlDumpRegisters, nullptr, 0, lOut, 3, &lBytes));
  EXPECT_EQ(0u, lBytes);
  // A value known beforehand, written through the window, shows below that the dump reads the live
  // registers and places them correctly.
  lBench.mDevice->Window().Write(Reg::RDLEN, 4096);
  std::vector<uint32_t> lDump(0x900 / 4);
  ASSERT_TRUE(
      lFile->IoControl(IoctlDumpRegisters, nullptr, 0, lDump.data(), uint32_t(lDump.size() * 4), &lBytes));
  EXPECT_EQ(0x900u, lBytes);
  // The dump starts at register offset 0x2000 and covers 0x900 bytes, or 576 registers, so a
  // register's index is its offset less 0x2000, divided by 4.
  EXPECT_EQ(4096u, lDump[(Reg::RDLEN - 0x2000) / 4]);

  EXPECT_FALSE(lFile->IoControl(0x222FFC, nullptr, 0, lOut, 64, &lBytes));
  EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT, qvp::LastError());
}

TEST(FastNicDevice, TheCompletionStepTurnsResultsIntoStatuses) {
  DeviceBench lBench;
  // A request kept by a stand-in endpoint, ended by the device's completion step.
  struct Keep : qvp::DriverEndpoint {
    // Keeping the request without completing it leaves the read pending, so that the test decides
    // when and with what result it ends.
    void Dispatch(const std::shared_ptr<qvp::DriverRequest>& aRequest) override { mKept = aRequest; }
    std::shared_ptr<qvp::DriverRequest> mKept;
  };
  auto lKeeper = std::make_shared<Keep>();
  qvp::PublishDriver("QvTestCompletionKeeper", lKeeper);
  std::unique_ptr<qvp::DriverFile> lFile = qvp::DriverFile::Open("QvTestCompletionKeeper");
  struct Case {
    // mInformation is the byte count the caller must see. Each case passes 500 to CompleteRequest,
    // so a 0 here means that the step discards the size for that result.
    QvResult mResult;
    uint32_t mStatus;
    uint32_t mInformation;
  };
  // Result 18 has no status of its own and becomes the unexpected error with no bytes. Result 39
  // reports lost data but keeps the 500 bytes, as the plain success does.
  const Case kCases[] = {
      {.mResult = QvResult(18), .mStatus = QV_STATUS_UNEXPECTED_ERROR, .mInformation = 0},
      {.mResult = QvResult(39), .mStatus = QV_STATUS_LOST_DATA, .mInformation = 500},
      {.mResult = QvResult(0), .mStatus = QV_STATUS_SUCCESS, .mInformation = 500},
  };
  // The statistics are shared by the devices of the process and may hold counts from earlier
  // tests, so only the difference is checked.
  const uint32_t lUnexpectedBefore = FastNicDevice::Stats().Get(FastNicDevice::kCompletionUnexpected);
  for (const Case& lCase : kCases) {
    qvp::Completion lRecord{};
    lRecord.mEvent = qvp::CreateEvent(true, false);
    uint32_t lBytes = 0;
    // False with a completion record means that the request is pending; its outcome is fetched
    // with GetIoResult once the device's step has run.
    EXPECT_FALSE(lFile->Read(nullptr, 0, &lBytes, &lRecord));
    ASSERT_NE(nullptr, lKeeper->mKept);
    // The engine request is created with new and handed over: the test neither deletes it nor uses
    // it again, and looks only at the kept driver request.
    lBench.mDevice->CompleteRequest(new FastNicDevice::EngineRequest{lKeeper->mKept}, lCase.mResult, 500);
    EXPECT_TRUE(lKeeper->mKept->IsCompleted());
    EXPECT_EQ(qvp::IsSuccessStatus(lCase.mStatus), qvp::GetIoResult(lRecord, &lBytes)) << lCase.mResult;
    // The last error is compared only after a failed result, since success leaves no status of
    // this request to find there.
    if (!qvp::IsSuccessStatus(lCase.mStatus)) {
      EXPECT_EQ(lCase.mStatus, qvp::LastError());
    }
    EXPECT_EQ(lCase.mInformation, lBytes) << lCase.mResult;
    qvp::CloseHandle(lRecord.mEvent);
  }
  // Three completions ran, and only the one with result 18 may raise this counter.
  EXPECT_EQ(lUnexpectedBefore + 1, FastNicDevice::Stats().Get(FastNicDevice::kCompletionUnexpected));
  lFile.reset();
  qvp::WithdrawDriver("QvTestCompletionKeeper");
}

TEST(FastNicDevice, CorrectedParametersAreReportedByTable) {
  struct Case {
    const char* mValues;
    // The tables in the order their entries are written, one entry for each table with a corrected
    // value.
    std::vector<std::string> mTables;
  };
  // The third row spoils one value in each of three tables. The context list comes first in the
  // expected entries although the profile names MaxConnection second, so the loading order
  // decides. The last row sets a valid value and expects no entry.
  const Case kCases[] = {
      {.mValues = "", .mTables = {}},
      {.mValues = "DetectQueueSize=int:100000\n", .mTables = {"general parameters"}},
      {.mValues = "RxBufferQty=int:5\nMaxConnection=int:1000\nSmallPacketsSize=int:0\n",
       .mTables = {"context list parameters", "ring parameters", "general parameters"}},
      {.mValues = "DHCPEnabled=int:1\n", .mTables = {}},
  };
  for (const Case& lCase : kCases) {
    DeviceBench lBench(std::string("[Parameters/00-1B-21-80-81-01]\n") + lCase.mValues);
    // Empties the list so that it holds just the entries of the LoadParameters call below.
    lBench.mEvents.clear();
    lBench.mDevice->LoadParameters(FastNicParameters::AdapterKey(DeviceBench::Mac()));
    std::vector<std::string> lExpected;
    for (const std::string& lTable : lCase.mTables) {
      // The table's name is the insertion of the invalid-parameter text; code, status and place
      // are the same for the three tables.
      lExpected.push_back("FastNicDevice0: A parameter is invalid (" + lTable +
                          ") (event 0xE8010001, status 0xE801000C, place 5)");
    }
    EXPECT_EQ(lExpected, lBench.mEvents) << lCase.mValues;
  }
  DeviceBench lBench("[Parameters/00-1B-21-80-81-01]\nDetectQueueSize=int:100000\n");
  lBench.mDevice->LoadParameters(FastNicParameters::AdapterKey(DeviceBench::Mac()));
  // The value above the limit is lowered to 60000, not replaced by a default. The two values after
  // it are absent from the profile and show that one corrected parameter leaves the others at
  // their defaults.
  EXPECT_EQ(60000u, lBench.mDevice->General().mDetectQueueSize);
  EXPECT_EQ(-100000, lBench.mDevice->General().mPollingDelay);
  EXPECT_TRUE(lBench.mDevice->General().mIntOnSmallPackets);
}

// Each start chooses the routine the receive engines copy with from the adapter's fast-copy switches
// (the SSE switch before the MMX one) and writes the entry that says the driver started. The last row
// gives the routine back as the other tests expect it.
TEST(FastNicDevice, AStartChoosesTheFastCopyAndSaysItStarted) {
  // mSse and mMmx repeat the switches in mValues; whether they take effect also depends on the
  // processor. mBlockCount and mPrefetch are expected on any processor.
  struct Case {
    const char* mValues;
    bool mSse;
    uint32_t mBlockCount;
    uint32_t mPrefetch;
    bool mMmx;
    CFastMem::Routine mRoutine;
  };
  // Block sizes 0, 1 and 2 give 32, 64 and 128, doubling with each step, and the prefetch value
  // passes through unchanged. In the third row both switches are on: MMX still counts as enabled,
  // but the routine is the SSE one.
  const Case kCases[] = {
      {.mValues = "Enable SSE memcpy=int:1\nEnable SSE Block Size=int:2\nEnable SSE Prefetch=int:3\n",
       .mSse = true,
       .mBlockCount = 128,
       .mPrefetch = 3,
       .mMmx = false,
       .mRoutine = &CFastMem::memcpySSE4},
      {.mValues = "Enable MMX memcpy=int:1\n",
       .mSse = false,
       .mBlockCount = 32,
       .mPrefetch = 0,
       .mMmx = true,
       .mRoutine = &CFastMem::memcpyMMX},
      {.mValues = "Enable SSE memcpy=int:1\nEnable SSE Block Size=int:1\nEnable MMX memcpy=int:1\n",
       .mSse = true,
       .mBlockCount = 64,
       .mPrefetch = 0,
       .mMmx = true,
       .mRoutine = &CFastMem::memcpySSE1},
      {.mValues = "", .mSse = false, .mBlockCount = 32, .mPrefetch = 0, .mMmx = false, .mRoutine = &::memcpy},
  };
  // Both instruction sets are required before either switch takes effect. On a processor lacking
  // one, the flags must read false, and the choice of routine is not compared inside the loop.
  const bool lStreaming = CFastMem::IsSSEAvailable() && CFastMem::IsMMXAvailable();
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mValues);
    DeviceBench lBench(std::string("[Parameters/00-1B-21-80-81-01]\n") + lCase.mValues);
    ASSERT_EQ(QV_STATUS_SUCCESS, lBench.mDevice->Start());
    EXPECT_EQ(lCase.mSse && lStreaming, CFastMem::IsSSEEnabled());
    EXPECT_EQ(lCase.mMmx && lStreaming, CFastMem::IsMMXEnabled());
    EXPECT_EQ(lCase.mBlockCount, CFastMem::GetBlockCount());
    EXPECT_EQ(lCase.mPrefetch, CFastMem::GetPrefetch());
    if (lStreaming) {
      EXPECT_EQ(lCase.mRoutine, CFastMem::memcpy);
    }
    // The comparison is of the whole list, so a start with these parameters must write this one
    // entry and no complaint about a parameter.
    EXPECT_EQ(std::vector<std::string>{"FastNicDevice0: Halvik performance driver started (event 0x68010000, "
                                       "status 0x28010000, place 6)"},
              lBench.mEvents);
    lBench.mDevice->Stop();
  }
  // The routine pointer is state of the whole process and outlives each device. This fails if a
  // row is added after the empty one without restoring the plain memcpy.
  EXPECT_EQ(CFastMem::Routine(&::memcpy), CFastMem::memcpy);
}

// A started device answers an IGMP query for the group a connection joined, and the connection owes
// one report more.
TEST(FastNicDevice, AStartedDeviceAnswersAQueryForAJoinedGroup) {
  DeviceBench lBench;
  DeviceSends lSends(*lBench.mDevice);
  ASSERT_EQ(QV_STATUS_SUCCESS, lBench.mDevice->Start());
  ASSERT_TRUE(lBench.mDevice->Started());
  auto lFile = qvp::DriverFile::Open(lBench.mDevice->Name());
  ASSERT_NE(nullptr, lFile);
  {
    // The inner scope gives the context reference back before the query arrives; the test looks
    // the context up again afterwards.
    ContextPtr lContext(lBench.mDevice->Contexts().FindContext(uint32_t(lFile->GetHandle())));
    lContext->Connect(false, 0x4001, true);
  }
  uint8_t lQuery[60] = {};
  IP lIp(lQuery);
  lIp.Init({{0x02, 0, 0, 0, 0, 0x20}}, {{0x01, 0x00, 0x5E, 0, 0, 1}}, {{192, 168, 2, 20}}, {{224, 0, 0, 1}},
           IP::PROTOCOL_IGMP, 8, 1, nullptr, 0);
  // 0x11 is the IGMP membership query type. The group field stays zero, which makes the query ask
  // about all groups rather than a single one.
  lIp.GetIPData()[0] = 0x11;
  lBench.mDevice->Window().OnFrame({.mData = lQuery, .mCaptured = 60, .mLength = 60});
  ASSERT_TRUE(lSends.WaitFor(1)) << "no report went out";
  ContextPtr lContext(lBench.mDevice->Contexts().FindContext(uint32_t(lFile->GetHandle())));
  // Asking uses up the owed report: the first call returns true and the second false, so the
  // answer to the query left exactly one to be sent.
  EXPECT_TRUE(lContext->GetMulticastResend()) << "one report owed";
  EXPECT_FALSE(lContext->GetMulticastResend());
  lBench.mDevice->Stop();
}

// A started device hands a known device's answers and interrupt packets to its connection, answers an
// unknown sender's with a port-unreachable, and a BOOTP request of the known device resets the
// connection.
TEST(FastNicDevice, AStartedDeviceDispatchesByTheSendersConnection) {
  DeviceBench lBench;
  DeviceSends lSends(*lBench.mDevice);
  ASSERT_EQ(QV_STATUS_SUCCESS, lBench.mDevice->Start());
  auto lFile = lBench.Connected();
  ASSERT_NE(nullptr, lFile);
  const uint32_t lKey = uint32_t(lFile->GetHandle());
  const Ethernet::EthAddress kCamera = {{0x02, 0x81, 0x00, 0x00, 0x00, 0x30}};
  const Ethernet::EthAddress kStranger = {{0x02, 0x81, 0x00, 0x00, 0x00, 0x31}};
  {
    ContextPtr lContext(lBench.mDevice->Contexts().FindContext(lKey));
    // The sender is recognised by these addresses, so both are set before the first frame comes
    // in.
    lContext->SetDeviceEthAddress(kCamera);
    lContext->SetDeviceIPAddress({{192, 168, 2, 30}});
  }
  auto Receive = [&](const Ethernet::EthAddress& aFrom, uint8_t aLast, uint16_t aFromPort, uint16_t aPort,
                     const char* aText) {
    uint8_t lFrame[60] = {};
    UDP lUdp(lFrame);
    lUdp.Init(aFrom, DeviceBench::Mac(), {{192, 168, 2, aLast}}, {{192, 168, 2, 1}}, aFromPort, aPort, 4);
    memcpy(lUdp.GetUDPData(), aText, 4);
    lBench.mDevice->Window().OnFrame({.mData = lFrame, .mCaptured = 60, .mLength = 60});
  };
  // Another program on the camera's address, sending from a port of its own, is not the camera: its
  // answers and interrupt packets are refused as a socket connected to the camera would refuse them.
  Receive(kCamera, 30, 20299, 2, "bad1");
  ASSERT_TRUE(lSends.WaitFor(1)) << "no port-unreachable went out for a foreign answer";
  // Port 20200 is right for an answer but wrong for an interrupt packet, so the source port is
  // judged together with the port the packet is sent to.
  Receive(kCamera, 30, 20200, 6, "bad2");
  ASSERT_TRUE(lSends.WaitFor(2)) << "no port-unreachable went out for a foreign interrupt";
  Receive(kCamera, 30, 20200, 2, "ack1");
  Receive(kCamera, 30, 20201, 6, "irq1");
  ContextPtr lContext(lBench.mDevice->Contexts().FindContext(lKey));
  char lAnswer[8] = {};
  // Pop takes the buffer's capacity in this variable and returns the length of the entry, which is
  // why it is set again before the next Pop.
  uint32_t lSize = sizeof(lAnswer);
  ASSERT_EQ(QV_STATUS_SUCCESS, lContext->mAnswers.Pop(lAnswer, &lSize));
  // This is the first entry to come out, so the refused "bad1" never entered the queue. The
  // interrupt check below shows the same for "bad2".
  EXPECT_EQ(std::string("ack1"), std::string(lAnswer, lSize));
  lSize = sizeof(lAnswer);
  ASSERT_EQ(QV_STATUS_SUCCESS, lContext->IrqFifoPop(lKey, lAnswer, &lSize));
  EXPECT_EQ(std::string("irq1"), std::string(lAnswer, lSize));

  // The ports are those of a genuine answer; only the sender has no connection. This is the third
  // port-unreachable in the running count.
  Receive(kStranger, 31, 20200, 2, "ack2");
  ASSERT_TRUE(lSends.WaitFor(3)) << "no port-unreachable went out";

  // Connected() cleared the mark once already; it is cleared again here so that finding it set at
  // the end can be put down to the BOOTP request.
  lContext->mResetPending = false;
  // A reader waits on the answer queue when the device restarts: it is woken with the reset.
  uint32_t lReaderStatus = 0;
  std::thread lReader([&] {
    char lBuffer[8];
    uint32_t lBufferSize = sizeof(lBuffer);
    lReaderStatus = lContext->mAnswers.Pop(lBuffer, &lBufferSize);
  });
  const auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The restart must find the reader already waiting, or the test would not show that a blocked
  // Pop is woken. The loop gives up after 10 seconds, so a reader that never waits cannot hang it.
  while (!lContext->mAnswers.HasWaiter() && std::chrono::steady_clock::now() < lEnd)
    std::this_thread::yield();
  // 342 bytes are the 42 bytes of Ethernet, IPv4 and UDP headers and a BOOTP message of 300.
  uint8_t lRequest[342] = {};
  Bootp(lRequest).Init(kCamera);
  lBench.mDevice->Window().OnFrame({.mData = lRequest, .mCaptured = 342, .mLength = 342});
  lReader.join();
  // The reader's status is a plain variable written by the other thread; it may be read only after
  // the join.
  EXPECT_EQ(QV_STATUS_DEVICE_RESET, lReaderStatus);
  // Three port-unreachables went out before, so the fourth frame is the BOOTP reply.
  EXPECT_TRUE(lSends.WaitFor(4)) << "the known device got no BOOTP reply";
  EXPECT_TRUE(lContext->mResetPending);
  // The test's reference to the context is given back before the device stops.
  lContext = ContextPtr();
  lBench.mDevice->Stop();
}

// A started device resolves a camera's MAC: the request goes out, the camera's reply ends the wait.
TEST(FastNicDevice, AStartedDeviceResolvesAnAddressByArp) {
  DeviceBench lBench;
  DeviceSends lSends(*lBench.mDevice);
  ASSERT_EQ(QV_STATUS_SUCCESS, lBench.mDevice->Start());
  const Ethernet::EthAddress kCamera = {{0x02, 0x81, 0x00, 0x00, 0x00, 0x40}};
  const IP::IPAddress kCameraIp = {{192, 168, 2, 40}};
  Ethernet::EthAddress lResolved = {};
  uint32_t lStatus = 0xFFFFFFFF;
  // GetEthAddress waits for the reply, so it runs on its own thread while the test thread plays
  // the camera.
  std::thread lAsker([&] { lStatus = lBench.mDevice->Arp().GetEthAddress(kCameraIp, &lResolved); });
  // The reply is held back until the request is out, so that the lookup is ended by an answer to
  // its own request and not by something learned before.
  ASSERT_TRUE(lSends.WaitFor(1)) << "no request went out";
  uint8_t lReply[60] = {};
  ARP(lReply).Init(ARP::ARP_REPLY, kCamera, DeviceBench::Mac(), kCameraIp, {{192, 168, 2, 1}});
  lBench.mDevice->Window().OnFrame({.mData = lReply, .mCaptured = 60, .mLength = 60});
  lAsker.join();
  EXPECT_TRUE(IsDriverSuccess(lStatus)) << std::hex << lStatus;
  // The address handed back is the sender's hardware address from the reply, which lResolved did
  // not hold before.
  EXPECT_EQ(kCamera, lResolved);
  lBench.mDevice->Stop();
}

TEST(FastNicDevice, VerifyDeviceEthernetAddressCompletesAKnownMac) {
  struct Case {
    const char* mName;
    bool mLink;
    bool mIpKnown;
    uint32_t mStatus;
  };
  // In the first row the address is known and the answer is still QV_STATUS_LINK_DOWN, so the link
  // is judged before the addresses. The third row knows the MAC alone and needs the device to give
  // out an address.
  const Case kCases[] = {
      {.mName = "link down", .mLink = false, .mIpKnown = true, .mStatus = QV_STATUS_LINK_DOWN},
      {.mName = "both known", .mLink = true, .mIpKnown = true, .mStatus = QV_STATUS_SUCCESS},
      {.mName = "address given", .mLink = true, .mIpKnown = false, .mStatus = QV_STATUS_SUCCESS},
  };
  const Ethernet::EthAddress kCamera = {{0x02, 0x81, 0x00, 0x00, 0x00, 0x50}};
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    DeviceBench lBench;
    ASSERT_EQ(QV_STATUS_SUCCESS, lBench.mDevice->Start());
    lBench.mDevice->Window().SetCarrier(lCase.mLink);
    auto lFile = lBench.Connected();
    ASSERT_NE(nullptr, lFile);
    ContextPtr lContext(lBench.mDevice->Contexts().FindContext(uint32_t(lFile->GetHandle())));
    lContext->SetDeviceEthAddress(kCamera);
    // Left out in the third case, so that DeviceIpKnown() can turn true below only through the
    // verification.
    if (lCase.mIpKnown) lContext->SetDeviceIPAddress({{192, 168, 2, 50}});
    EXPECT_EQ(lCase.mStatus, lBench.mDevice->VerifyDeviceEthernetAddress(*lContext.Get()));
    if (lCase.mStatus == QV_STATUS_SUCCESS && !lCase.mIpKnown) {
      EXPECT_TRUE(lContext->DeviceIpKnown());
      EXPECT_EQ(IP::IPAddress({192, 168, 2, 16}), lContext->DeviceIp()) << "the range's first";
    }
    lContext = ContextPtr();
    lBench.mDevice->Stop();
  }
}

// The fixed address table is DHCPEnabled's: switched on, a listed camera gets its table address and the
// listed addresses stay out of the range; switched off, the table is not read at all.
TEST(FastNicDevice, TheFixedTableIsReadOnlyWithDhcpEnabled) {
  struct Case {
    const char* mSwitch;
    IP::IPAddress mUnlisted;
    IP::IPAddress mListed;
  };
  // The table lists .40 for the first camera and .16 for one that never connects. Switched on, .16
  // is reserved, so the unlisted camera gets .17 and the listed one .40. Switched off, both are
  // served from the range in the order they ask: .16, then .17.
  const Case kCases[] = {
      {.mSwitch = "1", .mUnlisted = {{192, 168, 2, 17}}, .mListed = {{192, 168, 2, 40}}},
      {.mSwitch = "0", .mUnlisted = {{192, 168, 2, 16}}, .mListed = {{192, 168, 2, 17}}},
  };
  const Ethernet::EthAddress kListed = {{0x02, 0x81, 0x00, 0x00, 0x00, 0x54}};
  const Ethernet::EthAddress kUnlisted = {{0x02, 0x81, 0x00, 0x00, 0x00, 0x55}};
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(std::string("DHCPEnabled ") + lCase.mSwitch);
    DeviceBench lBench(std::string("[Parameters/00-1B-21-80-81-01]\nDHCPEnabled=int:") + lCase.mSwitch +
                       "\n[Parameters/00-1B-21-80-81-01/Table]\n02-81-00-00-00-54=text:192.168.2.40\n"
                       "02-81-00-00-00-56=text:192.168.2.16\n");
    ASSERT_EQ(QV_STATUS_SUCCESS, lBench.mDevice->Start());
    lBench.mDevice->Window().SetCarrier(true);
    // The unlisted camera asks first in both rows, and the expected addresses depend on that
    // order.
    for (const auto& [lMac, lExpected] :
         {std::pair{kUnlisted, lCase.mUnlisted}, std::pair{kListed, lCase.mListed}}) {
      // The handle closes at the end of each pass. The second camera is still expected at .17 with
      // the table off, so an address once given to a camera is not handed to another when the
      // connection closes.
      auto lFile = lBench.Connected();
      ASSERT_NE(nullptr, lFile);
      ContextPtr lContext(lBench.mDevice->Contexts().FindContext(uint32_t(lFile->GetHandle())));
      lContext->SetDeviceEthAddress(lMac);
      EXPECT_EQ(QV_STATUS_SUCCESS, lBench.mDevice->VerifyDeviceEthernetAddress(*lContext.Get()));
      EXPECT_EQ(lExpected, lContext->DeviceIp()) << (lMac == kListed ? "the listed camera" : "the other one");
    }
    lBench.mDevice->Stop();
  }
}

// Each datagram reaches the part of the device that owns it: with a connection from its sender, the
// open ports before the engine connections and a port-unreachable last; without one, the engine
// connections first; discovery answers and ICMP messages nobody takes to their queues.
TEST(FastNicDevice, EachDatagramReachesItsOwner) {
  DeviceBench lBench;
  DeviceSends lSends(*lBench.mDevice);
  FastNicDevice& lDevice = *lBench.mDevice;
  ASSERT_EQ(QV_STATUS_SUCCESS, lDevice.Start());
  auto lFile = lBench.Connected();
  ASSERT_NE(nullptr, lFile);
  // Kept at full width for the engine connections, which are looked up by the whole handle; the
  // contexts and the UDP ports take it as 32 bits.
  const uintptr_t lKey = lFile->GetHandle();
  const Ethernet::EthAddress kCamera = {{0x02, 0x81, 0x00, 0x00, 0x00, 0x60}};
  const Ethernet::EthAddress kStranger = {{0x02, 0x81, 0x00, 0x00, 0x00, 0x61}};
  {
    ContextPtr lContext(lDevice.Contexts().FindContext(uint32_t(lKey)));
    lContext->SetDeviceEthAddress(kCamera);
    lContext->SetDeviceIPAddress({{192, 168, 2, 60}});
  }
  ASSERT_EQ(QV_STATUS_SUCCESS, lDevice.Udp().Open(uint32_t(lKey), uint16_t(3)));
  // The 10-second timeouts on this queue and the two below bound the wait for a frame that went
  // elsewhere. They are set to 0 further down, where the queues are expected to be empty.
  lDevice.Udp().FindConnection(3)->Queue().SetTimeout(10000);
  ASSERT_EQ(QV_STATUS_SUCCESS, lDevice.Engines().CreateContext(lKey));
  // Ports 4 and 4000 now belong to the engine connection; the rows below send to 4 from the camera
  // and to 4000 from the stranger.
  lDevice.Engines().FindContext(lKey)->Connect(4, 4000, 4002);
  lDevice.DiscoveryQueue().SetTimeout(10000);
  lDevice.IcmpQueue().SetTimeout(10000);

  enum Owner { kOpenPort, kEngine, kDiscovery, kUnreachable };
  struct Case {
    const char* mName;
    bool mFromCamera;
    uint16_t mPort;
    Owner mOwner;
  };
  // Discovery answers and open ports are served for both senders. Three rows expect a
  // port-unreachable, ports 1 and 9 from the camera and 3001 from the stranger, so the running
  // count ends at 3.
  const Case kCases[] = {
      {.mName = "connection, open port", .mFromCamera = true, .mPort = 3, .mOwner = kOpenPort},
      {.mName = "connection, engine port", .mFromCamera = true, .mPort = 4, .mOwner = kEngine},
      {.mName = "connection, nobody's port", .mFromCamera = true, .mPort = 1, .mOwner = kUnreachable},
      {.mName = "connection, no channel", .mFromCamera = true, .mPort = 9, .mOwner = kUnreachable},
      {.mName = "connection, discovery", .mFromCamera = true, .mPort = 5, .mOwner = kDiscovery},
      {.mName = "stranger, discovery", .mFromCamera = false, .mPort = 5, .mOwner = kDiscovery},
      {.mName = "stranger, engine data port", .mFromCamera = false, .mPort = 4000, .mOwner = kEngine},
      {.mName = "stranger, open port", .mFromCamera = false, .mPort = 3, .mOwner = kOpenPort},
      {.mName = "stranger, nobody's port", .mFromCamera = false, .mPort = 3001, .mOwner = kUnreachable},
  };
  uint32_t lUnreachable = 0;
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    // The last byte is the low byte of the port, which tells the datagrams apart: port 3 gives 3,
    // and port 4000 gives 160.
    const std::vector<uint8_t> lPayload = {'q', 'v', '8', '1', uint8_t(lCase.mPort)};
    const std::vector<uint8_t> lFrame = DeviceDatagram(lCase.mFromCamera ? kCamera : kStranger,
                                                       lCase.mFromCamera ? 60 : 61, lCase.mPort, lPayload);
    DeviceReceive(lDevice, lFrame);
    uint8_t lBuffer[128] = {};
    uint32_t lSize = sizeof(lBuffer);
    switch (lCase.mOwner) {
      case kOpenPort: {
        IP::IPAddress lFrom;
        uint16_t lFromPort = 0;
        ASSERT_EQ(QV_STATUS_SUCCESS,
                  lDevice.Udp().ReceiveFrom(uint32_t(lKey), 3, lBuffer, &lSize, &lFrom, &lFromPort));
        EXPECT_EQ(lPayload, std::vector<uint8_t>(lBuffer, lBuffer + lSize));
        // 3956 is the source port DeviceDatagram uses when none is named, so the receiver learns
        // the sender's port and not its own.
        EXPECT_EQ(3956, lFromPort);
        break;
      }
      case kEngine: {
        uint32_t lDataSize = 0;
        IP::IPAddress lFrom;
        uint16_t lFromPort = 0, lToPort = 0;
        ASSERT_EQ(QV_STATUS_SUCCESS,
                  lDevice.Engines().FindContext(lKey)->ReceivePacket(
                      lBuffer, sizeof(lBuffer), 10000, &lDataSize, &lFrom, &lFromPort, &lToPort));
        EXPECT_EQ(lPayload, std::vector<uint8_t>(lBuffer, lBuffer + lDataSize));
        // One engine connection owns several ports, so it reports which of them the datagram was
        // sent to.
        EXPECT_EQ(lCase.mPort, lToPort);
        break;
      }
      case kDiscovery:
        // With a 5-byte payload the entry is 47 bytes long, while the received frame has 60.
        ASSERT_EQ(QV_STATUS_SUCCESS, lDevice.DiscoveryQueue().Pop(lBuffer, &lSize));
        // The whole frame without the adapter's padding: the payload at byte 42.
        ASSERT_EQ(42 + lPayload.size(), lSize);
        EXPECT_EQ(std::vector<uint8_t>(lFrame.begin(), lFrame.begin() + lSize),
                  std::vector<uint8_t>(lBuffer, lBuffer + lSize));
        break;
      case kUnreachable:
        // The count is raised before the wait because WaitFor takes a running total: the first
        // such row waits for 1, the next for 2.
        ASSERT_TRUE(lSends.WaitFor(++lUnreachable)) << "no port-unreachable went out";
        break;
    }
  }

  // An ICMP message that is no echo request, and that no engine send claims, is queued from its
  // ICMP header on.
  std::vector<uint8_t> lIcmp(14 + 20 + 8);
  IP lIp(lIcmp.data());
  lIp.Init(kStranger, DeviceBench::Mac(), {{192, 168, 2, 61}}, kDeviceHostIp, IP::PROTOCOL_ICMP, 8, 64,
           nullptr, 0);
  // Type 3, code 1 is "destination host unreachable", which the device need not answer as it would
  // an echo request.
  const uint8_t kMessage[8] = {3, 1, 0, 0, 0, 0, 0, 0};
  memcpy(lIp.GetIPData(), kMessage, sizeof(kMessage));
  // The checksum covers the message, so it is computed after the bytes are copied in. The queued
  // entry is compared with the finished frame, checksum included.
  ICMP(lIcmp.data()).ComputeIcmpCheckSum();
  DeviceReceive(lDevice, lIcmp);
  uint8_t lMessage[64] = {};
  uint32_t lMessageSize = sizeof(lMessage);
  ASSERT_EQ(QV_STATUS_SUCCESS, lDevice.IcmpQueue().Pop(lMessage, &lMessageSize));
  EXPECT_EQ(std::vector<uint8_t>(lIcmp.begin() + 34, lIcmp.end()),
            std::vector<uint8_t>(lMessage, lMessage + lMessageSize));

  // Every frame went to one owner only: the other queues stayed empty, and no other answer went out.
  lDevice.DiscoveryQueue().SetTimeout(0);
  uint32_t lSize = sizeof(lMessage);
  EXPECT_EQ(QV_STATUS_TIMEOUT, lDevice.DiscoveryQueue().Pop(lMessage, &lSize));
  lDevice.Udp().FindConnection(3)->Queue().SetTimeout(0);
  lSize = sizeof(lMessage);
  EXPECT_EQ(QV_STATUS_TIMEOUT, lDevice.Udp().FindConnection(3)->Queue().Pop(lMessage, &lSize));
  lDevice.Engines().FindContext(lKey)->Queue().SetTimeout(0);
  lSize = sizeof(lMessage);
  EXPECT_EQ(QV_STATUS_TIMEOUT, lDevice.Engines().FindContext(lKey)->Queue().Pop(lMessage, &lSize));
  // An exact comparison, where the waits above only ask for at least that many: a second answer to
  // some frame would show up here.
  EXPECT_EQ(lUnreachable, lSends.Count());

  // Closing the handle closes its ports and lets its engine connection go.
  lFile.reset();
  EXPECT_EQ(nullptr, lDevice.Udp().FindConnection(3));
  EXPECT_EQ(0u, lDevice.Engines().Count());
  lDevice.Stop();
}

// A read of data on a connection is a receive request on data channel 0: the image that comes in on
// port 7 lands behind the 128-byte status record of the read buffer, and the read completes with it.
TEST(FastNicDevice, AReadReceivesAnImageOnChannelZero) {
  DeviceBench lBench;
  FastNicDevice& lDevice = *lBench.mDevice;
  ASSERT_EQ(QV_STATUS_SUCCESS, lDevice.Start());
  auto lFile = lBench.Connected();
  ASSERT_NE(nullptr, lFile);
  const Ethernet::EthAddress kCamera = {{0x02, 0x81, 0x00, 0x00, 0x00, 0x70}};
  {
    ContextPtr lContext(lDevice.Contexts().FindContext(uint32_t(lFile->GetHandle())));
    lContext->SetDeviceEthAddress(kCamera);
    lContext->SetDeviceIPAddress({{192, 168, 2, 70}});
  }
  // An image of 1600 bytes in packets of 400, so its data fills four packets.
  TestStream lStream(5, 1600, 400);
  for (uint32_t lRound = 0; lRound < 2; ++lRound) {
    SCOPED_TRACE(lRound);
    // The filler makes bytes that no packet wrote visible in the comparison below.
    std::vector<uint8_t> lBuffer(128 + 1600, 0xCD);
    bool lRead = false;
    uint32_t lBytes = 0, lError = 0;
    // Taken before the reader starts, or the wait could miss the point or, in the second round,
    // accept the one from the first.
    const uint32_t lFrom = lDevice.Tracer().Next();
    std::thread lReader([&] {
      lRead = lFile->Read(lBuffer.data(), uint32_t(lBuffer.size()), &lBytes);
      // The error is fetched right after the read and in the thread that made it, before another
      // call can replace it.
      lError = lRead ? 0 : qvp::LastError();
    });
    // The packets are sent only once the read has started, so that the image finds a request
    // waiting on the channel.
    ASSERT_TRUE(DeviceTraced(lDevice, lFrom, FastNicDevice::kTraceReadStarted)) << "the read never started";
    for (const std::vector<uint8_t>& lPacket : lStream.Packets()) {
      // Ahead of each packet, a copy with other bytes from another port of the camera's address: not
      // the camera's data port, so not the channel's data.
      std::vector<uint8_t> lForeign = lPacket;
      // Only the bytes behind the data header are inverted. The copy therefore claims the same
      // place in the same image, and if it were accepted the comparison below would find wrong
      // bytes.
      for (size_t i = Hdr_Data::SIZE; i < lForeign.size(); ++i) lForeign[i] = uint8_t(~lForeign[i]);
      DeviceReceive(lDevice, DeviceDatagram(kCamera, 70, 7, lForeign, 20299));
      DeviceReceive(lDevice, DeviceDatagram(kCamera, 70, 7, lPacket, 20202));
    }
    lReader.join();
    ASSERT_TRUE(lRead) << std::hex << lError;
    // The count is the image alone: the buffer has 1728 bytes, but the 128 of the status record
    // are not included.
    EXPECT_EQ(1600u, lBytes);
    EXPECT_TRUE(std::equal(lStream.mImage.begin(), lStream.mImage.end(), lBuffer.begin() + 128))
        << "the image";
    // The second round sends an image with a new number over the same connection, showing that a
    // finished read leaves the channel ready for another.
    lStream = TestStream(6, 1600, 400);
  }
  lDevice.Stop();
}

// The first bytes of every frame a started device sends, kept as they go out.
struct DeviceSentHeads {
  explicit DeviceSentHeads(FastNicDevice& aDevice) : mDevice(aDevice) {
    // The filter only watches: it copies the head, since the list outlives the call, and returns a
    // default verdict. It can run on a thread of the device, so the list is guarded by the lock.
    aDevice.Window().SetTransmitFilter([this](const uint8_t* aHead, uint32_t aSize) {
      std::lock_guard<std::mutex> lGuard(mLock);
      mHeads.emplace_back(aHead, aHead + aSize);
      mChanged.notify_all();
      return RegisterWindow::TransmitVerdict{};
    });
  }
  ~DeviceSentHeads() { mDevice.Window().SetTransmitFilter({}); }
  // The first head sent since the last take that aMatch accepts; empty when none came within 10 s.
  std::vector<uint8_t> Take(const std::function<bool(const std::vector<uint8_t>&)>& aMatch) {
    std::unique_lock<std::mutex> lWait(mLock);
    std::vector<uint8_t> lFound;
    mChanged.wait_for(lWait, std::chrono::seconds(10), [&] {
      // Heads that do not match are passed over for good. With A, B and C sent, a take that
      // accepts B returns it and leaves mTaken at 2, so a later take cannot find A. Takes must
      // therefore follow the order of sending.
      for (; mTaken < mHeads.size() && lFound.empty(); ++mTaken) {
        if (aMatch(mHeads[mTaken])) lFound = mHeads[mTaken];
      }
      return !lFound.empty();
    });
    return lFound;
  }
  FastNicDevice& mDevice;
  std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<std::vector<uint8_t>> mHeads;
  size_t mTaken = 0;
};

// An IPv4 frame of a protocol, and its source address.
bool DeviceSentIp(const std::vector<uint8_t>& aHead, uint8_t aProtocol) {
  // An Ethernet header of 14 bytes and the smallest IPv4 header of 20 make 34. Bytes 12 and 13
  // hold the type 0x0800 for IPv4, and the protocol is the tenth byte of the IP header, 14 + 9 =
  // 23.
  return aHead.size() >= 34 && aHead[12] == 0x08 && aHead[13] == 0x00 && aHead[23] == aProtocol;
}
IP::IPAddress DeviceSentSource(const std::vector<uint8_t>& aHead) {
  IP::IPAddress lSource = {};
  if (aHead.size() >= 30) memcpy(lSource.mBytes, aHead.data() + 26, 4);
  return lSource;
}

// The adapter's own DHCP client leases an address while connections are open: those made before the
// lease send from it too, the resend request of a read, the leave message of a joined group and the
// image of an engine connection.
TEST(FastNicDevice, ALeaseReachesTheConnectionsMadeBeforeIt) {
  DeviceBench lBench("[Parameters/00-1B-21-80-81-01]\nDhcpClientEnabled=int:1\n");
  FastNicDevice& lDevice = *lBench.mDevice;
  // The filter is in place before Start, so frames sent during the start are kept too; the
  // matchers below skip them.
  DeviceSentHeads lSent(lDevice);
  ASSERT_EQ(QV_STATUS_SUCCESS, lDevice.Start());
  auto lFile = lBench.Connected();
  ASSERT_NE(nullptr, lFile);
  const Ethernet::EthAddress kCamera = {{0x02, 0x81, 0x00, 0x00, 0x00, 0x72}};
  {
    ContextPtr lContext(lDevice.Contexts().FindContext(uint32_t(lFile->GetHandle())));
    lContext->SetDeviceEthAddress(kCamera);
    lContext->SetDeviceIPAddress({{192, 168, 2, 72}});
  }
  // A second connection joins a group (its first receive request takes the filter slot).
  auto lGroupFile = qvp::DriverFile::Open(lDevice.Name());
  ASSERT_NE(nullptr, lGroupFile);
  {
    ContextPtr lContext(lDevice.Contexts().FindContext(uint32_t(lGroupFile->GetHandle())));
    lContext->Connect(false, 0x4002, true);
    // Sets exactly one report as owed so that the request for it below has something to take, and
    // none is left over afterwards.
    lContext->SetReportsDue(1);
    ASSERT_TRUE(lContext->GetMulticastResend());
  }
  // A third handle is an engine connection.
  auto lEngineFile = qvp::DriverFile::Open(lDevice.Name());
  ASSERT_NE(nullptr, lEngineFile);
  ASSERT_TRUE(qvtest::SendControl(*lEngineFile, IoctlEngineConnect, qvtest::EngineConnectRecord()).mOk);

  uint8_t lRequest[342] = {};
  Bootp lRequestView(lRequest);
  // This request is never sent. It only provides the adapter's MAC and the fields from which the
  // server's reply is built, so that the device accepts the reply as its own.
  lRequestView.Init(DeviceBench::Mac());
  uint8_t lReply[342] = {};
  const IP::IPAddress kLease = {{192, 168, 2, 57}};
  ASSERT_TRUE(Bootp(lReply).Init({{0x02, 0x81, 0x00, 0x00, 0x00, 0x2A}}, {{192, 168, 2, 254}}, kLease,
                                 lRequestView, sizeof(lReply)));
  const uint32_t lFrom = lDevice.Tracer().Next();
  // The lease arrives after the three connections are open. An address copied at connect time
  // would therefore be the old one, and the source checks below would fail.
  DeviceReceive(lDevice, std::vector<uint8_t>(lReply, lReply + sizeof(lReply)));

  // A read whose image lost its second packet asks for it again, from the lease.
  const TestStream lStream(8, 1600, 400);
  std::vector<uint8_t> lBuffer(128 + 1600, 0xCD);
  bool lRead = false;
  uint32_t lBytes = 0;
  std::thread lReader([&] { lRead = lFile->Read(lBuffer.data(), uint32_t(lBuffer.size()), &lBytes); });
  // An ordinary assertion would leave with the reader still running. Closing the handle ends its
  // read, and only then can the thread be joined.
  if (!DeviceTraced(lDevice, lFrom, FastNicDevice::kTraceReadStarted)) {
    ADD_FAILURE() << "the read never started";
    lFile->Close();
    lReader.join();
    return;
  }
  // Packet 1 is missing while 2 and 3 arrive, and this gap is what makes the device ask again.
  for (uint32_t lId : {0u, 2u, 3u})
    DeviceReceive(lDevice, DeviceDatagram(kCamera, 72, 7, lStream.Packet(lId), 20202));
  // The destination port is in bytes 36 and 37, high byte first: two bytes into the UDP header,
  // which starts at 34 behind an IP header without options.
  const std::vector<uint8_t> lResend = lSent.Take([](const std::vector<uint8_t>& aHead) {
    return DeviceSentIp(aHead, IP::PROTOCOL_UDP) && aHead.size() >= 38 &&
           (aHead[36] << 8 | aHead[37]) == DEVICE_PORT_DATA;
  });
  EXPECT_FALSE(lResend.empty()) << "no resend request went out";
  EXPECT_EQ(kLease, DeviceSentSource(lResend)) << "the resend request's source";
  // The missing packet comes with the resend flag and completes the image, which lets the reader
  // return with all 1600 bytes.
  DeviceReceive(lDevice, DeviceDatagram(kCamera, 72, 7, lStream.Packet(1, DATA_FLAG_RESEND), 20202));
  lReader.join();
  EXPECT_TRUE(lRead);
  EXPECT_EQ(1600u, lBytes);

  // The group's connection goes: its leave message comes from the lease as well.
  lGroupFile->Close();
  const std::vector<uint8_t> lLeave = lSent.Take([](const std::vector<uint8_t>& aHead) {
    // The low half of the first IP byte is the header's length in 32-bit words. With options the
    // IGMP message starts later: 0x46 gives 24 bytes and an offset of 38, where 0x45 would give
    // 34.
    const size_t lIgmp = 14 + size_t(aHead.size() > 14 ? (aHead[14] & 0x0F) * 4 : 0);
    return DeviceSentIp(aHead, IP::PROTOCOL_IGMP) && aHead.size() > lIgmp &&
           aHead[lIgmp] == IGMP::IGMP_LEAVE_GROUP;
  });
  EXPECT_FALSE(lLeave.empty()) << "no leave message went out";
  EXPECT_EQ(kLease, DeviceSentSource(lLeave)) << "the leave message's source";

  // The engine connection's image goes out from the lease too.
  std::vector<uint8_t> lImage(2048, 0x5A);
  // The image, this status block and the tokens for both are used by the send while it runs, so
  // they have to stay alive until the wait at the end returns.
  std::atomic<uint32_t> lSendStatus[SendStatusBlock::WORDS] = {};
  qvp::ScopedToken lImageToken(lImage.data(), uint32_t(lImage.size()));
  qvp::ScopedToken lStatusToken(lSendStatus, sizeof(lSendStatus));
  IoctlEngineSendDataInput lSendInput;
  lSendInput.mImageAddress = lImageToken.Get();
  lSendInput.mImageSize = uint32_t(lImage.size());
  lSendInput.mStatusAddress = lStatusToken.Get();
  // The destination is a group address, so this image needs no camera and no lookup of a MAC. The
  // port below is the one the filter searches for.
  lSendInput.mSettings.mDstAddress = IP::IPAddress{{224, 84, 0, 2}}.Value();
  lSendInput.mSettings.mDstPort = 40002;
  lSendInput.mSettings.mPacketSize = 1024;
  lSendInput.mSettings.mBlockID = 9;
  std::vector<uint8_t> lSendRecord(IoctlEngineSendDataInput::SIZE);
  lSendInput.Encode(lSendRecord.data(), uint32_t(lSendRecord.size()));
  qvtest::PendingControl lSend;
  // The control is left pending while the test watches the wire; its status is collected after the
  // handle is closed.
  lSend.Send(*lEngineFile, IoctlEngineSendData, lSendRecord);
  const std::vector<uint8_t> lImagePacket = lSent.Take([](const std::vector<uint8_t>& aHead) {
    return DeviceSentIp(aHead, IP::PROTOCOL_UDP) && aHead.size() >= 38 &&
           (aHead[36] << 8 | aHead[37]) == 40002;
  });
  EXPECT_FALSE(lImagePacket.empty()) << "no image packet went out";
  EXPECT_EQ(kLease, DeviceSentSource(lImagePacket)) << "the image packet's source";
  // The close may find the send still running or already done, so any status other than
  // 0xFFFFFFFF, which marks a send that has not ended, is accepted.
  lEngineFile->Close();
  EXPECT_NE(0xFFFFFFFFu, lSend.Wait()) << "the send never ended";
  lDevice.Stop();
}

// A read into high memory over buffers 3 to 5: each image's completion hands its buffer back and goes
// on into the next one; the request completes once, after the third image, and the program reads the
// three images out of the pool. A read into the caller's buffers lets its record go as it completes.
TEST(FastNicDevice, TheCompletionStepGoesOnIntoTheNextHighMemoryBuffer) {
  auto lPool = std::make_shared<HighMemPool>(256 * 1024);
  // The pool is published before the device's high memory is initialised and withdrawn at the very
  // end, after the program's side has read the images.
  HighMemPool::Publish(lPool);
  DeviceBench lBench;
  FastNicDevice& lDevice = *lBench.mDevice;
  // The device is never started here: the packets are given straight to the channel's receiver, so
  // each completion runs without the adapter's receive path.
  auto lFile = lBench.Connected();
  ASSERT_NE(nullptr, lFile);
  ContextPtr lContext(lDevice.Contexts().FindContext(uint32_t(lFile->GetHandle())));
  struct Keep : qvp::DriverEndpoint {
    void Dispatch(const std::shared_ptr<qvp::DriverRequest>& aRequest) override { mKept = aRequest; }
    std::shared_ptr<qvp::DriverRequest> mKept;
  };
  auto lKeeper = std::make_shared<Keep>();
  qvp::PublishDriver("QvTestHighMemoryKeeper", lKeeper);
  std::unique_ptr<qvp::DriverFile> lKeeperFile = qvp::DriverFile::Open("QvTestHighMemoryKeeper");
  qvp::Completion lRecord{};
  lRecord.mEvent = qvp::CreateEvent(true, false);
  uint32_t lBytes = 0;
  // The request goes to the keeper and not to the device, which leaves a real pending request that
  // the device's completion step can end.
  EXPECT_FALSE(lKeeperFile->IoControl(IoctlReadToHighMem, nullptr, 0, nullptr, 0, &lBytes, &lRecord));
  ASSERT_NE(nullptr, lKeeper->mKept);

  HighMemoryManager& lHigh = lDevice.HighMemory();
  ASSERT_EQ(QV_STATUS_SUCCESS, lHigh.Init());
  // Images of up to 1600 bytes over buffers 3 to 5. The current buffer is locked next, because its
  // addresses and size are passed to PushRequest below.
  ASSERT_EQ(QV_STATUS_SUCCESS, lHigh.StartRequest(1600, 3, 5));
  ASSERT_EQ(QV_STATUS_SUCCESS, lHigh.LockCurrentBuffer());
  auto* lRequest = new FastNicDevice::EngineRequest(lKeeper->mKept);
  // The record carries the connection, the channel number and the channel itself, which the
  // completion step needs to queue the following buffer.
  lRequest->mContext = lContext;
  lRequest->mChannel = 1;
  lRequest->mChannelContext = lContext->mChannels.Make(1);
  EXPECT_FALSE(lDevice.IsRxRequestPending());
  // QUEUED means that no image was waiting and the request stays on the channel; from then on the
  // device reports a pending receive request.
  ASSERT_EQ(ChannelList::QUEUED,
            lContext->mChannels.PushRequest(1, lHigh.GetBufferSharedMemory(), lHigh.GetBufferSystemAddress(),
                                            lHigh.GetBufferSize(), lRequest, true));
  EXPECT_TRUE(lDevice.IsRxRequestPending());
  ChannelContext* lChannel = lContext->mChannels.Find(1);
  ASSERT_NE(nullptr, lChannel);
  for (uint32_t lImage = 0; lImage < 3; ++lImage) {
    SCOPED_TRACE(lImage);
    // Checked before each image, so neither the first nor the second completion may end the driver
    // request; only the third does.
    EXPECT_FALSE(lKeeper->mKept->IsCompleted());
    for (const std::vector<uint8_t>& lPacket : TestStream(20 + lImage, 1600, 400).Packets())
      lChannel->Receiver().ProcessPacket(lPacket.data(), uint32_t(lPacket.size()));
  }
  EXPECT_TRUE(lKeeper->mKept->IsCompleted());
  EXPECT_TRUE(qvp::GetIoResult(lRecord, &lBytes));
  // The request reports the size of one image, 1600, and not the 4800 bytes of the three together.
  EXPECT_EQ(1600u, lBytes);
  EXPECT_FALSE(lDevice.IsRxRequestPending());
  // Buffer 5 was the last of the range, so its completion also ends the high-memory request.
  EXPECT_FALSE(lHigh.IsRunning());
  qvp::CloseHandle(lRecord.mEvent);

  QvHighMemoryManager* lUser = QvHighMemoryManager_Init(3, 5);
  for (uint32_t lIndex = 3; lIndex <= 5; ++lIndex) {
    SCOPED_TRACE(lIndex);
    // On the way in the pointer carries the buffer's index; after the lock it points to the image,
    // and the same variable is handed back to the unlock.
    unsigned char* lBuffer = reinterpret_cast<unsigned char*>(uintptr_t(lIndex));
    DriverSharedMemory lRead = {};
    ASSERT_EQ(QV_RESULT_OK, QvMemoryManager_Lock(lUser, &lBuffer, false, &lRead));
    EXPECT_EQ(QV_RESULT_OK, lRead.Status);
    EXPECT_EQ(1600u, lRead.Size);
    // Images 20, 21 and 22 were received in turn, so buffer 3 must hold 20, buffer 4 must hold 21
    // and buffer 5 must hold 22.
    const TestStream lSent(20 + lIndex - 3, 1600, 400);
    EXPECT_TRUE(std::equal(lSent.mImage.begin(), lSent.mImage.end(), lBuffer));
    EXPECT_EQ(QV_RESULT_OK, QvMemoryManager_Unlock(lUser, &lBuffer, false, nullptr));
  }
  QvMemoryManager_Destroy(lUser);

  // The caller's buffers of a read: the record made for the request goes with its completion.
  std::vector<uint8_t> lStatus(UserBufferInfo::STATUS_SIZE), lImage(1600);
  qvp::ScopedToken lStatusToken(lStatus.data(), uint32_t(lStatus.size()));
  qvp::ScopedToken lImageToken(lImage.data(), uint32_t(lImage.size()));
  lRecord.mEvent = qvp::CreateEvent(true, false);
  // Cleared so that the assertion after the control proves the arrival of a new request and not
  // the presence of the finished one.
  lKeeper->mKept = nullptr;
  EXPECT_FALSE(lKeeperFile->IoControl(IoctlReadData2, nullptr, 0, nullptr, 0, &lBytes, &lRecord));
  ASSERT_NE(nullptr, lKeeper->mKept);
  auto* lUserRequest = new FastNicDevice::EngineRequest(lKeeper->mKept);
  // The number of live records is not tied to this test, so its value before the creation is the
  // reference for both checks.
  const uint32_t lLive = UserBufferInfo::LiveCount();
  // The record is attached to the engine request and the test keeps no pointer to it, so
  // CompleteRequest has to release it; a count that stays one higher would show a leak.
  ASSERT_EQ(QV_STATUS_SUCCESS, UserBufferInfo::Create(lUserRequest, lStatusToken.Get(), lImageToken.Get(),
                                                      uint32_t(lImage.size())));
  EXPECT_EQ(lLive + 1, UserBufferInfo::LiveCount());
  lDevice.CompleteRequest(lUserRequest, QV_RESULT_OK, 1600);
  EXPECT_EQ(lLive, UserBufferInfo::LiveCount());
  EXPECT_TRUE(qvp::GetIoResult(lRecord, &lBytes));
  qvp::CloseHandle(lRecord.mEvent);

  // The context reference goes first, then the keeper's file is closed before its name is
  // withdrawn.
  lContext = ContextPtr();
  lKeeperFile.reset();
  qvp::WithdrawDriver("QvTestHighMemoryKeeper");
  HighMemPool::Withdraw();
}
