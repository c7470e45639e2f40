// QvEngineLookUpTable: the table under a mutex, filled and read through the access register.
#include "QvEngineLookUpTable.h"

#include <mutex>

#include "QvDeviceRegisters.h"
#include "QvEngine.h"

// Keeps a table of entries that a peer reaches through one access register. A write to that
// register triggers OnRegisterWrite, which reads the word back and either stores its entry or puts
// the requested entry into the register. The mutex covers each single entry access, not the whole
// exchange.
struct QvEngineLookUpTableInternal {
  mutable std::mutex mMutex;
  uint32_t mEntries[QvEngineLookUpTable::ENTRY_COUNT] = {};
};

QvEngineLookUpTable::QvEngineLookUpTable() : mInternal(new QvEngineLookUpTableInternal) {}

QvEngineLookUpTable::~QvEngineLookUpTable() {
  // The engine stops calling before the table goes.
  if (mEngine != nullptr) Disconnect();
  delete mInternal;
}

uint32_t QvEngineLookUpTable::GetEntry(uint32_t aIndex) const {
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  // The index wraps instead of failing: ENTRY_COUNT addresses entry 0, as in SetEntry.
  return mInternal->mEntries[aIndex % ENTRY_COUNT];
}

void QvEngineLookUpTable::SetEntry(uint32_t aIndex, uint32_t aEntry) {
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  mInternal->mEntries[aIndex % ENTRY_COUNT] = aEntry & LUT_ENTRY_MASK;
}

void QvEngineLookUpTable::OnRegisterWrite(uint32_t aAddress) {
  if (aAddress != REGISTER_GPIO_LOOK_UP_TABLE_ACCESS || mEngine == nullptr) return;
  uint32_t lWord = 0;
  mEngine->ReadRegister(REGISTER_GPIO_LOOK_UP_TABLE_ACCESS, &lWord);
  const uint32_t lIndex = LutAccessIndex(lWord);
  if ((lWord & LUT_ACCESS_WRITE) != 0) {
    SetEntry(lIndex, LutAccessEntry(lWord));
    return;
  }
  mEngine->WriteRegister(REGISTER_GPIO_LOOK_UP_TABLE_ACCESS, LutAccessWord(lIndex, GetEntry(lIndex)));
}
