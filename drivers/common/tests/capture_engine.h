// A transmitter for tests of the image sender and the host network services: it keeps every frame it
// is asked to send, whole (own header bytes, external image bytes, own trailing bytes), and can refuse
// packets (a full ring) or keep frames in flight until the test lets them go. As a PacketEngine it
// lends one frame buffer at a time and keeps what is sent from it.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "DataSender.h"
#include "DriverIoctl.h"
#include "PacketEngine.h"
#include "TxPacket.h"

namespace qvtest {

using Frame = std::vector<uint8_t>;

class CaptureEngine;

class CapturePacket : public TxPacket {
 public:
  explicit CapturePacket(CaptureEngine& aEngine) : mEngine(aEngine) {
    mCapacity = sizeof(mStorage);
    mBuffer = mStorage;
  }
  SendResult Send(bool aKeepOnFailure) override;

 private:
  friend class CaptureEngine;
  CaptureEngine& mEngine;
  uint8_t mStorage[128] = {};
};

class CaptureEngine : public ITxPacketEngine, public PacketEngine {
 public:
  ~CaptureEngine() override {
    for (TxPacket* lPacket : mIdle) delete lPacket;
  }

  TxPacket* AllocateTxPacket() override {
    if (mNoPackets) return nullptr;
    TxPacket* lPacket;
    if (!mIdle.empty()) {
      lPacket = mIdle.back();
      mIdle.pop_back();
      lPacket->Reset();
    } else {
      lPacket = new CapturePacket(*this);
      ++mAllocated;
    }
    return lPacket;
  }
  void ReleaseTxPacket(TxPacket* aPacket) override { mIdle.push_back(aPacket); }

  // Lets every frame kept in flight go out.
  void ReleaseInFlight() {
    std::vector<ILockable*> lLocks;
    lLocks.swap(mInFlight);
    for (ILockable* lLock : lLocks) lLock->Unlock();
  }

  uint8_t* LockTxBuffer(bool) override {
    if (mNoTxBuffer || mTxLocked) {
      ++mTxRefused;
      return nullptr;
    }
    mTxLocked = true;
    memset(mTxBuffer, 0xEE, sizeof(mTxBuffer));  // stale bytes show through where nothing was written
    return mTxBuffer;
  }
  void ReleaseTxBuffer(uint8_t* aBuffer, uint32_t aSize, bool) override {
    if (aBuffer != mTxBuffer || !mTxLocked) {
      ++mTxForeign;
      return;
    }
    mTxLocked = false;
    if (aSize == 0) {
      ++mTxReturnedUnsent;
      return;
    }
    Frame lFrame(mTxBuffer, mTxBuffer + aSize);
    mFrames.push_back(lFrame);
    if (mOnSend) mOnSend(lFrame);
  }

  std::vector<Frame> mFrames;
  std::vector<TxPacket*> mIdle;
  std::vector<ILockable*> mInFlight;
  bool mRingFull = false;      // every Send fails
  bool mNoPackets = false;     // AllocateTxPacket gives none
  bool mHoldInFlight = false;  // frames with image data stay in flight
  int mAllocated = 0;

  // The PacketEngine side.
  uint8_t mTxBuffer[2048] = {};
  bool mTxLocked = false;
  bool mNoTxBuffer = false;  // LockTxBuffer gives none (no link)
  int mTxRefused = 0;
  int mTxReturnedUnsent = 0;
  int mTxForeign = 0;                         // releases of a buffer that was not lent
  std::function<void(const Frame&)> mOnSend;  // sees each frame as it is sent
};

inline TxPacket::SendResult CapturePacket::Send(bool aKeepOnFailure) {
  if (mEngine.mRingFull) {
    if (aKeepOnFailure) return SEND_FAILED_KEPT;
    CompleteSend();
    return SEND_FAILED_COMPLETED;
  }
  Frame lFrame;
  if (mExternalMemory != nullptr) {
    uint32_t lHeader = mHeaderLength < mDataSize ? mHeaderLength : mDataSize;
    lFrame.assign(mBuffer, mBuffer + lHeader);
    lFrame.insert(lFrame.end(), mExternalMemory + mExternalOffset,
                  mExternalMemory + mExternalOffset + mExternalLength);
    if (mHeaderLength < mDataSize) lFrame.insert(lFrame.end(), mBuffer + mHeaderLength, mBuffer + mDataSize);
  } else {
    lFrame.assign(mBuffer, mBuffer + mDataSize);
  }
  mEngine.mFrames.push_back(std::move(lFrame));
  if (mExternalLock != nullptr) {
    mExternalLock->Lock();
    if (mEngine.mHoldInFlight) {
      mEngine.mInFlight.push_back(mExternalLock);
    } else {
      mExternalLock->Unlock();
    }
  }
  CompleteSend();
  return SEND_QUEUED;
}

// Completions as the engine sees them.
struct CaptureManager : public RequestManager {
  struct Completion {
    void* mRequest;
    uint32_t mResult;
  };
  std::vector<Completion> mCompleted;
  void CompleteRequest(void* aRequest, QvResult aResult, uint32_t) override {
    mCompleted.push_back(Completion{aRequest, aResult});
  }
};

// Resolves every unicast address to one Ethernet address, counting the calls; may fail.
struct FixedARP : public ARPManager {
  FixedARP() : ARPManager(nullptr) {}
  int mCalls = 0;
  bool mFail = false;
  uint32_t GetEthAddress(const IP::IPAddress&, Ethernet::EthAddress* aEth) override {
    ++mCalls;
    if (mFail) return QV_STATUS_TIMEOUT;
    const uint8_t kEth[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    memcpy(aEth->mBytes, kEth, 6);
    return QV_STATUS_SUCCESS;
  }
};

}  // namespace qvtest
