// The automation layer's basic types: result codes, interface and class identifiers with their text
// form, task memory, and the translation of system error codes into result codes.
#pragma once

#include <qvp/visibility.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Supplies the fixed-width types, constants and small conversions that the rest of the automation
// layer is written in. Failures travel as negative 32-bit results: system errors are folded into
// that form by HRESULT_FROM_WIN32, and errno values reach it through Win32FromErrno first.
// Identifiers are 16-byte values, parsed from text at run time by ParseGuid or at compile time by
// MakeGuid, which the interface constants use. The constexpr helpers keep no state.
QV_INTERNAL_BEGIN
namespace qvp::com {

using HRESULT = int32_t;
using DISPID = int32_t;
using LCID = uint32_t;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using OLECHAR = char16_t;

// All 16 bits are set, so a bitwise NOT yields VARIANT_FALSE. Comparing with C++ true (1) fails;
// test against VARIANT_FALSE instead.
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// The failure codes have the top bit set and don't fit int32_t as literals; the cast wraps them to
// negative values, e.g. 0x80004005 becomes -2147467259.
constexpr HRESULT Code(uint32_t aValue) { return static_cast<HRESULT>(aValue); }
constexpr bool SUCCEEDED(HRESULT aResult) { return aResult >= 0; }
constexpr bool FAILED(HRESULT aResult) { return aResult < 0; }

constexpr HRESULT S_OK = 0;
// Positive, so SUCCEEDED accepts it. Where it carries meaning, as in GetErrorInfo's "no record",
// callers must compare with S_OK or S_FALSE explicitly.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = Code(0x80004001);
constexpr HRESULT E_NOINTERFACE = Code(0x80004002);
constexpr HRESULT E_POINTER = Code(0x80004003);
constexpr HRESULT E_ABORT = Code(0x80004004);
constexpr HRESULT E_FAIL = Code(0x80004005);
constexpr HRESULT E_UNEXPECTED = Code(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = Code(0x80070005);
constexpr HRESULT E_HANDLE = Code(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = Code(0x8007000E);
constexpr HRESULT E_INVALIDARG = Code(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = Code(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = Code(0x80040111);
constexpr HRESULT REGDB_E_READREGDB = Code(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = Code(0x80040151);
constexpr HRESULT REGDB_E_CLASSNOTREG = Code(0x80040154);
constexpr HRESULT CO_E_CLASSSTRING = Code(0x800401F3);
constexpr HRESULT CO_E_DLLNOTFOUND = Code(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = Code(0x800401F9);
constexpr HRESULT SELFREG_E_TYPELIB = Code(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = Code(0x80040201);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = Code(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = Code(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = Code(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = Code(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = Code(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = Code(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = Code(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = Code(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = Code(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = Code(0x8002000B);
constexpr HRESULT DISP_E_ARRAYISLOCKED = Code(0x8002000D);
constexpr HRESULT DISP_E_BADPARAMCOUNT = Code(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = Code(0x8002000F);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = Code(0x8002802B);
constexpr HRESULT CTL_E_ILLEGALFUNCTIONCALL = Code(0x800A0005);
constexpr HRESULT CTL_E_SETNOTSUPPORTED = Code(0x800A017D);

// System error codes the layer and its users name.
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_IO_PENDING = 997;
constexpr uint32_t ERROR_CONNECTION_INVALID = 1229;
constexpr uint32_t ERROR_CONNECTION_ACTIVE = 1230;

// Zero stays S_OK, and a value with the top bit set passes through unchanged, so converting twice
// is harmless. Other codes keep only their low 16 bits: 2 becomes 0x80070002, and
// ERROR_INVALID_HANDLE (6) becomes E_HANDLE. ERROR_IO_PENDING also turns into a failure, so handle
// it before converting.
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t aError) {
  return static_cast<int32_t>(aError) <= 0 ? static_cast<HRESULT>(aError)
                                           : Code((aError & 0xFFFF) | 0x80070000u);
}
// The system error code that stands for an errno value (ERROR_GEN_FAILURE for one without its own).
uint32_t Win32FromErrno(int aErrno);
inline HRESULT HresultFromErrno(int aErrno) { return HRESULT_FROM_WIN32(Win32FromErrno(aErrno)); }

// The members pack into 16 bytes without padding. The first three are native integers, so on
// x86-64 their bytes in memory run opposite to the text, while Data4 follows text order.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
  friend bool operator==(const GUID&, const GUID&) = default;
};
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using CLSID = GUID;
constexpr GUID GUID_NULL{};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" exactly: braces, hyphens, 32 hexadecimal digits (either case).
std::optional<GUID> ParseGuid(std::string_view aText);
// The same form with upper-case digits.
std::string GuidText(const GUID& aGuid);
// For tables of constants: aborts at compile time (in a constant expression) on a malformed text.
consteval GUID MakeGuid(const char* aText) {
  // Reaching a throw during constant evaluation stops the build, so no exception ever occurs at
  // run time.
  auto lHex = [](char aChar) -> uint32_t {
    if (aChar >= '0' && aChar <= '9') return aChar - '0';
    if (aChar >= 'a' && aChar <= 'f') return aChar - 'a' + 10;
    if (aChar >= 'A' && aChar <= 'F') return aChar - 'A' + 10;
    throw "not a hexadecimal digit";
  };
  // Each digit shifts in four bits, so eight digits are the most that fit.
  auto lRead = [&](int aAt, int aDigits) {
    uint32_t lValue = 0;
    for (int i = 0; i < aDigits; ++i) lValue = lValue << 4 | lHex(aText[aAt + i]);
    return lValue;
  };
  // The form has 38 characters, putting the terminator at index 38. A shorter text also fails to
  // compile, since reading past its end is not a constant expression.
  if (aText[0] != '{' || aText[9] != '-' || aText[14] != '-' || aText[19] != '-' || aText[24] != '-' ||
      aText[37] != '}' || aText[38] != '\0')
    throw "not a GUID";
  GUID lGuid{};
  lGuid.Data1 = lRead(1, 8);
  lGuid.Data2 = static_cast<uint16_t>(lRead(10, 4));
  lGuid.Data3 = static_cast<uint16_t>(lRead(15, 4));
  // The fourth group fills the first two bytes; the loop starts at 25 to skip the hyphen at 24.
  // For IID_IUnknown, Data4[0] is 0xC0 and Data4[7], read at 35, is 0x46.
  lGuid.Data4[0] = static_cast<uint8_t>(lRead(20, 2));
  lGuid.Data4[1] = static_cast<uint8_t>(lRead(22, 2));
  for (int i = 0; i < 6; ++i) lGuid.Data4[2 + i] = static_cast<uint8_t>(lRead(25 + 2 * i, 2));
  return lGuid;
}

// Task memory: blocks that one side allocates and the other frees.
void* CoTaskMemAlloc(size_t aSize) noexcept;
void* CoTaskMemRealloc(void* aBlock, size_t aSize) noexcept;
void CoTaskMemFree(void* aBlock) noexcept;

}  // namespace qvp::com
QV_INTERNAL_END
