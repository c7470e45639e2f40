// The seven models of the family, their registration with the camera registry and the module's own
// name. The static objects stand in the order they are built at load and destroyed at unload.

#include <new>

#include "DurnexOrvex.h"
#include "DurnexOrvexModel.h"
#include "QvCameraRegistry.h"
#include "QvPixelTypeID.h"
#include "qvp/module_path.h"

namespace {

// Describes seven camera models by constant records and makes each one creatable through the
// camera registry. At load, one static creator per model registers itself under the model's name;
// its Create later builds the camera object. That object's constructor turns the record into a
// limits object for the base class, then StartModel copies the record's ranges and defaults into
// the shared family and the camera's parameters before the serial side starts. A further static
// object works out the module's name from its file path, and DurnexOrvexModuleName hands that out.
struct PixelTypeEntry {
  const char* mName;
  int64_t mID;
  // 1 or 2; MakeLimits compares it with 1 to leave entries out for a one-tap model.
  unsigned char mTaps;
};

// Entries are added to a model's limits in this order. The 8-bit types have one form per tap
// count, while 10 and 12 bits have a packed and a normalized form for each. Of the twenty entries,
// ten are one-tap.
const PixelTypeEntry kPixelTypes[] = {
    {"Grayscale 8, 1 tap", GRAYSCALE_8, 1},
    {"Grayscale 8, 2 taps", GRAYSCALE_8, 2},
    {"Grayscale 10, 1 tap packed", GRAYSCALE_10 | PIXEL_TYPE_PACKED, 1},
    {"Grayscale 10, 1 tap normalized", GRAYSCALE_10_NORMALIZED, 1},
    {"Grayscale 10, 2 taps packed", GRAYSCALE_10 | PIXEL_TYPE_PACKED, 2},
    {"Grayscale 10, 2 taps normalized", GRAYSCALE_10_NORMALIZED, 2},
    {"Grayscale 12, 1 tap packed", GRAYSCALE_12 | PIXEL_TYPE_PACKED, 1},
    {"Grayscale 12, 1 tap normalized", GRAYSCALE_12_NORMALIZED, 1},
    {"Grayscale 12, 2 taps packed", GRAYSCALE_12 | PIXEL_TYPE_PACKED, 2},
    {"Grayscale 12, 2 taps normalized", GRAYSCALE_12_NORMALIZED, 2},
    {"Bayer RBG 8, 1 tap", BAYER_RGB_8, 1},
    {"Bayer RBG 8, 2 taps", BAYER_RGB_8, 2},
    {"Bayer RBG 10, 1 tap packed", BAYER_RGB_10 | PIXEL_TYPE_PACKED, 1},
    {"Bayer RBG 10, 1 tap normalized", BAYER_RGB_10 | PIXEL_TYPE_NORMALIZED, 1},
    {"Bayer RBG 10, 2 taps packed", BAYER_RGB_10 | PIXEL_TYPE_PACKED, 2},
    {"Bayer RBG 10, 2 taps normalized", BAYER_RGB_10 | PIXEL_TYPE_NORMALIZED, 2},
    {"Bayer RBG 12, 1 tap packed", BAYER_RGB_12 | PIXEL_TYPE_PACKED, 1},
    {"Bayer RGB 12, 1 tap normalized", BAYER_RGB_12_NORMALIZED, 1},
    {"Bayer RBG 12, 2 taps packed", BAYER_RGB_12 | PIXEL_TYPE_PACKED, 2},
    {"Bayer RGB 12, 2 taps normalized", BAYER_RGB_12_NORMALIZED, 2},
};

// Horizontal left, right, vertical top, bottom, shutter, long integration, strobe: default, min, max.
#define ORVEX_INT(aDefault, aMin, aMax) \
  { aDefault, aMin, aMax }
// Window edges count from 1 and both belong to the window, so left 1 and right 4000 span the full
// width of 4000. Left therefore ends at 3999 and right begins at 2. The seven integers must keep
// the order of kIntegerNames.
const DurnexOrvex::ModelValues kHT54 = {
    "KVR-HT54--G",
    4000,
    2672,
    1,
    false,
    {ORVEX_INT(1, 1, 3999), ORVEX_INT(4000, 2, 4000), ORVEX_INT(1, 1, 2672), ORVEX_INT(2672, 1, 2672),
     ORVEX_INT(140, 140, 500000), ORVEX_INT(420, 420, 10000), ORVEX_INT(140, 140, 500000)},
    {6.0, 6.0, 36.0}};
// The one model here whose gain starts at 0.0; the others start at 6.0.
const DurnexOrvex::ModelValues kHT17 = {
    "KVR-HT17--G",
    1000,
    1000,
    1,
    false,
    {ORVEX_INT(1, 1, 999), ORVEX_INT(1000, 2, 1000), ORVEX_INT(1, 1, 1000), ORVEX_INT(1000, 1, 1000),
     ORVEX_INT(100, 100, 500000), ORVEX_INT(30, 30, 10000), ORVEX_INT(100, 100, 500000)},
    {0.0, 0.0, 36.0}};
const DurnexOrvex::ModelValues kHT26 = {
    "KVR-HT26--G",
    1600,
    1200,
    1,
    false,
    {ORVEX_INT(1, 1, 1599), ORVEX_INT(1600, 2, 1600), ORVEX_INT(1, 1, 1200), ORVEX_INT(1200, 1, 1200),
     ORVEX_INT(50, 50, 500000), ORVEX_INT(70, 70, 10000), ORVEX_INT(50, 50, 500000)},
    {6.0, 6.0, 30.0}};
const DurnexOrvex::ModelValues kHT26WD = {
    "KVR-HT26W-G",
    1920,
    1080,
    1,
    false,
    {ORVEX_INT(1, 1, 1919), ORVEX_INT(1920, 2, 1920), ORVEX_INT(1, 1, 1080), ORVEX_INT(1080, 1, 1080),
     ORVEX_INT(50, 50, 500000), ORVEX_INT(70, 70, 10000), ORVEX_INT(50, 50, 500000)},
    {6.0, 6.0, 30.0}};
const DurnexOrvex::ModelValues kHT39 = {
    "KVR-HT39--G",
    2048,
    2048,
    1,
    false,
    {ORVEX_INT(1, 1, 2047), ORVEX_INT(2048, 2, 2048), ORVEX_INT(1, 1, 2048), ORVEX_INT(2048, 1, 2048),
     ORVEX_INT(70, 70, 500000), ORVEX_INT(120, 120, 10000), ORVEX_INT(70, 70, 500000)},
    {6.0, 6.0, 32.0}};
// With the one-tap flag set, MakeLimits offers ten of the twenty pixel types for this model.
const DurnexOrvex::ModelValues kRQ6600 = {
    "KVR-RQ6600G",
    640,
    480,
    0,
    true,
    {ORVEX_INT(1, 1, 639), ORVEX_INT(640, 2, 640), ORVEX_INT(1, 1, 480), ORVEX_INT(480, 1, 480),
     ORVEX_INT(50, 50, 500000), ORVEX_INT(10, 10, 10000), ORVEX_INT(50, 50, 500000)},
    {6.0, 6.0, 30.0}};
// Same numbers as kRQ6600; apart from the name, the difference is the flag that lets the two-tap
// types in.
const DurnexOrvex::ModelValues kRQ7700 = {
    "KVR-RQ7700G",
    640,
    480,
    0,
    false,
    {ORVEX_INT(1, 1, 639), ORVEX_INT(640, 2, 640), ORVEX_INT(1, 1, 480), ORVEX_INT(480, 1, 480),
     ORVEX_INT(50, 50, 500000), ORVEX_INT(10, 10, 10000), ORVEX_INT(50, 50, 500000)},
    {6.0, 6.0, 30.0}};
#undef ORVEX_INT

// Entry i names the parameter that receives mIntegers[i]. A changed order here or in a record
// would give a model's limits to the wrong parameter without any error.
const char* const kIntegerNames[7] = {"Horizontal Window Position Left",
                                      "Horizontal Window Position Right",
                                      "Vertical Window Top Lines",
                                      "Vertical Window Bottom Lines",
                                      "Shutter Time",
                                      "Long Integration Time",
                                      "Strobe Position"};
// Both channels take the record's single mGain.
const char* const kGainNames[2] = {"Channel 1 Gain", "Channel 2 Gain"};

// Null when the record cannot be allocated; the camera then works with default limits.
QvCameraLimits* MakeLimits(const DurnexOrvex::ModelValues& aModel) {
  QvCameraLimits* lLimits = new (std::nothrow) QvCameraLimits();
  if (lLimits == nullptr) return nullptr;
  QvCameraLimits& l = *lLimits;
  l.mSupportsLineScan = 0;
  l.mSupportsAreaScan = 1;
  l.mSizeXMin = 1;
  l.mSizeXMax = aModel.mSizeX;
  l.mSizeYMin = aModel.mSizeYMin;
  l.mSizeYMax = aModel.mSizeY;
  l.mOffsetXMin = 0;
  // Offsets count from 0, so the largest is one below the size: 3999 for a width of 4000, which
  // leaves one column.
  l.mOffsetXMax = aModel.mSizeX - 1;
  l.mOffsetYMin = 0;
  l.mOffsetYMax = aModel.mSizeY - 1;
  l.mBinningXMin = 1;
  l.mBinningXMax = 2;
  l.mBinningYMin = 1;
  l.mBinningYMax = 2;
  l.mDecimationXMin = l.mDecimationXMax = l.mDecimationYMin = l.mDecimationYMax = 1;
  l.mTapQuantityMin = 1;
  l.mTapQuantityMax = 2;
  l.mBlackLevelMin = l.mBlackLevelMax = 0;
  l.mGainOffsetTapCount = 0;
  l.mGainMin = l.mGainMax = 0;
  l.mOffsetMin = l.mOffsetMax = 0;
  l.mDigitalShiftMin = l.mDigitalShiftMax = 0;
  l.mSupportsFreeRunProgrammable = l.mSupportsFreeRunEdgeControlled = l.mSupportsExSyncLevelControlled =
      l.mSupportsExSyncProgrammable = l.mSupportsExSyncEdgeControlled = 1;
  l.mExposureTimeMin = l.mExposureTimeMax = 1;
  l.mFrameRateMin = 0.1;
  l.mFrameRateMax = 0.2;
  l.mTestPatternCount = 4;
  l.mSupportsImageFlip = 0;
  l.mSpareFlag = l.mHasImagePages = l.mHasDevicePages = 1;
  // Cleared first, so that the list holds just what the loop below adds.
  l.ClearPixelTypes();
  for (const PixelTypeEntry& lEntry : kPixelTypes) {
    if (aModel.mOneTapOnly && lEntry.mTaps != 1) continue;
    l.AddPixelTypeInfo(QvString(lEntry.mName), lEntry.mID, lEntry.mTaps);
  }
  return lLimits;
}

}  // namespace

// Runs in the model's constructor body, after the base class has been built with the limits.
// Writes each model value twice: into the family, where defaults and last-sent values are looked
// up, and into the camera's own parameter.
void DurnexOrvex::StartModel(const ModelValues& aModel) {
  DurnexOrvexFamily& lFamily = DurnexOrvexFamily::Get();
  for (size_t i = 0; i < 7; ++i) {
    const ModelValues::Integer& lModel = aModel.mIntegers[i];
    DurnexOrvexValue& lValue = lFamily[kIntegerNames[i]];
    // Last-sent is set along with the default, so the writer sees no change until the user or a
    // read-back alters one of them.
    lValue.mDefault = lValue.mLastSent = lModel.mDefault;
    lValue.mMin = lModel.mMin;
    lValue.mMax = lModel.mMax;
    // The range goes in before the value: the HT54 default of 4000 for the right edge lies beyond
    // the 640 that the family table allows.
    SetParameterRange(QvString(kIntegerNames[i]), lModel.mMin, lModel.mMax);
    SetParameter(QvString(kIntegerNames[i]), lModel.mDefault);
  }
  for (const char* lName : kGainNames) {
    DurnexOrvexValue& lValue = lFamily[lName];
    lValue.mDefaultF = lValue.mLastSentF = aModel.mGain.mDefault;
    lValue.mMinF = aModel.mGain.mMin;
    lValue.mMaxF = aModel.mGain.mMax;
    SetParameterRange(QvString(lName), aModel.mGain.mMin, aModel.mGain.mMax);
    SetParameter(QvString(lName), aModel.mGain.mDefault);
  }
  // Comes last, so that the family and the parameters already hold this model's values when the
  // serial side starts.
  StartSerial();
}

// Defines a model's constructor, its destructor and a creator struct. The creator hands its own
// address to the registry while it is being built, so it has to be an object that outlives its use
// there; the static ones below are. The record's name is thus the name the camera is registered
// under.
#define ORVEX_MODEL(aClass, aValues)                                                                        \
  aClass::aClass(QvGrabber* aGrabber) : DurnexOrvex(aGrabber, MakeLimits(aValues)) { StartModel(aValues); } \
  aClass::~aClass() = default;                                                                              \
  struct aClass##Creator : QvCameraCreator {                                                                \
    aClass##Creator() {                                                                                     \
      CameraIDList lList;                                                                                   \
      QvCameraLink::GetSupportedModules(lList);                                                             \
      QvCameraRegistry::AddCamera(lList, QvString((aValues).mName), QvString(kMaker), this);                \
    }                                                                                                       \
    QvCameraInterface* Create(QvGrabber* aGrabber) override { return QV_NEW aClass(aGrabber); }             \
  };

namespace {
// ORVEX_MODEL mentions kMaker but is looked up where it is expanded, so this has to stand before
// the first expansion. Being a constant array, it is ready before any creator is built.
const char kMaker[] = "Durnex Inc.";
}  // namespace

ORVEX_MODEL(DurnexOrvexHT54, kHT54)
ORVEX_MODEL(DurnexOrvexHT17, kHT17)
ORVEX_MODEL(DurnexOrvexHT26, kHT26)
ORVEX_MODEL(DurnexOrvexHT26WD, kHT26WD)
ORVEX_MODEL(DurnexOrvexHT39, kHT39)
ORVEX_MODEL(DurnexOrvexRQ6600, kRQ6600)
ORVEX_MODEL(DurnexOrvexRQ7700, kRQ7700)
#undef ORVEX_MODEL

std::string DurnexOrvexStripDebug(const std::string& aName) {
  std::string lName = aName;
  // Takes out the first "_Dbg" wherever it stands, not just at the end; its length is the 4
  // erased. A name without it comes back unchanged.
  const size_t lAt = lName.find("_Dbg");
  if (lAt != std::string::npos) lName.erase(lAt, 4);
  return lName;
}

namespace {

// The module's application object: it keeps the module's name and sets nothing else up.
class CLocalApp {
 public:
  CLocalApp() {
    // The loader knows the module by the name of the open file it was given: the platform tells the path.
    std::string lName = qvp::ModuleFileName(reinterpret_cast<const void*>(&DurnexOrvexStripDebug));
    // An empty answer means that the path could not be told, so a fixed name stands in.
    if (lName.empty()) {
      lName = "QvCamDurnexOrvex";
    } else {
      // The folder goes first, so that a ".so" in a folder name cannot match. Then the name is cut
      // at its last ".so", with whatever follows: "/usr/lib/Cam_Dbg.so.2" becomes "Cam_Dbg.so.2",
      // then "Cam_Dbg", and "Cam" once the debug mark is gone.
      const size_t lSlash = lName.find_last_of('/');
      if (lSlash != std::string::npos) lName.erase(0, lSlash + 1);
      const size_t lDot = lName.rfind(".so");
      if (lDot != std::string::npos) lName.erase(lDot);
    }
    mName = DurnexOrvexStripDebug(lName);
  }
  std::string mName;
};

// Built in this order at load.
DurnexOrvexHT54Creator sHT54Creator;
DurnexOrvexHT17Creator sHT17Creator;
DurnexOrvexHT26Creator sHT26Creator;
DurnexOrvexHT26WDCreator sHT26WDCreator;
DurnexOrvexHT39Creator sHT39Creator;
// Standing here, it is built after the five creators above and before the two below, and destroyed
// in the reverse order.
CLocalApp sApplication;
DurnexOrvexRQ6600Creator sRQ6600Creator;
DurnexOrvexRQ7700Creator sRQ7700Creator;

}  // namespace

// Valid only while sApplication lives: code that runs in a creator built before it must not call
// this. Returns a copy.
std::string DurnexOrvexModuleName() { return sApplication.mName; }
