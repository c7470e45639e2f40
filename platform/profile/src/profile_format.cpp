// The text form of a profile: strict parsing and the writer's canonical layout.
#include <qvp/profile.h>

#include "profile_internal.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <unordered_map>

namespace qvp {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool IsBlank(char aChar) { return aChar == ' ' || aChar == '\t'; }

std::string_view TrimLeft(std::string_view aText) {
  while (!aText.empty() && IsBlank(aText.front())) aText.remove_prefix(1);
  return aText;
}

std::string_view ProfileFormatTrim(std::string_view aText) {
  aText = TrimLeft(aText);
  while (!aText.empty() && IsBlank(aText.back())) aText.remove_suffix(1);
  return aText;
}

int HexDigit(char aChar) {
  if (aChar >= '0' && aChar <= '9') return aChar - '0';
  if (aChar >= 'a' && aChar <= 'f') return aChar - 'a' + 10;
  if (aChar >= 'A' && aChar <= 'F') return aChar - 'A' + 10;
  return -1;
}

void AppendHexByte(std::string& aOut, uint8_t aByte) {
  aOut += kHex[aByte >> 4];
  aOut += kHex[aByte & 15];
}

// Names escape every character that means something on a line, and blanks at their ends (which the
// reader trims); texts only what would break the line.
std::string Escape(std::string_view aText, bool aName) {
  std::string lOut;
  for (size_t i = 0; i < aText.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(aText[i]);
    bool lEdge = i == 0 || i + 1 == aText.size();
    if (c == '\\') {
      lOut += "\\\\";
    } else if (c == '\n') {
      lOut += "\\n";
    } else if (c == '\r') {
      lOut += "\\r";
    } else if (c == '\t' && !(aName && lEdge)) {
      lOut += "\\t";
    } else if (c < 0x20 || c == 0x7f ||
               (aName &&
                (c == '=' || c == '[' || c == ']' || c == ';' || c == '#' || (IsBlank(c) && lEdge)))) {
      lOut += "\\x";
      AppendHexByte(lOut, c);
    } else {
      lOut += static_cast<char>(c);
    }
  }
  return lOut;
}

bool Unescape(std::string_view aText, std::string& aOut) {
  aOut.clear();
  for (size_t i = 0; i < aText.size(); ++i) {
    char c = aText[i];
    if (c != '\\') {
      aOut += c;
      continue;
    }
    if (++i == aText.size()) return false;
    switch (aText[i]) {
      case '\\':
        aOut += '\\';
        break;
      case 'n':
        aOut += '\n';
        break;
      case 'r':
        aOut += '\r';
        break;
      case 't':
        aOut += '\t';
        break;
      case 'x': {
        if (i + 2 >= aText.size()) return false;
        int lHigh = HexDigit(aText[i + 1]);
        int lLow = HexDigit(aText[i + 2]);
        if (lHigh < 0 || lLow < 0) return false;
        aOut += static_cast<char>(lHigh * 16 + lLow);
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool ParseValue(std::string_view aRest, ProfileValue& aValue) {
  size_t lColon = aRest.find(':');
  if (lColon == std::string_view::npos) return false;
  std::string_view lType = ProfileFormatTrim(aRest.substr(0, lColon));
  std::string_view lData = aRest.substr(lColon + 1);
  if (lType == "text") {
    aValue.mType = ProfileType::Text;
    return Unescape(lData, aValue.mText);
  }
  lData = ProfileFormatTrim(lData);
  if (lType == "int") {
    aValue.mType = ProfileType::Integer;
    const char* lEnd = lData.data() + lData.size();
    auto [lPtr, lError] = std::from_chars(lData.data(), lEnd, aValue.mInteger, 10);
    return !lData.empty() && lError == std::errc() && lPtr == lEnd;
  }
  if (lType == "hex") {
    aValue.mType = ProfileType::Binary;
    if (lData.size() % 2 != 0) return false;
    aValue.mBinary.clear();
    for (size_t i = 0; i < lData.size(); i += 2) {
      int lHigh = HexDigit(lData[i]);
      int lLow = HexDigit(lData[i + 1]);
      if (lHigh < 0 || lLow < 0) return false;
      aValue.mBinary.push_back(static_cast<uint8_t>(lHigh * 16 + lLow));
    }
    return true;
  }
  return false;
}

bool Fail(std::string* aError, size_t aLine, const char* aReason) {
  if (aError != nullptr) *aError = "line " + std::to_string(aLine) + ": " + aReason;
  return false;
}

}  // namespace

ProfileSection* FindSection(std::vector<ProfileSection>& aSections, std::string_view aName) {
  for (auto& lSection : aSections) {
    if (EqualNoCase(lSection.mName, aName)) return &lSection;
  }
  return nullptr;
}

ProfileValue* FindValue(ProfileSection& aSection, std::string_view aName) {
  for (auto& lValue : aSection.mValues) {
    if (EqualNoCase(lValue.mName, aName)) return &lValue;
  }
  return nullptr;
}

void PutValue(ProfileSection& aSection, const ProfileValue& aValue) {
  if (ProfileValue* lHeld = FindValue(aSection, aValue.mName)) {
    // The stored name keeps the spelling it was first written with, as a registry value does.
    std::string lName = std::move(lHeld->mName);
    *lHeld = aValue;
    lHeld->mName = std::move(lName);
  } else {
    aSection.mValues.push_back(aValue);
  }
}

namespace {

// The key under which a name is found: its ASCII letters in lower case, as EqualNoCase compares.
std::string FoldCase(std::string_view aName) {
  std::string lKey(aName);
  for (char& c : lKey) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return lKey;
}

// A value's place in the index of a parse: its section and its name in folded case.
struct ValueKey {
  size_t mSection;
  std::string mName;
  bool operator==(const ValueKey&) const = default;
};
struct ValueKeyHash {
  size_t operator()(const ValueKey& aKey) const {
    return std::hash<std::string>()(aKey.mName) ^ (aKey.mSection * 0x9E3779B97F4A7C15ull);
  }
};

// Sections and values are found through hash indexes while a file is parsed: a search of every
// earlier entry per line would make a profile of many values take quadratic time.
bool ParseLines(std::string_view aText, std::vector<ProfileSection>& aSections, std::string* aError,
                std::vector<std::string>* aSkipped) {
  // Sized for the number of lines, which bounds both counts (within reason: a file of empty lines
  // must not reserve more than the values any real profile holds; beyond that they grow as needed).
  size_t lLines = std::min<size_t>(size_t(std::count(aText.begin(), aText.end(), '\n')) + 1, 65536);
  std::unordered_map<std::string, size_t> lSectionIndex;
  std::unordered_map<ValueKey, size_t, ValueKeyHash> lValueIndex;
  lSectionIndex.reserve(lLines);
  lValueIndex.reserve(lLines);
  constexpr size_t kNone = size_t(-1);
  size_t lCurrent = kNone;
  size_t lLineNumber = 0;
  while (!aText.empty()) {
    ++lLineNumber;
    size_t lEnd = aText.find('\n');
    std::string_view lLine = aText.substr(0, lEnd);
    aText.remove_prefix(lEnd == std::string_view::npos ? aText.size() : lEnd + 1);
    if (!lLine.empty() && lLine.back() == '\r') lLine.remove_suffix(1);
    lLine = TrimLeft(lLine);
    if (lLine.empty() || lLine.front() == ';' || lLine.front() == '#') continue;

    std::string lName;
    if (lLine.front() == '[') {
      std::string_view lInner = ProfileFormatTrim(lLine);
      if (lInner.size() < 2 || lInner.back() != ']') return Fail(aError, lLineNumber, "section without ']'");
      if (!Unescape(ProfileFormatTrim(lInner.substr(1, lInner.size() - 2)), lName)) {
        return Fail(aError, lLineNumber, "bad escape in section name");
      }
      auto [lFound, lNew] = lSectionIndex.try_emplace(FoldCase(lName), aSections.size());
      if (lNew) aSections.push_back(ProfileSection{std::move(lName), {}});
      lCurrent = lFound->second;
      continue;
    }

    size_t lEqual = lLine.find('=');
    if (lEqual == std::string_view::npos) return Fail(aError, lLineNumber, "line is no section and no value");
    if (lCurrent == kNone) return Fail(aError, lLineNumber, "value outside any section");
    ProfileValue lValue;
    const char* lProblem = nullptr;
    if (!Unescape(ProfileFormatTrim(lLine.substr(0, lEqual)), lValue.mName)) {
      lProblem = "bad escape in value name";
    } else if (!ParseValue(lLine.substr(lEqual + 1), lValue)) {
      lProblem = "bad value";
    }
    if (lProblem != nullptr) {
      if (aSkipped == nullptr) return Fail(aError, lLineNumber, lProblem);
      // One bad value costs that value alone: the line is told and the rest of the file kept.
      aSkipped->push_back("line " + std::to_string(lLineNumber) + ": " + lProblem + ": " +
                          std::string(lLine));
      continue;
    }
    // As PutValue: a later value of the same name replaces the earlier one, which keeps its place and
    // the spelling of its name.
    std::vector<ProfileValue>& lValues = aSections[lCurrent].mValues;
    auto [lFound, lNew] = lValueIndex.try_emplace(ValueKey{lCurrent, FoldCase(lValue.mName)}, lValues.size());
    if (lNew) {
      lValues.push_back(std::move(lValue));
    } else {
      ProfileValue& lHeld = lValues[lFound->second];
      lValue.mName = std::move(lHeld.mName);
      lHeld = std::move(lValue);
    }
  }
  return true;
}

}  // namespace

bool ParseProfile(std::string_view aText, std::vector<ProfileSection>& aSections, std::string* aError,
                  std::vector<std::string>* aSkipped) {
  aSections.clear();
  // A byte-order mark that an editor put before the first line is no part of the content.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (aText.starts_with(kByteOrderMark)) aText.remove_prefix(kByteOrderMark.size());
  if (ParseLines(aText, aSections, aError, aSkipped)) return true;
  aSections.clear();
  return false;
}

std::string FormatProfile(const std::vector<ProfileSection>& aSections) {
  std::string lOut;
  for (const auto& lSection : aSections) {
    if (!lOut.empty()) lOut += '\n';
    lOut += '[' + Escape(lSection.mName, true) + "]\n";
    for (const auto& lValue : lSection.mValues) {
      lOut += Escape(lValue.mName, true);
      switch (lValue.mType) {
        case ProfileType::Integer:
          lOut += "=int:" + std::to_string(lValue.mInteger);
          break;
        case ProfileType::Text:
          lOut += "=text:" + Escape(lValue.mText, false);
          break;
        case ProfileType::Binary:
          lOut += "=hex:";
          for (uint8_t lByte : lValue.mBinary) AppendHexByte(lOut, lByte);
          break;
      }
      lOut += '\n';
    }
  }
  return lOut;
}

}  // namespace qvp
