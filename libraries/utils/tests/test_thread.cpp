// Threads: the start check, cooperative stop, exit codes and the thread error code, a thread's end
// as a signal, suspension, priorities, the calling thread's object and the gate's owner.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <qvp/thread.h>
#include <qvp/thread_id.h>
#include <qvp/trace.h>

#include "QvEvent.h"
#include "QvGate.h"
#include "QvThread.h"
#include "qv_test.h"
#include "threads.h"

namespace {

constexpr uint32_t kThreadLongMs = 10000;

// A thread whose body is a function. Its destructor stops it and waits for its end, as every owner
// of a thread must before the derived part goes.
class Body : public QvThread {
 public:
  explicit Body(std::function<QvResult(Body&)> aRun) : mRun(std::move(aRun)) {}
  ~Body() override {
    StopThread();
    WaitUntilSignaled(kThreadLongMs);
  }
  QvResult Run() override { return mRun(*this); }

 private:
  std::function<QvResult(Body&)> mRun;
};

QvResult UntilStopped(Body& aThread, QvResult aResult) {
  while (!aThread.IsStopping()) std::this_thread::yield();
  return aResult;
}

// Trace lines while it lives.
class TraceCapture {
 public:
  TraceCapture() {
    qvp::SetTraceSink([this](const std::string& aLine) {
      std::lock_guard<std::mutex> lLock(mLock);
      mLines.push_back(aLine);
    });
  }
  ~TraceCapture() { qvp::SetTraceSink({}); }
  size_t Count() {
    std::lock_guard<std::mutex> lLock(mLock);
    return mLines.size();
  }

 private:
  std::mutex mLock;
  std::vector<std::string> mLines;
};

}  // namespace

TEST(QvThread, BodyThatEndsAtOnceFailsToStart) {
  Body lThread([](Body&) { return QvResult(0); });
  EXPECT_EQ(29u, lThread.StartThread());
  EXPECT_EQ("Cannot start system thread", qvtest::LastError(lThread));
  EXPECT_EQ(0u, lThread.GetHandle());

  // Neither started thread: stopping records nothing, and there is no exit code.
  for (Body* lNever : {&lThread, new Body([](Body&) { return QvResult(0); })}) {
    lNever->SetErrorInfo("mark", QV_RESULT_DEVICE_ERROR, "x.cpp", 1, 0);
    EXPECT_EQ(29u, lNever->StopThread());
    EXPECT_EQ("mark", qvtest::LastError(*lNever));
    EXPECT_EQ(28u, lNever->GetExitCode());
    EXPECT_EQ("Could nto obtain thread exit code!", qvtest::LastError(*lNever));
    EXPECT_FALSE(lNever->IsRunning());
    if (lNever != &lThread) delete lNever;
  }
}

TEST(QvThread, BodySeesTheStopRequestAndItsResultBecomesTheExitCode) {
  Body lThread([](Body& aThread) { return UntilStopped(aThread, 7); });
  EXPECT_FALSE(lThread.IsRunning());
  for (int lRound = 0; lRound < 2; ++lRound) {  // an ended thread may be started again
    SCOPED_TRACE(lRound);
    ASSERT_EQ(0u, lThread.StartThread());
    EXPECT_EQ(30u, lThread.GetErrorInfo(nullptr));  // the start check's time-out
    EXPECT_TRUE(lThread.IsRunning());
    EXPECT_NE(0u, lThread.GetThreadID());
    EXPECT_EQ(28u, lThread.GetExitCode());
    EXPECT_EQ("Thread does not exist!", qvtest::LastError(lThread));
    EXPECT_EQ(29u, lThread.StartThread());  // one system thread at a time
    EXPECT_EQ(0u, lThread.StopThread());
    EXPECT_EQ(0u, lThread.WaitUntilSignaled(kThreadLongMs));
    EXPECT_FALSE(lThread.IsRunning());
    EXPECT_FALSE(lThread.IsStopping());
    EXPECT_EQ(7u, lThread.GetExitCode());
    EXPECT_EQ(29u, lThread.StopThread());  // already ended
  }
}

TEST(QvThread, ExitCodeOfABodyThatThrows) {
  struct Case {
    const char* mName;
    std::function<QvResult()> mEnd;
    QvResult mExitCode;
    const char* mRecord;
  };
  const Case lCases[] = {
      {"QvErrorInfo", []() -> QvResult { QV_THROW("device gone", QV_RESULT_NETWORK_ERROR); }, 19,
       "device gone"},
      {"anything else", []() -> QvResult { throw 5; }, 29, ""},
      {"returns", []() -> QvResult { return 5; }, 5, ""},
  };
  for (const Case& lCase : lCases) {
    SCOPED_TRACE(lCase.mName);
    QvEvent lGo(true, false);
    Body lThread([&](Body&) {
      lGo.WaitUntilSignaled(kThreadLongMs);
      return lCase.mEnd();
    });
    ASSERT_EQ(0u, lThread.StartThread());
    lThread.ClearErrorInfo();
    lGo.Signal();
    // Waiting through a set leaves the thread's own record as the body left it.
    QvSynchro::Vector lVector;
    lVector.AddSynchro(lThread);
    ASSERT_EQ(QvSynchro::OBJECT_0, QvSynchro::WaitUntilSignaled(lVector, kThreadLongMs, false));
    QvErrorInfo lRecord;
    lThread.GetErrorInfo(&lRecord);
    EXPECT_STREQ(lCase.mRecord, lRecord.mMessage);
    EXPECT_EQ(lCase.mExitCode, lThread.GetExitCode());
  }
}

TEST(QvThread, EndOfTheThreadSignalsIt) {
  QvEvent lGo(true, false), lNever(true, false);
  Body lThread([&](Body&) { return lGo.WaitUntilSignaled(kThreadLongMs); });
  ASSERT_EQ(0u, lThread.StartThread());
  QvSynchro::Vector lVector;
  lVector.AddSynchro(lNever);
  lVector.AddSynchro(lThread);
  EXPECT_EQ(30u, QvSynchro::WaitUntilSignaled(lVector, 0u, false));
  lGo.Signal();
  EXPECT_EQ(QvSynchro::OBJECT_0 + 1, QvSynchro::WaitUntilSignaled(lVector, kThreadLongMs, false));
  EXPECT_EQ(0u, lThread.GetExitCode());
}

TEST(QvThread, OnlyAThreadItselfCanBeSuspended) {
  Body lRunning([](Body& aThread) { return UntilStopped(aThread, 0); });
  ASSERT_EQ(0u, lRunning.StartThread());
  EXPECT_EQ(29u, lRunning.SuspendThread());
  EXPECT_EQ("Cannot suspend system thread", qvtest::LastError(lRunning));
  EXPECT_EQ(29u, lRunning.ResumeThread());
  EXPECT_EQ("Cannot resume system thread", qvtest::LastError(lRunning));

  Body lSleeper([](Body& aThread) {
    QvResult lSuspended = aThread.SuspendThread();
    return lSuspended == 0 ? QvResult(11) : lSuspended;
  });
  ASSERT_EQ(0u, lSleeper.StartThread());
  // A resume fails until the thread has really suspended itself.
  ASSERT_TRUE(qvtest::Eventually([&] { return lSleeper.ResumeThread() == 0; }));
  EXPECT_EQ(0u, lSleeper.WaitUntilSignaled(kThreadLongMs));
  EXPECT_EQ(11u, lSleeper.GetExitCode());
  // Without a system thread there is nothing to suspend or resume.
  Body lNever([](Body&) { return QvResult(0); });
  EXPECT_EQ(0u, lNever.SuspendThread());
  EXPECT_EQ(0u, lNever.ResumeThread());
}

TEST(QvThread, PrioritiesAreTriedAndKeptWhenTheSystemRefuses) {
  TraceCapture lTrace;
  QvResult lSet = 1;
  int lSystemPriority = 0;
  QvThread::Priority lSeenByCurrent = QvThread::NORMAL;
  QvEvent lGo(true, false);
  Body lThread([&](Body& aThread) {
    lSet = aThread.SetPriority(QvThread::TIME_CRITICAL);
    qvp::GetThreadPriority(qvp::kCurrentThread, &lSystemPriority);
    lGo.WaitUntilSignaled(kThreadLongMs);
    aThread.SetPriority(QvThread::BELOW_NORMAL);  // lowering needs no privilege
    lSeenByCurrent = QvCurrentThread().GetPriority();
    return QvResult(0);
  });
  EXPECT_EQ(0u, lThread.SetPriority(QvThread::HIGHEST));  // not started: only stored
  EXPECT_EQ(QvThread::HIGHEST, lThread.GetPriority());
  ASSERT_EQ(0u, lThread.StartThread());
  size_t lRefusals = lTrace.Count();
  lGo.Signal();
  ASSERT_EQ(0u, lThread.WaitUntilSignaled(kThreadLongMs));
  EXPECT_EQ(0u, lSet);
  EXPECT_EQ(QvThread::BELOW_NORMAL, lThread.GetPriority());
  EXPECT_EQ(QvThread::BELOW_NORMAL, lSeenByCurrent);
  // With the privilege the system priority is 15; without it the refusal is traced.
  EXPECT_EQ(lRefusals == 0 ? 15 : 0, lSystemPriority);

  // Every priority of the table, on a started thread.
  const int kSystem[] = {-2, -1, -15, 0, 1, 2, 15};
  Body lTarget([](Body& aThread) { return UntilStopped(aThread, 0); });
  ASSERT_EQ(0u, lTarget.StartThread());
  int lBefore = 0;
  for (int i = 0; i <= QvThread::TIME_CRITICAL; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(qvp::GetThreadPriority(lTarget.GetHandle(), &lBefore));
    size_t lTraced = lTrace.Count();
    EXPECT_EQ(0u, lTarget.SetPriority(QvThread::Priority(i)));
    EXPECT_EQ(QvThread::Priority(i), lTarget.GetPriority());
    int lAfter = 0;
    ASSERT_TRUE(qvp::GetThreadPriority(lTarget.GetHandle(), &lAfter));
    EXPECT_EQ(lTrace.Count() == lTraced ? kSystem[i] : lBefore, lAfter);
  }
  EXPECT_EQ(29u, lTarget.SetPriority(QvThread::Priority(7)));
  EXPECT_EQ("Cannot set the thread priority", qvtest::LastError(lTarget));
  EXPECT_EQ(QvThread::TIME_CRITICAL, lTarget.GetPriority());
}

TEST(QvCurrentThread, BindsTheInterfaceToTheCallingThread) {
  QvCurrentThread lCurrent;
  if (getpriority(PRIO_PROCESS, 0) == 0) {
    EXPECT_EQ(QvThread::NORMAL, lCurrent.GetPriority());
  }
  EXPECT_EQ(qvp::CurrentThreadId(), QvThread::GetCurrentThreadID());
  EXPECT_EQ(QvThread::GetCurrentThreadID(), lCurrent.GetThreadID());
  EXPECT_NE(0u, lCurrent.GetHandle());
  EXPECT_EQ(30u, lCurrent.WaitUntilSignaled(0u));  // this thread has not ended

  struct Refusal {
    QvResult mResult;
    const char* mMessage;
  };
  const Refusal lRefusals[] = {
      {lCurrent.StartThread(), "Cannot start thread of QvCurrentThread"},
      {lCurrent.StopThread(), "Cannot stop thread of QvCurrentThread"},
      {lCurrent.Run(), "Cannot use Run() of QvCurrentThread"},
  };
  for (const Refusal& lRefusal : lRefusals) EXPECT_EQ(26u, lRefusal.mResult) << lRefusal.mMessage;
  EXPECT_EQ("Cannot use Run() of QvCurrentThread", qvtest::LastError(lCurrent));
  EXPECT_EQ(28u, lCurrent.GetExitCode());
  EXPECT_EQ("Thread does not exist!", qvtest::LastError(lCurrent));
  EXPECT_EQ(29u, lCurrent.ResumeThread());

  // The gate records its holder with the same identifier.
  QvGate lGate;
  QvGateLock lLock(lGate);
  EXPECT_EQ(QvThread::GetCurrentThreadID(), lGate.GetOwner());
}
