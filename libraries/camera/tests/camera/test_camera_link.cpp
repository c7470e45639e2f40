// The built-in Camera Link and LVDS cameras: their registrations, default limits, and the signal
// settings they keep in the grabber's Camera Link extension.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "QvCamLoader.h"
#include "QvCameraLVDS.h"
#include "QvCameraLink.h"
#include "QvCameraLinkExtension.h"
#include "QvCameraRegistry.h"
#include "QvPixelTypeID.h"
#include "camera_bench.h"
#include "qv_test.h"

namespace {

// Walks the pixel-type table in three steps, key, bit depth, tap count, and answers false at the
// first one missing. The tap count must be listed itself: a depth listed with 1 and 2 taps does
// not offer 4. Lookups go through find because the limits are const and a missing entry must not
// be created.
bool Offers(const QvCameraLimits& aLimits, int64_t aKey, unsigned short aBits, unsigned char aTaps) {
  auto lKey = aLimits.mPixelTypes->find(aKey);
  if (lKey == aLimits.mPixelTypes->end()) return false;
  auto lDepth = lKey->second.mTaps.find(aBits);
  if (lDepth == lKey->second.mTaps.end()) return false;
  return std::find(lDepth->second.begin(), lDepth->second.end(), aTaps) != lDepth->second.end();
}

// A grabber with the medium grabber's mark, parameter 512.
class MediumGrabber : public QvGrabber {
 public:
  MediumGrabber() : QvGrabber(false, 0) {
    // This parameter is all that sets the grabber apart from a plain QvGrabber(false, 0), so a
    // difference in the limits made from the two comes from it.
    AddParameter(QvString("Medium Mode"), QV_PARAMETER_ENUM, int64_t(0), int64_t(2), 512, int64_t(1));
  }
};

// A Camera Link camera built with its settings.
class SetCamera : public QvCameraLink {
 public:
  // Only the serial, frame and line selects vary between tests. The fixed flags mix true and
  // false, so that neighbouring settings end up different, for example line valid polarity 0
  // beside frame valid polarity 1. The grabber is dereferenced for the limits before the base
  // class is built, so it must not be null.
  SetCamera(QvGrabber* aGrabber, uint32_t aSerial, uint8_t aFrameSelect, uint8_t aLineSelect)
      : QvCameraLink(aGrabber, QvCameraLink::DefaultLimits(*aGrabber, false), true, true, aSerial, true, true,
                     true, false, true, true, true, true, true, false, true, false, aFrameSelect, true,
                     aLineSelect, true) {}
};

// A grabber connected to a simulated device of the given module.
class CameraLinkBench : public testing::Test {
 protected:
  // Must run before Create, which needs a connected grabber. The module number decides what the
  // grabber offers: with 9 and 11 the tests find the Camera Link extension, with 2 they do not. A
  // failed assertion here leaves only this helper, not the test that called it.
  void Connect(uint8_t aModule) {
    grabbertest::Identity lIdentity;
    lIdentity.mModule = aModule;
    mBench = std::make_unique<grabbertest::GrabberBench>(qvtest::OwnAddress("127.44."), lIdentity);
    ASSERT_EQ(QV_RESULT_OK, mGrabber.Connect(mBench->Config(), 0)) << qvtest::LastError(mGrabber);
  }
  // Builds a camera by its registered name on the connected grabber and hands ownership to the
  // caller. The result is empty when the registry makes no camera or makes one of another class,
  // so callers check it before use.
  template <class Camera>
  std::unique_ptr<Camera> Create(const char* aName) {
    QvCameraRegistry lRegistry;
    QvCameraInterface* lCamera = nullptr;
    EXPECT_EQ(QV_RESULT_OK, lRegistry.CreateCamera(QvString(aName), &lCamera, &mGrabber))
        << qvtest::LastError(lRegistry);
    // The registry object ends here while the camera lives on; the grabber must stay until the
    // camera is gone.
    return std::unique_ptr<Camera>(dynamic_cast<Camera*>(lCamera));
  }

  // The order of these members matters. The folder exists before the profile variable names it,
  // and the variable is set before the grabber is built. Destruction runs backwards, so the
  // grabber goes while its simulated device and profile folder are still there.
  qvtest::TempFolder mFolder;
  qvtest::ScopedEnv mProfile{"XDG_CONFIG_HOME", mFolder.Path().c_str()};
  std::unique_ptr<grabbertest::GrabberBench> mBench;
  QvGrabber mGrabber{false, 0};
};

}  // namespace

TEST(CameraLinkRegistry, BuiltInCamerasByIdentifier) {
  // The built-in cameras alone: a loader over an empty binaries folder, so that the camera modules
  // built beside the library add none of theirs.
  qvtest::TempFolder lRoot;
  std::filesystem::create_directory(lRoot.File("Binaries"));
  qvtest::ScopedEnv lRootEnv("ORVEXGIGE_ROOT", lRoot.Path().c_str());
  qvtest::ScopedEnv lConfigEnv("XDG_CONFIG_HOME", lRoot.File("config").c_str());
  // Drops a loader that an earlier test may have made over another folder. The next use makes a
  // new one, which reads the two variables set above, so they have to be set first.
  QvCamLoader::DestroyInstance();
  struct Case {
    uint8_t mModule, mSubModule;
    const char* mName;
  };
  // Module 9 appears twice on purpose: submodule 64 is the plain LVDS camera and submodule 1 the
  // RS422 one, so the submodule takes part in the choice.
  const Case kCases[] = {
      {.mModule = 11, .mSubModule = 200, .mName = "Standard CameraLink Camera"},
      {.mModule = 6, .mSubModule = 0, .mName = "Standard CameraLink Camera"},
      {.mModule = 21, .mSubModule = 255, .mName = "Standard CameraLink Camera"},
      {.mModule = 17, .mSubModule = 1, .mName = "Standard CameraLink Camera"},
      {.mModule = 9, .mSubModule = 64, .mName = "LVDS Camera"},
      {.mModule = 14, .mSubModule = 0, .mName = "LVDS Camera"},
      {.mModule = 9, .mSubModule = 1, .mName = "LVDS Camera (RS422)"},
      {.mModule = 255, .mSubModule = 0, .mName = "Brannic Receiver"},
  };
  QvCameraRegistry lRegistry;
  for (const Case& lCase : kCases) {
    const uint32_t lID = QvCameraRegistry::GetCameraID(lCase.mModule, lCase.mSubModule);
    // A successful find makes this camera the registry's current one, which GetName and
    // GetCompanyName then read. It is an assertion because the names mean nothing after a failed
    // find.
    ASSERT_EQ(QV_RESULT_OK, lRegistry.FindCamera(lID)) << lCase.mName;
    QvString lName, lCompany;
    lRegistry.GetName(lName);
    lRegistry.GetCompanyName(lCompany);
    EXPECT_STREQ(lCase.mName, lName.c_str()) << int(lCase.mModule) << "," << int(lCase.mSubModule);
    EXPECT_STREQ("Durnex Inc.", lCompany.c_str());
    // Continues the search from the camera just found; finding no other shows that the identifier
    // belongs to one registration only.
    EXPECT_EQ(QV_RESULT_NOT_FOUND, lRegistry.FindNextCamera(lID)) << lCase.mName;
  }
  // The standard camera's smallest identifier is (1,0).
  ASSERT_EQ(QV_RESULT_OK, lRegistry.FindCamera(QvString("Standard CameraLink Camera")));
  uint32_t lID = 0;
  lRegistry.GetID(lID);
  // Module 1 with submodule 0 gives 0x100, so the module number sits above the low byte. A search
  // by name is expected to stop at the smallest of the camera's identifiers.
  EXPECT_EQ(0x100u, lID);
  // Ends the loader while its temporary folders and variables still exist, so that the next test
  // does not inherit a loader over a deleted folder.
  QvCamLoader::DestroyInstance();
}

// Compares three sets of limits built without a device, since DefaultLimits only needs a grabber
// object. Sizes, taps and modes must be the same for all three; only the pixel types differ, with
// more taps for the medium grabber and RGB 32 for the receiver.
TEST(CameraLinkLimits, DefaultLimitsFollowTheGrabberAndTheVariant) {
  QvGrabber lPlain(false, 0);
  MediumGrabber lMedium;
  struct Case {
    const char* mWhat;
    const QvGrabber* mGrabber;
    bool mReceiver;
    bool mFourTaps;
    bool mRGB32;
  };
  const Case kCases[] = {
      {.mWhat = "standard", .mGrabber = &lPlain, .mReceiver = false, .mFourTaps = false, .mRGB32 = false},
      {.mWhat = "medium", .mGrabber = &lMedium, .mReceiver = false, .mFourTaps = true, .mRGB32 = false},
      {.mWhat = "receiver", .mGrabber = &lPlain, .mReceiver = true, .mFourTaps = false, .mRGB32 = true},
  };
  for (const Case& lCase : kCases) {
    const QvCameraLimits l = QvCameraLink::DefaultLimits(*lCase.mGrabber, lCase.mReceiver);
    EXPECT_EQ(16383u, l.mSizeXMax) << lCase.mWhat;
    EXPECT_EQ(16u, l.mDecimationYMax) << lCase.mWhat;
    EXPECT_EQ(4, l.mTapQuantityMax) << lCase.mWhat;
    EXPECT_EQ(1, l.mSupportsFreeRunProgrammable) << lCase.mWhat;
    EXPECT_EQ(0, l.mSupportsExSyncEdgeControlled) << lCase.mWhat;
    EXPECT_DOUBLE_EQ(0.1, l.mFrameRateMax) << lCase.mWhat;
    // Up to 12 bits, two taps are offered everywhere and four only on the medium grabber.
    for (unsigned short lBits : {8, 10, 12}) {
      EXPECT_TRUE(Offers(l, PIXEL_TYPE_GRAYSCALE, lBits, 2)) << lCase.mWhat << lBits;
      EXPECT_EQ(lCase.mFourTaps, Offers(l, PIXEL_TYPE_GRAYSCALE, lBits, 4)) << lCase.mWhat << lBits;
    }
    // The deeper types get half the taps: one everywhere, two only on the medium grabber. The same
    // mFourTaps flag therefore decides the two-tap answer here.
    for (unsigned short lBits : {14, 16}) {
      EXPECT_TRUE(Offers(l, PIXEL_TYPE_GRAYSCALE, lBits, 1)) << lCase.mWhat << lBits;
      EXPECT_EQ(lCase.mFourTaps, Offers(l, PIXEL_TYPE_GRAYSCALE, lBits, 2)) << lCase.mWhat << lBits;
    }
    EXPECT_TRUE(Offers(l, PIXEL_TYPE_YUV, 20, 2)) << lCase.mWhat;
    // YUV was just found at 20 bits, so this false comes from the depth and not from a missing
    // key.
    EXPECT_FALSE(Offers(l, PIXEL_TYPE_YUV, 24, 2)) << lCase.mWhat;
    EXPECT_TRUE(Offers(l, PIXEL_TYPE_RGB, 24, 2)) << lCase.mWhat;
    EXPECT_EQ(lCase.mRGB32, Offers(l, PIXEL_TYPE_RGB, 32, 1)) << lCase.mWhat;
  }
}

// Both cameras are built on the same grabber, so the difference in RGB 32 comes from the camera
// variant and not from the module.
TEST_F(CameraLinkBench, ReceiverOffersRGB32AndTheStandardCameraDoesNot) {
  Connect(11);
  // One camera at a time on a grabber.
  auto lReceiver = Create<QvCameraLink>("Brannic Receiver");
  ASSERT_TRUE(lReceiver);
  EXPECT_TRUE(Offers(lReceiver->GetLimits(), PIXEL_TYPE_RGB, 32, 1));
  // The end of the receiver unlinks it from the grabber; while it is linked, a second camera would
  // be refused.
  lReceiver.reset();
  auto lStandard = Create<QvCameraLink>("Standard CameraLink Camera");
  ASSERT_TRUE(lStandard);
  EXPECT_FALSE(Offers(lStandard->GetLimits(), PIXEL_TYPE_RGB, 32, 1));
}

// Sets each signal through the camera, reads it straight from the grabber's extension, then reads
// it back through the camera. This catches a setter and getter that agree with each other but use
// the wrong parameter.
TEST_F(CameraLinkBench, SignalsGoThroughTheExtension) {
  Connect(9);
  auto lCamera = Create<QvCameraLVDS>("LVDS Camera");
  ASSERT_TRUE(lCamera);
  QvGrabberExtension& lExtension = *mGrabber.GetExtension(uint32_t(0));
  typedef QvCameraLinkExtension X;
  // One row ties a setter and a getter to the extension parameter they must reach. The lambdas
  // capture nothing, so they convert to plain function pointers, and each getter widens its bool
  // or byte to uint32_t so that one loop can check them all.
  struct Case {
    const char* mWhat;
    uint32_t mID;
    QvResult (*mSet)(QvCameraLVDS&);
    QvResult (*mGet)(QvCameraLVDS&, uint32_t&);
  };
  const Case kCases[] = {
      {"data valid enabled", X::DATA_VALID_ENABLED,
       [](QvCameraLVDS& c) { return c.SetDataValidEnabled(true); },
       [](QvCameraLVDS& c, uint32_t& v) {
         // Starts at the opposite of the expected value, so a getter that reports success without
         // writing yields 0 and fails the check for 1. The other getters do the same.
         bool b = false;
         const QvResult r = c.GetDataValidEnabled(b);
         v = b;
         return r;
       }},
      {"data valid polarity", X::DATA_VALID_POLARITY,
       [](QvCameraLVDS& c) { return c.SetDataValidPolarity(true); },
       [](QvCameraLVDS& c, uint32_t& v) {
         bool b = false;
         const QvResult r = c.GetDataValidPolarity(b);
         v = b;
         return r;
       }},
      {"line valid polarity", X::LINE_VALID_POLARITY,
       [](QvCameraLVDS& c) { return c.SetLineValidPolarity(true); },
       [](QvCameraLVDS& c, uint32_t& v) {
         bool b = false;
         const QvResult r = c.GetLineValidPolarity(b);
         v = b;
         return r;
       }},
      {"frame valid polarity", X::FRAME_VALID_POLARITY,
       [](QvCameraLVDS& c) { return c.SetFrameValidPolarity(true); },
       [](QvCameraLVDS& c, uint32_t& v) {
         bool b = false;
         const QvResult r = c.GetFrameValidPolarity(b);
         v = b;
         return r;
       }},
      {"line valid edge", X::LINE_VALID_EDGE_SENSITIVE,
       [](QvCameraLVDS& c) { return c.SetLineValidEdgeSensitive(true); },
       [](QvCameraLVDS& c, uint32_t& v) {
         bool b = false;
         const QvResult r = c.GetLineValidEdgeSensitive(b);
         v = b;
         return r;
       }},
      {"frame valid edge", X::FRAME_VALID_EDGE_SENSITIVE,
       [](QvCameraLVDS& c) { return c.SetFrameValidEdgeSensitive(true); },
       [](QvCameraLVDS& c, uint32_t& v) {
         bool b = false;
         const QvResult r = c.GetFrameValidEdgeSensitive(b);
         v = b;
         return r;
       }},
      {"serial select", X::SERIAL_SELECT, [](QvCameraLVDS& c) { return c.SetSerialSelectFunction(1); },
       [](QvCameraLVDS& c, uint32_t& v) { return c.GetSerialSelectFunction(v); }},
      {"frame valid select", X::FRAME_VALID_FUNCTION_SELECT,
       [](QvCameraLVDS& c) { return c.SetFrameValidFunctionSelect(1); },
       [](QvCameraLVDS& c, uint32_t& v) {
         // The function selects are read as bytes, unlike the serial select, whose getter takes
         // the uint32_t directly.
         uint8_t b = 0;
         const QvResult r = c.GetFrameValidFunctionSelect(b);
         v = b;
         return r;
       }},
      {"line valid select", X::LINE_VALID_FUNCTION_SELECT,
       [](QvCameraLVDS& c) { return c.SetLineValidFunctionSelect(1); },
       [](QvCameraLVDS& c, uint32_t& v) {
         uint8_t b = 0;
         const QvResult r = c.GetLineValidFunctionSelect(b);
         v = b;
         return r;
       }},
      {"GPIO output", X::GPIO_OUTPUT_ENABLED, [](QvCameraLVDS& c) { return c.SetGPIOOutputEnabled(true); },
       [](QvCameraLVDS& c, uint32_t& v) {
         bool b = false;
         const QvResult r = c.GetGPIOOutputEnabled(b);
         v = b;
         return r;
       }},
  };
  // The settings are not undone between rows, so the signals stay on after the loop; the check by
  // name below relies on data valid polarity still being true.
  for (const Case& lCase : kCases) {
    ASSERT_EQ(QV_RESULT_OK, lCase.mSet(*lCamera)) << lCase.mWhat << ": " << qvtest::LastError(*lCamera);
    EXPECT_EQ(1u, lExtension.GetParameterInt(lCase.mID)) << lCase.mWhat;
    // 7 is neither on nor off, so a value left unwritten cannot pass for a result.
    uint32_t lValue = 7;
    ASSERT_EQ(QV_RESULT_OK, lCase.mGet(*lCamera, lValue)) << lCase.mWhat;
    EXPECT_EQ(1u, lValue) << lCase.mWhat;
  }
  // The two start out different, so they can only compare equal if the calls wrote to them.
  bool lFirst = false, lSecond = true;
  ASSERT_EQ(QV_RESULT_OK, lCamera->GetClockPresence(lFirst, false));
  ASSERT_EQ(QV_RESULT_OK, lCamera->GetClockPresence(lSecond, true));
  EXPECT_EQ(lFirst, lSecond);

  // By name: the extension's parameter first, the camera's own when the extension has none.
  ASSERT_EQ(QV_RESULT_OK, lCamera->SetParameter(QvString("Data Valid Polarity"), false));
  bool lPolarity = true;
  lCamera->GetDataValidPolarity(lPolarity);
  EXPECT_FALSE(lPolarity);
  // The name is taken from the camera rather than spelled out, and an empty one would make the
  // calls below meaningless.
  const QvString lTaps = lCamera->GetParameterName(camera_parameter::TAP_QUANTITY);
  ASSERT_FALSE(lTaps.empty());
  EXPECT_EQ(QV_RESULT_OK, lCamera->SetParameter(lTaps, uint8_t(2))) << qvtest::LastError(*lCamera);
  uint8_t lNow = 0;
  EXPECT_EQ(QV_RESULT_OK, lCamera->GetParameter(lTaps, lNow));
  EXPECT_EQ(2, lNow);
}

// Module 2 gives a grabber without the extension. Every signal call must then report
// QV_RESULT_NOT_FOUND, while the camera itself is still created and its own parameters keep
// working.
TEST_F(CameraLinkBench, WithoutTheExtensionEverySignalIsRefused) {
  Connect(2);
  ASSERT_FALSE(mGrabber.HasExtension(0));
  auto lCamera = Create<QvCameraLVDS>("LVDS Camera");
  ASSERT_TRUE(lCamera);
  bool lBool = false;
  uint8_t lByte = 0;
  uint32_t lWord = 0;
  QvCameraLVDS& c = *lCamera;
  // The calls run here, in the order written, while the array is being filled; the loop below only
  // compares the stored results. The output variables are shared because a refused call has no
  // value to check.
  const std::pair<const char*, QvResult> kCalls[] = {
      {"SetDataValidEnabled", c.SetDataValidEnabled(true)},
      {"GetDataValidEnabled", c.GetDataValidEnabled(lBool)},
      {"SetSerialSelectFunction", c.SetSerialSelectFunction(1)},
      {"GetSerialSelectFunction", c.GetSerialSelectFunction(lWord)},
      {"SetDataValidPolarity", c.SetDataValidPolarity(true)},
      {"GetDataValidPolarity", c.GetDataValidPolarity(lBool)},
      {"SetLineValidPolarity", c.SetLineValidPolarity(true)},
      {"GetLineValidPolarity", c.GetLineValidPolarity(lBool)},
      {"SetFrameValidPolarity", c.SetFrameValidPolarity(true)},
      {"GetFrameValidPolarity", c.GetFrameValidPolarity(lBool)},
      {"SetLineValidEdgeSensitive", c.SetLineValidEdgeSensitive(true)},
      {"GetLineValidEdgeSensitive", c.GetLineValidEdgeSensitive(lBool)},
      {"SetFrameValidEdgeSensitive", c.SetFrameValidEdgeSensitive(true)},
      {"GetFrameValidEdgeSensitive", c.GetFrameValidEdgeSensitive(lBool)},
      {"SetFrameValidFunctionSelect", c.SetFrameValidFunctionSelect(1)},
      {"GetFrameValidFunctionSelect", c.GetFrameValidFunctionSelect(lByte)},
      {"SetLineValidFunctionSelect", c.SetLineValidFunctionSelect(1)},
      {"GetLineValidFunctionSelect", c.GetLineValidFunctionSelect(lByte)},
      {"GetClockPresence", c.GetClockPresence(lBool, false)},
      {"SetGPIOOutputEnabled", c.SetGPIOOutputEnabled(true)},
      {"GetGPIOOutputEnabled", c.GetGPIOOutputEnabled(lBool)},
  };
  for (const auto& [lWhat, lResult] : kCalls) EXPECT_EQ(QV_RESULT_NOT_FOUND, lResult) << lWhat;
  EXPECT_EQ("Required extension does not exist!", qvtest::LastError(c));
  // By name the camera's own repository answers instead.
  EXPECT_EQ(QV_RESULT_OK, c.SetParameter(c.GetParameterName(camera_parameter::TAP_QUANTITY), uint8_t(2)))
      << qvtest::LastError(c);

  // The settings constructor leaves the refusal recorded.
  lCamera.reset();
  // Built directly and not through the registry. A constructor returns no result, so the refusal
  // can only be learned from the error the camera keeps.
  SetCamera lSet(&mGrabber, 1, 1, 1);
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lSet.GetErrorInfo(nullptr));
  EXPECT_EQ("Required extension does not exist!", qvtest::LastError(lSet));
}

// The counterpart of the refusal above: with the extension present, the constructor's arguments
// must arrive in it. Frame select 1 and line select 0 differ, so swapping the two would show.
TEST_F(CameraLinkBench, SettingsConstructorAppliesItsSettings) {
  Connect(11);
  SetCamera lCamera(&mGrabber, 1, 1, 0);
  ASSERT_EQ(QV_RESULT_OK, lCamera.GetErrorInfo(nullptr)) << qvtest::LastError(lCamera);
  // The values are read from the grabber's extension and not through the camera, which shows that
  // the constructor really wrote them there.
  const QvGrabberExtension& x = *mGrabber.GetExtension(uint32_t(0));
  typedef QvCameraLinkExtension X;
  EXPECT_EQ(1u, x.GetParameterInt(X::DATA_VALID_ENABLED));
  EXPECT_EQ(1u, x.GetParameterInt(X::SERIAL_SELECT));
  EXPECT_EQ(1u, x.GetParameterInt(X::DATA_VALID_POLARITY));
  EXPECT_EQ(0u, x.GetParameterInt(X::LINE_VALID_POLARITY));
  EXPECT_EQ(1u, x.GetParameterInt(X::FRAME_VALID_POLARITY));
  EXPECT_EQ(1u, x.GetParameterInt(X::LINE_VALID_EDGE_SENSITIVE));
  EXPECT_EQ(0u, x.GetParameterInt(X::FRAME_VALID_EDGE_SENSITIVE));
  EXPECT_EQ(1u, x.GetParameterInt(X::FRAME_VALID_FUNCTION_SELECT));
  EXPECT_EQ(0u, x.GetParameterInt(X::LINE_VALID_FUNCTION_SELECT));
}
