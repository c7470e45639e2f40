// Context help of the device page's dialogs: F1 over a control of the multicast dialog or the time-out
// calculator shows the control's entry of the manual shipped in the build, also with the main sheet
// open beneath the dialog; a control without an entry shows nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include <qvp/ui/context_help.h>
#include <qvp/ui/message_box.h>
#include <qvp/ui/shell.h>

#include "QvApp.h"
#include "QvMainSheet.h"
#include "QvMulticastingDialog.h"
#include "QvTimeoutDialog.h"
#include "qv_ui_test.h"
#include "temp_folder.h"

namespace {

using Multicast = QvMulticastingDialogLogic;
using Calculator = QvTimeoutDialogLogic;
using Popups = std::vector<std::pair<int, std::string>>;

std::map<uint32_t, std::string> ManualEntries() {
  std::ifstream lFile(QvMainSheet::HelpFilePath());
  EXPECT_TRUE(lFile.good()) << "the manual is in the build: " << QvMainSheet::HelpFilePath();
  std::stringstream lText;
  lText << lFile.rdbuf();
  return qvp::ui::ReadHelpEntries(lText.str());
}

// A control, the context number of its entry (0: none) and a word its entry names it by.
struct HelpRow {
  int mControl;
  uint32_t mContext = 0;
  const char* mLabel = "";
};

const HelpRow kMulticastHelp[] = {
    {.mControl = Multicast::IDC_ENABLED, .mContext = 0x808B0404, .mLabel = "Enabled"},
    {.mControl = Multicast::IDC_ADDRESS, .mContext = 0x808B0403, .mLabel = "Address"},
    {.mControl = Multicast::IDC_ADDRESS_3, .mContext = 0x808B0403, .mLabel = "Address"},
    {.mControl = Multicast::IDC_MASTER, .mContext = 0x808B0405, .mLabel = "This application is master"},
    {.mControl = Multicast::IDC_DO_NOT_JOIN, .mContext = 0x808B0468, .mLabel = "Do not join group"},
    {.mControl = qvp::ui::IDOK},
};

// The up-downs of the request time and the packet size show their edits' entries.
const HelpRow kCalculatorHelp[] = {
    {.mControl = Calculator::IDC_IMAGE_SIZE, .mContext = 0x808D0415, .mLabel = "Image Size"},
    {.mControl = Calculator::IDC_LINK_TYPE, .mContext = 0x808D0414, .mLabel = "Link Type"},
    {.mControl = Calculator::IDC_REQUEST_TIME,
     .mContext = 0x808D0417,
     .mLabel = "Maximum total request time"},
    {.mControl = Calculator::IDC_REQUEST_TIME_SPIN,
     .mContext = 0x808D0417,
     .mLabel = "Maximum total request time"},
    {.mControl = Calculator::IDC_PACKET_SIZE, .mContext = 0x808D041C, .mLabel = "Packet Size"},
    {.mControl = Calculator::IDC_PACKET_SIZE_SPIN, .mContext = 0x808D041C, .mLabel = "Packet Size"},
    {.mControl = Calculator::IDC_FIRST_PACKET, .mContext = 0x808D0419, .mLabel = "First Packet Timeout"},
    {.mControl = Calculator::IDC_PACKET, .mContext = 0x808D041B, .mLabel = "Packet Timeout"},
    {.mControl = Calculator::IDC_REQUEST, .mContext = 0x808D041A, .mLabel = "Request Timeout"},
    {.mControl = Calculator::IDC_WIDTH},
    {.mControl = Calculator::IDC_LINE_SCAN},
};

// The widget F1 goes to: an up-down control's arrow takes the focus, the others themselves.
QWidget* FocusOf(QWidget* aWindow, int aId) {
  QWidget* lControl = qvp::ui::FindControl(aWindow, aId);
  if (lControl == nullptr) return nullptr;
  if (auto* lArrow = lControl->findChild<QToolButton*>()) return lArrow;
  return lControl;
}

Popups PressF1(QWidget* aWindow, int aId) {
  qvp::ui::RecordingHelpPopups lPopups;
  QWidget* lWidget = FocusOf(aWindow, aId);
  EXPECT_NE(nullptr, lWidget) << "control " << aId;
  if (lWidget == nullptr) return {};
  lWidget->setFocus();
  QTest::keyClick(lWidget, Qt::Key_F1);
  Popups lShown;
  for (const auto& lItem : lPopups.mShown) lShown.emplace_back(lItem.mControl, lItem.mText);
  return lShown;
}

// Each row's control shows its entry, or nothing; the entry names the control.
void CheckHelp(QWidget* aWindow, std::span<const HelpRow> aRows,
               const std::map<uint32_t, std::string>& aEntries) {
  for (const HelpRow& lRow : aRows) {
    const Popups lShown = PressF1(aWindow, lRow.mControl);
    if (lRow.mContext == 0) {
      EXPECT_EQ(Popups{}, lShown) << "control " << lRow.mControl << " has no entry";
      continue;
    }
    const auto lEntry = aEntries.find(lRow.mContext);
    ASSERT_NE(aEntries.end(), lEntry) << "the manual has " << qvp::ui::HelpEntryAnchor(lRow.mContext);
    EXPECT_EQ((Popups{{lRow.mControl, lEntry->second}}), lShown) << "control " << lRow.mControl;
    EXPECT_NE(std::string::npos, lEntry->second.find(lRow.mLabel)) << lEntry->second;
  }
}

// The dialog's table gives each control of the rows the row's number, and nothing else.
void CheckTable(std::span<const qvp::ui::HelpIdPair> aTable, std::span<const HelpRow> aRows) {
  for (const HelpRow& lRow : aRows) {
    uint32_t lContext = 0;
    for (const qvp::ui::HelpIdPair& lPair : aTable)
      if (lPair.mControl == lRow.mControl) lContext = lPair.mContext;
    EXPECT_EQ(lRow.mContext, lContext) << "control " << lRow.mControl;
  }
}

TEST(DialogContextHelp, F1OverAControlOfTheMulticastDialogShowsItsEntry) {
  const auto lEntries = ManualEntries();
  CheckTable(Multicast::GetHelpIds(), kMulticastHelp);
  QvMulticastingDialog lDialog;
  // The address and the master's options are usable once multicast is on.
  lDialog.GetLogic().m_bEnabled = true;
  qvtest::WhileModal([&] {
    CheckHelp(lDialog.GetWidget(), kMulticastHelp, lEntries);
    lDialog.EndDialog(qvp::ui::IDCANCEL);
  });
  EXPECT_EQ(qvp::ui::IDCANCEL, lDialog.DoModal());
}

TEST(DialogContextHelp, F1OverAControlOfTheCalculatorShowsItsEntryAndAnUpDownItsEdits) {
  const auto lEntries = ManualEntries();
  CheckTable(Calculator::GetHelpIds(), kCalculatorHelp);
  // The hidden up-down of the image size has the edit's number too.
  CheckTable(Calculator::GetHelpIds(),
             std::array{HelpRow{.mControl = Calculator::IDC_IMAGE_SIZE_SPIN, .mContext = 0x808D0415}});
  QvTimeoutDialog lDialog;
  qvtest::WhileModal([&] {
    CheckHelp(lDialog.GetWidget(), kCalculatorHelp, lEntries);
    lDialog.EndDialog(qvp::ui::IDCANCEL);
  });
  EXPECT_EQ(qvp::ui::IDCANCEL, lDialog.DoModal());
}

// The packet time-out's entry states the line scan rule as the calculator computes it: the time a
// packet gets, times the packet size over the bytes of one line (8128 / 640 x 131 = 1663 for a 640 x 480
// image of 480 lines), not the request time shared among one line's packets.
TEST(DialogContextHelp, ThePacketTimeoutEntryStatesTheLineScanRule) {
  std::string lEntry = ManualEntries().at(0x808D041B);
  std::replace(lEntry.begin(), lEntry.end(), '\n', ' ');
  EXPECT_NE(
      std::string::npos,
      lEntry.find("in line scan mode, that share times the packet size divided by the bytes of one line"))
      << lEntry;
  EXPECT_EQ(std::string::npos, lEntry.find("among the packets of one line")) << lEntry;
}

// Counts the F1 presses that reach a widget.
class F1Counter : public QObject {
 public:
  int mPresses = 0;

 protected:
  bool eventFilter(QObject*, QEvent* aEvent) override {
    if (aEvent->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(aEvent)->key() == Qt::Key_F1)
      ++mPresses;
    return false;
  }
};

// With the main sheet open beneath it, F1 in the dialog shows the control's entry, answered by the
// sheet's key handling before the control sees the key, and does not open the manual at the page;
// F1 on the sheet still does.
TEST(DialogContextHelp, F1InADialogOverTheSheetIsTheDialogsOwn) {
  qvtest::TempFolder lFolder;
  qvtest::ScopedEnv lConfigHome{"XDG_CONFIG_HOME", (lFolder.Path() + "/config").c_str()};
  qvp::ui::ScriptedMessageBoxes lBoxes;
  qvp::ui::RecordingLinkOpener lOpener;
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  auto lApp = std::make_unique<QvApp>();
  lApp->StartUp();
  QvMainSheet& lSheet = lApp->m_MainSheet;
  Popups lShown;
  F1Counter lCounter;
  size_t lOpenedInDialog = 1;
  qvtest::WhileModal([&] {
    QvMulticastingDialog lDialog(lSheet.GetWindow());
    lDialog.GetLogic().m_bEnabled = true;
    // Not WhileModal: once the dialog closes, the sheet is the modal window it would find open.
    QTimer::singleShot(0, [&] {
      qvp::ui::FindControl(lDialog.GetWidget(), Multicast::IDC_MASTER)->installEventFilter(&lCounter);
      lShown = PressF1(lDialog.GetWidget(), Multicast::IDC_MASTER);
      lDialog.EndDialog(qvp::ui::IDCANCEL);
    });
    EXPECT_EQ(qvp::ui::IDCANCEL, lDialog.DoModal());
    lOpenedInDialog = lOpener.mOpened.size();
    QTest::keyClick(lSheet.GetWindow(), Qt::Key_F1);
    lSheet.OnCommand(qv_cmd::ID_APP_EXIT);
  });
  EXPECT_EQ(qvp::ui::IDCANCEL, lSheet.DoModal());
  lApp->AfterSheet();
  ASSERT_EQ(1u, lShown.size());
  EXPECT_EQ(Multicast::IDC_MASTER, lShown[0].first);
  EXPECT_EQ(ManualEntries().at(0x808B0405), lShown[0].second);
  EXPECT_EQ(0, lCounter.mPresses) << "the sheet answers F1 in its dialogs first";
  EXPECT_EQ(0u, lOpenedInDialog) << "F1 in the dialog opens no manual";
  ASSERT_EQ(1u, lOpener.mOpened.size()) << "F1 on the sheet opens the manual";
  EXPECT_TRUE(lOpener.mOpened[0].ends_with("#device")) << lOpener.mOpened[0];
}

}  // namespace
