// QvSimulatedDevice: identity first, then the sockets; on the way out the other way round.
#include "QvSimulatedDevice.h"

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
  // The generator sends through the grabber and the engine: it stops first. Disconnecting the engine
  // ends the frames still on their way, so that the generator can free its buffers.
  mGenerator.Stop();
  mIdentity.Disconnect();
  mGrabber.Disconnect();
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
  if (aSettings.mMaxBandwidth != 0) {
    lResult = mEngine.SetMaximumBandwidth(aSettings.mMaxBandwidth);
    if (lResult != QV_RESULT_OK) return lResult;
  }
  if (aSettings.mResendWindowMs != 0) mEngine.SetResendWindow(aSettings.mResendWindowMs);
  mEngine.SetPacketFaults(aSettings.mFaults);
  lResult = mIdentity.Connect(&mEngine);
  if (lResult != QV_RESULT_OK) return lResult;
  if (aSettings.mImages) {
    // The image size and pattern are in place before the engine answers anyone: a host's first read
    // of the image registers already sees them.
    lResult = mGrabber.Connect(mEngine);
    if (lResult != QV_RESULT_OK) {
      mIdentity.Disconnect();
      return lResult;
    }
    lResult = mGenerator.Prepare(aSettings.mImage);
    if (lResult != QV_RESULT_OK) {
      mGrabber.Disconnect();
      mIdentity.Disconnect();
      return lResult;
    }
  }
  lResult = aSettings.mAddress.empty() ? mEngine.ConnectInterface(aSettings.mInterface.c_str())
                                       : mEngine.ConnectAddress(aSettings.mAddress.c_str());
  if (lResult == QV_RESULT_OK && aSettings.mImages) lResult = mGenerator.Start();
  if (lResult != QV_RESULT_OK) {
    if (mEngine.IsConnected()) mEngine.Disconnect();
    mGrabber.Disconnect();
    mIdentity.Disconnect();
  }
  return lResult;
}
