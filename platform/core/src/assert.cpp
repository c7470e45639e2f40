// Default handling of failed debug checks: say what failed and where, then stop.
#include "qvp/assert.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace qvp {
namespace {
std::atomic<AssertHandler> gHandler{nullptr};
}

AssertHandler SetAssertHandler(AssertHandler aHandler) { return gHandler.exchange(aHandler); }

void AssertFailed(const char* aExpression, const char* aFile, unsigned aLine) {
  AssertHandler lHandler = gHandler.load();
  if (lHandler != nullptr) {
    lHandler(aExpression, aFile, aLine);
    return;
  }
  fprintf(stderr, "Assertion failed: %s, file %s, line %u\n", aExpression, aFile, aLine);
  abort();
}

}  // namespace qvp
