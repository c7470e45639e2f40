// SerialTracer: a ring of 16384 trace point numbers that a debugger finds in memory by its signature.
// Handlers record a point on entry, at each decision and before each return; the driver never reads
// them back.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>

class SerialTracer {
 public:
  static constexpr uint32_t kPoints = 16384;

  explicit SerialTracer(const char* aName) {
    strcpy(mSignature, "Halvik::FastNic::SerialTracer");
    // At most 16 characters, without a terminator when the name fills them.
    memcpy(mName, aName, strnlen(aName, sizeof(mName)));
  }

  void SetPoint(uint16_t aPoint) {
    std::lock_guard<std::mutex> lLock(mLock);
    mPoints[mNext] = aPoint;
    mNext = (mNext + 1) % kPoints;
  }

  const char* Signature() const { return mSignature; }
  const char* Name() const { return mName; }
  // For tests: the point at a position and the next write position.
  uint16_t Point(uint32_t aIndex) const {
    std::lock_guard<std::mutex> lLock(mLock);
    return mPoints[aIndex % kPoints];
  }
  uint32_t Next() const {
    std::lock_guard<std::mutex> lLock(mLock);
    return mNext;
  }

 private:
  char mSignature[32] = {};
  char mName[16] = {};
  mutable std::mutex mLock;
  uint32_t mNext = 0;
  uint16_t mPoints[kPoints] = {};
};
