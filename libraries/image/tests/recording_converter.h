// A converter that copies bytes and records what each line conversion saw: where it read and wrote,
// the current line, the flags, the filter and the geometry in the thread's context.
#pragma once

#include <cstring>
#include <vector>

#include "QvPixelConverter.h"

struct LineCall {
  uint32_t mLine;
  ptrdiff_t mSource;       // bytes from the area's source start
  ptrdiff_t mDestination;  // bytes from the area's destination start
  uint32_t mCount;
  uint32_t mFlags;
  const QvRGBFilter* mFilter;
  uint32_t mSourceLineBytes;
  uint32_t mDestinationStride;
  uint32_t mPlaneOffsets[3];
};

class RecordingConverter : public QvPixelConverter {
 public:
  RecordingConverter(PixelTypeID aSource, PixelTypeID aDestination, uint32_t aLinesPerConvert = 1,
                     uint32_t aPipelining = 1, uint32_t aSourceBytes = 1, uint32_t aDestinationBytes = 1)
      : QvPixelConverter(aSource, aDestination, aSourceBytes, aDestinationBytes, aPipelining,
                         aLinesPerConvert) {}

  using QvPixelConverter::Convert;
  using QvPixelConverter::GetLinesPerConvert;
  using QvPixelConverter::GetPipeliningSize;

  // Copies the bytes of lines-per-convert lines; the call numbered mFailAt answers mFailure instead.
  QvResult Convert(const void* aSource, void* aDestination, uint32_t aCount) const override {
    QvPixelConverterContext* lContext = GetContext();
    QvPixelConverterContextGuard lGuard(lContext);
    const auto* lSource = static_cast<const uint8_t*>(aSource);
    auto* lDestination = static_cast<uint8_t*>(aDestination);
    mCalls.push_back({lContext->mCurrentLine,
                      lSource - mSourceBase,
                      lDestination - mDestinationBase,
                      aCount,
                      lContext->mFlags,
                      lContext->mFilter,
                      lContext->mSourceLineBytes,
                      lContext->mDestinationStride,
                      {lContext->mPlaneOffsets[0], lContext->mPlaneOffsets[1], lContext->mPlaneOffsets[2]}});
    if (mCalls.size() - 1 == mFailAt) return mFailure;
    for (uint32_t i = 0; i < GetLinesPerConvert(); ++i) {
      std::memcpy(lDestination + i * lContext->mDestinationStride, lSource + i * lContext->mSourceLineBytes,
                  GetDestinationByteSize(aCount));
    }
    return QV_RESULT_OK;
  }

  // What a new conversion on this thread would start from.
  QvPixelConverterContext Peek() const {
    QvPixelConverterContext* lContext = GetContext();
    QvPixelConverterContext lCopy = *lContext;
    ReleasePixelConverterContext(lContext);
    return lCopy;
  }

  // Where the next area conversion starts, for the offsets of the record.
  void Expect(const void* aSource, const void* aDestination) const {
    mSourceBase = static_cast<const uint8_t*>(aSource);
    mDestinationBase = static_cast<const uint8_t*>(aDestination);
    mCalls.clear();
  }

  mutable std::vector<LineCall> mCalls;
  mutable const uint8_t* mSourceBase = nullptr;
  mutable const uint8_t* mDestinationBase = nullptr;
  size_t mFailAt = SIZE_MAX;
  QvResult mFailure = QV_RESULT_NOT_SUPPORTED;
};
