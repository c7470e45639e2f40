// Flat functions of QvPersistentRepository. The handle is the parameter-repository pointer of the
// object, so that the QvParameterRepository_ functions take it as well.
#include "QvPersistentRepository.h"
#include "QvXMLDocument.h"

namespace {

// Null for a null handle and for a repository that is not a persistent one.
QvPersistentRepository* PersistentRepositoryFlatRepository(void* aHandle) {
  return dynamic_cast<QvPersistentRepository*>(static_cast<QvParameterRepository*>(aHandle));
}

// A save or a load of the repository aHandle in the document aDocument; both must be given.
template <class Operation>
QvResult OnDocument(void* aHandle, void* aDocument, Operation aOperation) {
  QV_ASSERT(aHandle != 0);
  QvPersistentRepository* lRepository = PersistentRepositoryFlatRepository(aHandle);
  if (lRepository == nullptr || aDocument == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION, [&] {
    return aOperation(*lRepository, *static_cast<QvXMLDocument*>(aDocument));
  });
}

}  // namespace

void* QvPersistentRepository_Init(const char* aName, uint32_t aID) noexcept {
  if (aName == nullptr) return nullptr;
  return QvFlatGuard<void*>(nullptr, [&]() -> void* {
    return static_cast<QvParameterRepository*>(QV_NEW QvPersistentRepository(aName, aID));
  });
}

uint32_t QvPersistentRepository_Copy(void* aTarget, void* aSource) noexcept {
  QV_ASSERT(aTarget != 0);
  QV_ASSERT(aSource != 0);
  QvPersistentRepository* lTarget = PersistentRepositoryFlatRepository(aTarget);
  QvPersistentRepository* lSource = PersistentRepositoryFlatRepository(aSource);
  if (lTarget == nullptr || lSource == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QvFlatGuard<uint32_t>(QV_RESULT_UNEXPECTED_EXCEPTION,
                               [&] { return QvPersistentRepository::Copy(*lTarget, *lSource); });
}

void QvPersistentRepository_GroupParametersInXML(void* aHandle, int aGroup) noexcept {
  QV_ASSERT(aHandle != 0);
  if (QvPersistentRepository* lRepository = PersistentRepositoryFlatRepository(aHandle))
    lRepository->GroupParametersInXML(aGroup != 0);
}

int QvPersistentRepository_ParametersAreGroupedInXML(void* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  QvPersistentRepository* lRepository = PersistentRepositoryFlatRepository(aHandle);
  return lRepository != nullptr && lRepository->ParametersAreGroupedInXML() ? 1 : 0;
}

QvResult QvPersistentRepository_SaveToXML(void* aHandle, void* aDocument) noexcept {
  return OnDocument(aHandle, aDocument, [](QvPersistentRepository& aRepository, QvXMLDocument& aXML) {
    return aRepository.SaveToXML(aXML);
  });
}

QvResult QvPersistentRepository_LoadFromXML(void* aHandle, void* aDocument) noexcept {
  return OnDocument(aHandle, aDocument, [](QvPersistentRepository& aRepository, QvXMLDocument& aXML) {
    return aRepository.LoadFromXML(aXML);
  });
}
