// QvCameraLimits: what a camera model can do: its window ranges, support flags and the table of the
// (colour space, bit depth, tap count) combinations it delivers.
#pragma once

#include <map>
#include <vector>

#include "QvString.h"
#include "QvTypes.h"

struct QV_EXPORT QvCameraLimits {
  // The taps of one colour-space key, by bit depth; each list sorted ascending without repeats.
  struct PixelTypeArrangement {
    int64_t mKey = 0;
    std::map<unsigned short, std::vector<unsigned char>> mTaps;
  };
  // By colour-space key: the colour-space bits of an identifier, plus BAYER_KEY for Bayer types.
  typedef std::map<int64_t, PixelTypeArrangement> PixelTypeMap;
  static constexpr int64_t BAYER_KEY = 0x4000000000000000LL;

  QvCameraLimits();
  QvCameraLimits(const QvCameraLimits& aOther);
  ~QvCameraLimits();
  QvCameraLimits& operator=(const QvCameraLimits& aOther);

  // A registered identifier adds its colour space, bit size and Bayer flag; an unknown one adds nothing.
  void AddPixelTypeInfo(const QvString& aName, int64_t aPixelTypeID, unsigned char aTaps);
  void AddPixelTypeInfo(int64_t aColorSpace, uint32_t aBitSize, unsigned char aTaps, bool aBayer);
  // Empties the table: a camera family clears it before it adds its own types.
  void ClearPixelTypes();
  // Kept for older callers: the table is read through mPixelTypes.
  uint32_t GetPixelTypeCount() const;
  const QvString& GetPixelTypeName(uint32_t aIndex) const;
  unsigned char GetPixelTypeTaps(uint32_t aIndex) const;
  // The first plain registered type of the table's first key and smallest depth; 0 for an empty table.
  int64_t GetPixelTypeID(uint32_t aIndex) const;

  int mSupportsLineScan = 0;
  int mSupportsAreaScan = 1;
  uint32_t mSizeXMin = 1, mSizeXMax = 1;
  uint32_t mSizeYMin = 1, mSizeYMax = 1;
  uint32_t mOffsetXMin = 0, mOffsetXMax = 0;
  uint32_t mOffsetYMin = 0, mOffsetYMax = 0;
  unsigned short mBinningXMin = 1, mBinningXMax = 1, mBinningYMin = 1, mBinningYMax = 1;
  unsigned short mDecimationXMin = 1, mDecimationXMax = 1, mDecimationYMin = 1, mDecimationYMax = 1;
  unsigned char mTapQuantityMin = 1, mTapQuantityMax = 1;
  unsigned short mBlackLevelMin = 0, mBlackLevelMax = 0;
  unsigned short mGainOffsetTapCount = 0;
  int32_t mGainMin = 0, mGainMax = 0;
  int32_t mOffsetMin = 0, mOffsetMax = 0;
  unsigned short mDigitalShiftMin = 0, mDigitalShiftMax = 0;
  int mSupportsFreeRunProgrammable = 0;
  int mSupportsFreeRunEdgeControlled = 0;
  int mSupportsExSyncLevelControlled = 0;
  int mSupportsExSyncProgrammable = 0;
  int mSupportsExSyncEdgeControlled = 0;
  uint32_t mExposureTimeMin = 0, mExposureTimeMax = 0;
  double mFrameRateMin = 0, mFrameRateMax = 0;
  unsigned short mTestPatternCount = 0;
  int mSupportsImageFlip = 0;
  int mSpareFlag = 1;
  int mHasImagePages = 1;
  int mHasDevicePages = 1;
  PixelTypeMap* mPixelTypes;
};
