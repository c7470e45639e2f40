// The engine's images through the performance driver at two bandwidth limits: QvEngineDriver over a
// started device whose register window has no interface, 1 KiB packets, images of 256 packets. The
// figures to read are "limit_MBps", the engine's bandwidth, against "sent_MBps", the image bytes over
// the time from the first frame leaving the transmitter to the last.
#include <benchmark/benchmark.h>
#include <qvp/driver.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "FastNicDevice.h"
#include "QvEngineDriver.h"
#include "QvEngineSharedMemory.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

void BM_EngineDriverPacing(benchmark::State& aState) {
  const uint32_t lLimit = uint32_t(aState.range(0));
  constexpr uint32_t kPacketSize = 1024;
  constexpr uint32_t kPackets = 256;
  const uint8_t kMac[6] = {0x02, 0x84, 0, 0, 0, 1};
  auto lDevice = std::make_shared<FastNicDevice>(0, std::make_unique<RegisterWindow>(kMac));
  qvp::PublishDriver(lDevice->Name(), lDevice, FastNicDevice::kInterfaceClass);
  if (lDevice->Start() != QV_STATUS_SUCCESS) {
    aState.SkipWithError("the device does not start");
    qvp::WithdrawDriver(lDevice->Name());
    return;
  }
  std::mutex lLock;
  std::condition_variable lDone;
  std::vector<SteadyClock::time_point> lTimes;
  lDevice->Window().SetFrameSentHook([&](const std::string&) {
    std::lock_guard<std::mutex> lGuard(lLock);
    lTimes.push_back(SteadyClock::now());
    lDone.notify_all();
  });
  {
    QvEngineDriver lEngine;
    if (lEngine.Connect(QvAdapterID(kMac[0], kMac[1], kMac[2], kMac[3], kMac[4], kMac[5])) != QV_RESULT_OK) {
      aState.SkipWithError("the engine does not connect");
    } else {
      lEngine.WriteRegister(8, kPacketSize);
      lEngine.SetMaximumBandwidth(lLimit);
      // To a group: no address to resolve on a window without an interface.
      lEngine.WriteConfig(6, (unsigned short)0x0102);
      std::vector<uint8_t> lImage(kPacketSize * kPackets, 7);
      QvEngineSharedMemory lMemory;
      QvResultEvent lSent(true, false);
      double lSeconds = 0;
      uint64_t lBytes = 0;
      for (auto _ : aState) {
        {
          std::lock_guard<std::mutex> lGuard(lLock);
          lTimes.clear();
        }
        lEngine.SendData(lImage.data(), uint32_t(lImage.size()), 0, 0, &lSent, &lMemory, false);
        lSent.WaitUntilSignaled(60000u);
        std::unique_lock<std::mutex> lWait(lLock);
        lDone.wait(lWait, [&] { return lTimes.size() >= kPackets + 1; });
        lSeconds += std::chrono::duration<double>(lTimes.back() - lTimes.front()).count();
        lBytes += uint64_t(kPacketSize) * kPackets;
      }
      aState.counters["limit_MBps"] = lLimit / 1e6;
      aState.counters["sent_MBps"] = lSeconds > 0 ? double(lBytes) / lSeconds / 1e6 : 0;
      lEngine.Disconnect();
    }
  }
  lDevice->Window().SetFrameSentHook({});
  lDevice->Stop();
  qvp::WithdrawDriver(lDevice->Name());
}

BENCHMARK(BM_EngineDriverPacing)->Arg(10000000)->Arg(50000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
