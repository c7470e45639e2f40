// The support report: its sections against golden texts over fake installation roots and a fake sysfs,
// the settings dump's type rows, the device search in network namespaces, the program's --output, and
// the dialog on the offscreen platform.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "QvSimulatedDevice.h"
#include "info_dialog.h"
#include "net_lab.h"
#include "qv_ui_test.h"
#include "qv_wait.h"
#include "qvp/clock.h"
#include "qvp/ui/application.h"
#include "qvp/ui/controls.h"
#include "qvp/ui/message_box.h"
#include "qvp/ui/shell.h"
#include "qvp/ui/timers.h"
#include "support_report.h"
#include "temp_folder.h"

namespace {

using namespace qvreport;
namespace fs = std::filesystem;

const std::string kRN = "\r\n";

// Every line feed of the text ends a "\r\n".
bool AllLinesEndInCRLF(const std::string& aText) {
  // A line feed at index 0 counts as a failure without a look at the character before it, which
  // does not exist. A "\r" that no line feed follows passes, and so does an empty text.
  for (size_t lIndex = 0; lIndex < aText.size(); ++lIndex)
    if (aText[lIndex] == '\n' && (lIndex == 0 || aText[lIndex - 1] != '\r')) return false;
  return true;
}

// The report from aHeader on (the sections before it describe this machine).
std::string From(const std::string& aReport, const std::string& aHeader) {
  // The first match counts, so aHeader must be long enough to miss earlier sections:
  // "ORVEXGIGE_ROOT FILE LIST" skips the shorter "ORVEXGIGE_ROOT" header that comes before it.
  size_t lAt = aReport.find(aHeader);
  // A missing header gives an empty string, so the caller's comparison fails and prints the
  // expected text; substr with npos would throw instead.
  return lAt == std::string::npos ? std::string() : aReport.substr(lAt);
}

// The part from aHeader up to aNext, without aNext. The two empty lines that lead the next header
// still belong to the result, which is why expected texts end in an extra "\r\n\r\n". The search
// for aNext starts at aHeader, so an earlier aNext does not cut the text short; when none follows,
// the result runs to the end of the report.
std::string Between(const std::string& aReport, const std::string& aHeader, const std::string& aNext) {
  std::string lRest = From(aReport, aHeader);
  size_t lEnd = lRest.find(aNext);
  return lEnd == std::string::npos ? lRest : lRest.substr(0, lEnd);
}

// Gives a file fixed times that the golden listing can name. It returns void because ASSERT_EQ
// needs that, and a failed assert leaves this helper alone, not the test that called it.
void SetTimes(const std::string& aPath) {
  // 2021-03-04 05:06:07 UTC accessed, 2020-01-02 03:04:05 UTC modified.
  timespec lTimes[2] = {{1614834367, 0}, {1577934245, 0}};
  // AT_SYMLINK_NOFOLLOW stamps a link itself. For "/sub/loop", which leads to "..", following it
  // would stamp the installation root and leave the link with the time it was made.
  ASSERT_EQ(0, utimensat(AT_FDCWD, aPath.c_str(), lTimes, AT_SYMLINK_NOFOLLOW)) << aPath;
}

// Creation times come from the file system: the listing's own are replaced by a fixed text.
std::string WithoutCreationTimes(const std::string& aText) {
  // "Created 2024/05/06 07:08:09" becomes "Created <time>". A creation time in another format is
  // not matched and stays, so the comparison with the golden text still notices a change of
  // format.
  return std::regex_replace(aText, std::regex("Created [0-9/]+ [0-9:]+"), "Created <time>");
}

// A found device with fixed numbers; name, mode and multicast address vary. In the golden block
// mode 1 reads "Windows Network Stack" and mode 3 "Univeral IP Filter", module 66 with sub-module
// 3 reads "66.3", and the adapter reads 02:10:6A:00:00:01. An empty aMulticast gives a block
// without the "Multicast Address" line.
QvDeviceFinder::DeviceEntry Device(const char* aName, uint32_t aMode, const char* aMulticast) {
  QvDeviceFinder::DeviceEntry lEntry;
  lEntry.mName = aName;
  lEntry.mMode = aMode;
  lEntry.mAdapterID = QvAdapterID(0x02, 0x10, 0x6A, 0, 0, 1);
  lEntry.mDeviceID = 1;
  lEntry.mModuleID = 66;
  lEntry.mSubModuleID = 3;
  lEntry.mVersionMajor = 2;
  lEntry.mVersionMinor = 9;
  lEntry.mVendorID = 7;
  lEntry.mIPAddress = "[10.106.1.2]";
  lEntry.mMulticastAddress = aMulticast;
  return lEntry;
}

// A fake installation: programs with and without a stamp, Binaries (with and without stamped files, or
// empty), a sub-folder whose link leads back to the root, and the performance driver's settings.
class FakeRoot {
 public:
  // With false the installation is two empty folders, bin and Binaries. Root() can be called here
  // although mFolder is declared last, since members are constructed before the body of the
  // constructor runs.
  explicit FakeRoot(bool aFilled = true) {
    fs::create_directories(Root() + "/bin");
    fs::create_directories(Root() + "/Binaries");
    if (!aFilled) return;
    // The stamped library is expected to show QV_PROJECT_VERSION in the version list, libPlain.so
    // "No Version". notes.txt appears in the file listing but not among the versions, whose
    // pattern is "*.so".
    fs::copy_file(QV_STAMPED_LIBRARY, Root() + "/Binaries/libStamped.so");
    qvtest::WriteFile(Root() + "/Binaries/libPlain.so", "not a library");
    qvtest::WriteFile(Root() + "/Binaries/notes.txt", "not listed");
    // The program under test doubles as the stamped program in bin; start.sh is the one without a
    // stamp.
    fs::copy_file(QV_SUPPORT_REPORT, Root() + "/bin/QvSupportReport");
    qvtest::WriteFile(Root() + "/bin/start.sh", "#!/bin/sh\n");
    fs::create_directories(Root() + "/sub");
    // From root/sub the target ".." is the root again, so a listing that followed the link would
    // go round in circles. The golden text has "loop" as a plain entry with times of its own.
    fs::create_symlink("..", Root() + "/sub/loop");
    // Stamped last, because writing a file sets its modification time anew. A test that adds a
    // file and compares its times must stamp it too, as the golden test does for FastNic.ini.
    for (const char* lFile : {"/Binaries/libStamped.so", "/Binaries/libPlain.so", "/Binaries/notes.txt",
                              "/bin/QvSupportReport", "/bin/start.sh", "/sub/loop"})
      SetTimes(Root() + lFile);
  }
  // The installation is the sub-folder "root" of the temporary folder. File() therefore names
  // things beside it and outside the installation: the outside program, the configuration file,
  // the fake sysfs and the saved report.
  std::string Root() const { return mFolder.File("root"); }
  std::string File(const std::string& aName) const { return mFolder.File(aName); }

  ReportOptions Options() const {
    ReportOptions lOptions;
    lOptions.mHasRoot = true;
    lOptions.mRoot = Root();
    // The constructor makes no "sys" folder, so the PCI key has no sub-keys unless the test
    // creates devices there.
    lOptions.mSysfsRoot = File("sys");
    // A function that finds nothing, not an empty std::function: an empty one would make the
    // report run the finder's real search on the machine's network.
    lOptions.mFindDevices = [](unsigned int) { return QvDeviceFinder::DeviceList(); };
    return lOptions;
  }

 private:
  qvtest::TempFolder mFolder;
};

// Runs WriteReport on the calling thread and checks its result in three places: the return value,
// the done flag and the stored result. A report that ended early is returned as well, so tests can
// check where it stopped. The calling thread matters to the network tests, since the network
// section describes that thread's namespace.
std::string Report(const ReportOptions& aOptions, QvResult aExpected = QV_RESULT_OK) {
  ReportText lText;
  EXPECT_EQ(aExpected, WriteReport(aOptions, lText));
  EXPECT_TRUE(lText.IsDone());
  EXPECT_EQ(aExpected, lText.GetResult());
  return lText.Copy();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// The settings dump

TEST(SupportReportDump, EveryTypeHasItsText) {
  struct Case {
    RegValue mValue;
    const char* mText;
  };
  using std::string_literals::operator""s;
  // The s suffix keeps the zero bytes inside the data, where a plain literal would end at the
  // first one. The list's five bytes a, 0, b, 0, 0 read "a,b,": two of the zeros become commas and
  // one leaves no trace. Byte dumps put a space after every byte, the last included, so "BINARY"
  // with no data still ends in a space. A type code without a name, here 11, shows its number and
  // its bytes.
  const Case kCases[] = {
      {.mValue = {"n", RegValue::NONE, "\x01\xAB"s}, .mText = "VALUE n: NONE 01 AB "},
      {.mValue = RegValue::Text("Name", "Left camera"), .mText = "VALUE Name: SZ Left camera"},
      {.mValue = {"Path", RegValue::EXPAND_SZ, "%SystemRoot%\\x\0"s},
       .mText = "VALUE Path: EXPAND_SZ %SystemRoot%\\x"},
      {.mValue = RegValue::Bytes("Mac", "\x00\x11\xFF"s), .mText = "VALUE Mac: BINARY 00 11 FF "},
      {.mValue = RegValue::Number("RxBufferQty", 100), .mText = "VALUE RxBufferQty: DWORD 100"},
      {.mValue = {"Big", RegValue::DWORD_BIG_ENDIAN, "\x01\x00\x00\x00"s},
       .mText = "VALUE Big: DWORD_BIG_ENDIAN 1"},
      {.mValue = {"List", RegValue::MULTI_SZ, "a\0b\0\0"s}, .mText = "VALUE List: MULTI_SZ a,b,"},
      {.mValue = {"Res", RegValue::RESOURCE_LIST, "\x10\x20"s}, .mText = "VALUE Res: RESOURCE_LIST 10 20 "},
      {.mValue = {"Odd", 11, "\x7F"s}, .mText = "VALUE Odd: Type 11 7F "},
      {.mValue = {"Empty", RegValue::BINARY, ""}, .mText = "VALUE Empty: BINARY "},
  };
  // The value's name in the message tells which row failed; the remaining rows still run.
  for (const Case& lCase : kCases) EXPECT_EQ(lCase.mText, FormatValue(lCase.mValue)) << lCase.mValue.mName;
}

TEST(SupportReportDump, KeysIndentTheirValuesAndSubKeysByTabs) {
  // Built from the innermost key outwards, because a RegKey holds its sub-keys by value: whatever
  // is added to lTable after it was copied into lAdapter would not reach the dump.
  RegKey lTable{"Table", {RegValue::Number("0", 5)}, {}};
  RegKey lAdapter{"00-11-22-AA-BB-CC", {RegValue::Text("Mode", "fast")}, {lTable}};
  RegKey lTop{"TOP\\Key", {RegValue::Number("A", 1)}, {lAdapter}};
  std::string lNormal;
  // At indent 0 the top key has no tab and its value one; the sub-key stands at 1 with its value
  // at 2, and "Table" at 2 with its value at 3. The empty line after a key's values comes before
  // its first sub-key.
  DumpKey(lTop, 0, lNormal);
  EXPECT_EQ(
      "KEY TOP\\Key\r\n\tVALUE A: DWORD 1\r\n\r\n"
      "\tKEY 00-11-22-AA-BB-CC\r\n\t\tVALUE Mode: SZ fast\r\n\r\n"
      "\t\tKEY Table\r\n\t\t\tVALUE 0: DWORD 5\r\n\r\n",
      lNormal);
  // The top form: its own line without a tab, its sub-keys at indent 1 like the values.
  std::string lTopForm;
  // For this key the expected text equals that of DumpKey at indent 0, so a change to one form
  // that is not made to the other shows up here.
  DumpTopKey(lTop, lTopForm);
  EXPECT_EQ(
      "KEY TOP\\Key\r\n\tVALUE A: DWORD 1\r\n\r\n"
      "\tKEY 00-11-22-AA-BB-CC\r\n\t\tVALUE Mode: SZ fast\r\n\r\n"
      "\t\tKEY Table\r\n\t\t\tVALUE 0: DWORD 5\r\n\r\n",
      lTopForm);
  std::string lIndented;
  // A key without values or sub-keys still gets its empty line, and the indent applies to the
  // "KEY" line itself.
  DumpKey(RegKey{"Solo", {}, {}}, 2, lIndented);
  EXPECT_EQ("\t\tKEY Solo\r\n\r\n", lIndented);
}

TEST(SupportReportDump, PciDevicesAreGroupedByKindWithTheirAddressAndDriver) {
  qvtest::TempFolder lSys;
  // Writes one device folder the way sysfs lays it out, with a line feed after every value; the
  // expected dump shows none, so the reader has to strip it. Sub-system vendor 0x1af4 and device
  // 0x0001 come out as SUBSYS_00011AF4: the device first, then the vendor, in capitals.
  auto lDevice = [&](const char* aAddress, const char* aVendor, const char* aDevice, const char* aClass,
                     const char* aDriver) {
    const std::string lPath = lSys.Path() + "/bus/pci/devices/" + aAddress;
    fs::create_directories(lPath);
    qvtest::WriteFile(lPath + "/vendor", std::string(aVendor) + "\n");
    qvtest::WriteFile(lPath + "/device", std::string(aDevice) + "\n");
    qvtest::WriteFile(lPath + "/subsystem_vendor", "0x1af4\n");
    qvtest::WriteFile(lPath + "/subsystem_device", "0x0001\n");
    qvtest::WriteFile(lPath + "/revision", "0x02\n");
    qvtest::WriteFile(lPath + "/class", std::string(aClass) + "\n");
    // Without the link the device has no driver, and its key is expected to lack the "Service"
    // value, not to hold an empty one.
    if (aDriver != nullptr) {
      // Two devices share e1000, so this folder may exist already; create_directories does not
      // treat that as an error.
      fs::create_directories(lSys.Path() + "/bus/pci/drivers/" + aDriver);
      fs::create_symlink(lSys.Path() + "/bus/pci/drivers/" + aDriver, lPath + "/driver");
    }
  };
  // The first and third devices have the same IDs and must share one key, although the second lies
  // between them in address order. The address parts are hexadecimal and the location text
  // decimal: 0000:00:1f.2 becomes device 31, function 2.
  lDevice("0000:00:03.0", "0x8086", "0x100e", "0x020000", "e1000");
  lDevice("0000:00:1f.2", "0x8086", "0x2922", "0x010601", nullptr);
  lDevice("0000:02:00.1", "0x8086", "0x100e", "0x020000", "e1000");

  std::string lDump;
  DumpTopKey(ReadPciKey(lSys.Path()), lDump);
  EXPECT_EQ(
      "KEY SYSTEM\\CurrentControlSet\\Enum\\PCI\r\n\r\n"
      "\tKEY VEN_8086&DEV_100E&SUBSYS_00011AF4&REV_02\r\n\r\n"
      "\t\tKEY 0000:00:03.0\r\n"
      "\t\t\tVALUE Class: SZ 0x020000\r\n"
      "\t\t\tVALUE Service: SZ e1000\r\n"
      "\t\t\tVALUE LocationInformation: SZ PCI bus 0, device 3, function 0\r\n\r\n"
      "\t\tKEY 0000:02:00.1\r\n"
      "\t\t\tVALUE Class: SZ 0x020000\r\n"
      "\t\t\tVALUE Service: SZ e1000\r\n"
      "\t\t\tVALUE LocationInformation: SZ PCI bus 2, device 0, function 1\r\n\r\n"
      "\tKEY VEN_8086&DEV_2922&SUBSYS_00011AF4&REV_02\r\n\r\n"
      "\t\tKEY 0000:00:1f.2\r\n"
      "\t\t\tVALUE Class: SZ 0x010601\r\n"
      "\t\t\tVALUE LocationInformation: SZ PCI bus 0, device 31, function 2\r\n\r\n",
      lDump);
  // Without a PCI folder the key stands alone.
  lDump.clear();
  // A missing folder is no error for ReadPciKey: it returns the key without sub-keys, and the dump
  // is its "KEY" line and an empty line.
  DumpTopKey(ReadPciKey(lSys.File("none")), lDump);
  EXPECT_EQ("KEY SYSTEM\\CurrentControlSet\\Enum\\PCI\r\n\r\n", lDump);
}

// ---------------------------------------------------------------------------------------------------------
// The report

TEST(SupportReport, WithoutRootItEndsAfterTheRootHeader) {
  // Keeps a root that is set where the tests run from being used; the assert on mHasRoot makes
  // sure of it before the report is written.
  qvtest::ScopedEnv lNoRoot("ORVEXGIGE_ROOT", nullptr);
  ReportOptions lOptions = ReportOptions::FromEnvironment({});
  ASSERT_FALSE(lOptions.mHasRoot);
  const std::string lReport = Report(lOptions, QV_RESULT_NOT_FOUND);
  // Position 0 also proves that the first header comes without the two empty lines that lead the
  // later ones.
  ASSERT_EQ(0u, lReport.find("SYSTEM INFO\r\n===========\r\n\r\nComputer name              : "));
  const std::string kEnd = "\r\n\r\nORVEXGIGE_ROOT\r\n===========\r\n\r\n";
  // Guards the subtraction below: the sizes are unsigned, so a report shorter than kEnd would give
  // a huge start position and substr would throw.
  ASSERT_GT(lReport.size(), kEnd.size());
  EXPECT_EQ(kEnd, lReport.substr(lReport.size() - kEnd.size()));
  // kEnd opens with "\r\n\r\n", four characters, so its header starts at size - kEnd.size() + 4.
  // When the first "ORVEXGIGE_ROOT" of the report stands there, no earlier one exists.
  EXPECT_EQ(lReport.find("ORVEXGIGE_ROOT"), lReport.size() - kEnd.size() + 4) << "one root header only";
  EXPECT_TRUE(AllLinesEndInCRLF(lReport));
  // Every label of the system section, in order, on lines of its own.
  size_t lAt = 0;
  // Each search starts where the label before was found, so a label that is present but out of
  // order fails. The two labels written with their value and line end have a fixed value on every
  // machine.
  for (const char* lLabel :
       {"Computer name              : ", "User name                  : ",
        "Windows directory          : /\r\n",
        "Windows Version            : ", "Total Physical Memory      : ", "Available Physical Memory  : ",
        "Total Page File            : ", "Available Page File        : ", "Total Virtual Memory       : ",
        "Available Virtual Memory   : ", "AvailableEx Virtual Memory : 0 bytes\r\n",
        "Memory Load                : ", "OEM ID                     : ", "Page Size                  : ",
        "Processor Architecture     : ", "Processor Level            : ", "Processor Revision         : ",
        "Processor Count            : ", "Active Processor Mask      : "}) {
    size_t lFound = lReport.find(lLabel, lAt);
    ASSERT_NE(std::string::npos, lFound) << lLabel;
    lAt = lFound;
  }
  EXPECT_NE(std::string::npos, lReport.find("  Platform Id 0\r\n"));
}

// What the report takes from the files stays in the tree, keeps secrets and cannot forge lines.
TEST(SupportReport, LinksOutSecretsAndControlCharacters) {
  FakeRoot lRoot;
  // A link out of the installation to a stamped file: listed, never opened (its version would show).
  const std::string lOutside = lRoot.File("outside-program");
  // The target carries a real stamp on purpose: if the link were followed, the list would show a
  // version for "x", so "No Version" proves that it was not.
  fs::copy_file(lRoot.Root() + "/Binaries/libStamped.so", lOutside);
  fs::create_symlink(lOutside, lRoot.Root() + "/bin/x");
  // A relative link is resolved from its own folder, so this one is bin/../Binaries/libStamped.so,
  // which lies within the installation.
  fs::create_symlink("../Binaries/libStamped.so", lRoot.Root() + "/bin/inside");
  // A name with a line end in it.
  qvtest::WriteFile(lRoot.Root() + "/Binaries/evil\r\nVALUE forged.so", "x");
  fs::create_directories(lRoot.Root() + "/Config/Services");
  // Each kind of value meets the masking once: a text and a number whose names tell of a secret,
  // and a hex value named just "Key", which stays readable. In the file "Note" holds a backslash
  // with r and one with n; the reader turns them into a real line end, which the dump must write
  // as \x0D\x0A.
  qvtest::WriteFile(lRoot.Root() + "/Config/Services/FastNic.ini",
                    "[Parameters]\n"
                    "Password=text:hunter2\n"
                    "ApiToken=int:1234\n"
                    "Note=text:one\\r\\nVALUE forged: SZ two\n"
                    "Key=hex:0a1bff\n");
  const std::string lConfig = lRoot.File("camera.xml");
  // Four ways to write a secret: an XML attribute, an XML element, a name with "=" and spaces, and
  // a quoted name with a colon. Name="left" and Gain=4 stand beside them to show that the masking
  // stops at the secret and leaves the rest of the line.
  qvtest::WriteFile(lConfig,
                    "<Camera Password=\"s3cret\" Name=\"left\"/>\r\n<Secret>abc</Secret>\r\n"
                    "UserPassword = xyz\r\n\"token\": \"t0k\"\r\nGain=4\r\n");
  ReportOptions lOptions = lRoot.Options();
  lOptions.mConfigFile = lConfig;
  const std::string lReport = Report(lOptions);
  const std::string lStamp = "\t " QV_PROJECT_VERSION "\r\n";
  EXPECT_NE(std::string::npos, lReport.find("\tx\t No Version\r\n")) << lReport;
  EXPECT_NE(std::string::npos, lReport.find("\tinside" + lStamp)) << "a link within the tree is read";
  EXPECT_NE(std::string::npos, lReport.find("    evil\\x0D\\x0AVALUE forged.so\r\n"));
  EXPECT_NE(std::string::npos, lReport.find("VALUE Password: SZ ********\r\n"));
  // The type survives the masking: a hidden number still reads DWORD, though its text is
  // asterisks.
  EXPECT_NE(std::string::npos, lReport.find("VALUE ApiToken: DWORD ********\r\n"));
  EXPECT_NE(std::string::npos, lReport.find("VALUE Note: SZ one\\x0D\\x0AVALUE forged: SZ two\r\n"));
  EXPECT_NE(std::string::npos, lReport.find("VALUE Key: BINARY 0A 1B FF"));
  EXPECT_NE(std::string::npos,
            lReport.find("<Camera Password=\"********\" Name=\"left\"/>\r\n<Secret>********</Secret>\r\n"
                         "UserPassword = ********\r\n\"token\": \"********\"\r\nGain=4\r\n"))
      << lReport;
  // Looks through the whole report, so a secret that leaks into another section is found too. The
  // "<" after "abc" ties that search to the text of the element.
  for (const char* lSecret : {"hunter2", "1234", "s3cret", "abc<", "xyz", "t0k"})
    EXPECT_EQ(std::string::npos, lReport.find(lSecret)) << lSecret;
  // This alone would not notice a forged line, since the planted line ends are complete "\r\n"
  // pairs; the searches for \x0D\x0A above do that.
  EXPECT_TRUE(AllLinesEndInCRLF(lReport));
}

TEST(SupportReport, FakeInstallationGivesTheGoldenSections) {
  FakeRoot lRoot;
  fs::create_directories(lRoot.Root() + "/Config/Services");
  // RxBufferQty is 2^32 + 100, and its DWORD shows the low 32 bits, 100. The two backslashes of
  // "Comment" in the file read as one, and %ProgramFiles% is not expanded. A "/" in a section name
  // makes a sub-key, so "Table" lands two levels below "Parameters"; the section "Other" does not
  // appear in the dump.
  qvtest::WriteFile(lRoot.Root() + "/Config/Services/FastNic.ini",
                    "[Parameters]\n"
                    "TraceLevel=int:100\n"
                    "Comment=text:%ProgramFiles%\\\\kit\n"
                    "[Parameters/00-11-22-AA-BB-CC]\n"
                    "RxBufferQty=int:4294967396\n"
                    "Key=hex:0a1bff\n"
                    "[Parameters/00-11-22-AA-BB-CC/Table]\n"
                    "0=text:192.168.0.1\n"
                    "[Other]\n"
                    "Ignored=int:1\n");
  // Needed after the write, as the golden listing includes this file. Where the file system
  // records reads, its access time holds only until something opens the file, so the listing has
  // to come before the step that reads the settings.
  SetTimes(lRoot.Root() + "/Config/Services/FastNic.ini");
  const std::string lConfig = lRoot.File("camera.xml");
  const std::string kConfigBytes = "<?xml version=\"1.0\"?>\r\n<Camera_Interface_Application/>\r\n";
  qvtest::WriteFile(lConfig, kConfigBytes);
  ReportOptions lOptions = lRoot.Options();
  lOptions.mConfigFile = lConfig;
  // Replaces the search and also checks that the default time-out of 1000 reaches it. The two
  // devices differ in mode and multicast address, which covers both forms of the block.
  lOptions.mFindDevices = [](unsigned int aTimeOut) {
    EXPECT_EQ(1000u, aTimeOut);
    QvDeviceFinder::DeviceList lList;
    lList.push_back(Device("Left", 1, ""));
    lList.push_back(Device("Filtered", 3, "[224.64.1.2]"));
    return lList;
  };
  const std::string lReport = Report(lOptions);
  EXPECT_TRUE(AllLinesEndInCRLF(lReport));
  // Searched for, not compared from the start, because the system section before it and the
  // network section after it differ from machine to machine.
  EXPECT_NE(std::string::npos,
            lReport.find("\r\n\r\nORVEXGIGE_ROOT\r\n===========\r\n\r\n" + lRoot.Root() +
                         "\r\n\r\n\r\nNETWORK INFORMATION\r\n===================\r\n\r\n"));

  const std::string R = lRoot.Root();
  // Every listed file has these three lines and an empty one. The times are expected in UTC, just
  // as SetTimes gives them.
  const std::string kTimes =
      "        Created <time>\r\n        Modified 2020/01/02 03:04:05\r\n"
      "        Accessed 2021/03/04 05:06:07\r\n\r\n";
  // Names sort by byte, so Binaries and Config come before bin and sub. A folder's closing empty
  // line follows its sub-folders: after FastNic.ini one "\r\n" closes Services and the next closes
  // Config, and the lone "\r\n" after sub closes the root. Later sections start with the two empty
  // lines of their header.
  const std::string kGolden =
      "ORVEXGIGE_ROOT FILE LIST\r\n=====================\r\n\r\n" +                                     //
      R + "/*.*\r\n" +                                                                                  //
      R + "/Binaries/*.*\r\n" +                                                                         //
      "    libPlain.so\r\n" + kTimes + "    libStamped.so\r\n" + kTimes +                               //
      "    notes.txt\r\n" + kTimes + "\r\n" +                                                           //
      R + "/Config/*.*\r\n" + R + "/Config/Services/*.*\r\n" +                                          //
      "    FastNic.ini\r\n" + kTimes + "\r\n\r\n" +                                                     //
      R + "/bin/*.*\r\n" +                                                                              //
      "    QvSupportReport\r\n" + kTimes + "    start.sh\r\n" + kTimes + "\r\n" +                       //
      R + "/sub/*.*\r\n" + "    loop\r\n" + kTimes + "\r\n" +                                           //
      "\r\n" +                                                                                          //
      "\r\n\r\nSOFTWARE VERSIONS\r\n=================\r\n\r\n" +                                        //
      R + "/bin/*:\r\n\tQvSupportReport\t " QV_PROJECT_VERSION "\r\n\tstart.sh\t No Version\r\n\r\n" +  //
      R +
      "/Binaries/*.so:\r\n\tlibPlain.so\t No Version\r\n\tlibStamped.so\t " QV_PROJECT_VERSION
      "\r\n\r\n" +  //
      "\r\n\r\nCURRENT DEVICES\r\n===============\r\n\r\n"
      "Device Left on Windows Network Stack (02:10:6A:00:00:01):\r\n"
      "\tDevice ID 1, Module ID 66.3, Version 2.9, Vendor ID 7\r\n\tIP Address [10.106.1.2]\r\n\r\n"
      "Device Filtered on Univeral IP Filter (02:10:6A:00:00:01):\r\n"
      "\tDevice ID 1, Module ID 66.3, Version 2.9, Vendor ID 7\r\n\tIP Address [10.106.1.2]\r\n"
      "\tMulticast Address [224.64.1.2]\r\n\r\n"
      "\r\n\r\nHIGH PERFORMANCE DRIVER SETTINGS\r\n================================\r\n\r\n"
      "KEY SYSTEM\\CurrentControlSet\\Services\\FastNic\\Parameters\r\n"
      "\tVALUE TraceLevel: DWORD 100\r\n"
      "\tVALUE Comment: SZ %ProgramFiles%\\kit\r\n\r\n"
      "\tKEY 00-11-22-AA-BB-CC\r\n"
      "\t\tVALUE RxBufferQty: DWORD 100\r\n"
      "\t\tVALUE Key: BINARY 0A 1B FF \r\n\r\n"
      "\t\tKEY Table\r\n"
      "\t\t\tVALUE 0: SZ 192.168.0.1\r\n\r\n"
      "\r\n\r\nENUMERATING PCI DEVICES\r\n=======================\r\n\r\n"
      "KEY SYSTEM\\CurrentControlSet\\Enum\\PCI\r\n\r\n"
      "\r\n\r\nCONFIGURATION FILE\r\n==================\r\n" +
      kConfigBytes + "\r\n\r\n";
  // The comparison starts at the file list, the first section whose content the test controls
  // completely; creation times are replaced first because utimensat cannot set them.
  EXPECT_EQ(kGolden, WithoutCreationTimes(From(lReport, "ORVEXGIGE_ROOT FILE LIST")));
}

TEST(SupportReport, EmptyFoldersAndMissingSettingsLeaveOnlyThePatterns) {
  FakeRoot lRoot(false);
  const std::string lReport = Report(lRoot.Options());
  const std::string R = lRoot.Root();
  // Both patterns stand even with nothing to list, each followed by one empty line. The last two
  // line ends belong to the header of the next section.
  EXPECT_EQ("SOFTWARE VERSIONS\r\n=================\r\n\r\n" + R + "/bin/*:\r\n\r\n" + R +
                "/Binaries/*.so:\r\n\r\n\r\n\r\n",
            Between(lReport, "SOFTWARE VERSIONS", "CURRENT DEVICES"));
  EXPECT_EQ("CURRENT DEVICES\r\n===============\r\n\r\n\r\n\r\n",
            Between(lReport, "CURRENT DEVICES", "HIGH PERFORMANCE"));
  EXPECT_EQ("HIGH PERFORMANCE DRIVER SETTINGS\r\n================================\r\n\r\n\r\n\r\n",
            Between(lReport, "HIGH PERFORMANCE", "ENUMERATING PCI"));
  // No file chosen: the header, its one line end and the closing empty lines.
  EXPECT_EQ("CONFIGURATION FILE\r\n==================\r\n\r\n\r\n", From(lReport, "CONFIGURATION FILE"));

  // Settings without the section "Parameters" are not the driver's.
  fs::create_directories(R + "/Config/Services");
  // A section for one adapter without the plain "Parameters" section: the sub-section alone must
  // not make the file count as the driver's settings.
  qvtest::WriteFile(R + "/Config/Services/FastNic.ini", "[Parameters/00-11-22-AA-BB-CC]\nA=int:1\n");
  RegKey lKey;
  EXPECT_FALSE(ReadFastNicKey(R, lKey));
}

TEST(SupportReport, UnreadableConfigurationFileEndsTheReport) {
  FakeRoot lRoot(false);
  ReportOptions lOptions = lRoot.Options();
  lOptions.mConfigFile = lRoot.File("missing.xml");
  const std::string lReport = Report(lOptions, QV_RESULT_NOT_FOUND);
  // One line end follows the underline and the report stops there. With no file chosen the text
  // goes on with two more, so the two cases can be told apart.
  EXPECT_EQ("CONFIGURATION FILE\r\n==================\r\n", From(lReport, "CONFIGURATION FILE"));
}

// The driver's settings are read as every file of the report: a regular file inside the installation.
// A link that leads out of it (to someone else's settings) or to a FIFO gives no section, at once.
TEST(SupportReport, DriverSettingsOnlyFromARegularFileInsideTheRoot) {
  FakeRoot lRoot(false);
  const std::string R = lRoot.Root();
  const std::string kSettings = "[Parameters]\nTraceLevel=int:100\n";
  fs::create_directories(R + "/Config/Services");
  qvtest::WriteFile(lRoot.File("outside.ini"), kSettings);
  qvtest::WriteFile(R + "/Config/inside.ini", kSettings);
  // Nobody ever writes to this FIFO, so a plain blocking open for reading would wait for good: the
  // test would hang here, not fail.
  ASSERT_EQ(0, mkfifo((R + "/Config/fifo.ini").c_str(), 0600));
  const std::string lSettings = R + "/Config/Services/FastNic.ini";
  const struct {
    const char* mTarget;  // where the link leads; null: the settings are the file itself
    bool mRead;
  } kCases[] = {
      {nullptr, true},        {"../inside.ini", true}, {"../../../outside.ini", false},
      {"../fifo.ini", false}, {"/dev/zero", false},
  };
  for (const auto& lCase : kCases) {
    // Removes the link, not its target. Without this, WriteFile would write through an old link
    // and create_symlink would fail on an existing name. In the first round there is nothing to
    // remove, which is no error.
    fs::remove(lSettings);
    if (lCase.mTarget == nullptr) {
      qvtest::WriteFile(lSettings, kSettings);
    } else {
      fs::create_symlink(lCase.mTarget, lSettings);
    }
    RegKey lKey;
    // The message falls back to a text of its own, because the first case has no target and a null
    // pointer must not be printed as a string.
    EXPECT_EQ(lCase.mRead, ReadFastNicKey(R, lKey)) << (lCase.mTarget ? lCase.mTarget : "the file");
    if (lCase.mRead) {
      // An assert, so that the element below is not read from an empty list.
      ASSERT_EQ(1u, lKey.mValues.size());
      EXPECT_EQ("TraceLevel", lKey.mValues[0].mName);
    }
  }
}

// A configuration file that is a FIFO or a device ends the report at once, as a missing one does.
TEST(SupportReport, ConfigurationFileThatIsNoRegularFileEndsTheReport) {
  FakeRoot lRoot(false);
  const std::string lFifo = lRoot.File("camera.xml");
  ASSERT_EQ(0, mkfifo(lFifo.c_str(), 0600));
  // The two kinds fail differently when opened without a check: the FIFO has no writer and blocks
  // the open, and /dev/zero never reports an end of file.
  for (const std::string& lFile : {lFifo, std::string("/dev/zero")}) {
    ReportOptions lOptions = lRoot.Options();
    lOptions.mConfigFile = lFile;
    // WriteReport still sets the done flag when the file is refused; Report checks that, as a
    // dialog that waits for the flag would otherwise wait forever.
    const std::string lReport = Report(lOptions, QV_RESULT_NOT_FOUND);
    EXPECT_EQ("CONFIGURATION FILE\r\n==================\r\n", From(lReport, "CONFIGURATION FILE")) << lFile;
  }
}

TEST(SupportReport, SavedTextIsTheReportByteForByte) {
  qvtest::TempFolder lFolder;
  // Percent signs, a control byte and a byte that is not valid UTF-8 would each show a save that
  // expands, converts or filters the text.
  const std::string lText = "A\r\nEXPAND_SZ %SystemRoot%\\x\r\n\x01\xFF\r\n";
  ASSERT_TRUE(SaveReport(lFolder.File("r.txt"), lText));
  EXPECT_EQ(lText, qvtest::ReadFile(lFolder.File("r.txt")));
  // The folder does not exist; SaveReport fails and does not create it.
  EXPECT_FALSE(SaveReport(lFolder.File("no/such/folder.txt"), lText));
  // A save cut short (a full disk: here the file size limit) leaves the older report as it was.
  const std::string lLonger(64 * 1024, 'n');
  {
    // The limit of 4096 bytes is far below the 65536 of the new text, so the write breaks off part
    // way. The block ends the limit before the checks that follow.
    qvtest::FileSizeLimit lDiskFull(4096);
    EXPECT_FALSE(SaveReport(lFolder.File("r.txt"), lLonger));
    // Read straight after the call: the error of the write has to survive whatever cleaning up
    // SaveReport does on its way out.
    EXPECT_EQ(EFBIG, errno);
  }
  EXPECT_EQ(lText, qvtest::ReadFile(lFolder.File("r.txt")));
  // Reads the folder itself, so a temporary file of any name is found, whichever of the saves left
  // it.
  EXPECT_EQ(std::vector<std::string>{"r.txt"}, [&] {
    std::vector<std::string> lNames;
    for (const auto& lEntry : fs::directory_iterator(lFolder.Path()))
      lNames.push_back(lEntry.path().filename());
    return lNames;
  }()) << "no temporary file is left";
}

// What --output can take is told before the report is gathered.
TEST(SupportReport, APathThatCannotTakeTheReportIsToldFirst) {
  qvtest::TempFolder lFolder;
  fs::create_directory(lFolder.File("folder"));
  ASSERT_EQ(0, mkfifo(lFolder.File("fifo").c_str(), 0600));
  qvtest::WriteFile(lFolder.File("old.txt"), "old");
  // An existing regular file is as good as a new name. A folder, a FIFO and a missing parent
  // folder each have their own error number, and an empty path is reported like a missing one.
  const struct {
    std::string mPath;
    int mError;
  } kCases[] = {
      {.mPath = lFolder.File("new.txt"), .mError = 0},
      {.mPath = lFolder.File("old.txt"), .mError = 0},
      {.mPath = lFolder.File("folder"), .mError = EISDIR},
      {.mPath = lFolder.File("fifo"), .mError = EINVAL},
      {.mPath = lFolder.File("no/such.txt"), .mError = ENOENT},
      {.mPath = "", .mError = ENOENT},
  };
  for (const auto& lCase : kCases) EXPECT_EQ(lCase.mError, ReportPathError(lCase.mPath)) << lCase.mPath;
}

// ---------------------------------------------------------------------------------------------------------
// Devices on a real network, in namespaces of the test's own:
//   report's namespace  h1 10.106.1.1/24  ----------  d1 10.106.1.2/24  device's namespace

TEST(SupportReportNetwork, SimulatedDeviceHasItsBlockAndTheProgramReportsThisMachine) {
  // Declared before the device, and so destroyed after it: the device is gone before its namespace
  // object is.
  qvtest::NetNamespace lHost, lDevices;
  const uint8_t kHostMAC[6] = {0x02, 0x10, 0x6A, 0, 1, 1};
  const uint8_t kDeviceMAC[6] = {0x02, 0x10, 0x6A, 0, 1, 2};
  const std::string lError = qvtest::JoinNamespaces(lHost, lDevices,
                                                    {.mHostMAC = kHostMAC,
                                                     .mHostAddress = "10.106.1.1",
                                                     .mDeviceMAC = kDeviceMAC,
                                                     .mDeviceAddress = "10.106.1.2"});
  // A machine that does not permit namespaces skips the test; any other set-up error fails it at
  // the assert below.
  if (qvtest::MachineCannotJoin(lError) || lError.find("Operation not permitted") != std::string::npos)
    GTEST_SKIP() << lError;
  ASSERT_EQ("", lError);

  QvSimulatedDevice::Settings lSettings;
  lSettings.mInterface = "d1";
  lSettings.mIdentity.mDeviceID = 1;
  // 0x42 is 66, which the block shows in decimal as "66.3" together with the sub-module.
  lSettings.mIdentity.mModuleID = 0x42;
  lSettings.mIdentity.mSubModuleID = 3;
  lSettings.mIdentity.mVendorID = 7;
  lSettings.mIdentity.mVersionMajor = 3;
  lSettings.mIdentity.mVersionMinor = 4;
  lSettings.mIdentity.mChannelCount = 1;
  lSettings.mIdentity.mName = "Bench";
  // A pointer, so that the device can be made inside lDevices.Run: a socket belongs to the network
  // namespace of the thread that creates it. Made out here, it would not be on the test's link.
  std::unique_ptr<QvSimulatedDevice> lDevice;
  lDevices.Run([&] { lDevice = std::make_unique<QvSimulatedDevice>(lSettings); });
  ASSERT_EQ(QV_RESULT_OK, lDevice->GetResult());

  FakeRoot lRoot(false);
  // Settings looked up through XDG_CONFIG_HOME then come from the test's folder, not from the
  // account that runs the tests; the program started below inherits this too.
  qvtest::ScopedEnv lNames("XDG_CONFIG_HOME", lRoot.File("user").c_str());
  ReportOptions lOptions = lRoot.Options();
  // Takes away the function that Options() put in, so the finder's own search runs against the
  // simulated device.
  lOptions.mFindDevices = nullptr;
  lOptions.mSearchTimeOut = 500;
  std::string lReport;
  // The whole report is written inside the host's namespace, as both the search and the network
  // section work on the interfaces found there.
  lHost.Run([&] { lReport = Report(lOptions); });
  // The address in brackets is that of the adapter that found the device, h1 with 00:01:01 at its
  // end, not the device's own, which ends in 00:01:02.
  EXPECT_EQ(
      "CURRENT DEVICES\r\n===============\r\n\r\n"
      "Device Bench on Windows Network Stack (02:10:6A:00:01:01):\r\n"
      "\tDevice ID 1, Module ID 66.3, Version 3.4, Vendor ID 7\r\n\tIP Address [10.106.1.2]\r\n\r\n"
      "\r\n\r\n",
      Between(lReport, "CURRENT DEVICES", "HIGH PERFORMANCE"));
  // The adapter of the namespace with its address, MTU and state.
  const std::string lNetwork = Between(lReport, "NETWORK INFORMATION", "ORVEXGIGE_ROOT FILE LIST");
  EXPECT_NE(std::string::npos, lNetwork.find("Adapter h1\r\n\tMAC Address     : 02:10:6A:00:01:01\r\n"
                                             "\tIPv4 Address    : 10.106.1.1 / 255.255.255.0\r\n"
                                             "\tMTU             : 1500\r\n\tState           : up\r\n"
                                             "\tDriver          : veth\r\n\r\n"))
      << lNetwork;

  // The program, in the same namespace: exit 0 and the machine's memory in bytes.
  const std::string lOutput = lRoot.File("report.txt");
  // -1 does not count as a normal exit for WIFEXITED, so a command that never ran fails the check
  // below.
  int lStatus = -1;
  lHost.Run([&] {
    // The variables stand in front of the command, so they hold for this program alone and the
    // test's own environment stays as it is. The quotes keep a path with spaces in one piece.
    const std::string lCommand = "ORVEXGIGE_ROOT='" + lRoot.Root() + "' QV_SYSFS_ROOT='" + lRoot.File("sys") +
                                 "' '" QV_SUPPORT_REPORT "' --output '" + lOutput + "'";
    lStatus = std::system(lCommand.c_str());
  });
  ASSERT_TRUE(WIFEXITED(lStatus));
  EXPECT_EQ(0, WEXITSTATUS(lStatus));
  const std::string lSaved = qvtest::ReadFile(lOutput);
  struct sysinfo lInfo {};
  ASSERT_EQ(0, sysinfo(&lInfo));
  // sysinfo counts memory in units of mem_unit bytes, so the product is formed in 64 bits. Total
  // memory is compared because, unlike the free amount, it stays the same between the program's
  // run and this call.
  EXPECT_NE(std::string::npos,
            lSaved.find("Total Physical Memory      : " +
                        std::to_string(uint64_t{lInfo.totalram} * lInfo.mem_unit) + " bytes\r\n"));
  EXPECT_NE(std::string::npos, lSaved.find("Device Bench on Windows Network Stack"));
  EXPECT_TRUE(AllLinesEndInCRLF(lSaved));
}

// A kill while the report is gathered leaves the older report whole: the new one replaces it only once
// it is complete. The program is held in its PCI listing, after the device search, by a FIFO in the fake
// sysfs that it opens to read; once it has opened it, it is killed.
TEST(SupportReportNetwork, AKillWhileGatheringLeavesTheOldReportWhole) {
  // The program's search runs in a namespace of its own, so it sends nothing into the machine's
  // real network and finds no devices there.
  qvtest::NetNamespace lHost;
  if (!lHost.Valid()) GTEST_SKIP() << lHost.Error();
  FakeRoot lRoot(false);
  const std::string lPci = lRoot.File("sys/bus/pci/devices/0000:00:01.0");
  fs::create_directories(lPci);
  const std::string lFifo = lPci + "/vendor";
  // Stands where the device's vendor file is expected. A blocking open of it for reading waits for
  // a writer, which holds the program at a known point after its search.
  ASSERT_EQ(0, mkfifo(lFifo.c_str(), 0600));
  const std::string lOutput = lRoot.File("report.txt");
  const std::string lOld = "the older report\r\n";
  qvtest::WriteFile(lOutput, lOld);

  // Everything the child needs is made before the fork.
  const std::string lRootVariable = "ORVEXGIGE_ROOT=" + lRoot.Root();
  const std::string lSysfsVariable = "QV_SYSFS_ROOT=" + lRoot.File("sys");
  char* const lArguments[] = {const_cast<char*>("QvSupportReport"), const_cast<char*>("--output"),
                              const_cast<char*>(lOutput.c_str()), nullptr};
  // This is the child's whole environment; nothing else of the test's is passed on. The pointers
  // refer to the strings above, which must stay unchanged until the child has started.
  char* const lEnvironment[] = {const_cast<char*>(lRootVariable.c_str()),
                                const_cast<char*>(lSysfsVariable.c_str()), const_cast<char*>("QV_TEST=1"),
                                nullptr};
  pid_t lChild = -1;
  lHost.Run([&] {
    // Forked inside Run so that the child inherits the network namespace. In a process with
    // several threads the child may call few functions before it starts the program, so it does
    // nothing but execve and _exit.
    lChild = fork();
    if (lChild == 0) {
      execve(QV_SUPPORT_REPORT, lArguments, lEnvironment);
      // Reached only when execve fails. _exit ends the child without running the test program's
      // exit handlers or writing out its buffered output a second time.
      _exit(127);
    }
  });
  // Must stop the test before the kill below: with lChild at -1, kill would signal every process
  // this user may signal. It also comes before the opener thread starts, which would have no one
  // to let it go.
  ASSERT_GT(lChild, 0);
  // Opening the FIFO to write waits until the program opens it to read.
  std::future<int> lOpened = std::async(std::launch::async, [&] { return open(lFifo.c_str(), O_WRONLY); });
  const bool lReached = lOpened.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Sent whether or not the program got to the FIFO, so no child outlives the test.
  kill(lChild, SIGKILL);
  int lStatus = 0;
  // Collects the child, so from here on it can no longer touch the report or its folder.
  waitpid(lChild, &lStatus, 0);
  if (!lReached) {
    // Lets the opener go: a reader of its own.
    const int lReader = open(lFifo.c_str(), O_RDONLY | O_NONBLOCK);
    // The descriptor was needed just to complete the opener's waiting open; O_NONBLOCK lets the
    // read side open at once, with or without a writer.
    if (lReader >= 0) close(lReader);
  }
  // Waits for the opener and closes its end. This has to come before the assert: leaving the test
  // with the open still blocked would hang in the destructor of the future, which waits for its
  // thread.
  if (const int lWriter = lOpened.get(); lWriter >= 0) close(lWriter);
  ASSERT_TRUE(lReached) << "the program did not reach the PCI listing within 60 s";
  // Proves that the signal ended the program; one that had finished by itself would make the check
  // of the old report meaningless.
  EXPECT_TRUE(WIFSIGNALED(lStatus));
  EXPECT_EQ(lOld, qvtest::ReadFile(lOutput));
  std::vector<std::string> lNames;
  for (const auto& lEntry : fs::directory_iterator(lRoot.File("")))
    lNames.push_back(lEntry.path().filename());
  // directory_iterator gives names in no fixed order, so they are sorted before the comparison,
  // which would show a temporary file left by the kill.
  std::sort(lNames.begin(), lNames.end());
  EXPECT_EQ((std::vector<std::string>{"report.txt", "root", "sys"}), lNames);
}

// ---------------------------------------------------------------------------------------------------------
// The dialog, offscreen

namespace {

// Holds the report thread at the device search until the test lets it go.
class Gate {
 public:
  // Called on the report thread: it notes the arrival, then sleeps until Open. The wait releases
  // the mutex, so the test can call Reached and Open meanwhile. The condition on mOpen covers a
  // wake-up without cause and an Open that came first; as mOpen never goes back, a later Wait
  // returns at once.
  void Wait() {
    std::unique_lock<std::mutex> lLock(mMutex);
    mReached = true;
    mChanged.notify_all();
    mChanged.wait(lLock, [&] { return mOpen; });
  }
  // Asked repeatedly by the test's thread, so it takes the lock for a moment and never waits for
  // the arrival itself.
  bool Reached() {
    std::lock_guard<std::mutex> lLock(mMutex);
    return mReached;
  }
  void Open() {
    std::lock_guard<std::mutex> lLock(mMutex);
    mOpen = true;
    mChanged.notify_all();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  bool mReached = false;
  bool mOpen = false;
};

}  // namespace

TEST(SupportReportDialog, BoxFillsWhileTheThreadWritesAndTheSavedFileHoldsTheReport) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  FakeRoot lRoot(false);
  const std::string lConfig = lRoot.File("camera.xml");
  qvtest::WriteFile(lConfig, "<Config %PATH%/>\r\n");
  const std::string lSaved = lRoot.File("saved.txt");

  qvp::TestClock lClock;
  // With the test's clock in use and the timers bound to it, the dialog's refresh happens when the
  // test advances the clock, not as real time passes.
  qvp::ScopedClock lUseClock(lClock);
  qvp::ui::ScopedClockTimers lOnClock;
  qvp::ui::ScriptedMessageBoxes lBoxes({qvp::ui::IDYES});
  // The answers are used in order: the first is the configuration file to open, the second the
  // name to save under. The checks on mFiles at the end confirm that order.
  qvp::ui::ScriptedFileDialogs lFiles({{lConfig}, {lSaved}});
  auto lGate = std::make_shared<Gate>();
  ReportOptions lOptions = lRoot.Options();
  // The function owns a share of the gate, so the gate lives as long as any copy of the options
  // that the report thread may hold.
  lOptions.mFindDevices = [lGate](unsigned int) {
    lGate->Wait();
    QvDeviceFinder::DeviceList lList;
    lList.push_back(Device("Left", 1, ""));
    return lList;
  };

  std::string lShownMidway, lShownAtEnd;
  // This runs while RunInfoApp below sits in its modal dialog, so it is the place to look at the
  // controls. An assert in here leaves this function, not the test.
  qvtest::WhileModal([&] {
    QWidget* lWindow = QApplication::activeModalWidget();
    ASSERT_NE(nullptr, lWindow);
    auto* lEdit = qobject_cast<QPlainTextEdit*>(qvp::ui::FindControl(lWindow, IDC_REPORT));
    auto* lOK = qobject_cast<QPushButton*>(qvp::ui::FindControl(lWindow, qvp::ui::IDOK));
    ASSERT_TRUE(lEdit != nullptr && lOK != nullptr);
    EXPECT_TRUE(lEdit->isReadOnly());
    // Once the thread stands at the gate, the text written so far no longer changes, so what the
    // box shows next does not depend on how fast the thread ran.
    ASSERT_TRUE(qvtest::Eventually([&] { return lGate->Reached(); }))
        << "the thread never reached the search";
    // Before its first period the box is empty; after it, it shows what the thread wrote so far.
    lClock.AdvanceMs(199);
    EXPECT_TRUE(lEdit->toPlainText().isEmpty());
    // The 200th millisecond completes the first period, so the box takes its first copy of the
    // report here, up to the device search.
    lClock.AdvanceMs(1);
    lShownMidway = lEdit->toPlainText().toStdString();
    EXPECT_FALSE(lEdit->isEnabled());
    EXPECT_FALSE(lOK->isEnabled());
    lGate->Open();
    // The thread's last act is the done flag: the next period shows everything and enables the box.
    ASSERT_TRUE(qvtest::Eventually([&] {
      // The thread finishes in real time but the dialog looks at the done flag once a period, so
      // every try moves the clock on by one period.
      lClock.AdvanceMs(200);
      return lOK->isEnabled();
    })) << "the report never completed";
    EXPECT_TRUE(lEdit->isEnabled());
    lShownAtEnd = lEdit->toPlainText().toStdString();
    // Ends the dialog, so RunInfoApp can return with the report saved under the second scripted
    // name.
    lOK->click();
  });
  EXPECT_EQ(0, RunInfoApp(lOptions));

  ASSERT_EQ(1u, lBoxes.mShown.size());
  EXPECT_EQ("Add XML configuration file?", lBoxes.mShown[0].mText);
  EXPECT_EQ("QvSupportReport", lBoxes.mShown[0].mCaption);
  ASSERT_EQ(2u, lFiles.mFiles.size());
  EXPECT_TRUE(lFiles.mFiles[0].mOpen);
  EXPECT_EQ("xml", lFiles.mFiles[0].mDefaultExtension);
  EXPECT_FALSE(lFiles.mFiles[1].mOpen);
  EXPECT_EQ("txt", lFiles.mFiles[1].mDefaultExtension);

  // The versions come before the device search in the report, so at the gate they must be on show
  // while the device, returned after Open, must not be.
  EXPECT_NE(std::string::npos, lShownMidway.find("SOFTWARE VERSIONS"));
  EXPECT_EQ(std::string::npos, lShownMidway.find("Device Left"))
      << "the box showed the report before it was written";
  const std::string lFile = qvtest::ReadFile(lSaved);
  EXPECT_TRUE(AllLinesEndInCRLF(lFile));
  EXPECT_NE(std::string::npos, lFile.find("Device Left on Windows Network Stack"));
  // The configuration file chosen in the dialog arrives unchanged, with %PATH% not expanded, and
  // as the last section it is followed by two empty lines.
  EXPECT_EQ("CONFIGURATION FILE\r\n==================\r\n<Config %PATH%/>\r\n\r\n\r\n",
            From(lFile, "CONFIGURATION FILE"));
  // The box showed the same text, with its own line ends.
  EXPECT_EQ(std::regex_replace(lFile, std::regex("\r\n"), "\n"), lShownAtEnd);
}
