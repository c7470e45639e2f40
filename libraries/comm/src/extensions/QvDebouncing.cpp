// QvDebouncing: four 16-bit settings in the halves of registers 148 and 204, read and written as one
// list.
#include "QvDebouncing.h"

#include <cstdio>

#include "QvDevice.h"
#include "QvXMLDocument.h"

namespace {
// Moves four input values between parameters and two registers, input i using register i / 2 and
// the upper half when i is odd. Load and save share this register order, so their shifts must stay
// matched. The load from an older document sets parameters only, with no register write of its
// own.
constexpr uint32_t kRegisters[2] = {QvDebouncing::REGISTER_INPUTS_0_1, QvDebouncing::REGISTER_INPUTS_2_3};
}

QvDebouncing::QvDebouncing(QvDevice& aDevice)
    : QvDeviceExtension(aDevice, "Input Debouncing", QV_DEVICE_EXTENSION_DEBOUNCING,
                        QV_DEVICE_EXTENSION_DEBOUNCING) {
  for (uint32_t i = 0; i < 4; ++i) {
    AddParameter(IndexedName("Input", i), QV_PARAMETER_INTEGER, int64_t(0), int64_t(65535), INPUT_0 + i,
                 int64_t(0));
    SetAttributes(i, QV_PARAMETER_ATTRIBUTE_PERSISTENT | QV_PARAMETER_ATTRIBUTE_ADVANCED);
  }
  PostContruct();
}

QvDebouncing::~QvDebouncing() {}

QvResult QvDebouncing::LoadFromDevice() {
  uint32_t lValues[2] = {};
  if (GetDevice().ReadRegisters(kRegisters, lValues, 2, 0) != QV_RESULT_OK) return DeviceFailure();
  // With 5 in the upper half and 2 in the lower half of lValues[1], input 2 becomes 2 and input 3
  // becomes 5.
  for (uint32_t i = 0; i < 4; ++i)
    SetParameter(INPUT_0 + i, int64_t(lValues[i / 2] >> (16 * (i % 2)) & 0xFFFF));
  return QV_RESULT_OK;
}

QvResult QvDebouncing::SaveToDevice() {
  if (IsSlave())
    return QV_FAIL(this, "Cannot set debouncing in multicast slave mode!", QV_RESULT_STATE_ERROR);
  uint16_t lInputs[4] = {};
  for (uint32_t i = 0; i < 4; ++i) GetParameter(INPUT_0 + i, lInputs[i]);
  // The unsigned factor keeps the product in range: 65535 * 65536 would overflow a signed int.
  const uint32_t lValues[2] = {lInputs[0] + uint32_t(lInputs[1]) * 65536u,
                               lInputs[2] + uint32_t(lInputs[3]) * 65536u};
  if (GetDevice().WriteRegisters(kRegisters, lValues, 2, 0) != QV_RESULT_OK) return DeviceFailure();
  return QV_RESULT_OK;
}

QvResult QvDebouncing::LoadFromXML_214(QvXMLDocument& aDocument) {
  uint16_t lInputs[4] = {};
  for (uint32_t i = 0; i < 4; ++i) {
    char lKey[16];
    std::snprintf(lKey, sizeof(lKey), "debouncer_%u", i);
    // A key that cannot be read resets its input to 0 instead of failing the load.
    if (aDocument.GetValue(QvString(lKey), lInputs[i]) != QV_RESULT_OK) lInputs[i] = 0;
  }
  for (uint32_t i = 0; i < 4; ++i) {
    if (SetParameter(INPUT_0 + i, int64_t(lInputs[i])) != QV_RESULT_OK) return GetErrorInfo(nullptr);
  }
  return QV_RESULT_OK;
}
