// QvGate over a recursive pthread mutex; owner and count are written by the holder only.
#include "QvGate.h"

#include <pthread.h>

#include <atomic>
#include <new>

#include <qvp/thread_id.h>

#include "QvErrorInfo.h"

struct QvGateInternal : public QvObject {
  pthread_mutex_t mLock;
  // Atomic so that the unlocked snapshot reads of other threads are well defined.
  std::atomic<uint32_t> mLockOwner{0};
  std::atomic<uint32_t> mLockCount{0};
};

QvGate::QvGate() : mInternal(QV_NEW QvGateInternal()) {
  if (mInternal == nullptr) throw std::bad_alloc();
  pthread_mutexattr_t lAttr;
  pthread_mutexattr_init(&lAttr);
  pthread_mutexattr_settype(&lAttr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mInternal->mLock, &lAttr);
  pthread_mutexattr_destroy(&lAttr);
}

QvGate::~QvGate() {
  QV_ASSERT(mInternal->mLockCount == 0);
  pthread_mutex_destroy(&mInternal->mLock);
  delete mInternal;
}

void QvGate::Enter() {
  pthread_mutex_lock(&mInternal->mLock);
  QV_ASSERT((mInternal->mLockCount == 0) || (mInternal->mLockOwner == qvp::CurrentThreadId()));
  mInternal->mLockOwner = qvp::CurrentThreadId();
  mInternal->mLockCount = mInternal->mLockCount + 1;
}

void QvGate::Leave() {
  QV_ASSERT((mInternal->mLockCount > 0) && (mInternal->mLockOwner == qvp::CurrentThreadId()));
  // A leave by a thread that does not hold the gate would corrupt the lock: ignore it.
  if (mInternal->mLockCount == 0 || mInternal->mLockOwner != qvp::CurrentThreadId()) return;
  mInternal->mLockCount = mInternal->mLockCount - 1;
  if (mInternal->mLockCount == 0) mInternal->mLockOwner = 0;
  pthread_mutex_unlock(&mInternal->mLock);
}

uint32_t QvGate::GetOwner() const { return mInternal->mLockOwner; }
unsigned int QvGate::GetLockCount() const { return mInternal->mLockCount; }

QvGate* QvGate_Init() noexcept {
  return QvFlatGuard<QvGate*>(nullptr, [] { return QV_NEW QvGate(); });
}
void QvGate_Destroy(QvGate* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  delete aHandle;
}
void QvGate_Enter(QvGate* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle != nullptr) aHandle->Enter();
}
void QvGate_Leave(QvGate* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle != nullptr) aHandle->Leave();
}
uint32_t QvGate_GetOwner(QvGate* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle != nullptr ? aHandle->GetOwner() : 0x0FFFFFFF;
}
uint32_t QvGate_GetLockCount(QvGate* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle != nullptr ? aHandle->GetLockCount() : 0;
}
