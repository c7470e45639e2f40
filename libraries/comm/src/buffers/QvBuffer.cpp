// QvBuffer: frames move free -> locked for writing -> ready -> locked for reading -> free, under one
// gate; completed receptions are collected in locking order by the threads that call the queue.
#include "QvBuffer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <typeinfo>
#include <vector>

#include <qvp/clock.h>
#include <qvp/thread_id.h>
#include <qvp/trace.h>

#include "FrameBuffer.h"
#include "QvGate.h"
#include "QvMemoryManager.h"
#include "QvPerfMonitor.h"

namespace {

// Wait point 0: a reader waits for a writer to lock a frame. Wait point 1: a thread waits while
// another one waits for the write frame's reception to end.
enum { WP_WRITER = 0, WP_COMPLETION = 1, WP_QTY = 2 };

constexpr uint32_t kMaxQueuedBufferCount = 3;
constexpr uint32_t kDefaultCacheCount = 16;
// How long destruction waits, all frames together, for receptions its owner should have aborted.
constexpr int64_t kInFlightBound100ns = 5000 * 10000LL;

const char kInvalidArgument[] = "Invalid argument";
const char kCompletedWithError[] = "Buffer completed with error.  See the result code.";

// The gate as a lock for a condition variable and for blocking calls: unlock leaves it completely
// (however often the thread entered it), lock enters it as often again.
class GateLockable {
 public:
  explicit GateLockable(QvGate& aGate) : mGate(aGate) {}
  void unlock() {
    mCount = mGate.GetLockCount();
    QV_ASSERT(mCount == 1);
    for (unsigned i = 0; i < mCount; ++i) mGate.Leave();
  }
  void lock() {
    for (unsigned i = 0; i < mCount; ++i) mGate.Enter();
  }

 private:
  QvGate& mGate;
  unsigned mCount = 0;
};

// Leaves the gate for a block that blocks, and enters it again on every way out.
class GateRelease {
 public:
  explicit GateRelease(QvGate& aGate) : mLockable(aGate) { mLockable.unlock(); }
  ~GateRelease() { mLockable.lock(); }
  GateRelease(const GateRelease&) = delete;
  GateRelease& operator=(const GateRelease&) = delete;

 private:
  GateLockable mLockable;
};

// mReadLock, an auto-reset event, held as a lock for a block (aEntered: the caller already took it).
class ReadLock {
 public:
  explicit ReadLock(QvEvent& aEvent, bool aEntered = false) : mEvent(aEvent) {
    if (!aEntered) mEvent.Enter();
  }
  ~ReadLock() { mEvent.Leave(); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  QvEvent& mEvent;
};

// Says, under the gate and for a block, that the holder of mReadLock may leave the gate to wait.
class MayWaitWithReadLock {
 public:
  explicit MayWaitWithReadLock(bool& aFlag, bool aMayWait = true) : mFlag(aFlag), mMayWait(aMayWait) {
    if (mMayWait) mFlag = true;
  }
  ~MayWaitWithReadLock() {
    if (mMayWait) mFlag = false;
  }
  MayWaitWithReadLock(const MayWaitWithReadLock&) = delete;
  MayWaitWithReadLock& operator=(const MayWaitWithReadLock&) = delete;

 private:
  bool& mFlag;
  bool mMayWait;
};

// Frames whose reception had not ended when their buffer went. A receiver may still write into them,
// so they are never freed; the list keeps them accounted for.
void KeepOrphan(FrameBuffer* aFrame) {
  static std::mutex* sLock = new std::mutex();
  static std::vector<FrameBuffer*>* sOrphans = new std::vector<FrameBuffer*>();
  std::lock_guard<std::mutex> lLock(*sLock);
  sOrphans->push_back(aFrame);
  qvp::Trace("QvBuffer: a reception still runs into frame %p at destruction; its memory stays allocated",
             static_cast<void*>(aFrame));
}

}  // namespace

struct QvBufferInternal : public QvObject {
  struct WaitPoint {
    uint32_t mWaiter = 0;  // the waiting thread, 0 when none
    uint32_t mAbortCount = 0;
    QvResult mWakeResult = QV_RESULT_OK;
    uint64_t mWakeCount = 0;  // tells a waiter that it was woken
  };

  explicit QvBufferInternal(QvBuffer& aOwner, uint32_t aCapacity) : mOwner(aOwner), mCapacity(aCapacity) {}

  QvBuffer& mOwner;
  uint32_t mCapacity;
  uint32_t mQueueSize = 1;
  std::deque<FrameBuffer*> mCurrentBuffers;  // ready, oldest first
  uint32_t mMaxQueuedBufferCount = kMaxQueuedBufferCount;
  std::deque<FrameBuffer*> mQueuedBuffers;  // locked for writing behind mWriteBuffer
  std::deque<QvPerfMonitor*> mQueuedPerfMonitors;
  std::atomic<bool> mQueueMode{false};
  std::vector<FrameBuffer*> mReadBuffers;  // in locking order
  FrameBuffer* mWriteBuffer = nullptr;
  QvPerfMonitor* mWritePerfMonitor = nullptr;
  std::vector<FrameBuffer*> mFreeBuffers;  // a stack: the last one returned is reused first
  // Lock order: mReadLock, then mGate.
  QvGate mGate;
  QvEvent mReadLock{false, true};
  QvMemoryManager* mMemoryManager = nullptr;
  QvSimpleMemoryManager* mDefaultMemoryManager = nullptr;
  WaitPoint mWaitPoint[WP_QTY];
  std::condition_variable_any mWaitPointChanged;
  bool mCompleting = false;
  // The holder of mReadLock may leave the gate to wait (a waiting read, a reconfiguration): a read
  // that must not wait does not queue behind it.
  bool mReadLockHolderMayWait = false;

  // A read that must not wait takes mReadLock only from a holder that does not wait itself: false when
  // the holder may wait.
  bool EnterReadLockWithoutWaiting();

  // Everything below runs with mGate held.

  FrameBuffer* GetFreeFrame();
  void FreeFrame(FrameBuffer* aFrame);
  void ReturnReadyFrames();
  FrameBuffer* TakeWriteFrame(uint32_t aFlags, QvPerfMonitor* aPerfMonitor);
  void UntakeWriteFrame(FrameBuffer* aFrame);
  QvResult TakeReadFrame(uint32_t aFlags);
  QvResult CompleteWriteFrame();
  void FreeAllFrames();
  void ReleaseWriteFramesAtEnd();
  QvResult WaitAtPoint(int aWP);
  void WakeWaitPoint(int aWP, QvResult aResult);
  void AbortWaitPoint(int aWP);

  bool IsLockedForRead(const FrameBuffer* aFrame) const {
    return std::find(mReadBuffers.begin(), mReadBuffers.end(), aFrame) != mReadBuffers.end();
  }
  // The frame named by an identifier, when it is one of this buffer's; else null.
  FrameBuffer* Find(void* aID) const;
  // The frame locked for reading named by aID, or the one locked last (aLast); null when none.
  FrameBuffer* ReadFrame(void* aID, bool aLast) const;
};

bool QvBufferInternal::EnterReadLockWithoutWaiting() {
  for (;;) {
    if (mReadLock.IsSignaled()) return true;
    {
      QvGateLock lLock(mGate);
      if (mReadLockHolderMayWait) return false;
    }
    // The holder is a read that does not wait, or one about to say whether it may: either leaves the
    // lock or says so at once.
    std::this_thread::yield();
  }
}

FrameBuffer* QvBufferInternal::Find(void* aID) const {
  FrameBuffer* lFrame = static_cast<FrameBuffer*>(aID);
  if (lFrame == nullptr) return nullptr;
  if (lFrame == mWriteBuffer) return lFrame;
  for (const auto* lList : {&mQueuedBuffers, &mCurrentBuffers}) {
    if (std::find(lList->begin(), lList->end(), lFrame) != lList->end()) return lFrame;
  }
  for (const auto* lList : {&mReadBuffers, &mFreeBuffers}) {
    if (std::find(lList->begin(), lList->end(), lFrame) != lList->end()) return lFrame;
  }
  return nullptr;
}

FrameBuffer* QvBufferInternal::ReadFrame(void* aID, bool aLast) const {
  if (mReadBuffers.empty()) return nullptr;
  if (aLast) return mReadBuffers.back();
  FrameBuffer* lFrame = static_cast<FrameBuffer*>(aID);
  QV_ASSERT(IsLockedForRead(lFrame));
  return IsLockedForRead(lFrame) ? lFrame : nullptr;
}

FrameBuffer* QvBufferInternal::GetFreeFrame() {
  if (!mFreeBuffers.empty()) {
    FrameBuffer* lFrame = mFreeBuffers.back();
    mFreeBuffers.pop_back();
    return lFrame;
  }
  FrameBuffer* lFrame = nullptr;
  try {
    lFrame = QV_NEW FrameBuffer(mCapacity, mMemoryManager);
  } catch (const std::bad_alloc&) {
  }
  if (lFrame == nullptr) QV_THROW("Not enough memory", QV_RESULT_NOT_ENOUGH_MEMORY);
  return lFrame;
}

void QvBufferInternal::FreeFrame(FrameBuffer* aFrame) {
  // A frame a reader held across a change of capacity or manager is not of this buffer any more.
  if (aFrame->GetCapacity() != mCapacity || aFrame->GetMemoryManager() != mMemoryManager) {
    delete aFrame;
    return;
  }
  mFreeBuffers.push_back(aFrame);
}

void QvBufferInternal::ReturnReadyFrames() {
  for (FrameBuffer* lFrame : mCurrentBuffers) mFreeBuffers.push_back(lFrame);
  mCurrentBuffers.clear();
}

FrameBuffer* QvBufferInternal::TakeWriteFrame(uint32_t aFlags, QvPerfMonitor* aPerfMonitor) {
  FrameBuffer* lFrame = nullptr;
  if ((aFlags & QvBuffer::FLAG_NO_DOUBLE_BUFFER) == 0) {
    // Normally one pass; the state is looked at again after waiting for a completion, as other
    // threads may have collected frames meanwhile.
    for (;;) {
      if (mWriteBuffer == nullptr) {
        lFrame = GetFreeFrame();
        mWriteBuffer = lFrame;
        mWritePerfMonitor = aPerfMonitor;
        break;
      }
      if (mQueuedBuffers.size() < mMaxQueuedBufferCount) {
        lFrame = GetFreeFrame();
        mQueuedBuffers.push_back(lFrame);
        mQueuedPerfMonitors.push_back(aPerfMonitor);
        break;
      }
      QvResult lResult = CompleteWriteFrame();
      if (lResult != QV_RESULT_OK) QV_THROW(kCompletedWithError, lResult);
    }
  } else {
    while (mWriteBuffer != nullptr) CompleteWriteFrame();
    QV_ASSERT(mQueuedBuffers.empty());
    if (!mReadBuffers.empty()) QV_THROW("Cannot write and read at same time", QV_RESULT_STATE_ERROR);
    if (!mCurrentBuffers.empty()) {
      // The oldest unread frame is written over.
      lFrame = mCurrentBuffers.front();
      mCurrentBuffers.pop_front();
    } else {
      lFrame = GetFreeFrame();
    }
    mWriteBuffer = lFrame;
    mWritePerfMonitor = aPerfMonitor;
  }
  WakeWaitPoint(WP_WRITER, QV_RESULT_OK);
  return lFrame;
}

void QvBufferInternal::UntakeWriteFrame(FrameBuffer* aFrame) {
  if (aFrame == mWriteBuffer) {
    mWriteBuffer = nullptr;
    mWritePerfMonitor = nullptr;
  } else if (!mQueuedBuffers.empty() && mQueuedBuffers.back() == aFrame) {
    mQueuedBuffers.pop_back();
    mQueuedPerfMonitors.pop_back();
  } else {
    return;
  }
  mFreeBuffers.push_back(aFrame);
}

QvResult QvBufferInternal::TakeReadFrame(uint32_t aFlags) {
  if ((aFlags & QvBuffer::FLAG_NO_WAIT) != 0) {
    // Its callers (a display between two paints, a dialog's snapshot) poll: held behind a reception
    // still running, they would freeze for as long as the device takes to send an image. A reader that
    // must see every frame asks for FLAG_OLDEST_OR_NEXT.
    if (mCurrentBuffers.empty()) {
      // A reception that has already ended is collected, which takes no wait; one still running, or
      // one another thread already waits for, is not.
      QvResult lEnded = QV_RESULT_OK;
      if (mWriteBuffer == nullptr || mCompleting || !mWriteBuffer->WaitForCompletion(0, &lEnded))
        QV_THROW("No available data", QV_RESULT_NO_AVAILABLE_DATA);
      const QvResult lResult = CompleteWriteFrame();
      if (lResult != QV_RESULT_OK) return lResult;
      if (mCurrentBuffers.empty()) QV_THROW("No available data", QV_RESULT_NO_AVAILABLE_DATA);
    }
    mReadBuffers.push_back(mCurrentBuffers.front());
    mCurrentBuffers.pop_front();
    return QV_RESULT_OK;
  }
  for (;;) {
    if ((aFlags & QvBuffer::FLAG_OLDEST_OR_NEXT) != 0 && !mCurrentBuffers.empty()) break;
    QvResult lResult = QV_RESULT_OK;
    if (mWriteBuffer != nullptr) {
      ReturnReadyFrames();
      lResult = CompleteWriteFrame();
    } else {
      ReturnReadyFrames();
      if ((aFlags & QvBuffer::FLAG_ERROR_IF_EMPTY) != 0)
        QV_THROW("No available data", QV_RESULT_NO_AVAILABLE_DATA);
      WaitAtPoint(WP_WRITER);
      if (mWriteBuffer != nullptr) lResult = CompleteWriteFrame();
    }
    if (lResult != QV_RESULT_OK) return lResult;
    // Another thread may have collected the frame this one waited for, or it failed there: wait for
    // the next one rather than take from an empty queue.
    if (!mCurrentBuffers.empty()) break;
  }
  mReadBuffers.push_back(mCurrentBuffers.front());
  mCurrentBuffers.pop_front();
  return QV_RESULT_OK;
}

QvResult QvBufferInternal::CompleteWriteFrame() {
  QV_ASSERT(mWriteBuffer != nullptr);
  if (mCompleting) return WaitAtPoint(WP_COMPLETION);
  FrameBuffer* lFrame = mWriteBuffer;
  QvPerfMonitor* lMonitor = mWritePerfMonitor;
  QvResult lResult;
  mCompleting = true;
  {
    GateRelease lRelease(mGate);
    lResult = lFrame->WaitForCompletion();
  }
  mCompleting = false;
  // Whoever else came meanwhile waited at wait point 1 and changed nothing of the write frame.
  QV_ASSERT(mWriteBuffer == lFrame);

  // The next queued frame becomes the write frame.
  mWriteBuffer = nullptr;
  mWritePerfMonitor = nullptr;
  if (!mQueuedBuffers.empty()) {
    mWriteBuffer = mQueuedBuffers.front();
    mWritePerfMonitor = mQueuedPerfMonitors.front();
    mQueuedBuffers.pop_front();
    mQueuedPerfMonitors.pop_front();
  }
  if (lResult != QV_RESULT_OK) {
    // The record's own status, when it has one, says more than the event's result.
    uint32_t lStatus = SharedLoad(lFrame->GetRecord().Status);
    if (lStatus != QV_RESULT_OK) lResult = lStatus;
  }
  if (lMonitor != nullptr) {
    // The reception has ended: its record's counts are final, and the channel's monitor keeps them
    // where any thread may read them, unlike the frame, which its reader holds.
    const DriverSharedMemory& lRecord = lFrame->GetRecord();
    lMonitor->AddPackets(SharedLoad(lRecord.LostPacketCount),
                         SharedLoad(lRecord.ExpectedResendCount) + SharedLoad(lRecord.UnexpectedResendCount));
  }
  // A thread parked behind this one gets the same result.
  WakeWaitPoint(WP_COMPLETION, lResult);
  QvResult lEnd = lFrame->EndWrite();
  QV_ASSERT(lEnd == 0);
  (void)lEnd;

  if (lResult != QV_RESULT_OK) {
    mFreeBuffers.push_back(lFrame);
    if (lMonitor != nullptr && lResult != QV_RESULT_ABORTED) lMonitor->AddImage(false);
    return QV_FAIL(&mOwner, kCompletedWithError, lResult);
  }
  mOwner.ClearErrorInfo();
  if (mQueueMode && mCurrentBuffers.size() >= mQueueSize) {
    // Queue mode keeps the oldest frames: the new one is dropped.
    mFreeBuffers.push_back(lFrame);
  } else {
    while (mCurrentBuffers.size() >= mQueueSize) {
      mFreeBuffers.push_back(mCurrentBuffers.front());
      mCurrentBuffers.pop_front();
    }
    mCurrentBuffers.push_back(lFrame);
  }
  if (lMonitor != nullptr) lMonitor->AddImage(true);
  return QV_RESULT_OK;
}

void QvBufferInternal::FreeAllFrames() {
  while (mWriteBuffer != nullptr) CompleteWriteFrame();
  QV_ASSERT(mQueuedBuffers.empty());
  QV_ASSERT(mReadBuffers.empty());
  QV_ASSERT(mWriteBuffer == nullptr);
  for (FrameBuffer* lFrame : mCurrentBuffers) delete lFrame;
  mCurrentBuffers.clear();
  for (FrameBuffer* lFrame : mFreeBuffers) delete lFrame;
  mFreeBuffers.clear();
}

void QvBufferInternal::ReleaseWriteFramesAtEnd() {
  std::vector<FrameBuffer*> lInFlight;
  if (mWriteBuffer != nullptr) lInFlight.push_back(mWriteBuffer);
  lInFlight.insert(lInFlight.end(), mQueuedBuffers.begin(), mQueuedBuffers.end());
  mWriteBuffer = nullptr;
  mWritePerfMonitor = nullptr;
  mQueuedBuffers.clear();
  mQueuedPerfMonitors.clear();
  // Nothing is signalled here: a frame completes only when its reception ends, and none is counted.
  qvp::Deadline lDeadline(kInFlightBound100ns);
  for (FrameBuffer* lFrame : lInFlight) {
    uint32_t lLeftMs = uint32_t((lDeadline.Remaining100ns() + 9999) / 10000);
    QvResult lResult;
    if (lFrame->WaitForCompletion(lLeftMs, &lResult)) {
      lFrame->EndWrite();
      delete lFrame;
    } else {
      KeepOrphan(lFrame);
    }
  }
}

QvResult QvBufferInternal::WaitAtPoint(int aWP) {
  QV_ASSERT(aWP < WP_QTY);
  WaitPoint& lPoint = mWaitPoint[aWP];
  QV_ASSERT(lPoint.mWaiter == 0);
  uint32_t lAborts = lPoint.mAbortCount;
  uint64_t lWakes = lPoint.mWakeCount;
  lPoint.mWaiter = qvp::CurrentThreadId();
  GateLockable lGate(mGate);
  mWaitPointChanged.wait(lGate, [&] { return lPoint.mWakeCount != lWakes; });
  if (lPoint.mAbortCount != lAborts) QV_THROW("Operation aborted", QV_RESULT_ABORTED);
  return lPoint.mWakeResult;
}

void QvBufferInternal::WakeWaitPoint(int aWP, QvResult aResult) {
  QV_ASSERT(aWP < WP_QTY);
  WaitPoint& lPoint = mWaitPoint[aWP];
  if (lPoint.mWaiter == 0) return;
  lPoint.mWaiter = 0;
  lPoint.mWakeResult = aResult;
  ++lPoint.mWakeCount;
  mWaitPointChanged.notify_all();
}

void QvBufferInternal::AbortWaitPoint(int aWP) {
  QV_ASSERT(aWP < WP_QTY);
  ++mWaitPoint[aWP].mAbortCount;
  WakeWaitPoint(aWP, QV_RESULT_ABORTED);
}

// QvBuffer.

QvBuffer::QvBuffer(uint32_t aCapacity) : mInternal(nullptr) {
  QV_ASSERT(aCapacity > 0);
  mInternal = QV_NEW QvBufferInternal(*this, aCapacity);
  if (mInternal == nullptr) throw std::bad_alloc();
  mInternal->mDefaultMemoryManager = QV_NEW QvSimpleMemoryManager(kDefaultCacheCount);
  if (mInternal->mDefaultMemoryManager == nullptr) {
    delete mInternal;
    throw std::bad_alloc();
  }
  mInternal->mMemoryManager = mInternal->mDefaultMemoryManager;
}

QvBuffer::~QvBuffer() {
  {
    QvGateLock lLock(mInternal->mGate);
    QV_ASSERT(!mInternal->mCompleting);
    mInternal->AbortWaitPoint(WP_WRITER);
    mInternal->AbortWaitPoint(WP_COMPLETION);
    mInternal->ReleaseWriteFramesAtEnd();
    try {
      mInternal->FreeAllFrames();
    } catch (const QvErrorInfo&) {
    }
  }
  delete mInternal->mDefaultMemoryManager;
  delete mInternal;
}

uint32_t QvBuffer::GetCapacity() const {
  QvGateLock lLock(mInternal->mGate);
  return mInternal->mCapacity;
}

QvResult QvBuffer::SetCapacity(uint32_t aCapacity) {
  ReadLock lReadLock(mInternal->mReadLock);
  QvGateLock lLock(mInternal->mGate);
  if (aCapacity == mInternal->mCapacity) return QV_RESULT_OK;
  mInternal->mCapacity = aCapacity;
  MayWaitWithReadLock lMayWait(mInternal->mReadLockHolderMayWait);
  return QvGuard(this, [&] {
    mInternal->FreeAllFrames();
    return QV_RESULT_OK;
  });
}

// The status readers.

#define QV_READ_FIELD(aType, aName, aField)                                       \
  aType QvBuffer::aName(void* aID) const {                                        \
    QvGateLock lLock(mInternal->mGate);                                           \
    QV_ASSERT(mInternal->mReadBuffers.size() > 0);                                \
    FrameBuffer* lFrame = mInternal->ReadFrame(aID, false);                       \
    return lFrame == nullptr ? aType(0) : SharedLoad(lFrame->GetRecord().aField); \
  }                                                                               \
  aType QvBuffer::aName() const {                                                 \
    QvGateLock lLock(mInternal->mGate);                                           \
    QV_ASSERT(mInternal->mReadBuffers.size() > 0);                                \
    FrameBuffer* lFrame = mInternal->ReadFrame(nullptr, true);                    \
    return lFrame == nullptr ? aType(0) : SharedLoad(lFrame->GetRecord().aField); \
  }
QV_READ_FIELD(uint32_t, GetReadImageStatus, ImageStatus)
QV_READ_FIELD(uint8_t, GetReadSubChannelID, SubChannelID)
QV_READ_FIELD(uint32_t, GetReadTimestamp, Timestamp)
QV_READ_FIELD(uint32_t, GetReadSize, Size)
QV_READ_FIELD(uint32_t, GetReadImageID, ImageID)
QV_READ_FIELD(uint32_t, GetReadExpectedResendCount, ExpectedResendCount)
QV_READ_FIELD(uint32_t, GetReadIgnoredPacketCount, IgnoredPacketCount)
QV_READ_FIELD(uint32_t, GetReadLostPacketCount, LostPacketCount)
QV_READ_FIELD(uint32_t, GetReadResendRequestCount, ResendRequestCount)
QV_READ_FIELD(uint32_t, GetReadStartPacketCount, StartPacketCount)
QV_READ_FIELD(uint32_t, GetReadUnexpectedResendCount, UnexpectedResendCount)
#undef QV_READ_FIELD

uint32_t QvBuffer::GetWriteSize(void* aID) const {
  QvGateLock lLock(mInternal->mGate);
  FrameBuffer* lFrame = mInternal->Find(aID);
  QV_ASSERT(lFrame != nullptr && lFrame->IsRawDataValid());
  return lFrame == nullptr ? 0 : SharedLoad(lFrame->GetRecord().Size);
}

void QvBuffer::SetWriteSize(void* aID, uint32_t aSize) {
  QvGateLock lLock(mInternal->mGate);
  FrameBuffer* lFrame = mInternal->Find(aID);
  QV_ASSERT(lFrame != nullptr);
  if (lFrame != nullptr) lFrame->SetSize(aSize);
}

uint32_t QvBuffer::GetWriteImageID(void* aID) const {
  QvGateLock lLock(mInternal->mGate);
  FrameBuffer* lFrame = mInternal->Find(aID);
  QV_ASSERT(lFrame != nullptr && lFrame->IsRawDataValid());
  return lFrame == nullptr ? 0 : SharedLoad(lFrame->GetRecord().ImageID);
}

QvResult QvBuffer::SetMemoryManager(QvMemoryManager& aManager) {
  return QvGuard(this, [&] {
    ReadLock lReadLock(mInternal->mReadLock);
    QvGateLock lLock(mInternal->mGate);
    MayWaitWithReadLock lMayWait(mInternal->mReadLockHolderMayWait);
    mInternal->mMemoryManager = &aManager;
    // Old frames give their memory back to the manager they took it from.
    mInternal->FreeAllFrames();
    return mInternal->mMemoryManager->Flush();
  });
}

QvResult QvBuffer::ResetMemoryManager() { return SetMemoryManager(*mInternal->mDefaultMemoryManager); }

const QvMemoryManager& QvBuffer::GetMemoryManager() const {
  QvGateLock lLock(mInternal->mGate);
  QV_ASSERT(mInternal->mMemoryManager != 0);
  return *mInternal->mMemoryManager;
}

QvResult QvBuffer::SetQueueSize(uint32_t aSize) {
  if (aSize == 0) return QV_FAIL(this, "Queue size must be at least 1", QV_RESULT_INVALID_ARGUMENT);
  QvGateLock lLock(mInternal->mGate);
  QvHighMemoryManager* lHighMemory = dynamic_cast<QvHighMemoryManager*>(mInternal->mMemoryManager);
  if (lHighMemory != nullptr && lHighMemory->GetMaximumBufferCount() < aSize) {
    return QV_FAIL(this,
                   "The maximum queue size must be the maximum of buffers available from the memory manager.",
                   QV_RESULT_INVALID_ARGUMENT);
  }
  mInternal->mQueueSize = aSize;
  return QV_RESULT_OK;
}

uint32_t QvBuffer::GetQueueSize() const {
  QvGateLock lLock(mInternal->mGate);
  return mInternal->mQueueSize;
}

uint32_t QvBuffer::GetQueueItemCount() const {
  QvGateLock lLock(mInternal->mGate);
  return uint32_t(mInternal->mCurrentBuffers.size());
}

void QvBuffer::ClearQueue() {
  if (GetQueueItemCount() == 0) return;
  QvGateLock lLock(mInternal->mGate);
  mInternal->ReturnReadyFrames();
}

void QvBuffer::SetQueueMode(bool aQueueMode) { mInternal->mQueueMode = aQueueMode; }

bool QvBuffer::GetQueueMode() const { return mInternal->mQueueMode; }

QvResult QvBuffer::LockForRead(void** aPtr, uint32_t* aSize, void** aID, uint32_t aFlags) {
  QV_ASSERT(aPtr != 0);
  QV_ASSERT(aSize != 0);
  if (aPtr == nullptr || aSize == nullptr) return QV_FAIL(this, kInvalidArgument, QV_RESULT_INVALID_ARGUMENT);
  const bool lNoWait = (aFlags & FLAG_NO_WAIT) != 0;
  if (lNoWait && !mInternal->EnterReadLockWithoutWaiting())
    return QV_FAIL(this, "No available data", QV_RESULT_NO_AVAILABLE_DATA);
  ReadLock lReadLock(mInternal->mReadLock, lNoWait);
  QvGateLock lLock(mInternal->mGate);
  MayWaitWithReadLock lMayWait(mInternal->mReadLockHolderMayWait, !lNoWait);
  QV_ASSERT(mInternal->mReadBuffers.size() < GetQueueSize());
  QvResult lResult = QvGuard(this, [&] { return mInternal->TakeReadFrame(aFlags); });
  if (lResult != QV_RESULT_OK) return lResult;
  FrameBuffer* lFrame = mInternal->mReadBuffers.back();
  if (aID != nullptr) *aID = lFrame;
  lResult = QvGuard(this, [&] {
    lFrame->PrepareRead(aPtr);
    return QV_RESULT_OK;
  });
  if (lResult != QV_RESULT_OK) {
    QvErrorInfo lError;
    GetErrorInfo(&lError);
    SignalReadEnd(lFrame);
    return SetErrorInfo(lError);
  }
  *aSize = SharedLoad(lFrame->GetRecord().Size);
  return QV_RESULT_OK;
}

QvResult QvBuffer::LockForRead(void** aPtr, uint32_t* aSize, uint32_t aFlags) {
  return LockForRead(aPtr, aSize, nullptr, aFlags);
}

QvResult QvBuffer::LockForWrite(void** aPtr, QvResultEvent** aEvent, void** aID, uint32_t aFlags,
                                QvPerfMonitor* aPerfMonitor) {
  if (aPtr == nullptr || aEvent == nullptr || aID == nullptr) {
    return QV_FAIL(this, kInvalidArgument, QV_RESULT_INVALID_ARGUMENT);
  }
  QvGateLock lLock(mInternal->mGate);
  return QvGuard(this, [&] {
    FrameBuffer* lFrame = mInternal->TakeWriteFrame(aFlags, aPerfMonitor);
    try {
      lFrame->PrepareWrite(aPtr, aEvent);
    } catch (...) {
      // A frame that could not be prepared is not locked: nothing would ever complete it.
      mInternal->UntakeWriteFrame(lFrame);
      throw;
    }
    *aID = lFrame;
    return QV_RESULT_OK;
  });
}

QvResult QvBuffer::SignalReadEnd(void* aID) {
  QvGateLock lLock(mInternal->mGate);
  FrameBuffer* lFrame = static_cast<FrameBuffer*>(aID);
  auto lFound = std::find(mInternal->mReadBuffers.begin(), mInternal->mReadBuffers.end(), lFrame);
  QV_ASSERT(lFound != mInternal->mReadBuffers.end());
  // An unknown identifier must not enter the free frames.
  if (lFound == mInternal->mReadBuffers.end())
    return QV_FAIL(this, kInvalidArgument, QV_RESULT_INVALID_ARGUMENT);
  mInternal->mReadBuffers.erase(lFound);
  QvResult lResult = lFrame->EndRead();
  mInternal->FreeFrame(lFrame);
  return lResult;
}

QvResult QvBuffer::SignalReadEnd() {
  void* lFirst = nullptr;
  {
    QvGateLock lLock(mInternal->mGate);
    if (!mInternal->mReadBuffers.empty()) lFirst = mInternal->mReadBuffers.front();
  }
  return SignalReadEnd(lFirst);
}

QvResult QvBuffer::SignalWriteEnd(void* aID) {
  QvGateLock lLock(mInternal->mGate);
  FrameBuffer* lFrame = mInternal->Find(aID);
  QV_ASSERT(lFrame != nullptr);
  if (lFrame == nullptr) return QV_FAIL(this, kInvalidArgument, QV_RESULT_INVALID_ARGUMENT);
  lFrame->GetEvent().Unlock();
  return lFrame->GetEvent().Signal(QV_RESULT_OK);
}

void QvBuffer::AbortRead() {
  QvGateLock lLock(mInternal->mGate);
  mInternal->AbortWaitPoint(WP_WRITER);
  mInternal->AbortWaitPoint(WP_COMPLETION);
}

void QvBuffer::AbortWrite() {
  QvGateLock lLock(mInternal->mGate);
  mInternal->AbortWaitPoint(WP_COMPLETION);
}

void QvBuffer::Wait() {
  QvGateLock lLock(mInternal->mGate);
  QvGuard(this, [&] {
    while (mInternal->mWriteBuffer != nullptr) mInternal->CompleteWriteFrame();
    return QV_RESULT_OK;
  });
}

DriverSharedMemory* QvBuffer::GetSharedMemory(void* aID) {
  QvGateLock lLock(mInternal->mGate);
  FrameBuffer* lFrame = mInternal->Find(aID);
  QV_ASSERT(lFrame != nullptr);
  return lFrame == nullptr ? nullptr : &lFrame->GetRecord();
}
