// The process's Qt application, the string tables and widget snapshots.
#include "qvp/ui/application.h"

#include <QApplication>
#include <QPixmap>
#include <QThread>
#include <QWidget>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <errno.h>
#include <map>
#include <pwd.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qvp::ui {
namespace {

bool IsSet(const char* aName) {
  const char* lValue = std::getenv(aName);
  return lValue != nullptr && *lValue != '\0';
}

// "offscreen" or "minimal", possibly with options after a colon.
bool HeadlessPlatform() {
  const char* lValue = std::getenv("QT_QPA_PLATFORM");
  if (lValue == nullptr) return false;
  std::string lName(lValue, strcspn(lValue, ":"));
  return lName == "offscreen" || lName == "minimal";
}

// Qt falls back to TMPDIR/runtime-USER, and says so at every start, where the session names no runtime
// folder (a root shell, a service, a build machine): the same folder is made and named here, so that
// the programs start quietly. One that is not the user's own and private is left to Qt, which tells.
void ProvideRuntimeFolder() {
  if (IsSet("XDG_RUNTIME_DIR")) return;
  const char* lTemp = std::getenv("TMPDIR");
  std::string lFolder = lTemp != nullptr && lTemp[0] == '/' ? lTemp : "/tmp";
  while (lFolder.size() > 1 && lFolder.back() == '/') lFolder.pop_back();
  struct passwd lEntry;
  struct passwd* lFound = nullptr;
  char lBuffer[4096];
  const bool lNamed = getpwuid_r(geteuid(), &lEntry, lBuffer, sizeof(lBuffer), &lFound) == 0 &&
                      lFound != nullptr && lFound->pw_name != nullptr && lFound->pw_name[0] != '\0';
  lFolder += "/runtime-" + (lNamed ? std::string(lFound->pw_name) : std::to_string(geteuid()));
  if (mkdir(lFolder.c_str(), 0700) != 0 && errno != EEXIST) return;
  struct stat lInfo;
  if (lstat(lFolder.c_str(), &lInfo) != 0 || !S_ISDIR(lInfo.st_mode) || lInfo.st_uid != geteuid() ||
      (lInfo.st_mode & 07777) != 0700)
    return;
  setenv("XDG_RUNTIME_DIR", lFolder.c_str(), 0);
}

// The offscreen platform passes no size hints on, having no window manager to read them; its warning
// that it cannot says nothing to the user and is left out. Everything else goes on as before.
QtMessageHandler gNextHandler = nullptr;
void QuietMessages(QtMsgType aType, const QMessageLogContext& aContext, const QString& aText) {
  if (aType == QtWarningMsg && aText == QLatin1String("This plugin does not support propagateSizeHints()"))
    return;
  if (gNextHandler != nullptr) gNextHandler(aType, aContext, aText);
}

struct Strings {
  std::mutex mLock;
  std::map<uint32_t, std::string> mTexts;
};
Strings& TheStrings() {
  static Strings* lStrings = new Strings();
  return *lStrings;
}

}  // namespace

bool DisplayAvailable() { return HeadlessPlatform() || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY"); }

namespace {

// Opens a connection to the X display aName through the X client library that Qt's X platform uses
// (loaded here, so that the layer does not link it): empty when it opens, else why not. The connection
// that opened stays open for the process's life: an X server with no other client resets when its last
// client goes, and the program's own connection, made right after, would find it closing its clients
// and report no display.
std::string XDisplayProblem(const std::string& aName) {
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  struct Held {
    std::string mName;
    void* mConnection = nullptr;
    HasError mHasError = nullptr;
  };
  static std::mutex sLock;
  static Held sHeld;
  std::lock_guard<std::mutex> lGuard(sLock);
  if (sHeld.mConnection != nullptr && sHeld.mName == aName && sHeld.mHasError(sHeld.mConnection) == 0)
    return std::string();

  const std::string lWhat = "cannot open display \"" + aName + "\" (DISPLAY)";
  void* lLibrary = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (lLibrary == nullptr) return lWhat + ": the X client library libxcb.so.1 is missing";
  auto lConnect = reinterpret_cast<Connect>(dlsym(lLibrary, "xcb_connect"));
  auto lHasError = reinterpret_cast<HasError>(dlsym(lLibrary, "xcb_connection_has_error"));
  auto lDisconnect = reinterpret_cast<Disconnect>(dlsym(lLibrary, "xcb_disconnect"));
  if (lConnect == nullptr || lHasError == nullptr || lDisconnect == nullptr) {
    dlclose(lLibrary);
    return lWhat + ": libxcb.so.1 lacks the connection functions";
  }
  void* lConnection = lConnect(aName.c_str(), nullptr);
  std::string lProblem;
  // The library's error codes: 5 a name it cannot parse, 6 a screen the server does not have; the
  // others come from the connection itself.
  switch (lHasError(lConnection)) {
    case 0:
      break;
    case 5:
      lProblem = lWhat + ": it is not a display name such as :0";
      break;
    case 6:
      lProblem = lWhat + ": the X server has no such screen";
      break;
    default:
      lProblem = lWhat + ": no X server answers there, or it does not let this user in";
      break;
  }
  if (!lProblem.empty()) {
    lDisconnect(lConnection);
    dlclose(lLibrary);
    return lProblem;
  }
  // The library stays loaded with it; one held before, to another display, goes.
  if (sHeld.mConnection != nullptr) {
    lDisconnect(sHeld.mConnection);
    dlclose(lLibrary);  // the reference taken for the old connection
  }
  sHeld = Held{aName, lConnection, lHasError};
  return std::string();
}

// Connects to the Wayland compositor's socket that aName names (a path, or a name in XDG_RUNTIME_DIR):
// empty when it answers, else why not.
std::string WaylandDisplayProblem(const std::string& aName) {
  const std::string lWhat = "cannot open Wayland display \"" + aName + "\" (WAYLAND_DISPLAY)";
  std::string lPath = aName;
  if (lPath.front() != '/') {
    const char* lRuntime = std::getenv("XDG_RUNTIME_DIR");
    if (lRuntime == nullptr || *lRuntime == '\0') return lWhat + ": XDG_RUNTIME_DIR is not set";
    lPath = std::string(lRuntime) + "/" + lPath;
  }
  sockaddr_un lAddress{};
  lAddress.sun_family = AF_UNIX;
  if (lPath.size() >= sizeof(lAddress.sun_path)) return lWhat + ": its path is too long";
  std::memcpy(lAddress.sun_path, lPath.c_str(), lPath.size() + 1);
  const int lSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lSocket < 0) return lWhat + ": " + std::strerror(errno);
  const bool lConnected =
      connect(lSocket, reinterpret_cast<const sockaddr*>(&lAddress), sizeof(lAddress)) == 0;
  const int lError = errno;
  close(lSocket);
  return lConnected ? std::string() : lWhat + " (" + lPath + "): " + std::strerror(lError);
}

}  // namespace

std::string DisplayProblem() {
  if (HeadlessPlatform()) return std::string();
  const char* lPlatform = std::getenv("QT_QPA_PLATFORM");
  const std::string lAsked = lPlatform != nullptr ? std::string(lPlatform, strcspn(lPlatform, ":")) : "";
  const bool lX = IsSet("DISPLAY"), lWayland = IsSet("WAYLAND_DISPLAY");
  // Another platform asked for by name (a frame buffer, a remote one) is Qt's to open.
  if (!lAsked.empty() && lAsked != "xcb" && lAsked.rfind("wayland", 0) != 0) return std::string();
  const bool lTryX = lAsked.empty() || lAsked == "xcb";
  const bool lTryWayland = lAsked.empty() || lAsked != "xcb";
  if ((!lTryX || !lX) && (!lTryWayland || !lWayland)) {
    if (lAsked == "xcb") return "no display (DISPLAY is not set)";
    if (!lAsked.empty()) return "no display (WAYLAND_DISPLAY is not set)";
    return "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
  }
  std::string lProblem;
  if (lTryX && lX) {
    lProblem = XDisplayProblem(std::getenv("DISPLAY"));
    if (lProblem.empty()) return lProblem;
  }
  if (lTryWayland && lWayland) {
    const std::string lWaylandProblem = WaylandDisplayProblem(std::getenv("WAYLAND_DISPLAY"));
    if (lWaylandProblem.empty()) return lWaylandProblem;
    if (lProblem.empty()) lProblem = lWaylandProblem;
  }
  return lProblem;
}

std::string NoDisplayMessage(const std::string& aProblem, const char* aHeadless) {
  std::string lText = aProblem + "; it needs a display: set DISPLAY to a running X display (such as :0)";
  if (aHeadless != nullptr && *aHeadless != '\0') lText += std::string(", or ") + aHeadless;
  return lText;
}

bool RequireDisplay(const char* aProgram, const char* aHeadless) {
  const std::string lProblem = DisplayProblem();
  if (lProblem.empty()) return true;
  std::fprintf(stderr, "%s: %s\n", aProgram, NoDisplayMessage(lProblem, aHeadless).c_str());
  return false;
}

AppStatus EnsureApplication() {
  QCoreApplication* lRunning = QCoreApplication::instance();
  if (lRunning == nullptr) {
    if (!DisplayProblem().empty()) return AppStatus::kNoDisplay;
    // Qt keeps argc and argv for the application's life: both live as long as the process.
    static int sArgc = 1;
    static char* sArgv[] = {program_invocation_short_name, nullptr};
    ProvideRuntimeFolder();
    static const bool sQuiet = [] {
      gNextHandler = qInstallMessageHandler(QuietMessages);
      return true;
    }();
    (void)sQuiet;
    new QApplication(sArgc, sArgv);
    // Qt sets the locale from the environment: every number the kit writes uses a point.
    setlocale(LC_NUMERIC, "C");
    return AppStatus::kReady;
  }
  if (lRunning->thread() != QThread::currentThread()) return AppStatus::kWrongThread;
  if (qobject_cast<QApplication*>(lRunning) == nullptr) return AppStatus::kNotWidgets;
  setlocale(LC_NUMERIC, "C");
  return AppStatus::kReady;
}

const char* Describe(AppStatus aStatus) {
  switch (aStatus) {
    case AppStatus::kReady:
      return "ready";
    case AppStatus::kNoDisplay:
      return "no display";
    case AppStatus::kWrongThread:
      return "the user interface runs on another thread";
    case AppStatus::kNotWidgets:
      return "the running application shows no windows";
  }
  return "unknown";
}

void AddStringTable(std::span<const StringEntry> aTable) {
  Strings& lStrings = TheStrings();
  std::lock_guard<std::mutex> lLock(lStrings.mLock);
  for (const StringEntry& lEntry : aTable) lStrings.mTexts[lEntry.mId] = lEntry.mText;
}

std::string LoadString(uint32_t aId) {
  Strings& lStrings = TheStrings();
  std::lock_guard<std::mutex> lLock(lStrings.mLock);
  auto lFound = lStrings.mTexts.find(aId);
  return lFound == lStrings.mTexts.end() ? std::string() : lFound->second;
}

namespace {

struct Images {
  std::mutex mLock;
  std::map<uint32_t, QImage> mById;
  std::map<std::string, QImage> mByName;
};

Images& TheImages() {
  static Images* lImages = new Images();
  return *lImages;
}

}  // namespace

void AddImage(uint32_t aId, std::string aName, const QImage& aImage) {
  Images& lImages = TheImages();
  std::lock_guard<std::mutex> lLock(lImages.mLock);
  lImages.mById[aId] = aImage;
  if (!aName.empty()) lImages.mByName[std::move(aName)] = aImage;
}

QImage LoadImage(uint32_t aId) {
  Images& lImages = TheImages();
  std::lock_guard<std::mutex> lLock(lImages.mLock);
  auto lFound = lImages.mById.find(aId);
  return lFound == lImages.mById.end() ? QImage() : lFound->second;
}

QImage LoadImage(const std::string& aName) {
  Images& lImages = TheImages();
  std::lock_guard<std::mutex> lLock(lImages.mLock);
  auto lFound = lImages.mByName.find(aName);
  return lFound == lImages.mByName.end() ? QImage() : lFound->second;
}

bool RenderToPng(QWidget* aWidget, const std::string& aFile) {
  if (aWidget == nullptr) return false;
  return aWidget->grab().save(QString::fromStdString(aFile), "PNG");
}

}  // namespace qvp::ui
