// The UDP link on loopback addresses: binding per adapter, connected and unconnected receives, cut and
// empty datagrams (failing, or skipped by a link to a device), multicast membership, socket failures and
// the adapter lookups.
#include <gtest/gtest.h>

#include <qvp/clock.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AdapterTable.h"
#include "links/LinkUDP.h"
#include "net_lab.h"
#include "qv_test.h"
#include "qv_wait.h"
#include "scripted_peer.h"

namespace {

// The adapter whose address is 127.0.0.1, when the system lists the loopback interface with an identity.
bool LoopbackAdapter(QvAdapterID& aAdapterID) {
  for (uint32_t i = 0; LinkUDP::GetAdapterID(i, aAdapterID); ++i) {
    uint32_t lAddress = 0;
    if (LinkUDP::GetAdapterAddress(aAdapterID, &lAddress) && lAddress == htonl(INADDR_LOOPBACK)) return true;
  }
  return false;
}

// Sends one datagram from a socket bound to aFrom (a loopback address) to aTo:aPort.
void SendFrom(const char* aFrom, const Bytes& aDatagram, const char* aTo, uint16_t aPort) {
  sockaddr_in lFrom = {};
  lFrom.sin_family = AF_INET;
  inet_pton(AF_INET, aFrom, &lFrom.sin_addr);
  sockaddr_in lTo = {};
  lTo.sin_family = AF_INET;
  lTo.sin_port = htons(aPort);
  inet_pton(AF_INET, aTo, &lTo.sin_addr);
  int lSocket = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_EQ(0, bind(lSocket, reinterpret_cast<sockaddr*>(&lFrom), sizeof(lFrom)));
  EXPECT_EQ(ssize_t(aDatagram.size()), sendto(lSocket, aDatagram.data(), aDatagram.size(), 0,
                                              reinterpret_cast<sockaddr*>(&lTo), sizeof(lTo)));
  close(lSocket);
}

constexpr uint32_t kWait = 2000;  // ms; only reached when a datagram that should be there is missing

}  // namespace

TEST(LinkUDP, ConnectedReceiveCutsLongDatagramsAndFailsOnEmptyOnes) {
  ScriptedPeer lPeer;
  LinkUDP lLink(false, true);
  lLink.Connect(QvAdapterID(), lPeer.AddressText().c_str(), lPeer.Port(), 8192, 0);
  uint16_t lHostPort = lLink.GetHostPort();
  EXPECT_NE(0, lHostPort) << "host port 0 binds an ephemeral port";

  uint8_t lBuffer[74];
  EXPECT_EQ(0u, lLink.Receive(lBuffer, sizeof(lBuffer), 0)) << "a time-out of 0 polls";

  lLink.Send("hello", 5);
  ASSERT_TRUE(lPeer.WaitForCommands(1));
  EXPECT_EQ(Bytes({'h', 'e', 'l', 'l', 'o'}), lPeer.Commands()[0]);

  Bytes lLong(100);
  for (size_t i = 0; i < lLong.size(); ++i) lLong[i] = uint8_t(i);
  lPeer.Reply(lLong);
  lPeer.Reply(Bytes());
  EXPECT_NE(0u, lLink.GetPendingSize());
  ASSERT_EQ(74u, lLink.Receive(lBuffer, sizeof(lBuffer), kWait));
  EXPECT_EQ(Bytes(lLong.begin(), lLong.begin() + 74), Bytes(lBuffer, lBuffer + 74));

  ExpectFailure(FailureOf([&] { lLink.Receive(lBuffer, sizeof(lBuffer), kWait); }), QV_RESULT_ABORTED,
                "Socket closed");
  EXPECT_EQ(0u, lLink.GetPendingSize());
}

TEST(LinkUDP, ALinkToADeviceSkipsEmptyDatagramsWithinItsTimeOut) {
  ScriptedPeer lPeer;
  LinkUDP lLink(false, true);
  lLink.SetIgnoreEmptyDatagrams(true);
  lLink.Connect(QvAdapterID(), lPeer.AddressText().c_str(), lPeer.Port(), 8192, 0);
  lLink.Send("x", 1);
  ASSERT_TRUE(lPeer.WaitForCommands(1));
  uint8_t lBuffer[74];

  lPeer.Reply(Bytes());
  lPeer.Reply({1, 2, 3});
  ASSERT_EQ(3u, lLink.Receive(lBuffer, sizeof(lBuffer), kWait));
  EXPECT_EQ(Bytes({1, 2, 3}), Bytes(lBuffer, lBuffer + 3));

  // A peek passes the empty datagram too, and takes it away: the datagram behind it stays.
  lPeer.Reply(Bytes());
  lPeer.Reply({4, 5});
  ASSERT_EQ(2u, lLink.Receive(lBuffer, sizeof(lBuffer), kWait, MSG_PEEK));
  ASSERT_EQ(2u, lLink.Receive(lBuffer, sizeof(lBuffer), kWait));
  EXPECT_EQ(Bytes({4, 5}), Bytes(lBuffer, lBuffer + 2));

  // An empty datagram alone waits in the socket, but a receive finds nothing in it.
  lPeer.Reply(Bytes());
  EXPECT_EQ(0u, lLink.GetPendingSize());
  EXPECT_TRUE(lLink.IsDatagramWaiting());
  EXPECT_EQ(0u, lLink.Receive(lBuffer, sizeof(lBuffer), 0));
  EXPECT_FALSE(lLink.IsDatagramWaiting());
}

TEST(LinkUDP, AStreamOfEmptyDatagramsCannotHoldAReceivePastItsTimeOut) {
  // The clock moves only with the stream: each empty datagram stands for 10 ms, so a receive of 100 ms
  // ends after about ten of them however fast they come.
  qvp::TestClock lClock;
  qvp::ScopedClock lUseClock(lClock);
  constexpr int kStream = 200000;
  std::atomic<bool> lStreamRanOut{false};
  bool lStreaming = false;
  ScriptedPeer lPeer([&](ScriptedPeer& aPeer, const Bytes&) {
    if (lStreaming) return;
    lStreaming = true;
    int i = 0;
    for (; i < kStream && !aPeer.Stopping(); ++i) {
      lClock.AdvanceMs(10);
      aPeer.Reply(Bytes());
    }
    lStreamRanOut = (i == kStream);
  });
  LinkUDP lLink(false, true);
  lLink.SetIgnoreEmptyDatagrams(true);
  lLink.Connect(QvAdapterID(), lPeer.AddressText().c_str(), lPeer.Port(), 8192, 0);
  lLink.Send("x", 1);
  uint8_t lBuffer[74];
  EXPECT_EQ(0u, lLink.Receive(lBuffer, sizeof(lBuffer), 100));
  EXPECT_FALSE(lStreamRanOut) << "the receive lasted as long as the stream of empty datagrams";
  lPeer.Stop();
}

TEST(LinkUDP, ConnectedSocketHearsOnlyItsDeviceUnconnectedHearsAnyone) {
  ScriptedPeer lDevice(nullptr, "127.0.0.1");

  LinkUDP lConnected(false, true);
  lConnected.Connect(QvAdapterID(), lDevice.AddressText().c_str(), lDevice.Port(), 8192, 0);
  SendFrom("127.0.0.2", {1}, "127.0.0.1", lConnected.GetHostPort());
  lConnected.Send("x", 1);
  ASSERT_TRUE(lDevice.WaitForCommands(1));
  lDevice.Reply({2});
  uint8_t lByte = 0;
  ASSERT_EQ(1u, lConnected.Receive(&lByte, 1, kWait));
  EXPECT_EQ(2, lByte) << "the stranger's datagram must not reach a connected socket";

  // Bound to any address: a datagram to another loopback address arrives too.
  LinkUDP lOpen(false, false);
  lOpen.Connect(QvAdapterID(), lDevice.AddressText().c_str(), lDevice.Port(), 8192, 0);
  SendFrom("127.0.0.2", {3}, "127.0.0.3", lOpen.GetHostPort());
  sockaddr_in lFrom = {};
  ASSERT_EQ(1u, lOpen.ReceiveFrom(&lByte, 1, kWait, &lFrom));
  EXPECT_EQ(3, lByte);
  char lText[INET_ADDRSTRLEN];
  EXPECT_STREQ("127.0.0.2", inet_ntop(AF_INET, &lFrom.sin_addr, lText, sizeof(lText)));

  // Unconnected, Send still reaches the device given to Connect.
  lOpen.Send("y", 1);
  ASSERT_TRUE(lDevice.WaitForCommands(2));
  EXPECT_EQ(Bytes({'y'}), lDevice.Commands()[1]);
}

TEST(LinkUDP, BindsTheAdapterAddressAndJoinsGroupsOnIt) {
  QvAdapterID lLoopback;
  if (!LoopbackAdapter(lLoopback)) GTEST_SKIP() << "the loopback interface has no adapter identity here";
  ScriptedPeer lPeer;

  LinkUDP lLink(false, true);
  lLink.SetMulticastGroup("[239.255.12.34]", true);
  lLink.Connect(lLoopback, lPeer.AddressText().c_str(), lPeer.Port(), 8192, 0);
  lLink.Send("z", 1);
  ASSERT_TRUE(lPeer.WaitForCommands(1));
  sockaddr_in lFrom = lPeer.LastSender();
  EXPECT_EQ(htonl(INADDR_LOOPBACK), lFrom.sin_addr.s_addr);
  EXPECT_EQ(lLink.GetHostPort(), ntohs(lFrom.sin_port));
  lLink.Disconnect();
  EXPECT_FALSE(lLink.IsOpen());

  LinkUDP lBadGroup(false, true);
  lBadGroup.SetMulticastGroup("[10.1.2.3]", true);
  QvErrorInfo lError =
      FailureOf([&] { lBadGroup.Connect(lLoopback, lPeer.AddressText().c_str(), lPeer.Port(), 8192, 0); });
  ExpectFailure(lError, QV_RESULT_NETWORK_ERROR, "Cannot join a multicast group");
  EXPECT_NE(0u, lError.mOSError);

  // Without the join flag the group is only remembered.
  LinkUDP lNoJoin(false, true);
  lNoJoin.SetMulticastGroup("[10.1.2.3]", false);
  lNoJoin.Connect(lLoopback, lPeer.AddressText().c_str(), lPeer.Port(), 8192, 0);
  EXPECT_TRUE(lNoJoin.IsOpen());
}

namespace {

// The interfaces of the calling thread's namespace that hold a membership of aGroup (dotted text),
// as the system lists them.
std::vector<std::string> InterfacesInGroup(const char* aGroup) {
  std::vector<std::string> lFound;
  std::ifstream lList("/proc/thread-self/net/igmp");
  std::string lLine, lInterface;
  while (std::getline(lList, lLine)) {
    std::istringstream lWords(lLine);
    std::string lFirst;
    if (!(lWords >> lFirst)) continue;
    if (lLine[0] != '\t') {
      lWords >> lInterface;  // "index name : count querier"
      continue;
    }
    // A group line: the address as the system keeps it, in hexadecimal.
    in_addr lAddress = {};
    lAddress.s_addr = uint32_t(std::stoul(lFirst, nullptr, 16));
    char lText[INET_ADDRSTRLEN];
    if (std::string(inet_ntop(AF_INET, &lAddress, lText, sizeof(lText))) == aGroup)
      lFound.push_back(lInterface);
  }
  return lFound;
}

}  // namespace

// Without an adapter, the group is joined where the device's datagrams come in, not on the interface
// of the default route (which the system would take for any group).
TEST(LinkUDP, WithoutAnAdapterTheGroupIsJoinedOnTheInterfaceThatFacesTheDevice) {
  qvtest::NetNamespace lNamespace;
  if (!lNamespace.Valid()) GTEST_SKIP() << "needs root: " << lNamespace.Error();
  lNamespace.Run([&] {
    ASSERT_EQ("", qvtest::BringUp("lo"));
    ASSERT_EQ("", qvtest::AddLink("qvdef0", "bridge"));
    ASSERT_EQ("", qvtest::ConfigureInterface("qvdef0", "10.71.0.1", "255.255.255.0", true));
    qvtest::CommandRun lRoute = qvtest::RunCommand("ip route add default dev qvdef0 2>&1");
    ASSERT_EQ(0, lRoute.mStatus) << lRoute.mOutput;

    ScriptedPeer lPeer;
    LinkUDP lLink(false, true);
    lLink.SetMulticastGroup("[239.255.12.35]", true);
    lLink.Connect(QvAdapterID(), lPeer.AddressText().c_str(), lPeer.Port(), 8192, 0);
    EXPECT_EQ(std::vector<std::string>{"lo"}, InterfacesInGroup("239.255.12.35"));
    lLink.Disconnect();
    EXPECT_TRUE(InterfacesInGroup("239.255.12.35").empty());
  });
}

TEST(LinkUDP, OpenAndConnectFailures) {
  ScriptedPeer lPeer;
  const QvAdapterID lUnknown(0x02, 0x00, 0x5E, 0x10, 0x20, 0x30);
  uint32_t lAddress = 0;
  ASSERT_FALSE(LinkUDP::GetAdapterAddress(lUnknown, &lAddress));

  LinkUDP lLink(true, true);
  ExpectFailure(FailureOf([&] { lLink.Connect(lUnknown, "[127.0.0.1]", lPeer.Port(), 8192, 0); }),
                QV_RESULT_NETWORK_ERROR, "Cannot get host address");
  ExpectFailure(FailureOf([&] { lLink.Open(lUnknown, 8192, 0); }), QV_RESULT_NETWORK_ERROR,
                "Cannot get host address");

  // The peer holds 127.0.0.1:port; binding any address on the same port collides with it.
  QvErrorInfo lInUse = FailureOf([&] { lLink.Open(QvAdapterID(), 8192, lPeer.Port()); });
  ExpectFailure(lInUse, QV_RESULT_NETWORK_ERROR, "Cannot initialize the socket");
  EXPECT_EQ(uint32_t(EADDRINUSE), lInUse.mOSError);

  ExpectFailure(FailureOf([&] { lLink.Connect(QvAdapterID(), "[1.2.3]", lPeer.Port(), 8192, 0); }),
                QV_RESULT_BAD_ADDRESS, "Invalid numerical IP address");

  // A closed link neither sends nor receives, and says so.
  lLink.Disconnect();
  uint8_t lByte;
  ExpectFailure(FailureOf([&] { lLink.Send("x", 1); }), QV_RESULT_UNEXPECTED_ERROR, "Socket error");
  ExpectFailure(FailureOf([&] { lLink.Receive(&lByte, 1, 0); }), QV_RESULT_UNEXPECTED_ERROR, "Socket error");
  ExpectFailure(FailureOf([&] { lLink.GetHostPort(); }), QV_RESULT_NETWORK_ERROR,
                "Cannot retrieve the host port");
  EXPECT_EQ(0u, lLink.GetPendingSize());

  // Opened, the link is bound but has no peer: a datagram of no bytes is a send failure too.
  lLink.Open(QvAdapterID(), 8192, 0);
  ExpectFailure(FailureOf([&] { lLink.SendTo("", 0, "[127.0.0.1]", lPeer.Port()); }),
                QV_RESULT_UNEXPECTED_ERROR, "Socket error");
  lLink.SendTo("w", 1, "[127.0.0.1]", lPeer.Port());
  ASSERT_TRUE(lPeer.WaitForCommands(1));
}

TEST(LinkUDP, MulticastGroupIsRefusedOnABroadcastSocket) {
  if (!qvtest::kDebugChecks) GTEST_SKIP() << "a debug-build check";
  qvtest::ResetAssertions();
  LinkUDP lLink(true, true);
  lLink.SetMulticastGroup("[239.1.1.1]", true);
  EXPECT_EQ(1, qvtest::Assertions().mCount);
  EXPECT_EQ("!mBroadcast", qvtest::Assertions().mLastExpression);
}

TEST(LinkUDP, AdapterLookupsFollowTheSystemTable) {
  AdapterTable lTable;
  QvAdapterID lAdapterID;
  uint32_t i = 0;
  for (; LinkUDP::GetAdapterID(i, lAdapterID); ++i) {
    QvAdapterID lExpected;
    ASSERT_TRUE(lTable.GetAdapterID(i, lExpected));
    EXPECT_EQ(lExpected, lAdapterID);
    uint32_t lAddress = 1, lMask = 1, lTableAddress = 2, lTableMask = 2;
    EXPECT_TRUE(LinkUDP::GetAdapterAddress(lAdapterID, &lAddress));
    EXPECT_TRUE(LinkUDP::GetAdapterSubnetMask(lAdapterID, &lMask));
    lTable.GetAdapterAddress(lAdapterID, &lTableAddress);
    lTable.GetAdapterSubnetMask(lAdapterID, &lTableMask);
    EXPECT_EQ(lTableAddress, lAddress);
    EXPECT_EQ(lTableMask, lMask);
  }
  EXPECT_EQ(lTable.GetCount(), i);
  uint32_t lUntouched = 7;
  EXPECT_FALSE(LinkUDP::GetAdapterSubnetMask(QvAdapterID(), &lUntouched));
  EXPECT_EQ(7u, lUntouched);
}

TEST(LinkUDP, ABatchReceiveTakesTheQueuedDatagramsInOneCall) {
  constexpr uint32_t kSlots = 4;
  constexpr uint32_t kSlotSize = 8;
  struct Case {
    const char* mName;
    bool mIgnoreEmpty;
    std::vector<Bytes> mSent;
    std::vector<uint32_t> mFirst;  // sizes of the first batch, then of the second
    bool mSecondFails = false;     // with "Socket closed"
    std::vector<uint32_t> mSecond = {};
    uint32_t mGatherUs = 0;  // each batch lets the datagrams gather first
  };
  const Case kCases[] = {
      {.mName = "every queued datagram, each cut to its buffer",
       .mIgnoreEmpty = true,
       .mSent = {Bytes(100, 7), {1, 2, 3}, Bytes(8, 9)},
       .mFirst = {8, 3, 8}},
      {.mName = "more than a batch: the rest comes with the next",
       .mIgnoreEmpty = true,
       .mSent = {{1}, {2}, {3}, {4}, {5}, {6}},
       .mFirst = {1, 1, 1, 1},
       .mSecond = {1, 1}},
      {.mName = "a gathering batch takes the same datagrams, and nothing at the end of its time-out",
       .mIgnoreEmpty = true,
       .mSent = {{1}, {}, {3, 4}, {5}, {6}},
       .mFirst = {1, 0, 2, 1},
       .mSecond = {1},
       .mGatherUs = 200},
      {.mName = "a link that fails on empty datagrams takes one at a time, gathering or not",
       .mIgnoreEmpty = false,
       .mSent = {{1, 2}, {}, {3}},
       .mFirst = {2},
       .mSecondFails = true,
       .mGatherUs = 200},
      {.mName = "skipped empty datagrams stay as empty slots",
       .mIgnoreEmpty = true,
       .mSent = {{}, {1, 2}, {}},
       .mFirst = {0, 2, 0}},
      {.mName = "only empty datagrams: nothing", .mIgnoreEmpty = true, .mSent = {{}, {}}, .mFirst = {}},
      {.mName = "a link that fails on empty datagrams takes one at a time",
       .mIgnoreEmpty = false,
       .mSent = {{1, 2}, {}, {3}},
       .mFirst = {2},
       .mSecondFails = true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    ScriptedPeer lPeer(nullptr, "127.109.0.1");
    LinkUDP lLink(false, true);
    lLink.SetIgnoreEmptyDatagrams(c.mIgnoreEmpty);
    lLink.Connect(QvAdapterID(), lPeer.AddressText().c_str(), lPeer.Port(), 8192, 0);
    lLink.Send("x", 1);
    ASSERT_TRUE(lPeer.WaitForCommands(1));
    for (const Bytes& lDatagram : c.mSent) lPeer.Reply(lDatagram);
    // Loopback queues a datagram as it is sent; the wait is only reached when one is missing.
    ASSERT_TRUE(qvtest::Eventually([&] { return lLink.IsDatagramWaiting(); }));

    uint8_t lStorage[kSlots][kSlotSize];
    iovec lVectors[kSlots];
    mmsghdr lMessages[kSlots];
    auto lBatch = [&](uint32_t aTimeout) {
      for (uint32_t i = 0; i < kSlots; ++i) {
        lVectors[i] = {lStorage[i], kSlotSize};
        lMessages[i] = {};
        lMessages[i].msg_hdr.msg_iov = &lVectors[i];
        lMessages[i].msg_hdr.msg_iovlen = 1;
      }
      uint32_t lCount = lLink.ReceiveMany(lMessages, kSlots, aTimeout, c.mGatherUs);
      std::vector<uint32_t> lSizes;
      for (uint32_t i = 0; i < lCount; ++i) lSizes.push_back(lMessages[i].msg_len);
      return lSizes;
    };
    EXPECT_EQ(c.mFirst, lBatch(c.mFirst.empty() ? 0 : kWait));
    for (size_t i = 0; i < c.mFirst.size(); ++i) {
      EXPECT_EQ(Bytes(c.mSent[i].begin(), c.mSent[i].begin() + c.mFirst[i]),
                Bytes(lStorage[i], lStorage[i] + c.mFirst[i]))
          << "datagram " << i;
    }
    if (c.mSecondFails) {
      ExpectFailure(FailureOf([&] { lBatch(kWait); }), QV_RESULT_ABORTED, "Socket closed");
      EXPECT_EQ(std::vector<uint32_t>{1}, lBatch(kWait)) << "the datagram behind the empty one stays";
    } else {
      EXPECT_EQ(c.mSecond, lBatch(c.mSecond.empty() ? 0 : kWait));
    }
    if (c.mGatherUs != 0) {
      EXPECT_TRUE(lBatch(1).empty()) << "nothing came: nothing, once the time-out passed";
    }
    EXPECT_FALSE(lLink.IsDatagramWaiting());
  }
}

TEST(LinkUDP, TheReceiveBufferGrowsAsFarAsTheSystemAllowsAndNeverShrinks) {
  ScriptedPeer lPeer(nullptr, "127.109.0.2");
  LinkUDP lLink(false, true);
  lLink.Connect(QvAdapterID(), lPeer.AddressText().c_str(), lPeer.Port(), 65536, 0);
  const uint32_t lSmall = lLink.GrowReceiveBuffer(4096);
  EXPECT_GE(lSmall, 65536u) << "a smaller size leaves the buffer as it is";
  const uint32_t lLarge = lLink.GrowReceiveBuffer(1 << 20);
  EXPECT_GE(lLarge, std::min<uint32_t>(1 << 20, 212992)) << "at least the system's default maximum";
  EXPECT_GE(lLarge, lSmall);
  EXPECT_EQ(lLarge, lLink.GrowReceiveBuffer(4096));
  lLink.Disconnect();
  EXPECT_EQ(0u, lLink.GrowReceiveBuffer(1 << 20)) << "a closed link has no buffer";
}
