// The DHCP client of the adapter and its owner-driven periodic timer.
#include "DhcpClient.h"

#include <qvp/clock.h>

// Asks for an address by BOOTP requests until an answer for this adapter's MAC arrives. Init
// starts the timer, and the owner must keep calling RunTimer, which sends a request at each due
// time while no address is known. ProcessBootpAnswer stores the address and mask but leaves the
// timer running; the next tic stops it. mLock is released before Tic, the engine or OnAddrChange
// is called, since Tic locks it again.
DhcpClient::DhcpClient() = default;

DhcpClient::~DhcpClient() {
  CancelTimer();
  std::lock_guard<std::mutex> lGuard(mLock);
  mState = 0;
}

bool DhcpClient::Init(PacketEngine* aPacketEngine, const Ethernet::EthAddress& aMac) {
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    mPacketEngine = aPacketEngine;
    mMac = aMac;
  }
  StartTimer();
  return true;
}

void DhcpClient::StartTimer() {
  std::lock_guard<std::mutex> lGuard(mLock);
  // Times are in units of 100 ns, so one millisecond is 10000 of them.
  mTimerDue = qvp::Now100ns() + int64_t(FIRST_TIC_MS) * 10000;
  mTimerRunning = true;
}

void DhcpClient::CancelTimer() {
  std::lock_guard<std::mutex> lGuard(mLock);
  mTimerRunning = false;
}

bool DhcpClient::IsTimerRunning() const {
  std::lock_guard<std::mutex> lGuard(mLock);
  return mTimerRunning;
}

int64_t DhcpClient::TimerDue() const {
  std::lock_guard<std::mutex> lGuard(mLock);
  return mTimerDue;
}

bool DhcpClient::RunTimer() {
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    if (!mTimerRunning || qvp::Now100ns() < mTimerDue) return false;
    // Advancing from the due time rather than from now keeps the period from drifting. After a
    // long delay, successive calls each run one missed tic until the due time is ahead again.
    mTimerDue += int64_t(PERIOD_MS) * 10000;
  }
  Tic();
  return true;
}

void DhcpClient::Tic() {
  if (GetState() & STATE_ADDRESS) {
    CancelTimer();
  } else {
    SendRequest();
  }
}

void DhcpClient::SendRequest() {
  PacketEngine* lEngine;
  Ethernet::EthAddress lMac;
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    lEngine = mPacketEngine;
    lMac = mMac;
  }
  if (lEngine == nullptr) return;
  // No buffer (the link is down, the ring full): this request is skipped, the next tic tries again.
  uint8_t* lBuffer = lEngine->LockTxBuffer(false);
  if (lBuffer == nullptr) return;
  Bootp lRequest(lBuffer);
  lRequest.Init(lMac);
  lEngine->ReleaseTxBuffer(lBuffer, lRequest.GetSize(), false);
}

bool DhcpClient::ProcessBootpAnswer(const Bootp& aPacket) {
  if (!aPacket.IsValid() || aPacket.GetBootpOpcode() != BOOTREPLY) return false;
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    if (!aPacket.CmpBootpClientHwAddr(mMac)) return false;
    mAddress = aPacket.GetBootpYourIpAddr();
    mState |= STATE_ADDRESS;
    uint8_t lMask[4] = {};
    if (aPacket.GetBootpOption(OPTION_SUBNET_MASK, lMask, sizeof(lMask)) == 4) {
      memcpy(mSubnetMask.mBytes, lMask, 4);
      mState |= STATE_SUBNET_MASK;
    } else {
      // An answer without a 4-byte mask clears the flag but leaves the old mask bytes, so the flag
      // tells whether mSubnetMask belongs to the current address.
      mState &= ~STATE_SUBNET_MASK;
    }
  }
  OnAddrChange();
  return true;
}

uint32_t DhcpClient::GetState() const {
  std::lock_guard<std::mutex> lGuard(mLock);
  return mState;
}

IP::IPAddress DhcpClient::GetAddress() const {
  std::lock_guard<std::mutex> lGuard(mLock);
  return mAddress;
}

IP::IPAddress DhcpClient::GetSubnetMask() const {
  std::lock_guard<std::mutex> lGuard(mLock);
  return mSubnetMask;
}
