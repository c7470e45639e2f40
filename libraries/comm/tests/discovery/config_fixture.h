// Helpers of the configuration tests: reading parameters, the values of the two example devices, and
// a snapshot of everything a caller can see of a configuration.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/DeviceInfo.h"
#include "QvConfig.h"
#include "qv_test.h"

namespace configtest {

inline int64_t Int(const QvParameterRepository& aRepository, uint32_t aID) {
  int64_t lValue = -999;
  EXPECT_EQ(QV_RESULT_OK, aRepository.GetParameter(aID, lValue)) << "parameter " << aID;
  return lValue;
}

inline std::string Text(const QvParameterRepository& aRepository, uint32_t aID) {
  QvString lValue;
  EXPECT_EQ(QV_RESULT_OK, aRepository.GetParameter(aID, lValue)) << "parameter " << aID;
  return lValue.c_str();
}

using qvtest::LastMessage;

// The values 2 to 18 of one device entry as texts (integers in decimal, the enumeration by its text).
struct DeviceValues {
  std::vector<std::string> mValues;
  bool operator==(const DeviceValues&) const = default;
};

inline DeviceValues Values(const QvParameterRepository& aRepository) {
  DeviceValues lValues;
  for (uint32_t lID = ENTRY_ANSWER_TIMEOUT; lID <= ENTRY_DATA_SENDING_MODE_ADDRESS; ++lID) {
    uint32_t lType = aRepository.GetParameterType(lID);
    lValues.mValues.push_back(lType == QV_PARAMETER_STRING || lType == QV_PARAMETER_ENUM
                                  ? Text(aRepository, lID)
                                  : std::to_string(Int(aRepository, lID)));
  }
  return lValues;
}

inline void PrintTo(const DeviceValues& aValues, std::ostream* aStream) {
  for (const std::string& lValue : aValues.mValues) *aStream << "[" << lValue << "]";
}

// Sets the current device through the configuration's mirrored parameters.
inline void SetCurrent(QvConfig& aConfig, const DeviceValues& aValues) {
  for (uint32_t lID = ENTRY_ANSWER_TIMEOUT; lID <= ENTRY_DATA_SENDING_MODE_ADDRESS; ++lID) {
    const std::string& lValue = aValues.mValues[lID - ENTRY_ANSWER_TIMEOUT];
    uint32_t lType = aConfig.GetParameterType(lID);
    QvResult lResult = lType == QV_PARAMETER_STRING || lType == QV_PARAMETER_ENUM
                           ? aConfig.SetParameter(lID, QvString(lValue.c_str()))
                           : aConfig.SetParameter(lID, int64_t(std::stoll(lValue)));
    EXPECT_EQ(QV_RESULT_OK, lResult) << "parameter " << lID << ": " << LastMessage(aConfig);
  }
}

// The first example device: every value differs from its default.
inline DeviceValues LeftValues() {
  return {{"500", "250", "800", "6000", "1440", "5", "1", "00:AA:BB:CC:DD:EE", "[192.168.1.10]",
           "00:11:22:33:44:55", "Left", "Area camera", "3000", "6000", "Multicast", "0", "[239.1.1.1]"}};
}

// A new entry's values with the given name.
inline DeviceValues DefaultValues(const std::string& aName) {
  return {{"1000", "0", "500", "5000", "8128", "3", "0", "", "[]", "", aName, "", "1000", "2000", "Unicast",
           "1", ""}};
}

// The two example devices, the second one current.
inline void AddExamples(QvConfig& aConfig) {
  ASSERT_EQ(QV_RESULT_OK, aConfig.AddDevice());
  SetCurrent(aConfig, LeftValues());
  ASSERT_EQ(QV_RESULT_OK, aConfig.AddDevice());
  SetCurrent(aConfig, DefaultValues("Right & Co"));
}

// What a caller sees: count, index, the mirror and every entry's values (visited in a copy, so that the
// configuration itself is not moved).
struct Snapshot {
  int64_t mCount = 0;
  int64_t mIndex = 0;
  DeviceValues mMirror;
  std::vector<DeviceValues> mDevices;
  bool operator==(const Snapshot&) const = default;
};

inline Snapshot Take(const QvConfig& aConfig) {
  Snapshot lSnapshot;
  lSnapshot.mCount = Int(aConfig, ENTRY_DEVICE_COUNT);
  lSnapshot.mIndex = Int(aConfig, ENTRY_CURRENT_INDEX);
  lSnapshot.mMirror = Values(aConfig);
  QvConfig lCopy;
  EXPECT_EQ(QV_RESULT_OK, QvConfig::Copy(aConfig, lCopy));
  for (int64_t i = 0; i < lSnapshot.mCount; ++i) {
    EXPECT_EQ(QV_RESULT_OK, lCopy.SetParameter(ENTRY_CURRENT_INDEX, i));
    lSnapshot.mDevices.push_back(Values(lCopy));
  }
  return lSnapshot;
}

inline void PrintTo(const Snapshot& aSnapshot, std::ostream* aStream) {
  *aStream << "count " << aSnapshot.mCount << " index " << aSnapshot.mIndex << " mirror ";
  PrintTo(aSnapshot.mMirror, aStream);
  for (const DeviceValues& lDevice : aSnapshot.mDevices) {
    *aStream << "\n  ";
    PrintTo(lDevice, aStream);
  }
}

}  // namespace configtest
