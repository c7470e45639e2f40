// The version record: the files this build made carry it, ELF files built here in both classes and
// byte orders are read by their section headers, and damaged headers or records are refused with
// their reason instead of being read past.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "QvResult.h"
#include "QvVersionRecord.h"
#include "temp_folder.h"

namespace {

// Builds small ELF files in memory, damages them in chosen places and checks what the version
// reader makes of them. WithRecord puts a record text into an ElfImage, the tests overwrite single
// header fields through Put and the offset helpers, and the bytes go to a temporary file that
// QvVersionRecord and QvReadFileVersion read. The helpers work from the layout the constructor
// chose and not from the bytes, so they still point at the right place after a field has been
// damaged. Record texts are also given straight to Parse, without a file around them.
const std::string kRecord = "QvVersionRecord 1\n040904b0/FileVersion=3.4.5\n";

// A small ELF file: the sections given, then the section-name table, then the section headers.
struct ElfSection {
  std::string mName;
  std::string mBytes;
  uint32_t mType = 1;  // program data
};

class ElfImage {
 public:
  // Lays the file out as header, section contents, section headers, and notes each offset on the
  // way. The header fields are filled in last because the place of the section headers is known
  // only after the contents have been appended.
  ElfImage(bool aWide, bool aBigEndian, std::vector<ElfSection> aSections)
      : mWide(aWide), mBigEndian(aBigEndian) {
    // Section 0 is the null section; the name table comes last.
    std::string lNames(1, '\0');
    std::vector<uint32_t> lNameAt;
    // aSections is a copy, so the name table can join it here. Its bytes stay empty until the loop
    // below has gathered the names, its own among them.
    aSections.push_back({".shstrtab", "", 3});
    for (const ElfSection& lSection : aSections) {
      // The offset is taken before the name is appended. With .text and .qv_version the names
      // start at 1, 7 and 19, since byte 0 is the empty name of the null section.
      lNameAt.push_back(uint32_t(lNames.size()));
      lNames += lSection.mName + '\0';
    }
    aSections.back().mBytes = lNames;
    // Room for the header comes first, so that mBytes.size() is already the final file offset of
    // each section's content.
    mBytes.assign(HeaderSize(), '\0');
    std::vector<uint64_t> lOffsets;
    for (const ElfSection& lSection : aSections) {
      lOffsets.push_back(mBytes.size());
      mBytes += lSection.mBytes;
    }
    mTableOffset = mBytes.size();
    mBytes.append(EntrySize(), '\0');  // the null section
    for (size_t i = 0; i < aSections.size(); ++i) {
      // Put overwrites bytes that exist and does not grow the string, so the zeroed entry is
      // appended before its fields are written. Fields not set here stay 0.
      const size_t lAt = mBytes.size();
      mBytes.append(EntrySize(), '\0');
      Put(lAt, 4, lNameAt[i]);
      Put(lAt + 4, 4, aSections[i].mType);
      PutWord(lAt + 16, lAt + 24, lOffsets[i]);
      PutWord(lAt + 20, lAt + 32, aSections[i].mBytes.size());
    }
    memcpy(mBytes.data(),
           "\x7F"
           "ELF",
           4);
    mBytes[4] = char(mWide ? 2 : 1);
    mBytes[5] = char(mBigEndian ? 2 : 1);
    mBytes[6] = 1;
    PutWord(32, 40, mTableOffset);
    Put(HeaderField(0), 2, EntrySize());
    // The count includes the null section, while the index of the name table equals the number of
    // real sections because it is the last one. WithRecord has three real sections, which gives
    // count 4 and index 3.
    Put(HeaderField(2), 2, aSections.size() + 1);
    Put(HeaderField(4), 2, aSections.size());
  }

  size_t HeaderSize() const { return mWide ? 64 : 52; }
  size_t EntrySize() const { return mWide ? 64 : 40; }
  // Offsets of the section header size (0), count (2) and name table index (4) in the header.
  size_t HeaderField(size_t aField) const { return (mWide ? 58 : 46) + aField; }
  // Where section aIndex's header and its offset and size fields lie.
  size_t Entry(size_t aIndex) const { return mTableOffset + aIndex * EntrySize(); }
  size_t OffsetField(size_t aIndex) const { return Entry(aIndex) + (mWide ? 24 : 16); }
  size_t SizeField(size_t aIndex) const { return Entry(aIndex) + (mWide ? 32 : 20); }
  size_t WordSize() const { return mWide ? 8 : 4; }

  // Takes the lowest byte of aValue first and mirrors its position for big endian. The value 64 in
  // two bytes becomes 40 00 in little endian and 00 40 in big endian. The field must lie inside
  // mBytes.
  void Put(size_t aAt, size_t aWidth, uint64_t aValue) {
    for (size_t i = 0; i < aWidth; ++i)
      mBytes[aAt + (mBigEndian ? aWidth - 1 - i : i)] = char((aValue >> (8 * i)) & 0xFF);
  }
  // Takes both offsets because a field lies elsewhere in the two classes, and writes 4 or 8 bytes
  // to match the class.
  void PutWord(size_t aAt32, size_t aAt64, uint64_t aValue) {
    Put(mWide ? aAt64 : aAt32, WordSize(), aValue);
  }

  bool mWide;
  bool mBigEndian;
  uint64_t mTableOffset = 0;
  std::string mBytes;
};

// The section numbers are fixed by this order: 1 is .text, 2 the record and 3 the name table. The
// damage cases address sections by these numbers.
ElfImage WithRecord(bool aWide = true, bool aBigEndian = false, std::string aRecord = kRecord) {
  return ElfImage(aWide, aBigEndian, {{".text", std::string(40, '\x90')}, {".qv_version", aRecord}});
}

}  // namespace

TEST(VersionRecord, TheFilesOfThisBuildCarryTheProjectVersion) {
  // The second path is a symbolic link to the running test program, so the reader also has to
  // follow a link.
  for (const std::string& lPath :
       {std::string(QV_BINARIES_DIR) + "/" + QV_UTILS_LIBRARY_FILE, std::string("/proc/self/exe")}) {
    SCOPED_TRACE(lPath);
    QvVersionRecord lRecord;
    ASSERT_EQ(QV_RESULT_OK, lRecord.ReadFromFile(lPath)) << lRecord.GetErrorText();
    std::string lVersion;
    EXPECT_TRUE(QvReadFileVersion(lPath, lVersion));
    EXPECT_EQ(QV_PROJECT_VERSION, lVersion);
  }
}

TEST(VersionRecord, EveryClassAndByteOrder) {
  qvtest::TempFolder lFolder;
  for (const bool lWide : {false, true}) {
    for (const bool lBig : {false, true}) {
      SCOPED_TRACE(std::string(lWide ? "64" : "32") + (lBig ? " big" : " little"));
      const std::string lPath = lFolder.File("lib.so");
      qvtest::WriteFile(lPath, WithRecord(lWide, lBig).mBytes);
      std::string lVersion;
      ASSERT_TRUE(QvReadFileVersion(lPath, lVersion));
      EXPECT_EQ("3.4.5", lVersion);
    }
  }
}

TEST(VersionRecord, SectionCountAndNameIndexBeyondTheHeaderLiveInSectionZero) {
  ElfImage lImage = WithRecord();
  const uint64_t lCount = 4, lNames = 3;
  // A count of 0 and a name index of 0xFFFF are ELF's marks for values that do not fit the 16-bit
  // fields. The real ones are then in section 0: the count in its size field, the index in its
  // link field, at byte 40 of a 64-bit entry.
  lImage.Put(lImage.HeaderField(2), 2, 0);
  lImage.Put(lImage.HeaderField(4), 2, 0xFFFF);
  lImage.Put(lImage.SizeField(0), 8, lCount);
  lImage.Put(lImage.Entry(0) + 40, 4, lNames);
  qvtest::TempFolder lFolder;
  qvtest::WriteFile(lFolder.File("a"), lImage.mBytes);
  std::string lVersion;
  EXPECT_TRUE(QvReadFileVersion(lFolder.File("a"), lVersion));
  EXPECT_EQ("3.4.5", lVersion);
}

// Each case is a file the reader meets; the damaged ones must be refused without reading past them.
TEST(VersionRecord, FilesWithoutARecordOrWithDamage) {
  struct Case {
    const char* mName;
    std::function<std::string()> mFile;
    QvResult mResult = QV_RESULT_OK;
    const char* mReason = nullptr;
  };
  // Gives a function that builds a fresh image at each call, so one case's damage cannot reach
  // another.
  const auto Changed = [](std::function<void(ElfImage&)> aChange) {
    return [aChange] {
      ElfImage lImage = WithRecord();
      aChange(lImage);
      return lImage.mBytes;
    };
  };
  // Cases without mReason check the result code alone. The offset ~0 - 8 lies so near the top of
  // 64 bits that adding the size of the table wraps round to a small number, so a bounds check by
  // plain addition would accept it.
  const Case kCases[] = {
      {.mName = "only another language block",
       .mFile =
           [] { return WithRecord(true, false, "QvVersionRecord 1\n040704b0/FileVersion=1.0\n").mBytes; },
       .mResult = QV_RESULT_OK},
      {.mName = "no record section",
       .mFile =
           [] {
             return ElfImage(true, false, {{".text", "code"}}).mBytes;
           },
       .mResult = QV_RESULT_NOT_FOUND,
       .mReason = "no version record"},
      {.mName = "no section table",
       .mFile = Changed([](ElfImage& aImage) { aImage.PutWord(32, 40, 0); }),
       .mResult = QV_RESULT_NOT_FOUND,
       .mReason = "no sections"},
      {.mName = "text file",
       .mFile = [] { return std::string("#!/bin/sh\necho\n"); },
       .mResult = QV_RESULT_NOT_SUPPORTED},
      {.mName = "empty file", .mFile = [] { return std::string(); }, .mResult = QV_RESULT_NOT_SUPPORTED},
      {.mName = "identification only",
       .mFile = [] { return WithRecord().mBytes.substr(0, 20); },
       .mResult = QV_RESULT_CORRUPTED_FILE,
       .mReason = "truncated ELF header"},
      {.mName = "unknown class",
       .mFile = Changed([](ElfImage& aImage) { aImage.mBytes[4] = 3; }),
       .mResult = QV_RESULT_CORRUPTED_FILE},
      {.mName = "cut inside the section headers",
       .mFile =
           [] {
             const ElfImage lImage = WithRecord();
             // Entry(2) is where the third header begins, so the null section's header and the one
             // of .text remain while the ELF header still announces four.
             return lImage.mBytes.substr(0, lImage.Entry(2));
           },
       .mResult = QV_RESULT_CORRUPTED_FILE,
       .mReason = "section headers outside the file"},
      {.mName = "section headers past the end",
       .mFile = Changed([](ElfImage& aImage) { aImage.PutWord(32, 40, ~uint64_t(0) - 8); }),
       .mResult = QV_RESULT_CORRUPTED_FILE},
      {.mName = "header entries too small",
       .mFile = Changed([](ElfImage& aImage) { aImage.Put(aImage.HeaderField(0), 2, 16); }),
       .mResult = QV_RESULT_CORRUPTED_FILE,
       .mReason = "bad section header size"},
      {.mName = "more sections than the file holds",
       .mFile = Changed([](ElfImage& aImage) { aImage.Put(aImage.HeaderField(2), 2, 0xFFF0); }),
       .mResult = QV_RESULT_CORRUPTED_FILE},
      {.mName = "name table index out of range",
       .mFile = Changed([](ElfImage& aImage) { aImage.Put(aImage.HeaderField(4), 2, 9); }),
       .mResult = QV_RESULT_CORRUPTED_FILE,
       .mReason = "bad section name table index"},
      {.mName = "name table past the end",
       .mFile = Changed([](ElfImage& aImage) { aImage.Put(aImage.OffsetField(3), 8, 1u << 30); }),
       .mResult = QV_RESULT_CORRUPTED_FILE},
      {.mName = "record past the end",
       .mFile = Changed([](ElfImage& aImage) { aImage.Put(aImage.SizeField(2), 8, 1u << 20); }),
       .mResult = QV_RESULT_CORRUPTED_FILE},
      {.mName = "record larger than a record may be",
       .mFile =
           [] { return WithRecord(true, false, kRecord + std::string(QV_VERSION_RECORD_MAX, 'x')).mBytes; },
       .mResult = QV_RESULT_CORRUPTED_FILE,
       .mReason = "too large"},
      {.mName = "record section name outside the name table",
       .mFile = Changed([](ElfImage& aImage) { aImage.Put(aImage.Entry(2), 4, 5000); }),
       .mResult = QV_RESULT_NOT_FOUND},
      {.mName = "record without its header line",
       .mFile = [] { return WithRecord(true, false, "040904b0/FileVersion=1.0\n").mBytes; },
       .mResult = QV_RESULT_CORRUPTED_FILE,
       .mReason = "no header line"},
  };
  qvtest::TempFolder lFolder;
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    const std::string lPath = lFolder.File("file");
    qvtest::WriteFile(lPath, lCase.mFile());
    QvVersionRecord lRecord;
    EXPECT_EQ(lCase.mResult, lRecord.ReadFromFile(lPath)) << lRecord.GetErrorText();
    if (lCase.mReason != nullptr) {
      EXPECT_NE(std::string::npos, lRecord.GetErrorText().find(lCase.mReason)) << lRecord.GetErrorText();
    }
    std::string lVersion;
    // This holds for the first case too: its record is read without error, but its one block is
    // 040704b0, and the version is not taken from there.
    EXPECT_FALSE(QvReadFileVersion(lPath, lVersion));
    if (lCase.mResult != QV_RESULT_OK) {
      // A refused file must leave no entries behind, not even those read before the damage.
      EXPECT_TRUE(lRecord.GetEntries().empty());
    }
  }
}

TEST(VersionRecord, FilesThatCannotBeOpened) {
  qvtest::TempFolder lFolder;
  // Opening a pipe for reading normally blocks until somebody opens it for writing, which nobody
  // does here. A reader that did so would hang the test instead of failing it.
  ASSERT_EQ(0, mkfifo(lFolder.File("pipe").c_str(), 0600));
  for (const std::string& lPath : {lFolder.File("missing"), lFolder.Path(), lFolder.File("pipe")}) {
    QvVersionRecord lRecord;
    EXPECT_EQ(QV_RESULT_CANNOT_OPEN_FILE, lRecord.ReadFromFile(lPath)) << lPath;
    EXPECT_NE(std::string::npos, lRecord.GetErrorText().find(lPath));
  }
}

TEST(VersionRecord, RecordText) {
  struct Case {
    std::string mText;
    QvResult mResult = QV_RESULT_OK;
    std::vector<QvVersionEntry> mEntries = {};
  };
  // A value starts after the first '=', so ProductName=a=b gives "a=b". An empty value, a blank
  // line and a missing last line end are accepted. A missing '/' or '=', an empty block or key,
  // another record number and a carriage return are refused.
  const Case kCases[] = {
      {.mText = kRecord, .mResult = QV_RESULT_OK, .mEntries = {{"040904b0", "FileVersion", "3.4.5"}}},
      // The record ends at its first NUL: the padding behind it, or a second copy, is not read.
      {.mText = kRecord + std::string("\0\0junk", 6),
       .mResult = QV_RESULT_OK,
       .mEntries = {{"040904b0", "FileVersion", "3.4.5"}}},
      {.mText = "QvVersionRecord 1\n\n040904b0/ProductName=a=b\n0407/FileVersion=\n",
       .mResult = QV_RESULT_OK,
       .mEntries = {{"040904b0", "ProductName", "a=b"}, {"0407", "FileVersion", ""}}},
      {.mText = "QvVersionRecord 1", .mResult = QV_RESULT_OK},
      {.mText = "", .mResult = QV_RESULT_CORRUPTED_FILE},
      {.mText = "QvVersionRecord 2\n040904b0/FileVersion=1\n", .mResult = QV_RESULT_CORRUPTED_FILE},
      {.mText = "QvVersionRecord 1\nFileVersion=1\n", .mResult = QV_RESULT_CORRUPTED_FILE},
      {.mText = "QvVersionRecord 1\n/FileVersion=1\n", .mResult = QV_RESULT_CORRUPTED_FILE},
      {.mText = "QvVersionRecord 1\n040904b0/=1\n", .mResult = QV_RESULT_CORRUPTED_FILE},
      {.mText = "QvVersionRecord 1\n040904b0/FileVersion\n", .mResult = QV_RESULT_CORRUPTED_FILE},
      {.mText = "QvVersionRecord 1\n040904b0/FileVersion=1\r\n", .mResult = QV_RESULT_CORRUPTED_FILE},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mText);
    QvVersionRecord lRecord;
    EXPECT_EQ(lCase.mResult, lRecord.Parse(lCase.mText));
    EXPECT_EQ(lCase.mEntries, lRecord.GetEntries());
    if (lCase.mResult != QV_RESULT_OK) {
      EXPECT_FALSE(lRecord.GetErrorText().empty());
    }
  }
}
