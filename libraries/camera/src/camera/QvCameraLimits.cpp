// QvCameraLimits: copying with its pixel-type table, and the table's combinations.
#include "QvCameraLimits.h"

#include <algorithm>
#include <memory>

#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "QvPixelTypeID.h"

// Keeps a camera's numeric limits beside a heap-allocated table of pixel types, and implements
// copying, filling and querying of that table. An object owns its table from construction to
// destruction, so copies share no entries. Both AddPixelTypeInfo overloads end in the one taking a
// colour space and a bit size, which files the tap count under a key and then a depth.
// GetPixelTypeID answers from the first entry, while the count, name and tap queries return fixed
// values without consulting the table.
QvCameraLimits::QvCameraLimits() : mPixelTypes(new PixelTypeMap()) {}

// The table is allocated before the assignment, because operator= copies into an existing table
// and does not create one.
QvCameraLimits::QvCameraLimits(const QvCameraLimits& aOther) : mPixelTypes(new PixelTypeMap()) {
  *this = aOther;
}

QvCameraLimits::~QvCameraLimits() { delete mPixelTypes; }

QvCameraLimits& QvCameraLimits::operator=(const QvCameraLimits& aOther) {
  if (this == &aOther) return *this;
  // Every field but the table's pointer, which stays this object's own.
  PixelTypeMap* lTable = mPixelTypes;
  *lTable = *aOther.mPixelTypes;
  // The copy constructor relies on this list too, so a field added to the class must be added here
  // or copies will lack it.
  mSupportsLineScan = aOther.mSupportsLineScan;
  mSupportsAreaScan = aOther.mSupportsAreaScan;
  mSizeXMin = aOther.mSizeXMin;
  mSizeXMax = aOther.mSizeXMax;
  mSizeYMin = aOther.mSizeYMin;
  mSizeYMax = aOther.mSizeYMax;
  mOffsetXMin = aOther.mOffsetXMin;
  mOffsetXMax = aOther.mOffsetXMax;
  mOffsetYMin = aOther.mOffsetYMin;
  mOffsetYMax = aOther.mOffsetYMax;
  mBinningXMin = aOther.mBinningXMin;
  mBinningXMax = aOther.mBinningXMax;
  mBinningYMin = aOther.mBinningYMin;
  mBinningYMax = aOther.mBinningYMax;
  mDecimationXMin = aOther.mDecimationXMin;
  mDecimationXMax = aOther.mDecimationXMax;
  mDecimationYMin = aOther.mDecimationYMin;
  mDecimationYMax = aOther.mDecimationYMax;
  mTapQuantityMin = aOther.mTapQuantityMin;
  mTapQuantityMax = aOther.mTapQuantityMax;
  mBlackLevelMin = aOther.mBlackLevelMin;
  mBlackLevelMax = aOther.mBlackLevelMax;
  mGainOffsetTapCount = aOther.mGainOffsetTapCount;
  mGainMin = aOther.mGainMin;
  mGainMax = aOther.mGainMax;
  mOffsetMin = aOther.mOffsetMin;
  mOffsetMax = aOther.mOffsetMax;
  mDigitalShiftMin = aOther.mDigitalShiftMin;
  mDigitalShiftMax = aOther.mDigitalShiftMax;
  mSupportsFreeRunProgrammable = aOther.mSupportsFreeRunProgrammable;
  mSupportsFreeRunEdgeControlled = aOther.mSupportsFreeRunEdgeControlled;
  mSupportsExSyncLevelControlled = aOther.mSupportsExSyncLevelControlled;
  mSupportsExSyncProgrammable = aOther.mSupportsExSyncProgrammable;
  mSupportsExSyncEdgeControlled = aOther.mSupportsExSyncEdgeControlled;
  mExposureTimeMin = aOther.mExposureTimeMin;
  mExposureTimeMax = aOther.mExposureTimeMax;
  mFrameRateMin = aOther.mFrameRateMin;
  mFrameRateMax = aOther.mFrameRateMax;
  mTestPatternCount = aOther.mTestPatternCount;
  mSupportsImageFlip = aOther.mSupportsImageFlip;
  mSpareFlag = aOther.mSpareFlag;
  mHasImagePages = aOther.mHasImagePages;
  mHasDevicePages = aOther.mHasDevicePages;
  return *this;
}

void QvCameraLimits::AddPixelTypeInfo(const QvString&, int64_t aPixelTypeID, unsigned char aTaps) {
  // An identifier unknown to the factory is dropped without an error and leaves the table as it
  // was.
  if (!QvPixelTypeFactory::HasPixelType(aPixelTypeID)) return;
  const QvPixelType& lType = QvPixelTypeFactory::GetPixelType(aPixelTypeID);
  AddPixelTypeInfo(aPixelTypeID & PIXEL_TYPE_COLORSPACE_MASK, lType.GetPixelBitSize(), aTaps,
                   lType.IsBayerPattern());
}

void QvCameraLimits::AddPixelTypeInfo(int64_t aColorSpace, uint32_t aBitSize, unsigned char aTaps,
                                      bool aBayer) {
  int64_t lKey = aColorSpace & PIXEL_TYPE_COLORSPACE_MASK;
  // The Bayer flag counts only together with PIXEL_TYPE_RGB; with another colour space it is
  // ignored and the plain key is used.
  if (aColorSpace == PIXEL_TYPE_RGB && aBayer) lKey |= BAYER_KEY;
  PixelTypeArrangement& lArrangement = (*mPixelTypes)[lKey];
  lArrangement.mKey = lKey;
  lArrangement.mTaps[static_cast<unsigned short>(aBitSize)].push_back(aTaps);
  // Keeps the tap lists ascending and free of repeats: adding taps 2, 1 and 2 at 8 bits leaves 1,
  // 2.
  for (auto& lDepth : lArrangement.mTaps) {
    std::vector<unsigned char>& lTaps = lDepth.second;
    std::sort(lTaps.begin(), lTaps.end());
    lTaps.erase(std::unique(lTaps.begin(), lTaps.end()), lTaps.end());
  }
  // A grayscale sensor behind a colour mosaic delivers the same samples: every grayscale combination is
  // also a Bayer one.
  if (lKey == PIXEL_TYPE_GRAYSCALE) AddPixelTypeInfo(PIXEL_TYPE_RGB, aBitSize, aTaps, true);
}

void QvCameraLimits::ClearPixelTypes() { mPixelTypes->clear(); }

uint32_t QvCameraLimits::GetPixelTypeCount() const { return 0; }

const QvString& QvCameraLimits::GetPixelTypeName(uint32_t) const {
  // Static, so the returned reference stays valid after the call.
  static const QvString sEmpty;
  return sEmpty;
}

unsigned char QvCameraLimits::GetPixelTypeTaps(uint32_t) const { return 1; }

// The index is ignored. The result is built from the table's first key and that key's first depth;
// 0 stands for an empty table, an entry without depths, or a factory that returns null.
int64_t QvCameraLimits::GetPixelTypeID(uint32_t) const {
  if (mPixelTypes->empty()) return 0;
  const PixelTypeArrangement& lFirst = mPixelTypes->begin()->second;
  if (lFirst.mTaps.empty()) return 0;
  const unsigned short lDepth = lFirst.mTaps.begin()->first;
  // The created type is needed only for its identifier and is freed on return.
  std::unique_ptr<QvPixelType> lType(
      QvPixelTypeFactory::CreatePixelType(lDepth, lFirst.mKey, false, false, false, false, 0, false, 0));
  return lType ? lType->GetTypeID() : 0;
}
