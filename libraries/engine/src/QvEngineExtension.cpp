// QvEngineExtension: binding to one engine, hooks that do nothing, and the flat interface.
#include "QvEngineExtension.h"

#include "QvEngine.h"

// Ties an extension object to one engine at a time and offers the same operations as flat
// functions. Connect sets mEngine and then registers with the engine, and Disconnect undoes both,
// so mEngine is null whenever the extension is unbound. The hooks here are empty defaults that a
// derived class replaces where it needs to. The flat functions check the handle and run the call
// inside QvFlatGuard.
QvEngineExtension::QvEngineExtension() : mEngine(nullptr), mInternal(nullptr) {}

QvEngineExtension::~QvEngineExtension() {
  // Derived members are already destroyed here, so a derived class whose hooks use its own state
  // has to disconnect in its own destructor.
  if (mEngine != nullptr) Disconnect();
  QV_ASSERT(mEngine == 0);
  QV_ASSERT(mInternal == 0);
}

bool QvEngineExtension::IsValid() const { return true; }

QvResult QvEngineExtension::Connect(QvEngine* aEngine) {
  QV_ASSERT(aEngine != 0);
  if (aEngine == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  // A second Connect is refused, even to the same engine, and leaves the existing binding as it
  // was.
  if (mEngine != nullptr) return QV_RESULT_STATE_ERROR;
  // Bound before the engine lists it: from then on the engine's thread may call its hooks, which
  // reach the engine through mEngine.
  mEngine = aEngine;
  QvResult lResult = aEngine->ConnectExtension(this);
  if (lResult != QV_RESULT_OK) mEngine = nullptr;
  return lResult;
}

QvResult QvEngineExtension::Disconnect() {
  if (mEngine == nullptr) return QV_RESULT_NOT_CONNECTED;
  QvResult lResult = mEngine->DisconnectExtension(this);
  // The binding is dropped even when the engine reports a failure, so a repeated call returns
  // QV_RESULT_NOT_CONNECTED.
  mEngine = nullptr;
  return lResult;
}

bool QvEngineExtension::OnAction(const unsigned char*, uint32_t, uint32_t, unsigned short) { return false; }
void QvEngineExtension::OnConfigRead(uint32_t) {}
void QvEngineExtension::OnConfigWrite(uint32_t) {}
void QvEngineExtension::OnModuleReset() {}
void QvEngineExtension::OnRegisterRead(uint32_t) {}
void QvEngineExtension::OnRegisterWrite(uint32_t) {}
void QvEngineExtension::OnUnknownAction(const unsigned char*, uint32_t, uint32_t, unsigned short) {}
void QvEngineExtension::OnChannelAction(uint32_t, const unsigned char*, uint32_t, uint32_t, unsigned short) {}

void QvEngineExtension_Destroy(QvEngineExtension* aHandle) noexcept {
  QvFlatGuard<int>(0, [&] {
    delete aHandle;
    return 0;
  });
}

bool QvEngineExtension_IsValid(QvEngineExtension* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return false;
  return QvFlatGuard<bool>(false, [&] { return aHandle->IsValid(); });
}

QvResult QvEngineExtension_Connect(QvEngineExtension* aHandle, QvEngine* aEngine) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION, [&] { return aHandle->Connect(aEngine); });
}

QvResult QvEngineExtension_Disconnect(QvEngineExtension* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION, [&] { return aHandle->Disconnect(); });
}
