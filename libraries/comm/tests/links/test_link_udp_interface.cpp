// The UDP link bound to an adapter's interface rather than to its address, as discovery binds it: on the
// loopback interface it hears every address of the interface.
#include <gtest/gtest.h>

#include <net/if.h>

#include "AdapterTable.h"
#include "links/LinkUDP.h"
#include "scripted_peer.h"

TEST(LinkUDP, InterfaceBoundSocketHearsEveryAddressOfItsInterface) {
  const QvAdapterID kLoopback(0, 0, 0, 0, 0, 0);
  AdapterTable lTable;
  uint32_t lIndex = 0;
  if (!lTable.GetInterfaceIndex(kLoopback, &lIndex)) GTEST_SKIP() << "the system lists no loopback adapter";
  EXPECT_EQ(if_nametoindex("lo"), lIndex);

  LinkUDP lLink(true, false);
  lLink.SetInterfaceBound(true);
  lLink.Open(kLoopback, 8192, 0);
  uint16_t lPort = lLink.GetHostPort();
  // Bound to the interface, not to 127.0.0.1: a datagram to another loopback address arrives too.
  for (const char* lAddress : {"127.0.0.1", "127.0.0.9"}) {
    sockaddr_in lTo = {};
    lTo.sin_family = AF_INET;
    lTo.sin_port = htons(lPort);
    inet_pton(AF_INET, lAddress, &lTo.sin_addr);
    int lSocket = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(1, sendto(lSocket, "x", 1, 0, reinterpret_cast<sockaddr*>(&lTo), sizeof(lTo)));
    close(lSocket);
    uint8_t lByte = 0;
    EXPECT_EQ(1u, lLink.Receive(&lByte, 1, 2000)) << lAddress;
    EXPECT_EQ('x', lByte);
  }

  LinkUDP lUnknown(true, false);
  lUnknown.SetInterfaceBound(true);
  ExpectFailure(FailureOf([&] { lUnknown.Open(QvAdapterID(0x02, 0x99, 0, 0, 0, 1), 8192, 0); }),
                QV_RESULT_NETWORK_ERROR, "Cannot get host address");
}
