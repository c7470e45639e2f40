// Read requests through either driver: one image into the caller's buffer by the real receive engine
// with a resend, four reads pending and a fifth refused with the flavour's status, abort and close
// ending pending reads, tokens checked; the read with its record in front of the image in the caller's
// output, the read with an option word, and reads into the high-memory buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "links/CmdLinkDrv.h"
#include "DataReceiverSetting.h"
#include "DriverSharedMemory.h"
#include "links/LinkDrv.h"
#include "LittleEndian.h"
#include "QvSimulatedDevice.h"
#include "conformance_driver.h"
#include "device_parameters.h"
#include "high_memory_driver.h"
#include "qv_wait.h"
#include "qvp/token.h"

namespace {

constexpr uint32_t kImageSize = 64 * 32;

// A simulated device with images, a conformance driver in front of it and a driver link connected
// to it with its reset acknowledged.
class DriverReads {
 public:
  DriverReads(ConformanceDriver::Flavour aFlavour, const char* aHost, const char* aDevice, uint8_t aMac) {
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = aDevice;
    lSettings.mImages = true;
    lSettings.mImage.mWidth = 64;
    lSettings.mImage.mHeight = 32;
    lSettings.mImage.mFramesPerSecond = 0;
    lSettings.mResendWindowMs = 2000;
    // The first sending of each image loses its packet 1: only a resend completes it.
    QvPacketFaults::Rule lRule;
    lRule.mPacketID = 1;
    lSettings.mFaults.mRules.push_back(lRule);
    mDevice = std::make_unique<QvSimulatedDevice>(lSettings);
    EXPECT_EQ(QV_RESULT_OK, mDevice->GetResult());

    ConformanceDriver::Adapter lAdapter;
    lAdapter.mMAC = {0x02, 0x16, 0, 0, 0, aMac};
    lAdapter.mHostAddress = aHost;
    lAdapter.mBroadcastAddress = aDevice;
    QvAdapterID lID(0x02, 0x16, 0, 0, 0, aMac);
    if (aFlavour == ConformanceDriver::Flavour::kFilter) {
      mDriver = ConformanceDriver::PublishFilter(0, lAdapter);
      mLink.ConnectFilter(lID);
    } else {
      mDriver = ConformanceDriver::PublishPerformance("FastNicDeviceRead", lAdapter);
      mLink.Connect(lID);
    }
    uint8_t lRecord[IoctlConnectInput::SIZE];
    CmdLinkDrv::BuildConnectRecord((std::string("[") + aDevice + "]").c_str(), mParameters, lRecord);
    uint32_t lBytes = 0;
    mLink.IoControl(IoctlConnect, lRecord, sizeof(lRecord), nullptr, 0, &lBytes, nullptr, nullptr, true);
  }
  ~DriverReads() {
    mLink.Disconnect();
    mDriver->Withdraw();
  }

  void ResetAck() {
    uint32_t lBytes = 0;
    mLink.IoControl(IoctlResetAck, nullptr, 0, nullptr, 0, &lBytes, nullptr, nullptr, true);
  }

  // The grab control on data channel 0: the device sends aCount images to the channel's socket.
  void Grab(uint32_t aCount) {
    uint8_t lInput[4 + HDR_SIZE + 4];
    PutLE32(lInput, 0);
    Hdr_Cmd lCommand = MakeCommand(OPCODE_ACTION, 1, 4, ACTION_GRAB_CONTROL);
    PutLE32(lCommand.Data, aCount);
    ASSERT_EQ(HDR_SIZE + 4, lCommand.Encode(4, lInput + 4, HDR_SIZE + 4));
    uint32_t lBytes = 0;
    mLink.IoControl(IoctlPacketData, lInput, sizeof(lInput), nullptr, 0, &lBytes, nullptr, nullptr, true);
  }

  // One read: its record, buffer, tokens and event.
  struct Read {
    DriverSharedMemory mShared = {};
    std::vector<uint8_t> mBuffer = std::vector<uint8_t>(kImageSize + 64);
    qvp::ScopedToken mSharedToken{&mShared, DriverSharedMemory::SIZE};
    qvp::ScopedToken mBufferToken{mBuffer.data(), uint32_t(mBuffer.size())};
    QvResultEvent mEvent{true, false};
  };

  // Issues the read; false with the thrown record in aError when the driver refused it at once.
  bool Issue(Read& aRead, QvErrorInfo* aError = nullptr, uint32_t aBufferToken = 0) {
    IoctlReadData3Input lInput;
    lInput.mChannelKey = 0;
    lInput.mSharedMemory = aRead.mSharedToken.Get();
    lInput.mBuffer = aBufferToken != 0 ? aBufferToken : aRead.mBufferToken.Get();
    lInput.mBufferSize = uint32_t(aRead.mBuffer.size());
    DataReceiverSetting().Encode(lInput.mSettings.data());
    uint8_t lRecord[IoctlReadData3Input::SIZE];
    lInput.Encode(lRecord);
    uint32_t lBytes = 0;
    try {
      return mLink.IoControl(IoctlReadData3, lRecord, sizeof(lRecord), nullptr, 0, &lBytes, &aRead.mEvent,
                             &aRead.mShared.Status, true);
    } catch (const QvErrorInfo& aThrown) {
      if (aError != nullptr) *aError = aThrown;
      return false;
    }
  }

  // Any read request with the read's event; false with the thrown record when refused at once.
  bool Start(uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut, uint32_t aOutSize, Read& aRead,
             QvErrorInfo* aError) {
    uint32_t lBytes = 0;
    try {
      return mLink.IoControl(aCode, aIn, aInSize, aOut, aOutSize, &lBytes, &aRead.mEvent, nullptr, true);
    } catch (const QvErrorInfo& aThrown) {
      *aError = aThrown;
      return false;
    }
  }

  void Abort() {
    uint8_t lRecord[IoctlReceiverAbortInput::SIZE];
    IoctlReceiverAbortInput{0}.Encode(lRecord);
    uint32_t lBytes = 0;
    mLink.IoControl(IoctlReceiverAbort, lRecord, sizeof(lRecord), nullptr, 0, &lBytes, nullptr, nullptr,
                    true);
  }

  LinkDrv& Link() { return mLink; }
  ConformanceDriver& Driver() { return *mDriver; }

 private:
  std::unique_ptr<QvSimulatedDevice> mDevice;
  std::shared_ptr<ConformanceDriver> mDriver;
  DeviceParameters mParameters;
  LinkDrv mLink;
};

void ImageWithResendThenFifthRefused(ConformanceDriver::Flavour aFlavour, const char* aHost,
                                     const char* aDevice, uint8_t aMac, QvResult aFifthResult,
                                     uint32_t aFifthStatus) {
  std::unique_ptr<DriverReads> lMade;
  try {
    lMade = std::make_unique<DriverReads>(aFlavour, aHost, aDevice, aMac);
  } catch (const QvErrorInfo& aError) {
    FAIL() << "cannot connect through the driver: " << aError.mMessage;
  }
  DriverReads& lReads = *lMade;

  // Until the reset is acknowledged, the performance driver refuses reads.
  DriverReads::Read lEarly;
  QvErrorInfo lError;
  if (aFlavour == ConformanceDriver::Flavour::kPerformance) {
    EXPECT_FALSE(lReads.Issue(lEarly, &lError));
    EXPECT_EQ(QV_RESULT_DEVICE_RESET, lError.mResult);
    lReads.ResetAck();
  }

  // An unknown token, and one too short for the buffer size, are refused.
  qvp::ScopedToken lShort(lEarly.mBuffer.data(), 16);
  EXPECT_FALSE(lReads.Issue(lEarly, &lError, lShort.Get()));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lError.mResult);
  EXPECT_FALSE(lReads.Issue(lEarly, &lError, 0xFFFFFFF0));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lError.mResult);

  DriverReads::Read lRead;
  ASSERT_TRUE(lReads.Issue(lRead));
  lReads.Grab(1);
  uint32_t lBytes = 0;
  ASSERT_EQ(QV_RESULT_OK, lRead.mEvent.WaitUntilSignaled(10000u, &lBytes)) << "the image did not complete";
  EXPECT_EQ(kImageSize, lBytes);
  EXPECT_EQ(QV_RESULT_OK, lRead.mShared.Status);
  EXPECT_GE(lReads.Driver().ResendsSent(), 1u) << "the lost packet was asked for";
  EXPECT_EQ(0u, GetLE32(lRead.mBuffer.data())) << "the frame counter of the first image";

  // Four reads wait; the fifth is refused at once.
  std::vector<std::unique_ptr<DriverReads::Read>> lWaiting;
  for (int i = 0; i < 4; ++i) {
    lWaiting.push_back(std::make_unique<DriverReads::Read>());
    ASSERT_TRUE(lReads.Issue(*lWaiting.back()));
  }
  DriverReads::Read lFifth;
  EXPECT_FALSE(lReads.Issue(lFifth, &lError));
  EXPECT_EQ(aFifthResult, lError.mResult);
  EXPECT_EQ(aFifthStatus, lError.mOSError);

  // Abort ends the four as aborted.
  lReads.Abort();
  for (auto& lWait : lWaiting) EXPECT_EQ(QV_RESULT_ABORTED, lWait->mEvent.WaitUntilSignaled(5000u));

  // Closing the handle ends a read that still waits.
  DriverReads::Read lLast;
  ASSERT_TRUE(lReads.Issue(lLast));
  lReads.Link().Disconnect();
  EXPECT_EQ(QV_RESULT_ABORTED, lLast.mEvent.WaitUntilSignaled(5000u));
}

}  // namespace

TEST(DriverReads, PerformanceDriverImageResendsAndTheFifthRead) {
  ImageWithResendThenFifthRefused(ConformanceDriver::Flavour::kPerformance, "127.16.0.41", "127.16.0.42",
                                  0x41, QV_RESULT_UNEXPECTED_ERROR, QV_STATUS_OVERFLOW);
}

TEST(DriverReads, FilterDriverImageResendsAndTheFifthRead) {
  ImageWithResendThenFifthRefused(ConformanceDriver::Flavour::kFilter, "127.16.0.43", "127.16.0.44", 0x43,
                                  QV_RESULT_NO_MORE_ITEM, QV_STATUS_NO_MORE_CONTEXT);
}

namespace {

struct Flavoured {
  ConformanceDriver::Flavour mFlavour;
  const char* mHost;
  const char* mDevice;
  uint8_t mMac;
};

}  // namespace

// IoctlReadData puts the status record in front of the image in the caller's output; IoctlReadData2
// reads into the caller's buffers with the default settings and the record's option.
TEST(DriverReads, RecordInFrontOfTheImageAndTheReadWithAnOption) {
  const Flavoured lCases[] = {{ConformanceDriver::Flavour::kPerformance, "127.16.2.1", "127.16.2.2", 0x21},
                              {ConformanceDriver::Flavour::kFilter, "127.16.2.3", "127.16.2.4", 0x23}};
  for (const Flavoured& c : lCases) {
    SCOPED_TRACE(c.mHost);
    DriverReads lReads(c.mFlavour, c.mHost, c.mDevice, c.mMac);
    if (c.mFlavour == ConformanceDriver::Flavour::kPerformance) lReads.ResetAck();
    uint8_t lInput[IoctlReadDataInput::SIZE];
    IoctlReadDataInput{0}.Encode(lInput);

    // No output: done at once with nothing; an output no longer than the record: refused.
    uint32_t lBytes = 99;
    EXPECT_TRUE(lReads.Link().IoControl(IoctlReadData, lInput, sizeof(lInput), nullptr, 0, &lBytes, nullptr,
                                        nullptr, false));
    EXPECT_EQ(0u, lBytes);
    std::vector<uint8_t> lOutput(DriverSharedMemory::SIZE + kImageSize + 64, 0xEE);
    DriverReads::Read lRead;
    QvErrorInfo lError;
    EXPECT_FALSE(lReads.Start(IoctlReadData, lInput, sizeof(lInput), lOutput.data(), DriverSharedMemory::SIZE,
                              lRead, &lError));
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lError.mResult);
    EXPECT_FALSE(lReads.Start(IoctlReadData, lInput, sizeof(lInput) - 1, lOutput.data(),
                              uint32_t(lOutput.size()), lRead, &lError));
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lError.mResult);

    DriverReads::Read lDirect;
    ASSERT_TRUE(lReads.Start(IoctlReadData, lInput, sizeof(lInput), lOutput.data(), uint32_t(lOutput.size()),
                             lDirect, &lError));
    lReads.Grab(1);
    ASSERT_EQ(QV_RESULT_OK, lDirect.mEvent.WaitUntilSignaled(10000u, &lBytes))
        << "the image did not complete";
    EXPECT_EQ(kImageSize, lBytes) << "the count is the image's, without the record";
    DriverSharedMemory lRecord;
    ASSERT_TRUE(lRecord.Decode(lOutput.data(), DriverSharedMemory::SIZE));
    EXPECT_EQ(QV_RESULT_OK, lRecord.Status);
    EXPECT_EQ(kImageSize, lRecord.Size);
    EXPECT_EQ(0u, GetLE32(lOutput.data() + DriverSharedMemory::SIZE)) << "the first image's frame counter";
    EXPECT_EQ(0xEE, lOutput[DriverSharedMemory::SIZE + kImageSize]) << "nothing past the image";

    // The option word sets the bad-image bit of the defaults; the image arrives with its resend.
    DriverReads::Read lSecond;
    IoctlReadData2Input lShort;
    lShort.mSharedMemory = lSecond.mSharedToken.Get();
    lShort.mBuffer = lSecond.mBufferToken.Get();
    lShort.mBufferSize = uint32_t(lSecond.mBuffer.size());
    lShort.mOption = 1;
    uint8_t lShortRecord[IoctlReadData2Input::SIZE];
    lShort.Encode(lShortRecord);
    EXPECT_FALSE(
        lReads.Start(IoctlReadData2, lShortRecord, sizeof(lShortRecord) - 1, nullptr, 0, lSecond, &lError));
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lError.mResult);
    ASSERT_TRUE(
        lReads.Start(IoctlReadData2, lShortRecord, sizeof(lShortRecord), nullptr, 0, lSecond, &lError));
    lReads.Grab(1);
    ASSERT_EQ(QV_RESULT_OK, lSecond.mEvent.WaitUntilSignaled(10000u, &lBytes));
    EXPECT_EQ(kImageSize, lBytes);
    EXPECT_EQ(QV_RESULT_OK, lSecond.mShared.Status);
    EXPECT_EQ(1u, GetLE32(lSecond.mBuffer.data())) << "the second image's frame counter";
  }
}

namespace {

std::vector<uint8_t> HighMemoryRecord(uint32_t aSize, uint32_t aFirst, uint32_t aLast) {
  std::vector<uint8_t> lRecord(IoctlReadToHighMemInput::SIZE);
  IoctlReadToHighMemInput lInput;
  lInput.mBufferSize = aSize;
  lInput.mFirstIndex = aFirst;
  lInput.mLastIndex = aLast;
  lInput.Encode(lRecord.data());
  return lRecord;
}

}  // namespace

// IoctlReadToHighMem fills the high-memory buffers of its range, one image each, and completes once,
// after the last; an abort ends it and frees the adapter's one high-memory read for the next.
TEST(DriverReads, ImagesIntoHighMemoryBuffers) {
  DriverReads lReads(ConformanceDriver::Flavour::kPerformance, "127.16.2.5", "127.16.2.6", 0x25);
  lReads.ResetAck();
  qvtest::PublishedHighMemoryDriver lHighMemory;
  const uint32_t lSize = kImageSize + 64;

  std::vector<uint8_t> lRange = HighMemoryRecord(lSize, 3, 5);
  DriverReads::Read lRead;
  QvErrorInfo lError;
  ASSERT_TRUE(
      lReads.Start(IoctlReadToHighMem, lRange.data(), uint32_t(lRange.size()), nullptr, 0, lRead, &lError))
      << lError.mMessage;
  // One image at a time: the read asks for the next only when its buffer is mapped.
  for (uint32_t lIndex = 3; lIndex <= 5; ++lIndex) {
    ASSERT_TRUE(qvtest::Eventually([&] { return lHighMemory->Mapped(lIndex); })) << "buffer " << lIndex;
    lReads.Grab(1);
  }
  uint32_t lBytes = 0;
  ASSERT_EQ(QV_RESULT_OK, lRead.mEvent.WaitUntilSignaled(10000u, &lBytes)) << "the images did not complete";
  EXPECT_EQ(kImageSize, lBytes);
  for (uint32_t lIndex = 3; lIndex <= 5; ++lIndex) {
    SCOPED_TRACE(lIndex);
    uint8_t* lMemory = lHighMemory->Memory(lIndex);
    ASSERT_NE(nullptr, lMemory);
    EXPECT_EQ(lSize, lHighMemory->mBuffers[lIndex].mMemory.size()) << "each buffer has the size asked for";
    EXPECT_EQ(lIndex - 3, GetLE32(lMemory)) << "one image per buffer, in order";
    EXPECT_FALSE(lHighMemory->Mapped(lIndex)) << "handed back";
    DriverSharedMemory lRecord;
    ASSERT_TRUE(lRecord.Decode(lHighMemory->mBuffers[lIndex].mRecord, DriverSharedMemory::SIZE));
    EXPECT_EQ(QV_RESULT_OK, lRecord.Status);
    EXPECT_EQ(kImageSize, lRecord.Size);
  }

  // An abort ends a read that waits for its images; the next read then runs.
  lRange = HighMemoryRecord(lSize, 7, 9);
  DriverReads::Read lAborted;
  ASSERT_TRUE(lReads.Start(IoctlReadToHighMem, lRange.data(), uint32_t(lRange.size()), nullptr, 0, lAborted,
                           &lError));
  lReads.Abort();
  // Without a result word the event reports the driver's status word.
  EXPECT_EQ(QV_STATUS_ABORTED, lAborted.mEvent.WaitUntilSignaled(5000u));
  EXPECT_FALSE(lHighMemory->Mapped(7));
  lRange = HighMemoryRecord(lSize, 7, 7);
  DriverReads::Read lNext;
  ASSERT_TRUE(
      lReads.Start(IoctlReadToHighMem, lRange.data(), uint32_t(lRange.size()), nullptr, 0, lNext, &lError));
  ASSERT_TRUE(qvtest::Eventually([&] { return lHighMemory->Mapped(7); }));
  lReads.Grab(1);
  EXPECT_EQ(QV_RESULT_OK, lNext.mEvent.WaitUntilSignaled(10000u)) << "the slot was not freed";
}

TEST(DriverReads, HighMemoryReadsRefused) {
  DriverReads lReads(ConformanceDriver::Flavour::kPerformance, "127.16.2.7", "127.16.2.8", 0x27);
  lReads.ResetAck();
  struct Case {
    const char* mWhat;
    std::vector<uint8_t> mRecord;
    bool mDriverPresent;
    bool mEnabled;
    QvResult mResult;
    uint32_t mStatus;
  } const lCases[] = {
      {"short record", std::vector<uint8_t>(15, 0), true, true, QV_RESULT_INVALID_ARGUMENT,
       QV_STATUS_INVALID_ARGUMENT},
      {"buffer size 0", HighMemoryRecord(0, 1, 2), true, true, QV_RESULT_INVALID_ARGUMENT,
       QV_STATUS_INVALID_ARGUMENT},
      {"last below first", HighMemoryRecord(4096, 5, 3), true, true, QV_RESULT_INVALID_ARGUMENT,
       QV_STATUS_INVALID_ARGUMENT},
      {"switched off", HighMemoryRecord(4096, 1, 2), true, false, QV_RESULT_NOT_CONNECTED,
       QV_STATUS_NOT_CONNECTED},
      {"no buffer driver", HighMemoryRecord(4096, 1, 2), false, true, QV_RESULT_UNEXPECTED_ERROR,
       ConformanceDriver::kStatusNoSuchDevice},
  };
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.mWhat);
    std::unique_ptr<qvtest::PublishedHighMemoryDriver> lHighMemory;
    if (c.mDriverPresent) lHighMemory = std::make_unique<qvtest::PublishedHighMemoryDriver>();
    lReads.Driver().EnableHighMemory(c.mEnabled);
    DriverReads::Read lRead;
    QvErrorInfo lError;
    EXPECT_FALSE(lReads.Start(IoctlReadToHighMem, c.mRecord.data(), uint32_t(c.mRecord.size()), nullptr, 0,
                              lRead, &lError));
    EXPECT_EQ(c.mResult, lError.mResult);
    EXPECT_EQ(c.mStatus, lError.mOSError);
    if (lHighMemory != nullptr) {
      EXPECT_EQ(0u, (*lHighMemory)->BufferCount()) << "nothing prepared";
    }
  }
}
