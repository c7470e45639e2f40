// Texts from the camera: the identification cuts, the reply value of a console word, the follow-up of
// a typed line and the defect map listing, over arbitrary input. The input's first line is the word
// or typed line, the rest the camera's text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ConfiguratorTexts.h"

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
  return 0;
}
