/*
 * Gathers the support report: facts about the computer, the installation's files and versions, the
 * devices found, the driver's settings, the PCI devices and the user's configuration file.
 * WriteReport runs the sections in a fixed order, and each piece is built as a plain string before
 * it is appended to the ReportText, whose gate lets a dialog read the text while a thread writes
 * it. Settings and PCI devices both become RegKey trees, which one dump routine prints. Text taken
 * from files is escaped to stay on its line, and values with names like secrets are masked.
 * SetDone comes last and tells readers that the text is complete.
 */
#include "support_report.h"

#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

#include "QvVersionRecord.h"
#include "qvp/file_read.h"
#include "qvp/file_replace.h"
#include "qvp/profile.h"

namespace qvreport {

namespace {

// The attribute lets the compiler check the arguments against the format string.
std::string Format(const char* aFormat, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes: the first measures, the second writes into a string of exactly that size.
// A format that fails or yields nothing gives an empty string.
std::string Format(const char* aFormat, ...) {
  va_list lArgs;
  va_start(lArgs, aFormat);
  va_list lCopy;
  // The measuring pass uses up its argument list, so it works on a copy and leaves lArgs for the
  // second pass.
  va_copy(lCopy, lArgs);
  int lSize = vsnprintf(nullptr, 0, aFormat, lCopy);
  va_end(lCopy);
  std::string lText(lSize > 0 ? static_cast<size_t>(lSize) : 0, '\0');
  // The size passed counts the terminating zero, which lands on the string's own terminator.
  if (lSize > 0) vsnprintf(lText.data(), lText.size() + 1, aFormat, lArgs);
  va_end(lArgs);
  return lText;
}

// The first line of a small file, without its line end; empty when it cannot be read.
std::string ReadLine(const std::string& aPath) {
  std::ifstream lFile(aPath);
  std::string lLine;
  std::getline(lFile, lLine);
  return lLine;
}

// Where a symbolic link points, as written in the link; empty when aPath is no link or cannot be
// read. readlink adds no terminating zero, so the returned length sets the end.
std::string LinkTarget(const std::string& aPath) {
  char lBuffer[4096];
  ssize_t lSize = readlink(aPath.c_str(), lBuffer, sizeof(lBuffer) - 1);
  if (lSize <= 0) return {};
  return std::string(lBuffer, static_cast<size_t>(lSize));
}

// The part after the last slash: "../../drivers/abc" gives "abc", and a path without a slash comes
// back whole.
std::string BaseName(const std::string& aPath) {
  size_t lSlash = aPath.rfind('/');
  return lSlash == std::string::npos ? aPath : aPath.substr(lSlash + 1);
}

// The entries of a folder other than "." and "..", sorted by name in byte order so that two reports of
// the same installation compare line by line. Empty when the folder cannot be read.
std::vector<std::string> FolderEntries(const std::string& aPath) {
  std::vector<std::string> lNames;
  DIR* lFolder = opendir(aPath.c_str());
  if (lFolder == nullptr) return lNames;
  while (dirent* lEntry = readdir(lFolder)) {
    if (strcmp(lEntry->d_name, ".") == 0 || strcmp(lEntry->d_name, "..") == 0) continue;
    lNames.emplace_back(lEntry->d_name);
  }
  closedir(lFolder);
  std::sort(lNames.begin(), lNames.end());
  return lNames;
}

// A name or text taken from the files as one line of the report: control characters (a line end among
// them would start a line of its own) are written as \xHH.
std::string Printable(const std::string& aText) {
  std::string lText;
  for (unsigned char lByte : aText) {
    if (lByte < 0x20 || lByte == 0x7F) {
      lText += Format("\\x%02X", lByte);
    } else {
      lText += char(lByte);
    }
  }
  return lText;
}

// The same mask for every value, so that the length of what it replaces does not show.
constexpr const char* kMask = "********";

// A value named like a secret has its content masked: a report is sent to others.
bool SecretName(std::string_view aName) {
  // Compared in lower case and anywhere in the name, so "DbPassword2" matches on "password".
  std::string lName(aName);
  for (char& c : lName) c = char(tolower(static_cast<unsigned char>(c)));
  for (const char* lWord : {"password", "passwd", "passphrase", "secret", "token", "credential", "apikey",
                            "api_key", "privatekey", "private_key"}) {
    if (lName.find(lWord) != std::string::npos) return true;
  }
  // These short words count only as the whole name: "pin" also sits inside "mapping".
  return lName == "pwd" || lName == "pin";
}

// One line of the configuration file with the values of names like secrets masked: "name=value",
// "name: value", name="value" and <name>value</name>.
std::string MaskSecrets(const std::string& aLine) {
  // Scans from name to name, with lAt as the place to go on from. For password="abc" the name ends
  // at 8, the value runs from 10 to 13, and those three characters become the mask; the scan then
  // resumes at 18, on the closing quote.
  std::string lLine = aLine;
  size_t lAt = 0;
  while (lAt < lLine.size()) {
    const size_t lStart = lLine.find_first_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_", lAt);
    if (lStart == std::string::npos) break;
    size_t lEnd = lStart;
    // Digits, '-' and '.' may follow the first letter, so "db.password" is judged as one name.
    while (lEnd < lLine.size() && (isalnum(static_cast<unsigned char>(lLine[lEnd])) || lLine[lEnd] == '_' ||
                                   lLine[lEnd] == '-' || lLine[lEnd] == '.'))
      ++lEnd;
    // An ordinary name is stepped over, but its value is not: the scan goes on right behind the
    // name, so that a secret further along the line is still found.
    if (!SecretName(std::string_view(lLine).substr(lStart, lEnd - lStart))) {
      lAt = lEnd;
      continue;
    }
    size_t lValue = lEnd;
    if (lValue < lLine.size() && (lLine[lValue] == '"' || lLine[lValue] == '\'')) ++lValue;  // "name": value
    while (lValue < lLine.size() && lLine[lValue] == ' ') ++lValue;
    // The name ends the line, so there is no value to mask.
    if (lValue >= lLine.size()) break;
    const char lMark = lLine[lValue];
    // Only an opening tag has '<' right before the name. In a closing tag that character is '/',
    // so it falls through to the test below and is left as it is.
    if (lMark == '>' && lStart > 0 && lLine[lStart - 1] == '<') {
      const size_t lClose = lLine.find('<', lValue + 1);
      // An element that is not closed on this line is masked up to the line's end.
      const size_t lStop = lClose == std::string::npos ? lLine.size() : lClose;
      lLine.replace(lValue + 1, lStop - lValue - 1, kMask);
      // Going on behind the mask keeps the scan moving forward, whatever the length of the value
      // was.
      lAt = lValue + 1 + strlen(kMask);
      continue;
    }
    if (lMark != '=' && lMark != ':') {
      lAt = lEnd;
      continue;
    }
    size_t lFrom = lValue + 1;
    while (lFrom < lLine.size() && lLine[lFrom] == ' ') ++lFrom;
    size_t lTo = lLine.size();
    if (lFrom < lLine.size() && (lLine[lFrom] == '"' || lLine[lFrom] == '\'')) {
      // The closing quote is searched while lFrom still stands on the opening one, which tells
      // which kind of quote to look for; only then does lFrom move to the first character of the
      // value.
      const size_t lQuote = lLine.find(lLine[lFrom], lFrom + 1);
      ++lFrom;
      lTo = lQuote == std::string::npos ? lLine.size() : lQuote;
    } else {
      while (lTo > lFrom && (lLine[lTo - 1] == '\r' || lLine[lTo - 1] == '\n')) --lTo;
    }
    // An unquoted value reaches to the end of the line, since a blank may be part of it. An empty
    // value gets the mask as well.
    lLine.replace(lFrom, lTo - lFrom, kMask);
    lAt = lFrom + strlen(kMask);
  }
  return lLine;
}

// Each byte as two hex digits and a blank, the last one included: the bytes 1 and 255 give "01 FF
// ".
std::string Bytes(const std::string& aData) {
  std::string lText;
  for (unsigned char lByte : aData) lText += Format("%02X ", lByte);
  return lText;
}

// The first four bytes, lowest first; further bytes are ignored and missing ones count as zero.
// The two bytes 02 01 give 2 + 256 = 258.
uint32_t LittleEndian32(const std::string& aData) {
  uint32_t lValue = 0;
  for (size_t lIndex = 0; lIndex < 4 && lIndex < aData.size(); ++lIndex)
    lValue |= static_cast<uint32_t>(static_cast<unsigned char>(aData[lIndex])) << (8 * lIndex);
  return lValue;
}

// A string value's text: its bytes up to the terminating zero.
std::string StringOf(const std::string& aData) { return std::string(aData.c_str()); }

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// The report text

void ReportText::Append(const std::string& aPiece) {
  QvGateLock lLock(mGate);
  mText += aPiece;
}

// The header is joined first and appended in one go, so a reader on another thread never sees half
// of it. The underline carries its own line ends, which is why callers write them into that
// argument.
void ReportText::AppendHeader(const char* aTitle, const char* aUnderline, bool aLeadingLines) {
  std::string lPiece = aLeadingLines ? "\r\n\r\n" : "";
  lPiece += aTitle;
  lPiece += "\r\n";
  lPiece += aUnderline;
  Append(lPiece);
}

// Returns a copy made under the gate, because the writer may extend the text as soon as the gate
// is free.
std::string ReportText::Copy() const {
  QvGateLock lLock(mGate);
  return mText;
}

// Result and flag change under one hold of the gate, so whoever sees the flag set also reads the
// final result.
void ReportText::SetDone(QvResult aResult) {
  QvGateLock lLock(mGate);
  mResult = aResult;
  mDone = true;
}

QvResult ReportText::GetResult() const {
  QvGateLock lLock(mGate);
  return mResult;
}

bool ReportText::IsDone() const {
  QvGateLock lLock(mGate);
  return mDone;
}

// ---------------------------------------------------------------------------------------------------------
// The settings dump

RegValue RegValue::Text(std::string aName, const std::string& aText) {
  // The terminating zero is stored as part of the data, so an empty text still has one byte.
  return RegValue{std::move(aName), SZ, aText + std::string(1, '\0')};
}

// Stored lowest byte first, the order LittleEndian32 reads back: 258 becomes 02 01 00 00.
RegValue RegValue::Number(std::string aName, uint32_t aValue) {
  std::string lData(4, '\0');
  for (int lIndex = 0; lIndex < 4; ++lIndex)
    lData[lIndex] = static_cast<char>((aValue >> (8 * lIndex)) & 0xFF);
  return RegValue{std::move(aName), DWORD, lData};
}

RegValue RegValue::Bytes(std::string aName, std::string aBytes) {
  return RegValue{std::move(aName), BINARY, std::move(aBytes)};
}

std::string FormatValue(const RegValue& aValue) {
  std::string lText = "VALUE " + Printable(aValue.mName) + ": ";
  // The name is judged before the data is touched. A masked value still shows its type, by name
  // for the three kinds that the helpers above build and by number for the rest.
  if (SecretName(aValue.mName)) {
    switch (aValue.mType) {
      case RegValue::SZ:
        return lText + "SZ " + kMask;
      case RegValue::DWORD:
        return lText + "DWORD " + kMask;
      case RegValue::BINARY:
        return lText + "BINARY " + kMask;
      default:
        return lText + Format("Type %u ", aValue.mType) + kMask;
    }
  }
  switch (aValue.mType) {
    case RegValue::NONE:
      return lText + "NONE " + Bytes(aValue.mData);
    case RegValue::SZ:
      return lText + "SZ " + Printable(StringOf(aValue.mData));
    case RegValue::EXPAND_SZ:
      return lText + "EXPAND_SZ " + Printable(StringOf(aValue.mData));
    case RegValue::BINARY:
      return lText + "BINARY " + Bytes(aValue.mData);
    case RegValue::DWORD:
      return lText + Format("DWORD %u", LittleEndian32(aValue.mData));
    case RegValue::DWORD_BIG_ENDIAN:
      // Read as the stored bytes in little-endian order, as the tool always did.
      return lText + Format("DWORD_BIG_ENDIAN %u", LittleEndian32(aValue.mData));
    // The data holds strings that each end in a zero, with one more zero to end the list. The
    // zeros between become commas and the last byte is dropped: "a", 0, "b", 0, 0 prints as
    // "a,b,".
    case RegValue::MULTI_SZ: {
      std::string lList = aValue.mData;
      // An empty value has no last byte to take off; pop_back on it would be undefined.
      if (!lList.empty()) {
        for (size_t lIndex = 0; lIndex + 1 < lList.size(); ++lIndex)
          if (lList[lIndex] == '\0') lList[lIndex] = ',';
        lList.pop_back();
      }
      return lText + "MULTI_SZ " + Printable(lList);
    }
    case RegValue::RESOURCE_LIST:
      return lText + "RESOURCE_LIST " + Bytes(aValue.mData);
    default:
      return lText + Format("Type %u ", aValue.mType) + Bytes(aValue.mData);
  }
}

namespace {

// Prints a key's values, an empty line, then its sub-keys through DumpKey, which calls back here;
// the recursion ends at keys without sub-keys. The empty line is written for a key without values
// too.
void DumpBody(const RegKey& aKey, unsigned int aValueIndent, unsigned int aSubKeyIndent, std::string& aOut) {
  for (const RegValue& lValue : aKey.mValues)
    aOut += std::string(aValueIndent, '\t') + FormatValue(lValue) + "\r\n";
  aOut += "\r\n";
  for (const RegKey& lSubKey : aKey.mSubKeys) DumpKey(lSubKey, aSubKeyIndent, aOut);
}

}  // namespace

// Adds a key at aIndent tabs, with its values and sub-keys one tab deeper. It appends to aOut and
// keeps what is already there.
void DumpKey(const RegKey& aKey, unsigned int aIndent, std::string& aOut) {
  aOut += std::string(aIndent, '\t') + "KEY " + Printable(aKey.mName) + "\r\n";
  DumpBody(aKey, aIndent + 1, aIndent + 1, aOut);
}

// Gives the same text as DumpKey with an indent of 0.
void DumpTopKey(const RegKey& aKey, std::string& aOut) {
  aOut += "KEY " + Printable(aKey.mName) + "\r\n";
  DumpBody(aKey, 1, 1, aOut);
}

namespace {

// The driver's settings as read once from the file, asked by section as the store would be.
struct SettingsFile {
  // Only a reference: the parsed sections must outlive this object.
  const std::vector<qvp::ProfileSection>& mSections;
  // Matches the section name without regard to case. The first section of that name answers, and
  // an unknown one gives an empty list.
  std::vector<qvp::ProfileValue> Values(const std::string& aSection) const {
    for (const qvp::ProfileSection& lSection : mSections)
      if (strcasecmp(lSection.mName.c_str(), aSection.c_str()) == 0) return lSection.mValues;
    return {};
  }
};

// The real path of aPath when it lies within aRoot (made real here too), else empty.
std::string InsideRealRoot(const std::string& aPath, const std::string& aRoot);

// Appends the section's values to aKey in their order in the file, each turned into the matching
// registry type. A section that does not exist adds nothing.
void AddProfileValues(const SettingsFile& aProfile, const std::string& aSection, RegKey& aKey) {
  for (const qvp::ProfileValue& lValue : aProfile.Values(aSection)) {
    switch (lValue.mType) {
      case qvp::ProfileType::Integer:
        // The driver reads its numbers as 32-bit words: the low 32 bits are what it uses.
        aKey.mValues.push_back(RegValue::Number(lValue.mName, static_cast<uint32_t>(lValue.mInteger)));
        break;
      case qvp::ProfileType::Text:
        aKey.mValues.push_back(RegValue::Text(lValue.mName, lValue.mText));
        break;
      case qvp::ProfileType::Binary:
        aKey.mValues.push_back(
            RegValue::Bytes(lValue.mName, std::string(lValue.mBinary.begin(), lValue.mBinary.end())));
        break;
    }
  }
}

bool SameText(const std::string& aLeft, const std::string& aRight) {
  return strcasecmp(aLeft.c_str(), aRight.c_str()) == 0;
}

}  // namespace

// Builds the key tree from the driver's settings file. Returns false, with aKey unchanged, when
// the file lies outside the root, cannot be read or has no "Parameters" section.
bool ReadFastNicKey(const std::string& aRoot, RegKey& aKey) {
  // As every file the report opens: a regular file of the installation, never one a link leads to
  // outside it (the settings would be someone else's file, sent to support).
  const std::string lInside = InsideRealRoot(aRoot + "/Config/Services/FastNic.ini", aRoot);
  std::string lText;
  if (lInside.empty() || !qvp::ReadSettingsFile(lInside, lText, {.mNoFollow = true})) return false;
  std::vector<qvp::ProfileSection> lParsed;
  qvp::ParseProfile(lText, lParsed);
  const SettingsFile lProfile{lParsed};
  std::vector<std::string> lSections;
  // The names are kept in file order, so the adapters appear in the report in that order.
  for (const qvp::ProfileSection& lSection : lParsed) lSections.push_back(lSection.mName);
  if (std::none_of(lSections.begin(), lSections.end(),
                   [](const std::string& aName) { return SameText(aName, "Parameters"); }))
    return false;
  aKey = RegKey{"SYSTEM\\CurrentControlSet\\Services\\FastNic\\Parameters", {}, {}};
  AddProfileValues(lProfile, "Parameters", aKey);
  // "Parameters/<MAC>" is a sub-key of the adapter, "Parameters/<MAC>/Table" that one's sub-key "Table";
  // deeper or other sections are not the driver's and stay out.
  const std::string kPrefix = "parameters/";
  for (const std::string& lSection : lSections) {
    // A name that is only the prefix names no adapter. The prefix is compared without regard to
    // case, while the rest keeps its spelling for the report.
    if (lSection.size() <= kPrefix.size() || !SameText(lSection.substr(0, kPrefix.size()), kPrefix)) continue;
    std::string lRest = lSection.substr(kPrefix.size());
    // What is left with a slash is a table or something deeper. Tables are picked up below,
    // together with their adapter.
    if (lRest.find('/') != std::string::npos) continue;
    RegKey lAdapter{lRest, {}, {}};
    AddProfileValues(lProfile, lSection, lAdapter);
    // Looks through all sections, so a table may stand before or after its adapter in the file. A
    // table whose adapter has no section of its own is left out.
    for (const std::string& lTable : lSections) {
      if (SameText(lTable, lSection + "/Table")) {
        RegKey lTableKey{"Table", {}, {}};
        AddProfileValues(lProfile, lTable, lTableKey);
        lAdapter.mSubKeys.push_back(std::move(lTableKey));
      }
    }
    aKey.mSubKeys.push_back(std::move(lAdapter));
  }
  return true;
}

// Lists the PCI devices as a tree of two levels: one sub-key for each kind of device and, below
// it, one for each address where that kind sits. Two equal cards thus share one kind with two
// addresses. aSysfsRoot takes the place of the system's own sysfs folder.
RegKey ReadPciKey(const std::string& aSysfsRoot) {
  RegKey lKey{"SYSTEM\\CurrentControlSet\\Enum\\PCI", {}, {}};
  const std::string lDevices = aSysfsRoot + "/bus/pci/devices";
  // Maps a kind to its index in mSubKeys. An index stays valid when the vector grows, where a
  // pointer or reference to an element would not.
  std::map<std::string, size_t> lKinds;
  for (const std::string& lAddress : FolderEntries(lDevices)) {
    const std::string lPath = lDevices + "/" + lAddress;
    auto lNumber = [&](const char* aFile) {
      // Base 16 also accepts the "0x" that sysfs writes. A file that is missing or empty reads as
      // 0.
      return static_cast<unsigned int>(strtoul(ReadLine(lPath + "/" + aFile).c_str(), nullptr, 16));
    };
    // The subsystem's device goes before its vendor: device 0x1234 of vendor 0x8086 gives
    // SUBSYS_12348086.
    std::string lKind =
        Format("VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X", lNumber("vendor"), lNumber("device"),
               lNumber("subsystem_device"), lNumber("subsystem_vendor"), lNumber("revision"));
    // emplace leaves a kind already known as it is. For a new one the current size is the index
    // that the next push_back fills.
    auto [lPosition, lNew] = lKinds.emplace(lKind, lKey.mSubKeys.size());
    if (lNew) lKey.mSubKeys.push_back(RegKey{lKind, {}, {}});
    RegKey lDevice{lAddress, {}, {}};
    lDevice.mValues.push_back(RegValue::Text("Class", Format("0x%06X", lNumber("class"))));
    // The link's last part is the driver's name. A device without a bound driver has no such link
    // and gets no "Service" value.
    std::string lDriver = LinkTarget(lPath + "/driver");
    if (!lDriver.empty()) lDevice.mValues.push_back(RegValue::Text("Service", BaseName(lDriver)));
    unsigned int lDomain = 0, lBus = 0, lSlot = 0, lFunction = 0;
    // The parts of the address are hexadecimal and are printed in decimal: "0000:0a:1f.2" becomes
    // bus 10, device 31, function 2. An address of another form gets no location.
    if (sscanf(lAddress.c_str(), "%x:%x:%x.%x", &lDomain, &lBus, &lSlot, &lFunction) == 4)
      lDevice.mValues.push_back(RegValue::Text(
          "LocationInformation", Format("PCI bus %u, device %u, function %u", lBus, lSlot, lFunction)));
    lKey.mSubKeys[lPosition->second].mSubKeys.push_back(std::move(lDevice));
  }
  return lKey;
}

// ---------------------------------------------------------------------------------------------------------
// Files and versions

namespace {

// Writes the time in UTC, so the text does not depend on the time zone of the computer. tm counts
// years from 1900 and months from 0, hence the two additions; 0 seconds gives 1970/01/01 00:00:00.
std::string TimeLine(const char* aLabel, int64_t aSeconds) {
  time_t lTime = static_cast<time_t>(aSeconds);
  tm lParts{};
  gmtime_r(&lTime, &lParts);
  return Format("        %s %04d/%02d/%02d %02d:%02d:%02d\r\n", aLabel, lParts.tm_year + 1900,
                lParts.tm_mon + 1, lParts.tm_mday, lParts.tm_hour, lParts.tm_min, lParts.tm_sec);
}

}  // namespace

// Walks depth first and appends to aOut. A subfolder's whole listing comes at its place in the
// name order, so files of the parent that sort after it follow that block.
void ListFolder(const std::string& aPath, std::string& aOut) {
  aOut += Printable(aPath) + "/*.*\r\n";
  for (const std::string& lName : FolderEntries(aPath)) {
    const std::string lPath = aPath + "/" + lName;
    struct statx lInfo {};
    // A link is described as itself and never entered, so links that form a loop cannot keep the
    // recursion going. An entry that is gone by now is skipped.
    if (statx(AT_FDCWD, lPath.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &lInfo) != 0)
      continue;
    if (S_ISDIR(lInfo.stx_mode)) {
      ListFolder(lPath, aOut);
      continue;
    }
    // Without a birth time on this file system the change time stands in.
    int64_t lCreated = (lInfo.stx_mask & STATX_BTIME) != 0 ? lInfo.stx_btime.tv_sec : lInfo.stx_ctime.tv_sec;
    aOut += "    " + Printable(lName) + "\r\n";
    aOut += TimeLine("Created", lCreated);
    aOut += TimeLine("Modified", lInfo.stx_mtime.tv_sec);
    aOut += TimeLine("Accessed", lInfo.stx_atime.tv_sec);
    aOut += "\r\n";
  }
  aOut += "\r\n";
}

namespace {

// The real path of aPath when it lies within aRoot (a real path too), else empty.
std::string InsideTree(const std::string& aPath, const std::string& aRoot) {
  // realpath resolves links and ".." parts, so the comparison below is between true locations. It
  // fails for a path that does not exist, which counts as not inside.
  char* lReal = realpath(aPath.c_str(), nullptr);
  if (lReal == nullptr) return {};
  std::string lPath(lReal);
  free(lReal);
  // The character after the root must be a slash, or "/opt/ab" would pass as inside "/opt/a". The
  // root "/" already ends in one. The root itself is not inside, and an empty root, one that could
  // not be resolved, holds nothing.
  if (aRoot.empty() || lPath.size() <= aRoot.size() || lPath.compare(0, aRoot.size(), aRoot) != 0 ||
      (aRoot != "/" && lPath[aRoot.size()] != '/'))
    return {};
  return lPath;
}

}  // namespace

namespace {

// Resolves the root first, since InsideTree compares with a real path. A root that cannot be
// resolved becomes empty, and then no path is inside.
std::string InsideRealRoot(const std::string& aPath, const std::string& aRoot) {
  char* lRealRoot = realpath(aRoot.c_str(), nullptr);
  const std::string lRoot = lRealRoot != nullptr ? lRealRoot : "";
  free(lRealRoot);
  return InsideTree(aPath, lRoot);
}

// Lists the regular files of one folder with their versions. aPattern is only printed in the
// heading; aLibraries does the choosing, between names that end in ".so" and all others.
void VersionList(const std::string& aRoot, const std::string& aFolder, const std::string& aPattern,
                 bool aLibraries, std::string& aOut) {
  aOut += Printable(aFolder) + "/" + aPattern + ":\r\n";
  char* lRealRoot = realpath(aRoot.c_str(), nullptr);
  const std::string lRoot = lRealRoot != nullptr ? lRealRoot : "";
  free(lRealRoot);
  for (const std::string& lName : FolderEntries(aFolder)) {
    const std::string lPath = aFolder + "/" + lName;
    struct stat lInfo {};
    // stat follows links, so a link to a regular file is listed, while folders and links that lead
    // nowhere are passed over.
    if (stat(lPath.c_str(), &lInfo) != 0 || !S_ISREG(lInfo.st_mode)) continue;
    // Only the very end counts: "libx.so" is a library here, "libx.so.1" is not.
    bool lLibrary = lName.size() > 3 && lName.compare(lName.size() - 3, 3, ".so") == 0;
    if (aLibraries != lLibrary) continue;
    // Only files of the installation are opened: a link that leads out of it (to /etc/shadow, say) is
    // listed but not read.
    std::string lVersion;
    const std::string lInside = InsideTree(lPath, lRoot);
    // The resolved path is opened, not the name in the folder. O_NONBLOCK keeps the open from
    // waiting should the file have become a FIFO since the check above.
    const int lFile =
        lInside.empty() ? -1 : open(lInside.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat lOpened {};
    // The order matters: the open file is checked again, then read through its descriptor, so the
    // version comes from the very file that was checked and not from whatever bears its name by
    // then.
    if (lFile < 0 || fstat(lFile, &lOpened) != 0 || !S_ISREG(lOpened.st_mode) ||
        !QvReadFileVersion("/proc/self/fd/" + std::to_string(lFile), lVersion))
      lVersion = "No Version";
    // Closed only now, because the path under /proc/self/fd works only while the descriptor is
    // open.
    if (lFile >= 0) close(lFile);
    aOut += "\t" + Printable(lName) + "\t " + lVersion + "\r\n";
  }
  aOut += "\r\n";
}

}  // namespace

// The programs come from "bin", where names ending in ".so" are left out, and the libraries from
// "Binaries", where only those are taken.
void ListVersions(const std::string& aRoot, std::string& aOut) {
  VersionList(aRoot, aRoot + "/bin", "*", false, aOut);
  VersionList(aRoot, aRoot + "/Binaries", "*.so", true, aOut);
}

// ---------------------------------------------------------------------------------------------------------
// Devices

const char* ModeName(uint32_t aMode) {
  switch (aMode) {
    case 0:
      return "High Performance Driver";
    case 1:
      return "Windows Network Stack";
    case 2:
      return "Unused";
    case 3:
      return "Univeral IP Filter";
    // An unknown mode leaves the name blank in the device's line.
    default:
      return "";
  }
}

std::string DeviceBlock(const QvDeviceFinder::DeviceEntry& aEntry) {
  std::string lText = Format(
      "Device %s on %s (%s):\r\n\tDevice ID %u, Module ID %u.%u, Version %u.%u, Vendor ID %u\r\n\tIP Address "
      "%s\r\n",
      aEntry.mName.c_str(), ModeName(aEntry.mMode), aEntry.mAdapterID.GetIdentifier().c_str(),
      aEntry.mDeviceID, aEntry.mModuleID, aEntry.mSubModuleID, aEntry.mVersionMajor, aEntry.mVersionMinor,
      aEntry.mVendorID, aEntry.mIPAddress.c_str());
  // The multicast line appears only for a device that has such an address.
  if (!aEntry.mMulticastAddress.empty())
    lText += Format("\tMulticast Address %s\r\n", aEntry.mMulticastAddress.c_str());
  return lText + "\r\n";
}

// ---------------------------------------------------------------------------------------------------------
// The computer

namespace {

// "field : value" lines of /proc/cpuinfo for the first processor.
std::string CpuInfo(const char* aField) {
  std::ifstream lFile("/proc/cpuinfo");
  std::string lLine;
  while (std::getline(lFile, lLine)) {
    // An empty line ends the first processor's block; the blocks of the others are not read.
    if (lLine.empty()) break;
    size_t lColon = lLine.find(':');
    if (lColon == std::string::npos) continue;
    std::string lName = lLine.substr(0, lColon);
    while (!lName.empty() && (lName.back() == ' ' || lName.back() == '\t')) lName.pop_back();
    // The whole name has to match, so "model" does not stop at "model name". The value starts
    // after the colon and one blank; a line that ends at the colon gives an empty value, where
    // substr would otherwise throw.
    if (lName == aField) return lColon + 2 <= lLine.size() ? lLine.substr(lColon + 2) : std::string();
  }
  return {};
}

// The size of this process's mapped address space, from /proc/self/status.
uint64_t MappedBytes() {
  std::ifstream lFile("/proc/self/status");
  std::string lLine;
  while (std::getline(lFile, lLine))
    if (lLine.rfind("VmSize:", 0) == 0) return strtoull(lLine.c_str() + 7, nullptr, 10) * 1024;
  return 0;
}

}  // namespace

// Builds the block of "label : value" lines about the computer. A query that fails leaves its
// value blank or zero and the line stays, so the block has the same lines on every computer.
std::string SystemSection() {
  std::string lText;
  char lHost[4096] = {};
  // One byte less than the buffer is offered, so the name stays terminated even when it is cut.
  if (gethostname(lHost, sizeof(lHost) - 1) != 0) lHost[0] = '\0';
  lText += Format("Computer name              : %s\r\n", lHost);
  std::string lUser;
  // Uses the effective user. One without an entry in the user database leaves the name blank.
  if (passwd* lEntry = getpwuid(geteuid()); lEntry != nullptr) lUser = lEntry->pw_name;
  lText += Format("User name                  : %s\r\n", lUser.c_str());
  lText += "Windows directory          : /\r\n";

  utsname lSystem{};
  uname(&lSystem);
  // Numbers that the release text lacks stay 0. "5.15.0-91" is read as 5, 15 and 0 and printed as
  // 5.15.0000.
  unsigned int lMajor = 0, lMinor = 0, lPatch = 0;
  sscanf(lSystem.release, "%u.%u.%u", &lMajor, &lMinor, &lPatch);
  lText += Format("Windows Version            : %u.%u.%04u %s  Platform Id %u\r\n", lMajor, lMinor, lPatch,
                  lSystem.version, 0u);

  struct sysinfo lMemory {};
  sysinfo(&lMemory);
  // The kernel counts memory in units of mem_unit bytes, so each figure is multiplied by it; a
  // unit of 0 is taken as single bytes.
  const uint64_t lUnit = lMemory.mem_unit == 0 ? 1 : lMemory.mem_unit;
  const uint64_t lTotal = lMemory.totalram * lUnit, lFree = lMemory.freeram * lUnit;
  // The user address space: the address-space limit when one is set, else what the processor maps.
  uint64_t lSpace = sizeof(void*) == 8 ? (uint64_t{1} << 47) : (uint64_t{1} << 32);
  rlimit lLimit{};
  if (getrlimit(RLIMIT_AS, &lLimit) == 0 && lLimit.rlim_cur != RLIM_INFINITY) lSpace = lLimit.rlim_cur;
  const uint64_t lMapped = MappedBytes();
  lText += Format("Total Physical Memory      : %" PRIu64 " bytes\r\n", lTotal);
  lText += Format("Available Physical Memory  : %" PRIu64 " bytes\r\n", lFree);
  lText += Format("Total Page File            : %" PRIu64 " bytes\r\n", uint64_t{lMemory.totalswap} * lUnit);
  lText += Format("Available Page File        : %" PRIu64 " bytes\r\n", uint64_t{lMemory.freeswap} * lUnit);
  lText += Format("Total Virtual Memory       : %" PRIu64 " bytes\r\n", lSpace);
  // The values are unsigned: without the test, more mapped than allowed would wrap round to a huge
  // number.
  lText +=
      Format("Available Virtual Memory   : %" PRIu64 " bytes\r\n", lSpace > lMapped ? lSpace - lMapped : 0);
  lText += "AvailableEx Virtual Memory : 0 bytes\r\n";
  // The used share in whole percent, rounded down: 8 GiB with 2 GiB free gives 75. A total of 0,
  // left by a failed query, would divide by zero.
  lText += Format("Memory Load                : %u%%\r\n",
                  lTotal == 0 ? 0u : static_cast<unsigned int>((lTotal - lFree) * 100 / lTotal));

#if defined(__aarch64__)
  const unsigned int kArchitecture = 12;
#else
  const unsigned int kArchitecture = 9;
#endif
  lText += Format("OEM ID                     : %u\r\n", kArchitecture);
  lText += Format("Page Size                  : %ld\r\n", sysconf(_SC_PAGESIZE));
  lText += Format("Processor Architecture     : %u\r\n", kArchitecture & 0xFFFF);
  // Where /proc/cpuinfo lacks one of these fields the text is empty and the number becomes 0.
  const unsigned int lFamily = static_cast<unsigned int>(strtoul(CpuInfo("cpu family").c_str(), nullptr, 10));
  const unsigned int lModel = static_cast<unsigned int>(strtoul(CpuInfo("model").c_str(), nullptr, 10));
  const unsigned int lStepping = static_cast<unsigned int>(strtoul(CpuInfo("stepping").c_str(), nullptr, 10));
  lText += Format("Processor Level            : %u\r\n", lFamily);
  // Model in the high byte, stepping in the low one: model 85, stepping 7 gives 85 * 256 + 7 =
  // 21767.
  lText += Format("Processor Revision         : %u\r\n", ((lModel & 0xFF) << 8) | (lStepping & 0xFF));
  lText += Format("Processor Count            : %ld\r\n", sysconf(_SC_NPROCESSORS_ONLN));
  cpu_set_t lSet;
  CPU_ZERO(&lSet);
  uint64_t lMask = 0;
  // One bit for each processor this process may run on, for the first 64 only. Processors 0 to 3
  // give 15, and a failed query gives 0.
  if (sched_getaffinity(0, sizeof(lSet), &lSet) == 0)
    for (int lCpu = 0; lCpu < 64; ++lCpu)
      if (CPU_ISSET(lCpu, &lSet)) lMask |= uint64_t{1} << lCpu;
  lText += Format("Active Processor Mask      : %" PRIu64 "\r\n", lMask);
  return lText;
}

namespace {

// What the system tells of an interface through a socket of the calling thread's network namespace
// (the sysfs folders show the namespace of whoever mounted them, not the caller's).
struct InterfaceFacts {
  std::string mMAC;
  std::string mMTU;
  std::string mState;
  std::string mDriver;
};

// Asks the kernel four separate questions about one interface. One that fails leaves its field
// empty and does not stop the others.
InterfaceFacts AskInterface(int aSocket, const std::string& aName) {
  InterfaceFacts lFacts;
  ifreq lRequest{};
  // The name and the answer share one structure, and the answers overlap in a union, so it is
  // cleared and named again before each question.
  auto lReset = [&] {
    memset(&lRequest, 0, sizeof(lRequest));
    // Copying one byte less than the field holds keeps the zero behind a name of full length.
    strncpy(lRequest.ifr_name, aName.c_str(), IFNAMSIZ - 1);
  };
  lReset();
  if (ioctl(aSocket, SIOCGIFHWADDR, &lRequest) == 0) {
    const auto* lBytes = reinterpret_cast<const unsigned char*>(lRequest.ifr_hwaddr.sa_data);
    lFacts.mMAC = Format("%02X:%02X:%02X:%02X:%02X:%02X", lBytes[0], lBytes[1], lBytes[2], lBytes[3],
                         lBytes[4], lBytes[5]);
  }
  lReset();
  if (ioctl(aSocket, SIOCGIFMTU, &lRequest) == 0) lFacts.mMTU = std::to_string(lRequest.ifr_mtu);
  lReset();
  // Not switched on is "down"; switched on and running is "up"; switched on without running is "no
  // link".
  if (ioctl(aSocket, SIOCGIFFLAGS, &lRequest) == 0)
    lFacts.mState = (lRequest.ifr_flags & IFF_UP) == 0        ? "down"
                    : (lRequest.ifr_flags & IFF_RUNNING) != 0 ? "up"
                                                              : "no link";
  lReset();
  // The driver's answer is written here through ifr_data, so this must live until the ioctl has
  // returned.
  ethtool_drvinfo lDriver{};
  lDriver.cmd = ETHTOOL_GDRVINFO;
  lRequest.ifr_data = reinterpret_cast<char*>(&lDriver);
  // strnlen stops at the field's size, should the name fill it without a terminating zero.
  if (ioctl(aSocket, SIOCETHTOOL, &lRequest) == 0)
    lFacts.mDriver = std::string(lDriver.driver, strnlen(lDriver.driver, sizeof(lDriver.driver)));
  return lFacts;
}

}  // namespace

// Lists each interface once with all its IPv4 addresses. Empty when the system's list cannot be
// had.
std::string NetworkSection() {
  ifaddrs* lList = nullptr;
  if (getifaddrs(&lList) != 0) return {};
  std::vector<std::string> lNames;
  std::map<std::string, std::vector<std::string>> lAddresses;
  for (ifaddrs* lEntry = lList; lEntry != nullptr; lEntry = lEntry->ifa_next) {
    // The system's list has an entry for each address, so a name can come several times. The
    // vector keeps the order of first sight, which the map, sorted by name, would lose.
    if (std::find(lNames.begin(), lNames.end(), lEntry->ifa_name) == lNames.end())
      lNames.emplace_back(lEntry->ifa_name);
    // An interface without an IPv4 address has its name noted by now and still appears in the
    // report.
    if (lEntry->ifa_addr == nullptr || lEntry->ifa_addr->sa_family != AF_INET) continue;
    char lAddress[INET_ADDRSTRLEN] = {}, lMask[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(lEntry->ifa_addr)->sin_addr, lAddress,
              sizeof(lAddress));
    if (lEntry->ifa_netmask != nullptr)
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(lEntry->ifa_netmask)->sin_addr, lMask,
                sizeof(lMask));
    lAddresses[lEntry->ifa_name].push_back(std::string(lAddress) + " / " + lMask);
  }
  freeifaddrs(lList);
  // The socket sends nothing; it only carries the questions to the kernel. Without it the adapters
  // are listed with their addresses and blank facts.
  const int lSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::string lText;
  for (const std::string& lName : lNames) {
    const InterfaceFacts lFacts = lSocket >= 0 ? AskInterface(lSocket, lName) : InterfaceFacts{};
    lText += "Adapter " + lName + "\r\n";
    lText += "\tMAC Address     : " + lFacts.mMAC + "\r\n";
    for (const std::string& lAddress : lAddresses[lName]) lText += "\tIPv4 Address    : " + lAddress + "\r\n";
    lText += "\tMTU             : " + lFacts.mMTU + "\r\n";
    lText += "\tState           : " + lFacts.mState + "\r\n";
    lText += "\tDriver          : " + lFacts.mDriver + "\r\n";
    lText += "\r\n";
  }
  if (lSocket >= 0) close(lSocket);
  return lText;
}

// ---------------------------------------------------------------------------------------------------------
// The report

ReportOptions ReportOptions::FromEnvironment(std::string aConfigFile) {
  ReportOptions lOptions;
  lOptions.mConfigFile = std::move(aConfigFile);
  // A variable that is set but empty still counts as a root here, while the one for sysfs below
  // must hold text to replace the default.
  if (const char* lRoot = getenv("ORVEXGIGE_ROOT"); lRoot != nullptr) {
    lOptions.mHasRoot = true;
    lOptions.mRoot = lRoot;
  }
  if (const char* lSysfs = getenv("QV_SYSFS_ROOT"); lSysfs != nullptr && *lSysfs != '\0')
    lOptions.mSysfsRoot = lSysfs;
  return lOptions;
}

namespace {

// Searches in each of the three modes with the same timeout and gathers the results in one list.
// lFirst is true for the first mode alone.
QvDeviceFinder::DeviceList FindDevices(unsigned int aTimeOut) {
  QvDeviceFinder lFinder;
  QvDeviceFinder::DeviceList lDevices;
  bool lFirst = true;
  // A mode without adapters finds nothing; the list keeps what the others found.
  for (uint32_t lMode : {QvDeviceFinder::MODE_DRV, QvDeviceFinder::MODE_UDP, QvDeviceFinder::MODE_FILTER}) {
    lFinder.Find(lMode, lDevices, aTimeOut, lFirst, nullptr, nullptr);
    lFirst = false;
  }
  return lDevices;
}

// Appends each section as soon as it is ready, so a reader sees the report grow. An early return
// keeps everything written up to there.
QvResult WriteSections(const ReportOptions& aOptions, ReportText& aText) {
  aText.AppendHeader("SYSTEM INFO", "===========\r\n\r\n", false);
  aText.Append(SystemSection());

  aText.AppendHeader("ORVEXGIGE_ROOT", "===========\r\n\r\n");
  // The rest of the report describes an installation, so without a root it ends after this
  // heading.
  if (!aOptions.mHasRoot) return QV_RESULT_NOT_FOUND;
  aText.Append(aOptions.mRoot + "\r\n");

  aText.AppendHeader("NETWORK INFORMATION", "===================\r\n\r\n");
  aText.Append(NetworkSection());

  aText.AppendHeader("ORVEXGIGE_ROOT FILE LIST", "=====================\r\n\r\n");
  // The functions that fill this string append to it, so it is emptied before each new use.
  // Filling it apart from aText means the gate is not held during the walk of the disk.
  std::string lPiece;
  ListFolder(aOptions.mRoot, lPiece);
  aText.Append(lPiece);

  aText.AppendHeader("SOFTWARE VERSIONS", "=================\r\n\r\n");
  lPiece.clear();
  ListVersions(aOptions.mRoot, lPiece);
  aText.Append(lPiece);

  aText.AppendHeader("CURRENT DEVICES", "===============\r\n\r\n");
  // A search supplied in the options takes the place of the real one.
  QvDeviceFinder::DeviceList lDevices = aOptions.mFindDevices ? aOptions.mFindDevices(aOptions.mSearchTimeOut)
                                                              : FindDevices(aOptions.mSearchTimeOut);
  for (uint32_t lIndex = 0; lIndex < lDevices.size(); ++lIndex) aText.Append(DeviceBlock(lDevices[lIndex]));

  aText.AppendHeader("HIGH PERFORMANCE DRIVER SETTINGS", "================================\r\n\r\n");
  RegKey lKey;
  // Without readable settings the heading stands with nothing below it, and the report goes on.
  if (ReadFastNicKey(aOptions.mRoot, lKey)) {
    lPiece.clear();
    DumpKey(lKey, 0, lPiece);
    aText.Append(lPiece);
  }

  aText.AppendHeader("ENUMERATING PCI DEVICES", "=======================\r\n\r\n");
  lPiece.clear();
  DumpTopKey(ReadPciKey(aOptions.mSysfsRoot), lPiece);
  aText.Append(lPiece);

  aText.AppendHeader("CONFIGURATION FILE", "==================\r\n");
  if (!aOptions.mConfigFile.empty()) {
    // Only a regular file of a settings file's size: a FIFO or a device would hold the report forever.
    std::string lBytes;
    // A file that was asked for but cannot be read makes the result a failure, though all sections
    // before it are in the text.
    if (!qvp::ReadSettingsFile(aOptions.mConfigFile, lBytes)) return QV_RESULT_NOT_FOUND;
    // Line by line, with the values of secrets masked; the lines keep their own ends.
    size_t lAt = 0;
    while (lAt < lBytes.size()) {
      size_t lEnd = lBytes.find('\n', lAt);
      // The end lies behind the line feed, so each piece keeps it. A last line without one takes
      // all that is left, and lAt moves forward in every round.
      lEnd = lEnd == std::string::npos ? lBytes.size() : lEnd + 1;
      aText.Append(MaskSecrets(lBytes.substr(lAt, lEnd - lAt)));
      lAt = lEnd;
    }
  }
  aText.Append("\r\n\r\n");
  return QV_RESULT_OK;
}

}  // namespace

// Marks the text as done whatever happens, exceptions included: the dialog enables its OK button
// only when it sees that flag, and an exception must not leave the report thread.
QvResult WriteReport(const ReportOptions& aOptions, ReportText& aText) {
  QvResult lResult = QV_RESULT_NOT_FOUND;
  try {
    lResult = WriteSections(aOptions, aText);
  } catch (...) {
    lResult = QV_RESULT_NOT_FOUND;
  }
  // Must stay behind the last Append, since a reader that sees the flag takes its copy as the
  // final one.
  aText.SetDone(lResult);
  return lResult;
}

// Keeps its own copy of the options but only a reference to the text, which must outlive the
// thread.
ReportThread::ReportThread(ReportOptions aOptions, ReportText& aText)
    : QvThread(NORMAL), mOptions(std::move(aOptions)), mText(aText) {}

// Stopped here, while mOptions still exists, because Run reads it until the report is written.
ReportThread::~ReportThread() { StopThread(); }

QvResult ReportThread::Run() { return WriteReport(mOptions, mText); }

// Tells whether a report could be saved at aPath: 0 when it could, else an errno value to show to
// the user. It creates and changes nothing.
int ReportPathError(const std::string& aPath) {
  if (aPath.empty()) return ENOENT;
  struct stat lStatus {};
  if (stat(aPath.c_str(), &lStatus) == 0) {
    if (S_ISDIR(lStatus.st_mode)) return EISDIR;
    // A FIFO or a device exists but is no file that a report can replace.
    if (!S_ISREG(lStatus.st_mode)) return EINVAL;
    // AT_EACCESS asks for the effective user, the one file access is judged by, where the plain
    // check would use the real one.
    return faccessat(AT_FDCWD, aPath.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
  }
  // Only a missing file may still be created. Any other error, such as a folder that may not be
  // searched, is the answer itself.
  if (errno != ENOENT) return errno;
  // A new file: its folder must be there and take it.
  const size_t lSlash = aPath.rfind('/');
  // "report.txt" gives ".", "/report.txt" gives "/", and "out/report.txt" gives "out".
  const std::string lFolder = lSlash == std::string::npos ? "." : lSlash == 0 ? "/" : aPath.substr(0, lSlash);
  // Making a file in a folder takes both the right to write to it and the right to search it.
  return faccessat(AT_FDCWD, lFolder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// On false the command line program prints errno as the reason, so no call that may change errno
// should come after the replacement.
bool SaveReport(const std::string& aPath, const std::string& aText) {
  return qvp::ReplaceFileContent(aPath, aText, 0666);
}

}  // namespace qvreport
