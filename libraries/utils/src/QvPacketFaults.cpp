// The choice of the fault each packet of an image stream gets, and the settings' record.
#include "QvPacketFaults.h"

#include <cstring>

#include "LittleEndian.h"

namespace {

// The record: the four fractions (64-bit floating point), the delay, the seed, the rule count, then 8
// bytes a rule (block ID, packet ID, action, resends).
constexpr uint32_t kFaultsHead = 4 * 8 + 3 * 4;
// With the 44-byte head, a record of two rules takes 44 + 2 * 8 = 60 bytes.
constexpr uint32_t kFaultsRule = 8;

// Copies the bits with memcpy, as a pointer cast would break the aliasing rules, and writes the
// low half first.
void PutFraction(uint8_t* aOut, double aValue) {
  uint64_t lBits = 0;
  memcpy(&lBits, &aValue, sizeof(lBits));
  PutLE32(aOut, uint32_t(lBits));
  PutLE32(aOut + 4, uint32_t(lBits >> 32));
}

double GetFraction(const uint8_t* aIn) {
  const uint64_t lBits = uint64_t(GetLE32(aIn)) | uint64_t(GetLE32(aIn + 4)) << 32;
  double lValue = 0;
  memcpy(&lValue, &lBits, sizeof(lValue));
  return lValue;
}

}  // namespace

// The offsets here and in Decode must change together: fractions at 0, 8, 16 and 24, delay at 32,
// seed at 36, rule count at 40.
std::vector<uint8_t> QvPacketFaults::Encode() const {
  std::vector<uint8_t> lOut(kFaultsHead + kFaultsRule * mRules.size());
  const double kFractions[4] = {mDropFraction, mDuplicateFraction, mReorderFraction, mDelayFraction};
  for (int i = 0; i < 4; ++i) PutFraction(lOut.data() + 8 * i, kFractions[i]);
  PutLE32(lOut.data() + 32, mDelay_ms);
  PutLE32(lOut.data() + 36, mSeed);
  PutLE32(lOut.data() + 40, uint32_t(mRules.size()));
  uint8_t* lRule = lOut.data() + kFaultsHead;
  for (const Rule& r : mRules) {
    PutLE32(lRule, r.mBlockID);
    PutLE16(lRule + 4, r.mPacketID);
    lRule[6] = uint8_t(r.mAction);
    lRule[7] = r.mResends ? 1 : 0;
    lRule += kFaultsRule;
  }
  return lOut;
}

// Decodes into a local object and moves it over at the end, so a refused record leaves the current
// settings untouched.
bool QvPacketFaults::Decode(const uint8_t* aIn, uint32_t aLength) {
  if (aIn == nullptr || aLength < kFaultsHead) return false;
  const uint32_t lCount = GetLE32(aIn + 40);
  // The division bounds lCount before it is multiplied, so the product cannot overflow. A length
  // of 60 allows (60 - 44) / 8 = 2 rules; a count of 1 then fails the second test, because 52 is
  // not 60.
  if (lCount > (aLength - kFaultsHead) / kFaultsRule || aLength != kFaultsHead + lCount * kFaultsRule)
    return false;
  QvPacketFaults lFaults;
  lFaults.mDropFraction = GetFraction(aIn);
  lFaults.mDuplicateFraction = GetFraction(aIn + 8);
  lFaults.mReorderFraction = GetFraction(aIn + 16);
  lFaults.mDelayFraction = GetFraction(aIn + 24);
  lFaults.mDelay_ms = GetLE32(aIn + 32);
  lFaults.mSeed = GetLE32(aIn + 36);
  const uint8_t* lRule = aIn + kFaultsHead;
  for (uint32_t i = 0; i < lCount; ++i, lRule += kFaultsRule) {
    // DELAY is taken as the highest action, so one numbered above it would be refused until this
    // test changes.
    if (lRule[6] > DELAY || lRule[7] > 1) return false;
    lFaults.mRules.push_back({GetLE32(lRule), GetLE16(lRule + 4), Action(lRule[6]), lRule[7] != 0});
  }
  *this = std::move(lFaults);
  return true;
}

// Reseeding restarts the draws: the same settings and the same sequence of calls give the same
// faults.
void QvPacketFaultChooser::Set(const QvPacketFaults& aFaults) {
  std::lock_guard<std::mutex> lLock(mLock);
  mFaults = aFaults;
  mRandom.seed(aFaults.mSeed);
}

QvPacketFaults::Action QvPacketFaultChooser::Choose(uint32_t aBlockID, uint16_t aPacketID, bool aResend,
                                                    uint32_t* aDelay_ms) {
  std::lock_guard<std::mutex> lLock(mLock);
  *aDelay_ms = mFaults.mDelay_ms;
  // The first matching rule wins over later rules and over the fractions, and takes no random
  // draw.
  for (const QvPacketFaults::Rule& lRule : mFaults.mRules) {
    if ((lRule.mBlockID == QvPacketFaults::ANY_BLOCK || lRule.mBlockID == aBlockID) &&
        lRule.mPacketID == aPacketID && (!aResend || lRule.mResends)) {
      return lRule.mAction;
    }
  }
  // A resent packet gets a fault from a rule only. Leaving before the draw keeps resends from
  // shifting the random sequence.
  if (aResend) return QvPacketFaults::NONE;
  const double kFractions[4] = {mFaults.mDropFraction, mFaults.mDuplicateFraction, mFaults.mReorderFraction,
                                mFaults.mDelayFraction};
  const QvPacketFaults::Action kActions[4] = {QvPacketFaults::DROP, QvPacketFaults::DUPLICATE,
                                              QvPacketFaults::REORDER, QvPacketFaults::DELAY};
  if (kFractions[0] + kFractions[1] + kFractions[2] + kFractions[3] <= 0) return QvPacketFaults::NONE;
  double lDraw = std::uniform_real_distribution<double>(0.0, 1.0)(mRandom);
  double lSum = 0;
  // The fractions are stacked. With drop 0.1, duplicate 0.2 and the others 0, a draw of 0.05
  // drops, 0.25 duplicates and 0.7 gives no fault.
  for (int i = 0; i < 4; ++i) {
    lSum += kFractions[i];
    if (lDraw < lSum) return kActions[i];
  }
  return QvPacketFaults::NONE;
}
