// The display's drawing device with its primary surface and bounds, and the wrapper of one surface.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "QvObject.h"
#include "qvp/dd/ddraw.h"

class QWidget;

// mDescription is a snapshot from Attach or Create, and Release drops the surface without clearing
// it.
class CDisplaySurface : public QvObject {
 public:
  CDisplaySurface() = default;
  ~CDisplaySurface() { Release(); }
  qvp::dd::Result Attach(std::shared_ptr<qvp::dd::Surface> aSurface);
  qvp::dd::Result Create(qvp::dd::Device& aDevice, uint32_t aWidth, uint32_t aHeight, uint32_t aCaps);
  void Release() { mSurface.reset(); }

  std::shared_ptr<qvp::dd::Surface> mSurface;
  qvp::dd::SurfaceDesc mDescription;
};

// Owns the device alone but shares the front surface with the display's primary wrapper, which
// must therefore be deleted first to let the surface go.
class CDisplay : public QvObject {
 public:
  CDisplay() = default;
  // In a destructor this virtual call runs CDisplay's own version, not an override.
  virtual ~CDisplay() { ReleaseObjects(); }
  virtual qvp::dd::Result ReleaseObjects();
  qvp::dd::Result OpenWindowed(QWidget* aWindow, unsigned short aWidth, unsigned short aHeight,
                               unsigned short aDevice);
  qvp::dd::Result OpenFullScreen(QWidget* aWindow, unsigned short aWidth, unsigned short aHeight,
                                 unsigned short aDevice);
  qvp::dd::Result RefreshBounds();
  qvp::dd::Result CreateOffscreen(CDisplaySurface** aOut, uint32_t aWidth, uint32_t aHeight);

  std::unique_ptr<qvp::dd::Device> mDirectDraw;
  std::shared_ptr<qvp::dd::Surface> mFrontSurface;
  QWidget* mWindowHandle = nullptr;
  qvp::dd::Rect mBounds;
  // 1 for a window, 0 for full screen; RefreshBounds chooses the source of mBounds by it.
  int32_t mWindowed = 0;
  uint16_t mModeWidth = 0, mModeHeight = 0;
  // Added to the capabilities of each offscreen surface, so it must be set before the first one is
  // made.
  uint32_t mMemoryCaps = 0;
};

// The process's display devices, listed at first use.
struct DisplayDeviceEntry {
  bool mDefault = true;
  std::string mGuid;
};
std::vector<DisplayDeviceEntry>& DisplayDeviceList();
