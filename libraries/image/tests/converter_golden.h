// Golden-table support for the converter tests: converters that live as long as the test program (the
// factory keeps the first converter built for a pair), and a runner that converts a row's exact-size
// source into a destination followed by canary bytes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ConverterContext.h"
#include "QvPixelConverter.h"
#include "QvRGBFilter.h"

using Bytes = std::vector<uint8_t>;

// Never destroyed: the factory may hold the converter for its pair until the program ends.
template <class T, class... Args>
const T& Keep(Args... aArgs) {
  static auto* sKept = new std::vector<std::unique_ptr<QvPixelConverter>>();
  sKept->push_back(std::make_unique<T>(aArgs...));
  return static_cast<const T&>(*sKept->back());
}

constexpr uint8_t kCanary = 0xA5;
constexpr size_t kCanaryBytes = 8;

struct GoldenRow {
  const char* mName;
  const QvPixelConverter* mConverter;
  Bytes mSource;
  uint32_t mCount;
  Bytes mExpected;  // the destination, without the canary bytes
  QvResult mResult = QV_RESULT_OK;
  const QvRGBFilter* mFilter = nullptr;  // given: a line goes through the area conversion with it
  bool mPixel = false;                   // a pixel conversion instead of a line
};

inline std::string Hex(const Bytes& aBytes) {
  std::string lText;
  char lByte[4];
  for (uint8_t b : aBytes) {
    snprintf(lByte, sizeof lByte, "%02X ", b);
    lText += lByte;
  }
  return lText;
}

// The source sits in a buffer of exactly its size, so that a read past it shows under the sanitizer.
inline void RunGolden(const GoldenRow& aRow) {
  SCOPED_TRACE(aRow.mName);
  const Bytes lSource = aRow.mSource;
  Bytes lDestination(aRow.mExpected.size() + kCanaryBytes, kCanary);
  QvResult lResult;
  if (aRow.mPixel) {
    // A pixel conversion reads the filter of the thread's context, as inside an area conversion.
    QvPixelConverterContext* lContext = TakePixelConverterContext();
    QvPixelConverterContextGuard lGuard(lContext);
    lContext->mFilter = aRow.mFilter;
    lResult = aRow.mConverter->Convert(lSource.data(), lDestination.data());
    lContext->mFilter = nullptr;
  } else if (aRow.mFilter != nullptr) {
    lResult = aRow.mConverter->Convert(*aRow.mFilter, lSource.data(), aRow.mCount, 1, lDestination.data(),
                                       aRow.mCount, 1, aRow.mCount, 1, 0, 0);
  } else {
    lResult = aRow.mConverter->Convert(lSource.data(), lDestination.data(), aRow.mCount);
  }
  EXPECT_EQ(lResult, aRow.mResult);
  Bytes lExpected = aRow.mExpected;
  lExpected.insert(lExpected.end(), kCanaryBytes, kCanary);
  EXPECT_EQ(Hex(lDestination), Hex(lExpected));
}
