// QvEngineVideoDecoders: decoder register files reached through the I2C register and the video
// controller's byte mailbox, as the host's decoder access sees them.
#include "QvEngineVideoDecoders.h"

#include <array>
#include <mutex>

#include "QvDeviceRegisters.h"
#include "QvEngine.h"

// Emulates video decoder register files and logs the accesses a host makes to them. A host write
// to either register reaches OnRegisterWrite, which reads the word back from the engine, hands it
// to I2C or Controller under the mutex, and stores the outcome in the same register for the host
// to read. Both paths share the files, channel 0's pointer, the failing register and the access
// log; the controller path serves channel 0 alone.
const uint8_t QvEngineVideoDecoders::ADDRESSES[2][DECODER_MAX] = {{0x25, 0x24, 0x26, 0x27},
                                                                  {0x20, 0x21, 0x22, 0x23}};

namespace {
// The I2C register: a transfer word from the host, the outcome in the same register.
constexpr uint32_t I2C_READ = 1u << 16;
constexpr uint32_t I2C_ERROR = 1u << 25;
// The controller register.
constexpr uint32_t CONTROLLER_RESET = 1u << 28;
constexpr uint32_t CONTROLLER_READ = 1u << 30;
constexpr uint32_t CONTROLLER_WRITE = 1u << 31;
constexpr uint8_t STATUS_FAILED = 0x10, STATUS_DONE = 0x20;
// Capabilities: two serial ports, one bulk port, one I2C port, one bus port.
constexpr uint32_t CAPABILITIES = CAPABILITIES_VALID | 0x2 | 1u << 4 | 1u << 6 | 1u << 8;
}  // namespace

// The methods here take no lock themselves: OnRegisterWrite holds mMutex around I2C and
// Controller.
struct QvEngineVideoDecodersInternal {
  QvEngineVideoDecoders::Settings mSettings;
  mutable std::mutex mMutex;
  std::array<std::array<uint8_t, 256>, QvEngineVideoDecoders::DECODER_MAX> mFiles = {};
  // The register last selected on each channel. An access does not advance it, so repeated reads
  // return the same register until the host selects another.
  std::array<uint8_t, QvEngineVideoDecoders::DECODER_MAX> mPointers = {};
  std::vector<QvEngineVideoDecoders::Access> mAccesses;
  uint32_t mPollsPerTransfer = 1;
  // Registers are compared as ints from 0 to 255, so -1 matches none and switches the setting off.
  int mNeverDone = -1;
  int mFailing = -1;
  // The controller's transfer: polls left before done, and its register.
  uint32_t mPollsLeft = 0;
  uint8_t mStatus = 0;
  uint8_t mTransferRegister = 0;
  uint32_t mResets = 0;
  uint32_t mPolls = 0;

  // The channel whose decoder answers at an I2C address, or -1.
  int ChannelAt(uint32_t aAddress) const {
    // The channel count comes from the settings and may exceed the table's row, so it is capped
    // here.
    const uint32_t lCount = std::min(mSettings.mChannels, QvEngineVideoDecoders::DECODER_MAX);
    for (uint32_t c = 0; c < lCount; ++c)
      if (QvEngineVideoDecoders::ADDRESSES[mSettings.mModel & 1][c] == aAddress) return int(c);
    return -1;
  }
  void Write(uint32_t aChannel, uint8_t aRegister, uint8_t aValue) {
    mFiles[aChannel][aRegister] = aValue;
    mAccesses.push_back({true, uint8_t(aChannel), aRegister, aValue});
  }
  uint8_t Read(uint32_t aChannel, uint8_t aRegister) {
    const uint8_t lValue = mFiles[aChannel][aRegister];
    mAccesses.push_back({false, uint8_t(aChannel), aRegister, lValue});
    return lValue;
  }
  // One I2C transfer word: the outcome word the host polls.
  uint32_t I2C(uint32_t aWord) {
    const int lChannel = ChannelAt(aWord >> 17 & 0x7F);
    // Top bits of 2 give size 1, which only selects a register; 3 give size 2, which also writes a
    // value. For example 0xC04A5A10 has address 0x25, register 0x10 and value 0x5A: on model 0 it
    // writes 0x5A to register 0x10 of channel 0.
    const uint32_t lSize = (aWord >> 30) - 1;
    if (lChannel < 0 || lSize == 0) return I2C_ERROR;
    uint8_t& lPointer = mPointers[lChannel];
    if ((aWord & I2C_READ) != 0) {
      if (int(lPointer) == mFailing) return I2C_ERROR;
      return Read(lChannel, lPointer);
    }
    lPointer = uint8_t(aWord);
    if (lSize == 1) return 0;
    if (int(lPointer) == mFailing) return I2C_ERROR;
    Write(lChannel, lPointer, uint8_t(aWord >> 8));
    return 0;
  }
  void StartTransfer(uint8_t aRegister) {
    mTransferRegister = aRegister;
    // Clears done and failed of the previous transfer, so that the host cannot take an old outcome
    // for the new one.
    mStatus = 0;
    mPollsLeft = mPollsPerTransfer;
  }
  uint8_t Poll() {
    ++mPolls;
    // Failure is checked before never done, so it wins when both name the same register, and it
    // replaces the status, leaving done clear.
    if (int(mTransferRegister) == mFailing) return mStatus = STATUS_FAILED;
    if (int(mTransferRegister) == mNeverDone) return mStatus;
    // With 3 polls per transfer the first two return 0 and the third returns STATUS_DONE; the
    // check for 0 keeps the unsigned count from wrapping.
    if (mPollsLeft > 0) --mPollsLeft;
    if (mPollsLeft == 0) mStatus |= STATUS_DONE;
    return mStatus;
  }
  // One controller word: the word the host reads back.
  uint32_t Controller(uint32_t aWord) {
    if ((aWord & CONTROLLER_RESET) != 0) ++mResets;
    const uint32_t lSub = aWord >> 8 & 0x3;
    const uint8_t lData = uint8_t(aWord);
    if ((aWord & CONTROLLER_WRITE) != 0) {
      if (lSub == 0) {
        mPointers[0] = lData;
        StartTransfer(lData);
      } else if (lSub == 1) {
        // The value is stored at once, although the host sees done only after its polls. A failing
        // register keeps its old value and logs no write.
        StartTransfer(mPointers[0]);
        if (int(mPointers[0]) != mFailing) Write(0, mPointers[0], lData);
      } else if (lSub == 3 && (lData & STATUS_DONE) != 0) {
        // The host acknowledges done by writing that bit back as 1; the other status bits stay.
        mStatus &= uint8_t(~STATUS_DONE);
      }
      return aWord;
    }
    if ((aWord & CONTROLLER_READ) != 0) {
      // The status replaces the low byte only, so the host finds its own command bits unchanged
      // above it.
      if (lSub == 3) return (aWord & ~0xFFu) | Poll();
      if (lSub == 1) return (aWord & ~0xFFu) | Read(0, mPointers[0]);
    }
    return aWord;
  }
};

QvEngineVideoDecoders::QvEngineVideoDecoders(const Settings& aSettings)
    : mInternal(new QvEngineVideoDecodersInternal) {
  mInternal->mSettings = aSettings;
  for (auto& lFile : mInternal->mFiles) {
    lFile[0x1E] = STATUS_1E;
    lFile[0x1F] = STATUS_1F;
  }
}

QvEngineVideoDecoders::~QvEngineVideoDecoders() {
  // The hooks use mInternal, so the engine must let go of this extension before it is deleted.
  if (mEngine != nullptr) Disconnect();
  delete mInternal;
}

QvResult QvEngineVideoDecoders::Connect(QvEngine* aEngine) {
  const QvResult lResult = QvEngineExtension::Connect(aEngine);
  if (lResult != QV_RESULT_OK) return lResult;
  // Written only after the base class connected, so a refused connection leaves the engine's
  // registers alone.
  aEngine->WriteRegister(REGISTER_CAPABILITIES, CAPABILITIES);
  aEngine->WriteRegister(REGISTER_CHANNEL_SETTINGS, mInternal->mSettings.mProgressiveSupported
                                                        ? CHANNEL_SETTINGS_PROGRESSIVE_SUPPORTED
                                                        : 0u);
  return QV_RESULT_OK;
}

void QvEngineVideoDecoders::OnRegisterWrite(uint32_t aAddress) {
  if (mEngine == nullptr || (aAddress != REGISTER_I2C && aAddress != REGISTER_CONTROLLER)) return;
  uint32_t lWord = 0;
  mEngine->ReadRegister(aAddress, &lWord);
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  lWord = aAddress == REGISTER_I2C ? mInternal->I2C(lWord) : mInternal->Controller(lWord);
  // The engine's own WriteRegister does not run the extension hooks, so this does not come back
  // here while the lock is held.
  mEngine->WriteRegister(aAddress, lWord);
}

void QvEngineVideoDecoders::SetPollsPerTransfer(uint32_t aPolls) {
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  // Zero is raised to 1, so a transfer takes at least one poll.
  mInternal->mPollsPerTransfer = aPolls == 0 ? 1 : aPolls;
}

void QvEngineVideoDecoders::SetNeverDone(int aRegister) {
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  mInternal->mNeverDone = aRegister;
}

void QvEngineVideoDecoders::SetFailing(int aRegister) {
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  mInternal->mFailing = aRegister;
}

std::vector<QvEngineVideoDecoders::Access> QvEngineVideoDecoders::Accesses() const {
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  return mInternal->mAccesses;
}

void QvEngineVideoDecoders::Forget() {
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  // Register files, pointers, failure settings and a transfer under way are kept; only the log and
  // the two counters start anew.
  mInternal->mAccesses.clear();
  mInternal->mResets = 0;
  mInternal->mPolls = 0;
}

uint8_t QvEngineVideoDecoders::GetDecoderRegister(uint32_t aChannel, uint8_t aRegister) const {
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  // Reads the file directly, without an entry in the access log; a channel beyond the last wraps
  // round.
  return mInternal->mFiles[aChannel % DECODER_MAX][aRegister];
}

void QvEngineVideoDecoders::SetDecoderRegister(uint32_t aChannel, uint8_t aRegister, uint8_t aValue) {
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  mInternal->mFiles[aChannel % DECODER_MAX][aRegister] = aValue;
}

uint32_t QvEngineVideoDecoders::GetResetCount() const {
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  return mInternal->mResets;
}

uint32_t QvEngineVideoDecoders::GetStatusPollCount() const {
  std::lock_guard<std::mutex> lLock(mInternal->mMutex);
  return mInternal->mPolls;
}
