// Faults injected on purpose into an image stream, for tests and the simulated device, and the choice
// of the fault each packet gets. The transports that carry a stream (the UDP engine's sockets, the
// performance driver's adapter) choose through the same chooser and carry the choice out themselves.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

#include "QvTypes.h"

// A packet that matches a rule gets the rule's action; otherwise a packet that leaves for the first
// time is dropped, duplicated, reordered (held back until the next packet has gone) or delayed (held
// for mDelay_ms), with these probabilities in this order, drawn from a generator seeded with mSeed.
struct QV_EXPORT QvPacketFaults {
  enum Action { NONE, DROP, DUPLICATE, REORDER, DELAY };
  static constexpr uint32_t ANY_BLOCK = 0xFFFFFFFF;
  // Chosen packets: by image (block ID) and packet identifier.
  struct Rule {
    uint32_t mBlockID = ANY_BLOCK;
    uint16_t mPacketID = 0;
    Action mAction = DROP;
    bool mResends = false;  // also when the packet is sent again on request
  };

  double mDropFraction = 0;
  double mDuplicateFraction = 0;
  double mReorderFraction = 0;
  double mDelayFraction = 0;
  uint32_t mDelay_ms = 0;
  uint32_t mSeed = 1;
  std::vector<Rule> mRules;

  bool Any() const {
    return mDropFraction > 0 || mDuplicateFraction > 0 || mReorderFraction > 0 || mDelayFraction > 0 ||
           !mRules.empty();
  }
  // The settings as a little-endian record (for a driver's control), and back: false, the settings
  // untouched, for a record that is short, longer than its rules, or has an unknown action.
  std::vector<uint8_t> Encode() const;
  bool Decode(const uint8_t* aIn, uint32_t aLength);
};

// Chooses each packet's fault; safe to use from any thread (the settings change from the owner's).
class QV_EXPORT QvPacketFaultChooser {
 public:
  QvPacketFaultChooser() : mRandom(1) {}
  // From the next packet on; the generator starts again from the settings' seed.
  void Set(const QvPacketFaults& aFaults);
  // The fault of the packet aPacketID of image aBlockID; aResend when it is sent again on request
  // (only rules reach those). *aDelay_ms: how long a delayed packet is held.
  QvPacketFaults::Action Choose(uint32_t aBlockID, uint16_t aPacketID, bool aResend, uint32_t* aDelay_ms);

 private:
  std::mutex mLock;
  QvPacketFaults mFaults;
  std::mt19937 mRandom;
};
