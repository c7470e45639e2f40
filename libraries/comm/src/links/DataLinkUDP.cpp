// The user-mode data link: socket, receive thread, request slots, completions and resend requests.
#include "DataLinkUDP.h"

#include <qvp/clock.h>
#include <qvp/trace.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "AddressText.h"
#include "DataPacket.h"
#include "DeviceParameterIDs.h"
#include "QvCommandPackets.h"
#include "QvErrorInfo.h"

namespace dp = device_parameter;

namespace {

// Flush drops at most this much per receive and waits this long for each datagram.
constexpr uint32_t FLUSH_BLOCK_SIZE = 16384;
constexpr uint32_t FLUSH_TIMEOUT = 10;
// A stream that has been silent this long (100-ns units) while receptions wait makes the link ask the
// device whether it has started again: with the receive thread's longest wait, an outage is noticed
// within about a second.
constexpr int64_t SILENCE_CHECK = 500 * 10000;

// The link whose receive thread this is (none on any other thread).
thread_local const DataLinkUDP* tReceiving = nullptr;

// Holds the link's gate, entered through the turnstile.
class TurnLock {
 public:
  TurnLock(QvGate& aTurnstile, QvGate& aGate) : mGate(aGate) {
    QvGateLock lTurn(aTurnstile);
    mGate.Enter();
  }
  ~TurnLock() { mGate.Leave(); }
  TurnLock(const TurnLock&) = delete;
  TurnLock& operator=(const TurnLock&) = delete;

 private:
  QvGate& mGate;
};

}  // namespace

// Room for RECEIVE_BATCH datagrams, each one's payload behind the 10-byte header 16-byte aligned, which
// suits the copy routines. On the heap once per thread: the batch is too large for its stack.
struct DataLinkUDP::Ring {
  static constexpr uint32_t STRIDE = (RECEIVE_BUFFER_SIZE + 15) / 16 * 16;

  Ring() : mStorage(new uint8_t[STRIDE * RECEIVE_BATCH + 16]) {
    const uintptr_t lStart = reinterpret_cast<uintptr_t>(mStorage.get());
    const uint32_t lSkip = uint32_t((16 - (lStart + Hdr_Data::SIZE) % 16) % 16);
    for (uint32_t i = 0; i < RECEIVE_BATCH; ++i) {
      mVectors[i].iov_base = mStorage.get() + lSkip + i * STRIDE;
      mVectors[i].iov_len = STRIDE;
      mMessages[i] = {};
      mMessages[i].msg_hdr.msg_iov = &mVectors[i];
      mMessages[i].msg_hdr.msg_iovlen = 1;
    }
  }

  std::unique_ptr<uint8_t[]> mStorage;
  iovec mVectors[RECEIVE_BATCH];
  mmsghdr mMessages[RECEIVE_BATCH];
  // Datagrams mFirst..mCount-1 of the last batch came after the queue ran empty: they wait here for the
  // next reception as they would have waited in the socket.
  uint32_t mFirst = 0;
  uint32_t mCount = 0;
  // The last batch was taken whole, came short of full and completed nothing: a stream is under way,
  // and its next datagrams may gather before they are taken.
  bool mGather = false;
};

QvResult DataLinkUDPThread::Run() {
  // Best effort: without the privilege the thread keeps the normal priority.
  SetPriority(TIME_CRITICAL);
  tReceiving = &mLink;
  auto lRing = std::make_unique<DataLinkUDP::Ring>();
  for (;;) {
    mLink.mPendingRequests.WaitUntilSignaled();
    if (IsStopping()) break;
    // The first turn takes what is queued without waiting; each turn tells the next one's wait. A stop
    // request ends the turns at once: the owner aborts what is still queued.
    uint32_t lWait = 0;
    bool lPending = mLink.mDataReceiver.IsRequestPending();
    while (!IsStopping() && lPending) {
      bool lAsk = false;
      mLink.ReceiveBatch(*lRing, lWait, lPending, lAsk);
      if (lAsk) mLink.AskSilentDevice();
      // The receptions that failed in the turn or by the question, before the thread waits again.
      if (mLink.mChecksDue != 0) mLink.CheckAfterError();
    }
  }
  return QV_RESULT_OK;
}

DataLinkUDP::DataLinkUDP(QvParameterRepository& aDevice, uint32_t aChannel, CmdLink* aCmdLink,
                         bool aCheckOnError)
    : DataLink(aDevice, aChannel),
      mCmdLink(aCmdLink),
      mDataReceiver(aChannel),
      mLink(false, true),
      mCheckOnError(aCheckOnError),
      mThread(*this),
      mFreeSlots(DataReceiver::REQUEST_QUEUE_SIZE, DataReceiver::REQUEST_QUEUE_SIZE),
      mPendingRequests(0, DataReceiver::REQUEST_QUEUE_SIZE) {
  mDataReceiver.SetRequestManager(this);
  mDataReceiver.SetRetryEngine(this);
  if (mCmdLink != nullptr) mRestartsFollowed = mCmdLink->GetRestartCount();
  // An empty datagram from the device's address is no packet: it must not abort the receptions.
  mLink.SetIgnoreEmptyDatagrams(true);
  for (uint32_t i = 0; i < TX_SLOTS; ++i) {
    mTxVectors[i].iov_base = mTxSlots[i];
    mTxVectors[i].iov_len = 0;
    mTxMessages[i] = {};
    mTxMessages[i].msg_hdr.msg_iov = &mTxVectors[i];
    mTxMessages[i].msg_hdr.msg_iovlen = 1;
  }
}

DataLinkUDP::~DataLinkUDP() {
  if (mThread.StopThread() == QV_RESULT_OK) {
    mPendingRequests.Release(1);
    mThread.WaitUntilSignaled();
  }
  // The receiver would drop them unreported, and their callers would wait for ever.
  QvGateLock lLock(mGate);
  mDataReceiver.AbordPendingRequest();
}

void DataLinkUDP::UpdateTimeouts() {
  // The device's "Packet Timeout" admits more than the receiver does: the receiver's maxima apply.
  mDataReceiver.SetFirstPacketTimeout(
      std::min(mDevice.GetParameterInt(dp::FIRST_PACKET_TIMEOUT), DataReceiver::FIRST_PACKET_TIMEOUT_MAX));
  mDataReceiver.SetPacketTimeout(
      std::min(mDevice.GetParameterInt(dp::PACKET_TIMEOUT), DataReceiver::PACKET_TIMEOUT_MAX));
  mDataReceiver.SetRequestTimeout(
      std::min(mDevice.GetParameterInt(dp::REQUEST_TIMEOUT), DataReceiver::REQUEST_TIMEOUT_MAX));
}

void DataLinkUDP::Connect(const QvAdapterID& aAdapter, const char* aAddress) {
  uint16_t lHostPort = uint16_t(mDevice.GetParameterInt(dp::UDP_DATA_PORT));
  if (!mThread.IsRunning() && mThread.StartThread() != QV_RESULT_OK) {
    QvErrorInfo lError;
    mThread.GetErrorInfo(&lError);
    throw lError;
  }

  const bool lMulticast = mDevice.GetParameterBool(dp::DATA_SENDING_MODE);
  QvString lGroup;
  if (lMulticast) lGroup = mDevice.GetParameterString(dp::DATA_SENDING_MODE_ADDRESS);
  // Every member of a group receives on a port of its own group address and channel.
  if (lMulticast && !lGroup.empty() && lHostPort == 0) {
    uint8_t lGroupAddress[4];
    ParseIPAddress(lGroup.c_str(), lGroupAddress);
    lHostPort = uint16_t((lGroupAddress[2] | (lGroupAddress[3] << 8)) + mChannel);
  }

  {
    // Between two turns of the receive thread, and apart from the callers' sends and flushes: nobody
    // uses the socket while it is closed, opened again and given its options.
    TurnLock lTurn(mTurnstile, mGate);
    QvGateLock lSocket(mSocketGate);
    if (lMulticast) {
      mLink.SetMulticastGroup(lGroup, mDevice.GetParameterBool(dp::MULTICAST_MASTER_JOINS_GROUP));
    } else {
      mLink.SetMulticastGroup(QvString(), false);
    }
    // The datagrams the thread holds came through the old socket: they go with it.
    mDropHeld = true;
    mSizedFor = 0;
    mLink.Connect(aAdapter, aAddress, uint16_t(DEVICE_PORT_DATA + mChannel), SOCKET_BUFFER_SIZE, lHostPort);
  }
  mConnected = true;
  mDeviceReset = true;
}

void DataLinkUDP::Flush() {
  mDropHeld = true;
  QvGateLock lSocket(mSocketGate);
  // The socket tells the size of its next datagram only, not of all it holds: datagrams are dropped
  // until none is left, at most a socket buffer's worth, so that a running stream cannot hold the flush.
  // An empty datagram in front counts as one waiting: the stream behind it goes too.
  if (!mLink.IsDatagramWaiting()) return;
  uint8_t lDropped[FLUSH_BLOCK_SIZE];
  uint32_t lTotal = 0;
  while (lTotal < SOCKET_BUFFER_SIZE) {
    uint32_t lSize = mLink.Receive(lDropped, sizeof(lDropped), FLUSH_TIMEOUT);
    if (lSize == 0) break;
    lTotal += lSize;
  }
}

void DataLinkUDP::ReceiveData(void* aBuffer, uint32_t aSize, QvResultEvent* aEvent,
                              DriverSharedMemory* aSharedMemory, bool aBadImagePassthrough,
                              bool aNoResendPackets, const DataReceiverSetting* aSetting) {
  QV_ASSERT(aEvent != 0);
  if (mDeviceReset) QV_THROW("Device reset", QV_RESULT_DEVICE_RESET);
  if (mFreeSlots.WaitUntilSignaled() != QV_RESULT_OK) {
    QvErrorInfo lError;
    mFreeSlots.GetErrorInfo(&lError);
    throw lError;
  }
  // The receive thread grows the socket's buffer at its next turn, before it receives for this one.
  uint32_t lLargest = mLargestReception.load();
  while (aSize > lLargest && !mLargestReception.compare_exchange_weak(lLargest, aSize)) {
  }
  DataReceiverSetting lSetting = PrepareSetting(aSetting, aBadImagePassthrough, aNoResendPackets);
  mDataReceiver.PushRequest(aSharedMemory, static_cast<uint8_t*>(aBuffer), aSize, aEvent, lSetting);
  // The receive thread counts wake-ups, not requests: a release past the maximum changes nothing.
  mPendingRequests.Release(1);
}

void DataLinkUDP::Abort() {
  TurnLock lLock(mTurnstile, mGate);
  mDataReceiver.AbordPendingRequest();
}

void DataLinkUDP::ClearResetFlag() {
  if (mDeviceReset) {
    TurnLock lLock(mTurnstile, mGate);
    mDataReceiver.DeviceRestarted();
  }
  DataLink::ClearResetFlag();
}

void DataLinkUDP::SendData(const void* aData, uint32_t aSize) {
  QvGateLock lSocket(mSocketGate);
  mLink.Send(aData, aSize);
}

void DataLinkUDP::CompleteRequest(void* aContext, QvResult aStatus, uint32_t /*aSize*/) {
  QV_ASSERT(aContext != 0);
  if (aContext != nullptr) static_cast<QvResultEvent*>(aContext)->Signal(aStatus);
  mFreeSlots.Release(1);
  if (aStatus == QV_RESULT_OK || aStatus == QV_RESULT_ABORTED || !mCheckOnError || mCmdLink == nullptr)
    return;
  // Is the device still there? On the receive thread the question waits for the end of the turn
  // (CheckAfterError): asked here, with the gates held, the link's tries would hold the caller that
  // queues its next reception, and with it a program's whole loop.
  if (tReceiving == this) {
    ++mChecksDue;
    mCheckAfterRestart = mCheckAfterRestart || aStatus == QV_RESULT_DEVICE_RESET;
    return;
  }
  AskAfterError(aStatus == QV_RESULT_DEVICE_RESET);
}

void DataLinkUDP::CheckAfterError() {
  // One question for each reception that failed in the turn, as when each asked at its end.
  const uint32_t lChecks = mChecksDue;
  const bool lAfterRestart = mCheckAfterRestart;
  mChecksDue = 0;
  mCheckAfterRestart = false;
  for (uint32_t i = 0; i < lChecks; ++i) AskAfterError(lAfterRestart && i + 1 == lChecks, true);
}

void DataLinkUDP::AskAfterError(bool aAfterRestart, bool aTakeGates) {
  // When the device does not answer, receptions stay refused until it is ready again.
  try {
    uint16_t lWord = 0;
    mCmdLink->ReadConfigs(0, &lWord, 1, 0);
  } catch (...) {
    mDeviceReset = true;
  }
  if (!aAfterRestart) return;
  // A reception that a restart of the device ended: the restart the check finds is the one already
  // followed, and must not end the new run's receptions at the next turn.
  if (!aTakeGates) {
    mRestartsFollowed = mCmdLink->GetRestartCount();
    return;
  }
  TurnLock lLock(mTurnstile, mGate);
  mRestartsFollowed = mCmdLink->GetRestartCount();
}

uint8_t* DataLinkUDP::LockTxBuffer(uint32_t aSize, uint32_t /*aChannel*/) {
  if (aSize > TX_SLOT_SIZE) return nullptr;
  if (mTxCount == TX_SLOTS) SendQueued();
  return mTxSlots[mTxCount];
}

void DataLinkUDP::ReleaseTxBuffer(uint8_t* aBuffer, uint32_t aSize) {
  QV_ASSERT(mTxCount < TX_SLOTS && aBuffer == mTxSlots[mTxCount] && aSize <= TX_SLOT_SIZE);
  (void)aBuffer;
  mTxVectors[mTxCount].iov_len = aSize;
  ++mTxCount;
  if (!mTxGathering) SendQueued();
}

void DataLinkUDP::SendQueued() {
  // Forgotten before they leave: a failed send loses them, as it lost a single request.
  const uint32_t lCount = mTxCount;
  mTxCount = 0;
  if (lCount != 0) mLink.SendMany(mTxMessages, lCount);
}

void DataLinkUDP::GrowSocketBuffer(uint32_t aImageSize) {
  if (aImageSize <= mSizedFor) return;
  mSizedFor = aImageSize;
  const uint64_t lWanted = std::max<uint64_t>(SOCKET_BUFFER_SIZE, uint64_t(aImageSize) * 2);
  const uint32_t lWant = lWanted > 0x40000000 ? 0x40000000 : uint32_t(lWanted);
  const uint32_t lGot = mLink.GrowReceiveBuffer(lWant);
  if (lGot != 0 && lGot < lWant) {
    qvp::Trace(
        "DataLinkUDP channel %u: socket receive buffer %u bytes, %u wanted for images of %u bytes: "
        "raise net.core.rmem_max",
        mChannel, lGot, lWant, aImageSize);
  }
}

void DataLinkUDP::FollowRestarts() {
  if (mCmdLink == nullptr) return;
  const uint32_t lRestarts = mCmdLink->GetRestartCount();
  if (lRestarts == mRestartsFollowed) return;
  mRestartsFollowed = lRestarts;
  qvp::Trace("DataLinkUDP channel %u: the device has started again, receptions under way end", mChannel);
  mDataReceiver.DeviceRestarted();
}

bool DataLinkUDP::SilenceToAsk(bool aReceived) {
  const int64_t lNow = qvp::Now100ns();
  if (aReceived) {
    mLastDatagram = lNow;
    mSilenceAsked = false;
    // The device's images end a silence its command link found: it is asked again at once.
    if (mCmdLink != nullptr) mCmdLink->HeardFromDevice();
    return false;
  }
  // Before the first datagram there is no stream to go silent.
  if (mCmdLink == nullptr || mSilenceAsked || mLastDatagram == 0 || lNow - mLastDatagram < SILENCE_CHECK ||
      !mDataReceiver.IsRequestPending())
    return false;
  mSilenceAsked = true;
  return true;
}

void DataLinkUDP::AskSilentDevice() {
  bool lAnswered = true;
  try {
    uint16_t lWord = 0;
    mCmdLink->ReadConfigs(0, &lWord, 1, 0);
  } catch (...) {
    // A new run's answer fails the exchange and is counted by the command link.
    lAnswered = false;
  }
  TurnLock lLock(mTurnstile, mGate);
  // Nothing came from the device in all the tries, nor since: it is stopped, unplugged or paused. The
  // receptions queued wait out their own time-outs: a pause shorter than those costs no image, and the
  // finding makes their callers' question to the device, at a time-out, a single short one.
  if (!lAnswered && mCmdLink->IsSilent()) return;
  // A restart that a turn, a connect or a failed reception's check followed meanwhile has ended what
  // it had to.
  const uint32_t lRestarts = mCmdLink->GetRestartCount();
  if (lRestarts == mRestartsFollowed) return;
  // A new run that stays silent waits for grabs: those of the receptions queued went to the old one.
  mRestartsFollowed = lRestarts;
  qvp::Trace("DataLinkUDP channel %u: the device has started again and waits, receptions end", mChannel);
  mDataReceiver.EndForRestart();
}

void DataLinkUDP::ReceiveBatch(Ring& aRing, uint32_t& aWait, bool& aPending, bool& aAsk) {
  TurnLock lLock(mTurnstile, mGate);
  // A flush drops what waits here as it drops what waits in the socket.
  if (mDropHeld.exchange(false)) {
    aRing.mFirst = aRing.mCount = 0;
    aRing.mGather = false;
  }
  GrowSocketBuffer(mLargestReception.load());
  try {
    if (aRing.mFirst == aRing.mCount) {
      const uint32_t lGather = aRing.mGather ? GATHER_US : 0;
      aRing.mFirst = 0;
      aRing.mCount = 0;
      aRing.mGather = false;
      aRing.mCount = mLink.ReceiveMany(aRing.mMessages, RECEIVE_BATCH, aWait, lGather);
    }
    aAsk = SilenceToAsk(aRing.mFirst < aRing.mCount);
    // A restart seen while the thread waited comes before the datagrams that the wait brought.
    FollowRestarts();
    DataReceiver::Batch lBatch(mDataReceiver);
    // Each datagram is followed by the deadlines and resend requests, as when they came one by one.
    mTxGathering = true;
    const bool lNone = aRing.mFirst == aRing.mCount;
    bool lAnyCompleted = false;
    while (aRing.mFirst < aRing.mCount && lBatch.IsRequestPending()) {
      const uint32_t i = aRing.mFirst++;
      const uint32_t lSize = aRing.mMessages[i].msg_len;
      if (lSize == 0) continue;  // an empty datagram, skipped
      const bool lCompleted =
          lBatch.ProcessPacket(static_cast<const uint8_t*>(aRing.mVectors[i].iov_base), lSize);
      lBatch.VerifyTimeoutAndResend();
      // The turn ends with a completed reception: the gates are left, so that its caller may queue the
      // next one before the rest of the batch is offered.
      if (lCompleted) {
        lAnyCompleted = true;
        break;
      }
    }
    // A completed reception or a full batch takes the next datagrams at once: the next image's first
    // packet is not held back, nor a stream the thread has fallen behind.
    aRing.mGather = !lNone && !lAnyCompleted && aRing.mFirst == aRing.mCount && aRing.mCount < RECEIVE_BATCH;
    if (lNone) lBatch.VerifyTimeoutAndResend();
    mTxGathering = false;
    SendQueued();
    aPending = lBatch.IsRequestPending();
    aWait = std::min(lBatch.GetNextTimeout(0), MAX_RECEIVE_WAIT);
    return;
  } catch (const QvErrorInfo& lError) {
    qvp::Trace("DataLinkUDP channel %u: %s (%u), receptions aborted", mChannel, lError.mMessage,
               lError.mResult);
  } catch (...) {
    qvp::Trace("DataLinkUDP channel %u: unexpected exception, receptions aborted", mChannel);
  }
  mTxGathering = false;
  mTxCount = 0;
  mDataReceiver.AbordPendingRequest();
  aPending = mDataReceiver.IsRequestPending();
  aWait = 0;
}
