// The user-mode data link end to end: the simulated device's image path streams over loopback into a
// QvBuffer, one image triggered per reception as a grabbing thread does; lossy streams with and
// without resends, a device that stops sending, and a link stopped with receptions queued; a stream
// with duplicated, late, lost and reordered packets, and images larger than the host's buffers.
#include <gtest/gtest.h>

#include <qvp/clock.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "links/CmdLinkUDP.h"
#include "links/DataLinkUDP.h"
#include "QvBuffer.h"
#include "QvPerfMonitor.h"
#include "QvSimulatedDevice.h"
#include "data_link_support.h"
#include "scripted_peer.h"

namespace dp = device_parameter;

namespace {

constexpr uint32_t WIDTH = 640;
constexpr uint32_t HEIGHT = 480;
constexpr uint32_t STREAM_IMAGE_SIZE = WIDTH * HEIGHT;
constexpr uint32_t IMAGE_COUNT = 100;
constexpr uint32_t STREAM_PACKET_SIZE = 1440;  // the engine's own
constexpr uint32_t WAIT_BOUND = 10000;         // ms of the system clock: a reception that takes longer fails

// A device that sends one 640 x 480 8-bit image per trigger, as fast as its link allows, and drops
// aLoss of the packets it sends for the first time.
QvSimulatedDevice::Settings ImageDevice(const std::string& aAddress, double aLoss) {
  QvSimulatedDevice::Settings lSettings;
  lSettings.mAddress = aAddress;
  lSettings.mImages = true;
  lSettings.mImage.mWidth = WIDTH;
  lSettings.mImage.mHeight = HEIGHT;
  lSettings.mImage.mBytesPerPixel = 1;
  lSettings.mImage.mFramesPerSecond = 0;
  lSettings.mFaults.mDropFraction = aLoss;
  lSettings.mFaults.mSeed = 15;
  return lSettings;
}

// The host side of one channel: the device's parameters and its data link, ready to receive.
struct Host {
  // aCmdLink (may be null): the device's command link, with which the link checks the device after a
  // failed reception.
  explicit Host(const std::string& aAddress, CmdLink* aCmdLink = nullptr) : mDevice(aAddress) {
    mLink = std::make_unique<DataLinkUDP>(mDevice, 0, aCmdLink, aCmdLink != nullptr);
    mLink->Connect(QvAdapterID(), ("[" + aAddress + "]").c_str());
    mLink->UpdateTimeouts();
    mLink->ClearResetFlag();
  }

  // A request time-out of ten minutes, which no test waits out: a reception that ends was ended by the
  // link itself.
  void LongRequestTimeOut() {
    mDevice.Set(dp::REQUEST_TIMEOUT, 600000);
    mLink->UpdateTimeouts();
  }

  // Grab control for aCount images.
  void Trigger(uint32_t aCount = 1) {
    std::vector<uint8_t> lCommand = GrabControl(aCount, ++mRequestID);
    mLink->SendData(lCommand.data(), uint32_t(lCommand.size()));
  }

  // One frame locked for writing, received into and triggered. When four receptions are under way the
  // lock waits for the oldest, and fails with its result when it failed.
  QvResult Grab(QvBuffer& aBuffer, QvPerfMonitor& aMonitor, bool aNoResendPackets = false,
                QvResultEvent** aEvent = nullptr) {
    void* lData = nullptr;
    QvResultEvent* lEvent = nullptr;
    void* lID = nullptr;
    QvResult lResult = aBuffer.LockForWrite(&lData, &lEvent, &lID, 0, &aMonitor);
    if (lResult != QV_RESULT_OK) return lResult;
    mLink->ReceiveData(lData, aBuffer.GetCapacity(), lEvent, aBuffer.GetSharedMemory(lID), false,
                       aNoResendPackets, nullptr);
    if (aEvent != nullptr) *aEvent = lEvent;
    return QV_RESULT_OK;
  }

  DataLinkDevice mDevice;
  std::unique_ptr<DataLinkUDP> mLink;
  uint16_t mRequestID = 0;
};

}  // namespace

TEST(DataLinkStreamTest, LossyStreamGivesWholeImagesWithResendsAndCountedGapsWithout) {
  struct Case {
    const char* mName;
    const char* mAddress;
    bool mNoResendPackets;
  } const lCases[] = {
      {"resends", "127.15.0.20", false},
      {"resends off", "127.15.0.21", true},
  };
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.mName);
    QvSimulatedDevice lDevice(ImageDevice(c.mAddress, 0.01));
    ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
    // The link goes first: its receptions end before their buffer.
    QvPerfMonitor lMonitor;
    QvBuffer lBuffer(STREAM_IMAGE_SIZE);
    ASSERT_EQ(QV_RESULT_OK, lBuffer.SetQueueSize(IMAGE_COUNT));
    Host lHost(c.mAddress);
    // Two images under way at a time: the device keeps an image for resends while its list of sends
    // has room, and a lost tail shows only once the next image begins.
    std::deque<QvResultEvent*> lUnderWay;
    for (uint32_t i = 0; i < IMAGE_COUNT; ++i) {
      if (lUnderWay.size() == 2) {
        ASSERT_EQ(QV_RESULT_OK, lUnderWay.front()->WaitUntilSignaled(WAIT_BOUND)) << "image " << i - 2;
        lUnderWay.pop_front();
      }
      QvResultEvent* lEvent = nullptr;
      ASSERT_EQ(QV_RESULT_OK, lHost.Grab(lBuffer, lMonitor, c.mNoResendPackets, &lEvent)) << "image " << i;
      lHost.Trigger();
      lUnderWay.push_back(lEvent);
    }
    // Without resends a lost last packet ends its image only when the next image begins.
    lHost.Trigger();
    lBuffer.Wait();
    EXPECT_EQ(IMAGE_COUNT, lMonitor.GetImageCount());
    EXPECT_EQ(0u, lMonitor.GetBadImageCount());
    ASSERT_EQ(IMAGE_COUNT, lBuffer.GetQueueItemCount());

    uint32_t lResends = 0;
    uint32_t lLost = 0;
    uint32_t lFirstCounter = 0;
    std::vector<uint8_t> lSent(STREAM_IMAGE_SIZE);
    for (uint32_t i = 0; i < IMAGE_COUNT; ++i) {
      void* lData = nullptr;
      uint32_t lSize = 0;
      void* lID = nullptr;
      ASSERT_EQ(QV_RESULT_OK, lBuffer.LockForRead(&lData, &lSize, &lID, QvBuffer::FLAG_NO_WAIT));
      EXPECT_EQ(STREAM_IMAGE_SIZE, lSize);
      lResends += lBuffer.GetReadExpectedResendCount(lID);
      lLost += lBuffer.GetReadLostPacketCount(lID);
      if (!c.mNoResendPackets) {
        // The generator's frame counter opens every frame: one image per reception, in order.
        const uint32_t lCounter = GetLE32(static_cast<const uint8_t*>(lData));
        if (i == 0) lFirstCounter = lCounter;
        EXPECT_EQ(lFirstCounter + i, lCounter);
        QvPatternGenerator::FillFrame(lSent.data(), STREAM_IMAGE_SIZE, WIDTH, 1, QvPatternGenerator::RAMP,
                                      lCounter);
        EXPECT_EQ(0, memcmp(lSent.data(), lData, STREAM_IMAGE_SIZE)) << "image " << i;
      }
      lBuffer.SignalReadEnd(lID);
    }
    QvEngineUDP::SendCounters lSends = lDevice.GetEngine().GetSendCounters();
    EXPECT_GT(lSends.mDropped, 0u);
    EXPECT_GT(lLost, 0u);
    if (c.mNoResendPackets) {
      EXPECT_EQ(0u, lResends);
      EXPECT_EQ(0u, lSends.mResent);
    } else {
      EXPECT_GT(lResends, 0u);
      EXPECT_GT(lSends.mResent, 0u);
    }
  }
}

TEST(DataLinkStreamTest, ADeviceThatStopsSendingEndsReceptionsWithTimeOuts) {
  struct Case {
    const char* mName;
    const char* mAddress;
    bool mWithinImage;  // else the device goes away between images
  } const lCases[] = {
      {"device gone", "127.15.0.22", false},
      {"stops within an image", "127.15.0.23", true},
  };
  constexpr uint32_t REQUEST_TIMEOUT = 1000;
  constexpr uint16_t LAST_PACKET_SENT = 99;
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.mName);
    QvSimulatedDevice::Settings lSettings = ImageDevice(c.mAddress, 0);
    if (c.mWithinImage) {
      // Nothing after packet 99 ever leaves, resends included.
      for (uint32_t i = LAST_PACKET_SENT + 1; i * STREAM_PACKET_SIZE < STREAM_IMAGE_SIZE + STREAM_PACKET_SIZE;
           ++i) {
        QvPacketFaults::Rule lRule;
        lRule.mPacketID = uint16_t(i);
        lRule.mResends = true;
        lSettings.mFaults.mRules.push_back(lRule);
      }
    }
    // Made before the device: its threads may still read it after it has been in force.
    qvp::TestClock lClock;
    QvSimulatedDevice lDevice(lSettings);
    ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
    Host lHost(c.mAddress);
    lHost.mDevice.Set(dp::REQUEST_TIMEOUT, REQUEST_TIMEOUT);
    lHost.mLink->UpdateTimeouts();

    std::vector<std::unique_ptr<Reception>> lReceptions;
    for (uint32_t i = 0; i < DataReceiver::REQUEST_QUEUE_SIZE; ++i) {
      lReceptions.push_back(std::make_unique<Reception>(STREAM_IMAGE_SIZE));
      lReceptions.back()->Start(*lHost.mLink);
    }
    lHost.Trigger();
    size_t lFirstPending = 0;
    if (c.mWithinImage) {
      const DriverSharedMemory& lRecord = lReceptions[0]->mRecord;
      ASSERT_TRUE(qvtest::Eventually([&] { return SharedLoad(lRecord.Size) == 100 * STREAM_PACKET_SIZE; }))
          << SharedLoad(lRecord.Size);
    } else {
      EXPECT_EQ(QV_RESULT_OK, lReceptions[0]->Result());
      lDevice.Stop();
      lFirstPending = 1;
    }

    // From here the clock moves only when told to; it starts where the system's stands, so the
    // receptions' deadlines keep their meaning.
    lClock.Advance100ns(qvp::SystemClock().Now100ns() - lClock.Now100ns());
    qvp::ScopedClock lScoped(lClock);
    for (size_t i = lFirstPending; i < lReceptions.size(); ++i) {
      // Each reception's time-outs start afresh once the one before it has been reported, so time
      // moves on in steps until this one ends.
      Reception& lReception = *lReceptions[i];
      EXPECT_TRUE(qvtest::Eventually([&] {
        if (lReception.Ended()) return true;
        lClock.AdvanceMs(REQUEST_TIMEOUT / 10);
        return false;
      })) << "reception "
          << i;
      EXPECT_EQ(QV_RESULT_TIMEOUT, lReception.Result()) << "reception " << i;
    }
    if (c.mWithinImage) {
      // What arrived up to the first missing packet.
      EXPECT_EQ((LAST_PACKET_SENT + 1) * STREAM_PACKET_SIZE, lReceptions[0]->mRecord.Size);
    }
  }
}

TEST(DataLinkStreamTest, StoppingTheLinkEndsQueuedReceptionsAsAborted) {
  const std::string lAddress = "127.15.0.24";
  for (bool lDestroy : {false, true}) {
    SCOPED_TRACE(lDestroy ? "link destroyed" : "link aborted");
    QvSimulatedDevice lDevice(ImageDevice(lAddress, 0));
    ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
    QvPerfMonitor lMonitor;
    QvBuffer lBuffer(STREAM_IMAGE_SIZE);
    Host lHost(lAddress);
    std::vector<QvResultEvent*> lEvents;
    for (uint32_t i = 0; i < DataReceiver::REQUEST_QUEUE_SIZE; ++i) {
      QvResultEvent* lEvent = nullptr;
      ASSERT_EQ(QV_RESULT_OK, lHost.Grab(lBuffer, lMonitor, false, &lEvent));
      lEvents.push_back(lEvent);
    }
    if (lDestroy) {
      lHost.mLink.reset();
    } else {
      lHost.mLink->Abort();
    }
    for (QvResultEvent* lEvent : lEvents) {
      EXPECT_TRUE(lEvent->IsSignaled());
      EXPECT_EQ(QV_RESULT_ABORTED, lEvent->GetResult());
    }
    lBuffer.Wait();
    EXPECT_EQ(0u, lMonitor.GetImageCount());
    EXPECT_EQ(0u, lMonitor.GetBadImageCount()) << "an aborted reception is no bad image";
    EXPECT_EQ(0u, lBuffer.GetQueueItemCount());
  }
}

namespace {

// Small frames streamed without pause, so that many images and their faults pass in little time.
constexpr uint32_t STREAM_WIDTH = 160;
constexpr uint32_t STREAM_HEIGHT = 120;
constexpr uint32_t STREAM_SIZE = STREAM_WIDTH * STREAM_HEIGHT;
constexpr uint32_t STREAM_REQUEST_TIMEOUT = 3000;  // ms

QvSimulatedDevice::Settings StreamingDevice(const std::string& aAddress, const QvPacketFaults& aFaults) {
  QvSimulatedDevice::Settings lSettings = ImageDevice(aAddress, 0);
  lSettings.mImage.mWidth = STREAM_WIDTH;
  lSettings.mImage.mHeight = STREAM_HEIGHT;
  lSettings.mImage.mFramesPerSecond = 100;
  lSettings.mFaults = aFaults;
  return lSettings;
}

QvPacketFaults Faults(uint32_t aSeed, double aDuplicate, double aDelay, double aDrop = 0,
                      double aReorder = 0) {
  QvPacketFaults lFaults;
  lFaults.mSeed = aSeed;
  lFaults.mDuplicateFraction = aDuplicate;
  lFaults.mDelayFraction = aDelay;
  lFaults.mDelay_ms = 50;
  lFaults.mDropFraction = aDrop;
  lFaults.mReorderFraction = aReorder;
  return lFaults;
}

}  // namespace

TEST(DataLinkStreamTest, AHostileNetworkDeliversEachImageOnceAndWhole) {
  // A device streams while four receptions are always under way; its packets are duplicated, held back
  // by 50 ms, lost or reordered. Every frame reported OK is the frame the device sent with the counter
  // in its first bytes, counters only grow, and no reception waits for its request time-out.
  struct Case {
    const char* mName;
    const char* mAddress;
    QvPacketFaults mFaults;
  } const lCases[] = {
      {"duplicates", "127.15.25.1", Faults(7, 0.2, 0)},
      {"late packets", "127.15.25.2", Faults(8, 0, 0.2)},
      {"duplicates and late packets, with losses and reordering", "127.15.25.3",
       Faults(9, 0.2, 0.2, 0.05, 0.2)},
  };
  constexpr uint32_t RECEPTIONS = 60;
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.mName);
    QvSimulatedDevice lDevice(StreamingDevice(c.mAddress, c.mFaults));
    ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
    // Before the link, which ends the receptions still under way when it goes.
    std::deque<std::unique_ptr<Reception>> lUnderWay;
    Host lHost(c.mAddress);
    lHost.mDevice.Set(dp::REQUEST_TIMEOUT, STREAM_REQUEST_TIMEOUT);
    lHost.mLink->UpdateTimeouts();

    auto lStart = [&] {
      lUnderWay.push_back(std::make_unique<Reception>(STREAM_SIZE));
      lUnderWay.back()->Start(*lHost.mLink);
    };
    for (uint32_t i = 0; i < DataReceiver::REQUEST_QUEUE_SIZE; ++i) lStart();
    lHost.Trigger(QvEngineGrabber::GRAB_CONTINUOUS);

    uint32_t lGood = 0;
    bool lCounted = false;
    uint32_t lLastCounter = 0;
    std::vector<uint8_t> lSent(STREAM_SIZE);
    auto lLastEnd = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < RECEPTIONS; ++i) {
      SCOPED_TRACE(testing::Message() << "reception " << i);
      Reception& lReception = *lUnderWay.front();
      // Bounded: a reception ends on its request time-out at the latest.
      ASSERT_EQ(QV_RESULT_OK, lReception.mEvent.QvSynchro::WaitUntilSignaled(4 * STREAM_REQUEST_TIMEOUT));
      const auto lNow = std::chrono::steady_clock::now();
      EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(lNow - lLastEnd).count(),
                STREAM_REQUEST_TIMEOUT)
          << "receptions stalled";
      lLastEnd = lNow;
      const QvResult lResult = lReception.mEvent.GetResult();
      EXPECT_NE(QV_RESULT_TIMEOUT, lResult);
      if (lResult == QV_RESULT_OK) {
        ++lGood;
        EXPECT_EQ(STREAM_SIZE, lReception.mRecord.Size);
        const uint32_t lCounter = GetLE32(lReception.mBuffer.data());
        EXPECT_TRUE(!lCounted || lCounter > lLastCounter) << lCounter << " after " << lLastCounter;
        lCounted = true;
        lLastCounter = lCounter;
        QvPatternGenerator::FillFrame(lSent.data(), STREAM_SIZE, STREAM_WIDTH, 1, QvPatternGenerator::RAMP,
                                      lCounter);
        EXPECT_TRUE(lSent == lReception.mBuffer) << "frame " << lCounter << " is not the one sent";
      }
      lUnderWay.pop_front();
      lStart();
      if (HasFailure()) break;  // one broken case is enough: the rest would only repeat it
    }
    lHost.Trigger(0);
    lHost.mLink->Abort();
    const QvEngineUDP::SendCounters lSends = lDevice.GetEngine().GetSendCounters();
    lDevice.Stop();
    EXPECT_GT(lGood, 0u);
    EXPECT_LE(lGood, lDevice.GetGenerator().GetFrameCount());
    EXPECT_GT(lSends.mDuplicated + lSends.mDelayed, 0u) << "no fault was injected";
  }
}

TEST(DataLinkStreamTest, ImagesLargerThanTheBuffersEndTheirReceptionsAtOnce) {
  // As after a device restarted with a larger image than the host's buffers: each reception ends with
  // the size error long before its request time-out, and the link goes on with the next one.
  const std::string lAddress = "127.15.25.4";
  QvSimulatedDevice lDevice(StreamingDevice(lAddress, QvPacketFaults()));
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
  std::vector<std::unique_ptr<Reception>> lReceptions;  // before the link, as above
  Host lHost(lAddress);
  lHost.LongRequestTimeOut();
  for (uint32_t i = 0; i < 2 * DataReceiver::REQUEST_QUEUE_SIZE; ++i) {
    lReceptions.push_back(std::make_unique<Reception>(STREAM_SIZE / 2));
    if (i < DataReceiver::REQUEST_QUEUE_SIZE) lReceptions.back()->Start(*lHost.mLink);
  }
  lHost.Trigger(QvEngineGrabber::GRAB_CONTINUOUS);
  for (size_t i = 0; i < lReceptions.size(); ++i) {
    ASSERT_EQ(QV_RESULT_BUFFER_TOO_SMALL, lReceptions[i]->Result()) << "reception " << i;
    if (i + DataReceiver::REQUEST_QUEUE_SIZE < lReceptions.size()) {
      lReceptions[i + DataReceiver::REQUEST_QUEUE_SIZE]->Start(*lHost.mLink);
    }
  }
  lHost.Trigger(0);
  lHost.mLink->Abort();
}

namespace {

// One run of a device that restarts in the tests below: a small image, whose packet 1 the first run
// loses (resends too) so that its image waits when the device starts again.
std::unique_ptr<QvSimulatedDevice> RestartingDevice(const std::string& aAddress, uint32_t aWidth,
                                                    uint32_t aHeight, bool aLoseSecondPacket) {
  QvSimulatedDevice::Settings lSettings = ImageDevice(aAddress, 0);
  lSettings.mImage.mWidth = aWidth;
  lSettings.mImage.mHeight = aHeight;
  if (aLoseSecondPacket) {
    QvPacketFaults::Rule lRule;
    lRule.mPacketID = 1;
    lRule.mResends = true;
    lSettings.mFaults.mRules.push_back(lRule);
  }
  return std::make_unique<QvSimulatedDevice>(lSettings);
}

// aFirst received whole through aHost, then aDevice stopped as if unplugged: its stream falls silent.
void FirstImageThenSilence(Host& aHost, Reception& aFirst, QvSimulatedDevice& aDevice) {
  aFirst.Start(*aHost.mLink);
  aHost.Trigger();
  ASSERT_EQ(QV_RESULT_OK, aFirst.Result());
  aDevice.Stop();
}

}  // namespace

TEST(DataLinkStreamTest, ADeviceRestartSeenOnTheCommandLinkEndsTheReceptionUnderWay) {
  // The first image of the device's first run waits for its packet 1, which never comes, when the
  // device starts again and numbers its images from the start. A command answered with the reset
  // status tells the host: the reception under way ends with the device-reset error, none of the new
  // run's packets completes it (its first image has the same id), and the next reception takes the new
  // run's image whole at once. The request time-out is ten minutes, beyond every bounded wait of the
  // test: no time-out ends anything. (The devices stop and start on the system's clock.)
  const std::string lAddress = "127.15.0.26";
  constexpr uint32_t kWidth = 64;
  constexpr uint32_t kHeight = 48;  // 3072 bytes: packets 0 to 2
  auto lRun = [&](bool aLoseSecondPacket) {
    return RestartingDevice(lAddress, kWidth, kHeight, aLoseSecondPacket);
  };
  std::unique_ptr<QvSimulatedDevice> lDevice = lRun(true);
  ASSERT_EQ(QV_RESULT_OK, lDevice->GetResult());

  // The device's command port: the status of its answers says whether it has started again.
  std::atomic<uint8_t> lStatus{0};
  ScriptedPeer lCommandPort(
      [&](ScriptedPeer& aPeer, const Bytes& aCommand) {
        aPeer.Reply(AnswerTo(aCommand, lStatus.load(), Bytes(Field16(aCommand, 4), 0)));
      },
      "127.15.0.27");
  DataLinkDevice lCommandParameters(lAddress);
  CmdLinkUDP lCmdLink(lCommandParameters, lCommandPort.Port());
  lCmdLink.Connect(QvAdapterID(), lCommandPort.AddressText().c_str());
  // The receptions outlive the link, which may still hold them when a check fails.
  Reception lUnderWay(kWidth * kHeight);
  Reception lNext(kWidth * kHeight);
  Host lHost(lAddress, &lCmdLink);
  lHost.LongRequestTimeOut();

  lUnderWay.Start(*lHost.mLink);
  lNext.Start(*lHost.mLink);
  lHost.Trigger();
  // Packet 2, the image's last, has shown the gap: packet 1 is asked for.
  ASSERT_TRUE(qvtest::Eventually([&] { return SharedLoad(lUnderWay.mRecord.LostPacketCount) == 1; }))
      << "the first run's image did not arrive";
  EXPECT_FALSE(lUnderWay.Ended());

  // The device starts again; the next command finds it so.
  lDevice.reset();
  lDevice = lRun(false);
  ASSERT_EQ(QV_RESULT_OK, lDevice->GetResult());
  lStatus = STATUS_RESET;
  uint16_t lWord = 0;
  EXPECT_EQ(QV_RESULT_DEVICE_RESET, FailureOf([&] { lCmdLink.ReadConfigs(0, &lWord, 1, 0); }).mResult);
  lHost.Trigger();

  EXPECT_EQ(QV_RESULT_DEVICE_RESET, lUnderWay.Result());
  EXPECT_EQ(QV_RESULT_OK, lNext.Result());
  EXPECT_EQ(kWidth * kHeight, SharedLoad(lNext.mRecord.Size));
  EXPECT_EQ(0u, SharedLoad(lNext.mRecord.LostPacketCount));
  lHost.mLink.reset();
  lCmdLink.Disconnect();
}

TEST(DataLinkStreamTest, ADeviceThatRestartsAndWaitsIsAskedOnceTheStreamGoesSilent) {
  // As above, but after its restart the device waits for the host's grab, and the test sends no command:
  // the stream has gone silent while receptions wait, and the link asks the device itself, whose answer
  // carries the reset status. Every reception queued ends with the device-reset error long before its
  // ten-minute request time-out, whether its image was under way or not yet begun (its grab went to the
  // old run); a reception queued afterwards takes the new run's image.
  const std::string lAddress = "127.15.0.28";
  constexpr uint32_t kWidth = 64;
  constexpr uint32_t kHeight = 48;  // 3072 bytes: packets 0 to 2
  auto lRun = [&](bool aLoseSecondPacket) {
    return RestartingDevice(lAddress, kWidth, kHeight, aLoseSecondPacket);
  };
  std::unique_ptr<QvSimulatedDevice> lDevice = lRun(true);
  ASSERT_EQ(QV_RESULT_OK, lDevice->GetResult());
  std::atomic<uint8_t> lStatus{0};
  std::atomic<uint32_t> lCommands{0};
  ScriptedPeer lCommandPort(
      [&](ScriptedPeer& aPeer, const Bytes& aCommand) {
        ++lCommands;
        aPeer.Reply(AnswerTo(aCommand, lStatus.load(), Bytes(Field16(aCommand, 4), 0)));
      },
      "127.15.0.29");
  DataLinkDevice lCommandParameters(lAddress);
  CmdLinkUDP lCmdLink(lCommandParameters, lCommandPort.Port());
  lCmdLink.Connect(QvAdapterID(), lCommandPort.AddressText().c_str());
  Reception lUnderWay(kWidth * kHeight);
  Reception lWaiting(kWidth * kHeight);
  Reception lAfter(kWidth * kHeight);
  Host lHost(lAddress, &lCmdLink);
  lHost.LongRequestTimeOut();

  lUnderWay.Start(*lHost.mLink);
  lWaiting.Start(*lHost.mLink);
  lHost.Trigger();
  ASSERT_TRUE(qvtest::Eventually([&] { return SharedLoad(lUnderWay.mRecord.LostPacketCount) == 1; }))
      << "the first run's image did not arrive";
  // The device starts again and waits.
  lStatus = STATUS_RESET;
  lDevice.reset();
  lDevice = lRun(false);
  ASSERT_EQ(QV_RESULT_OK, lDevice->GetResult());

  EXPECT_EQ(QV_RESULT_DEVICE_RESET, lUnderWay.Result());
  EXPECT_EQ(QV_RESULT_DEVICE_RESET, lWaiting.Result());
  // The link checks the device after each failed reception; the device, ready again, says so no more.
  ASSERT_TRUE(qvtest::Eventually([&] { return lCommands.load() >= 3; })) << "the failed receptions' checks";
  lStatus = 0;
  lHost.mLink->ClearResetFlag();
  lAfter.Start(*lHost.mLink);
  lHost.Trigger();
  EXPECT_EQ(QV_RESULT_OK, lAfter.Result());
  EXPECT_EQ(kWidth * kHeight, SharedLoad(lAfter.mRecord.Size));
  // The silence was asked about once; the two failed receptions' checks are the other exchanges.
  EXPECT_EQ(3u, lCommands.load());
  lHost.mLink.reset();
  lCmdLink.Disconnect();
}

TEST(DataLinkStreamTest, ReceptionsWaitOutTheirTimeOutWhenTheQuestionFindsTheDeviceSilent) {
  // A device that stopped answering for a while (paused, busy): its stream falls silent while two
  // receptions wait, and the link's own question gets no answer in any of its tries. The link knows it
  // (so that a caller's question at a time-out is a short one), but the receptions go on waiting: a pause
  // shorter than their request time-out (ten minutes here) costs no image. Once the device sends images
  // again, going on with its block identifiers as a paused device does, the two waiting receptions get
  // them, and the command link knows that the device is there; the device is not asked again.
  const std::string lAddress = "127.15.0.32";
  std::unique_ptr<QvSimulatedDevice> lDevice = RestartingDevice(lAddress, 64, 48, false);
  ASSERT_EQ(QV_RESULT_OK, lDevice->GetResult());
  std::atomic<uint32_t> lCommands{0};
  ScriptedPeer lCommandPort([&](ScriptedPeer&, const Bytes&) { ++lCommands; }, "127.15.0.33");
  DataLinkDevice lCommandParameters(lAddress);
  lCommandParameters.Set(dp::COMMAND_RETRY_COUNT, 2);
  lCommandParameters.Set(dp::ANSWER_TIMEOUT, 200);
  CmdLinkUDP lCmdLink(lCommandParameters, lCommandPort.Port());
  lCmdLink.Connect(QvAdapterID(), lCommandPort.AddressText().c_str());
  Reception lFirst(64 * 48);
  Reception lSilent(64 * 48);
  Reception lBehind(64 * 48);
  Host lHost(lAddress, &lCmdLink);
  lHost.LongRequestTimeOut();

  ASSERT_NO_FATAL_FAILURE(FirstImageThenSilence(lHost, lFirst, *lDevice));
  lSilent.Start(*lHost.mLink);
  lBehind.Start(*lHost.mLink);
  ASSERT_TRUE(qvtest::Eventually([&] { return lCmdLink.IsSilent(); })) << "the question found no silence";
  EXPECT_EQ(2u, lCommands.load()) << "the question's two tries";
  EXPECT_FALSE(lSilent.Ended()) << "a reception ended by the silence before its time-out";
  EXPECT_FALSE(lBehind.Ended()) << "a reception ended by the silence before its time-out";
  EXPECT_FALSE(lHost.mLink->IsDeviceReset()) << "a silence taken for a restart";

  // The device sends images again.
  const uint32_t lNextBlock = lDevice->GetEngine().GetBlockID();
  lDevice.reset();
  lDevice = RestartingDevice(lAddress, 64, 48, false);
  ASSERT_EQ(QV_RESULT_OK, lDevice->GetResult());
  lDevice->GetEngine().SetBlockID(lNextBlock);
  lHost.Trigger();
  EXPECT_EQ(QV_RESULT_OK, lSilent.Result());
  lHost.Trigger();
  EXPECT_EQ(QV_RESULT_OK, lBehind.Result());
  EXPECT_FALSE(lCmdLink.IsSilent()) << "the images did not end the silence";
  // Once the receive thread has stopped, whatever it would have sent has gone.
  lHost.mLink.reset();
  EXPECT_EQ(2u, lCommands.load()) << "the device asked again";
  lCmdLink.Disconnect();
}

TEST(DataLinkStreamTest, AnAbortDoesNotWaitForTheQuestionToASilentDevice) {
  // A device that stopped answering: its stream falls silent while a reception waits, and the link asks
  // it, which lasts the command's whole tries. The command port takes the question and holds its answer
  // until the test lets it go; an abort made meanwhile ends the reception at once, long before the
  // question's tries would end (an answer time-out of half a minute). The silence passes on the test clock.
  const std::string lAddress = "127.15.0.30";
  qvp::TestClock lClock;
  std::unique_ptr<QvSimulatedDevice> lDevice = RestartingDevice(lAddress, 64, 48, false);
  ASSERT_EQ(QV_RESULT_OK, lDevice->GetResult());
  std::atomic<uint32_t> lQuestions{0};
  std::atomic<bool> lAnswer{false};
  ScriptedPeer lCommandPort(
      [&](ScriptedPeer& aPeer, const Bytes& aCommand) {
        ++lQuestions;
        qvtest::Eventually([&] { return lAnswer.load() || aPeer.Stopping(); });
        aPeer.Reply(AnswerTo(aCommand, 0, Bytes(Field16(aCommand, 4), 0)));
      },
      "127.15.0.31");
  DataLinkDevice lCommandParameters(lAddress);
  lCommandParameters.Set(dp::ANSWER_TIMEOUT, 30000);
  CmdLinkUDP lCmdLink(lCommandParameters, lCommandPort.Port());
  lCmdLink.Connect(QvAdapterID(), lCommandPort.AddressText().c_str());
  Reception lFirst(64 * 48);
  Reception lSilent(64 * 48);
  Host lHost(lAddress, &lCmdLink);
  lHost.LongRequestTimeOut();

  ASSERT_NO_FATAL_FAILURE(FirstImageThenSilence(lHost, lFirst, *lDevice));
  lSilent.Start(*lHost.mLink);
  lClock.Advance100ns(qvp::SystemClock().Now100ns() - lClock.Now100ns());
  qvp::ScopedClock lScoped(lClock);
  lClock.AdvanceMs(1000);
  ASSERT_TRUE(qvtest::Eventually([&] { return lQuestions.load() == 1; }))
      << "the silence was not asked about";

  std::atomic<bool> lAborted{false};
  std::thread lAbort([&] {
    lHost.mLink->Abort();
    lAborted = true;
  });
  EXPECT_TRUE(qvtest::Eventually([&] { return lAborted.load(); }))
      << "the abort waited for the question's answer";
  EXPECT_EQ(QV_RESULT_ABORTED, lSilent.Result());
  EXPECT_EQ(1u, lQuestions.load());
  lAnswer = true;
  lAbort.join();
  lHost.mLink.reset();
  lCmdLink.Disconnect();
}
