// The filter driver on real interfaces: veth pairs into network namespaces of the test's own, the
// simulated device on the far side, the driver started as the driver host starts it (the module
// loaded and its entry called with the service name, its configuration in the machine-wide profile).
// Needs root; elsewhere the tests skip.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <qvp/driver.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <string>

#include <qvp/nic/packet_port.h>

#include "DeviceParameterIDs.h"
#include "DriverSharedMemory.h"
#include "FilterDriver.h"
#include "QvAdapterID.h"
#include "QvDevice.h"
#include "QvDeviceFinder.h"
#include "QvPatternGenerator.h"
#include "QvSimulatedDevice.h"
#include "net_lab.h"
#include "qv_wait.h"
#include "temp_folder.h"

namespace {

using qvtest::NetNamespace;

const uint8_t kWireHostMac[6] = {0x02, 0x85, 0, 0, 1, 1};
const uint8_t kWireDeviceMac[6] = {0x02, 0x85, 0, 0, 1, 2};
const uint8_t kWireSecondMac[6] = {0x02, 0x85, 0, 0, 2, 1};
const uint8_t kWireSecondPeerMac[6] = {0x02, 0x85, 0, 0, 2, 2};
const uint8_t kWireOwnedMac[6] = {0x02, 0x85, 0, 0, 3, 1};
const uint8_t kWireOwnedPeerMac[6] = {0x02, 0x85, 0, 0, 3, 2};

// The user of a port that owns an interface, as the performance driver does; it wants nothing.
class WireOwnerUser : public qvp::nic::PacketPortUser {
 public:
  qvp::nic::FrameUse OnFrame(const qvp::nic::Frame&) override { return qvp::nic::FrameUse::Taken; }
};

// A UDP socket of a namespace bound to a port, that counts what reaches it.
class WirePortSocket {
 public:
  WirePortSocket(NetNamespace& aNamespace, uint16_t aPort) {
    aNamespace.Run([&] {
      mSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in lAddress = {};
      lAddress.sin_family = AF_INET;
      lAddress.sin_port = htons(aPort);
      if (mSocket >= 0 && bind(mSocket, reinterpret_cast<sockaddr*>(&lAddress), sizeof(lAddress)) != 0) {
        close(mSocket);
        mSocket = -1;
      }
    });
  }
  ~WirePortSocket() {
    if (mSocket >= 0) close(mSocket);
  }
  bool Valid() const { return mSocket >= 0; }
  // Datagrams waiting now.
  int Pending() {
    int lCount = 0;
    char lBuffer[2048];
    while (recv(mSocket, lBuffer, sizeof(lBuffer), 0) >= 0) ++lCount;
    return lCount;
  }
  // Waits (at most 10 s) for one datagram.
  bool ReceiveOne() {
    pollfd lPoll = {mSocket, POLLIN, 0};
    if (poll(&lPoll, 1, 10000) <= 0) return false;
    char lBuffer[2048];
    return recv(mSocket, lBuffer, sizeof(lBuffer), 0) >= 0;
  }

 private:
  int mSocket = -1;
};

// The host's and the device's namespaces joined by the veth pair of the fixture's link. Without root
// the tests skip.
class WireNamespaces : public ::testing::Test {
 protected:
  explicit WireNamespaces(const qvtest::VethLink& aLink) : mLink(aLink) {}

  void SetUp() override {
    const std::string lError = qvtest::JoinNamespaces(mHost, mDevice, mLink);
    if (qvtest::MachineCannotJoin(lError)) GTEST_SKIP() << lError;
    ASSERT_EQ("", lError);
  }

  qvtest::VethLink mLink;
  NetNamespace mHost;
  NetNamespace mDevice;
};

// Sends one datagram to 192.168.3.1:3341 from the device's namespace.
bool SendToDiscoveryPort(NetNamespace& aNamespace) {
  bool lSent = false;
  aNamespace.Run([&] {
    int lSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in lAddress = {};
    lAddress.sin_family = AF_INET;
    lAddress.sin_port = htons(3341);
    inet_pton(AF_INET, "192.168.3.1", &lAddress.sin_addr);
    const char lText[] = "hello";
    lSent = lSocket >= 0 && sendto(lSocket, lText, sizeof(lText), 0, reinterpret_cast<sockaddr*>(&lAddress),
                                   sizeof(lAddress)) == ssize_t(sizeof(lText));
    if (lSocket >= 0) close(lSocket);
  });
  return lSent;
}

// 192.168.3.1 and .2, the filter's configuration in an installation root of the test's own.
class FilterWire : public WireNamespaces {
 protected:
  FilterWire()
      : WireNamespaces({.mHostName = "qv85h",
                        .mHostMAC = kWireHostMac,
                        .mHostAddress = "192.168.3.1",
                        .mDeviceName = "qv85d",
                        .mDeviceMAC = kWireDeviceMac,
                        .mDeviceAddress = "192.168.3.2"}),
        mRoot("ORVEXGIGE_ROOT", mFolder.File("root").c_str()) {}

  void WriteConfiguration(const std::string& aInterfaces) {
    std::filesystem::create_directories(mFolder.File("root") + "/Config/Services");
    std::ofstream(mFolder.File("root") + "/Config/Services/CorvelFilter.ini")
        << "[Parameters]\nInterfaces=text:" << aInterfaces << "\n";
  }

  qvtest::TempFolder mFolder;
  qvtest::ScopedEnv mRoot;
};

TEST_F(FilterWire, DiscoveryThroughTheFilterFindsTheDeviceAndKeepsItsAnswersFromTheSystem) {
  WriteConfiguration("qv85h");
  void* lModule = dlopen(QV_CORVEL_FILTER_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lModule) << dlerror();
  auto lEntry = reinterpret_cast<uint32_t (*)(const char*)>(dlsym(lModule, "QvDriverEntry"));
  auto lUnload = reinterpret_cast<void (*)()>(dlsym(lModule, "QvDriverUnload"));
  ASSERT_NE(nullptr, lEntry);
  ASSERT_NE(nullptr, lUnload);
  uint32_t lStatus = 1;
  // The driver's threads and ports live in the host's namespace.
  mHost.Run([&] { lStatus = lEntry("CorvelFilter"); });
  ASSERT_EQ(0u, lStatus);

  QvSimulatedDevice::Settings lSettings;
  lSettings.mInterface = "qv85d";
  std::unique_ptr<QvSimulatedDevice> lDevice;
  mDevice.Run([&] { lDevice = std::make_unique<QvSimulatedDevice>(lSettings); });
  ASSERT_NE(nullptr, lDevice);

  WirePortSocket lSocket(mHost, 3341);
  ASSERT_TRUE(lSocket.Valid());
  QvDeviceFinder lFinder;
  QvDeviceFinder::DeviceList lList;
  ASSERT_EQ(QV_RESULT_OK, lFinder.Find(QvDeviceFinder::MODE_FILTER, lList, 300, true, nullptr, nullptr));
  ASSERT_EQ(1u, lList.size());
  EXPECT_STREQ("[192.168.3.2]", lList[0].mIPAddress.c_str());
  EXPECT_EQ(QvDeviceFinder::MODE_FILTER, lList[0].mMode);
  // The device's answer went to the filter alone while the finder's handle was open.
  EXPECT_EQ(0, lSocket.Pending());
  // The handle is closed: datagrams to the port reach the system again.
  ASSERT_TRUE(SendToDiscoveryPort(mDevice));
  EXPECT_TRUE(lSocket.ReceiveOne());

  lDevice.reset();
  lUnload();
  EXPECT_EQ(nullptr, qvp::OpenDriver("\\\\.\\Ambrel0"));
  dlclose(lModule);
}

TEST_F(FilterWire, AdaptersComeAndGoWithTheirInterfaces) {
  std::string lError;
  std::unique_ptr<corvel::FilterDriver> lDriver;
  mHost.Run([&] { lDriver = corvel::FilterDriver::StartOn({"lo", "qv85h", "qv85s"}, lError); });
  ASSERT_NE(nullptr, lDriver) << lError;
  // Loopback is no Ethernet interface: no control device.
  EXPECT_EQ((std::map<std::string, std::string>{{"qv85h", "\\\\.\\Ambrel0"}}), lDriver->Devices());
  auto lSecondPeer = std::make_unique<NetNamespace>();
  mHost.Run([&] {
    lError = qvtest::AddVethPair("qv85s", kWireSecondMac, "qv85t", kWireSecondPeerMac, *lSecondPeer);
  });
  ASSERT_EQ("", lError);
  ASSERT_TRUE(qvtest::Eventually([&] { return lDriver->Devices().size() == 2; }));
  EXPECT_EQ("\\\\.\\Ambrel1", lDriver->Devices()["qv85s"]);
  // The namespace of its peer goes, and the pair with it.
  lSecondPeer.reset();
  ASSERT_TRUE(qvtest::Eventually([&] { return lDriver->Devices().size() == 1; }));
  EXPECT_EQ(nullptr, qvp::OpenDriver("\\\\.\\Ambrel1"));
  lDriver.reset();
  // An interface a port owns (the performance driver's) is not every interface's.
  NetNamespace lOwnedPeer;
  WireOwnerUser lOwnerUser;
  std::unique_ptr<qvp::nic::PacketPort> lOwner;
  std::string lOwnerError;
  mHost.Run([&] {
    lError = qvtest::AddVethPair("qv85o", kWireOwnedMac, "qv85p", kWireOwnedPeerMac, lOwnedPeer);
    if (lError.empty()) lError = qvtest::BringUp("qv85o");
    qvp::nic::PortSettings lSettings;
    lSettings.mInterface = "qv85o";
    if (lError.empty()) lOwner = qvp::nic::PacketPort::Open(lSettings, lOwnerUser, lOwnerError);
  });
  ASSERT_EQ("", lError);
  if (!lOwner) std::cout << "no owning port here, every interface is taken: " << lOwnerError << "\n";
  // Once all adapters went, numbering starts again.
  mHost.Run([&] { lDriver = corvel::FilterDriver::StartOn({"*"}, lError); });
  ASSERT_NE(nullptr, lDriver) << lError;
  std::map<std::string, std::string> lExpected = {{"qv85h", "\\\\.\\Ambrel0"}};
  if (!lOwner) lExpected["qv85o"] = "\\\\.\\Ambrel1";
  EXPECT_EQ(lExpected, lDriver->Devices());
}

const uint8_t kStreamHostMac[6] = {0x02, 0x86, 0, 0, 1, 1};
const uint8_t kStreamDeviceMac[6] = {0x02, 0x86, 0, 0, 1, 2};

// Counts the ICMP errors that reach a namespace.
class StreamIcmpCounter {
 public:
  explicit StreamIcmpCounter(NetNamespace& aNamespace) {
    aNamespace.Run([&] { mSocket = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP); });
  }
  ~StreamIcmpCounter() {
    if (mSocket >= 0) close(mSocket);
  }
  bool Valid() const { return mSocket >= 0; }
  // Destination-unreachable messages waiting now.
  int Unreachable() {
    int lCount = 0;
    uint8_t lBuffer[2048];
    ssize_t lSize;
    while ((lSize = recv(mSocket, lBuffer, sizeof(lBuffer), 0)) >= 0) {
      size_t lHeader = size_t(lBuffer[0] & 0x0F) * 4;
      if (size_t(lSize) > lHeader && lBuffer[lHeader] == 3) ++lCount;
    }
    return lCount;
  }

 private:
  int mSocket = -1;
};

// Sends one datagram from 192.168.86.2:20202 to the host's port 0xE0E0.
bool SendFromDeviceDataPort(NetNamespace& aNamespace) {
  bool lSent = false;
  aNamespace.Run([&] {
    int lSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int lOn = 1;
    setsockopt(lSocket, SOL_SOCKET, SO_REUSEADDR, &lOn, sizeof(lOn));
    sockaddr_in lLocal = {};
    lLocal.sin_family = AF_INET;
    lLocal.sin_port = htons(20202);
    sockaddr_in lAddress = {};
    lAddress.sin_family = AF_INET;
    lAddress.sin_port = htons(0xE0E0);
    inet_pton(AF_INET, "192.168.86.1", &lAddress.sin_addr);
    const char lText[] = "data";
    lSent = lSocket >= 0 && bind(lSocket, reinterpret_cast<sockaddr*>(&lLocal), sizeof(lLocal)) == 0 &&
            sendto(lSocket, lText, sizeof(lText), 0, reinterpret_cast<sockaddr*>(&lAddress),
                   sizeof(lAddress)) == ssize_t(sizeof(lText));
    if (lSocket >= 0) close(lSocket);
  });
  return lSent;
}

// The host's and the device's namespaces joined by a veth pair: 192.168.86.1 and .2.
class FilterStreamWire : public WireNamespaces {
 protected:
  FilterStreamWire()
      : WireNamespaces({.mHostName = "qv86h",
                        .mHostMAC = kStreamHostMac,
                        .mHostAddress = "192.168.86.1",
                        .mDeviceName = "qv86d",
                        .mDeviceMAC = kStreamDeviceMac,
                        .mDeviceAddress = "192.168.86.2"}) {}
};

// One frame of channel 0 into aImage: the result, and the record's lost-packet count.
QvResult ReceiveStreamFrame(QvDevice& aDevice, std::vector<uint8_t>& aImage, DriverSharedMemory& aRecord) {
  QvResultEvent lEvent(true, false);
  const uint32_t lGrab = 1;
  aRecord = DriverSharedMemory{};
  QvResult lResult = aDevice.ReceiveData(QvChannel(0, ""), aImage.data(), uint32_t(aImage.size()), &lEvent,
                                         &aRecord, &lGrab, 0, nullptr);
  if (lResult != QV_RESULT_OK) return lResult;
  return lEvent.WaitUntilSignaled(10000u);
}

TEST_F(FilterStreamWire, ADeviceInAccessModeThreeStreamsThroughTheFilter) {
#if defined(__SANITIZE_THREAD__)
  // No resends here: a frame's packets come in one burst, which a receive path slowed many times by
  // the thread sanitizer cannot drain in time. The other builds run it; the races are looked for by
  // the filter's other tests.
  GTEST_SKIP() << "the stream outruns a receive path slowed by the thread sanitizer";
#endif
  std::string lError;
  std::unique_ptr<corvel::FilterDriver> lDriver;
  mHost.Run([&] { lDriver = corvel::FilterDriver::StartOn({"qv86h"}, lError); });
  ASSERT_NE(nullptr, lDriver) << lError;

  constexpr uint32_t kWidth = 640, kHeight = 480;
  QvSimulatedDevice::Settings lSettings;
  lSettings.mInterface = "qv86d";
  lSettings.mImages = true;
  lSettings.mImage.mWidth = kWidth;
  lSettings.mImage.mHeight = kHeight;
  lSettings.mImage.mFramesPerSecond = 0;
  // The second image loses a packet; the library asks the filter for no resends.
  QvPacketFaults::Rule lRule;
  lRule.mBlockID = 2;
  lRule.mPacketID = 3;
  lSettings.mFaults.mRules.push_back(lRule);
  std::unique_ptr<QvSimulatedDevice> lSimulated;
  mDevice.Run([&] { lSimulated = std::make_unique<QvSimulatedDevice>(lSettings); });
  ASSERT_NE(nullptr, lSimulated);
  ASSERT_EQ(QV_RESULT_OK, lSimulated->GetResult());

  WirePortSocket lHostDataPort(mHost, 0xE0E0);
  ASSERT_TRUE(lHostDataPort.Valid());
  StreamIcmpCounter lIcmp(mDevice);
  ASSERT_TRUE(lIcmp.Valid());
  QvDevice lDevice;
  lDevice.SetParameter(device_parameter::IP_ADDRESS, "[192.168.86.2]");
  lDevice.SetParameter(device_parameter::DEVICE_MODE, uint32_t(3));
  // Packets that fit the link unfragmented: the filter takes no fragments.
  lDevice.SetParameter(device_parameter::PACKET_SIZE, uint32_t(1440));
  lDevice.SetParameter(device_parameter::ADAPTER_ID,
                       QvAdapterID(0x02, 0x86, 0, 0, 1, 1).GetIdentifier().c_str());
  QvResult lConnected = QV_RESULT_STATE_ERROR;
  mHost.Run([&] { lConnected = lDevice.Connect(0); });
  ASSERT_EQ(QV_RESULT_OK, lConnected);

  std::vector<uint8_t> lImage(kWidth * kHeight);
  std::vector<uint8_t> lExpected(kWidth * kHeight);
  DriverSharedMemory lRecord{};
  uint32_t lLostFrames = 0;
  for (uint32_t i = 0; i < 100; ++i) {
    QvResult lResult = QV_RESULT_OK;
    mHost.Run([&] { lResult = ReceiveStreamFrame(lDevice, lImage, lRecord); });
    if (lRecord.LostPacketCount != 0) {
      // The frame that lost a packet ends with its count.
      ++lLostFrames;
      EXPECT_EQ(1u, lRecord.LostPacketCount) << i;
      continue;
    }
    ASSERT_EQ(QV_RESULT_OK, lResult) << "frame " << i;
    uint32_t lCounter = 0;
    memcpy(&lCounter, lImage.data(), 4);
    QvPatternGenerator::FillFrame(lExpected.data(), uint32_t(lExpected.size()), kWidth, 1,
                                  lSettings.mImage.mPattern, lCounter);
    ASSERT_EQ(lExpected, lImage) << "frame " << i;
  }
  EXPECT_EQ(1u, lLostFrames);
  EXPECT_EQ(0, lHostDataPort.Pending()) << "the device's data reached the system";
  EXPECT_EQ(0, lIcmp.Unreachable()) << "the system answered the device's data";

  // Once the device disconnected, its data port's datagrams reach the system again.
  mHost.Run([&] { lDevice.Disconnect(); });
  lSimulated.reset();
  ASSERT_TRUE(SendFromDeviceDataPort(mDevice));
  EXPECT_TRUE(qvtest::Eventually([&] { return lHostDataPort.Pending() == 1; }))
      << "the rule outlived the device";
  lDriver.reset();
}

#ifdef QV_RECEIVE_EXAMPLE
// The example program in access mode 3: the filter is configured for the host's interface in an
// installation root of the test's own, and the program's kit loads it as an installed driver. The frame
// that lost a packet is bad, which makes the status 1.
TEST_F(FilterStreamWire, TheReceiveExampleInAccessModeThreePrintsTheFramesReceived) {
  qvtest::TempFolder lFolder;
  std::filesystem::create_directories(lFolder.File("root") + "/Config/Services");
  std::filesystem::create_directories(lFolder.File("root") + "/Binaries");
  std::ofstream(lFolder.File("root") + "/Config/Services/CorvelFilter.ini")
      << "[Parameters]\nInterfaces=text:qv86h\n";
  std::filesystem::copy_file(QV_CORVEL_FILTER_MODULE, lFolder.File("root") + "/Binaries/CorvelFilter.so");

  QvSimulatedDevice::Settings lSettings;
  lSettings.mInterface = "qv86d";
  lSettings.mImages = true;
  lSettings.mImage.mFramesPerSecond = 0;
  // The third image loses a packet: nothing is asked for again in access mode 3, and that frame is bad.
  QvPacketFaults::Rule lRule;
  lRule.mBlockID = 2;
  lRule.mPacketID = 3;
  lSettings.mFaults.mRules.push_back(lRule);
  std::unique_ptr<QvSimulatedDevice> lSimulated;
  mDevice.Run([&] { lSimulated = std::make_unique<QvSimulatedDevice>(lSettings); });
  ASSERT_NE(nullptr, lSimulated);
  ASSERT_EQ(QV_RESULT_OK, lSimulated->GetResult());

  const std::string lCommand =
      "ORVEXGIGE_ROOT='" + lFolder.File("root") + "' " + QV_RECEIVE_EXAMPLE +
      " --address 192.168.86.2 --mode 3 --adapter 02:86:00:00:01:01 --seconds 1 2>&1";
  // The program is started from a thread inside the host's namespace and lives there.
  qvtest::CommandRun lRun;
  mHost.Run([&] { lRun = qvtest::RunCommand(lCommand); });
  const std::string& lOutput = lRun.mOutput;
  // The frame with a hole was lost: the program's status says so.
  EXPECT_TRUE(WIFEXITED(lRun.mStatus) && WEXITSTATUS(lRun.mStatus) == 1) << lRun.mStatus << "\n" << lOutput;
  std::smatch lMatch;
  ASSERT_TRUE(std::regex_search(lOutput, lMatch,
                                std::regex("qv-receive: ([0-9]+) frames \\(([0-9]+) good, ([0-9]+) bad\\).* "
                                           "packets: ([0-9]+) lost, ([0-9]+) resent")))
      << lOutput;
  EXPECT_GT(std::stoul(lMatch[2].str()), 0u) << lOutput;
  EXPECT_GE(std::stoul(lMatch[3].str()), 1u) << "the frame with a hole is bad\n" << lOutput;
  EXPECT_GE(std::stoul(lMatch[4].str()), 1u) << lOutput;
  EXPECT_EQ(0u, std::stoul(lMatch[5].str())) << "nothing is sent again in access mode 3\n" << lOutput;
  EXPECT_NE(std::string::npos, lOutput.find("qv-receive: disconnected")) << lOutput;
}
#endif

TEST(FilterConfiguration, TheInterfacesValueIsSplitAtCommas) {
  qvtest::TempFolder lFolder;
  qvtest::ScopedEnv lRoot("ORVEXGIGE_ROOT", lFolder.File("root").c_str());
  EXPECT_TRUE(corvel::ConfiguredInterfaces("CorvelFilter").empty());
  std::filesystem::create_directories(lFolder.File("root") + "/Config/Services");
  std::ofstream(lFolder.File("root") + "/Config/Services/CorvelFilter.ini")
      << "[Parameters]\nInterfaces=text: eth0, qv85x,,eth1 \n";
  EXPECT_EQ((std::vector<std::string>{"eth0", "qv85x", "eth1"}),
            corvel::ConfiguredInterfaces("CorvelFilter"));
  std::string lError;
  EXPECT_EQ(nullptr, corvel::FilterDriver::Start("NoSuchService", lError));
  EXPECT_EQ("NoSuchService: no interfaces configured", lError);
}

}  // namespace
