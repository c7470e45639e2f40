// Context help: the manual's entries read from its markup, the pop-up in force, and the help object
// of a window that answers F1 and What's This on its controls.
#include "qvp/ui/context_help.h"

#include <QEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPoint>
#include <QWhatsThis>
#include <QWidget>

#include <cctype>
#include <fstream>
#include <iterator>
#include <unordered_map>

namespace qvp::ui {
namespace {

constexpr std::string_view kAnchorPrefix = "ctx-0x";
// A manual is a few pages; a file far larger is not one.
constexpr std::streamsize kMaxManualSize = 16 << 20;
constexpr char kHelpObjectName[] = "qvp_context_help";

bool IsMarkupSpace(char aChar) {
  return aChar == ' ' || aChar == '\t' || aChar == '\n' || aChar == '\r' || aChar == '\f';
}

char LowerAscii(char aChar) { return aChar >= 'A' && aChar <= 'Z' ? char(aChar - 'A' + 'a') : aChar; }

int HexDigit(char aChar) {
  if (aChar >= '0' && aChar <= '9') return aChar - '0';
  const char lLower = LowerAscii(aChar);
  return lLower >= 'a' && lLower <= 'f' ? lLower - 'a' + 10 : -1;
}

// The context number an element's id names, when it is an entry anchor.
bool ParseAnchor(std::string_view aId, uint32_t& aContext) {
  if (aId.size() != kAnchorPrefix.size() + 8 || aId.substr(0, kAnchorPrefix.size()) != kAnchorPrefix)
    return false;
  uint32_t lValue = 0;
  for (char lChar : aId.substr(kAnchorPrefix.size())) {
    const int lDigit = HexDigit(lChar);
    if (lDigit < 0) return false;
    lValue = lValue << 4 | uint32_t(lDigit);
  }
  aContext = lValue;
  return true;
}

// Elements that never have an end tag.
bool IsVoidElement(std::string_view aName) {
  static constexpr std::string_view kVoid[] = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                               "input", "link", "meta", "param", "source", "track", "wbr"};
  for (std::string_view lName : kVoid)
    if (lName == aName) return true;
  return false;
}

struct MarkupTag {
  std::string mName;  // lower case; empty for comments, declarations and text that only looks like a tag
  bool mClosing = false;
  bool mSelfClosing = false;
  std::string mId;
  size_t mEnd = std::string_view::npos;  // just past the '>'
};

// The attribute value at aAt (past the '='), and where it ends; npos when a quote is not closed.
size_t ReadAttributeValue(std::string_view aHtml, size_t aAt, std::string& aValue) {
  if (aAt < aHtml.size() && (aHtml[aAt] == '"' || aHtml[aAt] == '\'')) {
    const size_t lClose = aHtml.find(aHtml[aAt], aAt + 1);
    if (lClose == std::string_view::npos) return lClose;
    aValue.assign(aHtml.substr(aAt + 1, lClose - aAt - 1));
    return lClose + 1;
  }
  size_t lEnd = aAt;
  while (lEnd < aHtml.size() && !IsMarkupSpace(aHtml[lEnd]) && aHtml[lEnd] != '>') ++lEnd;
  aValue.assign(aHtml.substr(aAt, lEnd - aAt));
  return lEnd;
}

// The attributes of a start tag from aAt up to its '>'.
void ReadAttributes(std::string_view aHtml, size_t aAt, MarkupTag& aTag) {
  while (aAt < aHtml.size()) {
    const char lChar = aHtml[aAt];
    if (IsMarkupSpace(lChar)) {
      ++aAt;
    } else if (lChar == '>') {
      aTag.mEnd = aAt + 1;
      return;
    } else if (lChar == '/') {
      aTag.mSelfClosing = aAt + 1 < aHtml.size() && aHtml[aAt + 1] == '>';
      ++aAt;
    } else {
      std::string lName;
      while (aAt < aHtml.size() && !IsMarkupSpace(aHtml[aAt]) && aHtml[aAt] != '=' && aHtml[aAt] != '>' &&
             aHtml[aAt] != '/')
        lName += LowerAscii(aHtml[aAt++]);
      while (aAt < aHtml.size() && IsMarkupSpace(aHtml[aAt])) ++aAt;
      std::string lValue;
      if (aAt < aHtml.size() && aHtml[aAt] == '=') {
        ++aAt;
        while (aAt < aHtml.size() && IsMarkupSpace(aHtml[aAt])) ++aAt;
        aAt = ReadAttributeValue(aHtml, aAt, lValue);
      }
      if (lName == "id" && aTag.mId.empty()) aTag.mId = lValue;
    }
  }
  aTag.mEnd = std::string_view::npos;
}

// The tag that starts at aAt (a '<').
MarkupTag ReadTag(std::string_view aHtml, size_t aAt) {
  MarkupTag lTag;
  if (aHtml.substr(aAt, 4) == "<!--") {
    const size_t lEnd = aHtml.find("-->", aAt + 4);
    lTag.mEnd = lEnd == std::string_view::npos ? lEnd : lEnd + 3;
    return lTag;
  }
  size_t lAt = aAt + 1;
  if (lAt < aHtml.size() && (aHtml[lAt] == '!' || aHtml[lAt] == '?')) {
    const size_t lEnd = aHtml.find('>', lAt);
    lTag.mEnd = lEnd == std::string_view::npos ? lEnd : lEnd + 1;
    return lTag;
  }
  if (lAt < aHtml.size() && aHtml[lAt] == '/') {
    lTag.mClosing = true;
    ++lAt;
  }
  while (lAt < aHtml.size() && (std::isalnum(static_cast<unsigned char>(aHtml[lAt])) || aHtml[lAt] == '-'))
    lTag.mName += LowerAscii(aHtml[lAt++]);
  // "a < b" is text: the '<' alone is passed over.
  if (lTag.mName.empty()) {
    lTag.mEnd = aAt + 1;
    return lTag;
  }
  ReadAttributes(aHtml, lAt, lTag);
  return lTag;
}

std::string_view Trimmed(std::string_view aText) {
  while (!aText.empty() && IsMarkupSpace(aText.front())) aText.remove_prefix(1);
  while (!aText.empty() && IsMarkupSpace(aText.back())) aText.remove_suffix(1);
  return aText;
}

class QtHelpPopup : public HelpPopup {
 public:
  void Show(QWidget* aControl, const QPoint& aAt, const std::string& aText) override {
    QWhatsThis::showText(aAt, QString::fromStdString(aText), aControl);
  }
};

QtHelpPopup gQtHelpPopup;
HelpPopup* gHelpPopup = nullptr;

// The help of one window: the entry of each control, and the filter on the window and its widgets
// that turns F1 and What's This into help requests.
class WindowHelp : public QObject {
 public:
  WindowHelp(QWidget* aWindow, std::unordered_map<int, std::string> aTexts)
      : QObject(aWindow), mWindow(aWindow), mTexts(std::move(aTexts)) {
    setObjectName(QString::fromLatin1(kHelpObjectName));
    Watch(aWindow);
  }

  // Shows the entry of the control aWidget belongs to; false when it has none.
  bool Request(QWidget* aWidget) {
    QWidget* lControl = nullptr;
    const std::string* lText = Find(aWidget, lControl);
    if (lText == nullptr) return false;
    HelpPopup& lPopup = gHelpPopup != nullptr ? *gHelpPopup : gQtHelpPopup;
    lPopup.Show(lControl, lControl->mapToGlobal(QPoint(lControl->width() / 2, lControl->height())), *lText);
    return true;
  }

 protected:
  bool eventFilter(QObject* aTarget, QEvent* aEvent) override {
    auto* lWidget = qobject_cast<QWidget*>(aTarget);
    if (lWidget == nullptr) return false;
    switch (aEvent->type()) {
      case QEvent::ChildAdded:
        // Controls made later (an up-down beside its edit) are served too.
        if (auto* lChild = qobject_cast<QWidget*>(static_cast<QChildEvent*>(aEvent)->child())) Watch(lChild);
        return false;
      case QEvent::KeyPress: {
        const auto* lKey = static_cast<QKeyEvent*>(aEvent);
        if (lKey->key() != Qt::Key_F1 || lKey->modifiers() != Qt::NoModifier) return false;
        // The window answers F1 itself, an entry or nothing; the key goes no further.
        Request(lWidget);
        return true;
      }
      case QEvent::WhatsThis:
        if (!Request(lWidget)) return false;
        // The click has its answer: What's This mode ends, whichever pop-up showed it.
        QWhatsThis::leaveWhatsThisMode();
        aEvent->accept();
        return true;
      case QEvent::QueryWhatsThis: {
        QWidget* lControl = nullptr;
        if (Find(lWidget, lControl) == nullptr) return false;
        aEvent->accept();
        return true;
      }
      default:
        return false;
    }
  }

 private:
  void Watch(QWidget* aWidget) {
    aWidget->installEventFilter(this);
    for (QWidget* lChild : aWidget->findChildren<QWidget*>()) lChild->installEventFilter(this);
  }

  // The entry of the control aWidget is or lies in: the nearest widget named with a control's
  // identifier, up to the window.
  const std::string* Find(QWidget* aWidget, QWidget*& aControl) const {
    for (QWidget* lWidget = aWidget; lWidget != nullptr; lWidget = lWidget->parentWidget()) {
      bool lNumber = false;
      const int lId = lWidget->objectName().toInt(&lNumber);
      if (lNumber) {
        const auto lText = mTexts.find(lId);
        if (lText == mTexts.end()) return nullptr;
        aControl = lWidget;
        return &lText->second;
      }
      if (lWidget == mWindow) break;
    }
    return nullptr;
  }

  QWidget* mWindow;
  std::unordered_map<int, std::string> mTexts;
};

WindowHelp* FindWindowHelp(QWidget* aWindow) {
  if (aWindow == nullptr) return nullptr;
  return dynamic_cast<WindowHelp*>(
      aWindow->findChild<QObject*>(QString::fromLatin1(kHelpObjectName), Qt::FindDirectChildrenOnly));
}

std::string ReadManual(const std::string& aPath) {
  std::ifstream lFile(aPath, std::ios::binary);
  if (!lFile) return {};
  std::string lText;
  lText.resize(size_t(kMaxManualSize));
  lFile.read(lText.data(), kMaxManualSize);
  lText.resize(size_t(lFile.gcount()));
  return lText;
}

}  // namespace

std::string HelpEntryAnchor(uint32_t aContext) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string lAnchor(kAnchorPrefix);
  for (int lShift = 28; lShift >= 0; lShift -= 4) lAnchor += kHex[(aContext >> lShift) & 0xF];
  return lAnchor;
}

std::map<uint32_t, std::string> ReadHelpEntries(std::string_view aHtml) {
  struct Open {
    std::string mName;
    size_t mContentStart;
    bool mEntry;
    uint32_t mContext;
  };
  std::map<uint32_t, std::string> lEntries;
  std::vector<Open> lOpen;
  // How many elements of each name are open: an end tag with none open is passed over at once.
  std::unordered_map<std::string, size_t> lOpenCount;
  size_t lAt = 0;
  while ((lAt = aHtml.find('<', lAt)) != std::string_view::npos) {
    const size_t lTagStart = lAt;
    const MarkupTag lTag = ReadTag(aHtml, lAt);
    if (lTag.mEnd == std::string_view::npos) break;
    lAt = lTag.mEnd;
    if (lTag.mName.empty()) continue;
    if (!lTag.mClosing) {
      if (lTag.mSelfClosing || IsVoidElement(lTag.mName)) continue;
      uint32_t lContext = 0;
      const bool lEntry = ParseAnchor(lTag.mId, lContext);
      lOpen.push_back({lTag.mName, lTag.mEnd, lEntry, lContext});
      ++lOpenCount[lTag.mName];
      continue;
    }
    auto lCount = lOpenCount.find(lTag.mName);
    if (lCount == lOpenCount.end() || lCount->second == 0) continue;
    // Elements left open inside the one that ends here end with it, without an entry.
    for (;;) {
      Open lLast = std::move(lOpen.back());
      lOpen.pop_back();
      --lOpenCount[lLast.mName];
      if (lLast.mName != lTag.mName) continue;
      const std::string_view lText =
          Trimmed(aHtml.substr(lLast.mContentStart, lTagStart - lLast.mContentStart));
      if (lLast.mEntry && !lText.empty()) lEntries.emplace(lLast.mContext, std::string(lText));
      break;
    }
  }
  return lEntries;
}

HelpPopup* SetHelpPopup(HelpPopup* aPopup) {
  HelpPopup* lPrevious = gHelpPopup;
  gHelpPopup = aPopup;
  return lPrevious;
}

RecordingHelpPopups::RecordingHelpPopups() : mPrevious(SetHelpPopup(this)) {}

RecordingHelpPopups::~RecordingHelpPopups() { SetHelpPopup(mPrevious); }

void RecordingHelpPopups::Show(QWidget* aControl, const QPoint&, const std::string& aText) {
  mShown.push_back({aControl != nullptr ? aControl->objectName().toInt() : 0, aText});
}

void InstallContextHelp(QWidget* aWindow, std::span<const HelpIdPair> aMap, const std::string& aHelpFile) {
  if (aWindow == nullptr) return;
  delete FindWindowHelp(aWindow);
  const std::map<uint32_t, std::string> lEntries = ReadHelpEntries(ReadManual(aHelpFile));
  std::unordered_map<int, std::string> lTexts;
  for (const HelpIdPair& lPair : aMap) {
    const auto lEntry = lEntries.find(lPair.mContext);
    if (lEntry != lEntries.end()) lTexts.emplace(lPair.mControl, lEntry->second);
  }
  // The title bar's What's This button, where the window manager offers one; a shown window would be
  // hidden by the change of its flags.
  if (aWindow->isWindow() && !aWindow->isVisible()) aWindow->setWindowFlag(Qt::WindowContextHelpButtonHint);
  new WindowHelp(aWindow, std::move(lTexts));
}

bool RequestContextHelp(QWidget* aWidget) {
  WindowHelp* lHelp = aWidget != nullptr ? FindWindowHelp(aWidget->window()) : nullptr;
  if (lHelp == nullptr) return false;
  lHelp->Request(aWidget);
  return true;
}

}  // namespace qvp::ui
