// The medium grabber in access modes 0 and 3 over real links: two simulated devices behind a bridge, each
// in a network namespace of its own with its own link address, the host's end of the link in another,
// taken by the performance driver or watched by the filter driver, which the test loads as an installed
// driver of an installation root of its own. The devices stream at their frame rate; the second one may
// number its images ahead of the first, as after an image lost on one link, or lose packets on the way.
// Needs root; elsewhere the test skips.
#include <gtest/gtest.h>

#include <qvp/driver.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DeviceParameterIDs.h"
#include "DriverSharedMemory.h"
#include "QvAdapterID.h"
#include "QvConfig.h"
#include "QvEvent.h"
#include "QvGrabberMedium.h"
#include "QvSimulatedDevice.h"
#include "medium_bench.h"
#include "net_lab.h"
#include "temp_folder.h"

namespace {

using mediumtest::SentFrame;

// Each device's image: enough packets that the two streams interleave on the host's link.
constexpr uint32_t kWireWidth = 320, kWireHeight = 240;
// Packets that fit the links unfragmented: the driver takes no fragments.
constexpr uint32_t kWirePacketSize = 1440;
// An image lasts 15 ms on the link, longer than the devices' streams start apart: both devices' images
// are on their way at once. The frame rate keeps the two streams at one pace.
constexpr uint32_t kWireBandwidth = 5000000;
constexpr uint32_t kWireFramesPerSecond = 25;
const QvChannel kWireChannel(0, QvString());

// The lossy links' images: a few packets each, so that each device's image is on the link a short part
// of the frame period, as a camera's is.
constexpr uint32_t kLossWidth = 128, kLossHeight = 96;
// The second device's stream starts this much before the first device's: each of its images has gone
// by when the first device's begins.
constexpr auto kLossPhase = std::chrono::milliseconds(15);
// The share of each device's packets lost on the way (a packet sent again on request always comes).
constexpr double kLossFraction = 0.05;
constexpr uint32_t kLossGrabs = 60;

const uint8_t kWireHostMac[6] = {0x02, 0x8A, 0, 0, 1, 1};
const uint8_t kWireSwitchMac[6] = {0x02, 0x8A, 0, 0, 1, 2};
// Two pairs of devices: the first medium camera's, and a second one's for two grabbers in one process.
constexpr uint32_t kWireDevices = 4;
const uint8_t kWirePortMacs[kWireDevices][6] = {
    {0x02, 0x8A, 0, 0, 2, 1}, {0x02, 0x8A, 0, 0, 3, 1}, {0x02, 0x8A, 0, 0, 4, 1}, {0x02, 0x8A, 0, 0, 5, 1}};
const uint8_t kWireDeviceMacs[kWireDevices][6] = {
    {0x02, 0x8A, 0, 0, 2, 2}, {0x02, 0x8A, 0, 0, 3, 2}, {0x02, 0x8A, 0, 0, 4, 2}, {0x02, 0x8A, 0, 0, 5, 2}};
const char* const kWireDeviceAddresses[kWireDevices] = {"192.168.2.20", "192.168.2.21", "192.168.2.22",
                                                        "192.168.2.23"};
const char* const kWireDeviceNames[kWireDevices] = {"qvmd0", "qvmd1", "qvmd2", "qvmd3"};
const char* const kWirePortNames[kWireDevices] = {"qvmp0", "qvmp1", "qvmp2", "qvmp3"};

// One grab's buffer, record and event; started while it is outstanding.
struct WireGrab {
  std::vector<uint8_t> mImage;
  DriverSharedMemory mShared = {};
  QvResultEvent mEvent{true, false};
  bool mStarted = false;
};

// The host's namespace with the driver's interface "qvmh", a switch namespace whose bridge joins it to
// the two devices' links, and the devices' namespaces.
class MediumWire : public testing::Test {
 protected:
  // Access mode 3 runs the filter driver beside the system's own stack: the host's interface has an
  // address, which the filter's requests come from.
  void SetUp() override { Prepare(QvConfig::MODE_DRV); }
  void Prepare(uint32_t aMode) {
    mMode = aMode;
#if defined(__SANITIZE_THREAD__)
    // The devices' images come as bursts, which a receive path slowed many times by the thread
    // sanitizer cannot drain in time; the engine's races are looked for by its own tests.
    GTEST_SKIP() << "the streams outrun a receive path slowed by the thread sanitizer";
#endif
    for (qvtest::NetNamespace* lNamespace :
         {&mHost, &mSwitch, &mDevices[0], &mDevices[1], &mDevices[2], &mDevices[3]}) {
      if (!lNamespace->Valid()) GTEST_SKIP() << "network namespaces need root: " << lNamespace->Error();
    }
    const std::string lError = MakeNetwork(aMode == QvConfig::MODE_FILTER ? "192.168.2.1" : nullptr);
    if (qvtest::MachineCannotJoin(lError)) GTEST_SKIP() << "cannot make veth pairs: " << lError;
    ASSERT_EQ("", lError);
    InstallDriver(aMode == QvConfig::MODE_FILTER ? QV_CORVEL_FILTER_MODULE : QV_FASTNIC_MODULE,
                  aMode == QvConfig::MODE_FILTER ? "CorvelFilter" : "FastNic");
    bool lListed = false;
    mHost.Run([&] {
      qvp::UnloadInstalledDrivers();
      QvAdapterID lAdapter;
      lListed = QvAdapterID::GetIdentifier(aMode, 0, lAdapter);
    });
    mLoaded = true;
    if (!lListed) GTEST_SKIP() << "the driver of access mode " << aMode << " lists no adapter here";
  }

  void TearDown() override {
    // The devices and the driver go before their namespaces.
    for (auto& lDevice : mSimulated) lDevice.reset();
    if (mLoaded) qvp::UnloadInstalledDrivers();
  }

  // The performance driver takes an interface that the system does not use: no address.
  std::string MakeNetwork(const char* aHostAddress) {
    std::string lError;
    mHost.Run([&] {
      lError = qvtest::AddVethPair("qvmh", kWireHostMac, "qvms", kWireSwitchMac, mSwitch);
      if (lError.empty())
        lError = aHostAddress != nullptr
                     ? qvtest::ConfigureInterface("qvmh", aHostAddress, "255.255.255.0", true)
                     : qvtest::BringUp("qvmh");
    });
    if (!lError.empty()) return lError;
    mSwitch.Run([&] {
      lError = qvtest::AddLink("qvmbr", "bridge");
      for (uint32_t i = 0; i < kWireDevices && lError.empty(); ++i) {
        lError = qvtest::AddVethPair(kWirePortNames[i], kWirePortMacs[i], kWireDeviceNames[i],
                                     kWireDeviceMacs[i], mDevices[i]);
        if (lError.empty()) lError = qvtest::SetMaster(kWirePortNames[i], "qvmbr");
        if (lError.empty()) lError = qvtest::BringUp(kWirePortNames[i]);
      }
      if (lError.empty()) lError = qvtest::SetMaster("qvms", "qvmbr");
      if (lError.empty()) lError = qvtest::BringUp("qvms");
    });
    for (uint32_t i = 0; i < kWireDevices && lError.empty(); ++i) {
      mDevices[i].Run([&] {
        lError =
            qvtest::ConfigureInterface(kWireDeviceNames[i], kWireDeviceAddresses[i], "255.255.255.0", true);
        if (lError.empty()) lError = qvtest::WaitUntilRunning(kWireDeviceNames[i]);
      });
    }
    if (lError.empty()) mHost.Run([&] { lError = qvtest::WaitUntilRunning("qvmh"); });
    return lError;
  }

  // The driver module and its settings file in the test's installation root.
  void InstallDriver(const char* aModule, const std::string& aService) {
    const std::string lRoot = mFolder.File("root");
    qvtest::InstallDriverModule(lRoot, aModule);
    qvtest::WriteFile(lRoot + "/Config/Services/" + aService + ".ini",
                      "[Parameters]\nInterfaces=text:qvmh\n");
    mRootEnv = std::make_unique<qvtest::ScopedEnv>("ORVEXGIGE_ROOT", lRoot.c_str());
  }

  // Device i, whose images the host's grab control asks for; it numbers them from aFirstImageId on.
  // Devices 0 and 1 are the first grabber's, 2 and 3 the second's.
  void StartDevice(uint32_t i, uint32_t aFirstImageId, const QvPacketFaults& aFaults = {}) {
    QvSimulatedDevice::Settings lSettings;
    lSettings.mInterface = kWireDeviceNames[i];
    lSettings.mIdentity.mModuleID = 2;
    lSettings.mIdentity.mVersionMajor = 4;
    lSettings.mIdentity.mVersionMinor = 0;
    lSettings.mImages = true;
    lSettings.mImage.mWidth = mWidth;
    lSettings.mImage.mHeight = mHeight;
    lSettings.mImage.mFramesPerSecond = kWireFramesPerSecond;
    lSettings.mFaults = aFaults;
    lSettings.mImage.mPatternOffset = mediumtest::OFFSETS[i % 2];
    lSettings.mMaxBandwidth = kWireBandwidth;
    mDevices[i].Run([&] { mSimulated[i] = std::make_unique<QvSimulatedDevice>(lSettings); });
    ASSERT_EQ(QV_RESULT_OK, mSimulated[i]->GetResult());
    mSimulated[i]->GetEngine().SetBlockID(aFirstImageId);
    mFirstImageIds[i] = aFirstImageId;
    const uint8_t* m = kWireHostMac;
    QvConfig& lConfig = i < 2 ? *mConfig : mSecondConfig;
    lConfig.AddDevice();
    lConfig.SetParameter(ENTRY_ACCESS_MODE, mMode);
    lConfig.SetParameter(ENTRY_IP_ADDRESS, (std::string("[") + kWireDeviceAddresses[i] + "]").c_str());
    lConfig.SetParameter(ENTRY_ADAPTER_ID,
                         QvAdapterID(m[0], m[1], m[2], m[3], m[4], m[5]).GetIdentifier().c_str());
    lConfig.SetParameter(ENTRY_PACKET_SIZE, kWirePacketSize);
    // A grab that never completes fails within the test's time.
    lConfig.SetParameter(ENTRY_REQUEST_TIMEOUT, uint32_t(5000));
  }

  // Connects the devices as one medium camera, half-line, with their streams armed: the first grab
  // starts them, the second device's first.
  void ConnectAndArm() { ConnectAndArm(mGrabber, *mConfig); }
  void ConnectAndArm(QvGrabberMedium& aGrabber, QvConfig& aConfig) {
    Connect(aGrabber, aConfig);
    if (HasFatalFailure()) return;
    QvResult lResult = QV_RESULT_INTERNAL_ERROR;
    mHost.Run([&] { lResult = aGrabber.StartContinuous(kWireChannel, false, 0); });
    ASSERT_EQ(QV_RESULT_OK, lResult) << qvtest::LastError(aGrabber);
  }
  // Connected as one medium camera, half-line, the streams not started.
  void Connect(QvGrabberMedium& aGrabber, QvConfig& aConfig) {
    aConfig.GoFirst();
    QvResult lResult = QV_RESULT_INTERNAL_ERROR;
    mHost.Run([&] {
      lResult = aGrabber.Connect(aConfig, 0);
      if (lResult != QV_RESULT_OK) return;
      aGrabber.SetParameter(QvGrabberMedium::MEDIUM_MODE, int64_t(QvGrabberMedium::HALF_LINE));
      aGrabber.SetUndefinedSizeX(false);
      aGrabber.SetUndefinedSizeY(false);
      aGrabber.SetSizeX(2 * mWidth);
      aGrabber.SetSizeY(mHeight);
      lResult = aGrabber.SaveConfig();
    });
    ASSERT_EQ(QV_RESULT_OK, lResult) << qvtest::LastError(aGrabber);
  }

  // aGrab queued on aGrabber, without waiting.
  QvResult StartGrab(QvGrabberMedium& aGrabber, WireGrab& aGrab) {
    SharedClear(aGrab.mShared);
    aGrab.mImage.resize(2 * mWidth * mHeight);
    QvResult lResult = QV_RESULT_INTERNAL_ERROR;
    mHost.Run([&] {
      lResult = aGrabber.Grab(kWireChannel, aGrab.mImage.data(), uint32_t(aGrab.mImage.size()), &aGrab.mEvent,
                              &aGrab.mShared, QvGrabber::FLAG_NO_WAIT, nullptr);
    });
    aGrab.mStarted = lResult == QV_RESULT_OK;
    return lResult;
  }

  // The two images that a grab joined side by side, of devices aFirstDevice and the one after it: each
  // as the device sent it, under the image id its frame counter gives.
  void ExpectJoinedHalves(const WireGrab& aGrab, uint32_t aFirstDevice) {
    for (uint32_t d = 0; d < 2; ++d) {
      const uint32_t lDevice = aFirstDevice + d;
      std::vector<uint8_t> lHalf(mWidth * mHeight);
      for (uint32_t y = 0; y < mHeight; ++y)
        std::copy_n(aGrab.mImage.begin() + y * 2 * mWidth + d * mWidth, mWidth, lHalf.begin() + y * mWidth);
      // The device's frame counter counts the images it sent, its image ids from its first one on.
      const uint32_t lCounter =
          uint32_t(lHalf[0]) | uint32_t(lHalf[1]) << 8 | uint32_t(lHalf[2]) << 16 | uint32_t(lHalf[3]) << 24;
      EXPECT_EQ(aGrab.mShared.ImageID, mFirstImageIds[lDevice] + lCounter)
          << "device " << lDevice << " sent another image";
      EXPECT_EQ(SentFrame(d, lHalf.data(), uint32_t(lHalf.size()), mWidth), lHalf) << "device " << lDevice;
    }
  }

  // Grabs joined images, a few outstanding at once so that a request waits for every image of both
  // devices: each has both halves of one image, the image its record names, the first device's half on
  // the left of every line and the second device's on the right. The first aWarmUp grabs need only end:
  // the stream began with the first one, before the others were queued. After them grabs go on until
  // aWhole whole ones came; aMayFail may fail in between, each saying why.
  void ExpectWholeGrabs(uint32_t aWhole, uint32_t aOutstanding, uint32_t aWarmUp, uint32_t aMayFail) {
    // The receive engine queues at most four requests of a channel.
    constexpr uint32_t kMostOutstanding = 4;
    WireGrab lGrabs[kMostOutstanding];
    // On a failure the grabs still outstanding end before their buffers go.
    struct Drain {
      ~Drain() {
        mFixture.mHost.Run([&] { mFixture.mGrabber.AbortGrab(kWireChannel); });
        for (WireGrab& lGrab : mGrabs) {
          if (lGrab.mStarted) lGrab.mEvent.WaitUntilSignaled(10000u);
        }
      }
      MediumWire& mFixture;
      WireGrab (&mGrabs)[kMostOutstanding];
    } lDrain{*this, lGrabs};
    auto lStart = [&](WireGrab& aGrab) { return StartGrab(mGrabber, aGrab); };
    ASSERT_LE(aOutstanding, kMostOutstanding);
    for (uint32_t i = 0; i < aOutstanding; ++i)
      ASSERT_EQ(QV_RESULT_OK, lStart(lGrabs[i])) << qvtest::LastError(mGrabber);
    const uint32_t lMost = aWarmUp + aWhole + aMayFail;
    uint32_t lFailed = 0;
    for (uint32_t g = 0; g < aWarmUp + aWhole + lFailed; ++g) {
      SCOPED_TRACE("grab " + std::to_string(g));
      WireGrab& lGrab = lGrabs[g % aOutstanding];
      const QvResult lResult = lGrab.mEvent.WaitUntilSignaled(10000u);
      lGrab.mStarted = lResult == QV_RESULT_TIMEOUT;
      ASSERT_NE(QV_RESULT_TIMEOUT, lResult) << "the grab did not end, or ended at its time-out";
      if (g >= aWarmUp && lResult != QV_RESULT_OK) {
        ASSERT_LT(lFailed++, aMayFail) << "grab failed with " << lResult;
        // Packets missing, halves of two images, or a member out of step: said, never delivered.
        ASSERT_TRUE(lResult == QV_RESULT_MISSING_PACKETS || lResult == QV_RESULT_DEVICE_ERROR ||
                    lResult == QV_RESULT_STATE_ERROR)
            << lResult;
      }
      if (g >= aWarmUp && lResult == QV_RESULT_OK) {
        ASSERT_EQ(QV_RESULT_OK, lGrab.mShared.Status);
        ExpectJoinedHalves(lGrab, 0);
      }
      if (g + aOutstanding < lMost) {
        ASSERT_EQ(QV_RESULT_OK, lStart(lGrab)) << qvtest::LastError(mGrabber);
      }
    }
  }

  // With the second device's ids one ahead of the first's, then with equal ids.
  void ExpectJoinedGrabs() {
    struct Case {
      const char* mName;
      uint32_t mSecondFirstId;  // the first device's are from 0 on
    };
    const Case kCases[] = {{.mName = "one ahead", .mSecondFirstId = 1},
                           {.mName = "equal ids", .mSecondFirstId = 0}};
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.mName);
      StartDevice(0, 0);
      StartDevice(1, c.mSecondFirstId);
      if (HasFatalFailure()) return;
      ConnectAndArm();
      if (HasFatalFailure()) return;
      if (mMode == QvConfig::MODE_FILTER) {
        // Nothing is asked again in access mode 3: a grab queued after its image began lacks that
        // image's first packets for good, as those queued while the stream starts may, so of them only
        // the end is checked; and a grab queued again must be there before the device that is ahead
        // sends its image, so as many are outstanding as the receive engine queues. A loaded host
        // (sanitizers, many tests at once) may still queue one late or lose a packet, which is never
        // asked again: that grab fails and says so, and the grabs after it go on.
        ExpectWholeGrabs(20, 4, 4, 48);
      } else {
        ExpectWholeGrabs(20, 3, 0, 0);
      }
      StopStreams();
      if (HasFatalFailure()) return;
      for (auto& lDevice : mSimulated) lDevice.reset();
      mConfig = std::make_unique<QvConfig>();
    }
  }

  // The devices of aCameras medium cameras stream on their own, each camera's second device a part of a
  // frame period ahead of its first, and every device loses a share of its packets on the way. Each
  // camera grabs one image after the other from a thread of its own, as a program grabs, so that a grab
  // begins wherever the last one ended: also while the first device's image is on its way and the
  // second's has gone by. None waits out its time-out, and none joins the halves of two images. Through
  // the performance driver the lost packets are asked again and nearly every grab is whole; through the
  // filter driver nothing is asked again, and a grab that lost a packet fails, at once.
  void ExpectLossyGrabsEndInTime(uint32_t aCameras) {
    mWidth = kLossWidth;
    mHeight = kLossHeight;
    QvGrabberMedium* const lGrabbers[2] = {&mGrabber, &mSecondGrabber};
    for (uint32_t i = 0; i < 2 * aCameras; ++i) {
      QvPacketFaults lFaults;
      lFaults.mDropFraction = kLossFraction;
      lFaults.mSeed = i + 1;
      StartDevice(i, 5000 * (i / 2), lFaults);
      if (HasFatalFailure()) return;
    }
    for (uint32_t p = 0; p < aCameras; ++p) {
      Connect(*lGrabbers[p], p == 0 ? *mConfig : mSecondConfig);
      if (HasFatalFailure()) return;
    }
    // The devices of a camera number their images alike from the start of their streams on.
    for (uint32_t p = 0; p < aCameras; ++p) {
      QvResult lResult = QV_RESULT_INTERNAL_ERROR;
      mHost.Run([&] { lResult = lGrabbers[p]->GetGrabber(1).StartContinuous(kWireChannel, true, 0); });
      ASSERT_EQ(QV_RESULT_OK, lResult) << qvtest::LastError(lGrabbers[p]->GetGrabber(1));
    }
    // Sets the streams' phase: no result is waited for.
    std::this_thread::sleep_for(kLossPhase);
    for (uint32_t p = 0; p < aCameras; ++p) {
      QvResult lResult = QV_RESULT_INTERNAL_ERROR;
      mHost.Run([&] { lResult = lGrabbers[p]->GetGrabber(0).StartContinuous(kWireChannel, true, 0); });
      ASSERT_EQ(QV_RESULT_OK, lResult) << qvtest::LastError(lGrabbers[p]->GetGrabber(0));
    }
    struct Count {
      uint32_t mWhole = 0, mTimedOut = 0, mFailed = 0;
    } lCounts[2];
    std::vector<std::thread> lThreads;
    for (uint32_t p = 0; p < aCameras; ++p) {
      lThreads.emplace_back([&, p] {
        WireGrab lGrab;
        for (uint32_t g = 0; g < kLossGrabs; ++g) {
          if (const QvResult lRefused = StartGrab(*lGrabbers[p], lGrab); lRefused != QV_RESULT_OK) {
            ADD_FAILURE() << "grab " << g << " did not start: " << lRefused << ": "
                          << qvtest::LastError(*lGrabbers[p]);
            ++lCounts[p].mFailed;
            continue;
          }
          // A grab always ends: at the latest at its time-out, which the count below tells.
          const QvResult lResult = lGrab.mEvent.WaitUntilSignaled(15000u);
          // A caller that reads the record rather than the wait's result learns the same.
          EXPECT_EQ(lResult, lGrab.mShared.Status) << "grab " << g;
          if (lResult == QV_RESULT_OK) {
            ++lCounts[p].mWhole;
            ExpectJoinedHalves(lGrab, 2 * p);
          } else if (lResult == QV_RESULT_TIMEOUT) {
            ++lCounts[p].mTimedOut;
          } else {
            ++lCounts[p].mFailed;
            // Packets missing, or a half whose group gave its image up: said, never delivered.
            EXPECT_TRUE(lResult == QV_RESULT_MISSING_PACKETS || lResult == QV_RESULT_STATE_ERROR)
                << lResult << ": " << qvtest::LastError(*lGrabbers[p]);
          }
        }
      });
    }
    for (std::thread& lThread : lThreads) lThread.join();
    for (uint32_t p = 0; p < aCameras; ++p) {
      SCOPED_TRACE("camera " + std::to_string(p));
      EXPECT_EQ(0u, lCounts[p].mTimedOut) << "grabs that waited out their time-out, of " << kLossGrabs;
      if (mMode == QvConfig::MODE_DRV) {
        EXPECT_GE(lCounts[p].mWhole, kLossGrabs * 3 / 4) << "the lost packets were asked again";
      }
      mHost.Run([&] {
        EXPECT_EQ(QV_RESULT_OK, lGrabbers[p]->StopContinuous(kWireChannel))
            << qvtest::LastError(*lGrabbers[p]);
        EXPECT_EQ(QV_RESULT_OK, lGrabbers[p]->Disconnect()) << qvtest::LastError(*lGrabbers[p]);
      });
    }
  }

  void StopStreams() {
    mHost.Run([&] {
      EXPECT_EQ(QV_RESULT_OK, mGrabber.StopContinuous(kWireChannel)) << qvtest::LastError(mGrabber);
      EXPECT_EQ(QV_RESULT_OK, mGrabber.Disconnect()) << qvtest::LastError(mGrabber);
    });
  }

  qvtest::NetNamespace mHost, mSwitch, mDevices[kWireDevices];
  qvtest::TempFolder mFolder;
  std::unique_ptr<qvtest::ScopedEnv> mRootEnv;
  bool mLoaded = false;
  std::unique_ptr<QvSimulatedDevice> mSimulated[kWireDevices];
  std::unique_ptr<QvConfig> mConfig = std::make_unique<QvConfig>();
  QvConfig mSecondConfig;
  uint32_t mFirstImageIds[kWireDevices] = {};
  uint32_t mMode = QvConfig::MODE_DRV;
  uint32_t mWidth = kWireWidth, mHeight = kWireHeight;
  QvGrabberMedium mGrabber;
  // A second medium camera's grabber in the same process, over devices 2 and 3.
  QvGrabberMedium mSecondGrabber;
};

// The same through the filter driver.
class MediumWireFilter : public MediumWire {
 protected:
  void SetUp() override { Prepare(QvConfig::MODE_FILTER); }
};

// The second device numbers its images one ahead of the first: the half that is behind waits for the
// image the other took, and every grab joins the two images of one id. With equal ids the same.
TEST_F(MediumWire, GrabsInAccessModeZeroJoinTheTwoImagesOfOneIdWhenOneDeviceIsAhead) { ExpectJoinedGrabs(); }

TEST_F(MediumWireFilter, GrabsInAccessModeThreeJoinTheTwoImagesOfOneIdWhenOneDeviceIsAhead) {
  ExpectJoinedGrabs();
}

// Two medium cameras grabbed at once by two grabbers of one process, whose devices number their images
// far apart: each grabber's halves meet only each other, in a synchronisation group of their own, and
// every grab joins the two images of one id of its own camera. Sharing a group, the halves of one
// grabber's grabs would wait for images the other camera names.
TEST_F(MediumWire, TwoGrabbersOfOneProcessGrabTheirOwnCameras) {
  EXPECT_NE(mGrabber.GetParameterInt(QvGrabberMedium::SYNCHRONIZATION_GROUP),
            mSecondGrabber.GetParameterInt(QvGrabberMedium::SYNCHRONIZATION_GROUP));
  StartDevice(0, 0);
  StartDevice(1, 0);
  StartDevice(2, 5000);
  StartDevice(3, 5000);
  if (HasFatalFailure()) return;
  ConnectAndArm(mGrabber, *mConfig);
  if (HasFatalFailure()) return;
  ConnectAndArm(mSecondGrabber, mSecondConfig);
  if (HasFatalFailure()) return;
  constexpr uint32_t kOutstanding = 3, kWhole = 20;
  QvGrabberMedium* const lGrabbers[2] = {&mGrabber, &mSecondGrabber};
  WireGrab lGrabs[2][kOutstanding];
  // On a failure the grabs still outstanding end before their buffers go.
  struct Drain {
    ~Drain() {
      for (uint32_t p = 0; p < 2; ++p) {
        mHost.Run([&] { mGrabbers[p]->AbortGrab(kWireChannel); });
        for (WireGrab& lGrab : mGrabs[p])
          if (lGrab.mStarted) lGrab.mEvent.WaitUntilSignaled(10000u);
      }
    }
    qvtest::NetNamespace& mHost;
    QvGrabberMedium* const (&mGrabbers)[2];
    WireGrab (&mGrabs)[2][kOutstanding];
  } lDrain{mHost, lGrabbers, lGrabs};
  auto lStart = [&](uint32_t p, WireGrab& aGrab) { return StartGrab(*lGrabbers[p], aGrab); };
  for (uint32_t p = 0; p < 2; ++p)
    for (WireGrab& lGrab : lGrabs[p])
      ASSERT_EQ(QV_RESULT_OK, lStart(p, lGrab)) << qvtest::LastError(*lGrabbers[p]);
  for (uint32_t g = 0; g < kWhole; ++g) {
    for (uint32_t p = 0; p < 2; ++p) {
      SCOPED_TRACE("grabber " + std::to_string(p) + ", grab " + std::to_string(g));
      WireGrab& lGrab = lGrabs[p][g % kOutstanding];
      const QvResult lResult = lGrab.mEvent.WaitUntilSignaled(10000u);
      lGrab.mStarted = lResult == QV_RESULT_TIMEOUT;
      ASSERT_NE(QV_RESULT_TIMEOUT, lResult) << "the grab did not end, or ended at its time-out";
      ASSERT_EQ(QV_RESULT_OK, lResult) << qvtest::LastError(*lGrabbers[p]);
      ExpectJoinedHalves(lGrab, 2 * p);
      if (g + kOutstanding < kWhole) {
        ASSERT_EQ(QV_RESULT_OK, lStart(p, lGrab)) << qvtest::LastError(*lGrabbers[p]);
      }
    }
  }
  mHost.Run([&] {
    for (QvGrabberMedium* lGrabber : lGrabbers) {
      EXPECT_EQ(QV_RESULT_OK, lGrabber->StopContinuous(kWireChannel)) << qvtest::LastError(*lGrabber);
      EXPECT_EQ(QV_RESULT_OK, lGrabber->Disconnect()) << qvtest::LastError(*lGrabber);
    }
  });
}

// Under packet loss, on links where the two devices' images go by at different times of the frame
// period: one medium camera through each driver, and two in one process.
TEST_F(MediumWire, LossyGrabsInAccessModeZeroNeitherWaitOutTheirTimeOutNorJoinTwoImages) {
  ExpectLossyGrabsEndInTime(1);
}

TEST_F(MediumWireFilter, LossyGrabsInAccessModeThreeNeitherWaitOutTheirTimeOutNorJoinTwoImages) {
  ExpectLossyGrabsEndInTime(1);
}

TEST_F(MediumWire, LossyGrabsOfTwoCamerasInOneProcessNeitherWaitOutTheirTimeOutNorJoinTwoImages) {
  ExpectLossyGrabsEndInTime(2);
}

// An inner grabber whose grabs first run the test's step: the calling thread held between the starts of
// a grab's two halves, as on a loaded machine.
class HeldGrabber : public QvGrabber {
 public:
  HeldGrabber() : QvGrabber(true, 0) {}
  using QvGrabber::Grab;
  QvResult Grab(const QvChannel& aChannel, uint8_t* aBuffer, uint32_t aSize, QvResultEvent* aEvent,
                DriverSharedMemory* aSharedMemory, uint32_t aFlags,
                const DataReceiverSetting* aSetting) override {
    if (mBeforeGrab) mBeforeGrab();
    return QvGrabber::Grab(aChannel, aBuffer, aSize, aEvent, aSharedMemory, aFlags, aSetting);
  }
  std::function<void()> mBeforeGrab;
};

// A medium grabber whose first inner grabber, started second, is held.
class HeldMedium : public QvGrabberMedium {
 public:
  explicit HeldMedium(HeldGrabber* aFirst) : QvGrabberMedium(aFirst, nullptr) {}
};

// The thread that grabs is held between the starts of a grab's halves until the first device has begun
// three more images: the second device's half, started first, has its image whole and that image has
// gone by on the first device's link before the first half is queued. The half started first waits for
// the other, which names the image both devices send next: every grab is whole, of one image. Reported
// at once, the first half left the other out of step and the grab failed with a state error (28).
TEST_F(MediumWire, AGrabWhoseSecondHalfStartsImagesLaterJoinsTheNextImageOfBothDevices) {
  constexpr uint32_t kHeldGrabs = 5, kImagesHeld = 3;
  mWidth = kLossWidth;
  mHeight = kLossHeight;
  StartDevice(0, 0);
  StartDevice(1, 0);
  if (HasFatalFailure()) return;
  HeldGrabber* const lHeld = new HeldGrabber;
  HeldMedium lGrabber(lHeld);
  Connect(lGrabber, *mConfig);
  if (HasFatalFailure()) return;
  // Both devices stream on their own, the second one's stream started first.
  for (uint32_t i : {1u, 0u}) {
    QvResult lResult = QV_RESULT_INTERNAL_ERROR;
    mHost.Run([&] { lResult = lGrabber.GetGrabber(i).StartContinuous(kWireChannel, true, 0); });
    ASSERT_EQ(QV_RESULT_OK, lResult) << qvtest::LastError(lGrabber.GetGrabber(i));
  }
  QvEngineUDP& lFirstDevice = mSimulated[0]->GetEngine();
  lHeld->mBeforeGrab = [&] {
    const uint32_t lFrom = lFirstDevice.GetBlockID();
    // The images come at the devices' frame rate; the bound only ends a wait for a device that stopped.
    const auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (lFirstDevice.GetBlockID() - lFrom < kImagesHeld && std::chrono::steady_clock::now() < lEnd)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(lFirstDevice.GetBlockID() - lFrom, kImagesHeld) << "the first device stopped sending";
  };
  WireGrab lGrab;
  for (uint32_t g = 0; g < kHeldGrabs; ++g) {
    SCOPED_TRACE("grab " + std::to_string(g));
    ASSERT_EQ(QV_RESULT_OK, StartGrab(lGrabber, lGrab)) << qvtest::LastError(lGrabber);
    const QvResult lResult = lGrab.mEvent.WaitUntilSignaled(15000u);
    lGrab.mStarted = false;
    ASSERT_NE(QV_RESULT_TIMEOUT, lResult) << "the grab did not end, or ended at its time-out";
    EXPECT_EQ(QV_RESULT_OK, lResult) << qvtest::LastError(lGrabber);
    if (lResult == QV_RESULT_OK) ExpectJoinedHalves(lGrab, 0);
  }
  mHost.Run([&] {
    EXPECT_EQ(QV_RESULT_OK, lGrabber.StopContinuous(kWireChannel)) << qvtest::LastError(lGrabber);
    EXPECT_EQ(QV_RESULT_OK, lGrabber.Disconnect()) << qvtest::LastError(lGrabber);
  });
}

}  // namespace
