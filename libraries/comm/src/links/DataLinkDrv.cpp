// The driver data links: read requests, time-outs, abort and channel packets through either driver.
#include "DataLinkDrv.h"

#include <cstring>
#include <vector>

#include "CmdLinkDrv.h"
#include "DeviceParameterIDs.h"
#include "DriverIoctl.h"
#include "QvErrorInfo.h"
#include "qvp/token.h"

namespace dp = device_parameter;

namespace {

// Sends the three reception time-outs in one record and leaves the answer wait at its default, as
// CmdLinkDrv sets that one separately. A refusal is neither thrown nor reported. The caller holds
// the gate of aLink.
void SetTimeouts(LinkDrv& aLink, QvParameterRepository& aDevice) {
  IoctlSetTimeoutInput lInput;
  lInput.mFirstPacketTimeout = int32_t(aDevice.GetParameterInt(dp::FIRST_PACKET_TIMEOUT));
  lInput.mPacketTimeout = int32_t(aDevice.GetParameterInt(dp::PACKET_TIMEOUT));
  lInput.mRequestTimeout = int32_t(aDevice.GetParameterInt(dp::REQUEST_TIMEOUT));
  uint8_t lRecord[IoctlSetTimeoutInput::SIZE];
  uint32_t lSize = lInput.Encode(lRecord, false);
  uint32_t lBytes = 0;
  aLink.IoControl(IoctlSetTimeout, lRecord, lSize, nullptr, 0, &lBytes, nullptr, nullptr, false);
}

// Starts a request that completes later through aEvent; a refusal signals the event with its result and
// is thrown on.
void StartAsync(LinkDrv& aLink, uint32_t aCode, const uint8_t* aRecord, uint32_t aSize, QvResultEvent* aEvent,
                uint32_t* aResult) {
  QV_ASSERT(aEvent != 0);
  uint32_t lBytes = 0;
  try {
    // The call returns while the request may still be running, so aEvent and aResult must outlive
    // it.
    aLink.IoControl(aCode, aRecord, aSize, nullptr, 0, &lBytes, aEvent, aResult, true);
  } catch (const QvErrorInfo& aError) {
    if (aEvent != nullptr) aEvent->Signal(aError.mResult);
    throw;
  }
}

// Common to both drivers' links, which differ only in handle, tokens and setting. The caller holds
// the gate, which also protects the token map. The buffer and the shared record must stay valid
// until aEvent is signalled.
void StartRead(LinkDrv& aLink, DataLinkTokens& aTokens, uint32_t aChannel, void* aBuffer, uint32_t aSize,
               QvResultEvent* aEvent, DriverSharedMemory* aSharedMemory,
               const DataReceiverSetting& aSetting) {
  IoctlReadData3Input lInput;
  lInput.mChannelKey = aChannel;
  // The record has 32-bit fields for the two memory areas, so it carries tokens in place of
  // pointers; a null shared record travels as token 0.
  lInput.mSharedMemory = aTokens.Get(aSharedMemory, DriverSharedMemory::SIZE);
  lInput.mBuffer = aTokens.Get(aBuffer, aSize);
  lInput.mBufferSize = aSize;
  aSetting.Encode(lInput.mSettings.data());
  uint8_t lRecord[IoctlReadData3Input::SIZE];
  lInput.Encode(lRecord);
  // The request's result is written straight into the shared record's Status; without a shared
  // record it arrives through the event alone.
  StartAsync(aLink, IoctlReadData3, lRecord, sizeof(lRecord), aEvent,
             aSharedMemory != nullptr ? &aSharedMemory->Status : nullptr);
}

// The channel number is the whole request, so it isn't aimed at a single reception. aThrow decides
// whether the caller hears of a refusal.
void Abort(LinkDrv& aLink, uint32_t aChannel, bool aThrow) {
  uint8_t lRecord[IoctlReceiverAbortInput::SIZE];
  IoctlReceiverAbortInput{aChannel}.Encode(lRecord);
  uint32_t lBytes = 0;
  aLink.IoControl(IoctlReceiverAbort, lRecord, sizeof(lRecord), nullptr, 0, &lBytes, nullptr, nullptr,
                  aThrow);
}

void SendPacket(LinkDrv& aLink, uint32_t aChannel, const void* aData, uint32_t aSize) {
  // The header and the data must reach the driver as one block, so they are copied together. The
  // vector starts zeroed, and the channel number then fills the first 4 bytes.
  std::vector<uint8_t> lInput(IoctlPacketDataInput::HEADER_SIZE + aSize);
  memcpy(lInput.data(), &aChannel, 4);
  // memcpy must not be given a null pointer even for 0 bytes, and aData may be null for an empty
  // packet.
  if (aSize != 0) memcpy(lInput.data() + IoctlPacketDataInput::HEADER_SIZE, aData, aSize);
  uint32_t lBytes = 0;
  aLink.IoControl(IoctlPacketData, lInput.data(), uint32_t(lInput.size()), nullptr, 0, &lBytes, nullptr,
                  nullptr, true);
}

}  // namespace

// The tokens are released only here, so the map grows with every new pair of address and length
// for as long as the link lives.
DataLinkTokens::~DataLinkTokens() {
  for (auto& [lKey, lToken] : mTokens) qvp::ReleaseToken(lToken);
}

uint32_t DataLinkTokens::Get(void* aPointer, uint32_t aLength) {
  if (aPointer == nullptr) return 0;
  // Indexing inserts a 0 for a new key, and 0 marks a pair not yet registered. The length is part
  // of the key: one buffer used with 1000 and then 2000 bytes gets two tokens, while using it
  // again with 1000 returns the first.
  uint32_t& lToken = mTokens[{aPointer, aLength}];
  if (lToken == 0) lToken = qvp::RegisterToken(aPointer, aLength, this);
  return lToken;
}

// DataLinkDrv.

DataLinkDrv::DataLinkDrv(QvParameterRepository& aDevice, uint32_t aChannel, CmdLinkDrv& aCmdLink)
    : DataLink(aDevice, aChannel), mCmdLink(aCmdLink) {}

DataLinkDrv::~DataLinkDrv() {}

void DataLinkDrv::UpdateTimeouts() {
  QvGateLock lLock(mCmdLink.GetLock());
  SetTimeouts(mCmdLink.GetLinkDrv(), mDevice);
}

// The command link has already connected the handle this link uses, so nothing is sent and both
// arguments are ignored.
void DataLinkDrv::Connect(const QvAdapterID&, const char*) { mConnected = true; }

void DataLinkDrv::Flush() {
  uint32_t lBytes = 0;
  // Goes through the command link's own IoControl, which takes the gate itself; the other methods
  // lock the gate and use the raw handle. The request names no channel.
  mCmdLink.IoControl(IoctlResetRing, nullptr, 0, nullptr, 0, &lBytes, true);
}

void DataLinkDrv::ReceiveData(void* aBuffer, uint32_t aSize, QvResultEvent* aEvent,
                              DriverSharedMemory* aSharedMemory, bool aBadImagePassthrough,
                              bool aNoResendPackets, const DataReceiverSetting* aSetting) {
  QvGateLock lLock(mCmdLink.GetLock());
  StartRead(mCmdLink.GetLinkDrv(), mTokens, mChannel, aBuffer, aSize, aEvent, aSharedMemory,
            PrepareSetting(aSetting, aBadImagePassthrough, aNoResendPackets));
}

void DataLinkDrv::ReceiveDataToHighMemory(uint32_t aBufferSize, uint32_t aFirstIndex, uint32_t aLastIndex,
                                          QvResultEvent* aEvent, uint32_t* aResult) {
  // Both ends of the range are included: indexes 2 to 5 ask for four images.
  QV_ASSERT(aLastIndex >= aFirstIndex);
  IoctlReadToHighMemInput lInput;
  lInput.mChannelKey = mChannel;
  lInput.mBufferSize = aBufferSize;
  lInput.mFirstIndex = aFirstIndex;
  lInput.mLastIndex = aLastIndex;
  uint8_t lRecord[IoctlReadToHighMemInput::SIZE];
  lInput.Encode(lRecord);
  QvGateLock lLock(mCmdLink.GetLock());
  StartAsync(mCmdLink.GetLinkDrv(), IoctlReadToHighMem, lRecord, sizeof(lRecord), aEvent, aResult);
}

// The leading :: picks the helper above; the plain name would find this method instead. A refusal
// is thrown here, unlike in DataLinkFilter::Abort.
void DataLinkDrv::Abort() {
  QvGateLock lLock(mCmdLink.GetLock());
  ::Abort(mCmdLink.GetLinkDrv(), mChannel, true);
}

void DataLinkDrv::SendData(const void* aData, uint32_t aSize) {
  QvGateLock lLock(mCmdLink.GetLock());
  SendPacket(mCmdLink.GetLinkDrv(), mChannel, aData, aSize);
}

// DataLinkFilter.

DataLinkFilter::DataLinkFilter(QvParameterRepository& aDevice, uint32_t aChannel, CmdLink* aCmdLink,
                               DataLinkFilter* aShared)
    : DataLink(aDevice, aChannel), mCmdLink(aCmdLink), mLinkDrv(nullptr) {
  // A link given aShared only borrows the handle, which dies with the link that owns it, so the
  // owner must outlive every use by the others. When aShared is itself a borrower, its
  // GetLinkDrv() still leads to the owner's handle.
  if (aShared != nullptr) {
    mLinkDrv = &aShared->GetLinkDrv();
  } else {
    mOwnLinkDrv = std::make_unique<LinkDrv>();
    mLinkDrv = mOwnLinkDrv.get();
  }
}

DataLinkFilter::~DataLinkFilter() {
  // Only the owner closes the handle. This body runs before the members are destroyed, so the
  // handle is closed before this link's tokens are released.
  if (mOwnLinkDrv != nullptr) mOwnLinkDrv->Disconnect();
}

// With a command link, filter requests are serialised with its commands; the command link must
// then outlive this link.
QvGate& DataLinkFilter::Gate() { return mCmdLink != nullptr ? mCmdLink->GetLock() : mOwnGate; }

void DataLinkFilter::UpdateTimeouts() {
  QvGateLock lLock(Gate());
  SetTimeouts(*mLinkDrv, mDevice);
}

void DataLinkFilter::Connect(const QvAdapterID& aAdapter, const char* aAddress) {
  // A borrowing link skips all this and is merely marked connected, relying on the owner having
  // connected the shared handle before.
  if (mOwnLinkDrv != nullptr) {
    QvGateLock lLock(Gate());
    mOwnLinkDrv->ConnectFilter(aAdapter);
    uint8_t lRecord[IoctlConnectInput::SIZE];
    CmdLinkDrv::BuildConnectRecord(aAddress != nullptr ? aAddress : "", mDevice, lRecord);
    // The filter takes no multicast connection: bytes 12 to 19 stay zero.
    memset(lRecord + 12, 0, 8);
    uint32_t lBytes = 0;
    // Sent only after ConnectFilter, which the handle needs before it can take requests. A failure
    // is thrown and leaves mConnected unset.
    mOwnLinkDrv->IoControl(IoctlConnect, lRecord, sizeof(lRecord), nullptr, 0, &lBytes, nullptr, nullptr,
                           true);
  }
  mConnected = true;
}

void DataLinkFilter::Flush() {}

void DataLinkFilter::ReceiveData(void* aBuffer, uint32_t aSize, QvResultEvent* aEvent,
                                 DriverSharedMemory* aSharedMemory, bool aBadImagePassthrough,
                                 bool aNoResendPackets, const DataReceiverSetting* aSetting) {
  DataReceiverSetting lSetting = PrepareSetting(aSetting, aBadImagePassthrough, aNoResendPackets);
  // The filter driver asks for no resends. A frame that lost packets is then no good frame, unless the
  // caller asked to ignore missing packets (no resends asked for, or the setting's own bit).
  lSetting.mResendOnNextImage = 0;
  lSetting.mResendOnGap = 0;
  lSetting.mResendOnPacketTimeout = 0;
  // The caller's bit is read from aSetting, not lSetting, because PrepareSetting has already
  // forced it to 1 there. With resends allowed and a null aSetting the result is 0, so a frame
  // with lost packets counts as bad.
  lSetting.mIgnoreMissingPackets =
      aNoResendPackets || (aSetting != nullptr && aSetting->mIgnoreMissingPackets);
  QvGateLock lLock(Gate());
  StartRead(*mLinkDrv, mTokens, mChannel, aBuffer, aSize, aEvent, aSharedMemory, lSetting);
}

// A refused abort is silent here, so a normal return doesn't prove that the driver accepted it.
void DataLinkFilter::Abort() {
  QvGateLock lLock(Gate());
  ::Abort(*mLinkDrv, mChannel, false);
}

void DataLinkFilter::SendData(const void* aData, uint32_t aSize) {
  QvGateLock lLock(Gate());
  SendPacket(*mLinkDrv, mChannel, aData, aSize);
}
