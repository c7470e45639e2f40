// The memory backend of the tests: the primary is the whole screen in memory, blits stretch into it
// by nearest pixel, and every blit and fill is logged.
#include <QWidget>
#include <algorithm>
#include <cstring>

#include "qvp/dd/fake.h"

namespace qvp::dd {

// Lets tests check drawing pixel by pixel. A FakeBackend makes FakeDevices, which keep a reference
// to it and report surfaces, blits and fills back under its one mutex. A device needs its primary
// before it can make offscreen surfaces or blit, since the primary gives the pixel format and is
// the target. The backend holds surfaces weakly, so its queries show just those that somebody
// still owns. That mutex is not recursive: helpers that take it, such as Log and Primary, must
// return before their caller locks it.
static Rect Intersect(const Rect& aA, const Rect& aB) {
  Rect r{std::max(aA.left, aB.left), std::max(aA.top, aB.top), std::min(aA.right, aB.right),
         std::min(aA.bottom, aB.bottom)};
  return r.IsEmpty() ? Rect{} : r;
}

// Takes 0x00RRGGBB. For two bytes it keeps the top 5, 6 and 5 bits of the channels, so 0x404040
// becomes 0x4208; for other sizes it copies the low bytes of the colour.
static void PutPixel(uint8_t* aAt, uint32_t aBytes, uint32_t aColor) {
  if (aBytes == 2) {
    uint16_t v =
        static_cast<uint16_t>(((aColor >> 8) & 0xF800) | ((aColor >> 5) & 0x07E0) | ((aColor >> 3) & 0x1F));
    std::memcpy(aAt, &v, 2);
  } else {
    std::memcpy(aAt, &aColor, aBytes);
  }
}

class FakeDevice : public Device {
 public:
  FakeDevice(FakeBackend& aOwner) : mOwner(aOwner) {}
  // Reaches into the backend, which must therefore outlive its devices.
  ~FakeDevice() override {
    std::lock_guard lock(mOwner.mMutex);
    --mOwner.mAlive;
  }

  Result SetCooperativeLevel(QWidget* aWindow, uint32_t aFlags) override {
    (void)aWindow;
    std::lock_guard lock(mOwner.mMutex);
    mOwner.mCooperativeFlags = aFlags;
    return DD_OK;
  }
  Result GetDisplayMode(DisplayMode* aMode) override {
    const FakeSettings& s = mOwner.mSettings;
    *aMode = {s.mScreenWidth, s.mScreenHeight, s.mDepth, 60};
    return DD_OK;
  }
  Result SetDisplayMode(const DisplayMode& aMode) override {
    const FakeSettings& s = mOwner.mSettings;
    // Accepts just the mode the screen already has; the refresh rate is not compared.
    return aMode.mWidth == s.mScreenWidth && aMode.mHeight == s.mScreenHeight && aMode.mBitCount == s.mDepth
               ? DD_OK
               : DDERR_WRONGMODE;
  }
  Result CreatePrimary(uint32_t aBackBuffers, std::shared_ptr<Surface>* aOut) override {
    const FakeSettings& s = mOwner.mSettings;
    if (s.mFailPrimary) return E_FAIL;
    // The pitch is left 0 because Surface works it out. Back buffers show up as the flip
    // capability alone; no further surface is made for them.
    SurfaceDesc desc{s.mScreenWidth, s.mScreenHeight, 0,
                     DDSCAPS_PRIMARYSURFACE | (aBackBuffers ? DDSCAPS_FLIP : 0),
                     s.mFailPixelFormat ? PixelFormat{} : FormatForDepth(s.mDepth)};
    mPrimary = std::make_shared<Surface>(desc);
    std::lock_guard lock(mOwner.mMutex);
    mOwner.mPrimary = mPrimary;
    *aOut = mPrimary;
    return DD_OK;
  }
  Result CreateClipper(QWidget* aWindow) override {
    (void)aWindow;
    return DD_OK;
  }
  Result CreateOffscreen(uint32_t aWidth, uint32_t aHeight, uint32_t aCaps,
                         std::shared_ptr<Surface>* aOut) override {
    // Without a primary there is no format to copy, and Blt moves raw bytes without converting, so
    // both surfaces must share one.
    if (mOwner.mSettings.mFailOffscreen || mPrimary == nullptr) return DDERR_OUTOFMEMORY;
    auto surface =
        std::make_shared<Surface>(SurfaceDesc{aWidth, aHeight, 0, aCaps, mPrimary->Describe().mFormat});
    std::lock_guard lock(mOwner.mMutex);
    mOwner.mOffscreens.push_back(surface);
    mSurfaces.push_back(surface);
    *aOut = surface;
    return DD_OK;
  }
  Result RestoreAllSurfaces() override {
    if (mPrimary) mPrimary->Restore();
    // Surfaces already released have expired and are skipped. The restore is counted whether or
    // not anything was lost.
    for (auto& weak : mSurfaces)
      if (auto s = weak.lock()) s->Restore();
    std::lock_guard lock(mOwner.mMutex);
    ++mOwner.mRestores;
    return DD_OK;
  }
  Result TestCooperativeLevel() override {
    return mOwner.mSettings.mCooperativeLost ? DDERR_NOEXCLUSIVEMODE : DD_OK;
  }

  Result Blt(const Rect& aDestination, const std::shared_ptr<Surface>& aSurface,
             const Rect& aSource) override {
    if (mOwner.mSettings.mFailBlt || !mPrimary || !aSurface) return E_FAIL;
    if (aSurface->IsLost() != DD_OK || mPrimary->IsLost() != DD_OK) return DDERR_SURFACELOST;
    // Logged ahead of clipping, so a blit wholly off the screen still appears in the log, while
    // one refused above does not.
    Log({false, aDestination, aSource, 0, nullptr});  // the log keeps no surface alive
    const SurfaceDesc& dst = mPrimary->Describe();
    const SurfaceDesc& src = aSurface->Describe();
    uint32_t bytes = (dst.mFormat.mBitCount + 7) / 8;
    Rect screen{0, 0, static_cast<int32_t>(dst.mWidth), static_cast<int32_t>(dst.mHeight)};
    Rect clip = Intersect(aDestination, screen);
    // An empty destination has to stop here, as its width and height are divisors below.
    if (clip.IsNull() || aDestination.IsEmpty() || aSource.IsEmpty()) return DD_OK;
    // Tests read the screen while a display thread draws on it.
    std::lock_guard lock(mOwner.mMutex);
    for (int32_t y = clip.top; y < clip.bottom; ++y) {
      // Measured from the destination's own edge, not the clipped one, so cutting at the screen
      // does not shift the image. The 64-bit product cannot overflow where a 32-bit one might.
      int64_t sy = aSource.top + int64_t(y - aDestination.top) * aSource.Height() / aDestination.Height();
      // A source row outside the surface is skipped, leaving the screen as it was there.
      if (sy < 0 || sy >= int64_t(src.mHeight)) continue;
      for (int32_t x = clip.left; x < clip.right; ++x) {
        // With 2 source pixels stretched over destination columns 2 to 5, column 3 gives 1 * 2 / 4
        // = 0 and column 4 gives 2 * 2 / 4 = 1.
        int64_t sx = aSource.left + int64_t(x - aDestination.left) * aSource.Width() / aDestination.Width();
        if (sx < 0 || sx >= int64_t(src.mWidth)) continue;
        std::memcpy(mPrimary->Memory() + size_t(y) * dst.mPitch + size_t(x) * bytes,
                    aSurface->Memory() + size_t(sy) * src.mPitch + size_t(sx) * bytes, bytes);
      }
    }
    return DD_OK;
  }
  Result Fill(const Rect& aDestination, uint32_t aColor) override {
    if (!mPrimary) return E_FAIL;
    Log({true, aDestination, {}, aColor, nullptr});
    const SurfaceDesc& dst = mPrimary->Describe();
    uint32_t bytes = (dst.mFormat.mBitCount + 7) / 8;
    Rect clip = Intersect(aDestination, {0, 0, int32_t(dst.mWidth), int32_t(dst.mHeight)});
    std::lock_guard lock(mOwner.mMutex);
    for (int32_t y = clip.top; y < clip.bottom; ++y)
      for (int32_t x = clip.left; x < clip.right; ++x)
        PutPixel(mPrimary->Memory() + size_t(y) * dst.mPitch + size_t(x) * bytes, bytes, aColor);
    return DD_OK;
  }
  Rect ClientBounds(QWidget* aWindow) override {
    if (aWindow == nullptr) return {};
    // The contents: what the window's own scroll bars leave of it.
    QRect contents = aWindow->contentsRect();
    // Mapping the contents' corner, not the widget's, includes any frame in the offset. The result
    // is in desktop coordinates, with right and bottom exclusive.
    QPoint origin = aWindow->mapToGlobal(contents.topLeft());
    return {origin.x(), origin.y(), origin.x() + contents.width(), origin.y() + contents.height()};
  }

 private:
  void Log(PrimaryOp aOp) {
    std::lock_guard lock(mOwner.mMutex);
    mOwner.mLog.push_back(std::move(aOp));
  }
  FakeBackend& mOwner;
  // Null until CreatePrimary succeeds; this reference keeps the screen alive for the backend's
  // weak one.
  std::shared_ptr<Surface> mPrimary;
  std::vector<std::weak_ptr<Surface>> mSurfaces;
};

Result FakeBackend::CreateDevice(const std::string& aGuid, std::unique_ptr<Device>* aOut) {
  // A refused device is neither recorded nor counted.
  if (mSettings.mFailDevice) return E_FAIL;
  std::lock_guard lock(mMutex);
  mCreated.push_back(aGuid);
  ++mAlive;
  *aOut = std::make_unique<FakeDevice>(*this);
  return DD_OK;
}

std::vector<PrimaryOp> FakeBackend::Log() const {
  std::lock_guard lock(mMutex);
  return mLog;
}
void FakeBackend::ClearLog() {
  std::lock_guard lock(mMutex);
  mLog.clear();
}
std::vector<std::string> FakeBackend::CreatedDevices() const {
  std::lock_guard lock(mMutex);
  return mCreated;
}
uint32_t FakeBackend::DevicesAlive() const {
  std::lock_guard lock(mMutex);
  return mAlive;
}
std::shared_ptr<Surface> FakeBackend::Primary() const {
  std::lock_guard lock(mMutex);
  return mPrimary.lock();
}
// Covers the surfaces of all this backend's devices in order of creation, passing over expired
// entries.
std::vector<std::shared_ptr<Surface>> FakeBackend::Offscreens() const {
  std::lock_guard lock(mMutex);
  std::vector<std::shared_ptr<Surface>> alive;
  for (auto& weak : mOffscreens)
    if (auto s = weak.lock()) alive.push_back(s);
  return alive;
}
uint32_t FakeBackend::LastCooperativeFlags() const {
  std::lock_guard lock(mMutex);
  return mCooperativeFlags;
}
uint32_t FakeBackend::RestoreCount() const {
  std::lock_guard lock(mMutex);
  return mRestores;
}

// The coordinates must lie on the screen. Without a primary the answer is 0, the same as a black
// pixel.
uint32_t FakeBackend::ScreenPixel(int32_t aX, int32_t aY) const {
  auto primary = Primary();
  if (!primary) return 0;
  const SurfaceDesc& d = primary->Describe();
  uint32_t bytes = (d.mFormat.mBitCount + 7) / 8;
  const uint8_t* at = primary->Memory() + size_t(aY) * d.mPitch + size_t(aX) * bytes;
  std::lock_guard lock(mMutex);
  uint32_t v = 0;
  if (bytes == 2) {
    uint16_t p;
    std::memcpy(&p, at, 2);
    // The low bits stay 0 instead of being filled in, so white, 0xFFFF, reads back as 0xF8FCF8.
    return ((p & 0xF800u) << 8) | ((p & 0x07E0u) << 5) | ((p & 0x1Fu) << 3);
  }
  std::memcpy(&v, at, std::min<uint32_t>(bytes, 4));
  // Drops the fourth byte of a 32-bit pixel, so tests compare colour alone.
  return v & 0xFFFFFF;
}

BackendScope::BackendScope(Backend* aBackend) { SetBackend(aBackend); }
BackendScope::~BackendScope() { SetBackend(nullptr); }

}  // namespace qvp::dd
