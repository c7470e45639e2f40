// Modal dialogs: data exchange with range checks and length limits, OK and Cancel.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <qvp/ui/dialog.h>
#include <qvp/ui/message_box.h>

#include "qv_ui_test.h"

using namespace qvp::ui;

namespace {

// Runs a small settings dialog through its modal loop and checks what reaches its variables. The
// steps given to WhileModal act as the user while DoModal blocks: they set texts, click OK or
// cancel, and the checks after DoModal look at the values kept. Scripted message boxes record the
// range warnings so that no real box waits for an answer. The last tests leave the dialog out and
// drive DataExchange over headless controls.
enum : int { IDC_PACKET_SIZE = 1010, IDC_NAME = 1011 };
// The labels share IDC_STATIC, as nothing looks them up; the ids used for exchange and clicks must
// be unique.
const ControlSpec kExposure[] = {
    {.mId = IDC_STATIC, .mKind = ControlKind::kLabel, .mText = "Packet size", .mRow = 0},
    {.mId = IDC_PACKET_SIZE, .mKind = ControlKind::kEdit, .mRow = 0, .mColumn = 1},
    {.mId = IDC_STATIC, .mKind = ControlKind::kLabel, .mText = "Name", .mRow = 1},
    {.mId = IDC_NAME, .mKind = ControlKind::kEdit, .mRow = 1, .mColumn = 1},
    {.mId = IDOK, .mKind = ControlKind::kDefaultButton, .mText = "OK", .mRow = 2},
    {.mId = IDCANCEL, .mKind = ControlKind::kButton, .mText = "Cancel", .mRow = 2, .mColumn = 1},
};

class SettingsDialog : public Dialog {
 public:
  SettingsDialog() : Dialog(kExposure, "Settings") {}
  int mPacketSize = 1440;
  std::string mName = "left";
  // Counts the calls of OnInitDialog, to show that a second DoModal sets the window up again.
  int mInits = 0;

  bool OnInitDialog() override {
    ++mInits;
    return Dialog::OnInitDialog();
  }

 protected:
  // The order matters: the number is checked first, so a bad one ends the pass before mName is
  // overwritten.
  void DoDataExchange(DataExchange& aExchange) override {
    aExchange.Int(IDC_PACKET_SIZE, mPacketSize, 576, 9000);
    aExchange.Text(IDC_NAME, mName, 6);
  }
};

// The ASSERT leaves only this function, so a test goes on after a missing button, marked as
// failed.
void Click(Dialog& aDialog, int aId) {
  auto* lButton = qobject_cast<QAbstractButton*>(FindControl(aDialog.GetDialog(), aId));
  ASSERT_NE(nullptr, lButton);
  lButton->click();
}

QLineEdit* Edit(Dialog& aDialog, int aId) {
  return qobject_cast<QLineEdit*>(FindControl(aDialog.GetDialog(), aId));
}

}  // namespace

TEST(UiDialog, ABadNumberKeepsTheDialogOpenWithTheFocusOnTheField) {
  SettingsDialog lDialog;
  ScriptedMessageBoxes lBoxes;
  qvtest::WhileModal([&] {
    Controls& lControls = lDialog.GetControls();
    EXPECT_EQ("1440", lControls.GetText(IDC_PACKET_SIZE));
    EXPECT_EQ("left", lControls.GetText(IDC_NAME));
    lControls.SetFocus(IDC_NAME);
    // Just below and just above the range, trailing text, nothing at all, and a number too large
    // for an int.
    for (const char* lBad : {"575", "9001", "12x", "", "99999999999"}) {
      lControls.SetText(IDC_PACKET_SIZE, lBad);
      lControls.SetText(IDC_NAME, "right");
      // The focus is put on the other field so that finding it on the number afterwards proves the
      // failure moved it.
      lControls.SetFocus(IDC_NAME);
      Click(lDialog, IDOK);
      EXPECT_TRUE(lDialog.GetDialog()->isVisible()) << lBad;
      EXPECT_EQ(IDC_PACKET_SIZE, lControls.GetFocus()) << lBad;
    }
    // The values stay as they were until every field fits.
    EXPECT_EQ(1440, lDialog.mPacketSize);
    EXPECT_EQ("left", lDialog.mName);
    // The name field takes six characters, typed as set.
    Edit(lDialog, IDC_NAME)->clear();
    // Inserting acts like typing and obeys the limit of 6, so "camera-7" ends as "camera".
    Edit(lDialog, IDC_NAME)->insert("camera-7");
    lControls.SetText(IDC_PACKET_SIZE, " 8192 ");
    Click(lDialog, IDOK);
  });
  EXPECT_EQ(IDOK, lDialog.DoModal());
  // One box for each refused text; the final OK with " 8192 " adds none.
  ASSERT_EQ(5u, lBoxes.mShown.size());
  EXPECT_EQ("Enter a whole number between 576 and 9000.", lBoxes.mShown[0].mText);
  EXPECT_EQ(8192, lDialog.mPacketSize);
  EXPECT_EQ("camera", lDialog.mName);
  // The window is gone once DoModal returns, so the controls can be used only inside the modal
  // steps.
  EXPECT_EQ(nullptr, lDialog.GetDialog());
}

TEST(UiDialog, EscapeCancelsAndLeavesTheValues) {
  SettingsDialog lDialog;
  qvtest::WhileModal([&] {
    lDialog.GetControls().SetText(IDC_PACKET_SIZE, "9000");
    // Qt's dialogs answer Escape with reject, so this takes the same way out.
    lDialog.GetDialog()->reject();
  });
  EXPECT_EQ(IDCANCEL, lDialog.DoModal());
  // The typed 9000 was valid but is dropped, because cancelling saves nothing.
  EXPECT_EQ(1440, lDialog.mPacketSize);
  // Each showing makes the window anew.
  qvtest::WhileModal([&] { lDialog.EndDialog(IDOK); });
  EXPECT_EQ(IDOK, lDialog.DoModal());
  EXPECT_EQ(2, lDialog.mInits);
}

TEST(UiDialog, DecimalNumbersAreCheckedAgainstTheirRange) {
  const ControlSpec kRatio[] = {{.mId = 1097, .mKind = ControlKind::kEdit}};
  HeadlessControls lControls(kRatio);
  double lValue = 2.5;
  // With false the value goes to the control: %.15g writes 2.5 without trailing zeros.
  DataExchange(lControls, false).Double(1097, lValue, 0.001, 1000.0);
  EXPECT_EQ("2.5", lControls.GetText(1097));
  struct Case {
    const char* mText;
    double mValue;  // 0: refused, the value stays
  };
  // 0.0009 and 1000.01 lie just outside the range, while " 0.001 " sits on its lower end and
  // "+1000" on its upper end, so both ends are included.
  for (Case lCase : {Case{"0", 0}, Case{"0.0009", 0}, Case{"1000.01", 0}, Case{"", 0}, Case{"1e", 0},
                     Case{"nan", 0}, Case{" 0.001 ", 0.001}, Case{"+1000", 1000.0}, Case{"1e2", 100.0}}) {
    SCOPED_TRACE(lCase.mText);
    // Made anew for each case, so the count of one box belongs to this text alone.
    ScriptedMessageBoxes lBoxes;
    lValue = 2.5;
    lControls.SetText(1097, lCase.mText);
    DataExchange lExchange(lControls, true);
    lExchange.Double(1097, lValue, 0.001, 1000.0);
    EXPECT_EQ(lExchange.Failed(), lCase.mValue == 0);
    EXPECT_DOUBLE_EQ(lValue, lCase.mValue == 0 ? 2.5 : lCase.mValue);
    if (lCase.mValue == 0) {
      ASSERT_EQ(1u, lBoxes.mShown.size());
      EXPECT_EQ("Enter a number between 0.001 and 1000.", lBoxes.mShown[0].mText);
    }
  }
}

// A check of the caller's own that failed, after the caller's message: no second box, the focus on the
// control, and the rest of the pass left out.
TEST(UiDialog, AFailureOfTheCallersOwnEndsThePassWithoutABox) {
  const ControlSpec kFields[] = {{.mId = 1001, .mKind = ControlKind::kEdit},
                                 {.mId = 1002, .mKind = ControlKind::kEdit}};
  HeadlessControls lControls(kFields);
  lControls.SetText(1002, "7");
  ScriptedMessageBoxes lBoxes;
  DataExchange lExchange(lControls, true);
  lExchange.Fail(1001);
  int lValue = 3;
  // The 7 in the control is in range and would be stored, but the earlier failure makes this call
  // return before it reads anything.
  lExchange.Int(1002, lValue, 0, 10);
  EXPECT_TRUE(lExchange.Failed());
  EXPECT_EQ(3, lValue);
  EXPECT_EQ(1001, lControls.GetFocus());
  EXPECT_TRUE(lBoxes.mShown.empty());
}
