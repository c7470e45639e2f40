#include "FilterPackets.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace corvel {

namespace {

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

void DiagTool::IncTraceIndex(uint32_t aCount) {
  mPosition = uint32_t((uint64_t(mPosition) + aCount) % RING_SIZE);
}

void DiagTool::InternalAddTrace(const char* aText, uint32_t aLength) {
  if (aLength > RING_SIZE) aLength = RING_SIZE;
  uint32_t lFirst = std::min(aLength, RING_SIZE - mPosition);
  memcpy(mRing + mPosition, aText, lFirst);
  memcpy(mRing, aText + lFirst, aLength - lFirst);
  IncTraceIndex(aLength);
}

void DiagTool::InternalAddTrace(const char* aText) { InternalAddTrace(aText, uint32_t(strlen(aText))); }

void DiagTool::AddTraceEndMark() {
  mRing[mPosition] = 0;
  IncTraceIndex(1);
  mRing[mPosition] = 0xFF;
}

void DiagTool::AddTrace(const char* aName, const void* aObject) {
  std::lock_guard<std::mutex> lGuard(mLock);
  InternalAddTrace(aName);
  InternalAddTrace("-This=[");
  // The address's first four bytes as they lie in memory.
  InternalAddTrace(reinterpret_cast<const char*>(&aObject), 4);
  InternalAddTrace("]");
  AddTraceEndMark();
}

void DiagTool::AddTrace(const char* aClass, const char* aMethod) {
  std::lock_guard<std::mutex> lGuard(mLock);
  InternalAddTrace(aClass);
  InternalAddTrace("::");
  InternalAddTrace(aMethod);
  AddTraceEndMark();
}

void DiagTool::AddTrace(const char* aClass, const char* aMethod, const char* aText) {
  std::lock_guard<std::mutex> lGuard(mLock);
  InternalAddTrace(aClass);
  InternalAddTrace("::");
  InternalAddTrace(aMethod);
  InternalAddTrace("-");
  InternalAddTrace(aText);
  AddTraceEndMark();
}

}  // namespace corvel
