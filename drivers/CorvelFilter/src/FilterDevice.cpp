/*
 * Serves the requests made on a control device object: the object looks up its Device, which
 * passes the work to its engine. A control request is either completed at the end of DeviceControl
 * or, for the image reads, left pending with the engine, and CompleteRequest translates the result
 * when such a request ends. Devices sit on one linked list headed by sDevice and guarded by
 * ListLock, which they join only after their engine has initialised. A thread in the device drives
 * the timeouts and has to stop before the device is taken apart.
 */
#include "FilterDevice.h"

#include <cstring>

#include "FilterAdapter.h"
#include "FilterPackets.h"

namespace corvel {

namespace {

constexpr const char* kDeviceClass = "Device";
Device* sDevice = nullptr;  // the head of the driver's list of devices

}  // namespace

// The lock is a local static, so it is constructed on first use and does not depend on the order
// in which static objects of other files are initialised.
std::shared_mutex& Device::ListLock() {
  static std::shared_mutex sLock;
  return sLock;
}

// Takes no lock itself. The caller must hold ListLock for the search and for as long as it uses
// the result, because the destructor unlinks a device under that lock. Gives nullptr when no
// device matches.
Device* Device::FindByDeviceObject(const ControlDeviceObject* aObject) {
  for (Device* lDevice = sDevice; lDevice != nullptr; lDevice = lDevice->mNext) {
    if (lDevice->mDeviceObject == aObject) return lDevice;
  }
  return nullptr;
}

Device::Device(ControlDeviceObject* aDeviceObject, uint32_t aUnit)
    : mDeviceObject(aDeviceObject), mEngine("CorvelFilter", aUnit), mStatus(QV_STATUS_SUCCESS) {
  gDiagTool.AddTrace(kDeviceClass, this);
  mStatus = mEngine.Init();
  // Statuses with the top bit set are errors, and the cast makes them negative: 0xC0000001 stops
  // here, 0x00000103 goes on. After an error the device is on no list and has no thread; the
  // destructor copes with both.
  if (int32_t(mStatus) < 0) return;
  mStatus = QV_STATUS_SUCCESS;
  // Set before the device joins the list, so a request that finds the device there meets an engine
  // that already has its request manager.
  mEngine.SetRequestManager(this);
  {
    std::unique_lock<std::shared_mutex> lGuard(ListLock());
    mNext = sDevice;
    sDevice = this;
  }
  // The event must exist before the thread starts, since the loop waits on it at once.
  mTimerStop = qvp::CreateEvent(true, false);
  mTimer = std::thread([this] { TimerLoop(); });
}

// Must not be called by a thread that holds ListLock, shared or exclusive, as it takes the lock
// exclusively. The thread is joined first because it uses both the event and the engine; only then
// may the handle be closed.
Device::~Device() {
  if (mTimer.joinable()) {
    qvp::SetEvent(mTimerStop);
    mTimer.join();
  }
  if (mTimerStop != 0) qvp::CloseHandle(mTimerStop);
  std::unique_lock<std::shared_mutex> lGuard(ListLock());
  // lLink points at the link to rewrite, either the head or some mNext, so the first entry needs
  // no special case. With A, B, C on the list and B leaving, it ends at A's mNext, which becomes
  // C. A device that never joined is simply not found.
  for (Device** lLink = &sDevice; *lLink != nullptr; lLink = &(*lLink)->mNext) {
    if (*lLink == this) {
      *lLink = mNext;
      break;
    }
  }
}

// The wait is both the pause and the stop signal. Any status other than a timeout ends the loop,
// so a failed wait ends it too.
void Device::TimerLoop() {
  // Once a second of the clock in force, until the device goes.
  while (qvp::WaitForObject(mTimerStop, 1000).mStatus == qvp::WaitStatus::kTimeout) VerifyTimeout();
}

uint32_t Device::Create(uintptr_t aFile) { return mEngine.Create(aFile); }

uint32_t Device::Close(uintptr_t aFile) { return mEngine.Close(aFile); }

uint32_t Device::CleanUp(uintptr_t aFile) { return mEngine.CleanUp(aFile); }

// Success has two meanings: with a length of 0 nothing is pending and the caller must complete the
// request, with any other length the engine has it and the caller must leave it alone.
uint32_t Device::Read(uintptr_t aFile, uint32_t aLength,
                      const std::shared_ptr<qvp::DriverRequest>& aRequest) {
  if (aLength == 0) return QV_STATUS_SUCCESS;
  // One image of channel 0 into the read buffer, the status record first.
  uint8_t* lBuffer = aRequest != nullptr ? aRequest->Output() : nullptr;
  if (lBuffer == nullptr || aRequest->OutputSize() < aLength) {
    if (aRequest != nullptr) aRequest->Complete(QV_STATUS_INVALID_ARGUMENT, 0);
    return QV_STATUS_INVALID_ARGUMENT;
  }
  // Pending: the request completes when the image is there.
  mEngine.ReceiveData(aFile, 0, lBuffer, aLength, aRequest);
  return QV_STATUS_SUCCESS;
}

uint32_t Device::Write(uintptr_t, uint32_t aLength) {
  return aLength == 0 ? QV_STATUS_SUCCESS : QV_STATUS_NOT_IMPLEMENTED;
}

// The buffer record is looked up by the request's address, so it is deleted while the request is
// still held here. The status and byte count reported are those FilterCompletionStatus derives,
// not the raw result.
void Device::CompleteRequest(const std::shared_ptr<qvp::DriverRequest>& aRequest, uint32_t aResult,
                             uint32_t aInformation) {
  UserBufferInfo::DeleteUserBufferInfo(aRequest.get());
  uint32_t lReturned = 0;
  uint32_t lStatus = FilterCompletionStatus(aResult, aInformation, &lReturned);
  aRequest->Complete(lStatus, lReturned);
}

// A case that breaks is completed by the last line; a case that returns has given the request to
// the engine, and breaking there instead would complete it a second time. A null buffer counts as
// size 0, so the size tests also cover missing buffers. Unknown codes end as not implemented.
void Device::DeviceControl(const std::shared_ptr<qvp::DriverRequest>& aRequest) {
  const uintptr_t lKey = aRequest->File();
  const uint8_t* lIn = aRequest->Input();
  const uint32_t lInSize = lIn != nullptr ? aRequest->InputSize() : 0;
  uint8_t* lOut = aRequest->Output();
  const uint32_t lOutSize = lOut != nullptr ? aRequest->OutputSize() : 0;
  uint32_t lStatus = QV_STATUS_NOT_IMPLEMENTED;
  uint32_t lInformation = 0;
  switch (aRequest->Code()) {
    case IoctlResetDriver:
      lStatus = mEngine.ResetDriver(lKey);
      break;
    case IoctlConnect: {
      IoctlConnectInput lInput;
      // The size must match exactly here, while the read and abort requests also accept a longer
      // input.
      lStatus = lInSize == IoctlConnectInput::SIZE && lInput.Decode(lIn, lInSize)
                    ? mEngine.Connect(lKey, lInput)
                    : QV_STATUS_INVALID_ARGUMENT;
      break;
    }
    case IoctlDetect:
      // One request may send, receive or do both; with both, the status reported is that of the
      // receive. With neither buffer it stays an invalid argument.
      lStatus = QV_STATUS_INVALID_ARGUMENT;
      if (lInSize > 0) lStatus = mEngine.SendDetectPacket(lKey, lIn, lInSize);
      if (lOutSize > 0) lStatus = mEngine.ReceiveDetectPacket(lKey, lOut, lOutSize, &lInformation);
      break;
    case IoctlDetectFlush:
      mEngine.FlushDetectQueue();
      lStatus = QV_STATUS_SUCCESS;
      break;
    case IoctlSetTimeout: {
      IoctlSetTimeoutInput lInput;
      lStatus = lInput.Decode(lIn, lInSize) ? mEngine.SetTimeout(lKey, lInput) : QV_STATUS_INVALID_ARGUMENT;
      break;
    }
    case IoctlReadData3: {
      IoctlReadData3Input lInput;
      if (!lInput.Decode(lIn, lInSize)) {
        lStatus = QV_STATUS_INVALID_ARGUMENT;
        break;
      }
      // The record ties the caller's buffer to this request and has to exist before the engine
      // gets the buffer. It stays until CompleteRequest deletes it, so nothing here frees it after
      // the hand-over.
      uint32_t lMade =
          UserBufferInfo::Create(aRequest.get(), lInput.mSharedMemory, lInput.mBuffer, lInput.mBufferSize);
      if (lMade != QV_STATUS_SUCCESS) {
        lStatus = lMade;
        break;
      }
      UserBufferInfo* lRecord = UserBufferInfo::FindUserBufferInfo(aRequest.get());
      DataReceiverSetting lSetting;
      lSetting.Decode(lInput.mSettings.data(), IoctlReadData3Input::SETTINGS_SIZE);
      mEngine.ReceiveData(lKey, lInput.mChannelKey, lRecord->GetBuffer(), lRecord->GetBufferSize(),
                          lRecord->GetSharedMemory(), aRequest, lSetting);
      return;
    }
    // The first comparison refuses an input without data and also keeps the unsigned subtraction
    // in the second from wrapping to a huge size.
    case IoctlPacketData: {
      // More data than a transmit buffer holds behind the headers is refused.
      if (lInSize <= IoctlPacketDataInput::HEADER_SIZE ||
          lInSize - IoctlPacketDataInput::HEADER_SIZE > Context::MAX_DATA_PACKET) {
        lStatus = QV_STATUS_INVALID_ARGUMENT;
        break;
      }
      // The channel key is the first four bytes, copied because the input need not be aligned. Of
      // an accepted 104-byte input, bytes 0 to 3 name the channel and the 100 bytes from offset 4
      // go to the engine.
      uint32_t lChannel = 0;
      memcpy(&lChannel, lIn, 4);
      lStatus = mEngine.SendDataPacket(lKey, lChannel, lIn + 4, lInSize - 4);
      break;
    }
    case IoctlReadData: {
      IoctlReadDataInput lInput;
      if (lInSize < IoctlReadDataInput::SIZE || !lInput.Decode(lIn, lInSize)) {
        lStatus = QV_STATUS_INVALID_ARGUMENT;
        break;
      }
      // Without an output buffer there is nothing to wait for, so the request ends at once with
      // success instead of staying pending.
      if (lOutSize == 0) {
        lStatus = QV_STATUS_SUCCESS;
        break;
      }
      mEngine.ReceiveData(lKey, lInput.mChannelKey, lOut, lOutSize, aRequest);
      return;
    }
    case IoctlOutputChannel:
      lStatus = QV_STATUS_SUCCESS;
      break;
    case IoctlDeviceInfo:
      if (lOutSize < IoctlDeviceInfoOutput::SIZE) {
        lStatus = QV_STATUS_INVALID_ARGUMENT;
        break;
      }
      // The address alone; the rest of the record is zero.
      memset(lOut, 0, IoctlDeviceInfoOutput::SIZE);
      memcpy(lOut, mEngine.HostMac().mBytes, 6);
      lInformation = IoctlDeviceInfoOutput::SIZE;
      lStatus = QV_STATUS_SUCCESS;
      break;
    // Works like IoctlReadData3, with a single option flag in place of the block of settings; any
    // nonzero option counts as true.
    case IoctlReadData2: {
      IoctlReadData2Input lInput;
      if (lInSize < IoctlReadData2Input::SIZE || !lInput.Decode(lIn, lInSize)) {
        lStatus = QV_STATUS_INVALID_ARGUMENT;
        break;
      }
      uint32_t lMade =
          UserBufferInfo::Create(aRequest.get(), lInput.mSharedMemory, lInput.mBuffer, lInput.mBufferSize);
      if (lMade != QV_STATUS_SUCCESS) {
        lStatus = lMade;
        break;
      }
      UserBufferInfo* lRecord = UserBufferInfo::FindUserBufferInfo(aRequest.get());
      mEngine.ReceiveData(lKey, lInput.mChannelKey, lRecord->GetBuffer(), lRecord->GetBufferSize(),
                          lRecord->GetSharedMemory(), aRequest, lInput.mOption != 0);
      return;
    }
    case IoctlReceiverAbort: {
      IoctlReceiverAbortInput lInput;
      lStatus = lInSize >= IoctlReceiverAbortInput::SIZE && lInput.Decode(lIn, lInSize)
                    ? mEngine.AbortRequests(lKey, lInput.mChannelKey)
                    : QV_STATUS_INVALID_ARGUMENT;
      break;
    }
    default:
      break;
  }
  // A byte count is reported only with success, so a count left by a failed detect receive does
  // not reach the caller.
  aRequest->Complete(lStatus, lStatus == QV_STATUS_SUCCESS ? lInformation : 0);
}

DeviceWrapper::DeviceWrapper(ControlDeviceObject* aDeviceObject, uint32_t aUnit)
    : mDevice(std::make_unique<Device>(aDeviceObject, aUnit)) {
  // A device that failed to construct is dropped at once, so a null mDevice is how the wrapper's
  // other methods recognise the failure.
  if (int32_t(mDevice->ConstructionStatus()) < 0) {
    gDiagTool.AddTrace("DeviceWrapper", "DeviceWrapper", "Device::Device failed");
    mDevice.reset();
  }
}

DeviceWrapper::~DeviceWrapper() = default;

void DeviceWrapper::SetPacketEngine(Adapter* aAdapter) {
  if (mDevice != nullptr) mDevice->GetEngine().SetPacketEngine(aAdapter);
}

// The status is preset for the case that no device is found, since the lambda then does not run.
// It writes to a local by reference, so it has to run before WithDevice returns.
uint32_t ControlDeviceObject::Open(uintptr_t aFile) {
  uint32_t lStatus = QV_STATUS_NO_DEVICE_AVAILABLE;
  Device::WithDevice(this, [&](Device& aDevice) { lStatus = aDevice.Create(aFile); });
  return lStatus;
}

void ControlDeviceObject::Close(uintptr_t aFile) {
  Device::WithDevice(this, [&](Device& aDevice) { aDevice.Close(aFile); });
}

void ControlDeviceObject::CleanUp(uintptr_t aFile) {
  Device::WithDevice(this, [&](Device& aDevice) { aDevice.CleanUp(aFile); });
}

void ControlDeviceObject::Dispatch(const std::shared_ptr<qvp::DriverRequest>& aRequest) {
  const uintptr_t lFile = aRequest->File();
  switch (aRequest->Kind()) {
    case qvp::RequestKind::kRead: {
      // A read of no bytes ends at once; any other stays pending for one image of channel 0 (Read
      // completes a request it refuses itself).
      const uint32_t lLength = aRequest->OutputSize();
      const uint32_t lStatus = Read(lFile, lLength, aRequest);
      if (lLength == 0 || lStatus != QV_STATUS_SUCCESS) aRequest->Complete(lStatus, 0);
      return;
    }
    case qvp::RequestKind::kWrite:
      aRequest->Complete(Write(lFile, aRequest->InputSize()), 0);
      return;
    case qvp::RequestKind::kControl:
      break;
  }
  // False means the lambda did not run and nobody else will answer the request, so it is completed
  // here.
  if (!Device::WithDevice(this, [&](Device& aDevice) { aDevice.DeviceControl(aRequest); }))
    aRequest->Complete(QV_STATUS_NO_DEVICE_AVAILABLE, 0);
}

uint32_t ControlDeviceObject::Read(uintptr_t aFile, uint32_t aLength,
                                   const std::shared_ptr<qvp::DriverRequest>& aRequest) {
  uint32_t lStatus = QV_STATUS_NO_DEVICE_AVAILABLE;
  Device::WithDevice(this, [&](Device& aDevice) { lStatus = aDevice.Read(aFile, aLength, aRequest); });
  return lStatus;
}

uint32_t ControlDeviceObject::Write(uintptr_t aFile, uint32_t aLength) {
  uint32_t lStatus = QV_STATUS_NO_DEVICE_AVAILABLE;
  Device::WithDevice(this, [&](Device& aDevice) { lStatus = aDevice.Write(aFile, aLength); });
  return lStatus;
}

}  // namespace corvel
