// A driver endpoint for the link tests that answers the driver I/O controls the way each driver does
// (the performance driver published in its interface class, the filter driver as a numbered unit), with
// a real device behind it: commands, answers, interrupts and discovery travel over loopback UDP to and
// from the simulated device. The host's ports are ephemeral ones of the adapter's address (the drivers'
// own fixed host ports are below 1024); so are the host UDP ports a handle opens for its own datagrams,
// each a system socket on the adapter's address standing in for the driver's UDP stack.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <thread>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DataReceiver.h"
#include "DriverIoctl.h"
#include "DriverSharedMemory.h"
#include "LinkDrv.h"
#include "qvp/driver.h"
#include "qvp/token.h"

class ConformanceDriver : public qvp::DriverEndpoint {
 public:
  enum class Flavour { kPerformance, kFilter };

  struct Adapter {
    std::array<uint8_t, 6> mMAC = {0x02, 0x16, 0, 0, 0, 1};
    std::string mHostAddress = "127.16.0.1";  // empty: the filter does not know it yet
    std::string mSubnetMask = "255.255.255.0";
    // Where broadcasts go on loopback (commands, discovery, BOOTP): one device address.
    std::string mBroadcastAddress = "127.16.0.2";
    uint16_t mBootpPort = 68;
  };

  static constexpr uint16_t DEVICE_PORT_COMMAND = 20200;
  static constexpr uint16_t DEVICE_PORT_INTERRUPT = 20201;
  static constexpr uint16_t DEVICE_PORT_DATA_BASE = 20202;
  static constexpr uint32_t DETECT_WAIT_MS = 100;

  ConformanceDriver(Flavour aFlavour, const Adapter& aAdapter) : mFlavour(aFlavour), mAdapter(aAdapter) {}
  ~ConformanceDriver() override {
    std::lock_guard<std::mutex> lLock(mLock);
    for (auto& [lFile, lContext] : mContexts) lContext.CloseSockets();
  }

  // Publishes the endpoint: the performance driver under aName in its interface class, the filter
  // driver as unit aUnit. Withdraw before the endpoint goes.
  static std::shared_ptr<ConformanceDriver> PublishPerformance(const std::string& aName,
                                                               const Adapter& aAdapter) {
    auto lDriver = std::make_shared<ConformanceDriver>(Flavour::kPerformance, aAdapter);
    lDriver->mName = aName;
    qvp::PublishDriver(aName, lDriver, LinkDrv::FASTNIC_INTERFACE_CLASS);
    return lDriver;
  }
  static std::shared_ptr<ConformanceDriver> PublishFilter(uint32_t aUnit, const Adapter& aAdapter) {
    auto lDriver = std::make_shared<ConformanceDriver>(Flavour::kFilter, aAdapter);
    lDriver->mName = LinkDrv::FilterDeviceName(aUnit).c_str();
    qvp::PublishDriver(lDriver->mName, lDriver);
    return lDriver;
  }
  void Withdraw() { qvp::WithdrawDriver(mName); }

  // What the tests look at.
  // The time-outs and fast serial mode of the one open handle (defaults when there is not exactly one).
  DriverTimeouts SoleTimeouts() {
    std::lock_guard<std::mutex> lLock(mLock);
    return mContexts.size() == 1 ? mContexts.begin()->second.mTimeouts : DriverTimeouts();
  }
  bool SoleFastSerialMode() {
    std::lock_guard<std::mutex> lLock(mLock);
    return mContexts.size() == 1 && mContexts.begin()->second.mFastSerial;
  }
  IoctlConnectInput LastConnect() {
    std::lock_guard<std::mutex> lLock(mLock);
    return mLastConnect;
  }
  // The next aCount commands to the device are lost on the way (the send itself succeeds).
  void LoseCommands(uint32_t aCount) {
    std::lock_guard<std::mutex> lLock(mLock);
    mCommandsToLose = aCount;
  }
  uint32_t CommandsSent() {
    std::lock_guard<std::mutex> lLock(mLock);
    return mCommandsSent;
  }
  // Resend requests the data channels sent to the device.
  uint32_t ResendsSent() const { return mResendsSent; }
  uint32_t OpenCount() {
    std::lock_guard<std::mutex> lLock(mLock);
    return uint32_t(mContexts.size());
  }
  // How long a datagram receive waits (the driver's UDP receive time-out).
  void SetUDPReceiveTimeout(uint32_t aMs) { mUDPReceiveTimeout = aMs; }
  // The last datagram request as the driver got it: header and datagram.
  std::vector<uint8_t> LastSendTo() {
    std::lock_guard<std::mutex> lLock(mLock);
    return mLastSendTo;
  }

  uint32_t Open(uintptr_t aFile) override {
    if (mFlavour == Flavour::kFilter && mAdapter.mHostAddress.empty()) return QV_STATUS_NO_DEVICE_AVAILABLE;
    std::lock_guard<std::mutex> lLock(mLock);
    mContexts[aFile];
    return QV_STATUS_SUCCESS;
  }

  void Close(uintptr_t aFile) override {
    std::lock_guard<std::mutex> lLock(mLock);
    auto lFound = mContexts.find(aFile);
    if (lFound == mContexts.end()) return;
    lFound->second.CloseSockets();
    mContexts.erase(lFound);
  }

  void Dispatch(const std::shared_ptr<qvp::DriverRequest>& aRequest) override {
    uint32_t lInformation = 0;
    uint32_t lStatus = Handle(aRequest, &lInformation);
    if (lStatus != kPending) aRequest->Complete(lStatus, lInformation);
  }

 private:
  // One data channel of a connection: its socket to the device's data port, the real receive engine and
  // the thread that feeds it, sends its resend requests and ends its requests on time.
  class Channel : public RequestManager, public RetryEngine {
   public:
    Channel(Flavour aFlavour, int aSocket, uint32_t aChannel, std::atomic<uint32_t>& aResends)
        : mFlavour(aFlavour), mSocket(aSocket), mReceiver(aChannel), mResends(aResends) {
      mReceiver.SetRequestManager(this);
      mReceiver.SetRetryEngine(this);
      mThread = std::thread([this] { Run(); });
    }
    ~Channel() override {
      // Pending reads end as aborted before the channel goes.
      mReceiver.AbordPendingRequest();
      mStop = true;
      mThread.join();
      close(mSocket);
    }

    int Socket() const { return mSocket; }

    void Push(const std::shared_ptr<qvp::DriverRequest>& aRequest, DriverSharedMemory* aShared,
              uint8_t* aBuffer, uint32_t aSize, const DataReceiverSetting& aSetting,
              const DriverTimeouts& aTimeouts) {
      {
        std::lock_guard<std::mutex> lLock(mRequestsLock);
        mRequests[aRequest.get()] = aRequest;
      }
      mReceiver.SetFirstPacketTimeout(aTimeouts.mFirstPacketTimeout);
      mReceiver.SetPacketTimeout(aTimeouts.mPacketTimeout);
      mReceiver.SetRequestTimeout(aTimeouts.mRequestTimeout);
      mReceiver.PushRequest(aShared, aBuffer, aSize, aRequest.get(), aSetting);
    }
    void Abort() { mReceiver.AbordPendingRequest(); }

    // The engine's end of a request: its result as the driver's status word.
    void CompleteRequest(void* aContext, QvResult aStatus, uint32_t aSize) override {
      std::shared_ptr<qvp::DriverRequest> lRequest;
      {
        std::lock_guard<std::mutex> lLock(mRequestsLock);
        auto lFound = mRequests.find(aContext);
        if (lFound == mRequests.end()) return;
        lRequest = lFound->second;
        mRequests.erase(lFound);
      }
      uint32_t lInformation = 0;
      uint32_t lStatus = CompletionStatus(aStatus, aSize, &lInformation);
      if (mFlavour == Flavour::kFilter) {
        if (aStatus == QV_RESULT_OVERFLOW) {
          lStatus = QV_STATUS_NO_MORE_CONTEXT;
        } else if (aStatus != QV_RESULT_OK && aStatus != QV_RESULT_ABORTED && aStatus != QV_RESULT_TIMEOUT) {
          lStatus = QV_STATUS_UNEXPECTED_ERROR;
          lInformation = 0;
        }
      }
      lRequest->Complete(lStatus, lInformation);
    }

    uint8_t* LockTxBuffer(uint32_t aSize, uint32_t) override { return aSize <= sizeof(mTx) ? mTx : nullptr; }
    void ReleaseTxBuffer(uint8_t* aBuffer, uint32_t aSize) override {
      send(mSocket, aBuffer, aSize, 0);
      ++mResends;
    }

   private:
    void Run() {
      uint8_t lPacket[9000];
      while (!mStop) {
        int lBytes = ReceiveWithin(mSocket, lPacket, sizeof(lPacket), 5);
        if (lBytes > 0)
          mReceiver.ProcessPacket(lPacket, std::min<uint32_t>(uint32_t(lBytes), sizeof(lPacket)));
        mReceiver.VerifyTimeout();
        mReceiver.SendResendRequests();
      }
    }

    Flavour mFlavour;
    int mSocket;
    DataReceiver mReceiver;
    std::atomic<uint32_t>& mResends;
    std::atomic<bool> mStop{false};
    std::thread mThread;
    uint8_t mTx[64];
    std::mutex mRequestsLock;
    std::map<void*, std::shared_ptr<qvp::DriverRequest>> mRequests;
  };

  struct Context {
    DriverTimeouts mTimeouts;
    std::map<uint32_t, std::unique_ptr<Channel>> mChannels;
    bool mConnected = false;
    bool mResetMark = false;
    bool mFastSerial = false;
    uint32_t mOutputChannel = 0;
    sockaddr_in mDevice = {};
    int mCommandSocket = -1;
    int mInterruptSocket = -1;
    int mDetectSocket = -1;
    std::map<uint16_t, int> mUDPPorts;  // host UDP port opened by the handle -> its socket

    void CloseSockets() {
      mChannels.clear();
      for (int* lSocket : {&mCommandSocket, &mInterruptSocket, &mDetectSocket}) {
        if (*lSocket >= 0) close(*lSocket);
        *lSocket = -1;
      }
      for (auto& [lPort, lSocket] : mUDPPorts) close(lSocket);
      mUDPPorts.clear();
    }
  };

  bool Answers(uint32_t aCode) const {
    return mFlavour == Flavour::kFilter ? IsFilterDriverCode(aCode) : IsPerformanceDriverCode(aCode);
  }

  uint32_t HostAddress() const {
    in_addr lAddress = {};
    inet_pton(AF_INET, mAdapter.mHostAddress.c_str(), &lAddress);
    return lAddress.s_addr;
  }

  static sockaddr_in SocketAddress(uint32_t aAddress, uint16_t aPort) {
    sockaddr_in lAddress = {};
    lAddress.sin_family = AF_INET;
    lAddress.sin_addr.s_addr = aAddress;
    lAddress.sin_port = htons(aPort);
    return lAddress;
  }

  // A socket on the adapter's address; connected to aPeer when given.
  int OpenSocket(const sockaddr_in* aPeer, uint16_t aHostPort = 0) const {
    int lSocket = socket(AF_INET, SOCK_DGRAM, 0);
    if (lSocket < 0) return -1;
    sockaddr_in lHost = SocketAddress(HostAddress(), aHostPort);
    if (bind(lSocket, reinterpret_cast<sockaddr*>(&lHost), sizeof(lHost)) != 0 ||
        (aPeer != nullptr &&
         connect(lSocket, reinterpret_cast<const sockaddr*>(aPeer), sizeof(*aPeer)) != 0)) {
      close(lSocket);
      return -1;
    }
    return lSocket;
  }

  // One datagram within aWaitMs (real time: the device is a real peer); -1 when none came.
  static int ReceiveWithin(int aSocket, uint8_t* aBuffer, uint32_t aSize, uint32_t aWaitMs,
                           sockaddr_in* aFrom = nullptr) {
    pollfd lPoll = {aSocket, POLLIN, 0};
    if (poll(&lPoll, 1, int(aWaitMs)) <= 0) return -1;
    socklen_t lLength = sizeof(sockaddr_in);
    return int(recvfrom(aSocket, aBuffer, aSize, MSG_TRUNC, reinterpret_cast<sockaddr*>(aFrom),
                        aFrom != nullptr ? &lLength : nullptr));
  }

  static uint32_t Send(int aSocket, const uint8_t* aData, uint32_t aSize, const sockaddr_in* aTo = nullptr) {
    ssize_t lSent = aTo != nullptr ? sendto(aSocket, aData, aSize, 0, reinterpret_cast<const sockaddr*>(aTo),
                                            sizeof(*aTo))
                                   : send(aSocket, aData, aSize, 0);
    return lSent == ssize_t(aSize) ? QV_STATUS_SUCCESS : QV_STATUS_LINK_DOWN;
  }

  // Handle's answer for a request that a channel keeps.
  static constexpr uint32_t kPending = 0xFFFFFFFF;

  Channel* ChannelOf(Context& aContext, uint32_t aChannel) {
    auto& lChannel = aContext.mChannels[aChannel];
    if (lChannel == nullptr) {
      sockaddr_in lPeer = aContext.mDevice;
      lPeer.sin_port = htons(uint16_t(DEVICE_PORT_DATA_BASE + aChannel));
      int lSocket = OpenSocket(&lPeer);
      if (lSocket < 0) {
        aContext.mChannels.erase(aChannel);
        return nullptr;
      }
      lChannel = std::make_unique<Channel>(mFlavour, lSocket, aChannel, mResendsSent);
    }
    return lChannel.get();
  }

  uint32_t Handle(const std::shared_ptr<qvp::DriverRequest>& aRequestPointer, uint32_t* aInformation) {
    qvp::DriverRequest& aRequest = *aRequestPointer;
    const uint32_t lCode = aRequest.Code();
    if (!Answers(lCode)) {
      return mFlavour == Flavour::kFilter ? QV_STATUS_NOT_IMPLEMENTED : QV_STATUS_INVALID_ARGUMENT;
    }
    std::unique_lock<std::mutex> lLock(mLock);
    auto lFound = mContexts.find(aRequest.File());
    if (lFound == mContexts.end()) return QV_STATUS_INTERNAL_ERROR;
    Context& lContext = lFound->second;
    const uint8_t* lIn = aRequest.Input();
    const uint32_t lInSize = aRequest.InputSize();
    uint8_t* lOut = aRequest.Output();
    const uint32_t lOutSize = aRequest.OutputSize();

    switch (lCode) {
      case IoctlDeviceInfo:
        return DeviceInfo(lOut, lOutSize, aInformation);
      case IoctlConnect:
        return Connect(lContext, lIn, lInSize, lOut, lOutSize, aInformation);
      case IoctlSetTimeout: {
        IoctlSetTimeoutInput lInput;
        if (!lInput.Decode(lIn, lInSize)) return QV_STATUS_INVALID_ARGUMENT;
        return lContext.mTimeouts.Apply(lInput);
      }
      case IoctlResetAck:
        lContext.mResetMark = false;
        return QV_STATUS_SUCCESS;
      case IoctlFastSerialMode: {
        IoctlFastSerialModeInput lInput;
        if (!lInput.Decode(lIn, lInSize)) return QV_STATUS_INVALID_ARGUMENT;
        lContext.mFastSerial = lInput.mEnable != 0;
        return QV_STATUS_SUCCESS;
      }
      case IoctlOutputChannel: {
        IoctlOutputChannelRecord lRecord;
        if (!lRecord.Decode(lIn, lInSize) || lOutSize < IoctlOutputChannelRecord::SIZE) {
          return QV_STATUS_INVALID_ARGUMENT;
        }
        if (mFlavour == Flavour::kFilter) return QV_STATUS_SUCCESS;
        IoctlOutputChannelRecord lAnswer{lContext.mOutputChannel,
                                         lRecord.mSetFlag == 0 ? 1u : lRecord.mSetFlag};
        if (lRecord.mSetFlag != 0) lContext.mOutputChannel = lRecord.mValue;
        lAnswer.Encode(lOut);
        *aInformation = IoctlOutputChannelRecord::SIZE;
        return QV_STATUS_SUCCESS;
      }
      case IoctlRead:
        return QV_STATUS_NOT_IMPLEMENTED;
      case IoctlResetDriver:
      case IoctlResetRing:
        // Both pass through the work queued before them: here nothing is queued.
        if (lCode == IoctlResetDriver && mFlavour == Flavour::kPerformance && lContext.mCommandSocket >= 0) {
          uint8_t lDrop[1500];
          while (ReceiveWithin(lContext.mCommandSocket, lDrop, sizeof(lDrop), 0) >= 0) {
          }
        }
        return QV_STATUS_SUCCESS;
      case IoctlPacket:
      case IoctlPacketBroadcast:
      case IoctlPacketIrq: {
        if (!lContext.mConnected) return QV_STATUS_NOT_CONNECTED;
        const bool lIrq = lCode == IoctlPacketIrq;
        int lSocket = lIrq ? lContext.mInterruptSocket : lContext.mCommandSocket;
        if (lInSize != 0) {
          if (lCode == IoctlPacketBroadcast) {
            sockaddr_in lTo = lContext.mDevice;
            inet_pton(AF_INET, mAdapter.mBroadcastAddress.c_str(), &lTo.sin_addr);
            // A connected socket only talks to its device: broadcasts leave from a socket of their own.
            int lBroadcast = OpenSocket(nullptr);
            uint32_t lStatus = Send(lBroadcast, lIn, lInSize, &lTo);
            close(lBroadcast);
            return lStatus;
          }
          if (!lIrq) {
            ++mCommandsSent;
            if (mCommandsToLose != 0) {
              --mCommandsToLose;
              return QV_STATUS_SUCCESS;
            }
          }
          return Send(lSocket, lIn, lInSize);
        }
        if (lOutSize == 0) return QV_STATUS_SUCCESS;
        uint32_t lWait = lIrq ? lContext.mTimeouts.mInterruptTimeout : lContext.mTimeouts.mAnswerTimeout;
        // The wait blocks the caller only: other handles go on meanwhile.
        lLock.unlock();
        int lBytes = ReceiveWithin(lSocket, lOut, lOutSize, lWait);
        if (lBytes < 0) return lIrq ? QV_STATUS_SUCCESS : QV_STATUS_TIMEOUT;
        *aInformation = std::min<uint32_t>(uint32_t(lBytes), lOutSize);
        return QV_STATUS_SUCCESS;
      }
      case IoctlDetect:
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
        int lSocket = OpenSocket(nullptr);
        uint32_t lStatus = Send(lSocket, lIn, lInSize, &lPeer);
        close(lSocket);
        return lStatus;
      }
      case IoctlPacketData: {
        IoctlPacketDataInput lInput;
        if (lInSize < IoctlPacketDataInput::HEADER_SIZE || lOutSize != 0) return QV_STATUS_INVALID_ARGUMENT;
        if (!lContext.mConnected) return QV_STATUS_NOT_CONNECTED;
        memcpy(&lInput.mChannel, lIn, 4);
        Channel* lChannel = ChannelOf(lContext, lInput.mChannel & 0xFFFF);
        if (lChannel == nullptr) return QV_STATUS_NOT_ENOUGH_MEMORY;
        return Send(lChannel->Socket(), lIn + 4, lInSize - 4);
      }
      case IoctlReadData3: {
        IoctlReadData3Input lInput;
        DataReceiverSetting lSetting;
        if (!lInput.Decode(lIn, lInSize) ||
            !lSetting.Decode(lInput.mSettings.data(), IoctlReadData3Input::SETTINGS_SIZE)) {
          return QV_STATUS_INVALID_ARGUMENT;
        }
        // The addresses are tokens: unknown, released or too short for the request is refused.
        void* lShared = qvp::ResolveToken(lInput.mSharedMemory, DriverSharedMemory::SIZE);
        void* lBuffer = qvp::ResolveToken(lInput.mBuffer, lInput.mBufferSize);
        if (lShared == nullptr || lBuffer == nullptr || lInput.mBufferSize == 0)
          return QV_STATUS_INVALID_ARGUMENT;
        if (!lContext.mConnected) return QV_STATUS_NOT_CONNECTED;
        if (lContext.mResetMark) return QV_STATUS_DEVICE_RESET;
        Channel* lChannel = ChannelOf(lContext, lInput.mChannelKey);
        if (lChannel == nullptr) return QV_STATUS_NOT_ENOUGH_MEMORY;
        lChannel->Push(aRequestPointer, static_cast<DriverSharedMemory*>(lShared),
                       static_cast<uint8_t*>(lBuffer), lInput.mBufferSize, lSetting, lContext.mTimeouts);
        return kPending;
      }
      case IoctlReceiverAbort: {
        IoctlReceiverAbortInput lInput;
        if (!lInput.Decode(lIn, lInSize)) return QV_STATUS_INVALID_ARGUMENT;
        auto lChannel = lContext.mChannels.find(lInput.mChannelKey);
        if (lChannel != lContext.mChannels.end()) lChannel->second->Abort();
        return QV_STATUS_SUCCESS;
      }
      case IoctlOpenUDPPort:
        return OpenUDPPort(lContext, lIn, lInSize, lOut, lOutSize, aInformation);
      case IoctlSendTo:
        return SendTo(lContext, lIn, lInSize);
      case IoctlReceiveFrom:
        return ReceiveFrom(lContext, lLock, lIn, lInSize, lOut, lOutSize, aInformation);
      default:
        // Data and engine controls belong to the data-link and engine work: the records are
        // checked here, the traffic is not carried yet.
        return QV_STATUS_NOT_IMPLEMENTED;
    }
  }

  // A non-zero flag opens exactly the given port, a zero flag takes one the system chooses. A port the
  // handle holds already is opened again with its queue emptied; another handle's is in use.
  uint32_t OpenUDPPort(Context& aContext, const uint8_t* aIn, uint32_t aInSize, uint8_t* aOut,
                       uint32_t aOutSize, uint32_t* aInformation) {
    IoctlOpenUDPPortRecord lRecord;
    if (!lRecord.Decode(aIn, aInSize) || aOutSize < IoctlOpenUDPPortRecord::SIZE) {
      return QV_STATUS_INVALID_ARGUMENT;
    }
    IoctlOpenUDPPortRecord lAnswer{lRecord.mFlag != 0 ? lRecord.mPort : uint16_t(0), 0};
    uint32_t lStatus = QV_STATUS_SUCCESS;
    auto lOwn = aContext.mUDPPorts.find(lAnswer.mPort);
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

  bool HeldByAnyHandle(uint16_t aPort) const {
    for (const auto& [lFile, lContext] : mContexts) {
      if (lContext.mUDPPorts.count(aPort) != 0) return true;
    }
    return false;
  }

  // One datagram from the header's local port to its peer; the header is the driver's, the rest is sent.
  uint32_t SendTo(Context& aContext, const uint8_t* aIn, uint32_t aInSize) {
    IoctlDatagramHeader lHeader;
    if (aInSize <= IoctlDatagramHeader::SIZE || !lHeader.Decode(aIn, aInSize))
      return QV_STATUS_INVALID_ARGUMENT;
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

  // The next datagram on a port the handle opened, cut to the output less the header, within the UDP
  // receive time-out.
  uint32_t ReceiveFrom(Context& aContext, std::unique_lock<std::mutex>& aLock, const uint8_t* aIn,
                       uint32_t aInSize, uint8_t* aOut, uint32_t aOutSize, uint32_t* aInformation) {
    if (aInSize < IoctlReceiveFromInput::SIZE || aOutSize <= IoctlDatagramHeader::SIZE) {
      return QV_STATUS_INVALID_ARGUMENT;
    }
    uint16_t lPort = uint16_t(aIn[0] | (aIn[1] << 8));
    auto lOwn = aContext.mUDPPorts.find(lPort);
    if (lOwn == aContext.mUDPPorts.end()) return QV_STATUS_INVALID_ARGUMENT;
    int lSocket = lOwn->second;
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

  uint32_t DeviceInfo(uint8_t* aOut, uint32_t aOutSize, uint32_t* aInformation) const {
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

  uint32_t Connect(Context& aContext, const uint8_t* aIn, uint32_t aInSize, uint8_t* aOut, uint32_t aOutSize,
                   uint32_t* aInformation) {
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
    mLastConnect = lInput;
    // Loopback has no hardware addresses to find a device by: the device's IPv4 address is needed.
    if (lInput.mIPAddressState != IoctlConnectInput::IOCTL_CONNECT_IP_KNOWN) return QV_STATUS_TIMEOUT;
    uint32_t lAddress = 0;
    memcpy(&lAddress, lInput.mIPAddress.data(), 4);
    aContext.CloseSockets();
    aContext.mDevice = SocketAddress(lAddress, DEVICE_PORT_COMMAND);
    sockaddr_in lInterrupt = SocketAddress(lAddress, DEVICE_PORT_INTERRUPT);
    aContext.mCommandSocket = OpenSocket(&aContext.mDevice);
    aContext.mInterruptSocket = OpenSocket(&lInterrupt);
    if (aContext.mCommandSocket < 0 || aContext.mInterruptSocket < 0) {
      aContext.CloseSockets();
      return QV_STATUS_NOT_ENOUGH_MEMORY;
    }
    aContext.mConnected = true;
    // A new connection starts marked reset where the driver has the acknowledge to clear it.
    aContext.mResetMark = mFlavour == Flavour::kPerformance;
    if (mFlavour == Flavour::kPerformance && aOutSize >= IoctlConnectOutput::SIZE) {
      memset(aOut, 0, IoctlConnectOutput::SIZE);
      *aInformation = IoctlConnectOutput::SIZE;
    }
    return QV_STATUS_SUCCESS;
  }

  uint32_t Detect(Context& aContext, uintptr_t aFile, std::unique_lock<std::mutex>& aLock, const uint8_t* aIn,
                  uint32_t aInSize, uint8_t* aOut, uint32_t aOutSize, uint32_t* aInformation) {
    if (aContext.mDetectSocket < 0) aContext.mDetectSocket = OpenSocket(nullptr);
    if (aContext.mDetectSocket < 0) return QV_STATUS_NOT_ENOUGH_MEMORY;
    if (aInSize != 0) {
      in_addr lTo = {};
      inet_pton(AF_INET, mAdapter.mBroadcastAddress.c_str(), &lTo);
      sockaddr_in lPeer = SocketAddress(lTo.s_addr, DEVICE_PORT_COMMAND);
      mLastDetector = aFile;
      return Send(aContext.mDetectSocket, aIn, aInSize, &lPeer);
    }
    if (mFlavour == Flavour::kFilter && mLastDetector != aFile) return QV_STATUS_NOT_CONNECTED;
    if (aOutSize == 0) return QV_STATUS_SUCCESS;
    int lSocket = aContext.mDetectSocket;
    aLock.unlock();
    uint8_t lFrame[1514] = {};
    sockaddr_in lFrom = {};
    int lBytes = ReceiveWithin(lSocket, lFrame + IOCTL_DETECT_ANSWER_OFFSET,
                               uint32_t(sizeof(lFrame)) - IOCTL_DETECT_ANSWER_OFFSET, DETECT_WAIT_MS, &lFrom);
    if (lBytes < 0) return QV_STATUS_TIMEOUT;
    uint32_t lPayload =
        std::min<uint32_t>(uint32_t(lBytes), uint32_t(sizeof(lFrame)) - IOCTL_DETECT_ANSWER_OFFSET);
    BuildFrameHeaders(lFrame, lFrom, lPayload);
    uint32_t lFrameSize = IOCTL_DETECT_ANSWER_OFFSET + lPayload;
    *aInformation = std::min(lFrameSize, aOutSize);
    memcpy(aOut, lFrame, *aInformation);
    return QV_STATUS_SUCCESS;
  }

  // The Ethernet, IPv4 and UDP headers in front of a received answer, as the wire had them.
  void BuildFrameHeaders(uint8_t* aFrame, const sockaddr_in& aFrom, uint32_t aPayload) const {
    memcpy(aFrame, mAdapter.mMAC.data(), 6);
    aFrame[12] = 0x08;
    uint8_t* lIp = aFrame + 14;
    lIp[0] = 0x45;
    uint16_t lTotal = uint16_t(20 + 8 + aPayload);
    lIp[2] = uint8_t(lTotal >> 8);
    lIp[3] = uint8_t(lTotal);
    lIp[8] = 64;
    lIp[9] = 17;
    memcpy(lIp + 12, &aFrom.sin_addr.s_addr, 4);
    uint32_t lHost = HostAddress();
    memcpy(lIp + 16, &lHost, 4);
    uint8_t* lUdp = aFrame + 34;
    memcpy(lUdp, &aFrom.sin_port, 2);
    uint16_t lLength = uint16_t(8 + aPayload);
    lUdp[4] = uint8_t(lLength >> 8);
    lUdp[5] = uint8_t(lLength);
  }

  Flavour mFlavour;
  Adapter mAdapter;
  std::string mName;
  std::mutex mLock;
  std::map<uintptr_t, Context> mContexts;
  IoctlConnectInput mLastConnect;
  uintptr_t mLastDetector = 0;
  uint32_t mCommandsToLose = 0;
  uint32_t mCommandsSent = 0;
  std::atomic<uint32_t> mResendsSent{0};
  std::atomic<uint32_t> mUDPReceiveTimeout{1000};
  std::vector<uint8_t> mLastSendTo;
};
