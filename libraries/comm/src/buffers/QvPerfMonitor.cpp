// QvPerfMonitor: image counts, the history of good-image times and the two frame rates.
#include "QvPerfMonitor.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <deque>
#include <new>

#include <qvp/clock.h>

#include "QvErrorInfo.h"
#include "QvGate.h"

// The running flag and the counts are also read and reset without the gate.
struct QvPerfMonitorInternal : public QvObject {
  std::atomic<bool> mRunning{false};
  std::atomic<uint32_t> mBadImageCount{0};
  std::atomic<uint32_t> mImageCount{0};
  std::atomic<uint32_t> mLostPacketCount{0};
  std::atomic<uint32_t> mResentPacketCount{0};
  std::deque<double> mHistoryQueue;  // oldest first
  uint32_t mMaxHistoryQueueSize = 100;
  double mStartTime = 0.0;
  double mStopTime = 0.0;
  QvGate mGate;
};

namespace {

constexpr uint32_t kMinHistory = 50;
constexpr uint32_t kMaxHistory = 1000;
// The history is sized to this many seconds of images; within kHistorySlack entries it stays.
constexpr double kHistorySeconds = 1.3;
constexpr double kHistorySlack = 10.0;

// Seconds with millisecond resolution, counted from the whole second of the process's first reading,
// which keeps the values small enough for a double to hold their milliseconds exactly.
double Now() {
  static const int64_t sBaseMs = [] {
    int64_t lMs = qvp::Now100ns() / 10000;
    return lMs - lMs % 1000;
  }();
  return double(qvp::Now100ns() / 10000 - sBaseMs) / 1000.0;
}

}  // namespace

QvPerfMonitor::QvPerfMonitor() : mInternal(QV_NEW QvPerfMonitorInternal()) {
  if (mInternal == nullptr) throw std::bad_alloc();
  mInternal->mStartTime = mInternal->mStopTime = Now();
  Reset();
}

QvPerfMonitor::~QvPerfMonitor() {
  QV_ASSERT(!mInternal->mRunning);
  QV_ASSERT(mInternal->mStopTime >= mInternal->mStartTime);
  delete mInternal;
}

void QvPerfMonitor::StartContinuous() {
  mInternal->mRunning = true;
  Reset();
}

void QvPerfMonitor::StopContinuous() {
  QvGateLock lLock(mInternal->mGate);
  mInternal->mRunning = false;
  mInternal->mStopTime = Now();
}

bool QvPerfMonitor::IsRunning() const { return mInternal->mRunning; }

void QvPerfMonitor::Reset() {
  QvGateLock lLock(mInternal->mGate);
  mInternal->mImageCount = 0;
  mInternal->mBadImageCount = 0;
  mInternal->mLostPacketCount = 0;
  mInternal->mResentPacketCount = 0;
  mInternal->mStartTime = mInternal->mStopTime = Now();
  mInternal->mHistoryQueue.clear();
}

void QvPerfMonitor::AddImage(bool aGood) {
  QvGateLock lLock(mInternal->mGate);
  if (aGood) {
    ++mInternal->mImageCount;
    mInternal->mHistoryQueue.push_back(Now());
  } else {
    ++mInternal->mBadImageCount;
  }
  while (mInternal->mHistoryQueue.size() > mInternal->mMaxHistoryQueueSize)
    mInternal->mHistoryQueue.pop_front();
}

uint32_t QvPerfMonitor::GetImageCount() const { return mInternal->mImageCount; }
uint32_t QvPerfMonitor::GetBadImageCount() const { return mInternal->mBadImageCount; }
void QvPerfMonitor::ResetImageCount() { mInternal->mImageCount = 0; }
void QvPerfMonitor::ResetBadImageCount() { mInternal->mBadImageCount = 0; }

void QvPerfMonitor::AddPackets(uint32_t aLost, uint32_t aResent) {
  mInternal->mLostPacketCount += aLost;
  mInternal->mResentPacketCount += aResent;
}
uint32_t QvPerfMonitor::GetLostPacketCount() const { return mInternal->mLostPacketCount; }
uint32_t QvPerfMonitor::GetResentPacketCount() const { return mInternal->mResentPacketCount; }

double QvPerfMonitor::GetRunningTime() const {
  QvGateLock lLock(mInternal->mGate);
  return (mInternal->mRunning ? Now() : mInternal->mStopTime) - mInternal->mStartTime;
}

double QvPerfMonitor::GetAverageFrameRate() const {
  double lRunningTime = GetRunningTime();
  if (lRunningTime == 0.0) return 0.0;
  return mInternal->mImageCount / lRunningTime;
}

double QvPerfMonitor::GetFrameRate() {
  if (!mInternal->mRunning) return 0.0;
  QvGateLock lLock(mInternal->mGate);
  const std::deque<double>& lHistory = mInternal->mHistoryQueue;
  if (lHistory.empty()) return 0.0;
  size_t lCount = lHistory.size();
  // Times are whole milliseconds: taking the span in them keeps the rate exact (2 ms apart is 500, not
  // 499.99...), whatever second the process's first reading fell on.
  double lSpanMs = std::round((lHistory.back() - lHistory.front()) * 1000.0);
  // Equal times give +infinity, which grows the history to its maximum.
  double lRate = lCount > 1 ? double(lCount - 1) * 1000.0 / lSpanMs : 0.0;
  double lTarget = lRate * kHistorySeconds;
  double lCurrent = mInternal->mMaxHistoryQueueSize;
  if (lTarget < lCurrent - kHistorySlack || lTarget > lCurrent + kHistorySlack) {
    mInternal->mMaxHistoryQueueSize = uint32_t(std::clamp(lTarget, double(kMinHistory), double(kMaxHistory)));
  }
  return lRate;
}

// Flat interface: readers give 0 for a null handle, the others do nothing.

QvPerfMonitor* QvPerfMonitor_Init() noexcept {
  return QvFlatGuard<QvPerfMonitor*>(nullptr, [] { return QV_NEW QvPerfMonitor(); });
}

void QvPerfMonitor_Destroy(QvPerfMonitor* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  delete aHandle;
}

#define QV_MONITOR_READER(aType, aName)                             \
  aType QvPerfMonitor_##aName(QvPerfMonitor* aHandle) noexcept {    \
    QV_ASSERT(aHandle != 0);                                        \
    return aHandle == nullptr ? aType(0) : aType(aHandle->aName()); \
  }
#define QV_MONITOR_ACTION(aName)                                \
  void QvPerfMonitor_##aName(QvPerfMonitor* aHandle) noexcept { \
    QV_ASSERT(aHandle != 0);                                    \
    if (aHandle != nullptr) aHandle->aName();                   \
  }
QV_MONITOR_READER(double, GetAverageFrameRate)
QV_MONITOR_READER(uint32_t, GetBadImageCount)
QV_MONITOR_READER(double, GetFrameRate)
QV_MONITOR_READER(uint32_t, GetImageCount)
QV_MONITOR_READER(double, GetRunningTime)
QV_MONITOR_READER(bool, IsRunning)
QV_MONITOR_ACTION(Reset)
QV_MONITOR_ACTION(ResetBadImageCount)
QV_MONITOR_ACTION(ResetImageCount)
QV_MONITOR_ACTION(StartContinuous)
QV_MONITOR_ACTION(StopContinuous)
#undef QV_MONITOR_READER
#undef QV_MONITOR_ACTION
