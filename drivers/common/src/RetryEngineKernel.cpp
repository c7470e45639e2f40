// Resend requests through the adapter's transmit path.
#include "RetryEngineKernel.h"

// Links the views from the last to the first, so that the first one is handed out first. The loop
// form also copes with a count of 0.
RetryEngineKernel::UDP2Pool::UDP2Pool(uint32_t aCount) : mViews(new UDP2[aCount]) {
  for (uint32_t i = aCount; i-- > 0;) {
    mViews[i].mPool = this;
    mViews[i].mNextFree = mFree;
    mFree = &mViews[i];
  }
  mFreeCount = aCount;
}

RetryEngineKernel::UDP2Pool::~UDP2Pool() { delete[] mViews; }

RetryEngineKernel::UDP2* RetryEngineKernel::UDP2Pool::Allocate() {
  std::lock_guard<std::mutex> lGuard(mLock);
  UDP2* lView = mFree;
  if (lView != nullptr) {
    mFree = lView->mNextFree;
    lView->mNextFree = nullptr;
    --mFreeCount;
  }
  return lView;
}

// The view goes back to the pool it came from, whichever pool that is. Its frame pointer is
// cleared, so the frame has to be released before this call. aView must not be null.
void RetryEngineKernel::UDP2Pool::Free(UDP2* aView) {
  UDP2Pool* lPool = aView->mPool;
  std::lock_guard<std::mutex> lGuard(lPool->mLock);
  aView->InitRawPointer(nullptr);
  aView->mNextFree = lPool->mFree;
  lPool->mFree = aView;
  ++lPool->mFreeCount;
}

uint32_t RetryEngineKernel::UDP2Pool::FreeCount() const {
  std::lock_guard<std::mutex> lGuard(mLock);
  return mFreeCount;
}

RetryEngineKernel::UDP2Pool& RetryEngineKernel::UDP2Pool::Driver() {
  static UDP2Pool sPool(DRIVER_POOL_SIZE);
  return sPool;
}

RetryEngineKernel::RetryEngineKernel(PacketEngine* aPacketEngine, UDP2Pool* aPool)
    : mPacketEngine(aPacketEngine), mPool(aPool != nullptr ? aPool : &UDP2Pool::Driver()) {}

RetryEngineKernel::~RetryEngineKernel() {
  // A frame locked and never released goes back unsent.
  if (mCurrent != nullptr) {
    mPacketEngine->ReleaseTxBuffer(mCurrent->GetRawFrame(), 0, false);
    UDP2Pool::Free(mCurrent);
  }
}

void RetryEngineKernel::SetDeviceAddresses(const Ethernet::EthAddress& aEth, const IP::IPAddress& aIp) {
  mDeviceEthAddress = aEth;
  mDeviceIpAddress = aIp;
}

void RetryEngineKernel::SetHostAddresses(const Ethernet::EthAddress& aEth, const IP::IPAddress& aIp) {
  mHostEthAddress = aEth;
  mHostIpAddress = aIp;
}

// Takes a buffer, then a view for it; without a free view the buffer goes back unsent. Returns the
// place for the UDP data, or null. Only one frame is remembered, so ReleaseTxBuffer has to come
// before the next lock.
uint8_t* RetryEngineKernel::LockTxBuffer(uint32_t aSize, uint32_t aChannel) {
  if (mPacketEngine == nullptr) return nullptr;
  uint8_t* lBuffer = mPacketEngine->LockTxBuffer(false);
  if (lBuffer == nullptr) return nullptr;
  UDP2* lView = mPool->Allocate();
  if (lView == nullptr) {
    mPacketEngine->ReleaseTxBuffer(lBuffer, 0, false);
    return nullptr;
  }
  lView->InitRawPointer(lBuffer);
  lView->Init(mHostEthAddress, mDeviceEthAddress, mHostIpAddress, mDeviceIpAddress,
              uint16_t(mDataPortBase + aChannel), uint16_t(DEVICE_PORT_DATA + aChannel), aSize);
  mCurrent = lView;
  mCurrentSize = FRAME_OVERHEAD + aSize;
  return lView->GetUDPData();
}

// The arguments are ignored: frame and size are those remembered by LockTxBuffer. The frame is
// handed over before Free, which clears the pointer to it. Without a locked frame nothing happens.
void RetryEngineKernel::ReleaseTxBuffer(uint8_t*, uint32_t) {
  if (mCurrent == nullptr) return;
  mPacketEngine->ReleaseTxBuffer(mCurrent->GetRawFrame(), mCurrentSize, false);
  UDP2Pool::Free(mCurrent);
  mCurrent = nullptr;
  mCurrentSize = 0;
}
