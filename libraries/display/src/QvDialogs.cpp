// The display window's dialogs.
#include "QvDialogs.h"

#include <QCloseEvent>
#include <QDialog>
#include <cstdio>

#include "QvDisplayEx.h"
#include "QvWindow.h"
#include "qvp/ui/message_box.h"

using qvp::ui::ControlKind;
using qvp::ui::ControlSpec;
using qvp::ui::IDC_STATIC;

namespace {

// A caption and its value label share a row number. Only the value labels have ids of their own,
// because Refresh writes to them by id; the "N/A" texts are replaced before the dialog first
// shows.
constexpr ControlSpec kProperties[] = {
    {IDC_STATIC, ControlKind::kLabel, "Frame rate (fps)", 0, 0},
    {QvProperties::IDC_FRAME_RATE, ControlKind::kLabel, "N/A", 0, 1},
    {IDC_STATIC, ControlKind::kLabel, "Average Frame rate (fps)", 1, 0},
    {QvProperties::IDC_AVERAGE_FRAME_RATE, ControlKind::kLabel, "N/A", 1, 1},
    {IDC_STATIC, ControlKind::kLabel, "Good Frames", 2, 0},
    {QvProperties::IDC_GOOD_FRAMES, ControlKind::kLabel, "N/A", 2, 1},
    {IDC_STATIC, ControlKind::kLabel, "Bad Frames", 3, 0},
    {QvProperties::IDC_BAD_FRAMES, ControlKind::kLabel, "N/A", 3, 1},
    {IDC_STATIC, ControlKind::kLabel, "Zoom Ratio", 4, 0},
    {QvProperties::IDC_ZOOM_RATIO, ControlKind::kLabel, "N/A", 4, 1},
};

constexpr ControlSpec kZoomRatio[] = {
    {QvZoomRatioDialog::IDC_RATIO, ControlKind::kEdit, "", 0, 0, 1, 2},
    {qvp::ui::IDOK, ControlKind::kDefaultButton, "OK", 1, 0},
    {qvp::ui::IDCANCEL, ControlKind::kButton, "Cancel", 1, 1},
};

std::string Format(const char* aFormat, double aValue) {
  char text[64];
  // snprintf cuts the text to 63 characters and ends it with a null, so a huge value cannot
  // overrun the buffer.
  std::snprintf(text, sizeof(text), aFormat, aValue);
  return text;
}

}  // namespace

// Enter is OK, the close box and Escape close.
class QvProperties::View : public QDialog {
 public:
  View(QvProperties& aOwner, QWidget* aParent) : QDialog(aParent), mOwner(aOwner) {}
  void accept() override {
    // The base call hides the dialog first; the owner then only queues its notification, so mOwner
    // is still valid when this returns.
    QDialog::accept();
    mOwner.OnOK();
  }
  void reject() override {
    QDialog::reject();
    mOwner.OnClose();
  }

 private:
  QvProperties& mOwner;
};

QvProperties::QvProperties(QvWindow* aWindow, QvDisplayEx& aDisplay, const unsigned short* aSubDisplay)
    : Window(kProperties), mWindow(aWindow), mDisplay(aDisplay), mSubDisplay(aSubDisplay) {}

QvProperties::QvProperties(QWidget* aOwner, std::function<void()> aClosed, QvDisplayEx& aDisplay,
                           const unsigned short* aSubDisplay)
    : Window(kProperties),
      mOwner(aOwner),
      mClosed(std::move(aClosed)),
      mDisplay(aDisplay),
      mSubDisplay(aSubDisplay) {}

// The timer exists only once a window is attached. The notification queued here copies its targets
// and does not capture this object, so it may run after the object is gone.
QvProperties::~QvProperties() {
  if (HasWindow()) KillTimer(TIMER_REFRESH);
  DestroyWindowObjects();
  NotifyWindow();
}

void QvProperties::Create(QWidget* aParent) {
  auto* view = new View(*this, aParent);
  view->setModal(false);
  view->setWindowTitle("Sub-Display Properties");
  // The window must be attached before OnInitDialog, since Refresh returns at once without one.
  // Showing comes last, so the first values are already in place.
  AttachWindow(view);
  OnInitDialog();
  view->show();
}

bool QvProperties::OnInitDialog() {
  // The first fill passes false and shows the monitor's figures even when it is stopped; from the
  // first timer tick, 500 ms later, a stopped monitor gives dashes.
  Refresh(false);
  SetTimer(TIMER_REFRESH, 500);
  return true;
}

void QvProperties::OnTimer(uint32_t aId) {
  if (aId == TIMER_REFRESH) Refresh(true);
}

void QvProperties::OnOK() { NotifyWindow(); }
void QvProperties::OnClose() { NotifyWindow(); }

void QvProperties::Refresh(bool aLive) {
  if (!HasWindow()) return;
  // The index is read through the pointer at each refresh, so the dialog follows its owner to
  // another sub-display without being reopened.
  unsigned short sub = *mSubDisplay;
  GetWidget()->setWindowTitle(QString::asprintf("Sub-Display %u Properties", unsigned(sub)));
  qvp::ui::Controls& controls = GetControls();
  auto& monitor = const_cast<QvPerfMonitor&>(mDisplay.GetPerformanceMonitor(sub));
  bool stopped = aLive && !monitor.IsRunning();
  auto put = [&](int aId, const std::string& aText) { controls.SetText(aId, stopped ? "-----" : aText); };
  put(IDC_FRAME_RATE, Format("%3.3f", monitor.GetFrameRate()));
  put(IDC_AVERAGE_FRAME_RATE, Format("%3.3f", monitor.GetAverageFrameRate()));
  put(IDC_GOOD_FRAMES, std::to_string(monitor.GetImageCount()));
  put(IDC_BAD_FRAMES, std::to_string(monitor.GetBadImageCount()));
  put(IDC_ZOOM_RATIO, Format("%3.3f", mDisplay.GetSubDisplayInfo(sub).mZoomRatio));
}

// The window deletes this dialog when the notification arrives, never during a call of its own.
void QvProperties::NotifyWindow() {
  // The constructor used decides the route: a callback goes to mOwner, otherwise the window gets
  // ID_CLOSE_PROPERTIES.
  if (mClosed) {
    QPointer<QWidget> owner = mOwner;
    if (owner == nullptr) return;
    QMetaObject::invokeMethod(
        owner,
        [owner, closed = mClosed] {
          if (owner) closed();
        },
        Qt::QueuedConnection);
    return;
  }
  QPointer<QvWindow> window = mWindow;
  if (window == nullptr) return;
  QMetaObject::invokeMethod(
      window,
      [window] {
        if (window) window->OnCommand(QvWindow::ID_CLOSE_PROPERTIES);
      },
      Qt::QueuedConnection);
}

QvZoomRatioDialog::QvZoomRatioDialog(QWidget* aParent) : Dialog(kZoomRatio, "Enter zoom ratio", aParent) {}

void QvZoomRatioDialog::DoDataExchange(qvp::ui::DataExchange& aExchange) {
  // These are the same limits that QvDisplayEx::ZoomRatio accepts, so a ratio within them is not
  // refused there.
  aExchange.Double(IDC_RATIO, mRatio, 0.001, 1000.0);
}
