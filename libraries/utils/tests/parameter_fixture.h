// A repository for the tests, plain or persistent: its declarations are public, and its hooks log what
// they are given, answer what the test sets and may run an action of the test.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QvParameterRepository.h"
#include "QvPersistentRepository.h"

template <class Base>
class TestRepositoryOf : public Base {
 public:
  using Base::AddEnumParameterValue;
  using Base::AddEnumParameterValueByIndex;
  using Base::AddParameter;
  using Base::Base;
  using Base::LoadParameterDescription;
  using Base::RemoveParameter;
  using Base::RemoveParameterByIndex;
  using Base::ReplaceEnumParameterValue;
  using Base::ReplaceEnumParameterValueByIndex;
  using Base::SetAttributes;
  using Base::SetAttributesByIndex;
  using Base::SetParameterDescription;
  using Base::SetParameterDescriptionByIndex;
  using Base::SetParameterRange;
  using Base::SetParameterRangeByIndex;

  // What a hook saw, as "<kind> <name> <flag> <text> <integer> <double>".
  std::vector<std::string> mLog;
  QvResult mGetResult = 0;
  QvResult mSetResult = 0;
  QvResult mChangedResult = 0;
  std::function<void()> mOnGet;
  std::function<void()> mOnSet;

 protected:
  QvResult OnParameterGet(uint32_t, uint32_t, const QvString& aName) override {
    mLog.push_back(std::string("hook get ") + aName.c_str());
    if (mOnGet) mOnGet();
    return mGetResult;
  }
  QvResult OnParameterSet(uint32_t, uint32_t, const QvString& aName, bool aTestOnly, const QvString& aValueS,
                          int64_t aValueI, double aValueD) override {
    mLog.push_back(Line("hook set", aName, aTestOnly, aValueS, aValueI, aValueD));
    if (mOnSet) mOnSet();
    return mSetResult;
  }
  QvResult OnParameterChanged(uint32_t, uint32_t, const QvString& aName, const QvString& aValueS,
                              int64_t aValueI, double aValueD) override {
    mLog.push_back(Line("hook changed", aName, false, aValueS, aValueI, aValueD));
    return mChangedResult;
  }

 public:
  static std::string Line(const char* aWhat, const QvString& aName, bool aTestOnly, const QvString& aValueS,
                          int64_t aValueI, double aValueD) {
    return std::string(aWhat) + " " + aName.c_str() + " " + (aTestOnly ? "1" : "0") + " [" + aValueS.c_str() +
           "] " + std::to_string(aValueI) + " " + std::to_string(aValueD);
  }
};

using TestRepository = TestRepositoryOf<QvParameterRepository>;
using TestPersistentRepository = TestRepositoryOf<QvPersistentRepository>;

inline std::string Message(const QvErrorInterface& aObject) {
  QvErrorInfo lInfo;
  aObject.GetErrorInfo(&lInfo);
  return lInfo.mMessage;
}

// Fails unless aResult is aCode and the record holds aCode with aMessage.
inline void ExpectFailure(const QvErrorInterface& aObject, QvResult aResult, QvResult aCode,
                          const std::string& aMessage) {
  EXPECT_EQ(aCode, aResult) << aMessage;
  EXPECT_EQ(aCode, aObject.GetErrorInfo(nullptr)) << aMessage;
  EXPECT_EQ(aMessage, Message(aObject));
}

// A 64-bit argument, so that the integer forms are chosen.
constexpr int64_t I(int64_t aValue) { return aValue; }
