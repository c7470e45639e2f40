// The option values that the kit's command-line programs (tools and examples) take: numbers, sizes and
// pixel types. Each reads the whole text or nothing.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QvPixelTypeNames.h"

namespace qv_command_line {

// Decimal, or hexadecimal after "0x"; no sign, no blank; at most aMax.
inline bool ParseNumber(const char* aText, unsigned long long aMax, unsigned long long* aValue) {
  const bool lHex = aText[0] == '0' && (aText[1] == 'x' || aText[1] == 'X');
  const char* lDigits = lHex ? aText + 2 : aText;
  if (*lDigits == '\0' || *lDigits == '-' || *lDigits == '+' || *lDigits == ' ') return false;
  char* lEnd = nullptr;
  errno = 0;
  const unsigned long long lValue = strtoull(lDigits, &lEnd, lHex ? 16 : 10);
  if (errno != 0 || *lEnd != '\0' || lValue > aMax) return false;
  *aValue = lValue;
  return true;
}

// A number from aMin to aMax into a 32-bit value.
inline bool ParseNumber(const char* aText, uint32_t aMin, uint32_t aMax, uint32_t* aValue) {
  unsigned long long lValue = 0;
  if (!ParseNumber(aText, aMax, &lValue) || lValue < aMin) return false;
  *aValue = uint32_t(lValue);
  return true;
}

// "WIDTHxHEIGHT", each side from 1 to aMax.
inline bool ParseSize(const char* aText, uint32_t aMax, uint32_t* aWidth, uint32_t* aHeight) {
  const char* lCross = strchr(aText, 'x');
  if (lCross == nullptr) return false;
  const std::string lFirst(aText, lCross);
  uint32_t lWidth = 0, lHeight = 0;
  if (!ParseNumber(lFirst.c_str(), 1, aMax, &lWidth) || !ParseNumber(lCross + 1, 1, aMax, &lHeight))
    return false;
  *aWidth = lWidth;
  *aHeight = lHeight;
  return true;
}

// A pixel type by its constant's name ("BAYER_RGGB_8") or its number; whether it is registered is the
// caller's question.
inline bool ParsePixelType(const char* aText, PixelTypeID* aType) {
  if (QvPixelTypeNames_FindConstant(aText, aType) != 0) return true;
  unsigned long long lNumber = 0;
  if (!ParseNumber(aText, 0x7FFFFFFFFFFFFFFFull, &lNumber)) return false;
  *aType = PixelTypeID(lNumber);
  return true;
}

}  // namespace qv_command_line
