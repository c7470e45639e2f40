// Flat interface of the engine: each entry forwards to the operation of the same name.
#include "QvEngine.h"
#include "QvEngineExtension.h"

namespace {

// A null handle gives aOnNull; anything thrown gives aOnNull as well.
template <class R, class Body>
R Forward(QvEngine* aHandle, R aOnNull, Body&& aBody) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return aOnNull;
  // The handle becomes a reference only after the null check, so the bodies need no check of their
  // own. They run before Forward returns, which is why callers can capture their arguments by
  // reference.
  return QvFlatGuard<R>(aOnNull, [&] { return aBody(*aHandle); });
}

// Counterpart of Forward for operations without a result. QvFlatGuard needs a value, so the body
// returns a 0 that is dropped, and the caller learns nothing of a null handle or an exception.
template <class Body>
void Set(QvEngine* aHandle, Body&& aBody) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return;
  QvFlatGuard<int>(0, [&] {
    aBody(*aHandle);
    return 0;
  });
}

}  // namespace

void QvEngine_Destroy(QvEngine* aHandle) noexcept {
  // Does not go through Set, because a null handle is allowed here: deleting null does nothing, so
  // there is no assertion.
  QvFlatGuard<int>(0, [&] {
    delete aHandle;
    return 0;
  });
}

bool QvEngine_IsConnected(QvEngine* aHandle) noexcept {
  // R is deduced as bool from the literal. A false result can mean a null handle or an exception
  // as well as an engine that is not connected.
  return Forward(aHandle, false, [](QvEngine& aEngine) { return aEngine.IsConnected(); });
}

QvResult QvEngine_SetMaximumBandwidth(QvEngine* aHandle, uint32_t aMaxBandwidth) noexcept {
  // An exception is reported as QV_RESULT_INVALID_ARGUMENT too, unlike the flat functions of
  // QvEngineExtension, which return QV_RESULT_UNEXPECTED_EXCEPTION.
  return Forward<QvResult>(aHandle, QV_RESULT_INVALID_ARGUMENT,
                           [&](QvEngine& aEngine) { return aEngine.SetMaximumBandwidth(aMaxBandwidth); });
}

uint32_t QvEngine_GetMaximumBandwidth(QvEngine* aHandle) noexcept {
  // The result type is spelled out because a plain 0 would make R an int.
  return Forward<uint32_t>(aHandle, 0, [](QvEngine& aEngine) { return aEngine.GetMaximumBandwidth(); });
}

void QvEngine_SetBlockID(QvEngine* aHandle, uint32_t aBlockID) noexcept {
  Set(aHandle, [&](QvEngine& aEngine) { aEngine.SetBlockID(aBlockID); });
}

uint32_t QvEngine_GetBlockID(QvEngine* aHandle) noexcept {
  // A caller cannot tell the 0 of a null handle from a block ID that is 0.
  return Forward<uint32_t>(aHandle, 0, [](QvEngine& aEngine) { return aEngine.GetBlockID(); });
}

void QvEngine_SetModuleID(QvEngine* aHandle, unsigned char aModuleID) noexcept {
  Set(aHandle, [&](QvEngine& aEngine) { aEngine.SetModuleID(aModuleID); });
}

unsigned char QvEngine_GetModuleID(QvEngine* aHandle) noexcept {
  return Forward<unsigned char>(aHandle, 0, [](QvEngine& aEngine) { return aEngine.GetModuleID(); });
}

void QvEngine_SetSubID(QvEngine* aHandle, unsigned char aSubID) noexcept {
  Set(aHandle, [&](QvEngine& aEngine) { aEngine.SetSubID(aSubID); });
}

unsigned char QvEngine_GetSubID(QvEngine* aHandle) noexcept {
  return Forward<unsigned char>(aHandle, 0, [](QvEngine& aEngine) { return aEngine.GetSubID(); });
}

void QvEngine_SetVersionMajor(QvEngine* aHandle, unsigned char aVersion) noexcept {
  Set(aHandle, [&](QvEngine& aEngine) { aEngine.SetVersionMajor(aVersion); });
}

unsigned char QvEngine_GetVersionMajor(QvEngine* aHandle) noexcept {
  return Forward<unsigned char>(aHandle, 0, [](QvEngine& aEngine) { return aEngine.GetVersionMajor(); });
}

void QvEngine_SetVersionMinor(QvEngine* aHandle, unsigned char aVersion) noexcept {
  Set(aHandle, [&](QvEngine& aEngine) { aEngine.SetVersionMinor(aVersion); });
}

unsigned char QvEngine_GetVersionMinor(QvEngine* aHandle) noexcept {
  return Forward<unsigned char>(aHandle, 0, [](QvEngine& aEngine) { return aEngine.GetVersionMinor(); });
}

unsigned short QvEngine_GetMulticastGroup(QvEngine* aHandle) noexcept {
  return Forward<unsigned short>(aHandle, 0, [](QvEngine& aEngine) { return aEngine.GetMulticastGroup(); });
}

unsigned short QvEngine_GetPacketSize(QvEngine* aHandle) noexcept {
  return Forward<unsigned short>(aHandle, 0, [](QvEngine& aEngine) { return aEngine.GetPacketSize(); });
}

QvResult QvEngine_Connect(QvEngine* aHandle, const QvAdapterID* aAdapterID) noexcept {
  // Checked here and not in Forward, because the body dereferences the ID to call the overload
  // that takes a reference.
  QV_ASSERT(aAdapterID != 0);
  if (aAdapterID == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return Forward<QvResult>(aHandle, QV_RESULT_INVALID_ARGUMENT,
                           [&](QvEngine& aEngine) { return aEngine.Connect(*aAdapterID); });
}

QvResult QvEngine_ConnectIndex(QvEngine* aHandle, uint32_t aIndex) noexcept {
  // The uint32_t argument picks the index overload of Connect; the flat name differs because C
  // linkage style functions cannot rely on the class's overloads.
  return Forward<QvResult>(aHandle, QV_RESULT_INVALID_ARGUMENT,
                           [&](QvEngine& aEngine) { return aEngine.Connect(aIndex); });
}

QvResult QvEngine_Disconnect(QvEngine* aHandle) noexcept {
  return Forward<QvResult>(aHandle, QV_RESULT_INVALID_ARGUMENT,
                           [](QvEngine& aEngine) { return aEngine.Disconnect(); });
}

QvResult QvEngine_SendData(QvEngine* aHandle, const void* aBuffer, uint32_t aBufferSize, uint32_t aAddress,
                           unsigned short aPort, QvResultEvent* aEvent, QvEngineSharedMemory* aSharedMemory,
                           bool aConcurrent) noexcept {
  // Only the handle is checked here; buffer, event and shared memory reach the engine as given. On
  // a null handle aEvent is not signalled, so the caller must look at the result before waiting on
  // it.
  return Forward<QvResult>(aHandle, QV_RESULT_INVALID_ARGUMENT, [&](QvEngine& aEngine) {
    return aEngine.SendData(aBuffer, aBufferSize, aAddress, aPort, aEvent, aSharedMemory, aConcurrent);
  });
}

QvResult QvEngine_ConnectExtension(QvEngine* aHandle, QvEngineExtension* aExtension) noexcept {
  // This entry does not itself set the extension's mEngine. QvEngineExtension::Connect sets it
  // before it calls this same engine operation.
  return Forward<QvResult>(aHandle, QV_RESULT_INVALID_ARGUMENT,
                           [&](QvEngine& aEngine) { return aEngine.ConnectExtension(aExtension); });
}

QvResult QvEngine_DisconnectExtension(QvEngine* aHandle, QvEngineExtension* aExtension) noexcept {
  // Likewise, clearing mEngine is done by QvEngineExtension::Disconnect, not by this entry.
  return Forward<QvResult>(aHandle, QV_RESULT_INVALID_ARGUMENT,
                           [&](QvEngine& aEngine) { return aEngine.DisconnectExtension(aExtension); });
}
