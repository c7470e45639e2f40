// The adapter's own address on the device network, from a BOOTP or DHCP server: a request is
// broadcast 1 s after Init and every 4 s after that, until a reply for the adapter's MAC arrives. The
// address then holds until the device restarts (no renewal); a later reply replaces it.
//
// The timer has no thread of its own: its owner (the engine thread) calls RunTimer when TimerDue has
// come on the clock in force.
#pragma once

#include <cstdint>
#include <mutex>

#include "HeaderViews.h"
#include "PacketEngine.h"

class DhcpClient {
 public:
  static constexpr uint32_t STATE_ADDRESS = 1;
  static constexpr uint32_t STATE_SUBNET_MASK = 2;
  static constexpr uint32_t FIRST_TIC_MS = 1000;
  static constexpr uint32_t PERIOD_MS = 4000;
  static constexpr uint8_t OPTION_SUBNET_MASK = 1;
  static constexpr uint8_t BOOTREPLY = 2;

  DhcpClient();
  virtual ~DhcpClient();
  DhcpClient(const DhcpClient&) = delete;
  DhcpClient& operator=(const DhcpClient&) = delete;

  // The device reacts to a new address (and mask).
  virtual void OnAddrChange() = 0;

  // Stores the transmit path and the adapter's MAC and starts the timer.
  bool Init(PacketEngine* aPacketEngine, const Ethernet::EthAddress& aMac);
  // A BOOTP datagram to port 68: true when it was a reply for this adapter and was taken.
  bool ProcessBootpAnswer(const Bootp& aPacket);

  // The timer routine: stops the timer once an address is held, else sends a request.
  static void TicLINK(void* aContext) { static_cast<DhcpClient*>(aContext)->Tic(); }
  void Tic();
  bool IsTimerRunning() const;
  // The clock time (100-ns units) of the next expiry; meaningful while the timer runs.
  int64_t TimerDue() const;
  // Runs the timer routine when its expiry has come (true), the next one a period later.
  bool RunTimer();

  uint32_t GetState() const;
  IP::IPAddress GetAddress() const;
  IP::IPAddress GetSubnetMask() const;

 private:
  void SendRequest();
  void StartTimer();
  void CancelTimer();

  mutable std::mutex mLock;
  uint32_t mState = 0;
  IP::IPAddress mAddress = {};
  Ethernet::EthAddress mMac = {};
  IP::IPAddress mSubnetMask = {};
  PacketEngine* mPacketEngine = nullptr;
  bool mTimerRunning = false;
  int64_t mTimerDue = 0;
};
