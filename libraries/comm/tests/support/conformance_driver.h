// A driver endpoint for the link tests that answers the driver I/O controls the way each driver does
// (the performance driver published in its interface class, the filter driver as a numbered unit), with
// a real device behind it: commands, answers, interrupts and discovery travel over loopback UDP to and
// from the simulated device. The host's ports are ephemeral ones of the adapter's address (the drivers'
// own fixed host ports are below 1024); so are the host UDP ports a handle opens for its own datagrams,
// each a system socket on the adapter's address standing in for the driver's UDP stack. Reads complete
// through the real receive engine, into the caller's memory or into the buffers of the high-memory
// buffer driver; an engine connection answers on its host ports like a device and sends its images
// with the engine library's image sender from its data port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DataReceiver.h"
#include "DriverIoctl.h"
#include "DriverSharedMemory.h"
#include "EngineSendData.h"
#include "EngineSender.h"
#include "HighMemoryDriver.h"
#include "LinkDrv.h"
#include "LittleEndian.h"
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
    // The driver's switch for reads into high memory.
    bool mHighMemoryEnabled = true;
    // The driver's switch that lets handles share one device connection.
    bool mDeviceSharing = true;
  };
  // Handles of one device connection: its own and three that share it.
  static constexpr uint32_t CONNECTION_USERS = 4;

  static constexpr uint16_t DEVICE_PORT_COMMAND = 20200;
  static constexpr uint16_t DEVICE_PORT_INTERRUPT = 20201;
  static constexpr uint16_t DEVICE_PORT_DATA_BASE = 20202;
  static constexpr uint32_t DETECT_WAIT_MS = 100;
  // The adapter's register window and where a register dump starts in it.
  static constexpr uint32_t REGISTER_WINDOW_SIZE = 0x20000;
  static constexpr uint32_t REGISTER_DUMP_START = 0x2000;
  static constexpr uint32_t ENGINE_CONNECTIONS = 16;
  static constexpr uint32_t TX_BUFFER_SIZE = 4096;
  static constexpr uint64_t NS_PER_SECOND = 1000000000;
  static constexpr uint32_t GIGABIT_BYTES_PER_SECOND = 125000000;
  // The system's status for a device name that nobody published (here: no high-memory buffer driver).
  static constexpr uint32_t kStatusNoSuchDevice = 0xC0000034;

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

  // An adapter register, as a register dump reads it.
  void SetRegister(uint32_t aOffset, uint32_t aValue) {
    std::lock_guard<std::mutex> lLock(mLock);
    mRegisters[aOffset] = aValue;
  }
  // An ICMP message (from its ICMP header on) reaches the adapter.
  void ReceiveICMP(std::vector<uint8_t> aMessage) {
    {
      std::lock_guard<std::mutex> lLock(mICMPLock);
      mICMP.push_back(std::move(aMessage));
    }
    mICMPArrived.notify_one();
  }
  void EnableDeviceSharing(bool aOn) {
    std::lock_guard<std::mutex> lLock(mLock);
    mAdapter.mDeviceSharing = aOn;
  }
  // The driver's switch for reads into high memory.
  void EnableHighMemory(bool aOn) {
    std::lock_guard<std::mutex> lLock(mLock);
    mAdapter.mHighMemoryEnabled = aOn;
  }
  // Faults injected into the image sends of every engine connection, and a resend window that lasts
  // aWindowMs after a send's last packet (the driver's own window ends at the next transmit pass).
  void SetSendFaults(const QvPacketFaults& aFaults, uint32_t aWindowMs) {
    std::lock_guard<std::mutex> lLock(mLock);
    mSendFaults = aFaults;
    mSendWindowMs = aWindowMs;
    for (auto& [lFile, lContext] : mContexts) {
      if (lContext.mEngine != nullptr) ApplySendFaults(*lContext.mEngine->mSender);
    }
  }
  // The transmitter's inter-packet delay in nanoseconds, as the last bandwidth setting left it.
  uint32_t InterPacketDelay() const { return mInterPacketDelay; }

  uint32_t Open(uintptr_t aFile) override {
    if (mFlavour == Flavour::kFilter && mAdapter.mHostAddress.empty()) return QV_STATUS_NO_DEVICE_AVAILABLE;
    std::lock_guard<std::mutex> lLock(mLock);
    mContexts[aFile];
    return QV_STATUS_SUCCESS;
  }

  // A connection that other handles share outlives its first handle: the next one takes it over.
  void Close(uintptr_t aFile) override {
    std::lock_guard<std::mutex> lLock(mLock);
    auto lFound = mContexts.find(aFile);
    if (lFound == mContexts.end()) return;
    Context& lLeaving = lFound->second;
    // The handle's interrupt queue goes with it.
    if (lLeaving.mOwner != 0) {
      auto lOwner = mContexts.find(lLeaving.mOwner);
      if (lOwner != mContexts.end() && lOwner->second.mInterrupts != nullptr)
        lOwner->second.mInterrupts->Leave(aFile);
    } else if (lLeaving.mInterrupts != nullptr) {
      lLeaving.mInterrupts->Leave(aFile);
    }
    uintptr_t lHeir = 0;
    for (auto& [lFile, lContext] : mContexts) {
      if (lLeaving.mOwner == 0 && lContext.mOwner == aFile) {
        if (lHeir == 0) {
          lHeir = lFile;
          lContext.mOwner = 0;
          lContext.TakeConnection(lLeaving);
        } else {
          lContext.mOwner = lHeir;
        }
      }
    }
    lLeaving.CloseSockets();
    mContexts.erase(lFound);
  }

  void Dispatch(const std::shared_ptr<qvp::DriverRequest>& aRequest) override {
    uint32_t lInformation = 0;
    uint32_t lStatus = Handle(aRequest, &lInformation);
    if (lStatus != kPending) aRequest->Complete(lStatus, lInformation);
  }

 private:
  // One high-memory read at a time per adapter: a second waits until the first has ended.
  struct HighMemorySlot {
    std::mutex mLock;
    std::condition_variable mFree;
    bool mTaken = false;

    void Take() {
      std::unique_lock<std::mutex> lLock(mLock);
      mFree.wait(lLock, [&] { return !mTaken; });
      mTaken = true;
    }
    void Free() {
      {
        std::lock_guard<std::mutex> lLock(mLock);
        mTaken = false;
      }
      mFree.notify_one();
    }
  };

  // One read into the high-memory buffers from the first index to the last, one image each, through the
  // high-memory buffer driver: the current buffer is locked while its image arrives and handed back with
  // the image's result. It holds the slot until it ends.
  class HighMemoryRun {
   public:
    HighMemoryRun(std::shared_ptr<qvp::DriverRequest> aRequest, std::shared_ptr<HighMemoryDriver> aDriver,
                  HighMemorySlot& aSlot, uint32_t aSize, uint32_t aFirst, uint32_t aLast)
        : mRequest(std::move(aRequest)),
          mDriver(std::move(aDriver)),
          mSlot(aSlot),
          mSize(aSize),
          mCurrent(aFirst),
          mLast(aLast) {}
    ~HighMemoryRun() { End(); }

    // Maps the current buffer; false when the buffer driver refuses.
    bool Lock() {
      unsigned char* lAddress = nullptr;
      memset(&mShared, 0, sizeof(mShared));
      if (!mDriver->Lock(mCurrent, true, &lAddress, &mShared) || lAddress == nullptr) return false;
      mBuffer = lAddress;
      return true;
    }
    // The current buffer's image ended: the buffer goes back with the result and byte count the receive
    // engine left in its record. True when the next buffer is mapped and waits for its image; false when
    // the read has ended: after the last buffer, at the first image that failed, or when a buffer cannot
    // be handed back or mapped.
    bool Next(QvResult aResult) {
      const bool lUnlocked = mDriver->UnlockWrite(mCurrent, &mShared);
      if (lUnlocked && aResult == QV_RESULT_OK && mCurrent < mLast) {
        ++mCurrent;
        if (Lock()) return true;
      }
      End();
      return false;
    }
    void End() {
      if (!mEnded) mSlot.Free();
      mEnded = true;
    }

    std::shared_ptr<qvp::DriverRequest> mRequest;
    DriverSharedMemory mShared = {};
    uint8_t* mBuffer = nullptr;
    std::shared_ptr<HighMemoryDriver> mDriver;
    HighMemorySlot& mSlot;
    uint32_t mSize;
    uint32_t mCurrent;
    uint32_t mLast;
    bool mEnded = false;
  };

  // One data channel of a connection: its socket (connected to the device's data port, or bound to the
  // channel's port of a multicast group), the real receive engine and the thread that feeds it, sends
  // its resend requests to the device and ends its requests on time.
  class Channel : public RequestManager, public RetryEngine {
   public:
    Channel(Flavour aFlavour, int aSocket, const sockaddr_in& aDevice, uint32_t aChannel,
            std::atomic<uint32_t>& aResends)
        : mFlavour(aFlavour), mSocket(aSocket), mDevice(aDevice), mReceiver(aChannel), mResends(aResends) {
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

    // A datagram to the device's data port of the channel.
    uint32_t SendToDevice(const uint8_t* aData, uint32_t aSize) {
      return Send(mSocket, aData, aSize, &mDevice);
    }

    // Queues a read of the request on the receive engine: aPush hands it to the engine with the
    // request as its context.
    void Push(const std::shared_ptr<qvp::DriverRequest>& aRequest, const DriverTimeouts& aTimeouts,
              const std::function<void(DataReceiver&, void*)>& aPush) {
      {
        std::lock_guard<std::mutex> lLock(mRequestsLock);
        mRequests[aRequest.get()] = {aRequest, nullptr};
      }
      SetTimeouts(aTimeouts);
      aPush(mReceiver, aRequest.get());
    }
    // The current buffer of a high-memory read, with the default settings and option bit 0 set.
    void Push(const std::shared_ptr<HighMemoryRun>& aRun) {
      {
        std::lock_guard<std::mutex> lLock(mRequestsLock);
        mRequests[aRun->mRequest.get()] = {aRun->mRequest, aRun};
      }
      mReceiver.PushRequest(&aRun->mShared, aRun->mBuffer, aRun->mSize, aRun->mRequest.get(), true);
    }
    void SetTimeouts(const DriverTimeouts& aTimeouts) {
      mReceiver.SetFirstPacketTimeout(aTimeouts.mFirstPacketTimeout);
      mReceiver.SetPacketTimeout(aTimeouts.mPacketTimeout);
      mReceiver.SetRequestTimeout(aTimeouts.mRequestTimeout);
    }
    void Abort() { mReceiver.AbordPendingRequest(); }

    // The engine's end of a request: its result as the driver's status word. A high-memory read goes on
    // with its next buffer and completes after its last image.
    void CompleteRequest(void* aContext, QvResult aStatus, uint32_t aSize) override {
      Entry lEntry;
      {
        std::lock_guard<std::mutex> lLock(mRequestsLock);
        auto lFound = mRequests.find(aContext);
        if (lFound == mRequests.end()) return;
        lEntry = lFound->second;
        mRequests.erase(lFound);
      }
      if (lEntry.mRun != nullptr && lEntry.mRun->Next(aStatus)) {
        Push(lEntry.mRun);
        return;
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
      lEntry.mRequest->Complete(lStatus, lInformation);
    }

    uint8_t* LockTxBuffer(uint32_t aSize, uint32_t) override { return aSize <= sizeof(mTx) ? mTx : nullptr; }
    void ReleaseTxBuffer(uint8_t* aBuffer, uint32_t aSize) override {
      SendToDevice(aBuffer, aSize);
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
    sockaddr_in mDevice;
    DataReceiver mReceiver;
    std::atomic<uint32_t>& mResends;
    std::atomic<bool> mStop{false};
    std::thread mThread;
    uint8_t mTx[64];
    struct Entry {
      std::shared_ptr<qvp::DriverRequest> mRequest;
      std::shared_ptr<HighMemoryRun> mRun;  // null for a read into the caller's memory
    };
    std::mutex mRequestsLock;
    std::map<void*, Entry> mRequests;
  };

  // The interrupt queues of a device connection, one per handle that uses it (four slots, the creating
  // handle's first): a thread takes every interrupt packet off the connection's socket and stores it in
  // the queue of each occupied slot in slot order, stopping at the first queue that has no room for it.
  class InterruptQueues {
   public:
    static constexpr uint32_t QUEUE_SIZE = 8192;

    InterruptQueues(int aSocket, uintptr_t aFirst) : mSocket(aSocket) {
      mSlots[0].mFile = aFirst;
      mThread = std::thread([this] { Run(); });
    }
    ~InterruptQueues() { Stop(); }

    // Before the socket goes: no more packets, and every waiter wakes empty-handed.
    void Stop() {
      {
        std::lock_guard<std::mutex> lLock(mLock);
        if (mStop) return;
        mStop = true;
      }
      mArrived.notify_all();
      mThread.join();
    }
    // The handle takes the first free slot, with an empty queue; false when all four are taken.
    bool Join(uintptr_t aFile) {
      std::lock_guard<std::mutex> lLock(mLock);
      for (Slot& lSlot : mSlots) {
        if (lSlot.mFile != 0) continue;
        lSlot = Slot();
        lSlot.mFile = aFile;
        return true;
      }
      return false;
    }
    // The handle's slot is freed; a waiter on it wakes empty-handed.
    void Leave(uintptr_t aFile) {
      {
        std::lock_guard<std::mutex> lLock(mLock);
        for (Slot& lSlot : mSlots) {
          if (lSlot.mFile == aFile) lSlot = Slot();
        }
      }
      mArrived.notify_all();
    }
    // The next packet of the handle's queue, cut to aSize, within aWaitMs: the bytes copied, or -1 when
    // none came or the handle has no slot.
    int Pop(uintptr_t aFile, uint8_t* aOut, uint32_t aSize, uint32_t aWaitMs) {
      std::unique_lock<std::mutex> lLock(mLock);
      Slot* lSlot = nullptr;
      auto lReady = [&] {
        lSlot = Find(aFile);
        return mStop || lSlot == nullptr || !lSlot->mPackets.empty();
      };
      mArrived.wait_for(lLock, std::chrono::milliseconds(aWaitMs), lReady);
      if (!lReady() || mStop || lSlot == nullptr) return -1;
      std::vector<uint8_t> lPacket = std::move(lSlot->mPackets.front());
      lSlot->mPackets.pop_front();
      lSlot->mUsed -= RecordSize(uint32_t(lPacket.size()));
      const uint32_t lCopied = std::min<uint32_t>(uint32_t(lPacket.size()), aSize);
      if (lCopied != 0) memcpy(aOut, lPacket.data(), lCopied);
      return int(lCopied);
    }

   private:
    struct Slot {
      uintptr_t mFile = 0;  // 0: free
      std::deque<std::vector<uint8_t>> mPackets;
      uint32_t mUsed = 0;  // bytes of the queue's ring that the packets take
    };

    // A packet takes its 16-bit length and its bytes, rounded up to an even count; the ring keeps two
    // bytes free.
    static uint32_t RecordSize(uint32_t aSize) { return 2 + aSize + (aSize & 1); }
    Slot* Find(uintptr_t aFile) {
      for (Slot& lSlot : mSlots) {
        if (lSlot.mFile == aFile && aFile != 0) return &lSlot;
      }
      return nullptr;
    }

    void Run() {
      std::vector<uint8_t> lPacket(65536);
      for (;;) {
        {
          std::lock_guard<std::mutex> lLock(mLock);
          if (mStop) return;
        }
        int lBytes = ReceiveWithin(mSocket, lPacket.data(), uint32_t(lPacket.size()), 5);
        if (lBytes < 0) continue;
        const uint32_t lSize = std::min<uint32_t>(uint32_t(lBytes), uint32_t(lPacket.size()));
        {
          std::lock_guard<std::mutex> lLock(mLock);
          for (Slot& lSlot : mSlots) {
            if (lSlot.mFile == 0) continue;
            if (QUEUE_SIZE - lSlot.mUsed <= lSize + 3) break;
            lSlot.mPackets.emplace_back(lPacket.begin(), lPacket.begin() + lSize);
            lSlot.mUsed += RecordSize(lSize);
          }
        }
        mArrived.notify_all();
      }
    }

    int mSocket;
    std::mutex mLock;
    std::condition_variable mArrived;
    Slot mSlots[CONNECTION_USERS];
    bool mStop = false;
    std::thread mThread;
  };

  // A handle's engine connection: sockets on the host address for its command, data and interrupt ports,
  // and the image sender, which sends from the data port's socket. A send request is kept here until
  // the sender ends it.
  struct EngineConnection {
    static constexpr size_t DATA_SOCKET = 1;

    std::vector<int> mSockets;
    std::unique_ptr<EngineSender> mSender;
    std::mutex mSendsLock;
    std::map<void*, std::shared_ptr<qvp::DriverRequest>> mSends;

    // The sender ends first, with every send it still has, then its socket goes.
    void Close() {
      if (mSender != nullptr) mSender->Stop();
      mSender.reset();
      for (int lSocket : mSockets) close(lSocket);
      mSockets.clear();
    }
    // The sender's end of a send: its result as the driver's status word.
    void Complete(void* aRequest, uint32_t aResult) {
      std::shared_ptr<qvp::DriverRequest> lRequest;
      {
        std::lock_guard<std::mutex> lLock(mSendsLock);
        auto lFound = mSends.find(aRequest);
        if (lFound == mSends.end()) return;
        lRequest = std::move(lFound->second);
        mSends.erase(lFound);
      }
      uint32_t lInformation = 0;
      lRequest->Complete(CompletionStatus(aResult, 0, &lInformation), lInformation);
    }
  };

  // A handle's context. A handle that shares another's device connection names that handle in mOwner
  // and keeps only its own parts here (its interrupt wait, ports, engine and discovery socket).
  struct Context {
    uintptr_t mOwner = 0;
    std::array<uint8_t, 6> mMAC = {};
    bool mMACKnown = false;
    DriverTimeouts mTimeouts;
    std::unique_ptr<EngineConnection> mEngine;
    std::map<uint32_t, std::unique_ptr<Channel>> mChannels;
    bool mConnected = false;
    bool mResetMark = false;
    bool mFastSerial = false;
    uint32_t mOutputChannel = 0;
    sockaddr_in mDevice = {};
    // The multicast group of the connection's data (224.64.x.y, network order), 0 for unicast, and
    // the port of channel 0 when the connection joined it.
    uint32_t mGroupAddress = 0;
    uint16_t mDataPortBase = 0;
    int mCommandSocket = -1;
    int mInterruptSocket = -1;
    std::shared_ptr<InterruptQueues> mInterrupts;
    int mDetectSocket = -1;
    std::map<uint16_t, int> mUDPPorts;  // host UDP port opened by the handle -> its socket

    // The device connection's parts: its channels and sockets.
    void CloseConnection() {
      mChannels.clear();
      if (mInterrupts != nullptr) mInterrupts->Stop();
      mInterrupts.reset();
      mGroupAddress = 0;
      mDataPortBase = 0;
      for (int* lSocket : {&mCommandSocket, &mInterruptSocket}) {
        if (*lSocket >= 0) close(*lSocket);
        *lSocket = -1;
      }
      mConnected = false;
    }
    void TakeConnection(Context& aFrom) {
      CloseConnection();
      std::swap(mChannels, aFrom.mChannels);
      std::swap(mCommandSocket, aFrom.mCommandSocket);
      std::swap(mInterruptSocket, aFrom.mInterruptSocket);
      std::swap(mInterrupts, aFrom.mInterrupts);
      mGroupAddress = aFrom.mGroupAddress;
      mDataPortBase = aFrom.mDataPortBase;
      uint32_t lInterrupt = mTimeouts.mInterruptTimeout;
      mTimeouts = aFrom.mTimeouts;
      mTimeouts.mInterruptTimeout = lInterrupt;
      mMAC = aFrom.mMAC;
      mMACKnown = aFrom.mMACKnown;
      mConnected = aFrom.mConnected;
      mResetMark = aFrom.mResetMark;
      mFastSerial = aFrom.mFastSerial;
      mOutputChannel = aFrom.mOutputChannel;
      mDevice = aFrom.mDevice;
    }
    void CloseSockets() {
      CloseConnection();
      if (mDetectSocket >= 0) close(mDetectSocket);
      mDetectSocket = -1;
      for (auto& [lPort, lSocket] : mUDPPorts) close(lSocket);
      mUDPPorts.clear();
      if (mEngine != nullptr) mEngine->Close();
      mEngine.reset();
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

  // A unicast channel talks to the device from a port of its own; a channel of a connection that joined
  // a multicast group receives on the group at the data port base + the channel and sends from there.
  Channel* ChannelOf(Context& aContext, uint32_t aChannel) {
    auto& lChannel = aContext.mChannels[aChannel];
    if (lChannel == nullptr) {
      sockaddr_in lPeer = aContext.mDevice;
      lPeer.sin_port = htons(uint16_t(DEVICE_PORT_DATA_BASE + aChannel));
      int lSocket = aContext.mGroupAddress != 0
                        ? OpenGroupSocket(aContext.mGroupAddress, uint16_t(aContext.mDataPortBase + aChannel))
                        : OpenSocket(&lPeer);
      if (lSocket < 0) {
        aContext.mChannels.erase(aChannel);
        return nullptr;
      }
      lChannel = std::make_unique<Channel>(mFlavour, lSocket, lPeer, aChannel, mResendsSent);
    }
    return lChannel.get();
  }

  // A socket on aPort of every address that is a member of the group on the adapter's interface.
  int OpenGroupSocket(uint32_t aGroup, uint16_t aPort) const {
    int lSocket = socket(AF_INET, SOCK_DGRAM, 0);
    if (lSocket < 0) return -1;
    int lOn = 1;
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
    in_addr lInterface = {};
    lInterface.s_addr = HostAddress();
    setsockopt(lSocket, IPPROTO_IP, IP_MULTICAST_IF, &lInterface, sizeof(lInterface));
    return lSocket;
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
        if (lCode == IoctlResetDriver && mFlavour == Flavour::kPerformance &&
            lConnection.mCommandSocket >= 0) {
          uint8_t lDrop[1500];
          while (ReceiveWithin(lConnection.mCommandSocket, lDrop, sizeof(lDrop), 0) >= 0) {
          }
        }
        return QV_STATUS_SUCCESS;
      case IoctlPacket:
      case IoctlPacketBroadcast:
      case IoctlPacketIrq: {
        if (!lConnection.mConnected) return QV_STATUS_NOT_CONNECTED;
        const bool lIrq = lCode == IoctlPacketIrq;
        int lSocket = lIrq ? lConnection.mInterruptSocket : lConnection.mCommandSocket;
        if (lInSize != 0) {
          if (lCode == IoctlPacketBroadcast) {
            sockaddr_in lTo = lConnection.mDevice;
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
        uint32_t lWait = lIrq ? lContext.mTimeouts.mInterruptTimeout : lConnection.mTimeouts.mAnswerTimeout;
        if (lIrq && lConnection.mInterrupts != nullptr) {
          // The handle's own queue: nothing within its wait, or no slot, is an empty answer.
          std::shared_ptr<InterruptQueues> lQueues = lConnection.mInterrupts;
          lLock.unlock();
          int lBytes = lQueues->Pop(aRequest.File(), lOut, lOutSize, lWait);
          *aInformation = lBytes > 0 ? uint32_t(lBytes) : 0;
          return QV_STATUS_SUCCESS;
        }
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

  // IoctlReadData: the status record in the first 128 bytes of the caller's output and the image after
  // it, written in place.
  uint32_t ReadData(const std::shared_ptr<qvp::DriverRequest>& aRequest, Context& aContext) {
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
    lChannel->Push(aRequest, aContext.mTimeouts, [&](DataReceiver& aReceiver, void* aContext) {
      aReceiver.PushRequest(lOut, lSize, aContext);
    });
    return kPending;
  }

  // IoctlReadData2 (default settings, option bit 0 from the record) and IoctlReadData3 (the record's
  // settings): the status record and the image into the caller's memory that the tokens name.
  uint32_t ReadIntoCallerMemory(const std::shared_ptr<qvp::DriverRequest>& aRequest, Context& aContext) {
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
    if (lShared == nullptr || lBuffer == nullptr || lInput.mBufferSize == 0)
      return QV_STATUS_INVALID_ARGUMENT;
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

  // IoctlReadToHighMem: one image into each high-memory buffer of the range, one read at a time per
  // adapter; the buffers are prepared before the first image is asked for.
  uint32_t ReadToHighMem(const std::shared_ptr<qvp::DriverRequest>& aRequest, Context& aContext,
                         std::unique_lock<std::mutex>& aLock) {
    IoctlReadToHighMemInput lInput;
    if (!lInput.Decode(aRequest->Input(), aRequest->InputSize())) return QV_STATUS_INVALID_ARGUMENT;
    if (!mAdapter.mHighMemoryEnabled || !aContext.mConnected) return QV_STATUS_NOT_CONNECTED;
    if (aContext.mResetMark) return QV_STATUS_DEVICE_RESET;
    if (lInput.mBufferSize == 0 || lInput.mLastIndex < lInput.mFirstIndex) return QV_STATUS_INVALID_ARGUMENT;
    // The wait for the slot blocks this caller only; the context is looked up again afterwards.
    const uintptr_t lFile = aRequest->File();
    aLock.unlock();
    mHighMemorySlot.Take();
    auto lRun = std::make_shared<HighMemoryRun>(aRequest, HighMemory(), mHighMemorySlot, lInput.mBufferSize,
                                                lInput.mFirstIndex, lInput.mLastIndex);
    if (!lRun->mDriver->IsOpen()) return kStatusNoSuchDevice;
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
    lChannel->SetTimeouts(lConnection->mTimeouts);
    lChannel->Push(lRun);
    return kPending;
  }

  // IoctlGetICMPPacket: the next ICMP message that reached the adapter, from its ICMP header on, cut to
  // the output; the queue waits 1 ms.
  uint32_t GetICMPPacket(std::unique_lock<std::mutex>& aLock, uint8_t* aOut, uint32_t aOutSize,
                         uint32_t* aInformation) {
    aLock.unlock();
    std::unique_lock<std::mutex> lQueue(mICMPLock);
    if (!mICMPArrived.wait_for(lQueue, std::chrono::milliseconds(1), [&] { return !mICMP.empty(); }))
      return QV_STATUS_TIMEOUT;
    const std::vector<uint8_t>& lMessage = mICMP.front();
    *aInformation = std::min<uint32_t>(uint32_t(lMessage.size()), aOutSize);
    if (*aInformation != 0) memcpy(aOut, lMessage.data(), *aInformation);
    mICMP.pop_front();
    return QV_STATUS_SUCCESS;
  }

  // IoctlDumpRegisters: the adapter's registers from offset 0x2000 on, as many as the output holds and
  // the register window has; the count reported is the output length in whole words, always a success.
  uint32_t DumpRegisters(uint8_t* aOut, uint32_t aOutSize, uint32_t* aInformation) {
    const uint32_t lWords = std::min(aOutSize / 4, (REGISTER_WINDOW_SIZE - REGISTER_DUMP_START) / 4);
    for (uint32_t i = 0; i < lWords; ++i) {
      auto lFound = mRegisters.find(REGISTER_DUMP_START + 4 * i);
      uint32_t lValue = lFound != mRegisters.end() ? lFound->second : 0;
      for (uint32_t b = 0; b < 4; ++b) aOut[4 * i + b] = uint8_t(lValue >> (8 * b));
    }
    *aInformation = aOutSize & ~3u;
    return QV_STATUS_SUCCESS;
  }

  // IoctlEngineConnect: the handle's engine connection, answering like a device on the record's three
  // host ports; one per handle, sixteen per adapter.
  uint32_t EngineConnect(Context& aContext, const uint8_t* aIn, uint32_t aInSize) {
    IoctlEngineConnectInput lInput;
    if (!lInput.Decode(aIn, aInSize)) return QV_STATUS_INVALID_ARGUMENT;
    if (aContext.mEngine != nullptr) return QV_STATUS_ALREADY_IN_USE;
    uint32_t lCount = 0;
    for (const auto& [lFile, lContext] : mContexts) lCount += lContext.mEngine != nullptr;
    if (lCount >= ENGINE_CONNECTIONS) return QV_STATUS_NO_MORE_CONTEXT;
    auto lEngine = std::make_unique<EngineConnection>();
    for (uint16_t lPort : {lInput.mCommandPort, lInput.mDataPort, lInput.mInterruptPort}) {
      int lSocket = OpenSocket(nullptr, lPort);
      if (lSocket < 0) {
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
    EngineConnection* lConnection = lEngine.get();
    lEngine->mSender = std::make_unique<EngineSender>(
        [this] { return double(mMaxBandwidth.load()); },
        [lConnection](void* aRequest, uint32_t aResult) { lConnection->Complete(aRequest, aResult); });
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

  // IoctlEngineSendData: the image goes to the engine connection's sender, which completes the request
  // when the image is sent or has failed, and at once when it refuses the record.
  uint32_t EngineSendData(const std::shared_ptr<qvp::DriverRequest>& aRequest, Context& aContext) {
    IoctlEngineSendDataInput lInput;
    if (!lInput.Decode(aRequest->Input(), aRequest->InputSize())) return QV_STATUS_INVALID_ARGUMENT;
    if (aContext.mEngine == nullptr) return QV_STATUS_NOT_CONNECTED;
    // The addresses are tokens: unknown, released or too short for the record is refused. The status
    // block is read and written word by word while the engine reads it.
    SendMemory lMemory;
    lMemory.mImage = static_cast<const uint8_t*>(qvp::ResolveToken(lInput.mImageAddress, lInput.mImageSize));
    lMemory.mImageSize = lInput.mImageSize;
    void* lStatus = qvp::ResolveToken(lInput.mStatusAddress, SendStatusBlock::SIZE);
    if (lMemory.mImage == nullptr || lStatus == nullptr ||
        reinterpret_cast<uintptr_t>(lStatus) % alignof(std::atomic<uint32_t>) != 0) {
      return QV_STATUS_INVALID_ARGUMENT;
    }
    lMemory.mStatusBlock = static_cast<std::atomic<uint32_t>*>(lStatus);
    EngineConnection& lEngine = *aContext.mEngine;
    {
      std::lock_guard<std::mutex> lLock(lEngine.mSendsLock);
      lEngine.mSends[aRequest.get()] = aRequest;
    }
    // Refused or queued, the request is the sender's to complete.
    lEngine.mSender->Push(lInput, lMemory, aRequest.get());
    return kPending;
  }

  // IoctlEnginePacketSend: one datagram of the caller's payload from the record's source port to its
  // peer.
  uint32_t EnginePacketSend(Context& aContext, const uint8_t* aIn, uint32_t aInSize) {
    if (aContext.mEngine == nullptr) return QV_STATUS_NOT_CONNECTED;
    IoctlEnginePacket lRecord;
    if (!lRecord.Decode(aIn, aInSize) || lRecord.mWord1 > TX_BUFFER_SIZE - IOCTL_DETECT_ANSWER_OFFSET)
      return QV_STATUS_INVALID_ARGUMENT;
    const auto* lPayload = static_cast<const uint8_t*>(qvp::ResolveToken(lRecord.mWord0, lRecord.mWord1));
    if (lPayload == nullptr) return QV_STATUS_INVALID_ARGUMENT;
    uint32_t lPeer = 0;
    memcpy(&lPeer, aIn + 8, 4);  // a, b, c, d in memory order, as a socket address has them
    sockaddr_in lTo = SocketAddress(lPeer, lRecord.mPort12);
    for (int lSocket : aContext.mEngine->mSockets) {
      if (LocalPort(lSocket) == lRecord.mPort14) return Send(lSocket, lPayload, lRecord.mWord1, &lTo);
    }
    int lSocket = OpenSocket(nullptr, lRecord.mPort14);
    if (lSocket < 0) return QV_STATUS_NOT_CONNECTED;
    uint32_t lStatus = Send(lSocket, lPayload, lRecord.mWord1, &lTo);
    close(lSocket);
    return lStatus;
  }

  // IoctlEnginePacketReceive: the next datagram to one of the engine connection's ports into the
  // caller's buffer, within the record's wait; the record comes back with the datagram's size, sender
  // and local port, its other bytes as they came in.
  uint32_t EnginePacketReceive(Context& aContext, std::unique_lock<std::mutex>& aLock, const uint8_t* aIn,
                               uint32_t aInSize, uint8_t* aOut, uint32_t aOutSize, uint32_t* aInformation) {
    if (aContext.mEngine == nullptr) return QV_STATUS_NOT_CONNECTED;
    IoctlEnginePacket lRecord;
    if (!lRecord.Decode(aIn, aInSize) || aOutSize < IoctlEnginePacket::SIZE)
      return QV_STATUS_INVALID_ARGUMENT;
    auto* lBuffer = static_cast<uint8_t*>(qvp::ResolveToken(lRecord.mWord0, lRecord.mWord1));
    if (lBuffer == nullptr) return QV_STATUS_INVALID_ARGUMENT;
    std::vector<pollfd> lPoll;
    for (int lSocket : aContext.mEngine->mSockets) lPoll.push_back({lSocket, POLLIN, 0});
    const int lData = aContext.mEngine->mSockets[EngineConnection::DATA_SOCKET];
    EngineSender* lSender = aContext.mEngine->mSender.get();
    aLock.unlock();
    // The receivers' resend requests on the data port are the sender's: the wait goes on past them.
    const auto lDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lRecord.mWord2);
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
        if (lReady.fd == lData &&
            lSender->Offer(lDatagram.data(), lSize, lFrom.sin_addr.s_addr, ntohs(lFrom.sin_port))) {
          continue;
        }
        memcpy(lBuffer, lDatagram.data(), std::min(lSize, lRecord.mWord1));
        IoctlEnginePacket lAnswer = lRecord;
        lAnswer.mWord0 = uint32_t(lBytes);
        memcpy(&lAnswer.mWord1, &lFrom.sin_addr.s_addr, 4);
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

  // IoctlEngineSetMaxBandwidth: the adapter's inter-packet delay in nanoseconds for a bandwidth in bytes
  // per second and a packet size. The products are taken in 64 bits: in 32 they wrap for large values and
  // would yield a delay for a bandwidth above the wire's, or refuse one.
  uint32_t EngineSetMaxBandwidth(const uint8_t* aIn, uint32_t aInSize) {
    IoctlEngineSetMaxBandwidthInput lInput;
    if (!lInput.Decode(aIn, aInSize) || lInput.mPacketSize == 0) return QV_STATUS_INVALID_ARGUMENT;
    const uint64_t lRate = lInput.mMaxBandwidth / lInput.mPacketSize;
    const uint64_t lWire = (uint64_t(lInput.mPacketSize) + 52) * 828 / 100;
    if (lRate == 0 || lWire == 0 || lWire >= NS_PER_SECOND) return QV_STATUS_INVALID_ARGUMENT;
    const uint64_t lBusy = lRate * lWire;
    mInterPacketDelay = lBusy >= NS_PER_SECOND ? 0 : uint32_t((NS_PER_SECOND - lBusy) / lRate);
    // The image sends here are paced by rate, not by a delay between frames.
    mMaxBandwidth = lInput.mMaxBandwidth;
    return QV_STATUS_SUCCESS;
  }

  void ApplySendFaults(EngineSender& aSender) {
    aSender.SetFaults(mSendFaults);
    if (mSendWindowMs != 0) aSender.SetWindow(mSendWindowMs);
  }

  static uint16_t LocalPort(int aSocket) {
    sockaddr_in lHost = {};
    socklen_t lLength = sizeof(lHost);
    getsockname(aSocket, reinterpret_cast<sockaddr*>(&lHost), &lLength);
    return ntohs(lHost.sin_port);
  }

  // The device connection of a handle (its own or the one it shares), or null for an unknown handle.
  Context* ConnectionOf(uintptr_t aFile) {
    auto lFound = mContexts.find(aFile);
    if (lFound == mContexts.end()) return nullptr;
    return lFound->second.mOwner != 0 ? &mContexts.at(lFound->second.mOwner) : &lFound->second;
  }

  // The high-memory buffer driver, opened on first use and again after it was absent.
  std::shared_ptr<HighMemoryDriver> HighMemory() {
    std::lock_guard<std::mutex> lLock(mHighMemoryLock);
    if (mHighMemory == nullptr || !mHighMemory->IsOpen()) mHighMemory = std::make_shared<HighMemoryDriver>();
    return mHighMemory;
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

  // A handle connects to a device, or joins the connection that another handle holds to the same
  // address when sharing is on. A handle already connected only checks the address it is given.
  uint32_t Connect(uintptr_t aFile, const uint8_t* aIn, uint32_t aInSize, uint8_t* aOut, uint32_t aOutSize,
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
    const bool lPerformance = mFlavour == Flavour::kPerformance;
    if (lPerformance && aOutSize >= IoctlConnectOutput::SIZE) {
      memset(aOut, 0, IoctlConnectOutput::SIZE);
      *aInformation = IoctlConnectOutput::SIZE;
    }
    const bool lMACKnown = lInput.mEthAddressState == IoctlConnectInput::IOCTL_CONNECT_ETH_KNOWN;
    const bool lIPKnown = lInput.mIPAddressState == IoctlConnectInput::IOCTL_CONNECT_IP_KNOWN;
    uint32_t lAddress = 0;
    memcpy(&lAddress, lInput.mIPAddress.data(), 4);
    Context& lContext = mContexts.at(aFile);
    if (lPerformance && lContext.mOwner != 0) {
      Context& lShared = mContexts.at(lContext.mOwner);
      if (lMACKnown && lShared.mMACKnown && lShared.mMAC != lInput.mEthAddress)
        return QV_STATUS_INVALID_ARGUMENT;
      if (lIPKnown && lShared.mDevice.sin_addr.s_addr != lAddress) return QV_STATUS_INVALID_ARGUMENT;
      return QV_STATUS_SUCCESS;
    }
    if (lPerformance && !lContext.mConnected) {
      for (auto& [lFile, lOther] : mContexts) {
        if (lFile == aFile || lOther.mOwner != 0 || !lOther.mConnected) continue;
        if (!(lMACKnown && lOther.mMACKnown && lOther.mMAC == lInput.mEthAddress) &&
            !(lIPKnown && lOther.mDevice.sin_addr.s_addr == lAddress)) {
          continue;
        }
        if (!mAdapter.mDeviceSharing) return QV_STATUS_ALREADY_IN_USE;
        uint32_t lUsers = 1;
        for (const auto& [lSharer, lEach] : mContexts) lUsers += lEach.mOwner == lFile;
        if (lUsers >= CONNECTION_USERS) return QV_STATUS_NO_MORE_CONTEXT;
        if (lOther.mInterrupts != nullptr && !lOther.mInterrupts->Join(aFile))
          return QV_STATUS_NO_MORE_CONTEXT;
        lContext.mOwner = lFile;
        if (aOutSize >= IoctlConnectOutput::SIZE) PutLE32(aOut, 1);
        return QV_STATUS_SUCCESS;
      }
    }
    // Loopback has no hardware addresses to find a device by: the device's IPv4 address is needed.
    if (!lIPKnown) return QV_STATUS_TIMEOUT;
    lContext.CloseConnection();
    lContext.mMAC = lInput.mEthAddress;
    lContext.mMACKnown = lMACKnown;
    lContext.mDevice = SocketAddress(lAddress, DEVICE_PORT_COMMAND);
    sockaddr_in lInterrupt = SocketAddress(lAddress, DEVICE_PORT_INTERRUPT);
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
    lContext.mConnected = true;
    // A new connection starts marked reset where the driver has the acknowledge to clear it.
    lContext.mResetMark = lPerformance;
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
  std::map<uint32_t, uint32_t> mRegisters;  // register offset -> value; others read 0
  std::atomic<uint32_t> mInterPacketDelay{0};
  QvPacketFaults mSendFaults;
  uint32_t mSendWindowMs = 0;
  // Bytes per second of the image sends: the wire's until a bandwidth is set.
  std::atomic<uint32_t> mMaxBandwidth{GIGABIT_BYTES_PER_SECOND};
  std::mutex mICMPLock;
  std::condition_variable mICMPArrived;
  std::deque<std::vector<uint8_t>> mICMP;
  std::mutex mHighMemoryLock;
  std::shared_ptr<HighMemoryDriver> mHighMemory;
  HighMemorySlot mHighMemorySlot;
};

// A published endpoint that is withdrawn when the scope ends, also when a test fails on the way: a
// driver left published would stay in its interface class's list for the tests after it.
class PublishedConformanceDriver {
 public:
  explicit PublishedConformanceDriver(std::shared_ptr<ConformanceDriver> aDriver)
      : mDriver(std::move(aDriver)) {}
  ~PublishedConformanceDriver() { mDriver->Withdraw(); }
  PublishedConformanceDriver(const PublishedConformanceDriver&) = delete;
  PublishedConformanceDriver& operator=(const PublishedConformanceDriver&) = delete;
  ConformanceDriver* operator->() const { return mDriver.get(); }
  ConformanceDriver& operator*() const { return *mDriver; }

 private:
  std::shared_ptr<ConformanceDriver> mDriver;
};
