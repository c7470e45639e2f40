// Drawing surfaces and display devices for the display windows: memory surfaces with pitch, pixel
// format, lock and loss, and a device that makes them, blits and fills onto its primary surface.
// Two backends: Qt (the primary is a window) and a fake one in memory for tests.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QWidget;
class QPainter;
class QScreen;

QV_INTERNAL_BEGIN
namespace qvp::dd {

using Result = int32_t;
inline constexpr Result DD_OK = 0;
inline constexpr Result E_FAIL = static_cast<Result>(0x80004005u);
inline constexpr Result E_POINTER = static_cast<Result>(0x80004003u);
inline constexpr Result E_INVALIDARG = static_cast<Result>(0x80070057u);
inline constexpr Result DDERR_OUTOFMEMORY = static_cast<Result>(0x8007000Eu);
inline constexpr Result DDERR_SURFACELOST = static_cast<Result>(0x887601C2u);
inline constexpr Result DDERR_NOEXCLUSIVEMODE = static_cast<Result>(0x887600E1u);
inline constexpr Result DDERR_INVALIDPIXELFORMAT = static_cast<Result>(0x88760091u);
inline constexpr Result DDERR_NOTLOCKED = static_cast<Result>(0x887601E6u);
inline constexpr Result DDERR_WRONGMODE = static_cast<Result>(0x8876024Bu);

// Cooperative levels and capability bits, with the values the display code stores.
inline constexpr uint32_t DDSCL_NORMAL = 0x8;
inline constexpr uint32_t DDSCL_FULLSCREEN = 0x1;
inline constexpr uint32_t DDSCL_ALLOWREBOOT = 0x2;
inline constexpr uint32_t DDSCL_NOWINDOWCHANGES = 0x4;
inline constexpr uint32_t DDSCL_EXCLUSIVE = 0x10;
inline constexpr uint32_t DDSCAPS_FLIP = 0x10;
inline constexpr uint32_t DDSCAPS_OFFSCREENPLAIN = 0x40;
inline constexpr uint32_t DDSCAPS_PRIMARYSURFACE = 0x200;
inline constexpr uint32_t DDSCAPS_SYSTEMMEMORY = 0x800;
inline constexpr uint32_t DDSCAPS_COMPLEX = 0x8;

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool IsNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool operator==(const Rect&) const = default;
};

// RGB bit count and masks of a surface; 0 bits for none.
struct PixelFormat {
  uint32_t mBitCount = 0;
  uint32_t mRedMask = 0, mGreenMask = 0, mBlueMask = 0;
  bool operator==(const PixelFormat&) const = default;
};
PixelFormat FormatForDepth(uint32_t aBitCount);

// What a surface says about itself.
struct SurfaceDesc {
  uint32_t mWidth = 0, mHeight = 0;
  uint32_t mPitch = 0;  // bytes a row
  uint32_t mCaps = 0;
  PixelFormat mFormat;
};

class Device;

// A surface of memory: rows of mPitch bytes. A lost surface refuses locks and blits until restored;
// restoring keeps the size and format (the pixels are undefined after a loss, here kept).
class Surface {
 public:
  Surface(const SurfaceDesc& aDesc);
  virtual ~Surface() = default;
  const SurfaceDesc& Describe() const { return mDesc; }
  // Locks the whole surface; the memory stays valid until Unlock.
  Result Lock(uint8_t** aMemory, uint32_t* aPitch);
  Result Unlock();
  bool IsLocked() const;
  Result IsLost() const;
  Result Restore();
  void MarkLost();
  // How a window draws the memory (a QImage format); the display sets it to its own pixel type.
  void SetImageFormat(int aFormat) { mImageFormat = aFormat; }
  int ImageFormat() const { return mImageFormat; }
  // Sets the fourth byte of a 32-bit surface's pixels (image formats RGB32 and RGBX8888) to 0xFF, once
  // per filling: the converters leave it 0, and drawing onto a device that keeps alpha copies it as
  // alpha. Called where the memory is drawn, with its filling excluded; until the next Unlock it does
  // nothing more.
  void MakeOpaque();
  uint8_t* Memory() { return mMemory.data(); }
  const uint8_t* Memory() const { return mMemory.data(); }

 private:
  SurfaceDesc mDesc;
  std::vector<uint8_t> mMemory;
  mutable std::mutex mMutex;
  bool mLocked = false;
  bool mLost = false;
  bool mOpaque = false;  // the fourth bytes set since the last filling
  int mImageFormat = 0;
};

// One operation the primary received, for tests and the window that shows it.
struct PrimaryOp {
  bool mFill = false;
  Rect mDestination;  // screen coordinates
  Rect mSource;       // blit: area of the source surface
  uint32_t mColor = 0;
  std::shared_ptr<Surface> mSurface;  // blit: the source
};

struct DisplayMode {
  uint32_t mWidth = 0, mHeight = 0, mBitCount = 0, mRefreshRate = 0;
};

// A display device bound to one window.
class Device {
 public:
  virtual ~Device() = default;
  virtual Result SetCooperativeLevel(QWidget* aWindow, uint32_t aFlags) = 0;
  virtual Result GetDisplayMode(DisplayMode* aMode) = 0;
  virtual Result SetDisplayMode(const DisplayMode& aMode) = 0;
  // The primary (aBackBuffers: 1 for a flipping chain in full screen).
  virtual Result CreatePrimary(uint32_t aBackBuffers, std::shared_ptr<Surface>* aOut) = 0;
  virtual Result CreateClipper(QWidget* aWindow) = 0;
  virtual Result CreateOffscreen(uint32_t aWidth, uint32_t aHeight, uint32_t aCaps,
                                 std::shared_ptr<Surface>* aOut) = 0;
  virtual Result RestoreAllSurfaces() = 0;
  virtual Result TestCooperativeLevel() = 0;
  // Stretches aSource of aSurface onto aDestination (screen coordinates) of the primary.
  virtual Result Blt(const Rect& aDestination, const std::shared_ptr<Surface>& aSurface,
                     const Rect& aSource) = 0;
  virtual Result Fill(const Rect& aDestination, uint32_t aColor) = 0;
  // The client area of a window in screen coordinates: its contents rectangle, without the scroll bars.
  virtual Rect ClientBounds(QWidget* aWindow) = 0;
  // Draws what the primary shows inside aWindow (its paint handler); the fake draws nothing.
  virtual void Paint(QWidget* aWindow, QPainter& aPainter) {
    (void)aWindow;
    (void)aPainter;
  }
};

struct DeviceEntry {
  bool mDefault = true;
  std::string mGuid;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // aGuid empty: the default device.
  virtual Result CreateDevice(const std::string& aGuid, std::unique_ptr<Device>* aOut) = 0;
  // Devices with their own identifier, in order; the default one is left out.
  virtual std::vector<std::string> EnumerateDevices() = 0;
};

// The backend in force: the Qt one unless a test set another. SetBackend(nullptr) restores Qt's.
Backend& CurrentBackend();
void SetBackend(Backend* aBackend);

// The screen of a device of the Qt backend (aGuid as EnumerateDevices names it, empty for the default
// device: the primary screen); null when no screen has that identifier.
QScreen* DeviceScreen(const std::string& aGuid);

// The process's device list: one entry per identified device, else one default entry.
std::vector<DeviceEntry> BuildDeviceList(Backend& aBackend);

}  // namespace qvp::dd
QV_INTERNAL_END
