// QvEvent, a manual- or auto-reset event that can also complete an asynchronous device operation,
// and QvResultEvent, which in addition carries the result code of the operation it completes.
#pragma once

#include "QvSynchro.h"

#ifdef __cplusplus

#include "QvString.h"

struct QvEventInternal;
struct QvResultEventInternal;

class QV_EXPORT QvEvent : public QvSynchro {
 public:
  // Unnamed, with a completion record for asynchronous operations.
  QvEvent(bool aManualReset, bool aInitialState);
  // Created, or opened when the name exists; no completion record.
  QvEvent(const QvString& aName, bool aManualReset, bool aInitialState);
  // Opens an existing named event.
  explicit QvEvent(const QvString& aName);
  ~QvEvent() override;

  // Write 0u for a zero time limit: a bare 0 could also be a byte-count pointer.
  using QvSynchro::WaitUntilSignaled;
  QvResult WaitUntilSignaled(uint32_t aMilliseconds) override;
  QvResult WaitUntilSignaled() override;

  // Resets the event and binds it to one operation on aDeviceHandle: the record to hand to it.
  virtual qvp::Completion* GetOverlapped(qvp::Handle aDeviceHandle);
  virtual void Lock();
  virtual void Unlock();
  // A successful wait on a bound event also reports the bytes the operation transferred.
  virtual QvResult WaitUntilSignaled(uint32_t aMilliseconds, uint32_t* aBytes);
  virtual QvResult WaitUntilSignaled(uint32_t* aBytes);
  // A zero-time wait: takes the signal of an auto-reset event.
  virtual bool IsSignaled();
  virtual QvResult Reset();
  virtual QvResult Signal();
  virtual QvResult Pulse();
  virtual QvResult Enter();
  virtual QvResult Leave();

 protected:
  virtual qvp::Handle GetDeviceHandle() const;

 private:
  QvResult Transferred(QvResult aWait, uint32_t* aBytes);

  QvEventInternal* mInternal;
};

class QV_EXPORT QvResultEvent : public QvEvent {
 public:
  // The result is 0 when constructed signalled, else 17 until the operation completes.
  QvResultEvent(bool aManualReset, bool aInitialState);
  ~QvResultEvent() override;

  using QvEvent::GetOverlapped;
  using QvEvent::Pulse;
  using QvEvent::Signal;
  using QvEvent::WaitUntilSignaled;
  QvResult WaitUntilSignaled(uint32_t aMilliseconds) override;
  QvResult WaitUntilSignaled() override;
  qvp::Completion* GetOverlapped(qvp::Handle aDeviceHandle) override;
  // The wait's own failure, else the result of the operation (recorded as "Error" when not 0).
  QvResult WaitUntilSignaled(uint32_t aMilliseconds, uint32_t* aBytes) override;
  QvResult WaitUntilSignaled(uint32_t* aBytes) override;
  QvResult Reset() override;

  // Binds as above; the completer writes the operation's result in *aResult.
  virtual qvp::Completion* GetOverlapped(qvp::Handle aDeviceHandle, uint32_t* aResult);
  virtual QvResult Signal(QvResult aResult);
  virtual QvResult Pulse(QvResult aResult);
  // Completes with QV_RESULT_ABORTED.
  virtual QvResult Abort();
  virtual QvResult GetResult() const;

 private:
  QvResult Outcome(QvResult aWait);
  void RefreshResult() const;

  QvResultEventInternal* mInternal;
};

#else
typedef struct QvEvent QvEvent;
typedef struct QvResultEvent QvResultEvent;
#endif  // __cplusplus

// Flat interface, also for C clients; wait on either kind with the QvSynchro_ functions.
QV_FLAT QvEvent* QvEvent_Init(const char* aName, int aManualReset, int aInitialState) QV_NOEXCEPT;
QV_FLAT QvEvent* QvEvent_Open(const char* aName) QV_NOEXCEPT;
QV_FLAT void QvEvent_Destroy(QvEvent* aHandle) QV_NOEXCEPT;
QV_FLAT bool QvEvent_IsSignaled(QvEvent* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvEvent_Reset(QvEvent* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvEvent_Signal(QvEvent* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvEvent_Pulse(QvEvent* aHandle) QV_NOEXCEPT;
QV_FLAT QvResultEvent* QvResultEvent_Init(int aManualReset, int aInitialState) QV_NOEXCEPT;
QV_FLAT void QvResultEvent_Destroy(QvResultEvent* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvResultEvent_Signal(QvResultEvent* aHandle, QvResult aResult) QV_NOEXCEPT;
QV_FLAT QvResult QvResultEvent_Pulse(QvResultEvent* aHandle, QvResult aResult) QV_NOEXCEPT;
QV_FLAT QvResult QvResultEvent_Abort(QvResultEvent* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvResultEvent_GetResult(QvResultEvent* aHandle) QV_NOEXCEPT;
