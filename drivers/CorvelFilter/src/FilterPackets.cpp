#include "FilterPackets.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__SANITIZE_THREAD__)
#define QV_RACE_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_RACE_CHECKED 1
#endif
#endif

#ifdef QV_RACE_CHECKED
extern "C" void AnnotateIgnoreWritesBegin(const char* aFile, int aLine);
extern "C" void AnnotateIgnoreWritesEnd(const char* aFile, int aLine);
#endif

namespace corvel {

namespace {

// The trace ring's bytes are written without a lock on purpose (FilterPackets.h says why): the race
// checker is told so, or it would report writers whose slots meet as the ring goes round.
struct IgnoreRaces {
#ifdef QV_RACE_CHECKED
  IgnoreRaces() { AnnotateIgnoreWritesBegin(__FILE__, __LINE__); }
  ~IgnoreRaces() { AnnotateIgnoreWritesEnd(__FILE__, __LINE__); }
#endif
};

// The packet pool and the buffer pool's count; both are process-wide, as the driver's pools are.
std::mutex sPoolLock;
PacketRecord sPackets[Packet::PACKET_POOL_SIZE];
uint32_t sBuffersInUse = 0;

PacketRecord* TakePacket() {
  std::lock_guard<std::mutex> lGuard(sPoolLock);
  for (PacketRecord& lRecord : sPackets) {
    if (!lRecord.mInUse) {
      lRecord = PacketRecord();
      lRecord.mInUse = true;
      return &lRecord;
    }
  }
  return nullptr;
}

}  // namespace

uint8_t* PoolAllocate(uint32_t aSize) {
  if (aSize == 0) return nullptr;
  return new (std::nothrow) uint8_t[aSize];
}

void PoolFree(uint8_t* aMemory) { delete[] aMemory; }

Packet::Packet(uint32_t aSize, bool aDoubleBuffer) : mPacket(TakePacket()) {
  if (mPacket != nullptr) Allocate(aSize, aDoubleBuffer);
}

PacketBuffer* Packet::AllocateBuffer(uint32_t aLength) {
  uint8_t* lMemory = PoolAllocate(aLength);
  if (lMemory == nullptr) return nullptr;
  {
    std::lock_guard<std::mutex> lGuard(sPoolLock);
    if (sBuffersInUse < BUFFER_POOL_SIZE) {
      ++sBuffersInUse;
      return new PacketBuffer{lMemory, aLength, nullptr};
    }
  }
  PoolFree(lMemory);
  return nullptr;
}

void Packet::ReleaseBuffer(PacketBuffer* aBuffer) {
  if (aBuffer == nullptr) return;
  PoolFree(aBuffer->mData);
  delete aBuffer;
  std::lock_guard<std::mutex> lGuard(sPoolLock);
  --sBuffersInUse;
}

void Packet::ChainBack(PacketBuffer* aBuffer) {
  PacketBuffer** lLink = &mPacket->mFirst;
  while (*lLink != nullptr) lLink = &(*lLink)->mNext;
  *lLink = aBuffer;
}

bool Packet::Allocate(uint32_t aSize, bool aDoubleBuffer) {
  uint32_t lTotal = TotalLength();
  if (lTotal < aSize) {
    PacketBuffer* lBuffer = AllocateBuffer(aSize - lTotal);
    if (lBuffer == nullptr) {
      ReleaseDoubleBuffer();
      Release();
      return false;
    }
    ChainBack(lBuffer);
  }
  DoubleBuffer& lDouble = mPacket->mDouble;
  if (aDoubleBuffer) {
    if (aSize > lDouble.mCapacity) {
      ReleaseDoubleBuffer();
      lDouble.mBuffer = PoolAllocate(aSize);
      if (lDouble.mBuffer == nullptr) {
        Release();
        return false;
      }
      lDouble.mFilled = 0;
      lDouble.mCapacity = aSize;
    }
  } else {
    ReleaseDoubleBuffer();
  }
  return true;
}

uint32_t Packet::TotalLength() const {
  uint32_t lTotal = 0;
  if (mPacket == nullptr) return 0;
  for (PacketBuffer* lBuffer = mPacket->mFirst; lBuffer != nullptr; lBuffer = lBuffer->mNext)
    lTotal += lBuffer->mLength;
  return lTotal;
}

uint32_t Packet::BufferCount() const {
  uint32_t lCount = 0;
  if (mPacket == nullptr) return 0;
  for (PacketBuffer* lBuffer = mPacket->mFirst; lBuffer != nullptr; lBuffer = lBuffer->mNext) ++lCount;
  return lCount;
}

bool Packet::CopyData(uint8_t* aDestination, uint32_t aMaximum) const {
  if (mPacket == nullptr || TotalLength() > aMaximum) return false;
  for (PacketBuffer* lBuffer = mPacket->mFirst; lBuffer != nullptr; lBuffer = lBuffer->mNext) {
    memcpy(aDestination, lBuffer->mData, lBuffer->mLength);
    aDestination += lBuffer->mLength;
  }
  return true;
}

void Packet::CopyPreviewData(const uint8_t* aHeader, const uint8_t* aLookahead, uint32_t aLookaheadSize) {
  DoubleBuffer& lDouble = mPacket->mDouble;
  // Never past the double buffer, whatever sizes the caller was offered.
  uint32_t lHeader = std::min<uint32_t>(14, lDouble.mCapacity);
  memcpy(lDouble.mBuffer, aHeader, lHeader);
  uint32_t lLookahead = std::min(aLookaheadSize, lDouble.mCapacity - lHeader);
  memcpy(lDouble.mBuffer + lHeader, aLookahead, lLookahead);
  lDouble.mFilled = lHeader + lLookahead;
}

uint8_t* Packet::MergeDoubleBuffer() {
  DoubleBuffer& lDouble = mPacket->mDouble;
  for (PacketBuffer* lBuffer = mPacket->mFirst; lBuffer != nullptr && lDouble.mFilled < lDouble.mCapacity;
       lBuffer = lBuffer->mNext) {
    uint32_t lCount = std::min(lBuffer->mLength, lDouble.mCapacity - lDouble.mFilled);
    memcpy(lDouble.mBuffer + lDouble.mFilled, lBuffer->mData, lCount);
    lDouble.mFilled += lCount;
  }
  return lDouble.mBuffer;
}

void Packet::CopyDoubleBuffer() {
  DoubleBuffer& lDouble = mPacket->mDouble;
  uint32_t lOffset = 0;
  for (PacketBuffer* lBuffer = mPacket->mFirst; lBuffer != nullptr && lOffset < lDouble.mFilled;
       lBuffer = lBuffer->mNext) {
    uint32_t lCount = std::min(lBuffer->mLength, lDouble.mFilled - lOffset);
    memcpy(lBuffer->mData, lDouble.mBuffer + lOffset, lCount);
    lOffset += lCount;
  }
  ReleaseDoubleBuffer();
}

void Packet::ReleaseDoubleBuffer() {
  if (mPacket == nullptr) return;
  if (mPacket->mDouble.mCapacity != 0) PoolFree(mPacket->mDouble.mBuffer);
  mPacket->mDouble = DoubleBuffer();
}

void Packet::ReleaseAllBuffer() {
  if (mPacket == nullptr) return;
  // From the back, one by one.
  while (mPacket->mFirst != nullptr) {
    PacketBuffer** lLink = &mPacket->mFirst;
    while ((*lLink)->mNext != nullptr) lLink = &(*lLink)->mNext;
    ReleaseBuffer(*lLink);
    *lLink = nullptr;
  }
}

void Packet::Release() {
  if (mPacket == nullptr) return;
  ReleaseAllBuffer();
  {
    std::lock_guard<std::mutex> lGuard(sPoolLock);
    mPacket->mInUse = false;
  }
  mPacket = nullptr;
}

uint32_t Packet::PacketsInUse() {
  std::lock_guard<std::mutex> lGuard(sPoolLock);
  uint32_t lCount = 0;
  for (const PacketRecord& lRecord : sPackets) lCount += lRecord.mInUse ? 1 : 0;
  return lCount;
}

uint32_t Packet::BuffersInUse() {
  std::lock_guard<std::mutex> lGuard(sPoolLock);
  return sBuffersInUse;
}

DiagTool gDiagTool("CorvelFilter", "Driver", "DiagTool");

DiagTool::DiagTool(const char* aName1, const char* aName2, const char* aName3) {
  const char* lNames[3] = {aName1, aName2, aName3};
  for (int i = 0; i < 3; ++i) strncpy(mNames[i], lNames[i], NAME_SIZE);
  memset(mRing, 0xFF, sizeof(mRing));
}

void DiagTool::IncTraceIndex(uint32_t aCount) { Reserve(aCount); }

uint32_t DiagTool::Reserve(uint64_t aSize) {
  const uint32_t lAt = mPosition.load(std::memory_order_relaxed);
  mPosition.store(uint32_t((lAt + aSize) % RING_SIZE), std::memory_order_relaxed);
  return lAt;
}

uint32_t DiagTool::Put(uint32_t aAt, const void* aText, uint32_t aLength) {
  if (aLength > RING_SIZE) aLength = RING_SIZE;
  const uint32_t lFirst = std::min(aLength, RING_SIZE - aAt);
  [[maybe_unused]] IgnoreRaces lIgnore;
  memcpy(mRing + aAt, aText, lFirst);
  memcpy(mRing, static_cast<const char*>(aText) + lFirst, aLength - lFirst);
  return uint32_t((uint64_t(aAt) + aLength) % RING_SIZE);
}

void DiagTool::Mark(uint32_t aEnd) {
  [[maybe_unused]] IgnoreRaces lIgnore;
  mRing[aEnd] = 0xFF;
}

void DiagTool::AddTrace(const Entry& aEntry) {
  const uint32_t lSize = std::min(aEntry.mSize, RING_SIZE);
  const uint32_t lAt = Reserve(lSize);
  if (lAt + lSize < RING_SIZE) {
    // The common case, in one copy: the entry does not reach the end of the ring.
    [[maybe_unused]] IgnoreRaces lIgnore;
    memcpy(mRing + lAt, aEntry.mText, lSize);
    mRing[lAt + lSize] = 0xFF;
    return;
  }
  Mark(Put(lAt, aEntry.mText, lSize));
}

void DiagTool::AddParts(const char* const* aParts, const uint32_t* aLengths, uint32_t aCount) {
  uint32_t lLengths[5];
  uint64_t lSize = 1;  // the end mark's 0
  for (uint32_t i = 0; i < aCount; ++i) {
    lLengths[i] = std::min(aLengths[i] != 0 ? aLengths[i] : uint32_t(strlen(aParts[i])), RING_SIZE);
    lSize += lLengths[i];
  }
  uint32_t lAt = Reserve(lSize);
  for (uint32_t i = 0; i < aCount; ++i) lAt = Put(lAt, aParts[i], lLengths[i]);
  lAt = Put(lAt, "", 1);
  Mark(lAt);
}

void DiagTool::AddTrace(const char* aName, const void* aObject) {
  // The address's first four bytes as they lie in memory.
  const char* lParts[4] = {aName, "-This=[", reinterpret_cast<const char*>(&aObject), "]"};
  const uint32_t lLengths[4] = {0, 0, 4, 0};
  AddParts(lParts, lLengths, 4);
}

void DiagTool::AddTrace(const char* aClass, const char* aMethod) {
  const char* lParts[3] = {aClass, "::", aMethod};
  const uint32_t lLengths[3] = {};
  AddParts(lParts, lLengths, 3);
}

void DiagTool::AddTrace(const char* aClass, const char* aMethod, const char* aText) {
  const char* lParts[5] = {aClass, "::", aMethod, "-", aText};
  const uint32_t lLengths[5] = {};
  AddParts(lParts, lLengths, 5);
}

}  // namespace corvel
