// The module's entry and callbacks as the package calls them: "Config.xml" of the current folder, the
// class record, opening and closing devices on simulated devices, the info queries, the parameters,
// and the grab states on the test clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "QvCameraRegistry.h"
#include "QvXMLDocument.h"
#include "halcon_bench.h"
#include "hfgentry.h"
#include "qv_wait.h"
#include "qvp/clock.h"
#include "temp_folder.h"

namespace {

using halcontest::ImageCalls;
using halcontest::PackageCalls;

struct ConfigEntry {
  std::string mName;
  bool mDevice = true;  // a simulated device answers at the entry's address
};

struct CallbackOptions {
  std::vector<ConfigEntry> mEntries = {{.mName = "Default"}};
  uint8_t mNet = 1;  // the third byte of the devices' addresses, one per test
  bool mWriteConfig = true;
  QvPacketFaults mFaults = {};  // what the devices do to their image packets
};

// A folder whose "Config.xml" lists the entries, made the current folder; a simulated device of 16 x 8
// grey images per entry that has one; a class record for the entry to fill.
class CallbackBench {
 public:
  explicit CallbackBench(CallbackOptions aOptions = {}) : mOptions(std::move(aOptions)) {
    halcontest::RegisterTestCamera();
    halcontest::ResetPackage();
    for (size_t i = 0; i < mOptions.mEntries.size(); ++i) {
      const std::string lAddress = Address(i);
      if (!mOptions.mEntries[i].mDevice) continue;
      QvSimulatedDevice::Settings lSettings;
      lSettings.mAddress = lAddress;
      lSettings.mIdentity.mModuleID = 2;
      lSettings.mIdentity.mVersionMajor = 4;
      lSettings.mImages = true;
      lSettings.mImage.mWidth = kWidth;
      lSettings.mImage.mHeight = kHeight;
      lSettings.mImage.mBytesPerPixel = 1;
      lSettings.mImage.mFramesPerSecond = 0;
      lSettings.mFaults = mOptions.mFaults;
      mDevices.push_back(std::make_unique<QvSimulatedDevice>(lSettings));
      EXPECT_EQ(QV_RESULT_OK, mDevices.back()->GetResult()) << "the simulated device does not serve";
    }
    if (mOptions.mWriteConfig) WriteConfig();
    char lHere[4096];
    mHome = getcwd(lHere, sizeof(lHere)) != nullptr ? lHere : "/";
    EXPECT_EQ(0, chdir(mFolder.Path().c_str()));
    mClass = std::make_unique<FGClassRecord>();
    memset(static_cast<void*>(mClass.get()), 0, sizeof(FGClassRecord));
  }
  ~CallbackBench() {
    // Whatever a test left open is closed while its devices still answer.
    for (auto& lRecord : mRecords)
      if (FGOpenInstances().count(QvString(lRecord->device)) != 0 && lRecord->gen_pointer != nullptr &&
          FGOpenInstances().at(QvString(lRecord->device)) == lRecord->gen_pointer)
        FGClose(nullptr, lRecord.get());
    if (chdir(mHome.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << mHome;
    mDevices.clear();
  }

  static constexpr uint32_t kWidth = 16, kHeight = 8;

  std::string Address(size_t aEntry) const {
    return "127.99." + std::to_string(mOptions.mNet) + "." + std::to_string(aEntry + 1);
  }
  std::string ConfigPath() const { return mFolder.File("Config.xml"); }
  FGClassRecord* Class() { return mClass.get(); }
  QvSimulatedDevice& Device(size_t i) { return *mDevices[i]; }
  Herror Init() { return FGInit(nullptr, mClass.get()); }

  // A record as the package fills it for an open call on this device.
  FGInstanceRecord* NewRecord(const std::string& aDevice, const char* aColorSpace = "gray") {
    mRecords.push_back(std::make_unique<FGInstanceRecord>());
    FGInstanceRecord* r = mRecords.back().get();
    memset(static_cast<void*>(r), 0, sizeof(FGInstanceRecord));
    strcpy(r->camera_type, halcontest::kCameraType);
    strcpy(r->color_space, aColorSpace);
    snprintf(r->device, FG_TEXT_SIZE, "%s", aDevice.c_str());
    r->horizontal_resolution = r->vertical_resolution = 1;
    r->width_max = int32_t(kWidth);
    r->height_max = int32_t(kHeight);
    r->bits_per_channel = 8;
    return r;
  }
  // The slot number FGOpenRequest handed out, -1 for null.
  int Request(FGInstanceRecord* aRecord) {
    FGInstanceRecord** lSlot = mClass->open_request(nullptr, aRecord);
    return lSlot == nullptr ? -1 : int(lSlot - mClass->instance);
  }
  // Request and open; the open's result, or -1 when the request gave null.
  Herror Open(FGInstanceRecord* aRecord) {
    if (Request(aRecord) < 0) return -1;
    return mClass->open(nullptr, aRecord);
  }
  FGInstanceRecord* OpenDevice(const std::string& aDevice) {
    FGInstanceRecord* r = NewRecord(aDevice);
    EXPECT_EQ(H_MSG_TRUE, Open(r)) << aDevice;
    return r;
  }

 private:
  void WriteConfig() {
    QvXMLDocument lDocument(QvString(ConfigPath().c_str()));
    ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("configuration", 2, 2));
    QvConfig lConfig;
    for (size_t i = 0; i < mOptions.mEntries.size(); ++i) {
      lConfig.AddDevice();
      lConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
      lConfig.SetParameter(ENTRY_IP_ADDRESS, ("[" + Address(i) + "]").c_str());
      lConfig.SetParameter(ENTRY_DEVICE_NAME, mOptions.mEntries[i].mName.c_str());
      lConfig.SetParameter(ENTRY_DEVICE_TYPE, "Brannic Receiver");
    }
    lConfig.GoFirst();
    ASSERT_EQ(QV_RESULT_OK, lConfig.SaveToXML(lDocument));
    ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
  }

  CallbackOptions mOptions;
  qvtest::TempFolder mFolder;
  std::string mHome;
  std::vector<std::unique_ptr<QvSimulatedDevice>> mDevices;
  std::unique_ptr<FGClassRecord> mClass;
  std::vector<std::unique_ptr<FGInstanceRecord>> mRecords;
};

int32_t CurrentIndex() {
  int32_t lIndex = -2;
  FGSharedConfig().GetParameter(ENTRY_CURRENT_INDEX, lIndex);
  return lIndex;
}

// The frame counter the device wrote into the first bytes of the image last handed to the package.
int64_t LastImageCounter() {
  if (ImageCalls().empty() || ImageCalls().back().mPixels.size() < 4) return -1;
  const std::vector<uint8_t>& p = ImageCalls().back().mPixels;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

TEST(HfgEntry, InitFillsTheClassRecordAndSelectsTheDefaultEntry) {
  CallbackBench lBench(
      {.mEntries = {{.mName = "Other", .mDevice = false}, {.mName = "Default", .mDevice = false}},
       .mNet = 1});
  ASSERT_EQ(H_MSG_TRUE, lBench.Init());
  const FGClassRecord& c = *lBench.Class();
  EXPECT_EQ(lBench.Class(), FGSharedClass());
  EXPECT_EQ(2, c.interface_version);
  EXPECT_EQ(1, c.available);
  EXPECT_EQ(0, c.reserved_word);
  EXPECT_EQ(2, c.instance_limit);
  EXPECT_EQ(1, CurrentIndex());
  EXPECT_TRUE(c.open_request == &FGOpenRequest && c.open == &FGOpen && c.close == &FGClose &&
              c.grab == &FGGrab && c.grab_start == &FGGrabStart && c.grab_async == &FGGrabAsync &&
              c.info == &FGInfo && c.set_param == &FGSetParam && c.get_param == &FGGetParam);
  EXPECT_EQ(1, c.horizontal_resolution);
  EXPECT_EQ(1, c.vertical_resolution);
  EXPECT_EQ(640, c.image_width);
  EXPECT_EQ(480, c.image_height);
  EXPECT_EQ(1, c.start_row);
  EXPECT_EQ(1, c.start_column);
  EXPECT_EQ(4, c.field);
  EXPECT_EQ(8, c.bits_per_channel);
  EXPECT_STREQ("gray", c.color_space);
  EXPECT_EQ(1.0f, c.gain);
  EXPECT_EQ(0, c.external_trigger);
  EXPECT_STREQ("Standard CameraLink Camera", c.camera_type);
  EXPECT_STREQ("Default", c.device);
  EXPECT_EQ(0, c.port);
  EXPECT_EQ(0, c.line_in);
}

TEST(HfgEntry, WithoutADefaultEntryTheFirstIsCurrentAndTheLimitFollowsTheEntries) {
  struct Case {
    int mEntries = 0;
    int32_t mLimit = 0;
  };
  // No more instances than the class record has slots.
  for (const Case& c : {Case{.mEntries = 3, .mLimit = 3}, Case{.mEntries = 33, .mLimit = 32}}) {
    SCOPED_TRACE(c.mEntries);
    CallbackOptions lOptions{.mEntries = {}, .mNet = 2};
    for (int i = 0; i < c.mEntries; ++i)
      lOptions.mEntries.push_back({.mName = "Entry" + std::to_string(i), .mDevice = false});
    CallbackBench lBench(lOptions);
    ASSERT_EQ(H_MSG_TRUE, lBench.Init());
    EXPECT_EQ(0, CurrentIndex());
    EXPECT_EQ(c.mLimit, lBench.Class()->instance_limit);
  }
}

TEST(HfgEntry, AMissingOrUnreadableConfigurationGives5327AndLeavesTheRecordUntouched) {
  struct Case {
    const char* mWhat;
    const char* mContent;  // null: no file
  };
  for (const Case& c : {Case{"no file", nullptr}, Case{"not XML", "this is no configuration"}}) {
    SCOPED_TRACE(c.mWhat);
    CallbackBench lBench({.mEntries = {}, .mNet = 3, .mWriteConfig = false});
    if (c.mContent != nullptr) qvtest::WriteFile(lBench.ConfigPath(), c.mContent);
    memset(static_cast<void*>(lBench.Class()), 0xA5, sizeof(FGClassRecord));
    const std::vector<uint8_t> lBefore(reinterpret_cast<uint8_t*>(lBench.Class()),
                                       reinterpret_cast<uint8_t*>(lBench.Class()) + sizeof(FGClassRecord));
    EXPECT_EQ(5327, lBench.Init());
    EXPECT_EQ(lBefore,
              std::vector<uint8_t>(reinterpret_cast<uint8_t*>(lBench.Class()),
                                   reinterpret_cast<uint8_t*>(lBench.Class()) + sizeof(FGClassRecord)));
  }
}

TEST(HfgEntry, OpenRequestsGetFreeSlotsAndADeviceOpensOnce) {
  CallbackBench lBench(
      {.mEntries = {{.mName = "Default"}, {.mName = "Second"}, {.mName = "Third"}}, .mNet = 4});
  ASSERT_EQ(H_MSG_TRUE, lBench.Init());
  FGInstanceRecord* lFirst = lBench.NewRecord("Default");
  EXPECT_EQ(0, lBench.Request(lFirst));
  EXPECT_EQ(lFirst->gen_pointer, FGLastInstance());
  ASSERT_EQ(H_MSG_TRUE, lBench.Class()->open(nullptr, lFirst));
  // The same device again, and a device the list does not hold.
  EXPECT_EQ(-1, lBench.Request(lBench.NewRecord("Default")));
  EXPECT_EQ(-1, lBench.Request(lBench.NewRecord("Nowhere")));
  FGInstanceRecord* lSecond = lBench.NewRecord("Second");
  EXPECT_EQ(1, lBench.Request(lSecond));
  ASSERT_EQ(H_MSG_TRUE, lBench.Class()->open(nullptr, lSecond));
  EXPECT_EQ(lSecond->gen_pointer, FGLastInstance());
  EXPECT_EQ(2u, FGOpenInstances().size());

  // The first closed, a third gets the slot the first freed, not the second's.
  EXPECT_EQ(H_MSG_TRUE, lBench.Class()->close(nullptr, lFirst));
  EXPECT_EQ(1u, FGOpenInstances().count(QvString("Second")));
  EXPECT_EQ(0u, FGOpenInstances().count(QvString("Default")));
  EXPECT_EQ(lSecond->gen_pointer, FGLastInstance()) << "closing another instance keeps the last one";
  FGInstanceRecord* lThird = lBench.NewRecord("Third");
  EXPECT_EQ(0, lBench.Request(lThird));
  ASSERT_EQ(H_MSG_TRUE, lBench.Class()->open(nullptr, lThird));
  EXPECT_EQ(H_MSG_TRUE, lBench.Class()->close(nullptr, lThird));
  EXPECT_EQ(nullptr, FGLastInstance());
  // A closed device opens again.
  EXPECT_EQ(H_MSG_TRUE, lBench.Open(lBench.NewRecord("Default")));
}

TEST(HfgEntry, ARefusedOpenReportsItsNumberAndTheInstanceIsGone) {
  struct Case {
    const char* mWhat;
    const char* mColorSpace = "gray";
    const char* mCamera = halcontest::kCameraType;
    int32_t mWidth = CallbackBench::kWidth, mResolution = 1, mBits = 8;
    Herror mResult = 0;
  };
  const Case kCases[] = {
      {.mWhat = "colour space bgr", .mColorSpace = "bgr", .mResult = 5315},
      {.mWhat = "unknown camera type", .mCamera = "No Such Camera", .mResult = 5312},
      {.mWhat = "width over the camera's limit", .mWidth = 5000, .mResult = 5308},
      {.mWhat = "resolution over the camera's limit", .mResolution = 9, .mResult = 5307},
      {.mWhat = "depth under the grabber's least", .mBits = 4, .mResult = 5301},
  };
  CallbackBench lBench({.mNet = 5});
  ASSERT_EQ(H_MSG_TRUE, lBench.Init());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWhat);
    FGInstanceRecord* r = lBench.NewRecord("Default", c.mColorSpace);
    strcpy(r->camera_type, c.mCamera);
    r->width_max = c.mWidth;
    r->horizontal_resolution = c.mResolution;
    r->bits_per_channel = c.mBits;
    EXPECT_EQ(c.mResult, lBench.Open(r));
    EXPECT_TRUE(FGOpenInstances().empty());
    EXPECT_EQ(nullptr, FGLastInstance());
  }
  // Then the same device opens with good values, which reach the camera.
  FGInstanceRecord* r = lBench.NewRecord("Default");
  r->async_grab = 1;
  ASSERT_EQ(H_MSG_TRUE, lBench.Open(r));
  EXPECT_EQ(0, r->async_grab);
  auto* lInstance = static_cast<FGInstance*>(r->gen_pointer);
  uint32_t lSizeX = 0;
  EXPECT_EQ(QV_RESULT_OK, lInstance->GetCamera()->GetParameter(camera_parameter::SIZE_X, lSizeX));
  EXPECT_EQ(CallbackBench::kWidth, lSizeX);
  EXPECT_FALSE(lInstance->SettingsChanged()) << "the open applies the settings";
}

TEST(HfgEntry, InfoQueriesWithoutValues) {
  CallbackBench lBench({.mEntries = {{.mName = "Default", .mDevice = false}}, .mNet = 6});
  ASSERT_EQ(H_MSG_TRUE, lBench.Init());
  struct Case {
    int32_t mQuery;
    const char* mText;  // null: not checked
  };
  const Case kCases[] = {
      {0, "No ports to set on this frame grabber"},
      {2, "Halvik Technologies Inc. RW2200-CL(tm) Grabber"},
      {5, nullptr},
      {6, "Current interface revision."},
      {7, "Unsupported query!"},
      {-1, "Unsupported query!"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mQuery);
    char* lText = nullptr;
    Hcpar* lValues = reinterpret_cast<Hcpar*>(&lBench);
    int32_t lCount = -1;
    EXPECT_EQ(H_MSG_TRUE, lBench.Class()->info(nullptr, c.mQuery, &lText, &lValues, &lCount));
    ASSERT_NE(nullptr, lText);
    if (c.mText != nullptr) {
      EXPECT_STREQ(c.mText, lText);
    }
    EXPECT_EQ(nullptr, lValues);
    EXPECT_EQ(0, lCount);
  }
  EXPECT_TRUE(PackageCalls().empty()) << "no allocation for an answer without values";
}

TEST(HfgEntry, InfoListsCamerasDefaultsAndParameters) {
  CallbackBench lBench({.mNet = 7});
  ASSERT_EQ(H_MSG_TRUE, lBench.Init());
  char* lText = nullptr;
  Hcpar* lValues = nullptr;
  int32_t lCount = 0;

  // The registry's cameras in its order; the texts outlive the call.
  ASSERT_EQ(H_MSG_TRUE, lBench.Class()->info(nullptr, 1, &lText, &lValues, &lCount));
  EXPECT_STREQ("Supported camera types", lText);
  std::vector<std::string> lCameras;
  {
    QvCameraRegistry lRegistry;
    for (QvResult r = lRegistry.GotoFirstCamera(); r == QV_RESULT_OK; r = lRegistry.GotoNextCamera()) {
      QvString lName;
      lRegistry.GetName(lName);
      lCameras.push_back(lName.c_str());
    }
    EXPECT_EQ(lRegistry.CountCameras(), lCameras.size());
  }
  ASSERT_EQ(int32_t(lCameras.size()), lCount);
  for (int32_t i = 0; i < lCount; ++i) {
    EXPECT_EQ(HCPAR_STRING, lValues[i].type);
    EXPECT_EQ(lCameras[size_t(i)], lValues[i].par.s);
  }
  EXPECT_EQ(std::vector<std::string>{"alloc " + std::to_string(lCount * 16) + " -112"}, PackageCalls());

  // The defaults come from the package's own function over the class record.
  PackageCalls().clear();
  ASSERT_EQ(H_MSG_TRUE, lBench.Class()->info(nullptr, 3, &lText, &lValues, &lCount));
  EXPECT_STREQ("Default values (as used for open_framegrabber).", lText);
  EXPECT_EQ(std::vector<std::string>{"defaults"}, PackageCalls());
  ASSERT_EQ(2, lCount);
  EXPECT_EQ(640, lValues[0].par.l);
  EXPECT_STREQ("Default", lValues[1].par.s);

  // The generic names alone while no instance is the last; then also the camera's.
  std::vector<std::string> lGeneric;
  for (const auto& lEntry : FGGenericParameters()) lGeneric.push_back(lEntry.first.c_str());
  ASSERT_EQ(51u, lGeneric.size());
  ASSERT_EQ(H_MSG_TRUE, lBench.Class()->info(nullptr, 4, &lText, &lValues, &lCount));
  ASSERT_EQ(51, lCount);
  for (int32_t i = 0; i < lCount; ++i) EXPECT_EQ(lGeneric[size_t(i)], lValues[i].par.s);
  FGInstanceRecord* r = lBench.OpenDevice("Default");
  ASSERT_EQ(H_MSG_TRUE, lBench.Class()->info(nullptr, 4, &lText, &lValues, &lCount));
  const QvCameraInterface& lCamera = *static_cast<FGInstance*>(r->gen_pointer)->GetCamera();
  ASSERT_EQ(int32_t(51 + lCamera.GetParameterCount()), lCount);
  EXPECT_EQ(lGeneric.back(), lValues[50].par.s);
  for (uint32_t i = 0; i < lCamera.GetParameterCount(); ++i)
    EXPECT_STREQ(lCamera.GetParameterNameByIndex(i).c_str(), lValues[51 + i].par.s);
}

TEST(HfgEntry, AFailedAllocationGoesThroughTheErrorHandlerAndATraceComesFirst) {
  CallbackBench lBench({.mEntries = {{.mName = "Default", .mDevice = false}}, .mNet = 8});
  ASSERT_EQ(H_MSG_TRUE, lBench.Init());
  const std::string kCall = "HAlloc (aProcID,(size_t)( lNumParams * sizeof(Hcpar)), &lVal )";
  struct Case {
    Herror mHandlerAnswer;  // 0: the handler gives the error back
    Herror mResult;
  };
  for (const Case& c : {Case{0, 6}, Case{1, 6}, Case{9, 9}}) {
    SCOPED_TRACE(c.mHandlerAnswer);
    halcontest::ResetPackage();
    halcontest::AllocAnswer() = 6;
    halcontest::ErrorAnswer() = c.mHandlerAnswer;
    HROInfo[21] = HROInfo[25] = 1;
    char* lText = nullptr;
    Hcpar* lValues = nullptr;
    int32_t lCount = 0;
    EXPECT_EQ(c.mResult, lBench.Class()->info(nullptr, 4, &lText, &lValues, &lCount));
    HROInfo[21] = HROInfo[25] = 0;
    EXPECT_EQ((std::vector<std::string>{"spy " + kCall + " hfgrw2200cl", "alloc 816 -112",
                                        "error " + kCall + " 6 hfgrw2200cl"}),
              PackageCalls());
  }
  // One trace switch alone traces nothing.
  halcontest::ResetPackage();
  HROInfo[21] = 1;
  char* lText = nullptr;
  Hcpar* lValues = nullptr;
  int32_t lCount = 0;
  EXPECT_EQ(H_MSG_TRUE, lBench.Class()->info(nullptr, 4, &lText, &lValues, &lCount));
  HROInfo[21] = 0;
  EXPECT_EQ(std::vector<std::string>{"alloc 816 -112"}, PackageCalls());
}

TEST(HfgEntry, ParametersThroughTheCallbacks) {
  CallbackBench lBench({.mNet = 9});
  ASSERT_EQ(H_MSG_TRUE, lBench.Init());
  FGInstanceRecord* r = lBench.OpenDevice("Default");
  struct Case {
    const char* mName;
    Hcpar mValue;
    Herror mResult;
  };
  auto Int = [](int32_t v) {
    Hcpar p{};
    p.type = HCPAR_LONG;
    p.par.l = v;
    return p;
  };
  auto Text = [](const char* v) {
    Hcpar p{};
    p.type = HCPAR_STRING;
    p.par.s = const_cast<char*>(v);
    return p;
  };
  const Case kCases[] = {
      {"exposure_time", Int(1500), H_MSG_TRUE}, {"no_such_parameter", Int(1), 5321},
      {"color_space", Text("Gray"), 5315},      {"image_width", Int(5000), 5308},
      {"vertical_binning", Int(9), 5307},       {"bits_per_channel", Int(4), 5301},
      {"pulse_gen_delay", Text("1"), 5321},
  };
  for (const Case& c : kCases) {
    Hcpar lValue = c.mValue;
    EXPECT_EQ(c.mResult, lBench.Class()->set_param(nullptr, r, c.mName, &lValue, 1)) << c.mName;
  }
  Hcpar lValue{};
  int32_t lCount = 0;
  ASSERT_EQ(H_MSG_TRUE, lBench.Class()->get_param(nullptr, r, "exposure_time", &lValue, &lCount));
  EXPECT_EQ(1, lCount);
  EXPECT_EQ(1500, lValue.par.l);
  EXPECT_EQ(5321, lBench.Class()->get_param(nullptr, r, "no_such_parameter", &lValue, &lCount));
  EXPECT_EQ(5321, lBench.Class()->get_param(nullptr, r, "name", &lValue, &lCount));
}

// The grab states of one instance, row by row: the event with its delay, how far the clock moved
// before it, and how many frames the device was asked for (a fresh grab asks for one, and so does
// every acquisition started ahead). Whichever way it was asked for, an image is never older than the
// one before it.
TEST(HfgEntry, GrabStatesOnTheTestClock) {
  CallbackBench lBench({.mNet = 10});
  // The grabs' clock only: the devices and the receive engine keep theirs.
  qvp::TestClock lClock;
  FGUseClock(&lClock);
  struct ClockBack {
    ~ClockBack() { FGUseClock(nullptr); }
  } lClockBack;
  ASSERT_EQ(H_MSG_TRUE, lBench.Init());
  FGInstanceRecord* r = lBench.OpenDevice("Default");
  auto* lInstance = static_cast<FGInstance*>(r->gen_pointer);
  enum Event { kGrab, kGrabStart, kGrabAsync };
  struct Row {
    const char* mWhat;
    Event mEvent;
    double mDelay = 0;
    int64_t mAdvanceMs = 0;
    uint32_t mFramesAsked = 0;
    bool mPendingAfter = false;
    int32_t mMaxDelay = 0;
  };
  const Row kRows[] = {
      {.mWhat = "idle, grab: synchronous grab", .mEvent = kGrab, .mFramesAsked = 1},
      {.mWhat = "idle, start: acquisition started",
       .mEvent = kGrabStart,
       .mDelay = 0.4,
       .mFramesAsked = 1,
       .mPendingAfter = true},
      {.mWhat = "pending, start: dropped and started again",
       .mEvent = kGrabStart,
       .mDelay = 0.5,
       .mFramesAsked = 1,
       .mPendingAfter = true,
       .mMaxDelay = 1},
      {.mWhat = "pending, asynchronous, age 1 ms of at most 1: the pending image, the next started",
       .mEvent = kGrabAsync,
       .mDelay = 0.5,
       .mAdvanceMs = 1,
       .mFramesAsked = 1,
       .mPendingAfter = true,
       .mMaxDelay = 1},
      {.mWhat = "pending, asynchronous, age 1 ms of at most 0: fresh grab, the next started",
       .mEvent = kGrabAsync,
       .mDelay = 0.4,
       .mAdvanceMs = 1,
       .mFramesAsked = 2,
       .mPendingAfter = true},
      {.mWhat = "pending, asynchronous, age 0 ms of at most 0: the pending image, the next started",
       .mEvent = kGrabAsync,
       .mDelay = 0.4,
       .mFramesAsked = 1,
       .mPendingAfter = true},
      {.mWhat = "pending, asynchronous, age 2 s of at most 1.5 s: fresh grab, the next started",
       .mEvent = kGrabAsync,
       .mDelay = 1500,
       .mAdvanceMs = 2000,
       .mFramesAsked = 2,
       .mPendingAfter = true,
       .mMaxDelay = 1500},
      {.mWhat = "pending, grab: dropped, synchronous grab",
       .mEvent = kGrab,
       .mFramesAsked = 1,
       .mMaxDelay = 1500},
      {.mWhat = "idle, asynchronous: synchronous grab, the next started",
       .mEvent = kGrabAsync,
       .mDelay = 100,
       .mAdvanceMs = 500,
       .mFramesAsked = 2,
       .mPendingAfter = true,
       .mMaxDelay = 100},
  };
  QvSimulatedDevice& lDevice = lBench.Device(0);
  Himage lImages[3];
  uint32_t lFrames = 0;
  int64_t lLastImage = -1;
  for (const Row& c : kRows) {
    SCOPED_TRACE(c.mWhat);
    lClock.AdvanceMs(c.mAdvanceMs);
    const size_t lImagesBefore = ImageCalls().size();
    int32_t lCount = 0;
    Herror lResult = H_MSG_TRUE;
    if (c.mEvent == kGrab) lResult = lBench.Class()->grab(nullptr, r, lImages, &lCount);
    if (c.mEvent == kGrabStart) lResult = lBench.Class()->grab_start(nullptr, r, c.mDelay);
    if (c.mEvent == kGrabAsync) lResult = lBench.Class()->grab_async(nullptr, r, c.mDelay, lImages, &lCount);
    ASSERT_EQ(H_MSG_TRUE, lResult);
    EXPECT_EQ(c.mPendingAfter, lInstance->mGrabPending);
    EXPECT_EQ(c.mMaxDelay, lInstance->mMaxDelay);
    EXPECT_EQ(0, r->async_grab) << "a grab that succeeds clears the asynchronous byte";
    lFrames += c.mFramesAsked;
    EXPECT_TRUE(qvtest::Eventually([&] { return lDevice.GetGenerator().GetFrameCount() == lFrames; }))
        << "the device sent " << lDevice.GetGenerator().GetFrameCount() << " frames, not " << lFrames;
    if (c.mEvent == kGrabStart) {
      EXPECT_EQ(lImagesBefore, ImageCalls().size());
      continue;
    }
    ASSERT_EQ(lImagesBefore + 1, ImageCalls().size());
    EXPECT_EQ(1, lCount);
    EXPECT_GT(LastImageCounter(), lLastImage);
    lLastImage = LastImageCounter();
  }
  // Closing drops the pending acquisition with the instance.
  EXPECT_EQ(H_MSG_TRUE, lBench.Class()->close(nullptr, r));
  EXPECT_TRUE(FGOpenInstances().empty());
}

TEST(HfgEntry, AFailingGrabComesBackThroughTheErrorHandler) {
  CallbackBench lBench({.mNet = 11});
  ASSERT_EQ(H_MSG_TRUE, lBench.Init());
  FGInstanceRecord* r = lBench.OpenDevice("Default");
  // The package refuses the image objects.
  halcontest::ImageAnswer() = 0;
  Himage lImages[3];
  int32_t lCount = 0;
  const std::string kGrabImg = "error GrabImg( aProcID, aFGInstance, aImage, aNumImage ) 5306 hfgrw2200cl";
  const std::string kFGGrab = "error FGGrab( aProcID, aFGInstance, aImage, aNumImage ) 5306 hfgrw2200cl";
  EXPECT_EQ(5306, lBench.Class()->grab(nullptr, r, lImages, &lCount));
  EXPECT_EQ(std::vector<std::string>{kGrabImg}, PackageCalls());
  PackageCalls().clear();
  EXPECT_EQ(5306, lBench.Class()->grab_async(nullptr, r, 10, lImages, &lCount));
  EXPECT_EQ((std::vector<std::string>{kGrabImg, kFGGrab}), PackageCalls());
  EXPECT_EQ(1, r->async_grab) << "a failed asynchronous grab leaves the byte set";
  // The handler's own answer replaces the error.
  halcontest::ErrorAnswer() = 77;
  EXPECT_EQ(77, lBench.Class()->grab(nullptr, r, lImages, &lCount));
  // Images accepted again: the next grab succeeds and clears the byte.
  halcontest::ImageAnswer() = H_MSG_TRUE;
  EXPECT_EQ(H_MSG_TRUE, lBench.Class()->grab(nullptr, r, lImages, &lCount));
  EXPECT_EQ(0, r->async_grab);
}

// A thousand grabs, each followed by its copy to the package, against a device that loses packets and
// stops sending two thirds of the way: every call comes back within a bound of the receive time-outs,
// with a newer image than the one before while the device sends and with the grab error once it has
// stopped. Synchronous and asynchronous grabs and starts take turns, so that copies also follow grabs
// queued without waiting, and pending grabs are dropped and replaced.
TEST(HfgEntry, EveryGrabReturnsWithinItsTimeOutWithLossAndAStoppedDevice) {
  QvPacketFaults lFaults;
  lFaults.mDropFraction = 0.05;
  lFaults.mSeed = 120;
  CallbackBench lBench({.mNet = 12, .mFaults = lFaults});
  ASSERT_EQ(H_MSG_TRUE, lBench.Init());
  FGInstanceRecord* r = lBench.OpenDevice("Default");
  auto* lInstance = static_cast<FGInstance*>(r->gen_pointer);
  // Short receive time-outs keep the grabs of the stopped device brief.
  QvDevice& lLink = lInstance->GetGrabber().GetDevice();
  ASSERT_EQ(QV_RESULT_OK, lLink.SetParameter(QvString("Request Timeout"), uint32_t(300)));
  ASSERT_EQ(QV_RESULT_OK, lLink.SetPacketTimeOut(20));
  // A call that does not come back within this (a grab and a copy, each bounded by the request time-out,
  // with room for a loaded machine) fails the test rather than hang it.
  constexpr auto kBound = std::chrono::seconds(20);
  constexpr int kCalls = 1000, kStopAt = 667;
  enum Kind { kGrab, kAsync, kStart };
  const char* const kNames[] = {"grab", "asynchronous grab", "grab start"};
  int lImages = 0, lImagesAfterStop = 0, lFailedBeforeStop = 0, lFailedAfterStop = 0;
  int64_t lLastImage = -1;
  for (int i = 0; i < kCalls; ++i) {
    if (i == kStopAt) lBench.Device(0).Stop();
    const Kind lKind = i % 4 == 3 ? kStart : i % 4 == 2 ? kAsync : kGrab;
    const size_t lCallsBefore = ImageCalls().size();
    std::packaged_task<Herror()> lCall([&] {
      Himage lOut[3];
      int32_t lCount = 0;
      if (lKind == kStart) return lBench.Class()->grab_start(nullptr, r, 0);
      if (lKind == kAsync) return lBench.Class()->grab_async(nullptr, r, 0, lOut, &lCount);
      return lBench.Class()->grab(nullptr, r, lOut, &lCount);
    });
    std::future<Herror> lDone = lCall.get_future();
    std::thread lCaller(std::move(lCall));
    if (lDone.wait_for(kBound) != std::future_status::ready) {
      ADD_FAILURE() << kNames[lKind] << " " << i << " of " << kCalls << " did not return within "
                    << kBound.count() << " s" << (i >= kStopAt ? " (the device had stopped)" : "");
      lCaller.detach();
      std::abort();  // the call still runs on the instance: nothing else can go on
    }
    lCaller.join();
    const Herror lResult = lDone.get();
    if (lKind == kStart) {
      EXPECT_EQ(H_MSG_TRUE, lResult) << "a start reports its failure at the next grab";
      continue;
    }
    if (lResult == H_MSG_TRUE) {
      ++lImages;
      if (i >= kStopAt) ++lImagesAfterStop;
      ASSERT_EQ(lCallsBefore + 1, ImageCalls().size()) << kNames[lKind] << " " << i;
      EXPECT_GT(LastImageCounter(), lLastImage) << kNames[lKind] << " " << i << " handed an older image";
      lLastImage = LastImageCounter();
    } else {
      EXPECT_EQ(5306, lResult) << kNames[lKind] << " " << i;
      ++(i < kStopAt ? lFailedBeforeStop : lFailedAfterStop);
    }
  }
  // Lost packets are mostly sent again: the images come while the device sends, none after its last.
  EXPECT_LE(lFailedBeforeStop, kStopAt * 3 / 4 / 5) << lImages << " images";
  EXPECT_LE(lImagesAfterStop, 2);
  EXPECT_GE(lFailedAfterStop, (kCalls - kStopAt) * 3 / 4 - 2);
  EXPECT_EQ(H_MSG_TRUE, lBench.Class()->close(nullptr, r));
}

}  // namespace
