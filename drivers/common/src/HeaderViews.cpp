// Header views: checks of received frames and the fields of frames being built.
#include "HeaderViews.h"

#include <algorithm>
#include <atomic>

namespace {

// One identification counter serves every IP header the driver builds; it starts at 1. Atomic, so
// that two headers built at once never tear it (they may still get the same value).
std::atomic<uint16_t> gIpSequence{1};

// The IP field offsets below count from here, while the ARP getters count from the start of the
// frame.
constexpr uint32_t kIpOffset = Ethernet::ETH_HEADER_SIZE;

}  // namespace

// A view of a frame being built. The derived constructors skip their checks for it and the setters
// test no length, so the caller has to supply a large enough buffer.
Ethernet::Ethernet(uint8_t* aRawFrame) : mRawFrame(aRawFrame), mReceived(false), mLength(0) {}

Ethernet::Ethernet(uint8_t* aRawFrame, uint32_t aLength)
    : mRawFrame(aLength >= ETH_HEADER_SIZE ? aRawFrame : nullptr), mReceived(true), mLength(aLength) {}

void Ethernet::InitRawPointer(uint8_t* aRawFrame) {
  mRawFrame = aRawFrame;
  mReceived = false;
  mLength = 0;
}

Ethernet::EthAddress Ethernet::GetEthDstAddress() const {
  EthAddress lAddress;
  memcpy(lAddress.mBytes, mRawFrame, 6);
  return lAddress;
}

Ethernet::EthAddress Ethernet::GetEthSrcAddress() const {
  EthAddress lAddress;
  memcpy(lAddress.mBytes, mRawFrame + 6, 6);
  return lAddress;
}

void Ethernet::SetEthDstAddress(const EthAddress& aAddress) { memcpy(mRawFrame, aAddress.mBytes, 6); }
void Ethernet::SetEthSrcAddress(const EthAddress& aAddress) { memcpy(mRawFrame + 6, aAddress.mBytes, 6); }
// Reads the low byte first, the reverse of the wire order: bytes 08 00 give 0x0008.
// InitConstFields writes in the same order, so the type constants have to be in this swapped form.
uint16_t Ethernet::GetEthProtocol() const { return uint16_t(mRawFrame[12] | (mRawFrame[13] << 8)); }

bool Ethernet::IsEthBroadcast() const {
  for (int i = 0; i < 6; ++i) {
    if (mRawFrame[i] != 0xFF) return false;
  }
  return true;
}

void Ethernet::InitConstFields(uint16_t aType) {
  mRawFrame[12] = uint8_t(aType);
  mRawFrame[13] = uint8_t(aType >> 8);
}

void Ethernet::Init(const EthAddress& aSource, const EthAddress& aDestination, uint16_t aType) {
  SetEthDstAddress(aDestination);
  SetEthSrcAddress(aSource);
  InitConstFields(aType);
}

void Ethernet::Init(const EthAddress& aSource, uint16_t aType) { Init(aSource, ETH_BROADCAST, aType); }

IP::IP(const Ethernet& aView) : Ethernet(aView) {
  if (IsReceivedFrame() && !Check()) Refuse();
}

IP::IP(uint8_t* aRawFrame) : Ethernet(aRawFrame) {}

// The length test comes first so that the fixed header can be read, then the header length, then
// the total length. The final mask leaves out the don't-fragment bit: a flags field of 0x4000
// passes, 0x2000 or a nonzero fragment offset does not.
bool IP::Check() const {
  if (mLength < kIpOffset + IP_HEADER_SIZE) return false;
  if (GetEthProtocol() != TYPE_IPV4) return false;
  const uint8_t* lHeader = mRawFrame + kIpOffset;
  // The low four bits count 32-bit words: a first byte of 0x45 gives 4 * 5 = 20 bytes, 0x46 gives
  // 24.
  uint32_t lHeaderSize = 4u * (lHeader[0] & 0x0F);
  if ((lHeader[0] >> 4) != 4 || lHeaderSize < IP_HEADER_SIZE) return false;
  uint32_t lTotal = GetBE16(lHeader + 2);
  // The frame may be longer than the datagram, because short Ethernet frames are padded: a total
  // length of 28 passes in a 60-byte frame, as 14 + 28 = 42.
  if (lTotal < lHeaderSize || kIpOffset + lTotal > mLength) return false;
  // More fragments, or a fragment offset: a piece we cannot use alone.
  return (GetBE16(lHeader + 6) & 0x3FFF) == 0;
}

uint32_t IP::GetSize() const { return kIpOffset + GetBE16(mRawFrame + kIpOffset + 2); }
// Counts the Ethernet header too, so it is the offset of the payload in the frame: 14 + 20 = 34
// without options.
uint32_t IP::GetIPHeaderSize() const { return kIpOffset + 4u * (mRawFrame[kIpOffset] & 0x0F); }

uint32_t IP::GetIPDataSize() const {
  return GetBE16(mRawFrame + kIpOffset + 2) - 4u * (mRawFrame[kIpOffset] & 0x0F);
}

IP::IPAddress IP::GetIPSrcAddress() const {
  IPAddress lAddress;
  memcpy(lAddress.mBytes, mRawFrame + kIpOffset + 12, 4);
  return lAddress;
}

IP::IPAddress IP::GetIPDstAddress() const {
  IPAddress lAddress;
  memcpy(lAddress.mBytes, mRawFrame + kIpOffset + 16, 4);
  return lAddress;
}

void IP::SetIpSrcAddress(const IPAddress& aAddress) {
  memcpy(mRawFrame + kIpOffset + 12, aAddress.mBytes, 4);
}
void IP::SetIpDstAddress(const IPAddress& aAddress) {
  memcpy(mRawFrame + kIpOffset + 16, aAddress.mBytes, 4);
}

// aMoreSize is for what stands between the fixed IP header and the data, such as options or a UDP
// header: 100 bytes of UDP data give 100 + 8 + 20 = 128. The header checksum covers this field, so
// it has to be computed afterwards.
void IP::SetIpDataSize(uint32_t aSize, uint32_t aMoreSize) {
  PutBE16(mRawFrame + kIpOffset + 2, uint16_t(aSize + aMoreSize + IP_HEADER_SIZE));
}

// Each call takes its own number from the shared counter, which wraps from 65535 to 0. The
// checksum bytes are cleared because the sum must be formed over a zero field, so
// ComputeIpCheckSum has to follow.
void IP::SetIpSequence() {
  PutBE16(mRawFrame + kIpOffset + 4, gIpSequence.fetch_add(1, std::memory_order_relaxed));
  mRawFrame[kIpOffset + 10] = 0;
  mRawFrame[kIpOffset + 11] = 0;
}

void IP::ComputeIpCheckSum() {
  PutBE16(mRawFrame + kIpOffset + 10, CheckSum(mRawFrame + kIpOffset, 4u * (mRawFrame[kIpOffset] & 0x0F)));
}

// Clears the fixed header, so it has to run before size, identification and addresses are set. The
// options length is added as a count of words: 0x45 + 4 / 4 = 0x46, a 24-byte header. It has to be
// a multiple of 4 and at most 40.
void IP::InitConstFields(uint32_t aOptionsLength, uint8_t aTTL, uint8_t aProtocol) {
  memset(mRawFrame + kIpOffset, 0, IP_HEADER_SIZE);
  mRawFrame[kIpOffset] = uint8_t(0x45 + aOptionsLength / 4);
  mRawFrame[kIpOffset + 8] = aTTL;
  mRawFrame[kIpOffset + 9] = aProtocol;
  Ethernet::InitConstFields(TYPE_IPV4);
}

void IP::Init(const EthAddress& aSrcMac, const EthAddress& aDstMac, const IPAddress& aSrcIp,
              const IPAddress& aDstIp, uint8_t aProtocol, uint32_t aDataSize, uint8_t aTTL,
              const uint8_t* aOptions, uint32_t aOptionsLength) {
  Ethernet::Init(aSrcMac, aDstMac, TYPE_IPV4);
  InitConstFields(aOptionsLength, aTTL, aProtocol);
  SetIpDataSize(aDataSize, aOptionsLength);
  SetIpSequence();
  if (aOptionsLength != 0) memcpy(mRawFrame + kIpOffset + IP_HEADER_SIZE, aOptions, aOptionsLength);
  SetIpSrcAddress(aSrcIp);
  SetIpDstAddress(aDstIp);
  // Comes last, because the sum covers the options and the addresses as well.
  ComputeIpCheckSum();
}

void IP::Init(const EthAddress& aSrcMac, const IPAddress& aSrcIp, uint8_t aProtocol, uint32_t aDataSize) {
  Init(aSrcMac, ETH_BROADCAST, aSrcIp, IP_BROADCAST, aProtocol, aDataSize, 128, nullptr, 0);
}

// Internet checksum: the complement of the sum of big-endian 16-bit words, with an odd last byte
// as the high half of a word. Carries are folded back in: FF FF 00 02 sums to 0x10001, folds to
// 0x0002 and returns 0xFFFD.
uint16_t IP::CheckSum(const uint8_t* aData, uint32_t aSize) {
  uint32_t lSum = 0;
  uint32_t i = 0;
  for (; i + 1 < aSize; i += 2) lSum += uint32_t((aData[i] << 8) | aData[i + 1]);
  if (i < aSize) lSum += uint32_t(aData[i] << 8);
  while ((lSum >> 16) != 0) lSum = (lSum & 0xFFFF) + (lSum >> 16);
  return uint16_t(~lSum);
}

UDP::UDP(const IP& aView) : IP(aView) {
  if (IsReceivedFrame() && !Check()) Refuse();
}

UDP::UDP(uint8_t* aRawFrame) : IP(aRawFrame) {}

// A UDP length of just the header is refused, so an accepted datagram has at least one data byte.
// With 28 bytes of IP payload, lengths 9 to 28 pass.
bool UDP::Check() const {
  if (GetIPProtocol() != PROTOCOL_UDP) return false;
  if (GetIPDataSize() < UDP_HEADER_SIZE) return false;
  uint32_t lLength = GetBE16(GetIPData() + 4);
  return lLength > UDP_HEADER_SIZE && lLength <= GetIPDataSize();
}

uint16_t UDP::GetUDPSrcPort() const { return GetBE16(GetIPData()); }
uint16_t UDP::GetUDPDstPort() const { return GetBE16(GetIPData() + 2); }

uint32_t UDP::GetUDPDataSize() const {
  uint32_t lLength = GetBE16(GetIPData() + 4);
  return lLength > UDP_HEADER_SIZE ? lLength - UDP_HEADER_SIZE : 0;
}

void UDP::SetUdpSrcPort(uint16_t aPort) { PutBE16(GetIPData(), aPort); }
void UDP::SetUdpDstPort(uint16_t aPort) { PutBE16(GetIPData() + 2, aPort); }

// Sets both length fields: 100 bytes give a UDP length of 108 and an IP total length of 128. An IP
// checksum computed earlier no longer fits, so the caller has to renew it.
void UDP::SetUdpDataSize(uint32_t aSize) {
  PutBE16(GetIPData() + 4, uint16_t(aSize + UDP_HEADER_SIZE));
  SetIpDataSize(aSize, UDP_HEADER_SIZE);
}

void UDP::SetUdpCheckSum(uint16_t aValue) { PutBE16(GetIPData() + 6, aValue); }

void UDP::InitConstFields() {
  IP::InitConstFields(0, 128, PROTOCOL_UDP);
  // Over IPv4 a zero UDP checksum tells the receiver that none was computed.
  SetUdpCheckSum(0);
}

void UDP::Init(const EthAddress& aSrcMac, const EthAddress& aDstMac, const IPAddress& aSrcIp,
               const IPAddress& aDstIp, uint16_t aSrcPort, uint16_t aDstPort, uint32_t aDataSize) {
  IP::Init(aSrcMac, aDstMac, aSrcIp, aDstIp, PROTOCOL_UDP, aDataSize + UDP_HEADER_SIZE, 128, nullptr, 0);
  SetUdpSrcPort(aSrcPort);
  SetUdpDstPort(aDstPort);
  PutBE16(GetIPData() + 4, uint16_t(aDataSize + UDP_HEADER_SIZE));
  SetUdpCheckSum(0);
}

void UDP::Init(const EthAddress& aSrcMac, const IPAddress& aSrcIp, uint16_t aSrcPort, uint16_t aDstPort,
               uint32_t aDataSize) {
  Init(aSrcMac, ETH_BROADCAST, aSrcIp, IP_BROADCAST, aSrcPort, aDstPort, aDataSize);
}

ICMP::ICMP(const IP& aView) : IP(aView) {
  if (IsReceivedFrame() && (GetIPProtocol() != PROTOCOL_ICMP || GetIPDataSize() < ICMP_HEADER_SIZE)) {
    Refuse();
  }
}

void ICMP::ComputeIcmpCheckSum() {
  uint8_t* lMessage = GetIPData();
  lMessage[2] = 0;
  lMessage[3] = 0;
  PutBE16(lMessage + 2, CheckSum(lMessage, GetSize() - GetIPHeaderSize()));
}

// Builds an ICMP error that goes back to the sender of aOffending. Both views may share one
// buffer: the quote is copied aside before IP::Init overwrites the header, and the address getters
// return copies. The frame takes 14 + 20 + 36 = 70 bytes.
bool ICMP::Init(uint8_t aType, uint8_t aCode, const IP& aOffending) {
  if (!aOffending.IsValid()) return false;
  // What the error quotes: the offending header and the first 8 bytes of its payload, as far as the
  // datagram goes (a received view never leads past its frame).
  constexpr uint32_t kQuoted = IP_HEADER_SIZE + 8;
  uint8_t lQuote[kQuoted] = {};
  memcpy(lQuote, aOffending.GetRawFrame() + kIpOffset,
         std::min<uint32_t>(kQuoted, aOffending.GetSize() - kIpOffset));
  IP::Init(aOffending.GetEthDstAddress(), aOffending.GetEthSrcAddress(), aOffending.GetIPDstAddress(),
           aOffending.GetIPSrcAddress(), PROTOCOL_ICMP, IP_HEADER_SIZE + 16, 128, nullptr, 0);
  uint8_t* lMessage = GetIPData();
  memset(lMessage, 0, ICMP_HEADER_SIZE);
  lMessage[0] = aType;
  lMessage[1] = aCode;
  memcpy(lMessage + ICMP_HEADER_SIZE, lQuote, kQuoted);
  ComputeIcmpCheckSum();
  return true;
}

// Builds the echo reply, in the request's own buffer if need be: size and message pointer are
// taken before IP::Init rewrites the header. Too small a buffer is refused before anything is
// written.
bool ICMP::Init(const ICMP& aRequest, uint32_t aBufferSize) {
  if (!aRequest.IsValid()) return false;
  const uint32_t lSize = aRequest.GetIPDataSize();
  const uint8_t* lRequest = aRequest.GetIPData();
  if (kIpOffset + IP_HEADER_SIZE + lSize > aBufferSize) return false;
  IP::Init(aRequest.GetEthDstAddress(), aRequest.GetEthSrcAddress(), aRequest.GetIPDstAddress(),
           aRequest.GetIPSrcAddress(), PROTOCOL_ICMP, lSize, 128, nullptr, 0);
  uint8_t* lMessage = GetIPData();
  // The reply has no IP options, so a request with 4 option bytes has its message moved from
  // offset 38 to 34. In a shared buffer the two areas overlap, hence memmove.
  memmove(lMessage, lRequest, lSize);
  lMessage[0] = ICMP_ECHO_REPLY;
  lMessage[1] = 0;
  ComputeIcmpCheckSum();
  return true;
}

ARP::ARP(const Ethernet& aView) : Ethernet(aView) {
  if (!IsReceivedFrame()) return;
  if (mLength < ARP_FRAME_SIZE) {
    Refuse();
    return;
  }
  const uint8_t* lBody = mRawFrame + ETH_HEADER_SIZE;
  uint16_t lOperation = GetARPOperation();
  if (GetBE16(lBody) != 1 || GetBE16(lBody + 2) != 0x0800 || lBody[4] != 6 || lBody[5] != 4 ||
      (lOperation != ARP_REQUEST && lOperation != ARP_REPLY)) {
    Refuse();
  }
}

// Low byte first, as for the Ethernet type: a request, 00 01 on the wire, reads as 0x0100. Init
// stores the operation the same way.
uint16_t ARP::GetARPOperation() const { return uint16_t(mRawFrame[20] | (mRawFrame[21] << 8)); }

IP::IPAddress ARP::GetARPSrcAddress() const {
  IP::IPAddress lAddress;
  memcpy(lAddress.mBytes, mRawFrame + 28, 4);
  return lAddress;
}

bool ARP::CmpARPDstAddress(const IP::IPAddress& aAddress) const {
  return memcmp(mRawFrame + 38, aAddress.mBytes, 4) == 0;
}

void ARP::Init(uint16_t aOperation, const EthAddress& aSrcMac, const IP::IPAddress& aSrcIp) {
  Init(aOperation, aSrcMac, aSrcIp, IP::IPAddress{});
}

void ARP::Init(uint16_t aOperation, const EthAddress& aSrcMac, const IP::IPAddress& aSrcIp,
               const IP::IPAddress& aDstIp) {
  // The target's hardware address is not known yet, so the body carries an empty one. The full
  // Init also puts it in the Ethernet header, which is why the broadcast address is set after it.
  Init(aOperation, aSrcMac, EthAddress{}, aSrcIp, aDstIp);
  SetEthDstAddress(ETH_BROADCAST);
}

void ARP::Init(uint16_t aOperation, const EthAddress& aSrcMac, const EthAddress& aDstMac,
               const IP::IPAddress& aSrcIp, const IP::IPAddress& aDstIp) {
  Ethernet::Init(aSrcMac, aDstMac, TYPE_ARP);
  uint8_t* lBody = mRawFrame + ETH_HEADER_SIZE;
  // Clears 18 bytes beyond the 28-byte body: 46 in all, the smallest Ethernet payload, so that no
  // old buffer content goes out as padding.
  memset(lBody, 0, ARP_HEADER_SIZE + 18);
  PutBE16(lBody, 1);
  PutBE16(lBody + 2, 0x0800);
  lBody[4] = 6;
  lBody[5] = 4;
  lBody[6] = uint8_t(aOperation);
  lBody[7] = uint8_t(aOperation >> 8);
  memcpy(lBody + 8, aSrcMac.mBytes, 6);
  memcpy(lBody + 14, aSrcIp.mBytes, 4);
  memcpy(lBody + 18, aDstMac.mBytes, 6);
  memcpy(lBody + 24, aDstIp.mBytes, 4);
}

IGMP::IGMP(const IP& aView) : IP(aView) {
  if (IsReceivedFrame() && (GetIPProtocol() != PROTOCOL_IGMP || GetIPDataSize() < IGMP_SIZE)) Refuse();
}

bool IGMP::Init(uint8_t aType, const EthAddress& aSrcMac, const IPAddress& aSrcIp, uint32_t aGroup) {
  const uint8_t lA = uint8_t(aGroup);
  const uint8_t lB = uint8_t(aGroup >> 8);
  const IPAddress lGroup = {{224, 64, lA, lB}};
  IPAddress lDstIp;
  EthAddress lDstMac;
  if (aType == IGMP_MEMBERSHIP_REPORT) {
    lDstIp = lGroup;
    lDstMac = {{0x01, 0x00, 0x5E, 0x40, lA, lB}};
  } else if (aType == IGMP_LEAVE_GROUP) {
    lDstIp = {{224, 0, 0, 2}};
    lDstMac = {{0x01, 0x00, 0x5E, 0x00, 0x00, 0x02}};
  } else {
    return false;
  }
  IP::Init(aSrcMac, lDstMac, aSrcIp, lDstIp, PROTOCOL_IGMP, IGMP_SIZE, 1, IP_OPT_ROUTER_ALERT,
           sizeof(IP_OPT_ROUTER_ALERT));
  uint8_t* lMessage = GetIPData();
  lMessage[0] = aType;
  lMessage[1] = 0;
  lMessage[2] = 0;
  lMessage[3] = 0;
  memcpy(lMessage + 4, lGroup.mBytes, 4);
  PutBE16(lMessage + 2, CheckSum(lMessage, IGMP_SIZE));
  return true;
}

namespace {

constexpr uint8_t kMagicCookie[4] = {0x63, 0x82, 0x53, 0x63};
constexpr uint8_t kOptionPad = 0;
constexpr uint8_t kOptionEnd = 255;

}  // namespace

Bootp::Bootp(const UDP& aView) : UDP(aView) {
  if (!IsReceivedFrame()) return;
  const uint8_t* lData = GetUDPData();
  uint16_t lSrc = GetUDPSrcPort();
  uint16_t lDst = GetUDPDstPort();
  bool lPorts = (lSrc == BOOTP_CLIENT_PORT && lDst == BOOTP_SERVER_PORT) ||
                (lSrc == BOOTP_SERVER_PORT && lDst == BOOTP_CLIENT_PORT);
  // The size test comes first, so the header bytes are read only when present. It asks for the
  // payload up to the client's hardware address, not for the whole fixed part.
  if (GetUDPDataSize() < BOOTP_CHADDR_END || (lData[0] != 1 && lData[0] != 2) || lData[1] != 1 ||
      lData[2] != 6 || !lPorts) {
    Refuse();
  }
}

IP::IPAddress Bootp::GetBootpYourIpAddr() const {
  IPAddress lAddress;
  memcpy(lAddress.mBytes, GetUDPData() + 16, 4);
  return lAddress;
}

bool Bootp::CmpBootpClientHwAddr(const EthAddress& aAddress) const {
  return memcmp(GetUDPData() + 28, aAddress.mBytes, 6) == 0;
}

// Copies at most aMaximum bytes but returns the option's full length: length 8 with room for 4
// copies 4 and returns 8. Zero means not found or an empty option. The first match wins.
uint8_t Bootp::GetBootpOption(uint8_t aCode, uint8_t* aValue, uint8_t aMaximum) const {
  // The payload as the IP header counts it; a received view keeps that inside the frame.
  uint32_t lIpData = GetIPDataSize();
  if (lIpData < UDP_HEADER_SIZE + BOOTP_FIXED_SIZE + sizeof(kMagicCookie)) return 0;
  const uint8_t* lArea = GetUDPData() + BOOTP_FIXED_SIZE;
  const uint32_t lSize = lIpData - UDP_HEADER_SIZE - BOOTP_FIXED_SIZE;
  if (memcmp(lArea, kMagicCookie, sizeof(kMagicCookie)) != 0) return 0;
  uint32_t lAt = sizeof(kMagicCookie);
  while (lAt < lSize) {
    uint8_t lCode = lArea[lAt];
    if (lCode == kOptionEnd) break;
    if (lCode == kOptionPad) {
      ++lAt;
      continue;
    }
    if (lAt + 2 > lSize) break;
    uint8_t lLength = lArea[lAt + 1];
    if (lAt + 2 + lLength > lSize) break;
    if (lCode == aCode) {
      memcpy(aValue, lArea + lAt + 2, std::min(lLength, aMaximum));
      return lLength;
    }
    lAt += 2 + lLength;
  }
  return 0;
}

void Bootp::Init(const EthAddress& aMac) {
  UDP::Init(aMac, IPAddress{}, BOOTP_CLIENT_PORT, BOOTP_SERVER_PORT, BOOTP_REQUEST_SIZE);
  uint8_t* lData = GetUDPData();
  memset(lData, 0, BOOTP_REQUEST_SIZE);
  lData[0] = 1;
  lData[1] = 1;
  lData[2] = 6;
  memcpy(lData + 28, aMac.mBytes, 6);
  memcpy(lData + BOOTP_FIXED_SIZE, kMagicCookie, sizeof(kMagicCookie));
  lData[BOOTP_FIXED_SIZE + 4] = kOptionEnd;
}

// The reply is a broadcast of the same size as the request. The fixed part is carried over, so
// fields not set below, such as the client's hardware address, come back unchanged; the request's
// options are cleared.
bool Bootp::Init(const EthAddress& aSrcMac, const IPAddress& aSrcIp, const IPAddress& aYourIp,
                 const Bootp& aRequest, uint32_t aBufferSize) {
  if (!aRequest.IsValid()) return false;
  const uint32_t lSize = aRequest.GetUDPDataSize();
  if (kIpOffset + IP_HEADER_SIZE + UDP_HEADER_SIZE + lSize > aBufferSize) return false;
  // Copied aside first: the request may lie where the reply goes.
  uint8_t lFixed[BOOTP_FIXED_SIZE] = {};
  const uint32_t lCopied = std::min(lSize, BOOTP_FIXED_SIZE);
  memcpy(lFixed, aRequest.GetUDPData(), lCopied);
  UDP::Init(aSrcMac, aSrcIp, BOOTP_SERVER_PORT, BOOTP_CLIENT_PORT, lSize);
  uint8_t* lData = GetUDPData();
  memset(lData, 0, lSize);
  memcpy(lData, lFixed, lCopied);
  lData[0] = 2;
  lData[3] = 0;  // hops
  memcpy(lData + 16, aYourIp.mBytes, 4);
  memcpy(lData + 20, aSrcIp.mBytes, 4);
  // The cookie and the end option only where the payload has room for both.
  if (lSize > BOOTP_FIXED_SIZE + sizeof(kMagicCookie)) {
    memcpy(lData + BOOTP_FIXED_SIZE, kMagicCookie, sizeof(kMagicCookie));
    lData[BOOTP_FIXED_SIZE + 4] = kOptionEnd;
  }
  return true;
}
