// The UDP engine's pacing: images streamed over loopback under a bandwidth limit. The figure to read
// is "ratio", the rate at which the engine handed datagrams to the system set against the limit, which
// should stay within 10 % of 1 at every limit. The rate a receiver on the same machine saw is given
// beside it ("received_MB/s"); on a loaded machine the receiver itself may fall behind and lose some.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "QvEngineUDP.h"
#include "QvEvent.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts the UDP payload bytes that arrive and the time from the first datagram to the last.
class Receiver {
 public:
  Receiver() {
    mSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int lSize = 16 << 20;
    if (setsockopt(mSocket, SOL_SOCKET, SO_RCVBUFFORCE, &lSize, sizeof(lSize)) != 0) {
      setsockopt(mSocket, SOL_SOCKET, SO_RCVBUF, &lSize, sizeof(lSize));
    }
    sockaddr_in lLocal = {};
    lLocal.sin_family = AF_INET;
    lLocal.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(mSocket, reinterpret_cast<sockaddr*>(&lLocal), sizeof(lLocal));
    socklen_t lLength = sizeof(lLocal);
    getsockname(mSocket, reinterpret_cast<sockaddr*>(&lLocal), &lLength);
    mPort = ntohs(lLocal.sin_port);
    mThread = std::thread([this] { Run(); });
  }
  ~Receiver() {
    mStop = true;
    mThread.join();
    close(mSocket);
  }
  unsigned short Port() const { return mPort; }
  // Bytes per second between the first and the last datagram.
  double Rate() const {
    double lSeconds = std::chrono::duration<double>(mLast - mFirst).count();
    return lSeconds > 0 ? double(mBytes) / lSeconds : 0;
  }
  uint64_t Bytes() const { return mBytes; }

 private:
  void Run() {
    std::vector<uint8_t> lBuffer(65536);
    while (!mStop) {
      pollfd lPoll = {mSocket, POLLIN, 0};
      if (poll(&lPoll, 1, 50) != 1) continue;
      ssize_t lSize = recv(mSocket, lBuffer.data(), lBuffer.size(), 0);
      if (lSize <= 0) continue;
      Clock::time_point lNow = Clock::now();
      if (mBytes == 0) mFirst = lNow;
      mLast = lNow;
      mBytes += uint64_t(lSize);
    }
  }

  int mSocket = -1;
  unsigned short mPort = 0;
  std::atomic<bool> mStop{false};
  std::thread mThread;
  uint64_t mBytes = 0;
  Clock::time_point mFirst, mLast;
};

// About two seconds of images at the limit, four on their way at a time.
void BM_EnginePacing(benchmark::State& aState) {
  const uint32_t lLimit = uint32_t(aState.range(0));
  const uint32_t lImageSize = 1 << 20;
  QvEngineUDP lEngine;
  lEngine.SetResendWindow(1);
  if (lEngine.SetMaximumBandwidth(lLimit) != QV_RESULT_OK ||
      lEngine.ConnectAddress("127.13.0.1") != QV_RESULT_OK) {
    aState.SkipWithError("cannot start the engine on 127.13.0.1");
    return;
  }
  std::vector<uint8_t> lImage(lImageSize, 0x5A);
  std::vector<std::unique_ptr<QvResultEvent>> lEvents;
  for (int i = 0; i < 4; ++i) lEvents.push_back(std::make_unique<QvResultEvent>(true, true));
  double lRate = 0;
  double lSentRate = 0;
  uint64_t lBytes = 0;
  for (auto _ : aState) {
    Receiver lReceiver;
    const uint32_t lImages = 2 * lLimit / lImageSize + 1;
    QvEngineUDP::SendCounters lBefore = lEngine.GetSendCounters();
    Clock::time_point lStart = Clock::now();
    for (uint32_t i = 0; i < lImages; ++i) {
      QvResultEvent& lEvent = *lEvents[i % lEvents.size()];
      lEvent.QvSynchro::WaitUntilSignaled();
      lEngine.SendData(lImage.data(), lImageSize, htonl(INADDR_LOOPBACK), lReceiver.Port(), &lEvent, nullptr,
                       false);
    }
    for (auto& lEvent : lEvents) lEvent->QvSynchro::WaitUntilSignaled();
    double lSeconds = std::chrono::duration<double>(Clock::now() - lStart).count();
    lSentRate = double(lEngine.GetSendCounters().mBytes - lBefore.mBytes) / lSeconds;
    // The last datagrams are on their way through the loopback interface.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    lRate = lReceiver.Rate();
    lBytes = lReceiver.Bytes();
  }
  QvEngineUDP::SendCounters lSent = lEngine.GetSendCounters();
  lEngine.Disconnect();
  aState.counters["sent_MB"] = double(lSent.mBytes) / 1e6;
  aState.counters["limit_MB/s"] = lLimit / 1e6;
  aState.counters["MB/s"] = lSentRate / 1e6;
  aState.counters["ratio"] = lSentRate / lLimit;
  aState.counters["received_MB/s"] = lRate / 1e6;
  aState.counters["received_MB"] = double(lBytes) / 1e6;
}

}  // namespace

BENCHMARK(BM_EnginePacing)
    ->Arg(20000000)
    ->Arg(80000000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
