// The terminal host's command line (see host_commands.h).
#include "host_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace terminal_host {

// An empty text needs its own test, because the parser would stop at once on the terminating zero
// and look successful. errno is cleared first since strtoull sets it on overflow but does not
// reset it on success.
bool IsNumber(const std::string& aText) {
  if (aText.empty()) return false;
  char* lEnd = nullptr;
  errno = 0;
  (void)strtoull(aText.c_str(), &lEnd, 0);
  return *lEnd == '\0' && errno == 0;
}
uint32_t Number(const std::string& aText) {
  // Keeps the low 32 bits: 0x100000001 passes IsNumber and gives 1 here.
  return static_cast<uint32_t>(strtoull(aText.c_str(), nullptr, 0));
}

bool Parse(int aCount, char** aArgs, std::string& aBag, std::vector<Command>& aCommands) {
  int i = 1;
  // Takes one argument if one is left. In the chains below, && stops at the first failure, so
  // mArgs is indexed only after the argument was added.
  auto lNext = [&](std::vector<std::string>& aTo) {
    if (i >= aCount) return false;
    aTo.push_back(aArgs[i++]);
    return true;
  };
  while (i < aCount) {
    Command lCommand{aArgs[i++], {}};
    const std::string& lName = lCommand.mName;
    bool lGood = true;
    if (lName == "--bag") {
      if (i >= aCount) return false;
      aBag = aArgs[i++];
      // The option adds no command, so a line with nothing else ends with an empty list and is
      // refused.
      continue;
    } else if (lName == "plugins" || lName == "load" || lName == "save" || lName == "transports" ||
               lName == "pages" || lName == "views") {
    } else if (lName == "upload") {
      lGood = lNext(lCommand.mArgs) && lNext(lCommand.mArgs) && IsNumber(lCommand.mArgs[1]) &&
              lNext(lCommand.mArgs);
    } else if (lName == "use") {
      lGood = lNext(lCommand.mArgs);
    } else if (lName == "open" || lName == "close" || lName == "isclosed") {
      lGood = lNext(lCommand.mArgs) && IsNumber(lCommand.mArgs[0]);
    } else if (lName == "write") {
      lGood = lNext(lCommand.mArgs) && IsNumber(lCommand.mArgs[0]) && lNext(lCommand.mArgs);
      // No command name reads as a number, so a number here can only be the optional timeout:
      // "write 0 hi 500" takes three arguments, "write 0 hi close 0" leaves "close" as the next
      // command.
      if (lGood && i < aCount && IsNumber(aArgs[i])) lNext(lCommand.mArgs);
    } else if (lName == "read") {
      lGood = lNext(lCommand.mArgs) && IsNumber(lCommand.mArgs[0]) && lNext(lCommand.mArgs) &&
              IsNumber(lCommand.mArgs[1]);
      if (lGood && i < aCount && IsNumber(aArgs[i])) lNext(lCommand.mArgs);
      if (lGood && i < aCount && strcmp(aArgs[i], "full") == 0) lNext(lCommand.mArgs);
    } else if (lName == "page") {
      lGood = lNext(lCommand.mArgs) && IsNumber(lCommand.mArgs[0]) && lNext(lCommand.mArgs) &&
              lCommand.mArgs[1] == "apply";
      while (lGood && i < aCount && strchr(aArgs[i], '=') != nullptr) lNext(lCommand.mArgs);
    } else {
      lGood = false;
    }
    if (!lGood) {
      fprintf(stderr, "qv-terminal-host: bad arguments for \"%s\"\n", lName.c_str());
      return false;
    }
    // lName refers into lCommand and must not be used after this move.
    aCommands.push_back(std::move(lCommand));
  }
  // On any failure aCommands may already hold earlier commands, so callers should go by the
  // result.
  return !aCommands.empty();
}

bool DecodeData(const std::string& aText, std::vector<uint8_t>& aBytes) {
  if (aText.rfind("hex:", 0) != 0) {
    aBytes.assign(aText.begin(), aText.end());
    return true;
  }
  // "hex:0A0D" leaves four digits: 0 * 16 + 10 gives 10, then 0 * 16 + 13 gives 13. "hex:" alone
  // succeeds with no bytes.
  const std::string lHex = aText.substr(4);
  if (lHex.size() % 2 != 0) return false;
  // Two hexadecimal digits a byte, nothing else: a sign or a blank that a number parser would take
  // ("-1" as 0xFF) sends a byte nobody wrote.
  auto lDigit = [](char aChar) -> int {
    if (aChar >= '0' && aChar <= '9') return aChar - '0';
    if (aChar >= 'a' && aChar <= 'f') return aChar - 'a' + 10;
    if (aChar >= 'A' && aChar <= 'F') return aChar - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < lHex.size(); i += 2) {
    const int lHigh = lDigit(lHex[i]), lLow = lDigit(lHex[i + 1]);
    if (lHigh < 0 || lLow < 0) return false;
    // Bytes are appended here, while plain text replaces the content, so aBytes should come in
    // empty; a bad later digit leaves the earlier bytes in it.
    aBytes.push_back(static_cast<uint8_t>(lHigh * 16 + lLow));
  }
  return true;
}

}  // namespace terminal_host
