// The private record of QvXMLDocument and what its sources share: the process-wide gate and the
// checks that a tree and a cursor exist.
#pragma once

#include <libxml/tree.h>

#include <deque>

#include "QvErrorInfo.h"
#include "QvGate.h"
#include "QvString.h"

struct QvXMLDocumentInternal : public QvObject {
  explicit QvXMLDocumentInternal(const QvString& aFileName) : mFileName(aFileName) {}

  QvString mFileName;
  xmlDocPtr mDocument = nullptr;
  xmlNodePtr mRootNode = nullptr;
  xmlNodePtr mCurrentNode = nullptr;
  std::deque<xmlNodePtr> mStack;
};

// Serialises every call into the XML library made by any document of the process.
QvGate& QvXMLGate();

// Puts the cursor back where it was when the keeper was made, on every way out.
class CursorKeeper {
 public:
  explicit CursorKeeper(QvXMLDocumentInternal* aInternal)
      : mInternal(aInternal), mSaved(aInternal->mCurrentNode) {}
  ~CursorKeeper() { mInternal->mCurrentNode = mSaved; }
  CursorKeeper(const CursorKeeper&) = delete;
  CursorKeeper& operator=(const CursorKeeper&) = delete;

 private:
  QvXMLDocumentInternal* mInternal;
  xmlNodePtr mSaved;
};

// Element, attribute, value and cursor operations need a tree, a root and a cursor. Debug builds
// report the broken precondition; every build refuses rather than hand a null node to the library.
inline void RequireCursor(const QvXMLDocumentInternal* aInternal) {
#ifndef NDEBUG
  if (aInternal->mDocument == nullptr) qvp::AssertFailed("mInternal->mDocument != 0", __FILE__, __LINE__);
  if (aInternal->mRootNode == nullptr) qvp::AssertFailed("mInternal->mRootNode != 0", __FILE__, __LINE__);
  if (aInternal->mCurrentNode == nullptr)
    qvp::AssertFailed("mInternal->mCurrentNode != 0", __FILE__, __LINE__);
#endif
  if (aInternal->mDocument == nullptr || aInternal->mRootNode == nullptr ||
      aInternal->mCurrentNode == nullptr) {
    QV_THROW("Document is not created or loaded!", QV_RESULT_STATE_ERROR);
  }
}
