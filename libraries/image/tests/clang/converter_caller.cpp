// A caller of the converter lookups built by clang at -O2 against the image library the project's
// compiler built (a CTest test of its own, not a GoogleTest program: nothing C++ crosses the two
// compilers but the library's own interface). A pair without a converter must give something a caller
// can call or test after an optimiser has seen it: a null reference was folded to "present" here.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "QvPixelConverter.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "QvPixelTypeID.h"

namespace {

int gPassed = 0;
int gFailed = 0;

void Check(bool aCondition, const char* aWhat) {
  if (aCondition) {
    ++gPassed;
  } else {
    ++gFailed;
    std::fprintf(stderr, "failed: %s\n", aWhat);
  }
}

// Out of line and fed from outside main's constants, as a library caller sees the lookup.
__attribute__((noinline)) QvResult ConvertFour(PixelTypeID aFrom, PixelTypeID aTo, const uint8_t* aSource,
                                               uint8_t* aDestination) {
  const QvPixelConverter& lConverter = QvPixelTypeFactory::GetConverter(aFrom, aTo);
  return lConverter.Convert(aSource, 4, 1, aDestination, 4, 1, 4, 1, 0, 0);
}

__attribute__((noinline)) bool Has(PixelTypeID aFrom, PixelTypeID aTo) {
  return QvPixelTypeFactory::FindConverter(aFrom, aTo) != nullptr;
}

}  // namespace

int main(int aCount, char**) {
  // Identifiers no catalogue uses, made at run time so that nothing is known at compile time.
  const PixelTypeID kMissingFrom = 0x107E0 + PixelTypeID(aCount - 1);
  const PixelTypeID kMissingTo = 0x207E0 + PixelTypeID(aCount - 1);
  const uint8_t kRamp[4] = {0, 85, 170, 255};

  uint8_t lUntouched[16];
  std::memset(lUntouched, 0xA5, sizeof(lUntouched));
  Check(ConvertFour(kMissingFrom, kMissingTo, kRamp, lUntouched) == QV_RESULT_UNSUPPORTED_CONVERSION,
        "a pair without a converter refuses the conversion with QV_RESULT_UNSUPPORTED_CONVERSION");
  bool lKept = true;
  for (uint8_t lByte : lUntouched) lKept = lKept && lByte == 0xA5;
  Check(lKept, "the refused conversion writes nothing");
  Check(!Has(kMissingFrom, kMissingTo), "FindConverter gives null for a pair without a converter");
  Check(!QvPixelTypeFactory::HasConverter(kMissingFrom, kMissingTo), "HasConverter agrees");
  const QvPixelConverter* lFlat = QvPixelTypeFactory_GetConverter(kMissingFrom, kMissingTo);
  Check(lFlat == nullptr, "the flat lookup gives a null handle");

  // A registered pair beside it converts, through either lookup.
  Check(Has(GRAYSCALE_8, RGB_32), "FindConverter finds a registered pair");
  uint8_t lRGB[16] = {};
  Check(ConvertFour(GRAYSCALE_8, RGB_32, kRamp, lRGB) == QV_RESULT_OK, "a registered pair converts");
  Check(lRGB[4] == 85 && lRGB[5] == 85 && lRGB[6] == 85 && lRGB[12] == 255, "with the grey in every channel");
  Check(&QvPixelTypeFactory::GetConverter(GRAYSCALE_8, RGB_32) ==
            QvPixelTypeFactory::FindConverter(GRAYSCALE_8, RGB_32),
        "both lookups give the same converter");

  std::printf("%d passed, %d failed\n", gPassed, gFailed);
  return gFailed == 0 ? 0 : 1;
}
