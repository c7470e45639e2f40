// QvPersistentRepository: the parameter XML that every configuration file is built of; element names
// made from repository and parameter names, saving at the cursor and loading back.
#include "QvPersistentRepository.h"
#include "XmlText.h"

#include <libxml/chvalid.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <type_traits>

#include "QvXMLDocument.h"
#include "XMLCursorKeeper.h"

struct QvPersistentRepositoryInternal : public QvObject {
  bool mGroupParametersInXML = true;
};

namespace {

const QvString kIdAttribute("id");
const QvString kValueAttribute("value");

// A repository with this identifier writes its group element without "id" and is found by name alone.
constexpr uint32_t kNoIdentifier = QV_PARAMETER_INVALID;

QvString IdText(uint32_t aID) {
  char lText[16];
  snprintf(lText, sizeof(lText), "%u", unsigned(aID));
  return QvString(lText);
}

// '#', '&', CR and LF cannot be converted; ' ', '\' and '/' become '_', '(' and ')' go, A to Z become
// lower case, everything else stays.
bool MakeXMLFriendly(const QvString& aName, QvString& aElementName) {
  std::string lText;
  const char* lName = aName.data_ascii();
  for (unsigned int i = 0; i < aName.length(); ++i) {
    char lChar = lName[i];
    if (lChar == '#' || lChar == '&' || lChar == '\r' || lChar == '\n') return false;
    if (lChar == ' ' || lChar == '\\' || lChar == '/') {
      lText += '_';
    } else if (lChar == '(' || lChar == ')') {
      continue;
    } else if (lChar >= 'A' && lChar <= 'Z') {
      lText += char(lChar - 'A' + 'a');
    } else {
      lText += lChar;
    }
  }
  aElementName = QvString(lText.data(), unsigned(lText.size()));
  return true;
}

// Whether XML can hold the text: UTF-8 of characters that XML allows. The writer passes anything else
// through, and the file it writes can then no longer be read at all.
bool IsXMLText(const QvString& aText) { return ::IsXMLText(aText.data_ascii(), aText.length()); }

// What the conversion leaves may still be no element name ("2d_mode", "gain_<db>"): written as it is,
// it would make the whole file unreadable, so such a name fails like one that cannot be converted.
bool IsElementName(const QvString& aElementName) {
  return IsXMLText(aElementName) && IsXMLName(aElementName.c_str());
}

// Records 18 with the message aFormat made with the name in place of its "%s".
QvResult NamedFailure(const QvErrorInterface& aRepository, const char* aFormat, const QvString& aName) {
  int lLength = snprintf(nullptr, 0, aFormat, aName.c_str());
  std::string lMessage(size_t(std::max(lLength, 0)), '\0');
  snprintf(lMessage.data(), lMessage.size() + 1, aFormat, aName.c_str());
  return QV_FAIL(&aRepository, lMessage.c_str(), QV_RESULT_INVALID_ARGUMENT);
}

// The element name of the repository; aUsed: grouping is on, so the name becomes an element.
QvResult RepositoryElement(const QvParameterRepository& aRepository, bool aUsed, QvString& aElementName) {
  if (!MakeXMLFriendly(aRepository.GetName(), aElementName) || (aUsed && !IsElementName(aElementName))) {
    return NamedFailure(aRepository,
                        "Repository name (\"%s\") could not be converted to a XML friendly name!",
                        aRepository.GetName());
  }
  return QV_RESULT_OK;
}

// The element name of a parameter; every name must convert, those of persistent parameters must also
// be element names.
QvResult ParameterElement(const QvParameterRepository& aRepository, uint32_t aIndex, QvString& aElementName) {
  const QvString& lName = aRepository.GetParameterNameByIndex(aIndex);
  if (!MakeXMLFriendly(lName, aElementName) ||
      (aRepository.IsPersistentByIndex(aIndex) && !IsElementName(aElementName))) {
    return NamedFailure(aRepository, "Parameter name (\"%s\") could not be converted to a XML friendly name!",
                        lName);
  }
  return QV_RESULT_OK;
}

// Every name is checked before the document is touched: a bad name fails the whole save or load
// without deleting an earlier group element or loading half of the parameters.
QvResult CheckNames(const QvParameterRepository& aRepository, bool aGrouped, QvString& aGroupElement) {
  QvResult lResult = RepositoryElement(aRepository, aGrouped, aGroupElement);
  QvString lElementName;
  for (uint32_t i = 0; lResult == QV_RESULT_OK && i < aRepository.GetParameterCount(); ++i) {
    lResult = ParameterElement(aRepository, i, lElementName);
  }
  return lResult;
}

bool HasPersistentParameter(const QvParameterRepository& aRepository) {
  for (uint32_t i = 0; i < aRepository.GetParameterCount(); ++i) {
    if (aRepository.IsPersistentByIndex(i)) return true;
  }
  return false;
}

// Moves to the group element of the repository below the current element.
QvResult GotoGroup(QvXMLDocument& aDocument, const QvString& aElementName, uint32_t aID) {
  return aID == kNoIdentifier ? aDocument.GotoElement(aElementName)
                              : aDocument.GotoElement(aElementName, kIdAttribute, IdText(aID));
}

// Runs aBody with a value of the type through which a parameter of type aType is read and written:
// bool for a boolean when aBoolean (else 64-bit, like the rest of the integer group), double for the
// floating group, text for the others.
template <bool aBoolean, class Body>
QvResult WithValueOfType(uint32_t aType, Body&& aBody) {
  if constexpr (aBoolean) {
    if (aType == QV_PARAMETER_BOOL) return aBody(false);
  }
  if (QvParameterRepository::IsInteger(aType)) return aBody(int64_t(0));
  if (QvParameterRepository::IsFloatingPoint(aType)) return aBody(0.0);
  return aBody(QvString());
}

// The value of one parameter as the text of the current element. A refused read returns its own
// result: a hook may fail without recording anything, and the save must not then pass for a success.
QvResult SaveValue(const QvParameterRepository& aRepository, uint32_t aIndex, QvXMLDocument& aDocument) {
  uint32_t lType = aRepository.GetParameterTypeByIndex(aIndex);
  return WithValueOfType<true>(lType, [&](auto aValue) -> QvResult {
    QvResult lResult = aRepository.GetParameterByIndex(aIndex, aValue);
    if (lResult != QV_RESULT_OK) return lResult;
    if constexpr (std::is_same_v<decltype(aValue), int64_t>) {
      if (lType == QV_PARAMETER_ENUM) {
        // The text is for the reader of the file, loading takes the position: the text is the one
        // the position read names (none: empty), so that the get hook runs once.
        QvString lText;
        bool lNamed = false;
        int64_t lMin = 0, lMax = -1;
        if (aValue >= 0 && aRepository.GetParameterRangeByIndex(aIndex, lMin, lMax) == QV_RESULT_OK &&
            aValue <= lMax)
          aRepository.GetEnumParameterValueByIndex(aIndex, aValue, lText, lNamed);
        aDocument.SetAttribute(kValueAttribute, lText);
      }
    }
    if constexpr (std::is_same_v<decltype(aValue), QvString>) {
      // A text that XML cannot hold (control characters, bytes that are no UTF-8) is refused rather
      // than written into a file that could not be read back.
      if (!IsXMLText(aValue)) {
        return NamedFailure(aRepository, "Value of parameter (\"%s\") cannot be written to XML!",
                            aRepository.GetParameterNameByIndex(aIndex));
      }
    }
    return aDocument.SetValue(aValue) == QV_RESULT_OK ? QV_RESULT_OK : aRepository.SetErrorInfo(aDocument);
  });
}

// The text of the current element, read as the parameter's type and written without the test-only flag;
// an enumeration is loaded by its position, its "value" text is not read.
QvResult LoadValue(QvParameterRepository& aRepository, uint32_t aIndex, QvXMLDocument& aDocument) {
  return WithValueOfType<true>(aRepository.GetParameterTypeByIndex(aIndex), [&](auto aValue) -> QvResult {
    if (aDocument.GetValue(aValue) != QV_RESULT_OK) return aRepository.SetErrorInfo(aDocument);
    return aRepository.SetParameterByIndex(aIndex, aValue, false);
  });
}

// A persistent parameter that the document does not hold goes back to its default.
QvResult ResetToDefault(QvParameterRepository& aRepository, uint32_t aIndex) {
  return WithValueOfType<false>(aRepository.GetParameterTypeByIndex(aIndex), [&](auto aValue) -> QvResult {
    QvResult lResult = aRepository.GetDefaultByIndex(aIndex, aValue);
    return lResult != QV_RESULT_OK ? lResult : aRepository.SetParameterByIndex(aIndex, aValue, false);
  });
}

// Runs the body of a save or a load: nothing happens without a persistent parameter, and every name is
// checked before the body touches the document.
template <class Body>
QvResult WithCheckedNames(const QvParameterRepository& aRepository, bool aGrouped, Body&& aBody) {
  return QvGuard(&aRepository, [&]() -> QvResult {
    if (!HasPersistentParameter(aRepository)) return QV_RESULT_OK;
    QvString lGroupElement;
    QvResult lResult = CheckNames(aRepository, aGrouped, lGroupElement);
    return lResult != QV_RESULT_OK ? lResult : aBody(lGroupElement);
  });
}

}  // namespace

QvPersistentRepository::QvPersistentRepository(const QvString& aName, uint32_t aID)
    : QvParameterRepository(aName, aID), mInternal(QV_NEW QvPersistentRepositoryInternal) {
  if (mInternal == nullptr) throw std::bad_alloc();
}

QvPersistentRepository::~QvPersistentRepository() { delete mInternal; }

QvResult QvPersistentRepository::Copy(QvPersistentRepository& aTarget,
                                      const QvPersistentRepository& aSource) {
  QvResult lResult = QvParameterRepository::Copy(aTarget, aSource);
  if (lResult == QV_RESULT_OK)
    aTarget.mInternal->mGroupParametersInXML = aSource.mInternal->mGroupParametersInXML;
  return lResult;
}

void QvPersistentRepository::GroupParametersInXML(bool aGroup) { mInternal->mGroupParametersInXML = aGroup; }

bool QvPersistentRepository::ParametersAreGroupedInXML() const { return mInternal->mGroupParametersInXML; }

QvResult QvPersistentRepository::SaveToXML(QvXMLDocument& aDocument) const {
  bool lGrouped = mInternal->mGroupParametersInXML;
  return WithCheckedNames(*this, lGrouped, [&](const QvString& aGroupElement) -> QvResult {
    QvResult lResult = QV_RESULT_OK;
    if (lGrouped) {
      // One group element of this repository below E after the save.
      while (GotoGroup(aDocument, aGroupElement, GetID()) == QV_RESULT_OK) {
        if (aDocument.DeleteElement() != QV_RESULT_OK) return SetErrorInfo(aDocument);
      }
      if (aDocument.CreateElement(aGroupElement) != QV_RESULT_OK) return SetErrorInfo(aDocument);
      if (GetID() != kNoIdentifier && aDocument.SetAttribute(kIdAttribute, IdText(GetID())) != QV_RESULT_OK) {
        return SetErrorInfo(aDocument);
      }
    }
    // The count is read again each time: a get hook may declare or remove parameters.
    for (uint32_t i = 0; i < GetParameterCount(); ++i) {
      QvString lElementName;
      lResult = ParameterElement(*this, i, lElementName);
      if (lResult != QV_RESULT_OK) return lResult;
      if (!IsPersistentByIndex(i)) continue;
      if (aDocument.CreateElement(lElementName) != QV_RESULT_OK ||
          aDocument.SetAttribute(kIdAttribute, IdText(GetIdentifier(i))) != QV_RESULT_OK) {
        return SetErrorInfo(aDocument);
      }
      lResult = SaveValue(*this, i, aDocument);
      if (lResult != QV_RESULT_OK) return lResult;
      if (aDocument.GotoParentElement() != QV_RESULT_OK) return SetErrorInfo(aDocument);
    }
    if (lGrouped && aDocument.GotoParentElement() != QV_RESULT_OK) return SetErrorInfo(aDocument);
    return QV_RESULT_OK;
  });
}

QvResult QvPersistentRepository::LoadFromXML(QvXMLDocument& aDocument) {
  bool lGrouped = mInternal->mGroupParametersInXML;
  return WithCheckedNames(*this, lGrouped, [&](const QvString& aGroupElement) -> QvResult {
    QvResult lResult = QV_RESULT_OK;
    // After a failure too the cursor is back on E, so that the repositories saved next to this one
    // can still be loaded.
    XMLCursorKeeper lKeeper(aDocument);
    if (lGrouped && GotoGroup(aDocument, aGroupElement, GetID()) != QV_RESULT_OK)
      return SetErrorInfo(aDocument);
    for (uint32_t i = 0; i < GetParameterCount(); ++i) {
      QvString lElementName;
      lResult = ParameterElement(*this, i, lElementName);
      if (lResult != QV_RESULT_OK) return lResult;
      // Elements of read-only and non-persistent parameters are ignored.
      if (!IsPersistentByIndex(i) || IsReadOnlyByIndex(i)) continue;
      if (aDocument.GotoElement(lElementName, kIdAttribute, IdText(GetIdentifier(i))) != QV_RESULT_OK) {
        if (IsMandatoryByIndex(i)) return SetErrorInfo(aDocument);
        lResult = ResetToDefault(*this, i);
        if (lResult != QV_RESULT_OK) return lResult;
        continue;
      }
      lResult = LoadValue(*this, i, aDocument);
      if (lResult != QV_RESULT_OK) return lResult;
      if (aDocument.GotoParentElement() != QV_RESULT_OK) return SetErrorInfo(aDocument);
    }
    if (lGrouped && aDocument.GotoParentElement() != QV_RESULT_OK) return SetErrorInfo(aDocument);
    return QV_RESULT_OK;
  });
}
