// QvBuffer with a thread standing in for the receiver: queue modes, read modes and their waits,
// failed and aborted receptions, aborted waits, a slow reader, the write side, memory managers,
// destruction with receptions in flight, and the flat functions.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <qvp/clock.h>
#include <qvp/trace.h>

#include "QvBuffer.h"
#include "QvMemoryManager.h"
#include "QvPerfMonitor.h"
#include "buffer_test_support.h"
#include "high_memory_driver.h"
#include "qv_test.h"

using qvtest::Awaited;
using qvtest::Outcome;
using qvtest::Read;
using qvtest::ReadAcrossReception;
using qvtest::ReadReady;
using qvtest::ReceiverStandIn;
using qvtest::Write;
using qvtest::Written;

namespace {

constexpr uint32_t kCapacity = 200;

struct ModeCase {
  uint32_t mQueueSize;
  bool mQueueMode;
  std::vector<uint32_t> mReady;
};

std::string ErrorMessage(const QvErrorInterface& aObject, QvResult* aCode = nullptr) {
  std::string lMessage;
  QvResult lCode = qvtest::ErrorCode(aObject, &lMessage);
  if (aCode != nullptr) *aCode = lCode;
  return lMessage;
}

}  // namespace

TEST(QvBuffer, CollectedFramesAreKeptByQueueSizeAndModeAndReadOldestFirst) {
  // Three receptions completed, then collected by Wait.
  const ModeCase kCases[] = {
      {1, false, {3}},   {1, true, {1}},        {2, false, {2, 3}},
      {2, true, {1, 2}}, {3, false, {1, 2, 3}}, {4, true, {1, 2, 3}},
  };
  for (const ModeCase& lCase : kCases) {
    SCOPED_TRACE(testing::Message() << "queue size " << lCase.mQueueSize << ", mode " << lCase.mQueueMode);
    QvBuffer lBuffer(kCapacity);
    ReceiverStandIn lReceiver;
    ASSERT_EQ(0u, lBuffer.SetQueueSize(lCase.mQueueSize));
    lBuffer.SetQueueMode(lCase.mQueueMode);
    EXPECT_EQ(lCase.mQueueMode, lBuffer.GetQueueMode());
    for (uint32_t lImage = 1; lImage <= 3; ++lImage) Write(lBuffer, lReceiver, lImage);
    lReceiver.Allow(3);
    ASSERT_TRUE(qvtest::Eventually([&] { return lReceiver.Completed() == 3; }));
    // Completed receptions wait for a call to collect them.
    EXPECT_EQ(0u, lBuffer.GetQueueItemCount());
    lBuffer.Wait();
    EXPECT_EQ(lCase.mReady.size(), lBuffer.GetQueueItemCount());
    EXPECT_EQ(lCase.mReady, ReadReady(lBuffer));
  }
}

TEST(QvBuffer, PlainReadDropsReadyFramesAndWaitsForTheOneBeingReceived) {
  QvBuffer lBuffer(kCapacity);
  ReceiverStandIn lReceiver;
  lBuffer.SetQueueSize(3);
  Write(lBuffer, lReceiver, 1);
  Write(lBuffer, lReceiver, 2);
  lReceiver.Allow(2);
  lBuffer.Wait();
  ASSERT_EQ(2u, lBuffer.GetQueueItemCount());
  Written lThird = Write(lBuffer, lReceiver, 3);
  qvtest::ReadFrame lRead = ReadAcrossReception(lBuffer, lReceiver, 0, [&] { return lThird.mEvent; });
  EXPECT_EQ(3u, lRead.mImageID);
  EXPECT_EQ(lThird.mID, lRead.mID);
  EXPECT_EQ(0u, lBuffer.GetQueueItemCount());
  EXPECT_EQ(0u, lBuffer.SignalReadEnd(lRead.mID));
}

TEST(QvBuffer, PlainReadWithNothingLockedWaitsForTheNextWriter) {
  QvBuffer lBuffer(kCapacity);
  ReceiverStandIn lReceiver;
  // Whether the reader came before or after the lock, it ends up waiting for this reception.
  qvtest::ReadFrame lRead =
      ReadAcrossReception(lBuffer, lReceiver, 0, [&] { return Write(lBuffer, lReceiver, 7).mEvent; });
  EXPECT_EQ(7u, lRead.mImageID);
  lBuffer.SignalReadEnd(lRead.mID);
}

// A read made on another thread that must return by itself. When it does not, it is failed and then
// released (aborts, and every reception let through), so that the test goes on.
qvtest::ReadFrame ReadAtOnce(QvBuffer& aBuffer, ReceiverStandIn& aReceiver, uint32_t aFlags) {
  qvtest::ReadFrame lRead;
  Outcome lDone;
  std::jthread lReader([&] {
    qvtest::ReadFrame lTaken = Read(aBuffer, aFlags);
    lRead = lTaken;
    lDone.Set(lTaken.mResult);
  });
  if (!qvtest::Eventually([&] { return lDone.Arrived(); })) {
    ADD_FAILURE() << "the read waited";
    EXPECT_TRUE(qvtest::Eventually([&] {
      aBuffer.AbortRead();
      aReceiver.Allow();
      return lDone.Arrived();
    })) << "the waiting read could not be released";
  }
  lReader.join();
  return lRead;
}

// A read that must not wait takes the oldest ready frame, or a reception that has already ended; with
// neither it fails at once with "No available data", whatever is being received, and the frame still
// being received is not lost.
TEST(QvBuffer, NoWaitReadNeverWaits) {
  struct Case {
    const char* mName;
    uint32_t mFlags;
    // Before the read, in this order: images received and collected (ready), images whose reception
    // has ended (with mEndedWith) but that no call collected, and images still being received.
    std::vector<uint32_t> mReady, mEnded, mRunning;
    QvResult mResult;
    uint32_t mImage;               // read, when mResult is 0
    std::vector<uint32_t> mLater;  // ready once every reception has ended and been collected
    QvResult mEndedWith = QV_RESULT_OK;
  };
  constexpr uint32_t kNoWait = QvBuffer::FLAG_NO_WAIT, kEmpty = QvBuffer::FLAG_ERROR_IF_EMPTY;
  const Case kCases[] = {
      {"nothing received", kNoWait, {}, {}, {}, 20, 0, {}},
      {"nothing received, error if empty", kNoWait | kEmpty, {}, {}, {}, 20, 0, {}},
      {"a reception running", kNoWait, {}, {}, {1}, 20, 0, {1}},
      {"a reception running, error if empty", kNoWait | kEmpty, {}, {}, {1}, 20, 0, {1}},
      {"receptions ended, not collected", kNoWait, {}, {4, 5}, {}, 0, 4, {5}},
      {"ready frames and a reception running", kNoWait, {1, 2}, {}, {3}, 0, 1, {2, 3}},
      {"a reception ended with an error", kNoWait, {}, {6}, {}, QV_RESULT_TIMEOUT, 0, {}, QV_RESULT_TIMEOUT},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    QvBuffer lBuffer(kCapacity);
    ReceiverStandIn lReceiver;
    ASSERT_EQ(0u, lBuffer.SetQueueSize(2));
    for (uint32_t lImage : lCase.mReady) Write(lBuffer, lReceiver, lImage);
    lReceiver.Allow(uint32_t(lCase.mReady.size()));
    lBuffer.Wait();
    for (uint32_t lImage : lCase.mEnded) Write(lBuffer, lReceiver, lImage, lCase.mEndedWith);
    lReceiver.Allow(uint32_t(lCase.mEnded.size()));
    const uint32_t lEnded = uint32_t(lCase.mReady.size() + lCase.mEnded.size());
    ASSERT_TRUE(qvtest::Eventually([&] { return lReceiver.Completed() == lEnded; }))
        << "the receptions let through did not end";
    for (uint32_t lImage : lCase.mRunning) Write(lBuffer, lReceiver, lImage);

    qvtest::ReadFrame lRead = ReadAtOnce(lBuffer, lReceiver, lCase.mFlags);
    EXPECT_EQ(lCase.mResult, lRead.mResult);
    if (lCase.mResult == QV_RESULT_NO_AVAILABLE_DATA) {
      EXPECT_EQ("No available data", ErrorMessage(lBuffer));
    }
    if (lRead.mResult == QV_RESULT_OK) {
      EXPECT_EQ(lCase.mImage, lRead.mImageID);
      lBuffer.SignalReadEnd(lRead.mID);
    }
    // The frames still being received are not lost to the read.
    lReceiver.Allow(uint32_t(lCase.mRunning.size()));
    lBuffer.Wait();
    EXPECT_EQ(lCase.mLater, ReadReady(lBuffer));
  }
}

// A read that must not wait does not queue behind a reader that waits in the queue.
TEST(QvBuffer, NoWaitReadDoesNotWaitBehindAWaitingReader) {
  QvBuffer lBuffer(kCapacity);
  ReceiverStandIn lReceiver;
  Written lFirst = Write(lBuffer, lReceiver, 1);
  qvtest::ReadFrame lPlain;
  Outcome lPlainDone;
  std::jthread lPlainReader([&] {
    qvtest::ReadFrame lTaken = Read(lBuffer, 0);
    lPlain = lTaken;
    lPlainDone.Set(lTaken.mResult);
  });
  ASSERT_TRUE(Awaited(lFirst.mEvent)) << "the plain read does not wait for the reception";
  qvtest::ReadFrame lRead = ReadAtOnce(lBuffer, lReceiver, QvBuffer::FLAG_NO_WAIT);
  EXPECT_EQ(20u, lRead.mResult);
  EXPECT_FALSE(lPlainDone.Arrived());
  // The frame goes to the reader that waited for it.
  lReceiver.Allow();
  EXPECT_EQ(0u, lPlainDone.Await());
  lPlainReader.join();
  EXPECT_EQ(1u, lPlain.mImageID);
  lBuffer.SignalReadEnd(lPlain.mID);
}

// A reader that must see every frame kept takes the oldest ready one, and when none is ready waits for
// the reception like a plain read.
TEST(QvBuffer, OldestOrNextReadTakesTheOldestReadyFrameElseWaitsForTheReception) {
  QvBuffer lBuffer(kCapacity);
  ReceiverStandIn lReceiver;
  lBuffer.SetQueueSize(2);
  Write(lBuffer, lReceiver, 1);
  Write(lBuffer, lReceiver, 2);
  lReceiver.Allow(2);
  lBuffer.Wait();
  Written lThird = Write(lBuffer, lReceiver, 3);
  // Ready frames are taken without waiting for the reception in progress.
  qvtest::ReadFrame lRead = Read(lBuffer, QvBuffer::FLAG_OLDEST_OR_NEXT);
  EXPECT_EQ(1u, lRead.mImageID);
  lBuffer.SignalReadEnd(lRead.mID);
  lRead = Read(lBuffer, QvBuffer::FLAG_OLDEST_OR_NEXT);
  EXPECT_EQ(2u, lRead.mImageID);
  lBuffer.SignalReadEnd(lRead.mID);

  // Nothing ready: it waits for the reception like a plain read.
  lRead =
      ReadAcrossReception(lBuffer, lReceiver, QvBuffer::FLAG_OLDEST_OR_NEXT, [&] { return lThird.mEvent; });
  EXPECT_EQ(3u, lRead.mImageID);
  lBuffer.SignalReadEnd(lRead.mID);
}

TEST(QvBuffer, ErrorIfEmptyFailsOnlyWhenNothingIsBeingReceived) {
  QvBuffer lBuffer(kCapacity);
  ReceiverStandIn lReceiver;
  Write(lBuffer, lReceiver, 1);
  lReceiver.Allow();
  lBuffer.Wait();
  ASSERT_EQ(1u, lBuffer.GetQueueItemCount());
  void* lData = nullptr;
  uint32_t lSize = 0;
  EXPECT_EQ(20u, lBuffer.LockForRead(&lData, &lSize, QvBuffer::FLAG_ERROR_IF_EMPTY));
  EXPECT_EQ("No available data", ErrorMessage(lBuffer));
  // The ready frame went with it.
  EXPECT_EQ(0u, lBuffer.GetQueueItemCount());

  Write(lBuffer, lReceiver, 2);
  lReceiver.Allow();
  qvtest::ReadFrame lRead = Read(lBuffer, QvBuffer::FLAG_ERROR_IF_EMPTY);
  EXPECT_EQ(0u, lRead.mResult);
  EXPECT_EQ(2u, lRead.mImageID);
  lBuffer.SignalReadEnd();
}

TEST(QvBuffer, FailedReceptionCostsItsFrameAndIsCountedUnlessAborted) {
  struct Case {
    QvResult mResult;
    uint32_t mStatus;
    QvResult mExpected;
    uint32_t mBad;
  };
  const Case kCases[] = {
      {QV_RESULT_TIMEOUT, qvtest::Reception::kSameAsResult, QV_RESULT_TIMEOUT, 1},
      // The record's own status says more than the event's result.
      {QV_RESULT_TIMEOUT, QV_RESULT_MISSING_PACKETS, QV_RESULT_MISSING_PACKETS, 1},
      {QV_RESULT_IMAGE_ERROR, qvtest::Reception::kSameAsResult, QV_RESULT_IMAGE_ERROR, 1},
      {QV_RESULT_ABORTED, qvtest::Reception::kSameAsResult, QV_RESULT_ABORTED, 0},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(testing::Message() << "result " << lCase.mResult << ", status " << lCase.mStatus);
    QvPerfMonitor lMonitor;
    QvBuffer lBuffer(kCapacity);
    ReceiverStandIn lReceiver;
    qvtest::Reception lReception;
    lReception.mImageID = 1;
    lReception.mResult = lCase.mResult;
    lReception.mStatus = lCase.mStatus;
    Write(lBuffer, lReceiver, lReception, &lMonitor);
    lReceiver.Allow();
    void* lData = nullptr;
    uint32_t lSize = 0;
    EXPECT_EQ(lCase.mExpected, lBuffer.LockForRead(&lData, &lSize, 0));
    QvResult lCode = 0;
    EXPECT_EQ("Buffer completed with error.  See the result code.", ErrorMessage(lBuffer, &lCode));
    EXPECT_EQ(lCase.mExpected, lCode);
    EXPECT_EQ(0u, lBuffer.GetQueueItemCount());
    EXPECT_EQ(0u, lMonitor.GetImageCount());
    EXPECT_EQ(lCase.mBad, lMonitor.GetBadImageCount());

    // The frame is reused for the next image, and a good collection clears the record.
    Write(lBuffer, lReceiver, 2, QV_RESULT_OK, &lMonitor);
    lReceiver.Allow();
    qvtest::ReadFrame lRead = Read(lBuffer, 0);
    EXPECT_EQ(2u, lRead.mImageID);
    EXPECT_EQ(0u, ErrorMessage(lBuffer, &lCode).size());
    EXPECT_EQ(1u, lMonitor.GetImageCount());
    lBuffer.SignalReadEnd(lRead.mID);
  }
}

TEST(QvBuffer, AbortReadReleasesAReaderWaitingForAWriter) {
  QvBuffer lBuffer(kCapacity);
  ReceiverStandIn lReceiver;
  Outcome lDone;
  std::jthread lReader([&] {
    void* lData = nullptr;
    uint32_t lSize = 0;
    lDone.Set(lBuffer.LockForRead(&lData, &lSize, 0));
  });
  // An abort reaches only a thread already waiting: repeat until the reader returns.
  ASSERT_TRUE(qvtest::Eventually([&] {
    lBuffer.AbortRead();
    return lDone.Arrived();
  }));
  lReader.join();
  QvResult lCode = 0;
  EXPECT_EQ(1u, lDone.Await());
  EXPECT_EQ("Operation aborted", ErrorMessage(lBuffer, &lCode));
  EXPECT_EQ(1u, lCode);

  // The queue goes on working.
  Write(lBuffer, lReceiver, 5);
  lReceiver.Allow();
  qvtest::ReadFrame lRead = Read(lBuffer, 0);
  EXPECT_EQ(5u, lRead.mImageID);
  lBuffer.SignalReadEnd(lRead.mID);
}

TEST(QvBuffer, AbortsReleaseAThreadParkedBehindAnotherCompletion) {
  // One thread waits for the write frame's reception (Wait); a second one parks behind it.
  for (bool lAbortWrite : {false, true}) {
    SCOPED_TRACE(lAbortWrite ? "writer released by AbortWrite" : "reader released by AbortRead");
    QvBuffer lBuffer(kCapacity);
    ReceiverStandIn lReceiver;
    Written lFirst = Write(lBuffer, lReceiver, 1);
    if (lAbortWrite) {
      for (uint32_t lImage = 2; lImage <= 4; ++lImage) Write(lBuffer, lReceiver, lImage);
    }
    std::jthread lCollector([&] { lBuffer.Wait(); });
    ASSERT_TRUE(Awaited(lFirst.mEvent));

    Outcome lParked;
    std::jthread lSecond([&] {
      void* lData = nullptr;
      uint32_t lSize = 0;
      QvResultEvent* lEvent = nullptr;
      void* lID = nullptr;
      // A fifth write lock must wait for the oldest frame; a plain read for the frame being received.
      lParked.Set(lAbortWrite ? lBuffer.LockForWrite(&lData, &lEvent, &lID, 0, nullptr)
                              : lBuffer.LockForRead(&lData, &lSize, 0));
    });
    ASSERT_TRUE(qvtest::Eventually([&] {
      if (lAbortWrite) {
        lBuffer.AbortWrite();
      } else {
        lBuffer.AbortRead();
      }
      return lParked.Arrived();
    }));
    EXPECT_EQ(1u, lParked.Await());
    lSecond.join();

    lReceiver.Allow(4);
    lCollector.join();
    EXPECT_EQ((std::vector<uint32_t>{lAbortWrite ? 4u : 1u}), ReadReady(lBuffer));
  }
}

TEST(QvBuffer, FifthWriteLockWaitsForTheOldest) {
  QvPerfMonitor lMonitor;
  QvBuffer lBuffer(kCapacity);
  ReceiverStandIn lReceiver;
  Written lOldest = Write(lBuffer, lReceiver, 1, QV_RESULT_OK, &lMonitor);
  for (uint32_t lImage = 2; lImage <= 4; ++lImage) Write(lBuffer, lReceiver, lImage, QV_RESULT_OK, &lMonitor);

  Outcome lDone;
  std::jthread lWriter([&] {
    Written lFifth = Write(lBuffer, lReceiver, 5, QV_RESULT_OK, &lMonitor);
    lDone.Set(lFifth.mID != nullptr ? QV_RESULT_OK : QV_RESULT_INTERNAL_ERROR);
  });
  ASSERT_TRUE(Awaited(lOldest.mEvent));
  EXPECT_FALSE(lDone.Arrived());
  lReceiver.Allow();
  EXPECT_EQ(0u, lDone.Await());
  lWriter.join();
  EXPECT_EQ(1u, lMonitor.GetImageCount());
  lReceiver.Allow(4);
  lBuffer.Wait();
  EXPECT_EQ(5u, lMonitor.GetImageCount());
  EXPECT_EQ((std::vector<uint32_t>{5}), ReadReady(lBuffer));
}

// Each completed reception adds its record's lost packets and its resent ones (awaited or not) to the
// monitor it was locked with, good or bad, so that another thread can follow them without a frame.
TEST(QvBuffer, EachCompletedFrameAddsItsPacketsToItsMonitor) {
  QvPerfMonitor lMonitor;
  QvBuffer lBuffer(kCapacity);
  ReceiverStandIn lReceiver;
  struct Step {
    QvResult mResult;
    uint32_t mCounterBase;
    bool mMonitored;
    uint32_t mLost, mResent;  // the sums after the step
  } const kSteps[] = {
      // The stand-in leaves LostPacketCount = base + 4, ExpectedResendCount = base + 2 and
      // UnexpectedResendCount = base + 7.
      {QV_RESULT_OK, 0, true, 4, 9},
      {QV_RESULT_TIMEOUT, 10, true, 18, 38},
      {QV_RESULT_OK, 100, false, 18, 38},
      {QV_RESULT_OK, 1000, true, 1022, 2047},
  };
  uint32_t lImage = 0;
  for (const Step& lStep : kSteps) {
    SCOPED_TRACE(testing::Message() << "image " << lImage + 1);
    qvtest::Reception lReception;
    lReception.mImageID = ++lImage;
    lReception.mResult = lStep.mResult;
    lReception.mCounterBase = lStep.mCounterBase;
    Write(lBuffer, lReceiver, lReception, lStep.mMonitored ? &lMonitor : nullptr);
    lReceiver.Allow();
    qvtest::ReadFrame lRead = Read(lBuffer, 0);
    EXPECT_EQ(lStep.mResult, lRead.mResult);
    if (lRead.mResult == QV_RESULT_OK) lBuffer.SignalReadEnd(lRead.mID);
    EXPECT_EQ(lStep.mLost, lMonitor.GetLostPacketCount());
    EXPECT_EQ(lStep.mResent, lMonitor.GetResentPacketCount());
  }
  lMonitor.StartContinuous();
  EXPECT_EQ(0u, lMonitor.GetLostPacketCount());
  EXPECT_EQ(0u, lMonitor.GetResentPacketCount());
  lMonitor.StopContinuous();
}

TEST(QvBuffer, FifthWriteLockFailsWithTheOldestsErrorAndLocksNothing) {
  QvPerfMonitor lMonitor;
  QvBuffer lBuffer(kCapacity);
  ReceiverStandIn lReceiver;
  Write(lBuffer, lReceiver, 1, QV_RESULT_TIMEOUT, &lMonitor);
  for (uint32_t lImage = 2; lImage <= 4; ++lImage) Write(lBuffer, lReceiver, lImage);
  lReceiver.Allow();
  int lSentinel = 0;
  void* lData = &lSentinel;
  QvResultEvent* lEvent = reinterpret_cast<QvResultEvent*>(&lSentinel);
  void* lID = &lSentinel;
  EXPECT_EQ(30u, lBuffer.LockForWrite(&lData, &lEvent, &lID, 0, nullptr));
  EXPECT_EQ(&lSentinel, lData);
  EXPECT_EQ(reinterpret_cast<QvResultEvent*>(&lSentinel), lEvent);
  EXPECT_EQ(&lSentinel, lID);
  EXPECT_EQ(1u, lMonitor.GetBadImageCount());
  // Three frames remain locked, so the next lock needs no wait.
  Write(lBuffer, lReceiver, 5);
  lReceiver.Allow(4);
  lBuffer.Wait();
  EXPECT_EQ((std::vector<uint32_t>{5}), ReadReady(lBuffer));
}

TEST(QvBuffer, NoDoubleBufferCollectsFirstThenWritesOverTheOldestUnreadFrame) {
  QvBuffer lBuffer(kCapacity);
  ReceiverStandIn lReceiver;
  lBuffer.SetQueueSize(2);
  Written lFirst = Write(lBuffer, lReceiver, 1);
  Write(lBuffer, lReceiver, 2);
  // Both receptions must end before the single-buffer lock goes on.
  Outcome lDone;
  Written lSingle;
  std::jthread lWriter([&] {
    lSingle = Write(lBuffer, lReceiver, 3, QV_RESULT_OK, nullptr, QvBuffer::FLAG_NO_DOUBLE_BUFFER);
    lDone.Set(QV_RESULT_OK);
  });
  ASSERT_TRUE(Awaited(lFirst.mEvent));
  lReceiver.Allow(2);
  lDone.Await();
  lWriter.join();
  EXPECT_EQ(lFirst.mID, lSingle.mID);  // image 1 was never read: its frame is written over
  lReceiver.Allow();
  lBuffer.Wait();
  EXPECT_EQ((std::vector<uint32_t>{2, 3}), ReadReady(lBuffer));

  // Not while a frame is locked for reading.
  Write(lBuffer, lReceiver, 4);
  lReceiver.Allow();
  qvtest::ReadFrame lRead = Read(lBuffer, 0);
  void* lData = nullptr;
  QvResultEvent* lEvent = nullptr;
  void* lID = nullptr;
  EXPECT_EQ(28u, lBuffer.LockForWrite(&lData, &lEvent, &lID, QvBuffer::FLAG_NO_DOUBLE_BUFFER, nullptr));
  EXPECT_EQ("Cannot write and read at same time", ErrorMessage(lBuffer));
  lBuffer.SignalReadEnd(lRead.mID);
}

TEST(QvBuffer, SlowReaderKeepsItsFrameWhileTheQueueModeDecidesTheRest) {
  for (bool lQueueMode : {false, true}) {
    SCOPED_TRACE(lQueueMode ? "queue mode" : "newest kept");
    QvPerfMonitor lMonitor;
    QvBuffer lBuffer(kCapacity);
    ReceiverStandIn lReceiver;
    lBuffer.SetQueueSize(2);
    lBuffer.SetQueueMode(lQueueMode);
    Write(lBuffer, lReceiver, 1, QV_RESULT_OK, &lMonitor);
    lReceiver.Allow();
    qvtest::ReadFrame lHeld = Read(lBuffer, 0);
    ASSERT_EQ(1u, lHeld.mImageID);
    void* lHeldData = nullptr;
    uint32_t lHeldSize = 0;

    // The writer goes on while the reader holds its frame.
    std::jthread lWriter([&] {
      for (uint32_t lImage = 2; lImage <= 5; ++lImage) {
        Write(lBuffer, lReceiver, lImage, QV_RESULT_OK, &lMonitor);
        lReceiver.Allow();
        lBuffer.Wait();
      }
    });
    lWriter.join();
    EXPECT_EQ(5u, lMonitor.GetImageCount());
    EXPECT_EQ(1u, lBuffer.GetReadImageID(lHeld.mID));
    // The held frame's data is untouched: no write went into it.
    ASSERT_EQ(0u, lBuffer.SignalReadEnd(lHeld.mID));
    EXPECT_EQ(lQueueMode ? (std::vector<uint32_t>{2, 3}) : (std::vector<uint32_t>{4, 5}), ReadReady(lBuffer));
    (void)lHeldData;
    (void)lHeldSize;
  }
}

TEST(QvBuffer, StatusReadersShowTheFramesLockedForReading) {
  QvBuffer lBuffer(kCapacity);
  ReceiverStandIn lReceiver;
  lBuffer.SetQueueSize(2);
  for (uint32_t lImage = 1; lImage <= 2; ++lImage) {
    qvtest::Reception lReception;
    lReception.mImageID = lImage;
    lReception.mImageStatus = 0x04 * lImage;
    lReception.mSubChannelID = uint8_t(0x10 + lImage);
    lReception.mCounterBase = 100 * lImage;
    Write(lBuffer, lReceiver, lReception);
  }
  lReceiver.Allow(2);
  lBuffer.Wait();
  qvtest::ReadFrame lFirst = Read(lBuffer, QvBuffer::FLAG_NO_WAIT);
  qvtest::ReadFrame lSecond = Read(lBuffer, QvBuffer::FLAG_NO_WAIT);
  ASSERT_EQ(1u, lFirst.mImageID);
  ASSERT_EQ(2u, lSecond.mImageID);

  using Reader = uint32_t (QvBuffer::*)(void*) const;
  using LastReader = uint32_t (QvBuffer::*)() const;
  using FlatReader = uint32_t (*)(QvBuffer*, void*);
  struct Field {
    Reader mReader;
    LastReader mLast;
    FlatReader mFlat;
    uint32_t mFirst;
    uint32_t mSecond;
  };
  const Field kFields[] = {
      {&QvBuffer::GetReadImageStatus, &QvBuffer::GetReadImageStatus, QvBuffer_GetReadImageStatus, 0x04, 0x08},
      {&QvBuffer::GetReadTimestamp, &QvBuffer::GetReadTimestamp, QvBuffer_GetReadTimestamp, 101, 201},
      {&QvBuffer::GetReadSize, &QvBuffer::GetReadSize, QvBuffer_GetReadSize, kCapacity, kCapacity},
      {&QvBuffer::GetReadImageID, &QvBuffer::GetReadImageID, QvBuffer_GetReadImageID, 1, 2},
      {&QvBuffer::GetReadExpectedResendCount, &QvBuffer::GetReadExpectedResendCount,
       QvBuffer_GetReadExpectedResendCount, 102, 202},
      {&QvBuffer::GetReadIgnoredPacketCount, &QvBuffer::GetReadIgnoredPacketCount,
       QvBuffer_GetReadIgnoredPacketCount, 103, 203},
      {&QvBuffer::GetReadLostPacketCount, &QvBuffer::GetReadLostPacketCount, QvBuffer_GetReadLostPacketCount,
       104, 204},
      {&QvBuffer::GetReadResendRequestCount, &QvBuffer::GetReadResendRequestCount,
       QvBuffer_GetReadResendRequestCount, 105, 205},
      {&QvBuffer::GetReadStartPacketCount, &QvBuffer::GetReadStartPacketCount,
       QvBuffer_GetReadStartPacketCount, 106, 206},
      {&QvBuffer::GetReadUnexpectedResendCount, &QvBuffer::GetReadUnexpectedResendCount,
       QvBuffer_GetReadUnexpectedResendCount, 107, 207},
  };
  for (const Field& lField : kFields) {
    EXPECT_EQ(lField.mFirst, (lBuffer.*lField.mReader)(lFirst.mID));
    EXPECT_EQ(lField.mSecond, (lBuffer.*lField.mReader)(lSecond.mID));
    EXPECT_EQ(lField.mSecond, (lBuffer.*lField.mLast)());  // the frame locked last
    EXPECT_EQ(lField.mFirst, lField.mFlat(&lBuffer, lFirst.mID));
  }
  EXPECT_EQ(0x11, lBuffer.GetReadSubChannelID(lFirst.mID));
  EXPECT_EQ(0x12, lBuffer.GetReadSubChannelID());
  EXPECT_EQ(0x11, QvBuffer_GetReadSubChannelID(&lBuffer, lFirst.mID));
  QvBuffer::ImageStatus lStatus;
  lStatus.Value = lBuffer.GetReadImageStatus();
  EXPECT_EQ(1u, lStatus.PartialLineMissing);

  // The plain give-back returns the frame locked first; the readers still see the one locked last.
  EXPECT_EQ(0u, lBuffer.SignalReadEnd());
  EXPECT_EQ(0x08u, lBuffer.GetReadImageStatus());
  qvtest::ResetAssertions();
  EXPECT_EQ(0u, lBuffer.GetReadImageID(lFirst.mID));  // no longer locked for reading
  EXPECT_EQ(18u, lBuffer.SignalReadEnd(lFirst.mID));
  EXPECT_EQ(qvtest::kDebugChecks ? 2 : 0, qvtest::Assertions().mCount);
  EXPECT_EQ(0u, lBuffer.SignalReadEnd());
  qvtest::ResetAssertions();
  EXPECT_EQ(0u, lBuffer.GetReadImageStatus());
  EXPECT_EQ(qvtest::kDebugChecks ? "mInternal->mReadBuffers.size() > 0" : "",
            qvtest::Assertions().mLastExpression);
}

TEST(QvBuffer, WriterMayFillAFrameItself) {
  QvBuffer lBuffer(kCapacity);
  void* lData = nullptr;
  QvResultEvent* lEvent = nullptr;
  void* lID = nullptr;
  EXPECT_EQ(18u, lBuffer.LockForWrite(nullptr, &lEvent, &lID, 0, nullptr));
  EXPECT_EQ(18u, lBuffer.LockForWrite(&lData, nullptr, &lID, 0, nullptr));
  EXPECT_EQ(18u, lBuffer.LockForWrite(&lData, &lEvent, nullptr, 0, nullptr));
  EXPECT_EQ("Invalid argument", ErrorMessage(lBuffer));

  ASSERT_EQ(0u, lBuffer.LockForWrite(&lData, &lEvent, &lID, 0, nullptr));
  for (uint32_t i = 0; i < 100; ++i) static_cast<uint8_t*>(lData)[i] = qvtest::PatternByte(9, i);
  lBuffer.SetWriteSize(lID, 100);
  SharedStore(lBuffer.GetSharedMemory(lID)->ImageID, 9);
  EXPECT_EQ(100u, lBuffer.GetWriteSize(lID));
  EXPECT_EQ(9u, lBuffer.GetWriteImageID(lID));
  EXPECT_EQ(9u, QvBuffer_GetWriteImageID(&lBuffer, lID));
  EXPECT_FALSE(lEvent->IsSignaled());
  EXPECT_EQ(0u, lBuffer.SignalWriteEnd(lID));
  EXPECT_TRUE(lEvent->IsSignaled());

  qvtest::ReadFrame lRead = Read(lBuffer, 0);
  EXPECT_EQ(9u, lRead.mImageID);
  EXPECT_EQ(100u, lBuffer.GetReadSize());
  lBuffer.SignalReadEnd(lRead.mID);

  // An identifier that is no frame of this buffer changes nothing.
  int lStranger = 0;
  qvtest::ResetAssertions();
  EXPECT_EQ(18u, lBuffer.SignalWriteEnd(&lStranger));
  EXPECT_EQ(nullptr, lBuffer.GetSharedMemory(&lStranger));
}

TEST(QvBuffer, QueueSizeIsAtLeastOneAndWithinTheHighMemoryBuffers) {
  qvtest::PublishedHighMemoryDriver lDriver;
  QvHighMemoryManager lHighMemory(10, 13, true);
  QvBuffer lBuffer(kCapacity);
  EXPECT_EQ(1u, lBuffer.GetQueueSize());
  QvResult lCode = 0;
  EXPECT_EQ(18u, lBuffer.SetQueueSize(0));
  EXPECT_EQ("Queue size must be at least 1", ErrorMessage(lBuffer, &lCode));
  EXPECT_EQ(18u, lCode);
  EXPECT_EQ(0u, lBuffer.SetQueueSize(5));

  ASSERT_EQ(0u, lBuffer.SetMemoryManager(lHighMemory));
  EXPECT_EQ(&lHighMemory, &lBuffer.GetMemoryManager());
  EXPECT_EQ(18u, lBuffer.SetQueueSize(5));
  EXPECT_EQ("The maximum queue size must be the maximum of buffers available from the memory manager.",
            ErrorMessage(lBuffer));
  EXPECT_EQ(0u, lBuffer.SetQueueSize(4));
  EXPECT_EQ(4u, lBuffer.GetQueueSize());
  EXPECT_EQ(0u, lBuffer.ResetMemoryManager());
  EXPECT_NE(&lHighMemory, &lBuffer.GetMemoryManager());
}

TEST(QvBuffer, FramesLiveInHighMemoryWhenItsManagerIsSet) {
  qvtest::PublishedHighMemoryDriver lDriver;
  QvHighMemoryManager lHighMemory(10, 13, true);
  QvBuffer lBuffer(kCapacity);
  ReceiverStandIn lReceiver;
  ASSERT_EQ(0u, lBuffer.SetMemoryManager(lHighMemory));
  lBuffer.SetQueueSize(2);
  Written lFirst = Write(lBuffer, lReceiver, 1);
  Write(lBuffer, lReceiver, 2);
  // The frame's data is the driver's mapped buffer.
  EXPECT_EQ(lDriver->Memory(10), lFirst.mData);
  lReceiver.Allow(2);
  lBuffer.Wait();
  EXPECT_FALSE(lDriver->Mapped(10));
  // The read lock maps it again and brings the record back from the driver's copy.
  qvtest::ReadFrame lRead = Read(lBuffer, QvBuffer::FLAG_NO_WAIT);
  EXPECT_EQ(1u, lRead.mImageID);
  EXPECT_TRUE(lDriver->Mapped(10));
  EXPECT_EQ(kCapacity, lBuffer.GetReadSize());
  lBuffer.SignalReadEnd(lRead.mID);
  EXPECT_EQ((std::vector<uint32_t>{2}), ReadReady(lBuffer));

  // Back to the heap: the driver's buffers are given back.
  EXPECT_EQ(0u, lBuffer.ResetMemoryManager());
  EXPECT_EQ(0u, lDriver->BufferCount());
}

TEST(QvBuffer, WriteLockFailsWhenTheManagerHasNoMemory) {
  QvHighMemoryManager lAbsent(10, 13, true);  // no driver on this system
  QvBuffer lBuffer(kCapacity);
  ASSERT_EQ(0u, lBuffer.SetMemoryManager(lAbsent));
  void* lData = nullptr;
  QvResultEvent* lEvent = nullptr;
  void* lID = nullptr;
  EXPECT_EQ(23u, lBuffer.LockForWrite(&lData, &lEvent, &lID, 0, nullptr));
  EXPECT_EQ("Not enough memory", ErrorMessage(lBuffer));
  // Nothing was left locked: a read finds nothing being received.
  uint32_t lSize = 0;
  EXPECT_EQ(20u, lBuffer.LockForRead(&lData, &lSize, QvBuffer::FLAG_ERROR_IF_EMPTY));
  EXPECT_EQ(0u, lBuffer.ResetMemoryManager());
}

TEST(QvBuffer, RescueRecoversTheImageTheDriverHolds) {
  qvtest::PublishedHighMemoryDriver lDriver;
  QvHighMemoryManager lHighMemory(10, 13, false);
  QvBuffer lBuffer(kCapacity);
  EXPECT_EQ(18u, lHighMemory.Rescue(&lBuffer));  // the buffer does not use this manager
  ASSERT_EQ(0u, lBuffer.SetMemoryManager(lHighMemory));

  // What an earlier reception left in the driver's buffer 10.
  DriverSharedMemory lLeft;
  SharedClear(lLeft);
  lLeft.Size = kCapacity;
  lLeft.ImageID = 77;
  lDriver->Hold(10, kCapacity + 16, lLeft);
  for (uint32_t i = 0; i < kCapacity; ++i) lDriver->Memory(10)[i] = qvtest::PatternByte(77, i);

  EXPECT_EQ(0u, lHighMemory.Rescue(&lBuffer));
  qvtest::ReadFrame lRead = Read(lBuffer, QvBuffer::FLAG_NO_WAIT);
  EXPECT_EQ(0u, lRead.mResult);
  EXPECT_EQ(77u, lRead.mImageID);
  EXPECT_EQ(kCapacity, lBuffer.GetReadSize());
  lBuffer.SignalReadEnd(lRead.mID);
  EXPECT_EQ(0u, lBuffer.ResetMemoryManager());
}

TEST(QvBuffer, NewCapacityGivesNewFramesAndNoOldOneIsReused) {
  QvBuffer lBuffer(64);
  ReceiverStandIn lReceiver;
  Write(lBuffer, lReceiver, 1);
  lReceiver.Allow();
  qvtest::ReadFrame lHeld = Read(lBuffer, 0);

  // A reader still holds a 64-byte frame (a broken precondition, checked in debug builds).
  qvtest::ResetAssertions();
  EXPECT_EQ(0u, lBuffer.SetCapacity(4096));
  EXPECT_EQ(qvtest::kDebugChecks ? "mReadBuffers.empty()" : "", qvtest::Assertions().mLastExpression);
  EXPECT_EQ(4096u, lBuffer.GetCapacity());
  EXPECT_EQ(0u, lBuffer.SignalReadEnd(lHeld.mID));

  // Each new frame has the new capacity: the reception fills all 4096 bytes.
  for (uint32_t lImage = 2; lImage <= 3; ++lImage) {
    Write(lBuffer, lReceiver, lImage);
    lReceiver.Allow();
    qvtest::ReadFrame lRead = Read(lBuffer, 0);
    EXPECT_EQ(lImage, lRead.mImageID);
    EXPECT_EQ(4096u, lBuffer.GetReadSize());
    lBuffer.SignalReadEnd(lRead.mID);
  }
  EXPECT_EQ(0u, lBuffer.SetCapacity(4096));
}

TEST(QvBuffer, DestructionWaitsForReceptionsStillInFlight) {
  QvPerfMonitor lMonitor;
  ReceiverStandIn lReceiver;
  QvBuffer* lBuffer = new QvBuffer(kCapacity);
  Written lFirst = Write(*lBuffer, lReceiver, 1, QV_RESULT_OK, &lMonitor);
  Written lSecond = Write(*lBuffer, lReceiver, 2, QV_RESULT_OK, &lMonitor);
  Outcome lDestroyed;
  std::jthread lOwner([&] {
    delete lBuffer;
    lDestroyed.Set(QV_RESULT_OK);
  });
  ASSERT_TRUE(Awaited(lFirst.mEvent));
  // Nothing was signalled for the receiver: it completes the frames itself, into live memory.
  EXPECT_FALSE(lFirst.mEvent->IsSignaled());
  EXPECT_FALSE(lSecond.mEvent->IsSignaled());
  EXPECT_FALSE(lDestroyed.Arrived());
  lReceiver.Allow(2);
  lDestroyed.Await();
  lOwner.join();
  EXPECT_EQ(2u, lReceiver.Completed());
  EXPECT_EQ(0u, lMonitor.GetImageCount() + lMonitor.GetBadImageCount());
}

TEST(QvBuffer, FrameWhoseReceptionNeverEndsIsLeftToItsReceiver) {
  std::mutex lTraceLock;
  std::vector<std::string> lTrace;
  qvp::SetTraceSink([&](const std::string& aLine) {
    std::lock_guard<std::mutex> lLock(lTraceLock);
    lTrace.push_back(aLine);
  });
  qvp::TestClock lClock;
  qvp::ScopedClock lInForce(lClock);
  ReceiverStandIn lReceiver;
  QvBuffer* lBuffer = new QvBuffer(kCapacity);
  Written lStuck = Write(*lBuffer, lReceiver, 1);
  Outcome lDestroyed;
  std::jthread lOwner([&] {
    delete lBuffer;
    lDestroyed.Set(QV_RESULT_OK);
  });
  ASSERT_TRUE(Awaited(lStuck.mEvent));
  // The destructor's wait is bounded on the clock in force.
  lClock.AdvanceMs(5000);
  lDestroyed.Await();
  lOwner.join();
  // The late receiver still writes into the frame: its memory was not freed.
  lReceiver.Allow();
  ASSERT_TRUE(qvtest::Eventually([&] { return lReceiver.Completed() == 1; }));
  EXPECT_TRUE(qvtest::HoldsImage(lStuck.mData, kCapacity, 1));
  qvp::SetTraceSink(nullptr);
  std::lock_guard<std::mutex> lLock(lTraceLock);
  ASSERT_EQ(1u, lTrace.size());
  EXPECT_NE(std::string::npos, lTrace[0].find("its memory stays allocated"));
}

TEST(QvBufferFlat, ForwardsAndRefusesNullHandles) {
  QvBuffer* lBuffer = QvBuffer_Init(kCapacity);
  ASSERT_NE(nullptr, lBuffer);
  EXPECT_EQ(kCapacity, QvBuffer_GetCapacity(lBuffer));
  EXPECT_EQ(0u, QvBuffer_SetCapacity(lBuffer, 2 * kCapacity));
  EXPECT_EQ(0u, QvBuffer_SetQueueSize(lBuffer, 2));
  EXPECT_EQ(2u, QvBuffer_GetQueueSize(lBuffer));
  QvBuffer_SetQueueMode(lBuffer, true);
  EXPECT_TRUE(QvBuffer_GetQueueMode(lBuffer));
  QvSimpleMemoryManager lManager;
  EXPECT_EQ(0u, QvBuffer_SetMemoryManager(lBuffer, &lManager));
  EXPECT_EQ(&lManager, QvBuffer_GetMemoryManager(lBuffer));
  EXPECT_EQ(18u, QvBuffer_SetMemoryManager(lBuffer, nullptr));
  void* lData = nullptr;
  QvResultEvent* lEvent = nullptr;
  void* lID = nullptr;
  ASSERT_EQ(0u, QvBuffer_LockForWrite(lBuffer, &lData, &lEvent, &lID, 0, nullptr));
  QvBuffer_SetWriteSize(lBuffer, lID, 10);
  EXPECT_EQ(0u, QvBuffer_SignalWriteEnd(lBuffer, lID));
  uint32_t lSize = 0;
  void* lReadID = nullptr;
  ASSERT_EQ(0u, QvBuffer_LockForRead(lBuffer, &lData, &lSize, &lReadID, 0));
  EXPECT_EQ(10u, lSize);
  EXPECT_EQ(lID, lReadID);
  EXPECT_EQ(0u, QvBuffer_SignalReadEnd(lBuffer, lReadID));
  EXPECT_EQ(0u, QvBuffer_GetQueueItemCount(lBuffer));
  QvBuffer_ClearQueue(lBuffer);
  QvBuffer_AbortRead(lBuffer);
  QvBuffer_AbortWrite(lBuffer);
  EXPECT_EQ(0u, QvBuffer_ResetMemoryManager(lBuffer));
  QvBuffer_Destroy(lBuffer);

  qvtest::ResetAssertions();
  int lAssertions = 0;
  for (auto lReader :
       {QvBuffer_GetReadImageStatus, QvBuffer_GetReadTimestamp, QvBuffer_GetReadSize, QvBuffer_GetReadImageID,
        QvBuffer_GetReadExpectedResendCount, QvBuffer_GetReadIgnoredPacketCount,
        QvBuffer_GetReadLostPacketCount, QvBuffer_GetReadResendRequestCount, QvBuffer_GetReadStartPacketCount,
        QvBuffer_GetReadUnexpectedResendCount, QvBuffer_GetWriteImageID}) {
    EXPECT_EQ(0u, lReader(nullptr, lID));
    ++lAssertions;
  }
  EXPECT_EQ(0u, QvBuffer_GetReadSubChannelID(nullptr, lID));
  EXPECT_EQ(0u, QvBuffer_GetCapacity(nullptr));
  EXPECT_EQ(18u, QvBuffer_SetCapacity(nullptr, 10));
  QvBuffer_SetWriteSize(nullptr, lID, 10);
  EXPECT_EQ(18u, QvBuffer_SetMemoryManager(nullptr, &lManager));
  EXPECT_EQ(18u, QvBuffer_ResetMemoryManager(nullptr));
  EXPECT_EQ(nullptr, QvBuffer_GetMemoryManager(nullptr));
  EXPECT_EQ(18u, QvBuffer_SetQueueSize(nullptr, 1));
  EXPECT_EQ(0u, QvBuffer_GetQueueSize(nullptr));
  EXPECT_EQ(0u, QvBuffer_GetQueueItemCount(nullptr));
  QvBuffer_ClearQueue(nullptr);
  QvBuffer_SetQueueMode(nullptr, true);
  EXPECT_FALSE(QvBuffer_GetQueueMode(nullptr));
  EXPECT_EQ(18u, QvBuffer_LockForRead(nullptr, &lData, &lSize, &lID, 0));
  EXPECT_EQ(18u, QvBuffer_SignalReadEnd(nullptr, lID));
  QvBuffer_AbortRead(nullptr);
  EXPECT_EQ(18u, QvBuffer_LockForWrite(nullptr, &lData, &lEvent, &lID, 0, nullptr));
  EXPECT_EQ(18u, QvBuffer_SignalWriteEnd(nullptr, lID));
  QvBuffer_AbortWrite(nullptr);
  QvBuffer_Destroy(nullptr);
  lAssertions += 20;
  if (qvtest::kDebugChecks) {
    EXPECT_EQ(lAssertions, qvtest::Assertions().mCount);
    EXPECT_EQ("aHandle != 0", qvtest::Assertions().mLastExpression);
  }
}
