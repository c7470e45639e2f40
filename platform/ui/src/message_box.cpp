// Message boxes: the handler in force, the Qt boxes, and the scripted boxes of the tests.
#include "qvp/ui/message_box.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <errno.h>

#include "qvp/ui/application.h"

namespace qvp::ui {
namespace {

// Shows message boxes through one replaceable handler. MessageBox packs its arguments into a
// BoxRequest and passes it to the handler in force, which is the Qt implementation until
// SetMessageBoxHandler swaps it. ScriptedMessageBoxes installs itself for its own lifetime,
// records the requests and answers from a queue without opening a window.
class QtBoxes : public MessageBoxHandler {
 public:
  int Show(QWidget* aParent, const BoxRequest& aBox) override {
    // Without a ready application no box appears, and 0 is returned in place of a button id.
    if (EnsureApplication() != AppStatus::kReady) return 0;
    QMessageBox lBox(Icon(aBox.mIcon), QString::fromStdString(aBox.mCaption),
                     QString::fromStdString(aBox.mText), Buttons(aBox.mButtons), aParent);
    switch (lBox.exec()) {
      case QMessageBox::Ok:
        return IDOK;
      case QMessageBox::Yes:
        return IDYES;
      case QMessageBox::No:
        return IDNO;
      // A real Cancel button also lands here: kOkCancel and kYesNoCancel both give IDCANCEL.
      default:
        // Escape on a box without Cancel answers its only way out.
        return aBox.mButtons == BoxButtons::kOk      ? IDOK
               : aBox.mButtons == BoxButtons::kYesNo ? IDNO
                                                     : IDCANCEL;
    }
  }

 private:
  static QMessageBox::Icon Icon(BoxIcon aIcon) {
    switch (aIcon) {
      case BoxIcon::kInformation:
        return QMessageBox::Information;
      case BoxIcon::kWarning:
        return QMessageBox::Warning;
      case BoxIcon::kError:
        return QMessageBox::Critical;
      case BoxIcon::kQuestion:
        return QMessageBox::Question;
      case BoxIcon::kNone:
        break;
    }
    return QMessageBox::NoIcon;
  }
  static QMessageBox::StandardButtons Buttons(BoxButtons aButtons) {
    switch (aButtons) {
      case BoxButtons::kOk:
        return QMessageBox::Ok;
      case BoxButtons::kOkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
      case BoxButtons::kYesNo:
        return QMessageBox::Yes | QMessageBox::No;
      case BoxButtons::kYesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
  }
};

QtBoxes gQtBoxes;
MessageBoxHandler* gMessageBoxHandler = &gQtBoxes;

int FirstButton(BoxButtons aButtons) {
  return aButtons == BoxButtons::kOk || aButtons == BoxButtons::kOkCancel ? IDOK : IDYES;
}

}  // namespace

// Null selects the Qt boxes again, so the pointer is never null and MessageBox can call through it
// unchecked. The handler is not owned and must outlive its time in force.
MessageBoxHandler* SetMessageBoxHandler(MessageBoxHandler* aHandler) {
  MessageBoxHandler* lPrevious = gMessageBoxHandler;
  gMessageBoxHandler = aHandler != nullptr ? aHandler : &gQtBoxes;
  return lPrevious;
}

int MessageBox(QWidget* aParent, std::string_view aText, std::string_view aCaption, BoxButtons aButtons,
               BoxIcon aIcon) {
  BoxRequest lBox{
      .mText = std::string(aText), .mCaption = std::string(aCaption), .mButtons = aButtons, .mIcon = aIcon};
  // An empty caption becomes the application's name, or the process's short name when no
  // application object exists.
  if (lBox.mCaption.empty()) {
    lBox.mCaption = QCoreApplication::instance() != nullptr
                        ? QCoreApplication::applicationName().toStdString()
                        : std::string(program_invocation_short_name);
  }
  return gMessageBoxHandler->Show(aParent, lBox);
}

// Each instance puts back the handler it found, so nested ones must be destroyed in reverse order
// of construction.
ScriptedMessageBoxes::ScriptedMessageBoxes(std::vector<int> aAnswers)
    : mAnswers(aAnswers.begin(), aAnswers.end()), mPrevious(SetMessageBoxHandler(this)) {}

ScriptedMessageBoxes::~ScriptedMessageBoxes() { SetMessageBoxHandler(mPrevious); }

int ScriptedMessageBoxes::Show(QWidget*, const BoxRequest& aBox) {
  mShown.push_back(aBox);
  // Once the answers run out, the first button is pressed. With the single answer IDNO, two yes/no
  // boxes return IDNO and then IDYES.
  if (mAnswers.empty()) return FirstButton(aBox.mButtons);
  int lAnswer = mAnswers.front();
  mAnswers.pop_front();
  return lAnswer;
}

}  // namespace qvp::ui
