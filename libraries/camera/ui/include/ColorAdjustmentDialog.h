// "RGB Filter": the gains and offsets of a colour filter, applied to it at once with Apply or Reset,
// and a white-balance analysis of the live stream that suggests gains. ColorAdjustmentLogic holds the
// values and rules over any store of the controls; ColorAdjustmentDialog is the camera's page, and
// ColorAdjustmentForm the modeless window an acquisition page opens over its own filter.
#pragma once

#include <qvp/visibility.h>

#include <QDialog>
#include <functional>
#include <memory>
#include <span>

#include <qvp/ui/controls.h>
#include <qvp/ui/property_sheet.h>

#include "QvCameraDialogs.h"

class QvCameraInterface;
class QvImageBuffer;
class QvRGBFilter;

namespace color_adjustment {
inline constexpr int IDC_ANALYZE = 1108;
inline constexpr int IDC_BALANCE_GROUP = 1110;
inline constexpr int IDC_RESULTS = 1111;
inline constexpr int IDC_APPLY_RESULTS = 1112;
inline constexpr int IDC_RED_GAIN = 1116;
inline constexpr int IDC_GREEN_GAIN = 1118;
inline constexpr int IDC_BLUE_GAIN = 1119;
inline constexpr int IDC_RED_OFFSET = 1120;
inline constexpr int IDC_APPLY = 1121;
inline constexpr int IDC_GREEN_OFFSET = 1122;
inline constexpr int IDC_BLUE_OFFSET = 1123;
inline constexpr int IDC_RESET = 1124;
// The command the modeless form sends its owner as it closes.
inline constexpr int IDC_FORM_CLOSED = 1024;
}  // namespace color_adjustment

class QV_INTERNAL ColorAdjustmentLogic {
 public:
  static std::span<const qvp::ui::ControlSpec> GetControlTable();

  // aFilter answers the filter that Apply and Reset change (null: nothing is applied). aBuffer: the
  // stream to analyse, or null. aConfirmFrame: the analysis also needs a second frame afterwards.
  ColorAdjustmentLogic(std::function<QvRGBFilter*()> aFilter, QvImageBuffer* aBuffer, uint32_t aFlags,
                       bool aConfirmFrame = false);

  void InitDialog(qvp::ui::Controls& aControls, bool aAnalysisEnabled);
  // Gains 0.0001 to 1000000, offsets 0 to 65535; a refused field shows the range and takes the focus.
  bool Exchange(qvp::ui::Controls& aControls, bool aSave);
  void OnCommand(qvp::ui::Controls& aControls, int aId);
  void Apply(qvp::ui::Controls& aControls);
  void Reset(qvp::ui::Controls& aControls);
  void Analyze(qvp::ui::Controls& aControls);
  void ApplyResults(qvp::ui::Controls& aControls);

  QvColorAdjustmentFields mFields;
  QvWhiteBalance mBalance;
  // Answers the conversion flags at each analysis: the sheet's pixel type and image pages may store
  // another Bayer phase while this page is open. Without it the flags given at construction.
  std::function<uint32_t()> mReadFlags;

 private:
  void ApplyToFilter();
  std::function<QvRGBFilter*()> mFilter;
  QvImageBuffer* mBuffer;
  uint32_t mFlags;
  bool mConfirmFrame;
};

class QV_INTERNAL ColorAdjustmentDialog : public qvp::ui::PropertyPage {
 public:
  // aApply stores the page (the camera's OnApply); the page completes only when it answers QV_RESULT_OK.
  ColorAdjustmentDialog(QvCameraInterface* aCamera, QvRGBFilter* aFilter, QvImageBuffer* aBuffer,
                        uint32_t aFlags, std::function<QvResult(qvp::ui::PropertyPage*)> aApply);
  ColorAdjustmentLogic& GetLogic() { return mLogic; }

  bool OnInitDialog() override;
  bool OnApply() override;

 protected:
  void OnCommand(int aId) override;

 private:
  QvCameraInterface* mCamera;
  QvImageBuffer* mBuffer;
  std::function<QvResult(qvp::ui::PropertyPage*)> mApply;
  ColorAdjustmentLogic mLogic;
};

class QV_INTERNAL ColorAdjustmentForm : public QDialog {
  Q_OBJECT
 public:
  // aFilter: the owner's current colour filter, asked at each Apply and Reset.
  ColorAdjustmentForm(QWidget* aParent, std::function<QvRGBFilter*()> aFilter, QvImageBuffer* aBuffer,
                      uint32_t aFlags, const QvColorAdjustmentFields& aInitial);
  ~ColorAdjustmentForm() override;
  ColorAdjustmentLogic& GetLogic() { return mLogic; }
  qvp::ui::Controls& GetControls() { return *mControls; }
  // The six values as the form shows them.
  QvColorAdjustmentFields GetValues();

 signals:
  // Sent on OK, Cancel and closing, before the form goes: aCommand is IDC_FORM_CLOSED.
  void Command(int aCommand);

 public slots:
  void accept() override;
  void reject() override;

 private:
  ColorAdjustmentLogic mLogic;
  std::unique_ptr<qvp::ui::WidgetControls> mControls;
};
