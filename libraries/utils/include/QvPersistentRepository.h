// QvPersistentRepository: a parameter repository that saves its persistent parameters into an XML
// document at the cursor and loads them back; and its flat functions.
#pragma once

#include "QvParameterRepository.h"

#ifdef __cplusplus

class QvXMLDocument;
struct QvPersistentRepositoryInternal;

// Below the document's current element E, a save writes one element named after the repository (with
// its identifier in "id") holding one element per persistent parameter (named after it, with its
// identifier in "id", an enumeration also with its text in "value", the value as element text). With
// grouping off the parameter elements go straight below E. Names become element names in lower case,
// with '_' for ' ', '\' and '/', without '(' and ')'.
class QV_EXPORT QvPersistentRepository : public QvParameterRepository {
 public:
  QvPersistentRepository(const QvString& aName, uint32_t aID);
  ~QvPersistentRepository() override;

  // QvParameterRepository::Copy, then the grouping flag; always 0.
  static QvResult Copy(QvPersistentRepository& aTarget, const QvPersistentRepository& aSource);

  virtual void GroupParametersInXML(bool aGroup);
  virtual bool ParametersAreGroupedInXML() const;
  // Leaves the cursor on E after a success. Reads every saved value through the get hook and callback.
  virtual QvResult SaveToXML(QvXMLDocument& aDocument) const;
  // Writes through the set hook and callback; a persistent parameter without element is reset to its
  // default (or fails the load when mandatory). Stops at the first failure, the cursor back on E.
  virtual QvResult LoadFromXML(QvXMLDocument& aDocument);

 private:
  QvPersistentRepositoryInternal* mInternal;
};

#endif  // __cplusplus

// Flat interface. The handle is also a parameter-repository handle: every QvParameterRepository_
// function takes it and QvParameterRepository_Destroy deletes it. The document is a QvXMLDocument
// handle. A null handle or document gives QV_RESULT_INVALID_ARGUMENT.
QV_FLAT void* QvPersistentRepository_Init(const char* aName, uint32_t aID) QV_NOEXCEPT;
QV_FLAT uint32_t QvPersistentRepository_Copy(void* aTarget, void* aSource) QV_NOEXCEPT;
QV_FLAT void QvPersistentRepository_GroupParametersInXML(void* aHandle, int aGroup) QV_NOEXCEPT;
QV_FLAT int QvPersistentRepository_ParametersAreGroupedInXML(void* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvPersistentRepository_SaveToXML(void* aHandle, void* aDocument) QV_NOEXCEPT;
QV_FLAT QvResult QvPersistentRepository_LoadFromXML(void* aHandle, void* aDocument) QV_NOEXCEPT;
