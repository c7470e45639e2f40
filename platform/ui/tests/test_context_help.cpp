// Context help: context numbers, the manual's entries read from its markup, and a dialog whose
// controls answer F1 and What's This with their entries.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QHBoxLayout>
#include <QTest>
#include <QToolButton>
#include <QWhatsThis>
#include <fstream>
#include <qvp/ui/context_help.h>
#include <qvp/ui/dialog.h>

#include "qv_ui_test.h"
#include "temp_folder.h"

using namespace qvp::ui;

namespace {

using Entries = std::map<uint32_t, std::string>;

// Checks context help from its numbers up to the pop-ups a user sees. The first tests compute
// context numbers and anchors and read entries from small pieces of markup. The fixture then
// writes a manual with one entry, and HelpDialog installs help from it over a table that pairs
// controls with context numbers. The dialog steps are handed to WhileModal before DoModal starts,
// because DoModal does not return until one of them ends the dialog.
TEST(UiContextHelp, ContextNumbersAndTheirAnchors) {
  // 139 is 0x8B and 1028 is 0x404; with the template moved up 16 bits and bit 31 set, that makes
  // 0x808B0404. In the last case bit 31 fills the place of the template's lost top bit, so the
  // upper half still reads 0xFFFF.
  EXPECT_EQ(0x808B0404u, HelpContextId(139, 1028));
  EXPECT_EQ(0x808D041Cu, HelpContextId(141, 1052));
  // The template keeps to bits 16 to 30, the control to bits 0 to 15.
  EXPECT_EQ(0xFFFF0001u, HelpContextId(0xFFFF, 0x10001));
  EXPECT_EQ("ctx-0x808B0404", HelpEntryAnchor(0x808B0404));
  // The number is padded to eight upper-case digits; the reader below accepts no anchor with seven
  // or nine.
  EXPECT_EQ("ctx-0x0000000A", HelpEntryAnchor(10));
}

TEST(UiContextHelp, TheManualsEntriesByTheirAnchors) {
  struct Case {
    const char* mWhat;
    const char* mHtml;
    Entries mEntries;
  };
  // An entry counts only when its own end tag is found: one left open, or cut off by the end of
  // the element around it, is dropped, and reading goes on with what follows. Tags inside a
  // comment neither open nor close an entry.
  const Case kCases[] = {
      {.mWhat = "one entry, trimmed",
       .mHtml = "<body><p id=\"ctx-0x808B0404\">\n <b>Enabled</b> sends to a group. </p></body>",
       .mEntries = {{0x808B0404, "<b>Enabled</b> sends to a group."}}},
      {.mWhat = "any case of tag, attribute and hex digits; single quotes; spaces around '='",
       .mHtml = "<P class=x ID = 'ctx-0x808b0404'>a</p><dd id=ctx-0x00000001>b</DD>",
       .mEntries = {{0x808B0404, "a"}, {1, "b"}}},
      {.mWhat = "an element of the same name inside the entry",
       .mHtml = "<div id=\"ctx-0x80000001\">a<div>b</div>c</div>",
       .mEntries = {{0x80000001, "a<div>b</div>c"}}},
      {.mWhat = "void elements, a lone '<' and a comment inside",
       .mHtml = "<p id=\"ctx-0x80000002\">a<br>b < c<!-- </p> --><img src=x/></p>",
       .mEntries = {{0x80000002, "a<br>b < c<!-- </p> --><img src=x/>"}}},
      {.mWhat = "the first of two elements with one id",
       .mHtml = "<p id=\"ctx-0x80000001\">first</p><p id=\"ctx-0x80000001\">second</p>",
       .mEntries = {{0x80000001, "first"}}},
      {.mWhat = "no end tag", .mHtml = "<p id=\"ctx-0x80000001\">open to the end", .mEntries = {}},
      {.mWhat = "ended by the element around it",
       .mHtml = "<div><p id=\"ctx-0x80000001\">a</div><p id=\"ctx-0x80000002\">b</p>",
       .mEntries = {{0x80000002, "b"}}},
      {.mWhat = "ids that are no anchors",
       .mHtml = "<p id=\"ctx-0x8000001\">7 digits</p><p id=\"ctx-0x8000000G\">G</p>"
                "<p id=\"help-0x80000001\">prefix</p><p id=\"ctx-0x800000012\">9 digits</p>",
       .mEntries = {}},
      {.mWhat = "an entry in a comment",
       .mHtml = "<!-- <p id=\"ctx-0x80000001\">x</p> --><p>y</p>",
       .mEntries = {}},
      {.mWhat = "an empty entry", .mHtml = "<p id=\"ctx-0x80000001\"> \n </p>", .mEntries = {}},
      {.mWhat = "an unclosed quote ends the reading",
       .mHtml = "<p id=\"ctx-0x80000001\">a</p><p title=\"x><p id=ctx-0x80000002>b</p>",
       .mEntries = {{0x80000001, "a"}}},
      {.mWhat = "an end tag without its start",
       .mHtml = "</p><p id=\"ctx-0x80000001\">a</p></p>",
       .mEntries = {{0x80000001, "a"}}},
  };
  // Comparing whole maps catches an entry too many as well as one missing or wrong.
  for (const Case& lCase : kCases) EXPECT_EQ(lCase.mEntries, ReadHelpEntries(lCase.mHtml)) << lCase.mWhat;
}

// A small dialog: an edit with an entry, an edit without one in the table, a check box whose entry
// the manual lacks, and an up-down made after the help was installed that shares the first edit's.
enum : int { IDC_HELP_RATE = 1010, IDC_HELP_NAME = 1011, IDC_HELP_FAST = 1013, IDC_HELP_RATE_SPIN = 1012 };
constexpr uint32_t kTemplate = 120;
// The up-down is absent here, since OnInitDialog makes it by hand.
const ControlSpec kHelpDialogTable[] = {
    {.mId = IDC_HELP_RATE, .mKind = ControlKind::kEdit},
    {.mId = IDC_HELP_NAME, .mKind = ControlKind::kEdit, .mRow = 1},
    {.mId = IDC_HELP_FAST, .mKind = ControlKind::kCheck, .mText = "Fast", .mRow = 2},
    {.mId = IDOK, .mKind = ControlKind::kDefaultButton, .mText = "OK", .mRow = 3},
};
// The up-down is paired with the edit's context number, so both lead to one entry. The name edit
// and OK have no pair at all, while the check box has a pair whose anchor the manual does not
// contain.
const HelpIdPair kHelpDialogIds[] = {
    {IDC_HELP_RATE, HelpContextId(kTemplate, IDC_HELP_RATE)},
    {IDC_HELP_RATE_SPIN, HelpContextId(kTemplate, IDC_HELP_RATE)},
    {IDC_HELP_FAST, HelpContextId(kTemplate, IDC_HELP_FAST)},
};

class HelpDialog : public Dialog {
 public:
  explicit HelpDialog(std::string aManual) : Dialog(kHelpDialogTable, "Help"), mManual(std::move(aManual)) {}
  // The base call comes first because it fills the dialog with the table's controls. The help is
  // installed before the up-down exists, so the later tests show that a control added afterwards
  // is still found.
  bool OnInitDialog() override {
    Dialog::OnInitDialog();
    InstallContextHelp(GetWidget(), kHelpDialogIds, mManual);
    auto* lSpin = new QWidget(GetWidget());
    // FindControl looks a control up by its object name, which is the id in decimal.
    lSpin->setObjectName(QString::number(IDC_HELP_RATE_SPIN));
    auto* lArrows = new QHBoxLayout(lSpin);
    // The arrow gets no id of its own, so a help request on it has to be answered through its
    // parent, the up-down.
    lArrows->addWidget(new QToolButton(lSpin));
    return true;
  }
  QWidget* Control(int aId) const { return FindControl(GetWidget(), aId); }
  // Usable only while the dialog is up, since the up-down is made in OnInitDialog and the result
  // of Control is used without a null check.
  QToolButton* SpinArrow() const { return Control(IDC_HELP_RATE_SPIN)->findChild<QToolButton*>(); }

 private:
  std::string mManual;
};

class UiContextHelpDialog : public testing::Test {
 protected:
  void SetUp() override {
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before a dialog reads it.
    std::ofstream(mManual) << "<html><body><h2>Help</h2>\n<p id=\""
                           << HelpEntryAnchor(HelpContextId(kTemplate, IDC_HELP_RATE))
                           << "\"><b>Rate</b> frames a second.</p>\n</body></html>\n";
  }
  static void PressF1(QWidget* aWidget) {
    aWidget->setFocus();
    QTest::keyClick(aWidget, Qt::Key_F1);
  }
  // Sends the event straight to the widget and tells whether something on its way accepted it.
  static bool SendHelpEvent(QWidget* aWidget, QEvent::Type aType) {
    const QPoint lAt(1, 1);
    QHelpEvent lEvent(aType, lAt, aWidget->mapToGlobal(lAt));
    // Qt events start out accepted; without this the function would return true even where nobody
    // answered.
    lEvent.ignore();
    QApplication::sendEvent(aWidget, &lEvent);
    return lEvent.isAccepted();
  }

  qvtest::TempFolder mFolder;
  // Initialised from mFolder, so it must stay declared after it.
  std::string mManual = mFolder.File("manual.html");
};

TEST_F(UiContextHelpDialog, F1AndWhatsThisShowTheControlsEntryAndNothingWithoutOne) {
  using Shown = std::vector<std::pair<int, std::string>>;
  const std::string kRate = "<b>Rate</b> frames a second.";
  HelpDialog lDialog(mManual);
  Shown lShown;
  qvtest::WhileModal([&] {
    RecordingHelpPopups lPopups;
    // Returns the pop-ups recorded since the last call and empties the record, so that each check
    // sees only what its own step caused.
    auto Take = [&] {
      Shown lNow;
      for (const auto& lItem : lPopups.mShown) lNow.emplace_back(lItem.mControl, lItem.mText);
      lPopups.mShown.clear();
      return lNow;
    };
    PressF1(lDialog.Control(IDC_HELP_RATE));
    EXPECT_EQ((Shown{{IDC_HELP_RATE, kRate}}), Take()) << "F1 on the edit";
    PressF1(lDialog.SpinArrow());
    EXPECT_EQ((Shown{{IDC_HELP_RATE_SPIN, kRate}}), Take()) << "F1 on the up-down's arrow: the edit's entry";
    // These are the ways to have no entry: no pair in the table for the name edit and OK, a pair
    // without a matching entry for the check box. The casts give the list a single element type.
    for (int lId : {int(IDC_HELP_NAME), int(IDC_HELP_FAST), IDOK}) {
      PressF1(lDialog.Control(lId));
      EXPECT_EQ(Shown{}, Take()) << "no entry for control " << lId;
    }
    EXPECT_TRUE(SendHelpEvent(lDialog.SpinArrow(), QEvent::WhatsThis));
    EXPECT_EQ((Shown{{IDC_HELP_RATE_SPIN, kRate}}), Take()) << "What's This on the arrow";
    // Qt sends this query to learn whether a widget has help; it is answered with yes, yet the
    // check after the next two events finds no pop-up recorded.
    EXPECT_TRUE(SendHelpEvent(lDialog.Control(IDC_HELP_RATE), QEvent::QueryWhatsThis));
    EXPECT_FALSE(SendHelpEvent(lDialog.Control(IDC_HELP_NAME), QEvent::WhatsThis));
    EXPECT_FALSE(SendHelpEvent(lDialog.Control(IDC_HELP_NAME), QEvent::QueryWhatsThis));
    EXPECT_EQ(Shown{}, Take());
    // Qt's own What's This mode: a click on the control.
    QWhatsThis::enterWhatsThisMode();
    QTest::mouseClick(lDialog.SpinArrow(), Qt::LeftButton);
    EXPECT_EQ((Shown{{IDC_HELP_RATE_SPIN, kRate}}), Take()) << "a click in What's This mode";
    // One answered click also ends the mode.
    EXPECT_FALSE(QWhatsThis::inWhatsThisMode());
    EXPECT_TRUE(RequestContextHelp(lDialog.Control(IDC_HELP_RATE)));
    EXPECT_EQ((Shown{{IDC_HELP_RATE, kRate}}), Take()) << "a help request on the control";
    lDialog.EndDialog(IDOK);
  });
  EXPECT_EQ(IDOK, lDialog.DoModal());
}

// Without a recorder the entry appears in Qt's What's This pop-up; a window without context help
// leaves the request to others, and a missing manual gives no entries.
TEST_F(UiContextHelpDialog, QtsPopUpAndWindowsWithoutHelp) {
  HelpDialog lDialog(mManual);
  qvtest::WhileModal([&] {
    PressF1(lDialog.Control(IDC_HELP_RATE));
    // The pop-up's class is internal to Qt, so it can be recognised only by its class name among
    // the top-level widgets.
    bool lPopUp = false;
    for (QWidget* lTop : QApplication::topLevelWidgets())
      lPopUp |= lTop->isVisible() && QByteArray(lTop->metaObject()->className()) == "QWhatsThat";
    EXPECT_TRUE(lPopUp) << "the What's This pop-up is shown";
    // Takes the pop-up away before the dialog ends, so that it does not stay up into the later
    // steps.
    QWhatsThis::hideText();
    lDialog.EndDialog(IDOK);
  });
  EXPECT_EQ(IDOK, lDialog.DoModal());

  QWidget lPlain;
  EXPECT_FALSE(RequestContextHelp(&lPlain));
  EXPECT_FALSE(RequestContextHelp(nullptr));

  HelpDialog lNoManual(mFolder.File("missing.html"));
  qvtest::WhileModal([&] {
    RecordingHelpPopups lPopups;
    // True means that the window has context help and took the request, not that an entry was
    // shown: the record stays empty. The plain widget above, with no help installed, returns
    // false.
    EXPECT_TRUE(RequestContextHelp(lNoManual.Control(IDC_HELP_RATE)));
    PressF1(lNoManual.Control(IDC_HELP_RATE));
    EXPECT_TRUE(lPopups.mShown.empty());
    lNoManual.EndDialog(IDOK);
  });
  EXPECT_EQ(IDOK, lNoManual.DoModal());
}

}  // namespace
