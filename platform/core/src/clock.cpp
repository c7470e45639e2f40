// The system monotonic clock, the test clock and the switch between them.
#include "qvp/clock.h"

#include <atomic>
#include <ctime>

namespace qvp {
namespace {

class SystemClock : public Clock {
 public:
  int64_t Now100ns() const override {
    timespec lNow;
    clock_gettime(CLOCK_MONOTONIC, &lNow);
    return int64_t(lNow.tv_sec) * 10'000'000 + lNow.tv_nsec / 100;
  }
};

SystemClock gSystemClock;
std::atomic<Clock*> gCurrent{&gSystemClock};

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 11'644'473'600;

}  // namespace

Clock& CurrentClock() { return *gCurrent.load(std::memory_order_acquire); }

int64_t WallNow100ns() {
  timespec lNow;
  clock_gettime(CLOCK_REALTIME, &lNow);
  return (int64_t(lNow.tv_sec) + kEpochDelta) * 10'000'000 + lNow.tv_nsec / 100;
}

int64_t TestClock::Now100ns() const { return __atomic_load_n(&mNow, __ATOMIC_ACQUIRE); }

void TestClock::Advance100ns(int64_t aDelta) { __atomic_add_fetch(&mNow, aDelta, __ATOMIC_ACQ_REL); }

ScopedClock::ScopedClock(Clock& aClock) : mPrevious(gCurrent.exchange(&aClock)) {}
ScopedClock::~ScopedClock() { gCurrent.store(mPrevious); }

}  // namespace qvp
