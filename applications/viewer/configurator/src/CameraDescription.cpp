// The control ranges of the described camera models, and how a model text picks its record.
#include <cstring>

#include "CameraLinkGigE.h"

namespace {

// Every record shares these groups; only the sensor, exposure, strobe, gain and offset groups differ.
constexpr CameraDescription Record(const char* aTitle, int32_t aWidth, int32_t aHeight, int32_t aBottom,
                                   int32_t aShutterMin, int32_t aLongMin, int32_t aStrobeDefault,
                                   float aGainMin, float aGainMax, int32_t aOffsetDefault) {
  // Zeroing the record first also ends the title: the copy stops one character short of the array,
  // so a NUL remains even after a title that had to be cut.
  CameraDescription lRecord{};
  for (size_t i = 0; aTitle[i] != '\0' && i < sizeof(lRecord.title) - 1; ++i) lRecord.title[i] = aTitle[i];
  // Edges count from 1 and include their own pixel. For a width of 1600 the left edge runs 1..1599
  // and the right edge 2..1600, so there is room for a right edge beyond any left one.
  lRecord.hLeftMin = 1, lRecord.hLeftMax = aWidth - 1, lRecord.hLeftDefault = 1;
  lRecord.hRightMin = 2, lRecord.hRightMax = aWidth, lRecord.hRightDefault = aWidth;
  // The bottom default is given apart from the height because the two can differ: the 1080-line
  // sensor starts at 1078.
  lRecord.vLineMin = 1, lRecord.vLineMax = aHeight, lRecord.vTopDefault = 1, lRecord.vBottomDefault = aBottom;
  lRecord.triggerDurationMin = 1, lRecord.triggerDurationMax = 255, lRecord.triggerDurationDefault = 1;
  lRecord.preExposureStdMin = 10, lRecord.preExposureStdMax = 655320, lRecord.preExposureStdDefault = 10;
  lRecord.preExposureDblMin = 1, lRecord.preExposureDblMax = 65532, lRecord.preExposureDblDefault = 10;
  lRecord.shutterTimeMin = aShutterMin, lRecord.shutterTimeMax = 500000,
  lRecord.shutterTimeDefault = aShutterMin;
  lRecord.longIntegrationMin = aLongMin, lRecord.longIntegrationMax = 10000;
  lRecord.longIntegrationDefault = aLongMin;
  // The strobe position shares the shutter's minimum and its upper limit of 500000; only its
  // default is given separately.
  lRecord.strobePositionMin = aShutterMin, lRecord.strobePositionMax = 500000;
  lRecord.strobePositionDefault = aStrobeDefault;
  // The decibel range and the slider range describe the same scale. With 6 to 30 dB over 0..1023,
  // one position is about 0.023 dB.
  lRecord.gain1MinDb = aGainMin, lRecord.gain1MaxDb = aGainMax;
  lRecord.gain1SliderMin = 0, lRecord.gain1SliderMax = 1023, lRecord.gain1SliderDefault = 1023;
  lRecord.gain2MinDb = aGainMin, lRecord.gain2MaxDb = aGainMax;
  lRecord.gain2SliderMin = 0, lRecord.gain2SliderMax = 1023, lRecord.gain2SliderDefault = 1023;
  lRecord.offset1Min = 0, lRecord.offset1Max = 255, lRecord.offset1Default = aOffsetDefault;
  lRecord.offset2Min = 0, lRecord.offset2Max = 255, lRecord.offset2Default = aOffsetDefault;
  lRecord.autoIrisLevelMin = 1, lRecord.autoIrisLevelMax = 255, lRecord.autoIrisLevelDefault = 1;
  lRecord.frameRateMin = 2, lRecord.frameRateMax = 3000, lRecord.frameRateDefault = 2;
  return lRecord;
}

// In the order of CameraDescriptionModel. The HT54's strobe default is 1, below its minimum.
constexpr CameraDescription kRecords[CAMERA_DESCRIPTION_COUNT] = {
    Record("PLM-3310 Camera Configuration Utility", 1000, 1000, 1000, 100, 30, 100, 0.0f, 36.0f, 255),
    Record("PLM-3320 Camera Configuration Utility", 1600, 1200, 1200, 50, 70, 50, 6.0f, 30.0f, 16),
    Record("KVR-RQ7700 Camera Configuration Utility", 640, 480, 480, 50, 10, 50, 6.0f, 30.0f, 16),
    Record("PLM-3330 Camera Configuration Utility", 1920, 1080, 1078, 50, 70, 50, 6.0f, 30.0f, 16),
    Record("PLM-3340 Camera Configuration Utility", 2048, 2048, 2046, 70, 120, 70, 6.0f, 32.0f, 16),
    Record("KVR-54M Camera Configuration Utility", 4000, 2672, 2672, 140, 420, 1, 6.0f, 36.0f, 16),
};

// Row n - 1 describes field number n, and the flag marks a float. The rows must follow the order
// in which CameraDescription declares its fields from hLeftMin on, because
// GetCameraDescriptionValue turns the same number into a byte offset. A row out of place puts a
// name on another field's value, and a wrong flag misreads the bits: 6.0f taken as an integer is
// 1086324736.
constexpr CameraDescriptionField kFields[CAMERA_DESCRIPTION_FIELDS] = {
    {"hLeftMin", false},
    {"hLeftMax", false},
    {"hLeftDefault", false},
    {"hRightMin", false},
    {"hRightMax", false},
    {"hRightDefault", false},
    {"vLineMin", false},
    {"vLineMax", false},
    {"vTopDefault", false},
    {"vBottomDefault", false},
    {"triggerDurationMin", false},
    {"triggerDurationMax", false},
    {"triggerDurationDefault", false},
    {"preExposureStdMin", false},
    {"preExposureStdMax", false},
    {"preExposureStdDefault", false},
    {"preExposureDblMin", false},
    {"preExposureDblMax", false},
    {"preExposureDblDefault", false},
    {"shutterTimeMin", false},
    {"shutterTimeMax", false},
    {"shutterTimeDefault", false},
    {"longIntegrationMin", false},
    {"longIntegrationMax", false},
    {"longIntegrationDefault", false},
    {"strobePositionMin", false},
    {"strobePositionMax", false},
    {"strobePositionDefault", false},
    {"gain1MinDb", true},
    {"gain1MaxDb", true},
    {"gain1SliderMin", false},
    {"gain1SliderMax", false},
    {"gain1SliderDefault", false},
    {"gain2MinDb", true},
    {"gain2MaxDb", true},
    {"gain2SliderMin", false},
    {"gain2SliderMax", false},
    {"gain2SliderDefault", false},
    {"offset1Min", false},
    {"offset1Max", false},
    {"offset1Default", false},
    {"offset2Min", false},
    {"offset2Max", false},
    {"offset2Default", false},
    {"autoIrisLevelMin", false},
    {"autoIrisLevelMax", false},
    {"autoIrisLevelDefault", false},
    {"frameRateMin", false},
    {"frameRateMax", false},
    {"frameRateDefault", false},
};

// The code may stand anywhere in the text, and case counts.
bool Holds(const std::string& aText, const char* aCode) { return aText.find(aCode) != std::string::npos; }

}  // namespace

// The index is not checked, so aModel must be one of the table's models. The reference stays valid
// for the life of the program.
const CameraDescription& GetCameraDescriptionRecord(CameraDescriptionModel aModel) {
  return kRecords[int(aModel)];
}

// Returns a copy. A text that holds none of the codes, an empty one included, gives a record of
// zeros with an empty title.
CameraDescription CameraDescriptionForModel(const std::string& aModel) {
  CameraDescription lRecord{};
  // Tested in this order, a later hit overwriting an earlier one.
  if (Holds(aModel, "HT17")) lRecord = kRecords[int(CameraDescriptionModel::HT17)];
  // A text with "HT26W" also holds "HT26", so the longer code is decided inside this test: "HT26W"
  // picks the HT26W record and any other "HT26" text the plain one.
  if (Holds(aModel, "HT26"))
    lRecord =
        kRecords[int(Holds(aModel, "HT26W") ? CameraDescriptionModel::HT26W : CameraDescriptionModel::HT26)];
  if (Holds(aModel, "HT39")) lRecord = kRecords[int(CameraDescriptionModel::HT39)];
  if (Holds(aModel, "HT54")) lRecord = kRecords[int(CameraDescriptionModel::HT54)];
  // The RQ6600 shares the RQ7700's ranges.
  if (Holds(aModel, "RQ")) lRecord = kRecords[int(CameraDescriptionModel::RQ7700)];
  return lRecord;
}

// Numbers run from 1 to CAMERA_DESCRIPTION_FIELDS and are not checked here.
const CameraDescriptionField& GetCameraDescriptionField(int aNumber) { return kFields[aNumber - 1]; }

// Finds the field by its place in memory: number 29, gain1MinDb, lies 28 * 4 = 112 bytes after
// hLeftMin. This holds only while each field from hLeftMin on takes four bytes with no gap between
// them. A double represents both an int32_t and a float exactly, so nothing is lost in the return
// value.
double GetCameraDescriptionValue(const CameraDescription& aRecord, int aNumber) {
  const auto* lField = reinterpret_cast<const unsigned char*>(&aRecord) +
                       offsetof(CameraDescription, hLeftMin) + size_t(aNumber - 1) * 4;
  if (kFields[aNumber - 1].mFloat) {
    float lValue = 0;
    // Copying the bytes reads the value without treating the record's memory as an object of
    // another type.
    memcpy(&lValue, lField, sizeof(lValue));
    return lValue;
  }
  int32_t lValue = 0;
  memcpy(&lValue, lField, sizeof(lValue));
  return lValue;
}
