// The process-wide catalogue of pixel types, their names and the converters between them. Filled
// while the library loads; read-only afterwards, so any number of threads may ask at once.
#pragma once

#include "QvImgFlat.h"

#ifdef __cplusplus
class QvPixelType;
class QvPixelConverter;

class QV_EXPORT QvPixelTypeFactory {
 public:
  QvPixelTypeFactory() = delete;

  // Keeps a clone of aType, and an identity converter to itself (and from an interlaced type to its
  // progressive twin) unless one is registered. A null name builds one. 18 when already registered.
  static QvResult RegisterPixelType(const PixelTypeID& aTypeID, const QvPixelType* aType, const char* aName);
  // A clone the caller deletes; null when not registered.
  static QvPixelType* CreatePixelType(const PixelTypeID& aTypeID);
  // Requires a registered identifier: ask HasPixelType first.
  static const QvPixelType& GetPixelType(const PixelTypeID& aTypeID);
  static bool HasPixelType(const PixelTypeID& aTypeID);
  // "Unregistered pixel type" for an identifier without a name.
  static const char* GetPixelTypeName(const PixelTypeID& aTypeID);
  static uint32_t CountPixelTypes(uint32_t aBitSize, int64_t aColorSpace, bool aNormalized, bool aPacked,
                                  bool aInterlaced, bool aPlanar, int64_t aTapLayout, bool aBayer);
  // A clone of the aIndex-th matching type in identifier order; null past the last.
  static QvPixelType* CreatePixelType(uint32_t aBitSize, int64_t aColorSpace, bool aNormalized, bool aPacked,
                                      bool aInterlaced, bool aPlanar, int64_t aTapLayout, bool aBayer,
                                      uint32_t aIndex);

  // The first converter registered for a pair keeps it: 18 for a taken pair.
  static QvResult RegisterPixelConverter(const PixelTypeID& aSource, const PixelTypeID& aDestination,
                                         const QvPixelConverter* aConverter);
  static QvResult RegisterPixelConverter(const QvPixelConverter& aConverter);
  static QvResult ReplacePixelConverter(const QvPixelConverter& aConverter,
                                        const QvPixelConverter** aPrevious);
  // Registers each converter of aExisting for aNew too, where the pair is free. 25 when none was added.
  static QvResult ClonePixelConverters(const PixelTypeID& aExisting, const PixelTypeID& aNew);
  static bool HasConverter(const PixelTypeID& aSource, const PixelTypeID& aDestination);
  // A pair without a registered converter gives one shared converter (types 0 to 0) that converts
  // nothing: each of its conversions answers QV_RESULT_UNSUPPORTED_CONVERSION. A reference is never null,
  // so a caller that tests uses FindConverter (or HasConverter first).
  static const QvPixelConverter& GetConverter(const PixelTypeID& aSource, const PixelTypeID& aDestination);
  // The pair's converter; null when it has none.
  static const QvPixelConverter* FindConverter(const PixelTypeID& aSource, const PixelTypeID& aDestination);
  // The aIndex-th destination of aSource (source of aDestination) in ascending order; false past the last.
  static bool EnumConverterFrom(uint32_t aIndex, const PixelTypeID& aSource, PixelTypeID& aDestination);
  static bool EnumConverterTo(uint32_t aIndex, const PixelTypeID& aDestination, PixelTypeID& aSource);
};
#endif
