// The numeric edit's character filter.
#include "NumericEdit.h"

#include <QKeyEvent>

bool CNumericEdit::Accepts(char32_t aChar, std::string_view aText, int aSelStart) {
  if (aChar >= U'0' && aChar <= U'9') return true;
  // A second point is let through too: the owner reads the number.
  if (aChar == U'.' || aChar == U'\b') return true;
  if (aChar == U'-') return aText.empty() || aSelStart == 0;
  return false;
}

void CNumericEdit::keyPressEvent(QKeyEvent* aEvent) {
  // The character the key types: a letter with Ctrl types its control character, as a keyboard
  // does. Keys that type nothing (arrows, Home, Delete) are the edit's; Delete among them, though
  // X11 gives its press the text DEL.
  char32_t lChar = 0;
  const int lKey = aEvent->key();
  if (lKey == Qt::Key_Delete) {
    // Types nothing.
  } else if ((aEvent->modifiers() & Qt::ControlModifier) && lKey >= Qt::Key_A && lKey <= Qt::Key_Z) {
    lChar = static_cast<char32_t>(lKey - Qt::Key_A + 1);
  } else if (lKey == Qt::Key_Backspace) {
    lChar = U'\b';
  } else if (!aEvent->text().isEmpty()) {
    lChar = aEvent->text().at(0).unicode();
  }
  if (lChar == 0) {
    QLineEdit::keyPressEvent(aEvent);
    return;
  }
  const int lSelStart = hasSelectedText() ? selectionStart() : cursorPosition();
  if (Accepts(lChar, text().toStdString(), lSelStart)) {
    QLineEdit::keyPressEvent(aEvent);
  } else {
    aEvent->accept();
  }
}
