#include "GstCorvelSrc.h"

#include <gst/video/video.h>
#include <qvp/file_read.h>
#include <qvp/private_profile.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CameraHost.h"
#include "CorvelSrcCapture.h"
#include "CorvelSrcFormats.h"
#include "QvDevice.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"

// Not static: the capture thread's file logs in it too.
GST_DEBUG_CATEGORY(gst_corvel_src_debug);
#define GST_CAT_DEFAULT gst_corvel_src_debug

namespace {

using corvelsrc::OutputFormat;
using corvelsrc::OutputKind;

enum { PROP_0, PROP_CONFIG_FILE, PROP_CHANNEL, PROP_ROW_ORDER, PROP_DEVICE, PROP_STATISTICS };

// The element's C++ state: GObject gives the instance zeroed C memory, so it lives here.
struct SrcState {
  explicit SrcState(GstElement* aElement) : mCapture(aElement) {}

  // Properties and what the element started with; never held across a grab or a wait.
  std::mutex mLock;
  std::string mConfigFile;
  bool mConfigFileSet = false;
  uint32_t mChannel = 0;
  int32_t mRowOrder = 0;
  bool mRowOrderSet = false;
  std::string mDevice;

  // From start to stop.
  std::shared_ptr<SourceCameraHost> mHost;
  std::vector<OutputFormat> mFormats;
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
  uint32_t mBayerFlag = 0;
  double mFrameRate = 0;
  bool mBayerSource = false;

  // The element posted an error of its own since it started: the base class's generic "Internal data
  // stream error" that follows it when the stream stops is not posted.
  std::atomic<bool> mOwnError{false};

  // The capture thread and its queue.
  corvelsrc::Capture mCapture;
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

GstStructure* Statistics(const SrcState& aState) {
  const corvelsrc::CaptureCounts lCounts = aState.mCapture.Counts();
  return gst_structure_new("application/x-corvelsrc-stats", "frames", G_TYPE_UINT64, guint64(lCounts.mFrames),
                           "lost", G_TYPE_UINT64, guint64(lCounts.mLost), "dropped", G_TYPE_UINT64,
                           guint64(lCounts.mDropped), nullptr);
}

uint32_t ImageBytes(PixelTypeID aType, uint32_t aWidth, uint32_t aHeight) {
  return QvPixelTypeFactory::GetPixelType(aType).GetBufferSizeFor(aWidth, aHeight);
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

// The settings file the host reads and writes, which the capture filter's property page edits too.
std::string SettingsFilePath() { return SourceCameraHost::SettingsFolder() + "/CorvelDShowSource.ini"; }

// Where the name of a configuration file the property did not give came from, for the start's error:
// the settings file, when it names one (the name a start wrote back there, or a user); else the
// installation's default, which goes without saying.
std::string ConfigNameOrigin() {
  const std::string lSettings = SettingsFilePath();
  if (qvp::GetPrivateProfileString("GENERAL", "CONFIG_FILE", "", lSettings).empty()) return "";
  return " (named by the element's settings file " + lSettings + ")";
}

// A configuration file's name as the settings file keeps it: absolute, so that a later start from
// another folder finds the same file. A relative name is resolved from this folder.
std::string AbsolutePath(const std::string& aPath) {
  const std::filesystem::path lPath(aPath);
  if (lPath.is_absolute()) return aPath;
  std::error_code lError;
  const std::filesystem::path lResolved = std::filesystem::weakly_canonical(lPath, lError);
  return lError ? aPath : lResolved.string();
}

// The settings file the host reads: when it is there but cannot be read whole, the start fails naming
// it, rather than going on with the installation's configuration as if the user had set nothing.
bool SettingsFileReadable(GstBaseSrc* aBase) {
  const std::string lPath = SettingsFilePath();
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
  SrcState& lState = State(aBase);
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
  lState.mOwnError = false;
  if (!SettingsFileReadable(aBase)) return false;
  // The host reads the settings file when it is made; what the properties say replaces its values,
  // and is what it writes back, as the filter's property page does.
  const std::string lConfigPath = lConfigSet ? lConfigFile : SourceCameraHost::ConfigPathSetting();
  bool lMade = false;
  std::shared_ptr<SourceCameraHost> lHost = AcquireDeviceHost(DeviceKey(lConfigPath, lDevice), &lMade);
  if (lOrderSet) lHost->ExchangeRowOrder(lOrder);
  if (lMade || !lHost->HasCamera()) {
    lHost->SetEntryName(lDevice);
    // Every configuration the application takes, connected as it connects it.
    lHost->SetConnectAsApplication(true);
    if (!lHost->Connect(nullptr, lConfigPath)) {
      // The reason in the message itself: the loader's text names the file, where it stops making sense
      // and why, and is what a user reads first; with where the name came from when no property gave it.
      const std::string lOrigin = lConfigSet ? "" : ConfigNameOrigin();
      GST_ELEMENT_ERROR(aBase, RESOURCE, OPEN_READ,
                        ("Could not connect the camera of \"%s\"%s: %s", lConfigPath.c_str(), lOrigin.c_str(),
                         lHost->ErrorText().c_str()),
                        ("configuration file %s", lConfigPath.c_str()));
      return false;
    }
  }
  // Only a configuration that loaded is written back to the settings file, for the next start without
  // the property, and by a name that holds from any folder.
  lHost->SetConfigPath(AbsolutePath(lConfigPath));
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
  corvelsrc::CaptureSource lCamera;
  lCamera.mHaveDeviceShape = corvelsrc::ReadDeviceShape(*lHost, &lCamera.mDeviceShape);
  lCamera.mChannel = lChannel;
  lCamera.mWidth = lHost->Width();
  lCamera.mHeight = lHost->Height();
  lCamera.mImageBytes = ImageBytes(lType, lCamera.mWidth, lCamera.mHeight);
  lCamera.mFrameRate = lHost->FrameRate();
  lCamera.mHost = lHost;
  lState.mCapture.Open(std::move(lCamera));
  std::lock_guard<std::mutex> lLock(lState.mLock);
  lState.mFormats = std::move(lFormats);
  lState.mWidth = lHost->Width();
  lState.mHeight = lHost->Height();
  lState.mBayerFlag = lHost->BayerFlag();
  lState.mBayerSource = lType == BAYER_RGB_8 || lType == BAYER_RGGB_8 ||
                        ((lType & PIXEL_TYPE_COLORSPACE_MASK) == PIXEL_TYPE_RGB && (lType & 0xF0) == 0x10);
  lState.mFrameRate = lHost->FrameRate();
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

gboolean SrcStop(GstBaseSrc* aBase) {
  SrcState& lState = State(aBase);
  // The capture lets its hold of the host go as well.
  lState.mCapture.Close();
  std::shared_ptr<SourceCameraHost> lHost;
  {
    std::lock_guard<std::mutex> lLock(lState.mLock);
    lHost.swap(lState.mHost);
    lState.mFormats.clear();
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
  corvelsrc::OutputShape lShape;
  {
    std::lock_guard<std::mutex> lLock(lState.mLock);
    const auto lFormat =
        std::find_if(lState.mFormats.begin(), lState.mFormats.end(), [&](const OutputFormat& aOne) {
          return (aOne.mKind == OutputKind::BAYER) == lBayer &&
                 (lBayer || (lName != nullptr && aOne.mName == lName));
        });
    if (lFormat == lState.mFormats.end()) {
      GST_ERROR_OBJECT(aBase, "caps %" GST_PTR_FORMAT " are none of the camera's", aCaps);
      return FALSE;
    }
    lShape.mFormat = *lFormat;
    lShape.mFlags = lState.mBayerSource ? lState.mBayerFlag : 0;
    if (lBayer) {
      lShape.mStride = corvelsrc::OutputStride(lState.mWidth, lFormat->mBytesPerPixel);
      lShape.mSize = size_t(lShape.mStride) * lState.mHeight;
    }
  }
  if (!lBayer) {
    GstVideoInfo lInfo;
    if (!gst_video_info_from_caps(&lInfo, aCaps)) return FALSE;
    lShape.mStride = uint32_t(GST_VIDEO_INFO_PLANE_STRIDE(&lInfo, 0));
    lShape.mSize = GST_VIDEO_INFO_SIZE(&lInfo);
  }
  lState.mCapture.SetShape(lShape);
  GST_DEBUG_OBJECT(aBase, "format %s, stride %u", lName != nullptr ? lName : "?", lShape.mStride);
  return TRUE;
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
// which names what the camera sends and what downstream asks for. The base class then stops the stream
// as not negotiated; its generic "Internal data stream error" is not posted after the element's own
// (SrcPostMessage).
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
  }
  if (lDownstream != nullptr) gst_caps_unref(lDownstream);
  GST_ELEMENT_ERROR(aBase, CORE, NEGOTIATION,
                    ("The camera sends %s; downstream asks for %s.", lCamera.c_str(), lAsks.c_str()),
                    ("%s", lDetail.c_str()));
  return FALSE;
}

// A pause, a flush, an end of stream or a stop: create returns at once, the capture ends (without
// waiting here for a grab or a question to the device under way) and what it kept is stale.
gboolean SrcUnlock(GstBaseSrc* aBase) {
  State(aBase).mCapture.Unlock();
  return TRUE;
}

gboolean SrcUnlockStop(GstBaseSrc* aBase) {
  State(aBase).mCapture.UnlockStop();
  return TRUE;
}

// The next captured buffer. num-buffers is the base class's: that many buffers delivered, each the
// camera's newest image when downstream asks, and then the end of the stream, which the base class
// sends without asking for another; after the last the capture stops.
GstFlowReturn SrcCreate(GstPushSrc* aPush, GstBuffer** aBuffer) {
  corvelsrc::Capture& lCapture = State(aPush).mCapture;
  switch (lCapture.Take(aBuffer)) {
    case corvelsrc::Capture::Taken::BUFFER:
      // The base class counted this buffer before asking for it.
      if (GST_BASE_SRC(aPush)->num_buffers_left == 0) lCapture.Stop();
      return GST_FLOW_OK;
    case corvelsrc::Capture::Taken::ERROR:
      // The capture's error is on the bus; the base class's generic one is not posted after it.
      return GST_FLOW_ERROR;
    case corvelsrc::Capture::Taken::FLUSHING:
      break;
  }
  return GST_FLOW_FLUSHING;
}

// Every failure is one error on the bus, the element's own: the generic "Internal data stream error"
// (GST_ELEMENT_FLOW_ERROR, which names its flow return in the message's details) that the base class
// posts when the stream stops after a failed negotiation or a create that failed is dropped when the
// element has posted its own error since it started. Any other message goes on to the bus.
gboolean SrcPostMessage(GstElement* aElement, GstMessage* aMessage) {
  SrcState& lState = State(aElement);
  if (GST_MESSAGE_TYPE(aMessage) == GST_MESSAGE_ERROR && GST_MESSAGE_SRC(aMessage) == GST_OBJECT(aElement)) {
    const GstStructure* lDetails = nullptr;
    gst_message_parse_error_details(aMessage, &lDetails);
    const bool lGeneric = lDetails != nullptr && gst_structure_has_field(lDetails, "flow-return");
    if (lGeneric && lState.mOwnError) {
      GST_DEBUG_OBJECT(aElement, "the stream stopped after the element's own error: %" GST_PTR_FORMAT,
                       lDetails);
      gst_message_unref(aMessage);
      return TRUE;
    }
    if (!lGeneric) lState.mOwnError = true;
  }
  return GST_ELEMENT_CLASS(gst_corvel_src_parent_class)->post_message(aElement, aMessage);
}

// The device is connected here, on the way to PAUSED before the base class's start, rather than in the
// start hook: a start hook that fails makes the base class post its own "Failed to start" error after the
// element's, a second message with no flow return to tell it by. start only says whether this did.
// The capture runs while the element plays: it stops once the base class has paused (which does not
// unlock a live source's create), and goes on when PLAYING asks for a buffer again.
GstStateChangeReturn SrcChangeState(GstElement* aElement, GstStateChange aTransition) {
  const bool lStarting = aTransition == GST_STATE_CHANGE_READY_TO_PAUSED;
  if (lStarting && !Prepare(GST_BASE_SRC(aElement))) return GST_STATE_CHANGE_FAILURE;
  if (aTransition == GST_STATE_CHANGE_PAUSED_TO_PLAYING) State(aElement).mCapture.Play();
  const GstStateChangeReturn lResult =
      GST_ELEMENT_CLASS(gst_corvel_src_parent_class)->change_state(aElement, aTransition);
  if (aTransition == GST_STATE_CHANGE_PLAYING_TO_PAUSED) State(aElement).mCapture.Pause();
  if (lStarting && lResult == GST_STATE_CHANGE_FAILURE) SrcStop(GST_BASE_SRC(aElement));
  return lResult;
}

gboolean SrcQuery(GstBaseSrc* aBase, GstQuery* aQuery) {
  if (GST_QUERY_TYPE(aQuery) != GST_QUERY_LATENCY)
    return GST_BASE_SRC_CLASS(gst_corvel_src_parent_class)->query(aBase, aQuery);
  SrcState& lState = State(aBase);
  double lRate = 0;
  {
    std::lock_guard<std::mutex> lLock(lState.mLock);
    if (lState.mHost == nullptr) return FALSE;
    lRate = lState.mFrameRate;
  }
  // A buffer is stamped when its image is whole: it may be a frame late on its exposure. It waits in the
  // queue two frame periods at most: no older buffer is delivered.
  gst_query_set_latency(aQuery, TRUE, corvelsrc::MinLatency(lRate), corvelsrc::MaxLatency(lRate));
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
  // The capture thread ends while the state it posts its messages through is whole.
  lSource->mState->mCapture.Close();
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
  lElement->post_message = SrcPostMessage;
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
  aSource->mState = new SrcState(GST_ELEMENT(aSource));
  GstBaseSrc* lBase = GST_BASE_SRC(aSource);
  gst_base_src_set_live(lBase, TRUE);
  gst_base_src_set_format(lBase, GST_FORMAT_TIME);
}
