/*
 * Shows the frames passing between the system and a lower binding to one receiver, and answers
 * each hook with a status word that says whether the receiver took the frame. OnInitialize builds
 * the control device, hands it this adapter and publishes its name; OnHalt undoes this, detaching
 * the receiver before the device goes. A frame offered in parts starts in ReceivePartial and ends
 * in OnTransferComplete, with a pooled packet carrying it between the two. mReceiverLock is held
 * across calls into the receiver, so detaching waits for a hook that is still inside it.
 */
#include "FilterAdapter.h"

#include <cstring>
#include <new>

#include "DriverIoctl.h"
#include "FilterDevice.h"
#include "FilterEngine.h"

namespace corvel {

namespace {

constexpr const char* kAdapterClass = "Adapter";

// Guards both counters below. It is not recursive, so nothing that runs while it is held may call
// Count or NextUnit.
std::mutex sUnitLock;
uint32_t sCount = 0;  // adapters alive
// Only rises while an adapter is alive: with units 0 and 1 in use, destroying the first still
// leaves 2 as the next number. It returns to 0 with the last adapter.
uint32_t sUnit = 0;   // the unit of the next control device

// A frame's buffers as one area: the first buffer itself, or a copy of them all into aCopy; null when
// the frame does not fit.
const uint8_t* Flatten(const std::vector<std::pair<const uint8_t*, uint32_t>>& aBuffers, uint8_t* aCopy,
                       uint32_t aCopySize, uint32_t* aLength) {
  if (aBuffers.size() == 1) {
    *aLength = aBuffers[0].second;
    // A single buffer is not copied, so aCopySize does not limit it and the result is valid only
    // as long as the caller's memory.
    return aBuffers[0].first;
  }
  uint32_t lTotal = 0;
  for (const auto& lBuffer : aBuffers) lTotal += lBuffer.second;
  // The sum is checked before the first copy, so a frame that is too long leaves aCopy untouched.
  if (lTotal > aCopySize) return nullptr;
  uint32_t lAt = 0;
  for (const auto& lBuffer : aBuffers) {
    memcpy(aCopy + lAt, lBuffer.first, lBuffer.second);
    lAt += lBuffer.second;
  }
  *aLength = lTotal;
  return aCopy;
}

// Each traced hook's entries, written out once in the order of Adapter::Hook: its entry, then its exit
// with each result word.
struct HookEntries {
  DiagTool::Entry mEntry;
  DiagTool::Entry mSuccess;
  DiagTool::Entry mNotAccepted;
  DiagTool::Entry mFailure;
  DiagTool::Entry mCompleted;
};

// Adjacent literals are joined by the compiler, so each entry knows its size in advance:
// "Adapter::" and "OnSend" give 15 characters, 16 with the 0.
#define QV_HOOK_ENTRIES(aHook)                                                                   \
  {                                                                                              \
    "Adapter::" aHook, "Adapter::" aHook "-NDIS_STATUS_SUCCESS",                                 \
        "Adapter::" aHook "-NDIS_STATUS_NOT_ACCEPTED", "Adapter::" aHook "-NDIS_STATUS_FAILURE", \
        "Adapter::" aHook "-Completed"                                                           \
  }
// The hook's number is the index and is not range-checked, so a value added to the enumeration
// needs its row at the same position here.
constexpr HookEntries kHooks[] = {
    QV_HOOK_ENTRIES("OnQuery"),
    QV_HOOK_ENTRIES("OnSet"),
    QV_HOOK_ENTRIES("OnStatusIndication"),
    QV_HOOK_ENTRIES("OnReset"),
    QV_HOOK_ENTRIES("OnReconfiguration"),
    QV_HOOK_ENTRIES("OnSend"),
    QV_HOOK_ENTRIES("OnReceive"),
    QV_HOOK_ENTRIES("OnTransferComplete"),
    QV_HOOK_ENTRIES("OnSendComplete"),
    QV_HOOK_ENTRIES("OnReturnPacket"),
};
#undef QV_HOOK_ENTRIES

}  // namespace

void Adapter::Enter(Hook aHook) { gDiagTool.AddTrace(kHooks[size_t(aHook)].mEntry); }

// Hands aResult back unchanged, so a hook can trace and return in one statement.
uint32_t Adapter::Exit(Hook aHook, uint32_t aResult) {
  const HookEntries& lHook = kHooks[size_t(aHook)];
  switch (aResult) {
    case NDIS_STATUS_SUCCESS:
      gDiagTool.AddTrace(lHook.mSuccess);
      break;
    case NDIS_STATUS_NOT_ACCEPTED:
      gDiagTool.AddTrace(lHook.mNotAccepted);
      break;
    case NDIS_STATUS_FAILURE:
      gDiagTool.AddTrace(lHook.mFailure);
      break;
    // Other words, such as the failure status of a transfer, leave only the plain end entry.
    default:
      gDiagTool.AddTrace(lHook.mCompleted);
  }
  return aResult;
}

void Adapter::Completed(Hook aHook) { gDiagTool.AddTrace(kHooks[size_t(aHook)].mCompleted); }

uint32_t Adapter::Traced(Hook aHook, uint32_t aResult) {
  Enter(aHook);
  return Exit(aHook, aResult);
}

Adapter::Adapter(LowerBinding& aLower) : mLower(aLower) {
  std::lock_guard<std::mutex> lGuard(sUnitLock);
  ++sCount;
  gDiagTool.AddTrace(kAdapterClass, this);
}

// OnHalt may have run already; a second run finds no name and no wrapper and does no harm. It
// comes before the lock because the device must be gone before the adapter stops counting.
Adapter::~Adapter() {
  OnHalt();
  std::lock_guard<std::mutex> lGuard(sUnitLock);
  if (--sCount == 0) sUnit = 0;
}

uint32_t Adapter::Count() {
  std::lock_guard<std::mutex> lGuard(sUnitLock);
  return sCount;
}

// Only looks at the number; it reserves nothing.
uint32_t Adapter::NextUnit() {
  std::lock_guard<std::mutex> lGuard(sUnitLock);
  return sUnit;
}

uint32_t Adapter::OnInitialize() {
  gDiagTool.AddTrace(kAdapterClass, "OnInitialize");
  if (mLower.Medium() != NDIS_MEDIUM_802_3) {
    gDiagTool.AddTrace(kAdapterClass, "OnInitialize", "QV_STATUS_NOT_IMPLEMENTED");
    return QV_STATUS_NOT_IMPLEMENTED;
  }
  // Held from the limit check to the increment, so two adapters starting together cannot get the
  // same unit and name.
  std::lock_guard<std::mutex> lGuard(sUnitLock);
  if (sUnit >= MAX_UNITS) {
    gDiagTool.AddTrace(kAdapterClass, "OnInitialize", "QV_STATUS_NO_MORE_CONTEXT");
    return QV_STATUS_NO_MORE_CONTEXT;
  }
  gDiagTool.AddTrace(kAdapterClass, "OnInitialize", "Creating system device object");
  std::string lName = "\\\\.\\Ambrel" + std::to_string(sUnit);
  auto lObject = std::make_shared<ControlDeviceObject>();
  gDiagTool.AddTrace(kAdapterClass, "OnInitialize", "Creating the DeviceWrapper object");
  mWrapper = std::make_unique<DeviceWrapper>(lObject.get(), sUnit);
  if (mWrapper->GetDevice() == nullptr) {
    gDiagTool.AddTrace(kAdapterClass, "OnInitialize", "QV_STATUS_NOT_ENOUGH_MEMORY");
    mWrapper.reset();
    return QV_STATUS_NOT_ENOUGH_MEMORY;
  }
  // The device gets its adapter before the name is published, so a handle opened by name never
  // meets a device without one.
  mWrapper->SetPacketEngine(this);
  qvp::PublishDriver(lName, lObject);
  mDeviceName = lName;
  // Counted only after success: an attempt that failed earlier leaves its number to the next
  // adapter.
  ++sUnit;
  gDiagTool.AddTrace(kAdapterClass, "OnInitialize", "Completed");
  return QV_STATUS_SUCCESS;
}

void Adapter::OnHalt() {
  gDiagTool.AddTrace(kAdapterClass, "OnHalt");
  // Must come first: once this returns no hook is inside the engine and later ones find no
  // receiver, so the device that holds the engine can be destroyed.
  SetReceiver(nullptr);
  if (!mDeviceName.empty()) qvp::WithdrawDriver(mDeviceName);
  // The device goes with the wrapper: its endpoint then finds none and answers accordingly.
  mWrapper.reset();
  mDeviceName.clear();
  gDiagTool.AddTrace(kAdapterClass, "OnHalt", "Completed");
}

// Waits for a hook that is calling the receiver, so the old receiver is out of use on return. For
// the same reason a receiver must not call this from within one of its frame methods.
void Adapter::SetReceiver(PacketReceiver* aReceiver) {
  std::lock_guard<std::mutex> lGuard(mReceiverLock);
  mReceiver = aReceiver;
}

PacketReceiver* Adapter::Receiver() const {
  std::lock_guard<std::mutex> lGuard(mReceiverLock);
  return mReceiver;
}

// Asks under the lock, so the receiver cannot be detached during the call.
bool Adapter::ReceiverKnowsHostAddresses() const {
  std::lock_guard<std::mutex> lGuard(mReceiverLock);
  return mReceiver != nullptr && mReceiver->KnowsHostAddresses();
}

uint32_t Adapter::OnSend(const std::vector<std::pair<const uint8_t*, uint32_t>>& aBuffers) {
  Enter(Hook::Send);
  bool lTaken = false;
  {
    std::lock_guard<std::mutex> lGuard(mReceiverLock);
    if (mReceiver != nullptr && !aBuffers.empty()) {
      // Held until SendPacket returns, because lFrame may point into mSendCopy. A frame too long
      // for the copy is not shown and goes on as not taken.
      std::lock_guard<std::mutex> lCopy(mSendCopyLock);
      uint32_t lLength = 0;
      const uint8_t* lFrame = Flatten(aBuffers, mSendCopy, sizeof(mSendCopy), &lLength);
      if (lFrame != nullptr) lTaken = mReceiver->SendPacket(lFrame, lLength);
    }
  }
  return Exit(Hook::Send, lTaken ? NDIS_STATUS_NOT_ACCEPTED : NDIS_STATUS_SUCCESS);
}

// A taken frame is answered with NDIS_STATUS_FAILURE here, but with NDIS_STATUS_NOT_ACCEPTED in
// the form that comes in parts.
uint32_t Adapter::OnReceive(const std::vector<std::pair<const uint8_t*, uint32_t>>& aBuffers) {
  Enter(Hook::Receive);
  std::lock_guard<std::mutex> lGuard(mReceiverLock);
  // Frames in several buffers go up unseen.
  if (mReceiver != nullptr && aBuffers.size() == 1 &&
      mReceiver->ReceivePacket(aBuffers[0].first, aBuffers[0].second)) {
    return Exit(Hook::Receive, NDIS_STATUS_FAILURE);
  }
  return Exit(Hook::Receive, NDIS_STATUS_SUCCESS);
}

uint32_t Adapter::OnReceive(PartialTransfer& aTransfer, const uint8_t* aHeader, uint32_t aHeaderSize,
                            const uint8_t* aLookahead, uint32_t aLookaheadSize, uint32_t aPacketSize) {
  Enter(Hook::Receive);
  return Exit(Hook::Receive,
              ReceivePartial(aTransfer, aHeader, aHeaderSize, aLookahead, aLookaheadSize, aPacketSize));
}

// NDIS_STATUS_NOT_ACCEPTED has two meanings here: the receiver took a complete frame, or the rest
// must be transferred. Only in the second case is aTransfer filled in.
uint32_t Adapter::ReceivePartial(PartialTransfer& aTransfer, const uint8_t* aHeader, uint32_t aHeaderSize,
                                 const uint8_t* aLookahead, uint32_t aLookaheadSize, uint32_t aPacketSize) {
  std::lock_guard<std::mutex> lGuard(mReceiverLock);
  if (mReceiver == nullptr || aHeaderSize != 14 || aLookaheadSize > aPacketSize) return NDIS_STATUS_SUCCESS;
  // aPacketSize leaves out the Ethernet header: 1000 bytes with a lookahead of 200 make a frame of
  // 1014, of which 214 are joined for the first look, and a transfer of 800 from offset 200.
  const uint32_t lFrameSize = 14 + aPacketSize;
  uint8_t* lJoined = PoolAllocate(14 + aLookaheadSize);
  if (lJoined == nullptr) return NDIS_STATUS_SUCCESS;
  memcpy(lJoined, aHeader, 14);
  memcpy(lJoined + 14, aLookahead, aLookaheadSize);
  if (aLookaheadSize == aPacketSize) {
    bool lTaken = mReceiver->ReceivePacket(lJoined, lFrameSize);
    PoolFree(lJoined);
    return lTaken ? NDIS_STATUS_NOT_ACCEPTED : NDIS_STATUS_SUCCESS;
  }
  bool lMaybe = mReceiver->ParsePacket(lJoined, 14 + aLookaheadSize);
  PoolFree(lJoined);
  if (!lMaybe) return NDIS_STATUS_SUCCESS;
  Packet lPacket(lFrameSize, true);
  // Without a packet the frame cannot be fetched, so it goes on as if nobody wanted it.
  if (!lPacket.IsValid()) return NDIS_STATUS_SUCCESS;
  lPacket.CopyPreviewData(aHeader, aLookahead, aLookaheadSize);
  // Packet is a plain handle, so this copy passes on the duty to release the record, which
  // OnTransferComplete takes up.
  aTransfer.mPacket = lPacket;
  aTransfer.mOffset = aLookaheadSize;
  aTransfer.mCount = aPacketSize - aLookaheadSize;
  return NDIS_STATUS_NOT_ACCEPTED;
}

uint32_t Adapter::OnTransferComplete(Packet aPacket, uint32_t aStatus, uint32_t) {
  Enter(Hook::TransferComplete);
  if (aStatus != NDIS_STATUS_SUCCESS) {
    // The double buffer must be freed before the packet goes back to its pool.
    aPacket.ReleaseDoubleBuffer();
    aPacket.Release();
    return Exit(Hook::TransferComplete, aStatus);
  }
  const uint32_t lLength = aPacket.Record()->mFirst != nullptr ? aPacket.Record()->mFirst->mLength : 0;
  uint8_t* lFrame = aPacket.MergeDoubleBuffer();
  bool lTaken = false;
  {
    // Covers only the receiver's call, so IndicateUp below runs without the lock.
    std::lock_guard<std::mutex> lGuard(mReceiverLock);
    lTaken = mReceiver != nullptr && mReceiver->ReceivePacket(lFrame, lLength);
  }
  if (lTaken) {
    aPacket.ReleaseDoubleBuffer();
    aPacket.Release();
  } else {
    // Nobody took the frame: the joined data goes back into the packet, which travels up and is
    // released in OnReturnPacket instead of here.
    aPacket.CopyDoubleBuffer();
    aPacket.Record()->mHeaderSize = 14;
    mLower.IndicateUp(aPacket);
  }
  return Exit(Hook::TransferComplete, NDIS_STATUS_NOT_ACCEPTED);
}

void Adapter::OnSendComplete(Packet aPacket, uint32_t) {
  Enter(Hook::SendComplete);
  aPacket.Release();
  Completed(Hook::SendComplete);
}

void Adapter::OnReturnPacket(Packet aPacket) {
  Enter(Hook::ReturnPacket);
  aPacket.Release();
  Completed(Hook::ReturnPacket);
}

uint8_t* Adapter::LockTxBuffer(bool) { return PoolAllocate(TX_BUFFER_SIZE); }

// Sends and frees in one step: the buffer is given up in every case, and a size of 0 just frees
// it.
void Adapter::ReleaseTxBuffer(uint8_t* aBuffer, uint32_t aSize, bool) {
  std::lock_guard<std::mutex> lGuard(mTxLock);
  // The buffer holds 1500 bytes: a longer size cannot be a frame of it.
  if (aBuffer != nullptr && aSize > 0 && aSize <= TX_BUFFER_SIZE) {
    // The frame is copied because aBuffer is freed below, while a packet on its way down lives
    // until OnSendComplete.
    Packet lPacket(aSize, false);
    if (lPacket.IsValid()) {
      memcpy(lPacket.Record()->mFirst->mData, aBuffer, aSize);
      // A refused packet is released at once; an accepted one is left to OnSendComplete.
      if (!mLower.SendDown(lPacket)) lPacket.Release();
    }
  }
  PoolFree(aBuffer);
}

bool Adapter::GetMACAddress(uint8_t aMAC[6]) { return mLower.QueryCurrentAddress(aMAC); }

}  // namespace corvel
