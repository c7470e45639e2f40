// Property bags in memory and in profile files.
#include <qvp/com/property_bag.h>

#include <strings.h>

#include <new>

namespace qvp::com {
namespace {

// Orders names without regard to case, so "Width" and "width" are one entry in a MemoryBag.
struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

// The COM side shared by both bags: reference counting, argument checks and type conversion.
// Derived classes supply only Load and Store, which work on UTF-8 names and may throw, as Read and
// Write catch everything.
class BagBase : public IPropertyBag {
 public:
  // Virtual because Release deletes the derived bag through this base.
  virtual ~BagBase() = default;
  HRESULT QueryInterface(const IID& aIid, void** aObject) override {
    if (aObject == nullptr) return E_POINTER;
    if (aIid == IID_IUnknown || aIid == IID_IPropertyBag) {
      *aObject = static_cast<IPropertyBag*>(this);
      AddRef();
      return S_OK;
    }
    *aObject = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return mRefs.Add(); }
  uint32_t Release() override {
    // The count is kept in a local, as mRefs is gone once the bag deletes itself.
    const uint32_t lLeft = mRefs.Drop();
    if (lLeft == 0) delete this;
    return lLeft;
  }
  // aValue is input as well as output: its vt on entry names the type the caller wants. VT_EMPTY
  // takes the value as stored; a stored VT_I4 asked for as VT_BSTR goes through VariantChangeType.
  // A name that Load cannot deliver gives E_INVALIDARG.
  HRESULT Read(const OLECHAR* aName, VARIANT* aValue, IErrorLog*) override {
    if (aName == nullptr || aValue == nullptr) return E_POINTER;
    try {
      Variant lStored;
      if (!Load(Name(aName), lStored)) return E_INVALIDARG;
      const VARTYPE lWanted = aValue->vt;
      if (lWanted == VT_EMPTY || lWanted == lStored.vt) return VariantCopy(aValue, &lStored);
      return VariantChangeType(aValue, &lStored, 0, lWanted);
    } catch (...) {
      // No exception may leave a COM method, so whatever was thrown is reported as lack of memory.
      return E_OUTOFMEMORY;
    }
  }
  HRESULT Write(const OLECHAR* aName, VARIANT* aValue) override {
    if (aName == nullptr || aValue == nullptr) return E_POINTER;
    try {
      return Store(Name(aName), *aValue);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

 protected:
  virtual bool Load(const std::string& aName, VARIANT& aValue) = 0;
  virtual HRESULT Store(const std::string& aName, const VARIANT& aValue) = 0;

 private:
  // Goes through a temporary BSTR because the UTF-8 conversion takes one; aName must end in a zero
  // character.
  static std::string Name(const OLECHAR* aName) {
    uint32_t lLength = 0;
    while (aName[lLength] != 0) ++lLength;
    BSTR lText = SysAllocStringLen(aName, lLength);
    std::string lName = BstrToUtf8(lText);
    SysFreeString(lText);
    return lName;
  }
  RefCount mRefs;
};

// Holds plain VARIANTs, which free nothing by themselves; the destructor and Store must clear
// them.
class MemoryBag final : public BagBase {
 public:
  ~MemoryBag() override {
    for (auto& [lName, lValue] : mValues) VariantClear(&lValue);
  }

 protected:
  bool Load(const std::string& aName, VARIANT& aValue) override {
    auto lFound = mValues.find(aName);
    return lFound != mValues.end() && SUCCEEDED(VariantCopy(&aValue, &lFound->second));
  }
  HRESULT Store(const std::string& aName, const VARIANT& aValue) override {
    VARIANT lCopy{};
    // The copy is made before the map is touched, so a failure leaves the old value in place.
    // VariantCopyInd follows by-reference values, so the bag keeps no pointer into the caller's
    // variables.
    if (HRESULT lResult = VariantCopyInd(&lCopy, &aValue); FAILED(lResult)) return lResult;
    auto [lAt, lNew] = mValues.try_emplace(aName, VARIANT{});
    // Frees the value being replaced; for a new name this clears an empty VARIANT and does
    // nothing.
    VariantClear(&lAt->second);
    // A plain struct assignment: what lCopy owns now belongs to the map, so lCopy must not be
    // cleared.
    lAt->second = lCopy;
    return S_OK;
  }

 private:
  std::map<std::string, VARIANT, NoCase> mValues;
};

// Keeps no values of its own: each Load and Store goes to the profile section, which holds
// integers and text.
class ProfileBag final : public BagBase {
 public:
  ProfileBag(const Profile& aProfile, std::string aSection)
      : mProfile(aProfile), mSection(std::move(aSection)) {}

 protected:
  bool Load(const std::string& aName, VARIANT& aValue) override {
    std::optional<ProfileValue> lValue = mProfile.Get(mSection, aName);
    if (!lValue) return false;
    if (lValue->mType == ProfileType::Integer) {
      // The narrowest type that fits is chosen: 5 is returned as VT_I4, 3000000000 as VT_I8.
      if (lValue->mInteger >= INT32_MIN && lValue->mInteger <= INT32_MAX) {
        aValue.vt = VT_I4;
        aValue.lVal = static_cast<int32_t>(lValue->mInteger);
      } else {
        aValue.vt = VT_I8;
        aValue.llVal = lValue->mInteger;
      }
      return true;
    }
    // Values that are neither integer nor text count as absent, so Read answers E_INVALIDARG for
    // them.
    if (lValue->mType != ProfileType::Text) return false;
    aValue.vt = VT_BSTR;
    aValue.bstrVal = BstrFromUtf8(std::string_view(lValue->mText));
    return true;
  }
  HRESULT Store(const std::string& aName, const VARIANT& aValue) override {
    Variant lPlain;
    if (HRESULT lResult = VariantCopyInd(&lPlain, &aValue); FAILED(lResult)) return lResult;
    bool lWritten = false;
    if (lPlain.vt == VT_BSTR) {
      lWritten = mProfile.SetText(mSection, aName, BstrToUtf8(lPlain.bstrVal));
    } else {
      // Everything but a string is stored as a 64-bit integer; a value that cannot be converted to
      // one is refused before the profile is changed.
      Variant lNumber;
      if (FAILED(VariantChangeType(&lNumber, &lPlain, 0, VT_I8))) return DISP_E_TYPEMISMATCH;
      lWritten = mProfile.SetInteger(mSection, aName, lNumber.llVal);
    }
    return lWritten ? S_OK : E_FAIL;
  }

 private:
  Profile mProfile;
  std::string mSection;
};

}  // namespace

IPropertyBag* CreateMemoryPropertyBag() noexcept {
  auto* lBag = new (std::nothrow) MemoryBag();
  // This reference belongs to the caller, who gives it back with Release.
  if (lBag != nullptr) lBag->AddRef();
  return lBag;
}

IPropertyBag* CreateProfilePropertyBag(const Profile& aProfile, const std::string& aSection) noexcept {
  try {
    auto* lBag = new ProfileBag(aProfile, aSection);
    lBag->AddRef();
    return lBag;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace qvp::com
