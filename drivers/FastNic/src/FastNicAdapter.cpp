// One adapter at work: its start, its stop and the passes its engine thread runs.
#include "FastNicAdapter.h"

#include <cstdio>

#include "DriverIoctl.h"

namespace {

ReceiveDispatch::Hooks WithSend(ReceiveDispatch::Hooks aHooks,
                                std::function<bool(const uint8_t*, uint32_t)> aSend) {
  aHooks.mSend = std::move(aSend);
  return aHooks;
}

}  // namespace

FastNicAdapter::FastNicAdapter(RegisterWindow& aWindow, Card& aCard, FastNicRing& aRing, NameServer& aNames,
                               std::string aAdapterKey, int64_t aPoll100ns, ReceiveDispatch::Hooks aHooks)
    : DeviceWork(aCard),
      mWindow(aWindow),
      mKey(std::move(aAdapterKey)),
      mPoll100ns(aPoll100ns),
      mRing(aRing),
      mNames(aNames),
      mDispatch(mNames,
                WithSend(std::move(aHooks),
                         [this](const uint8_t* aFrame, uint32_t aSize) { return SendFrame(aFrame, aSize); })),
      mEngine(
          [this] {
            ProcessInterrupt();
            RunDpc();
          },
          {{.mDue = [this] { return mPollDue; }, .mRun = [this] { PollExpired(); }},
           {.mDue = [this] { return mDispatch.IdleDue(); }, .mRun = [this] { mDispatch.RunIdleTimer(); }}}) {}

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
  mCard.Init1(0, 0);
  mNames.LoadParameters(mKey);
  mNames.LoadTable(mKey);
  mRing.LoadParameters(mKey);
  const uint32_t lStatus = mRing.AllocMemory();
  if (lStatus != QV_STATUS_SUCCESS) return lStatus;
  mRing.InitDevice(this);
  mRing.ConfigDevice();
  // Transmit on, pad short frames, the collision threshold and distance of full duplex.
  mWindow.Write(Reg::TCTL, 0x010400FA);
  mWindow.Write(Reg::CTRL, mCard.CtrlShadow());
  mDispatch.SetAdapterMac(mMac);
  mDispatch.SetDhcpEnabled(mNames.IsDhcpEnabled());
  mDispatch.SetHostAddress(mNames.GetBaseAddress());
  mWindow.SetInterruptHandler([this] { mEngine.Signal(); });
  StartWorker();
  mPollDue = qvp::Now100ns() + mPoll100ns;
  mStarted = true;
  mEngine.Start();
  mCard.SetInterruptMask(false);
  return QV_STATUS_SUCCESS;
}

void FastNicAdapter::Stop() {
  if (!mStarted) return;
  mEngine.Stop();
  mWindow.SetInterruptHandler({});
  mCard.Clean();
  mRing.FreeMemory();
  mStarted = false;
}

void FastNicAdapter::PollExpired() {
  mPollDue = qvp::Now100ns() + mPoll100ns;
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
  while (uint8_t* lBuffer = mRing.LockRxBuffer()) {
    const uint32_t lLength = mRing.RxFrameLength();
    mDispatch.ProcessEthernet(lBuffer + FastNicRing::kFrameOffset, lLength);
    ++mFramesReceived;
    mRing.ReleaseRxBuffer();
  }
}

void FastNicAdapter::WorkRx() {
  mCard.DisableInterrupt();
  ReceiveFrames();
  mCard.EnableInterrupt();
}

void FastNicAdapter::WorkTx() {
  mCard.DisableInterrupt();
  mRing.Tx().Clean();
  mCard.EnableInterrupt();
}

void FastNicAdapter::WorkPoll() {
  mCard.DisableInterrupt();
  ReceiveFrames();
  mRing.Tx().Clean();
  mCard.EnableInterrupt();
}
