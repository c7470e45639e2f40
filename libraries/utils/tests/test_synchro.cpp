// Waitable objects: recorded waits, events and pulses, the test clock, result events and completion
// records, sets of objects, semaphores, mutexes, names and the flat functions.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <qvp/clock.h>
#include <qvp/last_error.h>
#include <qvp/waitable.h>

#include "QvEvent.h"
#include "QvMutex.h"
#include "QvSemaphore.h"
#include "QvThread.h"
#include "qv_test.h"
#include "threads.h"

namespace {

// Real-time bound of the waits that must not run out.
constexpr uint32_t kLongMs = 10000;
// Passed as the device of an asynchronous operation. No transfer is started on it here: the tests
// finish the records themselves through qvp::CompleteIo.
constexpr qvp::Handle kDevice = 0x1234;

struct Record {
  QvResult mResult;
  std::string mMessage;
};
// The return value of GetErrorInfo is the recorded result. The message is copied into a
// std::string, so it stays valid after lInfo is gone and after later calls on the object.
Record RecordOf(const QvErrorInterface& aObject) {
  QvErrorInfo lInfo;
  QvResult lResult = aObject.GetErrorInfo(&lInfo);
  return {lResult, lInfo.mMessage};
}

// Waits (bounded) until aCount waits are blocked on the object.
bool Waiting(QvSynchro& aObject, uint32_t aCount) {
  // Starting a thread does not mean that its wait has begun, so the tests poll the count before
  // they signal, pulse or advance the clock. The result is false if the count is not reached in
  // time.
  return qvtest::Eventually([&] { return qvp::WaitingCount(aObject.GetHandle()) == aCount; });
}

}  // namespace

TEST(QvSynchro, WaitRecordsItsOutcomeEvenOnSuccess) {
  QvEvent lSignaled(true, true);
  // An error is planted first, so the zero result and empty message below show that a successful
  // wait overwrites the record.
  lSignaled.SetErrorInfo("earlier", QV_RESULT_DEVICE_ERROR, "x.cpp", 1, 0);
  EXPECT_EQ(0u, lSignaled.WaitUntilSignaled(0u));
  EXPECT_EQ(0u, lSignaled.WaitUntilSignaled());  // a manual-reset event stays signalled
  Record lRecord = RecordOf(lSignaled);
  EXPECT_EQ(0u, lRecord.mResult);
  EXPECT_EQ("", lRecord.mMessage);

  QvEvent lReset(false, false);
  // A limit of 0 makes the wait a poll: it returns 30 at once if the event is not signalled.
  EXPECT_EQ(30u, lReset.WaitUntilSignaled(0u));
  lRecord = RecordOf(lReset);
  EXPECT_EQ(30u, lRecord.mResult);
  EXPECT_EQ("Wait returned because of a time-out", lRecord.mMessage);

  // An event that could not be opened has no system object: every operation says so.
  QvEvent lMissing(QvString("qvtest.no.such.event"));
  EXPECT_EQ(0u, lMissing.GetHandle());
  lRecord = RecordOf(lMissing);
  EXPECT_EQ(5u, lRecord.mResult);
  EXPECT_EQ("Cannot create system event", lRecord.mMessage);
  const std::string lNoObject =
      "The constructor of object failed or application try to access deleted object";
  // All four calls run while the list is built, before the first comparison. They also replace the
  // constructor's error record, which is why the message checked afterwards differs from the one
  // above.
  for (QvResult lResult :
       {lMissing.WaitUntilSignaled(0u), lMissing.Signal(), lMissing.Reset(), lMissing.Pulse()}) {
    EXPECT_EQ(8u, lResult);
  }
  EXPECT_EQ(lNoObject, RecordOf(lMissing).mMessage);
}

TEST(QvEvent, AutoResetSignalIsTakenByExactlyOneWaiter) {
  QvEvent lEvent(false, true);
  // On an auto-reset event IsSignaled takes the signal, so it is not a pure query: the first call
  // gets true and the second false.
  EXPECT_TRUE(lEvent.IsSignaled());
  EXPECT_FALSE(lEvent.IsSignaled());

  // Declared outside the block so that the outcomes outlive the threads that write them.
  qvtest::Outcome lFirst, lSecond;
  {
    qvtest::JoinedThread lA([&] { lFirst.Set(lEvent.WaitUntilSignaled(kLongMs)); });
    qvtest::JoinedThread lB([&] { lSecond.Set(lEvent.WaitUntilSignaled(kLongMs)); });
    ASSERT_TRUE(Waiting(lEvent, 2));
    EXPECT_EQ(0u, lEvent.Signal());
    ASSERT_TRUE(qvtest::Eventually([&] { return lFirst.Arrived() || lSecond.Arrived(); }));
    // The other one still waits and the event is reset again: the signal was taken once.
    EXPECT_EQ(1u, qvp::WaitingCount(lEvent.GetHandle()));
    // Releases the remaining waiter, so that joining its thread at the end of the block does not
    // last until the time-out.
    EXPECT_EQ(0u, lEvent.Signal());
  }
  EXPECT_EQ(0u, lFirst.Get());
  EXPECT_EQ(0u, lSecond.Get());
  EXPECT_FALSE(lEvent.IsSignaled());
}

TEST(QvEvent, PulseReleasesOnlyTheWaitersPresent) {
  struct Case {
    bool mManualReset;
    uint32_t mReleased;
  };
  for (Case lCase : {Case{true, 2}, Case{false, 1}}) {
    SCOPED_TRACE(lCase.mManualReset ? "manual reset" : "auto reset");
    QvEvent lEvent(lCase.mManualReset, false);
    // Nobody waits: nothing is left behind.
    EXPECT_EQ(0u, lEvent.Pulse());
    // A manual-reset event that had kept the pulse would return 0 here.
    EXPECT_EQ(30u, lEvent.WaitUntilSignaled(0u));

    qvtest::Outcome lOutcomes[2];
    {
      qvtest::JoinedThread lA([&] { lOutcomes[0].Set(lEvent.WaitUntilSignaled(kLongMs)); });
      qvtest::JoinedThread lB([&] { lOutcomes[1].Set(lEvent.WaitUntilSignaled(kLongMs)); });
      ASSERT_TRUE(Waiting(lEvent, 2));
      EXPECT_EQ(0u, lEvent.Pulse());
      // Which thread an auto-reset pulse releases is not fixed, so the arrivals are counted
      // instead of testing a particular outcome.
      ASSERT_TRUE(qvtest::Eventually([&] {
        return uint32_t(lOutcomes[0].Arrived()) + uint32_t(lOutcomes[1].Arrived()) == lCase.mReleased;
      }));
      EXPECT_EQ(2 - lCase.mReleased, qvp::WaitingCount(lEvent.GetHandle()));
      EXPECT_EQ(30u, lEvent.WaitUntilSignaled(0u));  // left reset
      // In the auto-reset case one waiter is still blocked. This signal lets it end with 0, as
      // both outcomes are expected to below.
      if (lCase.mReleased < 2) {
        EXPECT_EQ(0u, lEvent.Signal());
      }
    }
    EXPECT_EQ(0u, lOutcomes[0].Get());
    EXPECT_EQ(0u, lOutcomes[1].Get());
  }
}

TEST(QvSynchro, TimeOutsRunOnTheClockInForce) {
  QvEvent lEvent(true, false);
  QvSynchro::Vector lVector;
  lVector.AddSynchro(lEvent);
  qvtest::Outcome lSingle, lMultiple;
  qvtest::JoinedThread lA, lB;  // joined after the test clock is gone
  qvp::TestClock lClock;
  // The test clock has to be in force before the threads start, so that their 500 ms are counted
  // on it and not in real time.
  qvp::ScopedClock lUse(lClock);
  lA.Start([&] { lSingle.Set(lEvent.WaitUntilSignaled(500)); });
  lB.Start([&] { lMultiple.Set(QvSynchro::WaitUntilSignaled(lVector, 500, false)); });
  // Both waits must be blocked before the clock moves. One that began after the first advance
  // would still have time left at 500 ms.
  ASSERT_TRUE(Waiting(lEvent, 2));
  lClock.AdvanceMs(499);
  EXPECT_EQ(2u, qvp::WaitingCount(lEvent.GetHandle()));
  EXPECT_FALSE(lSingle.Arrived() || lMultiple.Arrived());
  // 499 + 1 reaches the limit exactly, so the waits end at 500 ms and not one step later.
  lClock.AdvanceMs(1);
  EXPECT_EQ(30u, lSingle.Await());
  EXPECT_EQ(30u, lMultiple.Await());
  EXPECT_EQ("Wait returned because of a time-out", RecordOf(lEvent).mMessage);
}

TEST(QvResultEvent, CarriesTheResultItWasSignalledWith) {
  QvResultEvent lEvent(true, false);
  // 17 is the result while the event is not signalled; Reset brings it back below, dropping the
  // 25.
  EXPECT_EQ(17u, lEvent.GetResult());
  EXPECT_EQ(0u, lEvent.Signal(25));
  // The wait returns the value given to Signal instead of 0, and records it as an error with a
  // general message.
  EXPECT_EQ(25u, lEvent.WaitUntilSignaled(0u));
  Record lRecord = RecordOf(lEvent);
  EXPECT_EQ(25u, lRecord.mResult);
  EXPECT_EQ("Error", lRecord.mMessage);
  EXPECT_EQ(0u, lEvent.Reset());
  EXPECT_EQ(17u, lEvent.GetResult());
  EXPECT_EQ(30u, lEvent.WaitUntilSignaled(0u));

  QvResultEvent lDone(false, true);
  // Reading the result does not take the signal: the wait on this auto-reset event still succeeds
  // afterwards.
  EXPECT_EQ(0u, lDone.GetResult());
  EXPECT_EQ(0u, lDone.WaitUntilSignaled(0u));
  EXPECT_EQ("", RecordOf(lDone).mMessage);

  // Abort releases a waiter with 1.
  QvResultEvent lAborted(false, false);
  qvtest::Outcome lOutcome;
  qvtest::JoinedThread lWaiter([&] { lOutcome.Set(lAborted.WaitUntilSignaled(kLongMs)); });
  ASSERT_TRUE(Waiting(lAborted, 1));
  EXPECT_EQ(0u, lAborted.Abort());
  EXPECT_EQ(1u, lOutcome.Await());
}

TEST(QvEvent, CompletesAnAsynchronousOperation) {
  QvEvent lEvent(true, false);
  qvp::Completion* lRecord = lEvent.GetOverlapped(kDevice);
  ASSERT_NE(nullptr, lRecord);
  // The record carries the event's own handle, which ties the completion of the operation to the
  // waits on this event.
  EXPECT_EQ(lEvent.GetHandle(), lRecord->mEvent);
  // Starts at a value other than 0 to show that a wait that times out still writes the byte count,
  // as 0.
  uint32_t lBytes = 99;
  EXPECT_EQ(30u, lEvent.WaitUntilSignaled(0u, &lBytes));
  EXPECT_EQ(0u, lBytes);
  {
    qvtest::JoinedThread lDriver([&] { qvp::CompleteIo(*lRecord, 0, 1234); });
    EXPECT_EQ(0u, lEvent.WaitUntilSignaled(kLongMs, &lBytes));
    EXPECT_EQ(1234u, lBytes);
  }
  // A failed operation completes the wait too; its error is the thread's last error.
  lRecord = lEvent.GetOverlapped(kDevice);
  EXPECT_EQ(30u, lEvent.WaitUntilSignaled(0u));
  qvp::CompleteIo(*lRecord, EIO, 7);
  // This overload takes no time limit. The operation is already complete, so the wait does not
  // block.
  EXPECT_EQ(0u, lEvent.WaitUntilSignaled(&lBytes));
  EXPECT_EQ(7u, lBytes);
  EXPECT_EQ(uint32_t(EIO), qvp::LastError());
  // Signal unbinds the operation: no byte count.
  lEvent.GetOverlapped(kDevice);
  EXPECT_EQ(0u, lEvent.Signal());
  EXPECT_EQ(0u, lEvent.WaitUntilSignaled(&lBytes));
  EXPECT_EQ(0u, lBytes);

  // Named events have no completion record.
  QvEvent lNamed(QvString("qvtest.overlapped"), true, false);
  qvtest::ResetAssertions();
  EXPECT_EQ(nullptr, lNamed.GetOverlapped(kDevice));
  // The null result is expected in every build, but the assertion is counted just where debug
  // checks are compiled in. The counter was cleared before the call, so earlier assertions do not
  // disturb it.
  EXPECT_EQ(qvtest::kDebugChecks ? 1 : 0, qvtest::Assertions().mCount);
  if (qvtest::kDebugChecks) {
    EXPECT_EQ("mInternal->mOverlapped != 0", qvtest::Assertions().mLastExpression);
  }
}

TEST(QvResultEvent, ReturnsWhatTheCompleterReported) {
  // mWord is what the completer stores in the result word and mStatus is what it passes to
  // CompleteIo. mResultWord selects whether the event is given the word's address.
  struct Case {
    const char* mName;
    bool mResultWord;
    uint32_t mWord;
    uint32_t mStatus;
    QvResult mExpected;
  };
  const Case lCases[] = {
      {"result word", true, 19, 0, 19},
      {"success", false, 0, 0, 0},
      {"failed operation", false, 0, EIO, EIO},
  };
  for (const Case& lCase : lCases) {
    SCOPED_TRACE(lCase.mName);
    QvResultEvent lEvent(false, false);
    uint32_t lWord = 0;
    // With a word bound, the wait returns its content, here 19 with status 0. Without one it
    // returns the status, so EIO comes back as the result itself, unlike with a plain QvEvent.
    qvp::Completion* lRecord =
        lCase.mResultWord ? lEvent.GetOverlapped(kDevice, &lWord) : lEvent.GetOverlapped(kDevice);
    ASSERT_NE(nullptr, lRecord);
    uint32_t lBytes = 0;
    {
      qvtest::JoinedThread lDriver([&] {
        // The word must be written before the completion, since completing releases the waiter
        // that reads it.
        lWord = lCase.mWord;
        qvp::CompleteIo(*lRecord, lCase.mStatus, 64);
      });
      EXPECT_EQ(lCase.mExpected, lEvent.WaitUntilSignaled(kLongMs, &lBytes));
    }
    EXPECT_EQ(64u, lBytes);
    // The result can still be read after the wait has taken the signal of this auto-reset event.
    EXPECT_EQ(lCase.mExpected, lEvent.GetResult());
  }
}

TEST(QvSynchroVector, AddsRemovesAndHoldsAtMost64) {
  QvEvent lA(true, false), lB(true, false), lC(true, false);
  QvSynchro::Vector lVector;
  EXPECT_FALSE(lVector.RemoveSynchro(lA));  // empty
  EXPECT_TRUE(lVector.AddSynchro(lA));
  EXPECT_TRUE(lVector.AddSynchro(lB));
  EXPECT_TRUE(lVector.AddSynchro(lC));
  EXPECT_TRUE(lVector.RemoveSynchro(lB));
  ASSERT_EQ(2u, lVector.GetHandleCount());
  EXPECT_EQ(lA.GetHandle(), lVector.GetHandles()[0]);
  // Removing the middle object moves the later ones down and keeps their order. This matters
  // because a wait reports an object by its index.
  EXPECT_EQ(lC.GetHandle(), lVector.GetHandles()[1]);
  EXPECT_FALSE(lVector.RemoveSynchro(lB));

  lVector.Clear();
  std::vector<std::unique_ptr<QvEvent>> lEvents;
  for (int i = 0; i < 64; ++i) {
    lEvents.push_back(std::make_unique<QvEvent>(true, false));
    ASSERT_TRUE(lVector.AddSynchro(*lEvents.back()));
  }
  // A 65th object is refused and the set stays as it was, with the last accepted handle at index
  // 63.
  EXPECT_FALSE(lVector.AddSynchro(lA));
  EXPECT_EQ(64u, lVector.GetHandleCount());
  EXPECT_EQ(lEvents.back()->GetHandle(), lVector.GetHandles()[63]);
  lEvents[63]->Signal();
  EXPECT_EQ(QvSynchro::OBJECT_0 + 63, QvSynchro::WaitUntilSignaled(lVector, 0u, false));
}

TEST(QvSynchroVector, WaitReportsWhichObjectAndTakesOnlyWhatSatisfiesIt) {
  // Three auto-reset events; the masks say which are signalled before and after the wait.
  struct Case {
    // Bit i of the masks stands for lEvents[i].
    unsigned mSignaled;
    bool mAll;
    QvResult mExpected;
    unsigned mLeft;
  };
  // Index 0 is reported as 1041 and index 1 as 1042. With 0b101 and any, the lowest signalled
  // index wins and event 2 keeps its signal, leaving 0b100. With 0b011 and all, the wait times out
  // and takes neither signal.
  const Case lCases[] = {
      {0b010, false, 1042, 0b000}, {0b000, false, 30, 0b000},  {0b101, false, 1041, 0b100},
      {0b011, true, 30, 0b011},    {0b111, true, 1041, 0b000},
  };
  for (const Case& lCase : lCases) {
    SCOPED_TRACE(testing::Message() << "signalled " << lCase.mSignaled << (lCase.mAll ? " all" : " any"));
    QvEvent lEvents[3] = {{false, false}, {false, false}, {false, false}};
    QvSynchro::Vector lVector;
    for (int i = 0; i < 3; ++i) {
      lVector.AddSynchro(lEvents[i]);
      if ((lCase.mSignaled >> i) & 1) lEvents[i].Signal();
    }
    EXPECT_EQ(lCase.mExpected, QvSynchro::WaitUntilSignaled(lVector, 0u, lCase.mAll));
    // IsSignaled takes the signal, so each event is asked just once, after the wait.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(((lCase.mLeft >> i) & 1) != 0, lEvents[i].IsSignaled()) << i;
  }

  // Sets that cannot be waited on.
  QvSynchro::Vector lEmpty;
  EXPECT_EQ(17u, QvSynchro::WaitUntilSignaled(lEmpty, 0u, false));
  QvSynchro::Vector lStale;
  {
    // The event is signalled when added but destroyed at the end of the block, so the set is left
    // with a closed handle. The wait then fails with 17 instead of running into its long limit.
    QvEvent lGone(true, true);
    lStale.AddSynchro(lGone);
  }
  EXPECT_EQ(17u, QvSynchro::WaitUntilSignaled(lStale, kLongMs, false));
}

TEST(QvSynchroVector, WaitForAllTakesNothingUntilEveryObjectIsSignalled) {
  QvEvent lA(false, false), lB(false, false);
  QvSynchro::Vector lVector;
  lVector.AddSynchro(lA);
  lVector.AddSynchro(lB);
  qvtest::Outcome lOutcome;
  qvtest::JoinedThread lWaiter([&] { lOutcome.Set(QvSynchro::WaitUntilSignaled(lVector, kLongMs, true)); });
  ASSERT_TRUE(Waiting(lA, 1));
  lA.Signal();
  // The waiting count is used here because lA.IsSignaled() would take the signal that the other
  // thread needs.
  EXPECT_EQ(1u, qvp::WaitingCount(lA.GetHandle()));  // still waiting, A left signalled
  lB.Signal();
  // A wait for all reports OBJECT_0 with no index of the object that completed it, although B was
  // signalled last.
  EXPECT_EQ(QvSynchro::OBJECT_0, lOutcome.Await());
  EXPECT_FALSE(lA.IsSignaled());
  EXPECT_FALSE(lB.IsSignaled());
}

TEST(QvSemaphore, CountsUpToItsMaximum) {
  QvSemaphore lSemaphore(1, 2);
  // The count goes from 1 to its maximum of 2, so the next release is refused with 7. Two waits
  // then bring it down to 0 and a third times out.
  EXPECT_EQ(0u, lSemaphore.Release(1));
  EXPECT_EQ(7u, lSemaphore.Release(1));
  EXPECT_EQ("Cannot release the semaphore", RecordOf(lSemaphore).mMessage);
  EXPECT_EQ(0u, lSemaphore.WaitUntilSignaled(0u));
  EXPECT_EQ(0u, lSemaphore.WaitUntilSignaled(0u));
  EXPECT_EQ(30u, lSemaphore.WaitUntilSignaled(0u));
  EXPECT_EQ(7u, lSemaphore.Release(3));  // refused whole: the count stays 0
  EXPECT_EQ(30u, lSemaphore.WaitUntilSignaled(0u));
  EXPECT_EQ(0u, lSemaphore.Release(2));

  // An initial count above the maximum makes creation fail. The object still exists, but without a
  // handle, and its operations return 8.
  QvSemaphore lBad(3, 2);
  EXPECT_EQ(0u, lBad.GetHandle());
  EXPECT_EQ("Cannot create system semaphore", RecordOf(lBad).mMessage);
  EXPECT_EQ(8u, lBad.Release(1));
}

TEST(QvMutex, OwnerMayTakeItAgainOthersWaitForTheLastRelease) {
  // The constructor already takes the mutex for this thread and Enter takes it a second time, so
  // two calls of Leave are needed before another thread can have it.
  QvMutex lMutex(true);
  EXPECT_EQ(0u, lMutex.Enter());
  // Ownership belongs to a thread, so the attempt runs on another one; a wait by the owner would
  // succeed. The thread is joined before the lambda returns, so both results are written by then.
  auto lOtherTries = [&](QvResult* aWait, QvResult* aRelease) {
    qvtest::JoinedThread lOther([&] {
      *aRelease = lMutex.Release();
      *aWait = lMutex.WaitUntilSignaled(0u);
      // Gives the mutex back, as the thread would otherwise end while holding it and abandon it.
      if (*aWait == 0) lMutex.Release();
    });
  };
  QvResult lWait, lRelease;
  lOtherTries(&lWait, &lRelease);
  EXPECT_EQ(30u, lWait);
  EXPECT_EQ(7u, lRelease);  // not its owner
  EXPECT_EQ(0u, lMutex.Leave());
  lOtherTries(&lWait, &lRelease);
  EXPECT_EQ(30u, lWait);  // still held once
  EXPECT_EQ(0u, lMutex.Leave());
  lOtherTries(&lWait, &lRelease);
  EXPECT_EQ(0u, lWait);
  EXPECT_EQ(7u, lMutex.Release());
  EXPECT_EQ("Cannot release the mutex", RecordOf(lMutex).mMessage);
}

namespace {
// Takes a mutex, says so, waits for a go and ends without releasing it.
class Holder : public QvThread {
 public:
  // Keeps references, so the mutex and both events must outlive the holder; the test declares them
  // before it.
  Holder(QvMutex& aMutex, QvEvent& aHeld, QvEvent& aGo) : mMutex(aMutex), mHeld(aHeld), mGo(aGo) {}
  // The wait belongs in this destructor: Run uses the members of Holder, which are gone once the
  // base class destructor runs.
  ~Holder() override { WaitUntilSignaled(kLongMs); }
  QvResult Run() override {
    mMutex.WaitUntilSignaled(0u);
    mHeld.Signal();
    return mGo.WaitUntilSignaled(kLongMs);
  }

 private:
  QvMutex& mMutex;
  QvEvent& mHeld;
  QvEvent& mGo;
};
}  // namespace

TEST(QvMutex, ThreadEndingWhileHoldingItAbandonsIt) {
  for (bool lKitThread : {true, false}) {
    SCOPED_TRACE(lKitThread ? "QvThread" : "other thread");
    QvMutex lMutex(false);
    // Both events are manual-reset, so lHeld stays signalled after the wait for it and has to be
    // reset before the set is tested.
    QvEvent lGo(true, false), lHeld(true, false);
    qvtest::Outcome lOutcome;
    // Declared after the mutex, the events and the outcome, so the threads are joined before the
    // objects they use are destroyed.
    qvtest::JoinedThread lWaiter, lOther;
    Holder lHolder(lMutex, lHeld, lGo);
    if (lKitThread) {
      ASSERT_EQ(0u, lHolder.StartThread());
    } else {
      lOther.Start([&] {
        lMutex.WaitUntilSignaled(0u);
        lHeld.Signal();
        lGo.WaitUntilSignaled(kLongMs);
      });
    }
    ASSERT_EQ(0u, lHeld.WaitUntilSignaled(kLongMs));
    ASSERT_EQ(30u, lMutex.WaitUntilSignaled(0u));
    lWaiter.Start([&] { lOutcome.Set(lMutex.WaitUntilSignaled(kLongMs)); });
    ASSERT_TRUE(Waiting(lMutex, 1));
    lGo.Signal();
    // 29 tells the waiter that the former owner ended without a release. The waiter owns the mutex
    // all the same.
    EXPECT_EQ(29u, lOutcome.Await());
    // The join makes sure that the waiter's thread has ended, and so abandoned the mutex again,
    // before the set is waited on.
    lWaiter.Join();
    EXPECT_EQ("Wait returned because the object was abandonned", RecordOf(lMutex).mMessage);
    // The waiter's thread took it and ended holding it in turn: a set reports the index.
    QvSynchro::Vector lVector;
    lVector.AddSynchro(lHeld);
    lVector.AddSynchro(lMutex);
    // Otherwise lHeld at index 0 would satisfy the wait before the mutex at index 1.
    lHeld.Reset();
    EXPECT_EQ(QvSynchro::ABANDONNED_0 + 1, QvSynchro::WaitUntilSignaled(lVector, 0u, false));
    // An abandoned wait through a set also gives ownership, so this thread can release the mutex.
    EXPECT_EQ(0u, lMutex.Release());
  }
}

TEST(QvSynchro, NamesAreKnownToTheWholeProcess) {
  {
    QvEvent lCreated(QvString("qvtest.named"), false, false);
    // The constructor with just a name opens an existing event and creates none.
    QvEvent lOpened(QvString("qvtest.named"));
    ASSERT_NE(0u, lOpened.GetHandle());
    EXPECT_NE(lCreated.GetHandle(), lOpened.GetHandle());
    lCreated.Signal();
    EXPECT_EQ(0u, lOpened.WaitUntilSignaled(0u));
    EXPECT_FALSE(lCreated.IsSignaled());  // taken through the other handle
    // Created again under the name: the same event, with its own settings.
    QvEvent lAgain(QvString("qvtest.named"), true, true);
    // The requested signalled state has no effect on an event that already exists; it was left
    // reset by the wait above.
    EXPECT_FALSE(lAgain.IsSignaled());
    // Another kind of object can neither take nor open the name.
    QvMutex lMutex(QvString("qvtest.named"), false);
    QvSemaphore lSemaphore(QvString("qvtest.named"));
    EXPECT_EQ(0u, lMutex.GetHandle());
    EXPECT_EQ(5u, lMutex.GetErrorInfo(nullptr));
    EXPECT_EQ(0u, lSemaphore.GetHandle());
  }
  // Once every handle is closed the name is free.
  QvEvent lGone(QvString("qvtest.named"));
  EXPECT_EQ(0u, lGone.GetHandle());

  // Named mutexes and semaphores through the flat functions.
  QvMutex* lMutex = QvMutex_Init("qvtest.mutex", 1);
  QvMutex* lMutexOpened = QvMutex_Open("qvtest.mutex");
  QvResult lOtherWait = 0;
  qvtest::JoinedThread([&] { lOtherWait = QvSynchro_WaitUntilSignaledEx(lMutexOpened, 0); }).Join();
  EXPECT_EQ(30u, lOtherWait);
  EXPECT_EQ(0u, QvMutex_Release(lMutexOpened));  // the owner releases through either handle
  QvSemaphore* lSemaphore = QvSemaphore_Init("qvtest.semaphore", 0, 1);
  QvSemaphore* lSemaphoreOpened = QvSemaphore_Open("qvtest.semaphore");
  EXPECT_EQ(0u, QvSemaphore_Release(lSemaphore, 1));
  // Both handles share one count. The release above brought it to its maximum of 1, so this one is
  // refused.
  EXPECT_EQ(7u, QvSemaphore_Release(lSemaphoreOpened, 1));
  EXPECT_EQ(0u, QvSynchro_WaitUntilSignaledEx(lSemaphoreOpened, 0));
  QvMutex_Destroy(lMutexOpened);
  QvMutex_Destroy(lMutex);
  QvSemaphore_Destroy(lSemaphoreOpened);
  QvSemaphore_Destroy(lSemaphore);
}

TEST(SynchroFlat, NullHandlesAndARoundTrip) {
  qvtest::ResetAssertions();
  // A null handle yields 18 where a result is returned and false where a truth value is. The
  // Destroy functions accept null.
  EXPECT_EQ(18u, QvSynchro_WaitUntilSignaled(nullptr));
  EXPECT_EQ(18u, QvSynchro_WaitUntilSignaledEx(nullptr, 0));
  EXPECT_EQ(18u, QvSynchro_MultipleWaitUntilSignaled(nullptr, 0));
  EXPECT_EQ(18u, QvSynchro_MultipleWaitUntilSignaledEx(nullptr, 0, 1));
  EXPECT_FALSE(QvSynchroVector_AddSynchro(nullptr, nullptr));
  EXPECT_FALSE(QvSynchroVector_RemoveSynchro(nullptr, nullptr));
  EXPECT_FALSE(QvEvent_IsSignaled(nullptr));
  EXPECT_EQ(18u, QvEvent_Reset(nullptr));
  EXPECT_EQ(18u, QvEvent_Signal(nullptr));
  EXPECT_EQ(18u, QvEvent_Pulse(nullptr));
  EXPECT_EQ(18u, QvResultEvent_Signal(nullptr, 0));
  EXPECT_EQ(18u, QvResultEvent_Pulse(nullptr, 0));
  EXPECT_EQ(18u, QvResultEvent_Abort(nullptr));
  EXPECT_EQ(18u, QvResultEvent_GetResult(nullptr));
  EXPECT_EQ(18u, QvMutex_Release(nullptr));
  EXPECT_EQ(18u, QvSemaphore_Release(nullptr, 1));
  QvSynchroVector_Destroy(nullptr);
  QvEvent_Destroy(nullptr);
  QvResultEvent_Destroy(nullptr);
  QvMutex_Destroy(nullptr);
  QvSemaphore_Destroy(nullptr);
  if (qvtest::kDebugChecks) {
    EXPECT_EQ("aHandle != 0", qvtest::Assertions().mLastExpression);
  }

  QvEvent* lEvent = QvEvent_Init(nullptr, 1, 0);
  QvResultEvent* lResult = QvResultEvent_Init(0, 0);
  QvSynchro::Vector* lVector = QvSynchroVector_Init();
  ASSERT_TRUE(lEvent != nullptr && lResult != nullptr && lVector != nullptr);
  EXPECT_TRUE(QvSynchroVector_AddSynchro(lVector, lEvent));
  EXPECT_TRUE(QvSynchroVector_AddSynchro(lVector, lResult));
  EXPECT_EQ(30u, QvSynchro_MultipleWaitUntilSignaledEx(lVector, 0, 0));
  EXPECT_EQ(0u, QvResultEvent_Signal(lResult, 25));
  EXPECT_EQ(25u, QvResultEvent_GetResult(lResult));
  // The set reports the index of the result event, 1, and not the 25 it was signalled with; that
  // is read through GetResult.
  EXPECT_EQ(QvSynchro::OBJECT_0 + 1, QvSynchro_MultipleWaitUntilSignaled(lVector, 0));
  EXPECT_EQ(0u, QvEvent_Signal(lEvent));
  EXPECT_TRUE(QvEvent_IsSignaled(lEvent));
  EXPECT_EQ(0u, QvEvent_Reset(lEvent));
  EXPECT_EQ(30u, QvSynchro_WaitUntilSignaledEx(lEvent, 0));
  EXPECT_TRUE(QvSynchroVector_RemoveSynchro(lVector, lEvent));
  // The set does not own its objects: lResult is still in it here and is destroyed separately
  // afterwards.
  QvSynchroVector_Destroy(lVector);
  QvResultEvent_Destroy(lResult);
  QvEvent_Destroy(lEvent);
}
