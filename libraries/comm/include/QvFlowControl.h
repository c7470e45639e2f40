// QvFlowControl: the inter-packet delay, the pause the device puts between two data packets, kept in
// the device's configuration word 4 (ticks of 30 ns), with a suggested delay worked out from an
// expected data rate, the link speed and the device's packet size.
#pragma once

#include "DeviceExtensionParameterIDs.h"
#include "QvDeviceExtension.h"

#ifdef __cplusplus

class QV_EXPORT QvFlowControl : public QvDeviceExtension {
 public:
  // Parameter identifiers (DeviceExtensionParameterIDs.h).
  using enum flow_control_parameter::Id;

  explicit QvFlowControl(QvDevice& aDevice);
  ~QvFlowControl() override;

  // The suggested delay in ticks for a rate in bytes per second, a link of aNsPerByte and packets of
  // aPacketSize bytes, held to 0..65535.
  static uint32_t SuggestedDelay(double aRate, double aNsPerByte, double aPacketSize);

 protected:
  // A set of the delay goes to the device at once; a read of it comes from the device and writes
  // nothing back.
  QvResult OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) override;
  QvResult OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                          const QvString& aValueS, int64_t aValueI, double aValueD) override;
};

#endif  // __cplusplus
