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
#include "buffers/HighMemoryDriver.h"
#include "links/LinkDrv.h"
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

  ConformanceDriver(Flavour aFlavour, const Adapter& aAdapter);
  ~ConformanceDriver() override;

  // Publishes the endpoint: the performance driver under aName in its interface class, the filter
  // driver as unit aUnit. Withdraw before the endpoint goes.
  static std::shared_ptr<ConformanceDriver> PublishPerformance(const std::string& aName,
                                                               const Adapter& aAdapter);
  static std::shared_ptr<ConformanceDriver> PublishFilter(uint32_t aUnit, const Adapter& aAdapter);
  void Withdraw();

  // What the tests look at.
  // The time-outs and fast serial mode of the one open handle (defaults when there is not exactly one).
  DriverTimeouts SoleTimeouts();
  bool SoleFastSerialMode();
  IoctlConnectInput LastConnect();
  // The next aCount commands to the device are lost on the way (the send itself succeeds).
  void LoseCommands(uint32_t aCount);
  uint32_t CommandsSent();
  // Resend requests the data channels sent to the device.
  uint32_t ResendsSent() const;
  uint32_t OpenCount();
  // How long a datagram receive waits (the driver's UDP receive time-out).
  void SetUDPReceiveTimeout(uint32_t aMs);
  // The last datagram request as the driver got it: header and datagram.
  std::vector<uint8_t> LastSendTo();

  // An adapter register, as a register dump reads it.
  void SetRegister(uint32_t aOffset, uint32_t aValue);
  // An ICMP message (from its ICMP header on) reaches the adapter.
  void ReceiveICMP(std::vector<uint8_t> aMessage);
  void EnableDeviceSharing(bool aOn);
  // The driver's switch for reads into high memory.
  void EnableHighMemory(bool aOn);
  // Faults injected into the image sends of every engine connection, and a resend window that lasts
  // aWindowMs after a send's last packet (the driver's own window ends at the next transmit pass).
  void SetSendFaults(const QvPacketFaults& aFaults, uint32_t aWindowMs);
  // The transmitter's inter-packet delay in nanoseconds, as the last bandwidth setting left it.
  uint32_t InterPacketDelay() const;

  uint32_t Open(uintptr_t aFile) override;

  // A connection that other handles share outlives its first handle: the next one takes it over.
  void Close(uintptr_t aFile) override;

  void Dispatch(const std::shared_ptr<qvp::DriverRequest>& aRequest) override;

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

  bool Answers(uint32_t aCode) const;

  uint32_t HostAddress() const;

  static sockaddr_in SocketAddress(uint32_t aAddress, uint16_t aPort);

  // A socket on the adapter's address; connected to aPeer when given.
  int OpenSocket(const sockaddr_in* aPeer, uint16_t aHostPort = 0) const;

  // One datagram within aWaitMs (real time: the device is a real peer); -1 when none came.
  static int ReceiveWithin(int aSocket, uint8_t* aBuffer, uint32_t aSize, uint32_t aWaitMs,
                           sockaddr_in* aFrom = nullptr);

  static uint32_t Send(int aSocket, const uint8_t* aData, uint32_t aSize, const sockaddr_in* aTo = nullptr);

  // Handle's answer for a request that a channel keeps.
  static constexpr uint32_t kPending = 0xFFFFFFFF;

  // A unicast channel talks to the device from a port of its own; a channel of a connection that joined
  // a multicast group receives on the group at the data port base + the channel and sends from there.
  Channel* ChannelOf(Context& aContext, uint32_t aChannel);

  // A socket on aPort of every address that is a member of the group on the adapter's interface.
  int OpenGroupSocket(uint32_t aGroup, uint16_t aPort) const;

  uint32_t Handle(const std::shared_ptr<qvp::DriverRequest>& aRequestPointer, uint32_t* aInformation);

  // IoctlReadData: the status record in the first 128 bytes of the caller's output and the image after
  // it, written in place.
  uint32_t ReadData(const std::shared_ptr<qvp::DriverRequest>& aRequest, Context& aContext);

  // IoctlReadData2 (default settings, option bit 0 from the record) and IoctlReadData3 (the record's
  // settings): the status record and the image into the caller's memory that the tokens name.
  uint32_t ReadIntoCallerMemory(const std::shared_ptr<qvp::DriverRequest>& aRequest, Context& aContext);

  // IoctlReadToHighMem: one image into each high-memory buffer of the range, one read at a time per
  // adapter; the buffers are prepared before the first image is asked for.
  uint32_t ReadToHighMem(const std::shared_ptr<qvp::DriverRequest>& aRequest, Context& aContext,
                         std::unique_lock<std::mutex>& aLock);

  // IoctlGetICMPPacket: the next ICMP message that reached the adapter, from its ICMP header on, cut to
  // the output; the queue waits 1 ms.
  uint32_t GetICMPPacket(std::unique_lock<std::mutex>& aLock, uint8_t* aOut, uint32_t aOutSize,
                         uint32_t* aInformation);

  // IoctlDumpRegisters: the adapter's registers from offset 0x2000 on, as many as the output holds and
  // the register window has; the count reported is the output length in whole words, always a success.
  uint32_t DumpRegisters(uint8_t* aOut, uint32_t aOutSize, uint32_t* aInformation);

  // IoctlEngineConnect: the handle's engine connection, answering like a device on the record's three
  // host ports; one per handle, sixteen per adapter.
  uint32_t EngineConnect(Context& aContext, const uint8_t* aIn, uint32_t aInSize);

  // IoctlEngineSendData: the image goes to the engine connection's sender, which completes the request
  // when the image is sent or has failed, and at once when it refuses the record.
  uint32_t EngineSendData(const std::shared_ptr<qvp::DriverRequest>& aRequest, Context& aContext);

  // IoctlEnginePacketSend: one datagram of the caller's payload from the record's source port to its
  // peer.
  uint32_t EnginePacketSend(Context& aContext, const uint8_t* aIn, uint32_t aInSize);

  // IoctlEnginePacketReceive: the next datagram to one of the engine connection's ports into the
  // caller's buffer, within the record's wait; the record comes back with the datagram's size, sender
  // and local port, its other bytes as they came in.
  uint32_t EnginePacketReceive(Context& aContext, std::unique_lock<std::mutex>& aLock, const uint8_t* aIn,
                               uint32_t aInSize, uint8_t* aOut, uint32_t aOutSize, uint32_t* aInformation);

  // IoctlEngineSetMaxBandwidth: the adapter's inter-packet delay in nanoseconds for a bandwidth in bytes
  // per second and a packet size. The products are taken in 64 bits: in 32 they wrap for large values and
  // would yield a delay for a bandwidth above the wire's, or refuse one.
  uint32_t EngineSetMaxBandwidth(const uint8_t* aIn, uint32_t aInSize);

  void ApplySendFaults(EngineSender& aSender);

  static uint16_t LocalPort(int aSocket);

  // The device connection of a handle (its own or the one it shares), or null for an unknown handle.
  Context* ConnectionOf(uintptr_t aFile);

  // The high-memory buffer driver, opened on first use and again after it was absent.
  std::shared_ptr<HighMemoryDriver> HighMemory();

  // A non-zero flag opens exactly the given port, a zero flag takes one the system chooses. A port the
  // handle holds already is opened again with its queue emptied; another handle's is in use.
  uint32_t OpenUDPPort(Context& aContext, const uint8_t* aIn, uint32_t aInSize, uint8_t* aOut,
                       uint32_t aOutSize, uint32_t* aInformation);

  bool HeldByAnyHandle(uint16_t aPort) const;

  // One datagram from the header's local port to its peer; the header is the driver's, the rest is sent.
  uint32_t SendTo(Context& aContext, const uint8_t* aIn, uint32_t aInSize);

  // The next datagram on a port the handle opened, cut to the output less the header, within the UDP
  // receive time-out.
  uint32_t ReceiveFrom(Context& aContext, std::unique_lock<std::mutex>& aLock, const uint8_t* aIn,
                       uint32_t aInSize, uint8_t* aOut, uint32_t aOutSize, uint32_t* aInformation);

  uint32_t DeviceInfo(uint8_t* aOut, uint32_t aOutSize, uint32_t* aInformation) const;

  // A handle connects to a device, or joins the connection that another handle holds to the same
  // address when sharing is on. A handle already connected only checks the address it is given.
  uint32_t Connect(uintptr_t aFile, const uint8_t* aIn, uint32_t aInSize, uint8_t* aOut, uint32_t aOutSize,
                   uint32_t* aInformation);

  uint32_t Detect(Context& aContext, uintptr_t aFile, std::unique_lock<std::mutex>& aLock, const uint8_t* aIn,
                  uint32_t aInSize, uint8_t* aOut, uint32_t aOutSize, uint32_t* aInformation);

  // The Ethernet, IPv4 and UDP headers in front of a received answer, as the wire had them.
  void BuildFrameHeaders(uint8_t* aFrame, const sockaddr_in& aFrom, uint32_t aPayload) const;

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
