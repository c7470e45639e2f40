// QvRescaler: the rescaler's control and backup registers mirrored in parameters, the measured input
// frequency, the output frequency the settings give, and the multiplier and divider that come closest
// to a target frequency.
#include "QvRescaler.h"

#include <cmath>
#include <initializer_list>
#include <utility>
#include <iterator>

#include "QvDevice.h"
#include "QvXMLDocument.h"
#include "TimingBlock.h"

namespace {

// Exposes the rescaler, which multiplies and divides an input frequency, as parameters, and
// advises settings for a wanted output. Loading and saving move the control and backup words; a
// third register holds the measured input period in ticks. The get hook turns that measurement
// into the input frequency, using the device's settings, and into the output frequency, using the
// edited ones. Setting a target frequency searches for a multiplier and divider and puts them in
// the recommended parameters only, so the user must copy them to the real settings and save.
const timing::Kind kRescalerKind = {QV_DEVICE_EXTENSION_RESCALER, "rescalerextension",
                                    "Invalid Rescaler index", "Cannot set Rescaler in multicast slave mode!",
                                    "rescaler"};

// Addresses of the registers that belong to one rescaler; mIndex picks the entry in the table
// below.
struct Registers {
  uint32_t mControl;
  uint32_t mBackup;
  uint32_t mMeasurement;
};
// With a single entry, 0 is the only valid index, which is why the index checks pass 1 as their
// limit.
constexpr Registers kRescalerRegisters[1] = {{192, 196, 200}};

constexpr double kRescalerBaseTickNs = 30.0;
constexpr double kMaxFrequency = 33000000.0;
// Factors of the granularity and multiplier fields; a multiplier field of 3 has none.
constexpr uint32_t kGranularityFactor[4] = {1, 4, 16, 256};
// Indexed by the multiplier field, so the order is 256, 16, 4096 and not ascending. The shifts
// below are the base 2 logarithms of these factors (256 is 2 to the 8th), and both tables must
// change together.
constexpr uint32_t kMultiplierFactor[3] = {256, 16, 4096};
constexpr uint32_t kMultiplierShift[3] = {8, 4, 12};

// Same order as kGranularityFactor, since the position of a text is the value of the register
// field.
const char* const kGranularities[] = {"1 PCI clock cycle", "4 PCI clock cycle", "16 PCI clock cycle",
                                      "256 PCI clock cycle"};
const char* const kMultipliers[] = {"Frequency X 256", "Frequency X 16", "Frequency X 4096"};

}  // namespace

QvRescaler::QvRescaler(QvDevice& aDevice, uint32_t aDividerMaximum, uint16_t aIndex)
    : QvDeviceExtension(aDevice, IndexedName("Rescaler", aIndex),
                        IndexedID(QV_DEVICE_EXTENSION_RESCALER, aIndex), QV_DEVICE_EXTENSION_RESCALER),
      mIndex(aIndex),
      mDividerMaximum(aDividerMaximum) {
  constexpr uint32_t A = QV_PARAMETER_ATTRIBUTE_ADVANCED;
  constexpr uint32_t kStored = QV_PARAMETER_ATTRIBUTE_PERSISTENT | A;
  constexpr uint32_t kShown = QV_PARAMETER_ATTRIBUTE_READ_ONLY | QV_PARAMETER_ATTRIBUTE_VOLATILE | A;
  constexpr uint32_t kAdvice = kShown | QV_PARAMETER_ATTRIBUTE_HIGHLIGHTED;
  // The highest value comes from the number of texts, so the range and the list cannot drift
  // apart. The array is taken by reference to keep its size known to std::size.
  auto lEnum = [&](const char* aName, uint32_t aID, const auto& aTexts, int64_t aDefault,
                   uint32_t aAttributes) {
    AddParameter(aName, QV_PARAMETER_ENUM, int64_t(0), int64_t(std::size(aTexts) - 1), aID, aDefault);
    for (const char* lText : aTexts) AddEnumParameterValue(aID, lText);
    SetAttributes(aID, aAttributes);
  };
  auto lInteger = [&](const char* aName, uint32_t aID, int64_t aMin, int64_t aMax, int64_t aDefault,
                      uint32_t aAttributes) {
    AddParameter(aName, QV_PARAMETER_INTEGER, aMin, aMax, aID, aDefault);
    SetAttributes(aID, aAttributes);
  };
  auto lFloat = [&](const char* aName, uint32_t aID) {
    AddParameter(aName, QV_PARAMETER_FLOATING_POINT, 0.0, kMaxFrequency, aID, 0.0);
    SetAttributes(aID, kShown);
  };
  const char* const kBackupInputs[] = {"Pulse Generator #0", "Pulse Generator #1", "Pulse Generator #2",
                                       "Pulse Generator #3"};
  const char* const kSizes[] = {"12 bits", "16 bits"};
  lEnum("Granularity", GRANULARITY, kGranularities, 0, kStored);
  lEnum("Multiplier", MULTIPLIER, kMultipliers, 0, kStored);
  // The upper limit comes from the caller because the divider's width differs between devices; a
  // smaller rescaler refuses values that a 16-bit one takes.
  lInteger("Divider", DIVIDER, 1, aDividerMaximum, 1, kStored);
  lEnum("Input Selection", INPUT_SELECTION, timing::kSignalNames, 0, kStored);
  AddParameter("Backup Enabled", QV_PARAMETER_BOOL, int64_t(0), int64_t(1), BACKUP_ENABLED, int64_t(0));
  SetAttributes(uint32_t(BACKUP_ENABLED), kStored);
  lInteger("Backup Window", BACKUP_WINDOW, 0, 4095, 0, kStored);
  lEnum("Backup Input", BACKUP_INPUT, kBackupInputs, 0, kStored);
  lFloat("Input Frequency", INPUT_FREQUENCY);
  lFloat("Output Frequency", OUTPUT_FREQUENCY);
  // Not persistent, unlike the settings above: it is an input to the search in OnParameterSet and
  // no register holds it.
  lInteger("Target Frequency", TARGET_FREQUENCY, 0, int64_t(kMaxFrequency), 1,
           A | QV_PARAMETER_ATTRIBUTE_HIGHLIGHTED);
  lEnum("Recommended Granularity", RECOMMENDED_GRANULARITY, kGranularities, 0, kAdvice);
  lEnum("Recommended Multiplier", RECOMMENDED_MULTIPLIER, kMultipliers, 0, kAdvice);
  lInteger("Recommended Divider", RECOMMENDED_DIVIDER, 1, aDividerMaximum, 1, kAdvice);
  // Derived once from the divider limit: 65535 shows "16 bits", any other limit shows "12 bits".
  lEnum("Rescaler Size", RESCALER_SIZE, kSizes, aDividerMaximum == 65535 ? 1 : 0,
        QV_PARAMETER_ATTRIBUTE_READ_ONLY | A);
  PostContruct();
}

QvRescaler::~QvRescaler() {}

QvResult QvRescaler::LoadFromDevice() {
  // Must pass before mIndex is used on the register table.
  QvResult lResult = timing::CheckIndex(*this, kRescalerKind, mIndex, 1);
  if (lResult != QV_RESULT_OK) return lResult;
  const uint32_t lAddresses[2] = {kRescalerRegisters[mIndex].mControl, kRescalerRegisters[mIndex].mBackup};
  uint32_t lWords[2] = {};
  if (GetDevice().ReadRegisters(lAddresses, lWords, 2, 0) != QV_RESULT_OK)
    return timing::DeviceFailure(*this);
  const uint32_t lControl = lWords[0], lBackup = lWords[1];
  // The divider fills the upper half of the control word. A register value of 0 is loaded as 1
  // below, since the parameter starts at 1.
  const uint32_t lDivider = lControl >> 16;
  // Unlike the other blocks, a value that does not fit (a divider beyond a 12-bit rescaler) stops here.
  for (const auto& [lID, lValue] : {std::pair<uint32_t, int64_t>{GRANULARITY, (lControl >> 5) & 3},
                                    {DIVIDER, lDivider == 0 ? 1 : lDivider},
                                    {MULTIPLIER, (lControl >> 8) & 3},
                                    {INPUT_SELECTION, lControl & 7},
                                    {BACKUP_ENABLED, lBackup & 1},
                                    {BACKUP_WINDOW, (lBackup >> 16) & 0xFFF},
                                    {BACKUP_INPUT, (lBackup >> 4) & 3}}) {
    // The boolean parameter is set through the bool overload, the others as integers. A multiplier
    // field of 3 is refused here, as that enumeration ends at 2. Settings earlier in the list stay
    // loaded when a later one fails.
    lResult = lID == BACKUP_ENABLED ? SetParameter(lID, lValue != 0) : SetParameter(lID, lValue);
    if (lResult != QV_RESULT_OK) return lResult;
  }
  return QV_RESULT_OK;
}

QvResult QvRescaler::SaveToDevice() {
  QvResult lResult = timing::CheckWritable(*this, kRescalerKind, mIndex, 1);
  if (lResult != QV_RESULT_OK) return lResult;
  const uint32_t lGranularity = GetParameterInt(uint32_t(GRANULARITY)) & 0xFF;
  const uint32_t lMultiplier = GetParameterInt(uint32_t(MULTIPLIER)) & 0xFF;
  const uint32_t lInput = GetParameterInt(uint32_t(INPUT_SELECTION)) & 0xFF;
  const uint32_t lDivider = GetParameterInt(uint32_t(DIVIDER));
  bool lEnabled = false;
  GetParameter(uint32_t(BACKUP_ENABLED), lEnabled);
  const uint32_t lWindow = GetParameterInt(uint32_t(BACKUP_WINDOW)) & 0xFFFF;
  const uint32_t lBackupInput = GetParameterInt(uint32_t(BACKUP_INPUT)) & 0xFF;
  // The backup register goes first, so the block never runs a new control word with an old backup.
  const uint32_t lAddresses[2] = {kRescalerRegisters[mIndex].mBackup, kRescalerRegisters[mIndex].mControl};
  // The words follow the order of lAddresses, backup first. For the control word, input 1,
  // granularity 1, multiplier 1 and divider 100 give 0x00640121.
  const uint32_t lWords[2] = {
      uint32_t(lEnabled) | (lBackupInput & 3) << 4 | (lWindow & 0xFFF) << 16,
      (lInput & 7) | (lGranularity & 3) << 5 | (lMultiplier & 3) << 8 | (lDivider & 0xFFFF) << 16};
  if (GetDevice().WriteRegisters(lAddresses, lWords, 2, 0) != QV_RESULT_OK)
    return timing::DeviceFailure(*this);
  return QV_RESULT_OK;
}

QvResult QvRescaler::OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) {
  if (aID == INPUT_FREQUENCY) {
    // From the device's settings, not the edited ones.
    const uint32_t lAddresses[2] = {kRescalerRegisters[mIndex].mControl,
                                    kRescalerRegisters[mIndex].mMeasurement};
    uint32_t lWords[2] = {};
    if (GetDevice().ReadRegisters(lAddresses, lWords, 2, 0) != QV_RESULT_OK)
      return timing::DeviceFailure(*this);
    const uint32_t lMeasurement = lWords[1];
    // A measurement equal to the device's rescaler size counts as no usable input and shows 0 Hz,
    // before any period is worked out.
    if (lMeasurement == GetDevice().GetRescalerSize()) return timing::SetMirror(*this, INPUT_FREQUENCY, 0.0);
    const uint32_t lDivider = lWords[0] >> 16;
    const uint32_t lMultiplier = (lWords[0] >> 8) & 3;
    const uint32_t lGranularity = kGranularityFactor[(lWords[0] >> 5) & 3];
    // A multiplier field of 3 has no factor to compare with: the frequency comes from the period alone.
    if (lMultiplier < 3 && lMeasurement * lDivider < kMultiplierFactor[lMultiplier])
      return timing::Fail(*this, kRescalerKind, "Input frequency too slow.", QV_RESULT_NOT_FOUND, __LINE__);
    // A measurement of 1000 with a granularity factor of 4 is 1000 * 30 * 4 = 120000 ns, so the
    // input shows about 8333 Hz.
    const double lPeriod = double(lMeasurement & 0xFFFF) * kRescalerBaseTickNs * lGranularity / 1000000000.0;
    return timing::SetMirror(*this, INPUT_FREQUENCY, 1.0 / lPeriod);
  }
  if (aID == OUTPUT_FREQUENCY) {
    // From the edited settings, so that a change shows before it is saved; -1 when nothing is known.
    double lValue = -1.0;
    uint32_t lMeasurement = 0;
    if (GetDevice().ReadRegisters(kRescalerRegisters[mIndex].mMeasurement, &lMeasurement, 1, 0) ==
        QV_RESULT_OK) {
      // A measurement at the top of the 16-bit range is taken as no input, so the output is 0
      // rather than unknown.
      if (lMeasurement >= 65535) {
        lValue = 0.0;
      } else {
        // The remainder keeps the index inside the three-entry tables.
        const uint32_t lMultiplier = GetParameterInt(uint32_t(MULTIPLIER)) % 3;
        // Output period in ticks: input period times divider, divided by the multiplier factor
        // through the shift. With a measurement of 1000, divider 512 and factor 256 this is 512000
        // >> 8 = 2000 ticks, 60000 ns at granularity 0, about 16667 Hz. Even 65535 * 65535 fits in
        // 32 unsigned bits. Results of 0 or 1 tick leave the value at -1.
        const uint32_t lTicks =
            ((lMeasurement & 0xFFFF) * GetParameterInt(uint32_t(DIVIDER))) >> kMultiplierShift[lMultiplier];
        const uint32_t lGranularity = kGranularityFactor[GetParameterInt(uint32_t(GRANULARITY)) & 3];
        if (lTicks > 1) lValue = (1.0 / (double(lTicks) * lGranularity * kRescalerBaseTickNs)) * 1000000000.0;
      }
    }
    timing::SetMirror(*this, OUTPUT_FREQUENCY, lValue);
  }
  return QvDeviceExtension::OnParameterGet(aIndex, aID, aName);
}

QvResult QvRescaler::OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                                    const QvString& aValueS, int64_t aValueI, double aValueD) {
  // Only a new target on a device that is not a multicast slave starts the search; a slave takes
  // the base class path without touching the register.
  if (aID != TARGET_FREQUENCY || GetDevice().IsMulticastSlave())
    return QvDeviceExtension::OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
  const double lTarget = double(aValueI);
  uint32_t lMeasurement = 0;
  if (GetDevice().ReadRegisters(kRescalerRegisters[mIndex].mMeasurement, &lMeasurement, 1, 0) != QV_RESULT_OK)
    return timing::DeviceFailure(*this);
  // The period is in the low 16 bits; masking comes before the zero test because this value
  // becomes a divisor.
  lMeasurement &= 0xFFFF;
  // No input or no target: nothing to divide by; the target is kept, the advice stays.
  if (lTarget <= 0.0 || lMeasurement == 0) return QV_RESULT_OK;
  // The search keeps the granularity now set and varies only multiplier and divider, so another
  // granularity can lead to other advice.
  const uint32_t lGranularityValue = GetParameterInt(uint32_t(GRANULARITY)) & 3;
  const uint64_t lGranularity = kGranularityFactor[lGranularityValue];
  // The target period in base ticks, plus one.
  const uint64_t lTarget64 = uint64_t(uint32_t(std::ceil((1.0 / lTarget) * 1000000000.0))) / 30 + 1;
  // 64-bit: for low targets the products leave 32 bits.
  uint64_t lBest = 0x0FFFFFFF;
  bool lFound = false;
  uint32_t lBestMultiplier = 0, lBestDivider = 0;
  // Each factor gets the largest divider that does not overshoot the target, then the ticks it
  // really gives are compared. For 1000 Hz the target is 33334; with a measurement of 1000 and
  // granularity 0, factor 256 gives divider 8533 and 33332 ticks, while factor 16 gives 533 and
  // 33312. Factor 4096 would need 136536, beyond 16 bits. The first wins with a distance of 2.
  for (uint32_t m = 0; m < 3; ++m) {
    const uint64_t lFactor = kMultiplierFactor[m];
    const uint64_t lDivider = (lFactor * lTarget64) / (lMeasurement * lGranularity);
    // A divider equal to the maximum is passed over as well. With a maximum of 4095, the example's
    // 8533 drops out and factor 16 with 533 is advised.
    if (lDivider < 1 || lDivider >= mDividerMaximum) continue;
    const uint64_t lTicks = (lMeasurement * lGranularity * lDivider) / lFactor;
    // Same limit as for the output frequency, which shows no value for 1 tick or less.
    if (lTicks <= 1) continue;
    lFound = true;
    const uint64_t lDistance = lTicks > lTarget64 ? lTicks - lTarget64 : lTarget64 - lTicks;
    // Strictly less, so on a tie the factor tried first stays, in the order 256, 16, 4096.
    if (lDistance < lBest) {
      lBest = lDistance;
      lBestMultiplier = m;
      lBestDivider = uint32_t(lDivider & 0xFFFF);
    }
  }
  // Without a usable pair the earlier advice stays in place. A test-only call runs the same search
  // but must not change the recommended parameters.
  if (!lFound || aTestOnly) return QV_RESULT_OK;
  // The granularity in use is repeated as advice because the pair found is valid only together
  // with it.
  timing::SetMirror(*this, RECOMMENDED_GRANULARITY, int64_t(lGranularityValue));
  timing::SetMirror(*this, RECOMMENDED_MULTIPLIER, int64_t(lBestMultiplier));
  timing::SetMirror(*this, RECOMMENDED_DIVIDER, int64_t(lBestDivider));
  return QV_RESULT_OK;
}

QvResult QvRescaler::LoadFromXML_214(QvXMLDocument& aDocument) {
  bool lFound = false;
  timing::EnterOlderElement(aDocument, kRescalerKind, mIndex, lFound);
  if (!lFound) return QV_RESULT_OK;
  // Granularity is a boolean in the older format: false becomes 0 and true becomes 1, a factor of
  // 4. The factors 16 and 256 cannot come from such a document.
  bool lGranularity = false, lBackupMode = false;
  unsigned int lDivider = 0;
  unsigned char lMultiplier = 0, lInput = 0, lBackupInput = 0;
  unsigned short lWindow = 0;
  // All seven values must be present; they go to locals first, so a missing one leaves every
  // parameter unchanged.
  const bool lRead = aDocument.GetValue(QvString("granularity"), lGranularity) == QV_RESULT_OK &&
                     aDocument.GetValue(QvString("divider"), lDivider) == QV_RESULT_OK &&
                     aDocument.GetValue(QvString("multiplicator"), lMultiplier) == QV_RESULT_OK &&
                     aDocument.GetValue(QvString("input"), lInput) == QV_RESULT_OK &&
                     aDocument.GetValue(QvString("backup_mode"), lBackupMode) == QV_RESULT_OK &&
                     aDocument.GetValue(QvString("backup_window"), lWindow) == QV_RESULT_OK &&
                     aDocument.GetValue(QvString("backup_input"), lBackupInput) == QV_RESULT_OK;
  if (!lRead) {
    const QvResult lResult = timing::DocumentFailure(*this, aDocument);
    // Returns the document to the parent even on failure, after the error has been captured.
    aDocument.GotoParentElement();
    return lResult;
  }
  if (aDocument.GotoParentElement() != QV_RESULT_OK) return timing::DocumentFailure(*this, aDocument);
  // Stops at the first refused value and returns its result; the settings made before it remain.
  QvResult lResult = SetParameter(uint32_t(GRANULARITY), int64_t(lGranularity ? 1 : 0));
  if (lResult == QV_RESULT_OK) lResult = SetParameter(uint32_t(MULTIPLIER), int64_t(lMultiplier));
  if (lResult == QV_RESULT_OK) lResult = SetParameter(uint32_t(DIVIDER), int64_t(lDivider));
  if (lResult == QV_RESULT_OK) lResult = SetParameter(uint32_t(INPUT_SELECTION), int64_t(lInput));
  if (lResult == QV_RESULT_OK) lResult = SetParameter(uint32_t(BACKUP_ENABLED), lBackupMode);
  if (lResult == QV_RESULT_OK) lResult = SetParameter(uint32_t(BACKUP_WINDOW), int64_t(lWindow));
  if (lResult == QV_RESULT_OK) lResult = SetParameter(uint32_t(BACKUP_INPUT), int64_t(lBackupInput));
  return lResult;
}
