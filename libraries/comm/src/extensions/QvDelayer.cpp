// QvDelayer: delay, reference and input of the delayer, one control register.
#include "QvDelayer.h"

#include <iterator>

#include "QvDevice.h"
#include "QvXMLDocument.h"
#include "TimingBlock.h"

namespace {

// Keeps a delay, a reference choice and an input choice in one 32-bit word: delay in bits 16 to
// 31, reference in bits 4 to 6, input in bits 0 to 2. Load and save hand this record and the index
// to the timing checks first, then move the whole word at once. The load from an older document
// fills the same three parameters without a register access of its own.
const timing::Kind kDelayerKind = {QV_DEVICE_EXTENSION_DELAYER, "delayerextension", "Invalid Delayer index",
                                   "Cannot set delayer in multicast slave mode!", "delayer"};

// Its length must agree with the count of 1 given to CheckIndex and CheckWritable, because mIndex
// selects the entry.
constexpr uint32_t kDelayerRegisters[1] = {144};

}  // namespace

QvDelayer::QvDelayer(QvDevice& aDevice, uint16_t aIndex)
    : QvDeviceExtension(aDevice, IndexedName("Delayer", aIndex),
                        IndexedID(QV_DEVICE_EXTENSION_DELAYER, aIndex), QV_DEVICE_EXTENSION_DELAYER),
      mIndex(aIndex) {
  constexpr uint32_t lStored = QV_PARAMETER_ATTRIBUTE_PERSISTENT | QV_PARAMETER_ATTRIBUTE_ADVANCED;
  AddParameter("Delay", QV_PARAMETER_INTEGER, int64_t(1), int64_t(65535), DELAY, int64_t(1));
  SetAttributes(uint32_t(DELAY), lStored);
  // Value n of the enum selects aTexts[n], so the maximum is the array length less one. The array
  // is taken by reference because std::size does not work on a pointer.
  auto lEnum = [&](const char* aName, uint32_t aID, const auto& aTexts) {
    AddParameter(aName, QV_PARAMETER_ENUM, int64_t(0), int64_t(std::size(aTexts) - 1), aID, int64_t(0));
    for (const char* lText : aTexts) AddEnumParameterValue(aID, lText);
    SetAttributes(aID, lStored);
  };
  const char* const kReferences[] = {"Rescaler output", "Pulse Generator 0 output",
                                     "Pulse Generator 1 output", "Pulse Generator 2 output",
                                     "Pulse Generator 3 output"};
  lEnum("Reference", REFERENCE, kReferences);
  lEnum("Input", INPUT, timing::kSignalNames);
  PostContruct();
}

QvDelayer::~QvDelayer() {}

QvResult QvDelayer::LoadFromDevice() {
  QvResult lResult = timing::CheckIndex(*this, kDelayerKind, mIndex, 1);
  if (lResult != QV_RESULT_OK) return lResult;
  uint32_t lWord = 0;
  if (GetDevice().ReadRegisters(&kDelayerRegisters[mIndex], &lWord, 1, 0) != QV_RESULT_OK)
    return timing::DeviceFailure(*this);
  // A field out of its range leaves that parameter as it was.
  SetParameter(uint32_t(DELAY), int64_t(lWord >> 16));
  // Three bits can hold 0 to 7 but there are five references, so 5 to 7 are out of range here.
  SetParameter(uint32_t(REFERENCE), int64_t((lWord >> 4) & 7));
  SetParameter(uint32_t(INPUT), int64_t(lWord & 7));
  return QV_RESULT_OK;
}

QvResult QvDelayer::SaveToDevice() {
  QvResult lResult = timing::CheckWritable(*this, kDelayerKind, mIndex, 1);
  if (lResult != QV_RESULT_OK) return lResult;
  const uint32_t lDelay = GetParameterInt(uint32_t(DELAY)) & 0xFFFF;
  const uint32_t lReference = GetParameterInt(uint32_t(REFERENCE)) & 0xFF;
  const uint32_t lInput = GetParameterInt(uint32_t(INPUT)) & 0xFF;
  // Delay 100, reference 2 and input 1 give 0x00640021. Bits 3 and 7 to 15 are written as 0.
  const uint32_t lWord = lDelay << 16 | (lReference & 7) << 4 | (lInput & 7);
  if (GetDevice().WriteRegister(kDelayerRegisters[mIndex], lWord, 0) != QV_RESULT_OK)
    return timing::DeviceFailure(*this);
  return QV_RESULT_OK;
}

QvResult QvDelayer::LoadFromXML_214(QvXMLDocument& aDocument) {
  bool lFound = false;
  timing::EnterOlderElement(aDocument, kDelayerKind, mIndex, lFound);
  // A document without this element is no failure, and the parameters keep their values.
  if (!lFound) return QV_RESULT_OK;
  unsigned short lDelay = 0;
  unsigned char lReference = 0, lInput = 0;
  // All three values are read before the first set, so an incomplete element changes no parameter.
  const bool lRead = aDocument.GetValue(QvString("delay"), lDelay) == QV_RESULT_OK &&
                     aDocument.GetValue(QvString("reference"), lReference) == QV_RESULT_OK &&
                     aDocument.GetValue(QvString("input"), lInput) == QV_RESULT_OK;
  if (!lRead) {
    // The failure is taken before the move to the parent, so that the result describes the failed
    // read and not the move.
    const QvResult lResult = timing::DocumentFailure(*this, aDocument);
    aDocument.GotoParentElement();
    return lResult;
  }
  if (aDocument.GotoParentElement() != QV_RESULT_OK) return timing::DocumentFailure(*this, aDocument);
  QvResult lResult = SetParameter(uint32_t(DELAY), int64_t(lDelay));
  if (lResult == QV_RESULT_OK) lResult = SetParameter(uint32_t(REFERENCE), int64_t(lReference));
  // Older devices had two inputs only: any non-zero number is the second, "Q7".
  if (lResult == QV_RESULT_OK) lResult = SetParameter(uint32_t(INPUT), int64_t(lInput != 0 ? 1 : 0));
  return lResult;
}
