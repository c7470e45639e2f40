// The multicast receive filter's slots, as the adapter's registers show them.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "MulticastSlotTable.h"
#include "RegisterWindow.h"

namespace {

// A table over a register window without an interface.
struct SlotBench {
  RegisterWindow mWindow;
  MulticastSlotTable mTable{[this](uint32_t aOffset, uint32_t aValue) { mWindow.Write(aOffset, aValue); }};

  uint32_t Low(uint32_t aSlot) { return mWindow.Read(Reg::RAL0 + 8 * aSlot); }
  uint32_t High(uint32_t aSlot) { return mWindow.Read(Reg::RAH0 + 8 * aSlot); }
  bool Valid(uint32_t aSlot) { return (High(aSlot) & Reg::RAH_AV) != 0; }
};

}  // namespace

TEST(MulticastSlotTable, FifteenGroupsFillSlotsTwoToFifteenThenNone) {
  SlotBench lBench;
  EXPECT_FALSE(lBench.Valid(1));
  for (uint32_t i = 0; i < 14; ++i) {
    // 224.64.3.i: third octet in the low byte.
    const uint16_t lGroup = uint16_t(3 | (i << 8));
    ASSERT_EQ(int32_t(2 + i), lBench.mTable.AddGroup(lGroup));
    EXPECT_EQ(0x405E0001u, lBench.Low(2 + i));
    EXPECT_EQ(0x80000000u | lGroup, lBench.High(2 + i));
  }
  // The all-hosts group came with the first.
  EXPECT_EQ(0x005E0001u, lBench.Low(1));
  EXPECT_EQ(0x80000100u, lBench.High(1));
  EXPECT_EQ(MulticastSlotTable::kNoSlot, lBench.mTable.AddGroup(0x0909));
  EXPECT_EQ(uint32_t(MulticastSlotTable::kNoSlot), 0xFFFFFFFFu);
}

TEST(MulticastSlotTable, TheAllHostsSlotStaysWhileAnyGroupSlotIsUsed) {
  SlotBench lBench;
  ASSERT_EQ(2, lBench.mTable.AddGroup(0x0103));
  ASSERT_EQ(3, lBench.mTable.AddGroup(0x0203));
  ASSERT_EQ(4, lBench.mTable.AddGroup(0x0303));
  lBench.mTable.RemoveGroup(3);
  EXPECT_FALSE(lBench.Valid(3));
  EXPECT_TRUE(lBench.Valid(1));
  // Slots outside 2 to 15 are ignored: the adapter's own address and the all-hosts slot stay.
  for (int32_t lSlot : {-1, 0, 1, 16}) lBench.mTable.RemoveGroup(lSlot);
  EXPECT_TRUE(lBench.Valid(1));
  EXPECT_TRUE(lBench.mTable.InUse(0));
  // A freed slot is the first taken again.
  EXPECT_EQ(3, lBench.mTable.AddGroup(0x0403));
  lBench.mTable.RemoveGroup(2);
  lBench.mTable.RemoveGroup(3);
  EXPECT_TRUE(lBench.Valid(1));
  lBench.mTable.RemoveGroup(4);
  EXPECT_FALSE(lBench.Valid(1));
  EXPECT_FALSE(lBench.mTable.InUse(1));
}

TEST(MulticastSlotTable, GroupsJoinedAtOnceGetSlotsOfTheirOwn) {
  SlotBench lBench;
  std::vector<int32_t> lSlots(14, 0);
  std::vector<std::thread> lThreads;
  for (uint32_t i = 0; i < 14; ++i) {
    lThreads.emplace_back([&, i] { lSlots[i] = lBench.mTable.AddGroup(uint16_t(7 | (i << 8))); });
  }
  for (std::thread& lThread : lThreads) lThread.join();
  std::sort(lSlots.begin(), lSlots.end());
  for (uint32_t i = 0; i < 14; ++i) EXPECT_EQ(int32_t(2 + i), lSlots[i]);
  EXPECT_EQ(MulticastSlotTable::kNoSlot, lBench.mTable.AddGroup(0x0909));
}
