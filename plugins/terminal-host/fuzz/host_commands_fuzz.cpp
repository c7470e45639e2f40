// Fuzz target of the terminal host's command line: any bytes as its arguments (split at NUL bytes).
// Every command taken is a known one with the arguments it needs, its numbers read as numbers, and the
// data of a write decodes to the bytes it spells: "hex:" data twice as long as its bytes, other data
// byte for byte.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fuzz_words.h"
#include "host_commands.h"

namespace {

using terminal_host::Command;

// The fewest arguments each command takes, and which of them must be numbers.
struct Shape {
  size_t mArgs;
  std::vector<size_t> mNumbers;
};

const Shape* ShapeOf(const std::string& aName) {
  static const Shape kNone{0, {}}, kUse{1, {}}, kIndex{1, {0}}, kWrite{2, {0}}, kRead{2, {0, 1}},
      kPage{2, {0}}, kUpload{3, {1}};
  static const std::set<std::string> kPlain{"plugins", "load", "save", "transports", "pages", "views"};
  if (kPlain.count(aName) != 0) return &kNone;
  if (aName == "use") return &kUse;
  if (aName == "open" || aName == "close" || aName == "isclosed") return &kIndex;
  if (aName == "write") return &kWrite;
  if (aName == "read") return &kRead;
  if (aName == "page") return &kPage;
  if (aName == "upload") return &kUpload;
  return nullptr;
}

void CheckData(const std::string& aText) {
  std::vector<uint8_t> lBytes;
  if (!terminal_host::DecodeData(aText, lBytes)) {
    if (aText.rfind("hex:", 0) != 0) abort();  // plain text always goes
    return;
  }
  if (aText.rfind("hex:", 0) != 0) {
    if (std::string(lBytes.begin(), lBytes.end()) != aText) abort();
    return;
  }
  if (lBytes.size() * 2 != aText.size() - 4) abort();
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < lBytes.size(); ++i) {
    for (int lHalf = 0; lHalf < 2; ++lHalf) {
      const char lWritten = char(tolower(static_cast<unsigned char>(aText[4 + 2 * i + size_t(lHalf)])));
      if (lWritten != kDigits[lHalf == 0 ? lBytes[i] >> 4 : lBytes[i] & 15]) abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  std::vector<std::string> lWords = qvtest::FuzzWords("qv-terminal-host", aData, aSize);
  std::vector<char*> lArgv;
  for (std::string& lEach : lWords) lArgv.push_back(lEach.data());
  lArgv.push_back(nullptr);
  std::string lBag;
  std::vector<Command> lCommands;
  bool lTaken = false;
  {
    // A refused line is named on standard error, which nobody reads here.
    qvtest::QuietMessages lQuiet;
    lTaken = terminal_host::Parse(int(lWords.size()), lArgv.data(), lBag, lCommands);
  }
  if (lTaken && lCommands.empty()) abort();
  for (const Command& lCommand : lCommands) {
    const Shape* lShape = ShapeOf(lCommand.mName);
    if (lShape == nullptr || lCommand.mArgs.size() < lShape->mArgs) abort();
    for (size_t lAt : lShape->mNumbers)
      if (!terminal_host::IsNumber(lCommand.mArgs[lAt])) abort();
    if (lCommand.mName == "write") CheckData(lCommand.mArgs[1]);
    for (const std::string& lArg : lCommand.mArgs) terminal_host::Number(lArg);
  }
  CheckData(lWords.back());
  return 0;
}
