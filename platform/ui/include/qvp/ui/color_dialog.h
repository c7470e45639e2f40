// The colour dialog behind an interface: the kit asks through ChooseColor, a handler shows the dialog.
// Tests install ScriptedColorDialogs, which records each request and answers it from a script.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

class QWidget;

QV_INTERNAL_BEGIN
namespace qvp::ui {

// Colours as red + 256 × green + 65536 × blue.
class ColorDialogHandler {
 public:
  // The chosen colour, or none when the dialog was cancelled or could not be shown.
  virtual std::optional<uint32_t> Choose(QWidget* aParent, uint32_t aInitial) = 0;

 protected:
  ~ColorDialogHandler() = default;
};

// Installs a handler (null: the Qt dialog) and answers the one it replaces.
ColorDialogHandler* SetColorDialogHandler(ColorDialogHandler* aHandler);

// A modal colour dialog, the custom colours shown, starting at aInitial.
std::optional<uint32_t> ChooseColor(QWidget* aParent, uint32_t aInitial);

// Installed for its life: records each initial colour and answers with the next answer of the script,
// or cancels once the script is used up.
class ScriptedColorDialogs : public ColorDialogHandler {
 public:
  explicit ScriptedColorDialogs(std::vector<std::optional<uint32_t>> aAnswers = {});
  ~ScriptedColorDialogs();
  ScriptedColorDialogs(const ScriptedColorDialogs&) = delete;
  ScriptedColorDialogs& operator=(const ScriptedColorDialogs&) = delete;
  std::optional<uint32_t> Choose(QWidget* aParent, uint32_t aInitial) override;

  std::vector<uint32_t> mInitial;

 private:
  std::deque<std::optional<uint32_t>> mAnswers;
  ColorDialogHandler* mPrevious;
};

}  // namespace qvp::ui
QV_INTERNAL_END
