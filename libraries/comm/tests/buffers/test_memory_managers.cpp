// Memory managers: the simple manager's cache, the high-memory manager without its driver and over the
// test driver (identifiers, locking with records, deletion), and their flat functions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "QvMemoryManager.h"
#include "high_memory_driver.h"
#include "qv_test.h"

namespace {

// The high-memory manager hands out a buffer's identifier in the pointer itself, so a value made
// here is a number in pointer form and must not be dereferenced until Lock has replaced it with an
// address.
unsigned char* IdName(uint32_t aId) { return reinterpret_cast<unsigned char*>(uintptr_t(aId)); }
// Narrowing to 32 bits is lossless only while the pointer holds an identifier. Use it after
// Acquire, Unlock or a failed Lock, not on a mapped address, which can be wider.
uint32_t IdOf(unsigned char* aName) { return uint32_t(reinterpret_cast<uintptr_t>(aName)); }

}  // namespace

TEST(QvSimpleMemoryManager, CacheKeepsTheFirstReleasedBlocksUpToItsMaximum) {
  QvSimpleMemoryManager lManager(16);
  EXPECT_EQ(16u, lManager.GetMaximumBufferCount());
  std::vector<unsigned char*> lBlocks(17);
  // All 17 are held at once, before the first release, so they are distinct blocks and the pointer
  // comparisons below can tell them apart.
  for (unsigned char*& lBlock : lBlocks) ASSERT_EQ(0u, lManager.Acquire(&lBlock, 100));
  for (unsigned char* lBlock : lBlocks) EXPECT_EQ(0u, lManager.Release(lBlock, 100));
  // The 16 first come back oldest first; the 17th was freed (a leak check would see it otherwise).
  std::vector<unsigned char*> lAgain(16);
  for (size_t i = 0; i < lAgain.size(); ++i) {
    ASSERT_EQ(0u, lManager.Acquire(&lAgain[i], 100));
    EXPECT_EQ(lBlocks[i], lAgain[i]) << i;
  }
  for (unsigned char* lBlock : lAgain) lManager.Release(lBlock, 100);
  EXPECT_EQ(QvSimpleMemoryManager().GetMaximumBufferCount(), 8u);
}

TEST(QvSimpleMemoryManager, OnlyTheOldestCachedBlockIsConsidered) {
  QvSimpleMemoryManager lManager(4);
  unsigned char* lSmall = nullptr;
  unsigned char* lLarge = nullptr;
  ASSERT_EQ(0u, lManager.Acquire(&lSmall, 10));
  ASSERT_EQ(0u, lManager.Acquire(&lLarge, 1000));
  // The release order sets the cache order: the 10-byte block becomes the oldest, with the
  // 1000-byte one behind it.
  lManager.Release(lSmall, 10);
  lManager.Release(lLarge, 1000);

  // Too small: the oldest is freed and a new block made, though the next cached one would fit.
  unsigned char* lFresh = nullptr;
  ASSERT_EQ(0u, lManager.Acquire(&lFresh, 500));
  EXPECT_NE(lLarge, lFresh);
  // Writing all 500 bytes would overrun the 10-byte block, had that been handed out again.
  memset(lFresh, 0xA5, 500);
  unsigned char* lNext = nullptr;
  // With the small block gone, the 1000-byte one is now the oldest and large enough for 500, so it
  // is reused.
  ASSERT_EQ(0u, lManager.Acquire(&lNext, 500));
  EXPECT_EQ(lLarge, lNext);
  lManager.Release(lFresh, 500);
  lManager.Release(lNext, 500);
  EXPECT_EQ(0u, lManager.Flush());
}

TEST(QvSimpleMemoryManager, RefusesNullAndEmptyRequests) {
  QvSimpleMemoryManager lManager;
  // Starts non-null so that the null check below shows that a refused Acquire clears the caller's
  // pointer.
  unsigned char* lBlock = reinterpret_cast<unsigned char*>(1);
  qvtest::ResetAssertions();
  EXPECT_EQ(18u, lManager.Acquire(nullptr, 10));
  EXPECT_EQ(18u, lManager.Acquire(&lBlock, 0));
  EXPECT_EQ(nullptr, lBlock);
  EXPECT_EQ(18u, lManager.Release(nullptr, 10));
  // One assertion for each of the three refused calls above; builds without debug checks return
  // the same codes but count none.
  EXPECT_EQ(qvtest::kDebugChecks ? 3 : 0, qvtest::Assertions().mCount);
  // The base lock and unlock leave the block's name alone.
  unsigned char* lName = reinterpret_cast<unsigned char*>(0x40);
  EXPECT_EQ(0u, lManager.Lock(&lName, true, nullptr));
  EXPECT_EQ(0u, lManager.Unlock(&lName, true, nullptr));
  EXPECT_EQ(reinterpret_cast<unsigned char*>(0x40), lName);
}

TEST(QvHighMemoryManager, WithoutItsDriverEveryUseFailsNotConnected) {
  QvHighMemoryManager lManager(10, 13, true);
  EXPECT_FALSE(lManager.IsValid());
  // The count comes from the identifier range, both ends included (13 - 10 + 1 = 4), and does not
  // need the driver.
  EXPECT_EQ(4u, lManager.GetMaximumBufferCount());
  EXPECT_EQ(0u, lManager.Flush());
  unsigned char* lBlock = IdName(10);
  DriverSharedMemory lRecord;
  EXPECT_EQ(23u, lManager.Acquire(&lBlock, 64));
  EXPECT_EQ(23u, lManager.Lock(&lBlock, true, &lRecord));
  EXPECT_EQ(23u, lManager.Unlock(&lBlock, true, &lRecord));
  EXPECT_EQ(23u, lManager.Release(IdName(10), 64));
  EXPECT_EQ(23u, lManager.DeleteBuffers());
  EXPECT_EQ(23u, lManager.Rescue(nullptr));
}

TEST(QvHighMemoryManager, HandsOutItsIdentifiersAndReusesReleasedOnes) {
  // Declared before the manager because the manager needs the driver at construction, and reverse
  // destruction order keeps the driver alive until the manager is gone.
  qvtest::PublishedHighMemoryDriver lDriver;
  QvHighMemoryManager lManager(10, 13, true);
  ASSERT_TRUE(lManager.IsValid());
  std::vector<uint32_t> lIds;
  for (int i = 0; i < 4; ++i) {
    unsigned char* lBlock = nullptr;
    ASSERT_EQ(0u, lManager.Acquire(&lBlock, 256));
    lIds.push_back(IdOf(lBlock));
  }
  EXPECT_EQ((std::vector<uint32_t>{10, 11, 12, 13}), lIds);
  unsigned char* lBlock = IdName(99);
  // All four identifiers are out, so the fifth request fails; the 99 put in beforehand shows that
  // the pointer is cleared on this path too.
  EXPECT_EQ(21u, lManager.Acquire(&lBlock, 256));
  EXPECT_EQ(nullptr, lBlock);

  EXPECT_EQ(0u, lManager.Release(IdName(11), 256));
  ASSERT_EQ(0u, lManager.Acquire(&lBlock, 256));
  EXPECT_EQ(11u, IdOf(lBlock));

  // Outside the range: refused before any request reaches the driver.
  uint32_t lRequests = lDriver->Requests();
  unsigned char* lNine = IdName(9);
  EXPECT_EQ(18u, lManager.Lock(&lNine, false, nullptr));
  EXPECT_EQ(lRequests, lDriver->Requests());

  // Identifiers 10 to 13 are all handed out here. Deleting the buffers also frees every
  // identifier, so the next Acquire starts again at 10 instead of failing with 21.
  EXPECT_EQ(0u, lManager.DeleteBuffers());
  EXPECT_EQ(0u, lDriver->BufferCount());
  ASSERT_EQ(0u, lManager.Acquire(&lBlock, 256));
  EXPECT_EQ(10u, IdOf(lBlock));
}

TEST(QvHighMemoryManager, FailedAcquireGivesItsIdentifierBack) {
  qvtest::PublishedHighMemoryDriver lDriver;
  QvHighMemoryManager lManager(10, 13, false);
  lDriver->mFailAcquires = 1;
  unsigned char* lBlock = nullptr;
  EXPECT_EQ(14u, lManager.Acquire(&lBlock, 64));
  EXPECT_EQ(nullptr, lBlock);
  // All four identifiers are still there.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0u, lManager.Acquire(&lBlock, 64)) << i;
  // The fifth failure shows that the identifier was given back once only: a second copy would let
  // this call succeed.
  EXPECT_EQ(21u, lManager.Acquire(&lBlock, 64));
}

TEST(QvHighMemoryManager, LockMapsTheBufferAndCarriesItsRecordBothWays) {
  qvtest::PublishedHighMemoryDriver lDriver;
  QvHighMemoryManager lManager(10, 13, true);
  unsigned char* lBlock = nullptr;
  ASSERT_EQ(0u, lManager.Acquire(&lBlock, 64));

  // Lock works in place: the identifier 10 goes in and the mapped address comes out in the same
  // variable. Unlock turns it back, so the caller's pointer changes meaning between the two.
  ASSERT_EQ(0u, lManager.Lock(&lBlock, true, nullptr));
  EXPECT_EQ(lDriver->Memory(10), lBlock);
  EXPECT_TRUE(lDriver->Mapped(10));
  memcpy(lBlock, "image", 5);
  DriverSharedMemory lWritten;
  // Gives the fields not set below a known value, since the whole record is later compared byte by
  // byte.
  SharedClear(lWritten);
  lWritten.Size = 64;
  lWritten.ImageID = 42;
  lWritten.ImageStatus = 0x04;
  // An address the manager did not map is refused; the real one goes back to its identifier.
  unsigned char* lStranger = lBlock + 1;
  // Unlock finds the buffer by its exact address, so one byte further is refused even though it
  // lies inside the block. The mapping survives the refusal, and the next call can still undo it.
  EXPECT_EQ(18u, lManager.Unlock(&lStranger, true, &lWritten));
  ASSERT_EQ(0u, lManager.Unlock(&lBlock, true, &lWritten));
  EXPECT_EQ(10u, IdOf(lBlock));
  EXPECT_FALSE(lDriver->Mapped(10));
  // Flag 1 tells the driver that a record comes with the unlock; the Size 0 case below leaves it
  // at 0.
  EXPECT_EQ(1u, lDriver->mLastUnlockFlags);

  // A read lock brings back the driver's copy of the record, over whatever the caller's held.
  DriverSharedMemory lRead;
  memset(&lRead, 0x77, sizeof(lRead));
  ASSERT_EQ(0u, lManager.Lock(&lBlock, false, &lRead));
  EXPECT_EQ(0, memcmp(lBlock, "image", 5));
  EXPECT_EQ(0, memcmp(&lWritten, &lRead, sizeof(lRead)));
  ASSERT_EQ(0u, lManager.Unlock(&lBlock, false, nullptr));

  // A record with Size 0 is sent without its flag; a short lock answer is a driver failure.
  ASSERT_EQ(0u, lManager.Lock(&lBlock, true, nullptr));
  lWritten.Size = 0;
  ASSERT_EQ(0u, lManager.Unlock(&lBlock, true, &lWritten));
  EXPECT_EQ(0u, lDriver->mLastUnlockFlags);
  lDriver->mShortLockAnswer = true;
  EXPECT_EQ(14u, lManager.Lock(&lBlock, false, &lRead));
  // After the failed lock the pointer still holds the identifier, so the caller can go on using it
  // with the manager.
  EXPECT_EQ(10u, IdOf(lBlock));
}

TEST(QvHighMemoryManager, DeletesTheDriversBuffersWhenAskedAtDestruction) {
  qvtest::PublishedHighMemoryDriver lDriver;
  unsigned char* lBlock = nullptr;
  {
    // The last argument false leaves the driver's buffers in place when the manager is destroyed,
    // so buffer 10 outlives this scope.
    QvHighMemoryManager lKeeps(10, 13, false);
    ASSERT_EQ(0u, lKeeps.Acquire(&lBlock, 64));
  }
  EXPECT_EQ(0u, lDriver->mDeletes);
  EXPECT_EQ(1u, lDriver->BufferCount());
  QvHighMemoryManager* lDeletes = QvHighMemoryManager_Init(20, 21);
  ASSERT_NE(nullptr, lDeletes);
  EXPECT_TRUE(QvHighMemoryManager_IsValid(lDeletes));
  // Destroying through the base handle must still run the high-memory manager's own cleanup. That
  // deletion is not limited to its range 20 to 21: it also removes buffer 10, which the other
  // manager acquired.
  QvMemoryManager_Destroy(lDeletes);
  EXPECT_EQ(1u, lDriver->mDeletes);
  EXPECT_EQ(0u, lDriver->BufferCount());
}

TEST(QvMemoryManagerFlat, ForwardsAndRefusesNullHandles) {
  QvMemoryManager* lManager = QvSimpleMemoryManager_Init(2);
  ASSERT_NE(nullptr, lManager);
  unsigned char* lBlock = nullptr;
  EXPECT_EQ(0u, QvMemoryManager_Acquire(lManager, &lBlock, 32));
  EXPECT_EQ(0u, QvMemoryManager_Lock(lManager, &lBlock, true, nullptr));
  EXPECT_EQ(0u, QvMemoryManager_Unlock(lManager, &lBlock, true, nullptr));
  EXPECT_EQ(0u, QvMemoryManager_Release(lManager, lBlock, 32));
  EXPECT_EQ(0u, QvMemoryManager_Flush(lManager));
  EXPECT_EQ(2u, QvMemoryManager_GetMaximumBufferCount(lManager));
  QvMemoryManager_Destroy(lManager);

  qvtest::ResetAssertions();
  EXPECT_EQ(18u, QvMemoryManager_Acquire(nullptr, &lBlock, 32));
  EXPECT_EQ(18u, QvMemoryManager_Release(nullptr, lBlock, 32));
  EXPECT_EQ(18u, QvMemoryManager_Flush(nullptr));
  EXPECT_EQ(18u, QvMemoryManager_Lock(nullptr, &lBlock, true, nullptr));
  EXPECT_EQ(18u, QvMemoryManager_Unlock(nullptr, &lBlock, true, nullptr));
  // Functions that return a value rather than a status answer a null handle with 0 or false.
  EXPECT_EQ(0u, QvMemoryManager_GetMaximumBufferCount(nullptr));
  EXPECT_FALSE(QvHighMemoryManager_IsValid(nullptr));
  EXPECT_EQ(18u, QvHighMemoryManager_Rescue(nullptr, nullptr));
  EXPECT_EQ(18u, QvHighMemoryManager_DeleteBuffers(nullptr));
  QvMemoryManager_Destroy(nullptr);
  if (qvtest::kDebugChecks) {
    // Ten calls with a null handle, Destroy included, raise one assertion each.
    EXPECT_EQ(10, qvtest::Assertions().mCount);
    EXPECT_EQ("aHandle != 0", qvtest::Assertions().mLastExpression);
  }
}
