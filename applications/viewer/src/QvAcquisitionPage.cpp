// The acquisition page: its controls, activation, enabling rules, status, packet delay, colour filter
// and options, and the start and stop of grabbing, playback and recording with the display window.
#include "QvAcquisitionPage.h"

#include <QCoreApplication>
#include <QEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>
#include <QStandardPaths>
#include <QTabBar>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

#include <qvp/ui/controls.h>
#include <qvp/ui/message_box.h>
#include <qvp/ui/shell.h>

#include "ColorAdjustmentDialog.h"
#include "DeviceParameterIDs.h"
#include "GrabberParameterIDs.h"
#include "QvAcquisitionSaving.h"
#include "QvApp.h"
#include "QvErrorInfo.h"
#include "QvGrabberStream.h"
#include "QvInterPacketDelayDialog.h"
#include "QvPerfMonitor.h"
#include "QvScreenControls.h"
#include "QvStreamFailures.h"
#include "QvStreamLoop.h"
#include "QvStreamRule.h"

namespace {

using qvp::ui::ControlKind;
using qvp::ui::ControlSpec;
using P = QvAcquisitionPage;

// Group boxes nobody else refers to.
enum : int {
  kControlGroup = 3001,
  kSaveGroup = 3002,
  kDisplayGroup = 3003,
  kInformationGroup = 3004,
  kThrottleGroup = 3005,
};

const ControlSpec kTable[] = {
    {.mId = kControlGroup, .mKind = ControlKind::kGroup, .mText = "Acquisition Control"},
    {.mId = P::IDC_START, .mKind = ControlKind::kButton, .mText = "Start", .mGroup = kControlGroup},
    {.mId = P::IDC_STOP,
     .mKind = ControlKind::kButton,
     .mText = "Stop",
     .mColumn = 1,
     .mGroup = kControlGroup},
    {.mId = P::IDC_MODE,
     .mKind = ControlKind::kDropDownList,
     .mColumn = 2,
     .mColumnSpan = 2,
     .mGroup = kControlGroup},
    {.mId = P::IDC_FRAME_COUNT, .mKind = ControlKind::kEdit, .mRow = 1, .mGroup = kControlGroup},
    {.mId = P::IDC_FRAMES_LABEL,
     .mKind = ControlKind::kLabel,
     .mText = "Frames",
     .mRow = 1,
     .mColumn = 1,
     .mGroup = kControlGroup},
    {.mKind = ControlKind::kLabel,
     .mText = "Current Channel",
     .mRow = 1,
     .mColumn = 2,
     .mGroup = kControlGroup},
    {.mId = P::IDC_CHANNEL,
     .mKind = ControlKind::kDropDownList,
     .mRow = 1,
     .mColumn = 3,
     .mGroup = kControlGroup},
    {.mId = P::IDC_BAD_IMAGE_PASSTHROUGH,
     .mKind = ControlKind::kCheck,
     .mText = "Bad images passthrough",
     .mRow = 2,
     .mColumnSpan = 2,
     .mGroup = kControlGroup},
    {.mId = P::IDC_IGNORE_MISSING_PACKETS,
     .mKind = ControlKind::kCheck,
     .mText = "Ignore Missing Packets",
     .mRow = 2,
     .mColumn = 2,
     .mColumnSpan = 2,
     .mGroup = kControlGroup},
    {.mId = P::IDC_HIDDEN_1022,
     .mKind = ControlKind::kButton,
     .mText = "Keep disabled and invisible",
     .mRow = 3,
     .mGroup = kControlGroup},
    {.mId = P::IDC_COLOR_CLOSED,
     .mKind = ControlKind::kButton,
     .mText = "Keep disabled and invisible",
     .mRow = 3,
     .mColumn = 1,
     .mGroup = kControlGroup},

    {.mId = kSaveGroup, .mKind = ControlKind::kGroup, .mText = "Frame save", .mRow = 1},
    {.mId = P::IDC_FRAMES_TO_SAVE_LABEL,
     .mKind = ControlKind::kLabel,
     .mText = "Frames to save",
     .mGroup = kSaveGroup},
    {.mId = P::IDC_FRAMES_TO_SAVE, .mKind = ControlKind::kEdit, .mColumn = 1, .mGroup = kSaveGroup},
    {.mId = P::IDC_INFINITE,
     .mKind = ControlKind::kCheck,
     .mText = "Infinite",
     .mColumn = 2,
     .mGroup = kSaveGroup},
    {.mId = P::IDC_TIFF, .mKind = ControlKind::kRadio, .mText = "TIFF", .mRow = 1, .mGroup = kSaveGroup},
    {.mId = P::IDC_RAW,
     .mKind = ControlKind::kRadio,
     .mText = "Raw data file",
     .mRow = 1,
     .mColumn = 1,
     .mGroup = kSaveGroup},
    {.mId = P::IDC_BITMAP,
     .mKind = ControlKind::kRadio,
     .mText = "Windows Bitmap",
     .mRow = 1,
     .mColumn = 2,
     .mGroup = kSaveGroup},
    {.mId = P::IDC_MOVIE,
     .mKind = ControlKind::kRadio,
     .mText = "Movie",
     .mRow = 1,
     .mColumn = 3,
     .mGroup = kSaveGroup},
    {.mId = P::IDC_PROPERTIES,
     .mKind = ControlKind::kButton,
     .mText = "Properties...",
     .mRow = 2,
     .mGroup = kSaveGroup},
    {.mId = P::IDC_SAVE,
     .mKind = ControlKind::kButton,
     .mText = "Save",
     .mRow = 2,
     .mColumn = 1,
     .mGroup = kSaveGroup},
    {.mId = P::IDC_CANCEL_SAVE,
     .mKind = ControlKind::kButton,
     .mText = "Cancel",
     .mRow = 2,
     .mColumn = 2,
     .mGroup = kSaveGroup},
    {.mId = P::IDC_OUTPUT_FOLDER,
     .mKind = ControlKind::kButton,
     .mText = "Output Folder...",
     .mRow = 3,
     .mGroup = kSaveGroup},
    {.mId = P::IDC_FOLDER,
     .mKind = ControlKind::kEdit,
     .mRow = 3,
     .mColumn = 1,
     .mColumnSpan = 3,
     .mGroup = kSaveGroup},

    {.mId = kDisplayGroup, .mKind = ControlKind::kGroup, .mText = "Display", .mRow = 2},
    {.mId = P::IDC_NORMAL, .mKind = ControlKind::kRadio, .mText = "Normal", .mGroup = kDisplayGroup},
    {.mId = P::IDC_NONE,
     .mKind = ControlKind::kRadio,
     .mText = "None",
     .mColumn = 1,
     .mGroup = kDisplayGroup},
    {.mId = P::IDC_CLOSE,
     .mKind = ControlKind::kButton,
     .mText = "Close",
     .mColumn = 2,
     .mGroup = kDisplayGroup},
    {.mId = P::IDC_FULLSCREEN,
     .mKind = ControlKind::kCheck,
     .mText = "Fullscreen (close with ALT+F4 or ESC)",
     .mRow = 1,
     .mColumnSpan = 2,
     .mGroup = kDisplayGroup},
    {.mId = P::IDC_ADAPTER,
     .mKind = ControlKind::kDropDownList,
     .mRow = 1,
     .mColumn = 2,
     .mGroup = kDisplayGroup},
    {.mId = P::IDC_INVERT_DEINTERLACING,
     .mKind = ControlKind::kCheck,
     .mText = "Invert de-interlacing",
     .mRow = 2,
     .mColumnSpan = 2,
     .mGroup = kDisplayGroup},

    {.mId = kInformationGroup, .mKind = ControlKind::kGroup, .mText = "Acquisition Information", .mRow = 3},
    {.mKind = ControlKind::kLabel, .mText = "Display Rate", .mGroup = kInformationGroup},
    {.mId = P::IDC_DISPLAY_RATE, .mKind = ControlKind::kEdit, .mColumn = 1, .mGroup = kInformationGroup},
    {.mKind = ControlKind::kLabel, .mText = "Grabbing Rate", .mRow = 1, .mGroup = kInformationGroup},
    {.mId = P::IDC_GRABBING_RATE,
     .mKind = ControlKind::kEdit,
     .mRow = 1,
     .mColumn = 1,
     .mGroup = kInformationGroup},
    {.mKind = ControlKind::kLabel, .mText = "Status", .mRow = 2, .mGroup = kInformationGroup},
    {.mId = P::IDC_STATUS, .mKind = ControlKind::kEdit, .mRow = 2, .mColumn = 1, .mGroup = kInformationGroup},
    {.mKind = ControlKind::kLabel, .mText = "Last Error", .mRow = 3, .mGroup = kInformationGroup},
    {.mId = P::IDC_LAST_ERROR,
     .mKind = ControlKind::kEdit,
     .mRow = 3,
     .mColumn = 1,
     .mGroup = kInformationGroup},

    {.mId = kThrottleGroup, .mKind = ControlKind::kGroup, .mText = "Flow Throttle", .mRow = 4},
    {.mId = P::IDC_PACKET_DELAY_LABEL,
     .mKind = ControlKind::kLabel,
     .mText = "Packet Delay (%u ns) (*)",
     .mGroup = kThrottleGroup},
    {.mId = P::IDC_PACKET_DELAY, .mKind = ControlKind::kEdit, .mColumn = 1, .mGroup = kThrottleGroup},
    {.mId = P::IDC_COMPUTE,
     .mKind = ControlKind::kButton,
     .mText = "Compute...",
     .mColumn = 2,
     .mGroup = kThrottleGroup},
};

constexpr const char* kModes[] = {"Grab - Single", "Grab - Continuous", "Playback - Single",
                                  "Playback - Continuous", "Recording"};
constexpr int kFormatRadios[] = {P::IDC_TIFF, P::IDC_RAW, P::IDC_BITMAP, P::IDC_MOVIE};

std::string Format(const char* aFormat, auto... aArgs) {
  std::string lText(size_t(std::snprintf(nullptr, 0, aFormat, aArgs...)), '\0');
  std::snprintf(lText.data(), lText.size() + 1, aFormat, aArgs...);
  return lText;
}

std::string DefaultOutputFolder() {
  const QString lPictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (!lPictures.isEmpty() && QDir(lPictures).exists()) return lPictures.toStdString();
  return QDir::homePath().toStdString();
}

uint16_t ChannelCount(QvApp& aApp) { return aApp.m_pGrabber->GetDevice().GetChannelCount(); }

std::string ErrorText(const QvErrorInterface& aObject) {
  QvErrorInfo lInfo;
  aObject.GetErrorInfo(&lInfo);
  return lInfo.mMessage;
}

}  // namespace

// What a start works with, gathered before anything is started.
struct StartPlan {
  QvChannel mChannel;
  QvImageBuffer* mBuffer = nullptr;
  std::string mTitle;
  uint32_t mFlags = 0;
  uint16_t mColumns = 1, mRows = 1;
  uint16_t mX = QvDisplayEx::DEFAULT_POSITION, mY = QvDisplayEx::DEFAULT_POSITION;
  uint16_t mWidth = 0, mHeight = 0;
  // The display window's client size where it is placed beside the main window, and whether it shows
  // the image scaled to fit; else the image's size.
  uint16_t mWindowWidth = 0, mWindowHeight = 0;
  bool mScaled = false;
  bool mNoData = false;
  int mMode = 0;
};

// How long without a new image a rate line reads 0.00 fps rather than the last images' rate.
constexpr qint64 kNoImageMs = 1000;

// Counts of images and when each last changed, and the kit's loop of a time without images
// (QvStreamLoop.h) around a continuous grab: its looks run on the loop's own thread, so that the status
// lines never wait for a silent device.
struct QvAcquisitionPage::Silence {
  struct Count {
    uint32_t mCount = 0;
    QElapsedTimer mSince;
    // Whether aCount is the count of more than aMs ago.
    bool Stale(uint32_t aCount, qint64 aMs) {
      if (!mSince.isValid() || aCount != mCount) {
        mCount = aCount;
        mSince.start();
        return false;
      }
      return mSince.elapsed() >= aMs;
    }
  };
  ~Silence() {
    Retire();
    if (mRetired.joinable()) mRetired.join();
  }
  // The loop of the grab that ended goes on a thread of its own: a look under way ends after the link's
  // tries, which the page does not wait for.
  void Retire() {
    if (!mLoop) return;
    if (mRetired.joinable()) mRetired.join();
    mRetired = std::thread(
        [lLoop = std::shared_ptr<qv_stream_rule::StreamLoop>(std::move(mLoop))] { lLoop->End(); });
  }
  Count mGrabbed, mShown, mGrabbedRate;
  std::unique_ptr<qv_stream_rule::StreamLoop> mLoop;
  std::thread mRetired;
  QvChannel mChannel{0, QvString("")};
  QvImageBuffer* mBuffer = nullptr;
  uint32_t mImages = 0, mFailed = 0, mLostPackets = 0;
  // The rule's last line in this time without images, and whether it named a stopped device.
  std::string mLine;
  bool mStopped = false;
  QElapsedTimer mSince;  // the last image
};

// "the device at A.B.C.D", as the programs name the device a stream comes from.
static std::string StreamDeviceName(QvGrabber& aGrabber) {
  QvString lAddress;
  aGrabber.GetDevice().GetParameter(uint32_t(device_parameter::IP_ADDRESS), lAddress);
  std::string lText = lAddress.c_str();
  if (lText.size() > 2 && lText.front() == '[' && lText.back() == ']')
    lText = lText.substr(1, lText.size() - 2);
  return lText.empty() ? std::string("the device") : "the device at " + lText;
}

std::string FormatGroupedNumber(uint32_t aValue) {
  std::string lText;
  while (aValue >= 1000) {
    lText = Format(",%03u", aValue % 1000) + lText;
    aValue /= 1000;
  }
  return Format("%u", aValue) + lText;
}

std::string LastErrorText(QvResult aResult, const std::string& aMessage) {
  std::string lText = std::string(OstrelStatusMessage(aResult)) + ": " + aMessage;
  // The field's format ends every message with a stop, but many of the kit's messages carry their own
  // ("Trigger quantity must be between 1 and 255."): appended blindly, the user would read "..".
  if (aMessage.empty() || aMessage.back() != '.') lText += '.';
  return lText;
}

QPoint DisplayWindowPlace(const QRect& aMain, const QSize& aSize, const QRect& aArea,
                          const std::vector<QRect>& aButtons) {
  // The display's top follows the main window's where the area lets it.
  const int lTop =
      std::clamp(aMain.top(), aArea.top(), std::max(aArea.top(), aArea.bottom() + 1 - aSize.height()));
  if (aMain.right() + 1 + aSize.width() <= aArea.right() + 1) return QPoint(aMain.right() + 1, lTop);
  if (aMain.left() - aSize.width() >= aArea.left()) return QPoint(aMain.left() - aSize.width(), lTop);
  const int lLeft =
      std::clamp(aMain.left(), aArea.left(), std::max(aArea.left(), aArea.right() + 1 - aSize.width()));
  if (aMain.bottom() + 1 + aSize.height() <= aArea.bottom() + 1) return QPoint(lLeft, aMain.bottom() + 1);
  const QPoint lCorner(std::max(aArea.left(), aArea.right() + 1 - aSize.width()),
                       std::max(aArea.top(), aArea.bottom() + 1 - aSize.height()));
  auto CoversAButton = [&aButtons, &aSize](QPoint aAt) {
    const QRect lWindow(aAt, aSize);
    return std::any_of(aButtons.begin(), aButtons.end(),
                       [&lWindow](const QRect& aButton) { return lWindow.intersects(aButton); });
  };
  if (!CoversAButton(lCorner)) return lCorner;
  // The window has to cover part of the main window: of the places within the area that cover none of
  // its buttons, the one that covers the least of it. The places are those whose edges meet the
  // area's, the main window's or a button's edges.
  std::vector<int> lXs = {aArea.right() + 1 - aSize.width(), aMain.right() + 1 - aSize.width(), aArea.left(),
                          aMain.left()};
  std::vector<int> lYs = {lTop, aArea.top(), aArea.bottom() + 1 - aSize.height(), aMain.top()};
  for (const QRect& lButton : aButtons) {
    lXs.insert(lXs.end(), {lButton.right() + 1, lButton.left() - aSize.width()});
    lYs.insert(lYs.end(), {lButton.bottom() + 1, lButton.top() - aSize.height()});
  }
  QPoint lBest = lCorner;
  int64_t lLeast = -1;
  for (int y : lYs) {
    for (int x : lXs) {
      const QRect lWindow(QPoint(x, y), aSize);
      if (!aArea.contains(lWindow) || CoversAButton(lWindow.topLeft())) continue;
      const QRect lCovered = lWindow.intersected(aMain);
      const int64_t lArea = int64_t(lCovered.width()) * lCovered.height();
      if (lLeast < 0 || lArea < lLeast) {
        lBest = lWindow.topLeft();
        lLeast = lArea;
      }
    }
  }
  return lBest;
}

namespace {

// The main window's places, nearest first: where it is, and each of its edges against the area's.
std::vector<QPoint> MainWindowPlaces(const QRect& aMain, const QRect& aArea) {
  const int lRight = std::max(aArea.left(), aArea.right() + 1 - aMain.width());
  const int lBottom = std::max(aArea.top(), aArea.bottom() + 1 - aMain.height());
  std::vector<QPoint> lMains;
  for (int x : {aArea.left(), lRight, aMain.left()})
    for (int y : {aArea.top(), lBottom, aMain.top()}) lMains.emplace_back(x, y);
  std::stable_sort(lMains.begin(), lMains.end(), [&aMain](QPoint a, QPoint b) {
    return (a - aMain.topLeft()).manhattanLength() < (b - aMain.topLeft()).manhattanLength();
  });
  return lMains;
}

bool CoversAny(const QRect& aWindow, const std::vector<QRect>& aControls) {
  return std::any_of(aControls.begin(), aControls.end(),
                     [&aWindow](const QRect& aControl) { return aWindow.intersects(aControl); });
}

}  // namespace

DisplayWindowPlaces DisplayAndMainWindowPlaces(const QRect& aMain, const QSize& aSize, const QRect& aArea,
                                               const std::vector<QRect>& aButtons) {
  auto CoversAButton = [&aSize](QPoint aAt, const std::vector<QRect>& aPlaced) {
    const QRect lWindow(aAt, aSize);
    return std::any_of(aPlaced.begin(), aPlaced.end(),
                       [&lWindow](const QRect& aButton) { return lWindow.intersects(aButton); });
  };
  const QPoint lStay = DisplayWindowPlace(aMain, aSize, aArea, aButtons);
  if (!CoversAButton(lStay, aButtons)) return {lStay, aMain.topLeft()};
  const std::vector<QPoint> lMains = MainWindowPlaces(aMain, aArea);
  // Of the places that leave every button in view, the one where the display covers the least of the
  // main window, and of those the nearest.
  DisplayWindowPlaces lBest{lStay, aMain.topLeft()};
  int64_t lLeast = -1;
  for (const QPoint lMain : lMains) {
    const QPoint lShift = lMain - aMain.topLeft();
    std::vector<QRect> lMoved;
    for (const QRect& lButton : aButtons) lMoved.push_back(lButton.translated(lShift));
    const QRect lMovedMain = aMain.translated(lShift);
    const QPoint lAt = DisplayWindowPlace(lMovedMain, aSize, aArea, lMoved);
    if (CoversAButton(lAt, lMoved)) continue;
    const QRect lCovered = QRect(lAt, aSize).intersected(lMovedMain);
    const int64_t lArea = int64_t(lCovered.width()) * lCovered.height();
    if (lLeast < 0 || lArea < lLeast) {
      lBest = {lAt, lMain};
      lLeast = lArea;
    }
  }
  return lBest;
}

DisplayWindowPlan PlanDisplayWindow(const QRect& aMain, const QSize& aImage, const QSize& aFrame,
                                    const QRect& aArea, const std::vector<QRect>& aControls) {
  const QSize lWhole = aImage + aFrame;
  const DisplayWindowPlaces lPlaces = DisplayAndMainWindowPlaces(aMain, lWhole, aArea, aControls);
  const QPoint lShift = lPlaces.mMain - aMain.topLeft();
  std::vector<QRect> lMoved;
  for (const QRect& lControl : aControls) lMoved.push_back(lControl.translated(lShift));
  const QRect lAt(lPlaces.mDisplay, lWhole);
  if (aArea.contains(lAt) && !CoversAny(lAt, lMoved)) return {lPlaces.mDisplay, aImage, lPlaces.mMain, false};
  // No place for the whole image: the largest free strip of the area left, right, above or below the
  // controls (and the main window's title, where a frame has one), over the main window's places.
  DisplayWindowPlan lBest{lPlaces.mDisplay, aImage, aMain.topLeft(), true};
  double lLargest = -1.0;
  const int lTitle = std::max(0, aFrame.height() - aFrame.width() / 2);
  for (const QPoint lMain : MainWindowPlaces(aMain, aArea)) {
    const QPoint lBy = lMain - aMain.topLeft();
    QRect lHeld(QPoint(lMain.x(), lMain.y()), QSize(aMain.width(), lTitle));
    if (lTitle == 0) lHeld = QRect();
    for (const QRect& lControl : aControls) lHeld = lHeld.united(lControl.translated(lBy));
    if (lHeld.isEmpty()) continue;
    const QRect lStrips[] = {
        QRect(QPoint(lHeld.right() + 1, aArea.top()), aArea.bottomRight()),
        QRect(aArea.topLeft(), QPoint(lHeld.left() - 1, aArea.bottom())),
        QRect(QPoint(aArea.left(), lHeld.bottom() + 1), aArea.bottomRight()),
        QRect(aArea.topLeft(), QPoint(aArea.right(), lHeld.top() - 1)),
    };
    for (int i = 0; i < 4; ++i) {
      const QRect lStrip = lStrips[i].intersected(aArea);
      const QSize lRoom = lStrip.size() - aFrame;
      if (lRoom.width() < 4 || lRoom.height() < 1) continue;
      const double lScale =
          std::min({1.0, double(lRoom.width()) / aImage.width(), double(lRoom.height()) / aImage.height()});
      if (lScale <= lLargest) continue;
      const QSize lSize(std::max(4, int(aImage.width() * lScale)),
                        std::max(1, int(aImage.height() * lScale)));
      const QSize lFramed = lSize + aFrame;
      // Against the controls, its top or left following the main window's where the strip allows.
      const int lX = i == 0   ? lStrip.left()
                     : i == 1 ? lStrip.right() + 1 - lFramed.width()
                              : std::clamp(lMain.x(), lStrip.left(), lStrip.right() + 1 - lFramed.width());
      const int lY = i == 2   ? lStrip.top()
                     : i == 3 ? lStrip.bottom() + 1 - lFramed.height()
                              : std::clamp(lMain.y(), lStrip.top(), lStrip.bottom() + 1 - lFramed.height());
      lLargest = lScale;
      lBest = {QPoint(lX, lY), lSize, lMain, true};
    }
  }
  return lBest;
}

std::vector<MainWindowControl> MainWindowControls(const QWidget& aMain) {
  std::vector<MainWindowControl> lControls;
  auto Place = [](const QWidget* aWidget, const QRect& aRect) {
    return aRect.translated(aWidget->mapToGlobal(QPoint(0, 0)));
  };
  std::function<void(const QWidget*)> Walk = [&](const QWidget* aParent) {
    for (const QObject* lObject : aParent->children()) {
      const auto* lChild = qobject_cast<const QWidget*>(lObject);
      if (lChild == nullptr || !lChild->isVisible() || lChild->isWindow()) continue;
      if (const auto* lBar = qobject_cast<const QTabBar*>(lChild)) {
        for (int i = 0; i < lBar->count(); ++i)
          lControls.push_back({lBar, lBar->tabText(i), Place(lBar, lBar->tabRect(i))});
        continue;
      }
      if (IsOneControl(*lChild)) {
        lControls.push_back({lChild, QString(), Place(lChild, lChild->rect())});
        continue;
      }
      Walk(lChild);
    }
  };
  Walk(&aMain);
  return lControls;
}

std::string PacketDelayLabel(uint32_t aDelay) {
  return "Packet Delay (" + FormatGroupedNumber(aDelay * 30) + " ns) (*)";
}

QvAcquisitionPage::QvAcquisitionPage(QvApp& aApp)
    : PropertyPage("Acquisition", kTable),
      mApp(aApp),
      mSilence(std::make_unique<Silence>()),
      mSaving(std::make_unique<QvAcquisitionSaving>(aApp, *this)) {
  mUsedFolder = mApp.GetProfileString("GS", "OutputFolder", "");
  mOutputFolder = mUsedFolder.empty() ? DefaultOutputFolder() : mUsedFolder;
}

QvAcquisitionPage::~QvAcquisitionPage() {
  // The window goes first, while the page is still whole.
  if (HasWindow()) QObject::disconnect(GetWidget(), &QObject::destroyed, nullptr, nullptr);
  if (!mUsedFolder.empty()) mApp.WriteProfileString("GS", "OutputFolder", mUsedFolder.c_str());
  mColorDialog.reset();
  // No sub-display may keep the filter that goes now.
  QvDisplayEx& lDisplay = mApp.m_Display;
  if (mRGBFilter && lDisplay.IsOpened()) {
    for (uint16_t i = 0; i < lDisplay.GetSubDisplayCount(); ++i)
      if (lDisplay.GetSubDisplayInfo(i).mRGBFilter == mRGBFilter.get()) lDisplay.RemoveRGBFilter(i);
  }
}

void QvAcquisitionPage::DoDataExchange(qvp::ui::DataExchange& aExchange) {
  int lFrameCount = int(mFrameCount);
  aExchange.Int(IDC_FRAME_COUNT, lFrameCount, 1, 255);
  aExchange.Check(IDC_INVERT_DEINTERLACING, mInvertDeinterlacing);
  aExchange.Check(IDC_FULLSCREEN, mFullScreen);
  int lFramesToSave = int(mFramesToSave);
  aExchange.Int(IDC_FRAMES_TO_SAVE, lFramesToSave, 1, 16777215);
  aExchange.Check(IDC_INFINITE, mInfinite);
  int lPacketDelay = int(mPacketDelay);
  aExchange.Int(IDC_PACKET_DELAY, lPacketDelay, 0, 65535);
  if (aExchange.Failed()) return;
  qvp::ui::Controls& lControls = GetControls();
  if (aExchange.IsSaving()) {
    mFrameCount = uint32_t(lFrameCount);
    mFramesToSave = uint32_t(lFramesToSave);
    mPacketDelay = uint32_t(lPacketDelay);
    mDisplayAdapter = lControls.GetCurSel(IDC_ADAPTER);
    mSaveFormat = -1;
    for (int i = 0; i < 4; ++i)
      if (lControls.GetCheck(kFormatRadios[i])) mSaveFormat = i;
  } else {
    lControls.SetCurSel(IDC_ADAPTER, mDisplayAdapter);
    for (int i = 0; i < 4; ++i) lControls.SetCheck(kFormatRadios[i], mSaveFormat == i);
  }
}

bool QvAcquisitionPage::OnInitDialog() {
  PropertyPage::OnInitDialog();
  qvp::ui::Controls& lControls = GetControls();
  for (int lId : {IDC_HIDDEN_1022, IDC_COLOR_CLOSED, IDC_CANCEL_SAVE}) {
    lControls.Show(lId, false);
    lControls.Enable(lId, false);
  }
  for (int lId : {IDC_FOLDER, IDC_DISPLAY_RATE, IDC_GRABBING_RATE, IDC_STATUS, IDC_LAST_ERROR})
    if (auto* lEdit = qobject_cast<QLineEdit*>(qvp::ui::FindControl(GetWidget(), lId)))
      lEdit->setReadOnly(true);
  // Typing in the packet delay field sends it at once; the page's own writes call the handler.
  if (auto* lEdit = qobject_cast<QLineEdit*>(qvp::ui::FindControl(GetWidget(), IDC_PACKET_DELAY)))
    QObject::connect(lEdit, &QLineEdit::textEdited, GetWidget(), [this] { OnPacketDelayChanged(); });
  QObject::connect(GetWidget(), &QObject::destroyed, [this] { OnWindowDestroyed(); });
  // The saving progress, below the save controls and hidden until a save runs.
  if (QWidget* lGroup = qvp::ui::FindControl(GetWidget(), kSaveGroup)) {
    if (auto* lGrid = qobject_cast<QGridLayout*>(lGroup->layout())) {
      auto* lProgress = new QProgressBar(lGroup);
      lProgress->setObjectName(QString::number(IDC_PROGRESS));
      lProgress->hide();
      lGrid->addWidget(lProgress, 4, 0, 1, 4);
    }
  }

  // The up-downs beside their edits; each writes its edit, set up before it has a range so that the
  // ranges leave the edits as they are.
  mUpDownWidgets.clear();
  for (int lId : {IDC_FRAME_COUNT_SPIN, IDC_FRAMES_TO_SAVE_SPIN, IDC_PACKET_DELAY_SPIN}) {
    GetUpDown(lId).SetBuddy(nullptr, 0);
    if (auto lWidget = qvp::ui::PlaceUpDownBesideBuddy(GetUpDown(lId), GetWidget(), lId, BuddyOf(lId)))
      mUpDownWidgets.push_back(std::move(lWidget));
  }

  lControls.ResetContent(IDC_MODE);
  for (const char* lMode : kModes) lControls.AddString(IDC_MODE, lMode);
  lControls.SetCurSel(IDC_MODE, GRAB_CONTINUOUS);
  mFrameCountSpin.SetRange(1, 255);
  mFrameCountSpin.SetBuddy(&lControls, IDC_FRAME_COUNT);
  lControls.Enable(IDC_FRAMES_TO_SAVE, !lControls.GetCheck(IDC_INFINITE));
  lControls.SetCheck(IDC_NORMAL, mDisplayNormal);
  lControls.SetCheck(IDC_NONE, !mDisplayNormal);
  UpdateControls(false);
  lControls.SetText(IDC_FRAMES_TO_SAVE, "1");
  mFramesToSaveSpin.SetRange(1, 1024);
  mFramesToSaveSpin.SetBuddy(&lControls, IDC_FRAMES_TO_SAVE);

  uint16_t lDelay = 0;
  mApp.m_pGrabber->GetDevice().GetInterPacketDelay(&lDelay);
  mPacketDelaySpin.SetRange32(0, 65535);
  mPacketDelaySpin.SetBuddy(&lControls, IDC_PACKET_DELAY);
  mPacketDelay = lDelay;
  lControls.SetText(IDC_PACKET_DELAY, Format("%u", unsigned(lDelay)));
  OnPacketDelayChanged();
  lControls.SetText(IDC_PACKET_DELAY_LABEL, PacketDelayLabel(lDelay));

  lControls.ResetContent(IDC_ADAPTER);
  for (unsigned i = 0; i < QvDisplayEx::GetSystemDisplayCount(); ++i)
    lControls.AddString(IDC_ADAPTER, Format("Adapter %u", i));
  lControls.SetCurSel(IDC_ADAPTER, mDisplayAdapter);
  lControls.Enable(IDC_ADAPTER,
                   lControls.GetCheck(IDC_FULLSCREEN) && lControls.GetItemCount(IDC_ADAPTER) > 1);
  lControls.SetText(IDC_FOLDER, mOutputFolder);
  lControls.Enable(IDC_PROPERTIES, mSaveFormat == 3);
  return true;
}

bool QvAcquisitionPage::FirstActivation() {
  if (mApp.m_pCamera == nullptr) return false;
  mApp.SetEnabled(qv_cmd::ID_TOOLS_COLOR_ADJUSTMENT, true);
  qvp::ui::Controls& lControls = GetControls();
  lControls.ResetContent(IDC_CHANNEL);
  for (uint16_t i = 0; i < ChannelCount(mApp); ++i) {
    const QvChannel lChannel(i, QvString(""));
    std::string lName = lChannel.GetName().c_str();
    // Channels have no names of their own: the list shows their numbers.
    if (lName.empty()) lName = Format("Channel %u", unsigned(i));
    lControls.AddItem(IDC_CHANNEL, lName, i);
    if (lControls.GetCurSel(IDC_CHANNEL) < 0 && i == 0) lControls.SetCurSel(IDC_CHANNEL, 0);
    mApp.m_pCamera->SetupBuffer(mApp.GetImageBuffer(lChannel));
  }
  UpdateRGBFilter();
  lControls.Enable(IDC_CHANNEL, lControls.GetItemCount(IDC_CHANNEL) > 1);
  int64_t lValue = 0;
  mApp.m_pGrabber->GetParameter(grabber_parameter::BAD_IMAGE_PASSTHROUGH, lValue);
  lControls.SetCheck(IDC_BAD_IMAGE_PASSTHROUGH, lValue != 0);
  lValue = 0;
  mApp.m_pGrabber->GetParameter(grabber_parameter::IGNORE_MISSING_PACKETS, lValue);
  lControls.SetCheck(IDC_IGNORE_MISSING_PACKETS, lValue != 0);
  mInitialised = true;
  return true;
}

bool QvAcquisitionPage::WinHelp(uint32_t, uint32_t) {
  QvMainSheet::OpenHelpTopic(IDD);
  return true;
}

bool QvAcquisitionPage::OnSetActive() {
  if (!mInitialised && !FirstActivation()) return false;
  SetTimer(TIMER_STATUS, 500);
  UpdateControls(IsCurrentChannelGrabbing());
  return PropertyPage::OnSetActive();
}

bool QvAcquisitionPage::OnKillActive() {
  KillTimer(TIMER_STATUS);
  return PropertyPage::OnKillActive();
}

QvChannel QvAcquisitionPage::GetCurrentChannel() const {
  if (!HasWindow()) return QvChannel(0, QvString(""));
  auto& lControls = const_cast<QvAcquisitionPage*>(this)->GetControls();
  const int lSelection = lControls.GetCurSel(IDC_CHANNEL);
  if (lSelection < 0) return QvChannel(0, QvString(""));
  return QvChannel(uint32_t(lControls.GetItemData(IDC_CHANNEL, lSelection)),
                   QvString(lControls.GetItemText(IDC_CHANNEL, lSelection).c_str()));
}

bool QvAcquisitionPage::IsCurrentChannelGrabbing() const {
  return mApp.m_pGrabber->IsGrabbing(GetCurrentChannel());
}

void QvAcquisitionPage::UpdateControls(bool aGrabbing) {
  if (!HasWindow()) return;
  qvp::ui::Controls& lControls = GetControls();
  const int lMode = lControls.GetCurSel(IDC_MODE);
  const bool lContinuous = lMode == GRAB_CONTINUOUS || lMode == PLAYBACK_CONTINUOUS || lMode == RECORDING;
  const bool lSaving = IsSaving();
  lControls.Enable(IDC_START, !aGrabbing);
  lControls.Enable(IDC_STOP, aGrabbing);
  lControls.Enable(IDC_MODE, !aGrabbing);
  lControls.Enable(IDC_FRAME_COUNT, !aGrabbing && !lContinuous);
  EnableUpDown(IDC_FRAME_COUNT_SPIN, !aGrabbing && !lContinuous);
  EnableUpDown(IDC_FRAMES_TO_SAVE_SPIN, !lSaving);
  lControls.Enable(IDC_FRAMES_LABEL, !aGrabbing && !lContinuous);
  lControls.Enable(IDC_NORMAL, !lSaving && !aGrabbing);
  lControls.Enable(IDC_NONE, !lSaving && !aGrabbing);
  lControls.Enable(IDC_CLOSE, !lSaving && mDisplayWatched);
  for (int lId : {IDC_INFINITE, IDC_FRAMES_TO_SAVE_LABEL, IDC_TIFF, IDC_RAW, IDC_BITMAP, IDC_MOVIE,
                  IDC_PROPERTIES, IDC_SAVE})
    lControls.Enable(lId, !lSaving);
  lControls.Enable(IDC_FRAMES_TO_SAVE, !lSaving && !lControls.GetCheck(IDC_INFINITE));
  lControls.Enable(IDC_PROPERTIES, mSaveFormat == 3);
}

void QvAcquisitionPage::OnCommand(int aId) {
  qvp::ui::Controls& lControls = GetControls();
  switch (aId) {
    case IDC_START:
      OnStart();
      return;
    case IDC_STOP:
      OnStop();
      return;
    case IDC_CLOSE:
      OnCloseDisplay();
      return;
    case IDC_NORMAL:
    case IDC_NONE:
      mDisplayNormal = aId == IDC_NORMAL;
      UpdateControls(IsCurrentChannelGrabbing());
      return;
    case IDC_MODE:
    case IDC_CHANNEL:
      UpdateControls(IsCurrentChannelGrabbing());
      return;
    case IDC_BAD_IMAGE_PASSTHROUGH:
    case IDC_IGNORE_MISSING_PACKETS:
      mApp.m_pGrabber->SetParameter(
          uint32_t(aId == IDC_BAD_IMAGE_PASSTHROUGH ? grabber_parameter::BAD_IMAGE_PASSTHROUGH
                                                    : grabber_parameter::IGNORE_MISSING_PACKETS),
          lControls.GetCheck(aId));
      return;
    case IDC_FULLSCREEN:
      lControls.Enable(IDC_ADAPTER,
                       lControls.GetCheck(IDC_FULLSCREEN) && lControls.GetItemCount(IDC_ADAPTER) > 1);
      return;
    case IDC_INFINITE:
      lControls.Enable(IDC_FRAMES_TO_SAVE, !lControls.GetCheck(IDC_INFINITE));
      return;
    case IDC_TIFF:
    case IDC_RAW:
    case IDC_BITMAP:
    case IDC_MOVIE:
    case IDC_PROPERTIES:
    case IDC_SAVE:
    case IDC_CANCEL_SAVE:
      if (mSaveCommand) mSaveCommand(aId);
      return;
    case IDC_OUTPUT_FOLDER:
      OnOutputFolder();
      return;
    case IDC_COMPUTE:
      OnCompute();
      return;
    case IDC_COLOR_CLOSED:
      OnColorWindowClosed();
      return;
    default:
      return;
  }
}

bool QvAcquisitionPage::OnMenuCommand(int aId) {
  if (aId == qv_cmd::ID_TOOLS_COLOR_ADJUSTMENT) {
    OnColorAdjustment();
    return true;
  }
  if (aId == qv_cmd::ID_DISPLAY_BAYER_INTERPOLATION) {
    OnBayerInterpolation();
    return true;
  }
  return false;
}

void QvAcquisitionPage::OnTimer(uint32_t aId) {
  if (aId == TIMER_STATUS) {
    UpdateStatus();
    return;
  }
  if (aId == TIMER_FIT) {
    FitFirstImage();
    return;
  }
  if (aId != TIMER_DISPLAY_WATCH) return;
  if (mDisplayWatched && !mApp.m_Display.IsOpened()) {
    if (mApp.m_pCamera != nullptr) StopEveryChannel();
    mDisplayWatched = false;
    UpdateControls(false);
    KillTimer(TIMER_DISPLAY_WATCH);
  }
}

// --- status ---

std::string QvAcquisitionPage::StatusDisplayRate() {
  QvDisplayEx& lDisplay = mApp.m_Display;
  const uint16_t lSub = uint16_t(GetCurrentChannel().GetID());
  if (lDisplay.IsOpened() && lSub < lDisplay.GetSubDisplayCount()) {
    // The display's monitor is counted by its display thread; the rate reading only trims its history.
    auto& lMonitor = const_cast<QvPerfMonitor&>(lDisplay.GetPerformanceMonitor(lSub));
    if (lMonitor.GetImageCount() > 0 && lMonitor.GetRunningTime() > 0.0) {
      // The monitor's rate is that of the last images it counted: once none comes, it is none.
      const bool lNone = mSilence->mShown.Stale(lMonitor.GetImageCount(), kNoImageMs);
      return Format("%04.2f fps, average %04.2f fps (Last Image ID = %08X, timestamp = %u)",
                    lNone ? 0.0 : lMonitor.GetFrameRate(), lMonitor.GetAverageFrameRate(),
                    unsigned(lDisplay.GetLastImageID(lSub)), unsigned(lDisplay.GetLastTimestamp(lSub)));
    }
  }
  return Format("%04.2f fps, average %04.2f fps (Last Image ID = %08X)", 0.0, 0.0, 0u);
}

std::string QvAcquisitionPage::StatusGrabbingRate() {
  const QvChannel lChannel = GetCurrentChannel();
  QvPerfMonitor& lMonitor = mApp.m_pGrabber->GetPerformanceMonitor(lChannel);
  if (mApp.m_pGrabber->GetDevice().IsConnected() && mApp.m_pGrabber->IsGrabbing(lChannel) &&
      lMonitor.GetImageCount() > 0 && lMonitor.GetRunningTime() > 0.0) {
    const bool lNone = mSilence->mGrabbedRate.Stale(lMonitor.GetImageCount(), kNoImageMs);
    return Format("%04.2f fps, average %04.2f fps", lNone ? 0.0 : lMonitor.GetFrameRate(),
                  lMonitor.GetAverageFrameRate());
  }
  return Format("%04.2f fps, average %04.2f fps", 0.0, 0.0);
}

std::string QvAcquisitionPage::StoppedAnswering() const {
  return mSilence->mStopped ? mSilence->mLine : std::string();
}

void QvAcquisitionPage::EndQuestion() {
  mSilence->Retire();
  if (mSilence->mRetired.joinable()) mSilence->mRetired.join();
}

// A continuous grab follows the kit's rule of a time without images, as the command-line programs do:
// the loop is told of the images and failed grabs, looks on a thread of its own, asks for the stream
// again (stop and start) when it was lost, and its lines are the page's "Last Error". Ten failed grabs
// in a row end the grab (as "Stop" does); the application goes on.
void QvAcquisitionPage::BeginStream(const QvChannel& aChannel, QvImageBuffer& aBuffer) {
  Silence& lSilence = *mSilence;
  lSilence.Retire();
  QvGrabber& lGrabber = *mApp.m_pGrabber;
  lSilence.mChannel = aChannel;
  lSilence.mBuffer = &aBuffer;
  QvPerfMonitor& lMonitor = lGrabber.GetPerformanceMonitor(aChannel);
  lSilence.mImages = lMonitor.GetImageCount();
  lSilence.mFailed = lMonitor.GetBadImageCount();
  lSilence.mLostPackets = lMonitor.GetLostPacketCount();
  lSilence.mLine.clear();
  lSilence.mStopped = false;
  lSilence.mSince.start();
  uint32_t lMs = QvConfig::DEFAULT_REQUEST_TIMEOUT;
  lGrabber.GetDevice().GetParameter(QvString("Request Timeout"), lMs);
  const QvChannel lChannel = aChannel;
  QvImageBuffer* lBuffer = &aBuffer;
  qv_stream_rule::StreamLoop::Hooks lHooks{
      [&lGrabber, lChannel] { return LookAtStream(lGrabber, lChannel); },
      [&lGrabber, lChannel, lBuffer]() -> std::string {
        lGrabber.StopGrabbing(lChannel);
        const QvResult lStart = lGrabber.StartGrabbing(lChannel, *lBuffer, 0);
        return lStart == QV_RESULT_OK ? std::string() : ErrorText(lGrabber);
      },
      nullptr, nullptr};
  lSilence.mLoop = std::make_unique<qv_stream_rule::StreamLoop>(
      StreamDeviceName(lGrabber), std::move(lHooks),
      [&lSilence](const std::string& aLine) {
        // "images again" closes the time without images: the field reads as before it.
        if (aLine.rfind("images again", 0) == 0) return;
        lSilence.mLine = aLine;
        lSilence.mStopped = aLine.find("stopped answering") != std::string::npos;
      },
      lMs / 1000.0);
}

void QvAcquisitionPage::WatchSilence() {
  Silence& lSilence = *mSilence;
  if (!lSilence.mLoop) return;
  QvGrabber& lGrabber = *mApp.m_pGrabber;
  if (!lGrabber.IsGrabbing(lSilence.mChannel)) {
    // Stopped: the rule's line stays until the next start.
    lSilence.Retire();
    return;
  }
  qv_stream_rule::StreamLoop& lLoop = *lSilence.mLoop;
  QvPerfMonitor& lMonitor = lGrabber.GetPerformanceMonitor(lSilence.mChannel);
  if (const uint32_t lImages = lMonitor.GetImageCount(); lImages != lSilence.mImages) {
    lSilence.mImages = lImages;
    lLoop.Image();
    lSilence.mLine.clear();
    lSilence.mStopped = false;
    lSilence.mSince.start();
  }
  if (const uint32_t lFailed = lMonitor.GetBadImageCount(); lFailed > lSilence.mFailed) {
    QvResult lResult = lGrabber.GetErrorInfo(nullptr);
    // Images whose packets were lost on the way were lost; the device sends.
    if (lResult == QV_RESULT_TIMEOUT && lMonitor.GetLostPacketCount() > lSilence.mLostPackets)
      lResult = QV_RESULT_MISSING_PACKETS;
    lLoop.Failed(lResult, std::string(), lFailed - lSilence.mFailed);
  }
  lSilence.mFailed = lMonitor.GetBadImageCount();
  lSilence.mLostPackets = lMonitor.GetLostPacketCount();
  const bool lOver = lLoop.Poll() == qv_stream_rule::Next::kOver;
  // A start (the loop's ask) counts the channel's images afresh.
  lSilence.mImages = std::min(lSilence.mImages, lMonitor.GetImageCount());
  lSilence.mFailed = std::min(lSilence.mFailed, lMonitor.GetBadImageCount());
  if (lOver) {
    // The rule ended the grab, as "Stop" does; its last line stays in "Last Error" until the next start.
    const std::string lLine = lSilence.mLine;
    const bool lStopped = lSilence.mStopped;
    OnStop();
    lSilence.mLine = lLine;
    lSilence.mStopped = lStopped;
  }
}

std::string QvAcquisitionPage::StatusLastError() {
  const QvPerfMonitor& lFirst = mApp.m_pGrabber->GetPerformanceMonitor(QvChannel(0, QvString("")));
  QvErrorInfo lInfo;
  mApp.m_pGrabber->GetErrorInfo(&lInfo);
  // A device that stopped answering under the grab is said as the command-line programs say it, with
  // its address and the time without images, whatever the grabber's own last failure reads.
  if (!mSilence->mLine.empty())
    return LastErrorText(lInfo.mResult != QV_RESULT_OK ? lInfo.mResult : QV_RESULT_TIMEOUT, mSilence->mLine);
  if (const std::string lNotAnswering = NotAnswering(); !lNotAnswering.empty())
    return LastErrorText(lInfo.mResult, lNotAnswering);
  if (!mAnotherHasStream.empty()) return LastErrorText(QV_RESULT_STATE_ERROR, mAnotherHasStream);
  if (lFirst.GetBadImageCount() > 0 && lInfo.mResult != QV_RESULT_OK)
    return LastErrorText(lInfo.mResult, lInfo.mMessage);
  return Format("No errors.  Host PC Interrupt: Count = %lu, Int = 0x%02X. Mask = 0x%02X, Time = %lu",
                static_cast<unsigned long>(g_nHostInterruptCount.load()),
                unsigned(g_nHostInterruptBits.load()), unsigned(g_nHostInterruptMask.load()),
                static_cast<unsigned long>(g_nHostInterruptTime.load()));
}

void QvAcquisitionPage::UpdateStatus() {
  if (!HasWindow()) return;
  WatchSilence();
  qvp::ui::Controls& lControls = GetControls();
  lControls.SetText(IDC_DISPLAY_RATE, StatusDisplayRate());
  lControls.SetText(IDC_GRABBING_RATE, StatusGrabbingRate());
  const QvPerfMonitor& lMonitor = mApp.m_pGrabber->GetPerformanceMonitor(GetCurrentChannel());
  lControls.SetText(IDC_STATUS, Format("Image: %010d  (Bad: %05d)", int(lMonitor.GetImageCount()),
                                       int(lMonitor.GetBadImageCount())));
  lControls.SetText(IDC_LAST_ERROR, StatusLastError());
  lControls.Show(IDC_INVERT_DEINTERLACING, mApp.m_pGrabber->IsInterlaced());
}

// --- packet delay ---

void QvAcquisitionPage::OnPacketDelayChanged() {
  if (!HasWindow()) return;
  const std::string lText = GetControls().GetText(IDC_PACKET_DELAY);
  const long lValue = std::atol(lText.c_str());
  // Only a number the device can hold is sent: 70000 would arrive as 4464.
  char* lEnd = nullptr;
  const long lParsed = std::strtol(lText.c_str(), &lEnd, 10);
  const bool lValid = !lText.empty() && lEnd != nullptr && *lEnd == '\0' && lParsed >= 0 && lParsed <= 65535;
  QvDevice& lDevice = mApp.m_pGrabber->GetDevice();
  uint32_t lMaster = 0;
  lDevice.GetParameter(device_parameter::DATA_SENDING_MODE_MASTER, lMaster);
  if (lValid && lMaster != 0) lDevice.SetInterPacketDelay(uint16_t(lParsed));
  GetControls().SetText(IDC_PACKET_DELAY_LABEL, PacketDelayLabel(uint32_t(lValue)));
}

qvp::ui::UpDown& QvAcquisitionPage::GetUpDown(int aId) {
  switch (aId) {
    case IDC_FRAME_COUNT_SPIN:
      return mFrameCountSpin;
    case IDC_FRAMES_TO_SAVE_SPIN:
      return mFramesToSaveSpin;
    case IDC_PACKET_DELAY_SPIN:
      return mPacketDelaySpin;
    default:
      throw std::out_of_range("no up-down control " + std::to_string(aId));
  }
}

bool QvAcquisitionPage::OnDeltaPos(int aId, int& aPos, int&) {
  if (!HasWindow()) return true;
  const int lBuddy = BuddyOf(aId);
  int lMin = 0, lMax = 0;
  GetUpDown(aId).GetRange(lMin, lMax);
  const long long lTyped = std::strtoll(GetControls().GetText(lBuddy).c_str(), nullptr, 10);
  aPos = int(std::clamp<long long>(lTyped, std::min(lMin, lMax), std::max(lMin, lMax)));
  return true;
}

int QvAcquisitionPage::BuddyOf(int aSpinId) {
  return aSpinId == IDC_FRAME_COUNT_SPIN      ? IDC_FRAME_COUNT
         : aSpinId == IDC_FRAMES_TO_SAVE_SPIN ? IDC_FRAMES_TO_SAVE
                                              : IDC_PACKET_DELAY;
}

void QvAcquisitionPage::OnUpDownScroll(int aId, int aCode, int) {
  if (aId == IDC_PACKET_DELAY_SPIN && aCode == qvp::ui::UD_THUMBPOSITION) OnPacketDelayChanged();
}

void QvAcquisitionPage::EnableUpDown(int aId, bool aEnabled) {
  if (QWidget* lWidget = qvp::ui::FindControl(GetWidget(), aId)) lWidget->setEnabled(aEnabled);
}

void QvAcquisitionPage::OnCompute() {
  const QvChannel lChannel = GetCurrentChannel();
  uint32_t lPacketSize = 0, lAccessMode = 0;
  mApp.m_Config.GetParameter(ENTRY_PACKET_SIZE, lPacketSize);
  mApp.m_Config.GetAccessMode(&lAccessMode);
  const long lTyped = std::atol(GetControls().GetText(IDC_PACKET_DELAY).c_str());
  const uint16_t lDelay = lTyped > 65535 ? 65535 : uint16_t(lTyped < 0 ? 0 : lTyped);
  QvInterPacketDelayDialog lDialog(&mApp.GetImageBuffer(lChannel), lPacketSize, lAccessMode, GetWidget());
  lDialog.mInterPacketDelay = lDelay;
  if (lDialog.DoModal() != qvp::ui::IDOK) return;
  GetControls().SetText(IDC_PACKET_DELAY,
                        Format("%lu", static_cast<unsigned long>(lDialog.mInterPacketDelay)));
  OnPacketDelayChanged();
}

void QvAcquisitionPage::OnOutputFolder() {
  qvp::ui::FolderDialogRequest lRequest;
  lRequest.mTitle = "Select folder to save images";
  lRequest.mInitialFolder = mOutputFolder;
  std::string lFolder;
  if (!qvp::ui::RunFolderDialog(GetWidget(), lRequest, lFolder)) return;
  mOutputFolder = mUsedFolder = lFolder;
  GetControls().SetText(IDC_FOLDER, mOutputFolder);
}

// --- colour ---

bool QvAcquisitionPage::UpdateRGBFilter() {
  const uint16_t lBits = mApp.m_pGrabber->GetPixelDepth();
  const uint32_t lSize = std::clamp<uint32_t>(lBits, 8, 16);
  if (!mRGBFilter) {
    mRGBFilter = std::make_unique<QvRGBFilter>(lSize);
    mRGBFilter->SetMultipliers(1.0, 1.0, 1.0, 0, 0, 0);
    return true;
  }
  // Compared with the limited size: a depth outside 8..16 would otherwise rebuild the filter at every
  // call.
  if (mRGBFilter->GetBitSize() == lSize) return false;
  const QvRGBFilter& lOld = *mRGBFilter;
  auto lGain = [](unsigned short aFirst, unsigned short aLast) {
    return (double(aLast) - double(aFirst)) * (1.0 / 255);
  };
  auto lFilter = std::make_unique<QvRGBFilter>(lSize);
  lFilter->SetMultipliers(lGain(lOld.GetRedValue16(0), lOld.GetRedValue16(255)),
                          lGain(lOld.GetGreenValue16(0), lOld.GetGreenValue16(255)),
                          lGain(lOld.GetBlueValue16(0), lOld.GetBlueValue16(255)), lOld.GetRedValue16(0),
                          lOld.GetGreenValue16(0), lOld.GetBlueValue16(0));
  // Every sub-display that converts with the old filter takes the new one (waiting for a conversion
  // under way) before the old one goes.
  QvDisplayEx& lDisplay = mApp.m_Display;
  if (lDisplay.IsOpened()) {
    for (uint16_t i = 0; i < lDisplay.GetSubDisplayCount(); ++i)
      if (lDisplay.GetSubDisplayInfo(i).mRGBFilter == &lOld) lDisplay.SetRGBFilter(i, *lFilter);
  }
  mRGBFilter = std::move(lFilter);
  return true;
}

QvRGBFilter* QvAcquisitionPage::GetRGBFilter() {
  UpdateRGBFilter();
  return mRGBFilter.get();
}

void QvAcquisitionPage::OnColorAdjustment() {
  if (mColorDialog) {
    mColorDialog->raise();
    mColorDialog->activateWindow();
    return;
  }
  mColorDialog = std::make_unique<ColorAdjustmentForm>(
      nullptr, [this] { return GetRGBFilter(); }, &mApp.GetImageBuffer(GetCurrentChannel()),
      mApp.GetDisplayFlags(), mColorSettings);
  // The form's closing notice arrives as the page's command 1024, after the form's own handling.
  QObject::connect(mColorDialog.get(), &ColorAdjustmentForm::Command, mColorDialog.get(),
                   [this](int aCommand) {
                     QMetaObject::invokeMethod(
                         mColorDialog.get(), [this, aCommand] { OnCommand(aCommand); }, Qt::QueuedConnection);
                   });
  mColorDialog->show();
}

void QvAcquisitionPage::OnColorWindowClosed() {
  if (!mColorDialog) return;
  mColorSettings = mColorDialog->GetValues();
  mColorDialog->hide();
  mColorDialog.release()->deleteLater();
}

void QvAcquisitionPage::OnBayerInterpolation() {
  mApp.m_bBayerInterpolation = mApp.m_bBayerInterpolation != 0 ? 0 : 1;
  mApp.SetChecked(qv_cmd::ID_DISPLAY_BAYER_INTERPOLATION, mApp.m_bBayerInterpolation != 0);
  QvDisplayEx& lDisplay = mApp.m_Display;
  if (!lDisplay.IsOpened()) return;
  for (uint16_t i = 0; i < ChannelCount(mApp); ++i) {
    if (i >= lDisplay.GetSubDisplayCount() || !lDisplay.IsDisplaying(i)) continue;
    for (uint16_t j = 0; j < lDisplay.GetSubDisplayCount(); ++j)
      lDisplay.SetSubDisplayFlag(j, mApp.GetDisplayFlags());
  }
}

// --- start and stop ---

void QvAcquisitionPage::OnStart() {
  mRefusedWithoutDevice = false;
  StartPlan lPlan;
  lPlan.mChannel = GetCurrentChannel();
  lPlan.mBuffer = &mApp.GetImageBuffer(lPlan.mChannel);
  QvDisplayEx& lDisplay = mApp.m_Display;
  lDisplay.SetRGBMode(0);
  if (!UpdateData(true)) return;
  char lTitle[128] = "";
  mApp.m_Config.GetName(lTitle, sizeof(lTitle) - 1);  // the capacity leaves out the terminating zero
  lPlan.mTitle = lTitle;
  lPlan.mFlags = mApp.GetDisplayFlags();
  if (mInvertDeinterlacing) lPlan.mFlags |= QvDisplayEx::FLAG_INVERT_DEINTERLACING;
  const uint16_t lCount = ChannelCount(mApp);
  lPlan.mColumns = QvDisplayEx::GetColumnCount(lCount);
  lPlan.mRows = QvDisplayEx::GetRowCount(lCount);
  lPlan.mWidth = uint16_t(lPlan.mBuffer->GetSizeX());
  lPlan.mHeight = uint16_t(lPlan.mBuffer->GetSizeY());
  if (lPlan.mWidth <= 4 || lPlan.mHeight <= 1) lPlan.mWidth = lPlan.mHeight = QvDisplayEx::DEFAULT_SIZE;
  lPlan.mWindowWidth = lPlan.mWidth;
  lPlan.mWindowHeight = lPlan.mHeight;
  PlaceBesideMainWindow(lPlan);
  QvDisplayEx::SetCurrentSystemDisplay(uint16_t(mDisplayAdapter));
  lPlan.mNoData = mApp.m_bMulticastNoData;
  lPlan.mMode = GetControls().GetCurSel(IDC_MODE);

  QvGrabber& lGrabber = *mApp.m_pGrabber;
  switch (lPlan.mMode) {
    case GRAB_SINGLE:
    case PLAYBACK_SINGLE:
      StartSingle(lPlan, lPlan.mMode == PLAYBACK_SINGLE);
      return;
    case GRAB_CONTINUOUS:
    case PLAYBACK_CONTINUOUS:
      if (!StartContinuous(lPlan, lPlan.mMode == PLAYBACK_CONTINUOUS)) return;
      break;
    case RECORDING:
      if (lGrabber.StartRecording(lPlan.mChannel, 0) != QV_RESULT_OK) {
        StartFailed();
        return;
      }
      break;
    default:
      return;
  }
  mLastImageOfLostDevice.invalidate();
  UpdateControls(true);
  GetControls().SetFocus(IDC_STOP);
}

// Where no window manager places it, a new display window would open at 0,0 over the main window's
// menu and tabs: it goes beside the main window instead, and covers none of its controls (the main
// window moves where that is the only way to leave them in view, and the window is smaller, showing
// the image scaled to fit, where the screen has no free place for the image's size).
void QvAcquisitionPage::PlaceBesideMainWindow(StartPlan& aPlan) const {
  QWidget* lMain = mApp.m_MainSheet.GetWindow();
  if (lMain == nullptr || lMain->screen() == nullptr) return;
  // The page just made current is laid out here, and the main window given the size its layout asks
  // for at once: the controls are read where they will be, not where the last page had them, without
  // waiting for the window system to answer the growth.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const QRect lArea = lMain->screen()->availableGeometry();
  const QSize lFrameAdds = lMain->frameGeometry().size() - lMain->size();
  const QSize lWanted =
      lMain->size().expandedTo(lMain->minimumSizeHint()).boundedTo(lArea.size() - lFrameAdds);
  if (lWanted != lMain->size()) lMain->resize(lWanted);
  const bool lDefault = aPlan.mWidth == QvDisplayEx::DEFAULT_SIZE;
  const QSize lImage(lDefault ? 640 : aPlan.mWidth, lDefault ? 480 : aPlan.mHeight);
  std::vector<QRect> lControls;
  for (const MainWindowControl& lControl : MainWindowControls(*lMain)) lControls.push_back(lControl.mPlace);
  const QRect lFrame = lMain->frameGeometry();
  // The display window's frame is taken to add what the main window's frame adds to its client area.
  const DisplayWindowPlan lPlan = PlanDisplayWindow(lFrame, lImage, lFrameAdds, lArea, lControls);
  if (lPlan.mMain != lFrame.topLeft()) lMain->move(lPlan.mMain);
  aPlan.mX = uint16_t(std::clamp(lPlan.mDisplay.x(), 0, QvDisplayEx::DEFAULT_POSITION - 1));
  aPlan.mY = uint16_t(std::clamp(lPlan.mDisplay.y(), 0, QvDisplayEx::DEFAULT_POSITION - 1));
  aPlan.mWindowWidth = uint16_t(std::clamp(lPlan.mSize.width(), 4, QvDisplayEx::DEFAULT_SIZE - 1));
  aPlan.mWindowHeight = uint16_t(std::clamp(lPlan.mSize.height(), 1, QvDisplayEx::DEFAULT_SIZE - 1));
  aPlan.mScaled = lPlan.mScaled;
}

void QvAcquisitionPage::FitFirstImage() {
  QvDisplayEx& lDisplay = mApp.m_Display;
  const uint16_t lSub = uint16_t(GetCurrentChannel().GetID());
  if (!mFitPending || !lDisplay.IsOpened() || lSub >= lDisplay.GetSubDisplayCount()) {
    mFitPending = false;
    KillTimer(TIMER_FIT);
    return;
  }
  if (lDisplay.GetPerformanceMonitor(lSub).GetImageCount() == 0) return;
  lDisplay.ZoomFit(lSub);
  mFitPending = false;
  KillTimer(TIMER_FIT);
}

std::string QvAcquisitionPage::NotAnswering() const {
  if (!mRefusedWithoutDevice) return {};
  QvErrorInfo lInfo;
  mApp.m_pGrabber->GetErrorInfo(&lInfo);
  if (lInfo.mResult != QV_RESULT_NOT_CONNECTED) return {};
  std::string lWhat = StreamDeviceName(*mApp.m_pGrabber) + " does not answer";
  if (mLastImageOfLostDevice.isValid())
    lWhat += Format("; no image for %.1f s", double(mLastImageOfLostDevice.elapsed()) / 1000.0);
  return lWhat + ". Start again once it is back.";
}

std::string QvAcquisitionPage::StartFailure() const {
  // The grabber's "not connected" after a device that stopped answering would send the user to the
  // device page; the device comes back on its own once it answers again.
  const std::string lNotAnswering = NotAnswering();
  return lNotAnswering.empty() ? ErrorText(*mApp.m_pGrabber) : lNotAnswering;
}

void QvAcquisitionPage::StartFailed() {
  // A start that did not happen leaves the page idle and says why.
  QvErrorInfo lInfo;
  mApp.m_pGrabber->GetErrorInfo(&lInfo);
  mRefusedWithoutDevice = lInfo.mResult == QV_RESULT_NOT_CONNECTED;
  qvp::ui::MessageBox(GetWidget(), "Could not start acquisition because " + StartFailure(), mApp.AppName());
  UpdateControls(false);
  GetControls().SetFocus(IDC_START);
}

void QvAcquisitionPage::OpenForContinuous(const StartPlan& aPlan) {
  QvDisplayEx& lDisplay = mApp.m_Display;
  const uint16_t lSub = uint16_t(aPlan.mChannel.GetID());
  mDisplayWatched = true;
  if (!lDisplay.IsOpened()) {
    // No host: the display window is a top-level window of its own.
    lDisplay.Open(nullptr, aPlan.mX, aPlan.mY, aPlan.mWindowWidth, aPlan.mWindowHeight, aPlan.mColumns,
                  aPlan.mRows, mFullScreen);
    lDisplay.SetWindowTitle(aPlan.mTitle.c_str());
    // A zoom waits for an image to apply to: the timer fits the first one the window shows.
    mFitPending = aPlan.mScaled && !mFullScreen;
    if (mFitPending) SetTimer(TIMER_FIT, 20);
    if (lDisplay.GetSubDisplayCount() > 1) lDisplay.FocusOnSubDisplay(lSub, true);
    return;
  }
  if (lDisplay.IsFocusedOnSubDisplay() && lDisplay.GetFocusedSubDisplay() != lSub &&
      lDisplay.GetSubDisplayCount() > 1)
    lDisplay.FocusOnSubDisplay(lSub, false);
}

void QvAcquisitionPage::OpenDisplayWindow(const StartPlan& aPlan, uint16_t aWidth, uint16_t aHeight) {
  QvDisplayEx& lDisplay = mApp.m_Display;
  const uint16_t lSub = uint16_t(aPlan.mChannel.GetID());
  if (lDisplay.IsOpened()) {
    if (lDisplay.IsFocusedOnSubDisplay() && lDisplay.GetFocusedSubDisplay() != lSub &&
        lDisplay.GetSubDisplayCount() > 1)
      lDisplay.FocusOnSubDisplay(lSub, false);
    return;
  }
  // The window goes where the start placed it, at the size placed: an image larger than the free place
  // beside the main window is shown scaled to fit rather than in a window over the main window's
  // controls (which a maximised window would be).
  uint16_t lWidth = aWidth, lHeight = aHeight;
  if (aPlan.mWindowWidth != 0 && aPlan.mWindowHeight != 0) {
    lWidth = aPlan.mWindowWidth;
    lHeight = aPlan.mWindowHeight;
  }
  if (lWidth <= 4 || lHeight <= 1) lWidth = lHeight = QvDisplayEx::DEFAULT_SIZE;
  lDisplay.Open(nullptr, aPlan.mX, aPlan.mY, lWidth, lHeight, aPlan.mColumns, aPlan.mRows, mFullScreen);
  if (!aPlan.mTitle.empty()) lDisplay.SetWindowTitle(aPlan.mTitle.c_str());
  if (lDisplay.GetSubDisplayCount() > 1) lDisplay.FocusOnSubDisplay(lSub, true);
}

void QvAcquisitionPage::StartSingle(const StartPlan& aPlan, bool aPlayback) {
  QvGrabber& lGrabber = *mApp.m_pGrabber;
  QvDisplayEx& lDisplay = mApp.m_Display;
  const uint32_t lGrabFlags = aPlayback ? QvGrabber::FLAG_GRAB_RECORDING : 0;
  const uint16_t lSub = uint16_t(aPlan.mChannel.GetID());
  UpdateControls(true);
  const uint32_t lFlags = aPlan.mFlags | QvDisplayEx::FLAG_WAIT;
  if (lGrabber.IsGrabbing(aPlan.mChannel)) lGrabber.StopGrabbing(aPlan.mChannel);
  if (aPlan.mNoData) {
    lGrabber.Trigger(aPlan.mChannel, lGrabFlags, uint8_t(mFrameCount));
  } else {
    if (mDisplayNormal) {
      if (aPlayback) {
        OpenForContinuous(aPlan);
      } else {
        OpenDisplayWindow(aPlan, uint16_t(aPlan.mBuffer->GetSizeX()), uint16_t(aPlan.mBuffer->GetSizeY()));
      }
    }
    UpdateRGBFilter();
    lDisplay.SetRGBFilter(lSub, *mRGBFilter);
    mAnotherHasStream.clear();
    for (uint32_t i = 0; i < mFrameCount; ++i) {
      // Each grab asks for one image with the grabber's word: none while another program's word is in
      // force, which the grab would take the stream back from (the kit's rule, as qv-grab --single).
      if (!aPlayback && LookAtStream(lGrabber, aPlan.mChannel).mHolder == qv_stream_rule::Holder::kAnother) {
        mAnotherHasStream =
            Format("%u of %u grabs not made: another program has the stream of %s", unsigned(mFrameCount - i),
                   unsigned(mFrameCount), StreamDeviceName(lGrabber).c_str());
        break;
      }
      if (lGrabber.Grab(aPlan.mChannel, *aPlan.mBuffer, lGrabFlags) != QV_RESULT_OK || !mDisplayNormal)
        continue;
      lDisplay.Display(*aPlan.mBuffer, lSub, lFlags);
      // The image is shown (the display waited for it): a window smaller than it fits it at once.
      if (aPlan.mScaled && !mFullScreen && i == 0) lDisplay.ZoomFit(lSub);
      SetTimer(TIMER_DISPLAY_WATCH, 500);
    }
    // The grabs are over: the stream is let go when the word in force is still the grabber's, so that a
    // program that waits for it gets it back.
    if (!aPlayback) LetStreamGo(lGrabber, aPlan.mChannel);
  }
  UpdateControls(false);
  GetControls().SetFocus(IDC_START);
}

bool QvAcquisitionPage::StartContinuous(const StartPlan& aPlan, bool aPlayback) {
  QvGrabber& lGrabber = *mApp.m_pGrabber;
  QvDisplayEx& lDisplay = mApp.m_Display;
  const uint32_t lGrabFlags = aPlayback ? QvGrabber::FLAG_GRAB_RECORDING : 0;
  const uint16_t lSub = uint16_t(aPlan.mChannel.GetID());
  const QvResult lResult = aPlan.mNoData ? lGrabber.StartContinuous(aPlan.mChannel, true, lGrabFlags)
                                         : lGrabber.StartGrabbing(aPlan.mChannel, *aPlan.mBuffer, lGrabFlags);
  if (lResult != QV_RESULT_OK && !aPlan.mNoData) {
    StartFailed();
    return false;
  }
  if (!aPlayback && !aPlan.mNoData) BeginStream(aPlan.mChannel, *aPlan.mBuffer);
  if (mDisplayNormal && !aPlan.mNoData) {
    OpenForContinuous(aPlan);
    if (!lDisplay.IsDisplaying(lSub)) {
      UpdateRGBFilter();
      lDisplay.SetRGBFilter(lSub, *mRGBFilter);
      lDisplay.StartDisplaying(*aPlan.mBuffer, lSub, mApp.GetDisplayFlags());
      SetTimer(TIMER_DISPLAY_WATCH, 500);
    }
  }
  return true;
}

void QvAcquisitionPage::OnStop() {
  // A start on a device that stopped answering says how long it has been without an image.
  if (!StoppedAnswering().empty()) mLastImageOfLostDevice = mSilence->mSince;
  // The grab's time without images ends with it.
  mSilence->Retire();
  mSilence->mLine.clear();
  mSilence->mStopped = false;
  const QvChannel lChannel = GetCurrentChannel();
  QvDisplayEx& lDisplay = mApp.m_Display;
  QvGrabber& lGrabber = *mApp.m_pGrabber;
  const uint16_t lSub = uint16_t(lChannel.GetID());
  if (lDisplay.IsOpened() && lSub < lDisplay.GetSubDisplayCount() && lDisplay.IsDisplaying(lSub)) {
    lDisplay.StopDisplaying(lSub);
    bool lAny = false;
    for (uint16_t i = 0; i < lDisplay.GetSubDisplayCount(); ++i) lAny = lAny || lDisplay.IsDisplaying(i);
    if (!lAny) KillTimer(TIMER_DISPLAY_WATCH);
  }
  const int lMode = GetControls().GetCurSel(IDC_MODE);
  if (lMode == GRAB_CONTINUOUS || lMode == PLAYBACK_CONTINUOUS) {
    if (mApp.m_bMulticastNoData) {
      lGrabber.StopContinuous(lChannel);
    } else if (lGrabber.IsGrabbing(lChannel)) {
      lGrabber.StopGrabbing(lChannel);
    }
  } else if (lMode == RECORDING && lGrabber.IsRecording(lChannel)) {
    lGrabber.StopRecording(lChannel);
  }
  if (IsSaving() && mStopSaving) mStopSaving();
  UpdateControls(false);
  GetControls().SetFocus(IDC_START);
}

void QvAcquisitionPage::StopEveryChannel() {
  QvGrabber& lGrabber = *mApp.m_pGrabber;
  for (uint16_t i = 0; i < ChannelCount(mApp); ++i) {
    const QvChannel lChannel(i, QvString(""));
    if (lGrabber.IsGrabbing(lChannel)) lGrabber.StopGrabbing(lChannel);
  }
}

void QvAcquisitionPage::OnCloseDisplay() {
  if (mApp.m_Display.IsOpened()) mApp.m_Display.Close();
  if (mApp.m_pCamera != nullptr) StopEveryChannel();
}

void QvAcquisitionPage::OnWindowDestroyed() {
  OnCloseDisplay();
  if (mColorDialog) {
    mColorSettings = mColorDialog->GetValues();
    mColorDialog.reset();
  }
}
