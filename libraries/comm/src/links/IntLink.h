// IntLink: the thread that receives a device's interrupt channel. It tells the device which interrupt
// types the host wants (the mask command), hands every interrupt to the handlers registered for its
// types, acknowledges it, and carries the answers to mask commands back to the thread that waits for
// them. Transports supply the raw send and receive.
#pragma once

#include <qvp/visibility.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "IntLinkOwner.h"
#include "QvAdapterID.h"
#include "QvCommandPackets.h"
#include "QvEvent.h"
#include "QvGate.h"
#include "QvThread.h"

class CmdLink;

class QV_INTERNAL IntLink : public QvThread {
 public:
  // Called on the link's thread with the interrupt's payload: aCount 32-bit words for types 0 to 4
  // (read them byte by byte: the payload is not aligned), bytes for types 5 to 9. True when it has
  // dealt with the interrupt: the type's later handlers are then not called.
  using ISR = bool (*)(void* aContext, uint32_t aType, const uint8_t* aData, uint32_t aCount);

  static constexpr uint32_t TYPE_COUNT = 10;
  // The bit of each interrupt type in the status mask of an interrupt and in the mask command.
  static constexpr uint32_t TYPE_MASK[TYPE_COUNT] = {0x00000002, 0x00000001, 0x00010000, 0x00000008,
                                                     0x00000004, 0x00000100, 0x00000200, 0x00000400,
                                                     0x00000800, 0x00001000};
  // The receive time-out after Connect and while disconnecting, in ms, and its bounds.
  static constexpr uint32_t CONNECTED_TIMEOUT = 1000;
  static constexpr uint32_t DISCONNECT_TIMEOUT = 25;
  static constexpr uint32_t MAX_TIMEOUT = 5000;
  // With re-enable on, the mask goes out again after this long without traffic on the channel.
  static constexpr int64_t REENABLE_SECONDS = 10;

  // aOwner and aCmdLink (the device's command link; the UDP transport does not use it) outlive the link.
  // aReEnable: send the mask again after REENABLE_SECONDS without traffic.
  IntLink(IntLinkOwner& aOwner, CmdLink* aCmdLink, bool aReEnable);
  ~IntLink() override;

  // Receives, dispatches and acknowledges until disconnected. A failure ends it, and the link then
  // reports itself neither supported nor connected.
  QvResult Run() override;
  // Starts the thread; a thread that does not start is thrown as its error.
  virtual void Connect(const QvAdapterID& aAdapter, const char* aAddress);
  // One packet of at most aSize bytes (a longer one is cut); aSize becomes its length, 0 when none came
  // within GetTimeout ms.
  virtual void Receive(uint8_t* aBuffer, uint32_t& aSize) = 0;
  virtual void Send(const uint8_t* aPacket, uint32_t aSize) = 0;
  virtual uint32_t GetTimeout() const;
  // 1 to MAX_TIMEOUT ms; the next receive waits that long.
  virtual void SetTimeout(uint32_t aTimeout);

  // Adds aISR for interrupts of aType (0 to 9) after those registered before; with aUpdate, and unless
  // the device is a multicast slave, the device is sent the new mask. Fails with
  // QV_RESULT_INVALID_ARGUMENT "Invalid interrupt type" and registers nothing for another type.
  void RegisterISR(uint32_t aType, ISR aISR, void* aContext, bool aUpdate);
  // Acknowledges the current interrupt now; only from a handler, on the link's thread. The thread's
  // own acknowledge after the handlers then sends nothing.
  void AcknowledgeInterrupt();
  // Sends the mask of the types that have handlers. From another thread it waits for the answer, with
  // "Command Retry Count" tries of "Answer Timeout" ms; when none comes the device has no interrupt
  // channel: the link turns itself off (not supported, not connected) and its thread ends.
  void UpdateInterruptMask();
  // The mask exchange with mask 0; a device that does not answer changes nothing; failures are swallowed.
  void DisableInterrupts();
  // Clears the device's mask (unless a multicast slave), stops the thread and waits for its end.
  void Disconnect();

  // Whether the device answers on its interrupt channel: false once the link turned itself off.
  bool IsSupported() const { return mSupported; }
  bool IsConnected() const { return mConnected; }

 protected:
  // Every transport calls it first in its destructor, while its Receive and Send still work: the link
  // must have been disconnected (a debug check; otherwise it disconnects now), and a thread that was
  // started has ended when it returns.
  void EndThread();

  IntLinkOwner& mOwner;
  CmdLink* mCmdLink;

 private:
  struct Handler {
    void* mContext;
    ISR mISR;
  };

  // Turns the link off and records aError, whose code becomes the thread's exit code.
  QvResult EndOnFailure(const QvErrorInfo& aError);
  void HandlePacket(const uint8_t* aPacket, uint32_t aSize, bool& aFirst);
  void DispatchInterrupt(uint32_t aType, const uint8_t* aData, uint32_t aCount);
  void SendAcknowledge(uint32_t aMask, uint16_t aID);
  void StoreAnswer(const uint8_t* aPacket, uint32_t aSize);
  // The mask command and its answer; false when every try went unanswered (also with no tries).
  bool ExchangeMask(uint32_t aMask, bool aFromOwnThread);
  // Until the answer event is signalled (true), or aMilliseconds have passed on the clock in force or
  // in real time, whichever comes first (false). The answer is a datagram, which no test clock makes
  // come: as the command link's socket waits are the system's, a clock that stands still must not hold
  // the exchange with a device that stopped answering for ever, and one that moves still ends it.
  bool WaitForAnswer(uint32_t aMilliseconds);
  uint32_t HandledTypes();
  bool OnLinkThread() const;

  const bool mReEnable;
  std::atomic<bool> mConnected;
  std::atomic<bool> mSupported;
  std::atomic<uint32_t> mTimeout;
  std::atomic<uint16_t> mRequestID;
  // The thread's system identifier while Run runs, else 0.
  std::atomic<uint32_t> mRunThreadID;

  // Lock order: mHandlersGate, mGate, mAnswerMutex.
  // One mask exchange at a time. The link's thread does not take it for its own mask updates: the
  // answer another thread waits for under it comes through that thread.
  QvGate mGate;
  QvEvent mAnswerEvent;
  std::mutex mAnswerMutex;
  bool mWaiting;
  uint8_t mAnswer[InterruptPacket::MAX_SIZE];

  // Recursive, held while handlers run, so that a handler may register another.
  QvGate mHandlersGate;
  std::vector<Handler> mHandlers[TYPE_COUNT];

  // The current interrupt; the link's thread alone uses these.
  bool mAcknowledged;
  uint32_t mLastStatusMask;
  uint16_t mLastInterruptID;
  uint16_t mLastDispatchedID;
};
