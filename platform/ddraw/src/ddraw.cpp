// Memory surfaces, the backend in force and the device list.
#include "qvp/dd/ddraw.h"

#include <QImage>
#include <atomic>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qvp::dd {

// Keeps surface pixels in ordinary memory and decides which backend callers get. A pixel format
// fixes a surface's row length and Qt image format at construction. Lock then hands the memory
// out, Unlock notes that it may have changed, and MakeOpaque repeats its pass only after such a
// change. The lost, locked and opaque flags share the surface's own mutex. While no backend is
// installed, the Qt one answers.
Backend& QtBackendInstance();  // qt_backend.cpp

PixelFormat FormatForDepth(uint32_t aBitCount) {
  switch (aBitCount) {
    case 16:
      return {16, 0xF800, 0x07E0, 0x001F};
    case 24:
    case 32:
      return {aBitCount, 0xFF0000, 0x00FF00, 0x0000FF};
    default:
      return {aBitCount, 0, 0, 0};
  }
}

static int DefaultImageFormat(const PixelFormat& aFormat) {
  switch (aFormat.mBitCount) {
    case 16:
      return QImage::Format_RGB16;
    case 24:
      return QImage::Format_BGR888;
    case 32:
      // A red mask of 0xFF puts red in the first byte in memory, which is Qt's RGBX order;
      // otherwise blue comes first.
      return aFormat.mRedMask == 0xFF ? QImage::Format_RGBX8888 : QImage::Format_RGB32;
    default:
      return QImage::Format_Indexed8;
  }
}

Surface::Surface(const SurfaceDesc& aDesc) : mDesc(aDesc), mImageFormat(DefaultImageFormat(aDesc.mFormat)) {
  // Rows aligned to 4 bytes, as display memory is.
  uint32_t bytes = (aDesc.mFormat.mBitCount + 7) / 8;
  // Replaces whatever pitch the caller passed: 5 pixels of 24 bits take 15 bytes, and 15 + 3 with
  // the low two bits cleared gives 16.
  mDesc.mPitch = (mDesc.mWidth * bytes + 3) & ~3u;
  mMemory.assign(static_cast<size_t>(mDesc.mPitch) * mDesc.mHeight, 0);
}

Result Surface::Lock(uint8_t** aMemory, uint32_t* aPitch) {
  std::lock_guard lock(mMutex);
  if (mLost) return DDERR_SURFACELOST;
  if (aMemory == nullptr || aPitch == nullptr) return E_INVALIDARG;
  mLocked = true;
  *aMemory = mMemory.data();
  *aPitch = mDesc.mPitch;
  return DD_OK;
}

// Both 32-bit formats the display draws keep their fourth byte in byte 3 of each pixel.
static bool HasFourthByte(int aImageFormat) {
  return aImageFormat == QImage::Format_RGB32 || aImageFormat == QImage::Format_RGBX8888;
}

// Sets byte 3 of every 4-byte pixel, sixteen bytes a step.
static void SetFourthBytes(uint8_t* aMemory, size_t aBytes) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i kOpaque = _mm_set1_epi32(int(0xFF000000u));
  for (; i + 16 <= aBytes; i += 16) {
    auto* at = reinterpret_cast<__m128i*>(aMemory + i);
    _mm_storeu_si128(at, _mm_or_si128(_mm_loadu_si128(at), kOpaque));
  }
#endif
  // Finishes what the wide steps left, or does it all without SSE2: of 20 bytes the first 16 are
  // done, so i goes from 16 to 19.
  for (i += 3; i < aBytes; i += 4) aMemory[i] = 0xFF;
}

Result Surface::Unlock() {
  std::lock_guard lock(mMutex);
  if (!mLocked) return DDERR_NOTLOCKED;
  mLocked = false;
  mOpaque = false;  // filled anew
  return DD_OK;
}

void Surface::MakeOpaque() {
  std::lock_guard lock(mMutex);
  // With 32 bits a row has no padding, so the whole memory can be treated as one run of pixels.
  if (mOpaque || mDesc.mFormat.mBitCount != 32 || !HasFourthByte(mImageFormat)) return;
  SetFourthBytes(mMemory.data(), mMemory.size());
  mOpaque = true;
}

bool Surface::IsLocked() const {
  std::lock_guard lock(mMutex);
  return mLocked;
}

Result Surface::IsLost() const {
  std::lock_guard lock(mMutex);
  return mLost ? DDERR_SURFACELOST : DD_OK;
}

Result Surface::Restore() {
  std::lock_guard lock(mMutex);
  mLost = false;
  return DD_OK;
}

void Surface::MarkLost() {
  std::lock_guard lock(mMutex);
  mLost = true;
}

static std::atomic<Backend*> gBackend{nullptr};

Backend& CurrentBackend() {
  // Loaded once, so the pointer tested is the one used even if SetBackend runs meanwhile.
  Backend* backend = gBackend.load();
  return backend != nullptr ? *backend : QtBackendInstance();
}

void SetBackend(Backend* aBackend) { gBackend.store(aBackend); }

std::vector<DeviceEntry> BuildDeviceList(Backend& aBackend) {
  std::vector<DeviceEntry> list;
  for (const std::string& guid : aBackend.EnumerateDevices()) list.push_back({false, guid});
  // Keeps the list from ever being empty.
  if (list.empty()) list.push_back({true, ""});
  return list;
}

}  // namespace qvp::dd
