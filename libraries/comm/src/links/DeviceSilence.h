// DeviceSilence: what the host knows of a device that stopped answering. The command link finds the
// silence (an exchange that brought nothing in all its tries); whatever comes from the device on any of
// its links (an answer, an interrupt, an image's datagram) ends it. The device object keeps the record
// over the links it tears down and makes again, so that a reconnection knows it too. Every operation
// takes the record's lock, so that a finding and a hearing on two threads each see the whole of the
// other: a datagram heard while an exchange is found silent never leaves the device silent.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <mutex>

class QV_INTERNAL DeviceSilence {
 public:
  // An exchange begun at aBegun (the kit's clock) brought nothing in all its tries; a question takes
  // aTries tries of aTimeout ms. The device is found silent unless something came from it meanwhile:
  // then it lives, and only ignored or lost that exchange.
  void Found(int64_t aBegun, uint32_t aTries, uint32_t aTimeout);
  // Something came from the device.
  void Heard();
  // A connection asked for knows nothing of an earlier one's findings.
  void Forget();
  // From a finding until something comes from the device or the record is forgotten.
  bool IsSilent() const;
  // While silent and found so less than one question's time ago: the one place that says for how long
  // a finding stands for the device's answer.
  bool IsRecent() const;
  // The findings since the device was last heard: from two on, more than one command went unanswered,
  // and the device is silent rather than ignoring one command it does not implement.
  uint32_t FindingsInARow() const;
  // How an exchange that begins now asks, where a question takes aTries tries of aTimeout ms and a
  // reception aRequestTimeout ms (0: none is known): aSends commands, the last waiting aLastWait ms, the
  // others aTimeout. All the tries, unless the device was found silent moments ago (IsRecent); then the
  // command is sent once, so that a device asked a moment ago is asked once more rather than made to
  // wait out the same tries again, and the try waits at least until a reception's time-out has passed
  // since the device was last heard: a pause shorter than that is not yet taken for its silence. Never
  // longer than a question.
  void Plan(uint32_t aTries, uint32_t aTimeout, uint32_t aRequestTimeout, uint32_t& aSends,
            uint32_t& aLastWait) const;

 private:
  bool IsRecentLocked(int64_t aNow) const;

  // Held for each operation alone; nothing is called under it but the clock.
  mutable std::mutex mLock;
  bool mSilent = false;
  // The last finding, and how long it stands for the device's answer (both on the kit's clock, in
  // 100-ns units); the last datagram that came from the device.
  int64_t mFoundAt = 0;
  int64_t mStands = 0;
  int64_t mHeardAt = 0;
  uint32_t mInARow = 0;
};
