// The loading program's side of the package's functions, as the tests see them.
#include "halcon_bench.h"

extern "C" {
// The tests set entries 21 and 25 together to get a trace through IOSpyProcCall; one alone gives
// none.
uint8_t HROInfo[64] = {};

Herror HNewImagePtr(Hproc_handle, Himage* aImage, int32_t aKind, int32_t aWidth, int32_t aHeight,
                    void* aPixels, int32_t) {
  // Kind 1 takes one byte per pixel, every other kind two, so 16 x 8 pixels make 128 or 256 bytes.
  const size_t lBytes = size_t(aWidth) * size_t(aHeight) * (aKind == 1 ? 1 : 2);
  const uint8_t* lPixels = static_cast<const uint8_t*>(aPixels);
  // Copied before the answer is given, so a refused image is recorded too.
  halcontest::ImageCalls().push_back({aImage, aKind, aWidth, aHeight, {lPixels, lPixels + lBytes}});
  return halcontest::ImageAnswer();
}

Herror HXAlloc(Hproc_handle, size_t aBytes, const char*, int32_t, int32_t aKind, void* aPointer) {
  // Recorded even when the answer is a failure; 51 values of 16 bytes read "alloc 816 -112".
  halcontest::PackageCalls().push_back("alloc " + std::to_string(aBytes) + " " + std::to_string(aKind));
  if (halcontest::AllocAnswer() != H_MSG_TRUE) return halcontest::AllocAnswer();
  auto& lBlocks = halcontest::Allocations();
  // The list keeps ownership and ResetPackage does not empty it, so the pointer handed out stays
  // valid across resets.
  lBlocks.push_back(std::make_unique<uint8_t[]>(aBytes == 0 ? 1 : aBytes));
  *static_cast<void**>(aPointer) = lBlocks.back().get();
  return H_MSG_TRUE;
}

Herror HFgGetDefaults(Hproc_handle, FGClassRecord* aClass, Hcpar** aValues, int32_t* aCount) {
  halcontest::PackageCalls().push_back("defaults");
  // Two values are enough to show where they come from: the class record's width and device.
  auto& lBlocks = halcontest::Allocations();
  lBlocks.push_back(std::make_unique<uint8_t[]>(2 * sizeof(Hcpar)));
  Hcpar* lValues = reinterpret_cast<Hcpar*>(lBlocks.back().get());
  lValues[0].type = HCPAR_LONG;
  lValues[0].par.l = aClass->image_width;
  lValues[1].type = HCPAR_STRING;
  // Points into the class record without a copy, so the text lives only as long as that record.
  lValues[1].par.s = aClass->device;
  *aValues = lValues;
  *aCount = 2;
  return H_MSG_TRUE;
}

Herror HProcessErr(const char* aCall, Herror aError, int32_t, const char* aFile) {
  halcontest::PackageCalls().push_back(std::string("error ") + aCall + " " + std::to_string(aError) + " " +
                                       aFile);
  // With error 6, an answer of 0 returns 6 and an answer of 9 returns 9.
  return halcontest::ErrorAnswer() == 0 ? aError : halcontest::ErrorAnswer();
}

Herror IOSpyProcCall(const char* aCall, int32_t, const char* aFile) {
  // Shares one list with the allocations and errors, which lets a test check their order.
  halcontest::PackageCalls().push_back(std::string("spy ") + aCall + " " + aFile);
  return H_MSG_TRUE;
}
}
