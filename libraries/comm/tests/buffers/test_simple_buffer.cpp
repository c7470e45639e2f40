// QvSimpleBuffer and QvMonitoredBuffer: the caller's area, the completion event, progress reported
// while a reception fills the record, and the flat functions.
#include <gtest/gtest.h>

#include <vector>

#include "QvResult.h"
#include "QvSimpleBuffer.h"
#include "qv_test.h"

namespace {

// Real-time bound of the waits for the monitoring thread.
constexpr uint32_t kLongMs = 10000;

}  // namespace

// Follows one buffer from construction through refused and accepted changes of area to its
// completion event.
TEST(QvSimpleBuffer, HoldsTheCallersAreaAndItsReceptionsEventAndRecord) {
  std::vector<unsigned char> lArea(64), lOther(32);
  QvSimpleBuffer lBuffer(lArea.data(), 64, 7);
  EXPECT_EQ(7u, lBuffer.GetID());
  EXPECT_EQ(lArea.data(), lBuffer.GetBuffer());
  EXPECT_EQ(64u, lBuffer.GetBufferSize());
  EXPECT_EQ(0u, lBuffer.GetSharedMemory().GetStatus());

  qvtest::ResetAssertions();
  // A zero size and a null area are each refused with 18. The checks below show that a refused
  // call changes neither the pointer nor the size, even when one of the two arguments was usable.
  EXPECT_EQ(18u, lBuffer.SetBuffer(lOther.data(), 0));
  EXPECT_EQ(18u, lBuffer.SetBuffer(nullptr, 32));
  EXPECT_EQ(qvtest::kDebugChecks ? 2 : 0, qvtest::Assertions().mCount);
  EXPECT_EQ(lArea.data(), lBuffer.GetBuffer());
  EXPECT_EQ(64u, lBuffer.GetBufferSize());
  EXPECT_EQ(0u, lBuffer.SetBuffer(lOther.data(), 32));
  EXPECT_EQ(lOther.data(), lBuffer.GetBuffer());
  EXPECT_EQ(32u, lBuffer.GetBufferSize());

  // The completion event resets itself when a waiter takes the result.
  QvResultEvent& lEvent = lBuffer.GetCompletionEvent();
  EXPECT_FALSE(lEvent.IsSignaled());
  lEvent.Signal(QV_RESULT_MISSING_PACKETS);
  // With a zero wait the first call takes the signaled result, 39; the second finds nothing left
  // and gives 30.
  EXPECT_EQ(39u, lEvent.WaitUntilSignaled(0u));
  EXPECT_EQ(30u, lEvent.WaitUntilSignaled(0u));
}

// The test plays the receiver: it writes the shared record while the buffer's monitoring thread
// turns changes of it into events.
TEST(QvMonitoredBuffer, ReportsEachProgressOfTheReceptionFromAClearedRecord) {
  std::vector<unsigned char> lArea(1000);
  QvMonitoredBuffer lBuffer(lArea.data(), 1000, 1);
  DriverSharedMemory& lRecord = lBuffer.GetSharedMemory().GetSharedMemory();
  // What an earlier reception left behind.
  SharedStore(lRecord.Size, 5000);
  SharedStore(lRecord.ImageID, 3);

  // The checks follow without any wait, so the record must be cleared before this call returns.
  // Sizes are published only afterwards; the clearing would wipe out earlier ones.
  lBuffer.StartMonitoring();
  EXPECT_EQ(0u, lBuffer.GetSharedMemory().GetSize());
  EXPECT_EQ(0u, lBuffer.GetSharedMemory().GetImageID());
  QvResultEvent& lDataAvailable = lBuffer.GetDataAvailableEvent();
  for (uint32_t lSize : {100u, 400u, 1000u}) {
    // The receiving side publishes the bytes delivered so far.
    SharedStore(lRecord.Status, QV_RESULT_OPERATION_PENDING);
    SharedStore(lRecord.Size, lSize);
    // Waiting before the next size is stored keeps the steps apart; otherwise 100 and 400 could be
    // seen as a single change. The wait ends on the signal, so the long bound costs time only on
    // failure.
    EXPECT_EQ(0u, lDataAvailable.WaitUntilSignaled(kLongMs)) << lSize;
    EXPECT_EQ(lSize, lBuffer.GetSharedMemory().GetSize());
  }
  // The final status is stored before the event is signaled, so a waiter released by the event
  // finds it in the record.
  SharedStore(lRecord.Status, QV_RESULT_OK);
  lBuffer.GetCompletionEvent().Signal(QV_RESULT_OK);
  EXPECT_EQ(0u, lBuffer.GetCompletionEvent().WaitUntilSignaled(kLongMs));
  lBuffer.StopMonitoring();

  qvtest::ResetAssertions();
  // Monitoring has already ended, so this second stop breaks the call's precondition, which debug
  // builds report.
  lBuffer.StopMonitoring();
  EXPECT_EQ(qvtest::kDebugChecks ? "mInternal->mStarted" : "", qvtest::Assertions().mLastExpression);
  // Starting again after a stop is allowed; the second start in a row is the one reported. Its
  // expression replaces the one left by the extra stop, as the assertions are not reset in
  // between.
  lBuffer.StartMonitoring();
  lBuffer.StartMonitoring();
  EXPECT_EQ(qvtest::kDebugChecks ? "!mInternal->mStarted" : "", qvtest::Assertions().mLastExpression);
  // Destroyed while monitoring: returns once the thread has ended.
}

TEST(QvSimpleBufferFlat, ForwardsAndIgnoresNullHandles) {
  unsigned char lArea[16] = {};
  QvSimpleBuffer* lSimple = QvSimpleBuffer_Init(lArea, 16, 5);
  ASSERT_NE(nullptr, lSimple);
  EXPECT_EQ(5u, QvSimpleBuffer_GetID(lSimple));
  EXPECT_EQ(lArea, QvSimpleBuffer_GetBuffer(lSimple));
  EXPECT_EQ(16u, QvSimpleBuffer_GetBufferSize(lSimple));
  EXPECT_EQ(0u, QvSimpleBuffer_SetBuffer(lSimple, lArea, 8));
  // The flat getters hand out the addresses of the buffer's own event and record, not new objects.
  EXPECT_EQ(&lSimple->GetCompletionEvent(), QvSimpleBuffer_GetCompletionEvent(lSimple));
  EXPECT_EQ(&lSimple->GetSharedMemory(), QvSimpleBuffer_GetSharedMemory(lSimple));
  QvSimpleBuffer_Destroy(lSimple);

  QvMonitoredBuffer* lMonitored = QvMonitoredBuffer_Init(lArea, 16, 6);
  ASSERT_NE(nullptr, lMonitored);
  EXPECT_EQ(&lMonitored->GetDataAvailableEvent(), QvMonitoredBuffer_GetDataAvailableEvent(lMonitored));
  QvMonitoredBuffer_StartMonitoring(lMonitored);
  QvMonitoredBuffer_StopMonitoring(lMonitored);
  QvSimpleBuffer_Destroy(lMonitored);  // either kind

  qvtest::ResetAssertions();
  EXPECT_EQ(0u, QvSimpleBuffer_GetID(nullptr));
  EXPECT_EQ(nullptr, QvSimpleBuffer_GetBuffer(nullptr));
  EXPECT_EQ(0u, QvSimpleBuffer_GetBufferSize(nullptr));
  // The area and size are valid here, so 18 comes from the null handle alone.
  EXPECT_EQ(18u, QvSimpleBuffer_SetBuffer(nullptr, lArea, 8));
  EXPECT_EQ(nullptr, QvSimpleBuffer_GetCompletionEvent(nullptr));
  EXPECT_EQ(nullptr, QvSimpleBuffer_GetSharedMemory(nullptr));
  EXPECT_EQ(nullptr, QvMonitoredBuffer_GetDataAvailableEvent(nullptr));
  QvMonitoredBuffer_StartMonitoring(nullptr);
  QvMonitoredBuffer_StopMonitoring(nullptr);
  QvSimpleBuffer_Destroy(nullptr);
  // Each of the ten calls above reports its null handle once.
  EXPECT_EQ(qvtest::kDebugChecks ? 10 : 0, qvtest::Assertions().mCount);
  EXPECT_EQ(qvtest::kDebugChecks ? "aHandle != 0" : "", qvtest::Assertions().mLastExpression);
}
