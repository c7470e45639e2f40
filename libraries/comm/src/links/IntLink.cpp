// The interrupt link's thread and its operations: receive, dispatch by type, acknowledge, the mask
// exchange, the mask sent again after a silence, and the link turning itself off.
#include "IntLink.h"

#include <qvp/clock.h>
#include <qvp/trace.h>
#include <qvp/waitable.h>

#include <algorithm>
#include <cstring>

#include "CmdLink.h"
#include "LittleEndian.h"
#include "QvErrorInfo.h"

namespace {

// Types dispatched for every bit set, in this order; then, of types 5, 6 and 7, only the first set.
constexpr uint32_t kEveryType[] = {2, 0, 1, 3, 4, 8, 9};
constexpr uint32_t kFirstOfTypes[] = {5, 6, 7};
// Types 0 to 4 count their payload in 32-bit words, the others in bytes.
constexpr uint32_t kLastWordType = 4;
// Status bit of an interrupt packet that the device marks invalid.
constexpr uint8_t kInvalidPacket = 0x01;
constexpr uint32_t kInterruptDataSize = 4;
// Leaves the device time to answer the mask that disables its interrupts before the thread stops.
constexpr uint32_t kDisconnectPause = 50;
// The longest real-time sleep of a wait for a mask answer before it looks at the clock in force again.
constexpr int64_t kAnswerSliceMs = 10;

int64_t NowSeconds() { return qvp::Now100ns() / 10'000'000; }

}  // namespace

IntLink::IntLink(IntLinkOwner& aOwner, CmdLink* aCmdLink, bool aReEnable)
    : QvThread(NORMAL),
      mOwner(aOwner),
      mCmdLink(aCmdLink),
      mReEnable(aReEnable),
      mConnected(false),
      mSupported(false),
      mTimeout(CONNECTED_TIMEOUT),
      mRequestID(0),
      mRunThreadID(0),
      mAnswerEvent(false, false),
      mWaiting(false),
      mAcknowledged(true),
      mLastStatusMask(0),
      mLastInterruptID(0),
      mLastDispatchedID(0) {
  memset(mAnswer, 0, sizeof(mAnswer));
}

// The transport's destructor has ended the thread (EndThread): Receive and Send are its own.
IntLink::~IntLink() {}

void IntLink::EndThread() {
  // The check's text is kept as written.
  // clang-format off
  QV_ASSERT(! mConnected);
  // clang-format on
  // Without debug checks, a link destroyed while connected still does not leave its thread running.
  if (mConnected) Disconnect();
  if (mSystemObject != 0) WaitUntilSignaled();
}

QvResult IntLink::Run() {
  // Best effort: a process without the privilege keeps the thread at its priority.
  SetPriority(TIME_CRITICAL);
  mRunThreadID = GetCurrentThreadID();
  bool lFirst = true;
  int64_t lDeadline = NowSeconds() + REENABLE_SECONDS;
  QvResult lResult = QV_RESULT_OK;
  try {
    uint8_t lPacket[InterruptPacket::MAX_SIZE];
    while (mConnected && !IsStopping()) {
      uint32_t lSize = sizeof(lPacket);
      Receive(lPacket, lSize);
      if (lSize == 0) {
        // A device that restarted has forgotten the mask: after a silence it is sent again, except by a
        // multicast slave, which never sets the mask.
        if (mConnected && mSupported && mReEnable && NowSeconds() > lDeadline && !mOwner.IsMulticastSlave()) {
          UpdateInterruptMask();
          lDeadline = NowSeconds() + REENABLE_SECONDS;
        }
        continue;
      }
      // Whatever comes from the device says that it is there.
      if (mCmdLink != nullptr) mCmdLink->HeardFromDevice();
      if (lSize < InterruptPacket::MIN_SIZE || (lPacket[1] & kInvalidPacket) != 0) continue;
      lDeadline = NowSeconds() + REENABLE_SECONDS;
      HandlePacket(lPacket, lSize, lFirst);
    }
  } catch (const QvErrorInfo& lError) {
    lResult = EndOnFailure(lError);
  } catch (...) {
    lResult = EndOnFailure(
        QvErrorInfo("The interrupt link failed", QV_RESULT_UNEXPECTED_EXCEPTION, __FILE__, __LINE__, 0));
  }
  mRunThreadID = 0;
  return lResult;
}

QvResult IntLink::EndOnFailure(const QvErrorInfo& aError) {
  // No interrupt comes any more: whoever relies on them must see it.
  mSupported = false;
  mConnected = false;
  qvp::Trace("IntLink: the interrupt thread ends on a failure: %s (%u)\n", aError.mMessage,
             unsigned(aError.mResult));
  return SetErrorInfo(aError);
}

void IntLink::HandlePacket(const uint8_t* aPacket, uint32_t aSize, bool& aFirst) {
  if (aPacket[0] == OPCODE_INTERRUPT) {
    mAcknowledged = false;
    mLastStatusMask = GetLE32(aPacket + 10);
    mLastInterruptID = GetLE16(aPacket + 2);
    // The same identifier again is the same interrupt sent again (its acknowledge was lost): it is
    // acknowledged again but its handlers have seen it already.
    if (aFirst || mLastInterruptID != mLastDispatchedID) {
      mLastDispatchedID = mLastInterruptID;
      const uint8_t* lData = aPacket + InterruptPacket::MIN_SIZE;
      const uint32_t lBytes = aSize - InterruptPacket::MIN_SIZE;
      for (uint32_t lType : kEveryType) {
        if ((mLastStatusMask & TYPE_MASK[lType]) == 0) continue;
        DispatchInterrupt(lType, lData, lType <= kLastWordType ? lBytes / 4 : lBytes);
      }
      for (uint32_t lType : kFirstOfTypes) {
        if ((mLastStatusMask & TYPE_MASK[lType]) == 0) continue;
        DispatchInterrupt(lType, lData, lBytes);
        break;
      }
    }
    AcknowledgeInterrupt();
    aFirst = false;
  } else if (aPacket[0] == OPCODE_INTERRUPT_ACKNOWLEDGE) {
    StoreAnswer(aPacket, aSize);
  }
}

void IntLink::DispatchInterrupt(uint32_t aType, const uint8_t* aData, uint32_t aCount) {
  QvGateLock lLock(mHandlersGate);
  const std::vector<Handler>& lHandlers = mHandlers[aType];
  // By index: a handler that registers another may move the list.
  for (size_t i = 0; i < lHandlers.size(); ++i) {
    Handler lHandler = lHandlers[i];
    if (lHandler.mISR(lHandler.mContext, aType, aData, aCount)) break;
  }
}

void IntLink::AcknowledgeInterrupt() {
  QV_ASSERT(QvThread::GetCurrentThreadID() == GetThreadID());
  if (mAcknowledged) return;
  try {
    if (!mOwner.IsMulticastSlave()) SendAcknowledge(mLastStatusMask, mLastInterruptID);
  } catch (const QvErrorInfo&) {
    // A lost acknowledge makes the device send the interrupt again, which is recognised.
  }
  mAcknowledged = true;
}

void IntLink::SendAcknowledge(uint32_t aMask, uint16_t aID) {
  QV_ASSERT(mSupported);
  QV_ASSERT(mConnected);
  QV_ASSERT(!mOwner.IsMulticastSlave());
  uint8_t lPacket[InterruptPacket::MIN_SIZE];
  uint32_t lSize = MakeInterruptAcknowledge(aID, aMask).Encode(kInterruptDataSize, lPacket, sizeof(lPacket));
  Send(lPacket, lSize);
}

void IntLink::StoreAnswer(const uint8_t* aPacket, uint32_t aSize) {
  std::lock_guard<std::mutex> lLock(mAnswerMutex);
  if (!mWaiting) return;
  memcpy(mAnswer, aPacket, aSize < sizeof(mAnswer) ? aSize : sizeof(mAnswer));
  mWaiting = false;
  mAnswerEvent.Signal();
}

bool IntLink::ExchangeMask(uint32_t aMask, bool aFromOwnThread) {
  const uint16_t lID = uint16_t(mRequestID.fetch_add(1) + 1);
  uint8_t lPacket[InterruptPacket::MIN_SIZE];
  uint32_t lSize = MakeInterruptMaskCommand(lID, aMask).Encode(kInterruptDataSize, lPacket, sizeof(lPacket));
  const uint32_t lTries = mOwner.GetCommandRetryCount();
  const uint32_t lWait = mOwner.GetAnswerTimeout();
  if (aFromOwnThread) {
    // This thread is the one that would receive the answer: send and go on.
    if (lTries == 0) return false;
    Send(lPacket, lSize);
    return true;
  }
  QvGateLock lLock(mGate);
  mAnswerEvent.Reset();
  for (uint32_t lTry = 0; lTry < lTries; ++lTry) {
    {
      std::lock_guard<std::mutex> lAnswerLock(mAnswerMutex);
      mWaiting = true;
    }
    Send(lPacket, lSize);
    if (!WaitForAnswer(lWait)) continue;
    std::lock_guard<std::mutex> lAnswerLock(mAnswerMutex);
    if (GetLE16(mAnswer + 2) == lID) return true;
  }
  return false;
}

bool IntLink::WaitForAnswer(uint32_t aMilliseconds) {
  qvp::Deadline lInForce(int64_t(aMilliseconds) * 10000);
  qvp::Deadline lReal(int64_t(aMilliseconds) * 10000, &qvp::SystemClock());
  for (;;) {
    // The last look, once the time is up, takes an answer that is there without waiting.
    const int64_t lLeft = std::min(lInForce.Remaining100ns(), lReal.Remaining100ns());
    const uint32_t lSlice = uint32_t(std::min<int64_t>((lLeft + 9999) / 10000, kAnswerSliceMs));
    if (qvp::WaitForObject(mAnswerEvent.GetHandle(), lSlice, qvp::WaitClock::kSystem).mStatus ==
        qvp::WaitStatus::kSignaled) {
      return true;
    }
    if (lLeft == 0) return false;
  }
}

uint32_t IntLink::HandledTypes() {
  QvGateLock lLock(mHandlersGate);
  uint32_t lMask = 0;
  for (uint32_t lType = 0; lType < TYPE_COUNT; ++lType) {
    if (!mHandlers[lType].empty()) lMask |= TYPE_MASK[lType];
  }
  return lMask;
}

bool IntLink::OnLinkThread() const {
  uint32_t lThreadID = mRunThreadID;
  return lThreadID != 0 && lThreadID == GetCurrentThreadID();
}

void IntLink::Connect(const QvAdapterID&, const char*) {
  mConnected = true;
  // Before the start, so that a thread that fails at once leaves the link neither connected nor
  // supported.
  mSupported = true;
  SetTimeout(CONNECTED_TIMEOUT);
  if (StartThread() != QV_RESULT_OK) {
    mConnected = false;
    mSupported = false;
    QvErrorInfo lError;
    GetErrorInfo(&lError);
    throw lError;
  }
}

uint32_t IntLink::GetTimeout() const { return mTimeout; }

void IntLink::SetTimeout(uint32_t aTimeout) {
  QV_ASSERT(aTimeout > 0);
  QV_ASSERT(aTimeout <= 5000);
  mTimeout = aTimeout;
}

void IntLink::RegisterISR(uint32_t aType, ISR aISR, void* aContext, bool aUpdate) {
  QV_ASSERT(aISR != 0);
  if (aType >= TYPE_COUNT) QV_THROW("Invalid interrupt type", QV_RESULT_INVALID_ARGUMENT);
  {
    QvGateLock lLock(mHandlersGate);
    mHandlers[aType].push_back(Handler{aContext, aISR});
  }
  if (aUpdate && !mOwner.IsMulticastSlave()) UpdateInterruptMask();
}

void IntLink::UpdateInterruptMask() {
  if (!mSupported) return;
  QV_ASSERT(mConnected);
  QV_ASSERT(!mOwner.IsMulticastSlave());
  if (!ExchangeMask(HandledTypes(), OnLinkThread())) {
    // The device does not answer on its interrupt channel: the link turns itself off and its thread
    // ends.
    mSupported = false;
    mConnected = false;
  }
}

void IntLink::DisableInterrupts() {
  try {
    ExchangeMask(0, false);
  } catch (const QvErrorInfo&) {
    // The device keeps its mask; the link stops listening all the same.
  }
}

void IntLink::Disconnect() {
  if (!mConnected) return;
  SetTimeout(DISCONNECT_TIMEOUT);
  // A device known silent is not asked again to clear its mask: it would take the tries of a whole
  // exchange to learn what the command link already knows.
  const bool lSilent = mCmdLink != nullptr && mCmdLink->IsSilent();
  if (!mOwner.IsMulticastSlave() && !lSilent) DisableInterrupts();
  QvThread::Sleep(kDisconnectPause);
  StopThread();
  WaitUntilSignaled();
  mConnected = false;
}
