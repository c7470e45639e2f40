// Context help of a dialog's controls: F1 over a control, or Qt's What's This on it, shows the
// control's entry of the HTML manual as a pop-up at the control. A dialog names its controls' context
// numbers in a table; the manual holds one element per context number, its id the number's anchor.
// The pop-up is behind an interface: tests install RecordingHelpPopups.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QPoint;
class QWidget;

QV_INTERNAL_BEGIN
namespace qvp::ui {

// The context number of a control: bit 31 set, the dialog's template number in bits 16 to 30, the
// control's identifier in bits 0 to 15.
constexpr uint32_t HelpContextId(uint32_t aTemplate, uint32_t aControl) {
  return 0x80000000u | (aTemplate & 0x7FFFu) << 16 | (aControl & 0xFFFFu);
}

// A control and the context number of its entry; controls may share one (an up-down control and
// its edit, the fields of an address control).
struct HelpIdPair {
  int mControl;
  uint32_t mContext;
};

// The anchor of a context number's entry in the manual: "ctx-0x" and eight upper-case hex digits.
std::string HelpEntryAnchor(uint32_t aContext);

// The manual's entries: of each element whose id is an entry anchor (hex digits of either case), the
// markup between its start and end tag, trimmed. The first of two elements with one id counts; an
// element without its end tag holds no entry.
std::map<uint32_t, std::string> ReadHelpEntries(std::string_view aHtml);

class HelpPopup {
 public:
  // aText (markup) at aAt (global coordinates), for aControl.
  virtual void Show(QWidget* aControl, const QPoint& aAt, const std::string& aText) = 0;

 protected:
  ~HelpPopup() = default;
};

// Installs a pop-up (null: Qt's What's This pop-up) and answers the one it replaces.
HelpPopup* SetHelpPopup(HelpPopup* aPopup);

// Installed for its life: records every pop-up instead of showing it.
class RecordingHelpPopups : public HelpPopup {
 public:
  RecordingHelpPopups();
  ~RecordingHelpPopups();
  RecordingHelpPopups(const RecordingHelpPopups&) = delete;
  RecordingHelpPopups& operator=(const RecordingHelpPopups&) = delete;
  void Show(QWidget* aControl, const QPoint& aAt, const std::string& aText) override;

  struct Shown {
    int mControl;  // the control's identifier
    std::string mText;
  };
  std::vector<Shown> mShown;

 private:
  HelpPopup* mPrevious;
};

// Gives aWindow's controls of aMap the entries of the manual aHelpFile, read now (a manual that is
// missing or unreadable has no entries). From then on F1 in the window and What's This on its
// controls are answered; the help lives as long as the window.
void InstallContextHelp(QWidget* aWindow, std::span<const HelpIdPair> aMap, const std::string& aHelpFile);

// A help request on aWidget, a control or a part of one: when its window has context help, the
// control's entry is shown at the control (nothing for a control without an entry) and the answer is
// true; false when the window has no context help.
bool RequestContextHelp(QWidget* aWidget);

}  // namespace qvp::ui
QV_INTERNAL_END
