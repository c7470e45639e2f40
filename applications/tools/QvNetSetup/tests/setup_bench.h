// The benches of QvNetSetup's tests: an installation root and a sysfs tree of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "setup_app.h"
#include "temp_folder.h"

namespace qvsetuptest {

namespace fs = std::filesystem;
using qvsetup::SetupApp;

class SetupBench {
 public:
  SetupBench() {
    for (const char* lFolder : {"root/bin", "root/Binaries", "root/Config/Services", "sys/bus/pci/devices",
                                "sys/bus/pci/drivers", "sys/bus/pci/slots", "sys/class/net", "sys/module"})
      fs::create_directories(mFolder.File(lFolder));
  }

  std::string Root() const { return mFolder.File("root"); }
  std::string Sys() const { return mFolder.File("sys"); }

  // A PCI device; with aInterface a network interface of it (also in class/net, type 1), with aDriver
  // the kernel driver bound to it, with aSlot the slot that holds it.
  void AddPci(const std::string& aAddress, const char* aVendor, const char* aDevice,
              const std::string& aInterface, const std::string& aDriver = "", int aSlot = -1) const {
    const std::string lDevice = Sys() + "/bus/pci/devices/" + aAddress;
    fs::create_directories(lDevice);
    qvtest::WriteFile(lDevice + "/vendor", std::string(aVendor) + "\n");
    qvtest::WriteFile(lDevice + "/device", std::string(aDevice) + "\n");
    if (!aDriver.empty()) {
      fs::create_directories(Sys() + "/bus/pci/drivers/" + aDriver);
      fs::create_directory_symlink("../drivers/" + aDriver, lDevice + "/driver");
    }
    if (!aInterface.empty()) {
      fs::create_directories(lDevice + "/net/" + aInterface);
      AddNet(aInterface, "1");
    }
    if (aSlot >= 0) {
      const std::string lSlot = Sys() + "/bus/pci/slots/" + std::to_string(aSlot);
      fs::create_directories(lSlot);
      qvtest::WriteFile(lSlot + "/address", aAddress.substr(0, aAddress.rfind('.')) + "\n");
    }
  }
  void AddNet(const std::string& aName, const char* aType) const {
    fs::create_directories(Sys() + "/class/net/" + aName);
    qvtest::WriteFile(Sys() + "/class/net/" + aName + "/type", std::string(aType) + "\n");
  }
  void Service(const std::string& aName, const std::string& aText) const {
    qvtest::WriteFile(Root() + "/Config/Services/" + aName + ".ini", aText);
  }
  std::string ServiceFile(const std::string& aName) const {
    return Root() + "/Config/Services/" + aName + ".ini";
  }
  // The engine's module, carrying the kit's stamp.
  void Deliver(const std::string& aService) const {
    fs::copy_file(QV_STAMPED_LIBRARY, Root() + "/Binaries/" + aService + ".so",
                  fs::copy_options::overwrite_existing);
  }
  // A kit program in bin (a fresh build of it: any capabilities it had are gone).
  std::string Program(const std::string& aName) const {
    const std::string lPath = Root() + "/bin/" + aName;
    fs::remove(lPath);
    fs::copy_file(QV_STAMPED_PROGRAM, lPath);
    return lPath;
  }
  std::unique_ptr<SetupApp> App(bool aPrivileged) const {
    SetupApp::Options lOptions;
    lOptions.mRoot = Root();
    lOptions.mSysfs = Sys();
    lOptions.mPrivileged = aPrivileged;
    auto lApp = std::make_unique<SetupApp>(lOptions);
    EXPECT_EQ(QV_RESULT_OK, lApp->Rescan());
    return lApp;
  }
  // Every path below the bench, to show that a scan deletes nothing.
  std::set<std::string> Tree() const {
    std::set<std::string> lPaths;
    for (const auto& lEntry : fs::recursive_directory_iterator(mFolder.Path())) lPaths.insert(lEntry.path());
    return lPaths;
  }

 private:
  qvtest::TempFolder mFolder;
};

}  // namespace qvsetuptest
