// The private records of QvParameterRepository: one entry per parameter and the repository's own record.
#pragma once

#include <map>
#include <vector>

#include "QvParameterRepository.h"

struct QvParameterEntry {
  QvString mName;
  uint32_t mID = 0;
  uint32_t mIndex = 0;  // passed to the hooks and callbacks
  uint32_t mType = QV_PARAMETER_STRING;
  QvString mDescription;
  uint32_t mAttributes = QV_PARAMETER_ATTRIBUTE_PERSISTENT;
  bool mChanged = false;  // whether the last stored write changed the value
  QvString mValueS;       // for an enumeration, the text of its value as last stored
  QvString mDefaultS;
  int64_t mValueI = 0;  // for an enumeration, the position of its text
  int64_t mDefaultI = 0;
  int64_t mMinI = 0;
  int64_t mMaxI = 0;
  double mValueD = 0.0;
  double mDefaultD = 0.0;
  double mMinD = 0.0;
  double mMaxD = 0.0;
  std::vector<QvString> mEnumValues;  // position = value
};

struct QvParameterRepositoryInternal : public QvObject {
  struct Callback {
    QvParameterCallback mFunction = nullptr;
    void* mContext = nullptr;
  };

  QvParameterRepositoryInternal(const QvString& aName, uint32_t aID) : mName(aName), mID(aID) {}

  QvString mName;
  uint32_t mID;
  std::vector<QvParameterEntry> mParameters;  // in index order
  std::map<uint32_t, uint32_t> mIndexByID;
  std::map<QvString, uint32_t> mIndexByName;
  uint32_t mNextIdentifier = 0x80000000u;
  Callback mCallbacks[QV_PARAMETER_CALLBACK_QTY];
};

// A precondition of the caller: a debug check, and in every build the recorded failure.
#define QV_REQUIRE(aCondition, aMessage, aResult)               \
  do {                                                          \
    QV_ASSERT(aCondition);                                      \
    if (!(aCondition)) return QV_FAIL(this, aMessage, aResult); \
  } while (0)

// The identifier and name forms look the parameter up (an unknown one fails with its own message),
// then do exactly what the index form does.
template <class IndexForm>
QvResult ByKey(const QvParameterRepository* aRepository, uint32_t aID, IndexForm&& aIndexForm) {
  if (!aRepository->HasParameter(aID)) {
    return QV_FAIL(aRepository, "Parameter with given identifier does not exists", QV_RESULT_NOT_FOUND);
  }
  return aIndexForm(aRepository->GetIndex(aID));
}

template <class IndexForm>
QvResult ByKey(const QvParameterRepository* aRepository, const QvString& aName, IndexForm&& aIndexForm) {
  if (!aRepository->HasParameter(aName)) {
    return QV_FAIL(aRepository, "Parameter with given name does not exists", QV_RESULT_NOT_FOUND);
  }
  return aIndexForm(aRepository->GetIndex(aName));
}

// Defines the identifier and name forms of aOperation##ByIndex: aArguments is the index form's argument
// list (with lIndex), the rest the parameters that follow the key.
#define QV_KEY_FORMS(aOperation, aConst, aArguments, ...)                                               \
  QvResult QvParameterRepository::aOperation(uint32_t aID __VA_OPT__(, ) __VA_ARGS__) aConst {          \
    return ByKey(this, aID, [&](uint32_t lIndex) { return aOperation##ByIndex aArguments; });           \
  }                                                                                                     \
  QvResult QvParameterRepository::aOperation(const QvString& aName __VA_OPT__(, ) __VA_ARGS__) aConst { \
    return ByKey(this, aName, [&](uint32_t lIndex) { return aOperation##ByIndex aArguments; });         \
  }
