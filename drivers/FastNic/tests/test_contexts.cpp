// Device connections: their list's capacity and lookups, handles sharing a connection, deletion of
// unused contexts (never of one another thread holds), membership reports, interrupt queues and the
// list's parameters.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "capture_engine.h"
#include "driver_profile.h"
#include "Context.h"
#include "DriverIoctl.h"

namespace {

// Drives a real ContextList against a recorded engine, a stub request manager and a fake group
// filter, so the effects of closing or reporting can be read back. A test creates a context under
// a numeric handle, finds it again through a ContextPtr and then changes it through that pointer.
// Handles and pointers share one use count, and Clean removes a context from the list when that
// count is zero. Tests that expect deletion therefore disconnect the handles and release the
// pointers before they call Clean.
const Ethernet::EthAddress kCtxHostMac = {{0x02, 0x80, 0x00, 0x00, 0x00, 0x01}};
const IP::IPAddress kCtxHostIp = {{127, 80, 1, 1}};
const Ethernet::EthAddress kCtxDeviceMac = {{0x02, 0x80, 0x00, 0x00, 0x00, 0x07}};
const IP::IPAddress kCtxDeviceIp = {{127, 80, 1, 7}};
const char* kCtxKey = "02-80-00-00-00-01";

// The adapter's group filter: a few slots, or none free.
struct CtxFilter : MulticastFilter {
  // Records the attempt even when it then refuses with -1, so mAdded counts calls rather than
  // slots taken. Slot numbers start at 1, the size after the push.
  int32_t AddGroup(uint16_t aGroup) override {
    mAdded.push_back(aGroup);
    return mFull ? -1 : int32_t(mAdded.size());
  }
  void RemoveGroup(int32_t aSlot) override { mRemoved.push_back(aSlot); }
  bool mFull = false;
  std::vector<uint16_t> mAdded;
  std::vector<int32_t> mRemoved;
};

struct CtxManager : RequestManager {
  void CompleteRequest(void*, QvResult, uint32_t) override {}
};

// Member order matters: the list is built last from pointers to the engine, manager and filter,
// and is destroyed before them. The profile exists before the constructor body loads the
// parameters.
struct CtxRig {
  explicit CtxRig(const char* aProfile = "") : mProfile(aProfile), mList(&mEngine, &mManager, &mFilter) {
    mList.SetHostAddresses(kCtxHostMac, kCtxHostIp);
    mValid = mList.LoadParameters(kCtxKey);
  }
  qvtest::DriverProfile mProfile;
  qvtest::CaptureEngine mEngine;
  CtxManager mManager;
  CtxFilter mFilter;
  ContextList mList;
  bool mValid = false;
};

}  // namespace

TEST(ContextList, MaxConnectionHandlesThenNoMoreContext) {
  CtxRig lRig("[Parameters/02-80-00-00-00-01]\nMaxConnection=int:3\n");
  ASSERT_TRUE(lRig.mValid);
  for (uint32_t lKey = 1; lKey <= 3; ++lKey) EXPECT_EQ(lRig.mList.CreateContext(lKey), QV_STATUS_SUCCESS);
  EXPECT_EQ(lRig.mList.CreateContext(4), QV_STATUS_NO_MORE_CONTEXT);
  EXPECT_EQ(lRig.mList.Count(), 3u);
  // The refused create must leave no entry behind, so looking up its handle gives an empty
  // pointer.
  ContextPtr lMissing(lRig.mList.FindContext(4u));
  EXPECT_FALSE(lMissing);
}

TEST(ContextList, SharedHandlesKeepTheContextUntilTheLastIsClosed) {
  CtxRig lRig;
  ASSERT_EQ(lRig.mList.CreateContext(1), QV_STATUS_SUCCESS);
  ContextPtr lContext(lRig.mList.FindContext(1u));
  ASSERT_TRUE(lContext);
  for (uint32_t lKey : {2u, 3u, 4u}) EXPECT_EQ(lContext->Connect(lKey), QV_STATUS_SUCCESS);
  // Handle 1 came from CreateContext and 2 to 4 from Connect, so this would be the fifth on one
  // context and is refused without changing the use count.
  EXPECT_EQ(lContext->Connect(5), QV_STATUS_NO_MORE_CONTEXT);
  EXPECT_EQ(lContext->GetUseCount(), 5u);  // four handles and this pointer
  ContextPtr lByOtherHandle(lRig.mList.FindContext(3u));
  EXPECT_EQ(lByOtherHandle.Get(), lContext.Get());
  lByOtherHandle.Release();
  for (uint32_t lKey : {1u, 2u, 3u}) lContext->Disconnect(lKey);
  lContext->Disconnect(99);  // unknown: nothing changes
  lContext.Release();
  // Of the count of 5, three handles and the pointer are gone; handle 4 alone keeps the context
  // through this Clean.
  lRig.mList.Clean();
  EXPECT_EQ(lRig.mList.Count(), 1u);
  ContextPtr lLast(lRig.mList.FindContext(4u));
  ASSERT_TRUE(lLast);
  lLast->Disconnect(4);
  lRig.mList.Clean();
  EXPECT_EQ(lRig.mList.Count(), 1u);  // still held here
  lLast.Release();
  lRig.mList.Clean();
  EXPECT_EQ(lRig.mList.Count(), 0u);
}

TEST(ContextList, LookupsByAddressNeedTheAddressKnown) {
  CtxRig lRig;
  ASSERT_EQ(lRig.mList.CreateContext(1), QV_STATUS_SUCCESS);
  ContextPtr lContext(lRig.mList.FindContext(1u));
  // Lets the lookup without arguments return this context, but only while it is connected and its
  // device is still unknown.
  lContext->SetByMacOrAny(true);
  const Ethernet::EthAddress kZeroMac = {};
  EXPECT_FALSE(ContextPtr(lRig.mList.FindContext()));  // not connected yet
  lContext->Connect(false, 0, false);
  // The context's MAC is all zero but not known: no match.
  EXPECT_FALSE(ContextPtr(lRig.mList.FindContext(kZeroMac)));
  EXPECT_EQ(ContextPtr(lRig.mList.FindContext()).Get(), lContext.Get());  // waits for any device
  lContext->SetDeviceEthAddress(kCtxDeviceMac);
  lContext->SetDeviceIPAddress(kCtxDeviceIp);
  EXPECT_EQ(ContextPtr(lRig.mList.FindContext(kCtxDeviceMac)).Get(), lContext.Get());
  EXPECT_EQ(ContextPtr(lRig.mList.FindContext(kCtxDeviceIp)).Get(), lContext.Get());
  EXPECT_FALSE(ContextPtr(lRig.mList.FindContext()));
  // The two left are handle 1 and lContext; the temporaries in the checks above gave theirs back
  // at the end of each statement.
  EXPECT_EQ(lContext->GetUseCount(), 2u);  // every pointer above let its count go
}

TEST(Context, MembershipReportsAndTheDataPortBase) {
  CtxRig lRig;
  ASSERT_EQ(lRig.mList.CreateContext(1), QV_STATUS_SUCCESS);
  ContextPtr lContext(lRig.mList.FindContext(1u));
  lContext->Connect(false, 0, false);
  EXPECT_EQ(lContext->GetSourcePort(), 7);
  lContext->Connect(false, 0x0302, true);
  EXPECT_EQ(lContext->GetSourcePort(), 0x0302);
  lContext->SetReportsDue(2);  // as the connect handler does
  std::vector<bool> lSent;
  for (int i = 0; i < 3; ++i) lSent.push_back(lContext->GetMulticastResend());
  // Two reports were due, so two calls return true and the third false. The filter is asked for
  // the group only once, as the slot from the first report is kept for later ones.
  EXPECT_EQ(lSent, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(lRig.mFilter.mAdded, std::vector<uint16_t>{0x0302});
  lContext->SetReportsDue(1);  // an IGMP message arrived
  EXPECT_TRUE(lContext->GetMulticastResend());
  EXPECT_FALSE(lContext->GetMulticastResend());
  EXPECT_EQ(lRig.mFilter.mAdded.size(), 1u);
  ContextPtr lFirst(lRig.mList.FindFirstMulticastContext());
  EXPECT_EQ(lFirst.Get(), lContext.Get());

  // Closing it leaves the group with a message from the host's addresses and frees the slot.
  lContext->Disconnect(1);
  // Both pointers have to go, since either one would make Clean keep the context and no leave
  // message would be sent.
  lContext.Release();
  lFirst.Release();
  lRig.mList.Clean();
  ASSERT_EQ(lRig.mEngine.mFrames.size(), 1u);
  const qvtest::Frame& lLeave = lRig.mEngine.mFrames[0];
  // The source address follows the six-byte destination address in an Ethernet frame.
  EXPECT_EQ(memcmp(lLeave.data() + 6, &kCtxHostMac, 6), 0);
  EXPECT_EQ(lRig.mFilter.mRemoved, std::vector<int32_t>{1});
}

TEST(Context, NoFreeFilterSlotKeepsTheReportDue) {
  CtxRig lRig;
  ASSERT_EQ(lRig.mList.CreateContext(1), QV_STATUS_SUCCESS);
  ContextPtr lContext(lRig.mList.FindContext(1u));
  lContext->Connect(false, 0x0405, true);
  lContext->SetReportsDue(2);
  lRig.mFilter.mFull = true;
  // A refused slot returns false without using up a report, so both are still sent once a slot is
  // free.
  EXPECT_FALSE(lContext->GetMulticastResend());
  lRig.mFilter.mFull = false;
  EXPECT_TRUE(lContext->GetMulticastResend());
  EXPECT_TRUE(lContext->GetMulticastResend());
  EXPECT_FALSE(lContext->GetMulticastResend());
}

TEST(Context, AnInterruptPacketStopsAtTheFirstQueueThatRefusesIt) {
  CtxRig lRig;
  ASSERT_EQ(lRig.mList.CreateContext(1), QV_STATUS_SUCCESS);
  ContextPtr lContext(lRig.mList.FindContext(1u));
  ASSERT_EQ(lContext->Connect(2), QV_STATUS_SUCCESS);
  ASSERT_EQ(lContext->Connect(3), QV_STATUS_SUCCESS);
  std::vector<uint8_t> lPacket(2000);
  // The first byte marks each packet so the order can be checked later. Four packets of 2000 bytes
  // fit in each handle's queue, and a fifth does not.
  for (uint8_t lMark = 1; lMark <= 4; ++lMark) {
    lPacket[0] = lMark;
    ASSERT_TRUE(lContext->IrqFifoPush(lPacket.data(), uint32_t(lPacket.size())));
  }
  uint8_t lRead[2000];
  uint32_t lSize = sizeof(lRead);
  // Handles 1 and 3 read one packet each; the queue of handle 2 stays full.
  ASSERT_EQ(lContext->IrqFifoPop(1, lRead, &lSize), QV_STATUS_SUCCESS);
  // The pop gets the size by address, so it is set back to the full buffer before each call.
  lSize = sizeof(lRead);
  ASSERT_EQ(lContext->IrqFifoPop(3, lRead, &lSize), QV_STATUS_SUCCESS);
  lPacket[0] = 5;
  // False does not mean nobody got the packet: queue 1 has room and takes 5, queue 2 is still full
  // and refuses, and queue 3 is never reached although it has room.
  EXPECT_FALSE(lContext->IrqFifoPush(lPacket.data(), uint32_t(lPacket.size())));
  auto Marks = [&](uint32_t aKey) {
    std::vector<uint8_t> lMarks;
    // With no timeout the pop on an empty queue fails at once, which ends the loop below.
    lContext->SetIrqFifoTimeout(aKey, 0);
    for (uint32_t lRemaining = sizeof(lRead);
         lContext->IrqFifoPop(aKey, lRead, &lRemaining) == QV_STATUS_SUCCESS; lRemaining = sizeof(lRead)) {
      lMarks.push_back(lRead[0]);
    }
    return lMarks;
  };
  EXPECT_EQ(Marks(1), (std::vector<uint8_t>{2, 3, 4, 5}));
  EXPECT_EQ(Marks(2), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(Marks(3), (std::vector<uint8_t>{2, 3, 4}));
  uint32_t lAny = sizeof(lRead);
  EXPECT_EQ(lContext->IrqFifoPop(9, lRead, &lAny), Context::UNKNOWN_HANDLE);
}

TEST(ContextList, ParametersOutOfRangeTakeTheNearerLimit) {
  CtxRig lRig(
      "[Parameters/02-80-00-00-00-01]\nAnswerTimeout=int:0\nFirstPacketTimeout=int:250\n"
      "MaxConnection=int:1000\nRequestTimeout=int:9000\n");
  // Loading reports the bad values yet still leaves usable ones: 0 becomes 1 and 1000 becomes 512,
  // while 250 and 9000 are in range and stay.
  EXPECT_FALSE(lRig.mValid);
  EXPECT_EQ(lRig.mList.AnswerTimeout(), 1u);
  EXPECT_EQ(lRig.mList.FirstPacketTimeout(), 250u);
  EXPECT_EQ(lRig.mList.MaxConnection(), 512u);
  EXPECT_EQ(lRig.mList.RequestTimeout(), 9000u);
  EXPECT_EQ(lRig.mList.AnswerFifoSize(), 8192u);
  CtxRig lDefaults;
  // A missing value is not an error; it just takes its default.
  EXPECT_TRUE(lDefaults.mValid);
  EXPECT_EQ(lDefaults.mList.MaxConnection(), 64u);
}

TEST(ContextList, CleanNeverDeletesAContextAnotherThreadHolds) {
  CtxRig lRig;
  ASSERT_EQ(lRig.mList.CreateContext(1), QV_STATUS_SUCCESS);
  {
    ContextPtr lContext(lRig.mList.FindContext(1u));
    lContext->Connect(false, 0, false);
    lContext->SetDeviceIPAddress(kCtxDeviceIp);
    // The context stays in the list with no handle, so the address lookup can still find it until
    // Clean removes it.
    lContext->Disconnect(1);  // only references keep it now
  }
  std::atomic<bool> lStop = false;
  std::atomic<uint32_t> lFound = 0;
  std::thread lReceivePath([&] {
    while (!lStop) {
      // Takes a reference for one pass of the loop and drops it at the end, leaving Clean short
      // gaps in which it may delete the context.
      ContextPtr lContext(lRig.mList.FindContext(kCtxDeviceIp));
      // Empty once Clean has won. lFound then stops growing, which is why the cleaning loop also
      // ends when the list is empty.
      if (!lContext) break;
      // Touches the context while holding it.
      lFound += lContext->GetSourcePort() == 7 ? 1 : 0;
      bool lChannel = true;
      lContext->ProcessDataPacket(0, nullptr, 0, &lChannel);
    }
  });
  while (lFound < 1000 && lRig.mList.Count() != 0) lRig.mList.Clean();
  lStop = true;
  lReceivePath.join();
  // After the join no reference is left, so this call must empty the list even if the loop ended
  // on the 1000 hits.
  lRig.mList.Clean();
  EXPECT_EQ(lRig.mList.Count(), 0u);
}
