// QvPulseGenerator: one pulse generator's timing and mode registers mirrored in parameters, and the
// period and frequency those settings give.
#include "QvPulseGenerator.h"

#include <cstdint>
#include <initializer_list>

#include "DeviceParameterIDs.h"
#include "QvDevice.h"
#include "QvDeviceList.h"
#include "QvXMLDocument.h"
#include "TimingBlock.h"

namespace {

// Exposes one of four pulse generators as parameters and computes the period and frequency they
// produce. The index picks a pair of registers, and loading and saving move both words in one call
// after a check of that index. Period and frequency are never read from the device: the get hook
// recomputes them from the stored width, delay and granularity. The older XML path changes
// parameters only, so the device keeps its settings until a save.
const timing::Kind kKind = {QV_DEVICE_EXTENSION_PULSE_GENERATOR, "pulsegeneratorextension",
                            "Invalid Pulse Generator index",
                            "Cannot set pulse generators in multicast slave mode!", "pulse_generator"};

// Timing register (width and delay), mode register (granularity, periodic, trigger mode).
constexpr uint32_t kRegisters[4][2] = {{32, 36}, {40, 44}, {128, 132}, {136, 140}};

// Length of one tick at granularity 0; a granularity of g makes each tick g + 1 times as long.
constexpr uint32_t kBaseTickNs = 30;

}  // namespace

QvPulseGenerator::QvPulseGenerator(QvDevice& aDevice, uint16_t aIndex)
    : QvDeviceExtension(aDevice, IndexedName("Pulse Generator", aIndex),
                        IndexedID(QV_DEVICE_EXTENSION_PULSE_GENERATOR, aIndex),
                        QV_DEVICE_EXTENSION_PULSE_GENERATOR),
      mIndex(aIndex) {
  namespace dp = device_parameter;
  // Generator 0 stays out of the advanced group; generators 1 to 3 have every parameter marked
  // advanced.
  const uint32_t lAdvanced = aIndex > 0 ? uint32_t(QV_PARAMETER_ATTRIBUTE_ADVANCED) : 0u;
  const uint32_t lStored = QV_PARAMETER_ATTRIBUTE_PERSISTENT | lAdvanced;
  const uint32_t lShown = QV_PARAMETER_ATTRIBUTE_READ_ONLY | QV_PARAMETER_ATTRIBUTE_VOLATILE | lAdvanced;
  AddParameter("Width", QV_PARAMETER_INTEGER, int64_t(1), int64_t(65535), WIDTH, int64_t(4096));
  AddParameter("Delay", QV_PARAMETER_INTEGER, int64_t(1), int64_t(65535), DELAY, int64_t(1024));
  // Firmware below 3.63 keeps only 8 bits of granularity.
  const uint8_t lMajor = uint8_t(aDevice.GetParameterInt(dp::VERSION_MAJOR) & 0xFF);
  const uint8_t lMinor = uint8_t(aDevice.GetParameterInt(dp::VERSION_MINOR) & 0xFF);
  const int64_t lGranularityMax = QvDeviceList::CompareVersions(lMajor, lMinor, 3, 63) < 0 ? 255 : 65535;
  AddParameter("Granularity", QV_PARAMETER_INTEGER, int64_t(0), lGranularityMax, GRANULARITY, int64_t(0));
  AddParameter("Periodic", QV_PARAMETER_BOOL, int64_t(0), int64_t(1), PERIODIC, int64_t(0));
  AddParameter("Trigger Mode", QV_PARAMETER_ENUM, int64_t(0), int64_t(4), TRIGGER_MODE, int64_t(0));
  // The position of a text is the value of the mode field, 0 for rising edge up to 4 for low
  // level, so the order must not change.
  for (const char* lMode :
       {"Triggered on rising edge", "Triggered on high level", "Triggered on falling edge",
        "Triggered on rising AND falling edges", "Triggered on low level"})
    AddEnumParameterValue(uint32_t(TRIGGER_MODE), lMode);
  // The full 64-bit range is needed: the largest settings give 131071 * 65536 * 30 ns, far beyond
  // 32 bits.
  AddParameter("Pulse Period (ns)", QV_PARAMETER_INTEGER, INT64_MIN, INT64_MAX, PERIOD, int64_t(0));
  AddParameter("Pulse Frequency (Hz)", QV_PARAMETER_FLOATING_POINT, FREQUENCY, QvString(""));
  // Relies on the IDs from WIDTH to TRIGGER_MODE being consecutive and covering just the stored
  // settings; a new ID placed between them would get these attributes too.
  for (uint32_t lID = WIDTH; lID <= TRIGGER_MODE; ++lID) SetAttributes(lID, lStored);
  SetAttributes(uint32_t(PERIOD), lShown);
  SetAttributes(uint32_t(FREQUENCY), lShown);
  PostContruct();
}

QvPulseGenerator::~QvPulseGenerator() {}

QvResult QvPulseGenerator::LoadFromDevice() {
  // Must come before the register table is used, which has four rows and is indexed by mIndex.
  QvResult lResult = timing::CheckIndex(*this, kKind, mIndex, 4);
  if (lResult != QV_RESULT_OK) return lResult;
  uint32_t lWords[2] = {};
  if (GetDevice().ReadRegisters(kRegisters[mIndex], lWords, 2, 0) != QV_RESULT_OK)
    return timing::DeviceFailure(*this);
  // A field out of its range leaves that parameter as it was.
  SetParameter(uint32_t(DELAY), int64_t(lWords[0] & 0xFFFF));
  SetParameter(uint32_t(WIDTH), int64_t(lWords[0] >> 16));
  SetParameter(uint32_t(GRANULARITY), int64_t(lWords[1] & 0xFFFF));
  SetParameter(uint32_t(PERIODIC), ((lWords[1] >> 16) & 1) != 0);
  // Three bits can hold 5 to 7, but the enumeration ends at 4, so those values do not reach the
  // parameter.
  SetParameter(uint32_t(TRIGGER_MODE), int64_t((lWords[1] >> 18) & 7));
  return QV_RESULT_OK;
}

QvResult QvPulseGenerator::SaveToDevice() {
  QvResult lResult = timing::CheckWritable(*this, kKind, mIndex, 4);
  if (lResult != QV_RESULT_OK) return lResult;
  const uint32_t lWidth = GetParameterInt(uint32_t(WIDTH));
  const uint32_t lDelay = GetParameterInt(uint32_t(DELAY));
  const uint32_t lGranularity = GetParameterInt(uint32_t(GRANULARITY));
  bool lPeriodic = false;
  GetParameter(uint32_t(PERIODIC), lPeriodic);
  const uint32_t lMode = GetParameterInt(uint32_t(TRIGGER_MODE)) & 0xFF;
  // Width sits above delay: the defaults 4096 and 1024 give 0x10000400. In the second word,
  // granularity 0, periodic on and mode 1 give 0x00050000; bit 17 is written as 0.
  const uint32_t lWords[2] = {(lWidth & 0xFFFF) << 16 | (lDelay & 0xFFFF),
                              (lGranularity & 0xFFFF) | uint32_t(lPeriodic) << 16 | (lMode & 7) << 18};
  if (GetDevice().WriteRegisters(kRegisters[mIndex], lWords, 2, 0) != QV_RESULT_OK)
    return timing::DeviceFailure(*this);
  return QV_RESULT_OK;
}

QvResult QvPulseGenerator::OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) {
  if (aID == PERIOD || aID == FREQUENCY) {
    // From the stored values, so that an edit shows before it is saved.
    const int64_t lDelay = GetParameterInt(uint32_t(DELAY));
    const int64_t lWidth = GetParameterInt(uint32_t(WIDTH));
    const int64_t lGranularity = GetParameterInt(uint32_t(GRANULARITY));
    // The defaults give (1024 + 4096 + 1) * 1 * 30 = 153630 ns, about 6509 Hz. Width and delay are
    // at least 1, so the period is at least 90 ns and the division below never meets zero.
    const int64_t lPeriod = (lDelay + lWidth + 1) * (lGranularity + 1) * kBaseTickNs;
    timing::SetMirror(*this, PERIOD, lPeriod);
    timing::SetMirror(*this, FREQUENCY, (1.0 / double(lPeriod)) * 1000000000.0);
  }
  return QvDeviceExtension::OnParameterGet(aIndex, aID, aName);
}

QvResult QvPulseGenerator::LoadFromXML_214(QvXMLDocument& aDocument) {
  bool lFound = false;
  timing::EnterOlderElement(aDocument, kKind, mIndex, lFound);
  // A document without an element for this generator is no error; the parameters keep their
  // values.
  if (!lFound) return QV_RESULT_OK;
  unsigned int lDelay = 0, lWidth = 0, lGranularity = 0;
  bool lPeriodic = false;
  unsigned char lMode = 0;
  // Reading stops at the first missing value. Nothing is stored until all values have been read,
  // so an incomplete element changes no parameter.
  bool lRead = aDocument.GetValue(QvString("delay"), lDelay) == QV_RESULT_OK &&
               aDocument.GetValue(QvString("width"), lWidth) == QV_RESULT_OK &&
               aDocument.GetValue(QvString("granularity"), lGranularity) == QV_RESULT_OK &&
               aDocument.GetValue(QvString("periodic"), lPeriodic) == QV_RESULT_OK;
  if (lRead && aDocument.GetValue(QvString("trigger_mode"), lMode) != QV_RESULT_OK) {
    // Older still: only level or rising edge.
    bool lLevel = false;
    lRead = aDocument.GetValue(QvString("level_triggered"), lLevel) == QV_RESULT_OK;
    lMode = lLevel ? 1 : 0;
  }
  if (!lRead) {
    const QvResult lResult = timing::DocumentFailure(*this, aDocument);
    // The document is moved back to the parent on failure too, so the caller can go on from where
    // it was. The error is captured first, before this move can affect the document's error state.
    aDocument.GotoParentElement();
    return lResult;
  }
  if (aDocument.GotoParentElement() != QV_RESULT_OK) return timing::DocumentFailure(*this, aDocument);
  // A 0 in an older document is raised to 1, the lowest value the width and delay parameters take.
  if (lDelay == 0) lDelay = 1;
  if (lWidth == 0) lWidth = 1;
  // The first refused value ends the chain and its result is returned; parameters set before it
  // keep their new values.
  QvResult lResult = SetParameter(uint32_t(DELAY), int64_t(lDelay));
  if (lResult == QV_RESULT_OK) lResult = SetParameter(uint32_t(WIDTH), int64_t(lWidth));
  if (lResult == QV_RESULT_OK) lResult = SetParameter(uint32_t(GRANULARITY), int64_t(lGranularity));
  if (lResult == QV_RESULT_OK) lResult = SetParameter(uint32_t(PERIODIC), lPeriodic);
  if (lResult == QV_RESULT_OK) lResult = SetParameter(uint32_t(TRIGGER_MODE), int64_t(lMode));
  return lResult;
}
