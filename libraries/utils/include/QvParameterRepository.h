// QvParameterRepository: a named set of typed parameters that a derived class declares and that users
// read and write by identifier, index or name through hooks and user callbacks; and its flat functions.
#pragma once

#include "QvResult.h"
#include "QvTypes.h"

#ifdef __cplusplus
enum : uint32_t {
#else
enum {  // C has no typed enumerations
#endif
  // Parameter types. Types 5 to 11 behave as the integer, type 12 as the floating type with float limits.
  QV_PARAMETER_STRING = 0,
  QV_PARAMETER_INTEGER = 1,
  QV_PARAMETER_FLOATING_POINT = 2,
  QV_PARAMETER_BOOL = 3,
  QV_PARAMETER_ENUM = 4,
  QV_PARAMETER_INTEGER_5 = 5,
  QV_PARAMETER_INTEGER_6 = 6,
  QV_PARAMETER_INTEGER_7 = 7,
  QV_PARAMETER_INTEGER_8 = 8,
  QV_PARAMETER_INTEGER_9 = 9,
  QV_PARAMETER_INTEGER_10 = 10,
  QV_PARAMETER_INTEGER_11 = 11,
  QV_PARAMETER_FLOAT = 12,
  QV_PARAMETER_INVALID = 13,

  // Attribute bits; a new parameter has QV_PARAMETER_ATTRIBUTE_PERSISTENT alone.
  QV_PARAMETER_ATTRIBUTE_READ_ONLY = 0x1,
  QV_PARAMETER_ATTRIBUTE_HIDDEN = 0x2,
  QV_PARAMETER_ATTRIBUTE_VOLATILE = 0x4,
  QV_PARAMETER_ATTRIBUTE_PERSISTENT = 0x8,
  QV_PARAMETER_ATTRIBUTE_MANDATORY = 0x10,
  QV_PARAMETER_ATTRIBUTE_ADVANCED = 0x20,
  QV_PARAMETER_ATTRIBUTE_40 = 0x40,
  QV_PARAMETER_ATTRIBUTE_MULTILINE = 0x80,
  QV_PARAMETER_ATTRIBUTE_HIGHLIGHTED = 0x100,

  // Callback kinds.
  QV_PARAMETER_CALLBACK_SET = 0,
  QV_PARAMETER_CALLBACK_GET = 1,
  QV_PARAMETER_CALLBACK_CHANGED = 2,
  QV_PARAMETER_CALLBACK_QTY = 3,
};

// Never an identifier: asks for an automatic one at declaration, and answers "not found".
#define QV_PARAMETER_INVALID_VALUE ((uint32_t)0xFFFFFFFFu)

// A user callback: kind, index, identifier, name, context, test-only flag (0 or 1), the value as text,
// 64-bit integer and double. A result other than 0 fails the access with that code. The texts are valid
// only during the call.
typedef uint32_t (*QvParameterCallback)(uint32_t aCallbackID, uint32_t aIndex, uint32_t aID,
                                        const char* aName, void* aContext, int aTestOnly, const char* aValueS,
                                        int64_t aValueI, double aValueD);

#ifdef __cplusplus

#include "QvErrorInfo.h"
#include "QvString.h"

struct QvParameterRepositoryInternal;
struct QvParameterEntry;

// A "long" is 32 bits wide in the kit's interfaces, like an "int", so one int32_t (uint32_t) accessor
// serves both. The repository has no lock: callers serialise the operations on one repository.
class QV_EXPORT QvParameterRepository : public QvErrorInterface {
 public:
  QvParameterRepository(const QvString& aName, uint32_t aID);
  QvParameterRepository(const QvParameterRepository&) = delete;
  QvParameterRepository& operator=(const QvParameterRepository&) = delete;
  ~QvParameterRepository() override;

  virtual const QvString& GetName() const;
  virtual uint32_t GetID() const;
  virtual uint32_t GetParameterCount() const;

  virtual bool HasParameter(const QvString& aName) const;
  virtual bool HasParameter(uint32_t aID) const;
  virtual uint32_t GetIndex(uint32_t aID) const;
  virtual uint32_t GetIndex(const QvString& aName) const;
  virtual uint32_t GetIdentifier(const QvString& aName) const;
  virtual uint32_t GetIdentifier(uint32_t aIndex) const;
  virtual uint32_t GetParameterTypeByIndex(uint32_t aIndex) const;
  virtual uint32_t GetParameterType(const QvString& aName) const;
  virtual uint32_t GetParameterType(uint32_t aID) const;

  virtual const QvString& GetParameterNameByIndex(uint32_t aIndex) const;
  virtual const QvString& GetParameterName(uint32_t aID) const;
  virtual const QvString& GetParameterDescriptionByIndex(uint32_t aIndex) const;
  virtual const QvString& GetParameterDescription(const QvString& aName) const;
  virtual const QvString& GetParameterDescription(uint32_t aID) const;

  virtual QvResult GetParameterRangeByIndex(uint32_t aIndex, double& aMinValue, double& aMaxValue) const;
  virtual QvResult GetParameterRangeByIndex(uint32_t aIndex, int64_t& aMinValue, int64_t& aMaxValue) const;
  virtual QvResult GetParameterRange(const QvString& aName, double& aMinValue, double& aMaxValue) const;
  virtual QvResult GetParameterRange(uint32_t aID, double& aMinValue, double& aMaxValue) const;
  virtual QvResult GetParameterRange(const QvString& aName, int64_t& aMinValue, int64_t& aMaxValue) const;
  virtual QvResult GetParameterRange(uint32_t aID, int64_t& aMinValue, int64_t& aMaxValue) const;

  virtual uint32_t GetAttributesByIndex(uint32_t aIndex) const;
  virtual uint32_t GetAttributes(const QvString& aName) const;
  virtual uint32_t GetAttributes(uint32_t aID) const;

 protected:
  virtual QvResult SetAttributesByIndex(uint32_t aIndex, uint32_t aAttributes);
  virtual QvResult SetAttributes(const QvString& aName, uint32_t aAttributes);
  virtual QvResult SetAttributes(uint32_t aID, uint32_t aAttributes);

 public:
  virtual bool HasParameterChangedByIndex(uint32_t aIndex) const;
  virtual bool HasParameterChanged(const QvString& aName) const;
  virtual bool HasParameterChanged(uint32_t aID) const;

  virtual QvResult GetDefaultByIndex(uint32_t aIndex, double& aValue) const;
  virtual QvResult GetDefaultByIndex(uint32_t aIndex, int64_t& aValue) const;
  virtual QvResult GetDefaultByIndex(uint32_t aIndex, QvString& aValue) const;
  virtual QvResult GetDefault(const QvString& aName, double& aValue) const;
  virtual QvResult GetDefault(uint32_t aID, double& aValue) const;
  virtual QvResult GetDefault(const QvString& aName, int64_t& aValue) const;
  virtual QvResult GetDefault(uint32_t aID, int64_t& aValue) const;
  virtual QvResult GetDefault(const QvString& aName, QvString& aValue) const;
  virtual QvResult GetDefault(uint32_t aID, QvString& aValue) const;

 protected:
  // aID QV_PARAMETER_INVALID_VALUE asks for an automatic identifier. Integer parameters are declared
  // through the 64-bit form only: a signed 32-bit value sign-extends into it, and an unsigned one keeps
  // its value (a 32-bit signed form beside it would read a maximum of 0xFFFFFFFF as -1).
  virtual QvResult AddParameter(const QvString& aName, uint32_t aType, double aMinValue, double aMaxValue,
                                uint32_t aID, double aDefault);
  virtual QvResult AddParameter(const QvString& aName, uint32_t aType, int64_t aMinValue, int64_t aMaxValue,
                                uint32_t aID, int64_t aDefault);
  virtual QvResult AddParameter(const QvString& aName, uint32_t aType, uint32_t aID,
                                const QvString& aDefault);

  virtual QvResult RemoveParameterByIndex(uint32_t aIndex);
  virtual QvResult RemoveParameter(const QvString& aName);
  virtual QvResult RemoveParameter(uint32_t aID);

  virtual QvResult SetParameterRangeByIndex(uint32_t aIndex, double aMinValue, double aMaxValue);
  virtual QvResult SetParameterRangeByIndex(uint32_t aIndex, int64_t aMinValue, int64_t aMaxValue);
  virtual QvResult SetParameterRange(const QvString& aName, double aMinValue, double aMaxValue);
  virtual QvResult SetParameterRange(uint32_t aID, double aMinValue, double aMaxValue);
  virtual QvResult SetParameterRange(const QvString& aName, int64_t aMinValue, int64_t aMaxValue);
  virtual QvResult SetParameterRange(uint32_t aID, int64_t aMinValue, int64_t aMaxValue);

  virtual QvResult AddEnumParameterValueByIndex(uint32_t aIndex, const QvString& aValue);
  virtual QvResult AddEnumParameterValue(const QvString& aName, const QvString& aValue);
  virtual QvResult AddEnumParameterValue(uint32_t aID, const QvString& aValue);

  virtual QvResult ReplaceEnumParameterValueByIndex(uint32_t aIndex, int64_t aValueIndex,
                                                    const QvString& aValue);
  virtual QvResult ReplaceEnumParameterValue(const QvString& aName, int64_t aValueIndex,
                                             const QvString& aValue);
  virtual QvResult ReplaceEnumParameterValue(uint32_t aID, int64_t aValueIndex, const QvString& aValue);

  virtual QvResult SetParameterDescriptionByIndex(uint32_t aIndex, const QvString& aDescription);
  virtual QvResult SetParameterDescription(const QvString& aName, const QvString& aDescription);
  virtual QvResult SetParameterDescription(uint32_t aID, const QvString& aDescription);
  // Sets the descriptions that an XML file gives for this repository's parameters: the "parameter"
  // elements (identifier in "id" as "%X") of the root's first "repository" element whose "id" is
  // aRepositoryID as "%X" (QV_PARAMETER_INVALID_VALUE: GetID()). Undescribed parameters keep theirs.
  virtual QvResult LoadParameterDescription(const QvString& aFileName,
                                            uint32_t aRepositoryID = QV_PARAMETER_INVALID_VALUE);

 public:
  // Writes. The test-only flag runs every check but the read-only one, and the set hook and callback,
  // and stores nothing.
  virtual QvResult SetParameterByIndex(uint32_t aIndex, bool aValue, bool aTestOnly = false);
  virtual QvResult SetParameterByIndex(uint32_t aIndex, float aValue, bool aTestOnly = false);
  virtual QvResult SetParameterByIndex(uint32_t aIndex, uint32_t aValue, bool aTestOnly = false);
  virtual QvResult SetParameterByIndex(uint32_t aIndex, int32_t aValue, bool aTestOnly = false);
  virtual QvResult SetParameterByIndex(uint32_t aIndex, uint16_t aValue, bool aTestOnly = false);
  virtual QvResult SetParameterByIndex(uint32_t aIndex, int16_t aValue, bool aTestOnly = false);
  virtual QvResult SetParameterByIndex(uint32_t aIndex, uint8_t aValue, bool aTestOnly = false);
  virtual QvResult SetParameterByIndex(uint32_t aIndex, char aValue, bool aTestOnly = false);
  virtual QvResult SetParameterByIndex(uint32_t aIndex, double aValue, bool aTestOnly = false);
  virtual QvResult SetParameterByIndex(uint32_t aIndex, int64_t aValue, bool aTestOnly = false);
  virtual QvResult SetParameterByIndex(uint32_t aIndex, const QvString& aValue, bool aTestOnly = false);

  virtual QvResult SetParameter(const QvString& aName, bool aValue, bool aTestOnly = false);
  virtual QvResult SetParameter(uint32_t aID, bool aValue, bool aTestOnly = false);
  virtual QvResult SetParameter(const QvString& aName, float aValue, bool aTestOnly = false);
  virtual QvResult SetParameter(uint32_t aID, float aValue, bool aTestOnly = false);
  virtual QvResult SetParameter(const QvString& aName, uint32_t aValue, bool aTestOnly = false);
  virtual QvResult SetParameter(uint32_t aID, uint32_t aValue, bool aTestOnly = false);
  virtual QvResult SetParameter(const QvString& aName, int32_t aValue, bool aTestOnly = false);
  virtual QvResult SetParameter(uint32_t aID, int32_t aValue, bool aTestOnly = false);
  virtual QvResult SetParameter(const QvString& aName, uint16_t aValue, bool aTestOnly = false);
  virtual QvResult SetParameter(uint32_t aID, uint16_t aValue, bool aTestOnly = false);
  virtual QvResult SetParameter(const QvString& aName, int16_t aValue, bool aTestOnly = false);
  virtual QvResult SetParameter(uint32_t aID, int16_t aValue, bool aTestOnly = false);
  virtual QvResult SetParameter(const QvString& aName, uint8_t aValue, bool aTestOnly = false);
  virtual QvResult SetParameter(uint32_t aID, uint8_t aValue, bool aTestOnly = false);
  virtual QvResult SetParameter(const QvString& aName, char aValue, bool aTestOnly = false);
  virtual QvResult SetParameter(uint32_t aID, char aValue, bool aTestOnly = false);
  virtual QvResult SetParameter(const QvString& aName, double aValue, bool aTestOnly = false);
  virtual QvResult SetParameter(uint32_t aID, double aValue, bool aTestOnly = false);
  virtual QvResult SetParameter(const QvString& aName, int64_t aValue, bool aTestOnly = false);
  virtual QvResult SetParameter(uint32_t aID, int64_t aValue, bool aTestOnly = false);
  virtual QvResult SetParameter(const QvString& aName, const QvString& aValue, bool aTestOnly = false);
  virtual QvResult SetParameter(uint32_t aID, const QvString& aValue, bool aTestOnly = false);

  // A literal text would otherwise be taken for a bool.
  QvResult SetParameterByIndex(uint32_t aIndex, const char* aValue, bool aTestOnly = false) {
    return SetParameterByIndex(aIndex, QvString(aValue), aTestOnly);
  }
  QvResult SetParameter(const QvString& aName, const char* aValue, bool aTestOnly = false) {
    return SetParameter(aName, QvString(aValue), aTestOnly);
  }
  QvResult SetParameter(uint32_t aID, const char* aValue, bool aTestOnly = false) {
    return SetParameter(aID, QvString(aValue), aTestOnly);
  }

  // Reads. A failed read leaves the output untouched.
  virtual QvResult GetParameterByIndex(uint32_t aIndex, float& aValue) const;
  virtual QvResult GetParameterByIndex(uint32_t aIndex, uint32_t& aValue) const;
  virtual QvResult GetParameterByIndex(uint32_t aIndex, int32_t& aValue) const;
  virtual QvResult GetParameterByIndex(uint32_t aIndex, uint16_t& aValue) const;
  virtual QvResult GetParameterByIndex(uint32_t aIndex, int16_t& aValue) const;
  virtual QvResult GetParameterByIndex(uint32_t aIndex, uint8_t& aValue) const;
  virtual QvResult GetParameterByIndex(uint32_t aIndex, char& aValue) const;
  virtual QvResult GetParameterByIndex(uint32_t aIndex, double& aValue) const;
  virtual QvResult GetParameterByIndex(uint32_t aIndex, int64_t& aValue) const;
  virtual QvResult GetParameterByIndex(uint32_t aIndex, QvString& aValue) const;

  virtual QvResult GetParameter(const QvString& aName, float& aValue) const;
  virtual QvResult GetParameter(uint32_t aID, float& aValue) const;
  virtual QvResult GetParameter(const QvString& aName, uint32_t& aValue) const;
  virtual QvResult GetParameter(uint32_t aID, uint32_t& aValue) const;
  virtual QvResult GetParameter(const QvString& aName, int32_t& aValue) const;
  virtual QvResult GetParameter(uint32_t aID, int32_t& aValue) const;
  virtual QvResult GetParameter(const QvString& aName, uint16_t& aValue) const;
  virtual QvResult GetParameter(uint32_t aID, uint16_t& aValue) const;
  virtual QvResult GetParameter(const QvString& aName, int16_t& aValue) const;
  virtual QvResult GetParameter(uint32_t aID, int16_t& aValue) const;
  virtual QvResult GetParameter(const QvString& aName, uint8_t& aValue) const;
  virtual QvResult GetParameter(uint32_t aID, uint8_t& aValue) const;
  virtual QvResult GetParameter(const QvString& aName, char& aValue) const;
  virtual QvResult GetParameter(uint32_t aID, char& aValue) const;
  virtual QvResult GetParameter(const QvString& aName, double& aValue) const;
  virtual QvResult GetParameter(uint32_t aID, double& aValue) const;
  virtual QvResult GetParameter(const QvString& aName, int64_t& aValue) const;
  virtual QvResult GetParameter(uint32_t aID, int64_t& aValue) const;
  virtual QvResult GetParameter(const QvString& aName, QvString& aValue) const;
  virtual QvResult GetParameter(uint32_t aID, QvString& aValue) const;

  virtual QvResult GetEnumParameterValueByIndex(uint32_t aIndex, int64_t aValueIndex, QvString& aValue) const;
  virtual QvResult GetEnumParameterValue(const QvString& aName, int64_t aValueIndex, QvString& aValue) const;
  virtual QvResult GetEnumParameterValue(uint32_t aID, int64_t aValueIndex, QvString& aValue) const;
  // The same read, aNamed telling whether the position names a text: the range may reach beyond the
  // texts (declared before they were added), and such a position leaves aValue as it was.
  QvResult GetEnumParameterValueByIndex(uint32_t aIndex, int64_t aValueIndex, QvString& aValue,
                                        bool& aNamed) const;
  QvResult GetEnumParameterValue(const QvString& aName, int64_t aValueIndex, QvString& aValue,
                                 bool& aNamed) const;
  QvResult GetEnumParameterValue(uint32_t aID, int64_t aValueIndex, QvString& aValue, bool& aNamed) const;

  virtual QvResult FindEnumValueByIndex(uint32_t aIndex, const QvString& aValue, int64_t& aPosition) const;
  virtual QvResult FindEnumValue(const QvString& aName, const QvString& aValue, int64_t& aPosition) const;
  virtual QvResult FindEnumValue(uint32_t aID, const QvString& aValue, int64_t& aPosition) const;

  // The base has nothing to apply; classes that mirror a device write all their values here.
  virtual QvResult ApplyChanges();
  // Returns the callback registered before for that kind.
  virtual QvParameterCallback RegisterCallback(uint32_t aCallbackID, QvParameterCallback aCallback,
                                               void* aContext);
  virtual QvParameterCallback GetCallback(uint32_t aCallbackID) const;
  // The context registered with the callback of that kind: an owner that shares one function among
  // several objects tells by it whether the registered callback is still its own.
  void* GetCallbackContext(uint32_t aCallbackID) const;

 protected:
  // Hooks of the derived class, called before the user callback of the same kind. A hook that fails
  // records its own message first: the dispatch records nothing for it.
  virtual QvResult OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName);
  virtual QvResult OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                                  const QvString& aValueS, int64_t aValueI, double aValueD);
  virtual QvResult OnParameterChanged(uint32_t aIndex, uint32_t aID, const QvString& aName,
                                      const QvString& aValueS, int64_t aValueI, double aValueD);

 public:
  static bool IsString(uint32_t aType);
  static bool IsInteger(uint32_t aType);
  static bool IsFloatingPoint(uint32_t aType);
  // Copies the values of the parameters that both have (same identifier and type); always 0.
  static uint32_t Copy(QvParameterRepository& aTarget, const QvParameterRepository& aSource);

  // Header operations, built only on the virtual operations above.

  bool IsReadOnlyByIndex(uint32_t aIndex) const {
    return HasAttribute(aIndex, QV_PARAMETER_ATTRIBUTE_READ_ONLY);
  }
  bool IsHiddenByIndex(uint32_t aIndex) const { return HasAttribute(aIndex, QV_PARAMETER_ATTRIBUTE_HIDDEN); }
  bool IsVolatileByIndex(uint32_t aIndex) const {
    return HasAttribute(aIndex, QV_PARAMETER_ATTRIBUTE_VOLATILE);
  }
  bool IsPersistentByIndex(uint32_t aIndex) const {
    return HasAttribute(aIndex, QV_PARAMETER_ATTRIBUTE_PERSISTENT);
  }
  bool IsMandatoryByIndex(uint32_t aIndex) const {
    return HasAttribute(aIndex, QV_PARAMETER_ATTRIBUTE_MANDATORY);
  }
  bool IsAdvancedByIndex(uint32_t aIndex) const {
    return HasAttribute(aIndex, QV_PARAMETER_ATTRIBUTE_ADVANCED);
  }
  bool IsMultiLineByIndex(uint32_t aIndex) const {
    return HasAttribute(aIndex, QV_PARAMETER_ATTRIBUTE_MULTILINE);
  }
  bool IsHighlightedByIndex(uint32_t aIndex) const {
    return HasAttribute(aIndex, QV_PARAMETER_ATTRIBUTE_HIGHLIGHTED);
  }

  QvResult SetReadOnlyByIndex(uint32_t aIndex, bool aOn) { return SetAttributeBit(aIndex, 0x1, aOn); }
  QvResult SetHiddenByIndex(uint32_t aIndex, bool aOn) { return SetAttributeBit(aIndex, 0x2, aOn); }
  QvResult SetVolatileByIndex(uint32_t aIndex, bool aOn) { return SetAttributeBit(aIndex, 0x4, aOn); }
  QvResult SetPersistentByIndex(uint32_t aIndex, bool aOn) { return SetAttributeBit(aIndex, 0x8, aOn); }
  QvResult SetMandatoryByIndex(uint32_t aIndex, bool aOn) { return SetAttributeBit(aIndex, 0x10, aOn); }
  QvResult SetAdvancedByIndex(uint32_t aIndex, bool aOn) { return SetAttributeBit(aIndex, 0x20, aOn); }
  QvResult SetAttribute40ByIndex(uint32_t aIndex, bool aOn) { return SetAttributeBit(aIndex, 0x40, aOn); }
  QvResult SetReadOnly(uint32_t aID, bool aOn) { return SetReadOnlyByIndex(GetIndex(aID), aOn); }
  QvResult SetHidden(uint32_t aID, bool aOn) { return SetHiddenByIndex(GetIndex(aID), aOn); }
  QvResult SetVolatile(uint32_t aID, bool aOn) { return SetVolatileByIndex(GetIndex(aID), aOn); }
  QvResult SetPersistent(uint32_t aID, bool aOn) { return SetPersistentByIndex(GetIndex(aID), aOn); }
  QvResult SetMandatory(uint32_t aID, bool aOn) { return SetMandatoryByIndex(GetIndex(aID), aOn); }
  QvResult SetAdvanced(uint32_t aID, bool aOn) { return SetAdvancedByIndex(GetIndex(aID), aOn); }
  QvResult SetAttribute40(uint32_t aID, bool aOn) { return SetAttribute40ByIndex(GetIndex(aID), aOn); }

  // Boolean reads give the 64-bit read's result; the getters after them report no failure, as callers
  // use them on parameters that exist and have the type.
  QvResult GetParameterByIndex(uint32_t aIndex, bool& aValue) const {
    int64_t lValue = 0;
    QvResult lResult = GetParameterByIndex(aIndex, lValue);
    if (lResult == QV_RESULT_OK) aValue = (lValue != 0);
    return lResult;
  }
  QvResult GetParameter(uint32_t aID, bool& aValue) const {
    return GetParameterByIndex(GetIndex(aID), aValue);
  }
  bool GetParameterBool(uint32_t aID) const { return GetParameterBoolByIndex(GetIndex(aID)); }
  bool GetParameterBoolByIndex(uint32_t aIndex) const {
    int64_t lValue = 0;
    GetParameterByIndex(aIndex, lValue);
    return lValue != 0;
  }
  uint32_t GetParameterInt(uint32_t aID) const { return GetParameterIntByIndex(GetIndex(aID)); }
  uint32_t GetParameterIntByIndex(uint32_t aIndex) const {
    int64_t lValue = 0;
    GetParameterByIndex(aIndex, lValue);
    return static_cast<uint32_t>(lValue);
  }
  double GetParameterDouble(uint32_t aID) const { return GetParameterDoubleByIndex(GetIndex(aID)); }
  double GetParameterDoubleByIndex(uint32_t aIndex) const {
    double lValue = 0.0;
    GetParameterByIndex(aIndex, lValue);
    return lValue;
  }
  QvString GetParameterString(uint32_t aID) const {
    QvString lValue;
    GetParameterByIndex(GetIndex(aID), lValue);
    return lValue;
  }

 private:
  bool HasAttribute(uint32_t aIndex, uint32_t aBit) const {
    return (GetAttributesByIndex(aIndex) & aBit) != 0;
  }
  QvResult SetAttributeBit(uint32_t aIndex, uint32_t aBit, bool aOn) {
    uint32_t lAttributes = GetAttributesByIndex(aIndex);
    return SetAttributesByIndex(aIndex, aOn ? (lAttributes | aBit) : (lAttributes & ~aBit));
  }
  // The entry at aIndex; null after recording 25 when there is none.
  QvParameterEntry* EntryAt(uint32_t aIndex) const;
  // The entry with identifier aID after hooks and callbacks ran (they may add or remove parameters).
  QvParameterEntry* EntryAfterDispatch(uint32_t aID) const;
  // Index, type and (for writes) read-only checks of a value access; records its failure.
  QvResult CheckAccess(uint32_t aIndex, bool (*aIsType)(uint32_t), const char* aTypeMessage, bool aWrite,
                       bool aTestOnly) const;
  // The get dispatch of a read; aParameter is the entry to copy out from when it succeeds.
  QvResult BeginRead(uint32_t aIndex, QvParameterEntry*& aParameter) const;
  // The set dispatch of a checked write, then the store (aStore tells whether the value changed) and
  // the changed dispatch.
  QvResult FinishWrite(uint32_t aIndex, bool aTestOnly, const QvString& aValueS, int64_t aValueI,
                       double aValueD, bool (*aStore)(QvParameterEntry&, const QvString&, int64_t, double));
  // Runs the hook of a kind, then its user callback, unless a hook or callback is already running.
  QvResult Dispatch(uint32_t aKind, uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                    const QvString& aValueS, int64_t aValueI, double aValueD) const;

  QvParameterRepositoryInternal* mInternal;
};

#endif  // __cplusplus

// Flat interface. The handle is the object made by QvParameterRepository_Init; texts come back into the
// caller's buffer, which must hold the text and its terminating zero (else 4, buffer untouched).
QV_FLAT void* QvParameterRepository_Init(const char* aName, uint32_t aID) QV_NOEXCEPT;
QV_FLAT void QvParameterRepository_Destroy(void* aHandle) QV_NOEXCEPT;
QV_FLAT bool QvParameterRepository_IsString(uint32_t aType) QV_NOEXCEPT;
QV_FLAT bool QvParameterRepository_IsInteger(uint32_t aType) QV_NOEXCEPT;
QV_FLAT bool QvParameterRepository_IsFloatingPoint(uint32_t aType) QV_NOEXCEPT;
QV_FLAT const char* QvParameterRepository_GetName(void* aHandle) QV_NOEXCEPT;
QV_FLAT uint32_t QvParameterRepository_GetID(void* aHandle) QV_NOEXCEPT;
QV_FLAT uint32_t QvParameterRepository_GetParameterCount(void* aHandle) QV_NOEXCEPT;
QV_FLAT bool QvParameterRepository_HasParameterByID(void* aHandle, uint32_t aID) QV_NOEXCEPT;
QV_FLAT bool QvParameterRepository_HasParameterNyName(void* aHandle, const char* aName) QV_NOEXCEPT;
QV_FLAT uint32_t QvParameterRepository_GetIndexByID(void* aHandle, uint32_t aID) QV_NOEXCEPT;
QV_FLAT uint32_t QvParameterRepository_GetIndexByName(void* aHandle, const char* aName) QV_NOEXCEPT;
QV_FLAT uint32_t QvParameterRepository_GetIdentifierByIndex(void* aHandle, uint32_t aIndex) QV_NOEXCEPT;
QV_FLAT uint32_t QvParameterRepository_GetParameterTypeByIndex(void* aHandle, uint32_t aIndex) QV_NOEXCEPT;
QV_FLAT uint32_t QvParameterRepository_GetParameterTypeByID(void* aHandle, uint32_t aID) QV_NOEXCEPT;
QV_FLAT const char* QvParameterRepository_GetParameterNameByIndex(void* aHandle, uint32_t aIndex) QV_NOEXCEPT;
QV_FLAT const char* QvParameterRepository_GetParameterDescriptionByIndex(void* aHandle,
                                                                         uint32_t aIndex) QV_NOEXCEPT;
QV_FLAT const char* QvParameterRepository_GetParameterDescriptionByID(void* aHandle,
                                                                      uint32_t aID) QV_NOEXCEPT;
QV_FLAT const char* QvParameterRepository_GetParameterDescriptionByName(void* aHandle,
                                                                        const char* aName) QV_NOEXCEPT;

// The functions by index, by identifier and by name of one operation, with the arguments that follow
// the key.
#define QV_PARAMETER_FLAT_FORMS(aResult, aOperation, ...)                                                   \
  QV_FLAT aResult QvParameterRepository_##aOperation##ByIndex(void* aHandle, uint32_t aIndex, __VA_ARGS__)  \
      QV_NOEXCEPT;                                                                                          \
  QV_FLAT aResult QvParameterRepository_##aOperation##ByID(void* aHandle, uint32_t aID, __VA_ARGS__)        \
      QV_NOEXCEPT;                                                                                          \
  QV_FLAT aResult QvParameterRepository_##aOperation##ByName(void* aHandle, const char* aName, __VA_ARGS__) \
      QV_NOEXCEPT;

QV_PARAMETER_FLAT_FORMS(QvResult, GetParameterRangeInt, int64_t* aMinValue, int64_t* aMaxValue)
QV_PARAMETER_FLAT_FORMS(QvResult, GetParameterRangeDouble, double* aMinValue, double* aMaxValue)
QV_PARAMETER_FLAT_FORMS(QvResult, GetDefaultString, char* aBuffer, uint32_t aBufferSize)
QV_PARAMETER_FLAT_FORMS(QvResult, GetDefaultInt, int64_t* aValue)
QV_PARAMETER_FLAT_FORMS(QvResult, GetDefaultDouble, double* aValue)
QV_PARAMETER_FLAT_FORMS(QvResult, SetParameterString, const char* aValue, int aTestOnly)
QV_PARAMETER_FLAT_FORMS(QvResult, GetParameterString, char* aBuffer, uint32_t aBufferSize)
QV_PARAMETER_FLAT_FORMS(QvResult, SetParameterInt, int64_t aValue, int aTestOnly)
QV_PARAMETER_FLAT_FORMS(QvResult, GetParameterInt, int64_t* aValue)
QV_PARAMETER_FLAT_FORMS(QvResult, SetParameterDouble, double aValue, int aTestOnly)
QV_PARAMETER_FLAT_FORMS(QvResult, GetParameterDouble, double* aValue)
QV_PARAMETER_FLAT_FORMS(QvResult, GetEnumParameterValue, int64_t aValueIndex, char* aBuffer,
                        uint32_t aBufferSize)
QV_PARAMETER_FLAT_FORMS(QvResult, FindEnumValue, const char* aValue, int64_t* aPosition)
#undef QV_PARAMETER_FLAT_FORMS

// Without arguments after the key.
QV_FLAT bool QvParameterRepository_HasParameterChangedByIndex(void* aHandle, uint32_t aIndex) QV_NOEXCEPT;
QV_FLAT bool QvParameterRepository_HasParameterChangedByID(void* aHandle, uint32_t aID) QV_NOEXCEPT;
QV_FLAT bool QvParameterRepository_HasParameterChangedByName(void* aHandle, const char* aName) QV_NOEXCEPT;
// The attribute word, 0xFFFFFFFF for an unknown parameter, 18 for a null handle.
QV_FLAT uint32_t QvParameterRepository_GetAttributesByIndex(void* aHandle, uint32_t aIndex) QV_NOEXCEPT;
QV_FLAT uint32_t QvParameterRepository_GetAttributesByID(void* aHandle, uint32_t aID) QV_NOEXCEPT;
QV_FLAT uint32_t QvParameterRepository_GetAttributesByName(void* aHandle, const char* aName) QV_NOEXCEPT;

// Both handles are needed: a null one gives QV_RESULT_INVALID_ARGUMENT.
QV_FLAT uint32_t QvParameterRepository_Copy(void* aTarget, void* aSource) QV_NOEXCEPT;
QV_FLAT QvParameterCallback QvParameterRepository_RegisterCallback(void* aHandle, uint32_t aCallbackID,
                                                                   QvParameterCallback aCallback,
                                                                   void* aContext) QV_NOEXCEPT;
QV_FLAT QvParameterCallback QvParameterRepository_GetCallback(void* aHandle,
                                                              uint32_t aCallbackID) QV_NOEXCEPT;
