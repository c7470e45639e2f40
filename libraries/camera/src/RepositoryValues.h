// The writable values of one parameter repository, so that a failed load can put them back.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "QvParameterRepository.h"
#include "QvString.h"

class RepositoryValues {
 public:
  // Volatile values are read from the hardware each time; aWithVolatile keeps them too.
  explicit RepositoryValues(QvParameterRepository& aRepository, bool aWithVolatile = true)
      : mRepository(&aRepository) {
    for (uint32_t i = 0; i < aRepository.GetParameterCount(); ++i) {
      if (aRepository.IsReadOnlyByIndex(i) || (!aWithVolatile && aRepository.IsVolatileByIndex(i))) continue;
      const uint32_t lType = aRepository.GetParameterTypeByIndex(i);
      if (QvParameterRepository::IsInteger(lType)) {
        Take<int64_t>(i);
      } else if (QvParameterRepository::IsFloatingPoint(lType)) {
        Take<double>(i);
      } else {
        Take<QvString>(i);
      }
    }
  }
  void Restore() {
    for (const Entry& lEntry : mEntries)
      std::visit([&](const auto& aValue) { mRepository->SetParameterByIndex(lEntry.mIndex, aValue, false); },
                 lEntry.mValue);
  }

 private:
  struct Entry {
    uint32_t mIndex;
    std::variant<int64_t, double, QvString> mValue;
  };
  template <class T>
  void Take(uint32_t aIndex) {
    T lValue{};
    if (mRepository->GetParameterByIndex(aIndex, lValue) == QV_RESULT_OK)
      mEntries.push_back({aIndex, lValue});
  }
  QvParameterRepository* mRepository;
  std::vector<Entry> mEntries;
};
