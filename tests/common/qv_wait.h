// Bounded waits for tests: a condition that another thread makes true is polled for at most 30 s of
// real time, so a broken test fails instead of hanging; what takes milliseconds alone can take more
// than 10 s under the thread sanitizer on a loaded machine of two cores. The first millisecond yields
// between looks; after that the poll sleeps a little, so that a long wait leaves the processor to the
// threads it waits for (on a machine of two cores a spinning test slows everything beside it).
#pragma once

#include <chrono>
#include <thread>

namespace qvtest {

template <class Condition>
bool Eventually(Condition&& aCondition) {
  const auto lStart = std::chrono::steady_clock::now();
  const auto lEnd = lStart + std::chrono::seconds(30);
  const auto lSpin = lStart + std::chrono::milliseconds(1);
  while (!aCondition()) {
    const auto lNow = std::chrono::steady_clock::now();
    if (lNow > lEnd) return false;
    if (lNow < lSpin) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  return true;
}

}  // namespace qvtest
