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
#include <unistd.h>

#include <gtest/gtest.h>

#include <qvp/driver.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <qvp/nic/packet_port.h>

#include "FilterDriver.h"
#include "QvDeviceFinder.h"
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
  void OnFrame(const qvp::nic::Frame&) override {}
};

// A UDP socket of the host's namespace bound to the discovery port.
class DiscoveryPortSocket {
 public:
  explicit DiscoveryPortSocket(NetNamespace& aNamespace) {
    aNamespace.Run([&] {
      mSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in lAddress = {};
      lAddress.sin_family = AF_INET;
      lAddress.sin_port = htons(3341);
      if (mSocket >= 0 && bind(mSocket, reinterpret_cast<sockaddr*>(&lAddress), sizeof(lAddress)) != 0) {
        close(mSocket);
        mSocket = -1;
      }
    });
  }
  ~DiscoveryPortSocket() {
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

class FilterWire : public ::testing::Test {
 protected:
  FilterWire() : mRoot("ORVEXGIGE_ROOT", mFolder.File("root").c_str()) {}

  void SetUp() override {
    for (NetNamespace* lNamespace : {&mHost, &mDevice}) {
      if (!lNamespace->Valid()) GTEST_SKIP() << "needs root: " << lNamespace->Error();
    }
    std::string lError;
    mHost.Run([&] {
      lError = qvtest::AddVethPair("qv85h", kWireHostMac, "qv85d", kWireDeviceMac, mDevice);
      if (!lError.empty()) {
        lError = "cannot make veth pairs: " + lError;
        return;
      }
      lError = qvtest::ConfigureInterface("qv85h", "192.168.3.1", "255.255.255.0", true);
    });
    if (lError.rfind("cannot make veth pairs", 0) == 0) GTEST_SKIP() << lError;
    ASSERT_EQ("", lError);
    mDevice.Run([&] {
      lError = qvtest::ConfigureInterface("qv85d", "192.168.3.2", "255.255.255.0", true);
      if (lError.empty()) lError = qvtest::WaitUntilRunning("qv85d");
    });
    ASSERT_EQ("", lError);
    mHost.Run([&] { lError = qvtest::WaitUntilRunning("qv85h"); });
    ASSERT_EQ("", lError);
  }

  void WriteConfiguration(const std::string& aInterfaces) {
    std::filesystem::create_directories(mFolder.File("root") + "/Config/Services");
    std::ofstream(mFolder.File("root") + "/Config/Services/CorvelFilter.ini")
        << "[Parameters]\nInterfaces=text:" << aInterfaces << "\n";
  }

  qvtest::TempFolder mFolder;
  qvtest::ScopedEnv mRoot;
  NetNamespace mHost;
  NetNamespace mDevice;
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

  DiscoveryPortSocket lSocket(mHost);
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
