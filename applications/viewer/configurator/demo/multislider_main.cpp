// qv-multislider: the multi-marker slider alone in its window. Drags markers and clicks on the channel
// as the command line says, prints what the owner was told and the markers after each, and can write
// the window as a PNG file.
#include <QApplication>
#include <QMouseEvent>
#include <QSet>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <qvp/ui/application.h>
#include <qvp/ui/drawing.h>
#include <string>
#include <vector>

#include "MultiSlider.h"
#include "QvProgramOptions.h"

namespace {

// Replays mouse input on a real slider widget and reports how its model reacts. TakeOption fills
// Options from the parsed command line, with drags and clicks sharing one step list so that they
// run in the order they are listed. Once an application object exists, main builds and lays out
// the widget, then turns each step into press, move and release events through Send. The model
// answers through its notification callback, which main prints next to the marker values. Steps
// depend on each other, since each starts from the state the previous one left.
constexpr const char* kUsage =
    "usage: qv-multislider [--range MIN,MAX] [--markers V,V...] [--flags N] [--size WxH] [--drag I:V]...\n"
    "                      [--click X]... [--png FILE]\n"
    "  drags and clicks a multi-marker slider and prints the notification and the markers after each\n"
    "  --help, --version  this text; the program's and the kit's version\n"
    "exit status: 0 done, 1 without a display or a file, 2 for bad arguments\n";

const qv_program_options::Program kProgram{"qv-multislider",
                                           kUsage,
                                           {{"range", true, 0, 1, "MIN,MAX"},
                                            {"markers", true, 0, 1, "V,V,..."},
                                            {"flags", true, 0, 1, "0 to 0xFFFF"},
                                            {"size", true, 0, 1, "WxH, each 1 to 10000"},
                                            {"drag", true, 0, 1, "I:V"},
                                            {"click", true, 0, 1, "a number"},
                                            {"png", true}}};

// mDrag decides which fields count: mIndex and mValue for a drag, mX alone for a click.
struct Step {
  bool mDrag = false;
  int mIndex = 0;
  float mValue = 0.0f;
  int mX = 0;
};

struct Options {
  float mMin = 1.0f;
  float mMax = 1000.0f;
  std::vector<float> mMarkers{100.0f, 600.0f};
  uint32_t mFlags = 33;
  int mWidth = 400;
  int mHeight = 40;
  std::vector<Step> mSteps;
  std::string mPng;
};

// The whole text must be a number: "12x" stops the conversion at "x" and gives nullopt. Empty text
// needs its own test, because strtof would leave lEnd at the terminator and it would pass as 0.
std::optional<float> ParseFloat(const std::string& aText) {
  if (aText.empty()) return std::nullopt;
  char* lEnd = nullptr;
  const float lValue = std::strtof(aText.c_str(), &lEnd);
  if (*lEnd != '\0') return std::nullopt;
  return lValue;
}

std::optional<long> ParseInt(const std::string& aText) {
  if (aText.empty()) return std::nullopt;
  char* lEnd = nullptr;
  // Base 0 lets the prefix choose the radix: "0x21" is 33 and "010" is 8.
  const long lValue = std::strtol(aText.c_str(), &lEnd, 0);
  if (*lEnd != '\0') return std::nullopt;
  return lValue;
}

// "A<sep>B" split at the first separator.
bool Split(const std::string& aText, char aSeparator, std::string& aFirst, std::string& aSecond) {
  const size_t lAt = aText.find(aSeparator);
  if (lAt == std::string::npos) return false;
  // aFirst is written before aText is read again for aSecond, so aText must not be the same string
  // as aFirst.
  aFirst = aText.substr(0, lAt);
  aSecond = aText.substr(lAt + 1);
  return true;
}

// Takes one option's value into aOptions; false when it cannot.
bool TakeOption(const qv_program_options::Given& aGiven, Options& aOptions) {
  const std::string& lName = aGiven.mName;
  const std::string& lValue = aGiven.mValue;
  std::string a;
  std::string b;
  if (lName == "--range") {
    if (!Split(lValue, ',', a, b)) return false;
    auto lMin = ParseFloat(a);
    auto lMax = ParseFloat(b);
    if (!lMin || !lMax) return false;
    aOptions.mMin = *lMin;
    aOptions.mMax = *lMax;
  } else if (lName == "--markers") {
    // A given list replaces the default markers instead of adding to them.
    aOptions.mMarkers.clear();
    std::string lRest = lValue;
    for (;;) {
      // "100,600" yields a = "100" and leaves "600", which has no comma and ends the loop as the
      // last value. An empty piece, as in "100,", fails in ParseFloat, so an accepted list holds
      // at least one marker.
      const bool lMore = Split(lRest, ',', a, b);
      auto v = ParseFloat(lMore ? a : lRest);
      if (!v) return false;
      aOptions.mMarkers.push_back(*v);
      if (!lMore) break;
      lRest = b;
    }
  } else if (lName == "--flags") {
    auto v = ParseInt(lValue);
    if (!v || *v < 0 || *v > 0xFFFF) return false;
    aOptions.mFlags = static_cast<uint32_t>(*v);
  } else if (lName == "--size") {
    // The split is at the first "x", so the width cannot be hexadecimal: "0x10x20" becomes "0" and
    // "10x20" and is refused. "400x0x28" is accepted as 400 by 40.
    if (!Split(lValue, 'x', a, b)) return false;
    auto w = ParseInt(a);
    auto h = ParseInt(b);
    if (!w || !h || *w < 1 || *h < 1 || *w > 10000 || *h > 10000) return false;
    aOptions.mWidth = static_cast<int>(*w);
    aOptions.mHeight = static_cast<int>(*h);
  } else if (lName == "--drag") {
    if (!Split(lValue, ':', a, b)) return false;
    auto lIndex = ParseInt(a);
    auto v = ParseFloat(b);
    // Only a negative index is refused here; the upper bound is checked in main against the built
    // model.
    if (!lIndex || !v || *lIndex < 0) return false;
    aOptions.mSteps.push_back({.mDrag = true, .mIndex = static_cast<int>(*lIndex), .mValue = *v});
  } else if (lName == "--click") {
    auto x = ParseInt(lValue);
    if (!x) return false;
    aOptions.mSteps.push_back({.mDrag = false, .mX = static_cast<int>(*x)});
  } else if (lName == "--png") {
    aOptions.mPng = lValue;
  } else {
    return false;
  }
  return true;
}

// false with the reason on stderr for anything it cannot take.
bool ParseArguments(const qv_program_options::Arguments& aGiven, Options& aOptions) {
  if (!qv_program_options::NoOperands(kProgram.mName, aGiven)) return false;
  for (const qv_program_options::Given& lGiven : aGiven.mOptions) {
    if (!TakeOption(lGiven, aOptions)) return qv_program_options::SayInvalidValue(kProgram, lGiven);
  }
  return true;
}

// sendEvent delivers synchronously, so the slider's handlers, and a notification they raise, have
// run by the time this returns. aButtons is the state after the event: the left button for press
// and move, none for release. A move names no button as its cause.
void Send(QWidget* aWidget, QEvent::Type aType, QPoint aAt, Qt::MouseButtons aButtons) {
  const QPointF lGlobal = aWidget->mapToGlobal(QPointF(aAt));
  QMouseEvent lEvent(aType, QPointF(aAt), lGlobal, aType == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                     aButtons, Qt::NoModifier);
  QApplication::sendEvent(aWidget, &lEvent);
}

// The point along the channel's axis at aAlong, across it at the channel's middle.
QPoint OnChannel(const CMultiSlider& aModel, int aAlong) {
  const MsRect& c = aModel.Channel();
  // The low orientation bit marks a vertical channel, where aAlong is the y coordinate.
  if ((aModel.Orientation() & 1) != 0) return QPoint((c.left + c.right) / 2, aAlong);
  return QPoint(aAlong, (c.top + c.bottom) / 2);
}

}  // namespace

int main(int argc, char** argv) {
  qv_program_options::Arguments lGiven;
  // A status of 0 or more ends the program with that exit code; a negative one means carry on.
  if (const int lStatus = qv_program_options::Parse(argc, argv, kProgram, lGiven); lStatus >= 0)
    return lStatus;
  Options lOptions;
  if (!ParseArguments(lGiven, lOptions)) {
    std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram.mName);
    return qv_program_options::kUsageError;
  }
  // Must come before EnsureApplication, because Qt reads this variable when the application object
  // is created.
  if (!qvp::ui::DisplayAvailable()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!qvp::ui::RequireDisplay(kProgram.mName, "unset DISPLAY to run offscreen")) return 1;
  if (qvp::ui::EnsureApplication() != qvp::ui::AppStatus::kReady) {
    std::fputs("qv-multislider: no display\n", stderr);
    return 1;
  }
  MultiSliderWidget lSlider(0xAA, TBS_BOTH | TBS_NOTICKS | TBS_ENABLESELRANGE);
  lSlider.setWindowTitle("qv-multislider");
  lSlider.resize(lOptions.mWidth, lOptions.mHeight);
  lSlider.show();
  const int n = static_cast<int>(lOptions.mMarkers.size());
  // One colour more than there are markers, as n markers cut the range into n + 1 sections: three
  // for the default two.
  const std::vector<COLORREF> lColors(n + 1, SysColorRef(qvp::ui::COLOR_WINDOW));
  lSlider.Init(1006, lOptions.mMin, lOptions.mMax, 1, n, lOptions.mMarkers.data(), lColors.data(),
               lOptions.mFlags);
  // Delivers the pending show and resize events first, so the layout that the steps take their
  // coordinates from matches the shown window.
  QApplication::processEvents();
  lSlider.EnsureLayout();
  CMultiSlider& lModel = lSlider.Model();
  std::optional<NMMULTISLIDER> lNotified;
  // Installed after Init, so only notifications from then on are recorded. If a step raises
  // several, the last one is printed.
  lModel.mNotify = [&](uintptr_t, const NMMULTISLIDER& aRecord) { lNotified = aRecord; };

  for (const Step& lStep : lOptions.mSteps) {
    // Without this, a step that notifies nothing would print the previous step's record.
    lNotified.reset();
    QPoint lFrom;
    QPoint lTo;
    if (lStep.mDrag) {
      if (lStep.mIndex >= lModel.MarkerCount()) {
        std::fprintf(stderr, "qv-multislider: no marker %d\n", lStep.mIndex);
        return 2;
      }
      // Read afresh for each drag, since earlier steps may have moved the marker.
      const MsRect& lBody = lModel.Marker(lStep.mIndex).m_rcBody;
      lFrom = QPoint((lBody.left + lBody.right) / 2, (lBody.top + lBody.bottom) / 2);
      lTo = OnChannel(lModel, lModel.ValueToPixel(lStep.mValue));
    } else {
      lFrom = lTo = OnChannel(lModel, lStep.mX);
    }
    Send(&lSlider, QEvent::MouseButtonPress, lFrom, Qt::LeftButton);
    // A click, or a drag that ends on its starting pixel, sends no move. Other drags jump to the
    // target in a single move.
    if (lTo != lFrom) Send(&lSlider, QEvent::MouseMove, lTo, Qt::LeftButton);
    Send(&lSlider, QEvent::MouseButtonRelease, lTo, Qt::NoButton);
    if (lNotified) {
      std::printf("notify %d %d\n", lNotified->nIndex, lNotified->nValue);
    } else {
      std::printf("notify none\n");
    }
    std::printf("markers");
    // The cast drops the fraction, so a marker at 99.9 prints as 99.
    for (int i = 0; i < lModel.MarkerCount(); ++i)
      std::printf(" %d", static_cast<int>(lModel.Marker(i).m_fValue));
    std::printf("\n");
  }
  if (!lOptions.mPng.empty()) {
    if (!qvp::ui::RenderToPng(&lSlider, lOptions.mPng)) {
      std::fprintf(stderr, "qv-multislider: %s\n", qv_program_options::CannotWrite(lOptions.mPng).c_str());
      return 1;
    }
    // The size and colour count come from a new grab of the widget, not from the file just
    // written.
    const QImage lImage = lSlider.grab().toImage();
    QSet<QRgb> lColoursSeen;
    for (int y = 0; y < lImage.height(); ++y) {
      for (int x = 0; x < lImage.width(); ++x) lColoursSeen.insert(lImage.pixel(x, y));
    }
    std::printf("png: %dx%d, %d colours\n", lImage.width(), lImage.height(),
                static_cast<int>(lColoursSeen.size()));
  }
  return 0;
}
