// Flat functions over the automation layer, for callers in other languages (the Python package
// reaches objects through them). Results are HRESULTs; text is UTF-8.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>

#include <qvp/com/variant.h>

QV_INTERNAL_BEGIN
extern "C" {

// A ProgID or "{CLSID}"; *aDispatch receives the object's IDispatch with one reference.
int32_t QvAuto_CreateObject(const char* aProgIdOrClsid, void** aDispatch) noexcept;
int32_t QvAuto_QueryInterface(void* aObject, const char* aIidText, void** aInterface) noexcept;
uint32_t QvAuto_AddRef(void* aObject) noexcept;
uint32_t QvAuto_Release(void* aObject) noexcept;
int32_t QvAuto_GetIDOfName(void* aDispatch, const char* aName, int32_t* aDispId) noexcept;
// aKind: 1 method, 2 property get, 4 property put. aArgs in call order (the put value last); a
// by-reference argument receives its output. An automation exception returns its own code and
// leaves its text as the thread's error information.
int32_t QvAuto_Invoke(void* aDispatch, int32_t aDispId, uint16_t aKind, qvp::com::VARIANT* aArgs,
                      uint32_t aCount, qvp::com::VARIANT* aResult) noexcept;
// The thread's error information, taken (S_FALSE and empty texts when there is none). aGuid holds
// 39 characters.
int32_t QvAuto_GetErrorInfo(char* aText, uint32_t aTextSize, char* aSource, uint32_t aSourceSize,
                            char* aGuid) noexcept;
// Null gives a null BSTR.
qvp::com::BSTR QvAuto_AllocString(const char* aUtf8) noexcept;
// aLength bytes of UTF-8, zeros included.
qvp::com::BSTR QvAuto_AllocStringLen(const char* aUtf8, uint32_t aLength) noexcept;
void QvAuto_FreeString(qvp::com::BSTR aText) noexcept;
// The UTF-8 length of the text (without the terminating zero); writes as much as fits, terminated,
// when aSize is not 0. -1 for a null BSTR.
int32_t QvAuto_StringToUtf8(qvp::com::BSTR aText, char* aBuffer, uint32_t aSize) noexcept;
int32_t QvAuto_VariantClear(qvp::com::VARIANT* aValue) noexcept;
// A one-dimensional VT_UI1 array with lower bound 0, zeroed.
qvp::com::SAFEARRAY* QvAuto_SafeArrayCreateBytes(uint32_t aCount) noexcept;
int32_t QvAuto_SafeArrayDestroy(qvp::com::SAFEARRAY* aArray) noexcept;
}
QV_INTERNAL_END
