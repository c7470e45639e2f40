// The colour dialog: the handler in force, the Qt dialog, and the scripted dialogs of the tests.
#include "qvp/ui/color_dialog.h"

#include <QColorDialog>

#include "qvp/ui/application.h"

namespace qvp::ui {
namespace {

// Asks the user for a colour through the handler in force: ChooseColor goes to the one set last,
// or to the Qt dialog here while none is set. A scripted handler puts itself in force when made
// and restores the previous one when destroyed, so nested ones must end in reverse order. Colours
// travel as one number with red in the low byte: 0xFF8040 is red 64, green 128 and blue 255. No
// value means that nothing was chosen.
class QtColorDialog : public ColorDialogHandler {
 public:
  std::optional<uint32_t> Choose(QWidget* aParent, uint32_t aInitial) override {
    if (EnsureApplication() != AppStatus::kReady) return std::nullopt;
    QColor lInitial(int(aInitial & 0xFF), int(aInitial >> 8 & 0xFF), int(aInitial >> 16 & 0xFF));
    // Qt's dialog always shows the custom colours.
    QColorDialog lDialog(lInitial, aParent);
    if (lDialog.exec() != QDialog::Accepted) return std::nullopt;
    QColor lColor = lDialog.selectedColor();
    return uint32_t(lColor.red()) | uint32_t(lColor.green()) << 8 | uint32_t(lColor.blue()) << 16;
  }
};

QtColorDialog gQtDialog;
ColorDialogHandler* gHandler = nullptr;

}  // namespace

ColorDialogHandler* SetColorDialogHandler(ColorDialogHandler* aHandler) {
  ColorDialogHandler* lPrevious = gHandler;
  gHandler = aHandler;
  return lPrevious;
}

std::optional<uint32_t> ChooseColor(QWidget* aParent, uint32_t aInitial) {
  return (gHandler != nullptr ? gHandler : &gQtDialog)->Choose(aParent, aInitial);
}

ScriptedColorDialogs::ScriptedColorDialogs(std::vector<std::optional<uint32_t>> aAnswers)
    : mAnswers(aAnswers.begin(), aAnswers.end()), mPrevious(SetColorDialogHandler(this)) {}

ScriptedColorDialogs::~ScriptedColorDialogs() { SetColorDialogHandler(mPrevious); }

std::optional<uint32_t> ScriptedColorDialogs::Choose(QWidget*, uint32_t aInitial) {
  // Recorded before the answers are looked at, so a call that finds none left, and so reads as
  // cancelled, still leaves its initial colour.
  mInitial.push_back(aInitial);
  if (mAnswers.empty()) return std::nullopt;
  std::optional<uint32_t> lAnswer = mAnswers.front();
  mAnswers.pop_front();
  return lAnswer;
}

}  // namespace qvp::ui
