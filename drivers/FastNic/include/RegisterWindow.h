// RegisterWindow: the adapter's 128-KiB register space, kept as a register file whose writes and reads
// have the adapter's effects, over the owning packet port of one interface. The rings' descriptors and
// buffers live in host memory as the adapter sees them: a descriptor base or buffer address written
// here is the host address of that memory, and the window's receiver and transmitter read and write
// it as the adapter's DMA engine would.
//
// Receive: each frame the port hands over goes into the descriptor at RDH (its buffer, at most the
// RCTL buffer size), which then shows DD and EOP; a frame larger than that size, or one the port
// captured short, is not written and shows an error instead. With no descriptor left (RDH reached
// RDT) a frame waits in the port's ring, the adapter's receive FIFO, until the driver gives descriptors
// back (without a port it is dropped). Over a port a frame is not copied into the descriptor's buffer:
// the descriptor borrows the port's ring slot, where the kernel put the frame, until the driver gives
// the descriptor back, and the driver reads the frame there (LentFrame). The receive causes: a frame that
// finds RXT0 clear starts the RDTR delay and RXT0 comes when it runs out (later frames do not move it); SRPD
// at once for a frame shorter than RSRPD (masked, it waits in ICR like any cause); RXDMT0, which also ends
// the delay, when at one of a few looks within the delay the free descriptors are down to the RCTL.RDMTS
// fraction of the ring. Over a port, the port's thread runs the delay: it leaves frames in its ring until the
// delay's end and takes the looks at its passes; while the last frame it handed over is still lent it looks
// again only after two delays, each frame's delay counted from its arrival (a stream raises one interrupt per
// two delays' frames), and after a delay that ran out over a stream's frames it gathers the next ones for one
// delay before it looks (one wake-up per delay, not one at the first frame and one at the delay's end); an
// interrupt a frame raises (SRPD) is taken on that thread too, once its pass over the ring ends. Without a
// port a timer thread runs the delay.
//
// Transmit: a thread takes the descriptors from TDH up to the TDT written, sends each frame's pieces
// with one send, keeps the gap of AIT and TIPG between frames, sets DD on each descriptor and raises
// TXQE once the queue is empty.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qvp/clock.h"
#include "qvp/nic/packet_port.h"

namespace Reg {
constexpr uint32_t CTRL = 0x0000, STATUS = 0x0008, MDIC = 0x0020, FCAL = 0x0028, FCAH = 0x002C, FCT = 0x0030,
                   ICR = 0x00C0, ICS = 0x00C8, IMS = 0x00D0, IMC = 0x00D8, RCTL = 0x0100, FCTTV = 0x0170,
                   TCTL = 0x0400, TIPG = 0x0410, AIT = 0x0458, PBA = 0x1000, FCRTL = 0x2160, FCRTH = 0x2168,
                   RDBAL = 0x2800, RDBAH = 0x2804, RDLEN = 0x2808, RDH = 0x2810, RDT = 0x2818, RDTR = 0x2820,
                   RXDCTL = 0x2828, RSRPD = 0x2C00, TDBAL = 0x3800, TDBAH = 0x3804, TDLEN = 0x3808,
                   TDH = 0x3810, TDT = 0x3818, TXDCTL = 0x3828, MTA = 0x5200, RAL0 = 0x5400, RAH0 = 0x5404;
// Interrupt causes.
constexpr uint32_t TXQE = 1u << 1, LSC = 1u << 2, RXDMT0 = 1u << 4, RXT0 = 1u << 7, SRPD = 1u << 16;
constexpr uint32_t CTRL_RST = 0x04000000, CTRL_PHY_RST = 0x80000000;
constexpr uint32_t STATUS_LU = 0x2;
constexpr uint32_t RCTL_EN = 0x2, TCTL_EN = 0x2;
constexpr uint32_t RAH_AV = 0x80000000;
constexpr uint32_t MDIC_READY = 1u << 28, MDIC_ERROR = 1u << 30;
// Receive descriptor status and the error a dropped frame shows (RXE).
constexpr uint8_t RX_DD = 0x01, RX_EOP = 0x02, RX_ERROR_RXE = 0x80;
// Transmit descriptor command and status bits.
constexpr uint8_t TX_EOP = 0x01, TX_IFCS = 0x02, TX_RS = 0x08, TX_DD = 0x01;
}  // namespace Reg

// The PHY address the adapter's PHY answers at.
constexpr uint8_t kPhyAddress = 1;

class RegisterWindow : public qvp::nic::PacketPortUser, private qvp::ClockListener {
 public:
  static constexpr uint32_t kSize = 128 * 1024;

  // A window without an interface: sent frames go nowhere, frames arrive only through OnFrame.
  explicit RegisterWindow(const uint8_t aMAC[6] = nullptr, uint16_t aDeviceId = 0x100E);
  // Takes aInterface through an owning packet port (the calling thread's network namespace); null
  // with the reason in aError.
  static std::unique_ptr<RegisterWindow> Open(const std::string& aInterface, std::string& aError);
  ~RegisterWindow() override;
  RegisterWindow(const RegisterWindow&) = delete;
  RegisterWindow& operator=(const RegisterWindow&) = delete;

  uint32_t Read(uint32_t aOffset);
  // The interface's MTU (1500 for a window without an interface); its largest frame is 14 bytes more.
  uint32_t Mtu() const { return mMtu.load(); }
  void SetMtu(uint32_t aMtu) { mMtu = aMtu; }
  void Write(uint32_t aOffset, uint32_t aValue);

  // The PCI configuration space's device ID (offset 2).
  uint16_t PciDeviceId() const { return mDeviceId; }
  // The carrier of a window without an interface (with one it follows the interface).
  void SetCarrier(bool aCarrier);
  // Called, on whatever thread raised it, each time a cause that IMS lets through is raised. When
  // aOnPortThread is given, it is called instead for a cause the receive delay raises on the packet
  // port's thread: the work may run there, with no other thread woken for it.
  void SetInterruptHandler(std::function<void()> aHandler, std::function<void()> aOnPortThread = {});
  // Called on the transmitter's thread after each frame went out (aError empty) or failed.
  void SetFrameSentHook(std::function<void(const std::string& aError)> aHook);

  // Faults injected on purpose into what leaves (for tests and the simulated device): the filter sees
  // each frame's first bytes (at most kFilterBytes) on the transmitter's thread and says what becomes
  // of the frame. A held frame is copied and goes out once its hold is over, or (aAfterNext) right
  // after the next frame that is not held so, at the latest after its hold (kReorderHold when it
  // gives none). Each frame counts as sent for the ring, whatever its fate.
  static constexpr uint32_t kFilterBytes = 64;
  static constexpr std::chrono::milliseconds kReorderHold{10};
  struct TransmitVerdict {
    enum Kind { kSend, kDrop, kDuplicate, kHold } mKind = kSend;
    std::chrono::milliseconds mHold{0};
    bool mAfterNext = false;
  };
  using TransmitFilter = std::function<TransmitVerdict(const uint8_t* aHead, uint32_t aHeadSize)>;
  void SetTransmitFilter(TransmitFilter aFilter);

  // Keeps every register write, in order, until taken (the register dump's raw material).
  struct Access {
    uint32_t mOffset;
    uint32_t mValue;
    bool operator==(const Access&) const = default;
  };
  void RecordWrites(bool aOn);
  std::vector<Access> TakeWrites();

  uint16_t PhyRegister(uint8_t aRegister) const;
  void SetPhyRegister(uint8_t aRegister, uint16_t aValue);
  // A PHY whose transactions never complete (the ready bit stays clear).
  void HoldMdic(bool aHold);
  // Frames larger than a buffer, and without a port those that found no descriptor.
  uint64_t DroppedFrames() const;

  // The frame descriptor aIndex borrowed from the port, or null when its frame lies in its own buffer.
  // Valid once the descriptor shows DD (whose store publishes it), until the driver gives the descriptor
  // back by writing RDT past it.
  const uint8_t* LentFrame(uint32_t aIndex) const {
    return aIndex < kMaxLent ? mLentFrame[aIndex].load(std::memory_order_relaxed) : nullptr;
  }

  // The packet port's side.
  qvp::nic::FrameUse OnFrame(const qvp::nic::Frame& aFrame) override;
  std::chrono::nanoseconds OnPassDone() override;
  std::chrono::nanoseconds KeptPause() override;
  void OnInterfaceChange(const qvp::nic::InterfaceInfo& aInfo) override;

 private:
  void ClockChanged() override;
  void ResetLocked();
  void ResetPhyLocked();
  uint32_t& R(uint32_t aOffset) { return mRegs[aOffset / 4]; }
  // Raises causes; true when the interrupt line is to be signalled.
  bool RaiseLocked(uint32_t aCauses);
  void Signal(bool aOnPortThread = false);
  uint32_t FreeRxDescriptorsLocked();
  // Gives the port the slots the descriptors after aFrom up to aTo borrowed (all: every descriptor).
  void ReturnLentLocked(uint32_t aFrom, uint32_t aTo);
  void ReturnAllLentLocked();
  // One step of the receive delay at aNow: a look at the free descriptors when one is due, RXT0 once
  // the delay ran out; the time of the next step (0: no delay runs), aSignal set when a cause went up.
  // aLookedAtPasses: the looks are taken at the caller's passes, the next step is the delay's end.
  int64_t StepDelayLocked(int64_t aNow, bool& aSignal, bool aLookedAtPasses);
  void TimerLoop();
  void TransmitLoop();
  // The transmitter waits for a ring change, or until the first held frame is due.
  void WaitForTransmit(std::unique_lock<std::mutex>& aLock);
  // Sends the held frames that are due (aAfterNext: also those waiting for the next frame); on the
  // transmitter's thread, outside the lock.
  void SendHeld(qvp::nic::PacketPort* aPort, bool aAfterNext);
  // A multicast slot changed: the port's group memberships follow (outside the lock).
  void UpdateGroup(uint32_t aSlot, uint32_t aLow, uint32_t aHigh);

  mutable std::mutex mLock;
  std::condition_variable mTimerWake;
  std::condition_variable mTxWake;
  std::vector<uint32_t> mRegs;
  uint16_t mPhy[32] = {};
  uint8_t mMAC[6] = {};
  uint16_t mDeviceId;
  bool mCarrier = true;
  std::atomic<uint32_t> mMtu{1500};
  uint32_t mCauses = 0;  // ICR
  uint32_t mMask = 0;    // IMS
  int64_t mDelayStart = 0;
  int64_t mDelayDue = 0;  // 0: no delay running
  uint32_t mLooks = 0;    // looks at the free descriptors done within the delay
  uint64_t mDropped = 0;
  bool mSending = false;  // the transmitter is between reading descriptors and setting DD
  bool mStop = false;
  bool mRecord = false;
  bool mHoldMdic = false;
  bool mPortWaits = false;        // the port keeps frames for want of a descriptor
  bool mSignalAtPassEnd = false;  // a cause raised during the port's pass interrupts at its end
  std::thread::id mPortThread;    // the thread that runs the port's passes (known from its first)
  uint32_t mFramesInDelay = 0;    // frames into descriptors since a delay last ran out
  // This many frames or more in one delay make a stream (a command's answers are one or two).
  static constexpr uint32_t kStreamFrames = 4;
  std::vector<Access> mWrites;
  // The port's ring: slots as large as the largest receive buffer (the receiver itself refuses what
  // exceeds the buffer size RCTL chose).
  static constexpr uint32_t kPortSlots = 2048, kPortSlotSize = 16384;
  // A ring of more descriptors copies its frames: the slots lent to descriptors must leave the kernel
  // room to go on filling the ring (it drops a frame that meets a slot still lent).
  static constexpr uint32_t kMaxLent = kPortSlots / 2;
  std::unique_ptr<std::atomic<const uint8_t*>[]> mLentFrame { new std::atomic<const uint8_t*>[ kMaxLent ]() };
  std::vector<int64_t> mLentSlot = std::vector<int64_t>(kMaxLent, -1);  // the port's slot, -1: none
  uint8_t mGroups[16][6] = {};                                          // joined groups by slot
  bool mJoined[16] = {};
  std::mutex mGroupLock;
  std::function<void()> mInterrupt;
  std::function<void()> mInterruptOnPortThread;
  std::function<void(const std::string&)> mSentHook;
  TransmitFilter mFilter;
  struct HeldFrame {
    std::vector<uint8_t> mFrame;
    std::chrono::steady_clock::time_point mDue;
    bool mAfterNext;
  };
  std::vector<HeldFrame> mHeld;  // the transmitter's own
  std::unique_ptr<qvp::nic::PacketPort> mPort;
  std::thread mTimer;
  std::thread mTransmitter;
};
