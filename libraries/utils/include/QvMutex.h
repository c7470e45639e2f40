// QvMutex: a mutex that its owner may take again, and that a thread ending while it holds it leaves
// abandoned to the next waiter.
#pragma once

#include "QvString.h"
#include "QvSynchro.h"

struct QvMutexInternal;

class QV_EXPORT QvMutex : public QvSynchro {
 public:
  explicit QvMutex(bool aInitialOwner);
  // Created, or opened when the name exists (the owner flag then does not apply).
  QvMutex(const QvString& aName, bool aInitialOwner);
  // Opens an existing named mutex.
  explicit QvMutex(const QvString& aName);
  // A bare text names a mutex to open; without this it would be taken for the owner flag.
  explicit QvMutex(const char* aName) : QvMutex(QvString(aName)) {}
  ~QvMutex() override;

  virtual QvResult Release();
  virtual QvResult Enter();
  virtual QvResult Leave();

 private:
  QvMutexInternal* mInternal;
};

QV_FLAT QvMutex* QvMutex_Init(const char* aName, int aInitialOwner) noexcept;
QV_FLAT QvMutex* QvMutex_Open(const char* aName) noexcept;
QV_FLAT void QvMutex_Destroy(QvMutex* aHandle) noexcept;
QV_FLAT QvResult QvMutex_Release(QvMutex* aHandle) noexcept;
