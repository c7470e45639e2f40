// The one Qt application of the process, which every dialog and window of the kit needs before it
// makes a widget, and the identifiers the windows share with their callers.
#pragma once

#include <qvp/visibility.h>

#include <QImage>
#include <cstdint>
#include <span>
#include <string>

class QWidget;

QV_INTERNAL_BEGIN
namespace qvp::ui {

enum class AppStatus {
  kReady,        // the application runs on the calling thread
  kNoDisplay,    // no display to open and no offscreen platform asked for
  kWrongThread,  // the application runs on another thread
  kNotWidgets,   // the running application cannot show widgets (a core application)
};

// The running application, or a new one on the calling thread, kept for the life of the process;
// then numbers are written with a point whatever the user's locale (LC_NUMERIC "C"). Kit dialogs and
// windows call it first and give up unless it answers kReady: without a display Qt would end the
// process.
AppStatus EnsureApplication();
const char* Describe(AppStatus aStatus);
// Whether Qt can start: the offscreen or minimal platform is asked for (QT_QPA_PLATFORM), or
// DISPLAY or WAYLAND_DISPLAY is set.
bool DisplayAvailable();
// Why Qt could not show windows now, looked at before Qt is started (which would end the process on a
// display it cannot open): empty when a headless platform is asked for or the display that DISPLAY
// (or WAYLAND_DISPLAY) names accepts a connection; otherwise what is wrong, e.g. "no display (DISPLAY
// and WAYLAND_DISPLAY are not set)" or "cannot open display \":7\" (DISPLAY): ...".
// EnsureApplication answers kNoDisplay when there is one.
std::string DisplayProblem();
// What a program that needs a display says when it has none: aProblem (DisplayProblem's) and what to
// do. aHeadless, when the program can run without one, says how ("--output FILE writes the report
// without one").
std::string NoDisplayMessage(const std::string& aProblem, const char* aHeadless = nullptr);
// The check of a program that needs a display, made before it starts anything: true when there is one;
// otherwise "<aProgram>: " and NoDisplayMessage on standard error, and false (the program then ends
// with a failure status).
bool RequireDisplay(const char* aProgram, const char* aHeadless = nullptr);

// Answers of modal windows and message boxes, and the buttons a property sheet has.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int ID_APPLY_NOW = 12321;
// Controls without an identifier of their own (labels, group boxes nobody refers to).
inline constexpr int IDC_STATIC = -1;
// Messages of the kit's own windows are numbered from here.
inline constexpr uint32_t WM_USER = 0x400;

// Texts by number, as the kit's libraries declare them; LoadString answers "" for an unknown one.
struct StringEntry {
  uint32_t mId;
  const char* mText;
};
void AddStringTable(std::span<const StringEntry> aTable);
std::string LoadString(uint32_t aId);

// Images by number and by name, as the kit's libraries register them (icons and bitmaps of their
// windows); the Load functions answer a null image for an unknown one.
void AddImage(uint32_t aId, std::string aName, const QImage& aImage);
QImage LoadImage(uint32_t aId);
QImage LoadImage(const std::string& aName);

// Draws the widget as it would show and writes it as a PNG file; false when the file cannot be
// written.
bool RenderToPng(QWidget* aWidget, const std::string& aFile);

}  // namespace qvp::ui
QV_INTERNAL_END
