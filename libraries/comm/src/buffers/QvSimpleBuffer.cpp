// QvSimpleBuffer and QvMonitoredBuffer with its monitoring thread, and their flat interface.
#include "QvSimpleBuffer.h"

#include <atomic>
#include <new>

#include "QvThread.h"

// Describes a caller's image memory together with the completion event and shared record that
// belong to it, and optionally watches that record as data arrives. The monitored kind adds a
// thread that compares the record's size with the last one seen and signals an event on a change.
// The thread runs from construction to destruction; StartMonitoring and StopMonitoring only open
// and close the event it waits on. The image memory is never allocated or freed here, so it must
// stay valid as long as the buffer is in use.
struct QvSimpleBufferInternal : public QvObject {
  uint32_t mID = 0;
  unsigned char* mBuffer = nullptr;  // the caller's
  uint32_t mBufferSize = 0;
  QvResultEvent mCompletionEvent{false, false};
  QvSharedMemory mSharedMemory;
};

QvSimpleBuffer::QvSimpleBuffer(unsigned char* aBuffer, uint32_t aBufferSize, uint32_t aID)
    : mInternal(QV_NEW QvSimpleBufferInternal()) {
  if (mInternal == nullptr) throw std::bad_alloc();
  mInternal->mID = aID;
  mInternal->mBuffer = aBuffer;
  mInternal->mBufferSize = aBufferSize;
}

// Takes the event and the shared record with it, so pointers obtained from the getters end here;
// the caller's image memory is left alone.
QvSimpleBuffer::~QvSimpleBuffer() { delete mInternal; }

uint32_t QvSimpleBuffer::GetID() const { return mInternal->mID; }
unsigned char* QvSimpleBuffer::GetBuffer() const { return mInternal->mBuffer; }
uint32_t QvSimpleBuffer::GetBufferSize() const { return mInternal->mBufferSize; }

// Refused arguments leave the earlier address and size in place. The id, event and shared record
// are not touched by a change of memory.
QvResult QvSimpleBuffer::SetBuffer(unsigned char* aBuffer, uint32_t aBufferSize) {
  QV_ASSERT(aBuffer != 0);
  QV_ASSERT(aBufferSize > 0);
  if (aBuffer == nullptr || aBufferSize == 0) return QV_RESULT_INVALID_ARGUMENT;
  mInternal->mBuffer = aBuffer;
  mInternal->mBufferSize = aBufferSize;
  return QV_RESULT_OK;
}

QvResultEvent& QvSimpleBuffer::GetCompletionEvent() { return mInternal->mCompletionEvent; }
QvSharedMemory& QvSimpleBuffer::GetSharedMemory() { return mInternal->mSharedMemory; }

// The monitoring thread. The record is written by the receiving side without a lock; its fields are
// single atomic words, so the thread reads Size whole.
struct QvMonitoredBufferInternal : public QvThread {
  // Polling interval while the size stays the same (real time: a pause, not a time-out).
  static constexpr uint32_t POLL_MS = 10;

  // Keeps only a reference to the buffer, so the thread must have ended before the buffer's base
  // part is destroyed.
  explicit QvMonitoredBufferInternal(QvSimpleBuffer& aBuffer) : QvThread(NORMAL), mBuffer(aBuffer) {}

  // Sizes read as 0, 1500, 1500, 3000 after a start give two signals, at 1500 and at 3000: the
  // first equals the 0 set by StartMonitoring and the third is no change.
  QvResult Run() override {
    for (;;) {
      if (mStartEvent.WaitUntilSignaled() != QV_RESULT_OK) break;
      // Tested right after the wait, because the destructor signals the same event to wake the
      // thread.
      if (IsStopping()) break;
      uint32_t lSize = mBuffer.GetSharedMemory().GetSize();
      if (lSize == mLastSize) {
        Sleep(POLL_MS);
      } else {
        // No pause on this branch: after a change the size is looked at again at once, and the
        // thread sleeps only when it finds it unchanged.
        mLastSize = lSize;
        mDataAvailableEvent.Signal(QV_RESULT_OK);
      }
    }
    mDataAvailableEvent.Reset();
    return QV_RESULT_OK;
  }

  // Also set by StartMonitoring on the consumer's thread.
  std::atomic<uint32_t> mLastSize{0};
  // Serves the assertions that starts and stops alternate; the thread itself goes by mStartEvent.
  std::atomic<bool> mStarted{false};
  // Waited on at each pass of the loop, so it has to stay signalled from StartMonitoring until
  // StopMonitoring resets it.
  QvEvent mStartEvent{true, false};
  QvResultEvent mDataAvailableEvent{false, false};
  QvSimpleBuffer& mBuffer;
};

QvMonitoredBuffer::QvMonitoredBuffer(unsigned char* aBuffer, uint32_t aBufferSize, uint32_t aID)
    : QvSimpleBuffer(aBuffer, aBufferSize, aID), mInternal(QV_NEW QvMonitoredBufferInternal(*this)) {
  if (mInternal == nullptr) throw std::bad_alloc();
  // Started last, when the base part with the shared record and the internal record both exist,
  // since the thread uses both.
  mInternal->StartThread();
}

QvMonitoredBuffer::~QvMonitoredBuffer() {
  // The stop request must come before the signal: a thread woken first could miss it and go on
  // polling.
  mInternal->StopThread();
  // Wakes the thread if it waits for monitoring to start; it then sees the stop request.
  mInternal->mStartEvent.Signal();
  // The thread uses the internal record and the base part's shared memory. Waiting here, before
  // the delete and before the base destructor runs, keeps both alive until it is done; a thread in
  // its pause adds up to about 10 ms.
  mInternal->WaitUntilSignaled();
  delete mInternal;
}

QvResultEvent& QvMonitoredBuffer::GetDataAvailableEvent() { return mInternal->mDataAvailableEvent; }

// Clears the record and the remembered size together, so both begin at 0 and nothing is signalled
// until a size is written. The start event comes last, so that the thread begins with this state.
void QvMonitoredBuffer::StartMonitoring() {
  QV_ASSERT(!mInternal->mStarted);
  mInternal->mStarted = true;
  GetSharedMemory().Reset();
  mInternal->mLastSize = 0;
  // Drops a signal left over from an earlier run, which a consumer would take for new data.
  mInternal->mDataAvailableEvent.Reset();
  mInternal->mStartEvent.Signal();
}

// The thread is neither ended nor waited for; it stops at its next wait on the start event, and
// StartMonitoring can open it again.
void QvMonitoredBuffer::StopMonitoring() {
  mInternal->mStartEvent.Reset();
  QV_ASSERT(mInternal->mStarted);
  mInternal->mStarted = false;
}

// Flat interface: with a null handle SetBuffer gives 18, the readers 0 or null, the others nothing.

QvSimpleBuffer* QvSimpleBuffer_Init(unsigned char* aBuffer, uint32_t aBufferSize, uint32_t aID) noexcept {
  return QvFlatGuard<QvSimpleBuffer*>(nullptr,
                                      [&] { return QV_NEW QvSimpleBuffer(aBuffer, aBufferSize, aID); });
}

QvMonitoredBuffer* QvMonitoredBuffer_Init(unsigned char* aBuffer, uint32_t aBufferSize,
                                          uint32_t aID) noexcept {
  return QvFlatGuard<QvMonitoredBuffer*>(nullptr,
                                         [&] { return QV_NEW QvMonitoredBuffer(aBuffer, aBufferSize, aID); });
}

void QvSimpleBuffer_Destroy(QvSimpleBuffer* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  delete aHandle;
}

// Only the chosen arm of the conditional is evaluated, so aValue may dereference the handle. Both
// arms need a common type, hence casts such as QvResult(...) in the failure value.
#define QV_SIMPLE_CALL(aFailure, aValue) \
  QV_ASSERT(aHandle != 0);               \
  return aHandle == nullptr ? aFailure : aValue

uint32_t QvSimpleBuffer_GetID(QvSimpleBuffer* aHandle) noexcept { QV_SIMPLE_CALL(0u, aHandle->GetID()); }
unsigned char* QvSimpleBuffer_GetBuffer(QvSimpleBuffer* aHandle) noexcept {
  QV_SIMPLE_CALL(nullptr, aHandle->GetBuffer());
}
uint32_t QvSimpleBuffer_GetBufferSize(QvSimpleBuffer* aHandle) noexcept {
  QV_SIMPLE_CALL(0u, aHandle->GetBufferSize());
}
QvResult QvSimpleBuffer_SetBuffer(QvSimpleBuffer* aHandle, unsigned char* aBuffer,
                                  uint32_t aBufferSize) noexcept {
  QV_SIMPLE_CALL(QvResult(QV_RESULT_INVALID_ARGUMENT), aHandle->SetBuffer(aBuffer, aBufferSize));
}
QvResultEvent* QvSimpleBuffer_GetCompletionEvent(QvSimpleBuffer* aHandle) noexcept {
  // Gives the address of a member, which the buffer still owns: the caller must not destroy it or
  // use it after the buffer is gone.
  QV_SIMPLE_CALL(nullptr, &aHandle->GetCompletionEvent());
}
QvSharedMemory* QvSimpleBuffer_GetSharedMemory(QvSimpleBuffer* aHandle) noexcept {
  QV_SIMPLE_CALL(nullptr, &aHandle->GetSharedMemory());
}
QvResultEvent* QvMonitoredBuffer_GetDataAvailableEvent(QvMonitoredBuffer* aHandle) noexcept {
  QV_SIMPLE_CALL(nullptr, &aHandle->GetDataAvailableEvent());
}
#undef QV_SIMPLE_CALL

void QvMonitoredBuffer_StartMonitoring(QvMonitoredBuffer* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle != nullptr) aHandle->StartMonitoring();
}

void QvMonitoredBuffer_StopMonitoring(QvMonitoredBuffer* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle != nullptr) aHandle->StopMonitoring();
}
