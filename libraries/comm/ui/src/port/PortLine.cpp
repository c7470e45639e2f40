// The port communication page's bytes and log text.
#include "PortLine.h"

#include <cctype>
#include <cstdio>

namespace portline {

namespace {

// Reads the text as "%02X" does: blanks before it are skipped, then at most two characters are read as a
// hexadecimal number ("7" is 0x07, "1G" is 0x01, " 4" is 0x04); false when nothing reads as a number.
bool ReadByte(const std::string& aText, uint8_t& aByte) {
  unsigned lValue = 0;
  // sscanf returns 0 for text that does not match and EOF for empty text, so both fail the
  // comparison with 1.
  if (std::sscanf(aText.c_str(), "%02X", &lValue) != 1) return false;
  aByte = static_cast<uint8_t>(lValue);
  return true;
}

std::string TooLong() {
  return "The line does not fit in the send buffer of " + std::to_string(kSendBufferSize) + " bytes";
}

}  // namespace

std::vector<PortEntry> OfferedPorts(bool aRead, uint32_t aCapabilities) {
  // The fallback value 1 decodes below as one serial port and no bulk interface.
  const uint32_t lValue = (aRead && (aCapabilities & 0x80000000u) != 0) ? aCapabilities : 1;
  const uint32_t lSerial = lValue & 0x7;
  // Bit 3 counts as four interfaces and bits 4 and 5 add 0 to 3. For example, 0x80000012 has
  // serial count 2 and bulk count 1: ports 1, 2 and 4.
  const uint32_t lBulk = 4 * ((lValue >> 3) & 1) + ((lValue >> 4) & 0x3);
  std::vector<PortEntry> lEntries;
  if (lSerial >= 1) lEntries.push_back({"Serial Port 0", 1});
  if (lSerial >= 2) lEntries.push_back({"Serial Port 1", 2});
  const uint32_t lBulkPorts[4] = {4, 6, 7, 8};
  // The count can reach 7 but only four port numbers exist, so both bounds are needed.
  for (uint32_t i = 0; i < 4 && i < lBulk; ++i) {
    lEntries.push_back({"Bulk Interface " + std::to_string(i), lBulkPorts[i]});
  }
  return lEntries;
}

LineBytes AsciiLine(const std::string& aText, const Terminators& aTerminators) {
  LineBytes lLine;
  lLine.mBytes.assign(aText.begin(), aText.end());
  if (aTerminators.mOther) {
    uint8_t lOther = 0;
    if (!ReadByte(aTerminators.mOtherText, lOther)) {
      // An error leaves no bytes behind, so a refused line cannot be sent in part.
      lLine.mBytes.clear();
      lLine.mError = "Invalid other character!";
      return lLine;
    }
    lLine.mBytes.push_back(lOther);
  }
  if (aTerminators.mCR) lLine.mBytes.push_back(0x0D);
  if (aTerminators.mLF) lLine.mBytes.push_back(0x0A);
  if (aTerminators.mNull) lLine.mBytes.push_back(0x00);
  // Measured with the terminators: 4096 characters plus CR make 4097 bytes and are refused.
  if (lLine.mBytes.size() > kSendBufferSize) {
    lLine.mBytes.clear();
    lLine.mError = TooLong();
  }
  return lLine;
}

LineBytes HexadecimalLine(const std::string& aText) {
  LineBytes lLine;
  size_t lAt = 0;
  // Tokens followed by a space, then a last token that ends the line.
  while (lAt + 2 < aText.size() && aText[lAt + 2] == ' ') {
    uint8_t lByte = 0;
    // A token that does not read as a number is dropped and reading goes on: "zz 31" yields only
    // 0x31.
    if (ReadByte(aText.substr(lAt, 2), lByte)) lLine.mBytes.push_back(lByte);
    lAt += 3;
  }
  // The loop condition keeps lAt within the text, so the subtraction cannot wrap. "30 31" leaves
  // lAt at 3 and two characters to read; "30 " leaves none.
  if (aText.size() - lAt == 2) {
    uint8_t lByte = 0;
    if (ReadByte(aText.substr(lAt, 2), lByte)) lLine.mBytes.push_back(lByte);
  }
  if (lLine.mBytes.size() > kSendBufferSize) {
    lLine.mBytes.clear();
    lLine.mError = TooLong();
  }
  return lLine;
}

std::string ReceivedText(const uint8_t* aBytes, size_t aCount, bool aHexadecimal) {
  std::string lText;
  for (size_t i = 0; i < aCount; ++i) {
    if (aHexadecimal) {
      // Two digits, a space and the terminator fill the four bytes exactly.
      char lHex[4];
      std::snprintf(lHex, sizeof(lHex), "%02X ", aBytes[i]);
      lText += lHex;
    } else {
      lText += static_cast<char>(aBytes[i]);
    }
  }
  return lText;
}

bool I2CField(const std::string& aText, uint8_t& aByte) {
  if (aText.empty() || aText.size() > 2) return false;
  // Stricter than ReadByte, which would accept " 4" or "1G". The cast is needed because isxdigit
  // is undefined for negative char values.
  for (char lChar : aText) {
    if (!std::isxdigit(static_cast<unsigned char>(lChar))) return false;
  }
  return ReadByte(aText, aByte);
}

std::string SentLinePrefix(const std::string& aLog) {
  if (aLog.empty()) return "> ";
  // The length test comes first because size() - 2 would wrap for a one-character log.
  if (aLog.size() >= 2 && aLog.compare(aLog.size() - 2, 2, "\r\n") == 0) return "> ";
  return "\r\n> ";
}

}  // namespace portline
