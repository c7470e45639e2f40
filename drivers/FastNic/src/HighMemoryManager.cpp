// The performance driver's use of the high-memory buffer pool.
#include "HighMemoryManager.h"

#include <qvp/trace.h>

#include <cstring>

#include "DriverIoctl.h"

namespace {
// Writes the value in the host's byte order. memcpy allows any alignment, but nothing checks the
// range, so the record must already hold aAt + 4 bytes.
void HighPut32(std::vector<uint8_t>& aRecord, size_t aAt, uint32_t aValue) {
  memcpy(&aRecord[aAt], &aValue, 4);
}
}  // namespace

HighMemoryManager::~HighMemoryManager() {
  if (IsConnected()) Disconnect();
}

// Sizes the records that all later calls reuse. StartRequest takes a non-empty mUnlockRequest as
// the sign that this has run.
uint32_t HighMemoryManager::Init() {
  mAllocateRequest.assign(16, 0);
  mAllocateReply.assign(16, 0);
  mLockRequest.assign(16, 0);
  mLockReply.assign(LOCK_REPLY_SIZE, 0);
  mUnlockRequest.assign(UNLOCK_REQUEST_SIZE, 0);
  return QV_STATUS_SUCCESS;
}

bool HighMemoryManager::IsRunning() {
  std::lock_guard<std::mutex> lGuard(mSlotLock);
  return mSlotTaken;
}

// The notify comes after the lock is dropped, so the woken thread does not run straight into a
// held mutex. One waiter is enough, as the slot admits one request.
void HighMemoryManager::FreeSlot() {
  {
    std::lock_guard<std::mutex> lGuard(mSlotLock);
    mSlotTaken = false;
  }
  mSlotFree.notify_one();
}

// Waits without a timeout for the single slot, connects if needed and allocates each index from
// aFirst to aLast inclusive. On success the slot stays taken until StopRequest; on failure it is
// freed here.
uint32_t HighMemoryManager::StartRequest(uint32_t aSize, uint32_t aFirst, uint32_t aLast) {
  if (aSize == 0 || aFirst > aLast) {
    qvp::Trace("StartRequest - return QV_STATUS_INVALID_ARGUMENT\n");
    return QV_STATUS_INVALID_ARGUMENT;
  }
  {
    std::unique_lock<std::mutex> lLock(mSlotLock);
    mSlotFree.wait(lLock, [this] { return !mSlotTaken; });
    mSlotTaken = true;
  }
  if (mUnlockRequest.empty()) Init();
  if (!IsConnected()) {
    uint32_t lStatus = Connect();
    if (lStatus != QV_STATUS_SUCCESS) {
      FreeSlot();
      return lStatus;
    }
  }
  // The index has 64 bits because with aLast at 0xFFFFFFFF a 32-bit one would wrap to 0 and never
  // end the loop.
  for (uint64_t lIndex = aFirst; lIndex <= aLast; ++lIndex) {
    uint32_t lStatus = AllocateBuffer(uint32_t(lIndex), aSize, false, true);
    if (lStatus != QV_STATUS_SUCCESS) {
      FreeSlot();
      return lStatus;
    }
  }
  mBufferSize = aSize;
  mCurrent = aFirst;
  mLast = aLast;
  return QV_STATUS_SUCCESS;
}

uint32_t HighMemoryManager::Connect() {
  mLower = qvp::OpenDriver(LOWER_DEVICE);
  uint32_t lStatus =
      qvp::InternalDeviceIoControl(LOWER_DEVICE, IOCTL_INTERFACE, nullptr, 0, nullptr, 0, &mInformation);
  if (mLower == nullptr || !qvp::IsSuccessStatus(lStatus) || mInformation == 0) {
    // No pool, or one that refused: unconnected, the next request tries again.
    mLower.reset();
    // The call may succeed while the device did not open or no interface came back; its status
    // would then read as success, so not-found is returned instead.
    return !qvp::IsSuccessStatus(lStatus) ? lStatus : qvp::kStatusObjectNameNotFound;
  }
  mInterface = reinterpret_cast<HighMemoryInterface*>(mInformation);
  return QV_STATUS_SUCCESS;
}

// Uses mInterface unchecked, so the manager must be connected. The interface is released while the
// device that supplied it is still held open.
void HighMemoryManager::Disconnect() {
  mInterface->Release();
  mInterface = nullptr;
  mLower.reset();
}

// The record holds the index at 0, flags at 4 and the size at 8. StartRequest passes false and
// true, which gives flags 2. Negative statuses pass through; zero and positive ones become
// QV_STATUS_SUCCESS.
uint32_t HighMemoryManager::AllocateBuffer(uint32_t aIndex, uint32_t aSize, bool aFirstFlag,
                                           bool aSecondFlag) {
  std::fill(mAllocateRequest.begin(), mAllocateRequest.end(), 0);
  HighPut32(mAllocateRequest, 0, aIndex);
  HighPut32(mAllocateRequest, 4, (aFirstFlag ? 1u : 0u) | (aSecondFlag ? 2u : 0u));
  HighPut32(mAllocateRequest, 8, aSize);
  int32_t lStatus = mInterface->AllocateBuffer(mAllocateRequest.data(), mAllocateReply.data());
  return lStatus < 0 ? uint32_t(lStatus) : QV_STATUS_SUCCESS;
}

// A failure ends the whole request and frees the slot, so the caller no longer owns it.
uint32_t HighMemoryManager::LockBuffer(uint32_t aIndex) {
  std::fill(mLockRequest.begin(), mLockRequest.end(), 0);
  HighPut32(mLockRequest, 0, aIndex);
  int32_t lStatus = mInterface->LockBuffer(mLockRequest.data(), mLockReply.data());
  if (lStatus < 0) {
    StopRequest();
    return uint32_t(lStatus);
  }
  uint64_t lAddress;
  memcpy(&lAddress, mLockReply.data(), 8);
  mAddress = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(lAddress));
  return QV_STATUS_SUCCESS;
}

// Must follow the lock of the same buffer: the status area handed back is copied from the last
// lock's reply.
uint32_t HighMemoryManager::UnlockBuffer(uint32_t aIndex, uint32_t aResult, uint32_t aBytes) {
  std::fill(mUnlockRequest.begin(), mUnlockRequest.end(), 0);
  HighPut32(mUnlockRequest, 0, aIndex);
  HighPut32(mUnlockRequest, 4, aResult == 0 ? 1 : 0);
  HighPut32(mUnlockRequest, 8, aResult);
  HighPut32(mUnlockRequest, 12, aBytes);
  memcpy(mUnlockRequest.data() + 16, mLockReply.data() + 16, STATUS_AREA);
  int32_t lStatus = mInterface->UnlockBuffer(mUnlockRequest.data());
  mAddress = nullptr;
  if (lStatus < 0) {
    StopRequest();
    return uint32_t(lStatus);
  }
  return QV_STATUS_SUCCESS;
}

uint32_t HighMemoryManager::LockCurrentBuffer() { return LockBuffer(mCurrent); }

uint32_t HighMemoryManager::UnlockCurrentBuffer(uint32_t aResult, uint32_t aBytes) {
  return UnlockBuffer(mCurrent, aResult, aBytes);
}

// For a request over 2 to 4 this returns true at 2 and at 3, then at 4 ends the request and
// returns false.
bool HighMemoryManager::GoToNextBuffer() {
  if (mCurrent < mLast) {
    ++mCurrent;
    return true;
  }
  StopRequest();
  return false;
}

// The fields are cleared before the slot is freed, since a waiting StartRequest may set them as
// soon as it gets the slot.
void HighMemoryManager::StopRequest() {
  mBufferSize = 0;
  mCurrent = 0;
  mLast = 0;
  FreeSlot();
}
