// CTerminal: the configurator page's serial console. A typed line goes to the camera of the family
// and the page then follows it up; "open FILE" sends a script's lines; every text the camera object
// produces arrives through its console listener and is appended to the output, which keeps the last
// 100 lines. The input sits below the output on a grid that follows the window's size.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <qvp/ui/window.h>

#include "DurnexOrvex.h"
#include "QvTypes.h"

class QvExternalProgramPage;
class QWidget;

namespace qvp::ui {
class HeadlessControls;
}

// The number of lines of a text: a line ends at CR LF, a lone CR or a lone LF; the text after the
// last end is a line too (empty included).
QV_EXPORT size_t ConsoleLineCount(std::string_view aText);
// The text from the first character of line aLine (0-based) on.
QV_EXPORT std::string_view ConsoleTextFromLine(std::string_view aText, size_t aLine);
// Bytes from the camera as Latin-1, in UTF-8.
QV_EXPORT std::string Latin1ToUtf8(std::string_view aBytes);
// The lines of a script, each without its final LF and then its final CR.
QV_EXPORT std::vector<std::string> ScriptLines(std::string_view aText);

class QV_EXPORT CTerminal : public qvp::ui::Window, public DurnexOrvex::IConsoleListener {
 public:
  static constexpr int IDD = 175;
  static constexpr int IDC_INPUT = 1145;
  static constexpr int IDC_OUTPUT = 1244;
  static constexpr size_t OUTPUT_LINES = 100;
  static constexpr int REBOOT_ANSWER_WAIT_MS = 7000;

  explicit CTerminal(QvExternalProgramPage* aPage);
  ~CTerminal() override;
  static std::span<const qvp::ui::ControlSpec> GetControlTable();

  // Makes the window inside aParent; without a parent the controls are a headless store.
  void Create(QWidget* aParent);
  bool OnInitDialog();
  qvp::ui::Controls& Controls();

  // Every character typed into the input, before the input takes it; Enter is '\r'.
  void OnInputChar(char aChar);
  void OnConsoleText(QvString aText) override;

  QvExternalProgramPage* m_pPage = nullptr;
  std::string m_strLastCommand;

 private:
  QvResult Send(const std::string& aCommand, std::string& aReply, int aWaitMs);
  void RunScript(const std::string& aLine);
  bool AlarmPolls() const;
  void RestartTemperaturePoll();

  QvExternalProgramPage* mOwner;
  std::unique_ptr<qvp::ui::HeadlessControls> mHeadless;
  class KeyFilter;
  KeyFilter* mKeyFilter = nullptr;
};
