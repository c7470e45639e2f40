// The device's dialog members and the registry of the user-interface library that provides them.
#include "QvDeviceDialogs.h"

#include <atomic>
#include <mutex>
#include <string>

#include "QvDevice.h"
#include "QvDeviceInternal.h"
#include "QvErrorInfo.h"
#include "QvModule.h"

namespace {

// Forwards the device's dialog calls to a provider that the user interface library registers here,
// and loads that library when a call finds none. Registration only stores the pointer, so it can
// run inside the load while the mutex is held. The provider is not owned or deleted here.
std::atomic<QvDeviceDialogProvider*> gProvider{nullptr};
std::mutex gLoadMutex;

}  // namespace

void QvSetDeviceDialogProvider(QvDeviceDialogProvider* aProvider) noexcept { gProvider.store(aProvider); }

QvDeviceDialogProvider* QvGetDeviceDialogProvider(const QvDevice* aDevice) noexcept {
  if (QvDeviceDialogProvider* lProvider = gProvider.load()) return lProvider;
  std::string lReason;
  {
    // Threads that found no provider wait here, and the second look under the lock keeps them from
    // loading a library another has just loaded. A failed load is not remembered, so the next call
    // tries again.
    std::lock_guard<std::mutex> lLock(gLoadMutex);
    // Loading runs the library's registration.
    if (gProvider.load() == nullptr) QvLoadKitModule("QvComLibUi", &lReason);
  }
  QvDeviceDialogProvider* lProvider = gProvider.load();
  if (lProvider == nullptr && aDevice != nullptr) {
    // The reason is appended only if the load supplied one.
    const std::string lMessage =
        "User interface library is not available" + (lReason.empty() ? "" : ": " + lReason);
    QV_FAIL(aDevice, lMessage.c_str(), QV_RESULT_NOT_SUPPORTED);
  }
  return lProvider;
}

QvResult QvDevice::ShowDialog(void* aParent) {
  QvDeviceDialogProvider* lProvider = QvGetDeviceDialogProvider(this);
  if (lProvider == nullptr) return QV_RESULT_NOT_SUPPORTED;
  return lProvider->ShowDialog(*this, aParent);
}

QvResult QvDevice::AddPropertyPage(void* aSheet) {
  QV_ASSERT(aSheet != 0);
  if (aSheet == nullptr) return QV_FAIL(this, "No property sheet", QV_RESULT_INVALID_ARGUMENT);
  QvDeviceDialogProvider* lProvider = QvGetDeviceDialogProvider(this);
  if (lProvider == nullptr) return QV_RESULT_NOT_SUPPORTED;
  return lProvider->AddPropertyPage(*this, aSheet);
}

QvResult QvDevice::OnApply(void* aPropertyPage) {
  QV_ASSERT(aPropertyPage != 0);
  QvDeviceDialogState& lState = GetDialogState();
  // Without the null test, a null argument would match a page pointer that is itself null.
  if (aPropertyPage != nullptr && aPropertyPage == lState.mI2CPage) {
    // The page exists (it clears the state as it goes), so its library is loaded.
    if (QvDeviceDialogProvider* lProvider = gProvider.load())
      lState.mI2CAddress = lProvider->GetI2CAddress(aPropertyPage);
  }
  return QV_RESULT_OK;
}

QvDeviceDialogState& QvDevice::GetDialogState() const { return mInternal->mDialogState; }
