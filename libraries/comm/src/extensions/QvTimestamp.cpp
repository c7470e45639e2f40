// QvTimestamp: the time-stamp counter's modes in one control register, its set value and running count
// asked of the device at the moment they are set or read, and the one-shot broadcast of the next write.
#include "QvTimestamp.h"

#include <iterator>

#include "QvCommandPackets.h"
#include "QvDevice.h"
#include "QvXMLDocument.h"
#include "TimingBlock.h"

namespace {

const timing::Kind kTimestampKind = {QV_DEVICE_EXTENSION_TIMESTAMP, "timestampextension", "",
                                     "Cannot set Timestamp in multicast slave mode!", "timestamp"};

// Control register fields: identifier, lowest bit, mask.
struct Field {
  uint32_t mID;
  uint32_t mShift;
  uint32_t mMask;
};
constexpr Field kFields[] = {
    {QvTimestamp::GRANULARITY, 0, 3}, {QvTimestamp::SET_MODE, 3, 3},     {QvTimestamp::SET_INPUT, 6, 7},
    {QvTimestamp::CLEAR_MODE, 10, 3}, {QvTimestamp::CLEAR_INPUT, 13, 7}, {QvTimestamp::COUNTER_SELECT, 17, 1},
};

}  // namespace

QvTimestamp::QvTimestamp(QvDevice& aDevice)
    : QvDeviceExtension(aDevice, "Timestamp Counter", QV_DEVICE_EXTENSION_TIMESTAMP) {
  constexpr uint32_t lStored = QV_PARAMETER_ATTRIBUTE_PERSISTENT | QV_PARAMETER_ATTRIBUTE_ADVANCED;
  auto lEnum = [&](const char* aName, uint32_t aID, const auto& aTexts) {
    AddParameter(aName, QV_PARAMETER_ENUM, int64_t(0), int64_t(std::size(aTexts) - 1), aID, int64_t(0));
    for (const char* lText : aTexts) AddEnumParameterValue(aID, lText);
    SetAttributes(aID, lStored);
  };
  const char* const kCounters[] = {"Timestamp Counter (default)", "General Purpose Counter"};
  const char* const kGranularities[] = {"480 nanoseconds", "1 microseconds", "100 microseconds",
                                        "10 milliseconds"};
  const char* const kModes[] = {"Disabled", "On Apply", "Rising edge input signal"};
  // The counter selection comes first in every listing.
  lEnum("Counter Select", COUNTER_SELECT, kCounters);
  lEnum("Granularity", GRANULARITY, kGranularities);
  lEnum("Set Mode", SET_MODE, kModes);
  lEnum("Set Input", SET_INPUT, timing::kSignalNames);
  lEnum("Clear Mode", CLEAR_MODE, kModes);
  lEnum("Clear Input", CLEAR_INPUT, timing::kSignalNames);
  AddParameter("Broadcast", QV_PARAMETER_BOOL, int64_t(0), int64_t(1), BROADCAST, int64_t(0));
  SetAttributes(uint32_t(BROADCAST), QV_PARAMETER_ATTRIBUTE_ADVANCED);
  AddParameter("Set Value", QV_PARAMETER_INTEGER, int64_t(0), int64_t(UINT32_MAX), SET_VALUE, int64_t(0));
  SetAttributes(uint32_t(SET_VALUE), QV_PARAMETER_ATTRIBUTE_ADVANCED);
  AddParameter("Current Value", QV_PARAMETER_INTEGER, int64_t(0), int64_t(UINT32_MAX), CURRENT_VALUE,
               int64_t(0));
  SetAttributes(uint32_t(CURRENT_VALUE), QV_PARAMETER_ATTRIBUTE_READ_ONLY | QV_PARAMETER_ATTRIBUTE_VOLATILE |
                                             QV_PARAMETER_ATTRIBUTE_ADVANCED);
  PostContruct();
}

QvTimestamp::~QvTimestamp() {}

uint32_t QvTimestamp::TakeBroadcast() {
  const bool lBroadcast = GetParameterBool(uint32_t(BROADCAST));
  SetParameter(uint32_t(BROADCAST), false);
  return lBroadcast ? CmdLinkFlags::FLAG_BROADCAST : 0;
}

QvResult QvTimestamp::LoadFromDevice() {
  uint32_t lWord = 0;
  if (GetDevice().ReadRegisters(REGISTER_CONTROL, &lWord, 1, 0) != QV_RESULT_OK)
    return timing::DeviceFailure(*this);
  // A field out of its range leaves that parameter as it was.
  for (const Field& lField : kFields)
    SetParameter(lField.mID, int64_t(lWord >> lField.mShift & lField.mMask));
  return QV_RESULT_OK;
}

QvResult QvTimestamp::SaveToDevice() {
  if (GetDevice().IsMulticastSlave())
    return timing::Fail(*this, kTimestampKind, kTimestampKind.mSlaveText, QV_RESULT_STATE_ERROR, __LINE__);
  uint32_t lWord = 0;
  for (const Field& lField : kFields)
    lWord |= (GetParameterInt(lField.mID) & 0xFF & lField.mMask) << lField.mShift;
  const uint32_t lFlags = TakeBroadcast();
  if (GetDevice().WriteRegister(REGISTER_CONTROL, lWord, lFlags) != QV_RESULT_OK)
    return timing::DeviceFailure(*this);
  return QV_RESULT_OK;
}

QvResult QvTimestamp::OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                                     const QvString& aValueS, int64_t aValueI, double aValueD) {
  // The set value goes to the device at once; a refused write refuses the set. A slave only stores it,
  // and a check writes nothing and leaves the broadcast request for the real set.
  if (aID == SET_VALUE && !aTestOnly && !GetDevice().IsMulticastSlave()) {
    const uint32_t lFlags = TakeBroadcast();
    if (GetDevice().WriteRegister(REGISTER_SET_VALUE, uint32_t(aValueI), lFlags) != QV_RESULT_OK)
      return timing::DeviceFailure(*this);
    return QV_RESULT_OK;
  }
  return QvDeviceExtension::OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
}

QvResult QvTimestamp::OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) {
  if (aID != SET_VALUE && aID != CURRENT_VALUE) return QvDeviceExtension::OnParameterGet(aIndex, aID, aName);
  uint32_t lValue = 0;
  if (GetDevice().ReadRegisters(aID == SET_VALUE ? REGISTER_SET_VALUE : REGISTER_COUNT, &lValue, 1, 0) !=
      QV_RESULT_OK)
    return timing::DeviceFailure(*this);
  // The repository stores a hook's value without calling the set hook: nothing is written back.
  if (aID == SET_VALUE) return SetParameterByIndex(aIndex, int64_t(lValue));
  return timing::SetMirror(*this, CURRENT_VALUE, int64_t(lValue));
}

QvResult QvTimestamp::LoadFromXML_214(QvXMLDocument& aDocument) {
  // A single block: its element has no "id".
  if (aDocument.GotoElement(QvString(kTimestampKind.mElement)) != QV_RESULT_OK) return QV_RESULT_OK;
  const char* const kKeys[] = {"granularity", "set_mode",    "set_input",
                               "clear_mode",  "clear_input", "counter_select"};
  unsigned char lValues[std::size(kKeys)] = {};
  for (size_t i = 0; i < std::size(kKeys); ++i) {
    if (aDocument.GetValue(QvString(kKeys[i]), lValues[i]) != QV_RESULT_OK) {
      const QvResult lResult = timing::DocumentFailure(*this, aDocument);
      aDocument.GotoParentElement();
      return lResult;
    }
  }
  if (aDocument.GotoParentElement() != QV_RESULT_OK) return timing::DocumentFailure(*this, aDocument);
  // The keys in the order of kFields.
  QvResult lResult = QV_RESULT_OK;
  for (size_t i = 0; i < std::size(kKeys) && lResult == QV_RESULT_OK; ++i)
    lResult = SetParameter(kFields[i].mID, int64_t(lValues[i]));
  if (lResult == QV_RESULT_OK) lResult = SetParameter(uint32_t(BROADCAST), false);
  return lResult;
}
