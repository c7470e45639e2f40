// LinkUDP: one UDP socket of the kit bound to a network adapter's address (or to any address), with an
// optional multicast group and device peer, timed receives; and the adapter lookups of the socket mode.
#pragma once

#include <qvp/visibility.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <mutex>

#include "QvAdapterID.h"
#include "QvGate.h"
#include "QvString.h"

class QV_INTERNAL LinkUDP : public QvObject {
 public:
  // aBroadcast: the socket may send to broadcast addresses. aConnected: Connect ties the socket to the
  // device address, so it receives from that peer only.
  LinkUDP(bool aBroadcast, bool aConnected);
  virtual ~LinkUDP();
  LinkUDP(const LinkUDP&) = delete;
  LinkUDP& operator=(const LinkUDP&) = delete;

  // Group joined by the next Connect when aJoin is set; an empty text means no group.
  void SetMulticastGroup(const QvString& aGroup, bool aJoin);
  // For discovery and address assignment: the next Open or Connect binds to any address on the
  // adapter's interface instead of to the adapter's address, so that the socket also hears datagrams
  // sent to the broadcast address and its broadcasts leave through that interface.
  void SetInterfaceBound(bool aInterfaceBound) { mInterfaceBound = aInterfaceBound; }
  // For the links to a device: an empty datagram is a legal UDP datagram, not a closed socket. When set,
  // the receives skip it and wait on for the rest of their time-out, so that one empty datagram from the
  // device's address fails nothing; without it they fail with "Socket closed".
  void SetIgnoreEmptyDatagrams(bool aIgnore) { mIgnoreEmpty = aIgnore; }

  // An unconnected socket bound to the adapter's address (any address for the invalid identifier).
  void Open(const QvAdapterID& aAdapter, uint32_t aReceiveBufferSize, uint16_t aHostPort);
  // The socket for talking to one device; a host port of 0 lets the system choose. When it is connected,
  // an ICMP error (a port-unreachable of a device gone) fails its next receive only when the datagram the
  // error quotes is one this socket sent to the device: its start is one of the last ones sent, and for a
  // port-unreachable the device's address sent the error. Others are dropped, as is every error the
  // system counts as passing (a time exceeded, a network unreachable).
  void Connect(const QvAdapterID& aAdapter, const char* aAddress, uint16_t aDevicePort,
               uint32_t aReceiveBufferSize, uint16_t aHostPort);
  // Leaves the group and closes the socket; nothing when it is not open.
  void Disconnect();
  bool IsOpen() const { return mSocket >= 0; }

  uint16_t GetHostPort() const;
  // Bytes waiting in the socket; 0 when the query fails.
  uint32_t GetPendingSize() const;
  // Whether a datagram waits in the socket, an empty one too (GetPendingSize counts that as nothing).
  bool IsDatagramWaiting() const;

  // One datagram of at most aSize bytes (a longer one is cut to aSize); 0 when none came within aTimeout
  // milliseconds (0 polls). aFlags are the system's receive flags. An empty datagram fails with
  // QV_RESULT_ABORTED "Socket closed", or is skipped (SetIgnoreEmptyDatagrams).
  uint32_t Receive(void* aBuffer, uint32_t aSize, uint32_t aTimeout, int aFlags = 0);
  uint32_t ReceiveFrom(void* aBuffer, uint32_t aSize, uint32_t aTimeout, sockaddr_in* aFrom);
  // Every datagram already queued, up to aCount, in one system call: into the buffers of aMessages
  // (one iovec each, set by the caller; msg_len tells each datagram's size, cut to its buffer). Waits at
  // most aTimeout milliseconds only when none is queued; 0 when none came. Empty datagrams are left in
  // the batch with msg_len 0 when they are skipped (SetIgnoreEmptyDatagrams), and a batch of nothing
  // else waits on for the rest of the time-out; otherwise the datagrams come one per call and an empty
  // one fails with "Socket closed", as for Receive. With aGatherUs, the datagrams of a stream under way
  // are let gather that many microseconds first (never longer than aTimeout), so that one wake-up takes
  // many of them instead of the first one or two.
  uint32_t ReceiveMany(mmsghdr* aMessages, uint32_t aCount, uint32_t aTimeout, uint32_t aGatherUs = 0);

  // To the device address given to Connect.
  void Send(const void* aBuffer, uint32_t aSize);
  void SendTo(const void* aBuffer, uint32_t aSize, const char* aAddress, uint16_t aPort);
  // The datagrams of aMessages (their iovecs set by the caller) to the device address, in as few system
  // calls as the system takes; fails as Send.
  void SendMany(mmsghdr* aMessages, uint32_t aCount);
  // Raises the socket's receive buffer to aSize bytes when it is smaller, as far as the system allows
  // (net.core.rmem_max caps what a user may ask for). The size the socket has afterwards; 0 when closed.
  uint32_t GrowReceiveBuffer(uint32_t aSize);

  // The system's adapters, read afresh at each call. Addresses and masks are the bytes a, b, c, d of
  // the dotted text in memory order.
  static bool GetAdapterID(uint32_t aIndex, QvAdapterID& aAdapterID);
  static bool GetAdapterAddress(const QvAdapterID& aAdapterID, uint32_t* aAddress);
  static bool GetAdapterSubnetMask(const QvAdapterID& aAdapterID, uint32_t* aMask);

 private:
  // Steps shared by Open and Connect: the adapter's address, a new socket bound to it and the host port.
  void Bind(const QvAdapterID& aAdapter, uint16_t aHostPort);
  void SetReceiveBufferSize(uint32_t aReceiveBufferSize);
  // For the waiting batch receive; with the gate held.
  void SetReceiveTimeout(uint32_t aMs);
  uint32_t ReceiveDatagram(void* aBuffer, uint32_t aSize, uint32_t aTimeout, int aFlags, sockaddr_in* aFrom);
  // The membership of the group that faces aDevice: on the adapter's address or interface when one was
  // given, else on the address the system reaches the device from.
  ip_mreqn MembershipFacing(const sockaddr_in& aDevice) const;
  // Kept for each datagram sent to the device, for telling an ICMP error about it from a forged one.
  void RememberSent(const msghdr& aMessage);
  // After a receive failed with aError on a connected socket: the ICMP errors waiting in the socket's
  // error queue are read, and the failure stands (its error is returned) only when one of them answers
  // a datagram this socket sent to the device; 0 when none does, and the receive goes on. A failure
  // with no ICMP error behind it stands as it is.
  int ErrorThatStands(int aError);
  // After a send failed: true when the failure was an ICMP error that does not stand, so that the
  // datagram is sent again; otherwise errno holds the failure.
  bool SendAgain();

  // The start of each of the last datagrams sent to the device (the ring's oldest is overwritten).
  static constexpr uint32_t SENT_HEAD = 64;
  static constexpr uint32_t SENT_KEPT = 64;
  struct SentDatagram {
    uint32_t mSize = 0;  // the whole datagram's size; SENT_HEAD bytes of it at most are kept
    uint8_t mHead[SENT_HEAD] = {};
  };

  int mSocket;
  // Held across the wait and the read of a receive, so one thread receives at a time. Sends do not take
  // it. Taken after the command link's gate when both are held.
  QvGate mGate;
  bool mBroadcast;
  bool mConnected;
  bool mInterfaceBound;
  bool mIgnoreEmpty;
  // The socket's receive time-out in milliseconds as last set; 0: none (a receive waits for ever).
  uint32_t mReceiveTimeout;
  QvString mGroup;
  bool mJoin;
  // The group membership the socket holds, left again by Disconnect.
  bool mJoined;
  ip_mreqn mMembership;
  // The adapter's interface, for a socket bound to it (SetInterfaceBound); 0 otherwise.
  int mInterfaceIndex;
  sockaddr_in mLocalAddress;
  sockaddr_in mDeviceAddress;
  // Sends come from other threads than the receive that reads the ring.
  std::mutex mSentLock;
  std::array<SentDatagram, SENT_KEPT> mSent;
  uint32_t mSentNext = 0;
  uint32_t mSentCount = 0;
  // The ICMP errors read from the error queue and not yet matched with the failure that reported them,
  // and the error of one that answered a datagram sent (0: none), reported by the next failure.
  std::mutex mErrorLock;
  uint32_t mIcmpErrors = 0;
  int mIcmpStands = 0;
};
