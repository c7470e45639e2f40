// QvAcquisitionPage: the "Acquisition" page of the main sheet. It grabs, plays back and records the
// current channel of the connected device, shows the images in the application's display window,
// reports rates and errors every half second, sets the device's packet delay and the display options,
// and keeps the colour filter the display and the saved frames use.
#pragma once

#include <cstdint>
#include <functional>
#include <QElapsedTimer>
#include <memory>
#include <string>
#include <vector>

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <qvp/ui/property_sheet.h>
#include <qvp/ui/updown.h>

#include "QvResult.h"

#include "QvCameraDialogs.h"
#include "QvChannel.h"
#include "QvRGBFilter.h"

class ColorAdjustmentForm;
class QvAcquisitionSaving;
class QvApp;
class QvImageBuffer;
class QWidget;

// Writes aValue in decimal with ',' between groups of three digits.
std::string FormatGroupedNumber(uint32_t aValue);
// "Packet Delay (N ns) (*)" for a delay in units of 30 ns.
std::string PacketDelayLabel(uint32_t aDelay);
// The "Last Error" text of a failure: "CODE: MESSAGE.", the stop added only when the message has none.
std::string LastErrorText(QvResult aResult, const std::string& aMessage);
// Where a display window of aSize (its frame) goes so that it leaves the main window (its frame aMain,
// menu and tabs at its top) in view within the screen area aArea: beside it on the right, else on the
// left, else below it, else in the area's bottom right corner; where that corner would cover one of
// the main window's buttons (aButtons, screen rectangles), the place in the area that covers none of
// them and the least of the main window.
QPoint DisplayWindowPlace(const QRect& aMain, const QSize& aSize, const QRect& aArea,
                          const std::vector<QRect>& aButtons = {});
// Where the display window and the main window go: where DisplayWindowPlace puts the display, the main
// window staying, when that covers none of the main window's buttons. Otherwise the main window moves
// to an edge or a corner of the area (its buttons with it) where such a place opens, the one where the
// display covers the least of it, the nearest of those; where none opens, it stays.
struct DisplayWindowPlaces {
  QPoint mDisplay;
  QPoint mMain;
};
DisplayWindowPlaces DisplayAndMainWindowPlaces(const QRect& aMain, const QSize& aSize, const QRect& aArea,
                                               const std::vector<QRect>& aButtons);
// Where the display window goes, at what size, and where the main window goes, so that the display
// covers none of the main window's controls (aControls, screen rectangles) and stays within aArea. An
// image of aImage (the window's client size; aFrame what the window's frame adds) goes where
// DisplayAndMainWindowPlaces puts it when that covers no control. Where no such place exists, the
// window takes the largest free place beside the controls (the main window moving to an edge or corner
// of the area where that gives a larger one) at the largest size that keeps the image's proportions,
// and mScaled says the image is to be shown scaled to fit.
struct DisplayWindowPlan {
  QPoint mDisplay;
  QSize mSize;  // the client size
  QPoint mMain;
  bool mScaled = false;
};
DisplayWindowPlan PlanDisplayWindow(const QRect& aMain, const QSize& aImage, const QSize& aFrame,
                                    const QRect& aArea, const std::vector<QRect>& aControls);
// A control of the main window where the screen shows it: what the user reads or works there.
struct MainWindowControl {
  const QWidget* mWidget;
  QString mTab;  // a tab bar's tab: its text (mWidget is the bar)
  QRect mPlace;
};
// The main window's controls: each tab of its tab bars, and every visible widget that is one control
// (QvScreenControls.h): its buttons, drop-down lists, edits, spin boxes and scrolled views, and every
// other widget that holds no visible widget of its own (texts, progress bars, the menu bar, ...) but
// empty frames.
std::vector<MainWindowControl> MainWindowControls(const QWidget& aMain);

class QvAcquisitionPage : public qvp::ui::PropertyPage, public qvp::ui::UpDownOwner {
 public:
  static constexpr int IDD = 102;
  enum : int {
    IDC_START = 1036,
    IDC_STOP = 1037,
    IDC_MODE = 1125,
    IDC_FRAME_COUNT = 1206,
    IDC_FRAMES_LABEL = 1008,
    IDC_BAD_IMAGE_PASSTHROUGH = 1087,
    IDC_IGNORE_MISSING_PACKETS = 1088,
    IDC_CHANNEL = 1085,
    IDC_HIDDEN_1022 = 1022,
    IDC_COLOR_CLOSED = 1024,
    IDC_FRAMES_TO_SAVE_LABEL = 1013,
    IDC_FRAMES_TO_SAVE = 1033,
    IDC_INFINITE = 1114,
    IDC_TIFF = 1094,
    IDC_RAW = 1096,
    IDC_BITMAP = 1095,
    IDC_MOVIE = 1097,
    IDC_PROPERTIES = 2100,
    IDC_SAVE = 1035,
    IDC_CANCEL_SAVE = 1127,
    IDC_PROGRESS = 1041,
    IDC_OUTPUT_FOLDER = 1040,
    IDC_FOLDER = 1211,
    IDC_NORMAL = 1057,
    IDC_NONE = 1059,
    IDC_CLOSE = 1039,
    IDC_FULLSCREEN = 1091,
    IDC_INVERT_DEINTERLACING = 1023,
    IDC_ADAPTER = 1092,
    IDC_DISPLAY_RATE = 1009,
    IDC_GRABBING_RATE = 1010,
    IDC_STATUS = 1011,
    IDC_LAST_ERROR = 1012,
    IDC_PACKET_DELAY_LABEL = 1062,
    IDC_PACKET_DELAY = 1130,
    IDC_COMPUTE = 1131,
    IDC_FRAME_COUNT_SPIN = 1007,
    IDC_FRAMES_TO_SAVE_SPIN = 1034,
    IDC_PACKET_DELAY_SPIN = 1063,
  };
  // The mode combo's entries.
  enum Mode : int {
    GRAB_SINGLE = 0,
    GRAB_CONTINUOUS = 1,
    PLAYBACK_SINGLE = 2,
    PLAYBACK_CONTINUOUS = 3,
    RECORDING = 4
  };
  static constexpr uint32_t TIMER_DISPLAY_WATCH = 1;
  // Fits the first image of a display window smaller than the image.
  static constexpr uint32_t TIMER_FIT = 2;
  static constexpr uint32_t TIMER_STATUS = 100;

  explicit QvAcquisitionPage(QvApp& aApp);
  ~QvAcquisitionPage() override;

  bool OnInitDialog() override;
  bool OnSetActive() override;
  bool OnKillActive() override;
  void OnTimer(uint32_t aId) override;
  // Every help request of the page opens the page's own topic.
  bool WinHelp(uint32_t aData, uint32_t aCommand) override;

  // Makes or rebuilds the colour filter for the grabber's pixel depth; true when a new one was made.
  bool UpdateRGBFilter();
  QvRGBFilter* GetRGBFilter();
  void UpdateControls(bool aGrabbing);
  QvChannel GetCurrentChannel() const;
  bool IsCurrentChannelGrabbing() const;

  // The page's commands, also reached through OnCommand by their identifiers.
  void OnStart();
  void OnStop();
  void OnCloseDisplay();
  void OnPacketDelayChanged();
  void OnCompute();
  void OnOutputFolder();
  void OnColorAdjustment();
  void OnColorWindowClosed();
  void OnBayerInterpolation();
  // Runs a menu command of the main window that belongs to the page; false for any other.
  bool OnMenuCommand(int aId);
  // The status lines, as timer 100 writes them.
  void UpdateStatus();

  // The up-down controls of the frame count, the frames to save and the packet delay.
  qvp::ui::UpDown& GetUpDown(int aId);
  // A step starts from the number the buddy edit shows.
  bool OnDeltaPos(int aId, int& aPos, int& aDelta) override;
  // The packet delay's arrows change its edit's text, which sends the delay as typing does.
  void OnUpDownScroll(int aId, int aCode, int aPos) override;

  // While a grab brings no image and the device no longer answers: what the command-line programs say
  // of it, "the device at A stopped answering; no image for T s"; else empty. UpdateStatus follows it.
  std::string StoppedAnswering() const;
  // Waits for the end of a question to the device under way (before the grabber goes).
  void EndQuestion();
  // After a start the grabber refused for want of its device (which it could not reach again): "the
  // device at A does not answer; no image for T s. Start again once it is back." (the time where a grab
  // saw its last image); else empty. The start's box and "Last Error" say it.
  std::string NotAnswering() const;

  ColorAdjustmentForm* GetColorWindow() const { return mColorDialog.get(); }
  QvAcquisitionSaving& GetSaving() const { return *mSaving; }

  // Frame saving plugs in here: the save controls' commands (format choice, "Properties...", "Save",
  // "Cancel"), whether a saving thread runs, and its stop request.
  std::function<void(int aId)> mSaveCommand;
  std::function<bool()> mIsSaving;
  std::function<void()> mStopSaving;

  uint32_t mFrameCount = 1;
  bool mInvertDeinterlacing = false;
  bool mFullScreen = false;
  int mDisplayAdapter = 0;
  int mSaveFormat = 0;
  uint32_t mFramesToSave = 0;
  bool mInfinite = false;
  uint32_t mPacketDelay = 0;
  bool mDisplayNormal = true;
  bool mDisplayWatched = false;
  std::string mOutputFolder;
  // The output folder the profile keeps: one a save wrote to or the user chose, never one a save
  // refused (a folder that could not be made would be offered again at every start).
  std::string mUsedFolder;
  QvColorAdjustmentFields mColorSettings{1.0, 1.0, 1.0, 0, 0, 0};
  bool mInitialised = false;

 protected:
  void DoDataExchange(qvp::ui::DataExchange& aExchange) override;
  void OnCommand(int aId) override;

 private:
  bool IsSaving() const { return mIsSaving && mIsSaving(); }
  bool FirstActivation();
  void PlaceBesideMainWindow(struct StartPlan& aPlan) const;
  void OpenForContinuous(const struct StartPlan& aPlan);
  void OpenDisplayWindow(const struct StartPlan& aPlan, uint16_t aWidth, uint16_t aHeight);
  void StartSingle(const struct StartPlan& aPlan, bool aPlayback);
  bool StartContinuous(const struct StartPlan& aPlan, bool aPlayback);
  void StopEveryChannel();
  void StartFailed();
  std::string StartFailure() const;
  void FitFirstImage();
  void OnWindowDestroyed();
  void WatchSilence();
  void BeginStream(const QvChannel& aChannel, QvImageBuffer& aBuffer);
  std::string StatusDisplayRate();
  std::string StatusGrabbingRate();
  std::string StatusLastError();

  QvApp& mApp;
  // The grab's and the display's images as the status lines last counted them, and the question to a
  // device that sends none (Silence, in the source).
  struct Silence;
  std::unique_ptr<Silence> mSilence;
  // Since the last image of a grab stopped on a device that no longer answered (invalid otherwise), and
  // whether the last start was refused because the device was not connected.
  QElapsedTimer mLastImageOfLostDevice;
  // Single grabs left ungrabbed because another program's word was in force on the channel (the kit's
  // rule: a grab would take the stream back): said in "Last Error" until the next start.
  std::string mAnotherHasStream;
  bool mRefusedWithoutDevice = false;
  // The display window just opened smaller than the image: its first image is fitted.
  bool mFitPending = false;
  std::unique_ptr<QvRGBFilter> mRGBFilter;
  std::unique_ptr<ColorAdjustmentForm> mColorDialog;
  // Fills the save hooks above; goes first as the page goes.
  std::unique_ptr<QvAcquisitionSaving> mSaving;
  qvp::ui::UpDown mFrameCountSpin{IDC_FRAME_COUNT_SPIN, *this};
  qvp::ui::UpDown mFramesToSaveSpin{IDC_FRAMES_TO_SAVE_SPIN, *this};
  qvp::ui::UpDown mPacketDelaySpin{IDC_PACKET_DELAY_SPIN, *this};
  std::vector<std::unique_ptr<qvp::ui::UpDownWidget>> mUpDownWidgets;
  void EnableUpDown(int aId, bool aEnabled);
  static int BuddyOf(int aSpinId);
};
