// The filter's own packets and its trace ring. A Packet is a handle on a packet record from a small
// pool: a chain of buffers, each owning its memory, and a double buffer in which a frame offered in
// parts (header and lookahead first, the rest transferred later) is joined. DiagTool is an in-memory
// ring of short trace entries that nothing in the filter reads back; a debugger or a dump finds it by
// the three names at its start.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace corvel {

// Pool memory: 0 bytes gives null without allocating.
uint8_t* PoolAllocate(uint32_t aSize);
void PoolFree(uint8_t* aMemory);

struct PacketBuffer {
  uint8_t* mData = nullptr;
  uint32_t mLength = 0;
  PacketBuffer* mNext = nullptr;
};

// The descriptor kept in a packet's reserved space.
struct DoubleBuffer {
  uint8_t* mBuffer = nullptr;
  uint32_t mCapacity = 0;
  uint32_t mFilled = 0;
  uint32_t mSpare = 0;
};

struct PacketRecord {
  PacketBuffer* mFirst = nullptr;
  DoubleBuffer mDouble;
  uint32_t mHeaderSize = 0;
  bool mInUse = false;
};

class Packet {
 public:
  static constexpr uint32_t PACKET_POOL_SIZE = 32;
  static constexpr uint32_t BUFFER_POOL_SIZE = 64;

  Packet() = default;
  // A packet of at least aSize bytes in one buffer (a fresh packet has none), with a double buffer of
  // aSize bytes when asked; null when the pools or the memory ran out.
  Packet(uint32_t aSize, bool aDoubleBuffer);
  explicit Packet(PacketRecord* aPacket) : mPacket(aPacket) {}

  bool IsValid() const { return mPacket != nullptr; }
  PacketRecord* Record() const { return mPacket; }

  bool Allocate(uint32_t aSize, bool aDoubleBuffer);
  // A buffer over aLength bytes of new memory, or null (nothing kept).
  static PacketBuffer* AllocateBuffer(uint32_t aLength);
  static void ReleaseBuffer(PacketBuffer* aBuffer);

  uint32_t TotalLength() const;
  uint32_t BufferCount() const;
  // The packet's data as one area; false, nothing copied, when it is longer than aMaximum.
  bool CopyData(uint8_t* aDestination, uint32_t aMaximum) const;
  void CopyPreviewData(const uint8_t* aHeader, const uint8_t* aLookahead, uint32_t aLookaheadSize);
  uint8_t* MergeDoubleBuffer();
  void CopyDoubleBuffer();
  void ReleaseDoubleBuffer();
  void ReleaseAllBuffer();
  // Gives the packet back to its pool (the double buffer must have been freed first).
  void Release();

  // Packets and buffers in use: the pools' own bookkeeping, for the driver's unload and for tests.
  static uint32_t PacketsInUse();
  static uint32_t BuffersInUse();

 private:
  void ChainBack(PacketBuffer* aBuffer);

  PacketRecord* mPacket = nullptr;
};

class DiagTool {
 public:
  static constexpr uint32_t NAME_SIZE = 32;
  static constexpr uint32_t RING_SIZE = 32767;

  // An entry written out once, its end mark's 0 included: adding it measures and joins nothing, which
  // the frame hooks (two entries a frame) need.
  struct Entry {
    template <size_t N>
    constexpr Entry(const char (&aText)[N]) : mText(aText), mSize(uint32_t(N)) {}
    const char* mText;
    uint32_t mSize;  // with the 0
  };

  DiagTool(const char* aName1, const char* aName2, const char* aName3);
  virtual ~DiagTool() = default;
  DiagTool(const DiagTool&) = delete;
  DiagTool& operator=(const DiagTool&) = delete;

  void AddTrace(const Entry& aEntry);
  void AddTrace(const char* aName, const void* aObject);
  void AddTrace(const char* aClass, const char* aMethod);
  void AddTrace(const char* aClass, const char* aMethod, const char* aText);

  void IncTraceIndex(uint32_t aCount);

  uint32_t Position() const { return mPosition.load(std::memory_order_relaxed); }
  const uint8_t* Ring() const { return mRing; }
  const char* Name(uint32_t aIndex) const { return mNames[aIndex]; }

 private:
  // The ring takes no lock, and no instruction that locks the bus either (one per entry would cost
  // the frame hooks as much as the copies): each entry takes its bytes (a slot) from the position with
  // a plain read and write of it, then fills them. Two writers that take the position at the same
  // moment may write over each other's entry; nothing relies on the ring's content, and the frame hooks
  // write from the interface's one thread.
  uint32_t Reserve(uint64_t aSize);
  // aLength bytes of aText at aAt, wrapping at the end of the ring: the place after them.
  uint32_t Put(uint32_t aAt, const void* aText, uint32_t aLength);
  // The 0xFF after the newest entry, which ends before aEnd.
  void Mark(uint32_t aEnd);
  // An entry of aCount parts, each measured up to its 0 unless its length is given, then its end mark.
  void AddParts(const char* const* aParts, const uint32_t* aLengths, uint32_t aCount);

  char mNames[3][NAME_SIZE];
  std::atomic<uint32_t> mPosition{0};
  uint8_t mRing[RING_SIZE];
};

// The driver's one trace ring.
extern DiagTool gDiagTool;

}  // namespace corvel
