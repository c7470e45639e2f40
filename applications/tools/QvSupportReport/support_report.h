// The support report: a plain-text description of the computer, its network, the installed kit, the
// devices that answer and the drivers' settings, which a user sends to support. Its headers, labels and
// line ends ("\r\n") are read by support staff and by their tools, so they never change.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "QvDeviceFinder.h"
#include "QvGate.h"
#include "QvThread.h"

namespace qvreport {

inline constexpr const char* kEndOfLine = "\r\n";

// The report as it grows: appended to by the report thread, copied by whoever shows it. Every piece goes
// in under the gate, so a reader sees whole pieces only.
class ReportText {
 public:
  void Append(const std::string& aPiece);
  // A section header: two empty lines, the title and its underline in one piece.
  void AppendHeader(const char* aTitle, const char* aUnderline, bool aLeadingLines = true);
  std::string Copy() const;
  // Set once, as the report's last act, with the writer's result.
  void SetDone(QvResult aResult);
  bool IsDone() const;
  QvResult GetResult() const;
  QvGate& Gate() { return mGate; }

 private:
  mutable QvGate mGate;
  std::string mText;
  bool mDone = false;
  QvResult mResult = QV_RESULT_OK;
};

// A value of the settings tree in the form of the dump: the type code and the raw bytes.
struct RegValue {
  enum : uint32_t {
    NONE = 0,
    SZ = 1,
    EXPAND_SZ = 2,
    BINARY = 3,
    DWORD = 4,
    DWORD_BIG_ENDIAN = 5,
    MULTI_SZ = 7,
    RESOURCE_LIST = 8
  };
  std::string mName;
  uint32_t mType = NONE;
  std::string mData;  // a string's bytes end with its terminating zero, as stored

  static RegValue Text(std::string aName, const std::string& aText);
  static RegValue Number(std::string aName, uint32_t aValue);
  static RegValue Bytes(std::string aName, std::string aBytes);
};

struct RegKey {
  std::string mName;
  std::vector<RegValue> mValues;
  std::vector<RegKey> mSubKeys;
};

// "VALUE name: TYPE text" without tabs or line end.
std::string FormatValue(const RegValue& aValue);
// The dump of a key at an indent: its "KEY" line, its values one tab further, an empty line, then its
// sub-keys one step further in.
void DumpKey(const RegKey& aKey, unsigned int aIndent, std::string& aOut);
// The PCI key's form: its "KEY" line has no tab, its values one, its sub-keys are dumped at indent 1.
void DumpTopKey(const RegKey& aKey, std::string& aOut);

// The performance driver's settings of <aRoot>/Config/Services/FastNic.ini as the key
// "SYSTEM\CurrentControlSet\Services\FastNic\Parameters"; false when the file has no section "Parameters"
// (or cannot be read).
bool ReadFastNicKey(const std::string& aRoot, RegKey& aKey);
// The PCI devices under <aSysfsRoot>/bus/pci/devices as the key "SYSTEM\CurrentControlSet\Enum\PCI".
RegKey ReadPciKey(const std::string& aSysfsRoot);

// The listing of a folder, recursively; symbolic links are listed as files, never followed.
void ListFolder(const std::string& aPath, std::string& aOut);
// The version lists of the programs in <aRoot>/bin and the libraries in <aRoot>/Binaries.
void ListVersions(const std::string& aRoot, std::string& aOut);
// The block of one device found.
std::string DeviceBlock(const QvDeviceFinder::DeviceEntry& aEntry);
const char* ModeName(uint32_t aMode);

std::string SystemSection();
// Every interface of this thread's network namespace: name, MAC, IPv4 addresses with masks, MTU, state
// and driver. Runs no program and makes no file.
std::string NetworkSection();

struct ReportOptions {
  std::string mConfigFile;  // empty: none chosen
  // The environment as read at the start: "ORVEXGIGE_ROOT" and "QV_SYSFS_ROOT" (default "/sys").
  bool mHasRoot = false;
  std::string mRoot;
  std::string mSysfsRoot = "/sys";
  unsigned int mSearchTimeOut = 1000;
  // The device search: empty for the finder's, which asks through modes 0, 1 and 3 in turn.
  std::function<QvDeviceFinder::DeviceList(unsigned int aTimeOut)> mFindDevices;

  static ReportOptions FromEnvironment(std::string aConfigFile);
};

// Writes the whole report into aText and sets its done flag on every path. 0, or 25 when a step ended
// the report early.
QvResult WriteReport(const ReportOptions& aOptions, ReportText& aText);

// The report's worker thread: writes the report, its result the exit code.
class ReportThread : public QvThread {
 public:
  ReportThread(ReportOptions aOptions, ReportText& aText);
  ~ReportThread() override;
  QvResult Run() override;

 private:
  ReportOptions mOptions;
  ReportText& mText;
};

// 0 when aPath can take a report as far as can be told before it is written: what stands by that name
// (a link followed) is a regular file this process may write, or nothing stands there and its folder
// takes a new file. Else the error number that says why.
int ReportPathError(const std::string& aPath);
// Writes aText unchanged into aPath, through a temporary file beside it that is renamed over it once
// whole (qvp::ReplaceFileContent): until then an older report stays whole, and a save that fails (a
// full disk, a kill) leaves it as it was. False, with errno, when the file cannot be written.
bool SaveReport(const std::string& aPath, const std::string& aText);

}  // namespace qvreport
