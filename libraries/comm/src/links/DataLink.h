// DataLink: the image stream of one data channel of one device, as the device uses it to queue image
// receptions, abort them and send packets on the channel; one implementation per access mode.
#pragma once

#include <qvp/visibility.h>

#include <atomic>
#include <cstdint>

#include "DataReceiverSetting.h"
#include "DriverSharedMemory.h"
#include "QvAdapterID.h"
#include "QvEvent.h"
#include "QvParameterRepository.h"

class QV_INTERNAL DataLink : public QvObject {
 public:
  // aDevice is read for time-outs, addresses and modes, and outlives the link. A new link has its
  // reset flag set: it receives nothing until the device is ready and clears it.
  DataLink(QvParameterRepository& aDevice, uint32_t aChannel);
  DataLink(const DataLink&) = delete;
  DataLink& operator=(const DataLink&) = delete;

  // Failures are thrown as QvErrorInfo.
  virtual ~DataLink();
  // The first-packet, packet and request time-outs from the device's parameters.
  virtual void UpdateTimeouts() = 0;
  virtual void ClearResetFlag();
  // aAddress: the device's address text.
  virtual void Connect(const QvAdapterID& aAdapter, const char* aAddress) = 0;
  // Drops whatever the channel has received and nobody asked for.
  virtual void Flush() = 0;
  // Queues the reception of one image of at most aSize bytes into aBuffer. Its end is signalled
  // through aEvent with the final result and reported in aSharedMemory. aSetting may be null (the
  // defaults); the link sets the option bits that depend on the two flags in its own copy.
  virtual void ReceiveData(void* aBuffer, uint32_t aSize, QvResultEvent* aEvent,
                           DriverSharedMemory* aSharedMemory, bool aBadImagePassthrough,
                           bool aNoResendPackets, const DataReceiverSetting* aSetting) = 0;
  // Ends every queued reception.
  virtual void Abort() = 0;
  // One packet to the device on the channel.
  virtual void SendData(const void* aData, uint32_t aSize) = 0;

  uint32_t GetChannel() const { return mChannel; }
  bool IsConnected() const { return mConnected; }
  bool IsDeviceReset() const { return mDeviceReset; }

  // The setting a link of the performance driver or of the sockets receives with: aSetting (or the
  // defaults), bit 0 = aBadImagePassthrough, bit 1 set, bits 2 to 4 set unless aNoResendPackets.
  static DataReceiverSetting PrepareSetting(const DataReceiverSetting* aSetting, bool aBadImagePassthrough,
                                            bool aNoResendPackets);

 protected:
  QvParameterRepository& mDevice;
  uint32_t mChannel;
  // Written by the device's thread and, for the reset flag, by a link's own receive thread.
  std::atomic<bool> mConnected;
  std::atomic<bool> mDeviceReset;
};
