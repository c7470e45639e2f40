// QvGPIOInterrupts: four enables in bits 28 to 31 of register 244.
#include "QvGPIOInterrupts.h"

#include "QvDevice.h"
#include "QvXMLDocument.h"

namespace {
// Keeps four interrupt enable bits of one device register in step with four boolean parameters.
// Loading spreads the register over the parameters, saving builds a whole word from them, and the
// older XML path fills only the parameters, so a save must follow before the device sees it.
// Names, parameter IDs and bits share one index, 0 to 3.
const char* const kNames[4] = {"Q15 Enabled", "Q3 Enabled", "Q7 Enabled", "Q10 Enabled"};
constexpr uint32_t kFirstBit = 28;
}  // namespace

QvGPIOInterrupts::QvGPIOInterrupts(QvDevice& aDevice)
    : QvDeviceExtension(aDevice, "GPIO Interrupts", QV_DEVICE_EXTENSION_GPIO_INTERRUPTS,
                        QV_DEVICE_EXTENSION_GPIO_INTERRUPTS) {
  for (uint32_t i = 0; i < 4; ++i) {
    AddParameter(kNames[i], QV_PARAMETER_BOOL, int64_t(0), int64_t(1), Q15_ENABLED + i,
                 int64_t(i == 0 ? 1 : 0));
    SetAttributes(i, QV_PARAMETER_ATTRIBUTE_PERSISTENT | QV_PARAMETER_ATTRIBUTE_ADVANCED);
  }
  PostContruct();
}

QvGPIOInterrupts::~QvGPIOInterrupts() {}

QvResult QvGPIOInterrupts::LoadFromDevice() {
  uint32_t lValue = 0;
  // A failed read leaves the parameters as they were, and the result is still OK.
  if (GetDevice().ReadRegisters(REGISTER, &lValue, 1, 0) == QV_RESULT_OK) {
    for (uint32_t i = 0; i < 4; ++i) SetParameter(Q15_ENABLED + i, (lValue >> (kFirstBit + i) & 1) != 0);
  }
  return QV_RESULT_OK;
}

QvResult QvGPIOInterrupts::SaveToDevice() {
  if (IsSlave())
    return QV_FAIL(this, "Cannot set the GPIO Interrupts in multicast slave mode!", QV_RESULT_STATE_ERROR);
  // Bits 0 to 27 are written as 0. Q15 and Q7 alone give 0x50000000.
  uint32_t lValue = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    if (GetParameterBool(Q15_ENABLED + i)) lValue |= 1u << (kFirstBit + i);
  }
  if (GetDevice().WriteRegisters(REGISTER, &lValue, 1, 0) != QV_RESULT_OK) return DeviceFailure();
  return QV_RESULT_OK;
}

QvResult QvGPIOInterrupts::LoadFromXML_214(QvXMLDocument& aDocument) {
  if (aDocument.GotoElement("GPIO") != QV_RESULT_OK) return SetErrorInfo(aDocument);
  unsigned short lEnabled = 1;
  if (aDocument.GetValue(QvString("enabled_interrupts"), lEnabled) != QV_RESULT_OK) lEnabled = 1;
  if (aDocument.GotoParentElement() != QV_RESULT_OK) return SetErrorInfo(aDocument);
  // The document holds the enables in bits 0 to 3: 5 turns on Q15 and Q7.
  for (uint32_t i = 0; i < 4; ++i) {
    if (SetParameter(Q15_ENABLED + i, (lEnabled >> i & 1) != 0) != QV_RESULT_OK) return GetErrorInfo(nullptr);
  }
  return QV_RESULT_OK;
}
