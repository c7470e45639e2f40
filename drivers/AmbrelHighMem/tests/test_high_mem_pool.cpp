// The high-memory buffer pool: configured by the machine-wide profile, answering the user-mode memory
// manager's requests and the drivers' interface on the same buffers and records.
#include <gtest/gtest.h>
#include <qvp/driver.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "HighMemPool.h"
#include "QvMemoryManager.h"
#include "temp_folder.h"

namespace {

// An installation root whose profile gives the pool aText as its parameters.
struct PoolRoot {
  // The environment variable points at the temporary folder, so the profile lookup finds the file
  // written here instead of a real installation's.
  explicit PoolRoot(const std::string& aText) : mEnv("ORVEXGIGE_ROOT", mRoot.Path().c_str()) {
    std::filesystem::create_directories(mRoot.Path() + "/Config/Services");
    qvtest::WriteFile(mRoot.Path() + "/Config/Services/AmbrelHighMem.ini", aText);
  }
  // Must stay declared before mEnv: members are initialised in the order of declaration, and mEnv
  // is built from this folder's path.
  qvtest::TempFolder mRoot;
  qvtest::ScopedEnv mEnv;
};

// The pool published for programs while the object lives.
struct PublishedPool {
  explicit PublishedPool(std::shared_ptr<HighMemPool> aPool) : mPool(std::move(aPool)) {
    HighMemPool::Publish(mPool);
  }
  // Withdrawing in the destructor also covers a failed ASSERT, which returns from the test early
  // and would otherwise leave the pool published for the next one.
  ~PublishedPool() { HighMemPool::Withdraw(); }
  std::shared_ptr<HighMemPool> mPool;
};

// Writes in the machine's byte order, which matches the pool's little-endian reading only on a
// little-endian machine.
void PoolPut32(uint8_t* aAt, uint32_t aValue) { memcpy(aAt, &aValue, 4); }

}  // namespace

TEST(HighMemPool, TheProfileConfiguresThePool) {
  {
    // The inner block ends this root's life before the loop below sets up roots of its own.
    PoolRoot lRoot("[Parameters]\nPoolSize=int:1048576\n");
    std::string lReason;
    std::shared_ptr<HighMemPool> lPool = HighMemPool::FromProfile(lReason);
    ASSERT_NE(lPool, nullptr) << lReason;
    EXPECT_EQ(lPool->PoolSize(), 1048576u);
  }
  // An empty profile, a size of 0 and a size of the wrong type must each give no pool and a reason
  // that is not empty.
  for (const char* lText : {"", "[Parameters]\nPoolSize=int:0\n", "[Parameters]\nPoolSize=text:big\n"}) {
    PoolRoot lRoot(lText);
    std::string lReason;
    EXPECT_EQ(HighMemPool::FromProfile(lReason), nullptr) << lText;
    EXPECT_NE(lReason, "");
  }
}

TEST(HighMemPool, WhatAProgramWritesAndUnlocksComesBackThroughAReadLock) {
  // Runs before anything is published, so it shows that validity comes from the pool and not
  // merely from creating a manager.
  QvHighMemoryManager* lUnpublished = QvHighMemoryManager_Init(10, 13);
  EXPECT_FALSE(QvHighMemoryManager_IsValid(lUnpublished));
  QvMemoryManager_Destroy(lUnpublished);

  // The pool is 65536 bytes, enough for the single buffer of 20000.
  PublishedPool lPublished(std::make_shared<HighMemPool>(64 * 1024));
  QvHighMemoryManager* lManager = QvHighMemoryManager_Init(10, 13);
  ASSERT_TRUE(QvHighMemoryManager_IsValid(lManager));
  unsigned char* lBuffer = nullptr;
  ASSERT_EQ(QvMemoryManager_Acquire(lManager, &lBuffer, 20000), QV_RESULT_OK);
  // What Acquire hands out is the buffer's name, not memory. Lock replaces it in lBuffer with the
  // address, and Unlock must put the name back, so it is kept here for comparison.
  unsigned char* lName = lBuffer;
  DriverSharedMemory lRecord = {};
  ASSERT_EQ(QvMemoryManager_Lock(lManager, &lBuffer, true, &lRecord), QV_RESULT_OK);
  // The pattern wraps at 256, so i = 100 gives 300 - 256 = 44; neighbouring bytes differ, and
  // shifted or missing data would show.
  for (uint32_t i = 0; i < 20000; ++i) lBuffer[i] = uint8_t(i * 3);
  // These fields reach the pool only with the write unlock, which stores them in the buffer's
  // status area.
  lRecord.Size = 20000;
  lRecord.Status = 39;
  lRecord.ImageID = 77;
  ASSERT_EQ(QvMemoryManager_Unlock(lManager, &lBuffer, true, &lRecord), QV_RESULT_OK);
  EXPECT_EQ(lBuffer, lName);

  DriverSharedMemory lRead = {};
  // lRead starts zeroed, so the values checked below can only come from the stored record.
  ASSERT_EQ(QvMemoryManager_Lock(lManager, &lBuffer, false, &lRead), QV_RESULT_OK);
  for (uint32_t i = 0; i < 20000; ++i) ASSERT_EQ(lBuffer[i], uint8_t(i * 3)) << i;
  EXPECT_EQ(lRead.Size, 20000u);
  EXPECT_EQ(lRead.Status, 39u);
  EXPECT_EQ(lRead.ImageID, 77u);
  // A read unlock passes no record, and the pool then leaves the stored one alone.
  ASSERT_EQ(QvMemoryManager_Unlock(lManager, &lBuffer, false, nullptr), QV_RESULT_OK);
  EXPECT_EQ(QvMemoryManager_Release(lManager, lBuffer, 20000), QV_RESULT_OK);
  QvMemoryManager_Destroy(lManager);
}

TEST(HighMemPool, DriversAndProgramsSeeTheSameBuffersAndRecords) {
  PublishedPool lPublished(std::make_shared<HighMemPool>(64 * 1024));
  // Calls go through the interface alone, as a driver's would, while lPublished keeps the pool
  // alive.
  HighMemoryInterface& lDriver = *lPublished.mPool;
  // The driver prepares buffer 11 and leaves an image with its record in it.
  uint8_t lAllocate[16] = {}, lReply[16];
  PoolPut32(lAllocate, 11);
  // The pool does not read this field; it takes the index at 0 and the size at 8.
  PoolPut32(lAllocate + 4, 2);
  PoolPut32(lAllocate + 8, 4096);
  ASSERT_EQ(lDriver.AllocateBuffer(lAllocate, lReply), 0);
  uint8_t lLock[16] = {};
  PoolPut32(lLock, 11);
  std::vector<uint8_t> lAnswer(HighMemPool::LOCK_ANSWER_SIZE);
  ASSERT_EQ(lDriver.LockBuffer(lLock, lAnswer.data()), 0);
  uint64_t lAddress;
  // The first 8 bytes of the answer are the buffer's address in the pool's mapping, usable
  // directly because the test runs in the same process.
  memcpy(&lAddress, lAnswer.data(), 8);
  uint8_t* lImage = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(lAddress));
  memset(lImage, 0x6B, 4096);
  DriverSharedMemory lRecord = {};
  lRecord.Size = 4096;
  lRecord.Status = 39;
  // Larger than the 2064 bytes UnlockBuffer reads: 16 bytes of header and the 2048-byte status
  // area.
  std::vector<uint8_t> lUnlock(HighMemPool::UNLOCK_WRITE_SIZE, 0);
  PoolPut32(lUnlock.data(), 11);
  // This status and the size after it are not read by the pool; the values the program sees later
  // come from the record copied to offset 16.
  PoolPut32(lUnlock.data() + 8, 39);
  PoolPut32(lUnlock.data() + 12, 4096);
  memcpy(lUnlock.data() + 16, &lRecord, sizeof(lRecord));
  ASSERT_EQ(lDriver.UnlockBuffer(lUnlock.data()), 0);
  // An index never prepared is refused.
  PoolPut32(lLock, 12);
  EXPECT_LT(lDriver.LockBuffer(lLock, lAnswer.data()), 0);

  // The program's manager finds both.
  QvHighMemoryManager* lManager = QvHighMemoryManager_Init(10, 13);
  // A buffer's name is its index in pointer form, so the program can lock buffer 11 without having
  // acquired it itself.
  unsigned char* lBuffer = reinterpret_cast<unsigned char*>(uintptr_t(11));
  DriverSharedMemory lRead = {};
  ASSERT_EQ(QvMemoryManager_Lock(lManager, &lBuffer, false, &lRead), QV_RESULT_OK);
  // The same address proves that both sides work on one mapping and not on a copy.
  EXPECT_EQ(lBuffer, lImage);
  EXPECT_EQ(lBuffer[4095], 0x6B);
  EXPECT_EQ(lRead.Status, 39u);
  EXPECT_EQ(lRead.Size, 4096u);
  EXPECT_EQ(QvMemoryManager_Unlock(lManager, &lBuffer, false, nullptr), QV_RESULT_OK);
  EXPECT_EQ(QvHighMemoryManager_DeleteBuffers(lManager), QV_RESULT_OK);
  // The request still holds index 12 from the refusal above, so 11 is written back; otherwise the
  // failure expected next would prove nothing about the deletion.
  PoolPut32(lLock, 11);
  EXPECT_LT(lDriver.LockBuffer(lLock, lAnswer.data()), 0);
  QvMemoryManager_Destroy(lManager);
}

TEST(HighMemPool, AnInstallationRootThatConfiguresThePoolMakesTheManagerValid) {
  // The driver module installed in a root of its own, as the driver host finds it.
  PoolRoot lRoot("");
  const std::string lBinaries = lRoot.mRoot.Path() + "/Binaries";
  std::filesystem::create_directories(lBinaries);
  // Sets the mode explicitly, so that it does not depend on the umask the tests run under.
  chmod(lBinaries.c_str(), 0755);
  const std::string lModule = lBinaries + "/" + std::filesystem::path(QV_HIGH_MEM_MODULE).filename().string();
  std::filesystem::copy_file(QV_HIGH_MEM_MODULE, lModule);
  chmod(lModule.c_str(), 0755);
  const std::string lProfile = lRoot.mRoot.Path() + "/Config/Services/AmbrelHighMem.ini";
  std::filesystem::remove(lProfile);

  // Without the configuration the manager stays invalid.
  qvp::UnloadInstalledDrivers();
  QvHighMemoryManager* lIdle = QvHighMemoryManager_Init(10, 13);
  EXPECT_FALSE(QvHighMemoryManager_IsValid(lIdle));
  QvMemoryManager_Destroy(lIdle);

  qvtest::WriteFile(lProfile, "[Parameters]\nPoolSize=int:262144\n");
  // Unloads again after the profile is written, so the next manager starts from the new
  // configuration and not from the failed attempt.
  qvp::UnloadInstalledDrivers();
  QvHighMemoryManager* lManager = QvHighMemoryManager_Init(10, 13);
  ASSERT_TRUE(QvHighMemoryManager_IsValid(lManager));
  // Shows that the manager is served by the module loaded from this root, since this test
  // publishes no pool itself.
  EXPECT_EQ(std::vector<std::string>{"AmbrelHighMem"}, qvp::LoadedDrivers());
  unsigned char* lBuffer = nullptr;
  // 100000 bytes fit into the configured 262144, but would not fit into the 64 KiB pools of the
  // other tests.
  ASSERT_EQ(QvMemoryManager_Acquire(lManager, &lBuffer, 100000), QV_RESULT_OK);
  DriverSharedMemory lRecord = {};
  ASSERT_EQ(QvMemoryManager_Lock(lManager, &lBuffer, true, &lRecord), QV_RESULT_OK);
  // The pattern is i * 7 + 1 modulo 256, so i = 37 gives 260 - 256 = 4; the added 1 makes the
  // first byte differ from zeroed memory.
  for (uint32_t i = 0; i < 100000; ++i) lBuffer[i] = uint8_t(i * 7 + 1);
  lRecord.Size = 100000;
  lRecord.Status = 18;
  lRecord.ImageID = 4242;
  ASSERT_EQ(QvMemoryManager_Unlock(lManager, &lBuffer, true, &lRecord), QV_RESULT_OK);
  DriverSharedMemory lRead = {};
  ASSERT_EQ(QvMemoryManager_Lock(lManager, &lBuffer, false, &lRead), QV_RESULT_OK);
  for (uint32_t i = 0; i < 100000; ++i) ASSERT_EQ(lBuffer[i], uint8_t(i * 7 + 1)) << i;
  EXPECT_EQ(lRead.Size, 100000u);
  EXPECT_EQ(lRead.Status, 18u);
  EXPECT_EQ(lRead.ImageID, 4242u);
  ASSERT_EQ(QvMemoryManager_Unlock(lManager, &lBuffer, false, nullptr), QV_RESULT_OK);
  QvMemoryManager_Destroy(lManager);
  // Stopped, the driver withdraws its pool (the root's configuration gone, nothing loads again).
  qvp::UnloadInstalledDrivers();
  std::filesystem::remove(lProfile);
  // Opening a device may load its driver, so the profile has to be gone before this check.
  EXPECT_EQ(nullptr, qvp::OpenDriver(HighMemPool::DEVICE_NAME));
  // Leaves no driver loaded for the tests that follow.
  qvp::UnloadInstalledDrivers();
}
