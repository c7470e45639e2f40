// QvTimestamp: the device extension of the time-stamp counter: its rate and its set and clear modes in
// control register 220; the set value (224) written as soon as it is set and read whenever it is read,
// the running count (228) read whenever it is read. "Broadcast" sends the next of these writes to every
// device on the network at once, then clears itself.
#pragma once

#include "DeviceExtensionParameterIDs.h"
#include "QvDeviceExtension.h"

#ifdef __cplusplus

class QV_EXPORT QvTimestamp : public QvDeviceExtension {
 public:
  // Parameter identifiers (DeviceExtensionParameterIDs.h).
  using enum timestamp_parameter::Id;
  static constexpr uint32_t REGISTER_CONTROL = 220;
  static constexpr uint32_t REGISTER_SET_VALUE = 224;
  static constexpr uint32_t REGISTER_COUNT = 228;

  explicit QvTimestamp(QvDevice& aDevice);
  ~QvTimestamp() override;

  QvResult LoadFromDevice() override;
  // Clears "Broadcast" whether the write succeeds or not.
  QvResult SaveToDevice() override;

 protected:
  QvResult OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) override;
  QvResult OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                          const QvString& aValueS, int64_t aValueI, double aValueD) override;
  QvResult LoadFromXML_214(QvXMLDocument& aDocument) override;

 private:
  // The command flags of the next write: broadcast when asked, and the request is spent.
  uint32_t TakeBroadcast();
};

#endif  // __cplusplus
