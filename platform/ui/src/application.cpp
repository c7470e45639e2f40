// The process's Qt application, the string tables and widget snapshots.
#include "qvp/ui/application.h"

#include <QApplication>
#include <QPixmap>
#include <QThread>
#include <QWidget>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <errno.h>
#include <map>
#include <mutex>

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

AppStatus EnsureApplication() {
  QCoreApplication* lRunning = QCoreApplication::instance();
  if (lRunning == nullptr) {
    if (!DisplayAvailable()) return AppStatus::kNoDisplay;
    // Qt keeps argc and argv for the application's life: both live as long as the process.
    static int sArgc = 1;
    static char* sArgv[] = {program_invocation_short_name, nullptr};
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
