// DevicePort: the common interface of a device's byte-stream ports (the command channel, serial, I2C,
// bulk and bus ports): configure with a text, send bytes, receive with a time-out, count and flush
// what is waiting, and take the bytes and events the interrupt link delivers. The device keeps one
// per available port and forwards its port operations to it. Beyond the device's public operations a
// port reaches the device only through its owner interface (the command link, the port-operation bracket).
#pragma once

#include <qvp/visibility.h>

#include <atomic>
#include <deque>

#include "QvErrorInfo.h"
#include "QvEvent.h"
#include "QvGate.h"
#include "QvSemaphore.h"
#include "QvString.h"

class DeviceOwner;
class QvDevice;
class IntLink;

// The bytes a port has received and not yet handed out: the interrupt link's thread pushes, callers pop.
class QV_INTERNAL DevicePortQueue {
 public:
  DevicePortQueue() : mCount(0, 0x7FFFFFFF) {}
  void Push(uint8_t aByte);
  // The wait's result: QV_RESULT_TIMEOUT when nothing came within aTimeout milliseconds.
  QvResult Pop(uint8_t& aByte, uint32_t aTimeout);
  void Flush();
  uint32_t Count();

 private:
  std::deque<uint8_t> mBytes;
  QvSemaphore mCount;
  QvGate mGate;
};

class QV_INTERNAL DevicePort : public QvErrorInterface {
 public:
  // The device must offer aPort.
  DevicePort(QvDevice& aDevice, uint32_t aPort, IntLink* aIntLink = nullptr);
  ~DevicePort() override {}

  virtual QvResult ConfigPort(const QvString& aConfig) {
    mConfig = aConfig;
    return QV_RESULT_OK;
  }
  virtual QvResult GetPortConfig(QvString& aConfig) {
    aConfig = mConfig;
    return QV_RESULT_OK;
  }
  virtual QvResult GetPortConfigFormat(QvString& aFormat) {
    aFormat = "";
    return QV_RESULT_OK;
  }
  virtual QvResult SendCommand(const uint8_t* aData, uint32_t aSize, uint32_t aArgument) = 0;
  virtual QvResult ReceiveAnswer(uint8_t* aBuffer, uint32_t& aSize, uint32_t aArgument,
                                 uint8_t aTerminator) = 0;
  virtual QvResult ResetAnswerQueue() {
    mQueue.Flush();
    return QV_RESULT_OK;
  }
  virtual uint32_t GetAnswerQueueSize() { return mQueue.Count(); }
  // The event signalled when data arrives; null for none.
  virtual QvResult SetDataEvent(QvEvent* aEvent) {
    mDataEvent = aEvent;
    return QV_RESULT_OK;
  }
  virtual bool OnData(const uint8_t* aData, uint32_t aCount) {
    (void)aData;
    (void)aCount;
    return false;
  }
  virtual bool OnEvent(uint32_t aEvent) {
    (void)aEvent;
    return false;
  }

  uint32_t GetPort() const { return mPort; }

 protected:
  // The UART rates of baud codes 0 to 6 (code 7: set by the baud-rate factor).
  static constexpr uint32_t kBaudRates[7] = {9600, 14400, 19200, 28800, 38400, 57600, 115200};
  static constexpr uint32_t kNoBaudCode = 8;
  // The baud code of a rate given in a configuration text: 7 for 0, the table's index for its rates,
  // kNoBaudCode for any other.
  static uint32_t BaudCode(int aBaudRate);
  // Configuration texts are parsed in a buffer of this size; a longer text is refused, not cut.
  static constexpr size_t kConfigBufferSize = 64;
  // aConfig in lower case into aText; false when it does not fit.
  static bool LowerCaseConfig(const QvString& aConfig, char (&aText)[kConfigBufferSize]);

  // Queues the bytes, then signals the data event when one is set.
  void Receive(const uint8_t* aData, uint32_t aCount, uint32_t aStride);

 protected:
  QvDevice& mDevice;
  DeviceOwner& mOwner;
  QvString mConfig;
  uint32_t mPort;
  IntLink* mIntLink;
  DevicePortQueue mQueue;
  // Set by the device's callers, read by the interrupt link's thread.
  std::atomic<QvEvent*> mDataEvent;
};
