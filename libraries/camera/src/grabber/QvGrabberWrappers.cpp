// Flat functions of QvGrabber and QvGrabberExtension. Handles are parameter-repository addresses, so
// the repository and error-record flat functions take them as well; nothing escapes a function.
#include "FlatHandles.h"
#include "QvConfig.h"
#include "QvDevice.h"
#include "QvGrabber.h"
#include "QvGrabberExtension.h"
#include "QvImageBuffer.h"
#include "QvSimpleBuffer.h"
#include "QvXMLDocument.h"
#include "QvCameraInterface.h"

namespace {

using flat_handle::Camera;
using flat_handle::Grabber;
using flat_handle::Handle;
using flat_handle::Repository;

// Null for a null handle and for a repository of another class.
QvGrabberExtension* Extension(void* aHandle) {
  // The cast tests the object's real class, so the handle of a device or a camera gives null
  // instead of a wrongly typed extension.
  return dynamic_cast<QvGrabberExtension*>(Repository(aHandle));
}

// aNull serves twice: as the answer for a missing object and as the fallback handed to the guard.
// Its type also fixes R, which is why callers write uint32_t(0) or static_cast<void*>(nullptr); a
// bare 0 would make R an int. The function is noexcept, so an exception that got past the guard
// would end the program.
template <class Object, class R, class Member>
R Unasserted(Object* aObject, R aNull, Member&& aMember) noexcept {
  if (aObject == nullptr) return aNull;
  return QvFlatGuard<R>(aNull, [&]() -> R { return aMember(*aObject); });
}

// For members that return a value and not a result. The caller cannot tell the fallback from a
// real answer: a count of 0 may mean no extensions or no grabber.
template <class R, class Member>
R GrabberForward(void* aHandle, R aNull, Member&& aMember) noexcept {
  QV_ASSERT(aHandle != 0);
  return Unasserted(Grabber(aHandle), aNull, aMember);
}

// The members that return a result: 18 for a null handle.
template <class Member>
QvResult GrabberOperation(void* aHandle, Member&& aMember) noexcept {
  QV_ASSERT(aHandle != 0);
  QvGrabber* lGrabber = Grabber(aHandle);
  // Without a grabber there is no object to record an error in, so the code is returned bare. An
  // exception in the member gets a different code, so the two cases stay apart for the caller.
  if (lGrabber == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION, [&] { return aMember(*lGrabber); });
}

// A camera argument; a missing one is recorded in the grabber.
template <class Member>
QvResult WithCamera(void* aHandle, void* aCamera, Member&& aMember) noexcept {
  // The camera is looked up inside the grabber operation because the failure is recorded in the
  // grabber. When both handles are bad, the result is therefore the one for the grabber.
  return GrabberOperation(aHandle, [&](QvGrabber& aGrabber) {
    QvCameraInterface* lCamera = Camera(aCamera);
    if (lCamera == nullptr) return QV_FAIL(&aGrabber, "No camera", QV_RESULT_INVALID_ARGUMENT);
    return aMember(aGrabber, *lCamera);
  });
}

// The null test comes before the dereference, so the member can take the buffer by reference and
// need not test it again.
template <class Member>
QvResult WithBuffer(void* aHandle, QvImageBuffer* aBuffer, Member&& aMember) noexcept {
  return GrabberOperation(aHandle, [&](QvGrabber& aGrabber) {
    if (aBuffer == nullptr) return QV_FAIL(&aGrabber, "No image buffer", QV_RESULT_INVALID_ARGUMENT);
    return aMember(aGrabber, *aBuffer);
  });
}

// The document is cast without a class check, unlike the repository handles. The pointer must have
// been made from a QvXMLDocument*; a repository handle of another class would not be noticed here.
template <class Member>
QvResult GrabberWithDocument(void* aHandle, void* aDocument, Member&& aMember) noexcept {
  return GrabberOperation(aHandle, [&](QvGrabber& aGrabber) {
    if (aDocument == nullptr) return QV_FAIL(&aGrabber, "No document", QV_RESULT_INVALID_ARGUMENT);
    return aMember(aGrabber, *static_cast<QvXMLDocument*>(aDocument));
  });
}

// A channel argument: its identifier, with no name.
QvChannel Channel(uint32_t aChannel) { return QvChannel(aChannel, QvString("")); }

}  // namespace

void* QvGrabber_Init(int32_t aMultiChannel, uint32_t aSingleModeChannelID) noexcept {
  return QvFlatGuard<void*>(nullptr, [&]() -> void* {
    // The cast to the repository base comes before the conversion to void*, because a handle is by
    // definition the repository's address. Passing the grabber's own address could differ from it
    // where the class has several bases, and the later cast back from void* would then be wrong.
    return static_cast<QvParameterRepository*>(QV_NEW QvGrabber(aMultiChannel != 0, aSingleModeChannelID));
  });
}

void* QvGrabber_Init2(void* aDevice, int32_t aMultiChannel, uint32_t aSingleModeChannelID) noexcept {
  // A null handle or one of another class ends here with null, before a grabber is allocated. The
  // device has to be checked first because the constructor takes it by reference.
  QvDevice* lDevice = dynamic_cast<QvDevice*>(Repository(aDevice));
  if (lDevice == nullptr) return nullptr;
  return QvFlatGuard<void*>(nullptr, [&]() -> void* {
    return static_cast<QvParameterRepository*>(
        QV_NEW QvGrabber(*lDevice, aMultiChannel != 0, aSingleModeChannelID));
  });
}

// The object is deleted through its repository base, so the handle's class is not checked: the
// handle of another repository would be deleted too. The handle must not be used afterwards. The 0
// is there only because the guard needs a value to return.
void QvGrabber_Destroy(void* aHandle) noexcept {
  QvFlatGuard<int>(0, [&] {
    delete Repository(aHandle);
    return 0;
  });
}

QvResult QvGrabber_LinkTo(void* aHandle, void* aCamera) noexcept {
  return WithCamera(aHandle, aCamera, [](QvGrabber& g, QvCameraInterface& c) { return g.LinkTo(c); });
}

QvResult QvGrabber_UnlinkFrom(void* aHandle, void* aCamera) noexcept {
  return WithCamera(aHandle, aCamera, [](QvGrabber& g, QvCameraInterface& c) { return g.UnlinkFrom(c); });
}

// A missing camera is no error in this query: it counts as not linked, and nothing is recorded in
// the grabber, in contrast to LinkTo and UnlinkFrom.
bool QvGrabber_IsLinkedTo(void* aHandle, void* aCamera) noexcept {
  QvCameraInterface* lCamera = Camera(aCamera);
  return GrabberForward(aHandle, false,
                        [&](QvGrabber& g) { return lCamera != nullptr && g.IsLinkedTo(*lCamera); });
}

uint32_t QvGrabber_GetExtensionCount(void* aHandle) noexcept {
  return GrabberForward(aHandle, uint32_t(0), [](QvGrabber& g) { return g.GetExtensionCount(); });
}

uint32_t QvGrabber_GetExtensionCountByType(void* aHandle, uint32_t aType) noexcept {
  return GrabberForward(aHandle, uint32_t(0), [&](QvGrabber& g) { return g.GetExtensionCountByType(aType); });
}

// The fallback 0 looks the same as an index of 0, so a caller that is unsure whether the extension
// exists should ask QvGrabber_HasExtension first.
uint32_t QvGrabber_GetExtensionIndex(void* aHandle, uint32_t aExtensionID) noexcept {
  return GrabberForward(aHandle, uint32_t(0),
                        [&](QvGrabber& g) { return g.GetExtensionIndex(aExtensionID); });
}

bool QvGrabber_HasExtensionByIndex(void* aHandle, uint32_t aIndex) noexcept {
  return GrabberForward(aHandle, false, [&](QvGrabber& g) { return g.HasExtensionByIndex(aIndex); });
}

bool QvGrabber_HasExtension(void* aHandle, uint32_t aExtensionID) noexcept {
  return GrabberForward(aHandle, false, [&](QvGrabber& g) { return g.HasExtension(aExtensionID); });
}

// Goes to Unasserted directly, so a null grabber handle is answered with null and does not trip
// the assertion that the count and index queries make.
void* QvGrabber_GetExtensionByIndex(void* aHandle, uint32_t aIndex) noexcept {
  return Unasserted(Grabber(aHandle), static_cast<void*>(nullptr),
                    [&](QvGrabber& g) { return Handle(g.GetExtensionByIndex(aIndex)); });
}

// Takes an extension identifier where the function above takes a position; a null grabber handle
// is tolerated in the same way.
void* QvGrabber_GetExtension(void* aHandle, uint32_t aExtensionID) noexcept {
  return Unasserted(Grabber(aHandle), static_cast<void*>(nullptr),
                    [&](QvGrabber& g) { return Handle(g.GetExtension(aExtensionID)); });
}

QvResult QvGrabber_SaveConfig(void* aHandle) noexcept {
  return GrabberOperation(aHandle, [](QvGrabber& g) { return g.SaveConfig(); });
}

QvResult QvGrabber_LoadConfig(void* aHandle) noexcept {
  return GrabberOperation(aHandle, [](QvGrabber& g) { return g.LoadConfig(); });
}

bool QvGrabber_IsConnected(void* aHandle) noexcept {
  return GrabberForward(aHandle, false, [](QvGrabber& g) { return g.IsConnected(); });
}

// The address comes from a reference, so the monitor is not the caller's to delete. It is returned
// as it is and does not pass through Handle, as the device below does.
void* QvGrabber_GetPerformanceMonitor(void* aHandle, uint32_t aChannel) noexcept {
  return GrabberForward(aHandle, static_cast<void*>(nullptr),
                        [&](QvGrabber& g) -> void* { return &g.GetPerformanceMonitor(Channel(aChannel)); });
}

// Handle turns the device pointer into the repository address that the other flat functions
// expect. The grabber hands out a reference, so the caller receives no ownership.
void* QvGrabber_GetDevice(void* aHandle) noexcept {
  return GrabberForward(aHandle, static_cast<void*>(nullptr),
                        [](QvGrabber& g) { return Handle(&g.GetDevice()); });
}

QvResult QvGrabber_Connect(void* aHandle, void* aConfig, uint32_t aFlags) noexcept {
  return GrabberOperation(aHandle, [&](QvGrabber& g) {
    // A null handle and a repository that is not a configuration are treated alike: the failure is
    // recorded in the grabber and no connection is tried.
    const QvConfig* lConfig = dynamic_cast<QvConfig*>(Repository(aConfig));
    if (lConfig == nullptr) return QV_FAIL(&g, "No configuration", QV_RESULT_INVALID_ARGUMENT);
    return g.Connect(*lConfig, aFlags);
  });
}

QvResult QvGrabber_Disconnect(void* aHandle) noexcept {
  return GrabberOperation(aHandle, [](QvGrabber& g) { return g.Disconnect(); });
}

QvResult QvGrabber_Grab(void* aHandle, uint32_t aChannel, QvImageBuffer* aBuffer, uint32_t aFlags) noexcept {
  return WithBuffer(aHandle, aBuffer,
                    [&](QvGrabber& g, QvImageBuffer& b) { return g.Grab(Channel(aChannel), b, aFlags); });
}

// The buffer arrives as void* and is cast without a check, so it must be the address of a
// QvSimpleBuffer. Image buffers go through QvGrabber_Grab, where the parameter type lets the
// compiler check them.
QvResult QvGrabber_GrabSimple(void* aHandle, uint32_t aChannel, void* aBuffer, uint32_t aFlags) noexcept {
  return GrabberOperation(aHandle, [&](QvGrabber& g) {
    if (aBuffer == nullptr) return QV_FAIL(&g, "No buffer", QV_RESULT_INVALID_ARGUMENT);
    return g.Grab(Channel(aChannel), *static_cast<QvSimpleBuffer*>(aBuffer), aFlags);
  });
}

// None of the pointers is tested here, in contrast to the two functions above; null or not, they
// reach the grabber's own Grab unchanged. aSize has to describe the memory at aBuffer, because
// nothing here can check it.
QvResult QvGrabber_GrabUser(void* aHandle, uint32_t aChannel, uint8_t* aBuffer, uint32_t aSize,
                            QvResultEvent* aEvent, DriverSharedMemory* aSharedMemory, uint32_t aFlags,
                            DataReceiverSetting* aSetting) noexcept {
  return GrabberOperation(aHandle, [&](QvGrabber& g) {
    return g.Grab(Channel(aChannel), aBuffer, aSize, aEvent, aSharedMemory, aFlags, aSetting);
  });
}

QvResult QvGrabber_AbortGrab(void* aHandle, uint32_t aChannel) noexcept {
  return GrabberOperation(aHandle, [&](QvGrabber& g) { return g.AbortGrab(Channel(aChannel)); });
}

QvResult QvGrabber_StartGrabbing(void* aHandle, uint32_t aChannel, QvImageBuffer* aBuffer,
                                 uint32_t aFlags) noexcept {
  return WithBuffer(aHandle, aBuffer, [&](QvGrabber& g, QvImageBuffer& b) {
    return g.StartGrabbing(Channel(aChannel), b, aFlags);
  });
}

QvResult QvGrabber_StopGrabbing(void* aHandle, uint32_t aChannel) noexcept {
  return GrabberOperation(aHandle, [&](QvGrabber& g) { return g.StopGrabbing(Channel(aChannel)); });
}

// False also stands for a missing grabber or a failed query, so it does not prove that the channel
// exists.
bool QvGrabber_IsGrabbing(void* aHandle, uint32_t aChannel) noexcept {
  return GrabberForward(aHandle, false, [&](QvGrabber& g) { return g.IsGrabbing(Channel(aChannel)); });
}

// The flag is an integer at this boundary and any non-zero value means true, so 2 and -1 start at
// once just as 1 does.
QvResult QvGrabber_StartContinuous(void* aHandle, uint32_t aChannel, int32_t aStartNow,
                                   uint32_t aFlags) noexcept {
  return GrabberOperation(
      aHandle, [&](QvGrabber& g) { return g.StartContinuous(Channel(aChannel), aStartNow != 0, aFlags); });
}

QvResult QvGrabber_StopContinuous(void* aHandle, uint32_t aChannel) noexcept {
  return GrabberOperation(aHandle, [&](QvGrabber& g) { return g.StopContinuous(Channel(aChannel)); });
}

// The quantity is eight bits wide: a caller that passes 256 has it converted to 0 before this
// function sees it.
QvResult QvGrabber_Trigger(void* aHandle, uint32_t aChannel, uint32_t aFlags, uint8_t aQuantity) noexcept {
  return GrabberOperation(aHandle,
                          [&](QvGrabber& g) { return g.Trigger(Channel(aChannel), aFlags, aQuantity); });
}

QvResult QvGrabber_StartRecording(void* aHandle, uint32_t aChannel, uint32_t aFlags) noexcept {
  return GrabberOperation(aHandle, [&](QvGrabber& g) { return g.StartRecording(Channel(aChannel), aFlags); });
}

QvResult QvGrabber_StopRecording(void* aHandle, uint32_t aChannel) noexcept {
  return GrabberOperation(aHandle, [&](QvGrabber& g) { return g.StopRecording(Channel(aChannel)); });
}

bool QvGrabber_IsRecording(void* aHandle, uint32_t aChannel) noexcept {
  return GrabberForward(aHandle, false, [&](QvGrabber& g) { return g.IsRecording(Channel(aChannel)); });
}

QvResult QvGrabber_SaveToXML(void* aHandle, void* aDocument) noexcept {
  return GrabberWithDocument(aHandle, aDocument,
                             [](QvGrabber& g, QvXMLDocument& d) { return g.SaveToXML(d); });
}

QvResult QvGrabber_LoadFromXML(void* aHandle, void* aDocument) noexcept {
  return GrabberWithDocument(aHandle, aDocument,
                             [](QvGrabber& g, QvXMLDocument& d) { return g.LoadFromXML(d); });
}

// The window is an opaque pointer and is passed on untouched, null included.
QvResult QvGrabber_ShowDialog(void* aHandle, void* aParentWindow) noexcept {
  return GrabberOperation(aHandle, [&](QvGrabber& g) { return g.ShowDialog(aParentWindow); });
}

// Extensions.

uint32_t QvGrabberExtension_GetType(void* aHandle) noexcept {
  // The assertion catches only a null handle. A handle of another class passes it and is answered
  // with 0 by the null extension.
  QV_ASSERT(aHandle != 0);
  return Unasserted(Extension(aHandle), uint32_t(0), [](QvGrabberExtension& e) { return e.GetType(); });
}

// Uses GetGrabberPointer because an extension may have no grabber, in which case GetGrabber would
// assert and dereference null. There is no assertion on the handle either.
void* QvGrabberExtension_GetGrabber(void* aHandle) noexcept {
  return Unasserted(Extension(aHandle), static_cast<void*>(nullptr),
                    [](QvGrabberExtension& e) { return Handle(e.GetGrabberPointer()); });
}

// A null extension gives the invalid-argument code; it is not recorded, as there is no extension
// to hold it. Writing the code as QvResult makes the deduced return type match the member's.
QvResult QvGrabberExtension_LoadFromGrabber(void* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  return Unasserted(Extension(aHandle), QvResult(QV_RESULT_INVALID_ARGUMENT),
                    [](QvGrabberExtension& e) { return e.LoadFromGrabber(); });
}

QvResult QvGrabberExtension_SaveToGrabber(void* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  return Unasserted(Extension(aHandle), QvResult(QV_RESULT_INVALID_ARGUMENT),
                    [](QvGrabberExtension& e) { return e.SaveToGrabber(); });
}
