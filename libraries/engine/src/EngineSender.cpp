// The UDP engine's image path: frames out as datagrams, the pacing's token bucket, injected faults,
// and the sender thread's passes.
#include "EngineSender.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include <qvp/clock.h>

#include "DriverIoctl.h"
#include "LittleEndian.h"
#include "QvEvent.h"

namespace {

constexpr int64_t k100nsPerSecond = 10000000;
constexpr int64_t k100nsPerMs = 10000;
// The pacing lets at most this much time's worth of bytes go in one burst (at least two of the
// largest datagrams): enough to ride over the thread's wake-up delays, small enough for a receiver.
constexpr int64_t kBurst100ns = 4 * k100nsPerMs;
constexpr double kBurstMinimum = 32768;
// A packet that could not go for another reason than the pacing (image data not written yet in a
// concurrent send, a full socket buffer) is tried again after this.
constexpr int64_t kRetry100ns = 1 * k100nsPerMs;
// Passes over sends in their resend window, for the window's end.
constexpr int64_t kPoll100ns = 5 * k100nsPerMs;
// A reordered packet waits for the next one at most this long.
constexpr int64_t kReorderHold100ns = 10 * k100nsPerMs;
// Resend requests waiting for the sender thread; more are dropped, as by a full receive ring.
constexpr size_t kQueueLimit = 1024;
// The history of sent datagrams holds at most this many bytes, whatever its window: at full rate the
// window would otherwise hold a second of the link.
constexpr size_t kHistoryLimit = 32u << 20;
// Resends from the history that wait for the pacing; more are dropped, as requests are.
constexpr size_t kHistoryResendLimit = 1024;

constexpr uint8_t kFlagResend = 4;

}  // namespace

UdpTxPacket::UdpTxPacket(UdpTransmitter& aTransmitter) : mTransmitter(aTransmitter) {
  mCapacity = BUFFER_SIZE;
  mBuffer = mStorage;
}

TxPacket::SendResult UdpTxPacket::Send(bool aKeepOnFailure) {
  UDP lFrame(mBuffer);
  const uint32_t lPayload = lFrame.GetUDPHeaderSize();
  const uint32_t lHeader = mExternalMemory != nullptr ? std::min(mHeaderLength, mDataSize) : mDataSize;
  iovec lParts[3];
  int lCount = 0;
  uint32_t lBytes = 0;
  auto lAdd = [&](const uint8_t* aData, uint32_t aSize) {
    if (aSize == 0) return;
    lParts[lCount++] = iovec{const_cast<uint8_t*>(aData), aSize};
    lBytes += aSize;
  };
  // The frame's UDP payload: the data header (and, without image bytes, padding and trailer), the
  // image bytes in place, then padding and trailer.
  if (lHeader > lPayload) lAdd(mBuffer + lPayload, lHeader - lPayload);
  if (mExternalMemory != nullptr) {
    lAdd(mExternalMemory + mExternalOffset, mExternalLength);
    if (mHeaderLength < mDataSize) lAdd(mBuffer + mHeaderLength, mDataSize - mHeaderLength);
  }
  const uint8_t* lData = mBuffer + lPayload;
  bool lSent = mTransmitter.Transmit(lParts, lCount, lBytes, lFrame.GetIPDstAddress().Value(),
                                     lFrame.GetUDPDstPort(), GetLE32(lData + 6), GetLE16(lData + 2),
                                     (lData[1] & kFlagResend) != 0, mExternalLock);
  if (!lSent && aKeepOnFailure) return SEND_FAILED_KEPT;
  CompleteSend();
  return lSent ? SEND_QUEUED : SEND_FAILED_COMPLETED;
}

UdpTransmitter::UdpTransmitter(Bandwidth aBandwidth) : mBandwidth(std::move(aBandwidth)) {}

UdpTransmitter::~UdpTransmitter() {
  for (TxPacket* lPacket : mIdle) delete lPacket;
}

void UdpTransmitter::SetFaults(const QvPacketFaults& aFaults) { mFaults.Set(aFaults); }

QvEngineUDP::SendCounters UdpTransmitter::GetCounters() const {
  QvEngineUDP::SendCounters lCounters;
  lCounters.mPackets = mPackets;
  lCounters.mBytes = mBytes;
  lCounters.mResent = mResent;
  lCounters.mDropped = mDropped;
  lCounters.mDuplicated = mDuplicated;
  lCounters.mReordered = mReordered;
  lCounters.mDelayed = mDelayed;
  return lCounters;
}

TxPacket* UdpTransmitter::AllocateTxPacket() {
  TxPacket* lPacket = nullptr;
  if (!mIdle.empty()) {
    lPacket = mIdle.back();
    mIdle.pop_back();
    lPacket->Reset();
  } else {
    lPacket = new (std::nothrow) UdpTxPacket(*this);
  }
  return lPacket;
}

void UdpTransmitter::ReleaseTxPacket(TxPacket* aPacket) {
  aPacket->Reset();
  mIdle.push_back(aPacket);
}

bool UdpTransmitter::TakeBudget(uint32_t aBytes, int64_t aNow) {
  const double lRate = mBandwidth();
  const double lDepth = std::max(lRate * kBurst100ns / k100nsPerSecond, kBurstMinimum);
  // The first packet finds a full bucket; a clock that went back adds nothing.
  double lElapsed =
      mBudgetTime == 0 ? double(k100nsPerSecond) : double(std::max<int64_t>(aNow - mBudgetTime, 0));
  mBudget = std::min(lDepth, mBudget + lElapsed * lRate / k100nsPerSecond);
  mBudgetTime = aNow;
  if (mBudget < aBytes) return false;
  mBudget -= aBytes;
  return true;
}

int64_t UdpTransmitter::ReadyAt() {
  if (!mRefusedByPacing) return -1;
  const double lRate = mBandwidth();
  if (lRate <= 0) return -1;
  double lMissing = std::max(0.0, mRefusedBytes - mBudget);
  return mBudgetTime + int64_t(lMissing * k100nsPerSecond / lRate) + 1;
}

bool UdpTransmitter::SendDatagram(const iovec* aParts, int aCount, uint32_t aAddress, uint16_t aPort) {
  sockaddr_in lTo = {};
  lTo.sin_family = AF_INET;
  lTo.sin_port = htons(aPort);
  lTo.sin_addr.s_addr = aAddress;
  msghdr lMessage = {};
  lMessage.msg_name = &lTo;
  lMessage.msg_namelen = sizeof(lTo);
  lMessage.msg_iov = const_cast<iovec*>(aParts);
  lMessage.msg_iovlen = size_t(aCount);
  size_t lTotal = 0;
  for (int i = 0; i < aCount; ++i) lTotal += aParts[i].iov_len;
  ssize_t lSent = sendmsg(mSocket, &lMessage, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (lSent < 0 || size_t(lSent) != lTotal) return false;
  mPackets.fetch_add(1, std::memory_order_relaxed);
  mBytes.fetch_add(lTotal, std::memory_order_relaxed);
  return true;
}

bool UdpTransmitter::Transmit(const iovec* aParts, int aCount, uint32_t aBytes, uint32_t aAddress,
                              uint16_t aPort, uint32_t aBlockID, uint16_t aPacketID, bool aResend,
                              ILockable* aLock) {
  const int64_t lNow = qvp::Now100ns();
  mRefusedBytes = aBytes;
  mRefusedByPacing = !TakeBudget(aBytes, lNow);
  if (mRefusedByPacing) return false;

  uint32_t lDelay_ms = 0;
  QvPacketFaults::Action lAction = mFaults.Choose(aBlockID, aPacketID, aResend, &lDelay_ms);
  // The frame's image bytes are read while the packet is on its way: between Lock and Unlock.
  if (aLock != nullptr) aLock->Lock();
  bool lSent = true;
  switch (lAction) {
    case QvPacketFaults::DROP:
      Count(mDropped);
      break;
    case QvPacketFaults::DUPLICATE:
      lSent = SendDatagram(aParts, aCount, aAddress, aPort);
      if (lSent && SendDatagram(aParts, aCount, aAddress, aPort)) Count(mDuplicated);
      break;
    case QvPacketFaults::REORDER:
    case QvPacketFaults::DELAY: {
      Held lHeld;
      for (int i = 0; i < aCount; ++i) {
        const uint8_t* lPart = static_cast<const uint8_t*>(aParts[i].iov_base);
        lHeld.mPayload.insert(lHeld.mPayload.end(), lPart, lPart + aParts[i].iov_len);
      }
      lHeld.mAddress = aAddress;
      lHeld.mPort = aPort;
      lHeld.mAfterNext = lAction == QvPacketFaults::REORDER;
      int64_t lDelay = lHeld.mAfterNext ? kReorderHold100ns : int64_t(lDelay_ms) * k100nsPerMs;
      lHeld.mDue = lNow + lDelay;
      Count(lHeld.mAfterNext ? mReordered : mDelayed);
      mHeld.push_back(std::move(lHeld));
      break;
    }
    case QvPacketFaults::NONE:
      lSent = SendDatagram(aParts, aCount, aAddress, aPort);
      break;
  }
  // Copied while the image bytes are still locked; a lost packet too, since it is the one asked for.
  if (lSent && !aResend) Remember(aParts, aCount, aBytes, aAddress, aPort, aBlockID, aPacketID, lNow);
  if (aLock != nullptr) aLock->Unlock();
  if (!lSent) {
    // Not taken by the socket now (a full buffer, no route): the packet is tried again later.
    mBudget += aBytes;
    return false;
  }
  if (aResend) Count(mResent);
  if (lAction != QvPacketFaults::REORDER) {
    // Reordered packets go right after the next one.
    for (auto lHeld = mHeld.begin(); lHeld != mHeld.end();) {
      if (!lHeld->mAfterNext) {
        ++lHeld;
        continue;
      }
      iovec lPart{lHeld->mPayload.data(), lHeld->mPayload.size()};
      SendDatagram(&lPart, 1, lHeld->mAddress, lHeld->mPort);
      lHeld = mHeld.erase(lHeld);
    }
  }
  return true;
}

int64_t UdpTransmitter::FlushHeld() {
  const int64_t lNow = qvp::Now100ns();
  int64_t lNext = INT64_MAX;
  for (auto lHeld = mHeld.begin(); lHeld != mHeld.end();) {
    if (lHeld->mDue > lNow) {
      lNext = std::min(lNext, lHeld->mDue);
      ++lHeld;
      continue;
    }
    iovec lPart{lHeld->mPayload.data(), lHeld->mPayload.size()};
    SendDatagram(&lPart, 1, lHeld->mAddress, lHeld->mPort);  // a held packet that fails is lost
    lHeld = mHeld.erase(lHeld);
  }
  return lNext;
}

void UdpTransmitter::DropHeld() { mHeld.clear(); }

void UdpTransmitter::Remember(const iovec* aParts, int aCount, uint32_t aBytes, uint32_t aAddress,
                              uint16_t aPort, uint32_t aBlockID, uint16_t aPacketID, int64_t aNow) {
  while (!mHistory.empty() &&
         (aNow - mHistory.front().mTime > mHistoryWindow100ns || mHistoryBytes + aBytes > kHistoryLimit)) {
    mHistoryBytes -= mHistory.front().mPayload.size();
    mHistory.pop_front();
  }
  if (mHistoryWindow100ns <= 0 || aBytes > kHistoryLimit) return;
  Sent lSent{{}, aAddress, aPort, aBlockID, aPacketID, aNow};
  lSent.mPayload.reserve(aBytes);
  for (int i = 0; i < aCount; ++i) {
    const uint8_t* lPart = static_cast<const uint8_t*>(aParts[i].iov_base);
    lSent.mPayload.insert(lSent.mPayload.end(), lPart, lPart + aParts[i].iov_len);
  }
  mHistoryBytes += lSent.mPayload.size();
  mHistory.push_back(std::move(lSent));
}

bool UdpTransmitter::ResendFromHistory(uint32_t aBlockID, uint16_t aPacketID) {
  const int64_t lOldest = qvp::Now100ns() - mHistoryWindow100ns;
  // The newest first: a block ID that came round again names the newer image.
  for (auto lSent = mHistory.rbegin(); lSent != mHistory.rend() && lSent->mTime >= lOldest; ++lSent) {
    if (lSent->mBlockID != aBlockID || lSent->mPacketID != aPacketID) continue;
    std::vector<uint8_t> lPayload = lSent->mPayload;
    if (lPayload.size() > 1) lPayload[1] |= kFlagResend;
    iovec lPart{lPayload.data(), lPayload.size()};
    if (Transmit(&lPart, 1, uint32_t(lPayload.size()), lSent->mAddress, lSent->mPort, aBlockID, aPacketID,
                 true, nullptr)) {
      return true;
    }
    if (mHistoryResends.size() < kHistoryResendLimit) mHistoryResends.emplace_back(aBlockID, aPacketID);
    return false;
  }
  return false;
}

bool UdpTransmitter::FlushHistoryResends() {
  std::deque<std::pair<uint32_t, uint16_t>> lWaiting;
  lWaiting.swap(mHistoryResends);
  // A refused one queues itself again, and so do the ones behind it, in their order.
  while (!lWaiting.empty() && mHistoryResends.empty()) {
    ResendFromHistory(lWaiting.front().first, lWaiting.front().second);
    lWaiting.pop_front();
  }
  for (const auto& lResend : lWaiting) mHistoryResends.push_back(lResend);
  return !mHistoryResends.empty();
}

void UdpTransmitter::DropHistory() {
  mHistory.clear();
  mHistoryBytes = 0;
  mHistoryResends.clear();
}

EngineSender::EngineSender(QvEngine& aEngine)
    : EngineSender(
          [&aEngine] { return double(aEngine.GetMaximumBandwidth()); },
          [](void* aRequest, uint32_t aResult) { static_cast<QvResultEvent*>(aRequest)->Signal(aResult); }) {}

EngineSender::EngineSender(UdpTransmitter::Bandwidth aBandwidth, Completion aCompletion)
    : QvThread(NORMAL), mCompletion(std::move(aCompletion)), mTransmitter(std::move(aBandwidth)) {
  mSender.SetARPManager(&mResolver);
  mSender.SetPacketEngine(&mTransmitter);
  mSender.SetRequestManager(this);
}

EngineSender::~EngineSender() {
  if (IsRunning()) Stop();
}

QvResult EngineSender::Start(int aDataSocket, const Ethernet::EthAddress& aHostEth,
                             const IP::IPAddress& aHostIp, uint16_t aDataPort) {
  mTransmitter.SetSocket(aDataSocket);
  mSender.SetHostAddresses(aHostEth, aHostIp);
  mSender.SetDataPort(aDataPort);
  mHostIp = aHostIp;
  mDataPort = aDataPort;
  return StartThread();
}

void EngineSender::Stop() {
  if (IsRunning()) {
    StopThread();
    WaitUntilSignaled();
  }
  std::lock_guard<std::mutex> lLock(mController);
  {
    std::lock_guard<std::mutex> lQueue(mQueueLock);
    mStarts = 0;
    mFrames.clear();
  }
  mTransmitter.DropHeld();
  mTransmitter.DropHistory();
  // Without its socket no send can go on: each ends as aborted, also those still waiting.
  mSender.AbortAll();
}

void EngineSender::SetWindow(uint32_t aMilliseconds) {
  DataSender::Settings lSettings;
  lSettings.mWindow_us = uint32_t(std::min<uint64_t>(uint64_t(aMilliseconds) * 1000, UINT32_MAX));
  lSettings.mKeepWindow = true;
  mSender.SetSettings(lSettings);
  // A send that gave its place to a newer one still answers from the history for its whole window.
  std::lock_guard<std::mutex> lLock(mController);
  mTransmitter.SetHistoryWindow(int64_t(aMilliseconds) * k100nsPerMs);
}

uint32_t EngineSender::Push(const IoctlEngineSendDataInput& aInput, const SendMemory& aMemory,
                            void* aRequest) {
  // The move to the running list happens here, not only when the thread gets to its start pass:
  // otherwise a caller quicker than the thread would find three sends waiting behind an empty list.
  std::lock_guard<std::mutex> lController(mController);
  uint32_t lResult = mSender.PushRequest(aInput, aMemory, aRequest);
  if (lResult != 0) return lResult;
  mSender.MoveToRunning();
  {
    std::lock_guard<std::mutex> lLock(mQueueLock);
    ++mStarts;
  }
  Wake();
  return 0;
}

void EngineSender::Abort() {
  {
    std::lock_guard<std::mutex> lController(mController);
    mSender.AbortRequests();
  }
  // The sends that moved up run from the next pass.
  Wake();
}

bool EngineSender::Offer(const uint8_t* aData, uint32_t aSize, uint32_t aSrcAddr, uint16_t aSrcPort) {
  if (aData == nullptr || aSize < DataSender::RESEND_REQUEST_SIZE || aSize > 0xFFFF - 28) return false;
  // The datagram in a frame as the driver would have received it.
  std::vector<uint8_t> lFrame(Ethernet::ETH_HEADER_SIZE + IP::IP_HEADER_SIZE + UDP::UDP_HEADER_SIZE + aSize);
  UDP lBuild(lFrame.data());
  lBuild.InitConstFields();
  lBuild.SetIpSrcAddress(IP::IPAddress::FromValue(aSrcAddr));
  lBuild.SetIpDstAddress(mHostIp);
  lBuild.SetUdpSrcPort(aSrcPort);
  lBuild.SetUdpDstPort(mDataPort);
  lBuild.SetUdpDataSize(aSize);
  memcpy(lBuild.GetUDPData(), aData, aSize);
  if (!DataSender::IsResendRequest(UDP(IP(Ethernet(lFrame.data(), uint32_t(lFrame.size())))), mDataPort)) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lLock(mQueueLock);
    if (mFrames.size() < kQueueLimit) mFrames.push_back(std::move(lFrame));
  }
  Wake();
  return true;
}

QvResult EngineSender::Run() {
  SetPriority(TIME_CRITICAL);
  while (!IsStopping()) {
    int64_t lWait;
    {
      std::lock_guard<std::mutex> lLock(mController);
      lWait = Pass();
    }
    if (lWait != 0) WaitForWake(lWait);
  }
  return QV_RESULT_OK;
}

int64_t EngineSender::Pass() {
  uint32_t lStarts;
  std::deque<std::vector<uint8_t>> lFrames;
  {
    std::lock_guard<std::mutex> lLock(mQueueLock);
    lStarts = mStarts;
    mStarts = 0;
    lFrames.swap(mFrames);
  }
  for (uint32_t i = 0; i < lStarts; ++i) mSender.StartRequest();
  bool lHistoryWaits = mTransmitter.FlushHistoryResends();
  if (!lFrames.empty()) {
    for (std::vector<uint8_t>& lFrame : lFrames) {
      const UDP lRequest(IP(Ethernet(lFrame.data(), uint32_t(lFrame.size()))));
      if (!DataSender::IsResendRequest(lRequest, mDataPort)) continue;
      const uint8_t* lData = lRequest.GetUDPData();
      // The running sends answer first; an image whose send has ended answers from the history, so
      // that a receiver that asks late still gets its packet within the window.
      const uint32_t lBlockID = GetLE32(lData + 10);
      const uint16_t lPacketID = GetLE16(lData + 8);
      if (!mSender.SendDataPacket(lBlockID, lPacketID)) mTransmitter.ResendFromHistory(lBlockID, lPacketID);
    }
    lHistoryWaits = mTransmitter.HistoryResendsWait();
    mSender.Work(SendOperation::REASON_RECEIVE);
  }
  int64_t lHeldDue = mTransmitter.FlushHeld();
  auto lSending = [this] {
    for (uint32_t i = 0; i < mSender.GetRunningCount(); ++i) {
      uint16_t lState = mSender.GetRunningState(i);
      if (lState == SendOperation::STATE_SENDING || lState == SendOperation::STATE_QUEUED) return true;
    }
    return false;
  };
  const int64_t lNow = qvp::Now100ns();
  // Every packet that left has also gone out: the transmitter has room again.
  if (lSending()) {
    mSender.Work(SendOperation::REASON_TRANSMIT);
  } else if (mSender.GetRunningCount() > 0) {
    mSender.Work(SendOperation::REASON_POLL);
  }

  int64_t lWait = -1;
  if (lSending()) {
    int64_t lReady = mTransmitter.ReadyAt();
    lWait = lReady < 0 ? kRetry100ns : std::max<int64_t>(lReady - lNow, 0);
  } else if (mSender.GetRunningCount() > 0) {
    lWait = kPoll100ns;
  }
  if (lHistoryWaits) lWait = lWait < 0 ? kRetry100ns : std::min(lWait, kRetry100ns);
  if (lHeldDue != INT64_MAX) {
    int64_t lHeld = std::max<int64_t>(lHeldDue - lNow, 0);
    lWait = lWait < 0 ? lHeld : std::min(lWait, lHeld);
  }
  return lWait;
}

void EngineSender::Wake() {
  {
    std::lock_guard<std::mutex> lLock(mWakeLock);
    mWoken = true;
  }
  mWakeCondition.notify_one();
}

void EngineSender::WaitForWake(int64_t aTimeout100ns) {
  std::unique_lock<std::mutex> lLock(mWakeLock);
  if (aTimeout100ns < 0) {
    mWakeCondition.wait(lLock, [this] { return mWoken; });
  } else {
    mWakeCondition.wait_for(lLock, std::chrono::nanoseconds(aTimeout100ns * 100), [this] { return mWoken; });
  }
  mWoken = false;
}

QvResult EngineSender::StopThread() {
  QvResult lResult = QvThread::StopThread();
  Wake();
  return lResult;
}

void EngineSender::CompleteRequest(void* aRequest, QvResult aResult, uint32_t) {
  mCompletion(aRequest, aResult);
}

uint32_t EngineSender::SystemResolver::GetEthAddress(const IP::IPAddress&,
                                                     Ethernet::EthAddress* aEthAddress) {
  memset(aEthAddress->mBytes, 0, sizeof(aEthAddress->mBytes));
  return QV_STATUS_SUCCESS;
}
