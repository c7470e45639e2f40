// qv-simdevice as a program: started on 127.78.0.2, it answers an identification query sent from this
// process with the identity of its options and stops cleanly on SIGTERM; bad arguments are refused.
// Started on 127.78.0.3 (an address of its own, so that it can run beside the first), it streams
// frames to a receiver here that sends grab control as a host does. A second device on 127.78.0.4, where
// one serves already, is told how to run beside it (on 127.78.0.5).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DriverSharedMemory.h"
#include "QvAdapterID.h"
#include "QvCommandPackets.h"
#include "QvDevice.h"
#include "QvPatternGenerator.h"
#include "QvResult.h"
#include "qvp/driver.h"
#include "temp_folder.h"
#include "net_lab.h"
#include "qv_address.h"
#include "qv_wait.h"
#include "LittleEndian.h"
#include "QvDeviceRegisters.h"
#include "spawned_program.h"
#include "udp_client.h"

using qvtest::Bytes;
using qvtest::Command;
using qvtest::LE32;

namespace {

// The simulated device program.
class Program : public qvtest::SpawnedProgram {
 public:
  explicit Program(std::vector<std::string> aArguments)
      : SpawnedProgram(QV_SIMDEVICE, std::move(aArguments)) {}
};

}  // namespace

TEST(SimDevice, AnswersTheIdentificationQueryOfAnotherProcess) {
  Program lProgram({"--address", "127.78.0.2", "--module-id", "0x42", "--sub-id", "3", "--firmware-version",
                    "3.0", "--channels", "2", "--name", "SimDevice", "--mac", "02:00:5e:00:00:02",
                    "--register", "0xF0=0x80810000", "--register", "344=2147483649"});
  ASSERT_TRUE(lProgram.WaitForOutput("serving")) << "qv-simdevice did not start:\n" << lProgram.Text();

  qvtest::UdpClient lClient("127.78.0.2");
  unsigned short lFromPort = 0;
  Bytes lAnswer =
      lClient.Exchange(DEVICE_PORT_COMMAND, Command(OPCODE_ACTION, 1, 0, ACTION_IDENTIFY), &lFromPort);
  ASSERT_EQ(62u, lAnswer.size());
  EXPECT_EQ(DEVICE_PORT_COMMAND, lFromPort);
  EXPECT_EQ((Bytes{0x09, 0x00, 0x01, 0x00}), Bytes(lAnswer.begin(), lAnswer.begin() + 4));
  EXPECT_EQ(
      (Bytes{0xFF, 0x42, 0x03, 0x00, 0x00, 0x03, 0x02, 0x00, 0x5E, 0x00, 0x00, 0x02, 127, 78, 0, 2, 0, 0, 1}),
      Bytes(lAnswer.begin() + 10, lAnswer.begin() + 29));
  EXPECT_EQ("SimDevice", std::string(reinterpret_cast<const char*>(lAnswer.data()) + 30));

  // The registers given on the command line, from the start.
  const std::pair<uint32_t, uint32_t> kRegisters[] = {{240, 0x80810000u}, {344, 0x80000001u}};
  for (const auto& [lAddress, lValue] : kRegisters) {
    Bytes lRead =
        lClient.Exchange(DEVICE_PORT_COMMAND, Command(OPCODE_READ_REGISTERS, 2, 4, lAddress), &lFromPort);
    ASSERT_EQ(14u, lRead.size());
    EXPECT_EQ(LE32(lValue), Bytes(lRead.begin() + 10, lRead.end())) << lAddress;
  }

  ASSERT_EQ(0, kill(lProgram.Pid(), SIGTERM));
  EXPECT_EQ(0, lProgram.WaitForExit()) << lProgram.Text();
  lProgram.WaitForOutput("stopped");
  EXPECT_NE(std::string::npos, lProgram.Text().find("qv-simdevice: stopped")) << lProgram.Text();
}

TEST(SimDevice, RefusesBadArguments) {
  const std::vector<std::vector<std::string>> kCases = {
      {},
      {"--address", "127.78.0.2", "--interface", "lo"},
      {"--address", "127.78.0.2", "--module-id", "256"},
      {"--address", "127.78.0.2", "--channels", "0"},
      {"--address", "127.78.0.2", "--firmware-version", "3"},
      {"--address", "127.78.0.2", "--mac", "02:00:5e:00:00"},
      {"--address", "127.78.0.2", "--name", "a name that is longer than thirty-two characters"},
      {"--address", "127.78.0.2", "--frobnicate", "1"},
      {"--address"},
      {"--address", "127.78.0.2", "--size", "640"},
      {"--address", "127.78.0.2", "--size", "10x10"},
      {"--address", "127.78.0.2", "--pixel-bytes", "5"},
      {"--address", "127.78.0.2", "--pattern", "stripes"},
      {"--address", "127.78.0.2", "--packet-size", "1000"},
      {"--address", "127.78.0.2", "--drop", "1.5"},
      {"--address", "127.78.0.2", "--drop", "0.6", "--duplicate", "0.6"},
      {"--address", "127.78.0.2", "--destination", "127.0.0.1"},
      {"--address", "127.78.0.2", "--register", "240"},
      {"--address", "127.78.0.2", "--register", "242=1"},
      {"--address", "127.78.0.2", "--register", "32768=1"},
      {"--address", "127.78.0.2", "--register", "240=0x100000000"},
      {"--driver-adapter", "0", "--address", "127.78.0.2"},
      {"--driver-adapter", "adapter"},
      {"--driver-adapter", "0", "--drop", "0.6", "--reorder", "0.6"},
  };
  for (const auto& lArguments : kCases) {
    Program lProgram(lArguments);
    EXPECT_EQ(2, lProgram.WaitForExit()) << lProgram.Text();
    // The reason, then the pointer to --help.
    lProgram.WaitForOutput("Try 'qv-simdevice --help'");
    EXPECT_NE(std::string::npos, lProgram.Text().find("qv-simdevice: ")) << lProgram.Text();
    EXPECT_NE(std::string::npos, lProgram.Text().find("Try 'qv-simdevice --help'")) << lProgram.Text();
  }
}

// Without the performance driver's adapter it names, the device does not start.
TEST(SimDevice, DriverAdapterThatIsNotThere) {
  for (const char* lAdapter : {"9", "02:00:00:00:00:09"}) {
    Program lProgram({"--driver-adapter", lAdapter});
    EXPECT_EQ(1, lProgram.WaitForExit()) << lProgram.Text();
    lProgram.WaitForOutput("cannot start");
    EXPECT_NE(std::string::npos, lProgram.Text().find("qv-simdevice: cannot start:")) << lProgram.Text();
  }
}

namespace {

bool HasLocalAddress(const char* aAddress) {
  in_addr lWanted{};
  inet_pton(AF_INET, aAddress, &lWanted);
  ifaddrs* lAll = nullptr;
  if (getifaddrs(&lAll) != 0) return false;
  bool lFound = false;
  for (const ifaddrs* lAt = lAll; lAt != nullptr; lAt = lAt->ifa_next) {
    if (lAt->ifa_addr != nullptr && lAt->ifa_addr->sa_family == AF_INET)
      lFound =
          lFound || reinterpret_cast<const sockaddr_in*>(lAt->ifa_addr)->sin_addr.s_addr == lWanted.s_addr;
  }
  freeifaddrs(lAll);
  return lFound;
}

}  // namespace

// An address this computer does not have (one of the documentation's TEST-NET-1): it is said to be so,
// by its address; nothing is sent.
TEST(SimDevice, AnAddressThisComputerDoesNotHave) {
  const char* kAddress = "192.0.2.77";
  if (HasLocalAddress(kAddress)) GTEST_SKIP() << "this computer has " << kAddress;
  Program lProgram({"--address", kAddress});
  EXPECT_EQ(1, lProgram.WaitForExit()) << lProgram.Text();
  lProgram.WaitForOutput("loopback");
  EXPECT_NE(
      std::string::npos,
      lProgram.Text().find("qv-simdevice: cannot start: this computer does not have the address 192.0.2.77"))
      << lProgram.Text();
}

namespace {

// The performance driver's adapter of the program: an interface of a namespace of the test's own,
// bound to the driver with the address 192.168.2.20; its peer in a second namespace, 192.168.2.30,
// given to the peer interface itself (sockets) or to the driver in the test process that owns it.
// One installation root for both ends: each driver takes the bound interface of its own namespace.
class DriverAdapterRig {
 public:
  static constexpr uint8_t kAdapter[6] = {0x02, 0x84, 0x00, 0x00, 0x00, 0x01};
  static constexpr uint8_t kPeer[6] = {0x02, 0x84, 0x00, 0x00, 0x00, 0x02};

  // Empty when the namespaces and the root are made, else the reason.
  std::string Make(bool aPeerOwnedByDriver, int aMtu = 0) {
    if (!mSpace.Valid()) return mSpace.Error();
    if (!mPeers.Valid()) return mPeers.Error();
    std::string lError;
    mSpace.Run([&] {
      lError = qvtest::AddVethPair("qv84a", kAdapter, "qv84p", kPeer, mPeers);
      if (lError.empty()) lError = qvtest::BringUp("qv84a", aMtu);
    });
    if (!lError.empty()) return lError;
    mPeers.Run([&] {
      lError = qvtest::BringUp("qv84p", aMtu);
      if (lError.empty() && !aPeerOwnedByDriver)
        lError = qvtest::ConfigureInterface("qv84p", "192.168.2.30", "255.255.255.0", true);
      if (lError.empty()) lError = qvtest::WaitUntilRunning("qv84p");
    });
    if (!lError.empty()) return lError;
    mSpace.Run([&] { lError = qvtest::WaitUntilRunning("qv84a"); });
    if (!lError.empty()) return lError;
    // The driver module and its profile, which the program and the driver host here take from the
    // environment.
    std::filesystem::create_directories(mRoot.Path() + "/Binaries");
    std::filesystem::create_directories(mRoot.Path() + "/Config/Services");
    chmod((mRoot.Path() + "/Binaries").c_str(), 0755);
    std::filesystem::copy_file(
        QV_FASTNIC_MODULE,
        mRoot.Path() + "/Binaries/" + std::filesystem::path(QV_FASTNIC_MODULE).filename().string());
    qvtest::WriteFile(mRoot.Path() + "/Config/Services/FastNic.ini",
                      "[Parameters]\nInterfaces=text:qv84a,qv84p\n"
                      "[Parameters/02-84-00-00-00-01]\nAddress=text:192.168.2.20\n"
                      "[Parameters/02-84-00-00-00-02]\nAddress=text:192.168.2.30\n");
    return "";
  }

  // The program on adapter 0 in the adapter's namespace; null with the skip's reason in aSkip when
  // the driver could not take the interface here.
  std::unique_ptr<Program> Start(std::vector<std::string> aOptions, std::string* aSkip) {
    aOptions.insert(aOptions.begin(), {"--driver-adapter", "0"});
    std::unique_ptr<Program> lProgram;
    // Started from a thread in the namespace: the program is in it.
    mSpace.Run([&] { lProgram = std::make_unique<Program>(aOptions); });
    if (!lProgram->WaitForOutput("serving") &&
        lProgram->Text().find("Cannot connect to driver") != std::string::npos) {
      *aSkip = "the driver could not take the interface here:\n" + lProgram->Text();
      return nullptr;
    }
    return lProgram;
  }

  qvtest::NetNamespace& Peers() { return mPeers; }

 private:
  qvtest::NetNamespace mSpace;
  qvtest::NetNamespace mPeers;
  qvtest::TempFolder mRoot;
  qvtest::ScopedEnv mRootVariable{"ORVEXGIGE_ROOT", mRoot.Path().c_str()};
};

}  // namespace

// Through the performance driver: the program serves on its adapter and is found from the peer's
// namespace with the driver's address and the interface's MAC.
TEST(SimDevice, ServesThroughTheDriverAdapter) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  DriverAdapterRig lRig;
  ASSERT_EQ("", lRig.Make(false));
  std::string lSkip;
  std::unique_ptr<Program> lProgram = lRig.Start({"--size", "64x48", "--fps", "0"}, &lSkip);
  if (lProgram == nullptr) GTEST_SKIP() << lSkip;
  ASSERT_NE(std::string::npos, lProgram->Text().find("serving driver adapter 0")) << lProgram->Text();
  EXPECT_NE(std::string::npos, lProgram->Text().find("MAC 02:84:00:00:00:01, IPv4 192.168.2.20"))
      << lProgram->Text();

  Bytes lAnswer;
  lRig.Peers().Run([&] {
    qvtest::UdpClient lClient("192.168.2.20", "192.168.2.30");
    lAnswer = lClient.Exchange(DEVICE_PORT_COMMAND, Command(OPCODE_ACTION, 7, 0, ACTION_IDENTIFY));
  });
  ASSERT_EQ(62u, lAnswer.size());
  EXPECT_EQ((Bytes{0x02, 0x84, 0x00, 0x00, 0x00, 0x01, 192, 168, 2, 20}),
            Bytes(lAnswer.begin() + 16, lAnswer.begin() + 26));

  // Images sent by the driver to the host that asks: 100 frames in a row, each whole (64x48 bytes in
  // two packets of 1440 and one of 192 with the trailer).
  constexpr size_t kDriverFrames = 100;
  std::vector<uint32_t> lComplete;
  lRig.Peers().Run([&] {
    qvtest::UdpClient lClient("192.168.2.20", "192.168.2.30");
    lClient.SetReceiveBuffer(8 << 20);
    lClient.Send(DEVICE_PORT_DATA, Command(OPCODE_ACTION, 1, 4, ACTION_GRAB_CONTROL, LE32(0x80000000)));
    uint32_t lBytes = 0;
    uint32_t lCounter = 0;
    uint16_t lExpected = 0;
    while (lComplete.size() < kDriverFrames) {
      Bytes lPacket;
      if (!lClient.Receive(lPacket, nullptr) || lPacket.size() < 10) {
        ADD_FAILURE() << "no data packet; whole frames so far: " << lComplete.size();
        return;
      }
      const uint16_t lPacketID = uint16_t(lPacket[2] | (lPacket[3] << 8));
      if (lPacketID == 0) {
        lBytes = 0;
        lExpected = 0;
        lCounter = uint32_t(lPacket[10] | (lPacket[11] << 8) | (lPacket[12] << 16) | (lPacket[13] << 24));
      }
      if (lPacketID != lExpected++) continue;
      lBytes += uint32_t(lPacket.size() - 10);
      if ((lPacket[1] & 2) != 0 && lBytes == 64u * 48 + 32) lComplete.push_back(lCounter);
    }
  });
  ASSERT_EQ(kDriverFrames, lComplete.size());
  for (size_t i = 1; i < lComplete.size(); ++i) EXPECT_EQ(lComplete[i - 1] + 1, lComplete[i]) << i;

  ASSERT_EQ(0, kill(lProgram->Pid(), SIGTERM));
  EXPECT_EQ(0, lProgram->WaitForExit()) << lProgram->Text();
}

// A host's device object in the peer's namespace receives 100 frames from the program while the
// driver there loses 1 % of the stream's packets on purpose: every frame arrives whole, the holes filled
// by resends. Over the sockets (access mode 1) and through the performance driver of the test process
// (access mode 0), which then owns the peer interface: engines at both ends.
TEST(SimDevice, HostsReceiveWholeFramesThroughTheDriverAdapterDespiteLoss) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  constexpr uint32_t kWidth = 160, kHeight = 120;
  constexpr uint32_t kFrames = 100;
  for (uint32_t lMode : {1u, 0u}) {
    SCOPED_TRACE("access mode " + std::to_string(lMode));
    DriverAdapterRig lRig;
    // Jumbo frames: the host asks for packets of 8128 bytes, and the driver sends no fragments (a send
    // whose frames the interface cannot carry is refused, and no image would come).
    ASSERT_EQ("", lRig.Make(lMode == 0, 9000));
    std::string lSkip;
    std::unique_ptr<Program> lProgram =
        lRig.Start({"--size", "160x120", "--fps", "0", "--drop", "0.01"}, &lSkip);
    if (lProgram == nullptr) GTEST_SKIP() << lSkip;
    ASSERT_NE(std::string::npos, lProgram->Text().find("serving driver adapter 0")) << lProgram->Text();

    std::vector<uint32_t> lCounters;
    uint32_t lLost = 0;
    lRig.Peers().Run([&] {
      // The driver loaded here for access mode 0 goes before the namespaces, however the body ends.
      struct Unload {
        ~Unload() { qvp::UnloadInstalledDrivers(); }
      } lUnload;
      QvDevice lDevice;
      lDevice.SetParameter(QvString("IP Address"), QvString("[192.168.2.20]"));
      lDevice.SetParameter(QvString("Device Mode"), lMode);
      if (lMode == 0) {
        const uint8_t* m = DriverAdapterRig::kPeer;
        lDevice.SetParameter(
            QvString("Adapter ID"),
            QvString(QvAdapterID(m[0], m[1], m[2], m[3], m[4], m[5]).GetIdentifier().c_str()));
      }
      QvResult lResult = lDevice.Connect(0);
      ASSERT_EQ(QV_RESULT_OK, lResult) << OstrelStatusMessage(lResult);
      std::vector<uint8_t> lImage(kWidth * kHeight);
      std::vector<uint8_t> lExpected(lImage.size());
      for (uint32_t i = 0; i < kFrames; ++i) {
        QvResultEvent lEvent(true, false);
        DriverSharedMemory lRecord{};
        const uint32_t lGrab = 1;
        lResult = lDevice.ReceiveData(QvChannel(0, ""), lImage.data(), uint32_t(lImage.size()), &lEvent,
                                      &lRecord, &lGrab, 0, nullptr);
        if (lResult == QV_RESULT_OK) lResult = lEvent.WaitUntilSignaled(5000u);
        ASSERT_EQ(QV_RESULT_OK, lResult) << "frame " << i << ": " << OstrelStatusMessage(lResult);
        lLost += lRecord.LostPacketCount;
        uint32_t lCounter = 0;
        memcpy(&lCounter, lImage.data(), sizeof(lCounter));
        lCounters.push_back(lCounter);
        QvPatternGenerator::FillFrame(lExpected.data(), uint32_t(lExpected.size()), kWidth, 1,
                                      QvPatternGenerator::RAMP, lCounter);
        ASSERT_TRUE(lExpected == lImage) << "frame " << i << " is not whole";
      }
      EXPECT_EQ(QV_RESULT_OK, lDevice.Disconnect());
    });
    ASSERT_EQ(kFrames, lCounters.size()) << lProgram->Text();
    // The frames follow one another, and some of their packets had to be asked for again.
    for (size_t i = 1; i < lCounters.size(); ++i) EXPECT_LT(lCounters[i - 1], lCounters[i]) << i;
    EXPECT_GT(lLost, 0u) << "no packet was lost";
    ASSERT_EQ(0, kill(lProgram->Pid(), SIGTERM));
    EXPECT_EQ(0, lProgram->WaitForExit()) << lProgram->Text();
  }
}

TEST(SimDevice, StreamsFramesToTheHostThatAsks) {
  Program lProgram({"--address", "127.78.0.3", "--size", "640x480"});
  ASSERT_TRUE(lProgram.WaitForOutput("serving")) << "qv-simdevice did not start:\n" << lProgram.Text();

  qvtest::UdpClient lClient("127.78.0.3");
  lClient.SetReceiveBuffer(8 << 20);
  // Continuous grab control on the data channel, as a host's grabber sends it.
  lClient.Send(DEVICE_PORT_DATA, Command(OPCODE_ACTION, 1, 4, ACTION_GRAB_CONTROL, LE32(0x80000000)));
  // Each frame: 214 packets of 1440 image bytes (the last 480 and the trailer), its block ID in the
  // data header and its counter in the first image bytes.
  constexpr int kFrames = 5;
  std::vector<uint32_t> lCounters;
  uint32_t lBytes = 0;
  while (lCounters.size() < kFrames) {
    Bytes lPacket;
    unsigned short lFrom = 0;
    ASSERT_TRUE(lClient.Receive(lPacket, &lFrom))
        << "no data packet within 5 s; frames so far: " << lCounters.size();
    ASSERT_GE(lPacket.size(), 10u);
    EXPECT_EQ(DEVICE_PORT_DATA, lFrom);
    uint16_t lPacketID = uint16_t(lPacket[2] | (lPacket[3] << 8));
    if (lPacketID == 0) {
      ASSERT_EQ(10u + 1440, lPacket.size());
      lBytes = 0;
      lCounters.push_back(
          uint32_t(lPacket[10] | (lPacket[11] << 8) | (lPacket[12] << 16) | (lPacket[13] << 24)));
      EXPECT_EQ(lCounters.back(), uint32_t(lPacket[6] | (lPacket[7] << 8)))
          << "block ID and counter part ways";
    }
    lBytes += uint32_t(lPacket.size() - 10);
    if ((lPacket[1] & 2) != 0) {
      EXPECT_EQ(213, lPacketID);
      EXPECT_EQ(10u + 480 + 32, lPacket.size());
      if (lPacketID == 213 && !lCounters.empty()) {
        EXPECT_EQ(640u * 480 + 32, lBytes) << "frame " << lCounters.back();
      }
    }
  }
  for (size_t i = 1; i < lCounters.size(); ++i) EXPECT_EQ(lCounters[i - 1] + 1, lCounters[i]);

  ASSERT_EQ(0, kill(lProgram.Pid(), SIGTERM));
  EXPECT_EQ(0, lProgram.WaitForExit()) << lProgram.Text();
}

// A device of two channels keeps each channel's grab-control word at the channel's address, as a host
// reads it to see who has the stream; channel 1's word starts and stops channel 1's stream alone.
TEST(SimDevice, EachChannelKeepsItsOwnGrabControlWord) {
  const std::string lAddress = qvtest::OwnAddress("127.78.");
  Program lProgram({"--address", lAddress, "--channels", "2", "--size", "64x32"});
  ASSERT_TRUE(lProgram.WaitForOutput("serving")) << "qv-simdevice did not start:\n" << lProgram.Text();
  constexpr uint32_t kChannel1 = uint32_t(REGISTER_GRAB_CONTROL) | 1u << 16;
  qvtest::UdpClient lHost(lAddress.c_str());
  lHost.SetReceiveBuffer(8 << 20);
  uint16_t lRequest = 1;
  // The word the device answers at aRegister; data packets met on the way are passed over.
  auto lWordAt = [&](uint32_t aRegister) -> uint32_t {
    const uint16_t lID = ++lRequest;
    lHost.Send(DEVICE_PORT_COMMAND, Command(OPCODE_READ_REGISTERS, lID, 4, aRegister));
    Bytes lPacket;
    unsigned short lFrom = 0;
    while (lHost.Receive(lPacket, &lFrom)) {
      if (lFrom == DEVICE_PORT_COMMAND && lPacket.size() == HDR_SIZE + 4 &&
          GetLE16(lPacket.data() + 2) == lID)
        return GetLE32(lPacket.data() + HDR_SIZE);
    }
    ADD_FAILURE() << "no answer to the read of 0x" << std::hex << aRegister;
    return 0xDEADBEEF;
  };
  // Whether a data packet comes from aPort within the wait, passing over the others.
  auto lDataFrom = [&](unsigned short aPort, int aWaitMs) {
    Bytes lPacket;
    unsigned short lFrom = 0;
    const auto lEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(aWaitMs);
    while (std::chrono::steady_clock::now() < lEnd) {
      if (!lHost.Receive(lPacket, &lFrom, 100)) continue;
      if (lFrom == aPort) return true;
    }
    return false;
  };
  EXPECT_EQ(0u, lWordAt(kChannel1));

  lHost.Send(DEVICE_PORT_DATA + 1,
             Command(OPCODE_ACTION, ++lRequest, 4, ACTION_GRAB_CONTROL, LE32(0x80000005)));
  EXPECT_TRUE(lDataFrom(DEVICE_PORT_DATA + 1, 5000)) << "channel 1 sent nothing";
  EXPECT_EQ(0x80000005u, lWordAt(kChannel1));
  EXPECT_EQ(0u, lWordAt(REGISTER_GRAB_CONTROL)) << "channel 0 took channel 1's word";

  lHost.Send(DEVICE_PORT_DATA, Command(OPCODE_ACTION, ++lRequest, 4, ACTION_GRAB_CONTROL, LE32(0x80000000)));
  EXPECT_TRUE(lDataFrom(DEVICE_PORT_DATA, 5000)) << "channel 0 sent nothing";
  EXPECT_EQ(0x80000000u, lWordAt(REGISTER_GRAB_CONTROL));
  EXPECT_EQ(0x80000005u, lWordAt(kChannel1));

  // Channel 1 lets its stream go: its word reads so, and after the images on their way only channel 0's
  // come (the device sends 30 a second; two seconds without one of channel 1's).
  lHost.Send(DEVICE_PORT_DATA + 1, Command(OPCODE_ACTION, ++lRequest, 4, ACTION_GRAB_CONTROL, LE32(0)));
  EXPECT_EQ(0u, lWordAt(kChannel1));
  EXPECT_EQ(0x80000000u, lWordAt(REGISTER_GRAB_CONTROL));
  lDataFrom(0, 1000);  // what was on its way
  EXPECT_FALSE(lDataFrom(DEVICE_PORT_DATA + 1, 2000)) << "channel 1 still sends after its word let it go";
  EXPECT_TRUE(lDataFrom(DEVICE_PORT_DATA, 5000)) << "channel 0 stopped with channel 1";

  ASSERT_EQ(0, kill(lProgram.Pid(), SIGTERM));
  EXPECT_EQ(0, lProgram.WaitForExit()) << lProgram.Text();
}

// A second device where one serves already (make run's, say) is told what holds the ports and how to
// run beside it; the address it suggests serves.
TEST(SimDevice, PortsTakenByAnotherDeviceSayWhatToDo) {
  Program lFirst({"--address", "127.78.0.4"});
  ASSERT_TRUE(lFirst.WaitForOutput("serving")) << "qv-simdevice did not start:\n" << lFirst.Text();
  Program lSecond({"--address", "127.78.0.4"});
  EXPECT_EQ(1, lSecond.WaitForExit()) << lSecond.Text();
  lSecond.WaitForOutput("such as");
  EXPECT_NE(
      std::string::npos,
      lSecond.Text().find(
          "Address already in use): the device's ports are taken on 127.78.0.4, most likely by another "
          "simulated device (make run's serves 127.22.0.2) or by one that serves the whole interface "
          "(--interface): stop it, or give this one an address of its own, such as --address 127.78.0.5\n"))
      << lSecond.Text();
  Program lBeside({"--address", "127.78.0.5"});
  EXPECT_TRUE(lBeside.WaitForOutput("serving")) << lBeside.Text();
}

// The whole loopback interface beside a device on one of its addresses, in a network namespace of the
// test's own (root only): the other device must stop first.
TEST(SimDevice, InterfaceBesideAnotherDeviceSaysWhatToDo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  qvtest::NetNamespace lSpace;
  ASSERT_TRUE(lSpace.Valid()) << lSpace.Error();
  std::string lError;
  std::unique_ptr<Program> lFirst;
  std::unique_ptr<Program> lSecond;
  lSpace.Run([&] {
    lError = qvtest::BringUp("lo");
    if (!lError.empty()) return;
    lFirst = std::make_unique<Program>(std::vector<std::string>{"--address", "127.78.0.4"});
    if (!lFirst->WaitForOutput("serving")) return;
    lSecond = std::make_unique<Program>(std::vector<std::string>{"--interface", "lo"});
  });
  ASSERT_EQ("", lError);
  ASSERT_TRUE(lSecond) << "qv-simdevice did not start:\n" << lFirst->Text();
  EXPECT_EQ(1, lSecond->WaitForExit()) << lSecond->Text();
  lSecond->WaitForOutput("--address\n");
  EXPECT_NE(std::string::npos,
            lSecond->Text().find(
                "Address already in use): the device's ports are taken on an address of lo, most likely by "
                "another simulated device (make run's serves 127.22.0.2); a device that serves the whole "
                "interface needs them free on all its addresses: stop the other first, or serve a single "
                "address with --address\n"))
      << lSecond->Text();
}
