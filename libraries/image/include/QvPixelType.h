// A pixel format: its identifier, the significant bits and the bytes of one pixel, and whether the
// pixels form a Bayer mosaic.
#pragma once

#include "QvImgFlat.h"

#ifdef __cplusplus
#include "QvObject.h"
#include "QvString.h"

class QvPixelConverter;

class QV_EXPORT QvPixelType : public QvObject {
 public:
  // The Bayer flag is kept only for identifiers of the RGB colour space.
  QvPixelType(const PixelTypeID& aTypeID, unsigned short aBitSize, unsigned short aByteSize, bool aBayer);
  virtual ~QvPixelType();

  // A plain QvPixelType with this object's values; the caller deletes it. Null when out of memory.
  virtual QvPixelType* Clone() const;
  virtual const PixelTypeID& GetTypeID() const;
  virtual unsigned short GetPixelBitSize() const;
  virtual unsigned short GetPixelByteSize() const;
  virtual bool IsBayerPattern() const;
  // Bytes of a width x height image; 0xFFFFFFFF when that does not fit in 32 bits.
  virtual uint32_t GetBufferSizeFor(uint32_t aWidth, uint32_t aHeight) const;

  // Answered by the factory for the pair (this type, aOther) or (aOther, this type). The Get forms give
  // the factory's converter that converts nothing for a pair without a registered one: ask the Has forms
  // first, or QvPixelTypeFactory::FindConverter.
  bool HasConverterTo(const QvPixelType& aOther) const;
  const QvPixelConverter& GetConverterTo(const QvPixelType& aOther) const;
  bool HasConverterFrom(const QvPixelType& aOther) const;
  const QvPixelConverter& GetConverterFrom(const QvPixelType& aOther) const;

 private:
  PixelTypeID mTypeID;
  unsigned short mBitSize;
  unsigned short mByteSize;
  bool mBayer;
};

// Writes the display name of aTypeID into aName, with the bit size of aType, e.g. "Bayer RGB 10-bits,
// Packed".
QV_EXPORT void BuildPixelTypeName(const PixelTypeID& aTypeID, const QvPixelType& aType, bool aBayer,
                                  QvString& aName);
#endif
