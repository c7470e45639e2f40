// Access mode 0 end to end: the library's device object, discovery and the receive example go through
// the performance driver, which owns the host's end of a veth pair between two namespaces of the test's
// own; the simulated device answers at 192.168.2.20 in the other namespace. The driver's host address
// is its default, 192.168.2.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "../../common/tests/driver_profile.h"
#include "DeviceParameterIDs.h"
#include "DriverSharedMemory.h"
#include "FastNicDriver.h"
#include "QvAdapterID.h"
#include "QvDevice.h"
#include "QvDeviceFinder.h"
#include "QvPatternGenerator.h"
#include "QvSimulatedDevice.h"
#include "net_lab.h"
#include "qv_wait.h"

namespace {

const uint8_t kZeroHostMac[6] = {0x02, 0x83, 0x00, 0x00, 0x01, 0x01};
const uint8_t kZeroDeviceMac[6] = {0x02, 0x83, 0x00, 0x00, 0x01, 0x02};
constexpr const char* kZeroDeviceAddress = "192.168.2.20";
constexpr uint16_t kZeroDataPort = 20202;
// Jumbo frames, as the driver's links run them: the library's packets of 8128 bytes travel unfragmented
// (the driver takes no IP fragments).
constexpr int kZeroMtu = 9000;
// The performance driver's own host port for the data channel's resend requests.
constexpr uint16_t kZeroResendPort = 7;

class ModeZeroWire : public ::testing::Test {
 protected:
  void SetUp() override {
    for (qvtest::NetNamespace* lNamespace : {&mHost, &mDevice}) {
      if (!lNamespace->Valid()) GTEST_SKIP() << "needs root: " << lNamespace->Error();
    }
    std::string lError;
    mHost.Run([&] {
      lError = qvtest::AddVethPair("qv83h", kZeroHostMac, "qv83d", kZeroDeviceMac, mDevice);
      if (lError.empty()) lError = qvtest::BringUp("qv83h", kZeroMtu);
    });
    if (qvtest::MachineCannotJoin(lError)) GTEST_SKIP() << "cannot make veth pairs: " << lError;
    ASSERT_EQ("", lError);
    mDevice.Run([&] {
      lError = qvtest::BringUp("qv83d", kZeroMtu);
      if (lError.empty())
        lError = qvtest::ConfigureInterface("qv83d", kZeroDeviceAddress, "255.255.255.0", true);
      if (lError.empty()) lError = qvtest::WaitUntilRunning("qv83d");
    });
    ASSERT_EQ("", lError);
    mHost.Run([&] { lError = qvtest::WaitUntilRunning("qv83h"); });
    ASSERT_EQ("", lError);
  }

  // The driver owning the host's interface, as a machine whose profile binds it starts it.
  void StartDriver() {
    mDriver = std::make_unique<FastNicDriver>();
    mHost.Run([&] { mDriver->DriverEntry("FastNic"); });
    if (mDriver->DeviceCount() != 1) GTEST_SKIP() << "the kernel cannot own an interface here";
  }

  std::unique_ptr<QvSimulatedDevice> StartDevice(const QvSimulatedDevice::Settings& aSettings) {
    std::unique_ptr<QvSimulatedDevice> lDevice;
    mDevice.Run([&] { lDevice = std::make_unique<QvSimulatedDevice>(aSettings); });
    return lDevice;
  }

  qvtest::DriverProfile mProfile{"[Parameters]\nInterfaces=text:qv83h\n"};
  qvtest::NetNamespace mHost;
  qvtest::NetNamespace mDevice;
  std::unique_ptr<FastNicDriver> mDriver;
};

QvAdapterID ZeroHostAdapter() {
  return QvAdapterID(kZeroHostMac[0], kZeroHostMac[1], kZeroHostMac[2], kZeroHostMac[3], kZeroHostMac[4],
                     kZeroHostMac[5]);
}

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

}  // namespace

// Registers written and read back, then 100 frames of 640×480 with 1 % of their packets lost on the
// way: every frame arrives whole, the lost packets asked for again from the driver's port 7.
TEST_F(ModeZeroWire, ADeviceInAccessModeZeroReceivesEveryFrameWhole) {
  StartDriver();
  constexpr uint32_t kWidth = 640, kHeight = 480;
  QvSimulatedDevice::Settings lSettings;
  lSettings.mInterface = "qv83d";
  lSettings.mImages = true;
  lSettings.mImage.mWidth = kWidth;
  lSettings.mImage.mHeight = kHeight;
  lSettings.mImage.mFramesPerSecond = 0;
  lSettings.mFaults.mDropFraction = 0.01;
  auto lSimulated = StartDevice(lSettings);
  ASSERT_NE(nullptr, lSimulated);
  ASSERT_EQ(QV_RESULT_OK, lSimulated->GetResult());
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
  lDevice.SetParameter(device_parameter::IP_ADDRESS, "[192.168.2.20]");
  lDevice.SetParameter(device_parameter::DEVICE_MODE, uint32_t(0));
  lDevice.SetParameter(device_parameter::ADAPTER_ID, ZeroHostAdapter().GetIdentifier().c_str());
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
  std::vector<uint8_t> lExpected(kWidth * kHeight);
  DriverSharedMemory lRecord{};
  uint32_t lLost = 0;  // packets found missing, then resent
  for (uint32_t i = 0; i < 100; ++i) {
    ASSERT_EQ(QV_RESULT_OK, ReceiveZeroFrame(lDevice, lImage, lRecord)) << "frame " << i;
    lLost += lRecord.LostPacketCount;
    uint32_t lCounter = 0;
    memcpy(&lCounter, lImage.data(), 4);
    QvPatternGenerator::FillFrame(lExpected.data(), uint32_t(lExpected.size()), kWidth, 1,
                                  lSettings.mImage.mPattern, lCounter);
    ASSERT_EQ(lExpected, lImage) << "frame " << i;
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

// Discovery in access mode 0 finds the device through the driver, and SetIP reaches it as a BOOTP reply
// that the driver broadcasts on the adapter.
TEST_F(ModeZeroWire, DiscoveryAndSetIPThroughTheDriver) {
  StartDriver();
  QvSimulatedDevice::Settings lSettings;
  lSettings.mInterface = "qv83d";
  lSettings.mExtraPorts = {68};
  auto lSimulated = StartDevice(lSettings);
  ASSERT_NE(nullptr, lSimulated);
  ASSERT_EQ(QV_RESULT_OK, lSimulated->GetResult());

  QvDeviceFinder lFinder;
  QvDeviceFinder::DeviceList lList;
  ASSERT_EQ(QV_RESULT_OK, lFinder.Find(QvDeviceFinder::MODE_DRV, lList, 300, true, nullptr, nullptr));
  ASSERT_EQ(1u, lList.size());
  EXPECT_STREQ("[192.168.2.20]", lList[0].mIPAddress.c_str());
  EXPECT_EQ(QvDeviceFinder::MODE_DRV, lList[0].mMode);
  EXPECT_STREQ("02-83-00-00-01-02", lList[0].mMACAddress.c_str());

  std::mutex lLock;
  std::vector<uint8_t> lReply;
  lSimulated->GetEngine().SetRawDatagramHook(
      [&](const unsigned char* aData, uint32_t aSize, unsigned short aPort, uint32_t, unsigned short) {
        if (aPort != 68) return false;
        if (aSize >= 34 && aData[0] == 2 && memcmp(aData + 28, kZeroDeviceMac, 6) == 0) {
          std::lock_guard<std::mutex> lGuard(lLock);
          lReply.assign(aData, aData + aSize);
        }
        return true;
      });
  ASSERT_EQ(QV_RESULT_OK, lFinder.SetIP(QvDeviceFinder::MODE_DRV, ZeroHostAdapter(), "02-83-00-00-01-02",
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

// The IGMP messages that the device's link receives from the host's adapter, read by a packet socket
// on the device's interface.
class ZeroIgmpWatch {
 public:
  explicit ZeroIgmpWatch(qvtest::NetNamespace& aNamespace) {
    aNamespace.Run([&] {
      mSocket = socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK, htons(ETH_P_IP));
      if (mSocket < 0) return;
      sockaddr_ll lAddress = {};
      lAddress.sll_family = AF_PACKET;
      lAddress.sll_protocol = htons(ETH_P_IP);
      lAddress.sll_ifindex = int(if_nametoindex("qv83d"));
      if (bind(mSocket, reinterpret_cast<sockaddr*>(&lAddress), sizeof(lAddress)) != 0) {
        close(mSocket);
        mSocket = -1;
      }
    });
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
                             memcmp(lFrom.sll_addr, kZeroHostMac, 6) == 0;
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
  uint32_t mReports = 0;
};

}  // namespace

// A multicast connection: the driver joins the group with IGMP reports on the adapter, and the images
// the device sends to the group arrive whole.
TEST_F(ModeZeroWire, AMulticastConnectionJoinsItsGroupAndReceivesOnIt) {
  StartDriver();
  constexpr uint32_t kWidth = 320, kHeight = 240;
  QvSimulatedDevice::Settings lSettings;
  lSettings.mInterface = "qv83d";
  lSettings.mImages = true;
  lSettings.mImage.mWidth = kWidth;
  lSettings.mImage.mHeight = kHeight;
  lSettings.mImage.mFramesPerSecond = 0;
  auto lSimulated = StartDevice(lSettings);
  ASSERT_NE(nullptr, lSimulated);
  ASSERT_EQ(QV_RESULT_OK, lSimulated->GetResult());
  ZeroIgmpWatch lIgmp(mDevice);
  ASSERT_TRUE(lIgmp.Valid());

  QvDevice lDevice;
  lDevice.SetParameter(device_parameter::IP_ADDRESS, "[192.168.2.20]");
  lDevice.SetParameter(device_parameter::DEVICE_MODE, uint32_t(0));
  lDevice.SetParameter(device_parameter::ADAPTER_ID, ZeroHostAdapter().GetIdentifier().c_str());
  lDevice.SetParameter(device_parameter::DATA_SENDING_MODE, uint32_t(1));
  lDevice.SetParameter(device_parameter::DATA_SENDING_MODE_ADDRESS, "[224.64.2.1]");
  lDevice.SetParameter(device_parameter::MULTICAST_MASTER_JOINS_GROUP, uint32_t(1));
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0));
  EXPECT_EQ(0x0102, lSimulated->GetEngine().GetMulticastGroup()) << "the device was given another group";

  std::vector<uint8_t> lImage(kWidth * kHeight);
  std::vector<uint8_t> lExpected(kWidth * kHeight);
  DriverSharedMemory lRecord{};
  for (uint32_t i = 0; i < 10; ++i) {
    ASSERT_EQ(QV_RESULT_OK, ReceiveZeroFrame(lDevice, lImage, lRecord)) << "frame " << i;
    uint32_t lCounter = 0;
    memcpy(&lCounter, lImage.data(), 4);
    QvPatternGenerator::FillFrame(lExpected.data(), uint32_t(lExpected.size()), kWidth, 1,
                                  lSettings.mImage.mPattern, lCounter);
    ASSERT_EQ(lExpected, lImage) << "frame " << i;
  }
  const uint32_t kGroup = htonl(0xE0400201);
  EXPECT_TRUE(qvtest::Eventually([&] { return lIgmp.Reports(kGroup) > 0; }))
      << "no membership report for 224.64.2.1 reached the device's link";
  EXPECT_EQ(QV_RESULT_OK, lDevice.Disconnect());
}

#ifdef QV_RECEIVE_EXAMPLE
namespace {

// The example program started from a thread in aNamespace: its output and exit status.
std::pair<int, std::string> RunZeroExample(qvtest::NetNamespace& aNamespace, const std::string& aArguments) {
  const std::string lCommand = std::string(QV_RECEIVE_EXAMPLE) + " " + aArguments + " 2>&1";
  std::string lOutput;
  int lStatus = -1;
  aNamespace.Run([&] {
    FILE* lPipe = popen(lCommand.c_str(), "r");
    if (lPipe == nullptr) return;
    char lLine[512];
    while (fgets(lLine, sizeof(lLine), lPipe) != nullptr) lOutput += lLine;
    lStatus = pclose(lPipe);
  });
  return {lStatus, lOutput};
}

}  // namespace

// The example in access mode 0 takes the first adapter of the performance driver, which its kit loads as
// an installed driver of the profile's root, and writes the packet size given; in mode 3 with no filter
// configured it says why it stops.
TEST_F(ModeZeroWire, TheReceiveExampleInAccessModeZeroPrintsTheFramesReceived) {
  const std::string lRoot = getenv("ORVEXGIGE_ROOT");
  std::filesystem::create_directories(lRoot + "/Binaries");
  chmod((lRoot + "/Binaries").c_str(), 0755);
  const std::string lModule =
      lRoot + "/Binaries/" + std::filesystem::path(QV_FASTNIC_MODULE).filename().string();
  std::filesystem::copy_file(QV_FASTNIC_MODULE, lModule);
  chmod(lModule.c_str(), 0755);
  QvSimulatedDevice::Settings lSettings;
  lSettings.mInterface = "qv83d";
  lSettings.mImages = true;
  lSettings.mImage.mFramesPerSecond = 0;
  auto lSimulated = StartDevice(lSettings);
  ASSERT_NE(nullptr, lSimulated);
  ASSERT_EQ(QV_RESULT_OK, lSimulated->GetResult());

  auto [lStatus, lOutput] =
      RunZeroExample(mHost, "--mode 0 --address 192.168.2.20 --packet-size 4000 --seconds 1");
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

  auto [lFilterStatus, lFilterOutput] = RunZeroExample(mHost, "--mode 3 --address 192.168.2.20 --seconds 1");
  EXPECT_NE(0, lFilterStatus) << lFilterOutput;
  EXPECT_NE(std::string::npos, lFilterOutput.find("qv-receive: the filter driver lists no adapter"))
      << lFilterOutput;
}
#endif
