// The driver data links: DataLinkDrv hands a channel's receptions to the performance driver on the
// command link's handle, DataLinkFilter to the filter driver on a handle of its own or of the device's
// first filter link. Buffer and record addresses travel in the read requests as tokens.
#pragma once

#include <qvp/visibility.h>

#include <map>
#include <memory>
#include <utility>

#include "DataLink.h"
#include "LinkDrv.h"
#include "QvGate.h"

class CmdLink;
class CmdLinkDrv;

// The tokens a link has handed out, one per buffer (a device reuses its buffers), released with the link.
class DataLinkTokens {
 public:
  DataLinkTokens() = default;
  ~DataLinkTokens();
  DataLinkTokens(const DataLinkTokens&) = delete;
  DataLinkTokens& operator=(const DataLinkTokens&) = delete;
  uint32_t Get(void* aPointer, uint32_t aLength);

 private:
  std::map<std::pair<void*, uint32_t>, uint32_t> mTokens;
};

class DataLinkDrv : public DataLink {
 public:
  DataLinkDrv(QvParameterRepository& aDevice, uint32_t aChannel, CmdLinkDrv& aCmdLink);
  ~DataLinkDrv() override;

  void UpdateTimeouts() override;
  void Connect(const QvAdapterID& aAdapter, const char* aAddress) override;
  void Flush() override;
  void ReceiveData(void* aBuffer, uint32_t aSize, QvResultEvent* aEvent, DriverSharedMemory* aSharedMemory,
                   bool aBadImagePassthrough, bool aNoResendPackets,
                   const DataReceiverSetting* aSetting) override;
  // One image into each high-memory buffer from aFirstIndex to aLastIndex (each aBufferSize bytes),
  // completed through aEvent after the last one or at the first failure; aResult, when given, carries
  // the result. A refusal signals the event and is thrown.
  void ReceiveDataToHighMemory(uint32_t aBufferSize, uint32_t aFirstIndex, uint32_t aLastIndex,
                               QvResultEvent* aEvent, uint32_t* aResult);
  void Abort() override;
  void SendData(const void* aData, uint32_t aSize) override;

 private:
  CmdLinkDrv& mCmdLink;
  DataLinkTokens mTokens;
};

class QV_INTERNAL DataLinkFilter : public DataLink {
 public:
  // aShared: the handle of the device's first filter link, or null to own one.
  DataLinkFilter(QvParameterRepository& aDevice, uint32_t aChannel, CmdLink* aCmdLink,
                 DataLinkFilter* aShared);
  ~DataLinkFilter() override;

  void UpdateTimeouts() override;
  void Connect(const QvAdapterID& aAdapter, const char* aAddress) override;
  void Flush() override;
  void ReceiveData(void* aBuffer, uint32_t aSize, QvResultEvent* aEvent, DriverSharedMemory* aSharedMemory,
                   bool aBadImagePassthrough, bool aNoResendPackets,
                   const DataReceiverSetting* aSetting) override;
  void Abort() override;
  void SendData(const void* aData, uint32_t aSize) override;

  LinkDrv& GetLinkDrv() { return *mLinkDrv; }
  bool OwnsLinkDrv() const { return mOwnLinkDrv != nullptr; }

 private:
  // The command link's gate, or the link's own when the device has no command link.
  QvGate& Gate();

  CmdLink* mCmdLink;
  std::unique_ptr<LinkDrv> mOwnLinkDrv;
  LinkDrv* mLinkDrv;
  QvGate mOwnGate;
  DataLinkTokens mTokens;
};
