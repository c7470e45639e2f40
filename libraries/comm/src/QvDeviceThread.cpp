// The device's worker thread: heartbeat on the data channels, GPIO interrupts to the callback; and the
// one-shot timer on the clock in force that paces the heartbeat.
#include "QvDeviceThread.h"

#include <qvp/waitable.h>

#include <algorithm>

#include "LittleEndian.h"
#include "QvCommandPackets.h"
#include "QvDevice.h"
#include "QvDeviceInternal.h"

namespace {
constexpr uint32_t HEARTBEAT_SIZE = 12;
constexpr uint16_t GPIO_QUEUE_MAXIMUM = 65535;
}  // namespace

// Timer.

QvWaitableTimer::QvWaitableTimer(bool aManualReset) : mArmed(false), mDue(-1) {
  mSystemObject = qvp::CreateEvent(aManualReset, false);
  CheckCreated("Cannot create the timer");
}

QvWaitableTimer::~QvWaitableTimer() {}

QvResult QvWaitableTimer::Set(uint32_t aMilliseconds) {
  if (mSystemObject == 0) return NoSystemObject(__FILE__, __LINE__);
  qvp::ResetEvent(mSystemObject);
  mDue = qvp::Deadline(int64_t(aMilliseconds) * 10000);
  mArmed = true;
  return QV_RESULT_OK;
}

QvResult QvWaitableTimer::Cancel() {
  if (mSystemObject == 0) return NoSystemObject(__FILE__, __LINE__);
  mArmed = false;
  return QV_RESULT_OK;
}

uint32_t QvWaitableTimer::RemainingMs() {
  if (!mArmed) return qvp::kInfinite;
  int64_t lLeft = (mDue.Remaining100ns() + 9999) / 10000;
  return lLeft >= int64_t(qvp::kInfinite) ? qvp::kInfinite - 1 : uint32_t(lLeft);
}

bool QvWaitableTimer::Poll() {
  if (!mArmed || mDue.Remaining100ns() > 0) return false;
  mArmed = false;
  qvp::SetEvent(mSystemObject);
  return true;
}

// Worker thread.

QvDeviceThread::QvDeviceThread(QvDevice& aDevice, QvDeviceInternal& aInternal)
    : QvThread(NORMAL),
      mDevice(aDevice),
      mInternal(aInternal),
      mStopEvent(true, false),
      mGPIOSemaphore(0, GPIO_QUEUE_MAXIMUM),
      mHeartbeatTimer(false),
      mHeartbeatChannels(0),
      mHeartbeatInterval(DEFAULT_HEARTBEAT_INTERVAL) {
  StartThread();
}

QvDeviceThread::~QvDeviceThread() {
  StopThread();
  mStopEvent.Signal();
  WaitUntilSignaled();
}

void QvDeviceThread::SetHeartbeatInterval(uint16_t aInterval) {
  QV_ASSERT(aInterval > 0);
  if (aInterval > 0) mHeartbeatInterval = aInterval;
}

void QvDeviceThread::SetHeartbeatChannels(uint16_t aMask) { mHeartbeatChannels = aMask; }

bool QvDeviceThread::IsHeartbeatEnabled(uint32_t aChannel) const {
  return aChannel < HEARTBEAT_CHANNELS && (mHeartbeatChannels >> aChannel & 1) != 0;
}

void QvDeviceThread::QueueGPIOInterrupt(uint32_t aValue, uint32_t aStatus) {
  {
    QvGateLock lLock(mQueueGate);
    mGPIOIntQueueData.push_back(aValue);
    mGPIOIntQueueData.push_back(aStatus);
  }
  mGPIOSemaphore.Release(1);
}

QvResult QvDeviceThread::Run() {
  QvSynchro::Vector lVector;
  lVector.AddSynchro(mStopEvent);
  lVector.AddSynchro(mGPIOSemaphore);
  lVector.AddSynchro(mHeartbeatTimer);
  mHeartbeatTimer.Set(GetHeartbeatInterval());
  for (;;) {
    QV_ASSERT(GetHeartbeatInterval() > 0);
    // The timer is seen to fire when a wait ends: no wait outlasts its due time.
    uint32_t lWait = std::min<uint32_t>(GetHeartbeatInterval(), mHeartbeatTimer.RemainingMs());
    QvResult lResult = QvSynchro::WaitUntilSignaled(lVector, lWait, false);
    if (lResult == QvSynchro::OBJECT_0) break;
    if (lResult == QvSynchro::OBJECT_0 + 1) {
      DeliverGPIOInterrupt();
    } else if (lResult == QvSynchro::OBJECT_0 + 2) {
      SendHeartbeats();
      mHeartbeatTimer.Set(GetHeartbeatInterval());
    } else {
      mHeartbeatTimer.Poll();
    }
  }
  return QV_RESULT_OK;
}

void QvDeviceThread::DeliverGPIOInterrupt() {
  uint32_t lValue = 0;
  QvInterruptStatus lStatus = {0};
  {
    QvGateLock lLock(mQueueGate);
    // The check's texts are kept as written.
    // clang-format off
    QV_ASSERT(mGPIOIntQueueData.size() >= 2);
    QV_ASSERT(( mGPIOIntQueueData.size() % 2 ) == 0);
    // clang-format on
    if (mGPIOIntQueueData.size() < 2) return;
    lValue = mGPIOIntQueueData.front();
    mGPIOIntQueueData.pop_front();
    lStatus.mValue = mGPIOIntQueueData.front();
    mGPIOIntQueueData.pop_front();
  }
  // Without the queue gate: the interrupt link's thread queues the next interrupt meanwhile.
  mDevice.Call(QvDevice::CB_ON_INTERRUPT_GPIO, lValue, lStatus);
}

void QvDeviceThread::SendHeartbeats() {
  for (uint32_t i = 0; i < mInternal.GetChannelCount() && i < HEARTBEAT_CHANNELS; ++i) {
    if (!IsHeartbeatEnabled(i)) continue;
    uint8_t lCommand[HEARTBEAT_SIZE] = {OPCODE_ACTION, CMD_FLAGS};
    PutLE16(lCommand + 2, mDevice.GetNextRequestID());
    PutLE16(lCommand + 6, ACTION_HEARTBEAT);
    PutLE16(lCommand + 8, 1);
    // Results are not looked at: the errors stay recorded in the device.
    mDevice.SendData(QvChannel(i, ""), lCommand, sizeof(lCommand));
  }
}
