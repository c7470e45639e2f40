// The performance driver's object: the interfaces bound to it, devices only for interfaces it can
// take, and the module the driver host loads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <qvp/driver.h>
#include <qvp/system_log.h>

#include "../../common/tests/driver_profile.h"
#include "EventLog.h"
#include "FastNicDriver.h"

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
  std::filesystem::create_directories(lRoot.Path() + "/Binaries");
  std::filesystem::create_directories(lRoot.Path() + "/Config/Services");
  chmod((lRoot.Path() + "/Binaries").c_str(), 0755);
  const std::string lModule =
      lRoot.Path() + "/Binaries/" + std::filesystem::path(QV_FASTNIC_MODULE).filename().string();
  std::filesystem::copy_file(QV_FASTNIC_MODULE, lModule);
  chmod(lModule.c_str(), 0755);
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
