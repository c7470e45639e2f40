// The UDP socket in access mode 0: datagrams through the performance driver's own UDP ports, with test
// peers on loopback behind the conformance driver; the header the driver gets, the sender check of Recv,
// a datagram cut to the buffer, the driver's time-out and a port held by another socket.
#include <gtest/gtest.h>

#include <string>

#include "QvSocketUDP.h"
#include "conformance_driver.h"
#include "qv_test.h"
#include "scripted_peer.h"

namespace {

std::string SocketLastMessage(const QvErrorInterface& aObject) {
  QvErrorInfo lInfo;
  aObject.GetErrorInfo(&lInfo);
  return lInfo.mMessage + std::string(" (") + std::to_string(lInfo.mResult) + ")";
}

// The performance driver for one adapter at 127.16.1.1, withdrawn with the fixture.
class SocketThroughDriver : public testing::Test {
 protected:
  SocketThroughDriver() {
    ConformanceDriver::Adapter lAdapter;
    lAdapter.mMAC = {0x02, 0x16, 0, 0, 1, 1};
    lAdapter.mHostAddress = "127.16.1.1";
    lAdapter.mBroadcastAddress = "127.16.1.2";
    mDriver = ConformanceDriver::PublishPerformance("FastNicDeviceSocket", lAdapter);
  }
  ~SocketThroughDriver() override { mDriver->Withdraw(); }

  static sockaddr_in HostAddress(uint16_t aPort) {
    sockaddr_in lAddress = {};
    lAddress.sin_family = AF_INET;
    lAddress.sin_port = htons(aPort);
    inet_pton(AF_INET, "127.16.1.1", &lAddress.sin_addr);
    return lAddress;
  }

  const QvAdapterID mAdapterID{0x02, 0x16, 0, 0, 1, 1};
  std::shared_ptr<ConformanceDriver> mDriver;
};

Bytes Echoed(const Bytes& aDatagram) {
  Bytes lEcho = aDatagram;
  lEcho.push_back('!');
  return lEcho;
}

}  // namespace

TEST_F(SocketThroughDriver, ConnectedSocketHearsOnlyItsPeer) {
  ScriptedPeer lPeer([](ScriptedPeer& aPeer, const Bytes& aDatagram) { aPeer.Reply(Echoed(aDatagram)); },
                     "127.16.1.2");
  ScriptedPeer lStranger(nullptr, "127.16.1.3");
  QvSocketUDP lSocket;
  ASSERT_EQ(QV_RESULT_OK, lSocket.Initialize(QvDeviceFinder::MODE_DRV, mAdapterID)) << SocketLastMessage(lSocket);
  ASSERT_EQ(0, lSocket.Bind(0)) << SocketLastMessage(lSocket);
  ASSERT_TRUE(lSocket.IsBound());
  const QvSocketUDP::Address lPeerAddress = {127, 16, 1, 2, lPeer.Port()};
  ASSERT_EQ(0, lSocket.Connect(lPeerAddress)) << SocketLastMessage(lSocket);

  // The driver chose the port: the peer sees the datagram come from it.
  ASSERT_EQ(4, lSocket.Send("ping", 4, 0)) << SocketLastMessage(lSocket);
  ASSERT_TRUE(lPeer.WaitForCommands(1));
  sockaddr_in lSender = lPeer.LastSender();
  EXPECT_EQ(HostAddress(0).sin_addr.s_addr, lSender.sin_addr.s_addr);
  const uint16_t lLocal = ntohs(lSender.sin_port);
  const Bytes lExpected = {127,
                           16,
                           1,
                           2,
                           uint8_t(lPeer.Port()),
                           uint8_t(lPeer.Port() >> 8),
                           uint8_t(lLocal),
                           uint8_t(lLocal >> 8),
                           0,
                           0,
                           0,
                           0,
                           0,
                           0,
                           0,
                           0,
                           'p',
                           'i',
                           'n',
                           'g'};
  EXPECT_EQ(lExpected, mDriver->LastSendTo()) << "header, then the datagram";

  // A stranger's datagram, queued before the peer's answer, is dropped.
  char lBuffer[16] = {};
  lStranger.SendTo({'n', 'o'}, HostAddress(lLocal));
  EXPECT_EQ(4, lSocket.Send("pong", 4, 0));
  ASSERT_EQ(5, lSocket.Recv(lBuffer, sizeof(lBuffer), 0)) << SocketLastMessage(lSocket);
  EXPECT_EQ("ping!", std::string(lBuffer, 5));
  ASSERT_EQ(5, lSocket.Recv(lBuffer, sizeof(lBuffer), 0)) << SocketLastMessage(lSocket);
  EXPECT_EQ("pong!", std::string(lBuffer, 5));

  // Nothing more comes: the driver's time-out is the socket's failure.
  mDriver->SetUDPReceiveTimeout(20);
  EXPECT_EQ(-1, lSocket.Recv(lBuffer, sizeof(lBuffer), 0));
  QvErrorInfo lInfo;
  lSocket.GetErrorInfo(&lInfo);
  EXPECT_EQ(QV_RESULT_TIMEOUT, lInfo.mResult);

  EXPECT_EQ(0, lSocket.CloseSocket());
  EXPECT_FALSE(lSocket.IsBound());
  EXPECT_TRUE(lSocket.IsInitialized());
}

TEST_F(SocketThroughDriver, UnconnectedSocketOnAGivenPort) {
  ScriptedPeer lPeer([](ScriptedPeer& aPeer, const Bytes& aDatagram) { aPeer.Reply(Echoed(aDatagram)); },
                     "127.16.1.2");
  QvSocketUDP lFirst;
  ASSERT_EQ(QV_RESULT_OK, lFirst.Initialize(QvDeviceFinder::MODE_DRV, mAdapterID)) << SocketLastMessage(lFirst);
  ASSERT_EQ(0, lFirst.Bind(0));
  ASSERT_TRUE(lFirst.IsBound());

  // The port the first socket's driver handle holds, asked for by a second socket.
  ASSERT_EQ(1, lFirst.SendTo("x", 1, 0, {127, 16, 1, 2, lPeer.Port()})) << SocketLastMessage(lFirst);
  ASSERT_TRUE(lPeer.WaitForCommands(1));
  const uint16_t lTaken = ntohs(lPeer.LastSender().sin_port);
  QvSocketUDP lSecond;
  ASSERT_EQ(QV_RESULT_OK, lSecond.Initialize(lFirst));
  EXPECT_EQ(-1, lSecond.Bind(lTaken));
  EXPECT_EQ("DeviceIoControl failed => Driver reported device already in use (19)", SocketLastMessage(lSecond));
  EXPECT_FALSE(lSecond.IsBound());

  // A free port of its own: it sends from it and hears anyone on it.
  int lProbe = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in lFree = HostAddress(0);
  ASSERT_EQ(0, bind(lProbe, reinterpret_cast<sockaddr*>(&lFree), sizeof(lFree)));
  socklen_t lSize = sizeof(lFree);
  getsockname(lProbe, reinterpret_cast<sockaddr*>(&lFree), &lSize);
  close(lProbe);
  const uint16_t lPort = ntohs(lFree.sin_port);
  ASSERT_EQ(0, lSecond.Bind(lPort)) << SocketLastMessage(lSecond);
  ASSERT_EQ(3, lSecond.SendTo("abc", 3, 0, {127, 16, 1, 2, lPeer.Port()})) << SocketLastMessage(lSecond);
  char lBuffer[8] = {};
  QvSocketUDP::Address lFrom = {};
  // The answer "abc!" cut to the two bytes asked for.
  ASSERT_EQ(2, lSecond.RecvFrom(lBuffer, 2, 0, lFrom)) << SocketLastMessage(lSecond);
  EXPECT_EQ("ab", std::string(lBuffer, 2));
  EXPECT_EQ((std::vector<int>{127, 16, 1, 2, lPeer.Port()}),
            (std::vector<int>{lFrom.a, lFrom.b, lFrom.c, lFrom.d, lFrom.port}));
  ASSERT_TRUE(lPeer.WaitForCommands(2));
  EXPECT_EQ(lPort, ntohs(lPeer.LastSender().sin_port));
}
