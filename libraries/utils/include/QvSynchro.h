// QvSynchro: the base of the kit's waitable objects (events, mutexes, semaphores, threads), with the
// wait on one object and the waits on sets of up to 64 objects (QvSynchro::Vector).
#pragma once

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

QV_FLAT QvResult QvSynchro_WaitUntilSignaled(QvSynchro* aHandle) noexcept;
QV_FLAT QvResult QvSynchro_WaitUntilSignaledEx(QvSynchro* aHandle, uint32_t aMilliseconds) noexcept;
QV_FLAT QvResult QvSynchro_MultipleWaitUntilSignaled(QvSynchro::Vector* aHandle, int aAll) noexcept;
QV_FLAT QvResult QvSynchro_MultipleWaitUntilSignaledEx(QvSynchro::Vector* aHandle, uint32_t aMilliseconds,
                                                       int aAll) noexcept;
QV_FLAT QvSynchro::Vector* QvSynchroVector_Init() noexcept;
QV_FLAT void QvSynchroVector_Destroy(QvSynchro::Vector* aHandle) noexcept;
QV_FLAT bool QvSynchroVector_AddSynchro(QvSynchro::Vector* aHandle, QvSynchro* aSynchro) noexcept;
QV_FLAT bool QvSynchroVector_RemoveSynchro(QvSynchro::Vector* aHandle, QvSynchro* aSynchro) noexcept;
