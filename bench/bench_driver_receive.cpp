// Receiving through the drivers against receiving through the system's sockets: two network namespaces
// of the bench's own joined by a veth pair with MTU 9000; qv-simdevice in the device's namespace sends
// 1920×1080 8-bit frames at its maximum (120 MB/s) to qv-receive in the host's. For each packet size
// (8128 and 1440 bytes), rounds alternate between access mode 1 (DataLinkUDP, the host's interface with
// an address), access mode 0 (the performance driver owning the interface, no address) and, for packets
// that fit one 1500-byte frame, access mode 3 (the filter driver beside the system, the address kept;
// it takes no IP fragments). A round counts its steady part only: from the receiver's first per-second line
// to its last, CPU read from /proc at both. Printed per path and packet size, the median over the rounds of:
// frames/s, complete and incomplete frames, lost and resent packets, CPU seconds per GB of complete frames of
// the receiving process, and of the receiving process, the device process and the kernel's softirq threads
// together; then the lossless rate, the highest device rate of a few at which no packet was lost.
// Needs root (namespaces, the driver's packet sockets); skips with a message otherwise. A figure, run by
// hand: build/bin/bench_driver_receive [--rounds N] [--seconds S] [--packet-size N] [--rx-buffers N]
// [--fps N] [--lossless 0|1] [--modes 1,0,3] [--programs BUILD] (--rx-buffers: the adapter's receive
// descriptors, RxBufferQty of its section; default the driver's; --fps: the device's frame rate, 0 for as
// many as its maximum rate lets through; --modes: the paths measured; --programs: the qv-receive and
// driver modules of another build tree, e.g. an older one, so that runs of the two builds alternated by
// hand compare one change's price on the same device). Each packet size's lines end with the ratio of
// the receiving process's CPU per GB of each driver's path to mode 1's. Then
// the completion latency per path (--latency-rounds N, default 2, 0 for none): a receiver of the
// bench's own, in a process of its own as qv-receive is, notes when each image's reception is seen
// complete, and a packet tap on the host's interface the kernel's arrival time of the image's last
// packet; printed are the median and 99th percentile of the difference over the rounds' images.
#include <arpa/inet.h>
#include <dirent.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DataPacket.h"
#include "QvAdapterID.h"
#include "QvChannel.h"
#include "QvDevice.h"
#include "QvEvent.h"
#include "QvSharedMemory.h"
#include "last_packet_clock.h"
#include "net_lab.h"

extern char** environ;

namespace {

const uint8_t kHostMac[6] = {0x02, 0x87, 0x00, 0x00, 0x00, 0x01};
const uint8_t kDeviceMac[6] = {0x02, 0x87, 0x00, 0x00, 0x00, 0x02};
constexpr const char* kHostAddress = "192.168.2.1";
constexpr const char* kDeviceAddress = "192.168.2.20";
constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr double kFrameBytes = double(kWidth) * kHeight;
constexpr uint32_t kMaxRate = 120000000;

// CPU seconds (user and system) of a process, or of one thread by its /proc path.
double CpuOf(const std::string& aStatPath) {
  std::ifstream lFile(aStatPath);
  std::string lText((std::istreambuf_iterator<char>(lFile)), std::istreambuf_iterator<char>());
  const size_t lEnd = lText.rfind(')');
  if (lEnd == std::string::npos) return 0;
  std::istringstream lFields(lText.substr(lEnd + 2));
  std::string lField;
  unsigned long long lUser = 0, lSystem = 0;
  // From the state (field 3) on: utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && lFields >> lField; ++i) {
    if (i == 14) lUser = std::stoull(lField);
    if (i == 15) lSystem = std::stoull(lField);
  }
  return double(lUser + lSystem) / double(sysconf(_SC_CLK_TCK));
}

// The kernel's softirq threads (ksoftirqd/N) together.
double SoftirqCpu() {
  double lTotal = 0;
  DIR* lDir = opendir("/proc");
  if (lDir == nullptr) return 0;
  while (dirent* lEntry = readdir(lDir)) {
    if (lEntry->d_name[0] < '0' || lEntry->d_name[0] > '9') continue;
    const std::string lBase = std::string("/proc/") + lEntry->d_name;
    std::ifstream lComm(lBase + "/comm");
    std::string lName;
    std::getline(lComm, lName);
    if (lName.rfind("ksoftirqd/", 0) == 0) lTotal += CpuOf(lBase + "/stat");
  }
  closedir(lDir);
  return lTotal;
}

int64_t RealtimeNs() {
  timespec lTime;
  clock_gettime(CLOCK_REALTIME, &lTime);
  return int64_t(lTime.tv_sec) * 1000000000 + lTime.tv_nsec;
}

// The latency receiver, run in the host's namespace as a process of its own: receives as qv-receive
// does (four receptions of one image each under way, each queued again as it completes) and prints
// "latency: <images> <median us> <99th percentile us>" over the images after the first half second.
int LatencyReceiver(uint32_t aMode, uint32_t aPacketSize, uint32_t aSeconds) {
  bench::LastPacketClock lTap("qv87h", kDeviceAddress);
  if (!lTap.Valid()) {
    printf("latency: no packet tap: %s\n", strerror(errno));
    return 1;
  }
  QvDevice lDevice;
  const std::string lAddress = std::string("[") + kDeviceAddress + "]";
  lDevice.SetParameter(QvString("IP Address"), QvString(lAddress.c_str()));
  lDevice.SetParameter(QvString("Device Mode"), aMode);
  lDevice.SetParameter(QvString("Packet Size"), aPacketSize);
  lDevice.SetParameter(QvString("Request Timeout"), uint32_t(1000));
  QvAdapterID lAdapter;
  if (aMode != 1 && QvAdapterID::GetIdentifier(aMode, 0, lAdapter))
    lDevice.SetParameter(QvString("Adapter ID"), lAdapter.GetIdentifier());
  if (lDevice.Connect(0) != QV_RESULT_OK) {
    printf("latency: the device does not answer in mode %u\n", aMode);
    return 1;
  }
  constexpr uint32_t kUnderWay = 4;
  const uint32_t kSize = kWidth * kHeight;
  const QvChannel lChannel(0, QvString());
  std::vector<std::vector<uint8_t>> lImages(kUnderWay, std::vector<uint8_t>(kSize));
  std::vector<std::unique_ptr<QvResultEvent>> lEvents;
  std::vector<std::unique_ptr<QvSharedMemory>> lRecords;
  for (uint32_t i = 0; i < kUnderWay; ++i) {
    lEvents.push_back(std::make_unique<QvResultEvent>(true, false));
    lRecords.push_back(std::make_unique<QvSharedMemory>());
  }
  auto lQueue = [&](uint32_t aSlot) {
    lEvents[aSlot]->Reset();
    lRecords[aSlot]->Reset();
    const uint32_t lGrab = 1;
    return lDevice.ReceiveData(lChannel, lImages[aSlot].data(), kSize, lEvents[aSlot].get(), *lRecords[aSlot],
                               &lGrab, 0, nullptr) == QV_RESULT_OK;
  };
  for (uint32_t i = 0; i < kUnderWay; ++i) lQueue(i);
  std::vector<double> lLatencies;
  const auto lStart = std::chrono::steady_clock::now();
  for (uint32_t lSlot = 0;; lSlot = (lSlot + 1) % kUnderWay) {
    lEvents[lSlot]->WaitUntilSignaled(2000);
    if (!lEvents[lSlot]->IsSignaled()) break;
    const int64_t lDone = RealtimeNs();
    const double lElapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - lStart).count();
    if (lElapsed >= aSeconds) break;
    if (lEvents[lSlot]->GetResult() == QV_RESULT_OK && lRecords[lSlot]->GetSize() == kSize &&
        lElapsed > 0.5) {
      const int64_t lLast = lTap.LastOf(lRecords[lSlot]->GetImageID());
      if (lLast != 0 && lDone >= lLast) lLatencies.push_back((lDone - lLast) / 1000.0);
    }
    if (!lQueue(lSlot)) break;
  }
  lDevice.AbortReceiveData(lChannel);
  for (auto& lEvent : lEvents) lEvent->WaitUntilSignaled(1000);
  lDevice.Disconnect();
  std::sort(lLatencies.begin(), lLatencies.end());
  if (lLatencies.empty()) {
    printf("latency: no image timed\n");
    return 1;
  }
  printf("latency: %zu %.1f %.1f\n", lLatencies.size(), lLatencies[lLatencies.size() / 2],
         lLatencies[std::min(lLatencies.size() - 1, lLatencies.size() * 99 / 100)]);
  return 0;
}

// A program started from a thread inside aNamespace, its standard output on a pipe.
struct Child {
  pid_t mPid = -1;
  FILE* mOutput = nullptr;

  ~Child() { Stop(); }
  void Stop() {
    if (mPid > 0) {
      kill(mPid, SIGTERM);
      waitpid(mPid, nullptr, 0);
      mPid = -1;
    }
    if (mOutput != nullptr) fclose(mOutput);
    mOutput = nullptr;
  }
};

std::unique_ptr<Child> Spawn(qvtest::NetNamespace& aNamespace, const std::vector<std::string>& aArguments,
                             bool aQuiet) {
  auto lChild = std::make_unique<Child>();
  int lPipe[2];
  if (pipe2(lPipe, O_CLOEXEC) != 0) return nullptr;
  aNamespace.Run([&] {
    posix_spawn_file_actions_t lActions;
    posix_spawn_file_actions_init(&lActions);
    if (aQuiet) {
      posix_spawn_file_actions_addopen(&lActions, 1, "/dev/null", O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_adddup2(&lActions, lPipe[1], 1);
    }
    posix_spawn_file_actions_adddup2(&lActions, aQuiet ? 1 : lPipe[1], 2);
    std::vector<char*> lArgv;
    for (const std::string& lArgument : aArguments) lArgv.push_back(const_cast<char*>(lArgument.c_str()));
    lArgv.push_back(nullptr);
    if (posix_spawn(&lChild->mPid, lArgv[0], &lActions, nullptr, lArgv.data(), environ) != 0)
      lChild->mPid = -1;
    posix_spawn_file_actions_destroy(&lActions);
  });
  close(lPipe[1]);
  if (lChild->mPid <= 0) {
    close(lPipe[0]);
    return nullptr;
  }
  lChild->mOutput = fdopen(lPipe[0], "r");
  return lChild;
}

// Gives the host's interface its address (mode 1) or takes it away (mode 0: the performance driver
// takes only an interface the system does not use).
std::string SetHostAddress(qvtest::NetNamespace& aHost, bool aWithAddress) {
  std::string lError;
  aHost.Run([&] {
    if (aWithAddress) {
      lError = qvtest::ConfigureInterface("qv87h", kHostAddress, "255.255.255.0", true);
      return;
    }
    // Address 0.0.0.0 removes the interface's address.
    int lSocket = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq lRequest = {};
    strncpy(lRequest.ifr_name, "qv87h", IFNAMSIZ - 1);
    sockaddr_in lAddress = {};
    lAddress.sin_family = AF_INET;
    memcpy(&lRequest.ifr_addr, &lAddress, sizeof(lAddress));
    if (ioctl(lSocket, SIOCSIFADDR, &lRequest) != 0) lError = std::string("SIOCSIFADDR: ") + strerror(errno);
    close(lSocket);
  });
  return lError;
}

struct Figures {
  double mFps = 0;
  double mComplete = 0;
  double mIncomplete = 0;
  double mLost = 0;
  double mResent = 0;
  double mCpuReceiver = 0;  // s per GB of complete frames
  double mCpuAll = 0;       // receiver, device and softirq threads, s per GB
  bool mValid = false;
};

struct Bench {
  qvtest::NetNamespace mHost;
  qvtest::NetNamespace mDevice;
  std::string mRoot;        // the performance driver's installation root (mode 0)
  std::string mFilterRoot;  // the filter driver's (mode 3)
  std::string mReceiveProgram = QV_RECEIVE_PROGRAM;
  uint32_t mSeconds = 4;
  uint32_t mFps = 0;
  bool mLossless = true;  // the lossless rates are looked for
  uint32_t mLatencyRounds = 2;
  std::string mSelf;  // this program, which is also the latency receiver

  // The host's side of a path: the interface's address (none for the performance driver, which takes
  // only an interface the system does not use) and the driver's configuration (none in mode 1: the kit
  // then loads no driver).
  bool PreparePath(uint32_t aMode) {
    if (!SetHostAddress(mHost, aMode != 0).empty()) return false;
    // The system takes a moment before it answers on an address it was just given (and the driver's
    // process before it let go of the interface): a receiver started at once finds no device.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (aMode == 1) {
      unsetenv("ORVEXGIGE_ROOT");
    } else {
      setenv("ORVEXGIGE_ROOT", (aMode == 0 ? mRoot : mFilterRoot).c_str(), 1);
    }
    return true;
  }

  // One round of a receiver against the running device: its steady figures.
  Figures Round(uint32_t aMode, uint32_t aPacketSize, pid_t aDevicePid) {
    Figures lFigures;
    if (!PreparePath(aMode)) return lFigures;
    auto lReceiver =
        Spawn(mHost,
              {mReceiveProgram, "--mode", std::to_string(aMode), "--address", kDeviceAddress, "--packet-size",
               std::to_string(aPacketSize), "--seconds", std::to_string(mSeconds + 1), "--timeout", "1000"},
              false);
    if (!lReceiver) return lFigures;
    const std::string lReceiverStat = "/proc/" + std::to_string(lReceiver->mPid) + "/stat";
    const std::string lDeviceStat = "/proc/" + std::to_string(aDevicePid) + "/stat";
    char lLine[512];
    uint32_t lSeconds = 0;
    double lCpu0[3] = {}, lCpu1[3] = {};
    std::chrono::steady_clock::time_point lStart, lEnd;
    unsigned lGood = 0, lBad = 0, lLost = 0, lResent = 0;
    std::string lOther;  // the receiver's other lines, shown when the round failed
    while (fgets(lLine, sizeof(lLine), lReceiver->mOutput) != nullptr) {
      unsigned lSecond, lLineGood, lLineBad, lLineLost, lLineResent;
      double lFps;
      if (sscanf(lLine, "qv-receive: %u s %u good %u bad %lf fps lost packets %u resent packets %u", &lSecond,
                 &lLineGood, &lLineBad, &lFps, &lLineLost, &lLineResent) != 6) {
        lOther += lLine;
        continue;
      }
      double* lCpu = lSecond == 1 ? lCpu0 : lCpu1;
      lCpu[0] = CpuOf(lReceiverStat);
      lCpu[1] = CpuOf(lDeviceStat);
      lCpu[2] = SoftirqCpu();
      (lSecond == 1 ? lStart : lEnd) = std::chrono::steady_clock::now();
      if (lSecond > 1) {
        lGood += lLineGood;
        lBad += lLineBad;
        lLost += lLineLost;
        lResent += lLineResent;
      }
      lSeconds = lSecond;
    }
    lReceiver->Stop();
    if (lSeconds < 2 || lGood == 0) {
      fprintf(stderr, "bench_driver_receive: a round in mode %u received nothing:\n%s", aMode,
              lOther.c_str());
      return lFigures;
    }
    const double lElapsed = std::chrono::duration<double>(lEnd - lStart).count();
    const double lGB = lGood * kFrameBytes / 1e9;
    lFigures.mFps = lGood / lElapsed;
    lFigures.mComplete = lGood;
    lFigures.mIncomplete = lBad;
    lFigures.mLost = lLost;
    lFigures.mResent = lResent;
    lFigures.mCpuReceiver = (lCpu1[0] - lCpu0[0]) / lGB;
    lFigures.mCpuAll = (lCpu1[0] - lCpu0[0] + lCpu1[1] - lCpu0[1] + lCpu1[2] - lCpu0[2]) / lGB;
    lFigures.mValid = true;
    return lFigures;
  }

  // One latency round of a path against the running device: images timed, median and 99th percentile
  // in us; nothing when the receiver failed.
  std::vector<double> LatencyRound(uint32_t aMode, uint32_t aPacketSize) {
    if (!PreparePath(aMode)) return {};
    auto lReceiver = Spawn(mHost,
                           {mSelf, "--latency-receiver", std::to_string(aMode), "--packet-size",
                            std::to_string(aPacketSize), "--seconds", std::to_string(mSeconds)},
                           false);
    if (!lReceiver) return {};
    char lLine[512];
    std::vector<double> lFigures;
    std::string lOther;
    while (fgets(lLine, sizeof(lLine), lReceiver->mOutput) != nullptr) {
      double lCount, lMedian, lHigh;
      if (sscanf(lLine, "latency: %lf %lf %lf", &lCount, &lMedian, &lHigh) == 3) {
        lFigures = {lCount, lMedian, lHigh};
      } else {
        lOther += lLine;
      }
    }
    lReceiver->Stop();
    if (lFigures.empty())
      fprintf(stderr, "bench_driver_receive: a latency round in mode %u failed:\n%s", aMode, lOther.c_str());
    return lFigures;
  }

  std::unique_ptr<Child> StartDevice(uint32_t aPacketSize, uint32_t aRate) {
    return Spawn(
        mDevice,
        {QV_SIMDEVICE_PROGRAM, "--interface", "qv87d", "--size", "1920x1080", "--fps", std::to_string(mFps),
         "--packet-size", std::to_string(aPacketSize), "--bandwidth", std::to_string(aRate)},
        true);
  }
};

double Median(std::vector<double> aValues) {
  if (aValues.empty()) return 0;
  std::sort(aValues.begin(), aValues.end());
  const size_t lMiddle = aValues.size() / 2;
  return aValues.size() % 2 ? aValues[lMiddle] : (aValues[lMiddle - 1] + aValues[lMiddle]) / 2;
}

}  // namespace

// An installation root of the bench's own for one driver: its module and its profile binding the host's
// interface. Empty when it could not be made.
std::string MakeRoot(const std::string& aModule, const std::string& aService, const std::string& aProfile) {
  char lTemplate[] = "/tmp/qv87-root-XXXXXX";
  if (mkdtemp(lTemplate) == nullptr) return {};
  const std::string lRoot = lTemplate;
  chmod(lTemplate, 0755);
  std::error_code lError;
  std::filesystem::create_directories(lRoot + "/Config/Services", lError);
  std::filesystem::create_directories(lRoot + "/Binaries", lError);
  chmod((lRoot + "/Binaries").c_str(), 0755);
  const std::string lModule = lRoot + "/Binaries/" + std::filesystem::path(aModule).filename().string();
  std::filesystem::copy_file(aModule, lModule, lError);
  if (lError) {
    printf("bench_driver_receive: cannot copy %s: %s\n", aModule.c_str(), lError.message().c_str());
    std::filesystem::remove_all(lRoot, lError);
    return {};
  }
  chmod(lModule.c_str(), 0755);
  std::ofstream lProfile(lRoot + "/Config/Services/" + aService + ".ini");
  lProfile << aProfile;
  return lRoot;
}

int main(int argc, char** argv) {
  if (argc >= 7 && strcmp(argv[1], "--latency-receiver") == 0)
    return LatencyReceiver(uint32_t(atoi(argv[2])), uint32_t(atoi(argv[4])), uint32_t(atoi(argv[6])));
  uint32_t lRounds = 3;
  uint32_t lRxBuffers = 0;  // 0: the driver's default receive ring
  std::vector<uint32_t> lPacketSizes = {8128, 1440};
  std::vector<uint32_t> lModes = {1, 0, 3};
  std::string lFastNicModule = QV_FASTNIC_MODULE, lFilterModule = QV_FILTER_MODULE;
  Bench lBench;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--rounds") == 0) lRounds = uint32_t(std::max(1, atoi(argv[i + 1])));
    if (strcmp(argv[i], "--rx-buffers") == 0) lRxBuffers = uint32_t(std::max(0, atoi(argv[i + 1])));
    if (strcmp(argv[i], "--packet-size") == 0) lPacketSizes = {uint32_t(std::max(32, atoi(argv[i + 1])))};
    if (strcmp(argv[i], "--seconds") == 0) lBench.mSeconds = uint32_t(std::max(2, atoi(argv[i + 1])));
    if (strcmp(argv[i], "--lossless") == 0) lBench.mLossless = atoi(argv[i + 1]) != 0;
    if (strcmp(argv[i], "--fps") == 0) lBench.mFps = uint32_t(std::max(0, atoi(argv[i + 1])));
    if (strcmp(argv[i], "--latency-rounds") == 0)
      lBench.mLatencyRounds = uint32_t(std::max(0, atoi(argv[i + 1])));
    if (strcmp(argv[i], "--modes") == 0) {
      lModes.clear();
      for (const char* c = argv[i + 1]; *c != 0; ++c) {
        if ((*c == '0' || *c == '1' || *c == '3') &&
            std::find(lModes.begin(), lModes.end(), uint32_t(*c - '0')) == lModes.end())
          lModes.push_back(uint32_t(*c - '0'));
      }
      if (lModes.empty()) {
        printf("bench_driver_receive: --modes takes 0, 1 and 3, e.g. 1,3\n");
        return 1;
      }
    }
    if (strcmp(argv[i], "--programs") == 0) {
      const std::string lBuild = argv[i + 1];
      lBench.mReceiveProgram = lBuild + "/bin/qv-receive";
      lFastNicModule = lBuild + "/Binaries/FastNic.so";
      lFilterModule = lBuild + "/Binaries/CorvelFilter.so";
    }
  }
  lBench.mSelf = std::filesystem::read_symlink("/proc/self/exe").string();
  if (geteuid() != 0 || !lBench.mHost.Valid() || !lBench.mDevice.Valid()) {
    printf(
        "bench_driver_receive: skipped: needs root for network namespaces and the driver's packet "
        "sockets (%s)\n",
        lBench.mHost.Error().c_str());
    return 0;
  }
  std::string lError;
  lBench.mHost.Run([&] {
    lError = qvtest::AddVethPair("qv87h", kHostMac, "qv87d", kDeviceMac, lBench.mDevice);
    if (lError.empty()) lError = qvtest::BringUp("qv87h", 9000);
    if (lError.empty()) lError = qvtest::BringUp("lo");
  });
  if (lError.empty()) {
    lBench.mDevice.Run([&] {
      lError = qvtest::BringUp("qv87d", 9000);
      if (lError.empty()) lError = qvtest::BringUp("lo");
      if (lError.empty()) lError = qvtest::ConfigureInterface("qv87d", kDeviceAddress, "255.255.255.0", true);
      if (lError.empty()) lError = qvtest::WaitUntilRunning("qv87d");
    });
  }
  if (!lError.empty()) {
    printf("bench_driver_receive: cannot make the network: %s\n", lError.c_str());
    return 1;
  }
  // The drivers' installation roots, each binding the host's interface; a root of its own per driver,
  // so that a round of one path loads only its driver.
  std::string lFastNicProfile = "[Parameters]\nInterfaces=text:qv87h\n";
  // The adapter's receive ring, when asked for: descriptors the engine thread drains in one pass.
  if (lRxBuffers != 0)
    lFastNicProfile += "[Parameters/02-87-00-00-00-01]\nRxBufferQty=int:" + std::to_string(lRxBuffers) + "\n";
  lBench.mRoot = MakeRoot(lFastNicModule, "FastNic", lFastNicProfile);
  lBench.mFilterRoot = MakeRoot(lFilterModule, "CorvelFilter", "[Parameters]\nInterfaces=text:qv87h\n");
  if (lBench.mRoot.empty() || lBench.mFilterRoot.empty()) return 1;

  printf(
      "bench_driver_receive: %ux%u 8-bit frames, device at %u MB/s and %s fps, %u rounds of %u s per path\n",
      kWidth, kHeight, kMaxRate / 1000000,
      lBench.mFps == 0 ? "unlimited" : std::to_string(lBench.mFps).c_str(), lRounds, lBench.mSeconds);
  printf("%-6s %6s %8s %9s %11s %6s %7s %13s %13s\n", "path", "packet", "frames/s", "complete", "incomplete",
         "lost", "resent", "cpu s/GB recv", "cpu s/GB all");
  auto lPathName = [](uint32_t aMode) { return "mode " + std::to_string(aMode); };
  for (const uint32_t lPacketSize : lPacketSizes) {
    // The filter driver takes no IP fragments: its path only for packets that fit a 1500-byte frame.
    std::vector<uint32_t> lPaths;
    for (const uint32_t lMode : lModes) {
      if (lMode != 3 || lPacketSize <= 1440) lPaths.push_back(lMode);
    }
    if (lPaths.empty()) continue;
    auto lDevice = lBench.StartDevice(lPacketSize, kMaxRate);
    if (!lDevice) {
      printf("bench_driver_receive: qv-simdevice did not start\n");
      return 1;
    }
    std::map<uint32_t, std::vector<Figures>> lFigures;
    for (uint32_t r = 0; r < lPaths.size() * lRounds; ++r) {
      const uint32_t lMode = lPaths[r % lPaths.size()];
      lFigures[lMode].push_back(lBench.Round(lMode, lPacketSize, lDevice->mPid));
    }
    std::map<uint32_t, double> lReceiver;
    for (const uint32_t lMode : lPaths) {
      auto lMedian = [&](double Figures::*aField) {
        std::vector<double> lValues;
        for (const Figures& f : lFigures[lMode]) {
          if (f.mValid) lValues.push_back(f.*aField);
        }
        return Median(lValues);
      };
      printf("%-6s %6u %8.1f %9.0f %11.0f %6.0f %7.0f %13.2f %13.2f\n", lPathName(lMode).c_str(), lPacketSize,
             lMedian(&Figures::mFps), lMedian(&Figures::mComplete), lMedian(&Figures::mIncomplete),
             lMedian(&Figures::mLost), lMedian(&Figures::mResent), lMedian(&Figures::mCpuReceiver),
             lMedian(&Figures::mCpuAll));
      lReceiver[lMode] = lMedian(&Figures::mCpuReceiver);
    }
    for (const uint32_t lMode : lPaths) {
      if (lMode == 1 || lReceiver.count(1) == 0) continue;
      printf("mode %u / mode 1 %6u cpu s/GB recv %.2f\n", lMode, lPacketSize,
             lReceiver[1] > 0 ? lReceiver[lMode] / lReceiver[1] : 0.0);
    }
    fflush(stdout);
    // The completion latency, rounds alternating as above; per path the medians over the rounds.
    std::map<uint32_t, std::vector<double>> lLatency[2];
    for (uint32_t r = 0; r < lPaths.size() * lBench.mLatencyRounds; ++r) {
      const uint32_t lMode = lPaths[r % lPaths.size()];
      const std::vector<double> lRound = lBench.LatencyRound(lMode, lPacketSize);
      if (lRound.size() != 3) continue;
      lLatency[0][lMode].push_back(lRound[1]);
      lLatency[1][lMode].push_back(lRound[2]);
    }
    for (const uint32_t lMode : lPaths) {
      if (lBench.mLatencyRounds == 0) break;
      printf("%-6s %6u completion latency us: median %.0f, 99th percentile %.0f (%zu rounds)\n",
             lPathName(lMode).c_str(), lPacketSize, Median(lLatency[0][lMode]), Median(lLatency[1][lMode]),
             lLatency[0][lMode].size());
    }
    fflush(stdout);
    lDevice->Stop();
    // The lossless rate per path: the highest device rate of a few at which a round lost no packet.
    for (const uint32_t lMode : lPaths) {
      if (!lBench.mLossless) break;
      uint32_t lLossless = 0;
      for (const uint32_t lRate : {30000000u, 60000000u, 90000000u, kMaxRate}) {
        auto lRated = lBench.StartDevice(lPacketSize, lRate);
        if (!lRated) break;
        const Figures lRound = lBench.Round(lMode, lPacketSize, lRated->mPid);
        lRated->Stop();
        if (lRound.mValid && lRound.mLost == 0 && lRound.mIncomplete == 0) lLossless = lRate;
      }
      printf("%-6s %6u lossless rate: %u MB/s\n", lPathName(lMode).c_str(), lPacketSize, lLossless / 1000000);
    }
  }
  std::filesystem::remove_all(lBench.mRoot);
  std::filesystem::remove_all(lBench.mFilterRoot);
  return 0;
}
