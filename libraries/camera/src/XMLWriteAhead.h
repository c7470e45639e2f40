// A save whose element belongs behind the ones a nested save writes, and whose failure anywhere leaves
// the document as it was.
#pragma once

#include "QvErrorInfo.h"
#include "QvString.h"
#include "QvXMLDocument.h"

// Writes a new element aName at the end of the cursor's children with aWrite (the cursor on it), runs
// aNested at the cursor, and moves the new element behind what aNested added, so that aWrite runs once
// a save. A failure of either takes the new element out again. Both record their own failures; the
// cursor is back on the parent afterwards.
template <class Write, class Nested>
QvResult WriteAheadOfNestedSave(const QvErrorInterface& aOwner, QvXMLDocument& aDocument,
                                const QvString& aName, Write&& aWrite, Nested&& aNested) {
  if (aDocument.CreateElement(aName) != QV_RESULT_OK) return aOwner.SetErrorInfo(aDocument);
  QvResult lResult = QV_RESULT_OK;
  if (aDocument.PushLocation() != QV_RESULT_OK) {
    lResult = aOwner.SetErrorInfo(aDocument);
  } else {
    lResult = aWrite();
    aDocument.PopLocation();
  }
  // The new element stays on the stack across the nested save, which changes nothing of it.
  if (lResult == QV_RESULT_OK && aDocument.PushLocation() != QV_RESULT_OK) {
    lResult = aOwner.SetErrorInfo(aDocument);
  } else if (lResult == QV_RESULT_OK) {
    lResult = aDocument.GotoParentElement() != QV_RESULT_OK ? aOwner.SetErrorInfo(aDocument) : aNested();
    aDocument.PopLocation();
  }
  if (lResult != QV_RESULT_OK) {
    aDocument.DeleteElement();
    return lResult;
  }
  if (aDocument.MoveToEnd() != QV_RESULT_OK || aDocument.GotoParentElement() != QV_RESULT_OK)
    return aOwner.SetErrorInfo(aDocument);
  return QV_RESULT_OK;
}
