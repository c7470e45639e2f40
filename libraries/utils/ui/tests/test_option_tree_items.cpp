// The property tree's item types, offscreen: conversions and formats of the values, row heights,
// the value drawn in a row, the editing windows' clicks and keys at points from the layout, and when
// an open row commits.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QGuiApplication>
#include <QStyleHints>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <qvp/clock.h>
#include <qvp/ui/application.h>
#include <qvp/ui/drawing.h>
#include <qvp/ui/timers.h>
#include <memory>
#include <string>
#include <vector>

#include "OptionTree.h"
#include "OptionTreeItems.h"
#include "option_tree_fixture.h"

using namespace qvp::ui;
using option_tree_test::Counted;
using option_tree_test::Items;

TEST(OptionTreeEdit, NumericTextIsDigitsWithoutExcludedCharacters) {
  struct Case {
    const char* mText;
    bool mNumeric;
  } const kCases[] = {
      {.mText = "42", .mNumeric = true},    {.mText = "3.5", .mNumeric = true},
      {.mText = "1 000", .mNumeric = true}, {.mText = "0x10", .mNumeric = false},
      {.mText = "-1", .mNumeric = false},   {.mText = "1,5", .mNumeric = false},
      {.mText = ".", .mNumeric = false},    {.mText = "", .mNumeric = false},
  };
  for (const Case& lCase : kCases) {
    EXPECT_EQ(lCase.mNumeric, COptionTreeItemEdit::IsStringNumeric(lCase.mText)) << lCase.mText;
  }
}

TEST(OptionTreeSpinner, RepeatTimingFromKeyboardSettings) {
  const int lDelay = 1, lSpeed = 31;
  RepeatTiming lSet = SpinnerRepeatTiming(&lDelay, &lSpeed);
  EXPECT_EQ(500, lSet.mInitialMs);
  EXPECT_EQ(28, lSet.mIntervalMs);
  RepeatTiming lUnknown = SpinnerRepeatTiming(nullptr, nullptr);
  EXPECT_EQ(500, lUnknown.mInitialMs);
  EXPECT_EQ(200, lUnknown.mIntervalMs);
}

// The desktop's repeat rate sets the interval; 500 ms and 200 ms only where the platform cannot say.
TEST(OptionTreeSpinner, RepeatTimingFromTheDesktopsKeyRepeat) {
  struct Case {
    int mRate;
    int mInitialMs, mIntervalMs;
  } const kCases[] = {
      {.mRate = 30, .mInitialMs = 500, .mIntervalMs = 33},
      {.mRate = 25, .mInitialMs = 500, .mIntervalMs = 40},
      {.mRate = 2000, .mInitialMs = 500, .mIntervalMs = 1},
      {.mRate = 0, .mInitialMs = 500, .mIntervalMs = 200},
      {.mRate = -1, .mInitialMs = 500, .mIntervalMs = 200},
  };
  for (const Case& lCase : kCases) {
    const RepeatTiming lTiming = DesktopRepeatTiming(lCase.mRate);
    EXPECT_EQ(lCase.mInitialMs, lTiming.mInitialMs) << lCase.mRate;
    EXPECT_EQ(lCase.mIntervalMs, lTiming.mIntervalMs) << lCase.mRate;
  }
}

TEST(OptionTreeDate, PlatformFormatsInTheEditsSyntax) {
  struct Case {
    const char* mIn;
    const char* mOut;
  } const kCases[] = {
      {.mIn = "dd'.'MM'.'yyyy", .mOut = "dd'.'MM'.'yyyy"},
      {.mIn = "dddd, MMMM d, yyyy", .mOut = "dddd', 'MMMM' 'd', 'yyyy"},
      {.mIn = "h:mm:ss tt", .mOut = "h':'mm':'ss' 'AP"},
      {.mIn = "HH'h' yy", .mOut = "HH'h 'yy"},
      {.mIn = "'it''s' M", .mOut = "'it''s 'M"},
  };
  for (const Case& lCase : kCases) EXPECT_EQ(lCase.mOut, TranslateDateFormat(lCase.mIn)) << lCase.mIn;
}

TEST_F(Items, CreateNeedsTheTreeAndHappensOnce) {
  COptionTreeItemEdit lLoose;
  EXPECT_FALSE(lLoose.CreateEditItem(0, 0));
  auto* lEdit = Add<COptionTreeItemEdit>("Edit");
  ASSERT_TRUE(lEdit->CreateEditItem(0, 0));
  QWidget* lWindow = lEdit->GetEditorWindow();
  EXPECT_FALSE(lEdit->CreateEditItem(EDITOPT_MULTILINE, 0));
  EXPECT_EQ(lWindow, lEdit->GetEditorWindow());
  EXPECT_EQ(Viewport(), lWindow->parentWidget());
  EXPECT_FALSE(lWindow->isVisible());
  auto* lStatic = Add<COptionTreeItemStatic>("Static");
  EXPECT_TRUE(lStatic->CreateStaticItem(0));
}

TEST_F(Items, EditNumbersReadAndWriteAsTheCLibrary) {
  auto* lPlain = Add<COptionTreeItemEdit>("Plain");
  ASSERT_TRUE(lPlain->CreateEditItem(0, 0));
  lPlain->SetWindowText("12");
  int lInt = 7;
  EXPECT_FALSE(lPlain->GetEditInt(lInt));
  EXPECT_EQ(0, lInt);

  auto* lNumber = Add<COptionTreeItemEdit>("Number");
  ASSERT_TRUE(lNumber->CreateEditItem(EDITOPT_NUMERIC, 0));
  lNumber->SetWindowText("12.5.3");
  double lDouble = 0;
  EXPECT_TRUE(lNumber->GetEditDouble(lDouble));
  EXPECT_EQ(12.5, lDouble);
  EXPECT_TRUE(lNumber->GetEditInt(lInt));
  EXPECT_EQ(12, lInt);
  lNumber->SetWindowText("-1");
  EXPECT_FALSE(lNumber->GetEditDouble(lDouble));
  EXPECT_EQ(0, lDouble);

  struct Case {
    double mValue;
    const char* mText;
  } const kCases[] = {{.mValue = 2.4, .mText = "2"}, {.mValue = 7.6, .mText = "8"}};
  for (const Case& lCase : kCases) {
    lNumber->SetEditDouble(lCase.mValue);
    EXPECT_EQ(lCase.mText, lNumber->GetWindowText());
    lNumber->SetEditFloat(static_cast<float>(lCase.mValue));
    EXPECT_EQ(lCase.mText, lNumber->GetWindowText());
  }
  lNumber->SetEditDword(4000000000u);
  EXPECT_EQ("4000000000", lNumber->GetWindowText());
  uint32_t lDword = 0;
  EXPECT_TRUE(lNumber->GetEditDword(lDword));
}

TEST_F(Items, PasswordRowsShowAsterisksAndTheTextWhileOpen) {
  auto* lPassword = Add<COptionTreeItemEdit>("Password");
  ASSERT_TRUE(lPassword->CreateEditItem(EDITOPT_PASSWORD, 0));
  lPassword->SetWindowText("abc");
  const QColor lText = lPassword->GetTextColor();
  EXPECT_EQ(DrawnText("***", 21, lText, DT_SINGLELINE | DT_VCENTER), DrawnValue(lPassword));
  Click(lPassword);
  EXPECT_TRUE(lPassword->GetEditorWindow()->isVisible());
  EXPECT_EQ(QLineEdit::Password, lPassword->GetLineEdit()->echoMode());
  EXPECT_EQ("abc", lPassword->GetLineEdit()->text().toStdString());
}

TEST_F(Items, MultiLineRowsAre75HighAndTheLabelMovesOnlyThroughSetOption) {
  auto* lMulti = Add<COptionTreeItemEdit>("Notes");
  ASSERT_TRUE(lMulti->CreateEditItem(EDITOPT_MULTILINE, ES_WANTRETURN | ES_AUTOVSCROLL));
  EXPECT_EQ(75, lMulti->GetItemHeight());
  EXPECT_FALSE(lMulti->GetDrawLabelAtTop());
  EXPECT_NE(nullptr, lMulti->GetTextEdit());

  auto* lLater = Add<COptionTreeItemEdit>("Later");
  ASSERT_TRUE(lLater->CreateEditItem(0, 0));
  lLater->SetWindowText("kept");
  lLater->SetOption(EDITOPT_MULTILINE, true);
  EXPECT_EQ(75, lLater->GetItemHeight());
  EXPECT_TRUE(lLater->GetDrawLabelAtTop());
  ASSERT_NE(nullptr, lLater->GetTextEdit());
  EXPECT_EQ("kept", lLater->GetWindowText());
  lLater->SetOption(EDITOPT_MULTILINE, false);
  EXPECT_EQ(21, lLater->GetItemHeight());
  EXPECT_FALSE(lLater->GetDrawLabelAtTop());
}

TEST_F(Items, ReturnCommitsASingleLineEditAndBreaksAWantReturnLine) {
  auto* lSingle = Add<Counted<COptionTreeItemEdit>>("Single");
  ASSERT_TRUE(lSingle->CreateEditItem(0, 0));
  auto* lMulti = Add<Counted<COptionTreeItemEdit>>("Multi");
  ASSERT_TRUE(lMulti->CreateEditItem(EDITOPT_MULTILINE, ES_WANTRETURN | ES_AUTOVSCROLL));

  Click(lSingle);
  ASSERT_TRUE(lSingle->GetEditorWindow()->hasFocus());
  QTest::keyClick(lSingle->GetEditorWindow(), Qt::Key_Return);
  EXPECT_EQ(1, lSingle->mCommits);
  EXPECT_FALSE(lSingle->GetEditorWindow()->isVisible());

  Click(lMulti);
  ASSERT_TRUE(lMulti->GetEditorWindow()->hasFocus());
  QTest::keyClicks(lMulti->GetEditorWindow(), "a");
  QTest::keyClick(lMulti->GetEditorWindow(), Qt::Key_Return);
  QTest::keyClicks(lMulti->GetEditorWindow(), "b");
  EXPECT_EQ("a\nb", lMulti->GetWindowText());
  EXPECT_EQ(0, lMulti->mCommits);
  EXPECT_TRUE(lMulti->GetEditorWindow()->isVisible());
}

// Return closes the editor exactly when the window does not want the key, single-line or not.
TEST_F(Items, ReturnCommitsAnEditWhoseWindowDoesNotWantIt) {
  const struct {
    const char* mLabel;
    uint32_t mOptions;
    uint32_t mStyle;
    int mCommits;
  } kCases[] = {
      {"Single", 0, 0, 1},
      {"Single, wants Return", 0, ES_WANTRETURN, 0},
      {"Multi", EDITOPT_MULTILINE, ES_AUTOVSCROLL, 1},
      {"Multi, wants Return", EDITOPT_MULTILINE, ES_WANTRETURN | ES_AUTOVSCROLL, 0},
  };
  for (const auto& lCase : kCases) {
    SCOPED_TRACE(lCase.mLabel);
    auto* lEdit = Add<Counted<COptionTreeItemEdit>>(lCase.mLabel);
    ASSERT_TRUE(lEdit->CreateEditItem(lCase.mOptions, lCase.mStyle));
    Click(lEdit);
    ASSERT_TRUE(lEdit->GetEditorWindow()->hasFocus());
    QTest::keyClick(lEdit->GetEditorWindow(), Qt::Key_Return);
    EXPECT_EQ(lCase.mCommits, lEdit->mCommits);
    EXPECT_EQ(lCase.mCommits == 0, lEdit->GetEditorWindow()->isVisible());
    // The next row's click closes this one.
    Click(mCategory);
  }
}

TEST_F(Items, AClickOnAnotherRowCommitsAnOpenEditOnce) {
  auto* lFirst = Add<Counted<COptionTreeItemEdit>>("First");
  ASSERT_TRUE(lFirst->CreateEditItem(0, 0));
  auto* lSecond = Add<Counted<COptionTreeItemEdit>>("Second");
  ASSERT_TRUE(lSecond->CreateEditItem(0, 0));
  Click(lFirst);
  ASSERT_TRUE(lFirst->HasFocusFlag());
  QTest::keyClicks(lFirst->GetEditorWindow(), "x");
  EXPECT_EQ(std::vector<COptionTreeItem*>{lFirst}, mRecorder.mChanged);
  Click(lSecond);
  EXPECT_EQ(1, lFirst->mCommits);
  EXPECT_FALSE(lFirst->HasFocusFlag());
  EXPECT_FALSE(lFirst->GetEditorWindow()->isVisible());
  EXPECT_TRUE(lSecond->GetEditorWindow()->hasFocus());
}

// Moving the scroll bar scrolls the rows under an open editor: the list takes the focus, as any of
// its scrolling does, and the editor commits instead of staying where its row was.
TEST_F(Items, TheScrollBarTakesTheFocusAndCommitsAnOpenEdit) {
  std::vector<Counted<COptionTreeItemEdit>*> lRows;
  for (int i = 0; i < 40; ++i) {
    lRows.push_back(Add<Counted<COptionTreeItemEdit>>(("Row " + std::to_string(i)).c_str()));
    ASSERT_TRUE(lRows.back()->CreateEditItem(0, 0));
  }
  mTree.UpdatedItems();
  QApplication::processEvents();
  Click(lRows[2]);
  ASSERT_TRUE(lRows[2]->GetEditorWindow()->hasFocus());
  QScrollBar* lBar = mTree.GetList()->verticalScrollBar();
  ASSERT_GT(lBar->maximum(), 0);
  lBar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(21, mTree.GetOrigin().y());
  EXPECT_TRUE(mTree.GetList()->hasFocus());
  EXPECT_EQ(1, lRows[2]->mCommits);
  EXPECT_FALSE(lRows[2]->GetEditorWindow()->isVisible());
}

TEST_F(Items, AComboOpensTheDropDownHeightTaller) {
  auto* lCombo = Add<COptionTreeItemComboBox>("Combo");
  ASSERT_TRUE(lCombo->CreateComboItem(0));
  lCombo->AddString("one");
  lCombo->AddString("two");
  lCombo->SetItemData(1, 22);
  EXPECT_EQ(-1, lCombo->GetCurSel());
  Click(lCombo);
  EXPECT_EQ(lCombo->GetAttribRect().height() + 100, lCombo->GetOpenRect().height());
  lCombo->SetDropDownHeight(1024);
  EXPECT_EQ(lCombo->GetAttribRect().height() + 1024, lCombo->GetOpenRect().height());
  lCombo->GetComboBox()->setCurrentIndex(1);
  EXPECT_EQ(std::vector<COptionTreeItem*>{lCombo}, mRecorder.mChanged);
  EXPECT_EQ(22, lCombo->GetItemData(lCombo->GetCurSel()));
}

TEST_F(Items, ASortedComboInsertsInOrderAndKeepsItsSelection) {
  auto* lCombo = Add<COptionTreeItemComboBox>("Sorted");
  ASSERT_TRUE(lCombo->CreateComboItem(CBS_SORT));
  EXPECT_EQ(0, lCombo->AddString("beta"));
  lCombo->SetCurSel(0);
  EXPECT_EQ(0, lCombo->AddString("Alpha"));
  EXPECT_EQ(2, lCombo->AddString("gamma"));
  EXPECT_EQ(1, lCombo->GetCurSel());
  EXPECT_EQ("beta", lCombo->GetComboBox()->currentText().toStdString());
  EXPECT_TRUE(mRecorder.mChanged.empty());
}

TEST_F(Items, RadioRowsGrowBy16AndAClickChecksOnlyTheChoiceHit) {
  auto* lRadio = Add<COptionTreeItemRadio>("Radio");
  ASSERT_TRUE(lRadio->CreateRadioItem());
  lRadio->UpdateItemHeight();
  EXPECT_EQ(2, lRadio->GetItemHeight());
  EXPECT_EQ(-1, lRadio->GetCheckedRadio());
  EXPECT_TRUE(lRadio->GetDrawLabelAtTop());
  lRadio->InsertNewRadio("A", false);
  lRadio->InsertNewRadio("B", true);
  lRadio->InsertNewRadio("C", false);
  EXPECT_EQ(50, lRadio->GetItemHeight());
  EXPECT_EQ(1, lRadio->GetCheckedRadio());

  Click(lRadio);
  COptionTreeRadioButton* lButton = lRadio->GetButton();
  ASSERT_TRUE(lButton->isVisible());
  lButton->grab();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(2 + 16 * i, lButton->GetOption(i)->mHit.top()) << i;
  const QRect lThird = lButton->GetOption(2)->mHit;
  QTest::mouseClick(lButton, Qt::LeftButton, {}, QPoint(lThird.right() + 5, lThird.center().y()));
  EXPECT_EQ(1, lRadio->GetCheckedRadio());
  QTest::mouseClick(lButton, Qt::LeftButton, {}, lThird.center());
  EXPECT_EQ(2, lRadio->GetCheckedRadio());
  EXPECT_FALSE(lButton->GetOption(1)->mChecked);
}

TEST_F(Items, ACheckBoxTogglesInItsHitRectangle) {
  struct Case {
    uint32_t mOptions;
    bool mTextClickToggles;
  } const kCases[] = {
      {.mOptions = CHECKOPT_SHOWCHECK, .mTextClickToggles = false},
      {.mOptions = CHECKOPT_SHOWCHECK | CHECKOPT_SHOWTEXT, .mTextClickToggles = true},
  };
  for (const Case& lCase : kCases) {
    auto* lCheck = Add<COptionTreeItemCheckBox>("Check");
    ASSERT_TRUE(lCheck->CreateCheckBoxItem(false, lCase.mOptions));
    Click(lCheck);
    COptionTreeCheckButton* lButton = lCheck->GetButton();
    ASSERT_TRUE(lButton->isVisible());
    lButton->grab();
    mRecorder.mChanged.clear();
    QTest::mouseClick(lButton, Qt::LeftButton, {}, QPoint(100, 10));
    EXPECT_EQ(lCase.mTextClickToggles, lCheck->GetCheck()) << lCase.mOptions;
    QTest::mouseClick(lButton, Qt::LeftButton, {}, QPoint(8, 10));
    EXPECT_EQ(!lCase.mTextClickToggles, lCheck->GetCheck()) << lCase.mOptions;
    EXPECT_EQ(lCase.mTextClickToggles ? 2u : 1u, mRecorder.mChanged.size());
  }
}

TEST_F(Items, ACheckBoxWithOnlyTextDrawsTheDefaultWordsAtTheLeft) {
  auto* lCheck = Add<COptionTreeItemCheckBox>("Check");
  ASSERT_TRUE(lCheck->CreateCheckBoxItem(true, CHECKOPT_SHOWTEXT));
  EXPECT_EQ(DrawnText("TRUE", 21, lCheck->GetTextColor(), DT_SINGLELINE | DT_VCENTER), DrawnValue(lCheck));
}

TEST_F(Items, ReadOnlyRowsAndADisabledTreeDrawGreyText) {
  auto* lStatic = Add<COptionTreeItemStatic>("Static");
  ASSERT_TRUE(lStatic->CreateStaticItem(0));
  lStatic->SetStaticText("WWWW");
  auto* lAddress = Add<COptionTreeItemIPAddress>("Address");
  ASSERT_TRUE(lAddress->CreateIPAddressItem(0));
  lAddress->SetAddress(192, 168, 0, 1);
  lAddress->SetTextColor(QColor(0, 0, 255));
  const QColor lGrey = GetSysColor(COLOR_GRAYTEXT);
  const QColor lWindowText = GetSysColor(COLOR_WINDOWTEXT);
  ASSERT_NE(lGrey.rgb(), lWindowText.rgb());

  EXPECT_EQ(0, CountColour(DrawnValue(lStatic), lGrey));
  EXPECT_GT(CountColour(DrawnValue(lAddress), lWindowText), 0);
  EXPECT_EQ(DrawnText("192.168.0.1", 21, lWindowText, DT_SINGLELINE | DT_VCENTER), DrawnValue(lAddress));
  lStatic->ReadOnly();
  lAddress->ReadOnly();
  EXPECT_GT(CountColour(DrawnValue(lStatic), lGrey), 0);
  EXPECT_EQ(0, CountColour(DrawnValue(lAddress), lWindowText));
  lStatic->ReadOnly(false);
  mTree.GetWindow()->setEnabled(false);
  EXPECT_GT(CountColour(DrawnValue(lStatic), lGrey), 0);
}

TEST_F(Items, SpinnersShowTheirCreationValuesExactly) {
  auto* lFloating = Add<COptionTreeItemSpinner>("Floating");
  ASSERT_TRUE(lFloating->CreateSpinnerItem(SPINOPT_USEREDIT, 1.5, 0.0, 10.0));
  EXPECT_EQ("1.500000", lFloating->GetSpinner()->GetEditText());
  auto* lWide = Add<COptionTreeItemSpinner>("Wide");
  const int64_t lBig = (int64_t{1} << 53) + 1;
  ASSERT_TRUE(lWide->CreateSpinnerItem(SPINOPT_USEREDIT, int64_t{4294967296}, int64_t{0}, lBig + 1));
  EXPECT_EQ("4294967296", lWide->GetSpinner()->GetEditText());
  lWide->GetSpinner()->SetValue(lBig);
  EXPECT_FALSE(lWide->GetSpinner()->UpInactive());
  lWide->GetSpinner()->StepUp();
  int64_t lValue = 0;
  EXPECT_TRUE(lWide->GetSpinner()->GetValue(lValue));
  EXPECT_EQ(lBig + 1, lValue);
  EXPECT_TRUE(lWide->GetSpinner()->UpInactive());
  lWide->GetSpinner()->StepUp();
  EXPECT_EQ(std::to_string(lBig + 1), lWide->GetSpinner()->GetEditText());
}

TEST_F(Items, SpinnerArrowsStopAtTheLimitsOrWrapAround) {
  struct Case {
    uint32_t mOptions;
    const char* mStart;
    bool mUp;
    const char* mAfter;
  } const kCases[] = {
      {.mOptions = 0, .mStart = "100", .mUp = true, .mAfter = "100"},
      {.mOptions = SPINOPT_WRAPAROUND, .mStart = "100", .mUp = true, .mAfter = "0"},
      {.mOptions = SPINOPT_WRAPAROUND, .mStart = "0", .mUp = false, .mAfter = "100"},
      {.mOptions = 0, .mStart = "2.5", .mUp = true, .mAfter = "4"},
  };
  for (const Case& lCase : kCases) {
    auto* lItem = Add<COptionTreeItemSpinner>("Spin");
    ASSERT_TRUE(lItem->CreateSpinnerItem(lCase.mOptions, 0.0, 0.0, 100.0));
    COptionTreeSpinnerButton* lSpin = lItem->GetSpinner();
    lSpin->GetEdit()->setText(lCase.mStart);
    EXPECT_EQ(lCase.mOptions == 0 && lCase.mStart == std::string("100"), lSpin->UpInactive());
    Click(lItem);
    ASSERT_TRUE(lSpin->isVisible());
    mRecorder.mChanged.clear();
    const QRect lButton = lCase.mUp ? lSpin->GetUpButton() : lSpin->GetDownButton();
    QTest::mouseClick(lSpin, Qt::LeftButton, {}, lButton.center());
    EXPECT_EQ(lCase.mAfter, lSpin->GetEditText()) << lCase.mStart;
    // Press and release both reach the list.
    EXPECT_EQ(2u, mRecorder.mChanged.size());
  }
}

TEST_F(Items, SpinnerRepeatsOnTheClockUntilReleasedAnywhere) {
  qvp::TestClock lClock;
  qvp::ScopedClock lUse(lClock);
  ScopedClockTimers lOnClock;
  auto* lItem = Add<COptionTreeItemSpinner>("Spin");
  ASSERT_TRUE(lItem->CreateSpinnerItem(0, int64_t{0}, int64_t{0}, int64_t{1000}));
  Click(lItem);
  COptionTreeSpinnerButton* lSpin = lItem->GetSpinner();
  const RepeatTiming lTiming = lSpin->GetTiming();
  EXPECT_EQ(DesktopRepeatTiming(QGuiApplication::styleHints()->keyboardAutoRepeatRate()).mIntervalMs,
            lTiming.mIntervalMs)
      << "the desktop's repeat rate";
  QTest::mousePress(lSpin, Qt::LeftButton, {}, lSpin->GetUpButton().center());
  EXPECT_EQ("1", lSpin->GetEditText());
  lClock.AdvanceMs(lTiming.mInitialMs - 1);
  EXPECT_EQ("1", lSpin->GetEditText());
  lClock.AdvanceMs(1);
  EXPECT_EQ("2", lSpin->GetEditText());
  lClock.AdvanceMs(lTiming.mIntervalMs - 1);
  EXPECT_EQ("2", lSpin->GetEditText());
  lClock.AdvanceMs(1);
  EXPECT_EQ("3", lSpin->GetEditText());
  // Released far outside the spinner: the press held the mouse, the repetition ends.
  QTest::mouseRelease(lSpin, Qt::LeftButton, {}, QPoint(-300, -300));
  lClock.AdvanceMs(1000);
  EXPECT_EQ("3", lSpin->GetEditText());
}

TEST_F(Items, SpinnerEditAcceptsWhatTheValueNeeds) {
  struct Case {
    bool mInteger;
    double mMinimum;
    const char* mTyped;
    const char* mShown;
  } const kCases[] = {
      {.mInteger = true, .mMinimum = 0, .mTyped = "-1.5", .mShown = "15"},
      {.mInteger = true, .mMinimum = -10, .mTyped = "-1.5", .mShown = "-15"},
      {.mInteger = false, .mMinimum = -10, .mTyped = "-1.5", .mShown = "-1.5"},
      {.mInteger = false, .mMinimum = 0, .mTyped = "-1.5", .mShown = "1.5"},
  };
  for (const Case& lCase : kCases) {
    auto* lItem = Add<COptionTreeItemSpinner>("Spin");
    if (lCase.mInteger) {
      ASSERT_TRUE(lItem->CreateSpinnerItem(SPINOPT_USEREDIT, int64_t{0}, static_cast<int64_t>(lCase.mMinimum),
                                           int64_t{100}));
    } else {
      ASSERT_TRUE(lItem->CreateSpinnerItem(SPINOPT_USEREDIT, 0.0, lCase.mMinimum, 100.0));
    }
    lItem->GetSpinner()->GetEdit()->clear();
    QTest::keyClicks(lItem->GetSpinner()->GetEdit(), lCase.mTyped);
    EXPECT_EQ(lCase.mShown, lItem->GetSpinner()->GetEditText()) << lCase.mTyped;
  }
}

TEST_F(Items, SpinnerMenuFollowsTheEditRules) {
  auto* lItem = Add<COptionTreeItemSpinner>("Spin");
  ASSERT_TRUE(lItem->CreateSpinnerItem(0, int64_t{5}, int64_t{0}, int64_t{10}));
  COptionTreeSpinnerEdit* lEdit = lItem->GetSpinner()->GetEdit();
  std::vector<std::string> lEnabled;
  lEdit->SetMenuRunner([&](QMenu& aMenu) {
    lEnabled.clear();
    for (QAction* lAction : aMenu.actions()) {
      if (!lAction->isSeparator() && lAction->isEnabled()) lEnabled.push_back(lAction->text().toStdString());
    }
    return ID_SPIN_DELETE;
  });
  lEdit->selectAll();
  lEdit->ShowMenu(QPoint());
  // Without user editing only copying and selecting; the chosen Delete does nothing.
  EXPECT_EQ((std::vector<std::string>{"&Copy", "Select &All"}), lEnabled);
  EXPECT_EQ("5", lItem->GetSpinner()->GetEditText());
  QTest::keyClicks(lEdit, "7");
  EXPECT_EQ("5", lItem->GetSpinner()->GetEditText());

  lItem->GetSpinner()->SetOptions(SPINOPT_USEREDIT);
  lEdit->ShowMenu(QPoint());
  EXPECT_EQ("", lItem->GetSpinner()->GetEditText());
  lEdit->ShowMenu(QPoint());
  EXPECT_EQ((std::vector<std::string>{"&Undo"}), lEnabled);
}

TEST_F(Items, ASpinnerCommitsOnceOnAnotherRowNotInItsOwnEdit) {
  auto* lSpinner = Add<Counted<COptionTreeItemSpinner>>("Spin");
  ASSERT_TRUE(lSpinner->CreateSpinnerItem(SPINOPT_USEREDIT, 1.0, 0.0, 10.0));
  auto* lOther = Add<COptionTreeItemEdit>("Other");
  ASSERT_TRUE(lOther->CreateEditItem(0, 0));
  Click(lSpinner);
  ASSERT_TRUE(lSpinner->GetSpinner()->hasFocus());
  QTest::mouseClick(lSpinner->GetSpinner()->GetEdit(), Qt::LeftButton, {}, QPoint(5, 5));
  QApplication::processEvents();
  ASSERT_TRUE(lSpinner->GetSpinner()->GetEdit()->hasFocus());
  EXPECT_EQ(0, lSpinner->mCommits);
  Click(lOther);
  EXPECT_EQ(1, lSpinner->mCommits);
  EXPECT_FALSE(lSpinner->GetSpinner()->isVisible());
}

TEST_F(Items, KeysOnAnOpenSpinnerStepItInItsEdit) {
  auto* lSpinner = Add<Counted<COptionTreeItemSpinner>>("Spin");
  ASSERT_TRUE(lSpinner->CreateSpinnerItem(SPINOPT_USEREDIT, int64_t{5}, int64_t{0}, int64_t{10}));
  Click(lSpinner);
  QTest::keyClick(lSpinner->GetSpinner(), Qt::Key_Up);
  EXPECT_EQ("6", lSpinner->GetSpinner()->GetEditText());
  EXPECT_TRUE(lSpinner->GetSpinner()->GetEdit()->hasFocus());
  QTest::keyClick(lSpinner->GetSpinner()->GetEdit(), Qt::Key_Down);
  EXPECT_EQ("5", lSpinner->GetSpinner()->GetEditText());
  QApplication::processEvents();
  EXPECT_EQ(0, lSpinner->mCommits);
  // Keys the edit does not take (F3, Enter) go on up from the spinner instead of back to the edit,
  // pressed on the spinner and in the edit.
  for (Qt::Key lKey : {Qt::Key_F3, Qt::Key_Return}) {
    QTest::keyClick(lSpinner->GetSpinner(), lKey);
    QTest::keyClick(lSpinner->GetSpinner()->GetEdit(), lKey);
  }
  EXPECT_EQ("5", lSpinner->GetSpinner()->GetEditText());
}

// Paste, undo and cut keys in a spinner's edit, and text dropped on it, are typing: the list is told
// of each where the user may edit, and without user editing they are dropped.
TEST_F(Items, SpinnerPasteUndoCutAndDropFollowTheTypingRule) {
  struct Case {
    uint32_t mOptions;
    const char *mAfterPaste, *mAfterUndo, *mAfterCut, *mAfterDrop;
    size_t mTold;
  } const kCases[] = {
      {.mOptions = SPINOPT_USEREDIT,
       .mAfterPaste = "7",
       .mAfterUndo = "5",
       .mAfterCut = "",
       .mAfterDrop = "8",
       .mTold = 4},
      {.mOptions = 0, .mAfterPaste = "5", .mAfterUndo = "5", .mAfterCut = "5", .mAfterDrop = "5", .mTold = 0},
  };
  QApplication::clipboard()->setText("7");
  for (const Case& lCase : kCases) {
    auto* lSpinner = Add<COptionTreeItemSpinner>("Spin");
    ASSERT_TRUE(lSpinner->CreateSpinnerItem(lCase.mOptions, int64_t{5}, int64_t{0}, int64_t{10}));
    Click(lSpinner);
    COptionTreeSpinnerEdit* lEdit = lSpinner->GetSpinner()->GetEdit();
    mRecorder.mChanged.clear();
    lEdit->selectAll();
    QTest::keyClick(lEdit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(lCase.mAfterPaste, lSpinner->GetSpinner()->GetEditText()) << lCase.mOptions;
    QTest::keyClick(lEdit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(lCase.mAfterUndo, lSpinner->GetSpinner()->GetEditText()) << lCase.mOptions;
    lEdit->selectAll();
    QTest::keyClick(lEdit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(lCase.mAfterCut, lSpinner->GetSpinner()->GetEditText()) << lCase.mOptions;
    QMimeData lDropped;
    lDropped.setText("8");
    QDropEvent lDrop(QPointF(lEdit->rect().center()), Qt::CopyAction, &lDropped, Qt::LeftButton,
                     Qt::NoModifier);
    // Handed to the edit as a drag ending over it would be (no drag runs here to deliver it).
    static_cast<QObject*>(lEdit)->event(&lDrop);
    EXPECT_EQ(lCase.mAfterDrop, lSpinner->GetSpinner()->GetEditText()) << lCase.mOptions;
    EXPECT_EQ(lCase.mTold, mRecorder.mChanged.size()) << lCase.mOptions;
    for (COptionTreeItem* lTold : mRecorder.mChanged) EXPECT_EQ(lSpinner, lTold);
  }
}

TEST_F(Items, ADateRowDrawsTheDateInItsFormat) {
  auto* lDate = Add<COptionTreeItemDate>("Date");
  ASSERT_TRUE(lDate->CreateDateItem("dd'.'MM'.'yyyy", 0));
  lDate->SetTime(QDateTime(QDate(2026, 3, 14), QTime(9, 30)));
  EXPECT_EQ("14.03.2026", lDate->GetWindowText());
  EXPECT_EQ(DrawnText("14.03.2026", 21, lDate->GetTextColor(), DT_SINGLELINE | DT_VCENTER),
            DrawnValue(lDate));
}

TEST_F(Items, AddressFieldsAreLaidOutRightToLeft) {
  auto* lAddress = Add<COptionTreeItemIPAddress>("Address");
  ASSERT_TRUE(lAddress->CreateIPAddressItem(0));
  COptionTreeIPAddressCtrl* lControl = lAddress->GetControl();
  EXPECT_EQ(lAddress->m_editField1, lControl->Field(0));
  EXPECT_EQ(lAddress->m_editField4, lControl->Field(3));
  for (int lWidth : {225, 227}) {
    lControl->LayOutFields(lWidth, 20);
    EXPECT_EQ(QRect(5, 0, 50, 20), lAddress->m_editField4->geometry()) << lWidth;
    EXPECT_EQ(60, lAddress->m_editField3->x());
    EXPECT_EQ(115, lAddress->m_editField2->x());
    EXPECT_EQ(170, lAddress->m_editField1->x());
    EXPECT_EQ(220, lAddress->m_editField1->geometry().right() + 1);
  }
  lAddress->SetAddress(10, 1, 2, 3);
  EXPECT_EQ("10", lAddress->m_editField4->text().toStdString());
}

TEST_F(Items, AddressFieldsMoveOnWithoutCommittingAndTabOutCommitsOnce) {
  auto* lAddress = Add<Counted<COptionTreeItemIPAddress>>("Address");
  ASSERT_TRUE(lAddress->CreateIPAddressItem(0));
  auto* lNext = Add<COptionTreeItemEdit>("Next");
  ASSERT_TRUE(lNext->CreateEditItem(0, 0));
  Click(lAddress);
  ASSERT_TRUE(lAddress->m_editField4->hasFocus());
  QTest::keyClicks(lAddress->m_editField4, "192");
  EXPECT_TRUE(lAddress->m_editField3->hasFocus());
  QTest::keyClick(lAddress->m_editField3, Qt::Key_Delete);
  EXPECT_TRUE(lAddress->m_editField2->hasFocus());
  QTest::keyClick(lAddress->m_editField2, Qt::Key_Tab);
  EXPECT_TRUE(lAddress->m_editField1->hasFocus());
  EXPECT_EQ(0, lAddress->mCommits);
  QTest::keyClick(lAddress->m_editField1, Qt::Key_Tab);
  QApplication::processEvents();
  EXPECT_EQ(1, lAddress->mCommits);
  EXPECT_EQ(lNext, mTree.GetFocusedItem());
  EXPECT_TRUE(lNext->GetEditorWindow()->hasFocus());
  uint8_t b0, b1, b2, b3;
  lAddress->GetAddress(b0, b1, b2, b3);
  EXPECT_EQ(192, b0);
}
