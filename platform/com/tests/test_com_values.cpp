// The automation layer's values: identifiers, result codes, strings, variants and their conversions,
// safe arrays, per-thread error information, private handles and property bags.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <qvp/com/dispatch.h>
#include <qvp/com/error_info.h>
#include <qvp/com/handles.h>
#include <qvp/com/property_bag.h>

#include "temp_folder.h"

using namespace qvp::com;

namespace {

// Only the 38-character braced form passes, with digit groups of 8, 4, 4, 4 and 12 and hex digits
// of either case. Each refused text breaks one rule: no braces, one digit short, a trailing blank,
// a dash moved by one place with the length unchanged, a G among the digits, and no text at all.
TEST(ComGuid, ParsesStrictlyAndWritesUpperCase) {
  struct Case {
    const char* mText;
    bool mValid;
  };
  const Case kCases[] = {
      {.mText = "{5a0c6e1b-3d2f-4b8a-9c71-0e6d2b4f8a13}", .mValid = true},
      {.mText = "{5A0C6E1B-3D2F-4B8A-9C71-0E6D2B4F8A13}", .mValid = true},
      {.mText = "5A0C6E1B-3D2F-4B8A-9C71-0E6D2B4F8A13", .mValid = false},
      {.mText = "{5A0C6E1B-3D2F-4B8A-9C71-0E6D2B4F8A1}", .mValid = false},
      {.mText = "{5A0C6E1B-3D2F-4B8A-9C71-0E6D2B4F8A13} ", .mValid = false},
      {.mText = "{5A0C6E1B-3D2F4-B8A-9C71-0E6D2B4F8A13}", .mValid = false},
      {.mText = "{5A0C6E1B-3D2F-4B8A-9C71-0E6D2B4F8AG3}", .mValid = false},
      {.mText = "", .mValid = false},
  };
  for (const Case& lCase : kCases) {
    std::optional<GUID> lGuid = ParseGuid(lCase.mText);
    EXPECT_EQ(lGuid.has_value(), lCase.mValid) << lCase.mText;
    // The two valid texts differ only in letter case, so a single upper-case text is the right
    // answer for both.
    if (lGuid) {
      EXPECT_EQ(GuidText(*lGuid), "{5A0C6E1B-3D2F-4B8A-9C71-0E6D2B4F8A13}");
    }
  }
  // The constexpr makes the compiler run MakeGuid, so the build breaks if it stops being usable in
  // constant expressions.
  constexpr GUID kDispatch = MakeGuid("{00020400-0000-0000-C000-000000000046}");
  EXPECT_EQ(kDispatch, IID_IDispatch);
  // Data4 keeps the last 16 digits byte by byte in the order they are written, C000 first and then
  // 000000000046. That puts 0xC0 at index 0 and 0x46 at index 7.
  EXPECT_EQ(kDispatch.Data4[0], 0xC0);
  EXPECT_EQ(kDispatch.Data4[7], 0x46);
}

// The slot of a virtual member in its table, from the pointer-to-member (x86-64 C++ ABI: the byte
// offset in the table plus one).
template <class Member>
size_t ValueSlot(Member aMember) {
  // Mirrors the two words of a pointer to a member function: the table offset plus one for a
  // virtual member, then the adjustment of the object pointer. For a member that isn't virtual the
  // first word is a code address, so pass virtual members only.
  struct {
    uintptr_t mPointer;
    ptrdiff_t mAdjust;
  } lRepresentation;
  // Stops the build on a platform whose member pointers have another size, where the copy below
  // would read or fill the wrong number of bytes.
  static_assert(sizeof(lRepresentation) == sizeof(aMember));
  memcpy(&lRepresentation, &aMember, sizeof(aMember));
  // Slot 3 lies 24 bytes into the table and is stored as 25, so (25 - 1) / 8 gives 3 again.
  return (lRepresentation.mPointer - 1) / sizeof(void*);
}

// Callers in other modules reach these methods by position, so inserting, removing or moving a
// virtual member breaks them without a compile error. This test turns such a change into a
// failure.
TEST(ComInterfaces, KeepTheirSlotOrder) {
  struct Case {
    const char* mName;
    size_t mSlot;
    size_t mExpected;
  };
  // Slots 0 to 2 belong to IUnknown, so an interface derived directly from it starts at 3.
  // LockServer is 4 because CreateInstance comes before it, and Invoke is 6 as the fourth method
  // IDispatch adds.
  const Case kCases[] = {
      {.mName = "QueryInterface", .mSlot = ValueSlot(&IUnknown::QueryInterface), .mExpected = 0},
      {.mName = "Release", .mSlot = ValueSlot(&IUnknown::Release), .mExpected = 2},
      {.mName = "LockServer", .mSlot = ValueSlot(&IClassFactory::LockServer), .mExpected = 4},
      {.mName = "GetTypeInfoCount", .mSlot = ValueSlot(&IDispatch::GetTypeInfoCount), .mExpected = 3},
      {.mName = "Invoke", .mSlot = ValueSlot(&IDispatch::Invoke), .mExpected = 6},
      {.mName = "InterfaceSupportsErrorInfo",
       .mSlot = ValueSlot(&ISupportErrorInfo::InterfaceSupportsErrorInfo),
       .mExpected = 3},
      {.mName = "GetHelpContext", .mSlot = ValueSlot(&IErrorInfo::GetHelpContext), .mExpected = 7},
      {.mName = "GetClassID", .mSlot = ValueSlot(&IPersistPropertyBag::GetClassID), .mExpected = 3},
      {.mName = "Save", .mSlot = ValueSlot(&IPersistPropertyBag::Save), .mExpected = 6},
      {.mName = "Write", .mSlot = ValueSlot(&IPropertyBag::Write), .mExpected = 4},
      {.mName = "DisconnectObject", .mSlot = ValueSlot(&IMarshal::DisconnectObject), .mExpected = 8},
  };
  for (const Case& lCase : kCases) EXPECT_EQ(lCase.mSlot, lCase.mExpected) << lCase.mName;
}

TEST(ComResult, SystemErrorsBecomeWin32Results) {
  struct Case {
    int mErrno;
    uint32_t mResult;
  };
  // A failure carries the system error code in its low 16 bits under 0x8007: ENOENT becomes code 2
  // and so 0x80070002. Zero stays zero and isn't turned into a failure. An errno without a
  // counterpart, here 12345, falls back to 0x1F, the general failure.
  const Case kCases[] = {
      {.mErrno = 0, .mResult = 0},
      {.mErrno = ENOENT, .mResult = 0x80070002},
      {.mErrno = EACCES, .mResult = 0x80070005},
      {.mErrno = EBADF, .mResult = 0x80070006},
      {.mErrno = ENOMEM, .mResult = 0x80070008},
      {.mErrno = EINVAL, .mResult = 0x80070057},
      {.mErrno = 12345, .mResult = 0x8007001F},
  };
  for (const Case& lCase : kCases)
    EXPECT_EQ(static_cast<uint32_t>(HresultFromErrno(lCase.mErrno)), lCase.mResult) << lCase.mErrno;
  // HRESULT is signed, so the cast is needed to compare it with these unsigned literals. The codes
  // are 1230 (0x4CE) and 997 (0x3E5).
  EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_CONNECTION_ACTIVE)), 0x800704CEu);
  EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_IO_PENDING)), 0x800703E5u);
}

TEST(ComBstr, KeepsLengthEmbeddedZerosAndNonAsciiText) {
  // The length must be given because the text contains a zero: 2 + 2 + 2 + 1 + 1 + 3 + 1 = 12
  // bytes. The literal is split before the e because that letter is a hex digit and would
  // otherwise be read as part of the escape \x9F.
  const std::string lText(
      "Gr\xC3\xBC\xC3\x9F"
      "e\0\xE2\x82\xAC!",
      12);
  BSTR lBstr = BstrFromUtf8(std::string_view(lText));
  ASSERT_NE(lBstr, nullptr);
  EXPECT_EQ(SysStringLen(lBstr), 8u);  // G r ü ß e \0 € !
  // Eight UTF-16 units of two bytes each; the terminator isn't counted.
  EXPECT_EQ(SysStringByteLen(lBstr), 16u);
  // A BSTR points at its first character, and its length in bytes sits in the four bytes before
  // that. Code that reads the prefix directly depends on this layout.
  uint32_t lPrefix = 0;
  memcpy(&lPrefix, reinterpret_cast<uint8_t*>(lBstr) - 4, 4);
  EXPECT_EQ(lPrefix, 16u);
  EXPECT_EQ(lBstr[5], 0);
  EXPECT_EQ(lBstr[6], 0x20AC);
  EXPECT_EQ(lBstr[8], 0);  // terminated beyond its length
  // The way back goes by the stored length, not by the first zero, so all 12 bytes return.
  EXPECT_EQ(BstrToUtf8(lBstr), lText);
  SysFreeString(lBstr);

  // A null text gives a null BSTR, while an empty text gives an allocated string of length 0.
  // Callers can tell the two apart, although both read back as an empty text.
  EXPECT_EQ(BstrFromUtf8(static_cast<const char*>(nullptr)), nullptr);
  BSTR lEmpty = BstrFromUtf8("");
  ASSERT_NE(lEmpty, nullptr);
  EXPECT_EQ(SysStringLen(lEmpty), 0u);
  EXPECT_EQ(BstrToUtf8(nullptr), "");
  SysFreeString(lEmpty);
  SysFreeString(nullptr);

  // A byte string may have an odd length. The length in characters counts whole 16-bit units only,
  // so 3 bytes give 1.
  BSTR lOdd = SysAllocStringByteLen("abc", 3);
  EXPECT_EQ(SysStringByteLen(lOdd), 3u);
  EXPECT_EQ(SysStringLen(lOdd), 1u);
  SysFreeString(lOdd);
}

// Sets type and payload directly without releasing what the variant held before, so it is meant
// for fresh variants only.
void Make(Variant& lValue, VARTYPE aType, int64_t aValue) {
  lValue.vt = aType;
  // The payload is a union, and the narrower members written below leave its other bytes as they
  // are. Clearing the widest one first makes them zero.
  lValue.llVal = 0;
  switch (aType) {
    case VT_I2:
      lValue.iVal = static_cast<int16_t>(aValue);
      break;
    case VT_BOOL:
      lValue.boolVal = static_cast<int16_t>(aValue);
      break;
    case VT_I4:
      lValue.lVal = static_cast<int32_t>(aValue);
      break;
    case VT_R8:
      lValue.dblVal = static_cast<double>(aValue) / 10;
      break;  // tenths
    // VT_EMPTY, VT_NULL and VT_BSTR arrive here with 0. For VT_BSTR that leaves a null string
    // pointer, which the caller then fills.
    default:
      lValue.llVal = aValue;
      break;
  }
}

TEST(ComVariant, TextsBeyondATypesRangeOverflow) {
  struct Case {
    const char* mText;
    VARTYPE mTo;
    const char* mBack;  // the value as text again, or null: DISP_E_OVERFLOW
  };
  // Whole numbers must be parsed exactly: as a double, 18446744073709551615 would round up to 2^64
  // and overflow. 1.8446744073709550e19 is a real and becomes the nearest double below 2^64, which
  // is 2^64 - 2048. Rounding comes before the range check: 4294967295.6 becomes 4294967296 and is
  // refused, 127.4 becomes 127 and fits, 127.5 becomes 128 and doesn't, and -0.4 becomes 0, which
  // even an unsigned type can hold. Numbers beyond a double, and nan, count as overflow and not as
  // a type mismatch.
  const Case kCases[] = {
      {"18446744073709551615", VT_UI8, "18446744073709551615"},
      {"18446744073709551616", VT_UI8, nullptr},
      {"1.8446744073709552e19", VT_UI8, nullptr},  // 2^64 as a real
      {"1.8446744073709550e19", VT_UI8, "18446744073709549568"},
      {"-1", VT_UI8, nullptr},
      {"-0.4", VT_UI8, "0"},
      {"9223372036854775807", VT_I8, "9223372036854775807"},
      {"9223372036854775808", VT_I8, nullptr},
      {"9.2233720368547758e18", VT_I8, nullptr},  // 2^63 as a real
      {"-9223372036854775808", VT_I8, "-9223372036854775808"},
      {"-9.2233720368547758e18", VT_I8, "-9223372036854775808"},
      {"-9223372036854775809", VT_I8, nullptr},
      {"-1e19", VT_I8, nullptr},
      {"4294967295", VT_UI4, "4294967295"},
      {"4294967295.6", VT_UI4, nullptr},
      {"-2147483648", VT_I4, "-2147483648"},
      {"-2147483648.6", VT_I4, nullptr},
      {"127.4", VT_I1, "127"},
      {"127.5", VT_I1, nullptr},
      {"65536", VT_UI2, nullptr},
      {"1e400", VT_I4, nullptr},
      {"-1e400", VT_R8, nullptr},
      {"1e39", VT_R4, nullptr},
      {"nan", VT_I8, nullptr},
      {"1e300", VT_CY, nullptr},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(testing::Message() << "'" << lCase.mText << "' to " << lCase.mTo);
    Variant lSource;
    lSource.vt = VT_BSTR;
    lSource.bstrVal = BstrFromUtf8(lCase.mText);
    Variant lTarget;
    const HRESULT lResult = VariantChangeType(&lTarget, &lSource, 0, lCase.mTo);
    // A refused conversion must leave the fresh target at VT_EMPTY, with no partly written value
    // in it.
    if (lCase.mBack == nullptr) {
      EXPECT_EQ(DISP_E_OVERFLOW, lResult);
      EXPECT_EQ(VT_EMPTY, lTarget.vt);
      continue;
    }
    ASSERT_EQ(S_OK, lResult);
    Variant lBack;
    // Converting back to text lets one column check every target type, with no need to pick the
    // union member for each.
    ASSERT_EQ(S_OK, VariantChangeType(&lBack, &lTarget, 0, VT_BSTR));
    EXPECT_EQ(lCase.mBack, BstrToUtf8(lBack.bstrVal));
  }
  // Reals out of a type's range as values, not texts, overflow the same way.
  Variant lReal;
  lReal.vt = VT_R8;
  // 2^64 and, below, 2^63 are exact doubles and lie one above the largest VT_UI8 and VT_I8. Those
  // largest values themselves round up to these powers as doubles, so a check for "greater than
  // the maximum" made in doubles would let both through.
  lReal.dblVal = 18446744073709551616.0;
  Variant lTarget;
  EXPECT_EQ(DISP_E_OVERFLOW, VariantChangeType(&lTarget, &lReal, 0, VT_UI8));
  lReal.dblVal = 9223372036854775808.0;
  EXPECT_EQ(DISP_E_OVERFLOW, VariantChangeType(&lTarget, &lReal, 0, VT_I8));
}

TEST(ComVariant, ChangeTypeConvertsWithinRangeAndRefusesTheRest) {
  struct Case {
    VARTYPE mFrom;
    int64_t mValue = 0;      // numbers: the value (VT_R8: in tenths)
    const char* mText = "";  // VT_BSTR sources
    VARTYPE mTo;
    HRESULT mResult = S_OK;
    int64_t mNumber = 0;         // numeric results, read as a 64-bit integer after widening
    const char* mExpected = "";  // VT_BSTR results
  };
  // Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -1.5 gives -2. A number out
  // of range or negative for an unsigned type is an overflow and never wraps. Text that isn't
  // wholly a number is a type mismatch, though blanks around it are allowed. True is -1, also
  // after widening. VT_EMPTY counts as 0, whereas VT_NULL converts to nothing but itself, and a
  // number doesn't convert to VT_NULL.
  const Case kCases[] = {
      {.mFrom = VT_I4, .mValue = 200, .mTo = VT_UI1, .mNumber = 200},
      {.mFrom = VT_I4, .mValue = 256, .mTo = VT_UI1, .mResult = DISP_E_OVERFLOW},
      {.mFrom = VT_I4, .mValue = -1, .mTo = VT_UI1, .mResult = DISP_E_OVERFLOW},
      {.mFrom = VT_I4, .mValue = -32768, .mTo = VT_I2, .mNumber = -32768},
      {.mFrom = VT_I4, .mValue = 32768, .mTo = VT_I2, .mResult = DISP_E_OVERFLOW},
      {.mFrom = VT_I4, .mValue = 9600, .mTo = VT_UI4, .mNumber = 9600},
      {.mFrom = VT_I4, .mValue = -1, .mTo = VT_UI4, .mResult = DISP_E_OVERFLOW},
      {.mFrom = VT_BSTR, .mText = " 42 ", .mTo = VT_I4, .mNumber = 42},
      {.mFrom = VT_BSTR, .mText = "2.5", .mTo = VT_I4, .mNumber = 2},
      {.mFrom = VT_BSTR, .mText = "3.5", .mTo = VT_UI1, .mNumber = 4},
      {.mFrom = VT_BSTR, .mText = "-7", .mTo = VT_UI4, .mResult = DISP_E_OVERFLOW},
      {.mFrom = VT_BSTR, .mText = "4294967296", .mTo = VT_UI4, .mResult = DISP_E_OVERFLOW},
      {.mFrom = VT_BSTR, .mText = "12abc", .mTo = VT_I4, .mResult = DISP_E_TYPEMISMATCH},
      {.mFrom = VT_BSTR, .mText = "", .mTo = VT_I2, .mResult = DISP_E_TYPEMISMATCH},
      {.mFrom = VT_BSTR, .mText = "True", .mTo = VT_BOOL, .mNumber = -1},
      {.mFrom = VT_I4, .mValue = -12, .mTo = VT_BSTR, .mExpected = "-12"},
      {.mFrom = VT_R8, .mValue = 25, .mTo = VT_BSTR, .mExpected = "2.5"},
      {.mFrom = VT_R8, .mValue = -15, .mTo = VT_I2, .mNumber = -2},
      {.mFrom = VT_BOOL, .mValue = -1, .mTo = VT_I4, .mNumber = -1},
      {.mFrom = VT_NULL, .mTo = VT_I4, .mResult = DISP_E_TYPEMISMATCH},
      {.mFrom = VT_NULL, .mTo = VT_BSTR, .mResult = DISP_E_TYPEMISMATCH},
      {.mFrom = VT_NULL, .mTo = VT_NULL},
      {.mFrom = VT_EMPTY, .mTo = VT_I4, .mNumber = 0},
      {.mFrom = VT_I4, .mValue = 5, .mTo = VT_NULL, .mResult = DISP_E_TYPEMISMATCH},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(testing::Message() << lCase.mFrom << " " << lCase.mValue << " '" << lCase.mText << "' to "
                                    << lCase.mTo);
    Variant lSource;
    Make(lSource, lCase.mFrom, lCase.mValue);
    // Has to follow Make, which would overwrite the string pointer with zero.
    if (lCase.mFrom == VT_BSTR) lSource.bstrVal = BstrFromUtf8(lCase.mText);
    Variant lTarget;
    ASSERT_EQ(VariantChangeType(&lTarget, &lSource, 0, lCase.mTo), lCase.mResult);
    if (FAILED(lCase.mResult)) {
      EXPECT_EQ(lTarget.vt, VT_EMPTY);
      continue;
    }
    ASSERT_EQ(lTarget.vt, lCase.mTo);
    if (lCase.mTo == VT_BSTR) {
      EXPECT_EQ(BstrToUtf8(lTarget.bstrVal), lCase.mExpected);
    } else if (lCase.mTo != VT_NULL) {
      // Widening to VT_I8 lets one 64-bit comparison serve VT_UI1, VT_I2, VT_BOOL and the rest.
      // VT_NULL is left out above because it has no value and would refuse the conversion.
      Variant lWide;
      ASSERT_EQ(VariantChangeType(&lWide, &lTarget, 0, VT_I8), S_OK);
      EXPECT_EQ(lWide.llVal, lCase.mNumber);
    }
  }
}

TEST(ComVariant, CopyClearAndByReferenceValues) {
  Variant lText;
  lText.vt = VT_BSTR;
  lText.bstrVal = BstrFromUtf8("abc");
  Variant lCopy;
  ASSERT_EQ(VariantCopy(&lCopy, &lText), S_OK);
  // The copy needs a string of its own. Each variant frees the one it holds, so a shared pointer
  // would be freed twice.
  EXPECT_NE(lCopy.bstrVal, lText.bstrVal);
  EXPECT_EQ(BstrToUtf8(lCopy.bstrVal), "abc");

  int16_t lShort = -3;
  // Holds the address of lShort and not its value, so lShort has to live as long as this variant
  // is read.
  Variant lReference;
  lReference.vt = VT_BYREF | VT_I2;
  lReference.piVal = &lShort;
  Variant lLong;
  ASSERT_EQ(VariantChangeType(&lLong, &lReference, 0, VT_I4), S_OK);
  EXPECT_EQ(lLong.lVal, -3);
  ASSERT_EQ(VariantCopyInd(&lCopy, &lReference), S_OK);  // replaces (and frees) the copied text
  // Copying through the reference drops VT_BYREF: the target holds the number itself and no longer
  // depends on lShort.
  EXPECT_EQ(lCopy.vt, VT_I2);
  EXPECT_EQ(lCopy.iVal, -3);
  // In place: a failed conversion leaves the value alone; a good one frees the string it replaces.
  ASSERT_EQ(VariantChangeType(&lText, &lText, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(BstrToUtf8(lText.bstrVal), "abc");
  Variant lSeven;
  lSeven.vt = VT_BSTR;
  lSeven.bstrVal = BstrFromUtf8("7");
  // Source and target are the same variant, so the text must be parsed before its string is freed.
  ASSERT_EQ(VariantChangeType(&lSeven, &lSeven, 0, VT_UI1), S_OK);
  EXPECT_EQ(lSeven.vt, VT_UI1);
  EXPECT_EQ(lSeven.bVal, 7);
}

TEST(ComSafeArray, BoundsIndexingAndLocks) {
  // Valid indexes are -1 to 1 in the first dimension and 10 to 11 in the second, six elements in
  // all.
  const SAFEARRAYBOUND kBounds[] = {{.cElements = 3, .lLbound = -1}, {.cElements = 2, .lLbound = 10}};
  SAFEARRAY* lArray = SafeArrayCreate(VT_I4, 2, kBounds);
  ASSERT_NE(lArray, nullptr);
  EXPECT_EQ(lArray->cDims, 2);
  EXPECT_EQ(lArray->cbElements, 4u);
  // The descriptor keeps the last dimension first.
  EXPECT_EQ(lArray->rgsabound[0].lLbound, 10);
  int32_t lBound = 0;
  struct Case {
    uint32_t mDim;
    int32_t mLower;
    int32_t mUpper;
  };
  // Dimensions are numbered from 1 in the order given at creation, although the descriptor stores
  // them the other way round. The upper bound is lower + count - 1: -1 + 3 - 1 = 1 and 10 + 2 - 1
  // = 11.
  for (const Case& lCase :
       {Case{.mDim = 1, .mLower = -1, .mUpper = 1}, Case{.mDim = 2, .mLower = 10, .mUpper = 11}}) {
    ASSERT_EQ(SafeArrayGetLBound(lArray, lCase.mDim, &lBound), S_OK);
    EXPECT_EQ(lBound, lCase.mLower);
    ASSERT_EQ(SafeArrayGetUBound(lArray, lCase.mDim, &lBound), S_OK);
    EXPECT_EQ(lBound, lCase.mUpper);
  }
  EXPECT_EQ(SafeArrayGetLBound(lArray, 3, &lBound), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetLBound(lArray, 0, &lBound), DISP_E_BADINDEX);
  // The first dimension varies fastest.
  void* lElement = nullptr;
  // Less the lower bounds, the offsets are 1 and 1. A step in the second dimension skips the three
  // elements of the first, so the element is number 1 + 1 * 3 = 4.
  const int32_t kSecond[] = {0, 11};
  ASSERT_EQ(SafeArrayPtrOfIndex(lArray, kSecond, &lElement), S_OK);
  EXPECT_EQ(static_cast<int32_t*>(lElement) - static_cast<int32_t*>(lArray->pvData), 4);
  // 2 is one past the upper bound of the first dimension; the second index is valid.
  const int32_t kOutside[] = {2, 10};
  EXPECT_EQ(SafeArrayPtrOfIndex(lArray, kOutside, &lElement), DISP_E_BADINDEX);
  VARTYPE lType = 0;
  ASSERT_EQ(SafeArrayGetVartype(lArray, &lType), S_OK);
  EXPECT_EQ(lType, VT_I4);

  void* lData = nullptr;
  // Access takes a lock along with the data pointer. While the lock is held, Destroy refuses and
  // leaves the array whole, so the pointer stays usable.
  ASSERT_EQ(SafeArrayAccessData(lArray, &lData), S_OK);
  EXPECT_EQ(lData, lArray->pvData);
  EXPECT_EQ(lArray->cLocks, 1u);
  EXPECT_EQ(SafeArrayDestroy(lArray), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnaccessData(lArray), S_OK);
  // The count is already back at 0, and one unlock too many is reported instead of wrapping the
  // counter.
  EXPECT_EQ(SafeArrayUnlock(lArray), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(lArray), S_OK);
}

TEST(ComSafeArray, StaticViewFreesItsDescriptorOnlyAndCanBeEmptied) {
  uint8_t lFrame[6] = {1, 2, 3, 4, 5, 6};
  SAFEARRAY* lView = nullptr;
  // Allocates the descriptor alone. Element size, data pointer and bounds are the caller's to fill
  // before the array is used.
  ASSERT_EQ(SafeArrayAllocDescriptorEx(VT_UI1, 1, &lView), S_OK);
  // FADF_STATIC marks the data as not owned by the array. Without it, destroying the view would
  // try to free a buffer on the stack.
  lView->fFeatures = FADF_STATIC | FADF_FIXEDSIZE;
  lView->cbElements = 1;
  lView->pvData = lFrame;
  lView->rgsabound[0] = {sizeof(lFrame), 0};
  void* lElement = nullptr;
  const int32_t kLast = 5;
  ASSERT_EQ(SafeArrayPtrOfIndex(lView, &kLast, &lElement), S_OK);
  *static_cast<uint8_t*>(lElement) = 60;  // in place
  EXPECT_EQ(lFrame[5], 60);

  SAFEARRAY* lCopy = nullptr;
  ASSERT_EQ(SafeArrayCopy(lView, &lCopy), S_OK);
  EXPECT_NE(lCopy->pvData, lView->pvData);
  // The copy owns its data, so it must not inherit the flags of the view, or its memory would
  // never be freed.
  EXPECT_EQ(lCopy->fFeatures & (FADF_STATIC | FADF_FIXEDSIZE), 0);
  EXPECT_EQ(static_cast<uint8_t*>(lCopy->pvData)[5], 60);
  EXPECT_EQ(SafeArrayDestroy(lCopy), S_OK);

  // The maker takes its memory back while the view lives: an empty array remains.
  lView->pvData = nullptr;
  lView->rgsabound[0].cElements = 0;
  int32_t lUpper = 0;
  ASSERT_EQ(SafeArrayGetUBound(lView, 1, &lUpper), S_OK);
  // With no elements the upper bound is 0 + 0 - 1, one below the lower bound, so a loop from lower
  // to upper doesn't run.
  EXPECT_EQ(lUpper, -1);
  const int32_t kFirst = 0;
  // The index is refused by the bounds, before an address is worked out from the null data
  // pointer.
  EXPECT_EQ(SafeArrayPtrOfIndex(lView, &kFirst, &lElement), DISP_E_BADINDEX);
  Variant lHolder;  // clearing the holder destroys the view, not the frame (on the stack here)
  lHolder.vt = VT_ARRAY | VT_UI1;
  lHolder.parray = lView;
  EXPECT_EQ(VariantClear(&lHolder), S_OK);
  EXPECT_EQ(lFrame[0], 1);
}

// The maker of views marks them; when its memory goes, the views still alive are emptied and the
// ones destroyed before are left alone.
TEST(ComSafeArray, MarkedViewsAreEmptiedOnlyWhileAlive) {
  uint8_t lFrame[4] = {1, 2, 3, 4};
  // Marks the view last, when its flags and data are in place. The end of the test shows that an
  // array owning its data takes no mark.
  auto lView = [&] {
    SAFEARRAY* lArray = nullptr;
    EXPECT_EQ(SafeArrayAllocDescriptorEx(VT_UI1, 1, &lArray), S_OK);
    lArray->fFeatures = FADF_STATIC | FADF_FIXEDSIZE;
    lArray->cbElements = 1;
    lArray->pvData = lFrame;
    lArray->rgsabound[0] = {sizeof(lFrame), 0};
    SafeArrayMarkForeign(lArray);
    return lArray;
  };
  SAFEARRAY* lKept = lView();
  SAFEARRAY* lDropped = lView();
  ASSERT_EQ(SafeArrayDestroy(lDropped), S_OK);
  // The descriptor is gone, so its address may serve only as a key to look up and must not be
  // followed. No array is created between the destruction and this call; a new one could get the
  // same address.
  EXPECT_FALSE(SafeArrayEmptyForeign(lDropped));  // unmarked when destroyed: not touched
  EXPECT_TRUE(SafeArrayEmptyForeign(lKept));
  EXPECT_EQ(lKept->pvData, nullptr);
  EXPECT_EQ(lKept->rgsabound[0].cElements, 0u);
  EXPECT_FALSE(SafeArrayEmptyForeign(lKept));  // once
  // Emptying frees nothing: the descriptor still belongs to its holder, who destroys it as usual.
  EXPECT_EQ(SafeArrayDestroy(lKept), S_OK);
  EXPECT_EQ(lFrame[3], 4);
  // An array with data of its own is never marked.
  SAFEARRAY* lOwn = SafeArrayCreateVector(VT_UI1, 0, 2);
  SafeArrayMarkForeign(lOwn);
  EXPECT_FALSE(SafeArrayEmptyForeign(lOwn));
  EXPECT_NE(lOwn->pvData, nullptr);
  EXPECT_EQ(SafeArrayDestroy(lOwn), S_OK);
}

TEST(ComErrorInfo, BelongsToTheThreadAndIsTakenOnce) {
  ASSERT_EQ(SetErrorRecord(IID_IDispatch, "Source.1", "Sp\xC3\xA4t"), S_OK);
  // The record set above belongs to the main thread, so this one finds none. Joining at once keeps
  // the check finished before the record is taken below.
  std::thread([] {
    ComPtr<IErrorInfo> lOther;
    EXPECT_EQ(GetErrorInfo(0, lOther.Receive()), S_FALSE);
    EXPECT_FALSE(lOther);
  }).join();
  ComPtr<IErrorInfo> lInfo;
  // Taking the record also clears it for this thread, which is why the same call at the end of the
  // test returns S_FALSE.
  ASSERT_EQ(GetErrorInfo(0, lInfo.Receive()), S_OK);
  BSTR lText = nullptr;
  lInfo->GetDescription(&lText);
  EXPECT_EQ(BstrToUtf8(lText), "Sp\xC3\xA4t");
  SysFreeString(lText);
  // Each getter hands out a string that the caller frees, so lText must be freed before it is used
  // again.
  lInfo->GetSource(&lText);
  EXPECT_EQ(BstrToUtf8(lText), "Source.1");
  SysFreeString(lText);
  GUID lGuid{};
  lInfo->GetGUID(&lGuid);
  EXPECT_EQ(lGuid, IID_IDispatch);
  EXPECT_EQ(GetErrorInfo(0, lInfo.Receive()), S_FALSE);
}

TEST(ComHandles, TypedAndNeverReused) {
  int lNumber = 5;
  double lReal = 1.5;
  // Serves by its address as the owner, a key under which handles can be released together.
  const int lOwner = 0;
  const uint32_t lFirst = RegisterHandle(&lNumber, &lOwner);
  const uint32_t lSecond = RegisterHandle(&lReal, &lOwner);
  ASSERT_NE(lFirst, 0u);
  // 0 stands for no handle: a null object gets it, and resolving it gives null.
  EXPECT_EQ(RegisterHandle(static_cast<int*>(nullptr), &lOwner), 0u);
  EXPECT_EQ(ResolveHandle<int>(lFirst), &lNumber);
  EXPECT_EQ(ResolveHandle<double>(lFirst), nullptr);  // another library type
  EXPECT_EQ(ResolveHandle<int>(0), nullptr);
  EXPECT_TRUE(ReleaseHandle(lFirst));
  EXPECT_EQ(ResolveHandle<int>(lFirst), nullptr);
  // The same object gets a new number, so an old copy of lFirst can't come to life again.
  const uint32_t lThird = RegisterHandle(&lNumber, nullptr);
  EXPECT_NE(lThird, lFirst);
  // Counts lSecond alone: lFirst is already released, and lThird was registered without an owner.
  EXPECT_EQ(ReleaseHandles(&lOwner), 1u);
  EXPECT_EQ(ResolveHandle<double>(lSecond), nullptr);
  EXPECT_TRUE(ReleaseHandle(lThird));
  EXPECT_FALSE(ReleaseHandle(lThird));
}

// Both bags behave alike: typed reads convert, a missing name fails.
TEST(ComPropertyBag, MemoryAndProfileBagsReadWhatWasWritten) {
  // Destruction runs in reverse: the bags go first, then the profile, and last the folder holding
  // its file.
  qvtest::TempFolder lFolder;
  qvp::Profile lProfile(lFolder.File("bag.ini"));
  ComPtr<IPropertyBag> lBags[] = {ComPtr<IPropertyBag>::Adopt(CreateMemoryPropertyBag()),
                                  ComPtr<IPropertyBag>::Adopt(CreateProfilePropertyBag(lProfile, "Serial"))};
  for (auto& lBag : lBags) {
    ASSERT_TRUE(lBag);
    Variant lRate;
    lRate.vt = VT_I4;
    lRate.lVal = 115200;
    ASSERT_EQ(lBag->Write(u"BaudRate", &lRate), S_OK);
    Variant lName;
    lName.vt = VT_BSTR;
    lName.bstrVal = BstrFromUtf8("COM\xC3\xA9");
    ASSERT_EQ(lBag->Write(u"Name", &lName), S_OK);

    // The type set before the call is the type wanted, so the VT_I4 written above comes back as
    // VT_UI4. Names are found whatever their letter case.
    Variant lRead;
    lRead.vt = VT_UI4;
    ASSERT_EQ(lBag->Read(u"baudrate", &lRead, nullptr), S_OK);
    EXPECT_EQ(lRead.vt, VT_UI4);
    EXPECT_EQ(lRead.ulVal, 115200u);
    // 115200 is beyond 32767, the largest VT_I2, so the read fails and doesn't cut the value.
    Variant lNarrow;
    lNarrow.vt = VT_I2;
    EXPECT_EQ(lBag->Read(u"BaudRate", &lNarrow, nullptr), DISP_E_OVERFLOW);
    // Left at VT_EMPTY, the variant asks for no particular type and gets the text as it was
    // stored.
    Variant lText;
    ASSERT_EQ(lBag->Read(u"Name", &lText, nullptr), S_OK);
    EXPECT_EQ(BstrToUtf8(lText.bstrVal), "COM\xC3\xA9");
    Variant lMissing;
    lMissing.vt = VT_I2;
    EXPECT_EQ(lBag->Read(u"DataBits", &lMissing, nullptr), E_INVALIDARG);
  }
  // The second bag wrote straight into section Serial, so its values can be read from the profile
  // without the bag.
  EXPECT_EQ(lProfile.GetInteger("Serial", "BaudRate", 0), 115200);
  EXPECT_EQ(lProfile.GetText("Serial", "Name", ""), "COM\xC3\xA9");
}

}  // namespace
