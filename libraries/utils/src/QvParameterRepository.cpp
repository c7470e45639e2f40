// QvParameterRepository: declaration and removal of parameters, lookups, ranges, enumeration texts,
// attributes, descriptions, defaults and Copy.
#include "QvParameterRepository.h"

#include <cfloat>
#include <cstdint>
#include <new>

#include "QvParameterRepositoryInternal.h"

namespace {

// These two serve both as the starting range of a new integer parameter and as the limits that
// SetParameterRangeByIndex checks against.
constexpr int64_t kInt64Min = INT64_MIN;
constexpr int64_t kInt64Max = INT64_MAX;

// The limits a range may take for a type of the floating group.
double FloatingLimit(uint32_t aType) { return aType == QV_PARAMETER_FLOAT ? double(FLT_MAX) : DBL_MAX; }

}  // namespace

QvParameterRepository::QvParameterRepository(const QvString& aName, uint32_t aID)
    : mInternal(QV_NEW QvParameterRepositoryInternal(aName, aID)) {
  // The other methods use mInternal without testing it, so construction has to fail here when the
  // allocation gives null.
  if (mInternal == nullptr) throw std::bad_alloc();
}

QvParameterRepository::~QvParameterRepository() { delete mInternal; }

// The bounds check shared by the index forms. On a bad index it records the failure on this object
// and gives null, so callers just return their own failure value. The pointer leads into
// mParameters: do not keep it across a declaration or removal. It is not const even though the
// method is, which HasParameterChangedByIndex relies on to clear its flag.
QvParameterEntry* QvParameterRepository::EntryAt(uint32_t aIndex) const {
  QV_ASSERT(aIndex < GetParameterCount());
  if (aIndex >= mInternal->mParameters.size()) {
    QV_FAIL(this, "Parameter does not exists!", QV_RESULT_NOT_FOUND);
    return nullptr;
  }
  return &mInternal->mParameters[aIndex];
}

// Groups of types.

bool QvParameterRepository::IsString(uint32_t aType) {
  // Enumerations count as a string type here because their values have texts. Code that must treat
  // them as numbers has to test IsInteger first, as Copy does.
  return aType == QV_PARAMETER_STRING || aType == QV_PARAMETER_ENUM;
}

// The second test relies on the numeric order of the type constants: whatever lies from
// QV_PARAMETER_BOOL to QV_PARAMETER_INTEGER_11 is an integer. A constant placed between them joins
// the group without a change here.
bool QvParameterRepository::IsInteger(uint32_t aType) {
  return aType == QV_PARAMETER_INTEGER || (aType >= QV_PARAMETER_BOOL && aType <= QV_PARAMETER_INTEGER_11);
}

bool QvParameterRepository::IsFloatingPoint(uint32_t aType) {
  return aType == QV_PARAMETER_FLOATING_POINT || aType == QV_PARAMETER_FLOAT;
}

// Queries.

const QvString& QvParameterRepository::GetName() const { return mInternal->mName; }

uint32_t QvParameterRepository::GetID() const { return mInternal->mID; }

uint32_t QvParameterRepository::GetParameterCount() const { return uint32_t(mInternal->mParameters.size()); }

// Presence is judged by the lookup's QV_PARAMETER_INVALID_VALUE, so asking for an unknown
// parameter records no failure.
bool QvParameterRepository::HasParameter(const QvString& aName) const {
  return GetIndex(aName) != QV_PARAMETER_INVALID_VALUE;
}

bool QvParameterRepository::HasParameter(uint32_t aID) const {
  return GetIndex(aID) != QV_PARAMETER_INVALID_VALUE;
}

// The index maps an identifier to a position in mParameters. That position holds only until a
// parameter before it is removed, so callers should keep the identifier rather than the result.
uint32_t QvParameterRepository::GetIndex(uint32_t aID) const {
  auto lFound = mInternal->mIndexByID.find(aID);
  return lFound == mInternal->mIndexByID.end() ? QV_PARAMETER_INVALID_VALUE : lFound->second;
}

uint32_t QvParameterRepository::GetIndex(const QvString& aName) const {
  auto lFound = mInternal->mIndexByName.find(aName);
  return lFound == mInternal->mIndexByName.end() ? QV_PARAMETER_INVALID_VALUE : lFound->second;
}

uint32_t QvParameterRepository::GetIdentifier(const QvString& aName) const {
  return HasParameter(aName) ? GetIdentifier(GetIndex(aName)) : uint32_t(QV_PARAMETER_INVALID);
}

// The number taken here is a position, not an identifier, unlike in the uint32_t forms of
// GetParameterType, GetParameterName and GetAttributes.
uint32_t QvParameterRepository::GetIdentifier(uint32_t aIndex) const {
  QvParameterEntry* lParameter = EntryAt(aIndex);
  return lParameter == nullptr ? QV_PARAMETER_INVALID_VALUE : lParameter->mID;
}

uint32_t QvParameterRepository::GetParameterTypeByIndex(uint32_t aIndex) const {
  QvParameterEntry* lParameter = EntryAt(aIndex);
  return lParameter == nullptr ? uint32_t(QV_PARAMETER_INVALID) : lParameter->mType;
}

// The HasParameter test keeps an unknown name from reaching EntryAt, which would record a failure.
// The caller gets just QV_PARAMETER_INVALID.
uint32_t QvParameterRepository::GetParameterType(const QvString& aName) const {
  return HasParameter(aName) ? GetParameterTypeByIndex(GetIndex(aName)) : uint32_t(QV_PARAMETER_INVALID);
}

uint32_t QvParameterRepository::GetParameterType(uint32_t aID) const {
  return HasParameter(aID) ? GetParameterTypeByIndex(GetIndex(aID)) : uint32_t(QV_PARAMETER_INVALID);
}

const QvString& QvParameterRepository::GetParameterNameByIndex(uint32_t aIndex) const {
  // The result is a reference, so a failed lookup needs a string that outlives the call. On
  // success the reference leads into the entry itself and must not be used after that parameter is
  // removed.
  static const QvString lEmpty;
  QvParameterEntry* lParameter = EntryAt(aIndex);
  return lParameter == nullptr ? lEmpty : lParameter->mName;
}

const QvString& QvParameterRepository::GetParameterName(uint32_t aID) const {
  static const QvString lEmpty;
  return HasParameter(aID) ? GetParameterNameByIndex(GetIndex(aID)) : lEmpty;
}

const QvString& QvParameterRepository::GetParameterDescriptionByIndex(uint32_t aIndex) const {
  static const QvString lEmpty;
  QvParameterEntry* lParameter = EntryAt(aIndex);
  // An empty text can mean a missing parameter or one without a description. Callers that care
  // must check HasParameter or the count first.
  return lParameter == nullptr ? lEmpty : lParameter->mDescription;
}

const QvString& QvParameterRepository::GetParameterDescription(const QvString& aName) const {
  static const QvString lEmpty;
  return HasParameter(aName) ? GetParameterDescriptionByIndex(GetIndex(aName)) : lEmpty;
}

const QvString& QvParameterRepository::GetParameterDescription(uint32_t aID) const {
  static const QvString lEmpty;
  return HasParameter(aID) ? GetParameterDescriptionByIndex(GetIndex(aID)) : lEmpty;
}

// Ranges.

QvResult QvParameterRepository::GetParameterRangeByIndex(uint32_t aIndex, double& aMinValue,
                                                         double& aMaxValue) const {
  QvParameterEntry* lParameter = EntryAt(aIndex);
  if (lParameter == nullptr) return QV_RESULT_NOT_FOUND;
  // There is no conversion between the two range overloads: this one serves floating types and the
  // int64_t one integers. On each failure path the outputs keep the caller's values.
  if (!IsFloatingPoint(lParameter->mType)) {
    return QV_FAIL(this, "Parameter is not a floating point type!", QV_RESULT_STATE_ERROR);
  }
  aMinValue = lParameter->mMinD;
  aMaxValue = lParameter->mMaxD;
  return QV_RESULT_OK;
}

QvResult QvParameterRepository::GetParameterRangeByIndex(uint32_t aIndex, int64_t& aMinValue,
                                                         int64_t& aMaxValue) const {
  QvParameterEntry* lParameter = EntryAt(aIndex);
  if (lParameter == nullptr) return QV_RESULT_NOT_FOUND;
  if (!IsInteger(lParameter->mType)) {
    return QV_FAIL(this, "Parameter is not an integer type!", QV_RESULT_STATE_ERROR);
  }
  aMinValue = lParameter->mMinI;
  aMaxValue = lParameter->mMaxI;
  return QV_RESULT_OK;
}

// One expansion for each value type, because the index form underneath is overloaded on the type
// of the bounds.
QV_KEY_FORMS(GetParameterRange, const, (lIndex, aMinValue, aMaxValue), double& aMinValue, double& aMaxValue)
QV_KEY_FORMS(GetParameterRange, const, (lIndex, aMinValue, aMaxValue), int64_t& aMinValue, int64_t& aMaxValue)

QvResult QvParameterRepository::SetParameterRangeByIndex(uint32_t aIndex, double aMinValue,
                                                         double aMaxValue) {
  QvParameterEntry* lParameter = EntryAt(aIndex);
  if (lParameter == nullptr) return QV_RESULT_NOT_FOUND;
  QV_REQUIRE(IsFloatingPoint(lParameter->mType), "Parameter type is not a floating point!",
             QV_RESULT_INVALID_ARGUMENT);
  // The limits depend on the type: a bound of 1e39 is refused for QV_PARAMETER_FLOAT, whose limit
  // is about 3.4e38, but accepted for QV_PARAMETER_FLOATING_POINT. Infinite bounds are refused for
  // both.
  double lMaxTypeLimit = FloatingLimit(lParameter->mType);
  double lMinTypeLimit = -lMaxTypeLimit;
  // Written so that a NaN bound fails too.
  QV_REQUIRE(aMinValue >= lMinTypeLimit && aMinValue <= lMaxTypeLimit && aMaxValue >= lMinTypeLimit &&
                 aMaxValue <= lMaxTypeLimit,
             "Given limits must be within the limits for the type!", QV_RESULT_INVALID_ARGUMENT);
  // Only the bounds change. The current value and the default are not pulled into the new range.
  lParameter->mMinD = aMinValue;
  lParameter->mMaxD = aMaxValue;
  return QV_RESULT_OK;
}

QvResult QvParameterRepository::SetParameterRangeByIndex(uint32_t aIndex, int64_t aMinValue,
                                                         int64_t aMaxValue) {
  QvParameterEntry* lParameter = EntryAt(aIndex);
  if (lParameter == nullptr) return QV_RESULT_NOT_FOUND;
  QV_REQUIRE(IsInteger(lParameter->mType), "Parameter type is not an integer!", QV_RESULT_INVALID_ARGUMENT);
  // Only a bool has limits narrower than int64_t: a range of 0 to 2 is refused for it, while 1 to
  // 1 passes. For the other integer types the check below cannot fail.
  bool lBool = lParameter->mType == QV_PARAMETER_BOOL;
  int64_t lMinTypeLimit = lBool ? 0 : kInt64Min;
  int64_t lMaxTypeLimit = lBool ? 1 : kInt64Max;
  QV_REQUIRE(aMinValue >= lMinTypeLimit && aMinValue <= lMaxTypeLimit && aMaxValue >= lMinTypeLimit &&
                 aMaxValue <= lMaxTypeLimit,
             "Given limits must be within the limits for the type!", QV_RESULT_INVALID_ARGUMENT);
  lParameter->mMinI = aMinValue;
  lParameter->mMaxI = aMaxValue;
  return QV_RESULT_OK;
}

// The integer and floating AddParameter overloads finish through the name form from here, so the
// bounds of a declaration get the same type checks as later changes.
QV_KEY_FORMS(SetParameterRange, , (lIndex, aMinValue, aMaxValue), double aMinValue, double aMaxValue)
QV_KEY_FORMS(SetParameterRange, , (lIndex, aMinValue, aMaxValue), int64_t aMinValue, int64_t aMaxValue)

// Attributes.

uint32_t QvParameterRepository::GetAttributesByIndex(uint32_t aIndex) const {
  QvParameterEntry* lParameter = EntryAt(aIndex);
  // Compare the result with QV_PARAMETER_INVALID_VALUE before testing single bits, since that
  // value stands for a missing parameter.
  return lParameter == nullptr ? QV_PARAMETER_INVALID_VALUE : lParameter->mAttributes;
}

uint32_t QvParameterRepository::GetAttributes(const QvString& aName) const {
  return HasParameter(aName) ? GetAttributesByIndex(GetIndex(aName)) : QV_PARAMETER_INVALID_VALUE;
}

uint32_t QvParameterRepository::GetAttributes(uint32_t aID) const {
  return HasParameter(aID) ? GetAttributesByIndex(GetIndex(aID)) : QV_PARAMETER_INVALID_VALUE;
}

QvResult QvParameterRepository::SetAttributesByIndex(uint32_t aIndex, uint32_t aAttributes) {
  QvParameterEntry* lParameter = EntryAt(aIndex);
  if (lParameter == nullptr) return QV_RESULT_NOT_FOUND;
  // Replaces the whole set. To change one attribute, read the current ones and pass them back with
  // the change.
  lParameter->mAttributes = aAttributes;
  return QV_RESULT_OK;
}

QV_KEY_FORMS(SetAttributes, , (lIndex, aAttributes), uint32_t aAttributes)

// Changed flag and defaults.

bool QvParameterRepository::HasParameterChangedByIndex(uint32_t aIndex) const {
  QvParameterEntry* lParameter = EntryAt(aIndex);
  if (lParameter == nullptr) return false;
  // Reading the flag clears it, so a second call gives false until the parameter is marked as
  // changed again. Two independent readers would take the change from each other.
  bool lChanged = lParameter->mChanged;
  lParameter->mChanged = false;
  return lChanged;
}

// No lookup of their own: an unknown parameter ends in the index form's failure.
bool QvParameterRepository::HasParameterChanged(const QvString& aName) const {
  return HasParameterChangedByIndex(GetIndex(aName));
}

bool QvParameterRepository::HasParameterChanged(uint32_t aID) const {
  return HasParameterChangedByIndex(GetIndex(aID));
}

// The type of aValue picks which stored default is read, and the parameter's own type is not
// checked. The caller must use the overload that fits the declaration: double for floating types,
// int64_t for integers, QvString for texts.
QvResult QvParameterRepository::GetDefaultByIndex(uint32_t aIndex, double& aValue) const {
  QvParameterEntry* lParameter = EntryAt(aIndex);
  if (lParameter == nullptr) return QV_RESULT_NOT_FOUND;
  aValue = lParameter->mDefaultD;
  return QV_RESULT_OK;
}

QvResult QvParameterRepository::GetDefaultByIndex(uint32_t aIndex, int64_t& aValue) const {
  QvParameterEntry* lParameter = EntryAt(aIndex);
  if (lParameter == nullptr) return QV_RESULT_NOT_FOUND;
  aValue = lParameter->mDefaultI;
  return QV_RESULT_OK;
}

QvResult QvParameterRepository::GetDefaultByIndex(uint32_t aIndex, QvString& aValue) const {
  // Copying a string can throw, hence the guard that the two numeric forms do without.
  return QvGuard(this, [&]() -> QvResult {
    QvParameterEntry* lParameter = EntryAt(aIndex);
    if (lParameter == nullptr) return QV_RESULT_NOT_FOUND;
    aValue = lParameter->mDefaultS;
    return QV_RESULT_OK;
  });
}

QV_KEY_FORMS(GetDefault, const, (lIndex, aValue), double& aValue)
QV_KEY_FORMS(GetDefault, const, (lIndex, aValue), int64_t& aValue)
QV_KEY_FORMS(GetDefault, const, (lIndex, aValue), QvString& aValue)

// Declarations.

QvResult QvParameterRepository::AddParameter(const QvString& aName, uint32_t aType, uint32_t aID,
                                             const QvString& aDefault) {
  // All checks on name, type and identifier come before the entry is stored, so a refused
  // declaration leaves the parameters and both indexes as they were.
  return QvGuard(this, [&]() -> QvResult {
    QV_REQUIRE(!aName.empty(), "Invalid name, it must be non-empty!", QV_RESULT_INVALID_ARGUMENT);
    QV_REQUIRE(!HasParameter(aName), "Parameter already exists!", QV_RESULT_STATE_ERROR);
    // Valid types are the constants below QV_PARAMETER_INVALID, so a new type has to be numbered
    // below it.
    QV_REQUIRE(aType < QV_PARAMETER_INVALID, "Invalid property type!", QV_RESULT_INVALID_ARGUMENT);
    QvParameterRepositoryInternal& lInternal = *mInternal;
    // An automatic identifier is taken for good, even when the declaration is then refused.
    if (aID == QV_PARAMETER_INVALID_VALUE) {
      QV_ASSERT(lInternal.mNextIdentifier < QV_PARAMETER_INVALID_VALUE);
      aID = lInternal.mNextIdentifier++;
    }
    // This also catches an automatic identifier that somebody already declared explicitly: if the
    // counter gave 5 and 5 is taken, this call fails and the next automatic one tries 6.
    QV_REQUIRE(!HasParameter(aID), "Parameter with the specified identifier already exists!",
               QV_RESULT_STATE_ERROR);

    QvParameterEntry lEntry;
    lEntry.mName = aName;
    lEntry.mID = aID;
    // Taken before push_back, the size is the position the entry is about to get. The same number
    // goes into both indexes below.
    lEntry.mIndex = uint32_t(lInternal.mParameters.size());
    lEntry.mType = aType;
    // Sets the starting range by type. Strings and enumerations match no branch and keep the
    // entry's initial bounds; those of an enumeration are set by a later range or by its first
    // added text.
    if (aType == QV_PARAMETER_BOOL) {
      lEntry.mMaxI = 1;
    } else if (IsInteger(aType) && aType != QV_PARAMETER_ENUM) {
      lEntry.mMinI = kInt64Min;
      lEntry.mMaxI = kInt64Max;
    } else if (IsFloatingPoint(aType)) {
      lEntry.mMinD = -DBL_MAX;
      lEntry.mMaxD = DBL_MAX;
    }
    // Value and default start out equal. The numeric overloads pass an empty string here and fill
    // in their own fields once this call succeeds.
    lEntry.mValueS = aDefault;
    lEntry.mDefaultS = aDefault;

    lInternal.mParameters.push_back(lEntry);
    // The entry and its two index records must exist together. If adding to an index throws, the
    // handler takes back what was stored and lets the guard deal with the exception.
    try {
      lInternal.mIndexByID.emplace(aID, lEntry.mIndex);
      lInternal.mIndexByName.emplace(aName, lEntry.mIndex);
    } catch (...) {
      // Erasing is right even if the first emplace threw, because the identifier was checked to be
      // unused and no other entry can lose its record. The name needs no undoing, since adding it
      // is the last step that can throw.
      lInternal.mIndexByID.erase(aID);
      lInternal.mParameters.pop_back();
      throw;
    }
    return QV_RESULT_OK;
  });
}

// Declares through the string overload, then sets the numeric fields. A default outside the range
// becomes the minimum, not the nearest bound: with 0 to 10, a default of 50 gives 0.
QvResult QvParameterRepository::AddParameter(const QvString& aName, uint32_t aType, int64_t aMinValue,
                                             int64_t aMaxValue, uint32_t aID, int64_t aDefault) {
  return QvGuard(this, [&]() -> QvResult {
    QV_REQUIRE(IsInteger(aType), "Parameter type is not an integer!", QV_RESULT_INVALID_ARGUMENT);
    QvResult lResult = AddParameter(aName, aType, aID, QvString());
    if (lResult != QV_RESULT_OK) return lResult;
    // An enumeration keeps its default: its texts usually come after the declaration.
    if (aType != QV_PARAMETER_ENUM && (aDefault < aMinValue || aDefault > aMaxValue)) aDefault = aMinValue;
    // The entry just declared is the last one, because AddParameter appends. This must stay
    // directly after that call's success check.
    QvParameterEntry& lParameter = mInternal->mParameters.back();
    lParameter.mDefaultI = aDefault;
    lParameter.mValueI = aDefault;
    // For an enumeration, the range given here lasts until the first text is added, which replaces
    // it with one that follows the number of texts.
    return SetParameterRange(aName, aMinValue, aMaxValue);
  });
}

// The floating counterpart of the integer overload: same order of steps, with the default and the
// value kept in the double fields.
QvResult QvParameterRepository::AddParameter(const QvString& aName, uint32_t aType, double aMinValue,
                                             double aMaxValue, uint32_t aID, double aDefault) {
  return QvGuard(this, [&]() -> QvResult {
    QV_REQUIRE(IsFloatingPoint(aType), "Parameter type is not a floating point!", QV_RESULT_INVALID_ARGUMENT);
    QvResult lResult = AddParameter(aName, aType, aID, QvString());
    if (lResult != QV_RESULT_OK) return lResult;
    // Written so that a NaN default also becomes the minimum.
    if (!(aDefault >= aMinValue && aDefault <= aMaxValue)) aDefault = aMinValue;
    QvParameterEntry& lParameter = mInternal->mParameters.back();
    lParameter.mDefaultD = aDefault;
    lParameter.mValueD = aDefault;
    return SetParameterRange(aName, aMinValue, aMaxValue);
  });
}

// Closes the gap, so later parameters move down by one: after removing index 1 of four, the former
// 2 and 3 are found at 1 and 2. Positions that callers kept from before are then out of date,
// while identifiers and names still work.
QvResult QvParameterRepository::RemoveParameterByIndex(uint32_t aIndex) {
  QvParameterEntry* lParameter = EntryAt(aIndex);
  if (lParameter == nullptr) return QV_RESULT_NOT_FOUND;
  QvParameterRepositoryInternal& lInternal = *mInternal;
  // The index records go first because their keys are read through lParameter, and erasing from
  // mParameters puts another entry in that place or ends its life.
  lInternal.mIndexByID.erase(lParameter->mID);
  lInternal.mIndexByName.erase(lParameter->mName);
  lInternal.mParameters.erase(lInternal.mParameters.begin() + aIndex);
  // Starts at aIndex, where the first moved entry now stands; earlier ones keep their positions.
  // The find results are used unchecked, relying on each entry having a record in both indexes.
  for (uint32_t i = aIndex; i < lInternal.mParameters.size(); ++i) {
    QvParameterEntry& lLater = lInternal.mParameters[i];
    lLater.mIndex = i;
    lInternal.mIndexByID.find(lLater.mID)->second = i;
    lInternal.mIndexByName.find(lLater.mName)->second = i;
  }
  return QV_RESULT_OK;
}

QV_KEY_FORMS(RemoveParameter, , (lIndex))

QvResult QvParameterRepository::SetParameterDescriptionByIndex(uint32_t aIndex,
                                                               const QvString& aDescription) {
  // LoadParameterDescription stores the texts it reads through this method, one parameter at a
  // time. The guard is there because copying the text can throw.
  return QvGuard(this, [&]() -> QvResult {
    QvParameterEntry* lParameter = EntryAt(aIndex);
    if (lParameter == nullptr) return QV_RESULT_NOT_FOUND;
    lParameter->mDescription = aDescription;
    return QV_RESULT_OK;
  });
}

QV_KEY_FORMS(SetParameterDescription, , (lIndex, aDescription), const QvString& aDescription)

// Enumerations.

QvResult QvParameterRepository::AddEnumParameterValueByIndex(uint32_t aIndex, const QvString& aValue) {
  return QvGuard(this, [&]() -> QvResult {
    QvParameterEntry* lParameter = EntryAt(aIndex);
    if (lParameter == nullptr) return QV_RESULT_NOT_FOUND;
    QV_REQUIRE(!aValue.empty(), "Value string is empty!", QV_RESULT_INVALID_ARGUMENT);
    QV_REQUIRE(lParameter->mType == QV_PARAMETER_ENUM, "Parameter type is not an enumeration!",
               QV_RESULT_INVALID_ARGUMENT);
    // A text's position is its numeric value: the first one added stands for 0, the second for 1.
    // Order of adding therefore matters, and a repeated text is accepted as a further value.
    lParameter->mEnumValues.push_back(aValue);
    // The range is rebuilt from the number of texts on each addition, so a third text gives 0 to
    // 2. A range set earlier is lost; one that should reach beyond the texts has to be set after
    // the last of them.
    lParameter->mMinI = 0;
    lParameter->mMaxI = int64_t(lParameter->mEnumValues.size()) - 1;
    return QV_RESULT_OK;
  });
}

QV_KEY_FORMS(AddEnumParameterValue, , (lIndex, aValue), const QvString& aValue)

QvResult QvParameterRepository::ReplaceEnumParameterValueByIndex(uint32_t aIndex, int64_t aValueIndex,
                                                                 const QvString& aValue) {
  return QvGuard(this, [&]() -> QvResult {
    QvParameterEntry* lParameter = EntryAt(aIndex);
    if (lParameter == nullptr) return QV_RESULT_NOT_FOUND;
    QV_REQUIRE(lParameter->mType == QV_PARAMETER_ENUM, "Parameter type is not an enumeration!",
               QV_RESULT_INVALID_ARGUMENT);
    // The bound is the number of texts, not mMaxI, since only an existing text can be replaced.
    // Count and range stay as they are, so stored values keep their numbers and just read
    // differently.
    int64_t lCount = int64_t(lParameter->mEnumValues.size());
    QV_REQUIRE(aValueIndex >= 0 && aValueIndex < lCount, "Invalid enumeration value index",
               QV_RESULT_INVALID_ARGUMENT);
    lParameter->mEnumValues[size_t(aValueIndex)] = aValue;
    return QV_RESULT_OK;
  });
}

QV_KEY_FORMS(ReplaceEnumParameterValue, , (lIndex, aValueIndex, aValue), int64_t aValueIndex,
             const QvString& aValue)

QvResult QvParameterRepository::GetEnumParameterValueByIndex(uint32_t aIndex, int64_t aValueIndex,
                                                             QvString& aValue) const {
  // Drops the flag, so a caller of this form cannot tell a value without a text from one with a
  // text. Use the form with aNamed where that matters.
  bool lNamed = false;
  return GetEnumParameterValueByIndex(aIndex, aValueIndex, aValue, lNamed);
}

QvResult QvParameterRepository::GetEnumParameterValueByIndex(uint32_t aIndex, int64_t aValueIndex,
                                                             QvString& aValue, bool& aNamed) const {
  // Cleared before anything can fail, so the flag is false on each error return as well.
  aNamed = false;
  return QvGuard(this, [&]() -> QvResult {
    QvParameterEntry* lParameter = EntryAt(aIndex);
    if (lParameter == nullptr) return QV_RESULT_NOT_FOUND;
    QV_REQUIRE(lParameter->mType == QV_PARAMETER_ENUM, "Parameter type is not an enumeration!",
               QV_RESULT_INVALID_ARGUMENT);
    // Checked against the range, not the number of texts. With three texts and a range set to 0 to
    // 5, value 1 gives its text, 4 succeeds with aNamed false, and 6 is refused.
    QV_REQUIRE(aValueIndex >= 0 && aValueIndex <= lParameter->mMaxI, "Invalid enumeration value index",
               QV_RESULT_INVALID_ARGUMENT);
    // The range may reach beyond the texts (declared before they were added): no text there, and the
    // caller's text stays as it was.
    aNamed = aValueIndex < int64_t(lParameter->mEnumValues.size());
    if (aNamed) aValue = lParameter->mEnumValues[size_t(aValueIndex)];
    return QV_RESULT_OK;
  });
}

QV_KEY_FORMS(GetEnumParameterValue, const, (lIndex, aValueIndex, aValue), int64_t aValueIndex,
             QvString& aValue)
QV_KEY_FORMS(GetEnumParameterValue, const, (lIndex, aValueIndex, aValue, aNamed), int64_t aValueIndex,
             QvString& aValue, bool& aNamed)

QvResult QvParameterRepository::FindEnumValueByIndex(uint32_t aIndex, const QvString& aValue,
                                                     int64_t& aPosition) const {
  QvParameterEntry* lParameter = EntryAt(aIndex);
  if (lParameter == nullptr) return QV_RESULT_NOT_FOUND;
  QV_REQUIRE(lParameter->mType == QV_PARAMETER_ENUM, "Parameter type is not an enumeration!",
             QV_RESULT_INVALID_ARGUMENT);
  // Searches from the front, so a text that was added twice gives the lower position.
  for (size_t i = 0; i < lParameter->mEnumValues.size(); ++i) {
    if (lParameter->mEnumValues[i] == aValue) {
      aPosition = int64_t(i);
      return QV_RESULT_OK;
    }
  }
  // Written only when the search finds nothing. For a missing parameter or a wrong type the method
  // has already returned, and aPosition still holds the caller's value.
  aPosition = -1;
  return QV_FAIL(this, "Enumeration value does not exist in for parameter", QV_RESULT_NOT_FOUND);
}

QV_KEY_FORMS(FindEnumValue, const, (lIndex, aValue, aPosition), const QvString& aValue, int64_t& aPosition)

// Copying values.

uint32_t QvParameterRepository::Copy(QvParameterRepository& aTarget, const QvParameterRepository& aSource) {
  if (&aTarget == &aSource) return 0;
  // Failures are not copied over: a refused value simply stays as it was.
  for (uint32_t i = 0; i < aTarget.GetParameterCount(); ++i) {
    // Parameters are paired by identifier, so the two repositories may hold them in different
    // orders. Names are not compared.
    uint32_t lID = aTarget.GetIdentifier(i);
    uint32_t lType = aTarget.GetParameterTypeByIndex(i);
    // The type must match exactly, not just by group: a QV_PARAMETER_FLOAT does not take the value
    // of a QV_PARAMETER_FLOATING_POINT. Parameters without a partner keep their values.
    if (!aSource.HasParameter(lID) || aSource.GetParameterType(lID) != lType) continue;
    // Integers are tested before the text branch, so a type that falls into both groups is copied
    // by number and does not depend on the texts of either side.
    if (IsInteger(lType)) {
      int64_t lValue = 0;
      // The write depends on the read having succeeded, so the starting 0 of lValue cannot end up
      // in the target by mistake.
      if (aSource.GetParameter(lID, lValue) == QV_RESULT_OK) aTarget.SetParameterByIndex(i, lValue, false);
    } else if (IsFloatingPoint(lType)) {
      double lValue = 0.0;
      if (aSource.GetParameter(lID, lValue) == QV_RESULT_OK) aTarget.SetParameterByIndex(i, lValue, false);
    } else {
      QvString lValue;
      if (aSource.GetParameter(lID, lValue) == QV_RESULT_OK) aTarget.SetParameterByIndex(i, lValue, false);
    }
  }
  // The same 0 comes back whether values were copied, skipped or refused, so it is not a count of
  // copied parameters.
  return 0;
}
