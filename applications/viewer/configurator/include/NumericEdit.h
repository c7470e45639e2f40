// CNumericEdit: a line edit whose keyboard input takes only the characters of a decimal number
// (digits, points, a leading minus sign, backspace). Pasting through the context menu and the owner
// setting the text still work: the owner checks the number itself.
#pragma once

#include <QLineEdit>
#include <string_view>

#include "QvTypes.h"

class QV_EXPORT CNumericEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit CNumericEdit(QWidget* aParent = nullptr) : QLineEdit(aParent) {}

  // Whether a typed character reaches the edit: aText is the edit's text, aSelStart where its
  // selection (or the caret) begins. Control characters, the clipboard shortcuts among them, are
  // refused.
  static bool Accepts(char32_t aChar, std::string_view aText, int aSelStart);

 protected:
  void keyPressEvent(QKeyEvent* aEvent) override;
};
