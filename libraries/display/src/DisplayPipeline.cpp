// The image pipeline: an image converted into its sub-display's back buffer and blitted, with the
// view geometry, the background fill and the drawing device's creation, loss and re-creation.
#include <QImage>
#include <algorithm>
#include <cstring>

#include "DisplayInternal.h"
#include "QvDisplayThread.h"
#include "QvImageBuffer.h"
#include "QvPixelConverter.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "QvRGBFilter.h"

using namespace qvp::dd;

namespace {

// Must agree with the types InitDisplay can choose, because Qt reads the converter's output bytes
// in this format. A mismatch would swap red and blue or shear the picture.
int ImageFormatOf(PixelTypeID aType) {
  switch (aType) {
    case RGB_16:
      return QImage::Format_RGB16;
    case BGR_24:
      return QImage::Format_BGR888;
    case RGB_24:
      return QImage::Format_RGB888;
    case RGB_32:
      return QImage::Format_RGBX8888;
    default:
      return QImage::Format_RGB32;  // BGR_32
  }
}

// Translates bit by bit, since the display's flags and the converter's are separate sets.
// FLAG_WAIT and FLAG_KEEP_CONVERTER concern the display alone and are dropped here.
uint32_t ConverterFlags(unsigned long aFlags) {
  uint32_t flags = 0;
  if (aFlags & QvDisplayEx::FLAG_INVERT_DEINTERLACING) flags |= QvPixelConverter::FLAG_INVERT_DEINTERLACER;
  if (aFlags & QvDisplayEx::FLAG_BAYER_GRBG) flags |= QvPixelConverter::FLAG_BAYER_GRBG;
  if (aFlags & QvDisplayEx::FLAG_BAYER_GBRG) flags |= QvPixelConverter::FLAG_BAYER_GBRG;
  if (aFlags & QvDisplayEx::FLAG_BAYER_RGGB) flags |= QvPixelConverter::FLAG_BAYER_RGGB;
  if (aFlags & QvDisplayEx::FLAG_BAYER_BGGR) flags |= QvPixelConverter::FLAG_BAYER_BGGR;
  if (aFlags & QvDisplayEx::FLAG_BAYER_INTERPOLATE) flags |= QvPixelConverter::FLAG_BAYER_INTERPOLATE;
  return flags;
}

// Unpacked entries take two bytes per pixel, packed ones three bytes for two pixels. Types without
// an entry in the table count as 8 bit.
struct ShownDepth {
  PixelTypeID mType;
  uint32_t mBits, mPacked;
};
constexpr ShownDepth kShownDepths[] = {
    {GRAYSCALE_10_NORMALIZED, 10, 0},          {BAYER_RGB_10 | PIXEL_TYPE_NORMALIZED, 10, 0},
    {GRAYSCALE_10 | PIXEL_TYPE_PACKED, 10, 1}, {BAYER_RGB_10 | PIXEL_TYPE_PACKED, 10, 1},
    {GRAYSCALE_12_NORMALIZED, 12, 0},          {BAYER_RGB_12_NORMALIZED, 12, 0},
    {GRAYSCALE_12 | PIXEL_TYPE_PACKED, 12, 1}, {BAYER_RGB_12 | PIXEL_TYPE_PACKED, 12, 1},
};

Rect ToDd(const QvDisplayRect& aRect) { return {aRect.left, aRect.top, aRect.right, aRect.bottom}; }
// True for the all-zero marker only: an empty rectangle such as (5, 5, 5, 9) is not null.
// ViewGeometry therefore turns empty results into zeros first.
bool IsNull(const QvDisplayRect& aRect) {
  return aRect.left == 0 && aRect.top == 0 && aRect.right == 0 && aRect.bottom == 0;
}

// An empty or inverted rectangle gives a region with no entries, so loops over it do nothing.
QvDisplayRegion RegionOf(const QvDisplayRect& aRect) {
  QvDisplayRegion region;
  if (aRect.right > aRect.left && aRect.bottom > aRect.top) region.mRects[region.mCount++] = aRect;
  return region;
}

// The area minus the image: at most four bands (above, below, left, right).
QvDisplayRegion Subtract(const QvDisplayRect& aArea, const QvDisplayRect& aImage) {
  QvDisplayRegion region;
  auto add = [&](int32_t l, int32_t t, int32_t r, int32_t b) {
    if (r > l && b > t) region.mRects[region.mCount++] = {l, t, r, b};
  };
  // Without a visible image the whole area is background, as a single band.
  if (IsNull(aImage) || aImage.right <= aImage.left || aImage.bottom <= aImage.top) {
    add(aArea.left, aArea.top, aArea.right, aArea.bottom);
    return region;
  }
  // The upper and lower bands take the full width, the side bands only the image's height, so no
  // pixel is filled twice. Area (0, 0, 100, 100) and image (20, 10, 80, 90) give (0, 0, 100, 10),
  // (0, 90, 100, 100), (0, 10, 20, 90) and (80, 10, 100, 90). The image must lie inside the area,
  // which the clipping in ViewGeometry ensures.
  add(aArea.left, aArea.top, aArea.right, aImage.top);
  add(aArea.left, aImage.bottom, aArea.right, aArea.bottom);
  add(aArea.left, aImage.top, aImage.left, aImage.bottom);
  add(aImage.right, aImage.top, aArea.right, aImage.bottom);
  return region;
}

// GetPerformanceMonitor returns a reference and needs a real object even on failure. All displays
// share this one.
const QvPerfMonitor& PlaceholderMonitor() {
  static QvPerfMonitor monitor;
  return monitor;
}

}  // namespace

// The drawing device -------------------------------------------------------------------------------

QvResult QvDisplayEx::InitDisplay(unsigned short aWidth, unsigned short aHeight, bool aFullScreen) {
  Internal& in = *mInternal;
  // Overwrites the pointer, so CloseDisplay must have run if a device existed. The memory
  // capabilities are set before any surface can be made from them.
  in.mDisplay = new CDisplay();
  in.mDisplay->mMemoryCaps = in.mMemoryType == 1 ? DDSCAPS_SYSTEMMEMORY : 0;
  QWidget* window = in.mWindow;
  // Leaves mDisplay null on every failure. InternalDisplay relies on that null to notice the
  // failure and to try again with the next image.
  auto drop = [&](const char* aMessage, uint32_t aLine) {
    delete in.mDisplay;
    in.mDisplay = nullptr;
    return Fail(aMessage, QV_RESULT_DD_ERROR, aLine);
  };
  unsigned short device = GetCurrentSystemDisplay();
  Result result = aFullScreen ? in.mDisplay->OpenFullScreen(window, aWidth, aHeight, device)
                              : in.mDisplay->OpenWindowed(window, aWidth, aHeight, device);
  if (result != DD_OK) return drop("Cannot create DirectDraw device", __LINE__);
  in.mDisplay->RefreshBounds();
  const PixelFormat& format = in.mDisplay->mFrontSurface->Describe().mFormat;
  if (format.mBitCount == 0) return drop("Cannot get pixel information from DirectDraw", __LINE__);
  // The screen's depth fixes the pixel type that all converters must produce. The RGB mode only
  // chooses the channel order at 24 and 32 bits; 16 bits has one layout.
  switch (format.mBitCount) {
    case 16:
      in.mDisplayPixelType = RGB_16;
      break;
    case 24:
      in.mDisplayPixelType = in.mRGBMode == 1 ? RGB_24 : BGR_24;
      break;
    case 32:
      in.mDisplayPixelType = in.mRGBMode == 1 ? RGB_32 : BGR_32;
      break;
    default:
      return drop("Unsupported display mode", __LINE__);
  }
  // A second holder of the front surface, which is why CloseDisplay deletes it separately.
  in.mPrimary = new CDisplaySurface();
  in.mPrimary->Attach(in.mDisplay->mFrontSurface);
  return QV_RESULT_OK;
}

// Runs under the gate so that no image is being converted or blitted meanwhile. InternalDisplay
// calls it with the gate already held.
QvResult QvDisplayEx::CloseDisplay() {
  QvGateLock lock(mInternal->mStateGate);
  // Surfaces go before the device: first the back buffers, then the primary, and the device last.
  for (unsigned int sub = 0; sub < mInternal->mSubDisplays.size(); ++sub) CloseBackBuffer(sub);
  delete mInternal->mPrimary;
  mInternal->mPrimary = nullptr;
  delete mInternal->mDisplay;
  mInternal->mDisplay = nullptr;
  return QV_RESULT_OK;
}

// Takes its size from mImageWidth and mImageHeight, which the caller must set first. The old
// buffer must be closed already, because the pointer is overwritten.
QvResult QvDisplayEx::CreateBackBuffer(unsigned int aSub) {
  QvGateLock lock(mInternal->mStateGate);
  QvDisplayInfo& info = *mInternal->mSubDisplays[aSub];
  if (mInternal->mDisplay == nullptr ||
      mInternal->mDisplay->CreateOffscreen(&info.mBackBuffer, info.mImageWidth, info.mImageHeight) != DD_OK)
    return Fail("Could not create back buffers", QV_RESULT_DD_ERROR, __LINE__);
  // The surface has to know the layout of the bytes that the converter will write into it.
  info.mBackBuffer->mSurface->SetImageFormat(ImageFormatOf(mInternal->mDisplayPixelType));
  return QV_RESULT_OK;
}

// Deleting a null pointer does nothing, so sub-displays without a buffer need no test. The null
// left behind tells later drawings that there is nothing to blit.
QvResult QvDisplayEx::CloseBackBuffer(unsigned int aSub) {
  QvGateLock lock(mInternal->mStateGate);
  QvDisplayInfo& info = *mInternal->mSubDisplays[aSub];
  delete info.mBackBuffer;
  info.mBackBuffer = nullptr;
  return QV_RESULT_OK;
}

// Images ----------------------------------------------------------------------------------------------

QvResult QvDisplayEx::Display(QvImageBuffer& aBuffer, unsigned short aSub, unsigned long aFlags) {
  QvResult result;
  if (!CheckSub(aSub, "Display", &result)) return result;
  // The handle identifies the locked image: it is needed to read the image's status, ID and
  // timestamp and to end the read.
  void* data = nullptr;
  void* handle = nullptr;
  uint32_t size = 0;
  // Without waiting, an empty buffer answers at once instead of blocking until a frame is written.
  result =
      aBuffer.LockForRead(&data, &size, &handle,
                          (aFlags & FLAG_WAIT) ? 0 : QvBuffer::FLAG_NO_WAIT | QvBuffer::FLAG_ERROR_IF_EMPTY);
  // Nothing was locked in this case, so there is no read to end.
  if (result != QV_RESULT_OK) return result;
  QvDisplayInfo& info = *mInternal->mSubDisplays[aSub];
  {
    // The last image's record is read on other threads than a display thread's.
    QvGateLock lock(mInternal->mStateGate);
    info.mLastImageStatus.Value = aBuffer.GetReadImageStatus(handle);
    info.mLastImageID = aBuffer.GetReadImageID(handle);
    info.mLastTimestamp = aBuffer.GetReadTimestamp(handle);
  }
  // An exception that left this method would skip SignalReadEnd and leave the image locked, so all
  // exceptions become results here.
  try {
    // Either of the two lowest status bits keeps the image off the screen. The record above was
    // already updated, so GetLastImageStatus can tell the caller why.
    if (info.mLastImageStatus.Value & 0x3)
      result = QV_RESULT_INTERNAL_ERROR;
    else
      result = Display(static_cast<const unsigned char*>(data), aBuffer.GetCapacity(),
                       static_cast<unsigned short>(aBuffer.GetSizeX()),
                       static_cast<unsigned short>(aBuffer.GetSizeY()), aBuffer.GetFormat().GetTypeID(), aSub,
                       aFlags);
  } catch (const QvErrorInfo& error) {
    result = SetErrorInfo(error);
  } catch (...) {
    result = Fail("Unexpected exception", QV_RESULT_UNEXPECTED_EXCEPTION, __LINE__);
  }
  // Reached on success and on failure alike, once for each successful lock.
  aBuffer.SignalReadEnd(handle);
  return result;
}

QvResult QvDisplayEx::Display(const unsigned char* aData, unsigned long aSize, unsigned short aWidth,
                              unsigned short aHeight, int64_t aPixelType, unsigned short aSub,
                              unsigned long aFlags) {
  QvResult result;
  if (!CheckSub(aSub, "Display", &result)) return result;
  // Caller memory is never read past what the image's size needs.
  if (aData == nullptr || aWidth == 0 || aHeight == 0 ||
      (QvPixelTypeFactory::HasPixelType(aPixelType) &&
       aSize < QvPixelTypeFactory::GetPixelType(aPixelType).GetBufferSizeFor(aWidth, aHeight)))
    return Fail("Invalid argument to QvDisplayEx::Display", QV_RESULT_INVALID_ARGUMENT, __LINE__);
  Internal& in = *mInternal;
  QvDisplayInfo& info = *in.mSubDisplays[aSub];
  // The display thread delivers its images through this same method, so its own ID is let through
  // and other callers are turned away.
  if (info.mThread != nullptr && info.mThread->IsDisplaying() &&
      QvThread::GetCurrentThreadID() != info.mThread->GetThreadID())
    return Fail("Sub-display is already in use by a display thread", QV_RESULT_STATE_ERROR, __LINE__);
  // Refused before the converter is looked up, so a hidden sub-display costs no conversion.
  if (in.mFocused && in.mFocusedSubDisplay != aSub)
    return Fail("Display is focused on another sub-display", QV_RESULT_NOT_FOUND, __LINE__);
  // By default the converter is looked up anew for each image, which lets the pixel type change
  // from one image to the next.
  if (!(aFlags & FLAG_KEEP_CONVERTER)) info.mConverter = nullptr;
  // The display pixel type is 0 until a device has been created; the lookup is skipped then and
  // the call ends with the error below.
  if (info.mConverter == nullptr && in.mDisplayPixelType != 0)
    info.mConverter = QvPixelTypeFactory::FindConverter(aPixelType, in.mDisplayPixelType);
  if (info.mConverter == nullptr)
    return Fail("Could not find a converter for the source pixel type", QV_RESULT_NOT_FOUND, __LINE__);
  return InternalDisplay(aData, aSize, aWidth, aHeight, aSub, aFlags);
}

// Copies or converts the image into the locked back buffer.
static QvResult Convert(const QvDisplayInfo& aInfo, const unsigned char* aData, unsigned long aSize,
                        uint32_t aWidth, uint32_t aHeight, uint32_t aCutWidth, uint32_t aCutHeight,
                        uint8_t* aMemory, uint32_t aPitch, uint32_t aSurfaceHeight, unsigned long aFlags) {
  const QvPixelConverter& converter = *aInfo.mConverter;
  uint32_t d = converter.GetDestinationByteSize();
  // With the same type on both sides the bytes are copied, and neither the flags nor the filter
  // are applied.
  if (converter.GetSourceType() == converter.GetDestinationType()) {
    // Row by row when the surface's rows are longer than the image's.
    uint64_t row = uint64_t(aWidth) * d;
    // Rows without padding allow one copy, limited by both the data and the surface so that
    // neither is overrun.
    if (row == aPitch) {
      std::memcpy(aMemory, aData, std::min<uint64_t>(aSize, uint64_t(aPitch) * aSurfaceHeight));
      return QV_RESULT_OK;
    }
    // For 641 pixels of 3 bytes a row has 1923 bytes. With a pitch of 1924, 1923 bytes are copied
    // per row and the last byte of each surface row stays untouched. If the image is wider than
    // the surface, the pitch limits the copy instead.
    uint64_t copy = std::min<uint64_t>(row, aPitch);
    // Stops at the surface's last row or at the last complete row within aSize, whichever comes
    // first.
    for (uint32_t y = 0; y < aSurfaceHeight && (y + 1) * row <= aSize; ++y)
      std::memcpy(aMemory + uint64_t(y) * aPitch, aData + y * row, copy);
    return QV_RESULT_OK;
  }
  // The converter takes the pitch as whole pixels plus leftover bytes: a pitch of 1924 at 3 bytes
  // per pixel becomes 641 pixels and 1 byte.
  uint32_t flags = ConverterFlags(aFlags);
  if (aInfo.mRGBFilter != nullptr)
    return converter.Convert(*aInfo.mRGBFilter, aData, aWidth, aHeight, aMemory, aPitch / d, aSurfaceHeight,
                             aCutWidth, aCutHeight, flags, aPitch % d);
  return converter.Convert(aData, aWidth, aHeight, aMemory, aPitch / d, aSurfaceHeight, aCutWidth, aCutHeight,
                           flags, aPitch % d);
}

QvResult QvDisplayEx::InternalDisplay(const unsigned char* aData, unsigned long aSize, unsigned short aWidth,
                                      unsigned short aHeight, unsigned short aSub, unsigned long aFlags) {
  // Held through conversion and blit, so no other thread can close the device or replace the
  // filter in between.
  QvGateLock lock(mInternal->mStateGate);
  QvResult result;
  // Checked again under the gate, as the display may have been closed after the check in Display.
  if (!CheckSub(aSub, "InternalDisplay", &result)) return result;
  Internal& in = *mInternal;
  QvDisplayInfo& info = *in.mSubDisplays[aSub];
  // Requests for the whole display are kept in the first record, whichever sub-display the image
  // is for.
  QvDisplayInfo& first = *in.mSubDisplays[0];
  // Only the area is cut: the converter still reads rows of the image's real length.
  uint32_t width = std::min<uint32_t>(aWidth, 32767), height = std::min<uint32_t>(aHeight, 32767);
  // A lost back buffer is taken as a sign that the device must be made anew, not just this
  // surface.
  if (info.mBackBuffer != nullptr && info.mBackBuffer->mSurface->IsLost() != DD_OK)
    first.mReinitDisplay = first.mRestoreSurfaces = true;
  // A display whose re-creation failed tries again with every image.
  if (first.mReinitDisplay || in.mDisplay == nullptr) {
    // Cleared before the attempt. If it fails, the null mDisplay triggers the next one.
    first.mReinitDisplay = first.mRestoreSurfaces = false;
    unsigned short w = 0, h = 0;
    bool fullScreen = false;
    // Size and mode are saved here because CloseDisplay deletes the object that holds them. After
    // a failed attempt there is no such object, and the window is asked for the mode.
    if (in.mDisplay != nullptr) {
      w = static_cast<unsigned short>(in.mDisplay->mBounds.Width());
      h = static_cast<unsigned short>(in.mDisplay->mBounds.Height());
      fullScreen = !in.mDisplay->mWindowed;
    } else if (in.mWindow != nullptr) {
      fullScreen = in.mWindow->IsFullScreen();
    }
    CloseDisplay();
    InitDisplay(w, h, fullScreen);
    // No capped image can be 65535 wide, so each sub-display builds a new back buffer when its
    // next image comes.
    for (QvDisplayInfo* sub : in.mSubDisplays) sub->mImageWidth = 65535;
    if (in.mDisplay == nullptr) return Fail("Cannot create DirectDraw device", QV_RESULT_DD_ERROR, __LINE__);
    // The converter was chosen for the display type before the re-creation: one for the new type.
    PixelTypeID source = info.mConverter->GetSourceType();
    // The screen depth or the RGB mode may have changed with the new device. The old converter
    // would then write pixels of the wrong layout into the back buffer.
    if (info.mConverter->GetDestinationType() != in.mDisplayPixelType) {
      info.mConverter = QvPixelTypeFactory::FindConverter(source, in.mDisplayPixelType);
      if (info.mConverter == nullptr)
        return Fail("Could not find a converter for the source pixel type", QV_RESULT_NOT_FOUND, __LINE__);
    }
  }
  // Only reached with the flag set when no re-creation took place, as that clears both flags.
  if (first.mRestoreSurfaces) {
    first.mRestoreSurfaces = false;
    in.mDisplay->mDirectDraw->RestoreAllSurfaces();
  }
  // The new size is stored before CreateBackBuffer reads it. The background is refilled too, since
  // an image of another size covers a different part of the area.
  if (width != info.mImageWidth || height != info.mImageHeight) {
    info.mImageWidth = width;
    info.mImageHeight = height;
    info.mRefillBackground = true;
    CloseBackBuffer(aSub);
    CreateBackBuffer(aSub);
  }
  if (in.mDisplay->mDirectDraw->TestCooperativeLevel() != DD_OK)
    return Fail("Device is lost (probably because fullscreen device window has lsot focus",
                QV_RESULT_DD_ERROR, __LINE__);
  short x = 0, y = 0;
  unsigned short w = 0, h = 0;
  // Without an area the geometry runs on a zero-sized one and yields null rectangles, so the
  // method ends below with nothing to display.
  if (GetSubDisplay(aSub, x, y, w, h) != QV_RESULT_OK) {
    x = y = 0;
    w = h = 0;
  }
  ViewGeometry(aSub, x, y, w, h);
  if (info.mRefillBackground) FillBackground(aSub);
  if (IsNull(info.mSourceRect) || IsNull(info.mDestinationRect))
    return Fail("There is nothing to display, window is minimized or effective area is out of range",
                QV_RESULT_NOT_FOUND, __LINE__);
  uint8_t* memory = nullptr;
  uint32_t pitch = 0;
  // Also catches a failed CreateBackBuffer, which leaves the pointer null.
  if (info.mBackBuffer == nullptr || info.mBackBuffer->mSurface->Lock(&memory, &pitch) != DD_OK)
    return Fail("Could not lock back buffer", QV_RESULT_DD_ERROR, __LINE__);
  info.mShownDestination = info.mDestinationRect;
  info.mShownSource = info.mSourceRect;
  info.mShownData = aData;
  info.mShownWidth = width;
  info.mShownHeight = height;
  // 8 bits is the assumption for types that are not in the table.
  info.mShownBitDepth = 8;
  info.mShownPacked = 0;
  for (const ShownDepth& entry : kShownDepths)
    if (entry.mType == info.mConverter->GetSourceType()) {
      info.mShownBitDepth = entry.mBits;
      info.mShownPacked = entry.mPacked;
    }
  if (in.mExternalWindow) {
    info.mShownCopy.clear();
  } else {
    // Only the bytes the pixel information can address.
    uint64_t rowBytes = info.mShownBitDepth == 8 ? width
                        : info.mShownPacked != 0 ? (width * 3 + 1) / 2
                                                 : width * 2;
    // 640 by 480 pixels at 10 bits unpacked give 1280 * 480 + 1 = 614401 bytes. The minimum cuts
    // this to aSize, 614400 for an exact buffer, so the copy stays within the caller's memory.
    // Packed rows round up: 5 pixels take 8 bytes.
    uint64_t bytes = std::min<uint64_t>(rowBytes * height + 1, aSize);
    info.mShownCopy.assign(aData, aData + bytes);
  }
  // The surface is locked here, so an exception must not get past the Unlock below.
  try {
    result = Convert(info, aData, aSize, aWidth, aHeight, width, height, memory, pitch,
                     info.mBackBuffer->mDescription.mHeight, aFlags);
  } catch (...) {
    result = Fail("Unexpected exception", QV_RESULT_UNEXPECTED_EXCEPTION, __LINE__);
  }
  // Counts successful and failed conversions alike. Images refused earlier in this method are not
  // counted.
  info.mPerfMonitor.AddImage(result == QV_RESULT_OK);
  if (info.mBackBuffer->mSurface->Unlock() != DD_OK)
    result = Fail("Cannot unlock surface", QV_RESULT_DD_ERROR, __LINE__);
  if (result != QV_RESULT_OK) return result;
  // The focus may have moved since Display checked it. The image is then ready in the back buffer,
  // but must not cover the focused sub-display.
  if (in.mFocused && in.mFocusedSubDisplay != aSub) return QV_RESULT_OK;
  if (in.mDisplay->mDirectDraw->Blt(ToDd(info.mDestinationRect), info.mBackBuffer->mSurface,
                                    ToDd(info.mSourceRect)) != DD_OK)
    return Fail("Cannot Blit to display", QV_RESULT_DD_ERROR, __LINE__);
  return QV_RESULT_OK;
}

void QvDisplayEx::ViewGeometry(unsigned short aSub, short aX, short aY, unsigned short aW,
                               unsigned short aH) {
  QvDisplayInfo& info = *mInternal->mSubDisplays[aSub];
  // Starts from the full area and the full image, so ProcessGUICommand sees uncut rectangles.
  info.mDestinationRect = {aX, aY, aX + aW, aY + aH};
  info.mSourceRect = {0, 0, static_cast<int32_t>(info.mImageWidth), static_cast<int32_t>(info.mImageHeight)};
  QvDisplayRect area = info.mDestinationRect;
  // Kept because mDestinationRect is clipped below, while FillBackground still needs the whole
  // area.
  mInternal->mAreaScratch = area;
  ProcessGUICommand(aSub);
  // Read after the command was processed, since it may change the zoom and the offsets.
  double zoom = info.mZoomRatio;
  double ox = info.mOffsetX + aX, oy = info.mOffsetY + aY;
  // Maps image pixels to window pixels. A 640 by 480 image at zoom 0.5 with offset (40, 0) in an
  // area at (100, 50) becomes (140, 50, 460, 290).
  QvDisplayRect mapped{static_cast<int32_t>(info.mSourceRect.left * zoom + ox),
                       static_cast<int32_t>(info.mSourceRect.top * zoom + oy),
                       static_cast<int32_t>(info.mSourceRect.right * zoom + ox),
                       static_cast<int32_t>(info.mSourceRect.bottom * zoom + oy)};
  // Clips the image to the area. If the area in that example ends at (400, 300), (140, 50, 400,
  // 290) remains.
  QvDisplayRect d{std::max(area.left, mapped.left), std::max(area.top, mapped.top),
                  std::min(area.right, mapped.right), std::min(area.bottom, mapped.bottom)};
  // An image moved entirely out of the area gives an inverted or empty rectangle, which is turned
  // into the null marker that callers test.
  if (d.right <= d.left || d.bottom <= d.top) d = {};
  info.mDestinationRect = d;
  if (IsNull(d)) {
    info.mSourceRect = {};
    return;
  }
  // The inverse mapping finds the image part behind the clipped rectangle. In the example, (400 -
  // 140) / 0.5 = 520 gives the source (0, 0, 520, 480). The casts cut off fractions.
  info.mSourceRect = {static_cast<int32_t>((d.left - ox) / zoom), static_cast<int32_t>((d.top - oy) / zoom),
                      static_cast<int32_t>((d.right - ox) / zoom),
                      static_cast<int32_t>((d.bottom - oy) / zoom)};
}

// Must follow ViewGeometry for the same sub-display, because mAreaScratch is shared by all of them
// and holds the area computed last.
void QvDisplayEx::FillBackground(unsigned short aSub) {
  QvDisplayInfo& info = *mInternal->mSubDisplays[aSub];
  info.mRefillBackground = false;
  info.mAreaRegion = RegionOf(mInternal->mAreaScratch);
  info.mImageRegion = RegionOf(info.mDestinationRect);
  info.mBackgroundRegion = Subtract(mInternal->mAreaScratch, info.mDestinationRect);
  // Paints only around the image, so the picture on the screen is not overwritten before the next
  // blit.
  for (uint32_t i = 0; i < info.mBackgroundRegion.mCount; ++i)
    mInternal->mDisplay->mDirectDraw->Fill(ToDd(info.mBackgroundRegion.mRects[i]), mInternal->mFillColor);
}

// Draws the view again from the existing back buffer, so a changed zoom or position shows without
// a new image.
QvResult QvDisplayEx::UpdateSubDisplay(unsigned short aSub) {
  QvGateLock lock(mInternal->mStateGate);
  if (!IsOpened()) return QV_RESULT_STATE_ERROR;
  if (aSub >= GetSubDisplayCount()) return QV_RESULT_INVALID_ARGUMENT;
  Internal& in = *mInternal;
  if (in.mDisplay == nullptr) return Fail("Cannot create DirectDraw device", QV_RESULT_DD_ERROR, __LINE__);
  QvDisplayInfo& info = *in.mSubDisplays[aSub];
  short x = 0, y = 0;
  unsigned short w = 0, h = 0;
  // Hidden by the focus: the pending view command waits for the first drawing after the focus goes.
  QvResult hidden = GetSubDisplay(aSub, x, y, w, h);
  if (hidden != QV_RESULT_OK) return hidden;
  ViewGeometry(aSub, x, y, w, h);
  if (info.mRefillBackground) FillBackground(aSub);
  if (IsNull(info.mSourceRect) || IsNull(info.mDestinationRect))
    return Fail("There is nothing to display, window is minimized or effective area is out of range",
                QV_RESULT_NOT_FOUND, __LINE__);
  // Without a back buffer, drawing the background was all there was to do, and that counts as
  // success.
  if ((in.mFocused && in.mFocusedSubDisplay != aSub) || info.mBackBuffer == nullptr) return QV_RESULT_OK;
  in.mDisplay->mDirectDraw->Blt(ToDd(info.mDestinationRect), info.mBackBuffer->mSurface,
                                ToDd(info.mSourceRect));
  return QV_RESULT_OK;
}

// Runs under one lock for all sub-displays, so no image can be drawn between two of them.
void QvDisplayEx::OnPaint() {
  if (!IsOpened()) return;
  QvGateLock lock(mInternal->mStateGate);
  Internal& in = *mInternal;
  if (in.mDisplay == nullptr) return;
  for (unsigned short sub = 0; sub < GetSubDisplayCount(); ++sub) {
    if (in.mFocused && sub != in.mFocusedSubDisplay) continue;
    QvDisplayInfo& info = *in.mSubDisplays[sub];
    if (info.mBackBuffer != nullptr) {
      // The window's content may be lost, so the surroundings are painted again along with the
      // image.
      info.mRefillBackground = true;
      UpdateSubDisplay(sub);
      continue;
    }
    short x = 0, y = 0;
    unsigned short w = 0, h = 0;
    if (GetSubDisplay(sub, x, y, w, h) != QV_RESULT_OK) continue;
    info.mDestinationRect = {x, y, x + w, y + h};
    in.mAreaScratch = info.mDestinationRect;
    // With a null image rectangle, FillBackground treats the whole area as background. Afterwards
    // the destination is set to the full area again.
    info.mDestinationRect = {};
    info.mRefillBackground = true;
    FillBackground(sub);
    info.mDestinationRect = in.mAreaScratch;
  }
}

// Filters, monitors and the last image ---------------------------------------------------------------

QvResult QvDisplayEx::SetRGBFilter(unsigned short aSub, const QvRGBFilter& aFilter) {
  if (!IsOpened()) return QV_RESULT_STATE_ERROR;
  if (aSub >= GetSubDisplayCount()) return QV_RESULT_INVALID_ARGUMENT;
  // Under the gate: once this returns, no image is converted with the old filter.
  QvGateLock lock(mInternal->mStateGate);
  mInternal->mSubDisplays[aSub]->mRGBFilter = &aFilter;
  return QV_RESULT_OK;
}

QvResult QvDisplayEx::RemoveRGBFilter(unsigned short aSub) {
  if (!IsOpened()) return QV_RESULT_STATE_ERROR;
  if (aSub >= GetSubDisplayCount()) return QV_RESULT_INVALID_ARGUMENT;
  // A conversion in progress holds this gate, so the caller may destroy the filter once this
  // method has returned.
  QvGateLock lock(mInternal->mStateGate);
  mInternal->mSubDisplays[aSub]->mRGBFilter = nullptr;
  return QV_RESULT_OK;
}

bool QvDisplayEx::HasRGBFilter(unsigned short aSub) const {
  QvResult result;
  if (!CheckSub(aSub, "HasRGBFilter", &result)) return false;
  return mInternal->mSubDisplays[aSub]->mRGBFilter != nullptr;
}

const QvPerfMonitor& QvDisplayEx::GetPerformanceMonitor(unsigned short aSub) const {
  // Checked by hand instead of through CheckSub, since a reference has to be returned in each
  // case.
  if (!IsOpened()) {
    Fail("Display must be opened for QvDisplayEx::GetPerformanceMonitor", QV_RESULT_STATE_ERROR, __LINE__);
    return PlaceholderMonitor();
  }
  if (aSub >= GetSubDisplayCount()) {
    Fail("Invalid sub-display for QvDisplayEx::GetPerformanceMonitor", QV_RESULT_STATE_ERROR, __LINE__);
    return PlaceholderMonitor();
  }
  return mInternal->mSubDisplays[aSub]->mPerfMonitor;
}

// aName must be a string literal, as it is joined to the text before it. The macro uses the
// enclosing method's aSub and returns from that method. An aNeutral with a comma outside
// parentheses would be split into two arguments.
#define QV_LAST_IMAGE_CHECK(aName, aNeutral)                                                 \
  if (!IsOpened()) {                                                                         \
    Fail("Display must be opened for QvDisplayEx::" aName, QV_RESULT_STATE_ERROR, __LINE__); \
    return aNeutral;                                                                         \
  }                                                                                          \
  if (aSub >= GetSubDisplayCount()) {                                                        \
    Fail("Invalid sub-display for QvDisplayEx::" aName, QV_RESULT_STATE_ERROR, __LINE__);    \
    return aNeutral;                                                                         \
  }

QvBuffer::ImageStatus QvDisplayEx::GetLastImageStatus(unsigned short aSub) const {
  QV_LAST_IMAGE_CHECK("GetLastImageStatus", QvBuffer::ImageStatus{0xFFFFFFFFu})
  QvGateLock lock(mInternal->mStateGate);
  // Copied under the gate, because Display may be writing the record for a new image on another
  // thread.
  return mInternal->mSubDisplays[aSub]->mLastImageStatus;
}

unsigned long QvDisplayEx::GetLastImageID(unsigned short aSub) const {
  QV_LAST_IMAGE_CHECK("GetLastImageID", 4294967295ul)
  QvGateLock lock(mInternal->mStateGate);
  // The ID, status and timestamp are read by separate calls, so a new image may arrive between
  // them.
  return mInternal->mSubDisplays[aSub]->mLastImageID;
}

unsigned long QvDisplayEx::GetLastTimestamp(unsigned short aSub) const {
  QV_LAST_IMAGE_CHECK("GetLastTimestamp", 0)
  QvGateLock lock(mInternal->mStateGate);
  // The neutral value of the check above is 0, so on a result of 0 the recorded error tells
  // whether the call failed.
  return mInternal->mSubDisplays[aSub]->mLastTimestamp;
}
