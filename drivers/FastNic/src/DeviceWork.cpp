// The interrupt routine, the poll timer's expiry and the dispatch of the passes.
#include "DeviceWork.h"

#include "RegisterWindow.h"

// Turns interrupt causes into a work code, queues it for the deferred pass, and there runs the
// receive, transmit, poll or start routine that the code selects.
DeviceWork::DeviceWork(Card& aCard, DpcWakeUp aWakeUp) : Controller(std::move(aWakeUp)), mCard(aCard) {}

uint32_t DeviceWork::WorkCodeOf(uint32_t aCauses) {
  uint32_t lCode = 0;
  if ((aCauses & (Reg::RXDMT0 | Reg::RXT0 | Reg::SRPD)) != 0) lCode |= kReceive;
  if ((aCauses & Reg::TXQE) != 0) lCode |= kTransmit;
  return lCode;
}

bool DeviceWork::ProcessInterrupt() {
  const uint32_t lCode = WorkCodeOf(mCard.DisableInterrupt());
  if (lCode == 0) {
    mCard.EnableInterrupt();
    return false;
  }
  // The interrupt was disabled when its causes were read and this routine leaves it so; just the
  // path without work enables it again. CallFromISR drops the code if a pass is still pending.
  CallFromISR(lCode, nullptr);
  return true;
}

bool DeviceWork::RequestWork() {
  if (!mWorkerStarted.exchange(true)) return false;
  CallFromDPC(kPoll, nullptr);
  return true;
}

void DeviceWork::ControllerCallback(uint32_t aCode, ControllerRequest* aIrp) {
  switch (aCode) {
    case kPoll:
      WorkPoll();
      break;
    case kReceive:
      WorkRx();
      break;
    case kStartIo:
      StartIoControlled(aIrp);
      break;
    case kTransmit:
      WorkTx();
      break;
    case kReceiveTransmit:
      WorkRx();
      WorkTx();
      break;
    default:
      break;
  }
}
