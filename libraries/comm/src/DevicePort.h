// DevicePort: the common interface of a device's byte-stream ports (the command channel, serial, I2C,
// bulk and bus ports): configure with a text, send bytes, receive with a time-out, count and flush
// what is waiting, and take the bytes and events the interrupt link delivers. The device keeps one
// per available port and forwards its port operations to it.
#pragma once

#include <atomic>

#include "QvErrorInfo.h"
#include "QvEvent.h"
#include "QvString.h"

class QvDevice;

class DevicePort : public QvErrorInterface {
 public:
  DevicePort(QvDevice& aDevice, uint32_t aPort) : mDevice(aDevice), mPort(aPort), mDataEvent(nullptr) {}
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
  virtual QvResult ResetAnswerQueue() = 0;
  virtual uint32_t GetAnswerQueueSize() = 0;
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
  QvDevice& mDevice;
  QvString mConfig;
  uint32_t mPort;
  // Set by the device's callers, read by the interrupt link's thread.
  std::atomic<QvEvent*> mDataEvent;
};
