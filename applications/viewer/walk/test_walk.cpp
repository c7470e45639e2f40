// A walk of the whole application as a new user takes it, under an X server without a window manager at
// three screen sizes, on a simulated device with a continuous grab running: every tab of the main window
// clicked, every button of a page that opens a window ("...") and every menu item that opens one chosen,
// and each window so opened looked at. Every click and key goes through the X server's test extension
// (xdotool); where the controls are comes from qv-viewer-check --widgets, and where the windows are, and
// what the screen shows there, from the X server.
//
// What each place must give the user:
// - the window whole on the screen, drawn;
// - no control of it squeezed below the size its style needs, nor cut off by its window or a parent;
// - no control of the page shown under the display window;
// - what the page's view hides (a page taller than the screen's room scrolls) brought whole into sight
//   by the wheel;
// - no field that shows its text from past its start;
// - a dialog closes with a click on its Cancel (or Close, or its last button), and with Escape;
// - a value typed into its first edit shows there, in the application's text and on the screen.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "x_session.h"
#include "qv_address.h"
#include "temp_folder.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A fault the walk finds: where (the window's title, or the page's tab for the main window), which
// control, and what is wrong.
struct Finding {
  std::string mWhere;
  std::string mControl;
  std::string mWhat;
  std::string mDetail;
};

const char kSqueezed[] = "squeezed below its minimum size";
const char kCutOff[] = "cut off";
const char kCovered[] = "under the display window";
const char kFromPastStart[] = "shows its text from past its start";
const char kOffScreen[] = "not whole on the screen";
const char kNotDrawn[] = "not drawn";
const char kNoWindow[] = "opened no window";
const char kClickDoesNotClose[] = "does not close with a click on its last button";
const char kEscapeDoesNotClose[] = "does not close with Escape";
const char kTypingDoesNotShow[] = "a value typed into its edit does not show";
const char kUnaskedWindow[] = "a window nobody asked for";
const char kPageLeft[] = "its page does not stay shown";
const char kNotScrolledTo[] = "hidden by its page's view, and not brought into sight by the wheel";

// The main window's tabs and menus, each walked by a test of its own.
const char* const kTabs[] = {"Device", "Acquisition", "Triggering", "Orvex Configurator"};
const char* const kMenus[] = {"File", "Camera", "Tools", "Display", "Help"};

// qv-viewer-check --widgets's lines, parsed.
struct Window {
  std::string mId, mClass, mTitle, mFlags;
  QRect mFrame;
};
struct Control {
  std::string mWindow, mKind, mText, mFlags;
  QRect mPlace, mShown;
  QSize mMinimum;
};
struct Item {
  std::string mWindow, mText, mFlags;
  QRect mPlace;
};
struct Places {
  std::vector<Window> mWindows;
  std::vector<Control> mControls;
  std::vector<Item> mItems;
  std::string mText;

  const Window* FindWindow(const std::function<bool(const Window&)>& aWhich) const {
    for (const Window& lWindow : mWindows)
      if (aWhich(lWindow)) return &lWindow;
    return nullptr;
  }
  const Window* ById(const std::string& aId) const {
    return FindWindow([&](const Window& aWindow) { return aWindow.mId == aId; });
  }
  std::vector<Control> ControlsOf(const std::string& aWindow) const {
    std::vector<Control> lControls;
    for (const Control& lControl : mControls)
      if (lControl.mWindow == aWindow) lControls.push_back(lControl);
    return lControls;
  }
  std::vector<Item> ItemsOf(const std::string& aWindow) const {
    std::vector<Item> lItems;
    for (const Item& lItem : mItems)
      if (lItem.mWindow == aWindow) lItems.push_back(lItem);
    return lItems;
  }
  // Where everything is, texts aside (the display window's title and the rates follow the images).
  std::string Layout() const {
    std::string lLayout;
    for (const Window& lWindow : mWindows) lLayout += lWindow.mId + Text(lWindow.mFrame) + "\n";
    for (const Control& lControl : mControls) lLayout += lControl.mKind + Text(lControl.mPlace) + "\n";
    for (const Item& lItem : mItems) lLayout += lItem.mText + Text(lItem.mPlace) + "\n";
    return lLayout;
  }
  static std::string Text(const QRect& aRect) {
    return std::to_string(aRect.width()) + "x" + std::to_string(aRect.height()) + "+" +
           std::to_string(aRect.x()) + "+" + std::to_string(aRect.y());
  }
};

QRect ParsePlace(const std::string& aText) {
  int lW = 0, lH = 0, lX = 0, lY = 0;
  std::sscanf(aText.c_str(), "%dx%d%d%d", &lW, &lH, &lX, &lY);
  return QRect(lX, lY, lW, lH);
}

std::vector<std::string> Fields(const std::string& aLine) {
  std::vector<std::string> lFields;
  std::string lField;
  std::istringstream lIn(aLine);
  while (std::getline(lIn, lField, '\t')) lFields.push_back(lField);
  if (!aLine.empty() && aLine.back() == '\t') lFields.push_back("");
  return lFields;
}

Places Parse(const std::string& aBlock) {
  Places lPlaces;
  lPlaces.mText = aBlock;
  std::istringstream lIn(aBlock);
  std::string lLine;
  while (std::getline(lIn, lLine)) {
    const std::vector<std::string> f = Fields(lLine);
    if (f.size() == 6 && f[0] == "window") {
      lPlaces.mWindows.push_back({f[1], f[2], f[3], f[5], ParsePlace(f[4])});
    } else if (f.size() == 8 && f[0] == "control") {
      const QRect lMinimum = ParsePlace(f[5] + "+0+0");
      lPlaces.mControls.push_back(
          {f[1], f[2], f[3], f[7], ParsePlace(f[4]), ParsePlace(f[6]), lMinimum.size()});
    } else if (f.size() == 5 && f[0] == "item") {
      lPlaces.mItems.push_back({f[1], f[2], f[4], ParsePlace(f[3])});
    }
  }
  return lPlaces;
}

// Runs a command, its output returned.
std::string Output(const std::string& aCommand) {
  std::string lText;
  if (FILE* lPipe = popen(aCommand.c_str(), "r")) {
    char lBuffer[4096];
    size_t lRead;
    while ((lRead = fread(lBuffer, 1, sizeof(lBuffer), lPipe)) > 0) lText.append(lBuffer, lRead);
    pclose(lPipe);
  }
  return lText;
}

// The X server's place of a window, and whether it is shown; an empty place when the server has none.
struct XPlace {
  QRect mPlace;
  bool mViewable = false;
};
XPlace XWindow(const std::string& aId) {
  XPlace lPlace;
  const std::string lText = Output("xwininfo -id " + aId + " 2>/dev/null");
  int x = 0, y = 0, w = 0, h = 0;
  std::istringstream lIn(lText);
  std::string lLine;
  bool lFound = false;
  while (std::getline(lIn, lLine)) {
    if (std::sscanf(lLine.c_str(), " Absolute upper-left X: %d", &x) == 1) lFound = true;
    std::sscanf(lLine.c_str(), " Absolute upper-left Y: %d", &y);
    std::sscanf(lLine.c_str(), " Width: %d", &w);
    std::sscanf(lLine.c_str(), " Height: %d", &h);
    if (lLine.find("Map State: IsViewable") != std::string::npos) lPlace.mViewable = true;
  }
  if (lFound) lPlace.mPlace = QRect(x, y, w, h);
  return lPlace;
}

// Through the X server's test extension, as the user's pointer and keys.
void XTest(const std::string& aArguments) {
  const std::string lCommand = "xdotool " + aArguments;
  EXPECT_EQ(0, std::system(lCommand.c_str())) << lCommand;
}
void ClickAt(const QRect& aPlace) {
  const QPoint lAt = aPlace.center();
  XTest("mousemove " + std::to_string(lAt.x()) + " " + std::to_string(lAt.y()) + " click 1");
}

// The screen's pixels where aPlace is, from the X server.
QImage Pixels(const QRect& aPlace) {
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, aPlace.x(), aPlace.y(), aPlace.width(), aPlace.height())
      .toImage();
}
bool Drawn(const QImage& aImage) {
  if (aImage.isNull()) return false;
  const QRgb lFirst = aImage.pixel(0, 0);
  for (int y = 0; y < aImage.height(); ++y)
    for (int x = 0; x < aImage.width(); ++x)
      if (aImage.pixel(x, y) != lFirst) return true;
  return false;
}

// A program of the walk, its output in a file that the walk reads as it grows.
class Process {
 public:
  Process(const std::string& aProgram, std::vector<std::string> aArguments, const std::string& aOut,
          const std::string& aErr) {
    posix_spawn_file_actions_t lActions;
    posix_spawn_file_actions_init(&lActions);
    posix_spawn_file_actions_addopen(&lActions, 1, aOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&lActions, 2, aErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Ended with the walk, however that ends.
    aArguments.insert(aArguments.begin(), {"setpriv", "--pdeathsig", "TERM", aProgram});
    std::vector<char*> lArgv;
    for (std::string& lArgument : aArguments) lArgv.push_back(lArgument.data());
    lArgv.push_back(nullptr);
    if (posix_spawnp(&mPid, "setpriv", &lActions, nullptr, lArgv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start " << aProgram;
      mPid = 0;
    }
    posix_spawn_file_actions_destroy(&lActions);
  }
  ~Process() {
    if (mPid == 0) return;
    kill(mPid, SIGTERM);
    for (int i = 0; i < 100 && waitpid(mPid, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(mPid, nullptr, WNOHANG) == 0) {
      kill(mPid, SIGKILL);
      waitpid(mPid, nullptr, 0);
    }
  }
  bool Running() {
    if (mPid != 0 && waitpid(mPid, nullptr, WNOHANG) != 0) mPid = 0;
    return mPid != 0;
  }

 private:
  pid_t mPid = 0;
};

// The walk at one screen size.
class Walk {
 public:
  explicit Walk(std::string aScreen) : mScreen(std::move(aScreen)) {}

  bool Start() {
    const std::string lAddress = qvtest::OwnAddress("127.58.");
    const std::string lConfig = mFolder.Path() + "/OrvexGigE.xml";
    std::ofstream(lConfig)
        << "<?xml version=\"1.0\"?>\n<Camera_Interface_Application version=\"2.2\">\n"
           "  <camera name=\"Default\" type=\"Brannic Receiver\" mac=\"\">\n    <connectivity>\n"
           "      <packet_size id=\"6\">1440</packet_size>\n      <access_mode id=\"8\">1</access_mode>\n"
           "      <adapter_id id=\"9\"/>\n      <ip_address id=\"10\">["
        << lAddress
        << "]</ip_address>\n      <mac_address id=\"11\"/>\n"
           "      <device_name id=\"12\">Default</device_name>\n"
           "      <device_type id=\"13\">Brannic Receiver</device_type>\n    </connectivity>\n"
           "  </camera>\n</Camera_Interface_Application>\n";
    setenv("XDG_CONFIG_HOME", (mFolder.Path() + "/config").c_str(), 1);
    const std::string lDeviceLog = mFolder.Path() + "/simdevice.txt";
    mDevice = std::make_unique<Process>(
        std::string(QV_PROGRAMS_DIR) + "/qv-simdevice",
        std::vector<std::string>{"--address", lAddress, "--fps", "30", "--size", "640x480"}, lDeviceLog,
        mFolder.Path() + "/simdevice.err");
    if (!Until(
            30, [&] { return Read(lDeviceLog).find("serving") != std::string::npos; }, false)) {
      ADD_FAILURE() << "the simulated device did not start: " << Read(mFolder.Path() + "/simdevice.err");
      return false;
    }
    mOut = mFolder.Path() + "/widgets.txt";
    mViewer = std::make_unique<Process>(std::string(QV_PROGRAMS_DIR) + "/qv-viewer-check",
                                        std::vector<std::string>{lConfig, "--widgets"}, mOut,
                                        mFolder.Path() + "/viewer.err");
    mMain = WaitForWindow("the main window", [](const Window& aWindow) {
      return aWindow.mTitle.find("ORVEX GigE Application") != std::string::npos;
    });
    if (mMain.empty()) return false;
    const QRect lScreen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(mScreen, std::to_string(lScreen.width()) + "x" + std::to_string(lScreen.height()));
    // The continuous grab, started as the user starts it.
    if (!ClickTab("Acquisition")) return false;
    const Control* lStart = Find(Settled(), mMain, "button", "Start");
    if (lStart == nullptr) {
      ADD_FAILURE() << "no Start button on the acquisition page\n" << mPlaces.mText;
      return false;
    }
    ClickAt(lStart->mPlace);
    Say("Start clicked");
    mDisplay = WaitForWindow("the display window", [&](const Window& aWindow) { return IsDisplay(aWindow); });
    return !mDisplay.empty();
  }

  // The tab aTab, and on its page every button that opens a window. The tabs are those of kTabs.
  void Page(const std::string& aTab) {
    std::vector<std::string> lTabs;
    for (const Control& lControl : mPlaces.ControlsOf(mMain))
      if (lControl.mKind == "tab") lTabs.push_back(lControl.mText);
    ASSERT_EQ(std::vector<std::string>(std::begin(kTabs), std::end(kTabs)), lTabs) << "walk the new tabs too";
    const std::string& lTab = aTab;
    SCOPED_TRACE(lTab);
    Say("tab " + lTab);
    if (!ClickTab(lTab)) return;
    CloseUnasked(lTab);
    const Control* lShown = Find(Settled(), mMain, "tab", lTab);
    if (lShown == nullptr || lShown->mFlags.find('k') == std::string::npos) {
      Find(lTab, lTab, kPageLeft, "another page shows after the windows it opened");
      return;
    }
    LookAtMain(lTab);
    ScrollToHidden(lTab);
    // The buttons that open a window say so with "...", but the one beside the pages (walked with the
    // first page).
    std::vector<std::string> lButtons;
    for (const Control& lControl : mPlaces.ControlsOf(mMain))
      if (lControl.mKind == "button" && lControl.mFlags.find('d') == std::string::npos &&
          ((lControl.mText.size() > 3 && lControl.mText.compare(lControl.mText.size() - 3, 3, "...") == 0) ||
           (lControl.mText == "Camera Info" && lTab == kTabs[0])))
        lButtons.push_back(lControl.mText);
    for (const std::string& lButton : lButtons) {
      SCOPED_TRACE(lButton);
      Say("button " + lButton);
      auto Open = [&] {
        const Control* lControl = Find(Settled(), mMain, "button", lButton);
        if (lControl == nullptr) return false;
        ClickAt(lControl->mPlace);
        return true;
      };
      // A button the display window covers (found above) takes no click of the user's.
      const Control* lControl = Find(mPlaces, mMain, "button", lButton);
      if (lControl != nullptr && XWindow(mDisplay).mPlace.contains(lControl->mPlace.center())) continue;
      WalkDialog(lTab, lButton, Open);
      CloseUnasked(lTab);
    }
  }

  // The menu aMenu opened with a click, and each of its items that opens a window chosen with the
  // pointer. The menus are those of kMenus.
  void Menu(const std::string& aMenu) {
    std::vector<std::string> lMenus;
    for (const Item& lItem : Settled().ItemsOf(mMain)) lMenus.push_back(lItem.mText);
    ASSERT_EQ(std::vector<std::string>(std::begin(kMenus), std::end(kMenus)), lMenus)
        << "walk the new menus too";
    // Items that do their work without a window, ticks among them (an item that is not ticked may not
    // say that it can be): they are not chosen here.
    static const std::set<std::string> kNoWindow = {"Save...",
                                                    "Save adapter as index",
                                                    "Exit",
                                                    "Reset Host PC Interrupt count",
                                                    "Use system memory",
                                                    "Use video memory",
                                                    "Bayer Interpolation"};
    const std::string& lMenu = aMenu;
    SCOPED_TRACE(lMenu);
    std::vector<std::string> lItems;
    const std::string lPopup = OpenMenu(lMenu);
    if (lPopup.empty()) return;
    for (const Item& lItem : mPlaces.ItemsOf(lPopup))
      if (lItem.mFlags.find_first_of("mcd") == std::string::npos && kNoWindow.count(lItem.mText) == 0)
        lItems.push_back(lItem.mText);
    XTest("key Escape");
    Until(10, [&] { return Latest().ById(lPopup) == nullptr; });
    for (const std::string& lText : lItems) {
      SCOPED_TRACE(lText);
      Say("menu " + lMenu + " > " + lText);
      auto Open = [&] {
        const std::string lOpen = OpenMenu(lMenu);
        if (lOpen.empty()) return false;
        for (const Item& lItem : mPlaces.ItemsOf(lOpen))
          if (lItem.mText == lText) {
            ClickAt(lItem.mPlace);
            return true;
          }
        ADD_FAILURE() << "no item " << lText;
        return false;
      };
      WalkDialog(lMenu, lText, Open);
      CloseUnasked(lMenu);
    }
  }

  // Every finding fails the test.
  void Report() {
    for (const Finding& lFinding : mFindings)
      ADD_FAILURE() << lFinding.mWhere << ": \"" << lFinding.mControl << "\" " << lFinding.mWhat << " at "
                    << mScreen << (lFinding.mDetail.empty() ? "" : " (" + lFinding.mDetail + ")");
    if (mViewer != nullptr && !mViewer->Running())
      ADD_FAILURE() << "qv-viewer-check ended: " << Read(mFolder.Path() + "/viewer.err");
  }

 private:
  // What the walk does, with the seconds since it started: the log of a run in CI.
  void Say(const std::string& aText) {
    const double lSeconds = std::chrono::duration<double>(Clock::now() - mStarted).count();
    std::printf("walk %s %6.1f s: %s\n", mScreen.c_str(), lSeconds, aText.c_str());
    std::fflush(stdout);
  }

  void Find(const std::string& aWhere, const std::string& aControl, const std::string& aWhat,
            const std::string& aDetail = "") {
    for (const Finding& lFinding : mFindings)
      if (lFinding.mWhere == aWhere && lFinding.mControl == aControl && lFinding.mWhat == aWhat) return;
    mFindings.push_back({aWhere, aControl, aWhat, aDetail});
  }

  static std::string Read(const std::string& aFile) {
    std::ifstream lIn(aFile);
    return std::string((std::istreambuf_iterator<char>(lIn)), std::istreambuf_iterator<char>());
  }

  // The last whole block qv-viewer-check printed.
  const Places& Latest() {
    std::ifstream lIn(mOut);
    lIn.seekg(std::streamoff(mRead));
    std::string lNew((std::istreambuf_iterator<char>(lIn)), std::istreambuf_iterator<char>());
    mPending += lNew;
    mRead += lNew.size();
    const std::string kEnd = "widgets: end\n";
    const size_t lLast = mPending.rfind(kEnd);
    if (lLast != std::string::npos) {
      const size_t lBefore = lLast == 0 ? std::string::npos : mPending.rfind(kEnd, lLast - 1);
      const size_t lStart = lBefore == std::string::npos ? 0 : lBefore + kEnd.size();
      mPlaces = Parse(mPending.substr(lStart, lLast - lStart));
      mPending.erase(0, lLast + kEnd.size());
    }
    return mPlaces;
  }

  // Polls aCondition every 100 ms for up to aSeconds; false (the viewer ended or the time ran out).
  bool Until(int aSeconds, const std::function<bool()>& aCondition, bool aViewer = true) {
    const auto lEnd = Clock::now() + std::chrono::seconds(aSeconds);
    while (Clock::now() < lEnd) {
      if (aCondition()) return true;
      if (aViewer && !mViewer->Running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return aCondition();
  }

  // The places once nothing has moved for half a second (at most 30 s).
  const Places& Settled(const std::function<bool(const Places&)>& aReady = nullptr) {
    std::string lLast, lMoved;
    int lQuiet = 0;
    bool lReady = false, lInPlace = false;
    const bool lDone = Until(30, [&] {
      const Places& lNow = Latest();
      const std::string lLayout = lNow.Layout();
      lReady = !aReady || aReady(lNow);
      lInPlace = MainInPlace(lNow);
      if (lLayout != lLast) lMoved = Moved(lLast, lLayout);
      lQuiet = lReady && lInPlace && lLayout == lLast ? lQuiet + 1 : 0;
      lLast = lLayout;
      return lQuiet >= 5;
    });
    if (!lDone)
      ADD_FAILURE() << "the application did not settle within 30 s ("
                    << (!lReady     ? "not ready"
                        : !lInPlace ? "the main window not where the X server has it"
                                    : "moving")
                    << "); the last move:\n"
                    << lMoved << "the places:\n"
                    << mPlaces.mText;
    return mPlaces;
  }

  // The lines of aAfter not in aBefore.
  static std::string Moved(const std::string& aBefore, const std::string& aAfter) {
    std::set<std::string> lBefore;
    std::istringstream lOld(aBefore), lNew(aAfter);
    std::string lLine, lMoved;
    while (std::getline(lOld, lLine)) lBefore.insert(lLine);
    while (std::getline(lNew, lLine))
      if (lBefore.count(lLine) == 0) lMoved += "  " + lLine + "\n";
    return lMoved;
  }

  // The main window where the X server has it: the application has caught up with the server.
  bool MainInPlace(const Places& aPlaces) {
    const Window* lMain = aPlaces.ById(mMain);
    if (mMain.empty() || lMain == nullptr) return true;
    return XWindow(mMain).mPlace == lMain->mFrame;
  }

  std::string WaitForWindow(const char* aWhat, const std::function<bool(const Window&)>& aWhich) {
    std::string lId;
    Until(30, [&] {
      const Window* lWindow = Latest().FindWindow(aWhich);
      if (lWindow != nullptr && XWindow(lWindow->mId).mViewable) lId = lWindow->mId;
      return !lId.empty();
    });
    if (lId.empty())
      ADD_FAILURE() << "no " << aWhat << " within 30 s\n"
                    << mPlaces.mText << Read(mFolder.Path() + "/viewer.err");
    return lId;
  }

  bool IsDisplay(const Window& aWindow) const {
    return aWindow.mId != mMain && aWindow.mFlags == "-" && aWindow.mClass != "QMenu";
  }

  static const Control* Find(const Places& aPlaces, const std::string& aWindow, const std::string& aKind,
                             const std::string& aText) {
    for (const Control& lControl : aPlaces.mControls)
      if (lControl.mWindow == aWindow && lControl.mKind == aKind && lControl.mText == aText) return &lControl;
    return nullptr;
  }

  bool ClickTab(const std::string& aTab) {
    const Control* lTab = Find(Settled(), mMain, "tab", aTab);
    if (lTab == nullptr) {
      ADD_FAILURE() << "no tab " << aTab << "\n" << mPlaces.mText;
      return false;
    }
    ClickAt(lTab->mPlace);
    Settled([&](const Places& aPlaces) {
      const Control* lNow = Find(aPlaces, mMain, "tab", aTab);
      return lNow != nullptr && lNow->mFlags.find('k') != std::string::npos;
    });
    const Control* lNow = Find(mPlaces, mMain, "tab", aTab);
    if (lNow == nullptr || lNow->mFlags.find('k') == std::string::npos) {
      ADD_FAILURE() << "a click on the tab " << aTab << " did not show its page";
      return false;
    }
    return true;
  }

  // The main window's menu aMenu opened with a click; its pop-up's id, or "".
  std::string OpenMenu(const std::string& aMenu) {
    const Places& lPlaces = Settled();
    for (const Item& lItem : lPlaces.ItemsOf(mMain)) {
      if (lItem.mText != aMenu) continue;
      ClickAt(lItem.mPlace);
      std::string lPopup;
      Until(10, [&] {
        const Places& lNow = Latest();
        for (const Window& lWindow : lNow.mWindows)
          if (lWindow.mClass == "QMenu" && !lNow.ItemsOf(lWindow.mId).empty() &&
              XWindow(lWindow.mId).mViewable)
            lPopup = lWindow.mId;
        return !lPopup.empty();
      });
      if (lPopup.empty())
        ADD_FAILURE() << "a click on the menu " << aMenu << " opened nothing\n" << mPlaces.mText;
      // Its items where they settle.
      if (!lPopup.empty()) Settled();
      return lPopup;
    }
    ADD_FAILURE() << "no menu " << aMenu;
    return "";
  }

  // The windows open beside the main and display windows and menus.
  std::vector<Window> Others(const Places& aPlaces) const {
    std::vector<Window> lOthers;
    for (const Window& lWindow : aPlaces.mWindows)
      if (lWindow.mId != mMain && lWindow.mId != mDisplay && lWindow.mClass != "QMenu" &&
          mStuck.count(lWindow.mId) == 0)
        lOthers.push_back(lWindow);
    return lOthers;
  }

  // A window that came without being asked for (a message box) is a finding; closed with Escape, or a
  // click on its last button.
  void CloseUnasked(const std::string& aWhere) {
    for (int lRound = 0; lRound < 5; ++lRound) {
      const std::vector<Window> lOthers = Others(Settled());
      if (lOthers.empty()) return;
      const Window lWindow = lOthers.front();
      std::string lText;
      for (const Control& lControl : mPlaces.ControlsOf(lWindow.mId))
        if (lControl.mKind == "text" && !lControl.mText.empty())
          lText += (lText.empty() ? "" : " ") + lControl.mText;
      Find(aWhere, lWindow.mTitle, kUnaskedWindow, lText);
      Say("a window nobody asked for: \"" + lWindow.mTitle + "\": " + lText);
      XTest("key Escape");
      if (!Until(10, [&] { return Latest().ById(lWindow.mId) == nullptr; })) {
        const Control* lLast = LastButton(lWindow.mId);
        if (lLast != nullptr) ClickAt(lLast->mPlace);
        Until(10, [&] { return Latest().ById(lWindow.mId) == nullptr; });
      }
    }
  }

  // The button a user closes a window with: Cancel, Close, else its last one.
  const Control* LastButton(const std::string& aWindow) {
    const Control* lLast = nullptr;
    for (const char* lText : {"Cancel", "Close"})
      if ((lLast = Find(mPlaces, aWindow, "button", lText)) != nullptr) return lLast;
    for (const Control& lControl : mPlaces.mControls)
      if (lControl.mWindow == aWindow && lControl.mKind == "button" &&
          lControl.mFlags.find('d') == std::string::npos)
        lLast = &lControl;
    return lLast;
  }

  // A window's place on the screen, and its controls' sizes and places.
  void LookAtWindow(const std::string& aWhere, const Window& aWindow, const std::vector<Control>& aControls) {
    const QRect lScreen = QGuiApplication::primaryScreen()->geometry();
    const XPlace lX = XWindow(aWindow.mId);
    if (!lX.mViewable || !lScreen.contains(lX.mPlace))
      Find(aWhere, aWindow.mTitle, kOffScreen, Places::Text(lX.mPlace) + " on " + Places::Text(lScreen));
    else if (!Drawn(Pixels(lX.mPlace)))
      Find(aWhere, aWindow.mTitle, kNotDrawn, Places::Text(lX.mPlace));
    for (const Control& lControl : aControls) {
      const std::string lName = lControl.mText.empty() ? lControl.mKind : lControl.mText;
      const QSize lSize = lControl.mPlace.size();
      if (lSize.width() < lControl.mMinimum.width() || lSize.height() < lControl.mMinimum.height() ||
          lSize.isEmpty())
        Find(aWhere, lName, kSqueezed,
             lControl.mKind + " " + Places::Text(lControl.mPlace) + ", at least " +
                 std::to_string(lControl.mMinimum.width()) + "x" +
                 std::to_string(lControl.mMinimum.height()));
      // A control a scrolled area hides in part is where the user scrolls to, on the screen or not; the
      // area's own window is whole on the screen (above).
      else if (lControl.mShown != lControl.mPlace ||
               (lControl.mFlags.find('s') == std::string::npos && !lScreen.contains(lControl.mPlace)))
        Find(aWhere, lName, kCutOff,
             lControl.mKind + " " + Places::Text(lControl.mPlace) + ", shown " +
                 Places::Text(lControl.mShown));
      if (lControl.mFlags.find('e') != std::string::npos)
        Find(aWhere, lName, kFromPastStart, lControl.mKind + " " + Places::Text(lControl.mPlace));
    }
  }

  // The main window on page aTab: whole, its controls whole, none under the display window.
  void LookAtMain(const std::string& aTab) {
    const Places& lPlaces = Settled();
    const Window* lMain = lPlaces.ById(mMain);
    if (lMain == nullptr) return;
    LookAtWindow(aTab, *lMain, lPlaces.ControlsOf(mMain));
    const XPlace lDisplay = XWindow(mDisplay);
    if (!lDisplay.mViewable) {
      ADD_FAILURE() << "the display window is gone on the page " << aTab;
      return;
    }
    // What a scrolled page hides comes into sight within the window.
    for (const Control& lControl : lPlaces.ControlsOf(mMain))
      if (lControl.mShown.intersected(lMain->mFrame).intersects(lDisplay.mPlace))
        Find(aTab, lControl.mText.empty() ? lControl.mKind : lControl.mText, kCovered,
             lControl.mKind + " " + Places::Text(lControl.mPlace) + ", display window " +
                 Places::Text(lDisplay.mPlace));
  }

  // What the page's view hides comes whole into sight as the user turns the wheel down over the page's
  // scroll bar, each control at some turn; then the wheel turns back up to the page's start. (Over the
  // page, the wheel would change the value of the field or slider the page brings under the pointer.)
  void ScrollToHidden(const std::string& aTab) {
    const std::vector<Control> lStart = Settled().ControlsOf(mMain);
    std::vector<bool> lHidden(lStart.size());
    for (size_t i = 0; i < lStart.size(); ++i) lHidden[i] = lStart[i].mFlags.find('s') != std::string::npos;
    if (std::find(lHidden.begin(), lHidden.end(), true) == lHidden.end()) return;
    const Control* lBar = nullptr;
    for (const Control& lControl : lStart)
      if (lControl.mKind == "QScrollBar" && lControl.mPlace.height() > lControl.mPlace.width() &&
          lControl.mFlags.find('s') == std::string::npos)
        lBar = &lControl;
    if (lBar == nullptr) {
      Find(aTab, "QScrollBar", kNotScrolledTo, "the page's view hides controls and has no scroll bar");
      return;
    }
    const QPoint lAt = lBar->mPlace.center();
    const std::string lMove = "mousemove " + std::to_string(lAt.x()) + " " + std::to_string(lAt.y());
    Say("the wheel over the page's scroll bar");
    // Turns of one button (5 down, 4 up) until the page moves no more (its end), each turn's places
    // settled; a page of the screen's height ends within the turns given.
    auto Turn = [&](const char* aButton, const std::function<void(const std::vector<Control>&)>& aSeen) {
      std::string lLast = mPlaces.Layout();
      for (int lTurn = 0; lTurn < 40; ++lTurn) {
        XTest(lMove + " click " + aButton);
        const Places& lNow = Settled();
        if (lNow.Layout() == lLast) return;
        lLast = lNow.Layout();
        aSeen(lNow.ControlsOf(mMain));
      }
      ADD_FAILURE() << "the page still moves after 40 turns of the wheel";
    };
    Turn("5", [&](const std::vector<Control>& aNow) {
      if (aNow.size() != lStart.size()) return;
      for (size_t i = 0; i < aNow.size(); ++i)
        if (aNow[i].mFlags.find('s') == std::string::npos && aNow[i].mShown == aNow[i].mPlace)
          lHidden[i] = false;
    });
    for (size_t i = 0; i < lStart.size(); ++i)
      if (lHidden[i])
        Find(aTab, lStart[i].mText.empty() ? lStart[i].mKind : lStart[i].mText, kNotScrolledTo,
             lStart[i].mKind + " " + Places::Text(lStart[i].mPlace));
    Turn("4", [](const std::vector<Control>&) {});
  }

  // Opens a window with aOpen (a click on aControl of aWhere) and walks it: looked at, closed with
  // Escape, opened again, a value typed into its first edit, closed with a click.
  void WalkDialog(const std::string& aWhere, const std::string& aControl,
                  const std::function<bool()>& aOpen) {
    if (!aOpen()) return;
    const std::string lWindow = WaitForNew(aWhere, aControl);
    if (lWindow.empty()) return;
    const Places& lPlaces = Settled([&](const Places& aPlaces) { return aPlaces.ById(lWindow) != nullptr; });
    const Window* lFound = lPlaces.ById(lWindow);
    if (lFound == nullptr) return;
    const Window lDialog = *lFound;
    Say("window \"" + lDialog.mTitle + "\"");
    const std::string lWhere = lDialog.mTitle.empty() ? aControl : lDialog.mTitle;
    LookAtWindow(lWhere, lDialog, lPlaces.ControlsOf(lWindow));

    XTest("key Escape");
    if (!Closed(lWindow)) {
      Find(lWhere, lWhere, kEscapeDoesNotClose);
    } else {
      if (!aOpen()) return;
    }
    std::string lAgain = Latest().ById(lWindow) != nullptr ? lWindow : WaitForNew(aWhere, aControl);
    if (lAgain.empty()) return;
    Settled([&](const Places& aPlaces) { return aPlaces.ById(lAgain) != nullptr; });
    TypeIntoFirstEdit(lWhere, lAgain);
    const Control* lLast = LastButton(lAgain);
    if (lLast == nullptr) {
      Find(lWhere, lWhere, kClickDoesNotClose, "no button");
    } else {
      const std::string lButton = lLast->mText;
      ClickAt(lLast->mPlace);
      if (!Closed(lAgain)) Find(lWhere, lButton, kClickDoesNotClose);
    }
    // A window that does not close is closed as the application ends; the walk goes on without it.
    if (Latest().ById(lAgain) != nullptr) mStuck.insert(lAgain);
  }

  // A window the walk did not see before, opened by a click on aControl of aWhere (10 s at most).
  std::string WaitForNew(const std::string& aWhere, const std::string& aControl) {
    std::string lId;
    Until(10, [&] {
      for (const Window& lWindow : Others(Latest()))
        if (mStuck.count(lWindow.mId) == 0 && XWindow(lWindow.mId).mViewable) lId = lWindow.mId;
      return !lId.empty();
    });
    if (lId.empty()) Find(aWhere, aControl, kNoWindow);
    return lId;
  }

  // Gone from the application's windows and from the X server's shown ones, within 10 s.
  bool Closed(const std::string& aId) {
    return Until(10, [&] { return Latest().ById(aId) == nullptr && !XWindow(aId).mViewable; });
  }

  void TypeIntoFirstEdit(const std::string& aWhere, const std::string& aWindow) {
    // A copy: the list of controls is a value that ends with the loop.
    std::optional<Control> lEdit;
    for (const Control& lControl : mPlaces.ControlsOf(aWindow))
      if ((lControl.mKind == "edit" || lControl.mKind == "spin") &&
          lControl.mFlags.find_first_of("dr") == std::string::npos) {
        lEdit = lControl;
        break;
      }
    if (!lEdit) return;
    const Control lBefore = *lEdit;
    const QImage lPixelsBefore = Pixels(lBefore.mShown);
    // A value other than the one it holds, that every numeric field takes.
    const std::string lValue = lBefore.mText == "2" ? "3" : "2";
    ClickAt(lBefore.mPlace);
    XTest("key ctrl+a");
    XTest("type " + lValue);
    auto Typed = [&](const Places& aPlaces) {
      for (const Control& lControl : aPlaces.ControlsOf(aWindow))
        if (lControl.mKind == lBefore.mKind && lControl.mPlace == lBefore.mPlace)
          return lControl.mText == lValue;
      return false;
    };
    const bool lShown = Until(10, [&] { return Typed(Latest()); });
    if (!lShown || Pixels(lBefore.mShown) == lPixelsBefore)
      Find(aWhere, lBefore.mText.empty() ? lBefore.mKind : lBefore.mText, kTypingDoesNotShow,
           lShown ? "the application has it, the screen does not show it" : "typed " + lValue);
  }

  std::string mScreen;
  Clock::time_point mStarted = Clock::now();
  qvtest::TempFolder mFolder;
  std::unique_ptr<Process> mDevice, mViewer;
  std::string mOut;
  size_t mRead = 0;
  std::string mPending;
  Places mPlaces;
  std::string mMain, mDisplay;
  std::set<std::string> mStuck;
  std::vector<Finding> mFindings;
};

// aWalk at aScreen (WxH), under an X server of its own.
void WalkAt(const std::string& aScreen, const std::function<void(Walk&)>& aWalk) {
  QV_UNDER_XVFB(aScreen);
  Walk lWalk(aScreen);
  if (lWalk.Start()) aWalk(lWalk);
  lWalk.Report();
}

}  // namespace

#define QV_WALK_AT(Suite, Screen)                                          \
  TEST(Suite, DevicePage) {                                                \
    WalkAt(Screen, [](Walk& aWalk) { aWalk.Page("Device"); });             \
  }                                                                        \
  TEST(Suite, AcquisitionPage) {                                           \
    WalkAt(Screen, [](Walk& aWalk) { aWalk.Page("Acquisition"); });        \
  }                                                                        \
  TEST(Suite, TriggeringPage) {                                            \
    WalkAt(Screen, [](Walk& aWalk) { aWalk.Page("Triggering"); });         \
  }                                                                        \
  TEST(Suite, ConfiguratorPage) {                                          \
    WalkAt(Screen, [](Walk& aWalk) { aWalk.Page("Orvex Configurator"); }); \
  }                                                                        \
  TEST(Suite, FileMenu) {                                                  \
    WalkAt(Screen, [](Walk& aWalk) { aWalk.Menu("File"); });               \
  }                                                                        \
  TEST(Suite, CameraMenu) {                                                \
    WalkAt(Screen, [](Walk& aWalk) { aWalk.Menu("Camera"); });             \
  }                                                                        \
  TEST(Suite, ToolsMenu) {                                                 \
    WalkAt(Screen, [](Walk& aWalk) { aWalk.Menu("Tools"); });              \
  }                                                                        \
  TEST(Suite, DisplayMenu) {                                               \
    WalkAt(Screen, [](Walk& aWalk) { aWalk.Menu("Display"); });            \
  }                                                                        \
  TEST(Suite, HelpMenu) {                                                  \
    WalkAt(Screen, [](Walk& aWalk) { aWalk.Menu("Help"); });               \
  }

QV_WALK_AT(WalkAt1920x1080, "1920x1080")
QV_WALK_AT(WalkAt1280x1024, "1280x1024")
QV_WALK_AT(WalkAt1024x768, "1024x768")
