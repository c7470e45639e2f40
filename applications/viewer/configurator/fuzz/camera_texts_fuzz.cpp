// Texts from the camera: the identification cuts, the reply value of a console word, the follow-up of
// a typed line and the defect map listing, over arbitrary input. The input's first line is the word
// or typed line, the rest the camera's text. The console's line handling and the panel's value texts
// run over the whole input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "CommonCntrl.h"
#include "ConfiguratorTexts.h"
#include "Terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  std::string_view lInput(reinterpret_cast<const char*>(aData), aSize);
  size_t lSplit = lInput.find('\n');
  std::string_view lWord = lSplit == std::string_view::npos ? lInput : lInput.substr(0, lSplit);
  std::string_view lText = lSplit == std::string_view::npos ? lInput : lInput.substr(lSplit + 1);

  CameraInfoTexts lTexts;
  CutManufacturerData(lInput, lTexts);
  CutFirmwareVersion(lInput, lTexts);
  CutSoftwareVersion(lInput, lTexts);
  if (auto lValue = ExtractReplyValue(lText, lWord); lValue && lValue->size() > kReplyValueMax)
    __builtin_trap();
  ConsoleFollowUp lFollowUp = DecideConsoleFollowUp(lWord, lText, false);
  if (lFollowUp.mIgnored && !lFollowUp.mCalls.empty()) __builtin_trap();
  DefectMapListing lMap = ParseDefectMap(lInput);
  if (lMap.mCaption.size() > kDefectMapCellMax) __builtin_trap();
  for (const auto& lRow : lMap.mRows)
    for (const auto& lCell : lRow)
      if (lCell.size() > kDefectMapCellMax) __builtin_trap();
  (void)ModelIndexFromName(lInput, -1);
  // The console's line handling: the output's last lines, script lines, Latin-1 text.
  const size_t lLines = ConsoleLineCount(lInput);
  if (lLines == 0 || ConsoleLineCount(ConsoleTextFromLine(lInput, lLines - 1)) != 1) __builtin_trap();
  for (const std::string& lLine : ScriptLines(lInput))
    if (!lLine.empty() && (lLine.back() == '\n')) __builtin_trap();
  if (Latin1ToUtf8(lInput).size() < lInput.size()) __builtin_trap();
  // The panel's value texts.
  int lSet = 0, lClear = 0;
  if (TemperatureLimitsFromText(lInput, lSet, lClear) && lClear >= lSet) __builtin_trap();
  std::string lTemperature;
  if (TemperatureFromText(lInput, lTemperature) && lTemperature.size() > lInput.size()) __builtin_trap();
  int lTable = 0;
  const int lLut = LutFromText(lText, 3, lTable);
  if (lLut < 0 || lLut > 3 || BitDepthIndexFromText(lInput) > 2 || BootModeFromText(lInput) > 2 ||
      TestModeFromText(lInput) > 3)
    __builtin_trap();
  (void)SpeedFromText(lInput);
  (void)ExposureFromText(lInput);
  return 0;
}
