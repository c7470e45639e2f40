// QvCounter: the device extension of the counter: its event and input selections in register 208; compare
// value (212) and running count (216) read and written when they are read or set.
#pragma once

#include "DeviceExtensionParameterIDs.h"
#include "QvDeviceExtension.h"

#ifdef __cplusplus

class QV_EXPORT QvCounter : public QvDeviceExtension {
 public:
  // Parameter identifiers (DeviceExtensionParameterIDs.h).
  using enum counter_parameter::Id;

  QvCounter(QvDevice& aDevice, uint16_t aIndex);
  ~QvCounter() override;

  QvResult LoadFromDevice() override;
  QvResult SaveToDevice() override;

 protected:
  QvResult OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) override;
  QvResult OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                          const QvString& aValueS, int64_t aValueI, double aValueD) override;
  QvResult LoadFromXML_214(QvXMLDocument& aDocument) override;

 private:
  uint16_t mIndex;
};

#endif  // __cplusplus
