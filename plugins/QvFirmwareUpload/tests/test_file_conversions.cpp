// The file conversions of the firmware upload over real files: table records, defect maps, firmware
// images with their LZO blocks decompressed again, and the S-record segments.
#include <fcntl.h>
#include <lzo/lzo1x.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FileConversions.h"
#include "temp_folder.h"

using namespace firmware;

namespace {

// Folds from the highest byte down, so the byte at aAt ends up lowest: 04 00 00 00 gives 4. The
// at() call throws on a record that is too short, which ends the test as a failure instead of
// reading past the string.
uint32_t ConversionLe32(const std::string& aBytes, size_t aAt) {
  uint32_t lValue = 0;
  for (int i = 3; i >= 0; --i) lValue = lValue << 8 | uint8_t(aBytes.at(aAt + size_t(i)));
  return lValue;
}

// Writes aInput to a file, runs aConvert from it into a temporary file and returns that file's bytes
// (empty with *aOk false when the conversion failed).
template <class Convert>
std::string Converted(const std::string& aInput, Convert&& aConvert, bool* aOk,
                      const std::string& aImage = "") {
  qvtest::TempFolder lFolder;
  qvtest::WriteFile(lFolder.File("in"), aInput);
  const int lIn = open(lFolder.File("in").c_str(), O_RDONLY);
  const int lOut = CreateTemporaryFile("LUT");
  EXPECT_GE(lOut, 0);
  if (!aImage.empty()) {
    // The image is written before the conversion runs, so the descriptor stands at the image's end
    // when aConvert starts. AppendSRecordImage is tested this way on a file that already holds an
    // image.
    EXPECT_EQ(write(lOut, aImage.data(), aImage.size()), ssize_t(aImage.size()));
  }
  *aOk = aConvert(lIn, lOut);
  std::string lBytes;
  if (*aOk) {
    // Seeking by 0 from the current position only asks where the descriptor stands. The read loop
    // below depends on the answer being 0, otherwise it would return just the tail of the output.
    EXPECT_EQ(lseek(lOut, 0, SEEK_CUR), 0) << "the output is left at its start";
    char lBuffer[4096];
    for (ssize_t lRead; (lRead = read(lOut, lBuffer, sizeof(lBuffer))) > 0;)
      lBytes.append(lBuffer, size_t(lRead));
  }
  close(lIn);
  close(lOut);
  return lBytes;
}

// A failed conversion gives an empty string, on which substr(4, ...) or ConversionLe32 would
// throw, so callers assert *aOk before they look into the record.
std::string ConversionTable(const std::string& aText, uint32_t aTag, bool* aOk) {
  return Converted(
      aText, [&](int aIn, int aOut) { return ConvertTable(aIn, aOut, aTag); }, aOk);
}

TEST(FileConversions, TableRecordFromSectionsAndLines) {
  // Commas and a tab as separators and both kinds of line end are mixed on purpose. The ignored
  // lines sit at the limits: -1 and 4096 are the neighbours of the valid indexes 0 to 4095, 9,1,2
  // has one value too many, and 6,6 stands in a section that is not the table.
  const std::string lText =
      "-- comment\r\n:Header\r\nName,Camera\r\n:Table\r\n5,100\n7\t4100\n9,1,2\n-1,5\n4096,3\n:Other\n6,6\n";
  for (const uint32_t lTag : {kLookupTableTag, kFlatFieldTag}) {
    bool lOk = false;
    const std::string lRecord = ConversionTable(lText, lTag, &lOk);
    ASSERT_TRUE(lOk);
    // The record is 4 bytes of tag, 256 of header text and 4096 entries of 4 bytes: 4 + 256 +
    // 16384 = 16644. The entries therefore start at byte 260.
    ASSERT_EQ(lRecord.size(), 16644u);
    EXPECT_EQ(ConversionLe32(lRecord, 0), lTag);
    // The comma of the header line has become CR LF. The explicit count of 13 keeps the closing
    // NUL in the comparison, which shows that zero filling starts right after Camera.
    EXPECT_EQ(lRecord.substr(4, 13), std::string("Name\r\nCamera\0", 13));
    std::vector<uint32_t> lEntries(4096);
    for (size_t i = 0; i < 4096; ++i) lEntries[i] = ConversionLe32(lRecord, 260 + 4 * i);
    EXPECT_EQ(lEntries[5], 100u);
    EXPECT_EQ(lEntries[7], 4u);  // 4100 AND 0xFFF
    size_t lOthers = 0;
    for (size_t i = 0; i < 4096; ++i) lOthers += (i != 5 && i != 7 && lEntries[i] != 0) ? 1 : 0;
    EXPECT_EQ(lOthers, 0u) << "9,1,2, -1,5, 4096,3 and the line outside a section change nothing";
  }
  EXPECT_EQ(std::string("1TUL"), std::string("\x31\x54\x55\x4C"));
}

TEST(FileConversions, HeaderTextAndSectionWords) {
  struct Case {
    const char* mName;
    std::string mText;
    std::string mHeader;  // the 256 bytes, zero-filled
  };
  // The first two cases meet the end of the field: 300 characters are cut to 256, while 255 leave
  // one byte, too few for the CR LF that a comma becomes, so that byte stays 0 and the b is
  // dropped too. The others show that the section word is matched without regard to case and may
  // be followed by a blank but not by a digit, and that line ends alone put nothing between two
  // header lines.
  const Case lCases[] = {
      {.mName = "cut at 256", .mText = ":Header\n" + std::string(300, 'a'), .mHeader = std::string(256, 'a')},
      {.mName = "a line break needs two bytes",
       .mText = ":Header\n" + std::string(255, 'a') + ",b",
       .mHeader = std::string(255, 'a') + std::string(1, '\0')},
      {.mName = "lines without separators",
       .mText = ":header\nab\ncd",
       .mHeader = "abcd" + std::string(252, '\0')},
      {.mName = "word followed by a digit", .mText = ":Header2\nab", .mHeader = std::string(256, '\0')},
      {.mName = "word followed by a blank",
       .mText = ":HEADER x\nab",
       .mHeader = "ab" + std::string(254, '\0')},
      {.mName = "comment", .mText = ":Header\n--ab\ncd", .mHeader = "cd" + std::string(254, '\0')},
  };
  for (const auto& lCase : lCases) {
    bool lOk = false;
    const std::string lRecord = ConversionTable(lCase.mText, kLookupTableTag, &lOk);
    ASSERT_TRUE(lOk) << lCase.mName;
    EXPECT_EQ(lRecord.substr(4, 256), lCase.mHeader) << lCase.mName;
  }
}

// The dashes form a comment line that ends at byte 1017, after 7 bytes of section line, so 12,34
// with its line end fills bytes 1018 to 1023 and the long entry starts at byte 1024. Changing the
// 1010 moves both lines away from the block boundary they are meant to meet.
TEST(FileConversions, LongTableLinesAreCutAndCrossReadBlocks) {
  // An entry line that starts just before a read block ends, and a line past 1023 characters.
  const std::string lText =
      ":Table\n" + std::string(1010, '-') + "\n12,34\n" + "13,5" + std::string(1100, '6') + "\n";
  bool lOk = false;
  const std::string lRecord = ConversionTable(lText, kLookupTableTag, &lOk);
  ASSERT_TRUE(lOk);
  EXPECT_EQ(ConversionLe32(lRecord, 260 + 4 * 12), 34u);
  // strtol saturates the long value; only its low 12 bits count.
  EXPECT_EQ(ConversionLe32(lRecord, 260 + 4 * 13), uint32_t(LONG_MAX) & 0xFFF);
}

TEST(FileConversions, DefectMapKeepsTheFirst128Entries) {
  std::string lText = ":Table\n";
  // The 0x1000 added to each first value lies just above the low 12 bits and has to be masked
  // away: 0x1000 + 127 is stored as 127. The second value goes to the low half of the word, so
  // that entry reads 127 << 16 | 254.
  for (int i = 0; i < 200; ++i) lText += std::to_string(i + 0x1000) + "," + std::to_string(2 * i) + "\n";
  bool lOk = false;
  const std::string lMap = Converted(
      lText, [](int aIn, int aOut) { return ConvertDefectMap(aIn, aOut); }, &lOk);
  ASSERT_TRUE(lOk);
  ASSERT_EQ(lMap.size(), 2048u);
  EXPECT_EQ(ConversionLe32(lMap, 0), 0u << 16 | 0u);
  EXPECT_EQ(ConversionLe32(lMap, 4 * 127), uint32_t(127) << 16 | 254u);
  // The 128 entries of 4 bytes fill the first 512 bytes. Entries 128 to 199 of the input would
  // show up here if the limit were not kept.
  EXPECT_EQ(lMap.substr(512), std::string(1536, '\0'));
}

// Moves bit i to bit 7 - i, so 0x01 becomes 0x80 and 0x6A becomes 0x56. Applying it twice gives
// the input back.
std::string ConversionReversed(const std::string& aBytes) {
  std::string lOut;
  for (unsigned char lByte : aBytes) {
    unsigned char lReversed = 0;
    for (int i = 0; i < 8; ++i) lReversed = (unsigned char)(lReversed | (((lByte >> i) & 1) << (7 - i)));
    lOut += char(lReversed);
  }
  return lOut;
}

// The blocks of a firmware image from aAt on, decompressed and joined; checks each block's lengths.
std::string ConversionBlocks(const std::string& aImage, size_t aAt, uint32_t* aCompressed) {
  std::string lOut;
  *aCompressed = 0;
  // Each block is a plain length, a packed length and the packed bytes. The loop ends when fewer
  // than 8 bytes remain, and the check after it that aAt equals the image size catches both a
  // leftover tail and a packed length that runs past the end.
  while (aAt + 8 <= aImage.size()) {
    const uint32_t lLength = ConversionLe32(aImage, aAt), lPacked = ConversionLe32(aImage, aAt + 4);
    EXPECT_LE(lLength, 32768u);
    std::vector<unsigned char> lBlock(lLength);
    // Goes in as the room in lBlock and comes back as the number of bytes unpacked, so a block
    // that holds less than its header claims is noticed below.
    lzo_uint lOutLength = lLength;
    EXPECT_EQ(lzo1x_decompress_safe(reinterpret_cast<const unsigned char*>(aImage.data()) + aAt + 8, lPacked,
                                    lBlock.data(), &lOutLength, nullptr),
              LZO_E_OK);
    EXPECT_EQ(lOutLength, lLength);
    lOut.append(reinterpret_cast<const char*>(lBlock.data()), lOutLength);
    *aCompressed += lPacked;
    aAt += 8 + lPacked;
  }
  EXPECT_EQ(aAt, aImage.size());
  return lOut;
}

// A firmware file: junk, then the configuration data from 0xFF with the bit count after 0x6A.
std::string ConversionFirmware(size_t aJunk, size_t aData, size_t aMarkAt) {
  std::string lData(aData, '\0');
  for (size_t i = 0; i < aData; ++i) lData[i] = char((i * 131) >> 3);
  for (size_t i = 0; i < aMarkAt + 9 && i < aData; ++i) lData[i] = char(0x11);  // no 0x6A before the mark
  lData[0] = char(0xFF);
  lData[aMarkAt] = char(0x6A);
  // Five bits less than whole bytes, so the converter has to round up: 100 bytes give 795 bits,
  // which must still count as 100 bytes.
  const uint32_t lBits = uint32_t(aData * 8 - 5);
  for (int i = 0; i < 4; ++i) lData[aMarkAt + 5 + size_t(i)] = char(lBits >> (8 * i));
  // The junk letter j is itself 0x6A, the value of the mark. A converter that looked for the mark
  // before it had found 0xFF would stop in the junk.
  return std::string(aJunk, 'j') + lData + "trailing bytes";
}

TEST(FileConversions, FirmwareImageHoldsTheBitReversedDataInLzoBlocks) {
  struct Case {
    const char* mName;
    size_t mJunk, mData, mMarkAt;
  };
  // 40000 bytes need a full block of 32768 and one of 7232. In the last case the data starts at
  // the very first byte of the file and the mark follows after only two fill bytes.
  const Case lCases[] = {
      {.mName = "two blocks", .mJunk = 100, .mData = 40000, .mMarkAt = 20},
      {.mName = "bit count across two read blocks", .mJunk = 1000, .mData = 3000, .mMarkAt = 20},
      {.mName = "one short block", .mJunk = 0, .mData = 100, .mMarkAt = 3},
  };
  for (const auto& lCase : lCases) {
    const std::string lFile = ConversionFirmware(lCase.mJunk, lCase.mData, lCase.mMarkAt);
    bool lOk = false;
    const std::string lImage = Converted(
        lFile, [](int aIn, int aOut) { return ConvertFirmware(aIn, aOut); }, &lOk);
    ASSERT_TRUE(lOk) << lCase.mName;
    uint32_t lCompressed = 0;
    // The blocks start behind two totals of 4 bytes: the plain length and the sum of the packed
    // lengths, which leaves out the 8-byte block headers.
    const std::string lStream = ConversionBlocks(lImage, 8, &lCompressed);
    EXPECT_EQ(ConversionLe32(lImage, 0), lCase.mData) << lCase.mName;
    EXPECT_EQ(ConversionLe32(lImage, 4), lCompressed) << lCase.mName;
    EXPECT_TRUE(lStream == ConversionReversed(lFile.substr(lCase.mJunk, lCase.mData))) << lCase.mName;
  }
  bool lOk = true;
  // After 10 bytes of junk 2990 data bytes remain, while the bit count, which lies before the cut,
  // still announces 5000.
  const std::string lCut = ConversionFirmware(10, 5000, 20).substr(0, 3000);
  Converted(
      lCut, [](int aIn, int aOut) { return ConvertFirmware(aIn, aOut); }, &lOk);
  EXPECT_FALSE(lOk) << "a file that ends before its data";
}

// The count byte covers address, data and checksum, and the checksum is the complement of the sum
// of all bytes before it. For type 1, address 0x1000 and "ab" the bytes 05 10 00 61 62 add up to
// D8, so the line ends in 27. A non-zero aBreak shifts that last byte and makes the record
// invalid.
std::string SRecord(char aType, uint32_t aAddress, int aAddressLength, const std::string& aData,
                    int aBreak = 0) {
  std::vector<uint8_t> lBytes = {uint8_t(aData.size() + size_t(aAddressLength) + 1)};
  for (int i = aAddressLength - 1; i >= 0; --i) lBytes.push_back(uint8_t(aAddress >> (8 * i)));
  lBytes.insert(lBytes.end(), aData.begin(), aData.end());
  uint8_t lSum = 0;
  for (uint8_t lByte : lBytes) lSum = uint8_t(lSum + lByte);
  lBytes.push_back(uint8_t(~lSum + aBreak));
  std::string lLine = std::string("S") + aType;
  char lPair[3];
  for (uint8_t lByte : lBytes) {
    snprintf(lPair, sizeof(lPair), "%02X", lByte);
    lLine += lPair;
  }
  return lLine + "\r\n";
}

TEST(FileConversions, SRecordsBecomeSegmentsBehindTheFirmwareImage) {
  // The two strings lie back to back, 0x1000 + 16 = 0x1010, and must merge into one segment of 32
  // bytes although their records differ in type. The record at 0x1004 points back into that range
  // and leaves no trace in the result, while 0x20000 opens a second segment.
  const std::string lFirst(16, 'a'), lSecond(16, 'b');
  const std::string lRecords = SRecord('0', 0, 2, "hdr") + "\r\n" + SRecord('1', 0x1000, 2, lFirst) +
                               "junk without the letter\n" + SRecord('2', 0x1010, 3, lSecond) +
                               SRecord('1', 0x1004, 2, "zz") + SRecord('3', 0x20000, 4, "cd") +
                               SRecord('9', 0x1000, 2, "");
  // An image that already holds one block of 4 bytes.
  std::string lImage(8, '\0');
  // The totals of the image so far: 4 plain bytes in the first word and 7 packed bytes in the
  // second. The packed bytes are mere digits, which is fine because unpacking starts behind them
  // at lAt.
  lImage[0] = 4;
  lImage[4] = 7;
  lImage += std::string("\x04\0\0\0\x07\0\0\0", 8) + "1234567";
  bool lOk = false;
  const std::string lOut = Converted(
      lRecords, [](int aIn, int aOut) { return AppendSRecordImage(aIn, aOut); }, &lOk, lImage);
  ASSERT_TRUE(lOk);
  const size_t lAt = lImage.size();
  ASSERT_GT(lOut.size(), lAt);
  uint32_t lCompressed = 0;
  const std::string lSegments = ConversionBlocks(lOut, lAt, &lCompressed);
  // Every segment is its length, its address and its data. The pair with length 0 closes the list
  // and carries the address of the S9 record.
  const std::string lExpected = std::string("\x20\0\0\0\x00\x10\0\0", 8) + lFirst + lSecond +
                                std::string("\x02\0\0\0\x00\0\x02\0", 8) + "cd" +
                                std::string("\0\0\0\0\x00\x10\0\0", 8);
  EXPECT_EQ(lSegments, lExpected);
  // Both totals grow by what was appended: 4 + 58 plain bytes here, since 8 + 32 + 8 + 2 + 8 = 58.
  EXPECT_EQ(ConversionLe32(lOut, 0), 4u + lExpected.size());
  EXPECT_EQ(ConversionLe32(lOut, 4), 7u + lCompressed);
}

TEST(FileConversions, BadSRecordsFail) {
  // A valid ending follows all bad records but the last, so the failure has to come from the
  // record itself and not from a missing end.
  const std::string lEnd = SRecord('9', 0, 2, "");
  const std::string lCases[] = {
      SRecord('4', 0x1000, 2, "ab") + lEnd,
      SRecord('6', 0x1000, 2, "ab") + lEnd,
      SRecord('X', 0x1000, 2, "ab") + lEnd,
      SRecord('1', 0x1000, 2, "ab", 1) + lEnd,  // checksum
      "S1050010G16162\n" + lEnd,                // a bad pair
      SRecord('1', 0x1000, 2, "ab"),            // no termination
  };
  for (const auto& lRecords : lCases) {
    bool lOk = true;
    Converted(
        lRecords, [](int aIn, int aOut) { return AppendSRecordImage(aIn, aOut); }, &lOk,
        std::string(8, '\0'));
    EXPECT_FALSE(lOk) << lRecords;
  }
}

}  // namespace
