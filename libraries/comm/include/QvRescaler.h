// QvRescaler: the device extension of the rescaler: input period measurement, multiplier and divider, backup
// input, and the multiplier and divider that come closest to a target frequency.
#pragma once

#include "DeviceExtensionParameterIDs.h"
#include "QvDeviceExtension.h"

#ifdef __cplusplus

class QV_EXPORT QvRescaler : public QvDeviceExtension {
 public:
  // Parameter identifiers (DeviceExtensionParameterIDs.h).
  using enum rescaler_parameter::Id;

  // aDividerMaximum: 65535 on a 16-bit rescaler, 4095 on a 12-bit one.
  QvRescaler(QvDevice& aDevice, uint32_t aDividerMaximum, uint16_t aIndex);
  ~QvRescaler() override;

  QvResult LoadFromDevice() override;
  QvResult SaveToDevice() override;

 protected:
  QvResult OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) override;
  QvResult OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                          const QvString& aValueS, int64_t aValueI, double aValueD) override;
  QvResult LoadFromXML_214(QvXMLDocument& aDocument) override;

 private:
  uint16_t mIndex;
  uint32_t mDividerMaximum;
};

#endif  // __cplusplus
