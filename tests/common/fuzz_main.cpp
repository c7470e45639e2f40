// Corpus driver for the fuzz targets when libFuzzer is not used: feeds every regular file of the
// folders (or the files) named on the command line to LLVMFuzzerTestOneInput, in name order. Fails
// when it finds no input at all, so that a corpus that went missing does not pass unnoticed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* aArgc, char*** aArgv);

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::filesystem::path> lInputs;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path lPath(argv[i]);
    std::error_code lError;
    if (std::filesystem::is_directory(lPath, lError)) {
      for (const auto& lEntry : std::filesystem::recursive_directory_iterator(lPath, lError)) {
        if (lEntry.is_regular_file()) lInputs.push_back(lEntry.path());
      }
    } else if (std::filesystem::is_regular_file(lPath, lError)) {
      lInputs.push_back(lPath);
    } else {
      fprintf(stderr, "fuzz corpus: %s is no file or folder\n", argv[i]);
      return 2;
    }
  }
  if (lInputs.empty()) {
    fprintf(stderr, "fuzz corpus: no input found\n");
    return 2;
  }
  std::sort(lInputs.begin(), lInputs.end());
  for (const auto& lInput : lInputs) {
    std::ifstream lFile(lInput, std::ios::binary);
    std::vector<uint8_t> lData((std::istreambuf_iterator<char>(lFile)), std::istreambuf_iterator<char>());
    // A null pointer for an empty input, as libFuzzer never passes one: give a valid address instead.
    static const uint8_t kEmpty = 0;
    LLVMFuzzerTestOneInput(lData.empty() ? &kEmpty : lData.data(), lData.size());
  }
  printf("fuzz corpus: %zu inputs run\n", lInputs.size());
  return 0;
}
