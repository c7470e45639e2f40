// Throughput of the receive engine's copy routines against the standard memcpy: whole frames copied at
// once, and packet payloads placed one after another into a frame buffer, as the direct copier does.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "CFastMem.h"

namespace {

constexpr size_t kFrame = 1920 * 1080 * 2;   // a 16-bit full-HD frame
constexpr size_t kLargeFrame = 4096 * 3000;  // a 12-megapixel 8-bit frame
constexpr size_t kHugeFrame = 8192 * 8192;   // 64 MiB: larger than the processor's caches

// A 16-byte aligned block, written once so that its pages are mapped before timing.
struct Buffer {
  explicit Buffer(size_t aSize)
      : mData(static_cast<uint8_t*>(::operator new[](aSize, std::align_val_t(16)))), mSize(aSize) {
    memset(mData, 0x5A, aSize);
  }
  ~Buffer() { ::operator delete[](mData, std::align_val_t(16)); }
  uint8_t* mData;
  size_t mSize;
};

void* StandardCopy(void* aDestination, const void* aSource, size_t aCount) {
  return memcpy(aDestination, aSource, aCount);
}

// Argument 0: frame size in bytes.
void CopyFrame(benchmark::State& aState, CFastMem::Routine aRoutine) {
  const size_t lSize = size_t(aState.range(0));
  Buffer lSource(lSize), lDestination(lSize);
  for (auto _ : aState) {
    aRoutine(lDestination.mData, lSource.mData, lSize);
    benchmark::ClobberMemory();
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(lSize));
}

// Argument 0: payload size; argument 1: the payload's offset from a 16-byte boundary in the receive
// buffer (a data packet's payload follows its 10-byte header). The payloads fill a frame in turn.
void CopyPackets(benchmark::State& aState, CFastMem::Routine aRoutine) {
  const size_t lPayload = size_t(aState.range(0));
  const size_t lShift = size_t(aState.range(1));
  Buffer lPacket(lPayload + lShift), lFrame(kFrame);
  const size_t lPackets = kFrame / lPayload;
  size_t lPacketId = 0;
  for (auto _ : aState) {
    aRoutine(lFrame.mData + lPacketId * lPayload, lPacket.mData + lShift, lPayload);
    if (++lPacketId == lPackets) lPacketId = 0;
    benchmark::ClobberMemory();
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(lPayload));
}

void FrameSizes(benchmark::internal::Benchmark* aBenchmark) {
  aBenchmark->Arg(kFrame)->Arg(kLargeFrame)->Arg(kHugeFrame)->Unit(benchmark::kMicrosecond);
}

// Standard (1500-byte MTU) and jumbo payloads, aligned and behind a 10-byte header.
void PacketSizes(benchmark::internal::Benchmark* aBenchmark) {
  for (int64_t lPayload : {1440, 8128}) {
    for (int64_t lShift : {0, 10}) aBenchmark->Args({lPayload, lShift});
  }
}

// As in the driver engines, which enable both: unaligned payloads given to an SSE routine are then
// copied by the 8-byte streaming routine rather than by the standard copy.
const bool gMMXEnabled = (CFastMem::EnableMMX(true), CFastMem::IsMMXEnabled());

}  // namespace

BENCHMARK_CAPTURE(CopyFrame, memcpy, &StandardCopy)->Apply(FrameSizes);
BENCHMARK_CAPTURE(CopyFrame, SSE1, &CFastMem::memcpySSE1)->Apply(FrameSizes);
BENCHMARK_CAPTURE(CopyFrame, SSE4, &CFastMem::memcpySSE4)->Apply(FrameSizes);
BENCHMARK_CAPTURE(CopyFrame, SSE8, &CFastMem::memcpySSE8)->Apply(FrameSizes);
BENCHMARK_CAPTURE(CopyFrame, MMX, &CFastMem::memcpyMMX)->Apply(FrameSizes);

BENCHMARK_CAPTURE(CopyPackets, memcpy, &StandardCopy)->Apply(PacketSizes);
BENCHMARK_CAPTURE(CopyPackets, SSE1, &CFastMem::memcpySSE1)->Apply(PacketSizes);
BENCHMARK_CAPTURE(CopyPackets, SSE4, &CFastMem::memcpySSE4)->Apply(PacketSizes);
BENCHMARK_CAPTURE(CopyPackets, SSE8, &CFastMem::memcpySSE8)->Apply(PacketSizes);
BENCHMARK_CAPTURE(CopyPackets, MMX, &CFastMem::memcpyMMX)->Apply(PacketSizes);

BENCHMARK_MAIN();
