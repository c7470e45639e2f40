// QvStreamingInterfaceExtension: register 344 bit 0 mirrored in one enumeration.
#include "QvStreamingInterfaceExtension.h"

#include "QvDevice.h"

// Lets the user choose whether streaming interface 0 runs over the UART or the bulk interface, a
// choice held in one register bit. Loading copies the bit into the enumeration, and saving writes
// it back unless the device is a multicast slave. The order of the two texts fixes the bit's
// meaning: 0 is the UART, 1 the bulk interface.
QvStreamingInterfaceExtension::QvStreamingInterfaceExtension(QvDevice& aDevice)
    : QvDeviceExtension(aDevice, "Streaming Interface Selection", QV_DEVICE_EXTENSION_STREAMING_INTERFACE,
                        QV_DEVICE_EXTENSION_STREAMING_INTERFACE) {
  AddParameter("Streaming Interface 0 Selection", QV_PARAMETER_ENUM, int64_t(0), int64_t(1), SELECTION,
               int64_t(0));
  SetAttributes(SELECTION, QV_PARAMETER_ATTRIBUTE_PERSISTENT | QV_PARAMETER_ATTRIBUTE_ADVANCED);
  AddEnumParameterValue(SELECTION, "Uses the UART 0");
  AddEnumParameterValue(SELECTION, "Uses the Bulk Interface 0");
  PostContruct();
}

QvStreamingInterfaceExtension::~QvStreamingInterfaceExtension() {}

QvResult QvStreamingInterfaceExtension::LoadFromDevice() {
  uint32_t lValue = 0;
  // Other bits are masked off, so the value always fits the enumeration; a failed read keeps the
  // old selection and still returns OK.
  if (GetDevice().ReadRegisters(REGISTER, &lValue, 1, 0) == QV_RESULT_OK)
    SetParameter(SELECTION, int64_t(lValue & 1));
  return QV_RESULT_OK;
}

QvResult QvStreamingInterfaceExtension::SaveToDevice() {
  if (IsSlave()) return QV_RESULT_STATE_ERROR;
  int64_t lSelection = 0;
  GetParameter(SELECTION, lSelection);
  // Bit 31 is the device's own: written as 0.
  if (GetDevice().WriteRegister(REGISTER, uint32_t(lSelection & 1), 0) != QV_RESULT_OK)
    return DeviceFailure();
  return QV_RESULT_OK;
}
