// The rings over a real wire: a veth pair between two network namespaces of the test's own, the
// adapter's side owned through the register window's packet port, the far end a raw socket. Needs
// root (skipped otherwise).
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <qvp/clock.h>
#include <qvp/last_error.h>
#include <qvp/token.h>
#include <qvp/trace.h>
#include <qvp/waitable.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver_profile.h"
#include "Card.h"
#include "DriverIoctl.h"
#include "FastNicAdapter.h"
#include "FastNicDevice.h"
#include "FastNicRing.h"
#include "receiver_test_stream.h"
#include "net_lab.h"

namespace {

using WireBytes = std::vector<uint8_t>;

const uint8_t kWireHostMac[6] = {0x02, 0x79, 0x00, 0x00, 0x00, 0x01};
const uint8_t kWirePeerMac[6] = {0x02, 0x79, 0x00, 0x00, 0x00, 0x02};
constexpr const char* kWireHost = "qv79h";
constexpr const char* kWirePeer = "qv79p";
constexpr uint16_t kWireTestType = 0x88B5;  // the peer's frames to read back

// A frame from aFrom to aTo of aSize bytes: the type, a 4-byte number, then a pattern from it.
WireBytes WireFrame(const uint8_t aTo[6], const uint8_t aFrom[6], uint16_t aType, size_t aSize,
                    uint32_t aNumber) {
  WireBytes lFrame(aSize);
  memcpy(lFrame.data(), aTo, 6);
  memcpy(lFrame.data() + 6, aFrom, 6);
  lFrame[12] = uint8_t(aType >> 8);
  lFrame[13] = uint8_t(aType);
  memcpy(lFrame.data() + 14, &aNumber, 4);
  for (size_t i = 18; i < aSize; ++i) lFrame[i] = uint8_t(aNumber * 7 + i);
  return lFrame;
}

// The far end of the wire: a packet socket on the peer's interface.
class WirePeer {
 public:
  explicit WirePeer(qvtest::NetNamespace& aNamespace) {
    aNamespace.Run([&] {
      mSocket = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
      sockaddr_ll lAddress = {};
      lAddress.sll_family = AF_PACKET;
      lAddress.sll_protocol = htons(ETH_P_ALL);
      lAddress.sll_ifindex = int(if_nametoindex(kWirePeer));
      if (mSocket >= 0 && bind(mSocket, reinterpret_cast<sockaddr*>(&lAddress), sizeof(lAddress)) != 0) {
        close(mSocket);
        mSocket = -1;
      }
    });
  }
  ~WirePeer() {
    if (mSocket >= 0) close(mSocket);
  }
  bool Valid() const { return mSocket >= 0; }
  bool Send(const WireBytes& aFrame) {
    return send(mSocket, aFrame.data(), aFrame.size(), 0) == ssize_t(aFrame.size());
  }
  // The next frame of the test's type sent to the peer, waiting at most 10 s; empty when none came.
  WireBytes Receive() {
    auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < lEnd) {
      pollfd lPoll = {mSocket, POLLIN, 0};
      if (poll(&lPoll, 1, 100) <= 0) continue;
      WireBytes lFrame(16384);
      sockaddr_ll lFrom = {};
      socklen_t lLength = sizeof(lFrom);
      ssize_t lSize =
          recvfrom(mSocket, lFrame.data(), lFrame.size(), 0, reinterpret_cast<sockaddr*>(&lFrom), &lLength);
      if (lSize < 14 || lFrom.sll_pkttype == PACKET_OUTGOING) continue;
      lFrame.resize(size_t(lSize));
      if (memcmp(lFrame.data(), kWirePeerMac, 6) == 0 && (lFrame[12] << 8 | lFrame[13]) == kWireTestType) {
        return lFrame;
      }
    }
    return {};
  }

 private:
  int mSocket = -1;
};

class RingWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces and packet sockets";
    ASSERT_TRUE(mHost.Valid()) << mHost.Error();
    ASSERT_TRUE(mPeerSpace.Valid()) << mPeerSpace.Error();
    std::string lError;
    mHost.Run([&] {
      lError = qvtest::AddVethPair(kWireHost, kWireHostMac, kWirePeer, kWirePeerMac, mPeerSpace);
      if (lError.empty()) lError = qvtest::BringUp(kWireHost, 9100);
    });
    ASSERT_EQ(lError, "");
    mPeerSpace.Run([&] {
      lError = qvtest::BringUp(kWirePeer, 9100);
      if (lError.empty()) lError = qvtest::WaitUntilRunning(kWirePeer);
    });
    ASSERT_EQ(lError, "");
    mHost.Run([&] {
      lError = qvtest::WaitUntilRunning(kWireHost);
      if (lError.empty()) mWindow = RegisterWindow::Open(kWireHost, lError);
    });
    if (mWindow == nullptr && lError.find("egress") != std::string::npos) {
      GTEST_SKIP() << "the kernel cannot own an interface here: " << lError;
    }
    ASSERT_NE(mWindow, nullptr) << lError;
    mCard = std::make_unique<Card>(*mWindow);
    mRing = std::make_unique<FastNicRing>(*mWindow, *mCard);
    mCard->Init0();
    uint8_t lAddress[6];
    mCard->GetEthernetAddress(lAddress);
    EXPECT_EQ(memcmp(lAddress, kWireHostMac, 6), 0);
    mCard->Init1(0, 0);
    mRing->LoadParameters("02-79-00-00-00-01");
    ASSERT_EQ(mRing->AllocMemory(), QV_STATUS_SUCCESS);
    mRing->ConfigDevice();
    mWindow->Write(Reg::TCTL, 0x010400FA);
    mWindow->Write(Reg::CTRL, mCard->CtrlShadow());
    mCard->SetInterruptMask(false);
    mPeer = std::make_unique<WirePeer>(mPeerSpace);
    ASSERT_TRUE(mPeer->Valid()) << strerror(errno);
  }

  // The next frame out of the receive ring, waiting (bounded) for it.
  WireBytes NextReceived(size_t aSize) {
    auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < lEnd) {
      uint8_t* lBuffer = mRing->LockRxBuffer();
      if (lBuffer == nullptr) {
        std::this_thread::yield();
        continue;
      }
      WireBytes lFrame(lBuffer + FastNicRing::kFrameOffset, lBuffer + FastNicRing::kFrameOffset + aSize);
      mRing->ReleaseRxBuffer();
      return lFrame;
    }
    return {};
  }

  qvtest::DriverProfile mProfile{"[Parameters/02-79-00-00-00-01]\nRxBufferQty=int:1024\n"};
  // For the tests that install it: it outlives the window, whose port thread reads the clock in force
  // until the window is gone.
  qvp::TestClock mTestClock;
  qvtest::NetNamespace mHost;
  qvtest::NetNamespace mPeerSpace;
  std::unique_ptr<RegisterWindow> mWindow;
  std::unique_ptr<Card> mCard;
  std::unique_ptr<FastNicRing> mRing;
  std::unique_ptr<WirePeer> mPeer;
};

TEST_F(RingWireTest, ThePeersFramesComeOutOfTheReceiveRingInOrder) {
  constexpr uint32_t kCount = 1000;
  for (uint32_t i = 0; i < kCount; ++i) {
    ASSERT_TRUE(mPeer->Send(WireFrame(kWireHostMac, kWirePeerMac, ETH_P_IP, 60 + i % 1400, i)));
  }
  for (uint32_t i = 0; i < kCount; ++i) {
    WireBytes lExpected = WireFrame(kWireHostMac, kWirePeerMac, ETH_P_IP, 60 + i % 1400, i);
    ASSERT_EQ(NextReceived(lExpected.size()), lExpected) << "frame " << i;
  }
  EXPECT_EQ(mWindow->DroppedFrames(), 0u);
}

TEST_F(RingWireTest, AFrameLongerThanAReceiveBufferIsDroppedWhole) {
  const WireBytes kLong = WireFrame(kWireHostMac, kWirePeerMac, ETH_P_IP, 9000, 1);
  const WireBytes kShort = WireFrame(kWireHostMac, kWirePeerMac, ETH_P_IP, 100, 2);
  ASSERT_TRUE(mPeer->Send(kLong));
  ASSERT_TRUE(mPeer->Send(kShort));
  // The long frame's descriptor is given back on the way.
  WireBytes lFrame;
  auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (lFrame.empty() && std::chrono::steady_clock::now() < lEnd) {
    if (uint8_t* lBuffer = mRing->LockRxBuffer()) {
      lFrame.assign(lBuffer + FastNicRing::kFrameOffset, lBuffer + FastNicRing::kFrameOffset + kShort.size());
      mRing->ReleaseRxBuffer();
    }
  }
  EXPECT_EQ(lFrame, kShort);
  EXPECT_EQ(mWindow->DroppedFrames(), 1u);
  EXPECT_EQ(mWindow->Read(Reg::RDT), 1u);
}

// Waits (bounded) until aDone holds; false when it never did.
template <typename Condition>
bool WaitUntil(Condition aDone) {
  auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!aDone()) {
    if (std::chrono::steady_clock::now() >= lEnd) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST_F(RingWireTest, FramesFindingNoDescriptorWaitInThePortInsteadOfBeingLost) {
  auto Frame = [](uint32_t i) { return WireFrame(kWireHostMac, kWirePeerMac, ETH_P_IP, 60 + i % 1400, i); };
  // Every descriptor filled and none given back...
  uint32_t lSent = 0;
  for (; lSent < mRing->RxBufferQty(); ++lSent) ASSERT_TRUE(mPeer->Send(Frame(lSent)));
  ASSERT_TRUE(WaitUntil([&] { return mWindow->Read(Reg::RDH) == mWindow->Read(Reg::RDT); }));
  // ...then more frames: they wait until the driver has descriptors again.
  for (const uint32_t lEnd = lSent + 300; lSent < lEnd; ++lSent) ASSERT_TRUE(mPeer->Send(Frame(lSent)));
  for (uint32_t i = 0; i < lSent; ++i) {
    WireBytes lExpected = Frame(i);
    ASSERT_EQ(NextReceived(lExpected.size()), lExpected) << "frame " << i;
  }
  EXPECT_EQ(mWindow->DroppedFrames(), 0u);
}

TEST_F(RingWireTest, FramesAreReadInThePortsSlotsWhichGoBackWhenTheDescriptorsDo) {
  // More frames than the port's ring has slots, in rounds that each fill a good part of it.
  constexpr uint32_t kRounds = 6, kPerRound = 500;
  for (uint32_t lRound = 0; lRound < kRounds; ++lRound) {
    for (uint32_t i = lRound * kPerRound; i < (lRound + 1) * kPerRound; ++i) {
      ASSERT_TRUE(mPeer->Send(WireFrame(kWireHostMac, kWirePeerMac, ETH_P_IP, 100 + i % 1300, i)));
    }
    for (uint32_t i = lRound * kPerRound; i < (lRound + 1) * kPerRound; ++i) {
      // The frame is where the descriptor's own buffer is not: in the slot it borrowed.
      ASSERT_TRUE(WaitUntil([&] { return mWindow->Read(Reg::RDH) != mRing->RxDescriptorIndex(); }));
      EXPECT_NE(mWindow->LentFrame(mRing->RxDescriptorIndex()), nullptr) << "frame " << i;
      WireBytes lExpected = WireFrame(kWireHostMac, kWirePeerMac, ETH_P_IP, 100 + i % 1300, i);
      ASSERT_EQ(NextReceived(lExpected.size()), lExpected) << "frame " << i;
    }
  }
  EXPECT_EQ(mWindow->DroppedFrames(), 0u);
}

TEST_F(RingWireTest, FramesWithinTheReceiveDelayComeOnOneInterruptWhenTheDelayEnds) {
  qvp::TestClock& lClock = mTestClock;
  qvp::ScopedClock lScoped(lClock);
  std::atomic<int> lInterrupts = 0;
  mWindow->SetInterruptHandler([&] { ++lInterrupts; });
  mCard->SetRxIntDelay(0x400);
  auto Frame = [](uint32_t i) { return WireFrame(kWireHostMac, kWirePeerMac, ETH_P_IP, 100, i); };
  // The first frame starts the delay; the others reach their descriptors while it runs.
  for (uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(mPeer->Send(Frame(i)));
  ASSERT_TRUE(WaitUntil([&] { return mWindow->Read(Reg::RDH) == 10; }));
  EXPECT_EQ(lInterrupts, 0);
  lClock.Advance100ns(10486);  // 0x400 x 1.024 us
  EXPECT_TRUE(WaitUntil([&] { return lInterrupts == 1; }));
  EXPECT_EQ(mWindow->Read(Reg::ICR), Reg::RXT0);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(NextReceived(100), Frame(i));
  mWindow->SetInterruptHandler({});
}

TEST_F(RingWireTest, ASmallFramesInterruptWaitsForTheEndOfThePortsPassAndRunsThere) {
  std::atomic<int> lElsewhere = 0, lOnPort = 0;
  mWindow->SetInterruptHandler([&] { ++lElsewhere; }, [&] { ++lOnPort; });
  mWindow->Write(Reg::RSRPD, 512);
  mCard->SetInterruptMask(true);
  mCard->SetRxIntDelay(0x400);
  auto Frame = [](uint32_t i) { return WireFrame(kWireHostMac, kWirePeerMac, ETH_P_IP, 100, i); };
  // The first frame's delay runs out at a pass of the port's thread: from then on the window knows it.
  ASSERT_TRUE(mPeer->Send(Frame(0)));
  ASSERT_TRUE(WaitUntil([&] { return lOnPort >= 1; })) << "no interrupt at the end of the receive delay";
  lElsewhere = 0;
  const int lBefore = lOnPort;
  // Small frames interrupt at once, but on the thread that took them, after it took the rest.
  for (uint32_t i = 1; i <= 5; ++i) ASSERT_TRUE(mPeer->Send(Frame(i)));
  ASSERT_TRUE(WaitUntil([&] { return mWindow->Read(Reg::RDH) == 6; }));
  EXPECT_TRUE(WaitUntil([&] { return lOnPort > lBefore; })) << "the small frames raised no interrupt";
  EXPECT_EQ(lElsewhere, 0);
  mWindow->SetInterruptHandler({});
}

TEST_F(RingWireTest, FramesFromTheTransmitBufferArriveByteExact) {
  std::vector<WireBytes> lSent;
  for (size_t lSize : {60, 1514, 4096}) {
    WireBytes lFrame = WireFrame(kWirePeerMac, kWireHostMac, kWireTestType, lSize, uint32_t(lSize));
    uint8_t* lBuffer = mRing->LockTxBuffer(false);
    ASSERT_NE(lBuffer, nullptr);
    memcpy(lBuffer, lFrame.data(), lFrame.size());
    mRing->ReleaseTxBuffer(lBuffer, uint32_t(lFrame.size()), false);
    lSent.push_back(lFrame);
  }
  for (const WireBytes& lFrame : lSent) EXPECT_EQ(mPeer->Receive(), lFrame);
}

// Faults on the way out: the filter drops frame 1, duplicates frame 2, holds frame 3 until the next
// frame has gone and frame 5 for a while; the others pass as they are.
TEST_F(RingWireTest, TheTransmitFilterDropsDuplicatesAndHoldsFrames) {
  using Verdict = RegisterWindow::TransmitVerdict;
  mWindow->SetTransmitFilter([](const uint8_t* aHead, uint32_t aSize) {
    Verdict lVerdict;
    uint32_t lNumber = 0;
    if (aSize >= 18) memcpy(&lNumber, aHead + 14, 4);
    if (lNumber == 1) lVerdict.mKind = Verdict::kDrop;
    if (lNumber == 2) lVerdict.mKind = Verdict::kDuplicate;
    if (lNumber == 3 || lNumber == 5) lVerdict.mKind = Verdict::kHold;
    lVerdict.mAfterNext = lNumber == 3;
    // Frame 3 waits for frame 4 however slowly the test writes it.
    lVerdict.mHold = std::chrono::milliseconds(lNumber == 5 ? 30 : lNumber == 3 ? 5000 : 0);
    return lVerdict;
  });
  for (uint32_t i = 0; i < 6; ++i) {
    WireBytes lFrame = WireFrame(kWirePeerMac, kWireHostMac, kWireTestType, 100, i);
    uint8_t* lBuffer = mRing->LockTxBuffer(false);
    ASSERT_NE(lBuffer, nullptr);
    memcpy(lBuffer, lFrame.data(), lFrame.size());
    mRing->ReleaseTxBuffer(lBuffer, uint32_t(lFrame.size()), false);
  }
  for (uint32_t lNumber : {0u, 2u, 2u, 4u, 3u, 5u}) {
    EXPECT_EQ(mPeer->Receive(), WireFrame(kWirePeerMac, kWireHostMac, kWireTestType, 100, lNumber))
        << "frame " << lNumber;
  }
  mWindow->SetTransmitFilter({});
}

TEST_F(RingWireTest, FramesWithAnExternalPartArriveByteExact) {
  const WireBytes kHeader = WireFrame(kWirePeerMac, kWireHostMac, kWireTestType, 42, 9);
  WireBytes lImage(5000);
  for (size_t i = 0; i < lImage.size(); ++i) lImage[i] = uint8_t(i * 13);
  const uint8_t kTrailer[6] = {0xDE, 0xAD, 0xBE, 0xEF, 0x79, 0x79};

  struct Locked : ILockable {
    void Lock() override { ++mLocks; }
    void Unlock() override { ++mUnlocks; }
    int mLocks = 0, mUnlocks = 0;
  } lLock;
  TxRing& lRing = mRing->Tx();
  auto* lPacket = static_cast<TxPacketDma*>(lRing.AllocateTxPacket());
  ASSERT_NE(lPacket, nullptr);
  memcpy(lPacket->GetBufferVirtualAddress(), kHeader.data(), kHeader.size());
  memcpy(lPacket->GetBufferVirtualAddress() + kHeader.size(), kTrailer, sizeof(kTrailer));
  lPacket->SetExternalBuffer(uint32_t(kHeader.size()), lImage.data(), 1000, 3000, &lLock);
  lPacket->SetBufferSize(uint32_t(kHeader.size() + sizeof(kTrailer)));
  ASSERT_EQ(lPacket->Send(false), TxPacket::SEND_QUEUED);

  WireBytes lExpected = kHeader;
  lExpected.insert(lExpected.end(), lImage.begin() + 1000, lImage.begin() + 4000);
  lExpected.insert(lExpected.end(), std::begin(kTrailer), std::end(kTrailer));
  EXPECT_EQ(mPeer->Receive(), lExpected);
  // Reclaimed by the next allocation: the external memory is let go and the packet is reused.
  auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (mWindow->Read(Reg::TDH) != mWindow->Read(Reg::TDT) && std::chrono::steady_clock::now() < lEnd) {
    std::this_thread::yield();
  }
  EXPECT_EQ(lRing.AllocateTxPacket(), lPacket);
  EXPECT_EQ(lLock.mLocks, 1);
  EXPECT_EQ(lLock.mUnlocks, 1);
  lRing.ReleaseTxPacket(lPacket);
}

TEST_F(RingWireTest, MulticastSlotsAreTheGroupsTheAdapterHears) {
  const uint8_t kGroup[6] = {0x01, 0x00, 0x5E, 0x4F, 0x00, 0x01};
  auto SendGroupThenMarker = [&](uint32_t aNumber) {
    ASSERT_TRUE(mPeer->Send(WireFrame(kGroup, kWirePeerMac, ETH_P_IP, 80, aNumber)));
    ASSERT_TRUE(mPeer->Send(WireFrame(kWireHostMac, kWirePeerMac, ETH_P_IP, 70, aNumber + 1)));
  };
  // Not joined: only the unicast marker behind the group's frame arrives.
  SendGroupThenMarker(10);
  EXPECT_EQ(NextReceived(70), WireFrame(kWireHostMac, kWirePeerMac, ETH_P_IP, 70, 11));
  // Slot 3 valid with the group: its frames arrive, in order before the marker.
  mWindow->Write(Reg::RAL0 + 8 * 3, 0x4F5E0001);
  mWindow->Write(Reg::RAH0 + 8 * 3, 0x0100 | Reg::RAH_AV);
  SendGroupThenMarker(20);
  EXPECT_EQ(NextReceived(80), WireFrame(kGroup, kWirePeerMac, ETH_P_IP, 80, 20));
  EXPECT_EQ(NextReceived(70), WireFrame(kWireHostMac, kWirePeerMac, ETH_P_IP, 70, 21));
  // The slot cleared: left again.
  mWindow->Write(Reg::RAH0 + 8 * 3, 0x0100);
  SendGroupThenMarker(30);
  EXPECT_EQ(NextReceived(70), WireFrame(kWireHostMac, kWirePeerMac, ETH_P_IP, 70, 31));
}

// The adapter at work over the wire: its engine thread answers the peer by itself. The adapter's
// interface has no address; the driver's host address is the name server's, the peer is 192.168.2.20.
const uint8_t kEwHostMac[6] = {0x02, 0x81, 0x00, 0x00, 0x00, 0x01};
const uint8_t kEwPeerMac[6] = {0x02, 0x81, 0x00, 0x00, 0x00, 0x20};
constexpr const char* kEwHost = "qv81h";
constexpr const char* kEwPeer = "qv81p";
const IP::IPAddress kEwHostIp = {{192, 168, 2, 1}};
const IP::IPAddress kEwPeerIp = {{192, 168, 2, 20}};

// The peer: a packet socket on its interface that reads what the adapter sends.
class EwPeer {
 public:
  explicit EwPeer(qvtest::NetNamespace& aNamespace) {
    aNamespace.Run([&] {
      mSocket = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
      sockaddr_ll lAddress = {};
      lAddress.sll_family = AF_PACKET;
      lAddress.sll_protocol = htons(ETH_P_ALL);
      lAddress.sll_ifindex = int(if_nametoindex(kEwPeer));
      if (mSocket >= 0 && bind(mSocket, reinterpret_cast<sockaddr*>(&lAddress), sizeof(lAddress)) != 0) {
        close(mSocket);
        mSocket = -1;
      }
    });
  }
  ~EwPeer() {
    if (mSocket >= 0) close(mSocket);
  }
  bool Valid() const { return mSocket >= 0; }
  bool Send(const WireBytes& aFrame) {
    return send(mSocket, aFrame.data(), aFrame.size(), 0) == ssize_t(aFrame.size());
  }
  // The next frame the adapter sent, waiting at most 10 s; empty when none came.
  WireBytes Receive() {
    auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < lEnd) {
      pollfd lPoll = {mSocket, POLLIN, 0};
      if (poll(&lPoll, 1, 100) <= 0) continue;
      WireBytes lFrame(16384);
      sockaddr_ll lFrom = {};
      socklen_t lLength = sizeof(lFrom);
      ssize_t lSize =
          recvfrom(mSocket, lFrame.data(), lFrame.size(), 0, reinterpret_cast<sockaddr*>(&lFrom), &lLength);
      if (lSize < 14 || lFrom.sll_pkttype == PACKET_OUTGOING) continue;
      lFrame.resize(size_t(lSize));
      // Only what the driver sends: IPv4 and ARP (not the system's IPv6 chatter before the port owns
      // the interface).
      const uint16_t lType = uint16_t(lFrame[12] << 8 | lFrame[13]);
      if (memcmp(lFrame.data() + 6, kEwHostMac, 6) == 0 && (lType == ETH_P_IP || lType == ETH_P_ARP)) {
        return lFrame;
      }
    }
    return {};
  }

 private:
  int mSocket = -1;
};

WireBytes EwArpRequest(const IP::IPAddress& aTarget) {
  WireBytes lFrame(60);
  Ethernet::EthAddress lPeer;
  memcpy(lPeer.mBytes, kEwPeerMac, 6);
  ARP(lFrame.data()).Init(ARP::ARP_REQUEST, lPeer, kEwPeerIp, aTarget);
  return lFrame;
}

WireBytes EwEcho(uint8_t aCode, uint16_t aSequence, const uint8_t aHostMac[6] = kEwHostMac) {
  WireBytes lFrame(14 + 20 + 8 + 8);
  Ethernet::EthAddress lPeer, lHost;
  memcpy(lPeer.mBytes, kEwPeerMac, 6);
  memcpy(lHost.mBytes, aHostMac, 6);
  IP lIp(lFrame.data());
  lIp.Init(lPeer, lHost, kEwPeerIp, kEwHostIp, IP::PROTOCOL_ICMP, 16, 64, nullptr, 0);
  uint8_t* lMessage = lIp.GetIPData();
  const uint8_t kBody[16] = {
      8,   aCode, 0,   0,   0x81, 0x81, uint8_t(aSequence >> 8), uint8_t(aSequence), 'e', 'n',
      'g', 'i',   'n', 'e', '8',  '1'};
  memcpy(lMessage, kBody, sizeof(kBody));
  ICMP(lFrame.data()).ComputeIcmpCheckSum();
  return lFrame;
}

WireBytes EwUdp(uint16_t aPort, const uint8_t aHostMac[6] = kEwHostMac) {
  WireBytes lFrame(14 + 20 + 8 + 8);
  Ethernet::EthAddress lPeer, lHost;
  memcpy(lPeer.mBytes, kEwPeerMac, 6);
  memcpy(lHost.mBytes, aHostMac, 6);
  UDP lUdp(lFrame.data());
  lUdp.Init(lPeer, lHost, kEwPeerIp, kEwHostIp, 3956, aPort, 8);
  memcpy(lUdp.GetUDPData(), "qv81qv81", 8);
  return lFrame;
}

class EngineWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces and packet sockets";
    ASSERT_TRUE(mHost.Valid()) << mHost.Error();
    ASSERT_TRUE(mPeerSpace.Valid()) << mPeerSpace.Error();
    std::string lError;
    mHost.Run([&] {
      lError = qvtest::AddVethPair(kEwHost, kEwHostMac, kEwPeer, kEwPeerMac, mPeerSpace);
      if (lError.empty()) lError = qvtest::BringUp(kEwHost);
    });
    ASSERT_EQ(lError, "");
    mPeerSpace.Run([&] {
      lError = qvtest::BringUp(kEwPeer);
      if (lError.empty()) lError = qvtest::WaitUntilRunning(kEwPeer);
    });
    ASSERT_EQ(lError, "");
    std::unique_ptr<RegisterWindow> lWindow;
    mHost.Run([&] {
      lError = qvtest::WaitUntilRunning(kEwHost);
      if (lError.empty()) lWindow = RegisterWindow::Open(kEwHost, lError);
    });
    if (lWindow == nullptr && lError.find("egress") != std::string::npos) {
      GTEST_SKIP() << "the kernel cannot own an interface here: " << lError;
    }
    ASSERT_NE(lWindow, nullptr) << lError;
    mPeer = std::make_unique<EwPeer>(mPeerSpace);
    ASSERT_TRUE(mPeer->Valid()) << strerror(errno);
    mWindow = std::move(lWindow);
    mCard = std::make_unique<Card>(*mWindow);
    mRing = std::make_unique<FastNicRing>(*mWindow, *mCard);
    mAdapter = std::make_unique<FastNicAdapter>(*mWindow, *mCard, *mRing, mNames,
                                                FastNicAdapter::KeyOf(kEwHostMac), mOptions, mHooks);
    ASSERT_EQ(mAdapter->Start(), QV_STATUS_SUCCESS);
  }
  // Everything that runs threads goes here, before the members of derived fixtures (a test clock)
  // that those threads read.
  void TearDown() override {
    mAdapter.reset();
    mRing.reset();
    mCard.reset();
    mWindow.reset();
  }

  qvtest::DriverProfile mProfile{
      "[Parameters/02-81-00-00-00-01]\nDHCPEnabled=int:1\nAddress=text:192.168.2.1\n"
      "[Parameters/02-81-00-00-00-01/Table]\n02-81-00-00-00-20=text:192.168.2.20\n"};
  qvtest::NetNamespace mHost;
  qvtest::NetNamespace mPeerSpace;
  // The groups the connections have joined, asked for at each query.
  std::mutex mGroupLock;
  std::vector<uint32_t> mGroups;
  ReceiveDispatch::Hooks mHooks{.mJoinedGroups = [this] {
    std::lock_guard<std::mutex> lGuard(mGroupLock);
    return mGroups;
  }};
  FastNicAdapter::Options mOptions{.mPoll100ns = 10 * 10000};
  std::unique_ptr<EwPeer> mPeer;
  std::unique_ptr<RegisterWindow> mWindow;
  std::unique_ptr<Card> mCard;
  std::unique_ptr<FastNicRing> mRing;
  NameServer mNames;
  std::unique_ptr<FastNicAdapter> mAdapter;
};

TEST_F(EngineWireTest, ArpRequestsForTheHostAddressOnlyAreAnswered) {
  // The adapter runs with its receive delay (0x400 units of 1.024 us): the answer comes all the same.
  EXPECT_EQ(mWindow->Read(Reg::RDTR), 0x400u);
  ASSERT_TRUE(mPeer->Send(EwArpRequest({{192, 168, 2, 99}})));
  ASSERT_TRUE(mPeer->Send(EwArpRequest(kEwHostIp)));
  // The first frame back answers the second request: the first got none.
  const WireBytes kGolden = {
      0x02, 0x81, 0x00, 0x00, 0x00, 0x20, 0x02, 0x81, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06,  //
      0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x02,                                      //
      0x02, 0x81, 0x00, 0x00, 0x00, 0x01, 192,  168,  2,    1,                             //
      0x02, 0x81, 0x00, 0x00, 0x00, 0x20, 192,  168,  2,    20,                            //
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0};
  EXPECT_EQ(mPeer->Receive(), kGolden);
}

TEST_F(EngineWireTest, EchoAndPortRulesOverTheWire) {
  ASSERT_TRUE(mPeer->Send(EwEcho(1, 1)));
  ASSERT_TRUE(mPeer->Send(EwUdp(68)));
  ASSERT_TRUE(mPeer->Send(EwEcho(0, 2)));
  WireBytes lReply = mPeer->Receive();
  ASSERT_EQ(lReply.size(), 50u) << "the echo with code 1 and the datagram to port 68 get nothing";
  EXPECT_EQ(lReply[34], 0) << "echo reply";
  EXPECT_EQ(lReply[41], 2) << "to the second request";
  EXPECT_EQ(0, memcmp(lReply.data() + 26, kEwHostIp.mBytes, 4));

  const WireBytes kOffending = EwUdp(2);
  ASSERT_TRUE(mPeer->Send(kOffending));
  WireBytes lError = mPeer->Receive();
  ASSERT_EQ(lError.size(), 70u);
  EXPECT_EQ(lError[34], 3);
  EXPECT_EQ(lError[35], 3);
  EXPECT_EQ(0, memcmp(lError.data() + 42, kOffending.data() + 14, 28)) << "it quotes the datagram";
}

// Sends aJunk datagrams to closed ports of the host at aHostMac, then an echo request, from a packet
// socket on the peer's interface in aPeerSpace: the port-unreachables the host sent before the echo
// reply, or -1 when no reply came within 10 s.
int PortUnreachablesForJunk(qvtest::NetNamespace& aPeerSpace, const char* aPeer, const uint8_t aHostMac[6],
                            int aJunk) {
  int lSocket = -1;
  aPeerSpace.Run([&] {
    lSocket = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll lAddress = {};
    lAddress.sll_family = AF_PACKET;
    lAddress.sll_protocol = htons(ETH_P_ALL);
    lAddress.sll_ifindex = int(if_nametoindex(aPeer));
    if (lSocket >= 0 && bind(lSocket, reinterpret_cast<sockaddr*>(&lAddress), sizeof(lAddress)) != 0) {
      close(lSocket);
      lSocket = -1;
    }
  });
  if (lSocket < 0) return -1;
  // Reads what the host sends until the echo reply numbered aSequence: the port-unreachables before it.
  auto lUntilReply = [&](uint16_t aSequence) {
    int lErrors = 0;
    const auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < lEnd) {
      pollfd lPoll = {lSocket, POLLIN, 0};
      if (poll(&lPoll, 1, 100) <= 0) continue;
      WireBytes lFrame(2048);
      sockaddr_ll lFrom = {};
      socklen_t lLength = sizeof(lFrom);
      const ssize_t lSize =
          recvfrom(lSocket, lFrame.data(), lFrame.size(), 0, reinterpret_cast<sockaddr*>(&lFrom), &lLength);
      if (lSize < 42 || lFrom.sll_pkttype == PACKET_OUTGOING || memcmp(lFrame.data() + 6, aHostMac, 6) != 0 ||
          lFrame[12] != 0x08 || lFrame[13] != 0x00 || lFrame[23] != IP::PROTOCOL_ICMP)
        continue;
      if (lFrame[34] == 3 && lFrame[35] == 3) ++lErrors;
      if (lFrame[34] == 0 && (lFrame[40] << 8 | lFrame[41]) == aSequence) return lErrors;
    }
    return -1;
  };
  auto lSend = [&](const WireBytes& aFrame) { return send(lSocket, aFrame.data(), aFrame.size(), 0) > 0; };
  int lErrors = -1;
  // A first echo lets the host learn the peer's address, so that no answer waits for it.
  if (lSend(EwEcho(0, 1, aHostMac)) && lUntilReply(1) >= 0) {
    bool lSent = true;
    for (int i = 0; i < aJunk && lSent; ++i) lSent = lSend(EwUdp(uint16_t(4000 + i % 100), aHostMac));
    if (lSent && lSend(EwEcho(0, 2, aHostMac))) lErrors = lUntilReply(2);
  }
  close(lSocket);
  return lErrors;
}

// Junk datagrams to ports nobody holds, from the device's address: the driver answers a few of them,
// of the order the system answers for its own closed ports, not one each.
TEST_F(EngineWireTest, JunkToClosedPortsGetsAsFewAnswersAsFromTheSystem) {
  constexpr int kJunk = 2000;
  const int lDriver = PortUnreachablesForJunk(mPeerSpace, kEwPeer, kEwHostMac, kJunk);
  ASSERT_GE(lDriver, 0) << "the driver did not answer the echo after the junk";

  // The system's own stack, on a pair of its own: host 192.168.2.1, peer 192.168.2.20.
  const uint8_t kSystemHostMac[6] = {0x02, 0x81, 0x00, 0x00, 0x01, 0x01};
  qvtest::NetNamespace lSystemHost, lSystemPeer;
  ASSERT_TRUE(lSystemHost.Valid()) << lSystemHost.Error();
  ASSERT_TRUE(lSystemPeer.Valid()) << lSystemPeer.Error();
  std::string lError;
  lSystemHost.Run([&] {
    lError = qvtest::AddVethPair("qv81s", kSystemHostMac, kEwPeer, kEwPeerMac, lSystemPeer);
    if (lError.empty()) lError = qvtest::ConfigureInterface("qv81s", "192.168.2.1", "255.255.255.0", true);
  });
  ASSERT_EQ("", lError);
  lSystemPeer.Run([&] {
    lError = qvtest::ConfigureInterface(kEwPeer, "192.168.2.20", "255.255.255.0", true);
    if (lError.empty()) lError = qvtest::WaitUntilRunning(kEwPeer);
  });
  ASSERT_EQ("", lError);
  lSystemHost.Run([&] { lError = qvtest::WaitUntilRunning("qv81s"); });
  ASSERT_EQ("", lError);
  const int lSystem = PortUnreachablesForJunk(lSystemPeer, kEwPeer, kSystemHostMac, kJunk);
  ASSERT_GE(lSystem, 0) << "the system did not answer the echo after the junk";

  RecordProperty("driver", lDriver);
  RecordProperty("system", lSystem);
  EXPECT_GE(lDriver, 1) << "the first refused datagram is still answered";
  EXPECT_LE(lDriver, 2 * lSystem + 10)
      << "the driver answered " << lDriver << " of " << kJunk << " junk datagrams, the system " << lSystem;
}

TEST_F(EngineWireTest, AnIgmpQueryIsAnsweredForAJoinedGroup) {
  {
    std::lock_guard<std::mutex> lGuard(mGroupLock);
    mGroups = {0x4001};
  }
  WireBytes lQuery(14 + 20 + 8);
  Ethernet::EthAddress lPeer;
  memcpy(lPeer.mBytes, kEwPeerMac, 6);
  IP lIp(lQuery.data());
  lIp.Init(lPeer, {{0x01, 0x00, 0x5E, 0, 0, 1}}, kEwPeerIp, {{224, 0, 0, 1}}, IP::PROTOCOL_IGMP, 8, 1,
           nullptr, 0);
  lIp.GetIPData()[0] = 0x11;
  // The all-hosts group is heard once the adapter is in the group's slot; here it comes to the MAC.
  memcpy(lQuery.data(), kEwHostMac, 6);
  ASSERT_TRUE(mPeer->Send(lQuery));
  WireBytes lReport = mPeer->Receive();
  ASSERT_GE(lReport.size(), 46u);
  const uint8_t kGroupMac[6] = {0x01, 0x00, 0x5E, 0x40, 0x01, 0x40};
  EXPECT_EQ(0, memcmp(lReport.data(), kGroupMac, 6));
  const uint8_t kGroup[4] = {224, 64, 0x01, 0x40};
  EXPECT_EQ(0, memcmp(lReport.data() + 30, kGroup, 4));
}

TEST_F(EngineWireTest, BootpRequestGetsTheTableAddress) {
  WireBytes lRequest(14 + 20 + 8 + 300);
  Ethernet::EthAddress lPeer;
  memcpy(lPeer.mBytes, kEwPeerMac, 6);
  Bootp(lRequest.data()).Init(lPeer);
  ASSERT_TRUE(mPeer->Send(lRequest));
  WireBytes lReply = mPeer->Receive();
  const Bootp lView(UDP(IP(Ethernet(lReply.data(), uint32_t(lReply.size())))));
  ASSERT_TRUE(lView.IsValid());
  EXPECT_EQ(lView.GetBootpOpcode(), 2);
  EXPECT_EQ(lView.GetBootpYourIpAddr(), kEwPeerIp);
}

// The transmit idle timer on the test clock: the clock is in force before the adapter starts.
class EngineWireIdleTest : public EngineWireTest {
 protected:
  qvp::TestClock mClock;
  qvp::ScopedClock mScoped{mClock};
};

TEST_F(EngineWireIdleTest, OneAnnouncementAfterAMinuteWithoutASend) {
  mClock.AdvanceMs(59999);
  mClock.AdvanceMs(1);
  // The first frame the adapter sends is the announcement (a frame before the minute was up would be
  // read here instead).
  WireBytes lAnnouncement = mPeer->Receive();
  ASSERT_EQ(lAnnouncement.size(), 60u);
  EXPECT_EQ(0, memcmp(lAnnouncement.data(), Ethernet::ETH_BROADCAST.mBytes, 6));
  EXPECT_EQ(lAnnouncement[21], 2) << "a reply";
  EXPECT_EQ(0, memcmp(lAnnouncement.data() + 28, kEwHostIp.mBytes, 4));
}

// The adapter's own DHCP client on the test clock: small frames interrupt at once, so that nothing
// waits for the receive delay.
class EngineWireDhcpTest : public EngineWireTest {
 protected:
  EngineWireDhcpTest() {
    mOptions = {
        .mPoll100ns = 10 * 10000, .mDhcpClient = true, .mSmallPackets = true, .mSmallPacketSize = 400};
  }
  qvp::TestClock mClock;
  qvp::ScopedClock mScoped{mClock};
};

TEST_F(EngineWireDhcpTest, TheLeaseBecomesTheHostAddress) {
  IP::IPAddress lHost, lMask;
  EXPECT_FALSE(mAdapter->GetHostAddr(&lHost, &lMask)) << "no lease yet";
  mClock.AdvanceMs(1000);
  WireBytes lRequest = mPeer->Receive();
  const Bootp lRequestView(UDP(IP(Ethernet(lRequest.data(), uint32_t(lRequest.size())))));
  ASSERT_TRUE(lRequestView.IsValid()) << "the first tic broadcasts a request";
  EXPECT_EQ(1, lRequestView.GetBootpOpcode());

  WireBytes lReply(lRequest.size());
  Ethernet::EthAddress lPeer;
  memcpy(lPeer.mBytes, kEwPeerMac, 6);
  const IP::IPAddress kLease = {{192, 168, 2, 50}};
  ASSERT_TRUE(Bootp(lReply.data()).Init(lPeer, kEwPeerIp, kLease, lRequestView, uint32_t(lReply.size())));
  ASSERT_TRUE(mPeer->Send(lReply));
  // The leased address is answered for from now on; the answer is the next frame.
  ASSERT_TRUE(mPeer->Send(EwArpRequest(kLease)));
  WireBytes lAnswer = mPeer->Receive();
  ASSERT_EQ(lAnswer.size(), 60u);
  EXPECT_EQ(lAnswer[21], 2);
  EXPECT_EQ(0, memcmp(lAnswer.data() + 28, kLease.mBytes, 4));
  ASSERT_TRUE(mAdapter->GetHostAddr(&lHost, &lMask));
  EXPECT_EQ(kLease, lHost);
}

// The device over the wire: the adapter of the fixture handed over to a device, which starts it again
// with its own parts, and a handle connected to the peer as its device.
class DeviceWireTest : public EngineWireTest {
 protected:
  void SetUp() override {
    EngineWireTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    mAdapter.reset();
    mRing.reset();
    mCard.reset();
    mDevice = std::make_shared<FastNicDevice>(81, std::move(mWindow));
    ASSERT_EQ(QV_STATUS_SUCCESS, mDevice->Start());
    qvp::PublishDriver(mDevice->Name(), mDevice);
    mFile = qvp::DriverFile::Open(mDevice->Name());
    ASSERT_NE(nullptr, mFile);
    ContextPtr lContext(mDevice->Contexts().FindContext(uint32_t(mFile->GetHandle())));
    lContext->Connect(true, 0, false);
    lContext->mResetPending = false;
    Ethernet::EthAddress lPeer;
    memcpy(lPeer.mBytes, kEwPeerMac, 6);
    lContext->SetDeviceEthAddress(lPeer);
    lContext->SetDeviceIPAddress(kEwPeerIp);
  }
  void TearDown() override {
    mFile.reset();
    if (mDevice != nullptr) {
      qvp::WithdrawDriver(mDevice->Name());
      mDevice->Stop();
      mDevice.reset();
    }
    EngineWireTest::TearDown();
  }
  // A datagram of the peer's data stream to host port aPort.
  static WireBytes DataFrame(uint16_t aPort, const std::vector<uint8_t>& aPacket) {
    WireBytes lFrame(std::max<size_t>(60, 42 + aPacket.size()));
    Ethernet::EthAddress lPeer, lHost;
    memcpy(lPeer.mBytes, kEwPeerMac, 6);
    memcpy(lHost.mBytes, kEwHostMac, 6);
    UDP lUdp(lFrame.data());
    lUdp.Init(lPeer, lHost, kEwPeerIp, kEwHostIp, 20202, aPort, uint32_t(aPacket.size()));
    memcpy(lUdp.GetUDPData(), aPacket.data(), aPacket.size());
    return lFrame;
  }

  std::shared_ptr<FastNicDevice> mDevice;
  std::unique_ptr<qvp::DriverFile> mFile;
};

// A read of data whose image lost a packet on the way: the device asks the peer for it again from host
// port 7 to the data port 20202, and the read completes with the whole image once it came.
TEST_F(DeviceWireTest, AReadAsksForALostPacketAgain) {
  const TestStream lStream(9, 1600, 400);
  std::vector<uint8_t> lBuffer(128 + 1600, 0xCD);
  bool lRead = false;
  uint32_t lBytes = 0;
  const uint32_t lFrom = mDevice->Tracer().Next();
  std::thread lReader([&] { lRead = mFile->Read(lBuffer.data(), uint32_t(lBuffer.size()), &lBytes); });
  bool lStarted = false;
  const auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!lStarted && std::chrono::steady_clock::now() < lEnd) {
    for (uint32_t i = lFrom; i != mDevice->Tracer().Next(); i = (i + 1) % SerialTracer::kPoints)
      lStarted = lStarted || mDevice->Tracer().Point(i) == FastNicDevice::kTraceReadStarted;
    std::this_thread::yield();
  }
  if (!lStarted) {
    ADD_FAILURE() << "the read never started";
    mFile->Close();
    lReader.join();
    return;
  }
  for (uint32_t lId : {0u, 2u, 3u}) ASSERT_TRUE(mPeer->Send(DataFrame(7, lStream.Packet(lId))));
  WireBytes lAsk;
  for (WireBytes lFrame = mPeer->Receive(); !lFrame.empty(); lFrame = mPeer->Receive()) {
    const UDP lUdp(IP(lFrame.data(), uint32_t(lFrame.size())));
    if (lUdp.IsValid() && lUdp.GetUDPDstPort() == 20202) {
      lAsk = lFrame;
      break;
    }
  }
  const UDP lRequest(IP(lAsk.data(), uint32_t(lAsk.size())));
  EXPECT_TRUE(lRequest.IsValid()) << "no resend request came";
  if (lRequest.IsValid()) {
    EXPECT_EQ(7, lRequest.GetUDPSrcPort());
    EXPECT_EQ(kEwPeerIp, lRequest.GetIPDstAddress());
  }
  ASSERT_TRUE(mPeer->Send(DataFrame(7, lStream.Packet(1, DATA_FLAG_RESEND))));
  lReader.join();
  EXPECT_TRUE(lRead);
  EXPECT_EQ(1600u, lBytes);
  EXPECT_TRUE(std::equal(lStream.mImage.begin(), lStream.mImage.end(), lBuffer.begin() + 128));
}

// The device's own DHCP client on the test clock: a lease becomes the host address the device reports.
class DeviceWireDhcpTest : public DeviceWireTest {
 protected:
  DeviceWireDhcpTest() {
    std::ofstream(std::string(getenv("ORVEXGIGE_ROOT")) + "/Config/Services/FastNic.ini")
        << "[Parameters/02-81-00-00-00-01]\nDhcpClientEnabled=int:1\nIntOnSmallPackets=int:1\n"
           "SmallPacketsSize=int:400\n";
  }
  qvp::TestClock mClock;
  qvp::ScopedClock mScoped{mClock};
};

TEST_F(DeviceWireDhcpTest, ALeaseBecomesTheReportedHostAddress) {
  uint8_t lInfo[32] = {};
  uint32_t lBytes = 0;
  // Before the lease there is no host address and no mask to report, the name server's neither.
  ASSERT_TRUE(mFile->IoControl(IoctlDeviceInfo, nullptr, 0, lInfo, sizeof(lInfo), &lBytes));
  EXPECT_EQ(32u, lBytes);
  EXPECT_EQ(std::vector<uint8_t>(9, 0), std::vector<uint8_t>(lInfo + 7, lInfo + 16))
      << "host address, reserved byte and subnet mask";
  mClock.AdvanceMs(1000);
  WireBytes lRequest = mPeer->Receive();
  const Bootp lRequestView(UDP(IP(Ethernet(lRequest.data(), uint32_t(lRequest.size())))));
  ASSERT_TRUE(lRequestView.IsValid()) << "the first tic broadcasts a request";
  // The server is no connection's device: a connection's device gets no say over the host address.
  WireBytes lReply(lRequest.size());
  const Ethernet::EthAddress kServer = {{0x02, 0x81, 0x00, 0x00, 0x00, 0x2A}};
  const IP::IPAddress kLease = {{192, 168, 2, 51}};
  ASSERT_TRUE(Bootp(lReply.data())
                  .Init(kServer, {{192, 168, 2, 254}}, kLease, lRequestView, uint32_t(lReply.size())));
  ASSERT_TRUE(mPeer->Send(lReply));
  // Once the lease is answered for by ARP, the device reports it.
  ASSERT_TRUE(mPeer->Send(EwArpRequest(kLease)));
  WireBytes lAnswer = mPeer->Receive();
  ASSERT_EQ(lAnswer.size(), 60u) << "the lease is not answered for";
  ASSERT_TRUE(mFile->IoControl(IoctlDeviceInfo, nullptr, 0, lInfo, sizeof(lInfo), &lBytes));
  EXPECT_EQ(32u, lBytes);
  EXPECT_EQ(0, memcmp(lInfo + 7, kLease.mBytes, 4));
}

}  // namespace

namespace {

// A datagram of the peer to the host, from aFromPort to aToPort.
WireBytes DwDatagram(uint16_t aFromPort, uint16_t aToPort, const std::vector<uint8_t>& aPayload,
                     const uint8_t* aTo = kEwHostMac) {
  WireBytes lFrame(std::max<size_t>(60, 42 + aPayload.size()));
  Ethernet::EthAddress lPeer, lHost;
  memcpy(lPeer.mBytes, kEwPeerMac, 6);
  memcpy(lHost.mBytes, aTo, 6);
  UDP lUdp(lFrame.data());
  lUdp.Init(lPeer, lHost, kEwPeerIp, kEwHostIp, aFromPort, aToPort, uint32_t(aPayload.size()));
  if (!aPayload.empty()) memcpy(lUdp.GetUDPData(), aPayload.data(), aPayload.size());
  return lFrame;
}

// The next UDP datagram the host sent (other frames skipped); invalid when none came.
struct DwSent {
  WireBytes mFrame;
  bool mValid = false;
  uint16_t mFrom = 0, mTo = 0;
  bool mBroadcast = false;
  std::vector<uint8_t> mPayload;
};
DwSent DwNextDatagram(EwPeer& aPeer) {
  for (WireBytes lFrame = aPeer.Receive(); !lFrame.empty(); lFrame = aPeer.Receive()) {
    const UDP lUdp(IP(lFrame.data(), uint32_t(lFrame.size())));
    if (!lUdp.IsValid()) continue;
    DwSent lSent;
    lSent.mValid = true;
    lSent.mFrom = lUdp.GetUDPSrcPort();
    lSent.mTo = lUdp.GetUDPDstPort();
    lSent.mBroadcast = memcmp(lFrame.data(), Ethernet::ETH_BROADCAST.mBytes, 6) == 0;
    lSent.mPayload.assign(lUdp.GetUDPData(), lUdp.GetUDPData() + lUdp.GetUDPDataSize());
    lSent.mFrame = lFrame;
    return lSent;
  }
  return {};
}

// Waits for the host's ARP request for the peer and answers it.
bool DwAnswerArp(EwPeer& aPeer) {
  for (WireBytes lFrame = aPeer.Receive(); !lFrame.empty(); lFrame = aPeer.Receive()) {
    const ARP lRequest(Ethernet(lFrame.data(), uint32_t(lFrame.size())));
    if (!lRequest.IsValid() || lRequest.GetARPOperation() != ARP::ARP_REQUEST) continue;
    WireBytes lReply(60);
    Ethernet::EthAddress lPeer, lHost;
    memcpy(lPeer.mBytes, kEwPeerMac, 6);
    memcpy(lHost.mBytes, kEwHostMac, 6);
    IP::IPAddress lAsked;
    memcpy(lAsked.mBytes, lFrame.data() + 38, 4);  // the target protocol address
    ARP(lReply.data()).Init(ARP::ARP_REPLY, lPeer, lHost, lAsked, kEwHostIp);
    return aPeer.Send(lReply);
  }
  return false;
}

}  // namespace

// The packet controls through the handle over the wire: a command from host port 2 to 20200 and its
// answer back, an interrupt packet from port 6 to 20201, a packet on data channel 2 from port 9 to
// 20204, a discovery broadcast from port 5 and the whole answer frame back, a BOOTP reply from 67 to
// 68, and a datagram out of an opened port through IoctlSendTo with the reply in through
// IoctlReceiveFrom.
TEST_F(DeviceWireTest, PacketControlsOverTheWire) {
  ContextPtr(mDevice->Contexts().FindContext(uint32_t(mFile->GetHandle())))->mAnswers.SetTimeout(10000);
  const std::vector<uint8_t> kCommand = {'c', 'm', 'd', '1'};
  std::vector<uint8_t> lAnswer(64);
  uint32_t lBytes = 0;
  bool lAnswered = false;
  std::thread lAsker([&] {
    lAnswered = mFile->IoControl(IoctlPacket, kCommand.data(), uint32_t(kCommand.size()), lAnswer.data(),
                                 uint32_t(lAnswer.size()), &lBytes);
  });
  const DwSent lCommand = DwNextDatagram(*mPeer);
  EXPECT_TRUE(lCommand.mValid && !lCommand.mBroadcast);
  EXPECT_EQ(2, lCommand.mFrom);
  EXPECT_EQ(20200, lCommand.mTo);
  EXPECT_EQ(kCommand, lCommand.mPayload);
  ASSERT_TRUE(mPeer->Send(DwDatagram(20200, 2, {'a', 'c', 'k'})));
  lAsker.join();
  ASSERT_TRUE(lAnswered) << std::hex << qvp::LastError();
  EXPECT_EQ(3u, lBytes);
  EXPECT_EQ(0, memcmp(lAnswer.data(), "ack", 3));

  struct Case {
    const char* mName;
    uint32_t mCode;
    std::vector<uint8_t> mInput;
    uint16_t mFrom;
    uint16_t mTo;
    bool mBroadcast;
    std::vector<uint8_t> mPayload;
  };
  const Case kCases[] = {
      {.mName = "interrupt packet",
       .mCode = IoctlPacketIrq,
       .mInput = {'i', 'r', 'q'},
       .mFrom = 6,
       .mTo = 20201,
       .mBroadcast = false,
       .mPayload = {'i', 'r', 'q'}},
      {.mName = "data channel 2",
       .mCode = IoctlPacketData,
       .mInput = {2, 0, 0, 0, 'd'},
       .mFrom = 9,
       .mTo = 20204,
       .mBroadcast = false,
       .mPayload = {'d'}},
      {.mName = "discovery",
       .mCode = IoctlDetect,
       .mInput = {'d', 'e', 't'},
       .mFrom = 5,
       .mTo = 20200,
       .mBroadcast = true,
       .mPayload = {'d', 'e', 't'}},
      {.mName = "BOOTP reply",
       .mCode = IoctlBootp,
       .mInput = {'b', 'o', 'o', 't'},
       .mFrom = 67,
       .mTo = 68,
       .mBroadcast = true,
       .mPayload = {'b', 'o', 'o', 't'}},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    ASSERT_TRUE(mFile->IoControl(lCase.mCode, lCase.mInput.data(), uint32_t(lCase.mInput.size()), nullptr, 0,
                                 &lBytes))
        << std::hex << qvp::LastError();
    const DwSent lSent = DwNextDatagram(*mPeer);
    ASSERT_TRUE(lSent.mValid);
    EXPECT_EQ(lCase.mFrom, lSent.mFrom);
    EXPECT_EQ(lCase.mTo, lSent.mTo);
    EXPECT_EQ(lCase.mBroadcast, lSent.mBroadcast);
    EXPECT_EQ(lCase.mPayload, lSent.mPayload);
  }

  // A discovery answer comes back as the whole frame.
  mDevice->DiscoveryQueue().SetTimeout(10000);
  const WireBytes lAnswerFrame = DwDatagram(20200, 5, {'h', 'e', 'r', 'e'}, Ethernet::ETH_BROADCAST.mBytes);
  ASSERT_TRUE(mPeer->Send(lAnswerFrame));
  std::vector<uint8_t> lDiscovered(256);
  ASSERT_TRUE(
      mFile->IoControl(IoctlDetect, nullptr, 0, lDiscovered.data(), uint32_t(lDiscovered.size()), &lBytes))
      << std::hex << qvp::LastError();
  ASSERT_EQ(46u, lBytes);
  EXPECT_EQ(0, memcmp(lDiscovered.data(), lAnswerFrame.data(), 46));

  // A datagram out of port 2048 and the peer's reply in.
  uint8_t lPort[4] = {};
  ASSERT_TRUE(mFile->IoControl(IoctlOpenUDPPort, lPort, 4, lPort, 4, &lBytes));
  EXPECT_EQ(0x0800, lPort[0] | lPort[1] << 8);
  IoctlDatagramHeader lHeader;
  memcpy(&lHeader.mPeerAddress, kEwPeerIp.mBytes, 4);
  lHeader.mPeerPort = 4000;
  lHeader.mLocalPort = 2048;
  std::vector<uint8_t> lOut(IoctlDatagramHeader::SIZE + 2);
  lHeader.Encode(lOut.data());
  lOut[16] = 'h';
  lOut[17] = 'i';
  // The peer's MAC is asked for first; the peer answers as its system would.
  bool lSent = false;
  uint32_t lSendBytes = 0;
  std::thread lSender([&] {
    lSent = mFile->IoControl(IoctlSendTo, lOut.data(), uint32_t(lOut.size()), nullptr, 0, &lSendBytes);
  });
  EXPECT_TRUE(DwAnswerArp(*mPeer)) << "no ARP request for the peer";
  lSender.join();
  ASSERT_TRUE(lSent) << std::hex << qvp::LastError();
  const DwSent lDatagram = DwNextDatagram(*mPeer);
  ASSERT_TRUE(lDatagram.mValid);
  EXPECT_EQ(2048, lDatagram.mFrom);
  EXPECT_EQ(4000, lDatagram.mTo);
  EXPECT_EQ(std::vector<uint8_t>({'h', 'i'}), lDatagram.mPayload);
  mDevice->Udp().FindConnection(2048)->Queue().SetTimeout(10000);
  ASSERT_TRUE(mPeer->Send(DwDatagram(4000, 2048, {'y', 'o'})));
  std::vector<uint8_t> lIn(64);
  const uint8_t kLocal[2] = {0x00, 0x08};
  ASSERT_TRUE(mFile->IoControl(IoctlReceiveFrom, kLocal, 2, lIn.data(), uint32_t(lIn.size()), &lBytes))
      << std::hex << qvp::LastError();
  EXPECT_EQ(18u, lBytes);
  EXPECT_EQ(0, memcmp(lIn.data(), kEwPeerIp.mBytes, 4));
  EXPECT_EQ(4000, lIn[4] | lIn[5] << 8);
  EXPECT_EQ(0, memcmp(lIn.data() + 16, "yo", 2));
}

namespace {

// Waits (bounded) until the device's trace ring holds aPoint past position aFrom.
bool DwTraced(const FastNicDevice& aDevice, uint32_t aFrom, uint16_t aPoint) {
  const auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    for (uint32_t i = aFrom; i != aDevice.Tracer().Next(); i = (i + 1) % SerialTracer::kPoints) {
      if (aDevice.Tracer().Point(i) == aPoint) return true;
    }
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < lEnd);
  return false;
}

std::vector<uint8_t> DwConnectRecord(uint8_t aEthState, const uint8_t* aMac, uint8_t aIpState,
                                     uint16_t aGroup) {
  IoctlConnectInput lInput;
  memcpy(lInput.mEthAddress.data(), aMac, 6);
  lInput.mEthAddressState = aEthState;
  lInput.mIPAddressState = aIpState;
  lInput.mMulticastGroup = {uint8_t(aGroup), uint8_t(aGroup >> 8)};
  lInput.mMasterJoinsGroup = 1;
  std::vector<uint8_t> lRecord(IoctlConnectInput::SIZE);
  lInput.Encode(lRecord.data());
  return lRecord;
}

}  // namespace

// A point-to-point connection: its device gets the pool's first address, whose MAC the first command
// asks for by ARP; an image read with IoctlReadData3 whose lost packet the device is asked for again
// from port 7 to 20202 completes once it came.
TEST_F(DeviceWireTest, APointToPointConnectionResolvesItsDeviceAndReadsAnImage) {
  mFile.reset();
  mFile = qvp::DriverFile::Open(mDevice->Name());
  ASSERT_NE(nullptr, mFile);
  uint32_t lBytes = 0;
  const std::vector<uint8_t> lConnect = DwConnectRecord(IoctlConnectInput::IOCTL_CONNECT_ETH_ANY, kEwPeerMac,
                                                        IoctlConnectInput::IOCTL_CONNECT_IP_UNKNOWN, 0);
  ASSERT_TRUE(
      mFile->IoControl(IoctlConnect, lConnect.data(), uint32_t(lConnect.size()), nullptr, 0, &lBytes));
  ASSERT_TRUE(mFile->IoControl(IoctlResetAck, nullptr, 0, nullptr, 0, &lBytes));

  const IP::IPAddress kFirst = {{192, 168, 2, 16}};
  const std::vector<uint8_t> kCommand = {'h', 'e', 'l', 'o'};
  bool lSent = false;
  std::thread lCommander([&] {
    lSent = mFile->IoControl(IoctlPacket, kCommand.data(), uint32_t(kCommand.size()), nullptr, 0, &lBytes);
  });
  WireBytes lAsk;
  for (WireBytes lFrame = mPeer->Receive(); !lFrame.empty(); lFrame = mPeer->Receive()) {
    if (lFrame.size() >= 42 && lFrame[12] == 0x08 && lFrame[13] == 0x06) {
      lAsk = lFrame;
      break;
    }
  }
  EXPECT_GE(lAsk.size(), 42u) << "no ARP request";
  if (lAsk.size() >= 42u) {
    EXPECT_EQ(0, memcmp(lAsk.data() + 38, kFirst.mBytes, 4)) << "asked for the pool's first address";
  }
  WireBytes lReply(60);
  Ethernet::EthAddress lPeer, lHost;
  memcpy(lPeer.mBytes, kEwPeerMac, 6);
  memcpy(lHost.mBytes, kEwHostMac, 6);
  ARP(lReply.data()).Init(ARP::ARP_REPLY, lPeer, lHost, kFirst, kEwHostIp);
  ASSERT_TRUE(mPeer->Send(lReply));
  lCommander.join();
  ASSERT_TRUE(lSent) << std::hex << qvp::LastError();
  const DwSent lCommand = DwNextDatagram(*mPeer);
  ASSERT_TRUE(lCommand.mValid);
  EXPECT_FALSE(lCommand.mBroadcast);
  EXPECT_EQ(0, memcmp(lCommand.mFrame.data() + 30, kFirst.mBytes, 4));
  EXPECT_EQ(kCommand, lCommand.mPayload);

  // The image, into the caller's buffers with a settings record that asks for gaps at once.
  const TestStream lStream(12, 1600, 400);
  std::vector<uint8_t> lStatus(128), lImage(1600);
  qvp::ScopedToken lStatusToken(lStatus.data(), uint32_t(lStatus.size()));
  qvp::ScopedToken lImageToken(lImage.data(), uint32_t(lImage.size()));
  IoctlReadData3Input lRead;
  lRead.mSharedMemory = lStatusToken.Get();
  lRead.mBuffer = lImageToken.Get();
  lRead.mBufferSize = 1600;
  const uint32_t kOptions = 0x3C, kRetryList = 512;
  memcpy(lRead.mSettings.data(), &kOptions, 4);
  memcpy(lRead.mSettings.data() + 8, &kRetryList, 4);
  std::vector<uint8_t> lRecord(IoctlReadData3Input::SIZE);
  lRead.Encode(lRecord.data());
  bool lReadDone = false;
  uint32_t lReadBytes = 0;
  const uint32_t lFrom = mDevice->Tracer().Next();
  std::thread lReader([&] {
    lReadDone =
        mFile->IoControl(IoctlReadData3, lRecord.data(), uint32_t(lRecord.size()), nullptr, 0, &lReadBytes);
  });
  const bool lStarted = DwTraced(*mDevice, lFrom, FastNicDevice::kTraceReadStarted);
  EXPECT_TRUE(lStarted) << "the read never started";
  for (uint32_t lId : {0u, 2u, 3u}) EXPECT_TRUE(mPeer->Send(DataFrame(7, lStream.Packet(lId))));
  DwSent lResend;
  for (DwSent lSentFrame = DwNextDatagram(*mPeer); lSentFrame.mValid; lSentFrame = DwNextDatagram(*mPeer)) {
    if (lSentFrame.mTo == 20202) {
      lResend = lSentFrame;
      break;
    }
  }
  EXPECT_TRUE(lResend.mValid) << "the lost packet was not asked for";
  EXPECT_EQ(7, lResend.mFrom);
  EXPECT_TRUE(mPeer->Send(DataFrame(7, lStream.Packet(1, DATA_FLAG_RESEND))));
  lReader.join();
  EXPECT_TRUE(lReadDone) << std::hex << qvp::LastError();
  EXPECT_EQ(lStream.mImage, lImage);
}

// A connection that joins its group sends a membership report before each of its first two receives.
TEST_F(DeviceWireTest, AMulticastConnectionReportsBeforeItsFirstTwoReceives) {
  auto lFile = qvp::DriverFile::Open(mDevice->Name());
  ASSERT_NE(nullptr, lFile);
  const uint8_t kOther[6] = {0x02, 0x81, 0x00, 0x00, 0x00, 0x21};
  uint32_t lBytes = 0;
  const std::vector<uint8_t> lConnect = DwConnectRecord(IoctlConnectInput::IOCTL_CONNECT_ETH_KNOWN, kOther,
                                                        IoctlConnectInput::IOCTL_CONNECT_IP_UNKNOWN, 0x0140);
  ASSERT_TRUE(
      lFile->IoControl(IoctlConnect, lConnect.data(), uint32_t(lConnect.size()), nullptr, 0, &lBytes));
  ASSERT_TRUE(lFile->IoControl(IoctlResetAck, nullptr, 0, nullptr, 0, &lBytes));
  std::vector<uint8_t> lStatus(128), lImage(1600);
  qvp::ScopedToken lStatusToken(lStatus.data(), uint32_t(lStatus.size()));
  qvp::ScopedToken lImageToken(lImage.data(), uint32_t(lImage.size()));
  IoctlReadData2Input lRead;
  lRead.mSharedMemory = lStatusToken.Get();
  lRead.mBuffer = lImageToken.Get();
  lRead.mBufferSize = 1600;
  std::vector<uint8_t> lRecord(IoctlReadData2Input::SIZE);
  lRead.Encode(lRecord.data());
  qvp::Completion lPending[3] = {};
  for (qvp::Completion& lCompletion : lPending) {
    lCompletion.mEvent = qvp::CreateEvent(true, false);
    lFile->IoControl(IoctlReadData2, lRecord.data(), uint32_t(lRecord.size()), nullptr, 0, &lBytes,
                     &lCompletion);
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    WireBytes lReport = mPeer->Receive();
    ASSERT_GE(lReport.size(), 46u);
    EXPECT_EQ(2, lReport[23]) << "IGMP";
    const size_t lIgmp = 14 + size_t(lReport[14] & 0x0F) * 4;  // behind the IP header and its options
    ASSERT_GE(lReport.size(), lIgmp + 8);
    EXPECT_EQ(0x16, lReport[lIgmp]) << "a membership report";
    const uint8_t kGroup[4] = {224, 64, 0x40, 0x01};
    EXPECT_EQ(0, memcmp(lReport.data() + lIgmp + 4, kGroup, 4));
  }
  // The third receive owes none.
  EXPECT_TRUE(mPeer->Send(EwEcho(0, 9)));
  WireBytes lEcho = mPeer->Receive();
  ASSERT_GE(lEcho.size(), 24u);
  EXPECT_EQ(1, lEcho[23]) << "the next frame is the echo reply, not a third report";
  lFile->Close();
  for (qvp::Completion& lCompletion : lPending) {
    EXPECT_FALSE(qvp::GetIoResult(lCompletion, &lBytes));
    EXPECT_EQ(QV_STATUS_ABORTED, qvp::LastError());
    qvp::CloseHandle(lCompletion.mEvent);
  }
}

// Before the DHCP client holds a lease the host has no address: a connection that joins its group
// sends no membership report before its receive (one from 0.0.0.0 would tell the group's routers
// nothing they could answer), and the refusal leaves its trace line.
TEST_F(DeviceWireDhcpTest, WithoutAHostAddressNoMembershipReportGoesOut) {
  std::mutex lTraceLock;
  std::vector<std::string> lTraces;
  qvp::SetTraceSink([&](const std::string& aLine) {
    std::lock_guard<std::mutex> lGuard(lTraceLock);
    lTraces.push_back(aLine);
  });
  auto lFile = qvp::DriverFile::Open(mDevice->Name());
  ASSERT_NE(nullptr, lFile);
  const uint8_t kOther[6] = {0x02, 0x81, 0x00, 0x00, 0x00, 0x22};
  uint32_t lBytes = 0;
  const std::vector<uint8_t> lConnect = DwConnectRecord(IoctlConnectInput::IOCTL_CONNECT_ETH_KNOWN, kOther,
                                                        IoctlConnectInput::IOCTL_CONNECT_IP_UNKNOWN, 0x0140);
  ASSERT_TRUE(
      lFile->IoControl(IoctlConnect, lConnect.data(), uint32_t(lConnect.size()), nullptr, 0, &lBytes));
  ASSERT_TRUE(lFile->IoControl(IoctlResetAck, nullptr, 0, nullptr, 0, &lBytes));
  std::vector<uint8_t> lStatus(128), lImage(1600);
  qvp::ScopedToken lStatusToken(lStatus.data(), uint32_t(lStatus.size()));
  qvp::ScopedToken lImageToken(lImage.data(), uint32_t(lImage.size()));
  IoctlReadData2Input lRead;
  lRead.mSharedMemory = lStatusToken.Get();
  lRead.mBuffer = lImageToken.Get();
  lRead.mBufferSize = 1600;
  std::vector<uint8_t> lRecord(IoctlReadData2Input::SIZE);
  lRead.Encode(lRecord.data());
  qvp::Completion lPending = {};
  lPending.mEvent = qvp::CreateEvent(true, false);
  // The report is due (and refused) before the control returns.
  lFile->IoControl(IoctlReadData2, lRecord.data(), uint32_t(lRecord.size()), nullptr, 0, &lBytes, &lPending);
  EXPECT_TRUE(mPeer->Send(EwEcho(0, 11)));
  WireBytes lFirst = mPeer->Receive();
  ASSERT_GE(lFirst.size(), 24u);
  EXPECT_EQ(1, lFirst[23]) << "the first frame out is the echo reply, no membership report";
  {
    std::lock_guard<std::mutex> lGuard(lTraceLock);
    EXPECT_NE(std::find(lTraces.begin(), lTraces.end(),
                        "FastNicDevice::SendIGMP - return QV_STATUS_NOT_CONNECTED\n"),
              lTraces.end());
  }
  qvp::SetTraceSink({});
  lFile->Close();
  EXPECT_FALSE(qvp::GetIoResult(lPending, &lBytes));
  EXPECT_EQ(QV_STATUS_ABORTED, qvp::LastError());
  qvp::CloseHandle(lPending.mEvent);
}
