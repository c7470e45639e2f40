// Error records and the per-object error holder, with their flat functions.
#include "QvErrorInfo.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Copies at most 255 characters and always terminates; the record was zero-filled before.
void CopyCut(char (&aTarget)[256], const char* aSource) {
  // A null text leaves the field empty, as Fill has zeroed the record just before.
  if (aSource == nullptr) return;
  // At 255 characters the terminator still has the last byte: a text of 300 is cut to 255, with
  // the NUL at index 255.
  size_t lLength = strnlen(aSource, 255);
  memcpy(aTarget, aSource, lLength);
  aTarget[lLength] = '\0';
}

// Takes no lock, so a caller that passes an object's own record must hold its RecordLock. The
// texts must not lie inside aInfo, since the record is wiped before they are copied.
void Fill(QvErrorInfo& aInfo, const char* aMessage, QvResult aResult, const char* aSourceFile, uint32_t aLine,
          uint32_t aOSError) {
  memset(static_cast<void*>(&aInfo), 0, sizeof(aInfo));
  CopyCut(aInfo.mMessage, aMessage);
  aInfo.mResult = aResult;
  CopyCut(aInfo.mSourceFile, aSourceFile);
  aInfo.mLine = aLine;
  aInfo.mOSError = aOSError;
}

// An object's error record is written by whichever thread fails in it (an application thread and a
// grabbing thread, say) and read by any: each record is reached under one lock of a small table,
// chosen by its address, which leaves the holder's layout as it is.
std::mutex& RecordLock(const QvErrorInfo* aRecord) {
  static std::mutex sLocks[64];
  // Division drops the address bits that alignment keeps at zero. Different records can share a
  // lock: with an alignment of 4, 0x1000 and 0x1400 both give slot 0. No thread may therefore hold
  // the locks of two records at once, as the mutex is not recursive.
  return sLocks[(reinterpret_cast<uintptr_t>(aRecord) / alignof(QvErrorInfo)) % 64];
}

// Hands out a copy made under the lock, so the caller can read it, or take another record's lock,
// with none held.
QvErrorInfo Snapshot(const QvErrorInfo* aRecord) {
  std::lock_guard<std::mutex> lLock(RecordLock(aRecord));
  return *aRecord;
}

// Throws instead of returning null, so mErrorInfo can be used without a null test. The block comes
// from QvObject::Allocate and goes back through QvObject::Free, not delete.
QvErrorInfo* NewRecord() {
  void* lBlock = QvObject::Allocate(sizeof(QvErrorInfo), __FILE__, __LINE__);
  if (lBlock == nullptr) throw std::bad_alloc();
  return new (lBlock) QvErrorInfo();
}

}  // namespace

QvErrorInfo::QvErrorInfo() { memset(static_cast<void*>(this), 0, sizeof(*this)); }

QvErrorInfo::QvErrorInfo(const char* aMessage, QvResult aResult, const char* aSourceFile, uint32_t aLine,
                         uint32_t aOSError) {
  Fill(*this, aMessage, aResult, aSourceFile, aLine, aOSError);
}

QvErrorInterface::QvErrorInterface() : mErrorInfo(NewRecord()) {}

// The copy gets a record of its own. It is written without its lock, as no other thread can know
// the new object yet.
QvErrorInterface::QvErrorInterface(const QvErrorInterface& aOther) : QvObject(), mErrorInfo(NewRecord()) {
  *mErrorInfo = Snapshot(aOther.mErrorInfo);
}

QvErrorInterface& QvErrorInterface::operator=(const QvErrorInterface& aOther) {
  if (this != &aOther) {
    // Copying through a local keeps the two locks apart in time: with both held, a = b against b =
    // a could deadlock, and two records on one slot would lock the same mutex twice.
    const QvErrorInfo lOther = Snapshot(aOther.mErrorInfo);
    std::lock_guard<std::mutex> lLock(RecordLock(mErrorInfo));
    *mErrorInfo = lOther;
  }
  return *this;
}

QvErrorInterface::~QvErrorInterface() { QvObject::Free(mErrorInfo); }

// Const, because only the record behind the pointer changes; const methods can thus report their
// errors too.
QvResult QvErrorInterface::SetErrorInfo(const QvErrorInfo& aInfo) const {
  // Passing the object's own record must not reach Fill, which would wipe the texts before copying
  // them.
  if (&aInfo == mErrorInfo) return Snapshot(mErrorInfo).mResult;
  std::lock_guard<std::mutex> lLock(RecordLock(mErrorInfo));
  // Copy the texts up to their terminator only, as a record from outside may hold garbage after it.
  Fill(*mErrorInfo, aInfo.mMessage, aInfo.mResult, aInfo.mSourceFile, aInfo.mLine, aInfo.mOSError);
  return mErrorInfo->mResult;
}

QvResult QvErrorInterface::SetErrorInfo(const QvErrorInterface& aOther) const {
  if (&aOther == this) return Snapshot(mErrorInfo).mResult;
  // The snapshot has released the other object's lock before the overload takes this one's.
  return SetErrorInfo(Snapshot(aOther.mErrorInfo));
}

// Returns aResult unchanged, so that a failing method can record its error and return it in one
// statement.
QvResult QvErrorInterface::SetErrorInfo(const char* aMessage, QvResult aResult, const char* aSourceFile,
                                        uint32_t aLine, uint32_t aOSError) const {
  QV_ASSERT((aMessage == 0) || strlen(aMessage) < 256);
  // The source file must not be null here, while the message may be.
  QV_ASSERT(strlen(aSourceFile) < 256);
  std::lock_guard<std::mutex> lLock(RecordLock(mErrorInfo));
  Fill(*mErrorInfo, aMessage, aResult, aSourceFile, aLine, aOSError);
  return aResult;
}

QvResult QvErrorInterface::GetErrorInfo(QvErrorInfo* aInfo) const {
  const QvErrorInfo lInfo = Snapshot(mErrorInfo);
  // A null aInfo is allowed when only the result code is wanted.
  if (aInfo != nullptr) *aInfo = lInfo;
  return lInfo.mResult;
}

QvResult QvErrorInterface::ClearErrorInfo() const {
  std::lock_guard<std::mutex> lLock(RecordLock(mErrorInfo));
  // Read and wiped under one lock, so an error that another thread records in between cannot
  // vanish unreported.
  QvResult lHeld = mErrorInfo->mResult;
  memset(static_cast<void*>(mErrorInfo), 0, sizeof(*mErrorInfo));
  return lHeld;
}

// Flat interface.

QvErrorInterface* QvErrorInterface_Init() noexcept {
  // The constructor can throw std::bad_alloc, which must not leave a noexcept function; null is
  // the fallback.
  return QvFlatGuard<QvErrorInterface*>(nullptr, [] { return QV_NEW QvErrorInterface(); });
}

void QvErrorInterface_Destroy(QvErrorInterface* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  delete aHandle;
}

QvResult QvErrorInterface_SetErrorInfo(QvErrorInterface* aHandle, const char* aMessage, QvResult aResult,
                                       const char* aSourceFile, uint32_t aLine, uint32_t aOSError) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  // A null source file becomes an empty text, because the method runs strlen on it in its assert.
  return aHandle->SetErrorInfo(aMessage, aResult, aSourceFile != nullptr ? aSourceFile : "", aLine, aOSError);
}

QvResult QvErrorInterface_SetErrorInfo2(QvErrorInterface* aHandle, const QvErrorInterface* aOther) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr || aOther == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return aHandle->SetErrorInfo(*aOther);
}

QvResult QvErrorInterface_SetErrorInfo3(QvErrorInterface* aHandle, QvErrorInfo aInfo) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return aHandle->SetErrorInfo(aInfo);
}

QvResult QvErrorInterface_GetErrorInfo(QvErrorInterface* aHandle, QvErrorInfo* aInfo) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return aHandle->GetErrorInfo(aInfo);
}

QvResult QvErrorInterface_ClearErrorInfo(QvErrorInterface* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return aHandle->ClearErrorInfo();
}

// Works on a record the caller owns, without a lock, and gives the same pointer back; null passes
// through.
QvErrorInfo* QvErrorInfo_Init(QvErrorInfo* aInfo) noexcept {
  if (aInfo != nullptr) memset(static_cast<void*>(aInfo), 0, sizeof(*aInfo));
  return aInfo;
}

QvErrorInfo* QvErrorInfo_InitEx(QvErrorInfo* aInfo, const char* aMessage, QvResult aResult,
                                const char* aSourceFile, uint32_t aLine, uint32_t aOSError) noexcept {
  QvErrorInfo_Init(aInfo);
  if (aInfo != nullptr) Fill(*aInfo, aMessage, aResult, aSourceFile, aLine, aOSError);
  return aInfo;
}
