// The UDP socket in the socket access mode, on the loopback adapter: its states and their failures, a
// connected exchange and an unconnected one with a test peer, the receive time-out; mode 0 without a
// driver.
#include <gtest/gtest.h>

#include <string>

#include "QvSocketUDP.h"
#include "qv_test.h"
#include "scripted_peer.h"

namespace {

// Drives the plain UDP socket through its states in the order initialised, bound, connected, then
// exchanges real datagrams with a scripted peer on 127.0.0.1. A connected socket uses Send and
// Recv; an unconnected one uses SendTo and RecvFrom and learns the sender from the call. The tests
// that need traffic are skipped when the system lists no loopback adapter.
const QvAdapterID kLoopback(0, 0, 0, 0, 0, 0);

// Joins text and result code, as in "The socket must be bound (28)", so that one comparison checks
// both parts of the error record.
std::string UdpLastMessage(const QvErrorInterface& aObject) {
  QvErrorInfo lInfo;
  aObject.GetErrorInfo(&lInfo);
  return lInfo.mMessage + std::string(" (") + std::to_string(lInfo.mResult) + ")";
}

QvSocketUDP::Address PeerAddress(const ScriptedPeer& aPeer) { return {127, 0, 0, 1, aPeer.Port()}; }

// The system lists the loopback interface as an adapter with address 127.0.0.1.
bool HaveLoopback() {
  QvString lAddress;
  return QvAdapterID::GetAdapterIP(1, kLoopback, lAddress) && lAddress == "[127.0.0.1]";
}

}  // namespace

TEST(QvSocketUDP, StatesAreCheckedInOrder) {
  QvSocketUDP lSocket;
  char lBuffer[8] = {};
  EXPECT_FALSE(lSocket.IsInitialized());
  EXPECT_EQ(0, lSocket.CloseSocket()) << "closing a socket never bound";
  // Initialize answers with a result code, while the socket calls answer -1 and leave the code in
  // the error record.
  EXPECT_EQ(-1, lSocket.Bind(0));
  EXPECT_EQ("The socket must be initialized (28)", UdpLastMessage(lSocket));

  // A refused Initialize must leave the object uninitialised, or the valid call further down would
  // end in a state error.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lSocket.Initialize(QvDeviceFinder::MODE_TCP, kLoopback));
  EXPECT_EQ("Invalid access mode (18)", UdpLastMessage(lSocket));
  EXPECT_FALSE(lSocket.IsInitialized());
  // No performance driver serves an adapter on this system.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lSocket.Initialize(QvDeviceFinder::MODE_DRV, kLoopback));
  EXPECT_EQ("Adapter ID does not exist (18)", UdpLastMessage(lSocket));
  EXPECT_FALSE(lSocket.IsInitialized());

  ASSERT_EQ(QV_RESULT_OK, lSocket.Initialize(QvDeviceFinder::MODE_UDP, kLoopback));
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lSocket.Initialize(QvDeviceFinder::MODE_UDP, kLoopback));
  EXPECT_EQ("The socket must not be initialized (28)", UdpLastMessage(lSocket));
  EXPECT_EQ(-1, lSocket.Connect({127, 0, 0, 1, 9}));
  EXPECT_EQ("The socket must be bound (28)", UdpLastMessage(lSocket));
  EXPECT_EQ(-1, lSocket.Recv(lBuffer, sizeof(lBuffer), 0));
  EXPECT_EQ("The socket must be bound (28)", UdpLastMessage(lSocket));
  EXPECT_EQ(0, lSocket.Bind(0));
  EXPECT_EQ(-1, lSocket.Bind(0));
  EXPECT_EQ("The socket must not be bound (28)", UdpLastMessage(lSocket));
  // Recv needs a peer as well as a port: the same call failed on the missing Bind before and now
  // fails on the missing Connect.
  EXPECT_EQ(-1, lSocket.Recv(lBuffer, sizeof(lBuffer), 0));
  EXPECT_EQ("The socket must be connected (28)", UdpLastMessage(lSocket));

  // Another socket takes this one's mode and adapter.
  QvSocketUDP lOther;
  EXPECT_EQ(QV_RESULT_OK, lOther.Initialize(lSocket));
  EXPECT_TRUE(lOther.IsInitialized());
  QvDeviceFinder::DeviceEntry lEntry;
  // The entry's filter mode is accepted, unlike the TCP and driver modes tried above.
  lEntry.mMode = QvDeviceFinder::MODE_FILTER;
  lEntry.mAdapterID = kLoopback;
  QvSocketUDP lFromEntry;
  EXPECT_EQ(QV_RESULT_OK, lFromEntry.Initialize(lEntry));
}

TEST(QvSocketUDP, ConnectedSocketExchangesDatagramsWithItsPeer) {
  if (!HaveLoopback()) GTEST_SKIP() << "the system lists no loopback adapter";
  ScriptedPeer lPeer([](ScriptedPeer& aPeer, const Bytes& aDatagram) {
    Bytes lEcho = aDatagram;
    // The added mark makes the answer five bytes, so it cannot be mistaken for the four sent.
    lEcho.push_back('!');
    aPeer.Reply(lEcho);
  });
  QvSocketUDP lSocket;
  ASSERT_EQ(QV_RESULT_OK, lSocket.Initialize(QvDeviceFinder::MODE_UDP, kLoopback));
  ASSERT_EQ(0, lSocket.Bind(0));
  ASSERT_EQ(0, lSocket.Connect(PeerAddress(lPeer))) << UdpLastMessage(lSocket);
  EXPECT_TRUE(lSocket.IsConnected());
  EXPECT_EQ(-1, lSocket.Connect(PeerAddress(lPeer)));
  EXPECT_EQ("The socket must not be connected (28)", UdpLastMessage(lSocket));
  // Once connected, the socket refuses an explicit target, even the address of its own peer.
  EXPECT_EQ(-1, lSocket.SendTo("x", 1, 0, PeerAddress(lPeer)));
  EXPECT_EQ("The socket must not be connected (28)", UdpLastMessage(lSocket));

  EXPECT_EQ(4, lSocket.Send("ping", 4, 0));
  char lBuffer[16] = {};
  ASSERT_EQ(5, lSocket.Recv(lBuffer, sizeof(lBuffer), 0));
  EXPECT_EQ("ping!", std::string(lBuffer, 5));
  // The peer must have taken the datagram before its last sender means anything.
  ASSERT_TRUE(lPeer.WaitForCommands(1));
  sockaddr_in lSender = lPeer.LastSender();
  EXPECT_EQ(htonl(INADDR_LOOPBACK), lSender.sin_addr.s_addr) << "bound to the loopback adapter's address";

  // Nothing more comes: after about a second, 0.
  EXPECT_EQ(0, lSocket.Recv(lBuffer, sizeof(lBuffer), 0));

  EXPECT_EQ(0, lSocket.CloseSocket());
  EXPECT_FALSE(lSocket.IsBound());
  EXPECT_FALSE(lSocket.IsConnected());
  EXPECT_TRUE(lSocket.IsInitialized()) << "the initialisation stays";
}

TEST(QvSocketUDP, UnconnectedSocketSendsToAnyoneAndHearsAnyone) {
  if (!HaveLoopback()) GTEST_SKIP() << "the system lists no loopback adapter";
  ScriptedPeer lPeer([](ScriptedPeer& aPeer, const Bytes& aDatagram) {
    // Reversing the bytes shows that the answer passed through the peer.
    aPeer.Reply(Bytes(aDatagram.rbegin(), aDatagram.rend()));
  });
  QvSocketUDP lSocket;
  ASSERT_EQ(QV_RESULT_OK, lSocket.Initialize(QvDeviceFinder::MODE_UDP, kLoopback));
  ASSERT_EQ(0, lSocket.Bind(0));
  ASSERT_EQ(3, lSocket.SendTo("abc", 3, 0, PeerAddress(lPeer))) << UdpLastMessage(lSocket);
  char lBuffer[8] = {};
  QvSocketUDP::Address lFrom = {};
  ASSERT_EQ(3, lSocket.RecvFrom(lBuffer, sizeof(lBuffer), 0, lFrom)) << UdpLastMessage(lSocket);
  EXPECT_EQ("cba", std::string(lBuffer, 3));
  EXPECT_EQ((std::vector<int>{127, 0, 0, 1, lPeer.Port()}),
            (std::vector<int>{lFrom.a, lFrom.b, lFrom.c, lFrom.d, lFrom.port}));

  // A second socket asking for the port this one holds cannot have it.
  ASSERT_TRUE(lPeer.WaitForCommands(1));
  // Bind(0) left the choice of port to the system, so the number is read from the sender address
  // the peer saw.
  uint16_t lTaken = ntohs(lPeer.LastSender().sin_port);
  QvSocketUDP lSecond;
  ASSERT_EQ(QV_RESULT_OK, lSecond.Initialize(lSocket));
  // In this mode Bind succeeds even on a taken port; the conflict shows only at the first SendTo.
  // In mode 0 the driver refuses it in Bind already.
  ASSERT_EQ(0, lSecond.Bind(lTaken));
  EXPECT_EQ(-1, lSecond.SendTo("x", 1, 0, PeerAddress(lPeer)));
  EXPECT_EQ("Cannot initialize the socket (19)", UdpLastMessage(lSecond));
}
