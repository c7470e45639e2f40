#include "GstCorvelSrc.h"

#include <gst/video/video.h>
#include <qvp/file_read.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CameraHost.h"
#include "CorvelSrcFormats.h"
#include "QvChannel.h"
#include "QvDevice.h"
#include "QvDeviceRegisters.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "QvResult.h"
#include "QvStreamFailures.h"

GST_DEBUG_CATEGORY_STATIC(gst_corvel_src_debug);
#define GST_CAT_DEFAULT gst_corvel_src_debug

namespace {

using corvelsrc::OutputFormat;
using corvelsrc::OutputKind;

// Grabs in a row that brought no image but left the device answering: after that many the stream
// ends with an error instead of counting lost frames for ever (the kit's rule, as the programs keep it).
constexpr uint32_t kFailedGrabsInARow = qv_stream_failures::IN_A_ROW;
// A jump of the device's image number larger than this is a restart of its count, not lost frames.
constexpr uint32_t kLargestGap = 1u << 20;
// The images kept for a downstream that is late: a live source is a frame or two late on its
// camera, so two. A new image that finds no room takes the place of the older.
constexpr size_t kQueueDepth = 2;
// While the device streams, its image registers are read again this often: a change that comes
// without a lost image or a restart of its image numbers shows there only.
constexpr auto kShapeInterval = std::chrono::seconds(1);
// The slice of the wait for the capture thread to leave: a grab it was about to start when it was
// told to stop is aborted again after each.
constexpr auto kStopSlice = std::chrono::milliseconds(10);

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

// What a buffer is made of an image: the negotiated format and layout, taken under the state's lock
// for each image, since the streaming thread may negotiate again while the capture thread grabs.
struct OutputShape {
  OutputFormat mFormat;
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
  uint32_t mStride = 0;
  size_t mSize = 0;
  // Bytes of one whole image of the camera: an image of any other count is no image of it.
  uint32_t mImageBytes = 0;
  // The converters' flags: the camera's Bayer phase for a mosaic.
  uint32_t mFlags = 0;
};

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
  uint64_t mDropped = 0;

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
  // Downstream took none of the camera's caps: the element's error is on the bus, and the stream stops
  // without a flow error of its own.
  bool mNegotiationFailed = false;
  uint32_t mStride = 0;
  size_t mSize = 0;

  // The capture thread's, from start to stop: a pause keeps the connection and so the image numbers.
  bool mHaveImageID = false;
  uint32_t mLastImageID = 0;
  uint32_t mFailedInARow = 0;
  std::chrono::steady_clock::time_point mShapeDue;

  // The capture thread, which grabs at the camera's pace whatever downstream does, and the buffers it
  // hands the streaming thread. The thread object is started and joined by the streaming thread and
  // by stop only; the rest is under mQueueLock.
  std::thread mCapture;
  std::mutex mQueueLock;
  std::condition_variable mQueueChanged;
  std::deque<GstBuffer*> mQueue;
  // Running and not told to stop; left its loop; left it ending the stream (its error is on the bus).
  bool mCaptureActive = false;
  bool mCaptureDone = true;
  bool mCaptureEnded = false;
  bool mFlushing = false;
  // Buffers dropped since the last QoS message about them.
  uint64_t mDroppedUnposted = 0;
  // num-buffers as the element started (negative: no end), and the images captured since the start:
  // the capture ends after that many, and the stream once downstream has what is kept of them.
  int64_t mImagesWanted = -1;
  int64_t mImagesCaptured = 0;
  std::atomic<bool> mCaptureStop{false};
  // The capture thread is in a grab, or about to start one: only then is there a grab to abort. An
  // abort waits for the device's other operations, such as a register read that a silent device
  // makes last its whole time-out.
  std::atomic<bool> mInGrab{false};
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
                           "lost", G_TYPE_UINT64, guint64(aState.mLost), "dropped", G_TYPE_UINT64,
                           guint64(aState.mDropped), nullptr);
}

// A QoS message with the counts so far: buffers delivered, and images lost or dropped.
void PostQos(GstCorvelSrc* aSource, GstClockTime aRunningTime) {
  SrcState& lState = *aSource->mState;
  uint64_t lFrames = 0, lMissing = 0;
  {
    std::lock_guard<std::mutex> lLock(lState.mLock);
    lFrames = lState.mFrames;
    lMissing = lState.mLost + lState.mDropped;
  }
  GstMessage* lMessage = gst_message_new_qos(GST_OBJECT(aSource), TRUE, aRunningTime, GST_CLOCK_TIME_NONE,
                                             GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE);
  gst_message_set_qos_stats(lMessage, GST_FORMAT_BUFFERS, lFrames, lMissing);
  gst_element_post_message(GST_ELEMENT(aSource), lMessage);
}

// Lost frames: counted, and told downstream's observers as a QoS message and a warning.
void ReportLost(GstCorvelSrc* aSource, uint64_t aCount, const char* aWhy) {
  SrcState& lState = *aSource->mState;
  {
    std::lock_guard<std::mutex> lLock(lState.mLock);
    lState.mLost += aCount;
  }
  PostQos(aSource, GST_CLOCK_TIME_NONE);
  GST_ELEMENT_WARNING(aSource, RESOURCE, READ, ("%" G_GUINT64_FORMAT " frame(s) lost.", aCount),
                      ("%s", aWhy));
}

// One image into a mapped buffer, in the negotiated format and the host's row order.
bool FillBuffer(const OutputShape& aShape, SourceCameraHost& aHost, const void* aImage, uint32_t aImageSize,
                uint8_t* aOut, size_t aOutSize) {
  const OutputFormat& lFormat = aShape.mFormat;
  const uint32_t lRowBytes = aShape.mWidth * lFormat.mBytesPerPixel;
  const uint32_t lStride = aShape.mStride;
  const uint32_t lHeight = aShape.mHeight;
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
  if (!aHost.ConvertImage(aImage, lFormat.mTarget, aShape.mFlags, aOut, lStride - lRowBytes)) return false;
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

// Grab results that lose one image and leave the device answering: the stream goes on. The kit's rule
// (QvStreamFailures.h), which the programs follow too: whatever the network did to one image (packets
// lost or mangled, a stray datagram past its end, a restart under way) costs that image only; any other
// failure lost the image when the device still answers one of a few questions, else the device is gone.
// A capture told to stop asks no more.
bool FrameOnlyLost(QvResult aResult, SourceCameraHost& aHost, const std::atomic<bool>& aStop) {
  return qv_stream_failures::StillAnswers(aResult, [&] { return !aStop && aHost.DeviceAnswers(); });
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
// The hosts of the process's elements: one per device, shared by the elements that name the same
// configuration file and entry. Elements that name two devices stream each its own.

std::mutex gHostsLock;
std::map<std::string, std::weak_ptr<SourceCameraHost>> gHosts;

// The device an element names: its configuration file (the file itself where the name resolves, so
// that two spellings of one file are one device) and the entry.
std::string DeviceKey(const std::string& aConfigPath, const std::string& aEntry) {
  char lResolved[PATH_MAX];
  const std::string lFile = realpath(aConfigPath.c_str(), lResolved) != nullptr ? lResolved : aConfigPath;
  return lFile + '\n' + aEntry;
}

// The host of the device aKey names, made when there is none; *aMade says whether it was made now.
std::shared_ptr<SourceCameraHost> AcquireDeviceHost(const std::string& aKey, bool* aMade) {
  std::lock_guard<std::mutex> lLock(gHostsLock);
  std::erase_if(gHosts, [](const auto& aEntry) { return aEntry.second.expired(); });
  std::shared_ptr<SourceCameraHost> lHost = gHosts[aKey].lock();
  *aMade = lHost == nullptr;
  if (lHost == nullptr) {
    lHost = std::make_shared<SourceCameraHost>();
    gHosts[aKey] = lHost;
  }
  return lHost;
}

// The settings file the host reads: when it is there but cannot be read whole, the start fails naming
// it, rather than going on with the installation's configuration as if the user had set nothing.
bool SettingsFileReadable(GstBaseSrc* aBase) {
  const std::string lPath = SourceCameraHost::SettingsFolder() + "/CorvelDShowSource.ini";
  std::string lText;
  const qvp::FileReadResult lRead = qvp::ReadSettingsFile(lPath, lText);
  if (lRead || lRead.mStatus == qvp::FileReadStatus::Missing) return true;
  GST_ELEMENT_ERROR(aBase, RESOURCE, OPEN_READ,
                    ("Cannot read the settings file %s: %s", lPath.c_str(), lRead.Reason().c_str()),
                    ("settings file %s", lPath.c_str()));
  return false;
}

// ---------------------------------------------------------------------------------------------------
// Base source

// The connection and the camera's image, made before the base class starts: a failure here is the
// element's one error (a start that fails makes the base class post a generic second one).
bool Prepare(GstBaseSrc* aBase) {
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
  if (!SettingsFileReadable(aBase)) return false;
  // The host reads the settings file when it is made; what the properties say replaces its values,
  // and is what it writes back, as the filter's property page does.
  const std::string lConfigPath = lConfigSet ? lConfigFile : SourceCameraHost::ConfigPathSetting();
  bool lMade = false;
  std::shared_ptr<SourceCameraHost> lHost = AcquireDeviceHost(DeviceKey(lConfigPath, lDevice), &lMade);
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
      return false;
    }
  }
  uint16_t lChannels = 1;
  lHost->Grabber().GetDevice().GetParameter(device_parameter::CHANNEL_COUNT, lChannels);
  if (lChannel >= std::max<uint16_t>(lChannels, 1)) {
    GST_ELEMENT_ERROR(aBase, RESOURCE, SETTINGS, ("The device has no data channel %u.", lChannel),
                      ("it has %u", unsigned(lChannels)));
    return false;
  }
  std::vector<OutputFormat> lFormats = corvelsrc::OutputFormatsFor(lHost->ImagePixelType());
  if (lFormats.empty() || lHost->Width() == 0 || lHost->Height() == 0) {
    GST_ELEMENT_ERROR(aBase, STREAM, FORMAT, ("The camera's images cannot be offered."),
                      ("%ux%u, pixel type 0x%llx", unsigned(lHost->Width()), unsigned(lHost->Height()),
                       static_cast<unsigned long long>(lHost->ImagePixelType())));
    return false;
  }
  const PixelTypeID lType = lHost->ImagePixelType();
  DeviceShape lDeviceShape;
  const bool lHaveDeviceShape = ReadDeviceShape(*lHost, &lDeviceShape);
  gint lNumBuffers = -1;
  g_object_get(aBase, "num-buffers", &lNumBuffers, nullptr);
  {
    std::lock_guard<std::mutex> lLock(lState.mQueueLock);
    lState.mImagesWanted = lNumBuffers;
    lState.mImagesCaptured = 0;
  }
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
  lState.mNegotiationFailed = false;
  lState.mFrames = lState.mLost = lState.mDropped = 0;
  lState.mHaveImageID = false;
  lState.mFailedInARow = 0;
  lState.mHost = std::move(lHost);
  GST_DEBUG_OBJECT(aBase, "camera %ux%u, pixel type 0x%llx, Bayer flag 0x%x, %g frames a second",
                   lState.mWidth, lState.mHeight, static_cast<unsigned long long>(lType), lState.mBayerFlag,
                   lState.mFrameRate);
  return true;
}

gboolean SrcStart(GstBaseSrc* aBase) {
  SrcState& lState = State(aBase);
  std::lock_guard<std::mutex> lLock(lState.mLock);
  return lState.mHost != nullptr;
}

void StopCapture(GstCorvelSrc* aSource);
void AbortCaptureGrab(GstCorvelSrc* aSource);

gboolean SrcStop(GstBaseSrc* aBase) {
  SrcState& lState = State(aBase);
  StopCapture(GST_CORVEL_SRC(aBase));
  {
    std::lock_guard<std::mutex> lLock(lState.mQueueLock);
    lState.mCaptureEnded = false;
  }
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
    lState.mNegotiationFailed = false;
    GST_DEBUG_OBJECT(aBase, "format %s, stride %u", lName != nullptr ? lName : "?", lState.mStride);
    return TRUE;
  }
  GST_ERROR_OBJECT(aBase, "caps %" GST_PTR_FORMAT " are none of the camera's", aCaps);
  return FALSE;
}

// A caps value as a user reads it: "320", "[ 100, 200 ]", "{ I420, NV12 }".
std::string ValueText(const GValue* aValue) {
  gchar* lSerialized = gst_value_serialize(aValue);
  std::string lText = lSerialized != nullptr ? lSerialized : "?";
  g_free(lSerialized);
  for (const char* lType : {"(string)", "(int)", "(fraction)"}) {
    for (size_t lAt = lText.find(lType); lAt != std::string::npos; lAt = lText.find(lType, lAt))
      lText.erase(lAt, strlen(lType));
  }
  return lText;
}

// aCaps with each structure reduced to aField (and one media type), so that the field alone is compared.
GstCaps* FieldOnly(const GstCaps* aCaps, const char* aField) {
  GstCaps* lCaps = gst_caps_new_empty();
  for (guint i = 0; i < gst_caps_get_size(aCaps); ++i) {
    GstStructure* lOne = gst_structure_new_empty("field");
    if (const GValue* lValue = gst_structure_get_value(gst_caps_get_structure(aCaps, i), aField))
      gst_structure_set_value(lOne, aField, lValue);
    gst_caps_append_structure(lCaps, lOne);
  }
  return lCaps;
}

// What downstream asks for that the camera's caps do not hold: "width 320", "format I420",
// "video/x-bayer"; the whole of its caps when only their combination fails. Empty when each field meets
// the camera's. Under the state's lock.
std::string WhatDownstreamAsks(const GstCaps* aCamera, const GstCaps* aDownstream) {
  if (aDownstream == nullptr || gst_caps_is_empty(aDownstream)) return "nothing it can take";
  std::string lText;
  auto lAdd = [&lText](const std::string& aPart) {
    if (!lText.empty()) lText.append(", ");
    lText.append(aPart);
  };
  bool lTypeMeets = false;
  for (guint i = 0; i < gst_caps_get_size(aDownstream) && !lTypeMeets; ++i) {
    for (guint j = 0; j < gst_caps_get_size(aCamera) && !lTypeMeets; ++j) {
      lTypeMeets = gst_structure_has_name(gst_caps_get_structure(aCamera, j),
                                          gst_structure_get_name(gst_caps_get_structure(aDownstream, i)));
    }
  }
  if (!lTypeMeets) lAdd(gst_structure_get_name(gst_caps_get_structure(aDownstream, 0)));
  for (const char* lField : {"format", "width", "height", "framerate"}) {
    GstCaps* lCamera = FieldOnly(aCamera, lField);
    GstCaps* lDownstream = FieldOnly(aDownstream, lField);
    const bool lMeets = gst_caps_can_intersect(lCamera, lDownstream);
    gst_caps_unref(lCamera);
    gst_caps_unref(lDownstream);
    if (lMeets) continue;
    for (guint i = 0; i < gst_caps_get_size(aDownstream); ++i) {
      if (const GValue* lValue = gst_structure_get_value(gst_caps_get_structure(aDownstream, i), lField)) {
        lAdd(std::string(lField) + " " + ValueText(lValue));
        break;
      }
    }
  }
  if (lText.empty()) {
    gchar* lWhole = gst_caps_to_string(aDownstream);
    lText = lWhole;
    g_free(lWhole);
  }
  return lText;
}

// What the camera sends, as its first caps say: "640x480 GRAY8"; with the formats offered when
// aFormats, and the frame rate when aRate. Under the state's lock.
std::string WhatTheCameraSends(const SrcState& aState, bool aFormats, bool aRate) {
  auto lName = [&aState](const OutputFormat& aFormat) {
    return aFormat.mKind == OutputKind::BAYER
               ? std::string("Bayer ").append(corvelsrc::BayerOrderName(aState.mBayerFlag))
               : aFormat.mName;
  };
  char lSize[32];
  snprintf(lSize, sizeof(lSize), "%ux%u", aState.mWidth, aState.mHeight);
  std::string lText = lSize;
  if (!aState.mFormats.empty()) {
    lText.append(" ");
    lText.append(lName(aState.mFormats.front()));
  }
  if (aRate) {
    gint lNumerator = 0, lDenominator = 1;
    if (aState.mFrameRate > 0) gst_util_double_to_fraction(aState.mFrameRate, &lNumerator, &lDenominator);
    char lRate[64];
    snprintf(lRate, sizeof(lRate), " at %d/%d images a second", lNumerator, lDenominator);
    lText.append(aState.mFrameRate > 0 ? lRate : " at a variable rate (0/1)");
  }
  if (aFormats && aState.mFormats.size() > 1) {
    lText.append(" (offered as ");
    for (size_t i = 0; i < aState.mFormats.size(); ++i) {
      if (i != 0) lText.append(i + 1 == aState.mFormats.size() ? " or " : ", ");
      lText.append(lName(aState.mFormats[i]));
    }
    lText.append(")");
  }
  return lText;
}

// GStreamer's negotiation, and when downstream takes none of the camera's caps the element's own error,
// which names what the camera sends and what downstream asks for, instead of the generic "Internal data
// stream error" of a flow that was not negotiated. The stream then stops as after any other error of the
// element: create returns without a flow error.
gboolean SrcNegotiate(GstBaseSrc* aBase) {
  if (GST_BASE_SRC_CLASS(gst_corvel_src_parent_class)->negotiate(aBase)) return TRUE;
  GstPad* lPad = GST_BASE_SRC_PAD(aBase);
  if (GST_PAD_IS_FLUSHING(lPad)) return FALSE;
  SrcState& lState = State(aBase);
  GstCaps* lDownstream = gst_pad_peer_query_caps(lPad, nullptr);
  std::string lCamera, lAsks, lDetail;
  {
    std::lock_guard<std::mutex> lLock(lState.mLock);
    if (lState.mHost == nullptr) {
      if (lDownstream != nullptr) gst_caps_unref(lDownstream);
      return FALSE;
    }
    GstCaps* lCameraCaps = CameraCaps(lState);
    lAsks = WhatDownstreamAsks(lCameraCaps, lDownstream);
    const bool lFormat =
        lAsks.find("format") != std::string::npos || lAsks.find("video/") != std::string::npos;
    lCamera = WhatTheCameraSends(lState, lFormat, lAsks.find("framerate") != std::string::npos);
    gchar* lOurs = gst_caps_to_string(lCameraCaps);
    gchar* lTheirs = lDownstream != nullptr ? gst_caps_to_string(lDownstream) : nullptr;
    lDetail = std::string("the camera's caps: ") + lOurs +
              "; downstream's: " + (lTheirs != nullptr ? lTheirs : "none");
    g_free(lOurs);
    g_free(lTheirs);
    gst_caps_unref(lCameraCaps);
    lState.mNegotiationFailed = true;
  }
  if (lDownstream != nullptr) gst_caps_unref(lDownstream);
  GST_ELEMENT_ERROR(aBase, CORE, NEGOTIATION,
                    ("The camera sends %s; downstream asks for %s.", lCamera.c_str(), lAsks.c_str()),
                    ("%s", lDetail.c_str()));
  return TRUE;
}

// The buffers kept for downstream, given back. Under mQueueLock.
void ClearQueue(SrcState& aState) {
  for (GstBuffer* lBuffer : aState.mQueue) gst_buffer_unref(lBuffer);
  aState.mQueue.clear();
}

// A pause, a flush, an end of stream or a stop: create returns at once, the capture ends (without
// waiting here for a grab or a question to the device under way) and what it kept is stale.
gboolean SrcUnlock(GstBaseSrc* aBase) {
  SrcState& lState = State(aBase);
  {
    std::lock_guard<std::mutex> lLock(lState.mQueueLock);
    lState.mFlushing = true;
    lState.mCaptureActive = false;
    lState.mCaptureStop = true;
    ClearQueue(lState);
  }
  lState.mQueueChanged.notify_all();
  AbortCaptureGrab(GST_CORVEL_SRC(aBase));
  return TRUE;
}

gboolean SrcUnlockStop(GstBaseSrc* aBase) {
  SrcState& lState = State(aBase);
  std::lock_guard<std::mutex> lLock(lState.mQueueLock);
  lState.mFlushing = false;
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
// negotiated shape's (0 for an empty one); none after a lost image, a restart or for the periodic look.
bool StillTheNegotiatedImage(GstCorvelSrc* aSource, SourceCameraHost& aHost,
                             std::optional<uint32_t> aReceived) {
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
  if (!aReceived) return true;
  char lText[160];
  if (*aReceived == 0) {
    snprintf(lText, sizeof(lText), "The camera sent an empty image (0 bytes) where the %ux%u image has %u.",
             lWidth, lHeight, lBytes);
  } else {
    snprintf(lText, sizeof(lText), "The camera's image changed: %u bytes came where the %ux%u image has %u.",
             *aReceived, lWidth, lHeight, lBytes);
  }
  EndForChange(aSource, lText, kRestart);
  return false;
}

// A captured image: its numbers on the buffer, and the images the device numbered that no grab
// brought, beyond those whose grabs failed (counted already). Numbers that start again (or stand
// still) are a device that restarted: true, for a look at its image registers before the image goes
// on.
bool CountCaptured(GstCorvelSrc* aSource, GstBuffer* aBuffer, const HostImageInfo& aInfo) {
  SrcState& lState = *aSource->mState;
  GST_BUFFER_OFFSET(aBuffer) = aInfo.mImageID;
  GST_BUFFER_OFFSET_END(aBuffer) = aInfo.mTimestamp;
  uint64_t lGap = 0;
  bool lRestarted = false;
  if (lState.mHaveImageID) {
    const uint32_t lStep = aInfo.mImageID - lState.mLastImageID;
    lRestarted = lStep == 0 || lStep >= kLargestGap;
    if (lStep > 1 + lState.mFailedInARow && !lRestarted) lGap = lStep - 1 - lState.mFailedInARow;
  }
  lState.mHaveImageID = true;
  lState.mLastImageID = aInfo.mImageID;
  lState.mFailedInARow = 0;
  if (lGap != 0) ReportLost(aSource, lGap, "the device's image numbers skipped");
  return lRestarted;
}

// The buffer's time: the pipeline's running time when its image was captured, whatever downstream
// does meanwhile.
void StampCapture(GstCorvelSrc* aSource, GstBuffer* aBuffer) {
  SrcState& lState = *aSource->mState;
  double lRate = 0;
  {
    std::lock_guard<std::mutex> lLock(lState.mLock);
    lRate = lState.mFrameRate;
  }
  if (lRate > 0) GST_BUFFER_DURATION(aBuffer) = GstClockTime(double(GST_SECOND) / lRate);
  GstClock* lClock = gst_element_get_clock(GST_ELEMENT(aSource));
  if (lClock == nullptr) return;
  const GstClockTime lNow = gst_clock_get_time(lClock);
  gst_object_unref(lClock);
  const GstClockTime lBase = gst_element_get_base_time(GST_ELEMENT(aSource));
  GST_BUFFER_PTS(aBuffer) = lNow > lBase ? lNow - lBase : 0;
}

enum class Capture { IMAGE, STOPPED, ENDED };

// One image of the device into a new buffer, on the capture thread. ENDED: the stream ends, with its
// error on the bus.
Capture CaptureOne(GstCorvelSrc* aSource, GstBuffer** aBuffer) {
  SrcState& lState = *aSource->mState;
  std::shared_ptr<SourceCameraHost> lHost;
  uint32_t lChannel = 0;
  OutputShape lShape;
  {
    std::lock_guard<std::mutex> lLock(lState.mLock);
    lHost = lState.mHost;
    lChannel = lState.mChannel;
    lShape = {lState.mFormat,
              lState.mWidth,
              lState.mHeight,
              lState.mStride,
              lState.mSize,
              lState.mImageBytes,
              lState.mBayerSource ? lState.mBayerFlag : 0};
  }
  if (lHost == nullptr) return Capture::STOPPED;
  const size_t lSize = lShape.mSize;
  const uint32_t lImageBytes = lShape.mImageBytes;
  const QvChannel lGrabChannel(lChannel, QvString(""));
  uint32_t lAborted = 0;
  for (;;) {
    // Marked before the stop is looked at: a stop either is seen here or finds the grab to abort.
    lState.mInGrab = true;
    if (lState.mCaptureStop) {
      lState.mInGrab = false;
      return Capture::STOPPED;
    }
    GstBuffer* lBuffer = gst_buffer_new_allocate(nullptr, lSize, nullptr);
    GstMapInfo lMap;
    if (lBuffer == nullptr || !gst_buffer_map(lBuffer, &lMap, GST_MAP_WRITE)) {
      lState.mInGrab = false;
      if (lBuffer != nullptr) gst_buffer_unref(lBuffer);
      GST_ELEMENT_ERROR(aSource, RESOURCE, NO_SPACE_LEFT, ("No memory for a buffer of %zu bytes.", lSize),
                        (nullptr));
      return Capture::ENDED;
    }
    HostImageInfo lInfo;
    bool lFilled = false;
    uint32_t lReceived = 0;
    const QvResult lResult = lHost->GrabImage(
        lGrabChannel, [&](const void* aData, uint32_t aDataSize, const HostImageInfo& aInfo) {
          lInfo = aInfo;
          lReceived = aDataSize;
          if (aDataSize == lImageBytes)
            lFilled = FillBuffer(lShape, *lHost, aData, aDataSize, lMap.data, lMap.size);
        });
    lState.mInGrab = false;
    gst_buffer_unmap(lBuffer, &lMap);
    if (lResult == QV_RESULT_OK && lFilled) {
      // A restart without a lost image is looked at at once, any other change within the interval;
      // the image that finds a change is not delivered.
      const bool lRestarted = CountCaptured(aSource, lBuffer, lInfo);
      const auto lNow = std::chrono::steady_clock::now();
      if (lRestarted || lNow >= lState.mShapeDue) {
        lState.mShapeDue = lNow + kShapeInterval;
        if (!StillTheNegotiatedImage(aSource, *lHost, std::nullopt)) {
          gst_buffer_unref(lBuffer);
          return Capture::ENDED;
        }
      }
      StampCapture(aSource, lBuffer);
      *aBuffer = lBuffer;
      return Capture::IMAGE;
    }
    gst_buffer_unref(lBuffer);
    if (lState.mCaptureStop) return Capture::STOPPED;
    if (lResult == QV_RESULT_OK && lReceived != lImageBytes) {
      StillTheNegotiatedImage(aSource, *lHost, lReceived);
      return Capture::ENDED;
    }
    if (lResult == QV_RESULT_OK) {
      GST_ELEMENT_ERROR(aSource, STREAM, FORMAT, ("The camera's image could not be converted."),
                        ("format %s", lShape.mFormat.mName.c_str()));
      return Capture::ENDED;
    }
    GST_DEBUG_OBJECT(aSource, "grab on channel %u: %s", lChannel, OstrelStatusMessage(lResult));
    // An abort meant for a grab of before a pause: the grab is made again.
    if (lResult == QV_RESULT_ABORTED && ++lAborted < kFailedGrabsInARow) continue;
    if (++lState.mFailedInARow < kFailedGrabsInARow && FrameOnlyLost(lResult, *lHost, lState.mCaptureStop)) {
      ReportLost(aSource, 1, OstrelStatusMessage(lResult));
      // A device that restarted may send another image now; what it sends is told by its registers.
      if (!StillTheNegotiatedImage(aSource, *lHost, std::nullopt)) return Capture::ENDED;
      lState.mShapeDue = std::chrono::steady_clock::now() + kShapeInterval;
      continue;
    }
    if (lState.mCaptureStop) return Capture::STOPPED;
    if (lResult == QV_RESULT_BUFFER_TOO_SMALL) {
      // Images too large for the buffer, grab after grab, while the registers name no change.
      EndForChange(aSource, "The camera's images are larger than the negotiated shape.",
                   "grab on channel " + std::to_string(lChannel) + ": " + OstrelStatusMessage(lResult));
      return Capture::ENDED;
    }
    GST_ELEMENT_ERROR(
        aSource, RESOURCE, READ, ("The camera stopped sending images."),
        ("grab on channel %u: %s (%u)", lChannel, OstrelStatusMessage(lResult), unsigned(lResult)));
    return Capture::ENDED;
  }
}

// Whether the capture has all the images num-buffers asks for. Under mQueueLock.
bool AllCaptured(const SrcState& aState) {
  return aState.mImagesWanted >= 0 && aState.mImagesCaptured >= aState.mImagesWanted;
}

// The capture thread: images at the camera's pace into the queue. A full queue drops its older image
// and counts it: a late downstream costs frames, never time. After the images num-buffers asks for it
// ends; the last of them is never dropped, so the stream holds their whole time.
void CaptureLoop(GstCorvelSrc* aSource) {
  SrcState& lState = *aSource->mState;
  Capture lCapture = Capture::IMAGE;
  while (lCapture == Capture::IMAGE) {
    GstBuffer* lBuffer = nullptr;
    lCapture = CaptureOne(aSource, &lBuffer);
    if (lCapture != Capture::IMAGE) break;
    // A full queue gives up its oldest image for the new one: a late downstream gets the camera's
    // current images, never ones older than the queue's time.
    bool lDropped = false;
    GstBuffer* lStale = nullptr;
    {
      std::lock_guard<std::mutex> lLock(lState.mQueueLock);
      if (lState.mCaptureStop) {
        lStale = lBuffer;
      } else {
        if (lState.mQueue.size() >= kQueueDepth) {
          lStale = lState.mQueue.front();
          lState.mQueue.pop_front();
          lDropped = true;
          ++lState.mDroppedUnposted;
        }
        lState.mQueue.push_back(lBuffer);
        ++lState.mImagesCaptured;
        if (AllCaptured(lState)) lCapture = Capture::STOPPED;
      }
    }
    if (lStale != nullptr) gst_buffer_unref(lStale);
    if (lDropped) {
      std::lock_guard<std::mutex> lLock(lState.mLock);
      ++lState.mDropped;
    }
    lState.mQueueChanged.notify_all();
  }
  {
    std::lock_guard<std::mutex> lLock(lState.mQueueLock);
    lState.mCaptureDone = true;
    lState.mCaptureEnded = lCapture == Capture::ENDED;
  }
  lState.mQueueChanged.notify_all();
}

// Ends a grab of the capture thread under way (or about to start).
void AbortCaptureGrab(GstCorvelSrc* aSource) {
  SrcState& lState = *aSource->mState;
  if (!lState.mInGrab) return;
  std::shared_ptr<SourceCameraHost> lHost;
  uint32_t lChannel = 0;
  {
    std::lock_guard<std::mutex> lLock(lState.mLock);
    lHost = lState.mHost;
    lChannel = lState.mChannel;
  }
  if (lHost != nullptr) lHost->AbortGrab(QvChannel(lChannel, QvString("")));
}

// Ends the capture thread and waits for it: a grab it is in, or was about to start, is aborted. From
// stop and finalize only.
void StopCapture(GstCorvelSrc* aSource) {
  SrcState& lState = *aSource->mState;
  if (!lState.mCapture.joinable()) return;
  {
    std::unique_lock<std::mutex> lLock(lState.mQueueLock);
    lState.mCaptureActive = false;
    lState.mCaptureStop = true;
    while (!lState.mCaptureDone) {
      lLock.unlock();
      AbortCaptureGrab(aSource);
      lLock.lock();
      if (!lState.mCaptureDone) lState.mQueueChanged.wait_for(lLock, kStopSlice);
    }
    ClearQueue(lState);
  }
  lState.mCapture.join();
}

// Starts the capture thread; the one a pause stopped has ended.
void StartCapture(GstCorvelSrc* aSource) {
  SrcState& lState = *aSource->mState;
  if (lState.mCapture.joinable()) lState.mCapture.join();
  {
    std::lock_guard<std::mutex> lLock(lState.mQueueLock);
    lState.mCaptureStop = false;
    lState.mCaptureActive = true;
    lState.mCaptureDone = false;
    lState.mCaptureEnded = false;
    lState.mDroppedUnposted = 0;
  }
  lState.mShapeDue = std::chrono::steady_clock::now() + kShapeInterval;
  lState.mCapture = std::thread(CaptureLoop, aSource);
}

// What create finds: a buffer (*aLast when it is the last of the images num-buffers asks for), a
// flush or an ended capture (its error on the bus) to return from at once, or the end of the stream.
enum class Taken { BUFFER, FLUSHING, END };
Taken TakeQueued(GstCorvelSrc* aSource, GstBuffer** aBuffer, uint64_t* aDropped, bool* aLast);

// The latency the element reports at most: a buffer is stamped when its image is whole, and waits at
// most the queue's length of frame periods for downstream. Without a frame rate of the camera: no bound
// known (GST_CLOCK_TIME_NONE). Under the state's lock.
GstClockTime MaxLatency(const SrcState& aState) {
  if (aState.mFrameRate <= 0) return GST_CLOCK_TIME_NONE;
  return GstClockTime(double(GST_SECOND) / aState.mFrameRate) * kQueueDepth;
}

// The pipeline's running time now; GST_CLOCK_TIME_NONE without a clock.
GstClockTime RunningTime(GstCorvelSrc* aSource) {
  GstClock* lClock = gst_element_get_clock(GST_ELEMENT(aSource));
  if (lClock == nullptr) return GST_CLOCK_TIME_NONE;
  const GstClockTime lNow = gst_clock_get_time(lClock);
  gst_object_unref(lClock);
  const GstClockTime lBase = gst_element_get_base_time(GST_ELEMENT(aSource));
  return lNow > lBase ? lNow - lBase : 0;
}

// The next captured buffer. After an error of the capture the stream stops without a flow error of its
// own: the error on the bus names the failure, and the base class would post a generic second one.
GstFlowReturn SrcCreate(GstPushSrc* aPush, GstBuffer** aBuffer) {
  GstCorvelSrc* lSource = GST_CORVEL_SRC(aPush);
  SrcState& lState = *lSource->mState;
  {
    std::lock_guard<std::mutex> lLock(lState.mLock);
    // A failed negotiation posted the element's error already.
    if (lState.mNegotiationFailed) return GST_FLOW_FLUSHING;
    if (lState.mHost == nullptr || !lState.mHaveFormat) return GST_FLOW_NOT_NEGOTIATED;
  }
  GstBuffer* lBuffer = nullptr;
  uint64_t lDropped = 0;
  GstClockTime lOldest = GST_CLOCK_TIME_NONE;
  {
    std::lock_guard<std::mutex> lLock(lState.mLock);
    lOldest = MaxLatency(lState);
  }
  // A buffer older than the latency the element reports is dropped rather than delivered (a camera
  // slower than its frame rate fills the queue over more than that time), and the next one is taken;
  // but not the stream's last, which has no newer image after it.
  for (;;) {
    if (lBuffer != nullptr) {
      gst_buffer_unref(lBuffer);
      lBuffer = nullptr;
      std::lock_guard<std::mutex> lLock(lState.mLock);
      ++lState.mDropped;
    }
    bool lLast = false;
    const Taken lTaken = TakeQueued(lSource, &lBuffer, &lDropped, &lLast);
    if (lTaken == Taken::FLUSHING) return GST_FLOW_FLUSHING;
    if (lTaken == Taken::END) {
      if (lDropped != 0) PostQos(lSource, GST_CLOCK_TIME_NONE);
      return GST_FLOW_EOS;
    }
    if (lLast || !GST_CLOCK_TIME_IS_VALID(lOldest) || !GST_BUFFER_PTS_IS_VALID(lBuffer)) break;
    const GstClockTime lNow = RunningTime(lSource);
    if (!GST_CLOCK_TIME_IS_VALID(lNow) || lNow <= GST_BUFFER_PTS(lBuffer) + lOldest) break;
    ++lDropped;
  }
  if (lDropped != 0) PostQos(lSource, GST_BUFFER_PTS(lBuffer));
  {
    std::lock_guard<std::mutex> lLock(lState.mLock);
    ++lState.mFrames;
  }
  *aBuffer = lBuffer;
  return GST_FLOW_OK;
}

// The oldest kept buffer into *aBuffer, waited for; with the dropped images not yet posted added to
// *aDropped. num-buffers counts the camera's images, the dropped ones too: the stream ends once the
// capture has that many and downstream what was kept of them, so it holds that many images' time
// however late downstream is.
Taken TakeQueued(GstCorvelSrc* aSource, GstBuffer** aBuffer, uint64_t* aDropped, bool* aLast) {
  SrcState& lState = *aSource->mState;
  {
    std::unique_lock<std::mutex> lLock(lState.mQueueLock);
    for (;;) {
      if (lState.mFlushing) return Taken::FLUSHING;
      if (!lState.mQueue.empty()) break;
      if (lState.mCaptureEnded) return Taken::FLUSHING;
      if (AllCaptured(lState)) {
        *aDropped += std::exchange(lState.mDroppedUnposted, 0);
        return Taken::END;
      }
      if (!lState.mCaptureActive && lState.mCaptureDone) {
        lLock.unlock();
        StartCapture(aSource);
        lLock.lock();
        continue;
      }
      if (!lState.mCaptureActive) {
        // The capture a pause stopped is still leaving a grab or a question to the device: waited for
        // here, where a flush or an end of stream still reaches this thread at once.
        lLock.unlock();
        AbortCaptureGrab(aSource);
        lLock.lock();
        if (!lState.mCaptureDone) lState.mQueueChanged.wait_for(lLock, kStopSlice);
        continue;
      }
      lState.mQueueChanged.wait(lLock);
    }
    *aBuffer = lState.mQueue.front();
    lState.mQueue.pop_front();
    *aLast = lState.mQueue.empty() && AllCaptured(lState);
    *aDropped += lState.mDroppedUnposted;
    lState.mDroppedUnposted = 0;
  }
  return Taken::BUFFER;
}

GstStateChangeReturn SrcChangeState(GstElement* aElement, GstStateChange aTransition) {
  const bool lStarting = aTransition == GST_STATE_CHANGE_READY_TO_PAUSED;
  if (lStarting && !Prepare(GST_BASE_SRC(aElement))) return GST_STATE_CHANGE_FAILURE;
  const GstStateChangeReturn lResult =
      GST_ELEMENT_CLASS(gst_corvel_src_parent_class)->change_state(aElement, aTransition);
  if (lStarting && lResult == GST_STATE_CHANGE_FAILURE) SrcStop(GST_BASE_SRC(aElement));
  return lResult;
}

gboolean SrcQuery(GstBaseSrc* aBase, GstQuery* aQuery) {
  if (GST_QUERY_TYPE(aQuery) != GST_QUERY_LATENCY)
    return GST_BASE_SRC_CLASS(gst_corvel_src_parent_class)->query(aBase, aQuery);
  SrcState& lState = State(aBase);
  GstClockTime lFrame = 0, lMax = GST_CLOCK_TIME_NONE;
  {
    std::lock_guard<std::mutex> lLock(lState.mLock);
    if (lState.mHost == nullptr) return FALSE;
    // A buffer is stamped when its image is whole: it may be a frame late on its exposure. No buffer
    // older than the maximum is delivered.
    if (lState.mFrameRate > 0) lFrame = GstClockTime(double(GST_SECOND) / lState.mFrameRate);
    lMax = MaxLatency(lState);
  }
  gst_query_set_latency(aQuery, TRUE, lFrame, lMax);
  return TRUE;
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
  StopCapture(lSource);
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

  lElement->change_state = SrcChangeState;
  lBase->start = SrcStart;
  lBase->stop = SrcStop;
  lBase->get_caps = SrcGetCaps;
  lBase->set_caps = SrcSetCaps;
  lBase->negotiate = SrcNegotiate;
  lBase->unlock = SrcUnlock;
  lBase->unlock_stop = SrcUnlockStop;
  lBase->query = SrcQuery;
  lPush->create = SrcCreate;

  gst_type_mark_as_plugin_api(GST_TYPE_CORVEL_SRC_ROW_ORDER, GstPluginAPIFlags(0));
}

static void gst_corvel_src_init(GstCorvelSrc* aSource) {
  aSource->mState = new SrcState;
  GstBaseSrc* lBase = GST_BASE_SRC(aSource);
  gst_base_src_set_live(lBase, TRUE);
  gst_base_src_set_format(lBase, GST_FORMAT_TIME);
}
