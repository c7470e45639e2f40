// The performance driver's object: the interfaces bound to it, devices only for interfaces it can
// take, and the module the driver host loads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <nftables/libnftables.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include <qvp/driver.h>
#include <qvp/system_log.h>

#include "driver_profile.h"
#include "DriverIoctl.h"
#include "EventLog.h"
#include "FastNicDriver.h"
#include "QvAdapterID.h"
#include "net_lab.h"

namespace {

// The driver's event-log entries while it lives.
struct DriverEvents {
  DriverEvents() {
    qvp::SetSystemLogSink(
        [this](int, const std::string&, const std::string& aLine) { mLines.push_back(aLine); });
  }
  ~DriverEvents() { qvp::SetSystemLogSink({}); }
  std::vector<std::string> mLines;
};

// An installation root at aRoot: the driver module copied into Binaries, and Config/Services for its
// profile.
void InstallModule(const std::string& aRoot) {
  std::filesystem::create_directories(aRoot + "/Binaries");
  std::filesystem::create_directories(aRoot + "/Config/Services");
  chmod((aRoot + "/Binaries").c_str(), 0755);
  const std::string lModule =
      aRoot + "/Binaries/" + std::filesystem::path(QV_FASTNIC_MODULE).filename().string();
  std::filesystem::copy_file(QV_FASTNIC_MODULE, lModule);
  chmod(lModule.c_str(), 0755);
}

// Adds the veth pair aName/aPeerName in aSpace, the peer's end in aPeers, and brings aName up; returns
// the error, empty when all went.
std::string AddVethUp(qvtest::NetNamespace& aSpace, const char* aName, const uint8_t aMac[6],
                      const char* aPeerName, const uint8_t aPeerMac[6], qvtest::NetNamespace& aPeers) {
  std::string lError;
  aSpace.Run([&] {
    lError = qvtest::AddVethPair(aName, aMac, aPeerName, aPeerMac, aPeers);
    if (lError.empty()) lError = qvtest::BringUp(aName);
  });
  return lError;
}

}  // namespace

TEST(FastNicDriver, TheInterfacesListInAdapterOrder) {
  EXPECT_EQ((std::vector<std::string>{"eth1", "veth80a", "x"}),
            FastNicDriver::ParseInterfaces(" eth1,veth80a , ,x,"));
  EXPECT_TRUE(FastNicDriver::ParseInterfaces("").empty());
}

TEST(FastNicDriver, AnInterfaceThatCannotBeTakenIsNamedAndNotPublished) {
  qvtest::DriverProfile lProfile("[Parameters]\nBreakOnEntry=int:1\nInterfaces=text:qvnone80a, qvnone80b\n");
  DriverEvents lEvents;
  FastNicDriver lDriver;
  EXPECT_EQ(0u, lDriver.DriverEntry("FastNic"));
  EXPECT_EQ(1u, lDriver.BreakOnEntry());
  EXPECT_EQ((std::vector<std::string>{"qvnone80a", "qvnone80b"}), lDriver.Interfaces());
  EXPECT_EQ(0u, lDriver.DeviceCount());
  EXPECT_TRUE(qvp::DeviceInterfaces(FastNicDevice::kInterfaceClass).empty());
  ASSERT_EQ(2u, lEvents.mLines.size());
  EXPECT_EQ(0u,
            lEvents.mLines[0].rfind("qvnone80a: An internal error occured (FastNic::AddDevice: the interface "
                                    "qvnone80a cannot be taken: ",
                                    0))
      << lEvents.mLines[0];
  EXPECT_NE(std::string::npos, lEvents.mLines[1].find("qvnone80b cannot be taken"));
}

TEST(FastNicDriver, TheDriverHostLoadsTheModuleWhenItsProfileExists) {
  qvtest::TempFolder lRoot;
  qvtest::ScopedEnv lEnv("ORVEXGIGE_ROOT", lRoot.Path().c_str());
  InstallModule(lRoot.Path());
  qvtest::WriteFile(lRoot.Path() + "/Config/Services/FastNic.ini",
                    "[Parameters]\nInterfaces=text:qvnone80c\n");
  DriverEvents lEvents;
  qvp::UnloadInstalledDrivers();
  // Nothing bound that is there: loaded, nothing listed, the interface named in the log.
  EXPECT_TRUE(qvp::DeviceInterfaces(FastNicDevice::kInterfaceClass).empty());
  EXPECT_EQ(std::vector<std::string>{"FastNic"}, qvp::LoadedDrivers());
  ASSERT_EQ(1u, lEvents.mLines.size());
  EXPECT_NE(std::string::npos, lEvents.mLines[0].find("qvnone80c cannot be taken"));
  qvp::UnloadInstalledDrivers();
  std::filesystem::remove(lRoot.Path() + "/Config/Services/FastNic.ini");
  EXPECT_TRUE(qvp::LoadedDrivers().empty());
  qvp::UnloadInstalledDrivers();
}

// Interfaces of a namespace of the test's own bound to the driver: the one without an address becomes
// a running device that the device information and register dump describe; the one with an IPv4
// address is the machine's, named in the log and left out.
TEST(FastNicDriver, BoundInterfacesInANamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  qvtest::NetNamespace lSpace;
  qvtest::NetNamespace lPeers;
  ASSERT_TRUE(lSpace.Valid()) << lSpace.Error();
  ASSERT_TRUE(lPeers.Valid()) << lPeers.Error();
  const uint8_t kFree[6] = {0x02, 0x81, 0x00, 0x00, 0x0D, 0x01};
  const uint8_t kUsed[6] = {0x02, 0x81, 0x00, 0x00, 0x0D, 0x02};
  const uint8_t kPeer1[6] = {0x02, 0x81, 0x00, 0x00, 0x0D, 0x11};
  const uint8_t kPeer2[6] = {0x02, 0x81, 0x00, 0x00, 0x0D, 0x12};
  std::string lError;
  lSpace.Run([&] {
    lError = qvtest::AddVethPair("qv81d", kFree, "qv81dp", kPeer1, lPeers);
    if (lError.empty()) lError = qvtest::AddVethPair("qv81u", kUsed, "qv81up", kPeer2, lPeers);
    if (lError.empty()) lError = qvtest::BringUp("qv81d");
    if (lError.empty()) lError = qvtest::ConfigureInterface("qv81u", "192.168.81.1", "255.255.255.0", true);
  });
  ASSERT_EQ("", lError);
  lPeers.Run([&] {
    lError = qvtest::BringUp("qv81dp");
    if (lError.empty()) lError = qvtest::BringUp("qv81up");
  });
  ASSERT_EQ("", lError);
  lSpace.Run([&] { lError = qvtest::WaitUntilRunning("qv81d"); });
  ASSERT_EQ("", lError);

  qvtest::DriverProfile lProfile("[Parameters]\nInterfaces=text:qv81u,qv81d\n");
  DriverEvents lEvents;
  FastNicDriver lDriver;
  lSpace.Run([&] { lDriver.DriverEntry("FastNic"); });
  const std::vector<std::string> lListed = qvp::DeviceInterfaces(FastNicDevice::kInterfaceClass);
  if (lListed.empty() && !lEvents.mLines.empty() &&
      lEvents.mLines.back().find("egress") != std::string::npos) {
    GTEST_SKIP() << "the kernel cannot own an interface here: " << lEvents.mLines.back();
  }
  ASSERT_EQ(std::vector<std::string>{"\\Device\\FastNicDevice0"}, lListed);
  // The interface the system uses is named; the one taken starts its adapter, which says so.
  ASSERT_EQ(2u, lEvents.mLines.size());
  EXPECT_NE(std::string::npos, lEvents.mLines[0].find("qv81u")) << lEvents.mLines[0];
  EXPECT_NE(std::string::npos, lEvents.mLines[0].find("IPv4 address 192.168.81.1")) << lEvents.mLines[0];
  EXPECT_EQ(
      "FastNicDevice0: Halvik performance driver started (event 0x68010000, status 0x28010000, place 6)",
      lEvents.mLines[1]);

  std::unique_ptr<qvp::DriverFile> lFile = qvp::DriverFile::Open(lListed[0]);
  ASSERT_NE(nullptr, lFile);
  uint8_t lInfo[64] = {};
  uint32_t lBytes = 0;
  ASSERT_TRUE(lFile->IoControl(IoctlDeviceInfo, nullptr, 0, lInfo, sizeof(lInfo), &lBytes));
  IoctlDeviceInfoOutput lOutput;
  ASSERT_TRUE(lOutput.Decode(lInfo, lBytes));
  EXPECT_EQ(0, memcmp(lOutput.mAdapterMAC.data(), kFree, 6));
  const uint8_t kHost[4] = {192, 168, 2, 1};
  EXPECT_EQ(0, memcmp(&lOutput.mHostAddress, kHost, 4));

  // The dump (from the receive registers on) shows the rings the start programmed.
  std::vector<uint8_t> lDump(0x1820);
  ASSERT_TRUE(
      lFile->IoControl(IoctlDumpRegisters, nullptr, 0, lDump.data(), uint32_t(lDump.size()), &lBytes));
  uint32_t lRdlen = 0, lTdlen = 0;
  memcpy(&lRdlen, lDump.data() + Reg::RDLEN - 0x2000, 4);
  memcpy(&lTdlen, lDump.data() + Reg::TDLEN - 0x2000, 4);
  EXPECT_NE(0u, lRdlen);
  EXPECT_NE(0u, lTdlen);
  lFile.reset();

  lDriver.RemoveDevice("qv81d");
  EXPECT_TRUE(qvp::DeviceInterfaces(FastNicDevice::kInterfaceClass).empty());
}

// The link events: a bound interface that appears gets its device, one that goes loses it, and back
// again it gets the next number.
TEST(FastNicDriver, BoundInterfacesComeAndGoWithTheirLinks) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  qvtest::NetNamespace lSpace;
  ASSERT_TRUE(lSpace.Valid()) << lSpace.Error();
  qvtest::DriverProfile lProfile("[Parameters]\nInterfaces=text:qv81l\n");
  DriverEvents lEvents;
  FastNicDriver lDriver;
  lSpace.Run([&] { lDriver.DriverEntry("FastNic"); });
  EXPECT_TRUE(qvp::DeviceInterfaces(FastNicDevice::kInterfaceClass).empty());
  // Bounded: a link event that never arrives fails the test instead of hanging it.
  auto lListedAs = [](const std::vector<std::string>& aNames) {
    const auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (qvp::DeviceInterfaces(FastNicDevice::kInterfaceClass) != aNames) {
      if (std::chrono::steady_clock::now() > lEnd) return false;
      std::this_thread::yield();
    }
    return true;
  };
  const uint8_t kMac[6] = {0x02, 0x81, 0x00, 0x00, 0x0E, 0x01};
  const uint8_t kPeerMac[6] = {0x02, 0x81, 0x00, 0x00, 0x0E, 0x11};
  for (const char* lExpected : {"\\Device\\FastNicDevice0", "\\Device\\FastNicDevice1"}) {
    {
      // The pair goes with the peer's namespace.
      qvtest::NetNamespace lPeers;
      ASSERT_TRUE(lPeers.Valid()) << lPeers.Error();
      ASSERT_EQ("", AddVethUp(lSpace, "qv81l", kMac, "qv81lp", kPeerMac, lPeers));
      if (!lListedAs({lExpected}) && !lEvents.mLines.empty() &&
          lEvents.mLines.back().find("egress") != std::string::npos) {
        GTEST_SKIP() << "the kernel cannot own an interface here: " << lEvents.mLines.back();
      }
      EXPECT_EQ(std::vector<std::string>{lExpected}, qvp::DeviceInterfaces(FastNicDevice::kInterfaceClass));
    }
    EXPECT_TRUE(lListedAs({})) << "the interface went, its device stays listed";
  }
}

// Through the driver host: an interface bound in a temporary installation root is listed by the
// adapter lookups of access mode 0 (the module loaded in the namespace of the thread that lists).
TEST(FastNicDriver, TheAdapterLookupsListABoundInterface) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  qvtest::NetNamespace lSpace;
  qvtest::NetNamespace lPeers;
  ASSERT_TRUE(lSpace.Valid()) << lSpace.Error();
  ASSERT_TRUE(lPeers.Valid()) << lPeers.Error();
  const uint8_t kMac[6] = {0x02, 0x81, 0x00, 0x00, 0x0F, 0x01};
  const uint8_t kPeerMac[6] = {0x02, 0x81, 0x00, 0x00, 0x0F, 0x11};
  ASSERT_EQ("", AddVethUp(lSpace, "qv81a", kMac, "qv81ap", kPeerMac, lPeers));

  qvtest::TempFolder lRoot;
  qvtest::ScopedEnv lEnv("ORVEXGIGE_ROOT", lRoot.Path().c_str());
  InstallModule(lRoot.Path());
  DriverEvents lEvents;

  // Nothing bound: nothing listed.
  qvtest::WriteFile(lRoot.Path() + "/Config/Services/FastNic.ini", "[Parameters]\nInterfaces=text:\n");
  qvp::UnloadInstalledDrivers();
  QvAdapterID* lId = QvAdapterID_Init();
  bool lFound = true;
  lSpace.Run([&] { lFound = QvAdapterID_Enumerate(0, 0, lId); });
  EXPECT_FALSE(lFound);
  qvp::UnloadInstalledDrivers();

  qvtest::WriteFile(lRoot.Path() + "/Config/Services/FastNic.ini", "[Parameters]\nInterfaces=text:qv81a\n");
  char lIp[32] = {};
  bool lHasIp = false;
  lSpace.Run([&] {
    lFound = QvAdapterID_Enumerate(0, 0, lId);
    lHasIp = QvAdapterID_GetAdapterIP(0, 0, lIp, sizeof(lIp));
  });
  if (!lFound && !lEvents.mLines.empty() && lEvents.mLines.back().find("egress") != std::string::npos) {
    QvAdapterID_Destroy(lId);
    qvp::UnloadInstalledDrivers();
    GTEST_SKIP() << "the kernel cannot own an interface here: " << lEvents.mLines.back();
  }
  ASSERT_TRUE(lFound);
  EXPECT_STREQ("02:81:00:00:0F:01", QvAdapterID_GetIdentifier(lId));
  EXPECT_TRUE(lHasIp);
  EXPECT_STREQ("[192.168.2.1]", lIp) << "the lookups' text form";
  QvAdapterID_Destroy(lId);
  qvp::UnloadInstalledDrivers();
  std::filesystem::remove(lRoot.Path() + "/Config/Services/FastNic.ini");
  qvp::UnloadInstalledDrivers();
}

namespace {

// The nftables tables of the calling thread's namespace.
std::string KillTestTables() {
  nft_ctx* lContext = nft_ctx_new(NFT_CTX_DEFAULT);
  nft_ctx_buffer_output(lContext);
  nft_run_cmd_from_buffer(lContext, "list tables\n");
  std::string lTables = nft_ctx_get_output_buffer(lContext);
  nft_ctx_free(lContext);
  return lTables;
}

}  // namespace

TEST(FastNicChild, HoldsTheAdapterUntilKilled) {
  const char* lReport = getenv("QV_FASTNIC_CHILD_REPORT");
  if (lReport == nullptr) GTEST_SKIP() << "run by FastNicDriver.AKilledHolderLeavesNoDropRules";
  qvtest::DriverProfile lProfile("[Parameters]\nInterfaces=text:qv81k\n");
  FastNicDriver lDriver;
  lDriver.DriverEntry("FastNic");
  const char lResult = lDriver.DeviceCount() == 1 ? '1' : '0';
  if (write(atoi(lReport), &lResult, 1) != 1) _exit(2);
  for (;;) pause();
}

TEST(FastNicDriver, AKilledHolderLeavesNoDropRules) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces and nftables";
  qvtest::NetNamespace lSpace;
  qvtest::NetNamespace lPeers;
  ASSERT_TRUE(lSpace.Valid()) << lSpace.Error();
  ASSERT_TRUE(lPeers.Valid()) << lPeers.Error();
  const uint8_t kMac[6] = {0x02, 0x81, 0x00, 0x00, 0x10, 0x01};
  const uint8_t kPeerMac[6] = {0x02, 0x81, 0x00, 0x00, 0x10, 0x11};
  ASSERT_EQ("", AddVethUp(lSpace, "qv81k", kMac, "qv81kp", kPeerMac, lPeers));
  int lPipe[2];
  ASSERT_EQ(0, pipe2(lPipe, O_CLOEXEC));
  pid_t lChild = -1;
  lSpace.Run([&] {
    // A fresh copy of this program in the namespace, so that no thread of this one is copied into it;
    // everything it needs is made before the fork.
    std::string lReport = "QV_FASTNIC_CHILD_REPORT=" + std::to_string(lPipe[1]);
    std::vector<char*> lEnvironment;
    for (char** lEntry = environ; *lEntry != nullptr; ++lEntry) lEnvironment.push_back(*lEntry);
    lEnvironment.push_back(lReport.data());
    lEnvironment.push_back(nullptr);
    char lProgram[] = "/proc/self/exe";
    char lFilter[] = "--gtest_filter=FastNicChild.HoldsTheAdapterUntilKilled";
    char* lArguments[] = {lProgram, lFilter, nullptr};
    lChild = fork();
    if (lChild == 0) {
      fcntl(lPipe[1], F_SETFD, 0);
      int lQuiet = open("/dev/null", O_WRONLY);
      dup2(lQuiet, 1);
      execve(lProgram, lArguments, lEnvironment.data());
      _exit(3);
    }
  });
  close(lPipe[1]);
  ASSERT_GT(lChild, 0);
  char lResult = 0;
  pollfd lWait = {lPipe[0], POLLIN, 0};
  // The child starts a sanitized copy of this program: on a loaded machine that takes seconds.
  const ssize_t lRead = poll(&lWait, 1, 60000) == 1 ? read(lPipe[0], &lResult, 1) : -1;
  close(lPipe[0]);
  std::string lHeld, lLeft;
  lSpace.Run([&] { lHeld = KillTestTables(); });
  kill(lChild, SIGKILL);
  int lStatus = 0;
  ASSERT_EQ(lChild, waitpid(lChild, &lStatus, 0));
  EXPECT_TRUE(WIFSIGNALED(lStatus));
  lSpace.Run([&] { lLeft = KillTestTables(); });
  ASSERT_EQ(1, lRead);
  ASSERT_EQ('1', lResult) << "the child could not start the adapter on qv81k";
  EXPECT_NE(std::string::npos, lHeld.find("qv_own_")) << lHeld;
  EXPECT_EQ(std::string::npos, lLeft.find("qv_own_")) << lLeft;
}
