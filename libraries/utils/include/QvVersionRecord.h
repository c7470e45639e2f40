// The version record that the build puts into every program and shared library of the kit: a
// section of its own (".qv_version") in the ELF file, holding text lines "BLOCK/KEY=VALUE" after the
// line "QvVersionRecord 1". It is read from the file by path, without loading the file, so that any
// program can tell which builds are installed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "QvTypes.h"

inline constexpr const char* QV_VERSION_SECTION = ".qv_version";
inline constexpr const char* QV_VERSION_HEADER = "QvVersionRecord 1";
// US English, Unicode: the block in which the build writes its values.
inline constexpr const char* QV_VERSION_BLOCK_US_ENGLISH = "040904b0";
inline constexpr const char* QV_VERSION_FILE_VERSION = "FileVersion";
// The most a record may hold; a larger section is taken as damage.
inline constexpr size_t QV_VERSION_RECORD_MAX = 16384;

struct QvVersionEntry {
  std::string mBlock;
  std::string mKey;
  std::string mValue;
  bool operator==(const QvVersionEntry&) const = default;
};

class QV_EXPORT QvVersionRecord {
 public:
  // Reads the record of the ELF file at aPath. 0, or: 6 the file cannot be opened or read, 26 it is
  // not an ELF file, 9 its headers or its record are damaged, 25 it has no record. The record is
  // empty after a failure, and GetErrorText says why.
  QvResult ReadFromFile(const std::string& aPath);
  // Parses the bytes of a record section (up to the first NUL); 9 when they are not a record.
  QvResult Parse(std::string_view aBytes);

  // The value of aKey in aBlock; false when the record has none.
  bool Find(std::string_view aBlock, std::string_view aKey, std::string& aValue) const;
  const std::vector<QvVersionEntry>& GetEntries() const { return mEntries; }
  const std::string& GetErrorText() const { return mErrorText; }

 private:
  QvResult Fail(QvResult aResult, std::string aText);
  std::vector<QvVersionEntry> mEntries;
  std::string mErrorText;
};

// The FileVersion of the US English block of the file at aPath; false when the file has none.
QV_EXPORT bool QvReadFileVersion(const std::string& aPath, std::string& aVersion);
