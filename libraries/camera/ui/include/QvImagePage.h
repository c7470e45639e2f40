// "Image Settings": the camera's image window and format (width, height, offsets, binning,
// decimation and decimation blocks, line or area scan) and the grabber's field mode and undefined
// width and height. QvImagePageLogic holds the values and the rules over any store of the controls;
// QvImagePage is the page in the sheet, which hands itself to its owner's apply.
#pragma once

#include <qvp/visibility.h>

#include <functional>
#include <span>
#include <string>

#include <qvp/ui/controls.h>
#include <qvp/ui/property_sheet.h>
#include <qvp/ui/updown.h>

#include "QvGrabberDialogs.h"

namespace image_page {
inline constexpr int IDC_WIDTH_SPIN = 1004;
inline constexpr int IDC_OFFSET_X_SPIN = 1005;
inline constexpr int IDC_HEIGHT_SPIN = 1006;
inline constexpr int IDC_OFFSET_Y_SPIN = 1007;
inline constexpr int IDC_BINNING_X_SPIN = 1010;
inline constexpr int IDC_BINNING_Y_SPIN = 1011;
inline constexpr int IDC_DECIMATION_X_SPIN = 1012;
inline constexpr int IDC_DECIMATION_Y_SPIN = 1021;
inline constexpr int IDC_DECIMATION_BLOCK_X_SPIN = 1023;
inline constexpr int IDC_DECIMATION_BLOCK_Y_SPIN = 1025;
inline constexpr int IDC_IMAGE_TYPE = 1009;
inline constexpr int IDC_OFFSET_X = 1013;
inline constexpr int IDC_OFFSET_Y = 1014;
inline constexpr int IDC_HEIGHT = 1015;
inline constexpr int IDC_WIDTH = 1016;
inline constexpr int IDC_BINNING_X = 1017;
inline constexpr int IDC_BINNING_Y = 1018;
inline constexpr int IDC_DECIMATION_X = 1019;
inline constexpr int IDC_DECIMATION_Y = 1020;
inline constexpr int IDC_DECIMATION_BLOCK_X = 1022;
inline constexpr int IDC_DECIMATION_BLOCK_Y = 1024;
inline constexpr int IDC_FIELD_MODE = 1088;
inline constexpr int IDC_UNDEFINED_WIDTH = 1162;
inline constexpr int IDC_WIDTH_LABEL = 1163;
inline constexpr int IDC_HEIGHT_LABEL = 1164;
inline constexpr int IDC_UNDEFINED_HEIGHT = 1165;
inline constexpr int IDC_UNDEFINED_GROUP = 1198;
inline constexpr int IDC_UNDEFINED_HELP = 1199;
inline constexpr int IDC_BLOCK_X_LABEL = 1208;
inline constexpr int IDC_BLOCK_Y_LABEL = 1209;
inline constexpr int IDC_FIELD_MODE_LABEL = 1210;
inline constexpr int IDC_WINDOWING_GROUP = 1212;
inline constexpr int IDC_IMAGE_TYPE_GROUP = 1213;
}  // namespace image_page

class QV_INTERNAL QvImagePageLogic {
 public:
  QvImagePageLogic();
  static std::span<const qvp::ui::ControlSpec> GetControlTable();

  void InitDialog(qvp::ui::Controls& aControls);
  // Saving checks every value against its limits and the decimation blocks against the width and
  // height; a refused value shows its message (caption "Invalid value" for the block checks), takes
  // the focus and answers false.
  bool Exchange(qvp::ui::Controls& aControls, bool aSave);
  void OnImageSettingChanged(qvp::ui::Controls& aControls);
  // The undefined-size rules, the labels and largest values of width and height, the field modes.
  void RefreshImageControls(qvp::ui::Controls& aControls);
  void OnShowAdvanced(qvp::ui::Controls& aControls, bool aAdvanced);
  // Whether the device can detect the image's size itself (firmware 3.52 and later).
  bool SupportsUndefinedWindowing() const;

  QvImagePageFields mFields;
  bool mModified = false;
  bool mAdvancedShown = true;
  // An up-down per edit, its range the setting's smallest and largest value (the blocks 1 to 4); a
  // step is a change of its edit (headless: the setting changed).
  qvp::ui::BuddyUpDowns mUpDowns;
  // Puts into the fields what the sheet's other pages may have changed since the page was filled:
  // whether the camera's pixel type is interlaced and whether the grabber's retrigger is on. Run at
  // every refresh; without it the fields keep what they were filled with.
  std::function<void(QvImagePageFields&)> mReadChangingFields;
};

class QV_INTERNAL QvImagePage : public qvp::ui::PropertyPage {
 public:
  // aApply stores the page (the camera's OnApply); the page completes only when it answers
  // QV_RESULT_OK.
  explicit QvImagePage(std::function<QvResult(qvp::ui::PropertyPage*)> aApply);
  QvImagePageLogic& GetLogic() { return mLogic; }

  bool OnInitDialog() override;
  bool OnSetActive() override;
  bool OnApply() override;

 protected:
  void OnCommand(int aId) override;
  intptr_t OnMessage(uint32_t aMessage, uintptr_t aWParam, intptr_t aLParam) override;

 private:
  std::function<QvResult(qvp::ui::PropertyPage*)> mApply;
  QvImagePageLogic mLogic;
};
