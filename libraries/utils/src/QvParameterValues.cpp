// QvParameterRepository: reading and writing values through the hooks and user callbacks, and the
// accessors for the other scalar types.
#include <algorithm>
#include <vector>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "QvParameterRepository.h"
#include "QvParameterRepositoryInternal.h"

namespace {

// A range failure names the value, the range and the parameter; the record keeps 255 characters.
QvResult RangeFailure(const QvParameterRepository* aRepository, const char* aFormat, ...) {
  // The text is formatted in two passes, one to measure and one to write. A pass uses up the
  // argument list it is given, so the measuring pass works on a copy and the original is still
  // fresh for the second.
  va_list lArguments;
  va_start(lArguments, aFormat);
  va_list lCopy;
  va_copy(lCopy, lArguments);
  // With no buffer and size 0 this only counts the characters, without the terminator. A negative
  // count means a formatting error, and the text below then stays empty.
  int lLength = vsnprintf(nullptr, 0, aFormat, lCopy);
  va_end(lCopy);
  std::string lText(lLength > 0 ? size_t(lLength) : 0, '\0');
  // The extra byte is for the terminator, which lands on the zero std::string already keeps behind
  // its characters. A message of 40 characters gets a string of 40 and a limit of 41, so nothing
  // is cut.
  vsnprintf(lText.data(), lText.size() + 1, aFormat, lArguments);
  va_end(lArguments);
  // A text of 300 characters is cut to its first 255. The formats used here put the parameter's
  // name last, so a very long name is what gets shortened.
  if (lText.size() > 255) lText.resize(255);
  return QV_FAIL(aRepository, lText.c_str(), QV_RESULT_INVALID_ARGUMENT);
}

// What a stored write puts into the entry; each answers whether the value changed.
bool StoreText(QvParameterEntry& aParameter, const QvString& aValueS, int64_t aValueI, double) {
  // Compared before the assignment, because afterwards both sides would be equal. An enumeration
  // is judged by its text here, and its position is stored alongside so that an integer read
  // agrees.
  bool lChanged = (aValueS != aParameter.mValueS);
  aParameter.mValueS = aValueS;
  if (aParameter.mType == QV_PARAMETER_ENUM) aParameter.mValueI = aValueI;
  return lChanged;
}

bool StoreInteger(QvParameterEntry& aParameter, const QvString& aValueS, int64_t aValueI, double) {
  // Here the number decides, and an enumeration's text follows it. Writing 3 over 3 answers false,
  // so FinishWrite sends no changed notification.
  bool lChanged = (aValueI != aParameter.mValueI);
  aParameter.mValueI = aValueI;
  if (aParameter.mType == QV_PARAMETER_ENUM) aParameter.mValueS = aValueS;
  return lChanged;
}

bool StoreDouble(QvParameterEntry& aParameter, const QvString&, int64_t, double aValueD) {
  // The comparison is exact, with no tolerance. Writing -0.0 over 0.0 counts as unchanged,
  // although the new sign is stored. The unnamed parameters keep the signature equal to the other
  // two store functions, so FinishWrite can take any of them through one pointer type.
  bool lChanged = (aValueD != aParameter.mValueD);
  aParameter.mValueD = aValueD;
  return lChanged;
}

// Carrier values of the typed accessors: char is signed, as on the device protocol's side.
template <class T>
int64_t Widen(T aValue) {
  // Serves bool and the integer types other than char. int64_t holds all their values, so true
  // becomes 1 and the uint32_t 4294967295 stays positive.
  return int64_t(aValue);
}
// Whether plain char is signed depends on the platform. The inner cast settles it, so the byte
// 0xFF becomes -1 everywhere instead of 255 on some targets. For an exact match a plain function
// is preferred to the template.
int64_t Widen(char aValue) { return int64_t(static_cast<signed char>(aValue)); }
// Without this overload a float would take the template and lose its fraction, 0.5 becoming 0.
double Widen(float aValue) { return double(aValue); }

// Dispatch takes a text by reference in every call, so reads and floating-point writes pass this
// one.
const QvString kNoText;

// The repositories whose hooks and callbacks this thread is running: the re-entry guard of the
// dispatch is per thread, so that threads reading one repository at once never share a flag.
thread_local std::vector<const void*> tInCallback;

}  // namespace

// Dispatch.

QvResult QvParameterRepository::Dispatch(uint32_t aKind, uint32_t aIndex, uint32_t aID, const QvString& aName,
                                         bool aTestOnly, const QvString& aValueS, int64_t aValueI,
                                         double aValueD) const {
  // Runs the hook for the kind, then the registered callback, and answers the first result that is
  // not OK. Nothing is stored here: BeginRead and FinishWrite act on the answer.
  QvParameterRepositoryInternal& lInternal = *mInternal;
  // Accesses from inside a hook or callback go through without one.
  if (std::find(tInCallback.begin(), tInCallback.end(), &lInternal) != tInCallback.end()) return QV_RESULT_OK;
  // The record's address marks this repository as busy on this thread. If a callback of A uses B,
  // the hooks of B still run; if B's callback then comes back to A, A is found in the list and its
  // access goes straight through. That is why the whole list is searched, not just its last
  // element.
  tInCallback.push_back(&lInternal);
  QvResult lResult = QV_RESULT_OK;
  try {
    // Hooks may write values, also from a read.
    auto* lSelf = const_cast<QvParameterRepository*>(this);
    // Any kind other than SET and GET means changed. The kind also indexes mCallbacks further
    // down, so it must be below QV_PARAMETER_CALLBACK_QTY.
    if (aKind == QV_PARAMETER_CALLBACK_SET) {
      lResult = lSelf->OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
    } else if (aKind == QV_PARAMETER_CALLBACK_GET) {
      // This hook may refresh the parameter by writing it. The mark set above lets that write
      // through without another dispatch, and BeginRead fetches the entry only afterwards.
      lResult = lSelf->OnParameterGet(aIndex, aID, aName);
    } else {
      lResult = lSelf->OnParameterChanged(aIndex, aID, aName, aValueS, aValueI, aValueD);
    }
    // The first refusal ends the access: a callback cannot overturn what the hook refused.
    QvParameterRepositoryInternal::Callback lCallback = lInternal.mCallbacks[aKind];
    // lCallback is a copy taken after the hook ran, so a function the hook registers is already
    // used. A callback that replaces itself leaves this call's function and context as they were.
    if (lResult == QV_RESULT_OK && lCallback.mFunction != nullptr) {
      QvResult lCallbackResult = lCallback.mFunction(aKind, aIndex, aID, aName.c_str(), lCallback.mContext,
                                                     aTestOnly ? 1 : 0, aValueS.c_str(), aValueI, aValueD);
      if (lCallbackResult != QV_RESULT_OK) {
        lResult = QV_FAIL(this,
                          "Non-successful error code returned by user callback or derived "
                          "OnParameter[Set/Get/Restart]!",
                          lCallbackResult);
      }
    }
  } catch (const QvErrorInfo& lError) {
    // A QvErrorInfo carries its own details and is recorded as thrown, while the next handler
    // gives everything else one general code. Catching both here lets control reach the removal of
    // the mark.
    lResult = SetErrorInfo(lError);
  } catch (...) {
    lResult =
        QV_FAIL(this, "Unexpected exception from user callback or derived OnParameter[Set/Get/Restart]!",
                QV_RESULT_UNEXPECTED_EXCEPTION);
  }
  // Success, refusal and a caught exception all pass through here. A mark left behind would make
  // later accesses on this thread skip their hooks. At most one mark per repository exists, since
  // a second entry is turned away at the top.
  tInCallback.erase(std::find(tInCallback.begin(), tInCallback.end(), &lInternal));
  return lResult;
}

QvParameterEntry* QvParameterRepository::EntryAfterDispatch(uint32_t aID) const {
  QvParameterRepositoryInternal& lInternal = *mInternal;
  // The entry is looked up again by identifier, because a hook may have added or removed
  // parameters. An old index could then name another entry, and an old pointer into the vector
  // could dangle. The pointer returned here has the same limit and must not be kept across another
  // dispatch.
  auto lFound = lInternal.mIndexByID.find(aID);
  if (lFound == lInternal.mIndexByID.end()) {
    QV_FAIL(this, "Parameter does not exists!", QV_RESULT_NOT_FOUND);
    return nullptr;
  }
  return &lInternal.mParameters[lFound->second];
}

QvResult QvParameterRepository::CheckAccess(uint32_t aIndex, bool (*aIsType)(uint32_t),
                                            const char* aTypeMessage, bool aWrite, bool aTestOnly) const {
  QvParameterEntry* lParameter = EntryAt(aIndex);
  // This has to come first, as the type checks read from the entry.
  if (lParameter == nullptr) return QV_RESULT_NOT_FOUND;
  if (aWrite) {
    // A write of the wrong type is treated as a caller's mistake and trips the assertion in a
    // debug build. A read of the wrong type just fails, so a caller can probe a parameter's type
    // by reading it.
    QV_REQUIRE(aIsType(lParameter->mType), aTypeMessage, QV_RESULT_INVALID_ARGUMENT);
    // A test-only write passes even on a read-only parameter; FinishWrite leaves before storing
    // anything in that case.
    QV_REQUIRE(aTestOnly || !IsReadOnlyByIndex(aIndex), "Parameter is read-only!",
               QV_RESULT_INVALID_ARGUMENT);
  } else if (!aIsType(lParameter->mType)) {
    return QV_FAIL(this, aTypeMessage, QV_RESULT_INVALID_ARGUMENT);
  }
  return QV_RESULT_OK;
}

QvResult QvParameterRepository::BeginRead(uint32_t aIndex, QvParameterEntry*& aParameter) const {
  // The index is used without a bounds check, so CheckAccess must have accepted it before. The
  // reference is not to be used after Dispatch, hence the copies that follow.
  const QvParameterEntry& lParameter = mInternal->mParameters[aIndex];
  uint32_t lID = lParameter.mID;
  const QvString lName(lParameter.mName);  // the hook may remove the entry
  QvResult lResult =
      Dispatch(QV_PARAMETER_CALLBACK_GET, lParameter.mIndex, lID, lName, false, kNoText, 0, 0.0);
  if (lResult != QV_RESULT_OK) return lResult;
  // Fetched after the hook, so the caller reads what the hook may just have written.
  aParameter = EntryAfterDispatch(lID);
  return aParameter == nullptr ? QV_RESULT_NOT_FOUND : QV_RESULT_OK;
}

QvResult QvParameterRepository::FinishWrite(uint32_t aIndex, bool aTestOnly, const QvString& aValueS,
                                            int64_t aValueI, double aValueD,
                                            bool (*aStore)(QvParameterEntry&, const QvString&, int64_t,
                                                           double)) {
  // The common end of the three setters, which have already checked type, access and value. It
  // asks the SET hook and callback, stores, then announces CHANGED if the value differs. Writing 7
  // over 5 gives SET, store, CHANGED; writing 7 again gives SET and store only.
  const QvParameterEntry& lParameter = mInternal->mParameters[aIndex];
  uint32_t lID = lParameter.mID;
  const QvString lName(lParameter.mName);  // the hook may remove the entry
  QvResult lResult = Dispatch(QV_PARAMETER_CALLBACK_SET, lParameter.mIndex, lID, lName, aTestOnly, aValueS,
                              aValueI, aValueD);
  // A test-only write ends here: the hook and callback could still refuse it, but the value and
  // mChanged stay as they were.
  if (lResult != QV_RESULT_OK || aTestOnly) return lResult;

  QvParameterEntry* lStored = EntryAfterDispatch(lID);
  if (lStored == nullptr) return QV_RESULT_NOT_FOUND;
  // The flag is assigned on each stored write, so writing an equal value clears a true left by an
  // earlier one.
  lStored->mChanged = aStore(*lStored, aValueS, aValueI, aValueD);
  if (!lStored->mChanged) return QV_RESULT_OK;
  // The value stays stored even when this dispatch fails.
  return Dispatch(QV_PARAMETER_CALLBACK_CHANGED, lStored->mIndex, lID, lName, false, aValueS, aValueI,
                  aValueD);
}

// Writes.

QvResult QvParameterRepository::SetParameterByIndex(uint32_t aIndex, const QvString& aValue, bool aTestOnly) {
  return QvGuard(this, [&]() -> QvResult {
    QvResult lResult =
        CheckAccess(aIndex, &IsString, "Parameter type is not a string or enumeration!", true, aTestOnly);
    if (lResult != QV_RESULT_OK) return lResult;
    const QvString lValue(aValue);  // the caller's text may belong to this repository
    int64_t lPosition = 0;
    // The search runs for enumerations only, and a plain string keeps position 0. With the texts
    // Off and On, writing On goes on with position 1, so the hooks and the entry receive both
    // forms of the value.
    if (mInternal->mParameters[aIndex].mType == QV_PARAMETER_ENUM &&
        FindEnumValueByIndex(aIndex, lValue, lPosition) != QV_RESULT_OK) {
      return QV_FAIL(this, "Specified value was not found as an enumeration value!", QV_RESULT_NOT_FOUND);
    }
    return FinishWrite(aIndex, aTestOnly, lValue, lPosition, 0.0, &StoreText);
  });
}

QvResult QvParameterRepository::SetParameterByIndex(uint32_t aIndex, int64_t aValue, bool aTestOnly) {
  return QvGuard(this, [&]() -> QvResult {
    QvResult lResult = CheckAccess(aIndex, &IsInteger, "Parameter type is not an integer!", true, aTestOnly);
    if (lResult != QV_RESULT_OK) return lResult;
    const QvParameterEntry& lParameter = mInternal->mParameters[aIndex];
    // Both bounds are allowed: in a range of 0 to 10, 10 passes and 11 is refused. PRId64 supplies
    // the printf conversion that matches int64_t on the platform.
    if (aValue < lParameter.mMinI || aValue > lParameter.mMaxI) {
      return RangeFailure(
          this, "Value %" PRId64 " does not fit in the range of %" PRId64 "-%" PRId64 " for property %s",
          aValue, lParameter.mMinI, lParameter.mMaxI, lParameter.mName.c_str());
    }
    // Stays empty for a plain integer, where StoreInteger ignores it. For an enumeration it
    // carries the text that belongs to the position.
    QvString lText;
    if (lParameter.mType == QV_PARAMETER_ENUM) {
      lResult = GetEnumParameterValueByIndex(aIndex, aValue, lText);
      if (lResult != QV_RESULT_OK) return lResult;
    }
    return FinishWrite(aIndex, aTestOnly, lText, aValue, 0.0, &StoreInteger);
  });
}

QvResult QvParameterRepository::SetParameterByIndex(uint32_t aIndex, double aValue, bool aTestOnly) {
  return QvGuard(this, [&]() -> QvResult {
    QvResult lResult =
        CheckAccess(aIndex, &IsFloatingPoint, "Parameter type is not a floating point!", true, aTestOnly);
    if (lResult != QV_RESULT_OK) return lResult;
    const QvParameterEntry& lParameter = mInternal->mParameters[aIndex];
    // Written so that NaN fails too, whatever the range: it compares false with both bounds, and a
    // value that is no number has no place in a ranged setting that reaches a device or a file.
    if (!(aValue >= lParameter.mMinD && aValue <= lParameter.mMaxD)) {
      // %f prints six decimals, so a value just past a bound can look equal to it in the message:
      // 1.0000001 prints as 1.000000.
      return RangeFailure(this, "Value %f does not fit in the range of %f-%f for property %s", aValue,
                          lParameter.mMinD, lParameter.mMaxD, lParameter.mName.c_str());
    }
    return FinishWrite(aIndex, aTestOnly, kNoText, 0, aValue, &StoreDouble);
  });
}

// Each use makes an identifier and a name overload. The empty second argument is the place for
// const, which the reads below fill in. The key is turned into an index before any hook runs, and
// the type of aValue picks the index form.
QV_KEY_FORMS(SetParameter, , (lIndex, aValue, aTestOnly), const QvString& aValue, bool aTestOnly)
QV_KEY_FORMS(SetParameter, , (lIndex, aValue, aTestOnly), int64_t aValue, bool aTestOnly)
QV_KEY_FORMS(SetParameter, , (lIndex, aValue, aTestOnly), double aValue, bool aTestOnly)

// Reads.

QvResult QvParameterRepository::GetParameterByIndex(uint32_t aIndex, QvString& aValue) const {
  return QvGuard(this, [&]() -> QvResult {
    QvResult lResult =
        CheckAccess(aIndex, &IsString, "Parameter type is not a string or an enumeration!", false, false);
    QvParameterEntry* lParameter = nullptr;
    // BeginRead runs only after CheckAccess has accepted the index, which its unchecked indexing
    // relies on. Once the result is OK, lParameter is not null.
    if (lResult == QV_RESULT_OK) lResult = BeginRead(aIndex, lParameter);
    if (lResult != QV_RESULT_OK) return lResult;
    if (lParameter->mType != QV_PARAMETER_ENUM) {
      aValue = lParameter->mValueS;
    } else if (lParameter->mValueI >= 0 && lParameter->mValueI < int64_t(lParameter->mEnumValues.size())) {
      // An enumeration's text comes from the list by position, not from mValueS. With the texts
      // Off and On, position 1 gives On, while 2 has no text and gives an empty one. The test for
      // negative values has to precede the cast, which would turn -1 into a huge index.
      aValue = lParameter->mEnumValues[size_t(lParameter->mValueI)];
    } else {
      // A position that names no text (no texts yet, or a default beyond them).
      aValue = "";
    }
    lParameter->mChanged = false;
    return QV_RESULT_OK;
  });
}

QvResult QvParameterRepository::GetParameterByIndex(uint32_t aIndex, int64_t& aValue) const {
  QvResult lResult = CheckAccess(aIndex, &IsInteger, "Parameter type is not an integer!", false, false);
  QvParameterEntry* lParameter = nullptr;
  if (lResult == QV_RESULT_OK) lResult = BeginRead(aIndex, lParameter);
  // The caller's variable is written only on success and keeps its content otherwise.
  if (lResult == QV_RESULT_OK) aValue = lParameter->mValueI;
  return lResult;
}

QvResult QvParameterRepository::GetParameterByIndex(uint32_t aIndex, double& aValue) const {
  QvResult lResult =
      CheckAccess(aIndex, &IsFloatingPoint, "Parameter type is not a floating point!", false, false);
  QvParameterEntry* lParameter = nullptr;
  if (lResult == QV_RESULT_OK) lResult = BeginRead(aIndex, lParameter);
  if (lResult == QV_RESULT_OK) aValue = lParameter->mValueD;
  return lResult;
}

// An unknown identifier or name ends in ByKey with a not-found result, before the type check and
// before any hook.
QV_KEY_FORMS(GetParameter, const, (lIndex, aValue), QvString& aValue)
QV_KEY_FORMS(GetParameter, const, (lIndex, aValue), int64_t& aValue)
QV_KEY_FORMS(GetParameter, const, (lIndex, aValue), double& aValue)

// The other scalar types: writes convert to the carrier and use its form of the same key; reads use the
// carrier by index (an unknown identifier or name ends in the index check) and keep the low bits. A read
// answers the carrier's own result: it is the recorded code of every recorded failure, and a hook that
// refuses without recording still fails the read instead of answering an older record's code.
#define QV_TYPED_ACCESSORS(aType, aCarrier)                                                            \
  QvResult QvParameterRepository::SetParameterByIndex(uint32_t aIndex, aType aValue, bool aTestOnly) { \
    return SetParameterByIndex(aIndex, Widen(aValue), aTestOnly);                                      \
  }                                                                                                    \
  QvResult QvParameterRepository::SetParameter(const QvString& aName, aType aValue, bool aTestOnly) {  \
    return SetParameter(aName, Widen(aValue), aTestOnly);                                              \
  }                                                                                                    \
  QvResult QvParameterRepository::SetParameter(uint32_t aID, aType aValue, bool aTestOnly) {           \
    return SetParameter(aID, Widen(aValue), aTestOnly);                                                \
  }                                                                                                    \
  QvResult QvParameterRepository::GetParameterByIndex(uint32_t aIndex, aType& aValue) const {          \
    aCarrier lValue = 0;                                                                               \
    QvResult lResult = GetParameterByIndex(aIndex, lValue);                                            \
    if (lResult == QV_RESULT_OK) aValue = static_cast<aType>(lValue);                                  \
    return lResult;                                                                                    \
  }                                                                                                    \
  QvResult QvParameterRepository::GetParameter(const QvString& aName, aType& aValue) const {           \
    return GetParameterByIndex(GetIndex(aName), aValue);                                               \
  }                                                                                                    \
  QvResult QvParameterRepository::GetParameter(uint32_t aID, aType& aValue) const {                    \
    return GetParameterByIndex(GetIndex(aID), aValue);                                                 \
  }

QV_TYPED_ACCESSORS(float, double)
QV_TYPED_ACCESSORS(uint32_t, int64_t)
QV_TYPED_ACCESSORS(int32_t, int64_t)
QV_TYPED_ACCESSORS(uint16_t, int64_t)
QV_TYPED_ACCESSORS(int16_t, int64_t)
QV_TYPED_ACCESSORS(uint8_t, int64_t)
QV_TYPED_ACCESSORS(char, int64_t)

// A bool has writes only; its reads are in the header.
QvResult QvParameterRepository::SetParameterByIndex(uint32_t aIndex, bool aValue, bool aTestOnly) {
  // The bool becomes the int64_t 1 or 0 and selects the integer overload, so this does not call
  // itself. The range applies as usual: true is refused where the range is 5 to 10.
  return SetParameterByIndex(aIndex, Widen(aValue), aTestOnly);
}
QvResult QvParameterRepository::SetParameter(const QvString& aName, bool aValue, bool aTestOnly) {
  return SetParameter(aName, Widen(aValue), aTestOnly);
}
QvResult QvParameterRepository::SetParameter(uint32_t aID, bool aValue, bool aTestOnly) {
  return SetParameter(aID, Widen(aValue), aTestOnly);
}

// Callbacks and hooks.

QvResult QvParameterRepository::ApplyChanges() { return QV_RESULT_OK; }

QvParameterCallback QvParameterRepository::RegisterCallback(uint32_t aCallbackID,
                                                            QvParameterCallback aCallback, void* aContext) {
  QV_ASSERT(aCallbackID < QV_PARAMETER_CALLBACK_QTY);
  // Valid identifiers are indexes into mCallbacks. Null is returned here and also when nothing was
  // registered before; only this case records a failure.
  if (aCallbackID >= QV_PARAMETER_CALLBACK_QTY) {
    QV_FAIL(this, "Invalid callback ID!", QV_RESULT_INVALID_ARGUMENT);
    return nullptr;
  }
  QvParameterRepositoryInternal::Callback& lCallback = mInternal->mCallbacks[aCallbackID];
  // The old function is returned so that a caller can put it back later. Its context is
  // overwritten below, so fetch that with GetCallbackContext before registering.
  QvParameterCallback lPrevious = lCallback.mFunction;
  lCallback.mFunction = aCallback;
  // Registering null removes the callback and drops its context too. The context is just a stored
  // pointer: the caller keeps it alive while registered and frees it.
  lCallback.mContext = aCallback != nullptr ? aContext : nullptr;
  return lPrevious;
}

QvParameterCallback QvParameterRepository::GetCallback(uint32_t aCallbackID) const {
  QV_ASSERT(aCallbackID < QV_PARAMETER_CALLBACK_QTY);
  if (aCallbackID >= QV_PARAMETER_CALLBACK_QTY) {
    QV_FAIL(this, "Invalid callback ID!", QV_RESULT_INVALID_ARGUMENT);
    return nullptr;
  }
  return mInternal->mCallbacks[aCallbackID].mFunction;
}

void* QvParameterRepository::GetCallbackContext(uint32_t aCallbackID) const {
  // Unlike GetCallback, an invalid identifier gives null with no assertion and no recorded
  // failure. Null is also the answer for a callback registered without a context.
  if (aCallbackID >= QV_PARAMETER_CALLBACK_QTY) return nullptr;
  return mInternal->mCallbacks[aCallbackID].mContext;
}

// The default hooks accept everything, which lets the registered callback run next. A derived
// class overrides this one to refuse a read or to refresh the value first.
QvResult QvParameterRepository::OnParameterGet(uint32_t, uint32_t, const QvString&) { return QV_RESULT_OK; }

// An override that answers anything but OK stops the write before it is stored. It is called for
// test-only writes as well, so it should look at the flag before causing side effects.
QvResult QvParameterRepository::OnParameterSet(uint32_t, uint32_t, const QvString&, bool, const QvString&,
                                               int64_t, double) {
  return QV_RESULT_OK;
}

// Runs after the store and only for a changed value, so an override can react to the new value but
// cannot prevent it.
QvResult QvParameterRepository::OnParameterChanged(uint32_t, uint32_t, const QvString&, const QvString&,
                                                   int64_t, double) {
  return QV_RESULT_OK;
}
