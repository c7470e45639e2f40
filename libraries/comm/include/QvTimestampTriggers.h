// QvTimestampTriggers: the device's queue of timed triggers. A program sets "Trigger Mask", "Counter
// Select" and "Trigger Time", then sets "Trigger Arm": the extension checks the queue's state (register
// 232) and pushes the entry (time to 236, command to 232). Reading "Trigger Fifo Full" or "Trigger Fifo
// Empty" reads the queue's state. A programming interface, not a setting: every parameter is hidden,
// none is saved, and loading or saving the extension touches nothing.
#pragma once

#include "DeviceExtensionParameterIDs.h"
#include "QvDeviceExtension.h"

#ifdef __cplusplus

class QV_EXPORT QvTimestampTriggers : public QvDeviceExtension {
 public:
  // Parameter identifiers (DeviceExtensionParameterIDs.h).
  using enum timestamp_triggers_parameter::Id;
  // Read: bit 0 the counter of the queued entries, bit 1 empty, bit 2 full. Written: the command.
  static constexpr uint32_t REGISTER_QUEUE = 232;
  static constexpr uint32_t REGISTER_TIME = 236;
  static constexpr uint32_t STATUS_COUNTER = 0x1;
  static constexpr uint32_t STATUS_EMPTY = 0x2;
  static constexpr uint32_t STATUS_FULL = 0x4;
  // The command word: the entry's counter in bit 0, push in bit 4, the mask in bits 8-11; a mask of 0
  // sends the word 8 alone.
  static constexpr uint32_t COMMAND_NO_MASK = 0x8;
  static constexpr uint32_t COMMAND_PUSH = 0x10;

  explicit QvTimestampTriggers(QvDevice& aDevice);
  ~QvTimestampTriggers() override;

  QvResult LoadFromDevice() override;
  QvResult SaveToDevice() override;

 protected:
  QvResult OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) override;
  QvResult OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                          const QvString& aValueS, int64_t aValueI, double aValueD) override;

 private:
  QvResult Arm(bool aTestOnly);
};

#endif  // __cplusplus
