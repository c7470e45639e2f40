// The terminal host's command line: its commands with their arguments, checked before anything runs,
// and the data a "write" sends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace terminal_host {

struct Command {
  std::string mName;
  std::vector<std::string> mArgs;
};

// A whole text that reads as one unsigned number (decimal, 0x hexadecimal or 0 octal).
bool IsNumber(const std::string& aText);
// The number a text begins with, cut to 32 bits.
uint32_t Number(const std::string& aText);
// The commands of aArgs[1..aCount-1] with their arguments ("--bag FILE" sets aBag): false, with the
// command named on standard error, when one is unknown or lacks an argument, and when there is none.
bool Parse(int aCount, char** aArgs, std::string& aBag, std::vector<Command>& aCommands);
// "hex:0A0D" as its bytes, any other text as its characters; false for an odd or non-hexadecimal
// "hex:" text.
bool DecodeData(const std::string& aText, std::vector<uint8_t>& aBytes);

}  // namespace terminal_host
