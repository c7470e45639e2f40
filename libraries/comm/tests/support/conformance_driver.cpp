// The conformance driver's requests, compiled once for every test that uses it.
#include "conformance_driver.h"

ConformanceDriver::ConformanceDriver(Flavour aFlavour, const Adapter& aAdapter)
    : mFlavour(aFlavour), mAdapter(aAdapter) {}

// Handles that are still open when the driver goes have their sockets closed here, as Close does
// for a single handle.
ConformanceDriver::~ConformanceDriver() {
  std::lock_guard<std::mutex> lLock(mLock);
  for (auto& [lFile, lContext] : mContexts) lContext.CloseSockets();
}

// The name is stored before the driver is published, because Withdraw later uses it to take back
// the same entry.
std::shared_ptr<ConformanceDriver> ConformanceDriver::PublishPerformance(const std::string& aName,
                                                                         const Adapter& aAdapter) {
  auto lDriver = std::make_shared<ConformanceDriver>(Flavour::kPerformance, aAdapter);
  lDriver->mName = aName;
  qvp::PublishDriver(aName, lDriver, LinkDrv::FASTNIC_INTERFACE_CLASS);
  return lDriver;
}

// The device name is derived from the unit number, and unlike the performance driver this one is
// published without an interface class.
std::shared_ptr<ConformanceDriver> ConformanceDriver::PublishFilter(uint32_t aUnit, const Adapter& aAdapter) {
  auto lDriver = std::make_shared<ConformanceDriver>(Flavour::kFilter, aAdapter);
  lDriver->mName = LinkDrv::FilterDeviceName(aUnit).c_str();
  qvp::PublishDriver(lDriver->mName, lDriver);
  return lDriver;
}

void ConformanceDriver::Withdraw() { qvp::WithdrawDriver(mName); }

// Gives the timeouts only while exactly one handle is open. With none, or with a second handle
// sharing the connection, it falls back to default timeouts, so a test must close other handles
// first.
DriverTimeouts ConformanceDriver::SoleTimeouts() {
  std::lock_guard<std::mutex> lLock(mLock);
  return mContexts.size() == 1 ? mContexts.begin()->second.mTimeouts : DriverTimeouts();
}

bool ConformanceDriver::SoleFastSerialMode() {
  std::lock_guard<std::mutex> lLock(mLock);
  return mContexts.size() == 1 && mContexts.begin()->second.mFastSerial;
}

IoctlConnectInput ConformanceDriver::LastConnect() {
  std::lock_guard<std::mutex> lLock(mLock);
  return mLastConnect;
}

// Starts a countdown that Handle uses up on command packets. With 2, the next two commands are
// reported as sent but never reach the socket, and they still count in CommandsSent.
void ConformanceDriver::LoseCommands(uint32_t aCount) {
  std::lock_guard<std::mutex> lLock(mLock);
  mCommandsToLose = aCount;
}

uint32_t ConformanceDriver::CommandsSent() {
  std::lock_guard<std::mutex> lLock(mLock);
  return mCommandsSent;
}

uint32_t ConformanceDriver::ResendsSent() const { return mResendsSent; }

uint32_t ConformanceDriver::OpenCount() {
  std::lock_guard<std::mutex> lLock(mLock);
  return uint32_t(mContexts.size());
}

void ConformanceDriver::SetUDPReceiveTimeout(uint32_t aMs) { mUDPReceiveTimeout = aMs; }

std::vector<uint8_t> ConformanceDriver::LastSendTo() {
  std::lock_guard<std::mutex> lLock(mLock);
  return mLastSendTo;
}

// Offsets are in bytes. DumpRegisters looks up REGISTER_DUMP_START and each fourth byte after it,
// and reads a register that was never set as 0.
void ConformanceDriver::SetRegister(uint32_t aOffset, uint32_t aValue) {
  std::lock_guard<std::mutex> lLock(mLock);
  mRegisters[aOffset] = aValue;
}

// The ICMP queue has a lock of its own, so a message can be added while another request holds
// mLock. The notification comes after the unlock, so the woken reader does not at once block on
// the same lock.
void ConformanceDriver::ReceiveICMP(std::vector<uint8_t> aMessage) {
  {
    std::lock_guard<std::mutex> lLock(mICMPLock);
    mICMP.push_back(std::move(aMessage));
  }
  mICMPArrived.notify_one();
}

// Looked at when a handle connects. Handles that already share a connection keep it after this is
// turned off.
void ConformanceDriver::EnableDeviceSharing(bool aOn) {
  std::lock_guard<std::mutex> lLock(mLock);
  mAdapter.mDeviceSharing = aOn;
}

// ReadToHighMem checks this once at its start, so a read that already waits for its turn is not
// stopped by turning it off.
void ConformanceDriver::EnableHighMemory(bool aOn) {
  std::lock_guard<std::mutex> lLock(mLock);
  mAdapter.mHighMemoryEnabled = aOn;
}

// Keeps the faults for engines connected later and applies them at once to those already running.
// A window of 0 leaves the senders with the window they have.
void ConformanceDriver::SetSendFaults(const QvPacketFaults& aFaults, uint32_t aWindowMs) {
  std::lock_guard<std::mutex> lLock(mLock);
  mSendFaults = aFaults;
  mSendWindowMs = aWindowMs;
  for (auto& [lFile, lContext] : mContexts) {
    if (lContext.mEngine != nullptr) ApplySendFaults(*lContext.mEngine->mSender);
  }
}

uint32_t ConformanceDriver::InterPacketDelay() const { return mInterPacketDelay; }

// The filter driver refuses to open without a host address. The performance driver has no such
// check.
uint32_t ConformanceDriver::Open(uintptr_t aFile) {
  if (mFlavour == Flavour::kFilter && mAdapter.mHostAddress.empty()) return QV_STATUS_NO_DEVICE_AVAILABLE;
  std::lock_guard<std::mutex> lLock(mLock);
  // Indexing creates the context with its defaults. For a file value that is already present it
  // changes nothing.
  mContexts[aFile];
  return QV_STATUS_SUCCESS;
}

// A context with mOwner 0 stands for itself; another value names the handle whose connection it
// shares. When an owner closes, its first sharer inherits the connection and the rest are pointed
// at that heir. With 10 as owner and 11 and 12 sharing, closing 10 makes 11 the owner and sets the
// owner of 12 to 11; closing 12 instead moves nothing.
void ConformanceDriver::Close(uintptr_t aFile) {
  std::lock_guard<std::mutex> lLock(mLock);
  auto lFound = mContexts.find(aFile);
  if (lFound == mContexts.end()) return;
  Context& lLeaving = lFound->second;
  // The handle's interrupt queue goes with it.
  if (lLeaving.mOwner != 0) {
    // A sharer has its place in the queues of the owner's context, so it leaves there and not in
    // its own.
    auto lOwner = mContexts.find(lLeaving.mOwner);
    if (lOwner != mContexts.end() && lOwner->second.mInterrupts != nullptr)
      lOwner->second.mInterrupts->Leave(aFile);
  } else if (lLeaving.mInterrupts != nullptr) {
    lLeaving.mInterrupts->Leave(aFile);
  }
  // 0 means that no heir has been found yet, the same value that mOwner uses for no owner.
  uintptr_t lHeir = 0;
  for (auto& [lFile, lContext] : mContexts) {
    if (lLeaving.mOwner == 0 && lContext.mOwner == aFile) {
      if (lHeir == 0) {
        lHeir = lFile;
        lContext.mOwner = 0;
        // The connection has to change hands before CloseSockets runs on the leaving context, or
        // the heir would be left with closed sockets.
        lContext.TakeConnection(lLeaving);
      } else {
        lContext.mOwner = lHeir;
      }
    }
  }
  lLeaving.CloseSockets();
  // Erased last, since lLeaving refers into this entry.
  mContexts.erase(lFound);
}

// A request is completed in one place only: here when Handle returns a final status, or later by
// the receiver or sender that took it when the status is kPending. Handle has released mLock by
// the time Complete runs.
void ConformanceDriver::Dispatch(const std::shared_ptr<qvp::DriverRequest>& aRequest) {
  uint32_t lInformation = 0;
  uint32_t lStatus = Handle(aRequest, &lInformation);
  if (lStatus != kPending) aRequest->Complete(lStatus, lInformation);
}

bool ConformanceDriver::Answers(uint32_t aCode) const {
  return mFlavour == Flavour::kFilter ? IsFilterDriverCode(aCode) : IsPerformanceDriverCode(aCode);
}

uint32_t ConformanceDriver::HostAddress() const {
  in_addr lAddress = {};
  inet_pton(AF_INET, mAdapter.mHostAddress.c_str(), &lAddress);
  return lAddress.s_addr;
}

// The address is expected in network order already, while the port is in host order and converted
// here.
sockaddr_in ConformanceDriver::SocketAddress(uint32_t aAddress, uint16_t aPort) {
  sockaddr_in lAddress = {};
  lAddress.sin_family = AF_INET;
  lAddress.sin_addr.s_addr = aAddress;
  lAddress.sin_port = htons(aPort);
  return lAddress;
}

// With a peer the socket is connected, so send needs no address and datagrams from elsewhere are
// not delivered. Without one it can talk to any address. Port 0 lets the system choose.
// EngineConnect and OpenUDPPort read errno after a -1 to tell a taken port from other failures.
int ConformanceDriver::OpenSocket(const sockaddr_in* aPeer, uint16_t aHostPort) const {
  int lSocket = socket(AF_INET, SOCK_DGRAM, 0);
  if (lSocket < 0) return -1;
  sockaddr_in lHost = SocketAddress(HostAddress(), aHostPort);
  if (bind(lSocket, reinterpret_cast<sockaddr*>(&lHost), sizeof(lHost)) != 0 ||
      (aPeer != nullptr && connect(lSocket, reinterpret_cast<const sockaddr*>(aPeer), sizeof(*aPeer)) != 0)) {
    close(lSocket);
    return -1;
  }
  return lSocket;
}

// Returns -1 for both a timeout and an error, while 0 is an empty datagram. MSG_TRUNC makes the
// result the full datagram length even when the buffer was shorter: 2000 bytes into 1500 return
// 2000, so callers that use the length must limit it. A wait of 0 only looks, which the draining
// loops use.
int ConformanceDriver::ReceiveWithin(int aSocket, uint8_t* aBuffer, uint32_t aSize, uint32_t aWaitMs,
                                     sockaddr_in* aFrom) {
  pollfd lPoll = {aSocket, POLLIN, 0};
  if (poll(&lPoll, 1, int(aWaitMs)) <= 0) return -1;
  socklen_t lLength = sizeof(sockaddr_in);
  return int(recvfrom(aSocket, aBuffer, aSize, MSG_TRUNC, reinterpret_cast<sockaddr*>(aFrom),
                      aFrom != nullptr ? &lLength : nullptr));
}

// Without aTo the socket must be connected. A short or failed send becomes QV_STATUS_LINK_DOWN,
// and so does a socket of -1, which lets some callers pass on the result of OpenSocket unchecked.
uint32_t ConformanceDriver::Send(int aSocket, const uint8_t* aData, uint32_t aSize, const sockaddr_in* aTo) {
  ssize_t lSent = aTo != nullptr
                      ? sendto(aSocket, aData, aSize, 0, reinterpret_cast<const sockaddr*>(aTo), sizeof(*aTo))
                      : send(aSocket, aData, aSize, 0);
  return lSent == ssize_t(aSize) ? QV_STATUS_SUCCESS : QV_STATUS_LINK_DOWN;
}

// Opens the channel on first use and returns the same one afterwards. The caller must hold mLock,
// since this changes the map.
ConformanceDriver::Channel* ConformanceDriver::ChannelOf(Context& aContext, uint32_t aChannel) {
  auto& lChannel = aContext.mChannels[aChannel];
  if (lChannel == nullptr) {
    sockaddr_in lPeer = aContext.mDevice;
    // Without a group, channel n talks to port DEVICE_PORT_DATA_BASE + n of the device. With a
    // group, the socket is instead bound to local port mDataPortBase + n, where the device's
    // multicast data arrives.
    lPeer.sin_port = htons(uint16_t(DEVICE_PORT_DATA_BASE + aChannel));
    int lSocket = aContext.mGroupAddress != 0
                      ? OpenGroupSocket(aContext.mGroupAddress, uint16_t(aContext.mDataPortBase + aChannel))
                      : OpenSocket(&lPeer);
    if (lSocket < 0) {
      // The lookup above has already put an empty entry into the map. It must go again, or
      // IoctlReceiverAbort would find the key and call through a null pointer.
      aContext.mChannels.erase(aChannel);
      return nullptr;
    }
    lChannel = std::make_unique<Channel>(mFlavour, lSocket, lPeer, aChannel, mResendsSent);
  }
  return lChannel.get();
}

int ConformanceDriver::OpenGroupSocket(uint32_t aGroup, uint16_t aPort) const {
  int lSocket = socket(AF_INET, SOCK_DGRAM, 0);
  if (lSocket < 0) return -1;
  int lOn = 1;
  // Must come before bind to have effect: it lets several sockets on this machine receive the same
  // group on the same port.
  setsockopt(lSocket, SOL_SOCKET, SO_REUSEADDR, &lOn, sizeof(lOn));
  sockaddr_in lHost = SocketAddress(INADDR_ANY, aPort);
  ip_mreq lMembership = {};
  lMembership.imr_multiaddr.s_addr = aGroup;
  lMembership.imr_interface.s_addr = HostAddress();
  if (bind(lSocket, reinterpret_cast<sockaddr*>(&lHost), sizeof(lHost)) != 0 ||
      setsockopt(lSocket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &lMembership, sizeof(lMembership)) != 0) {
    close(lSocket);
    return -1;
  }
  // Membership settles only where group data is received. This option chooses the interface for
  // what the socket sends to a group.
  in_addr lInterface = {};
  lInterface.s_addr = HostAddress();
  setsockopt(lSocket, IPPROTO_IP, IP_MULTICAST_IF, &lInterface, sizeof(lInterface));
  return lSocket;
}

// Checks the code, finds the handle and its connection, then carries out the request under mLock.
// Requests that have to wait release the lock first and must not touch a context afterwards unless
// they look it up again. The result is the final status, or kPending when the request was handed
// on.
uint32_t ConformanceDriver::Handle(const std::shared_ptr<qvp::DriverRequest>& aRequestPointer,
                                   uint32_t* aInformation) {
  qvp::DriverRequest& aRequest = *aRequestPointer;
  const uint32_t lCode = aRequest.Code();
  // The two flavours refuse a foreign code with different statuses, and do so before the handle is
  // looked up.
  if (!Answers(lCode)) {
    return mFlavour == Flavour::kFilter ? QV_STATUS_NOT_IMPLEMENTED : QV_STATUS_INVALID_ARGUMENT;
  }
  std::unique_lock<std::mutex> lLock(mLock);
  auto lFound = mContexts.find(aRequest.File());
  if (lFound == mContexts.end()) return QV_STATUS_INTERNAL_ERROR;
  Context& lContext = lFound->second;
  // The device connection: the handle's own, or the one it shares.
  Context& lConnection = lContext.mOwner != 0 ? mContexts.at(lContext.mOwner) : lContext;
  const uint8_t* lIn = aRequest.Input();
  const uint32_t lInSize = aRequest.InputSize();
  uint8_t* lOut = aRequest.Output();
  const uint32_t lOutSize = aRequest.OutputSize();

  switch (lCode) {
    case IoctlDeviceInfo:
      return DeviceInfo(lOut, lOutSize, aInformation);
    case IoctlConnect:
      return Connect(aRequest.File(), lIn, lInSize, lOut, lOutSize, aInformation);
    case IoctlSetTimeout: {
      IoctlSetTimeoutInput lInput;
      if (!lInput.Decode(lIn, lInSize)) return QV_STATUS_INVALID_ARGUMENT;
      if (mFlavour == Flavour::kFilter) return lConnection.mTimeouts.ApplyFilter(lInput);
      // The interrupt wait is the handle's own, the others the connection's.
      if (&lConnection != &lContext) lContext.mTimeouts.Apply(lInput);
      return lConnection.mTimeouts.Apply(lInput);
    }
    case IoctlResetAck:
      // Clears the mark that a new performance connection starts with. Until then the data reads
      // answer QV_STATUS_DEVICE_RESET.
      lConnection.mResetMark = false;
      return QV_STATUS_SUCCESS;
    case IoctlFastSerialMode: {
      IoctlFastSerialModeInput lInput;
      if (!lInput.Decode(lIn, lInSize)) return QV_STATUS_INVALID_ARGUMENT;
      lConnection.mFastSerial = lInput.mEnable != 0;
      return QV_STATUS_SUCCESS;
    }
    case IoctlOutputChannel: {
      IoctlOutputChannelRecord lRecord;
      if (!lRecord.Decode(lIn, lInSize) || lOutSize < IoctlOutputChannelRecord::SIZE) {
        return QV_STATUS_INVALID_ARGUMENT;
      }
      if (mFlavour == Flavour::kFilter) return QV_STATUS_SUCCESS;
      // The answer is built before the new value is stored, so it carries the channel from before
      // the request: with 3 stored, setting 5 answers 3 and leaves 5. A set flag of 0 is a plain
      // query and comes back as 1.
      IoctlOutputChannelRecord lAnswer{lConnection.mOutputChannel,
                                       lRecord.mSetFlag == 0 ? 1u : lRecord.mSetFlag};
      if (lRecord.mSetFlag != 0) lConnection.mOutputChannel = lRecord.mValue;
      lAnswer.Encode(lOut);
      *aInformation = IoctlOutputChannelRecord::SIZE;
      return QV_STATUS_SUCCESS;
    }
    case IoctlRead:
      return QV_STATUS_NOT_IMPLEMENTED;
    case IoctlResetDriver:
    case IoctlResetRing:
      // Both pass through the work queued before them: here nothing is queued.
      if (lCode == IoctlResetDriver && mFlavour == Flavour::kPerformance && lConnection.mCommandSocket >= 0) {
        uint8_t lDrop[1500];
        // Throws away answers that were received but not yet read, so that the next command does
        // not get an old one.
        while (ReceiveWithin(lConnection.mCommandSocket, lDrop, sizeof(lDrop), 0) >= 0) {
        }
      }
      return QV_STATUS_SUCCESS;
    case IoctlPacket:
    case IoctlPacketBroadcast:
    case IoctlPacketIrq: {
      // These codes work in both directions: with input they send a packet, without input they
      // wait for one. A command exchange is therefore two requests, and nothing here ties an
      // answer to its command.
      if (!lConnection.mConnected) return QV_STATUS_NOT_CONNECTED;
      const bool lIrq = lCode == IoctlPacketIrq;
      int lSocket = lIrq ? lConnection.mInterruptSocket : lConnection.mCommandSocket;
      if (lInSize != 0) {
        if (lCode == IoctlPacketBroadcast) {
          sockaddr_in lTo = lConnection.mDevice;
          // Only the address is replaced. The copy keeps the device's command port.
          inet_pton(AF_INET, mAdapter.mBroadcastAddress.c_str(), &lTo.sin_addr);
          // A connected socket only talks to its device: broadcasts leave from a socket of their own.
          int lBroadcast = OpenSocket(nullptr);
          uint32_t lStatus = Send(lBroadcast, lIn, lInSize, &lTo);
          close(lBroadcast);
          return lStatus;
        }
        if (!lIrq) {
          // Counted before the loss is applied, so dropped commands are included. Interrupt
          // packets and broadcasts are neither counted nor dropped.
          ++mCommandsSent;
          if (mCommandsToLose != 0) {
            --mCommandsToLose;
            return QV_STATUS_SUCCESS;
          }
        }
        return Send(lSocket, lIn, lInSize);
      }
      if (lOutSize == 0) return QV_STATUS_SUCCESS;
      uint32_t lWait = lIrq ? lContext.mTimeouts.mInterruptTimeout : lConnection.mTimeouts.mAnswerTimeout;
      if (lIrq && lConnection.mInterrupts != nullptr) {
        // The handle's own queue: nothing within its wait, or no slot, is an empty answer.
        std::shared_ptr<InterruptQueues> lQueues = lConnection.mInterrupts;
        // The local shared pointer keeps the queues alive during the wait, even if another thread
        // closes the connection. The contexts may change from here on, so nothing below uses them.
        lLock.unlock();
        int lBytes = lQueues->Pop(aRequest.File(), lOut, lOutSize, lWait);
        *aInformation = lBytes > 0 ? uint32_t(lBytes) : 0;
        return QV_STATUS_SUCCESS;
      }
      // The wait blocks the caller only: other handles go on meanwhile.
      lLock.unlock();
      int lBytes = ReceiveWithin(lSocket, lOut, lOutSize, lWait);
      // No interrupt within the wait is a success with no bytes, while a missing command answer is
      // a timeout.
      if (lBytes < 0) return lIrq ? QV_STATUS_SUCCESS : QV_STATUS_TIMEOUT;
      *aInformation = std::min<uint32_t>(uint32_t(lBytes), lOutSize);
      return QV_STATUS_SUCCESS;
    }
    case IoctlDetect:
      // Detection goes by the handle's own context and not by the shared connection: each handle
      // has its own detection socket.
      return Detect(lContext, aRequest.File(), lLock, lIn, lInSize, lOut, lOutSize, aInformation);
    case IoctlDetectFlush: {
      if (lContext.mDetectSocket >= 0) {
        uint8_t lDrop[1500];
        while (ReceiveWithin(lContext.mDetectSocket, lDrop, sizeof(lDrop), 0) >= 0) {
        }
      }
      return QV_STATUS_SUCCESS;
    }
    case IoctlBootp: {
      if (lInSize == 0) return QV_STATUS_INVALID_ARGUMENT;
      in_addr lTo = {};
      inet_pton(AF_INET, mAdapter.mBroadcastAddress.c_str(), &lTo);
      sockaddr_in lPeer = SocketAddress(lTo.s_addr, mAdapter.mBootpPort);
      // Sent from a socket opened for this one datagram, with a port chosen by the system. No
      // connection is needed.
      int lSocket = OpenSocket(nullptr);
      uint32_t lStatus = Send(lSocket, lIn, lInSize, &lPeer);
      close(lSocket);
      return lStatus;
    }
    case IoctlPacketData: {
      IoctlPacketDataInput lInput;
      // The input is a channel number of four bytes followed by the payload, of which SendToDevice
      // gets just the payload. An output buffer is refused, since nothing is read back.
      if (lInSize < IoctlPacketDataInput::HEADER_SIZE || lOutSize != 0) return QV_STATUS_INVALID_ARGUMENT;
      if (!lConnection.mConnected) return QV_STATUS_NOT_CONNECTED;
      memcpy(&lInput.mChannel, lIn, 4);
      Channel* lChannel = ChannelOf(lConnection, lInput.mChannel & 0xFFFF);
      if (lChannel == nullptr) return QV_STATUS_NOT_ENOUGH_MEMORY;
      return lChannel->SendToDevice(lIn + 4, lInSize - 4);
    }
    case IoctlReadData:
      return ReadData(aRequestPointer, lConnection);
    case IoctlReadData2:
    case IoctlReadData3:
      return ReadIntoCallerMemory(aRequestPointer, lConnection);
    case IoctlReadToHighMem:
      return ReadToHighMem(aRequestPointer, lConnection, lLock);
    case IoctlReceiverAbort: {
      IoctlReceiverAbortInput lInput;
      if (!lInput.Decode(lIn, lInSize)) return QV_STATUS_INVALID_ARGUMENT;
      // Looks the key up without creating a channel, unlike ChannelOf. Aborting a channel that was
      // never used succeeds and does nothing.
      auto lChannel = lConnection.mChannels.find(lInput.mChannelKey);
      if (lChannel != lConnection.mChannels.end()) lChannel->second->Abort();
      return QV_STATUS_SUCCESS;
    }
    case IoctlOpenUDPPort:
      return OpenUDPPort(lContext, lIn, lInSize, lOut, lOutSize, aInformation);
    case IoctlSendTo:
      return SendTo(lContext, lIn, lInSize);
    case IoctlReceiveFrom:
      return ReceiveFrom(lContext, lLock, lIn, lInSize, lOut, lOutSize, aInformation);
    case IoctlGetICMPPacket:
      return GetICMPPacket(lLock, lOut, lOutSize, aInformation);
    case IoctlDumpRegisters:
      return DumpRegisters(lOut, lOutSize, aInformation);
    case IoctlEngineConnect:
      return EngineConnect(lContext, lIn, lInSize);
    case IoctlEnginePacketSend:
      return EnginePacketSend(lContext, lIn, lInSize);
    case IoctlEnginePacketReceive:
      return EnginePacketReceive(lContext, lLock, lIn, lInSize, lOut, lOutSize, aInformation);
    case IoctlEngineSetMaxBandwidth:
      return EngineSetMaxBandwidth(lIn, lInSize);
    case IoctlEngineAbort:
      if (lContext.mEngine == nullptr) return QV_STATUS_NOT_CONNECTED;
      lContext.mEngine->mSender->Abort();
      return QV_STATUS_SUCCESS;
    case IoctlEngineSendData:
      return EngineSendData(aRequestPointer, lContext);
    default:
      return QV_STATUS_NOT_IMPLEMENTED;
  }
}

// Queues the caller's output buffer at the channel's receiver. A buffer of size 0 succeeds at
// once, but only after the connection and reset checks. Any other buffer must be larger than the
// header that precedes the data.
uint32_t ConformanceDriver::ReadData(const std::shared_ptr<qvp::DriverRequest>& aRequest, Context& aContext) {
  IoctlReadDataInput lInput;
  if (!lInput.Decode(aRequest->Input(), aRequest->InputSize())) return QV_STATUS_INVALID_ARGUMENT;
  if (!aContext.mConnected) return QV_STATUS_NOT_CONNECTED;
  if (aContext.mResetMark) return QV_STATUS_DEVICE_RESET;
  const uint32_t lSize = aRequest->OutputSize();
  if (lSize == 0) return QV_STATUS_SUCCESS;
  if (lSize <= IoctlReadDataInput::OUTPUT_HEADER_SIZE) return QV_STATUS_INVALID_ARGUMENT;
  Channel* lChannel = ChannelOf(aContext, lInput.mChannelKey);
  if (lChannel == nullptr) return QV_STATUS_NOT_ENOUGH_MEMORY;
  uint8_t* lOut = aRequest->Output();
  // The inner aContext is the receiver's own value for this request and hides the connection of
  // the same name. lOut and lSize are captured by reference, so the function may be called only
  // while Push runs.
  lChannel->Push(aRequest, aContext.mTimeouts, [&](DataReceiver& aReceiver, void* aContext) {
    aReceiver.PushRequest(lOut, lSize, aContext);
  });
  return kPending;
}

// Brings both request forms into one record. IoctlReadData3 carries receiver settings,
// IoctlReadData2 only an option flag, and the matching PushRequest overload is chosen at the end.
uint32_t ConformanceDriver::ReadIntoCallerMemory(const std::shared_ptr<qvp::DriverRequest>& aRequest,
                                                 Context& aContext) {
  const bool lWithSettings = aRequest->Code() == IoctlReadData3;
  IoctlReadData3Input lInput;
  DataReceiverSetting lSetting;
  bool lOption = false;
  if (lWithSettings) {
    if (!lInput.Decode(aRequest->Input(), aRequest->InputSize()) ||
        !lSetting.Decode(lInput.mSettings.data(), IoctlReadData3Input::SETTINGS_SIZE)) {
      return QV_STATUS_INVALID_ARGUMENT;
    }
  } else {
    IoctlReadData2Input lShort;
    if (!lShort.Decode(aRequest->Input(), aRequest->InputSize())) return QV_STATUS_INVALID_ARGUMENT;
    lInput.mChannelKey = lShort.mChannelKey;
    lInput.mSharedMemory = lShort.mSharedMemory;
    lInput.mBuffer = lShort.mBuffer;
    lInput.mBufferSize = lShort.mBufferSize;
    lOption = lShort.mOption != 0;
  }
  if (!aContext.mConnected) return QV_STATUS_NOT_CONNECTED;
  if (aContext.mResetMark) return QV_STATUS_DEVICE_RESET;
  // The addresses are tokens: unknown, released or too short for the request is refused.
  auto* lShared =
      static_cast<DriverSharedMemory*>(qvp::ResolveToken(lInput.mSharedMemory, DriverSharedMemory::SIZE));
  auto* lBuffer = static_cast<uint8_t*>(qvp::ResolveToken(lInput.mBuffer, lInput.mBufferSize));
  if (lShared == nullptr || lBuffer == nullptr || lInput.mBufferSize == 0) return QV_STATUS_INVALID_ARGUMENT;
  Channel* lChannel = ChannelOf(aContext, lInput.mChannelKey);
  if (lChannel == nullptr) return QV_STATUS_NOT_ENOUGH_MEMORY;
  const uint32_t lSize = lInput.mBufferSize;
  lChannel->Push(aRequest, aContext.mTimeouts, [&](DataReceiver& aReceiver, void* aContext) {
    if (lWithSettings) {
      aReceiver.PushRequest(lShared, lBuffer, lSize, aContext, lSetting);
    } else {
      aReceiver.PushRequest(lShared, lBuffer, lSize, aContext, lOption);
    }
  });
  return kPending;
}

// Works in two phases. It takes the slot and acquires the buffers without mLock, since that can
// take long, then locks again, finds the connection afresh and queues the run. aContext must not
// be used after the unlock, because the handle may have closed meanwhile.
uint32_t ConformanceDriver::ReadToHighMem(const std::shared_ptr<qvp::DriverRequest>& aRequest,
                                          Context& aContext, std::unique_lock<std::mutex>& aLock) {
  IoctlReadToHighMemInput lInput;
  if (!lInput.Decode(aRequest->Input(), aRequest->InputSize())) return QV_STATUS_INVALID_ARGUMENT;
  if (!mAdapter.mHighMemoryEnabled || !aContext.mConnected) return QV_STATUS_NOT_CONNECTED;
  if (aContext.mResetMark) return QV_STATUS_DEVICE_RESET;
  if (lInput.mBufferSize == 0 || lInput.mLastIndex < lInput.mFirstIndex) return QV_STATUS_INVALID_ARGUMENT;
  // The wait for the slot blocks this caller only; the context is looked up again afterwards.
  const uintptr_t lFile = aRequest->File();
  aLock.unlock();
  // Waits until no other high memory read holds the slot. The slot is then passed to lRun; the
  // early returns below do not release it themselves.
  mHighMemorySlot.Take();
  auto lRun = std::make_shared<HighMemoryRun>(aRequest, HighMemory(), mHighMemorySlot, lInput.mBufferSize,
                                              lInput.mFirstIndex, lInput.mLastIndex);
  if (!lRun->mDriver->IsOpen()) return kStatusNoSuchDevice;
  // The second condition ends the loop when the index wraps: with first 0xFFFFFFFE and last
  // 0xFFFFFFFF the next index is 0, which is below the first.
  for (uint32_t lIndex = lInput.mFirstIndex; lIndex <= lInput.mLastIndex && lIndex >= lInput.mFirstIndex;
       ++lIndex) {
    if (!lRun->mDriver->Acquire(lIndex, lInput.mBufferSize)) return QV_STATUS_NOT_ENOUGH_MEMORY;
  }
  aLock.lock();
  // The handle may have closed while the read waited for its turn.
  Context* lConnection = ConnectionOf(lFile);
  if (lConnection == nullptr) return QV_STATUS_INTERNAL_ERROR;
  Channel* lChannel = ChannelOf(*lConnection, lInput.mChannelKey);
  if (lChannel == nullptr) return QV_STATUS_NOT_ENOUGH_MEMORY;
  if (!lRun->Lock()) return QV_STATUS_INTERNAL_ERROR;
  // Taken from the connection as it is now, so a timeout changed during the wait already applies
  // to this read.
  lChannel->SetTimeouts(lConnection->mTimeouts);
  lChannel->Push(lRun);
  return kPending;
}

// Gives up mLock before taking mICMPLock, so this wait never holds both and other requests go on.
uint32_t ConformanceDriver::GetICMPPacket(std::unique_lock<std::mutex>& aLock, uint8_t* aOut,
                                          uint32_t aOutSize, uint32_t* aInformation) {
  aLock.unlock();
  std::unique_lock<std::mutex> lQueue(mICMPLock);
  // The condition is checked again after each wake-up, so a spurious one, or a message taken by
  // another reader, does not lead to reading an empty queue.
  if (!mICMPArrived.wait_for(lQueue, std::chrono::milliseconds(1), [&] { return !mICMP.empty(); }))
    return QV_STATUS_TIMEOUT;
  const std::vector<uint8_t>& lMessage = mICMP.front();
  *aInformation = std::min<uint32_t>(uint32_t(lMessage.size()), aOutSize);
  // A message longer than the output is cut and its rest is lost with the pop. With no room at all
  // the copy is skipped, but the message is still removed.
  if (*aInformation != 0) memcpy(aOut, lMessage.data(), *aInformation);
  mICMP.pop_front();
  return QV_STATUS_SUCCESS;
}

uint32_t ConformanceDriver::DumpRegisters(uint8_t* aOut, uint32_t aOutSize, uint32_t* aInformation) {
  // Limited by both the output and the register window, in whole words: an output of 10 bytes
  // takes 2 words.
  const uint32_t lWords = std::min(aOutSize / 4, (REGISTER_WINDOW_SIZE - REGISTER_DUMP_START) / 4);
  for (uint32_t i = 0; i < lWords; ++i) {
    auto lFound = mRegisters.find(REGISTER_DUMP_START + 4 * i);
    uint32_t lValue = lFound != mRegisters.end() ? lFound->second : 0;
    // Written lowest byte first on any host: 0x11223344 becomes 44 33 22 11.
    for (uint32_t b = 0; b < 4; ++b) aOut[4 * i + b] = uint8_t(lValue >> (8 * b));
  }
  *aInformation = aOutSize & ~3u;
  return QV_STATUS_SUCCESS;
}

// Opens the three sockets, starts a sender on the data socket and only then stores the engine in
// the context. A context with an engine therefore has a started sender, which SetSendFaults and
// the send requests rely on.
uint32_t ConformanceDriver::EngineConnect(Context& aContext, const uint8_t* aIn, uint32_t aInSize) {
  IoctlEngineConnectInput lInput;
  if (!lInput.Decode(aIn, aInSize)) return QV_STATUS_INVALID_ARGUMENT;
  if (aContext.mEngine != nullptr) return QV_STATUS_ALREADY_IN_USE;
  uint32_t lCount = 0;
  // The limit is counted over the whole driver, while one handle can have a single engine.
  for (const auto& [lFile, lContext] : mContexts) lCount += lContext.mEngine != nullptr;
  if (lCount >= ENGINE_CONNECTIONS) return QV_STATUS_NO_MORE_CONTEXT;
  auto lEngine = std::make_unique<EngineConnection>();
  // The order of this list fixes the positions in mSockets, which DATA_SOCKET indexes.
  for (uint16_t lPort : {lInput.mCommandPort, lInput.mDataPort, lInput.mInterruptPort}) {
    int lSocket = OpenSocket(nullptr, lPort);
    if (lSocket < 0) {
      // errno is read before Close, whose own calls could change it.
      uint32_t lStatus = errno == EADDRINUSE ? QV_STATUS_ALREADY_IN_USE : QV_STATUS_NOT_ENOUGH_MEMORY;
      lEngine->Close();
      return lStatus;
    }
    lEngine->mSockets.push_back(lSocket);
  }
  // Images leave from the data port, to a multicast group through the adapter's interface.
  const int lData = lEngine->mSockets[EngineConnection::DATA_SOCKET];
  in_addr lInterface = {};
  lInterface.s_addr = HostAddress();
  setsockopt(lData, IPPROTO_IP, IP_MULTICAST_IF, &lInterface, sizeof(lInterface));
  // A plain pointer is enough for the callback: moving the unique_ptr into the context below does
  // not move the object it points to.
  EngineConnection* lConnection = lEngine.get();
  lEngine->mSender = std::make_unique<EngineSender>(
      [this] { return double(mMaxBandwidth.load()); },
      [lConnection](void* aRequest, uint32_t aResult) { lConnection->Complete(aRequest, aResult); });
  // Set before Start, so the faults apply from the first packet on.
  ApplySendFaults(*lEngine->mSender);
  Ethernet::EthAddress lEth = {};
  memcpy(lEth.mBytes, mAdapter.mMAC.data(), 6);
  if (lEngine->mSender->Start(lData, lEth, IP::IPAddress::FromValue(HostAddress()), LocalPort(lData)) !=
      QV_RESULT_OK) {
    lEngine->Close();
    return QV_STATUS_NOT_ENOUGH_MEMORY;
  }
  aContext.mEngine = std::move(lEngine);
  return QV_STATUS_SUCCESS;
}

// Hands an image send to the engine. The caller's memory is used in place, so the image and the
// status block must stay valid until the request completes.
uint32_t ConformanceDriver::EngineSendData(const std::shared_ptr<qvp::DriverRequest>& aRequest,
                                           Context& aContext) {
  IoctlEngineSendDataInput lInput;
  if (!lInput.Decode(aRequest->Input(), aRequest->InputSize())) return QV_STATUS_INVALID_ARGUMENT;
  if (aContext.mEngine == nullptr) return QV_STATUS_NOT_CONNECTED;
  // The addresses are tokens: unknown, released or too short for the record is refused. The status
  // block is read and written word by word while the engine reads it.
  SendMemory lMemory;
  lMemory.mImage = static_cast<const uint8_t*>(qvp::ResolveToken(lInput.mImageAddress, lInput.mImageSize));
  lMemory.mImageSize = lInput.mImageSize;
  void* lStatus = qvp::ResolveToken(lInput.mStatusAddress, SendStatusBlock::SIZE);
  // The status block is accessed as atomic words, which an address off their alignment does not
  // allow.
  if (lMemory.mImage == nullptr || lStatus == nullptr ||
      reinterpret_cast<uintptr_t>(lStatus) % alignof(std::atomic<uint32_t>) != 0) {
    return QV_STATUS_INVALID_ARGUMENT;
  }
  lMemory.mStatusBlock = static_cast<std::atomic<uint32_t>*>(lStatus);
  EngineConnection& lEngine = *aContext.mEngine;
  {
    // The request is recorded before Push, because the sender may complete it before Push even
    // returns. The stored shared pointer also keeps the request alive while the sender knows it
    // only by its raw address.
    std::lock_guard<std::mutex> lLock(lEngine.mSendsLock);
    lEngine.mSends[aRequest.get()] = aRequest;
  }
  // Refused or queued, the request is the sender's to complete.
  lEngine.mSender->Push(lInput, lMemory, aRequest.get());
  return kPending;
}

// mWord0 is the token of the payload and mWord1 its size, which must leave room for the frame
// headers in a transmit buffer.
uint32_t ConformanceDriver::EnginePacketSend(Context& aContext, const uint8_t* aIn, uint32_t aInSize) {
  if (aContext.mEngine == nullptr) return QV_STATUS_NOT_CONNECTED;
  IoctlEnginePacket lRecord;
  if (!lRecord.Decode(aIn, aInSize) || lRecord.mWord1 > TX_BUFFER_SIZE - IOCTL_DETECT_ANSWER_OFFSET)
    return QV_STATUS_INVALID_ARGUMENT;
  const auto* lPayload = static_cast<const uint8_t*>(qvp::ResolveToken(lRecord.mWord0, lRecord.mWord1));
  if (lPayload == nullptr) return QV_STATUS_INVALID_ARGUMENT;
  uint32_t lPeer = 0;
  memcpy(&lPeer, aIn + 8, 4);  // a, b, c, d in memory order, as a socket address has them
  sockaddr_in lTo = SocketAddress(lPeer, lRecord.mPort12);
  // If one of the engine's sockets holds the wanted source port, the packet must leave from it,
  // since a second socket could not bind the same port. For other ports a socket is opened just
  // for this packet.
  for (int lSocket : aContext.mEngine->mSockets) {
    if (LocalPort(lSocket) == lRecord.mPort14) return Send(lSocket, lPayload, lRecord.mWord1, &lTo);
  }
  int lSocket = OpenSocket(nullptr, lRecord.mPort14);
  if (lSocket < 0) return QV_STATUS_NOT_CONNECTED;
  uint32_t lStatus = Send(lSocket, lPayload, lRecord.mWord1, &lTo);
  close(lSocket);
  return lStatus;
}

// Waits up to mWord2 milliseconds for a datagram on any of the engine's sockets. The payload goes
// to the memory behind mWord0, at most mWord1 bytes, and the record comes back with size, sender
// and ports.
uint32_t ConformanceDriver::EnginePacketReceive(Context& aContext, std::unique_lock<std::mutex>& aLock,
                                                const uint8_t* aIn, uint32_t aInSize, uint8_t* aOut,
                                                uint32_t aOutSize, uint32_t* aInformation) {
  if (aContext.mEngine == nullptr) return QV_STATUS_NOT_CONNECTED;
  IoctlEnginePacket lRecord;
  if (!lRecord.Decode(aIn, aInSize) || aOutSize < IoctlEnginePacket::SIZE) return QV_STATUS_INVALID_ARGUMENT;
  auto* lBuffer = static_cast<uint8_t*>(qvp::ResolveToken(lRecord.mWord0, lRecord.mWord1));
  if (lBuffer == nullptr) return QV_STATUS_INVALID_ARGUMENT;
  std::vector<pollfd> lPoll;
  for (int lSocket : aContext.mEngine->mSockets) lPoll.push_back({lSocket, POLLIN, 0});
  const int lData = aContext.mEngine->mSockets[EngineConnection::DATA_SOCKET];
  EngineSender* lSender = aContext.mEngine->mSender.get();
  aLock.unlock();
  // The receivers' resend requests on the data port are the sender's: the wait goes on past them.
  const auto lDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lRecord.mWord2);
  // Larger than any UDP datagram over IPv4, so nothing is cut before the copy to the caller.
  std::vector<uint8_t> lDatagram(65536);
  for (;;) {
    const auto lLeft =
        std::chrono::duration_cast<std::chrono::milliseconds>(lDeadline - std::chrono::steady_clock::now());
    if (poll(lPoll.data(), lPoll.size(), int(std::max<int64_t>(lLeft.count(), 0))) <= 0)
      return QV_STATUS_TIMEOUT;
    for (const pollfd& lReady : lPoll) {
      if ((lReady.revents & POLLIN) == 0) continue;
      sockaddr_in lFrom = {};
      socklen_t lLength = sizeof(lFrom);
      ssize_t lBytes = recvfrom(lReady.fd, lDatagram.data(), lDatagram.size(), MSG_TRUNC,
                                reinterpret_cast<sockaddr*>(&lFrom), &lLength);
      if (lBytes < 0) return QV_STATUS_TIMEOUT;
      const uint32_t lSize = uint32_t(std::min<ssize_t>(lBytes, ssize_t(lDatagram.size())));
      // Only the data port carries resend requests. Offer tells whether the sender took the
      // datagram; if it did not, the datagram is the caller's.
      if (lReady.fd == lData &&
          lSender->Offer(lDatagram.data(), lSize, lFrom.sin_addr.s_addr, ntohs(lFrom.sin_port))) {
        continue;
      }
      // The copy stops at the caller's size, but mWord0 reports the full length: 150 bytes into a
      // buffer of 100 copy 100 and answer 150, which shows that data was cut.
      memcpy(lBuffer, lDatagram.data(), std::min(lSize, lRecord.mWord1));
      IoctlEnginePacket lAnswer = lRecord;
      lAnswer.mWord0 = uint32_t(lBytes);
      memcpy(&lAnswer.mWord1, &lFrom.sin_addr.s_addr, 4);
      // The sender's port is in the low half and the local port in the high half: 0x1234 to 0x5678
      // gives 0x56781234. The local port tells the caller which of the sockets received it.
      lAnswer.mWord2 = uint32_t(ntohs(lFrom.sin_port)) | uint32_t(LocalPort(lReady.fd)) << 16;
      // Only the first three words are the answer's: the rest of the record comes back as it went in.
      uint8_t lWords[IoctlEnginePacket::SIZE];
      lAnswer.Encode(lWords);
      memcpy(aOut, lWords, 12);
      memcpy(aOut + 12, aIn + 12, IoctlEnginePacket::SIZE - 12);
      *aInformation = IoctlEnginePacket::SIZE;
      return QV_STATUS_SUCCESS;
    }
  }
}

// Turns the bandwidth into an idle time after each packet. With packets of 1448 and a bandwidth of
// 1448000, lRate is 1000 packets per second and lWire is 1500 * 828 / 100 = 12420 ns. The packets
// take 12420000 ns of each second, and the rest divided by 1000 gives a delay of 987580 ns.
uint32_t ConformanceDriver::EngineSetMaxBandwidth(const uint8_t* aIn, uint32_t aInSize) {
  IoctlEngineSetMaxBandwidthInput lInput;
  if (!lInput.Decode(aIn, aInSize) || lInput.mPacketSize == 0) return QV_STATUS_INVALID_ARGUMENT;
  const uint64_t lRate = lInput.mMaxBandwidth / lInput.mPacketSize;
  const uint64_t lWire = (uint64_t(lInput.mPacketSize) + 52) * 828 / 100;
  // A bandwidth below one packet per second gives a rate of 0, which could not be divided by
  // below.
  if (lRate == 0 || lWire == 0 || lWire >= NS_PER_SECOND) return QV_STATUS_INVALID_ARGUMENT;
  const uint64_t lBusy = lRate * lWire;
  // If the packets already fill the second there is no gap left, and the subtraction would wrap.
  mInterPacketDelay = lBusy >= NS_PER_SECOND ? 0 : uint32_t((NS_PER_SECOND - lBusy) / lRate);
  // The image sends here are paced by rate, not by a delay between frames.
  mMaxBandwidth = lInput.mMaxBandwidth;
  return QV_STATUS_SUCCESS;
}

// Reads the stored faults, so callers hold mLock: SetSendFaults takes it, and EngineConnect runs
// under the one taken in Handle.
void ConformanceDriver::ApplySendFaults(EngineSender& aSender) {
  aSender.SetFaults(mSendFaults);
  if (mSendWindowMs != 0) aSender.SetWindow(mSendWindowMs);
}

// Asks the system for the port, because a socket bound to port 0 got one that the caller does not
// know yet.
uint16_t ConformanceDriver::LocalPort(int aSocket) {
  sockaddr_in lHost = {};
  socklen_t lLength = sizeof(lHost);
  getsockname(aSocket, reinterpret_cast<sockaddr*>(&lHost), &lLength);
  return ntohs(lHost.sin_port);
}

// The caller must hold mLock, and the pointer is good only while it does. One step is enough,
// since Connect lets a handle share only with a context that has no owner itself.
ConformanceDriver::Context* ConformanceDriver::ConnectionOf(uintptr_t aFile) {
  auto lFound = mContexts.find(aFile);
  if (lFound == mContexts.end()) return nullptr;
  return lFound->second.mOwner != 0 ? &mContexts.at(lFound->second.mOwner) : &lFound->second;
}

// One driver object serves successive reads. It is made again if it could not be opened or is no
// longer open, so a later read gets a new attempt. It has its own lock because ReadToHighMem calls
// it without mLock.
std::shared_ptr<HighMemoryDriver> ConformanceDriver::HighMemory() {
  std::lock_guard<std::mutex> lLock(mHighMemoryLock);
  if (mHighMemory == nullptr || !mHighMemory->IsOpen()) mHighMemory = std::make_shared<HighMemoryDriver>();
  return mHighMemory;
}

// With mFlag set the caller asks for a fixed port, otherwise the system chooses one. The answer
// record is written in the failing cases too, with its flag left at 0.
uint32_t ConformanceDriver::OpenUDPPort(Context& aContext, const uint8_t* aIn, uint32_t aInSize,
                                        uint8_t* aOut, uint32_t aOutSize, uint32_t* aInformation) {
  IoctlOpenUDPPortRecord lRecord;
  if (!lRecord.Decode(aIn, aInSize) || aOutSize < IoctlOpenUDPPortRecord::SIZE) {
    return QV_STATUS_INVALID_ARGUMENT;
  }
  IoctlOpenUDPPortRecord lAnswer{lRecord.mFlag != 0 ? lRecord.mPort : uint16_t(0), 0};
  uint32_t lStatus = QV_STATUS_SUCCESS;
  auto lOwn = aContext.mUDPPorts.find(lAnswer.mPort);
  // Opening a port that the handle already has succeeds and throws away the datagrams waiting
  // there, so the caller starts with an empty port.
  if (lRecord.mFlag != 0 && lOwn != aContext.mUDPPorts.end()) {
    uint8_t lDrop[1500];
    while (ReceiveWithin(lOwn->second, lDrop, sizeof(lDrop), 0) >= 0) {
    }
  } else if (lRecord.mFlag != 0 && HeldByAnyHandle(lAnswer.mPort)) {
    lStatus = QV_STATUS_ALREADY_IN_USE;
  } else {
    int lSocket = OpenSocket(nullptr, lAnswer.mPort);
    if (lSocket < 0) {
      lStatus = errno == EADDRINUSE ? QV_STATUS_ALREADY_IN_USE : QV_STATUS_NOT_ENOUGH_MEMORY;
    } else {
      sockaddr_in lHost = {};
      socklen_t lLength = sizeof(lHost);
      getsockname(lSocket, reinterpret_cast<sockaddr*>(&lHost), &lLength);
      // The real port is stored and answered, also when the system chose it. SendTo and
      // ReceiveFrom find the socket by this number.
      lAnswer.mPort = ntohs(lHost.sin_port);
      aContext.mUDPPorts[lAnswer.mPort] = lSocket;
    }
  }
  if (lStatus == QV_STATUS_SUCCESS) {
    lAnswer.mFlag = 1;
    *aInformation = IoctlOpenUDPPortRecord::SIZE;
  }
  lAnswer.Encode(aOut);
  return lStatus;
}

// Includes the asking handle. OpenUDPPort deals with the handle's own ports before it calls this.
bool ConformanceDriver::HeldByAnyHandle(uint16_t aPort) const {
  for (const auto& [lFile, lContext] : mContexts) {
    if (lContext.mUDPPorts.count(aPort) != 0) return true;
  }
  return false;
}

uint32_t ConformanceDriver::SendTo(Context& aContext, const uint8_t* aIn, uint32_t aInSize) {
  IoctlDatagramHeader lHeader;
  // At least one byte must follow the header, so an empty datagram is refused.
  if (aInSize <= IoctlDatagramHeader::SIZE || !lHeader.Decode(aIn, aInSize))
    return QV_STATUS_INVALID_ARGUMENT;
  // Recorded with the header and before the send, so LastSendTo also shows a request whose send
  // fails.
  mLastSendTo.assign(aIn, aIn + aInSize);
  uint32_t lPeerAddress = 0;
  memcpy(&lPeerAddress, aIn, 4);  // a, b, c, d in memory order, as a socket address has them
  sockaddr_in lTo = SocketAddress(lPeerAddress, lHeader.mPeerPort);
  auto lOwn = aContext.mUDPPorts.find(lHeader.mLocalPort);
  if (lOwn != aContext.mUDPPorts.end()) {
    return Send(lOwn->second, aIn + IoctlDatagramHeader::SIZE, aInSize - IoctlDatagramHeader::SIZE, &lTo);
  }
  // The driver's stack sends from any local port; here a socket must hold it for the moment.
  int lSocket = OpenSocket(nullptr, lHeader.mLocalPort);
  if (lSocket < 0) return QV_STATUS_LINK_DOWN;
  uint32_t lStatus =
      Send(lSocket, aIn + IoctlDatagramHeader::SIZE, aInSize - IoctlDatagramHeader::SIZE, &lTo);
  close(lSocket);
  return lStatus;
}

// Waits on a port that this handle opened before; the port of another handle is refused. The
// output gets the sender's address and port, followed by the payload.
uint32_t ConformanceDriver::ReceiveFrom(Context& aContext, std::unique_lock<std::mutex>& aLock,
                                        const uint8_t* aIn, uint32_t aInSize, uint8_t* aOut,
                                        uint32_t aOutSize, uint32_t* aInformation) {
  if (aInSize < IoctlReceiveFromInput::SIZE || aOutSize <= IoctlDatagramHeader::SIZE) {
    return QV_STATUS_INVALID_ARGUMENT;
  }
  // The port comes low byte first: 0x39, 0x30 is 0x3039, port 12345.
  uint16_t lPort = uint16_t(aIn[0] | (aIn[1] << 8));
  auto lOwn = aContext.mUDPPorts.find(lPort);
  if (lOwn == aContext.mUDPPorts.end()) return QV_STATUS_INVALID_ARGUMENT;
  int lSocket = lOwn->second;
  // The wait needs only the socket number, so other requests can run meanwhile. aContext is not
  // used after this.
  aLock.unlock();
  sockaddr_in lFrom = {};
  const uint32_t lCapacity = aOutSize - IoctlDatagramHeader::SIZE;
  int lBytes =
      ReceiveWithin(lSocket, aOut + IoctlDatagramHeader::SIZE, lCapacity, mUDPReceiveTimeout, &lFrom);
  if (lBytes < 0) return QV_STATUS_TIMEOUT;
  const uint8_t* lSender = reinterpret_cast<const uint8_t*>(&lFrom.sin_addr.s_addr);
  IoctlDatagramHeader lHeader;
  lHeader.mPeerAddress = uint32_t(lSender[0]) | uint32_t(lSender[1]) << 8 | uint32_t(lSender[2]) << 16 |
                         uint32_t(lSender[3]) << 24;
  lHeader.mPeerPort = ntohs(lFrom.sin_port);
  lHeader.Encode(aOut);
  *aInformation = IoctlDatagramHeader::SIZE + std::min<uint32_t>(uint32_t(lBytes), lCapacity);
  return QV_STATUS_SUCCESS;
}

// The filter driver needs room for the full record. The performance driver also accepts a short
// output and then gives the MAC address alone. Link state and addresses are filled in for the
// performance driver only; otherwise they keep the record's defaults.
uint32_t ConformanceDriver::DeviceInfo(uint8_t* aOut, uint32_t aOutSize, uint32_t* aInformation) const {
  uint32_t lNeeded =
      mFlavour == Flavour::kFilter ? IoctlDeviceInfoOutput::SIZE : IoctlDeviceInfoOutput::MAC_SIZE;
  if (aOutSize < lNeeded) return QV_STATUS_INVALID_ARGUMENT;
  memset(aOut, 0, aOutSize);
  IoctlDeviceInfoOutput lInfo;
  lInfo.mAdapterMAC = mAdapter.mMAC;
  if (mFlavour == Flavour::kPerformance) {
    lInfo.mLink = 1;
    lInfo.mHostAddress = HostAddress();
    in_addr lMask = {};
    inet_pton(AF_INET, mAdapter.mSubnetMask.c_str(), &lMask);
    lInfo.mSubnetMask = lMask.s_addr;
  }
  if (aOutSize < IoctlDeviceInfoOutput::SIZE) {
    memcpy(aOut, lInfo.mAdapterMAC.data(), IoctlDeviceInfoOutput::MAC_SIZE);
    *aInformation = IoctlDeviceInfoOutput::MAC_SIZE;
    return QV_STATUS_SUCCESS;
  }
  lInfo.Encode(aOut);
  *aInformation = IoctlDeviceInfoOutput::SIZE;
  return QV_STATUS_SUCCESS;
}

// Ends in one of three ways: a handle that already shares has its request checked against that
// connection, a new handle may join another handle's connection to the same device, or the handle
// gets sockets of its own. The caller holds mLock.
uint32_t ConformanceDriver::Connect(uintptr_t aFile, const uint8_t* aIn, uint32_t aInSize, uint8_t* aOut,
                                    uint32_t aOutSize, uint32_t* aInformation) {
  IoctlConnectInput lInput;
  if (mFlavour == Flavour::kFilter && aInSize != IoctlConnectInput::SIZE) return QV_STATUS_INVALID_ARGUMENT;
  if (!lInput.Decode(aIn, aInSize) ||
      lInput.mEthAddressState > IoctlConnectInput::IOCTL_CONNECT_ETH_UNKNOWN ||
      lInput.mIPAddressState > IoctlConnectInput::IOCTL_CONNECT_IP_UNKNOWN) {
    return QV_STATUS_INVALID_ARGUMENT;
  }
  if (mFlavour == Flavour::kFilter &&
      (lInput.mMulticastGroup[0] != 0 || lInput.mMulticastGroup[1] != 0 ||
       lInput.mEthAddressState == IoctlConnectInput::IOCTL_CONNECT_ETH_ANY ||
       lInput.mIPAddressState == IoctlConnectInput::IOCTL_CONNECT_IP_UNKNOWN)) {
    return QV_STATUS_NOT_IMPLEMENTED;
  }
  // Recorded once the input is accepted but before the outcome is known, so LastConnect also shows
  // attempts that fail further down.
  mLastConnect = lInput;
  const bool lPerformance = mFlavour == Flavour::kPerformance;
  // The output starts as zeros, and its first word becomes 1 only when the handle joins an
  // existing connection.
  if (lPerformance && aOutSize >= IoctlConnectOutput::SIZE) {
    memset(aOut, 0, IoctlConnectOutput::SIZE);
    *aInformation = IoctlConnectOutput::SIZE;
  }
  const bool lMACKnown = lInput.mEthAddressState == IoctlConnectInput::IOCTL_CONNECT_ETH_KNOWN;
  const bool lIPKnown = lInput.mIPAddressState == IoctlConnectInput::IOCTL_CONNECT_IP_KNOWN;
  uint32_t lAddress = 0;
  memcpy(&lAddress, lInput.mIPAddress.data(), 4);
  Context& lContext = mContexts.at(aFile);
  // The connection stays as it is. A repeated connect succeeds if the addresses it gives fit the
  // shared device, and an address marked as not known is not compared.
  if (lPerformance && lContext.mOwner != 0) {
    Context& lShared = mContexts.at(lContext.mOwner);
    if (lMACKnown && lShared.mMACKnown && lShared.mMAC != lInput.mEthAddress)
      return QV_STATUS_INVALID_ARGUMENT;
    if (lIPKnown && lShared.mDevice.sin_addr.s_addr != lAddress) return QV_STATUS_INVALID_ARGUMENT;
    return QV_STATUS_SUCCESS;
  }
  if (lPerformance && !lContext.mConnected) {
    for (auto& [lFile, lOther] : mContexts) {
      // Only connected contexts without an owner are considered, so sharing never forms a chain.
      if (lFile == aFile || lOther.mOwner != 0 || !lOther.mConnected) continue;
      if (!(lMACKnown && lOther.mMACKnown && lOther.mMAC == lInput.mEthAddress) &&
          !(lIPKnown && lOther.mDevice.sin_addr.s_addr == lAddress)) {
        continue;
      }
      if (!mAdapter.mDeviceSharing) return QV_STATUS_ALREADY_IN_USE;
      // Starts at 1 for the owner. With a limit of 4, for example, an owner with three sharers has
      // four users and refuses the next one.
      uint32_t lUsers = 1;
      for (const auto& [lSharer, lEach] : mContexts) lUsers += lEach.mOwner == lFile;
      if (lUsers >= CONNECTION_USERS) return QV_STATUS_NO_MORE_CONTEXT;
      // The queue place is taken before mOwner is set, so a refusal leaves the handle without an
      // owner.
      if (lOther.mInterrupts != nullptr && !lOther.mInterrupts->Join(aFile)) return QV_STATUS_NO_MORE_CONTEXT;
      lContext.mOwner = lFile;
      if (aOutSize >= IoctlConnectOutput::SIZE) PutLE32(aOut, 1);
      return QV_STATUS_SUCCESS;
    }
  }
  // Loopback has no hardware addresses to find a device by: the device's IPv4 address is needed.
  if (!lIPKnown) return QV_STATUS_TIMEOUT;
  // A handle that connects again gives up its old connection only here. The refusals above leave
  // it in place.
  lContext.CloseConnection();
  lContext.mMAC = lInput.mEthAddress;
  lContext.mMACKnown = lMACKnown;
  lContext.mDevice = SocketAddress(lAddress, DEVICE_PORT_COMMAND);
  sockaddr_in lInterrupt = SocketAddress(lAddress, DEVICE_PORT_INTERRUPT);
  // Commands and interrupts use different ports of the device, so each has a socket connected to
  // its own port.
  lContext.mCommandSocket = OpenSocket(&lContext.mDevice);
  lContext.mInterruptSocket = OpenSocket(&lInterrupt);
  if (lContext.mCommandSocket < 0 || lContext.mInterruptSocket < 0) {
    lContext.CloseConnection();
    return QV_STATUS_NOT_ENOUGH_MEMORY;
  }
  if (lPerformance) {
    lContext.mInterrupts = std::make_shared<InterruptQueues>(lContext.mInterruptSocket, aFile);
    // A connection that joins its group receives its data there, on the ports from the group value
    // on; the device sends to 224.64 and the group's two octets.
    const uint16_t lGroup = uint16_t(lInput.mMulticastGroup[0] | lInput.mMulticastGroup[1] << 8);
    if (lGroup != 0 && lInput.mMasterJoinsGroup != 0) {
      const uint8_t lAddress[4] = {224, 64, lInput.mMulticastGroup[0], lInput.mMulticastGroup[1]};
      memcpy(&lContext.mGroupAddress, lAddress, 4);
      lContext.mDataPortBase = lGroup;
    }
  }
  // Set only after the sockets are open, so a connection marked as connected has them.
  lContext.mConnected = true;
  // A new connection starts marked reset where the driver has the acknowledge to clear it.
  lContext.mResetMark = lPerformance;
  return QV_STATUS_SUCCESS;
}

// With input it broadcasts a detection packet, without input it waits for one answer. The socket
// stays open between the calls, because the answers come back to the port the packet was sent
// from.
uint32_t ConformanceDriver::Detect(Context& aContext, uintptr_t aFile, std::unique_lock<std::mutex>& aLock,
                                   const uint8_t* aIn, uint32_t aInSize, uint8_t* aOut, uint32_t aOutSize,
                                   uint32_t* aInformation) {
  if (aContext.mDetectSocket < 0) aContext.mDetectSocket = OpenSocket(nullptr);
  if (aContext.mDetectSocket < 0) return QV_STATUS_NOT_ENOUGH_MEMORY;
  if (aInSize != 0) {
    in_addr lTo = {};
    inet_pton(AF_INET, mAdapter.mBroadcastAddress.c_str(), &lTo);
    sockaddr_in lPeer = SocketAddress(lTo.s_addr, DEVICE_PORT_COMMAND);
    mLastDetector = aFile;
    return Send(aContext.mDetectSocket, aIn, aInSize, &lPeer);
  }
  // In the filter driver the handle that sent the last detection packet is the one that may
  // collect answers; a later sender takes that over. The performance driver does not check this.
  if (mFlavour == Flavour::kFilter && mLastDetector != aFile) return QV_STATUS_NOT_CONNECTED;
  if (aOutSize == 0) return QV_STATUS_SUCCESS;
  int lSocket = aContext.mDetectSocket;
  aLock.unlock();
  // The caller expects a whole Ethernet frame, but the socket gives only the UDP payload. It is
  // received behind the space for the headers, and the zeros stand for header fields that are not
  // filled in.
  uint8_t lFrame[1514] = {};
  sockaddr_in lFrom = {};
  int lBytes = ReceiveWithin(lSocket, lFrame + IOCTL_DETECT_ANSWER_OFFSET,
                             uint32_t(sizeof(lFrame)) - IOCTL_DETECT_ANSWER_OFFSET, DETECT_WAIT_MS, &lFrom);
  if (lBytes < 0) return QV_STATUS_TIMEOUT;
  // The reported length can exceed the room in the frame, so it is limited before it enters the
  // headers and the copy.
  uint32_t lPayload =
      std::min<uint32_t>(uint32_t(lBytes), uint32_t(sizeof(lFrame)) - IOCTL_DETECT_ANSWER_OFFSET);
  BuildFrameHeaders(lFrame, lFrom, lPayload);
  uint32_t lFrameSize = IOCTL_DETECT_ANSWER_OFFSET + lPayload;
  *aInformation = std::min(lFrameSize, aOutSize);
  memcpy(aOut, lFrame, *aInformation);
  return QV_STATUS_SUCCESS;
}

// Writes 14 bytes of Ethernet, 20 of IPv4 and 8 of UDP header in front of the payload. The frame
// must be zeroed beforehand, since only some fields are set here.
void ConformanceDriver::BuildFrameHeaders(uint8_t* aFrame, const sockaddr_in& aFrom,
                                          uint32_t aPayload) const {
  memcpy(aFrame, mAdapter.mMAC.data(), 6);
  // With the zero after it this is type 0x0800, IPv4.
  aFrame[12] = 0x08;
  uint8_t* lIp = aFrame + 14;
  // Version 4 with a header of five 32-bit words, the 20 bytes counted below.
  lIp[0] = 0x45;
  // Lengths are written high byte first. A payload of 100 gives 128 for the IP packet and 108 for
  // the UDP part.
  uint16_t lTotal = uint16_t(20 + 8 + aPayload);
  lIp[2] = uint8_t(lTotal >> 8);
  lIp[3] = uint8_t(lTotal);
  lIp[8] = 64;
  // Protocol number 17 is UDP.
  lIp[9] = 17;
  memcpy(lIp + 12, &aFrom.sin_addr.s_addr, 4);
  uint32_t lHost = HostAddress();
  memcpy(lIp + 16, &lHost, 4);
  // Starts at 14 + 20, right after the two headers in front of it.
  uint8_t* lUdp = aFrame + 34;
  // sin_port is already in network order, so its two bytes are copied as they are and form the
  // source port.
  memcpy(lUdp, &aFrom.sin_port, 2);
  uint16_t lLength = uint16_t(8 + aPayload);
  lUdp[4] = uint8_t(lLength >> 8);
  lUdp[5] = uint8_t(lLength);
}
