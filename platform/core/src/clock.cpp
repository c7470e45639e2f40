// The system monotonic clock, the test clock, the switch between them and the listeners that sleep
// on the clock in force.
#include "qvp/clock.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "qvp/thread.h"

namespace qvp {
namespace {

class MonotonicClock : public Clock {
 public:
  int64_t Now100ns() const override {
    timespec lNow;
    clock_gettime(CLOCK_MONOTONIC, &lNow);
    return int64_t(lNow.tv_sec) * 10'000'000 + lNow.tv_nsec / 100;
  }
};

// Never destroyed: threads that outlive main (a program may end with workers still running) read the
// clock while statics are being destroyed at exit.
union ImmortalClock {
  constexpr ImmortalClock() : mClock() {}
  ~ImmortalClock() {}
  MonotonicClock mClock;
};
constinit ImmortalClock gSystemClock;
std::atomic<Clock*> gCurrent{&gSystemClock.mClock};
// Odd while a clock is being installed: a reader takes the clock and its epoch together.
std::atomic<uint64_t> gEpoch{0};

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 11'644'473'600;

// Leaked on purpose: threads may still sleep on the clock while statics are destroyed at exit.
struct Listeners {
  std::mutex mLock;
  std::vector<ClockListener*> mList;
};
Listeners& TheListeners() {
  static Listeners* lListeners = new Listeners();
  return *lListeners;
}

void NotifyListeners() {
  Listeners& lListeners = TheListeners();
  std::lock_guard<std::mutex> lLock(lListeners.mLock);
  for (ClockListener* lListener : lListeners.mList) lListener->ClockChanged();
}

Clock* Install(Clock* aClock) {
  gEpoch.fetch_add(1, std::memory_order_acq_rel);
  Clock* lPrevious = gCurrent.exchange(aClock, std::memory_order_acq_rel);
  gEpoch.fetch_add(1, std::memory_order_acq_rel);
  NotifyListeners();
  return lPrevious;
}

// The clock in force read together with the epoch it belongs to.
int64_t ReadInForce(uint64_t* aEpoch) {
  for (;;) {
    uint64_t lBefore = gEpoch.load(std::memory_order_acquire);
    if ((lBefore & 1) != 0) {
      std::this_thread::yield();
      continue;
    }
    int64_t lNow = gCurrent.load(std::memory_order_acquire)->Now100ns();
    if (gEpoch.load(std::memory_order_acquire) == lBefore) {
      *aEpoch = lBefore;
      return lNow;
    }
  }
}

}  // namespace

Clock& CurrentClock() { return *gCurrent.load(std::memory_order_acquire); }
Clock& SystemClock() { return gSystemClock.mClock; }

int64_t WallNow100ns() {
  timespec lNow;
  clock_gettime(CLOCK_REALTIME, &lNow);
  return (int64_t(lNow.tv_sec) + kEpochDelta) * 10'000'000 + lNow.tv_nsec / 100;
}

int64_t TestClock::Now100ns() const { return __atomic_load_n(&mNow, __ATOMIC_ACQUIRE); }

void TestClock::Advance100ns(int64_t aDelta) {
  __atomic_add_fetch(&mNow, aDelta, __ATOMIC_ACQ_REL);
  if (&CurrentClock() == this) NotifyListeners();
}

ScopedClock::ScopedClock(Clock& aClock) : mPrevious(Install(&aClock)) {}
ScopedClock::~ScopedClock() { Install(mPrevious); }

void AddClockListener(ClockListener& aListener) {
  Listeners& lListeners = TheListeners();
  std::lock_guard<std::mutex> lLock(lListeners.mLock);
  lListeners.mList.push_back(&aListener);
}

void RemoveClockListener(ClockListener& aListener) {
  Listeners& lListeners = TheListeners();
  std::lock_guard<std::mutex> lLock(lListeners.mLock);
  std::erase(lListeners.mList, &aListener);
}

namespace {

// Wakes a pause when a test moves the clock in force.
class PauseWaiter : public ClockListener {
 public:
  PauseWaiter() { AddClockListener(*this); }
  ~PauseWaiter() { RemoveClockListener(*this); }
  void ClockChanged() override {
    std::lock_guard<std::mutex> lLock(mMutex);
    ++mChanges;
    mChanged.notify_all();
  }
  void WaitUntil(int64_t aEnd) {
    std::unique_lock<std::mutex> lLock(mMutex);
    while (Now100ns() < aEnd) {
      const uint64_t lSeen = mChanges;
      mChanged.wait(lLock, [&] { return mChanges != lSeen; });
    }
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  uint64_t mChanges = 0;
};

}  // namespace

void PauseOnClock(uint32_t aMilliseconds, void (*aStarted)(uint32_t)) {
  if (&CurrentClock() == &SystemClock()) {
    if (aStarted != nullptr) aStarted(aMilliseconds);
    Sleep(aMilliseconds);
    return;
  }
  const int64_t lEnd = Now100ns() + int64_t(aMilliseconds) * 10000;
  PauseWaiter lWaiter;
  if (aStarted != nullptr) aStarted(aMilliseconds);
  lWaiter.WaitUntil(lEnd);
}

Deadline::Deadline(int64_t aTimeout100ns, const Clock* aClock)
    : mClock(aClock), mEpoch(0), mEnd(0), mLeft(kNever) {
  if (aTimeout100ns < 0) return;
  int64_t lNow = mClock != nullptr ? mClock->Now100ns() : ReadInForce(&mEpoch);
  mEnd = lNow + aTimeout100ns;
  mLeft = aTimeout100ns;
}

int64_t Deadline::Remaining100ns() {
  if (mLeft == kNever) return kNever;
  if (mClock != nullptr) return mLeft = std::max<int64_t>(0, mEnd - mClock->Now100ns());
  uint64_t lEpoch;
  int64_t lNow = ReadInForce(&lEpoch);
  if (lEpoch != mEpoch) {
    // Another clock: keep what was left, measured from now on the new one.
    mEpoch = lEpoch;
    mEnd = lNow + mLeft;
  }
  return mLeft = std::max<int64_t>(0, mEnd - lNow);
}

}  // namespace qvp
