// The Qt backend: the primary surface is the bound window. Blits and fills are recorded per area and
// a repaint is queued; the window's paint handler draws the records (stretched by QPainter). A drawing
// thread never waits for the GUI thread, and repaints coalesce in Qt's update.
#include <QGuiApplication>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <string>

#include "qvp/dd/ddraw.h"

namespace qvp::dd {

namespace {

uint32_t ScreenDepth(const QScreen* aScreen) {
  int depth = aScreen != nullptr ? aScreen->depth() : 32;
  // A 24-bit screen takes 32-bit pixels in memory.
  return depth == 24 ? 32 : static_cast<uint32_t>(depth);
}

// Whether what the painter draws on keeps an alpha channel: a grab into a transparent pixmap, the store
// of a translucent window. A window's usual store has none and ignores a pixel's fourth byte, so the
// surfaces drawn there need no pass over their memory. A device of another kind counts as keeping it.
bool KeepsAlpha(QPainter& aPainter) {
  QPaintEngine* engine = aPainter.paintEngine();
  QPaintDevice* device = engine != nullptr ? engine->paintDevice() : nullptr;
  if (device == nullptr) return true;
  switch (device->devType()) {
    case QInternal::Image:
      return static_cast<QImage*>(device)->hasAlphaChannel();
    case QInternal::Pixmap:
      return static_cast<QPixmap*>(device)->hasAlphaChannel();
    default:
      return true;
  }
}

// A device's identifier: the screen's name where it names that screen alone, else its place in the
// list.
std::string ScreenIdentifier(const QList<QScreen*>& aScreens, qsizetype aIndex) {
  const QString name = aScreens[aIndex]->name();
  const auto same = std::count_if(aScreens.begin(), aScreens.end(),
                                  [&name](const QScreen* aScreen) { return aScreen->name() == name; });
  return (!name.isEmpty() && same == 1 ? name : QStringLiteral("#%1").arg(aIndex)).toStdString();
}

class QtDevice : public Device {
 public:
  explicit QtDevice(QScreen* aScreen) : mScreen(aScreen) {}

  Result SetCooperativeLevel(QWidget* aWindow, uint32_t aFlags) override {
    mWindow = aWindow;
    mExclusive = (aFlags & DDSCL_EXCLUSIVE) != 0;
    // Exclusive mode gives a window of its own the whole screen of the device: later, on the window's
    // thread, never inside the making of the device (which a drawing thread may do).
    if (mExclusive && aWindow != nullptr && aWindow->isWindow() && mScreen != nullptr) {
      QPointer<QWidget> window = aWindow;
      QPointer<QScreen> screen = mScreen;
      QMetaObject::invokeMethod(
          aWindow,
          [window, screen] {
            if (!window || !screen ||
                (window->screen() == screen && window->geometry() == screen->geometry()))
              return;
            window->setScreen(screen);
            window->setGeometry(screen->geometry());
          },
          Qt::QueuedConnection);
    }
    return DD_OK;
  }
  Result GetDisplayMode(DisplayMode* aMode) override {
    if (mScreen == nullptr) return E_FAIL;
    QSize size = mScreen->size();
    *aMode = {uint32_t(size.width()), uint32_t(size.height()), ScreenDepth(mScreen),
              uint32_t(mScreen->refreshRate())};
    return DD_OK;
  }
  Result SetDisplayMode(const DisplayMode& aMode) override {
    (void)aMode;
    return DD_OK;  // the mode is kept: nothing to change
  }
  Result CreatePrimary(uint32_t aBackBuffers, std::shared_ptr<Surface>* aOut) override {
    (void)aBackBuffers;
    uint32_t depth = ScreenDepth(mScreen);
    // The window is the primary: its surface holds no memory of its own.
    *aOut = std::make_shared<Surface>(
        SurfaceDesc{0, 0, 0, DDSCAPS_PRIMARYSURFACE,
                    depth == 16 || depth == 32 ? FormatForDepth(depth) : PixelFormat{depth}});
    return DD_OK;
  }
  Result CreateClipper(QWidget* aWindow) override { return aWindow != nullptr ? DD_OK : E_FAIL; }
  Result CreateOffscreen(uint32_t aWidth, uint32_t aHeight, uint32_t aCaps,
                         std::shared_ptr<Surface>* aOut) override {
    *aOut = std::make_shared<Surface>(
        SurfaceDesc{aWidth, aHeight, 0, aCaps, FormatForDepth(ScreenDepth(mScreen))});
    return DD_OK;
  }
  Result RestoreAllSurfaces() override { return DD_OK; }
  Result TestCooperativeLevel() override { return DD_OK; }  // no exclusive mode to lose

  Result Blt(const Rect& aDestination, const std::shared_ptr<Surface>& aSurface,
             const Rect& aSource) override {
    if (!aSurface) return E_FAIL;
    Record({false, aDestination, aSource, 0, aSurface});
    return DD_OK;
  }
  Result Fill(const Rect& aDestination, uint32_t aColor) override {
    Record({true, aDestination, {}, aColor, nullptr});
    return DD_OK;
  }
  Rect ClientBounds(QWidget* aWindow) override {
    if (aWindow == nullptr) return {};
    // The contents: what the window's own scroll bars leave of it.
    QRect contents = aWindow->contentsRect();
    QPoint origin = aWindow->mapToGlobal(contents.topLeft());
    return {origin.x(), origin.y(), origin.x() + contents.width(), origin.y() + contents.height()};
  }

  // Called by the paint handler with the display's state gate held, so no blit runs meanwhile. A
  // windowed device draws in desktop coordinates; an exclusive one in those of its own screen, whose
  // top-left corner its full-screen window covers.
  void Paint(QWidget* aWindow, QPainter& aPainter) override {
    QPoint origin = mExclusive ? QPoint(0, 0) : aWindow->mapToGlobal(QPoint(0, 0));
    const bool keepsAlpha = KeepsAlpha(aPainter);
    std::lock_guard lock(mMutex);
    for (const PrimaryOp& op : mOps) {
      QRect target(op.mDestination.left - origin.x(), op.mDestination.top - origin.y(),
                   op.mDestination.Width(), op.mDestination.Height());
      if (op.mFill) {
        aPainter.fillRect(target, QColor::fromRgb(op.mColor & 0xFFFFFF));
        continue;
      }
      const SurfaceDesc& d = op.mSurface->Describe();
      QImage image(op.mSurface->Memory(), int(d.mWidth), int(d.mHeight), int(d.mPitch),
                   static_cast<QImage::Format>(op.mSurface->ImageFormat()));
      QRect source(op.mSource.left, op.mSource.top, op.mSource.Width(), op.mSource.Height());
      // Qt copies a 32-bit pixel's fourth byte as alpha, scaled or not; where that alpha stays, the
      // converters' 0 would show the image transparent (black in a grab).
      if (keepsAlpha) op.mSurface->MakeOpaque();
      aPainter.drawImage(target, image, source);
    }
  }

 private:
  void Record(PrimaryOp aOp) {
    {
      std::lock_guard lock(mMutex);
      // What a newer operation covers whole is no longer seen.
      const Rect& d = aOp.mDestination;
      std::erase_if(mOps, [&](const PrimaryOp& old) {
        const Rect& o = old.mDestination;
        return o.left >= d.left && o.top >= d.top && o.right <= d.right && o.bottom <= d.bottom;
      });
      mOps.push_back(std::move(aOp));
    }
    QPointer<QWidget> window = mWindow;
    if (window)
      QMetaObject::invokeMethod(
          window,
          [window] {
            if (window) window->update();
          },
          Qt::QueuedConnection);
  }

  QPointer<QScreen> mScreen;
  QPointer<QWidget> mWindow;
  bool mExclusive = false;
  std::mutex mMutex;
  std::vector<PrimaryOp> mOps;
};

class QtBackend : public Backend {
 public:
  // A device draws on the screen it names; one whose screen is gone cannot be made.
  Result CreateDevice(const std::string& aGuid, std::unique_ptr<Device>* aOut) override {
    QScreen* screen = DeviceScreen(aGuid);
    if (screen == nullptr) return E_FAIL;
    *aOut = std::make_unique<QtDevice>(screen);
    return DD_OK;
  }
  std::vector<std::string> EnumerateDevices() override {
    std::vector<std::string> names;
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() > 1)
      for (qsizetype i = 0; i < screens.size(); ++i) names.push_back(ScreenIdentifier(screens, i));
    return names;
  }
};

}  // namespace

QScreen* DeviceScreen(const std::string& aGuid) {
  if (aGuid.empty()) return QGuiApplication::primaryScreen();
  const QList<QScreen*> screens = QGuiApplication::screens();
  for (qsizetype i = 0; i < screens.size(); ++i)
    if (ScreenIdentifier(screens, i) == aGuid) return screens[i];
  return nullptr;
}

Backend& QtBackendInstance() {
  static QtBackend backend;
  return backend;
}

}  // namespace qvp::dd
