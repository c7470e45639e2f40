// Header views: checks of received frames and the fields of frames being built.
#include "HeaderViews.h"

#include <atomic>

namespace {

// One identification counter serves every IP header the driver builds; it starts at 1. Atomic, so
// that two headers built at once never tear it (they may still get the same value).
std::atomic<uint16_t> gIpSequence{1};

uint16_t GetBE16(const uint8_t* aBytes) { return uint16_t((aBytes[0] << 8) | aBytes[1]); }

void PutBE16(uint8_t* aBytes, uint16_t aValue) {
  aBytes[0] = uint8_t(aValue >> 8);
  aBytes[1] = uint8_t(aValue);
}

constexpr uint32_t kIpOffset = Ethernet::ETH_HEADER_SIZE;

}  // namespace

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

IP::IP(const Ethernet& aView) : Ethernet(aView) {
  if (mReceived && mRawFrame != nullptr && !Check()) mRawFrame = nullptr;
}

IP::IP(uint8_t* aRawFrame) : Ethernet(aRawFrame) {}

bool IP::Check() const {
  if (mLength < kIpOffset + IP_HEADER_SIZE) return false;
  if (GetEthProtocol() != TYPE_IPV4 || mRawFrame[kIpOffset] < 0x45) return false;
  uint32_t lTotal = GetBE16(mRawFrame + kIpOffset + 2);
  uint32_t lHeader = 4u * (mRawFrame[kIpOffset] & 0x0F);
  return lTotal >= IP_HEADER_SIZE && lTotal >= lHeader && kIpOffset + lTotal <= mLength;
}

uint32_t IP::GetSize() const { return kIpOffset + GetBE16(mRawFrame + kIpOffset + 2); }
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

void IP::SetIpDataSize(uint32_t aSize, uint32_t aMoreSize) {
  PutBE16(mRawFrame + kIpOffset + 2, uint16_t(aSize + aMoreSize + IP_HEADER_SIZE));
}

void IP::SetIpSequence() {
  PutBE16(mRawFrame + kIpOffset + 4, gIpSequence.fetch_add(1, std::memory_order_relaxed));
  mRawFrame[kIpOffset + 10] = 0;
  mRawFrame[kIpOffset + 11] = 0;
}

void IP::ComputeIpCheckSum() {
  PutBE16(mRawFrame + kIpOffset + 10, CheckSum(mRawFrame + kIpOffset, 4u * (mRawFrame[kIpOffset] & 0x0F)));
}

void IP::InitConstFields(uint32_t aOptionsLength, uint8_t aTTL, uint8_t aProtocol) {
  memset(mRawFrame + kIpOffset, 0, IP_HEADER_SIZE);
  mRawFrame[kIpOffset] = uint8_t(0x45 + aOptionsLength / 4);
  mRawFrame[kIpOffset + 8] = aTTL;
  mRawFrame[kIpOffset + 9] = aProtocol;
  Ethernet::InitConstFields(TYPE_IPV4);
}

uint16_t IP::CheckSum(const uint8_t* aData, uint32_t aSize) {
  uint32_t lSum = 0;
  uint32_t i = 0;
  for (; i + 1 < aSize; i += 2) lSum += uint32_t((aData[i] << 8) | aData[i + 1]);
  if (i < aSize) lSum += uint32_t(aData[i] << 8);
  while ((lSum >> 16) != 0) lSum = (lSum & 0xFFFF) + (lSum >> 16);
  return uint16_t(~lSum);
}

UDP::UDP(const IP& aView) : IP(aView) {
  if (mReceived && mRawFrame != nullptr && !Check()) mRawFrame = nullptr;
}

UDP::UDP(uint8_t* aRawFrame) : IP(aRawFrame) {}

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

void UDP::SetUdpDataSize(uint32_t aSize) {
  PutBE16(GetIPData() + 4, uint16_t(aSize + UDP_HEADER_SIZE));
  SetIpDataSize(aSize, UDP_HEADER_SIZE);
}

void UDP::SetUdpCheckSum(uint16_t aValue) { PutBE16(GetIPData() + 6, aValue); }

void UDP::InitConstFields() {
  IP::InitConstFields(0, 128, PROTOCOL_UDP);
  SetUdpCheckSum(0);
}

ICMP::ICMP(const IP& aView) : IP(aView) {
  if (mReceived && mRawFrame != nullptr &&
      (GetIPProtocol() != PROTOCOL_ICMP || GetIPDataSize() < ICMP_HEADER_SIZE)) {
    mRawFrame = nullptr;
  }
}
