// QvGate: the kit's lock, a recursive critical section that knows its holder and how often it was
// entered. QvGateLock holds a gate for a block and leaves it on every way out, throws included.
#pragma once

#include "QvObject.h"

struct QvGateInternal;

class QV_EXPORT QvGate : public QvObject {
 public:
  QvGate();
  ~QvGate();
  QvGate(const QvGate&) = delete;
  QvGate& operator=(const QvGate&) = delete;

  void Enter();
  void Leave();
  // Exact for the holder; a snapshot for anyone else.
  uint32_t GetOwner() const;
  unsigned int GetLockCount() const;

 private:
  QvGateInternal* mInternal;
};

class QvGateLock {
 public:
  explicit QvGateLock(QvGate* aGate) : mGate(aGate) {
    if (mGate != nullptr) mGate->Enter();
  }
  explicit QvGateLock(QvGate& aGate) : QvGateLock(&aGate) {}
  ~QvGateLock() { Release(false); }
  QvGateLock(const QvGateLock&) = delete;
  QvGateLock& operator=(const QvGateLock&) = delete;

  // false: leave the gate now (once); true: forget it without leaving, the caller leaves it later.
  void Release(bool aKeep = false) {
    if (!aKeep && mGate != nullptr) mGate->Leave();
    mGate = nullptr;
  }

 private:
  QvGate* mGate;
};

QV_FLAT QvGate* QvGate_Init() noexcept;
QV_FLAT void QvGate_Destroy(QvGate* aHandle) noexcept;
QV_FLAT void QvGate_Enter(QvGate* aHandle) noexcept;
QV_FLAT void QvGate_Leave(QvGate* aHandle) noexcept;
QV_FLAT uint32_t QvGate_GetOwner(QvGate* aHandle) noexcept;
QV_FLAT uint32_t QvGate_GetLockCount(QvGate* aHandle) noexcept;
