// XMLCursorKeeper: puts a document's cursor back where it was when the scope began, however it ends.
#pragma once

#include "QvXMLDocument.h"

class XMLCursorKeeper {
 public:
  explicit XMLCursorKeeper(QvXMLDocument& aDocument)
      : mDocument(aDocument), mSaved(aDocument.PushLocation() == QV_RESULT_OK) {}
  ~XMLCursorKeeper() {
    if (mSaved) mDocument.PopLocation();
  }
  XMLCursorKeeper(const XMLCursorKeeper&) = delete;
  XMLCursorKeeper& operator=(const XMLCursorKeeper&) = delete;

 private:
  QvXMLDocument& mDocument;
  bool mSaved;
};
