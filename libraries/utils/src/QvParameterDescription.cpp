// QvParameterRepository: the parameters' descriptions read from an XML file that describes several
// repositories, each found by its identifier.
#include <cstdio>

#include "QvParameterRepository.h"
#include "QvXMLDocument.h"

namespace {

// Identifiers are spelled "%X" in the file and match only in that spelling (10 is "A", not "0A").
QvString HexText(uint32_t aID) {
  char lText[16];
  snprintf(lText, sizeof(lText), "%X", unsigned(aID));
  return QvString(lText);
}

}  // namespace

QvResult QvParameterRepository::LoadParameterDescription(const QvString& aFileName, uint32_t aRepositoryID) {
  return QvGuard(this, [&]() -> QvResult {
    if (aRepositoryID == QV_PARAMETER_INVALID_VALUE) aRepositoryID = GetID();
    QvXMLDocument lDocument(aFileName);
    if (lDocument.LoadDocument() != QV_RESULT_OK) return SetErrorInfo(lDocument);
    // The first matching element wins, for repositories and parameters alike.
    if (lDocument.GotoElement("repository", "id", HexText(aRepositoryID)) != QV_RESULT_OK) {
      return SetErrorInfo(lDocument);
    }
    for (uint32_t i = 0; i < GetParameterCount(); ++i) {
      if (lDocument.GotoElement("parameter", "id", HexText(GetIdentifier(i))) != QV_RESULT_OK) continue;
      QvString lDescription;
      if (lDocument.GetValue(lDescription) == QV_RESULT_OK) SetParameterDescriptionByIndex(i, lDescription);
      if (lDocument.GotoParentElement() != QV_RESULT_OK) return SetErrorInfo(lDocument);
    }
    return QV_RESULT_OK;
  });
}
