// QvTimestampTriggers: arming checks the device's trigger queue and pushes one entry; reading the full
// and empty flags reads the queue's state. Nothing is loaded, saved or kept in documents.
#include "QvTimestampTriggers.h"

#include "QvDevice.h"
#include "TimingBlock.h"

namespace {

// Presents the device's timestamp trigger queue as six parameters. Mask, counter and time are
// plain stored values that Arm reads back, so they must be set before the arm parameter is.
// Setting that parameter makes OnParameterSet call Arm, and a refused or failed arm returns before
// the base class handles the set. Arm and OnParameterGet take the queue's state from the same
// register, REGISTER_QUEUE, to which Arm also writes its command.
const timing::Kind kTimestampTriggersKind = {QV_DEVICE_EXTENSION_TIMESTAMP_TRIGGERS,
                                             "timestamptriggersextension", "", "", ""};

constexpr uint32_t kHidden = QV_PARAMETER_ATTRIBUTE_HIDDEN | QV_PARAMETER_ATTRIBUTE_ADVANCED;
constexpr uint32_t kStatus = kHidden | QV_PARAMETER_ATTRIBUTE_READ_ONLY | QV_PARAMETER_ATTRIBUTE_VOLATILE;

}  // namespace

QvTimestampTriggers::QvTimestampTriggers(QvDevice& aDevice)
    : QvDeviceExtension(aDevice, "Timestamp Triggers", QV_DEVICE_EXTENSION_TIMESTAMP_TRIGGERS) {
  // Every row gets a minimum of 0. The maximum is 64 bits wide because Trigger Time runs up to
  // UINT32_MAX, which a signed 32-bit field could not hold. The defaults describe an empty queue
  // (full 0, empty 1) until a get reads the real state.
  const struct {
    const char* mName;
    uint32_t mID;
    uint32_t mType;
    int64_t mMaximum;
    int64_t mDefault;
    uint32_t mAttributes;
  } kParameters[] = {
      {"Trigger Fifo Full", FIFO_FULL, QV_PARAMETER_BOOL, 1, 0, kStatus},
      {"Trigger Fifo Empty", FIFO_EMPTY, QV_PARAMETER_BOOL, 1, 1, kStatus},
      {"Trigger Mask", TRIGGER_MASK, QV_PARAMETER_INTEGER, 15, 0, kHidden},
      {"Counter Select", COUNTER_SELECT, QV_PARAMETER_INTEGER, 1, 0, kHidden},
      {"Trigger Time", TRIGGER_TIME, QV_PARAMETER_INTEGER, UINT32_MAX, 0, kHidden},
      {"Trigger Arm", TRIGGER_ARM, QV_PARAMETER_BOOL, 1, 0, kHidden},
  };
  for (const auto& lParameter : kParameters) {
    AddParameter(lParameter.mName, lParameter.mType, int64_t(0), lParameter.mMaximum, lParameter.mID,
                 lParameter.mDefault);
    SetAttributes(lParameter.mID, lParameter.mAttributes);
  }
  PostContruct();
}

QvTimestampTriggers::~QvTimestampTriggers() {}

QvResult QvTimestampTriggers::LoadFromDevice() { return QV_RESULT_OK; }

QvResult QvTimestampTriggers::SaveToDevice() { return QV_RESULT_OK; }

QvResult QvTimestampTriggers::OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName,
                                             bool aTestOnly, const QvString& aValueS, int64_t aValueI,
                                             double aValueD) {
  // A slave only stores the value: the master owns the queue.
  if (aID == TRIGGER_ARM && !GetDevice().IsMulticastSlave()) {
    const QvResult lResult = Arm(aTestOnly);
    if (lResult != QV_RESULT_OK) return lResult;
  }
  return QvDeviceExtension::OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
}

// A zero mask skips the full and counter refusals: COMMAND_NO_MASK is then the only write, and
// REGISTER_TIME is left alone.
QvResult QvTimestampTriggers::Arm(bool aTestOnly) {
  const uint32_t lMask = GetParameterInt(uint32_t(TRIGGER_MASK)) & 0xFFFF;
  const uint32_t lCounter = GetParameterInt(uint32_t(COUNTER_SELECT)) & 0xFF;
  const uint32_t lTime = GetParameterInt(uint32_t(TRIGGER_TIME));
  // Without the queue's state nothing is queued, and the caller hears why.
  uint32_t lStatus = 0;
  if (GetDevice().ReadRegisters(REGISTER_QUEUE, &lStatus, 1, 0) != QV_RESULT_OK)
    return timing::DeviceFailure(*this);
  if (lMask != 0 && (lStatus & STATUS_FULL) != 0)
    return timing::Fail(*this, kTimestampTriggersKind, "Timestamp trigger FIFO is full!",
                        QV_RESULT_STATE_ERROR, __LINE__);
  // Every entry in the queue counts on one counter; the counter changes only with an empty queue.
  if (lMask != 0 && (lStatus & STATUS_EMPTY) == 0 && lCounter != (lStatus & STATUS_COUNTER))
    return timing::Fail(*this, kTimestampTriggersKind,
                        "New trigger must be using the same counter as other triggers in FIFO!  Can change "
                        "counter when FIFO is empty!",
                        QV_RESULT_STATE_ERROR, __LINE__);
  // A test has read the queue and passed both refusals by now, so it reports the same errors as a
  // real arm, but it writes no register.
  if (aTestOnly) return QV_RESULT_OK;
  uint32_t lCommand = COMMAND_NO_MASK;
  if (lMask != 0) {
    // The time is written before the command that pushes the entry; if this write fails, no push
    // is sent.
    if (GetDevice().WriteRegister(REGISTER_TIME, lTime, 0) != QV_RESULT_OK)
      return timing::DeviceFailure(*this);
    // The mask lands in bits 8 to 11 and the counter in bit 0: mask 5 with counter 1 gives 0x501,
    // to which COMMAND_PUSH is added.
    lCommand = (lMask & 0xF) << 8 | (lCounter & 1) | COMMAND_PUSH;
  }
  if (GetDevice().WriteRegister(REGISTER_QUEUE, lCommand, 0) != QV_RESULT_OK)
    return timing::DeviceFailure(*this);
  return QV_RESULT_OK;
}

QvResult QvTimestampTriggers::OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) {
  if (aID == FIFO_FULL || aID == FIFO_EMPTY) {
    uint32_t lStatus = 0;
    if (GetDevice().ReadRegisters(REGISTER_QUEUE, &lStatus, 1, 0) != QV_RESULT_OK)
      return timing::DeviceFailure(*this);
    const uint32_t lBit = aID == FIFO_FULL ? STATUS_FULL : STATUS_EMPTY;
    // Only the flag asked for is refreshed, and before the base class handles the get; the other
    // one keeps its last stored value.
    timing::SetMirror(*this, aID, int64_t((lStatus & lBit) != 0 ? 1 : 0));
  }
  return QvDeviceExtension::OnParameterGet(aIndex, aID, aName);
}
