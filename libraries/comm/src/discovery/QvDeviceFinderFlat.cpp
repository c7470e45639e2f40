// Flat interface of QvDeviceFinder.
#include <cstring>

#include "QvDeviceFinder.h"

namespace {

// Wraps the finder class in plain functions that take a handle and fixed-size records. A null
// handle is refused before use, except in Destroy, and the class is called inside QvFlatGuard with
// a fallback result, since no exception may leave a noexcept function. Found devices travel from a
// DeviceEntry through CopyEntry into a QvDeviceFinderEntry, either the caller's own or a temporary
// one shown to a callback. CopyText cuts a text to 255 characters plus the terminator, so a
// 300-character name keeps its first 255.
void CopyText(const QvString& aText, char (&aOut)[256]) {
  size_t lLength = strnlen(aText.c_str(), sizeof(aOut) - 1);
  memcpy(aOut, aText.c_str(), lLength);
  aOut[lLength] = '\0';
}

void CopyEntry(const QvDeviceFinder::DeviceEntry& aEntry, QvDeviceFinderEntry& aOut) {
  // Cleared first, so the bytes behind each short text are zero and no old memory reaches the
  // caller.
  memset(&aOut, 0, sizeof(aOut));
  aOut.mMode = aEntry.mMode;
  CopyText(aEntry.mAdapterID.GetIdentifier(), aOut.mAdapterID);
  CopyText(aEntry.mIPAddress, aOut.mIPAddress);
  CopyText(aEntry.mMACAddress, aOut.mMACAddress);
  aOut.mDeviceID = aEntry.mDeviceID;
  aOut.mModuleID = aEntry.mModuleID;
  aOut.mSubModuleID = aEntry.mSubModuleID;
  aOut.mVendorID = aEntry.mVendorID;
  aOut.mVersionMajor = aEntry.mVersionMajor;
  aOut.mVersionMinor = aEntry.mVersionMinor;
  CopyText(aEntry.mMulticastAddress, aOut.mMulticastAddress);
  CopyText(aEntry.mName, aOut.mName);
  aOut.mChannelCount = aEntry.mChannelCount;
  aOut.mDataSendingMode = aEntry.mDataSendingMode;
}

// Carries the caller's function and context through the single context pointer that Find accepts.
struct FlatCallback {
  QvDeviceFinderCallback mCallback;
  void* mContext;
};

// Adapts the class's callback to the flat one. The record lives on this stack frame, so the
// caller's function must copy what it wants to keep. Any nonzero answer becomes true for Find.
bool CallFlat(const QvDeviceFinder::DeviceEntry& aEntry, void* aContext) {
  const FlatCallback* lFlat = static_cast<const FlatCallback*>(aContext);
  QvDeviceFinderEntry lRecord;
  CopyEntry(aEntry, lRecord);
  return lFlat->mCallback(&lRecord, lFlat->mContext) != 0;
}

// Lets callers pass null for a text: the class then receives an empty string instead of a null
// pointer.
const char* OrEmpty(const char* aText) { return aText != nullptr ? aText : ""; }

}  // namespace

QvDeviceFinder* QvDeviceFinder_Init() noexcept {
  return QvFlatGuard<QvDeviceFinder*>(nullptr, [] { return QV_NEW QvDeviceFinder(); });
}

void QvDeviceFinder_Destroy(QvDeviceFinder* aHandle) noexcept {
  // Deleting a null handle does nothing. The 0 is returned only because the guard needs a value.
  QvFlatGuard<int>(0, [&] {
    delete aHandle;
    return 0;
  });
}

QvResult QvDeviceFinder_SelectDevice(QvDeviceFinder* aHandle, QvDeviceFinderEntry* aEntry,
                                     void* aParentWindow) noexcept {
  QV_ASSERT(aHandle != 0);
  QV_ASSERT(aEntry != 0);
  if (aHandle == nullptr || aEntry == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION, [&] {
    // Cleared before the selection, so any result other than OK leaves an all-zero entry.
    memset(aEntry, 0, sizeof(*aEntry));
    QvDeviceFinder::DeviceEntry lEntry;
    QvResult lResult = aHandle->SelectDevice(lEntry, aParentWindow, nullptr);
    if (lResult == QV_RESULT_OK) CopyEntry(lEntry, *aEntry);
    return lResult;
  });
}

QvResult QvDeviceFinder_Find(QvDeviceFinder* aHandle, uint32_t aMode, uint32_t aTimeOut,
                             QvDeviceFinderCallback aCallback, void* aContext) noexcept {
  QV_ASSERT(aHandle != 0);
  QV_ASSERT(aCallback != 0);
  if (aHandle == nullptr || aCallback == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION, [&] {
    // The list lives only for this call; the flat caller gets devices through the callback alone.
    QvDeviceFinder::DeviceList lList;
    FlatCallback lFlat{aCallback, aContext};
    return aHandle->Find(aMode, lList, aTimeOut, true, &CallFlat, &lFlat);
  });
}

QvResult QvDeviceFinder_SetIP(QvDeviceFinder* aHandle, uint32_t aMode, const QvAdapterID* aAdapterID,
                              const char* aMACAddress, const char* aIPAddress, const char* aSubnetMask,
                              const char* aGateway) noexcept {
  QV_ASSERT(aHandle != 0);
  QV_ASSERT(aAdapterID != 0);
  // The adapter is dereferenced below and so must exist, while the four texts may be null.
  if (aHandle == nullptr || aAdapterID == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION, [&] {
    return aHandle->SetIP(aMode, *aAdapterID, OrEmpty(aMACAddress), OrEmpty(aIPAddress), OrEmpty(aSubnetMask),
                          OrEmpty(aGateway));
  });
}

QvResult QvDeviceFinder_SetName(QvDeviceFinder* aHandle, const char* aMACAddress,
                                const char* aName) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION,
                               [&] { return aHandle->SetName(OrEmpty(aMACAddress), OrEmpty(aName)); });
}

QvResult QvDeviceFinder_GetName(QvDeviceFinder* aHandle, const char* aMACAddress, char* aBuffer,
                                uint32_t aSize) noexcept {
  QV_ASSERT(aHandle != 0);
  QV_ASSERT(aBuffer != 0);
  if (aHandle == nullptr || aBuffer == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION, [&]() -> QvResult {
    QvString lName;
    QvResult lResult = aHandle->GetName(OrEmpty(aMACAddress), lName);
    // A failed query leaves aBuffer untouched.
    if (lResult != QV_RESULT_OK) return lResult;
    if (lName.size() > aSize) return QV_RESULT_BUFFER_TOO_SMALL;
    // No terminator is added: the caller's buffer was zeroed.
    memcpy(aBuffer, lName.c_str(), lName.size());
    return QV_RESULT_OK;
  });
}
