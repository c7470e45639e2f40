// QvPulseGenerator: the device extension of the pulse generators: width and delay in ticks of a selectable
// length, one-shot or periodic, and the period and frequency they give.
#pragma once

#include "DeviceExtensionParameterIDs.h"
#include "QvDeviceExtension.h"

#ifdef __cplusplus

class QV_EXPORT QvPulseGenerator : public QvDeviceExtension {
 public:
  // Parameter identifiers (DeviceExtensionParameterIDs.h).
  using enum pulse_generator_parameter::Id;

  // The device's four blocks; the index must be below 4.
  QvPulseGenerator(QvDevice& aDevice, uint16_t aIndex);
  ~QvPulseGenerator() override;

  QvResult LoadFromDevice() override;
  QvResult SaveToDevice() override;

 protected:
  QvResult OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) override;
  QvResult LoadFromXML_214(QvXMLDocument& aDocument) override;

 private:
  uint16_t mIndex;
};

#endif  // __cplusplus
