// The port page's bytes and log text, without widgets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port/PortLine.h"

using namespace portline;

namespace {

// Flattens the entries to "name=port;" in list order, so one string comparison checks names, port
// numbers, order and count together. An empty list gives "".
std::string Names(const std::vector<PortEntry>& aEntries) {
  std::string lNames;
  for (const PortEntry& lEntry : aEntries) lNames += lEntry.mName + "=" + std::to_string(lEntry.mPort) + ";";
  return lNames;
}

// CR and LF as given, NULL unchecked; Other checked when a text is given.
Terminators Ends(bool aCR, bool aLF, const char* aOther = nullptr) {
  Terminators lEnds;
  lEnds.mCR = aCR;
  lEnds.mLF = aLF;
  // The pointer decides whether Other is checked, not the text: passing "" would check it with an
  // empty field, while nullptr leaves it unchecked.
  lEnds.mOther = aOther != nullptr;
  lEnds.mOtherText = aOther != nullptr ? aOther : "";
  return lEnds;
}

}  // namespace

// Port numbers are checked as well as names because they are not list positions: Bulk Interface 1
// is port 6, not 5.
TEST(PortLine, OfferedPortsFollowTheCapabilityRegister) {
  struct Case {
    bool mRead;
    uint32_t mValue;
    const char* mExpected;
  };
  // A failed read ignores the value, and a value with bit 31 clear counts no further either: both
  // offer Serial Port 0 alone. With bit 31 set the low bits decide, so 0x80000000 offers nothing,
  // and going from 0x22 to 0x2A, which adds bit 3, adds Bulk Interface 2 and 3.
  const Case kCases[] = {
      {.mRead = false, .mValue = 0x80000022, .mExpected = "Serial Port 0=1;"},
      {.mRead = true, .mValue = 0x00000022, .mExpected = "Serial Port 0=1;"},
      {.mRead = true,
       .mValue = 0x80000022,
       .mExpected = "Serial Port 0=1;Serial Port 1=2;Bulk Interface 0=4;Bulk Interface 1=6;"},
      {.mRead = true,
       .mValue = 0x8000002A,
       .mExpected =
           "Serial Port 0=1;Serial Port 1=2;Bulk Interface 0=4;Bulk Interface 1=6;Bulk Interface 2=7;"
           "Bulk Interface 3=8;"},
      {.mRead = true, .mValue = 0x80000000, .mExpected = ""},
  };
  for (const Case& lCase : kCases) {
    EXPECT_EQ(lCase.mExpected, Names(OfferedPorts(lCase.mRead, lCase.mValue))) << std::hex << lCase.mValue;
  }
}

TEST(PortLine, LinesBecomeBytes) {
  struct Case {
    bool mHex;
    const char* mText;
    Terminators mTerminators;
    std::vector<uint8_t> mBytes;
    // An empty error does not mean there are bytes: "414243" as hexadecimal gives neither.
    const char* mError;
  };
  // A hexadecimal token that does not fit ends the line quietly and the bytes before it stay, so
  // "41 4 43" gives 0x41 alone. In ASCII lines the Other byte goes before CR and LF, as in 41 42
  // 1B 0D 0A, and a bad one drops the whole line, text included.
  const Case kCases[] = {
      {.mHex = true, .mText = "41 42 43", .mTerminators = {}, .mBytes = {0x41, 0x42, 0x43}, .mError = ""},
      {.mHex = true, .mText = "41 4 43", .mTerminators = {}, .mBytes = {0x41}, .mError = ""},
      {.mHex = true, .mText = "414243", .mTerminators = {}, .mBytes = {}, .mError = ""},
      // Each token is read as "%02X" reads it: a blank before a digit is skipped.
      {.mHex = true, .mText = "41  4 43", .mTerminators = {}, .mBytes = {0x41, 0x04, 0x43}, .mError = ""},
      {.mHex = true, .mText = "", .mTerminators = {}, .mBytes = {}, .mError = ""},
      {.mHex = false,
       .mText = "AB",
       .mTerminators = Ends(true, true),
       .mBytes = {0x41, 0x42, 0x0D, 0x0A},
       .mError = ""},
      {.mHex = false,
       .mText = "AB",
       .mTerminators = Ends(true, true, "1B"),
       .mBytes = {0x41, 0x42, 0x1B, 0x0D, 0x0A},
       .mError = ""},
      {.mHex = false,
       .mText = "AB",
       .mTerminators = Ends(false, false, " 7"),
       .mBytes = {0x41, 0x42, 0x07},
       .mError = ""},
      {.mHex = false,
       .mText = "AB",
       .mTerminators = Ends(true, false, "G1"),
       .mBytes = {},
       .mError = "Invalid other character!"},
      // No text and no terminator: nothing to send.
      {.mHex = false, .mText = "", .mTerminators = Ends(false, false), .mBytes = {}, .mError = ""},
  };
  for (const Case& lCase : kCases) {
    // Only the ASCII path takes terminators, so the hexadecimal rows leave them at their defaults.
    const LineBytes lLine =
        lCase.mHex ? HexadecimalLine(lCase.mText) : AsciiLine(lCase.mText, lCase.mTerminators);
    EXPECT_EQ(lCase.mBytes, lLine.mBytes) << lCase.mText;
    EXPECT_EQ(lCase.mError, lLine.mError) << lCase.mText;
  }
}

// The send buffer's limit counts the terminators; a refused line sends nothing.
TEST(PortLine, ALineBeyondTheSendBufferIsRefused) {
  // One byte short of the limit: CR alone fills the buffer exactly and is accepted, CR with LF is
  // one byte over.
  const std::string lText(kSendBufferSize - 1, 'x');
  EXPECT_EQ(kSendBufferSize, AsciiLine(lText, Ends(true, false)).mBytes.size());
  const LineBytes lLong = AsciiLine(lText, Ends(true, true));
  EXPECT_TRUE(lLong.mBytes.empty());
  EXPECT_NE(std::string::npos, lLong.mError.find("4096")) << lLong.mError;
  std::string lHex;
  // The loop includes kSendBufferSize itself, so it builds one token more than the buffer holds.
  // The blank goes before each token but the first.
  for (size_t i = 0; i <= kSendBufferSize; ++i) lHex += i == 0 ? "41" : " 41";
  EXPECT_TRUE(HexadecimalLine(lHex).mBytes.empty());
}

TEST(PortLine, ReceivedBytesAndPrefixes) {
  const uint8_t kBytes[] = {0x30, 0x31};
  // Each hexadecimal byte carries its own trailing blank, so successive receptions can be appended
  // without joining digits.
  EXPECT_EQ("30 31 ", ReceivedText(kBytes, 2, true));
  EXPECT_EQ("01", ReceivedText(kBytes, 2, false));
  EXPECT_EQ("> ", SentLinePrefix(""));
  // The prefix starts a new line only when the log has text that does not already end in a line
  // break.
  EXPECT_EQ("> ", SentLinePrefix("x\r\n"));
  EXPECT_EQ("\r\n> ", SentLinePrefix("30 31 "));
}

TEST(PortLine, I2CFieldsAreOneOrTwoHexadecimalDigits) {
  struct Case {
    const char* mText;
    bool mValid;
    uint8_t mByte;
  };
  // "1G" matters beside "G1": a valid first digit is not enough, the whole text must be
  // hexadecimal.
  const Case kCases[] = {
      {.mText = "7", .mValid = true, .mByte = 0x07}, {.mText = "a0", .mValid = true, .mByte = 0xA0},
      {.mText = "123", .mValid = false, .mByte = 0}, {.mText = "G1", .mValid = false, .mByte = 0},
      {.mText = "1G", .mValid = false, .mByte = 0},  {.mText = "", .mValid = false, .mByte = 0},
  };
  for (const Case& lCase : kCases) {
    uint8_t lByte = 0;
    EXPECT_EQ(lCase.mValid, I2CField(lCase.mText, lByte)) << lCase.mText;
    // The byte is compared for accepted fields only, so the zeros in the refused rows are never
    // checked.
    if (lCase.mValid) {
      EXPECT_EQ(lCase.mByte, lByte) << lCase.mText;
    }
  }
}
