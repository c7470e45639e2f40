// Window timers on QTimer, and on the clock in force for tests.
#include "qvp/ui/timers.h"

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <map>
#include <qvp/clock.h>
#include <thread>
#include <vector>

namespace qvp::ui {
namespace {

class QtTimers : public WindowTimers {
 public:
  explicit QtTimers(TimerTarget& aTarget) : mTarget(aTarget) {}
  void SetTimer(uint32_t aId, uint32_t aMs) override {
    QTimer*& lTimer = mTimers[aId];
    if (lTimer == nullptr) {
      lTimer = new QTimer(&mOwner);
      QObject::connect(lTimer, &QTimer::timeout, &mOwner, [this, aId] { mTarget.OnTimer(aId); });
    }
    lTimer->start(static_cast<int>(aMs));
  }
  void KillTimer(uint32_t aId) override {
    auto lFound = mTimers.find(aId);
    if (lFound == mTimers.end()) return;
    // The timer may be the one whose OnTimer is running.
    lFound->second->stop();
    lFound->second->deleteLater();
    mTimers.erase(lFound);
  }

 private:
  TimerTarget& mTarget;
  QObject mOwner;
  std::map<uint32_t, QTimer*> mTimers;
};

class ClockTimers;

// Every clock timer of the process, on one listener so that timers of all windows fire in the
// order they fell due.
struct Entry {
  ClockTimers* mOwner;
  uint32_t mId;
  int64_t mPeriod;
  int64_t mDue;
  uint64_t mSequence;
};

class Dispatcher : public ClockListener {
 public:
  void ClockChanged() override;
  std::vector<Entry> mEntries;
  uint64_t mNextSequence = 0;
  int mScopes = 0;
  // The thread that holds the scopes: timers fire only when it moves the clock. Another thread that
  // moves it (a bench's pump during a camera exchange) leaves the due timers for the next move here,
  // rather than running windows' timers beside the test's own calls.
  std::atomic<std::thread::id> mHolder;
};

Dispatcher& TheDispatcher() {
  static Dispatcher* lDispatcher = new Dispatcher();
  return *lDispatcher;
}

class ClockTimers : public WindowTimers {
 public:
  explicit ClockTimers(TimerTarget& aTarget) : mTarget(aTarget) {}
  ~ClockTimers() override {
    std::erase_if(TheDispatcher().mEntries, [this](const Entry& e) { return e.mOwner == this; });
  }
  void SetTimer(uint32_t aId, uint32_t aMs) override {
    KillTimer(aId);
    Dispatcher& lAll = TheDispatcher();
    int64_t lPeriod = int64_t(aMs) * 10000;
    lAll.mEntries.push_back(Entry{this, aId, lPeriod, Now100ns() + lPeriod, lAll.mNextSequence++});
  }
  void KillTimer(uint32_t aId) override {
    std::erase_if(TheDispatcher().mEntries, [&](const Entry& e) { return e.mOwner == this && e.mId == aId; });
  }
  TimerTarget& mTarget;
};

void Dispatcher::ClockChanged() {
  if (std::this_thread::get_id() != mHolder.load()) return;
  int64_t lNow = Now100ns();
  std::vector<Entry> lDue;
  for (const Entry& lEntry : mEntries) {
    if (lEntry.mDue <= lNow) lDue.push_back(lEntry);
  }
  std::sort(lDue.begin(), lDue.end(), [](const Entry& a, const Entry& b) {
    return a.mDue != b.mDue ? a.mDue < b.mDue : a.mSequence < b.mSequence;
  });
  for (const Entry& lFire : lDue) {
    // An earlier OnTimer may have killed or set it again, or deleted its window.
    auto lEntry = std::find_if(mEntries.begin(), mEntries.end(),
                               [&](const Entry& e) { return e.mSequence == lFire.mSequence; });
    if (lEntry == mEntries.end()) continue;
    lEntry->mDue = lNow + lEntry->mPeriod;
    lEntry->mOwner->mTarget.OnTimer(lEntry->mId);
  }
}

}  // namespace

std::unique_ptr<WindowTimers> MakeWindowTimers(TimerTarget& aTarget) {
  if (TheDispatcher().mScopes > 0) return std::make_unique<ClockTimers>(aTarget);
  return std::make_unique<QtTimers>(aTarget);
}

ScopedClockTimers::ScopedClockTimers() {
  if (TheDispatcher().mScopes++ > 0) return;
  TheDispatcher().mHolder = std::this_thread::get_id();
  AddClockListener(TheDispatcher());
}

ScopedClockTimers::~ScopedClockTimers() {
  if (--TheDispatcher().mScopes == 0) RemoveClockListener(TheDispatcher());
}

}  // namespace qvp::ui
