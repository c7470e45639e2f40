// Flat functions of QvCameraInterface and QvCameraRegistry; nothing escapes them.
#include <cstring>

#include "FlatHandles.h"
#include "QvCameraInterface.h"
#include "QvCameraRegistry.h"
#include "QvImageBuffer.h"
#include "QvXMLDocument.h"

namespace {

using flat_handle::Camera;
using flat_handle::Grabber;
using flat_handle::Handle;
using flat_handle::Repository;

// Runs aMember on the camera behind the handle and gives aNull both for a null handle and as the
// guard's fallback for an exception. The caller cannot tell these from a real answer of the same
// value, so functions that must report errors use CameraOperation instead.
template <class R, class Member>
R CameraForward(void* aHandle, R aNull, Member&& aMember) noexcept {
  QV_ASSERT(aHandle != 0);
  QvCameraInterface* lCamera = Camera(aHandle);
  if (lCamera == nullptr) return aNull;
  return QvFlatGuard<R>(aNull, [&]() -> R { return aMember(*lCamera); });
}

// The counterpart for results: a null handle and an exception give different codes. aMember must
// return QvResult on all its paths.
template <class Member>
QvResult CameraOperation(void* aHandle, Member&& aMember) noexcept {
  QV_ASSERT(aHandle != 0);
  QvCameraInterface* lCamera = Camera(aHandle);
  if (lCamera == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION, [&] { return aMember(*lCamera); });
}

// The document is checked inside the camera call, so a missing one is also recorded as the
// camera's error. The pointer is cast without a check and must have been a QvXMLDocument pointer
// when it became a void pointer.
template <class Member>
QvResult CameraWithDocument(void* aHandle, void* aDocument, Member&& aMember) noexcept {
  return CameraOperation(aHandle, [&](QvCameraInterface& c) {
    if (aDocument == nullptr) return QV_FAIL(&c, "No document", QV_RESULT_INVALID_ARGUMENT);
    return aMember(c, *static_cast<QvXMLDocument*>(aDocument));
  });
}

// A plain cast, so the handle must be exactly the pointer that QvCameraRegistry_Init returned.
// Camera handles go through the flat_handle functions instead, and the two kinds must not be
// mixed.
QvCameraRegistry* Registry(void* aHandle) { return static_cast<QvCameraRegistry*>(aHandle); }

// As CameraForward, for a registry handle: aNull serves both the null handle and the guard's
// fallback.
template <class R, class Member>
R RegistryCall(void* aHandle, R aNull, Member&& aMember) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return aNull;
  return QvFlatGuard<R>(aNull, [&]() -> R { return aMember(*Registry(aHandle)); });
}

// With a single fallback value, an exception in a registry call comes out as an invalid argument,
// unlike in CameraOperation, which has a code of its own for it.
template <class Member>
QvResult RegistryOperation(void* aHandle, Member&& aMember) noexcept {
  return RegistryCall(aHandle, QvResult(QV_RESULT_INVALID_ARGUMENT), aMember);
}

// The narrow text with its zero when it fits; the buffer untouched otherwise.
QvResult CopyText(const QvString& aText, char* aBuffer, uint32_t aSize) {
  const size_t lLength = strlen(aText.c_str());
  // The size counts the final zero: a text of 5 characters needs a buffer of 6, and with 5 it is
  // refused. A size of 0 is refused for every text, even an empty one.
  if (lLength >= aSize) return QV_RESULT_BUFFER_TOO_SMALL;
  memcpy(aBuffer, aText.c_str(), lLength + 1);
  return QV_RESULT_OK;
}

// The getter's own failure is returned before anything is copied, so the buffer changes only on
// success.
template <class Getter>
QvResult GetText(void* aHandle, char* aBuffer, uint32_t aSize, Getter&& aGetter) noexcept {
  return RegistryOperation(aHandle, [&](QvCameraRegistry& r) {
    if (aBuffer == nullptr) return QvResult(QV_RESULT_INVALID_ARGUMENT);
    QvString lText;
    const QvResult lResult = aGetter(r, lText);
    return lResult != QV_RESULT_OK ? lResult : CopyText(lText, aBuffer, aSize);
  });
}

// A null aCamera is passed on as null, so that CreateCamera itself answers for it. Otherwise the
// output is written whatever the result: null when no camera was made, and a handle even if a
// camera came together with a failing result.
QvResult CreateAt(QvCameraRegistry& aRegistry, void** aCamera, void* aGrabber) {
  QvCameraInterface* lCamera = nullptr;
  const QvResult lResult = aRegistry.CreateCamera(aCamera == nullptr ? nullptr : &lCamera, Grabber(aGrabber));
  if (aCamera != nullptr) *aCamera = lCamera == nullptr ? nullptr : Handle(lCamera);
  return lResult;
}

}  // namespace

void QvCameraInterface_Destroy(void* aHandle) noexcept {
  // The guard needs a callable that returns a value, so the 0 only fills that place. The object is
  // deleted through the type that Repository gives, not as a QvCameraInterface.
  QvFlatGuard<int>(0, [&] {
    delete Repository(aHandle);
    return 0;
  });
}

// The camera must still have its grabber, as GetGrabber dereferences it. The pointer goes through
// Handle, so it has the form that the other flat functions expect.
void* QvCameraInterface_GetGrabber(void* aHandle) noexcept {
  return CameraForward(aHandle, static_cast<void*>(nullptr),
                       [](QvCameraInterface& c) { return Handle(&c.GetGrabber()); });
}

QvResult QvCameraInterface_GetLimits(void* aHandle, QvCameraLimits* aLimits) noexcept {
  return CameraOperation(aHandle, [&](QvCameraInterface& c) {
    // QvResult is spelled out in both returns because a lambda without a declared return type
    // needs the same type in each of them. The caller receives a copy of the limits that does not
    // depend on the camera's lifetime.
    if (aLimits == nullptr) return QvResult(QV_RESULT_INVALID_ARGUMENT);
    *aLimits = c.GetLimits();
    return QvResult(QV_RESULT_OK);
  });
}

// The flag is an integer for C callers; any nonzero value, such as 2 or -1, counts as true.
QvResult QvCameraInterface_UpdateToCamera(void* aHandle, int32_t aFlag) noexcept {
  return CameraOperation(aHandle, [&](QvCameraInterface& c) { return c.UpdateToCamera(aFlag != 0); });
}

QvResult QvCameraInterface_LocalUpdate(void* aHandle, int32_t aFlag) noexcept {
  return CameraOperation(aHandle, [&](QvCameraInterface& c) { return c.LocalUpdate(aFlag != 0); });
}

QvResult QvCameraInterface_SaveToXML(void* aHandle, void* aDocument) noexcept {
  return CameraWithDocument(aHandle, aDocument,
                            [](QvCameraInterface& c, QvXMLDocument& d) { return c.SaveToXML(d); });
}

QvResult QvCameraInterface_LoadFromXML(void* aHandle, void* aDocument) noexcept {
  return CameraWithDocument(aHandle, aDocument,
                            [](QvCameraInterface& c, QvXMLDocument& d) { return c.LoadFromXML(d); });
}

QvResult QvCameraInterface_ShowDialog(void* aHandle, void* aParentWindow) noexcept {
  return CameraOperation(aHandle, [&](QvCameraInterface& c) { return c.ShowDialog(aParentWindow); });
}

// false also stands for a null handle or an exception, so it does not prove that the camera lacks
// the type.
bool QvCameraInterface_SupportsPixelType(void* aHandle, PixelTypeID aPixelType, uint8_t aTaps) noexcept {
  return CameraForward(aHandle, false,
                       [&](QvCameraInterface& c) { return c.SupportsPixelType(aPixelType, aTaps); });
}

QvResult QvCameraInterface_GetEffectivePixelType(void* aHandle, PixelTypeID* aPixelType) noexcept {
  return CameraOperation(aHandle, [&](QvCameraInterface& c) {
    if (aPixelType == nullptr) return QV_FAIL(&c, "No pixel type", QV_RESULT_INVALID_ARGUMENT);
    return c.GetEffectivePixelType(*aPixelType);
  });
}

QvResult QvCameraInterface_SetupBuffer(void* aHandle, QvImageBuffer* aBuffer) noexcept {
  return CameraOperation(aHandle, [&](QvCameraInterface& c) {
    if (aBuffer == nullptr) return QV_FAIL(&c, "No image buffer", QV_RESULT_INVALID_ARGUMENT);
    return c.SetupBuffer(*aBuffer);
  });
}

// Gives the address of the filter that the camera returns by reference, not a copy; the caller
// does not own it and must not free it.
QvRGBFilter* QvCameraInterface_GetRGBFilter(void* aHandle) noexcept {
  return CameraForward(aHandle, static_cast<QvRGBFilter*>(nullptr),
                       [](QvCameraInterface& c) { return &c.GetRGBFilter(); });
}

QvResult QvCameraInterface_ResetCamera(void* aHandle) noexcept {
  return CameraOperation(aHandle, [](QvCameraInterface& c) { return c.ResetCamera(); });
}

// The registry.

void* QvCameraRegistry_Init(void) noexcept {
  // The lambda converts the exact QvCameraRegistry pointer to void, which is what the cast in
  // Registry undoes. Null means that construction failed; any other result is to be freed with
  // QvCameraRegistry_Destroy.
  return QvFlatGuard<void*>(nullptr, []() -> void* { return QV_NEW QvCameraRegistry(); });
}

// Null is accepted here without an assertion, since deleting a null pointer does nothing.
void QvCameraRegistry_Destroy(void* aHandle) noexcept {
  QvFlatGuard<int>(0, [&] {
    delete Registry(aHandle);
    return 0;
  });
}

// The identifier is computed by a static function without the registry object, yet a null handle
// still gives 0.
uint32_t QvCameraRegistry_GetCameraID(void* aHandle, uint8_t aModuleID, uint8_t aSubModuleID) noexcept {
  return RegistryCall(aHandle, uint32_t(0), [&](QvCameraRegistry&) {
    return QvCameraRegistry::GetCameraID(aModuleID, aSubModuleID);
  });
}

QvResult QvCameraRegistry_SelectCamera(void* aHandle, void* aParentWindow, uint32_t aID) noexcept {
  return RegistryOperation(aHandle, [&](QvCameraRegistry& r) { return r.SelectCamera(aParentWindow, aID); });
}

uint32_t QvCameraRegistry_CountCameras(void* aHandle) noexcept {
  return RegistryCall(aHandle, uint32_t(0), [](QvCameraRegistry& r) { return r.CountCameras(); });
}

uint32_t QvCameraRegistry_CountCamerasByID(void* aHandle, uint32_t aID) noexcept {
  return RegistryCall(aHandle, uint32_t(0), [&](QvCameraRegistry& r) { return r.CountCameras(aID); });
}

// A null name matches nothing and counts as 0; it is not passed on, as a QvString would be made
// from it.
uint32_t QvCameraRegistry_CountCamerasByName(void* aHandle, const char* aName) noexcept {
  return RegistryCall(aHandle, uint32_t(0), [&](QvCameraRegistry& r) {
    return aName == nullptr ? 0 : r.CountCameras(QvString(aName));
  });
}

QvResult QvCameraRegistry_FindCameraByID(void* aHandle, uint32_t aID) noexcept {
  return RegistryOperation(aHandle, [&](QvCameraRegistry& r) { return r.FindCamera(aID); });
}

QvResult QvCameraRegistry_FindCameraByName(void* aHandle, const char* aName) noexcept {
  return RegistryOperation(aHandle, [&](QvCameraRegistry& r) {
    return aName == nullptr ? QvResult(QV_RESULT_INVALID_ARGUMENT) : r.FindCamera(QvString(aName));
  });
}

// With a valid cursor the search goes on after it: a C loop over the matches then ends.
QvResult QvCameraRegistry_FindNextCameraByID(void* aHandle, uint32_t aID) noexcept {
  return RegistryOperation(aHandle, [&](QvCameraRegistry& r) {
    // lName is only a probe: GetName succeeding shows that the cursor stands on a camera, and the
    // text is dropped. Without a valid cursor the first call starts the search with FindCamera, so
    // a loop needs no separate first step.
    QvString lName;
    return r.GetName(lName) == QV_RESULT_OK ? r.FindNextCamera(aID) : r.FindCamera(aID);
  });
}

QvResult QvCameraRegistry_FindNextCameraByName(void* aHandle, const char* aName) noexcept {
  return RegistryOperation(aHandle, [&](QvCameraRegistry& r) {
    // Checked before the cursor is probed, so a null name leaves the registry's position alone.
    if (aName == nullptr) return QvResult(QV_RESULT_INVALID_ARGUMENT);
    QvString lName;
    const QvString lWanted(aName);
    return r.GetName(lName) == QV_RESULT_OK ? r.FindNextCamera(lWanted) : r.FindCamera(lWanted);
  });
}

QvResult QvCameraRegistry_GotoFirstCamera(void* aHandle) noexcept {
  return RegistryOperation(aHandle, [](QvCameraRegistry& r) { return r.GotoFirstCamera(); });
}

QvResult QvCameraRegistry_GotoNextCamera(void* aHandle) noexcept {
  return RegistryOperation(aHandle, [](QvCameraRegistry& r) { return r.GotoNextCamera(); });
}

// A null output pointer is refused before the registry is asked; the two module functions below do
// the same.
QvResult QvCameraRegistry_GetID(void* aHandle, uint32_t* aID) noexcept {
  return RegistryOperation(aHandle, [&](QvCameraRegistry& r) {
    return aID == nullptr ? QvResult(QV_RESULT_INVALID_ARGUMENT) : r.GetID(*aID);
  });
}

QvResult QvCameraRegistry_GetModuleID(void* aHandle, uint8_t* aID) noexcept {
  return RegistryOperation(aHandle, [&](QvCameraRegistry& r) {
    return aID == nullptr ? QvResult(QV_RESULT_INVALID_ARGUMENT) : r.GetModuleID(*aID);
  });
}

QvResult QvCameraRegistry_GetSubModuleID(void* aHandle, uint8_t* aID) noexcept {
  return RegistryOperation(aHandle, [&](QvCameraRegistry& r) {
    return aID == nullptr ? QvResult(QV_RESULT_INVALID_ARGUMENT) : r.GetSubModuleID(*aID);
  });
}

// Creates the camera at the registry's current position, so a find or goto call must have set it
// before.
QvResult QvCameraRegistry_CreateCamera(void* aHandle, void** aCamera, void* aGrabber) noexcept {
  return RegistryOperation(aHandle, [&](QvCameraRegistry& r) { return CreateAt(r, aCamera, aGrabber); });
}

QvResult QvCameraRegistry_CreateCameraEx(void* aHandle, const char* aName, void** aCamera,
                                         void* aGrabber) noexcept {
  return RegistryOperation(aHandle, [&](QvCameraRegistry& r) {
    if (aName == nullptr) return QvResult(QV_RESULT_INVALID_ARGUMENT);
    // The search moves the registry's cursor and leaves it there for later calls. When it fails,
    // its result is returned and aCamera is not written, so callers should set their handle to
    // null beforehand.
    const QvResult lResult = r.FindCamera(QvString(aName));
    return lResult != QV_RESULT_OK ? lResult : CreateAt(r, aCamera, aGrabber);
  });
}

// A buffer that is too small is reported without the length needed; the caller has to try again
// with a larger one.
QvResult QvCameraRegistry_GetName(void* aHandle, char* aBuffer, uint32_t aSize) noexcept {
  return GetText(aHandle, aBuffer, aSize, [](QvCameraRegistry& r, QvString& t) { return r.GetName(t); });
}

QvResult QvCameraRegistry_GetCompanyName(void* aHandle, char* aBuffer, uint32_t aSize) noexcept {
  return GetText(aHandle, aBuffer, aSize,
                 [](QvCameraRegistry& r, QvString& t) { return r.GetCompanyName(t); });
}
