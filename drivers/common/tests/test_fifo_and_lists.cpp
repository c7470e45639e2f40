// The packet queue (fit rule, padding, overflow, cut records, the ring's end, resets of waiting
// readers, the time-out on the test clock) and the linked lists with their two lock modes.
#include <gtest/gtest.h>
#include <qvp/clock.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "DriverIoctl.h"
#include "Fifo.h"
#include "LinkedList.h"
#include "qv_wait.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Record(uint32_t aSize, uint8_t aFirst = 1) {
  Bytes lBytes(aSize);
  for (uint32_t i = 0; i < aSize; ++i) lBytes[i] = uint8_t(aFirst + i);
  return lBytes;
}

// A queue whose readers never wait: every pop answers at once.
struct Queue {
  explicit Queue(uint32_t aSize) {
    EXPECT_EQ(QV_STATUS_SUCCESS, mFifo.Allocate(aSize));
    mFifo.SetTimeout(0);
  }
  bool Push2(const Bytes& aRecord) { return mFifo.Push2(aRecord.data(), uint32_t(aRecord.size())); }
  void Push(const Bytes& aRecord) { mFifo.Push(aRecord.data(), uint32_t(aRecord.size())); }
  // The next record, or the status when there is none.
  std::pair<uint32_t, Bytes> Pop(uint32_t aCapacity = 70000) {
    Bytes lBytes(aCapacity);
    uint32_t lSize = aCapacity;
    uint32_t lStatus = mFifo.Pop(lBytes.data(), &lSize);
    lBytes.resize(lStatus == QV_STATUS_SUCCESS ? lSize : 0);
    return {lStatus, lBytes};
  }
  Fifo mFifo;
};

const std::pair<uint32_t, Bytes> kEmpty = {QV_STATUS_TIMEOUT, {}};

}  // namespace

TEST(Fifo, FitRulePaddingAndRecordsThatCanNeverFit) {
  struct Case {
    const char* mName;
    uint32_t mRing;
    std::vector<uint32_t> mPushed;  // sizes given to Push2, in order
    std::vector<bool> mStored;
  };
  const Case kCases[] = {
      // 2 + 10 leaves 4 free: a 2-byte record needs more than 5.
      {.mName = "16 holds 10", .mRing = 16, .mPushed = {10, 2}, .mStored = {true, false}},
      // 7 bytes take 10 (one padding byte): 6 free takes 2 bytes but not 3.
      {.mName = "padding", .mRing = 16, .mPushed = {7, 3, 2}, .mStored = {true, false, true}},
      {.mName = "odd size used one shorter", .mRing = 17, .mPushed = {10, 2}, .mStored = {true, false}},
      {.mName = "above size - 4", .mRing = 16, .mPushed = {13, 12}, .mStored = {false, true}},
      {.mName = "above 65535", .mRing = 70000, .mPushed = {65536, 65535}, .mStored = {false, true}},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    Queue lQueue(lCase.mRing);
    std::vector<Bytes> lExpected;
    for (size_t i = 0; i < lCase.mPushed.size(); ++i) {
      Bytes lRecord = Record(lCase.mPushed[i], uint8_t(i * 16));
      EXPECT_EQ(lCase.mStored[i], lQueue.Push2(lRecord)) << "record " << i;
      if (lCase.mStored[i]) lExpected.push_back(lRecord);
    }
    for (const Bytes& lRecord : lExpected)
      EXPECT_EQ(std::make_pair(QV_STATUS_SUCCESS, lRecord), lQueue.Pop());
    EXPECT_EQ(kEmpty, lQueue.Pop());
  }
}

TEST(Fifo, PushDiscardsTheRingForARecordThatDoesNotFitButKeepsItForOneThatNeverCould) {
  Queue lQueue(16);
  lQueue.Push(Record(10));
  lQueue.Push(Record(6, 0x40));
  // The reader consumes the stale signal of the lost record without returning.
  EXPECT_EQ(std::make_pair(QV_STATUS_SUCCESS, Record(6, 0x40)), lQueue.Pop());
  EXPECT_EQ(kEmpty, lQueue.Pop());

  lQueue.Push(Record(2));
  lQueue.Push(Record(13));  // can never fit: dropped, the queue stays
  EXPECT_EQ(std::make_pair(QV_STATUS_SUCCESS, Record(2)), lQueue.Pop());
  EXPECT_EQ(kEmpty, lQueue.Pop());
}

TEST(Fifo, ACutRecordAndOneAcrossTheEndOfTheRing) {
  Queue lQueue(32);
  ASSERT_TRUE(lQueue.Push2(Record(10)));
  ASSERT_TRUE(lQueue.Push2(Record(1, 0x70)));
  // 4 bytes of the 10 come out, the other 6 are skipped without a word.
  EXPECT_EQ(std::make_pair(QV_STATUS_SUCCESS, Record(4)), lQueue.Pop(4));
  EXPECT_EQ(std::make_pair(QV_STATUS_SUCCESS, Record(1, 0x70)), lQueue.Pop());
  // Offsets now at 16: the length fits before the end, 14 data bytes too, the other 6 wrap.
  ASSERT_TRUE(lQueue.Push2(Record(20, 0x20)));
  EXPECT_EQ(std::make_pair(QV_STATUS_SUCCESS, Record(20, 0x20)), lQueue.Pop());
  EXPECT_EQ(kEmpty, lQueue.Pop());
}

TEST(Fifo, AllocationOfNothingFails) {
  Fifo lFifo;
  EXPECT_EQ(QV_STATUS_NOT_ENOUGH_MEMORY, lFifo.Allocate(0));
  EXPECT_EQ(QV_STATUS_NOT_ENOUGH_MEMORY, lFifo.Allocate(1)) << "one byte is used as none";
  uint8_t lByte = 0;
  EXPECT_FALSE(lFifo.Push2(&lByte, 1));
}

TEST(Fifo, ResetWakesEveryWaitingReaderWithDeviceReset) {
  qvp::TestClock lClock;
  qvp::ScopedClock lInForce(lClock);
  Fifo lFifo;
  ASSERT_EQ(QV_STATUS_SUCCESS, lFifo.Allocate(64));
  lFifo.Push(Record(5).data(), 5);
  lFifo.Reset();  // a record dropped before anyone waited: its signal is stale
  auto lReader = [&] {
    uint8_t lBuffer[16];
    uint32_t lSize = sizeof(lBuffer);
    uint32_t lStatus = lFifo.Pop(lBuffer, &lSize);
    return std::make_pair(lStatus, lSize);
  };
  std::future<std::pair<uint32_t, uint32_t>> lFirst = std::async(std::launch::async, lReader);
  std::future<std::pair<uint32_t, uint32_t>> lSecond = std::async(std::launch::async, lReader);
  ASSERT_TRUE(qvtest::Eventually([&] { return qvp::WaitingCount(lFifo.WaitHandle()) == 2; }))
      << "both readers should be waiting";
  lFifo.Reset();
  for (auto* lResult : {&lFirst, &lSecond}) {
    ASSERT_EQ(std::future_status::ready, lResult->wait_for(std::chrono::seconds(10))) << "reader not woken";
    EXPECT_EQ(std::make_pair(QV_STATUS_DEVICE_RESET, 0u), lResult->get());
  }
  // The queue works on.
  lFifo.Push(Record(3).data(), 3);
  EXPECT_EQ(std::make_pair(QV_STATUS_SUCCESS, 3u), lReader());
}

TEST(Fifo, AReaderWaitsOneSecondOfTheClockInForce) {
  qvp::TestClock lClock;
  qvp::ScopedClock lInForce(lClock);
  Fifo lFifo;
  ASSERT_EQ(QV_STATUS_SUCCESS, lFifo.Allocate(64));
  auto lReader = [&] {
    uint8_t lBuffer[16];
    uint32_t lSize = 7;
    uint32_t lStatus = lFifo.Pop(lBuffer, &lSize);
    return std::make_pair(lStatus, lSize);
  };
  auto lWaiting = [&] { return qvp::WaitingCount(lFifo.WaitHandle()) == 1; };

  // At 999 ms the reader still waits: a record then reaches it.
  std::future<std::pair<uint32_t, uint32_t>> lFed = std::async(std::launch::async, lReader);
  ASSERT_TRUE(qvtest::Eventually(lWaiting));
  lClock.AdvanceMs(999);
  lFifo.Push(Record(2).data(), 2);
  ASSERT_EQ(std::future_status::ready, lFed.wait_for(std::chrono::seconds(10)));
  EXPECT_EQ(std::make_pair(QV_STATUS_SUCCESS, 2u), lFed.get());

  // At 1000 ms it gives up, the size left as it was.
  std::future<std::pair<uint32_t, uint32_t>> lStarved = std::async(std::launch::async, lReader);
  ASSERT_TRUE(qvtest::Eventually(lWaiting));
  lClock.AdvanceMs(1000);
  ASSERT_EQ(std::future_status::ready, lStarved.wait_for(std::chrono::seconds(10))) << "no time-out";
  EXPECT_EQ(std::make_pair(QV_STATUS_TIMEOUT, 7u), lStarved.get());
}

namespace {

struct Item : LinkedListItem {
  Item(int aValue, int* aDeleted) : mValue(aValue), mDeleted(aDeleted) {}
  ~Item() override { ++*mDeleted; }
  int mValue;
  int* mDeleted;
};

std::vector<int> Values(LinkedListHead& aList) {
  std::vector<int> lValues;
  for (LinkedListIterator<Item> lAt(aList, false); lAt; lAt.Next()) lValues.push_back(lAt->mValue);
  return lValues;
}

}  // namespace

TEST(LinkedList, InsertRemoveAndDeleteAll) {
  int lDeleted = 0;
  LinkedListHead lList;
  lList.Lock(true);
  for (int i = 4; i >= 1; --i) lList.InsertFirst(new Item(i, &lDeleted));
  lList.Unlock(true);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), Values(lList));

  {
    // Remove the even ones, and put 0 before 3, in one exclusive pass.
    LinkedListIterator<Item> lAt(lList, true);
    while (lAt) {
      if (lAt->mValue % 2 == 0) {
        delete lAt.Remove();
      } else {
        if (lAt->mValue == 3) {
          EXPECT_TRUE(lAt.Insert(new Item(0, &lDeleted)));
          lAt.Next();
        }
        lAt.Next();
      }
    }
    EXPECT_EQ(nullptr, lAt.Remove());
  }
  EXPECT_EQ((std::vector<int>{1, 0, 3}), Values(lList));
  EXPECT_EQ(2, lDeleted);
  {
    LinkedListIterator<Item> lShared(lList, false);
    EXPECT_EQ(nullptr, lShared.Remove()) << "a shared pass changes nothing";
  }
  lList.DeleteAll();
  EXPECT_EQ(5, lDeleted);
  EXPECT_TRUE(Values(lList).empty());
}

TEST(LinkedList, SharedHoldersRunTogetherAndAnExclusiveOneWaitsForThem) {
  int lDeleted = 0;
  LinkedListHead lList;
  lList.Lock(true);
  lList.InsertFirst(new Item(1, &lDeleted));
  lList.Unlock(true);
  std::atomic<bool> lChanged{false};
  std::thread lChanger;
  {
    LinkedListIterator<Item> lReader(lList, false);
    // A second reader on another thread gets in while the first holds the list.
    std::async(std::launch::async, [&] { EXPECT_EQ(std::vector<int>{1}, Values(lList)); }).get();
    lChanger = std::thread([&] {
      LinkedListIterator<Item> lWriter(lList, true);
      delete lWriter.Remove();
      lChanged = true;
    });
    // Whatever the changer does, it cannot have changed the list under this reader.
    EXPECT_FALSE(lChanged.load());
    ASSERT_TRUE(lReader);
    EXPECT_EQ(1, lReader->mValue);
  }
  lChanger.join();
  EXPECT_TRUE(lChanged.load());
  EXPECT_TRUE(Values(lList).empty());
  EXPECT_EQ(1, lDeleted);
}
