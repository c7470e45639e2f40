// Reading the version record of an ELF file: the file's section headers are read with bounded reads,
// every offset and size checked against the file before it is used, and only the record's section
// is read; the file is never mapped or loaded.
#include "QvVersionRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "QvResult.h"

namespace {

constexpr uint16_t kSectionIndexEscape = 0xFFFF;  // the real index sits in section 0's link
constexpr uint32_t kSectionNoBits = 8;            // a section that takes no room in the file
// The section-name table of a kit file is a few hundred bytes; far more means damage.
constexpr uint64_t kMaxNameTable = 1 << 20;

// The file, read only through Read, which refuses anything past its end.
class ElfFile {
 public:
  // Non-blocking, so that a pipe in place of a file is refused instead of waited on.
  explicit ElfFile(const std::string& aPath) : mFd(open(aPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    struct stat lStat;
    if (mFd >= 0 && fstat(mFd, &lStat) == 0 && S_ISREG(lStat.st_mode)) mSize = uint64_t(lStat.st_size);
  }
  ~ElfFile() {
    if (mFd >= 0) close(mFd);
  }
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  bool IsOpen() const { return mFd >= 0 && mSize != kNoSize; }
  uint64_t Size() const { return mSize; }
  bool Holds(uint64_t aOffset, uint64_t aLength) const {
    return aOffset <= mSize && aLength <= mSize - aOffset;
  }
  // false when the range is not inside the file or the read comes short.
  bool Read(uint64_t aOffset, uint64_t aLength, std::string& aBytes) const {
    if (!Holds(aOffset, aLength)) return false;
    aBytes.resize(aLength);
    size_t lDone = 0;
    while (lDone < aLength) {
      const ssize_t lRead = pread(mFd, aBytes.data() + lDone, aLength - lDone, off_t(aOffset + lDone));
      if (lRead <= 0) return false;
      lDone += size_t(lRead);
    }
    return true;
  }

 private:
  static constexpr uint64_t kNoSize = ~uint64_t(0);
  int mFd;
  uint64_t mSize = kNoSize;
};

// Field access in the file's byte order.
struct Fields {
  bool mBigEndian = false;
  bool mWide = false;  // 64-bit class

  uint64_t Get(const std::string& aBytes, size_t aOffset, size_t aWidth) const {
    uint64_t lValue = 0;
    for (size_t i = 0; i < aWidth; ++i) {
      const uint8_t lByte = uint8_t(aBytes[aOffset + (mBigEndian ? i : aWidth - 1 - i)]);
      lValue = (lValue << 8) | lByte;
    }
    return lValue;
  }
  // An address-sized field: 4 or 8 bytes by class, at its offset for either class.
  uint64_t Word(const std::string& aBytes, size_t aOffset32, size_t aOffset64) const {
    return mWide ? Get(aBytes, aOffset64, 8) : Get(aBytes, aOffset32, 4);
  }
};

struct Section {
  uint32_t mName = 0;
  uint32_t mType = 0;
  uint64_t mOffset = 0;
  uint64_t mSize = 0;
  uint32_t mLink = 0;
};

Section ReadSection(const Fields& aFields, const std::string& aBytes, size_t aAt) {
  Section lSection;
  lSection.mName = uint32_t(aFields.Get(aBytes, aAt, 4));
  lSection.mType = uint32_t(aFields.Get(aBytes, aAt + 4, 4));
  lSection.mOffset = aFields.Word(aBytes, aAt + 16, aAt + 24);
  lSection.mSize = aFields.Word(aBytes, aAt + 20, aAt + 32);
  lSection.mLink = uint32_t(aFields.Get(aBytes, aAt + (aFields.mWide ? 40 : 24), 4));
  return lSection;
}

bool IsRecordText(char aChar) {
  const auto lByte = uint8_t(aChar);
  return aChar == '\n' || (lByte >= 0x20 && lByte != 0x7F);
}

}  // namespace

QvResult QvVersionRecord::Fail(QvResult aResult, std::string aText) {
  mEntries.clear();
  mErrorText = std::move(aText);
  return aResult;
}

QvResult QvVersionRecord::Parse(std::string_view aBytes) {
  mEntries.clear();
  mErrorText.clear();
  const size_t lEnd = aBytes.find('\0');
  if (lEnd != std::string_view::npos) aBytes = aBytes.substr(0, lEnd);
  bool lFirst = true;
  while (!aBytes.empty()) {
    const size_t lBreak = aBytes.find('\n');
    const std::string_view lLine = aBytes.substr(0, lBreak);
    aBytes.remove_prefix(lBreak == std::string_view::npos ? aBytes.size() : lBreak + 1);
    for (char lChar : lLine)
      if (!IsRecordText(lChar))
        return Fail(QV_RESULT_CORRUPTED_FILE, "the version record holds a control character");
    if (lFirst) {
      if (lLine != QV_VERSION_HEADER)
        return Fail(QV_RESULT_CORRUPTED_FILE, "the version record has no header line");
      lFirst = false;
      continue;
    }
    if (lLine.empty()) continue;
    const size_t lSlash = lLine.find('/');
    const size_t lEquals = lLine.find('=');
    if (lSlash == 0 || lEquals == std::string_view::npos || lSlash == std::string_view::npos ||
        lSlash + 1 >= lEquals)
      return Fail(QV_RESULT_CORRUPTED_FILE, "bad line in the version record: \"" + std::string(lLine) + "\"");
    mEntries.push_back({std::string(lLine.substr(0, lSlash)),
                        std::string(lLine.substr(lSlash + 1, lEquals - lSlash - 1)),
                        std::string(lLine.substr(lEquals + 1))});
  }
  if (lFirst) return Fail(QV_RESULT_CORRUPTED_FILE, "the version record is empty");
  return QV_RESULT_OK;
}

QvResult QvVersionRecord::ReadFromFile(const std::string& aPath) {
  mEntries.clear();
  mErrorText.clear();
  const ElfFile lFile(aPath);
  if (!lFile.IsOpen()) return Fail(QV_RESULT_CANNOT_OPEN_FILE, "cannot open " + aPath);

  std::string lIdent;
  if (!lFile.Read(0, 16, lIdent) || lIdent.compare(0, 4,
                                                   "\x7F"
                                                   "ELF") != 0)
    return Fail(QV_RESULT_NOT_SUPPORTED, aPath + " is not an ELF file");
  Fields lFields;
  if ((lIdent[4] != 1 && lIdent[4] != 2) || (lIdent[5] != 1 && lIdent[5] != 2))
    return Fail(QV_RESULT_CORRUPTED_FILE, aPath + ": unknown ELF class or byte order");
  lFields.mWide = lIdent[4] == 2;
  lFields.mBigEndian = lIdent[5] == 2;

  const auto Corrupt = [&](const char* aWhat) {
    return Fail(QV_RESULT_CORRUPTED_FILE, aPath + ": " + aWhat);
  };
  std::string lHeader;
  if (!lFile.Read(0, lFields.mWide ? 64 : 52, lHeader)) return Corrupt("truncated ELF header");
  const uint64_t lTableOffset = lFields.Word(lHeader, 32, 40);
  const size_t lEntryAt = lFields.mWide ? 58 : 46;
  const uint64_t lEntrySize = lFields.Get(lHeader, lEntryAt, 2);
  uint64_t lCount = lFields.Get(lHeader, lEntryAt + 2, 2);
  uint64_t lNamesIndex = lFields.Get(lHeader, lEntryAt + 4, 2);
  if (lTableOffset == 0) return Fail(QV_RESULT_NOT_FOUND, aPath + " has no sections");
  if (lEntrySize < (lFields.mWide ? 64u : 40u)) return Corrupt("bad section header size");

  // Counts that do not fit the header live in section 0.
  std::string lBytes;
  if (lCount == 0 || lNamesIndex == kSectionIndexEscape) {
    if (!lFile.Read(lTableOffset, lEntrySize, lBytes)) return Corrupt("section headers outside the file");
    const Section lFirst = ReadSection(lFields, lBytes, 0);
    if (lCount == 0) lCount = lFirst.mSize;
    if (lNamesIndex == kSectionIndexEscape) lNamesIndex = lFirst.mLink;
  }
  if (lCount == 0) return Fail(QV_RESULT_NOT_FOUND, aPath + " has no sections");
  // Bounded by the file before it is multiplied: no count can overflow the table's size.
  if (lCount > lFile.Size() / lEntrySize || !lFile.Read(lTableOffset, lCount * lEntrySize, lBytes))
    return Corrupt("section headers outside the file");
  if (lNamesIndex >= lCount) return Corrupt("bad section name table index");

  const Section lNames = ReadSection(lFields, lBytes, size_t(lNamesIndex * lEntrySize));
  std::string lNameTable;
  if (lNames.mType == kSectionNoBits || lNames.mSize > kMaxNameTable ||
      !lFile.Read(lNames.mOffset, lNames.mSize, lNameTable))
    return Corrupt("section name table outside the file");

  const std::string_view lWanted = QV_VERSION_SECTION;
  for (uint64_t i = 0; i < lCount; ++i) {
    const Section lSection = ReadSection(lFields, lBytes, size_t(i * lEntrySize));
    if (lSection.mName >= lNameTable.size()) continue;
    const std::string_view lRest = std::string_view(lNameTable).substr(lSection.mName);
    if (lRest.substr(0, lRest.find('\0')) != lWanted || lRest.size() == lWanted.size()) continue;
    if (lSection.mType == kSectionNoBits) return Corrupt("the version record takes no room in the file");
    if (lSection.mSize > QV_VERSION_RECORD_MAX) return Corrupt("the version record is too large");
    std::string lRecord;
    if (!lFile.Read(lSection.mOffset, lSection.mSize, lRecord))
      return Corrupt("the version record lies outside the file");
    const QvResult lResult = Parse(lRecord);
    if (lResult != QV_RESULT_OK) mErrorText = aPath + ": " + mErrorText;
    return lResult;
  }
  return Fail(QV_RESULT_NOT_FOUND, aPath + " has no version record");
}

bool QvVersionRecord::Find(std::string_view aBlock, std::string_view aKey, std::string& aValue) const {
  for (const QvVersionEntry& lEntry : mEntries) {
    if (lEntry.mBlock == aBlock && lEntry.mKey == aKey) {
      aValue = lEntry.mValue;
      return true;
    }
  }
  return false;
}

bool QvReadFileVersion(const std::string& aPath, std::string& aVersion) {
  QvVersionRecord lRecord;
  return lRecord.ReadFromFile(aPath) == QV_RESULT_OK &&
         lRecord.Find(QV_VERSION_BLOCK_US_ENGLISH, QV_VERSION_FILE_VERSION, aVersion);
}
