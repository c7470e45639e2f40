// Ctrl-C and a termination request in a program that takes a stream of images: the first of either ends
// the program's loop, which still says its summary and leaves its files whole, and the program ends with
// 130, the status a shell gives a program that SIGINT killed, whichever of the two came (a script tells
// an interrupted run from a whole one by it); a second one of either kind ends the program at once.
#pragma once

#include <signal.h>

namespace interruption {

// The exit status of a run that Ctrl-C (or a termination request) ended, so that a script never takes
// an interrupted run for a whole one.
inline constexpr int STATUS = 130;

inline volatile sig_atomic_t gRequested = 0;

// The first request: noted, and both signals get their default action back, so that the next one of
// either kind ends the program as it would have without Catch. A second one that another of the
// program's threads takes while the first is handled finds the request noted, and ends the program
// itself: its signal, back to the default, is raised again and acted on as the handler returns
// (sigaction and raise are async-signal-safe).
inline void OnRequest(int aSignal) {
  struct sigaction lDefault = {};
  lDefault.sa_handler = SIG_DFL;
  sigemptyset(&lDefault.sa_mask);
  const bool lSecond = __atomic_exchange_n(&gRequested, 1, __ATOMIC_SEQ_CST) != 0;
  sigaction(SIGINT, &lDefault, nullptr);
  sigaction(SIGTERM, &lDefault, nullptr);
  if (lSecond) raise(aSignal);
}

// From here on, Ctrl-C and a termination request are noted (Requested) instead of ending the program.
inline void Catch() {
  struct sigaction lAction = {};
  lAction.sa_handler = OnRequest;
  sigemptyset(&lAction.sa_mask);
  // Neither interrupts the handler of the other.
  sigaddset(&lAction.sa_mask, SIGINT);
  sigaddset(&lAction.sa_mask, SIGTERM);
  sigaction(SIGINT, &lAction, nullptr);
  sigaction(SIGTERM, &lAction, nullptr);
}

inline bool Requested() { return gRequested != 0; }

}  // namespace interruption
