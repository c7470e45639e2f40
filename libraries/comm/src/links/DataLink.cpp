// The data link interface's common part.
#include "DataLink.h"

DataLink::DataLink(QvParameterRepository& aDevice, uint32_t aChannel)
    : mDevice(aDevice), mChannel(aChannel), mConnected(false), mDeviceReset(true) {}

DataLink::~DataLink() {}

void DataLink::ClearResetFlag() { mDeviceReset = false; }

// The flags overwrite the caller's own bits: with aNoResendPackets false, a setting that had all
// three resend bits off comes back with them on. Fields not assigned here keep the caller's
// values, or the defaults for a null aSetting. DataLinkFilter changes the result further before
// using it.
DataReceiverSetting DataLink::PrepareSetting(const DataReceiverSetting* aSetting, bool aBadImagePassthrough,
                                             bool aNoResendPackets) {
  DataReceiverSetting lSetting;
  if (aSetting != nullptr) lSetting = *aSetting;
  lSetting.mBadImagePassthrough = aBadImagePassthrough ? 1 : 0;
  lSetting.mIgnoreMissingPackets = 1;
  const uint32_t lResend = aNoResendPackets ? 0 : 1;
  lSetting.mResendOnNextImage = lResend;
  lSetting.mResendOnGap = lResend;
  lSetting.mResendOnPacketTimeout = lResend;
  return lSetting;
}
