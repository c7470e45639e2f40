// The drivers' intrusive singly linked list: items derive from LinkedListItem, the head carries a
// shared mode (any number of iterating readers) and an exclusive mode (one changer). A reader/writer
// lock stands in for the pair of spin locks of a kernel build; every holder releases the lock on the
// thread that took it.
#pragma once

#include <shared_mutex>

class LinkedListItem {
 public:
  virtual ~LinkedListItem() = default;

 private:
  friend class LinkedListHead;
  template <class T>
  friend class LinkedListIterator;
  LinkedListItem* mNext = nullptr;
};

class LinkedListHead {
 public:
  LinkedListHead() = default;
  ~LinkedListHead() = default;  // the owner deletes the items (DeleteAll)
  LinkedListHead(const LinkedListHead&) = delete;
  LinkedListHead& operator=(const LinkedListHead&) = delete;

  void Lock(bool aExclusive) {
    if (aExclusive) {
      mListLock.lock();
    } else {
      mListLock.lock_shared();
    }
  }
  void Unlock(bool aExclusive) {
    if (aExclusive) {
      mListLock.unlock();
    } else {
      mListLock.unlock_shared();
    }
  }

  // The caller holds the exclusive lock.
  void InsertFirst(LinkedListItem* aItem) {
    aItem->mNext = mFirst;
    mFirst = aItem;
  }
  // Unlinks and deletes every item, first to last, under the exclusive lock.
  void DeleteAll() {
    Lock(true);
    while (LinkedListItem* lItem = mFirst) {
      mFirst = lItem->mNext;
      delete lItem;
    }
    Unlock(true);
  }

 private:
  template <class T>
  friend class LinkedListIterator;
  LinkedListItem* mFirst = nullptr;
  std::shared_mutex mListLock;
};

// Walks a list of T (derived from LinkedListItem) holding its lock in the mode given for the life of
// the iterator. Remove (exclusive iteration only) unlinks the current item and hands it back.
template <class T>
class LinkedListIterator {
 public:
  LinkedListIterator(LinkedListHead& aList, bool aExclusive)
      : mLink(&aList.mFirst), mList(&aList), mExclusive(aExclusive) {
    mList->Lock(mExclusive);
    mCurrent = static_cast<T*>(*mLink);
  }
  ~LinkedListIterator() { mList->Unlock(mExclusive); }
  LinkedListIterator(const LinkedListIterator&) = delete;
  LinkedListIterator& operator=(const LinkedListIterator&) = delete;

  T* Current() const { return mCurrent; }
  T* operator->() const { return mCurrent; }
  explicit operator bool() const { return mCurrent != nullptr; }

  void Next() {
    if (mCurrent == nullptr) return;
    mLink = &static_cast<LinkedListItem*>(mCurrent)->mNext;
    mCurrent = static_cast<T*>(*mLink);
  }
  // The next item becomes current; the removed one is the caller's to delete.
  T* Remove() {
    T* lRemoved = mCurrent;
    if (lRemoved == nullptr || !mExclusive) return nullptr;
    *mLink = static_cast<LinkedListItem*>(lRemoved)->mNext;
    static_cast<LinkedListItem*>(lRemoved)->mNext = nullptr;
    mCurrent = static_cast<T*>(*mLink);
    return lRemoved;
  }
  // Inserts before the current item, which the new one replaces as current (exclusive only).
  bool Insert(T* aItem) {
    if (!mExclusive) return false;
    static_cast<LinkedListItem*>(aItem)->mNext = *mLink;
    *mLink = aItem;
    mCurrent = aItem;
    return true;
  }

 private:
  T* mCurrent;
  LinkedListItem** mLink;
  LinkedListHead* mList;
  bool mExclusive;
};
