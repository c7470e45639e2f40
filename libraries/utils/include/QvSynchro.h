// QvSynchro: the base of the kit's waitable objects (events, mutexes, semaphores, threads), with the
// wait on one object and the waits on sets of up to 64 objects (QvSynchro::Vector).
#pragma once

#include "QvTypes.h"

#ifdef __cplusplus

#include <qvp/waitable.h>

#include "QvErrorInfo.h"

struct QvSynchroVectorInternal;

class QV_EXPORT QvSynchro : public QvErrorInterface {
 public:
  // Results of a wait on a set: the index of the object is added.
  static constexpr uint32_t OBJECT_0 = 1041;
  static constexpr uint32_t ABANDONNED_0 = 2041;

  class Vector;

  QvSynchro(const QvSynchro&) = delete;
  QvSynchro& operator=(const QvSynchro&) = delete;

  ~QvSynchro() override = 0;
  // Every thread that waits on an object records the outcome in its record: one at a time.
  QvResult SetErrorInfo(const QvErrorInfo& aInfo) const override;
  QvResult SetErrorInfo(const QvErrorInterface& aOther) const override;
  QvResult SetErrorInfo(const char* aMessage, QvResult aResult, const char* aSourceFile, uint32_t aLine,
                        uint32_t aOSError) const override;
  QvResult GetErrorInfo(QvErrorInfo* aInfo) const override;
  QvResult ClearErrorInfo() const override;

  // Time limits run on the clock in force (qvp/clock.h); 0xFFFFFFFF ms waits without limit.
  virtual QvResult WaitUntilSignaled(uint32_t aMilliseconds);
  virtual QvResult WaitUntilSignaled();
  virtual qvp::Handle GetHandle();

  // Records nothing: OBJECT_0 + i, ABANDONNED_0 + i, 30 on time-out, 17 when the wait fails.
  static QvResult WaitUntilSignaled(const Vector& aVector, bool aAll);
  static QvResult WaitUntilSignaled(const Vector& aVector, uint32_t aMilliseconds, bool aAll);

 protected:
  QvSynchro();
  // The single wait on a chosen clock, recorded as every wait is.
  QvResult Wait(uint32_t aMilliseconds, qvp::WaitClock aClock);
  // Records the failure of an operation on an object without a system object (code 8).
  QvResult NoSystemObject(const char* aSourceFile, uint32_t aLine) const;
  // After a constructor's system call: records aFailure (code 5) when no system object resulted.
  void CheckCreated(const char* aFailure);
  // The result of a state change of the system object: 0, or aFailure recorded with code 7.
  QvResult Changed(bool aDone, const char* aFailure) const;

  qvp::Handle mSystemObject;
};

// A set of up to 64 handles to wait on. It copies each object's handle when the object is added.
class QV_EXPORT QvSynchro::Vector : public QvObject {
 public:
  Vector();
  ~Vector();
  Vector(const Vector&) = delete;
  Vector& operator=(const Vector&) = delete;

  bool AddSynchro(QvSynchro& aSynchro);
  bool RemoveSynchro(QvSynchro& aSynchro);
  void Clear();
  uint32_t GetHandleCount() const;
  const qvp::Handle* GetHandles() const;

 private:
  QvSynchroVectorInternal* mInternal;
};

typedef QvSynchro::Vector QvSynchroVector;
#else
// A C client passes any waitable object's handle as a QvSynchro*.
typedef struct QvSynchro QvSynchro;
typedef struct QvSynchroVector QvSynchroVector;
#endif  // __cplusplus

// Flat interface, also for C clients.
QV_FLAT QvResult QvSynchro_WaitUntilSignaled(QvSynchro* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvSynchro_WaitUntilSignaledEx(QvSynchro* aHandle, uint32_t aMilliseconds) QV_NOEXCEPT;
QV_FLAT QvResult QvSynchro_MultipleWaitUntilSignaled(QvSynchroVector* aHandle, int aAll) QV_NOEXCEPT;
QV_FLAT QvResult QvSynchro_MultipleWaitUntilSignaledEx(QvSynchroVector* aHandle, uint32_t aMilliseconds,
                                                       int aAll) QV_NOEXCEPT;
QV_FLAT QvSynchroVector* QvSynchroVector_Init(void) QV_NOEXCEPT;
QV_FLAT void QvSynchroVector_Destroy(QvSynchroVector* aHandle) QV_NOEXCEPT;
QV_FLAT bool QvSynchroVector_AddSynchro(QvSynchroVector* aHandle, QvSynchro* aSynchro) QV_NOEXCEPT;
QV_FLAT bool QvSynchroVector_RemoveSynchro(QvSynchroVector* aHandle, QvSynchro* aSynchro) QV_NOEXCEPT;
