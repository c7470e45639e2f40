// The copy routines: which one is chosen for which switches and processor, and that each copies
// exactly the bytes asked for at every size around its chunk and block boundaries.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "CFastMem.h"
#include "qv_test.h"

namespace {

// Restores the process-wide choice after each test: the library's own state is the standard copy.
struct CFastMemTest : ::testing::Test {
  CFastMemTest() { qvtest::ResetAssertions(); }
  ~CFastMemTest() override {
    CFastMem::RestrictFeatures(true, true);
    CFastMem::EnableMMX(false);
    CFastMem::EnableSSE(false, 1, 0);
  }
};

// An exact-size, 16-byte aligned heap block: the sanitizer build catches any byte past it.
struct AlignedBlock {
  explicit AlignedBlock(size_t aSize)
      : mData(static_cast<uint8_t*>(::operator new[](aSize == 0 ? 1 : aSize, std::align_val_t(16)))),
        mSize(aSize) {}
  ~AlignedBlock() { ::operator delete[](mData, std::align_val_t(16)); }
  uint8_t* mData;
  size_t mSize;
};

struct Routine {
  const char* mName;
  CFastMem::Routine mRoutine;
};

const Routine kRoutines[] = {
    {"SSE1", &CFastMem::memcpySSE1}, {"SSE2", &CFastMem::memcpySSE2}, {"SSE3", &CFastMem::memcpySSE3},
    {"SSE4", &CFastMem::memcpySSE4}, {"SSE5", &CFastMem::memcpySSE5}, {"SSE6", &CFastMem::memcpySSE6},
    {"SSE7", &CFastMem::memcpySSE7}, {"SSE8", &CFastMem::memcpySSE8}, {"MMX", &CFastMem::memcpyMMX},
};

// Copies aCount bytes between exact-size blocks at the given misalignments and checks every byte.
void CheckCopy(const Routine& aRoutine, size_t aCount, size_t aDstShift, size_t aSrcShift) {
  AlignedBlock lSrc(aCount + aSrcShift), lDst(aCount + aDstShift);
  for (size_t i = 0; i < lSrc.mSize; ++i) lSrc.mData[i] = uint8_t(i * 7 + 3);
  memset(lDst.mData, 0xCC, lDst.mSize);
  void* lResult = aRoutine.mRoutine(lDst.mData + aDstShift, lSrc.mData + aSrcShift, aCount);
  EXPECT_EQ(lDst.mData + aDstShift, lResult);
  for (size_t i = 0; i < aDstShift; ++i) ASSERT_EQ(0xCC, lDst.mData[i]) << aRoutine.mName;
  ASSERT_EQ(0, memcmp(lDst.mData + aDstShift, lSrc.mData + aSrcShift, aCount))
      << aRoutine.mName << " count " << aCount << " shifts " << aDstShift << "/" << aSrcShift;
}

}  // namespace

TEST_F(CFastMemTest, StandardCopyUntilEnabled) {
  EXPECT_EQ(CFastMem::Routine(&::memcpy), CFastMem::memcpy);
  EXPECT_FALSE(CFastMem::IsSSEEnabled());
  EXPECT_FALSE(CFastMem::IsMMXEnabled());
#if defined(__x86_64__)
  EXPECT_TRUE(CFastMem::IsSSEAvailable());  // every x86-64 processor has SSE2
  EXPECT_TRUE(CFastMem::IsMMXAvailable());
#endif
}

TEST_F(CFastMemTest, ChoiceOfRoutine) {
  if (!CFastMem::IsSSEAvailable() || !CFastMem::IsMMXAvailable()) GTEST_SKIP() << "no streaming copies here";
  struct Case {
    bool mMMX;
    bool mSSE;
    uint32_t mBlockSize, mPrefetch;
    CFastMem::Routine mExpected;
    uint32_t mBlockCount;
  };
  const Case lCases[] = {
      {.mMMX = false,
       .mSSE = true,
       .mBlockSize = 2,
       .mPrefetch = 3,
       .mExpected = &CFastMem::memcpySSE4,
       .mBlockCount = 128},
      {.mMMX = false,
       .mSSE = true,
       .mBlockSize = 1,
       .mPrefetch = 0,
       .mExpected = &CFastMem::memcpySSE1,
       .mBlockCount = 64},
      {.mMMX = false,
       .mSSE = true,
       .mBlockSize = 0,
       .mPrefetch = 7,
       .mExpected = &CFastMem::memcpySSE8,
       .mBlockCount = 32},
      {.mMMX = true,
       .mSSE = true,
       .mBlockSize = 5,
       .mPrefetch = 4,
       .mExpected = &CFastMem::memcpySSE5,
       .mBlockCount = 32},
      {.mMMX = true,
       .mSSE = false,
       .mBlockSize = 2,
       .mPrefetch = 3,
       .mExpected = &CFastMem::memcpyMMX,
       .mBlockCount = 128},
      {.mMMX = false,
       .mSSE = false,
       .mBlockSize = 2,
       .mPrefetch = 3,
       .mExpected = &::memcpy,
       .mBlockCount = 128},
  };
  for (const Case& lCase : lCases) {
    CFastMem::EnableMMX(lCase.mMMX);
    CFastMem::EnableSSE(lCase.mSSE, lCase.mBlockSize, lCase.mPrefetch);
    EXPECT_EQ(lCase.mExpected, CFastMem::memcpy) << lCase.mMMX << lCase.mSSE << lCase.mPrefetch;
    EXPECT_EQ(lCase.mBlockCount, CFastMem::GetBlockCount());
  }

  // A prefetch selector above 7 is a program error and is taken as 7.
  CFastMem::EnableSSE(true, 1, 9);
  EXPECT_EQ(CFastMem::Routine(&CFastMem::memcpySSE8), CFastMem::memcpy);
  EXPECT_EQ(7u, CFastMem::GetPrefetch());
  EXPECT_EQ(qvtest::kDebugChecks ? 1 : 0, qvtest::Assertions().mCount);

  // Turning SSE off falls back to MMX when enabled, else to the standard copy.
  CFastMem::EnableMMX(true);
  CFastMem::EnableSSE(false, 1, 0);
  EXPECT_EQ(CFastMem::Routine(&CFastMem::memcpyMMX), CFastMem::memcpy);
  CFastMem::EnableMMX(false);
  EXPECT_EQ(CFastMem::Routine(&::memcpy), CFastMem::memcpy);
}

TEST_F(CFastMemTest, ProcessorWithoutSSE) {
  CFastMem::RestrictFeatures(true, false);
  CFastMem::EnableMMX(true);
  CFastMem::EnableSSE(true, 2, 3);
  EXPECT_FALSE(CFastMem::IsSSEEnabled());
  EXPECT_EQ(
      CFastMem::IsMMXAvailable() ? CFastMem::Routine(&CFastMem::memcpyMMX) : CFastMem::Routine(&::memcpy),
      CFastMem::memcpy);

  CFastMem::RestrictFeatures(false, false);  // the portable path
  EXPECT_EQ(CFastMem::Routine(&::memcpy), CFastMem::memcpy);
  CFastMem::EnableMMX(true);
  EXPECT_FALSE(CFastMem::IsMMXEnabled());
  EXPECT_EQ(CFastMem::Routine(&::memcpy), CFastMem::memcpy);
}

TEST_F(CFastMemTest, EveryRoutineCopiesExactly) {
  for (uint32_t lBlockSize : {0u, 2u}) {
    CFastMem::EnableSSE(false, lBlockSize, 0);
    const size_t lBlock = CFastMem::GetBlockCount() * 128;
    // Below one chunk (bytewise), around the 64- and 128-byte chunks, around one and two blocks.
    const size_t lCounts[] = {0,   1,   15,        63,         64,     65,         127,
                              128, 129, 4096 + 17, lBlock - 1, lBlock, lBlock + 1, 2 * lBlock + 200};
    for (const Routine& lRoutine : kRoutines) {
      for (size_t lCount : lCounts) CheckCopy(lRoutine, lCount, 0, 0);
    }
  }
}

TEST_F(CFastMemTest, UnalignedAddressesFallBack) {
  // The 16-byte streaming path needs both addresses aligned; others go through a copy without that
  // need, with and without the 8-byte routine enabled.
  for (bool lMMX : {false, true}) {
    CFastMem::EnableMMX(lMMX);
    for (const Routine& lRoutine : kRoutines) {
      CheckCopy(lRoutine, 1000, 1, 0);
      CheckCopy(lRoutine, 1000, 0, 3);
      CheckCopy(lRoutine, 1000, 8, 8);
      CheckCopy(lRoutine, 100, 5, 5);
    }
  }
}
