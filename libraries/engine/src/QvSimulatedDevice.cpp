// QvSimulatedDevice: identity first, then the sockets; on the way out the other way round.
#include "QvSimulatedDevice.h"

#include <algorithm>

#include "QvDeviceRegisters.h"

namespace {
QvSimulatedDevice::Settings AddressOnly(const char* aAddress) {
  QvSimulatedDevice::Settings lSettings;
  lSettings.mAddress = aAddress != nullptr ? aAddress : "";
  return lSettings;
}
}  // namespace

QvSimulatedDevice::QvSimulatedDevice(const char* aAddress) : QvSimulatedDevice(AddressOnly(aAddress)) {}

QvSimulatedDevice::QvSimulatedDevice(const Settings& aSettings) : mResult(QV_RESULT_OK) {
  mResult = Start(aSettings);
}

QvSimulatedDevice::~QvSimulatedDevice() { Stop(); }

QvResult QvSimulatedDevice::Stop() {
  // The generators send through the grabbers and the engine: they stop first. Disconnecting the engine
  // ends the frames still on their way, so that the generator can free its buffers.
  StopImages();
  mIdentity.Disconnect();
  mLookUpTable.Disconnect();
  if (mDecoders) mDecoders->Disconnect();
  return mEngine.IsConnected() ? mEngine.Disconnect() : QV_RESULT_OK;
}

QvResult QvSimulatedDevice::Start(const Settings& aSettings) {
  QvResult lResult = mIdentity.SetFields(aSettings.mIdentity);
  if (lResult != QV_RESULT_OK) return lResult;
  for (unsigned short lPort : aSettings.mExtraPorts) {
    lResult = mEngine.AddPort(lPort);
    if (lResult != QV_RESULT_OK) return lResult;
  }
  mEngine.SetFullCommandSizes(aSettings.mFullCommandSizes);
  if (aSettings.mPacketSize != 0)
    mEngine.WriteRegister(REGISTER_PACKET_SIZE, uint32_t(aSettings.mPacketSize));
  // The decoders announce their port and settings first: registers the settings give win over them.
  const uint8_t lModule = aSettings.mIdentity.mModuleID;
  if (lModule == 8 || lModule == 10) {
    QvEngineVideoDecoders::Settings lDecoders;
    lDecoders.mModel = lModule == 8 ? 1 : 0;
    lDecoders.mChannels = aSettings.mIdentity.mChannelCount;
    lDecoders.mProgressiveSupported = aSettings.mProgressiveSupported;
    mDecoders = std::make_unique<QvEngineVideoDecoders>(lDecoders);
    mDecoders->Connect(&mEngine);
  }
  for (const auto& lRegister : aSettings.mRegisters) {
    lResult = mEngine.WriteRegister(lRegister.first, lRegister.second);
    if (lResult != QV_RESULT_OK) return lResult;
  }
  if (aSettings.mMaxBandwidth != 0) {
    lResult = mEngine.SetMaximumBandwidth(aSettings.mMaxBandwidth);
    if (lResult != QV_RESULT_OK) return lResult;
  }
  if (aSettings.mResendWindowMs != 0) mEngine.SetResendWindow(aSettings.mResendWindowMs);
  mEngine.SetPacketFaults(aSettings.mFaults);
  lResult = mIdentity.Connect(&mEngine);
  if (lResult == QV_RESULT_OK) lResult = mLookUpTable.Connect(&mEngine);
  if (lResult != QV_RESULT_OK) return lResult;
  if (aSettings.mImages) {
    lResult = StartImages(aSettings);
    if (lResult != QV_RESULT_OK) {
      StopImages();
      mIdentity.Disconnect();
      return lResult;
    }
  }
  lResult = aSettings.mAddress.empty() ? mEngine.ConnectInterface(aSettings.mInterface.c_str())
                                       : mEngine.ConnectAddress(aSettings.mAddress.c_str());
  if (lResult == QV_RESULT_OK && aSettings.mImages) {
    lResult = mGenerator.Start();
    for (size_t i = 0; i < mChannels.size() && lResult == QV_RESULT_OK; ++i)
      lResult = mChannels[i]->mGenerator.Start();
  }
  if (lResult != QV_RESULT_OK) {
    StopImages();
    if (mEngine.IsConnected()) mEngine.Disconnect();
    mIdentity.Disconnect();
  }
  return lResult;
}

QvResult QvSimulatedDevice::StartImages(const Settings& aSettings) {
  // The image size and pattern are in place before the engine answers anyone: a host's first read
  // of the image registers already sees them.
  QvResult lResult = mGrabber.Connect(mEngine);
  if (lResult == QV_RESULT_OK) lResult = mGenerator.Prepare(aSettings.mImage);
  const uint32_t lCount = std::min(aSettings.mIdentity.mChannelCount, IMAGE_CHANNEL_MAX);
  for (uint32_t c = 1; c < lCount && lResult == QV_RESULT_OK; ++c) {
    lResult = mEngine.AddDataChannel(c);
    if (lResult != QV_RESULT_OK) break;
    mChannels.push_back(std::make_unique<Channel>(mEngine));
    Channel& lChannel = *mChannels.back();
    lChannel.mGrabber.SetChannel(c);
    QvPatternGenerator::Settings lImage = aSettings.mImage;
    lImage.mChannel = c;
    // A fixed destination takes channel 0's stream only: the further channels answer grab control.
    lImage.mDestinationAddress = 0;
    lImage.mDestinationPort = 0;
    lResult = lChannel.mGrabber.Connect(mEngine);
    if (lResult == QV_RESULT_OK) lResult = lChannel.mGenerator.Prepare(lImage);
  }
  return lResult;
}

void QvSimulatedDevice::StopImages() {
  // The generators send through the grabbers and the engine: they stop first.
  mGenerator.Stop();
  for (auto& lChannel : mChannels) lChannel->mGenerator.Stop();
  for (auto& lChannel : mChannels) lChannel->mGrabber.Disconnect();
  mGrabber.Disconnect();
}

QvEngineGrabber& QvSimulatedDevice::GetGrabber(uint32_t aChannel) {
  if (aChannel == 0 || aChannel > mChannels.size()) return mGrabber;
  return mChannels[aChannel - 1]->mGrabber;
}
