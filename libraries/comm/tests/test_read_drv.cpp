// Read requests through either driver: one image into the caller's buffer by the real receive engine
// with a resend, four reads pending and a fifth refused with the flavour's status, abort and close
// ending pending reads, tokens checked.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "CmdLinkDrv.h"
#include "DataReceiverSetting.h"
#include "DriverSharedMemory.h"
#include "LinkDrv.h"
#include "LittleEndian.h"
#include "QvSimulatedDevice.h"
#include "conformance_driver.h"
#include "device_parameters.h"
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
