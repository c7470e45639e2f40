// Fuzz target of the look-up-table program compiler: any bytes as a program. A refused text keeps the
// previous map; an accepted one compiles again to the same map, and copies agree.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QvPulseGeneratorParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string lText(reinterpret_cast<const char*>(aData), aSize);
  QvPulseGeneratorParser lParser;
  if (lParser.Parse("Q0=I0") != QV_RESULT_OK) abort();
  const QvPulseGeneratorParser lBefore(lParser);
  const QvResult lResult = lParser.Parse(lText.c_str());
  if (lResult != QV_RESULT_OK) {
    if (lResult != QV_RESULT_INVALID_ARGUMENT) abort();
    if (std::memcmp(lParser.GetSignalMap(), lBefore.GetSignalMap(), 256 * sizeof(uint32_t)) != 0) abort();
    return 0;
  }
  QvPulseGeneratorParser lAgain;
  if (lAgain.Parse(lText.c_str()) != QV_RESULT_OK) abort();
  if (std::memcmp(lParser.GetSignalMap(), lAgain.GetSignalMap(), 256 * sizeof(uint32_t)) != 0) abort();
  if (lAgain.IsLocked() != lParser.IsLocked()) abort();
  for (uint32_t i = 0; i < 256; ++i) {
    if (lParser.GetSignalMap()[i] >> QvPulseGeneratorParser::OUTPUT_COUNT != 0) abort();
  }
  return 0;
}
