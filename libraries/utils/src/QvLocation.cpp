// The installation root and the binaries folder.
#include "QvLocation.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <qvp/module_load.h>
#include <qvp/module_path.h>

#include "CUtilsLibApp.h"
#include "QvErrorInfo.h"
#include "QvResult.h"

namespace {

// Copies the text with its terminator when it fits in aSize bytes.
QvResult CopyIfFits(const char* aText, size_t aLength, char* aLocation, uint32_t aSize) {
  if (aLength > aSize - 1) return QV_RESULT_BUFFER_TOO_SMALL;
  memcpy(aLocation, aText, aLength);
  aLocation[aLength] = '\0';
  return QV_RESULT_OK;
}

}  // namespace

QvResult OstrelSoftwareLocation(char* aLocation, uint32_t aSize) noexcept {
  QV_ASSERT(aLocation != 0);
  QV_ASSERT(aSize > 0);
  // Checked in every build: a zero size would make the fit test below wrap around.
  if (aLocation == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  if (aSize == 0) return QV_RESULT_BUFFER_TOO_SMALL;
  // A program run with raised privileges takes its root from its own libraries, never from its caller.
  const char* lRoot = qvp::SecureExecution() ? nullptr : getenv("ORVEXGIGE_ROOT");
  if (lRoot == nullptr) return QV_RESULT_NOT_FOUND;
  return CopyIfFits(lRoot, strlen(lRoot), aLocation, aSize);
}

QvResult OstrelBinariesLocation(char* aLocation, uint32_t aSize) noexcept {
  QvResult lResult = OstrelSoftwareLocation(aLocation, aSize);
  if (lResult == QV_RESULT_OK) {
    size_t lRootLength = strlen(aLocation);
    static const char kBinaries[] = "/Binaries";
    if (lRootLength + sizeof(kBinaries) - 1 > aSize - 1) return QV_RESULT_BUFFER_TOO_SMALL;
    memcpy(aLocation + lRootLength, kBinaries, sizeof(kBinaries));
    return QV_RESULT_OK;
  }
  if (lResult != QV_RESULT_NOT_FOUND && lResult != QV_RESULT_BUFFER_TOO_SMALL) return lResult;
  if (aSize == 0) return lResult;
  // No usable root: the libraries' folder is the one that holds this library.
  return QvFlatGuard<QvResult>(QV_RESULT_NOT_FOUND, [&]() -> QvResult {
    CUtilsLibApp* lApp = UtilsLibApp();
    if (lApp == nullptr) return QV_RESULT_NOT_FOUND;
    std::string lFolder = qvp::ParentFolder(lApp->ModuleFileName());
    if (lFolder.empty()) return QV_RESULT_NOT_FOUND;
    return CopyIfFits(lFolder.c_str(), lFolder.size(), aLocation, aSize);
  });
}
