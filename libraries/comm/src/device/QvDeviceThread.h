// QvDeviceThread: the worker thread of every device. It sends the heartbeat on the data channels at a
// fixed interval and delivers GPIO interrupts to the device's callback. QvWaitableTimer paces the
// heartbeat on the clock in force.
#pragma once

#include <qvp/visibility.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include <qvp/clock.h>
#include <qvp/serial_port.h>

#include "QvEvent.h"
#include "QvGate.h"
#include "QvSemaphore.h"
#include "QvThread.h"

class QvDevice;
class QvDeviceInternal;

// A one-shot timer. Its object is signalled once its due time has passed on the clock in force, as
// seen by the thread that waits for it: that thread bounds its wait by RemainingMs and calls Poll when
// the wait ends. Set, Cancel and Poll belong to that one thread.
class QV_INTERNAL QvWaitableTimer : public QvSynchro {
 public:
  explicit QvWaitableTimer(bool aManualReset);
  ~QvWaitableTimer() override;

  // Starts the timer once, aMilliseconds from now; it does not repeat.
  QvResult Set(uint32_t aMilliseconds);
  QvResult Cancel();
  // Whole milliseconds until the due time (rounded up), 0xFFFFFFFF while not set.
  uint32_t RemainingMs();
  // Signals the object when the due time has passed; true then.
  bool Poll();

 private:
  bool mArmed;
  qvp::Deadline mDue;
};

class QV_INTERNAL QvDeviceThread : public QvThread {
 public:
  static constexpr uint32_t HEARTBEAT_CHANNELS = 16;
  static constexpr uint16_t DEFAULT_HEARTBEAT_INTERVAL = 1000;

  // Starts at once.
  QvDeviceThread(QvDevice& aDevice, QvDeviceInternal& aInternal);
  // Stops the thread and waits for its end.
  ~QvDeviceThread() override;

  QvResult Run() override;

  void SetHeartbeatInterval(uint16_t aInterval);
  uint16_t GetHeartbeatInterval() const { return mHeartbeatInterval; }
  void SetHeartbeatChannels(uint16_t aMask);
  bool IsHeartbeatEnabled(uint32_t aChannel) const;

  // From the interrupt link's thread: one interrupt's two words, for the GPIO callback.
  void QueueGPIOInterrupt(uint32_t aValue, uint32_t aStatus);

  // The bridge between a device port and a system serial port; called with the device's gate held,
  // which also guards the bridge's state against the thread.
  void EnableSerialBridge(uint32_t aPort, std::unique_ptr<qvp::SerialPort> aComHandle);
  void DisableSerialBridge();
  bool IsSerialBridgeEnabled() const { return mComHandle != nullptr; }

  static constexpr uint32_t BRIDGE_BUFFER_SIZE = 1024;

  // The timer's object: tests see through it whether the thread waits for the next beat.
  qvp::Handle GetHeartbeatTimerHandle() { return mHeartbeatTimer.GetHandle(); }

 private:
  void SendHeartbeats();
  void DeliverGPIOInterrupt();
  void ForwardSystemBytes();
  void ForwardPortBytes();
  void StartSystemRead();

  QvDevice& mDevice;
  QvDeviceInternal& mInternal;
  QvEvent mStopEvent;
  QvSemaphore mGPIOSemaphore;
  // Guards mGPIOIntQueueData only; never held while the callback runs.
  QvGate mQueueGate;
  std::deque<uint32_t> mGPIOIntQueueData;
  QvWaitableTimer mHeartbeatTimer;
  std::atomic<uint16_t> mHeartbeatChannels;
  std::atomic<uint16_t> mHeartbeatInterval;
  int32_t mBridgedPort;
  std::unique_ptr<qvp::SerialPort> mComHandle;
  QvEvent mReadEvent;
  QvEvent mPortDataEvent;
  uint8_t mReadBuffer[BRIDGE_BUFFER_SIZE];
  qvp::Completion mReadRecord;
};
