// The dialogs of the display window: the properties of the sub-display under the pointer (modeless,
// refreshed twice a second) and the zoom ratio (modal).
#pragma once

#include <qvp/visibility.h>

#include <QPointer>
#include <functional>
#include <string>

#include "qvp/ui/dialog.h"
#include "qvp/ui/window.h"

class QvDisplayEx;
class QvWindow;

class QV_INTERNAL QvProperties : public qvp::ui::Window {
 public:
  static constexpr int IDC_FRAME_RATE = 1096;
  static constexpr int IDC_AVERAGE_FRAME_RATE = 1097;
  static constexpr int IDC_GOOD_FRAMES = 1098;
  static constexpr int IDC_BAD_FRAMES = 1099;
  static constexpr int IDC_ZOOM_RATIO = 1101;
  static constexpr uint32_t TIMER_REFRESH = 1;

  // Describes *aSubDisplay of aDisplay, whatever it holds at each refresh.
  QvProperties(QvWindow* aWindow, QvDisplayEx& aDisplay, const unsigned short* aSubDisplay);
  // The same for another owner (a control hosting the display): aClosed runs as a queued call on
  // aOwner's thread when the dialog closes, unless aOwner is gone by then.
  QvProperties(QWidget* aOwner, std::function<void()> aClosed, QvDisplayEx& aDisplay,
               const unsigned short* aSubDisplay);
  ~QvProperties() override;
  // Shows the dialog over aParent.
  void Create(QWidget* aParent);
  bool OnInitDialog();
  void OnTimer(uint32_t aId) override;
  void OnOK();
  void OnClose();

 private:
  class View;
  // The title and the five values; with aLive, "-----" while the sub-display's monitor is stopped.
  void Refresh(bool aLive);
  void NotifyWindow();

  QPointer<QvWindow> mWindow;
  QPointer<QWidget> mOwner;
  std::function<void()> mClosed;
  QvDisplayEx& mDisplay;
  const unsigned short* mSubDisplay;
};

class QV_INTERNAL QvZoomRatioDialog : public qvp::ui::Dialog {
 public:
  static constexpr int IDC_RATIO = 1097;
  explicit QvZoomRatioDialog(QWidget* aParent = nullptr);
  double mRatio = 0.0;

 protected:
  void DoDataExchange(qvp::ui::DataExchange& aExchange) override;
};
