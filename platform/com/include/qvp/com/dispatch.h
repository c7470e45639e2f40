// Dispatch by name and identifier. Each dual interface has a table of its members (identifier, name,
// kind, arguments with their types and directions, help string): that table is its type library.
// Invoke takes the arguments last first, as callers pass them, converts the inputs to the declared
// types, lets the interface call its own member, and fills the outputs.
#pragma once

#include <qvp/visibility.h>

#include <functional>
#include <vector>

#include <qvp/com/error_info.h>
#include <qvp/com/variant.h>

QV_INTERNAL_BEGIN
namespace qvp::com {

enum class ArgDir : uint8_t { In, Out, InOut, Retval };

struct DispArg {
  const char* mName;
  VARTYPE mType;
  ArgDir mDir = ArgDir::In;
};

struct DispMember {
  DISPID mId;
  const char* mName;
  uint16_t mKind;              // DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT
  std::vector<DispArg> mArgs;  // in call order; a put's value is its last argument
  const char* mHelp = "";
};

struct DispInterface {
  const char* mName;
  IID mIid;
  const char* mHelp;
  std::vector<DispMember> mMembers;
};

// The member that a call with these flags reaches; null when there is none.
const DispMember* FindMember(const DispInterface& aTable, DISPID aId, uint16_t aFlags);
// Names match without regard to case. The first name is the member's, the others its arguments'
// (their identifiers are their positions).
HRESULT DispGetIDsOfNames(const DispInterface& aTable, OLECHAR** aNames, uint32_t aCount, DISPID* aIds);

// The call of one member: aArgs[i] points at the value of argument i of the declared type (a VARIANT
// for VT_VARIANT); for outputs and the return value it points at where the result goes.
using MemberCall = std::function<HRESULT(const DispMember& aMember, void* const* aArgs)>;
// A failure of the member that is not a dispatch code becomes DISP_E_EXCEPTION with aException
// filled from the thread's error information (when aObject supports it for the table's interface).
HRESULT DispInvoke(const DispInterface& aTable, IUnknown* aObject, const MemberCall& aCall, DISPID aId,
                   uint16_t aFlags, DISPPARAMS* aParams, VARIANT* aResult, EXCEPINFO* aException,
                   uint32_t* aArgError);

template <class T>
T& Arg(void* const* aArgs, size_t aIndex) {
  return *static_cast<T*>(aArgs[aIndex]);
}

// IDispatch for a dual interface of Derived, which provides
//   static const DispInterface& Table(Interface*);
//   HRESULT Call(Interface*, const DispMember&, void* const* aArgs);
// (the null pointer argument picks the interface when a class has several).
template <class Interface, class Derived>
class DispatchImpl : public Interface {
 public:
  HRESULT GetTypeInfoCount(uint32_t* aCount) override {
    if (aCount == nullptr) return E_POINTER;
    *aCount = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo** aInfo) override {
    if (aInfo != nullptr) *aInfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(const IID&, OLECHAR** aNames, uint32_t aCount, LCID, DISPID* aIds) override {
    return DispGetIDsOfNames(Derived::Table(static_cast<Interface*>(nullptr)), aNames, aCount, aIds);
  }
  HRESULT Invoke(DISPID aId, const IID& aIid, LCID, uint16_t aFlags, DISPPARAMS* aParams, VARIANT* aResult,
                 EXCEPINFO* aException, uint32_t* aArgError) override {
    if (aIid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;  // reserved: callers pass the null GUID
    auto* lSelf = static_cast<Derived*>(this);
    return DispInvoke(
        Derived::Table(static_cast<Interface*>(nullptr)), static_cast<Interface*>(this),
        [lSelf](const DispMember& aMember, void* const* aArgs) {
          return lSelf->Call(static_cast<Interface*>(nullptr), aMember, aArgs);
        },
        aId, aFlags, aParams, aResult, aException, aArgError);
  }

 protected:
  ~DispatchImpl() = default;
};

}  // namespace qvp::com
QV_INTERNAL_END
