// The UDP engine's image path: the transmit interface over the data port's socket (a frame leaves as
// the UDP payload of one datagram, paced to the engine's maximum bandwidth, with injected faults) and
// the sender thread, which runs the data sender's passes as the driver's interrupt and timer routines
// would: start, transmit-complete, receive (resend requests handed over by the receive thread) and
// polling. One pass at a time, under the controller lock. Unlike the driver, whose three running sends
// are all the history it has, the engine keeps every datagram it sent for the resend window: a
// receiver that asks late (a loaded host) still gets its packet after newer images took the places.
#pragma once

#include <qvp/visibility.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include <sys/uio.h>

#include "DataSender.h"
#include "QvEngineUDP.h"
#include "QvThread.h"

class UdpTransmitter;

class UdpTxPacket : public TxPacket {
 public:
  static constexpr uint32_t BUFFER_SIZE = 128;  // headers, padding and trailer; image bytes stay outside

  explicit UdpTxPacket(UdpTransmitter& aTransmitter);
  SendResult Send(bool aKeepOnFailure) override;

 private:
  friend class UdpTransmitter;
  UdpTransmitter& mTransmitter;
  uint8_t mStorage[BUFFER_SIZE] = {};
};

// Used on the sender thread under the controller lock, except the settings and counters.
class QV_INTERNAL UdpTransmitter : public ITxPacketEngine {
 public:
  // The pacing's rate in bytes per second, read at every packet.
  using Bandwidth = std::function<double()>;

  explicit UdpTransmitter(Bandwidth aBandwidth);
  ~UdpTransmitter() override;

  void SetSocket(int aSocket) { mSocket = aSocket; }
  void SetFaults(const QvPacketFaults& aFaults);
  QvEngineUDP::SendCounters GetCounters() const;

  TxPacket* AllocateTxPacket() override;
  void ReleaseTxPacket(TxPacket* aPacket) override;
  // One datagram of aBytes in aCount parts, with its data header's identifiers; aLock covers the
  // image bytes among the parts. False when it cannot go now (pacing, socket): it is tried again.
  bool Transmit(const iovec* aParts, int aCount, uint32_t aBytes, uint32_t aAddress, uint16_t aPort,
                uint32_t aBlockID, uint16_t aPacketID, bool aResend, ILockable* aLock);

  // When the pacing lets the packet that was last refused go (clock in force, 100-ns units); now when
  // the refusal was not the pacing's.
  int64_t ReadyAt();
  // Sends the held packets that are due; the next due time, or INT64_MAX.
  int64_t FlushHeld();
  void DropHeld();

  // How long a datagram that went out stays in the history from which ResendFromHistory answers.
  void SetHistoryWindow(int64_t a100ns) { mHistoryWindow100ns = a100ns; }
  // Sends again, with the resend flag, a datagram of the history: for images whose sends have already
  // ended. False when the history no longer holds it, or when it cannot go now (tried again later).
  bool ResendFromHistory(uint32_t aBlockID, uint16_t aPacketID);
  // Sends the history's resends that could not go before; whether some still wait.
  bool FlushHistoryResends();
  bool HistoryResendsWait() const { return !mHistoryResends.empty(); }
  void DropHistory();

 private:
  struct Held {
    std::vector<uint8_t> mPayload;
    uint32_t mAddress;
    uint16_t mPort;
    int64_t mDue;     // delayed packets
    bool mAfterNext;  // reordered packets: out after the next packet
  };

  struct Sent {
    std::vector<uint8_t> mPayload;
    uint32_t mAddress;
    uint16_t mPort;
    uint32_t mBlockID;
    uint16_t mPacketID;
    int64_t mTime;
  };

  void Remember(const iovec* aParts, int aCount, uint32_t aBytes, uint32_t aAddress, uint16_t aPort,
                uint32_t aBlockID, uint16_t aPacketID, int64_t aNow);

  bool SendDatagram(const iovec* aParts, int aCount, uint32_t aAddress, uint16_t aPort);
  bool TakeBudget(uint32_t aBytes, int64_t aNow);
  void Count(std::atomic<uint64_t>& aCounter) { aCounter.fetch_add(1, std::memory_order_relaxed); }

  Bandwidth mBandwidth;
  int mSocket = -1;
  std::vector<TxPacket*> mIdle;

  // Token bucket of the pacing, in bytes.
  double mBudget = 0;
  int64_t mBudgetTime = 0;
  uint32_t mRefusedBytes = 0;
  bool mRefusedByPacing = false;

  QvPacketFaultChooser mFaults;
  std::vector<Held> mHeld;

  // The datagrams sent, oldest first, and the resends from them that wait for the pacing.
  std::deque<Sent> mHistory;
  size_t mHistoryBytes = 0;
  int64_t mHistoryWindow100ns = 0;
  std::deque<std::pair<uint32_t, uint16_t>> mHistoryResends;

  std::atomic<uint64_t> mPackets{0}, mBytes{0}, mResent{0}, mDropped{0}, mDuplicated{0}, mReordered{0},
      mDelayed{0};
};

class QV_INTERNAL EngineSender : public QvThread, public RequestManager {
 public:
  // Ends one pushed send with its result.
  using Completion = std::function<void(void* aRequest, uint32_t aResult)>;

  // Paced to the engine's maximum bandwidth; a send ends by signalling the QvResultEvent pushed with it.
  explicit EngineSender(QvEngine& aEngine);
  // For another owner of the data socket, such as a driver's engine connection.
  EngineSender(UdpTransmitter::Bandwidth aBandwidth, Completion aCompletion);
  ~EngineSender() override;

  // Starts the thread for the data socket; the addresses go into the frames the sender builds.
  QvResult Start(int aDataSocket, const Ethernet::EthAddress& aHostEth, const IP::IPAddress& aHostIp,
                 uint16_t aDataPort);
  // Ends the thread, then every send still there as aborted.
  void Stop();

  void SetWindow(uint32_t aMilliseconds);
  void SetFaults(const QvPacketFaults& aFaults) { mTransmitter.SetFaults(aFaults); }
  QvEngineUDP::SendCounters GetCounters() const { return mTransmitter.GetCounters(); }

  // On the engine's thread: 0 when queued, else the result the request was completed with.
  uint32_t Push(const IoctlEngineSendDataInput& aInput, const SendMemory& aMemory, void* aRequest);
  // The running sends end as aborted; the waiting ones start in turn.
  void Abort();
  // On the receive thread: a datagram of the data port that is a resend request goes to the sender
  // (true); anything else stays the engine's (false).
  bool Offer(const uint8_t* aData, uint32_t aSize, uint32_t aSrcAddr, uint16_t aSrcPort);
  // The trailer's image id of the next image to start.
  void SetFrameCounter(uint16_t aCounter) { mSender.SetFrameCounter(aCounter); }

  QvResult Run() override;
  QvResult StopThread() override;

  void CompleteRequest(void* aRequest, QvResult aResult, uint32_t aSize) override;

 private:
  // The system resolves the receivers' addresses for its sockets: every address answers at once, and
  // the Ethernet address in the frames the sender builds is never used.
  struct SystemResolver : public ARPManager {
    SystemResolver() : ARPManager(nullptr) {}
    uint32_t GetEthAddress(const IP::IPAddress& aAddress, Ethernet::EthAddress* aEthAddress) override;
  };

  // One round of passes; the time to wait before the next, in 100-ns units (negative: until woken).
  int64_t Pass();
  void Wake();
  void WaitForWake(int64_t aTimeout100ns);

  std::mutex mController;  // one pass at a time, as the driver's deferred calls
  Completion mCompletion;
  UdpTransmitter mTransmitter;
  SystemResolver mResolver;
  DataSender mSender;
  IP::IPAddress mHostIp = {};
  uint16_t mDataPort = 0;
  int64_t mLastPoll = 0;

  std::mutex mQueueLock;  // over what the other threads hand to the passes
  std::deque<std::vector<uint8_t>> mFrames;
  uint32_t mStarts = 0;

  std::mutex mWakeLock;
  std::condition_variable mWakeCondition;
  bool mWoken = false;
};
