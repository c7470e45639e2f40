// The user-mode receive path beside a minimal reference sink, on one full-HD 8-bit stream that the
// simulated device sends continuously at its highest bandwidth. In one run, rounds alternate between the
// kit's data link (four receptions queued, each requeued as it completes) and the sink (recvmmsg in
// batches of 64 into one buffer, one memcpy of each payload into a frame, on a thread of the priority
// the kit's receive thread takes), over loopback and, as root, over a veth pair between two network
// namespaces of the run's own. Per path and packet size it reports
// the median CPU seconds per GB of the receiving thread, frames/s, complete and incomplete frames, and
// the ratio kit / sink of the CPU per GB; as root also the kit's completion latency: from the kernel's
// time stamp of an image's last datagram on the receiving interface (a packet socket beside the link's)
// to the moment the waiting caller sees the reception completed (median and 99th percentile). The
// comparison with a third-party GigE receiver is not built in: it needs that library's development
// package, which this tree does not depend on. A figure, never a test: run it on a quiet machine.
//
//   build/bin/bench_receive_path [--benchmark_filter=loopback]   (QV_RECEIVE_PATH_ROUNDS, _SECONDS)
#include <benchmark/benchmark.h>

#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "last_packet_clock.h"
#include "links/DataLinkUDP.h"
#include "DataPacket.h"
#include "DeviceParameterIDs.h"
#include "DriverSharedMemory.h"
#include "LittleEndian.h"
#include "QvCommandPackets.h"
#include "QvEngine.h"
#include "QvEngineGrabber.h"
#include "QvEvent.h"
#include "QvSimulatedDevice.h"
#include "receive_bench.h"
#include "net_lab.h"

namespace {

constexpr uint32_t WIDTH = 1920;
constexpr uint32_t HEIGHT = 1080;
constexpr uint32_t FRAME_SIZE = WIDTH * HEIGHT;
constexpr uint32_t QUEUED = DataReceiver::REQUEST_QUEUE_SIZE;
constexpr uint32_t SINK_BATCH = 64;
constexpr uint32_t SINK_DATAGRAM = 9000;
constexpr uint16_t SINK_PORT = 21090;

uint32_t EnvNumber(const char* aName, uint32_t aDefault) {
  const char* lText = getenv(aName);
  return lText != nullptr && atoi(lText) > 0 ? uint32_t(atoi(lText)) : aDefault;
}

uint64_t OwnThreadRunTime() {
  timespec lTime;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &lTime);
  return uint64_t(lTime.tv_sec) * 1000000000 + uint64_t(lTime.tv_nsec);
}

void GrabControlBytes(uint8_t (&aCommand)[14], uint16_t aRequestID, uint32_t aWord) {
  const uint8_t lHead[10] = {OPCODE_ACTION, CMD_FLAGS, 0, 0, 4, 0, uint8_t(ACTION_GRAB_CONTROL), 0, 0, 0};
  memcpy(aCommand, lHead, sizeof(lHead));
  PutLE16(aCommand + 2, aRequestID);
  PutLE32(aCommand + 10, aWord);
}

// The nice value of the kit's receive thread, which the sink's thread takes too: both are then woken
// alike by the scheduler (a thread of higher priority is woken sooner, with fewer datagrams waiting).
std::atomic<int> gKitNice{0};

// What one round measured.
struct Round {
  double mCpuPerGB = 0;  // CPU seconds of the receiving thread per GB received
  double mFramesPerSecond = 0;
  uint64_t mComplete = 0;
  uint64_t mIncomplete = 0;
  std::vector<double> mLatencyUs;  // per completed image: last datagram's arrival to completion seen
};

int64_t RealtimeNs() {
  timespec lTime;
  clock_gettime(CLOCK_REALTIME, &lTime);
  return int64_t(lTime.tv_sec) * 1000000000 + lTime.tv_nsec;
}

// The kit: the data link with four receptions queued, each requeued as soon as it completes.
Round KitRound(const std::string& aDeviceAddress, const qvtest::NetNamespace* aHost, double aSeconds) {
  receive_bench::Device lDevice;
  DataLinkUDP lLink(lDevice, 0, nullptr, false);
  {
    std::unique_ptr<qvtest::ThreadInNamespace> lIn;
    if (aHost != nullptr) lIn = std::make_unique<qvtest::ThreadInNamespace>(*aHost);
    lLink.Connect(QvAdapterID(), ("[" + aDeviceAddress + "]").c_str());
  }
  lLink.UpdateTimeouts();
  lLink.ClearResetFlag();
  std::unique_ptr<bench::LastPacketClock> lClock;
  if (geteuid() == 0) {
    std::unique_ptr<qvtest::ThreadInNamespace> lIn;
    if (aHost != nullptr) lIn = std::make_unique<qvtest::ThreadInNamespace>(*aHost);
    lClock = std::make_unique<bench::LastPacketClock>(aHost != nullptr ? "h1" : "lo", aDeviceAddress);
  }
  // The thread sets its priority as it starts: read it once it has taken the first reception.

  std::vector<std::vector<uint8_t>> lFrames(QUEUED, std::vector<uint8_t>(FRAME_SIZE));
  std::vector<std::unique_ptr<QvResultEvent>> lEvents;
  std::vector<DriverSharedMemory> lRecords(QUEUED);
  for (uint32_t i = 0; i < QUEUED; ++i) lEvents.push_back(std::make_unique<QvResultEvent>(false, false));
  auto lQueue = [&](uint32_t aSlot) {
    lLink.ReceiveData(lFrames[aSlot].data(), FRAME_SIZE, lEvents[aSlot].get(), &lRecords[aSlot], false, false,
                      nullptr);
  };
  for (uint32_t i = 0; i < QUEUED; ++i) lQueue(i);
  uint8_t lCommand[14];
  GrabControlBytes(lCommand, 1, QvEngineGrabber::GRAB_CONTINUOUS);
  lLink.SendData(lCommand, sizeof(lCommand));

  // The first reception may start mid-image: measure from the second completion on.
  Round lRound;
  uint64_t lBytes = 0;
  uint64_t lCpuStart = 0;
  auto lStart = std::chrono::steady_clock::now();
  const auto lWarmUp = lStart;
  bool lMeasuring = false;
  for (uint32_t lSlot = 0;; lSlot = (lSlot + 1) % QUEUED) {
    lEvents[lSlot]->WaitUntilSignaled();
    const QvResult lResult = lEvents[lSlot]->GetResult();
    const int64_t lDone = RealtimeNs();
    const uint32_t lSize = SharedLoad(lRecords[lSlot].Size);
    const auto lNow = std::chrono::steady_clock::now();
    if (lMeasuring) {
      lBytes += lSize;
      const bool lWhole = lResult == QV_RESULT_OK && lSize == FRAME_SIZE;
      (lWhole ? lRound.mComplete : lRound.mIncomplete) += 1;
      const int64_t lLast = lWhole && lClock ? lClock->LastOf(SharedLoad(lRecords[lSlot].ImageID)) : 0;
      if (lLast != 0 && lDone >= lLast) lRound.mLatencyUs.push_back((lDone - lLast) / 1000.0);
      if (std::chrono::duration<double>(lNow - lStart).count() >= aSeconds) break;
    } else if (std::chrono::duration<double>(lNow - lWarmUp).count() > 0.2) {
      lMeasuring = true;
      lStart = lNow;
      lCpuStart = receive_bench::ThreadRunTime(lLink.GetThreadID());
      errno = 0;
      const int lNice = getpriority(PRIO_PROCESS, id_t(lLink.GetThreadID()));
      if (errno == 0) gKitNice = lNice;
    }
    lQueue(lSlot);
  }
  const uint64_t lCpu = receive_bench::ThreadRunTime(lLink.GetThreadID()) - lCpuStart;
  const double lElapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - lStart).count();
  GrabControlBytes(lCommand, 2, 0);
  lLink.SendData(lCommand, sizeof(lCommand));
  lLink.Abort();
  lRound.mCpuPerGB = lBytes > 0 ? lCpu / 1e9 / (lBytes / 1e9) : 0;
  lRound.mFramesPerSecond = lRound.mComplete / lElapsed;
  return lRound;
}

// The reference: recvmmsg batches into one buffer, each payload copied once into the frame at its place.
Round SinkRound(const std::string& aHostAddress, const std::string& aDeviceAddress,
                const qvtest::NetNamespace* aHost, uint32_t aPacketSize, double aSeconds) {
  Round lRound;
  std::thread lThread([&] {
    std::unique_ptr<qvtest::ThreadInNamespace> lIn;
    if (aHost != nullptr) lIn = std::make_unique<qvtest::ThreadInNamespace>(*aHost);
    setpriority(PRIO_PROCESS, id_t(gettid()), gKitNice.load());
    int lSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in lLocal{};
    lLocal.sin_family = AF_INET;
    lLocal.sin_port = htons(SINK_PORT);
    inet_pton(AF_INET, aHostAddress.c_str(), &lLocal.sin_addr);
    sockaddr_in lDevice{};
    lDevice.sin_family = AF_INET;
    lDevice.sin_port = htons(uint16_t(DEVICE_PORT_DATA));
    inet_pton(AF_INET, aDeviceAddress.c_str(), &lDevice.sin_addr);
    int lBufferSize = 8 << 20;
    setsockopt(lSocket, SOL_SOCKET, SO_RCVBUF, &lBufferSize, sizeof(lBufferSize));
    timeval lWait{0, 100000};
    setsockopt(lSocket, SOL_SOCKET, SO_RCVTIMEO, &lWait, sizeof(lWait));
    if (bind(lSocket, reinterpret_cast<sockaddr*>(&lLocal), sizeof(lLocal)) != 0 ||
        connect(lSocket, reinterpret_cast<sockaddr*>(&lDevice), sizeof(lDevice)) != 0) {
      fprintf(stderr, "bench_receive_path: the sink's socket: %s\n", strerror(errno));
      close(lSocket);
      return;
    }
    std::vector<uint8_t> lBuffer(SINK_BATCH * SINK_DATAGRAM);
    std::vector<uint8_t> lFrame(FRAME_SIZE);
    mmsghdr lMessages[SINK_BATCH];
    iovec lVectors[SINK_BATCH];
    for (uint32_t i = 0; i < SINK_BATCH; ++i) {
      lVectors[i] = {lBuffer.data() + i * SINK_DATAGRAM, SINK_DATAGRAM};
      lMessages[i] = {};
      lMessages[i].msg_hdr.msg_iov = &lVectors[i];
      lMessages[i].msg_hdr.msg_iovlen = 1;
    }
    const uint32_t lExpected = (FRAME_SIZE + aPacketSize - 1) / aPacketSize;
    uint8_t lCommand[14];
    GrabControlBytes(lCommand, 1, QvEngineGrabber::GRAB_CONTINUOUS);
    send(lSocket, lCommand, sizeof(lCommand), 0);

    uint32_t lImage = 0;
    uint32_t lPackets = 0;
    uint64_t lBytes = 0;
    bool lMeasuring = false;
    uint64_t lCpuStart = 0;
    const auto lWarmUp = std::chrono::steady_clock::now();
    auto lStart = lWarmUp;
    for (;;) {
      int lCount = recvmmsg(lSocket, lMessages, SINK_BATCH, MSG_WAITFORONE, nullptr);
      const auto lNow = std::chrono::steady_clock::now();
      if (!lMeasuring && std::chrono::duration<double>(lNow - lWarmUp).count() > 0.2) {
        lMeasuring = true;
        lStart = lNow;
        lCpuStart = OwnThreadRunTime();
        lRound = {};
        lBytes = 0;
      }
      if (lMeasuring && std::chrono::duration<double>(lNow - lStart).count() >= aSeconds) break;
      for (int i = 0; i < lCount; ++i) {
        const uint32_t lLength = lMessages[i].msg_len;
        if (lLength < Hdr_Data::SIZE) continue;
        const uint8_t* lDatagram = static_cast<const uint8_t*>(lVectors[i].iov_base);
        const Hdr_Data lHeader = Hdr_Data::Decode(lDatagram);
        if (lHeader.ImageID != lImage) {
          if (lPackets != 0) ++lRound.mIncomplete;
          lImage = lHeader.ImageID;
          lPackets = 0;
        }
        const uint32_t lOffset = uint32_t(lHeader.PacketID) * aPacketSize;
        uint32_t lPayload = lLength - Hdr_Data::SIZE;
        if (lOffset < FRAME_SIZE) {
          lPayload = std::min(lPayload, FRAME_SIZE - lOffset);
          memcpy(lFrame.data() + lOffset, lDatagram + Hdr_Data::SIZE, lPayload);
          lBytes += lPayload;
          ++lPackets;
        }
        if ((lHeader.Flags & DATA_FLAG_LAST) != 0) {
          (lPackets == lExpected ? lRound.mComplete : lRound.mIncomplete) += 1;
          lPackets = 0;
        }
      }
    }
    const uint64_t lCpu = OwnThreadRunTime() - lCpuStart;
    const double lElapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - lStart).count();
    benchmark::DoNotOptimize(lFrame.data());
    GrabControlBytes(lCommand, 2, 0);
    send(lSocket, lCommand, sizeof(lCommand), 0);
    close(lSocket);
    lRound.mCpuPerGB = lBytes > 0 ? lCpu / 1e9 / (lBytes / 1e9) : 0;
    lRound.mFramesPerSecond = lRound.mComplete / lElapsed;
  });
  lThread.join();
  return lRound;
}

double Median(std::vector<double> aValues) {
  if (aValues.empty()) return 0;
  std::sort(aValues.begin(), aValues.end());
  return aValues[aValues.size() / 2];
}

// Gives the interface a larger MTU inside the calling thread's namespace, so that 8000-byte packets
// cross the veth pair whole.
void SetMtu(const char* aName, int aMtu) {
  int lSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq lRequest{};
  strncpy(lRequest.ifr_name, aName, IFNAMSIZ - 1);
  lRequest.ifr_mtu = aMtu;
  ioctl(lSocket, SIOCSIFMTU, &lRequest);
  close(lSocket);
}

void RunPath(benchmark::State& aState, bool aVeth) {
  const uint32_t lPacketSize = uint32_t(aState.range(0));
  const uint32_t lRounds = EnvNumber("QV_RECEIVE_PATH_ROUNDS", 3);
  const double lSeconds = EnvNumber("QV_RECEIVE_PATH_SECONDS", 3);
  std::unique_ptr<qvtest::NetNamespace> lHost, lDevices;
  std::string lHostAddress = "127.13.109.1";
  std::string lDeviceAddress = lPacketSize == 1440 ? "127.13.109.2" : "127.13.109.3";
  if (aVeth) {
    if (geteuid() != 0) {
      aState.SkipWithError("the veth path needs root: skipped");
      for (auto _ : aState) {
      }
      return;
    }
    lHost = std::make_unique<qvtest::NetNamespace>();
    lDevices = std::make_unique<qvtest::NetNamespace>();
    const uint8_t kHostMAC[6] = {0x02, 0x10, 0x9A, 0, 1, 1};
    const uint8_t kDeviceMAC[6] = {0x02, 0x10, 0x9A, 0, 1, 2};
    lHostAddress = "10.109.1.1";
    lDeviceAddress = "10.109.1.2";
    std::string lError = qvtest::JoinNamespaces(*lHost, *lDevices,
                                                {.mHostMAC = kHostMAC,
                                                 .mHostAddress = "10.109.1.1",
                                                 .mDeviceMAC = kDeviceMAC,
                                                 .mDeviceAddress = "10.109.1.2"});
    if (!lError.empty()) {
      aState.SkipWithError(("no veth pair: " + lError).c_str());
      for (auto _ : aState) {
      }
      return;
    }
    lHost->Run([] { SetMtu("h1", 9000); });
    lDevices->Run([] { SetMtu("d1", 9000); });
  }

  QvSimulatedDevice::Settings lSettings;
  lSettings.mAddress = lDeviceAddress;
  lSettings.mImages = true;
  lSettings.mImage.mWidth = WIDTH;
  lSettings.mImage.mHeight = HEIGHT;
  lSettings.mImage.mBytesPerPixel = 1;
  lSettings.mImage.mFramesPerSecond = 0;
  lSettings.mPacketSize = uint16_t(lPacketSize);
  lSettings.mMaxBandwidth = QvEngine::MAX_BANDWIDTH;
  std::unique_ptr<QvSimulatedDevice> lSimulated;
  {
    std::unique_ptr<qvtest::ThreadInNamespace> lIn;
    if (aVeth) lIn = std::make_unique<qvtest::ThreadInNamespace>(*lDevices);
    lSimulated = std::make_unique<QvSimulatedDevice>(lSettings);
  }
  if (lSimulated->GetResult() != QV_RESULT_OK) {
    aState.SkipWithError("the simulated device does not start");
    for (auto _ : aState) {
    }
    return;
  }

  std::vector<double> lKitCpu, lSinkCpu, lKitFps, lSinkFps, lLatencies;
  Round lKitSum, lSinkSum;
  for (auto _ : aState) {
    for (uint32_t i = 0; i < lRounds; ++i) {
      Round lKit = KitRound(lDeviceAddress, lHost.get(), lSeconds);
      Round lSink = SinkRound(lHostAddress, lDeviceAddress, lHost.get(), lPacketSize, lSeconds);
      lKitCpu.push_back(lKit.mCpuPerGB);
      lSinkCpu.push_back(lSink.mCpuPerGB);
      lKitFps.push_back(lKit.mFramesPerSecond);
      lSinkFps.push_back(lSink.mFramesPerSecond);
      lLatencies.insert(lLatencies.end(), lKit.mLatencyUs.begin(), lKit.mLatencyUs.end());
      lKitSum.mComplete += lKit.mComplete;
      lKitSum.mIncomplete += lKit.mIncomplete;
      lSinkSum.mComplete += lSink.mComplete;
      lSinkSum.mIncomplete += lSink.mIncomplete;
    }
  }
  const double lKit = Median(lKitCpu);
  const double lSink = Median(lSinkCpu);
  aState.counters["kit_cpu_s/GB"] = lKit;
  aState.counters["sink_cpu_s/GB"] = lSink;
  aState.counters["kit/sink"] = lSink > 0 ? lKit / lSink : 0;
  aState.counters["kit_fps"] = Median(lKitFps);
  aState.counters["sink_fps"] = Median(lSinkFps);
  aState.counters["kit_complete"] = double(lKitSum.mComplete);
  aState.counters["kit_incomplete"] = double(lKitSum.mIncomplete);
  aState.counters["sink_complete"] = double(lSinkSum.mComplete);
  aState.counters["sink_incomplete"] = double(lSinkSum.mIncomplete);
  if (!lLatencies.empty()) {
    std::sort(lLatencies.begin(), lLatencies.end());
    aState.counters["kit_done_us_median"] = lLatencies[lLatencies.size() / 2];
    aState.counters["kit_done_us_p99"] = lLatencies[lLatencies.size() * 99 / 100];
  }
}

void BM_ReceivePathLoopback(benchmark::State& aState) { RunPath(aState, false); }
void BM_ReceivePathVeth(benchmark::State& aState) { RunPath(aState, true); }

}  // namespace

BENCHMARK(BM_ReceivePathLoopback)
    ->ArgName("packet")
    ->Arg(1440)
    ->Arg(8000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_ReceivePathVeth)
    ->ArgName("packet")
    ->Arg(1440)
    ->Arg(8000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  printf(
      "bench_receive_path: the third-party receiver's column is not built (no development package): "
      "skipped\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
