// The adapter's DHCP client (its timer driven on the test clock, BOOTP replies) and the devices' name
// server (allocation from the range, the fixed table, parameters).
#include <gtest/gtest.h>
#include <qvp/clock.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture_engine.h"
#include "DhcpClient.h"
#include "NameServer.h"
#include "driver_profile.h"
#include "temp_folder.h"

namespace {

using qvtest::CaptureEngine;
using qvtest::Frame;

// The same adapter appears twice: as bytes for the DHCP client and, in kKey, as the text that
// names its section in the profiles below. The profiles spell that text out themselves, so a
// change to kKey must be made there too.
const Ethernet::EthAddress kMac = {{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}};
const char* kKey = "00-11-22-AA-BB-CC";

// Counts the change notifications, so that a test can tell an accepted reply from an ignored one.
struct TestClient : DhcpClient {
  void OnAddrChange() override { ++mChanges; }
  int mChanges = 0;
};

IP::IPAddress Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {{a, b, c, d}}; }

// A server's reply to our request for aClient, offering aYourIp, with the subnet mask option when
// aMask is given; aOpcode 1 turns it into a request.
Frame Reply(const Ethernet::EthAddress& aClient, const IP::IPAddress& aYourIp, const uint8_t* aMask,
            uint8_t aOpcode = 2) {
  // The request exists only to be answered: aClient reaches the reply through it alone, as Init of
  // the reply is given no other client address. The view spans 342 bytes: 14 of Ethernet, 20 of
  // IP, 8 of UDP and 300 of BOOTP.
  Frame lRequest(400);
  Bootp(lRequest.data()).Init(aClient);
  Frame lFrame(400);
  Bootp lReply(lFrame.data());
  const Ethernet::EthAddress kServer = {{0x02, 0x77, 0, 0, 0, 1}};
  Bootp lRequestView{UDP(IP(Ethernet(lRequest.data(), 342)))};
  EXPECT_TRUE(lReply.Init(kServer, Ip(127, 77, 1, 1), aYourIp, lRequestView, uint32_t(lFrame.size())));
  // The 4 bytes skipped after the fixed part are the magic cookie that precedes BOOTP options. The
  // option written is code 1 (subnet mask), length 4, the mask, then the end mark 255.
  uint8_t* lOptions = lReply.GetUDPData() + Bootp::BOOTP_FIXED_SIZE + 4;
  if (aMask != nullptr) {
    const uint8_t lOption[7] = {1, 4, aMask[0], aMask[1], aMask[2], aMask[3], 255};
    memcpy(lOptions, lOption, sizeof(lOption));
  }
  // The opcode is the first byte of the BOOTP message. It is overwritten last because Init has to
  // build a proper reply first.
  lReply.GetUDPData()[0] = aOpcode;
  lFrame.resize(lReply.GetSize());
  return lFrame;
}

// The frame is taken by value, so the nested views work on writable bytes that live until the
// client has answered. The result tells whether the client accepted the reply.
bool Offer(DhcpClient& aClient, Frame aFrame) {
  return aClient.ProcessBootpAnswer(Bootp(UDP(IP(Ethernet(aFrame.data(), uint32_t(aFrame.size()))))));
}

}  // namespace

TEST(DhcpClient, AsksAfterOneSecondThenEveryFourUntilALeaseIsHeld) {
  qvp::TestClock lClock;
  // The test clock has to be in force before Init, which starts the timer whose first expiry is
  // measured below.
  qvp::ScopedClock lInForce(lClock);
  CaptureEngine lEngine;
  TestClient lClient;
  ASSERT_TRUE(lClient.Init(&lEngine, kMac));
  EXPECT_TRUE(lClient.IsTimerRunning());

  lClock.AdvanceMs(999);
  EXPECT_FALSE(lClient.RunTimer());
  lClock.AdvanceMs(1);
  // The result says that an expiry was due and handled, not that a request was sent: it is also
  // true below when no buffer is free and when a lease ends the asking.
  EXPECT_TRUE(lClient.RunTimer());
  ASSERT_EQ(1u, lEngine.mFrames.size());
  const Frame& lRequest = lEngine.mFrames[0];
  ASSERT_EQ(342u, lRequest.size());
  Bootp lView{UDP(IP(Ethernet(const_cast<uint8_t*>(lRequest.data()), 342)))};
  ASSERT_TRUE(lView.IsValid());
  EXPECT_EQ(1, lView.GetBootpOpcode());
  EXPECT_TRUE(lView.CmpBootpClientHwAddr(kMac));
  EXPECT_TRUE(lView.IsEthBroadcast());
  EXPECT_EQ(68, lView.GetUDPSrcPort());
  EXPECT_EQ(67, lView.GetUDPDstPort());
  EXPECT_EQ(0u, lView.GetIPSrcAddress().Value());
  // The BOOTP message starts at byte 42 (14 + 20 + 8), and its transaction id fills bytes 4 to 7,
  // so bytes 46 to 49 of the frame are checked.
  for (int i = 4; i < 8; ++i) EXPECT_EQ(0, lRequest[42 + i]) << "transaction id byte " << i - 4;

  // The next expiry is 4 s later; without a transmit buffer that one is skipped.
  lClock.AdvanceMs(3999);
  EXPECT_FALSE(lClient.RunTimer());
  lClock.AdvanceMs(1);
  lEngine.mNoTxBuffer = true;
  EXPECT_TRUE(lClient.RunTimer());
  EXPECT_EQ(1u, lEngine.mFrames.size());
  lEngine.mNoTxBuffer = false;
  // The skipped expiry still started a new period: the next request comes a full 4 s later, not as
  // soon as a buffer is free.
  lClock.AdvanceMs(4000);
  EXPECT_TRUE(lClient.RunTimer());
  EXPECT_EQ(2u, lEngine.mFrames.size());

  // A lease: the next expiry stops the timer and sends nothing.
  const uint8_t kMask[4] = {255, 255, 255, 0};
  // Accepting the reply does not stop the timer by itself; it runs until its next expiry finds the
  // lease.
  ASSERT_TRUE(Offer(lClient, Reply(kMac, Ip(127, 77, 1, 20), kMask)));
  lClock.AdvanceMs(4000);
  EXPECT_TRUE(lClient.RunTimer());
  EXPECT_FALSE(lClient.IsTimerRunning());
  lClock.AdvanceMs(40000);
  EXPECT_FALSE(lClient.RunTimer());
  EXPECT_EQ(2u, lEngine.mFrames.size());
}

TEST(DhcpClient, RepliesSetTheAddressAndTheMaskOnlyWhenOffered) {
  qvp::TestClock lClock;
  qvp::ScopedClock lInForce(lClock);
  CaptureEngine lEngine;
  TestClient lClient;
  lClient.Init(&lEngine, kMac);
  const uint8_t kMask[4] = {255, 255, 0, 0};
  // Differs from kMac in the last byte only, so a comparison of fewer than all six bytes would
  // accept the wrong reply.
  const Ethernet::EthAddress kOtherMac = {{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCD}};

  // Ignored: another adapter's reply, and a request.
  EXPECT_FALSE(Offer(lClient, Reply(kOtherMac, Ip(127, 77, 1, 21), kMask)));
  EXPECT_FALSE(Offer(lClient, Reply(kMac, Ip(127, 77, 1, 21), kMask, 1)));
  EXPECT_EQ(0u, lClient.GetState());
  EXPECT_EQ(0, lClient.mChanges);

  ASSERT_TRUE(Offer(lClient, Reply(kMac, Ip(127, 77, 1, 22), kMask)));
  // The state is a set of bits; comparing for equality also shows that no other bit is set.
  EXPECT_EQ(DhcpClient::STATE_ADDRESS | DhcpClient::STATE_SUBNET_MASK, lClient.GetState());
  EXPECT_EQ(Ip(127, 77, 1, 22), lClient.GetAddress());
  EXPECT_EQ(Ip(255, 255, 0, 0), lClient.GetSubnetMask());
  EXPECT_EQ(1, lClient.mChanges);

  // A later reply without option 1 replaces the address and clears the mask bit.
  ASSERT_TRUE(Offer(lClient, Reply(kMac, Ip(127, 77, 1, 23), nullptr)));
  EXPECT_EQ(DhcpClient::STATE_ADDRESS, lClient.GetState());
  EXPECT_EQ(Ip(127, 77, 1, 23), lClient.GetAddress());
  EXPECT_EQ(2, lClient.mChanges);
}

namespace {

Ethernet::EthAddress Mac(uint8_t aLast) { return {{0x00, 0x30, 0x53, 0x00, 0x00, aLast}}; }

}  // namespace

TEST(NameServer, DefaultsHandOutSixteenAddressesOncePerDevice) {
  qvtest::DriverProfile lRegistry;
  NameServer lServer;
  // An empty profile is valid. DHCP is then off, yet the server still allocates from its default
  // range, indexes 16 to 31.
  ASSERT_TRUE(lServer.LoadParameters(kKey));
  EXPECT_FALSE(lServer.IsDhcpEnabled());
  EXPECT_EQ(Ip(192, 168, 2, 16), lServer.GetFirstAddress());
  for (uint8_t i = 0; i < 16; ++i)
    EXPECT_EQ(Ip(192, 168, 2, uint8_t(16 + i)), lServer.AllocateAddress(Mac(i)));
  EXPECT_EQ(Ip(0, 0, 0, 0), lServer.AllocateAddress(Mac(16))) << "the seventeenth device";
  // A known device is looked up before a free index is sought, so it gets its address (16 + 4 =
  // 20) even with the range used up.
  EXPECT_EQ(Ip(192, 168, 2, 20), lServer.AllocateAddress(Mac(4))) << "a known device keeps its address";
  EXPECT_EQ(Ip(192, 168, 2, 31), lServer.GetAddressFromPhyAddress(Mac(15)));
  EXPECT_EQ(Ip(0, 0, 0, 0), lServer.GetAddressFromPhyAddress(Mac(16)));
}

TEST(NameServer, TheFixedTableIsKeptAndSkippedByAllocation) {
  qvtest::DriverProfile lRegistry(
      "[Parameters/00-11-22-AA-BB-CC]\nDHCPEnabled=int:1\nAddress=text:127.77.3.1\n"
      "[Parameters/00-11-22-AA-BB-CC/Table]\n"
      "00-30-53-00-00-01=text:127.77.3.16\n"
      "00-30-53-00-00-02=text:10.0.0.9\n"
      "not-a-mac=text:127.77.3.40\n"
      "00-30-53-00-00-03=text:nonsense\n");
  NameServer lServer;
  ASSERT_TRUE(lServer.LoadParameters(kKey));
  EXPECT_TRUE(lServer.IsDhcpEnabled());
  // False reports skipped values, but the good entries are still taken, as the next two checks
  // show.
  EXPECT_FALSE(lServer.LoadTable(kKey)) << "two values were skipped";
  EXPECT_EQ(Ip(127, 77, 3, 16), lServer.AllocateAddress(Mac(1)));
  EXPECT_EQ(Ip(10, 0, 0, 9), lServer.AllocateAddress(Mac(2)))
      << "the table is not checked against the subnet";
  EXPECT_EQ(Ip(0, 0, 0, 0), lServer.GetAddressFromPhyAddress(Mac(3)));
  EXPECT_EQ(Ip(127, 77, 3, 17), lServer.AllocateAddress(Mac(9))) << ".16 is held by the table";

  qvtest::DriverProfile lNoTable("[Parameters/00-11-22-AA-BB-CC]\n");
  NameServer lEmpty;
  // A missing table section is no failure, unlike a table with bad values.
  EXPECT_TRUE(lEmpty.LoadTable(kKey));
}

TEST(NameServer, ParametersAndRanges) {
  struct Case {
    const char* mProfile;
    // The result of LoadParameters; after false the server still works, with the corrected range
    // in mFirst and mLast.
    bool mValid;
    uint32_t mFirst;
    uint32_t mLast;
    IP::IPAddress mAllocated;
  };
  const Case kCases[] = {
      {.mProfile = "[Parameters/00-11-22-AA-BB-CC]\nDHCPFirst=int:40\nDHCPLast=int:30\n",
       .mValid = false,
       .mFirst = 16,
       .mLast = 31,
       .mAllocated = Ip(192, 168, 2, 16)},
      {.mProfile = "[Parameters/"
                   "00-11-22-AA-BB-CC]\nNetMask=text:255.255.255.128\nDHCPFirst=int:200\nDHCPLast=int:210\n",
       .mValid = true,
       .mFirst = 200,
       .mLast = 210,
       .mAllocated = Ip(0, 0, 0, 0)},
      {.mProfile = "[Parameters/"
                   "00-11-22-AA-BB-CC]\nNetMask=text:255.255.0.0\nAddress=text:127.77.9.9\nDHCPFirst=int:0\n",
       .mValid = false,
       .mFirst = 1,
       .mLast = 31,
       .mAllocated = Ip(127, 77, 0, 1)},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mProfile);
    qvtest::DriverProfile lRegistry(lCase.mProfile);
    NameServer lServer;
    EXPECT_EQ(lCase.mValid, lServer.LoadParameters(kKey));
    EXPECT_EQ(lCase.mFirst, lServer.GetFirstIndex());
    EXPECT_EQ(lCase.mLast, lServer.GetLastIndex());
    EXPECT_EQ(lCase.mAllocated, lServer.AllocateAddress(Mac(1)));
  }
}

TEST(NameServer, AddAddressMovesAMacAndKeepsTheOthers) {
  qvtest::DriverProfile lRegistry;
  NameServer lServer;
  lServer.LoadParameters(kKey);
  lServer.AllocateAddress(Mac(1));  // .16
  lServer.AllocateAddress(Mac(2));  // .17
  lServer.AllocateAddress(Mac(3));  // .18
  // The last argument asks for the subnet check. Index 50 lies outside the range of 16 to 31,
  // which limits allocation but not an address added by hand.
  EXPECT_EQ(Ip(192, 168, 2, 50), lServer.AddAddress(Mac(2), Ip(192, 168, 2, 50), true));
  EXPECT_EQ(Ip(192, 168, 2, 50), lServer.GetAddressFromPhyAddress(Mac(2)));
  EXPECT_EQ(Ip(192, 168, 2, 16), lServer.GetAddressFromPhyAddress(Mac(1)));
  EXPECT_EQ(Ip(192, 168, 2, 18), lServer.GetAddressFromPhyAddress(Mac(3)));
  // Taking another device's address takes it away from that device.
  EXPECT_EQ(Ip(192, 168, 2, 16), lServer.AddAddress(Mac(4), Ip(192, 168, 2, 16), true));
  EXPECT_EQ(Ip(0, 0, 0, 0), lServer.GetAddressFromPhyAddress(Mac(1)));
  // Another network is refused with the check, and leaves the table alone.
  EXPECT_EQ(Ip(0, 0, 0, 0), lServer.AddAddress(Mac(3), Ip(192, 168, 3, 5), true));
  EXPECT_EQ(Ip(192, 168, 2, 18), lServer.GetAddressFromPhyAddress(Mac(3)));
  // .17 was freed by the move, but indexes are never reused downwards.
  EXPECT_EQ(Ip(192, 168, 2, 19), lServer.AllocateAddress(Mac(5)));
}

TEST(NameServer, TheReceiveWalkAndConnectionsAllocateAtOnce) {
  // The sixteen devices use up the default range exactly, so an index given out twice or lost
  // between the threads shows in the checks below.
  qvtest::DriverProfile lRegistry;
  NameServer lServer;
  lServer.LoadParameters(kKey);
  // Two callers, eight devices each: every device gets its own address of the range.
  std::vector<IP::IPAddress> lGot[2];
  // Each thread fills a list of its own, so only the server is shared; the lists are read after
  // the join.
  std::thread lOther([&] {
    for (uint8_t i = 0; i < 8; ++i) lGot[1].push_back(lServer.AllocateAddress(Mac(uint8_t(100 + i))));
  });
  for (uint8_t i = 0; i < 8; ++i) lGot[0].push_back(lServer.AllocateAddress(Mac(i)));
  lOther.join();
  std::set<uint32_t> lDistinct;
  for (const auto& lList : lGot) {
    for (const IP::IPAddress& lAddress : lList) {
      EXPECT_EQ(192, lAddress.mBytes[0]);
      lDistinct.insert(lAddress.mBytes[3]);
    }
  }
  // Sixteen distinct last bytes, the smallest 16 and the largest 31, can only be the whole range.
  EXPECT_EQ(16u, lDistinct.size());
  EXPECT_EQ(16u, *lDistinct.begin());
  EXPECT_EQ(31u, *lDistinct.rbegin());
}
