// The adapter's multicast receive filter: its receive-address slots. Slot 0 is the adapter's own
// address, slot 1 the all-hosts group (01:00:5E:00:00:01), valid while any group slot is in use, and
// slots 2 to 15 hold the groups 224.64.x.y (MAC 01:00:5E:40:x:y). Each slot n is the register pair
// RAL at 0x5400 + 8n and RAH at 0x5404 + 8n, whose bit 31 marks the address valid.
//
// The table and its registers change under one lock: connections join and leave groups from several
// threads at once (the receive handlers, the receive dispatch, a connection giving its group up), and
// without it two of them could take the same slot.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "Context.h"

class MulticastSlotTable : public MulticastFilter {
 public:
  static constexpr uint32_t kSlots = 16;
  static constexpr uint32_t kFirstGroupSlot = 2;
  static constexpr int32_t kNoSlot = -1;  // 0xFFFFFFFF

  // aWrite writes one adapter register (offset, value).
  explicit MulticastSlotTable(std::function<void(uint32_t, uint32_t)> aWrite);

  // aGroup holds the third octet of 224.64.x.y in its low byte and the fourth in its high byte. The
  // slot taken, or kNoSlot when slots 2 to 15 are all in use.
  int32_t AddGroup(uint16_t aGroup) override;
  // A slot from 2 to 15 stops being valid and becomes free; any other number is ignored. The last
  // group slot to go takes the all-hosts slot with it.
  void RemoveGroup(int32_t aSlot) override;

  bool InUse(uint32_t aSlot) const;

 private:
  std::function<void(uint32_t, uint32_t)> mWrite;
  mutable std::mutex mLock;
  bool mUsed[kSlots] = {};
};
