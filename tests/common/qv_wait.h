// Bounded waits for tests: a condition that another thread makes true is polled (yielding, never
// sleeping) for at most 10 s of real time, so a broken test fails instead of hanging.
#pragma once

#include <chrono>
#include <thread>

namespace qvtest {

template <class Condition>
bool Eventually(Condition&& aCondition) {
  auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!aCondition()) {
    if (std::chrono::steady_clock::now() > lEnd) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace qvtest
