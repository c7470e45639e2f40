// Throughput of the receive engine in memory: every packet of a 1920 x 1080 8-bit image, with its
// trailer, fed through DataReceiver at the standard and a jumbo packet size; alone, and as the user-mode
// receive thread does it (the packet, then the deadlines and the resend batch).
#include <benchmark/benchmark.h>

#include <cstring>
#include <new>
#include <vector>

#include "DataPacket.h"
#include "DataReceiver.h"
#include "LittleEndian.h"
#include "QvResult.h"

namespace {

constexpr uint32_t kImageSize = 1920 * 1080;

// A block whose payload (behind the 10-byte header) is 16-byte aligned, as the receive thread lays out
// its receive buffer.
struct Datagram {
  explicit Datagram(uint32_t aSize)
      : mBlock(static_cast<uint8_t*>(::operator new[](aSize + 16, std::align_val_t(16)))), mSize(aSize) {}
  ~Datagram() { ::operator delete[](mBlock, std::align_val_t(16)); }
  Datagram(Datagram&& aOther) noexcept : mBlock(aOther.mBlock), mSize(aOther.mSize) {
    aOther.mBlock = nullptr;
  }
  uint8_t* Bytes() const { return mBlock + 16 - Hdr_Data::SIZE; }
  uint8_t* mBlock;
  uint32_t mSize;
};

// The datagrams of one trailer image: full payloads, the last one ending with the trailer (in a packet
// of its own when it does not fit behind the data).
std::vector<Datagram> MakeImage(uint32_t aPacketSize) {
  std::vector<Datagram> lPackets;
  const uint32_t lDataPackets = (kImageSize + aPacketSize - 1) / aPacketSize;
  const uint32_t lLastData = kImageSize - (lDataPackets - 1) * aPacketSize;
  const bool lOwnTrailer = lLastData + ImageTrailer::SIZE > aPacketSize;
  const uint32_t lCount = lDataPackets + (lOwnTrailer ? 1 : 0);
  ImageTrailer lTrailer{};
  for (uint32_t& lWord : lTrailer.Check) lWord = ImageTrailer::CHECK_PATTERN;
  for (uint32_t i = 0; i < lCount; ++i) {
    uint32_t lData = i + 1 < lDataPackets ? aPacketSize : i + 1 == lDataPackets ? lLastData : 0;
    bool lLast = i + 1 == lCount;
    uint32_t lPayload = lData + (lLast ? ImageTrailer::SIZE : 0);
    Datagram& lPacket = lPackets.emplace_back(Hdr_Data::SIZE + lPayload);
    Hdr_Data{DATA_TYPE_TRAILER, uint8_t(lLast ? DATA_FLAG_LAST : 0), uint16_t(i), uint16_t(lPayload), 1}
        .Encode(lPacket.Bytes());
    memset(lPacket.Bytes() + Hdr_Data::SIZE, uint8_t(i), lData);
    if (lLast) lTrailer.Encode(lPacket.Bytes() + Hdr_Data::SIZE + lData);
  }
  return lPackets;
}

class Host : public RequestManager, public RetryEngine {
 public:
  void CompleteRequest(void*, QvResult aStatus, uint32_t aSize) override {
    mStatus = aStatus;
    mSize = aSize;
  }
  uint8_t* LockTxBuffer(uint32_t, uint32_t) override { return nullptr; }  // nothing is lost in memory
  void ReleaseTxBuffer(uint8_t*, uint32_t) override {}
  QvResult mStatus = QV_RESULT_OPERATION_PENDING;
  uint32_t mSize = 0;
};

// Argument: the packet size.
void ReceiveImage(benchmark::State& aState, bool aAsReceiveThread) {
  const std::vector<Datagram> lPackets = MakeImage(uint32_t(aState.range(0)));
  std::vector<uint8_t> lImage(kImageSize);
  DriverSharedMemory lRecord{};
  DataReceiverSetting lSetting;
  Host lHost;
  DataReceiver lReceiver(0);
  lReceiver.SetRequestManager(&lHost);
  lReceiver.SetRetryEngine(&lHost);

  uint32_t lImageId = 0;
  for (auto _ : aState) {
    lHost.mStatus = QV_RESULT_OPERATION_PENDING;
    lReceiver.PushRequest(&lRecord, lImage.data(), kImageSize, &lHost, lSetting);
    // Each image of its own id, as a device numbers them: an image already taken starts nothing.
    ++lImageId;
    for (const Datagram& lPacket : lPackets) {
      PutLE32(lPacket.Bytes() + 6, lImageId);
      lReceiver.ProcessPacket(lPacket.Bytes(), lPacket.mSize);
      if (aAsReceiveThread) {
        lReceiver.VerifyTimeout();
        lReceiver.SendResendRequests();
      }
    }
    if (lHost.mStatus != QV_RESULT_OK || lHost.mSize != kImageSize) {
      aState.SkipWithError("the image did not arrive whole");
      break;
    }
    benchmark::ClobberMemory();
  }
  const double lPacketCount = double(aState.iterations()) * double(lPackets.size());
  const double lBytes = double(aState.iterations()) * double(kImageSize);
  aState.counters["packets/s"] = benchmark::Counter(lPacketCount, benchmark::Counter::kIsRate);
  aState.counters["MB/s"] = benchmark::Counter(lBytes / 1e6, benchmark::Counter::kIsRate);
  aState.counters["frames/s"] = benchmark::Counter(double(aState.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(ReceiveImage, packets, false)->Arg(1440)->Arg(8000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ReceiveImage, receive_thread, true)->Arg(1440)->Arg(8000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
