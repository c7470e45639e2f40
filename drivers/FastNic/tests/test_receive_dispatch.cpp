// The answers the driver sends by itself for frames no connection claims: ARP, echo, port-unreachable,
// IGMP reports, BOOTP from the fixed table, and the announcement after a minute without a send.
#include <gtest/gtest.h>
#include <qvp/clock.h>
#include <qvp/trace.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver_profile.h"
#include "DriverIoctl.h"
#include "ReceiveDispatch.h"

namespace {

// The bench's adapter and one device on the same wire, 192.168.2.x. The adapter MAC also appears
// as text, 02-81-00-00-00-01, as the profile key in the BOOTP test, so a change here has to be
// made there too.
const Ethernet::EthAddress kRdAdapterMac = {{0x02, 0x81, 0x00, 0x00, 0x00, 0x01}};
const Ethernet::EthAddress kRdPeerMac = {{0x02, 0x81, 0x00, 0x00, 0x00, 0x20}};
const IP::IPAddress kRdHost = {{192, 168, 2, 1}};
const IP::IPAddress kRdPeer = {{192, 168, 2, 20}};

using RdFrame = std::vector<uint8_t>;

// Runs a ReceiveDispatch without a wire or threads: a test passes a frame to Receive, and the
// answers sent during that call are in mSent when it returns. Hooks given by a test stay in force,
// except mSend, which Wire replaces. The send hook holds this bench's address, so a bench must not
// be copied or moved.
struct RdBench {
  explicit RdBench(ReceiveDispatch::Hooks aHooks = {}) : mDispatch(mNames, Wire(std::move(aHooks))) {
    mDispatch.SetAdapterMac(kRdAdapterMac);
    mDispatch.SetHostAddress(kRdHost);
  }
  ReceiveDispatch::Hooks Wire(ReceiveDispatch::Hooks aHooks) {
    // The bytes are copied so that a test can look at them after the dispatcher has finished with
    // its buffer. Returning true tells the dispatcher that the frame was taken; a false return is
    // what the membership report test uses for a missing transmit buffer.
    aHooks.mSend = [this](const uint8_t* aFrame, uint32_t aSize) {
      mSent.emplace_back(aFrame, aFrame + aSize);
      return true;
    };
    return aHooks;
  }
  // Taking the frame by value gives ProcessEthernet a writable copy. The caller's frame stays as
  // built, so tests can compare an answer with it or send it again.
  void Receive(RdFrame aFrame) { mDispatch.ProcessEthernet(aFrame.data(), uint32_t(aFrame.size())); }

  // Declared before mDispatch because the dispatcher is constructed with mNames and its send hook
  // writes to mSent; both must exist first and be destroyed after it.
  NameServer mNames;
  std::vector<RdFrame> mSent;
  ReceiveDispatch mDispatch;
};

// The ARP message ends at byte 42 (14 + 28); the other 18 bytes are zero padding up to the 60-byte
// Ethernet minimum.
RdFrame RdArpRequest(const IP::IPAddress& aTarget) {
  RdFrame lFrame(60);
  ARP(lFrame.data()).Init(ARP::ARP_REQUEST, kRdPeerMac, kRdPeer, aTarget);
  return lFrame;
}

// An echo request (type 8) with a chosen code: identifier 0x1234, sequence 1 and four data bytes.
// The length 12 given to Init is the 8-byte ICMP header plus that data.
RdFrame RdEcho(uint8_t aCode) {
  RdFrame lFrame(14 + 20 + 8 + 4);
  IP lIp(lFrame.data());
  lIp.Init(kRdPeerMac, kRdAdapterMac, kRdPeer, kRdHost, IP::PROTOCOL_ICMP, 12, 64, nullptr, 0);
  uint8_t* lMessage = lIp.GetIPData();
  const uint8_t kBody[12] = {8, aCode, 0, 0, 0x12, 0x34, 0, 1, 'q', 'v', '8', '1'};
  memcpy(lMessage, kBody, sizeof(kBody));
  // Must come after the body is copied, since the sum covers the whole message; the checksum field
  // is still zero at this point.
  ICMP(lFrame.data()).ComputeIcmpCheckSum();
  return lFrame;
}

// A datagram from port 3956 of the peer to aPort of the host. aDst changes only the Ethernet
// destination, so a broadcast frame still carries the host's IP address; aFrom lets a test play
// many senders.
RdFrame RdUdp(uint16_t aPort, const Ethernet::EthAddress& aDst = kRdAdapterMac,
              const IP::IPAddress& aFrom = kRdPeer) {
  RdFrame lFrame(14 + 20 + 8 + 4);
  UDP lUdp(lFrame.data());
  lUdp.Init(kRdPeerMac, aDst, aFrom, kRdHost, 3956, aPort, 4);
  memcpy(lUdp.GetUDPData(), "ping", 4);
  return lFrame;
}

// Reads a 16-bit field in network byte order: the bytes 00 02 give 2.
uint16_t RdBe16(const RdFrame& aFrame, size_t aAt) { return uint16_t(aFrame[aAt] << 8 | aFrame[aAt + 1]); }

}  // namespace

TEST(FastNicReceiveDispatch, ArpRequestForTheHostGetsAUnicastReplyOthersNone) {
  RdBench lBench;
  lBench.Receive(RdArpRequest({{192, 168, 2, 99}}));
  EXPECT_TRUE(lBench.mSent.empty()) << "a request for another address";
  lBench.Receive(RdArpRequest(kRdHost));
  ASSERT_EQ(1u, lBench.mSent.size());
  // Golden: to the requester, operation 2, adapter MAC and host address as sender, padded to 60.
  const RdFrame kGolden = {
      0x02, 0x81, 0x00, 0x00, 0x00, 0x20, 0x02, 0x81, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06,  //
      0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x02,                                      //
      0x02, 0x81, 0x00, 0x00, 0x00, 0x01, 192,  168,  2,    1,                             //
      0x02, 0x81, 0x00, 0x00, 0x00, 0x20, 192,  168,  2,    20,                            //
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0};
  // Comparing whole vectors checks the length and the zero padding as well as the ARP fields.
  EXPECT_EQ(kGolden, lBench.mSent[0]);

  // The same request that was just answered is sent again, so the missing address is the only
  // difference and the count has to stay at 1.
  lBench.mDispatch.SetHostAddress(std::nullopt);
  lBench.Receive(RdArpRequest(kRdHost));
  EXPECT_EQ(1u, lBench.mSent.size()) << "no host address, no answer";
}

TEST(FastNicReceiveDispatch, EchoCodeZeroIsAnsweredOtherCodesNot) {
  RdBench lBench;
  // The refused code goes first, so the single frame counted later can only be the answer to code
  // 0.
  lBench.Receive(RdEcho(1));
  EXPECT_TRUE(lBench.mSent.empty());
  lBench.Receive(RdEcho(0));
  ASSERT_EQ(1u, lBench.mSent.size());
  const RdFrame& lReply = lBench.mSent[0];
  ASSERT_EQ(46u, lReply.size());
  // Offsets in the reply: the Ethernet destination is at 0, the IP source at 26, the IP
  // destination at 30, and the ICMP message starts at 34 (14 + 20).
  EXPECT_EQ(0, memcmp(lReply.data(), kRdPeerMac.mBytes, 6));
  EXPECT_EQ(0, memcmp(lReply.data() + 26, kRdHost.mBytes, 4));
  EXPECT_EQ(0, memcmp(lReply.data() + 30, kRdPeer.mBytes, 4));
  EXPECT_EQ(0, lReply[34]) << "echo reply";
  EXPECT_EQ(0, memcmp(lReply.data() + 38, "\x12\x34\x00\x01qv81", 8)) << "identifier, sequence, data";
  // Summing a message together with its own checksum field gives 0 when the checksum is right.
  EXPECT_EQ(0, IP::CheckSum(lReply.data() + 34, 12)) << "the ICMP checksum holds";
}

// Each case gets a new bench, so neither earlier answers nor the limit on port-unreachables
// carries over. Port 5 goes to the discovery hook, port 68 is dropped silently, and the others are
// refused with an ICMP error.
TEST(FastNicReceiveDispatch, UdpPortRulesWithoutAConnection) {
  struct Case {
    uint16_t mPort;
    bool mUnreachable;
    bool mDiscovery;
  };
  const Case kCases[] = {
      {.mPort = 2, .mUnreachable = true, .mDiscovery = false},
      {.mPort = 6, .mUnreachable = true, .mDiscovery = false},
      {.mPort = 5, .mUnreachable = false, .mDiscovery = true},
      {.mPort = 68, .mUnreachable = false, .mDiscovery = false},
      {.mPort = 4000, .mUnreachable = true, .mDiscovery = false},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mPort);
    std::vector<RdFrame> lDiscovered;
    RdBench lBench({.mDiscovery = [&](const uint8_t* aFrame, uint32_t aSize) {
      lDiscovered.emplace_back(aFrame, aFrame + aSize);
    }});
    const RdFrame lOffending = RdUdp(lCase.mPort);
    lBench.Receive(lOffending);
    EXPECT_EQ(lCase.mDiscovery ? 1u : 0u, lDiscovered.size());
    if (lCase.mDiscovery) {
      EXPECT_EQ(lOffending, lDiscovered[0]) << "the whole frame";
    }
    ASSERT_EQ(lCase.mUnreachable ? 1u : 0u, lBench.mSent.size());
    if (!lCase.mUnreachable) continue;
    const RdFrame& lError = lBench.mSent[0];
    // 70 bytes are 14 Ethernet, 20 IP, 8 ICMP and 28 quoted: the offending IP header and the 8
    // bytes after it, which are the UDP header. The "ping" data is not part of the quote.
    ASSERT_EQ(70u, lError.size());
    // Type 3 with code 3 is destination unreachable, port unreachable.
    EXPECT_EQ(3, lError[34]);
    EXPECT_EQ(3, lError[35]);
    EXPECT_EQ(0, memcmp(lError.data() + 42, lOffending.data() + 14, 28)) << "it quotes the datagram";
  }

  // Port 2 was refused above when addressed to the adapter, so here the broadcast MAC alone
  // suppresses the error.
  RdBench lBroadcast;
  lBroadcast.Receive(RdUdp(2, Ethernet::ETH_BROADCAST));
  EXPECT_TRUE(lBroadcast.mSent.empty()) << "no error about a broadcast";
}

TEST(FastNicReceiveDispatch, PortUnreachablesAreLimitedAsTheSystemLimitsItsOwn) {
  qvp::TestClock lClock;
  // Installed before the bench is built, so that the dispatcher sees only test time from its start
  // and the counts don't depend on how fast the loops run.
  qvp::ScopedClock lScoped(lClock);
  RdBench lBench;
  // Junk at one moment from one sender: the burst of six, then nothing.
  for (int i = 0; i < 1000; ++i) lBench.Receive(RdUdp(4000));
  EXPECT_EQ(6u, lBench.mSent.size());
  // One more a second; half a second gives none; a long pause gives the burst again, no more.
  lClock.AdvanceMs(1000);
  for (int i = 0; i < 10; ++i) lBench.Receive(RdUdp(4000));
  EXPECT_EQ(7u, lBench.mSent.size());
  lClock.AdvanceMs(500);
  lBench.Receive(RdUdp(4000));
  EXPECT_EQ(7u, lBench.mSent.size());
  lClock.AdvanceMs(60000);
  for (int i = 0; i < 10; ++i) lBench.Receive(RdUdp(4000));
  // The minute would be worth 60 answers at one a second, but the allowance is capped at six: 7 +
  // 6 = 13.
  EXPECT_EQ(13u, lBench.mSent.size());
  // Another sender has a bucket of its own.
  lBench.Receive(RdUdp(4000, kRdAdapterMac, {{192, 168, 2, 21}}));
  EXPECT_EQ(14u, lBench.mSent.size());

  // Many senders at one moment: 50 answers in all, then 1000 a second.
  RdBench lMany;
  // One datagram per sender keeps every sender within its own allowance, so only the common limit
  // can stop an answer. The new dispatcher gets its full 50 although lBench sent answers at this
  // same clock time, so the limit is counted per dispatcher.
  for (uint8_t i = 1; i <= 100; ++i) lMany.Receive(RdUdp(4000, kRdAdapterMac, {{192, 168, 3, i}}));
  EXPECT_EQ(50u, lMany.mSent.size());
  lClock.AdvanceMs(30);
  // New senders again, for the same reason: 30 ms at 1000 a second allow 30 more of these 100,
  // giving 80.
  for (uint8_t i = 101; i <= 200; ++i) lMany.Receive(RdUdp(4000, kRdAdapterMac, {{192, 168, 3, i}}));
  EXPECT_EQ(80u, lMany.mSent.size());
}

// A hook that returns true ends the search. Port 4001 is taken by the engines and never reaches
// mOfferUdp; 4002 is declined there and taken by mOfferUdp; port 2 is declined by the engines and
// then refused without being offered to mOfferUdp.
TEST(FastNicReceiveDispatch, EnginesAndOpenPortsTakeDatagramsFirst) {
  std::vector<uint16_t> lEngine, lManager;
  RdBench lBench({.mOfferEngines =
                      [&](const UDP& aUdp) {
                        if (aUdp.GetUDPDstPort() != 4001) return false;
                        lEngine.push_back(aUdp.GetUDPDstPort());
                        return true;
                      },
                  .mOfferUdp =
                      [&](const UDP& aUdp) {
                        // Recorded before the decision, so an offer that is declined would show up
                        // in lManager too.
                        lManager.push_back(aUdp.GetUDPDstPort());
                        return aUdp.GetUDPDstPort() == 4002;
                      }});
  lBench.Receive(RdUdp(4001));
  lBench.Receive(RdUdp(4002));
  lBench.Receive(RdUdp(2));
  EXPECT_EQ(std::vector<uint16_t>({4001}), lEngine);
  EXPECT_EQ(std::vector<uint16_t>({4002}), lManager) << "the answer port is the driver's own rule";
  EXPECT_EQ(1u, lBench.mSent.size()) << "only port 2 is unreachable";
}

TEST(FastNicReceiveDispatch, BootpRequestGetsTheFixedTableAddress) {
  qvtest::DriverProfile lRegistry(
      "[Parameters/02-81-00-00-00-01]\nDHCPEnabled=int:1\nAddress=text:192.168.2.1\n"
      "[Parameters/02-81-00-00-00-01/Table]\n02-81-00-00-00-20=text:192.168.2.77\n");
  std::vector<int> lStarted;
  // Counts the requests passed on to the connections and offers no address, so a request that
  // reaches this hook gets no reply.
  RdBench lBench({.mBootpRequest = [&](const Bootp&) -> std::optional<IP::IPAddress> {
    lStarted.push_back(1);
    return std::nullopt;
  }});
  ASSERT_TRUE(lBench.mNames.LoadParameters("02-81-00-00-00-01"));
  ASSERT_TRUE(lBench.mNames.LoadTable("02-81-00-00-00-01"));
  lBench.mDispatch.SetDhcpEnabled(true);

  RdFrame lRequest(14 + 20 + 8 + 300);
  Bootp(lRequest.data()).Init(kRdPeerMac);
  lBench.Receive(lRequest);
  ASSERT_EQ(1u, lBench.mSent.size());
  RdFrame lReply = lBench.mSent[0];
  // The view is built from the outer layer inwards with the real frame size; IsValid is checked
  // before any BOOTP field is read.
  const Bootp lView(UDP(IP(Ethernet(lReply.data(), uint32_t(lReply.size())))));
  ASSERT_TRUE(lView.IsValid());
  EXPECT_EQ(2, lView.GetBootpOpcode());
  EXPECT_EQ(IP::IPAddress({192, 168, 2, 77}), lView.GetBootpYourIpAddr());
  EXPECT_TRUE(lStarted.empty()) << "a table answer resets no connection";

  // The table stays loaded, so the flag alone decides: the same request now goes to the hook and
  // no second reply is sent.
  lBench.mDispatch.SetDhcpEnabled(false);
  lBench.Receive(lRequest);
  EXPECT_EQ(1u, lBench.mSent.size()) << "without DHCPEnabled the table does not answer";
  EXPECT_EQ(1u, lStarted.size()) << "the connections hear of the device";
}

TEST(FastNicReceiveDispatch, IgmpQueryAnsweredForEachJoinedGroup) {
  RdBench lBench({.mJoinedGroups = [] { return std::vector<uint32_t>{0x4001, 0x0203}; }});
  RdFrame lQuery(14 + 20 + 8);
  IP lIp(lQuery.data());
  const IP::IPAddress kAllHosts = {{224, 0, 0, 1}};
  lIp.Init(kRdPeerMac, {{0x01, 0x00, 0x5E, 0, 0, 1}}, kRdPeer, kAllHosts, IP::PROTOCOL_IGMP, 8, 1, nullptr,
           0);
  // Type 0x11 is a membership query; the group field stays zero, which asks about all groups.
  lIp.GetIPData()[0] = 0x11;
  lBench.Receive(lQuery);
  ASSERT_EQ(2u, lBench.mSent.size());
  const uint8_t kFirst[4] = {224, 64, 0x01, 0x40};
  const uint8_t kSecond[4] = {224, 64, 0x03, 0x02};
  // Offset 30 is the IP destination: each report goes to the group it reports, in the order the
  // hook listed them.
  EXPECT_EQ(0, memcmp(lBench.mSent[0].data() + 30, kFirst, 4));
  EXPECT_EQ(0, memcmp(lBench.mSent[1].data() + 30, kSecond, 4));
}

// The trace lines while it lives.
struct RdTraces {
  RdTraces() {
    qvp::SetTraceSink([this](const std::string& aLine) { mLines.push_back(aLine); });
  }
  // The sink holds this object's address, so it has to be removed before mLines is gone.
  ~RdTraces() { qvp::SetTraceSink({}); }
  std::vector<std::string> mLines;
};

// A membership report goes out only from a host address: without one it is refused with
// QV_STATUS_NOT_CONNECTED and nothing is sent; without a transmit buffer it is lost with
// QV_STATUS_LINK_DOWN. Each refusal leaves a trace line naming it.
TEST(FastNicReceiveDispatch, AMembershipReportNeedsAHostAddressAndABuffer) {
  struct Case {
    const char* mName;
    bool mHost;
    bool mBufferFree;
    uint32_t mStatus;
    const char* mTrace;  // null: none
  };
  const Case kCases[] = {
      {"host address", true, true, QV_STATUS_SUCCESS, nullptr},
      {"no host address", false, true, QV_STATUS_NOT_CONNECTED,
       "FastNicDevice::SendIGMP - return QV_STATUS_NOT_CONNECTED\n"},
      {"no transmit buffer", true, false, QV_STATUS_LINK_DOWN,
       "FastNicDevice::SendIGMP - return QV_STATUS_LINK_DOWN\n"},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    RdBench lBench;
    if (!lCase.mHost) lBench.mDispatch.SetHostAddress(std::nullopt);
    uint32_t lRefused = 0;
    // A second dispatcher whose send hook refuses each frame, standing for an adapter with no free
    // transmit buffer. It has the host address, so the missing buffer is the only cause of
    // failure.
    ReceiveDispatch lFull(lBench.mNames, {.mSend = [&](const uint8_t*, uint32_t) {
                            ++lRefused;
                            return false;
                          }});
    lFull.SetAdapterMac(kRdAdapterMac);
    lFull.SetHostAddress(kRdHost);
    ReceiveDispatch& lDispatch = lCase.mBufferFree ? lBench.mDispatch : lFull;
    // Created after the setup, so that only lines from SendIgmpReport are collected.
    RdTraces lTraces;
    EXPECT_EQ(lCase.mStatus, lDispatch.SendIgmpReport(0x4001));
    EXPECT_EQ(lCase.mStatus == QV_STATUS_SUCCESS ? 1u : 0u, lBench.mSent.size());
    // The whole list is compared, so an extra trace line fails the case as well as a missing one.
    EXPECT_EQ(lCase.mTrace != nullptr ? std::vector<std::string>{lCase.mTrace} : std::vector<std::string>{},
              lTraces.mLines);
    if (lCase.mStatus != QV_STATUS_SUCCESS) continue;
    const RdFrame& lReport = lBench.mSent[0];
    EXPECT_EQ(0, memcmp(lReport.data() + 26, kRdHost.mBytes, 4)) << "from the host address";
  }
}

// Frames of an EtherType or an IPv4 protocol the driver has no rule for are dropped with a trace line;
// the others leave none.
TEST(FastNicReceiveDispatch, UnknownEtherTypesAndProtocolsLeaveATraceLine) {
  RdFrame lIpv6(60);
  memcpy(lIpv6.data(), kRdAdapterMac.mBytes, 6);
  memcpy(lIpv6.data() + 6, kRdPeerMac.mBytes, 6);
  // EtherType 0x86DD is IPv6; the rest of the frame stays zero, as the type alone has to get it
  // dropped.
  lIpv6[12] = 0x86;
  lIpv6[13] = 0xDD;
  RdFrame lSctp(14 + 20 + 12);
  // 132 is the IP protocol number of SCTP. The IPv4 header is otherwise ordinary, so the frame
  // gets past the EtherType check and is dropped one step later.
  IP(lSctp.data()).Init(kRdPeerMac, kRdAdapterMac, kRdPeer, kRdHost, 132, 12, 64, nullptr, 0);
  struct Case {
    const char* mName;
    RdFrame mFrame;
    const char* mTrace;  // null: none
  };
  const Case kCases[] = {
      {"IPv6", lIpv6, "FastNicDevice::ProcessEthernet - Invalid protocol\n"},
      {"SCTP over IPv4", lSctp, "FastNicDevice::ProcessIP - Invalid protocol\n"},
      {"ARP", RdArpRequest(kRdHost), nullptr},
      {"ICMP", RdEcho(0), nullptr},
      {"UDP", RdUdp(4000), nullptr},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    RdBench lBench;
    RdTraces lTraces;
    lBench.Receive(lCase.mFrame);
    EXPECT_EQ(lCase.mTrace != nullptr ? std::vector<std::string>{lCase.mTrace} : std::vector<std::string>{},
              lTraces.mLines);
    if (lCase.mTrace != nullptr) {
      EXPECT_TRUE(lBench.mSent.empty()) << "dropped without an answer";
    }
  }
}

TEST(FastNicReceiveDispatch, OneAnnouncementAfterAMinuteWithoutASend) {
  qvp::TestClock lClock;
  qvp::ScopedClock lScoped(lClock);
  RdBench lBench;
  lClock.AdvanceMs(59999);
  EXPECT_FALSE(lBench.mDispatch.RunIdleTimer());
  // The echo reply is sent 59999 ms after the start. The next check is at 119998 ms, still only
  // 59999 after that send, and one more millisecond completes the minute.
  lBench.Receive(RdEcho(0));  // a send restarts the minute
  lClock.AdvanceMs(59999);
  EXPECT_FALSE(lBench.mDispatch.RunIdleTimer());
  lClock.AdvanceMs(1);
  EXPECT_TRUE(lBench.mDispatch.RunIdleTimer());
  // The announcement is itself a send, so the minute starts again and a second call at the same
  // time does nothing.
  EXPECT_FALSE(lBench.mDispatch.RunIdleTimer()) << "re-armed";
  ASSERT_EQ(2u, lBench.mSent.size());
  // Entry 0 is the echo reply from above, so the announcement is entry 1.
  const RdFrame& lAnnouncement = lBench.mSent[1];
  EXPECT_EQ(0, memcmp(lAnnouncement.data(), Ethernet::ETH_BROADCAST.mBytes, 6));
  // The ARP operation is at 20 (14 + 6) and the sender's IP address at 28: a broadcast reply that
  // nobody asked for, giving the host's own address.
  EXPECT_EQ(2, RdBe16(lAnnouncement, 20)) << "a reply";
  EXPECT_EQ(0, memcmp(lAnnouncement.data() + 28, kRdHost.mBytes, 4));
}
