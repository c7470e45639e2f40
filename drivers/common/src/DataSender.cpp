// The data sender: the waiting and running lists, the passes over the running sends, completion in
// order, and the routing of resend requests and ICMP errors.
#include "DataSender.h"

#include <new>

#include "LittleEndian.h"
#include "QvResult.h"

// Queues image sends and drives them to completion in order. PushRequest prepares an operation and
// appends it to mWaiting, StartRequest moves it to mRunning, and Work runs a pass over the running
// sends and then completes the finished ones from the head. Arriving packets are offered to the
// running sends, resend requests by block number. mLock guards the settings, host addresses and
// waiting list, but the passes read mRunning without it, so they must not overlap.
DataSender::~DataSender() {
  for (uint32_t i = 0; i < mRunningCount; ++i) delete mRunning[i];
  for (uint32_t i = 0; i < mWaitingCount; ++i) delete mWaiting[i];
  // Frames still in the transmitter come back after this sender is gone: they must not come here.
  if (mPacketEngine != nullptr) mPacketEngine->Disown(&mPacketList);
  while (TxPacket* lPacket = mPacketList.Pop()) {
    lPacket->ResetOwner();
    if (mPacketEngine != nullptr) {
      mPacketEngine->ReleaseTxPacket(lPacket);
    } else {
      delete lPacket;
    }
  }
}

void DataSender::SetHostAddresses(const Ethernet::EthAddress& aEth, const IP::IPAddress& aIp) {
  std::lock_guard<std::mutex> lLock(mLock);
  mHostEthAddress = aEth;
  mHostIpAddress = aIp;
}

void DataSender::SetSettings(const Settings& aSettings) {
  std::lock_guard<std::mutex> lLock(mLock);
  mSettings = aSettings;
}

uint32_t DataSender::GetWaitingCount() const {
  std::lock_guard<std::mutex> lLock(mLock);
  return mWaitingCount;
}

// Takes over aRequest in every outcome: each failing path completes it with the same code it
// returns, so the caller must not complete it again. Returns 0 once the operation is queued.
uint32_t DataSender::PushRequest(const IoctlEngineSendDataInput& aInput, const SendMemory& aMemory,
                                 void* aRequest) {
  SendOperation* lOperation = new (std::nothrow) SendOperation();
  if (lOperation == nullptr) {
    mRequestManager->CompleteRequest(aRequest, QV_RESULT_NOT_ENOUGH_MEMORY, 0);
    return QV_RESULT_NOT_ENOUGH_MEMORY;
  }
  {
    std::lock_guard<std::mutex> lLock(mLock);
    lOperation->SetHostAddresses(mHostEthAddress, mHostIpAddress);
    lOperation->SetWindow(mSettings.mWindow_us, mSettings.mKeepWindow);
  }
  lOperation->SetARPManager(mARPManager);
  lOperation->SetRequest(aRequest);
  lOperation->SetPacketEngine(mPacketEngine);
  lOperation->SetPacketList(&mPacketList);
  lOperation->SetDataPort(mDataPort);
  if (!lOperation->SetInput(aInput, aMemory)) {
    mRequestManager->CompleteRequest(aRequest, QV_RESULT_INVALID_ARGUMENT, 0);
    delete lOperation;
    return QV_RESULT_INVALID_ARGUMENT;
  }
  {
    std::lock_guard<std::mutex> lLock(mLock);
    if (mWaitingCount < LIST_SIZE) {
      mWaiting[mWaitingCount++] = lOperation;
      return 0;
    }
  }
  mRequestManager->CompleteRequest(aRequest, QV_RESULT_OVERFLOW, 0);
  delete lOperation;
  return QV_RESULT_OVERFLOW;
}

void DataSender::InternalStartRequest() {
  if (mRunningCount >= LIST_SIZE) return;
  std::lock_guard<std::mutex> lLock(mLock);
  if (mWaitingCount == 0) return;
  SendOperation* lOperation = mWaiting[0];
  for (uint32_t i = 1; i < mWaitingCount; ++i) mWaiting[i - 1] = mWaiting[i];
  mWaiting[--mWaitingCount] = nullptr;
  // Numbers are handed out on the move to mRunning, so a refused push leaves no gap in them.
  lOperation->SetFrameSeqId(mFrameCounter++);
  mRunning[mRunningCount++] = lOperation;
}

void DataSender::StartRequest() {
  InternalStartRequest();
  if (mRunningCount == 0) return;
  if (mRunningCount == 1 || mRunning[mRunningCount - 1]->GetState() == SendOperation::STATE_TRANSMITTED) {
    RunRequest(SendOperation::REASON_START);
  }
}

void DataSender::RunRequest(uint32_t aReason) {
  bool lKeepWindow;
  {
    // The lock must end before the loop, because GetWaitingCount takes the same non-recursive
    // mutex.
    std::lock_guard<std::mutex> lLock(mLock);
    lKeepWindow = mSettings.mKeepWindow;
  }
  for (uint32_t i = 0; i < mRunningCount; ++i) {
    SendOperation* lOperation = mRunning[i];
    lOperation->Work(aReason);
    uint16_t lState = lOperation->GetState();
    // A newer image sends nothing before every older one has handed all its packets over.
    if (lState == SendOperation::STATE_SENDING || lState == SendOperation::STATE_QUEUED) break;
    if (lState != SendOperation::STATE_TRANSMITTED) continue;
    // With the window kept, a transmitted send stays in mRunning, where SendDataPacket can still
    // find its block.
    if (!lKeepWindow) {
      if (i + 1 == mRunningCount) lOperation->SetState(SendOperation::STATE_DONE, 0);
    } else if (i == 0 && mRunningCount == LIST_SIZE && GetWaitingCount() > 0) {
      // The oldest gives its place to the send that waits for it.
      lOperation->SetState(SendOperation::STATE_DONE, 0);
    }
  }
}

// Looks only at the head, so a finished send behind an unfinished one waits and requests complete
// in running order.
void DataSender::CompleteRequest() {
  // A send whose frames are still in flight is completed only once the transmitter let them go: its
  // image and status block stay the engine's until then.
  while (mRunningCount > 0 && mRunning[0]->GetState() == SendOperation::STATE_DONE &&
         mRunning[0]->GetInFlight() == 0) {
    SendOperation* lOperation = mRunning[0];
    for (uint32_t i = 1; i < mRunningCount; ++i) mRunning[i - 1] = mRunning[i];
    mRunning[--mRunningCount] = nullptr;
    mRequestManager->CompleteRequest(lOperation->GetRequest(), QvResult(lOperation->GetResult()), 0);
    delete lOperation;
    // A send moved into the freed place is not worked on here but in a later pass.
    InternalStartRequest();
  }
}

void DataSender::Work(uint32_t aReason) {
  RunRequest(aReason);
  CompleteRequest();
}

// Sends that CompleteRequest moves in from mWaiting arrive after the marking and are not aborted
// by this call, which is why AbortAll loops.
void DataSender::AbortRequests() {
  for (uint32_t i = 0; i < mRunningCount; ++i)
    mRunning[i]->SetState(SendOperation::STATE_DONE, QV_RESULT_ABORTED);
  CompleteRequest();
}

void DataSender::AbortAll() {
  for (;;) {
    while (mRunningCount < LIST_SIZE && GetWaitingCount() > 0) InternalStartRequest();
    // Both lists are counted together because CompleteRequest moves sends from one to the other: a
    // total of 5 falling to 3 shows progress and calls for another round.
    uint32_t lBefore = mRunningCount + GetWaitingCount();
    AbortRequests();
    // Sends with frames still in flight stay until the transmitter lets them go.
    uint32_t lAfter = mRunningCount + GetWaitingCount();
    if (lAfter == 0 || lAfter == lBefore) break;
  }
}

bool DataSender::IsResendRequest(const UDP& aPacket, uint16_t aDataPort) {
  if (!aPacket.IsValid() || aPacket.GetUDPDstPort() != aDataPort) return false;
  // ProcessPacket reads up to byte 13, so RESEND_REQUEST_SIZE must be at least 14.
  if (aPacket.GetUDPDataSize() < RESEND_REQUEST_SIZE) return false;
  return GetLE16(aPacket.GetUDPData() + 6) == ACTION_RESEND;
}

// A resend request counts as handled even if its block is no longer in mRunning; true only says
// what kind of packet it was.
bool DataSender::ProcessPacket(const UDP& aPacket) {
  if (!IsResendRequest(aPacket, mDataPort)) return false;
  const uint8_t* lData = aPacket.GetUDPData();
  SendDataPacket(GetLE32(lData + 10), GetLE16(lData + 8));
  return true;
}

bool DataSender::ProcessPacket(const ICMP& aPacket) {
  for (uint32_t i = 0; i < mRunningCount; ++i) {
    if (mRunning[i]->GetState() == SendOperation::STATE_SENDING && mRunning[i]->ProcessPacket(aPacket)) {
      return true;
    }
  }
  return false;
}

// Searches from the oldest send, so that one wins if two share a block number.
bool DataSender::SendDataPacket(uint32_t aBlockID, uint16_t aPacketID) {
  for (uint32_t i = 0; i < mRunningCount; ++i) {
    if (mRunning[i]->GetBlockID() == aBlockID) {
      mRunning[i]->SendDataPacket(aPacketID);
      return true;
    }
  }
  return false;
}
