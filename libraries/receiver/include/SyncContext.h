// Image-id tracking of one receive request: whether a packet belongs to the request's image, an older
// or a newer one. The driver engines can also join contexts into synchronisation groups, so that the
// receivers sharing a group and slot agree on which image they take.
#pragma once

#include <qvp/visibility.h>

#include <atomic>
#include <cstdint>

enum SynchronizeResult : uint32_t {
  OLDER_FRAME = 0,
  CURRENT_FRAME = 1,
  NEWER_FRAME = 2,
  OUT_OF_SYNC = 3,  // only with a group
  INVALID_SYNC_RESULT = 4,
};

// One slot of a group: the image its members agree on, how far they got with it (0..4), and how many
// queued requests are its members.
struct SyncSlot {
  uint32_t mFrameId = 0;
  uint32_t mState = 0;
  uint32_t mMembers = 0;
};

struct SyncGroup {
  static constexpr uint32_t SLOT_COUNT = 16;

  void Lock() {
    while (mLock.test_and_set(std::memory_order_acquire)) {
    }
  }
  void Unlock() { mLock.clear(std::memory_order_release); }

  std::atomic_flag mLock = ATOMIC_FLAG_INIT;
  SyncSlot mSlots[SLOT_COUNT];
};

// A table of groups; group 0 means "no group" and its record is never used.
struct SyncGroupTable {
  static constexpr uint32_t GROUP_COUNT = 16;
  SyncGroup mGroups[GROUP_COUNT];

  // The driver engines' groups: one table for the whole process, shared by every channel of every
  // connection of both engines, so that the receivers of devices paired as one camera meet in it.
  QV_INTERNAL static SyncGroupTable& Drivers();
};

// The images that the receptions of one channel have taken. Every packet of an image that a reception
// has taken (received, completed or given up) is stale from then on: a duplicate or a late original of
// it must never start another reception, which would deliver that image again or a mix of images.
class SyncHistory {
 public:
  // A stale image lies at most this many images behind the newest one taken. A device that starts
  // again numbers its images afresh: ids from further behind may be a new stream, not late packets.
  static constexpr uint32_t STALE_WINDOW = 1024;

  bool IsStale(uint32_t aImageId) const { return mKnown && mNewest - aImageId < STALE_WINDOW; }
  bool IsKnown() const { return mKnown; }
  uint32_t GetNewest() const { return mNewest; }
  // A reception starts with aImageId: the newest image moves forward only. An image from far behind
  // starts a reception without moving it, so that one stray packet from far back does not make the
  // images just taken look new again.
  void Take(uint32_t aImageId) {
    if (!mKnown || IsNewer(aImageId, mNewest)) mNewest = aImageId;
    mKnown = true;
    mIgnored = false;
  }
  // A reception of aImageId ended with the whole image: one from far behind shows that the device
  // numbers its images afresh, and the stream goes on from there.
  void Complete(uint32_t aImageId) {
    if (!mKnown || IsNewer(aImageId, mNewest) || !IsStale(aImageId)) mNewest = aImageId;
    mKnown = true;
  }
  void NoteIgnored() { mIgnored = true; }
  // Whether a packet was found stale since the last image was taken.
  bool HasIgnored() const { return mIgnored; }
  // Any image may start a reception again.
  void Forget() {
    mKnown = false;
    mIgnored = false;
  }

 private:
  static bool IsNewer(uint32_t aA, uint32_t aB) {
    const uint32_t lDistance = aA - aB;
    return lDistance != 0 && (lDistance < 0x80000000u || (lDistance == 0x80000000u && aA < aB));
  }

  bool mKnown = false;
  uint32_t mNewest = 0;
  bool mIgnored = false;
};

class QV_INTERNAL SyncContext {
 public:
  static constexpr uint32_t STATE_IDLE = 0;

  // Without a group table (the communication library) every context is ungrouped. An ungrouped context
  // with a history takes only images newer than those its channel has taken.
  explicit SyncContext(SyncGroupTable* aGroups = nullptr, SyncHistory* aHistory = nullptr);
  ~SyncContext();

  // Image ids are serial numbers modulo 2^32: true when aA is newer than aB.
  static bool IsNewer(uint32_t aA, uint32_t aB);

  // Group 0..15 (0: none) and slot 0..15; anything else is refused (false) and leaves the context
  // ungrouped. aMemberCount: how many requests make up one image of the slot, 0 when not known. The
  // context must be idle.
  bool SetId(uint32_t aGroupId, uint32_t aSlotId, uint32_t aMemberCount = 0);
  uint32_t GetGroupId() const { return mGroupId; }
  uint32_t GetSlotId() const { return mSlotId; }
  // The request was queued: with a group, it counts as a member of its slot until it completes, is
  // invalidated or withdraws.
  void Join();
  // A member that leaves the queue without having seen a packet (its engine goes): no longer counted
  // among its slot's members. Takes the group's lock.
  void Withdraw();

  SynchronizeResult Synchronize(uint32_t aImageId);
  uint32_t GetFrameId() const { return mFrameId; }
  // The request ended well / with an error; both make the context idle.
  void Complete();
  void Invalidate();
  // With a group: the image was named by another member and this one took it, or every member is done.
  bool IsLast() const;
  // With a group, after Synchronize: the group gave up the image (a member failed) or the context is
  // otherwise out of step with its slot; the request can no longer end well.
  bool IsDropped() const { return Group() != nullptr && mState == kDropped; }
  // The same, asked of the slot as it stands now, without a packet: what Synchronize would find.
  bool IsOutOfStep() const;
  // What the group says of a member that has its image whole: to wait while another member of the slot
  // is queued but has not taken the image, or has not been queued yet (it may still name a newer one,
  // which this member then takes instead), that the member is done, that the group moved to another
  // image, or dropped it.
  enum Verdict : uint32_t { WAIT, DONE, MOVED, DROPPED };
  Verdict GetVerdict() const;
  bool IsIdle() const { return mState == STATE_IDLE; }

 private:
  static constexpr uint32_t kDropped = 4;

  SyncGroup* Group() const;
  void Enter(SyncGroup& aGroup);
  void Leave(SyncGroup& aGroup);
  // Withdraw with the group's lock held already.
  void WithdrawHeld(SyncGroup& aGroup);
  // The answer of a context that knows its image: same, newer or older.
  SynchronizeResult Compare(uint32_t aImageId) const;
  void SetIdle();

  uint32_t mFrameId;
  uint32_t mState;
  uint32_t mGroupId;
  uint32_t mSlotId;
  uint32_t mMemberCount;  // the requests of one image of the slot, 0 when not known
  bool mFrameIdOwner;     // this context named the frame id itself
  bool mTook;             // this context took a packet of the group's image
  bool mMember;           // counted among its slot's members
  SyncGroupTable* mGroups;
  SyncHistory* mHistory;
};
