// QvEngineIdentity: the identification answer built from the fields and the engine's addresses.
#include "QvEngineIdentity.h"

#include <cstring>
#include <mutex>
#include <new>

#include "LittleEndian.h"
#include "QvCommandPackets.h"
#include "QvEngineUDP.h"

// The fields and the transport are read on the receive thread and changed on the owner's.
struct QvEngineIdentityInternal : public QvObject {
  mutable std::mutex mMutex;
  QvEngineIdentity::Fields mFields;
  // Null while unbound or when the engine is not a QvEngineUDP; OnAction then declines the action.
  QvEngineUDP* mTransport = nullptr;
};

namespace {
constexpr uint32_t kEngineIdentityIdentificationSize = 62;
}

QvEngineIdentity::QvEngineIdentity() : mInternal(QV_NEW QvEngineIdentityInternal()) {
  // Every other method uses mInternal without a check, so construction must not succeed without
  // it.
  if (mInternal == nullptr) throw std::bad_alloc();
}

QvEngineIdentity::~QvEngineIdentity() {
  // Must come before the delete, since both OnAction and Disconnect lock the mutex inside
  // mInternal.
  if (mEngine != nullptr) Disconnect();
  delete mInternal;
}

QvResult QvEngineIdentity::SetFields(const Fields& aFields) {
  // OnAction sends the count minus one in a single byte: 1 goes out as 0, while a count of 0 would
  // wrap to 255.
  if (aFields.mChannelCount < 1 || aFields.mChannelCount > CHANNEL_MAX) {
    return QV_FAIL(this, "Invalid channel count", QV_RESULT_INVALID_ARGUMENT);
  }
  // OnAction relies on this limit: it copies the name to offset 30 of the 62-byte answer without
  // checking the length again.
  if (aFields.mName.size() > NAME_SIZE)
    return QV_FAIL(this, "Invalid device name", QV_RESULT_INVALID_ARGUMENT);
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  mInternal->mFields = aFields;
  return QV_RESULT_OK;
}

QvEngineIdentity::Fields QvEngineIdentity::GetFields() const {
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  return mInternal->mFields;
}

QvResult QvEngineIdentity::Connect(QvEngine* aEngine) {
  // The transport is known before the engine can call the hook.
  if (mEngine == nullptr) {
    std::lock_guard<std::mutex> lLock(mInternal->mMutex);
    mInternal->mTransport = dynamic_cast<QvEngineUDP*>(aEngine);
  }
  return QvEngineExtension::Connect(aEngine);
}

QvResult QvEngineIdentity::Disconnect() {
  // The lock is taken only after this call, so it is not held while the engine is being called.
  QvResult lResult = QvEngineExtension::Disconnect();
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  mInternal->mTransport = nullptr;
  return lResult;
}

bool QvEngineIdentity::OnAction(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                                unsigned short aPort) {
  QV_ASSERT(aData != 0);
  if (aData == nullptr || aDataSize < HDR_SIZE || GetLE16(aData + 6) != ACTION_IDENTIFY) return false;
  // Held until the answer is sent, so Disconnect cannot clear the transport midway and the fields
  // come from one SetFields.
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  QvEngineUDP* lTransport = mInternal->mTransport;
  if (lTransport == nullptr) return false;
  const Fields& lFields = mInternal->mFields;
  // Zeroed so that bytes not set below, including those after a short name, go out as 0.
  unsigned char lAnswer[kEngineIdentityIdentificationSize] = {};
  lAnswer[0] = OPCODE_ACTION;
  // Echoes bytes 2 and 3 of the request in the answer.
  memcpy(lAnswer + 2, aData + 2, 2);
  PutLE16(lAnswer + 4, uint16_t(kEngineIdentityIdentificationSize - HDR_SIZE));
  // No link, no answer, as from the engine itself.
  if (lTransport->GetAddresses(lAnswer + 16, lAnswer + 22) != QV_RESULT_OK) return true;
  lAnswer[10] = lFields.mDeviceID;
  lAnswer[11] = lFields.mModuleID;
  lAnswer[12] = lFields.mSubModuleID;
  lAnswer[13] = lFields.mVendorID;
  lAnswer[14] = lFields.mVersionMinor;
  lAnswer[15] = lFields.mVersionMajor;
  // Has to follow GetAddresses, which has already written the transport's own address at offset
  // 16.
  if (lFields.mHasMACAddress) memcpy(lAnswer + 16, lFields.mMACAddress, 6);
  PutLE16(lAnswer + 26, lTransport->GetMulticastGroup());
  lAnswer[28] = uint8_t(lFields.mChannelCount - 1);
  lAnswer[29] = lFields.mDataSendingMode;
  memcpy(lAnswer + 30, lFields.mName.data(), lFields.mName.size());
  lTransport->SendDatagram(lAnswer, kEngineIdentityIdentificationSize, aAddress, aPort, DEVICE_PORT_COMMAND);
  return true;
}
