// Fuzz target of the drivers' header views: the input is one received frame. Every received view is
// laid over it, every accessor read, every BOOTP option looked up, and the builders that copy from a
// received view write into bounded buffers. A datagram also goes through an open UDP port and is read
// back into a small and a large buffer. The frame lives in a buffer of its exact size, so any read
// past it shows under the address sanitizer; a view that accepts the frame must fit in it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DriverIoctl.h"
#include "HeaderViews.h"
#include "UDPManager.h"

    namespace {

  void Require(bool aCondition) {
    if (!aCondition) abort();
  }

  void ReadIp(const IP& aIp, uint32_t aLength) {
    if (!aIp.IsValid()) return;
    Require(aIp.GetSize() <= aLength);
    Require(aIp.GetIPHeaderSize() + aIp.GetIPDataSize() == aIp.GetSize());
    (void)aIp.GetIPProtocol();
    (void)aIp.GetIPSrcAddress();
    (void)aIp.GetIPDstAddress();
  }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize > 65535 + 14) return 0;
  std::vector<uint8_t> lFrame(aData, aData + aSize);
  const uint32_t lLength = uint32_t(aSize);
  const Ethernet lEthernet(lFrame.data(), lLength);
  if (!lEthernet.IsValid()) return 0;
  (void)lEthernet.GetEthProtocol();
  (void)lEthernet.IsEthBroadcast();

  const ARP lArp(lEthernet);
  if (lArp.IsValid()) {
    Require(lArp.GetSize() <= lLength);
    (void)lArp.GetARPOperation();
    (void)lArp.GetARPSrcAddress();
    (void)lArp.CmpARPDstAddress(IP::IPAddress{});
  }

  const IP lIp(lEthernet);
  ReadIp(lIp, lLength);
  // An ICMP error about anything IP: always 70 bytes.
  std::vector<uint8_t> lError(70);
  if (ICMP(lError.data()).Init(3, 3, lIp)) Require(ICMP(lError.data()).GetSize() == 70);

  const ICMP lIcmp(lIp);
  if (lIcmp.IsValid()) {
    (void)lIcmp.GetICMPType();
    std::vector<uint8_t> lReply(256);  // smaller than many requests: those build nothing
    if (ICMP(lReply.data()).Init(lIcmp, uint32_t(lReply.size()))) {
      Require(ICMP(lReply.data()).GetSize() <= lReply.size());
    }
  }
  const IGMP lIgmp(lIp);
  if (lIgmp.IsValid()) (void)lIgmp.GetIGMPType();

  const UDP lUdp(lIp);
  if (!lUdp.IsValid()) return 0;
  Require(lUdp.GetUDPHeaderSize() + lUdp.GetUDPDataSize() <= lLength);
  (void)lUdp.GetUDPSrcPort();
  (void)lUdp.GetUDPDstPort();
  // Only what surely fits the port's queue: a receive with nothing queued would wait.
  if (lUdp.GetSize() <= 4096) {
    UDPManager lPorts;
    Require(lPorts.Open(1, lUdp.GetUDPDstPort()) == QV_STATUS_SUCCESS);
    std::vector<uint8_t> lPayload(65536);
    IP::IPAddress lSource;
    uint16_t lPort;
    for (uint32_t lRoom : {8u, 65536u}) {
      Require(lPorts.ProcessPacket(lUdp));
      uint32_t lLength = lRoom;
      const uint32_t lStatus =
          lPorts.ReceiveFrom(1, lUdp.GetUDPDstPort(), lPayload.data(), &lLength, &lSource, &lPort);
      Require(lLength <= lRoom && (lStatus == QV_STATUS_SUCCESS || lStatus == QV_STATUS_BUFFER_TOO_SMALL));
      if (lStatus == QV_STATUS_SUCCESS) Require(lLength == lUdp.GetUDPDataSize());
    }
  }

  const Bootp lBootp(lUdp);
  if (!lBootp.IsValid()) return 0;
  (void)lBootp.GetBootpOpcode();
  (void)lBootp.GetBootpYourIpAddr();
  (void)lBootp.CmpBootpClientHwAddr(Ethernet::EthAddress{});
  for (uint32_t lCode = 0; lCode < 256; ++lCode) {
    uint8_t lValue[8];
    (void)lBootp.GetBootpOption(uint8_t(lCode), lValue, sizeof(lValue));
  }
  std::vector<uint8_t> lReply(400);
  if (Bootp(lReply.data())
          .Init(Ethernet::EthAddress{}, IP::IPAddress{}, IP::IPAddress{}, lBootp, uint32_t(lReply.size()))) {
    Require(Bootp(lReply.data()).GetSize() <= lReply.size());
  }
  return 0;
}
