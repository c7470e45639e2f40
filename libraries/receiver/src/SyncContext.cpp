// Serial-number comparison of image ids and the group protocol of the synchronisation context.
#include "SyncContext.h"

#include "QvTypes.h"

namespace {

// Context states: 0 idle, 1 image named (by this or another member), 2 receiving, 3 completed by a
// member, 4 dropped by a member. Slot states use the same numbers for the group's view.
constexpr uint32_t kStates = 5;

// Context state on entering, by context state (row) and slot state (column).
constexpr uint8_t kEnter[kStates][kStates] = {
    {0, 1, 4, 3, 4}, {4, 1, 2, 3, 4}, {4, 4, 2, 3, 4}, {4, 4, 4, 3, 4}, {4, 4, 4, 4, 4},
};

// Slot state on leaving, by slot state (row) and context state (column).
constexpr uint8_t kLeave[kStates][kStates] = {
    {0, 1, 4, 3, 4}, {4, 1, 2, 3, 4}, {4, 4, 2, 3, 4}, {0, 4, 4, 3, 4}, {0, 4, 4, 4, 4},
};

}  // namespace

SyncGroupTable& SyncGroupTable::Drivers() {
  static SyncGroupTable sGroups;
  return sGroups;
}

SyncContext::SyncContext(SyncGroupTable* aGroups, SyncHistory* aHistory)
    : mFrameId(0),
      mState(STATE_IDLE),
      mGroupId(0),
      mSlotId(0),
      mMemberCount(0),
      mFrameIdOwner(false),
      mTook(false),
      mMember(false),
      mGroups(aGroups),
      mHistory(aHistory) {}

SyncContext::~SyncContext() { QV_ASSERT(IsIdle() && !mMember); }

bool SyncContext::IsNewer(uint32_t aA, uint32_t aB) {
  uint32_t lDistance = aA - aB;
  if (lDistance == 0x80000000u) return aA < aB;  // half way round: the smaller id counts as newer
  return lDistance != 0 && lDistance < 0x80000000u;
}

bool SyncContext::SetId(uint32_t aGroupId, uint32_t aSlotId, uint32_t aMemberCount) {
  QV_ASSERT(IsIdle());
  // The slot indexes the group's 16 slots: 16 and above would lie past them.
  bool lValid = aGroupId < SyncGroupTable::GROUP_COUNT && aSlotId < SyncGroup::SLOT_COUNT;
  QV_ASSERT(lValid);
  mGroupId = lValid ? aGroupId : 0;
  mSlotId = lValid ? aSlotId : 0;
  mMemberCount = lValid ? aMemberCount : 0;
  return lValid;
}

SyncGroup* SyncContext::Group() const {
  return mGroups != nullptr && mGroupId != 0 ? &mGroups->mGroups[mGroupId] : nullptr;
}

SynchronizeResult SyncContext::Compare(uint32_t aImageId) const {
  if (aImageId == mFrameId) return CURRENT_FRAME;
  return IsNewer(aImageId, mFrameId) ? NEWER_FRAME : OLDER_FRAME;
}

void SyncContext::Enter(SyncGroup& aGroup) {
  const SyncSlot& lSlot = aGroup.mSlots[mSlotId];
  mState = kEnter[mState][lSlot.mState];
  if (lSlot.mFrameId != mFrameId) {
    // The group moved to another image, which another member named.
    mTook = false;
    mFrameIdOwner = false;
  }
  mFrameId = lSlot.mFrameId;
}

void SyncContext::Join() {
  SyncGroup* lGroup = Group();
  if (lGroup == nullptr || mMember) return;
  lGroup->Lock();
  ++lGroup->mSlots[mSlotId].mMembers;
  mMember = true;
  lGroup->Unlock();
}

void SyncContext::Withdraw() {
  SyncGroup* lGroup = Group();
  if (lGroup == nullptr || !mMember) return;
  lGroup->Lock();
  WithdrawHeld(*lGroup);
  lGroup->Unlock();
}

void SyncContext::WithdrawHeld(SyncGroup& aGroup) {
  if (!mMember) return;
  uint32_t& lMembers = aGroup.mSlots[mSlotId].mMembers;
  if (lMembers > 0) --lMembers;
  mMember = false;
}

void SyncContext::Leave(SyncGroup& aGroup) {
  SyncSlot& lSlot = aGroup.mSlots[mSlotId];
  lSlot.mState = kLeave[lSlot.mState][mState];
  // A dropped slot (4) keeps the image it dropped: a member still at that image, or behind it, is out of
  // synchronisation, which it could not tell against no image at all.
  lSlot.mFrameId = lSlot.mState == 0 ? 0 : mFrameId;
}

SynchronizeResult SyncContext::Synchronize(uint32_t aImageId) {
  SyncGroup* lGroup = Group();
  if (lGroup == nullptr) {
    if (mState == STATE_IDLE) {
      if (mHistory != nullptr && mHistory->IsStale(aImageId)) {
        mHistory->NoteIgnored();
        return OLDER_FRAME;
      }
      mFrameId = aImageId;
      mState = 2;
      if (mHistory != nullptr) mHistory->Take(aImageId);
      return CURRENT_FRAME;
    }
    return mState == 2 ? Compare(aImageId) : INVALID_SYNC_RESULT;
  }

  lGroup->Lock();
  Enter(*lGroup);
  SynchronizeResult lResult = INVALID_SYNC_RESULT;
  switch (mState) {
    case 0:
      mState = 1;
      mFrameId = aImageId;
      mFrameIdOwner = true;
      lResult = CURRENT_FRAME;
      break;
    case 1:
      if (!mFrameIdOwner) {
        // Another member named the image: a newer one replaces it, the same one is taken.
        lResult = Compare(aImageId);
        if (lResult == NEWER_FRAME) {
          mFrameId = aImageId;
          mFrameIdOwner = true;
          lResult = CURRENT_FRAME;
        } else if (lResult == CURRENT_FRAME) {
          mState = 2;
        }
        break;
      }
      lResult = Compare(aImageId);
      break;
    case 2:
      lResult = Compare(aImageId);
      break;
    case 3:
      lResult = Compare(aImageId);
      // Another member took the image whole while this one's device has gone past it: the image this
      // one never took will not come, and waiting for it would only wait out the request's time-out.
      if (lResult == NEWER_FRAME && !mTook) lResult = OUT_OF_SYNC;
      break;
    case 4:
      lResult = IsNewer(aImageId, mFrameId) ? NEWER_FRAME : OUT_OF_SYNC;
      break;
  }
  if (lResult == CURRENT_FRAME) mTook = true;
  Leave(*lGroup);
  lGroup->Unlock();
  return lResult;
}

void SyncContext::Complete() {
  if (SyncGroup* lGroup = Group()) {
    lGroup->Lock();
    Enter(*lGroup);
    if (mState == 1 || mState == 2) {
      mState = 3;
    } else if (mState == 3 || mState == kDropped) {
      // Every member is done; a member that took its image whole after the group dropped it leaves
      // too, as one that failed would. Left dropped, the slot would make the next grab that uses it
      // wait for its whole time-out.
      mState = 0;
    }
    Leave(*lGroup);
    WithdrawHeld(*lGroup);
    lGroup->Unlock();
  }
  SetIdle();
}

void SyncContext::Invalidate() {
  if (SyncGroup* lGroup = Group()) {
    lGroup->Lock();
    Enter(*lGroup);
    mState = mState <= 2 ? 4 : 0;
    Leave(*lGroup);
    WithdrawHeld(*lGroup);
    lGroup->Unlock();
  }
  SetIdle();
}

bool SyncContext::IsOutOfStep() const {
  SyncGroup* lGroup = Group();
  if (lGroup == nullptr) return false;
  lGroup->Lock();
  const bool lOut = kEnter[mState][lGroup->mSlots[mSlotId].mState] == kDropped;
  lGroup->Unlock();
  return lOut;
}

SyncContext::Verdict SyncContext::GetVerdict() const {
  SyncGroup* lGroup = Group();
  if (lGroup == nullptr) return DONE;
  lGroup->Lock();
  const SyncSlot& lSlot = lGroup->mSlots[mSlotId];
  Verdict lVerdict = DONE;
  if (kEnter[mState][lSlot.mState] == kDropped)
    lVerdict = DROPPED;
  else if (lSlot.mFrameId != mFrameId)
    lVerdict = MOVED;
  else if (lSlot.mState == 1 && (lSlot.mMembers > 1 || lSlot.mMembers < mMemberCount))
    lVerdict = WAIT;  // named and taken by this member alone, the others queued or still to come
  lGroup->Unlock();
  return lVerdict;
}

bool SyncContext::IsLast() const {
  if (Group() == nullptr) return false;
  return (mState == 1 && !mFrameIdOwner) || mState == 3;
}

void SyncContext::SetIdle() {
  mFrameId = 0;
  mState = STATE_IDLE;
  mFrameIdOwner = false;
  mTook = false;
}
