// Fuzz target of the manual's help entries: any text reads without failing, and every entry read is
// a trimmed, non-empty piece of the text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <qvp/ui/context_help.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string_view lHtml(reinterpret_cast<const char*>(aData), aSize);
  for (const auto& [lContext, lText] : qvp::ui::ReadHelpEntries(lHtml)) {
    (void)lContext;
    if (lText.empty() || lHtml.find(lText) == std::string_view::npos) abort();
    const char lFirst = lText.front(), lLast = lText.back();
    if (lFirst == ' ' || lFirst == '\n' || lLast == ' ' || lLast == '\n') abort();
  }
  return 0;
}
