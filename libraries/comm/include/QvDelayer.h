// QvDelayer: the device extension of the delayer: a selected input delayed by periods of a reference signal,
// one register (144).
#pragma once

#include "DeviceExtensionParameterIDs.h"
#include "QvDeviceExtension.h"

#ifdef __cplusplus

class QV_EXPORT QvDelayer : public QvDeviceExtension {
 public:
  // Parameter identifiers (DeviceExtensionParameterIDs.h).
  using enum delayer_parameter::Id;

  QvDelayer(QvDevice& aDevice, uint16_t aIndex);
  ~QvDelayer() override;

  QvResult LoadFromDevice() override;
  QvResult SaveToDevice() override;

 protected:
  QvResult LoadFromXML_214(QvXMLDocument& aDocument) override;

 private:
  uint16_t mIndex;
};

#endif  // __cplusplus
