// What the port communication page sends and logs, apart from its widgets: the ports it offers, the
// bytes of a typed line, the text of received bytes and the prefix of a logged line.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace portline {

// The page's send buffer.
inline constexpr size_t kSendBufferSize = 4096;

struct PortEntry {
  std::string mName;
  uint32_t mPort;
};

// The ports offered by the capability register (252): an unreadable register, or one whose bit 31
// is clear, counts as one serial port and no bulk interface.
QV_INTERNAL std::vector<PortEntry> OfferedPorts(bool aRead, uint32_t aCapabilities);

struct Terminators {
  bool mCR = true;
  bool mLF = false;
  bool mNull = false;
  bool mOther = false;
  std::string mOtherText;
};

struct LineBytes {
  std::vector<uint8_t> mBytes;
  // Empty when the line can be sent.
  std::string mError;
};

// A text line: its characters, then Other, CR, LF and NULL as checked. Other must read as one
// hexadecimal byte ("Invalid other character!"); a line longer than the send buffer is refused.
QV_INTERNAL LineBytes AsciiLine(const std::string& aText, const Terminators& aTerminators);
// A hexadecimal line: two-character tokens separated by single spaces, read from the start; the
// first token of another length ends the reading without a message.
QV_INTERNAL LineBytes HexadecimalLine(const std::string& aText);

// Received bytes as the log shows them: "30 31 " in hexadecimal, the characters otherwise.
QV_INTERNAL std::string ReceivedText(const uint8_t* aBytes, size_t aCount, bool aHexadecimal);

// A byte field of the I2C page: one or two hexadecimal digits ("7" is 0x07); false otherwise.
inline constexpr char kI2CFieldError[] = "Values must be in a 2 character hexadecimal format!";
QV_INTERNAL bool I2CField(const std::string& aText, uint8_t& aByte);

// The prefix of a sent line in the log: "> " for an empty log or one that ends a line, else a new
// line first.
QV_INTERNAL std::string SentLinePrefix(const std::string& aLog);

}  // namespace portline
