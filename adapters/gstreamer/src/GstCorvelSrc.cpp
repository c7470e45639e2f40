#include "GstCorvelSrc.h"

#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CameraHost.h"
#include "CorvelSrcFormats.h"
#include "QvChannel.h"
#include "QvDevice.h"
#include "QvDeviceRegisters.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "QvResult.h"

GST_DEBUG_CATEGORY_STATIC(gst_corvel_src_debug);
#define GST_CAT_DEFAULT gst_corvel_src_debug

namespace {

using corvelsrc::OutputFormat;
using corvelsrc::OutputKind;

// Grabs in a row that brought no image but left the device answering: after that many the stream
// ends with an error instead of counting lost frames for ever.
constexpr uint32_t kFailedGrabsInARow = 10;
// Register reads a failed grab may take to tell a device that restarts from one that is gone.
constexpr uint32_t kLivenessQuestions = 3;
// A jump of the device's image number larger than this is a restart of its count, not lost frames.
constexpr uint32_t kLargestGap = 1u << 20;

// What the device's image registers say of the images it sends: their byte count, width, height and
// pixel format. A device that restarts with another image tells it only here; the data stream itself
// carries no shape.
struct DeviceShape {
  uint32_t mBytes = 0;
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
  uint32_t mFormat = 0;
  bool operator==(const DeviceShape&) const = default;
};

enum { PROP_0, PROP_CONFIG_FILE, PROP_CHANNEL, PROP_ROW_ORDER, PROP_DEVICE, PROP_STATISTICS };

// The element's C++ state: GObject gives the instance zeroed C memory, so it lives here.
struct SrcState {
  // Properties, statistics and the host pointer; never held across a grab.
  std::mutex mLock;
  std::string mConfigFile;
  bool mConfigFileSet = false;
  uint32_t mChannel = 0;
  int32_t mRowOrder = 0;
  bool mRowOrderSet = false;
  std::string mDevice;
  uint64_t mFrames = 0;
  uint64_t mLost = 0;

  // From start to stop.
  std::shared_ptr<SourceCameraHost> mHost;
  std::vector<OutputFormat> mFormats;
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
  uint32_t mBayerFlag = 0;
  double mFrameRate = 0;
  bool mBayerSource = false;
  // Bytes of one whole image of the negotiated shape: an image of any other count is no image of it.
  uint32_t mImageBytes = 0;
  // The registers as they were when the shape was taken; unread when the device has none.
  DeviceShape mDeviceShape;
  bool mHaveDeviceShape = false;

  // From set_caps on.
  OutputFormat mFormat;
  bool mHaveFormat = false;
  uint32_t mStride = 0;
  size_t mSize = 0;

  // Streaming thread only.
  bool mHaveImageID = false;
  uint32_t mLastImageID = 0;
  uint32_t mFailedInARow = 0;

  std::atomic<bool> mFlushing{false};
};

}  // namespace

struct _GstCorvelSrc {
  GstPushSrc mParent;
  SrcState* mState;
};

G_DEFINE_TYPE(GstCorvelSrc, gst_corvel_src, GST_TYPE_PUSH_SRC)

GType gst_corvel_src_row_order_get_type(void) {
  static gsize sType = 0;
  static const GEnumValue kValues[] = {
      {0, "Top Down", "top-down"}, {1, "Bottom Up", "bottom-up"}, {0, nullptr, nullptr}};
  if (g_once_init_enter(&sType)) {
    const GType lType = g_enum_register_static("GstCorvelSrcRowOrder", kValues);
    g_once_init_leave(&sType, lType);
  }
  return GType(sType);
}

namespace {

SrcState& State(gpointer aObject) { return *GST_CORVEL_SRC(aObject)->mState; }

const char kTemplateCaps[] =
    "video/x-raw, format = (string) { GRAY8, GRAY16_LE, BGRx, RGB, BGR }, width = (int) [ 1, 65535 ], "
    "height = (int) [ 1, 65535 ], framerate = (fraction) [ 0/1, MAX ]; "
    "video/x-bayer, format = (string) { bggr, rggb, grbg, gbrg }, width = (int) [ 1, 65535 ], "
    "height = (int) [ 1, 65535 ], framerate = (fraction) [ 0/1, MAX ]";

GstStaticPadTemplate gSrcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(kTemplateCaps));

// The caps of the connected camera, best first. Under the state's lock.
GstCaps* CameraCaps(const SrcState& aState) {
  gint lNumerator = 0, lDenominator = 1;
  if (aState.mFrameRate > 0) gst_util_double_to_fraction(aState.mFrameRate, &lNumerator, &lDenominator);
  GstCaps* lCaps = gst_caps_new_empty();
  for (const OutputFormat& lFormat : aState.mFormats) {
    const bool lBayer = lFormat.mKind == OutputKind::BAYER;
    gst_caps_append_structure(
        lCaps,
        gst_structure_new(lBayer ? "video/x-bayer" : "video/x-raw", "format", G_TYPE_STRING,
                          lBayer ? corvelsrc::BayerOrderName(aState.mBayerFlag) : lFormat.mName.c_str(),
                          "width", G_TYPE_INT, gint(aState.mWidth), "height", G_TYPE_INT,
                          gint(aState.mHeight), "framerate", GST_TYPE_FRACTION, lNumerator, lDenominator,
                          "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
  }
  return lCaps;
}

GstStructure* Statistics(SrcState& aState) {
  std::lock_guard<std::mutex> lLock(aState.mLock);
  return gst_structure_new("application/x-corvelsrc-stats", "frames", G_TYPE_UINT64, guint64(aState.mFrames),
                           "lost", G_TYPE_UINT64, guint64(aState.mLost), nullptr);
}

// Lost frames: counted, and told downstream's observers as a QoS message and a warning.
void ReportLost(GstCorvelSrc* aSource, uint64_t aCount, const char* aWhy) {
  SrcState& lState = *aSource->mState;
  uint64_t lFrames = 0, lLost = 0;
  {
    std::lock_guard<std::mutex> lLock(lState.mLock);
    lState.mLost += aCount;
    lFrames = lState.mFrames;
    lLost = lState.mLost;
  }
  GstMessage* lMessage = gst_message_new_qos(GST_OBJECT(aSource), TRUE, GST_CLOCK_TIME_NONE,
                                             GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE);
  gst_message_set_qos_stats(lMessage, GST_FORMAT_BUFFERS, lFrames, lLost);
  gst_element_post_message(GST_ELEMENT(aSource), lMessage);
  GST_ELEMENT_WARNING(aSource, RESOURCE, READ, ("%" G_GUINT64_FORMAT " frame(s) lost.", aCount),
                      ("%s", aWhy));
}

// One image into a mapped buffer, in the negotiated format and the host's row order.
bool FillBuffer(SrcState& aState, SourceCameraHost& aHost, const void* aImage, uint32_t aImageSize,
                uint8_t* aOut, size_t aOutSize) {
  const OutputFormat& lFormat = aState.mFormat;
  const uint32_t lRowBytes = aState.mWidth * lFormat.mBytesPerPixel;
  const uint32_t lStride = aState.mStride;
  const uint32_t lHeight = aState.mHeight;
  if (size_t(lStride) * lHeight > aOutSize) return false;
  // The bytes past each row's pixels are no image's: zeros rather than whatever the memory held.
  if (lStride != lRowBytes) memset(aOut, 0, aOutSize);
  const bool lBottomUp = aHost.RowOrder() == 1;
  if (lFormat.mCopy) {
    if (size_t(lRowBytes) * lHeight > aImageSize) return false;
    const uint8_t* lIn = static_cast<const uint8_t*>(aImage);
    for (uint32_t y = 0; y < lHeight; ++y) {
      const uint32_t lTo = lBottomUp ? lHeight - 1 - y : y;
      memcpy(aOut + size_t(lTo) * lStride, lIn + size_t(y) * lRowBytes, lRowBytes);
    }
    return true;
  }
  const uint32_t lFlags = aState.mBayerSource ? aState.mBayerFlag : 0;
  if (!aHost.ConvertImage(aImage, lFormat.mTarget, lFlags, aOut, lStride - lRowBytes)) return false;
  if (lBottomUp) {
    std::vector<uint8_t> lRow(lRowBytes);
    for (uint32_t y = 0; y < lHeight / 2; ++y) {
      uint8_t* lTop = aOut + size_t(y) * lStride;
      uint8_t* lBottom = aOut + size_t(lHeight - 1 - y) * lStride;
      memcpy(lRow.data(), lTop, lRowBytes);
      memcpy(lTop, lBottom, lRowBytes);
      memcpy(lBottom, lRow.data(), lRowBytes);
    }
  }
  return true;
}

// Grab results that lose one image and leave the device answering: the stream goes on. Whatever the
// network did to one image (packets lost or mangled, a stray datagram past its end, a restart under
// way) costs that image only; any other failure lost the image when the device still answers, else the
// device is gone.
bool FrameOnlyLost(QvResult aResult, SourceCameraHost& aHost) {
  switch (aResult) {
    case QV_RESULT_MISSING_PACKETS:
    case QV_RESULT_CORRUPTED_IMAGE:
    case QV_RESULT_IMAGE_ERROR:
    case QV_RESULT_NO_AVAILABLE_DATA:
    case QV_RESULT_BUFFER_TOO_SMALL:
    case QV_RESULT_DEVICE_RESET:
      return true;
    case QV_RESULT_NOT_CONNECTED:
      return false;
    default:
      break;
  }
  // A device that restarts is silent for a moment: asked a few times, each within the link's own
  // answer time-out and retries, before it counts as gone.
  for (uint32_t lAsked = 0; lAsked < kLivenessQuestions; ++lAsked)
    if (aHost.DeviceAnswers()) return true;
  return false;
}

uint32_t ImageBytes(PixelTypeID aType, uint32_t aWidth, uint32_t aHeight) {
  return QvPixelTypeFactory::GetPixelType(aType).GetBufferSizeFor(aWidth, aHeight);
}

// The image registers, read in one exchange; false when the device does not answer them.
bool ReadDeviceShape(SourceCameraHost& aHost, DeviceShape* aShape) {
  uint32_t lValues[4] = {};
  if (aHost.Grabber().GetDevice().ReadRegisters(uint32_t(REGISTER_IMAGE_SIZE), lValues, 4, 0) != QV_RESULT_OK)
    return false;
  *aShape = {lValues[0], lValues[1] & 0xFFFF, lValues[2] & 0xFFFF, lValues[3]};
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Base source

gboolean SrcStart(GstBaseSrc* aBase) {
  GstCorvelSrc* lSource = GST_CORVEL_SRC(aBase);
  SrcState& lState = *lSource->mState;
  std::string lConfigFile, lDevice;
  bool lConfigSet = false, lOrderSet = false;
  int32_t lOrder = 0;
  uint32_t lChannel = 0;
  {
    std::lock_guard<std::mutex> lLock(lState.mLock);
    lConfigFile = lState.mConfigFile;
    lConfigSet = lState.mConfigFileSet;
    lOrder = lState.mRowOrder;
    lOrderSet = lState.mRowOrderSet;
    lDevice = lState.mDevice;
    lChannel = lState.mChannel;
  }
  // The host reads the settings file when it is made; what the properties say replaces its values,
  // and is what it writes back, as the filter's property page does.
  bool lMade = false;
  std::shared_ptr<SourceCameraHost> lHost = AcquireHost(&lMade);
  if (lConfigSet) lHost->SetConfigPath(lConfigFile);
  if (lOrderSet) lHost->ExchangeRowOrder(lOrder);
  if (lMade || !lHost->HasCamera()) {
    lHost->SetEntryName(lDevice);
    // Every configuration the application takes, connected as it connects it.
    lHost->SetConnectAsApplication(true);
    if (!lHost->Connect(nullptr, lHost->ConfigPath())) {
      // The reason in the message itself: the loader's text names the file, where it stops making sense
      // and why, and is what a user reads first.
      GST_ELEMENT_ERROR(aBase, RESOURCE, OPEN_READ,
                        ("Could not connect the camera of \"%s\": %s", lHost->ConfigPath().c_str(),
                         lHost->ErrorText().c_str()),
                        ("configuration file %s", lHost->ConfigPath().c_str()));
      return FALSE;
    }
  } else if (lHost->EntryName() != lDevice) {
    GST_ELEMENT_ERROR(
        aBase, RESOURCE, BUSY, ("The camera host of this process is in use by another device."),
        ("connected entry \"%s\", asked for \"%s\"", lHost->EntryName().c_str(), lDevice.c_str()));
    return FALSE;
  }
  uint16_t lChannels = 1;
  lHost->Grabber().GetDevice().GetParameter(device_parameter::CHANNEL_COUNT, lChannels);
  if (lChannel >= std::max<uint16_t>(lChannels, 1)) {
    GST_ELEMENT_ERROR(aBase, RESOURCE, SETTINGS, ("The device has no data channel %u.", lChannel),
                      ("it has %u", unsigned(lChannels)));
    return FALSE;
  }
  std::vector<OutputFormat> lFormats = corvelsrc::OutputFormatsFor(lHost->ImagePixelType());
  if (lFormats.empty() || lHost->Width() == 0 || lHost->Height() == 0) {
    GST_ELEMENT_ERROR(aBase, STREAM, FORMAT, ("The camera's images cannot be offered."),
                      ("%ux%u, pixel type 0x%llx", unsigned(lHost->Width()), unsigned(lHost->Height()),
                       static_cast<unsigned long long>(lHost->ImagePixelType())));
    return FALSE;
  }
  const PixelTypeID lType = lHost->ImagePixelType();
  DeviceShape lDeviceShape;
  const bool lHaveDeviceShape = ReadDeviceShape(*lHost, &lDeviceShape);
  std::lock_guard<std::mutex> lLock(lState.mLock);
  lState.mFormats = std::move(lFormats);
  lState.mWidth = lHost->Width();
  lState.mHeight = lHost->Height();
  lState.mBayerFlag = lHost->BayerFlag();
  lState.mBayerSource = lType == BAYER_RGB_8 || lType == BAYER_RGGB_8 ||
                        ((lType & PIXEL_TYPE_COLORSPACE_MASK) == PIXEL_TYPE_RGB && (lType & 0xF0) == 0x10);
  lState.mFrameRate = lHost->FrameRate();
  lState.mImageBytes = ImageBytes(lType, lState.mWidth, lState.mHeight);
  lState.mDeviceShape = lDeviceShape;
  lState.mHaveDeviceShape = lHaveDeviceShape;
  lState.mHaveFormat = false;
  lState.mFrames = lState.mLost = 0;
  lState.mHaveImageID = false;
  lState.mFailedInARow = 0;
  lState.mHost = std::move(lHost);
  GST_DEBUG_OBJECT(aBase, "camera %ux%u, pixel type 0x%llx, Bayer flag 0x%x, %g frames a second",
                   lState.mWidth, lState.mHeight, static_cast<unsigned long long>(lType), lState.mBayerFlag,
                   lState.mFrameRate);
  return TRUE;
}

gboolean SrcStop(GstBaseSrc* aBase) {
  SrcState& lState = State(aBase);
  std::shared_ptr<SourceCameraHost> lHost;
  {
    std::lock_guard<std::mutex> lLock(lState.mLock);
    lHost.swap(lState.mHost);
    lState.mFormats.clear();
    lState.mHaveFormat = false;
  }
  // The last holder's release disconnects the device and writes the settings file; the next start
  // connects afresh, with the camera's format of then.
  lHost.reset();
  return TRUE;
}

GstCaps* SrcGetCaps(GstBaseSrc* aBase, GstCaps* aFilter) {
  SrcState& lState = State(aBase);
  GstCaps* lCaps = nullptr;
  {
    std::lock_guard<std::mutex> lLock(lState.mLock);
    if (lState.mHost != nullptr) lCaps = CameraCaps(lState);
  }
  if (lCaps == nullptr) lCaps = gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(aBase));
  if (aFilter != nullptr) {
    GstCaps* lBoth = gst_caps_intersect_full(aFilter, lCaps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(lCaps);
    lCaps = lBoth;
  }
  return lCaps;
}

gboolean SrcSetCaps(GstBaseSrc* aBase, GstCaps* aCaps) {
  SrcState& lState = State(aBase);
  const GstStructure* lStructure = gst_caps_get_structure(aCaps, 0);
  const bool lBayer = gst_structure_has_name(lStructure, "video/x-bayer");
  const char* lName = gst_structure_get_string(lStructure, "format");
  std::lock_guard<std::mutex> lLock(lState.mLock);
  for (const OutputFormat& lFormat : lState.mFormats) {
    if ((lFormat.mKind == OutputKind::BAYER) != lBayer) continue;
    if (!lBayer && (lName == nullptr || lFormat.mName != lName)) continue;
    lState.mFormat = lFormat;
    if (lBayer) {
      lState.mStride = corvelsrc::OutputStride(lState.mWidth, lFormat.mBytesPerPixel);
      lState.mSize = size_t(lState.mStride) * lState.mHeight;
    } else {
      GstVideoInfo lInfo;
      if (!gst_video_info_from_caps(&lInfo, aCaps)) return FALSE;
      lState.mStride = uint32_t(GST_VIDEO_INFO_PLANE_STRIDE(&lInfo, 0));
      lState.mSize = GST_VIDEO_INFO_SIZE(&lInfo);
    }
    lState.mHaveFormat = true;
    GST_DEBUG_OBJECT(aBase, "format %s, stride %u", lName != nullptr ? lName : "?", lState.mStride);
    return TRUE;
  }
  GST_ERROR_OBJECT(aBase, "caps %" GST_PTR_FORMAT " are none of the camera's", aCaps);
  return FALSE;
}

gboolean SrcUnlock(GstBaseSrc* aBase) {
  SrcState& lState = State(aBase);
  lState.mFlushing = true;
  std::shared_ptr<SourceCameraHost> lHost;
  uint32_t lChannel = 0;
  {
    std::lock_guard<std::mutex> lLock(lState.mLock);
    lHost = lState.mHost;
    lChannel = lState.mChannel;
  }
  if (lHost != nullptr) lHost->AbortGrab(QvChannel(lChannel, QvString("")));
  return TRUE;
}

gboolean SrcUnlockStop(GstBaseSrc* aBase) {
  State(aBase).mFlushing = false;
  return TRUE;
}

void EndForChange(GstCorvelSrc* aSource, const std::string& aWhat, const std::string& aDetail) {
  GST_ELEMENT_ERROR(aSource, STREAM, FORMAT, ("%s", aWhat.c_str()), ("%s", aDetail.c_str()));
}

std::string ShapeText(const DeviceShape& aShape) {
  char lText[96];
  snprintf(lText, sizeof(lText), "%ux%u, pixel format 0x%08x, %u bytes", aShape.mWidth, aShape.mHeight,
           aShape.mFormat, aShape.mBytes);
  return lText;
}

// Whether the device still sends the image the stream was negotiated for, as its registers tell (a
// restart with another size or pixel type shows only there): when it does not, the stream ends with an
// error that names the change, since no buffer may carry what is not the image. Start the pipeline
// again to take the new image. aReceived: the bytes of an image that came with another count than the
// negotiated shape's, 0 after a lost image.
bool StillTheNegotiatedImage(GstCorvelSrc* aSource, SourceCameraHost& aHost, uint32_t aReceived) {
  SrcState& lState = *aSource->mState;
  DeviceShape lNow;
  const bool lRead = ReadDeviceShape(aHost, &lNow);
  DeviceShape lWas;
  bool lHaveWas = false;
  uint32_t lWidth = 0, lHeight = 0, lBytes = 0;
  {
    std::lock_guard<std::mutex> lLock(lState.mLock);
    lWas = lState.mDeviceShape;
    lHaveWas = lState.mHaveDeviceShape;
    lWidth = lState.mWidth;
    lHeight = lState.mHeight;
    lBytes = lState.mImageBytes;
  }
  const char* const kRestart = "set the pipeline to NULL and start it again to take the new image";
  if (lRead && lHaveWas && !(lNow == lWas)) {
    EndForChange(aSource,
                 "The camera's image changed from " + ShapeText(lWas) + ", to " + ShapeText(lNow) + ".",
                 kRestart);
    return false;
  }
  if (aReceived == 0) return true;
  char lText[160];
  snprintf(lText, sizeof(lText), "The camera's image changed: %u bytes came where the %ux%u image has %u.",
           aReceived, lWidth, lHeight, lBytes);
  EndForChange(aSource, lText, kRestart);
  return false;
}

// A delivered image: its numbers on the buffer, and the images the device numbered that no grab
// brought, beyond those whose grabs failed (counted already).
void CountDelivered(GstCorvelSrc* aSource, GstBuffer* aBuffer, const HostImageInfo& aInfo) {
  SrcState& lState = *aSource->mState;
  GST_BUFFER_OFFSET(aBuffer) = aInfo.mImageID;
  GST_BUFFER_OFFSET_END(aBuffer) = aInfo.mTimestamp;
  uint64_t lGap = 0;
  if (lState.mHaveImageID) {
    const uint32_t lStep = aInfo.mImageID - lState.mLastImageID;
    if (lStep > 1 + lState.mFailedInARow && lStep < kLargestGap) lGap = lStep - 1 - lState.mFailedInARow;
  }
  lState.mHaveImageID = true;
  lState.mLastImageID = aInfo.mImageID;
  lState.mFailedInARow = 0;
  {
    std::lock_guard<std::mutex> lLock(lState.mLock);
    ++lState.mFrames;
  }
  if (lGap != 0) ReportLost(aSource, lGap, "the device's image numbers skipped");
}

GstFlowReturn SrcCreate(GstPushSrc* aPush, GstBuffer** aBuffer) {
  GstCorvelSrc* lSource = GST_CORVEL_SRC(aPush);
  SrcState& lState = *lSource->mState;
  std::shared_ptr<SourceCameraHost> lHost;
  uint32_t lChannel = 0;
  size_t lSize = 0;
  uint32_t lImageBytes = 0;
  {
    std::lock_guard<std::mutex> lLock(lState.mLock);
    lHost = lState.mHost;
    lChannel = lState.mChannel;
    lSize = lState.mSize;
    lImageBytes = lState.mImageBytes;
    if (lHost == nullptr || !lState.mHaveFormat) return GST_FLOW_NOT_NEGOTIATED;
  }
  const QvChannel lGrabChannel(lChannel, QvString(""));
  uint32_t lAborted = 0;
  for (;;) {
    if (lState.mFlushing) return GST_FLOW_FLUSHING;
    GstBuffer* lBuffer = gst_buffer_new_allocate(nullptr, lSize, nullptr);
    GstMapInfo lMap;
    if (lBuffer == nullptr || !gst_buffer_map(lBuffer, &lMap, GST_MAP_WRITE)) {
      if (lBuffer != nullptr) gst_buffer_unref(lBuffer);
      GST_ELEMENT_ERROR(aPush, RESOURCE, NO_SPACE_LEFT, ("No memory for a buffer of %zu bytes.", lSize),
                        (nullptr));
      return GST_FLOW_ERROR;
    }
    HostImageInfo lInfo;
    bool lFilled = false;
    uint32_t lReceived = 0;
    const QvResult lResult = lHost->GrabImage(
        lGrabChannel, [&](const void* aData, uint32_t aDataSize, const HostImageInfo& aInfo) {
          lInfo = aInfo;
          lReceived = aDataSize;
          if (aDataSize == lImageBytes)
            lFilled = FillBuffer(lState, *lHost, aData, aDataSize, lMap.data, lMap.size);
        });
    gst_buffer_unmap(lBuffer, &lMap);
    if (lResult == QV_RESULT_OK && lFilled) {
      CountDelivered(lSource, lBuffer, lInfo);
      *aBuffer = lBuffer;
      return GST_FLOW_OK;
    }
    gst_buffer_unref(lBuffer);
    if (lState.mFlushing) return GST_FLOW_FLUSHING;
    if (lResult == QV_RESULT_OK && lReceived != lImageBytes) {
      StillTheNegotiatedImage(lSource, *lHost, lReceived);
      return GST_FLOW_ERROR;
    }
    if (lResult == QV_RESULT_OK) {
      GST_ELEMENT_ERROR(aPush, STREAM, FORMAT, ("The camera's image could not be converted."),
                        ("format %s", lState.mFormat.mName.c_str()));
      return GST_FLOW_ERROR;
    }
    GST_DEBUG_OBJECT(aPush, "grab on channel %u: %s", lChannel, OstrelStatusMessage(lResult));
    // An abort meant for a grab of before a pause: the grab is made again.
    if (lResult == QV_RESULT_ABORTED && ++lAborted < kFailedGrabsInARow) continue;
    if (++lState.mFailedInARow < kFailedGrabsInARow && FrameOnlyLost(lResult, *lHost)) {
      ReportLost(lSource, 1, OstrelStatusMessage(lResult));
      // A device that restarted may send another image now; what it sends is told by its registers.
      if (!StillTheNegotiatedImage(lSource, *lHost, 0)) return GST_FLOW_ERROR;
      continue;
    }
    if (lResult == QV_RESULT_BUFFER_TOO_SMALL) {
      // Images too large for the buffer, grab after grab, while the registers name no change.
      EndForChange(lSource, "The camera's images are larger than the negotiated shape.",
                   "grab on channel " + std::to_string(lChannel) + ": " + OstrelStatusMessage(lResult));
      return GST_FLOW_ERROR;
    }
    GST_ELEMENT_ERROR(
        aPush, RESOURCE, READ, ("The camera stopped sending images."),
        ("grab on channel %u: %s (%u)", lChannel, OstrelStatusMessage(lResult), unsigned(lResult)));
    return GST_FLOW_ERROR;
  }
}

// ---------------------------------------------------------------------------------------------------
// Properties

void SrcSetProperty(GObject* aObject, guint aID, const GValue* aValue, GParamSpec* aSpec) {
  SrcState& lState = State(aObject);
  std::shared_ptr<SourceCameraHost> lHost;
  {
    std::lock_guard<std::mutex> lLock(lState.mLock);
    switch (aID) {
      case PROP_CONFIG_FILE: {
        const char* lText = g_value_get_string(aValue);
        lState.mConfigFileSet = lText != nullptr && *lText != '\0';
        lState.mConfigFile = lState.mConfigFileSet ? lText : "";
        break;
      }
      case PROP_CHANNEL:
        lState.mChannel = g_value_get_uint(aValue);
        break;
      case PROP_ROW_ORDER:
        lState.mRowOrder = g_value_get_enum(aValue);
        lState.mRowOrderSet = true;
        lHost = lState.mHost;
        break;
      case PROP_DEVICE: {
        const char* lText = g_value_get_string(aValue);
        lState.mDevice = lText != nullptr ? lText : "";
        break;
      }
      default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(aObject, aID, aSpec);
        return;
    }
  }
  // While streaming, the next buffer takes the new order, as with the filter's page.
  if (lHost != nullptr) lHost->ExchangeRowOrder(g_value_get_enum(aValue));
}

void SrcGetProperty(GObject* aObject, guint aID, GValue* aValue, GParamSpec* aSpec) {
  SrcState& lState = State(aObject);
  if (aID == PROP_STATISTICS) {
    g_value_take_boxed(aValue, Statistics(lState));
    return;
  }
  std::lock_guard<std::mutex> lLock(lState.mLock);
  switch (aID) {
    case PROP_CONFIG_FILE:
      // Unset: what the host uses, or would read from the settings file.
      g_value_set_string(aValue, lState.mConfigFileSet     ? lState.mConfigFile.c_str()
                                 : lState.mHost != nullptr ? lState.mHost->ConfigPath().c_str()
                                                           : SourceCameraHost::ConfigPathSetting().c_str());
      break;
    case PROP_CHANNEL:
      g_value_set_uint(aValue, lState.mChannel);
      break;
    case PROP_ROW_ORDER:
      g_value_set_enum(aValue, lState.mRowOrderSet       ? lState.mRowOrder
                               : lState.mHost != nullptr ? lState.mHost->RowOrder()
                                                         : SourceCameraHost::RowOrderSetting());
      break;
    case PROP_DEVICE:
      g_value_set_string(aValue, lState.mDevice.empty() ? nullptr : lState.mDevice.c_str());
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(aObject, aID, aSpec);
      break;
  }
}

void SrcFinalize(GObject* aObject) {
  GstCorvelSrc* lSource = GST_CORVEL_SRC(aObject);
  delete lSource->mState;
  lSource->mState = nullptr;
  G_OBJECT_CLASS(gst_corvel_src_parent_class)->finalize(aObject);
}

}  // namespace

static void gst_corvel_src_class_init(GstCorvelSrcClass* aClass) {
  GObjectClass* lObject = G_OBJECT_CLASS(aClass);
  GstElementClass* lElement = GST_ELEMENT_CLASS(aClass);
  GstBaseSrcClass* lBase = GST_BASE_SRC_CLASS(aClass);
  GstPushSrcClass* lPush = GST_PUSH_SRC_CLASS(aClass);
  GST_DEBUG_CATEGORY_INIT(gst_corvel_src_debug, "corvelsrc", 0, "Corvel camera source");

  lObject->set_property = SrcSetProperty;
  lObject->get_property = SrcGetProperty;
  lObject->finalize = SrcFinalize;

  const auto lReady = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
  g_object_class_install_property(
      lObject, PROP_CONFIG_FILE,
      g_param_spec_string("config-file", "Configuration file",
                          "The device's XML configuration file. Unset: the one the settings file "
                          "CorvelDShowSource.ini names, else config.xml in the installation root",
                          nullptr, lReady));
  g_object_class_install_property(
      lObject, PROP_CHANNEL,
      g_param_spec_uint("channel", "Data channel", "The device's data channel the images come from", 0, 255,
                        0, lReady));
  g_object_class_install_property(
      lObject, PROP_ROW_ORDER,
      g_param_spec_enum("row-order", "Row order",
                        "The image's first row at the top of the buffer, or at its bottom. Unset: as the "
                        "settings file says",
                        GST_TYPE_CORVEL_SRC_ROW_ORDER, 0,
                        GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
  g_object_class_install_property(
      lObject, PROP_DEVICE,
      g_param_spec_string(
          "device", "Device entry",
          "The configuration's device entry by name. Unset: the entry \"Default\", or the first", nullptr,
          lReady));
  g_object_class_install_property(
      lObject, PROP_STATISTICS,
      g_param_spec_boxed("statistics", "Statistics",
                         "Frames delivered and frames lost since the element last started",
                         GST_TYPE_STRUCTURE, GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

  gst_element_class_add_static_pad_template(lElement, &gSrcTemplate);
  gst_element_class_set_static_metadata(lElement, "Corvel camera source", "Source/Video",
                                        "Images of a GigE camera, through the camera host of the kit's "
                                        "capture source filter",
                                        "OrvexGigE");

  lBase->start = SrcStart;
  lBase->stop = SrcStop;
  lBase->get_caps = SrcGetCaps;
  lBase->set_caps = SrcSetCaps;
  lBase->unlock = SrcUnlock;
  lBase->unlock_stop = SrcUnlockStop;
  lPush->create = SrcCreate;

  gst_type_mark_as_plugin_api(GST_TYPE_CORVEL_SRC_ROW_ORDER, GstPluginAPIFlags(0));
}

static void gst_corvel_src_init(GstCorvelSrc* aSource) {
  aSource->mState = new SrcState;
  GstBaseSrc* lBase = GST_BASE_SRC(aSource);
  gst_base_src_set_live(lBase, TRUE);
  gst_base_src_set_format(lBase, GST_FORMAT_TIME);
  gst_base_src_set_do_timestamp(lBase, TRUE);
}
