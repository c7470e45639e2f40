// DeviceWork: the work routines' frame of one performance-driver device. The interrupt routine turns
// the adapter's causes into controller calls; the controller runs them one at a time as passes (poll,
// receive, start of one request, transmit, or receive then transmit); the poll timer's expiry starts a
// poll pass, except the first after a start, which only re-arms. The passes themselves are the
// device's.
#pragma once

#include <atomic>
#include <cstdint>

#include "Card.h"
#include "Controller.h"

class DeviceWork : public Controller {
 public:
  enum Code : uint32_t { kPoll = 1, kReceive = 2, kStartIo = 4, kTransmit = 8, kReceiveTransmit = 10 };

  explicit DeviceWork(Card& aCard, DpcWakeUp aWakeUp = {});

  // The work code of a set of causes: receive for RXDMT0, RXT0 or SRPD, transmit for TXQE, both
  // combined; 0 for none of them (a link change alone, or another device's interrupt).
  static uint32_t WorkCodeOf(uint32_t aCauses);
  // The interrupt routine: masks the adapter and reads its causes; with work, queues it (the adapter
  // stays masked until the pass ends) and claims the interrupt; without, unmasks and does not claim.
  bool ProcessInterrupt();

  // The device started: the next poll expiry is the first again.
  void StartWorker() { mWorkerStarted = false; }
  // The poll timer's expiry: true when it queued a poll pass, false when it was the first after a
  // start and only marked the worker started (the caller re-arms either way).
  bool RequestWork();
  bool WorkerStarted() const { return mWorkerStarted; }

 protected:
  void ControllerCallback(uint32_t aCode, ControllerRequest* aIrp) override;
  virtual void WorkPoll() = 0;
  virtual void WorkRx() = 0;
  virtual void WorkTx() = 0;
  virtual void StartIoControlled(ControllerRequest* aIrp) = 0;

  Card& mCard;

 private:
  std::atomic<bool> mWorkerStarted{false};
};
