/*
 * Reads and writes single values in INI text made of "[section]" headers and "key=value" lines. No
 * state is kept between calls: each one loads the whole file into a list of lines and works on
 * that. The two getters share one lookup and differ in how they shape the text they find. The
 * writer changes or adds one entry in the list and then replaces the file, so comments, blank
 * lines and lines it does not understand pass through.
 */
#include <qvp/private_profile.h>

#include <qvp/file_read.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace qvp {
namespace {

std::string_view Trim(std::string_view aText) {
  while (!aText.empty() && (aText.front() == ' ' || aText.front() == '\t')) aText.remove_prefix(1);
  // Lines are split at '\n' alone, so a file with CRLF endings leaves a '\r' on each line; without
  // dropping it here, it would end up in values.
  while (!aText.empty() && (aText.back() == ' ' || aText.back() == '\t' || aText.back() == '\r'))
    aText.remove_suffix(1);
  return aText;
}

// Folds ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 letters, must
// match exactly.
bool SameName(std::string_view aLeft, std::string_view aRight) {
  if (aLeft.size() != aRight.size()) return false;
  for (size_t i = 0; i < aLeft.size(); ++i) {
    char lLeft = aLeft[i], lRight = aRight[i];
    if (lLeft >= 'A' && lLeft <= 'Z') lLeft = char(lLeft - 'A' + 'a');
    if (lRight >= 'A' && lRight <= 'Z') lRight = char(lRight - 'A' + 'a');
    if (lLeft != lRight) return false;
  }
  return true;
}

// A file that is not a regular one of bounded size (a FIFO, a device) reads as one that cannot be
// opened: reading it could block or never end.
std::vector<std::string> ReadLines(const std::string& aFileName, FileReadStatus* aStatus = nullptr) {
  std::vector<std::string> lLines;
  std::string lText;
  const FileReadResult lRead = ReadSettingsFile(aFileName, lText);
  if (aStatus != nullptr) *aStatus = lRead.mStatus;
  std::istringstream lFile(lText);
  std::string lLine;
  while (std::getline(lFile, lLine)) lLines.push_back(lLine);
  return lLines;
}

// The section a line opens, when it opens one.
bool SectionOf(std::string_view aLine, std::string_view& aName) {
  aLine = Trim(aLine);
  if (aLine.size() < 2 || aLine.front() != '[') return false;
  const size_t lEnd = aLine.find(']');
  if (lEnd == std::string_view::npos) return false;
  // Text after the first ']' is ignored: "[ Main ] x" opens "Main".
  aName = Trim(aLine.substr(1, lEnd - 1));
  return true;
}

// The key and value of a "key=value" line.
bool ValueOf(std::string_view aLine, std::string_view& aKey, std::string_view& aValue) {
  aLine = Trim(aLine);
  if (aLine.empty() || aLine.front() == ';') return false;
  // The first '=' divides the line, so "a=b=c" gives key "a" and value "b=c". "a=" is an entry
  // with an empty value, not a missing one.
  const size_t lEqual = aLine.find('=');
  if (lEqual == std::string_view::npos) return false;
  aKey = Trim(aLine.substr(0, lEqual));
  aValue = Trim(aLine.substr(lEqual + 1));
  return true;
}

// The first match in file order wins. A section name that occurs again further down is searched
// too, since every header sets the flag anew.
bool Find(const std::vector<std::string>& aLines, std::string_view aSection, std::string_view aKey,
          std::string& aValue) {
  bool lInSection = false;
  for (const std::string& lLine : aLines) {
    std::string_view lName, lKey, lValue;
    if (SectionOf(lLine, lName)) {
      lInSection = SameName(lName, aSection);
    } else if (lInSection && ValueOf(lLine, lKey, lValue) && SameName(lKey, aKey)) {
      aValue = std::string(lValue);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string GetPrivateProfileString(std::string_view aSection, std::string_view aKey,
                                    std::string_view aDefault, const std::string& aFileName,
                                    size_t aMaxLength) {
  std::string lValue;
  if (!Find(ReadLines(aFileName), aSection, aKey, lValue)) lValue = std::string(aDefault);
  // The limit counts a terminator, as a C buffer size would: 8 keeps at most 7 characters. 0 means
  // no limit, and a default is cut the same way.
  if (aMaxLength != 0 && lValue.size() > aMaxLength - 1) lValue.resize(aMaxLength - 1);
  return lValue;
}

int32_t GetPrivateProfileInt(std::string_view aSection, std::string_view aKey, int32_t aDefault,
                             const std::string& aFileName) {
  std::string lValue;
  if (!Find(ReadLines(aFileName), aSection, aKey, lValue)) return aDefault;
  size_t i = 0;
  // The default stands in for a missing key only. Parsing stops at the first character that is no
  // digit, so "-12abc" gives -12 and "abc" gives 0.
  const bool lNegative = !lValue.empty() && lValue[0] == '-';
  if (lNegative) ++i;
  int64_t lNumber = 0;
  for (; i < lValue.size() && lValue[i] >= '0' && lValue[i] <= '9'; ++i) {
    lNumber = lNumber * 10 + (lValue[i] - '0');
    // Holding the sum one past the maximum keeps the 64-bit arithmetic from overflowing however
    // many digits follow.
    if (lNumber > INT32_MAX) lNumber = int64_t(INT32_MAX) + 1;  // saturates below
  }
  if (lNumber > INT32_MAX) lNumber = INT32_MAX;
  return int32_t(lNegative ? -lNumber : lNumber);
}

bool WritePrivateProfileString(std::string_view aSection, std::string_view aKey, std::string_view aValue,
                               const std::string& aFileName) {
  FileReadStatus lStatus = FileReadStatus::Read;
  std::vector<std::string> lLines = ReadLines(aFileName, &lStatus);
  // A file that is there but was not read is left alone: writing would replace its other values.
  if (lStatus != FileReadStatus::Read && lStatus != FileReadStatus::Missing) return false;
  std::string lEntry(aKey);
  lEntry.push_back('=');
  lEntry.append(aValue);
  bool lInSection = false, lDone = false;
  size_t lSectionEnd = 0;  // the line after the section's last value
  bool lSectionFound = false;
  for (size_t i = 0; i < lLines.size() && !lDone; ++i) {
    std::string_view lName, lKey, lValue;
    if (SectionOf(lLines[i], lName)) {
      // The search ends at the next header, even one of the same name. An entry added to the first
      // such section is still the one a lookup meets first.
      if (lInSection) break;
      lInSection = SameName(lName, aSection);
      if (lInSection) {
        lSectionFound = true;
        lSectionEnd = i + 1;
      }
    } else if (lInSection && ValueOf(lLines[i], lKey, lValue)) {
      if (SameName(lKey, aKey)) {
        lLines[i] = lEntry;
        lDone = true;
      }
      // Blank and comment lines do not move this mark. With "[A]", "x=1", "", "[B]" it stays at 2,
      // so a new entry goes before the blank line.
      lSectionEnd = i + 1;
    }
  }
  if (!lDone && lSectionFound) {
    lLines.insert(lLines.begin() + std::ptrdiff_t(lSectionEnd), lEntry);
  } else if (!lDone) {
    std::string lHeader = "[";
    lHeader.append(aSection);
    lHeader.push_back(']');
    lLines.push_back(lHeader);
    lLines.push_back(lEntry);
  }
  // Written beside the file and renamed over it, so that a reader never sees half a file.
  const std::string lTemporary = aFileName + ".tmp" + std::to_string(getpid());
  {
    std::ofstream lFile(lTemporary, std::ios::binary | std::ios::trunc);
    if (!lFile.is_open()) return false;
    for (const std::string& lLine : lLines) lFile << lLine << '\n';
    // Flushing first lets the check below see a write that fails late, for example on a full disk.
    lFile.flush();
    if (!lFile.good()) {
      lFile.close();
      std::remove(lTemporary.c_str());
      return false;
    }
  }
  if (std::rename(lTemporary.c_str(), aFileName.c_str()) != 0) {
    std::remove(lTemporary.c_str());
    return false;
  }
  return true;
}

}  // namespace qvp
