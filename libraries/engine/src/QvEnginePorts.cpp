// QvEnginePorts: serial loopback and I2C register files behind the engine's port registers.
#include "QvEnginePorts.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <new>

#include "QvCommandPackets.h"
#include "QvEngineUDP.h"

namespace {

// Data register words.
constexpr uint32_t kDataValid = 1u << 16;
// QueueSerialInput accepts these bits as a line error and refuses a word with any other bit set.
constexpr uint32_t kLineErrors =
    QvEnginePorts::SERIAL_FRAME_ERROR | QvEnginePorts::SERIAL_PARITY_ERROR | QvEnginePorts::SERIAL_OVERRUN;
// Set in each word the hooks put into a serial register, so a host that polls never finds the
// transmitter busy.
constexpr uint32_t kTransmitIdle = 1u << 23;
// I2C register words: bits 31-30 the byte count plus one, 23-17 the address, 16 read; the answer's
// flags.
constexpr uint32_t kI2CBusy = 1u << 24;
// Transfer returns this bit alone, without data bits, when it refuses a transfer.
constexpr uint32_t kI2CError = 1u << 25;

// Without interrupts a written byte's answer passes two stages: the write puts it in mPending and
// clears mArmed, the next read moves it to mLooped and sets mArmed, and each later read takes one
// word from the front.
struct SerialLoop {
  SerialLoop(uint32_t aRegister, uint32_t aDataBit, uint32_t aDoneBit)
      : mRegister(aRegister), mDataBit(aDataBit), mInterrupts(aDataBit | aDoneBit) {}
  uint32_t mRegister;
  uint32_t mDataBit;             // the port's received-data interrupt
  uint32_t mInterrupts;          // the port's data and transmit-done bits
  std::deque<uint8_t> mPending;  // written, not yet past the idle check
  std::deque<uint32_t> mLooped;  // data register words to be read: a byte, or a line error
  bool mArmed = true;
  uint32_t mReads = 0;
  QvEngineSerialPeer* mPeer = nullptr;
};

// Serial interrupts carry one byte in each 32-bit word.
constexpr uint32_t kBytesPerInterrupt = InterruptPacket::PAYLOAD_MAX / 4;

}  // namespace

// Hooks run on the engine's receive thread; the owner's calls on its own.
struct QvEnginePortsInternal : public QvObject {
  // Held for the whole of a hook, also while a peer's OnSerialByte runs. It is not recursive, so a
  // peer must not call back into the methods here that lock it.
  std::mutex mMutex;
  QvEngine* mEngine = nullptr;
  // Null when the connected engine is not a QvEngineUDP; the serial ports then work by polling
  // alone.
  QvEngineUDP* mTransport = nullptr;
  std::array<SerialLoop, 2> mSerial{SerialLoop{QvEnginePorts::REGISTER_SERIAL_DATA_0, 0x2, 0x1},
                                    SerialLoop{QvEnginePorts::REGISTER_SERIAL_DATA_1, 0x8, 0x4}};
  // An address has a file only after SetI2CRegister named it; transfers to other addresses are
  // answered with kI2CError.
  std::map<uint8_t, std::array<uint8_t, 256>> mFiles;
  // The register each device reads from next. It starts at 0, is set by the first byte of a write,
  // and is not advanced by reads.
  std::map<uint8_t, uint8_t> mPointers;
  // Accepted transfers in order of arrival; refused ones leave no entry. The list grows until
  // TakeI2CTransfers empties it.
  std::vector<QvEnginePorts::I2CTransfer> mTransfers;

  SerialLoop* Serial(uint32_t aAddress) {
    for (SerialLoop& lLoop : mSerial) {
      if (lLoop.mRegister == aAddress) return &lLoop;
    }
    return nullptr;
  }
  // Both bits of the port must be enabled: the first port needs 0x3 and the second 0xC. A mask of
  // 0x2 alone leaves the first port on polling.
  bool UsesInterrupts(const SerialLoop& aLoop) const {
    uint32_t lMask = 0;
    return mTransport != nullptr && mTransport->GetInterruptMask(&lMask) &&
           (lMask & aLoop.mInterrupts) == aLoop.mInterrupts;
  }
  // The answer word of one transfer.
  uint32_t Transfer(uint32_t aWord) {
    // Top bits 2 and 3 give one and two bytes. 1 gives 0, and 0 wraps to the largest value; the
    // range test below refuses both.
    const uint32_t lCount = (aWord >> 30) - 1;
    const uint8_t lAddress = uint8_t(aWord >> 17 & 0x7F);
    const bool lRead = (aWord >> 16 & 1) != 0;
    auto lFile = mFiles.find(lAddress);
    // Checked before mPointers is indexed, which would otherwise create an entry for an unknown
    // device.
    if (lCount < 1 || lCount > 2 || lFile == mFiles.end()) return kI2CError;
    uint8_t& lPointer = mPointers[lAddress];
    QvEnginePorts::I2CTransfer lTransfer{.mAddress = lAddress, .mRead = lRead, .mBytes = {}};
    uint32_t lAnswer = 0;
    if (lRead) {
      for (uint32_t i = 0; i < lCount; ++i) {
        // The cast wraps the register number within the 256 bytes: with the pointer at 0xFF, a
        // two-byte read takes registers 0xFF and 0x00. Bytes 0x12 and 0x34 make the answer 0x3412,
        // the first byte lowest.
        const uint8_t lByte = lFile->second[uint8_t(lPointer + i)];
        lTransfer.mBytes.push_back(lByte);
        lAnswer |= uint32_t(lByte) << (8 * i);
      }
    } else {
      lTransfer.mBytes.push_back(uint8_t(aWord));
      // The low byte is always the register number, and a one-byte write does no more than select
      // it. With two bytes, a low half of 0x5A10 stores 0x5A in register 0x10.
      lPointer = uint8_t(aWord);
      if (lCount == 2) {
        lTransfer.mBytes.push_back(uint8_t(aWord >> 8));
        lFile->second[lPointer] = uint8_t(aWord >> 8);
      }
    }
    mTransfers.push_back(std::move(lTransfer));
    return lAnswer;
  }
};

QvEnginePorts::QvEnginePorts() : mInternal(QV_NEW QvEnginePortsInternal()) {
  // The other methods use mInternal without a check, so no object may exist without it.
  if (mInternal == nullptr) throw std::bad_alloc();
}

QvEnginePorts::~QvEnginePorts() {
  // Has to come before the delete, as Disconnect and the hooks lock the mutex inside mInternal.
  if (mEngine != nullptr) Disconnect();
  delete mInternal;
}

QvResult QvEnginePorts::SetI2CRegister(uint8_t aAddress, uint8_t aRegister, uint8_t aValue) {
  if (aAddress > 127) return QV_FAIL(this, "Invalid I2C address", QV_RESULT_INVALID_ARGUMENT);
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  // The first value for an address creates its whole file, so the other 255 registers become
  // readable as 0. A later call changes just the one register.
  auto [lFile, lNew] = mInternal->mFiles.try_emplace(aAddress);
  if (lNew) lFile->second.fill(0);
  lFile->second[aRegister] = aValue;
  return QV_RESULT_OK;
}

QvResult QvEnginePorts::GetI2CRegister(uint8_t aAddress, uint8_t aRegister, uint8_t* aValue) const {
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  auto lFile = mInternal->mFiles.find(aAddress);
  if (lFile == mInternal->mFiles.end() || aValue == nullptr)
    return QV_FAIL(this, "No such I2C register", QV_RESULT_INVALID_ARGUMENT);
  *aValue = lFile->second[aRegister];
  return QV_RESULT_OK;
}

std::vector<QvEnginePorts::I2CTransfer> QvEnginePorts::TakeI2CTransfers() {
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  // Moving leaves the list empty, so each transfer is handed out once.
  return std::move(mInternal->mTransfers);
}

QvResult QvEnginePorts::AttachSerialPeer(uint32_t aRegister, QvEngineSerialPeer* aPeer) {
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  SerialLoop* lLoop = mInternal->Serial(aRegister);
  if (lLoop == nullptr) return QV_FAIL(this, "No serial port at that register", QV_RESULT_INVALID_ARGUMENT);
  // Kept as a plain pointer and never deleted here, so the peer must outlive its use. nullptr
  // brings back the echo of written bytes.
  lLoop->mPeer = aPeer;
  return QV_RESULT_OK;
}

QvResult QvEnginePorts::QueueSerialInput(uint32_t aRegister, const std::string& aBytes, uint32_t aLineError) {
  if ((aLineError & ~kLineErrors) != 0)
    return QV_FAIL(this, "Not a serial line error", QV_RESULT_INVALID_ARGUMENT);
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  SerialLoop* lLoop = mInternal->Serial(aRegister);
  if (lLoop == nullptr) return QV_FAIL(this, "No serial port at that register", QV_RESULT_INVALID_ARGUMENT);
  // The cast to uint8_t matters: a negative char would otherwise spread its sign over the flag
  // bits.
  for (char lByte : aBytes) lLoop->mLooped.push_back(kDataValid | uint8_t(lByte));
  // The error follows the bytes as a word of its own without kDataValid: "ab" with a frame error
  // takes three reads.
  if (aLineError != 0) lLoop->mLooped.push_back(aLineError);
  return QV_RESULT_OK;
}

uint32_t QvEnginePorts::GetSerialReadCount(uint32_t aRegister) const {
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  const SerialLoop* lLoop = mInternal->Serial(aRegister);
  return lLoop != nullptr ? lLoop->mReads : 0;
}

QvResult QvEnginePorts::Connect(QvEngine* aEngine) {
  // The transport is known before the engine can call the hooks.
  if (mEngine == nullptr) {
    // Done only for a first connection; on a second Connect the pointers stay as they are and the
    // base class decides the result.
    std::lock_guard<std::mutex> lLock(mInternal->mMutex);
    mInternal->mEngine = aEngine;
    mInternal->mTransport = dynamic_cast<QvEngineUDP*>(aEngine);
  }
  return QvEngineExtension::Connect(aEngine);
}

QvResult QvEnginePorts::Disconnect() {
  // Called without the mutex, which a running hook may hold. The pointers are cleared afterwards,
  // and a hook that still arrives then returns at its null check.
  QvResult lResult = QvEngineExtension::Disconnect();
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  mInternal->mEngine = nullptr;
  mInternal->mTransport = nullptr;
  return lResult;
}

// Puts the next word of a serial port into its register. After a polled write of 'A' without a
// peer, and with nothing else queued, the first read gives 0x00800000 and the second 0x00810041.
void QvEnginePorts::OnRegisterRead(uint32_t aAddress) {
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  QvEngine* lEngine = mInternal->mEngine;
  if (lEngine == nullptr) return;
  SerialLoop* lLoop = mInternal->Serial(aAddress);
  if (lLoop == nullptr) return;
  ++lLoop->mReads;
  uint32_t lValue = kTransmitIdle;
  if (!lLoop->mArmed) {
    // The idle check after a write: what was written becomes readable from the next read on.
    lLoop->mArmed = true;
    // Appended behind words already queued by QueueSerialInput, so the order of arrival is kept.
    for (uint8_t lByte : lLoop->mPending) lLoop->mLooped.push_back(kDataValid | lByte);
    lLoop->mPending.clear();
  } else if (!lLoop->mLooped.empty()) {
    lValue |= lLoop->mLooped.front();
    lLoop->mLooped.pop_front();
  }
  lEngine->WriteRegister(aAddress, lValue);
}

// Reads back the word that was written, acts on it, and replaces it in the register with the
// answer or the idle state.
void QvEnginePorts::OnRegisterWrite(uint32_t aAddress) {
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  QvEngine* lEngine = mInternal->mEngine;
  if (lEngine == nullptr) return;
  uint32_t lWord = 0;
  lEngine->ReadRegister(aAddress, &lWord);
  if (aAddress == REGISTER_I2C) {
    lEngine->WriteRegister(aAddress, mInternal->Transfer(lWord) & ~kI2CBusy);
    return;
  }
  SerialLoop* lLoop = mInternal->Serial(aAddress);
  if (lLoop == nullptr) return;
  // A peer may answer with no bytes or with many; without one the written byte comes back as it
  // is.
  const std::string lAnswer =
      lLoop->mPeer != nullptr ? lLoop->mPeer->OnSerialByte(uint8_t(lWord)) : std::string(1, char(lWord));
  if (mInternal->UsesInterrupts(*lLoop)) {
    // The received bytes (one in each 32-bit word) before the transmitter's done, which comes with
    // the last of them: a host that saw the done has every byte of the answer queued.
    const uint32_t lDataBit = lLoop->mDataBit;
    size_t lNext = 0;
    // The body runs once even for an empty answer, since the host still needs the transmit-done
    // interrupt.
    do {
      const size_t lCount = std::min<size_t>(kBytesPerInterrupt, lAnswer.size() - lNext);
      unsigned char lData[kBytesPerInterrupt * 4] = {};
      for (size_t i = 0; i < lCount; ++i) lData[i * 4] = uint8_t(lAnswer[lNext + i]);
      lNext += lCount;
      const bool lLast = lNext == lAnswer.size();
      // On the first port a block with more to follow carries 0x2, the last one 0x3, and an empty
      // answer 0x1 with no payload.
      const uint32_t lMask =
          lLast ? (lCount > 0 ? lLoop->mInterrupts : lLoop->mInterrupts & ~lDataBit) : lDataBit;
      mInternal->mTransport->SendInterrupt(lMask, lData, uint32_t(lCount * 4));
    } while (lNext < lAnswer.size());
  } else {
    lLoop->mPending.insert(lLoop->mPending.end(), lAnswer.begin(), lAnswer.end());
    // Cleared for an empty answer as well, so the read after any polled write is the idle check
    // and takes nothing from mLooped.
    lLoop->mArmed = false;
  }
  lEngine->WriteRegister(aAddress, kTransmitIdle);
}
