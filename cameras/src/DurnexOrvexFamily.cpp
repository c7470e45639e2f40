// The family's parameter table and its process-wide values.
#include "DurnexOrvexTable.h"

#include <cstring>

#include "DurnexOrvex.h"

namespace orvex {

// In the order the camera declares them.
const ParameterInfo kParameters[PARAMETER_COUNT] = {
    {"Last Error String", Kind::kText, 0, 0, 0},
    {"Manufacturer data", Kind::kText, 0, 0, 0},
    {"Camera Software Version", Kind::kText, 0, 0, 0},
    {"Camera Firmware Version", Kind::kText, 0, 0, 0},
    {"Defective Pixels Map", Kind::kText, 0, 0, 0},
    {"Horizontal Window Mode", Kind::kInteger, 0, 3, 0},
    {"Horizontal Window Position Left", Kind::kInteger, 1, 639, 1},
    {"Horizontal Window Position Right", Kind::kInteger, 2, 640, 640},
    {"Vertical Window Mode", Kind::kInteger, 0, 2, 0},
    {"Vertical Window Top Lines", Kind::kInteger, 1, 480, 1},
    {"Vertical Window Bottom Lines", Kind::kInteger, 1, 480, 480},
    {"Shutter Enable", Kind::kBool, 0, 1, 0},
    {"Shutter Time", Kind::kInteger, 50, 500000, 50},
    {"Long Integration Enable", Kind::kBool, 0, 1, 0},
    {"Long Integration Time", Kind::kInteger, 10, 10000, 10},
    {"Strobe Position Enable", Kind::kBool, 0, 1, 0},
    {"Strobe Position", Kind::kInteger, 50, 500000, 50},
    {"Trigger Duration", Kind::kInteger, 1, 255, 1},
    {"Pre Exposure Standard Time", Kind::kInteger, 10, 655320, 10},
    {"Pre Exposure Double Time", Kind::kInteger, 1, 65532, 10},
    {"User LUT", Kind::kInteger, 0, 2, 0},
    {"Channel 1 Offset", Kind::kInteger, 0, 255, 16},
    {"Channel 1 Gain", Kind::kFloating, 6.0, 40.0, 6.0},
    {"Channel 2 Offset", Kind::kInteger, 0, 255, 16},
    {"Channel 2 Gain", Kind::kFloating, 6.0, 40.0, 6.0},
    {"Noise Correction Enable", Kind::kBool, 0, 1, 0},
    {"Defective Pixels Correction Enable", Kind::kBool, 0, 1, 0},
    {"Test Mode", Kind::kInteger, 0, 3, 0},
    {"Image Reversal Enable", Kind::kBool, 0, 1, 0},
    {"Trigger Type", Kind::kInteger, 0, 2, 0},
    {"Trigger Mode", Kind::kInteger, 0, 2, 0},
    {"Exposure Pulse Width Control Enable", Kind::kBool, 0, 1, 0},
    {"Negative Image Enable", Kind::kBool, 0, 1, 0},
    {"Auto Iris Enable", Kind::kBool, 0, 1, 0},
    {"Auto Iris Level", Kind::kInteger, 1, 255, 1},
    {"Orvex Frame Rate Control Enable", Kind::kBool, 0, 1, 0},
    {"Orvex Frame Rate", Kind::kInteger, 2, 3000, 2},
    {"Orvex Frame Time", Kind::kInteger, 333, 500000, 500000},
    {"Boot Mode", Kind::kInteger, 0, 2, 0},
    {"Temperature Alarm Enable", Kind::kBool, 0, 1, 0},
    {"Temperature Alarm Set", Kind::kInteger, -128, 127, 80},
    {"Temperature Alarm Clear", Kind::kInteger, -128, 127, 75},
    {"Current Temperature", Kind::kLiveFloating, -128.0, 127.0, 0.0},
    {"Camera Speed", Kind::kLiveFloating, 0.0, 3000.0, 0.0},
    {"Camera Exposure", Kind::kLiveInteger, 0, 110000000, 50},
    {"Orvex GPIO Program", Kind::kInteger, 0, 4, 0},
    {"External Trigger Edge", Kind::kInteger, 0, 1, 1},
    {"Flat Field Correction", Kind::kBool, 0, 1, 0},
    {"Orvex Test Point", Kind::kInteger, 0, 2, 0},
};

// Decides which half of a DurnexOrvexValue is in use: the members ending in F for kFloating and
// kLiveFloating, the 64-bit integer ones for the other kinds, text included.
bool IsFloating(Kind aKind) { return aKind == Kind::kFloating || aKind == Kind::kLiveFloating; }

}  // namespace orvex

// The family is built on the first call, so constructors of static objects may call this too,
// whatever the order they run in. Each caller gets the same object: values set through one camera
// object are seen by the others in the process.
DurnexOrvexFamily& DurnexOrvexFamily::Get() {
  static DurnexOrvexFamily sFamily;
  return sFamily;
}

DurnexOrvexFamily::DurnexOrvexFamily() { Reset(); }

// Rebuilds the values from kParameters, dropping the limits a model has put in and what was last
// sent.
void DurnexOrvexFamily::Reset() {
  mValues.assign(orvex::PARAMETER_COUNT, DurnexOrvexValue{});
  // mValues and kParameters share one index: entry i of one belongs to entry i of the other, and
  // Find relies on it.
  for (size_t i = 0; i < orvex::PARAMETER_COUNT; ++i) {
    const orvex::ParameterInfo& lInfo = orvex::kParameters[i];
    DurnexOrvexValue& lValue = mValues[i];
    if (orvex::IsFloating(lInfo.mKind)) {
      lValue.mMinF = lInfo.mMin;
      lValue.mMaxF = lInfo.mMax;
      // Default and last-sent start equal, so a parameter that still holds its default does not
      // count as changed.
      lValue.mDefaultF = lValue.mLastSentF = lInfo.mDefault;
    } else {
      // The table keeps its numbers as double for both halves; its integer entries are whole
      // numbers small enough to convert exactly, such as 110000000.
      lValue.mMin = int64_t(lInfo.mMin);
      lValue.mMax = int64_t(lInfo.mMax);
      lValue.mDefault = lValue.mLastSent = int64_t(lInfo.mDefault);
    }
  }
}

// Compares the exact name, case included, from the start of the table and returns a pointer into
// mValues, or null for a name the table lacks. aName itself must not be null, since strcmp reads
// it.
DurnexOrvexValue* DurnexOrvexFamily::Find(const char* aName) {
  for (size_t i = 0; i < orvex::PARAMETER_COUNT; ++i) {
    if (strcmp(orvex::kParameters[i].mName, aName) == 0) return &mValues[i];
  }
  return nullptr;
}

// For names known to stand in the table: a missing one is a programming error and meets the
// assert. Use Find where the name may be absent.
DurnexOrvexValue& DurnexOrvexFamily::operator[](const char* aName) {
  DurnexOrvexValue* lValue = Find(aName);
  QV_ASSERT(lValue != nullptr);
  return *lValue;
}
