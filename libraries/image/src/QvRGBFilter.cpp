/*
 * Holds a curve for each colour as lookup tables, one set indexed by words and one by bytes, so
 * that a converter applies gain and offset with a single read. The tables live in a Record that
 * each filter owns alone, and Attach caches raw pointers into it. SetMultipliers fills them
 * through the per-entry setters, and mIdentity tells converters when the tables can be skipped.
 */
#include "QvRGBFilter.h"

#include <cmath>
#include <cstring>
#include <vector>

struct QvRGBFilter::Record {
  uint32_t mBitSize;
  uint32_t mEntryCount;
  unsigned char mTables8[3][256];
  std::vector<unsigned short> mTables16[3];
};

namespace {

uint32_t ValidBitSize(uint32_t aBitSize) {
  QV_ASSERT(aBitSize >= 1 && aBitSize <= 16);
  return aBitSize >= 1 && aBitSize <= 16 ? aBitSize : 16;
}

}  // namespace

QvRGBFilter::QvRGBFilter(uint32_t aBitSize) : mRecord(nullptr), mIdentity(false) {
  Record* lRecord = new Record();
  lRecord->mBitSize = ValidBitSize(aBitSize);
  lRecord->mEntryCount = 1u << lRecord->mBitSize;
  for (auto& lTable : lRecord->mTables16) lTable.assign(lRecord->mEntryCount, 0);
  Attach(lRecord);
  SetMultipliers(1.0, 1.0, 1.0);
}

QvRGBFilter::QvRGBFilter(const QvRGBFilter& aOther)
    : QvObject(), mRecord(nullptr), mIdentity(aOther.mIdentity) {
  Attach(new Record(*aOther.mRecord));
}

QvRGBFilter& QvRGBFilter::operator=(const QvRGBFilter& aOther) {
  if (this != &aOther) {
    Record* lOld = mRecord;
    // The copy is made before the old Record is deleted, so a failed allocation leaves this filter
    // as it was.
    Attach(new Record(*aOther.mRecord));
    mIdentity = aOther.mIdentity;
    delete lOld;
  }
  return *this;
}

QvRGBFilter::~QvRGBFilter() { delete mRecord; }

// Must run whenever the Record changes, as the cached pointers lead into its arrays. The vectors
// must keep their size afterwards, since resizing could move their data.
void QvRGBFilter::Attach(Record* aRecord) {
  mRecord = aRecord;
  mEntryCount = aRecord->mEntryCount;
  mRed8 = aRecord->mTables8[0];
  mGreen8 = aRecord->mTables8[1];
  mBlue8 = aRecord->mTables8[2];
  mRed16 = aRecord->mTables16[0].data();
  mGreen16 = aRecord->mTables16[1].data();
  mBlue16 = aRecord->mTables16[2].data();
}

uint32_t QvRGBFilter::GetBitSize() const { return mRecord->mBitSize; }
uint32_t QvRGBFilter::GetEntryCount() const { return mRecord->mEntryCount; }

QvResult QvRGBFilter::SetMultipliers(double aRedGain, double aGreenGain, double aBlueGain,
                                     unsigned short aRedOffset, unsigned short aGreenOffset,
                                     unsigned short aBlueOffset) {
  // A NaN or infinite gain has no table: converting it to an entry is undefined.
  auto lUsable = [](double aGain) { return std::isfinite(aGain) && aGain >= 0.0; };
  if (!lUsable(aRedGain) || !lUsable(aGreenGain) || !lUsable(aBlueGain)) return QV_RESULT_INVALID_ARGUMENT;
  const uint32_t lCount = GetEntryCount();
  auto lValue = [lCount](double aGain, unsigned short aOffset, uint32_t aIndex) {
    // With 8 bits, gain 1.5 and offset 10, index 100 gives 160, while index 200 gives 310 and is
    // held at 255. The cast drops any fraction.
    double lV = aOffset + aGain * aIndex;
    if (lV >= lCount) lV = lCount - 1;
    return static_cast<unsigned short>(lV);
  };
  for (uint32_t i = 0; i < lCount; ++i) {
    SetRedValue(i, lValue(aRedGain, aRedOffset, i));
    SetGreenValue(i, lValue(aGreenGain, aGreenOffset, i));
    SetBlueValue(i, lValue(aBlueGain, aBlueOffset, i));
  }
  // Has to come after the loop, because each successful SetValue call clears the flag.
  mIdentity = aRedGain == 1.0 && aGreenGain == 1.0 && aBlueGain == 1.0 && aRedOffset == 0 &&
              aGreenOffset == 0 && aBlueOffset == 0;
  return QV_RESULT_OK;
}

QvResult QvRGBFilter::SetMultipliers(double aRedGain, double aGreenGain, double aBlueGain) {
  return SetMultipliers(aRedGain, aGreenGain, aBlueGain, 0, 0, 0);
}

QvResult QvRGBFilter::SetValue(unsigned char* aTable8, unsigned short* aTable16, uint32_t aIndex,
                               unsigned short aValue) {
  if (aIndex >= mEntryCount || aValue >= mEntryCount) return QV_RESULT_INVALID_ARGUMENT;
  mIdentity = false;
  aTable16[aIndex] = aValue;
  // The byte table has 256 entries whatever the bit size. In a 10-bit filter, 400 at index 200 is
  // stored as 400 in the word table and as 255 here.
  if (aIndex < 256) aTable8[aIndex] = aValue < 256 ? static_cast<unsigned char>(aValue) : 255;
  return QV_RESULT_OK;
}

QvResult QvRGBFilter::SetRedValue(uint32_t aIndex, unsigned short aValue) {
  return SetValue(mRed8, mRed16, aIndex, aValue);
}
QvResult QvRGBFilter::SetGreenValue(uint32_t aIndex, unsigned short aValue) {
  return SetValue(mGreen8, mGreen16, aIndex, aValue);
}
QvResult QvRGBFilter::SetBlueValue(uint32_t aIndex, unsigned short aValue) {
  return SetValue(mBlue8, mBlue16, aIndex, aValue);
}
