// The time-stamp counter's broadcast request on a real network: the device in a network namespace of
// its own, joined by a veth pair to the namespace of the host, which routes the broadcast address
// through the pair. A packet socket on the device's side sees where each command was sent. Needs root;
// elsewhere the test skips.
//
//   host's namespace                       device's namespace
//   h51   10.51.0.1/24  ----------------   d51   10.51.0.2/24, the simulated device and the packet socket
//   255.255.255.255 routed through h51
#include <gtest/gtest.h>

#include <linux/if_ether.h>
#include <linux/if_packet.h>

#include <memory>
#include <string>
#include <vector>

#include "LittleEndian.h"
#include "QvCommandPackets.h"
#include "QvDevice.h"
#include "QvSimulatedDevice.h"
#include "QvTimestamp.h"
#include "extension_bench.h"
#include "net_lab.h"

using qvtest::NetNamespace;
namespace dp = device_parameter;

namespace {

const uint8_t kHostMAC[6] = {0x02, 0x51, 0, 0, 0, 1};
const uint8_t kDeviceMAC[6] = {0x02, 0x51, 0, 0, 0, 2};

// A register write that reached the device's interface: the destination address it was sent to.
struct Seen {
  std::string mDestination;
  uint32_t mAddress;
  uint32_t mValue;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& aStream, const Seen& aSeen) {
  return aStream << aSeen.mDestination << " " << aSeen.mAddress << "=" << aSeen.mValue;
}

// Routes the limited broadcast address through aInterface. Empty on success, else the reason.
std::string RouteBroadcast(const char* aInterface) {
  int lSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (lSocket < 0) return std::string("socket: ") + strerror(errno);
  rtentry lRoute = {};
  auto Set = [](sockaddr* aTarget, const char* aText) {
    sockaddr_in lAddress = {};
    lAddress.sin_family = AF_INET;
    inet_pton(AF_INET, aText, &lAddress.sin_addr);
    memcpy(aTarget, &lAddress, sizeof(lAddress));
  };
  Set(&lRoute.rt_dst, "255.255.255.255");
  Set(&lRoute.rt_genmask, "255.255.255.255");
  lRoute.rt_flags = RTF_UP | RTF_HOST;
  std::string lDevice = aInterface;
  lRoute.rt_dev = lDevice.data();
  std::string lError;
  if (ioctl(lSocket, SIOCADDRT, &lRoute) != 0) lError = std::string("no broadcast route: ") + strerror(errno);
  close(lSocket);
  return lError;
}

// The IPv4 packets that arrive at one interface, read after the fact: the command that a finished
// exchange sent is queued here before the device answered it.
class Sniffer {
 public:
  // In the namespace of the interface.
  explicit Sniffer(const char* aInterface) {
    mSocket = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (mSocket < 0) return;
    sockaddr_ll lAddress = {};
    lAddress.sll_family = AF_PACKET;
    lAddress.sll_protocol = htons(ETH_P_IP);
    lAddress.sll_ifindex = int(if_nametoindex(aInterface));
    if (bind(mSocket, reinterpret_cast<sockaddr*>(&lAddress), sizeof(lAddress)) != 0) {
      close(mSocket);
      mSocket = -1;
    }
  }
  ~Sniffer() {
    if (mSocket >= 0) close(mSocket);
  }
  bool Valid() const { return mSocket >= 0; }

  // The writes of the registers from aFirst to aLast to the command port that arrived since the last call.
  std::vector<Seen> TakeWrites(uint32_t aFirst = 0, uint32_t aLast = UINT32_MAX) {
    std::vector<Seen> lSeen;
    uint8_t lPacket[2048];
    for (;;) {
      const ssize_t lSize = recv(mSocket, lPacket, sizeof(lPacket), MSG_DONTWAIT);
      if (lSize <= 0) break;
      const size_t lHeader = size_t(lPacket[0] & 0xF) * 4;
      if ((lPacket[0] >> 4) != 4 || lPacket[9] != IPPROTO_UDP || size_t(lSize) < lHeader + 8 + HDR_SIZE + 4)
        continue;
      const uint8_t* lUDP = lPacket + lHeader;
      if ((lUDP[2] << 8 | lUDP[3]) != DEVICE_PORT_COMMAND) continue;
      const uint8_t* lCommand = lUDP + 8;
      if (lCommand[0] != OPCODE_WRITE_REGISTERS) continue;
      char lDestination[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, lPacket + 16, lDestination, sizeof(lDestination));
      const uint32_t lAddress = GetLE32(lCommand + 6);
      if (lAddress >= aFirst && lAddress <= aLast)
        lSeen.push_back({lDestination, lAddress, GetLE32(lCommand + HDR_SIZE)});
    }
    return lSeen;
  }

 private:
  int mSocket = -1;
};

}  // namespace

TEST(TimestampBroadcast, TheRequestedWriteIsBroadcastAndTheNextIsNot) {
  NetNamespace lHost;
  NetNamespace lDeviceSide;
  std::string lError = qvtest::JoinNamespaces(lHost, lDeviceSide,
                                              {.mHostName = "h51",
                                               .mHostMAC = kHostMAC,
                                               .mHostAddress = "10.51.0.1",
                                               .mDeviceName = "d51",
                                               .mDeviceMAC = kDeviceMAC,
                                               .mDeviceAddress = "10.51.0.2"});
  if (qvtest::MachineCannotJoin(lError)) GTEST_SKIP() << lError;
  ASSERT_EQ("", lError);
  std::unique_ptr<Sniffer> lSniffer;
  std::unique_ptr<QvSimulatedDevice> lSimulated;
  lDeviceSide.Run([&] {
    lSniffer = std::make_unique<Sniffer>("d51");
    QvSimulatedDevice::Settings lSettings;
    lSettings.mInterface = "d51";
    lSettings.mIdentity.mDeviceID = 1;
    lSettings.mIdentity.mModuleID = 3;
    lSettings.mIdentity.mVersionMajor = 3;
    lSettings.mIdentity.mVersionMinor = 50;
    lSettings.mRegisters = {{240, 0x80040000u}};
    lSimulated = std::make_unique<QvSimulatedDevice>(lSettings);
  });
  ASSERT_TRUE(lSniffer->Valid()) << "no packet socket: " << strerror(errno);
  ASSERT_EQ(QV_RESULT_OK, lSimulated->GetResult()) << "the simulated device does not serve";
  lHost.Run([&] { lError = RouteBroadcast("h51"); });
  ASSERT_EQ("", lError);

  QvDevice lDevice;
  lDevice.SetParameter(dp::IP_ADDRESS, "[10.51.0.2]");
  lDevice.SetParameter(dp::DEVICE_MODE, uint32_t(1));
  QvResult lConnected = QV_RESULT_OK;
  // The device's sockets and threads belong to the host's namespace from here on.
  lHost.Run([&] { lConnected = lDevice.Connect(0); });
  ASSERT_EQ(QV_RESULT_OK, lConnected) << qvtest::LastError(lDevice);
  ASSERT_TRUE(lDevice.HasExtension(QV_DEVICE_EXTENSION_TIMESTAMP));
  QvDeviceExtension& lStamp = *lDevice.GetExtension(QV_DEVICE_EXTENSION_TIMESTAMP);
  auto lRegister = [&](uint32_t aAddress) {
    uint32_t lValue = 0;
    lSimulated->GetEngine().ReadRegister(aAddress, &lValue);
    return lValue;
  };

  struct Step {
    const char* mName;
    bool mBroadcast;
    bool mSave;  // else a set of "Set Value"
    uint32_t mValue;
    Seen mSeen;
  };
  const Step kSteps[] = {
      {.mName = "broadcast save",
       .mBroadcast = true,
       .mSave = true,
       .mValue = 1,
       .mSeen = {"255.255.255.255", 220, 1}},
      {.mName = "the next save",
       .mBroadcast = false,
       .mSave = true,
       .mValue = 2,
       .mSeen = {"10.51.0.2", 220, 2}},
      {.mName = "broadcast set value",
       .mBroadcast = true,
       .mSave = false,
       .mValue = 77,
       .mSeen = {"255.255.255.255", 224, 77}},
      {.mName = "the next set value",
       .mBroadcast = false,
       .mSave = false,
       .mValue = 78,
       .mSeen = {"10.51.0.2", 224, 78}},
  };
  lSniffer->TakeWrites();
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.mName);
    if (s.mBroadcast) {
      ASSERT_EQ(QV_RESULT_OK, lStamp.SetParameter(uint32_t(QvTimestamp::BROADCAST), true));
    }
    if (s.mSave) {
      ASSERT_EQ(QV_RESULT_OK, lStamp.SetParameter(uint32_t(QvTimestamp::GRANULARITY), int64_t(s.mValue)));
      ASSERT_EQ(QV_RESULT_OK, lStamp.SaveToDevice()) << qvtest::LastError(lStamp);
    } else {
      ASSERT_EQ(QV_RESULT_OK, lStamp.SetParameter(uint32_t(QvTimestamp::SET_VALUE), int64_t(s.mValue)))
          << qvtest::LastError(lStamp);
    }
    EXPECT_EQ(std::vector<Seen>{s.mSeen}, lSniffer->TakeWrites(220, 224));
    EXPECT_EQ(s.mValue, lRegister(s.mSeen.mAddress)) << "the device took the write";
    EXPECT_FALSE(lStamp.GetParameterBool(uint32_t(QvTimestamp::BROADCAST)));
  }
  lDevice.Disconnect();
}
