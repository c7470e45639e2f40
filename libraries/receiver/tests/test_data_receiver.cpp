// The receive engine fed with packet sequences on the test clock: images in order, reordered, lost and
// resent, cut short and timed out; the trailer in the shared-memory record; queue order; malformed
// datagrams. Requests complete through real result events.
#include <gtest/gtest.h>
#include <qvp/clock.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DataReceiver.h"
#include "QvEvent.h"
#include "QvResult.h"
#include "qv_test.h"
#include "qv_wait.h"
#include "receiver_test_stream.h"
#include "recording_engine.h"

namespace {

constexpr uint32_t kChannel = 3;
constexpr uint32_t kFirstPacketTimeout = 1000;
constexpr uint32_t kPacketTimeout = 100;
constexpr uint32_t kRequestTimeout = 5000;

// Option bits of the setting's word 0.
constexpr uint32_t BAD_IMAGE = 0x01;
constexpr uint32_t IGNORE_MISSING = 0x02;
[[maybe_unused]] constexpr uint32_t RESEND_NEXT = 0x04;
constexpr uint32_t RESEND_GAP = 0x08;
constexpr uint32_t RESEND_TIMEOUT = 0x10;
constexpr uint32_t REPEAT_TIMEOUT = 0x20;
constexpr uint32_t ALL = 0x3E;  // as the data links set them, resends on

DataReceiverSetting MakeSetting(uint32_t aOptions, uint32_t aRetryListSize = 0) {
  DataReceiverSetting lSetting;
  lSetting.SetWord0((lSetting.GetWord0() & ~0x3Fu) | aOptions);
  if (aRetryListSize != 0) lSetting.mRetryListSize = aRetryListSize;
  return lSetting;
}

// Signals each request's event, after checking that its record already holds the final values.
class RecordingManager : public ResultEventManager {
 public:
  struct Call {
    void* mContext;
    QvResult mStatus;
    uint32_t mSize;
  };

  void CompleteRequest(void* aContext, QvResult aStatus, uint32_t aSize) override {
    auto lRecord = mRecords.find(aContext);
    if (lRecord != mRecords.end()) {
      EXPECT_EQ(aStatus, lRecord->second->Status);
      EXPECT_EQ(aSize, lRecord->second->Size);
    }
    mCalls.push_back({aContext, aStatus, aSize});
    ResultEventManager::CompleteRequest(aContext, aStatus, aSize);
  }

  std::map<void*, const DriverSharedMemory*> mRecords;
  std::vector<Call> mCalls;
};

// One queued reception: its buffer, record and completion event.
struct Request {
  explicit Request(uint32_t aSize) : mBuffer(aSize, 0xCD), mRecord{}, mEvent(true, false) {}
  std::vector<uint8_t> mBuffer;
  DriverSharedMemory mRecord;
  QvResultEvent mEvent;
};

class DataReceiverTest : public ::testing::Test {
 protected:
  DataReceiverTest() : mUse(mClock), mReceiver(kChannel) {
    qvtest::ResetAssertions();
    mReceiver.SetRequestManager(&mManager);
    mReceiver.SetRetryEngine(&mEngine);
    mReceiver.SetFirstPacketTimeout(kFirstPacketTimeout);
    mReceiver.SetPacketTimeout(kPacketTimeout);
    mReceiver.SetRequestTimeout(kRequestTimeout);
  }
  ~DataReceiverTest() override { mReceiver.AbordPendingRequest(); }

  Request& Push(uint32_t aSize, const DataReceiverSetting& aSetting = MakeSetting(ALL)) {
    mRequests.push_back(std::make_unique<Request>(aSize));
    Request& lRequest = *mRequests.back();
    mManager.mRecords[&lRequest.mEvent] = &lRequest.mRecord;
    mReceiver.PushRequest(&lRequest.mRecord, lRequest.mBuffer.data(), aSize, &lRequest.mEvent, aSetting);
    return lRequest;
  }

  // As the receive thread does: the packet, then the deadlines and the next resend batch.
  bool Feed(const std::vector<uint8_t>& aPacket) {
    static const uint8_t kNothing = 0;
    bool lCompleted =
        mReceiver.ProcessPacket(aPacket.empty() ? &kNothing : aPacket.data(), uint32_t(aPacket.size()));
    mReceiver.VerifyTimeout();
    mReceiver.SendResendRequests();
    return lCompleted;
  }
  void Advance(uint32_t aMs) {
    mClock.AdvanceMs(aMs);
    mReceiver.VerifyTimeout();
    mReceiver.SendResendRequests();
  }

  // Steps, separated by spaces: "<n>" packet n of aStream, "s<n>" packet n sent again (the resend flag),
  // "n<n>" of the next image (id + 1), "p<n>" of the previous one (id - 1), "r<n>" of the previous one
  // sent again, "e<n>" packet n with the image-error flag, "x" the datagram aBad, "t<ms>" the clock moves
  // on, "a" abort.
  void Run(const TestStream& aStream, const std::string& aSteps, const std::vector<uint8_t>& aBad = {}) {
    TestStream lNext(aStream.mImageId + 1, uint32_t(aStream.mImage.size()), aStream.mPacketSize,
                     aStream.mType);
    TestStream lPrevious(aStream.mImageId - 1, uint32_t(aStream.mImage.size()), aStream.mPacketSize,
                         aStream.mType);
    std::istringstream lSteps(aSteps);
    std::string lStep;
    while (lSteps >> lStep) {
      const size_t lDigits = isdigit(static_cast<unsigned char>(lStep[0])) ? 0 : 1;
      const uint32_t lValue = lDigits < lStep.size() ? uint32_t(std::stoul(lStep.substr(lDigits))) : 0;
      switch (lStep[0]) {
        case 'n':
          Feed(lNext.Packet(lValue));
          break;
        case 'p':
          Feed(lPrevious.Packet(lValue));
          break;
        case 'e':
          Feed(aStream.Packet(lValue, DATA_FLAG_IMAGE_ERROR));
          break;
        case 's':
          Feed(aStream.Packet(lValue, DATA_FLAG_RESEND));
          break;
        case 'r':
          Feed(lPrevious.Packet(lValue, DATA_FLAG_RESEND));
          break;
        case 'x':
          Feed(aBad);
          break;
        case 't':
          Advance(lValue);
          break;
        case 'a':
          mReceiver.AbordPendingRequest();
          break;
        default:
          Feed(aStream.Packet(lValue));
      }
    }
  }

  std::string ResendIds() {
    std::string lIds;
    for (uint32_t lId : mEngine.TakeIds()) {
      if (!lIds.empty()) lIds += ' ';
      lIds += std::to_string(lId);
    }
    return lIds;
  }

  qvp::TestClock mClock;
  qvp::ScopedClock mUse;
  RecordingEngine mEngine;
  RecordingManager mManager;
  std::vector<std::unique_ptr<Request>> mRequests;
  DataReceiver mReceiver;
};

// What one reception ended with.
struct Outcome {
  QvResult mStatus;
  uint32_t mSize;
  uint32_t mLost = 0;
  uint32_t mExpectedResends = 0;
  uint32_t mUnexpectedResends = 0;
  uint32_t mIgnored = 0;
  std::string mResends{};  // packet ids asked for, in order
  bool mHoles = false;     // missing packets let through: the buffer is not the whole image
};

void ExpectOutcome(const Outcome& aExpected, Request& aRequest, const TestStream& aStream,
                   const std::string& aResends) {
  const DriverSharedMemory& lRecord = aRequest.mRecord;
  EXPECT_EQ(aExpected.mStatus, lRecord.Status);
  EXPECT_EQ(aExpected.mSize, lRecord.Size);
  EXPECT_EQ(aExpected.mLost, lRecord.LostPacketCount);
  EXPECT_EQ(aExpected.mExpectedResends, lRecord.ExpectedResendCount);
  EXPECT_EQ(aExpected.mUnexpectedResends, lRecord.UnexpectedResendCount);
  EXPECT_EQ(aExpected.mIgnored, lRecord.IgnoredPacketCount);
  EXPECT_EQ(0u, lRecord.ResendRequestCount);
  EXPECT_EQ(0u, lRecord.StartPacketCount);
  EXPECT_EQ(aExpected.mResends, aResends);
  if (aExpected.mStatus == QV_RESULT_OPERATION_PENDING) {
    EXPECT_FALSE(aRequest.mEvent.IsSignaled());
  } else {
    EXPECT_TRUE(aRequest.mEvent.IsSignaled());
    EXPECT_EQ(aExpected.mStatus, aRequest.mEvent.GetResult());
  }
  // What the record counts as delivered is the image's own bytes, unless holes were let through.
  const bool lHoles = aExpected.mHoles;
  uint32_t lSize = lRecord.Size < aStream.mImage.size() ? lRecord.Size : uint32_t(aStream.mImage.size());
  if (!lHoles) {
    EXPECT_TRUE(std::equal(aStream.mImage.begin(), aStream.mImage.begin() + lSize, aRequest.mBuffer.begin()));
  }
}

struct Scenario {
  const char* mName;
  uint32_t mOptions;
  uint32_t mRetryListSize = 0;  // 0: the default
  uint32_t mImageSize;
  uint32_t mPacketSize;
  const char* mSteps;
  Outcome mFirst;
  QvResult mSecond;  // the request queued behind it
};

constexpr QvResult PENDING = QV_RESULT_OPERATION_PENDING;
constexpr QvResult OK = QV_RESULT_OK;
constexpr QvResult MISSING = QV_RESULT_MISSING_PACKETS;

}  // namespace

TEST_F(DataReceiverTest, Scenarios) {
  // Images of 1000 bytes in packets of 400 unless stated: packets 0 and 1 of 400 bytes, 2 of 200 (last).
  // Time-outs: first packet 1000 ms, packet 100 ms, request 5000 ms.
  const Scenario lScenarios[] = {
      {.mName = "in order",
       .mOptions = ALL,
       .mImageSize = 1000,
       .mPacketSize = 400,
       .mSteps = "0 1 2",
       .mFirst = {.mStatus = OK, .mSize = 1000},
       .mSecond = PENDING},
      {.mName = "reordered: the gap is asked for at once",
       .mOptions = ALL,
       .mImageSize = 1000,
       .mPacketSize = 400,
       .mSteps = "0 2 1",
       .mFirst = {.mStatus = OK, .mSize = 1000, .mLost = 1, .mResends = "1"},
       .mSecond = PENDING},
      {.mName = "gap answered",
       .mOptions = ALL,
       .mImageSize = 1000,
       .mPacketSize = 400,
       .mSteps = "0 2 s1",
       .mFirst = {.mStatus = OK, .mSize = 1000, .mLost = 1, .mExpectedResends = 1, .mResends = "1"},
       .mSecond = PENDING},
      {.mName = "tail lost, asked for on the packet time-out",
       .mOptions = ALL,
       .mImageSize = 1000,
       .mPacketSize = 400,
       .mSteps = "0 1 t100 s2",
       .mFirst = {.mStatus = OK, .mSize = 1000, .mLost = 1, .mExpectedResends = 1, .mResends = "2"},
       .mSecond = PENDING},
      {.mName = "resend lost, asked for again on the packet time-out",
       .mOptions = ALL,
       .mImageSize = 1000,
       .mPacketSize = 400,
       .mSteps = "0 2 t100 s1",
       .mFirst = {.mStatus = OK, .mSize = 1000, .mLost = 1, .mExpectedResends = 1, .mResends = "1 1"},
       .mSecond = PENDING},
      {.mName = "more missing than the resend list holds",
       .mOptions = ALL,
       .mRetryListSize = 2,
       .mImageSize = 2000,
       .mPacketSize = 400,
       .mSteps = "0 3",
       .mFirst = {.mStatus = MISSING, .mSize = 400, .mLost = 2},
       .mSecond = PENDING},
      {.mName = "next image starts early, tail beyond the resend list",
       .mOptions = ALL,
       .mRetryListSize = 2,
       .mImageSize = 2000,
       .mPacketSize = 400,
       .mSteps = "0 n0 n1 n2 n3 n4",
       .mFirst = {.mStatus = MISSING, .mSize = 400, .mLost = 5},
       .mSecond = OK},
      {.mName = "a resend that never comes",
       .mOptions = ALL,
       .mImageSize = 1000,
       .mPacketSize = 400,
       .mSteps = "0 2 t5000",
       .mFirst = {.mStatus = QV_RESULT_TIMEOUT, .mSize = 400, .mLost = 1, .mResends = "1 1"},
       .mSecond = PENDING},
      {.mName = "duplicate: no resend",
       .mOptions = ALL,
       .mImageSize = 1000,
       .mPacketSize = 400,
       .mSteps = "0 1 1 2",
       .mFirst = {.mStatus = OK, .mSize = 1000},
       .mSecond = PENDING},
      {.mName = "a resend not asked for",
       .mOptions = ALL,
       .mImageSize = 1000,
       .mPacketSize = 400,
       .mSteps = "0 1 s1 2",
       .mFirst = {.mStatus = OK, .mSize = 1000, .mUnexpectedResends = 1},
       .mSecond = PENDING},
      {.mName = "packet of the previous image",
       .mOptions = ALL,
       .mImageSize = 1000,
       .mPacketSize = 400,
       .mSteps = "0 p1 1 2",
       .mFirst = {.mStatus = OK, .mSize = 1000, .mIgnored = 1},
       .mSecond = PENDING},
      {.mName = "a late resend of the previous image starts nothing",
       .mOptions = ALL,
       .mImageSize = 1000,
       .mPacketSize = 400,
       .mSteps = "r1 0 1 2",
       .mFirst = {.mStatus = OK, .mSize = 1000},
       .mSecond = PENDING},
      {.mName = "next image starts early: tail asked for",
       .mOptions = ALL,
       .mImageSize = 1000,
       .mPacketSize = 400,
       .mSteps = "0 1 n0 s2 n1 n2",
       .mFirst = {.mStatus = OK, .mSize = 1000, .mLost = 1, .mExpectedResends = 1, .mResends = "2"},
       .mSecond = OK},
      {.mName = "next image starts early, no resends",
       .mOptions = 0,
       .mImageSize = 1000,
       .mPacketSize = 400,
       .mSteps = "0 1 n0 n1 n2",
       .mFirst = {.mStatus = MISSING, .mSize = 800, .mLost = 1},
       .mSecond = OK},
      {.mName = "next image starts early, no resends, missing ignored",
       .mOptions = IGNORE_MISSING,
       .mImageSize = 1000,
       .mPacketSize = 400,
       .mSteps = "0 1 n0 n1 n2",
       .mFirst = {.mStatus = OK, .mSize = 1000, .mLost = 1, .mHoles = true},
       .mSecond = OK},
      {.mName = "next image starts early, gap resends only",
       .mOptions = RESEND_GAP | IGNORE_MISSING,
       .mImageSize = 1000,
       .mPacketSize = 400,
       .mSteps = "0 1 n0",
       .mFirst = {.mStatus = MISSING, .mSize = 800, .mLost = 1},
       .mSecond = PENDING},
      {.mName = "gap, no resends, then the packet time-out",
       .mOptions = 0,
       .mImageSize = 1000,
       .mPacketSize = 400,
       .mSteps = "0 2 t100",
       .mFirst = {.mStatus = MISSING, .mSize = 400, .mLost = 1},
       .mSecond = PENDING},
      {.mName = "gap, no resends, missing ignored",
       .mOptions = IGNORE_MISSING,
       .mImageSize = 1000,
       .mPacketSize = 400,
       .mSteps = "0 2",
       .mFirst = {.mStatus = OK, .mSize = 1000, .mLost = 1, .mHoles = true},
       .mSecond = PENDING},
      {.mName = "first-packet time-out",
       .mOptions = ALL,
       .mImageSize = 1000,
       .mPacketSize = 400,
       .mSteps = "t999 t1",
       .mFirst = {.mStatus = QV_RESULT_TIMEOUT, .mSize = 0},
       .mSecond = PENDING},
      {.mName = "packet time-out without tail resends, then the request time-out",
       .mOptions = ALL & ~RESEND_TIMEOUT,
       .mImageSize = 1000,
       .mPacketSize = 400,
       .mSteps = "0 1 t100 t4899 t1",
       .mFirst = {.mStatus = QV_RESULT_TIMEOUT, .mSize = 800, .mLost = 1},
       .mSecond = PENDING},
      {.mName = "aborted",
       .mOptions = ALL,
       .mImageSize = 1000,
       .mPacketSize = 400,
       .mSteps = "0 1 a",
       .mFirst = {.mStatus = QV_RESULT_ABORTED, .mSize = 800},
       .mSecond = QV_RESULT_ABORTED},
      {.mName = "aborted with a resend outstanding",
       .mOptions = ALL,
       .mImageSize = 5000,
       .mPacketSize = 1000,
       .mSteps = "0 1 3 4 a",
       .mFirst = {.mStatus = QV_RESULT_ABORTED, .mSize = 2000, .mLost = 1, .mResends = "2"},
       .mSecond = QV_RESULT_ABORTED},
      {.mName = "image-error flag",
       .mOptions = ALL,
       .mImageSize = 1000,
       .mPacketSize = 400,
       .mSteps = "0 e1",
       .mFirst = {.mStatus = QV_RESULT_IMAGE_ERROR, .mSize = 400},
       .mSecond = PENDING},
      {.mName = "a packet beyond the resend list does not start the image",
       .mOptions = ALL,
       .mRetryListSize = 4,
       .mImageSize = 4000,
       .mPacketSize = 400,
       .mSteps = "5 0 1 2 3 4 5 6 7 8 9",
       .mFirst = {.mStatus = OK, .mSize = 4000},
       .mSecond = PENDING},
  };
  for (const Scenario& lCase : lScenarios) {
    SCOPED_TRACE(lCase.mName);
    qvtest::ResetAssertions();
    mEngine.mSent.clear();
    mRequests.clear();
    mManager.mRecords.clear();
    TestStream lStream(7, lCase.mImageSize, lCase.mPacketSize);
    DataReceiverSetting lSetting = MakeSetting(lCase.mOptions, lCase.mRetryListSize);
    Request& lFirst = Push(lCase.mImageSize, lSetting);
    Request& lSecond = Push(lCase.mImageSize, lSetting);

    Run(lStream, lCase.mSteps);
    ExpectOutcome(lCase.mFirst, lFirst, lStream, ResendIds());
    EXPECT_EQ(lCase.mSecond, lSecond.mRecord.Status);
    EXPECT_EQ(0, qvtest::Assertions().mCount) << qvtest::Assertions().mLastExpression;
    mReceiver.AbordPendingRequest();
  }
}

TEST_F(DataReceiverTest, ResendListOverflowOnAReturningResendEndsTheRequest) {
  // A list of 4 holds 3 ids: 1, 2 and 4 are asked for; when 2 comes back first as an answer, 1 is
  // queued again and the ring overflows. The request ends then and there; nothing marks it pending
  // afterwards.
  TestStream lStream(7, 4000, 400);
  Request& lRequest = Push(4000, MakeSetting(ALL, 4));
  Run(lStream, "0 3 5");
  EXPECT_EQ("1 2 4", ResendIds());
  const std::vector<uint8_t> lResent = lStream.Packet(2, DATA_FLAG_RESEND);
  EXPECT_TRUE(mReceiver.ProcessPacket(lResent.data(), uint32_t(lResent.size())));
  EXPECT_EQ(MISSING, lRequest.mRecord.Status);
  EXPECT_EQ(MISSING, lRequest.mEvent.GetResult());
  EXPECT_EQ(3u, lRequest.mRecord.LostPacketCount);
  EXPECT_EQ(400u, lRequest.mRecord.Size);  // packet 1 never came, whatever the list forgot
  EXPECT_FALSE(mReceiver.IsRequestPending());
}

TEST_F(DataReceiverTest, TrailerFieldsLandInTheRecord) {
  struct Case {
    uint32_t mImageStatus;
    bool mCheckValid;
    uint32_t mOptions;
    QvResult mStatus;
  };
  const Case lCases[] = {
      {.mImageStatus = 0x00, .mCheckValid = true, .mOptions = ALL, .mStatus = OK},
      // A dropped image alone is no error.
      {.mImageStatus = 0x04, .mCheckValid = true, .mOptions = ALL, .mStatus = OK},
      {.mImageStatus = 0x01, .mCheckValid = true, .mOptions = ALL, .mStatus = QV_RESULT_IMAGE_ERROR},
      {.mImageStatus = 0x02, .mCheckValid = true, .mOptions = ALL, .mStatus = QV_RESULT_IMAGE_ERROR},
      {.mImageStatus = 0x08, .mCheckValid = true, .mOptions = ALL, .mStatus = QV_RESULT_IMAGE_ERROR},
      {.mImageStatus = 0x10, .mCheckValid = true, .mOptions = ALL, .mStatus = QV_RESULT_IMAGE_ERROR},
      {.mImageStatus = 0x1F, .mCheckValid = true, .mOptions = ALL | BAD_IMAGE, .mStatus = OK},
      // A broken check pattern: no trailer. The last packet is set aside once and asked for again; sent
      // again as broken, the image is corrupt and nothing of the trailer is read.
      {.mImageStatus = 0x00, .mCheckValid = false, .mOptions = ALL, .mStatus = QV_RESULT_CORRUPTED_IMAGE},
      {.mImageStatus = 0x00,
       .mCheckValid = false,
       .mOptions = ALL | BAD_IMAGE,
       .mStatus = QV_RESULT_CORRUPTED_IMAGE},
      {.mImageStatus = 0x10, .mCheckValid = false, .mOptions = ALL, .mStatus = QV_RESULT_CORRUPTED_IMAGE},
  };
  // Consecutive images of one stream, their trailer's ids all 0x2345.
  uint32_t lImageId = 0x12345;
  for (const Case& lCase : lCases) {
    SCOPED_TRACE(testing::Message() << "image status " << lCase.mImageStatus << ", check "
                                    << lCase.mCheckValid);
    mRequests.clear();
    mManager.mRecords.clear();
    // The header's 32-bit id and the trailer's 16-bit one differ: the record takes the trailer's.
    TestStream lStream(lImageId, 1000, 400, DATA_TYPE_TRAILER);
    lImageId += 0x10000;
    lStream.mTrailer.ImageStatus = lCase.mImageStatus;
    lStream.mTrailer.SubChannelID = 5;
    lStream.mTrailer.Timestamp = 0xCAFEBABE;
    if (!lCase.mCheckValid) lStream.mTrailer.Check[2] = 0xFFFF0001;
    Request& lRequest = Push(1000, MakeSetting(lCase.mOptions));
    if (lCase.mCheckValid) {
      Run(lStream, "0 1 2");
      ExpectOutcome({.mStatus = lCase.mStatus, .mSize = 1000}, lRequest, lStream, ResendIds());
    } else {
      Run(lStream, "0 1 2 t100 s2");
      ExpectOutcome({.mStatus = lCase.mStatus, .mSize = 800, .mLost = 1, .mIgnored = 1, .mResends = "2"},
                    lRequest, lStream, ResendIds());
    }
    const bool lRead = lCase.mCheckValid;
    EXPECT_EQ(lRead ? lCase.mImageStatus : 0, lRequest.mRecord.ImageStatus);
    EXPECT_EQ(lRead ? 5 : 0, lRequest.mRecord.SubChannelID);
    EXPECT_EQ(lRead ? 0xCAFEBABE : 0, lRequest.mRecord.Timestamp);
    EXPECT_EQ(lRead ? 0x2345u : 0, lRequest.mRecord.ImageID);
  }
}

TEST_F(DataReceiverTest, TrailerBehindPaddingIsFound) {
  // 1000 bytes in 400-byte packets: the last carries 200 image bytes, 24 bytes of padding, the trailer.
  TestStream lStream(0x77, 1000, 400, DATA_TYPE_TRAILER);
  lStream.mPadTrailer = true;
  lStream.mTrailer.Timestamp = 0x1234;
  ASSERT_EQ(Hdr_Data::SIZE + 200 + 24 + ImageTrailer::SIZE, lStream.Packet(2).size());
  Request& lRequest = Push(1000, MakeSetting(ALL));
  Run(lStream, "0 1 2");
  ExpectOutcome({.mStatus = OK, .mSize = 1000}, lRequest, lStream, ResendIds());
  EXPECT_EQ(0x1234u, lRequest.mRecord.Timestamp);
  EXPECT_EQ(0x77u, lRequest.mRecord.ImageID);
}

TEST_F(DataReceiverTest, WorkedExamples) {
  {
    SCOPED_TRACE("1000 bytes at packet size 400 into a larger buffer: the last packet sets the size");
    TestStream lStream(7, 1000, 400);
    Request& lRequest = Push(4096);
    EXPECT_FALSE(Feed(lStream.Packet(0)));
    EXPECT_FALSE(Feed(lStream.Packet(1)));
    EXPECT_EQ(800u, lRequest.mRecord.Size);
    EXPECT_EQ(PENDING, lRequest.mRecord.Status);
    EXPECT_TRUE(Feed(lStream.Packet(2)));
    ExpectOutcome({.mStatus = OK, .mSize = 1000}, lRequest, lStream, ResendIds());
    EXPECT_EQ(7u, lRequest.mRecord.ImageID);  // from the plain image's last header
  }
  {
    SCOPED_TRACE("packets 0-4 of 1000 bytes with packet 2 outstanding: 2000 bytes delivered");
    TestStream lStream(8, 10000, 1000);
    Request& lRequest = Push(10000);
    Run(lStream, "0 1 3 4");
    EXPECT_EQ(2000u, mReceiver.GetReceived());
    EXPECT_EQ(2000u, lRequest.mRecord.Size);
    EXPECT_EQ(PENDING, lRequest.mRecord.Status);
    // With resends outstanding the transfer estimate is one packet time: (1000 + 60) / 100 us.
    EXPECT_EQ(10, mReceiver.ComputeRemainingTransferTime());
    Run(lStream, "s2 5 6 7 8 9");
    ExpectOutcome({OK, 10000, 1, 1, 0, 0, "2"}, lRequest, lStream, ResendIds());
  }
  {
    SCOPED_TRACE("a trailer image whose last packet is the trailer alone");
    TestStream lStream(9, 800, 400, DATA_TYPE_TRAILER);
    lStream.mTrailer.Timestamp = 42;
    ASSERT_EQ(3u, lStream.GetPacketCount());
    ASSERT_EQ(Hdr_Data::SIZE + ImageTrailer::SIZE, lStream.Packet(2).size());
    Request& lRequest = Push(800);
    Run(lStream, "0 1 2");
    ExpectOutcome({OK, 800, 0, 0, 0, 0, ""}, lRequest, lStream, ResendIds());
    EXPECT_EQ(42u, lRequest.mRecord.Timestamp);
  }
  EXPECT_EQ(-1, mReceiver.ComputeRemainingTransferTime());
  EXPECT_EQ(0u, mReceiver.GetReceived());
}

TEST_F(DataReceiverTest, AutomaticTimeouts) {
  mReceiver.SetFirstPacketTimeout(DataReceiver::TIMEOUT_AUTO);
  mReceiver.SetPacketTimeout(DataReceiver::TIMEOUT_AUTO);
  mReceiver.SetRequestTimeout(60000);
  EXPECT_EQ(1000u, mReceiver.GetNextTimeout(0));  // no request

  // No packet size known yet: 16324 is assumed, (16324 + 60) / 100 = 163 us a packet; 16,324,000 bytes
  // are 1000 packets, 163 ms of transfer.
  Push(16324000);
  EXPECT_EQ(60000u - 163, mReceiver.GetNextTimeout(0));
  mReceiver.AbordPendingRequest();

  // Learn packet size 8128 from a full packet; then 8,128,000 bytes take 1000 x 81 us.
  TestStream lLearn(1, 2 * 8128, 8128);
  Push(2 * 8128);
  ASSERT_FALSE(Feed(lLearn.Packet(0)));
  ASSERT_TRUE(Feed(lLearn.Packet(1)));
  Push(8128000);
  EXPECT_EQ(59919u, mReceiver.GetNextTimeout(0));
  mReceiver.AbordPendingRequest();

  // The packet time-out shares the request time-out by 8128-byte parts of the buffer: 60000 / 10.
  TestStream lImage(2, 81280, 8128);
  Push(81280);
  Feed(lImage.Packet(0));
  EXPECT_EQ(6000u, mReceiver.GetNextTimeout(0));
  mReceiver.AbordPendingRequest();

  // Below 8128 bytes it is the request time-out itself: no tail is asked for before the request ends.
  TestStream lSmall(3, 4096, 1024);
  Request& lSmallRequest = Push(4096);
  Feed(lSmall.Packet(0));
  Advance(59999);
  EXPECT_EQ("", ResendIds());
  EXPECT_EQ(PENDING, lSmallRequest.mRecord.Status);
  Advance(1);
  EXPECT_EQ(QV_RESULT_TIMEOUT, lSmallRequest.mRecord.Status);

  // A transfer longer than the request leaves no time for the first packet rather than a wrapped one:
  // 8 MiB in packets of 1024 bytes (the last size learnt), 10 us each, take 81 ms, beyond a 10 ms request.
  mReceiver.SetRequestTimeout(10);
  Request& lLarge = Push(8 << 20);
  EXPECT_EQ(0u, mReceiver.GetNextTimeout(0));
  mReceiver.VerifyTimeout();
  EXPECT_EQ(QV_RESULT_TIMEOUT, lLarge.mRecord.Status);
}

// A closing owner's requests leave at once, the head and those behind others' alike; the others keep
// their order and take the next images, and nothing of the aborted ones is touched or reported again.
TEST_F(DataReceiverTest, AbortedRequestsOfOneOwnerEndAtOnceAndTheOthersGoOn) {
  Request* lOwnedByA[2];
  Request* lOwnedByB[2];
  lOwnedByA[0] = &Push(1000);
  lOwnedByB[0] = &Push(1000);
  lOwnedByA[1] = &Push(1000);
  lOwnedByB[1] = &Push(1000);
  auto lOfA = [&](void* aContext) {
    return aContext == &lOwnedByA[0]->mEvent || aContext == &lOwnedByA[1]->mEvent;
  };
  mReceiver.AbortRequests(lOfA);
  ASSERT_EQ(2u, mManager.mCalls.size());
  for (const RecordingManager::Call& lCall : mManager.mCalls) {
    EXPECT_TRUE(lOfA(lCall.mContext));
    EXPECT_EQ(QV_RESULT_ABORTED, lCall.mStatus);
  }
  for (Request* lRequest : lOwnedByB) EXPECT_FALSE(lRequest->mEvent.IsSignaled());
  mReceiver.AbortRequests(lOfA);
  EXPECT_EQ(2u, mManager.mCalls.size()) << "nothing is aborted twice";

  TestStream lFirst(7, 1000, 400), lSecond(8, 1000, 400);
  Run(lFirst, "0 1 2");
  Run(lSecond, "0 1 2");
  ASSERT_EQ(4u, mManager.mCalls.size());
  EXPECT_EQ(&lOwnedByB[0]->mEvent, mManager.mCalls[2].mContext);
  EXPECT_EQ(&lOwnedByB[1]->mEvent, mManager.mCalls[3].mContext);
  EXPECT_EQ(lFirst.mImage, lOwnedByB[0]->mBuffer);
  EXPECT_EQ(lSecond.mImage, lOwnedByB[1]->mBuffer);
  for (Request* lRequest : lOwnedByA) EXPECT_EQ(std::vector<uint8_t>(1000, 0xCD), lRequest->mBuffer);
  EXPECT_FALSE(mReceiver.IsRequestPending());
}

// A request that ended behind a head still receiving is reported with its own result when its owner
// goes, and not again when the head ends.
TEST_F(DataReceiverTest, AnEndedRequestBehindTheHeadIsReportedOnceWithItsResult) {
  TestStream lFirstImage(7, 1000, 400), lSecondImage(8, 1000, 400);
  Request& lHead = Push(1000);
  Request& lEnded = Push(1000);
  Run(lFirstImage, "0 2");
  Run(lSecondImage, "0 1 2");
  ASSERT_EQ(OK, lEnded.mRecord.Status);
  EXPECT_TRUE(mManager.mCalls.empty());
  mReceiver.AbortRequests([&](void* aContext) { return aContext == &lEnded.mEvent; });
  ASSERT_EQ(1u, mManager.mCalls.size());
  EXPECT_EQ(&lEnded.mEvent, mManager.mCalls[0].mContext);
  EXPECT_EQ(OK, mManager.mCalls[0].mStatus);
  EXPECT_EQ(1000u, mManager.mCalls[0].mSize);
  EXPECT_TRUE(Feed(lFirstImage.Packet(1, DATA_FLAG_RESEND)));
  ASSERT_EQ(2u, mManager.mCalls.size());
  EXPECT_EQ(&lHead.mEvent, mManager.mCalls[1].mContext);
  EXPECT_EQ(OK, mManager.mCalls[1].mStatus);
  EXPECT_FALSE(mReceiver.IsRequestPending());
}

TEST_F(DataReceiverTest, QueueReportsInOrder) {
  TestStream lFirstImage(7, 1000, 400), lSecondImage(8, 1000, 400);
  Request& lFirst = Push(1000);
  Request& lSecond = Push(1000);
  Request& lThird = Push(1000);
  Request& lFourth = Push(1000);
  EXPECT_TRUE(mReceiver.IsRequestQueueFull());

  // A fifth request is refused at once, its record untouched, and changes nothing.
  Request lFifth(1000);
  mReceiver.PushRequest(&lFifth.mRecord, lFifth.mBuffer.data(), 1000, &lFifth.mEvent, MakeSetting(ALL));
  EXPECT_EQ(0u, lFifth.mRecord.Status);
  ASSERT_EQ(1u, mManager.mCalls.size());
  EXPECT_EQ(&lFifth.mEvent, mManager.mCalls[0].mContext);
  EXPECT_EQ(QV_RESULT_OVERFLOW, mManager.mCalls[0].mStatus);
  EXPECT_EQ(0u, mManager.mCalls[0].mSize);
  EXPECT_EQ(QV_RESULT_OVERFLOW, lFifth.mEvent.GetResult());
  EXPECT_TRUE(mReceiver.IsRequestQueueFull());
  mManager.mCalls.clear();

  // The second image completes while the first still awaits a resend: it waits for the head.
  Run(lFirstImage, "0 2");
  Run(lSecondImage, "0 1 2");
  EXPECT_EQ(OK, lSecond.mRecord.Status);
  EXPECT_TRUE(mManager.mCalls.empty());
  EXPECT_FALSE(lSecond.mEvent.IsSignaled());

  EXPECT_TRUE(Feed(lFirstImage.Packet(1)));
  ASSERT_EQ(2u, mManager.mCalls.size());
  EXPECT_EQ(&lFirst.mEvent, mManager.mCalls[0].mContext);
  EXPECT_EQ(&lSecond.mEvent, mManager.mCalls[1].mContext);
  EXPECT_EQ(1000u, mManager.mCalls[1].mSize);
  EXPECT_TRUE(lSecond.mEvent.IsSignaled());
  EXPECT_FALSE(mReceiver.IsRequestQueueFull());
  EXPECT_TRUE(mReceiver.IsRequestPending());

  // The remaining two are aborted head first.
  mReceiver.AbordPendingRequest();
  ASSERT_EQ(4u, mManager.mCalls.size());
  EXPECT_EQ(&lThird.mEvent, mManager.mCalls[2].mContext);
  EXPECT_EQ(&lFourth.mEvent, mManager.mCalls[3].mContext);
  EXPECT_EQ(QV_RESULT_ABORTED, lFourth.mEvent.GetResult());
  EXPECT_FALSE(mReceiver.IsRequestPending());
}

namespace {

// A stream of several images and what the receptions made of it.
struct StreamCase {
  const char* mName;
  const char* mSteps;
  const char* mReported;
};

// Runs a stream of images (1000 bytes in packets of 400 unless the fixture says otherwise: the last of
// 200) into four receptions, queued as a grabbing thread keeps them. Steps, separated by spaces:
// "<id>:<n>" packet n of image id as first sent, "answer" the device sends again every packet asked for
// so far, "t<ms>" the clock moves on, "abort" the host aborts and queues four receptions again, "queue"
// the host queues one more reception, "restart" the device starts again (its images are others from then on,
// whatever their ids; nothing tells the receiver), "restarted" the data link tells the receiver that the
// device started again, "j<id>" a lone datagram that claims to be the whole image id, 300 bytes in one plain
// packet. The result: the receptions reported, in order: the image's id when whole and OK (with a "'" for
// each restart before it was sent), "?" for an OK frame that is no whole image, else "!<status>".
class StreamTest : public DataReceiverTest {
 protected:
  void ExpectReported(const std::vector<StreamCase>& aCases) {
    for (const StreamCase& lCase : aCases) {
      SCOPED_TRACE(lCase.mName);
      EXPECT_EQ(lCase.mReported, RunStream(lCase.mSteps));
    }
  }

  std::string RunStream(const std::string& aSteps) {
    mReceiver.AbordPendingRequest();  // a stream of its own
    mEngine.mSent.clear();
    mRequests.clear();
    mManager.mRecords.clear();
    mManager.mCalls.clear();
    mImages.clear();
    mBoot = 0;
    QueueFour();
    std::istringstream lSteps(aSteps);
    std::string lStep;
    while (lSteps >> lStep) {
      if (lStep == "answer") {
        Answer();
      } else if (lStep == "abort") {
        mReceiver.AbordPendingRequest();
        QueueFour();
      } else if (lStep == "queue") {
        Push(mBufferSize, mSetting);
      } else if (lStep == "restart") {
        ++mBoot;
      } else if (lStep == "restarted") {
        mReceiver.DeviceRestarted();
      } else if (lStep[0] == 't') {
        Advance(uint32_t(std::stoul(lStep.substr(1))));
      } else if (lStep[0] == 'j') {
        const uint32_t lId = uint32_t(std::stoul(lStep.substr(1)));
        Feed(mImages.try_emplace({mBoot, lId}, lId, 300, 400, DATA_TYPE_PLAIN).first->second.Packet(0));
      } else {
        const size_t lColon = lStep.find(':');
        const uint32_t lId = uint32_t(std::stoul(lStep.substr(0, lColon)));
        Feed(Image(lId).Packet(uint32_t(std::stoul(lStep.substr(lColon + 1)))));
      }
    }
    return Reported();
  }

  // What the receptions ask for and the device sends.
  DataReceiverSetting mSetting = MakeSetting(ALL);
  uint32_t mBufferSize = 1000;
  uint32_t mImageSize = 1000;
  uint8_t mType = DATA_TYPE_PLAIN;
  // Receptions queued at the start and after "abort".
  uint32_t mQueued = DataReceiver::REQUEST_QUEUE_SIZE;

 private:
  // Image aId as the device sends it since its last restart.
  const TestStream& Image(uint32_t aId) {
    auto [lImage, lNew] = mImages.try_emplace({mBoot, aId}, aId, mImageSize, 400, mType);
    if (lNew) {
      for (uint8_t& lByte : lImage->second.mImage) lByte = uint8_t(lByte ^ (0x5A * mBoot));
    }
    return lImage->second;
  }

  void QueueFour() {
    for (uint32_t i = 0; i < mQueued; ++i) Push(mBufferSize, mSetting);
  }

  void Answer() {
    std::vector<std::vector<uint8_t>> lAsked;
    lAsked.swap(mEngine.mSent);
    for (const std::vector<uint8_t>& lCommand : lAsked) {
      const TestStream& lImage = Image(GetLE32(&lCommand[10]));
      const uint16_t lPacketId = GetLE16(&lCommand[8]);
      if (lPacketId < lImage.GetPacketCount()) Feed(lImage.Packet(lPacketId, DATA_FLAG_RESEND));
    }
  }

  std::string Reported() {
    std::string lReported;
    for (const RecordingManager::Call& lCall : mManager.mCalls) {
      if (!lReported.empty()) lReported += ' ';
      if (lCall.mStatus != OK) {
        lReported += '!';
        lReported += std::to_string(lCall.mStatus);
        continue;
      }
      const Request& lRequest = **std::find_if(mRequests.begin(), mRequests.end(), [&](const auto& aRequest) {
        return &aRequest->mEvent == lCall.mContext;
      });
      auto lWhole = std::find_if(mImages.begin(), mImages.end(), [&](const auto& aImage) {
        const std::vector<uint8_t>& lImage = aImage.second.mImage;
        return lCall.mSize == lImage.size() &&
               std::equal(lImage.begin(), lImage.end(), lRequest.mBuffer.begin());
      });
      if (lWhole == mImages.end()) {
        lReported += '?';
        continue;
      }
      lReported += std::to_string(lWhole->first.second) + std::string(lWhole->first.first, '\'');
    }
    return lReported;
  }

  uint32_t mBoot = 0;
  std::map<std::pair<uint32_t, uint32_t>, TestStream> mImages;  // by restart count and id
};

}  // namespace

TEST_F(StreamTest, NoImageIsDeliveredTwiceOrMixedWithAnother) {
  // Packets of an image that a reception has taken never start another one, and a reception never
  // takes its packet size from a short packet.
  const std::vector<StreamCase> lCases = {
      // First, while the receiver knows no packet size yet.
      {.mName = "a last packet first, before any full one: no packet size to place it by",
       .mSteps = "7:2 7:0 7:1 7:2 answer",
       .mReported = "7"},
      {.mName = "a duplicate of the last packet after its image completed",
       .mSteps = "7:0 7:1 7:2 7:2 answer 8:0 8:1 8:2 answer",
       .mReported = "7 8"},
      {.mName = "the late original of a packet already sent again",
       .mSteps = "7:0 7:2 answer 7:1 answer t100 answer 8:0 8:1 8:2 answer",
       .mReported = "7 8"},
      {.mName = "later images are not held behind a reception of an image already taken",
       .mSteps = "7:0 7:2 answer 7:1 8:0 8:1 8:2 9:0 9:1 9:2",
       .mReported = "7 8 9"},
      {.mName = "a last packet first, after full ones: placed by their size",
       .mSteps = "7:0 7:1 7:2 8:2 8:0 8:1 answer",
       .mReported = "7 8"},
      {.mName = "reordered and duplicated around the image boundary",
       .mSteps = "7:0 7:2 7:1 7:1 8:0 7:2 8:1 8:0 8:2 7:0 answer 8:2",
       .mReported = "7 8"},
  };
  ExpectReported(lCases);
}

TEST_F(StreamTest, ADeviceThatNumbersItsImagesAfreshIsFollowed) {
  // The first-packet time-out is 1000 ms.
  const std::vector<StreamCase> lCases = {
      {.mName = "from far behind: at once",
       .mSteps = "5000:0 5000:1 5000:2 0:0 0:1 0:2 1:0 1:1 1:2",
       .mReported = "5000 0 1"},
      {.mName = "from close behind, after a pause: at once, from the second packet of image 0 on",
       .mSteps = "20:0 20:1 20:2 t200 0:0 0:1 0:2 1:0 1:1 1:2",
       .mReported = "20 0 1"},
      {.mName = "one packet of image 0 alone is no restart",
       .mSteps = "20:0 20:1 20:2 t200 0:0 0:0 t1000 21:0 21:1 21:2",
       .mReported = "20 !30 21"},
      {.mName = "late packets of image 0 amid the stream are no restart",
       .mSteps = "0:0 0:1 0:2 1:0 1:1 1:2 2:0 0:1 0:2 2:1 2:2",
       .mReported = "0 1 2"},
      {.mName = "after the host aborted: at once",
       .mSteps = "20:0 20:1 20:2 abort 0:0 0:1 0:2",
       .mReported = "20 !1 !1 !1 0"},
      {.mName = "a time-out without packets of older images forgets nothing",
       .mSteps = "20:0 20:1 20:2 t1000 20:1 21:0 21:1 21:2",
       .mReported = "20 !30 21"},
  };
  ExpectReported(lCases);
}

TEST_F(StreamTest, ADeviceRestartEndsTheReceptionsUnderWay) {
  // Image 7 of the first run waits for its packet 1 when the device starts again: the new run's image 7
  // must not fill it, and the new run's images are taken at once. The device's images are numbered
  // from 0 again; the receiver sees it from a second packet of image 0 after the pause of the restart,
  // or the link tells it.
  const std::vector<StreamCase> lCases = {
      {.mName = "images numbered from 0 again",
       .mSteps = "7:0 7:2 restart t200 0:0 0:1 0:2 1:0 1:1 1:2 7:0 7:1 7:2 answer",
       .mReported = "!13 0' 1' 7'"},
      {.mName = "the new run's image 0 lost: the link tells the restart",
       .mSteps = "7:0 7:2 restart restarted 3:0 3:1 3:2 7:0 7:1 7:2 answer",
       .mReported = "!13 3' 7'"},
      {.mName = "a restart while the next image waits behind: both end",
       .mSteps = "7:0 7:2 8:0 8:1 restart t200 0:0 0:1 0:2",
       .mReported = "!13 !13 0'"},
      {.mName = "the old run's answer to a request comes after the restart and changes nothing",
       .mSteps = "7:0 7:2 restart t200 0:0 0:1 0:2 answer 1:0 1:1 1:2",
       .mReported = "!13 0' 1'"},
  };
  ExpectReported(lCases);
}

TEST_F(StreamTest, AnImageTheDeviceDoesNotSendAgainEndsOnceTheStreamGoesOnWithoutIt) {
  // Image 7 lost its packet 1 and the device does not answer the request (its copy is gone): the images
  // after it come at 20 a second. Image 7 ends with missing packets once a packet time-out passed while
  // the stream went on, and the images behind it follow at once, rather than all of them waiting for
  // image 7's request time-out. A stream that paused behind it tells nothing: image 7 waits on.
  const std::vector<StreamCase> lCases = {
      {.mName = "the stream goes on",
       .mSteps = "7:0 7:2 t50 8:0 8:1 8:2 t50 9:0 9:1 9:2 t50 10:0 10:1 10:2 t50 11:0 11:1 11:2",
       .mReported = "!39 8 9 10"},
      {.mName = "the stream goes on past the receptions behind it, all of them full",
       .mSteps = "7:0 7:2 8:0 8:1 8:2 9:0 9:1 9:2 10:0 10:1 10:2 t80 11:0 11:1 11:2 t80 12:0 12:1 12:2 t80",
       .mReported = "!39 8 9 10"},
      {.mName = "the stream paused behind it",
       .mSteps = "7:0 7:2 8:0 8:1 8:2 t400",
       .mReported = ""},
      {.mName = "the device answers after the stream went on",
       .mSteps = "7:0 7:2 t50 8:0 8:1 8:2 t40 answer",
       .mReported = "7 8"},
  };
  ExpectReported(lCases);
}

TEST_F(StreamTest, WithoutResendsAFrameWithHolesIsNoGoodFrame) {
  // The settings of the filter driver's link (access mode 3): no resends, missing packets not let
  // through unless the caller asked for it. Packet time-out 100 ms.
  struct Case {
    const char* mName;
    bool mIgnoreMissing;
    const char* mSteps;
    const char* mReported;
  };
  const Case lCases[] = {
      {"two packets swapped", false, "7:0 7:2 7:1 8:1 8:0 8:2", "7 8"},
      {"the first packet late", false, "7:1 7:0 7:2 8:0 8:1 8:2", "7 8"},
      {"a packet lost: the next image ends the frame", false, "7:0 7:2 8:0 8:1 8:2", "!39 8"},
      {"a packet lost: the packet time-out ends the frame", false, "7:0 7:2 t99 t1", "!39"},
      {"the last packet lost", false, "7:0 7:1 8:0 8:1 8:2", "!39 8"},
      {"a late packet after the next image began", false, "7:0 7:1 8:0 7:2 8:1 8:2", "7 8"},
      {"holes let through when asked", true, "7:0 7:2 8:0 8:1 8:2", "? 8"},
      {"swapped packets placed when holes are let through", true, "7:0 7:1 7:0 7:2 8:1 8:0 8:2", "7 8"},
  };
  for (const Case& lCase : lCases) {
    SCOPED_TRACE(lCase.mName);
    mSetting = MakeSetting(REPEAT_TIMEOUT | (lCase.mIgnoreMissing ? IGNORE_MISSING : 0));
    EXPECT_EQ(lCase.mReported, RunStream(lCase.mSteps));
    EXPECT_TRUE(mEngine.mSent.empty()) << "a resend asked for";
  }
  // The last packet lost and no image after it: nothing tells where the image ends, and the packet
  // time-out ends the frame, in either form of image.
  for (uint8_t lType : {DATA_TYPE_PLAIN, DATA_TYPE_TRAILER}) {
    SCOPED_TRACE(lType == DATA_TYPE_PLAIN ? "plain, the last packet lost" : "trailer, the last packet lost");
    mType = lType;
    mSetting = MakeSetting(REPEAT_TIMEOUT);
    EXPECT_EQ("!39", RunStream("7:0 7:1 t99 t1"));
    mSetting = MakeSetting(REPEAT_TIMEOUT | IGNORE_MISSING);
    EXPECT_EQ("?", RunStream("7:0 7:1 t99 t1"));
  }
  mType = DATA_TYPE_PLAIN;
  // The record tells what was lost and that nothing was sent again.
  mSetting = MakeSetting(REPEAT_TIMEOUT);
  EXPECT_EQ("7", RunStream("7:1 7:0 7:2"));
  const DriverSharedMemory& lRecord = mRequests[0]->mRecord;
  EXPECT_EQ(1u, lRecord.LostPacketCount);
  EXPECT_EQ(0u, lRecord.ExpectedResendCount);
  EXPECT_EQ(0u, lRecord.UnexpectedResendCount);
}

TEST_F(StreamTest, OneStrayDatagramCostsAtMostTheImageItNames) {
  // A datagram that is not the stream's (an early, late, spoofed or corrupt one) may start a reception;
  // the stream's next packets then take its place. Nothing waits for a time-out.
  const std::vector<StreamCase> lCases = {
      {.mName = "an early first packet of an image ahead",
       .mSteps = "7:0 7:1 7:2 9:0 8:0 8:1 8:2 9:1 9:2 answer",
       .mReported = "7 8 9"},
      {.mName = "a stray packet of an image a few ahead",
       .mSteps = "7:0 7:1 7:2 12:1 8:0 8:1 8:2 9:0 9:1 9:2",
       .mReported = "7 8 9"},
      {.mName = "stray packets of several images ahead",
       .mSteps = "7:0 7:1 7:2 12:1 13:1 20:1 30:1 8:0 8:1 8:2 9:0 9:1 9:2",
       .mReported = "7 8 9"},
      {.mName = "one packet from more than 1024 images back, then a duplicate of a recent one",
       .mSteps = "2000:0 2000:1 2000:2 900:1 1999:1 2001:0 2001:1 2001:2 answer",
       .mReported = "2000 2001"},
      {.mName = "a late packet of an image never taken, after the first packet of the next",
       .mSteps = "7:0 7:1 7:2 9:0 8:2 9:1 9:2",
       .mReported = "7 9"},
      // The device's own image that starts early, its first packets lost, is still asked for whole.
      {.mName = "the next image starts early without its first packet",
       .mSteps = "7:0 7:1 8:1 8:2 answer",
       .mReported = "7 8"},
      {.mName = "the next image starts early after one packet of the image under way",
       .mSteps = "7:0 8:1 8:2 answer",
       .mReported = "7 8"},
      {.mName = "the last packet of an image alone, then the next image",
       .mSteps = "6:0 6:1 6:2 7:2 8:0 answer 8:1 8:2",
       .mReported = "6 7 8"},
      {.mName = "one packet of an image, then the stream pauses",
       .mSteps = "7:1 t100 answer 8:0 8:1 8:2",
       .mReported = "7 8"},
  };
  ExpectReported(lCases);
}

TEST_F(StreamTest, AReceptionOfOnePacketKeepsItsImageOnceTheStreamWentOnBehindIt) {
  // A reception holds one packet of its image, the rest lost or late: the stream goes on to the
  // receptions behind it, and the next images are not its to take, which would deliver them ahead of
  // the images behind. The device's answers make it whole. A packet from far behind the stream is
  // still given up for the stream's next image (see the stray datagram cases).
  const std::vector<StreamCase> lCases = {
      {.mName = "the next image taken whole behind it",
       .mSteps = "7:0 7:1 7:2 8:0 9:0 9:1 9:2 10:0 10:1 10:2 answer",
       .mReported = "7 8 9 10"},
      {.mName = "the next image still under way behind it",
       .mSteps = "7:0 7:1 7:2 8:1 9:0 9:1 10:0 10:1 10:2 answer",
       .mReported = "7 8 9 10"},
      {.mName = "its one packet the image's last",
       .mSteps = "7:0 7:1 7:2 8:2 9:0 9:1 9:2 10:0 10:1 answer 10:2",
       .mReported = "7 8 9 10"},
      // Those behind it do not wait for its request time-out (5000 ms).
      {.mName = "the device does not answer: it ends at its packet time-out (100 ms)",
       .mSteps = "7:0 7:1 7:2 8:0 9:0 9:1 9:2 10:0 10:1 10:2 t99 t1",
       .mReported = "7 !39 9 10"},
  };
  ExpectReported(lCases);
  // A host late with its receptions: image 8 passes while the one reception queued waits for a packet
  // of 7; a late packet of 8 then starts the next reception queued.
  mQueued = 1;
  EXPECT_EQ("7 8 9 10",
            RunStream("7:0 7:2 8:0 8:1 8:2 queue queue queue 8:1 9:0 9:1 9:2 10:0 10:1 10:2 answer"));
}

TEST_F(StreamTest, ALoneWholeImageOfAnotherGeometryIsNoFrame) {
  // Images of three packets, plain or with trailers: one datagram that claims to be a whole image by
  // itself (a stray or forged one) completes nothing, and the stream goes on. A device that does change
  // to images of one packet is followed once a reception has waited its first-packet time-out (1000 ms).
  for (uint8_t lType : {DATA_TYPE_PLAIN, DATA_TYPE_TRAILER}) {
    SCOPED_TRACE(lType == DATA_TYPE_PLAIN ? "plain" : "trailer");
    mType = lType;
    const std::vector<StreamCase> lCases = {
        {.mName = "between two images", .mSteps = "7:0 7:1 7:2 j20 8:0 8:1 8:2", .mReported = "7 8"},
        {.mName = "while an image is under way",
         .mSteps = "7:0 7:1 7:2 8:0 j20 8:1 8:2 9:0 9:1 9:2",
         .mReported = "7 8 9"},
        {.mName = "the device changes to images of one packet",
         .mSteps = "7:0 7:1 7:2 j20 t1000 j21 j22",
         .mReported = "7 !30 21 22"},
    };
    ExpectReported(lCases);
  }
  // Before any image was taken whole nothing tells the stream's geometry: images of one packet are
  // taken from the start.
  mType = DATA_TYPE_PLAIN;
  EXPECT_EQ("20 21", RunStream("j20 j21"));
}

TEST_F(StreamTest, AnImageSmallerThanTheBufferEndsWithItsLastPacket) {
  // Images of 1000 bytes (3 packets) into buffers of 4000: once the last packet came back, the ids
  // asked for beyond it name no packet, and nothing waits for them. Packet time-out 100 ms.
  mBufferSize = 4000;
  for (uint8_t lType : {DATA_TYPE_PLAIN, DATA_TYPE_TRAILER}) {
    SCOPED_TRACE(lType == DATA_TYPE_PLAIN ? "plain" : "trailer");
    mType = lType;
    EXPECT_EQ("7 8", RunStream("7:0 7:1 t100 answer 8:0 8:1 8:2"));
    EXPECT_EQ("7 8", RunStream("7:0 7:1 8:0 answer 8:1 8:2"));
    EXPECT_EQ(0u, mRequests[0]->mRecord.LostPacketCount - mRequests[0]->mRecord.ExpectedResendCount);
  }
}

TEST_F(DataReceiverTest, AnImageLargerThanTheBufferEndsItsReceptionAtOnce) {
  // Buffers of 1000 bytes, packets of 400: the buffer holds packets 0 to 2 (room for a trailer left).
  // The image shows itself larger with its last packet, with a second packet beyond the buffer, or
  // with a packet beyond it once its packets have reached the buffer's end; one packet beyond the buffer
  // alone may be a stray one, also while the tail is asked for. Nothing waits for the request time-out.
  struct Case {
    const char* mName;
    uint8_t mType;
    uint32_t mImageSize;
    const char* mSteps;
    uint32_t mDelivered;  // bytes up to the first one missing, at most the buffer
  };
  const Case lCases[] = {
      {.mName = "plain image: a packet reaches past the buffer",
       .mType = DATA_TYPE_PLAIN,
       .mImageSize = 1600,
       .mSteps = "0 1 2 3",
       .mDelivered = 1000},
      {.mName = "trailer image: a packet reaches past the buffer",
       .mType = DATA_TYPE_TRAILER,
       .mImageSize = 1600,
       .mSteps = "0 1 2 3",
       .mDelivered = 1000},
      {.mName = "trailer image: its last packet ends past the buffer",
       .mType = DATA_TYPE_TRAILER,
       .mImageSize = 1010,
       .mSteps = "0 1 2",
       .mDelivered = 1000},
      {.mName = "the packet at the buffer's end lost, one beyond it comes",
       .mType = DATA_TYPE_TRAILER,
       .mImageSize = 2000,
       .mSteps = "0 1 3 4",
       .mDelivered = 800},
      {.mName = "the packet at the buffer's end late, after one beyond it",
       .mType = DATA_TYPE_TRAILER,
       .mImageSize = 2000,
       .mSteps = "0 1 3 2",
       .mDelivered = 1000},
      {.mName = "while the tail is asked for, a second packet beyond the buffer",
       .mType = DATA_TYPE_TRAILER,
       .mImageSize = 2000,
       .mSteps = "0 1 t100 4 3",
       .mDelivered = 800},
      {.mName = "while the tail is asked for, the packet at the buffer's end after one beyond it",
       .mType = DATA_TYPE_TRAILER,
       .mImageSize = 2000,
       .mSteps = "0 1 t100 4 s2",
       .mDelivered = 1000},
  };
  uint32_t lImageId = 7;
  for (const Case& lCase : lCases) {
    SCOPED_TRACE(lCase.mName);
    mRequests.clear();
    mManager.mRecords.clear();
    const TestStream lLarge(lImageId, lCase.mImageSize, 400, lCase.mType);
    const TestStream lFitting(lImageId + 2, 1000, 400, lCase.mType);
    lImageId += 3;
    Request& lFirst = Push(1000);
    Request& lSecond = Push(1000);
    Run(lLarge, lCase.mSteps);
    EXPECT_TRUE(lFirst.mEvent.IsSignaled());
    EXPECT_EQ(QV_RESULT_BUFFER_TOO_SMALL, lFirst.mEvent.GetResult());
    EXPECT_EQ(QV_RESULT_BUFFER_TOO_SMALL, lFirst.mRecord.Status);
    EXPECT_EQ(lCase.mDelivered, lFirst.mRecord.Size);
    // The rest of the large image starts nothing; the next image that fits is received whole.
    for (const std::vector<uint8_t>& lPacket : lLarge.Packets()) Feed(lPacket);
    EXPECT_EQ(PENDING, lSecond.mRecord.Status);
    mEngine.mSent.clear();
    Run(lFitting, "0 1 2");
    ExpectOutcome({.mStatus = OK, .mSize = 1000}, lSecond, lFitting, ResendIds());
  }
}

TEST_F(DataReceiverTest, ResendCommandsNameTheChannelAndTheImage) {
  TestStream lStream(0x01020304, 2000, 400);
  Push(2000);
  Run(lStream, "0 3");
  ASSERT_EQ(2u, mEngine.mSent.size());
  for (uint32_t lChannel : mEngine.mChannels) EXPECT_EQ(kChannel, lChannel);
  EXPECT_EQ(2u, GetLE16(&mEngine.mSent[1][8]));
  EXPECT_EQ(0x01020304u, GetLE32(&mEngine.mSent[1][10]));
  EXPECT_EQ(2u * 400 + 0x01020304, GetLE32(&mEngine.mSent[1][14]));
}

TEST_F(DataReceiverTest, OtherRequestForms) {
  // Consecutive images with an image error in their trailer.
  uint32_t lImageId = 7;
  auto lBadImage = [&] {
    TestStream lStream(lImageId++, 1000, 400, DATA_TYPE_TRAILER);
    lStream.mTrailer.ImageStatus = 0x01;
    return lStream;
  };
  {
    SCOPED_TRACE("the record in front of the image area");
    const TestStream lStream = lBadImage();
    std::vector<uint32_t> lStorage((DriverSharedMemory::SIZE + 1000) / 4, 0xCDCDCDCD);
    uint8_t* lBuffer = reinterpret_cast<uint8_t*>(lStorage.data());
    QvResultEvent lEvent(true, false);
    mReceiver.PushRequest(lBuffer, DriverSharedMemory::SIZE + 1000, &lEvent);
    Run(lStream, "0 1 2");
    const DriverSharedMemory* lRecord = reinterpret_cast<const DriverSharedMemory*>(lBuffer);
    EXPECT_EQ(QV_RESULT_IMAGE_ERROR, lRecord->Status);
    EXPECT_EQ(1000u, lRecord->Size);
    EXPECT_EQ(QV_RESULT_IMAGE_ERROR, lEvent.GetResult());
    EXPECT_TRUE(std::equal(lStream.mImage.begin(), lStream.mImage.end(), lBuffer + DriverSharedMemory::SIZE));
  }
  for (bool lBadImagePassthrough : {false, true}) {
    SCOPED_TRACE(lBadImagePassthrough ? "bad images let through" : "bad images refused");
    Request lRequest(1000);
    mReceiver.PushRequest(&lRequest.mRecord, lRequest.mBuffer.data(), 1000, &lRequest.mEvent,
                          lBadImagePassthrough);
    Run(lBadImage(), "0 1 2");
    EXPECT_EQ(lBadImagePassthrough ? OK : QV_RESULT_IMAGE_ERROR, lRequest.mEvent.GetResult());
  }
  {
    SCOPED_TRACE("a byte-sequence program swaps the bytes of every 16-bit word");
    DataReceiverSetting lSetting = MakeSetting(ALL);
    lSetting.mSequenceLength = 3;
    lSetting.mSequence[0] = {6, 2};
    lSetting.mSequence[1] = {4, 2};
    lSetting.mSequence[2] = {6, 2};
    Request& lRequest = Push(1000, lSetting);
    TestStream lPlain(lImageId++, 1000, 400);
    Run(lPlain, "0 1 2");
    EXPECT_EQ(OK, lRequest.mRecord.Status);
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(lPlain.mImage[i ^ 1], lRequest.mBuffer[i]) << i;
  }
  {
    SCOPED_TRACE("a program that cannot run falls back to the plain copy");
    DataReceiverSetting lSetting = MakeSetting(ALL);
    lSetting.mSequenceLength = 1;
    lSetting.mSequence[0] = {5, 1};  // back before any output
    Request& lRequest = Push(1000, lSetting);
    TestStream lPlain(lImageId++, 1000, 400);
    Run(lPlain, "0 1 2");
    ExpectOutcome({.mStatus = OK, .mSize = 1000}, lRequest, lPlain, ResendIds());
  }
}

TEST_F(DataReceiverTest, RequestsThatCannotBeQueuedAreRefusedAtOnce) {
  Request lRequest(1000);
  std::vector<uint32_t> lAligned(64);
  uint8_t* lRecordBuffer = reinterpret_cast<uint8_t*>(lAligned.data());
  struct Case {
    const char* mName;
    std::function<void()> mPush;
  };
  const Case lCases[] = {
      {"null buffer",
       [&] { mReceiver.PushRequest(&lRequest.mRecord, nullptr, 1000, &lRequest.mEvent, MakeSetting(ALL)); }},
      {"empty buffer",
       [&] {
         mReceiver.PushRequest(&lRequest.mRecord, lRequest.mBuffer.data(), 0, &lRequest.mEvent, false);
       }},
      {"record without image area", [&] { mReceiver.PushRequest(lRecordBuffer, 128, &lRequest.mEvent); }},
      {"record not aligned", [&] { mReceiver.PushRequest(lRecordBuffer + 2, 200, &lRequest.mEvent); }},
  };
  for (const Case& lCase : lCases) {
    SCOPED_TRACE(lCase.mName);
    qvtest::ResetAssertions();
    lRequest.mEvent.Reset();
    lCase.mPush();
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lRequest.mEvent.GetResult());
    EXPECT_FALSE(mReceiver.IsRequestPending());
    EXPECT_EQ(qvtest::kDebugChecks ? 1 : 0, qvtest::Assertions().mCount);
  }
}

namespace {

std::vector<uint8_t> WithDataSize(std::vector<uint8_t> aPacket, uint16_t aDataSize) {
  PutLE16(&aPacket[4], aDataSize);
  return aPacket;
}

std::vector<uint8_t> Truncated(std::vector<uint8_t> aPacket, size_t aSize) {
  aPacket.resize(aSize);
  return aPacket;
}

std::vector<uint8_t> HeaderOnly(uint8_t aType, uint8_t aFlags, uint16_t aPacketId, uint16_t aDataSize) {
  std::vector<uint8_t> lBytes(Hdr_Data::SIZE);
  Hdr_Data{aType, aFlags, aPacketId, aDataSize, 7}.Encode(lBytes.data());
  return lBytes;
}

std::vector<uint8_t> WithExtra(std::vector<uint8_t> aPacket, size_t aBytes) {
  aPacket.resize(aPacket.size() + aBytes, 0x5A);
  return aPacket;
}

std::vector<uint8_t> WithType(std::vector<uint8_t> aPacket, uint8_t aType) {
  aPacket[0] = aType;
  return aPacket;
}

}  // namespace

TEST_F(DataReceiverTest, MalformedPackets) {
  // Image 7, 1000 bytes in packets of 400: packets 0 and 1 full, packet 2 the last (200 bytes, with the
  // 32-byte trailer in a trailer image). "x" is the malformed datagram. A packet that announces more than
  // it carries is dropped (and counted as ignored) and then asked for like any lost one; one that
  // disagrees with the image's geometry is set aside so, and a second such one corrupts the image;
  // nothing trips a debug check.
  const TestStream lPlain(7, 1000, 400), lTrailer(7, 1000, 400, DATA_TYPE_TRAILER);
  struct Case {
    const char* mName;
    const TestStream& mStream;
    std::vector<uint8_t> mBad;
    const char* mSteps;
    Outcome mOutcome;
  };
  const Case lCases[] = {
      {.mName = "empty datagram",
       .mStream = lPlain,
       .mBad = {},
       .mSteps = "x 0 1 2",
       .mOutcome = {.mStatus = OK, .mSize = 1000}},
      {.mName = "datagram shorter than the header",
       .mStream = lPlain,
       .mBad = Truncated(lPlain.Packet(0), 9),
       .mSteps = "x 0 x 1 2",
       .mOutcome = {.mStatus = OK, .mSize = 1000}},
      {.mName = "header without payload does not start an image",
       .mStream = lPlain,
       .mBad = HeaderOnly(DATA_TYPE_PLAIN, 0, 0, 400),
       .mSteps = "x x 0 1 2",
       .mOutcome = {.mStatus = OK, .mSize = 1000}},
      {.mName = "header without payload inside the image",
       .mStream = lPlain,
       .mBad = HeaderOnly(DATA_TYPE_PLAIN, 0, 1, 400),
       .mSteps = "0 x 2 s1",
       .mOutcome = {.mStatus = OK, .mSize = 1000, .mLost = 1, .mExpectedResends = 1, .mResends = "1"}},
      {.mName = "plain packet shorter than the packet size",
       .mStream = lPlain,
       .mBad = Truncated(lPlain.Packet(1), Hdr_Data::SIZE + 300),
       .mSteps = "0 x 2 s1",
       .mOutcome = {.mStatus = OK, .mSize = 1000, .mLost = 1, .mExpectedResends = 1, .mResends = "1"}},
      {.mName = "plain last packet announcing more than it carries",
       .mStream = lPlain,
       .mBad = WithDataSize(lPlain.Packet(2), 300),
       .mSteps = "0 1 x t100 s2",
       .mOutcome =
           {.mStatus = OK, .mSize = 1000, .mLost = 1, .mExpectedResends = 1, .mIgnored = 1, .mResends = "2"}},
      {.mName = "trailer image packet announcing more than it carries",
       .mStream = lTrailer,
       .mBad = WithDataSize(lTrailer.Packet(1), 401),
       .mSteps = "0 x 2 s1",
       .mOutcome =
           {.mStatus = OK, .mSize = 1000, .mLost = 1, .mExpectedResends = 1, .mIgnored = 1, .mResends = "1"}},
      {.mName = "trailer image packet announcing no data",
       .mStream = lTrailer,
       .mBad = HeaderOnly(DATA_TYPE_TRAILER, 0, 1, 0),
       .mSteps = "0 x 2 s1",
       .mOutcome = {.mStatus = OK, .mSize = 1000, .mLost = 1, .mExpectedResends = 1, .mResends = "1"}},
      {.mName = "last packet announcing a trailer it does not carry",
       .mStream = lTrailer,
       .mBad = Truncated(lTrailer.Packet(2), Hdr_Data::SIZE + 20),
       .mSteps = "0 1 x t100 s2",
       .mOutcome =
           {.mStatus = OK, .mSize = 1000, .mLost = 1, .mExpectedResends = 1, .mIgnored = 1, .mResends = "2"}},
      {.mName = "last packet shorter than the trailer",
       .mStream = lTrailer,
       .mBad = WithDataSize(Truncated(lTrailer.Packet(2), Hdr_Data::SIZE + 20), 20),
       .mSteps = "0 1 x 2",
       .mOutcome = {.mStatus = OK, .mSize = 1000, .mIgnored = 1}},
      {.mName = "last packet shorter than the trailer, twice",
       .mStream = lTrailer,
       .mBad = WithDataSize(Truncated(lTrailer.Packet(2), Hdr_Data::SIZE + 20), 20),
       .mSteps = "0 1 x x",
       .mOutcome = {.mStatus = QV_RESULT_CORRUPTED_IMAGE, .mSize = 800, .mIgnored = 1}},
      {.mName = "unknown packet type: one full packet",
       .mStream = lPlain,
       .mBad = WithType(lPlain.Packet(1), 7),
       .mSteps = "0 x 2",
       .mOutcome = {.mStatus = OK, .mSize = 1000}},
      {.mName = "plain packet longer than the packet size: the image's packets disagree",
       .mStream = lPlain,
       .mBad = WithExtra(lPlain.Packet(1), 100),
       .mSteps = "0 1 x x",
       .mOutcome = {.mStatus = QV_RESULT_CORRUPTED_IMAGE, .mSize = 800, .mIgnored = 1}},
      {.mName = "plain packet longer than the packet size, alone: set aside",
       .mStream = lPlain,
       .mBad = WithExtra(lPlain.Packet(1), 100),
       .mSteps = "0 1 x 2",
       .mOutcome = {.mStatus = OK, .mSize = 1000, .mIgnored = 1}},
      {.mName = "plain last packet with more image bytes than a packet",
       .mStream = lPlain,
       .mBad = WithDataSize(WithExtra(lPlain.Packet(2), 300), 500),
       .mSteps = "0 1 x x",
       .mOutcome = {.mStatus = QV_RESULT_CORRUPTED_IMAGE, .mSize = 800, .mIgnored = 1}},
      {.mName = "trailer image packet announcing less than the packet size",
       .mStream = lTrailer,
       .mBad = WithDataSize(lTrailer.Packet(1), 300),
       .mSteps = "0 x 2 s1",
       .mOutcome = {.mStatus = OK, .mSize = 1000, .mLost = 1, .mExpectedResends = 1, .mResends = "1"}},
      {.mName = "trailer image packet announcing more than the packet size",
       .mStream = lTrailer,
       .mBad = WithDataSize(WithExtra(lTrailer.Packet(1), 100), 500),
       .mSteps = "0 1 x x",
       .mOutcome = {.mStatus = QV_RESULT_CORRUPTED_IMAGE, .mSize = 800, .mIgnored = 1}},
      {.mName = "unknown packet type carrying less than a packet",
       .mStream = lPlain,
       .mBad = WithType(Truncated(lPlain.Packet(1), Hdr_Data::SIZE + 100), 7),
       .mSteps = "0 x 2 s1",
       .mOutcome = {.mStatus = OK, .mSize = 1000, .mLost = 1, .mExpectedResends = 1, .mResends = "1"}},
  };
  for (const Case& lCase : lCases) {
    SCOPED_TRACE(lCase.mName);
    qvtest::ResetAssertions();
    mEngine.mSent.clear();
    mRequests.clear();
    mManager.mRecords.clear();
    Request& lRequest = Push(1000);
    Run(lCase.mStream, lCase.mSteps, lCase.mBad);
    ExpectOutcome(lCase.mOutcome, lRequest, lCase.mStream, ResendIds());
    EXPECT_EQ(0, qvtest::Assertions().mCount) << qvtest::Assertions().mLastExpression;
    if (lCase.mOutcome.mStatus == QV_RESULT_CORRUPTED_IMAGE) {
      EXPECT_EQ(0u, lRequest.mRecord.ImageStatus);  // no trailer was read
      EXPECT_EQ(0u, lRequest.mRecord.ImageID);
    }
    mReceiver.AbordPendingRequest();
  }
}

TEST_F(DataReceiverTest, WhatDisagreesWithTheStreamIsRefused) {
  // Trailer images 7 and 8 of 1000 bytes in packets of 400, each into a request of its own; "x" is the
  // datagram that disagrees. Each image comes whole.
  const TestStream lSeven(7, 1000, 400, DATA_TYPE_TRAILER), lEight(8, 1000, 400, DATA_TYPE_TRAILER);
  std::vector<uint8_t> lPlainLastAlone(Hdr_Data::SIZE + 100, 0x77);
  Hdr_Data{DATA_TYPE_PLAIN, DATA_FLAG_LAST, 0, 100, 8}.Encode(lPlainLastAlone.data());
  struct Case {
    const char* mName;
    std::vector<uint8_t> mBad;
    const char* mSevenSteps;
    const char* mEightSteps;
  };
  const Case lCases[] = {
      {"a plain packet flagged last inside a trailer image",
       WithType(lSeven.Packet(1, DATA_FLAG_LAST), DATA_TYPE_PLAIN), "0 x 1 2", "0 1 2"},
      {"a plain one-packet image in a trailer stream", lPlainLastAlone, "0 1 2", "x 0 1 2"},
      {"a first packet longer than the size its header announces", WithExtra(lSeven.Packet(0), 100),
       "x 0 1 2", "0 1 2"},
  };
  for (const Case& lCase : lCases) {
    SCOPED_TRACE(lCase.mName);
    qvtest::ResetAssertions();
    mReceiver.AbordPendingRequest();  // a stream of its own
    mEngine.mSent.clear();
    mRequests.clear();
    mManager.mRecords.clear();
    Request& lFirst = Push(1000);
    Request& lSecond = Push(1000);
    Run(lSeven, lCase.mSevenSteps, lCase.mBad);
    Run(lEight, lCase.mEightSteps, lCase.mBad);
    ExpectOutcome({.mStatus = OK, .mSize = 1000}, lFirst, lSeven, ResendIds());
    ExpectOutcome({.mStatus = OK, .mSize = 1000}, lSecond, lEight, ResendIds());
    EXPECT_EQ(0, qvtest::Assertions().mCount) << qvtest::Assertions().mLastExpression;
  }
}

TEST(DataReceiverThreads, CallersQueueWhileTheReceiveThreadFeeds) {
  // The data link's two sides on the system clock: callers queue requests and wait for their events
  // while the receive thread feeds images, each once its request is queued.
  constexpr uint32_t kImages = 24;
  RecordingEngine lEngine;
  RecordingManager lManager;
  DataReceiver lReceiver(kChannel);
  lReceiver.SetRequestManager(&lManager);
  lReceiver.SetRetryEngine(&lEngine);
  std::vector<std::unique_ptr<Request>> lRequests;
  for (uint32_t i = 0; i < kImages; ++i) lRequests.push_back(std::make_unique<Request>(1000));

  std::thread lReceiveThread([&] {
    for (uint32_t i = 0; i < kImages; ++i) {
      ASSERT_TRUE(qvtest::Eventually([&] { return lReceiver.IsRequestPending(); }))
          << "no request for image " << i;
      TestStream lStream(100 + i, 1000, 400);
      for (const std::vector<uint8_t>& lPacket : lStream.Packets()) {
        lReceiver.ProcessPacket(lPacket.data(), uint32_t(lPacket.size()));
        lReceiver.VerifyTimeout();
        lReceiver.SendResendRequests();
      }
    }
  });
  for (uint32_t i = 0; i < kImages; ++i) {
    // At most four outstanding, as the data link's free-slot count allows.
    if (i >= DataReceiver::REQUEST_QUEUE_SIZE) {
      ASSERT_EQ(QV_RESULT_OK,
                lRequests[i - DataReceiver::REQUEST_QUEUE_SIZE]->mEvent.WaitUntilSignaled(10000u));
    }
    Request& lRequest = *lRequests[i];
    lReceiver.PushRequest(&lRequest.mRecord, lRequest.mBuffer.data(), 1000, &lRequest.mEvent,
                          MakeSetting(ALL));
  }
  lReceiveThread.join();
  for (uint32_t i = 0; i < kImages; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(QV_RESULT_OK, lRequests[i]->mEvent.WaitUntilSignaled(10000u));
    TestStream lStream(100 + i, 1000, 400);
    EXPECT_EQ(lStream.mImage, lRequests[i]->mBuffer);
    EXPECT_EQ(&lRequests[i]->mEvent, lManager.mCalls[i].mContext);
  }
}

TEST_F(DataReceiverTest, ABatchSeesTheClockAsItWasWhenItBegan) {
  TestStream lStream(7, 1800, 400);  // packets 0 to 4, the last of 200 bytes
  Request& lRequest = Push(1800);
  auto lFeed = [](DataReceiver::Batch& aBatch, const std::vector<uint8_t>& aPacket) {
    aBatch.ProcessPacket(aPacket.data(), uint32_t(aPacket.size()));
    aBatch.VerifyTimeoutAndResend();
  };
  {
    DataReceiver::Batch lBatch(mReceiver);
    for (uint32_t lId : {0u, 2u}) lFeed(lBatch, lStream.Packet(lId));
    EXPECT_EQ("1", ResendIds()) << "a gap is asked for within the batch";
    mClock.AdvanceMs(2 * kPacketTimeout);
    lBatch.VerifyTimeoutAndResend();
    EXPECT_EQ("", ResendIds()) << "at the batch's reading the packet time-out has not passed";
    EXPECT_EQ(kPacketTimeout, lBatch.GetNextTimeout(0));
    EXPECT_TRUE(lBatch.IsRequestPending());
  }
  EXPECT_EQ(0u, mReceiver.GetNextTimeout(0)) << "outside a batch the clock is read afresh";
  mReceiver.VerifyTimeout();
  mReceiver.SendResendRequests();
  EXPECT_EQ("3 4", ResendIds());
  {
    DataReceiver::Batch lBatch(mReceiver);
    for (uint32_t lId : {1u, 3u, 4u}) lFeed(lBatch, lStream.Packet(lId, DATA_FLAG_RESEND));
    EXPECT_FALSE(lBatch.IsRequestPending());
  }
  ExpectOutcome({.mStatus = OK, .mSize = 1800, .mLost = 3, .mExpectedResends = 3}, lRequest, lStream,
                ResendIds());
}
