// The performance driver's high-memory manager against the real buffer pool.
#include <gtest/gtest.h>

#include <qvp/trace.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DriverIoctl.h"
#include "HighMemPool.h"
#include "HighMemoryManager.h"
#include "QvBuffer.h"
#include "QvMemoryManager.h"
#include "qv_wait.h"

namespace {

// Keeps a pool published for as long as the object lives. The tests that need one declare it
// before their HighMemoryManager, so reverse destruction ends the manager first, while the pool is
// still published. Withdrawing in the destructor is what lets the test without a pool find none.
struct HighPoolPublished {
  HighPoolPublished() : mPool(std::make_shared<HighMemPool>(256 * 1024)) { HighMemPool::Publish(mPool); }
  ~HighPoolPublished() { HighMemPool::Withdraw(); }
  std::shared_ptr<HighMemPool> mPool;
};

// Goes through memcpy because aAt need not be aligned for a uint32_t. The value is read in the
// machine's own byte order, and nothing checks the range: aAt + 4 must not exceed the record's
// size.
uint32_t HighGet32(const std::vector<uint8_t>& aRecord, size_t aAt) {
  uint32_t lValue;
  memcpy(&lValue, &aRecord[aAt], 4);
  return lValue;
}

}  // namespace

// The last two arguments of StartRequest are the first and last buffer index, both included, so 3,
// 3 is a request of one buffer.
TEST(HighMemoryManager, OneBufferRequestEndsAfterItsOnlyBuffer) {
  HighPoolPublished lPool;
  HighMemoryManager lManager;
  ASSERT_EQ(lManager.Init(), QV_STATUS_SUCCESS);
  ASSERT_EQ(lManager.StartRequest(4096, 3, 3), QV_STATUS_SUCCESS);
  EXPECT_TRUE(lManager.IsConnected());
  ASSERT_EQ(lManager.LockCurrentBuffer(), QV_STATUS_SUCCESS);
  ASSERT_NE(lManager.GetBufferSystemAddress(), nullptr);
  EXPECT_EQ(lManager.GetBufferSize(), 4096u);
  memset(lManager.GetBufferSystemAddress(), 0x33, 4096);
  ASSERT_EQ(lManager.UnlockCurrentBuffer(0, 4096), QV_STATUS_SUCCESS);
  EXPECT_EQ(HighGet32(lManager.LastUnlockRequest(), 4), 1u);  // success
  // Stepping past the last buffer also ends the request, which is why no StopRequest is needed
  // before the next start.
  EXPECT_FALSE(lManager.GoToNextBuffer());
  EXPECT_FALSE(lManager.IsRunning());
  // The slot is free: the next request starts at once.
  ASSERT_EQ(lManager.StartRequest(4096, 0, 1), QV_STATUS_SUCCESS);
  // With the range 0 to 1, the first step lands on index 1 and the second finds nothing left.
  EXPECT_TRUE(lManager.GoToNextBuffer());
  EXPECT_EQ(lManager.GetCurrentIndex(), 1u);
  EXPECT_FALSE(lManager.GoToNextBuffer());
}

// The slot stays held by this same thread, so a bad request that waited for it before checking its
// arguments would hang here forever.
TEST(HighMemoryManager, BadRangesAreRefusedWithoutWaiting) {
  HighPoolPublished lPool;
  HighMemoryManager lManager;
  ASSERT_EQ(lManager.StartRequest(4096, 0, 0), QV_STATUS_SUCCESS);  // holds the slot
  std::vector<std::string> lTraces;
  qvp::SetTraceSink([&](const std::string& aLine) { lTraces.push_back(aLine); });
  // First index 5 lies beyond last index 3; the next call has a valid range but a buffer size of
  // zero.
  EXPECT_EQ(lManager.StartRequest(4096, 5, 3), QV_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(lManager.StartRequest(0, 1, 1), QV_STATUS_INVALID_ARGUMENT);
  // The sink holds a reference to lTraces, so it is taken out before that vector goes away.
  qvp::SetTraceSink({});
  // Each refusal names itself in the trace.
  const auto lRefusals = std::count_if(lTraces.begin(), lTraces.end(), [](const std::string& aLine) {
    return aLine.find("StartRequest - return QV_STATUS_INVALID_ARGUMENT") != std::string::npos;
  });
  EXPECT_EQ(lRefusals, 2);
  lManager.StopRequest();
}

TEST(HighMemoryManager, WithoutThePoolRequestsFailAndTheManagerStaysIdle) {
  HighMemoryManager lManager;
  // The second round shows that a failed start gives the slot back; if it were kept, this call
  // would wait instead of returning the same error.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(lManager.StartRequest(4096, 0, 1), qvp::kStatusObjectNameNotFound);
    EXPECT_FALSE(lManager.IsConnected());
    EXPECT_FALSE(lManager.IsRunning());
  }
}

TEST(HighMemoryManager, AnImageWithLostPacketsIsHandedBackWithItsResultAndRecord) {
  HighPoolPublished lPool;
  HighMemoryManager lManager;
  ASSERT_EQ(lManager.StartRequest(8192, 11, 11), QV_STATUS_SUCCESS);
  ASSERT_EQ(lManager.LockCurrentBuffer(), QV_STATUS_SUCCESS);
  memset(lManager.GetBufferSystemAddress(), 0x5C, 5000);
  DriverSharedMemory* lRecord = lManager.GetBufferSharedMemory();
  lRecord->Size = 5000;
  lRecord->Status = 39;  // missing packets
  lRecord->ImageID = 4;
  ASSERT_EQ(lManager.UnlockCurrentBuffer(39, 5000), QV_STATUS_SUCCESS);
  const std::vector<uint8_t>& lUnlock = lManager.LastUnlockRequest();
  ASSERT_EQ(lUnlock.size(), HighMemoryManager::UNLOCK_REQUEST_SIZE);
  // The unlock request begins with the buffer index, a success flag, the result and the image
  // size, four bytes each. The flag is 0 for result 39 and 1 for result 0. The shared record
  // follows from byte 16, so its status at offset 8 is found at byte 24.
  EXPECT_EQ(HighGet32(lUnlock, 0), 11u);
  EXPECT_EQ(HighGet32(lUnlock, 4), 0u);
  EXPECT_EQ(HighGet32(lUnlock, 8), 39u);
  EXPECT_EQ(HighGet32(lUnlock, 12), 5000u);
  EXPECT_EQ(HighGet32(lUnlock, 16 + 8), 39u);  // the record's status
  EXPECT_EQ(HighGet32(lUnlock, 2064), 0u);
  EXPECT_FALSE(lManager.GoToNextBuffer());

  // The program's side reads the same image and record back.
  QvHighMemoryManager* lUser = QvHighMemoryManager_Init(10, 13);
  // The pointer goes in carrying buffer index 11, not an address; the lock replaces it with the
  // buffer's real address.
  unsigned char* lBuffer = reinterpret_cast<unsigned char*>(uintptr_t(11));
  DriverSharedMemory lRead = {};
  ASSERT_EQ(QvMemoryManager_Lock(lUser, &lBuffer, false, &lRead), QV_RESULT_OK);
  // The last of the 5000 bytes filled above.
  EXPECT_EQ(lBuffer[4999], 0x5C);
  EXPECT_EQ(lRead.Status, 39u);
  EXPECT_EQ(lRead.Size, 5000u);
  EXPECT_EQ(lRead.ImageID, 4u);
  EXPECT_EQ(QvMemoryManager_Unlock(lUser, &lBuffer, false, nullptr), QV_RESULT_OK);
  QvMemoryManager_Destroy(lUser);
}

TEST(HighMemoryManager, ASecondRequestWaitsForTheFirstToEnd) {
  HighPoolPublished lPool;
  HighMemoryManager lManager;
  ASSERT_EQ(lManager.StartRequest(4096, 0, 0), QV_STATUS_SUCCESS);
  std::atomic<bool> lStarted = false;
  std::atomic<uint32_t> lStatus = 0;
  std::thread lSecond([&] {
    // Set before the call, because StartRequest does not return while the first request holds the
    // slot.
    lStarted = true;
    lStatus = lManager.StartRequest(4096, 1, 1);
  });
  ASSERT_TRUE(qvtest::Eventually([&] { return lStarted.load(); }));
  EXPECT_EQ(lStatus.load(), 0u);  // still waiting
  // Must come before the join: the second thread can only finish once the slot is released.
  lManager.StopRequest();
  lSecond.join();
  EXPECT_EQ(lStatus.load(), QV_STATUS_SUCCESS);
  EXPECT_EQ(lManager.GetCurrentIndex(), 1u);
  lManager.StopRequest();
}

TEST(HighMemoryManager, AnImageTheDriverLeftIsWhatTheProgramRescues) {
  HighPoolPublished lPool;
  constexpr uint32_t kRescueSize = 3000;
  // The driver's reception into buffer 10 ended; nobody collected it. The buffers are as large as a
  // program's frames ask for (16 bytes beyond the image).
  HighMemoryManager lDriverSide;
  ASSERT_EQ(lDriverSide.StartRequest(kRescueSize + 16, 10, 10), QV_STATUS_SUCCESS);
  ASSERT_EQ(lDriverSide.LockCurrentBuffer(), QV_STATUS_SUCCESS);
  // The pattern wraps at 256, for example i = 24 gives 264, stored as 8, so a shifted or truncated
  // copy shows up in the comparison below.
  for (uint32_t i = 0; i < kRescueSize; ++i) lDriverSide.GetBufferSystemAddress()[i] = uint8_t(i * 11);
  DriverSharedMemory* lRecord = lDriverSide.GetBufferSharedMemory();
  lRecord->Size = kRescueSize;
  lRecord->ImageID = 91;
  ASSERT_EQ(lDriverSide.UnlockCurrentBuffer(0, kRescueSize), QV_STATUS_SUCCESS);
  EXPECT_FALSE(lDriverSide.GoToNextBuffer());

  // The range 10 to 13 takes in buffer 10, where the driver's side left its image.
  QvHighMemoryManager lProgramSide(10, 13, false);
  ASSERT_TRUE(lProgramSide.IsValid());
  QvBuffer lBuffer(kRescueSize);
  ASSERT_EQ(lBuffer.SetMemoryManager(lProgramSide), QV_RESULT_OK);
  EXPECT_EQ(lProgramSide.Rescue(&lBuffer), QV_RESULT_OK);
  void* lData = nullptr;
  void* lId = nullptr;
  uint32_t lSize = 0;
  // FLAG_NO_WAIT because the image must already be complete in the buffer when Rescue returns.
  ASSERT_EQ(lBuffer.LockForRead(&lData, &lSize, &lId, QvBuffer::FLAG_NO_WAIT), QV_RESULT_OK);
  EXPECT_EQ(lSize, kRescueSize);
  const uint8_t* lBytes = static_cast<const uint8_t*>(lData);
  for (uint32_t i = 0; i < kRescueSize; ++i) ASSERT_EQ(lBytes[i], uint8_t(i * 11)) << i;
  // The read lock is ended with the id it handed out before the buffer is detached from its memory
  // manager.
  EXPECT_EQ(lBuffer.SignalReadEnd(lId), QV_RESULT_OK);
  EXPECT_EQ(lBuffer.ResetMemoryManager(), QV_RESULT_OK);
}
