// The receive engine among hostile datagrams on the test clock: a stream of images with one foreign
// datagram in it (stray, forged, malformed, oversized) still yields every image whole, in order, and
// without waiting for a time-out.
#include <gtest/gtest.h>
#include <qvp/clock.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DataReceiver.h"
#include "QvEvent.h"
#include "QvResult.h"
#include "qv_test.h"
#include "receiver_test_stream.h"
#include "recording_engine.h"

namespace {

constexpr uint32_t kJunkChannel = 1;
constexpr uint32_t kJunkPacketTimeout = 100;
constexpr uint32_t kJunkRequestTimeout = 5000;

// A grabbing application's side of the engine: it keeps four receptions queued and notes each result.
class JunkManager : public RequestManager {
 public:
  struct Reported {
    uint32_t mRequest;
    QvResult mStatus;
    uint32_t mSize;
  };
  void CompleteRequest(void* aContext, QvResult aStatus, uint32_t aSize) override {
    mReported.push_back({uint32_t(reinterpret_cast<uintptr_t>(aContext)), aStatus, aSize});
  }
  std::vector<Reported> mReported;
};

// The device's images aFirst.. aLast and a receiver that takes them; a datagram goes in by Feed, what was
// asked for comes back by Answer.
class JunkRun {
 public:
  JunkRun(uint32_t aFirst, uint32_t aLast, uint32_t aImageSize, uint32_t aPacketSize, uint8_t aType,
          uint32_t aBufferSize)
      : mUse(mClock), mReceiver(kJunkChannel), mBufferSize(aBufferSize), mFirst(aFirst), mLast(aLast) {
    mReceiver.SetRequestManager(&mManager);
    mReceiver.SetRetryEngine(&mEngine);
    mReceiver.SetFirstPacketTimeout(1000);
    mReceiver.SetPacketTimeout(kJunkPacketTimeout);
    mReceiver.SetRequestTimeout(kJunkRequestTimeout);
    for (uint32_t lId = aFirst; lId <= aLast; ++lId)
      mImages.emplace_back(lId, aImageSize, aPacketSize, aType);
    TopUp();
  }
  ~JunkRun() { mReceiver.AbordPendingRequest(); }

  const std::vector<TestStream>& Images() const { return mImages; }

  void Feed(const std::vector<uint8_t>& aPacket) {
    if (!aPacket.empty()) mReceiver.ProcessPacket(aPacket.data(), uint32_t(aPacket.size()));
    mReceiver.VerifyTimeout();
    mReceiver.SendResendRequests();
    TopUp();
    if (mAnswerAtOnce) Answer();
  }
  // The device answers each resend request as soon as it went out, not only once the stream is over.
  void AnswerAtOnce() { mAnswerAtOnce = true; }

  // The device answers every resend request of the images it sent; the clock moves on by a packet
  // time-out while something is still awaited. True when every reception has been reported.
  bool Settle() {
    for (uint32_t lRound = 0; lRound < 2 * kJunkRequestTimeout / kJunkPacketTimeout; ++lRound) {
      Answer();
      if (mManager.mReported.size() == mImages.size()) return true;
      mClock.AdvanceMs(kJunkPacketTimeout);
      mElapsedMs += kJunkPacketTimeout;
      Feed({});
    }
    return false;
  }

  // "<id>" for a whole image of the stream, "!<status>" or "?<id>" (a frame that is not its image).
  std::string Reported() const {
    std::string lText;
    for (const JunkManager::Reported& lCall : mManager.mReported) {
      if (!lText.empty()) lText += ' ';
      const TestStream& lImage = mImages[lCall.mRequest];
      const std::vector<uint8_t>& lBuffer = mBuffers[lCall.mRequest];
      if (lCall.mStatus != QV_RESULT_OK) {
        lText += '!' + std::to_string(lCall.mStatus);
      } else if (lCall.mSize != lImage.mImage.size() ||
                 !std::equal(lImage.mImage.begin(), lImage.mImage.end(), lBuffer.begin())) {
        lText += '?' + std::to_string(lImage.mImageId);
      } else {
        lText += std::to_string(lImage.mImageId);
      }
    }
    return lText;
  }
  std::string Expected() const {
    std::string lText;
    for (uint32_t lId = mFirst; lId <= mLast; ++lId)
      lText += (lText.empty() ? "" : " ") + std::to_string(lId);
    return lText;
  }
  uint32_t ElapsedMs() const { return mElapsedMs; }

 private:
  void TopUp() {
    while (mBuffers.size() < mImages.size() &&
           mBuffers.size() - mManager.mReported.size() < DataReceiver::REQUEST_QUEUE_SIZE) {
      mBuffers.emplace_back(mBufferSize, 0xCD);
      const uintptr_t lIndex = mBuffers.size() - 1;
      mReceiver.PushRequest(nullptr, mBuffers.back().data(), mBufferSize, reinterpret_cast<void*>(lIndex),
                            false);
    }
  }

  void Answer() {
    std::vector<std::vector<uint8_t>> lAsked;
    lAsked.swap(mEngine.mSent);
    for (const std::vector<uint8_t>& lCommand : lAsked) {
      const uint32_t lImageId = GetLE32(&lCommand[10]);
      const uint16_t lPacketId = GetLE16(&lCommand[8]);
      if (lImageId < mFirst || lImageId > mLast) continue;
      const TestStream& lImage = mImages[lImageId - mFirst];
      if (lPacketId < lImage.GetPacketCount()) Feed(lImage.Packet(lPacketId, DATA_FLAG_RESEND));
    }
  }

  qvp::TestClock mClock;
  qvp::ScopedClock mUse;
  RecordingEngine mEngine;
  JunkManager mManager;
  DataReceiver mReceiver;
  std::vector<TestStream> mImages;
  std::vector<std::vector<uint8_t>> mBuffers;  // one per reception queued so far, in order
  uint32_t mBufferSize;
  uint32_t mFirst;
  uint32_t mLast;
  uint32_t mElapsedMs = 0;
  bool mAnswerAtOnce = false;
};

std::vector<uint8_t> JunkDatagram(uint8_t aType, uint8_t aFlags, uint16_t aPacketId, uint16_t aDataSize,
                                  uint32_t aImageId, uint32_t aPayload, uint8_t aFill = 0x3C) {
  std::vector<uint8_t> lBytes(Hdr_Data::SIZE + aPayload, aFill);
  Hdr_Data{aType, aFlags, aPacketId, aDataSize, aImageId}.Encode(lBytes.data());
  return lBytes;
}

// A datagram fed before packet mBefore of image mImage.
struct Inserted {
  uint32_t mImage;
  uint32_t mBefore;
  std::vector<uint8_t> mDatagram;
};

// Feeds the device's images with the datagrams inserted, lets the device answer what is still asked
// for, and expects every image whole, in order, nothing having waited for the request time-out.
void ExpectEveryImageWhole(JunkRun& aRun, const std::vector<Inserted>& aInserted) {
  qvtest::ResetAssertions();
  for (const TestStream& lImage : aRun.Images()) {
    for (uint32_t i = 0; i < lImage.GetPacketCount(); ++i) {
      for (const Inserted& lInserted : aInserted) {
        if (lInserted.mImage == lImage.mImageId && lInserted.mBefore == i) aRun.Feed(lInserted.mDatagram);
      }
      aRun.Feed(lImage.Packet(i));
    }
  }
  EXPECT_TRUE(aRun.Settle()) << "receptions still waiting: " << aRun.Reported();
  EXPECT_EQ(aRun.Expected(), aRun.Reported());
  EXPECT_GT(kJunkRequestTimeout, aRun.ElapsedMs()) << "a reception waited for its request time-out";
  EXPECT_EQ(0, qvtest::Assertions().mCount) << qvtest::Assertions().mLastExpression;
}

// Images 1 to 6 of 4000 bytes in packets of 400 (packets 0 to 9), each into a buffer of its size, with
// the junk sent before packet mBefore of image mImage.
struct JunkCase {
  const char* mName;
  uint8_t mType;
  uint32_t mImage;   // the junk goes before a packet of this image
  uint32_t mBefore;  // that packet
  std::vector<uint8_t> mJunk;
  std::vector<uint8_t> mSecond{};  // a second datagram right behind it, if any
};

}  // namespace

TEST(ReceiveJunk, OneDatagramNeverEndsCorruptsOrSkipsAnImage) {
  constexpr uint8_t PLAIN = DATA_TYPE_PLAIN, TRAILER = DATA_TYPE_TRAILER, LAST = DATA_FLAG_LAST,
                    RESEND = DATA_FLAG_RESEND;
  const JunkCase lCases[] = {
      {.mName = "a packet id past the image, the image's own id",
       .mType = TRAILER,
       .mImage = 3,
       .mBefore = 4,
       .mJunk = JunkDatagram(TRAILER, 0, 12, 400, 3, 400)},
      {.mName = "a forged resend past the image, flagged last",
       .mType = TRAILER,
       .mImage = 3,
       .mBefore = 4,
       .mJunk = JunkDatagram(TRAILER, LAST | RESEND, 11, 100, 3, 100)},
      {.mName = "two forged resends past the image",
       .mType = TRAILER,
       .mImage = 3,
       .mBefore = 4,
       .mJunk = JunkDatagram(TRAILER, RESEND, 11, 400, 3, 400),
       .mSecond = JunkDatagram(TRAILER, RESEND, 12, 400, 3, 400)},
      {.mName = "a plain packet past the image",
       .mType = PLAIN,
       .mImage = 2,
       .mBefore = 9,
       .mJunk = JunkDatagram(PLAIN, 0, 10, 0, 2, 400)},
      {.mName = "a packet past the image before its first packet",
       .mType = PLAIN,
       .mImage = 4,
       .mBefore = 0,
       .mJunk = JunkDatagram(PLAIN, 0, 30, 0, 4, 400)},
      {.mName = "a data size larger than the payload",
       .mType = TRAILER,
       .mImage = 2,
       .mBefore = 5,
       .mJunk = JunkDatagram(TRAILER, LAST, 1, 56687, 4, 51472)},
      {.mName = "a plain last packet announcing more than it holds",
       .mType = PLAIN,
       .mImage = 2,
       .mBefore = 5,
       .mJunk = JunkDatagram(PLAIN, LAST, 3, 900, 2, 300)},
      {.mName = "a packet of the image larger than the stream's",
       .mType = PLAIN,
       .mImage = 3,
       .mBefore = 6,
       .mJunk = JunkDatagram(PLAIN, 0, 7, 0, 3, 1400)},
      {.mName = "a trailer packet of the image announcing more than the stream's",
       .mType = TRAILER,
       .mImage = 3,
       .mBefore = 6,
       .mJunk = JunkDatagram(TRAILER, 0, 7, 1400, 3, 1400)},
      {.mName = "a last packet of the image with more image bytes than a packet",
       .mType = PLAIN,
       .mImage = 3,
       .mBefore = 2,
       .mJunk = JunkDatagram(PLAIN, LAST, 9, 700, 3, 700)},
      {.mName = "a trailer last packet too short for its trailer",
       .mType = TRAILER,
       .mImage = 3,
       .mBefore = 2,
       .mJunk = JunkDatagram(TRAILER, LAST, 9, 20, 3, 20)},
      {.mName = "a trailer last packet whose trailer is no trailer",
       .mType = TRAILER,
       .mImage = 3,
       .mBefore = 2,
       .mJunk = JunkDatagram(TRAILER, LAST, 9, 132, 3, 132)},
      {.mName = "a first packet of a later image, large",
       .mType = TRAILER,
       .mImage = 2,
       .mBefore = 3,
       .mJunk = JunkDatagram(TRAILER, 0, 0, 1200, 4, 1200)},
      {.mName = "a large packet of the image before its first packet",
       .mType = PLAIN,
       .mImage = 3,
       .mBefore = 0,
       .mJunk = JunkDatagram(PLAIN, 0, 0, 0, 3, 60000)},
      {.mName = "a large trailer packet of the image before its first packet",
       .mType = TRAILER,
       .mImage = 3,
       .mBefore = 0,
       .mJunk = JunkDatagram(TRAILER, 0, 3, 50000, 3, 50000)},
      {.mName = "a large packet of the next image amid the image",
       .mType = PLAIN,
       .mImage = 3,
       .mBefore = 5,
       .mJunk = JunkDatagram(PLAIN, 0, 1, 0, 4, 60000)},
      {.mName = "a plain first packet of a later image, of another size",
       .mType = PLAIN,
       .mImage = 2,
       .mBefore = 3,
       .mJunk = JunkDatagram(PLAIN, 0, 0, 0, 4, 1200)},
      {.mName = "a last packet of a later image",
       .mType = PLAIN,
       .mImage = 2,
       .mBefore = 9,
       .mJunk = JunkDatagram(PLAIN, LAST, 1, 200, 4, 200)},
      {.mName = "a last packet of a later image past the image, large",
       .mType = PLAIN,
       .mImage = 2,
       .mBefore = 0,
       .mJunk = JunkDatagram(PLAIN, LAST, 10, 12, 7, 64025)},
      {.mName = "a whole image of one packet amid the stream's first image",
       .mType = TRAILER,
       .mImage = 1,
       .mBefore = 3,
       .mJunk = JunkDatagram(PLAIN, LAST, 0, 177, 5, 41196)},
      {.mName = "a whole trailer image of one packet amid the stream's first image",
       .mType = PLAIN,
       .mImage = 1,
       .mBefore = 3,
       .mJunk = TestStream(5, 100, 400, TRAILER).Packet(0)},
      {.mName = "a packet of image 0 larger than the stream's, before the stream's first packet",
       .mType = PLAIN,
       .mImage = 1,
       .mBefore = 0,
       .mJunk = JunkDatagram(PLAIN, 0, 2, 0, 0, 448)},
      {.mName = "a packet of image 0 larger than the trailer stream's, before the stream's first packet",
       .mType = TRAILER,
       .mImage = 1,
       .mBefore = 0,
       .mJunk = JunkDatagram(PLAIN, 0, 2, 0, 0, 448)},
      {.mName = "a whole image of one packet after the stream's first packet",
       .mType = PLAIN,
       .mImage = 1,
       .mBefore = 1,
       .mJunk = JunkDatagram(PLAIN, LAST, 0, 177, 5, 300)},
      {.mName = "a whole image of one packet after the trailer stream's first packet",
       .mType = TRAILER,
       .mImage = 1,
       .mBefore = 1,
       .mJunk = JunkDatagram(PLAIN, LAST, 0, 177, 5, 300)},
      {.mName = "a forged resend of a later image",
       .mType = PLAIN,
       .mImage = 2,
       .mBefore = 3,
       .mJunk = JunkDatagram(PLAIN, RESEND, 2, 0, 3, 400)},
      {.mName = "a forged resend ahead of the image's place, of the stream's size",
       .mType = PLAIN,
       .mImage = 2,
       .mBefore = 3,
       .mJunk = JunkDatagram(PLAIN, RESEND, 7, 0, 2, 400)},
  };
  for (const JunkCase& lCase : lCases) {
    SCOPED_TRACE(lCase.mName);
    qvtest::ResetAssertions();
    JunkRun lRun(1, 6, 4000, 400, lCase.mType, 4000);
    for (const TestStream& lImage : lRun.Images()) {
      for (uint32_t i = 0; i < lImage.GetPacketCount(); ++i) {
        if (lImage.mImageId == lCase.mImage && i == lCase.mBefore) {
          lRun.Feed(lCase.mJunk);
          if (!lCase.mSecond.empty()) lRun.Feed(lCase.mSecond);
        }
        lRun.Feed(lImage.Packet(i));
      }
    }
    EXPECT_TRUE(lRun.Settle()) << "receptions still waiting: " << lRun.Reported();
    EXPECT_EQ(lRun.Expected(), lRun.Reported());
    EXPECT_GT(kJunkRequestTimeout, lRun.ElapsedMs()) << "a reception waited for its request time-out";
    EXPECT_EQ(0, qvtest::Assertions().mCount) << qvtest::Assertions().mLastExpression;
  }
}

TEST(ReceiveJunk, RandomDatagramsWithPlausibleHeaders) {
  // One datagram per trial, anywhere in the stream, its header drawn from what a device sends (types,
  // flags, ids near the stream's), its size anything up to a large datagram. A datagram that only
  // differs from the device's own packets in its bytes (a full packet, or a plain last packet, of the
  // stream's size and form, not flagged as a resend) is not drawn: nothing in its form tells those apart.
  std::mt19937 lRandom(4);
  constexpr uint32_t kTrials = 3000;
  uint32_t lFailures = 0;
  for (uint32_t lTrial = 0; lTrial < kTrials && lFailures < 5; ++lTrial) {
    const uint8_t lType = lRandom() % 2 ? DATA_TYPE_TRAILER : DATA_TYPE_PLAIN;
    const uint32_t lPacketSize = 400;
    JunkRun lRun(1, 6, 4000, lPacketSize, lType, 4000);
    const uint32_t lPackets = lRun.Images()[0].GetPacketCount();
    // A quarter of the trials send it while the stream's first image is arriving, when nothing of the
    // stream's form is known yet.
    const uint32_t lAt = lRandom() % 4 == 0 ? lRandom() % lPackets : lRandom() % (6 * lPackets);
    std::vector<uint8_t> lJunk;
    for (;;) {
      const uint8_t lJunkType = lRandom() % 16 == 0 ? uint8_t(lRandom()) : uint8_t(lRandom() % 2);
      const uint8_t lFlags = uint8_t((lRandom() % 4) * 2);
      const uint16_t lPacketId = uint16_t(lRandom() % (lPackets + 4));
      const uint16_t lDataSize = uint16_t(lRandom() % 3 == 0 ? lRandom() % (2 * lPacketSize) : lRandom());
      const uint32_t lImageId = lRandom() % 9;
      const uint32_t lPayload = lRandom() % 2 ? lRandom() % (2 * lPacketSize) : lRandom() % 65000;
      const bool lLast = (lFlags & DATA_FLAG_LAST) != 0;
      const bool lFull = lType == DATA_TYPE_PLAIN ? lPayload == lPacketSize
                                                  : lPayload == lPacketSize && lDataSize == lPacketSize;
      const bool lPlainLast = lType == DATA_TYPE_PLAIN && lDataSize <= lPayload && lDataSize <= lPacketSize;
      // A resend, which no request asked for, is told apart whatever it holds.
      const bool lResend = (lFlags & DATA_FLAG_RESEND) != 0;
      const bool lLikeTheDevice = !lResend && lJunkType == lType && (lLast ? lPlainLast : lFull);
      // Nor, as the stream's very first datagram, a whole image of one packet: before the stream has
      // sent anything, nothing tells it from the device's first image.
      const bool lFirstWhole = lAt == 0 && lLast && lPacketId == 0;
      if (lLikeTheDevice || lFirstWhole) continue;
      lJunk = JunkDatagram(lJunkType, lFlags, lPacketId, lDataSize, lImageId, lPayload, uint8_t(lRandom()));
      break;
    }
    uint32_t lIndex = 0;
    for (const TestStream& lImage : lRun.Images()) {
      for (uint32_t i = 0; i < lImage.GetPacketCount(); ++i) {
        if (lIndex++ == lAt) lRun.Feed(lJunk);
        lRun.Feed(lImage.Packet(i));
      }
    }
    const bool lSettled = lRun.Settle();
    const bool lGood =
        lSettled && lRun.Reported() == lRun.Expected() && lRun.ElapsedMs() < kJunkRequestTimeout;
    if (!lGood) {
      ++lFailures;
      const Hdr_Data lHeader = Hdr_Data::Decode(lJunk.data());
      ADD_FAILURE() << "trial " << lTrial << (lType == DATA_TYPE_TRAILER ? " trailer" : " plain")
                    << " stream, junk {type " << int(lHeader.Type) << ", flags " << int(lHeader.Flags)
                    << ", packet " << lHeader.PacketID << ", DataSize " << lHeader.DataSize << ", image "
                    << lHeader.ImageID << ", " << lJunk.size() - Hdr_Data::SIZE << " bytes} before datagram "
                    << lAt << ": " << lRun.Reported() << " after " << lRun.ElapsedMs() << " ms";
    }
  }
}

TEST(ReceiveJunk, StrayPacketBeforeAStreamOfOnePacketImages) {
  // The first datagram is a packet of a larger image; the device's images are each one packet: they
  // are the stream, and the stray packet costs none of them.
  for (const uint8_t lType : {uint8_t(DATA_TYPE_PLAIN), uint8_t(DATA_TYPE_TRAILER)}) {
    SCOPED_TRACE(lType == DATA_TYPE_PLAIN ? "plain" : "trailer");
    qvtest::ResetAssertions();
    JunkRun lRun(1, 6, 300, 400, lType, 4000);
    lRun.Feed(JunkDatagram(DATA_TYPE_PLAIN, 0, 2, 0, 0, 448));
    for (const TestStream& lImage : lRun.Images()) {
      ASSERT_EQ(1u, lImage.GetPacketCount());
      lRun.Feed(lImage.Packet(0));
    }
    EXPECT_TRUE(lRun.Settle()) << "receptions still waiting: " << lRun.Reported();
    EXPECT_EQ(lRun.Expected(), lRun.Reported());
    EXPECT_GT(kJunkRequestTimeout, lRun.ElapsedMs()) << "a reception waited for its request time-out";
    EXPECT_EQ(0, qvtest::Assertions().mCount) << qvtest::Assertions().mLastExpression;
  }
}

TEST(ReceiveJunk, OneDatagramNamingALaterImage) {
  // A datagram of a later image, of a packet size the stream does not have, costs no image, nor does it
  // with a packet past the image under way behind it: the first makes the image under way ask for its
  // tail, which must not pass for its packets having reached the buffer's end. The same when the device
  // answers every resend request at once: the later image's reception, begun by that datagram alone,
  // asks the device for nothing until a second packet of its image came, so that no answer cut for the
  // device's own geometry meets the geometry the datagram gave it.
  constexpr uint8_t PLAIN = DATA_TYPE_PLAIN, TRAILER = DATA_TYPE_TRAILER;
  struct Shape {
    const char* mName;
    uint8_t mType;
    uint16_t mPacketId;
    uint32_t mImage;  // the image it names, counted from the image under way
    uint32_t mPayload;
  };
  const Shape lShapes[] = {
      {.mName = "plain, larger", .mType = PLAIN, .mPacketId = 1, .mImage = 1, .mPayload = 1200},
      {.mName = "plain, first, larger", .mType = PLAIN, .mPacketId = 0, .mImage = 1, .mPayload = 1200},
      {.mName = "plain, smaller", .mType = PLAIN, .mPacketId = 2, .mImage = 1, .mPayload = 200},
      {.mName = "plain, first, smaller", .mType = PLAIN, .mPacketId = 0, .mImage = 1, .mPayload = 200},
      {.mName = "plain, two on, larger", .mType = PLAIN, .mPacketId = 1, .mImage = 2, .mPayload = 1200},
      {.mName = "trailer, larger", .mType = TRAILER, .mPacketId = 1, .mImage = 1, .mPayload = 1200},
      {.mName = "trailer, first, smaller", .mType = TRAILER, .mPacketId = 0, .mImage = 1, .mPayload = 200},
      {.mName = "trailer, smaller", .mType = TRAILER, .mPacketId = 3, .mImage = 1, .mPayload = 200},
  };
  for (const bool lAnswered : {false, true}) {
    for (const Shape& lShape : lShapes) {
      for (const uint32_t lBefore : {0u, 1u, 5u, 9u}) {
        for (const bool lPaired : {false, true}) {
          SCOPED_TRACE(std::string(lShape.mName) + ", before packet " + std::to_string(lBefore) +
                       (lPaired ? ", paired" : "") + (lAnswered ? ", answered at once" : ""));
          JunkRun lRun(1, 6, 4000, 400, lShape.mType, 4000);
          if (lAnswered) lRun.AnswerAtOnce();
          const uint32_t lUnderWay = 2;
          const uint16_t lSize = uint16_t(lShape.mPayload);
          std::vector<Inserted> lInserted = {
              {lUnderWay, lBefore,
               JunkDatagram(lShape.mType, 0, lShape.mPacketId, lSize, lUnderWay + lShape.mImage, lSize)}};
          if (lPaired)
            lInserted.push_back({lUnderWay, lBefore, JunkDatagram(lShape.mType, 0, 12, 400, lUnderWay, 400)});
          ExpectEveryImageWhole(lRun, lInserted);
        }
      }
    }
  }
  // As a device's stream met it: images 1 to 3 of 307,200 bytes in packets of 8,128 with trailers (38
  // packets), three receptions queued, every resend request answered at once. The datagram names the
  // image after the one under way, in a geometry of its own.
  struct Met {
    const char* mName;
    std::vector<Inserted> mInserted;
  };
  const std::vector<uint8_t> lNext = JunkDatagram(TRAILER, 0, 26, 4233, 3, 4233);
  const Met lMet[] = {
      {.mName = "a trailer packet of the next image", .mInserted = {{2, 5, lNext}}},
      {.mName = "with a plain packet past the image under way later",
       .mInserted = {{2, 5, lNext}, {2, 17, JunkDatagram(PLAIN, 0, 54, 8128, 2, 8128)}}},
      {.mName = "right before the image under way ends", .mInserted = {{2, 37, lNext}}},
  };
  for (const Met& lCase : lMet) {
    SCOPED_TRACE(lCase.mName);
    JunkRun lRun(1, 3, 307200, 8128, TRAILER, 307200);
    lRun.AnswerAtOnce();
    ExpectEveryImageWhole(lRun, lCase.mInserted);
  }
}
