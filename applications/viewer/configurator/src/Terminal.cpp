// The serial console: typed lines, scripts and the camera's text.
#include "Terminal.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QWidget>
#include <cctype>
#include <fstream>
#include <iterator>
#include <qvp/ui/controls.h>

#include "CommonCntrl.h"
#include "ConfiguratorHost.h"
#include "ConfiguratorPage.h"
#include "QvResult.h"

using namespace qvp::ui;

namespace {

// The input below the output; OK is there but hidden and disabled.
const ControlSpec kTerminalControls[] = {
    {.mId = CTerminal::IDC_OUTPUT, .mKind = ControlKind::kMultiLineEdit, .mRow = 0},
    {.mId = CTerminal::IDC_INPUT, .mKind = ControlKind::kEdit, .mRow = 1},
    {.mId = IDOK, .mKind = ControlKind::kButton, .mText = "OK", .mRow = 2},
};

// An empty start matches any text. The casts are needed because std::tolower is undefined for
// negative values, which a plain char above 0x7F can have.
bool StartsWithNoCase(std::string_view aText, std::string_view aStart) {
  if (aText.size() < aStart.size()) return false;
  for (size_t i = 0; i < aStart.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(aText[i])) !=
        std::tolower(static_cast<unsigned char>(aStart[i])))
      return false;
  return true;
}

bool EqualsNoCase(std::string_view aText, std::string_view aOther) {
  return aText.size() == aOther.size() && StartsWithNoCase(aText, aOther);
}

}  // namespace

// A "\r\n" pair, a lone "\r" and a lone "\n" each count as one break. An empty text is one line,
// and a break at the end opens another: "a\r\nb\n" has 3.
size_t ConsoleLineCount(std::string_view aText) {
  size_t lLines = 1;
  for (size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] == '\r' && i + 1 < aText.size() && aText[i + 1] == '\n') ++i;
    if (aText[i] == '\r' || aText[i] == '\n') ++lLines;
  }
  return lLines;
}

std::string_view ConsoleTextFromLine(std::string_view aText, size_t aLine) {
  size_t lLine = 0;
  for (size_t i = 0; i < aText.size() && lLine < aLine; ++i) {
    if (aText[i] == '\r' && i + 1 < aText.size() && aText[i + 1] == '\n') ++i;
    if (aText[i] == '\r' || aText[i] == '\n') {
      if (++lLine == aLine) return aText.substr(i + 1);
    }
  }
  // A line past the last one gives an empty text.
  return aLine == 0 ? aText : std::string_view();
}

std::string Latin1ToUtf8(std::string_view aBytes) {
  std::string lText;
  lText.reserve(aBytes.size());
  for (char lChar : aBytes) {
    const auto lByte = static_cast<unsigned char>(lChar);
    if (lByte < 0x80) {
      lText.push_back(lChar);
    } else {
      // Latin-1 codes equal the first 256 of Unicode, so two bytes are enough: 0xE9 becomes 0xC3
      // 0xA9.
      lText.push_back(static_cast<char>(0xC0 | (lByte >> 6)));
      lText.push_back(static_cast<char>(0x80 | (lByte & 0x3F)));
    }
  }
  return lText;
}

// Splits at "\n" and drops one "\r" before it. Empty lines are kept, but a break at the end adds
// none: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> ScriptLines(std::string_view aText) {
  std::vector<std::string> lLines;
  while (!aText.empty()) {
    const size_t lEnd = aText.find('\n');
    std::string lLine(aText.substr(0, lEnd));
    if (!lLine.empty() && lLine.back() == '\r') lLine.pop_back();
    lLines.push_back(std::move(lLine));
    if (lEnd == std::string_view::npos) break;
    aText.remove_prefix(lEnd + 1);
  }
  return lLines;
}

// Sees every key of the input before the edit does.
class CTerminal::KeyFilter : public QObject {
 public:
  explicit KeyFilter(CTerminal& aTerminal) : mTerminal(aTerminal) {}
  // Returning true keeps the key from the edit; returning false lets the edit insert it as usual.
  bool eventFilter(QObject* aObject, QEvent* aEvent) override {
    if (aEvent->type() != QEvent::KeyPress) return QObject::eventFilter(aObject, aEvent);
    auto* lKey = static_cast<QKeyEvent*>(aEvent);
    if (lKey->key() == Qt::Key_Return || lKey->key() == Qt::Key_Enter) {
      mTerminal.OnInputChar('\r');
      // Enter ends the line here: the dialog around must not take it as its default button.
      return true;
    }
    // Swallowed, since a dialog around the console would take Escape as a request to close.
    if (lKey->key() == Qt::Key_Escape) return true;
    // Keys such as the arrows carry no text, so the loop passes nothing on for them.
    const QByteArray lText = lKey->text().toLatin1();
    for (char lChar : lText) mTerminal.OnInputChar(lChar);
    return false;
  }

 private:
  CTerminal& mTerminal;
};

// The page is kept in mOwner until OnInitDialog hands it to m_pPage, so m_pPage is not to be
// relied on before Create.
CTerminal::CTerminal(QvExternalProgramPage* aPage) : Window(kTerminalControls), mOwner(aPage) {}

CTerminal::~CTerminal() {
  if (HasWindow()) DestroyWindowObjects();
}

std::span<const ControlSpec> CTerminal::GetControlTable() { return kTerminalControls; }

Controls& CTerminal::Controls() { return mHeadless ? *mHeadless : GetControls(); }

// Without a parent the console works on headless controls, and the other methods reach either kind
// through Controls().
void CTerminal::Create(QWidget* aParent) {
  if (aParent == nullptr) {
    mHeadless = std::make_unique<HeadlessControls>(kTerminalControls);
  } else {
    auto* lWidget = new QWidget(aParent);
    lWidget->setObjectName(QString::number(IDD));
    AttachWindow(lWidget);
    auto* lOutput = qobject_cast<QPlainTextEdit*>(FindControl(lWidget, IDC_OUTPUT));
    if (lOutput != nullptr) {
      lOutput->setReadOnly(true);
      lOutput->setLineWrapMode(QPlainTextEdit::NoWrap);
      // The output is painted as a button face, as read-only text is.
      QPalette lPalette = lOutput->palette();
      lPalette.setColor(QPalette::Base, lPalette.color(QPalette::Button));
      lOutput->setPalette(lPalette);
    }
    if (QWidget* lInput = FindControl(lWidget, IDC_INPUT)) {
      mKeyFilter = new KeyFilter(*this);
      // The window's widget owns the filter and deletes it. The filter refers back to this
      // terminal, which must therefore outlive it.
      mKeyFilter->setParent(lWidget);
      lInput->installEventFilter(mKeyFilter);
    }
  }
  OnInitDialog();
}

bool CTerminal::OnInitDialog() {
  m_pPage = mOwner;
  if (mHeadless == nullptr && !HasWindow()) return false;
  Controls().Show(IDOK, false);
  Controls().Enable(IDOK, false);
  return true;
}

// Without a matching camera, aReply is left as it was; otherwise it is replaced, even when the
// command fails.
QvResult CTerminal::Send(const std::string& aCommand, std::string& aReply, int aWaitMs) {
  ConfiguratorHost* lHost = ConfiguratorHost::Get();
  // Only the family's camera has a console.
  DurnexOrvex* lCamera = AsOrvexCamera(lHost != nullptr ? lHost->GetCamera() : nullptr);
  if (lCamera == nullptr) return QV_RESULT_NOT_CONNECTED;
  QvString lReply;
  const QvResult lResult = lCamera->SendTerminalCmd(QvString(aCommand.c_str()), lReply, aWaitMs);
  aReply = lReply.c_str() != nullptr ? lReply.c_str() : "";
  return lResult;
}

// Also vouches for the page and its panel: callers use both pointers without a test of their own
// once this is true.
bool CTerminal::AlarmPolls() const {
  return m_pPage != nullptr && m_pPage->m_pCommonCntrl != nullptr &&
         m_pPage->m_pCommonCntrl->m_bAlarmEnable != 0;
}

void CTerminal::RestartTemperaturePoll() {
  // With the panel's alarm on, typing postpones the temperature poll by a full period.
  if (!AlarmPolls()) return;
  m_pPage->KillPageTimer(QvExternalProgramPage::TIMER_TEMPERATURE_POLL);
  m_pPage->SetPageTimer(QvExternalProgramPage::TIMER_TEMPERATURE_POLL,
                        uint32_t(m_pPage->m_pCommonCntrl->m_nTemperaturePollPeriod));
}

void CTerminal::RunScript(const std::string& aLine) {
  Controls().SetText(IDC_INPUT, "");
  // The name starts after the five characters of "open ", so a line no longer than that names no
  // file.
  if (aLine.size() <= 5) return;
  // Opened as binary so that the line ends arrive unchanged for ScriptLines to handle.
  std::ifstream lFile(aLine.substr(5), std::ios::binary);
  if (!lFile) return;
  const std::string lText((std::istreambuf_iterator<char>(lFile)), std::istreambuf_iterator<char>());
  for (const std::string& lLine : ScriptLines(lText)) {
    std::string lReply;
    // Ended like a typed line: the camera acts on its carriage return. A long line goes out whole
    // rather than cut into pieces that the camera would take as commands of their own.
    Send(lLine + "\r", lReply, 0);
  }
  // Called once after the whole script, whose lines may have changed the gains; their replies are
  // not passed to the page.
  if (m_pPage != nullptr) m_pPage->OnRelinkGains();
}

// A carriage return runs the line in the input; other characters are inserted by the edit itself
// and merely postpone the temperature poll here.
void CTerminal::OnInputChar(char aChar) {
  if (mHeadless == nullptr && !HasWindow()) return;
  if (aChar == '\r') {
    // No temperature poll while the line is exchanged.
    if (AlarmPolls()) m_pPage->KillPageTimer(QvExternalProgramPage::TIMER_TEMPERATURE_POLL);
    const std::string lLine = Controls().GetText(IDC_INPUT);
    const std::string lCommand = lLine + "\r";
    std::string lReply;
    // The line typed after "rc" is given the longer wait for its answer. The stored command
    // includes its carriage return, so the comparison does too.
    if (EqualsNoCase(m_strLastCommand, "rc\r")) {
      Send(lCommand, lReply, REBOOT_ANSWER_WAIT_MS);
    } else if (lCommand.find("sbd") == std::string::npos && lCommand.find("sdm") == std::string::npos &&
               lCommand.find("shw") == std::string::npos && lCommand.find("svw") == std::string::npos) {
      Send(lCommand, lReply, 0);
    }
    // A script line is not remembered as the last command, so an "rc" before it still counts for
    // the next line.
    if (StartsWithNoCase(lLine, "open")) {
      RunScript(lLine);
    } else {
      Controls().SetText(IDC_INPUT, "");
      if (m_pPage != nullptr) m_pPage->OnConsoleCommand(lCommand, lReply, false);
      m_strLastCommand = lCommand;
    }
  }
  // Also starts the poll again that was stopped for the exchange above.
  RestartTemperaturePoll();
}

void CTerminal::OnConsoleText(QvString aText) {
  const std::string lNew = Latin1ToUtf8(aText.c_str() != nullptr ? aText.c_str() : "");
  // The window went with the page's: nobody reads the text.
  if (lNew.empty() || (mHeadless == nullptr && !HasWindow())) return;
  // Text can arrive in pieces that end in the middle of a line, so it is joined to the old output
  // before the lines are counted.
  std::string lOutput = Controls().GetText(IDC_OUTPUT) + lNew;
  const size_t lLines = ConsoleLineCount(lOutput);
  if (lLines > OUTPUT_LINES) lOutput = std::string(ConsoleTextFromLine(lOutput, lLines - OUTPUT_LINES));
  Controls().SetText(IDC_OUTPUT, lOutput);
  if (HasWindow()) {
    // The whole text has just been set anew, so the view is scrolled down to show the latest
    // lines.
    if (auto* lView = qobject_cast<QPlainTextEdit*>(FindControl(GetWidget(), IDC_OUTPUT)))
      lView->verticalScrollBar()->setValue(lView->verticalScrollBar()->maximum());
  }
}
