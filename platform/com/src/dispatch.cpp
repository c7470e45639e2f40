// Dispatch by table: member look-up, argument conversion and the results of a call.
#include <qvp/com/dispatch.h>

#include <cctype>
#include <new>

namespace qvp::com {
namespace {

// Serves late-bound calls from a table that describes an interface's members. DispGetIDsOfNames
// turns names into ids; DispInvoke finds the member, has TakeInput or TakeOutput turn each passed
// argument into a pointer to a value of the declared type, hands the pointers to aCall and then
// delivers the results. Each argument has a Slot, whose mOwned flag says who clears the value: it
// is switched off when the value moves to the caller. Failures outside the dispatch codes become
// an exception record through FillException.
bool SameName(const char* aName, const OLECHAR* aWanted) {
  size_t i = 0;
  for (; aName[i] != 0 && aWanted[i] != 0; ++i) {
    const OLECHAR lWanted = aWanted[i];
    // Must come before tolower, which is defined just for values that fit an unsigned char.
    if (lWanted > 0x7F) return false;
    if (std::tolower(static_cast<unsigned char>(aName[i])) != std::tolower(static_cast<int>(lWanted)))
      return false;
  }
  // Both names have to end together, so "Get" does not match "GetText".
  return aName[i] == 0 && aWanted[i] == 0;
}

// Dispatch codes pass through as they are, except the exception a member raises itself.
bool IsDispatchCode(HRESULT aResult) {
  // The mask keeps the severity and facility: 0x80020005 passes, 0x80020009 is DISP_E_EXCEPTION
  // itself.
  return (static_cast<uint32_t>(aResult) & 0xFFFF0000u) == 0x80020000u && aResult != DISP_E_EXCEPTION;
}

// The value part of a variant: where a member finds its argument of a declared type.
void* ValueOf(VARIANT& aValue, VARTYPE aType) {
  // The members of the union share one address, so that of llVal serves for every plain type. A
  // member that declares a VARIANT gets the whole structure instead.
  return aType == VT_VARIANT ? static_cast<void*>(&aValue) : static_cast<void*>(&aValue.llVal);
}

// One argument on its way into a member and back.
struct Slot {
  VARIANT mLocal{};
  bool mOwned = false;            // mLocal is cleared after the call
  VARIANT* mWriteBack = nullptr;  // a caller's variant that receives mLocal after the call
};

HRESULT TakeInput(const DispArg& aArg, const VARIANT& aSource, Slot& aSlot, void*& aPointer) {
  VARIANT lPlain{};
  // Removes one level of reference, as when a script passes a variable. The copy is shallow and
  // owns nothing.
  if (aSource.vt == (VT_BYREF | VT_VARIANT) && aSource.pvarVal != nullptr) {
    lPlain = *aSource.pvarVal;
  } else {
    lPlain = aSource;
  }
  if (aArg.mType == VT_VARIANT) {
    // Makes a copy of its own with references resolved; it is marked as owned only if the copy
    // succeeded.
    HRESULT lResult = VariantCopyInd(&aSlot.mLocal, &lPlain);
    aSlot.mOwned = SUCCEEDED(lResult);
    aPointer = &aSlot.mLocal;
    return lResult;
  }
  const bool lObject = aArg.mType == VT_DISPATCH || aArg.mType == VT_UNKNOWN;
  // On an exact match the bits are shared without a new reference, and mOwned stays false so that
  // the caller's value is not cleared.
  if (lPlain.vt == aArg.mType) {
    aSlot.mLocal = lPlain;  // borrowed: the caller keeps it
  } else if (lObject && (lPlain.vt == VT_EMPTY || (lPlain.vt == VT_BSTR && lPlain.bstrVal == nullptr))) {
    // No object: callers without a typed null (scripts, the flat helpers) pass nothing or a null text.
    aSlot.mLocal.vt = aArg.mType;
    aSlot.mLocal.punkVal = nullptr;
  } else if ((aArg.mType & VT_ARRAY) != 0) {
    // Arrays are not converted: the element type must agree. One passed by reference is lent to
    // the member by its pointer.
    if (lPlain.vt != (aArg.mType | VT_BYREF) || lPlain.pparray == nullptr) return DISP_E_TYPEMISMATCH;
    aSlot.mLocal.vt = aArg.mType;
    aSlot.mLocal.parray = *lPlain.pparray;
  } else {
    // The converted value is new and has to be cleared: the text "12" for a VT_I4 argument becomes
    // the number 12. Overflow keeps its own code, other failures are reported as a type mismatch.
    HRESULT lResult = VariantChangeType(&aSlot.mLocal, &lPlain, 0, aArg.mType);
    if (FAILED(lResult)) return lResult == DISP_E_OVERFLOW ? lResult : DISP_E_TYPEMISMATCH;
    aSlot.mOwned = true;
  }
  aPointer = ValueOf(aSlot.mLocal, aArg.mType);
  return S_OK;
}

HRESULT TakeOutput(const DispArg& aArg, VARIANT& aSource, Slot& aSlot, void*& aPointer) {
  // A reference of the declared type, such as VT_BYREF | VT_I4 for VT_I4, lets the member write
  // straight into the caller's storage. No slot is used, so such a write stands even if the call
  // fails later.
  if (aSource.vt == (VT_BYREF | aArg.mType) && aSource.byref != nullptr) {
    aPointer = aSource.byref;
    return S_OK;
  }
  // An argument passed by value has no place to receive a result.
  if (aSource.vt != (VT_BYREF | VT_VARIANT) || aSource.pvarVal == nullptr) return DISP_E_TYPEMISMATCH;
  // A variant by reference (how scripts pass a variable): the member works on a value of its own
  // type, which replaces the variable's content afterwards.
  VARIANT& lTarget = *aSource.pvarVal;
  if (aArg.mDir == ArgDir::InOut && aArg.mType != VT_VARIANT) {
    // The member gets a copy of the variable's content, since it may free or replace what it is
    // given.
    if (lTarget.vt == aArg.mType) {
      HRESULT lResult = VariantCopy(&aSlot.mLocal, &lTarget);
      if (FAILED(lResult)) return lResult;
    } else if ((aArg.mType & VT_ARRAY) == 0) {
      if (FAILED(VariantChangeType(&aSlot.mLocal, &lTarget, 0, aArg.mType))) return DISP_E_TYPEMISMATCH;
    } else {
      return DISP_E_TYPEMISMATCH;
    }
  } else if (aArg.mDir == ArgDir::InOut) {
    HRESULT lResult = VariantCopyInd(&aSlot.mLocal, &lTarget);
    if (FAILED(lResult)) return lResult;
  } else {
    aSlot.mLocal.vt = aArg.mType == VT_VARIANT ? VARTYPE(VT_EMPTY) : aArg.mType;
  }
  aSlot.mOwned = true;
  // The variable is not touched until the call has succeeded, so after a failure it still has its
  // old content.
  aSlot.mWriteBack = &lTarget;
  aPointer = ValueOf(aSlot.mLocal, aArg.mType);
  return S_OK;
}

void FillException(IUnknown* aObject, const IID& aIid, HRESULT aCode, EXCEPINFO* aException) {
  *aException = EXCEPINFO{};
  aException->scode = aCode;
  ComPtr<ISupportErrorInfo> lSupport;
  // The thread's record is used just if the object declares that it sets one for this interface;
  // otherwise it could stem from an unrelated earlier call. The exception then carries the code
  // alone.
  if (aObject == nullptr || FAILED(aObject->QueryInterface(IID_ISupportErrorInfo, lSupport.ReceiveVoid())) ||
      lSupport->InterfaceSupportsErrorInfo(aIid) != S_OK)
    return;
  ComPtr<IErrorInfo> lInfo;
  if (GetErrorInfo(0, lInfo.Receive()) != S_OK) return;
  // The record stays with the thread as well: callers that read it directly find its GUID there.
  SetErrorInfo(0, lInfo.Get());
  // The strings pass to the exception structure, whose receiver has to free them.
  lInfo->GetSource(&aException->bstrSource);
  lInfo->GetDescription(&aException->bstrDescription);
  lInfo->GetHelpFile(&aException->bstrHelpFile);
  lInfo->GetHelpContext(&aException->dwHelpContext);
}

}  // namespace

const DispMember* FindMember(const DispInterface& aTable, DISPID aId, uint16_t aFlags) {
  auto lFind = [&](uint16_t aKind) -> const DispMember* {
    for (const DispMember& lMember : aTable.mMembers)
      if (lMember.mId == aId && lMember.mKind == aKind) return &lMember;
    return nullptr;
  };
  // Both kinds of put lead to the one entry stored as DISPATCH_PROPERTYPUT, and they win over
  // other flags given at the same time.
  if (aFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) return lFind(DISPATCH_PROPERTYPUT);
  const DispMember* lMember = nullptr;
  // A caller that cannot tell a call from a read passes both flags; the method is tried first,
  // then the property get.
  if (aFlags & DISPATCH_METHOD) lMember = lFind(DISPATCH_METHOD);
  if (lMember == nullptr && (aFlags & DISPATCH_PROPERTYGET)) lMember = lFind(DISPATCH_PROPERTYGET);
  return lMember;
}

HRESULT DispGetIDsOfNames(const DispInterface& aTable, OLECHAR** aNames, uint32_t aCount, DISPID* aIds) {
  if (aNames == nullptr || aIds == nullptr) return E_POINTER;
  if (aCount == 0) return S_OK;
  for (uint32_t i = 0; i < aCount; ++i) aIds[i] = DISPID_UNKNOWN;
  const DispMember* lFound = nullptr;
  // Several entries may share a name, as the get and put of a property do. The one with the most
  // arguments is taken because it knows the most parameter names; on a tie the first stays.
  for (const DispMember& lMember : aTable.mMembers) {
    if (aNames[0] != nullptr && SameName(lMember.mName, aNames[0]) &&
        (lFound == nullptr || lMember.mArgs.size() > lFound->mArgs.size()))
      lFound = &lMember;
  }
  if (lFound == nullptr) return DISP_E_UNKNOWNNAME;
  aIds[0] = lFound->mId;
  HRESULT lResult = S_OK;
  for (uint32_t i = 1; i < aCount; ++i) {
    // A parameter's id is its position in the member's argument list.
    for (size_t j = 0; j < lFound->mArgs.size(); ++j)
      if (aNames[i] != nullptr && SameName(lFound->mArgs[j].mName, aNames[i]))
        aIds[i] = static_cast<DISPID>(j);
    // One unknown name makes the whole call fail, but the loop goes on so that the other names
    // still get their ids.
    if (aIds[i] == DISPID_UNKNOWN) lResult = DISP_E_UNKNOWNNAME;
  }
  return lResult;
}

HRESULT DispInvoke(const DispInterface& aTable, IUnknown* aObject, const MemberCall& aCall, DISPID aId,
                   uint16_t aFlags, DISPPARAMS* aParams, VARIANT* aResult, EXCEPINFO* aException,
                   uint32_t* aArgError) {
  if (aParams == nullptr) return E_INVALIDARG;
  const DispMember* lMember = FindMember(aTable, aId, aFlags);
  if (lMember == nullptr) return DISP_E_MEMBERNOTFOUND;
  if (aParams->cNamedArgs != 0) {
    // The one named argument there is: the value of a put.
    if (lMember->mKind != DISPATCH_PROPERTYPUT || aParams->cNamedArgs != 1 ||
        aParams->rgdispidNamedArgs == nullptr || aParams->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
      return DISP_E_NONAMEDARGS;
  }
  // The return value is not passed as an argument: a member with two inputs and a Retval expects
  // 2. The count must agree exactly, as there are no optional arguments.
  uint32_t lExpected = 0;
  for (const DispArg& lArg : lMember->mArgs)
    if (lArg.mDir != ArgDir::Retval) ++lExpected;
  if (aParams->cArgs != lExpected) return DISP_E_BADPARAMCOUNT;
  if (aParams->cArgs != 0 && aParams->rgvarg == nullptr) return E_INVALIDARG;

  try {
    // Sized once and not grown afterwards, because lPointers holds addresses inside these slots.
    std::vector<Slot> lSlots(lMember->mArgs.size());
    std::vector<void*> lPointers(lMember->mArgs.size(), nullptr);
    auto lRelease = [&] {
      for (Slot& lSlot : lSlots)
        if (lSlot.mOwned) VariantClear(&lSlot.mLocal);
    };
    uint32_t lNext = 0;
    for (size_t i = 0; i < lMember->mArgs.size(); ++i) {
      const DispArg& lArg = lMember->mArgs[i];
      if (lArg.mDir == ArgDir::Retval) {
        lSlots[i].mLocal.vt = lArg.mType == VT_VARIANT ? VARTYPE(VT_EMPTY) : lArg.mType;
        lSlots[i].mOwned = true;
        lPointers[i] = ValueOf(lSlots[i].mLocal, lArg.mType);
        continue;
      }
      // The caller's array is last first, the table first to last: with three arguments the
      // indexes run 2, 1, 0.
      const uint32_t lAt = aParams->cArgs - 1 - lNext++;
      VARIANT& lSource = aParams->rgvarg[lAt];
      HRESULT lResult = lArg.mDir == ArgDir::In ? TakeInput(lArg, lSource, lSlots[i], lPointers[i])
                                                : TakeOutput(lArg, lSource, lSlots[i], lPointers[i]);
      if (FAILED(lResult)) {
        // Reports the position in the caller's reversed array, not in the table.
        if (aArgError != nullptr) *aArgError = lAt;
        lRelease();
        return lResult;
      }
    }
    const HRESULT lCode = aCall(*lMember, lPointers.data());
    if (FAILED(lCode)) {
      lRelease();
      // Without a structure to fill, the member's code is returned directly, as dispatch codes
      // are.
      if (IsDispatchCode(lCode) || aException == nullptr) return lCode;
      FillException(aObject, aTable.mIid, lCode, aException);
      return DISP_E_EXCEPTION;
    }
    for (size_t i = 0; i < lSlots.size(); ++i) {
      Slot& lSlot = lSlots[i];
      // The value moves into aResult bit by bit, so the slot gives up ownership. If the caller
      // wants no result, the slot keeps it and lRelease clears it.
      if (lMember->mArgs[i].mDir == ArgDir::Retval && aResult != nullptr) {
        VariantClear(aResult);
        *aResult = lSlot.mLocal;
        lSlot.mOwned = false;
      } else if (lSlot.mWriteBack != nullptr) {
        // Frees the variable's old content, which the plain assignment below would otherwise leak.
        VariantClear(lSlot.mWriteBack);
        *lSlot.mWriteBack = lSlot.mLocal;
        lSlot.mOwned = false;
      }
    }
    lRelease();
    // Returns the member's own success code, so S_FALSE reaches the caller.
    return lCode;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace qvp::com
