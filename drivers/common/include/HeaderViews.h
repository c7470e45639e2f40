// Protocol header views: small classes laid over a frame in memory (Ethernet II, IPv4, ARP, UDP, ICMP,
// IGMP, BOOTP) that read a received frame in place and build outgoing frames in a transmit buffer
// without copying the payload.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <cstring>

// A 16-bit field in network order, read or written byte by byte.
inline uint16_t GetBE16(const uint8_t* aBytes) { return uint16_t((aBytes[0] << 8) | aBytes[1]); }

inline void PutBE16(uint8_t* aBytes, uint16_t aValue) {
  aBytes[0] = uint8_t(aValue >> 8);
  aBytes[1] = uint8_t(aValue);
}

class QV_INTERNAL Ethernet {
 public:
  struct EthAddress {
    uint8_t mBytes[6];
    bool operator==(const EthAddress& aOther) const { return memcmp(mBytes, aOther.mBytes, 6) == 0; }
  };

  static constexpr uint32_t ETH_HEADER_SIZE = 14;
  // The type as it stands in the frame, read as a 16-bit value with the first byte in the low half.
  static constexpr uint16_t TYPE_IPV4 = 0x0008;
  static constexpr uint16_t TYPE_ARP = 0x0608;
  static constexpr EthAddress ETH_BROADCAST = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

  // A view for building (nothing is checked).
  explicit Ethernet(uint8_t* aRawFrame = nullptr);
  // A view over a received frame of aLength bytes: the derived views check their headers against it,
  // so that no length field read from the wire leads past the frame.
  Ethernet(uint8_t* aRawFrame, uint32_t aLength);
  virtual ~Ethernet() = default;

  // The frame length from the Ethernet header on.
  virtual uint32_t GetSize() const { return ETH_HEADER_SIZE; }

  void InitRawPointer(uint8_t* aRawFrame);
  bool IsValid() const { return mRawFrame != nullptr; }
  uint8_t* GetRawFrame() const { return mRawFrame; }

  uint32_t GetEthHeaderSize() const { return ETH_HEADER_SIZE; }
  EthAddress GetEthDstAddress() const;
  EthAddress GetEthSrcAddress() const;
  void SetEthDstAddress(const EthAddress& aAddress);
  void SetEthSrcAddress(const EthAddress& aAddress);
  uint16_t GetEthProtocol() const;
  bool IsEthBroadcast() const;
  void InitConstFields(uint16_t aType);
  void Init(const EthAddress& aSource, const EthAddress& aDestination, uint16_t aType);
  // To the broadcast address.
  void Init(const EthAddress& aSource, uint16_t aType);

 protected:
  // A received view that failed its check becomes invalid.
  void Refuse() { mRawFrame = nullptr; }
  bool IsReceivedFrame() const { return mReceived && mRawFrame != nullptr; }

  uint8_t* mRawFrame;
  bool mReceived;
  uint32_t mLength;  // of a received frame
};

class QV_INTERNAL IP : public Ethernet {
 public:
  // Four bytes in network order; as a 32-bit value, the first octet is the lowest byte (as in a
  // socket address on this host).
  struct IPAddress {
    uint8_t mBytes[4];
    static IPAddress FromValue(uint32_t aValue) {
      IPAddress lAddress;
      memcpy(lAddress.mBytes, &aValue, 4);
      return lAddress;
    }
    uint32_t Value() const {
      uint32_t lValue;
      memcpy(&lValue, mBytes, 4);
      return lValue;
    }
    bool operator==(const IPAddress& aOther) const { return memcmp(mBytes, aOther.mBytes, 4) == 0; }
  };

  static constexpr uint32_t IP_HEADER_SIZE = 20;
  static constexpr uint8_t PROTOCOL_ICMP = 1;
  static constexpr uint8_t PROTOCOL_IGMP = 2;
  static constexpr uint8_t PROTOCOL_UDP = 17;
  static constexpr uint8_t IP_OPT_ROUTER_ALERT[4] = {0x94, 0x04, 0x00, 0x00};
  static constexpr IPAddress IP_BROADCAST = {{0xFF, 0xFF, 0xFF, 0xFF}};

  // A received view is checked: the Ethernet type IPv4, version 4 with a header of at least 20 bytes,
  // header and total length within the received frame (padding after the datagram is allowed), and
  // no fragment (we never reassemble). Anything else makes it invalid. A view made from an invalid
  // view is invalid.
  explicit IP(const Ethernet& aView);
  // A received view over a stored frame of aLength bytes (a queued datagram read again), checked at
  // once. The view only reads through it.
  IP(const uint8_t* aRawFrame, uint32_t aLength) : IP(Ethernet(const_cast<uint8_t*>(aRawFrame), aLength)) {}
  // A view for building.
  explicit IP(uint8_t* aRawFrame);

  uint32_t GetSize() const override;
  // The offset of the IP payload in the frame.
  uint32_t GetIPHeaderSize() const;
  uint8_t* GetIPData() const { return mRawFrame + GetIPHeaderSize(); }
  uint32_t GetIPDataSize() const;
  uint8_t GetIPProtocol() const { return mRawFrame[23]; }
  IPAddress GetIPSrcAddress() const;
  IPAddress GetIPDstAddress() const;
  void SetIpSrcAddress(const IPAddress& aAddress);
  void SetIpDstAddress(const IPAddress& aAddress);
  // Total length = a + b + 20.
  void SetIpDataSize(uint32_t aSize, uint32_t aMoreSize);
  // Identification from the shared counter; the checksum field is zeroed for ComputeIpCheckSum.
  void SetIpSequence();
  void ComputeIpCheckSum();
  // Zeroes the 20 header bytes, then version and IHL, TTL, protocol and the Ethernet type.
  void InitConstFields(uint32_t aOptionsLength, uint8_t aTTL, uint8_t aProtocol);

  // A whole header: total length = data size + options length + 20, identification from the counter,
  // no fragment, the options after the 20 fixed bytes, then the header checksum.
  void Init(const EthAddress& aSrcMac, const EthAddress& aDstMac, const IPAddress& aSrcIp,
            const IPAddress& aDstIp, uint8_t aProtocol, uint32_t aDataSize, uint8_t aTTL,
            const uint8_t* aOptions, uint32_t aOptionsLength);
  // A broadcast to 255.255.255.255 with TTL 128 and no options.
  void Init(const EthAddress& aSrcMac, const IPAddress& aSrcIp, uint8_t aProtocol, uint32_t aDataSize);

  // The Internet checksum (ones' complement of the ones' complement sum of 16-bit words; an odd last
  // byte is summed with a zero byte after it), as the value to store big-endian.
  static uint16_t CheckSum(const uint8_t* aData, uint32_t aSize);

 private:
  bool Check() const;
};

class QV_INTERNAL UDP : public IP {
 public:
  static constexpr uint32_t UDP_HEADER_SIZE = 8;

  // A received view is checked: IP protocol 17 and a UDP length above 8 that fits the IP payload.
  explicit UDP(const IP& aView);
  explicit UDP(uint8_t* aRawFrame);

  // The IP header (TTL 128, no options), ports, UDP length = data size + 8, checksum 0.
  void Init(const EthAddress& aSrcMac, const EthAddress& aDstMac, const IPAddress& aSrcIp,
            const IPAddress& aDstIp, uint16_t aSrcPort, uint16_t aDstPort, uint32_t aDataSize);
  // A broadcast.
  void Init(const EthAddress& aSrcMac, const IPAddress& aSrcIp, uint16_t aSrcPort, uint16_t aDstPort,
            uint32_t aDataSize);

  uint16_t GetUDPSrcPort() const;
  uint16_t GetUDPDstPort() const;
  uint32_t GetUDPDataSize() const;
  // The offset of the UDP payload in the frame.
  uint32_t GetUDPHeaderSize() const { return GetIPHeaderSize() + UDP_HEADER_SIZE; }
  uint8_t* GetUDPData() const { return mRawFrame + GetUDPHeaderSize(); }
  void SetUdpSrcPort(uint16_t aPort);
  void SetUdpDstPort(uint16_t aPort);
  // UDP length n + 8, IP total length n + 28.
  void SetUdpDataSize(uint32_t aSize);
  void SetUdpCheckSum(uint16_t aValue);
  // No options, TTL 128, protocol 17; the UDP checksum 0 (not computed).
  void InitConstFields();

 private:
  bool Check() const;
};

class QV_INTERNAL ICMP : public IP {
 public:
  static constexpr uint32_t ICMP_HEADER_SIZE = 8;
  static constexpr uint8_t ICMP_ECHO_REPLY = 0;

  // A received view is checked: IP protocol 1 and the 8-byte ICMP header inside the IP payload.
  explicit ICMP(const IP& aView);
  explicit ICMP(uint8_t* aRawFrame) : IP(aRawFrame) {}

  uint8_t GetICMPType() const { return GetIPData()[0]; }
  uint8_t GetICMPCode() const { return GetIPData()[1]; }

  // An error message about aOffending (a received IP view or one being built): addresses swapped, the
  // first 28 bytes of the offending datagram (fewer when it is shorter, the rest zero). 70 bytes.
  // False, building nothing, for an invalid view.
  bool Init(uint8_t aType, uint8_t aCode, const IP& aOffending);
  // The echo reply to aRequest, its whole message copied. Builds nothing and returns false when the
  // reply would not fit the aBufferSize bytes of this view's buffer (or aRequest is invalid).
  bool Init(const ICMP& aRequest, uint32_t aBufferSize);
  // The checksum over the IP payload.
  void ComputeIcmpCheckSum();
};

class QV_INTERNAL ARP : public Ethernet {
 public:
  static constexpr uint32_t ARP_HEADER_SIZE = 28;
  static constexpr uint32_t ARP_FRAME_SIZE = ETH_HEADER_SIZE + ARP_HEADER_SIZE;
  // As they stand in the frame, read with the first byte in the low half.
  static constexpr uint16_t ARP_REQUEST = 0x0100;
  static constexpr uint16_t ARP_REPLY = 0x0200;

  // A received view is checked: 42 bytes, hardware type 1, protocol IPv4, lengths 6 and 4, operation 1
  // or 2. The Ethernet type is left to the caller.
  explicit ARP(const Ethernet& aView);
  explicit ARP(uint8_t* aRawFrame) : Ethernet(aRawFrame) {}

  uint32_t GetSize() const override { return ARP_FRAME_SIZE; }
  uint32_t GetARPHeaderSize() const { return ARP_FRAME_SIZE; }
  uint16_t GetARPOperation() const;
  // The sender's protocol address.
  IP::IPAddress GetARPSrcAddress() const;
  // The target protocol address equals aAddress.
  bool CmpARPDstAddress(const IP::IPAddress& aAddress) const;

  // Every form writes 60 bytes (the 42 of the frame and 18 zero bytes the adapter pads with). The
  // first two broadcast; the first leaves the target IP zero.
  void Init(uint16_t aOperation, const EthAddress& aSrcMac, const IP::IPAddress& aSrcIp);
  void Init(uint16_t aOperation, const EthAddress& aSrcMac, const IP::IPAddress& aSrcIp,
            const IP::IPAddress& aDstIp);
  void Init(uint16_t aOperation, const EthAddress& aSrcMac, const EthAddress& aDstMac,
            const IP::IPAddress& aSrcIp, const IP::IPAddress& aDstIp);
};

class QV_INTERNAL IGMP : public IP {
 public:
  static constexpr uint32_t IGMP_SIZE = 8;
  static constexpr uint8_t IGMP_MEMBERSHIP_REPORT = 0x16;
  static constexpr uint8_t IGMP_LEAVE_GROUP = 0x17;

  // A received view is checked: IP protocol 2 and 8 bytes of IP payload.
  explicit IGMP(const IP& aView);
  explicit IGMP(uint8_t* aRawFrame) : IP(aRawFrame) {}

  uint8_t GetIGMPType() const { return GetIPData()[0]; }
  // A report or leave message for the group 224.64.a.b (a the low byte of aGroup, b the next), with
  // the router alert option and TTL 1. Other types build nothing and return false.
  bool Init(uint8_t aType, const EthAddress& aSrcMac, const IPAddress& aSrcIp, uint32_t aGroup);
};

class QV_INTERNAL Bootp : public UDP {
 public:
  static constexpr uint32_t BOOTP_FIXED_SIZE = 236;    // up to the options (vendor area)
  static constexpr uint32_t BOOTP_CHADDR_END = 44;     // the fixed fields a received view reads
  static constexpr uint32_t BOOTP_REQUEST_SIZE = 300;  // the payload of our request
  static constexpr uint16_t BOOTP_SERVER_PORT = 67;
  static constexpr uint16_t BOOTP_CLIENT_PORT = 68;

  // A received view is checked: op 1 or 2, htype 1, hlen 6, ports 68 -> 67 or 67 -> 68, and the fixed
  // fields through chaddr inside the UDP payload.
  explicit Bootp(const UDP& aView);
  explicit Bootp(uint8_t* aRawFrame) : UDP(aRawFrame) {}

  uint8_t GetBootpOpcode() const { return GetUDPData()[0]; }
  IPAddress GetBootpYourIpAddr() const;
  bool CmpBootpClientHwAddr(const EthAddress& aAddress) const;
  // The length of the first option aCode (0 when there is none, or no magic cookie); its value, at
  // most aMaximum bytes, goes to aValue. An option whose value does not lie wholly inside the area
  // ends the walk.
  uint8_t GetBootpOption(uint8_t aCode, uint8_t* aValue, uint8_t aMaximum) const;

  // Our request: 300 payload bytes broadcast from 0.0.0.0:68 to port 67 (frame of 342 bytes).
  void Init(const EthAddress& aMac);
  // The reply to aRequest, of the request's payload size, broadcast from aSrcIp:67 to port 68. Builds
  // nothing and returns false when it would not fit the aBufferSize bytes of this view's buffer (or
  // aRequest is invalid).
  bool Init(const EthAddress& aSrcMac, const IPAddress& aSrcIp, const IPAddress& aYourIp,
            const Bootp& aRequest, uint32_t aBufferSize);
};
