// Table records, defect maps and firmware images from the files the user picks.
#include "FileConversions.h"

#include <fcntl.h>
#include <lzo/lzo1x.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

namespace firmware {

namespace {

constexpr size_t kReadBlock = 1024;

void PutLe32(uint8_t* aAt, uint32_t aValue) {
  for (int i = 0; i < 4; ++i) aAt[i] = uint8_t(aValue >> (8 * i));
}

uint32_t GetLe32(const uint8_t* aAt) {
  return uint32_t(aAt[0]) | uint32_t(aAt[1]) << 8 | uint32_t(aAt[2]) << 16 | uint32_t(aAt[3]) << 24;
}

bool WriteAll(int aFile, const void* aBytes, size_t aCount) {
  const auto* lAt = static_cast<const uint8_t*>(aBytes);
  while (aCount > 0) {
    const ssize_t lWritten = write(aFile, lAt, aCount);
    if (lWritten <= 0) return false;
    lAt += lWritten;
    aCount -= size_t(lWritten);
  }
  return true;
}

bool ReadAll(int aFile, void* aBytes, size_t aCount) {
  auto* lAt = static_cast<uint8_t*>(aBytes);
  while (aCount > 0) {
    const ssize_t lRead = read(aFile, lAt, aCount);
    if (lRead <= 0) return false;
    lAt += lRead;
    aCount -= size_t(lRead);
  }
  return true;
}

// The lines of a text file read in blocks of 1024 bytes: a line ends at CR or LF, and characters
// beyond aLimit in a line are dropped.
class LineReader {
 public:
  LineReader(int aFile, size_t aLimit) : mFile(aFile), mLimit(aLimit) {}
  // False at the end of the file (or when it cannot be read).
  bool Next(std::string* aLine) {
    aLine->clear();
    for (;;) {
      if (mAt == mEnd) {
        const ssize_t lRead = read(mFile, mBlock, sizeof(mBlock));
        if (lRead <= 0) return mPending ? (mPending = false, true) : false;
        mAt = 0;
        mEnd = size_t(lRead);
      }
      const char lChar = char(mBlock[mAt++]);
      if (lChar == '\r' || lChar == '\n') {
        mPending = false;
        return true;
      }
      mPending = true;
      if (aLine->size() < mLimit) aLine->push_back(lChar);
    }
  }

 private:
  int mFile;
  size_t mLimit;
  uint8_t mBlock[kReadBlock];
  size_t mAt = 0, mEnd = 0;
  bool mPending = false;  // characters of a line without its end
};

enum class Section { kNone, kHeader, kTable };

// ":" and a word: the section it selects.
Section SectionOf(const std::string& aLine) {
  const auto lIs = [&](const char* aWord) {
    const size_t lLength = strlen(aWord);
    if (aLine.size() < 1 + lLength || strncasecmp(aLine.c_str() + 1, aWord, lLength) != 0) return false;
    return aLine.size() == 1 + lLength || !isalnum(static_cast<unsigned char>(aLine[1 + lLength]));
  };
  if (lIs("Header")) return Section::kHeader;
  if (lIs("Table")) return Section::kTable;
  return Section::kNone;
}

// A table line with exactly one separator (comma or TAB): its two numbers.
bool TablePair(const std::string& aLine, long* aFirst, long* aSecond) {
  size_t lSeparators = 0, lAt = 0;
  for (size_t i = 0; i < aLine.size(); ++i) {
    if (aLine[i] == ',' || aLine[i] == '\t') {
      ++lSeparators;
      lAt = i;
    }
  }
  if (lSeparators != 1) return false;
  *aFirst = strtol(aLine.substr(0, lAt).c_str(), nullptr, 10);
  *aSecond = strtol(aLine.c_str() + lAt + 1, nullptr, 10);
  return true;
}

// Walks the lines of a table text, handing each of a section to aOnLine.
template <class OnLine>
void TableLines(int aText, OnLine&& aOnLine) {
  LineReader lReader(aText, kReadBlock - 1);
  std::string lLine;
  Section lSection = Section::kNone;
  while (lReader.Next(&lLine)) {
    if (lLine.compare(0, 2, "--") == 0) continue;
    if (!lLine.empty() && lLine[0] == ':') {
      lSection = SectionOf(lLine);
      continue;
    }
    aOnLine(lSection, lLine);
  }
}

bool WriteRecord(int aFile, const std::vector<uint8_t>& aRecord) {
  return lseek(aFile, 0, SEEK_SET) == 0 && WriteAll(aFile, aRecord.data(), aRecord.size()) &&
         lseek(aFile, 0, SEEK_SET) == 0;
}

uint8_t Reversed(uint8_t aByte) {
  uint8_t lOut = 0;
  for (int i = 0; i < 8; ++i) lOut = uint8_t(lOut | (((aByte >> i) & 1) << (7 - i)));
  return lOut;
}

// Compresses aCount bytes as one block of the image: its 8-byte header and the compressed bytes.
bool WriteImageBlock(int aImage, const uint8_t* aBytes, size_t aCount, uint32_t* aCompressed) {
  if (lzo_init() != LZO_E_OK) return false;
  std::vector<uint8_t> lWork(LZO1X_1_MEM_COMPRESS);
  std::vector<uint8_t> lOut(8 + aCount + aCount / 16 + 64 + 3);
  lzo_uint lLength = 0;
  if (lzo1x_1_compress(aBytes, aCount, lOut.data() + 8, &lLength, lWork.data()) != LZO_E_OK) return false;
  PutLe32(lOut.data(), uint32_t(aCount));
  PutLe32(lOut.data() + 4, uint32_t(lLength));
  *aCompressed += uint32_t(lLength);
  return WriteAll(aImage, lOut.data(), 8 + lLength);
}

int HexDigit(char aChar) {
  if (aChar >= '0' && aChar <= '9') return aChar - '0';
  if (aChar >= 'A' && aChar <= 'F') return aChar - 'A' + 10;
  if (aChar >= 'a' && aChar <= 'f') return aChar - 'a' + 10;
  return -1;
}

}  // namespace

int CreateTemporaryFile(const char* aPrefix) {
  std::error_code lError;
  std::string lPath =
      (std::filesystem::temp_directory_path(lError) / (std::string(aPrefix) + "XXXXXX")).string();
  const int lFile = mkstemp(lPath.data());
  if (lFile < 0) return -1;
  // Deleted at once: the file lives as long as its handle, as a temporary file deleted on close.
  unlink(lPath.c_str());
  return lFile;
}

bool ConvertTable(int aText, int aRecord, uint32_t aTag) {
  std::vector<uint8_t> lRecord(kTableRecordSize, 0);
  PutLe32(lRecord.data(), aTag);
  size_t lHeader = 0;
  TableLines(aText, [&](Section aSection, const std::string& aLine) {
    if (aSection == Section::kHeader) {
      for (char lChar : aLine) {
        const bool lBreak = lChar == ',' || lChar == '\t';
        if (lHeader + (lBreak ? 2 : 1) > kHeaderTextSize) break;  // the rest of the line is dropped
        if (lBreak) {
          lRecord[4 + lHeader++] = '\r';
          lRecord[4 + lHeader++] = '\n';
        } else {
          lRecord[4 + lHeader++] = uint8_t(lChar);
        }
      }
    } else if (aSection == Section::kTable) {
      long lIndex = 0, lValue = 0;
      // A negative index would write before the table: such a line is ignored like one past its end.
      if (TablePair(aLine, &lIndex, &lValue) && lIndex >= 0 && lIndex < long(kTableEntries))
        PutLe32(lRecord.data() + 4 + kHeaderTextSize + 4 * size_t(lIndex), uint32_t(lValue) & 0xFFF);
    }
  });
  return WriteRecord(aRecord, lRecord);
}

bool ConvertDefectMap(int aText, int aMap) {
  std::vector<uint8_t> lMap(kDefectMapSize, 0);
  size_t lEntries = 0;
  TableLines(aText, [&](Section aSection, const std::string& aLine) {
    long lX = 0, lY = 0;
    if (aSection != Section::kTable || lEntries == kDefectEntries || !TablePair(aLine, &lX, &lY)) return;
    PutLe32(lMap.data() + 4 * lEntries++, (uint32_t(lX) & 0xFFF) << 16 | (uint32_t(lY) & 0xFFF));
  });
  return WriteRecord(aMap, lMap);
}

bool ConvertFirmware(int aFirmware, int aImage) {
  std::vector<uint8_t> lBlock;
  lBlock.reserve(kImageBlock);
  uint8_t lRead[kReadBlock];
  bool lTaking = false;
  int lAfterMark = -1;  // bytes seen after the first 0x6A; -1 before it
  uint32_t lBitCount = 0;
  uint64_t lLength = UINT64_MAX, lTaken = 0;
  uint32_t lCompressed = 0;
  const uint8_t lZeros[8] = {};
  for (;;) {
    const ssize_t lCount = read(aFirmware, lRead, sizeof(lRead));
    if (lCount <= 0) return false;  // the file ended before its data did
    for (ssize_t i = 0; i < lCount; ++i) {
      const uint8_t lByte = lRead[i];
      if (!lTaking) {
        if (lByte != 0xFF) continue;
        if (!WriteAll(aImage, lZeros, sizeof(lZeros))) return false;
        lTaking = true;
      } else if (lAfterMark < 0 && lLength == UINT64_MAX && lByte == 0x6A) {
        lAfterMark = 0;
      } else if (lAfterMark >= 0 && lAfterMark < 8) {
        // The bit count may run into the next read block: it is carried across.
        ++lAfterMark;
        if (lAfterMark >= 5) lBitCount |= uint32_t(lByte) << (8 * (lAfterMark - 5));
        if (lAfterMark == 8) lLength = (uint64_t(lBitCount) + 7) / 8;
      }
      lBlock.push_back(Reversed(lByte));
      ++lTaken;
      const bool lDone = lTaken >= lLength;
      if (lBlock.size() == kImageBlock || lDone) {
        if (!WriteImageBlock(aImage, lBlock.data(), lBlock.size(), &lCompressed)) return false;
        lBlock.clear();
      }
      if (lDone) {
        uint8_t lHeader[8];
        PutLe32(lHeader, uint32_t(lTaken));
        PutLe32(lHeader + 4, lCompressed);
        return lseek(aImage, 0, SEEK_SET) == 0 && WriteAll(aImage, lHeader, 8) &&
               lseek(aImage, 0, SEEK_SET) == 0;
      }
    }
  }
}

bool AppendSRecordImage(int aSRecords, int aImage) {
  uint8_t lHeader[8];
  struct stat lStat {};
  if (lseek(aImage, 0, SEEK_SET) != 0 || !ReadAll(aImage, lHeader, 8) || lseek(aImage, 0, SEEK_END) < 0 ||
      fstat(aSRecords, &lStat) != 0)
    return false;
  std::vector<uint8_t> lSegments;
  const size_t lRoom = size_t(lStat.st_size) / 2 + 80;
  size_t lSegment = SIZE_MAX;  // offset of the current segment's header
  LineReader lReader(aSRecords, 516);
  std::string lLine;
  while (lReader.Next(&lLine)) {
    if (lLine.empty()) continue;
    const size_t lS = lLine.find('S');
    if (lS == std::string::npos) continue;
    const char lType = lS + 1 < lLine.size() ? lLine[lS + 1] : '\0';
    const int lAddressLength = (lType == '0' || lType == '1' || lType == '5' || lType == '9') ? 2
                               : (lType == '2' || lType == '8')                               ? 3
                               : (lType == '3' || lType == '7')                               ? 4
                                                                                              : 0;
    if (lAddressLength == 0) return false;  // types 4 and 6 and anything else
    std::vector<uint8_t> lBytes;
    for (size_t i = lS + 2; i + 1 < lLine.size(); i += 2) {
      const int lHigh = HexDigit(lLine[i]), lLow = HexDigit(lLine[i + 1]);
      if (lHigh < 0 || lLow < 0) return false;
      lBytes.push_back(uint8_t(lHigh << 4 | lLow));
      if (lBytes.size() == size_t(lBytes[0]) + 1) break;
    }
    if (lBytes.empty() || lBytes.size() != size_t(lBytes[0]) + 1 || lBytes[0] < lAddressLength + 1)
      return false;
    uint8_t lSum = 0;
    for (size_t i = 0; i + 1 < lBytes.size(); ++i) lSum = uint8_t(lSum + lBytes[i]);
    if (uint8_t(~lSum) != lBytes.back()) return false;
    uint32_t lAddress = 0;
    for (int i = 0; i < lAddressLength; ++i) lAddress = lAddress << 8 | lBytes[1 + size_t(i)];
    const uint8_t* lData = lBytes.data() + 1 + lAddressLength;
    const size_t lDataLength = lBytes.size() - 2 - size_t(lAddressLength);
    if (lType == '0' || lType == '5') continue;
    if (lType >= '7') {  // termination: the closing pair, then the image goes out in blocks
      uint8_t lClose[8];
      PutLe32(lClose, 0);
      PutLe32(lClose + 4, lAddress);
      if (lSegments.size() + 8 > lRoom) return false;
      lSegments.insert(lSegments.end(), lClose, lClose + 8);
      uint32_t lCompressed = 0;
      for (size_t lAt = 0; lAt < lSegments.size(); lAt += kImageBlock) {
        const size_t lCount = std::min(kImageBlock, lSegments.size() - lAt);
        if (!WriteImageBlock(aImage, lSegments.data() + lAt, lCount, &lCompressed)) return false;
      }
      PutLe32(lHeader, GetLe32(lHeader) + uint32_t(lSegments.size()));
      PutLe32(lHeader + 4, GetLe32(lHeader + 4) + lCompressed);
      return lseek(aImage, 0, SEEK_SET) == 0 && WriteAll(aImage, lHeader, 8) &&
             lseek(aImage, 0, SEEK_SET) == 0;
    }
    bool lExtends = false;
    if (lSegment != SIZE_MAX) {
      const uint32_t lStart = GetLe32(lSegments.data() + lSegment + 4);
      const uint32_t lLength = GetLe32(lSegments.data() + lSegment);
      if (lAddress >= lStart && uint64_t(lAddress) <= uint64_t(lStart) + lLength) {
        lExtends = true;
        const uint64_t lEnd = uint64_t(lAddress) + lDataLength, lSegmentEnd = uint64_t(lStart) + lLength;
        if (lEnd > lSegmentEnd) {
          const size_t lMore = size_t(lEnd - lSegmentEnd);
          if (lSegments.size() + lMore > lRoom) return false;
          lSegments.insert(lSegments.end(), lData + (lDataLength - lMore), lData + lDataLength);
          PutLe32(lSegments.data() + lSegment, lLength + uint32_t(lMore));
        }
      }
    }
    if (!lExtends) {
      if (lSegments.size() + 8 + lDataLength > lRoom) return false;
      lSegment = lSegments.size();
      uint8_t lSegmentHeader[8];
      PutLe32(lSegmentHeader, uint32_t(lDataLength));
      PutLe32(lSegmentHeader + 4, lAddress);
      lSegments.insert(lSegments.end(), lSegmentHeader, lSegmentHeader + 8);
      lSegments.insert(lSegments.end(), lData, lData + lDataLength);
    }
  }
  return false;  // no termination record
}

std::string FileNamePart(const std::string& aPath) {
  const size_t lSlash = aPath.find_last_of("/\\");
  return lSlash == std::string::npos ? aPath : aPath.substr(lSlash + 1);
}

std::string MakeUnpackFolder() {
  std::error_code lError;
  std::string lPath = (std::filesystem::temp_directory_path(lError) / "ZIPXXXXXX").string();
  return mkdtemp(lPath.data()) != nullptr ? lPath : std::string();
}

bool UnpackArchive(const std::string& aArchive, const std::string& aFolder) {
  unzFile lZip = unzOpen64(aArchive.c_str());
  if (lZip == nullptr) return false;
  std::set<std::string> lUnpacked;
  bool lGood = true;
  int lStep = unzGoToFirstFile(lZip);
  for (; lGood && lStep == UNZ_OK; lStep = unzGoToNextFile(lZip)) {
    char lName[1024];
    unz_file_info64 lInfo{};
    lGood = unzGetCurrentFileInfo64(lZip, &lInfo, lName, sizeof(lName), nullptr, 0, nullptr, 0) == UNZ_OK;
    const std::string lPart = lGood ? FileNamePart(lName) : std::string();
    // Folders' own entries end with a separator: they have no file to unpack.
    if (lGood && lPart.empty() && lInfo.uncompressed_size == 0 && lName[0] != '\0') continue;
    lGood = lGood && !lPart.empty() && lPart != "." && lPart != ".." && lUnpacked.insert(lPart).second &&
            lInfo.uncompressed_size <= kMaxArchivePart;
    if (!lGood) break;
    const int lFile = open((aFolder + "/" + lPart).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    lGood = lFile >= 0 && unzOpenCurrentFile(lZip) == UNZ_OK;
    uint8_t lPiece[kReadBlock];
    int lRead = 0;
    uint64_t lTotal = 0;
    // The declared size is the archive's word only: the bytes that come out are counted too.
    while (lGood && (lRead = unzReadCurrentFile(lZip, lPiece, sizeof(lPiece))) > 0) {
      lTotal += uint64_t(lRead);
      lGood = lTotal <= kMaxArchivePart && WriteAll(lFile, lPiece, size_t(lRead));
    }
    lGood = lGood && lRead == 0;
    // Closing the entry checks it: a wrong CRC fails here.
    if (lFile >= 0 && unzCloseCurrentFile(lZip) != UNZ_OK) lGood = false;
    if (lFile >= 0) close(lFile);
  }
  unzClose(lZip);
  // Only the end of the entry list ends a good archive; any other step that failed is damage.
  return lGood && lStep == UNZ_END_OF_LIST_OF_FILE;
}

}  // namespace firmware
