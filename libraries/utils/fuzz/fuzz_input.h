// The fuzz input as a file, for the loaders that read files: one folder per process, removed at exit.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qvfuzz {

inline std::string& Folder() {
  static std::string sFolder;
  if (sFolder.empty()) {
    std::string lTemplate = (std::filesystem::temp_directory_path() / "qvfuzz.XXXXXX").string();
    if (mkdtemp(lTemplate.data()) == nullptr) abort();
    sFolder = lTemplate;
    atexit([] {
      std::error_code lError;
      std::filesystem::remove_all(Folder(), lError);
    });
  }
  return sFolder;
}

// Writes the input to aFileName in the folder and returns the file's path.
inline std::string WriteInput(const char* aFileName, const uint8_t* aData, size_t aSize) {
  std::string lPath = Folder() + "/" + aFileName;
  FILE* lFile = fopen(lPath.c_str(), "wb");
  if (lFile == nullptr) abort();
  fwrite(aData, 1, aSize, lFile);
  fclose(lFile);
  return lPath;
}

}  // namespace qvfuzz
