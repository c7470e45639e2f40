// The device page in the main sheet: the logic over the page's widgets, typing reported as changes,
// dropped files, the wait cursor and posted messages.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QMetaObject>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "QvApp.h"
#include "QvDeviceDlg.h"

using namespace device_page;

namespace {

// Edits whose typing is a change of the page.
constexpr int kTypedFields[] = {IDC_DEVICE_NAME, IDC_CAMERA,       IDC_PACKET_SIZE, IDC_ANSWER,
                                IDC_RETRIES,     IDC_FIRST_PACKET, IDC_PACKET,      IDC_REQUEST,
                                IDC_IP_ADDRESS,  IDC_IP_NAME,      IDC_MAC_0,       IDC_MAC_1,
                                IDC_MAC_2,       IDC_MAC_3,        IDC_MAC_4,       IDC_MAC_5};

}  // namespace

// Files dropped on the page: the first local one is opened.
class QvDeviceDlg::DropFilter : public QObject {
 public:
  // The watched widget becomes the filter's parent, so Qt deletes the filter together with the
  // widget. The page is held by reference only and must stay alive as long as events can arrive.
  DropFilter(QvDeviceDlg& aPage, QWidget* aWidget) : QObject(aWidget), mPage(aPage) {}

 protected:
  // Returning true ends an event here, so the widget itself never sees a drag entering or a drop.
  // Other event types return false and go on to the widget untouched.
  bool eventFilter(QObject*, QEvent* aEvent) override {
    if (aEvent->type() == QEvent::DragEnter) {
      auto* lEnter = static_cast<QDragEnterEvent*>(aEvent);
      if (lEnter->mimeData()->hasUrls()) lEnter->acceptProposedAction();
      return true;
    }
    if (aEvent->type() != QEvent::Drop) return false;
    auto* lDrop = static_cast<QDropEvent*>(aEvent);
    std::vector<std::string> lFiles;
    // Links that are not local files are skipped. A drop made up only of web links therefore still
    // reaches the logic, with an empty list.
    for (const QUrl& lUrl : lDrop->mimeData()->urls())
      if (lUrl.isLocalFile()) lFiles.push_back(lUrl.toLocalFile().toStdString());
    lDrop->acceptProposedAction();
    if (mPage.HasWindow()) {
      mPage.mLogic.Attach(&mPage.GetControls(), mPage.GetWidget());
      mPage.mLogic.OnDropFiles(lFiles);
    }
    return true;
  }

 private:
  QvDeviceDlg& mPage;
};

// The three hooks let the logic reach the sheet, the cursor and the event loop without knowing
// about Qt's windows.
QvDeviceDlg::QvDeviceDlg(QvApp& aApp)
    : PropertyPage("Device", QvDeviceDlgLogic::GetControlTable()), mLogic(aApp) {
  mLogic.mPageModified = [this](bool aModified) {
    if (HasWindow()) SetModified(aModified);
  };
  // Qt stacks override cursors, so each call with true needs a matching call with false, or the
  // wait cursor stays.
  mLogic.mWaitCursor = [](bool aOn) {
    if (aOn)
      QApplication::setOverrideCursor(Qt::WaitCursor);
    else
      QApplication::restoreOverrideCursor();
  };
  // The queued connection runs the call from the event loop after the current handler has
  // returned. With the widget as target, Qt drops a call still pending when the widget is
  // destroyed.
  mLogic.mPost = [this](std::function<void()> aCall) {
    QObject* lTarget = HasWindow() ? static_cast<QObject*>(GetWidget()) : QApplication::instance();
    QMetaObject::invokeMethod(lTarget, std::move(aCall), Qt::QueuedConnection);
  };
}

QvDeviceDlg::~QvDeviceDlg() { mLogic.Attach(nullptr); }

// The logic is attached before anything else and initialised last, once the edits, signals and
// drop filter are in place.
bool QvDeviceDlg::OnInitDialog() {
  QWidget* lWidget = GetWidget();
  mLogic.Attach(&GetControls(), lWidget);
  for (int lId : {IDC_CAMERA, IDC_DEVICE_INFO})
    if (auto* lEdit = qobject_cast<QLineEdit*>(qvp::ui::FindControl(lWidget, lId))) lEdit->setReadOnly(true);
  // The signal textEdited fires for the user's typing but not for setText, so values filled in by
  // code do not come back as commands.
  for (int lId : kTypedFields) {
    if (auto* lEdit = qobject_cast<QLineEdit*>(qvp::ui::FindControl(lWidget, lId)))
      QObject::connect(lEdit, &QLineEdit::textEdited, lEdit, [this, lId] { OnCommand(lId); });
  }
  // Wide enough for any address: a narrow column would show only its end.
  if (auto* lAddress = qobject_cast<QLineEdit*>(qvp::ui::FindControl(lWidget, IDC_IP_ADDRESS))) {
    // The style adds its own frame and margins to the text size, so the minimum width follows the
    // current style and font.
    QStyleOptionFrame lFrame;
    lFrame.initFrom(lAddress);
    const QSize lText(lAddress->fontMetrics().horizontalAdvance(QStringLiteral("255.255.255.255")) + 8,
                      lAddress->fontMetrics().height());
    lAddress->setMinimumWidth(
        lAddress->style()->sizeFromContents(QStyle::CT_LineEdit, &lFrame, lText, lAddress).width());
  }
  lWidget->setAcceptDrops(true);
  lWidget->installEventFilter(new DropFilter(*this, lWidget));
  mLogic.InitDialog();
  return true;
}

// Without a window there is nothing to check, so leaving the page is allowed.
bool QvDeviceDlg::OnKillActive() {
  if (!HasWindow()) return true;
  mLogic.Attach(&GetControls(), GetWidget());
  return mLogic.OnKillActive();
}

bool QvDeviceDlg::WinHelp(uint32_t, uint32_t) {
  QvMainSheet::OpenHelpTopic(device_page::IDD);
  return true;
}

void QvDeviceDlg::OnFileNew() {
  if (!HasWindow()) return;
  mLogic.Attach(&GetControls(), GetWidget());
  mLogic.OnFileNew();
}

void QvDeviceDlg::OnFileOpen() {
  if (!HasWindow()) return;
  mLogic.Attach(&GetControls(), GetWidget());
  mLogic.OnFileOpen();
}

void QvDeviceDlg::DoDataExchange(qvp::ui::DataExchange& aExchange) {
  mLogic.Attach(&GetControls(), GetWidget());
  mLogic.Exchange(aExchange);
}

void QvDeviceDlg::OnCommand(int aId) {
  if (!HasWindow()) return;
  mLogic.Attach(&GetControls(), GetWidget());
  mLogic.OnCommand(aId);
}
