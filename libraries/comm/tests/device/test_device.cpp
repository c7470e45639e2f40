// The device object against the simulated device in access mode 1: the connection states and their
// traffic (seen at the device's raw-datagram hook), the connect callback, reconnection after the device
// went away, GPIO interrupts on the worker thread, the operations and their refusals, the parameter
// hooks, the compatibility check, and the heartbeat timer on the test clock. Each test has a device
// address of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <qvp/clock.h>
#include <qvp/profile.h>
#include <qvp/trace.h>
#include <qvp/waitable.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "links/CmdLink.h"
#include "DeviceParameterIDs.h"
#include "DriverSharedMemory.h"
#include "device/DevicePort.h"
#include "LittleEndian.h"
#include "QvCommandPackets.h"
#include "QvDevice.h"
#include "QvDeviceCreator.h"
#include "QvDeviceEEPROM.h"
#include "QvDeviceExtension.h"
#include "device/QvDeviceInternal.h"
#include "QvDeviceList.h"
#include "device/QvDeviceThread.h"
#include "QvSimulatedDevice.h"
#include "QvSocketUDP.h"
#include "conformance_driver.h"
#include "high_memory_driver.h"
#include "pseudo_terminal.h"
#include "qv_address.h"
#include "qv_test.h"
#include "qv_wait.h"
#include "temp_folder.h"

using qvtest::Eventually;
namespace dp = device_parameter;

namespace {

struct Datagram {
  unsigned short mPort;
  std::vector<uint8_t> mData;
  uint32_t mFromAddress;  // as in a socket address
  unsigned short mFromPort;
};

// Threads of this process, from the kernel's list.
size_t ThreadCount() {
  size_t lCount = 0;
  if (DIR* lDir = opendir("/proc/self/task")) {
    while (dirent* lEntry = readdir(lDir)) lCount += lEntry->d_name[0] != '.';
    closedir(lDir);
  }
  return lCount;
}

// A simulated device on one address that records what reaches it, and a device object set up to reach
// it in access mode 1.
class Bench {
 public:
  explicit Bench(const char* aAddress, uint8_t aLastMAC = 1, bool aImages = false)
      : mAddress(aAddress), mImages(aImages) {
    mIdentity.mHasMACAddress = true;
    const uint8_t lMAC[6] = {0x02, 0x00, 0x00, 0x19, 0x00, aLastMAC};
    memcpy(mIdentity.mMACAddress, lMAC, 6);
    Start();
    mDevice.SetParameter(dp::IP_ADDRESS, ("[" + mAddress + "]").c_str());
    mDevice.SetParameter(dp::DEVICE_MODE, uint32_t(1));
  }
  ~Bench() {
    mDevice.Disconnect();
    Stop();
  }

  void Start() {
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = mAddress;
    lSettings.mIdentity = mIdentity;
    // Small frames of 2048 bytes, one for each frame asked for.
    lSettings.mImages = mImages;
    lSettings.mImage.mWidth = 64;
    lSettings.mImage.mHeight = 32;
    lSettings.mImage.mFramesPerSecond = 0;
    mSimulated.emplace(lSettings);
    ASSERT_EQ(QV_RESULT_OK, mSimulated->GetResult()) << "the simulated device does not serve";
    mSimulated->GetEngine().SetRawDatagramHook([this](const unsigned char* aData, uint32_t aSize,
                                                      unsigned short aDstPort, uint32_t aSrcAddr,
                                                      unsigned short aSrcPort) {
      std::lock_guard<std::mutex> lLock(mMutex);
      mSeen.push_back({aDstPort, std::vector<uint8_t>(aData, aData + aSize), aSrcAddr, aSrcPort});
      return false;
    });
  }
  void Stop() {
    if (!mSimulated) return;
    mSimulated->GetEngine().SetRawDatagramHook(nullptr);
    mSimulated.reset();
  }

  QvEngineUDP& Engine() { return mSimulated->GetEngine(); }
  QvDevice& Device() { return mDevice; }
  QvDeviceInternal& Internal() { return *mDevice.GetInternal(); }
  uint32_t State() { return Internal().mState; }

  std::vector<Datagram> Seen() {
    std::lock_guard<std::mutex> lLock(mMutex);
    return mSeen;
  }
  void Forget() {
    std::lock_guard<std::mutex> lLock(mMutex);
    mSeen.clear();
  }
  // (opcode, address) of each command that reached the command port.
  std::vector<std::pair<uint8_t, uint32_t>> Commands() {
    std::vector<std::pair<uint8_t, uint32_t>> lList;
    for (const Datagram& lDatagram : Seen()) {
      if (lDatagram.mPort == DEVICE_PORT_COMMAND && lDatagram.mData.size() >= HDR_SIZE) {
        lList.emplace_back(lDatagram.mData[0], GetLE32(lDatagram.mData.data() + 6));
      }
    }
    return lList;
  }

  QvEngineIdentity::Fields mIdentity;

 private:
  std::string mAddress;
  bool mImages;
  std::mutex mMutex;
  std::vector<Datagram> mSeen;
  std::optional<QvSimulatedDevice> mSimulated;
  QvDevice mDevice;
};

struct Counter {
  std::atomic<int> mCalls{0};
  std::atomic<uint32_t> mResult{0};
  static uint32_t OnConnect(void* aContext, uint32_t aId) {
    auto* lThis = static_cast<Counter*>(aContext);
    EXPECT_EQ(QvDevice::CB_ON_CONNECT, aId);
    ++lThis->mCalls;
    return lThis->mResult;
  }
};

struct GPIORecord {
  std::mutex mMutex;
  std::vector<std::pair<uint32_t, uint32_t>> mCalls;
  std::thread::id mThread;
  static uint32_t OnGPIO(void* aContext, uint32_t aId, uint32_t aValue, QvInterruptStatus aStatus) {
    auto* lThis = static_cast<GPIORecord*>(aContext);
    EXPECT_EQ(QvDevice::CB_ON_INTERRUPT_GPIO, aId);
    std::lock_guard<std::mutex> lLock(lThis->mMutex);
    lThis->mCalls.emplace_back(aValue, aStatus.mValue);
    lThis->mThread = std::this_thread::get_id();
    return 0;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lLock(mMutex);
    return mCalls.size();
  }
};

class TraceCapture {
 public:
  TraceCapture() {
    qvp::SetTraceSink([this](const std::string& aLine) {
      std::lock_guard<std::mutex> lLock(mMutex);
      mLines.push_back(aLine.substr(0, aLine.find('\n')));
    });
  }
  ~TraceCapture() { qvp::SetTraceSink(nullptr); }
  std::vector<std::string> StateLines() {
    std::lock_guard<std::mutex> lLock(mMutex);
    std::vector<std::string> lStates;
    for (const std::string& lLine : mLines) {
      if (lLine.find("STATE_") != std::string::npos) lStates.push_back(lLine);
    }
    return lStates;
  }

 private:
  std::mutex mMutex;
  std::vector<std::string> mLines;
};

// One frame of channel 0, asked for with grab control word aGrab, within 10 s.
void ReceiveOneFrame(QvDevice& aDevice, const uint32_t& aGrab, const char* aThrough) {
  std::vector<uint8_t> lBuffer(4096);
  DriverSharedMemory lRecord{};
  QvResultEvent lEvent(true, false);
  ASSERT_EQ(QV_RESULT_OK, aDevice.ReceiveData(QvChannel(0, ""), lBuffer.data(), uint32_t(lBuffer.size()),
                                              &lEvent, &lRecord, &aGrab, 0, nullptr))
      << qvtest::LastErrorInfo(aDevice).mMessage;
  EXPECT_EQ(QV_RESULT_OK, lEvent.WaitUntilSignaled(10000u)) << "no frame arrived through " << aThrough;
}

}  // namespace

TEST(Device, ParametersAreDeclaredInOrderAndTheDeviceIsListed) {
  const uint16_t lBefore = QvDeviceList::GetDeviceCount();
  {
    QvDevice lDevice;
    EXPECT_EQ(lBefore + 1, QvDeviceList::GetDeviceCount());
    EXPECT_EQ(45u, lDevice.GetParameterCount());
    EXPECT_EQ("Corvel", std::string(lDevice.GetName().c_str()));
    EXPECT_EQ(23u, lDevice.GetIdentifier(uint32_t(0)));
    EXPECT_EQ(28u, lDevice.GetIdentifier(uint32_t(44)));
    EXPECT_EQ(uint32_t(QV_PARAMETER_ATTRIBUTE_HIDDEN | QV_PARAMETER_ATTRIBUTE_PERSISTENT),
              lDevice.GetAttributes(device_parameter::MULTICAST_MASTER_JOINS_GROUP));
    EXPECT_EQ(0u, lDevice.GetAttributes(device_parameter::SUPPORTS_STATIC_CONFIGURATION));
    EXPECT_FALSE(lDevice.ParametersAreGroupedInXML());
    EXPECT_FALSE(lDevice.IsMulticastSlave());
    EXPECT_EQ(1u, lDevice.GetNextRequestID());
  }
  EXPECT_EQ(lBefore, QvDeviceList::GetDeviceCount());
}

TEST(Device, ParameterHooksRefuseBadValuesAndKeepTheOldOnes) {
  QvDevice lDevice;
  struct Case {
    uint32_t mID;
    int64_t mValue;
    QvResult mResult;
  };
  const Case kCases[] = {
      {dp::PACKET_SIZE, 8100, QV_RESULT_INVALID_ARGUMENT},
      {dp::PACKET_SIZE, 8192, QV_RESULT_OK},
      {dp::HEARTBEAT_EXPIRATION, 1, QV_RESULT_INVALID_ARGUMENT},
      {dp::HEARTBEAT_EXPIRATION, 0, QV_RESULT_OK},
      {dp::HEARTBEAT_EXPIRATION, 2, QV_RESULT_OK},
      {dp::UDP_COMMAND_PORT, 80, QV_RESULT_INVALID_ARGUMENT},
      {dp::UDP_DATA_PORT, 1024, QV_RESULT_OK},
      {dp::UDP_INTERRUPT_PORT, 0, QV_RESULT_OK},
      {dp::HEARTBEAT_INTERVAL, 70000, QV_RESULT_INVALID_ARGUMENT},
      {dp::HEARTBEAT_INTERVAL, 250, QV_RESULT_OK},
  };
  for (const Case& lCase : kCases) {
    int64_t lOld = 0;
    lDevice.GetParameter(lCase.mID, lOld);
    EXPECT_EQ(lCase.mResult, lDevice.SetParameter(lCase.mID, lCase.mValue))
        << lCase.mID << " " << lCase.mValue;
    int64_t lNow = 0;
    lDevice.GetParameter(lCase.mID, lNow);
    EXPECT_EQ(lCase.mResult == QV_RESULT_OK ? lCase.mValue : lOld, lNow);
  }
  EXPECT_STREQ("Packet size must be a multiple of 32!", (lDevice.SetParameter(dp::PACKET_SIZE, int64_t(100)),
                                                         qvtest::LastErrorInfo(lDevice).mMessage));
  // Data Generator lives in a register: a disconnected device cannot read it.
  bool lGenerator = false;
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lDevice.GetParameter(uint32_t(dp::DATA_GENERATOR), lGenerator));
}

TEST(Device, ConnectWalksTheStatesWithTheirTraffic) {
  Bench lBench("127.19.0.1");
  TraceCapture lTrace;
  Counter lCounter;
  QvDevice& lDevice = lBench.Device();
  // Registered under the kind's other name: the same callback of a completed connection.
  lDevice.RegisterCallback(QvDevice::CB_ON_DEVICE_OK, &Counter::OnConnect, &lCounter);
  const size_t lThreads = ThreadCount();

  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_DEVICE_OK), lBench.State());
  EXPECT_EQ(1, lCounter.mCalls);
  EXPECT_TRUE(lDevice.GetChangedStatus());
  EXPECT_FALSE(lDevice.GetChangedStatus());
  const std::vector<std::string> kStates = {"-> STATE_INIT", "STATE_CONNECTED", "STATE_CONFIG_SET",
                                            "STATE_DATA_PORT_SET", "STATE_DEVICE_OK"};
  EXPECT_EQ(kStates, lTrace.StateLines());

  // Link check, identification, packet size, interrupt acknowledge, capabilities, multicast group, the
  // extension features and the streaming interface.
  const std::vector<std::pair<uint8_t, uint32_t>> kCommands = {
      {OPCODE_READ_REGISTERS, 0},   {OPCODE_ACTION, ACTION_IDENTIFY}, {OPCODE_WRITE_CONFIGS, 0},
      {OPCODE_WRITE_REGISTERS, 8},  {OPCODE_WRITE_REGISTERS, 60},     {OPCODE_READ_REGISTERS, 252},
      {OPCODE_READ_REGISTERS, 348}, {OPCODE_WRITE_CONFIGS, 6},        {OPCODE_READ_REGISTERS, 240},
      {OPCODE_READ_REGISTERS, 344}};
  EXPECT_EQ(kCommands, lBench.Commands());
  uint32_t lMask = 0;
  ASSERT_TRUE(lBench.Engine().GetInterruptMask(&lMask)) << "no interrupt mask reached the device";
  EXPECT_EQ(0x00011F0Fu, lMask);
  uint32_t lValue = 0;
  lBench.Engine().ReadRegister(60, &lValue);
  EXPECT_EQ(0x00011F0Fu, lValue);
  lBench.Engine().ReadRegister(8, &lValue);
  EXPECT_EQ(8128u, lValue);

  // The identity, the MAC filled from the device, the read-only marks, no ports on this module.
  EXPECT_EQ(255u, lDevice.GetParameterInt(dp::MODULE_ID));
  EXPECT_EQ(2u, lDevice.GetParameterInt(dp::VERSION_MAJOR));
  EXPECT_EQ(1u, lDevice.GetChannelCount());
  EXPECT_EQ("02-00-00-19-00-01", std::string(lDevice.GetParameterString(dp::MAC_ADDRESS).c_str()));
  EXPECT_TRUE(lDevice.IsReadOnlyByIndex(lDevice.GetIndex(uint32_t(dp::IP_ADDRESS))));
  EXPECT_EQ(0u, lDevice.GetParameterInt(dp::SERIAL_PORT_COUNT));
  EXPECT_FALSE(lDevice.IsPortAvailable(QV_DEVICE_PORT_SERIAL_0));
  // Module 255: flow control alone.
  EXPECT_EQ(1u, lDevice.GetExtensionCount());
  EXPECT_EQ(0u, lDevice.GetExtensionIndex(0x1007));
  EXPECT_EQ(0xFFFFFFFFu, lDevice.GetExtensionIndex(0x1005));

  // Connecting again tears down and connects again with the new flags: one more callback.
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(QvDevice::FLAG_MULTICAST_NO_DATA));
  EXPECT_EQ(2, lCounter.mCalls);
  EXPECT_FALSE(lDevice.GetParameterBool(dp::MULTICAST_MASTER_JOINS_GROUP));

  EXPECT_EQ(QV_RESULT_OK, lDevice.Disconnect());
  EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_INIT), lBench.State());
  EXPECT_FALSE(lDevice.IsReadOnlyByIndex(lDevice.GetIndex(uint32_t(dp::IP_ADDRESS))));
  EXPECT_TRUE(Eventually([&] { return ThreadCount() <= lThreads; })) << "a link thread outlived Disconnect";
  EXPECT_EQ(nullptr, lBench.Internal().mIntLink);
  EXPECT_EQ(nullptr, lBench.Internal().mCmdLink);
}

TEST(Device, RestartedDeviceIsReconnectedByTheNextAdvancingOperation) {
  Bench lBench("127.19.0.2");
  Counter lCounter;
  QvDevice& lDevice = lBench.Device();
  lDevice.RegisterCallback(QvDevice::CB_ON_CONNECT, &Counter::OnConnect, &lCounter);
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0));

  // Short time-outs while nobody answers; the device's own (1000 ms, three tries), which a loaded
  // host needs, once it answers again.
  lDevice.SetParameter(dp::ANSWER_TIMEOUT, uint32_t(100));
  lDevice.SetParameter(dp::COMMAND_RETRY_COUNT, uint32_t(1));
  lBench.Stop();
  uint32_t lValue = 0;
  EXPECT_NE(QV_RESULT_OK, lDevice.ReadRegisters(uint32_t(0), &lValue, 1, 0));
  EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_ADDRESS_OK), lBench.State());
  // Register operations do not reconnect.
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lDevice.ReadRegisters(uint32_t(0), &lValue, 1, 0));
  EXPECT_STREQ("Invalid State", qvtest::LastErrorInfo(lDevice).mMessage);
  // Nobody answers: the advance fails and the device waits to reconnect.
  EXPECT_FALSE(lDevice.IsConnected());
  EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_ADDRESS_OK), lBench.State());
  // A reception's advance fails alike, and completes its event with the failure: a buffer's frame
  // waiting on it is not held for ever.
  ASSERT_GT(lDevice.GetChannelCount(), 0u);
  std::vector<uint8_t> lFrame(2048);
  DriverSharedMemory lRecord{};
  QvResultEvent lEvent(true, false);
  const QvResult lRefused = lDevice.ReceiveData(QvChannel(0, ""), lFrame.data(), uint32_t(lFrame.size()),
                                                &lEvent, &lRecord, nullptr, 0, nullptr);
  EXPECT_NE(QV_RESULT_OK, lRefused);
  EXPECT_EQ(lRefused, lEvent.WaitUntilSignaled(0u));

  // IsConnected goes as far as the ports; the module reset goes all the way, with the callback.
  lDevice.SetParameter(dp::ANSWER_TIMEOUT, uint32_t(1000));
  lDevice.SetParameter(dp::COMMAND_RETRY_COUNT, uint32_t(3));
  lBench.Start();
  EXPECT_TRUE(lDevice.IsConnected()) << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_DATA_PORT_SET), lBench.State());
  EXPECT_EQ(1, lCounter.mCalls);
  EXPECT_EQ(QV_RESULT_OK, lDevice.ReadRegisters(uint32_t(0), &lValue, 1, 0));
  EXPECT_EQ(QV_RESULT_OK, lDevice.ResetModule());
  EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_DEVICE_OK), lBench.State());
  EXPECT_EQ(2, lCounter.mCalls);
}

namespace {

// A socket on one of a device's ports that takes every datagram and does not answer: a device that fell
// silent (stopped or unplugged). Counts what reached it, and can answer the last one late, as a paused
// device does once it goes on.
class SilentPort {
 public:
  SilentPort(const char* aAddress, uint16_t aPort) : mSocket(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in lAddress{};
    lAddress.sin_family = AF_INET;
    lAddress.sin_port = htons(aPort);
    inet_pton(AF_INET, aAddress, &lAddress.sin_addr);
    mBound =
        mSocket >= 0 && bind(mSocket, reinterpret_cast<const sockaddr*>(&lAddress), sizeof(lAddress)) == 0;
  }
  ~SilentPort() {
    if (mSocket >= 0) close(mSocket);
  }
  bool Bound() const { return mBound; }
  // The datagrams that reached the port so far.
  uint32_t Count() {
    uint8_t lDatagram[2048];
    sockaddr_in lFrom{};
    socklen_t lSize = sizeof(lFrom);
    for (;;) {
      const ssize_t lLength = recvfrom(mSocket, lDatagram, sizeof(lDatagram), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&lFrom), &lSize);
      if (lLength < 0) break;
      ++mCount;
      mLast.assign(lDatagram, lDatagram + lLength);
      mLastFrom = lFrom;
    }
    return mCount;
  }
  // The last datagram that came, sent back to its sender as the answer a paused device gives late.
  bool AnswerLast() {
    Count();
    return !mLast.empty() &&
           sendto(mSocket, mLast.data(), mLast.size(), 0, reinterpret_cast<const sockaddr*>(&mLastFrom),
                  sizeof(mLastFrom)) == ssize_t(mLast.size());
  }

 private:
  int mSocket;
  bool mBound = false;
  uint32_t mCount = 0;
  std::vector<uint8_t> mLast;
  sockaddr_in mLastFrom{};
};

// A bench on aAddress whose device is connected, asking with two tries of 200 ms, and then falls
// silent: the simulated device stops, and silent ports take its command and interrupt ports until it
// goes on. The test clock does not move: the findings stand for the device's answer as long as the test
// needs.
class FallenSilent {
 public:
  explicit FallenSilent(const char* aAddress)
      : mBench(aAddress), mConnected(Connect(mBench)), mPorts(std::in_place, aAddress) {}
  // Connected, and both ports taken.
  bool Ready() const { return mConnected && mPorts->mCommands.Bound() && mPorts->mInterrupts.Bound(); }

  Bench& GetBench() { return mBench; }
  QvDevice& Device() { return mBench.Device(); }
  SilentPort& Commands() { return mPorts->mCommands; }
  SilentPort& Interrupts() { return mPorts->mInterrupts; }
  // The device goes on: the silent ports free its ports, and the simulated device serves there again.
  void GoOn() {
    mPorts.reset();
    mBench.Start();
  }

 private:
  struct Ports {
    explicit Ports(const char* aAddress)
        : mCommands(aAddress, DEVICE_PORT_COMMAND), mInterrupts(aAddress, DEVICE_PORT_INTERRUPT) {}
    SilentPort mCommands;
    SilentPort mInterrupts;
  };

  static bool Connect(Bench& aBench) {
    QvDevice& lDevice = aBench.Device();
    const bool lConnected = lDevice.Connect(0) == QV_RESULT_OK;
    lDevice.SetParameter(dp::ANSWER_TIMEOUT, uint32_t(200));
    lDevice.SetParameter(dp::COMMAND_RETRY_COUNT, uint32_t(2));
    aBench.Stop();
    return lConnected;
  }

  qvp::TestClock mClock;
  qvp::ScopedClock mScope{mClock};
  Bench mBench;
  bool mConnected;
  std::optional<Ports> mPorts;
};

}  // namespace

// A device that fell silent (nothing answers, nothing is refused) is asked with the link's tries, and
// a command moments after is sent once. Where a single command found it silent, the first call that
// reconnects asks it once more (that command may only have been ignored or lost); where more than one
// did, it is not asked. The calls that end a stream and a connection after that (IsConnected from a
// stop or a grabber's end, the disconnect) send it nothing more, and the interrupt mask is not cleared
// on it. A connection asked for asks again with all the tries.
TEST(Device, ADeviceFoundSilentIsNotAskedAgainByTheCallsThatEndTheStream) {
  struct Case {
    const char* mName;
    bool mEepromFirst;  // an EEPROM read found it silent first
    uint32_t mAsked;    // commands before the fall-back
    uint32_t mProbes;   // commands of the reconnections after it
  } const lCases[] = {
      {"one command found it silent", false, 2, 1},
      {"two commands found it silent", true, 3, 0},
  };
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.mName);
    FallenSilent lSilent("127.19.0.18");
    ASSERT_TRUE(lSilent.Ready());
    QvDevice& lDevice = lSilent.Device();
    SilentPort& lCommands = lSilent.Commands();
    SilentPort& lInterrupts = lSilent.Interrupts();

    if (c.mEepromFirst) {
      QvDeviceEEPROM lEeprom(lDevice);
      uint16_t lWord = 0;
      EXPECT_EQ(QV_RESULT_TIMEOUT, lEeprom.Read(0, lWord));
    }
    uint32_t lValue = 0;
    EXPECT_EQ(QV_RESULT_TIMEOUT, lDevice.ReadRegisters(uint32_t(0), &lValue, 1, 0));
    EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_ADDRESS_OK), lSilent.GetBench().State());
    EXPECT_EQ(c.mAsked, lCommands.Count()) << "the first question's two tries, and one after";
    EXPECT_EQ(0u, lInterrupts.Count()) << "the interrupt mask cleared on a silent device";

    EXPECT_NE(QV_RESULT_OK, lDevice.AbortReceiveData(QvChannel(0, "")));
    EXPECT_EQ(c.mAsked + c.mProbes, lCommands.Count()) << "the reconnection's one try, if any";
    EXPECT_FALSE(lDevice.IsConnected());
    EXPECT_EQ(QV_RESULT_OK, lDevice.Disconnect());
    EXPECT_EQ(c.mAsked + c.mProbes, lCommands.Count()) << "a device known silent asked again";
    EXPECT_EQ(0u, lInterrupts.Count());

    // Connected again (and found silent again, at the first read of the connection).
    EXPECT_NE(QV_RESULT_OK, lDevice.Connect(0));
    EXPECT_EQ(c.mAsked + c.mProbes + 2, lCommands.Count())
        << "a connection asked for asks with all the tries";
  }
}

// A device that answers again is reconnected by the next advancing call, whatever found it silent: an
// operation of the connection (the reconnection asks it once), or a reconnection as well, whose command
// the device answers late once it goes on (a paused device): that answer, come to the command link kept
// from the failed reconnection, says that the device is back.
TEST(Device, ADeviceThatAnswersAgainIsReconnectedByTheNextAdvancingCall) {
  for (bool lReconnectionFailed : {false, true}) {
    SCOPED_TRACE(lReconnectionFailed ? "a reconnection found it silent too" : "an operation found it silent");
    FallenSilent lSilent("127.19.0.19");
    ASSERT_TRUE(lSilent.Ready());
    QvDevice& lDevice = lSilent.Device();
    uint32_t lValue = 0;
    EXPECT_EQ(QV_RESULT_TIMEOUT, lDevice.ReadRegisters(uint32_t(0), &lValue, 1, 0));
    if (lReconnectionFailed) {
      SilentPort& lCommands = lSilent.Commands();
      EXPECT_FALSE(lDevice.IsConnected());
      EXPECT_EQ(3u, lCommands.Count());
      EXPECT_FALSE(lDevice.IsConnected()) << "a device a reconnection found silent moments ago asked";
      EXPECT_EQ(3u, lCommands.Count());
      // The device goes on: it answers the reconnection's command.
      ASSERT_TRUE(lCommands.AnswerLast());
    }
    lSilent.GoOn();
    EXPECT_TRUE(lDevice.IsConnected()) << qvtest::LastErrorInfo(lDevice).mMessage;
    lValue = 1;
    EXPECT_EQ(QV_RESULT_OK, lDevice.ReadRegisters(uint32_t(0), &lValue, 1, 0));
  }
}

// A look at who has a stream (a read with FLAG_KEEP_STATE) that a silent device does not answer in
// all the link's tries fails, and the device object keeps its connection: nothing is torn down, no
// reconnection asks the device, and once it answers again the next look reads its word. Both forms of
// the read keep it.
TEST(Device, AFailedLookKeepsTheConnection) {
  for (bool lList : {false, true}) {
    SCOPED_TRACE(lList ? "a list of addresses" : "one address");
    const std::string lAddress = qvtest::OwnAddress("127.19.", lList ? 1 : 0, 2);
    FallenSilent lSilent(lAddress.c_str());
    ASSERT_TRUE(lSilent.Ready());
    QvDevice& lDevice = lSilent.Device();
    const uint32_t lState = lSilent.GetBench().State();
    ASSERT_GE(lState, uint32_t(QvDeviceInternal::STATE_CONNECTED));
    const uint32_t lRegister = REGISTER_GRAB_CONTROL;
    uint32_t lWord = 0;
    const auto Look = [&] {
      return lList ? lDevice.ReadRegisters(&lRegister, &lWord, 1, CmdLinkFlags::FLAG_KEEP_STATE)
                   : lDevice.ReadRegisters(lRegister, &lWord, 1, CmdLinkFlags::FLAG_KEEP_STATE);
    };
    EXPECT_EQ(QV_RESULT_TIMEOUT, Look());
    EXPECT_EQ(lState, lSilent.GetBench().State()) << "a failed look dropped the connection";
    EXPECT_EQ(2u, lSilent.Commands().Count()) << "the look's two tries";
    lSilent.GoOn();
    EXPECT_EQ(QV_RESULT_OK, Look()) << qvtest::LastErrorInfo(lDevice).mMessage;
    EXPECT_EQ(lState, lSilent.GetBench().State());
  }
}

// A device that ignores one command while it answers the others (an opcode it does not implement, a
// command lost in all its tries): the next command is sent and answered, and the connection stays. A
// register read it ignores drops the connection back, and the next advancing call reconnects.
TEST(Device, ADeviceThatIgnoresOneCommandStaysUsable) {
  qvp::TestClock lClock;
  qvp::ScopedClock lScope(lClock);
  Bench lBench("127.19.0.20");
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0));
  lDevice.SetParameter(dp::ANSWER_TIMEOUT, uint32_t(200));
  lDevice.SetParameter(dp::COMMAND_RETRY_COUNT, uint32_t(2));
  constexpr uint32_t kIgnored = 0xABC;
  lBench.Engine().SetRawDatagramHook(
      [](const unsigned char* aData, uint32_t aSize, unsigned short aDstPort, uint32_t, unsigned short) {
        return aDstPort == DEVICE_PORT_COMMAND && aSize >= HDR_SIZE && aData[0] == OPCODE_READ_REGISTERS &&
               GetLE32(aData + 6) == kIgnored;
      });

  // The simulated device does not implement the EEPROM.
  QvDeviceEEPROM lEeprom(lDevice);
  uint16_t lWord = 0;
  EXPECT_EQ(QV_RESULT_TIMEOUT, lEeprom.Read(0, lWord));
  uint32_t lValue = 1;
  EXPECT_EQ(QV_RESULT_OK, lDevice.ReadRegisters(uint32_t(0), &lValue, 1, 0))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_DEVICE_OK), lBench.State());

  EXPECT_EQ(QV_RESULT_TIMEOUT, lDevice.ReadRegisters(kIgnored, &lValue, 1, 0));
  EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_ADDRESS_OK), lBench.State());
  EXPECT_TRUE(lDevice.IsConnected()) << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_EQ(QV_RESULT_OK, lDevice.ReadRegisters(uint32_t(0), &lValue, 1, 0));
  lBench.Engine().SetRawDatagramHook(nullptr);
}

TEST(Device, GPIOInterruptsReachTheCallbackOnTheWorkerThreadOncePerInterrupt) {
  Bench lBench("127.19.0.3");
  GPIORecord lRecord;
  QvDevice& lDevice = lBench.Device();
  lDevice.RegisterCallback2(QvDevice::CB_ON_INTERRUPT_GPIO, &GPIORecord::OnGPIO, &lRecord);
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0));

  uint8_t lPayload[8];
  PutLE32(lPayload, 0x1234);
  PutLE32(lPayload + 4, 0x5678);
  ASSERT_EQ(QV_RESULT_OK, lBench.Engine().SendInterrupt(0x00010000, lPayload, sizeof(lPayload)));
  ASSERT_TRUE(Eventually([&] { return lRecord.Count() == 1; })) << "no GPIO callback";
  {
    std::lock_guard<std::mutex> lLock(lRecord.mMutex);
    EXPECT_EQ(std::make_pair(0x1234u, 0x5678u), lRecord.mCalls[0]);
    EXPECT_NE(std::this_thread::get_id(), lRecord.mThread);
  }

  // An I/O control is refused on the sockets and drops the state to CONNECTED only; the next advance
  // configures the device again without a second set of handlers.
  uint8_t lByte = 0;
  EXPECT_EQ(QV_RESULT_NOT_SUPPORTED, lDevice.DeviceIoControl(1, &lByte, 1, &lByte, 1));
  EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_CONNECTED), lBench.State());
  ASSERT_TRUE(lDevice.IsConnected());
  ASSERT_EQ(QV_RESULT_OK, lBench.Engine().SendInterrupt(0x00010000, lPayload, sizeof(lPayload)));
  ASSERT_TRUE(Eventually([&] { return lRecord.Count() >= 2; })) << "no GPIO callback";
  // A short interrupt of the same kind shows that nothing else was queued in between.
  ASSERT_EQ(QV_RESULT_OK, lBench.Engine().SendInterrupt(0x00010000));
  ASSERT_TRUE(Eventually([&] { return lRecord.Count() >= 3; })) << "no GPIO callback";
  std::lock_guard<std::mutex> lLock(lRecord.mMutex);
  EXPECT_EQ(3u, lRecord.mCalls.size());
  EXPECT_EQ(0u, lRecord.mCalls[2].second);

  // A plain callback replaces the GPIO one, and the other way round.
  Counter lCounter;
  lDevice.RegisterCallback(QvDevice::CB_ON_INTERRUPT_GPIO, &Counter::OnConnect, &lCounter);
  EXPECT_EQ(nullptr, lBench.Internal().mGPIOCallback.mFunction);
  lDevice.RegisterCallback2(QvDevice::CB_ON_INTERRUPT_GPIO, &GPIORecord::OnGPIO, &lRecord);
  EXPECT_EQ(nullptr, lBench.Internal().mCallbacks[QvDevice::CB_ON_INTERRUPT_GPIO].mFunction);
}

TEST(Device, AStrayDatagramFromTheCommandPortNeitherFailsACommandNorReconnects) {
  struct Case {
    const char* mWhat;
    const char* mAddress;
    std::vector<uint8_t> mDatagram;
  } const lCases[] = {
      // An answer with the reset status and a request identifier the host has not used yet.
      {.mWhat = "answer with the reset status",
       .mAddress = "127.19.0.40",
       .mDatagram = {OPCODE_READ_REGISTERS, 0xC0, 0x34, 0x12, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {.mWhat = "empty datagram", .mAddress = "127.19.0.41", .mDatagram = {}},
  };
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.mWhat);
    Bench lBench(c.mAddress);
    QvDevice& lDevice = lBench.Device();
    lDevice.SetParameter(dp::COMMAND_RETRY_COUNT, uint32_t(1));
    ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
    // Where the host's command link receives: the sender of the commands.
    const std::vector<Datagram> lSeen = lBench.Seen();
    auto lCommand = std::find_if(lSeen.begin(), lSeen.end(), [](const Datagram& aDatagram) {
      return aDatagram.mPort == DEVICE_PORT_COMMAND;
    });
    ASSERT_NE(lSeen.end(), lCommand);

    static const unsigned char kNone = 0;
    ASSERT_EQ(QV_RESULT_OK, lBench.Engine().SendDatagram(c.mDatagram.empty() ? &kNone : c.mDatagram.data(),
                                                         uint32_t(c.mDatagram.size()), lCommand->mFromAddress,
                                                         lCommand->mFromPort, DEVICE_PORT_COMMAND));
    lBench.Forget();
    uint32_t lValue = 0;
    EXPECT_EQ(QV_RESULT_OK, lDevice.ReadRegisters(uint32_t(8), &lValue, 1, 0))
        << qvtest::LastErrorInfo(lDevice).mMessage;
    EXPECT_EQ(8128u, lValue);
    EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_DEVICE_OK), lBench.State());
    const std::vector<std::pair<uint8_t, uint32_t>> kOnlyTheRead = {{OPCODE_READ_REGISTERS, 8}};
    EXPECT_EQ(kOnlyTheRead, lBench.Commands()) << "no second try, no reconnection";
  }
}

TEST(Device, OperationsAndTheirRefusals) {
  Bench lBench("127.19.0.4");
  QvDevice& lDevice = lBench.Device();
  uint32_t lValues[20] = {};
  uint16_t lWords[4] = {};

  // Not connected.
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lDevice.ReadRegisters(uint32_t(0), lValues, 1, 0));
  EXPECT_STREQ("Invalid State", qvtest::LastErrorInfo(lDevice).mMessage);
  EXPECT_FALSE(lDevice.IsConnected());
  EXPECT_EQ(QV_RESULT_NOT_CONNECTED, qvtest::LastErrorInfo(lDevice).mResult);
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.SendData(QvChannel(0, ""), lValues, 4));
  EXPECT_EQ(1u, lDevice.GetNextRequestID());

  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0));
  const uint32_t lAddresses[] = {0x1000, 0x1010};
  const uint32_t lWritten[] = {7, 9};
  EXPECT_EQ(QV_RESULT_OK, lDevice.WriteRegisters(lAddresses, lWritten, 2, 0));
  EXPECT_EQ(QV_RESULT_OK, lDevice.ReadRegisters(lAddresses, lValues, 2, 0));
  EXPECT_EQ(9u, lValues[1]);
  EXPECT_EQ(QV_RESULT_OK, lDevice.WriteRegisters(0x2000, lWritten, 2, 0));
  EXPECT_EQ(QV_RESULT_OK, lDevice.ReadRegisters(0x2000, lValues, 2, 0));
  EXPECT_EQ(7u, lValues[0]);
  const uint16_t lConfig[] = {0x11, 0x22};
  EXPECT_EQ(QV_RESULT_OK, lDevice.WriteConfigs(40, lConfig, 2, 0));
  EXPECT_EQ(QV_RESULT_OK, lDevice.WriteConfig(44, 0x33, 0));
  EXPECT_EQ(QV_RESULT_OK, lDevice.ReadConfigs(40, lWords, 3, 0));
  EXPECT_EQ(0x33, lWords[2]);

  // Counts beyond one command are the caller's mistake: refused, the connection kept.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.ReadRegisters(uint32_t(0), lValues, 17, 0));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.ReadConfigs(0, lWords, 33, 0));
  EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_DEVICE_OK), lBench.State());

  // Channels, ports, flash, identification.
  QvResultEvent lEvent(true, false);
  uint8_t lBuffer[16];
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.ReceiveData(QvChannel(1, ""), lBuffer, sizeof(lBuffer),
                                                            &lEvent, nullptr, nullptr, 0, nullptr));
  EXPECT_STREQ("Invalid channel", qvtest::LastErrorInfo(lDevice).mMessage);
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.ConfigPort(QV_DEVICE_PORT_SERIAL_0, "8N1-9600"));
  EXPECT_STREQ("Specified port is not available on current device", qvtest::LastErrorInfo(lDevice).mMessage);
  EXPECT_EQ(QV_RESULT_OK, lDevice.ResetAnswerQueue(QV_DEVICE_PORT_INTERNAL));
  EXPECT_EQ(0u, lDevice.GetAnswerQueueSize(QV_DEVICE_PORT_SERIAL_0));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.EnableSystemSerialPort(QV_DEVICE_PORT_I2C, 1, nullptr));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.EnableSystemSerialPort(QV_DEVICE_PORT_SERIAL_0, 17, nullptr));
  EXPECT_FALSE(lDevice.IsSystemSerialPortEnabled());
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lDevice.SaveConfiguration(true, true, false, false));
  EXPECT_STREQ("Device does not support access to flash memory.", qvtest::LastErrorInfo(lDevice).mMessage);
  EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_DEVICE_OK), lBench.State());

  uint8_t lID[4], lMAC[6], lIP[4], lMajor, lMinor, lChannels;
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetDeviceInfo(&lID[0], &lID[1], &lID[2], &lID[3], &lMAC[0], &lMAC[1],
                                                &lMAC[2], &lMAC[3], &lMAC[4], &lMAC[5], &lIP[0], &lIP[1],
                                                &lIP[2], &lIP[3], &lMajor, &lMinor, &lChannels));
  EXPECT_EQ(255, lID[1]);
  EXPECT_EQ(0x19, lMAC[3]);
  EXPECT_EQ(127, lIP[0]);
  EXPECT_EQ(4, lIP[3]);
  EXPECT_EQ(2, lMajor);
  EXPECT_EQ(1, lMinor);
  EXPECT_EQ(1, lChannels);

  // Data Generator is bit 1 of register 4.
  EXPECT_EQ(QV_RESULT_OK, lDevice.SetParameter(dp::DATA_GENERATOR, true));
  uint32_t lRegister = 0;
  lBench.Engine().ReadRegister(4, &lRegister);
  EXPECT_EQ(2u, lRegister);
  bool lGenerator = false;
  EXPECT_EQ(QV_RESULT_OK, lDevice.GetParameter(uint32_t(dp::DATA_GENERATOR), lGenerator));
  EXPECT_TRUE(lGenerator);

  // A device reset asks the device to start again and disconnects.
  lBench.Forget();
  EXPECT_EQ(QV_RESULT_OK, lDevice.Reset());
  EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_INIT), lBench.State());
  ASSERT_TRUE(Eventually([&] { return !lBench.Commands().empty(); }));
  EXPECT_EQ(std::make_pair(uint8_t(OPCODE_WRITE_REGISTERS), 4u), lBench.Commands().front());
  uint32_t lResetValue = 0;
  lBench.Engine().ReadRegister(4, &lResetValue);
  EXPECT_EQ(0x40000000u, lResetValue & 0x40000000u);
}

TEST(Device, MulticastSlaveReadsButWritesOnlyWhenAllowed) {
  Bench lBench("127.19.0.5");
  QvDevice& lDevice = lBench.Device();
  lDevice.SetParameter(dp::DATA_SENDING_MODE_MASTER, false);
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_TRUE(lDevice.IsMulticastSlave());
  uint32_t lValue = 0;
  EXPECT_EQ(QV_RESULT_OK, lDevice.ReadRegisters(uint32_t(8), &lValue, 1, 0));
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lDevice.WriteRegister(0x3000, 5, 0));
  EXPECT_STREQ("This mode does not support command operation", qvtest::LastErrorInfo(lDevice).mMessage);
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lDevice.WriteConfig(40, 5, 0));
  EXPECT_EQ(QV_RESULT_OK, lDevice.WriteRegister(0x3000, 5, CmdLink::FLAG_MULTICAST_SLAVE_ALLOWED));
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lDevice.ResetModule());
  // A slave sets neither packet size nor interrupt mask.
  uint32_t lMask = 0;
  EXPECT_FALSE(lBench.Engine().GetInterruptMask(&lMask));
}

TEST(Device, ModuleResetRunsTheLastStepAgain) {
  Bench lBench("127.19.0.6");
  Counter lCounter;
  QvDevice& lDevice = lBench.Device();
  lDevice.RegisterCallback(QvDevice::CB_ON_CONNECT, &Counter::OnConnect, &lCounter);
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0));
  lBench.Forget();
  EXPECT_EQ(QV_RESULT_OK, lDevice.ResetModule()) << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_EQ(2, lCounter.mCalls);
  EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_DEVICE_OK), lBench.State());
  bool lReset = false;
  for (const auto& [lOpcode, lAddress] : lBench.Commands())
    lReset |= lOpcode == OPCODE_ACTION && lAddress == ACTION_MODULE_RESET;
  EXPECT_TRUE(lReset) << "no module reset reached the device";

  // A connect callback that refuses leaves the device connected.
  lCounter.mResult = 5;
  EXPECT_EQ(QV_RESULT_OK, lDevice.ResetModule());
  EXPECT_EQ(3, lCounter.mCalls);
}

TEST(Device, AccessModesWithoutTheirLinksFailCleanly) {
  Bench lBench("127.19.0.7");
  QvDevice& lDevice = lBench.Device();
  lDevice.SetParameter(dp::DEVICE_MODE, uint32_t(2));
  EXPECT_EQ(QV_RESULT_NOT_SUPPORTED, lDevice.Connect(0));
  EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_INIT), lBench.State());

  // No performance driver lists the adapter: the command link cannot open it, nothing stays.
  lDevice.SetParameter(dp::DEVICE_MODE, uint32_t(0));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.Connect(0));
  EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_INIT), lBench.State());
  EXPECT_FALSE(lDevice.IsConnected());

  // Commands over the sockets, data through the filter driver, which this system does not have: the
  // data links fail on the adapter, nothing stays.
  lDevice.SetParameter(dp::DEVICE_MODE, uint32_t(3));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.Connect(0));
  EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_INIT), lBench.State());
  EXPECT_EQ(nullptr, lBench.Internal().mIntLink);

  lDevice.SetParameter(dp::DEVICE_MODE, uint32_t(1));
  EXPECT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;

  // A wrong MAC address stops the connection.
  lDevice.Disconnect();
  lDevice.SetParameter(dp::MAC_ADDRESS, "02-00-00-19-00-99");
  EXPECT_EQ(QV_RESULT_NETWORK_ERROR, lDevice.Connect(0));
  EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_INIT), lBench.State());
}

TEST(Device, CompatibilityCheckFillsCapabilitiesFromTheDevice) {
  // The heartbeat is switched on below: its timer waits on a clock that does not move.
  qvp::TestClock lClock;
  qvp::ScopedClock lScope(lClock);
  Bench lBench("127.19.0.8");
  QvDevice& lDevice = lBench.Device();
  // Heartbeat, static configuration, 64-byte packets, one serial port; no bulk port capabilities.
  lBench.Engine().WriteRegister(252, uint32_t(0x80000000 | 1u << 9 | 1u << 20 | 1u << 21 | 1));
  EXPECT_EQ(QV_RESULT_OK, lDevice.SetParameter(dp::HEARTBEAT_EXPIRATION, uint32_t(4000)));
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_TRUE(lDevice.GetParameterBool(dp::SUPPORTS_HEARTBEAT));
  EXPECT_TRUE(lDevice.SupportsStaticConfiguration());
  EXPECT_EQ(1u, lDevice.GetParameterInt(dp::SERIAL_PORT_COUNT));
  EXPECT_EQ(64u, lDevice.GetParameterInt(dp::PACKET_SIZE_INCREMENTS));
  EXPECT_EQ(8128u / 64 * 64, lDevice.GetParameterInt(dp::PACKET_SIZE));
  EXPECT_EQ(1u, lDevice.GetParameterInt(dp::BULK_PORT_0_CAPABILITIES + 3));
  EXPECT_TRUE(lDevice.IsPortAvailable(QV_DEVICE_PORT_SERIAL_0));
  EXPECT_TRUE(lDevice.IsPortUsingInterrupts(QV_DEVICE_PORT_SERIAL_0));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.SetParameter(dp::PACKET_SIZE, uint32_t(8160)));

  // Enable Heartbeat while connected: the device is told half the expiration.
  uint16_t lCleared = 1;
  lBench.Engine().ReadConfig(18, &lCleared);
  EXPECT_EQ(0, lCleared);
  EXPECT_EQ(QV_RESULT_OK, lDevice.SetParameter(dp::ENABLE_HEARTBEAT, uint32_t(1)));
  uint16_t lWord = 0;
  lBench.Engine().ReadConfig(18, &lWord);
  EXPECT_EQ(2000, lWord);
  EXPECT_TRUE(lBench.Internal().mDeviceThread->IsHeartbeatEnabled(0));
  lDevice.Disconnect();
  EXPECT_FALSE(lBench.Internal().mDeviceThread->IsHeartbeatEnabled(0));

  // Neither vendor 30 or 0 nor module 4.
  lBench.Stop();
  lBench.mIdentity.mVendorID = 7;
  lBench.Start();
  EXPECT_EQ(QV_RESULT_NOT_SUPPORTED, lDevice.Connect(0));
  EXPECT_STREQ("Device is not compatible with software version", qvtest::LastErrorInfo(lDevice).mMessage);
}

namespace {

class TestExtension : public QvDeviceExtension {
 public:
  TestExtension(QvDevice& aDevice, uint32_t aID, uint32_t aType)
      : QvDeviceExtension(aDevice, "Test", aID, aType) {}
};

}  // namespace

TEST(Device, ExtensionTableFindsByIdentifierAndType) {
  QvDevice lDevice;
  QvDeviceInternal& lInternal = *lDevice.GetInternal();
  auto* lFirst = new TestExtension(lDevice, 0x2000, 0x2000);
  EXPECT_EQ(QV_RESULT_OK, lInternal.AddExtension(*lFirst));
  EXPECT_EQ(QV_RESULT_OK, lInternal.AddExtension(*new TestExtension(lDevice, 0x2001, 0x2000)));
  qvtest::ResetAssertions();
  TestExtension lTwice(lDevice, 0x2000, 0x2000);
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lInternal.AddExtension(lTwice));
  EXPECT_EQ(qvtest::kDebugChecks ? 1 : 0, qvtest::Assertions().mCount);
  EXPECT_EQ(2u, lDevice.GetExtensionCount());
  EXPECT_EQ(lFirst, lDevice.GetExtension(0x2000));
  EXPECT_EQ(1u, lDevice.GetExtensionIndex(0x2001));
  EXPECT_EQ(2u, lDevice.GetExtensionCountByType(0x2000));
  EXPECT_EQ(0u, lDevice.GetExtensionCountByType(0x3000));
  qvtest::ResetAssertions();
  EXPECT_EQ(nullptr, lDevice.GetExtensionByIndex(2));
  EXPECT_STREQ("Invalid extension index!", qvtest::LastErrorInfo(lDevice).mMessage);
  EXPECT_EQ(nullptr, lDevice.GetExtension(0x3000));
  EXPECT_STREQ("Extension with specified ID does not exits!", qvtest::LastErrorInfo(lDevice).mMessage);
  lDevice.Disconnect();
  EXPECT_EQ(0u, lDevice.GetExtensionCount());
}

TEST(DeviceThread, HeartbeatTimerFiresOnTheTestClock) {
  qvp::TestClock lClock;
  qvp::ScopedClock lScope(lClock);
  QvWaitableTimer lTimer(false);
  EXPECT_EQ(qvp::kInfinite, lTimer.RemainingMs());
  ASSERT_EQ(QV_RESULT_OK, lTimer.Set(250));
  EXPECT_EQ(250u, lTimer.RemainingMs());
  EXPECT_FALSE(lTimer.Poll());
  lClock.AdvanceMs(249);
  EXPECT_FALSE(lTimer.Poll());
  EXPECT_EQ(QV_RESULT_TIMEOUT, lTimer.WaitUntilSignaled(0u));
  lClock.AdvanceMs(1);
  EXPECT_TRUE(lTimer.Poll());
  EXPECT_EQ(QV_RESULT_OK, lTimer.WaitUntilSignaled(0u));
  // One shot: it does not fire again by itself.
  lClock.AdvanceMs(1000);
  EXPECT_FALSE(lTimer.Poll());
}

namespace {

// A device port that keeps what it is sent and answers from a queue that the test fills as the
// interrupt link would.
class TestPort : public DevicePort {
 public:
  TestPort(QvDevice& aDevice, uint32_t aPort) : DevicePort(aDevice, aPort) {}
  QvResult SendCommand(const uint8_t* aData, uint32_t aSize, uint32_t) override {
    std::lock_guard<std::mutex> lLock(mMutex);
    mSent.append(reinterpret_cast<const char*>(aData), aSize);
    return QV_RESULT_OK;
  }
  QvResult ReceiveAnswer(uint8_t* aBuffer, uint32_t& aSize, uint32_t, uint8_t) override {
    std::lock_guard<std::mutex> lLock(mMutex);
    aSize = std::min<uint32_t>(aSize, uint32_t(mQueue.size()));
    memcpy(aBuffer, mQueue.data(), aSize);
    mQueue.erase(0, aSize);
    return QV_RESULT_OK;
  }
  QvResult ResetAnswerQueue() override {
    std::lock_guard<std::mutex> lLock(mMutex);
    mQueue.clear();
    return QV_RESULT_OK;
  }
  uint32_t GetAnswerQueueSize() override {
    std::lock_guard<std::mutex> lLock(mMutex);
    return uint32_t(mQueue.size());
  }
  bool OnData(const uint8_t* aData, uint32_t aCount) override {
    {
      std::lock_guard<std::mutex> lLock(mMutex);
      mQueue.append(reinterpret_cast<const char*>(aData), aCount);
    }
    if (QvEvent* lEvent = mDataEvent) lEvent->Signal();
    return true;
  }
  std::string Sent() {
    std::lock_guard<std::mutex> lLock(mMutex);
    return mSent;
  }

 private:
  std::mutex mMutex;
  std::string mSent;
  std::string mQueue;
};

}  // namespace

TEST(Device, SerialBridgeCopiesBytesBothWaysBetweenAPseudoTerminalAndAPort) {
  qvtest::TempFolder lFolder;
  qvtest::ScopedEnv lHome("XDG_CONFIG_HOME", lFolder.Path().c_str());
  qvtest::PseudoTerminal lTerminal;
  ASSERT_TRUE(lTerminal.IsOpen());
  ASSERT_TRUE(qvp::Profile::User("Durnex Inc.", "Ostrel Communication Library")
                  .SetText("Serial Ports", "COM3", lTerminal.SlavePath()));

  Bench lBench("127.19.0.9");
  QvDevice& lDevice = lBench.Device();
  lBench.Engine().WriteRegister(252, uint32_t(0x80000001));  // one serial port
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  auto* lPort = new TestPort(lDevice, QV_DEVICE_PORT_SERIAL_0);
  lBench.Internal().SetPort(QV_DEVICE_PORT_SERIAL_0, lPort);

  // A system part the port cannot take: refused, nothing kept open.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.EnableSystemSerialPort(1, 3, "8N1-9600\n8X1-9600"));
  EXPECT_FALSE(lDevice.IsSystemSerialPortEnabled());
  EXPECT_EQ(QV_RESULT_INTERNAL_ERROR, lDevice.EnableSystemSerialPort(1, 4, nullptr));

  ASSERT_EQ(QV_RESULT_OK, lDevice.EnableSystemSerialPort(1, 3, "8N1-9600\n7E2-19200"))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_TRUE(lDevice.IsSystemSerialPortEnabled());
  QvString lConfig;
  EXPECT_EQ(QV_RESULT_OK, lDevice.GetPortConfig(1, lConfig));
  EXPECT_EQ("8N1-9600", std::string(lConfig.c_str()));
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lDevice.EnableSystemSerialPort(1, 3, nullptr));
  EXPECT_STREQ("System serial port is already enabled", qvtest::LastErrorInfo(lDevice).mMessage);

  // Typed on the terminal → sent by the port; received by the port → on the terminal.
  ASSERT_TRUE(lTerminal.Type("hello"));
  EXPECT_TRUE(Eventually([&] { return lPort->Sent() == "hello"; })) << lPort->Sent();
  const std::string lLong(3000, 'x');
  lPort->OnData(reinterpret_cast<const uint8_t*>(lLong.data()), uint32_t(lLong.size()));
  EXPECT_TRUE(lLong == lTerminal.ReadUntil(lLong.size())) << "the terminal did not get the port's bytes";

  EXPECT_EQ(QV_RESULT_OK, lDevice.DisableSystemSerialPort());
  EXPECT_FALSE(lDevice.IsSystemSerialPortEnabled());
  // The tear-down switches a bridge off too.
  ASSERT_EQ(QV_RESULT_OK, lDevice.EnableSystemSerialPort(1, 3, nullptr));
  lDevice.Disconnect();
  EXPECT_FALSE(lDevice.IsSystemSerialPortEnabled());
}

TEST(Device, ConnectsWithAConfigurationAndGivesASocketItsAccessModeAndAdapter) {
  Bench lBench("127.19.0.10");
  QvDevice& lDevice = lBench.Device();
  QvConfig lConfig;
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.Connect(lConfig, 0));
  EXPECT_STREQ("No selected device", qvtest::LastErrorInfo(lDevice).mMessage);
  // Its only entry deleted, a configuration keeps "Current Index" 0 but has no entry current.
  ASSERT_EQ(QV_RESULT_OK, lConfig.AddDevice());
  ASSERT_EQ(QV_RESULT_OK, lConfig.DeleteDevice());
  lDevice.SetErrorInfo(QvErrorInfo());
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.Connect(lConfig, 0));
  EXPECT_STREQ("No selected device", qvtest::LastErrorInfo(lDevice).mMessage);
  ASSERT_EQ(QV_RESULT_OK, lConfig.AddDevice());
  ASSERT_EQ(QV_RESULT_OK, lConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(1)));
  ASSERT_EQ(QV_RESULT_OK, lConfig.SetParameter(ENTRY_IP_ADDRESS, "[127.19.0.10]"));
  ASSERT_EQ(QV_RESULT_OK, lConfig.SetParameter(ENTRY_ANSWER_TIMEOUT, uint32_t(700)));
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(lConfig, 0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_EQ(700u, lDevice.GetParameterInt(dp::ANSWER_TIMEOUT));
  int64_t lCurrent = -1;
  lDevice.GetConfig().GetParameter(device_parameter::MODULE_ID, lCurrent);
  EXPECT_EQ(0, lCurrent);

  QvSocketUDP lSocket;
  EXPECT_EQ(QV_RESULT_OK, lSocket.Initialize(lDevice));
  EXPECT_TRUE(lSocket.IsInitialized());
  // A device connected without a configuration gives its own mode and adapter.
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0));
  QvSocketUDP lOther;
  EXPECT_EQ(QV_RESULT_OK, lOther.Initialize(lDevice));
  EXPECT_TRUE(lOther.IsInitialized());
}

TEST(Device, AddressAssignmentOnConnectionNeedsWellFormedTexts) {
  Bench lBench("127.19.0.11");
  QvDevice& lDevice = lBench.Device();
  lDevice.SetParameter(dp::IP_ADDRESS, "127.19.0.11");
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.Connect(QvDevice::FLAG_SET_IP_ON_CONNECT));
  EXPECT_STREQ("Invalid IP address format for QV_DEVICE_FLAG_SET_IP_ON_CONNECT",
               qvtest::LastErrorInfo(lDevice).mMessage);
  lDevice.SetParameter(dp::IP_ADDRESS, "[127.19.0.11]");
  // Empty (no device named), cut short, mixed separators, not hexadecimal.
  for (const char* lMAC : {"", "02-00-00-19-00", "02-00:00-19-00-0B", "02-00-00-19-00-XY"}) {
    lDevice.SetParameter(dp::MAC_ADDRESS, lMAC);
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.Connect(QvDevice::FLAG_SET_IP_ON_CONNECT)) << lMAC;
    EXPECT_STREQ("Invalid MAC address format for QV_DEVICE_FLAG_SET_IP_ON_CONNECT",
                 qvtest::LastErrorInfo(lDevice).mMessage)
        << lMAC;
  }
  EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_INIT), lBench.State());
}

TEST(Device, PacketSizeSetOnAConnectedDeviceReachesItsRegister) {
  Bench lBench("127.19.0.17");
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetParameter(dp::PACKET_SIZE, uint32_t(1504)))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  uint32_t lValue = 0;
  lBench.Engine().ReadRegister(8, &lValue);
  EXPECT_EQ(1504u, lValue);
}

TEST(Device, DeviceInfoReadsAShortAnswerAsZerosWhereNothingCame) {
  Bench lBench("127.19.0.12");
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0));
  // The device answers the identification with its first 20 bytes only: no MAC tail, no address.
  QvEngineUDP& lEngine = lBench.Engine();
  lEngine.SetRawDatagramHook([&lEngine](const unsigned char* aData, uint32_t aSize, unsigned short aDstPort,
                                        uint32_t aSrcAddr, unsigned short aSrcPort) {
    if (aDstPort != DEVICE_PORT_COMMAND || aSize < HDR_SIZE || aData[0] != OPCODE_ACTION) return false;
    unsigned char lAnswer[20] = {
        OPCODE_ACTION, 0, aData[2], aData[3], 52, 0, 0, 0, 0, 0, 7, 8, 9, 10, 1, 3, 0x11, 0x22, 0x33, 0x44};
    lEngine.SendDatagram(lAnswer, sizeof(lAnswer), aSrcAddr, aSrcPort, DEVICE_PORT_COMMAND);
    return true;
  });
  uint8_t lID[4], lMAC[6], lIP[4], lMajor, lMinor, lChannels;
  memset(lMAC, 0xEE, sizeof(lMAC));
  memset(lIP, 0xEE, sizeof(lIP));
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetDeviceInfo(&lID[0], &lID[1], &lID[2], &lID[3], &lMAC[0], &lMAC[1],
                                                &lMAC[2], &lMAC[3], &lMAC[4], &lMAC[5], &lIP[0], &lIP[1],
                                                &lIP[2], &lIP[3], &lMajor, &lMinor, &lChannels))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_EQ(7, lID[0]);
  EXPECT_EQ(3, lMajor);
  EXPECT_EQ(0x44, lMAC[3]);
  EXPECT_EQ(0, lMAC[4]);
  EXPECT_EQ(0, lMAC[5]);
  EXPECT_EQ(0, lIP[0]);
  EXPECT_EQ(0, lIP[3]);
  // Version 3 reads the channel count from byte 28, which did not come either.
  EXPECT_EQ(1, lChannels);
  lEngine.SetRawDatagramHook(nullptr);
}

TEST(Device, HeartbeatsReachTheDeviceOnTheChannelsSwitchedOn) {
  qvp::TestClock lClock;
  qvp::ScopedClock lScope(lClock);
  Bench lBench("127.19.0.13");
  QvDevice& lDevice = lBench.Device();
  lBench.Engine().WriteRegister(252, uint32_t(0x80000000 | 1u << 9));
  lDevice.SetParameter(dp::HEARTBEAT_EXPIRATION, uint32_t(3000));
  lDevice.SetParameter(dp::HEARTBEAT_INTERVAL, uint32_t(250));
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_EQ(250, lBench.Internal().mDeviceThread->GetHeartbeatInterval());
  // Channels 0 and 2; the device has one channel.
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetParameter(dp::ENABLE_HEARTBEAT, uint32_t(0x0005)));
  auto lHeartbeats = [&] {
    size_t lCount = 0;
    for (const Datagram& lDatagram : lBench.Seen()) {
      const std::vector<uint8_t>& lData = lDatagram.mData;
      if (lDatagram.mPort == DEVICE_PORT_DATA && lData.size() == 12 && lData[0] == OPCODE_ACTION &&
          GetLE16(lData.data() + 6) == ACTION_HEARTBEAT && GetLE16(lData.data() + 8) == 1) {
        ++lCount;
      }
    }
    return lCount;
  };
  EXPECT_EQ(0u, lHeartbeats());
  // The thread waits for its timer, armed again after each beat.
  const qvp::Handle lTimer = lBench.Internal().mDeviceThread->GetHeartbeatTimerHandle();
  auto lWaiting = [&] { return Eventually([&] { return qvp::WaitingCount(lTimer) == 1; }); };
  // The timer armed at the thread's start still runs its first second; the new interval comes after.
  ASSERT_TRUE(lWaiting());
  lClock.AdvanceMs(1000);
  EXPECT_TRUE(Eventually([&] { return lHeartbeats() == 1; })) << lHeartbeats();
  ASSERT_TRUE(lWaiting());
  lClock.AdvanceMs(250);
  EXPECT_TRUE(Eventually([&] { return lHeartbeats() == 2; })) << lHeartbeats();
}

TEST(Device, DataChannelsReceiveTheFramesTheGrabControlAsksFor) {
  Bench lBench("127.19.0.14", 1, true);
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  const QvChannel lChannel(0, "");
  std::vector<uint8_t> lBuffer(4096);
  DriverSharedMemory lRecord{};
  QvResultEvent lEvent(true, false);
  const uint32_t lGrab = 1;
  ASSERT_EQ(QV_RESULT_OK, lDevice.ReceiveData(lChannel, lBuffer.data(), uint32_t(lBuffer.size()), &lEvent,
                                              &lRecord, &lGrab, 0, nullptr))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_EQ(QV_RESULT_OK, lEvent.WaitUntilSignaled(10000u)) << "no frame arrived";
  bool lGrabControl = false;
  for (const Datagram& lDatagram : lBench.Seen()) {
    lGrabControl |= lDatagram.mPort == DEVICE_PORT_DATA && lDatagram.mData.size() == 14 &&
                    GetLE16(lDatagram.mData.data() + 6) == ACTION_GRAB_CONTROL &&
                    GetLE32(lDatagram.mData.data() + 10) == lGrab;
  }
  EXPECT_TRUE(lGrabControl) << "no grab control reached the device";

  // A reception nobody answers ends when it is aborted.
  QvResultEvent lSecond(true, false);
  ASSERT_EQ(QV_RESULT_OK, lDevice.ReceiveData(lChannel, lBuffer.data(), uint32_t(lBuffer.size()), &lSecond,
                                              &lRecord, nullptr, 0, nullptr));
  EXPECT_EQ(QV_RESULT_OK, lDevice.AbortReceiveData(lChannel));
  EXPECT_EQ(QV_RESULT_ABORTED, lSecond.WaitUntilSignaled(10000u));
  EXPECT_EQ(QV_RESULT_OK, lDevice.FlushData(lChannel));
  const uint8_t kPacket[] = {1, 2, 3};
  EXPECT_EQ(QV_RESULT_OK, lDevice.SendData(lChannel, kPacket, sizeof(kPacket)));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.FlushData(QvChannel(1, "")));

  // Commands only: no data links, and the data operations say so.
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(QvDevice::FLAG_COMMAND_ONLY));
  QvResultEvent lThird(true, false);
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lDevice.ReceiveData(lChannel, lBuffer.data(), uint32_t(lBuffer.size()),
                                                       &lThird, &lRecord, nullptr, 0, nullptr));
  EXPECT_STREQ("This mode does not support data operation", qvtest::LastErrorInfo(lDevice).mMessage);
  // The refusal completes the event too: a buffer's frame waiting on it is not held for ever.
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lThird.WaitUntilSignaled(0u));
  EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_DEVICE_OK), lBench.State());
}

// Access mode 0: commands, interrupts and data through the performance driver, here the conformance
// driver with the simulated device behind it.
TEST(Device, ConnectsAndReceivesThroughThePerformanceDriver) {
  Bench lBench("127.19.0.15", 7, true);
  ConformanceDriver::Adapter lAdapter;
  lAdapter.mMAC = {0x02, 0x19, 0, 0, 0, 0x15};
  lAdapter.mHostAddress = "127.0.0.1";
  lAdapter.mBroadcastAddress = "127.19.0.15";
  PublishedConformanceDriver lDriver(ConformanceDriver::PublishPerformance("FastNicDevice19", lAdapter));
  QvDevice& lDevice = lBench.Device();
  lDevice.SetParameter(dp::DEVICE_MODE, uint32_t(0));
  lDevice.SetParameter(dp::ADAPTER_ID, QvAdapterID(0x02, 0x19, 0, 0, 0, 0x15).GetIdentifier().c_str());
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_DEVICE_OK), lBench.State());

  lBench.Engine().WriteRegister(300, uint32_t(0x12345678));
  uint32_t lValue = 0;
  ASSERT_EQ(QV_RESULT_OK, lDevice.ReadRegisters(300, &lValue, 1, 0))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_EQ(0x12345678u, lValue);

  const uint32_t lGrab = 1;
  ReceiveOneFrame(lDevice, lGrab, "the driver");

  // A frame into a high-memory buffer, with the grab control that asks for it.
  qvtest::PublishedHighMemoryDriver lHighMemory;
  QvResultEvent lHigh(true, false);
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT,
            lDevice.ReceiveDataToHighMemory(QvChannel(0, ""), 4096, 3, 2, &lHigh, nullptr, &lGrab));
  EXPECT_STREQ("Invalid buffer index", qvtest::LastErrorInfo(lDevice).mMessage);
  ASSERT_EQ(QV_RESULT_OK,
            lDevice.ReceiveDataToHighMemory(QvChannel(0, ""), 4096, 3, 3, &lHigh, nullptr, &lGrab))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  uint32_t lBytes = 0;
  EXPECT_EQ(QV_RESULT_OK, lHigh.WaitUntilSignaled(10000u, &lBytes)) << "no frame reached high memory";
  EXPECT_EQ(2048u, lBytes);
  DriverSharedMemory lHighRecord{};
  ASSERT_TRUE(lHighRecord.Decode(lHighMemory->mBuffers[3].mRecord, DriverSharedMemory::SIZE));
  EXPECT_EQ(QV_RESULT_OK, lHighRecord.Status);
  EXPECT_EQ(2048u, lHighRecord.Size);

  // The driver's own controls pass through the device.
  uint8_t lInfo[32] = {};
  EXPECT_EQ(QV_RESULT_OK, lDevice.DeviceIoControl(IoctlDeviceInfo, nullptr, 0, lInfo, sizeof(lInfo)))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_EQ(0x19, lInfo[1]);
  // The driver fills 32 bytes of the record: a larger output buffer is refused, synchronous or
  // overlapped; the overlapped form with the record's size completes.
  uint8_t lLarger[40] = {};
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT,
            lDevice.DeviceIoControl(IoctlDeviceInfo, nullptr, 0, lLarger, sizeof(lLarger)));
  EXPECT_STREQ("Bad output buffer size", qvtest::LastErrorInfo(lDevice).mMessage);
  QvResultEvent lControl(true, false);
  uint32_t lControlResult = 0xFFFFFFFF;
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.DeviceIoControl(IoctlDeviceInfo, nullptr, 0, lLarger,
                                                                sizeof(lLarger), &lControl, &lControlResult));
  EXPECT_STREQ("Bad output buffer size", qvtest::LastErrorInfo(lDevice).mMessage);
  EXPECT_EQ(QV_RESULT_OK, lDevice.DeviceIoControl(IoctlDeviceInfo, nullptr, 0, lInfo, sizeof(lInfo),
                                                  &lControl, &lControlResult))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_EQ(0x19, lInfo[1]);
  lDevice.Disconnect();
}

// Access mode 3: commands over the sockets, data through the filter driver.
TEST(Device, ReceivesThroughTheFilterDriver) {
  Bench lBench("127.19.0.16", 8, true);
  ConformanceDriver::Adapter lAdapter;
  // The filter sits on a system adapter, whose address the command sockets bind: the loopback one.
  lAdapter.mMAC = {0, 0, 0, 0, 0, 0};
  lAdapter.mHostAddress = "127.0.0.1";
  lAdapter.mBroadcastAddress = "127.19.0.16";
  PublishedConformanceDriver lDriver(ConformanceDriver::PublishFilter(19, lAdapter));
  QvDevice& lDevice = lBench.Device();
  lDevice.SetParameter(dp::DEVICE_MODE, uint32_t(3));
  lDevice.SetParameter(dp::ADAPTER_ID, QvAdapterID(0, 0, 0, 0, 0, 0).GetIdentifier().c_str());
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_DEVICE_OK), lBench.State());

  const uint32_t lGrab = 1;
  ReceiveOneFrame(lDevice, lGrab, "the filter driver");
  // The sockets' command link carries no I/O controls.
  uint8_t lInfo[32] = {};
  EXPECT_EQ(QV_RESULT_NOT_SUPPORTED,
            lDevice.DeviceIoControl(IoctlDeviceInfo, nullptr, 0, lInfo, sizeof(lInfo)));
  // High memory is the performance driver's alone.
  QvResultEvent lHigh(true, false);
  EXPECT_EQ(QV_RESULT_NOT_SUPPORTED,
            lDevice.ReceiveDataToHighMemory(QvChannel(0, ""), 4096, 3, 3, &lHigh, nullptr, &lGrab));
  EXPECT_STREQ("You need to connect using the driver", qvtest::LastErrorInfo(lDevice).mMessage);
  EXPECT_EQ(QV_RESULT_NOT_SUPPORTED, lHigh.WaitUntilSignaled(0u)) << "the waiter wakes with the failure";
  // A refusal: the connection stays as it was, and the registers answer without a reconnection.
  EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_DEVICE_OK), lBench.State());
  uint32_t lValue = 0;
  EXPECT_EQ(QV_RESULT_OK, lDevice.ReadRegisters(0u, &lValue, 1, 0))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  lDevice.Disconnect();
}
