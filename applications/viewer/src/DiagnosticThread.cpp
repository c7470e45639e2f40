// The diagnostic's grab and processing threads and the counting of completed requests.
#include "DiagnosticThread.h"

#include <qvp/clock.h>
#include <qvp/trace.h>

#include <algorithm>
#include <memory>

#include "QvDevice.h"

namespace {

std::atomic<uint32_t> gLiveBuffers{0};
std::atomic<void (*)(uint32_t)> gPauseObserver{nullptr};

constexpr uint32_t kStatusBits = 5;

}  // namespace

uint32_t ImageStatistics::Field(int aIndex) const {
  const uint32_t lFields[FIELD_COUNT] = {Count,
                                         FrameOverrun,
                                         GrabberFIFOOverrun,
                                         ImageDropped,
                                         PartialLineMissing,
                                         FullLineMissing,
                                         ExpectedResendCount,
                                         IgnoredPacketCount,
                                         LostPacketCount,
                                         ResendRequestCount,
                                         StartPacketCount,
                                         UnexpectedResendCount};
  return aIndex >= 0 && aIndex < FIELD_COUNT ? lFields[aIndex] : 0;
}

void DiagnosticStatistics::Add(QvResult aResult, const QvSharedMemory& aRecord) {
  ImageStatistics* lStats = &mGoodImages;
  if (aResult != QV_RESULT_OK) {
    ++mErrorCounts[aResult];
    lStats = &mBadImages;
  }
  lStats->Count += 1;
  uint32_t* const lBits[kStatusBits] = {&lStats->FrameOverrun, &lStats->GrabberFIFOOverrun,
                                        &lStats->ImageDropped, &lStats->PartialLineMissing,
                                        &lStats->FullLineMissing};
  const uint32_t lStatus = aRecord.GetImageStatus().Value;
  for (uint32_t i = 0; i < kStatusBits; ++i) *lBits[i] += (lStatus >> i) & 1;
  lStats->ExpectedResendCount += aRecord.GetExpectedResendCount();
  lStats->IgnoredPacketCount += aRecord.GetIgnoredPacketCount();
  lStats->LostPacketCount += aRecord.GetLostPacketCount();
  lStats->ResendRequestCount += aRecord.GetResendRequestCount();
  lStats->StartPacketCount += aRecord.GetStartPacketCount();
  lStats->UnexpectedResendCount += aRecord.GetUnexpectedResendCount();

  // 0 means the device does not number its images; 0xFFFF is where a 16-bit counter wraps; a smaller
  // identifier is a wrap or a restart. None of them leaves a gap.
  const uint32_t lID = aRecord.GetImageID();
  const uint64_t lNext = uint64_t(mPreviousID) + 1;
  if (!mFirst && lID != 0 && mPreviousID != 0xFFFF && lID > lNext) {
    // Only as many as still fit are walked: a wild jump costs no more than the room left.
    const uint64_t lRoom = MISSED_ID_MAX - std::min(MISSED_ID_MAX, mMissedImageIDs.size());
    const uint64_t lEnd = lNext + std::min<uint64_t>(lID - lNext, lRoom);
    for (uint64_t lMissed = lNext; lMissed < lEnd; ++lMissed) mMissedImageIDs.push_back(uint32_t(lMissed));
  }
  mFirst = false;
  mPreviousID = lID;
}

uint32_t DiagnosticQueueCount(uint32_t aQueueSize, uint32_t aCapacity) {
  constexpr uint64_t kBytes = 100'000'000;
  const uint64_t lCapacity = std::max<uint32_t>(aCapacity, 1);
  const uint64_t lImages = (kBytes + lCapacity - 1) / lCapacity;
  return std::max<uint32_t>(aQueueSize, uint32_t(lImages / 192));
}

// A pool buffer: a simple buffer over an array of its own.
class DiagnosticThread::Buffer : public QvSimpleBuffer {
 public:
  Buffer(std::unique_ptr<unsigned char[]> aData, uint32_t aSize, uint32_t aID)
      : QvSimpleBuffer(aData.get(), aSize, aID), mData(std::move(aData)) {
    gLiveBuffers.fetch_add(1);
  }
  ~Buffer() override { gLiveBuffers.fetch_sub(1); }

 private:
  std::unique_ptr<unsigned char[]> mData;
};

class DiagnosticThread::ProcessingThread : public QvThread {
 public:
  explicit ProcessingThread(DiagnosticThread& aOwner) : QvThread(NORMAL), mOwner(aOwner) {}
  ~ProcessingThread() override {
    StopThread();
    // The turn's wait ends at once instead of at its time limit; a turn that finds nothing goes on.
    mOwner.mCompletedCount.Release(1);
    WaitUntilSignaled();
  }
  QvResult Run() override {
    while (!IsStopping()) mOwner.ProcessOne(1000);
    return QV_RESULT_OK;
  }

 private:
  DiagnosticThread& mOwner;
};

DiagnosticThread::DiagnosticThread(QvGrabber* aGrabber, uint32_t aBufferSize, uint32_t aQueueCount)
    : QvThread(NORMAL),
      mGrabber(aGrabber),
      // Every pool buffer can wait for processing at once: a release never passes the maximum.
      mCompletedCount(0, aQueueCount + 4),
      mPoolSize(aQueueCount + 4) {
  mProcessingThread = new ProcessingThread(*this);
  mProcessingThread->StartThread();
  const uint32_t lSize = std::max<uint32_t>(aBufferSize, 1);
  for (uint32_t i = 0; i < mPoolSize; ++i)
    mFreeBuffers.push_back(new Buffer(std::make_unique<unsigned char[]>(lSize), lSize, i));
  StartThread();
}

DiagnosticThread::~DiagnosticThread() {
  StopThread();
  mStopEvent.Signal();
  WaitUntilSignaled();
  delete mProcessingThread;
  mProcessingThread = nullptr;
  FreeBuffers();
}

void DiagnosticThread::FreeBuffers() {
  // The receive engine completes an aborted request on its own thread: its buffer is freed only
  // once that happened. One that never completes is left alone rather than written after its end.
  for (QvSimpleBuffer* lBuffer : mPendingBuffers) {
    if (lBuffer->GetCompletionEvent().WaitUntilSignaled(ABORT_WAIT_MS) == QV_RESULT_TIMEOUT) {
      qvp::Trace("DiagnosticThread: request %u never completed, its buffer is kept", lBuffer->GetID());
      continue;
    }
    delete lBuffer;
  }
  mPendingBuffers.clear();
  mPendingCount = 0;
  for (QvSimpleBuffer* lBuffer : mCompletedBuffers) delete lBuffer;
  mCompletedBuffers.clear();
  for (QvSimpleBuffer* lBuffer : mFreeBuffers) delete lBuffer;
  mFreeBuffers.clear();
}

QvResult DiagnosticThread::Run() {
  SetPriority(TIME_CRITICAL);
  mGrabber->StartContinuous(DiagnosticChannel(), false, 0);
  for (;;) {
    QvSynchro::Vector lWaits;
    lWaits.AddSynchro(mStopEvent);
    lWaits.AddSynchro(mRequestSlots);
    if (!mPendingBuffers.empty()) lWaits.AddSynchro(mPendingBuffers.front()->GetCompletionEvent());
    const QvResult lIndex = QvSynchro::WaitUntilSignaled(lWaits, false) - QvSynchro::OBJECT_0;
    if (lIndex == 1) {
      if (IssueRequest() != QV_RESULT_OK) mRequestSlots.Release(1);
    } else if (lIndex == 2) {
      QvSimpleBuffer* lDone = mPendingBuffers.front();
      mPendingBuffers.pop_front();
      mPendingCount = mPendingBuffers.size();
      if (IssueRequest() != QV_RESULT_OK) mRequestSlots.Release(1);
      CompleteBuffer(lDone);
    } else {
      break;
    }
  }
  mGrabber->GetDevice().AbortReceiveData(DiagnosticChannel());
  qvp::PauseOnClock(STOP_PAUSE_MS, gPauseObserver.load());
  mGrabber->StopContinuous(DiagnosticChannel());
  return QV_RESULT_OK;
}

QvResult DiagnosticThread::IssueRequest() {
  QvSimpleBuffer* lBuffer = nullptr;
  {
    QvGateLock lLock(mBufferGate);
    if (!mFreeBuffers.empty()) lBuffer = mFreeBuffers.front();
  }
  if (lBuffer == nullptr) {
    // The processing thread has every buffer: look again shortly.
    QvThread::Sleep(1);
    return QV_RESULT_NOT_FOUND;
  }
  const QvResult lResult = mGrabber->Grab(DiagnosticChannel(), *lBuffer, mGrabFlags);
  if (lResult != QV_RESULT_OK) {
    mGrabFlags = QvGrabber::FLAG_NO_WAIT;
    // A grab that fails at once (a lost device) would otherwise be retried in a tight loop.
    QvThread::Sleep(1);
    return lResult;
  }
  // Once the stream runs, a flush would throw away images the counters should see.
  mGrabFlags = QvGrabber::FLAG_NO_WAIT | QvGrabber::FLAG_NO_FLUSH;
  {
    QvGateLock lLock(mBufferGate);
    mFreeBuffers.pop_front();
  }
  mPendingBuffers.push_back(lBuffer);
  mPendingCount = mPendingBuffers.size();
  return QV_RESULT_OK;
}

void DiagnosticThread::CompleteBuffer(QvSimpleBuffer* aBuffer) {
  QvGateLock lLock(mCompletedGate);
  mCompletedBuffers.push_back(aBuffer);
  mCompletedCount.Release(1);
}

bool DiagnosticThread::ProcessOne(uint32_t aWaitMs) {
  if (mCompletedCount.WaitUntilSignaled(aWaitMs) != QV_RESULT_OK) return false;
  QvSimpleBuffer* lBuffer = nullptr;
  {
    QvGateLock lLock(mCompletedGate);
    if (mCompletedBuffers.empty()) return false;
    lBuffer = mCompletedBuffers.front();
    mCompletedBuffers.pop_front();
  }
  QvGateLock lStatistics(mStatisticsGate);
  mStatistics.Add(lBuffer->GetCompletionEvent().GetResult(), lBuffer->GetSharedMemory());
  QvGateLock lBuffers(mBufferGate);
  mFreeBuffers.push_back(lBuffer);
  return true;
}

DiagnosticThread::BufferCounts DiagnosticThread::GetBufferCounts() const {
  BufferCounts lCounts;
  {
    QvGateLock lLock(mBufferGate);
    lCounts.mFree = mFreeBuffers.size();
  }
  {
    QvGateLock lLock(mCompletedGate);
    lCounts.mCompleted = mCompletedBuffers.size();
  }
  lCounts.mPending = mPendingCount.load();
  return lCounts;
}

uint32_t DiagnosticThread::GetLiveBufferCount() { return gLiveBuffers.load(); }

void DiagnosticThread::SetPauseObserver(void (*aObserver)(uint32_t)) { gPauseObserver = aObserver; }
