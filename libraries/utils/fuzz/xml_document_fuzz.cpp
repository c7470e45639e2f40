// Fuzz target of the XML document: any bytes as a file to load, then a walk over the tree with the
// text and typed getters, a few changes, a write and a reload. Failures are fine; crashes are not.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QvXMLDocument.h"
#include "fuzz_input.h"

namespace {

void ReadEverything(QvXMLDocument& aDocument) {
  QvString lText;
  aDocument.GetName(lText);
  aDocument.GetValue(lText);
  int lInt;
  aDocument.GetValue(lInt);
  uint64_t lWide;
  aDocument.GetAttribute("id", lWide);
  double lDouble;
  aDocument.GetValue(lDouble);
  bool lBool;
  aDocument.GetAttribute("enabled", lBool);
  unsigned char lByte;
  aDocument.GetValue("value", lByte);
  aDocument.GetAttribute("name", lText);
}

// Depth first over at most a few thousand nodes, back to the root at the end.
void Walk(QvXMLDocument& aDocument) {
  int lDepth = 0;
  for (int lSteps = 0; lSteps < 4000; ++lSteps) {
    ReadEverything(aDocument);
    if (aDocument.HasChildElements() && aDocument.GotoFirstChild() == QV_RESULT_OK) {
      ++lDepth;
      continue;
    }
    while (aDocument.GotoNextElement() != QV_RESULT_OK) {
      if (lDepth == 0 || aDocument.GotoParentElement() != QV_RESULT_OK) return;
      --lDepth;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  std::string lInput = qvfuzz::WriteInput("input.xml", aData, aSize);

  QvXMLDocument lDocument(lInput.c_str());
  if (lDocument.LoadDocument() != QV_RESULT_OK) return 0;
  double lVersion;
  lDocument.GetVersion(lVersion);
  lDocument.PushLocation();
  Walk(lDocument);
  lDocument.PopLocation();

  // Change the tree at the root and at its first child, write it over the input and read it back.
  QvString lText;
  lDocument.GetValue(lText);
  lDocument.CreateElement("copy", lText);
  lDocument.SetAttribute("seen", true);
  if (lDocument.GotoFirstChild() == QV_RESULT_OK) {
    lDocument.SetValue("a & b &lt; c");
    lDocument.DeleteElement();
  }
  lDocument.WriteToFile();
  QvXMLDocument lAgain(lInput.c_str());
  lAgain.LoadDocument();
  lDocument.LoadDocument();
  return 0;
}
