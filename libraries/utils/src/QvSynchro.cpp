// QvSynchro: the recorded single wait, the waits on sets, the vector and their flat functions.
#include "QvSynchro.h"

#include <cstring>
#include <mutex>
#include <new>

#include <qvp/last_error.h>

namespace {

// The records of waitable objects are guarded by a few locks chosen by the object's address: a
// record is only ever held for a copy, so sharing a lock between objects costs little.
std::mutex gRecordLocks[16];
// Dropping the low 4 bits spreads neighbouring objects over the locks: address 0x1230 gives 0x123
// = 291, and 291 % 16 picks lock 3. An object at 0x1330 gets lock 3 too.
std::mutex& RecordLock(const void* aObject) { return gRecordLocks[(uintptr_t(aObject) >> 4) % 16]; }

const char kNoSystemObject[] = "The constructor of object failed or application try to access deleted object";

}  // namespace

// Only the first mCount handles are meaningful. Their order matters, because a wait on the set
// reports a position in this array.
struct QvSynchroVectorInternal : public QvObject {
  qvp::Handle mHandles[qvp::kMaximumWaitObjects];
  uint32_t mCount;
};

QvSynchro::QvSynchro() : mSystemObject(0) {}

QvSynchro::~QvSynchro() {
  // Zero means there is nothing to close. A derived class that closes the handle itself must reset
  // it to 0, as QvCurrentThread's destructor does, or it would be closed twice.
  if (mSystemObject != 0) qvp::CloseHandle(mSystemObject);
}

QvResult QvSynchro::SetErrorInfo(const QvErrorInfo& aInfo) const {
  std::lock_guard<std::mutex> lLock(RecordLock(this));
  // The qualified call goes straight to the base. An unqualified one would come back here and lock
  // the same non-recursive mutex again.
  return QvErrorInterface::SetErrorInfo(aInfo);
}

QvResult QvSynchro::SetErrorInfo(const QvErrorInterface& aOther) const {
  // Read the other record under its own guard first: never two guards at once.
  QvErrorInfo lInfo;
  aOther.GetErrorInfo(&lInfo);
  // Two objects can share one lock, so nesting the guards could block a thread on itself.
  return SetErrorInfo(lInfo);
}

QvResult QvSynchro::SetErrorInfo(const char* aMessage, QvResult aResult, const char* aSourceFile,
                                 uint32_t aLine, uint32_t aOSError) const {
  std::lock_guard<std::mutex> lLock(RecordLock(this));
  return QvErrorInterface::SetErrorInfo(aMessage, aResult, aSourceFile, aLine, aOSError);
}

QvResult QvSynchro::GetErrorInfo(QvErrorInfo* aInfo) const {
  std::lock_guard<std::mutex> lLock(RecordLock(this));
  return QvErrorInterface::GetErrorInfo(aInfo);
}

QvResult QvSynchro::ClearErrorInfo() const {
  std::lock_guard<std::mutex> lLock(RecordLock(this));
  return QvErrorInterface::ClearErrorInfo();
}

QvResult QvSynchro::NoSystemObject(const char* aSourceFile, uint32_t aLine) const {
  return SetErrorInfo(kNoSystemObject, QV_RESULT_CONSTRUCTOR_FAILED, aSourceFile, aLine, qvp::LastError());
}

// A failed creation is recorded, not thrown: the object lives on with a zero handle, and later
// waits on it end in NoSystemObject.
void QvSynchro::CheckCreated(const char* aFailure) {
  if (mSystemObject == 0)
    SetErrorInfo(aFailure, QV_RESULT_CANNOT_CREATE_EVENT, __FILE__, __LINE__, qvp::LastError());
}

// Success leaves the record as it was, unlike Wait, which also records its successes.
QvResult QvSynchro::Changed(bool aDone, const char* aFailure) const {
  if (aDone) return QV_RESULT_OK;
  return SetErrorInfo(aFailure, QV_RESULT_CANNOT_SET_EVENT, __FILE__, __LINE__, qvp::LastError());
}

// Each outcome is recorded and returned through SetErrorInfo. QvThread::StopThread relies on this
// result, taking QV_RESULT_TIMEOUT from a wait of 0 ms to mean that the thread still runs.
QvResult QvSynchro::Wait(uint32_t aMilliseconds, qvp::WaitClock aClock) {
  if (mSystemObject == 0) return NoSystemObject(__FILE__, __LINE__);
  qvp::WaitResult lResult = qvp::WaitForObject(mSystemObject, aMilliseconds, aClock);
  switch (lResult.mStatus) {
    case qvp::WaitStatus::kSignaled:
      // Overwrites an earlier failure, so the record describes the latest wait.
      return SetErrorInfo("", QV_RESULT_OK, __FILE__, __LINE__, 0);
    case qvp::WaitStatus::kAbandoned:
      return SetErrorInfo("Wait returned because the object was abandonned", QV_RESULT_THREAD_ERROR, __FILE__,
                          __LINE__, qvp::LastError());
    case qvp::WaitStatus::kTimeout:
      return SetErrorInfo("Wait returned because of a time-out", QV_RESULT_TIMEOUT, __FILE__, __LINE__,
                          qvp::LastError());
    case qvp::WaitStatus::kFailed:
      break;
  }
  return SetErrorInfo("Wait failed, object may not have been created properly!", QV_RESULT_INTERNAL_ERROR,
                      __FILE__, __LINE__, qvp::LastError());
}

QvResult QvSynchro::WaitUntilSignaled(uint32_t aMilliseconds) {
  // The clock in force may be a test clock; QvThread::StartThread calls Wait with kSystem to avoid
  // that.
  return Wait(aMilliseconds, qvp::WaitClock::kInForce);
}

QvResult QvSynchro::WaitUntilSignaled() { return Wait(qvp::kInfinite, qvp::WaitClock::kInForce); }

// The handle stays owned by this object, so the caller must not close it. It is 0 when there is no
// system object.
qvp::Handle QvSynchro::GetHandle() { return mSystemObject; }

QvResult QvSynchro::WaitUntilSignaled(const Vector& aVector, bool aAll) {
  return WaitUntilSignaled(aVector, qvp::kInfinite, aAll);
}

// Static, so there is no object whose record could be set: the return value alone tells the
// outcome.
QvResult QvSynchro::WaitUntilSignaled(const Vector& aVector, uint32_t aMilliseconds, bool aAll) {
  qvp::WaitResult lResult =
      qvp::WaitForObjects(aVector.GetHandles(), aVector.GetHandleCount(), aAll, aMilliseconds);
  switch (lResult.mStatus) {
    case qvp::WaitStatus::kSignaled:
      // The position is folded into the result: if the handle at index 2 ended the wait, this
      // returns OBJECT_0 + 2. Callers need to test a range, not one value.
      return OBJECT_0 + lResult.mIndex;
    case qvp::WaitStatus::kAbandoned:
      return ABANDONNED_0 + lResult.mIndex;
    case qvp::WaitStatus::kTimeout:
      return QV_RESULT_TIMEOUT;
    case qvp::WaitStatus::kFailed:
      break;
  }
  return QV_RESULT_INTERNAL_ERROR;
}

QvSynchro::Vector::Vector() : mInternal(QV_NEW QvSynchroVectorInternal()) {
  // Past this check mInternal is never null, which is why the other methods use it unchecked.
  if (mInternal == nullptr) throw std::bad_alloc();
  memset(mInternal->mHandles, 0, sizeof(mInternal->mHandles));
  mInternal->mCount = 0;
}

QvSynchro::Vector::~Vector() { delete mInternal; }

bool QvSynchro::Vector::AddSynchro(QvSynchro& aSynchro) {
  if (mInternal->mCount >= qvp::kMaximumWaitObjects) return false;
  // Copies the handle's present value, without ownership or a check for zero or duplicates. A
  // QvThread has handle 0 before it is started, so it should be added afterwards.
  mInternal->mHandles[mInternal->mCount++] = aSynchro.GetHandle();
  return true;
}

bool QvSynchro::Vector::RemoveSynchro(QvSynchro& aSynchro) {
  // Matching uses the handle the object has now; if it changed since AddSynchro, the old entry is
  // not found.
  qvp::Handle lHandle = aSynchro.GetHandle();
  for (uint32_t i = 0; i < mInternal->mCount; ++i) {
    if (mInternal->mHandles[i] != lHandle) continue;
    // Closes the gap and keeps the order. With mCount 5 and i 1, 5 - 1 - 1 = 3 handles move down
    // from slots 2..4 to 1..3, then slot 4 is zeroed. Only the first match goes, so a handle added
    // twice stays once.
    memmove(&mInternal->mHandles[i], &mInternal->mHandles[i + 1],
            (mInternal->mCount - i - 1) * sizeof(qvp::Handle));
    mInternal->mHandles[--mInternal->mCount] = 0;
    return true;
  }
  return false;
}

void QvSynchro::Vector::Clear() { mInternal->mCount = 0; }
uint32_t QvSynchro::Vector::GetHandleCount() const { return mInternal->mCount; }
// Points into the vector's own array: later additions and removals show through it, and it ends
// with the vector.
const qvp::Handle* QvSynchro::Vector::GetHandles() const { return mInternal->mHandles; }

// Flat interface.

QvResult QvSynchro_WaitUntilSignaled(QvSynchro* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  // An exception leaving a noexcept function would terminate the process, hence the guard with its
  // fallback result.
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION, [&] { return aHandle->WaitUntilSignaled(); });
}

QvResult QvSynchro_WaitUntilSignaledEx(QvSynchro* aHandle, uint32_t aMilliseconds) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION,
                               [&] { return aHandle->WaitUntilSignaled(aMilliseconds); });
}

QvResult QvSynchro_MultipleWaitUntilSignaled(QvSynchro::Vector* aHandle, int aAll) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QvSynchro::WaitUntilSignaled(*aHandle, aAll != 0);
}

QvResult QvSynchro_MultipleWaitUntilSignaledEx(QvSynchro::Vector* aHandle, uint32_t aMilliseconds,
                                               int aAll) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QvSynchro::WaitUntilSignaled(*aHandle, aMilliseconds, aAll != 0);
}

QvSynchro::Vector* QvSynchroVector_Init() noexcept {
  // The caller owns the vector and gives it back through QvSynchroVector_Destroy.
  return QvFlatGuard<QvSynchro::Vector*>(nullptr, [] { return QV_NEW QvSynchro::Vector(); });
}

void QvSynchroVector_Destroy(QvSynchro::Vector* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  // Deleting null does nothing, so no separate null check is needed here.
  delete aHandle;
}

bool QvSynchroVector_AddSynchro(QvSynchro::Vector* aHandle, QvSynchro* aSynchro) noexcept {
  QV_ASSERT(aHandle != 0);
  // A null argument gives the same false as a full vector.
  if (aHandle == nullptr || aSynchro == nullptr) return false;
  return aHandle->AddSynchro(*aSynchro);
}

bool QvSynchroVector_RemoveSynchro(QvSynchro::Vector* aHandle, QvSynchro* aSynchro) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr || aSynchro == nullptr) return false;
  return aHandle->RemoveSynchro(*aSynchro);
}
