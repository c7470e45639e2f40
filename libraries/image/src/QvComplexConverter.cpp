/*
 * Chains two pixel converters so that a pair of formats with no direct converter can go through a
 * third one. The first stage writes into a buffer owned by the calling thread and the second reads
 * it from there, for one pixel, one line step or a whole area. Both stages work with the same
 * thread context, so its line geometry and filter have to be adjusted between them. An error from
 * the first stage ends the conversion before the second starts.
 */
#include "QvComplexConverter.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace {

// Each thread has its own intermediate image per chain (a nested chain has its own too), so that
// one chain serves any number of threads at once without a lock. It grows and never shrinks.
thread_local std::unordered_map<const QvComplexConverter*, std::vector<uint8_t>> tIntermediate;

// The pointer holds until the same chain asks for a larger size on this thread. An entry added for
// a nested chain may rehash the map but leaves this vector's bytes where they are.
uint8_t* Intermediate(const QvComplexConverter* aChain, size_t aSize) {
  std::vector<uint8_t>& lBuffer = tIntermediate[aChain];
  if (lBuffer.size() < aSize) lBuffer.resize(aSize);
  return lBuffer.data();
}

}  // namespace

// Gives a step that both stages accept: 4 and 8 give 8, while 2 and 3 give 6. When neither divides
// the other the plain product is used, so 4 and 6 give 24. Zero counts as 1, which keeps the
// modulo defined.
uint32_t QvComplexConverter::Combine(uint32_t aFirst, uint32_t aSecond) {
  aFirst = std::max(aFirst, 1u);
  aSecond = std::max(aSecond, 1u);
  const uint32_t lLarger = std::max(aFirst, aSecond);
  return lLarger % aFirst == 0 && lLarger % aSecond == 0 ? lLarger : aFirst * aSecond;
}

QvComplexConverter::QvComplexConverter(const QvPixelConverter* aFirst, const QvPixelConverter* aSecond)
    : QvPixelConverter(aFirst->GetSourceType(), aSecond->GetDestinationType(), aFirst->GetSourceByteSize(),
                       aSecond->GetDestinationByteSize(),
                       Combine(aFirst->GetPipeliningSize(), aSecond->GetPipeliningSize()),
                       Combine(aFirst->GetLinesPerConvert(), aSecond->GetLinesPerConvert())),
      mFirst(aFirst),
      mSecond(aSecond) {}

QvComplexConverter::~QvComplexConverter() {
  tIntermediate.erase(this);
  mFirst = nullptr;
  mSecond = nullptr;
}

uint32_t QvComplexConverter::GetSourceByteSize(uint32_t aCount) const {
  return mFirst->GetSourceByteSize(aCount);
}

uint32_t QvComplexConverter::GetDestinationByteSize(uint32_t aCount) const {
  return mSecond->GetDestinationByteSize(aCount);
}

QvResult QvComplexConverter::Convert(const void* aSource, void* aDestination) const {
  uint8_t* lBuffer = Intermediate(this, mFirst->GetDestinationByteSize(1));
  const QvResult lResult = mFirst->Convert(aSource, lBuffer);
  return lResult != QV_RESULT_OK ? lResult : mSecond->Convert(lBuffer, aDestination);
}

QvResult QvComplexConverter::Convert(const void* aSource, void* aDestination, uint32_t aCount) const {
  QvPixelConverterContext* lContext = GetContext();
  QvPixelConverterContextGuard lGuard(lContext);
  // Room for all the lines one step takes, not just for aCount pixels.
  uint8_t* lBuffer = Intermediate(this, mFirst->GetDestinationByteSize(aCount * GetLinesPerConvert()));
  const uint32_t lSourceLineBytes = lContext->mSourceLineBytes;
  const uint32_t lDestinationStride = lContext->mDestinationStride;

  // The first stage reads with the caller's line size but writes lines packed closely in the
  // buffer.
  lContext->mDestinationStride = mFirst->GetDestinationByteSize(aCount);
  QvResult lResult = mFirst->Convert(aSource, lBuffer, aCount);
  if (lResult == QV_RESULT_OK) {
    // For the second stage the buffer is the source, and the stride is the caller's again.
    lContext->mSourceLineBytes = mSecond->GetSourceByteSize(aCount);
    lContext->mDestinationStride = lDestinationStride;
    lResult = mSecond->Convert(lBuffer, aDestination, aCount);
  }
  // The caller's area loop sees its own geometry again.
  lContext->mSourceLineBytes = lSourceLineBytes;
  lContext->mDestinationStride = lDestinationStride;
  return lResult;
}

QvResult QvComplexConverter::Convert(const void* aSource, uint32_t aSourceWidth, uint32_t aSourceHeight,
                                     void* aDestination, uint32_t aDestinationWidth,
                                     uint32_t aDestinationHeight, uint32_t aCount, uint32_t aLines,
                                     uint32_t aFlags, uint32_t aLineGap) const {
  QvPixelConverterContext* lContext = GetContext();
  QvPixelConverterContextGuard lGuard(lContext);
  const QvRGBFilter* lFilter = lContext->mFilter;
  // The first stage converts the whole source image without a gap; only the second applies the
  // requested area and line gap.
  uint8_t* lBuffer = Intermediate(this, mFirst->GetDestinationByteSize(aSourceWidth * aSourceHeight));
  QvResult lResult = mFirst->Convert(aSource, aSourceWidth, aSourceHeight, lBuffer, aSourceWidth,
                                     aSourceHeight, aSourceWidth, aSourceHeight, aFlags, 0);
  if (lResult != QV_RESULT_OK) return lResult;
  // The first stage cleared the filter when it ended.
  lContext->mFilter = lFilter;
  return mSecond->Convert(lBuffer, aSourceWidth, aSourceHeight, aDestination, aDestinationWidth,
                          aDestinationHeight, aCount, aLines, aFlags, aLineGap);
}
