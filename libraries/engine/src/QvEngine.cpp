// QvEngine: the register and configuration spaces, the receive loop, the command handlers and the
// extension set.
#include "QvEngine.h"

#include <atomic>
#include <cstring>
#include <new>
#include <set>

#include <qvp/trace.h>

#include "LittleEndian.h"
#include "QvCommandPackets.h"
#include "QvDeviceRegisters.h"
#include "QvEngineExtension.h"
#include "QvGate.h"

// The spaces are words of 32 bits, read and written without a lock: the owner may change registers
// while the receive thread serves commands, so every word is atomic (relaxed; no order is promised).
struct QvEngineInternal : public QvObject {
  std::atomic<bool> mConnected{false};
  mutable std::atomic<uint32_t> mBlockID{0};
  std::atomic<uint32_t> mMaxBandwidth{QvEngine::MAX_BANDWIDTH};
  std::atomic<unsigned char> mModuleID{255};
  std::atomic<unsigned char> mSubID{0};
  std::atomic<unsigned char> mVersionMajor{2};
  std::atomic<unsigned char> mVersionMinor{1};
  std::atomic<uint32_t> mConfig[QvEngine::CONFIG_SPACE_SIZE / 4];
  std::atomic<uint32_t> mRegisters[QvEngine::REGISTER_SPACE_SIZE / 4];
  // The further data channels' grab-control words (index: the channel; 0 unused, channel 0's word is
  // register 28 itself).
  std::atomic<uint32_t> mChannelWords[256] = {};
  std::atomic<bool> mFullCommandSizes{false};
  // Held while the set changes and while a dispatch visits it, so that an extension that was
  // disconnected is never called afterwards. Recursive: a hook may connect or disconnect extensions.
  QvGate mExtensionGate;
  std::set<QvEngineExtension*> mExtensions;
};

namespace {

constexpr uint32_t kDefaultPacketSize = 1440;
constexpr uint32_t kReceiveBufferSize = 4096;
constexpr uint32_t kDisconnectWaitMs = 3000;
constexpr uint32_t kIdentificationSize = 62;
constexpr uint32_t kIrqAnswerSize = 14;
// A device announces at most 256 data channels, each with its data port.
constexpr uint32_t kChannelMax = 256;
// Write commands served by default: 4 to 32 data bytes.
constexpr uint32_t kShortWriteDataMax = 32;

// Valid addresses (after the low bits are cleared) are below these bounds.
constexpr uint32_t kConfigLimit32 = 124;
constexpr uint32_t kConfigLimit16 = 126;
constexpr uint32_t kRegisterLimit32 = 32764;
constexpr uint32_t kRegisterLimit16 = 32766;

// Addresses of the command's elements are computed wide: an address that would wrap past 2^32 is
// outside every space, never the start of one.
uint64_t ElementAddress(uint32_t aAddress, uint32_t aOffset) { return uint64_t(aAddress) + aOffset; }

QvResult Read32(const std::atomic<uint32_t>* aSpace, uint32_t aLimit, uint64_t aAddress, uint32_t* aValue) {
  QV_ASSERT(aValue != 0);
  if (aValue == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  uint64_t lAddress = aAddress & ~uint64_t(3);
  if (lAddress >= aLimit) {
    *aValue = 0;
    return QV_RESULT_NOT_SUPPORTED;
  }
  *aValue = aSpace[lAddress / 4].load(std::memory_order_relaxed);
  return QV_RESULT_OK;
}

QvResult Write32(std::atomic<uint32_t>* aSpace, uint32_t aLimit, uint64_t aAddress, uint32_t aValue) {
  uint64_t lAddress = aAddress & ~uint64_t(3);
  if (lAddress >= aLimit) return QV_RESULT_NOT_SUPPORTED;
  aSpace[lAddress / 4].store(aValue, std::memory_order_relaxed);
  return QV_RESULT_OK;
}

// A 16-bit element is one half of its 32-bit word: the low half at the lower address.
QvResult Read16(const std::atomic<uint32_t>* aSpace, uint32_t aLimit, uint64_t aAddress,
                unsigned short* aValue) {
  uint64_t lAddress = aAddress & ~uint64_t(1);
  if (lAddress >= aLimit) {
    *aValue = 0;
    return QV_RESULT_NOT_SUPPORTED;
  }
  uint32_t lWord = aSpace[lAddress / 4].load(std::memory_order_relaxed);
  *aValue = (lAddress & 2) != 0 ? uint16_t(lWord >> 16) : uint16_t(lWord);
  return QV_RESULT_OK;
}

QvResult Write16(std::atomic<uint32_t>* aSpace, uint32_t aLimit, uint64_t aAddress, unsigned short aValue) {
  uint64_t lAddress = aAddress & ~uint64_t(1);
  if (lAddress >= aLimit) return QV_RESULT_NOT_SUPPORTED;
  uint32_t lShift = (lAddress & 2) != 0 ? 16 : 0;
  uint32_t lMask = 0xFFFFu << lShift;
  std::atomic<uint32_t>& lWord = aSpace[lAddress / 4];
  uint32_t lOld = lWord.load(std::memory_order_relaxed);
  while (!lWord.compare_exchange_weak(lOld, (lOld & ~lMask) | (uint32_t(aValue) << lShift),
                                      std::memory_order_relaxed)) {
  }
  return QV_RESULT_OK;
}

// A further data channel's copy of the grab-control register lies at its address | channel << 16,
// beyond the register space: it holds the word last written for that channel. Null for any other
// address.
std::atomic<uint32_t>* ChannelWord(QvEngineInternal& aInternal, uint64_t aAddress) {
  const uint64_t lAddress = aAddress & ~uint64_t(3);
  const uint64_t lChannel = lAddress >> 16;
  if ((lAddress & 0xFFFF) != REGISTER_GRAB_CONTROL || lChannel == 0 || lChannel >= kChannelMax)
    return nullptr;
  return &aInternal.mChannelWords[lChannel];
}

// The register space and the channels' grab-control words, 32 bits at a time.
QvResult ReadRegister32(QvEngineInternal& aInternal, uint64_t aAddress, uint32_t* aValue) {
  if (std::atomic<uint32_t>* lWord = ChannelWord(aInternal, aAddress)) {
    *aValue = lWord->load(std::memory_order_relaxed);
    return QV_RESULT_OK;
  }
  return Read32(aInternal.mRegisters, kRegisterLimit32, aAddress, aValue);
}

QvResult WriteRegister32(QvEngineInternal& aInternal, uint64_t aAddress, uint32_t aValue) {
  if (std::atomic<uint32_t>* lWord = ChannelWord(aInternal, aAddress)) {
    lWord->store(aValue, std::memory_order_relaxed);
    return QV_RESULT_OK;
  }
  return Write32(aInternal.mRegisters, kRegisterLimit32, aAddress, aValue);
}

// The answer header: status 0, request identifier copied.
void PutAnswerHeader(unsigned char* aOut, uint8_t aOpcode, uint16_t aRequestID, uint16_t aDataSize,
                     uint32_t aAddress) {
  aOut[0] = aOpcode;
  aOut[1] = 0;
  PutLE16(aOut + 2, aRequestID);
  PutLE16(aOut + 4, aDataSize);
  PutLE32(aOut + 6, aAddress);
}

const char kNotConnected[] = "The engine is not connected";
const char kAlreadyConnected[] = "The engine is already connected";
const char kBandwidthTooHigh[] = "The maximum bandwidth value must not exceed 120000000.";

}  // namespace

template <class Visit>
bool QvEngine::VisitExtensions(Visit&& aVisit) {
  QvGateLock lLock(mInternal->mExtensionGate);
  std::set<QvEngineExtension*>& lSet = mInternal->mExtensions;
  // The next one is looked up after each call, as a hook may change the set.
  for (auto lNext = lSet.begin(); lNext != lSet.end();) {
    QvEngineExtension* lExt = *lNext;
    QV_ASSERT(lExt != 0);
    if (aVisit(lExt)) return true;
    lNext = lSet.upper_bound(lExt);
  }
  return false;
}

QvEngine::QvEngine() : QvThread(NORMAL), mInternal(QV_NEW QvEngineInternal()) {
  // A constructor cannot go on without its record.
  if (mInternal == nullptr) throw std::bad_alloc();
  QvResult lResult = WriteRegister(REGISTER_PACKET_SIZE, uint32_t(kDefaultPacketSize));
  QV_ASSERT(lResult == (0));
  lResult = WriteConfig(CONFIG_MULTICAST_GROUP, (unsigned short)0);
  QV_ASSERT(lResult == (0));
  (void)lResult;
}

QvEngine::~QvEngine() {
  QV_ASSERT(mInternal != 0);
  if (IsConnected()) Disconnect();
  delete mInternal;
}

QvResult QvEngine::Run() {
  QV_ASSERT(mInternal != 0);
  SetPriority(TIME_CRITICAL);
  unsigned char lData[kReceiveBufferSize];
  while (!IsStopping()) {
    uint32_t lDataSize = kReceiveBufferSize;
    unsigned short lDstPort = 0;
    unsigned short lSrcPort = 0;
    uint32_t lSrcAddr = 0;
    QvResult lResult = ReceivePacket(lData, &lDataSize, &lDstPort, &lSrcAddr, &lSrcPort);
    if (lResult == QV_RESULT_DRIVER_ERROR) continue;
    if (lResult != QV_RESULT_OK) return lResult;
    QV_ASSERT(lDataSize > 0);
    // A transport that reports more than the buffer holds is not believed.
    if (lDataSize == 0 || lDataSize > kReceiveBufferSize) continue;
    ProcessPacket(lData, lDataSize, lDstPort, lSrcAddr, lSrcPort);
  }
  return QV_RESULT_OK;
}

bool QvEngine::IsConnected() const {
  QV_ASSERT(mInternal != 0);
  return mInternal->mConnected;
}

QvResult QvEngine::SetMaximumBandwidth(uint32_t aMaxBandwidth) {
  QV_ASSERT(mInternal != 0);
  if (aMaxBandwidth > MAX_BANDWIDTH) return QV_FAIL(this, kBandwidthTooHigh, QV_RESULT_INVALID_ARGUMENT);
  mInternal->mMaxBandwidth = aMaxBandwidth;
  return QV_RESULT_OK;
}

uint32_t QvEngine::GetMaximumBandwidth() const { return mInternal->mMaxBandwidth; }
void QvEngine::SetBlockID(uint32_t aBlockID) { mInternal->mBlockID = aBlockID; }
uint32_t QvEngine::GetBlockID() const { return mInternal->mBlockID; }
void QvEngine::SetModuleID(unsigned char aModuleID) { mInternal->mModuleID = aModuleID; }
unsigned char QvEngine::GetModuleID() const { return mInternal->mModuleID; }
void QvEngine::SetSubID(unsigned char aSubID) { mInternal->mSubID = aSubID; }
unsigned char QvEngine::GetSubID() const { return mInternal->mSubID; }
void QvEngine::SetVersionMajor(unsigned char aVersion) { mInternal->mVersionMajor = aVersion; }
unsigned char QvEngine::GetVersionMajor() const { return mInternal->mVersionMajor; }
void QvEngine::SetVersionMinor(unsigned char aVersion) { mInternal->mVersionMinor = aVersion; }
unsigned char QvEngine::GetVersionMinor() const { return mInternal->mVersionMinor; }

unsigned short QvEngine::GetMulticastGroup() const {
  unsigned short lValue = 0;
  Read16(mInternal->mConfig, kConfigLimit16, CONFIG_MULTICAST_GROUP, &lValue);
  return lValue;
}

unsigned short QvEngine::GetPacketSize() const {
  unsigned short lValue = 0;
  Read16(mInternal->mRegisters, kRegisterLimit16, REGISTER_PACKET_SIZE, &lValue);
  return lValue;
}

QvResult QvEngine::Connect(uint32_t aIndex) {
  QV_ASSERT(mInternal != 0);
  (void)aIndex;
  // A second start would fail and clear the flag of a thread that still runs, which then could
  // never be stopped.
  if (mInternal->mConnected) return QV_FAIL(this, kAlreadyConnected, QV_RESULT_STATE_ERROR);
  mInternal->mConnected = true;
  QvResult lResult = StartThread();
  if (lResult != QV_RESULT_OK) {
    mInternal->mConnected = false;
    return lResult;
  }
  return QV_RESULT_OK;
}

QvResult QvEngine::Disconnect() {
  QV_ASSERT(mInternal != 0);
  if (!mInternal->mConnected) return QV_FAIL(this, kNotConnected, QV_RESULT_STATE_ERROR);
  QvResult lResult = StopThread();
  // A receive thread that has already ended (on a transport failure, or after an earlier Disconnect
  // gave up waiting) cannot be stopped, but it is stopped: the engine must not stay connected for good.
  if (lResult != QV_RESULT_OK && WaitUntilSignaled(0u) != QV_RESULT_OK) return lResult;
  lResult = WaitUntilSignaled(kDisconnectWaitMs);
  if (lResult != QV_RESULT_OK) return lResult;
  mInternal->mConnected = false;
  return QV_RESULT_OK;
}

QvResult QvEngine::ConnectExtension(QvEngineExtension* aExtension) {
  QV_ASSERT(mInternal != 0);
  QV_ASSERT(aExtension != 0);
  if (aExtension == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QvGuard(this, [&] {
    QvGateLock lLock(mInternal->mExtensionGate);
    mInternal->mExtensions.insert(aExtension);
    return QV_RESULT_OK;
  });
}

QvResult QvEngine::DisconnectExtension(QvEngineExtension* aExtension) {
  QV_ASSERT(mInternal != 0);
  QV_ASSERT(aExtension != 0);
  QvGateLock lLock(mInternal->mExtensionGate);
  return mInternal->mExtensions.erase(aExtension) != 0 ? QV_RESULT_OK : QV_RESULT_NOT_FOUND;
}

QvResult QvEngine::ReadConfig(uint32_t aAddress, unsigned short* aValue) {
  return Read16(mInternal->mConfig, kConfigLimit16, aAddress, aValue);
}

QvResult QvEngine::ReadConfig(uint32_t aAddress, uint32_t* aValue) {
  return Read32(mInternal->mConfig, kConfigLimit32, aAddress, aValue);
}

QvResult QvEngine::WriteConfig(uint32_t aAddress, unsigned short aValue) {
  return Write16(mInternal->mConfig, kConfigLimit16, aAddress, aValue);
}

QvResult QvEngine::WriteConfig(uint32_t aAddress, uint32_t aValue) {
  return Write32(mInternal->mConfig, kConfigLimit32, aAddress, aValue);
}

QvResult QvEngine::ReadRegister(uint32_t aAddress, unsigned short* aValue) {
  return Read16(mInternal->mRegisters, kRegisterLimit16, aAddress, aValue);
}

QvResult QvEngine::ReadRegister(uint32_t aAddress, uint32_t* aValue) {
  return ReadRegister32(*mInternal, aAddress, aValue);
}

QvResult QvEngine::WriteRegister(uint32_t aAddress, unsigned short aValue) {
  return Write16(mInternal->mRegisters, kRegisterLimit16, aAddress, aValue);
}

QvResult QvEngine::WriteRegister(uint32_t aAddress, uint32_t aValue) {
  return WriteRegister32(*mInternal, aAddress, aValue);
}

unsigned short QvEngine::GetCmdPort() const { return DEVICE_PORT_COMMAND; }
unsigned short QvEngine::GetDataPort() const { return DEVICE_PORT_DATA; }
unsigned short QvEngine::GetIrqPort() const { return DEVICE_PORT_INTERRUPT; }
uint32_t QvEngine::GetNextBlockID() const { return mInternal->mBlockID.fetch_add(1); }
void QvEngine::OnRegisterWrite(uint32_t aAddress) { (void)aAddress; }

QvResult QvEngine::SendChannelData(uint32_t aChannel, const void* aBuffer, uint32_t aBufferSize,
                                   uint32_t aAddress, unsigned short aPort, QvResultEvent* aEvent,
                                   QvEngineSharedMemory* aSharedMemory, bool aConcurrent) {
  (void)aChannel;
  return SendData(aBuffer, aBufferSize, aAddress, aPort, aEvent, aSharedMemory, aConcurrent);
}

void QvEngine::SetFullCommandSizes(bool aEnable) { mInternal->mFullCommandSizes = aEnable; }
bool QvEngine::GetFullCommandSizes() const { return mInternal->mFullCommandSizes; }

void QvEngine::ResetModule(unsigned short aRequestID, uint32_t aAddress, unsigned short aPort) {
  VisitExtensions([](QvEngineExtension* aExt) {
    aExt->OnModuleReset();
    return false;
  });
  unsigned char lAnswer[HDR_SIZE];
  PutAnswerHeader(lAnswer, OPCODE_ACTION, aRequestID, 0, ACTION_MODULE_RESET);
  SendPacket(lAnswer, HDR_SIZE, aAddress, aPort, GetCmdPort());
}

void QvEngine::ProcessPacket(const unsigned char* aData, uint32_t aDataSize, unsigned short aDstPort,
                             uint32_t aSrcAddr, unsigned short aSrcPort) {
  QV_ASSERT(aData != 0);
  QV_ASSERT(aDataSize > 0);
  if (aData == nullptr || aDataSize == 0) return;
  if (aDstPort == GetCmdPort()) {
    ProcessCommand(aData, aDataSize, aSrcAddr, aSrcPort);
  } else if (aDstPort == GetIrqPort()) {
    ProcessIrqPacket(aData, aDataSize, aSrcAddr, aSrcPort);
  } else if (aDstPort == GetDataPort()) {
    ProcessDataPacket(aData, aDataSize, aSrcAddr, aSrcPort);
  } else if (aDstPort > GetDataPort() && uint32_t(aDstPort - GetDataPort()) < kChannelMax) {
    // The data ports of the further channels: only a transport that listens on them gets here.
    if (aDataSize < HDR_SIZE || aData[0] != OPCODE_ACTION) return;
    const uint32_t lChannel = uint32_t(aDstPort - GetDataPort());
    VisitExtensions([&](QvEngineExtension* aExt) {
      aExt->OnChannelAction(lChannel, aData, aDataSize, aSrcAddr, aSrcPort);
      return false;
    });
  }
}

void QvEngine::ProcessCommand(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                              unsigned short aPort) {
  if (aDataSize < HDR_SIZE || aData[1] != CMD_FLAGS) return;
  switch (aData[0]) {
    case OPCODE_READ_REGISTERS:
    case OPCODE_READ_CONFIGS:
      ProcessCmdRead(aData, aDataSize, aAddress, aPort, aData[0] == OPCODE_READ_REGISTERS);
      break;
    case OPCODE_WRITE_REGISTERS:
    case OPCODE_WRITE_CONFIGS:
      ProcessCmdWrite(aData, aDataSize, aAddress, aPort, aData[0] == OPCODE_WRITE_REGISTERS);
      break;
    case OPCODE_ACTION:
      ProcessCmdAction(aData, aDataSize, aAddress, aPort);
      break;
    default:
      break;
  }
}

void QvEngine::ProcessCmdRead(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                              unsigned short aPort, bool aRegisters) {
  if (aDataSize != HDR_SIZE) return;
  uint16_t lRequestID = GetLE16(aData + 2);
  uint16_t lSize = GetLE16(aData + 4);
  uint32_t lAddress = GetLE32(aData + 6);
  // An answer carries at most 64 data bytes: a larger read is not answered.
  if (lSize > Hdr_Answer::DATA_MAX) return;
  VisitExtensions([&](QvEngineExtension* aExt) {
    if (aRegisters) {
      aExt->OnRegisterRead(lAddress);
    } else {
      aExt->OnConfigRead(lAddress);
    }
    return false;
  });
  qvp::Trace(aRegisters ? "ProcessCmdRegisterRead: 0x%08x\n" : "ProcessCmdConfigRead: 0x%08x\n", lAddress);
  unsigned char lAnswer[HDR_SIZE + Hdr_Answer::DATA_MAX] = {};
  PutAnswerHeader(lAnswer, aData[0], lRequestID, lSize, lAddress);
  // One element per started element width of the count: 32-bit registers, 16-bit configuration words.
  uint32_t lWidth = aRegisters ? 4 : 2;
  for (uint32_t i = 0; lWidth * i < lSize; ++i) {
    uint64_t lElement = ElementAddress(lAddress, lWidth * i);
    if (aRegisters) {
      uint32_t lValue = 0;
      ReadRegister32(*mInternal, lElement, &lValue);
      PutLE32(lAnswer + HDR_SIZE + 4 * i, lValue);
    } else {
      unsigned short lValue = 0;
      Read16(mInternal->mConfig, kConfigLimit16, lElement, &lValue);
      PutLE16(lAnswer + HDR_SIZE + 2 * i, lValue);
    }
  }
  SendPacket(lAnswer, HDR_SIZE + lSize, aAddress, aPort, GetCmdPort());
}

void QvEngine::ProcessCmdWrite(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                               unsigned short aPort, bool aRegisters) {
  uint32_t lWidth = aRegisters ? 4 : 2;
  uint32_t lDataMax = GetFullCommandSizes() ? Hdr_Cmd::DATA_MAX : kShortWriteDataMax;
  if (aDataSize < HDR_SIZE + lWidth || aDataSize > HDR_SIZE + lDataMax) return;
  uint16_t lRequestID = GetLE16(aData + 2);
  uint32_t lAddress = GetLE32(aData + 6);
  // The header's count, but never past the end of the datagram; whole elements only.
  uint32_t lBytes = GetLE16(aData + 4);
  if (lBytes > aDataSize - HDR_SIZE) lBytes = aDataSize - HDR_SIZE;
  uint32_t lValue = 0;
  for (uint32_t i = 0; i < lBytes / lWidth; ++i) {
    uint64_t lElement = ElementAddress(lAddress, lWidth * i);
    if (aRegisters) {
      lValue = GetLE32(aData + HDR_SIZE + 4 * i);
      WriteRegister32(*mInternal, lElement, lValue);
    } else {
      lValue = GetLE16(aData + HDR_SIZE + 2 * i);
      Write16(mInternal->mConfig, kConfigLimit16, lElement, (unsigned short)lValue);
    }
  }
  if (aRegisters) {
    qvp::Trace("ProcessCmdRegisterWrite: 0x%08x = 0x%08x\n", lAddress, lValue);
    OnRegisterWrite(lAddress);
  } else {
    qvp::Trace("ProcessCmdConfigWrite: 0x%08x = 0x%04x\n", lAddress, lValue);
    // The tap height is written at one address and read back from another; a write that covers the
    // read-back address itself keeps what it wrote there.
    const uint64_t lEnd = uint64_t(lAddress) + (lBytes / lWidth) * lWidth;
    auto lCovers = [&](uint32_t aConfig) { return lAddress <= aConfig && aConfig < lEnd; };
    if (lCovers(CONFIG_TAP_HEIGHT) && !lCovers(CONFIG_TAP_HEIGHT_READ)) {
      unsigned short lHeight = 0;
      Read16(mInternal->mConfig, kConfigLimit16, CONFIG_TAP_HEIGHT, &lHeight);
      Write16(mInternal->mConfig, kConfigLimit16, CONFIG_TAP_HEIGHT_READ, lHeight);
    }
  }
  VisitExtensions([&](QvEngineExtension* aExt) {
    if (aRegisters) {
      aExt->OnRegisterWrite(lAddress);
    } else {
      aExt->OnConfigWrite(lAddress);
    }
    return false;
  });
  unsigned char lAnswer[HDR_SIZE];
  PutAnswerHeader(lAnswer, aData[0], lRequestID, 0, lAddress);
  SendPacket(lAnswer, HDR_SIZE, aAddress, aPort, GetCmdPort());
}

void QvEngine::ProcessCmdAction(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                                unsigned short aPort) {
  if (aDataSize < HDR_SIZE) return;
  bool lHandled = VisitExtensions(
      [&](QvEngineExtension* aExt) { return aExt->OnAction(aData, aDataSize, aAddress, aPort); });
  if (lHandled) return;
  uint16_t lRequestID = GetLE16(aData + 2);
  switch (GetLE16(aData + 6)) {
    case ACTION_IDENTIFY:
      SendIdentification(lRequestID, aAddress, aPort);
      break;
    case ACTION_MODULE_RESET:
      ResetModule(lRequestID, aAddress, aPort);
      break;
    default:
      VisitExtensions([&](QvEngineExtension* aExt) {
        aExt->OnUnknownAction(aData, aDataSize, aAddress, aPort);
        return false;
      });
      break;
  }
}

void QvEngine::SendIdentification(unsigned short aRequestID, uint32_t aAddress, unsigned short aPort) {
  unsigned char lAnswer[kIdentificationSize] = {};
  // 20 in the data-size field, although 52 data bytes follow: hosts read the record by its length.
  PutAnswerHeader(lAnswer, OPCODE_ACTION, aRequestID, 20, ACTION_IDENTIFY);
  if (GetAddresses(lAnswer + 16, lAnswer + 22) != QV_RESULT_OK) return;
  lAnswer[10] = 0xFF;
  lAnswer[11] = GetModuleID();
  lAnswer[12] = GetSubID();
  lAnswer[13] = 0;
  lAnswer[14] = GetVersionMinor();
  lAnswer[15] = GetVersionMajor();
  lAnswer[28] = 1;
  SendPacket(lAnswer, kIdentificationSize, aAddress, aPort, GetCmdPort());
}

void QvEngine::ProcessIrqPacket(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                                unsigned short aPort) {
  if (aDataSize < kIrqAnswerSize) return;
  qvp::Trace("ProcessIrqPacket: 0x%02x 0x%04x\n", aData[0], GetLE16(aData + 6));
  unsigned char lAnswer[kIrqAnswerSize] = {};
  // The data-size field holds the whole packet's length.
  PutAnswerHeader(lAnswer, OPCODE_INTERRUPT_ACKNOWLEDGE, GetLE16(aData + 2), kIrqAnswerSize, 0);
  memcpy(lAnswer + 6, aData + 6, 2);
  memcpy(lAnswer + 10, aData + 10, 4);
  SendPacket(lAnswer, kIrqAnswerSize, aAddress, aPort, GetIrqPort());
}

void QvEngine::ProcessDataPacket(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                                 unsigned short aPort) {
  if (aDataSize < HDR_SIZE || aData[0] != OPCODE_ACTION) return;
  ProcessCmdAction(aData, aDataSize, aAddress, aPort);
}
