// The drawing device of one open display and the surfaces it makes.
#include "CDisplay.h"

#include "qvp/ui/application.h"

using namespace qvp::dd;

// Shares the surface with its other holders instead of taking it over. A null surface gives an
// empty description.
Result CDisplaySurface::Attach(std::shared_ptr<Surface> aSurface) {
  mSurface = std::move(aSurface);
  mDescription = mSurface ? mSurface->Describe() : SurfaceDesc{};
  return DD_OK;
}

// The description is read from the surface actually made. On failure it keeps its earlier content.
Result CDisplaySurface::Create(Device& aDevice, uint32_t aWidth, uint32_t aHeight, uint32_t aCaps) {
  Result result = aDevice.CreateOffscreen(aWidth, aHeight, aCaps, &mSurface);
  if (result != DD_OK) return result;
  mDescription = mSurface->Describe();
  return DD_OK;
}

// The surface goes before the device that made it, and the window returns to normal cooperation
// while the device still exists. Without a device that step is skipped, so repeated calls do no
// harm.
Result CDisplay::ReleaseObjects() {
  mFrontSurface.reset();
  if (mDirectDraw) {
    mDirectDraw->SetCooperativeLevel(mWindowHandle, DDSCL_NORMAL);
    mDirectDraw.reset();
  }
  return DD_OK;
}

// The size and device parameters are ignored; the bounds come from the window's client area. The
// chain stops at the first failing step, and what was already made is released.
Result CDisplay::OpenWindowed(QWidget* aWindow, unsigned short, unsigned short, unsigned short) {
  ReleaseObjects();
  // A windowed display always draws through the default device.
  if (CurrentBackend().CreateDevice("", &mDirectDraw) != DD_OK ||
      mDirectDraw->SetCooperativeLevel(aWindow, DDSCL_NORMAL | DDSCL_NOWINDOWCHANGES) != DD_OK ||
      mDirectDraw->CreatePrimary(0, &mFrontSurface) != DD_OK ||
      mDirectDraw->CreateClipper(aWindow) != DD_OK) {
    ReleaseObjects();
    return E_FAIL;
  }
  mWindowHandle = aWindow;
  mWindowed = 1;
  return RefreshBounds();
}

// aDevice is an index into DisplayDeviceList. It is checked before anything is released, so a bad
// index leaves an open device alone. The current display mode is read and set again, so the
// resolution stays.
Result CDisplay::OpenFullScreen(QWidget* aWindow, unsigned short, unsigned short, unsigned short aDevice) {
  std::vector<DisplayDeviceEntry>& list = DisplayDeviceList();
  if (aDevice >= list.size()) return E_FAIL;
  ReleaseObjects();
  DisplayMode mode;
  const DisplayDeviceEntry& entry = list[aDevice];
  if (CurrentBackend().CreateDevice(entry.mDefault ? "" : entry.mGuid, &mDirectDraw) != DD_OK ||
      mDirectDraw->SetCooperativeLevel(aWindow, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN | DDSCL_ALLOWREBOOT) !=
          DD_OK ||
      mDirectDraw->GetDisplayMode(&mode) != DD_OK || mDirectDraw->SetDisplayMode(mode) != DD_OK ||
      mDirectDraw->CreatePrimary(1, &mFrontSurface) != DD_OK) {
    ReleaseObjects();
    return E_FAIL;
  }
  mModeWidth = static_cast<uint16_t>(mode.mWidth);
  mModeHeight = static_cast<uint16_t>(mode.mHeight);
  mWindowHandle = aWindow;
  mWindowed = 0;
  return RefreshBounds();
}

Result CDisplay::RefreshBounds() {
  if (mWindowed)
    mBounds = mDirectDraw ? mDirectDraw->ClientBounds(mWindowHandle) : Rect{};
  else
    mBounds = {0, 0, mModeWidth, mModeHeight};
  return DD_OK;
}

// The caller owns the new surface. *aOut is written on success only, so on failure the caller's
// pointer keeps its value.
Result CDisplay::CreateOffscreen(CDisplaySurface** aOut, uint32_t aWidth, uint32_t aHeight) {
  if (!mDirectDraw) return E_POINTER;
  if (aOut == nullptr) return E_INVALIDARG;
  auto* surface = new CDisplaySurface();
  Result result = surface->Create(*mDirectDraw, aWidth, aHeight, DDSCAPS_OFFSCREENPLAIN | mMemoryCaps);
  if (result != DD_OK) {
    delete surface;
    return result;
  }
  *aOut = surface;
  return DD_OK;
}

// Built once per process; screens attached later do not appear in it.
std::vector<DisplayDeviceEntry>& DisplayDeviceList() {
  static std::vector<DisplayDeviceEntry> list = [] {
    // The screens are known once the application runs.
    qvp::ui::EnsureApplication();
    std::vector<DisplayDeviceEntry> entries;
    for (const DeviceEntry& e : BuildDeviceList(CurrentBackend())) entries.push_back({e.mDefault, e.mGuid});
    return entries;
  }();
  return list;
}
