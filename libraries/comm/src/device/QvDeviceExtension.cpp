// QvDeviceExtension: owner and type, the reader choice by document version, the descriptions from
// "device_extensions.xml", apply as a save to the device, and the flat functions.
#include "QvDeviceExtension.h"

#include <qvp/assert.h>

#include <cstdio>
#include <string>

#include "QvDevice.h"
#include "QvLocation.h"
#include "QvXMLDocument.h"

// Ties a persistent parameter set to one device and supplies defaults that concrete extensions
// override: loading and saving do nothing and report success, and applying changes means saving.
// The record holds a reference, so the device must outlive its extensions. The flat functions at
// the end turn an untyped handle back into an extension and call these methods without letting
// exceptions out.
struct QvDeviceExtensionInternal {
  QvDevice& mDevice;
  uint32_t mType;
};

QvDeviceExtension::QvDeviceExtension(QvDevice& aDevice, const QvString& aName, uint32_t aID, uint32_t aType)
    : QvPersistentRepository(aName, aID), mInternal(new QvDeviceExtensionInternal{aDevice, aType}) {}

// An extension without a separate type uses its identifier as its type.
QvDeviceExtension::QvDeviceExtension(QvDevice& aDevice, const QvString& aName, uint32_t aID)
    : QvDeviceExtension(aDevice, aName, aID, aID) {}

QvDeviceExtension::~QvDeviceExtension() { delete mInternal; }

uint32_t QvDeviceExtension::GetType() const { return mInternal->mType; }

QvDevice& QvDeviceExtension::GetDevice() const { return mInternal->mDevice; }

QvResult QvDeviceExtension::LoadFromDevice() { return QV_RESULT_OK; }

QvResult QvDeviceExtension::SaveToDevice() { return QV_RESULT_OK; }

QvResult QvDeviceExtension::ApplyChanges() { return SaveToDevice(); }

QvResult QvDeviceExtension::OnApply(void*) { return QV_RESULT_OK; }

QvResult QvDeviceExtension::LoadFromXML_214(QvXMLDocument&) { return QV_RESULT_OK; }

QvResult QvDeviceExtension::LoadFromXML(QvXMLDocument& aDocument) {
  unsigned char lMajor = 0;
  unsigned char lMinor = 0;
  // Version 2.1 goes to the older reader; 2.2 and 3.0 go to the base class.
  if (aDocument.GetVersion(lMajor, lMinor) != QV_RESULT_OK) return SetErrorInfo(aDocument);
  // 2.002 compared as whole numbers: no rounding of major + minor / 1000.
  if (lMajor > 2 || (lMajor == 2 && lMinor >= 2)) return QvPersistentRepository::LoadFromXML(aDocument);
  return LoadFromXML_214(aDocument);
}

QvResult QvDeviceExtension::PostContruct() {
  char lFolder[4096] = {};
  // The buffer is zeroed and one byte larger than the size passed, so the path stays terminated
  // even when all 4095 are filled.
  OstrelBinariesLocation(lFolder, 4095);
  const std::string lPath = std::string(lFolder) + "/device_extensions.xml";
  return LoadParameterDescription(lPath.c_str(), GetType());
}

QvString QvDeviceExtension::IndexedName(const char* aBase, uint32_t aIndex) {
  char lName[128];
  // "Port" with index 2 gives "Port 2"; longer results are cut to 127 characters.
  std::snprintf(lName, sizeof(lName), "%s %u", aBase, aIndex);
  return QvString(lName);
}

QvResult QvDeviceExtension::SetReadOnlyValue(uint32_t aID, int64_t aValue) {
  // The earlier mark is remembered and put back whether or not the set succeeds, so a parameter
  // that was writable stays writable.
  const bool lReadOnly = IsReadOnlyByIndex(GetIndex(aID));
  SetReadOnly(aID, false);
  QvResult lResult = SetParameter(aID, aValue);
  SetReadOnly(aID, lReadOnly);
  return lResult;
}

QvResult QvDeviceExtension::DeviceFailure() const { return SetErrorInfo(GetDevice()); }

bool QvDeviceExtension::IsSlave() const { return GetDevice().IsMulticastSlave(); }

// Flat functions.

namespace {

QvDeviceExtension* Extension(void* aHandle) {
  // The handle must have been made from a QvParameterRepository pointer, as GetDevice below does,
  // because void* keeps no type. Null and other kinds of repository come out as null.
  return dynamic_cast<QvDeviceExtension*>(static_cast<QvParameterRepository*>(aHandle));
}

template <class R, class Member>
R Call(void* aHandle, R aNull, Member&& aMember) noexcept {
  QV_ASSERT(aHandle != 0);
  QvDeviceExtension* lExtension = Extension(aHandle);
  if (lExtension == nullptr) return aNull;
  // The guard is needed because an exception leaving a noexcept function would end the process.
  return QvFlatGuard<R>(aNull, [&]() -> R { return aMember(*lExtension); });
}

}  // namespace

uint32_t QvDeviceExtension_GetType(void* aHandle) noexcept {
  return Call(aHandle, uint32_t(0), [](QvDeviceExtension& aExtension) { return aExtension.GetType(); });
}

void* QvDeviceExtension_GetDevice(void* aHandle) noexcept {
  QvDeviceExtension* lExtension = Extension(aHandle);
  if (lExtension == nullptr) return nullptr;
  return static_cast<QvParameterRepository*>(&lExtension->GetDevice());
}

QvResult QvDeviceExtension_LoadFromDevice(void* aHandle) noexcept {
  return Call(aHandle, QvResult(QV_RESULT_INVALID_ARGUMENT),
              [](QvDeviceExtension& aExtension) { return aExtension.LoadFromDevice(); });
}

QvResult QvDeviceExtension_SaveToDevice(void* aHandle) noexcept {
  return Call(aHandle, QvResult(QV_RESULT_INVALID_ARGUMENT),
              [](QvDeviceExtension& aExtension) { return aExtension.SaveToDevice(); });
}
