// A server module for the tests of the automation layer: one class with two dual interfaces, its
// class factory, the module's lock count and its registration.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include <qvp/com/registry.h>
#include <qvp/module_path.h>

#include "test_server.h"

using namespace qvtest::server;

namespace {

// References to the class factory count here too. The module may be unloaded only at zero, and the
// counter is atomic because objects can be created and released on several threads.
std::atomic<int32_t> gLocks{0};  // live objects and server locks

// The order of the arguments in a row is the order in which Call finds them, with the return value
// last, so a change here needs the same change there. A property has two rows with one id, told
// apart by their kind. The setter's row has no return value, so index 0 is the new value there but
// the result in the getter of Value.
const DispInterface kObjectTable{
    "ITestObject",
    IID_ITestObject,
    "ITestObject Interface",
    {
        {1,
         "Add",
         DISPATCH_METHOD,
         {{"aLeft", VT_I4}, {"aRight", VT_I4}, {"aSum", VT_I4, ArgDir::Retval}},
         "method Add"},
        {2, "Value", DISPATCH_PROPERTYGET, {{"aValue", VT_I4, ArgDir::Retval}}, "property Value"},
        {2, "Value", DISPATCH_PROPERTYPUT, {{"aValue", VT_I4}}, "property Value"},
        {3, "Name", DISPATCH_PROPERTYGET, {{"aName", VT_BSTR, ArgDir::Retval}}, "property Name"},
        {3, "Name", DISPATCH_PROPERTYPUT, {{"aName", VT_BSTR}}, "property Name"},
        {4,
         "IsNull",
         DISPATCH_METHOD,
         {{"aText", VT_BSTR}, {"aNull", VT_I4, ArgDir::Retval}},
         "method IsNull"},
        {5,
         "Split",
         DISPATCH_METHOD,
         {{"aValue", VT_I4},
          {"aHigh", VT_I2, ArgDir::Out},
          {"aLow", VT_I2, ArgDir::Out},
          {"aSum", VT_I4, ArgDir::Retval}},
         "method Split"},
        {6, "Fail", DISPATCH_METHOD, {{"aCode", VT_I4}, {"aText", VT_BSTR}}, "method Fail"},
        {7,
         "MakeBytes",
         DISPATCH_METHOD,
         {{"aCount", VT_I4}, {"aBytes", VT_ARRAY | VT_UI1, ArgDir::Retval}},
         "method MakeBytes"},
        {8, "LockView", DISPATCH_METHOD, {{"aView", VT_ARRAY | VT_UI1, ArgDir::Retval}}, "method LockView"},
        {9, "EndView", DISPATCH_METHOD, {}, "method EndView"},
        {10,
         "SumBytes",
         DISPATCH_METHOD,
         {{"aBytes", VT_ARRAY | VT_UI1}, {"aSum", VT_I4, ArgDir::Retval}},
         "method SumBytes"},
        {11, "Reverse", DISPATCH_METHOD, {{"aBytes", VT_ARRAY | VT_UI1, ArgDir::InOut}}, "method Reverse"},
        {12,
         "Item",
         DISPATCH_PROPERTYGET,
         {{"aIndex", VT_I4}, {"aValue", VT_I4, ArgDir::Retval}},
         "property Item"},
        {12, "Item", DISPATCH_PROPERTYPUT, {{"aIndex", VT_I4}, {"aValue", VT_I4}}, "property Item"},
        {13,
         "Echo",
         DISPATCH_METHOD,
         {{"aValue", VT_VARIANT}, {"aCopy", VT_VARIANT, ArgDir::Retval}},
         "method Echo"},
        {14, "Peer", DISPATCH_PROPERTYGET, {{"aPeer", VT_DISPATCH, ArgDir::Retval}}, "property Peer"},
        {14, "Peer", DISPATCH_PROPERTYPUT, {{"aPeer", VT_DISPATCH}}, "property Peer"},
    }};

// Ids are separate for each interface: 1 is Add in the table above and Twice here.
const DispInterface kOtherTable{
    "ITestOther",
    IID_ITestOther,
    "ITestOther Interface",
    {
        {1, "Twice", DISPATCH_METHOD, {{"aValue", VT_I4}, {"aTwice", VT_I4, ArgDir::Retval}}},
        {2, "Label", DISPATCH_PROPERTYGET, {{"aLabel", VT_BSTR, ArgDir::Retval}}},
    }};

// Each of the three bases brings its own IUnknown, and the single AddRef, Release and
// QueryInterface below override them all, so one count governs the whole object. Table and Call
// are overloaded on an interface pointer that only selects the interface; its value isn't used.
class TestObject final : public DispatchImpl<ITestObject, TestObject>,
                         public DispatchImpl<ITestOther, TestObject>,
                         public ISupportErrorInfo {
 public:
  TestObject() { ++gLocks; }
  ~TestObject() {
    SysFreeString(mName);
    if (mMarshaler) mMarshaler->Release();
    if (mPeer) mPeer->Release();
    // Comes last in this body, so the module still counts as in use while the peer and the
    // marshaler are being released.
    --gLocks;
  }
  // Separate from the constructor because it can fail and needs to report a result. It has to
  // succeed before QueryInterface is asked for IID_IMarshal, which goes through mMarshaler.
  HRESULT FinalConstruct() { return CoCreateFreeThreadedMarshaler(Identity(), &mMarshaler); }

  // IUnknown is reachable through several bases, so a plain conversion would be ambiguous. This
  // takes the same path as the answer to IID_IUnknown, which keeps the object's identity pointer
  // the same everywhere.
  IUnknown* Identity() { return static_cast<ITestObject*>(this); }

  HRESULT QueryInterface(const IID& aIid, void** aObject) override {
    if (aObject == nullptr) return E_POINTER;
    *aObject = nullptr;
    // IDispatch is a base of both dual interfaces. A caller asking for it gets the members of
    // ITestObject; those of ITestOther need a query for that interface itself.
    if (aIid == IID_IUnknown || aIid == IID_IDispatch || aIid == IID_ITestObject) {
      *aObject = static_cast<ITestObject*>(this);
    } else if (aIid == IID_ITestOther) {
      *aObject = static_cast<ITestOther*>(this);
    } else if (aIid == IID_ISupportErrorInfo) {
      *aObject = static_cast<ISupportErrorInfo*>(this);
    } else if (aIid == IID_IMarshal) {
      // Returns at once because the marshaler's own query already counts the reference it hands
      // out. Going on to the AddRef below would count it twice.
      return mMarshaler->QueryInterface(aIid, aObject);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return mRefs.Add(); }
  uint32_t Release() override {
    // The count is kept in a local because mRefs no longer exists after the delete.
    const uint32_t lLeft = mRefs.Drop();
    if (lLeft == 0) delete this;
    return lLeft;
  }
  HRESULT InterfaceSupportsErrorInfo(const IID& aIid) override {
    return aIid == IID_ITestObject || aIid == IID_ITestOther ? S_OK : S_FALSE;
  }

  static const DispInterface& Table(ITestObject*) { return kObjectTable; }
  static const DispInterface& Table(ITestOther*) { return kOtherTable; }
  HRESULT Call(ITestObject*, const DispMember& aMember, void* const* a) {
    // Needed for ids 2, 3, 12 and 14, where reading and writing share the id.
    const bool lPut = aMember.mKind == DISPATCH_PROPERTYPUT;
    switch (aMember.mId) {
      case 1:
        return Add(Arg<int32_t>(a, 0), Arg<int32_t>(a, 1), &Arg<int32_t>(a, 2));
      case 2:
        return lPut ? put_Value(Arg<int32_t>(a, 0)) : get_Value(&Arg<int32_t>(a, 0));
      case 3:
        return lPut ? put_Name(Arg<BSTR>(a, 0)) : get_Name(&Arg<BSTR>(a, 0));
      case 4:
        return IsNull(Arg<BSTR>(a, 0), &Arg<int32_t>(a, 1));
      case 5:
        // Inputs are passed by value and outputs by address, so the method writes straight into
        // the slots at 1, 2 and 3.
        return Split(Arg<int32_t>(a, 0), &Arg<int16_t>(a, 1), &Arg<int16_t>(a, 2), &Arg<int32_t>(a, 3));
      case 6:
        return Fail(Arg<int32_t>(a, 0), Arg<BSTR>(a, 1));
      case 7:
        return MakeBytes(Arg<int32_t>(a, 0), &Arg<SAFEARRAY*>(a, 1));
      case 8:
        return LockView(&Arg<SAFEARRAY*>(a, 0));
      case 9:
        return EndView();
      case 10:
        return SumBytes(Arg<SAFEARRAY*>(a, 0), &Arg<int32_t>(a, 1));
      case 11:
        // Passes the address of the caller's array pointer, since Reverse puts a different array
        // there.
        return Reverse(&Arg<SAFEARRAY*>(a, 0));
      case 12:
        return lPut ? put_Item(Arg<int32_t>(a, 0), Arg<int32_t>(a, 1))
                    : get_Item(Arg<int32_t>(a, 0), &Arg<int32_t>(a, 1));
      case 13:
        return Echo(Arg<VARIANT>(a, 0), &Arg<VARIANT>(a, 1));
      case 14:
        return lPut ? put_Peer(Arg<IDispatch*>(a, 0)) : get_Peer(&Arg<IDispatch*>(a, 0));
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }
  HRESULT Call(ITestOther*, const DispMember& aMember, void* const* a) {
    switch (aMember.mId) {
      case 1:
        return Twice(Arg<int32_t>(a, 0), &Arg<int32_t>(a, 1));
      case 2:
        return get_Label(&Arg<BSTR>(a, 0));
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

  // ITestObject
  HRESULT Add(int32_t aLeft, int32_t aRight, int32_t* aSum) override {
    *aSum = aLeft + aRight;
    return S_OK;
  }
  HRESULT get_Value(int32_t* aValue) override {
    *aValue = mValue;
    return S_OK;
  }
  HRESULT put_Value(int32_t aValue) override {
    mValue = aValue;
    return S_OK;
  }
  // The caller gets a copy of its own to free. A null name stays null and doesn't become an empty
  // string, and copying by length keeps zeros inside the text.
  HRESULT get_Name(BSTR* aName) override {
    *aName = mName == nullptr ? nullptr : SysAllocStringLen(mName, SysStringLen(mName));
    return S_OK;
  }
  HRESULT put_Name(BSTR aName) override {
    SysFreeString(mName);
    mName = aName == nullptr ? nullptr : SysAllocStringLen(aName, SysStringLen(aName));
    return S_OK;
  }
  // Shows whether a null string arrives as null: an allocated string of length 0 gives 0, a null
  // pointer gives 1.
  HRESULT IsNull(BSTR aText, int32_t* aNull) override {
    *aNull = aText == nullptr ? 1 : 0;
    return S_OK;
  }
  // Both halves are signed. For 0x0001FFFF the high half is 1 and the low half is -1, so the sum
  // is 0. The shift is done unsigned, so no sign bits are drawn in.
  HRESULT Split(int32_t aValue, int16_t* aHigh, int16_t* aLow, int32_t* aSum) override {
    *aHigh = static_cast<int16_t>(static_cast<uint32_t>(aValue) >> 16);
    *aLow = static_cast<int16_t>(aValue & 0xFFFF);
    *aSum = *aHigh + *aLow;
    return S_OK;
  }
  HRESULT Fail(int32_t aCode, BSTR aText) override {
    return SetError(static_cast<uint32_t>(aCode), BstrToUtf8(aText));
  }
  HRESULT MakeBytes(int32_t aCount, SAFEARRAY** aBytes) override {
    // Must come before the cast below, which would turn -1 into 4294967295 elements.
    if (aCount < 0) return SetError(18, "Invalid count");
    *aBytes = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(aCount));
    if (*aBytes == nullptr) return SetError(24, "Not enough memory");
    // Values repeat after 256, so element 256 is 0 again. A count of 0 gives an empty array and
    // skips the loop.
    for (int32_t i = 0; i < aCount; ++i)
      static_cast<uint8_t*>((*aBytes)->pvData)[i] = static_cast<uint8_t>(i);
    return S_OK;
  }
  // A view laid over the object's own bytes, as an image buffer lays one over a frame.
  HRESULT LockView(SAFEARRAY** aView) override {
    SAFEARRAY* lView = nullptr;
    if (HRESULT lResult = SafeArrayAllocDescriptorEx(VT_UI1, 1, &lView); FAILED(lResult)) return lResult;
    // Keeps the destruction of the view from freeing mBytes, which is part of this object.
    lView->fFeatures = FADF_STATIC | FADF_FIXEDSIZE;
    lView->cbElements = 1;
    lView->pvData = mBytes;
    lView->rgsabound[0] = {sizeof(mBytes), 0};
    // Remembered for EndView without owning it: the caller receives the descriptor and destroys
    // it.
    mView = lView;
    *aView = lView;
    return S_OK;
  }
  // The caller keeps the view until after this: the view stays a valid, empty array.
  HRESULT EndView() override {
    // Pointer and count are cleared together, so nobody finds elements without data. Forgetting
    // the view makes a second call do nothing.
    if (mView != nullptr) {
      mView->pvData = nullptr;
      mView->rgsabound[0].cElements = 0;
      mView = nullptr;
    }
    return S_OK;
  }
  HRESULT SumBytes(SAFEARRAY* aBytes, int32_t* aSum) override {
    // The loop walks the data as a plain row of bytes, which is right only for one dimension and
    // one-byte elements. An emptied view passes with a count of 0 and sums to 0 without its null
    // data being read. The untouched bytes of LockView add up to 108.
    if (aBytes == nullptr || aBytes->cDims != 1 || aBytes->cbElements != 1)
      return SetError(18, "Invalid array");
    *aSum = 0;
    for (uint32_t i = 0; i < aBytes->rgsabound[0].cElements; ++i)
      *aSum += static_cast<uint8_t*>(aBytes->pvData)[i];
    return S_OK;
  }
  // Replaces the caller's array by one that is a byte longer: its bytes reversed, then their count.
  HRESULT Reverse(SAFEARRAY** aBytes) override {
    SAFEARRAY* lOld = *aBytes;
    // A null array counts as an empty one and comes back as a single byte 0. {1, 2, 3} becomes {3,
    // 2, 1, 3}.
    const uint32_t lCount = lOld != nullptr ? lOld->rgsabound[0].cElements : 0;
    SAFEARRAY* lNew = SafeArrayCreateVector(VT_UI1, 0, lCount + 1);
    // The new array is made before the old one is touched, so on this failure the caller still has
    // the array it passed.
    if (lNew == nullptr) return SetError(24, "Not enough memory");
    auto* lTo = static_cast<uint8_t*>(lNew->pvData);
    for (uint32_t i = 0; i < lCount; ++i) lTo[i] = static_cast<uint8_t*>(lOld->pvData)[lCount - 1 - i];
    lTo[lCount] = static_cast<uint8_t>(lCount);
    // Only now, after the last byte has been read from it.
    SafeArrayDestroy(lOld);
    *aBytes = lNew;
    return S_OK;
  }
  HRESULT get_Item(int32_t aIndex, int32_t* aValue) override {
    // The valid indexes are 0 to 3. Anything else fails with code 18 and an error record, and
    // aValue isn't written.
    if (aIndex < 0 || aIndex >= 4) return SetError(18, "Invalid index");
    *aValue = mItems[aIndex];
    return S_OK;
  }
  HRESULT put_Item(int32_t aIndex, int32_t aValue) override {
    if (aIndex < 0 || aIndex >= 4) return SetError(18, "Invalid index");
    mItems[aIndex] = aValue;
    return S_OK;
  }
  // aValue still shares its string or array with the caller and isn't freed here; VariantCopy
  // makes the separate copy. The target must be a valid variant on entry, because its old value is
  // released first.
  HRESULT Echo(VARIANT aValue, VARIANT* aCopy) override { return VariantCopy(aCopy, &aValue); }
  HRESULT get_Peer(IDispatch** aPeer) override {
    *aPeer = mPeer;
    // The reference is for the caller, who releases it; the object keeps its own.
    if (mPeer != nullptr) mPeer->AddRef();
    return S_OK;
  }
  HRESULT put_Peer(IDispatch* aPeer) override {
    // The new peer is counted before the old one is released. When both are the same object and
    // this holds its last reference, the other order would destroy it.
    if (aPeer != nullptr) aPeer->AddRef();
    if (mPeer != nullptr) mPeer->Release();
    mPeer = aPeer;
    return S_OK;
  }

  // ITestOther
  HRESULT Twice(int32_t aValue, int32_t* aTwice) override {
    *aTwice = 2 * aValue;
    return S_OK;
  }
  // The length of 10 is explicit because the text has a zero after its fifth character; measured
  // up to that zero, it would lose the second word.
  HRESULT get_Label(BSTR* aLabel) override {
    *aLabel = SysAllocStringLen(u"Ärger\0frei", 10);
    return S_OK;
  }

 private:
  // As the automation servers report failures: code | 0x80040000, DISP_E_EXCEPTION for 0.
  HRESULT SetError(uint32_t aCode, const std::string& aText) {
    // Recorded before the return so that the caller can fetch the text on the same thread. The
    // temporary string from ProgIDFromCLSID lives until the end of this statement, long enough for
    // its c_str().
    SetErrorRecord(IID_ITestObject, ProgIDFromCLSID(CLSID_TestObject).c_str(), aText.c_str());
    // Code 18, for example, becomes 0x80040012 and 24 becomes 0x80040018.
    return aCode == 0 ? DISP_E_EXCEPTION : Code(aCode | 0x80040000u);
  }

  // Starts without a reference; CreateInstance adds the first one right after construction.
  RefCount mRefs;
  IUnknown* mMarshaler = nullptr;
  int32_t mValue = 0;
  BSTR mName = nullptr;
  // LockView exposes these bytes directly, so EndView has to run before the object goes away.
  uint8_t mBytes[8] = {10, 11, 12, 13, 14, 15, 16, 17};
  SAFEARRAY* mView = nullptr;
  int32_t mItems[4] = {};
  IDispatch* mPeer = nullptr;
};

class Factory final : public IClassFactory {
 public:
  HRESULT QueryInterface(const IID& aIid, void** aObject) override {
    if (aObject == nullptr) return E_POINTER;
    if (aIid == IID_IUnknown || aIid == IID_IClassFactory) {
      *aObject = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *aObject = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is a static object; it counts as a lock while someone holds it.
  uint32_t AddRef() override { return static_cast<uint32_t>(++gLocks); }
  // Nothing is deleted at zero. The number returned is the module's whole count, with live objects
  // and server locks in it, and not the factory's own references.
  uint32_t Release() override { return static_cast<uint32_t>(--gLocks); }
  HRESULT CreateInstance(IUnknown* aOuter, const IID& aIid, void** aObject) override {
    if (aObject == nullptr) return E_POINTER;
    *aObject = nullptr;
    if (aOuter != nullptr) return CLASS_E_NOAGGREGATION;
    // The nothrow form reports a lack of memory as null, so it can be returned as a result code
    // and no exception leaves the module here.
    auto* lObject = new (std::nothrow) TestObject();
    if (lObject == nullptr) return E_OUTOFMEMORY;
    // Holds the object while it is set up. On success the query adds the caller's reference,
    // making 2, and the Release below leaves 1. If setup or query fails, that Release drops the
    // count to 0 and destroys the object.
    lObject->AddRef();
    HRESULT lResult = lObject->FinalConstruct();
    if (SUCCEEDED(lResult)) lResult = lObject->QueryInterface(aIid, aObject);
    lObject->Release();
    return lResult;
  }
  HRESULT LockServer(int32_t aLock) override {
    // A nonzero argument adds a lock and zero removes one, so calls have to come in pairs.
    aLock ? ++gLocks : --gLocks;
    return S_OK;
  }
};
Factory gFactory;

// Used for registering and unregistering alike, so both work on the same keys.
ClassRegistration Registration() {
  ClassRegistration lClass;
  lClass.mClsid = CLSID_TestObject;
  lClass.mDescription = "TestObject Class";
  lClass.mProgId = kProgId;
  lClass.mVersionIndependentProgId = kVersionIndependentProgId;
  // The address of a function in this module identifies the library's own file; the program that
  // loaded it would be the wrong path to register.
  lClass.mModulePath = qvp::ModuleFileName(reinterpret_cast<const void*>(&Registration));
  lClass.mThreadingModel = "Free";
  lClass.mTypeLib = LIBID_TestServer;
  lClass.mCategories = {CATID_TestComponents};
  return lClass;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& aClsid, const IID& aIid,
                                                                 void** aObject) {
  if (aObject == nullptr) return E_POINTER;
  *aObject = nullptr;
  if (aClsid != CLSID_TestObject) return CLASS_E_CLASSNOTAVAILABLE;
  // The reference handed out raises gLocks, so the module stays loaded while the caller holds the
  // factory.
  return gFactory.QueryInterface(aIid, aObject);
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return gLocks.load() == 0 ? S_OK : S_FALSE;
}

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  const ClassRegistration lClass = Registration();
  // The chain stops at the first failure, and the result tells which stage it was: type library
  // and interfaces here, category and class below. The category is written before the class that
  // names it.
  if (FAILED(
          RegisterTypeLibKeys(LIBID_TestServer, "1.0", "QvComTest 1.0 Type Library", lClass.mModulePath)) ||
      FAILED(RegisterInterfaceKeys(IID_ITestObject, "ITestObject", LIBID_TestServer)) ||
      FAILED(RegisterInterfaceKeys(IID_ITestOther, "ITestOther", LIBID_TestServer)))
    return SELFREG_E_TYPELIB;
  if (FAILED(RegisterCategoryKeys(CATID_TestComponents, "Test components")) ||
      FAILED(RegisterClassKeys(lClass)))
    return SELFREG_E_CLASS;
  return S_OK;
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  const ClassRegistration lClass = Registration();
  // A failure here ends the removal with the interface and type library keys still in place.
  if (FAILED(UnregisterClassKeys(lClass))) return SELFREG_E_CLASS;
  UnregisterInterfaceKeys(IID_ITestObject);
  UnregisterInterfaceKeys(IID_ITestOther);
  // The results of the two interface removals are ignored; past the class, only the type library
  // decides the outcome.
  return FAILED(UnregisterTypeLibKeys(LIBID_TestServer, "1.0")) ? SELFREG_E_TYPELIB : S_OK;
}
}
