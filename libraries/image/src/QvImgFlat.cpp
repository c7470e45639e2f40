/*
 * Flat functions over the pixel type, pixel type factory, converter and RGB filter classes, taking
 * handles that are plain pointers to those objects. The calls turn a null handle into a fixed
 * answer, then forward to the class. Area conversions go straight to the converter, while single
 * pixel and line conversions first pass through WithFilter, which puts a filter on the thread's
 * shared conversion context. Pixel types and filters made here are given back through their
 * destroy calls; converters have no such call. The exported functions are noexcept, so an
 * exception leaving one ends the process.
 */
#include "QvImgFlat.h"

#include "ConverterContext.h"
#include "QvPixelConverter.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "QvRGBFilter.h"

namespace {

// A line or pixel conversion called on its own uses the filter its area conversion would take.
template <class Conversion>
QvResult WithFilter(const QvPixelConverter* aConverter, Conversion aConversion) {
  // The context belongs to the calling thread and is counted, so a call nested inside another
  // conversion gets the same object, with whatever the outer conversion has stored in it.
  QvPixelConverterContext* lContext = TakePixelConverterContext();
  QvPixelConverterContextGuard lGuard(lContext);
  // A filter already on the context was chosen by an enclosing conversion and must stay. lSet
  // remembers whether this call supplied the filter, so that only then is it removed again.
  const bool lSet = lContext->mFilter == nullptr;
  if (lSet) lContext->mFilter = &aConverter->GetDefaultFilter();
  const QvResult lResult = aConversion();
  // If an outer reference keeps the context alive, the release does not clear it. A filter left
  // behind would then be used by the next conversion, whose source may have another bit size.
  if (lSet) lContext->mFilter = nullptr;
  return lResult;
}

}  // namespace

// Null answers 0xFFFFFFFF here, while the converter type getters below answer 0 for a null handle.
PixelTypeID QvPixelType_GetTypeID(const QvPixelType* aHandle) noexcept {
  return aHandle == nullptr ? PixelTypeID(0xFFFFFFFF) : aHandle->GetTypeID();
}
uint16_t QvPixelType_GetPixelBitSize(const QvPixelType* aHandle) noexcept {
  return aHandle == nullptr ? 0 : aHandle->GetPixelBitSize();
}
uint16_t QvPixelType_GetPixelByteSize(const QvPixelType* aHandle) noexcept {
  return aHandle == nullptr ? 0 : aHandle->GetPixelByteSize();
}
// The null test comes first and short-circuits, and the conditional applies to the whole of the &&
// expression, so the result is exactly 0 or 1.
int QvPixelType_IsBayerPattern(const QvPixelType* aHandle) noexcept {
  return aHandle != nullptr && aHandle->IsBayerPattern() ? 1 : 0;
}
// 0 stands for a null handle as well as for an empty image. A size too large for 32 bits comes
// back as 0xFFFFFFFF, so check for that value before allocating.
uint32_t QvPixelType_GetBufferSizeFor(const QvPixelType* aHandle, uint32_t aWidth,
                                      uint32_t aHeight) noexcept {
  return aHandle == nullptr ? 0 : aHandle->GetBufferSizeFor(aWidth, aHeight);
}
// Both handles are tested before aOther is dereferenced; a null on either side reads as no
// converter.
int QvPixelType_HasConverterTo(const QvPixelType* aHandle, const QvPixelType* aOther) noexcept {
  return aHandle != nullptr && aOther != nullptr && aHandle->HasConverterTo(*aOther) ? 1 : 0;
}
// Asks the opposite question with the handles swapped, which also leaves the null checks to that
// function.
int QvPixelType_HasConverterFrom(const QvPixelType* aHandle, const QvPixelType* aOther) noexcept {
  return QvPixelType_HasConverterTo(aOther, aHandle);
}
// Looks the pair up by type ID alone, so two separate handles with the same ID get the same
// lookup. The converter is not the caller's to delete.
const QvPixelConverter* QvPixelType_GetConverterTo(const QvPixelType* aHandle,
                                                   const QvPixelType* aOther) noexcept {
  return aHandle == nullptr || aOther == nullptr
             ? nullptr
             : QvPixelTypeFactory::FindConverter(aHandle->GetTypeID(), aOther->GetTypeID());
}
const QvPixelConverter* QvPixelType_GetConverterFrom(const QvPixelType* aHandle,
                                                     const QvPixelType* aOther) noexcept {
  return QvPixelType_GetConverterTo(aOther, aHandle);
}
// The copy is a separate object that the caller owns and hands to QvPixelType_Destroy; it does not
// depend on the original staying alive.
QvPixelType* QvPixelType_Clone(const QvPixelType* aHandle) noexcept {
  return aHandle == nullptr ? nullptr : aHandle->Clone();
}
// Null is accepted, since deleting a null pointer does nothing.
void QvPixelType_Destroy(QvPixelType* aHandle) noexcept { delete aHandle; }

QvPixelType* QvPixelTypeFactory_CreatePixelType(PixelTypeID aTypeID) noexcept {
  return QvPixelTypeFactory::CreatePixelType(aTypeID);
}
int QvPixelTypeFactory_HasPixelType(PixelTypeID aTypeID) noexcept {
  return QvPixelTypeFactory::HasPixelType(aTypeID) ? 1 : 0;
}
const char* QvPixelTypeFactory_GetPixelTypeName(PixelTypeID aTypeID) noexcept {
  return QvPixelTypeFactory::GetPixelTypeName(aTypeID);
}
// The int switches count as set for any nonzero value, so 2 means the same as 1. The colour space
// and tap layout go through unchanged as 64-bit values.
QvPixelType* QvPixelTypeFactory_CreatePixelType2(uint32_t aBitSize, int64_t aColorSpace, int aNormalized,
                                                 int aPacked, int aInterlaced, int aPlanar,
                                                 int64_t aTapLayout, int aBayer, uint32_t aIndex) noexcept {
  return QvPixelTypeFactory::CreatePixelType(aBitSize, aColorSpace, aNormalized != 0, aPacked != 0,
                                             aInterlaced != 0, aPlanar != 0, aTapLayout, aBayer != 0, aIndex);
}
// The factory takes its output by reference, so a null aDestination has to be turned away before
// it is dereferenced; it answers 0, as a failed enumeration does.
int QvPixelTypeFactory_EnumConverterFrom(uint32_t aIndex, PixelTypeID aSource,
                                         PixelTypeID* aDestination) noexcept {
  return aDestination != nullptr && QvPixelTypeFactory::EnumConverterFrom(aIndex, aSource, *aDestination) ? 1
                                                                                                          : 0;
}
// Counterpart with the destination fixed: aIndex walks the sources, and aSource receives the type
// found.
int QvPixelTypeFactory_EnumConverterTo(uint32_t aIndex, PixelTypeID aDestination,
                                       PixelTypeID* aSource) noexcept {
  return aSource != nullptr && QvPixelTypeFactory::EnumConverterTo(aIndex, aDestination, *aSource) ? 1 : 0;
}
int QvPixelTypeFactory_HasConverter(PixelTypeID aSource, PixelTypeID aDestination) noexcept {
  return QvPixelTypeFactory::HasConverter(aSource, aDestination) ? 1 : 0;
}
const QvPixelConverter* QvPixelTypeFactory_GetConverter(PixelTypeID aSource,
                                                        PixelTypeID aDestination) noexcept {
  return QvPixelTypeFactory::FindConverter(aSource, aDestination);
}

PixelTypeID QvPixelConverter_GetSourceType(const QvPixelConverter* aHandle) noexcept {
  return aHandle == nullptr ? 0 : aHandle->GetSourceType();
}
PixelTypeID QvPixelConverter_GetDestinationType(const QvPixelConverter* aHandle) noexcept {
  return aHandle == nullptr ? 0 : aHandle->GetDestinationType();
}
// Ask for the whole count instead of multiplying the size of one pixel. In the packed identity
// converter 3 pixels take (9 + 1) / 2 = 5 bytes, while one pixel alone counts as 2.
uint32_t QvPixelConverter_GetSourceByteSize(const QvPixelConverter* aHandle, uint32_t aCount) noexcept {
  return aHandle == nullptr ? 0 : aHandle->GetSourceByteSize(aCount);
}
uint32_t QvPixelConverter_GetDestinationByteSize(const QvPixelConverter* aHandle, uint32_t aCount) noexcept {
  return aHandle == nullptr ? 0 : aHandle->GetDestinationByteSize(aCount);
}
// The handle is tested before WithFilter, which dereferences it to find the default filter. The
// lambda captures by reference, which holds because it runs before this function returns.
QvResult QvPixelConverter_ConvertPixel(const QvPixelConverter* aHandle, const void* aSource,
                                       void* aDestination) noexcept {
  if (aHandle == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return WithFilter(aHandle, [&] { return aHandle->Convert(aSource, aDestination); });
}
QvResult QvPixelConverter_ConvertLine(const QvPixelConverter* aHandle, const void* aSource,
                                      void* aDestination, uint32_t aCount) noexcept {
  if (aHandle == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return WithFilter(aHandle, [&] { return aHandle->Convert(aSource, aDestination, aCount); });
}
// WithFilter is not needed here, because the area conversion picks the default filter itself when
// the context has none.
QvResult QvPixelConverter_ConvertArea(const QvPixelConverter* aHandle, const void* aSource,
                                      uint32_t aSourceWidth, uint32_t aSourceHeight, void* aDestination,
                                      uint32_t aDestinationWidth, uint32_t aDestinationHeight,
                                      uint32_t aCount, uint32_t aLines, uint32_t aFlags,
                                      uint32_t aLineGap) noexcept {
  if (aHandle == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return aHandle->Convert(aSource, aSourceWidth, aSourceHeight, aDestination, aDestinationWidth,
                          aDestinationHeight, aCount, aLines, aFlags, aLineGap);
}
QvResult QvPixelConverter_ConvertAreaFilter(const QvPixelConverter* aHandle, const QvRGBFilter* aFilter,
                                            const void* aSource, uint32_t aSourceWidth,
                                            uint32_t aSourceHeight, void* aDestination,
                                            uint32_t aDestinationWidth, uint32_t aDestinationHeight,
                                            uint32_t aCount, uint32_t aLines, uint32_t aFlags,
                                            uint32_t aLineGap) noexcept {
  if (aHandle == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  // A null filter is a valid request for the default one, not an error.
  if (aFilter == nullptr) {
    return aHandle->Convert(aSource, aSourceWidth, aSourceHeight, aDestination, aDestinationWidth,
                            aDestinationHeight, aCount, aLines, aFlags, aLineGap);
  }
  // The context stores the address of the filter, not a copy, so the filter must stay alive and
  // unchanged until this call returns.
  return aHandle->Convert(*aFilter, aSource, aSourceWidth, aSourceHeight, aDestination, aDestinationWidth,
                          aDestinationHeight, aCount, aLines, aFlags, aLineGap);
}

// Accepts sample widths from 1 to 16 bits and answers null outside that range. The caller owns the
// result and releases it with QvRGBFilter_Destroy.
QvRGBFilter* QvRGBFilter_Init(uint32_t aBitSize) noexcept {
  if (aBitSize < 1 || aBitSize > 16) return nullptr;
  return new QvRGBFilter(aBitSize);
}
void QvRGBFilter_Destroy(QvRGBFilter* aHandle) noexcept { delete aHandle; }
uint32_t QvRGBFilter_GetBitSize(const QvRGBFilter* aHandle) noexcept {
  return aHandle == nullptr ? 0 : aHandle->GetBitSize();
}
uint32_t QvRGBFilter_GetEntryCount(const QvRGBFilter* aHandle) noexcept {
  return aHandle == nullptr ? 0 : aHandle->GetEntryCount();
}
// In this and the five getters after it, 0 can be a genuine table value or the answer for a null
// handle, so the handle has to be checked separately where that matters.
uint8_t QvRGBFilter_GetRedValue8(const QvRGBFilter* aHandle, uint32_t aIndex) noexcept {
  return aHandle == nullptr ? 0 : aHandle->GetRedValue8(aIndex);
}
uint8_t QvRGBFilter_GetGreenValue8(const QvRGBFilter* aHandle, uint32_t aIndex) noexcept {
  return aHandle == nullptr ? 0 : aHandle->GetGreenValue8(aIndex);
}
uint8_t QvRGBFilter_GetBlueValue8(const QvRGBFilter* aHandle, uint32_t aIndex) noexcept {
  return aHandle == nullptr ? 0 : aHandle->GetBlueValue8(aIndex);
}
uint16_t QvRGBFilter_GetRedValue16(const QvRGBFilter* aHandle, uint32_t aIndex) noexcept {
  return aHandle == nullptr ? 0 : aHandle->GetRedValue16(aIndex);
}
uint16_t QvRGBFilter_GetGreenValue16(const QvRGBFilter* aHandle, uint32_t aIndex) noexcept {
  return aHandle == nullptr ? 0 : aHandle->GetGreenValue16(aIndex);
}
uint16_t QvRGBFilter_GetBlueValue16(const QvRGBFilter* aHandle, uint32_t aIndex) noexcept {
  return aHandle == nullptr ? 0 : aHandle->GetBlueValue16(aIndex);
}
// Unlike the getters, the setters can report a null handle, as an invalid argument. Other failures
// are whatever result the filter itself returns.
QvResult QvRGBFilter_SetRedValue(QvRGBFilter* aHandle, uint32_t aIndex, uint16_t aValue) noexcept {
  return aHandle == nullptr ? QV_RESULT_INVALID_ARGUMENT : aHandle->SetRedValue(aIndex, aValue);
}
QvResult QvRGBFilter_SetGreenValue(QvRGBFilter* aHandle, uint32_t aIndex, uint16_t aValue) noexcept {
  return aHandle == nullptr ? QV_RESULT_INVALID_ARGUMENT : aHandle->SetGreenValue(aIndex, aValue);
}
QvResult QvRGBFilter_SetBlueValue(QvRGBFilter* aHandle, uint32_t aIndex, uint16_t aValue) noexcept {
  return aHandle == nullptr ? QV_RESULT_INVALID_ARGUMENT : aHandle->SetBlueValue(aIndex, aValue);
}
// The offsets are unsigned, so they cannot express a negative shift: -1 passed by a caller arrives
// as 65535.
QvResult QvRGBFilter_SetMultipliers(QvRGBFilter* aHandle, double aRedGain, double aGreenGain,
                                    double aBlueGain, uint16_t aRedOffset, uint16_t aGreenOffset,
                                    uint16_t aBlueOffset) noexcept {
  return aHandle == nullptr ? QV_RESULT_INVALID_ARGUMENT
                            : aHandle->SetMultipliers(aRedGain, aGreenGain, aBlueGain, aRedOffset,
                                                      aGreenOffset, aBlueOffset);
}
