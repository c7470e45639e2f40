// Fuzz target of the profile file format: whatever parses must format to a text that parses to the
// same content.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <qvp/profile.h>

namespace {

// Parses arbitrary bytes as a profile, formats the result and parses that text again. Same
// compares both contents, including order and the exact case of names, and a difference or a
// refused second parse aborts.
bool Same(const std::vector<qvp::ProfileSection>& a, const std::vector<qvp::ProfileSection>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].mName != b[i].mName || a[i].mValues.size() != b[i].mValues.size()) return false;
    for (size_t j = 0; j < a[i].mValues.size(); ++j) {
      const qvp::ProfileValue& x = a[i].mValues[j];
      const qvp::ProfileValue& y = b[i].mValues[j];
      if (x.mName != y.mName || x.mType != y.mType || x.mInteger != y.mInteger || x.mText != y.mText ||
          x.mBinary != y.mBinary) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  std::vector<qvp::ProfileSection> lFirst;
  // Input with a bad line ends here, even if some of its entries were read, so only texts that
  // parse as a whole make the round trip.
  if (!qvp::ParseProfile(std::string_view(reinterpret_cast<const char*>(aData), aSize), lFirst)) return 0;
  std::vector<qvp::ProfileSection> lSecond;
  if (!qvp::ParseProfile(qvp::FormatProfile(lFirst), lSecond) || !Same(lFirst, lSecond)) abort();
  return 0;
}
