// A fuzz input read as a command line: the program's name, then the input's bytes as arguments split
// at NUL bytes (64 words at most, so that a long input stays a command line a program could be given).
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace qvtest
