// Access mode 0 end to end against the real engine alone (the driver backend's engine): the library's
// device object, discovery, a multicast connection and the receive example go through the performance
// driver, which owns the host's end of a veth pair between two namespaces of the test's own; the
// simulated device answers at 192.168.2.20 in the other namespace. The driver's host address is its
// default, 192.168.2.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DataPacket.h"
#include "DeviceParameterIDs.h"
#include "DriverSharedMemory.h"
#include "QvAdapterID.h"
#include "QvDevice.h"
#include "QvDeviceFinder.h"
#include "QvPatternGenerator.h"
#include "QvSimulatedDevice.h"
#include "driver_backend.h"
#include "net_lab.h"
#include "qv_wait.h"

namespace {

constexpr uint16_t kZeroDataPort = 20202;
// The performance driver's own host port for the data channel's resend requests.
constexpr uint16_t kZeroResendPort = 7;

// The real engine only: the performance driver owning the host's end of the veth pair.
class ModeZeroWire : public ::testing::Test {
 protected:
  // The driver (loaded in this process with aLoad), then a simulated device with aSettings into aDevice;
  // the test skips where the machine cannot make the driver's network (no root).
  void Start(const QvSimulatedDevice::Settings& aSettings, std::unique_ptr<QvSimulatedDevice>& aDevice,
             bool aLoad = true) {
    bool lSkip = false;
    const std::string lError = mBackend.Start(&lSkip, aLoad);
    if (lSkip) GTEST_SKIP() << lError;
    ASSERT_EQ("", lError);
    aDevice = mBackend.StartDevice(aSettings);
    ASSERT_NE(nullptr, aDevice);
    ASSERT_EQ(QV_RESULT_OK, aDevice->GetResult());
  }

  QvAdapterID ZeroHostAdapter() const { return mBackend.Adapter(); }

  DriverBackend mBackend{DriverBackend::Kind::kEngine};
};

// One frame of channel 0 into aImage through the driver: the result, with the reception's record.
QvResult ReceiveZeroFrame(QvDevice& aDevice, std::vector<uint8_t>& aImage, DriverSharedMemory& aRecord) {
  QvResultEvent lEvent(true, false);
  const uint32_t lGrab = 1;
  aRecord = DriverSharedMemory{};
  QvResult lResult = aDevice.ReceiveData(QvChannel(0, ""), aImage.data(), uint32_t(aImage.size()), &lEvent,
                                         &aRecord, &lGrab, 0, nullptr);
  if (lResult != QV_RESULT_OK) return lResult;
  return lEvent.WaitUntilSignaled(10000u);
}

// Searches through the driver into aList until one search lists a device. A search waits 300 ms for
// answers; on a loaded host the device may answer after that, so one search is not enough.
bool DiscoverThroughTheDriver(QvDeviceFinder& aFinder, QvDeviceFinder::DeviceList& aList) {
  return qvtest::Eventually([&] {
    aList.clear();
    return aFinder.Find(QvDeviceFinder::MODE_DRV, aList, 300, true, nullptr, nullptr) == QV_RESULT_OK &&
           !aList.empty();
  });
}

}  // namespace

// Registers written and read back, then 100 frames of 640×480 with 1 % of their packets lost on the
// way: every frame arrives whole, the lost packets asked for again from the driver's port 7.
TEST_F(ModeZeroWire, ADeviceInAccessModeZeroReceivesEveryFrameWhole) {
  constexpr uint32_t kWidth = 640, kHeight = 480;
  QvSimulatedDevice::Settings lSettings = qvtest::PatternImageSettings(kWidth, kHeight);
  lSettings.mFaults.mDropFraction = 0.01;
  std::unique_ptr<QvSimulatedDevice> lSimulated;
  Start(lSettings, lSimulated);
  if (IsSkipped() || HasFatalFailure()) return;
  std::mutex lLock;
  uint32_t lResendRequests = 0;
  lSimulated->GetEngine().SetRawDatagramHook(
      [&](const unsigned char*, uint32_t, unsigned short aPort, uint32_t, unsigned short aSourcePort) {
        if (aPort == kZeroDataPort && aSourcePort == kZeroResendPort) {
          std::lock_guard<std::mutex> lGuard(lLock);
          ++lResendRequests;
        }
        return false;
      });

  QvDevice lDevice;
  mBackend.SetModeZero(lDevice);
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0));

  // Registers written and read back through the driver's command port, one by one and scattered.
  const uint32_t kValues[] = {0x00830083, 0x83};
  const uint32_t kAddresses[] = {0x1000, 0x1010};
  ASSERT_EQ(QV_RESULT_OK, lDevice.WriteRegisters(0x2000, kValues, 2, 0));
  ASSERT_EQ(QV_RESULT_OK, lDevice.WriteRegisters(kAddresses, kValues, 2, 0));
  uint32_t lRead[2] = {};
  ASSERT_EQ(QV_RESULT_OK, lDevice.ReadRegisters(0x2000, lRead, 2, 0));
  EXPECT_EQ(kValues[0], lRead[0]);
  EXPECT_EQ(kValues[1], lRead[1]);
  uint32_t lScattered[2] = {};
  ASSERT_EQ(QV_RESULT_OK, lDevice.ReadRegisters(kAddresses, lScattered, 2, 0));
  EXPECT_EQ(kValues[1], lScattered[1]);

  std::vector<uint8_t> lImage(kWidth * kHeight);
  DriverSharedMemory lRecord{};
  uint32_t lLost = 0;  // packets found missing, then resent
  for (uint32_t i = 0; i < 100; ++i) {
    ASSERT_EQ(QV_RESULT_OK, ReceiveZeroFrame(lDevice, lImage, lRecord)) << "frame " << i;
    lLost += lRecord.LostPacketCount;
    ASSERT_EQ(qvtest::PatternFrameOf(lImage, kWidth, lSettings.mImage.mPattern), lImage) << "frame " << i;
  }
  // Every frame whole although about 1 % of its packets went missing on the way.
  EXPECT_GT(lLost, 0u) << "the device lost no packet";
  {
    std::lock_guard<std::mutex> lGuard(lLock);
    EXPECT_GT(lResendRequests, 0u) << "no resend request reached the device from the driver's port";
  }
  EXPECT_EQ(QV_RESULT_OK, lDevice.Disconnect());
  lSimulated->GetEngine().SetRawDatagramHook(nullptr);
}

namespace {

// A packet socket for aProtocol on the device's interface, bound; -1 where it cannot be had. Called in
// the device's namespace.
int DeviceLinkSocket(uint16_t aProtocol) {
  const int lSocket = socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(aProtocol));
  if (lSocket < 0) return -1;
  sockaddr_ll lLink = {};
  lLink.sll_family = AF_PACKET;
  lLink.sll_protocol = htons(aProtocol);
  lLink.sll_ifindex = int(if_nametoindex("qv83d"));
  if (bind(lSocket, reinterpret_cast<sockaddr*>(&lLink), sizeof(lLink)) == 0) return lSocket;
  close(lSocket);
  return -1;
}

// Another program on the device's address, sending from its own port 20299 there (broadcasts too): a
// thread runs its step over and over until it ends, and what the step sends is counted. One that
// watches the link also has a socket for every protocol on the device's interface, the only kind that
// sees the frames the interface sends.
class ForeignSender {
 public:
  using Step = std::function<void(ForeignSender&)>;

  ForeignSender(DriverBackend& aBackend, Step aStep, bool aWatchesTheLink = false) : mStep(std::move(aStep)) {
    aBackend.AtDevice([&] {
      if (aWatchesTheLink) mWatch = DeviceLinkSocket(ETH_P_ALL);
      mSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if ((aWatchesTheLink && mWatch < 0) || mSocket < 0) return;
      const int lOn = 1;
      sockaddr_in lOwn = {};
      lOwn.sin_family = AF_INET;
      lOwn.sin_port = htons(20299);
      inet_pton(AF_INET, aBackend.DeviceAddress().c_str(), &lOwn.sin_addr);
      mValid = setsockopt(mSocket, SOL_SOCKET, SO_BROADCAST, &lOn, sizeof(lOn)) == 0 &&
               bind(mSocket, reinterpret_cast<sockaddr*>(&lOwn), sizeof(lOwn)) == 0;
    });
    if (mValid) mThread = std::thread([this] { Run(); });
  }
  ~ForeignSender() {
    mStop = true;
    if (mThread.joinable()) mThread.join();
    if (mWatch >= 0) close(mWatch);
    if (mSocket >= 0) close(mSocket);
  }
  bool Valid() const { return mValid; }
  uint32_t Sent() const { return mSent.load(); }

  // For the step.
  int Watch() const { return mWatch; }
  void Send(const std::vector<uint8_t>& aPayload, const sockaddr_in& aTo) {
    if (sendto(mSocket, aPayload.data(), aPayload.size(), 0, reinterpret_cast<const sockaddr*>(&aTo),
               sizeof(aTo)) > 0)
      ++mSent;
  }

 private:
  void Run() {
    while (!mStop) mStep(*this);
  }

  Step mStep;
  int mWatch = -1;
  int mSocket = -1;
  bool mValid = false;
  std::atomic<bool> mStop{false};
  std::atomic<uint32_t> mSent{0};
  std::thread mThread;
};

// The step of a sender that watches the device's data leave its interface and sends to the driver's data
// port a copy of each packet and of the packet that follows it, with other bytes in place of the image's.
ForeignSender::Step CopiesOfTheDevicesData() {
  sockaddr_in lTo = {};
  lTo.sin_family = AF_INET;
  lTo.sin_port = htons(kZeroResendPort);
  inet_pton(AF_INET, "192.168.2.1", &lTo.sin_addr);
  return [lTo, lPacket = std::vector<uint8_t>(65536)](ForeignSender& aSender) mutable {
    pollfd lPoll = {aSender.Watch(), POLLIN, 0};
    if (poll(&lPoll, 1, 50) <= 0) return;
    sockaddr_ll lFrom = {};
    socklen_t lFromSize = sizeof(lFrom);
    const ssize_t lSize = recvfrom(aSender.Watch(), lPacket.data(), lPacket.size(), 0,
                                   reinterpret_cast<sockaddr*>(&lFrom), &lFromSize);
    if (lSize < 20 || lFrom.sll_pkttype != PACKET_OUTGOING || lFrom.sll_protocol != htons(ETH_P_IP) ||
        lPacket[9] != IPPROTO_UDP)
      return;
    const size_t lHeader = size_t(lPacket[0] & 0x0F) * 4;
    if (size_t(lSize) < lHeader + 8 + Hdr_Data::SIZE) return;
    const uint8_t* lUdp = lPacket.data() + lHeader;
    if (((lUdp[0] << 8) | lUdp[1]) != kZeroDataPort || ((lUdp[2] << 8) | lUdp[3]) != kZeroResendPort) return;
    std::vector<uint8_t> lCopy(lUdp + 8, static_cast<const uint8_t*>(lPacket.data()) + lSize);
    for (size_t i = Hdr_Data::SIZE; i < lCopy.size(); ++i) lCopy[i] = uint8_t(~lCopy[i]);
    aSender.Send(lCopy, lTo);
    // The next packet of the image too, which the receiver has not had yet when this one wins.
    Hdr_Data lData = Hdr_Data::Decode(lCopy.data());
    if ((lData.Flags & DATA_FLAG_LAST) != 0) return;
    ++lData.PacketID;
    lData.Encode(lCopy.data());
    aSender.Send(lCopy, lTo);
  };
}

}  // namespace

// A program on the device's address that sends copies of the device's data packets, with other bytes,
// from another port: the driver takes a channel's data from the device's data port alone, so every
// image arrives whole and none holds the foreign bytes.
TEST_F(ModeZeroWire, DataFromAnotherPortOfTheDevicesAddressNeverReachesAnImage) {
  constexpr uint32_t kWidth = 640, kHeight = 480;
  QvSimulatedDevice::Settings lSettings = qvtest::PatternImageSettings(kWidth, kHeight);
  std::unique_ptr<QvSimulatedDevice> lSimulated;
  Start(lSettings, lSimulated);
  if (IsSkipped() || HasFatalFailure()) return;
  ForeignSender lForeign(mBackend, CopiesOfTheDevicesData(), true);
  ASSERT_TRUE(lForeign.Valid()) << "the foreign sender cannot watch the device's link";

  QvDevice lDevice;
  mBackend.SetModeZero(lDevice);
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0));
  std::vector<uint8_t> lImage(kWidth * kHeight);
  DriverSharedMemory lRecord{};
  for (uint32_t i = 0; i < 40; ++i) {
    ASSERT_EQ(QV_RESULT_OK, ReceiveZeroFrame(lDevice, lImage, lRecord)) << "frame " << i;
    ASSERT_EQ(qvtest::PatternFrameOf(lImage, kWidth, lSettings.mImage.mPattern), lImage)
        << "frame " << i << " was reported good with foreign bytes";
  }
  EXPECT_GT(lForeign.Sent(), 40u) << "the foreign sender sent too little to tell";
  EXPECT_EQ(QV_RESULT_OK, lDevice.Disconnect());
}

// Discovery in access mode 0 finds the device through the driver, and SetIP reaches it as a BOOTP reply
// that the driver broadcasts on the adapter.
TEST_F(ModeZeroWire, DiscoveryAndSetIPThroughTheDriver) {
  QvSimulatedDevice::Settings lSettings;
  lSettings.mExtraPorts = {68};
  std::unique_ptr<QvSimulatedDevice> lSimulated;
  Start(lSettings, lSimulated);
  if (IsSkipped() || HasFatalFailure()) return;

  QvDeviceFinder lFinder;
  QvDeviceFinder::DeviceList lList;
  ASSERT_TRUE(DiscoverThroughTheDriver(lFinder, lList)) << "no discovery through the driver found the device";
  ASSERT_EQ(1u, lList.size());
  EXPECT_STREQ("[192.168.2.20]", lList[0].mIPAddress.c_str());
  EXPECT_EQ(QvDeviceFinder::MODE_DRV, lList[0].mMode);
  EXPECT_STREQ("02-83-00-00-02-02", lList[0].mMACAddress.c_str());

  std::mutex lLock;
  std::vector<uint8_t> lReply;
  lSimulated->GetEngine().SetRawDatagramHook(
      [&](const unsigned char* aData, uint32_t aSize, unsigned short aPort, uint32_t, unsigned short) {
        if (aPort != 68) return false;
        if (aSize >= 34 && aData[0] == 2 && memcmp(aData + 28, DriverBackend::DeviceMac(), 6) == 0) {
          std::lock_guard<std::mutex> lGuard(lLock);
          lReply.assign(aData, aData + aSize);
        }
        return true;
      });
  ASSERT_EQ(QV_RESULT_OK, lFinder.SetIP(QvDeviceFinder::MODE_DRV, ZeroHostAdapter(), "02-83-00-00-02-02",
                                        "[192.168.2.21]", "[255.255.255.0]", ""));
  ASSERT_TRUE(qvtest::Eventually([&] {
    std::lock_guard<std::mutex> lGuard(lLock);
    return !lReply.empty();
  })) << "the BOOTP reply never reached the device";
  {
    std::lock_guard<std::mutex> lGuard(lLock);
    EXPECT_EQ((std::vector<uint8_t>{192, 168, 2, 21}),
              std::vector<uint8_t>(lReply.begin() + 16, lReply.begin() + 20));
  }
  lSimulated->GetEngine().SetRawDatagramHook(nullptr);
}

namespace {

// An identification answer naming aMac and aAddress, of a device called aName.
std::vector<uint8_t> IdentificationAnswer(const uint8_t aMac[6], const uint8_t aAddress[4], char aName) {
  std::vector<uint8_t> lAnswer(DeviceIdentification::SIZE, 0);
  const uint8_t kHead[16] = {9, 0, 1, 0, 52, 0, 0, 0, 0, 0, 1, 0x42, 3, 7, 4, 3};
  memcpy(lAnswer.data(), kHead, sizeof(kHead));
  memcpy(lAnswer.data() + 16, aMac, 6);
  memcpy(lAnswer.data() + 22, aAddress, 4);
  lAnswer[30] = uint8_t(aName);
  return lAnswer;
}

// The step of a sender that broadcasts identification answers nobody asked for every 5 ms: one names the
// device's MAC with another address, one the device's address with another MAC.
ForeignSender::Step ForgedIdentities() {
  const uint8_t kOtherMac[6] = {0x02, 0x83, 0x00, 0x00, 0x09, 0x09};
  const uint8_t kOtherAddress[4] = {192, 168, 2, 99};
  const uint8_t kDeviceAddress[4] = {192, 168, 2, 20};
  sockaddr_in lTo = {};
  lTo.sin_family = AF_INET;
  lTo.sin_port = htons(5);  // the driver's discovery port
  lTo.sin_addr.s_addr = INADDR_BROADCAST;
  return [lTo, lForged = std::vector<std::vector<uint8_t>>{
                   IdentificationAnswer(DriverBackend::DeviceMac(), kOtherAddress, 'F'),
                   IdentificationAnswer(kOtherMac, kDeviceAddress, 'G')}](ForeignSender& aSender) {
    for (const std::vector<uint8_t>& lAnswer : lForged) aSender.Send(lAnswer, lTo);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
}

}  // namespace

// Identification answers from another port of the device's address, broadcast all through the searches:
// the finder lists the device as it is, and no entry of theirs.
TEST_F(ModeZeroWire, TheFinderListsNoIdentityForgedFromAnotherPort) {
  std::unique_ptr<QvSimulatedDevice> lSimulated;
  Start(QvSimulatedDevice::Settings(), lSimulated);
  if (IsSkipped() || HasFatalFailure()) return;
  ForeignSender lForged(mBackend, ForgedIdentities());
  ASSERT_TRUE(lForged.Valid()) << "the forger cannot send from the device's address";
  ASSERT_TRUE(qvtest::Eventually([&] { return lForged.Sent() > 10; })) << "the forger sends nothing";

  QvDeviceFinder lFinder;
  QvDeviceFinder::DeviceList lList;
  ASSERT_TRUE(DiscoverThroughTheDriver(lFinder, lList)) << "no discovery through the driver found the device";
  const uint32_t lSentDuring = lForged.Sent();
  for (const QvDeviceFinder::DeviceEntry& lEntry : lList) {
    EXPECT_STREQ("[192.168.2.20]", lEntry.mIPAddress.c_str());
    EXPECT_STREQ("02-83-00-00-02-02", lEntry.mMACAddress.c_str());
  }
  EXPECT_EQ(1u, lList.size());
  EXPECT_GT(lSentDuring, 20u) << "the forger sent too little to tell";
}

namespace {

// The IGMP messages that the device's link receives from the host's adapter, read by a packet socket
// on the device's interface.
class ZeroIgmpWatch {
 public:
  ZeroIgmpWatch(DriverBackend& aBackend, const uint8_t aHostMac[6]) {
    memcpy(mHostMac, aHostMac, 6);
    aBackend.AtDevice([&] { mSocket = DeviceLinkSocket(ETH_P_IP); });
  }
  ~ZeroIgmpWatch() {
    if (mSocket >= 0) close(mSocket);
  }
  bool Valid() const { return mSocket >= 0; }
  // Membership reports for aGroup (IGMPv2 type 0x16, or v3 type 0x22 naming it) read so far.
  uint32_t Reports(uint32_t aGroup) {
    uint8_t lPacket[1500];
    ssize_t lSize;
    sockaddr_ll lFrom = {};
    socklen_t lFromSize = sizeof(lFrom);
    while ((lSize = recvfrom(mSocket, lPacket, sizeof(lPacket), 0, reinterpret_cast<sockaddr*>(&lFrom),
                             &lFromSize)) > 0) {
      lFromSize = sizeof(lFrom);
      const bool lFromHost = lFrom.sll_pkttype != PACKET_OUTGOING && lFrom.sll_halen == 6 &&
                             memcmp(lFrom.sll_addr, mHostMac, 6) == 0;
      if (!lFromHost || lPacket[9] != IPPROTO_IGMP) continue;
      const size_t lHeader = size_t(lPacket[0] & 0x0F) * 4;
      if (size_t(lSize) < lHeader + 8) continue;
      const uint8_t* lIgmp = lPacket + lHeader;
      uint32_t lGroup = 0;
      if (lIgmp[0] == 0x16) {
        memcpy(&lGroup, lIgmp + 4, 4);
      } else if (lIgmp[0] == 0x22 && size_t(lSize) >= lHeader + 16) {
        memcpy(&lGroup, lIgmp + 12, 4);
      }
      if (lGroup == aGroup) ++mReports;
    }
    return mReports;
  }

 private:
  int mSocket = -1;
  uint8_t mHostMac[6] = {};
  uint32_t mReports = 0;
};

}  // namespace

// A multicast connection: the driver joins the group with IGMP reports on the adapter, and the images
// the device sends to the group arrive whole.
TEST_F(ModeZeroWire, AMulticastConnectionJoinsItsGroupAndReceivesOnIt) {
  constexpr uint32_t kWidth = 320, kHeight = 240;
  QvSimulatedDevice::Settings lSettings = qvtest::PatternImageSettings(kWidth, kHeight);
  std::unique_ptr<QvSimulatedDevice> lSimulated;
  Start(lSettings, lSimulated);
  if (IsSkipped() || HasFatalFailure()) return;
  const QvAdapterID lHost = ZeroHostAdapter();
  const uint8_t lHostMac[6] = {lHost.GetIdentifier(0u), lHost.GetIdentifier(1u), lHost.GetIdentifier(2u),
                               lHost.GetIdentifier(3u), lHost.GetIdentifier(4u), lHost.GetIdentifier(5u)};
  ZeroIgmpWatch lIgmp(mBackend, lHostMac);
  ASSERT_TRUE(lIgmp.Valid());

  QvDevice lDevice;
  mBackend.SetModeZero(lDevice);
  lDevice.SetParameter(device_parameter::DATA_SENDING_MODE, uint32_t(1));
  lDevice.SetParameter(device_parameter::DATA_SENDING_MODE_ADDRESS, "[224.64.2.1]");
  lDevice.SetParameter(device_parameter::MULTICAST_MASTER_JOINS_GROUP, uint32_t(1));
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0));
  EXPECT_EQ(0x0102, lSimulated->GetEngine().GetMulticastGroup()) << "the device was given another group";

  std::vector<uint8_t> lImage(kWidth * kHeight);
  DriverSharedMemory lRecord{};
  for (uint32_t i = 0; i < 10; ++i) {
    ASSERT_EQ(QV_RESULT_OK, ReceiveZeroFrame(lDevice, lImage, lRecord)) << "frame " << i;
    ASSERT_EQ(qvtest::PatternFrameOf(lImage, kWidth, lSettings.mImage.mPattern), lImage) << "frame " << i;
  }
  const uint32_t kGroup = htonl(0xE0400201);
  EXPECT_TRUE(qvtest::Eventually([&] { return lIgmp.Reports(kGroup) > 0; }))
      << "no membership report for 224.64.2.1 reached the device's link";
  EXPECT_EQ(QV_RESULT_OK, lDevice.Disconnect());
}

#ifdef QV_RECEIVE_EXAMPLE
namespace {

// The example program started from a thread in aNamespace: its output and exit status.
std::pair<int, std::string> RunZeroExample(DriverBackend& aBackend, const std::string& aArguments) {
  qvtest::CommandRun lRun;
  aBackend.AtHost(
      [&] { lRun = qvtest::RunCommand(std::string(QV_RECEIVE_EXAMPLE) + " " + aArguments + " 2>&1"); });
  return {lRun.mStatus, lRun.mOutput};
}

}  // namespace

// The example in access mode 0 takes the first adapter of the performance driver, which its kit loads as
// an installed driver of the profile's root, and writes the packet size given; in mode 3 with no filter
// configured it says why it stops.
TEST_F(ModeZeroWire, TheReceiveExampleInAccessModeZeroPrintsTheFramesReceived) {
  QvSimulatedDevice::Settings lSettings;
  lSettings.mImages = true;
  lSettings.mImage.mFramesPerSecond = 0;
  std::unique_ptr<QvSimulatedDevice> lSimulated;
  // The program, not this process, holds the interface.
  Start(lSettings, lSimulated, false);
  if (IsSkipped() || HasFatalFailure()) return;

  auto [lStatus, lOutput] =
      RunZeroExample(mBackend, "--mode 0 --address 192.168.2.20 --packet-size 4000 --seconds 1");
  if (lOutput.find("performance driver lists no adapter") != std::string::npos) {
    GTEST_SKIP() << "the kernel cannot own an interface here: " << lOutput;
  }
  EXPECT_EQ(0, lStatus) << lOutput;
  std::smatch lMatch;
  ASSERT_TRUE(std::regex_search(lOutput, lMatch, std::regex("qv-receive: ([0-9]+) frames \\(([0-9]+) good")))
      << lOutput;
  EXPECT_GT(std::stoul(lMatch[2].str()), 0u) << lOutput;
  EXPECT_NE(std::string::npos, lOutput.find("packets of 4000 bytes")) << lOutput;
  EXPECT_NE(std::string::npos, lOutput.find("qv-receive: disconnected")) << lOutput;

  auto [lFilterStatus, lFilterOutput] =
      RunZeroExample(mBackend, "--mode 3 --address 192.168.2.20 --seconds 1");
  EXPECT_NE(0, lFilterStatus) << lFilterOutput;
  EXPECT_NE(std::string::npos, lFilterOutput.find("qv-receive: the filter driver lists no adapter"))
      << lFilterOutput;
}
#endif
