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
// The program measured (--program): qv-receive (the default), qv-grab (continuous grabbing; it takes
// access mode 1 and the kit's packet size of 8128 bytes only, so its rounds run that path alone) or
// corvelsrc (gst-launch-1.0 -v corvelsrc config-file=... ! fakesink silent=false, its configuration
// naming the path; images counted from the sink's lines, the steady part's ticks each second of the
// bench's own). --against BUILD alternates each round between this build's programs and driver modules
// and BUILD's (the order turned each round, on the same device) and prints per tree the median and range
// of the program's CPU per GB and the ratio this / BUILD, of the medians and round by round.
// --device-cpus LIST and --program-cpus LIST pin the device and the measured program (taskset) to
// distinct cores. Latency rounds and lossless rates are qv-receive's, with one tree only.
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
#include <optional>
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
  void Stop(int aSignal = SIGTERM) {
    if (mPid > 0) {
      kill(mPid, aSignal);
      waitpid(mPid, nullptr, 0);
      mPid = -1;
    }
    if (mOutput != nullptr) fclose(mOutput);
    mOutput = nullptr;
  }
};

// aCpus: the cores the program runs on (taskset -c), empty for any.
std::unique_ptr<Child> Spawn(qvtest::NetNamespace& aNamespace, std::vector<std::string> aArguments,
                             bool aQuiet, const std::string& aCpus = std::string()) {
  if (!aCpus.empty()) aArguments.insert(aArguments.begin(), {"taskset", "-c", aCpus});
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
    if (posix_spawnp(&lChild->mPid, lArgv[0], &lActions, nullptr, lArgv.data(), environ) != 0)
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

// The program a round measures.
enum class Program { kReceive, kGrab, kSource };

// One build's programs and driver modules: this build's, or another tree's (--programs, --against).
struct Tree {
  std::string mName;
  std::string mReceive = QV_RECEIVE_PROGRAM;
  std::string mGrab = QV_GRAB_PROGRAM;
  std::string mPlugins = QV_GST_PLUGIN_DIR;  // corvelsrc's plug-in folder
  std::string mFastNicModule = QV_FASTNIC_MODULE;
  std::string mFilterModule = QV_FILTER_MODULE;
  std::string mRoot;        // the performance driver's installation root (mode 0)
  std::string mFilterRoot;  // the filter driver's (mode 3)

  void From(const std::string& aBuild) {
    mName = aBuild;
    mReceive = aBuild + "/bin/qv-receive";
    mGrab = aBuild + "/bin/qv-grab";
    mPlugins = aBuild + "/lib/gstreamer-1.0";
    mFastNicModule = aBuild + "/Binaries/FastNic.so";
    mFilterModule = aBuild + "/Binaries/CorvelFilter.so";
  }
};

// What one line of the measured program tells: images that ended (good and bad), packets lost and resent,
// and whether the line closes one of the program's seconds (a tick of the steady part).
struct LineCounts {
  unsigned mGood = 0, mBad = 0, mLost = 0, mResent = 0;
  bool mTick = false;
};

// The line's counts, or none for a line that tells no images.
std::optional<LineCounts> ParseLine(Program aProgram, const char* aLine) {
  LineCounts lCounts;
  unsigned lSecond;
  double lFps;
  switch (aProgram) {
    case Program::kReceive:
      if (sscanf(aLine, "qv-receive: %u s %u good %u bad %lf fps lost packets %u resent packets %u", &lSecond,
                 &lCounts.mGood, &lCounts.mBad, &lFps, &lCounts.mLost, &lCounts.mResent) != 6)
        return std::nullopt;
      lCounts.mTick = true;
      return lCounts;
    case Program::kGrab:
      if (sscanf(aLine, "qv-grab: %u s %u frames %lf fps lost packets %u resent packets %u", &lSecond,
                 &lCounts.mGood, &lFps, &lCounts.mLost, &lCounts.mResent) != 5)
        return std::nullopt;
      lCounts.mTick = true;
      return lCounts;
    case Program::kSource: {
      // The sink's line of each buffer: "... last-message = chain ... (2073600 bytes, ...".
      const char* lChain = strstr(aLine, "last-message = chain");
      if (lChain == nullptr) return std::nullopt;
      const char* lBytes = strstr(lChain, "sink) (");
      unsigned lSize = 0;
      if (lBytes == nullptr || sscanf(lBytes, "sink) (%u bytes", &lSize) != 1) return std::nullopt;
      ++(lSize == kWidth * kHeight ? lCounts.mGood : lCounts.mBad);
      return lCounts;
    }
  }
  return std::nullopt;
}

struct Bench {
  qvtest::NetNamespace mHost;
  qvtest::NetNamespace mDevice;
  Program mProgram = Program::kReceive;
  std::string mWork;  // the bench's own folder: corvelsrc's configurations, settings and registries
  std::string mDeviceCpus, mProgramCpus;
  uint32_t mSeconds = 4;
  uint32_t mFps = 0;
  bool mLossless = true;  // the lossless rates are looked for
  uint32_t mLatencyRounds = 2;
  std::string mSelf;  // this program, which is also the latency receiver

  // The host's side of a path: the interface's address (none for the performance driver, which takes
  // only an interface the system does not use) and the driver's configuration (none in mode 1: the kit
  // then loads no driver).
  bool PreparePath(const Tree& aTree, uint32_t aMode) {
    if (!SetHostAddress(mHost, aMode != 0).empty()) return false;
    // The system takes a moment before it answers on an address it was just given (and the driver's
    // process before it let go of the interface): a receiver started at once finds no device.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (aMode == 1) {
      unsetenv("ORVEXGIGE_ROOT");
    } else {
      setenv("ORVEXGIGE_ROOT", (aMode == 0 ? aTree.mRoot : aTree.mFilterRoot).c_str(), 1);
    }
    return true;
  }

  // The measured program's command line for a path; corvelsrc's configuration and environment are
  // written here.
  std::vector<std::string> CommandLine(const Tree& aTree, uint32_t aMode, uint32_t aPacketSize) {
    const std::string lSeconds = std::to_string(mSeconds + 1);
    switch (mProgram) {
      case Program::kReceive:
        return {aTree.mReceive,
                "--mode",
                std::to_string(aMode),
                "--address",
                kDeviceAddress,
                "--packet-size",
                std::to_string(aPacketSize),
                "--seconds",
                lSeconds,
                "--timeout",
                "1000"};
      case Program::kGrab:
        return {aTree.mGrab, "--address", kDeviceAddress, "--seconds", lSeconds};
      case Program::kSource: {
        char lAdapter[32] = "";
        if (aMode != 1)
          snprintf(lAdapter, sizeof(lAdapter), "%02X:%02X:%02X:%02X:%02X:%02X", kHostMac[0], kHostMac[1],
                   kHostMac[2], kHostMac[3], kHostMac[4], kHostMac[5]);
        const std::string lConfig = mWork + "/config.xml";
        std::ofstream(lConfig) << "<?xml version=\"1.0\"?>\n"
                                  "<Camera_Interface_Application version=\"2.2\">\n"
                                  "  <camera name=\"Default\" type=\"Brannic Receiver\" mac=\"\">\n"
                                  "    <connectivity>\n"
                                  "      <packet_size id=\"6\">"
                               << aPacketSize << "</packet_size>\n      <access_mode id=\"8\">" << aMode
                               << "</access_mode>\n      <adapter_id id=\"9\">" << lAdapter
                               << "</adapter_id>\n      <ip_address id=\"10\">[" << kDeviceAddress
                               << "]</ip_address>\n"
                                  "      <mac_address id=\"11\"/>\n"
                                  "      <device_name id=\"12\">Default</device_name>\n"
                                  "      <device_type id=\"13\">Brannic Receiver</device_type>\n"
                                  "    </connectivity>\n  </camera>\n</Camera_Interface_Application>\n";
        // Each plug-in folder its own registry, so that a round of the other tree rescans nothing.
        const std::string lRegistry =
            mWork + "/registry-" + std::to_string(std::hash<std::string>()(aTree.mPlugins)) + ".bin";
        setenv("GST_PLUGIN_PATH_1_0", aTree.mPlugins.c_str(), 1);
        setenv("GST_REGISTRY_1_0", lRegistry.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (mWork + "/config-home").c_str(), 1);
        // Bounded whatever happens to the bench's stop: at most 100 images a second.
        return {"gst-launch-1.0",
                "-v",
                "corvelsrc",
                "config-file=" + lConfig,
                "num-buffers=" + std::to_string(100 * (mSeconds + 4)),
                "!",
                "fakesink",
                "silent=false"};
      }
    }
    return {};
  }

  // One round of the measured program against the running device: its steady figures, from its first
  // tick to its last (qv-receive's and qv-grab's per-second lines; corvelsrc's buffers, a tick each
  // second of the bench's clock), CPU read from /proc at both.
  Figures Round(const Tree& aTree, uint32_t aMode, uint32_t aPacketSize, pid_t aDevicePid) {
    Figures lFigures;
    if (!PreparePath(aTree, aMode)) return lFigures;
    auto lReceiver = Spawn(mHost, CommandLine(aTree, aMode, aPacketSize), false, mProgramCpus);
    if (!lReceiver) return lFigures;
    const std::string lReceiverStat = "/proc/" + std::to_string(lReceiver->mPid) + "/stat";
    const std::string lDeviceStat = "/proc/" + std::to_string(aDevicePid) + "/stat";
    char lLine[4096];
    uint32_t lTicks = 0;
    double lCpu0[3] = {}, lCpu1[3] = {};
    std::chrono::steady_clock::time_point lStart, lEnd, lLastTick;
    LineCounts lPending, lTotal;
    bool lStopped = false;  // corvelsrc was told to stop
    std::string lOther;     // the receiver's other lines, shown when the round failed
    while (fgets(lLine, sizeof(lLine), lReceiver->mOutput) != nullptr) {
      const std::optional<LineCounts> lCounts = ParseLine(mProgram, lLine);
      if (!lCounts) {
        if (lOther.size() < 4096) lOther += lLine;
        continue;
      }
      if (lStopped) continue;
      lPending.mGood += lCounts->mGood;
      lPending.mBad += lCounts->mBad;
      lPending.mLost += lCounts->mLost;
      lPending.mResent += lCounts->mResent;
      const auto lNow = std::chrono::steady_clock::now();
      // corvelsrc's ticks: its first image, then each second.
      const bool lTick = lCounts->mTick || lTicks == 0 || lNow - lLastTick >= std::chrono::seconds(1);
      if (!lTick) continue;
      double* lCpu = lTicks == 0 ? lCpu0 : lCpu1;
      lCpu[0] = CpuOf(lReceiverStat);
      lCpu[1] = CpuOf(lDeviceStat);
      lCpu[2] = SoftirqCpu();
      (lTicks == 0 ? lStart : lEnd) = lLastTick = lNow;
      // The first tick's images came before the steady part.
      if (lTicks > 0) {
        lTotal.mGood += lPending.mGood;
        lTotal.mBad += lPending.mBad;
        lTotal.mLost += lPending.mLost;
        lTotal.mResent += lPending.mResent;
      }
      lPending = LineCounts();
      ++lTicks;
      if (mProgram == Program::kSource && lNow - lStart >= std::chrono::seconds(mSeconds)) {
        // The pipeline stops as on Ctrl-C: the element ends its capture and lets the stream go.
        kill(lReceiver->mPid, SIGINT);
        lStopped = true;
      }
    }
    lReceiver->Stop();
    if (lTicks < 2 || lTotal.mGood == 0) {
      fprintf(stderr, "bench_driver_receive: a round in mode %u received nothing:\n%s", aMode,
              lOther.c_str());
      return lFigures;
    }
    const double lElapsed = std::chrono::duration<double>(lEnd - lStart).count();
    const double lGB = lTotal.mGood * kFrameBytes / 1e9;
    lFigures.mFps = lTotal.mGood / lElapsed;
    lFigures.mComplete = lTotal.mGood;
    lFigures.mIncomplete = lTotal.mBad;
    lFigures.mLost = lTotal.mLost;
    lFigures.mResent = lTotal.mResent;
    lFigures.mCpuReceiver = (lCpu1[0] - lCpu0[0]) / lGB;
    lFigures.mCpuAll = (lCpu1[0] - lCpu0[0] + lCpu1[1] - lCpu0[1] + lCpu1[2] - lCpu0[2]) / lGB;
    lFigures.mValid = true;
    return lFigures;
  }

  // One latency round of a path against the running device: images timed, median and 99th percentile
  // in us; nothing when the receiver failed.
  std::vector<double> LatencyRound(const Tree& aTree, uint32_t aMode, uint32_t aPacketSize) {
    if (!PreparePath(aTree, aMode)) return {};
    auto lReceiver = Spawn(mHost,
                           {mSelf, "--latency-receiver", std::to_string(aMode), "--packet-size",
                            std::to_string(aPacketSize), "--seconds", std::to_string(mSeconds)},
                           false, mProgramCpus);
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
        true, mDeviceCpus);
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

// The installation roots and the work folder the run made.
void RemoveFolders(const std::vector<Tree>& aTrees, const std::string& aWork) {
  for (const Tree& lTree : aTrees) {
    std::filesystem::remove_all(lTree.mRoot);
    std::filesystem::remove_all(lTree.mFilterRoot);
  }
  std::filesystem::remove_all(aWork);
}

// "0.93 (0.85-1.02)": the median and range of aValues.
std::string MedianAndRange(std::vector<double> aValues) {
  if (aValues.empty()) return "-";
  std::sort(aValues.begin(), aValues.end());
  char lText[64];
  snprintf(lText, sizeof(lText), "%.2f (%.2f-%.2f)", Median(aValues), aValues.front(), aValues.back());
  return lText;
}

int main(int argc, char** argv) {
  if (argc >= 7 && strcmp(argv[1], "--latency-receiver") == 0)
    return LatencyReceiver(uint32_t(atoi(argv[2])), uint32_t(atoi(argv[4])), uint32_t(atoi(argv[6])));
  uint32_t lRounds = 3;
  uint32_t lRxBuffers = 0;  // 0: the driver's default receive ring
  std::vector<uint32_t> lPacketSizes = {8128, 1440};
  std::vector<uint32_t> lModes = {1, 0, 3};
  // The trees whose programs the rounds alternate: this build's (or --programs'), then --against's.
  std::vector<Tree> lTrees(1);
  lTrees[0].mName = "this build";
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
    if (strcmp(argv[i], "--programs") == 0) lTrees[0].From(argv[i + 1]);
    if (strcmp(argv[i], "--against") == 0) {
      lTrees.resize(2);
      lTrees[1].From(argv[i + 1]);
    }
    if (strcmp(argv[i], "--program") == 0) {
      const std::string lName = argv[i + 1];
      if (lName == "qv-receive") {
        lBench.mProgram = Program::kReceive;
      } else if (lName == "qv-grab") {
        lBench.mProgram = Program::kGrab;
      } else if (lName == "corvelsrc") {
        lBench.mProgram = Program::kSource;
      } else {
        printf("bench_driver_receive: --program takes qv-receive, qv-grab or corvelsrc\n");
        return 1;
      }
    }
    if (strcmp(argv[i], "--device-cpus") == 0) lBench.mDeviceCpus = argv[i + 1];
    if (strcmp(argv[i], "--program-cpus") == 0) lBench.mProgramCpus = argv[i + 1];
  }
  // qv-grab takes access mode 1 and the kit's packet size (8128 bytes) only.
  if (lBench.mProgram == Program::kGrab) {
    lModes = {1};
    lPacketSizes = {8128};
  }
  // The completion latency and the lossless rates are qv-receive's, for one tree.
  if (lBench.mProgram != Program::kReceive || lTrees.size() > 1) {
    lBench.mLatencyRounds = 0;
    lBench.mLossless = false;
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
  for (Tree& lTree : lTrees) {
    lTree.mRoot = MakeRoot(lTree.mFastNicModule, "FastNic", lFastNicProfile);
    lTree.mFilterRoot =
        MakeRoot(lTree.mFilterModule, "CorvelFilter", "[Parameters]\nInterfaces=text:qv87h\n");
    if (lTree.mRoot.empty() || lTree.mFilterRoot.empty()) return 1;
  }
  char lWork[] = "/tmp/qv87-work-XXXXXX";
  if (mkdtemp(lWork) == nullptr) return 1;
  lBench.mWork = lWork;
  const char* const kProgramNames[] = {"qv-receive", "qv-grab", "corvelsrc"};
  printf("bench_driver_receive: %s", kProgramNames[int(lBench.mProgram)]);
  for (size_t t = 0; t < lTrees.size(); ++t)
    printf("%s %s", t == 0 ? " of" : " against", lTrees[t].mName.c_str());
  printf("\n");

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
    // lFigures[tree][mode]: the rounds, alternating the paths and, within each path's turn, the trees
    // (their order turned each round).
    std::vector<std::map<uint32_t, std::vector<Figures>>> lFigures(lTrees.size());
    for (uint32_t r = 0; r < lPaths.size() * lRounds; ++r) {
      const uint32_t lMode = lPaths[r % lPaths.size()];
      for (size_t t = 0; t < lTrees.size(); ++t) {
        const size_t lTree = (r / lPaths.size()) % 2 == 0 ? t : lTrees.size() - 1 - t;
        lFigures[lTree][lMode].push_back(lBench.Round(lTrees[lTree], lMode, lPacketSize, lDevice->mPid));
      }
      // A device that ended (killed from outside, or failed) makes every later round fail: said, and the
      // run ends.
      int lStatus = 0;
      if (waitpid(lDevice->mPid, &lStatus, WNOHANG) == lDevice->mPid) {
        lDevice->mPid = -1;
        printf("bench_driver_receive: qv-simdevice ended (%s %d) after %u rounds\n",
               WIFSIGNALED(lStatus) ? "signal" : "status",
               WIFSIGNALED(lStatus) ? WTERMSIG(lStatus) : WEXITSTATUS(lStatus), r + 1);
        RemoveFolders(lTrees, lBench.mWork);
        return 1;
      }
    }
    std::map<uint32_t, double> lReceiver;
    for (size_t t = 0; t < lTrees.size(); ++t) {
      for (const uint32_t lMode : lPaths) {
        auto lMedian = [&](double Figures::*aField) {
          std::vector<double> lValues;
          for (const Figures& f : lFigures[t][lMode]) {
            if (f.mValid) lValues.push_back(f.*aField);
          }
          return Median(lValues);
        };
        printf("%-6s %6u %8.1f %9.0f %11.0f %6.0f %7.0f %13.2f %13.2f%s%s\n", lPathName(lMode).c_str(),
               lPacketSize, lMedian(&Figures::mFps), lMedian(&Figures::mComplete),
               lMedian(&Figures::mIncomplete), lMedian(&Figures::mLost), lMedian(&Figures::mResent),
               lMedian(&Figures::mCpuReceiver), lMedian(&Figures::mCpuAll), lTrees.size() > 1 ? "  " : "",
               lTrees.size() > 1 ? lTrees[t].mName.c_str() : "");
        if (t == 0) lReceiver[lMode] = lMedian(&Figures::mCpuReceiver);
      }
    }
    for (const uint32_t lMode : lPaths) {
      if (lMode == 1 || lReceiver.count(1) == 0) continue;
      printf("mode %u / mode 1 %6u cpu s/GB recv %.2f\n", lMode, lPacketSize,
             lReceiver[1] > 0 ? lReceiver[lMode] / lReceiver[1] : 0.0);
    }
    // Two trees: each one's CPU per GB, median and range over the rounds, and the ratio this / the other,
    // of the medians and round by round (the rounds of a pair ran one after the other).
    for (const uint32_t lMode : lPaths) {
      if (lTrees.size() < 2) break;
      std::vector<double> lValues[2], lRatios;
      const std::vector<Figures>& lThis = lFigures[0][lMode];
      const std::vector<Figures>& lOther = lFigures[1][lMode];
      for (size_t r = 0; r < lThis.size() && r < lOther.size(); ++r) {
        if (lThis[r].mValid) lValues[0].push_back(lThis[r].mCpuReceiver);
        if (lOther[r].mValid) lValues[1].push_back(lOther[r].mCpuReceiver);
        if (lThis[r].mValid && lOther[r].mValid && lOther[r].mCpuReceiver > 0)
          lRatios.push_back(lThis[r].mCpuReceiver / lOther[r].mCpuReceiver);
      }
      const double lOtherMedian = Median(lValues[1]);
      printf("%-6s %6u cpu s/GB recv: this %s, other %s; this / other %.2f, by round %s (%zu rounds)\n",
             lPathName(lMode).c_str(), lPacketSize, MedianAndRange(lValues[0]).c_str(),
             MedianAndRange(lValues[1]).c_str(), lOtherMedian > 0 ? Median(lValues[0]) / lOtherMedian : 0.0,
             MedianAndRange(lRatios).c_str(), lRatios.size());
    }
    fflush(stdout);
    // The completion latency, rounds alternating as above; per path the medians over the rounds.
    std::map<uint32_t, std::vector<double>> lLatency[2];
    for (uint32_t r = 0; r < lPaths.size() * lBench.mLatencyRounds; ++r) {
      const uint32_t lMode = lPaths[r % lPaths.size()];
      const std::vector<double> lRound = lBench.LatencyRound(lTrees[0], lMode, lPacketSize);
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
        const Figures lRound = lBench.Round(lTrees[0], lMode, lPacketSize, lRated->mPid);
        lRated->Stop();
        if (lRound.mValid && lRound.mLost == 0 && lRound.mIncomplete == 0) lLossless = lRate;
      }
      printf("%-6s %6u lossless rate: %u MB/s\n", lPathName(lMode).c_str(), lPacketSize, lLossless / 1000000);
    }
  }
  RemoveFolders(lTrees, lBench.mWork);
  return 0;
}
