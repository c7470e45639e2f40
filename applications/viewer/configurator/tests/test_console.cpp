// The configurator's serial console against the family's camera behind a simulated device (on the
// family bench's clock): typed lines, the reboot answer's wait, scripts, the output's last 100 lines;
// its line handling as tables; the console in a window, typed into with the keyboard.
#include <gtest/gtest.h>

#include <QDialog>
#include <QGridLayout>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <qvp/ui/controls.h>
#include <qvp/ui/message_box.h>
#include <qvp/ui/property_sheet.h>

#include "ConfiguratorPage.h"
#include "Terminal.h"
#include "bridge_bench.h"
#include "qv_ui_test.h"
#include "temp_folder.h"

namespace {

// A page that counts the gains relinks a script asks for.
class RelinkCountingPage : public QvExternalProgramPage {
 public:
  void OnRelinkGains() override { ++mRelinks; }
  int mRelinks = 0;
};

class ConsoleBench : public bridgetest::FamilyBridge {
 protected:
  ConsoleBench() {
    mNetwork = "127.69.";
    mPage.UseControls(&mPageControls);
  }
  // The family's camera, the page set up (which makes the console), the camera's set-up talk forgotten.
  CTerminal& SetUpConsole() {
    CreateCamera();
    mPage.SetupCameraControls();
    mCamera.TakeCommands();
    TakePauses();
    return *mPage.m_pTerminal;
  }
  void Type(CTerminal& aConsole, const std::string& aLine) {
    aConsole.Controls().SetText(CTerminal::IDC_INPUT, aLine);
    aConsole.OnInputChar('\r');
  }
  bool Paused(uint32_t aMs) {
    const std::vector<uint32_t> lPauses = TakePauses();
    return std::find(lPauses.begin(), lPauses.end(), aMs) != lPauses.end();
  }

  qvp::ui::HeadlessControls mPageControls{QvExternalProgramPage::GetControlTable()};
  RelinkCountingPage mPage;
};

TEST_F(ConsoleBench, TypedLinesGoToTheCameraExceptThoseTheTabsApply) {
  CTerminal& lConsole = SetUpConsole();
  Type(lConsole, "gws");
  // The refresh of all tabs reads the panel's live temperature.
  EXPECT_EQ((std::vector<std::string>{"gws", "gct"}), mCamera.TakeCommands());
  EXPECT_EQ("", lConsole.Controls().GetText(CTerminal::IDC_INPUT));
  EXPECT_EQ("gws\r", lConsole.m_strLastCommand);
  // The camera's echo and answer arrive through the listener.
  EXPECT_NE(std::string::npos, lConsole.Controls().GetText(CTerminal::IDC_OUTPUT).find("gws"));

  // Not sent as typed: the AOI tab and the panel apply windows, taps and depth through the camera
  // object, which sends its own commands.
  const std::pair<const char*, std::vector<std::string>> kApplied[] = {{"shw 11 110", {"shw 11 110"}},
                                                                       {"svw 1 10", {"svw 1 10"}},
                                                                       {"sdm 2", {"sdm on"}},
                                                                       {"sbd 10", {"sbd 10"}}};
  for (const auto& [lLine, lSent] : kApplied) {
    Type(lConsole, lLine);
    EXPECT_EQ(lSent, mCamera.TakeCommands()) << lLine;
    EXPECT_EQ(std::string(lLine) + "\r", lConsole.m_strLastCommand);
  }
  // The filter is case-sensitive.
  Type(lConsole, "SHW 11 110");
  EXPECT_EQ((std::vector<std::string>{"SHW 11 110"}), mCamera.TakeCommands());
  // A read-back line starts the page's read-backs.
  Type(lConsole, "sst 500");
  EXPECT_EQ(1u, mPage.GetTimers().count(QvExternalProgramPage::TIMER_EXPOSURE_READBACK));
}

// The line after "rc" answers the reboot question and waits for the reboot; only that one line.
TEST_F(ConsoleBench, TheAnswerToRebootWaitsSevenSeconds) {
  CTerminal& lConsole = SetUpConsole();
  Type(lConsole, "rc");
  EXPECT_FALSE(Paused(7000));
  Type(lConsole, "y");
  EXPECT_TRUE(Paused(7000));
  Type(lConsole, "gst");
  EXPECT_FALSE(Paused(7000));
  EXPECT_EQ((std::vector<std::string>{"rc", "y", "gst"}), mCamera.TakeCommands());
}

TEST_F(ConsoleBench, ScriptSendsItsLinesThenRelinksTheGains) {
  CTerminal& lConsole = SetUpConsole();
  qvtest::TempFolder lFolder;
  const std::string lPath = lFolder.Path() + "/three.txt";
  std::ofstream(lPath, std::ios::binary) << "sst 100\r\ngst\nsao 1 20\r\n";
  Type(lConsole, "gws");
  mCamera.TakeCommands();
  const std::map<uint32_t, uint32_t> lTimers = mPage.GetTimers();
  Type(lConsole, "open " + lPath);
  EXPECT_EQ((std::vector<std::string>{"open " + lPath, "sst 100", "gst", "sao 1 20"}),
            mCamera.TakeCommands());
  EXPECT_EQ(1, mPage.mRelinks);
  EXPECT_EQ("", lConsole.Controls().GetText(CTerminal::IDC_INPUT));
  EXPECT_EQ("gws\r", lConsole.m_strLastCommand) << "a script is not the last command";
  EXPECT_EQ(lTimers, mPage.GetTimers()) << "script lines are not followed up";
  // No file name, or a file that cannot be read: the line goes out, nothing else.
  for (const std::string& lLine : {std::string("open"), std::string("OPEN "), "open " + lPath + ".none"}) {
    Type(lConsole, lLine);
    EXPECT_EQ((std::vector<std::string>{lLine}), mCamera.TakeCommands());
  }
  EXPECT_EQ(1, mPage.mRelinks);
}

TEST_F(ConsoleBench, OutputKeepsTheLastHundredLines) {
  CTerminal& lConsole = SetUpConsole();
  lConsole.Controls().SetText(CTerminal::IDC_OUTPUT, "");
  std::string lText;
  for (int i = 0; i < 150; ++i) lText += "line " + std::to_string(i) + "\r\n";
  lConsole.OnConsoleText(QvString(lText.c_str()));
  const std::string lShown = lConsole.Controls().GetText(CTerminal::IDC_OUTPUT);
  EXPECT_EQ(100u, ConsoleLineCount(lShown));
  EXPECT_EQ(0u, lShown.find("line 51\r\n"));
  EXPECT_NE(std::string::npos, lShown.find("line 149\r\n"));
  lConsole.OnConsoleText(QvString(""));
  EXPECT_EQ(lShown, lConsole.Controls().GetText(CTerminal::IDC_OUTPUT));
  // Bytes from the camera are Latin-1.
  lConsole.OnConsoleText(
      QvString("\xB0"
               "C"));
  EXPECT_EQ(
      "\xC2\xB0"
      "C",
      lConsole.Controls().GetText(CTerminal::IDC_OUTPUT).substr(lShown.size()));
}

// Outside the family the console sends nothing, and says so once, at the set-up.
TEST_F(ConsoleBench, NothingIsSentToACameraOutsideTheFamily) {
  bridgetest::ScriptedCamera lOther(mGrabber.get());
  mHostCamera = &lOther;
  qvp::ui::ScriptedMessageBoxes lBoxes;
  mPage.SetupCameraControls();
  ASSERT_NE(nullptr, mPage.m_pTerminal);
  // Said by the page's line, not a box.
  EXPECT_TRUE(lBoxes.mShown.empty());
  Type(*mPage.m_pTerminal, "gws");
  EXPECT_TRUE(lOther.mLog.empty());
  mHostCamera = nullptr;
}

TEST(ConsoleText, LineCountAndTheTextFromALine) {
  struct Case {
    const char* mText;
    size_t mLines;
    const char* mFromSecond;
  };
  const Case kCases[] = {
      {.mText = "", .mLines = 1, .mFromSecond = ""},
      {.mText = "a", .mLines = 1, .mFromSecond = ""},
      {.mText = "a\r\nb", .mLines = 2, .mFromSecond = "b"},
      {.mText = "a\rb", .mLines = 2, .mFromSecond = "b"},
      {.mText = "a\nb", .mLines = 2, .mFromSecond = "b"},
      {.mText = "a\r\n", .mLines = 2, .mFromSecond = ""},
      {.mText = "\r\r\n\nx", .mLines = 4, .mFromSecond = "\r\n\nx"},
      {.mText = "\n\r", .mLines = 3, .mFromSecond = "\r"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mText);
    EXPECT_EQ(c.mLines, ConsoleLineCount(c.mText));
    EXPECT_EQ(c.mFromSecond, ConsoleTextFromLine(c.mText, 1));
    EXPECT_EQ(c.mText, ConsoleTextFromLine(c.mText, 0));
  }
}

TEST(ConsoleText, ScriptLinesLoseTheirLineEnds) {
  struct Case {
    const char* mText;
    std::vector<std::string> mLines;
  };
  const Case kCases[] = {
      {.mText = "", .mLines = {}},
      {.mText = "a", .mLines = {"a"}},
      {.mText = "a\r\nb\n", .mLines = {"a", "b"}},
      {.mText = "a\r\r\n\n", .mLines = {"a\r", ""}},
      {.mText = "a\rb", .mLines = {"a\rb"}},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.mLines, ScriptLines(c.mText)) << c.mText;
}

// In a window: Enter in the input runs the exchange; Enter and Escape close nothing around it.
TEST_F(ConsoleBench, EnterInTheInputRunsTheExchangeAndClosesNothing) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  CreateCamera();
  QDialog lAround;
  new QVBoxLayout(&lAround);
  CTerminal lConsole(&mPage);
  lConsole.Create(&lAround);
  lAround.layout()->addWidget(lConsole.GetWidget());
  lAround.show();
  mCamera.TakeCommands();
  auto* lInput = qobject_cast<QLineEdit*>(qvp::ui::FindControl(lConsole.GetWidget(), CTerminal::IDC_INPUT));
  ASSERT_NE(nullptr, lInput);
  QTest::keyClicks(lInput, "gst");
  QTest::keyClick(lInput, Qt::Key_Return);
  QTest::keyClick(lInput, Qt::Key_Escape);
  EXPECT_EQ((std::vector<std::string>{"gst"}), mCamera.TakeCommands());
  EXPECT_EQ("", lInput->text().toStdString());
  EXPECT_TRUE(lAround.isVisible());
}

// In the sheet: the page's activation makes the console to the right of the tab control, listening
// to the camera; a sheet opened again makes it anew in the page's new window.
TEST_F(ConsoleBench, ConsoleSitsBesideTheTabsInTheShownPage) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  CreateCamera();
  QvExternalProgramPage lPage;
  for (int lRun = 0; lRun < 2; ++lRun) {
    SCOPED_TRACE(lRun);
    qvp::ui::PropertySheet lSheet("OrvexGigE");
    lSheet.AddPage(&lPage);
    qvtest::WhileModal([&] {
      ASSERT_NE(nullptr, lPage.m_pTerminal);
      QWidget* lConsole = lPage.m_pTerminal->GetWidget();
      ASSERT_NE(nullptr, lConsole);
      EXPECT_TRUE(lPage.GetWidget()->isAncestorOf(lConsole));
      EXPECT_TRUE(lConsole->isVisible());
      auto* lGrid = qobject_cast<QGridLayout*>(lPage.GetWidget()->layout());
      ASSERT_NE(nullptr, lGrid);
      int lRow = 0, lColumn = 0, lRows = 0, lColumns = 0;
      lGrid->getItemPosition(lGrid->indexOf(lConsole), &lRow, &lColumn, &lRows, &lColumns);
      EXPECT_EQ(1, lColumn) << "right of the tab control";
      // The camera's text reaches the console shown.
      mCamera.TakeCommands();
      lPage.m_pTerminal->Controls().SetText(CTerminal::IDC_INPUT, "gst");
      lPage.m_pTerminal->OnInputChar('\r');
      EXPECT_NE(std::string::npos, lPage.m_pTerminal->Controls().GetText(CTerminal::IDC_OUTPUT).find("gst"));
      lSheet.GetWindow()->reject();
    });
    lSheet.DoModal();
    EXPECT_EQ((std::vector<std::string>{"gst"}), mCamera.TakeCommands());
  }
}

}  // namespace
