// QvNetSetup's records and scans over fake sysfs trees and temporary installation roots; the changes
// that give file capabilities run as root only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QvErrorInfo.h>
#include <qvp/module_load.h>
#include <qvp/module_path.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "capabilities.h"
#include "setup_app.h"
#include "setup_bench.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
using qvsetup::SetupApp;
using qvsetuptest::SetupBench;

namespace {

// An absent parameter reads as empty text here, so comparing with "" alone cannot tell a missing
// parameter from an empty one. Where that matters the tests also ask HasParameterNamed.
std::string Text(const QvParameterRepository& aRecord, const char* aName) {
  return qvsetup::ParameterText(aRecord, aName);
}

// Reads the message that a failed Update or Remove left in the object. The text is copied into the
// returned string, so it outlives the local QvErrorInfo.
std::string ErrorText(const QvErrorInterface& aObject) {
  QvErrorInfo lInfo;
  aObject.GetErrorInfo(&lInfo);
  return lInfo.mMessage;
}

}  // namespace

// The result is the order of the installed version against the delivered one: -1 when the
// installed one is older, 0 when both are equal, 1 when it is newer. StatusRule shows what follows
// from it: an installed version that counts as older gets the update recommended.
TEST(NetSetupRules, CompareDriverVersions) {
  struct Case {
    const char* mInstalled;
    const char* mDelivered;
    // With this rule on, an installed version whose fourth number is 20001 counts as older even
    // than 1.0.0.0. With the rule off the numbers alone decide, and the same pair gives 1. A
    // fourth number of 231 does not set it off.
    bool mBuildRule;
    int mExpected;
  };
  const Case kCases[] = {
      {.mInstalled = "2, 2, 0, 230", .mDelivered = "2.2.0.231", .mBuildRule = true, .mExpected = -1},
      {.mInstalled = "2.2.0.231", .mDelivered = "2, 2, 0, 230", .mBuildRule = true, .mExpected = 1},
      {.mInstalled = "2.2.0.20001", .mDelivered = "1.0.0.0", .mBuildRule = true, .mExpected = -1},
      {.mInstalled = "2.2.0.20001", .mDelivered = "1.0.0.0", .mBuildRule = false, .mExpected = 1},
      {.mInstalled = "2.2.0.20001", .mDelivered = "2.2.0.20001", .mBuildRule = false, .mExpected = 0},
      {.mInstalled = "0.1", .mDelivered = "0.1.0.0", .mBuildRule = true, .mExpected = 0},
      {.mInstalled = "x.y", .mDelivered = "0.0.0.0", .mBuildRule = true, .mExpected = 0},
      {.mInstalled = "", .mDelivered = "0.0.0.1", .mBuildRule = false, .mExpected = -1},
      {.mInstalled = "3.a.1", .mDelivered = "3", .mBuildRule = false, .mExpected = 0},
      {.mInstalled = " 1 . 2", .mDelivered = "1.0.5", .mBuildRule = false, .mExpected = -1},
      {.mInstalled = "1. 2", .mDelivered = "1.1.9", .mBuildRule = false, .mExpected = 1},
      {.mInstalled = "99999999999", .mDelivered = "2147483647.1", .mBuildRule = false, .mExpected = -1},
      {.mInstalled = "-1.0", .mDelivered = "0", .mBuildRule = false, .mExpected = -1},
  };
  for (const Case& lCase : kCases) {
    EXPECT_EQ(lCase.mExpected, qvsetup::CompareDriverVersions(QvString(lCase.mInstalled),
                                                              QvString(lCase.mDelivered), lCase.mBuildRule))
        << lCase.mInstalled << " vs " << lCase.mDelivered << " build rule " << lCase.mBuildRule;
  }
}

// Vendor and device must both match the table, and the PCI Express mark comes back through the
// third argument. The two failing rows change one half each: a known device number under another
// vendor, and an unknown device of the right vendor.
TEST(NetSetupRules, IsSupportedAdapter) {
  struct Case {
    uint32_t mDevice;
    uint32_t mVendor;
    bool mSupported;
    bool mExpress;
  };
  // The row with 0xABCD109A and 0x12348086 has to give the same answer as 0x109A and 0x8086: the
  // lower 16 bits of each number decide, whatever stands above them.
  const Case kCases[] = {
      {.mDevice = 0x100E, .mVendor = 0x8086, .mSupported = true, .mExpress = false},
      {.mDevice = 0x105E, .mVendor = 0x8086, .mSupported = true, .mExpress = true},
      {.mDevice = 0x108C, .mVendor = 0x8086, .mSupported = true, .mExpress = true},
      {.mDevice = 0x109A, .mVendor = 0x8086, .mSupported = true, .mExpress = true},
      {.mDevice = 0x108A, .mVendor = 0x8086, .mSupported = true, .mExpress = false},
      {.mDevice = 0xABCD109A, .mVendor = 0x12348086, .mSupported = true, .mExpress = true},
      {.mDevice = 0x100E, .mVendor = 0x10EC, .mSupported = false, .mExpress = false},
      {.mDevice = 0x10D3, .mVendor = 0x8086, .mSupported = false, .mExpress = false},
  };
  for (const Case& lCase : kCases) {
    // Starts as the opposite of the expected answer, so a call that returns true without setting
    // the mark fails the test instead of passing by luck.
    bool lExpress = !lCase.mExpress;
    EXPECT_EQ(lCase.mSupported, qvsetup::IsSupportedAdapter(lCase.mDevice, lCase.mVendor, lExpress))
        << std::hex << lCase.mDevice << " " << lCase.mVendor;
    // For an unsupported adapter the mark has no meaning, so its value is not checked.
    if (lCase.mSupported) {
      EXPECT_EQ(lCase.mExpress, lExpress) << std::hex << lCase.mDevice;
    }
  }
}

// A driver's status follows from two facts on disk: its service file with the recorded version,
// and the module delivered in Binaries. Each case sets both up and then checks the status text
// together with the parameters that the drivers page builds its menu from.
TEST(NetSetupRules, StatusRule) {
  struct Case {
    const char* mService;  // FastNic.ini, or null for none
    bool mDelivered;       // FastNic.so in Binaries
    const char* mStatus;
    bool mUpdate;
    bool mRemove;
  };
  const Case kCases[] = {
      {.mService = nullptr,
       .mDelivered = true,
       .mStatus = "Not installed!",
       .mUpdate = false,
       .mRemove = false},
      {.mService = "[Parameters]\n",
       .mDelivered = true,
       .mStatus = "Not installed!",
       .mUpdate = false,
       .mRemove = true},
      {.mService = "[Service]\nVersion=text:0.1\n",
       .mDelivered = false,
       .mStatus = "A Driver version is not attached to driver tool!",
       .mUpdate = false,
       .mRemove = true},
      {.mService = "[Service]\nVersion=text:0.0.0.9\n",
       .mDelivered = true,
       .mStatus = "OK, but update to newer version is recommended!",
       .mUpdate = true,
       .mRemove = true},
      {.mService = "[Service]\nVersion=text:" QV_PROJECT_VERSION ".0.20001\n",
       .mDelivered = true,
       .mStatus = "OK, but update to newer version is recommended!",
       .mUpdate = true,
       .mRemove = true},
      {.mService = "[Service]\nVersion=text:" QV_PROJECT_VERSION "\n",
       .mDelivered = true,
       .mStatus = "OK",
       .mUpdate = false,
       .mRemove = true},
      {.mService = "[Service]\nVersion=text:99.0\n",
       .mDelivered = true,
       .mStatus = "OK",
       .mUpdate = false,
       .mRemove = true},
  };
  for (const Case& lCase : kCases) {
    // A bench for each case, so that no service file or module of the case before can influence
    // the status.
    SetupBench lBench;
    if (lCase.mService != nullptr) lBench.Service("FastNic", lCase.mService);
    if (lCase.mDelivered) lBench.Deliver("FastNic");
    // The files must be in place before the app is made, since the records are read right after
    // it. The argument tells the app whether to act as root; false is enough for a test that only
    // reads.
    auto lApp = lBench.App(false);
    const QvParameterRepository& lDriver = *lApp->FindDriver("FastNic");
    const std::string lLabel = lCase.mService != nullptr ? lCase.mService : "(none)";
    EXPECT_EQ(lCase.mStatus, Text(lDriver, "Status")) << lLabel;
    EXPECT_EQ(lCase.mUpdate, qvsetup::HasParameterNamed(lDriver, "Update Recommended")) << lLabel;
    // No adapter exists in this bench, so no driver is in use and the permission to remove depends
    // on the service file alone.
    EXPECT_EQ(lCase.mRemove, qvsetup::HasParameterNamed(lDriver, "Remove Permitted")) << lLabel;
    // The path goes with the service file, not with the module: the third case expects it although
    // FastNic.so was not delivered.
    EXPECT_EQ(lCase.mRemove ? lBench.Root() + "/Binaries/FastNic.so" : "", Text(lDriver, "Driver File Path"))
        << lLabel;
    EXPECT_EQ(lCase.mDelivered ? QV_PROJECT_VERSION : "", Text(lDriver, "New Version")) << lLabel;
    // Every parameter read-only; the two marks also hidden.
    for (uint32_t lIndex = 0; lIndex < lDriver.GetParameterCount(); ++lIndex) {
      const std::string lName = lDriver.GetParameterNameByIndex(lIndex).c_str_ascii();
      EXPECT_TRUE(lDriver.IsReadOnlyByIndex(lIndex)) << lName;
      EXPECT_EQ(lName == "Update Recommended" || lName == "Remove Permitted", lDriver.IsHiddenByIndex(lIndex))
          << lName;
    }
  }
}

// The two kernel drivers appear in the list with a version and a use count, but they have no
// delivered version and can be neither updated nor removed by file. Both take their installed
// version from the module folder of the sysfs tree.
TEST(NetSetupRules, KernelDriversAreShownNeverChanged) {
  SetupBench lBench;
  fs::create_directories(lBench.Sys() + "/module/e1000");
  qvtest::WriteFile(lBench.Sys() + "/module/e1000/version", "7.3.21-k8-NAPI\n");
  fs::create_directories(lBench.Sys() + "/module/e1000e");  // built without a version: the kernel's release
  lBench.AddPci("0000:02:00.0", "0x8086", "0x100e", "eth0", "e1000");
  // The app acts as root here, so the refusals below come from the kernel driver rule or from the
  // use of the driver, not from missing rights.
  auto lApp = lBench.App(true);
  struct utsname lSystem {};
  ASSERT_EQ(0, uname(&lSystem));
  // E1Express is the record for the module e1000e. Its folder has no version file, so the running
  // kernel's release from uname stands in. Only E1000 has an adapter, which makes it the one in
  // use.
  const struct {
    const char* mName;
    std::string mInstalled;
    bool mInUse;
  } kExpected[] = {{"E1000", "7.3.21-k8-NAPI", true}, {"E1Express", lSystem.release, false}};
  for (const auto& lCase : kExpected) {
    qvsetup::InstallableDriver& lDriver = *lApp->FindDriver(lCase.mName);
    EXPECT_EQ(lCase.mInstalled, Text(lDriver, "Installed Version")) << lCase.mName;
    EXPECT_EQ("A Driver version is not attached to driver tool!", Text(lDriver, "Status")) << lCase.mName;
    for (const char* lAbsent : {"New Version", "Update Recommended", "Remove Permitted", "Driver File Path"})
      EXPECT_FALSE(qvsetup::HasParameterNamed(lDriver, lAbsent)) << lCase.mName << " " << lAbsent;
    EXPECT_EQ(lCase.mInUse, qvsetup::HasParameterNamed(lDriver, "Instance Count")) << lCase.mName;
    // Both removals fail, for different reasons: use by an adapter is reported first, and the text
    // about kernel drivers comes when no adapter uses the driver.
    EXPECT_NE(QV_RESULT_OK, lDriver.Remove(nullptr)) << lCase.mName;
    EXPECT_EQ(lCase.mInUse ? qvsetup::kInUseText : "QvNetSetup does not remove kernel drivers.",
              ErrorText(lDriver));
  }
  fs::remove_all(lBench.Sys() + "/module/e1000e");
  // With its module folder gone the driver is no longer there for a new scan, and the release
  // fallback must not hide that.
  EXPECT_EQ("Not installed!", Text(*lBench.App(true)->FindDriver("E1Express"), "Status"));
}

// The tree mixes devices that the scan must skip with devices it must list, so the test covers the
// choice of adapters, the driver shown for each, and the numbering across skipped entries.
TEST(NetSetupScan, AdaptersAreTheSupportedPciDevicesWithAnInterface) {
  SetupBench lBench;
  // The blank after the comma is deliberate: gb3 must still be recognised as FastNic's.
  lBench.Service("FastNic", "[Parameters]\nInterfaces=text:gb1, gb3\n");
  lBench.AddPci("0000:00:02.0", "0x10ec", "0x100e", "rt0", "r8169");      // another vendor
  lBench.AddPci("0000:00:03.0", "0x8086", "0x10d3", "em0", "e1000e");     // not in the table
  lBench.AddPci("0000:00:04.0", "0x8086", "0x100e", "");                  // no network interface
  lBench.AddPci("0000:00:05.0", "0x8086", "0x100e", "gb0", "e1000", 3);   // the kernel's e1000
  lBench.AddPci("0000:00:06.0", "0x8086", "0x105e", "gb1", "e1000e");     // PCI Express on FastNic
  lBench.AddPci("0000:00:07.0", "0x8086", "0x107d", "gb2", "e1000e", 4);  // PCI Express, the kernel's
  lBench.AddPci("0000:00:08.0", "0x8086", "0x1076", "gb3");               // on FastNic without a driver
  lBench.AddPci("0000:00:09.0", "0x8086", "0x1010", "gb4");               // no driver at all
  qvtest::WriteFile(lBench.Sys() + "/bus/pci/devices/0000:00:0a.0", "not a device");  // unreadable
  // A file in the services folder that is not a driver's .ini must survive the scan untouched; the
  // comparison of the trees at the end covers it.
  qvtest::WriteFile(lBench.Root() + "/Config/Services/notes.inf", "kept");
  // Taken before the app exists, so that anything the constructor or the scan would create, change
  // by name or delete shows up as a difference.
  const std::set<std::string> lBefore = lBench.Tree();

  auto lApp = lBench.App(false);
  // The index counts all PCI entries from 0, skipped ones included: 02.0, 03.0 and 04.0 take 0 to
  // 2, so gb0 at 05.0 gets 3 and gb4 at 09.0 gets 7. FastNic's interface list wins over the
  // kernel's binding: gb1 is bound to e1000e in the tree but shows FastNic.
  const struct {
    const char* mService;
    const char* mInterface;
    const char* mSlot;
    const char* mDescription;
    int64_t mIndex;
  } kExpected[] = {
      {"e1000", "gb0", "3", "Intel PRO/1000 Grabber Adapter (82540 EM)", 3},
      {"FastNic", "gb1", "", "Intel PRO/1000 Grabber Adapter (82571 EB)", 4},
      {"e1000e", "gb2", "4", "Intel PRO/1000 Grabber Adapter (82572 EI)", 5},
      {"FastNic", "gb3", "", "Intel PRO/1000 Grabber Adapter (82541 GI)", 6},
      {"", "gb4", "", "Intel PRO/1000 Grabber Adapter (82546 EB)", 7},
  };
  // Asserted rather than expected, because the loop below indexes the adapters by the size of this
  // table.
  ASSERT_EQ(std::size(kExpected), lApp->Adapters().size());
  for (size_t lAt = 0; lAt < std::size(kExpected); ++lAt) {
    const QvParameterRepository& lAdapter = *lApp->Adapters()[lAt];
    EXPECT_EQ(kExpected[lAt].mService, Text(lAdapter, "Service")) << lAt;
    // An adapter without a driver has no "Service" parameter at all; an empty one would not do.
    EXPECT_EQ(*kExpected[lAt].mService != '\0', qvsetup::HasParameterNamed(lAdapter, "Service")) << lAt;
    EXPECT_EQ(kExpected[lAt].mInterface, Text(lAdapter, "Interface")) << lAt;
    EXPECT_EQ(kExpected[lAt].mSlot, Text(lAdapter, "Slot")) << lAt;
    EXPECT_EQ(kExpected[lAt].mDescription, Text(lAdapter, "Device Description")) << lAt;
    EXPECT_EQ("Ethernet Controller", Text(lAdapter, "Device Class")) << lAt;
    EXPECT_EQ(std::to_string(kExpected[lAt].mIndex), Text(lAdapter, "Index")) << lAt;
  }
  const QvParameterRepository& lFirst = *lApp->Adapters()[0];
  // The record's name is the same kind of label for an adapter on the kernel's driver: this one
  // belongs to e1000.
  EXPECT_EQ("FastNic Network Adapter", std::string(lFirst.GetName().c_str_ascii()));
  // The tree holds "0x100e"; the shown text has no prefix and upper-case digits.
  EXPECT_EQ("100E", Text(lFirst, "Device ID"));
  EXPECT_EQ("8086", Text(lFirst, "Vendor ID"));
  EXPECT_EQ("PCI\\VEN_8086&DEV_100E&SUBSYS_00000000&REV_00\\0000:00:05.0",
            Text(lFirst, "Device Instance ID"));
  // Taken from the address 0000:00:05.0, whose last three parts are bus, device and function.
  EXPECT_EQ("PCI bus 0, device 5, function 0", Text(lFirst, "LocationInformation"));
  // The order is the one in which the properties list the parameters. gb0 serves as the sample
  // because it has both a driver and a slot.
  const char* const kOrder[] = {"Index",
                                "Device Instance ID",
                                "Device ID (Int)",
                                "Device ID",
                                "Vendor ID (Int)",
                                "Vendor ID",
                                "Service",
                                "Device Description",
                                "Device Class",
                                "LocationInformation",
                                "Slot",
                                "Interface"};
  ASSERT_EQ(std::size(kOrder), lFirst.GetParameterCount());
  for (uint32_t lIndex = 0; lIndex < lFirst.GetParameterCount(); ++lIndex) {
    EXPECT_EQ(kOrder[lIndex], std::string(lFirst.GetParameterNameByIndex(lIndex).c_str_ascii()));
    EXPECT_TRUE(lFirst.IsReadOnlyByIndex(lIndex)) << kOrder[lIndex];
    // Positions 2 and 4 are the two "(Int)" numbers, hidden because the readable "Device ID" and
    // "Vendor ID" follow them.
    EXPECT_EQ(lIndex == 2 || lIndex == 4, lFirst.IsHiddenByIndex(lIndex)) << kOrder[lIndex];
  }
  // Counts: FastNic's two (a PCI Express one among them), one of each kernel driver; none without a driver.
  EXPECT_EQ(2u, lApp->AdapterCount("FastNic"));
  EXPECT_EQ(1u, lApp->AdapterCount("e1000"));
  // The count is asked for by the record's name in lower case, while the adapter's "Service" says
  // e1000e; both must lead to the same driver.
  EXPECT_EQ(1u, lApp->AdapterCount("e1express"));
  EXPECT_EQ("2", Text(*lApp->FindDriver("FastNic"), "Instance Count"));
  // FastNic has a service file, which alone would permit the removal as in StatusRule, but two
  // adapters use it.
  EXPECT_FALSE(qvsetup::HasParameterNamed(*lApp->FindDriver("FastNic"), "Remove Permitted"));
  // A scan deletes nothing, and writes nothing either.
  EXPECT_EQ(lBefore, lBench.Tree());
}

// The filter can be bound to the Ethernet interfaces that FastNic does not hold, whether they
// belong to a PCI adapter or not. Its interface list decides which of them are enabled; the others
// are still listed, as disabled.
TEST(NetSetupScan, TheFilterBindsTheEthernetInterfacesFastNicLacks) {
  SetupBench lBench;
  lBench.Service("FastNic", "[Parameters]\nInterfaces=text:gb1\n");
  lBench.AddPci("0000:00:05.0", "0x8086", "0x100e", "gb0", "e1000");
  lBench.AddPci("0000:00:06.0", "0x8086", "0x100e", "gb1");
  // Of these three only veth7, given type "1", turns up among the bindings. lo and wg0 have other
  // types and stay out, even under "*".
  lBench.AddNet("lo", "772");
  lBench.AddNet("veth7", "1");
  lBench.AddNet("wg0", "65534");
  struct Case {
    const char* mService;  // CorvelFilter.ini, null for none
    const char* mLines;    // the binding lines of --list
  };
  // What makes the filter installed is that the "Interfaces" entry exists, not what it holds: a
  // file with only a version gives no bindings, while an empty list gives two disabled ones.
  // Naming gb1 in the list has no effect, since FastNic has that interface.
  const Case kCases[] = {
      {.mService = nullptr, .mLines = ""},
      {.mService = "[Service]\nVersion=text:0.1\n", .mLines = ""},
      {.mService = "[Parameters]\nInterfaces=text:*\n",
       .mLines = "binding \"gb0\" state=Enabled\nbinding \"veth7\" state=Enabled\n"},
      {.mService = "[Parameters]\nInterfaces=text:veth7,gb1\n",
       .mLines = "binding \"gb0\" state=Disabled\nbinding \"veth7\" state=Enabled\n"},
      {.mService = "[Parameters]\nInterfaces=text:\n",
       .mLines = "binding \"gb0\" state=Disabled\nbinding \"veth7\" state=Disabled\n"},
  };
  for (const Case& lCase : kCases) {
    // The bench is shared by the cases, so the file of the case before has to go first. Removing
    // one that is not there is no error.
    fs::remove(lBench.ServiceFile("CorvelFilter"));
    if (lCase.mService != nullptr) lBench.Service("CorvelFilter", lCase.mService);
    auto lApp = lBench.App(false);
    std::string lLines;
    for (const auto& lBinding : lApp->Bindings()) {
      lLines += "binding \"" + Text(*lBinding, "Network Display Name") + "\" state=" +
                (Text(*lBinding, "Network Binding Path State") == "1" ? "Enabled" : "Disabled") + "\n";
    }
    const std::string lLabel = lCase.mService != nullptr ? lCase.mService : "(none)";
    EXPECT_EQ(lCase.mLines, lLines) << lLabel;
    // Can be told from the expected lines because disabled bindings are listed too: an installed
    // filter has lines in each of these cases, even with an empty list.
    const bool lInstalled = *lCase.mLines != '\0';
    EXPECT_EQ(lInstalled ? 3u : 0u, lApp->FilterComponentRecord()->GetParameterCount()) << lLabel;
    // The filter counts as one instance however many interfaces it is bound to.
    EXPECT_EQ(lInstalled ? 1u : 0u, lApp->FilterComponentRecord()->InstanceCount()) << lLabel;
    // Removable only while its file is there and no interface list binds it.
    EXPECT_EQ(lCase.mService != nullptr && !lInstalled,
              qvsetup::HasParameterNamed(*lApp->FilterRecord(), "Remove Permitted"))
        << lLabel;
    EXPECT_EQ(lInstalled ? "1" : "", Text(*lApp->FilterRecord(), "Instance Count")) << lLabel;
  }
}

// Runs the built program as a child process and compares its whole output, so a change in wording,
// order or spacing of --list fails here.
TEST(NetSetupProgram, ListPrintsAdaptersDriversAndBindings) {
  SetupBench lBench;
  lBench.Service("FastNic", "[Parameters]\nInterfaces=text:gb1\n[Service]\nVersion=text:0.0.5\n");
  lBench.Service("CorvelFilter", "[Parameters]\nInterfaces=text:*\n");
  lBench.Deliver("FastNic");
  lBench.AddPci("0000:00:05.0", "0x8086", "0x100e", "gb0", "e1000", 2);
  lBench.AddPci("0000:00:06.0", "0x8086", "0x100e", "gb1");
  // The two variables are set for this one command only and point the program at the bench's
  // folders instead of the real installation and /sys. The quotes keep a path with blanks in one
  // piece.
  const std::string lCommand = "ORVEXGIGE_ROOT='" + lBench.Root() + "' QV_SYSFS_ROOT='" + lBench.Sys() +
                               "' " + QV_NETSETUP + " --list 2>/dev/null";
  FILE* lPipe = popen(lCommand.c_str(), "r");
  ASSERT_NE(nullptr, lPipe);
  std::string lOutput;
  char lBuffer[512];
  while (fgets(lBuffer, sizeof(lBuffer), lPipe) != nullptr) lOutput += lBuffer;
  // pclose gives the child's wait status; 0 means that it ended by itself with exit code 0.
  EXPECT_EQ(0, pclose(lPipe));
  // "-" stands for an empty value. E1000 is in use yet "Not installed!", because gb0 is bound to
  // it while the tree has no module folder for it. The filter is in use through "*" but has no
  // recorded version. gb1 gets no binding line since it is FastNic's.
  EXPECT_EQ(
      "adapter \"Intel PRO/1000 Grabber Adapter (82540 EM)\" service=e1000 interface=gb0 slot=2\n"
      "adapter \"Intel PRO/1000 Grabber Adapter (82540 EM)\" service=FastNic interface=gb1 slot=-\n"
      "driver \"FastNic\" in-use=Yes installed=0.0.5 current=" QV_PROJECT_VERSION
      " status=\"OK, but update to newer version is recommended!\" remove=0 update=1\n"
      "driver \"E1000\" in-use=Yes installed=- current=- status=\"Not installed!\" remove=0 update=0\n"
      "driver \"E1Express\" in-use=No installed=- current=- status=\"Not installed!\" remove=0 update=0\n"
      "driver \"Universal IP Filter Driver\" in-use=Yes installed=- current=- status=\"Not installed!\" "
      "remove=0 "
      "update=0\n"
      "driver \"High Memory Driver\" in-use=No installed=- current=- status=\"Not installed!\" remove=0 "
      "update=0\n"
      "binding \"gb0\" state=Enabled\n",
      lOutput);
  // A wrong argument must end with code 2. The shift takes the exit code out of the wait status
  // that system returns.
  EXPECT_EQ(2, system((std::string(QV_NETSETUP) + " --bad >/dev/null 2>&1; exit $?").c_str()) >> 8);
}

// Both apps work on the same bench, so they compete for one lock. It belongs to the app object
// that took it and is released when that object is destroyed.
TEST(NetSetupProgram, OneInstanceAtATimeHoldsTheConfiguration) {
  SetupBench lBench;
  auto lFirst = lBench.App(true);
  auto lSecond = lBench.App(true);
  EXPECT_TRUE(lFirst->Lock());
  EXPECT_FALSE(lSecond->Lock());
  // The second app can take the lock only after this; nothing else here releases it.
  lFirst.reset();
  EXPECT_TRUE(lSecond->Lock());
  // The question of a restart never comes: it rescans and tells that none was started.
  lBench.AddPci("0000:00:05.0", "0x8086", "0x100e", "gb0", "e1000");
  // The adapter was added after lSecond had been made, so finding it afterwards proves that the
  // call scanned again. The 0 stands for no restart.
  EXPECT_EQ(0, lSecond->AskForReboot("prefix"));
  EXPECT_EQ(1u, lSecond->Adapters().size());
}

// Changes need root; without it every one fails with the same text and changes nothing.
TEST(NetSetupChanges, WithoutRootEveryChangeFails) {
  SetupBench lBench;
  lBench.Service("FastNic", "[Service]\nVersion=text:0.0.1\n");
  lBench.Deliver("FastNic");
  lBench.Deliver("CorvelFilter");
  lBench.Deliver("AmbrelHighMem");
  // Kept to prove that the refused update did not touch the recorded 0.0.1, although a newer
  // version is delivered.
  const std::string lBefore = qvtest::ReadFile(lBench.ServiceFile("FastNic"));
  auto lApp = lBench.App(false);
  EXPECT_EQ(qvsetup::kNotRootText, lApp->ReadOnlyNotice());
  for (const auto& lDriver : lApp->Drivers()) {
    for (bool lRemove : {false, true}) {
      const std::string lLabel =
          std::string(lDriver->GetName().c_str_ascii()) + (lRemove ? " remove" : " update");
      // Updating the two kernel drivers is left out, since their update only shows the manual
      // steps. Their removal is still checked, and it gives the text about root: that check comes
      // before those for use and for kernel drivers.
      if (!lRemove && std::string(lDriver->GetName().c_str_ascii()).rfind("E1", 0) == 0) continue;
      EXPECT_EQ(QV_RESULT_STATE_ERROR, lRemove ? lDriver->Remove(nullptr) : lDriver->Update(nullptr))
          << lLabel;
      EXPECT_EQ(qvsetup::kNotRootText, ErrorText(*lDriver)) << lLabel;
    }
  }
  EXPECT_EQ(lBefore, qvtest::ReadFile(lBench.ServiceFile("FastNic")));
  // Both modules were delivered without a service file, so an update that went ahead would have
  // created one.
  EXPECT_FALSE(fs::exists(lBench.ServiceFile("CorvelFilter")));
  EXPECT_FALSE(fs::exists(lBench.ServiceFile("AmbrelHighMem")));
}

// The variables that redirect the installation root and sysfs work in a normal run but must have
// no effect in secure execution. There the root is the folder above the program's own Binaries
// folder and sysfs is /sys.
TEST(NetSetupChanges, SecureExecutionIgnoresTheRootVariables) {
  qvtest::ScopedEnv lRoot("ORVEXGIGE_ROOT", "/tmp/qv107-elsewhere");
  qvtest::ScopedEnv lSys("QV_SYSFS_ROOT", "/tmp/qv107-sys");
  EXPECT_EQ("/tmp/qv107-elsewhere", SetupApp().Context().mRoot);
  EXPECT_EQ("/tmp/qv107-sys", SetupApp().Context().mSysfs);
  // Forces the secure state for the app made next. It lasts until std::nullopt takes it back, so
  // nothing made later in the process inherits it.
  qvp::SetSecureExecution(true);
  SetupApp lSecure;
  // Computed while the secure state is still on, under the same conditions as lSecure's own root.
  const std::string lOwnRoot = qvp::ParentFolder(qvp::BinariesFolder());
  qvp::SetSecureExecution(std::nullopt);
  EXPECT_NE("/tmp/qv107-elsewhere", lSecure.Context().mRoot);
  EXPECT_EQ(lOwnRoot, lSecure.Context().mRoot);
  EXPECT_EQ("/sys", lSecure.Context().mSysfs);
}

// Follows one installation through updates, a replaced program and removals. Each stage works on
// the files the stage before left behind, so the order of the blocks matters.
TEST(NetSetupChanges, UpdateGrantsTheCapabilitiesAndRemoveTakesThemBack) {
  if (geteuid() != 0) GTEST_SKIP() << "file capabilities are given by root only";
  SetupBench lBench;
  lBench.Deliver("FastNic");
  lBench.Deliver("CorvelFilter");
  lBench.Deliver("AmbrelHighMem");
  // The bench's programs carry the stamp by which KitPrograms finds them. notes.txt lies in the
  // same folder without one and must be passed over, and QvNetSetup is left out although it is
  // stamped.
  const std::string lViewer = lBench.Program("OrvexGigE");
  const std::string lSelf = lBench.Program("QvNetSetup");
  qvtest::WriteFile(lBench.Root() + "/bin/notes.txt", "no stamp");
  lBench.AddPci("0000:00:05.0", "0x8086", "0x100e", "gb0");

  // Update records the delivered version and gives the stamped programs, the tool excepted, both
  // capabilities.
  auto lApp = lBench.App(true);
  ASSERT_EQ(QV_RESULT_OK, lApp->FindDriver("FastNic")->Update(nullptr))
      << ErrorText(*lApp->FindDriver("FastNic"));
  EXPECT_TRUE(qvsetup::HasNetworkCapabilities(lViewer));
  EXPECT_FALSE(qvsetup::HasNetworkCapabilities(lSelf));
  EXPECT_EQ(std::vector<std::string>{lViewer}, qvsetup::KitPrograms(lApp->Context()));
  ASSERT_EQ(QV_RESULT_OK, lApp->FindDriver("High Memory Driver")->Update(nullptr));
  // A new app reads back from disk what the updates wrote, instead of trusting the records that
  // were changed in memory.
  lApp = lBench.App(true);
  for (const char* lName : {"FastNic", "High Memory Driver"}) {
    EXPECT_EQ(QV_PROJECT_VERSION, Text(*lApp->FindDriver(lName), "Installed Version")) << lName;
    EXPECT_EQ("OK", Text(*lApp->FindDriver(lName), "Status")) << lName;
  }

  // A program replaced by a new build has lost them: the update is recommended again and gives them back.
  lBench.Program("OrvexGigE");
  lApp = lBench.App(true);
  EXPECT_TRUE(qvsetup::HasParameterNamed(*lApp->FindDriver("FastNic"), "Update Recommended"));
  EXPECT_EQ("OK, but update to newer version is recommended!", Text(*lApp->FindDriver("FastNic"), "Status"));
  // The filter's update is used on purpose: updating either network driver gives the capabilities
  // to the programs, not just FastNic's.
  ASSERT_EQ(QV_RESULT_OK, lApp->FilterRecord()->Update(nullptr));
  EXPECT_TRUE(qvsetup::HasNetworkCapabilities(lViewer));

  // Bound to an interface, FastNic stays; the filter goes, and the capabilities with the last of them.
  lBench.Service("FastNic",
                 "[Parameters]\nInterfaces=text:gb0\n[Service]\nVersion=text:" QV_PROJECT_VERSION "\n");
  lApp = lBench.App(true);
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lApp->FindDriver("FastNic")->Remove(nullptr));
  EXPECT_EQ(qvsetup::kInUseText, ErrorText(*lApp->FindDriver("FastNic")));
  EXPECT_TRUE(fs::exists(lBench.ServiceFile("FastNic")));
  // FastNic is still installed at this point, so taking the filter away must leave the viewer its
  // capabilities.
  EXPECT_EQ(QV_RESULT_OK, lApp->FilterRecord()->Remove(nullptr));
  EXPECT_FALSE(fs::exists(lBench.ServiceFile("CorvelFilter")));
  EXPECT_TRUE(qvsetup::HasNetworkCapabilities(lViewer));
  // Written again without "Interfaces", which ends FastNic's use and lets the removal below
  // succeed.
  lBench.Service("FastNic", "[Service]\nVersion=text:" QV_PROJECT_VERSION "\n");
  lApp = lBench.App(true);
  EXPECT_EQ(QV_RESULT_OK, lApp->FindDriver("FastNic")->Remove(nullptr))
      << ErrorText(*lApp->FindDriver("FastNic"));
  EXPECT_FALSE(fs::exists(lBench.ServiceFile("FastNic")));
  // The High Memory Driver is still installed here, so it does not count: the capabilities depend
  // on FastNic and the filter alone.
  EXPECT_FALSE(qvsetup::HasNetworkCapabilities(lViewer));
  EXPECT_EQ("Not installed!", Text(*lBench.App(true)->FindDriver("FastNic"), "Status"));
}

// An update gives capabilities only when the program, its folders and the folder above the root
// can be written by root alone. Each case spoils exactly one of these paths and expects a refusal
// that names it.
TEST(NetSetupChanges, CapabilitiesAreRefusedWhereOthersMayWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "file capabilities are given by root only";
  SetupBench lBench;
  lBench.Deliver("FastNic");
  const std::string lViewer = lBench.Program("OrvexGigE");
  struct Case {
    std::string mPath;
    mode_t mMode;
    uid_t mOwner;
  };
  // Three ways to spoil a path: write permission for others (0777, 0757), for a group that is not
  // root's (0775), or an owner other than root (65534), which is refused even with mode 0755.
  const Case kCases[] = {
      {.mPath = lBench.Root() + "/bin", .mMode = 0777, .mOwner = 0},
      {.mPath = lBench.Root() + "/Binaries", .mMode = 0757, .mOwner = 0},
      {.mPath = lBench.Root() + "/Config", .mMode = 0775, .mOwner = 0},
      {.mPath = lBench.Root(), .mMode = 0755, .mOwner = 65534},
      {.mPath = lViewer, .mMode = 0757, .mOwner = 0},
      // Whoever may rename a folder above the root may swap the whole installation.
      {.mPath = qvp::ParentFolder(lBench.Root()), .mMode = 0755, .mOwner = 65534},
      {.mPath = qvp::ParentFolder(lBench.Root()), .mMode = 0777, .mOwner = 0},
      {.mPath = qvp::ParentFolder(lBench.Root()), .mMode = 0775, .mOwner = 0},
  };
  for (const Case& lCase : kCases) {
    // Keeps owner, group and mode, so that the next case starts with just its own path spoiled.
    struct stat lOld {};
    ASSERT_EQ(0, stat(lCase.mPath.c_str(), &lOld));
    ASSERT_EQ(0, chmod(lCase.mPath.c_str(), lCase.mMode));
    // For a path that root keeps, the group becomes 65534. Without this the 0775 rows would test
    // root's own group, which is allowed to write, as the end of the test shows.
    ASSERT_EQ(0, chown(lCase.mPath.c_str(), lCase.mOwner, lCase.mOwner == 0 ? 65534 : lCase.mOwner));
    auto lApp = lBench.App(true);
    EXPECT_EQ(QV_RESULT_INTERNAL_ERROR, lApp->FindDriver("FastNic")->Update(nullptr)) << lCase.mPath;
    const std::string lError = ErrorText(*lApp->FindDriver("FastNic"));
    // The message has to begin with the refused path. Only its first 200 characters are compared,
    // so a very long temporary path need not appear whole.
    EXPECT_EQ(0u, lError.find(lCase.mPath.substr(0, 200))) << lError;
    EXPECT_FALSE(qvsetup::HasNetworkCapabilities(lViewer)) << lCase.mPath;
    // A refused update leaves no service file behind, so the driver does not look installed
    // afterwards.
    EXPECT_FALSE(fs::exists(lBench.ServiceFile("FastNic"))) << lCase.mPath;
    ASSERT_EQ(0, chown(lCase.mPath.c_str(), lOld.st_uid, lOld.st_gid));
    // Runs after chown, because changing the owner can clear the set-id bits of a file. The mask
    // drops the file type bits of st_mode, which chmod does not take.
    ASSERT_EQ(0, chmod(lCase.mPath.c_str(), lOld.st_mode & 07777));
  }
  // Root's own group may write a folder, and a sticky folder of root's (as /tmp) may be above.
  ASSERT_EQ(0, chmod((lBench.Root() + "/bin").c_str(), 0775));
  // The same folder with 0777 was refused above. The sticky bit makes the difference: in such a
  // folder only the owner of an entry, the owner of the folder or root may rename it.
  ASSERT_EQ(0, chmod(qvp::ParentFolder(lBench.Root()).c_str(), 01777));
  EXPECT_EQ(QV_RESULT_OK, lBench.App(true)->FindDriver("FastNic")->Update(nullptr));
  EXPECT_TRUE(qvsetup::HasNetworkCapabilities(lViewer));
}
