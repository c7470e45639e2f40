// Frames built by the header views, byte for byte, and received frames that lie about their lengths:
// every frame here lives in a vector of its exact size, so a view that read past it would show under
// the address sanitizer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HeaderViews.h"

namespace {

using Frame = std::vector<uint8_t>;

const Ethernet::EthAddress kHostMac = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
const Ethernet::EthAddress kPeerMac = {{0x00, 0x0C, 0xDE, 0x01, 0x02, 0x03}};
const IP::IPAddress kHostIp = {{192, 168, 2, 1}};
const IP::IPAddress kPeerIp = {{192, 168, 2, 20}};

// Drops everything that is not a hex digit before pairing, so the spaces in a literal are free
// grouping and may even split a byte: "0201060 05a" gives 02 01 06 00 5a. A last digit without a
// partner is ignored.
Frame Hex(const std::string& aText) {
  Frame lBytes;
  std::string lDigits;
  for (char lChar : aText) {
    // isxdigit is undefined for negative values other than EOF, which a plain char can hold, hence
    // the cast.
    if (isxdigit(static_cast<unsigned char>(lChar))) lDigits += lChar;
  }
  for (size_t i = 0; i + 1 < lDigits.size(); i += 2)
    lBytes.push_back(uint8_t(std::stoi(lDigits.substr(i, 2), nullptr, 16)));
  return lBytes;
}

// The identification comes from the shared counter: the golden frames hold 0 there and in the header
// checksum, which is checked on its own.
Frame WithoutIdentification(Frame aFrame) {
  // Summing a header together with its stored checksum gives 0 when that checksum is right, so
  // this has to run before the bytes are zeroed. The length comes from the low nibble of byte 14:
  // 0x45 gives 20 bytes, 0x46 gives 24.
  EXPECT_EQ(0, IP::CheckSum(aFrame.data() + 14, 4u * (aFrame[14] & 0x0F))) << "IP header checksum";
  // Offsets count from the start of the Ethernet frame: the identification is at 14 + 4, the
  // checksum at 14 + 10. The frame came in by value, so the caller's bytes stay as built.
  for (size_t lAt : {18, 19, 24, 25}) aFrame[lAt] = 0;
  return aFrame;
}

// The view is given the vector's own bytes, so the frame has to outlive it and must not be resized
// meanwhile; the non-const reference keeps a temporary from being passed. The size is what the
// lengths in the headers can be held against.
Ethernet Received(Frame& aFrame) { return Ethernet(aFrame.data(), uint32_t(aFrame.size())); }

// An echo request with an odd number of payload bytes ("abc"), from the peer to the host.
Frame EchoRequest() {
  Frame lFrame(14 + 20 + 8 + 3);
  IP lIp(lFrame.data());
  // 11 is the length of the ICMP message, 8 header bytes and 3 of payload. It has to agree with
  // lMessage, because the IP total length follows from it: 20 + 11 = 31.
  lIp.Init(kPeerMac, kHostMac, kPeerIp, kHostIp, IP::PROTOCOL_ICMP, 11, 64, nullptr, 0);
  // Type 8, code 0, identifier 0x1234, sequence number 1. The checksum bytes stay 0, so a test
  // that expects this frame to be valid relies on the view not judging the ICMP checksum.
  const uint8_t lMessage[] = {8, 0, 0, 0, 0x12, 0x34, 0x00, 0x01, 'a', 'b', 'c'};
  memcpy(lFrame.data() + 34, lMessage, sizeof(lMessage));
  return lFrame;
}

// A UDP datagram of aPayload bytes from the peer to the host.
Frame Datagram(uint32_t aPayload, uint16_t aSrcPort = 20202, uint16_t aDstPort = 5000) {
  // 42 is 14 bytes of Ethernet, 20 of IP and 8 of UDP header; the same sum locates the UDP payload
  // throughout these tests.
  Frame lFrame(42 + aPayload);
  UDP lUdp(lFrame.data());
  lUdp.Init(kPeerMac, kHostMac, kPeerIp, kHostIp, aSrcPort, aDstPort, aPayload);
  for (uint32_t i = 0; i < aPayload; ++i) lFrame[42 + i] = uint8_t(i + 1);
  return lFrame;
}

Frame BootpRequest() {
  // 42 bytes of headers and a BOOTP message of 300: 236 fixed, 4 for the cookie and 60 for
  // options.
  Frame lFrame(342);
  Bootp(lFrame.data()).Init(kPeerMac);
  return lFrame;
}

}  // namespace

TEST(FrameBuilders, IgmpReportForGroup0302WithRouterAlertAndTtl1) {
  Frame lFrame(46);
  IGMP lIgmp(lFrame.data());
  ASSERT_TRUE(lIgmp.Init(IGMP::IGMP_MEMBERSHIP_REPORT, kHostMac, kHostIp, 0x0302));
  EXPECT_EQ(46u, lIgmp.GetSize());
  EXPECT_EQ(Hex("01005e400203 001122334455 0800"
                "46000020 00000000 0102 0000 c0a80201 e0400203 94040000"
                "160007bc e0400203"),
            WithoutIdentification(lFrame));

  // A leave goes to all routers, still naming the group.
  ASSERT_TRUE(lIgmp.Init(IGMP::IGMP_LEAVE_GROUP, kHostMac, kHostIp, 0x0302));
  EXPECT_EQ(Hex("01005e000002"), Frame(lFrame.begin(), lFrame.begin() + 6));
  EXPECT_EQ(Hex("e0000002"), Frame(lFrame.begin() + 30, lFrame.begin() + 34));
  EXPECT_EQ(Hex("e0400203"), Frame(lFrame.begin() + 42, lFrame.end()));
  // The 4-byte router alert option makes the IP header 24 bytes long, which puts the IGMP message
  // at 14 + 24 = 38 and its group field at 42.
  EXPECT_EQ(0, IP::CheckSum(lFrame.data() + 38, 8)) << "IGMP checksum";
  // Other types are not ours to send.
  Frame lUntouched(46, 0xAA);
  // 0x11 is a membership query. The AA fill makes any write visible, even one that stores zeros.
  EXPECT_FALSE(IGMP(lUntouched.data()).Init(0x11, kHostMac, kHostIp, 0x0302));
  EXPECT_EQ(Frame(46, 0xAA), lUntouched);
}

TEST(FrameBuilders, EchoReplyToAnOddLengthRequest) {
  Frame lRequestFrame = EchoRequest();
  ICMP lRequest(IP(Received(lRequestFrame)));
  ASSERT_TRUE(lRequest.IsValid());
  Frame lReply(45);
  // The reply swaps the addresses and keeps identifier, sequence number and payload. Its checksum
  // by hand: 1234 + 0001 + 6162 + 6300 = d697, complement 2968, where 6300 is the lone 'c'
  // followed by the assumed zero.
  ASSERT_TRUE(ICMP(lReply.data()).Init(lRequest, uint32_t(lReply.size())));
  // The checksum counts the missing last byte as zero.
  EXPECT_EQ(Hex("000cde010203 001122334455 0800"
                "4500001f 00000000 8001 0000 c0a80201 c0a80214"
                "00002968 12340001 616263"),
            WithoutIdentification(lReply));

  // One byte short of room: nothing is written.
  Frame lSmall(44, 0xAA);
  EXPECT_FALSE(ICMP(lSmall.data()).Init(lRequest, uint32_t(lSmall.size())));
  EXPECT_EQ(Frame(44, 0xAA), lSmall);
}

TEST(FrameBuilders, IcmpErrorInABufferThatHeldAnArpFrame) {
  Frame lOffending = Datagram(12);
  IP lOffendingView(Received(lOffending));
  ASSERT_TRUE(lOffendingView.IsValid());
  Frame lBuffer(80);
  // Byte 14 now holds 00, the start of the ARP hardware type, where an IP header keeps its version
  // and length. A builder that took the header length from these old contents would misplace the
  // ICMP header, which the check for 34 catches.
  ARP(lBuffer.data()).Init(ARP::ARP_REQUEST, kHostMac, kHostIp, kPeerIp);
  ICMP lError(lBuffer.data());
  // Type 3, code 3 is "port unreachable".
  ASSERT_TRUE(lError.Init(3, 3, lOffendingView));
  // 70 is 42 bytes of Ethernet, IP and ICMP headers plus a quote of 28: the offending IP header
  // and the 8 bytes behind it, here the whole UDP header. The 12 payload bytes are left out.
  EXPECT_EQ(70u, lError.GetSize());
  EXPECT_EQ(34u, lError.GetIPHeaderSize()) << "the ICMP header right after a 20-byte IP header";
  Frame lExpected =
      Hex("000cde010203 001122334455 0800"
          "45000038 00000000 8001 0000 c0a80201 c0a80214"
          "03030000 00000000");
  // The quoted header is expected with its own identification and checksum, since
  // WithoutIdentification clears those of the outer header alone.
  lExpected.insert(lExpected.end(), lOffending.begin() + 14, lOffending.begin() + 42);
  Frame lBuilt = WithoutIdentification(Frame(lBuffer.begin(), lBuffer.begin() + 70));
  // The ICMP part is 8 header bytes and the 28 quoted ones. It is summed before its checksum field
  // is cleared for the comparison with the golden frame.
  EXPECT_EQ(0, IP::CheckSum(lBuilt.data() + 34, 36)) << "ICMP checksum";
  lBuilt[36] = lBuilt[37] = 0;
  EXPECT_EQ(lExpected, lBuilt);
}

TEST(FrameBuilders, BootpRequestOf342Bytes) {
  Frame lFrame = BootpRequest();
  // Starting from zeros means every byte not overlaid below has to be 0 in the built frame, the
  // UDP checksum and the unused option space included.
  Frame lExpected(342, 0);
  Frame lHead =
      Hex("ffffffffffff 000cde010203 0800"
          "45000148 00000000 8011 0000 00000000 ffffffff"
          "00440043 01340000"
          "01010600");
  std::copy(lHead.begin(), lHead.end(), lExpected.begin());
  // The client hardware address starts 28 bytes into the BOOTP message. The fixed fields end at
  // 236, where the cookie follows, and ff closes the empty option list.
  std::copy(kPeerMac.mBytes, kPeerMac.mBytes + 6, lExpected.begin() + 42 + 28);
  Frame lCookie = Hex("63825363ff");
  std::copy(lCookie.begin(), lCookie.end(), lExpected.begin() + 42 + 236);
  EXPECT_EQ(lExpected, WithoutIdentification(lFrame));
  EXPECT_EQ(342u, Bootp(lFrame.data()).GetSize());
}

TEST(FrameBuilders, BootpReplyCopiesTheRequestAndNoMore) {
  const IP::IPAddress kYours = {{192, 168, 2, 16}};
  Frame lRequestFrame = BootpRequest();
  // A value other than 0, so that a reply which copied this field along with the transaction id
  // would fail the five-byte comparison below.
  lRequestFrame[42 + 3] = 2;     // hops
  lRequestFrame[42 + 4] = 0x5A;  // transaction id
  Bootp lRequest(UDP(IP(Received(lRequestFrame))));
  ASSERT_TRUE(lRequest.IsValid());
  Frame lReply(342);
  ASSERT_TRUE(Bootp(lReply.data()).Init(kHostMac, kHostIp, kYours, lRequest, uint32_t(lReply.size())));
  Bootp lBuilt(UDP(IP(Received(lReply))));
  ASSERT_TRUE(lBuilt.IsValid());
  EXPECT_EQ(342u, lBuilt.GetSize());
  EXPECT_TRUE(lBuilt.IsEthBroadcast());
  EXPECT_EQ(67, lBuilt.GetUDPSrcPort());
  EXPECT_EQ(68, lBuilt.GetUDPDstPort());
  EXPECT_EQ(Hex("0201060 05a"), Frame(lReply.begin() + 42, lReply.begin() + 47)) << "op 2, hops 0, xid kept";
  EXPECT_EQ(kYours, lBuilt.GetBootpYourIpAddr());
  EXPECT_EQ(Hex("c0a80201"), Frame(lReply.begin() + 42 + 20, lReply.begin() + 42 + 24)) << "siaddr";
  EXPECT_TRUE(lBuilt.CmpBootpClientHwAddr(kPeerMac));
  EXPECT_EQ(Hex("63825363ff"), Frame(lReply.begin() + 42 + 236, lReply.begin() + 42 + 241));

  // A request of only the fixed fields through chaddr: the reply is as short, without a cookie.
  Frame lShortFrame(42 + 44);
  // 44 bytes are the 28 before the client hardware address plus the 16 of that field, so there is
  // no place for a cookie or options.
  UDP(lShortFrame.data()).Init(kPeerMac, IP::IPAddress{}, 68, 67, 44);
  // Copies the BOOTP part alone, so that the IP and UDP headers keep the shorter lengths Init has
  // just written.
  std::copy(lRequestFrame.begin() + 42, lRequestFrame.begin() + 86, lShortFrame.begin() + 42);
  Bootp lShort(UDP(IP(Received(lShortFrame))));
  ASSERT_TRUE(lShort.IsValid());
  Frame lShortReply(86);
  ASSERT_TRUE(
      Bootp(lShortReply.data()).Init(kHostMac, kHostIp, kYours, lShort, uint32_t(lShortReply.size())));
  EXPECT_EQ(86u, Bootp(lShortReply.data()).GetSize());

  // No room: nothing written.
  Frame lSmall(341, 0xAA);
  EXPECT_FALSE(Bootp(lSmall.data()).Init(kHostMac, kHostIp, kYours, lRequest, uint32_t(lSmall.size())));
  EXPECT_EQ(Frame(341, 0xAA), lSmall);
}

TEST(FrameBuilders, ArpFormsAndTheirReceivedView) {
  struct Case {
    const char* mName;
    // Selects the Init overload: 1 passes no target, 2 the target's IP address, 3 its MAC address
    // as well. Only form 3 is a reply and goes to one station instead of the broadcast address.
    int mForm;
    Frame mDestination;
    Frame mTargetMac;
    Frame mTargetIp;
  };
  const Case kCases[] = {
      {.mName = "announce",
       .mForm = 1,
       .mDestination = Hex("ffffffffffff"),
       .mTargetMac = Frame(6),
       .mTargetIp = Frame(4)},
      {.mName = "request",
       .mForm = 2,
       .mDestination = Hex("ffffffffffff"),
       .mTargetMac = Frame(6),
       .mTargetIp = Hex("c0a80214")},
      {.mName = "reply",
       .mForm = 3,
       .mDestination = Hex("000cde010203"),
       .mTargetMac = Hex("000cde010203"),
       .mTargetIp = Hex("c0a80214")},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    // The AA fill proves that Init writes all 60 bytes, including the zero padding behind the 42
    // bytes of ARP.
    Frame lFrame(60, 0xAA);
    ARP lArp(lFrame.data());
    uint16_t lOperation = lCase.mForm == 3 ? ARP::ARP_REPLY : ARP::ARP_REQUEST;
    if (lCase.mForm == 1) lArp.Init(lOperation, kHostMac, kHostIp);
    if (lCase.mForm == 2) lArp.Init(lOperation, kHostMac, kHostIp, kPeerIp);
    if (lCase.mForm == 3) lArp.Init(lOperation, kHostMac, kPeerMac, kHostIp, kPeerIp);
    Frame lExpected = lCase.mDestination;
    Frame lRest = Hex("001122334455 0806 0001 0800 06 04");
    lExpected.insert(lExpected.end(), lRest.begin(), lRest.end());
    lExpected.push_back(0);
    lExpected.push_back(lCase.mForm == 3 ? 2 : 1);
    lExpected.insert(lExpected.end(), kHostMac.mBytes, kHostMac.mBytes + 6);
    lExpected.insert(lExpected.end(), kHostIp.mBytes, kHostIp.mBytes + 4);
    lExpected.insert(lExpected.end(), lCase.mTargetMac.begin(), lCase.mTargetMac.end());
    lExpected.insert(lExpected.end(), lCase.mTargetIp.begin(), lCase.mTargetIp.end());
    lExpected.resize(60, 0);  // the 18 bytes the adapter pads with
    EXPECT_EQ(lExpected, lFrame);

    // Without the padding, in a vector of exactly 42 bytes: the view has to accept the bare frame
    // and find its size.
    Frame lReceived(lFrame.begin(), lFrame.begin() + 42);
    ARP lView(Received(lReceived));
    ASSERT_TRUE(lView.IsValid());
    EXPECT_EQ(42u, lView.GetSize());
    EXPECT_EQ(lOperation, lView.GetARPOperation());
    EXPECT_EQ(kHostIp, lView.GetARPSrcAddress());
    EXPECT_EQ(lCase.mForm != 1, lView.CmpARPDstAddress(kPeerIp));
  }
}

TEST(FrameBuilders, GetBootpOptionWalksTheAreaInsideItsBounds) {
  // Options 53 (1 byte), 1 (255.255.255.0), end.
  Frame lFrame = BootpRequest();
  Frame lOptions = Hex("350102 0104ffffff00 ff");
  // 240 is just behind the cookie, where the builder had put its end mark. The new list overwrites
  // that mark and brings its own.
  std::copy(lOptions.begin(), lOptions.end(), lFrame.begin() + 42 + 240);
  Bootp lBootp(UDP(IP(Received(lFrame))));
  ASSERT_TRUE(lBootp.IsValid());
  struct Case {
    uint8_t mCode;
    uint8_t mMaximum;
    // The expected return value is the option's own length, not the number of bytes copied: with a
    // maximum of 2, option 1 still returns 4 while two bytes land. A missing option returns 0, and
    // so does 255, which is the end mark.
    uint8_t mLength;
    Frame mValue;  // what lands in a buffer of 0xEE bytes
  };
  const Case kCases[] = {
      {.mCode = 1, .mMaximum = 4, .mLength = 4, .mValue = Hex("ffffff00 ee")},
      {.mCode = 1, .mMaximum = 2, .mLength = 4, .mValue = Hex("ffff eeeeee")},
      {.mCode = 53, .mMaximum = 4, .mLength = 1, .mValue = Hex("02 eeeeeeee")},
      {.mCode = 3, .mMaximum = 4, .mLength = 0, .mValue = Hex("eeeeeeeeee")},
      {.mCode = 255, .mMaximum = 4, .mLength = 0, .mValue = Hex("eeeeeeeeee")},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(int(lCase.mCode));
    // One byte more than the largest maximum, so a copy that runs over by one changes an EE.
    Frame lValue(5, 0xEE);
    EXPECT_EQ(lCase.mLength, lBootp.GetBootpOption(lCase.mCode, lValue.data(), lCase.mMaximum));
    EXPECT_EQ(lCase.mValue, lValue);
  }

  // Without the magic cookie there are no options.
  Frame lNoCookie = lFrame;
  lNoCookie[42 + 236] = 0;
  uint8_t lValue[4];
  EXPECT_EQ(0, Bootp(UDP(IP(Received(lNoCookie)))).GetBootpOption(1, lValue, 4));

  // An option cut by the end of the datagram is not taken, nor read.
  Frame lCut(42 + 236 + 4 + 3 + 4);
  UDP(lCut.data()).Init(kPeerMac, IP::IPAddress{}, 68, 67, 236 + 4 + 3 + 4);
  std::copy(lFrame.begin() + 42, lFrame.begin() + 42 + 240, lCut.begin() + 42);
  Frame lCutOptions = Hex("350102 0104ffff");
  std::copy(lCutOptions.begin(), lCutOptions.end(), lCut.begin() + 42 + 240);
  Bootp lCutView(UDP(IP(Received(lCut))));
  ASSERT_TRUE(lCutView.IsValid());
  // An option that lies in front of the cut one is still found.
  EXPECT_EQ(1, lCutView.GetBootpOption(53, lValue, 4));
  EXPECT_EQ(0, lCutView.GetBootpOption(1, lValue, 4));
}

TEST(ReceivedViews, AcceptPaddingAndOptions) {
  // Padding after the datagram (a short frame filled to the Ethernet minimum) is allowed.
  Frame lPadded = Datagram(2);
  lPadded.resize(60, 0);
  UDP lUdp(IP(Received(lPadded)));
  ASSERT_TRUE(lUdp.IsValid());
  // The size follows the headers, not the buffer: 42 + 2 = 44, although 60 bytes were handed over.
  EXPECT_EQ(44u, lUdp.GetSize());
  EXPECT_EQ(2u, lUdp.GetUDPDataSize());

  // A stored frame read again, through a read-only pointer.
  const Frame lStored = Datagram(4);
  UDP lAgain(IP(lStored.data(), uint32_t(lStored.size())));
  ASSERT_TRUE(lAgain.IsValid());
  EXPECT_EQ(5000, lAgain.GetUDPDstPort());
  // The total length is 20 + 8 + 4 = 32, but 40 bytes leave 26 behind the Ethernet header.
  EXPECT_FALSE(IP(lStored.data(), 40).IsValid()) << "shorter than its total length";

  // BOOTP in both directions between the BOOTP ports.
  for (auto [lSrc, lDst, lValid] : {std::tuple{68, 67, true}, {67, 68, true}, {68, 68, false}}) {
    Frame lFrame = BootpRequest();
    // The ports are patched in place while the BOOTP operation remains that of a request, even for
    // 67 -> 68, so the view does not tie the operation to the direction.
    UDP lPorts(lFrame.data());
    lPorts.SetUdpSrcPort(uint16_t(lSrc));
    lPorts.SetUdpDstPort(uint16_t(lDst));
    EXPECT_EQ(lValid, Bootp(UDP(IP(Received(lFrame)))).IsValid()) << lSrc << " -> " << lDst;
  }

  // An ARP body behind another Ethernet type is still an ARP body to the view.
  Frame lArp(60);
  ARP(lArp.data()).Init(ARP::ARP_REQUEST, kHostMac, kHostIp, kPeerIp);
  lArp.resize(42);
  // resize alone keeps the larger allocation, where a read past byte 42 could go unnoticed.
  lArp.shrink_to_fit();
  // Turns the type 0806 into 0800. Whoever hands a frame to this view has to look at the Ethernet
  // type first.
  lArp[13] = 0x00;
  EXPECT_TRUE(ARP(Received(lArp)).IsValid());
}

TEST(ReceivedViews, MalformedFramesAreRefusedWithoutReadingPastThem) {
  enum class View { kIp, kUdp, kIcmp, kIgmp, kArp, kBootp };
  struct Case {
    const char* mName;
    View mView;
    // A plain function pointer, so a maker may be a function or a lambda without captures. It is
    // called anew for each case, and no patch carries over to the next.
    Frame (*mMake)();
    // A case is either a one-byte patch or a cut: when mCut is not 0, mOffset and mValue are not
    // used.
    size_t mOffset = 0;
    uint8_t mValue = 0;
    size_t mCut = 0;  // bytes cut off the end of the frame
  };
  auto lUdp = [] { return Datagram(16); };
  auto lIcmp = [] { return EchoRequest(); };
  auto lArp = [] {
    Frame lFrame(60);
    ARP(lFrame.data()).Init(ARP::ARP_REPLY, kHostMac, kPeerMac, kHostIp, kPeerIp);
    lFrame.resize(42);
    return lFrame;
  };
  auto lIgmp = [] {
    Frame lFrame(46);
    IGMP(lFrame.data()).Init(IGMP::IGMP_MEMBERSHIP_REPORT, kHostMac, kHostIp, 0x0302);
    return lFrame;
  };
  // The numbers sit just past a limit. The UDP frame has an IP total length of 44 and a UDP length
  // of 24, so 0x3B (59) and 25 overstate them, and an IHL of 15 claims 60 bytes. Totals of 26 and
  // 27 leave 6 and 7 bytes for headers of 8, and 31 leaves 7 behind the 24-byte IGMP header. A UDP
  // length of 8, a datagram without data, is refused as well.
  const Case kCases[] = {
      {.mName = "forged total length", .mView = View::kIp, .mMake = lUdp, .mOffset = 17, .mValue = 0x3B},
      {.mName = "total length below the header",
       .mView = View::kIp,
       .mMake = lUdp,
       .mOffset = 17,
       .mValue = 19},
      {.mName = "IHL past the frame", .mView = View::kIp, .mMake = lUdp, .mOffset = 14, .mValue = 0x4F},
      {.mName = "IHL 4", .mView = View::kIp, .mMake = lUdp, .mOffset = 14, .mValue = 0x44},
      {.mName = "version 6", .mView = View::kIp, .mMake = lUdp, .mOffset = 14, .mValue = 0x65},
      {.mName = "more fragments", .mView = View::kIp, .mMake = lUdp, .mOffset = 20, .mValue = 0x20},
      {.mName = "fragment offset", .mView = View::kIp, .mMake = lUdp, .mOffset = 21, .mValue = 0x01},
      {.mName = "frame cut inside the header",
       .mView = View::kIp,
       .mMake = lUdp,
       .mOffset = 0,
       .mValue = 0,
       .mCut = 30},
      {.mName = "UDP length past the IP payload",
       .mView = View::kUdp,
       .mMake = lUdp,
       .mOffset = 39,
       .mValue = 25},
      {.mName = "UDP length 8", .mView = View::kUdp, .mMake = lUdp, .mOffset = 39, .mValue = 8},
      {.mName = "IP payload shorter than a UDP header",
       .mView = View::kUdp,
       .mMake = lUdp,
       .mOffset = 17,
       .mValue = 26},
      {.mName = "ICMP header cut", .mView = View::kIcmp, .mMake = lIcmp, .mOffset = 17, .mValue = 27},
      {.mName = "IGMP message cut", .mView = View::kIgmp, .mMake = lIgmp, .mOffset = 17, .mValue = 31},
      {.mName = "short ARP", .mView = View::kArp, .mMake = lArp, .mOffset = 0, .mValue = 0, .mCut = 1},
      {.mName = "ARP cut inside its header",
       .mView = View::kArp,
       .mMake = lArp,
       .mOffset = 0,
       .mValue = 0,
       .mCut = 24},
      {.mName = "ARP operation 3", .mView = View::kArp, .mMake = lArp, .mOffset = 21, .mValue = 3},
      {.mName = "ARP hardware length 8", .mView = View::kArp, .mMake = lArp, .mOffset = 18, .mValue = 8},
      {.mName = "BOOTP without chaddr",
       .mView = View::kBootp,
       .mMake =
           [] {
             // 40 bytes stop 4 short of the end of the client hardware address. The first three
             // BOOTP bytes are set to proper values so that the length is what is wrong.
             Frame lFrame(42 + 40);
             UDP(lFrame.data()).Init(kPeerMac, IP::IPAddress{}, 68, 67, 40);
             lFrame[42] = 1;
             lFrame[43] = 1;
             lFrame[44] = 6;
             return lFrame;
           }},
      {.mName = "BOOTP htype 6", .mView = View::kBootp, .mMake = BootpRequest, .mOffset = 43, .mValue = 6},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    Frame lFrame = lCase.mMake();
    if (lCase.mCut == 0) lFrame[lCase.mOffset] = lCase.mValue;
    lFrame.resize(lFrame.size() - lCase.mCut);
    lFrame.shrink_to_fit();
    Ethernet lEthernet = Received(lFrame);
    bool lValid = false;
    switch (lCase.mView) {
      case View::kIp:
        lValid = IP(lEthernet).IsValid();
        break;
      case View::kUdp:
        lValid = UDP(IP(lEthernet)).IsValid();
        break;
      case View::kIcmp:
        lValid = ICMP(IP(lEthernet)).IsValid();
        break;
      case View::kIgmp:
        lValid = IGMP(IP(lEthernet)).IsValid();
        break;
      case View::kArp:
        lValid = ARP(lEthernet).IsValid();
        break;
      case View::kBootp:
        lValid = Bootp(UDP(IP(lEthernet))).IsValid();
        break;
    }
    EXPECT_FALSE(lValid);
  }
  // Builders refuse what the views refused.
  Frame lBad = EchoRequest();
  // The total length now says 255 where 31 bytes follow the Ethernet header. The output has ample
  // room, so the refusals below come from the input view.
  lBad[17] = 0xFF;
  Frame lOut(100);
  EXPECT_FALSE(ICMP(lOut.data()).Init(ICMP(IP(Received(lBad))), 100));
  EXPECT_FALSE(ICMP(lOut.data()).Init(3, 3, IP(Received(lBad))));
}
