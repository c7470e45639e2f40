// The adapter's register file, its receiver and its transmitter over the packet port.
#include "RegisterWindow.h"

#include <sys/uio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace {

// The receive buffer size that RCTL's BSIZE and BSEX select.
uint32_t ControllerBufferSize(uint32_t aRctl) {
  static constexpr uint32_t kPlain[4] = {2048, 1024, 512, 256};
  static constexpr uint32_t kExtended[4] = {2048, 16384, 8192, 4096};
  uint32_t lCode = (aRctl >> 16) & 3;
  return (aRctl & (1u << 25)) != 0 ? kExtended[lCode] : kPlain[lCode];
}

uint8_t* HostAddress(uint32_t aLow, uint32_t aHigh) {
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>((uint64_t(aHigh) << 32) | aLow));
}

// One frame in its pieces through the port: in one send when there are three at most.
std::string SendWindowPieces(qvp::nic::PacketPort& aPort, std::vector<iovec>& aPieces) {
  if (aPieces.size() <= 3) {
    aPieces.resize(3, iovec{nullptr, 0});
    return aPort.Send(aPieces[0].iov_base, aPieces[0].iov_len, aPieces[1].iov_base, aPieces[1].iov_len,
                      aPieces[2].iov_base, aPieces[2].iov_len);
  }
  std::vector<uint8_t> lFrame;
  for (const iovec& lPiece : aPieces) {
    const uint8_t* lBytes = static_cast<const uint8_t*>(lPiece.iov_base);
    lFrame.insert(lFrame.end(), lBytes, lBytes + lPiece.iov_len);
  }
  return aPort.Send(lFrame.data(), lFrame.size());
}

}  // namespace

RegisterWindow::RegisterWindow(const uint8_t aMAC[6], uint16_t aDeviceId)
    : mRegs(kSize / 4, 0), mDeviceId(aDeviceId) {
  if (aMAC != nullptr) memcpy(mMAC, aMAC, 6);
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    ResetLocked();
    ResetPhyLocked();
  }
  qvp::AddClockListener(*this);
  mTimer = std::thread([this] { TimerLoop(); });
  mTransmitter = std::thread([this] { TransmitLoop(); });
}

std::unique_ptr<RegisterWindow> RegisterWindow::Open(const std::string& aInterface, std::string& aError) {
  qvp::nic::InterfaceInfo lInfo;
  aError = qvp::nic::ReadInterface(aInterface, lInfo);
  if (!aError.empty()) return nullptr;
  auto lWindow = std::make_unique<RegisterWindow>(lInfo.mMAC, lInfo.mPCIDevice);
  lWindow->SetCarrier(lInfo.mCarrier);
  if (lInfo.mMTU != 0) lWindow->SetMtu(lInfo.mMTU);
  qvp::nic::PortSettings lSettings = {.mInterface = aInterface,
                                      .mForm = qvp::nic::PortForm::Owning,
                                      .mSlotCount = kPortSlots,
                                      .mSlotSize = kPortSlotSize};
  auto lPort = qvp::nic::PacketPort::Open(lSettings, *lWindow, aError);
  if (lPort == nullptr) return nullptr;
  std::lock_guard<std::mutex> lGuard(lWindow->mLock);
  lWindow->mPort = std::move(lPort);
  // A delay started by a frame before the port was kept is the port's from now on.
  lWindow->mPort->Wake();
  return lWindow;
}

RegisterWindow::~RegisterWindow() {
  // The transmitter ends its frame, then the port goes: no frame arrives once it is gone.
  std::unique_ptr<qvp::nic::PacketPort> lPort;
  {
    std::unique_lock<std::mutex> lLock(mLock);
    mStop = true;
    mTxWake.wait(lLock, [this] { return !mSending; });
    lPort = std::move(mPort);
  }
  lPort.reset();
  mTimerWake.notify_all();
  mTxWake.notify_all();
  mTimer.join();
  mTransmitter.join();
  qvp::RemoveClockListener(*this);
}

void RegisterWindow::ResetLocked() {
  uint32_t lCtrl = R(Reg::CTRL);
  std::fill(mRegs.begin(), mRegs.end(), 0);
  R(Reg::CTRL) = lCtrl;
  // The station address the adapter loads at reset, not yet marked valid.
  R(Reg::RAL0) =
      uint32_t(mMAC[0]) | uint32_t(mMAC[1]) << 8 | uint32_t(mMAC[2]) << 16 | uint32_t(mMAC[3]) << 24;
  R(Reg::RAH0) = uint32_t(mMAC[4]) | uint32_t(mMAC[5]) << 8;
  mCauses = 0;
  mMask = 0;
  mDelayDue = 0;
  ReturnAllLentLocked();
}

void RegisterWindow::ReturnLentLocked(uint32_t aFrom, uint32_t aTo) {
  const uint32_t lCount = R(Reg::RDLEN) / 16;
  if (lCount == 0 || lCount > kMaxLent) return;  // such a ring lends nothing
  for (uint32_t i = 0, lIndex = (aFrom + 1) % lCount; i < lCount; ++i, lIndex = (lIndex + 1) % lCount) {
    if (mLentSlot[lIndex] >= 0) {
      mLentFrame[lIndex].store(nullptr, std::memory_order_relaxed);
      if (mPort != nullptr) mPort->Release(uint32_t(mLentSlot[lIndex]));
      mLentSlot[lIndex] = -1;
    }
    if (lIndex == aTo) break;
  }
}

void RegisterWindow::ReturnAllLentLocked() {
  for (uint32_t i = 0; i < kMaxLent; ++i) {
    if (mLentSlot[i] < 0) continue;
    mLentFrame[i].store(nullptr, std::memory_order_relaxed);
    if (mPort != nullptr) mPort->Release(uint32_t(mLentSlot[i]));
    mLentSlot[i] = -1;
  }
}

void RegisterWindow::ResetPhyLocked() {
  std::fill(std::begin(mPhy), std::end(mPhy), 0);
  mPhy[0] = 0x1140;  // auto-negotiation on, full duplex, 1000 Mb/s
  mPhy[1] = 0x796D;
  mPhy[4] = 0x01E1;  // 10 and 100 Mb/s, half and full duplex
  mPhy[9] = 0x0300;  // 1000BASE-T half and full duplex
}

void RegisterWindow::HoldMdic(bool aHold) {
  std::lock_guard<std::mutex> lGuard(mLock);
  mHoldMdic = aHold;
}

void RegisterWindow::SetCarrier(bool aCarrier) {
  std::lock_guard<std::mutex> lGuard(mLock);
  mCarrier = aCarrier;
}

void RegisterWindow::SetInterruptHandler(std::function<void()> aHandler,
                                         std::function<void()> aOnPortThread) {
  std::lock_guard<std::mutex> lGuard(mLock);
  mInterrupt = std::move(aHandler);
  mInterruptOnPortThread = mInterrupt ? std::move(aOnPortThread) : std::function<void()>();
}

void RegisterWindow::SetFrameSentHook(std::function<void(const std::string&)> aHook) {
  std::lock_guard<std::mutex> lGuard(mLock);
  mSentHook = std::move(aHook);
}

void RegisterWindow::SetTransmitFilter(TransmitFilter aFilter) {
  std::lock_guard<std::mutex> lGuard(mLock);
  mFilter = std::move(aFilter);
}

void RegisterWindow::WaitForTransmit(std::unique_lock<std::mutex>& aLock) {
  if (mHeld.empty()) {
    mTxWake.wait(aLock);
    return;
  }
  auto lDue = mHeld.front().mDue;
  for (const HeldFrame& lHeld : mHeld) lDue = std::min(lDue, lHeld.mDue);
  mTxWake.wait_until(aLock, lDue);
}

void RegisterWindow::SendHeld(qvp::nic::PacketPort* aPort, bool aAfterNext) {
  const auto lNow = std::chrono::steady_clock::now();
  for (auto lHeld = mHeld.begin(); lHeld != mHeld.end();) {
    if (lHeld->mDue > lNow && !(aAfterNext && lHeld->mAfterNext)) {
      ++lHeld;
      continue;
    }
    // A held frame that fails is lost, as on a wire.
    if (aPort != nullptr) aPort->Send(lHeld->mFrame.data(), lHeld->mFrame.size());
    lHeld = mHeld.erase(lHeld);
  }
}

void RegisterWindow::RecordWrites(bool aOn) {
  std::lock_guard<std::mutex> lGuard(mLock);
  mRecord = aOn;
  mWrites.clear();
}

std::vector<RegisterWindow::Access> RegisterWindow::TakeWrites() {
  std::lock_guard<std::mutex> lGuard(mLock);
  return std::exchange(mWrites, {});
}

uint16_t RegisterWindow::PhyRegister(uint8_t aRegister) const {
  std::lock_guard<std::mutex> lGuard(mLock);
  return mPhy[aRegister & 31];
}

void RegisterWindow::SetPhyRegister(uint8_t aRegister, uint16_t aValue) {
  std::lock_guard<std::mutex> lGuard(mLock);
  mPhy[aRegister & 31] = aValue;
}

uint64_t RegisterWindow::DroppedFrames() const {
  std::lock_guard<std::mutex> lGuard(mLock);
  return mDropped;
}

uint32_t RegisterWindow::Read(uint32_t aOffset) {
  aOffset = (aOffset % kSize) & ~3u;
  std::lock_guard<std::mutex> lGuard(mLock);
  switch (aOffset) {
    case Reg::STATUS:
      return (R(Reg::STATUS) & ~Reg::STATUS_LU) | (mCarrier ? Reg::STATUS_LU : 0);
    case Reg::ICR:
      return std::exchange(mCauses, 0);
    case Reg::IMS:
      return mMask;
    default:
      return R(aOffset);
  }
}

void RegisterWindow::Write(uint32_t aOffset, uint32_t aValue) {
  aOffset = (aOffset % kSize) & ~3u;
  bool lSignal = false;
  bool lGroupChanged = false;
  uint32_t lLow = 0, lHigh = 0;
  {
    std::unique_lock<std::mutex> lLock(mLock);
    if (mRecord) mWrites.push_back({aOffset, aValue});
    switch (aOffset) {
      case Reg::CTRL:
        if ((aValue & Reg::CTRL_RST) != 0) {
          // A frame on its way out is finished before the transmitter's registers go.
          mTxWake.wait(lLock, [this] { return !mSending; });
          R(Reg::CTRL) = aValue;
          ResetLocked();
          lGroupChanged = true;
        }
        if ((aValue & Reg::CTRL_PHY_RST) != 0) ResetPhyLocked();
        R(Reg::CTRL) = aValue;
        break;
      case Reg::IMS:
        R(aOffset) = aValue;
        mMask |= aValue;
        lSignal = mInterrupt && (mCauses & mMask) != 0;
        break;
      case Reg::IMC:
        R(aOffset) = aValue;
        mMask &= ~aValue;
        break;
      case Reg::ICR:
        R(aOffset) = aValue;
        mCauses &= ~aValue;
        break;
      case Reg::ICS:
        // Software raises causes as the adapter would.
        lSignal = RaiseLocked(aValue);
        break;
      case Reg::MDIC: {
        uint32_t lRegister = (aValue >> 16) & 31;
        uint32_t lPhy = (aValue >> 21) & 31;
        uint32_t lOpcode = (aValue >> 26) & 3;
        uint32_t lResult = aValue | Reg::MDIC_READY;
        if (mHoldMdic) {
          R(aOffset) = aValue;  // never completes
          break;
        }
        if (lPhy != kPhyAddress || (lOpcode != 1 && lOpcode != 2)) {
          lResult |= Reg::MDIC_ERROR;
        } else if (lOpcode == 1) {
          mPhy[lRegister] = uint16_t(aValue);
        } else {
          lResult = (lResult & 0xFFFF0000) | mPhy[lRegister];
        }
        R(aOffset) = lResult;
        break;
      }
      case Reg::TCTL:
        if ((aValue & Reg::TCTL_EN) == 0) mTxWake.wait(lLock, [this] { return !mSending; });
        R(aOffset) = aValue;
        mTxWake.notify_all();
        break;
      case Reg::TDT:
        R(aOffset) = aValue;
        mTxWake.notify_all();
        break;
      case Reg::RDBAL:
      case Reg::RDBAH:
      case Reg::RDLEN:
      case Reg::RDH:
        // A new ring: what the old one borrowed goes back.
        ReturnAllLentLocked();
        R(aOffset) = aValue;
        break;
      case Reg::RDT:
      case Reg::RCTL:
        // The driver gave back the descriptors after the old RDT up to the new one.
        if (aOffset == Reg::RDT) ReturnLentLocked(R(Reg::RDT), aValue);
        R(aOffset) = aValue;
        // Descriptors given back, or the receiver reset: the frames waiting in the port come on.
        if (mPortWaits && mPort != nullptr) {
          mPortWaits = false;
          mPort->Wake();
        }
        break;
      default:
        R(aOffset) = aValue;
        if (aOffset > Reg::RAH0 && aOffset < Reg::RAL0 + 16 * 8 && (aOffset & 4) != 0) {
          lGroupChanged = true;
        }
        break;
    }
  }
  if (lGroupChanged) {
    // The multicast slots 1-15 are the port's filter: it joins the groups marked valid.
    for (uint32_t lSlot = 1; lSlot < 16; ++lSlot) {
      {
        std::lock_guard<std::mutex> lGuard(mLock);
        lLow = R(Reg::RAL0 + 8 * lSlot);
        lHigh = R(Reg::RAH0 + 8 * lSlot);
      }
      UpdateGroup(lSlot, lLow, lHigh);
    }
  }
  if (lSignal) Signal();
}

void RegisterWindow::UpdateGroup(uint32_t aSlot, uint32_t aLow, uint32_t aHigh) {
  std::lock_guard<std::mutex> lGuard(mGroupLock);
  uint8_t lMAC[6] = {uint8_t(aLow),       uint8_t(aLow >> 8), uint8_t(aLow >> 16),
                     uint8_t(aLow >> 24), uint8_t(aHigh),     uint8_t(aHigh >> 8)};
  bool lValid = (aHigh & Reg::RAH_AV) != 0;
  if (mJoined[aSlot] && (!lValid || memcmp(mGroups[aSlot], lMAC, 6) != 0)) {
    if (mPort != nullptr) mPort->LeaveGroup(mGroups[aSlot]);
    mJoined[aSlot] = false;
  }
  if (lValid && !mJoined[aSlot]) {
    if (mPort != nullptr) mPort->JoinGroup(lMAC);
    memcpy(mGroups[aSlot], lMAC, 6);
    mJoined[aSlot] = true;
  }
}

bool RegisterWindow::RaiseLocked(uint32_t aCauses) {
  mCauses |= aCauses;
  return mInterrupt && (aCauses & mMask) != 0;
}

void RegisterWindow::Signal(bool aOnPortThread) {
  std::function<void()> lHandler;
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    lHandler = aOnPortThread && mInterruptOnPortThread ? mInterruptOnPortThread : mInterrupt;
  }
  if (lHandler) lHandler();
}

uint32_t RegisterWindow::FreeRxDescriptorsLocked() {
  uint32_t lCount = R(Reg::RDLEN) / 16;
  if (lCount == 0) return 0;
  return (R(Reg::RDT) + lCount - R(Reg::RDH)) % lCount;
}

qvp::nic::FrameUse RegisterWindow::OnFrame(const qvp::nic::Frame& aFrame) {
  using qvp::nic::FrameUse;
  bool lSignal = false;
  FrameUse lUse = FrameUse::Taken;
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    uint32_t lCount = R(Reg::RDLEN) / 16;
    uint32_t lHead = R(Reg::RDH);
    if ((R(Reg::RCTL) & Reg::RCTL_EN) == 0 || lCount == 0 || lHead >= lCount) return FrameUse::Taken;
    if (lHead == R(Reg::RDT)) {
      // No descriptor left: the port's ring is the adapter's receive FIFO, the frame waits there
      // until the driver gives descriptors back. Without a port it is dropped.
      if (mPort != nullptr) {
        mPortWaits = true;
        return FrameUse::NoRoom;
      }
      ++mDropped;
      return FrameUse::Taken;
    }
    uint8_t* lDescriptor = HostAddress(R(Reg::RDBAL), R(Reg::RDBAH)) + 16 * lHead;
    uint64_t lBuffer;
    memcpy(&lBuffer, lDescriptor, 8);
    uint16_t lLength = 0;
    uint8_t lErrors = 0;
    if (aFrame.Errored() || aFrame.mCaptured > ControllerBufferSize(R(Reg::RCTL))) {
      // Larger than a buffer: nothing is written, the descriptor shows the error.
      lErrors = Reg::RX_ERROR_RXE;
      ++mDropped;
    } else if (mPort != nullptr && lCount <= kMaxLent) {
      // Read where it lies: the descriptor borrows the port's slot (the DD store below publishes it).
      if (mLentSlot[lHead] >= 0) mPort->Release(uint32_t(mLentSlot[lHead]));
      mLentSlot[lHead] = aFrame.mSlot;
      mLentFrame[lHead].store(aFrame.mData, std::memory_order_relaxed);
      lLength = uint16_t(aFrame.mCaptured);
      lUse = FrameUse::Kept;
    } else {
      memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(lBuffer)), aFrame.mData, aFrame.mCaptured);
      lLength = uint16_t(aFrame.mCaptured);
    }
    memcpy(lDescriptor + 8, &lLength, 2);
    lDescriptor[13] = lErrors;
    ++mFramesInDelay;
    std::atomic_ref<uint8_t>(lDescriptor[12]).store(Reg::RX_DD | Reg::RX_EOP, std::memory_order_release);
    R(Reg::RDH) = (lHead + 1) % lCount;

    uint32_t lRaise = 0;
    // A cause is raised whatever the mask: one raised while a pass has the interrupt masked waits in
    // ICR and interrupts when the pass unmasks (the receive delay may run on a clock that stands).
    uint32_t lSmall = R(Reg::RSRPD) & 0xFFF;
    if (lErrors == 0 && aFrame.mCaptured < lSmall) lRaise |= Reg::SRPD;
    if ((mCauses & Reg::RXT0) == 0 && mDelayDue == 0) {
      // RDTR counts 1.024-us units.
      int64_t lDelay = int64_t(R(Reg::RDTR) & 0xFFFF) * 1024 / 100;
      if (lDelay == 0) {
        lRaise |= Reg::RXT0;
      } else {
        // The delay runs from the frame's arrival, however late the port handed it over (the age is
        // the system's time: a test clock starts it at the hand-over).
        const bool lSystemClock = &qvp::CurrentClock() == &qvp::SystemClock();
        mDelayStart =
            qvp::Now100ns() - (lSystemClock ? std::min<int64_t>(int64_t(aFrame.mAgeNs / 100), lDelay) : 0);
        mDelayDue = mDelayStart + lDelay;
        mLooks = 0;
        if (mPort == nullptr) mTimerWake.notify_all();
      }
    }
    lSignal = RaiseLocked(lRaise);
    // On the port's thread the interrupt waits for the end of the ring's pass and runs there: the
    // frames after this one are taken by the same receive pass, and no other thread is woken for it.
    if (lSignal && mPort != nullptr && std::this_thread::get_id() == mPortThread) {
      mSignalAtPassEnd = true;
      lSignal = false;
    }
  }
  if (lSignal) Signal();
  return lUse;
}

void RegisterWindow::OnInterfaceChange(const qvp::nic::InterfaceInfo& aInfo) { SetCarrier(aInfo.mCarrier); }

void RegisterWindow::ClockChanged() {
  std::lock_guard<std::mutex> lGuard(mLock);
  mTimerWake.notify_all();
  if (mPort != nullptr) mPort->Wake();
}

int64_t RegisterWindow::StepDelayLocked(int64_t aNow, bool& aSignal, bool aLookedAtPasses) {
  // The looks at the free descriptors within a delay: at a quarter, a half and three quarters of it.
  constexpr uint32_t kLooks = 3;
  while (mDelayDue != 0) {
    int64_t lSpan = mDelayDue - mDelayStart;
    int64_t lLook = mDelayStart + lSpan * (mLooks + 1) / (kLooks + 1);
    uint32_t lRaise = 0;
    if (mLooks < kLooks && aNow >= lLook) {
      ++mLooks;
      uint32_t lCount = R(Reg::RDLEN) / 16;
      uint32_t lShift = std::min<uint32_t>((R(Reg::RCTL) >> 8) & 3, 2) + 1;
      if (FreeRxDescriptorsLocked() <= (lCount >> lShift)) lRaise = Reg::RXDMT0 | Reg::RXT0;
    } else if (aNow >= mDelayDue) {
      lRaise = Reg::RXT0;
    } else {
      return mLooks < kLooks && !aLookedAtPasses ? lLook : mDelayDue;
    }
    if (lRaise == 0) continue;
    mDelayDue = 0;
    aSignal = RaiseLocked(lRaise) || aSignal;
  }
  return 0;
}

std::chrono::nanoseconds RegisterWindow::OnPassDone() {
  // The port's thread runs the delay: it looks at the descriptors right after it filled them, and
  // sleeps until the delay runs out with the frames left in the port's ring. A look due in between is
  // taken at the next pass: no frame is lost for want of a descriptor (it waits in the port), so an
  // early look is worth no wake-up of its own.
  bool lSignal = false;
  int64_t lNow = qvp::Now100ns();
  int64_t lNext;
  std::chrono::nanoseconds lGather{0};
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    mPortThread = std::this_thread::get_id();
    const bool lRunning = mDelayDue != 0;
    lNext = StepDelayLocked(lNow, lSignal, true);
    if (lRunning && mDelayDue == 0) {
      // A delay that ran out over a stream's frames: the next ones come within the next delay, so the
      // thread gathers them for one delay instead of waking at the first and again at its delay's end.
      if (mFramesInDelay >= kStreamFrames)
        lGather = std::chrono::nanoseconds(int64_t(R(Reg::RDTR) & 0xFFFF) * 1024);
      mFramesInDelay = 0;
    }
    lSignal = lSignal || mSignalAtPassEnd;
    mSignalAtPassEnd = false;
  }
  if (lSignal) Signal(true);
  if (lNext == 0) return lGather;
  return std::chrono::nanoseconds(std::max<int64_t>(lNext - lNow, 1) * 100);
}

std::chrono::nanoseconds RegisterWindow::KeptPause() {
  // Two delays: a stream's frames are then taken once per pause, one interrupt for about two delays'
  // worth, and a frame that came meanwhile raises its interrupt (its delay counted from its arrival)
  // at most a delay late. Without a delay a frame is due at once.
  std::lock_guard<std::mutex> lGuard(mLock);
  const int64_t lDelayNs = int64_t(R(Reg::RDTR) & 0xFFFF) * 1024;
  return lDelayNs == 0 ? std::chrono::nanoseconds(50000) : std::chrono::nanoseconds(2 * lDelayNs);
}

void RegisterWindow::TimerLoop() {
  std::unique_lock<std::mutex> lLock(mLock);
  while (!mStop) {
    // With a port, its thread runs the delay.
    if (mDelayDue == 0 || mPort != nullptr) {
      mTimerWake.wait(lLock);
      continue;
    }
    bool lSignal = false;
    int64_t lNow = qvp::Now100ns();
    int64_t lNext = StepDelayLocked(lNow, lSignal, false);
    if (lSignal) {
      lLock.unlock();
      Signal();
      lLock.lock();
    } else if (lNext != 0) {
      // The system clock's time; a test clock that moves wakes the wait at once.
      mTimerWake.wait_for(lLock, std::chrono::microseconds((lNext - lNow + 9) / 10));
    }
  }
}

void RegisterWindow::TransmitLoop() {
  using SteadyClock = std::chrono::steady_clock;
  SteadyClock::time_point lLastSend = SteadyClock::now() - std::chrono::seconds(1);
  std::vector<iovec> lPieces;
  std::unique_lock<std::mutex> lLock(mLock);
  while (!mStop) {
    uint32_t lCount = R(Reg::TDLEN) / 16;
    uint32_t lHead = R(Reg::TDH);
    uint32_t lTail = R(Reg::TDT);
    if (!mHeld.empty()) {
      // Held frames that are due go first.
      const auto lNow = SteadyClock::now();
      bool lDue = false;
      for (const HeldFrame& lHeld : mHeld) lDue = lDue || lHeld.mDue <= lNow;
      if (lDue) {
        qvp::nic::PacketPort* lPort = mPort.get();
        mSending = true;
        lLock.unlock();
        SendHeld(lPort, false);
        lLock.lock();
        mSending = false;
        mTxWake.notify_all();
        continue;
      }
    }
    if ((R(Reg::TCTL) & Reg::TCTL_EN) == 0 || lCount == 0 || lHead == lTail || lHead >= lCount ||
        lTail >= lCount) {
      WaitForTransmit(lLock);
      continue;
    }
    // One frame: the descriptors up to the one with EOP.
    uint8_t* lBase = HostAddress(R(Reg::TDBAL), R(Reg::TDBAH));
    lPieces.clear();
    uint32_t lIndex = lHead;
    bool lEnd = false;
    while (lIndex != lTail && !lEnd) {
      const uint8_t* lDescriptor = lBase + 16 * lIndex;
      uint64_t lAddress;
      uint16_t lLength;
      memcpy(&lAddress, lDescriptor, 8);
      memcpy(&lLength, lDescriptor + 8, 2);
      lPieces.push_back({reinterpret_cast<void*>(static_cast<uintptr_t>(lAddress)), lLength});
      lEnd = (lDescriptor[11] & Reg::TX_EOP) != 0;
      lIndex = (lIndex + 1) % lCount;
    }
    if (!lEnd) {
      WaitForTransmit(lLock);  // the rest of the frame is not there yet
      continue;
    }
    // The gap between frames: AIT and TIPG's IPGT, both in 8-ns units.
    auto lGap = std::chrono::nanoseconds(8 * (uint64_t(R(Reg::AIT) & 0xFFFF) + (R(Reg::TIPG) & 0x3FF)));
    qvp::nic::PacketPort* lPort = mPort.get();
    auto lHook = mSentHook;
    TransmitVerdict lVerdict;
    if (mFilter) {
      uint8_t lHead[kFilterBytes];
      uint32_t lHeadSize = 0;
      for (const iovec& lPiece : lPieces) {
        const uint32_t lTake = std::min<uint32_t>(uint32_t(lPiece.iov_len), kFilterBytes - lHeadSize);
        if (lTake > 0) memcpy(lHead + lHeadSize, lPiece.iov_base, lTake);
        lHeadSize += lTake;
      }
      lVerdict = mFilter(lHead, lHeadSize);
    }
    mSending = true;
    lLock.unlock();

    // Short gaps are kept by watching the clock, long ones by sleeping.
    SteadyClock::time_point lDue = lLastSend + lGap;
    if (lGap > std::chrono::microseconds(200)) std::this_thread::sleep_until(lDue);
    while (SteadyClock::now() < lDue) std::this_thread::yield();
    std::string lError;
    if (lPort != nullptr && lVerdict.mKind == TransmitVerdict::kHold) {
      HeldFrame lHeld;
      for (const iovec& lPiece : lPieces) {
        const uint8_t* lBytes = static_cast<const uint8_t*>(lPiece.iov_base);
        lHeld.mFrame.insert(lHeld.mFrame.end(), lBytes, lBytes + lPiece.iov_len);
      }
      lHeld.mAfterNext = lVerdict.mAfterNext;
      const bool lDefaultLimit = lVerdict.mAfterNext && lVerdict.mHold.count() == 0;
      lHeld.mDue = SteadyClock::now() + (lDefaultLimit ? kReorderHold : lVerdict.mHold);
      mHeld.push_back(std::move(lHeld));
    } else if (lPort != nullptr && lVerdict.mKind != TransmitVerdict::kDrop) {
      const int lTimes = lVerdict.mKind == TransmitVerdict::kDuplicate ? 2 : 1;
      for (int lTime = 0; lTime < lTimes && lError.empty(); ++lTime) {
        lError = SendWindowPieces(*lPort, lPieces);
      }
      // Frames held for the next one follow it.
      if (!mHeld.empty()) SendHeld(lPort, true);
    }
    lLastSend = SteadyClock::now();
    if (lHook) lHook(lError);

    lLock.lock();
    for (uint32_t lDone = lHead; lDone != lIndex; lDone = (lDone + 1) % lCount) {
      std::atomic_ref<uint8_t>(lBase[16 * lDone + 12]).store(Reg::TX_DD, std::memory_order_release);
    }
    R(Reg::TDH) = lIndex;
    mSending = false;
    mTxWake.notify_all();
    if (lIndex == R(Reg::TDT) && RaiseLocked(Reg::TXQE)) {
      lLock.unlock();
      Signal();
      lLock.lock();
    }
  }
}
