// Helpers shared by every test program.
#pragma once

#include <string>

#include "QvErrorInfo.h"

namespace qvtest {

// Debug checks do not abort inside the tests: they are counted and their text kept, so a test that
// breaks a precondition on purpose can see that the check fired (in debug builds only).
struct AssertionRecord {
  int mCount = 0;
  std::string mLastExpression;
};
AssertionRecord& Assertions();
void ResetAssertions();

#ifdef NDEBUG
constexpr bool kDebugChecks = false;
#else
constexpr bool kDebugChecks = true;
#endif

// The whole record of an object's last failure.
inline QvErrorInfo LastErrorInfo(const QvErrorInterface& aObject) {
  QvErrorInfo lInfo;
  aObject.GetErrorInfo(&lInfo);
  return lInfo;
}
// Its message, for test output, and the source file it names.
inline std::string LastError(const QvErrorInterface& aObject) { return LastErrorInfo(aObject).mMessage; }
inline std::string LastMessage(const QvErrorInterface& aObject) { return qvtest::LastError(aObject); }
inline std::string LastErrorSource(const QvErrorInterface& aObject) {
  return LastErrorInfo(aObject).mSourceFile;
}

}  // namespace qvtest
