// corvelsrc in this process through the GStreamer API, against qv-simdevice on the test's own loopback
// address: buffers of the device's ramp (grey, 8 bits), colour through the kit's converters, Bayer
// mosaics, the row order of the property and of the settings file it shares with the capture filter,
// state changes in a row, a device that dies and one that comes back with another image size, and
// configurations it cannot use.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CameraHost.h"
#include "QvCameraInterface.h"
#include "QvCameraLimits.h"
#include "QvCameraRegistry.h"
#include "QvCommandPackets.h"
#include "QvConfig.h"
#include "QvGrabber.h"
#include "QvPixelConverter.h"
#include "QvPixelTypeFactory.h"
#include "QvXMLDocument.h"
#include "qv_address.h"
#include "net_lab.h"
#include "qv_test.h"
#include "qv_test_camera.h"
#include "qv_wait.h"
#include "spawned_program.h"
#include "host_configuration.h"
#include "temp_folder.h"

namespace {

// Bound of every wait for a sample or a bus message: well above the device's time-outs of the
// configuration (answers 200 ms, first packet 1 s, heartbeat expiry 300 ms).
constexpr GstClockTime kWait = 20 * GST_SECOND;
constexpr const char* kCamera = "GStreamer Test Camera";
// The same with a frame rate of its own.
constexpr const char* kTimedCamera = "GStreamer Timed Test Camera";

// GStreamer once for the program, with the application sink registered by hand: the tests load no
// plug-in but the one under test.
class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    gst_element_register(nullptr, "appsink", GST_RANK_NONE, GST_TYPE_APP_SINK);
  }
  void TearDown() override { gst_deinit(); }
};
const ::testing::Environment* gEnvironment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

// The simulated device program.
class DeviceProgram : public qvtest::SpawnedProgram {
 public:
  explicit DeviceProgram(std::vector<std::string> aArguments)
      : SpawnedProgram(QV_SIMDEVICE, std::move(aArguments)) {}
};

struct DeviceShape {
  uint32_t mWidth = 64;
  uint32_t mHeight = 32;
  PixelTypeID mPixelType = GRAYSCALE_8;
  // The camera's Bayer phase (the converters' flag).
  uint32_t mBayerFlag = QvPixelConverter::FLAG_BAYER_RGGB;
  // Frames a second: 0 for a camera class without a frame rate.
  double mFrameRate = 0;
  // The images the device sends a second at most, whatever the camera class says (0: as fast as they
  // go): a fast camera's pace, which a downstream that takes each buffer as it comes keeps up with.
  uint32_t mDeviceRate = 100;
};

// The device program, a configuration naming it with the camera's settings saved beside it, and a user
// configuration folder of the test's own for the settings file.
class GstBench {
 public:
  // aFaults: faults of the device's image stream, as qv-simdevice's options. aAddress: the device's.
  explicit GstBench(DeviceShape aShape = {}, std::vector<std::string> aFaults = {},
                    std::string aAddress = qvtest::OwnAddress("127.124."))
      : mAddress(std::move(aAddress)) {
    QvCameraLimits lLimits = qvtest::GreyTestCameraLimits(4096, 1, 1);
    lLimits.AddPixelTypeInfo(QvString("Grayscale 16"), GRAYSCALE_16, 1);
    lLimits.AddPixelTypeInfo(QvString("Bayer RGGB 8"), BAYER_RGGB_8, 1);
    qvtest::RegisterTestCamera(0x7F24, kCamera, lLimits);
    lLimits.mFrameRateMin = 1;
    lLimits.mFrameRateMax = 100;
    qvtest::RegisterTestCamera(0x7F25, kTimedCamera, lLimits);
    StartDevice(aShape, aFaults);
  }

  // aWriteConfiguration false: a device that restarts with another image while the configuration, and
  // the host that read it, stay as they were.
  void StartDevice(DeviceShape aShape, const std::vector<std::string>& aFaults = {},
                   bool aWriteConfiguration = true) {
    mShape = aShape;
    mDevice.reset();
    const bool lBayer = aShape.mPixelType == BAYER_RGGB_8;
    const bool lDeep = aShape.mPixelType == GRAYSCALE_16;
    std::vector<std::string> lArguments{"--address",
                                        mAddress,
                                        "--size",
                                        std::to_string(aShape.mWidth) + "x" + std::to_string(aShape.mHeight),
                                        "--fps",
                                        std::to_string(aShape.mDeviceRate),
                                        "--firmware-version",
                                        "4.0",
                                        "--module-id",
                                        "2",
                                        "--pattern",
                                        lBayer ? "bayer" : "ramp",
                                        "--pixel-bytes",
                                        lDeep ? "2" : "1"};
    lArguments.insert(lArguments.end(), aFaults.begin(), aFaults.end());
    mDevice = std::make_unique<DeviceProgram>(lArguments);
    ASSERT_TRUE(mDevice->WaitForOutput("serving")) << "qv-simdevice did not start:\n" << mDevice->Text();
    if (aWriteConfiguration) WriteConfiguration();
  }
  void KillDevice() { mDevice->Kill(); }
  // Killed and started again at once with another image.
  void RestartDevice(DeviceShape aShape) {
    KillDevice();
    StartDevice(aShape, {}, false);
  }
  // The host waits aAnswer ms for each answer and aFirstPacket ms for an image's first packet: a device
  // killed and started again refuses commands until it is back, so a grab that waits long enough for
  // the start, and a question whose tries give the device time to answer, find it restarted. aRequest
  // ms: how long the link lets a reception bring nothing (0: the device's default, 5 s), more than
  // aFirstPacket where the grab waits longer than that.
  void SetTimeouts(uint32_t aAnswer, uint32_t aFirstPacket, uint32_t aRequest = 0) {
    mAnswerTimeout = aAnswer;
    mFirstPacketTimeout = aFirstPacket;
    mRequestTimeout = aRequest;
    WriteConfiguration();
  }
  const std::string& Address() const { return mAddress; }

  std::string ConfigPath() const { return mFolder.File("config.xml"); }
  std::string SettingsPath() const { return mFolder.File("config-home/Durnex Inc./CorvelDShowSource.ini"); }
  const DeviceShape& Shape() const { return mShape; }

  void WriteSettings(const std::string& aText) {
    std::filesystem::create_directories(mFolder.File("config-home/Durnex Inc."));
    qvtest::WriteFile(SettingsPath(), aText);
  }

 private:
  void WriteConfiguration() {
    qvtest::WriteHostConfiguration(
        ConfigPath(),
        {mAddress, "Lab camera", mShape.mFrameRate > 0 ? kTimedCamera : kCamera, mShape.mWidth,
         mShape.mHeight,
         [this](QvCameraInterface& aCamera) {
           EXPECT_EQ(QV_RESULT_OK, aCamera.SetPixelType(mShape.mPixelType)) << qvtest::LastError(aCamera);
           EXPECT_EQ(QV_RESULT_OK, aCamera.SetBayerFlag(mShape.mBayerFlag, false))
               << qvtest::LastError(aCamera);
           if (mShape.mFrameRate > 0) {
             EXPECT_EQ(QV_RESULT_OK, aCamera.SetParameter(camera_parameter::FRAME_RATE, mShape.mFrameRate))
                 << qvtest::LastError(aCamera);
           }
         },
         mAnswerTimeout, mFirstPacketTimeout, mRequestTimeout});
  }

  qvtest::TempFolder mFolder;
  qvtest::ScopedEnv mConfigHome{"XDG_CONFIG_HOME", mFolder.File("config-home").c_str()};
  std::string mAddress;
  DeviceShape mShape;
  uint32_t mAnswerTimeout = 200;
  uint32_t mFirstPacketTimeout = 1000;
  uint32_t mRequestTimeout = 0;
  std::unique_ptr<DeviceProgram> mDevice;
};

// The simulated device's ramp: x + y (plus its pattern offset), except the frame counter and channel in
// the first 8 bytes.
uint8_t Ramp(uint32_t aX, uint32_t aY, uint8_t aOffset = 0) { return uint8_t(aX + aY + aOffset); }

struct Sample {
  std::string mCapsName;
  std::string mFormat;
  int mWidth = 0;
  int mHeight = 0;
  int mRateNumerator = -1;
  int mRateDenominator = -1;
  std::vector<uint8_t> mData;
  GstClockTime mPts = GST_CLOCK_TIME_NONE;
  guint64 mOffset = 0;
};

// A pipeline "corvelsrc <properties> ! appsink caps=<caps>", its bus, and the samples it delivers.
class Pipeline {
 public:
  explicit Pipeline(const std::string& aSource, const std::string& aCaps = "") {
    std::string lText = "corvelsrc name=src " + aSource + " ! appsink name=sink sync=false";
    if (!aCaps.empty()) lText += " caps=\"" + aCaps + "\"";
    GError* lError = nullptr;
    mPipeline = gst_parse_launch(lText.c_str(), &lError);
    if (lError != nullptr) {
      ADD_FAILURE() << lText << ": " << lError->message;
      g_error_free(lError);
    }
    if (mPipeline == nullptr) return;
    mSource = gst_bin_get_by_name(GST_BIN(mPipeline), "src");
    mSink = gst_bin_get_by_name(GST_BIN(mPipeline), "sink");
    mBus = gst_element_get_bus(mPipeline);
  }
  ~Pipeline() {
    if (mPipeline != nullptr) gst_element_set_state(mPipeline, GST_STATE_NULL);
    if (mHeldError != nullptr) gst_message_unref(mHeldError);
    if (mBus != nullptr) gst_object_unref(mBus);
    if (mSink != nullptr) gst_object_unref(mSink);
    if (mSource != nullptr) gst_object_unref(mSource);
    if (mPipeline != nullptr) gst_object_unref(mPipeline);
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  bool Valid() const { return mSink != nullptr; }
  GstElement* Source() const { return mSource; }
  GstElement* Sink() const { return mSink; }

  GstStateChangeReturn SetState(GstState aState) {
    GstStateChangeReturn lResult = gst_element_set_state(mPipeline, aState);
    if (lResult == GST_STATE_CHANGE_ASYNC)
      lResult = gst_element_get_state(mPipeline, nullptr, nullptr, kWait);
    return lResult;
  }

  GstElement* Element() const { return mPipeline; }
  // The next sample, waited for at most kWait; false at the end of the stream or after the wait.
  bool Pull(Sample* aSample, GstClockTime aWait = kWait) {
    GstSample* lSample = gst_app_sink_try_pull_sample(GST_APP_SINK(mSink), aWait);
    if (lSample == nullptr) return false;
    const GstStructure* lStructure = gst_caps_get_structure(gst_sample_get_caps(lSample), 0);
    aSample->mCapsName = gst_structure_get_name(lStructure);
    const char* lFormat = gst_structure_get_string(lStructure, "format");
    aSample->mFormat = lFormat != nullptr ? lFormat : "";
    gst_structure_get_int(lStructure, "width", &aSample->mWidth);
    gst_structure_get_int(lStructure, "height", &aSample->mHeight);
    gst_structure_get_fraction(lStructure, "framerate", &aSample->mRateNumerator, &aSample->mRateDenominator);
    GstBuffer* lBuffer = gst_sample_get_buffer(lSample);
    GstMapInfo lMap;
    if (gst_buffer_map(lBuffer, &lMap, GST_MAP_READ)) {
      aSample->mData.assign(lMap.data, lMap.data + lMap.size);
      gst_buffer_unmap(lBuffer, &lMap);
    }
    aSample->mPts = GST_BUFFER_PTS(lBuffer);
    aSample->mOffset = GST_BUFFER_OFFSET(lBuffer);
    gst_sample_unref(lSample);
    return true;
  }
  bool PullNow(Sample* aSample) { return Pull(aSample, 0); }
  // The next sample, or false as soon as an error is on the bus (kept for WaitFor), at the end of the
  // stream, or after kWait: a stream that ended with an error is not waited for to the bound.
  bool PullUnlessError(Sample* aSample, GstClockTime aWait = kWait) {
    constexpr GstClockTime kSlice = 50 * GST_MSECOND;
    for (GstClockTime lWaited = 0; lWaited < aWait; lWaited += kSlice) {
      if (Pull(aSample, kSlice)) return true;
      if (mHeldError == nullptr) mHeldError = gst_bus_pop_filtered(mBus, GST_MESSAGE_ERROR);
      if (AtEnd() || mHeldError != nullptr) return false;
    }
    return false;
  }
  bool AtEnd() const { return gst_app_sink_is_eos(GST_APP_SINK(mSink)); }

  // The first message of aTypes on the bus within aWait, or null; the caller unrefs it.
  GstMessage* WaitFor(GstMessageType aTypes, GstClockTime aWait = kWait) {
    if (mHeldError != nullptr && (aTypes & GST_MESSAGE_ERROR) != 0) return std::exchange(mHeldError, nullptr);
    return gst_bus_timed_pop_filtered(mBus, aWait, aTypes);
  }
  // The errors still on the bus, as text: after the pipeline went to NULL, whatever followed the
  // first error.
  std::string ErrorsLeft() {
    std::string lText;
    while (GstMessage* lMessage = gst_bus_pop_filtered(mBus, GST_MESSAGE_ERROR)) {
      GError* lError = nullptr;
      gst_message_parse_error(lMessage, &lError, nullptr);
      lText += std::string(lError->message) + "\n";
      g_error_free(lError);
      gst_message_unref(lMessage);
    }
    return lText;
  }
  // Errors and warnings posted so far, as text; aBesides: messages it leaves out.
  std::string Problems(const std::regex* aBesides = nullptr) {
    std::string lText;
    while (GstMessage* lMessage =
               gst_bus_pop_filtered(mBus, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))) {
      GError* lError = nullptr;
      gchar* lDebug = nullptr;
      if (GST_MESSAGE_TYPE(lMessage) == GST_MESSAGE_ERROR) {
        gst_message_parse_error(lMessage, &lError, &lDebug);
      } else {
        gst_message_parse_warning(lMessage, &lError, &lDebug);
      }
      if (aBesides == nullptr || !std::regex_match(lError->message, *aBesides))
        lText += std::string(lError->message) + " (" + (lDebug != nullptr ? lDebug : "") + ")\n";
      g_error_free(lError);
      g_free(lDebug);
      gst_message_unref(lMessage);
    }
    return lText;
  }

  guint64 Statistic(const char* aName) const {
    GstStructure* lStatistics = nullptr;
    g_object_get(mSource, "statistics", &lStatistics, nullptr);
    guint64 lValue = 0;
    if (lStatistics != nullptr) {
      gst_structure_get_uint64(lStatistics, aName, &lValue);
      gst_structure_free(lStatistics);
    }
    return lValue;
  }

 private:
  GstElement* mPipeline = nullptr;
  GstElement* mSource = nullptr;
  GstElement* mSink = nullptr;
  GstBus* mBus = nullptr;
  // An error PullUnlessError took off the bus, until WaitFor hands it over.
  GstMessage* mHeldError = nullptr;
};

std::string ErrorText(GstMessage* aMessage) {
  GError* lError = nullptr;
  gchar* lDebug = nullptr;
  gst_message_parse_error(aMessage, &lError, &lDebug);
  std::string lText = std::string(lError->message) + " (" + (lDebug != nullptr ? lDebug : "") + ")";
  g_error_free(lError);
  g_free(lDebug);
  return lText;
}

// The end of a stream without images in the words of the kit's programs: the device at aAddress stopped
// answering (no image for some seconds, or the connection's last failure), or it answers while grab
// after grab brings no image (the programs' count of failed grabs with their cause).
std::regex NoImagesWords(const std::string& aAddress, bool aAnswers) {
  const std::string lDevice = "the device at " + std::regex_replace(aAddress, std::regex("\\."), "\\.");
  if (aAnswers)
    return std::regex(
        "^The camera stopped sending images: 10 grabs in a row failed: the device answered, but its images "
        "did not arrive\\.");
  return std::regex("^The camera stopped sending images: " + lDevice +
                    " stopped answering; (no image for [0-9]+\\.[0-9] s|the last failure: .*)\\.|^The camera "
                    "stopped sending images: 10 grabs "
                    "in a row failed: the device stopped answering\\.");
}

// Every pixel of a GRAY8 buffer with rows of aStride bytes is the ramp, rows in the order given.
::testing::AssertionResult HoldsRamp(const Sample& aSample, uint32_t aWidth, uint32_t aHeight, bool aBottomUp,
                                     uint8_t aOffset = 0) {
  const uint32_t lStride = (aWidth + 3) & ~3u;
  if (aSample.mData.size() < size_t(lStride) * aHeight)
    return ::testing::AssertionFailure() << "the buffer holds " << aSample.mData.size() << " bytes";
  for (uint32_t y = 0; y < aHeight; ++y) {
    const uint32_t lRow = aBottomUp ? aHeight - 1 - y : y;
    for (uint32_t x = y == 0 ? 8 : 0; x < aWidth; ++x) {
      const uint8_t lValue = aSample.mData[size_t(lRow) * lStride + x];
      if (lValue != Ramp(x, y, aOffset))
        return ::testing::AssertionFailure()
               << "image pixel " << x << "," << y << " (buffer row " << lRow << ") is " << int(lValue)
               << ", not " << int(Ramp(x, y, aOffset));
    }
  }
  return ::testing::AssertionSuccess();
}

// Every pixel of a buffer is the ramp in the size its caps say: one grey byte, or the grey value in the
// blue, green and red bytes of a 4-byte pixel (rows of whole 32-bit words).
::testing::AssertionResult HoldsRampOfItsCaps(const Sample& aSample, uint32_t aBytesPerPixel) {
  const uint32_t lWidth = uint32_t(aSample.mWidth), lHeight = uint32_t(aSample.mHeight);
  const uint32_t lStride = (lWidth * aBytesPerPixel + 3) & ~3u;
  if (aSample.mData.size() != size_t(lStride) * lHeight)
    return ::testing::AssertionFailure()
           << "a " << lWidth << "x" << lHeight << " buffer holds " << aSample.mData.size() << " bytes";
  for (uint32_t y = 0; y < lHeight; ++y) {
    for (uint32_t x = y == 0 ? 8 : 0; x < lWidth; ++x) {
      for (uint32_t c = 0; c < std::min<uint32_t>(aBytesPerPixel, 3); ++c) {
        const uint8_t lValue = aSample.mData[size_t(y) * lStride + size_t(x) * aBytesPerPixel + c];
        if (lValue != Ramp(x, y))
          return ::testing::AssertionFailure()
                 << "pixel " << x << "," << y << " of a " << lWidth << "x" << lHeight << " buffer is "
                 << int(lValue) << ", not " << int(Ramp(x, y));
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// The element's threads, by the names the system gives them: its streaming thread, which GStreamer names
// after the source's pad ("src:src"), and the capture thread that one starts, which bears the same name
// until it names itself.
int SourceThreads() {
  int lCount = 0;
  for (const auto& lEntry : std::filesystem::directory_iterator("/proc/self/task")) {
    const std::string lName = qvtest::ReadFile(lEntry.path().string() + "/comm");
    if (lName == "src:src\n" || lName == "corvelsrc-grab\n") ++lCount;
  }
  return lCount;
}

std::string Source(const GstBench& aBench, const std::string& aMore = "") {
  return "config-file=\"" + aBench.ConfigPath() + "\" " + aMore;
}

}  // namespace

TEST(CorvelSrc, SixtyBuffersOfTheDevicesRampAsGray8) {
  GstBench lBench;
  Pipeline lPipeline(Source(lBench, "num-buffers=60"), "video/x-raw,format=GRAY8");
  ASSERT_TRUE(lPipeline.Valid());
  ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
  Sample lSample;
  GstClockTime lLastPts = 0;
  int lPulled = 0;
  for (int i = 0; lPipeline.Pull(&lSample); ++i) {
    ++lPulled;
    ASSERT_EQ("video/x-raw", lSample.mCapsName);
    EXPECT_EQ("GRAY8", lSample.mFormat);
    EXPECT_EQ(64, lSample.mWidth);
    EXPECT_EQ(32, lSample.mHeight);
    // A camera without a frame rate of its own: variable.
    EXPECT_EQ(0, lSample.mRateNumerator);
    EXPECT_EQ(1, lSample.mRateDenominator);
    ASSERT_EQ(64u * 32u, lSample.mData.size());
    EXPECT_TRUE(HoldsRamp(lSample, 64, 32, false)) << "sample " << i;
    // Time stamps from the pipeline's clock at capture; the device's image number as the offset.
    ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(lSample.mPts)) << "sample " << i;
    EXPECT_GE(lSample.mPts, lLastPts) << "sample " << i;
    lLastPts = lSample.mPts;
  }
  EXPECT_TRUE(lPipeline.AtEnd()) << lPipeline.Problems();
  // Sixty buffers, whatever the element dropped when the streaming thread came late (a loaded machine).
  EXPECT_EQ(60, lPulled);
  EXPECT_EQ(60u, lPipeline.Statistic("frames"));
  EXPECT_EQ(0u, lPipeline.Statistic("lost"));
  EXPECT_EQ("", lPipeline.Problems());
}

// The plug-in's origin, as gst-inspect-1.0 shows it, is an address on the web or none (GStreamer's own
// text for none: it refuses a plug-in with an empty origin).
TEST(CorvelSrc, ThePluginsOriginIsAnAddressOrNone) {
  GstPlugin* lPlugin = gst_registry_find_plugin(gst_registry_get(), "corvel");
  ASSERT_NE(nullptr, lPlugin) << "the plug-in is not in the registry";
  const gchar* lOrigin = gst_plugin_get_origin(lPlugin);
  const std::string lText = lOrigin != nullptr ? lOrigin : "";
  gst_object_unref(lPlugin);
  EXPECT_TRUE(lText == "Unknown package origin" || lText.rfind("https://", 0) == 0)
      << "origin \"" << lText << "\"";
}

TEST(CorvelSrc, TheCamerasFrameRateIsTheCaps) {
  GstBench lBench({.mWidth = 64, .mHeight = 32, .mFrameRate = 12.5});
  Pipeline lPipeline(Source(lBench, "num-buffers=1"));
  ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
  Sample lSample;
  ASSERT_TRUE(lPipeline.Pull(&lSample)) << lPipeline.Problems();
  EXPECT_EQ(25, lSample.mRateNumerator);
  EXPECT_EQ(2, lSample.mRateDenominator);
}

// A live source's latency: a camera with a frame rate is at least a frame period late on its images, and
// keeps at most its queue's time of them; one without a frame rate names no bound.
TEST(CorvelSrc, TheLatencyIsTheCamerasFramePeriod) {
  struct Case {
    double mRate;
    GstClockTime mMin;
  } const kCases[] = {{.mRate = 12.5, .mMin = 80 * GST_MSECOND}, {.mRate = 0, .mMin = 0}};
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mRate);
    GstBench lBench({.mWidth = 64, .mHeight = 32, .mFrameRate = lCase.mRate});
    Pipeline lPipeline(Source(lBench), "video/x-raw,format=GRAY8");
    ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
    Sample lSample;
    ASSERT_TRUE(lPipeline.Pull(&lSample)) << lPipeline.Problems();
    GstQuery* lQuery = gst_query_new_latency();
    ASSERT_TRUE(gst_element_query(lPipeline.Source(), lQuery));
    gboolean lLive = FALSE;
    GstClockTime lMin = 0, lMax = 0;
    gst_query_parse_latency(lQuery, &lLive, &lMin, &lMax);
    gst_query_unref(lQuery);
    EXPECT_TRUE(lLive);
    EXPECT_EQ(lCase.mMin, lMin);
    if (lCase.mRate > 0) {
      EXPECT_GE(lMax, 2 * lMin);
    } else {
      EXPECT_EQ(GST_CLOCK_TIME_NONE, lMax);
    }
  }
}

// A downstream that takes one buffer and then nothing for a while: the element goes on receiving at
// the device's pace, drops what finds its queue full, counts it and posts it as QoS; every image number
// from the first buffer to the last is a buffer, or an image dropped.
TEST(CorvelSrc, ALateDownstreamCostsDroppedFramesCountedAndPosted) {
  GstBench lBench;
  Pipeline lPipeline(Source(lBench), "video/x-raw,format=GRAY8");
  g_object_set(lPipeline.Sink(), "max-buffers", 1u, nullptr);
  ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
  Sample lSample;
  ASSERT_TRUE(lPipeline.Pull(&lSample)) << lPipeline.Problems();
  const guint64 lFirst = lSample.mOffset;
  // The queue fills while nobody pulls: the device sends as fast as it can.
  ASSERT_TRUE(qvtest::Eventually([&] { return lPipeline.Statistic("dropped") > 0; }))
      << "nothing dropped for a downstream that takes nothing";
  guint64 lLast = lFirst;
  int lPulled = 1;
  for (; lPulled < 200 && lPipeline.Pull(&lSample); ++lPulled) {
    ASSERT_TRUE(HoldsRamp(lSample, 64, 32, false)) << "buffer " << lPulled;
    lLast = lSample.mOffset;
  }
  GstMessage* lQos = lPipeline.WaitFor(GST_MESSAGE_QOS);
  ASSERT_NE(nullptr, lQos) << "no QoS message for the dropped images";
  GstFormat lFormat = GST_FORMAT_UNDEFINED;
  guint64 lProcessed = 0, lDropped = 0;
  gst_message_parse_qos_stats(lQos, &lFormat, &lProcessed, &lDropped);
  gst_message_unref(lQos);
  EXPECT_EQ(GST_FORMAT_BUFFERS, lFormat);
  EXPECT_GE(lDropped, 1u);
  ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PAUSED));
  EXPECT_EQ(0u, lPipeline.Statistic("lost"));
  EXPECT_LE(lLast - lFirst + 1 - guint64(lPulled), lPipeline.Statistic("dropped"))
      << "images " << lFirst << " to " << lLast;
  EXPECT_EQ("", lPipeline.Problems());
}

// Downstream asks for a size, format or rate the camera does not send: the stream stops with the
// element's one error, which names what the camera sends and what downstream asks for, and no generic
// flow error of GStreamer's follows it.
TEST(CorvelSrc, ANegotiationThatFailsNamesWhatTheCameraSends) {
  GstBench lBench;
  struct Case {
    const char* mCaps;
    const char* mMessage;
  } const kCases[] = {
      {"video/x-raw,format=GRAY8,width=320", "The camera sends 64x32 GRAY8; downstream asks for width 320."},
      {"video/x-raw,format=GRAY8,height=[100,200]",
       "The camera sends 64x32 GRAY8; downstream asks for height [ 100, 200 ]."},
      {"video/x-raw,format=GRAY16_LE",
       "The camera sends 64x32 GRAY8 (offered as GRAY8, BGRx, RGB or BGR); "
       "downstream asks for format GRAY16_LE."},
      {"video/x-bayer",
       "The camera sends 64x32 GRAY8 (offered as GRAY8, BGRx, RGB or BGR); downstream asks "
       "for video/x-bayer."},
      {"video/x-raw,format=GRAY8,framerate=25/1",
       "The camera sends 64x32 GRAY8 at a variable rate (0/1); downstream asks for framerate 25/1."},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mCaps);
    Pipeline lPipeline(Source(lBench), lCase.mCaps);
    ASSERT_TRUE(lPipeline.Valid());
    lPipeline.SetState(GST_STATE_PLAYING);
    GstMessage* lError = lPipeline.WaitFor(GST_MESSAGE_ERROR);
    ASSERT_NE(nullptr, lError) << "no error for caps the camera cannot meet";
    GError* lGError = nullptr;
    gst_message_parse_error(lError, &lGError, nullptr);
    EXPECT_EQ(lCase.mMessage, std::string(lGError->message));
    EXPECT_TRUE(g_error_matches(lGError, GST_CORE_ERROR, GST_CORE_ERROR_NEGOTIATION)) << lGError->message;
    g_error_free(lGError);
    gst_message_unref(lError);
    Sample lSample;
    EXPECT_FALSE(lPipeline.PullNow(&lSample)) << "a buffer after the error";
    lPipeline.SetState(GST_STATE_NULL);
    EXPECT_EQ("", lPipeline.ErrorsLeft()) << "errors after the element's own";
  }
}

// A sink that stalls for a second (many times the latency the element reports), and then takes buffers as
// fast as it can: the element hands over the camera's current images, none older than that latency (the
// age of each buffer as it leaves the element: the pipeline's running time then less its time stamp). A
// queue that kept its oldest images handed over what the camera sent before the stall.
TEST(CorvelSrc, ASlowSinkGetsTheCamerasCurrentImages) {
  GstBench lBench({.mWidth = 64, .mHeight = 32, .mFrameRate = 100});
  Pipeline lPipeline(Source(lBench), "video/x-raw,format=GRAY8");
  g_object_set(lPipeline.Sink(), "max-buffers", 1u, nullptr);
  struct Ages {
    GstElement* mSource = nullptr;
    std::atomic<uint64_t> mOldest{0};
    std::atomic<int> mCount{0};
  } lAges;
  lAges.mSource = lPipeline.Source();
  GstPad* lPad = gst_element_get_static_pad(lPipeline.Source(), "src");
  gst_pad_add_probe(
      lPad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* aInfo, gpointer aAges) {
        Ages& lAges = *static_cast<Ages*>(aAges);
        const GstBuffer* lBuffer = GST_PAD_PROBE_INFO_BUFFER(aInfo);
        GstClock* lClock = gst_element_get_clock(lAges.mSource);
        if (lClock != nullptr && GST_BUFFER_PTS_IS_VALID(lBuffer)) {
          const GstClockTime lNow = gst_clock_get_time(lClock) - gst_element_get_base_time(lAges.mSource);
          const uint64_t lAge = lNow > GST_BUFFER_PTS(lBuffer) ? lNow - GST_BUFFER_PTS(lBuffer) : 0;
          if (lAge > lAges.mOldest) lAges.mOldest = lAge;
          ++lAges.mCount;
        }
        if (lClock != nullptr) gst_object_unref(lClock);
        return GST_PAD_PROBE_OK;
      },
      &lAges, nullptr);
  gst_object_unref(lPad);
  ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
  Sample lSample;
  ASSERT_TRUE(lPipeline.Pull(&lSample)) << lPipeline.Problems();
  GstQuery* lQuery = gst_query_new_latency();
  ASSERT_TRUE(gst_element_query(lPipeline.Source(), lQuery));
  GstClockTime lMin = 0, lMax = 0;
  gst_query_parse_latency(lQuery, nullptr, &lMin, &lMax);
  gst_query_unref(lQuery);
  ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(lMax));
  const guint64 lKept = lMax / lMin;

  // The stall: the sink takes nothing while the camera sends on, for a second and until the element has
  // dropped twice what it keeps.
  constexpr GstClockTime kStall = GST_SECOND;
  ASSERT_LT(3 * lMax, kStall);
  GstClock* lClock = gst_element_get_clock(lPipeline.Element());
  ASSERT_NE(nullptr, lClock);
  const GstClockTime lStallEnd = gst_clock_get_time(lClock) + kStall;
  const guint64 lDroppedBefore = lPipeline.Statistic("dropped");
  EXPECT_TRUE(qvtest::Eventually([&] {
    return gst_clock_get_time(lClock) >= lStallEnd &&
           lPipeline.Statistic("dropped") >= lDroppedBefore + 2 * lKept;
  })) << "the element dropped "
      << lPipeline.Statistic("dropped") - lDroppedBefore << " images in the stall";
  gst_object_unref(lClock);
  // The two buffers that waited in the sink and in its push are the sink's; the rest leave the element
  // after the stall.
  for (guint64 i = 0; i < lKept + 10; ++i)
    ASSERT_TRUE(lPipeline.Pull(&lSample)) << "buffer " << i << " after the stall\n" << lPipeline.Problems();
  ASSERT_GE(lAges.mCount.load(), int(lKept) + 10);
  // What the streaming thread may need, on a loaded machine, between the element's look at the clock
  // and the probe's: generous, and still far below the stall that a queue keeping its oldest images
  // hands over.
  constexpr GstClockTime lHandOver = kStall / 4;
  EXPECT_LE(lAges.mOldest.load(), lMax + lHandOver)
      << "a buffer " << lAges.mOldest / GST_MSECOND << " ms old left the element, whose latency is at most "
      << lMax / GST_MSECOND << " ms";
  EXPECT_EQ(0u, lPipeline.Statistic("lost"));
}

// A camera of five images a second and a sink that takes one buffer a second (it holds each for a second
// of the pipeline's clock): each buffer it gets is about the camera's current image, not one the element
// kept for seconds. The age of a buffer: the pipeline's running time when the sink gets it less its time
// stamp; the device's image numbers say the same. With a frame rate of the camera's own and without one
// (no latency bound known).
TEST(CorvelSrc, ASinkTakingABufferASecondGetsTheCamerasCurrentImage) {
  constexpr int kBuffers = 5;
  constexpr GstClockTime kOldest = 2 * GST_SECOND;
  struct Sink {
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::pair<GstClockTime, guint64>> mAges;  // age and image number of each buffer
    bool mDone = false;
  };
  for (const double lRate : {5.0, 0.0}) {
    SCOPED_TRACE(lRate);
    GstBench lBench({.mWidth = 64, .mHeight = 32, .mFrameRate = lRate, .mDeviceRate = 5});
    // Made before the pipeline, whose streaming thread calls into it until the pipeline is gone.
    Sink lSink;
    Pipeline lPipeline(Source(lBench), "video/x-raw,format=GRAY8");
    GstAppSinkCallbacks lCallbacks = {};
    lCallbacks.new_sample = [](GstAppSink* aSink, gpointer aData) {
      Sink& lSink = *static_cast<Sink*>(aData);
      GstSample* lSample = gst_app_sink_pull_sample(aSink);
      if (lSample == nullptr) return GST_FLOW_EOS;
      const GstBuffer* lBuffer = gst_sample_get_buffer(lSample);
      GstClock* lClock = gst_element_get_clock(GST_ELEMENT(aSink));
      bool lDone = true;
      if (lClock != nullptr) {
        const GstClockTime lNow = gst_clock_get_time(lClock);
        const GstClockTime lRunning = lNow - gst_element_get_base_time(GST_ELEMENT(aSink));
        std::lock_guard<std::mutex> lLock(lSink.mLock);
        // Once the test has its buffers, they stay as they are while it reads them.
        if (lSink.mDone) {
          gst_object_unref(lClock);
          gst_sample_unref(lSample);
          return GST_FLOW_OK;
        }
        lSink.mAges.emplace_back(lRunning > GST_BUFFER_PTS(lBuffer) ? lRunning - GST_BUFFER_PTS(lBuffer) : 0,
                                 GST_BUFFER_OFFSET(lBuffer));
        lSink.mDone = lSink.mAges.size() >= size_t(kBuffers);
        lDone = lSink.mDone;
      }
      lSink.mChanged.notify_all();
      gst_sample_unref(lSample);
      if (lClock == nullptr) return GST_FLOW_ERROR;
      // The sink's work on the buffer: a second of the pipeline's clock, while the camera sends on.
      if (!lDone) {
        GstClockID lWake = gst_clock_new_single_shot_id(lClock, gst_clock_get_time(lClock) + GST_SECOND);
        gst_clock_id_wait(lWake, nullptr);
        gst_clock_id_unref(lWake);
      }
      gst_object_unref(lClock);
      return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(lPipeline.Sink()), &lCallbacks, &lSink, nullptr);
    ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
    {
      std::unique_lock<std::mutex> lLock(lSink.mLock);
      ASSERT_TRUE(lSink.mChanged.wait_for(lLock, std::chrono::seconds(30), [&] { return lSink.mDone; }))
          << lSink.mAges.size() << " buffers in 30 s\n"
          << lPipeline.Problems();
    }
    for (size_t i = 0; i < lSink.mAges.size(); ++i) {
      EXPECT_LE(lSink.mAges[i].first, kOldest) << "buffer " << i << " (image " << lSink.mAges[i].second
                                               << ") was " << lSink.mAges[i].first / GST_MSECOND << " ms old";
    }
    // A second between buffers: the device sent about five images, and the sink got one of the last.
    const guint64 lImages = lSink.mAges.back().second - lSink.mAges.front().second;
    EXPECT_GE(lImages, guint64(kBuffers - 1) * 3)
        << "images " << lSink.mAges.front().second << " to " << lSink.mAges.back().second;
    EXPECT_GT(lPipeline.Statistic("dropped"), 0u);
    EXPECT_EQ("", lPipeline.Problems());
  }
}

// num-buffers is the base class's count of buffers delivered: a sink slower than the camera (it takes
// its next buffer only once the element dropped an image meanwhile, or handed over its last) gets that
// many buffers, each the camera's image of its moment, and then the end of the stream.
TEST(CorvelSrc, ASlowSinkGetsNumBuffersBuffersAndThenTheEnd) {
  GstBench lBench({.mWidth = 64, .mHeight = 32, .mFrameRate = 100});
  constexpr int kBuffers = 20;
  Pipeline lPipeline(Source(lBench, "num-buffers=" + std::to_string(kBuffers)), "video/x-raw,format=GRAY8");
  g_object_set(lPipeline.Sink(), "max-buffers", 1u, nullptr);
  ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
  std::vector<guint64> lOffsets;
  Sample lSample;
  for (;;) {
    const guint64 lDropped = lPipeline.Statistic("dropped");
    ASSERT_TRUE(qvtest::Eventually([&] {
      return lPipeline.Statistic("dropped") > lDropped || lPipeline.Statistic("frames") >= guint64(kBuffers);
    })) << "nothing dropped after buffer "
        << lOffsets.size() << " of " << lPipeline.Statistic("frames") << " delivered";
    if (!lPipeline.Pull(&lSample)) break;
    ASSERT_TRUE(HoldsRamp(lSample, 64, 32, false)) << "buffer " << lOffsets.size();
    lOffsets.push_back(lSample.mOffset);
  }
  EXPECT_TRUE(lPipeline.AtEnd()) << lPipeline.Problems();
  EXPECT_EQ(size_t(kBuffers), lOffsets.size());
  EXPECT_EQ(guint64(kBuffers), lPipeline.Statistic("frames"));
  // After the last buffer the element receives no more.
  EXPECT_TRUE(qvtest::Eventually([] { return SourceThreads() == 1; })) << "the capture runs on after the end";
  // The camera's images of their moments: each newer than the last, with images dropped between them.
  for (size_t i = 1; i < lOffsets.size(); ++i) EXPECT_LT(lOffsets[i - 1], lOffsets[i]) << "buffer " << i;
  EXPECT_GT(lOffsets.back() - lOffsets.front() + 1, guint64(kBuffers + kBuffers / 2))
      << "images " << lOffsets.front() << " to " << lOffsets.back();
  EXPECT_EQ(0u, lPipeline.Statistic("lost"));
  EXPECT_EQ("", lPipeline.Problems());
}

TEST(CorvelSrc, ImageNumbersAreTheBufferOffsets) {
  GstBench lBench;
  Pipeline lPipeline(Source(lBench, "num-buffers=5"), "video/x-raw,format=GRAY8");
  ASSERT_TRUE(lPipeline.Valid());
  ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
  std::vector<guint64> lOffsets;
  Sample lSample;
  while (lPipeline.Pull(&lSample)) lOffsets.push_back(lSample.mOffset);
  ASSERT_FALSE(lOffsets.empty()) << lPipeline.Problems();
  // One grab, one image: the numbers follow one another, but for the images the element dropped when
  // the streaming thread came late (a loaded machine).
  EXPECT_EQ(5u, lOffsets.size());
  guint64 lSkipped = 0;
  for (size_t i = 1; i < lOffsets.size(); ++i) {
    ASSERT_LT(lOffsets[i - 1], lOffsets[i]) << i;
    lSkipped += lOffsets[i] - lOffsets[i - 1] - 1;
  }
  EXPECT_LE(lSkipped, lPipeline.Statistic("dropped"));
  EXPECT_EQ(0u, lPipeline.Statistic("lost"));
}

// The colour outputs hold what the kit's converter makes of the device's image: the grey ramp, or the
// Bayer mosaic that the same element delivers as video/x-bayer. The device's colour bars move four
// pixels to the left with each image, a whole period across the 64 pixels of a row: every image is the
// first mosaic moved by a multiple of four pixels.
// The device drops a fifth of its packets and answers no request to send them again: the images it
// loses are counted, posted as QoS and warnings, and the stream goes on with whole images only.
TEST(CorvelSrc, LostFramesAreCountedAndPostedAndTheStreamGoesOn) {
  GstBench lBench({}, {"--drop", "0.2", "--resend-window", "1"});
  Pipeline lPipeline(Source(lBench), "video/x-raw,format=GRAY8");
  ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
  // One image in five is lost: sixty images without a loss would be a fault of the element.
  Sample lSample;
  int lPulled = 0;
  for (; lPulled < 60 && lPipeline.Statistic("lost") == 0; ++lPulled) {
    ASSERT_TRUE(lPipeline.Pull(&lSample)) << "image " << lPulled << "\n" << lPipeline.Problems();
    ASSERT_TRUE(HoldsRamp(lSample, 64, 32, false)) << "image " << lPulled;
  }
  const guint64 lLost = lPipeline.Statistic("lost");
  ASSERT_GT(lLost, 0u) << lPulled << " images without a loss";
  GstMessage* lQos = lPipeline.WaitFor(GST_MESSAGE_QOS);
  ASSERT_NE(nullptr, lQos) << "no QoS message";
  GstFormat lFormat = GST_FORMAT_UNDEFINED;
  guint64 lProcessed = 0, lDropped = 0;
  gst_message_parse_qos_stats(lQos, &lFormat, &lProcessed, &lDropped);
  EXPECT_EQ(GST_FORMAT_BUFFERS, lFormat);
  EXPECT_GE(lDropped, 1u);
  EXPECT_LE(lDropped, lLost);
  gst_message_unref(lQos);
  GstMessage* lWarning = lPipeline.WaitFor(GST_MESSAGE_WARNING);
  ASSERT_NE(nullptr, lWarning) << "no warning";
  GError* lError = nullptr;
  gst_message_parse_warning(lWarning, &lError, nullptr);
  EXPECT_NE(nullptr, strstr(lError->message, "lost")) << lError->message;
  g_error_free(lError);
  gst_message_unref(lWarning);
  // And the stream goes on.
  ASSERT_TRUE(lPipeline.Pull(&lSample)) << lPipeline.Problems();
  EXPECT_TRUE(HoldsRamp(lSample, 64, 32, false));
  const std::string lProblems = lPipeline.Problems();
  EXPECT_EQ(std::string::npos, lProblems.find("stopped sending")) << lProblems;
}

TEST(CorvelSrc, ColourOutputsAreTheKitConvertersOutput) {
  struct Case {
    const char* mName;
    PixelTypeID mPixelType;
    const char* mFormat;
    PixelTypeID mTarget;
    uint32_t mBytes;
  } const kCases[] = {
      {"grey as BGRx", GRAYSCALE_8, "BGRx", BGR_32, 4},
      {"grey as RGB", GRAYSCALE_8, "RGB", RGB_24, 3},
      {"Bayer as BGRx", BAYER_RGGB_8, "BGRx", BGR_32, 4},
      {"Bayer as BGR", BAYER_RGGB_8, "BGR", BGR_24, 3},
  };
  constexpr uint32_t kWidth = 64, kHeight = 32;
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    GstBench lBench({.mWidth = kWidth, .mHeight = kHeight, .mPixelType = lCase.mPixelType});
    // The images as they may come: the ramp, or each position of one mosaic from the element itself.
    std::vector<std::vector<uint8_t>> lImages;
    if (lCase.mPixelType == GRAYSCALE_8) {
      std::vector<uint8_t> lRamp(kWidth * kHeight);
      for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) lRamp[y * kWidth + x] = Ramp(x, y);
      lImages.push_back(lRamp);
    } else {
      Pipeline lRaw(Source(lBench, "num-buffers=1"), "video/x-bayer");
      ASSERT_NE(GST_STATE_CHANGE_FAILURE, lRaw.SetState(GST_STATE_PLAYING)) << lRaw.Problems();
      Sample lMosaic;
      ASSERT_TRUE(lRaw.Pull(&lMosaic)) << lRaw.Problems();
      ASSERT_EQ(size_t(kWidth * kHeight), lMosaic.mData.size());
      for (uint32_t lShift = 0; lShift < kWidth; lShift += 4) {
        std::vector<uint8_t> lMoved(kWidth * kHeight);
        for (uint32_t y = 0; y < kHeight; ++y)
          for (uint32_t x = 0; x < kWidth; ++x)
            lMoved[y * kWidth + x] = lMosaic.mData[y * kWidth + (x + lShift) % kWidth];
        lImages.push_back(lMoved);
      }
    }
    const uint32_t lStride = (kWidth * lCase.mBytes + 3) & ~3u;
    ASSERT_TRUE(QvPixelTypeFactory::HasConverter(lCase.mPixelType, lCase.mTarget));
    const QvPixelConverter& lConverter = QvPixelTypeFactory::GetConverter(lCase.mPixelType, lCase.mTarget);
    const uint32_t lFlags = lCase.mPixelType == BAYER_RGGB_8 ? QvPixelConverter::FLAG_BAYER_RGGB : 0;
    std::vector<std::vector<uint8_t>> lExpected;
    for (const std::vector<uint8_t>& lImage : lImages) {
      std::vector<uint8_t> lOne(size_t(lStride) * kHeight);
      ASSERT_EQ(QV_RESULT_OK, lConverter.Convert(lImage.data(), kWidth, kHeight, lOne.data(), kWidth, kHeight,
                                                 kWidth, kHeight, lFlags, lStride - kWidth * lCase.mBytes));
      lExpected.push_back(lOne);
    }

    Pipeline lPipeline(Source(lBench, "num-buffers=3"), std::string("video/x-raw,format=") + lCase.mFormat);
    ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
    Sample lSample;
    int lPulled = 0;
    for (int i = 0; lPipeline.Pull(&lSample); ++i) {
      ++lPulled;
      EXPECT_EQ(lCase.mFormat, lSample.mFormat);
      ASSERT_EQ(size_t(lStride) * kHeight, lSample.mData.size());
      // The first two rows hold the frame counter or border on it, which differs from image to image.
      const auto lSameBelowRowOne = [&](const std::vector<uint8_t>& aExpected) {
        return std::equal(aExpected.begin() + 2 * lStride, aExpected.end(),
                          lSample.mData.begin() + 2 * lStride);
      };
      EXPECT_TRUE(std::any_of(lExpected.begin(), lExpected.end(), lSameBelowRowOne))
          << "sample " << i << " is not the converter's output of the device's image";
    }
    EXPECT_EQ(3, lPulled) << lPipeline.Problems();
  }
}

TEST(CorvelSrc, ABayerDeviceOffersItsMosaicFirst) {
  struct Case {
    uint32_t mFlag;
    const char* mOrder;
  } const kCases[] = {{QvPixelConverter::FLAG_BAYER_RGGB, "rggb"},
                      {QvPixelConverter::FLAG_BAYER_GBRG, "gbrg"},
                      {QvPixelConverter::FLAG_BAYER_BGGR, "bggr"},
                      {QvPixelConverter::FLAG_BAYER_GRBG, "grbg"}};
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mOrder);
    GstBench lBench({.mWidth = 64, .mHeight = 32, .mPixelType = BAYER_RGGB_8, .mBayerFlag = lCase.mFlag});
    // No caps asked for: the element's first choice.
    Pipeline lPipeline(Source(lBench, "num-buffers=2"));
    ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
    Sample lSample;
    ASSERT_TRUE(lPipeline.Pull(&lSample)) << lPipeline.Problems();
    EXPECT_EQ("video/x-bayer", lSample.mCapsName);
    EXPECT_EQ(lCase.mOrder, lSample.mFormat);
    EXPECT_EQ(64u * 32u, lSample.mData.size());
  }
}

TEST(CorvelSrc, SixteenBitGreyComesAsGray16) {
  GstBench lBench({.mWidth = 64, .mHeight = 32, .mPixelType = GRAYSCALE_16});
  Pipeline lPipeline(Source(lBench, "num-buffers=2"));
  ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
  Sample lSample;
  ASSERT_TRUE(lPipeline.Pull(&lSample)) << lPipeline.Problems();
  EXPECT_EQ("GRAY16_LE", lSample.mFormat);
  EXPECT_EQ(64u * 32u * 2u, lSample.mData.size());
}

// Bottom Up from the property, or from the settings file that the capture filter's page writes; the
// host writes what it used back to that file when the element lets it go.
TEST(CorvelSrc, BottomUpFlipsTheRows) {
  struct Case {
    const char* mName;
    const char* mProperty;
    const char* mSettings;
  } const kCases[] = {
      {"property", "row-order=bottom-up", ""},
      {"settings file", "", "[GENERAL]\nTOP_BOTTOM=1\n"},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    GstBench lBench;
    if (*lCase.mSettings != '\0') lBench.WriteSettings(lCase.mSettings);
    {
      Pipeline lPipeline(Source(lBench, std::string("num-buffers=2 ") + lCase.mProperty),
                         "video/x-raw,format=GRAY8");
      ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
      Sample lSample;
      ASSERT_TRUE(lPipeline.Pull(&lSample)) << lPipeline.Problems();
      EXPECT_TRUE(HoldsRamp(lSample, 64, 32, true));
      gint lOrder = -1;
      g_object_get(lPipeline.Source(), "row-order", &lOrder, nullptr);
      EXPECT_EQ(1, lOrder);
    }
    const std::string lSettings = qvtest::ReadFile(lBench.SettingsPath());
    EXPECT_NE(std::string::npos, lSettings.find("TOP_BOTTOM=1")) << lSettings;
    EXPECT_NE(std::string::npos, lSettings.find("CONFIG_FILE=" + lBench.ConfigPath())) << lSettings;
  }
}

TEST(CorvelSrc, TheSettingsFileNamesTheConfigurationWhenThePropertyDoesNot) {
  GstBench lBench;
  {
    // Without a settings file: config.xml in the installation root.
    GstElement* lSource = gst_element_factory_make("corvelsrc", nullptr);
    ASSERT_NE(nullptr, lSource) << "corvelsrc is not in " << QV_GST_PLUGIN_DIR;
    gchar* lPath = nullptr;
    g_object_get(lSource, "config-file", &lPath, nullptr);
    EXPECT_EQ(SourceCameraHost::DefaultConfigPath(), lPath != nullptr ? lPath : "");
    g_free(lPath);
    gst_object_unref(lSource);
  }
  lBench.WriteSettings("[GENERAL]\nCONFIG_FILE=" + lBench.ConfigPath() + "\n");
  Pipeline lPipeline("num-buffers=1", "video/x-raw,format=GRAY8");
  gchar* lPath = nullptr;
  g_object_get(lPipeline.Source(), "config-file", &lPath, nullptr);
  EXPECT_EQ(lBench.ConfigPath(), lPath != nullptr ? lPath : "");
  g_free(lPath);
  ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
  Sample lSample;
  ASSERT_TRUE(lPipeline.Pull(&lSample)) << lPipeline.Problems();
  EXPECT_TRUE(HoldsRamp(lSample, 64, 32, false));
}

// The configuration file a start names is written back to the settings file only when it loaded, and
// by its absolute name: a relative name that loads is kept absolute, a name that does not load leaves
// the settings file as it was (so the next start without the property streams), and a start whose name
// came from the settings file and fails says so, naming that file.
TEST(CorvelSrc, OnlyAConfigurationThatLoadedIsWrittenBackByItsAbsoluteName) {
  GstBench lBench;
  const std::string lMissing = lBench.ConfigPath() + ".missing";
  const std::string lWritten =
      "CONFIG_FILE=" + std::filesystem::canonical(lBench.ConfigPath()).string() + "\n";
  {
    Pipeline lPipeline(
        "config-file=\"" + std::filesystem::relative(lBench.ConfigPath()).string() + "\" num-buffers=1",
        "video/x-raw,format=GRAY8");
    ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
    Sample lSample;
    ASSERT_TRUE(lPipeline.Pull(&lSample)) << lPipeline.Problems();
  }
  EXPECT_NE(std::string::npos, qvtest::ReadFile(lBench.SettingsPath()).find(lWritten))
      << qvtest::ReadFile(lBench.SettingsPath());
  {
    Pipeline lPipeline("config-file=\"" + lMissing + "\"", "video/x-raw,format=GRAY8");
    EXPECT_EQ(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING));
  }
  EXPECT_NE(std::string::npos, qvtest::ReadFile(lBench.SettingsPath()).find(lWritten))
      << qvtest::ReadFile(lBench.SettingsPath());
  {
    Pipeline lPipeline("num-buffers=1", "video/x-raw,format=GRAY8");
    ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
    Sample lSample;
    EXPECT_TRUE(lPipeline.Pull(&lSample)) << lPipeline.Problems();
  }
  lBench.WriteSettings("[GENERAL]\nCONFIG_FILE=" + lMissing + "\n");
  Pipeline lPipeline("", "video/x-raw,format=GRAY8");
  EXPECT_EQ(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING));
  GstMessage* lError = lPipeline.WaitFor(GST_MESSAGE_ERROR);
  ASSERT_NE(nullptr, lError);
  EXPECT_NE(std::string::npos, ErrorText(lError).find("Could not connect the camera of \"" + lMissing +
                                                      "\" (named by the element's settings file " +
                                                      lBench.SettingsPath() + "): Could not open the file"))
      << ErrorText(lError);
  gst_message_unref(lError);
}

TEST(CorvelSrc, TwentyRunsInOneProcess) {
  GstBench lBench;
  Pipeline lPipeline(Source(lBench, "device=\"Lab camera\""), "video/x-raw,format=GRAY8");
  ASSERT_TRUE(lPipeline.Valid());
  for (int lRun = 0; lRun < 20; ++lRun) {
    ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << "run " << lRun << "\n"
                                                                               << lPipeline.Problems();
    Sample lSample;
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(lPipeline.Pull(&lSample)) << "run " << lRun << "\n" << lPipeline.Problems();
      ASSERT_TRUE(HoldsRamp(lSample, 64, 32, false)) << "run " << lRun;
    }
    ASSERT_EQ(GST_STATE_CHANGE_SUCCESS, lPipeline.SetState(GST_STATE_NULL)) << "run " << lRun;
    EXPECT_EQ("", lPipeline.Problems()) << "run " << lRun;
  }
}

// A live source stops in PAUSED and goes on in PLAYING, on the same connection.
TEST(CorvelSrc, PauseAndPlayAgain) {
  GstBench lBench;
  Pipeline lPipeline(Source(lBench), "video/x-raw,format=GRAY8");
  Sample lSample;
  for (int lRound = 0; lRound < 3; ++lRound) {
    ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(lPipeline.Pull(&lSample)) << "round " << lRound << "\n" << lPipeline.Problems();
      ASSERT_TRUE(HoldsRamp(lSample, 64, 32, false)) << "round " << lRound;
    }
    ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PAUSED)) << lPipeline.Problems();
  }
  EXPECT_EQ("", lPipeline.Problems());
}

// A pause, or an end of stream, that comes as the element starts its capture, round after round: once
// the pipeline is paused or at its end the capture has stopped (the streaming thread is the element's
// only thread left), rather than grabbing the camera's images for nobody.
TEST(CorvelSrc, APauseOrAnEndAsTheCaptureStartsLeavesItStopped) {
  struct Case {
    const char* mName;
    int mRounds;
    // Ends the round begun by PLAYING; the state the next round starts from.
    std::function<void(Pipeline&)> mEnd;
    GstState mAfter;
  } const kCases[] = {
      {.mName = "a pause",
       .mRounds = 200,
       .mEnd = [](Pipeline& aPipeline) { aPipeline.SetState(GST_STATE_PAUSED); },
       .mAfter = GST_STATE_PAUSED},
      {.mName = "an end of stream",
       .mRounds = 20,
       .mEnd = [](Pipeline& aPipeline) { gst_element_send_event(aPipeline.Element(), gst_event_new_eos()); },
       .mAfter = GST_STATE_READY},
  };
  GstBench lBench;
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    Pipeline lPipeline(Source(lBench), "video/x-raw,format=GRAY8");
    g_object_set(lPipeline.Sink(), "max-buffers", 1u, "drop", TRUE, nullptr);
    for (int lRound = 0; lRound < lCase.mRounds; ++lRound) {
      ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
      lCase.mEnd(lPipeline);
      ASSERT_TRUE(qvtest::Eventually([] { return SourceThreads() == 1; }))
          << "round " << lRound << ": " << SourceThreads() - 1 << " capture thread(s) still running";
      ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(lCase.mAfter)) << lPipeline.Problems();
      // The device streams at 100 images a second all along: a starved machine may truly skip some
      // while the capture runs, which the element counts and says. Nothing else goes wrong.
      static const std::regex kLoss("[1-9][0-9]* frame\\(s\\) lost\\.");
      EXPECT_EQ("", lPipeline.Problems(&kLoss)) << "round " << lRound;
    }
  }
}

// The device dies while the element streams: an error on the bus, and the pipeline stops. The device
// comes back with another image size: NULL -> PLAYING streams again, negotiated afresh.
TEST(CorvelSrc, ADeadDeviceIsABusErrorAndARestartedOneStreamsAgain) {
  GstBench lBench;
  Pipeline lPipeline(Source(lBench), "video/x-raw,format=GRAY8");
  ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
  Sample lSample;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(lPipeline.Pull(&lSample)) << lPipeline.Problems();

  lBench.KillDevice();
  // The kit's rule: each request time-out (5 s) without an image is a failed grab, ten in a row end the
  // stream; a margin beyond them.
  constexpr GstClockTime kTenRequests = 80 * GST_SECOND;
  GstMessage* lError = lPipeline.WaitFor(GST_MESSAGE_ERROR, kTenRequests);
  ASSERT_NE(nullptr, lError) << "no error on the bus within " << kTenRequests / GST_SECOND
                             << " s of the device's end";
  EXPECT_TRUE(std::regex_search(ErrorText(lError), NoImagesWords(lBench.Address(), false)))
      << ErrorText(lError);
  gst_message_unref(lError);
  ASSERT_EQ(GST_STATE_CHANGE_SUCCESS, lPipeline.SetState(GST_STATE_NULL));
  EXPECT_EQ("", lPipeline.ErrorsLeft()) << "errors after the element's own";

  lBench.StartDevice({.mWidth = 96, .mHeight = 48});
  ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(lPipeline.Pull(&lSample)) << "after the restart\n" << lPipeline.Problems();
    EXPECT_EQ(96, lSample.mWidth);
    EXPECT_EQ(48, lSample.mHeight);
    EXPECT_TRUE(HoldsRamp(lSample, 96, 48, false));
  }
  // Counted since the start after the restart: the frames pulled, and perhaps some the sink holds.
  EXPECT_GE(lPipeline.Statistic("frames"), 3u);
  EXPECT_EQ(0u, lPipeline.Statistic("lost"));
}

TEST(CorvelSrc, AConfigurationItCannotUseFailsTheStartWithItsReason) {
  GstBench lBench;
  struct Case {
    std::string mSource;
    std::string mReason;
  } const kCases[] = {
      // The loader's own text for a file that is not there, as every program of the kit says it.
      {"config-file=" + lBench.ConfigPath() + ".missing",
       "Could not open the file " + lBench.ConfigPath() + ".missing: No such file or directory"},
      {Source(lBench, "device=\"No such camera\""), "No such camera"},
      {Source(lBench, "channel=3"), "no data channel 3"},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mSource);
    Pipeline lPipeline(lCase.mSource, "video/x-raw,format=GRAY8");
    EXPECT_EQ(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING));
    GstMessage* lError = lPipeline.WaitFor(GST_MESSAGE_ERROR);
    ASSERT_NE(nullptr, lError);
    EXPECT_NE(std::string::npos, ErrorText(lError).find(lCase.mReason)) << ErrorText(lError);
    gst_message_unref(lError);
  }
  // The element is usable again with a good configuration.
  Pipeline lPipeline(Source(lBench, "num-buffers=1"), "video/x-raw,format=GRAY8");
  ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
  Sample lSample;
  EXPECT_TRUE(lPipeline.Pull(&lSample)) << lPipeline.Problems();
}

// The device restarts with a smaller or a larger image while the element streams, in a format copied as
// it comes and in one the kit's converter makes: every buffer is an image of the device in the size of
// its caps, and the stream either follows the new size or ends with an error that names the change.
TEST(CorvelSrc, ARestartWithAnotherImageSizeDeliversOnlyImagesOfTheDevice) {
  struct Case {
    const char* mFormat;
    uint32_t mBytes;
    uint32_t mWidth;
    uint32_t mHeight;
  } const kCases[] = {
      {.mFormat = "GRAY8", .mBytes = 1, .mWidth = 32, .mHeight = 16},
      {.mFormat = "GRAY8", .mBytes = 1, .mWidth = 128, .mHeight = 64},
      {.mFormat = "BGRx", .mBytes = 4, .mWidth = 32, .mHeight = 16},
      {.mFormat = "BGRx", .mBytes = 4, .mWidth = 128, .mHeight = 64},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(std::string(lCase.mFormat) + " after a restart at " + std::to_string(lCase.mWidth) + "x" +
                 std::to_string(lCase.mHeight));
    // A device as fast as it goes: its images come on at once after the restart.
    GstBench lBench({.mDeviceRate = 0});
    // The device is killed and started again, which a loaded machine may take seconds for (over twelve
    // on two cores running the other tests beside four busy loops), and refuses commands meanwhile; the
    // test waits for the start up to SpawnedProgram's bound. The host's answer and request time-outs
    // follow that bound: a question's three tries outlast it, so that the host does not take the device
    // for gone, and the grabs refused meanwhile count one failure per request time-out, so that a slow
    // start is not ten of them (a device gone for longer ends the stream as stopped, which is another
    // test's case). The wait for an image's first packet stays short: the image the killed device never
    // sent costs one, and so may the restarted device's first, whose number the receive engine had
    // taken already (its count starts again).
    constexpr uint32_t kStart =
        uint32_t(std::chrono::milliseconds(qvtest::SpawnedProgram::kStartBound).count());
    lBench.SetTimeouts(kStart / 3 + 1000, 3000, kStart + 10000);
    // What follows the restart (buffers of the new size, or the element's error) is waited for as long
    // as those time-outs may take, and some.
    const GstClockTime kOutcome = (kStart + 20000) * GST_MSECOND;
    Pipeline lPipeline(Source(lBench), std::string("video/x-raw,format=") + lCase.mFormat);
    ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
    Sample lSample;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(lPipeline.Pull(&lSample)) << lPipeline.Problems();
      ASSERT_TRUE(HoldsRampOfItsCaps(lSample, lCase.mBytes)) << "before the restart";
    }
    lBench.RestartDevice({.mWidth = lCase.mWidth, .mHeight = lCase.mHeight, .mDeviceRate = 0});
    // Buffers of the old size may still come from images received before; a bounded number of them.
    int lNew = 0;
    for (int i = 0; i < 200 && lNew < 3; ++i) {
      if (!lPipeline.PullUnlessError(&lSample, kOutcome)) break;
      ASSERT_TRUE(HoldsRampOfItsCaps(lSample, lCase.mBytes)) << "buffer " << i << " after the restart";
      if (uint32_t(lSample.mWidth) == lCase.mWidth && uint32_t(lSample.mHeight) == lCase.mHeight) ++lNew;
    }
    if (lNew == 3) continue;
    GstMessage* lError = lPipeline.WaitFor(GST_MESSAGE_ERROR, kOutcome);
    ASSERT_NE(nullptr, lError) << "neither buffers of the new size nor an error\n" << lPipeline.Problems();
    EXPECT_NE(std::string::npos, ErrorText(lError).find("image changed")) << ErrorText(lError);
    gst_message_unref(lError);
  }
}

namespace {

// Writes 32-bit registers of the device from outside, as a second host could: the device's image
// registers change under the element. Waits for the device's answer, at most kWait.
::testing::AssertionResult WriteDeviceRegisters(const std::string& aDevice, uint32_t aRegister,
                                                const std::vector<uint32_t>& aValues) {
  std::vector<uint8_t> lCommand(HDR_SIZE + 4 * aValues.size());
  const uint16_t lRequestID = 0x7A7A, lSize = uint16_t(4 * aValues.size());
  lCommand[0] = OPCODE_WRITE_REGISTERS;
  lCommand[1] = CMD_FLAGS;
  memcpy(&lCommand[2], &lRequestID, 2);
  memcpy(&lCommand[4], &lSize, 2);
  memcpy(&lCommand[6], &aRegister, 4);
  memcpy(&lCommand[HDR_SIZE], aValues.data(), lSize);
  const int lSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in lTo{};
  lTo.sin_family = AF_INET;
  lTo.sin_port = htons(DEVICE_PORT_COMMAND);
  lTo.sin_addr.s_addr = inet_addr(aDevice.c_str());
  const bool lSent = sendto(lSocket, lCommand.data(), lCommand.size(), 0, reinterpret_cast<sockaddr*>(&lTo),
                            sizeof(lTo)) == ssize_t(lCommand.size());
  pollfd lPoll = {lSocket, POLLIN, 0};
  const bool lAnswered = lSent && poll(&lPoll, 1, int(kWait / GST_MSECOND)) == 1;
  close(lSocket);
  if (!lAnswered) return ::testing::AssertionFailure() << "the device did not answer the register write";
  return ::testing::AssertionSuccess();
}

// The first error on the bus within kWait, as text, and then every error after it once the pipeline
// stopped: one failure, one error.
void ExpectOneError(Pipeline& aPipeline, const std::string& aText) {
  GstMessage* lError = aPipeline.WaitFor(GST_MESSAGE_ERROR);
  ASSERT_NE(nullptr, lError) << "no error on the bus\n" << aPipeline.Problems();
  EXPECT_NE(std::string::npos, ErrorText(lError).find(aText)) << ErrorText(lError);
  gst_message_unref(lError);
  ASSERT_EQ(GST_STATE_CHANGE_SUCCESS, aPipeline.SetState(GST_STATE_NULL));
  EXPECT_EQ("", aPipeline.ErrorsLeft()) << "errors after the element's own";
}

}  // namespace

// A device that restarts with another image of the same byte count while the pipeline is paused: its
// image numbers start again (and the receive engine may lose its first image), and the stream ends
// with the change named before any buffer of the new image.
TEST(CorvelSrc, ARestartWithAnImageOfTheSameBytesEndsTheStreamNamingIt) {
  GstBench lBench;
  // A restart takes seconds on a loaded machine: the host's time-outs and the wait for the outcome
  // follow the start's bound, as in the test above. The device restarts while the capture is stopped:
  // a grab that met the restart would have the host find the device again and write its own image
  // registers into it, and the stream would rightly go on with the negotiated image.
  constexpr uint32_t kStart =
      uint32_t(std::chrono::milliseconds(qvtest::SpawnedProgram::kStartBound).count());
  lBench.SetTimeouts(kStart / 3 + 1000, 3000, kStart + 10000);
  const GstClockTime kOutcome = (kStart + 20000) * GST_MSECOND;
  Pipeline lPipeline(Source(lBench), "video/x-raw,format=GRAY8");
  ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
  Sample lSample;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(lPipeline.Pull(&lSample)) << lPipeline.Problems();
  ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PAUSED)) << lPipeline.Problems();
  ASSERT_TRUE(qvtest::Eventually([] { return SourceThreads() == 1; })) << "the capture runs on in the pause";
  // What the sink still holds came before the restart.
  while (GstSample* lOld = gst_app_sink_try_pull_sample(GST_APP_SINK(lPipeline.Sink()), 0))
    gst_sample_unref(lOld);
  lBench.RestartDevice({.mWidth = 32, .mHeight = 64});
  // The state change ends with the error: it is waited for on the bus.
  gst_element_set_state(lPipeline.Element(), GST_STATE_PLAYING);
  GstMessage* lError = lPipeline.WaitFor(GST_MESSAGE_ERROR, kOutcome);
  ASSERT_NE(nullptr, lError) << "no error on the bus\n" << lPipeline.Problems();
  EXPECT_NE(std::string::npos,
            ErrorText(lError).find("The camera's image changed from 64x32, pixel format 0x00000000, 2048 "
                                   "bytes, to 32x64, pixel format 0x00000000, 2048 bytes."))
      << ErrorText(lError);
  gst_message_unref(lError);
  for (int i = 0; lPipeline.PullNow(&lSample); ++i)
    ASSERT_TRUE(HoldsRamp(lSample, 64, 32, false)) << "buffer " << i << " after the restart";
  ASSERT_EQ(GST_STATE_CHANGE_SUCCESS, lPipeline.SetState(GST_STATE_NULL));
  EXPECT_EQ("", lPipeline.ErrorsLeft()) << "errors after the element's own";
}

// The device's image registers change under a running stream, the byte count staying: the element
// reads them again within its interval and ends the stream naming the change. An image of 0 bytes
// ends it with its reason.
TEST(CorvelSrc, AChangeOfTheImageRegistersEndsTheStreamNamingIt) {
  struct Case {
    const char* mName;
    uint32_t mRegister;
    std::vector<uint32_t> mValues;
    const char* mError;
  } const kCases[] = {
      {.mName = "32x64, the same bytes",
       .mRegister = REGISTER_WIDTH,
       .mValues = {32, 64},
       .mError = "changed from 64x32, pixel format 0x00000000, 2048 bytes, to 32x64, pixel format "
                 "0x00000000, 2048 bytes."},
      {.mName = "images of 0 bytes", .mRegister = REGISTER_IMAGE_SIZE, .mValues = {0}, .mError = "0 bytes"},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    GstBench lBench;
    Pipeline lPipeline(Source(lBench), "video/x-raw,format=GRAY8");
    ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
    Sample lSample;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(lPipeline.Pull(&lSample)) << lPipeline.Problems();
    ASSERT_TRUE(WriteDeviceRegisters(lBench.Address(), lCase.mRegister, lCase.mValues));
    ExpectOneError(lPipeline, lCase.mError);
  }
}

// A device that answers while none of its images arrive (every packet lost, none sent again): the
// element says so as a warning, in the programs' words, once the device answered a look; the stream ends
// after the failed grabs in a row that the kit allows.
TEST(CorvelSrc, ADeviceWhoseImagesNeverComeEndsTheStreamNamingIt) {
  GstBench lBench({}, {"--drop", "1", "--resend-window", "1"});
  lBench.SetTimeouts(200, 300);
  Pipeline lPipeline(Source(lBench), "video/x-raw,format=GRAY8");
  // No buffer comes to end the state change: the error is waited for on the bus, the warnings kept.
  gst_element_set_state(lPipeline.Element(), GST_STATE_PLAYING);
  std::string lWarnings;
  GstMessage* lError = nullptr;
  while (GstMessage* lMessage = lPipeline.WaitFor(GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))) {
    if (GST_MESSAGE_TYPE(lMessage) == GST_MESSAGE_ERROR) {
      lError = lMessage;
      break;
    }
    GError* lWarning = nullptr;
    gst_message_parse_warning(lMessage, &lWarning, nullptr);
    lWarnings += std::string(lWarning->message) + "\n";
    g_error_free(lWarning);
    gst_message_unref(lMessage);
  }
  ASSERT_NE(nullptr, lError) << "no error on the bus\n" << lWarnings;
  const std::string lText = ErrorText(lError);
  gst_message_unref(lError);
  std::smatch lMatch;
  ASSERT_TRUE(std::regex_search(lText, lMatch, NoImagesWords(lBench.Address(), true))) << lText;
  EXPECT_NE(std::string::npos, lWarnings.find("the device at " + lBench.Address() +
                                              " answers, but its images do not arrive (no image for "))
      << lWarnings;
  ASSERT_EQ(GST_STATE_CHANGE_SUCCESS, lPipeline.SetState(GST_STATE_NULL));
  EXPECT_EQ("", lPipeline.ErrorsLeft()) << "errors after the element's own";
}

// Two elements in one pipeline, each naming its own device (the second's pattern offset by 7): each
// streams its own device's images.
TEST(CorvelSrc, TwoElementsStreamTwoDevices) {
  GstBench lFirst({}, {}, qvtest::OwnAddress("127.124.", 0, 2));
  GstBench lSecond({}, {"--pattern-offset", "7"}, qvtest::OwnAddress("127.124.", 1, 2));
  const std::string lText =
      "corvelsrc name=src1 " + Source(lFirst, "num-buffers=10") +
      " ! appsink name=first sync=false caps=video/x-raw,format=GRAY8 corvelsrc name=src2 " +
      Source(lSecond, "num-buffers=10") + " ! appsink name=second sync=false caps=video/x-raw,format=GRAY8";
  GError* lError = nullptr;
  GstElement* lPipeline = gst_parse_launch(lText.c_str(), &lError);
  ASSERT_EQ(nullptr, lError) << lError->message;
  ASSERT_NE(GST_STATE_CHANGE_FAILURE, gst_element_set_state(lPipeline, GST_STATE_PLAYING));
  for (const auto& [lName, lOffset] : {std::pair{"first", 0}, std::pair{"second", 7}}) {
    SCOPED_TRACE(lName);
    GstElement* lSink = gst_bin_get_by_name(GST_BIN(lPipeline), lName);
    int lBuffers = 0;
    while (GstSample* lGst = gst_app_sink_try_pull_sample(GST_APP_SINK(lSink), kWait)) {
      Sample lSample;
      GstMapInfo lMap;
      GstBuffer* lBuffer = gst_sample_get_buffer(lGst);
      ASSERT_TRUE(gst_buffer_map(lBuffer, &lMap, GST_MAP_READ));
      lSample.mData.assign(lMap.data, lMap.data + lMap.size);
      gst_buffer_unmap(lBuffer, &lMap);
      gst_sample_unref(lGst);
      EXPECT_TRUE(HoldsRamp(lSample, 64, 32, false, uint8_t(lOffset))) << "buffer " << lBuffers;
      ++lBuffers;
    }
    GstElement* lSource =
        gst_bin_get_by_name(GST_BIN(lPipeline), lName == std::string("first") ? "src1" : "src2");
    GstStructure* lStatistics = nullptr;
    g_object_get(lSource, "statistics", &lStatistics, nullptr);
    guint64 lFrames = 0;
    gst_structure_get_uint64(lStatistics, "frames", &lFrames);
    gst_structure_free(lStatistics);
    gst_object_unref(lSource);
    EXPECT_EQ(10, lBuffers);
    EXPECT_EQ(10u, lFrames);
    gst_object_unref(lSink);
  }
  gst_element_set_state(lPipeline, GST_STATE_NULL);
  gst_object_unref(lPipeline);
}

namespace {

// The host's data socket for the device at aDevice: the process's UDP socket connected to the device's
// data port. Its local address and port in *aHost.
bool FindDataSocket(const std::string& aDevice, sockaddr_in* aHost) {
  for (const auto& lEntry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int lSocket = std::atoi(lEntry.path().filename().c_str());
    int lType = 0;
    socklen_t lSize = sizeof(lType);
    if (getsockopt(lSocket, SOL_SOCKET, SO_TYPE, &lType, &lSize) != 0 || lType != SOCK_DGRAM) continue;
    sockaddr_in lPeer{};
    lSize = sizeof(lPeer);
    if (getpeername(lSocket, reinterpret_cast<sockaddr*>(&lPeer), &lSize) != 0 || lPeer.sin_family != AF_INET)
      continue;
    if (lPeer.sin_addr.s_addr != inet_addr(aDevice.c_str()) || ntohs(lPeer.sin_port) != 20202) continue;
    lSize = sizeof(*aHost);
    if (getsockname(lSocket, reinterpret_cast<sockaddr*>(aHost), &lSize) != 0) continue;
    if (aHost->sin_addr.s_addr == htonl(INADDR_ANY)) aHost->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return true;
  }
  return false;
}

// One datagram as the device's data port sends it: a raw socket writes the IP and UDP headers itself.
bool SendAsDevice(int aRaw, const std::string& aDevice, const sockaddr_in& aHost,
                  const std::vector<uint8_t>& aPayload) {
  std::vector<uint8_t> lPacket(sizeof(iphdr) + sizeof(udphdr) + aPayload.size());
  iphdr lIp{};
  lIp.version = 4;
  lIp.ihl = 5;
  lIp.ttl = 64;
  lIp.protocol = IPPROTO_UDP;
  lIp.tot_len = htons(uint16_t(lPacket.size()));
  lIp.saddr = inet_addr(aDevice.c_str());
  lIp.daddr = aHost.sin_addr.s_addr;
  udphdr lUdp{};
  lUdp.source = htons(20202);
  lUdp.dest = aHost.sin_port;
  lUdp.len = htons(uint16_t(sizeof(udphdr) + aPayload.size()));
  memcpy(lPacket.data(), &lIp, sizeof(lIp));
  memcpy(lPacket.data() + sizeof(lIp), &lUdp, sizeof(lUdp));
  memcpy(lPacket.data() + sizeof(lIp) + sizeof(lUdp), aPayload.data(), aPayload.size());
  return sendto(aRaw, lPacket.data(), lPacket.size(), 0, reinterpret_cast<const sockaddr*>(&aHost),
                sizeof(aHost)) == ssize_t(lPacket.size());
}

// A data packet header (type, flags, packet id, payload size, image id; little-endian) and a full
// packet's payload: a resend of a packet far beyond the end of image aImageID.
std::vector<uint8_t> PacketBeyondTheImage(uint32_t aImageID) {
  std::vector<uint8_t> lDatagram(10 + 1440, 0x5A);
  const uint16_t lPacketID = 5000, lSize = 1440;
  lDatagram[0] = 1;     // the image's last packet ends with a trailer
  lDatagram[1] = 0x04;  // sent again on request
  memcpy(&lDatagram[2], &lPacketID, 2);
  memcpy(&lDatagram[4], &lSize, 2);
  memcpy(&lDatagram[6], &aImageID, 4);
  return lDatagram;
}

}  // namespace

// A datagram from the device's address and port with a packet id beyond the image, three times during
// a stream: the stream goes on to its end, each datagram costs one frame at most, and every image number
// from the first buffer to the last is a buffer, a frame counted lost or an image the element dropped
// for the sink, which takes one buffer at a time; those are the sink's, not the datagrams'.
TEST(CorvelSrc, ADatagramBeyondTheImageCostsOneFrameAtMost) {
  const int lRaw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  if (lRaw < 0) GTEST_SKIP() << "no raw socket to send as the device (needs root): " << strerror(errno);
  GstBench lBench;
  Pipeline lPipeline(Source(lBench, "num-buffers=40"), "video/x-raw,format=GRAY8");
  // A sink slower than the device: the element keeps the newest images and drops the others.
  g_object_set(lPipeline.Sink(), "max-buffers", 1u, nullptr);
  ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
  Sample lSample;
  ASSERT_TRUE(lPipeline.Pull(&lSample)) << lPipeline.Problems();
  const guint64 lFirst = lSample.mOffset;
  sockaddr_in lHost{};
  ASSERT_TRUE(FindDataSocket(lBench.Address(), &lHost)) << "no data socket connected to " << lBench.Address();
  guint64 lLast = lFirst;
  int lPulled = 1, lSent = 0;
  while (lPipeline.Pull(&lSample)) {
    ++lPulled;
    ASSERT_TRUE(HoldsRamp(lSample, 64, 32, false)) << "buffer " << lPulled;
    lLast = lSample.mOffset;
    // An image number near the sink's: whether the element grabbed it already or is still to, the
    // datagram costs one frame at most.
    if (lPulled % 10 == 5 && lSent < 3) {
      ASSERT_TRUE(SendAsDevice(lRaw, lBench.Address(), lHost, PacketBeyondTheImage(uint32_t(lLast + 3))))
          << strerror(errno);
      ++lSent;
    }
  }
  close(lRaw);
  EXPECT_EQ(3, lSent);
  EXPECT_TRUE(lPipeline.AtEnd()) << "the stream ended early\n" << lPipeline.Problems();
  const guint64 lLost = lPipeline.Statistic("lost"), lDropped = lPipeline.Statistic("dropped");
  EXPECT_EQ(40, lPulled);
  EXPECT_EQ(40u, lPipeline.Statistic("frames"));
  EXPECT_LE(lLost, guint64(lSent)) << "frames lost to " << lSent << " datagrams; " << lDropped
                                   << " dropped for the sink";
  // A dropped image may be newer than the last buffer too: the queue gives up its oldest.
  EXPECT_LE(lLast - lFirst + 1 - guint64(lPulled), lLost + lDropped)
      << "images " << lFirst << " to " << lLast;
  const std::string lProblems = lPipeline.Problems();
  EXPECT_EQ(std::string::npos, lProblems.find("stopped sending")) << lProblems;
}

namespace {

// The application's configuration files with the device entry by its address: the form the start-up
// script writes (no camera settings at all), and the same entry as File > Save As writes it for the
// simulated device, which names its hardware address 00-00-00-00-00-00 besides.
std::string ApplicationConfiguration(const std::string& aAddress, const std::string& aMac) {
  return "<?xml version=\"1.0\"?>\n"
         "<Camera_Interface_Application version=\"2.2\">\n"
         "  <camera name=\"Default\" type=\"Brannic Receiver\" mac=\"" +
         aMac +
         "\">\n"
         "    <connectivity>\n"
         "      <packet_size id=\"6\">1440</packet_size>\n"
         "      <access_mode id=\"8\">1</access_mode>\n"
         "      <adapter_id id=\"9\"/>\n"
         "      <ip_address id=\"10\">[" +
         aAddress + "]</ip_address>\n" +
         (aMac.empty() ? "      <mac_address id=\"11\"/>\n"
                       : "      <mac_address id=\"11\">" + aMac + "</mac_address>\n") +
         "      <device_name id=\"12\">Default</device_name>\n"
         "      <device_type id=\"13\">Brannic Receiver</device_type>\n"
         "    </connectivity>\n"
         "  </camera>\n"
         "</Camera_Interface_Application>\n";
}

}  // namespace

// On a host whose only network is loopback (a network namespace of the test's own, which goes with its
// thread), corvelsrc streams from the application's configurations: the camera takes its defaults for
// settings the file lacks, and an entry with a hardware address is connected by its address, with no
// broadcast (which has no way out of such a host).
TEST(CorvelSrc, OnALoopbackOnlyHostTheApplicationsConfigurationsStream) {
  const std::string lAddress = qvtest::OwnAddress("127.124.");
  std::string lSkip;
  std::thread lThread([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      lSkip = std::string("no network namespace (needs root): ") + strerror(errno);
      return;
    }
    const std::string lUp = qvtest::BringUp("lo");
    ASSERT_TRUE(lUp.empty()) << "cannot bring up the namespace's loopback interface: " << lUp;

    qvtest::TempFolder lFolder;
    qvtest::ScopedEnv lConfigHome("XDG_CONFIG_HOME", lFolder.File("config-home").c_str());
    DeviceProgram lDevice({"--address", lAddress, "--size", "64x32", "--fps", "0"});
    ASSERT_TRUE(lDevice.WaitForOutput("serving")) << "qv-simdevice did not start:\n" << lDevice.Text();
    struct Case {
      const char* mName;
      const char* mMac;
    } const kCases[] = {{.mName = "the start-up script's file", .mMac = ""},
                        {.mName = "File > Save As's entry", .mMac = "00-00-00-00-00-00"}};
    for (const Case& lCase : kCases) {
      SCOPED_TRACE(lCase.mName);
      const std::string lPath =
          lFolder.File(std::string("config") + (*lCase.mMac != '\0' ? "-mac" : "") + ".xml");
      qvtest::WriteFile(lPath, ApplicationConfiguration(lAddress, lCase.mMac));
      Pipeline lPipeline("config-file=\"" + lPath + "\" num-buffers=3", "video/x-raw,format=GRAY8");
      ASSERT_NE(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING)) << lPipeline.Problems();
      Sample lSample;
      int lPulled = 0;
      for (; lPipeline.Pull(&lSample); ++lPulled)
        ASSERT_TRUE(HoldsRampOfItsCaps(lSample, 1)) << "buffer " << lPulled;
      EXPECT_EQ(3, lPulled) << lPipeline.Problems();
      EXPECT_TRUE(lPipeline.AtEnd()) << lPipeline.Problems();
      EXPECT_EQ("", lPipeline.Problems());
    }
  });
  lThread.join();
  if (!lSkip.empty()) GTEST_SKIP() << lSkip;
}

#ifdef QV_GST_LAUNCH
namespace {

// Reads a program's output until it ends (it printed aLast, or closed its output), at most aBound.
bool WaitForEnd(qvtest::SpawnedProgram& aProgram, const std::string& aLast, std::chrono::seconds aBound) {
  const auto lEnd = std::chrono::steady_clock::now() + aBound;
  while (std::chrono::steady_clock::now() < lEnd) {
    if (aProgram.WaitForOutput(aLast)) return true;
    siginfo_t lInfo{};
    if (waitid(P_PID, id_t(aProgram.Pid()), &lInfo, WEXITED | WNOHANG | WNOWAIT) == 0 && lInfo.si_pid != 0)
      return false;
  }
  return false;
}

}  // namespace
#endif

// The recording pipeline of docs/gstreamer.md, as gst-launch-1.0 runs it, against a 640x480 device, 20
// buffers, with an encoder slower than the camera: a stage before it sleeps 150 ms a frame, so that it
// takes fewer than 7 of the 25 frames a second the rate converter makes. The leaky queue after the
// element takes each image as the camera sends it: the element delivers at the camera's pace whatever
// the encoder does, the rate converter fills the time of 20 images and no more, and the run ends. (Without
// the queue each buffer waited for the encoder's frames of the gap before it, a longer gap each time:
// 7 buffers in 40 s, never ending.) A loaded machine changes the images' times (a slower device, a
// capture thread that gets the processor late), so the file is measured against the buffers the element
// delivered, as an identity element after it shows them: the stream ends after the 20th, and the file
// holds at least the time from the first buffer to the last. Each image is stamped at its capture,
// inside the run, so the video lasts no longer than the run took: at most 25 frames for each second the
// run took, and 100 however fast it ran.
TEST(CorvelSrc, TheDocumentedRecordingEndsWithTheCamerasDuration) {
#ifndef QV_GST_LAUNCH
  GTEST_SKIP() << "no gst-launch-1.0 that can load this build's plug-in";
#else
  qvtest::TempFolder lFolder;
  qvtest::ScopedEnv lConfigHome("XDG_CONFIG_HOME", lFolder.File("config-home").c_str());
  // The system's plug-ins besides the element: converter, rate, encoder and muxer.
  qvtest::ScopedEnv lSystemPlugins("GST_PLUGIN_SYSTEM_PATH_1_0", nullptr);
  qvtest::ScopedEnv lRegistry("GST_REGISTRY_1_0", lFolder.File("registry.bin").c_str());
  const std::string lAddress = qvtest::OwnAddress("127.124.");
  DeviceProgram lDevice({"--address", lAddress, "--size", "640x480"});
  ASSERT_TRUE(lDevice.WaitForOutput("serving")) << "qv-simdevice did not start:\n" << lDevice.Text();
  const std::string lConfig = lFolder.File("config.xml");
  qvtest::WriteFile(lConfig, ApplicationConfiguration(lAddress, ""));
  const std::string lFile = lFolder.File("camera.ogg");
  const auto lStart = std::chrono::steady_clock::now();
  qvtest::SpawnedProgram lRecord(QV_GST_LAUNCH, {"-v",
                                                 "-e",
                                                 "corvelsrc",
                                                 "config-file=" + lConfig,
                                                 "num-buffers=20",
                                                 "!",
                                                 "identity",
                                                 "name=delivered",
                                                 "silent=false",
                                                 "!",
                                                 "queue",
                                                 "leaky=downstream",
                                                 "!",
                                                 "videoconvert",
                                                 "!",
                                                 "videorate",
                                                 "!",
                                                 "video/x-raw,framerate=25/1",
                                                 "!",
                                                 "identity",
                                                 "sleep-time=150000",
                                                 "!",
                                                 "theoraenc",
                                                 "!",
                                                 "oggmux",
                                                 "!",
                                                 "filesink",
                                                 "location=" + lFile});
  ASSERT_TRUE(WaitForEnd(lRecord, "Freeing pipeline", std::chrono::seconds(60)))
      << "the recording did not end within a minute:\n"
      << lRecord.Text();
  ASSERT_EQ(0, lRecord.WaitForExit()) << lRecord.Text();
  const double lRunSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - lStart).count();
  // The delivered buffers' times, as the identity element printed them.
  std::vector<double> lDelivered;
  const std::string& lLog = lRecord.Text();
  const std::string kChain = "chain   ******* (delivered:sink)";
  for (size_t lAt = lLog.find(kChain); lAt != std::string::npos; lAt = lLog.find(kChain, lAt + 1)) {
    const size_t lPts = lLog.find("pts: ", lAt);
    unsigned lHours = 0, lMinutes = 0;
    double lSeconds = 0;
    if (lPts == std::string::npos ||
        sscanf(lLog.c_str() + lPts, "pts: %u:%u:%lf", &lHours, &lMinutes, &lSeconds) != 3)
      continue;
    lDelivered.push_back(lHours * 3600.0 + lMinutes * 60.0 + lSeconds);
  }
  ASSERT_EQ(20u, lDelivered.size()) << "buffers delivered\n" << lLog;
  const double lSpan = lDelivered.back() - lDelivered.front();

  qvtest::SpawnedProgram lDecode(QV_GST_LAUNCH, {"-v", "filesrc", "location=" + lFile, "!", "oggdemux", "!",
                                                 "theoradec", "!", "fakesink", "silent=false", "sync=false"});
  ASSERT_TRUE(WaitForEnd(lDecode, "Freeing pipeline", std::chrono::seconds(60))) << lDecode.Text();
  const std::string& lText = lDecode.Text();
  int lFrames = 0;
  for (size_t lAt = lText.find("chain "); lAt != std::string::npos; lAt = lText.find("chain ", lAt + 1))
    ++lFrames;
  EXPECT_GE(lFrames, int(25 * lSpan) - 1) << "buffers over " << lSpan << " s\n" << lText;
  // The last image's frame and the rate's rounding: a few frames over the span.
  EXPECT_LE(lFrames, std::max(100, int(25 * lRunSeconds) + 5)) << "a run of " << lRunSeconds << " s\n"
                                                               << lText;
#endif
}

// An entry whose address nothing answers: the start's one error names the address and why.
TEST(CorvelSrc, AnAddressWhereNothingAnswersIsNamedInTheError) {
  qvtest::TempFolder lFolder;
  qvtest::ScopedEnv lConfigHome("XDG_CONFIG_HOME", lFolder.File("config-home").c_str());
  const std::string lAddress = qvtest::OwnAddress("127.124.");
  const std::string lPath = lFolder.File("config.xml");
  qvtest::WriteFile(lPath, ApplicationConfiguration(lAddress, ""));
  Pipeline lPipeline("config-file=\"" + lPath + "\"", "video/x-raw,format=GRAY8");
  EXPECT_EQ(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING));
  GstMessage* lError = lPipeline.WaitFor(GST_MESSAGE_ERROR);
  ASSERT_NE(nullptr, lError);
  const std::string lText = ErrorText(lError);
  gst_message_unref(lError);
  EXPECT_NE(std::string::npos, lText.find(lAddress)) << lText;
  EXPECT_NE(std::string::npos, lText.find("Connection refused")) << lText;
  EXPECT_EQ("", lPipeline.ErrorsLeft()) << "errors after the element's own";
}

// A configuration file the loader cannot read: the start's error message on the bus is the loader's
// own text, which names the file and what is wrong with it.
TEST(CorvelSrc, AConfigurationTheLoaderRefusesIsNamedWithTheLoadersReason) {
  qvtest::TempFolder lFolder;
  qvtest::ScopedEnv lConfigHome("XDG_CONFIG_HOME", lFolder.File("config-home").c_str());
  const std::string lPath = lFolder.File("cut.xml");
  const std::string lWhole = ApplicationConfiguration("127.0.0.1", "");
  qvtest::WriteFile(lPath, lWhole.substr(0, lWhole.size() / 2));
  QvXMLDocument lDocument{QvString(lPath.c_str())};
  ASSERT_NE(QV_RESULT_OK, lDocument.LoadDocument());
  const std::string lReason = qvtest::LastError(lDocument);
  ASSERT_FALSE(lReason.empty());

  Pipeline lPipeline("config-file=\"" + lPath + "\"", "video/x-raw,format=GRAY8");
  EXPECT_EQ(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING));
  GstMessage* lError = lPipeline.WaitFor(GST_MESSAGE_ERROR);
  ASSERT_NE(nullptr, lError);
  GError* lGError = nullptr;
  gst_message_parse_error(lError, &lGError, nullptr);
  const std::string lMessage = lGError->message;
  g_error_free(lGError);
  gst_message_unref(lError);
  EXPECT_NE(std::string::npos, lMessage.find(lReason)) << lMessage;
  EXPECT_NE(std::string::npos, lMessage.find(lPath)) << lMessage;
  EXPECT_EQ(lWhole.substr(0, lWhole.size() / 2), qvtest::ReadFile(lPath)) << "the file was changed";
}

// A connection value of the file that the configuration refuses: the start's error names the value and
// its range, as the configuration tells them.
TEST(CorvelSrc, AnOutOfRangeConnectionValueIsNamedWithItsRange) {
  qvtest::TempFolder lFolder;
  qvtest::ScopedEnv lConfigHome("XDG_CONFIG_HOME", lFolder.File("config-home").c_str());
  const std::string lPath = lFolder.File("access-mode.xml");
  std::string lText = ApplicationConfiguration("127.0.0.1", "");
  const std::string lMode = "<access_mode id=\"8\">1</access_mode>";
  ASSERT_NE(std::string::npos, lText.find(lMode));
  lText.replace(lText.find(lMode), lMode.size(), "<access_mode id=\"8\">9</access_mode>");
  qvtest::WriteFile(lPath, lText);

  Pipeline lPipeline("config-file=\"" + lPath + "\"", "video/x-raw,format=GRAY8");
  EXPECT_EQ(GST_STATE_CHANGE_FAILURE, lPipeline.SetState(GST_STATE_PLAYING));
  GstMessage* lError = lPipeline.WaitFor(GST_MESSAGE_ERROR);
  ASSERT_NE(nullptr, lError);
  const std::string lMessage = ErrorText(lError);
  gst_message_unref(lError);
  EXPECT_NE(std::string::npos, lMessage.find("Value 9 does not fit in the range of 0-3")) << lMessage;
  EXPECT_NE(std::string::npos, lMessage.find(lPath)) << lMessage;
  EXPECT_EQ("", lPipeline.ErrorsLeft()) << "errors after the element's own";
}
