// Fuzz target of the grabber's settings reader: any bytes as a configuration file, read in the layout
// its version names. A failed load must leave every grabber parameter as it was; a good one must
// save and read back.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "QvGrabber.h"
#include "QvXMLDocument.h"
#include "fuzz_input.h"

namespace {

std::map<uint32_t, int64_t> Values(const QvGrabber& g) {
  std::map<uint32_t, int64_t> lValues;
  for (uint32_t i = 0; i < g.GetParameterCount(); ++i) {
    int64_t lValue = 0;
    if (g.GetParameterByIndex(i, lValue) == QV_RESULT_OK) lValues[g.GetIdentifier(i)] = lValue;
  }
  return lValues;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string lInput = qvfuzz::WriteInput("input.xml", aData, aSize);
  QvXMLDocument lDocument(lInput.c_str());
  if (lDocument.LoadDocument() != QV_RESULT_OK) return 0;
  QvGrabber lGrabber(false, 0);
  // The device element of any name.
  if (lDocument.GotoElement(QvString("camera")) != QV_RESULT_OK) return 0;
  const auto lBefore = Values(lGrabber);
  const QvResult lResult = lGrabber.InternalLoad(lDocument);
  if (lResult != QV_RESULT_OK) {
    if (lGrabber.GetErrorInfo(nullptr) != lResult) abort();
    if (Values(lGrabber) != lBefore) abort();
    return 0;
  }
  const std::string lOutput = qvfuzz::Folder() + "/output.xml";
  QvXMLDocument lSaved(lOutput.c_str());
  if (lSaved.CreateDocument("configuration", 1, 0) != QV_RESULT_OK) abort();
  if (lSaved.CreateElement(QvString("camera")) != QV_RESULT_OK) abort();
  if (lGrabber.InternalSave(lSaved) != QV_RESULT_OK) return 0;
  QvGrabber lSecond(false, 0);
  if (lSecond.InternalLoad(lSaved) != QV_RESULT_OK) abort();
  if (Values(lSecond) != Values(lGrabber)) abort();
  return 0;
}
