// The numeric edit's filter as a table and in a window; the video amplitude tab's gain scale and
// texts (also under a decimal-comma locale), its handlers over a headless store against the
// family's camera behind a simulated device, the link, the single-channel model and the console.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <clocale>
#include <string>
#include <vector>

#include <qvp/ui/controls.h>
#include <qvp/ui/message_box.h>
#include <qvp/ui/timers.h>

#include "ConfiguratorPage.h"
#include "NumericEdit.h"
#include "TabVidAmpl.h"
#include "bridge_bench.h"
#include "qv_ui_test.h"

namespace {

using qvp::ui::TB_ENDTRACK;
using qvp::ui::TB_THUMBTRACK;
using qvp::ui::UD_ENDSCROLL;
using qvp::ui::UD_THUMBPOSITION;
using Amp = CTabVidAmpl;

// The filter judges one character by the text and the start of the selection, and does not ask
// whether the result is a number.
TEST(NumericEditFilter, AcceptsTheCharactersOfANumber) {
  struct Case {
    char32_t mChar;
    const char* mText;
    int mSelStart;
    bool mAccepted;
  };
  // The minus sign depends on the position: refused at 2 in "12", accepted at 0, and accepted at 0
  // even before another minus. Backspace has to pass although it is a control character, or the
  // edit could not be corrected.
  const Case kCases[] = {
      {.mChar = U'1', .mText = "", .mSelStart = 0, .mAccepted = true},
      {.mChar = U'9', .mText = "12", .mSelStart = 2, .mAccepted = true},
      {.mChar = U'.', .mText = "12", .mSelStart = 2, .mAccepted = true},
      // A second point too: "1.2.3" can be typed.
      {.mChar = U'.', .mText = "1.2", .mSelStart = 3, .mAccepted = true},
      {.mChar = U'a', .mText = "12", .mSelStart = 2, .mAccepted = false},
      {.mChar = U'e', .mText = "", .mSelStart = 0, .mAccepted = false},
      {.mChar = U'\b', .mText = "12", .mSelStart = 1, .mAccepted = true},
      {.mChar = U'-', .mText = "", .mSelStart = 0, .mAccepted = true},
      {.mChar = U'-', .mText = "12", .mSelStart = 2, .mAccepted = false},
      {.mChar = U'-', .mText = "12", .mSelStart = 0, .mAccepted = true},
      {.mChar = U'-', .mText = "-12", .mSelStart = 0, .mAccepted = true},
      {.mChar = U'+', .mText = "", .mSelStart = 0, .mAccepted = false},
      // Paste, copy and cut as the control characters their shortcuts type; Enter and Tab.
      {.mChar = 0x16, .mText = "12", .mSelStart = 0, .mAccepted = false},
      {.mChar = 0x03, .mText = "12", .mSelStart = 0, .mAccepted = false},
      {.mChar = 0x18, .mText = "12", .mSelStart = 0, .mAccepted = false},
      {.mChar = U'\r', .mText = "12", .mSelStart = 2, .mAccepted = false},
      {.mChar = U'\t', .mText = "12", .mSelStart = 2, .mAccepted = false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.mAccepted, CNumericEdit::Accepts(c.mChar, c.mText, c.mSelStart))
        << static_cast<unsigned>(c.mChar) << " into \"" << c.mText << "\" at " << c.mSelStart;
}

// The same filter in real widgets: the gain edits must be of the filtering class, and typed keys
// must pass through it.
TEST(NumericEditFilter, TypingIntoTheTabsGainEditGoesThroughIt) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  // No page is given: typing into the edits needs neither a page nor a camera.
  CTabVidAmpl lTab(nullptr);
  QWidget lAround;
  lTab.Create(&lAround);
  auto* lEdit = qobject_cast<QLineEdit*>(qvp::ui::FindControl(&lAround, Amp::IDC_GAIN1_EDIT));
  ASSERT_NE(nullptr, lEdit);
  EXPECT_STREQ("CNumericEdit", lEdit->metaObject()->className());
  EXPECT_STREQ("QLineEdit", qvp::ui::FindControl(&lAround, Amp::IDC_OFFSET1_EDIT)->metaObject()->className());
  EXPECT_STREQ("CNumericEdit",
               qvp::ui::FindControl(&lAround, Amp::IDC_GAIN2_EDIT)->metaObject()->className());
  EXPECT_EQ(Qt::AlignRight, lEdit->alignment() & Qt::AlignHorizontal_Mask);

  lEdit->clear();
  // The x is dropped and the rest kept, so "1x2.5" leaves "12.5".
  QTest::keyClicks(lEdit, "1x2.5");
  EXPECT_EQ("12.5", lEdit->text().toStdString());
  // The two strokes take away the 5 and the point.
  QTest::keyClick(lEdit, Qt::Key_Backspace);
  QTest::keyClick(lEdit, Qt::Key_Backspace);
  EXPECT_EQ("12", lEdit->text().toStdString());
  // The cursor is at the end, so the minus is refused; after Home it is accepted, twice over.
  QTest::keyClick(lEdit, Qt::Key_Minus);
  EXPECT_EQ("12", lEdit->text().toStdString());
  QTest::keyClick(lEdit, Qt::Key_Home);
  QTest::keyClick(lEdit, Qt::Key_Minus);
  QTest::keyClick(lEdit, Qt::Key_Home);
  QTest::keyClick(lEdit, Qt::Key_Minus);
  EXPECT_EQ("--12", lEdit->text().toStdString());

  // The clipboard shortcuts do nothing; the edit's own paste (as its context menu runs it) does.
  QApplication::clipboard()->setText("7");
  // The cursor is put at the end and later the text is selected, so a paste or a cut that got
  // through would show in the text.
  QTest::keyClick(lEdit, Qt::Key_End);
  QTest::keyClick(lEdit, Qt::Key_V, Qt::ControlModifier);
  lEdit->selectAll();
  QTest::keyClick(lEdit, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ("--12", lEdit->text().toStdString());
  lEdit->deselect();
  // Position 4 is the end of "--12", so the pasted 7 is appended.
  lEdit->setCursorPosition(4);
  lEdit->paste();
  // The clipboard may hold nothing on some platforms, and then there is no pasted text to check.
  if (!QApplication::clipboard()->text().isEmpty()) {
    EXPECT_EQ("--127", lEdit->text().toStdString());
  }
}

// The Delete key deletes, also as X11 sends it, with the text DEL; the keys around it stay the edit's.
TEST(NumericEditFilter, DeleteDeletesAsX11SendsIt) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  CNumericEdit lEdit;
  lEdit.setText("12.5");
  lEdit.setCursorPosition(0);
  // Built by hand to carry the character 0x7F as its text; the edit must act on the key and not
  // treat that text as a typed character. With the cursor at 0 it removes the 1.
  QKeyEvent lPress(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QString(QChar(0x7f)));
  QApplication::sendEvent(&lEdit, &lPress);
  EXPECT_EQ("2.5", lEdit.text().toStdString());
  // End and then Left puts the cursor before the 5 of "2.5", and Delete leaves "2.".
  QTest::keyClick(&lEdit, Qt::Key_End);
  QTest::keyClick(&lEdit, Qt::Key_Left);
  QTest::keyClick(&lEdit, Qt::Key_Delete);
  EXPECT_EQ("2.", lEdit.text().toStdString());
  QKeyEvent lEscape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(QChar(0x1b)));
  QApplication::sendEvent(&lEdit, &lEscape);
  EXPECT_EQ("2.", lEdit.text().toStdString()) << "Escape as a character changes nothing";
}

// The offset edits take digits only: a letter, a sign or a point typed there changes nothing.
TEST(NumericEditFilter, TheTabsOffsetEditsTakeDigitsOnly) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  CTabVidAmpl lTab(nullptr);
  QWidget lAround;
  lTab.Create(&lAround);
  for (const int lId : {Amp::IDC_OFFSET1_EDIT, Amp::IDC_OFFSET2_EDIT}) {
    auto* lEdit = qobject_cast<QLineEdit*>(qvp::ui::FindControl(&lAround, lId));
    ASSERT_NE(nullptr, lEdit) << lId;
    lEdit->clear();
    // The letters, the minus, the point and the space are dropped one by one and the digits stay
    // in order, which gives "125".
    QTest::keyClicks(lEdit, "1a-2.5 x");
    EXPECT_EQ("125", lEdit->text().toStdString()) << lId;
    EXPECT_EQ(Qt::AlignRight, lEdit->alignment() & Qt::AlignHorizontal_Mask) << lId;
  }
}

TEST(VideoAmpScale, PositionsTextsAndLabels) {
  // HT26: 6 to 30 dB on 0 to 1023.
  EXPECT_EQ(170, Amp::GainToPos("10", 6, 30, 0, 1023));
  // A step is 24 dB / 1023, so 10 dB lies at 4 * 42.625 = 170.5, cut to 170. Back again, 170 /
  // 42.625 + 6 is about 9.988, shown as " 9.99".
  EXPECT_EQ(" 9.99", Amp::PosToGain(170, 6, 30, 0, 1023));
  // The formed text leads to the same position again, so showing a gain and reading it back does
  // not make it creep downwards.
  EXPECT_EQ(170, Amp::GainToPos(" 9.99", 6, 30, 0, 1023));
  EXPECT_EQ(0, Amp::GainToPos("6", 6, 30, 0, 1023));
  EXPECT_EQ(1023, Amp::GainToPos("30", 6, 30, 0, 1023));
  EXPECT_EQ("30.00", Amp::PosToGain(1023, 6, 30, 0, 1023));
  // Truncation toward zero below the scale.
  EXPECT_EQ(-170, Amp::GainToPos("2", 6, 30, 0, 1023));
  // The second argument is the least width, filled with spaces on the left, and the third the
  // number of decimals.
  EXPECT_EQ(" 6", Amp::FormatFixed(6.0f, 2, 0));
  EXPECT_EQ(" 0", Amp::FormatFixed(0.0f, 2, 0));
  EXPECT_EQ("36", Amp::FormatFixed(36.0f, 2, 0));
  float lFirst = 0, lSecond = 0;
  // The result is the number of values read, from 0 to 2; one value with a trailing carriage
  // return counts as 1, and a text without a number as 0.
  EXPECT_EQ(2, Amp::ReadTwoFloats("9.5 12.25", lFirst, lSecond));
  EXPECT_FLOAT_EQ(12.25f, lSecond);
  EXPECT_EQ(1, Amp::ReadTwoFloats(" 12\r", lFirst, lSecond));
  EXPECT_FLOAT_EQ(12.0f, lFirst);
  EXPECT_EQ(0, Amp::ReadTwoFloats("off", lFirst, lSecond));

  // A decimal-comma locale changes none of it.
  const std::string lBefore = std::setlocale(LC_NUMERIC, nullptr);
  bool lComma = false;
  // Takes the first of these locales that is installed; if there is none, the checks below run
  // under the present one.
  for (const char* lName : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "fr_FR"})
    if (std::setlocale(LC_NUMERIC, lName) != nullptr) {
      lComma = true;
      break;
    }
  EXPECT_EQ(" 9.99", Amp::PosToGain(170, 6, 30, 0, 1023));
  EXPECT_EQ(170, Amp::GainToPos("10.0", 6, 30, 0, 1023));
  EXPECT_EQ(2, Amp::ReadTwoFloats("9.5 12.25", lFirst, lSecond));
  EXPECT_FLOAT_EQ(9.5f, lFirst);
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_NUMERIC, lBefore.c_str());
  // Leaves in the test's report whether the checks really ran under a decimal comma, since they
  // pass without one too.
  RecordProperty("decimal_comma_locale", lComma ? "yes" : "none installed");
}

// The page over a headless store, set up on the family's camera, its tabs headless too.
class VideoAmpBench : public bridgetest::FamilyBridge {
 protected:
  VideoAmpBench() {
    mNetwork = "127.71.";
    mPage.UseControls(&mPageControls);
  }
  // Settings a test wants the tab to find must be made on mCamera before this call, as the page
  // reads them while it sets up. The commands of the set-up are thrown away at the end, so
  // Writes() starts empty.
  CTabVidAmpl& SetUpPage(const char* aName = "KVR-HT26--G") {
    CreateCamera(aName);
    mPage.SetupCameraControls();
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns a
    // reference.
    EXPECT_NE(nullptr, mPage.m_pTabVidAmpl);
    mCamera.TakeCommands();
    return *mPage.m_pTabVidAmpl;
  }
  // Types a text and leaves the edit, which is the moment the tab takes it over.
  void Commit(CTabVidAmpl& aTab, int aEdit, const std::string& aText) {
    aTab.Controls().SetText(aEdit, aText);
    aTab.OnEditKillFocus(aEdit);
  }
  // Keeps the commands that begin with 's', the set commands, and drops the others. The camera's
  // list is emptied by each call, so a bare Writes() also serves to forget what came before.
  std::vector<std::string> Writes() {
    std::vector<std::string> lWrites;
    for (const std::string& lLine : mCamera.TakeCommands())
      if (!lLine.empty() && lLine[0] == 's') lWrites.push_back(lLine);
    return lWrites;
  }
  std::string Text(CTabVidAmpl& aTab, int aId) { return aTab.Controls().GetText(aId); }

  // The page's timers are only recorded here: none runs on the bench's clock, which the camera's
  // exchanges move from another thread.
  qvp::ui::HeadlessControls mPageControls{QvExternalProgramPage::GetControlTable()};
  QvExternalProgramPage mPage;
  // Catches the message boxes for the whole test, so an out-of-range value does not wait for a
  // user; the texts pile up in mShown until a test clears them.
  qvp::ui::ScriptedMessageBoxes mBoxes;
};

// Follows gain texts through the scale and back: text to position, position to text, and the
// formed text to the camera.
TEST_F(VideoAmpBench, RefreshAndGainEditsOnTheScale) {
  mCamera.SetSetting("ag 1", "10.0");
  mCamera.SetSetting("ao 1", "20");
  mCamera.SetSetting("ao 2", "30");
  CTabVidAmpl& lTab = SetUpPage();
  EXPECT_EQ("Video Amp", mPageControls.GetItemText(QvExternalProgramPage::IDC_TAB, 1)) << "after the AOI tab";
  EXPECT_EQ(" 6", Text(lTab, Amp::IDC_GAIN1_MIN));
  EXPECT_EQ("30", Text(lTab, Amp::IDC_GAIN1_MAX));
  EXPECT_EQ("30", Text(lTab, Amp::IDC_GAIN2_MAX));
  EXPECT_EQ("0", Text(lTab, Amp::IDC_OFFSET1_MIN));
  EXPECT_EQ("255", Text(lTab, Amp::IDC_OFFSET2_MAX));
  EXPECT_EQ("20", Text(lTab, Amp::IDC_OFFSET1_EDIT));
  EXPECT_EQ(30, lTab.GetSlider(Amp::IDC_OFFSET2_SLIDER).GetPos());
  // The camera's 10.0 dB becomes position 170, and the edit shows that position's gain, 9.99, not
  // the value read.
  EXPECT_EQ(170, lTab.GetSlider(Amp::IDC_GAIN1_SLIDER).GetPos());
  EXPECT_EQ(" 9.99", Text(lTab, Amp::IDC_GAIN1_EDIT));
  EXPECT_EQ(1023, lTab.GetSlider(Amp::IDC_GAIN1_SLIDER).GetRangeMax());
  EXPECT_TRUE(lTab.IsControlEnabled(Amp::IDC_LINK_GAIN));

  // 6 * 42.625 = 255.75 is cut to 255, and 255 / 42.625 + 6 gives 11.98; that gain goes to the
  // camera, not the typed 12.
  Commit(lTab, Amp::IDC_GAIN1_EDIT, "12");
  EXPECT_EQ(255, lTab.m_nGain1Pos);
  EXPECT_EQ("11.98", Text(lTab, Amp::IDC_GAIN1_EDIT));
  const std::vector<std::string> lWrites = Writes();
  ASSERT_EQ(1u, lWrites.size());
  EXPECT_EQ(0u, lWrites[0].find("sag 1 11.98")) << lWrites[0];
  EXPECT_EQ(255, lTab.GetUpDown(Amp::IDC_GAIN1_SPIN).GetPos());

  // Back to position 170, the state that the refusal and the unchanged commit below are measured
  // against.
  Commit(lTab, Amp::IDC_GAIN1_EDIT, "10");
  EXPECT_EQ(" 9.99", Text(lTab, Amp::IDC_GAIN1_EDIT));
  EXPECT_EQ(170, lTab.GetSlider(Amp::IDC_GAIN1_SLIDER).GetPos());
  ASSERT_EQ(1u, Writes().size());

  // Out of range: the message with the range's two-decimal ends, the old text and position back.
  Commit(lTab, Amp::IDC_GAIN1_EDIT, "5");
  ASSERT_EQ(1u, mBoxes.mShown.size());
  // Two spaces after "between": the lower end is padded to five characters like the gains in the
  // edits.
  EXPECT_EQ("You must enter a number between  6.00 and 30.00", mBoxes.mShown[0].mText);
  EXPECT_EQ(" 9.99", Text(lTab, Amp::IDC_GAIN1_EDIT));
  EXPECT_EQ(170, lTab.GetSlider(Amp::IDC_GAIN1_SLIDER).GetPos());
  EXPECT_TRUE(Writes().empty());

  // Channel 1 compares the formed text: 10 forms " 9.99" again, nothing happens.
  Commit(lTab, Amp::IDC_GAIN1_EDIT, "10");
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ("10", Text(lTab, Amp::IDC_GAIN1_EDIT)) << "shown as typed until the next update";
  // Channel 2 compares the typed text: " 6.00" retyped as "6" is a change.
  Commit(lTab, Amp::IDC_GAIN2_EDIT, Text(lTab, Amp::IDC_GAIN2_EDIT));
  EXPECT_TRUE(Writes().empty());
  // The text differs from " 6.00", so it is taken up and formed again, but the position is still
  // 0.
  Commit(lTab, Amp::IDC_GAIN2_EDIT, "6");
  EXPECT_EQ(" 6.00", Text(lTab, Amp::IDC_GAIN2_EDIT)) << "formed again: taken as a change";
  Commit(lTab, Amp::IDC_GAIN2_EDIT, "7");
  const std::vector<std::string> lSecond = Writes();
  // One command for the commits of 6 and 7: the first sent nothing. 7 dB is 42.6, cut to 42, which
  // reads back as 6.99.
  ASSERT_EQ(1u, lSecond.size());
  EXPECT_EQ(0u, lSecond[0].find("sag 2 6.99")) << lSecond[0];
}

// While the link is set, m_nLinkDelta holds gain 2 minus gain 1 in positions, and moving one
// channel moves the other so as to keep that difference.
TEST_F(VideoAmpBench, TheLinkMovesTheOtherGainWithinItsRange) {
  CTabVidAmpl& lTab = SetUpPage();
  lTab.OnSliderScroll(Amp::IDC_GAIN1_SLIDER, TB_ENDTRACK, 300);
  // The end of a drag takes its position from the slider and not from the argument, so the slider
  // has to be moved before the call counts.
  lTab.GetSlider(Amp::IDC_GAIN1_SLIDER).SetPos(300);
  lTab.OnSliderScroll(Amp::IDC_GAIN1_SLIDER, TB_ENDTRACK, 300);
  lTab.GetSlider(Amp::IDC_GAIN2_SLIDER).SetPos(350);
  lTab.OnSliderScroll(Amp::IDC_GAIN2_SLIDER, TB_ENDTRACK, 350);
  Writes();
  lTab.Controls().SetCheck(Amp::IDC_LINK_GAIN, true);
  lTab.OnCommand(Amp::IDC_LINK_GAIN);
  // 350 - 300 = 50, taken at the moment the link is set.
  EXPECT_EQ(50, lTab.m_nLinkDelta);
  EXPECT_TRUE(Writes().empty()) << "setting the link writes nothing";

  // During a drag the argument is the position: 400 + 50 = 450 shows in the slider, the arrows and
  // the edit of channel 2.
  lTab.OnSliderScroll(Amp::IDC_GAIN1_SLIDER, TB_THUMBTRACK, 400);
  EXPECT_EQ(450, lTab.GetSlider(Amp::IDC_GAIN2_SLIDER).GetPos());
  EXPECT_EQ(450, lTab.GetUpDown(Amp::IDC_GAIN2_SPIN).GetPos());
  EXPECT_EQ(Amp::PosToGain(450, 6, 30, 0, 1023), Text(lTab, Amp::IDC_GAIN2_EDIT));
  EXPECT_TRUE(Writes().empty()) << "code 5 only shows";
  // 1000 + 50 would be 1050, past the end at 1023. Channel 1 still goes to 1000, so the real
  // distance is now 23 while the stored one stays 50.
  lTab.OnSliderScroll(Amp::IDC_GAIN1_SLIDER, TB_THUMBTRACK, 1000);
  EXPECT_EQ(1023, lTab.m_nGain2Pos) << "held at the top of the scale";
  EXPECT_EQ(1000, lTab.m_nGain1Pos);

  // Clearing keeps the difference and writes nothing; setting again takes a new one.
  lTab.Controls().SetCheck(Amp::IDC_LINK_GAIN, false);
  lTab.OnLinkGain();
  EXPECT_EQ(50, lTab.m_nLinkDelta);
  EXPECT_TRUE(Writes().empty());
  lTab.Controls().SetCheck(Amp::IDC_LINK_GAIN, true);
  lTab.OnLinkGain();
  // 1023 - 1000 = 23: the new difference comes from the positions as they stand now.
  EXPECT_EQ(23, lTab.m_nLinkDelta);
  // Channel 2 moves channel 1 back by the difference; the end of a drag writes both in one change.
  lTab.OnSliderScroll(Amp::IDC_GAIN2_SLIDER, TB_ENDTRACK, 523);
  lTab.GetSlider(Amp::IDC_GAIN2_SLIDER).SetPos(523);
  lTab.OnSliderScroll(Amp::IDC_GAIN2_SLIDER, TB_ENDTRACK, 523);
  // 523 - 23 = 500: the difference is added for channel 2 and taken off for channel 1.
  EXPECT_EQ(500, lTab.m_nGain1Pos);
  const std::vector<std::string> lWrites = Writes();
  ASSERT_FALSE(lWrites.empty());
  // Looks for both commands anywhere in the list, so their order does not matter.
  bool lGain1 = false, lGain2 = false;
  for (const std::string& lLine : lWrites) {
    lGain1 = lGain1 || lLine.rfind("sag 1", 0) == 0;
    lGain2 = lGain2 || lLine.rfind("sag 2", 0) == 0;
  }
  EXPECT_TRUE(lGain1 && lGain2) << lWrites.front();

  // A refresh resets the difference; the link stays set.
  mPage.RefreshTabs();
  EXPECT_EQ(0, lTab.m_nLinkDelta);
  EXPECT_EQ(1, lTab.m_bLinkGain);
  // Message 1029 after a script takes the difference anew.
  lTab.OnSliderScroll(Amp::IDC_GAIN2_SLIDER, TB_THUMBTRACK, 600);
  mPage.OnRelinkGains();
  // Compared with the positions as they stand and not with a fixed number, since the refresh above
  // reloaded both gains.
  EXPECT_EQ(lTab.m_nGain2Pos - lTab.m_nGain1Pos, lTab.m_nLinkDelta);
}

// Each control reports its stages by a code: a step or a drag is shown, and the end is written. A
// step that was shown but not written stays pending and is written when the edit loses the focus.
TEST_F(VideoAmpBench, OffsetsUpDownsAndSliders) {
  mCamera.SetSetting("ao 1", "20");
  mCamera.SetSetting("ao 2", "30");
  CTabVidAmpl& lTab = SetUpPage();
  struct OutOfRange {
    int mEdit;
    const char* mBack;
  };
  // 256 is one past the range. Both channels must return to their own value, 20 or 30, and nothing
  // may reach the camera.
  for (const OutOfRange& c : {OutOfRange{.mEdit = Amp::IDC_OFFSET1_EDIT, .mBack = "20"},
                              OutOfRange{.mEdit = Amp::IDC_OFFSET2_EDIT, .mBack = "30"}}) {
    mBoxes.mShown.clear();
    Commit(lTab, c.mEdit, "256");
    ASSERT_EQ(1u, mBoxes.mShown.size()) << c.mEdit;
    EXPECT_EQ("You must enter a number between 0 and 255", mBoxes.mShown[0].mText);
    EXPECT_EQ(c.mBack, Text(lTab, c.mEdit));
  }
  EXPECT_TRUE(Writes().empty());
  Commit(lTab, Amp::IDC_OFFSET2_EDIT, "40");
  EXPECT_EQ((std::vector<std::string>{"sao 2 40"}), Writes());
  EXPECT_EQ(40, lTab.GetSlider(Amp::IDC_OFFSET2_SLIDER).GetPos());

  // Up-down steps (code 4) show and mark a pending step; code 8 writes; other codes do nothing.
  lTab.OnUpDownScroll(Amp::IDC_OFFSET1_SPIN, UD_THUMBPOSITION, 21);
  EXPECT_EQ("21", Text(lTab, Amp::IDC_OFFSET1_EDIT));
  EXPECT_EQ(21, lTab.GetSlider(Amp::IDC_OFFSET1_SLIDER).GetPos());
  EXPECT_TRUE(Writes().empty());
  // The text is already 21, so without the pending mark this would count as unchanged and the step
  // would be lost to the camera.
  lTab.OnEditKillFocus(Amp::IDC_OFFSET1_EDIT);
  EXPECT_EQ((std::vector<std::string>{"sao 1 21"}), Writes()) << "the pending step is written";
  // The write has cleared the mark, so leaving the edit again sends nothing.
  lTab.OnEditKillFocus(Amp::IDC_OFFSET1_EDIT);
  EXPECT_TRUE(Writes().empty());
  // A code that is neither a step nor an end: its 99 must not reach the edit.
  lTab.OnUpDownScroll(Amp::IDC_OFFSET1_SPIN, 1, 99);
  EXPECT_EQ("21", Text(lTab, Amp::IDC_OFFSET1_EDIT));
  // For the arrows the end code carries the value itself, so 22 is written without a step before
  // it.
  lTab.OnUpDownScroll(Amp::IDC_OFFSET1_SPIN, UD_ENDSCROLL, 22);
  EXPECT_EQ((std::vector<std::string>{"sao 1 22"}), Writes());

  lTab.OnUpDownScroll(Amp::IDC_GAIN1_SPIN, UD_THUMBPOSITION, 170);
  EXPECT_EQ(" 9.99", Text(lTab, Amp::IDC_GAIN1_EDIT));
  EXPECT_EQ(170, lTab.GetSlider(Amp::IDC_GAIN1_SLIDER).GetPos());
  EXPECT_TRUE(Writes().empty()) << "a gain step writes when the button is released";
  lTab.OnUpDownScroll(Amp::IDC_GAIN1_SPIN, UD_ENDSCROLL, 170);
  std::vector<std::string> lWrites = Writes();
  ASSERT_EQ(1u, lWrites.size());
  EXPECT_EQ(0u, lWrites[0].find("sag 1 9.99")) << lWrites[0];
  // A pending gain step: leaving the unchanged edit writes.
  lTab.OnUpDownScroll(Amp::IDC_GAIN2_SPIN, UD_THUMBPOSITION, 170);
  EXPECT_TRUE(Writes().empty());
  lTab.OnEditKillFocus(Amp::IDC_GAIN2_EDIT);
  EXPECT_EQ(1u, Writes().size());

  lTab.OnSliderScroll(Amp::IDC_OFFSET2_SLIDER, TB_THUMBTRACK, 50);
  EXPECT_EQ("50", Text(lTab, Amp::IDC_OFFSET2_EDIT));
  EXPECT_TRUE(Writes().empty());
  // The slider is put at 51 and the call passes 0; writing 51 shows which of the two counts.
  lTab.GetSlider(Amp::IDC_OFFSET2_SLIDER).SetPos(51);
  lTab.OnSliderScroll(Amp::IDC_OFFSET2_SLIDER, TB_ENDTRACK, 0);
  EXPECT_EQ((std::vector<std::string>{"sao 2 51"}), Writes()) << "code 8 reads the slider";
}

// Sets up the page without SetUpPage(), which would throw away the very commands this test has to
// look through.
TEST_F(VideoAmpBench, TheSingleChannelModelReadsNoSecondChannel) {
  // Values unlike the defaults, so that a read of channel 2 would also show in its edits as 30 or
  // about 20 instead of 0 and 6.00.
  mCamera.SetSetting("ao 2", "30");
  mCamera.SetSetting("ag 2", "20.0");
  CreateCamera("KVR-RQ6600G");
  // Drops the commands from creating the camera, so what is searched below was sent by the page's
  // set-up.
  mCamera.TakeCommands();
  mPage.SetupCameraControls();
  ASSERT_NE(nullptr, mPage.m_pTabVidAmpl);
  ASSERT_EQ(Amp::MODEL_RQ6600, mPage.m_nModelIndex);
  CTabVidAmpl& lTab = *mPage.m_pTabVidAmpl;
  for (const std::string& lLine : mCamera.TakeCommands()) {
    EXPECT_EQ(std::string::npos, lLine.find("ao 2")) << lLine;
    EXPECT_EQ(std::string::npos, lLine.find("ag 2")) << lLine;
  }
  // The link goes off with the second channel's controls, as there is no other gain to move.
  for (int lId : {Amp::IDC_OFFSET2_SLIDER, Amp::IDC_GAIN2_SLIDER, Amp::IDC_OFFSET2_EDIT, Amp::IDC_GAIN2_EDIT,
                  Amp::IDC_OFFSET2_SPIN, Amp::IDC_GAIN2_SPIN, Amp::IDC_LINK_GAIN})
    EXPECT_FALSE(lTab.IsControlEnabled(lId)) << lId;
  EXPECT_TRUE(lTab.IsControlEnabled(Amp::IDC_GAIN1_SLIDER));
  EXPECT_EQ(0, lTab.m_bLinkGain);
  EXPECT_EQ("0", Text(lTab, Amp::IDC_OFFSET2_EDIT));
  EXPECT_EQ(" 6.00", Text(lTab, Amp::IDC_GAIN2_EDIT));
  EXPECT_EQ(0, lTab.m_nGain2Pos);
  // The console's channel 2 values do not reach disabled controls.
  lTab.SetOffset2FromText("12");
  lTab.SetGain2FromText("20");
  EXPECT_EQ("0", Text(lTab, Amp::IDC_OFFSET2_EDIT));
  EXPECT_EQ(" 6.00", Text(lTab, Amp::IDC_GAIN2_EDIT));
}

// The console has already sent the command to the camera, so the tab takes the values over from
// the texts and must not write them a second time.
TEST_F(VideoAmpBench, ConsoleValuesReachTheTabWithoutWriting) {
  CTabVidAmpl& lTab = SetUpPage();
  // Channel 0 means both: 12 goes to the first and 34 to the second. The next command names
  // channel 2 and changes that one alone.
  mPage.OnConsoleCommand("sao 0 12 34\r", "OK", false);
  EXPECT_EQ(12, lTab.m_nOffset1);
  EXPECT_EQ(34, lTab.m_nOffset2);
  EXPECT_EQ(34, lTab.GetSlider(Amp::IDC_OFFSET2_SLIDER).GetPos());
  mPage.OnConsoleCommand("sao 2 12\r", "OK", false);
  EXPECT_EQ(12, lTab.m_nOffset2);
  // For a query the values come from the answer, after the echoed command.
  mPage.OnConsoleCommand("gag 0\r", "gag 0\r\n9.5 12.25", false);
  EXPECT_EQ(" 9.50", Text(lTab, Amp::IDC_GAIN1_EDIT));
  // Shown as received: 12.25 lies at 266.4, cut to 266, and forming the text from that position
  // would have given 12.24.
  EXPECT_EQ("12.25", Text(lTab, Amp::IDC_GAIN2_EDIT));
  EXPECT_EQ(Amp::GainToPos("12.25", 6, 30, 0, 1023), lTab.GetSlider(Amp::IDC_GAIN2_SLIDER).GetPos());
  // The arrows must follow as well, or the next step would start from the old gain.
  EXPECT_EQ(lTab.m_nGain1Pos, lTab.GetUpDown(Amp::IDC_GAIN1_SPIN).GetPos());
  // A gain text without a number changes nothing.
  lTab.SetGain1FromText("off");
  EXPECT_EQ(" 9.50", Text(lTab, Amp::IDC_GAIN1_EDIT));
  EXPECT_TRUE(Writes().empty());
}

}  // namespace
