// LinkUDP over POSIX sockets: bind, multicast membership, connect, timed receive, send; and the
// adapter lookups over a fresh AdapterTable.
#include "LinkUDP.h"

#include <linux/errqueue.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <qvp/clock.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include "AdapterTable.h"
#include "AddressText.h"
#include "QvErrorInfo.h"

namespace {

// The invalid identifier names no adapter: a socket opened for it is bound to every local address.
const QvAdapterID& AnyAdapter() {
  static const QvAdapterID lAny;
  return lAny;
}

uint32_t OSError() { return uint32_t(errno); }

// Whole milliseconds left before aDeadline, rounded up, as poll takes them.
int WaitMs(qvp::Deadline& aDeadline) {
  int64_t lMs = (aDeadline.Remaining100ns() + 9999) / 10000;
  return lMs > int64_t(INT_MAX) ? INT_MAX : int(lMs);
}

// The ICMP errors that end a connected socket's receives when nothing asks for the error queue (the
// system's hard errors): a port or protocol unreachable, a destination unknown or prohibited, a
// parameter problem. Any other (a network or host unreachable, a time exceeded) may pass and ends
// nothing.
bool IsHardIcmpError(uint8_t aType, uint8_t aCode) {
  if (aType == ICMP_PARAMETERPROB) return true;
  if (aType != ICMP_DEST_UNREACH) return false;
  switch (aCode) {
    case ICMP_PROT_UNREACH:
    case ICMP_PORT_UNREACH:
    case ICMP_NET_UNKNOWN:
    case ICMP_HOST_UNKNOWN:
    case ICMP_HOST_ISOLATED:
    case ICMP_NET_ANO:
    case ICMP_HOST_ANO:
    case ICMP_PKT_FILTERED:
    case ICMP_PREC_VIOLATION:
    case ICMP_PREC_CUTOFF:
      return true;
    default:
      return false;
  }
}

}  // namespace

LinkUDP::LinkUDP(bool aBroadcast, bool aConnected)
    : mSocket(-1),
      mBroadcast(aBroadcast),
      mConnected(aConnected),
      mInterfaceBound(false),
      mIgnoreEmpty(false),
      mReceiveTimeout(0),
      mJoin(true),
      mJoined(false),
      mInterfaceIndex(0) {
  memset(&mMembership, 0, sizeof(mMembership));
  memset(&mLocalAddress, 0, sizeof(mLocalAddress));
  memset(&mDeviceAddress, 0, sizeof(mDeviceAddress));
}

LinkUDP::~LinkUDP() { Disconnect(); }

void LinkUDP::SetMulticastGroup(const QvString& aGroup, bool aJoin) {
  QV_ASSERT(!mBroadcast);
  mGroup = aGroup;
  mJoin = aJoin;
}

void LinkUDP::Bind(const QvAdapterID& aAdapter, uint16_t aHostPort) {
  // A socket opened again replaces the one before instead of leaking it.
  Disconnect();
  uint32_t lAddress = INADDR_ANY;
  uint32_t lInterface = 0;
  if (aAdapter != AnyAdapter()) {
    AdapterTable lTable;
    if (!lTable.GetAdapterAddress(aAdapter, &lAddress) ||
        (mInterfaceBound && !lTable.GetInterfaceIndex(aAdapter, &lInterface))) {
      QV_THROW("Cannot get host address", QV_RESULT_NETWORK_ERROR);
    }
    // A socket bound to an address does not hear the limited broadcast; one bound to the interface does.
    if (mInterfaceBound) lAddress = INADDR_ANY;
  }
  mSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (mSocket < 0) QV_THROW_OS("Cannot initialize the socket", QV_RESULT_NETWORK_ERROR, OSError());
  int lIndex = int(lInterface);
  mInterfaceIndex = lIndex;
  if (lInterface != 0 && setsockopt(mSocket, SOL_SOCKET, SO_BINDTOIFINDEX, &lIndex, sizeof(lIndex)) != 0) {
    QV_THROW_OS("Cannot initialize the socket", QV_RESULT_NETWORK_ERROR, OSError());
  }
  memset(&mLocalAddress, 0, sizeof(mLocalAddress));
  mLocalAddress.sin_family = AF_INET;
  mLocalAddress.sin_addr.s_addr = lAddress;
  mLocalAddress.sin_port = htons(aHostPort);
  if (bind(mSocket, reinterpret_cast<const sockaddr*>(&mLocalAddress), sizeof(mLocalAddress)) != 0) {
    QV_THROW_OS("Cannot initialize the socket", QV_RESULT_NETWORK_ERROR, OSError());
  }
}

ip_mreqn LinkUDP::MembershipFacing(const sockaddr_in& aDevice) const {
  ip_mreqn lMembership;
  memset(&lMembership, 0, sizeof(lMembership));
  lMembership.imr_address = mLocalAddress.sin_addr;
  lMembership.imr_ifindex = mInterfaceIndex;
  if (lMembership.imr_address.s_addr != htonl(INADDR_ANY) || mInterfaceIndex != 0) return lMembership;
  // Left to itself the system joins on the interface of its route to the group, the default route's as
  // a rule: a host whose camera hangs off another interface would never get the group's datagrams. The
  // address a socket connected to the device sends from names the interface that faces it.
  int lProbe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (lProbe < 0) return lMembership;
  sockaddr_in lDevice = aDevice;
  if (lDevice.sin_port == 0) lDevice.sin_port = htons(9);
  sockaddr_in lSource;
  socklen_t lSize = sizeof(lSource);
  if (connect(lProbe, reinterpret_cast<const sockaddr*>(&lDevice), sizeof(lDevice)) == 0 &&
      getsockname(lProbe, reinterpret_cast<sockaddr*>(&lSource), &lSize) == 0) {
    lMembership.imr_address = lSource.sin_addr;
  }
  close(lProbe);
  return lMembership;
}

void LinkUDP::SetReceiveBufferSize(uint32_t aReceiveBufferSize) {
  int lSize = aReceiveBufferSize > uint32_t(INT_MAX) ? INT_MAX : int(aReceiveBufferSize);
  if (setsockopt(mSocket, SOL_SOCKET, SO_RCVBUF, &lSize, sizeof(lSize)) != 0) {
    QV_THROW_OS("Cannot set the receive buffer size", QV_RESULT_NETWORK_ERROR, OSError());
  }
}

void LinkUDP::Open(const QvAdapterID& aAdapter, uint32_t aReceiveBufferSize, uint16_t aHostPort) {
  Bind(aAdapter, aHostPort);
  SetReceiveBufferSize(aReceiveBufferSize);
}

void LinkUDP::Connect(const QvAdapterID& aAdapter, const char* aAddress, uint16_t aDevicePort,
                      uint32_t aReceiveBufferSize, uint16_t aHostPort) {
  QV_ASSERT(aAddress != 0);
  Bind(aAdapter, aHostPort);
  sockaddr_in lDevice;
  memset(&lDevice, 0, sizeof(lDevice));
  MakeSocketAddress(aAddress, aDevicePort, &lDevice);

  if (!mGroup.empty() && mJoin) {
    sockaddr_in lGroup;
    memset(&lGroup, 0, sizeof(lGroup));
    MakeSocketAddress(mGroup.c_str(), aHostPort, &lGroup);
    ip_mreqn lMembership = MembershipFacing(lDevice);
    lMembership.imr_multiaddr = lGroup.sin_addr;
    if (setsockopt(mSocket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &lMembership, sizeof(lMembership)) != 0) {
      QV_THROW_OS("Cannot join a multicast group", QV_RESULT_NETWORK_ERROR, OSError());
    }
    mMembership = lMembership;
    mJoined = true;
  }
  if (mConnected && connect(mSocket, reinterpret_cast<const sockaddr*>(&lDevice), sizeof(lDevice)) != 0) {
    QV_THROW_OS("Cannot connect the socket", QV_RESULT_NETWORK_ERROR, OSError());
  }
  // The ICMP errors come with the datagram they quote, so that one about a datagram this socket never
  // sent (anyone may send it) ends nothing.
  int lRecvErr = 1;
  if (mConnected && setsockopt(mSocket, IPPROTO_IP, IP_RECVERR, &lRecvErr, sizeof(lRecvErr)) != 0) {
    QV_THROW_OS("Cannot initialize the socket", QV_RESULT_NETWORK_ERROR, OSError());
  }
  mDeviceAddress = lDevice;
  {
    std::lock_guard<std::mutex> lGuard(mSentLock);
    mSentCount = 0;
    mSentNext = 0;
  }
  {
    std::lock_guard<std::mutex> lGuard(mErrorLock);
    mIcmpErrors = 0;
    mIcmpStands = 0;
  }
  SetReceiveBufferSize(aReceiveBufferSize);
  int lOn = 1;
  if (mBroadcast && setsockopt(mSocket, SOL_SOCKET, SO_BROADCAST, &lOn, sizeof(lOn)) != 0) {
    QV_THROW_OS("Cannot set the socket in broadcast mode", QV_RESULT_NETWORK_ERROR, OSError());
  }
}

void LinkUDP::Disconnect() {
  if (mSocket < 0) return;
  // Leaving is best effort: the socket is closed anyway, which drops its memberships.
  if (mJoined) setsockopt(mSocket, IPPROTO_IP, IP_DROP_MEMBERSHIP, &mMembership, sizeof(mMembership));
  mJoined = false;
  close(mSocket);
  mSocket = -1;
  mReceiveTimeout = 0;
}

uint16_t LinkUDP::GetHostPort() const {
  sockaddr_in lLocal;
  socklen_t lSize = sizeof(lLocal);
  if (mSocket < 0 || getsockname(mSocket, reinterpret_cast<sockaddr*>(&lLocal), &lSize) != 0) {
    QV_THROW_OS("Cannot retrieve the host port", QV_RESULT_NETWORK_ERROR, OSError());
  }
  return ntohs(lLocal.sin_port);
}

uint32_t LinkUDP::GetPendingSize() const {
  int lPending = 0;
  if (mSocket < 0 || ioctl(mSocket, FIONREAD, &lPending) != 0 || lPending < 0) return 0;
  return uint32_t(lPending);
}

bool LinkUDP::IsDatagramWaiting() const {
  if (mSocket < 0) return false;
  pollfd lPoll;
  lPoll.fd = mSocket;
  lPoll.events = POLLIN;
  lPoll.revents = 0;
  return poll(&lPoll, 1, 0) > 0 && (lPoll.revents & POLLIN) != 0;
}

uint32_t LinkUDP::ReceiveDatagram(void* aBuffer, uint32_t aSize, uint32_t aTimeout, int aFlags,
                                  sockaddr_in* aFrom) {
  QvGateLock lLock(mGate);
  // poll would skip a closed socket and report a time-out.
  if (mSocket < 0) QV_THROW_OS("Socket error", QV_RESULT_UNEXPECTED_ERROR, uint32_t(EBADF));
  // Skipped empty datagrams do not extend the wait: a stream of them cannot hold the receive past its
  // time-out.
  qvp::Deadline lDeadline(int64_t(aTimeout) * 10000);
  int lWait = aTimeout > uint32_t(INT_MAX) ? INT_MAX : int(aTimeout);
  for (;;) {
    pollfd lPoll;
    lPoll.fd = mSocket;
    lPoll.events = POLLIN;
    lPoll.revents = 0;
    int lReady = poll(&lPoll, 1, lWait);
    if (lReady < 0 || (lReady > 0 && (lPoll.revents & POLLNVAL) != 0)) {
      QV_THROW_OS("Socket error", QV_RESULT_UNEXPECTED_ERROR, lReady < 0 ? OSError() : uint32_t(EBADF));
    }
    if (lReady == 0) return 0;
    sockaddr_in lFrom;
    socklen_t lFromSize = sizeof(lFrom);
    // recvfrom cuts a longer datagram to aSize and returns aSize, which is what the callers want. An
    // error waiting alone is read without waiting for a datagram.
    const bool lErrorOnly = (lPoll.revents & (POLLERR | POLLIN)) == POLLERR;
    ssize_t lLength = recvfrom(mSocket, aBuffer, aSize, aFlags | (lErrorOnly ? MSG_DONTWAIT : 0),
                               reinterpret_cast<sockaddr*>(&lFrom), &lFromSize);
    if (lLength < 0) {
      int lError = errno;
      // Nothing but the error queue waited.
      if (lErrorOnly && (lError == EAGAIN || lError == EWOULDBLOCK)) lError = 0;
      const int lStands = ErrorThatStands(lError);
      if (lStands != 0) {
        errno = lStands;
        QV_THROW_OS("Socket error", QV_RESULT_UNEXPECTED_ERROR, OSError());
      }
      lWait = WaitMs(lDeadline);
      if (lWait == 0) return 0;
      continue;
    }
    if (lLength > 0) {
      if (aFrom != nullptr) *aFrom = lFrom;
      return uint32_t(lLength);
    }
    if (!mIgnoreEmpty) QV_THROW("Socket closed", QV_RESULT_ABORTED);
    // A peeked empty datagram is still there: it is taken off before the next wait.
    if ((aFlags & MSG_PEEK) != 0) recv(mSocket, aBuffer, 0, 0);
    // Once the time-out has passed, nothing came in time, however many datagrams are still queued.
    lWait = WaitMs(lDeadline);
    if (lWait == 0) return 0;
  }
}

uint32_t LinkUDP::ReceiveMany(mmsghdr* aMessages, uint32_t aCount, uint32_t aTimeout, uint32_t aGatherUs) {
  QvGateLock lLock(mGate);
  if (mSocket < 0) QV_THROW_OS("Socket error", QV_RESULT_UNEXPECTED_ERROR, uint32_t(EBADF));
  // A link that fails on an empty datagram takes one at a time, so that the datagrams behind an empty
  // one stay in the socket as they would for Receive.
  const uint32_t lCount = !mIgnoreEmpty ? 1 : aCount > uint32_t(INT_MAX) ? uint32_t(INT_MAX) : aCount;
  if (aGatherUs != 0 && lCount > 1 && aTimeout != 0) {
    // recvmmsg returns as soon as one datagram is queued, and a thread woken for each one or two costs
    // more than the datagrams: a short sleep lets the stream fill the batch. The socket's buffer holds
    // far more than arrives meanwhile.
    const uint64_t lUs = std::min<uint64_t>(aGatherUs, uint64_t(aTimeout) * 1000);
    timespec lSleep = {time_t(lUs / 1000000), long(lUs % 1000000) * 1000};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &lSleep, &lSleep) == EINTR) {
    }
  }
  uint32_t lWait = aTimeout;
  // Skipped empty datagrams do not extend the wait: the clock is read when they may come.
  std::optional<qvp::Deadline> lDeadline;
  if (lWait != 0 && mIgnoreEmpty) lDeadline.emplace(int64_t(aTimeout) * 10000);
  for (;;) {
    // One system call per wake-up: it sleeps (at most the socket's receive time-out) until the first
    // datagram comes and returns with every one queued behind it.
    if (lWait != 0) SetReceiveTimeout(lWait);
    int lReceived = recvmmsg(mSocket, aMessages, lCount, lWait != 0 ? MSG_WAITFORONE : MSG_DONTWAIT, nullptr);
    if (lReceived < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        const int lStands = ErrorThatStands(errno);
        if (lStands != 0) {
          errno = lStands;
          QV_THROW_OS("Socket error", QV_RESULT_UNEXPECTED_ERROR, OSError());
        }
        // An ICMP error about nothing this socket sent: the wait goes on for the rest of its time.
        if (lWait == 0) return 0;
        if (!lDeadline) lDeadline.emplace(int64_t(aTimeout) * 10000);
        lWait = uint32_t(WaitMs(*lDeadline));
        if (lWait == 0) return 0;
        continue;
      }
      if (errno != EINTR) return 0;
    }
    if (lReceived > 0 && !mIgnoreEmpty && aMessages[0].msg_len == 0)
      QV_THROW("Socket closed", QV_RESULT_ABORTED);
    for (int i = 0; i < lReceived; ++i) {
      if (aMessages[i].msg_len != 0) return uint32_t(lReceived);
    }
    // Only skipped empty datagrams (or an interrupted wait): on for the rest of the time-out.
    if (lDeadline) lWait = uint32_t(WaitMs(*lDeadline));
    if (lWait == 0) return 0;
  }
}

void LinkUDP::SetReceiveTimeout(uint32_t aMs) {
  if (aMs == mReceiveTimeout) return;
  timeval lTime;
  lTime.tv_sec = time_t(aMs / 1000);
  lTime.tv_usec = suseconds_t((aMs % 1000) * 1000);
  if (setsockopt(mSocket, SOL_SOCKET, SO_RCVTIMEO, &lTime, sizeof(lTime)) != 0) {
    QV_THROW_OS("Socket error", QV_RESULT_UNEXPECTED_ERROR, OSError());
  }
  mReceiveTimeout = aMs;
}

uint32_t LinkUDP::Receive(void* aBuffer, uint32_t aSize, uint32_t aTimeout, int aFlags) {
  return ReceiveDatagram(aBuffer, aSize, aTimeout, aFlags, nullptr);
}

uint32_t LinkUDP::ReceiveFrom(void* aBuffer, uint32_t aSize, uint32_t aTimeout, sockaddr_in* aFrom) {
  return ReceiveDatagram(aBuffer, aSize, aTimeout, 0, aFrom);
}

void LinkUDP::RememberSent(const msghdr& aMessage) {
  std::lock_guard<std::mutex> lGuard(mSentLock);
  SentDatagram& lSent = mSent[mSentNext];
  mSentNext = (mSentNext + 1) % SENT_KEPT;
  if (mSentCount < SENT_KEPT) ++mSentCount;
  lSent.mSize = 0;
  for (size_t i = 0; i < aMessage.msg_iovlen; ++i) {
    const iovec& lPiece = aMessage.msg_iov[i];
    const uint32_t lKept = std::min<uint32_t>(lSent.mSize, SENT_HEAD);
    const size_t lCopied = std::min<size_t>(lPiece.iov_len, SENT_HEAD - lKept);
    if (lCopied != 0) memcpy(lSent.mHead + lKept, lPiece.iov_base, lCopied);
    lSent.mSize += uint32_t(lPiece.iov_len);
  }
}

int LinkUDP::ErrorThatStands(int aError) {
  if (!mConnected || mSocket < 0) return aError;
  // A send and a receive may each meet an error at once, while one of them reads the errors of both:
  // the verdicts are kept until the failures they belong to are judged.
  std::lock_guard<std::mutex> lVerdicts(mErrorLock);
  for (;;) {
    uint8_t lQuote[SENT_HEAD];
    sockaddr_in lQuotedTo;
    alignas(cmsghdr) uint8_t lControl[256];
    iovec lVector = {lQuote, sizeof(lQuote)};
    msghdr lMessage = {};
    lMessage.msg_name = &lQuotedTo;
    lMessage.msg_namelen = sizeof(lQuotedTo);
    lMessage.msg_iov = &lVector;
    lMessage.msg_iovlen = 1;
    lMessage.msg_control = lControl;
    lMessage.msg_controllen = sizeof(lControl);
    const ssize_t lQuoted = recvmsg(mSocket, &lMessage, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (lQuoted < 0) break;
    const sock_extended_err* lError = nullptr;
    for (cmsghdr* lEntry = CMSG_FIRSTHDR(&lMessage); lEntry != nullptr;
         lEntry = CMSG_NXTHDR(&lMessage, lEntry)) {
      if (lEntry->cmsg_level == IPPROTO_IP && lEntry->cmsg_type == IP_RECVERR)
        lError = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(lEntry));
    }
    if (lError == nullptr || lError->ee_origin != SO_EE_ORIGIN_ICMP) continue;
    ++mIcmpErrors;
    if (mIcmpStands != 0 || !IsHardIcmpError(lError->ee_type, lError->ee_code)) continue;
    // The quoted datagram went to the device's port...
    if (lMessage.msg_namelen < sizeof(lQuotedTo) ||
        lQuotedTo.sin_addr.s_addr != mDeviceAddress.sin_addr.s_addr ||
        lQuotedTo.sin_port != mDeviceAddress.sin_port)
      continue;
    // ...a port-unreachable comes from the device's address itself...
    const sockaddr_in* lOffender = reinterpret_cast<const sockaddr_in*>(SO_EE_OFFENDER(lError));
    if (lError->ee_type == ICMP_DEST_UNREACH && lError->ee_code == ICMP_PORT_UNREACH &&
        (lOffender->sin_family != AF_INET || lOffender->sin_addr.s_addr != mDeviceAddress.sin_addr.s_addr))
      continue;
    // ...and the datagram quoted is one of the last this socket sent: the start of it that the error
    // holds (the whole of what is kept, or of a shorter datagram) is the same.
    const uint32_t lHeld = uint32_t(lQuoted);
    std::lock_guard<std::mutex> lGuard(mSentLock);
    for (uint32_t i = 0; i < mSentCount; ++i) {
      const SentDatagram& lSent = mSent[i];
      const uint32_t lCompared = std::min<uint32_t>(lSent.mSize, SENT_HEAD);
      if (lHeld >= lCompared && memcmp(lQuote, lSent.mHead, lCompared) == 0 && lCompared != 0) {
        mIcmpStands = lError->ee_errno != 0 ? int(lError->ee_errno) : aError;
        break;
      }
    }
  }
  if (mIcmpStands != 0) {
    const int lStands = mIcmpStands;
    mIcmpStands = 0;
    mIcmpErrors = 0;
    return lStands;
  }
  // The error reported stands when no ICMP error was behind it.
  if (mIcmpErrors == 0) return aError;
  --mIcmpErrors;
  return 0;
}

void LinkUDP::Send(const void* aBuffer, uint32_t aSize) {
  if (mConnected) {
    iovec lVector = {const_cast<void*>(aBuffer), aSize};
    msghdr lMessage = {};
    lMessage.msg_iov = &lVector;
    lMessage.msg_iovlen = 1;
    RememberSent(lMessage);
  }
  auto lSend = [&] {
    return mConnected ? send(mSocket, aBuffer, aSize, 0)
                      : sendto(mSocket, aBuffer, aSize, 0, reinterpret_cast<const sockaddr*>(&mDeviceAddress),
                               sizeof(mDeviceAddress));
  };
  ssize_t lSent = lSend();
  // A send reports an ICMP error that came meanwhile as a receive does, and is made again when the
  // error is about nothing this socket sent.
  if (lSent < 0 && !SendAgain()) QV_THROW_OS("Socket error", QV_RESULT_UNEXPECTED_ERROR, OSError());
  if (lSent < 0) lSent = lSend();
  if (lSent <= 0) QV_THROW_OS("Socket error", QV_RESULT_UNEXPECTED_ERROR, OSError());
}

bool LinkUDP::SendAgain() {
  const int lStands = ErrorThatStands(errno);
  if (lStands == 0) return true;
  errno = lStands;
  return false;
}

void LinkUDP::SendTo(const void* aBuffer, uint32_t aSize, const char* aAddress, uint16_t aPort) {
  sockaddr_in lTo;
  memset(&lTo, 0, sizeof(lTo));
  MakeSocketAddress(aAddress, aPort, &lTo);
  ssize_t lSent = sendto(mSocket, aBuffer, aSize, 0, reinterpret_cast<const sockaddr*>(&lTo), sizeof(lTo));
  if (lSent <= 0) QV_THROW_OS("Socket error", QV_RESULT_UNEXPECTED_ERROR, OSError());
}

void LinkUDP::SendMany(mmsghdr* aMessages, uint32_t aCount) {
  for (uint32_t i = 0; i < aCount; ++i) {
    aMessages[i].msg_hdr.msg_name = mConnected ? nullptr : &mDeviceAddress;
    aMessages[i].msg_hdr.msg_namelen = mConnected ? 0 : socklen_t(sizeof(mDeviceAddress));
    if (mConnected) RememberSent(aMessages[i].msg_hdr);
  }
  uint32_t lSent = 0;
  while (lSent < aCount) {
    int lCount = sendmmsg(mSocket, aMessages + lSent, aCount - lSent, 0);
    if (lCount < 0 && SendAgain()) lCount = sendmmsg(mSocket, aMessages + lSent, aCount - lSent, 0);
    if (lCount <= 0) QV_THROW_OS("Socket error", QV_RESULT_UNEXPECTED_ERROR, OSError());
    lSent += uint32_t(lCount);
  }
}

uint32_t LinkUDP::GrowReceiveBuffer(uint32_t aSize) {
  if (mSocket < 0) return 0;
  // The system reports twice what was asked for (its bookkeeping included), and so is compared.
  int lSize = 0;
  socklen_t lLength = sizeof(lSize);
  if (getsockopt(mSocket, SOL_SOCKET, SO_RCVBUF, &lSize, &lLength) != 0) return 0;
  const int lWanted = aSize > uint32_t(INT_MAX / 2) ? INT_MAX / 2 : int(aSize);
  if (lSize / 2 >= lWanted) return uint32_t(lSize / 2);
  // Best effort: the system caps the size silently, and what it gives is read back.
  setsockopt(mSocket, SOL_SOCKET, SO_RCVBUF, &lWanted, sizeof(lWanted));
  lLength = sizeof(lSize);
  if (getsockopt(mSocket, SOL_SOCKET, SO_RCVBUF, &lSize, &lLength) != 0) return 0;
  return uint32_t(lSize / 2);
}

bool LinkUDP::GetAdapterID(uint32_t aIndex, QvAdapterID& aAdapterID) {
  return AdapterTable().GetAdapterID(aIndex, aAdapterID);
}

bool LinkUDP::GetAdapterAddress(const QvAdapterID& aAdapterID, uint32_t* aAddress) {
  return AdapterTable().GetAdapterAddress(aAdapterID, aAddress);
}

bool LinkUDP::GetAdapterSubnetMask(const QvAdapterID& aAdapterID, uint32_t* aMask) {
  return AdapterTable().GetAdapterSubnetMask(aAdapterID, aMask);
}
