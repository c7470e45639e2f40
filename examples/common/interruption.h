// Ctrl-C and a termination request in a program that takes a stream of images: the first ends the
// program's loop, which still says its summary and leaves its files whole, and the program ends with
// the status a shell gives a program that SIGINT killed; a second one ends the program at once.
#pragma once

#include <signal.h>

namespace interruption {

// The exit status of a run that Ctrl-C (or a termination request) ended, so that a script never takes
// an interrupted run for a whole one.
inline constexpr int STATUS = 130;

inline volatile sig_atomic_t gRequested = 0;

inline void OnRequest(int) { gRequested = 1; }

// From here on, Ctrl-C and a termination request are noted (Requested) instead of ending the program;
// the handler resets itself, so that a second one ends the program as it would have without this.
inline void Catch() {
  struct sigaction lAction = {};
  lAction.sa_handler = OnRequest;
  lAction.sa_flags = SA_RESETHAND;
  sigemptyset(&lAction.sa_mask);
  sigaction(SIGINT, &lAction, nullptr);
  sigaction(SIGTERM, &lAction, nullptr);
}

inline bool Requested() { return gRequested != 0; }

}  // namespace interruption
