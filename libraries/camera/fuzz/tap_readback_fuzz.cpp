// Fuzz target of the tap layout read back from a device: tap control, line pitch, the windowing words
// and the tap configuration words are the device's, so whatever they hold, the recovery may only
// refuse them (leaving every word as it was) or write the window into the first windowing words.
//
// Input, little-endian, in cases of 46 bytes (a shorter last case is padded with zeros):
//   u32 tap control, u32 line pitch, u32 windowing X[4], u32 windowing Y[4],
//   u16 tap quantity (taken modulo 9), u16 tap width word, u16 tap height word (configuration words:
//   bit 15 marks a given sensor dimension, bits 0-14 the count).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QvGrabber.h"
#include "TapReconstructionUtilities.h"

namespace {

constexpr size_t kCaseSize = 46;

// A grabber that reports hardware tap reconstruction without a device behind it.
class TapGrabber : public QvGrabber {
 public:
  TapGrabber() : QvGrabber(false, 0) {
    AddParameter("Enable Hardware Tap Reconstruction", QV_PARAMETER_BOOL, int64_t(0), int64_t(1), 36,
                 int64_t(1));
  }
};

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void Fail(const char* aWhat) {
  fprintf(stderr, "tap read-back: %s\n", aWhat);
  abort();
}

void RunCase(TapGrabber& aGrabber, const uint8_t* p) {
  uint32_t lControl = Le32(p), lPitch = Le32(p + 4);
  uint32_t lX[4], lY[4];
  for (int i = 0; i < 4; ++i) {
    lX[i] = Le32(p + 8 + 4 * i);
    lY[i] = Le32(p + 24 + 4 * i);
  }
  const uint16_t lTaps = uint16_t(Le16(p + 40) % 9);
  uint16_t lWidth = Le16(p + 42) & 0x7FFF, lHeight = Le16(p + 44) & 0x7FFF;
  uint32_t lBeforeX[4], lBeforeY[4];
  memcpy(lBeforeX, lX, sizeof(lX));
  memcpy(lBeforeY, lY, sizeof(lY));
  const uint32_t lBeforeControl = lControl, lBeforePitch = lPitch;
  const QvResult lResult =
      ComputeWindowFromTapReconstruction(aGrabber, lControl, lPitch, lX, lY, lTaps, lWidth, lHeight);
  if (lResult != QV_RESULT_OK && lResult != QV_RESULT_INVALID_ARGUMENT) Fail("unexpected result");
  if (lControl != lBeforeControl || lPitch != lBeforePitch) Fail("an input word changed");
  if (memcmp(lX + 1, lBeforeX + 1, 3 * sizeof(uint32_t)) != 0 ||
      memcmp(lY + 1, lBeforeY + 1, 3 * sizeof(uint32_t)) != 0)
    Fail("a word other than the window changed");
  if (lResult != QV_RESULT_OK && (lX[0] != lBeforeX[0] || lY[0] != lBeforeY[0]))
    Fail("a refusal changed the window");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static TapGrabber sGrabber;
  for (size_t lAt = 0; lAt < aSize; lAt += kCaseSize) {
    uint8_t lCase[kCaseSize] = {};
    memcpy(lCase, aData + lAt, aSize - lAt < kCaseSize ? aSize - lAt : kCaseSize);
    RunCase(sGrabber, lCase);
  }
  return 0;
}
