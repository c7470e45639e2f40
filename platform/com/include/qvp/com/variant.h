// Automation values: length-prefixed strings (BSTR), variants, safe arrays, dispatch parameters and
// exception records, with the layouts that callers from other languages read directly.
#pragma once

#include <qvp/visibility.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <qvp/com/interfaces.h>

QV_INTERNAL_BEGIN
namespace qvp::com {

// BSTR: UTF-16 text after a 32-bit byte length, with a terminating zero that the length leaves out.
// A null BSTR and an empty one are different values. Text of the system's ANSI code page is UTF-8.
BSTR SysAllocString(const OLECHAR* aText) noexcept;
BSTR SysAllocStringLen(const OLECHAR* aText, uint32_t aLength) noexcept;
BSTR SysAllocStringByteLen(const char* aBytes, uint32_t aLength) noexcept;
void SysFreeString(BSTR aText) noexcept;
uint32_t SysStringLen(BSTR aText) noexcept;
uint32_t SysStringByteLen(BSTR aText) noexcept;
// Null for a null text; throws std::bad_alloc when the memory is gone.
BSTR BstrFromUtf8(const char* aText);
BSTR BstrFromUtf8(std::string_view aText);
std::string BstrToUtf8(BSTR aText);

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

struct SAFEARRAYBOUND {
  uint32_t cElements;
  int32_t lLbound;
};

struct SAFEARRAY {
  uint16_t cDims;
  uint16_t fFeatures;
  uint32_t cbElements;
  uint32_t cLocks;
  void* pvData;
  // One per dimension, the last dimension first.
  SAFEARRAYBOUND rgsabound[1];
};
static_assert(offsetof(SAFEARRAY, cDims) == 0 && offsetof(SAFEARRAY, fFeatures) == 2 &&
              offsetof(SAFEARRAY, cbElements) == 4 && offsetof(SAFEARRAY, cLocks) == 8 &&
              offsetof(SAFEARRAY, pvData) == 16 && offsetof(SAFEARRAY, rgsabound) == 24);

enum : uint16_t {
  FADF_AUTO = 0x1,
  FADF_STATIC = 0x2,
  FADF_EMBEDDED = 0x4,
  FADF_FIXEDSIZE = 0x10,
  FADF_RECORD = 0x20,
  FADF_HAVEIID = 0x40,
  FADF_HAVEVARTYPE = 0x80,
  FADF_BSTR = 0x100,
  FADF_UNKNOWN = 0x200,
  FADF_DISPATCH = 0x400,
  FADF_VARIANT = 0x800,
};

struct VARIANT {
  VARTYPE vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    int64_t llVal;
    int32_t lVal;
    uint8_t bVal;
    int16_t iVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    int32_t scode;
    int64_t cyVal;
    double date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    int8_t cVal;
    uint16_t uiVal;
    uint32_t ulVal;
    uint64_t ullVal;
    int32_t intVal;
    uint32_t uintVal;
    void* byref;
    uint8_t* pbVal;
    int16_t* piVal;
    int32_t* plVal;
    int64_t* pllVal;
    float* pfltVal;
    double* pdblVal;
    VARIANT_BOOL* pboolVal;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    struct {
      void* pvRecord;
      void* pRecInfo;
    } record;
  };
};
static_assert(sizeof(VARIANT) == 24 && offsetof(VARIANT, vt) == 0 && offsetof(VARIANT, lVal) == 8);

void VariantInit(VARIANT* aValue) noexcept;
// Frees what the value owns (string, reference, array) and leaves it VT_EMPTY; DISP_E_ARRAYISLOCKED
// leaves a locked array alone.
HRESULT VariantClear(VARIANT* aValue) noexcept;
// aTarget is cleared first; strings and arrays are copied, references counted.
HRESULT VariantCopy(VARIANT* aTarget, const VARIANT* aSource) noexcept;
// As VariantCopy, with a by-reference source replaced by what it refers to.
HRESULT VariantCopyInd(VARIANT* aTarget, const VARIANT* aSource) noexcept;
constexpr uint16_t VARIANT_NOVALUEPROP = 0x1;
constexpr uint16_t VARIANT_ALPHABOOL = 0x2;
// Numbers, booleans, strings and VT_NULL/VT_EMPTY: DISP_E_TYPEMISMATCH when there is no conversion,
// DISP_E_OVERFLOW out of range; aTarget may be aSource.
HRESULT VariantChangeType(VARIANT* aTarget, const VARIANT* aSource, uint16_t aFlags, VARTYPE aType) noexcept;

SAFEARRAY* SafeArrayCreate(VARTYPE aType, uint32_t aDims, const SAFEARRAYBOUND* aBounds) noexcept;
SAFEARRAY* SafeArrayCreateVector(VARTYPE aType, int32_t aLowerBound, uint32_t aCount) noexcept;
HRESULT SafeArrayAllocDescriptor(uint32_t aDims, SAFEARRAY** aArray) noexcept;
HRESULT SafeArrayAllocDescriptorEx(VARTYPE aType, uint32_t aDims, SAFEARRAY** aArray) noexcept;
HRESULT SafeArrayAllocData(SAFEARRAY* aArray) noexcept;
// Frees the data (unless it is static, automatic or embedded) and the descriptor (unless automatic or
// embedded): an array with features 0x12 lends its data, so only the descriptor goes.
HRESULT SafeArrayDestroy(SAFEARRAY* aArray) noexcept;
HRESULT SafeArrayDestroyData(SAFEARRAY* aArray) noexcept;
HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* aArray) noexcept;
// Arrays laid over memory that someone else owns (FADF_STATIC): the owner marks such an array when
// it hands it out and, when the memory goes away, empties every marked array still alive (data null,
// no elements), so that a holder reads nothing instead of freed memory. Destroying a marked array
// unmarks it. SafeArrayEmptyForeign is false for an array that is not marked (destroyed already).
void SafeArrayMarkForeign(SAFEARRAY* aArray) noexcept;
bool SafeArrayEmptyForeign(SAFEARRAY* aArray) noexcept;
HRESULT SafeArrayLock(SAFEARRAY* aArray) noexcept;
HRESULT SafeArrayUnlock(SAFEARRAY* aArray) noexcept;
HRESULT SafeArrayAccessData(SAFEARRAY* aArray, void** aData) noexcept;
HRESULT SafeArrayUnaccessData(SAFEARRAY* aArray) noexcept;
uint32_t SafeArrayGetDim(SAFEARRAY* aArray) noexcept;
uint32_t SafeArrayGetElemsize(SAFEARRAY* aArray) noexcept;
// aDim counts from 1, the first (leftmost) dimension.
HRESULT SafeArrayGetLBound(SAFEARRAY* aArray, uint32_t aDim, int32_t* aBound) noexcept;
HRESULT SafeArrayGetUBound(SAFEARRAY* aArray, uint32_t aDim, int32_t* aBound) noexcept;
HRESULT SafeArrayGetVartype(SAFEARRAY* aArray, VARTYPE* aType) noexcept;
// aIndices: one per dimension, the first dimension first; the first dimension varies fastest.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* aArray, const int32_t* aIndices, void** aElement) noexcept;
HRESULT SafeArrayCopy(SAFEARRAY* aArray, SAFEARRAY** aCopy) noexcept;

constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr uint16_t DISPATCH_METHOD = 1;
constexpr uint16_t DISPATCH_PROPERTYGET = 2;
constexpr uint16_t DISPATCH_PROPERTYPUT = 4;
constexpr uint16_t DISPATCH_PROPERTYPUTREF = 8;

// The arguments of IDispatch::Invoke, the last argument first.
struct DISPPARAMS {
  VARIANT* rgvarg;
  DISPID* rgdispidNamedArgs;
  uint32_t cArgs;
  uint32_t cNamedArgs;
};

struct EXCEPINFO {
  uint16_t wCode;
  uint16_t wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  uint32_t dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  int32_t scode;
};
// Frees the record's strings and zeroes it.
void ClearExcepInfo(EXCEPINFO* aInfo) noexcept;

// A variant that clears itself.
class Variant : public VARIANT {
 public:
  Variant() noexcept { VariantInit(this); }
  ~Variant() { VariantClear(this); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
};

}  // namespace qvp::com
QV_INTERNAL_END
