// DeviceFlash: one static-configuration command on the device's command link.
#include "DeviceFlash.h"

#include "links/CmdLink.h"
#include "DeviceOwner.h"
#include "QvDevice.h"
#include "QvErrorInfo.h"

// Sends a device's start-up settings over its command link in one exchange and turns the outcome
// into a result code. The link is fetched at each call because it exists only while the device is
// connected; without it the result is QV_RESULT_STATE_ERROR. The link reports failure by throwing,
// and both handlers keep that inside.
QvResult DeviceFlash::SaveStaticConfiguration(bool aSetS0, bool aS0Active, bool aSetS1, bool aS1Active,
                                              bool aSetS2, bool aS2Active, bool aSetS3, bool aS3Active,
                                              const uint8_t* aIpAddr, const char* aName) {
  QV_ASSERT(!aSetS0 || (aIpAddr != 0));
  QV_ASSERT(!aSetS1 || (aName != 0));
  DeviceOwner* lOwner = mDevice.GetOwner();
  CmdLink* lLink = lOwner != nullptr ? lOwner->GetCommandLink() : nullptr;
  if (lLink == nullptr) return QV_RESULT_STATE_ERROR;
  try {
    lLink->SetStaticConfiguration(aSetS0, aS0Active, aSetS1, aS1Active, aSetS2, aS2Active, aSetS3, aS3Active,
                                  aIpAddr, aName);
  } catch (const QvErrorInfo& lError) {
    return lError.mResult;
  } catch (...) {
    return QV_RESULT_UNEXPECTED_EXCEPTION;
  }
  return QV_RESULT_OK;
}
