// Fuzz target of what the camera sends: the bytes go through the serial collection (read in chunks
// of the sizes the collection asks for), the warning texts are cut out, and the rest is parsed as a
// settings reply. Whatever the camera sends, the collection keeps at most what came, the warnings
// leave no trace, and the reply reports only the family's parameters with values of their kind.
//
// Input: the bytes as the camera sends them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DurnexOrvex.h"

namespace {

void Fail(const char* aWhat) {
  fprintf(stderr, "settings reply: %s\n", aWhat);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  size_t lNext = 0;
  std::string lText = DurnexOrvexCollect(
      [&](uint8_t* aBuffer, uint32_t aWanted) {
        const uint32_t lCount = uint32_t(std::min<size_t>(aWanted, aSize - lNext));
        if (lCount != 0) memcpy(aBuffer, aData + lNext, lCount);
        lNext += lCount;
        return lCount;
      },
      0);
  if (lText.size() > aSize || lText.size() > DurnexOrvex::COLLECT_MAX_BYTES) Fail("the collection grew");
  if (memchr(aData, 27, aSize) == nullptr &&
      lText != std::string(reinterpret_cast<const char*>(aData), lText.size()))
    Fail("input without escape sequences changed in the collection");
  if (lNext < aSize && lText.size() < DurnexOrvex::COLLECT_MAX_BYTES) Fail("the collection ended early");

  size_t lWarnings = 0;
  const size_t lBefore = lText.size();
  DurnexOrvexCutWarnings(lText, [&](bool) { ++lWarnings; });
  if (lText.find("\r\nWarning set - High temperature\r\n\r\n:") != std::string::npos ||
      lText.find("\r\nWarning cleared - High temperature\r\n\r\n:") != std::string::npos)
    Fail("a warning stayed");
  if ((lWarnings == 0) != (lBefore == lText.size())) Fail("warnings and cut bytes disagree");

  DurnexOrvexFamily::Get().Reset();
  const DurnexOrvexReport lReport = ParseDurnexOrvexSettings(lText);
  if (lText.size() >= 2048 &&
      (!lReport.mEntries.empty() || lReport.mHasFrameTime || lReport.mHasFlatFieldCorrection))
    Fail("a reply of 2048 characters or more reported something");
  for (const DurnexOrvexReport::Entry& lEntry : lReport.mEntries) {
    switch (lEntry.mKind) {
      case DurnexOrvexReport::Kind::kDualTap:
      case DurnexOrvexReport::Kind::kBool:
        if (lEntry.mInteger != 0 && lEntry.mInteger != 1) Fail("a switch that is neither on nor off");
        break;
      case DurnexOrvexReport::Kind::kBitDepth:
        if (lEntry.mInteger != 8 && lEntry.mInteger != 10 && lEntry.mInteger != 12)
          Fail("an unknown bit depth");
        break;
      case DurnexOrvexReport::Kind::kInteger:
      case DurnexOrvexReport::Kind::kFloating:
        break;
    }
    if ((lEntry.mName == nullptr) != (lEntry.mKind == DurnexOrvexReport::Kind::kDualTap ||
                                      lEntry.mKind == DurnexOrvexReport::Kind::kBitDepth))
      Fail("a value without its parameter");
    if (lEntry.mName != nullptr && DurnexOrvexFamily::Get().Find(lEntry.mName) == nullptr)
      Fail("a parameter the family does not have");
  }
  return 0;
}
