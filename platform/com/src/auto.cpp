// The flat automation functions.
#include <qvp/com/auto.h>

#include <cstring>
#include <vector>

#include <qvp/com/creation.h>
#include <qvp/com/error_info.h>
#include <qvp/com/registry.h>

using namespace qvp::com;

namespace {

// Exposes COM automation as flat functions that take UTF-8 text and raw pointers. A caller creates
// an object, looks up a member's id, invokes it and releases the object, and the strings, variants
// and byte arrays needed on the way have helpers here too. Functions that allocate catch
// exceptions and report them as a result code, a null or -1. When a class is not found or a member
// raises an exception, the explanation goes into the thread's error record, so QvAuto_GetErrorInfo
// has to be called on the same thread before a later call replaces it.
void CopyText(const std::string& aText, char* aBuffer, uint32_t aSize) {
  if (aBuffer == nullptr || aSize == 0) return;
  // Cuts the text to leave room for the terminator: with aSize 4, "Error" arrives as "Err".
  const size_t lLength = std::min<size_t>(aText.size(), aSize - 1);
  memcpy(aBuffer, aText.data(), lLength);
  aBuffer[lLength] = '\0';
}

// Takes ownership of aText: the string is freed here, so the caller must not use it again. A null
// yields an empty text.
std::string TakeText(BSTR aText) {
  std::string lText = BstrToUtf8(aText);
  SysFreeString(aText);
  return lText;
}

// A creation that found no class says why when the registry itself is the cause, and otherwise which
// name the registry does not hold.
HRESULT ClassNotFound(HRESULT aResult, const char* aName) {
  std::string lText = ClassesRootProblem();
  // Text that starts with a brace is taken for a class id rather than a name, so it gets no
  // message about a missing name.
  if (lText.empty() && aResult == CO_E_CLASSSTRING && aName[0] != '{')
    lText = std::string("no class \"") + aName + "\" is registered in " + ClassesRoot().FileName();
  if (lText.empty())
    SetErrorInfo(0, nullptr);  // no record left over from an earlier call
  else
    SetErrorRecord(GUID_NULL, "QvAuto", lText.c_str());
  return aResult;
}

}  // namespace

int32_t QvAuto_CreateObject(const char* aProgIdOrClsid, void** aDispatch) noexcept {
  // The out pointer is checked first so that it can be nulled before the other checks; later
  // failures then leave the caller with null instead of an old pointer.
  if (aDispatch == nullptr) return E_POINTER;
  *aDispatch = nullptr;
  if (aProgIdOrClsid == nullptr) return E_INVALIDARG;
  try {
    CLSID lClsid{};
    HRESULT lResult = CLSIDFromString(aProgIdOrClsid, &lClsid);
    if (FAILED(lResult)) return ClassNotFound(lResult, aProgIdOrClsid);
    lResult = CoCreateInstance(lClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, aDispatch);
    // Just this code gets an explanation. Other creation failures, such as a module that cannot be
    // loaded, go back as they are and leave the thread's record alone.
    if (lResult == REGDB_E_CLASSNOTREG) return ClassNotFound(lResult, aProgIdOrClsid);
    // The pointer came from a query for IID_IDispatch; casting it from void straight to IUnknown
    // relies on that base lying at the start of the interface.
    if (SUCCEEDED(lResult)) OleRun(static_cast<IUnknown*>(*aDispatch));
    return lResult;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

int32_t QvAuto_QueryInterface(void* aObject, const char* aIidText, void** aInterface) noexcept {
  if (aInterface == nullptr) return E_POINTER;
  *aInterface = nullptr;
  if (aObject == nullptr || aIidText == nullptr) return E_INVALIDARG;
  // Accepts the 38-character form with braces and hyphens and no other spelling.
  std::optional<GUID> lIid = ParseGuid(aIidText);
  if (!lIid) return E_INVALIDARG;
  // aObject must be an interface pointer, not the address of an implementing class, because the
  // cast from void makes no adjustment. On success the caller owns a reference to give back
  // through QvAuto_Release.
  return static_cast<IUnknown*>(aObject)->QueryInterface(*lIid, aInterface);
}

uint32_t QvAuto_AddRef(void* aObject) noexcept {
  return aObject != nullptr ? static_cast<IUnknown*>(aObject)->AddRef() : 0;
}

uint32_t QvAuto_Release(void* aObject) noexcept {
  // A null gives 0, the same answer as dropping the last reference.
  return aObject != nullptr ? static_cast<IUnknown*>(aObject)->Release() : 0;
}

int32_t QvAuto_GetIDOfName(void* aDispatch, const char* aName, int32_t* aDispId) noexcept {
  if (aDispatch == nullptr || aName == nullptr || aDispId == nullptr) return E_INVALIDARG;
  try {
    BSTR lName = BstrFromUtf8(aName);
    OLECHAR* lNames[] = {lName};
    // Asks for the member name alone; parameter names are not looked up through this function.
    HRESULT lResult = static_cast<IDispatch*>(aDispatch)->GetIDsOfNames(GUID_NULL, lNames, 1, 0, aDispId);
    // The name is lent to the call, so it is freed here whether or not the look-up succeeded.
    SysFreeString(lName);
    return lResult;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

int32_t QvAuto_Invoke(void* aDispatch, int32_t aDispId, uint16_t aKind, VARIANT* aArgs, uint32_t aCount,
                      VARIANT* aResult) noexcept {
  if (aDispatch == nullptr || (aCount != 0 && aArgs == nullptr)) return E_INVALIDARG;
  // Compares for equality, so exactly one kind is accepted; a combination such as method and
  // property get together is refused.
  if (aKind != DISPATCH_METHOD && aKind != DISPATCH_PROPERTYGET && aKind != DISPATCH_PROPERTYPUT)
    return E_INVALIDARG;
  try {
    // Invoke takes the arguments last first; the copies borrow the caller's values.
    std::vector<VARIANT> lReversed(aArgs, aArgs + aCount);
    // Arguments a, b, c become c, b, a.
    std::reverse(lReversed.begin(), lReversed.end());
    DISPID lPut = DISPID_PROPERTYPUT;
    DISPPARAMS lParams{lReversed.data(), nullptr, aCount, 0};
    // A put has to mark its value as a named argument. Named arguments come first in the array,
    // and after the reversal the first entry is the caller's last argument, so the new value must
    // be passed last.
    if (aKind == DISPATCH_PROPERTYPUT) {
      lParams.rgdispidNamedArgs = &lPut;
      lParams.cNamedArgs = 1;
    }
    // The result variant is cleared before use, so the caller must have initialised it.
    if (aResult != nullptr) VariantClear(aResult);
    // Empties the thread's record so that one found after the call stems from this call.
    SetErrorInfo(0, nullptr);
    EXCEPINFO lException{};
    uint32_t lArgError = 0;
    HRESULT lResult = static_cast<IDispatch*>(aDispatch)->Invoke(aDispId, GUID_NULL, 0, aKind, &lParams,
                                                                 aResult, &lException, &lArgError);
    if (lResult == DISP_E_EXCEPTION) {
      if (lException.pfnDeferredFillIn != nullptr) lException.pfnDeferredFillIn(&lException);
      // The caller gets the member's own failure code in place of the general DISP_E_EXCEPTION.
      if (lException.scode != 0) lResult = lException.scode;
      ComPtr<IErrorInfo> lInfo;
      // Reading the record removes it from the thread, so it is put back for QvAuto_GetErrorInfo.
      // Without one, a record is built from the source and description in the exception structure.
      if (GetErrorInfo(0, lInfo.Receive()) == S_OK) {
        SetErrorInfo(0, lInfo.Get());
      } else {
        SetErrorRecord(GUID_NULL, BstrToUtf8(lException.bstrSource).c_str(),
                       BstrToUtf8(lException.bstrDescription).c_str());
      }
      // The strings in the structure belong to the caller of Invoke; their text has been copied by
      // now.
      ClearExcepInfo(&lException);
    }
    return lResult;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

int32_t QvAuto_GetErrorInfo(char* aText, uint32_t aTextSize, char* aSource, uint32_t aSourceSize,
                            char* aGuid) noexcept {
  try {
    // The buffers are emptied first, so a return of S_FALSE leaves empty texts and not the remains
    // of an earlier call.
    CopyText({}, aText, aTextSize);
    CopyText({}, aSource, aSourceSize);
    // The text form has 38 characters plus the terminator, so a non-null aGuid must have room for
    // 39 bytes.
    CopyText({}, aGuid, 39);
    ComPtr<IErrorInfo> lInfo;
    // This takes the record away from the thread: a second call in a row finds nothing and returns
    // S_FALSE.
    if (GetErrorInfo(0, lInfo.Receive()) != S_OK) return S_FALSE;
    BSTR lText = nullptr;
    lInfo->GetDescription(&lText);
    CopyText(TakeText(lText), aText, aTextSize);
    lInfo->GetSource(&lText);
    CopyText(TakeText(lText), aSource, aSourceSize);
    GUID lGuid{};
    lInfo->GetGUID(&lGuid);
    CopyText(GuidText(lGuid), aGuid, 39);
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

BSTR QvAuto_AllocString(const char* aUtf8) noexcept {
  try {
    // The caller frees the result with QvAuto_FreeString. Null comes back both for a null text and
    // for a lack of memory.
    return BstrFromUtf8(aUtf8);
  } catch (...) {
    return nullptr;
  }
}

BSTR QvAuto_AllocStringLen(const char* aUtf8, uint32_t aLength) noexcept {
  if (aUtf8 == nullptr) return nullptr;
  try {
    // The length is given, so the text needs no terminator.
    return BstrFromUtf8(std::string_view(aUtf8, aLength));
  } catch (...) {
    return nullptr;
  }
}

void QvAuto_FreeString(BSTR aText) noexcept { SysFreeString(aText); }

// Returns the full UTF-8 length without the terminator even when the buffer is too short: "abcd"
// with aSize 3 writes "ab" and returns 4. A null buffer therefore measures the text, and -1 stands
// for a null string or a failed conversion.
int32_t QvAuto_StringToUtf8(BSTR aText, char* aBuffer, uint32_t aSize) noexcept {
  if (aText == nullptr) {
    CopyText({}, aBuffer, aSize);
    return -1;
  }
  try {
    const std::string lText = BstrToUtf8(aText);
    if (aBuffer != nullptr && aSize != 0) {
      const size_t lLength = std::min<size_t>(lText.size(), aSize - 1);
      memcpy(aBuffer, lText.data(), lLength);
      aBuffer[lLength] = '\0';
    }
    return static_cast<int32_t>(lText.size());
  } catch (...) {
    return -1;
  }
}

int32_t QvAuto_VariantClear(VARIANT* aValue) noexcept { return VariantClear(aValue); }

SAFEARRAY* QvAuto_SafeArrayCreateBytes(uint32_t aCount) noexcept {
  return SafeArrayCreateVector(VT_UI1, 0, aCount);
}

int32_t QvAuto_SafeArrayDestroy(SAFEARRAY* aArray) noexcept { return SafeArrayDestroy(aArray); }
