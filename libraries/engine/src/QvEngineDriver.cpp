// The engine over the performance driver's engine controls.
#include "QvEngineDriver.h"

#include <qvp/driver.h>
#include <qvp/last_error.h>
#include <qvp/token.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "DriverIoctl.h"
#include "EngineSendData.h"
#include "EngineSendRecord.h"
#include "QvDeviceRegisters.h"
#include "QvEngineSharedMemory.h"

namespace {

// The interface class the performance driver publishes its adapters in.
constexpr const char* kEngineDriverClass = "{68C401CF-7965-4FC1-A2E8-715443F6D475}";
// Handed to the driver with each receive. Run looks at IsStopping only between receives, so this
// wait has to stay well below the 3000 ms that QvEngine::Disconnect gives the thread to end.
constexpr uint32_t kEngineReceiveWaitMs = 1000;
constexpr const char* kDriverError = "The driver reported an error";

// The index counts within the list fetched by this very call. An index past its end gives null
// with ENOENT as the last error, which Connect passes on in its error info. aName is filled before
// the open, so it is set even when the open then fails.
std::unique_ptr<qvp::DriverFile> OpenAdapter(uint32_t aIndex, std::string* aName = nullptr) {
  const std::vector<std::string> lDevices = qvp::DeviceInterfaces(kEngineDriverClass);
  if (aIndex >= lDevices.size()) {
    qvp::SetLastError(ENOENT);
    return nullptr;
  }
  if (aName != nullptr) *aName = lDevices[aIndex];
  return qvp::DriverFile::Open(lDevices[aIndex]);
}

}  // namespace

// The state behind one QvEngineDriver. A null mFile means that no adapter is open: the fault and
// resend settings are then only stored, and Connect applies them.
struct QvEngineDriverInternal {
  std::unique_ptr<qvp::DriverFile> mFile;
  std::string mDeviceName;  // of the adapter opened
  QvPacketFaults mFaults;
  uint32_t mResendWindowMs = 0;  // 0: the driver's own
  // The status block for sends whose caller brings no shared memory of its own; all such sends
  // share it.
  QvEngineSharedMemory mDefaultSharedMemory;
  // The tokens of the memory handed to the driver, by address and length; released when the handle
  // has closed (the driver has let every send go by then).
  std::mutex mTokensLock;
  // The length is part of the key, so one address sent with two lengths has two tokens.
  std::map<std::pair<const void*, uint32_t>, uint32_t> mTokens;

  // Registers a block on its first use and returns the same token afterwards, so sending the same
  // buffer repeatedly registers it once per open handle. Null gives 0. The lock is needed because
  // several threads may send at once.
  uint32_t Token(const void* aPointer, uint32_t aLength) {
    if (aPointer == nullptr) return 0;
    std::lock_guard<std::mutex> lGuard(mTokensLock);
    uint32_t& lToken = mTokens[{aPointer, aLength}];
    // A new map entry starts as 0, which marks it as not yet registered.
    if (lToken == 0) lToken = qvp::RegisterToken(const_cast<void*>(aPointer), aLength, this);
    return lToken;
  }
  void ReleaseTokens() {
    std::lock_guard<std::mutex> lGuard(mTokensLock);
    for (auto& [lKey, lToken] : mTokens) qvp::ReleaseToken(lToken);
    // Without this, Token would hand out released tokens after the next Connect.
    mTokens.clear();
  }
};

QvEngineDriver::QvEngineDriver() : mInternal(new QvEngineDriverInternal) {}

// The receive thread calls this class's ReceivePacket, so it has to be stopped here: by the time
// the base destructor runs, this part of the object is gone. mInternal goes last because both
// calls before it use it.
QvEngineDriver::~QvEngineDriver() {
  if (IsConnected()) Disconnect();
  CloseHandle();
  delete mInternal;
}

// Opens the adapter for this one question, so no connected engine is needed; the handle closes
// again on return. The ID is made of the first six bytes of the device information.
QvResult QvEngineDriver::GetAdapterID(uint32_t aIndex, QvAdapterID* aId) {
  QV_ASSERT(aId != 0);
  if (aId == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  std::unique_ptr<qvp::DriverFile> lFile = OpenAdapter(aIndex);
  if (lFile == nullptr) return QV_RESULT_NOT_FOUND;
  uint8_t lOut[IoctlDeviceInfoOutput::SIZE] = {};
  uint32_t lBytes = 0;
  if (!lFile->IoControl(IoctlDeviceInfo, nullptr, 0, lOut, sizeof(lOut), &lBytes))
    return QV_RESULT_DRIVER_ERROR;
  *aId = QvAdapterID(lOut[0], lOut[1], lOut[2], lOut[3], lOut[4], lOut[5]);
  return QV_RESULT_OK;
}

// Asks the adapters in turn, from index 0, until one reports this ID; the index past the last one
// makes GetAdapterID fail and ends the loop. *aIndex is written only on a match.
QvResult QvEngineDriver::GetAdapterIndex(const QvAdapterID& aId, uint32_t* aIndex) {
  QV_ASSERT(aIndex != 0);
  if (aIndex == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  QvAdapterID lId;
  for (uint32_t i = 0; GetAdapterID(i, &lId) == QV_RESULT_OK; ++i) {
    if (lId == aId) {
      *aIndex = i;
      return QV_RESULT_OK;
    }
  }
  return QV_RESULT_NOT_FOUND;
}

// The steps build on each other: open the adapter, give the driver the ports, apply the stored
// settings, and only then start the receive thread through the base class, as that thread uses the
// handle at once.
QvResult QvEngineDriver::Connect(uint32_t aIndex) {
  CloseHandle();
  mInternal->mFile = OpenAdapter(aIndex, &mInternal->mDeviceName);
  if (mInternal->mFile == nullptr)
    return SetErrorInfo("Cannot connect to driver", QV_RESULT_NOT_FOUND, __FILE__, __LINE__,
                        qvp::LastError());
  IoctlEngineConnectInput lInput;
  lInput.mCommandPort = GetCmdPort();
  lInput.mDataPort = GetDataPort();
  lInput.mInterruptPort = GetIrqPort();
  uint8_t lRecord[IoctlEngineConnectInput::SIZE];
  lInput.Encode(lRecord);
  // The ports must be the driver's before the receive thread asks for packets: wait for the answer.
  QvResultEvent lEvent(true, false);
  uint32_t lBytes = 0;
  QvResult lResult = IoControl(IoctlEngineConnect, lRecord, sizeof(lRecord), nullptr, 0, &lBytes, &lEvent);
  // IoControl also returns OK for a request that is still pending, so only the signaled event
  // shows that the driver has finished with the ports.
  if (lResult == QV_RESULT_OK && lEvent.WaitUntilSignaled() != QV_RESULT_OK)
    lResult = SetErrorInfo(kDriverError, QV_RESULT_DRIVER_ERROR, __FILE__, __LINE__, qvp::LastError());
  // Settings made before the connection were only stored. With no faults and a window of 0 there
  // is nothing to tell the driver, and the request is left out.
  if (lResult == QV_RESULT_OK && (mInternal->mFaults.Any() || mInternal->mResendWindowMs != 0))
    lResult = ApplyPacketFaults(mInternal->mFaults, mInternal->mResendWindowMs);
  if (lResult == QV_RESULT_OK) lResult = QvEngine::Connect(aIndex);
  // After a failure mFile is null again, so later setters store their values instead of addressing
  // a half-connected adapter.
  if (lResult != QV_RESULT_OK) CloseHandle();
  return lResult;
}

// The value is stored before it is applied, so it also holds for later connections. The stored
// faults go along because one record carries both settings.
QvResult QvEngineDriver::SetResendWindow(uint32_t aMilliseconds) {
  mInternal->mResendWindowMs = aMilliseconds;
  return mInternal->mFile != nullptr ? ApplyPacketFaults(mInternal->mFaults, mInternal->mResendWindowMs)
                                     : QV_RESULT_OK;
}

QvResult QvEngineDriver::SetPacketFaults(const QvPacketFaults& aFaults) {
  mInternal->mFaults = aFaults;
  return mInternal->mFile != nullptr ? ApplyPacketFaults(aFaults, mInternal->mResendWindowMs) : QV_RESULT_OK;
}

// Needs the device name that Connect stored, so the callers check mFile first. It changes nothing
// in mInternal, which lets CloseHandle send empty faults while the stored ones stay.
QvResult QvEngineDriver::ApplyPacketFaults(const QvPacketFaults& aFaults, uint32_t aWindowMs) {
  std::vector<uint8_t> lRecord = aFaults.Encode();
  const uint32_t lWindow = aWindowMs;
  // Six bytes go in front of the encoded faults: the data port in two and the window in four, low
  // byte first. A window of 300 ms (0x012C) becomes 2C 01 00 00.
  lRecord.insert(lRecord.begin(), {uint8_t(GetDataPort()), uint8_t(GetDataPort() >> 8), uint8_t(lWindow),
                                   uint8_t(lWindow >> 8), uint8_t(lWindow >> 16), uint8_t(lWindow >> 24)});
  uintptr_t lInformation = 0;
  // This request goes by device name, not through mFile, and returns its status directly; the
  // error info therefore takes lStatus and not the last error.
  const uint32_t lStatus =
      qvp::InternalDeviceIoControl(mInternal->mDeviceName, InternalEngineTransmitFaults, lRecord.data(),
                                   uint32_t(lRecord.size()), nullptr, 0, &lInformation);
  if (!qvp::IsSuccessStatus(lStatus))
    return SetErrorInfo(kDriverError, QV_RESULT_DRIVER_ERROR, __FILE__, __LINE__, lStatus);
  return QV_RESULT_OK;
}

QvResult QvEngineDriver::Connect(const QvAdapterID& aAdapterID) {
  uint32_t lIndex = 0;
  const QvResult lResult = GetAdapterIndex(aAdapterID, &lIndex);
  if (lResult != QV_RESULT_OK)
    return SetErrorInfo("Invalid adapter ID", lResult, __FILE__, __LINE__, qvp::LastError());
  return Connect(lIndex);
}

// The thread is stopped first because its ReceivePacket uses mFile. If it cannot be stopped, the
// handle stays open and the engine stays connected, so the caller can try again.
QvResult QvEngineDriver::Disconnect() {
  const QvResult lResult = QvEngine::Disconnect();
  if (lResult != QV_RESULT_OK) return lResult;
  CloseHandle();
  return QV_RESULT_OK;
}

// Can be called with nothing open. mFaults keeps its value, so the next Connect applies the faults
// again.
void QvEngineDriver::CloseHandle() {
  // The adapter goes on without this engine's faults.
  if (mInternal->mFile != nullptr && mInternal->mFaults.Any()) ApplyPacketFaults(QvPacketFaults(), 0);
  // The close ends the handle's sends before it returns: their memory is free again.
  if (mInternal->mFile != nullptr) mInternal->mFile->Close();
  mInternal->mFile.reset();
  mInternal->ReleaseTokens();
}

// Without an event the request is synchronous and *aBytes is valid on return. With one, OK may
// only mean that the request was started: the caller waits on the event for its end, and *aBytes
// is not yet meaningful.
QvResult QvEngineDriver::IoControl(uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut,
                                   uint32_t aOutSize, uint32_t* aBytes, QvResultEvent* aEvent) {
  *aBytes = 0;
  // The error reported when no adapter is open.
  uint32_t lError = uint32_t(EBADF);
  if (mInternal->mFile != nullptr) {
    qvp::Completion* lOverlapped =
        aEvent != nullptr ? aEvent->GetOverlapped(mInternal->mFile->GetHandle()) : nullptr;
    if (mInternal->mFile->IoControl(aCode, aIn, aInSize, aOut, aOutSize, aBytes, lOverlapped))
      return QV_RESULT_OK;
    // Fetched right after the failure, before another call can replace it.
    lError = qvp::LastError();
    if (aEvent != nullptr && lError == qvp::kErrorIoPending) return QV_RESULT_OK;
  }
  return SetErrorInfo(kDriverError, QV_RESULT_DRIVER_ERROR, __FILE__, __LINE__, lError);
}

QvResult QvEngineDriver::SetMaximumBandwidth(uint32_t aMaxBandwidth) {
  IoctlEngineSetMaxBandwidthInput lInput;
  lInput.mMaxBandwidth = aMaxBandwidth;
  // The size bits of register 8, as the image sends use them.
  lInput.mPacketSize = GetPacketSize() & PACKET_SIZE_MASK;
  uint8_t lRecord[IoctlEngineSetMaxBandwidthInput::SIZE];
  lInput.Encode(lRecord);
  uint32_t lBytes = 0;
  const QvResult lResult =
      IoControl(IoctlEngineSetMaxBandwidth, lRecord, sizeof(lRecord), nullptr, 0, &lBytes);
  // The base class keeps the new maximum only once the driver has taken it, so GetMaximumBandwidth
  // does not change when the request fails.
  if (lResult != QV_RESULT_OK) return lResult;
  return QvEngine::SetMaximumBandwidth(aMaxBandwidth);
}

// The driver gets bandwidth and packet size in one record, so a new packet size means sending the
// current bandwidth again. ProcessCmdWrite calls this after storing the data, so GetPacketSize
// already returns the new value. The owner's own WriteRegister does not lead here.
void QvEngineDriver::OnRegisterWrite(uint32_t aAddress) {
  QvEngine::OnRegisterWrite(aAddress);
  if (aAddress == REGISTER_PACKET_SIZE) (void)SetMaximumBandwidth(GetMaximumBandwidth());
}

// Starts a send and returns without waiting for it; aEvent tells when it has ended. The buffer and
// the status block must stay valid until then, as the driver works on them through their tokens.
QvResult QvEngineDriver::SendData(const void* aBuffer, uint32_t aBufferSize, uint32_t aAddress,
                                  unsigned short aPort, QvResultEvent* aEvent,
                                  QvEngineSharedMemory* aSharedMemory, bool aConcurrent) {
  QV_ASSERT(aBuffer != 0);
  QV_ASSERT(aEvent != 0);
  // Without an event IoControl would take the request as synchronous.
  if (aEvent == nullptr) return QV_FAIL(this, "No event", QV_RESULT_INVALID_ARGUMENT);
  void* lSharedMemory =
      aSharedMemory != nullptr ? aSharedMemory->GetInternal() : mInternal->mDefaultSharedMemory.GetInternal();
  QV_ASSERT(lSharedMemory != 0);
  if (aBuffer == nullptr || lSharedMemory == nullptr)
    return QV_FAIL(this, "No image buffer", QV_RESULT_INVALID_ARGUMENT);
  // The send record takes the whole 32-bit register, whereas GetPacketSize returns only its low
  // half.
  uint32_t lPacketSize = 0;
  const QvResult lRead = ReadRegister(REGISTER_PACKET_SIZE, &lPacketSize);
  QV_ASSERT(lRead == (0));
  (void)lRead;
  // Built from this call's values alone: sends from several threads keep their own destinations.
  IoctlEngineSendDataInput lInput = qv_engine::MakeSendRecord({.mAddress = aAddress,
                                                               .mPort = aPort,
                                                               .mMulticastGroup = GetMulticastGroup(),
                                                               .mPacketSizeRegister = lPacketSize,
                                                               .mBlockID = GetNextBlockID()},
                                                              aBufferSize, aConcurrent);
  // Despite their names, these two fields carry tokens and not pointers.
  lInput.mImageAddress = mInternal->Token(aBuffer, aBufferSize);
  lInput.mStatusAddress = mInternal->Token(lSharedMemory, SendStatusBlock::SIZE);
  uint8_t lRecord[IoctlEngineSendDataInput::SIZE];
  lInput.Encode(lRecord, sizeof(lRecord));
  uint32_t lBytes = 0;
  return IoControl(IoctlEngineSendData, lRecord, sizeof(lRecord), nullptr, 0, &lBytes, aEvent);
}

// Writes 6 bytes to aEth and 4 to aIp, and only on success. SendIdentification sends no answer
// when this fails, so a host gets none while the link is down.
QvResult QvEngineDriver::GetAddresses(unsigned char* aEth, unsigned char* aIp) {
  QV_ASSERT(aEth != 0);
  QV_ASSERT(aIp != 0);
  uint8_t lOut[IoctlDeviceInfoOutput::SIZE] = {};
  uint32_t lBytes = 0;
  const QvResult lResult = IoControl(IoctlDeviceInfo, nullptr, 0, lOut, sizeof(lOut), &lBytes);
  if (lResult != QV_RESULT_OK) return lResult;
  // A short answer would leave zeros in lOut that look like real addresses.
  if (lBytes < IoctlDeviceInfoOutput::SIZE) return QV_RESULT_DRIVER_ERROR;
  IoctlDeviceInfoOutput lInfo;
  lInfo.Decode(lOut, sizeof(lOut));
  if (lInfo.mLink == 0) return QV_RESULT_NOT_CONNECTED;
  memcpy(aEth, lInfo.mAdapterMAC.data(), 6);
  memcpy(aIp, &lInfo.mHostAddress, 4);
  return QV_RESULT_OK;
}

// *aDataSize is the buffer's capacity on entry and the packet's length on return, never more than
// the capacity. A failed request and a short answer both give QV_RESULT_DRIVER_ERROR, on which Run
// simply asks again and so gets to check whether it should stop.
QvResult QvEngineDriver::ReceivePacket(unsigned char* aData, uint32_t* aDataSize, unsigned short* aDstPort,
                                       uint32_t* aSrcAddr, unsigned short* aSrcPort) {
  QV_ASSERT(aData != 0);
  QV_ASSERT(aDataSize != 0);
  QV_ASSERT((*aDataSize) > 0);
  // Synchronous: the buffer's token lives for this call only.
  qvp::ScopedToken lToken(aData, *aDataSize);
  IoctlEnginePacket lRecord;
  lRecord.mWord0 = lToken.Get();
  lRecord.mWord1 = *aDataSize;
  lRecord.mWord2 = kEngineReceiveWaitMs;
  uint8_t lIn[IoctlEnginePacket::SIZE];
  lRecord.Encode(lIn);
  uint8_t lOut[IoctlEnginePacket::SIZE] = {};
  uint32_t lBytes = 0;
  const QvResult lResult = IoControl(IoctlEnginePacketReceive, lIn, sizeof(lIn), lOut, sizeof(lOut), &lBytes);
  if (lResult != QV_RESULT_OK) return lResult;
  if (lBytes < IoctlEnginePacket::SIZE)
    return QV_FAIL(this, "The driver did not return enough information", QV_RESULT_DRIVER_ERROR);
  IoctlEnginePacket lAnswer;
  // The third word holds both ports, the source in the low half: 0x12345678 means source port
  // 0x5678 and destination port 0x1234.
  lAnswer.Decode(lOut, sizeof(lOut));
  *aDataSize = std::min(lAnswer.mWord0, *aDataSize);
  // Copied as raw bytes, so the address keeps the byte order the driver wrote. SendPacket puts it
  // back the same way, which lets an answer reach its sender without any conversion.
  memcpy(aSrcAddr, lOut + 4, 4);
  *aSrcPort = uint16_t(lAnswer.mWord2);
  *aDstPort = uint16_t(lAnswer.mWord2 >> 16);
  return QV_RESULT_OK;
}

// Synchronous like ReceivePacket: the data need only live for this call. The destination port
// comes before the source port.
QvResult QvEngineDriver::SendPacket(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                                    unsigned short aDstPort, unsigned short aSrcPort) {
  qvp::ScopedToken lToken(const_cast<unsigned char*>(aData), aDataSize);
  IoctlEnginePacket lRecord;
  lRecord.mWord0 = lToken.Get();
  lRecord.mWord1 = aDataSize;
  lRecord.mPort12 = aDstPort;
  lRecord.mPort14 = aSrcPort;
  uint8_t lIn[IoctlEnginePacket::SIZE];
  lRecord.Encode(lIn);
  // Has to follow Encode, which fills the record and would overwrite the address.
  memcpy(lIn + 8, &aAddress, 4);
  uint32_t lBytes = 0;
  return IoControl(IoctlEnginePacketSend, lIn, sizeof(lIn), nullptr, 0, &lBytes);
}

// The flat functions are noexcept, so an exception that left one would end the program.
// QvFlatGuard is given the value to return in that case, here null.
QvEngineDriver* QvEngineDriver_Init() noexcept {
  return QvFlatGuard<QvEngineDriver*>(nullptr, [] { return new QvEngineDriver(); });
}

QvResult QvEngineDriver_GetAdapterID(uint32_t aIndex, QvAdapterID* aId) noexcept {
  if (aId == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION,
                               [&] { return QvEngineDriver::GetAdapterID(aIndex, aId); });
}

QvResult QvEngineDriver_GetAdapterIndex(const QvAdapterID* aId, uint32_t* aIndex) noexcept {
  // Checked before the guard because the call below dereferences aId to form a reference.
  if (aId == nullptr || aIndex == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION,
                               [&] { return QvEngineDriver::GetAdapterIndex(*aId, aIndex); });
}
