// The multicast receive filter's slots and their registers.
#include "MulticastSlotTable.h"

#include "RegisterWindow.h"

namespace {

// Each slot's register pair takes 8 bytes, so slot 2 starts at RAL0 + 16.
constexpr uint32_t RalOf(uint32_t aSlot) { return Reg::RAL0 + 8 * aSlot; }
constexpr uint32_t RahOf(uint32_t aSlot) { return Reg::RAH0 + 8 * aSlot; }
constexpr uint32_t kAllHostsSlot = 1;

}  // namespace

MulticastSlotTable::MulticastSlotTable(std::function<void(uint32_t, uint32_t)> aWrite)
    : mWrite(std::move(aWrite)) {
  mUsed[0] = true;  // the adapter's own address
}

// Addresses are stored lowest byte first: the first group also brings in 01:00:5E:00:00:01, all
// hosts, and group 0x3412 becomes 01:00:5E:40:12:34. The high register is written last because it
// carries the valid bit.
int32_t MulticastSlotTable::AddGroup(uint16_t aGroup) {
  std::lock_guard<std::mutex> lLock(mLock);
  if (!mUsed[kAllHostsSlot]) {
    mUsed[kAllHostsSlot] = true;
    mWrite(RalOf(kAllHostsSlot), 0x005E0001);
    mWrite(RahOf(kAllHostsSlot), 0x80000100);
  }
  for (uint32_t lSlot = kFirstGroupSlot; lSlot < kSlots; ++lSlot) {
    if (mUsed[lSlot]) continue;
    mUsed[lSlot] = true;
    mWrite(RalOf(lSlot), 0x405E0001);
    mWrite(RahOf(lSlot), uint32_t(aGroup) | Reg::RAH_AV);
    return int32_t(lSlot);
  }
  return kNoSlot;
}

// Slots below kFirstGroupSlot are refused, so a caller cannot free the adapter's own address.
void MulticastSlotTable::RemoveGroup(int32_t aSlot) {
  if (aSlot < int32_t(kFirstGroupSlot) || aSlot >= int32_t(kSlots)) return;
  std::lock_guard<std::mutex> lLock(mLock);
  mWrite(RahOf(uint32_t(aSlot)), 0);
  mUsed[aSlot] = false;
  // The all-hosts slot lives as long as some group does; the next AddGroup after that writes it
  // again.
  for (uint32_t lSlot = kFirstGroupSlot; lSlot < kSlots; ++lSlot) {
    if (mUsed[lSlot]) return;
  }
  if (mUsed[kAllHostsSlot]) {
    mWrite(RahOf(kAllHostsSlot), 0);
    mUsed[kAllHostsSlot] = false;
  }
}

bool MulticastSlotTable::InUse(uint32_t aSlot) const {
  std::lock_guard<std::mutex> lLock(mLock);
  return aSlot < kSlots && mUsed[aSlot];
}
