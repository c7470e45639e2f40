// The data sender over a capturing transmitter: the waiting list's limit, frame counters, order of
// sending and of completion, resend requests routed by image, aborts, and the two window policies.
#include <gtest/gtest.h>

#include <qvp/clock.h>

#include "DataSender.h"
#include "LittleEndian.h"
#include "capture_engine.h"

using qvtest::CaptureEngine;
using qvtest::CaptureManager;
using qvtest::FixedARP;
using qvtest::Frame;

namespace {

// A sender and the images it sends: image k has block ID 100 + k and 2048 bytes (three packets).
struct Sender {
  CaptureEngine mEngine;
  CaptureManager mManager;
  FixedARP mARP;
  DataSender mSender;
  std::vector<uint8_t> mImage = std::vector<uint8_t>(2048, 0x5A);
  std::atomic<uint32_t> mStatus[6][16] = {};
  int mRequests[6] = {};

  explicit Sender(bool aKeepWindow = false) {
    mSender.SetARPManager(&mARP);
    mSender.SetPacketEngine(&mEngine);
    mSender.SetRequestManager(&mManager);
    mSender.SetHostAddresses({{2, 0, 0, 0, 0, 1}}, {{10, 0, 0, 1}});
    mSender.SetDataPort(20202);
    DataSender::Settings lSettings;
    lSettings.mKeepWindow = aKeepWindow;
    lSettings.mWindow_us = aKeepWindow ? 100000 : 200;
    mSender.SetSettings(lSettings);
  }
  uint32_t Push(int aImage, uint16_t aPacketSize = 1024) {
    IoctlEngineSendDataInput lInput;
    lInput.mImageSize = uint32_t(mImage.size());
    lInput.mSettings.mDstAddress = IP::IPAddress{{10, 0, 0, 2}}.Value();
    lInput.mSettings.mDstPort = 5000;
    lInput.mSettings.mPacketSize = aPacketSize;
    lInput.mSettings.mBlockID = 100 + uint32_t(aImage);
    SendMemory lMemory;
    lMemory.mImage = mImage.data();
    lMemory.mImageSize = uint32_t(mImage.size());
    lMemory.mStatusBlock = mStatus[aImage];
    return mSender.PushRequest(lInput, lMemory, &mRequests[aImage]);
  }
  // A resend request as the receiver sends it, in a frame to the data port.
  bool Resend(uint32_t aBlockID, uint16_t aPacketID, uint16_t aPort = 20202, uint16_t aAction = 0x1D) {
    uint8_t lFrame[42 + 18] = {};
    UDP lBuild(lFrame);
    lBuild.InitConstFields();
    lBuild.SetUdpDstPort(aPort);
    lBuild.SetUdpDataSize(18);
    uint8_t* lData = lFrame + 42;
    lData[0] = 9;
    lData[1] = 1;
    PutLE16(lData + 6, aAction);
    PutLE16(lData + 8, aPacketID);
    PutLE32(lData + 10, aBlockID);
    return mSender.ProcessPacket(UDP(IP(Ethernet(lFrame, sizeof(lFrame)))));
  }
  // Block ID and packet ID of each frame sent so far, and the resend flag.
  std::vector<std::tuple<uint32_t, uint16_t, bool>> Sent() const {
    std::vector<std::tuple<uint32_t, uint16_t, bool>> lOut;
    for (const Frame& lFrame : mEngine.mFrames) {
      lOut.emplace_back(GetLE32(&lFrame[48]), GetLE16(&lFrame[44]), (lFrame[43] & 4) != 0);
    }
    return lOut;
  }
  uint16_t FrameID(int aImage) {
    return SendStatusBlock(mStatus[aImage]).Get16(SendStatusBlock::OFFSET_FRAME_ID);
  }
};

using Sent = std::tuple<uint32_t, uint16_t, bool>;

}  // namespace

TEST(DataSender, AFourthWaitingSendOverflows) {
  Sender lSender;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0u, lSender.Push(i));
  EXPECT_EQ(27u, lSender.Push(3));
  ASSERT_EQ(1u, lSender.mManager.mCompleted.size());
  EXPECT_EQ(&lSender.mRequests[3], lSender.mManager.mCompleted[0].mRequest);
  EXPECT_EQ(27u, lSender.mManager.mCompleted[0].mResult);
  // An input the operation refuses is completed at once with 18.
  EXPECT_EQ(18u, lSender.Push(4, 1000));
  EXPECT_EQ(18u, lSender.mManager.mCompleted[1].mResult);
  EXPECT_EQ(3u, lSender.mSender.GetWaitingCount());
  EXPECT_EQ(0u, lSender.mSender.GetRunningCount());
}

TEST(DataSender, SendsInOrderAndCompletesInOrder) {
  Sender lSender;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0u, lSender.Push(i));
  // Each start moves one send to the running list and numbers it; only the first start runs them.
  lSender.mSender.StartRequest();
  EXPECT_EQ(1u, lSender.mSender.GetRunningCount());
  // The first ran at once and, being the newest, is done; it completes on the next pass.
  EXPECT_EQ(3u, lSender.mEngine.mFrames.size());
  lSender.mSender.StartRequest();
  lSender.mSender.StartRequest();
  EXPECT_EQ(0, lSender.FrameID(0));
  EXPECT_EQ(1, lSender.FrameID(1));
  EXPECT_EQ(2, lSender.FrameID(2));
  lSender.mSender.Work(SendOperation::REASON_TRANSMIT);
  EXPECT_EQ((std::vector<Sent>{{100, 0, false},
                               {100, 1, false},
                               {100, 2, false},
                               {101, 0, false},
                               {101, 1, false},
                               {101, 2, false},
                               {102, 0, false},
                               {102, 1, false},
                               {102, 2, false}}),
            lSender.Sent());
  // The first is complete; the second waits in its window until the next transmit pass ends it, and
  // the third, the newest, was done as soon as it had gone out.
  EXPECT_EQ(1u, lSender.mManager.mCompleted.size());
  lSender.mSender.Work(SendOperation::REASON_TRANSMIT);
  ASSERT_EQ(3u, lSender.mManager.mCompleted.size());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(&lSender.mRequests[i], lSender.mManager.mCompleted[size_t(i)].mRequest);
    EXPECT_EQ(0u, lSender.mManager.mCompleted[size_t(i)].mResult);
  }
  EXPECT_EQ(0u, lSender.mSender.GetRunningCount());
  EXPECT_EQ(3, lSender.mSender.GetFrameCounter());
}

TEST(DataSender, ANewerImageWaitsUntilTheOlderOneHasHandedOverItsPackets) {
  Sender lSender;
  lSender.mEngine.mRingFull = true;
  ASSERT_EQ(0u, lSender.Push(0));
  ASSERT_EQ(0u, lSender.Push(1));
  lSender.mSender.StartRequest();
  lSender.mSender.StartRequest();
  EXPECT_TRUE(lSender.mEngine.mFrames.empty());
  lSender.mEngine.mRingFull = false;
  lSender.mSender.Work(SendOperation::REASON_TRANSMIT);
  std::vector<Sent> lSent = lSender.Sent();
  ASSERT_EQ(6u, lSent.size());
  EXPECT_EQ(100u, std::get<0>(lSent[2]));
  EXPECT_EQ(101u, std::get<0>(lSent[3]));
}

TEST(DataSender, ResendRequestsReachTheirImage) {
  Sender lSender(true);
  ASSERT_EQ(0u, lSender.Push(0));
  ASSERT_EQ(0u, lSender.Push(1));
  lSender.mSender.StartRequest();
  lSender.mSender.StartRequest();
  lSender.mSender.Work(SendOperation::REASON_TRANSMIT);
  lSender.mEngine.mFrames.clear();

  EXPECT_TRUE(lSender.Resend(100, 1));
  EXPECT_TRUE(lSender.Resend(101, 2));
  // An image that no running send has: taken, nothing sent.
  EXPECT_TRUE(lSender.Resend(555, 0));
  // Not a resend request, or not on the data port: left to others.
  EXPECT_FALSE(lSender.Resend(100, 0, 20202, 0x1C));
  EXPECT_FALSE(lSender.Resend(100, 0, 20200));
  EXPECT_EQ((std::vector<Sent>{{100, 1, true}, {101, 2, true}}), lSender.Sent());
  EXPECT_TRUE(lSender.mManager.mCompleted.empty());
}

TEST(DataSender, AbortEndsTheRunningSendsAndStartsTheWaitingOne) {
  Sender lSender;
  lSender.mEngine.mRingFull = true;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0u, lSender.Push(i));
  lSender.mSender.StartRequest();
  lSender.mSender.StartRequest();
  ASSERT_EQ(2u, lSender.mSender.GetRunningCount());
  lSender.mSender.AbortRequests();
  ASSERT_EQ(2u, lSender.mManager.mCompleted.size());
  EXPECT_EQ(1u, lSender.mManager.mCompleted[0].mResult);
  EXPECT_EQ(1u, lSender.mManager.mCompleted[1].mResult);
  EXPECT_EQ(1u, SendStatusBlock(lSender.mStatus[0]).Get32(SendStatusBlock::OFFSET_RESULT));
  EXPECT_EQ(1u, lSender.mSender.GetRunningCount());
  EXPECT_EQ(0u, lSender.mSender.GetWaitingCount());
  EXPECT_EQ(2, lSender.FrameID(2));
}

TEST(DataSender, AbortAllEndsTheWaitingSendsToo) {
  Sender lSender;
  lSender.mEngine.mRingFull = true;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0u, lSender.Push(i));
  for (int i = 0; i < 3; ++i) lSender.mSender.StartRequest();
  for (int i = 3; i < 6; ++i) ASSERT_EQ(0u, lSender.Push(i));
  lSender.mSender.AbortAll();
  ASSERT_EQ(6u, lSender.mManager.mCompleted.size());
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(&lSender.mRequests[i], lSender.mManager.mCompleted[size_t(i)].mRequest);
    EXPECT_EQ(1u, lSender.mManager.mCompleted[size_t(i)].mResult);
  }
  EXPECT_EQ(0u, lSender.mSender.GetRunningCount());
  EXPECT_EQ(0u, lSender.mSender.GetWaitingCount());
}

TEST(DataSender, AKeptWindowGivesWayToAWaitingSend) {
  qvp::TestClock lClock;
  qvp::ScopedClock lScoped(lClock);
  Sender lSender(true);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0u, lSender.Push(i));
  for (int i = 0; i < 3; ++i) lSender.mSender.StartRequest();
  lSender.mSender.Work(SendOperation::REASON_TRANSMIT);
  // All three transmitted and in their windows: none completes, not even the newest.
  EXPECT_TRUE(lSender.mManager.mCompleted.empty());
  EXPECT_EQ(3u, lSender.mSender.GetRunningCount());

  ASSERT_EQ(0u, lSender.Push(3));
  lSender.mSender.StartRequest();  // the list is full: it waits
  lSender.mSender.Work(SendOperation::REASON_POLL);
  ASSERT_EQ(1u, lSender.mManager.mCompleted.size());
  EXPECT_EQ(&lSender.mRequests[0], lSender.mManager.mCompleted[0].mRequest);
  EXPECT_EQ(3u, lSender.mSender.GetRunningCount());
  EXPECT_EQ(3, lSender.FrameID(3));

  // The others end when their windows expire.
  lSender.mSender.Work(SendOperation::REASON_TRANSMIT);
  lClock.AdvanceMs(100);
  lSender.mSender.Work(SendOperation::REASON_POLL);
  EXPECT_EQ(4u, lSender.mManager.mCompleted.size());
  EXPECT_EQ(0u, lSender.mSender.GetRunningCount());
}
