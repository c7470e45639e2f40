// The private record of QvXMLDocument and what its sources share: the process-wide gate and the
// checks that a tree and a cursor exist.
#pragma once

#include <libxml/tree.h>

#include <deque>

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
#define QV_XML_REQUIRE_CURSOR()                                               \
  do {                                                                        \
    QV_ASSERT(mInternal->mDocument != 0);                                     \
    QV_ASSERT(mInternal->mRootNode != 0);                                     \
    QV_ASSERT(mInternal->mCurrentNode != 0);                                  \
    if (mInternal->mDocument == nullptr || mInternal->mRootNode == nullptr || \
        mInternal->mCurrentNode == nullptr) {                                 \
      QV_THROW("Document is not created or loaded!", QV_RESULT_STATE_ERROR);  \
    }                                                                         \
  } while (0)
