// Flat functions of QvConfig. The handle is the parameter-repository pointer of the configuration, so
// that the QvParameterRepository_ functions take it as well.
#include "QvConfig.h"
#include "QvXMLDocument.h"

namespace {

// Null for a null handle and for a repository that is no configuration.
QvConfig* Config(void* aHandle) {
  // The void pointer goes back first to the type it was made from in QvConfig_Init; only from
  // there can dynamic_cast test whether the object is a QvConfig.
  return dynamic_cast<QvConfig*>(static_cast<QvParameterRepository*>(aHandle));
}

// Runs aOperation on the configuration behind the handle; a handle that yields none ends with
// QV_RESULT_INVALID_ARGUMENT before the operation starts. The callers are noexcept, so an
// exception escaping from here would terminate the process.
template <class Operation>
QvResult OnConfig(void* aHandle, Operation aOperation) {
  QV_ASSERT(aHandle != 0);
  QvConfig* lConfig = Config(aHandle);
  if (lConfig == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION, [&] { return aOperation(*lConfig); });
}

}  // namespace

void* QvConfig_Init(void) noexcept {
  // The cast to the base comes before the conversion to void*, as the address of that base may
  // differ from the QvConfig's own.
  return QvFlatGuard<void*>(nullptr,
                            []() -> void* { return static_cast<QvParameterRepository*>(QV_NEW QvConfig()); });
}

// A null handle does nothing, as the device's Destroy: a caller's clean-up path may pass one.
void QvConfig_Destroy(void* aHandle) noexcept { delete static_cast<QvParameterRepository*>(aHandle); }

QvResult QvConfig_Copy(void* aSrc, void* aDest) noexcept {
  QV_ASSERT(aSrc != 0);
  QV_ASSERT(aDest != 0);
  QvConfig* lSrc = Config(aSrc);
  QvConfig* lDest = Config(aDest);
  // Both handles are checked before the copy, which begins by emptying the destination.
  if (lSrc == nullptr || lDest == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION, [&] { return QvConfig::Copy(*lSrc, *lDest); });
}

QvResult QvConfig_AddDevice(void* aHandle) noexcept {
  return OnConfig(aHandle, [](QvConfig& aConfig) { return aConfig.AddDevice(); });
}

// With the second of three devices current, one call makes the third current, the next leaves none
// current, and a further one returns QV_RESULT_NO_SELECTED_ITEM.
QvResult QvConfig_DeleteDevice(void* aHandle) noexcept {
  return OnConfig(aHandle, [](QvConfig& aConfig) { return aConfig.DeleteDevice(); });
}

QvResult QvConfig_FindDeviceByName(void* aHandle, const char* aName) noexcept {
  // Checked here because the QvString is built from aName inside the operation.
  if (aName == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return OnConfig(aHandle, [&](QvConfig& aConfig) { return aConfig.FindDeviceByName(QvString(aName)); });
}

QvResult QvConfig_GoFirst(void* aHandle) noexcept {
  return OnConfig(aHandle, [](QvConfig& aConfig) { return aConfig.GoFirst(); });
}

QvResult QvConfig_GoLast(void* aHandle) noexcept {
  return OnConfig(aHandle, [](QvConfig& aConfig) { return aConfig.GoLast(); });
}

QvResult QvConfig_GoNext(void* aHandle) noexcept {
  return OnConfig(aHandle, [](QvConfig& aConfig) { return aConfig.GoNext(); });
}

QvResult QvConfig_GoPrevious(void* aHandle) noexcept {
  return OnConfig(aHandle, [](QvConfig& aConfig) { return aConfig.GoPrevious(); });
}

QvResult QvConfig_LoadFromXML(void* aHandle, void* aDocument) noexcept {
  if (aDocument == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return OnConfig(aHandle, [&](QvConfig& aConfig) {
    // Nothing checks this cast: aDocument must have been a QvXMLDocument pointer when it became
    // void*. A load that fails while reading keeps the present devices.
    return aConfig.LoadFromXML(*static_cast<QvXMLDocument*>(aDocument));
  });
}

QvResult QvConfig_SaveToXML(void* aHandle, void* aDocument, int aFlag) noexcept {
  if (aDocument == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return OnConfig(aHandle, [&](QvConfig& aConfig) {
    return aConfig.SaveToXML(*static_cast<QvXMLDocument*>(aDocument), aFlag != 0);
  });
}
