// Protocol header views: small classes laid over a frame in memory (Ethernet II, IPv4, UDP, ICMP) that
// read a received frame in place and build outgoing frames in a transmit buffer without copying the
// payload. Only what the image sender needs is here.
#pragma once

#include <cstdint>
#include <cstring>

class Ethernet {
 public:
  struct EthAddress {
    uint8_t mBytes[6];
    bool operator==(const EthAddress& aOther) const { return memcmp(mBytes, aOther.mBytes, 6) == 0; }
  };

  static constexpr uint32_t ETH_HEADER_SIZE = 14;
  // The type as it stands in the frame, read as a 16-bit value with the first byte in the low half.
  static constexpr uint16_t TYPE_IPV4 = 0x0008;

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

 protected:
  uint8_t* mRawFrame;
  bool mReceived;
  uint32_t mLength;  // of a received frame
};

class IP : public Ethernet {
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
  static constexpr uint8_t PROTOCOL_UDP = 17;

  // A received view is checked: an Ethernet type other than IPv4, a first header byte below 0x45 or a
  // total length below 20 (or past the frame) make it invalid. A view made from an invalid view is
  // invalid.
  explicit IP(const Ethernet& aView);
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

  // The Internet checksum (ones' complement of the ones' complement sum of 16-bit words; an odd last
  // byte is summed with a zero byte after it), as the value to store big-endian.
  static uint16_t CheckSum(const uint8_t* aData, uint32_t aSize);

 private:
  bool Check() const;
};

class UDP : public IP {
 public:
  static constexpr uint32_t UDP_HEADER_SIZE = 8;

  // A received view is checked: IP protocol 17 and a UDP length above 8 that fits the IP payload.
  explicit UDP(const IP& aView);
  explicit UDP(uint8_t* aRawFrame);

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

class ICMP : public IP {
 public:
  static constexpr uint32_t ICMP_HEADER_SIZE = 8;

  // A received view is checked: IP protocol 1.
  explicit ICMP(const IP& aView);

  uint8_t GetICMPType() const { return GetIPData()[0]; }
  uint8_t GetICMPCode() const { return GetIPData()[1]; }
};
