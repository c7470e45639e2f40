// Typed values and attributes of QvXMLDocument, and the format version in the root element. The text
// forms written and the reading rules here are the configuration syntax of every file of the system.
#include <locale.h>

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QvXMLDocument.h"
#include "QvXMLDocumentInternal.h"

namespace {

// How an integer type is read: the width of the wrapping accumulation, the range of the narrow types
// and the messages of the two getters.
struct IntegerRule {
  // True keeps all 64 bits of the accumulated number. False keeps the low 32, so "4294967296"
  // reads as 0 under a rule that is not wide.
  bool mWide;
  // Read only when the rule has a range; it then decides whether the 32 bits are taken as signed
  // before the comparison.
  bool mSigned;
  // Inclusive bounds, compared only when mAttributeRange is set. The 32-bit and 64-bit rules have
  // no range and put 0 in both fields.
  int64_t mMin;
  int64_t mMax;
  // Passed to snprintf by Refuse together with the name alone, so the text must hold exactly one
  // %s and no other conversion. The same goes for the three formats below.
  const char* mAttributeFormat;  // character check
  const char* mValueFormat;
  // ParseInteger tests this pointer for elements too, so mValueRange must be set whenever this one
  // is.
  const char* mAttributeRange;  // null: the type takes every result
  const char* mValueRange;
};

// Shared by char, short and int for a text with a character other than digits and '-'. The
// narrower limits of char and short have messages of their own.
constexpr const char* kSignedAttribute =
    "Attribute \"%s\" must have a value within -2147483648 to 2147483647.";
constexpr const char* kSignedValue = "Element \"%s\" must be a long integer value.";
constexpr const char* kUnsignedAttribute = "Attribute \"%s\" must be an unsigned long integer value.";
constexpr const char* kUnsignedValue = "Element \"%s\" must be an unsigned long integer value.";

// Declared without a body, so that ParseInteger for a type that has no rule fails to compile
// instead of running with some default.
template <class T>
struct Rule;
template <>
struct Rule<char> {
  // The range is tested after the wrap to 32 bits: "200" is refused as above 127, while
  // "4294967295" wraps to -1 and is accepted.
  static constexpr IntegerRule kRule{false,
                                     true,
                                     -128,
                                     127,
                                     kSignedAttribute,
                                     kSignedValue,
                                     "Attribute \"%s\" must have a value within -128 to 127.",
                                     "Element \"%s\" must be within -128 to 127."};
};
template <>
struct Rule<unsigned char> {
  // Being unsigned, "-1" becomes 4294967295 and fails the upper bound; the "-1" notation for the
  // largest value works only for the types without a range.
  static constexpr IntegerRule kRule{false,
                                     false,
                                     0,
                                     255,
                                     kUnsignedAttribute,
                                     kUnsignedValue,
                                     "Attribute \"%s\" must have a value within 0 to 255.",
                                     "Element \"%s\" must be within 0 to 255."};
};
template <>
struct Rule<short> {
  // "-32768" passes and "32768" is refused, although both fill the same 16 bits.
  static constexpr IntegerRule kRule{false,
                                     true,
                                     -32768,
                                     32767,
                                     kSignedAttribute,
                                     kSignedValue,
                                     "Attribute \"%s\" must have a value within -32768 to 32767.",
                                     "Element \"%s\" must be within -32768 to 32767."};
};
template <>
struct Rule<unsigned short> {
  static constexpr IntegerRule kRule{false,
                                     false,
                                     0,
                                     65535,
                                     kUnsignedAttribute,
                                     kUnsignedValue,
                                     "Attribute \"%s\" must have a value within 0 to 65535.",
                                     "Element \"%s\" must be within 0 to 65535."};
};
template <>
struct Rule<int> {
  // No range test follows the wrap, so "2147483648" is stored as -2147483648 instead of being
  // refused.
  static constexpr IntegerRule kRule{false, true, 0, 0, kSignedAttribute, kSignedValue, nullptr, nullptr};
};
template <>
struct Rule<unsigned int> {
  // "-1" reads as 4294967295, the largest value of the type.
  static constexpr IntegerRule kRule{false,          false,   0,      0, kUnsignedAttribute,
                                     kUnsignedValue, nullptr, nullptr};
};
template <>
struct Rule<int64_t> {
  static constexpr IntegerRule kRule{true,
                                     true,
                                     0,
                                     0,
                                     "Attribute \"%s\" must have a 64-bits integer value.",
                                     "Element \"%s\" must be a 64-bits integer.",
                                     nullptr,
                                     nullptr};
};
template <>
struct Rule<uint64_t> {
  // "-1" reads as 18446744073709551615, since nothing is cut from the 64 bits.
  static constexpr IntegerRule kRule{true,
                                     false,
                                     0,
                                     0,
                                     "Attribute \"%s\" must be an unsigned 64-bits integer value.",
                                     "Element \"%s\" must be an unsigned 64-bits integer value.",
                                     nullptr,
                                     nullptr};
};

// Floating and Boolean values have no range test, so one message for each kind of getter is
// enough.
struct TextRule {
  const char* mAttributeFormat;
  const char* mValueFormat;
};
constexpr TextRule kFloatRule{"Attribute \"%s\" must be an floating point value.",
                              "Element \"%s\" must be a floating point value."};
constexpr TextRule kDoubleRule{"Attribute \"%s\" must be a floating point value.",
                               "Element \"%s\" must be a double floating point value."};
constexpr TextRule kBoolRule{"Attribute \"%s\" must be a Boolean value.",
                             "Element \"%s\" must be a Boolean value."};

// The common way out of a failed conversion: it fills the name into the rule's message and fails
// on the document itself, so that the caller finds the reason there.
QvResult Refuse(const QvXMLDocument& aDocument, const char* aFormat, const char* aName) {
  // snprintf cuts the message at 255 characters, so a very long name shortens the text and cannot
  // overrun the buffer.
  char lMessage[256];
  snprintf(lMessage, sizeof(lMessage), aFormat, aName);
  return QV_FAIL(&aDocument, lMessage, QV_RESULT_INVALID_ARGUMENT);
}

// Compares the length of the leading run of accepted characters with the whole length. It checks
// characters and not their order, so "1-2" passes, and so does an empty text, which both number
// parsers then read as 0.
bool OnlyOf(const char* aText, const char* aAccepted) { return strspn(aText, aAccepted) == strlen(aText); }

// Optional '-', then decimal digits up to the first other character, wrapping at 32 or 64 bits
// (stored files hold "-1" for the largest unsigned values).
uint64_t Accumulate(const char* aText, bool aWide) {
  // Only one leading minus is taken. In "--5" the second one ends the digit loop at once and the
  // result is 0.
  bool lNegative = *aText == '-';
  if (lNegative) ++aText;
  uint64_t lValue = 0;
  // Unsigned arithmetic wraps by definition, so a digit string of any length gives a defined
  // result.
  for (; *aText >= '0' && *aText <= '9'; ++aText) lValue = lValue * 10 + uint64_t(*aText - '0');
  // Subtracting from zero in unsigned arithmetic gives the two's complement pattern: 1 becomes 64
  // one bits.
  if (lNegative) lValue = 0 - lValue;
  // Cutting after the negation gives the 32-bit pattern of the negative number, so "-1" becomes
  // 4294967295 for a narrow type.
  return aWide ? lValue : uint64_t(uint32_t(lValue));
}

// Checks the characters, accumulates the bits, then tests the range if the rule has one. aName
// serves the message only, and aAttribute only chooses between the attribute and the element
// wording.
template <class T>
QvResult ParseInteger(const QvXMLDocument& aDocument, const char* aText, const char* aName, bool aAttribute,
                      T& aValue) {
  const IntegerRule& lRule = Rule<T>::kRule;
  if (!OnlyOf(aText, "-0123456789")) {
    return Refuse(aDocument, aAttribute ? lRule.mAttributeFormat : lRule.mValueFormat, aName);
  }
  uint64_t lBits = Accumulate(aText, lRule.mWide);
  if (lRule.mAttributeRange != nullptr) {
    // For signed types the 32 bits must pass through int32_t to regain their sign: "-5" is held as
    // 4294967291 and becomes -5 here. Widened directly, it would fail the upper bound. Unsigned
    // types keep the positive number.
    int64_t lValue = lRule.mSigned ? int64_t(int32_t(uint32_t(lBits))) : int64_t(lBits);
    if (lValue < lRule.mMin || lValue > lRule.mMax) {
      return Refuse(aDocument, aAttribute ? lRule.mAttributeRange : lRule.mValueRange, aName);
    }
  }
  // Reached only after both checks, so a refused text leaves the caller's variable as it was. The
  // cast keeps the low bits of the type: for a char, "-5" ends in the byte 251, which is -5 again.
  aValue = static_cast<T>(lBits);
  return QV_RESULT_OK;
}

// Serves float and double. The accepted characters leave out 'e' and '+', so "1e5" is refused, as
// are "inf" and "nan". "1.5.2" passes the check and reads as 1.5, where the conversion stops.
template <class T>
QvResult ParseFloating(const QvXMLDocument& aDocument, const char* aText, const char* aName, bool aAttribute,
                       T& aValue, const TextRule& aRule) {
  if (!OnlyOf(aText, "-.0123456789")) {
    return Refuse(aDocument, aAttribute ? aRule.mAttributeFormat : aRule.mValueFormat, aName);
  }
  // As atof: the longest leading decimal number, 0 when there is none; always with a point, whatever
  // the locale in force.
  static const locale_t sClassic = newlocale(LC_ALL_MASK, "C", locale_t(0));
  // The conversion is made in double, and the cast rounds it once more when T is float. The locale
  // object is created on the first call and kept for the rest of the process.
  aValue = static_cast<T>(strtod_l(aText, nullptr, sClassic));
  return QV_RESULT_OK;
}

// Compares the whole text and is case sensitive, so "True", "01" and an empty text are refused,
// although the number parsers accept the last two.
QvResult Parse(const QvXMLDocument& aDocument, const char* aText, const char* aName, bool aAttribute,
               bool& aValue) {
  bool lTrue = strcmp(aText, "true") == 0 || strcmp(aText, "1") == 0;
  bool lFalse = strcmp(aText, "false") == 0 || strcmp(aText, "0") == 0;
  if (!lTrue && !lFalse) {
    return Refuse(aDocument, aAttribute ? kBoolRule.mAttributeFormat : kBoolRule.mValueFormat, aName);
  }
  aValue = lTrue;
  return QV_RESULT_OK;
}

// An exact non-template overload is preferred to the template below. Without this one and its
// neighbours, float, double and bool would be sent to ParseInteger, for which they have no rule.
QvResult Parse(const QvXMLDocument& aDocument, const char* aText, const char* aName, bool aAttribute,
               float& aValue) {
  return ParseFloating(aDocument, aText, aName, aAttribute, aValue, kFloatRule);
}

QvResult Parse(const QvXMLDocument& aDocument, const char* aText, const char* aName, bool aAttribute,
               double& aValue) {
  return ParseFloating(aDocument, aText, aName, aAttribute, aValue, kDoubleRule);
}

// Takes the remaining types of the list at the end, which are the integers with a Rule.
template <class T>
QvResult Parse(const QvXMLDocument& aDocument, const char* aText, const char* aName, bool aAttribute,
               T& aValue) {
  return ParseInteger(aDocument, aText, aName, aAttribute, aValue);
}

// The text written for a value.
struct Text {
  // Large enough for any double in fixed form: a sign, up to 309 digits, the point and six
  // decimals make 317 characters. The array is returned by value, so a caller's pointer into it is
  // good only until the end of the full expression, which covers the calls in the typed members.
  char mText[1024];
};

Text Format(long long aValue) {
  Text lText;
  snprintf(lText.mText, sizeof(lText.mText), "%lld", aValue);
  return lText;
}
Text Format(unsigned long long aValue) {
  Text lText;
  snprintf(lText.mText, sizeof(lText.mText), "%llu", aValue);
  return lText;
}
// The cast makes a char print as its number and not as a character: 'A' is written as "65", which
// ParseInteger can read back.
Text Format(char aValue) { return Format(static_cast<long long>(aValue)); }
Text Format(unsigned char aValue) { return Format(static_cast<unsigned long long>(aValue)); }
Text Format(short aValue) { return Format(static_cast<long long>(aValue)); }
Text Format(unsigned short aValue) { return Format(static_cast<unsigned long long>(aValue)); }
Text Format(int aValue) { return Format(static_cast<long long>(aValue)); }
Text Format(unsigned int aValue) { return Format(static_cast<unsigned long long>(aValue)); }
// int64_t must be a different type from long long here; otherwise this would define the first
// function of the group a second time.
Text Format(int64_t aValue) { return Format(static_cast<long long>(aValue)); }
Text Format(uint64_t aValue) { return Format(static_cast<unsigned long long>(aValue)); }
// "%f" of the value widened to double, with a point whatever the locale.
Text Format(double aValue) {
  Text lText;
  // to_chars writes no terminator, so one byte is held back and the zero is put at the returned
  // end. Six decimals are always written: 0.5 gives "0.500000", and 0.0000001 gives "0.000000".
  auto lResult =
      std::to_chars(lText.mText, lText.mText + sizeof(lText.mText) - 1, aValue, std::chars_format::fixed, 6);
  *lResult.ptr = '\0';
  return lText;
}
Text Format(float aValue) { return Format(static_cast<double>(aValue)); }
// Only the words are written, though the parser also takes "1" and "0".
Text Format(bool aValue) {
  Text lText;
  strcpy(lText.mText, aValue ? "true" : "false");
  return lText;
}

}  // namespace

// Each getter reads the text with the text form, so that form's failures and gate apply, then
// converts; the output is written only on success.
#define QV_XML_TYPED_IMPL(T)                                                            \
  QvResult QvXMLDocument::CreateElement(const QvString& aName, T aValue) {              \
    return CreateElement(aName, Format(aValue).mText);                                  \
  }                                                                                     \
  QvResult QvXMLDocument::SetAttribute(const QvString& aName, T aValue) {               \
    return SetAttribute(aName, Format(aValue).mText);                                   \
  }                                                                                     \
  QvResult QvXMLDocument::SetValue(T aValue) { return SetValue(Format(aValue).mText); } \
  QvResult QvXMLDocument::GetAttribute(const QvString& aName, T& aValue) const {        \
    QvString lText;                                                                     \
    QvResult lResult = GetAttribute(aName, lText);                                      \
    if (lResult != QV_RESULT_OK) return lResult;                                        \
    return Parse(*this, lText.c_str(), aName.c_str(), true, aValue);                    \
  }                                                                                     \
  QvResult QvXMLDocument::GetValue(T& aValue) const {                                   \
    QvString lText;                                                                     \
    QvString lName;                                                                     \
    QvResult lResult = GetValue(lText);                                                 \
    if (lResult == QV_RESULT_OK) lResult = GetName(lName);                              \
    if (lResult != QV_RESULT_OK) return lResult;                                        \
    return Parse(*this, lText.c_str(), lName.c_str(), false, aValue);                   \
  }                                                                                     \
  QvResult QvXMLDocument::GetValue(const QvString& aChildName, T& aValue) const {       \
    CursorKeeper lKeeper(mInternal);                                                    \
    QvResult lResult = const_cast<QvXMLDocument*>(this)->GotoElement(aChildName);       \
    return lResult != QV_RESULT_OK ? lResult : GetValue(aValue);                        \
  }
// Defines the typed creators, setters and getters for one type. A type added here needs an exact
// Format overload and either a Parse overload or an integer Rule.
QV_XML_TYPED_IMPL(char)
QV_XML_TYPED_IMPL(unsigned char)
QV_XML_TYPED_IMPL(short)
QV_XML_TYPED_IMPL(unsigned short)
QV_XML_TYPED_IMPL(int)
QV_XML_TYPED_IMPL(unsigned int)
QV_XML_TYPED_IMPL(int64_t)
QV_XML_TYPED_IMPL(uint64_t)
QV_XML_TYPED_IMPL(float)
QV_XML_TYPED_IMPL(double)
QV_XML_TYPED_IMPL(bool)
#undef QV_XML_TYPED_IMPL

QvResult QvXMLDocument::GetValue(const QvString& aChildName, QvString& aValue) const {
  // Must exist before GotoElement moves the cursor. It restores the position when the child is
  // missing as well, which is what lets this const getter cast its constness away.
  CursorKeeper lKeeper(mInternal);
  QvResult lResult = const_cast<QvXMLDocument*>(this)->GotoElement(aChildName);
  // The value is read before the keeper is destroyed, so the cursor still stands on the child at
  // that moment.
  return lResult != QV_RESULT_OK ? lResult : GetValue(aValue);
}

// Stores both numbers as one text in the root element, so 1 and 12 are written as "1.12".
QvResult QvXMLDocument::SetVersion(unsigned char aMajorVersion, unsigned char aMinorVersion) {
  if (mInternal->mDocument == nullptr) {
    return QV_FAIL(this, "Document is not created or loaded!", QV_RESULT_STATE_ERROR);
  }
  // Has to come before the next line; made later, it would save the root as the position to return
  // to.
  CursorKeeper lKeeper(mInternal);
  mInternal->mCurrentNode = mInternal->mRootNode;
  // The longest text is "255.255", eight bytes with its zero.
  char lText[16];
  snprintf(lText, sizeof(lText), "%u.%u", unsigned(aMajorVersion), unsigned(aMinorVersion));
  return SetAttribute("version", lText);
}

// The outputs are written when a version was read or when the attribute is missing; after other
// failures they keep their old values.
QvResult QvXMLDocument::GetVersion(unsigned char& aMajorVersion, unsigned char& aMinorVersion) const {
  if (mInternal->mDocument == nullptr) {
    return QV_FAIL(this, "Document is not created or loaded!", QV_RESULT_STATE_ERROR);
  }
  CursorKeeper lKeeper(mInternal);
  mInternal->mCurrentNode = mInternal->mRootNode;
  QvString lText;
  QvResult lResult = GetAttribute("version", lText);
  if (lResult == QV_RESULT_NOT_FOUND) {
    // A file without a version is of the first format; the record keeps the failed look-up.
    aMajorVersion = 1;
    aMinorVersion = 0;
    return QV_RESULT_OK;
  }
  // Failures other than a missing attribute are passed on, so that they are not mistaken for a
  // file of the first format.
  if (lResult != QV_RESULT_OK) return lResult;
  unsigned int lMajor = 0;
  unsigned int lMinor = 0;
  // Both numbers are required: "2" converts only one and is refused. Text after the second number
  // is not looked at.
  if (sscanf(lText.c_str(), "%u.%u", &lMajor, &lMinor) != 2) {
    return QV_FAIL(this, "Invalid document version", QV_RESULT_INTERNAL_ERROR);
  }
  aMajorVersion = static_cast<unsigned char>(lMajor);
  aMinorVersion = static_cast<unsigned char>(lMinor);
  return QV_RESULT_OK;
}

// The minor number counts in thousandths, so that versions compare in order as numbers: 1.2 gives
// 1.002 and 1.12 gives 1.012. As the minor number is at most 255, it never reaches the next major
// one.
QvResult QvXMLDocument::GetVersion(double& aVersion) const {
  unsigned char lMajor = 0;
  unsigned char lMinor = 0;
  // The failed call has left its code in the error record, and GetErrorInfo gives that code back
  // without filling a structure.
  if (GetVersion(lMajor, lMinor) != QV_RESULT_OK) return GetErrorInfo(nullptr);
  aVersion = lMajor + lMinor / 1000.0;
  return QV_RESULT_OK;
}
