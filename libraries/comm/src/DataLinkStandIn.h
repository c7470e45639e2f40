// Stand-in for the data links until the user-mode data link joins the library: the interface the
// device uses, and a list that makes no links (a channel then answers "Invalid channel id").
#pragma once

#include <cstdint>

#include "DataReceiverSetting.h"
#include "DriverSharedMemory.h"
#include "QvAdapterID.h"
#include "QvErrorInfo.h"
#include "QvEvent.h"
#include "QvParameterRepository.h"

class CmdLink;

class DataLink : public QvObject {
 public:
  virtual ~DataLink() {}
  virtual void UpdateTimeouts() = 0;
  virtual void ClearResetFlag() = 0;
  virtual void Connect(const QvAdapterID& aAdapter, const char* aAddress) = 0;
  virtual void Flush() = 0;
  virtual void ReceiveData(void* aBuffer, uint32_t aSize, QvResultEvent* aEvent,
                           DriverSharedMemory* aSharedMemory, bool aBadImagePassthrough,
                           bool aNoResendPackets, const DataReceiverSetting* aSetting) = 0;
  virtual void Abort() = 0;
  virtual void SendData(const void* aData, uint32_t aSize) = 0;
};

class DataLinkList : public QvObject {
 public:
  explicit DataLinkList(QvParameterRepository& aDevice) : mDevice(aDevice) {}
  void SetCommandLink(CmdLink*) {}
  DataLink* AddDataLink(uint32_t, bool) {
    if (mDevice.GetParameterInt(15) != 1)
      QV_THROW("FATAL ERROR: Not enough memory", QV_RESULT_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  DataLink* GetDataLink(uint32_t, bool, bool) { QV_THROW("Invalid channel id", QV_RESULT_INVALID_ARGUMENT); }
  void UpdateTimeouts() {}
  void ClearResetFlags() {}
  void Clear() {}

 private:
  QvParameterRepository& mDevice;
};
