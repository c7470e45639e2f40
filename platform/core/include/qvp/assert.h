// Debug-only precondition checks. A failed check reports the expression text and source file through
// a handler; the default one prints it and aborts, a test may install one that records instead.
#pragma once

#include <qvp/visibility.h>

QV_INTERNAL_BEGIN
namespace qvp {

using AssertHandler = void (*)(const char* aExpression, const char* aFile, unsigned aLine);

// Returns the handler that was installed; null restores the default.
AssertHandler SetAssertHandler(AssertHandler aHandler);
void AssertFailed(const char* aExpression, const char* aFile, unsigned aLine);

}  // namespace qvp

#ifdef NDEBUG
#define QV_ASSERT(expr) ((void)0)
#else
#define QV_ASSERT(expr) ((expr) ? (void)0 : ::qvp::AssertFailed(#expr, __FILE__, __LINE__))
#endif
QV_INTERNAL_END
