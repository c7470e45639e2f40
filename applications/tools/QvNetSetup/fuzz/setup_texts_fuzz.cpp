// The texts QvNetSetup reads from the service files: recorded versions, compared with the delivered
// ones, and interface lists. The input is two versions and a list, separated by newlines; the first
// byte chooses the build rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "setup_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string_view lInput(reinterpret_cast<const char*>(aData), aSize);
  const bool lBuildRule = aSize > 0 && (aData[0] & 1) != 0;
  const size_t lFirst = lInput.find('\n');
  const std::string_view lInstalled = lInput.substr(0, lFirst);
  const std::string_view lRest =
      lFirst == std::string_view::npos ? std::string_view() : lInput.substr(lFirst + 1);
  const size_t lSecond = lRest.find('\n');
  const std::string_view lDelivered = lRest.substr(0, lSecond);
  const std::string_view lList = lSecond == std::string_view::npos ? lRest : lRest.substr(lSecond + 1);

  // The texts stop at a NUL, as the version record's and the profile's do.
  const QvString lA(std::string(lInstalled).c_str()), lB(std::string(lDelivered).c_str());
  const int lOrder = qvsetup::CompareDriverVersions(lA, lB, lBuildRule);
  if (lOrder < -1 || lOrder > 1) abort();
  if (qvsetup::CompareDriverVersions(lA, lB, false) != -qvsetup::CompareDriverVersions(lB, lA, false))
    abort();
  for (const std::string& lName : qvsetup::SplitInterfaceList(lList)) {
    if (lName.empty() || lName.find(',') != std::string::npos || lName.front() == ' ' || lName.back() == ' ')
      abort();
  }
  return 0;
}
