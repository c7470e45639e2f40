// One adapter at work: its start, its stop and the passes its engine thread runs.
#include "FastNicAdapter.h"

#include <cstdio>

#include "DriverIoctl.h"

namespace {

ReceiveDispatch::Hooks WithSend(ReceiveDispatch::Hooks aHooks,
                                std::function<bool(const uint8_t*, uint32_t)> aSend, DhcpClient& aDhcp) {
  aHooks.mSend = std::move(aSend);
  if (!aHooks.mDhcpAnswer)
    aHooks.mDhcpAnswer = [&aDhcp](const Bootp& aAnswer) { aDhcp.ProcessBootpAnswer(aAnswer); };
  return aHooks;
}

}  // namespace

FastNicAdapter::FastNicAdapter(RegisterWindow& aWindow, Card& aCard, FastNicRing& aRing, NameServer& aNames,
                               std::string aAdapterKey, Options aOptions, ReceiveDispatch::Hooks aHooks)
    : DeviceWork(aCard),
      mWindow(aWindow),
      mKey(std::move(aAdapterKey)),
      mOptions(aOptions),
      mRing(aRing),
      mNames(aNames),
      mDispatch(
          mNames,
          WithSend(
              std::move(aHooks),
              [this](const uint8_t* aFrame, uint32_t aSize) { return SendFrame(aFrame, aSize); }, mDhcp)),
      mEngine(
          [this] {
            ProcessInterrupt();
            RunDpc();
          },
          {{.mDue = [this] { return mPollDue; }, .mRun = [this] { PollExpired(); }},
           {.mDue = [this] { return mDispatch.IdleDue(); }, .mRun = [this] { mDispatch.RunIdleTimer(); }},
           {.mDue = [this] { return mDhcp.IsTimerRunning() ? mDhcp.TimerDue() : EngineThread::kNever; },
            .mRun = [this] { mDhcp.RunTimer(); }}}) {}

FastNicAdapter::~FastNicAdapter() { Stop(); }

std::string FastNicAdapter::KeyOf(const uint8_t aMac[6]) {
  char lText[18];
  snprintf(lText, sizeof(lText), "%02X-%02X-%02X-%02X-%02X-%02X", aMac[0], aMac[1], aMac[2], aMac[3], aMac[4],
           aMac[5]);
  return lText;
}

uint32_t FastNicAdapter::Start() {
  if (mStarted) return QV_STATUS_SUCCESS;
  mCard.Init0();
  mCard.GetEthernetAddress(mMac.mBytes);
  // ForceSpeed and IntelFifoMode are read at each start but not applied: over a packet port the link's
  // speed is the interface's own (the window's PHY registers reach no wire), and the window has no
  // on-chip packet buffer to split between receive and transmit (the port's ring is its receive FIFO).
  mCard.Init1(0, 0);
  mNames.LoadParameters(mKey);
  // The fixed pairs belong to the BOOTP answers: with DHCPEnabled off they neither give a device its
  // address nor keep theirs out of the range.
  if (mNames.IsDhcpEnabled()) mNames.LoadTable(mKey);
  mRing.LoadParameters(mKey);
  const uint32_t lStatus = mRing.AllocMemory();
  if (lStatus != QV_STATUS_SUCCESS) return lStatus;
  mRing.InitDevice(this);
  mRing.ConfigDevice();
  // TXDCTL keeps its reset value: its thresholds pace the adapter's descriptor fetches and write-backs
  // over the bus, and the window's transmitter reads the ring in host memory directly.
  // Transmit on, pad short frames, the collision threshold and distance of full duplex.
  mWindow.Write(Reg::TCTL, 0x010400FA);
  mWindow.Write(Reg::CTRL, mCard.CtrlShadow());
  // About a millisecond of frames per receive interrupt: one pass over the ring takes them all.
  mCard.SetRxIntDelay(0x400);
  mDispatch.SetAdapterMac(mMac);
  mDispatch.SetDhcpEnabled(mNames.IsDhcpEnabled());
  mDispatch.SetDhcpClientEnabled(mOptions.mDhcpClient);
  if (mOptions.mDhcpClient) {
    // No host address until the first lease.
    mDispatch.SetHostAddress(std::nullopt);
    mDhcp.Init(&mRing, mMac);
  } else {
    mDispatch.SetHostAddress(mNames.GetBaseAddress());
  }
  {
    std::lock_guard<std::mutex> lGuard(mLine->mLock);
    mLine->mEngine = &mEngine;
  }
  // The receive delay runs out on the packet port's thread, which then runs the pass itself: the frames
  // are where it put them, and no other thread is woken for them.
  mWindow.SetInterruptHandler(
      [lLine = mLine] {
        std::lock_guard<std::mutex> lGuard(lLine->mLock);
        if (lLine->mEngine != nullptr) lLine->mEngine->Signal();
      },
      [lLine = mLine] {
        std::unique_lock<std::mutex> lGuard(lLine->mLock);
        if (lLine->mEngine != nullptr) lLine->mEngine->RunHere(lGuard);
      });
  StartWorker();
  mPollDue = qvp::Now100ns() + mOptions.mPoll100ns;
  // The mask is the card's before the thread reads it; a cause raised before the thread runs waits for
  // its first pass.
  if (mOptions.mSmallPackets) mWindow.Write(Reg::RSRPD, mOptions.mSmallPacketSize);
  mCard.SetInterruptMask(mOptions.mSmallPackets);
  mStarted = true;
  mEngine.Start();
  return QV_STATUS_SUCCESS;
}

void FastNicAdapter::Stop() {
  if (!mStarted) return;
  // The line first, so that nothing signals the thread once it ends (nor runs a pass elsewhere).
  mWindow.SetInterruptHandler({});
  {
    std::lock_guard<std::mutex> lGuard(mLine->mLock);
    mLine->mEngine = nullptr;
  }
  mEngine.Stop();
  mCard.Clean();
  mRing.FreeMemory();
  mStarted = false;
}

void FastNicAdapter::PollExpired() {
  constexpr int64_t kFastSerialPoll100ns = 10000;
  const bool lFast = !mOptions.mSmallPackets && mWork.mFastSerial && mWork.mFastSerial();
  mPollDue = qvp::Now100ns() + (lFast ? kFastSerialPoll100ns : mOptions.mPoll100ns);
  RequestWork();
  RunDpc();
}

bool FastNicAdapter::SendFrame(const uint8_t* aFrame, uint32_t aSize) {
  uint8_t* lBuffer = mRing.LockTxBuffer(false);
  if (lBuffer == nullptr) return false;
  memcpy(lBuffer, aFrame, aSize);
  mRing.ReleaseTxBuffer(lBuffer, aSize, false);
  return true;
}

void FastNicAdapter::ReceiveFrames() {
  // The descriptors go back to the adapter a few dozen at a time: each return is a register write
  // under the window's lock, which the packet port's thread shares.
  constexpr uint32_t kReleaseBatch = 32;
  uint32_t lHeld = 0;
  if (mWork.mReceiveWalk) mWork.mReceiveWalk(true);
  // The window writes every frame whole into one descriptor, with EOP set (a larger one as an errored
  // descriptor), so the first descriptor the ring does not hand out ends the walk. Nor does a walk that
  // found nothing send an XON: the window sends no PAUSE frames, so there is nothing to release.
  while (uint8_t* lBuffer = mRing.LockRxBuffer()) {
    const uint32_t lLength = mRing.RxFrameLength();
    const bool lStop = mDispatch.ProcessEthernet(lBuffer + FastNicRing::kFrameOffset, lLength);
    ++mFramesReceived;
    mRing.ReleaseRxBuffer(true);
    // A request completed: its owner hears of it before the rest of the ring is walked; the frames
    // left wait for the next pass, which a cause of the driver's own brings (this pass's read of the
    // causes may have taken theirs; a frame written later raises its own).
    if (lStop) {
      if (mWork.mReceiveWalk) mWork.mReceiveWalk(false);
      mRing.CommitRxReleases();
      if (mRing.RxPending()) mWindow.Write(Reg::ICS, Reg::RXT0);
      return;
    }
    if (++lHeld == kReleaseBatch) {
      // A run of one channel's packets is held over the walk (see the device's data runs): it ends
      // here and starts again with the next packet.
      if (mWork.mReceiveWalk) {
        mWork.mReceiveWalk(false);
        mWork.mReceiveWalk(true);
      }
      mRing.CommitRxReleases();
      lHeld = 0;
    }
  }
  // The walk's holds end before the descriptors go back: nothing of the window's is done with a
  // receiver held.
  if (mWork.mReceiveWalk) mWork.mReceiveWalk(false);
  mRing.CommitRxReleases();
}

void FastNicAdapter::WorkRx() {
  mCard.DisableInterrupt();
  mRing.Tx().Clean();
  ReceiveFrames();
  if (mWork.mVerifyRx) mWork.mVerifyRx();
  if (mWork.mSenders) mWork.mSenders(1);
  mCard.EnableInterrupt();
}

void FastNicAdapter::WorkTx() {
  // Reading the causes clears them: a receive cause raised since the interrupt would be lost with
  // its frames left in the ring, so this pass walks the ring for it.
  const uint32_t lCauses = mCard.DisableInterrupt();
  mRing.Tx().Clean();
  if ((WorkCodeOf(lCauses) & kReceive) != 0) ReceiveFrames();
  if (mWork.mSendResends) mWork.mSendResends();
  if (mWork.mVerifyRx) mWork.mVerifyRx();
  if (mWork.mSenders) mWork.mSenders(3);
  mCard.EnableInterrupt();
}

void FastNicAdapter::WorkPoll() {
  const uint32_t lCauses = mCard.DisableInterrupt();
  mRing.Tx().Clean();
  // Frames nobody waits for stay in the ring until the next receive cause or request start; a
  // receive cause this read cleared is that cause.
  if (!mWork.mRxPending || mWork.mRxPending() || (WorkCodeOf(lCauses) & kReceive) != 0) ReceiveFrames();
  if (mWork.mVerifyRx) mWork.mVerifyRx();
  if (mWork.mSenders) mWork.mSenders(0);
  mCard.EnableInterrupt();
}

void FastNicAdapter::StartRxRequest() {
  mCard.DisableInterrupt();
  ReceiveFrames();
  if (mWork.mVerifyRx) mWork.mVerifyRx();
  mCard.EnableInterrupt();
}

void FastNicAdapter::StartIoControlled(ControllerRequest* aRequest) {
  if (mWork.mStartIo) mWork.mStartIo(aRequest);
}

void FastNicAdapter::OnAddrChange() {
  if ((mDhcp.GetState() & DhcpClient::STATE_ADDRESS) == 0) return;
  mDispatch.SetHostAddress(mDhcp.GetAddress());
  if (mWork.mAddressChanged) mWork.mAddressChanged(mDhcp.GetAddress(), mDhcp.GetSubnetMask());
}

bool FastNicAdapter::GetHostAddr(IP::IPAddress* aAddress, IP::IPAddress* aMask) const {
  if (mOptions.mDhcpClient) {
    if ((mDhcp.GetState() & DhcpClient::STATE_ADDRESS) == 0) return false;
    *aAddress = mDhcp.GetAddress();
    *aMask = mDhcp.GetSubnetMask();
    return true;
  }
  *aAddress = mNames.GetBaseAddress();
  *aMask = mNames.GetNetMask();
  return true;
}
