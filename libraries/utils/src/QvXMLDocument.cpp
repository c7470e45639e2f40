// QvXMLDocument: loading, creating and writing the tree, element and attribute texts, the cursor.
#include "QvXMLDocument.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlsave.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <qvp/file_read.h>
#include <qvp/file_replace.h>
#include <qvp/trace.h>

#include "QvXMLDocumentInternal.h"
#include "XmlAmpersand.h"
#include "XmlText.h"

namespace {

// Names and texts that XML cannot hold are refused before they reach the tree: written as they are,
// they would make the whole file unreadable, and every other setting in it would be lost.
void CheckName(const QvString& aName) {
  if (!IsXMLName(aName.c_str())) QV_THROW("Name cannot be written to XML!", QV_RESULT_INVALID_ARGUMENT);
}
void CheckText(const char* aText) {
  if (!IsXMLText(aText)) QV_THROW("Value cannot be written to XML!", QV_RESULT_INVALID_ARGUMENT);
}

std::atomic<long> sDocumentCount{0};
std::atomic<bool> sKeepBlanks{true};
std::once_flag sLibraryInit;
xmlExternalEntityLoader sPreviousLoader = nullptr;
// Set while one of our parses runs on this thread: the entity loader then refuses everything.
thread_local bool sInOurParse = false;
thread_local bool sEntityDeclared = false;
thread_local int sEntityLine = 0;

void NoteEntity(void* aContext) {
  auto* lContext = static_cast<xmlParserCtxtPtr>(aContext);
  sEntityDeclared = true;
  sEntityLine = lContext->input != nullptr ? lContext->input->line : 0;
  xmlStopParser(lContext);
}

// The one door to anything outside the file: closed for our parses, so no DTD, entity or URL is ever
// fetched, while other users of the library in the process keep their own loader.
xmlParserInputPtr RefuseExternal(const char* aUrl, const char* aId, xmlParserCtxtPtr aContext) {
  if (sInOurParse) {
    qvp::Trace("XML: refused to load the external resource %s", aUrl != nullptr ? aUrl : "(none)");
    return nullptr;
  }
  return sPreviousLoader != nullptr ? sPreviousLoader(aUrl, aId, aContext) : nullptr;
}

// Entity declarations are refused: the ampersand rule escapes every reference to them, so they can
// serve no file of ours, and refusing them leaves no room for expansion attacks.
void RefuseEntityDecl(void* aContext, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  NoteEntity(aContext);
}

void RefuseUnparsedEntityDecl(void* aContext, const xmlChar*, const xmlChar*, const xmlChar*,
                              const xmlChar*) {
  NoteEntity(aContext);
}

// Initialised once per process and never cleaned up: a clean-up per document would pull the
// library's global state from under documents still in use on other threads.
void InitLibrary() {
  std::call_once(sLibraryInit, [] {
    xmlInitParser();
    sPreviousLoader = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(RefuseExternal);
  });
}

const char* kCannotOpen = "Could not open the file ";
// The parser takes an int length; the settings bound is far below it.
constexpr size_t kDocumentLimit = qvp::kSettingsFileLimit;
static_assert(kDocumentLimit < size_t(INT_MAX));

const char* NodeName(xmlNodePtr aNode) {
  return (aNode != nullptr && aNode->name != nullptr) ? reinterpret_cast<const char*>(aNode->name) : "";
}

const xmlChar* Xml(const QvString& aText) { return reinterpret_cast<const xmlChar*>(aText.c_str()); }
const xmlChar* Xml(const char* aText) { return reinterpret_cast<const xmlChar*>(aText); }

// A message with one name in it, cut to what an error record holds.
std::string Message(const char* aFormat, const char* aName) {
  char lText[256];
  snprintf(lText, sizeof(lText), aFormat, aName);
  return lText;
}

[[noreturn]] void Fail(const char* aFormat, const char* aName, QvResult aResult) {
  QV_THROW(Message(aFormat, aName).c_str(), aResult);
}

// The type declaration belongs to the library's own tables: the cursor steps over it.
xmlNodePtr SkipTypeDeclaration(xmlNodePtr aNode, bool aForward) {
  while (aNode != nullptr && aNode->type == XML_DTD_NODE) aNode = aForward ? aNode->next : aNode->prev;
  return aNode;
}

bool IsInside(xmlNodePtr aNode, xmlNodePtr aAncestor) {
  for (; aNode != nullptr; aNode = aNode->parent) {
    if (aNode == aAncestor) return true;
  }
  return false;
}

// The load's failure: "Could not open the file <name>: <why>". The record holds 255 characters, and the
// reason is what the user acts on, so a long name gives way at its front (the file's own name is last).
[[noreturn]] void FailToOpen(const char* aFileName, const std::string& aWhy) {
  constexpr size_t kRoom = sizeof(QvErrorInfo::mMessage) - 1;
  const std::string lTail = ": " + aWhy;
  std::string lName = aFileName;
  const size_t lFixed = strlen(kCannotOpen) + lTail.size();
  if (lFixed + lName.size() > kRoom && lFixed + 3 < kRoom)
    lName = "..." + lName.substr(lName.size() - (kRoom - lFixed - 3));
  QV_THROW((kCannotOpen + lName + lTail).c_str(), QV_RESULT_CANNOT_OPEN_FILE);
}

// The parser's message, on one line and without its closing line end.
std::string ParserMessage(const xmlError& aError) {
  std::string lText = aError.message != nullptr ? aError.message : "the text is not XML";
  while (!lText.empty() && (lText.back() == '\n' || lText.back() == '\r' || lText.back() == ' '))
    lText.pop_back();
  for (char& c : lText)
    if (c == '\n' || c == '\r') c = ' ';
  return lText;
}

// The first error of a parse: the parser goes on after some (a comment too big, for one) and then
// reports what follows from them, which would hide the cause ("Start tag expected" after the comment).
thread_local bool sHaveFirstError = false;
thread_local int sFirstErrorCode = 0;
thread_local int sFirstErrorLine = 0;
thread_local std::string sFirstErrorText;

void NoteFirstError(void*, xmlErrorPtr aError) {
  if (sHaveFirstError || aError == nullptr || aError->level < XML_ERR_ERROR) return;
  sHaveFirstError = true;
  sFirstErrorCode = aError->code;
  sFirstErrorLine = aError->line;
  sFirstErrorText = ParserMessage(*aError);
}

// Nothing but white space: the one content "the file is empty" names.
bool IsBlankDocument(const std::string& aText) {
  return aText.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Parses from memory with no network, no external DTD or entity and no entity declaration. Null on
// failure, with where the text stops making sense and why in aWhy ("line 3: ..."), as the parser says
// it first: the ampersand rule adds no line, so the line is the file's own.
xmlDocPtr ParseText(const std::string& aText, const char* aFileName, std::string& aWhy) {
  xmlParserCtxtPtr lContext = xmlNewParserCtxt();
  if (lContext == nullptr) {
    aWhy = "out of memory";
    return nullptr;
  }
  lContext->sax->entityDecl = RefuseEntityDecl;
  lContext->sax->unparsedEntityDecl = RefuseUnparsedEntityDecl;
  lContext->sax->serror = NoteFirstError;
  sHaveFirstError = false;
  int lOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  if (!sKeepBlanks) lOptions |= XML_PARSE_NOBLANKS;
  sInOurParse = true;
  sEntityDeclared = false;
  xmlDocPtr lDocument =
      xmlCtxtReadMemory(lContext, aText.data(), int(aText.size()), aFileName, nullptr, lOptions);
  sInOurParse = false;
  if (sEntityDeclared) {
    aWhy = "line " + std::to_string(sEntityLine) + ": it declares an entity, which is refused";
    if (lDocument != nullptr) xmlFreeDoc(lDocument);
    lDocument = nullptr;
  } else if (lDocument == nullptr) {
    const xmlError& lLast = lContext->lastError;
    const int lCode = sHaveFirstError ? sFirstErrorCode : lLast.code;
    if (lCode == XML_ERR_DOCUMENT_EMPTY && IsBlankDocument(aText)) {
      aWhy = "the file is empty";
    } else {
      aWhy = "line " + std::to_string(sHaveFirstError ? sFirstErrorLine : lLast.line) + ": " +
             (sHaveFirstError ? sFirstErrorText : ParserMessage(lLast));
    }
  }
  if (!aWhy.empty()) qvp::Trace("XML: %s: %s", aFileName, aWhy.c_str());
  xmlFreeParserCtxt(lContext);
  return lDocument;
}

// A text the library allocated, freed with the library's own function.
struct LibraryFree {
  void operator()(xmlChar* aText) const { xmlFree(aText); }
};
using LibraryText = std::unique_ptr<xmlChar, LibraryFree>;

// Runs an element, attribute, value or cursor operation: under the gate, with a tree and a cursor,
// failures recorded in the document.
template <class Body>
QvResult Run(const QvXMLDocument* aDocument, QvXMLDocumentInternal* aInternal, Body&& aBody) {
  return QvGuard(aDocument, [&]() -> QvResult {
    QvGateLock lLock(QvXMLGate());
    RequireCursor(aInternal);
    return aBody(*aInternal);
  });
}

// A cursor move to the node aStep gives, failing with aFailure (about the current node) without one.
template <class Step>
QvResult Move(const QvXMLDocument* aDocument, QvXMLDocumentInternal* aInternal, const char* aFailure,
              Step aStep) {
  return Run(aDocument, aInternal, [&](QvXMLDocumentInternal& aState) -> QvResult {
    xmlNodePtr lNode = aStep(aState.mCurrentNode);
    if (lNode == nullptr) Fail(aFailure, NodeName(aState.mCurrentNode), QV_RESULT_NOT_FOUND);
    aState.mCurrentNode = lNode;
    return QV_RESULT_OK;
  });
}

// Moves to the first direct child of that name that aAccept takes.
template <class Accept>
QvResult GotoChild(const QvXMLDocument* aDocument, QvXMLDocumentInternal* aInternal, const QvString& aName,
                   Accept aAccept) {
  return Run(aDocument, aInternal, [&](QvXMLDocumentInternal& aState) -> QvResult {
    for (xmlNodePtr lChild = aState.mCurrentNode->children; lChild != nullptr; lChild = lChild->next) {
      if (xmlStrEqual(lChild->name, Xml(aName)) && aAccept(lChild)) {
        aState.mCurrentNode = lChild;
        return QV_RESULT_OK;
      }
    }
    Fail("Element \"%s\" does not exists.", aName.c_str(), QV_RESULT_NOT_FOUND);
  });
}

}  // namespace

bool XmlKeepBlanks() { return sKeepBlanks; }
void SetXmlKeepBlanks(bool aKeep) { sKeepBlanks = aKeep; }

QvGate& QvXMLGate() {
  // Made once, safely, on first use, and never destroyed, so that a document that ends during the
  // process's exit still finds it.
  alignas(QvGate) static unsigned char sStorage[sizeof(QvGate)];
  static QvGate* sGate = new (sStorage) QvGate();
  return *sGate;
}

bool ApplyAmpersandRule(std::string& aText) {
  static constexpr std::string_view kKept[] = {"&#13;", "&#10;", "&#9;", "&quot;", "&lt;", "&gt;", "&amp;"};
  static constexpr char kTerminators[] = "; \r\n\t";
  if (aText.find('&') == std::string::npos) return false;
  std::string lOut;
  lOut.reserve(aText.size() + aText.size() / 8);
  bool lChanged = false;
  // The next terminator only moves forward, so the whole pass stays linear.
  size_t lTerminator = 0;
  for (size_t i = 0; i < aText.size(); ++i) {
    char c = aText[i];
    if (c != '&') {
      lOut += c;
      continue;
    }
    if (lTerminator != std::string::npos && lTerminator <= i)
      lTerminator = aText.find_first_of(kTerminators, i);
    bool lKeep = false;
    if (lTerminator != std::string::npos && aText[lTerminator] == ';') {
      std::string_view lToken(aText.data() + i, lTerminator - i + 1);
      for (std::string_view lKept : kKept) lKeep = lKeep || lToken == lKept;
    }
    if (lKeep) {
      lOut += '&';
    } else {
      lOut += "&amp;";
      lChanged = true;
    }
  }
  if (lChanged) aText.swap(lOut);
  return lChanged;
}

QvXMLDocument::QvXMLDocument(const QvString& aFileName) : mInternal(QV_NEW QvXMLDocumentInternal(aFileName)) {
  if (mInternal == nullptr) throw std::bad_alloc();
  // Shortcuts are symbolic links here, followed by the file system itself: the name stays as given.
  ++sDocumentCount;
  QvGateLock lLock(QvXMLGate());
  InitLibrary();
}

QvXMLDocument::~QvXMLDocument() {
  QV_ASSERT(mInternal->mStack.empty());
  if (mInternal->mDocument != nullptr) xmlFreeDoc(mInternal->mDocument);
  --sDocumentCount;
  delete mInternal;
}

QvResult QvXMLDocument::LoadDocument() {
  return QvGuard(this, [&]() -> QvResult {
    QvGateLock lLock(QvXMLGate());
    const char* lFileName = mInternal->mFileName.c_str();
    // Only a regular file is read, without blocking and up to a bound: the name comes from outside.
    std::string lText;
    const qvp::FileReadResult lRead = qvp::ReadSettingsFile(lFileName, lText, {.mLimit = kDocumentLimit});
    if (!lRead) FailToOpen(lFileName, lRead.Reason());

    // A new load replaces the held tree; saved positions pointed into it and go with it.
    if (mInternal->mDocument != nullptr) xmlFreeDoc(mInternal->mDocument);
    mInternal->mDocument = nullptr;
    mInternal->mRootNode = nullptr;
    mInternal->mCurrentNode = nullptr;
    mInternal->mStack.clear();

    // The ampersand rule is applied in memory; the file itself is never changed.
    ApplyAmpersandRule(lText);
    std::string lWhy;
    mInternal->mDocument = ParseText(lText, lFileName, lWhy);
    if (mInternal->mDocument == nullptr) FailToOpen(lFileName, lWhy);
    xmlNodePtr lRoot = xmlDocGetRootElement(mInternal->mDocument);
    if (lRoot == nullptr) FailToOpen(lFileName, "it holds no element");
    mInternal->mRootNode = lRoot;
    mInternal->mCurrentNode = lRoot;
    return QV_RESULT_OK;
  });
}

QvResult QvXMLDocument::CreateDocument(const QvString& aRootName, unsigned char aMajorVersion,
                                       unsigned char aMinorVersion) {
  return QvGuard(this, [&]() -> QvResult {
    QvGateLock lLock(QvXMLGate());
    if (mInternal->mDocument != nullptr) QV_THROW("Document is already created!", QV_RESULT_STATE_ERROR);
    xmlDocPtr lDocument = xmlNewDoc(Xml("1.0"));
    if (lDocument == nullptr) QV_THROW("Could not create XML document", QV_RESULT_INTERNAL_ERROR);
    xmlNodePtr lRoot = xmlNewDocNode(lDocument, nullptr, Xml(aRootName), nullptr);
    if (lRoot == nullptr) {
      // Only when the library lacks memory: keep no half-made tree.
      xmlFreeDoc(lDocument);
      QV_THROW("Could not create XML document", QV_RESULT_INTERNAL_ERROR);
    }
    xmlDocSetRootElement(lDocument, lRoot);
    mInternal->mDocument = lDocument;
    mInternal->mRootNode = lRoot;
    mInternal->mCurrentNode = lRoot;
    return SetVersion(aMajorVersion, aMinorVersion);
  });
}

QvResult QvXMLDocument::WriteToFile() {
  return Run(this, mInternal, [&](QvXMLDocumentInternal& aState) -> QvResult {
    // A name with a scheme is written to its path part, and only ever as a plain file.
    std::string lPath = aState.mFileName.c_str();
    size_t lScheme = lPath.find("://");
    if (lScheme != std::string::npos) lPath.erase(0, lScheme + 3);
    struct stat lInfo;
    if (stat(lPath.c_str(), &lInfo) == 0 && (lInfo.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      QV_THROW("Cannot write over read-only file!", QV_RESULT_FILE_ERROR);
    }
    // As documented for the system: after the first write, later parses drop ignorable blank text.
    sKeepBlanks = false;
    xmlChar* lDumped = nullptr;
    int lSize = 0;
    xmlDocDumpFormatMemoryEnc(aState.mDocument, &lDumped, &lSize, "UTF-8", 1);
    LibraryText lText(lDumped);
    if (lText == nullptr) QV_THROW("Could not save document to file!", QV_RESULT_FILE_ERROR);
    // The old file is replaced only once the new one is complete on the disk: a save that fails (a
    // full disk) leaves the previous document as it was rather than a truncated one.
    std::string_view lContent(reinterpret_cast<const char*>(lText.get()), size_t(lSize > 0 ? lSize : 0));
    if (!qvp::ReplaceFileContent(lPath, lContent)) {
      qvp::Trace("XML: cannot save %s (%s)", lPath.c_str(), strerror(errno));
      QV_THROW("Could not save document to file!", QV_RESULT_FILE_ERROR);
    }
    return QV_RESULT_OK;
  });
}

QvResult QvXMLDocument::CreateElement(const QvString& aName) {
  return Run(this, mInternal, [&](QvXMLDocumentInternal& aState) -> QvResult {
    CheckName(aName);
    xmlNodePtr lChild = xmlNewChild(aState.mCurrentNode, nullptr, Xml(aName), nullptr);
    if (lChild == nullptr) QV_THROW("Could not create element", QV_RESULT_INTERNAL_ERROR);
    aState.mCurrentNode = lChild;
    return QV_RESULT_OK;
  });
}

QvResult QvXMLDocument::CreateElement(const QvString& aName, const char* aValue) {
  QV_ASSERT(aValue);
  return Run(this, mInternal, [&](QvXMLDocumentInternal& aState) -> QvResult {
    CheckName(aName);
    std::string lText = aValue != nullptr ? aValue : "";
    CheckText(lText.c_str());
    ApplyAmpersandRule(lText);
    if (xmlNewChild(aState.mCurrentNode, nullptr, Xml(aName), Xml(lText.c_str())) == nullptr) {
      QV_THROW("Could not create element", QV_RESULT_INTERNAL_ERROR);
    }
    return QV_RESULT_OK;
  });
}

QvResult QvXMLDocument::CreateElement(const QvString& aName, const QvString& aValue) {
  return CreateElement(aName, aValue.c_str());
}

QvResult QvXMLDocument::DeleteElement() {
  return Run(this, mInternal, [&](QvXMLDocumentInternal& aState) -> QvResult {
    xmlNodePtr lNode = aState.mCurrentNode;
    QvResult lResult = GotoParentElement();
    if (lResult != QV_RESULT_OK) return lResult;
    // Saved positions inside the removed subtree would point at freed nodes: they become the parent.
    for (xmlNodePtr& lSaved : aState.mStack) {
      if (IsInside(lSaved, lNode)) lSaved = aState.mCurrentNode;
    }
    xmlUnlinkNode(lNode);
    xmlFreeNode(lNode);
    return QV_RESULT_OK;
  });
}

QvResult QvXMLDocument::MoveToEnd() {
  return Run(this, mInternal, [&](QvXMLDocumentInternal& aState) -> QvResult {
    xmlNodePtr lNode = aState.mCurrentNode;
    xmlNodePtr lParent = lNode->parent;
    if (lParent == nullptr || lParent->type != XML_ELEMENT_NODE)
      QV_THROW("Top-level element cannot be moved", QV_RESULT_NOT_FOUND);
    // Relinked, not copied: the saved positions inside it stay valid.
    xmlUnlinkNode(lNode);
    xmlAddChild(lParent, lNode);
    return QV_RESULT_OK;
  });
}

QvResult QvXMLDocument::SetName(const QvString& aName) {
  return Run(this, mInternal, [&](QvXMLDocumentInternal& aState) -> QvResult {
    CheckName(aName);
    xmlNodeSetName(aState.mCurrentNode, Xml(aName));
    return QV_RESULT_OK;
  });
}

QvResult QvXMLDocument::GetName(QvString& aName) const {
  return Run(this, mInternal, [&](QvXMLDocumentInternal& aState) -> QvResult {
    aName = NodeName(aState.mCurrentNode);
    return QV_RESULT_OK;
  });
}

QvResult QvXMLDocument::SetAttribute(const QvString& aName, const char* aValue) {
  return Run(this, mInternal, [&](QvXMLDocumentInternal& aState) -> QvResult {
    CheckName(aName);
    if (aValue != nullptr) CheckText(aValue);
    if (aValue == nullptr || xmlSetProp(aState.mCurrentNode, Xml(aName), Xml(aValue)) == nullptr) {
      QV_THROW("Could not set attribute on current element", QV_RESULT_INTERNAL_ERROR);
    }
    return QV_RESULT_OK;
  });
}

QvResult QvXMLDocument::SetAttribute(const QvString& aName, const QvString& aValue) {
  return SetAttribute(aName, aValue.c_str());
}

QvResult QvXMLDocument::RemoveAttribute(const QvString& aName) {
  return Run(this, mInternal, [&](QvXMLDocumentInternal& aState) -> QvResult {
    if (xmlUnsetProp(aState.mCurrentNode, Xml(aName)) != 0) {
      QV_THROW("Could not find requested attribute!", QV_RESULT_NOT_FOUND);
    }
    return QV_RESULT_OK;
  });
}

QvResult QvXMLDocument::GetAttribute(const QvString& aName, QvString& aValue) const {
  return Run(this, mInternal, [&](QvXMLDocumentInternal& aState) -> QvResult {
    LibraryText lValue(xmlGetProp(aState.mCurrentNode, Xml(aName)));
    if (lValue == nullptr) QV_THROW("Could not find requested attribute!", QV_RESULT_NOT_FOUND);
    aValue = reinterpret_cast<const char*>(lValue.get());
    return QV_RESULT_OK;
  });
}

QvResult QvXMLDocument::SetValue(const char* aValue) {
  QV_ASSERT(aValue);
  return Run(this, mInternal, [&](QvXMLDocumentInternal& aState) -> QvResult {
    std::string lText = aValue != nullptr ? aValue : "";
    CheckText(lText.c_str());
    ApplyAmpersandRule(lText);
    xmlNodeSetContent(aState.mCurrentNode, Xml(lText.c_str()));
    return QV_RESULT_OK;
  });
}

QvResult QvXMLDocument::SetValue(const QvString& aValue) { return SetValue(aValue.c_str()); }

QvResult QvXMLDocument::GetValue(QvString& aValue) const {
  return Run(this, mInternal, [&](QvXMLDocumentInternal& aState) -> QvResult {
    LibraryText lValue(xmlNodeGetContent(aState.mCurrentNode));
    if (lValue == nullptr) {
      Fail("Could not get the value of element \"%s\".", NodeName(aState.mCurrentNode),
           QV_RESULT_INVALID_ARGUMENT);
    }
    aValue = reinterpret_cast<const char*>(lValue.get());
    return QV_RESULT_OK;
  });
}

// Cursor moves: on failure the cursor stays.

QvResult QvXMLDocument::GotoParentElement() {
  return Run(this, mInternal, [&](QvXMLDocumentInternal& aState) -> QvResult {
    // The document node above the root (and above its top-level neighbours) is no element.
    xmlNodePtr lParent = aState.mCurrentNode->parent;
    if (lParent == nullptr || lParent->type != XML_ELEMENT_NODE) {
      QV_THROW("Top-level element does not have a parent element", QV_RESULT_NOT_FOUND);
    }
    aState.mCurrentNode = lParent;
    return QV_RESULT_OK;
  });
}

QvResult QvXMLDocument::GotoFirstChild() {
  return Move(this, mInternal, "There is no child element to \"%s\".",
              [](xmlNodePtr aNode) { return aNode->children; });
}

QvResult QvXMLDocument::GotoLastChild() {
  return Move(this, mInternal, "There is no child element to \"%s\".", xmlGetLastChild);
}

QvResult QvXMLDocument::GotoNextElement() {
  return Move(this, mInternal, "There is no element next to \"%s\".",
              [](xmlNodePtr aNode) { return SkipTypeDeclaration(aNode->next, true); });
}

QvResult QvXMLDocument::GotoPreviousElement() {
  return Move(this, mInternal, "There is no element previous to \"%s\".",
              [](xmlNodePtr aNode) { return SkipTypeDeclaration(aNode->prev, false); });
}

QvResult QvXMLDocument::GotoElement(const QvString& aName) {
  return GotoChild(this, mInternal, aName, [](xmlNodePtr) { return true; });
}

QvResult QvXMLDocument::GotoElement(const QvString& aName, const QvString& aAttributeName,
                                    const QvString& aAttributeValue) {
  return GotoChild(this, mInternal, aName, [&](xmlNodePtr aChild) {
    LibraryText lValue(xmlGetProp(aChild, Xml(aAttributeName)));
    return lValue != nullptr && xmlStrEqual(lValue.get(), Xml(aAttributeValue));
  });
}

bool QvXMLDocument::HasChildElements() {
  QvGateLock lLock(QvXMLGate());
  QV_ASSERT(mInternal->mCurrentNode != 0);
  return mInternal->mCurrentNode != nullptr && mInternal->mCurrentNode->children != nullptr;
}

QvResult QvXMLDocument::PushLocation() {
  if (mInternal->mCurrentNode == nullptr) {
    return QV_FAIL(this, "There is no current node, document is probably not loaded or created",
                   QV_RESULT_NOT_FOUND);
  }
  try {
    mInternal->mStack.push_back(mInternal->mCurrentNode);
  } catch (...) {
    return QV_FAIL(this, "Out of memory", QV_RESULT_NOT_ENOUGH_MEMORY);
  }
  return QV_RESULT_OK;
}

QvResult QvXMLDocument::PopLocation() {
  if (mInternal->mStack.empty())
    return QV_FAIL(this, "There is not saved locations in the stack", QV_RESULT_NOT_FOUND);
  mInternal->mCurrentNode = mInternal->mStack.back();
  mInternal->mStack.pop_back();
  return QV_RESULT_OK;
}
