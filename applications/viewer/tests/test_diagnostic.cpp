// The diagnostic's counting of completed requests, its queue count, its report, and its threads
// with the real grabber against a simulated device that sends nothing and one that loses packets.
#include <gtest/gtest.h>

#include <qvp/clock.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "DiagnosticReport.h"
#include "DiagnosticThread.h"
#include "QvConfig.h"
#include "QvSimulatedDevice.h"
#include "qv_wait.h"
#include "temp_folder.h"

namespace {

// One completed request as the receive engine leaves it.
struct Completion {
  QvResult mResult = QV_RESULT_OK;
  // Zero is the default so that a completion with no identifier of its own, such as a bare error
  // code, adds nothing to the missed list.
  uint32_t mImageID = 0;
  uint32_t mStatus = 0;
  uint32_t mCounts[6] = {};  // expected resend, ignored, lost, resend request, start, unexpected resend
};

// Fills a simple buffer's record, completes its event and counts it, as the processing thread does.
void Feed(DiagnosticStatistics& aStats, const Completion& aCompletion) {
  // Sixteen bytes are enough because the tests built on Feed look at the buffer's record and
  // result and not at its pixels.
  unsigned char lBytes[16] = {};
  QvSimpleBuffer lBuffer(lBytes, sizeof lBytes, 0);
  DriverSharedMemory& lRecord = lBuffer.GetSharedMemory().GetSharedMemory();
  SharedStore(lRecord.ImageID, aCompletion.mImageID);
  SharedStore(lRecord.ImageStatus, aCompletion.mStatus);
  // The pointers stand in the same order as mCounts, since the loop below pairs the two by index;
  // a change to one order has to be made in both.
  uint32_t* const lFields[6] = {&lRecord.ExpectedResendCount, &lRecord.IgnoredPacketCount,
                                &lRecord.LostPacketCount,     &lRecord.ResendRequestCount,
                                &lRecord.StartPacketCount,    &lRecord.UnexpectedResendCount};
  for (int i = 0; i < 6; ++i) SharedStore(*lFields[i], aCompletion.mCounts[i]);
  // The record is filled before the event is signalled, and the result is then read back from the
  // event instead of being passed on directly, so Add receives what a real completion would give
  // it.
  lBuffer.GetCompletionEvent().Signal(aCompletion.mResult);
  aStats.Add(lBuffer.GetCompletionEvent().GetResult(), lBuffer.GetSharedMemory());
}

// Flattens one record so that a single comparison covers it: the image count first, then the five
// status bits from the lowest up, then the six packet counters in the order of
// Completion::mCounts.
std::vector<uint32_t> Fields(const ImageStatistics& aStats) {
  std::vector<uint32_t> lFields;
  for (int i = 0; i < ImageStatistics::FIELD_COUNT; ++i) lFields.push_back(aStats.Field(i));
  return lFields;
}

Completion Good(uint32_t aID) { return {.mImageID = aID}; }

// A gap is measured from the identifier of the previous completion to the current one, and bad
// completions take part in it too. The time-out with identifier 4 after image 1 therefore reports
// 2 and 3 as missed while counting as a bad image.
TEST(DiagnosticStatisticsTest, CountsImagesAndTheIdentifiersThatNeverArrived) {
  struct Case {
    const char* mWhat;
    std::vector<Completion> mImages;
    std::deque<uint32_t> mMissed;
    // The error map and the bad count have defaults, so just the rows with failed completions have
    // to name them.
    std::map<uint32_t, uint32_t> mErrors = {};
    uint32_t mGood;
    uint32_t mBad = 0;
  };
  // Only a step upwards yields missed identifiers: 2 to 5 gives 3 and 4, and 0 to 3 gives 1 and 2.
  // A step down, such as 10 to 7 or 0xFFFF to 3, is taken as a wrap or restart and gives none.
  // Error counts are keyed by the numeric result, which is 30 for a time-out.
  const Case kCases[] = {
      {.mWhat = "a gap", .mImages = {Good(1), Good(2), Good(5)}, .mMissed = {3, 4}, .mGood = 3},
      {.mWhat = "0 after anything", .mImages = {Good(7), Good(0)}, .mMissed = {}, .mGood = 2},
      {.mWhat = "the first image", .mImages = {Good(9)}, .mMissed = {}, .mGood = 1},
      {.mWhat = "after 0xFFFF", .mImages = {Good(0xFFFF), Good(3)}, .mMissed = {}, .mGood = 2},
      {.mWhat = "a wrap or restart", .mImages = {Good(10), Good(7)}, .mMissed = {}, .mGood = 2},
      {.mWhat = "after 0", .mImages = {Good(0), Good(3)}, .mMissed = {1, 2}, .mGood = 2},
      {.mWhat = "the last identifier", .mImages = {Good(0xFFFFFFFF), Good(2)}, .mMissed = {}, .mGood = 2},
      {.mWhat = "a time-out",
       .mImages = {Good(1), {.mResult = QV_RESULT_TIMEOUT, .mImageID = 4}},
       .mMissed = {2, 3},
       .mErrors = {{30, 1}},
       .mGood = 1,
       .mBad = 1},
      {.mWhat = "error codes by code",
       .mImages = {{.mResult = 30}, {.mResult = 17}, {.mResult = 30}},
       .mMissed = {},
       .mErrors = {{17, 1}, {30, 2}},
       .mGood = 0,
       .mBad = 3},
  };
  for (const Case& lCase : kCases) {
    // Each case needs fresh statistics, because the previous identifier is remembered between
    // calls of Add and would otherwise create a gap from one case to the next.
    DiagnosticStatistics lStats;
    for (const Completion& lImage : lCase.mImages) Feed(lStats, lImage);
    EXPECT_EQ(lCase.mMissed, lStats.mMissedImageIDs) << lCase.mWhat;
    EXPECT_EQ(lCase.mErrors, lStats.mErrorCounts) << lCase.mWhat;
    EXPECT_EQ(lCase.mGood, lStats.mGoodImages.Count) << lCase.mWhat;
    EXPECT_EQ(lCase.mBad, lStats.mBadImages.Count) << lCase.mWhat;
  }
}

TEST(DiagnosticStatisticsTest, StatusBitsAndCountersAddIntoTheGoodOrBadRecord) {
  DiagnosticStatistics lStats;
  // 0x1F sets all five status bits. The next image adds bits 0 and 2 (0x05), and its 0x40 lies
  // outside the counted bits. The good record thus holds 2, 1, 2, 1, 1 for the bits, and counter
  // sums such as 1 + 10 = 11.
  Feed(lStats, {.mImageID = 1, .mStatus = 0x1F, .mCounts = {1, 2, 3, 4, 5, 6}});
  Feed(lStats, {.mImageID = 2, .mStatus = 0x05 | 0x40, .mCounts = {10, 20, 30, 40, 50, 60}});
  // 0x1A is bits 1, 3 and 4. With a failed result they go to the bad record alone, and the good
  // sums stay as they were.
  Feed(lStats, {.mResult = QV_RESULT_TIMEOUT, .mImageID = 3, .mStatus = 0x1A, .mCounts = {7, 0, 9, 0, 0, 1}});
  EXPECT_EQ((std::vector<uint32_t>{2, 2, 1, 2, 1, 1, 11, 22, 33, 44, 55, 66}), Fields(lStats.mGoodImages));
  EXPECT_EQ((std::vector<uint32_t>{1, 0, 1, 0, 1, 1, 7, 0, 9, 0, 0, 1}), Fields(lStats.mBadImages));
}

// After 1 the first missed identifier is 2, so a list filled to the cap ends at MISSED_ID_MAX + 1.
// The cap limits the list and not the image count, which still reaches 4.
TEST(DiagnosticStatisticsTest, TheMissedListStopsGrowingAtItsCap) {
  DiagnosticStatistics lStats;
  Feed(lStats, Good(1));
  // Four billion identifiers skipped at once: only the first ones are kept, and quickly.
  Feed(lStats, Good(0xFFFFFFFE));
  ASSERT_EQ(DiagnosticStatistics::MISSED_ID_MAX, lStats.mMissedImageIDs.size());
  EXPECT_EQ(2u, lStats.mMissedImageIDs.front());
  EXPECT_EQ(DiagnosticStatistics::MISSED_ID_MAX + 1, lStats.mMissedImageIDs.back());
  // Going down to 10 is a restart and misses nothing. The step to 20 would add 11 to 19, but the
  // full list takes no more and keeps its oldest entries.
  Feed(lStats, Good(10));
  Feed(lStats, Good(20));
  EXPECT_EQ(DiagnosticStatistics::MISSED_ID_MAX, lStats.mMissedImageIDs.size());
  EXPECT_EQ(4u, lStats.mGoodImages.Count);
}

TEST(DiagnosticQueueCountTest, AboutAHundredMegabytesOver192AndNeverBelowTheQueue) {
  struct Case {
    uint32_t mQueueSize;
    uint32_t mCapacity;
    uint32_t mCount;
  };
  // The expected counts follow 100,000,000 / 192 / capacity, rounded down: capacity 10000 gives
  // 52, and a queue of 64 raises that to 64. For 1920 x 1080 x 4 the quotient is 0, so the queue
  // size of 1 wins. Capacity 0 counts as 1, which avoids a division by zero and gives 520833.
  const Case kCases[] = {
      {.mQueueSize = 1, .mCapacity = 307200, .mCount = 1},
      {.mQueueSize = 4, .mCapacity = 10000, .mCount = 52},
      {.mQueueSize = 64, .mCapacity = 10000, .mCount = 64},
      {.mQueueSize = 1, .mCapacity = 1920 * 1080 * 4, .mCount = 1},
      {.mQueueSize = 1, .mCapacity = 0, .mCount = 520833},
  };
  for (const Case& lCase : kCases)
    EXPECT_EQ(lCase.mCount, DiagnosticQueueCount(lCase.mQueueSize, lCase.mCapacity))
        << lCase.mQueueSize << " " << lCase.mCapacity;
}

// Both blocks are printed even when every value is zero. The error and missed sections follow
// them, and each shrinks to one empty line when it has nothing to list.
const char kEmptyBlocks[] =
    "Good images: 0\n"
    "\t FrameOverrun         : 0\n"
    "\t GrabberFIFOOverrun   : 0\n"
    "\t ImageDropped         : 0\n"
    "\t PartialLineMissing   : 0\n"
    "\t FullLineMissing      : 0\n"
    "\t ExpectedResendCount  : 0\n"
    "\t IgnoredPacketCount   : 0\n"
    "\t LostPacketCount      : 0\n"
    "\t ResendRequestCount   : 0\n"
    "\t StartPacketCount     : 0\n"
    "\t UnexpectedResendCount: 0\n"
    "\n"
    "Bad images: 0\n"
    "\t FrameOverrun         : 0\n"
    "\t GrabberFIFOOverrun   : 0\n"
    "\t ImageDropped         : 0\n"
    "\t PartialLineMissing   : 0\n"
    "\t FullLineMissing      : 0\n"
    "\t ExpectedResendCount  : 0\n"
    "\t IgnoredPacketCount   : 0\n"
    "\t LostPacketCount      : 0\n"
    "\t ResendRequestCount   : 0\n"
    "\t StartPacketCount     : 0\n"
    "\t UnexpectedResendCount: 0\n"
    "\n";

TEST(DiagnosticReportTest, TwoBlocksThenTwoEmptyLinesWhenNothingWentWrong) {
  EXPECT_EQ(std::string(kEmptyBlocks) + "\n\n", DiagnosticReportText(DiagnosticStatistics()));
}

TEST(DiagnosticReportTest, ErrorsInCodeOrderWithTheirNamesThenTheMissedIdentifiers) {
  DiagnosticStatistics lStats;
  // The identifiers run 1, 3, 6, 0: the first step misses 2, the second 4 and 5, and the fall to 0
  // misses nothing. The time-out is fed before the internal error yet is listed after it, since
  // the report sorts by code and not by arrival.
  Feed(lStats, {.mImageID = 1, .mStatus = 0x3, .mCounts = {4, 0, 2, 1, 0, 0}});
  Feed(lStats, {.mResult = QV_RESULT_TIMEOUT, .mImageID = 3});
  Feed(lStats, {.mResult = QV_RESULT_INTERNAL_ERROR, .mImageID = 6});
  Feed(lStats, {.mResult = QV_RESULT_TIMEOUT, .mImageID = 0});
  const std::string lExpected =
      "Good images: 1\n"
      "\t FrameOverrun         : 1\n"
      "\t GrabberFIFOOverrun   : 1\n"
      "\t ImageDropped         : 0\n"
      "\t PartialLineMissing   : 0\n"
      "\t FullLineMissing      : 0\n"
      "\t ExpectedResendCount  : 4\n"
      "\t IgnoredPacketCount   : 0\n"
      "\t LostPacketCount      : 2\n"
      "\t ResendRequestCount   : 1\n"
      "\t StartPacketCount     : 0\n"
      "\t UnexpectedResendCount: 0\n"
      "\n"
      "Bad images: 3\n"
      "\t FrameOverrun         : 0\n"
      "\t GrabberFIFOOverrun   : 0\n"
      "\t ImageDropped         : 0\n"
      "\t PartialLineMissing   : 0\n"
      "\t FullLineMissing      : 0\n"
      "\t ExpectedResendCount  : 0\n"
      "\t IgnoredPacketCount   : 0\n"
      "\t LostPacketCount      : 0\n"
      "\t ResendRequestCount   : 0\n"
      "\t StartPacketCount     : 0\n"
      "\t UnexpectedResendCount: 0\n"
      "\n"
      "Encountered errors:\n"
      "\tQV_RESULT_INTERNAL_ERROR: 1\n"
      "\tQV_RESULT_TIMEOUT: 2\n"
      "\n"
      "Missed Image IDs:\n"
      "\t2\n"
      "\t4\n"
      "\t5\n"
      "\n";
  EXPECT_EQ(lExpected, DiagnosticReportText(lStats));

  qvtest::TempFolder lFolder;
  const std::string lPath = lFolder.File("report.txt");
  ASSERT_TRUE(WriteDiagnosticReport(lPath, lStats));
  EXPECT_EQ(lExpected, qvtest::ReadFile(lPath));
  // The subfolder does not exist, so the file cannot be created; the call must report that by
  // returning false.
  EXPECT_FALSE(WriteDiagnosticReport(lFolder.File("missing/report.txt"), lStats));
}

// The test clock of a diagnostic run: the grab thread's pause before the stream stops moves it.
class DiagnosticClock {
 public:
  DiagnosticClock() {
    {
      // The list is static and outlives each object, so pauses recorded by an earlier test have to
      // be dropped here.
      std::lock_guard<std::mutex> lLock(sMutex);
      sPauses.clear();
    }
    // The pointer is set before the observer is registered, because OnPause uses it without a null
    // check. The destructor undoes the two in the opposite order.
    sClock = &mClock;
    DiagnosticThread::SetPauseObserver(&OnPause);
  }
  ~DiagnosticClock() {
    DiagnosticThread::SetPauseObserver(nullptr);
    sClock = nullptr;
  }
  std::vector<uint32_t> Pauses() {
    std::lock_guard<std::mutex> lLock(sMutex);
    return sPauses;
  }
  qvp::TestClock mClock;

 private:
  // The observer is registered as a plain function, which is why it and the state it uses are
  // static. The lock covers just the list, which the test thread reads through Pauses, and is
  // released before the clock moves.
  static void OnPause(uint32_t aMs) {
    {
      std::lock_guard<std::mutex> lLock(sMutex);
      sPauses.push_back(aMs);
    }
    sClock->AdvanceMs(aMs);
  }
  static inline qvp::TestClock* sClock = nullptr;
  static inline std::mutex sMutex;
  static inline std::vector<uint32_t> sPauses;
};

// The device entry is added first so that the two parameters after it have an entry to go into.
// The address is stored in square brackets.
void UdpConfig(QvConfig& aConfig, const char* aAddress) {
  aConfig.AddDevice();
  aConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
  aConfig.SetParameter(ENTRY_IP_ADDRESS, (std::string("[") + aAddress + "]").c_str());
}

TEST(DiagnosticThreadTest, StoppingWithFourRequestsOutstandingAbortsPausesAndFreesEveryBuffer) {
  QvSimulatedDevice::Settings lSettings;
  lSettings.mAddress = "127.66.0.2";
  QvSimulatedDevice lDevice(lSettings);
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
  QvGrabber lGrabber(true, 0);
  QvConfig lConfig;
  UdpConfig(lConfig, "127.66.0.2");
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lConfig, 0));
  // The live count is shared by the whole process, so the test compares against this starting
  // value and not against zero.
  const uint32_t lLiveBefore = DiagnosticThread::GetLiveBufferCount();
  DiagnosticClock lClock;
  {
    // Nothing times out while the test clock stands still: the four requests stay outstanding.
    qvp::ScopedClock lScoped(lClock.mClock);
    // For 307200 bytes the queue count is 1, and the thread's pool holds four buffers more, which
    // makes the 5 expected below: four outstanding and one free.
    const uint32_t lCount = DiagnosticQueueCount(1, 307200);
    auto lThread = std::make_unique<DiagnosticThread>(&lGrabber, 307200, lCount);
    EXPECT_EQ(5u, lThread->GetPoolSize());
    EXPECT_EQ(lLiveBefore + 5, DiagnosticThread::GetLiveBufferCount());
    ASSERT_TRUE(qvtest::Eventually([&] { return lThread->GetBufferCounts().mPending == 4; }))
        << "four requests never became outstanding";
    EXPECT_EQ(1u, lThread->GetBufferCounts().mFree);
    // Destroying the thread is what stops the run. It happens inside the scope of the test clock,
    // so the pause before the stream stops is the one OnPause records and advances.
    lThread.reset();
    EXPECT_EQ((std::vector<uint32_t>{DiagnosticThread::STOP_PAUSE_MS}), lClock.Pauses());
  }
  EXPECT_EQ(lLiveBefore, DiagnosticThread::GetLiveBufferCount());
  // The grabber is free for the next user: a stream can be armed and stopped again.
  const QvChannel lChannel(0, QvString(""));
  EXPECT_EQ(QV_RESULT_OK, lGrabber.StartContinuous(lChannel, false, 0));
  EXPECT_EQ(QV_RESULT_OK, lGrabber.StopContinuous(lChannel));
  lGrabber.Disconnect();
}

TEST(DiagnosticThreadTest, CountsGoodImagesWithTheirLostAndResentPacketsFromALossyDevice) {
  QvSimulatedDevice::Settings lSettings;
  lSettings.mAddress = "127.66.0.3";
  lSettings.mImages = true;
  lSettings.mImage.mWidth = 320;
  lSettings.mImage.mHeight = 240;
  lSettings.mImage.mFramesPerSecond = 200;
  // Dropping two packets in a hundred makes some images incomplete at first. Images repaired by
  // resends still count as good, and they carry their lost and resent packets in the good record.
  lSettings.mFaults.mDropFraction = 0.02;
  QvSimulatedDevice lDevice(lSettings);
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
  QvGrabber lGrabber(true, 0);
  QvConfig lConfig;
  UdpConfig(lConfig, "127.66.0.3");
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lConfig, 0));
  const uint32_t lSize = lGrabber.GetSizeX() * lGrabber.GetSizeY();
  ASSERT_EQ(320u * 240u, lSize);
  DiagnosticClock lClock;  // the system clock stays in force; the pause is only observed
  auto lThread = std::make_unique<DiagnosticThread>(&lGrabber, lSize, DiagnosticQueueCount(1, lSize));
  // The diagnostic's threads add to the statistics while the test polls them. The lambda returns
  // by value, so the copy is finished before the gate is released.
  auto Snapshot = [&] {
    QvGateLock lLock(lThread->mStatisticsGate);
    return lThread->GetStatistics();
  };
  EXPECT_TRUE(qvtest::Eventually([&] {
    const DiagnosticStatistics lStats = Snapshot();
    return lStats.mGoodImages.Count >= 20 && lStats.mGoodImages.LostPacketCount > 0 &&
           lStats.mGoodImages.ExpectedResendCount > 0;
  })) << DiagnosticReportText(Snapshot());
  // The thread was given a bare pointer to the grabber, so it has to end before the grabber
  // disconnects.
  lThread.reset();
  lGrabber.Disconnect();
}

}  // namespace
