// Colour correction applied on the fly by colour conversions: per channel a table of 2^N entries for
// samples of N bits, and a 256-entry table for 8-bit samples.
#pragma once

#include "QvImgFlat.h"

#ifdef __cplusplus
#include "QvObject.h"

class QV_EXPORT QvRGBFilter : public QvObject {
 public:
  // Identity tables. Bit sizes 1 to 16; others are a caller's error and are taken as 16.
  explicit QvRGBFilter(uint32_t aBitSize);
  // A copy owns its own tables.
  QvRGBFilter(const QvRGBFilter& aOther);
  QvRGBFilter& operator=(const QvRGBFilter& aOther);
  virtual ~QvRGBFilter();

  virtual uint32_t GetBitSize() const;
  virtual uint32_t GetEntryCount() const;
  // Entry i of each channel becomes offset + gain x i, clamped to the top entry. 18 for a negative, NaN or
  // infinite gain, which changes nothing.
  virtual QvResult SetMultipliers(double aRedGain, double aGreenGain, double aBlueGain,
                                  unsigned short aRedOffset, unsigned short aGreenOffset,
                                  unsigned short aBlueOffset);
  virtual QvResult SetMultipliers(double aRedGain, double aGreenGain, double aBlueGain);
  // 18 when the index or the value is not below the entry count.
  virtual QvResult SetRedValue(uint32_t aIndex, unsigned short aValue);
  virtual QvResult SetGreenValue(uint32_t aIndex, unsigned short aValue);
  virtual QvResult SetBlueValue(uint32_t aIndex, unsigned short aValue);

  // The 8-bit tables are indexed by aIndex & 0xFF.
  unsigned char GetRedValue8(uint32_t aIndex) const { return mRed8[aIndex & 0xFF]; }
  unsigned char GetGreenValue8(uint32_t aIndex) const { return mGreen8[aIndex & 0xFF]; }
  unsigned char GetBlueValue8(uint32_t aIndex) const { return mBlue8[aIndex & 0xFF]; }
  // An index past the entry count reads the last entry.
  unsigned short GetRedValue16(uint32_t aIndex) const { return mRed16[Clamp(aIndex)]; }
  unsigned short GetGreenValue16(uint32_t aIndex) const { return mGreen16[Clamp(aIndex)]; }
  unsigned short GetBlueValue16(uint32_t aIndex) const { return mBlue16[Clamp(aIndex)]; }

  // True while the six tables map every value to itself: after construction or identity multipliers,
  // until any other set. Converters skip the lookups then.
  bool IsIdentity() const { return mIdentity; }

 private:
  struct Record;

  uint32_t Clamp(uint32_t aIndex) const { return aIndex < mEntryCount ? aIndex : mEntryCount - 1; }
  QvResult SetValue(unsigned char* aTable8, unsigned short* aTable16, uint32_t aIndex, unsigned short aValue);
  void Attach(Record* aRecord);

  Record* mRecord;
  // Views into the record, for the inline readers.
  uint32_t mEntryCount;
  unsigned char* mRed8;
  unsigned char* mGreen8;
  unsigned char* mBlue8;
  unsigned short* mRed16;
  unsigned short* mGreen16;
  unsigned short* mBlue16;
  bool mIdentity;
};
#endif
