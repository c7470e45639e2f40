// The adapter's register window, Card and rings without an interface: golden register sequences, the
// receive ring's and transmit ring's edge cases, and the receive and transmit causes on the test clock.
// Frames reach the window through its packet-port side directly.
#include <atomic>
#include <gtest/gtest.h>
#include <qvp/clock.h>
#include <qvp/trace.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver_profile.h"
#include "Card.h"
#include "DriverIoctl.h"
#include "FastNicRing.h"
#include "qv_wait.h"

namespace {

using Writes = std::vector<RegisterWindow::Access>;

// The window shows the address in little-endian pieces: the first four bytes read as 0x20107902 in
// RAL0 and the last two as 0x4030 in RAH0. The profile sections are named after the same bytes, so
// a change here must be made there too.
const uint8_t kCardMac[6] = {0x02, 0x79, 0x10, 0x20, 0x30, 0x40};
constexpr uint16_t kKnownLarge = 0x100E;  // 82540 EM: the larger receive packet buffer
constexpr uint16_t kKnownSmall = 0x109A;  // 82573 L
// Not an id Card has a name for; the expected sizes are then those of the smaller buffer.
constexpr uint16_t kUnknownId = 0xBEEF;

// The register writes other than the PHY transactions.
Writes WithoutMdic(const Writes& aWrites) {
  Writes lResult;
  for (const RegisterWindow::Access& lAccess : aWrites) {
    if (lAccess.mOffset != Reg::MDIC) lResult.push_back(lAccess);
  }
  return lResult;
}

// A frame handed over by the port: aSize bytes, byte i = aSeed + i.
struct CardTestFrame {
  std::vector<uint8_t> mBytes;
  CardTestFrame(size_t aSize, uint8_t aSeed) : mBytes(aSize) {
    for (size_t i = 0; i < aSize; ++i) mBytes[i] = uint8_t(aSeed + i);
  }
  qvp::nic::Frame View() const {
    return {mBytes.data(), uint32_t(mBytes.size()), uint32_t(mBytes.size()), false};
  }
};

// A started adapter without an interface: Init0, Init1, rings allocated and configured, transmitter
// on, interrupts as the configuration step sets them.
struct CardRig {
  explicit CardRig(const char* aProfile = "", bool aSmallPackets = false)
      : mProfile(aProfile), mWindow(kCardMac, kKnownLarge), mCard(mWindow), mRing(mWindow, mCard) {
    mCard.Init0();
    mCard.Init1(0, 0);
    mParametersValid = mRing.LoadParameters("02-79-10-20-30-40");
    EXPECT_EQ(mRing.AllocMemory(), QV_STATUS_SUCCESS);
    mRing.ConfigDevice();
    mWindow.Write(Reg::TXDCTL, 0);
    mWindow.Write(Reg::TCTL, 0x010400FA);
    mWindow.Write(Reg::CTRL, mCard.CtrlShadow());
    // 1024 units of 1.024 us, about 1.05 ms; the tests on the clock count from this value.
    mCard.SetRxIntDelay(0x400);
    // With 128 the 64-byte frame of the tests counts as small; with 0 the large frames wait out
    // the receive delay.
    mWindow.Write(Reg::RSRPD, aSmallPackets ? 128 : 0);
    mCard.SetInterruptMask(aSmallPackets);
  }
  // The causes seen until aCause shows (bounded).
  uint32_t WaitForCause(uint32_t aCause) {
    uint32_t lSeen = 0;
    // Reading ICR clears it, so the causes of each read are gathered in lSeen; otherwise one that
    // came early would be lost. If time runs out, the result simply lacks aCause and the caller's
    // expectation fails.
    qvtest::Eventually([&] { return ((lSeen |= mWindow.Read(Reg::ICR)) & aCause) != 0; });
    return lSeen;
  }
  qvtest::DriverProfile mProfile;
  RegisterWindow mWindow;
  Card mCard;
  FastNicRing mRing;
  bool mParametersValid = false;
};

}  // namespace

TEST(Card, Init1WritesTheResetAndBaseConfigurationByBufferFlagAndFifoMode) {
  struct Case {
    uint16_t mDeviceId;
    unsigned long mFifoMode;
    uint32_t mPba, mFcrtl, mFcrth;
  };
  // Mode 7 expects the values of mode 0. Apart from the rows with 48, FCRTH is 800 times PBA (30
  // gives 24000, 0x5DC0); the low mark is 384 times PBA for the larger buffer (32 gives 12288,
  // 0x3000) and 400 times for the smaller (30 gives 12000, 0x2EE0), each with the top bit set.
  const Case kCases[] = {
      {.mDeviceId = kKnownLarge, .mFifoMode = 0, .mPba = 48, .mFcrtl = 0x80004000, .mFcrth = 0x9800},
      {.mDeviceId = kKnownLarge, .mFifoMode = 1, .mPba = 32, .mFcrtl = 0x80003000, .mFcrth = 0x6400},
      {.mDeviceId = kKnownLarge, .mFifoMode = 2, .mPba = 16, .mFcrtl = 0x80001800, .mFcrth = 0x3200},
      {.mDeviceId = kKnownLarge, .mFifoMode = 7, .mPba = 48, .mFcrtl = 0x80004000, .mFcrth = 0x9800},
      {.mDeviceId = kKnownSmall, .mFifoMode = 0, .mPba = 30, .mFcrtl = 0x80002EE0, .mFcrth = 0x5DC0},
      {.mDeviceId = kKnownSmall, .mFifoMode = 1, .mPba = 20, .mFcrtl = 0x80001F40, .mFcrth = 0x3E80},
      {.mDeviceId = kUnknownId, .mFifoMode = 2, .mPba = 10, .mFcrtl = 0x80000FA0, .mFcrth = 0x1F40},
      {.mDeviceId = kUnknownId, .mFifoMode = 0, .mPba = 30, .mFcrtl = 0x80002EE0, .mFcrth = 0x5DC0},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << lCase.mDeviceId << " mode " << lCase.mFifoMode);
    RegisterWindow lWindow(kCardMac, lCase.mDeviceId);
    Card lCard(lWindow);
    EXPECT_EQ(lCard.Init0(), 0);
    EXPECT_EQ(lCard.AdapterName() == nullptr, lCase.mDeviceId == kUnknownId);
    lWindow.RecordWrites(true);
    lCard.Init1(0, lCase.mFifoMode);
    // The order is part of the check. The reset comes first, since it loads the station address
    // without its valid bit, so RAH0 can be marked valid only afterwards. FCAL, FCAH and FCT hold
    // the standard pause frame's address 01-80-C2-00-00-01, lowest byte first, and its type
    // 0x8808.
    const Writes kExpected = {{Reg::CTRL, 0x9C000061},
                              {Reg::RAH0, 0x4030 | Reg::RAH_AV},
                              {Reg::IMC, 0},
                              {Reg::CTRL, 0x18000061},
                              {Reg::AIT, 0},
                              {Reg::TIPG, 0x0060200A},
                              {Reg::PBA, lCase.mPba},
                              {Reg::FCRTL, lCase.mFcrtl},
                              {Reg::FCRTH, lCase.mFcrth},
                              {Reg::FCAL, 0x00C28001},
                              {Reg::FCAH, 0x0100},
                              {Reg::FCT, 0x8808},
                              {Reg::FCTTV, 0xFFFF}};
    EXPECT_EQ(WithoutMdic(lWindow.TakeWrites()), kExpected);
    EXPECT_EQ(lCard.CtrlShadow(), 0x18000061u);  // TFCE, RFCE, SLU, ASDE, FD
    // Every value written stays readable.
    EXPECT_EQ(lWindow.Read(Reg::PBA), lCase.mPba);
    EXPECT_EQ(lWindow.Read(Reg::CTRL), 0x18000061u);
  }
}

TEST(Card, StationAddressComesFromTheResetAndIsMarkedValid) {
  RegisterWindow lWindow(kCardMac);
  Card lCard(lWindow);
  // Clear before the call and set after it: GetEthernetAddress itself marks the address valid.
  EXPECT_EQ(lWindow.Read(Reg::RAH0) & Reg::RAH_AV, 0u);
  uint8_t lAddress[6] = {};
  lCard.GetEthernetAddress(lAddress);
  EXPECT_EQ(memcmp(lAddress, kCardMac, 6), 0);
  EXPECT_EQ(lWindow.Read(Reg::RAH0), 0x4030u | Reg::RAH_AV);
  EXPECT_EQ(lWindow.Read(Reg::RAL0), 0x20107902u);
  // A reset loads the address again, not yet valid.
  lCard.Clean();
  EXPECT_EQ(lWindow.Read(Reg::RAH0), 0x4030u);
  EXPECT_EQ(lCard.CtrlShadow(), Reg::CTRL_RST);
}

TEST(Card, InterPacketDelayProgramsAitAndTipg) {
  struct Case {
    uint32_t mDelay, mAit, mTipg;
  };
  // The first 80 units are covered by the base TIPG, and each further 8 add one to AIT: 88 gives 1
  // and 524360 gives (524360 - 80) / 8 = 65535, the most AIT takes. Beyond that the rest is added
  // to TIPG: 532456 gives 66547, 1012 over, and 0x00A + 0x3F4 = 0x3FE. The last row fills the low
  // ten bits.
  const Case kCases[] = {
      {.mDelay = 0, .mAit = 0, .mTipg = 0x0060200A},
      {.mDelay = 79, .mAit = 0, .mTipg = 0x0060200A},
      {.mDelay = 80, .mAit = 0, .mTipg = 0x0060200A},
      {.mDelay = 88, .mAit = 1, .mTipg = 0x0060200A},
      {.mDelay = 524360, .mAit = 65535, .mTipg = 0x0060200A},
      {.mDelay = 524368, .mAit = 0xFFFF, .mTipg = 0x0060200B},
      {.mDelay = 532456, .mAit = 0xFFFF, .mTipg = 0x006023FE},
      {.mDelay = 532464, .mAit = 0xFFFF, .mTipg = 0x006023FF},
  };
  RegisterWindow lWindow(kCardMac);
  Card lCard(lWindow);
  for (const Case& lCase : kCases) {
    lWindow.RecordWrites(true);
    lCard.SetInterPacketDelay(lCase.mDelay);
    EXPECT_EQ(lWindow.TakeWrites(), (Writes{{Reg::AIT, lCase.mAit}, {Reg::TIPG, lCase.mTipg}}))
        << lCase.mDelay;
  }
}

TEST(Card, ForceSpeedLimitsTheAdvertisedSpeedsOnThePhy) {
  struct Case {
    unsigned mSpeed;
    uint16_t mAdvertised, mGigabit;
    bool mRestarted;
  };
  // Register 4 advertises 10 and 100 Mbit/s, register 9 gigabit. Speed 1 leaves only 10, speed 2
  // drops gigabit alone; 0 and 3 expect the values already in the PHY and no write at all. Speed 9
  // ends with the same values, but through a restart.
  const Case kCases[] = {
      {.mSpeed = 0, .mAdvertised = 0x01E1, .mGigabit = 0x0300, .mRestarted = false},
      {.mSpeed = 1, .mAdvertised = 0x0061, .mGigabit = 0x0000, .mRestarted = true},
      {.mSpeed = 2, .mAdvertised = 0x01E1, .mGigabit = 0x0000, .mRestarted = true},
      {.mSpeed = 3, .mAdvertised = 0x01E1, .mGigabit = 0x0300, .mRestarted = false},
      {.mSpeed = 9, .mAdvertised = 0x01E1, .mGigabit = 0x0300, .mRestarted = true},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mSpeed);
    // A new window for each case, or the PHY would keep what the case before wrote.
    RegisterWindow lWindow(kCardMac);
    Card lCard(lWindow);
    lCard.Init0();
    lWindow.RecordWrites(true);
    lCard.Init1(lCase.mSpeed, 0);
    EXPECT_EQ(lWindow.PhyRegister(4), lCase.mAdvertised);
    EXPECT_EQ(lWindow.PhyRegister(9), lCase.mGigabit);
    EXPECT_EQ((lWindow.PhyRegister(0) & 0x0200) != 0, lCase.mRestarted);
    bool lPhyWritten = false;
    for (const RegisterWindow::Access& lAccess : lWindow.TakeWrites()) {
      // The two masked bits are the MDIC operation: 0x04000000 is a write, so reads of the PHY do
      // not count.
      if (lAccess.mOffset == Reg::MDIC && (lAccess.mValue & 0x0C000000) == 0x04000000) lPhyWritten = true;
    }
    EXPECT_EQ(lPhyWritten, lCase.mRestarted);
  }
}

TEST(Card, PhyTransactionsReportErrorsAndNeverSpinForEver) {
  RegisterWindow lWindow(kCardMac);
  Card lCard(lWindow);
  EXPECT_FALSE(lCard.WritePhyRegister(16, 0x1234));
  EXPECT_EQ(lCard.ReadPhyRegister(16), 0x1234);
  // No PHY at address 2.
  EXPECT_TRUE(lCard.WritePhyRegister(16, 0x5678, 2));
  EXPECT_EQ(lWindow.PhyRegister(16), 0x1234);
  // A PHY that never answers: the poll gives up with an error.
  lWindow.HoldMdic(true);
  EXPECT_TRUE(lCard.WritePhyRegister(16, 0x9999));
  EXPECT_EQ(lWindow.PhyRegister(16), 0x1234);
}

TEST(Card, InterruptMaskAndLink) {
  RegisterWindow lWindow(kCardMac);
  Card lCard(lWindow);
  lWindow.RecordWrites(true);
  lCard.SetInterruptMask(true);
  // Writing IMS only adds bits, so everything is masked off through IMC first; otherwise causes
  // enabled earlier would stay enabled. 0x10092 is SRPD, RXT0, RXDMT0 and TXQE: 0x10000 + 0x80 +
  // 0x10 + 0x02.
  EXPECT_EQ(lWindow.TakeWrites(), (Writes{{Reg::IMC, 0xFFFFFFFF}, {Reg::IMS, 0x10092}}));
  EXPECT_EQ(lWindow.Read(Reg::IMS), 0x10092u);
  EXPECT_EQ(lCard.DisableInterrupt(), 0u);
  EXPECT_EQ(lWindow.Read(Reg::IMS), 0u);
  EXPECT_TRUE(lCard.IsLinkPresent());
  lWindow.SetCarrier(false);
  EXPECT_FALSE(lCard.IsLinkPresent());
}

TEST(FastNicRing, ConfigDeviceWritesTheRingRegisters) {
  struct Case {
    const char* mProfile;
    uint32_t mCount, mRdlen, mRctl, mBufferBytes;
  };
  // RxBufferSize is rounded up to the next power of two the adapter supports: 4097 takes 8192,
  // 9000 takes 16384 and 300 takes 512. mBufferBytes is that size and 12 more, so 8204 or 524.
  // RCTL carries the size in bits 16 and 17, with 0x02000000 multiplying it by 16: 4096 is coded
  // as 256 with that bit. IntThreshold 0 clears 0x200, which otherwise asks for RXDMT0 at an
  // eighth of the ring.
  const Case kCases[] = {
      {.mProfile = "", .mCount = 256, .mRdlen = 4096, .mRctl = 0x06428222, .mBufferBytes = 8204},
      {.mProfile = "[Parameters/02-79-10-20-30-40]\nRxBufferQty=int:16\n",
       .mCount = 16,
       .mRdlen = 256,
       .mRctl = 0x06428222,
       .mBufferBytes = 8204},
      {.mProfile = "[Parameters/02-79-10-20-30-40]\nRxBufferSize=int:9000\nIntThreshold=int:0\n",
       .mCount = 256,
       .mRdlen = 4096,
       .mRctl = 0x06418022,
       .mBufferBytes = 16396},
      {.mProfile = "[Parameters/02-79-10-20-30-40]\nRxBufferSize=int:4097\n",
       .mCount = 256,
       .mRdlen = 4096,
       .mRctl = 0x06428222,
       .mBufferBytes = 8204},
      {.mProfile = "[Parameters/02-79-10-20-30-40]\nRxBufferSize=int:4096\n",
       .mCount = 256,
       .mRdlen = 4096,
       .mRctl = 0x06438222,
       .mBufferBytes = 4108},
      {.mProfile = "[Parameters/02-79-10-20-30-40]\nRxBufferSize=int:2048\n",
       .mCount = 256,
       .mRdlen = 4096,
       .mRctl = 0x04408222,
       .mBufferBytes = 2060},
      {.mProfile = "[Parameters/02-79-10-20-30-40]\nRxBufferSize=int:1025\n",
       .mCount = 256,
       .mRdlen = 4096,
       .mRctl = 0x04408222,
       .mBufferBytes = 2060},
      {.mProfile = "[Parameters/02-79-10-20-30-40]\nRxBufferSize=int:1024\n",
       .mCount = 256,
       .mRdlen = 4096,
       .mRctl = 0x04418222,
       .mBufferBytes = 1036},
      {.mProfile = "[Parameters/02-79-10-20-30-40]\nRxBufferSize=int:300\n",
       .mCount = 256,
       .mRdlen = 4096,
       .mRctl = 0x04428222,
       .mBufferBytes = 524},
      {.mProfile = "[Parameters/02-79-10-20-30-40]\nRxBufferSize=int:256\n",
       .mCount = 256,
       .mRdlen = 4096,
       .mRctl = 0x04438222,
       .mBufferBytes = 268},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mProfile);
    CardRig lRig(lCase.mProfile);
    EXPECT_TRUE(lRig.mParametersValid);
    EXPECT_EQ(lRig.mRing.RxBufferQty(), lCase.mCount);
    EXPECT_EQ(lRig.mRing.RxBufferBytes(), lCase.mBufferBytes);
    // Even 16 descriptors, 256 bytes, get a vector of 4096.
    EXPECT_EQ(lRig.mRing.RxDescriptorVectorSize(), std::max<size_t>(4096, lCase.mCount * 16));
    EXPECT_EQ(lRig.mWindow.Read(Reg::RDLEN), lCase.mRdlen);
    EXPECT_EQ(lRig.mWindow.Read(Reg::RDH), 0u);
    // One descriptor stays with the driver: head equal to tail would mean that the adapter has
    // none.
    EXPECT_EQ(lRig.mWindow.Read(Reg::RDT), lCase.mCount - 1);
    EXPECT_EQ(lRig.mWindow.Read(Reg::RXDCTL), 0x01011010u);
    EXPECT_EQ(lRig.mWindow.Read(Reg::RCTL), lCase.mRctl);
    EXPECT_EQ(lRig.mWindow.Read(Reg::TDLEN), 0x40000u);
    EXPECT_EQ(lRig.mWindow.Read(Reg::MTA + 4 * 127), 0u);
    uint64_t lVector = (uint64_t(lRig.mWindow.Read(Reg::RDBAH)) << 32) | lRig.mWindow.Read(Reg::RDBAL);
    EXPECT_EQ(lVector, reinterpret_cast<uintptr_t>(lRig.mRing.RxDescriptor(0)));
  }
}

TEST(FastNicRing, OutOfRangeParametersTakeTheirBoundAndAreReported) {
  CardRig lRig(
      "[Parameters/02-79-10-20-30-40]\nRxBufferQty=int:2000\nRxBufferSize=int:2048\n"
      "TxBufferSize=int:2000\nDma64KProtect=int:1\nIntThreshold=int:1\n");
  // The one value over its bound, 2000 for RxBufferQty, makes LoadParameters report false; it
  // becomes 1024 and the other values are still loaded.
  EXPECT_FALSE(lRig.mParametersValid);
  EXPECT_EQ(lRig.mRing.RxBufferQty(), 1024u);
  EXPECT_EQ(lRig.mRing.RxBufferSize(), 2048u);
  EXPECT_EQ(lRig.mRing.TxBufferSize(), 2000u);
  EXPECT_EQ(lRig.mRing.Tx().GetBufferSize(), 2000u);
  EXPECT_TRUE(lRig.mRing.Dma64KProtect());
  EXPECT_EQ(lRig.mRing.IntThreshold(), 1u);
}

TEST(FastNicRing, FramesComeOutInOrderAndBadDescriptorsAreGivenBack) {
  CardRig lRig;
  FastNicRing& lRing = lRig.mRing;
  EXPECT_EQ(lRing.LockRxBuffer(), nullptr);
  EXPECT_TRUE(lRing.EndOfFrame());
  const CardTestFrame kFirst(60, 1), kSecond(1514, 2), kTooLong(8193, 3), kLargest(8192, 4);
  lRig.mWindow.OnFrame(kFirst.View());
  lRig.mWindow.OnFrame(kSecond.View());
  // Larger than a buffer: dropped whole, nothing written into the buffer.
  lRig.mWindow.OnFrame(kTooLong.View());
  lRig.mWindow.OnFrame(kLargest.View());
  for (const CardTestFrame* lFrame : {&kFirst, &kSecond}) {
    uint8_t* lBuffer = lRing.LockRxBuffer();
    ASSERT_NE(lBuffer, nullptr);
    EXPECT_EQ(memcmp(lBuffer + FastNicRing::kFrameOffset, lFrame->mBytes.data(), lFrame->mBytes.size()), 0);
    lRing.ReleaseRxBuffer();
  }
  // The oversized frame still used descriptor 2. One call to LockRxBuffer gives that descriptor
  // back and returns nothing, although a good frame is waiting behind it; the next call finds that
  // frame.
  EXPECT_EQ(lRing.LockRxBuffer(), nullptr);
  EXPECT_TRUE(lRing.EndOfFrame());
  EXPECT_EQ(lRig.mWindow.Read(Reg::RDT), 2u);  // the descriptor just given back
  EXPECT_EQ(lRig.mWindow.DroppedFrames(), 1u);
  uint8_t* lBuffer = lRing.LockRxBuffer();
  ASSERT_NE(lBuffer, nullptr);
  EXPECT_EQ(memcmp(lBuffer + FastNicRing::kFrameOffset, kLargest.mBytes.data(), 8192), 0);
  lRing.ReleaseRxBuffer();

  // A piece of a longer frame (DD without EOP) and a descriptor with an error, written as the adapter
  // would; each leaves one trace line.
  struct Case {
    uint8_t mStatus, mErrors;
    bool mEndOfFrame;
  };
  std::vector<std::string> lTraces;
  qvp::SetTraceSink([&](const std::string& aLine) { lTraces.push_back(aLine); });
  // The three cases are refused for different reasons: no end of frame, an error byte, and a
  // further status bit, 0x10, without an error. After the first, EndOfFrame is false, which tells
  // the caller that more of the frame is to come.
  for (const Case& lCase : {Case{.mStatus = 0x01, .mErrors = 0, .mEndOfFrame = false},
                            Case{.mStatus = 0x03, .mErrors = 0x80, .mEndOfFrame = true},
                            Case{.mStatus = 0x13, .mErrors = 0, .mEndOfFrame = true}}) {
    // RDT is the descriptor given back last, so the next one to be looked at follows it: RDT is 3
    // after the four frames above, hence 4. The ring of 256 does not wrap here.
    uint32_t lIndex = lRig.mWindow.Read(Reg::RDT) + 1;
    uint8_t* lDescriptor = lRing.RxDescriptor(lIndex);
    lDescriptor[13] = lCase.mErrors;
    // The status goes in last, because DD in it is what marks the descriptor as done.
    lDescriptor[12] = lCase.mStatus;
    lTraces.clear();
    EXPECT_EQ(lRing.LockRxBuffer(), nullptr);
    EXPECT_EQ(lTraces, std::vector<std::string>{"FastNicRing::LockRxBuffer - Packet error\n"});
    EXPECT_EQ(lRing.EndOfFrame(), lCase.mEndOfFrame);
    EXPECT_EQ(lDescriptor[12], 0);
    EXPECT_EQ(lRig.mWindow.Read(Reg::RDT), lIndex);
  }
  qvp::SetTraceSink({});
}

TEST(FastNicRing, NoLinkNoTransmitBufferAndTheLockIsNotTaken) {
  CardRig lRig;
  lRig.mWindow.SetCarrier(false);
  uint32_t lTaken = lRig.mRing.TransmitLock().LockCount();
  EXPECT_EQ(lRig.mRing.LockTxBuffer(false), nullptr);
  EXPECT_EQ(lRig.mRing.TransmitLock().LockCount(), lTaken);
  // Releasing without a buffer does nothing either.
  lRig.mRing.ReleaseTxBuffer(nullptr, 60, false);
  EXPECT_EQ(lRig.mRing.TransmitLock().UnlockCount(), lTaken);
}

TEST(TxRing, HoldsAtMost16383OutstandingDescriptorsAndWithdrawsAcrossTheStart) {
  TxRing lRing;
  ASSERT_EQ(lRing.Initialize(), QV_STATUS_SUCCESS);
  lRing.Lock();
  for (uint32_t i = 0; i < TxRing::kDescriptors - 1; ++i)
    ASSERT_TRUE(lRing.AddDescriptor(0x1000 + i, 60, true));
  EXPECT_FALSE(lRing.AddDescriptor(0x1000, 60, true));
  lRing.Unlock();
  EXPECT_EQ(lRing.TailIndex(), TxRing::kDescriptors - 1);

  TxRing lOther;
  ASSERT_EQ(lOther.Initialize(), QV_STATUS_SUCCESS);
  lOther.Lock();
  ASSERT_TRUE(lOther.AddDescriptor(0x1000, 60, false));
  ASSERT_TRUE(lOther.AddDescriptor(0x2000, 60, true));
  lOther.RewardTail(5);  // lets the lock go
  // From tail 2, five steps back pass the start: (2 + 16384 - 5) % 16384 = 16381.
  EXPECT_EQ(lOther.TailIndex(), 16381);
  // Would hang if RewardTail had kept the lock.
  lOther.Lock();
  lOther.Unlock();
}

TEST(TxRing, ExternalPartsSitBetweenHeaderAndTrailer) {
  struct Case {
    uint32_t mHeaderLength, mDataSize;
    std::vector<uint32_t> mLengths;  // of the descriptors, the last one ending the frame
    std::vector<bool> mOwn;          // whether the piece is from the own buffer
  };
  // The header is capped at mDataSize: 64 and 20 give a header of 20 and no trailer. With 0 and 0
  // the own buffer adds nothing and the external part ends the frame itself; with 0 and 4 it is
  // followed by a trailer only.
  const Case kCases[] = {
      {.mHeaderLength = 42, .mDataSize = 50, .mLengths = {42, 300, 8}, .mOwn = {true, false, true}},
      {.mHeaderLength = 0, .mDataSize = 0, .mLengths = {300}, .mOwn = {false}},
      {.mHeaderLength = 42, .mDataSize = 42, .mLengths = {42, 300}, .mOwn = {true, false}},
      {.mHeaderLength = 64, .mDataSize = 20, .mLengths = {20, 300}, .mOwn = {true, false}},
      {.mHeaderLength = 0, .mDataSize = 4, .mLengths = {300, 4}, .mOwn = {false, true}},
  };
  std::vector<uint8_t> lImage(1000, 0x5A);
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(testing::Message() << lCase.mHeaderLength << "/" << lCase.mDataSize);
    // A new ring starts at descriptor 0, so its tail equals the number of descriptors the frame
    // took. The packet is still queued when the ring goes, and the ring's destructor disposes of
    // it.
    TxRing lRing;
    ASSERT_EQ(lRing.Initialize(), QV_STATUS_SUCCESS);
    auto* lPacket = static_cast<TxPacketDma*>(lRing.AllocateTxPacket());
    ASSERT_NE(lPacket, nullptr);
    lPacket->SetExternalBuffer(lCase.mHeaderLength, lImage.data(), 100, 300, nullptr);
    lPacket->SetBufferSize(lCase.mDataSize);
    EXPECT_EQ(lPacket->Send(false), TxPacket::SEND_QUEUED);
    EXPECT_EQ(lPacket->GetState(), uint32_t(TxPacketDma::kQueuedExternal));
    ASSERT_EQ(lRing.TailIndex(), lCase.mLengths.size());
    for (uint32_t i = 0; i < lCase.mLengths.size(); ++i) {
      const uint8_t* lDescriptor = lRing.Descriptor(i);
      uint64_t lAddress;
      uint16_t lLength;
      memcpy(&lAddress, lDescriptor, 8);
      memcpy(&lLength, lDescriptor + 8, 2);
      EXPECT_EQ(lLength, lCase.mLengths[i]);
      uint64_t lOwn = lPacket->BusAddress();
      if (lCase.mOwn[i]) {
        EXPECT_TRUE(lAddress == lOwn || lAddress == lOwn + lCase.mHeaderLength) << i;
      } else {
        EXPECT_EQ(lAddress, reinterpret_cast<uintptr_t>(lImage.data() + 100));
      }
      EXPECT_EQ(lDescriptor[11], i + 1 == lCase.mLengths.size() ? 0x0B : 0x0A) << i;
    }
  }
}

TEST(TxRing, AFullRingFailsTheSendAndKeepsOrReturnsThePacket) {
  TxRing lRing;
  ASSERT_EQ(lRing.Initialize(), QV_STATUS_SUCCESS);
  lRing.Lock();
  for (uint32_t i = 0; i < TxRing::kDescriptors - 1; ++i) lRing.AddDescriptor(0x1000, 60, true);
  lRing.Unlock();
  // Allocating calls Clean, but none of the descriptors is marked done, so the ring stays full.
  auto* lPacket = static_cast<TxPacketDma*>(lRing.AllocateTxPacket());
  ASSERT_NE(lPacket, nullptr);
  lPacket->SetBufferSize(60);
  EXPECT_EQ(lPacket->Send(true), TxPacket::SEND_FAILED_KEPT);
  EXPECT_EQ(lPacket->GetState(), uint32_t(TxPacketDma::kIdle));
  EXPECT_EQ(lPacket->Send(false), TxPacket::SEND_FAILED_COMPLETED);
  // Back on the idle stack: handed out again.
  EXPECT_EQ(lRing.AllocateTxPacket(), lPacket);

  // A frame with an external part is withdrawn whole.
  std::vector<uint8_t> lImage(100);
  uint16_t lTail = lRing.TailIndex();
  lPacket->SetExternalBuffer(10, lImage.data(), 0, 100, nullptr);
  lPacket->SetBufferSize(20);
  // Send reports a queued frame, as the transfer was started; the header finds no room only in the
  // callback, which withdraws the frame and returns the packet to the idle list. The tail has not
  // moved, because not even the header was added.
  EXPECT_EQ(lPacket->Send(false), TxPacket::SEND_QUEUED);
  EXPECT_EQ(lRing.TailIndex(), lTail);
  EXPECT_EQ(lPacket->GetState(), uint32_t(TxPacketDma::kIdle));
  EXPECT_EQ(lRing.AllocateTxPacket(), lPacket);
  // Taken from the list, the packet belongs to the caller; given back, it is deleted with the
  // ring.
  lRing.ReleaseTxPacket(lPacket);
}

TEST(RegisterWindowCauses, ALoneLargeFrameRaisesRxt0AfterTheDelay) {
  qvp::TestClock lClock;
  qvp::ScopedClock lScoped(lClock);
  // Built after the test clock is in place, so that the window's delay runs on it, and gone before
  // the clock is.
  CardRig lRig;
  const CardTestFrame kFrame(1000, 7);
  lRig.mWindow.OnFrame(kFrame.View());
  EXPECT_EQ(lRig.mWindow.Read(Reg::ICR), 0u);
  lClock.Advance100ns(10484);  // 0x400 x 1.024 us is 10485.76 units of 100 ns
  EXPECT_EQ(lRig.mWindow.Read(Reg::ICR), 0u);
  // The delay counts in whole units: it is due at 10485, the .76 dropped.
  lClock.Advance100ns(1);
  EXPECT_EQ(lRig.WaitForCause(Reg::RXT0), Reg::RXT0);
}

TEST(RegisterWindowCauses, ALoneSmallFrameRaisesSrpdAtOnce) {
  qvp::TestClock lClock;
  qvp::ScopedClock lScoped(lClock);
  CardRig lRig("", true);
  // Counted on the thread that raises the interrupt: the receive delay's timer raises one too.
  std::atomic<int> lInterrupts{0};
  lRig.mWindow.SetInterruptHandler([&] { ++lInterrupts; });
  const CardTestFrame kFrame(64, 7);
  lRig.mWindow.OnFrame(kFrame.View());
  EXPECT_EQ(lRig.mWindow.Read(Reg::ICR), Reg::SRPD);
  EXPECT_EQ(lInterrupts, 1);
  // With SRPD masked (a pass running) a small frame interrupts nobody, but its cause waits in ICR and
  // interrupts as soon as the pass unmasks: the receive delay may run on a clock that stands.
  lClock.AdvanceMs(2);
  // Takes the first frame's RXT0 out of ICR, so that the later reads show the second frame alone.
  lRig.WaitForCause(Reg::RXT0);
  // The timer's thread calls the handler after it raised the cause: its count comes in before the next.
  ASSERT_TRUE(qvtest::Eventually([&] { return lInterrupts.load() >= 2; }))
      << "the receive delay interrupted nobody";
  lRig.mWindow.Write(Reg::IMC, Reg::SRPD);
  lInterrupts = 0;
  lRig.mWindow.OnFrame(kFrame.View());
  EXPECT_EQ(lInterrupts, 0);
  lRig.mWindow.Write(Reg::IMS, Reg::SRPD);
  EXPECT_EQ(lInterrupts, 1);
  EXPECT_EQ(lRig.mWindow.Read(Reg::ICR), Reg::SRPD);
  // The handler refers to lInterrupts, which is destroyed before lRig, so it must be taken out
  // first.
  lRig.mWindow.SetInterruptHandler({});
}

TEST(RegisterWindowCauses, AStreamCannotPostponeRxt0) {
  qvp::TestClock lClock;
  qvp::ScopedClock lScoped(lClock);
  CardRig lRig;
  const CardTestFrame kFrame(1000, 7);
  // The frames arrive at 0, 3000, 6000 and 9000. The delay runs from the first one; if each frame
  // restarted it, it would end at 19485 and the wait below would fail.
  for (int i = 0; i < 3; ++i) {
    lRig.mWindow.OnFrame(kFrame.View());
    lClock.Advance100ns(3000);
  }
  lRig.mWindow.OnFrame(kFrame.View());
  EXPECT_EQ(lRig.mWindow.Read(Reg::ICR), 0u);
  lClock.Advance100ns(1486);  // 10486 after the first frame
  EXPECT_EQ(lRig.WaitForCause(Reg::RXT0), Reg::RXT0);
}

TEST(RegisterWindowCauses, FewFreeDescriptorsEndTheDelayEarly) {
  qvp::TestClock lClock;
  qvp::ScopedClock lScoped(lClock);
  // 16 descriptors, RXDMT0 at an eighth of them: at most 2 free.
  CardRig lRig("[Parameters/02-79-10-20-30-40]\nRxBufferQty=int:16\n");
  const CardTestFrame kFrame(1000, 7);
  // The adapter starts with 15 descriptors, as RDT is 15; 13 frames leave 2, which is 16 / 8.
  for (int i = 0; i < 13; ++i) lRig.mWindow.OnFrame(kFrame.View());
  // At the first look (a quarter of the delay) 2 are free.
  lClock.Advance100ns(2700);
  EXPECT_EQ(lRig.WaitForCause(Reg::RXT0), Reg::RXT0 | Reg::RXDMT0);
}

// A sender that goes while its frames are still in the transmitter (an engine closed right after a
// send) disowns them: done, they delete themselves instead of going back to the list that is gone.
TEST(TxRingDisown, AFrameOnItsWayGoesBackToNoOwnerOnceItsOwnerIsGone) {
  qvp::TestClock lClock;
  qvp::ScopedClock lScoped(lClock);
  CardRig lRig;
  TxRing& lRing = lRig.mRing.Tx();
  TxPacketList lOwner;
  TxPacket* lPacket = lRing.AllocateTxPacket();
  ASSERT_NE(lPacket, nullptr);
  memset(lPacket->GetBufferVirtualAddress(), 0xA5, 60);
  lPacket->SetBufferSize(60);
  // Replaces the idle list that AllocateTxPacket set as owner; it has to happen before Send, after
  // which the packet may complete.
  lPacket->SetOwner(&lOwner);
  ASSERT_EQ(lPacket->Send(false), TxPacket::SEND_QUEUED);
  // Clean takes finished packets off the pending list and has not run since Send, so the packet is
  // still there to be disowned, even if the frame has already gone out.
  lRing.Disown(&lOwner);
  EXPECT_EQ(lRig.WaitForCause(Reg::TXQE) & Reg::TXQE, Reg::TXQE);
  lRing.Clean();
  // The packet has deleted itself by now, so lPacket must not be used. The list itself lives on
  // here only so that the test can look into it.
  EXPECT_EQ(lOwner.Pop(), nullptr) << "the frame came back to an owner that is gone";
}

TEST(RegisterWindowCauses, TransmittedFramesRaiseTxqeAndCompleteTheirDescriptors) {
  qvp::TestClock lClock;
  qvp::ScopedClock lScoped(lClock);
  CardRig lRig;
  std::vector<std::string> lSent;
  std::mutex lSentLock;
  lRig.mWindow.SetFrameSentHook([&](const std::string& aError) {
    std::lock_guard<std::mutex> lGuard(lSentLock);
    lSent.push_back(aError);
  });
  uint8_t* lBuffer = lRig.mRing.LockTxBuffer(false);
  ASSERT_NE(lBuffer, nullptr);
  memset(lBuffer, 0xA5, 60);
  lRig.mRing.ReleaseTxBuffer(lBuffer, 60, false);
  EXPECT_EQ(lRig.WaitForCause(Reg::TXQE) & Reg::TXQE, Reg::TXQE);
  EXPECT_EQ(lRig.mWindow.Read(Reg::TDH), 1u);
  EXPECT_EQ(lRig.mRing.Tx().Descriptor(0)[12], Reg::TX_DD);
  // The next allocation reclaims the descriptor and hands out the same packet.
  uint8_t* lAgain = lRig.mRing.LockTxBuffer(false);
  EXPECT_EQ(lAgain, lBuffer);
  EXPECT_EQ(lRig.mRing.Tx().CleanIndex(), 1);
  // A length of 0 gives the buffer back without sending: lSent holds a single entry below.
  lRig.mRing.ReleaseTxBuffer(lAgain, 0, false);
  // Removed before lSent is read without the lock.
  lRig.mWindow.SetFrameSentHook({});
  EXPECT_EQ(lSent, std::vector<std::string>{""});
}
