// Helpers of the image buffer tests: byte strings, golden files and a pixel type that nothing converts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "temp_folder.h"

namespace imagetest {

inline std::string Bytes(std::initializer_list<int> aBytes) {
  std::string lText;
  for (int lByte : aBytes) lText.push_back(char(lByte));
  return lText;
}

// 16-bit samples, little-endian.
inline std::string Words(std::initializer_list<int> aWords) {
  std::string lText;
  for (int lWord : aWords) {
    lText.push_back(char(lWord & 0xFF));
    lText.push_back(char((lWord >> 8) & 0xFF));
  }
  return lText;
}

inline std::string Golden(const std::string& aName) { return qvtest::ReadFile(QV_TEST_DATA_DIR "/" + aName); }

inline bool Exists(const std::string& aPath) { return std::filesystem::exists(aPath); }

// An RGB type of 4 bytes a pixel that has no converter to anything but itself.
constexpr PixelTypeID kLonelyType = 0x20790;

inline void RegisterLonelyType() {
  if (QvPixelTypeFactory::HasPixelType(kLonelyType)) return;
  const QvPixelType lType(kLonelyType, 32, 4, false);
  ASSERT_EQ(0u, QvPixelTypeFactory::RegisterPixelType(kLonelyType, &lType, "Lonely RGB"));
}

}  // namespace imagetest
