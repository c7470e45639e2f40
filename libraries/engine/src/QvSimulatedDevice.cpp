// QvSimulatedDevice: identity first, then the sockets; on the way out the other way round.
#include "QvSimulatedDevice.h"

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

QvSimulatedDevice::~QvSimulatedDevice() {
  mIdentity.Disconnect();
  if (mEngine.IsConnected()) mEngine.Disconnect();
}

QvResult QvSimulatedDevice::Start(const Settings& aSettings) {
  QvResult lResult = mIdentity.SetFields(aSettings.mIdentity);
  if (lResult != QV_RESULT_OK) return lResult;
  for (unsigned short lPort : aSettings.mExtraPorts) {
    lResult = mEngine.AddPort(lPort);
    if (lResult != QV_RESULT_OK) return lResult;
  }
  mEngine.SetFullCommandSizes(aSettings.mFullCommandSizes);
  lResult = mIdentity.Connect(&mEngine);
  if (lResult != QV_RESULT_OK) return lResult;
  lResult = aSettings.mAddress.empty() ? mEngine.ConnectInterface(aSettings.mInterface.c_str())
                                       : mEngine.ConnectAddress(aSettings.mAddress.c_str());
  if (lResult != QV_RESULT_OK) mIdentity.Disconnect();
  return lResult;
}
