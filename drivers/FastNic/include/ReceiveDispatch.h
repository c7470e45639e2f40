// ReceiveDispatch: what the performance driver does with each frame the receive pass hands it while no
// connection claims the sender, and the small answers it sends by itself. The adapter is taken away
// from the system's network stack, so ARP requests for the host address, echo requests, IGMP queries
// and BOOTP requests of devices are answered here; UDP to a port nobody holds gets a port-unreachable
// quoting it, limited as the system limits its own (see IcmpErrorAllowed). Where a frame goes beyond that
// (the UDP manager, the engine connections, the discovery and ICMP queues, the DHCP client, the joined
// groups) is the device's, reached through the hooks.
//
// The transmit idle timer is a deadline on the clock in force: every answer sent restarts it, and the
// engine thread calls RunIdleTimer when it has passed, which broadcasts one ARP announcement.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "HeaderViews.h"
#include "NameServer.h"

class ReceiveDispatch {
 public:
  // Host ports of the device protocol.
  static constexpr uint16_t kAnswerPort = 2;
  static constexpr uint16_t kDiscoveryPort = 5;
  static constexpr uint16_t kInterruptPort = 6;
  static constexpr uint8_t kIcmpEcho = 8;
  static constexpr uint8_t kIcmpUnreachable = 3;
  static constexpr uint8_t kIcmpPortUnreachable = 3;
  static constexpr uint32_t kIdleMs = 60000;
  // The port-unreachables' limits, the system's defaults: per destination one a second with a burst of
  // six; in all at most 1000 a second with a burst of 50.
  static constexpr int64_t kIcmpErrorInterval100ns = 10000000;
  static constexpr int64_t kIcmpErrorBurst = 6;
  static constexpr int64_t kIcmpErrorsPerSecond = 1000;
  static constexpr int64_t kIcmpErrorGlobalBurst = 50;
  // Room for the largest answer (an echo reply as big as the request).
  static constexpr uint32_t kTxBufferSize = 1536;

  // What the connection of the sending device did with a datagram.
  enum class ConnectionResult {
    kNoConnection,  // no connection knows the sender
    kTaken,         // it went to the connection (or was dropped by its rules)
    kStop,          // it went to a data channel and completed a request: the ring pass ends after it
    kUnreachable,   // it was for a data channel of a group the connection does not have
    kOfferPorts,    // the open ports, then the engine connections, then a port-unreachable
    kBootpRequest,  // a BOOTP request of the connection's device
  };

  struct Hooks {
    // The connections' rules, offered every datagram first.
    std::function<ConnectionResult(const UDP& aDatagram)> mConnectionUdp = {};
    // Sends a built frame; false when no transmit buffer was free (the answer is then lost).
    std::function<bool(const uint8_t* aFrame, uint32_t aSize)> mSend = {};
    // The engine connections, offered every datagram first: true when one took it.
    std::function<bool(const UDP& aDatagram)> mOfferEngines = {};
    // The UDP manager's open ports, for ports the driver has no rule of its own for.
    std::function<bool(const UDP& aDatagram)> mOfferUdp = {};
    // The engine connections for ICMP other than echo: true when one took it.
    std::function<bool(const ICMP& aMessage)> mOfferIcmp = {};
    // The ARP manager, for replies (an address being resolved).
    std::function<void(const ARP& aReply)> mArpReply = {};
    // The discovery queue (the whole frame).
    std::function<void(const uint8_t* aFrame, uint32_t aSize)> mDiscovery = {};
    // The ICMP queue (the message from its ICMP header on).
    std::function<void(const uint8_t* aMessage, uint32_t aSize)> mIcmpQueue = {};
    // The DHCP client, for BOOTP replies to port 68 while it is on.
    std::function<void(const Bootp& aAnswer)> mDhcpAnswer = {};
    // The multicast groups the connections have joined (their group values).
    std::function<std::vector<uint32_t>()> mJoinedGroups = {};
    // A device asked for its address (it has just started).
    // (the connections take it, and the address to answer with, if any, comes back).
    std::function<std::optional<IP::IPAddress>(const Bootp& aRequest)> mBootpRequest = {};
  };

  ReceiveDispatch(NameServer& aNameServer, Hooks aHooks);

  void SetAdapterMac(const Ethernet::EthAddress& aMac);
  // The host address on the adapter; none: no ARP answer or announcement is sent.
  void SetHostAddress(std::optional<IP::IPAddress> aAddress);
  std::optional<IP::IPAddress> HostAddress() const;
  void SetDhcpClientEnabled(bool aEnabled) { mDhcpClientEnabled = aEnabled; }
  void SetDhcpEnabled(bool aEnabled) { mDhcpEnabled = aEnabled; }

  // One received frame of aSize bytes (the views check it; nothing is read past it). True when the
  // frame completed a receive request and the ring pass is to end after it. A frame of an EtherType
  // other than IPv4 and ARP, or an IPv4 packet of a protocol other than UDP, ICMP and IGMP, is dropped
  // with a trace line.
  bool ProcessEthernet(uint8_t* aFrame, uint32_t aSize);

  // The ARP announcement: a broadcast reply from the adapter MAC and the host address.
  void SendArpAnnouncement();
  // The IGMPv2 membership report for aGroup, from the adapter MAC and the host address: a driver
  // status, QV_STATUS_NOT_CONNECTED (nothing sent) without a host address, QV_STATUS_LINK_DOWN when no
  // transmit buffer was free. A failure leaves a trace line naming its status.
  uint32_t SendIgmpReport(uint32_t aGroup);
  // Something was sent: the announcement waits another minute.
  void RestartIdleTimer();
  // The clock time (100-ns units) the idle timer expires at.
  int64_t IdleDue() const;
  // The announcement when the idle deadline has passed on the clock in force (true), re-armed.
  bool RunIdleTimer();

 private:
  bool ProcessIp(const IP& aIp);
  bool ProcessUdp(const UDP& aUdp);
  void ProcessArp(const Ethernet& aFrame);
  void ProcessIcmp(const ICMP& aIcmp);
  void ProcessIgmp();
  void ProcessBootpRequest(const UDP& aUdp);
  void SendArpAnswer(const ARP& aRequest);
  // The adapter's MAC and host address, read together; false without a host address.
  bool MacAndHost(Ethernet::EthAddress* aMac, IP::IPAddress* aHost) const;
  void SendIcmpError(const IP& aOffending);
  // Whether one more port-unreachable may go to aTo now: a sender of junk gets a few answers, not one
  // per datagram (the system's token buckets: a destination's fills by one a second up to the burst,
  // the common one by 1000 a second up to 50).
  bool IcmpErrorAllowed(const IP::IPAddress& aTo);
  void SendBootpAnswer(const Bootp& aRequest, const IP::IPAddress& aAddress);
  // False when no transmit buffer was free (nothing sent).
  bool Send(const uint8_t* aFrame, uint32_t aSize);

  NameServer& mNameServer;
  Hooks mHooks;
  mutable std::mutex mLock;
  Ethernet::EthAddress mMac = {};
  std::optional<IP::IPAddress> mHost;
  bool mDhcpClientEnabled = false;
  bool mDhcpEnabled = false;
  int64_t mIdleDue;

  // The port-unreachables' buckets: the destinations answered last (the oldest one gives way), and the
  // common one.
  struct IcmpDestination {
    uint32_t mAddress = 0;
    int64_t mLast = 0;    // clock time of the last fill
    int64_t mTokens = 0;  // in clock units, kIcmpErrorInterval100ns per answer
    bool mUsed = false;
  };
  static constexpr size_t kIcmpDestinations = 16;
  std::mutex mIcmpLock;
  IcmpDestination mIcmpDestinations[kIcmpDestinations];
  int64_t mIcmpCredit = kIcmpErrorGlobalBurst;
  int64_t mIcmpCreditFilled;
};
