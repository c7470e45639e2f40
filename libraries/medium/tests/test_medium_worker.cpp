// The medium grab over inner grabbers that the test scripts (connected to simulated devices, their
// grabs answered by the test): the receive settings of each half, the caller's record built from
// both, the outstanding limit and the undoing of a grab whose second start fails.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DataReceiverSetting.h"
#include "DriverSharedMemory.h"
#include "QvEvent.h"
#include "QvGrabberMedium.h"
#include "QvImageBuffer.h"
#include "QvMediumInternal.h"
#include "medium_bench.h"
#include "qv_wait.h"

using mediumtest::MediumBench;

namespace {

const QvChannel kWorkerChannel0(0, QvString());
// Upper bound for a wait on an event that another thread may signal. A passing run doesn't use it
// up, because the wait ends with the signal.
constexpr uint32_t kWorkerWaitMs = 10000;

// An inner grabber whose grabs the test answers: at once with the scripted record, or when it says.
class ScriptedGrabber : public QvGrabber {
 public:
  // One recorded request. The setting is copied, since Grab gets it by pointer and the test reads
  // it after the grab has returned. The buffer stays a bare address that the tests compare and do
  // not read through.
  struct Call {
    uint8_t* mBuffer;
    uint32_t mSize;
    uint32_t mFlags;
    DataReceiverSetting mSetting;
  };
  // What the next grabs report. The defaults describe a successful grab, and both halves share
  // image number 5, so two untouched inner grabbers give halves that belong together.
  struct Answer {
    bool mAtOnce = true;
    uint32_t mImageID = 5;
    uint32_t mLost = 0;
    uint32_t mImageStatus = 0;
    uint32_t mTimestamp = 0;
    QvResult mResult = QV_RESULT_OK;
  };
  ScriptedGrabber() : QvGrabber(true, 0) {}
  using QvGrabber::Grab;
  // Records the request, then refuses it, answers it or parks its event. The mutex is held
  // throughout, so whoever sees a call through Calls() also finds its event already parked. The
  // event, record and setting must not be null: they are used unchecked.
  QvResult Grab(const QvChannel&, uint8_t* aBuffer, uint32_t aSize, QvResultEvent* aEvent,
                DriverSharedMemory* aShared, uint32_t aFlags, const DataReceiverSetting* aSetting) override {
    std::lock_guard<std::mutex> lLock(mMutex);
    mCalls.push_back({aBuffer, aSize, aFlags, *aSetting});
    // The call is already recorded, so refused requests count in Calls() too. The event and the
    // record are left as they came, and the caller learns of the refusal from the return value
    // alone.
    if (mRefuse) return QV_FAIL(this, "Refused by the test", QV_RESULT_STATE_ERROR);
    // Clears a signal left from earlier use, which would otherwise end the wait for this grab at
    // once.
    aEvent->Reset();
    // The fields are filled in for a parked grab too, because CompletePending signals nothing but
    // the event. Status is stored just for a grab answered at once.
    SharedStore(aShared->Size, aSize);
    SharedStore(aShared->ImageID, mAnswer.mImageID);
    SharedStore(aShared->LostPacketCount, mAnswer.mLost);
    SharedStore(aShared->ImageStatus, mAnswer.mImageStatus);
    SharedStore(aShared->Timestamp, mAnswer.mTimestamp);
    if (mAnswer.mAtOnce) {
      // As a receive engine ends a grab: its record's status first, then the event.
      SharedStore(aShared->Status, mAnswer.mResult);
      aEvent->Signal(mAnswer.mResult);
    } else
      mPending.push_back(aEvent);
    return QV_RESULT_OK;
  }
  // Ends the parked grabs as aborted, whatever the channel. The call is counted even when nothing
  // is parked, so the counter tells whether the medium asked for an abort, not whether one had an
  // effect.
  QvResult AbortGrab(const QvChannel&) override {
    std::lock_guard<std::mutex> lLock(mMutex);
    ++mAborts;
    for (QvResultEvent* lEvent : mPending) lEvent->Abort();
    mPending.clear();
    return QV_RESULT_OK;
  }
  // Ends the parked grabs with success, whatever mAnswer.mResult says. Clearing the list keeps a
  // second call from signaling events that may be gone by then.
  void CompletePending() {
    std::lock_guard<std::mutex> lLock(mMutex);
    for (QvResultEvent* lEvent : mPending) lEvent->Signal(QV_RESULT_OK);
    mPending.clear();
  }
  // Returns a copy taken under the lock, so a test can look at the calls while another thread is
  // grabbing.
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lLock(mMutex);
    return mCalls;
  }
  uint32_t Aborts() {
    std::lock_guard<std::mutex> lLock(mMutex);
    return mAborts;
  }

  // The test writes this and mRefuse without the mutex, so change them only while no grab is being
  // started. Both stay in force for later grabs until they are set again.
  Answer mAnswer;
  bool mRefuse = false;

 private:
  std::mutex mMutex;
  std::vector<Call> mCalls;
  std::vector<QvResultEvent*> mPending;
  uint32_t mAborts = 0;
};

class ScriptedMedium : public QvGrabberMedium {
 public:
  ScriptedMedium() : QvGrabberMedium(new ScriptedGrabber(), new ScriptedGrabber()) {}
  // The cast holds because the constructor hands the base nothing but ScriptedGrabbers. Index 0 is
  // the first device's half, 1 the second's.
  ScriptedGrabber& Inner(unsigned int i) { return static_cast<ScriptedGrabber&>(GetGrabber(i)); }
};

class MediumWorker : public testing::Test {
 protected:
  void SetUp() override { Connect(0); }
  // A failed assertion here leaves only this helper. After SetUp the framework skips the test
  // body, but a test that calls Connect itself runs on.
  void Connect(uint32_t aFlags) {
    ASSERT_EQ(QV_RESULT_OK, mGrabber.Connect(mBench.Both(), aFlags)) << qvtest::LastError(mGrabber);
  }
  // A grab that waits for both halves; the caller's record comes back.
  QvResult GrabAndWait(uint32_t aSize, DriverSharedMemory& aShared) {
    mBuffer.assign(aSize, 0);
    QvResultEvent lEvent(true, false);
    SharedClear(aShared);
    return mGrabber.Grab(kWorkerChannel0, mBuffer.data(), aSize, &lEvent, &aShared, 0, nullptr);
  }
  void SetMode(uint32_t aMode) {
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(QvGrabberMedium::MEDIUM_MODE, int64_t(aMode)));
  }

  // Declared before mGrabber so that it is destroyed after it: the simulated devices outlive the
  // grabber connected to them.
  MediumBench mBench{"127.57.7.", {.mImages = false}};
  ScriptedMedium mGrabber;
  std::vector<uint8_t> mBuffer;
};

// Runs one blocking grab per mode and compares what each inner grabber was asked for. Half-frame
// mode splits the buffer itself; the other modes give both halves the whole buffer and tell them
// apart by the sequence in their settings.
TEST_F(MediumWorker, EachModeGivesTheHalvesTheirPlaceInTheBuffer) {
  struct Program {
    uint32_t mOperation[2];
    uint32_t mCount;
  };
  // The expected sequence of one half. The counts are bytes: half a line of 1000 pixels is 500
  // pixels, so 1000 bytes at two bytes each, or 500 once a shift by 4 leaves 8 of the 12 bits.
  // Interlaced halves take whole lines, 640 pixels of one byte. The second half has the first
  // one's operations in reverse order.
  struct Case {
    const char* mName;
    uint32_t mMode;
    uint32_t mSizeX, mDepth, mShifting;
    uint32_t mOffset[2], mSize[2];  // of each half's request in the 2000-byte buffer
    uint32_t mSequenceLength;
    // Left empty for half-frame, whose sequence length of 0 means that no step is compared.
    Program mFirst = {}, mSecond = {};
  };
  const Case kCases[] = {
      {.mName = "half-frame",
       .mMode = 0,
       .mSizeX = 1000,
       .mDepth = 8,
       .mShifting = 0,
       .mOffset = {0, 1000},
       .mSize = {1000, 1000},
       .mSequenceLength = 0},
      {.mName = "half-line, 12 bits in two bytes",
       .mMode = 1,
       .mSizeX = 1000,
       .mDepth = 12,
       .mShifting = 0,
       .mOffset = {0, 0},
       .mSize = {2000, 2000},
       .mSequenceLength = 2,
       .mFirst = {.mOperation = {0, 6}, .mCount = 1000},
       .mSecond = {.mOperation = {6, 0}, .mCount = 1000}},
      {.mName = "half-line, 12 bits shifted by 4 in one byte",
       .mMode = 1,
       .mSizeX = 1000,
       .mDepth = 12,
       .mShifting = 4,
       .mOffset = {0, 0},
       .mSize = {2000, 2000},
       .mSequenceLength = 2,
       .mFirst = {.mOperation = {0, 6}, .mCount = 500},
       .mSecond = {.mOperation = {6, 0}, .mCount = 500}},
      {.mName = "interlaced",
       .mMode = 2,
       .mSizeX = 640,
       .mDepth = 8,
       .mShifting = 0,
       .mOffset = {0, 0},
       .mSize = {2000, 2000},
       .mSequenceLength = 2,
       .mFirst = {.mOperation = {0, 6}, .mCount = 640},
       .mSecond = {.mOperation = {6, 0}, .mCount = 640}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    SetMode(c.mMode);
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SetSizeX(c.mSizeX));
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SetPixelDepth(uint16_t(c.mDepth)));
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(grabber_parameter::PIXEL_SHIFTING, c.mShifting))
        << qvtest::LastError(mGrabber);
    // The calls pile up over the cases, so each case counts from here. The first half's count
    // serves for both, since each grab so far has reached both halves.
    const size_t lBefore = mGrabber.Inner(0).Calls().size();
    DriverSharedMemory lShared;
    ASSERT_EQ(QV_RESULT_OK, GrabAndWait(2000, lShared)) << qvtest::LastError(mGrabber);
    // The caller's size is the image's, not always the sum of the halves: in the line modes each
    // inner record says 2000 as well, and the result must still be 2000, not 4000.
    EXPECT_EQ(2000u, lShared.Size);
    for (unsigned int i : {0u, 1u}) {
      const std::vector<ScriptedGrabber::Call> lCalls = mGrabber.Inner(i).Calls();
      ASSERT_EQ(lBefore + 1, lCalls.size());
      const ScriptedGrabber::Call& lCall = lCalls.back();
      EXPECT_EQ(mBuffer.data() + c.mOffset[i], lCall.mBuffer) << "half " << i;
      EXPECT_EQ(c.mSize[i], lCall.mSize) << "half " << i;
      // The caller asked for a blocking grab, yet the halves must not block: the medium has to
      // start both before it waits, or the half started first would hold up the other.
      EXPECT_NE(0u, lCall.mFlags & QvGrabber::FLAG_NO_WAIT);
      EXPECT_EQ(c.mSequenceLength, lCall.mSetting.mSequenceLength);
      const Program& lProgram = i == 0 ? c.mFirst : c.mSecond;
      for (uint32_t k = 0; k < c.mSequenceLength; ++k) {
        // Only the low byte of the operation is compared; whatever the upper bits carry is outside
        // this test.
        EXPECT_EQ(lProgram.mOperation[k], lCall.mSetting.mSequence[k].mOperation & 0xFF) << "half " << i;
        EXPECT_EQ(lProgram.mCount, lCall.mSetting.mSequence[k].mCount) << "half " << i;
      }
    }
  }
}

// Only the groups the receive engines hold: any other value is refused, never cut to one of them (16
// was group 0, no group at all).
TEST_F(MediumWorker, TheGroupIsOneTheReceiveEnginesHold) {
  // A valid group other than the range's ends, so the check after each refusal can tell that the
  // old value was kept.
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(QvGrabberMedium::SYNCHRONIZATION_GROUP, int64_t(4)));
  // Cut to four bits, 16 would become 0, while 17, 255 and -1 would become 1, 15 and 15, which
  // look like valid groups. Those three show that the value is checked before it is narrowed.
  for (int64_t lGroup : {int64_t(0), int64_t(16), int64_t(17), int64_t(255), int64_t(-1)}) {
    SCOPED_TRACE(lGroup);
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT,
              mGrabber.SetParameter(QvGrabberMedium::SYNCHRONIZATION_GROUP, lGroup));
    EXPECT_EQ("Value " + std::to_string(lGroup) +
                  " does not fit in the range of 1-15 for property "
                  "Synchronization Group",
              qvtest::LastError(mGrabber));
    EXPECT_EQ(4, mGrabber.GetParameterInt(QvGrabberMedium::SYNCHRONIZATION_GROUP));
  }
  int64_t lMin = 0, lMax = 0;
  ASSERT_EQ(QV_RESULT_OK, mGrabber.GetParameterRange(QvGrabberMedium::SYNCHRONIZATION_GROUP, lMin, lMax));
  EXPECT_EQ(1, lMin);
  EXPECT_EQ(15, lMax);
}

TEST_F(MediumWorker, TheHalvesShareGroupAndSlot) {
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(QvGrabberMedium::SYNCHRONIZATION_GROUP, int64_t(15)));
  std::vector<uint32_t> lSlots;
  // Seventeen grabs carry the four-bit slot past its wrap.
  for (int n = 0; n < 17; ++n) {
    DriverSharedMemory lShared;
    ASSERT_EQ(QV_RESULT_OK, GrabAndWait(2000, lShared)) << qvtest::LastError(mGrabber);
  }
  const auto lFirst = mGrabber.Inner(0).Calls();
  const auto lSecond = mGrabber.Inner(1).Calls();
  ASSERT_EQ(17u, lFirst.size());
  ASSERT_EQ(17u, lSecond.size());
  std::vector<uint32_t> lExpected;
  // A new grabber's first grab has slot 1. The slots then run to 15, the sixteenth grab gets 16 &
  // 0xF = 0 and the seventeenth gets 1 again. Slot 0 is valid, unlike group 0.
  for (uint32_t n = 1; n <= 17; ++n) lExpected.push_back(n & 0xF);
  for (size_t n = 0; n < lFirst.size(); ++n) {
    lSlots.push_back(lFirst[n].mSetting.mSyncSlotId);
    EXPECT_EQ(lFirst[n].mSetting.mSyncSlotId, lSecond[n].mSetting.mSyncSlotId) << n;
    EXPECT_EQ(15u, lFirst[n].mSetting.mSyncGroupId) << n;
    EXPECT_EQ(15u, lSecond[n].mSetting.mSyncGroupId) << n;
    // Each half's image waits for the other half, however late that one is queued.
    EXPECT_EQ(2u, lFirst[n].mSetting.mSyncMemberCount) << n;
    EXPECT_EQ(2u, lSecond[n].mSetting.mSyncMemberCount) << n;
  }
  EXPECT_EQ(lExpected, lSlots);
}

// Gives the halves different values to show how each field is combined. Lost packets add up, 2 + 3
// = 5. The status and the timestamp are taken whole from one half: adding or OR-ing 1 and 4 would
// give 5, not 4, and adding the timestamps would give 30.
TEST_F(MediumWorker, TheCallersRecordComesFromBothHalves) {
  SetMode(0);
  mGrabber.Inner(0).mAnswer = {.mImageID = 5, .mLost = 2, .mImageStatus = 1, .mTimestamp = 10};
  mGrabber.Inner(1).mAnswer = {.mImageID = 5, .mLost = 3, .mImageStatus = 4, .mTimestamp = 20};
  DriverSharedMemory lShared;
  ASSERT_EQ(QV_RESULT_OK, GrabAndWait(1000, lShared)) << qvtest::LastError(mGrabber);
  EXPECT_EQ(1000u, lShared.Size);  // 500 + 500
  EXPECT_EQ(5u, lShared.LostPacketCount);
  EXPECT_EQ(4u, lShared.ImageStatus);
  EXPECT_EQ(20u, lShared.Timestamp);
  EXPECT_EQ(5u, lShared.ImageID);
}

// Both halves succeed by themselves, so the failure can come only from comparing their image
// numbers, 5 and 6. Connected as two Base devices, the same numbers are accepted. The caller's
// record names image 6 either way.
TEST_F(MediumWorker, HalvesOfDifferentImagesFailOnlyWhenPaired) {
  struct Case {
    const char* mName;
    uint32_t mFlags;
    QvResult mResult;
  };
  const Case kCases[] = {
      {.mName = "paired", .mFlags = 0, .mResult = QV_RESULT_DEVICE_ERROR},
      {.mName = "two base", .mFlags = QvGrabberMedium::FLAG_CONNECT_AS_TWO_BASE, .mResult = QV_RESULT_OK},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    // The pairing is chosen by a connect flag, so the connection made in SetUp has to go first.
    ASSERT_EQ(QV_RESULT_OK, mGrabber.Disconnect());
    Connect(c.mFlags);
    mGrabber.Inner(0).mAnswer.mImageID = 5;
    mGrabber.Inner(1).mAnswer.mImageID = 6;
    DriverSharedMemory lShared;
    // Removes the message of the case before, since the successful case expects an empty one.
    mGrabber.ClearErrorInfo();
    EXPECT_EQ(c.mResult, GrabAndWait(2000, lShared));
    EXPECT_EQ(c.mResult, lShared.Status) << "the record says another result than the wait";
    EXPECT_EQ(6u, lShared.ImageID);
    // The grab's reason, and what to do about it.
    EXPECT_EQ(c.mResult == QV_RESULT_OK
                  ? ""
                  : "The two devices sent different images (image 5 from the first, 6 from "
                    "the second): their image numbers are out of step. Start both devices "
                    "again, or connect them as two Base devices",
              qvtest::LastError(mGrabber));
  }
}

// A failed half's result is the grab's, in the caller's record too, and the grabber's error record says
// which half failed and why.
TEST_F(MediumWorker, AFailedGrabSaysWhichHalfFailedAndWhy) {
  struct Case {
    const char* mName;
    QvResult mFirst, mSecond;
    std::string mText;
    // Equals the first half's default, so the numbers differ only in the time-out case, 5 against
    // 0. There the expected text still names the failed half, not different images: a half's
    // failure takes precedence over the comparison.
    uint32_t mSecondImageID = 5;
  };
  const Case kCases[] = {
      // A half that waited out its time-out took no image: its record names none.
      {.mName = "second, without an image",
       .mFirst = QV_RESULT_OK,
       .mSecond = QV_RESULT_TIMEOUT,
       .mText = std::string("The second device's half of the image failed: ") +
                OstrelStatusMessage(QV_RESULT_TIMEOUT) + " (" + std::to_string(QV_RESULT_TIMEOUT) + ")",
       .mSecondImageID = 0},
      {.mName = "first",
       .mFirst = QV_RESULT_MISSING_PACKETS,
       .mSecond = QV_RESULT_OK,
       .mText = std::string("The first device's half of the image failed: ") +
                OstrelStatusMessage(QV_RESULT_MISSING_PACKETS) + " (39)"},
      {.mName = "both",
       .mFirst = QV_RESULT_MISSING_PACKETS,
       .mSecond = QV_RESULT_TIMEOUT,
       .mText = std::string("Both halves of the image failed: the first device's with ") +
                OstrelStatusMessage(QV_RESULT_MISSING_PACKETS) + " (39), the second device's with " +
                OstrelStatusMessage(QV_RESULT_TIMEOUT) + " (" + std::to_string(QV_RESULT_TIMEOUT) + ")"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    // The answers outlive a case, so each case sets every field that another one changes.
    mGrabber.Inner(0).mAnswer.mResult = c.mFirst;
    mGrabber.Inner(1).mAnswer.mResult = c.mSecond;
    mGrabber.Inner(1).mAnswer.mImageID = c.mSecondImageID;
    DriverSharedMemory lShared;
    // The half that ends last gives its result: either of two that fail.
    const QvResult lResult = GrabAndWait(2000, lShared);
    EXPECT_TRUE(lResult == c.mFirst || lResult == c.mSecond) << lResult;
    // Needed besides the check above, which would accept success when just one half fails, as the
    // other half's result is then QV_RESULT_OK.
    EXPECT_NE(QV_RESULT_OK, lResult);
    EXPECT_EQ(lResult, lShared.Status) << "the record says another result than the wait";
    EXPECT_EQ(c.mText, qvtest::LastError(mGrabber));
  }
}

// Each medium grabber of a process takes a group of its own while there is one, so that the halves of
// two grabbers' grabs never meet in one group and slot; two share a group only when told to.
TEST_F(MediumWorker, TwoGrabbersOfOneProcessTakeTwoGroups) {
  auto lGroup = [](const QvGrabberMedium& aGrabber) {
    return aGrabber.GetParameterInt(QvGrabberMedium::SYNCHRONIZATION_GROUP);
  };
  // Held by pointer so that the grabber can be destroyed, and its group let go, in the middle of
  // the test.
  auto lOther = std::make_unique<ScriptedMedium>();
  EXPECT_NE(lGroup(mGrabber), lGroup(*lOther));
  // The halves of each grabber's grabs carry its own group.
  DriverSharedMemory lShared;
  ASSERT_EQ(QV_RESULT_OK, GrabAndWait(2000, lShared)) << qvtest::LastError(mGrabber);
  EXPECT_EQ(lGroup(mGrabber), mGrabber.Inner(0).Calls().back().mSetting.mSyncGroupId);
  EXPECT_EQ(lGroup(mGrabber), mGrabber.Inner(1).Calls().back().mSetting.mSyncGroupId);
  // A group that was let go is taken again; a group chosen by the user is taken by no new grabber.
  const int64_t lFreed = lGroup(*lOther);
  // Must come before the next line: assigning directly would build the new grabber while the old
  // one still held its group, and it would get a different one.
  lOther.reset();
  lOther = std::make_unique<ScriptedMedium>();
  EXPECT_EQ(lFreed, lGroup(*lOther));
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(QvGrabberMedium::SYNCHRONIZATION_GROUP, int64_t(9)));
  ScriptedMedium lThird;
  EXPECT_NE(9, lGroup(lThird));
  EXPECT_NE(lGroup(*lOther), lGroup(lThird));
  // Asked to, two grabbers share a group.
  EXPECT_EQ(QV_RESULT_OK, lOther->SetParameter(QvGrabberMedium::SYNCHRONIZATION_GROUP, int64_t(9)));
  EXPECT_EQ(9, lGroup(*lOther));
}

TEST_F(MediumWorker, ANinthOutstandingGrabFailsBeforeAnyDeviceIsAsked) {
  // Parked halves keep their grabs outstanding, so the places fill up.
  for (unsigned int i : {0u, 1u}) mGrabber.Inner(i).mAnswer.mAtOnce = false;
  constexpr uint32_t kPlaces = 8;
  // One buffer can serve all the grabs, because the scripted grabbers write no image data.
  std::vector<uint8_t> lBuffer(2000);
  // Events are held by pointer, since the list grows while earlier grabs still refer to theirs.
  // The records are allocated in full up front for the same reason.
  std::vector<std::unique_ptr<QvResultEvent>> lEvents;
  std::vector<DriverSharedMemory> lShared(kPlaces + 1);
  // Runs nine times, n = 0 to 8: eight grabs take the places and the last one finds none.
  for (uint32_t n = 0; n <= kPlaces; ++n) {
    lEvents.push_back(std::make_unique<QvResultEvent>(true, false));
    const QvResult lResult = mGrabber.Grab(kWorkerChannel0, lBuffer.data(), 2000, lEvents[n].get(),
                                           &lShared[n], QvGrabber::FLAG_NO_WAIT, nullptr);
    if (n < kPlaces) {
      ASSERT_EQ(QV_RESULT_OK, lResult) << qvtest::LastError(mGrabber);
      continue;
    }
    EXPECT_EQ(QV_RESULT_NOT_ENOUGH_MEMORY, lResult);
    EXPECT_EQ("Not enough memory", qvtest::LastError(mGrabber));
    // With no time to wait, this passes only if the event was signaled before Grab returned.
    EXPECT_EQ(QV_RESULT_NOT_ENOUGH_MEMORY, lEvents[n]->WaitUntilSignaled(0u));
  }
  // Eight calls each, not nine: the refused grab reached neither half.
  EXPECT_EQ(kPlaces, mGrabber.Inner(0).Calls().size());
  EXPECT_EQ(kPlaces, mGrabber.Inner(1).Calls().size());
  // The outstanding grabs must end before the test returns, as their events and records are its
  // local variables.
  for (unsigned int i : {0u, 1u}) mGrabber.Inner(i).CompletePending();
  for (uint32_t n = 0; n < kPlaces; ++n)
    EXPECT_EQ(QV_RESULT_OK, lEvents[n]->WaitUntilSignaled(kWorkerWaitMs)) << n;
}

// The second device's half is started before the first's. If the second refuses, there is nothing
// to undo; if the first refuses, the second is already under way and has to be aborted once.
TEST_F(MediumWorker, AFailedStartLeavesTheCallerAlone) {
  struct Case {
    const char* mName;
    unsigned int mRefusing;
    uint32_t mAborts;  // of the second inner grabber
  };
  const Case kCases[] = {
      {.mName = "the second refuses: nothing started", .mRefusing = 1, .mAborts = 0},
      {.mName = "the first refuses: the second's half is aborted", .mRefusing = 0, .mAborts = 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    for (unsigned int i : {0u, 1u}) {
      // Keeps a started half open, so that there is a running grab to abort when the other half
      // refuses.
      mGrabber.Inner(i).mAnswer.mAtOnce = false;
      mGrabber.Inner(i).mRefuse = i == c.mRefusing;
    }
    // The counter runs on across the cases, so the difference is what counts.
    const uint32_t lAbortsBefore = mGrabber.Inner(1).Aborts();
    std::vector<uint8_t> lBuffer(2000, 0xAB);
    QvResultEvent lEvent(true, false);
    DriverSharedMemory lShared;
    // A pattern no grab would write, so that an untouched record can be recognized by its size
    // field.
    memset(&lShared, 0xCD, sizeof(lShared));
    EXPECT_EQ(QV_RESULT_STATE_ERROR, mGrabber.Grab(kWorkerChannel0, lBuffer.data(), 2000, &lEvent, &lShared,
                                                   QvGrabber::FLAG_NO_WAIT, nullptr));
    EXPECT_EQ("Refused by the test", qvtest::LastError(mGrabber));
    EXPECT_EQ(c.mAborts, mGrabber.Inner(1).Aborts() - lAbortsBefore);
    // The running count may fall a little after Grab has returned, hence the polling rather than
    // one check.
    MediumWorkerThread& lWorker = mGrabber.GetMediumInternal()->mWorker;
    EXPECT_TRUE(qvtest::Eventually([&] { return lWorker.GetRunningCount() == 0; }))
        << "the item stays outstanding";
    // The caller's event carries the failure at once; the record is untouched.
    EXPECT_EQ(QV_RESULT_STATE_ERROR, lEvent.WaitUntilSignaled(0u));
    EXPECT_EQ(0xCDCDCDCDu, lShared.Size);
  }
  // The next grab works.
  for (unsigned int i : {0u, 1u}) {
    mGrabber.Inner(i).mRefuse = false;
    mGrabber.Inner(i).mAnswer.mAtOnce = true;
  }
  DriverSharedMemory lShared;
  EXPECT_EQ(QV_RESULT_OK, GrabAndWait(2000, lShared)) << qvtest::LastError(mGrabber);
}

TEST_F(MediumWorker, AWaitingGrabReturnsAfterBothHalves) {
  for (unsigned int i : {0u, 1u}) mGrabber.Inner(i).mAnswer.mAtOnce = false;
  // Atomic because the test reads it while the caller's thread may write it. The plain lResult and
  // lShared are read only after the join.
  std::atomic<bool> lReturned{false};
  QvResult lResult = QV_RESULT_INTERNAL_ERROR;
  DriverSharedMemory lShared;
  std::thread lCaller([&] {
    lResult = GrabAndWait(2000, lShared);
    lReturned = true;
  });
  // The first device's half is the later one to start, so its call means that both are under way.
  // The call becomes visible only once its event is parked, so CompletePending cannot miss it.
  ASSERT_TRUE(qvtest::Eventually([&] { return mGrabber.Inner(0).Calls().size() == 1; })) << "no grab started";
  EXPECT_FALSE(lReturned);
  mGrabber.Inner(1).CompletePending();
  EXPECT_FALSE(lReturned) << "returned after one half";
  mGrabber.Inner(0).CompletePending();
  lCaller.join();
  EXPECT_EQ(QV_RESULT_OK, lResult);
  EXPECT_EQ(2000u, lShared.Size);
}

// A grab into an image buffer locks a frame before the halves are started: a grab that fails to
// start completes that frame with its failure, so that a reader or the buffer's own wait for the
// frame ends.
TEST_F(MediumWorker, AGrabThatFailsToStartCompletesTheImageBuffersFrame) {
  // Only the first device's half refuses, so the grab fails after the second's has been started,
  // with the frame already locked.
  for (unsigned int i : {0u, 1u}) mGrabber.Inner(i).mRefuse = i == 0;
  // The image size is set to that of the buffer below, 64 by 16.
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetSizeX(64));
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetSizeY(16));
  auto lOwned = std::make_unique<QvImageBuffer>(64, 16);
  QvImageBuffer& lImages = *lOwned;
  EXPECT_EQ(QV_RESULT_STATE_ERROR, mGrabber.Grab(kWorkerChannel0, lImages, QvGrabber::FLAG_NO_WAIT));
  EXPECT_EQ("Refused by the test", qvtest::LastError(mGrabber));
  std::atomic<bool> lRead{false};
  QvResult lResult = QV_RESULT_OK;
  // The read has its own thread, so that one that never ends can be noticed and aborted instead of
  // hanging the test.
  std::thread lReader([&] {
    void* lData = nullptr;
    uint32_t lSize = 0;
    lResult = lImages.LockForRead(&lData, &lSize, 0);
    lRead = true;
  });
  const bool lEnded = qvtest::Eventually([&] { return lRead.load(); });
  // Has to come before the join, which would otherwise wait for a read that is still blocked.
  if (!lEnded) lImages.AbortRead();
  lReader.join();
  if (!lEnded) {
    // The buffer would wait for the frame as it goes: it is left behind.
    lOwned.release();
    FAIL() << "the read waits for a frame that nothing completes";
  }
  // The reader gets the grab's own failure as the frame's result, not a time-out or an abort.
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lResult);
  // The buffer's own wait must end as well. It is reached only once the read has shown that the
  // frame was completed.
  lImages.Wait();
}

}  // namespace
