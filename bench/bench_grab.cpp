// One image stream from the simulated device over loopback, two ways: the bare receive path (as the
// receive example: one grab-control word and one reception per frame, straight into memory) and
// continuous grabbing into a QvImageBuffer (a grabbing thread, the reader taking every frame).
// Reports frames/s, the process's CPU time per frame, and the frames the device sent that never
// reached the buffer (0 expected while the device paces itself below what the host takes).
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "QvCommandPackets.h"
#include "QvDevice.h"
#include "QvEvent.h"
#include "QvGrabber.h"
#include "QvImageBuffer.h"
#include "QvPerfMonitor.h"
#include "QvSimulatedDevice.h"

namespace {

constexpr uint32_t WIDTH = 1280;
constexpr uint32_t HEIGHT = 1024;
constexpr uint32_t FRAME_SIZE = WIDTH * HEIGHT;
constexpr uint32_t DEVICE_FPS = 100;
constexpr const char* ADDRESS = "127.13.0.101";

uint64_t ProcessRunTime() {
  timespec lTime;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &lTime);
  return uint64_t(lTime.tv_sec) * 1000000000 + uint64_t(lTime.tv_nsec);
}

struct Stream {
  Stream() {
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = ADDRESS;
    lSettings.mImages = true;
    lSettings.mImage.mWidth = WIDTH;
    lSettings.mImage.mHeight = HEIGHT;
    lSettings.mImage.mBytesPerPixel = 1;
    lSettings.mImage.mFramesPerSecond = DEVICE_FPS;
    mSimulated = std::make_unique<QvSimulatedDevice>(lSettings);
    mDevice.SetParameter(QvString("IP Address"), QvString((std::string("[") + ADDRESS + "]").c_str()));
    mDevice.SetParameter(QvString("Device Mode"), uint32_t(1));
  }
  bool Ready() { return mSimulated->GetResult() == QV_RESULT_OK && mDevice.Connect(0) == QV_RESULT_OK; }
  ~Stream() { mDevice.Disconnect(); }

  std::unique_ptr<QvSimulatedDevice> mSimulated;
  QvDevice mDevice;
};

void Report(benchmark::State& aState, double aFrames, uint64_t aCpu, double aNeverArrived) {
  aState.counters["frames"] = benchmark::Counter(aFrames, benchmark::Counter::kIsRate);
  aState.counters["cpu_us/frame"] = aFrames > 0 ? aCpu / 1e3 / aFrames : 0;
  aState.counters["never_in_buffer"] = aNeverArrived;
}

void BM_BareReceive(benchmark::State& aState) {
  Stream lStream;
  if (!lStream.Ready()) {
    aState.SkipWithError("the simulated device does not answer");
    return;
  }
  const QvChannel lChannel(0, QvString());
  std::vector<uint8_t> lFrame(FRAME_SIZE);
  QvResultEvent lEvent(true, false);
  double lFrames = 0;
  const uint32_t lSentBefore = lStream.mSimulated->GetGenerator().GetFrameCount();
  const uint64_t lCpuStart = ProcessRunTime();
  for (auto _ : aState) {
    uint32_t lWord = 1u << 15 | 1;  // flush, one image
    lEvent.Reset();
    if (lStream.mDevice.ReceiveData(lChannel, lFrame.data(), FRAME_SIZE, &lEvent, nullptr, &lWord, 0,
                                    nullptr) == QV_RESULT_OK &&
        lEvent.WaitUntilSignaled() == QV_RESULT_OK)
      ++lFrames;
  }
  const uint64_t lCpu = ProcessRunTime() - lCpuStart;
  const double lSent = lStream.mSimulated->GetGenerator().GetFrameCount() - lSentBefore;
  Report(aState, lFrames, lCpu, lSent - lFrames);
}

void BM_ContinuousGrabbing(benchmark::State& aState) {
  Stream lStream;
  if (!lStream.Ready()) {
    aState.SkipWithError("the simulated device does not answer");
    return;
  }
  QvGrabber lGrabber(lStream.mDevice, false, 0);
  const QvChannel lChannel(0, QvString());
  QvImageBuffer lImages(WIDTH, HEIGHT);
  lImages.SetQueueSize(16);
  lImages.SetQueueMode(true);
  const uint32_t lSentBefore = lStream.mSimulated->GetGenerator().GetFrameCount();
  const uint64_t lCpuStart = ProcessRunTime();
  if (lGrabber.StartGrabbing(lChannel, lImages, 0) != QV_RESULT_OK) {
    aState.SkipWithError("grabbing does not start");
    return;
  }
  double lFrames = 0;
  for (auto _ : aState) {
    // One frame read per iteration, as an application would take them.
    void* lData = nullptr;
    void* lID = nullptr;
    uint32_t lSize = 0;
    // The oldest ready frame, else a wait for the next one: an application that must see every frame
    // kept reads this way, and sleeps while nothing is ready instead of asking again.
    if (lImages.LockForRead(&lData, &lSize, &lID, QvBuffer::FLAG_OLDEST_OR_NEXT) != QV_RESULT_OK) continue;
    benchmark::DoNotOptimize(static_cast<uint8_t*>(lData)[lSize - 1]);
    lImages.SignalReadEnd(lID);
    ++lFrames;
  }
  const uint64_t lCpu = ProcessRunTime() - lCpuStart;
  const uint32_t lSent = lStream.mSimulated->GetGenerator().GetFrameCount() - lSentBefore;
  // The frames under way when the count was taken get a moment to arrive before the stop.
  const auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (lFrames + lImages.GetQueueItemCount() < lSent && std::chrono::steady_clock::now() < lEnd)
    std::this_thread::yield();
  const double lArrived = lFrames + lImages.GetQueueItemCount();
  lGrabber.StopGrabbing(lChannel);
  Report(aState, lFrames, lCpu, lSent > lArrived ? lSent - lArrived : 0);
}

}  // namespace

BENCHMARK(BM_BareReceive)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ContinuousGrabbing)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
