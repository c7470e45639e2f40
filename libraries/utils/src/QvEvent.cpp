// QvEvent and QvResultEvent over the process's events; the completion record stands in for the
// overlapped I/O record of an asynchronous device operation.
#include "QvEvent.h"

#include <atomic>
#include <new>

#include <qvp/last_error.h>

#include "NewRecord.h"

// A non-zero device handle means that the event is bound to a device operation, and a finished
// wait then collects that operation's byte count.
struct QvEventInternal : public QvObject {
  // Atomic: a completer unbinds it while the owner may look whether the event is bound.
  std::atomic<qvp::Handle> mDeviceHandle{0};
  // Owned by the event and lent out by GetOverlapped; null unless the unnamed constructor got as
  // far as making it.
  qvp::Completion* mOverlapped = nullptr;
  bool mOverlappable = true;
};

// Separate from QvEventInternal: base and derived class each hold an mInternal of their own and
// delete only that one.
struct QvResultEventInternal : public QvObject {
  // Until an outcome is known the result reads as an internal error, so an unfinished event cannot
  // pass for a success.
  std::atomic<uint32_t> mResult{QV_RESULT_INTERNAL_ERROR};
  // Borrowed from the caller of GetOverlapped, never freed here; the word must stay valid for as
  // long as the event is bound to it.
  uint32_t* mResultPointer = nullptr;
};

QvEvent::QvEvent(bool aManualReset, bool aInitialState) : mInternal(NewRecord<QvEventInternal>()) {
  mSystemObject = qvp::CreateEvent(aManualReset, aInitialState);
  CheckCreated("Cannot create system event");
  if (mSystemObject == 0) return;
  void* lBlock = QvObject::Allocate(sizeof(qvp::Completion), __FILE__, __LINE__);
  if (lBlock == nullptr) {
    // Running out of memory here is recorded, not thrown: the system event exists and can still be
    // waited on and signalled, but GetOverlapped will return null.
    SetErrorInfo("Cannot allocate overlapped structure", QV_RESULT_NOT_ENOUGH_MEMORY, __FILE__, __LINE__, 0);
    return;
  }
  mInternal->mOverlapped = new (lBlock) qvp::Completion{};
  mInternal->mOverlapped->mEvent = mSystemObject;
}

QvEvent::QvEvent(const QvString& aName, bool aManualReset, bool aInitialState)
    : mInternal(NewRecord<QvEventInternal>()) {
  QV_ASSERT(!aName.empty());
  mSystemObject = qvp::CreateEvent(aManualReset, aInitialState, aName.c_str());
  CheckCreated("Cannot create system event");
}

QvEvent::QvEvent(const QvString& aName) : mInternal(NewRecord<QvEventInternal>()) {
  QV_ASSERT(!aName.empty());
  mSystemObject = qvp::OpenEvent(aName.c_str());
  CheckCreated("Cannot create system event");
}

// The completion record dies with the event, so an operation that was given the pointer must have
// ended before this runs.
QvEvent::~QvEvent() {
  QvObject::Free(mInternal->mOverlapped);
  delete mInternal;
}

QvResult QvEvent::WaitUntilSignaled(uint32_t aMilliseconds) {
  return WaitUntilSignaled(aMilliseconds, static_cast<uint32_t*>(nullptr));
}

QvResult QvEvent::WaitUntilSignaled() { return WaitUntilSignaled(static_cast<uint32_t*>(nullptr)); }

// Binds the event to one operation on aDeviceHandle and lends out its completion record. The same
// record is wiped and reused on each call, so the event serves one operation at a time.
qvp::Completion* QvEvent::GetOverlapped(qvp::Handle aDeviceHandle) {
  QV_ASSERT(aDeviceHandle != 0);
  QV_ASSERT(mInternal->mOverlappable);
  QV_ASSERT(mInternal->mOverlapped != 0);
  // Must come before the binding, as Reset sets the device handle to 0; it also removes a signal
  // left by an earlier operation.
  Reset();
  // Named and opened events have no record: nothing can be bound to them.
  if (mInternal->mOverlapped == nullptr) return nullptr;
  mInternal->mDeviceHandle = aDeviceHandle;
  *mInternal->mOverlapped = qvp::Completion{};
  // The wipe cleared the event as well, so it has to be entered again.
  mInternal->mOverlapped->mEvent = mSystemObject;
  return mInternal->mOverlapped;
}

// Nothing to do for an event; waiting and signalling under a gate's names are done by Enter and
// Leave.
void QvEvent::Lock() {}
void QvEvent::Unlock() {}

QvResult QvEvent::WaitUntilSignaled(uint32_t aMilliseconds, uint32_t* aBytes) {
  return Transferred(QvSynchro::WaitUntilSignaled(aMilliseconds), aBytes);
}

QvResult QvEvent::WaitUntilSignaled(uint32_t* aBytes) {
  return Transferred(QvSynchro::WaitUntilSignaled(), aBytes);
}

// Turns the end of a wait into a byte count. A wait that failed or timed out, or an event with no
// bound operation, gives 0 bytes; aWait itself is passed on unchanged.
QvResult QvEvent::Transferred(QvResult aWait, uint32_t* aBytes) {
  uint32_t lBytes = 0;
  // The operation's own outcome goes to the thread's last error, not to the result.
  if (aWait == QV_RESULT_OK && GetDeviceHandle() != 0) qvp::GetIoResult(*mInternal->mOverlapped, &lBytes);
  if (aBytes != nullptr) *aBytes = lBytes;
  return aWait;
}

// Polls with a wait of zero milliseconds, so on an auto-reset event a true answer uses up the
// signal. It calls the base wait directly and collects no byte count.
bool QvEvent::IsSignaled() { return QvSynchro::WaitUntilSignaled(0u) == QV_RESULT_OK; }

QvResult QvEvent::Reset() {
  // Unbinds even when there is no system object and the call then fails.
  mInternal->mDeviceHandle = 0;
  if (mSystemObject == 0) return NoSystemObject(__FILE__, __LINE__);
  return Changed(qvp::ResetEvent(mSystemObject), "Cannot reset the event");
}

QvResult QvEvent::Signal() {
  // Unbound before the event is set: a thread woken by this signal must not take it for the end of
  // a device operation and ask for its byte count.
  mInternal->mDeviceHandle = 0;
  if (mSystemObject == 0) return NoSystemObject(__FILE__, __LINE__);
  return Changed(qvp::SetEvent(mSystemObject), "Cannot signal the event");
}

QvResult QvEvent::Pulse() {
  mInternal->mDeviceHandle = 0;
  if (mSystemObject == 0) return NoSystemObject(__FILE__, __LINE__);
  return Changed(qvp::PulseEvent(mSystemObject), "Cannot pulse the event");
}

// With Leave this lets an event act as a gate: on an auto-reset event, each Leave lets one Enter
// through.
QvResult QvEvent::Enter() { return WaitUntilSignaled(); }
QvResult QvEvent::Leave() { return Signal(); }

qvp::Handle QvEvent::GetDeviceHandle() const { return mInternal->mDeviceHandle; }

// QvResultEvent.

QvResultEvent::QvResultEvent(bool aManualReset, bool aInitialState)
    : QvEvent(aManualReset, aInitialState), mInternal(NewRecord<QvResultEventInternal>()) {
  // An event that starts signalled lets its first wait through at once, so it needs a successful
  // result to go with it.
  mInternal->mResult = aInitialState ? QV_RESULT_OK : QV_RESULT_INTERNAL_ERROR;
}

QvResultEvent::~QvResultEvent() { delete mInternal; }

QvResult QvResultEvent::WaitUntilSignaled(uint32_t aMilliseconds) {
  return WaitUntilSignaled(aMilliseconds, static_cast<uint32_t*>(nullptr));
}

QvResult QvResultEvent::WaitUntilSignaled() { return WaitUntilSignaled(static_cast<uint32_t*>(nullptr)); }

qvp::Completion* QvResultEvent::GetOverlapped(qvp::Handle aDeviceHandle) {
  return QvEvent::GetOverlapped(aDeviceHandle);
}

QvResult QvResultEvent::WaitUntilSignaled(uint32_t aMilliseconds, uint32_t* aBytes) {
  // For a bound operation without a result word the last error becomes the result, so one left
  // over from an earlier call would look like a failure of this operation.
  qvp::SetLastError(0);
  return Outcome(QvEvent::WaitUntilSignaled(aMilliseconds, aBytes));
}

QvResult QvResultEvent::WaitUntilSignaled(uint32_t* aBytes) {
  qvp::SetLastError(0);
  return Outcome(QvEvent::WaitUntilSignaled(aBytes));
}

// A wait that did not succeed wins over the stored result. After a good wait the result decides:
// if a bound operation without a result word leaves last error 5, then 5 is stored, recorded with
// the text "Error" and returned.
QvResult QvResultEvent::Outcome(QvResult aWait) {
  RefreshResult();
  if (aWait != QV_RESULT_OK) return aWait;
  // Read once, so that the value tested, recorded and returned is the same even if another thread
  // signals meanwhile.
  QvResult lResult = mInternal->mResult;
  if (lResult != QV_RESULT_OK) SetErrorInfo("Error", lResult, __FILE__, __LINE__, 0);
  return lResult;
}

// A bound operation reports through the result word when it has one, else through the last error. The
// word may be a reception's record, which the receiving side keeps writing while the operation runs: it
// is read as one atomic value.
void QvResultEvent::RefreshResult() const {
  // An unbound event keeps the result that Signal, Pulse, Abort or Reset stored.
  if (GetDeviceHandle() != 0) {
    mInternal->mResult = mInternal->mResultPointer != nullptr
                             ? __atomic_load_n(mInternal->mResultPointer, __ATOMIC_ACQUIRE)
                             : qvp::LastError();
  }
}

QvResult QvResultEvent::Reset() {
  mInternal->mResult = QV_RESULT_INTERNAL_ERROR;
  mInternal->mResultPointer = nullptr;
  return QvEvent::Reset();
}

qvp::Completion* QvResultEvent::GetOverlapped(qvp::Handle aDeviceHandle, uint32_t* aResult) {
  qvp::Completion* lRecord = QvEvent::GetOverlapped(aDeviceHandle);
  // Stored after the base call has reset the event, as QvResultEvent's own Reset drops the
  // pointer.
  mInternal->mResultPointer = aResult;
  return lRecord;
}

QvResult QvResultEvent::Signal(QvResult aResult) {
  // The result is stored before the event is set, so a woken waiter finds it; the base Signal then
  // unbinds the event, which stops RefreshResult from replacing it.
  mInternal->mResult = aResult;
  mInternal->mResultPointer = nullptr;
  return QvEvent::Signal();
}

QvResult QvResultEvent::Pulse(QvResult aResult) {
  mInternal->mResult = aResult;
  mInternal->mResultPointer = nullptr;
  return QvEvent::Pulse();
}

QvResult QvResultEvent::Abort() {
  // Waiters wake as from a normal signal, but their wait returns QV_RESULT_ABORTED.
  mInternal->mResult = QV_RESULT_ABORTED;
  mInternal->mResultPointer = nullptr;
  return QvEvent::Signal();
}

// Does not wait. For a bound event without a result word the answer is the calling thread's last
// error at this moment.
QvResult QvResultEvent::GetResult() const {
  RefreshResult();
  return mInternal->mResult;
}

// Flat interface.

QvEvent* QvEvent_Init(const char* aName, int aManualReset, int aInitialState) noexcept {
  return QvFlatGuard<QvEvent*>(nullptr, [&] {
    // Without a name the event gets a completion record and can be bound to device operations; a
    // named one cannot.
    if (aName == nullptr || *aName == '\0') return QV_NEW QvEvent(aManualReset != 0, aInitialState != 0);
    return QV_NEW QvEvent(QvString(aName), aManualReset != 0, aInitialState != 0);
  });
}

QvEvent* QvEvent_Open(const char* aName) noexcept {
  QV_ASSERT(aName != 0);
  // Unlike in QvEvent_Init, a null name is a failure here, as there is nothing to open.
  if (aName == nullptr) return nullptr;
  return QvFlatGuard<QvEvent*>(nullptr, [&] { return QV_NEW QvEvent(QvString(aName)); });
}

void QvEvent_Destroy(QvEvent* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  delete aHandle;
}

bool QvEvent_IsSignaled(QvEvent* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  // A null handle reads as not signalled.
  return aHandle != nullptr && aHandle->IsSignaled();
}

QvResult QvEvent_Reset(QvEvent* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle != nullptr ? aHandle->Reset() : QV_RESULT_INVALID_ARGUMENT;
}

QvResult QvEvent_Signal(QvEvent* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle != nullptr ? aHandle->Signal() : QV_RESULT_INVALID_ARGUMENT;
}

QvResult QvEvent_Pulse(QvEvent* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle != nullptr ? aHandle->Pulse() : QV_RESULT_INVALID_ARGUMENT;
}

QvResultEvent* QvResultEvent_Init(int aManualReset, int aInitialState) noexcept {
  return QvFlatGuard<QvResultEvent*>(
      nullptr, [&] { return QV_NEW QvResultEvent(aManualReset != 0, aInitialState != 0); });
}

void QvResultEvent_Destroy(QvResultEvent* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  delete aHandle;
}

QvResult QvResultEvent_Signal(QvResultEvent* aHandle, QvResult aResult) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle != nullptr ? aHandle->Signal(aResult) : QV_RESULT_INVALID_ARGUMENT;
}

QvResult QvResultEvent_Pulse(QvResultEvent* aHandle, QvResult aResult) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle != nullptr ? aHandle->Pulse(aResult) : QV_RESULT_INVALID_ARGUMENT;
}

QvResult QvResultEvent_Abort(QvResultEvent* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle != nullptr ? aHandle->Abort() : QV_RESULT_INVALID_ARGUMENT;
}

QvResult QvResultEvent_GetResult(QvResultEvent* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  // A null handle gives the same code as an event that was signalled with
  // QV_RESULT_INVALID_ARGUMENT; the caller cannot tell them apart.
  return aHandle != nullptr ? aHandle->GetResult() : QV_RESULT_INVALID_ARGUMENT;
}
