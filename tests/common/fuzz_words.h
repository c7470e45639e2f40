// A fuzz input read as a command line: the program's name, then the input's bytes as arguments split
// at NUL bytes (64 words at most, so that a long input stays a command line a program could be given).
// While a parser runs, its own messages (usage errors, --help) can be kept off the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qvtest {

inline std::vector<std::string> FuzzWords(const char* aProgram, const uint8_t* aData, size_t aSize) {
  std::vector<std::string> lWords{aProgram};
  std::string lWord;
  for (size_t i = 0; i < aSize && lWords.size() < 64; ++i) {
    if (aData[i] == '\0') {
      lWords.push_back(lWord);
      lWord.clear();
    } else {
      lWord += char(aData[i]);
    }
  }
  if (!lWord.empty()) lWords.push_back(lWord);
  return lWords;
}

// For its lifetime, what the program writes through stdio's standard output and error goes nowhere.
// Only the FILE pointers change: descriptors 1 and 2 stay, so that libFuzzer's and the sanitizers'
// reports, written there, are seen as usual.
class QuietMessages {
 public:
  QuietMessages() : mOut(stdout), mErr(stderr) {
    static FILE* const sNowhere = fopen("/dev/null", "w");
    if (sNowhere == nullptr) return;
    stdout = sNowhere;
    stderr = sNowhere;
  }
  ~QuietMessages() {
    stdout = mOut;
    stderr = mErr;
  }
  QuietMessages(const QuietMessages&) = delete;
  QuietMessages& operator=(const QuietMessages&) = delete;

 private:
  FILE* mOut;
  FILE* mErr;
};

}  // namespace qvtest
