// "Grabber Settings": the grabber's own settings per channel and for all channels, the device's test
// pattern and, for the medium grabber, its configuration. QvGrabberPageLogic holds the values and the
// rules and works on any store of the page's controls; QvGrabberPage is the page in the sheet.
#pragma once

#include <qvp/visibility.h>

#include <functional>
#include <span>

#include <qvp/ui/controls.h>
#include <qvp/ui/property_sheet.h>
#include <qvp/ui/updown.h>

#include "QvGrabberDialogs.h"

class QvGrabber;

namespace grabber_page {
inline constexpr int IDC_MEDIUM_MODE = 1000;
inline constexpr int IDC_SYNCHRONIZATION_GROUP = 1001;
inline constexpr int IDC_FRAMES_TO_SKIP = 1023;
inline constexpr int IDC_TEST_PATTERN = 1030;
inline constexpr int IDC_FORCE_SINGLE_SHOT = 1032;
inline constexpr int IDC_GPIO_TRIGGER = 1068;
inline constexpr int IDC_RETRIGGER = 1075;
inline constexpr int IDC_CHANNEL = 1096;
inline constexpr int IDC_PIPE_COUNT = 1098;
inline constexpr int IDC_WATER_LEVEL = 1114;
inline constexpr int IDC_PIXEL_SHIFTING = 1127;
inline constexpr int IDC_INVERT_PIXELS = 1128;
inline constexpr int IDC_PORT_MAPPING = 1129;
inline constexpr int IDC_SECOND_PORT_MAPPING = 1130;
inline constexpr int IDC_MAX_PENDING_RESENDS = 1156;
inline constexpr int IDC_IMAGE_SEQUENCE = 1165;
inline constexpr int IDC_PIPE_COUNT_LABEL = 1200;
inline constexpr int IDC_WATER_LEVEL_LABEL = 1201;
inline constexpr int IDC_PORT_MAPPING_LABEL = 1202;
inline constexpr int IDC_MAX_PENDING_LABEL = 1203;
inline constexpr int IDC_ALL_CHANNELS_GROUP = 1204;
inline constexpr int IDC_PIXEL_SHIFTING_LABEL = 1205;
inline constexpr int IDC_CHANNEL_GROUP = 1206;
inline constexpr int IDC_SECOND_PORT_MAPPING_LABEL = 1207;
inline constexpr int IDC_MEDIUM_GROUP = 1286;
inline constexpr int IDC_SYNCHRONIZATION_LABEL = 1287;
inline constexpr int IDC_FIRST_HALF_LABEL = 1288;
inline constexpr int IDC_SECOND_HALF_LABEL = 1289;
inline constexpr int IDC_SYNCHRONIZATION_GROUP_SPIN = 1002;
inline constexpr int IDC_FRAMES_TO_SKIP_SPIN = 1024;
inline constexpr int IDC_MAX_PENDING_RESENDS_SPIN = 1157;
}  // namespace grabber_page

// The question a channel switch asks while the page has changes.
inline constexpr char kApplyChannelQuestion[] = "Settings have been modified for this channel.  Apply now?";

class QV_INTERNAL QvGrabberPageLogic {
 public:
  QvGrabberPageLogic();
  static std::span<const qvp::ui::ControlSpec> GetControlTable();

  // The controls from the values: lists filled, enable rules applied, the advanced view shown.
  void InitDialog(qvp::ui::Controls& aControls);
  // Controls to values (checked: a value out of range shows a message, takes the focus and answers
  // false) or values to controls. Saving also copies the channel controls into the current channel.
  bool Exchange(qvp::ui::Controls& aControls, bool aSave);
  // A setting changed: the page is modified and the pipe list follows Force Single Shot.
  void OnSettingChanged(qvp::ui::Controls& aControls);
  // The channel list's selection changed; aApply applies the page (answers false when it refused).
  void OnChannelSelChange(qvp::ui::Controls& aControls, const std::function<bool()>& aApply);
  // The sheet's switch between the basic and the advanced view.
  void OnShowAdvanced(qvp::ui::Controls& aControls, bool aAdvanced);

  QvGrabberPageFields mFields;
  uint32_t mCurrentChannel = 0;
  // The current channel's controls.
  int mForceSingleShot = 0;
  int mFramesToSkip = 0;
  int mGpioTriggerable = 0;
  int mRetrigger = 0;
  int mPipeCountIndex = 2;
  bool mModified = false;
  bool mAdvancedShown = true;
  // The up-downs of frames to skip, max pending resends and synchronization group; a step is a
  // change of its edit (headless: the setting changed).
  qvp::ui::BuddyUpDowns mUpDowns;

 private:
  void LoadChannel();
  void SaveChannel();
};

class QV_INTERNAL QvGrabberPage : public qvp::ui::PropertyPage {
 public:
  explicit QvGrabberPage(QvGrabber& aGrabber);

  QvGrabberPageLogic& GetLogic() { return mLogic; }
  const QvGrabberPageFields& GetFields() const { return mLogic.mFields; }

  bool OnInitDialog() override;
  bool OnApply() override;
  // Does nothing before the page's controls exist.
  virtual void SetPageModified(bool aModified);
  virtual bool IsPageModified() const { return mLogic.mModified; }

 protected:
  void OnCommand(int aId) override;
  intptr_t OnMessage(uint32_t aMessage, uintptr_t aWParam, intptr_t aLParam) override;

 private:
  QvGrabber& mGrabber;
  QvGrabberPageLogic mLogic;
};
