// Message boxes behind an interface: the kit asks through MessageBox, a handler shows them. Tests
// install ScriptedMessageBoxes, which records each box and answers it from a script.
#pragma once

#include <qvp/visibility.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

QV_INTERNAL_BEGIN
namespace qvp::ui {

enum class BoxButtons { kOk, kOkCancel, kYesNo, kYesNoCancel };
enum class BoxIcon { kNone, kInformation, kWarning, kError, kQuestion };

struct BoxRequest {
  std::string mText;
  std::string mCaption;
  BoxButtons mButtons = BoxButtons::kOk;
  BoxIcon mIcon = BoxIcon::kNone;
};

class MessageBoxHandler {
 public:
  // Answers IDOK, IDCANCEL, IDYES or IDNO; 0 when the box could not be shown.
  virtual int Show(QWidget* aParent, const BoxRequest& aBox) = 0;

 protected:
  ~MessageBoxHandler() = default;
};

// Installs a handler (null: the Qt boxes) and answers the one it replaces.
MessageBoxHandler* SetMessageBoxHandler(MessageBoxHandler* aHandler);

// Shows a modal box; an empty caption is the program's name.
int MessageBox(QWidget* aParent, std::string_view aText, std::string_view aCaption = {},
               BoxButtons aButtons = BoxButtons::kOk, BoxIcon aIcon = BoxIcon::kNone);

// Installed for its life: records every box and answers with the next answer of the script, or with
// the box's first button once the script is used up.
class ScriptedMessageBoxes : public MessageBoxHandler {
 public:
  explicit ScriptedMessageBoxes(std::vector<int> aAnswers = {});
  ~ScriptedMessageBoxes();
  ScriptedMessageBoxes(const ScriptedMessageBoxes&) = delete;
  ScriptedMessageBoxes& operator=(const ScriptedMessageBoxes&) = delete;
  int Show(QWidget* aParent, const BoxRequest& aBox) override;

  std::vector<BoxRequest> mShown;

 private:
  std::deque<int> mAnswers;
  MessageBoxHandler* mPrevious;
};

}  // namespace qvp::ui
QV_INTERNAL_END
