// The dispatch of frames no connection claims, and the driver's own answers.
#include "ReceiveDispatch.h"

#include <algorithm>

#include "DriverIoctl.h"
#include "qvp/clock.h"
#include "qvp/trace.h"

namespace {
// A millisecond is 10000 units of 100 ns.
constexpr int64_t kIdle100ns = int64_t(ReceiveDispatch::kIdleMs) * 10000;
}  // namespace

ReceiveDispatch::ReceiveDispatch(NameServer& aNameServer, Hooks aHooks)
    : mNameServer(aNameServer),
      mHooks(std::move(aHooks)),
      mIdleDue(qvp::Now100ns() + kIdle100ns),
      mIcmpCreditFilled(qvp::Now100ns()) {}

void ReceiveDispatch::SetAdapterMac(const Ethernet::EthAddress& aMac) {
  std::lock_guard<std::mutex> lGuard(mLock);
  mMac = aMac;
}

// Without an address, ARP requests go unanswered and neither announcements nor IGMP reports are
// sent.
void ReceiveDispatch::SetHostAddress(std::optional<IP::IPAddress> aAddress) {
  std::lock_guard<std::mutex> lGuard(mLock);
  mHost = aAddress;
}

std::optional<IP::IPAddress> ReceiveDispatch::HostAddress() const {
  std::lock_guard<std::mutex> lGuard(mLock);
  return mHost;
}

int64_t ReceiveDispatch::IdleDue() const {
  std::lock_guard<std::mutex> lGuard(mLock);
  return mIdleDue;
}

// The hook runs without mLock held. Only a frame that was sent puts off the idle timer, so a
// failed send does not delay the next announcement.
bool ReceiveDispatch::Send(const uint8_t* aFrame, uint32_t aSize) {
  if (!mHooks.mSend || !mHooks.mSend(aFrame, aSize)) return false;
  std::lock_guard<std::mutex> lGuard(mLock);
  mIdleDue = qvp::Now100ns() + kIdle100ns;
  return true;
}

void ReceiveDispatch::RestartIdleTimer() {
  std::lock_guard<std::mutex> lGuard(mLock);
  mIdleDue = qvp::Now100ns() + kIdle100ns;
}

// The check and the re-arming share one hold of the lock, so two callers cannot both announce for
// the same expiry. The lock is dropped before the announcement, which takes mLock itself.
bool ReceiveDispatch::RunIdleTimer() {
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    if (qvp::Now100ns() < mIdleDue) return false;
    // Re-armed even when nothing can be announced yet (no host address).
    mIdleDue = qvp::Now100ns() + kIdle100ns;
  }
  SendArpAnnouncement();
  return true;
}

// True comes back only when the connection hook answered kStop for a UDP frame; a frame that was
// handled or dropped gives false. A frame with nothing after its Ethernet header is ignored.
bool ReceiveDispatch::ProcessEthernet(uint8_t* aFrame, uint32_t aSize) {
  if (aFrame == nullptr || aSize <= Ethernet::ETH_HEADER_SIZE) return false;
  const Ethernet lFrame(aFrame, aSize);
  switch (lFrame.GetEthProtocol()) {
    case Ethernet::TYPE_IPV4: {
      const IP lIp(lFrame);
      return lIp.IsValid() && ProcessIp(lIp);
    }
    case Ethernet::TYPE_ARP:
      ProcessArp(lFrame);
      break;
    default:
      qvp::Trace("FastNicDevice::ProcessEthernet - Invalid protocol\n");
      break;
  }
  return false;
}

bool ReceiveDispatch::ProcessIp(const IP& aIp) {
  switch (aIp.GetIPProtocol()) {
    case IP::PROTOCOL_UDP: {
      const UDP lUdp(aIp);
      return lUdp.IsValid() && ProcessUdp(lUdp);
    }
    case IP::PROTOCOL_ICMP: {
      const ICMP lIcmp(aIp);
      if (lIcmp.IsValid()) ProcessIcmp(lIcmp);
      break;
    }
    case IP::PROTOCOL_IGMP:
      if (IGMP(aIp).IsValid()) ProcessIgmp();
      break;
    default:
      qvp::Trace("FastNicDevice::ProcessIP - Invalid protocol\n");
      break;
  }
  return false;
}

// The connection hook decides first, and its verdict is final except for kNoConnection, which goes
// on to the engines and then the port switch, as happens when there is no hook.
bool ReceiveDispatch::ProcessUdp(const UDP& aUdp) {
  if (mHooks.mConnectionUdp) {
    switch (mHooks.mConnectionUdp(aUdp)) {
      case ConnectionResult::kTaken:
        return false;
      case ConnectionResult::kStop:
        return true;
      case ConnectionResult::kUnreachable:
        SendIcmpError(aUdp);
        return false;
      case ConnectionResult::kOfferPorts:
        // The ports are asked before the engines; the sender gets an ICMP error only when both
        // decline.
        if (mHooks.mOfferUdp && mHooks.mOfferUdp(aUdp)) return false;
        if (mHooks.mOfferEngines && mHooks.mOfferEngines(aUdp)) return false;
        SendIcmpError(aUdp);
        return false;
      case ConnectionResult::kBootpRequest:
        ProcessBootpRequest(aUdp);
        return false;
      case ConnectionResult::kNoConnection:
        break;
    }
  }
  // Engines come before the port switch, so they can claim a frame even for one of the ports named
  // below.
  if (mHooks.mOfferEngines && mHooks.mOfferEngines(aUdp)) return false;
  switch (aUdp.GetUDPDstPort()) {
    case kAnswerPort:
    case kInterruptPort:
      SendIcmpError(aUdp);
      break;
    case kDiscoveryPort:
      if (mHooks.mDiscovery) mHooks.mDiscovery(aUdp.GetRawFrame(), aUdp.GetSize());
      break;
    case Bootp::BOOTP_SERVER_PORT:
      ProcessBootpRequest(aUdp);
      break;
    case Bootp::BOOTP_CLIENT_PORT:
      // With the client off or no hook set, the answer is dropped without an ICMP error.
      if (mDhcpClientEnabled && mHooks.mDhcpAnswer) {
        const Bootp lAnswer(aUdp);
        if (lAnswer.IsValid()) mHooks.mDhcpAnswer(lAnswer);
      }
      break;
    default:
      if (mHooks.mOfferUdp && mHooks.mOfferUdp(aUdp)) break;
      SendIcmpError(aUdp);
      break;
  }
  return false;
}

// Replies go to the hook whatever address they concern; requests are answered only for the host
// address.
void ReceiveDispatch::ProcessArp(const Ethernet& aFrame) {
  const ARP lArp(aFrame);
  if (!lArp.IsValid()) return;
  if (lArp.GetARPOperation() == ARP::ARP_REPLY) {
    if (mHooks.mArpReply) mHooks.mArpReply(lArp);
    return;
  }
  if (lArp.GetARPOperation() != ARP::ARP_REQUEST) return;
  const std::optional<IP::IPAddress> lHost = HostAddress();
  if (lHost && lArp.CmpARPDstAddress(*lHost)) SendArpAnswer(lArp);
}

// Copies both under one lock, so the two belong together. On false neither output is written.
bool ReceiveDispatch::MacAndHost(Ethernet::EthAddress* aMac, IP::IPAddress* aHost) const {
  std::lock_guard<std::mutex> lGuard(mLock);
  if (!mHost) return false;
  *aMac = mMac;
  *aHost = *mHost;
  return true;
}

void ReceiveDispatch::SendArpAnswer(const ARP& aRequest) {
  Ethernet::EthAddress lMac;
  IP::IPAddress lHost;
  if (!MacAndHost(&lMac, &lHost)) return;
  uint8_t lBuffer[kTxBufferSize];
  ARP lReply(lBuffer);
  lReply.Init(ARP::ARP_REPLY, lMac, aRequest.GetEthSrcAddress(), lHost, aRequest.GetARPSrcAddress());
  // The frame as the adapter pads it: 60 bytes.
  Send(lBuffer, ARP::ARP_FRAME_SIZE + 18);
}

// Sends an ARP reply that nobody asked for, built from the adapter's own MAC and host address
// alone.
void ReceiveDispatch::SendArpAnnouncement() {
  Ethernet::EthAddress lMac;
  IP::IPAddress lHost;
  if (!MacAndHost(&lMac, &lHost)) return;
  uint8_t lBuffer[kTxBufferSize];
  ARP lAnnouncement(lBuffer);
  lAnnouncement.Init(ARP::ARP_REPLY, lMac, lHost);
  Send(lBuffer, ARP::ARP_FRAME_SIZE + 18);
}

// Echo requests are answered here and not offered to the hooks; one with a non-zero code is
// dropped. Other types go to the offer hook first, and to the queue only if it declines.
void ReceiveDispatch::ProcessIcmp(const ICMP& aIcmp) {
  if (aIcmp.GetICMPType() == kIcmpEcho) {
    if (aIcmp.GetICMPCode() != 0) return;
    uint8_t lBuffer[kTxBufferSize];
    ICMP lReply(lBuffer);
    if (lReply.Init(aIcmp, sizeof(lBuffer))) Send(lBuffer, lReply.GetSize());
    return;
  }
  if (mHooks.mOfferIcmp && mHooks.mOfferIcmp(aIcmp)) return;
  if (mHooks.mIcmpQueue) mHooks.mIcmpQueue(aIcmp.GetIPData(), aIcmp.GetIPDataSize());
}

// Any valid IGMP message, whatever its type, brings a report for each joined group. A report that
// fails does not stop the rest.
void ReceiveDispatch::ProcessIgmp() {
  if (!mHooks.mJoinedGroups) return;
  for (const uint32_t lGroup : mHooks.mJoinedGroups()) SendIgmpReport(lGroup);
}

uint32_t ReceiveDispatch::SendIgmpReport(uint32_t aGroup) {
  Ethernet::EthAddress lMac;
  IP::IPAddress lHost;
  // A report from 0.0.0.0 would tell the group's routers nothing they could answer.
  if (!MacAndHost(&lMac, &lHost)) {
    qvp::Trace("FastNicDevice::SendIGMP - return QV_STATUS_NOT_CONNECTED\n");
    return QV_STATUS_NOT_CONNECTED;
  }
  uint8_t lBuffer[kTxBufferSize];
  IGMP lReport(lBuffer);
  if (!lReport.Init(IGMP::IGMP_MEMBERSHIP_REPORT, lMac, lHost, aGroup) || !Send(lBuffer, lReport.GetSize())) {
    qvp::Trace("FastNicDevice::SendIGMP - return QV_STATUS_LINK_DOWN\n");
    return QV_STATUS_LINK_DOWN;
  }
  return QV_STATUS_SUCCESS;
}

// Two limits must both agree: a bucket for the destination and one shared by all. The
// destination's tokens are time in 100 ns units, and an error costs one kIcmpErrorInterval100ns. A
// new destination can thus get kIcmpErrorBurst errors at once, then one per interval.
bool ReceiveDispatch::IcmpErrorAllowed(const IP::IPAddress& aTo) {
  constexpr int64_t kSecond = 10000000;
  const int64_t lNow = qvp::Now100ns();
  std::lock_guard<std::mutex> lGuard(mIcmpLock);
  IcmpDestination* lDestination = nullptr;
  for (IcmpDestination& lKnown : mIcmpDestinations) {
    if (lKnown.mUsed && lKnown.mAddress == aTo.Value()) lDestination = &lKnown;
  }
  if (lDestination == nullptr) {
    // A new destination, in a free place or the oldest one's, starts with a full bucket.
    lDestination = &mIcmpDestinations[0];
    for (IcmpDestination& lOther : mIcmpDestinations) {
      if (!lOther.mUsed || (lDestination->mUsed && lOther.mLast < lDestination->mLast))
        lDestination = &lOther;
      if (!lDestination->mUsed) break;
    }
    *lDestination = {aTo.Value(), lNow, kIcmpErrorBurst * kIcmpErrorInterval100ns, true};
  }
  const int64_t lFull = kIcmpErrorBurst * kIcmpErrorInterval100ns;
  // Elapsed time is itself the refill. A clock that stepped back adds nothing, and a long silence
  // fills the bucket no further than lFull.
  lDestination->mTokens =
      std::min(lFull, lDestination->mTokens + std::max<int64_t>(0, lNow - lDestination->mLast));
  // Updated even when the error is refused, because the time up to now has already been credited.
  lDestination->mLast = lNow;
  if (lDestination->mTokens < kIcmpErrorInterval100ns) return false;
  // The common bucket, filled at most once every 20 ms, by at most a second's worth.
  const int64_t lElapsed = std::min(kSecond, std::max<int64_t>(0, lNow - mIcmpCreditFilled));
  // The division drops fractions and the fill time then moves to now, so very short steps could
  // lose credit for good. At a rate of 1000 a second, for example, 30 ms would add 30.
  if (lElapsed > kSecond / 50) {
    mIcmpCredit = std::min(kIcmpErrorGlobalBurst, mIcmpCredit + kIcmpErrorsPerSecond * lElapsed / kSecond);
    mIcmpCreditFilled = lNow;
  }
  if (mIcmpCredit <= 0) return false;
  // Both buckets are charged only once both have agreed, so a destination over its own limit does
  // not use up the shared credit.
  --mIcmpCredit;
  lDestination->mTokens -= kIcmpErrorInterval100ns;
  return true;
}

// Broadcasts get no error, since every host that received one might answer. The limiter is asked
// before the frame is built, so its credit is spent even if Init then fails.
void ReceiveDispatch::SendIcmpError(const IP& aOffending) {
  if (aOffending.IsEthBroadcast()) return;
  if (!IcmpErrorAllowed(aOffending.GetIPSrcAddress())) return;
  uint8_t lBuffer[kTxBufferSize];
  ICMP lError(lBuffer);
  if (lError.Init(kIcmpUnreachable, kIcmpPortUnreachable, aOffending)) Send(lBuffer, lError.GetSize());
}

// Only opcode 1, a request, is served. When the driver acts as server and not as client, the name
// server's table is looked up first, without allocating; a MAC it does not know gives address 0
// and falls through to the hook.
void ReceiveDispatch::ProcessBootpRequest(const UDP& aUdp) {
  const Bootp lRequest(aUdp);
  if (!lRequest.IsValid() || lRequest.GetBootpOpcode() != 1) return;
  const Ethernet::EthAddress lRequester = lRequest.GetEthSrcAddress();
  if (!mDhcpClientEnabled && mDhcpEnabled) {
    const IP::IPAddress lAddress = mNameServer.GetAddressFromPhyAddress(lRequester);
    if (lAddress.Value() != 0) {
      SendBootpAnswer(lRequest, lAddress);
      return;
    }
  }
  if (!mHooks.mBootpRequest) return;
  if (const std::optional<IP::IPAddress> lAddress = mHooks.mBootpRequest(lRequest)) {
    SendBootpAnswer(lRequest, *lAddress);
  }
}

// Needs no host address, as the server's address comes from the name server. The MAC is copied
// under a short lock because Send takes mLock again.
void ReceiveDispatch::SendBootpAnswer(const Bootp& aRequest, const IP::IPAddress& aAddress) {
  Ethernet::EthAddress lMac;
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    lMac = mMac;
  }
  uint8_t lBuffer[kTxBufferSize];
  Bootp lReply(lBuffer);
  if (lReply.Init(lMac, mNameServer.GetBaseAddress(), aAddress, aRequest, sizeof(lBuffer))) {
    Send(lBuffer, lReply.GetSize());
  }
}
