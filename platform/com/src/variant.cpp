// Variants: clearing, copying and the conversions between numbers, booleans and text.
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include <qvp/com/variant.h>

namespace qvp::com {
namespace {

// A number on its way between two variant types.
struct Number {
  // The kind says which of the three fields below holds the value. A default Number is a signed
  // zero, and Convert relies on that when the source is VT_EMPTY: it hands the untouched Number to
  // Write, so an empty variant becomes 0, 0.0 or false.
  enum Kind { Signed, Unsigned, Real } mKind = Signed;
  int64_t mSigned = 0;
  uint64_t mUnsigned = 0;
  double mReal = 0;
};

// Convert asks this before it calls Read, so the list must match the cases in Read: a type added
// here but not there would silently convert as zero.
bool IsNumeric(VARTYPE aType) {
  switch (aType) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BOOL:
      return true;
    default:
      return false;
  }
}

// Reduces the numeric types to three kinds. Whatever fits int64_t is kept signed, even the
// unsigned types up to 32 bits; VT_UI8 alone uses the unsigned kind.
Number Read(const VARIANT& aValue) {
  Number lNumber;
  auto lSigned = [&](int64_t aSigned) { lNumber.mSigned = aSigned; };
  auto lUnsigned = [&](uint64_t aUnsigned) {
    lNumber.mKind = Number::Unsigned;
    lNumber.mUnsigned = aUnsigned;
  };
  auto lReal = [&](double aReal) {
    lNumber.mKind = Number::Real;
    lNumber.mReal = aReal;
  };
  switch (aValue.vt) {
    case VT_I1:
      lSigned(aValue.cVal);
      break;
    case VT_UI1:
      lSigned(aValue.bVal);
      break;
    case VT_I2:
      lSigned(aValue.iVal);
      break;
    case VT_UI2:
      lSigned(aValue.uiVal);
      break;
    case VT_I4:
    case VT_INT:
      lSigned(aValue.lVal);
      break;
    case VT_UI4:
    case VT_UINT:
      lSigned(aValue.ulVal);
      break;
    case VT_I8:
      lSigned(aValue.llVal);
      break;
    case VT_UI8:
      lUnsigned(aValue.ullVal);
      break;
    case VT_R4:
      lReal(aValue.fltVal);
      break;
    case VT_R8:
    case VT_DATE:
      lReal(aValue.dblVal);
      break;
    case VT_CY:
      // Currency is stored as a whole number of ten-thousandths: a cyVal of 12345 reads as 1.2345.
      // Write applies the opposite scaling.
      lReal(static_cast<double>(aValue.cyVal) / 10000.0);
      break;
    case VT_BOOL:
      // True counts as -1, the numeric value of VARIANT_TRUE, and any nonzero boolVal is taken as
      // true. As text without VARIANT_ALPHABOOL it therefore comes out as "-1".
      lSigned(aValue.boolVal != 0 ? -1 : 0);
      break;
    default:
      break;
  }
  return lNumber;
}

// Folds the case of aText but not of aWord, so aWord has to be given in lower case.
bool IEquals(std::string_view aText, std::string_view aWord) {
  if (aText.size() != aWord.size()) return false;
  for (size_t i = 0; i < aText.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(aText[i])) != aWord[i]) return false;
  return true;
}

// Tries the exact readings first and the inexact one last: the words for booleans, then int64_t,
// then uint64_t, then double. An attempt counts when it consumes the whole trimmed word, so "1.5"
// fails as a whole number at the point and goes on to the double.
HRESULT ParseText(BSTR aText, VARTYPE aTarget, Number& aNumber) {
  std::string lText = BstrToUtf8(aText);
  size_t lFirst = lText.find_first_not_of(" \t");
  size_t lLast = lText.find_last_not_of(" \t");
  // Empty or blank text is no number. This has to come before the view is built, because its start
  // and length are computed from lFirst and lLast.
  if (lFirst == std::string::npos) return DISP_E_TYPEMISMATCH;
  std::string_view lWord(lText.data() + lFirst, lLast - lFirst + 1);
  if (aTarget == VT_BOOL && (IEquals(lWord, "true") || IEquals(lWord, "false"))) {
    // The kind is still Signed here, so setting the signed field is enough.
    aNumber.mSigned = IEquals(lWord, "true") ? -1 : 0;
    return S_OK;
  }
  const char* lEnd = lWord.data() + lWord.size();
  // Whole numbers do not pass through a double, which has 53 bits of precision and would round
  // 9223372036854775807 up to 2^63.
  if (auto [lAt, lError] = std::from_chars(lWord.data(), lEnd, aNumber.mSigned);
      lError == std::errc() && lAt == lEnd)
    return S_OK;
  // Reached by whole numbers from 2^63 to 2^64 - 1, such as 9223372036854775808. A minus sign does
  // not parse as unsigned, so negative text cannot end up here.
  if (auto [lAt, lError] = std::from_chars(lWord.data(), lEnd, aNumber.mUnsigned);
      lError == std::errc() && lAt == lEnd) {
    aNumber.mKind = Number::Unsigned;
    return S_OK;
  }
  // A whole number beyond 64 bits is too large for every whole type, even when its nearest double
  // (as -2^63 for -2^63 - 1) would not be.
  const bool lIntegral = aTarget == VT_I1 || aTarget == VT_UI1 || aTarget == VT_I2 || aTarget == VT_UI2 ||
                         aTarget == VT_I4 || aTarget == VT_UI4 || aTarget == VT_I8 || aTarget == VT_UI8 ||
                         aTarget == VT_INT || aTarget == VT_UINT;
  if (int64_t lIgnored = 0; lIntegral) {
    auto [lAt, lError] = std::from_chars(lWord.data(), lEnd, lIgnored);
    // For a number that is too large from_chars still moves past all its digits, so lAt == lEnd
    // tells "18446744073709551616" from "1e30", which stops at the "e" and is left to the double.
    if (lError == std::errc::result_out_of_range && lAt == lEnd) return DISP_E_OVERFLOW;
  }
  // std::from_chars takes no leading plus, so it is skipped by hand: "+5" fails both whole-number
  // attempts and arrives here as 5.0. A plus on its own leaves nothing to parse and is a type
  // mismatch.
  const char* lStart = lWord.data() + (lWord[0] == '+' ? 1 : 0);
  auto [lAt, lError] = std::from_chars(lStart, lEnd, aNumber.mReal);
  // Leftover characters are tested before the range, so "1e999x" is a type mismatch while "1e999"
  // is an overflow.
  if (lAt != lEnd || lStart == lEnd) return DISP_E_TYPEMISMATCH;
  if (lError == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
  if (lError != std::errc()) return DISP_E_TYPEMISMATCH;
  aNumber.mKind = Number::Real;
  return S_OK;
}

// The whole number nearest to aNumber (halves to even), within [aLow, aHigh].
HRESULT Integral(const Number& aNumber, int64_t aLow, uint64_t aHigh, int64_t& aSigned, uint64_t& aUnsigned,
                 bool& aIsUnsigned) {
  aIsUnsigned = false;
  if (aNumber.mKind == Number::Unsigned) {
    if (aNumber.mUnsigned > aHigh) return DISP_E_OVERFLOW;
    aIsUnsigned = true;
    aUnsigned = aNumber.mUnsigned;
    return S_OK;
  }
  if (aNumber.mKind == Number::Real) {
    // Rounding comes before the range check: for VT_I1, 127.4 becomes 127 and passes, while 127.5
    // becomes 128 and overflows. The check below is written as a negated "in range" so that NaN,
    // for which every comparison is false, is refused too.
    const double lRounded = std::nearbyint(aNumber.mReal);
    // A bound of 2^63 - 1 or 2^64 - 1 becomes 2^63 or 2^64 as a double: "below the bound plus one"
    // is exact for every bound, and no value out of range reaches the conversion (whose result would
    // be undefined).
    if (!(lRounded >= static_cast<double>(aLow) && lRounded < static_cast<double>(aHigh) + 1.0))
      return DISP_E_OVERFLOW;
    // 2^63 and above do not fit int64_t. Such a value gets this far when aHigh is UINT64_MAX,
    // which Write passes for VT_UI8.
    if (lRounded >= 9223372036854775808.0) {
      aIsUnsigned = true;
      aUnsigned = static_cast<uint64_t>(lRounded);
      return S_OK;
    }
    aSigned = static_cast<int64_t>(lRounded);
    return S_OK;
  }
  // The sign is tested before the cast to uint64_t, since a negative number would turn into a huge
  // one there and look like an overflow.
  if (aNumber.mSigned < aLow || (aNumber.mSigned >= 0 && static_cast<uint64_t>(aNumber.mSigned) > aHigh))
    return DISP_E_OVERFLOW;
  aSigned = aNumber.mSigned;
  return S_OK;
}

double AsReal(const Number& aNumber) {
  switch (aNumber.mKind) {
    case Number::Signed:
      return static_cast<double>(aNumber.mSigned);
    case Number::Unsigned:
      return static_cast<double>(aNumber.mUnsigned);
    default:
      return aNumber.mReal;
  }
}

// Stores the number as aTarget. The result must own nothing beforehand, as its type and content
// are overwritten without a release. Some failures return with the type already set, which is why
// VariantChangeType passes a zeroed variant and clears it on failure.
HRESULT Write(const Number& aNumber, VARTYPE aTarget, uint16_t aFlags, VARIANT& aValue) {
  int64_t lSigned = 0;
  uint64_t lUnsigned = 0;
  bool lIsUnsigned = false;
  auto lRange = [&](int64_t aLow, uint64_t aHigh) {
    return Integral(aNumber, aLow, aHigh, lSigned, lUnsigned, lIsUnsigned);
  };
  HRESULT lResult = S_OK;
  aValue.vt = aTarget;
  switch (aTarget) {
    case VT_I1:
      if (SUCCEEDED(lResult = lRange(INT8_MIN, INT8_MAX))) aValue.cVal = static_cast<int8_t>(lSigned);
      break;
    case VT_UI1:
      if (SUCCEEDED(lResult = lRange(0, UINT8_MAX))) aValue.bVal = static_cast<uint8_t>(lSigned);
      break;
    case VT_I2:
      if (SUCCEEDED(lResult = lRange(INT16_MIN, INT16_MAX))) aValue.iVal = static_cast<int16_t>(lSigned);
      break;
    case VT_UI2:
      if (SUCCEEDED(lResult = lRange(0, UINT16_MAX))) aValue.uiVal = static_cast<uint16_t>(lSigned);
      break;
    case VT_I4:
    case VT_INT:
      if (SUCCEEDED(lResult = lRange(INT32_MIN, INT32_MAX))) aValue.lVal = static_cast<int32_t>(lSigned);
      break;
    case VT_UI4:
    case VT_UINT:
      if (SUCCEEDED(lResult = lRange(0, UINT32_MAX))) aValue.ulVal = static_cast<uint32_t>(lSigned);
      break;
    case VT_I8:
      if (SUCCEEDED(lResult = lRange(INT64_MIN, INT64_MAX))) aValue.llVal = lSigned;
      break;
    case VT_UI8:
      // The full unsigned range needs both outputs of Integral: values it flagged as unsigned are
      // in lUnsigned, the others are nonnegative and in lSigned.
      if (SUCCEEDED(lResult = lRange(0, UINT64_MAX)))
        aValue.ullVal = lIsUnsigned ? lUnsigned : static_cast<uint64_t>(lSigned);
      break;
    case VT_R4: {
      const double lReal = AsReal(aNumber);
      // A finite number beyond the float range, such as 1e39, is an overflow. Infinity and NaN
      // pass through, as float can represent them.
      if (std::isfinite(lReal) && std::fabs(lReal) > FLT_MAX) return DISP_E_OVERFLOW;
      aValue.fltVal = static_cast<float>(lReal);
      break;
    }
    case VT_R8:
    case VT_DATE:
      aValue.dblVal = AsReal(aNumber);
      break;
    case VT_CY: {
      // Scales to ten-thousandths and rounds, so 1.23456 is stored as 12346. The limit of 9.2e18
      // lies a little under 2^63 and keeps the cast defined; the negated test also refuses NaN.
      const double lScaled = std::nearbyint(AsReal(aNumber) * 10000.0);
      if (!(std::fabs(lScaled) < 9.2e18)) return DISP_E_OVERFLOW;
      aValue.cyVal = static_cast<int64_t>(lScaled);
      break;
    }
    case VT_BOOL:
      // Compares without rounding first, so 0.4 is true although it would become 0 as a whole
      // number.
      aValue.boolVal = AsReal(aNumber) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_BSTR: {
      (void)aFlags;
      char lText[64];
      if (aNumber.mKind == Number::Unsigned) {
        snprintf(lText, sizeof(lText), "%llu", static_cast<unsigned long long>(aNumber.mUnsigned));
      } else if (aNumber.mKind == Number::Signed) {
        snprintf(lText, sizeof(lText), "%lld", static_cast<long long>(aNumber.mSigned));
      } else {
        // Fifteen significant digits hide the binary noise of a double: 0.1 is written as "0.1"
        // and not as "0.1000000000000000055".
        snprintf(lText, sizeof(lText), "%.15g", aNumber.mReal);
      }
      aValue.bstrVal = BstrFromUtf8(lText);
      break;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
  // A failed range check has stored no value, so the type set at the top is taken back.
  if (FAILED(lResult)) aValue.vt = VT_EMPTY;
  return lResult;
}

// Expects a source without VT_BYREF, as Dereference delivers it, and an empty aResult. The order
// of the tests matters: equal types are copied first, which lets arrays and VT_NULL convert to
// themselves although Write knows neither.
HRESULT Convert(const VARIANT& aSource, uint16_t aFlags, VARTYPE aType, VARIANT& aResult) {
  if (aSource.vt == aType) return VariantCopy(&aResult, &aSource);
  // Succeeds for every source, VT_NULL included, and leaves aResult as the empty variant it
  // already is.
  if (aType == VT_EMPTY) return S_OK;
  if (aSource.vt == VT_NULL || aType == VT_NULL) return DISP_E_TYPEMISMATCH;
  if (aType == VT_UNKNOWN || aType == VT_DISPATCH) {
    if (aSource.vt != VT_UNKNOWN && aSource.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    if (aSource.punkVal == nullptr) {
      aResult.vt = aType;
      aResult.punkVal = nullptr;
      return S_OK;
    }
    void* lObject = nullptr;
    if (FAILED(
            aSource.punkVal->QueryInterface(aType == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &lObject)))
      return DISP_E_TYPEMISMATCH;
    aResult.vt = aType;
    // QueryInterface has already counted this reference for the caller, so the result owns it
    // without a further AddRef.
    aResult.punkVal = static_cast<IUnknown*>(lObject);
    return S_OK;
  }
  Number lNumber;
  if (aSource.vt == VT_BSTR) {
    if (HRESULT lResult = ParseText(aSource.bstrVal, aType, lNumber); FAILED(lResult)) return lResult;
  } else if (aSource.vt == VT_EMPTY) {
    // Empty becomes an empty string here; without this branch it would reach Write as the number
    // zero and come out as "0".
    if (aType == VT_BSTR) {
      aResult.vt = VT_BSTR;
      aResult.bstrVal = BstrFromUtf8("");
      return S_OK;
    }
  } else if (aSource.vt == VT_BOOL && aType == VT_BSTR && (aFlags & VARIANT_ALPHABOOL)) {
    aResult.vt = VT_BSTR;
    aResult.bstrVal = BstrFromUtf8(aSource.boolVal != 0 ? "True" : "False");
    return S_OK;
  } else if (IsNumeric(aSource.vt)) {
    lNumber = Read(aSource);
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  return Write(lNumber, aType, aFlags, aResult);
}

}  // namespace

// Zeroing sets the type to VT_EMPTY. It releases nothing, so it is meant for fresh storage or for
// content whose ownership has ended; a variant that still owns something goes through
// VariantClear.
void VariantInit(VARIANT* aValue) noexcept {
  if (aValue != nullptr) memset(aValue, 0, sizeof(*aValue));
}

HRESULT VariantClear(VARIANT* aValue) noexcept {
  if (aValue == nullptr) return E_INVALIDARG;
  // Tested before VT_ARRAY, because a reference to an array carries both bits and the array
  // belongs to someone else.
  if (aValue->vt & VT_BYREF) {
    // A reference owns nothing.
  } else if (aValue->vt & VT_ARRAY) {
    // When the array cannot be destroyed the variant stays as it was, still owning it.
    if (HRESULT lResult = SafeArrayDestroy(aValue->parray); FAILED(lResult)) return lResult;
  } else if (aValue->vt == VT_BSTR) {
    SysFreeString(aValue->bstrVal);
  } else if (aValue->vt == VT_UNKNOWN || aValue->vt == VT_DISPATCH) {
    if (aValue->punkVal != nullptr) aValue->punkVal->Release();
  }
  VariantInit(aValue);
  return S_OK;
}

// Builds the whole copy before it touches the target, so a failed allocation leaves the target's
// old value in place. A reference is copied as a reference; VariantCopyInd follows it instead.
HRESULT VariantCopy(VARIANT* aTarget, const VARIANT* aSource) noexcept {
  if (aTarget == nullptr || aSource == nullptr) return E_INVALIDARG;
  if (aTarget == aSource) return S_OK;
  VARIANT lCopy = *aSource;
  if (!(aSource->vt & VT_BYREF)) {
    if (aSource->vt & VT_ARRAY) {
      if (HRESULT lResult = SafeArrayCopy(aSource->parray, &lCopy.parray); FAILED(lResult)) return lResult;
    } else if (aSource->vt == VT_BSTR && aSource->bstrVal != nullptr) {
      // Copies by byte length and not up to a terminator, which keeps embedded zeros and odd byte
      // counts.
      lCopy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(aSource->bstrVal),
                                            SysStringByteLen(aSource->bstrVal));
      if (lCopy.bstrVal == nullptr) return E_OUTOFMEMORY;
    } else if ((aSource->vt == VT_UNKNOWN || aSource->vt == VT_DISPATCH) && aSource->punkVal != nullptr) {
      // Counted before the target is cleared: if the target holds the last other reference to the
      // same object, the object survives the release.
      aSource->punkVal->AddRef();
    }
  }
  VariantClear(aTarget);
  *aTarget = lCopy;
  return S_OK;
}

namespace {
// What a by-reference value refers to, as a plain value that borrows its content.
bool Dereference(const VARIANT& aSource, VARIANT& aPlain) {
  // Starts from zero because the copies below fill 1, 2, 4 or 8 bytes at the start of the value
  // union and leave the rest alone. The result borrows strings, objects and arrays, so it must not
  // be passed to VariantClear.
  aPlain = VARIANT{};
  if (!(aSource.vt & VT_BYREF)) {
    aPlain = aSource;
    return true;
  }
  if (aSource.byref == nullptr) return false;
  const VARTYPE lType = aSource.vt & ~VT_BYREF;
  // The variant pointed to may itself be a reference, so it is followed until a plain value is
  // reached.
  if (lType == VT_VARIANT) return Dereference(*aSource.pvarVal, aPlain);
  aPlain.vt = lType;
  if (lType & VT_ARRAY) {
    aPlain.parray = *aSource.pparray;
    return true;
  }
  switch (lType) {
    case VT_I1:
    case VT_UI1:
      memcpy(&aPlain.llVal, aSource.byref, 1);
      return true;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      memcpy(&aPlain.llVal, aSource.byref, 2);
      return true;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      memcpy(&aPlain.llVal, aSource.byref, 4);
      return true;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
      // For strings and objects this copies the pointer and not the content.
      memcpy(&aPlain.llVal, aSource.byref, 8);
      return true;
    default:
      return false;
  }
}
}  // namespace

// Since the copy is complete before the target is cleared, the source may refer to the target
// itself.
HRESULT VariantCopyInd(VARIANT* aTarget, const VARIANT* aSource) noexcept {
  if (aTarget == nullptr || aSource == nullptr) return E_INVALIDARG;
  VARIANT lPlain;
  if (!Dereference(*aSource, lPlain)) return DISP_E_BADVARTYPE;
  VARIANT lCopy{};
  if (HRESULT lResult = VariantCopy(&lCopy, &lPlain); FAILED(lResult)) return lResult;
  VariantClear(aTarget);
  *aTarget = lCopy;
  return S_OK;
}

// Converts into a local result and replaces the target last. That allows conversion in place,
// where clearing the target earlier would free the text being parsed, and keeps the target's old
// value when the conversion fails.
HRESULT VariantChangeType(VARIANT* aTarget, const VARIANT* aSource, uint16_t aFlags, VARTYPE aType) noexcept {
  if (aTarget == nullptr || aSource == nullptr) return E_INVALIDARG;
  try {
    VARIANT lPlain;
    if (!Dereference(*aSource, lPlain)) return DISP_E_BADVARTYPE;
    VARIANT lResult{};
    if (HRESULT lCode = Convert(lPlain, aFlags, aType, lResult); FAILED(lCode)) {
      VariantClear(&lResult);
      return lCode;
    }
    VariantClear(aTarget);
    *aTarget = lResult;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Frees the three strings the structure owns and then zeroes it, so that a second call finds null
// pointers, which SysFreeString ignores.
void ClearExcepInfo(EXCEPINFO* aInfo) noexcept {
  if (aInfo == nullptr) return;
  SysFreeString(aInfo->bstrSource);
  SysFreeString(aInfo->bstrDescription);
  SysFreeString(aInfo->bstrHelpFile);
  *aInfo = EXCEPINFO{};
}

}  // namespace qvp::com
