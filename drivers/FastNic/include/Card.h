// Card: the performance driver's access to one gigabit adapter through its register window: it
// identifies the controller, resets it, programs flow control and the receive packet buffer, limits the
// PHY's advertised speed, reads the station address, sets the transmit gap and masks and unmasks the
// adapter's interrupt.
#pragma once

#include <cstdint>
#include <mutex>

#include "RegisterWindow.h"

class Card {
 public:
  explicit Card(RegisterWindow& aWindow);

  // Reads the PCI device ID and chooses the receive packet buffer's sizes by it; always succeeds.
  int32_t Init0();
  // Resets the adapter and programs the base configuration; aSpeed is ForceSpeed, aFifoMode
  // IntelFifoMode.
  void Init1(unsigned aSpeed, unsigned long aFifoMode);
  // The station address loaded at reset; marks it valid (RAH0.AV).
  void GetEthernetAddress(uint8_t aAddress[6]);
  bool IsLinkPresent();
  // Nanoseconds between transmitted frames.
  void SetInterPacketDelay(uint32_t aDelay);
  void SetInterruptMask(bool aSmallPackets);
  // In units of 1.024 us.
  void SetRxIntDelay(uint32_t aDelay);
  // Masks the interrupt and returns (and clears) the pending causes.
  uint32_t DisableInterrupt();
  void EnableInterrupt();
  uint16_t ReadPhyRegister(uint8_t aRegister, uint8_t aPhyAddress = kPhyAddress);
  // True when the transaction reported an error (or never completed).
  bool WritePhyRegister(uint8_t aRegister, uint16_t aValue, uint8_t aPhyAddress = kPhyAddress);
  // Restarts auto-negotiation.
  void ForceAutoDetect();
  void SendXOn();
  // Resets the adapter (the device stops).
  void Clean();

  // Runs aRoutine under the interrupt's lock, so that it never interleaves with the interrupt path's
  // register accesses.
  template <class Routine>
  auto Synchronize(Routine&& aRoutine) {
    std::lock_guard<std::mutex> lGuard(mInterruptLock);
    return aRoutine();
  }

  RegisterWindow& Window() { return mWindow; }
  uint32_t CtrlShadow() const { return mCtrl; }
  bool SmallBuffers() const { return mSmallBuffers; }
  uint32_t InterruptMask() const { return mInterruptMask; }
  // "Intel PRO/1000 Grabber Adapter (<controller>)" of the adapter table's row, or null.
  const char* AdapterName() const { return mName; }

  // How often the PHY transaction's ready bit is looked at before it is given up as failed.
  static constexpr uint32_t kMdicPolls = 10000;

 private:
  struct PhyRegisterOperation {
    Card* mCard;
    uint32_t mMdic;
  };
  static bool PhyRoutine(PhyRegisterOperation& aOperation);
  void SetPhySpeedMax(unsigned aSpeed);

  RegisterWindow& mWindow;
  uint32_t mCtrl = 0;
  bool mSmallBuffers = true;
  uint32_t mInterruptMask = 0;
  const char* mName = nullptr;
  std::mutex mInterruptLock;
};
