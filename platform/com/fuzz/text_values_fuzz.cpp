// Fuzz target of the texts the automation layer parses from outside (scripts, the class registry):
// class identifiers and numbers in strings. What parses must read back the same; nothing may crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <qvp/com/variant.h>

using namespace qvp::com;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string_view lText(reinterpret_cast<const char*>(aData), aSize);
  if (std::optional<GUID> lGuid = ParseGuid(lText)) {
    if (ParseGuid(GuidText(*lGuid)) != lGuid) abort();
  }
  Variant lSource;
  lSource.vt = VT_BSTR;
  lSource.bstrVal = BstrFromUtf8(lText);
  for (VARTYPE lType :
       {VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_I8, VT_UI8, VT_R4, VT_R8, VT_CY, VT_BOOL}) {
    Variant lNumber;
    if (FAILED(VariantChangeType(&lNumber, &lSource, 0, lType))) continue;
    // A number that came from text goes back to text and to the same number.
    Variant lAgain;
    Variant lBack;
    if (VariantChangeType(&lAgain, &lNumber, 0, VT_BSTR) != S_OK) abort();
    if (lType != VT_R4 && lType != VT_R8 && lType != VT_CY && lType != VT_BOOL &&
        (VariantChangeType(&lBack, &lAgain, 0, lType) != S_OK || lBack.llVal != lNumber.llVal))
      abort();
  }
  return 0;
}
