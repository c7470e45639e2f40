// The driver data links through the list, against the conformance drivers with the simulated device
// behind them: an image through a read request (with a resend through the performance driver), four
// reads pending and a fifth refused with the driver's status, abort, and the filter links' shared handle.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "links/CmdLinkDrv.h"
#include "links/DataLinkDrv.h"
#include "links/DataLinkList.h"
#include "QvSimulatedDevice.h"
#include "conformance_driver.h"
#include "data_link_support.h"

namespace dp = device_parameter;

namespace {

// Bytes of one simulated image, 64 x 32 at one byte per pixel; it has to match the width and
// height set in lSettings, since the completed read is checked against it.
constexpr uint32_t kImage = 64 * 32;

// What one read hands to the link by pointer. It has to stay at its address until its event is
// signaled, so the pending reads below are held by unique_ptr and a growing vector does not move
// them. The buffer is 64 bytes longer than the image: a byte count of 2048, not 2112, shows that
// the event reports what arrived and not the room offered.
struct DriverRead {
  DriverSharedMemory mShared = {};
  std::vector<uint8_t> mBuffer = std::vector<uint8_t>(kImage + 64);
  QvResultEvent mEvent{true, false};
};

// Runs one scenario for both drivers: aMode 3 takes the filter driver, any other value the
// performance driver with its command link. aFifth is the result expected once four reads are
// pending, which differs by driver.
void DataLinksThroughTheDriver(uint32_t aMode, const char* aHost, const char* aDevice, uint8_t aMac,
                               QvResult aFifth) {
  const bool lFilter = aMode == 3;
  QvSimulatedDevice::Settings lSettings;
  lSettings.mAddress = aDevice;
  lSettings.mImages = true;
  lSettings.mImage.mWidth = 64;
  lSettings.mImage.mHeight = 32;
  lSettings.mImage.mFramesPerSecond = 0;
  if (!lFilter) {
    // The filter link asks for no resends: only the performance driver's image loses a packet.
    QvPacketFaults::Rule lRule;
    lRule.mPacketID = 1;
    lSettings.mFaults.mRules.push_back(lRule);
  }
  QvSimulatedDevice lSimulated(lSettings);
  ASSERT_EQ(QV_RESULT_OK, lSimulated.GetResult());

  ConformanceDriver::Adapter lAdapter;
  lAdapter.mMAC = {0x02, 0x16, 0, 0, 0, aMac};
  lAdapter.mHostAddress = aHost;
  lAdapter.mBroadcastAddress = aDevice;
  // The same six bytes as the published adapter's MAC: the link finds its driver through this
  // identifier.
  QvAdapterID lID(0x02, 0x16, 0, 0, 0, aMac);
  std::shared_ptr<ConformanceDriver> lDriver =
      lFilter ? ConformanceDriver::PublishFilter(2, lAdapter)
              : ConformanceDriver::PublishPerformance("FastNicDeviceData", lAdapter);
  DataLinkDevice lDevice(aDevice);
  lDevice.Set(dp::DEVICE_MODE, aMode);
  lDevice.Set(dp::ADAPTER_ID, lID.GetIdentifier().c_str());
  std::unique_ptr<CmdLinkDrv> lCmdLink;
  // Declared after the command link, so that on an early return from a failed assertion the list
  // goes first, while the command link it points to still exists.
  DataLinkList lList(lDevice);
  if (!lFilter) {
    lCmdLink = std::make_unique<CmdLinkDrv>(lDevice);
    lCmdLink->Connect(lID, (std::string("[") + aDevice + "]").c_str());
    lCmdLink->ResetAck();
    // Has to come before GetDataLink, which refuses a performance driver link without a command
    // link.
    lList.SetCommandLink(lCmdLink.get());
  }
  DataLink* lLink = lList.GetDataLink(0, true, false);
  ASSERT_TRUE(lLink->IsConnected());

  DriverRead lRead;
  // The read is queued before grab control starts the stream, so the image finds a request
  // waiting.
  lLink->ReceiveData(lRead.mBuffer.data(), uint32_t(lRead.mBuffer.size()), &lRead.mEvent, &lRead.mShared,
                     false, false, nullptr);
  std::vector<uint8_t> lGrab = GrabControl(1);
  lLink->SendData(lGrab.data(), uint32_t(lGrab.size()));
  uint32_t lBytes = 0;
  ASSERT_EQ(QV_RESULT_OK, lRead.mEvent.WaitUntilSignaled(10000u, &lBytes)) << "the image did not complete";
  EXPECT_EQ(kImage, lBytes);
  if (!lFilter) {
    // The image was complete although packet 1 was dropped once, so at least one resend must have
    // gone out.
    EXPECT_GE(lDriver->ResendsSent(), 1u);
  }

  std::vector<std::unique_ptr<DriverRead>> lWaiting;
  for (int i = 0; i < 4; ++i) {
    lWaiting.push_back(std::make_unique<DriverRead>());
    DriverRead& lOne = *lWaiting.back();
    lLink->ReceiveData(lOne.mBuffer.data(), uint32_t(lOne.mBuffer.size()), &lOne.mEvent, &lOne.mShared, false,
                       false, nullptr);
  }
  // The refusal shows twice: as an exception from ReceiveData and as the same code on the read's
  // event, which a wait of 0 must find already signaled.
  DriverRead lFifth;
  try {
    lLink->ReceiveData(lFifth.mBuffer.data(), uint32_t(lFifth.mBuffer.size()), &lFifth.mEvent,
                       &lFifth.mShared, false, false, nullptr);
    ADD_FAILURE() << "the fifth read was taken";
  } catch (const QvErrorInfo& aError) {
    EXPECT_EQ(aFifth, aError.mResult);
  }
  EXPECT_EQ(aFifth, lFifth.mEvent.WaitUntilSignaled(0u)) << "the refused read's event carries the failure";
  lLink->Abort();
  for (auto& lOne : lWaiting) EXPECT_EQ(QV_RESULT_ABORTED, lOne->mEvent.WaitUntilSignaled(5000u));

  if (lFilter) {
    // The second channel shares the first one's handle.
    auto* lFirst = dynamic_cast<DataLinkFilter*>(lLink);
    auto* lSecond = dynamic_cast<DataLinkFilter*>(lList.GetDataLink(1, true, false));
    ASSERT_NE(nullptr, lFirst);
    ASSERT_NE(nullptr, lSecond);
    EXPECT_TRUE(lFirst->OwnsLinkDrv());
    EXPECT_FALSE(lSecond->OwnsLinkDrv());
    EXPECT_EQ(&lFirst->GetLinkDrv(), &lSecond->GetLinkDrv());
    EXPECT_EQ(1u, lDriver->OpenCount());
  }
  // Teardown runs against the order of setup: the data links go before the command link they use,
  // and the driver is withdrawn last.
  lList.Clear();
  if (lCmdLink) lCmdLink->Disconnect();
  lDriver->Withdraw();
}

}  // namespace

TEST(DataLinkDrv, ImageAbortAndTheFifthReadThroughThePerformanceDriver) {
  DataLinksThroughTheDriver(0, "127.16.0.61", "127.16.0.62", 0x61, QV_RESULT_UNEXPECTED_ERROR);
}

TEST(DataLinkFilter, ImageAbortTheFifthReadAndTheSharedHandle) {
  DataLinksThroughTheDriver(3, "127.16.0.63", "127.16.0.64", 0x63, QV_RESULT_NO_MORE_ITEM);
}
