// The device's worker thread: heartbeat on the data channels, GPIO interrupts to the callback; and the
// one-shot timer on the clock in force that paces the heartbeat.
#include "QvDeviceThread.h"

#include <qvp/waitable.h>

#include <algorithm>

#include "LittleEndian.h"
#include "QvCommandPackets.h"
#include "QvDevice.h"
#include "DevicePort.h"
#include "QvDeviceInternal.h"

namespace {
// The command needs no further setup: the bytes that SendHeartbeats does not write stay zero from
// the array's initializer.
constexpr uint32_t HEARTBEAT_SIZE = 12;
constexpr uint16_t GPIO_QUEUE_MAXIMUM = 65535;
}  // namespace

// Timer.

QvWaitableTimer::QvWaitableTimer(bool aManualReset) : mArmed(false), mDue(-1) {
  mSystemObject = qvp::CreateEvent(aManualReset, false);
  CheckCreated("Cannot create the timer");
}

QvWaitableTimer::~QvWaitableTimer() {}

// ResetEvent clears a signal left from an earlier expiry, so the object cannot report the new
// period before it ends. The cast widens before the multiplication into 100 ns units: 1000 ms
// becomes 10,000,000, and values above 429,496 ms would overflow 32 bits.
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

// Rounding up keeps a wait from ending just before the due time: 1 unit left gives 1 ms, 10,001
// units give 2 ms. An armed timer is capped one below kInfinite so that it cannot be taken for one
// that is not set.
uint32_t QvWaitableTimer::RemainingMs() {
  if (!mArmed) return qvp::kInfinite;
  int64_t lLeft = (mDue.Remaining100ns() + 9999) / 10000;
  return lLeft >= int64_t(qvp::kInfinite) ? qvp::kInfinite - 1 : uint32_t(lLeft);
}

// Disarming here gives one signal for each Set; later calls return false until the timer is set
// again.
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
      mHeartbeatInterval(DEFAULT_HEARTBEAT_INTERVAL),
      mBridgedPort(-1),
      mReadEvent(false, false),
      mPortDataEvent(false, false),
      mReadRecord{} {
  // Must stay last: Run uses the events, the semaphore and the timer as soon as the thread starts.
  StartThread();
}

QvDeviceThread::~QvDeviceThread() {
  StopThread();
  mStopEvent.Signal();
  // The members are destroyed after this body, so the thread must have ended by then; the stop
  // event wakes it from its wait.
  WaitUntilSignaled();
}

void QvDeviceThread::SetHeartbeatInterval(uint16_t aInterval) {
  QV_ASSERT(aInterval > 0);
  // A zero is ignored and the former interval stays, as Run relies on a positive one.
  if (aInterval > 0) mHeartbeatInterval = aInterval;
}

// Bit n stands for channel n: 0x0005 enables channels 0 and 2.
void QvDeviceThread::SetHeartbeatChannels(uint16_t aMask) { mHeartbeatChannels = aMask; }

bool QvDeviceThread::IsHeartbeatEnabled(uint32_t aChannel) const {
  return aChannel < HEARTBEAT_CHANNELS && (mHeartbeatChannels >> aChannel & 1) != 0;
}

// Both words go in under one lock, so the reader never finds half a pair. The semaphore is
// released after the push, once per pair, so a wake-up finds its data.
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
  // The order of these calls fixes the indexes tested below: stop is OBJECT_0, the port data event
  // OBJECT_0 + 4.
  lVector.AddSynchro(mStopEvent);
  lVector.AddSynchro(mGPIOSemaphore);
  lVector.AddSynchro(mHeartbeatTimer);
  lVector.AddSynchro(mReadEvent);
  lVector.AddSynchro(mPortDataEvent);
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
      // The next period starts after the sends, so late beats are not made up for. A changed
      // interval takes effect here; the period already running keeps its due time.
      mHeartbeatTimer.Set(GetHeartbeatInterval());
    } else if (lResult == QvSynchro::OBJECT_0 + 3) {
      ForwardSystemBytes();
    } else if (lResult == QvSynchro::OBJECT_0 + 4) {
      ForwardPortBytes();
    } else {
      // A wait that timed out lands here. If the timer is due, Poll signals its object and the
      // next wait returns OBJECT_0 + 2, so a beat takes two passes of the loop.
      mHeartbeatTimer.Poll();
    }
  }
  return QV_RESULT_OK;
}

// Takes one pair for each wake-up, in the order of arrival; further pairs have their own semaphore
// counts.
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
    // Every channel's command takes its own request ID.
    PutLE16(lCommand + 2, mDevice.GetNextRequestID());
    PutLE16(lCommand + 6, ACTION_HEARTBEAT);
    PutLE16(lCommand + 8, 1);
    // Results are not looked at: the errors stay recorded in the device.
    mDevice.SendData(QvChannel(i, ""), lCommand, sizeof(lCommand));
  }
}

// The serial bridge.

void QvDeviceThread::EnableSerialBridge(uint32_t aPort, std::unique_ptr<qvp::SerialPort> aComHandle) {
  QV_ASSERT(mDevice.IsPortAvailable(aPort));
  QV_ASSERT(aComHandle != 0);
  DevicePort* lPort = mInternal.FindPort(aPort);
  // Tested before any state changes, so a refused call leaves the bridge as it was.
  if (lPort == nullptr || aComHandle == nullptr) return;
  mBridgedPort = int32_t(aPort);
  mComHandle = std::move(aComHandle);
  lPort->ResetAnswerQueue();
  // Reset before the read starts; afterwards it could wipe out the signal of a read that completed
  // at once.
  mReadEvent.Reset();
  StartSystemRead();
  mPortDataEvent.Reset();
  lPort->SetDataEvent(&mPortDataEvent);
}

void QvDeviceThread::DisableSerialBridge() {
  if (DevicePort* lPort = mInternal.FindPort(uint32_t(mBridgedPort))) lPort->SetDataEvent(nullptr);
  if (mComHandle != nullptr) mComHandle->Close();
  mComHandle.reset();
  mBridgedPort = -1;
}

// The buffer and the record are members because the read may complete after this call returns.
// Only one read may be pending, as both are reused.
void QvDeviceThread::StartSystemRead() {
  mReadRecord = qvp::Completion{};
  mReadRecord.mEvent = mReadEvent.GetHandle();
  mComHandle->StartRead(mReadBuffer, sizeof(mReadBuffer), mReadRecord);
}

void QvDeviceThread::ForwardSystemBytes() {
  QvGateLock lLock(mInternal.mGate);
  // The bridge may have been disabled between the signal and taking the gate.
  if (mComHandle == nullptr) return;
  uint32_t lBytes = 0;
  if (qvp::GetIoResult(mReadRecord, &lBytes) && lBytes > 0) {
    mDevice.SendCommand(uint32_t(mBridgedPort), mReadBuffer, lBytes, 0);
  }
  // Comes after the send, since the new read overwrites mReadBuffer. It also runs after a failed
  // or empty read, which keeps the bridge listening.
  StartSystemRead();
}

void QvDeviceThread::ForwardPortBytes() {
  QvGateLock lLock(mInternal.mGate);
  if (mComHandle == nullptr) return;
  // With 3000 bytes queued and none added, three turns move 1024, 1024 and 952 bytes.
  uint32_t lSize = std::min<uint32_t>(mDevice.GetAnswerQueueSize(uint32_t(mBridgedPort)), BRIDGE_BUFFER_SIZE);
  if (lSize == 0) return;
  uint8_t lBuffer[BRIDGE_BUFFER_SIZE];
  if (mDevice.ReceiveAnswer(uint32_t(mBridgedPort), lBuffer, lSize, 0, 0) != QV_RESULT_OK || lSize == 0)
    return;
  // The port writes what is left after a partial write; a line that stalls loses the rest.
  uint32_t lWrittenSize = 0;
  mComHandle->Write(lBuffer, lSize, &lWrittenSize);
  // One turn moves at most one buffer: what is left waits for the next turn, not for more data.
  if (mDevice.GetAnswerQueueSize(uint32_t(mBridgedPort)) > 0) mPortDataEvent.Signal();
}
