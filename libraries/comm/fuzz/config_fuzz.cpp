// Fuzz target of the configuration files: any bytes as a file, loaded at the root and one level down
// into a configuration that already holds a device. A failed load must be recorded with its code and
// change nothing; a loaded configuration is saved, written, read back and must load the same devices.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QvConfig.h"
#include "QvXMLDocument.h"
#include "fuzz_input.h"

namespace {

uint32_t Count(const QvConfig& aConfig) {
  uint32_t lCount = 0;
  aConfig.GetParameter(ENTRY_DEVICE_COUNT, lCount);
  return lCount;
}

QvString Name(const QvConfig& aConfig) {
  QvString lName;
  aConfig.GetParameter(ENTRY_DEVICE_NAME, lName);
  return lName;
}

// Loads at the cursor; aborts when a failure is not recorded or changed the configuration.
bool Load(QvXMLDocument& aDocument, QvConfig& aConfig) {
  uint32_t lCountBefore = Count(aConfig);
  QvString lNameBefore = Name(aConfig);
  QvResult lResult = aConfig.LoadFromXML(aDocument);
  if (lResult == QV_RESULT_OK) return true;
  if (aConfig.GetErrorInfo(nullptr) != lResult) abort();
  if (Count(aConfig) != lCountBefore || Name(aConfig) != lNameBefore) abort();
  return false;
}

void LoadSaveReload(QvXMLDocument& aDocument, const std::string& aFile) {
  QvConfig lConfig;
  lConfig.AddDevice();
  if (!Load(aDocument, lConfig)) return;
  lConfig.GoFirst();
  if (lConfig.SaveToXML(aDocument) != QV_RESULT_OK || aDocument.WriteToFile() != QV_RESULT_OK) return;
  QvXMLDocument lAgain(aFile.c_str());
  if (lAgain.LoadDocument() != QV_RESULT_OK) abort();
  QvConfig lReloaded;
  if (!Load(lAgain, lReloaded) || Count(lReloaded) != Count(lConfig)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  std::string lInput = qvfuzz::WriteInput("config.xml", aData, aSize);
  QvXMLDocument lDocument(lInput.c_str());
  if (lDocument.LoadDocument() != QV_RESULT_OK) return 0;
  if (lDocument.GotoFirstChild() == QV_RESULT_OK) {
    QvConfig lConfig;
    lConfig.AddDevice();
    Load(lDocument, lConfig);
    lDocument.GotoParentElement();
  }
  LoadSaveReload(lDocument, lInput);
  return 0;
}
