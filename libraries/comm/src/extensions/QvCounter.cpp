// QvCounter: the counter's event and input selections in its control register; its compare value and
// running count are asked of the device whenever they are read, and the compare value is written as
// soon as it is set.
#include "QvCounter.h"

#include <iterator>

#include "QvDevice.h"
#include "QvXMLDocument.h"
#include "TimingBlock.h"

namespace {

// Connects a counter's parameters to three device registers. The four selections share one control
// word and are exchanged with the device by LoadFromDevice and SaveToDevice, while the compare
// value and the running count go through the parameter hooks. kKind and mIndex are handed to the
// timing helpers, which check the index and writability and find the older XML element. The index
// check must pass before mIndex picks a control register.
const timing::Kind kKind = {QV_DEVICE_EXTENSION_COUNTER, "counterextension", "Invalid Counter index",
                            "Cannot set Counter in multicast slave mode!", "counter"};

// One entry, matching the count of 1 given to the index checks, so 0 is the only usable index. A
// further counter needs both changed.
constexpr uint32_t kControlRegisters[1] = {208};
constexpr uint32_t kCompareRegister = 212;
constexpr uint32_t kCountRegister = 216;

}  // namespace

QvCounter::QvCounter(QvDevice& aDevice, uint16_t aIndex)
    : QvDeviceExtension(aDevice, IndexedName("Counter", aIndex),
                        IndexedID(QV_DEVICE_EXTENSION_COUNTER, aIndex), QV_DEVICE_EXTENSION_COUNTER),
      mIndex(aIndex) {
  constexpr uint32_t lStored = QV_PARAMETER_ATTRIBUTE_PERSISTENT | QV_PARAMETER_ATTRIBUTE_ADVANCED;
  // The highest value follows from the number of texts: the six event texts give 0 to 5. The order
  // of the texts therefore fixes the number that is stored and written to the register.
  auto lEnum = [&](const char* aName, uint32_t aID, const auto& aTexts) {
    AddParameter(aName, QV_PARAMETER_ENUM, int64_t(0), int64_t(std::size(aTexts) - 1), aID, int64_t(0));
    for (const char* lText : aTexts) AddEnumParameterValue(aID, lText);
    SetAttributes(aID, lStored);
  };
  const char* const kEvents[] = {"Disabled",   "Rising edge", "Falling edge",
                                 "Both edges", "High level",  "Low level"};
  lEnum("Up Event", UP_EVENT, kEvents);
  lEnum("Down Event", DOWN_EVENT, kEvents);
  lEnum("Clear Event", CLEAR_EVENT, kEvents);
  lEnum("Input", INPUT, timing::kSignalNames);
  AddParameter("Compare Value", QV_PARAMETER_INTEGER, int64_t(0), int64_t(UINT32_MAX), COMPARE_VALUE,
               int64_t(0));
  SetAttributes(uint32_t(COMPARE_VALUE), lStored);
  AddParameter("Current Counter Value", QV_PARAMETER_INTEGER, int64_t(0), int64_t(UINT32_MAX), CURRENT_VALUE,
               int64_t(0));
  // Volatile and read-only, and without the persistent attribute the other parameters have: the
  // count belongs to the device.
  SetAttributes(uint32_t(CURRENT_VALUE), QV_PARAMETER_ATTRIBUTE_READ_ONLY | QV_PARAMETER_ATTRIBUTE_VOLATILE |
                                             QV_PARAMETER_ATTRIBUTE_ADVANCED);
  PostContruct();
}

QvCounter::~QvCounter() {}

QvResult QvCounter::LoadFromDevice() {
  // Must come before the register table is indexed with mIndex.
  QvResult lResult = timing::CheckIndex(*this, kKind, mIndex, 1);
  if (lResult != QV_RESULT_OK) return lResult;
  uint32_t lWord = 0;
  if (GetDevice().ReadRegisters(&kControlRegisters[mIndex], &lWord, 1, 0) != QV_RESULT_OK)
    return timing::DeviceFailure(*this);
  // A field out of its range leaves that parameter as it was.
  SetParameter(uint32_t(UP_EVENT), int64_t(lWord & 7));
  // Each selection is three bits wide, at bits 0, 4, 8 and 16. For example, 0x00020301 gives up 1
  // (rising edge), down 0 (disabled), clear 3 (both edges) and input 2. An event field of 6 or 7
  // has no text and is out of range.
  SetParameter(uint32_t(DOWN_EVENT), int64_t((lWord >> 4) & 7));
  SetParameter(uint32_t(CLEAR_EVENT), int64_t((lWord >> 8) & 7));
  SetParameter(uint32_t(INPUT), int64_t((lWord >> 16) & 7));
  return QV_RESULT_OK;
}

QvResult QvCounter::SaveToDevice() {
  QvResult lResult = timing::CheckWritable(*this, kKind, mIndex, 1);
  if (lResult != QV_RESULT_OK) return lResult;
  auto lField = [&](uint32_t aID) { return (GetParameterInt(aID) & 0xFF) & 7; };
  // The whole register is written, with zeros outside the four fields. Up 1, down 2, clear 5 and
  // input 3 give 0x00030521. The compare value is not part of this save; its own set hook writes
  // it.
  const uint32_t lWord =
      lField(UP_EVENT) | lField(DOWN_EVENT) << 4 | lField(CLEAR_EVENT) << 8 | lField(INPUT) << 16;
  if (GetDevice().WriteRegister(kControlRegisters[mIndex], lWord, 0) != QV_RESULT_OK)
    return timing::DeviceFailure(*this);
  return QV_RESULT_OK;
}

QvResult QvCounter::OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                                   const QvString& aValueS, int64_t aValueI, double aValueD) {
  // The compare value goes to the device at once; a refused write refuses the set. A slave only stores it.
  if (aID == COMPARE_VALUE && !GetDevice().IsMulticastSlave()) {
    // A trial set succeeds without touching the device.
    if (aTestOnly) return QV_RESULT_OK;
    const uint32_t lValue = uint32_t(aValueI);
    if (GetDevice().WriteRegisters(&kCompareRegister, &lValue, 1, 0) != QV_RESULT_OK)
      return timing::DeviceFailure(*this);
    return QV_RESULT_OK;
  }
  // Takes the selections, and also the compare value of a multicast slave.
  return QvDeviceExtension::OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
}

QvResult QvCounter::OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) {
  // The selections are not read from the device here; LoadFromDevice refreshes them.
  if (aID != COMPARE_VALUE && aID != CURRENT_VALUE)
    return QvDeviceExtension::OnParameterGet(aIndex, aID, aName);
  const uint32_t lRegister = aID == COMPARE_VALUE ? kCompareRegister : kCountRegister;
  uint32_t lValue = 0;
  if (GetDevice().ReadRegisters(&lRegister, &lValue, 1, 0) != QV_RESULT_OK)
    return timing::DeviceFailure(*this);
  // The repository stores a hook's value without calling the set hook: nothing is written back.
  if (aID == COMPARE_VALUE) return SetParameterByIndex(aIndex, int64_t(lValue));
  return timing::SetMirror(*this, CURRENT_VALUE, int64_t(lValue));
}

QvResult QvCounter::LoadFromXML_214(QvXMLDocument& aDocument) {
  bool lFound = false;
  timing::EnterOlderElement(aDocument, kKind, mIndex, lFound);
  // Without the older element the parameters stay as they are, and the load still succeeds.
  if (!lFound) return QV_RESULT_OK;
  unsigned char lUp = 0, lDown = 0, lClear = 0, lInput = 0;
  unsigned int lCompare = 0;
  // All five values are read into locals before any parameter is set, so a missing or unreadable
  // one changes nothing. Reading stops at the first failure.
  const bool lRead = aDocument.GetValue(QvString("up_event"), lUp) == QV_RESULT_OK &&
                     aDocument.GetValue(QvString("down_event"), lDown) == QV_RESULT_OK &&
                     aDocument.GetValue(QvString("clear_event"), lClear) == QV_RESULT_OK &&
                     aDocument.GetValue(QvString("clear_input"), lInput) == QV_RESULT_OK &&
                     aDocument.GetValue(QvString("compare_value"), lCompare) == QV_RESULT_OK;
  if (!lRead) {
    // The failure is recorded before the cursor moves, then the cursor goes back to the parent as
    // it does on success.
    const QvResult lResult = timing::DocumentFailure(*this, aDocument);
    aDocument.GotoParentElement();
    return lResult;
  }
  if (aDocument.GotoParentElement() != QV_RESULT_OK) return timing::DocumentFailure(*this, aDocument);
  // The sets stop at the first refusal and return its result; parameters set before it keep their
  // new values.
  QvResult lResult = SetParameter(uint32_t(UP_EVENT), int64_t(lUp));
  if (lResult == QV_RESULT_OK) lResult = SetParameter(uint32_t(DOWN_EVENT), int64_t(lDown));
  if (lResult == QV_RESULT_OK) lResult = SetParameter(uint32_t(CLEAR_EVENT), int64_t(lClear));
  if (lResult == QV_RESULT_OK) lResult = SetParameter(uint32_t(INPUT), int64_t(lInput));
  // Through the set hook: a connected master gets it in register 212 at once.
  if (lResult == QV_RESULT_OK) lResult = SetParameter(uint32_t(COMPARE_VALUE), int64_t(lCompare));
  return lResult;
}
