// DataLinkUDP: the data link of the sockets access mode. It receives one data channel over a UDP socket
// and rebuilds the images itself with a DataReceiver driven by a receive thread of its own; it is the
// receiver's request manager (completions) and retry engine (resend requests on the channel's socket).
#pragma once

#include <qvp/visibility.h>

#include <atomic>

#include "CmdLink.h"
#include "DataLink.h"
#include "DataReceiver.h"
#include "LinkUDP.h"
#include "QvGate.h"
#include "QvSemaphore.h"
#include "QvThread.h"

class DataLinkUDP;

// Sleeps while no reception is queued; otherwise drains the channel's socket in batches into the
// receiver, and waits (the receiver's next deadline at most) only when the socket is empty.
class DataLinkUDPThread : public QvThread {
 public:
  explicit DataLinkUDPThread(DataLinkUDP& aLink) : QvThread(NORMAL), mLink(aLink) {}
  QvResult Run() override;

 private:
  DataLinkUDP& mLink;
};

class QV_INTERNAL DataLinkUDP : public DataLink, public RequestManager, public RetryEngine {
 public:
  // The receive buffer of one datagram, and the longest wait for a batch.
  static constexpr uint32_t RECEIVE_BUFFER_SIZE = 17000;
  static constexpr uint32_t MAX_RECEIVE_WAIT = 250;
  // Datagrams taken from the socket in one system call, each into a buffer of the thread's ring.
  static constexpr uint32_t RECEIVE_BATCH = 64;
  // While a stream runs and the last batch was not full, the datagrams gather this long before the next
  // batch is taken: one wake-up per many datagrams, and a reception completes at most this much later.
  static constexpr uint32_t GATHER_US = 500;
  // The socket's own buffer at least: bursts survive short scheduling delays of the receive thread.
  // Each reception raises it to twice its image (the system's bookkeeping of small datagrams takes
  // about half again their size), as far as net.core.rmem_max allows.
  static constexpr uint32_t SOCKET_BUFFER_SIZE = 0x200000;
  // Resend requests gathered in one batch of datagrams before they leave together.
  static constexpr uint32_t TX_SLOTS = 256;
  static constexpr uint32_t TX_SLOT_SIZE = 32;

  // aCmdLink: the device's command link, with which a link that has aCheckOnError checks the device
  // after a failed reception. Whenever an answer on it says that the device has started again, the
  // receive thread's next turn ends the receptions under way with QV_RESULT_DEVICE_RESET (a packet of
  // the new run must not complete an image of the old one) before it offers any datagram, and the
  // receptions still waiting take the new run's images at once.
  DataLinkUDP(QvParameterRepository& aDevice, uint32_t aChannel, CmdLink* aCmdLink, bool aCheckOnError);
  // Stops the receive thread, then ends the receptions still queued with QV_RESULT_ABORTED.
  ~DataLinkUDP() override;

  // The receiver's time-outs from "First Packet Timeout", "Packet Timeout" and "Request Timeout".
  void UpdateTimeouts() override;
  // Starts the receive thread and connects the socket to the device's data port of the channel: the
  // host port is "Network Stack UDP Data Port", or derived from the multicast group. Safe while
  // receptions are queued: the socket is replaced between two turns of the receive thread (which waits
  // for it), and the datagrams the thread held from the old one are dropped.
  void Connect(const QvAdapterID& aAdapter, const char* aAddress) override;
  void Flush() override;
  // Throws "Device reset" (13) while the reset flag is set; waits for one of four free slots. The
  // receive thread sizes the socket's buffer for the image before it receives for it.
  void ReceiveData(void* aBuffer, uint32_t aSize, QvResultEvent* aEvent, DriverSharedMemory* aSharedMemory,
                   bool aBadImagePassthrough, bool aNoResendPackets,
                   const DataReceiverSetting* aSetting) override;
  // Waits for the receive thread's current iteration.
  void Abort() override;
  // The device is ready again after a connect or a reset: what is still under way belongs to its
  // previous run and ends, and its new images are taken at once.
  void ClearResetFlag() override;
  void SendData(const void* aData, uint32_t aSize) override;
  // The receive thread's system identifier; 0 while it does not run.
  uint32_t GetThreadID() const { return mThread.GetThreadID(); }

  // RequestManager: aContext is the reception's QvResultEvent. With the receiver's gate held.
  void CompleteRequest(void* aContext, QvResult aStatus, uint32_t aSize) override;
  // RetryEngine: a slot of the link's own (null for more than TX_SLOT_SIZE bytes). Within a batch of
  // datagrams the requests wait and leave together at its end; otherwise each leaves at once.
  uint8_t* LockTxBuffer(uint32_t aSize, uint32_t aChannel) override;
  void ReleaseTxBuffer(uint8_t* aBuffer, uint32_t aSize) override;

 private:
  friend class DataLinkUDPThread;

  // The receive thread's datagram buffers and their message headers.
  struct Ring;
  // One turn of the receive thread: the datagrams queued (or one wait of at most aWait ms for them), each
  // followed by the deadlines and resend requests, all under one hold of the gates and one reading of the
  // clock. Leaves in aWait the wait of the next turn and in aPending whether receptions are queued.
  // aAsk: the stream has gone silent and the device is to be asked (AskSilentDevice, after the turn).
  void ReceiveBatch(Ring& aRing, uint32_t& aWait, bool& aPending, bool& aAsk);
  // The resend requests gathered; with the receiver's gate held.
  void SendQueued();
  // At least one image's worth of datagrams fit in the socket's buffer (twice the image's bytes); on
  // the receive thread, with the gate held.
  void GrowSocketBuffer(uint32_t aImageSize);
  // The device restarts the command link has seen since the last turn end what is under way; on the
  // receive thread, with the gate held.
  void FollowRestarts();
  // A device that starts again is silent until the host grabs again: when a turn brought nothing while
  // receptions wait and the stream has been silent for a while, one command exchange asks the device,
  // whose answer tells a new run (every reception queued ends then); when nothing answers at all, every
  // reception queued ends with QV_RESULT_TIMEOUT at once, and the link goes on taking receptions. Once
  // per silence, and only after a stream has come; every datagram of a turn tells the command link that
  // the device is there. SilenceToAsk: whether this turn's silence is to be asked about; on the receive
  // thread, with the gate held. AskSilentDevice: the question, on the receive thread without the gate,
  // so that an abort or a connect never waits out the tries of a device that does not answer.
  bool SilenceToAsk(bool aReceived);
  void AskSilentDevice();
  // After a reception that failed (CompleteRequest), the device is asked whether it is still there:
  // on the receive thread after the turn, without the gates (CheckAfterError); elsewhere at once, as
  // the caller holds them. aAfterRestart: the reception was ended by a restart of the device.
  void CheckAfterError();
  void AskAfterError(bool aAfterRestart, bool aTakeGates = false);

  CmdLink* mCmdLink;
  DataReceiver mDataReceiver;
  LinkUDP mLink;
  bool mCheckOnError;
  DataLinkUDPThread mThread;
  // Held by the receive thread for one turn, by Abort and by Connect: the thread uses the socket only
  // within a turn. Lock order: this gate, mSocketGate, the receiver's gate, the command link's gate,
  // the socket's gate.
  QvGate mGate;
  // Held by Connect while it replaces the socket and by the callers' uses of it (SendData, Flush),
  // which do not wait for a turn of the receive thread.
  QvGate mSocketGate;
  // Both pass through it before they take the gate. The thread takes the gate again as soon as a turn
  // ends, and a lock is not fair: without it, an abort could wait for as long as receptions are queued.
  QvGate mTurnstile;
  QvSemaphore mFreeSlots;
  QvSemaphore mPendingRequests;
  // Set by Flush: the receive thread drops the datagrams it holds back for the next reception.
  std::atomic<bool> mDropHeld{false};
  // The largest reception queued so far, and the largest the socket's buffer was sized for since
  // Connect (used with the gate held).
  std::atomic<uint32_t> mLargestReception{0};
  uint32_t mSizedFor = 0;
  // The command link's restart count as the receive thread last followed it (used with the gate held).
  uint32_t mRestartsFollowed = 0;
  // When the last datagram came (100-ns units of the clock), and whether this silence was asked about
  // (the receive thread's own).
  int64_t mLastDatagram = 0;
  bool mSilenceAsked = false;
  // The failed receptions' checks wait for the end of the receive thread's turn; one followed a restart
  // (the receive thread's own).
  uint32_t mChecksDue = 0;
  bool mCheckAfterRestart = false;
  // Resend requests: used with the receiver's gate held.
  uint8_t mTxSlots[TX_SLOTS][TX_SLOT_SIZE];
  mmsghdr mTxMessages[TX_SLOTS];
  iovec mTxVectors[TX_SLOTS];
  uint32_t mTxCount = 0;
  bool mTxGathering = false;
};
