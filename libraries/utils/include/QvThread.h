// QvThread: one system thread running a derived class's Run, waitable for its end, stopped
// cooperatively (a stop request raises a flag that the body polls). QvCurrentThread: the same
// interface bound to the thread that makes it.
#pragma once

#include "QvSynchro.h"

struct QvThreadInternal;

class QV_EXPORT QvThread : public QvSynchro {
 public:
  enum Priority {
    LOWEST = 0,
    BELOW_NORMAL = 1,
    IDLE = 2,
    NORMAL = 3,
    ABOVE_NORMAL = 4,
    HIGHEST = 5,
    TIME_CRITICAL = 6,
  };

  // Starts nothing; the priority takes effect through SetPriority on a started thread.
  explicit QvThread(Priority aPriority = NORMAL);
  // Waits for the thread's end without asking it to stop: call StopThread first.
  ~QvThread() override;

  virtual QvResult StartThread();
  virtual QvResult StopThread();
  // A thread can suspend only itself; another thread resumes it.
  virtual QvResult SuspendThread();
  virtual QvResult ResumeThread();
  virtual bool IsRunning() const;
  virtual bool IsStopping() const;
  virtual QvResult SetPriority(const Priority& aPriority);
  virtual Priority GetPriority();
  virtual uint32_t GetThreadID() const;
  virtual QvResult GetExitCode() const;
  // The body: polls IsStopping where it may stop; its result becomes the exit code.
  virtual QvResult Run() = 0;

  static qvp::Handle GetCurrentThreadHandle();
  static uint32_t GetCurrentThreadID();
  static void Sleep(uint32_t aMilliseconds);

 protected:
  // Binds the object to a thread that already runs.
  QvThread(Priority aPriority, uint32_t aThreadID);

 private:
  static uint32_t Entry(void* aThread);

  QvThreadInternal* mInternal;
};

class QV_EXPORT QvCurrentThread : public QvThread {
 public:
  QvCurrentThread();
  ~QvCurrentThread() override;

  QvResult StartThread() override;
  QvResult StopThread() override;
  QvResult Run() override;
};
