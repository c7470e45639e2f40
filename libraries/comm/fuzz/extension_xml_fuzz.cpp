// Fuzz target of the extensions' settings readers: any bytes as a configuration file, read at its
// "input_output" element (the older layout) or its "corvel_extensions" element, each extension in the
// layout the document's version names. A failure is recorded with its own code; a good load saves
// and reads back into a fresh extension with the same values.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "QvDebouncing.h"
#include "QvDelayer.h"
#include "QvDevice.h"
#include "QvGPIOFunctionSelect.h"
#include "QvGPIOInterrupts.h"
#include "QvGPIOLookUpTable.h"
#include "QvPulseGenerator.h"
#include "QvRescaler.h"
#include "QvStreamingInterfaceExtension.h"
#include "QvTimestamp.h"
#include "QvXMLDocument.h"
#include "fuzz_input.h"

namespace {

std::map<uint32_t, int64_t> Values(const QvParameterRepository& aRepository) {
  std::map<uint32_t, int64_t> lValues;
  for (uint32_t i = 0; i < aRepository.GetParameterCount(); ++i) {
    int64_t lValue = 0;
    if (aRepository.GetParameterByIndex(i, lValue) == QV_RESULT_OK)
      lValues[aRepository.GetIdentifier(i)] = lValue;
  }
  return lValues;
}

std::unique_ptr<QvDeviceExtension> Make(int aKind, QvDevice& aDevice) {
  switch (aKind) {
    case 0:
      return std::make_unique<QvDebouncing>(aDevice);
    case 1:
      return std::make_unique<QvGPIOFunctionSelect>(aDevice);
    case 2:
      return std::make_unique<QvGPIOInterrupts>(aDevice);
    case 3:
      return std::make_unique<QvPulseGenerator>(aDevice, 1);
    case 4:
      return std::make_unique<QvRescaler>(aDevice, 4095, 0);
    case 5:
      return std::make_unique<QvDelayer>(aDevice, 0);
    case 6:
      return std::make_unique<QvGPIOLookUpTable>(aDevice);
    case 7:
      return std::make_unique<QvTimestamp>(aDevice);
    default:
      return std::make_unique<QvStreamingInterfaceExtension>(aDevice);
  }
}
// The counter is left out: without a connected device its compare value can be neither read nor set.
constexpr int kKinds = 9;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string lInput = qvfuzz::WriteInput("input.xml", aData, aSize);
  QvXMLDocument lDocument(lInput.c_str());
  if (lDocument.LoadDocument() != QV_RESULT_OK) return 0;
  if (lDocument.GotoElement(QvString("camera")) != QV_RESULT_OK) return 0;
  if (lDocument.GotoElement(QvString("input_output")) != QV_RESULT_OK &&
      (lDocument.GotoElement(QvString("corvel")) != QV_RESULT_OK ||
       lDocument.GotoElement(QvString("corvel_extensions")) != QV_RESULT_OK)) {
    return 0;
  }
  QvDevice lDevice;
  for (int lKind = 0; lKind < kKinds; ++lKind) {
    std::unique_ptr<QvDeviceExtension> lExtension = Make(lKind, lDevice);
    const QvResult lResult = lExtension->LoadFromXML(lDocument);
    if (lResult != QV_RESULT_OK) {
      if (lExtension->GetErrorInfo(nullptr) != lResult) abort();
      continue;
    }
    const std::string lOutput = qvfuzz::Folder() + "/output.xml";
    QvXMLDocument lSaved(lOutput.c_str());
    if (lSaved.CreateDocument("configuration", 2, 2) != QV_RESULT_OK) abort();
    if (lExtension->SaveToXML(lSaved) != QV_RESULT_OK) abort();
    std::unique_ptr<QvDeviceExtension> lSecond = Make(lKind, lDevice);
    if (lSecond->LoadFromXML(lSaved) != QV_RESULT_OK) abort();
    if (Values(*lSecond) != Values(*lExtension)) abort();
  }
  return 0;
}
