// QvGPIOFunctionSelect: twelve 2-bit fields and the synchronisation bit of register 112, with the
// items each variant of the device offers.
#include "QvGPIOFunctionSelect.h"

#include <cstdio>
#include <vector>

#include "DeviceParameterIDs.h"
#include "QvDevice.h"
#include "QvXMLDocument.h"

namespace dp = device_parameter;

namespace {

// Packs the configuration of inputs, outputs and CC lines into one register word and unpacks it
// again, driven by a table that gives each parameter its shift and its older document key. The
// constructor picks a variant from the device's identity, which decides the item texts and whether
// the synchronisation parameter exists. Load, save and the load from an older document walk the
// same table and ask HasParameter before they touch the synchronisation mode.
constexpr uint32_t kSyncBit = 17;

// One row of the table. The rows fill bits 0 to 15 and 24 to 31, which leaves bit 17 free for the
// synchronisation mode.
struct Field {
  uint32_t mID;
  const char* mName;
  // Lowest bit of the field; neighbouring rows must differ by at least 2, or their fields overlap
  // in the word.
  uint32_t mShift;
  // Key looked up inside the "GPIO" element, where outputs 0 to 3 are numbered on from the inputs
  // as gpio4 to gpio7.
  const char* mOlderKey;
};

// Every parameter but the synchronisation mode, in identifier order.
const Field kFields[] = {
    {QvGPIOFunctionSelect::GPIO_0 + 0, "Input 0 Configuration", 0, "gpio0_function"},
    {QvGPIOFunctionSelect::GPIO_0 + 1, "Input 1 Configuration", 2, "gpio1_function"},
    {QvGPIOFunctionSelect::GPIO_0 + 2, "Input 2 Configuration", 4, "gpio2_function"},
    {QvGPIOFunctionSelect::GPIO_0 + 3, "Input 3 Configuration", 6, "gpio3_function"},
    {QvGPIOFunctionSelect::GPIO_0 + 4, "Output 0 Configuration", 8, "gpio4_function"},
    {QvGPIOFunctionSelect::GPIO_0 + 5, "Output 1 Configuration", 10, "gpio5_function"},
    {QvGPIOFunctionSelect::GPIO_0 + 6, "Output 2 Configuration", 12, "gpio6_function"},
    {QvGPIOFunctionSelect::GPIO_0 + 7, "Output 3 Configuration", 14, "gpio7_function"},
    {QvGPIOFunctionSelect::CC_1 + 0, "CC1 Configuration", 24, "cc1_function"},
    {QvGPIOFunctionSelect::CC_1 + 1, "CC2 Configuration", 26, "cc2_function"},
    {QvGPIOFunctionSelect::CC_1 + 2, "CC3 Configuration", 28, "cc3_function"},
    {QvGPIOFunctionSelect::CC_1 + 3, "CC4 Configuration", 30, "cc4_function"},
};

using Items = std::vector<const char*>;

// The position of a text is the number stored in the register, so the order must not change. The
// length of the list also sets the parameter's maximum: two texts allow 0 and 1 only.
Items ItemsOf(QvGPIOFunctionSelect::Variant aVariant, uint32_t aID) {
  const Items lNumbers = {"0", "1", "2", "3"};
  switch (aVariant) {
    case QvGPIOFunctionSelect::VARIANT_B:
      // The comparison covers the four inputs because their identifiers come before all others in
      // the table.
      if (aID <= QvGPIOFunctionSelect::GPIO_0 + 3) return {"As an input with a pull-up", "As an output"};
      return lNumbers;
    case QvGPIOFunctionSelect::VARIANT_C:
      if (aID == QvGPIOFunctionSelect::CC_1 + 2)
        return {"External Horizontal Sync from Q6", "External Horizontal Sync from TTL IN2"};
      if (aID == QvGPIOFunctionSelect::CC_1 + 3)
        return {"External Vertical Sync from Q7", "External Vertial Sync from TTL IN1"};
      return lNumbers;
    case QvGPIOFunctionSelect::VARIANT_D:
      // The plain "2" and "3" keep those register values selectable; without them the maximum
      // would drop to 1.
      if (aID == QvGPIOFunctionSelect::GPIO_0 + 1)
        return {"TTL_IN1 is an input to GPIO Control Block.", "TTL_IN1 is an input for UART 1.", "2", "3"};
      if (aID == QvGPIOFunctionSelect::GPIO_0 + 5)
        return {"TTL_OUT1 is an output from the GPIO Control Block.", "TTL_OUT1 is an output from UART 1.",
                "2", "3"};
      return lNumbers;
    default:
      return lNumbers;
  }
}

}  // namespace

QvGPIOFunctionSelect::Variant QvGPIOFunctionSelect::VariantOf(uint8_t aDeviceID, uint8_t aModuleID,
                                                              uint8_t aMajor, uint8_t aMinor) {
  if (aModuleID == 1 || aModuleID == 2) return VARIANT_B;
  if (aModuleID == 11) return VARIANT_C;
  // Major + minor / 100 at least 3.66, compared in whole numbers.
  if (aModuleID == 6 && aDeviceID >= 7 && uint32_t(aMajor) * 100 + aMinor >= 366) return VARIANT_D;
  return VARIANT_A;
}

QvGPIOFunctionSelect::QvGPIOFunctionSelect(QvDevice& aDevice)
    : QvDeviceExtension(aDevice, "GPIO Configuration", QV_DEVICE_EXTENSION_GPIO_FUNCTION_SELECT,
                        QV_DEVICE_EXTENSION_GPIO_FUNCTION_SELECT) {
  auto lByte = [&](uint32_t aID) { return uint8_t(aDevice.GetParameterInt(aID) & 0xFF); };
  // Must come before the loop below, which uses the variant for both the item texts and the
  // synchronisation mode.
  mVariant = VariantOf(lByte(dp::DEVICE_ID), lByte(dp::MODULE_ID), lByte(dp::VERSION_MAJOR),
                       lByte(dp::VERSION_MINOR));
  auto lAdd = [&](uint32_t aID, const char* aName, const Items& aItems) {
    AddParameter(aName, QV_PARAMETER_ENUM, int64_t(0), int64_t(aItems.size() - 1), aID, int64_t(0));
    SetAttributes(aID, QV_PARAMETER_ATTRIBUTE_PERSISTENT | QV_PARAMETER_ATTRIBUTE_ADVANCED);
    for (const char* lItem : aItems) AddEnumParameterValue(aID, lItem);
  };
  for (const Field& lField : kFields) {
    // Places the synchronisation mode just before the parameter with identifier 9. Variant B goes
    // without it, which is why the other methods test for it.
    if (lField.mID == 9 && mVariant != VARIANT_B) {
      lAdd(SYNCHRONIZATION_MODE, "GPIO Synchronization Mode",
           {"Synchronizes GPIO inputs used 2 flip-flops",
            "Synchronizes GPIO inputs used 1 flip-flop (legacy)"});
    }
    lAdd(lField.mID, lField.mName, ItemsOf(mVariant, lField.mID));
  }
  PostContruct();
}

QvGPIOFunctionSelect::~QvGPIOFunctionSelect() {}

QvResult QvGPIOFunctionSelect::LoadFromDevice() {
  uint32_t lValue = 0;
  if (GetDevice().ReadRegisters(REGISTER, &lValue, 1, 0) != QV_RESULT_OK) return DeviceFailure();
  // A field naming an item the variant lacks is refused by the set and leaves its parameter.
  for (const Field& lField : kFields) SetParameter(lField.mID, int64_t(lValue >> lField.mShift & 3));
  if (HasParameter(SYNCHRONIZATION_MODE)) SetParameter(SYNCHRONIZATION_MODE, int64_t(lValue >> kSyncBit & 1));
  return QV_RESULT_OK;
}

QvResult QvGPIOFunctionSelect::SaveToDevice() {
  if (IsSlave()) return QV_RESULT_STATE_ERROR;
  uint32_t lValue = 0;
  for (const Field& lField : kFields) {
    // Starts at 0 so that a failed get writes the first item rather than an undefined value.
    uint8_t lItem = 0;
    GetParameter(lField.mID, lItem);
    // The mask keeps each item inside its own two bits. Item 3 of CC2, at shift 26, adds
    // 0x0C000000.
    lValue |= uint32_t(lItem & 3) << lField.mShift;
  }
  if (HasParameter(SYNCHRONIZATION_MODE)) {
    int64_t lMode = 0;
    GetParameter(SYNCHRONIZATION_MODE, lMode);
    if (lMode != 0) lValue |= 1u << kSyncBit;
  }
  // The word is built from 0 and not from the register's present content, so bits 16 and 18 to 23
  // are written as 0.
  if (GetDevice().WriteRegisters(REGISTER, &lValue, 1, 0) != QV_RESULT_OK) return DeviceFailure();
  return QV_RESULT_OK;
}

QvResult QvGPIOFunctionSelect::LoadFromXML_214(QvXMLDocument& aDocument) {
  if (aDocument.GotoElement("GPIO") != QV_RESULT_OK) return SetErrorInfo(aDocument);
  unsigned char lItems[sizeof(kFields) / sizeof(kFields[0])] = {};
  for (size_t i = 0; i < sizeof(kFields) / sizeof(kFields[0]); ++i) {
    // A missing key selects item 0 instead of failing the load.
    if (aDocument.GetValue(QvString(kFields[i].mOlderKey), lItems[i]) != QV_RESULT_OK) lItems[i] = 0;
  }
  // The element is left before any parameter is set, so a failure here changes none, and a refused
  // set later finds the document already back at the parent.
  if (aDocument.GotoParentElement() != QV_RESULT_OK) return SetErrorInfo(aDocument);
  // No key is read for this mode, so it is reset to 0 rather than left at its earlier value.
  if (HasParameter(SYNCHRONIZATION_MODE)) SetParameter(SYNCHRONIZATION_MODE, int64_t(0));
  for (size_t i = 0; i < sizeof(kFields) / sizeof(kFields[0]); ++i) {
    // An item the variant lacks, such as 3 for input 0 on variant B, ends the load; parameters set
    // before it keep their new values.
    if (SetParameter(kFields[i].mID, int64_t(lItems[i])) != QV_RESULT_OK) return GetErrorInfo(nullptr);
  }
  return QV_RESULT_OK;
}
