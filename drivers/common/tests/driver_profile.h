// The performance driver's machine-wide profile for tests: FastNic.ini with the given text in a fresh
// installation root, which ORVEXGIGE_ROOT names while the object lives.
#pragma once

#include <filesystem>
#include <string>

#include "temp_folder.h"

namespace qvtest {

class DriverProfile {
 public:
  explicit DriverProfile(const std::string& aText = "") : mEnv("ORVEXGIGE_ROOT", mRoot.Path().c_str()) {
    std::filesystem::create_directories(mRoot.Path() + "/Config/Services");
    WriteFile(mRoot.Path() + "/Config/Services/FastNic.ini", aText);
  }

 private:
  TempFolder mRoot;
  ScopedEnv mEnv;
};

}  // namespace qvtest
