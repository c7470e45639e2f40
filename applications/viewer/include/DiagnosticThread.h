// The diagnostic's two threads: the grab thread keeps up to four raw grab requests outstanding on
// channel 0 with a pool of its own buffers, the processing thread turns completed requests into
// counters (status bits and packet counts, good and bad images apart, error codes, missed image
// identifiers) and hands their buffers back.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>

#include "QvEvent.h"
#include "QvGate.h"
#include "QvGrabber.h"
#include "QvSemaphore.h"
#include "QvSimpleBuffer.h"
#include "QvThread.h"

// Every operation of the diagnostic acts on channel 0.
inline const QvChannel& DiagnosticChannel() {
  static const QvChannel sChannel(0, QvString(""));
  return sChannel;
}

// The counters of one kind of image, in the order the page and the report show them.
struct ImageStatistics {
  uint32_t Count = 0;
  uint32_t FrameOverrun = 0;
  uint32_t GrabberFIFOOverrun = 0;
  uint32_t ImageDropped = 0;
  uint32_t PartialLineMissing = 0;
  uint32_t FullLineMissing = 0;
  uint32_t ExpectedResendCount = 0;
  uint32_t IgnoredPacketCount = 0;
  uint32_t LostPacketCount = 0;
  uint32_t ResendRequestCount = 0;
  uint32_t StartPacketCount = 0;
  uint32_t UnexpectedResendCount = 0;

  static constexpr int FIELD_COUNT = 12;
  // The counters by their place in the order above.
  uint32_t Field(int aIndex) const;
};

// What the processing thread has counted since the test started.
struct DiagnosticStatistics {
  // A device whose identifiers jump (1, then 0xFFFFFFFE) must not fill the memory: identifiers past
  // this many are not stored.
  static constexpr size_t MISSED_ID_MAX = 65536;

  // Counts one completed request: its result, the status bits and counters of its record, and the
  // identifiers skipped since the previous one.
  void Add(QvResult aResult, const QvSharedMemory& aRecord);

  std::map<uint32_t, uint32_t> mErrorCounts;
  ImageStatistics mGoodImages;
  ImageStatistics mBadImages;
  std::deque<uint32_t> mMissedImageIDs;
  bool mFirst = true;
  uint32_t mPreviousID = 0;
};

// The number of buffers that may wait for the processing thread, from the application buffer's queue
// size and capacity: about 100 MB of images over 192, and never fewer than the queue holds.
uint32_t DiagnosticQueueCount(uint32_t aQueueSize, uint32_t aCapacity);

class DiagnosticThread : public QvThread {
 public:
  // Starts both threads: they grab channel 0 of aGrabber into aQueueCount + 4 buffers of aBufferSize.
  DiagnosticThread(QvGrabber* aGrabber, uint32_t aBufferSize, uint32_t aQueueCount);
  // Stops both threads; the device's stream is stopped, outstanding requests aborted and waited for.
  ~DiagnosticThread() override;
  DiagnosticThread(const DiagnosticThread&) = delete;
  DiagnosticThread& operator=(const DiagnosticThread&) = delete;

  QvResult Run() override;

  // The counters; read them holding mStatisticsGate.
  const DiagnosticStatistics& GetStatistics() const { return mStatistics; }
  mutable QvGate mStatisticsGate;

  // Where the buffers are, for the tests: free, waiting for a grab, waiting for processing.
  struct BufferCounts {
    size_t mFree = 0;
    size_t mPending = 0;
    size_t mCompleted = 0;
  };
  BufferCounts GetBufferCounts() const;
  uint32_t GetPoolSize() const { return mPoolSize; }
  // Buffers of every diagnostic alive in the process.
  static uint32_t GetLiveBufferCount();
  // Told when the pause before the stream stops begins (tests move their clock).
  static void SetPauseObserver(void (*aObserver)(uint32_t aMilliseconds));

  // How long the grab thread lets the last images arrive before it stops the device's stream, and
  // how long the end waits for an aborted request to complete.
  static constexpr uint32_t STOP_PAUSE_MS = 1000;
  static constexpr uint32_t ABORT_WAIT_MS = 5000;

 private:
  class ProcessingThread;
  class Buffer;

  QvResult IssueRequest();
  void CompleteBuffer(QvSimpleBuffer* aBuffer);
  // Processing thread: one turn; false when nothing was taken.
  bool ProcessOne(uint32_t aWaitMs);
  void FreeBuffers();

  DiagnosticStatistics mStatistics;
  QvGrabber* mGrabber;
  QvEvent mStopEvent{false, false};
  QvSemaphore mRequestSlots{4, 4};
  // Lock order: mStatisticsGate before mBufferGate; mCompletedGate alone.
  mutable QvGate mBufferGate;
  std::deque<QvSimpleBuffer*> mFreeBuffers;
  // The grab thread's alone; mPendingCount mirrors its size for other threads.
  std::deque<QvSimpleBuffer*> mPendingBuffers;
  std::atomic<size_t> mPendingCount{0};
  std::deque<QvSimpleBuffer*> mCompletedBuffers;
  mutable QvGate mCompletedGate;
  QvSemaphore mCompletedCount;
  uint32_t mPoolSize;
  // The grab thread's: FLAG_NO_WAIT, with FLAG_NO_FLUSH once a request was issued.
  uint32_t mGrabFlags = QvGrabber::FLAG_NO_WAIT;
  ProcessingThread* mProcessingThread = nullptr;
};
