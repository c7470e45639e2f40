// The adapter's transmitter keeping the inter-packet delay: 200 frames queued at once through the
// transmit buffer path of a register window without an interface, at two delays. The figure to read is
// "spacing_us", the mean time between two frames leaving the transmitter, against "delay_us", the
// delay programmed through Card::SetInterPacketDelay.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "Card.h"
#include "FastNicRing.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

void BM_TransmitterSpacing(benchmark::State& aState) {
  const uint32_t lDelayNs = uint32_t(aState.range(0));
  constexpr int kFrames = 200;
  const uint8_t kMac[6] = {0x02, 0x79, 0, 0, 0, 1};
  RegisterWindow lWindow(kMac);
  Card lCard(lWindow);
  FastNicRing lRing(lWindow, lCard);
  lCard.Init0();
  lCard.Init1(0, 0);
  lRing.AllocMemory();
  lRing.ConfigDevice();
  lWindow.Write(Reg::TCTL, 0x010400FA);
  lCard.SetInterPacketDelay(lDelayNs);

  std::mutex lLock;
  std::condition_variable lDone;
  std::vector<SteadyClock::time_point> lTimes;
  lWindow.SetFrameSentHook([&](const std::string&) {
    std::lock_guard<std::mutex> lGuard(lLock);
    lTimes.push_back(SteadyClock::now());
    if (lTimes.size() == kFrames) lDone.notify_all();
  });
  double lTotal = 0;
  int64_t lGaps = 0;
  for (auto _ : aState) {
    {
      std::lock_guard<std::mutex> lGuard(lLock);
      lTimes.clear();
    }
    // Frames of the own buffer only: the ring's packets are reused once reclaimed.
    TxRing& lTx = lRing.Tx();
    std::vector<TxPacket*> lPackets;
    for (int i = 0; i < kFrames; ++i) lPackets.push_back(lTx.AllocateTxPacket());
    for (TxPacket* lPacket : lPackets) {
      memset(lPacket->GetBufferVirtualAddress(), 0x55, 60);
      lPacket->SetBufferSize(60);
      lPacket->Send(false);
    }
    std::unique_lock<std::mutex> lWait(lLock);
    lDone.wait(lWait, [&] { return lTimes.size() == kFrames; });
    lTotal += std::chrono::duration<double, std::micro>(lTimes.back() - lTimes.front()).count();
    lGaps += kFrames - 1;
  }
  lWindow.SetFrameSentHook({});
  aState.counters["delay_us"] = lDelayNs / 1000.0;
  aState.counters["spacing_us"] = lGaps > 0 ? lTotal / double(lGaps) : 0;
}

BENCHMARK(BM_TransmitterSpacing)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
