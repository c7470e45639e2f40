// The diagnostic page and its list dialog.
#include "QvDiagnosticPage.h"

#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QTableWidget>
#include <QWidget>
#include <algorithm>
#include <cstdio>

#include <qvp/ui/controls.h>

#include "DiagnosticReport.h"
#include "QvApp.h"

namespace {

using qvp::ui::ControlKind;
using qvp::ui::ControlSpec;
using qvp::ui::IDC_STATIC;
using Diag = QvDiagnosticPage;

// These ids tie rows to their boxes: a control whose mGroup holds one of them is placed inside
// that group, with its row and column counted there.
constexpr int kGoodGroup = 1500, kBadGroup = 1501, kInfoGroup = 1502;

// One row expands to two controls: a fixed label in the first column and the value in the second.
// The value's first text is the row number itself, so row 3 starts out showing "3".
#define QV_COUNTER_ROW(aGroup, aRow, aLabel, aId)                            \
  {.mId = IDC_STATIC, .mText = aLabel, .mRow = aRow, .mGroup = aGroup}, {    \
    .mId = aId, .mText = #aRow, .mRow = aRow, .mColumn = 1, .mGroup = aGroup \
  }
// Row n takes aIds[n - 1], so the order of the ids decides which counter stands beside which
// label. OnTimer fills the texts by the same index from Field(i); reordering the labels, the ids
// or the fields alone would put numbers beside the wrong names.
#define QV_COUNTER_BLOCK(aGroup, aIds)                                                              \
  QV_COUNTER_ROW(aGroup, 1, "Count", aIds[0]), QV_COUNTER_ROW(aGroup, 2, "Frame Overrun", aIds[1]), \
      QV_COUNTER_ROW(aGroup, 3, "Grabber FIFO Overrun", aIds[2]),                                   \
      QV_COUNTER_ROW(aGroup, 4, "Image Dropped", aIds[3]),                                          \
      QV_COUNTER_ROW(aGroup, 5, "Partial Line Missing", aIds[4]),                                   \
      QV_COUNTER_ROW(aGroup, 6, "Full Line Missing", aIds[5]),                                      \
      QV_COUNTER_ROW(aGroup, 7, "Expected Resend Count", aIds[6]),                                  \
      QV_COUNTER_ROW(aGroup, 8, "Ignored Packet Count", aIds[7]),                                   \
      QV_COUNTER_ROW(aGroup, 9, "Lost Packet Count", aIds[8]),                                      \
      QV_COUNTER_ROW(aGroup, 10, "Resend Request Count", aIds[9]),                                  \
      QV_COUNTER_ROW(aGroup, 11, "Start Packet Count", aIds[10]),                                   \
      QV_COUNTER_ROW(aGroup, 12, "Unexpected Resend Count", aIds[11])

// Dialog 154.
constexpr ControlSpec kControls[] = {
    {.mId = kGoodGroup, .mKind = ControlKind::kGroup, .mText = "Good images", .mRow = 0, .mRowSpan = 3},
    {.mId = kBadGroup,
     .mKind = ControlKind::kGroup,
     .mText = "Bad images",
     .mRow = 0,
     .mColumn = 1,
     .mRowSpan = 3},
    QV_COUNTER_BLOCK(kGoodGroup, Diag::kGoodFields),
    QV_COUNTER_BLOCK(kBadGroup, Diag::kBadFields),
    {.mId = Diag::IDC_START, .mKind = ControlKind::kButton, .mText = "Start", .mRow = 0, .mColumn = 2},
    {.mId = Diag::IDC_SAVE, .mKind = ControlKind::kButton, .mText = "Save...", .mRow = 1, .mColumn = 2},
    {.mId = kInfoGroup, .mKind = ControlKind::kGroup, .mText = "Information", .mRow = 2, .mColumn = 2},
    {.mId = IDC_STATIC, .mText = "Error Types", .mRow = 0, .mGroup = kInfoGroup},
    {.mId = Diag::IDC_ERROR_TYPES, .mRow = 1, .mGroup = kInfoGroup},
    {.mId = Diag::IDC_SHOW_ERROR_TYPES,
     .mKind = ControlKind::kButton,
     .mText = "Show...",
     .mRow = 2,
     .mGroup = kInfoGroup},
    {.mId = IDC_STATIC, .mText = "Missed Image ID", .mRow = 3, .mGroup = kInfoGroup},
    {.mId = Diag::IDC_MISSED_IDS, .mRow = 4, .mGroup = kInfoGroup},
    {.mId = Diag::IDC_SHOW_MISSED_IDS,
     .mKind = ControlKind::kButton,
     .mText = "Show...",
     .mRow = 5,
     .mGroup = kInfoGroup},
};

// Dialog 155: the list is made in OnInitDialog, above the button.
constexpr ControlSpec kInfoControls[] = {
    {.mId = qvp::ui::IDOK, .mKind = ControlKind::kDefaultButton, .mText = "OK", .mRow = 1},
};

// These buttons work on the statistics of a running test, so they are enabled and disabled
// together with it.
constexpr int kActionButtons[] = {Diag::IDC_SAVE, Diag::IDC_SHOW_ERROR_TYPES, Diag::IDC_SHOW_MISSED_IDS};

// The largest 64-bit value has 20 digits, so 24 characters hold it with the terminating zero.
std::string CountText(unsigned long aValue) {
  char lText[24];
  std::snprintf(lText, sizeof lText, "%lu", aValue);
  return lText;
}

// A sub-display shows images, or a data channel of the camera's grabber grabs.
bool DisplayingOrGrabbing(QvApp& aApp) {
  for (unsigned short i = 0; i < aApp.m_Display.GetSubDisplayCount(); ++i)
    if (aApp.m_Display.IsDisplaying(i)) return true;
  // With no camera there are no channels to ask about, so only the sub-displays count.
  if (aApp.m_pCamera == nullptr) return false;
  QvGrabber& lGrabber = aApp.m_pCamera->GetGrabber();
  const uint16_t lChannels = lGrabber.GetDevice().GetChannelCount();
  for (uint16_t i = 0; i < lChannels; ++i)
    if (lGrabber.IsGrabbing(QvChannel(i, QvString("")))) return true;
  return false;
}

}  // namespace

QvDiagnosticInfoDlg::QvDiagnosticInfoDlg(QWidget* aParent) : Dialog(kInfoControls, "Info", aParent) {}

// Builds the table from mColumns, which must be set before the dialog is shown because the columns
// are read only here.
bool QvDiagnosticInfoDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  mList = new QTableWidget(GetWidget());
  mList->setObjectName(QString::number(IDC_LIST));
  mList->setSelectionBehavior(QAbstractItemView::SelectRows);
  mList->setShowGrid(true);
  mList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  mList->verticalHeader()->hide();
  mList->setColumnCount(int(mColumns.size()));
  // Rows are the first column's; the other columns fill the rows that exist.
  const size_t lRows = mColumns.empty() ? 0 : mColumns.front().mRows.size();
  mList->setRowCount(int(lRows));
  for (size_t i = 0; i < mColumns.size(); ++i) {
    const QvDiagnosticColumn& lColumn = mColumns[i];
    auto* lHeader = new QTableWidgetItem(QString::fromStdString(lColumn.mTitle));
    lHeader->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    mList->setHorizontalHeaderItem(int(i), lHeader);
    mList->setColumnWidth(int(i), lColumn.mWidth);
    // The bound keeps both sides in range. With 3 rows in the first column, a column of 5 shows
    // its first 3 entries, and a column of 2 leaves its last cell blank.
    for (size_t j = 0; j < std::min(lRows, lColumn.mRows.size()); ++j)
      mList->setItem(int(j), int(i), new QTableWidgetItem(QString::fromStdString(lColumn.mRows[j])));
  }
  // The template puts the OK button in row 1, which leaves row 0 of the grid free for the table.
  if (auto* lGrid = qobject_cast<QGridLayout*>(GetWidget()->layout())) lGrid->addWidget(mList, 0, 0);
  return true;
}

QvDiagnosticPage::QvDiagnosticPage() : PropertyPage("Diagnostic", kControls) {
  // The template's own texts until a test shows counters.
  for (int i = 0; i < ImageStatistics::FIELD_COUNT; ++i) mGoodTexts[i] = mBadTexts[i] = CountText(i + 1);
}

// The connection is cut first because its lambda holds this page: a window destroyed later must
// not call into a page that is already gone.
QvDiagnosticPage::~QvDiagnosticPage() {
  QObject::disconnect(mWindowGone);
  StopTest();
}

bool QvDiagnosticPage::OnInitDialog() {
  PropertyPage::OnInitDialog();
  for (const auto* lFields : {&kGoodFields, &kBadFields})
    for (int lId : *lFields)
      if (auto* lLabel = qobject_cast<QLabel*>(qvp::ui::FindControl(GetWidget(), lId)))
        lLabel->setAlignment(Qt::AlignCenter);
  for (int lId : {IDC_ERROR_TYPES, IDC_MISSED_IDS})
    if (auto* lLabel = qobject_cast<QLabel*>(qvp::ui::FindControl(GetWidget(), lId)))
      lLabel->setAlignment(Qt::AlignCenter);
  // Buttons and caption are set from the actual test state rather than from the template, so they
  // agree with IsTesting whenever the window is made.
  for (int lId : kActionButtons) GetControls().Enable(lId, IsTesting());
  GetControls().SetText(IDC_START, IsTesting() ? "Stop" : "Start");
  // A test ends with the page's window, however the window goes.
  QObject::disconnect(mWindowGone);
  // The connection has no receiver object that would end it with the page, so its handle is kept
  // for the destructor and for the next OnInitDialog. Dropping the old one first leaves at most
  // one in force.
  mWindowGone = QObject::connect(GetWidget(), &QObject::destroyed, [this] { StopTest(); });
  return true;
}

// The texts, not the widgets, hold the page's values. OnTimer changes the texts and then calls
// UpdateData(false) to bring them to the labels.
void QvDiagnosticPage::DoDataExchange(qvp::ui::DataExchange& aExchange) {
  for (int i = 0; i < ImageStatistics::FIELD_COUNT; ++i) {
    aExchange.Text(kGoodFields[i], mGoodTexts[i]);
    aExchange.Text(kBadFields[i], mBadTexts[i]);
  }
  aExchange.Text(IDC_ERROR_TYPES, mErrorTypesText);
  aExchange.Text(IDC_MISSED_IDS, mMissedIDsText);
}

// Sends the user back to the sheet's first page; a page without a sheet stays where it is.
void QvDiagnosticPage::Refuse() {
  if (qvp::ui::PropertySheet* lSheet = GetSheet()) lSheet->SetActivePage(0);
}

bool QvDiagnosticPage::WinHelp(uint32_t, uint32_t) {
  QvMainSheet::OpenHelpTopic(IDD);
  return true;
}

// The page opens only when a buffer has been set up and nothing is displaying or grabbing. Each
// refusal shows its message, switches to the first page and returns false before the base class is
// asked. Without an application object both checks are skipped.
bool QvDiagnosticPage::OnSetActive() {
  QvApp* lApp = QvApp::Get();
  if (lApp != nullptr) {
    // A buffer of one byte is the application's placeholder: no acquisition has shaped it yet.
    if (lApp->GetImageBuffer(DiagnosticChannel()).GetCapacity() <= 1) {
      lApp->Message(kSetUpBuffer);
      Refuse();
      return false;
    }
    if (DisplayingOrGrabbing(*lApp)) {
      lApp->Message(kStopFirst);
      Refuse();
      return false;
    }
  }
  return PropertyPage::OnSetActive();
}

// The test is stopped before the base class decides, so it has ended even if the base class then
// refuses to leave the page.
bool QvDiagnosticPage::OnKillActive() {
  StopTest();
  return PropertyPage::OnKillActive();
}

void QvDiagnosticPage::OnCancel() { StopTest(); }

// Errors thrown while starting a test, building a list or saving end here as a message, so they do
// not travel on into the event loop. The start button toggles between starting and stopping; the
// other buttons do nothing unless a test is running.
void QvDiagnosticPage::OnCommand(int aId) {
  QvApp* lApp = QvApp::Get();
  try {
    switch (aId) {
      case IDC_START:
        if (IsTesting()) {
          StopTest();
        } else {
          StartTest();
        }
        return;
      case IDC_SAVE:
        if (IsTesting()) SaveReport();
        return;
      case IDC_SHOW_ERROR_TYPES:
        if (IsTesting()) ShowList(ErrorTypeColumns());
        return;
      case IDC_SHOW_MISSED_IDS:
        if (IsTesting()) ShowList(MissedImageIDColumns());
        return;
      default:
        return;
    }
  } catch (const QvErrorInfo& lError) {
    if (lApp != nullptr) lApp->Message(lError.mMessage);
  } catch (...) {
    if (lApp != nullptr) lApp->Message("Unexpected exception");
  }
}

// Needs a grabber and otherwise returns quietly. The thread is created before the window is
// touched, so if its construction throws, the caption still reads "Start", no timer runs and
// OnCommand reports the error.
void QvDiagnosticPage::StartTest() {
  QvApp* lApp = QvApp::Get();
  if (lApp == nullptr || lApp->m_pGrabber == nullptr) return;
  QvImageBuffer& lBuffer = lApp->GetImageBuffer(DiagnosticChannel());
  // The queue length is worked out from both the buffer's present queue size and its capacity,
  // while the capacity itself goes to the thread unchanged.
  const uint32_t lCount = DiagnosticQueueCount(lBuffer.GetQueueSize(), lBuffer.GetCapacity());
  mDiagnosticThread = std::make_unique<DiagnosticThread>(lApp->m_pGrabber, lBuffer.GetCapacity(), lCount);
  if (!HasWindow()) return;
  GetControls().SetText(IDC_START, "Stop");
  SetTimer(TIMER_ID, TIMER_MS);
  for (int lId : kActionButtons) GetControls().Enable(lId, true);
}

// Called from the start button, on leaving or cancelling the page, when the window is destroyed
// and from the destructor, so it must also work with no test running: resetting an empty pointer
// does nothing. The timer is killed before the thread object goes. The counter texts are left
// alone, so the last numbers stay on the page.
void QvDiagnosticPage::StopTest() {
  if (HasWindow()) {
    for (int lId : kActionButtons) GetControls().Enable(lId, false);
    KillTimer(TIMER_ID);
  }
  mDiagnosticThread.reset();
  if (HasWindow()) GetControls().SetText(IDC_START, "Start");
}

// A tick for another timer, or one that arrives after the test has ended, is ignored, because
// there is no thread object left to read.
void QvDiagnosticPage::OnTimer(uint32_t aId) {
  if (aId != TIMER_ID || !IsTesting()) return;
  {
    // The gate is held only while the numbers are copied into texts. The inner block releases it
    // before UpdateData, so the test does not wait for the widgets.
    QvGateLock lLock(mDiagnosticThread->mStatisticsGate);
    const DiagnosticStatistics& lStats = mDiagnosticThread->GetStatistics();
    for (int i = 0; i < ImageStatistics::FIELD_COUNT; ++i) {
      mGoodTexts[i] = CountText(lStats.mGoodImages.Field(i));
      mBadTexts[i] = CountText(lStats.mBadImages.Field(i));
    }
    // This is the number of different error codes, not of errors: if one code occurred 5 times and
    // another 3 times, the label shows "2" and the list shows the 5 and the 3.
    mErrorTypesText = CountText(lStats.mErrorCounts.size());
    mMissedIDsText = CountText(lStats.mMissedImageIDs.size());
  }
  UpdateData(false);
}

// Returns a copy made under the gate, so the list can be shown without holding it. Without a test,
// the result has its headings but no rows.
std::vector<QvDiagnosticColumn> QvDiagnosticPage::ErrorTypeColumns() const {
  std::vector<QvDiagnosticColumn> lColumns = {{.mTitle = "Error type", .mWidth = 250, .mRows = {}},
                                              {.mTitle = "Count", .mWidth = 75, .mRows = {}}};
  if (!IsTesting()) return lColumns;
  QvGateLock lLock(mDiagnosticThread->mStatisticsGate);
  for (const auto& [lCode, lCount] : mDiagnosticThread->GetStatistics().mErrorCounts) {
    // Both columns grow by one entry per code, which keeps each count on the same row as its
    // message.
    lColumns[0].mRows.push_back(OstrelStatusMessage(lCode));
    lColumns[1].mRows.push_back(CountText(lCount));
  }
  return lColumns;
}

// Works like ErrorTypeColumns, with a single column holding one row per missed image.
std::vector<QvDiagnosticColumn> QvDiagnosticPage::MissedImageIDColumns() const {
  std::vector<QvDiagnosticColumn> lColumns = {{.mTitle = "Missed Image ID", .mWidth = 100, .mRows = {}}};
  if (!IsTesting()) return lColumns;
  QvGateLock lLock(mDiagnosticThread->mStatisticsGate);
  for (uint32_t lID : mDiagnosticThread->GetStatistics().mMissedImageIDs)
    lColumns[0].mRows.push_back(CountText(lID));
  return lColumns;
}

void QvDiagnosticPage::ShowList(std::vector<QvDiagnosticColumn> aColumns) {
  // The test goes on while the list shows.
  QvDiagnosticInfoDlg lDialog(GetWidget());
  // The columns go in before DoModal, because the dialog fills its table while it is being
  // initialised. They are a snapshot, so numbers that change while the list is open do not appear
  // in it.
  lDialog.SetColumns(std::move(aColumns));
  lDialog.DoModal();
}

void QvDiagnosticPage::SaveReport() {
  QvApp* lApp = QvApp::Get();
  if (lApp == nullptr) return;
  QvFileDialogRequest lRequest;
  lRequest.mDefaultExtension = "txt";
  // The filter is a series of name and pattern pairs separated by bars, closed by a double bar.
  lRequest.mFilter = "Text Files (*.txt)|*.txt|All files (*.*)|*.*||";
  lRequest.mConfirmOverwrite = true;
  std::string lPath;
  // A false result means no path was chosen, so nothing is written and no message appears.
  if (!lApp->GetFileDialogs().Show(nullptr, lRequest, lPath)) return;
  if (!WriteDiagnosticReport(lPath, *mDiagnosticThread)) lApp->Message(kCannotCreate);
}
