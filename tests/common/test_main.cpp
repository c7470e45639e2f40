// Entry point of every test program: GoogleTest with debug checks recorded instead of aborting.
#include <gtest/gtest.h>

#include <mutex>
#include <qvp/assert.h>

#include "qv_test.h"

namespace qvtest {
namespace {
std::mutex gMutex;
AssertionRecord gRecord;

void Record(const char* aExpression, const char*, unsigned) {
  std::lock_guard<std::mutex> lLock(gMutex);
  ++gRecord.mCount;
  gRecord.mLastExpression = aExpression;
}
}  // namespace

AssertionRecord& Assertions() { return gRecord; }
void ResetAssertions() {
  std::lock_guard<std::mutex> lLock(gMutex);
  gRecord = AssertionRecord();
}
}  // namespace qvtest

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qvp::SetAssertHandler(&qvtest::Record);
  return RUN_ALL_TESTS();
}
