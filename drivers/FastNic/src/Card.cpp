// The adapter's reset, base programming, PHY access and interrupt mask.
#include "Card.h"

namespace {

// Drives the network adapter through its register window: identifies the model, resets and
// programs it, and handles link speed, frame spacing and interrupts. Init0 looks up the PCI device
// ID and must come before Init1, which resets the adapter and uses the chosen buffer size class
// for its packet buffer and flow-control setup. PHY accesses are built as one MDIC command word
// and go through Synchronize to PhyRoutine, which polls for the result. mCtrl and mInterruptMask
// remember what was programmed so that later steps can reapply it.
struct AdapterRow {
  uint16_t mDeviceId;
  const char* mName;
  bool mSmallBuffers;
};

// Adjacent string literals are joined, so aController must be a literal, not a variable.
#define QV_ADAPTER(aId, aController, aSmall) \
  { aId, "Intel PRO/1000 Grabber Adapter (" aController ")", aSmall }

// Searched in this order, first match wins.
constexpr AdapterRow kAdapters[] = {
    QV_ADAPTER(0x1008, "82544 EI", false), QV_ADAPTER(0x1009, "82544 EI", false),
    QV_ADAPTER(0x100C, "82544 GC", false), QV_ADAPTER(0x100D, "82544 GC", false),
    QV_ADAPTER(0x100E, "82540 EM", false), QV_ADAPTER(0x100F, "82545 EM", false),
    QV_ADAPTER(0x1010, "82546 EB", false), QV_ADAPTER(0x1011, "82545 EM", false),
    QV_ADAPTER(0x1012, "82546 EB", false), QV_ADAPTER(0x1013, "82541 EI", false),
    QV_ADAPTER(0x1014, "82541 ER", false), QV_ADAPTER(0x1015, "82540 EM", false),
    QV_ADAPTER(0x1016, "82540 EP", false), QV_ADAPTER(0x1018, "82541 EI", false),
    QV_ADAPTER(0x1019, "82547 EI", true),  QV_ADAPTER(0x101A, "82547 EI", true),
    QV_ADAPTER(0x101D, "82546 EB", false), QV_ADAPTER(0x101E, "82540 EP", false),
    QV_ADAPTER(0x1026, "82545 GM", false), QV_ADAPTER(0x1027, "82545 GM", false),
    QV_ADAPTER(0x1028, "82545 GM", false), QV_ADAPTER(0x1075, "82547 GI", true),
    QV_ADAPTER(0x1076, "82541 GI", false), QV_ADAPTER(0x1077, "82541 GI", false),
    QV_ADAPTER(0x1078, "82541 ER", false), QV_ADAPTER(0x1079, "82546 EB", false),
    QV_ADAPTER(0x107A, "82546 EB", false), QV_ADAPTER(0x107B, "82546 EB", false),
    QV_ADAPTER(0x107C, "82541 PI", false), QV_ADAPTER(0x108A, "82546 EB", false),
    QV_ADAPTER(0x105E, "82571 EB", true),  QV_ADAPTER(0x105F, "82571 EB", true),
    QV_ADAPTER(0x1060, "82571 EB", true),  QV_ADAPTER(0x107D, "82572 EI", true),
    QV_ADAPTER(0x107E, "82572 EI", true),  QV_ADAPTER(0x107F, "82572 EI", true),
    QV_ADAPTER(0x108B, "82572 E", true),   QV_ADAPTER(0x108C, "82572 E", true),
    QV_ADAPTER(0x109A, "82573 L", true),
};
#undef QV_ADAPTER
static_assert(std::size(kAdapters) == 39);

// Receive packet buffer (KB) and flow-control thresholds by FIFO mode (1, 2, anything else).
struct BufferPlan {
  uint32_t mPba, mFcrth, mFcrtl;
};
// Indexed by mode: 1 takes row 0, 2 takes row 1, the rest row 2. In each row the high threshold
// stays below the buffer size: 0x6400 is 25600 bytes of the 32 KB in row 0.
constexpr BufferPlan kLargePlans[3] = {
    {32, 0x6400, 0x80003000}, {16, 0x3200, 0x80001800}, {48, 0x9800, 0x80004000}};
constexpr BufferPlan kSmallPlans[3] = {
    {20, 0x3E80, 0x80001F40}, {10, 0x1F40, 0x80000FA0}, {30, 0x5DC0, 0x80002EE0}};

constexpr uint32_t kCtrlInit = 0x9C000061;  // PHY_RST, TFCE, RFCE, RST, SLU, ASDE, FD
constexpr uint32_t kMdicRead = 0x08000000, kMdicWrite = 0x04000000;

}  // namespace

Card::Card(RegisterWindow& aWindow) : mWindow(aWindow) {}

// An ID not in the table is no error: it keeps the small buffer plans and a null mName, and the
// result is still 0.
int32_t Card::Init0() {
  uint16_t lId = mWindow.PciDeviceId();
  mSmallBuffers = true;
  mName = nullptr;
  for (const AdapterRow& lRow : kAdapters) {
    if (lRow.mDeviceId == lId) {
      mSmallBuffers = lRow.mSmallBuffers;
      mName = lRow.mName;
      break;
    }
  }
  return 0;
}

void Card::Init1(unsigned aSpeed, unsigned long aFifoMode) {
  mWindow.Write(Reg::CTRL, kCtrlInit);
  // The reset bits are dropped from the kept value, giving 0x18000061, so that writing mCtrl below
  // does not reset the adapter again.
  mCtrl = kCtrlInit & ~(Reg::CTRL_PHY_RST | Reg::CTRL_RST);
  // The window's reset is over when the write returns: no stall.
  uint8_t lScratch[6];
  // Called for its side effect of marking the address valid; the bytes themselves are not used.
  GetEthernetAddress(lScratch);
  DisableInterrupt();
  mWindow.Write(Reg::CTRL, mCtrl);
  SetInterPacketDelay(0);
  const BufferPlan& lPlan = (mSmallBuffers ? kSmallPlans : kLargePlans)[aFifoMode == 1   ? 0
                                                                        : aFifoMode == 2 ? 1
                                                                                         : 2];
  mWindow.Write(Reg::PBA, lPlan.mPba);
  mWindow.Write(Reg::FCRTL, lPlan.mFcrtl);
  mWindow.Write(Reg::FCRTH, lPlan.mFcrth);
  mWindow.Write(Reg::FCAL, 0x00C28001);
  mWindow.Write(Reg::FCAH, 0x0100);
  mWindow.Write(Reg::FCT, 0x8808);
  mWindow.Write(Reg::FCTTV, 0xFFFF);
  SetPhySpeedMax(aSpeed);
}

// Bytes come out lowest first: a RAL0 of 0x33221100 gives 00 11 22 33, and the low half of RAH0
// supplies the last two.
void Card::GetEthernetAddress(uint8_t aAddress[6]) {
  uint32_t lHigh = mWindow.Read(Reg::RAH0);
  aAddress[4] = uint8_t(lHigh);
  aAddress[5] = uint8_t(lHigh >> 8);
  mWindow.Write(Reg::RAH0, lHigh | Reg::RAH_AV);
  uint32_t lLow = mWindow.Read(Reg::RAL0);
  for (int i = 0; i < 4; ++i) aAddress[i] = uint8_t(lLow >> (8 * i));
}

bool Card::IsLinkPresent() { return (mWindow.Read(Reg::STATUS) & Reg::STATUS_LU) != 0; }

// Splits the delay, in steps of 8, between AIT and the low ten bits of TIPG, whose base value is
// 10. A delay of 800 gives 100 steps: AIT 90 plus 10. Below 80 the base gap remains.
void Card::SetInterPacketDelay(uint32_t aDelay) {
  uint32_t lQ = aDelay / 8;
  uint32_t lAit = 0, lTipg = 0x0060200A;
  if (lQ >= 66558) {
    lAit = 0xFFFF;
    lTipg = 0x006023FF;
  } else if (lQ >= 65546) {
    lAit = 0xFFFF;
    // AIT is full at 65535, so TIPG carries the rest: 65546 steps leave 11, which is (65546 + 1) &
    // 0x3FF.
    lTipg = 0x00602000 | ((lQ + 1) & 0x3FF);
  } else if (lQ >= 10) {
    lAit = lQ - 10;
  }
  mWindow.Write(Reg::AIT, lAit);
  mWindow.Write(Reg::TIPG, lTipg);
}

void Card::SetInterruptMask(bool aSmallPackets) {
  mInterruptMask = Reg::RXT0 | Reg::RXDMT0 | Reg::TXQE | (aSmallPackets ? Reg::SRPD : 0);
  // IMS only adds bits, so causes from an earlier mask must be cleared first.
  mWindow.Write(Reg::IMC, 0xFFFFFFFF);
  EnableInterrupt();
}

void Card::SetRxIntDelay(uint32_t aDelay) { mWindow.Write(Reg::RDTR, aDelay & 0xFFFF); }

uint32_t Card::DisableInterrupt() {
  mWindow.Write(Reg::IMC, mInterruptMask);
  // Reading ICR also clears the pending causes, which the caller gets as the result.
  return mWindow.Read(Reg::ICR);
}

void Card::EnableInterrupt() {
  mWindow.Write(Reg::IMS, mInterruptMask);
  mWindow.Read(Reg::STATUS);
}

// Returns true on failure. mMdic carries the command in and the adapter's answer out; after a
// timeout it holds the last value read with the error bit added.
bool Card::PhyRoutine(PhyRegisterOperation& aOperation) {
  RegisterWindow& lWindow = aOperation.mCard->mWindow;
  lWindow.Write(Reg::MDIC, aOperation.mMdic);
  // Bounded: an adapter that never sets the ready bit gives an error, not a hang.
  uint32_t lValue = 0;
  for (uint32_t i = 0; i < kMdicPolls; ++i) {
    lValue = lWindow.Read(Reg::MDIC);
    if ((lValue & Reg::MDIC_READY) != 0) {
      aOperation.mMdic = lValue;
      return (lValue & Reg::MDIC_ERROR) != 0;
    }
  }
  aOperation.mMdic = lValue | Reg::MDIC_ERROR;
  return true;
}

// Register 4 at PHY address 1 gives the command 0x08240000; the answer's low 16 bits are the data.
uint16_t Card::ReadPhyRegister(uint8_t aRegister, uint8_t aPhyAddress) {
  PhyRegisterOperation lOperation = {
      this, kMdicRead | uint32_t(aRegister & 31) << 16 | uint32_t(aPhyAddress & 31) << 21};
  Synchronize([&] { return PhyRoutine(lOperation); });
  return uint16_t(lOperation.mMdic);
}

bool Card::WritePhyRegister(uint8_t aRegister, uint16_t aValue, uint8_t aPhyAddress) {
  PhyRegisterOperation lOperation = {
      this, kMdicWrite | uint32_t(aRegister & 31) << 16 | uint32_t(aPhyAddress & 31) << 21 | aValue};
  return Synchronize([&] { return PhyRoutine(lOperation); });
}

// Bit 0x0200 of PHY register 0 restarts auto-negotiation.
void Card::ForceAutoDetect() { WritePhyRegister(0, ReadPhyRegister(0) | 0x0200); }

// Limits the speed by withdrawing advertised modes: 1 removes 100 and 1000 Mbit/s, 2 removes only
// 1000, while 0 and 3 leave the PHY untouched. Bits are only cleared here, so a lower limit lasts
// until the PHY's registers are reset. The restart comes last because negotiation uses the
// advertised modes.
void Card::SetPhySpeedMax(unsigned aSpeed) {
  uint16_t lGigabit = ReadPhyRegister(9);
  switch (aSpeed) {
    case 0:
    case 3:
      return;
    case 1:
      WritePhyRegister(4, ReadPhyRegister(4) & ~uint16_t(0x0180));
      lGigabit &= ~uint16_t(0x0300);
      break;
    case 2:
      lGigabit &= ~uint16_t(0x0300);
      break;
    default:
      break;
  }
  WritePhyRegister(9, lGigabit);
  ForceAutoDetect();
}

// In Ethernet flow control a pause time of zero means resume; the second write restores the value
// Init1 set.
void Card::SendXOn() {
  mWindow.Write(Reg::FCTTV, 0);
  mWindow.Write(Reg::FCTTV, 0xFFFF);
}

// Resets without CTRL_PHY_RST, unlike Init1. mCtrl keeps the reset bit until Init1 replaces it.
void Card::Clean() {
  mWindow.Write(Reg::CTRL, Reg::CTRL_RST);
  mCtrl = Reg::CTRL_RST;
}
