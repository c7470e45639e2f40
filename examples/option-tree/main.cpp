// qv-option-tree: a property tree with one category per kind of row (edits, a combo box, check
// boxes, a radio group, a static text, spinners, a date, an address, a file, a link and an image),
// read-only and highlighted rows, and a description of each row in the panel below. Shows the window,
// or with --png renders it offscreen to a file and ends.
#include <QApplication>
#include <QDateTime>
#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <qvp/ui/application.h>

#include "OptionTree.h"
#include "QvCommandLine.h"
#include "QvProgramOptions.h"
#include "OptionTreeChoosers.h"
#include "OptionTreeItems.h"

namespace {

const char kUsage[] =
    "usage: qv-option-tree [--size WxH] [--png FILE]\n"
    "  --size WxH  the window's size in pixels (default 420x560)\n"
    "  --png FILE  draw the window offscreen into a PNG file and end\n"
    "  --help, --version  this text; the program's and the kit's version\n"
    "exit status: 0 when done, 1 when the window or the file could not be made, 2 for bad arguments\n";

// The range named for --size is only text for the message on a bad value; the check itself is in
// ParseSize below, so the two have to change together.
const qv_program_options::Program kProgram{
    "qv-option-tree", kUsage, {{"size", true, 0, 1, "WxH, each 100 to 4096"}, {"png", true}}};

// What the command line asks for. The defaults are the 420x560 the usage text promises, and an
// empty mPng means the window is shown rather than drawn into a file.
struct Arguments {
  int mWidth = 420;
  int mHeight = 560;
  std::string mPng;
};

// The kit's parser applies the upper limit of 4096 and the lower limit of 100 is tested here. The
// caller's values are written only once both sides pass: 640x480 sets them, while 99x500 returns
// false and leaves them as they were.
bool ParseSize(const char* aText, int& aWidth, int& aHeight) {
  uint32_t lWidth = 0, lHeight = 0;
  if (!qv_command_line::ParseSize(aText, 4096, &lWidth, &lHeight) || lWidth < 100 || lHeight < 100)
    return false;
  aWidth = int(lWidth);
  aHeight = int(lHeight);
  return true;
}

// Options are applied as they are met, so a false return can leave aArguments partly filled; main
// then ends without using it.
bool ParseArguments(const qv_program_options::Arguments& aGiven, Arguments& aArguments) {
  for (const qv_program_options::Given& lGiven : aGiven.mOptions) {
    const std::string& lOption = lGiven.mName;
    const char* lValue = lGiven.mValue.c_str();
    if (lOption == "--size") {
      if (!ParseSize(lValue, aArguments.mWidth, aArguments.mHeight))
        return qv_program_options::SayInvalidValue(kProgram, lGiven);
    } else if (lOption == "--png") {
      // The path is not tried here. A file that cannot be written shows up only when main renders
      // into it.
      aArguments.mPng = lValue;
    } else {
      // An option added to kProgram but given no branch above ends here.
      std::fprintf(stderr, "qv-option-tree: unknown option %s\n", lOption.c_str());
      return false;
    }
  }
  return true;
}

// Inserts a top-level item, one with no parent, and opens it so that its rows show. The pointer is
// returned for Row, which uses it as the parent.
COptionTreeItem* Category(COptionTree& aTree, const char* aLabel) {
  auto* lItem = new COptionTreeItem();
  lItem->SetLabelText(aLabel);
  aTree.InsertItem(lItem);
  lItem->Expand(true);
  return lItem;
}

// T has to be an item type with a default constructor. The row comes back as T*, so the caller can
// go on with calls that only that type has, without a cast. It is already in the tree by the time
// the caller runs its Create call.
template <class T>
T* Row(COptionTree& aTree, COptionTreeItem* aCategory, const char* aLabel, const char* aInfo) {
  auto* lItem = new T();
  aTree.InsertItem(lItem, aCategory);
  lItem->SetLabelText(aLabel);
  lItem->SetInfoText(aInfo);
  return lItem;
}

// Each row follows the same order: Row inserts it, the type's own Create call sets it up, and
// values, entries and flags come after that. The tree itself must have been created before.
void Fill(COptionTree& aTree) {
  COptionTreeItem* lText = Category(aTree, "Text");
  auto* lName = Row<COptionTreeItemEdit>(aTree, lText, "Name", "A single-line edit.");
  lName->CreateEditItem(0, 0);
  lName->SetWindowText("Line camera 1");
  auto* lSecret = Row<COptionTreeItemEdit>(aTree, lText, "Password", "Shown as asterisks until opened.");
  lSecret->CreateEditItem(EDITOPT_PASSWORD, 0);
  lSecret->SetWindowText("secret");
  auto* lNotes = Row<COptionTreeItemEdit>(aTree, lText, "Notes", "A multi-line edit: Return starts a line.");
  // ES_WANTRETURN gives Return to the edit as a new line, and ES_AUTOVSCROLL scrolls once the text
  // passes the bottom. The two-line text set next needs the multi-line option.
  lNotes->CreateEditItem(EDITOPT_MULTILINE, ES_WANTRETURN | ES_AUTOVSCROLL);
  lNotes->SetWindowText("Mounted above belt 3\nCleaned weekly");
  auto* lSerial = Row<COptionTreeItemStatic>(aTree, lText, "Serial number", "A static text, read-only.");
  lSerial->CreateStaticItem(0);
  lSerial->SetStaticText("QV-000123");
  lSerial->ReadOnly();

  COptionTreeItem* lChoices = Category(aTree, "Choices");
  auto* lMode = Row<COptionTreeItemComboBox>(aTree, lChoices, "Trigger mode", "A drop-down list.");
  lMode->CreateComboItem(0);
  for (const char* lEntry : {"Free run", "Hardware", "Software"}) lMode->AddString(lEntry);
  // Combo box entries count from 0, so 1 selects "Hardware"; the entries have to be there before
  // the selection.
  lMode->SetCurSel(1);
  auto* lEnabled =
      Row<COptionTreeItemCheckBox>(aTree, lChoices, "Enabled", "A check box with its TRUE or FALSE text.");
  lEnabled->CreateCheckBoxItem(true, CHECKOPT_SHOWCHECK | CHECKOPT_SHOWTEXT);
  auto* lMirror = Row<COptionTreeItemCheckBox>(aTree, lChoices, "Mirror", "A check box without text.");
  lMirror->CreateCheckBoxItem(false, CHECKOPT_SHOWCHECK);
  auto* lColour = Row<COptionTreeItemRadio>(aTree, lChoices, "Colour", "A group of radio choices.");
  lColour->CreateRadioItem();
  lColour->InsertNewRadio("Mono", false);
  // The flag marks the choice that starts selected, so just one of the three radios has it.
  lColour->InsertNewRadio("Bayer", true);
  lColour->InsertNewRadio("RGB", false);

  COptionTreeItem* lNumbers = Category(aTree, "Numbers");
  auto* lExposure = Row<COptionTreeItemSpinner>(aTree, lNumbers, "Exposure (us)", "An integer spinner.");
  // The argument type picks the kind of spinner: int64_t values here, doubles for the gain below.
  // The order is value, lowest, highest: 10000 within 10 to 1000000.
  lExposure->CreateSpinnerItem(SPINOPT_USEREDIT, int64_t{10000}, int64_t{10}, int64_t{1000000});
  lExposure->SetHighlighted(true);
  auto* lGain = Row<COptionTreeItemSpinner>(aTree, lNumbers, "Gain (dB)", "A floating spinner.");
  lGain->CreateSpinnerItem(SPINOPT_USEREDIT, 1.5, -12.0, 24.0);
  auto* lLimit = Row<COptionTreeItemSpinner>(aTree, lNumbers, "Frame limit", "Read-only and highlighted.");
  lLimit->CreateSpinnerItem(0, int64_t{60}, int64_t{1}, int64_t{120});
  lLimit->ReadOnly();
  lLimit->SetHighlighted(true);

  COptionTreeItem* lOther = Category(aTree, "Date and address");
  auto* lDate = Row<COptionTreeItemDate>(aTree, lOther, "Calibrated", "A date with a calendar.");
  lDate->CreateDateItem("dd MMM yyyy", 0);
  lDate->SetTime(QDateTime(QDate(2026, 3, 14), QTime(9, 30)));
  auto* lAddress = Row<COptionTreeItemIPAddress>(aTree, lOther, "Address", "An IPv4 address in four fields.");
  lAddress->CreateIPAddressItem(0);
  lAddress->SetAddress(192, 168, 0, 10);

  COptionTreeItem* lChoosers = Category(aTree, "Files, links and images");
  auto* lFile =
      Row<COptionTreeItemFile>(aTree, lChoosers, "Settings file", "Opens the file dialog; shows the name.");
  // The filter is a chain of label and pattern pairs, each part ended by a bar: "Settings" goes
  // with *.cfg;*.ini and "All files" with *. Semicolons separate patterns within one pair.
  lFile->CreateFileItem("/etc/hostname", "cfg", "Settings|*.cfg;*.ini|All files|*|",
                        FILEOPT_OPENDIALOG | FILEOPT_SHOWFILENAME, OFN_ALLOWMULTISELECT);
  auto* lLink = Row<COptionTreeItemHyperLink>(aTree, lChoosers, "Manual", "A click opens the link.");
  lLink->CreateHyperLinkItem(LINKOPT_UNDERLINEHOVER | LINKOPT_HOVERCOLOR | LINKOPT_VISITEDCOLOR,
                             "https://example.org/manual", QColor(0, 0, 255), QColor(255, 0, 0),
                             QColor(128, 0, 128));
  auto* lImage = Row<COptionTreeItemImage>(aTree, lChoosers, "Marker", "Pick a marker colour in the pop-up.");
  lImage->CreateImageItem(IMAGEOPT_SHOWTEXT, QSize(16, 16), 3);
  // Inside this loop lColour and lName are the marker's colour and text; they hide the radio row
  // and the name row declared above.
  for (const auto& [lColour, lName] : {std::pair{Qt::red, "Red"}, std::pair{Qt::green, "Green"},
                                       std::pair{Qt::blue, "Blue"}, std::pair{Qt::yellow, "Yellow"}}) {
    // A QPixmap needs an existing GUI application, so Fill can run only after EnsureApplication.
    // Its pixels are undefined until filled.
    QPixmap lMarker(16, 16);
    lMarker.fill(lColour);
    lImage->AddIcon(lMarker, lName);
  }
  lImage->SetSelection(2);
}

}  // namespace

// Parses the options, picks the Qt platform, makes the application and then the window with its
// tree. From there the path splits: with --png one drawing is written and the program ends,
// otherwise the event loop runs.
int main(int argc, char** argv) {
  qv_program_options::Arguments lGiven;
  // A status of 0 or more ends the program with that status; a negative one means that the run
  // goes on with lGiven.
  if (const int lStatus = qv_program_options::Parse(argc, argv, kProgram, lGiven); lStatus >= 0)
    return lStatus;
  Arguments lArguments;
  // When NoOperands fails, ParseArguments is not run.
  if (!qv_program_options::NoOperands(kProgram.mName, lGiven) || !ParseArguments(lGiven, lArguments)) {
    std::fputs("Try 'qv-option-tree --help' for more information.\n", stderr);
    return qv_program_options::kUsageError;
  }
  // Drawing into a file needs no display.
  if (!lArguments.mPng.empty() && std::getenv("QT_QPA_PLATFORM") == nullptr)
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Has to come after the platform choice above, so that drawing into a file is not refused for
  // want of a display. A platform the user has set is kept.
  if (!qvp::ui::RequireDisplay(kProgram.mName, "draw the tree into a file without one with --png FILE"))
    return 1;
  // Qt reads QT_QPA_PLATFORM when the application is made, and no QWidget may be constructed
  // before that.
  const qvp::ui::AppStatus lStatus = qvp::ui::EnsureApplication();
  if (lStatus != qvp::ui::AppStatus::kReady) {
    std::fprintf(stderr, "qv-option-tree: %s\n", qvp::ui::Describe(lStatus));
    return 1;
  }
  // Declared before the tree, so that the tree, created inside this window, is destroyed first.
  QWidget lWindow;
  lWindow.setWindowTitle("qv-option-tree");
  lWindow.resize(lArguments.mWidth, lArguments.mHeight);
  COptionTree lTree;
  // The tree covers the whole window, by default 420 by 560 from the top left corner.
  if (!lTree.Create(&lWindow, QRect(0, 0, lArguments.mWidth, lArguments.mHeight),
                    OTO_SHOWINFO | OTO_DEFAULTINFOTEXT | OTO_SHADEMARGIN, 99)) {
    std::fputs("qv-option-tree: the tree could not be made\n", stderr);
    return 1;
  }
  Fill(lTree);
  // Called once, after all rows have their values.
  lTree.UpdatedItems();
  // The panel describes the first row.
  lTree.FocusFirst();
  // The first item is the category "Text"; one step on is its first row, "Name", whose description
  // the panel then shows.
  lTree.FocusNext();
  if (!lArguments.mPng.empty()) {
    // Set before show(), so that the window is laid out and can be painted without appearing, even
    // when the user's own platform setting has a real screen.
    lWindow.setAttribute(Qt::WA_DontShowOnScreen);
    lWindow.show();
    // The event loop never runs on this path, so the layout and paint events that show() queued
    // are handled here before the drawing.
    QApplication::processEvents();
    if (!qvp::ui::RenderToPng(&lWindow, lArguments.mPng)) {
      std::fprintf(stderr, "qv-option-tree: %s\n", qv_program_options::CannotWrite(lArguments.mPng).c_str());
      return 1;
    }
    std::printf("qv-option-tree: wrote %s (%dx%d)\n", lArguments.mPng.c_str(), lArguments.mWidth,
                lArguments.mHeight);
    return 0;
  }
  lWindow.show();
  // Runs until the window is closed; the loop's result becomes the exit status.
  return QApplication::exec();
}
