// A trigger queue for the simulated device, as a device with time-stamp triggers has one: a command
// written to register 232 with bit 4 pushes an entry (counter bit 0, mask bits 8-11, the time last
// written to register 236) while there is room; reading register 232 gives the queue's state (bit 0 the
// counter of the queued entries, bit 1 empty, bit 2 full). Every command word is kept for the tests.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "QvEngine.h"
#include "QvEngineExtension.h"

namespace extensiontest {

class TriggerQueue : public QvEngineExtension {
 public:
  struct Entry {
    uint32_t mCounter;
    uint32_t mMask;
    uint32_t mTime;
    bool operator==(const Entry&) const = default;
  };

  TriggerQueue(QvEngine& aEngine, size_t aDepth) : mDepth(aDepth) { Connect(&aEngine); }
  ~TriggerQueue() override { Disconnect(); }

  // Entries as if a host had queued them.
  void Fill(uint32_t aCounter, size_t aCount) {
    std::lock_guard<std::mutex> lLock(mMutex);
    for (size_t i = 0; i < aCount && mEntries.size() < mDepth; ++i) mEntries.push_back({aCounter, 1, 0});
    mCounter = aCounter;
  }
  // The oldest entry's time came: it leaves the queue. The counter bit stays as it was.
  void Fire() {
    std::lock_guard<std::mutex> lLock(mMutex);
    if (!mEntries.empty()) mEntries.pop_front();
  }
  std::vector<Entry> Entries() {
    std::lock_guard<std::mutex> lLock(mMutex);
    return {mEntries.begin(), mEntries.end()};
  }
  std::vector<uint32_t> Commands() {
    std::lock_guard<std::mutex> lLock(mMutex);
    return mCommands;
  }

  void OnRegisterRead(uint32_t aAddress) override {
    if (aAddress != kQueue) return;
    std::lock_guard<std::mutex> lLock(mMutex);
    const uint32_t lStatus =
        (mCounter & 1) | (mEntries.empty() ? 2u : 0u) | (mEntries.size() >= mDepth ? 4u : 0u);
    mEngine->WriteRegister(kQueue, lStatus);
  }
  void OnRegisterWrite(uint32_t aAddress) override {
    if (aAddress != kQueue) return;
    uint32_t lWord = 0, lTime = 0;
    mEngine->ReadRegister(kQueue, &lWord);
    mEngine->ReadRegister(kTime, &lTime);
    std::lock_guard<std::mutex> lLock(mMutex);
    mCommands.push_back(lWord);
    if ((lWord & 0x10) == 0 || mEntries.size() >= mDepth) return;
    mEntries.push_back({lWord & 1, lWord >> 8 & 0xF, lTime});
    mCounter = lWord & 1;
  }

 private:
  static constexpr uint32_t kQueue = 232;
  static constexpr uint32_t kTime = 236;
  const size_t mDepth;
  std::mutex mMutex;
  std::deque<Entry> mEntries;
  uint32_t mCounter = 0;
  std::vector<uint32_t> mCommands;
};

}  // namespace extensiontest
