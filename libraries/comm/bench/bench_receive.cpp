// The user-mode receive path over loopback: the simulated device sends 1920 x 1080 8-bit frames at its
// full rate to a data link, which receives them into a QvBuffer, each frame triggered as its reception
// is queued, so the device always has a frame to send. Reports MB/s and frames/s of whole frames, the
// CPU time the link's receive thread spends per GB, and that of the whole process (device included).
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "links/DataLinkUDP.h"
#include "DeviceParameterIDs.h"
#include "LittleEndian.h"
#include "QvBuffer.h"
#include "QvCommandPackets.h"
#include "QvPerfMonitor.h"
#include "QvSimulatedDevice.h"
#include "receive_bench.h"

namespace {

constexpr uint32_t WIDTH = 1920;
constexpr uint32_t HEIGHT = 1080;
constexpr uint32_t FRAME_SIZE = WIDTH * HEIGHT;
constexpr const char* ADDRESS = "127.13.0.100";

uint64_t ProcessRunTime() {
  timespec lTime;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &lTime);
  return uint64_t(lTime.tv_sec) * 1000000000 + uint64_t(lTime.tv_nsec);
}

// Receives frames as a grabbing thread does: a frame locked for writing, received into and
// triggered, with two frames under way. The device keeps an image for resends while its list of sends
// has room, and two under way keep that list from filling up while it always has the next frame to send.
class Grabbing {
 public:
  static constexpr size_t UNDER_WAY = 2;

  Grabbing(DataLinkUDP& aLink, QvBuffer& aBuffer, QvPerfMonitor& aMonitor)
      : mLink(aLink), mBuffer(aBuffer), mMonitor(aMonitor) {}

  // A frame that failed is counted by the monitor.
  void Grab() {
    if (mUnderWay.size() == UNDER_WAY) {
      mUnderWay.front()->WaitUntilSignaled();
      mUnderWay.pop_front();
    }
    void* lData = nullptr;
    QvResultEvent* lEvent = nullptr;
    void* lID = nullptr;
    if (mBuffer.LockForWrite(&lData, &lEvent, &lID, 0, &mMonitor) != QV_RESULT_OK) return;
    mLink.ReceiveData(lData, FRAME_SIZE, lEvent, mBuffer.GetSharedMemory(lID), false, false, nullptr);
    mUnderWay.push_back(lEvent);
    uint8_t lCommand[14] = {OPCODE_ACTION, CMD_FLAGS, 0, 0, 4, 0, uint8_t(ACTION_GRAB_CONTROL), 0, 0, 0};
    PutLE16(lCommand + 2, ++mRequestID);
    PutLE32(lCommand + 10, 1);
    mLink.SendData(lCommand, sizeof(lCommand));
    // The reader's side: every whole frame is taken and given back.
    while (mBuffer.GetQueueItemCount() > 0) {
      void* lRead = nullptr;
      uint32_t lSize = 0;
      void* lReadID = nullptr;
      if (mBuffer.LockForRead(&lRead, &lSize, &lReadID, QvBuffer::FLAG_NO_WAIT) != QV_RESULT_OK) break;
      benchmark::DoNotOptimize(static_cast<uint8_t*>(lRead)[lSize - 1]);
      mBuffer.SignalReadEnd(lReadID);
    }
  }

 private:
  DataLinkUDP& mLink;
  QvBuffer& mBuffer;
  QvPerfMonitor& mMonitor;
  std::deque<QvResultEvent*> mUnderWay;
  uint16_t mRequestID = 0;
};

void BM_ReceiveFromSimulatedDevice(benchmark::State& aState) {
  QvSimulatedDevice::Settings lSettings;
  lSettings.mAddress = ADDRESS;
  lSettings.mImages = true;
  lSettings.mImage.mWidth = WIDTH;
  lSettings.mImage.mHeight = HEIGHT;
  lSettings.mImage.mBytesPerPixel = 1;
  lSettings.mImage.mFramesPerSecond = 0;
  lSettings.mPacketSize = uint16_t(aState.range(0));
  lSettings.mMaxBandwidth = QvEngine::MAX_BANDWIDTH;
  QvSimulatedDevice lSimulated(lSettings);
  if (lSimulated.GetResult() != QV_RESULT_OK) {
    aState.SkipWithError("the simulated device does not start");
    return;
  }

  receive_bench::Device lDevice;
  QvPerfMonitor lMonitor;
  QvBuffer lBuffer(FRAME_SIZE);
  lBuffer.SetQueueSize(4);
  DataLinkUDP lLink(lDevice, 0, nullptr, false);
  lLink.Connect(QvAdapterID(), (std::string("[") + ADDRESS + "]").c_str());
  lLink.UpdateTimeouts();
  lLink.ClearResetFlag();
  Grabbing lGrabbing(lLink, lBuffer, lMonitor);
  // Frames under way before the clock starts.
  for (size_t i = 0; i < Grabbing::UNDER_WAY; ++i) lGrabbing.Grab();

  const uint32_t lImages = lMonitor.GetImageCount();
  const uint32_t lBad = lMonitor.GetBadImageCount();
  const uint64_t lThreadStart = receive_bench::ThreadRunTime(lLink.GetThreadID());
  const uint64_t lProcessStart = ProcessRunTime();
  for (auto _ : aState) lGrabbing.Grab();
  const uint64_t lThreadTime = receive_bench::ThreadRunTime(lLink.GetThreadID()) - lThreadStart;
  const uint64_t lProcessTime = ProcessRunTime() - lProcessStart;
  const double lWhole = double(lMonitor.GetImageCount() - lImages);
  const double lGB = lWhole * FRAME_SIZE / 1e9;

  lLink.Abort();
  lBuffer.Wait();

  aState.SetBytesProcessed(int64_t(lWhole) * FRAME_SIZE);
  aState.counters["MB"] = benchmark::Counter(lWhole * FRAME_SIZE / 1e6, benchmark::Counter::kIsRate);
  aState.counters["frames"] = benchmark::Counter(lWhole, benchmark::Counter::kIsRate);
  aState.counters["rx_cpu_ms/GB"] = lGB > 0 ? lThreadTime / 1e6 / lGB : 0;
  aState.counters["process_cpu_ms/GB"] = lGB > 0 ? lProcessTime / 1e6 / lGB : 0;
  aState.counters["bad_frames"] = double(lMonitor.GetBadImageCount() - lBad);
}

}  // namespace

BENCHMARK(BM_ReceiveFromSimulatedDevice)
    ->ArgName("packet")
    ->Arg(1440)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

BENCHMARK_MAIN();
