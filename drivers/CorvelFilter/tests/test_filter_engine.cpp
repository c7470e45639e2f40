// The filter's adapter, packets, trace ring, packet engine and control device over a scripted lower
// binding: frames are handed in whole, in several buffers, or as a header with a lookahead and a later
// transfer; the control device is reached through the driver host like any driver.
#include <gtest/gtest.h>

#include <qvp/clock.h>
#include <qvp/driver.h>
#include <qvp/last_error.h>
#include <qvp/waitable.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DriverIoctl.h"
#include "FilterAdapter.h"
#include "FilterDevice.h"
#include "FilterEngine.h"
#include "FilterPackets.h"
#include "HeaderViews.h"
#include "qv_wait.h"

namespace {

using corvel::Adapter;
using corvel::Packet;
using Bytes = std::vector<uint8_t>;

// Both Ethernet addresses start with 0x02: the locally administered bit is set and the group bit
// is clear, so a frame sent to either is unicast. The learning cases depend on that difference
// from a broadcast.
const Ethernet::EthAddress kFilterHostMac = {{0x02, 0x85, 0x00, 0x00, 0x00, 0x01}};
const Ethernet::EthAddress kFilterDeviceMac = {{0x02, 0x85, 0x00, 0x00, 0x00, 0x02}};
const IP::IPAddress kFilterHostIp = {{192, 168, 3, 1}};
const IP::IPAddress kFilterDeviceIp = {{192, 168, 3, 2}};

// The interface below the adapter: its medium and addresses, and what the adapter sends down and
// indicates up itself.
class ScriptedLower : public corvel::LowerBinding {
 public:
  uint32_t mMedium = corvel::NDIS_MEDIUM_802_3;
  // Zero stands for an interface without an IPv4 address. The fixture sets a real one; the host
  // address cases leave it at zero, so that the address can come only from the frames they pass
  // in.
  uint32_t mIPv4 = 0;
  std::vector<Bytes> mSent;
  std::vector<Bytes> mIndicated;
  std::vector<uint32_t> mIndicatedHeaderSizes;
  // The calls in order, one entry each, so that a test can compare the whole history and a
  // repeated or missing call shows up as well as a wrong value.
  std::vector<bool> mKeep;
  // Not owned. IndicateUp goes through it, so a test whose frames the adapter indicates itself has
  // to set it first; the fixture does so in SetUp.
  Adapter* mAdapter = nullptr;

  uint32_t Medium() const override { return mMedium; }
  bool QueryCurrentAddress(uint8_t aMAC[6]) override {
    memcpy(aMAC, kFilterHostMac.mBytes, 6);
    return true;
  }
  uint32_t QueryIPv4Address() override { return mIPv4; }
  // Flattens the packet's buffers into one frame, so that mSent stays valid after the packet is
  // gone. It returns false and no completion call follows, yet a test that sends a command expects
  // no packet in use at its end: the packet has to go back to the pool without one.
  bool SendDown(const Packet& aPacket) override {
    Bytes lFrame(aPacket.TotalLength());
    EXPECT_TRUE(aPacket.CopyData(lFrame.data(), uint32_t(lFrame.size())));
    mSent.push_back(lFrame);
    return false;
  }
  // The frame and its header size are copied out first, because the packet goes back to the
  // adapter before this returns. Without that return the checks for no packets in use after an
  // indication would fail.
  void IndicateUp(const Packet& aPacket) override {
    Bytes lFrame(aPacket.TotalLength());
    aPacket.CopyData(lFrame.data(), uint32_t(lFrame.size()));
    mIndicated.push_back(lFrame);
    mIndicatedHeaderSizes.push_back(aPacket.Record()->mHeaderSize);
    // The protocols above are done with it at once.
    mAdapter->OnReturnPacket(aPacket);
  }
  void KeepDiscoveryFromSystem(bool aTake) override { mKeep.push_back(aTake); }
};

// A UDP frame with a payload of aPayload bytes (a pattern).
Bytes FilterUdpFrame(const Ethernet::EthAddress& aSrcMac, const Ethernet::EthAddress& aDstMac,
                     const IP::IPAddress& aSrcIp, const IP::IPAddress& aDstIp, uint16_t aSrcPort,
                     uint16_t aDstPort, uint32_t aPayload) {
  // The headers take 42 bytes: 14 of Ethernet, 20 of IPv4 without options and 8 of UDP. A payload
  // of 64 therefore makes a frame of 106 bytes.
  Bytes lFrame(42 + aPayload);
  UDP lView(lFrame.data());
  lView.Init(aSrcMac, aDstMac, aSrcIp, aDstIp, aSrcPort, aDstPort, aPayload);
  // Since 13 is odd, the byte pattern repeats only after 256 bytes (5, 18, 31 and so on; index 20
  // gives 265, stored as 9). A part joined at the wrong offset thus differs from the expected
  // frame in the comparison, unless it is off by a multiple of 256.
  for (uint32_t i = 0; i < aPayload; ++i) lFrame[42 + i] = uint8_t(i * 13 + 5);
  return lFrame;
}

// A frame from the devices' port 20200 to the host's port 3341, the reverse of the broadcast a
// detect command sends. The engine takes such a frame while a handle owns discovery, and lets it
// go up otherwise.
Bytes DeviceAnswer(uint32_t aPayload = 64) {
  return FilterUdpFrame(kFilterDeviceMac, kFilterHostMac, kFilterDeviceIp, kFilterHostIp, 20200, 3341,
                        aPayload);
}

// Hands in the frame as one whole buffer. In the answers NDIS_STATUS_SUCCESS means that the frame
// goes on up and NDIS_STATUS_FAILURE that the engine took it.
uint32_t FilterReceive(Adapter& aAdapter, const Bytes& aFrame) {
  return aAdapter.OnReceive({{aFrame.data(), uint32_t(aFrame.size())}});
}

uint32_t FilterSend(Adapter& aAdapter, const Bytes& aFrame) {
  return aAdapter.OnSend({{aFrame.data(), uint32_t(aFrame.size())}});
}

// One adapter up on a scripted interface.
class FilterAdapterTest : public ::testing::Test {
 protected:
  // The back pointer and the IPv4 address are in place before OnInitialize, so handles open
  // without a frame to learn from. Unit 0 is expected each time, which holds only if no adapter of
  // an earlier test is still alive.
  void SetUp() override {
    mLower.mAdapter = &mAdapter;
    mLower.mIPv4 = kFilterHostIp.Value();
    ASSERT_EQ(QV_STATUS_SUCCESS, mAdapter.OnInitialize());
    ASSERT_EQ("\\\\.\\Ambrel0", mAdapter.DeviceName());
  }
  // Usable only while the adapter is up, since the wrapper is dereferenced unchecked and is null
  // for an adapter that did not initialise.
  corvel::Engine& EngineOf() { return mAdapter.Wrapper()->GetDevice()->GetEngine(); }
  std::unique_ptr<qvp::DriverFile> OpenHandle() { return qvp::DriverFile::Open(mAdapter.DeviceName()); }

  ScriptedLower mLower;
  // Declared after mLower, which it refers to: members are destroyed in reverse order, so the
  // adapter goes while its lower binding still exists.
  Adapter mAdapter{mLower};
};

// The pool counters are shared by all packets of the process, so each part releases what it took
// before the counts are compared with zero. A packet left over here would also upset the counts in
// later tests.
TEST(FilterPackets, PacketsCopyJoinAndRefuseWhatDoesNotFit) {
  // 1537 bytes do not go into 1536, 1536 do.
  Packet lLong(1537, false);
  ASSERT_TRUE(lLong.IsValid());
  Bytes lFlat(1536);
  // CopyData is all or nothing: a target one byte too small gets a refusal, not a shortened frame.
  EXPECT_FALSE(lLong.CopyData(lFlat.data(), 1536));
  lLong.Release();
  Packet lExact(1536, false);
  EXPECT_TRUE(lExact.CopyData(lFlat.data(), 1536));
  EXPECT_EQ(1u, lExact.BufferCount());
  // Allocating more chains a second buffer for the difference only.
  ASSERT_TRUE(lExact.Allocate(1600, false));
  // The first buffer keeps its 1536 bytes and the second adds 1600 - 1536 = 64. One Release must
  // then give back both, which the buffer count below checks.
  EXPECT_EQ(2u, lExact.BufferCount());
  EXPECT_EQ(1600u, lExact.TotalLength());
  lExact.Release();
  EXPECT_EQ(0u, Packet::PacketsInUse());
  EXPECT_EQ(0u, Packet::BuffersInUse());
  // The pool has 32 packets; the 33rd is null, and one given back can be taken again.
  std::vector<Packet> lAll;
  for (int i = 0; i < 32; ++i) lAll.emplace_back(60, false);
  for (const Packet& lPacket : lAll) EXPECT_TRUE(lPacket.IsValid());
  EXPECT_FALSE(Packet(60, false).IsValid());
  lAll.back().Release();
  lAll.back() = Packet(60, false);
  EXPECT_TRUE(lAll.back().IsValid());
  for (Packet& lPacket : lAll) lPacket.Release();
  EXPECT_EQ(0u, Packet::PacketsInUse());
  EXPECT_EQ(0u, Packet::BuffersInUse());
  // A request for no bytes gets null, not an empty block.
  EXPECT_EQ(nullptr, corvel::PoolAllocate(0));
}

TEST(FilterPackets, TheTraceRingWrapsAndMarksItsNewestEntry) {
  auto lTool = std::make_unique<corvel::DiagTool>("CorvelFilter", "Driver", "DiagTool");
  EXPECT_STREQ("DiagTool", lTool->Name(2));
  // The ring starts out filled with 0xFF, the same value that marks the place after the newest
  // entry.
  for (uint32_t i = 0; i < corvel::DiagTool::RING_SIZE; ++i) ASSERT_EQ(0xFF, lTool->Ring()[i]) << i;
  lTool->AddTrace("Adapter", "OnHalt");
  // The text has 15 characters; its terminator makes 16 and the 0xFF mark 17. The position stays
  // at 16, on the mark, so that the next entry overwrites it and one mark remains.
  EXPECT_EQ(0, memcmp(lTool->Ring(), "Adapter::OnHalt\0\xFF", 17));
  EXPECT_EQ(16u, lTool->Position());
  // Five bytes before the end: the entry wraps to the start, its end mark and 0xFF follow it there.
  lTool->IncTraceIndex(corvel::DiagTool::RING_SIZE - 16 - 5);
  EXPECT_EQ(corvel::DiagTool::RING_SIZE - 5, lTool->Position());
  lTool->AddTrace("Engine", "Create", "QV");
  const uint8_t* lRing = lTool->Ring();
  EXPECT_EQ(0, memcmp(lRing + corvel::DiagTool::RING_SIZE - 5, "Engin", 5));
  EXPECT_EQ(0, memcmp(lRing, "e::Create-QV\0\xFF", 14));
  EXPECT_EQ(13u, lTool->Position());
  // An object's entry: its name, then the address's first four bytes as they lie in memory.
  const void* lObject = reinterpret_cast<const void*>(uintptr_t(0x11223344));
  lTool->AddTrace("Device", lObject);
  // The 20 bytes are 13 of text, four raw address bytes, the closing bracket, the terminator and
  // the mark. The value 0x11223344 lies in memory as 44 33 22 11 on a little-endian machine, which
  // this comparison relies on.
  EXPECT_EQ(0, memcmp(lRing + 13, "Device-This=[\x44\x33\x22\x11]\0\xFF", 20));
  // Names of 32 characters or more are cut and not terminated.
  corvel::DiagTool lLong("0123456789012345678901234567890123456789", "b", "c");
  // Compared by length, because a cut name has no terminator within its 32 characters and a string
  // comparison would read on past them.
  EXPECT_EQ(0, memcmp(lLong.Name(0), "01234567890123456789012345678901", 32));
}

TEST(FilterPackets, AnEntryWrittenOutOnceLandsAsTheJoinedOneAcrossTheEndToo) {
  auto lTool = std::make_unique<corvel::DiagTool>("CorvelFilter", "Driver", "DiagTool");
  // The entry is complete at compile time, so tracing it needs no joining of names. Its size of 39
  // is 38 characters and the terminator; the 0xFF mark is written after it and not counted.
  constexpr corvel::DiagTool::Entry kEntry("Adapter::OnReceive-NDIS_STATUS_FAILURE");
  EXPECT_EQ(39u, kEntry.mSize);
  constexpr uint32_t kSize = corvel::DiagTool::RING_SIZE;
  // To aBeforeEnd bytes before the end of the ring.
  auto lGoTo = [&](uint32_t aBeforeEnd) {
    // The ring size is added twice to keep the unsigned difference from going below zero, as
    // aBeforeEnd may be a full ring and the position nearly one. With 10 bytes wanted and the
    // position 20 before the end, the result is 10.
    lTool->IncTraceIndex((2 * kSize - aBeforeEnd - lTool->Position()) % kSize);
  };
  // The distances put the wrap at each critical place. At 1 a single character fits before the
  // end; at 38 the terminator is the first byte to wrap; at 39 only the mark does; at 40 text,
  // terminator and mark just fit. A full ring starts the entry at index 0.
  for (const uint32_t lBeforeEnd : {1u, 10u, 38u, 39u, 40u, kSize}) {
    SCOPED_TRACE(lBeforeEnd);
    lGoTo(lBeforeEnd);
    lTool->AddTrace(kEntry);
    std::string lText;
    // Runs one past the entry's size to include the mark: 39 + 1 = 40 bytes, each index taken
    // modulo the ring.
    for (uint32_t i = 0; i <= kEntry.mSize; ++i)
      lText += char(lTool->Ring()[(kSize - lBeforeEnd + i) % kSize]);
    EXPECT_EQ(std::string("Adapter::OnReceive-NDIS_STATUS_FAILURE\0\xFF", 40), lText);
    // The joined form of the same entry takes as many bytes.
    const uint32_t lEnd = lTool->Position();
    lGoTo(lBeforeEnd);
    lTool->AddTrace("Adapter", "OnReceive", "NDIS_STATUS_FAILURE");
    EXPECT_EQ(lEnd, lTool->Position());
  }
}

TEST(FilterPackets, WritersOnSeveralThreadsLeaveTheRingUsable) {
  // Hooks traced on four threads at once, as the frame hooks are from the interface's threads: no
  // writer waits for another (the race checker is told the ring's bytes are shared on purpose), and
  // afterwards the newest entry is whole and marked.
  auto lTool = std::make_unique<corvel::DiagTool>("CorvelFilter", "Driver", "DiagTool");
  static constexpr corvel::DiagTool::Entry kEntry("Adapter::OnSend");
  std::vector<std::thread> lWriters;
  // Two threads write the ready-made entry and two the joined form, so both ways of writing meet
  // each other. What lies in the ring meanwhile may be mixed and is not checked.
  for (int t = 0; t < 4; ++t) {
    lWriters.emplace_back([&lTool, t] {
      for (int i = 0; i < 20000; ++i) {
        if (t % 2 == 0) {
          lTool->AddTrace(kEntry);
        } else {
          lTool->AddTrace("Engine", "Create", "QV_STATUS_NO_DEVICE_AVAILABLE");
        }
      }
    });
  }
  for (std::thread& lWriter : lWriters) lWriter.join();
  // Whatever the interleaving, the position must stay inside the ring, because the next entry is
  // written from there. The joins above come first, so this is read when no writer runs any more.
  ASSERT_LT(lTool->Position(), corvel::DiagTool::RING_SIZE);
  lTool->AddTrace("Adapter", "OnHalt", "Completed");
  const uint32_t lEnd = lTool->Position();
  std::string lText;
  // Reads back from the mark: 25 characters and the terminator are the 26 bytes before it. The
  // ring size is added before subtracting, so that an entry which wrapped does not take the index
  // below zero.
  for (uint32_t i = 26; i > 0; --i)
    lText += char(lTool->Ring()[(lEnd + corvel::DiagTool::RING_SIZE - i) % corvel::DiagTool::RING_SIZE]);
  lText += char(lTool->Ring()[lEnd]);
  EXPECT_EQ(std::string("Adapter::OnHalt-Completed\0\xFF", 27), lText);
}

TEST_F(FilterAdapterTest, AFrameInPartsIsJoinedAndGoesUpWholeWhenNotTaken) {
  // 1514 bytes with 100 bytes of lookahead: one packet buffer and a double buffer of 1514 bytes.
  const Bytes lFrame =
      FilterUdpFrame(kFilterDeviceMac, kFilterHostMac, kFilterDeviceIp, kFilterHostIp, 20202, 5000, 1472);
  ASSERT_EQ(1514u, lFrame.size());
  corvel::PartialTransfer lTransfer;
  // NDIS_STATUS_NOT_ACCEPTED is no loss of the frame here: the adapter has prepared a packet and
  // lTransfer says what to fetch. The last argument, 1500, is the size after the 14-byte header.
  ASSERT_EQ(corvel::NDIS_STATUS_NOT_ACCEPTED,
            mAdapter.OnReceive(lTransfer, lFrame.data(), 14, lFrame.data() + 14, 100, 1500));
  ASSERT_TRUE(lTransfer.mPacket.IsValid());
  EXPECT_EQ(1u, lTransfer.mPacket.BufferCount());
  EXPECT_EQ(1514u, lTransfer.mPacket.TotalLength());
  EXPECT_EQ(1514u, lTransfer.mPacket.Record()->mDouble.mCapacity);
  // Header and lookahead are put aside at once, 14 + 100 = 114 bytes, since the fetched rest goes
  // to the start of the packet's own data. The offset below counts from the end of the header, so
  // it is 100, and 1500 - 100 = 1400 bytes remain.
  EXPECT_EQ(114u, lTransfer.mPacket.Record()->mDouble.mFilled);
  EXPECT_EQ(100u, lTransfer.mOffset);
  EXPECT_EQ(1400u, lTransfer.mCount);
  // The lower adapter transfers the remaining 1400 bytes to the start of the packet's data.
  memcpy(lTransfer.mPacket.Record()->mFirst->mData, lFrame.data() + 114, 1400);
  // Completion joins the 114 bytes kept and the 1400 fetched into 1514 and indicates the frame
  // itself. The status is NDIS_STATUS_NOT_ACCEPTED for a good transfer too, so the outcome is read
  // from what went up.
  EXPECT_EQ(corvel::NDIS_STATUS_NOT_ACCEPTED,
            mAdapter.OnTransferComplete(lTransfer.mPacket, corvel::NDIS_STATUS_SUCCESS, 1400));
  ASSERT_EQ(1u, mLower.mIndicated.size());
  EXPECT_EQ(lFrame, mLower.mIndicated[0]);
  EXPECT_EQ(14u, mLower.mIndicatedHeaderSizes[0]);
  EXPECT_EQ(0u, Packet::PacketsInUse());
  // A failed transfer gives everything back and reports its status.
  corvel::PartialTransfer lFailed;
  ASSERT_EQ(corvel::NDIS_STATUS_NOT_ACCEPTED,
            mAdapter.OnReceive(lFailed, lFrame.data(), 14, lFrame.data() + 14, 100, 1500));
  EXPECT_EQ(corvel::NDIS_STATUS_FAILURE,
            mAdapter.OnTransferComplete(lFailed.mPacket, corvel::NDIS_STATUS_FAILURE, 0));
  EXPECT_EQ(0u, Packet::PacketsInUse());
  EXPECT_EQ(0u, Packet::BuffersInUse());
  // A lookahead that holds the whole frame is shown at once and never fetched.
  const Bytes lShort =
      FilterUdpFrame(kFilterDeviceMac, kFilterHostMac, kFilterDeviceIp, kFilterHostIp, 20202, 5000, 40);
  corvel::PartialTransfer lWhole;
  // The frame has 82 bytes: 14 of header and 68 of lookahead, equal to the announced size. Nothing
  // is left to transfer, so the answer comes from the lookahead alone and no packet is taken from
  // the pool.
  EXPECT_EQ(corvel::NDIS_STATUS_SUCCESS,
            mAdapter.OnReceive(lWhole, lShort.data(), 14, lShort.data() + 14, uint32_t(lShort.size() - 14),
                               uint32_t(lShort.size() - 14)));
  EXPECT_FALSE(lWhole.mPacket.IsValid());
}

TEST_F(FilterAdapterTest, ATakenFrameInPartsIsJoinedForTheEngineAndNotIndicated) {
  auto lHandle = OpenHandle();
  ASSERT_NE(nullptr, lHandle);
  uint8_t lCommand[8] = {0x42, 0x11};
  uint32_t lBytes = 0;
  // Sending a command makes this handle the discovery owner. Without an owner the same answer
  // would be indicated, as in the test before.
  ASSERT_TRUE(lHandle->IoControl(IoctlDetect, lCommand, sizeof(lCommand), nullptr, 0, &lBytes));
  // The frame has 642 bytes. Header and lookahead bring 14 + 50 = 64, which leaves 578 for the
  // transfer.
  const Bytes lAnswer = DeviceAnswer(600);
  corvel::PartialTransfer lTransfer;
  ASSERT_EQ(corvel::NDIS_STATUS_NOT_ACCEPTED,
            mAdapter.OnReceive(lTransfer, lAnswer.data(), 14, lAnswer.data() + 14, 50,
                               uint32_t(lAnswer.size() - 14)));
  memcpy(lTransfer.mPacket.Record()->mFirst->mData, lAnswer.data() + 64, lAnswer.size() - 64);
  EXPECT_EQ(corvel::NDIS_STATUS_NOT_ACCEPTED,
            mAdapter.OnTransferComplete(lTransfer.mPacket, corvel::NDIS_STATUS_SUCCESS,
                                        uint32_t(lAnswer.size() - 64)));
  EXPECT_TRUE(mLower.mIndicated.empty());
  Bytes lRead(2048);
  // The same control code reads when it gets an output buffer and no input. The answer is already
  // queued, so this read does not wait.
  ASSERT_TRUE(lHandle->IoControl(IoctlDetect, nullptr, 0, lRead.data(), uint32_t(lRead.size()), &lBytes));
  lRead.resize(lBytes);
  EXPECT_EQ(lAnswer, lRead);
  EXPECT_EQ(0u, Packet::PacketsInUse());
}

TEST_F(FilterAdapterTest, FramesInSeveralBuffersGoUpUnseenAndLongSentOnesAreNotShown) {
  auto lHandle = OpenHandle();
  ASSERT_NE(nullptr, lHandle);
  uint8_t lCommand[8] = {0x42};
  uint32_t lBytes = 0;
  ASSERT_TRUE(lHandle->IoControl(IoctlDetect, lCommand, sizeof(lCommand), nullptr, 0, &lBytes));
  const Bytes lAnswer = DeviceAnswer();
  EXPECT_EQ(corvel::NDIS_STATUS_SUCCESS,
            mAdapter.OnReceive({{lAnswer.data(), 20}, {lAnswer.data() + 20, uint32_t(lAnswer.size() - 20)}}));
  // The same bytes in one buffer are taken, which shows that the split at byte 20 alone made the
  // frame go up before, not a missing owner.
  EXPECT_EQ(corvel::NDIS_STATUS_FAILURE, FilterReceive(mAdapter, lAnswer));
  // Sent frames are never taken; in several buffers they are joined for learning, up to 1536 bytes.
  EXPECT_EQ(corvel::NDIS_STATUS_SUCCESS, FilterSend(mAdapter, lAnswer));
  Bytes lLong(1600, 0);
  // At 1600 bytes the frame is above the 1536 that are joined. It is still sent on: being too long
  // for learning must not stop the host's traffic.
  EXPECT_EQ(corvel::NDIS_STATUS_SUCCESS, mAdapter.OnSend({{lLong.data(), 800}, {lLong.data() + 800, 800}}));
}

TEST(FilterUnits, ControlDevicesAreNumberedInOrderAndFromZeroOnceAllAdaptersWent) {
  ScriptedLower lLower1, lLower2, lOther;
  lOther.mMedium = 1;
  auto lFirst = std::make_unique<Adapter>(lLower1);
  auto lSecond = std::make_unique<Adapter>(lLower2);
  Adapter lNotEthernet(lOther);
  ASSERT_EQ(QV_STATUS_SUCCESS, lFirst->OnInitialize());
  ASSERT_EQ(QV_STATUS_SUCCESS, lSecond->OnInitialize());
  EXPECT_EQ("\\\\.\\Ambrel0", lFirst->DeviceName());
  EXPECT_EQ("\\\\.\\Ambrel1", lSecond->DeviceName());
  // Another medium: no control device at all.
  EXPECT_EQ(QV_STATUS_NOT_IMPLEMENTED, lNotEthernet.OnInitialize());
  EXPECT_EQ("", lNotEthernet.DeviceName());
  EXPECT_EQ(nullptr, lNotEthernet.Wrapper());
  EXPECT_EQ(nullptr, qvp::OpenDriver("\\\\.\\Ambrel2"));
  // Halted and initialised again while others exist: the next number, not the old one.
  lSecond->OnHalt();
  EXPECT_EQ(nullptr, qvp::OpenDriver("\\\\.\\Ambrel1"));
  ASSERT_EQ(QV_STATUS_SUCCESS, lSecond->OnInitialize());
  EXPECT_EQ("\\\\.\\Ambrel2", lSecond->DeviceName());
  lFirst.reset();
  lSecond.reset();
  // Count includes adapters that exist without being initialised: the one on the other medium is
  // left. As not all have gone, the next unit stays at 3 and does not return to zero.
  EXPECT_EQ(1u, Adapter::Count());
  EXPECT_EQ(3u, Adapter::NextUnit());
}

TEST(FilterUnits, TheNextAdapterAfterAllWentIsAmbrelZeroAndThe33rdIsRefused) {
  {
    ScriptedLower lLower;
    Adapter lAdapter(lLower);
    ASSERT_EQ(QV_STATUS_SUCCESS, lAdapter.OnInitialize());
    EXPECT_EQ("\\\\.\\Ambrel0", lAdapter.DeviceName());
  }
  EXPECT_EQ(0u, Adapter::NextUnit());
  ScriptedLower lLower;
  Adapter lAdapter(lLower);
  // One adapter going up and down is enough, because OnHalt does not give its number back. The
  // refusal below therefore comes while no unit is up at all. The numbers start again once this
  // adapter is destroyed.
  for (uint32_t i = 0; i < Adapter::MAX_UNITS; ++i) {
    ASSERT_EQ(QV_STATUS_SUCCESS, lAdapter.OnInitialize()) << i;
    lAdapter.OnHalt();
  }
  EXPECT_EQ(QV_STATUS_NO_MORE_CONTEXT, lAdapter.OnInitialize());
}

struct HostLearningCase {
  const char* mName;
  bool mSent;                    // a frame the host sends, else one it receives
  IP::IPAddress mSource;         // IPv4 source
  IP::IPAddress mDestination;    // IPv4 destination
  Ethernet::EthAddress mDstMac;  // Ethernet destination
  bool mOpens;
};

TEST(FilterHostAddresses, AHandleOpensOnlyOnceTheHostsIPv4AddressIsKnown) {
  const HostLearningCase kCases[] = {
      {.mName = "nothing yet",
       .mSent = false,
       .mSource = {},
       .mDestination = {},
       .mDstMac = {},
       .mOpens = false},
      {.mName = "sent from 0.0.0.0",
       .mSent = true,
       .mSource = {{0, 0, 0, 0}},
       .mDestination = {{255, 255, 255, 255}},
       .mDstMac = Ethernet::ETH_BROADCAST,
       .mOpens = false},
      {.mName = "received broadcast",
       .mSent = false,
       .mSource = kFilterDeviceIp,
       .mDestination = kFilterHostIp,
       .mDstMac = Ethernet::ETH_BROADCAST,
       .mOpens = false},
      {.mName = "sent by the host",
       .mSent = true,
       .mSource = kFilterHostIp,
       .mDestination = kFilterDeviceIp,
       .mDstMac = kFilterDeviceMac,
       .mOpens = true},
      {.mName = "received unicast to the host",
       .mSent = false,
       .mSource = kFilterDeviceIp,
       .mDestination = kFilterHostIp,
       .mDstMac = kFilterHostMac,
       .mOpens = true},
  };
  for (const HostLearningCase& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    ScriptedLower lLower;  // an interface without an IPv4 address
    // Each case has its own adapter, so an address learned in one cannot open the handle in the
    // next.
    Adapter lAdapter(lLower);
    ASSERT_EQ(QV_STATUS_SUCCESS, lAdapter.OnInitialize());
    if (lCase.mSource.Value() != 0 || lCase.mSent) {
      const Ethernet::EthAddress lSrcMac = lCase.mSent ? kFilterHostMac : kFilterDeviceMac;
      Bytes lFrame = FilterUdpFrame(lSrcMac, lCase.mDstMac, lCase.mSource, lCase.mDestination, 68, 67, 30);
      if (lCase.mSent) {
        EXPECT_EQ(corvel::NDIS_STATUS_SUCCESS, FilterSend(lAdapter, lFrame));
      } else {
        EXPECT_EQ(corvel::NDIS_STATUS_SUCCESS, FilterReceive(lAdapter, lFrame));
      }
    }
    auto lHandle = qvp::DriverFile::Open(lAdapter.DeviceName());
    EXPECT_EQ(lCase.mOpens, lHandle != nullptr);
    if (!lCase.mOpens) {
      EXPECT_EQ(QV_STATUS_NO_DEVICE_AVAILABLE, qvp::LastError());
    }
  }
}

TEST_F(FilterAdapterTest, DiscoveryAnswersAreTakenOnlyForTheOwnerAndOwnershipMoves) {
  // No owner: an answer goes up, and the system keeps seeing the port.
  const Bytes lAnswer = DeviceAnswer();
  EXPECT_EQ(corvel::NDIS_STATUS_SUCCESS, FilterReceive(mAdapter, lAnswer));
  auto lFirst = OpenHandle();
  auto lSecond = OpenHandle();
  ASSERT_NE(nullptr, lFirst);
  ASSERT_NE(nullptr, lSecond);
  uint32_t lBytes = 0;
  // A command above the transmit buffer's room is refused and sends nothing.
  Bytes lCommand(1459, 0x42);
  EXPECT_FALSE(lFirst->IoControl(IoctlDetect, lCommand.data(), 1459, nullptr, 0, &lBytes));
  EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT, qvp::LastError());
  EXPECT_TRUE(mLower.mSent.empty());
  // A refused command must not make its handle the owner, or answers would be kept from the system
  // for a request that never went out.
  EXPECT_FALSE(EngineOf().HasDiscoveryOwner());
  // 1458 bytes fill the 1500-byte frame: a broadcast from the host's port 3341 to the devices' 20200.
  ASSERT_TRUE(lFirst->IoControl(IoctlDetect, lCommand.data(), 1458, nullptr, 0, &lBytes));
  ASSERT_EQ(1u, mLower.mSent.size());
  ASSERT_EQ(1500u, mLower.mSent[0].size());
  UDP lSent(mLower.mSent[0].data());
  EXPECT_TRUE(lSent.GetEthDstAddress() == Ethernet::ETH_BROADCAST);
  EXPECT_TRUE(lSent.GetEthSrcAddress() == kFilterHostMac);
  EXPECT_TRUE(lSent.GetIPSrcAddress() == kFilterHostIp);
  EXPECT_TRUE(lSent.GetIPDstAddress() == IP::IP_BROADCAST);
  EXPECT_EQ(3341, lSent.GetUDPSrcPort());
  EXPECT_EQ(20200, lSent.GetUDPDstPort());
  EXPECT_EQ(std::vector<bool>{true}, mLower.mKeep);
  // Now answers are taken: whole frames, by the IPv4 total length; one whose lengths run past the
  // received bytes is not.
  EXPECT_EQ(corvel::NDIS_STATUS_FAILURE, FilterReceive(mAdapter, lAnswer));
  // The IPv4 header still announces 92 bytes, so with the Ethernet header 106 are needed and only
  // 96 are there.
  Bytes lCut(lAnswer.begin(), lAnswer.end() - 10);
  EXPECT_EQ(corvel::NDIS_STATUS_SUCCESS, FilterReceive(mAdapter, lCut));
  Bytes lPadded = lAnswer;
  lPadded.resize(lAnswer.size() + 20, 0);
  EXPECT_EQ(corvel::NDIS_STATUS_FAILURE, FilterReceive(mAdapter, lPadded));
  // The second handle's command moves the ownership: the first reads nothing any more.
  ASSERT_TRUE(lSecond->IoControl(IoctlDetect, lCommand.data(), 8, nullptr, 0, &lBytes));
  Bytes lRead(2048);
  EXPECT_FALSE(lFirst->IoControl(IoctlDetect, nullptr, 0, lRead.data(), 2048, &lBytes));
  EXPECT_EQ(QV_STATUS_NOT_CONNECTED, qvp::LastError());
  ASSERT_TRUE(lSecond->IoControl(IoctlDetect, nullptr, 0, lRead.data(), 2048, &lBytes));
  EXPECT_EQ(lAnswer.size(), lBytes);
  EXPECT_EQ(0, memcmp(lAnswer.data(), lRead.data(), lAnswer.size()));
  // The padded frame came as the datagram, without the padding; a short buffer gets the frame's start.
  ASSERT_TRUE(lSecond->IoControl(IoctlDetect, nullptr, 0, lRead.data(), 30, &lBytes));
  EXPECT_EQ(30u, lBytes);
  // Closing the first handle changes nothing; closing the owner ends the taking.
  lFirst->Close();
  EXPECT_EQ(std::vector<bool>{true}, mLower.mKeep);
  lSecond->Close();
  EXPECT_EQ((std::vector<bool>{true, false}), mLower.mKeep);
  EXPECT_EQ(corvel::NDIS_STATUS_SUCCESS, FilterReceive(mAdapter, lAnswer));
  EXPECT_EQ(0u, EngineOf().ContextCount());
}

TEST_F(FilterAdapterTest, AReadOfAnswersEndsByTheQueuesTimeOutOrItsReset) {
  qvp::TestClock lClock;
  // Installed before the handle is opened, so the read waits by the test clock and times out when
  // the test advances it, not after real time.
  qvp::ScopedClock lUse(lClock);
  auto lHandle = OpenHandle();
  ASSERT_NE(nullptr, lHandle);
  uint8_t lCommand[8] = {0x42};
  uint32_t lBytes = 0;
  ASSERT_TRUE(lHandle->IoControl(IoctlDetect, lCommand, sizeof(lCommand), nullptr, 0, &lBytes));
  // Opened before the read: an open waits for the engine, which the reader holds while it waits.
  auto lOther = OpenHandle();
  ASSERT_NE(nullptr, lOther);
  // Both rounds use the same handle. The second ends with a reset and not with
  // QV_STATUS_NOT_CONNECTED, so a time-out does not cost the handle its ownership.
  for (bool lReset : {false, true}) {
    SCOPED_TRACE(lReset ? "reset" : "time-out");
    uint32_t lError = 0;
    std::thread lReader([&] {
      uint8_t lRead[256];
      uint32_t lCount = 0;
      if (!lHandle->IoControl(IoctlDetect, nullptr, 0, lRead, sizeof(lRead), &lCount))
        lError = qvp::LastError();
    });
    // The reader must be waiting before the clock moves or the flush goes out. Otherwise either
    // could come too early, and the read would then wait for an event already past.
    ASSERT_TRUE(qvtest::Eventually([&] { return qvp::WaitingCount(EngineOf().DetectWaitHandle()) > 0; }));
    if (lReset) {
      ASSERT_TRUE(lOther->IoControl(IoctlDetectFlush, nullptr, 0, nullptr, 0, &lBytes));
    } else {
      // The two steps add up to 100 ms, by which the read has to have timed out.
      lClock.AdvanceMs(99);
      lClock.AdvanceMs(1);
    }
    // lError is written on the reader's thread; the join makes it readable here.
    lReader.join();
    EXPECT_EQ(lReset ? QV_STATUS_DEVICE_RESET : QV_STATUS_TIMEOUT, lError);
  }
}

// ParsePacket sees the first bytes of a frame and returns whether the rest is worth fetching. When
// the bytes do not suffice to decide, the answer is true, since a frame left unfetched could be
// one the engine needs.
TEST(FilterPrefilter, OnlyIPv4FramesThatAreNotUDPAreLeftUnfetched) {
  corvel::Engine lEngine("CorvelFilter", 0);
  ASSERT_EQ(QV_STATUS_SUCCESS, lEngine.Init());
  const Bytes lUdp =
      FilterUdpFrame(kFilterDeviceMac, kFilterHostMac, kFilterDeviceIp, kFilterHostIp, 1, 2, 100);
  // The host's Ethernet address is not known yet: every unicast frame may be the engine's.
  EXPECT_TRUE(lEngine.ParsePacket(lUdp.data(), 60));
  EXPECT_TRUE(lEngine.SendPacket(lUdp.data(), uint32_t(lUdp.size())) == false);
  Bytes lTcp = lUdp;
  // Byte 23 is the IPv4 protocol, at 14 + 9; 6 is TCP, where the UDP frame has 17.
  lTcp[23] = 6;
  Bytes lBadHeader = lUdp;
  // Byte 14 holds version and header length. 0x44 is version 4 with four words, 16 bytes, below
  // the minimum of 20.
  lBadHeader[14] = 0x44;
  Bytes lArp = lUdp;
  // Bytes 12 and 13 are the EtherType; 0x0806 is ARP.
  lArp[12] = 0x08;
  lArp[13] = 0x06;
  Bytes lBroadcastTcp = lTcp;
  memset(lBroadcastTcp.data(), 0xFF, 6);
  struct PrefilterCase {
    const char* mName;
    const Bytes* mFrame;
    // The number of bytes shown to the engine, not the frame's length. The TCP frame is fetched
    // when 34 bytes are shown, 14 + 20, and left when there are 60.
    uint32_t mSize;
    bool mFetch;
  };
  const PrefilterCase kCases[] = {
      {.mName = "below an Ethernet header", .mFrame = &lTcp, .mSize = 13, .mFetch = true},
      {.mName = "20 bytes after the header", .mFrame = &lTcp, .mSize = 34, .mFetch = true},
      {.mName = "not IPv4", .mFrame = &lArp, .mSize = 60, .mFetch = true},
      {.mName = "invalid IPv4 header", .mFrame = &lBadHeader, .mSize = 60, .mFetch = false},
      {.mName = "UDP", .mFrame = &lUdp, .mSize = 60, .mFetch = true},
      {.mName = "TCP", .mFrame = &lTcp, .mSize = 60, .mFetch = false},
      {.mName = "TCP broadcast", .mFrame = &lBroadcastTcp, .mSize = 60, .mFetch = false},
  };
  for (const PrefilterCase& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    EXPECT_EQ(lCase.mFetch, lEngine.ParsePacket(lCase.mFrame->data(), lCase.mSize));
  }
}

struct ControlCodeCase {
  uint32_t mCode;
  uint32_t mIn;
  uint32_t mOut;
  uint32_t mStatus;
  // The byte count expected on success. For a failed request the row holds 0 and the returned
  // count is not looked at.
  uint32_t mInformation;
};

TEST_F(FilterAdapterTest, ControlCodesAnswerByTheTableWithShortBuffersAndUnknownCodes) {
  auto lHandle = OpenHandle();
  ASSERT_NE(nullptr, lHandle);
  // The rows run in order on one handle, and none sends a detect command. That is why reading
  // answers gives QV_STATUS_NOT_CONNECTED; a row with detect input placed before it would make the
  // handle the owner. Pairs such as 19 and 20 or 4 and 5 bytes lie on both sides of an input's
  // minimum length.
  const ControlCodeCase kCases[] = {
      {.mCode = IoctlResetDriver, .mIn = 0, .mOut = 0, .mStatus = QV_STATUS_SUCCESS, .mInformation = 0},
      {.mCode = IoctlConnect, .mIn = 24, .mOut = 0, .mStatus = QV_STATUS_INVALID_ARGUMENT, .mInformation = 0},
      {.mCode = IoctlConnect, .mIn = 19, .mOut = 0, .mStatus = QV_STATUS_INVALID_ARGUMENT, .mInformation = 0},
      {.mCode = IoctlConnect, .mIn = 20, .mOut = 4, .mStatus = QV_STATUS_NOT_IMPLEMENTED, .mInformation = 0},
      {.mCode = IoctlDetect, .mIn = 0, .mOut = 0, .mStatus = QV_STATUS_INVALID_ARGUMENT, .mInformation = 0},
      {.mCode = IoctlDetect, .mIn = 0, .mOut = 64, .mStatus = QV_STATUS_NOT_CONNECTED, .mInformation = 0},
      {.mCode = IoctlDetectFlush, .mIn = 0, .mOut = 0, .mStatus = QV_STATUS_SUCCESS, .mInformation = 0},
      {.mCode = IoctlSetTimeout,
       .mIn = 15,
       .mOut = 0,
       .mStatus = QV_STATUS_INVALID_ARGUMENT,
       .mInformation = 0},
      {.mCode = IoctlSetTimeout, .mIn = 16, .mOut = 0, .mStatus = QV_STATUS_SUCCESS, .mInformation = 0},
      {.mCode = IoctlReadData3,
       .mIn = 287,
       .mOut = 0,
       .mStatus = QV_STATUS_INVALID_ARGUMENT,
       .mInformation = 0},
      {.mCode = IoctlReadData3,
       .mIn = 288,
       .mOut = 0,
       .mStatus = QV_STATUS_INVALID_ARGUMENT,
       .mInformation = 0},
      {.mCode = IoctlPacketData,
       .mIn = 4,
       .mOut = 0,
       .mStatus = QV_STATUS_INVALID_ARGUMENT,
       .mInformation = 0},
      {.mCode = IoctlPacketData, .mIn = 5, .mOut = 0, .mStatus = QV_STATUS_NOT_CONNECTED, .mInformation = 0},
      {.mCode = IoctlReadData,
       .mIn = 19,
       .mOut = 300,
       .mStatus = QV_STATUS_INVALID_ARGUMENT,
       .mInformation = 0},
      {.mCode = IoctlReadData, .mIn = 20, .mOut = 0, .mStatus = QV_STATUS_SUCCESS, .mInformation = 0},
      {.mCode = IoctlReadData, .mIn = 20, .mOut = 300, .mStatus = QV_STATUS_NOT_CONNECTED, .mInformation = 0},
      {.mCode = IoctlOutputChannel, .mIn = 0, .mOut = 0, .mStatus = QV_STATUS_SUCCESS, .mInformation = 0},
      {.mCode = IoctlDeviceInfo,
       .mIn = 0,
       .mOut = 31,
       .mStatus = QV_STATUS_INVALID_ARGUMENT,
       .mInformation = 0},
      {.mCode = IoctlDeviceInfo, .mIn = 0, .mOut = 40, .mStatus = QV_STATUS_SUCCESS, .mInformation = 32},
      {.mCode = IoctlReadData2,
       .mIn = 19,
       .mOut = 0,
       .mStatus = QV_STATUS_INVALID_ARGUMENT,
       .mInformation = 0},
      {.mCode = IoctlReadData2,
       .mIn = 20,
       .mOut = 0,
       .mStatus = QV_STATUS_INVALID_ARGUMENT,
       .mInformation = 0},
      {.mCode = IoctlReceiverAbort,
       .mIn = 15,
       .mOut = 0,
       .mStatus = QV_STATUS_INVALID_ARGUMENT,
       .mInformation = 0},
      {.mCode = IoctlReceiverAbort,
       .mIn = 16,
       .mOut = 0,
       .mStatus = QV_STATUS_INVALID_ARGUMENT,
       .mInformation = 0},
      {.mCode = IoctlPacket, .mIn = 16, .mOut = 16, .mStatus = QV_STATUS_NOT_IMPLEMENTED, .mInformation = 0},
      {.mCode = IoctlBootp, .mIn = 300, .mOut = 0, .mStatus = QV_STATUS_NOT_IMPLEMENTED, .mInformation = 0},
      {.mCode = 0x222058, .mIn = 0, .mOut = 0, .mStatus = QV_STATUS_NOT_IMPLEMENTED, .mInformation = 0},
  };
  // As long as the largest input in the table, so each row can pass the start of it.
  Bytes lIn(300, 0xFF);
  for (const ControlCodeCase& lCase : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << lCase.mCode << " in " << std::dec << lCase.mIn << " out "
                                    << lCase.mOut);
    // The fill differs from zero, so the zero bytes checked for IoctlDeviceInfo must have been
    // written by the device.
    Bytes lOut(lCase.mOut + 1, 0xAA);
    // An unlikely start value: a successful request that returns nothing has to set the count to 0
    // itself.
    uint32_t lBytes = 12345;
    bool lDone = lHandle->IoControl(lCase.mCode, lCase.mIn > 0 ? lIn.data() : nullptr, lCase.mIn,
                                    lCase.mOut > 0 ? lOut.data() : nullptr, lCase.mOut, &lBytes);
    EXPECT_EQ(lCase.mStatus == QV_STATUS_SUCCESS, lDone);
    if (!lDone) {
      EXPECT_EQ(lCase.mStatus, qvp::LastError());
    }
    EXPECT_EQ(lCase.mInformation, lDone ? lBytes : 0u);
    if (lCase.mCode == IoctlDeviceInfo && lDone) {
      EXPECT_EQ(0, memcmp(lOut.data(), kFilterHostMac.mBytes, 6));
      for (int i = 6; i < 32; ++i) EXPECT_EQ(0, lOut[i]) << i;
    }
  }
  // Time-outs: -3 sets the maximum, a request time-out above it is refused.
  IoctlSetTimeoutInput lTimeouts;
  lTimeouts.mFirstPacketTimeout = -3;
  uint8_t lRecord[20];
  lTimeouts.Encode(lRecord, false);
  uint32_t lBytes = 0;
  EXPECT_TRUE(lHandle->IoControl(IoctlSetTimeout, lRecord, 16, nullptr, 0, &lBytes));
  // The record still carries the -3 accepted just before, so the refusal comes from the request
  // time-out.
  lTimeouts.mRequestTimeout = 600000001;
  lTimeouts.Encode(lRecord, false);
  EXPECT_FALSE(lHandle->IoControl(IoctlSetTimeout, lRecord, 16, nullptr, 0, &lBytes));
  EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT, qvp::LastError());
  // Reads and writes without a control code.
  auto lObject =
      std::dynamic_pointer_cast<corvel::ControlDeviceObject>(qvp::OpenDriver(mAdapter.DeviceName()));
  ASSERT_NE(nullptr, lObject);
  EXPECT_EQ(QV_STATUS_SUCCESS, lObject->Read(1, 0, nullptr));
  EXPECT_EQ(QV_STATUS_SUCCESS, lObject->Write(1, 0));
  EXPECT_EQ(QV_STATUS_NOT_IMPLEMENTED, lObject->Write(1, 10));
  // Once the adapter went, its device object finds no device.
  lHandle.reset();
  mAdapter.OnHalt();
  EXPECT_EQ(QV_STATUS_NO_DEVICE_AVAILABLE, lObject->Open(7));
  // Writing no bytes succeeded while the adapter was up. Now the missing device decides, before
  // the length does.
  EXPECT_EQ(QV_STATUS_NO_DEVICE_AVAILABLE, lObject->Write(7, 0));
}

TEST(FilterUnits, RequestsOfTheSystemGetTheLowerAdaptersAnswers) {
  ScriptedLower lLower;
  Adapter lAdapter(lLower);
  // The adapter hands the lower status back unchanged, also one that is neither of its two named
  // ones. It was never initialised, so these calls need no control device. The u suffix gives all
  // list elements the same type, which the loop needs.
  for (uint32_t lStatus : {corvel::NDIS_STATUS_SUCCESS, corvel::NDIS_STATUS_FAILURE, 0xC00000BBu}) {
    EXPECT_EQ(lStatus, lAdapter.OnQuery(lStatus));
    EXPECT_EQ(lStatus, lAdapter.OnStatusIndication(lStatus));
  }
  EXPECT_EQ(corvel::NDIS_STATUS_SUCCESS, lAdapter.OnSet());
  EXPECT_EQ(corvel::NDIS_STATUS_SUCCESS, lAdapter.OnReset());
  EXPECT_EQ(corvel::NDIS_STATUS_SUCCESS, lAdapter.OnReconfiguration());
}

TEST(FilterCompletion, ReceiveResultsMapToTheFiltersStatuses) {
  struct CompletionCase {
    uint32_t mResult;
    uint32_t mStatus;
    uint32_t mReturned;
  };
  // Success alone passes on the byte count. Results 1, 27 and 30 have statuses of their own; the
  // others listed share QV_STATUS_UNEXPECTED_ERROR, among them 28, which lies between two mapped
  // ones.
  const CompletionCase kCases[] = {
      {.mResult = 0, .mStatus = QV_STATUS_SUCCESS, .mReturned = 4096},
      {.mResult = 1, .mStatus = QV_STATUS_ABORTED, .mReturned = 0},
      {.mResult = 27, .mStatus = QV_STATUS_NO_MORE_CONTEXT, .mReturned = 0},
      {.mResult = 30, .mStatus = QV_STATUS_TIMEOUT, .mReturned = 0},
      {.mResult = 28, .mStatus = QV_STATUS_UNEXPECTED_ERROR, .mReturned = 0},
      {.mResult = 37, .mStatus = QV_STATUS_UNEXPECTED_ERROR, .mReturned = 0},
      {.mResult = 38, .mStatus = QV_STATUS_UNEXPECTED_ERROR, .mReturned = 0},
      {.mResult = 39, .mStatus = QV_STATUS_UNEXPECTED_ERROR, .mReturned = 0},
  };
  for (const CompletionCase& lCase : kCases) {
    SCOPED_TRACE(lCase.mResult);
    // Starts at 99 so that a failure has to write 0: a count left untouched would be noticed.
    uint32_t lReturned = 99;
    EXPECT_EQ(lCase.mStatus, corvel::FilterCompletionStatus(lCase.mResult, 4096, &lReturned));
    EXPECT_EQ(lCase.mReturned, lReturned);
  }
}

}  // namespace
