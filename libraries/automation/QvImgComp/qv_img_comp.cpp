// QvImgComp: the pixel library in front of scripts. Pixel types name formats, converters run between
// them on the caller's memory, RGB filters hold the per-channel tables a conversion applies.
#include <QvPixelConverter.h>
#include <QvPixelType.h>
#include <QvPixelTypeFactory.h>
#include <QvPixelTypeID.h>
#include <QvRGBFilter.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <QvAutoFramework.h>
#include <QvAutoMembers.h>

namespace qvauto {
namespace {

// The CLSIDs name the classes that CoCreateInstanceEx builds, and the IIDs name the interfaces
// those objects answer to. COM clients bind to these values, so changing one cuts off scripts and
// type libraries that already hold it.
constexpr GUID LIBID_QVIMGCOMPLib = MakeGuid("{145B1434-DFF5-466B-BFC3-EEF928CF72DE}");
constexpr CLSID CLSID_QvPixelType = MakeGuid("{64D3687D-33EB-4060-A311-94D43647FBA3}");
constexpr IID IID_IQvPixelType = MakeGuid("{73B50F4D-4BB1-4E04-90D3-8442DE63AEDC}");
constexpr CLSID CLSID_QvPixelTypeFactory = MakeGuid("{3CAF9B9C-25EF-4A87-B8A0-A6056E5CFFED}");
constexpr IID IID_IQvPixelTypeFactory = MakeGuid("{151311D2-E257-4044-88D8-07AD07105F0F}");
constexpr CLSID CLSID_QvPixelConverter = MakeGuid("{3CC3DDD4-B1EA-4975-B899-92A01E731D86}");
constexpr IID IID_IQvPixelConverter = MakeGuid("{29447F43-E974-47A1-9EBD-AB736A945F20}");
constexpr CLSID CLSID_QvRGBFilter = MakeGuid("{0EB04ED8-3B0C-4CD4-9F2F-46EC026C9097}");
constexpr IID IID_IQvRGBFilter = MakeGuid("{83E9BB82-9B32-419B-952E-232EF94099DA}");

// Status for an object that does answer to the right interface but whose GetPrivateHandle call
// fails. Resolve reports its other failures as kInvalidArgument, so a caller can tell the two
// apart by code although both may read "Invalid object".
constexpr uint32_t kInvalidObject = 17;

// The type library's PixelTypeID enumeration: the low 32 bits of the library's identifiers, the members
// of its list marked for scripting. Dispatch tables have no place for enumerations; scripts pass the
// numbers.
struct PixelTypeConstant {
  // The enumerator's spelling, produced by the # operator in the table's macro, so it follows a
  // rename in the library's list by itself.
  const char* mName;
  // The identifier cut to 32 bits. A value with bit 31 set reads as negative here, just as a
  // script sees it.
  int32_t mValue;
  // True when the library's list carries the scripting mark for this type. Unmarked types stay in
  // the table with false, so code that walks it has to test this flag.
  bool mScripted;
};
// Built by expanding the library's own list with a local macro, so names and values come straight
// from the library's headers and are not retyped here. The macro is undefined right after the
// table to keep it from leaking.
constexpr PixelTypeConstant kPixelTypeIDs[] = {
#define QV_SCRIPTED_TYPE(aName, aValue, aUses) \
  {#aName, int32_t(aName), ((aUses)&QV_PIXEL_TYPE_SCRIPTED) != 0},
    QV_PIXEL_TYPES(QV_SCRIPTED_TYPE)
#undef QV_SCRIPTED_TYPE
};
// Pins how many types are open to scripts. If the library's list gains or loses a scripted member,
// the build stops here, and the change to what scripts can use has to be acknowledged by editing
// the number.
static_assert(std::count_if(std::begin(kPixelTypeIDs), std::end(kPixelTypeIDs),
                            [](const PixelTypeConstant& aType) { return aType.mScripted; }) == 39);

// Incoming identifiers are the low half of the library's, widened with sign.
PixelTypeID Widen(int32_t aId) { return static_cast<PixelTypeID>(aId); }
// Inverse of Widen for the low half: Low32(Widen(x)) gives x back for any 32-bit x. An identifier
// whose low half is 0x80000001 comes out as -2147483647, and widening that number restores the
// same low 32 bits with ones above them.
int32_t Low32(PixelTypeID aId) { return static_cast<int32_t>(static_cast<uint32_t>(aId & 0xFFFFFFFF)); }

// Declared early because the pixel type's member list names it as a result type before the
// converter interface itself is declared. Each member list that follows is expanded twice, once to
// declare the interface and once to define its dispatch table, so an edit to a list changes both
// together.
class IQvPixelConverter;
// clang-format off
#define QVAUTO_IQVPIXELTYPE_MEMBERS(X) \
  X(GET, 1, TypeID, ((Retval, int32_t, pVal))) \
  X(METHOD, 2, GetPrivateHandle, ((Out, int32_t, aHandle))) \
  X(METHOD, 3, SetPrivateHandle, ((In, int32_t, aHandle), (In, int32_t, aDelete))) \
  X(GET, 4, PixelBitSize, ((Retval, int32_t, pVal))) \
  X(GET, 5, PixelByteSize, ((Retval, int32_t, pVal))) \
  X(METHOD, 6, GetBufferSizeFor, ((In, int32_t, aSizeX), (In, int32_t, aSizeY), (Retval, int32_t, aOut))) \
  X(METHOD, 7, HasConverterTo, ((In, IUnknown*, aType), (Retval, int32_t, aRet))) \
  X(METHOD, 8, HasConverterFrom, ((In, IUnknown*, aType), (Retval, int32_t, aRet))) \
  X(METHOD, 9, GetConverterTo, ((In, IUnknown*, aType), (Retval, IUnknown*, aRet))) \
  X(METHOD, 10, GetConverterFrom, ((In, IUnknown*, aType), (Retval, IUnknown*, aRet))) \
  X(METHOD, 11, HasConverterTo2, ((In, IQvPixelType*, aType), (Retval, int32_t, aRet))) \
  X(METHOD, 12, HasConverterFrom2, ((In, IQvPixelType*, aType), (Retval, int32_t, aRet))) \
  X(METHOD, 13, GetConverterTo2, ((In, IQvPixelType*, aType), (Retval, IQvPixelConverter*, aRet))) \
  X(METHOD, 14, GetConverterFrom2, ((In, IQvPixelType*, aType), (Retval, IQvPixelConverter*, aRet)))
// clang-format on

QVAUTO_DECLARE_INTERFACE(IQvPixelType, QVAUTO_IQVPIXELTYPE_MEMBERS)

// clang-format off
#define QVAUTO_IQVPIXELTYPEFACTORY_MEMBERS(X) \
  X(METHOD, 1, CreatePixelType, ((In, int32_t, aType), (Retval, IUnknown*, aRet))) \
  X(METHOD, 2, HasConverter, ((In, int32_t, aSrcID), (In, int32_t, aDstID), (Retval, int32_t, aRet))) \
  X(METHOD, 3, GetConverter, ((In, int32_t, aSrcID), (In, int32_t, aDstID), (Retval, IUnknown*, aRet))) \
  X(METHOD, 4, CreatePixelType2, ((In, int32_t, aType), (Retval, IQvPixelType*, aRet))) \
  X(METHOD, 5, GetConverter2, ((In, int32_t, aSrcID), (In, int32_t, aDstID), (Retval, IQvPixelConverter*, aRet)))
// clang-format on

QVAUTO_DECLARE_INTERFACE(IQvPixelTypeFactory, QVAUTO_IQVPIXELTYPEFACTORY_MEMBERS)

class IQvRGBFilter;

// The geometry of one conversion, as the members receive it.
struct Area {
  // The input grid, the output grid, the area to convert and the flag bits, in that order. The six
  // conversion members fill this by position from a brace list, and the fields share one type, so
  // reordering them would still compile and would silently swap sizes.
  int32_t mInSizeX, mInSizeY, mOutSizeX, mOutSizeY, mSizeX, mSizeY, mFlags;
};

// clang-format off
#define QVAUTO_IQVPIXELCONVERTER_MEMBERS(X) \
  X(METHOD, 1, GetPrivateHandle, ((Retval, int32_t, aHandle))) \
  X(METHOD, 2, SetPrivateHandle, ((In, int32_t, aHandle), (In, int32_t, aDelete))) \
  X(GET, 3, SourceType, ((Retval, int32_t, pVal))) \
  X(GET, 4, DestinationType, ((Retval, int32_t, pVal))) \
  X(METHOD, 5, Convert, ((InPtr, SAFEARRAY*, aIn), (In, int32_t, aInSizeX), (In, int32_t, aInSizeY), (InOut, SAFEARRAY*, aOut), (In, int32_t, aOutSizeX), (In, int32_t, aOutSizeY), (In, int32_t, aSizeX), (In, int32_t, aSizeY), (In, int32_t, aFlags))) \
  X(GET, 6, SourceByteSize, ((In, int32_t, aPixelCount), (Retval, int32_t, pVal))) \
  X(GET, 7, DestinationByteSize, ((In, int32_t, aPixelCount), (Retval, int32_t, pVal))) \
  X(METHOD, 8, ConvertPtr, ((In, int32_t, aIn), (In, int32_t, aInSizeX), (In, int32_t, aInSizeY), (In, int32_t, aOut), (In, int32_t, aOutSizeX), (In, int32_t, aOutSizeY), (In, int32_t, aSizeX), (In, int32_t, aSizeY), (In, int32_t, aFlags))) \
  X(METHOD, 9, ConvertPtr2, ((In, IUnknown*, aFilter), (In, int32_t, aIn), (In, int32_t, aInSizeX), (In, int32_t, aInSizeY), (In, int32_t, aOut), (In, int32_t, aOutSizeX), (In, int32_t, aOutSizeY), (In, int32_t, aSizeX), (In, int32_t, aSizeY), (In, int32_t, aFlags))) \
  X(METHOD, 10, ConvertPtr3, ((In, IQvRGBFilter*, aFilter), (In, int32_t, aIn), (In, int32_t, aInSizeX), (In, int32_t, aInSizeY), (In, int32_t, aOut), (In, int32_t, aOutSizeX), (In, int32_t, aOutSizeY), (In, int32_t, aSizeX), (In, int32_t, aSizeY), (In, int32_t, aFlags))) \
  X(METHOD, 11, Convert2, ((In, IUnknown*, aFilter), (InPtr, SAFEARRAY*, aIn), (In, int32_t, aInSizeX), (In, int32_t, aInSizeY), (InOut, SAFEARRAY*, aOut), (In, int32_t, aOutSizeX), (In, int32_t, aOutSizeY), (In, int32_t, aSizeX), (In, int32_t, aSizeY), (In, int32_t, aFlags))) \
  X(METHOD, 12, Convert3, ((In, IQvRGBFilter*, aFilter), (InPtr, SAFEARRAY*, aIn), (In, int32_t, aInSizeX), (In, int32_t, aInSizeY), (InOut, SAFEARRAY*, aOut), (In, int32_t, aOutSizeX), (In, int32_t, aOutSizeY), (In, int32_t, aSizeX), (In, int32_t, aSizeY), (In, int32_t, aFlags))) \
  X(GET, 13, FLAG_INVERT_DEINTERLACER, ((Retval, int32_t, pVal))) \
  X(GET, 14, FLAG_BAYER_GRBG, ((Retval, int32_t, pVal))) \
  X(GET, 15, FLAG_BAYER_GBRG, ((Retval, int32_t, pVal))) \
  X(GET, 16, FLAG_BAYER_RGGB, ((Retval, int32_t, pVal))) \
  X(GET, 17, FLAG_BAYER_BGGR, ((Retval, int32_t, pVal))) \
  X(GET, 18, FLAG_BAYER_INTERPOLATE, ((Retval, int32_t, pVal)))
// clang-format on

QVAUTO_DECLARE_INTERFACE(IQvPixelConverter, QVAUTO_IQVPIXELCONVERTER_MEMBERS)

// clang-format off
#define QVAUTO_IQVRGBFILTER_MEMBERS(X) \
  X(METHOD, 1, Initialize, ((In, int32_t, aBitSize))) \
  X(GET, 2, BitSize, ((Retval, int32_t, pVal))) \
  X(GET, 3, EntryCount, ((Retval, int32_t, pVal))) \
  X(GET, 4, RedValue8, ((In, int32_t, aIndex), (Retval, int32_t, pVal))) \
  X(GET, 5, GreenValue8, ((In, int32_t, aIndex), (Retval, int32_t, pVal))) \
  X(GET, 6, BlueValue8, ((In, int32_t, aIndex), (Retval, int32_t, pVal))) \
  X(GET, 7, RedValue16, ((In, int32_t, aIndex), (Retval, int32_t, pVal))) \
  X(GET, 8, GreenValue16, ((In, int32_t, aIndex), (Retval, int32_t, pVal))) \
  X(GET, 9, BlueValue16, ((In, int32_t, aIndex), (Retval, int32_t, pVal))) \
  X(PUT, 10, RedValue, ((In, int32_t, aIndex), (In, int32_t, newVal))) \
  X(PUT, 11, GreenValue, ((In, int32_t, aIndex), (In, int32_t, newVal))) \
  X(PUT, 12, BlueValue, ((In, int32_t, aIndex), (In, int32_t, newVal))) \
  X(METHOD, 13, SetMultipliers, ((In, double, aRedGain), (In, double, aGreenGain), (In, double, aBlueGain), (In, int32_t, aRedOffset), (In, int32_t, aGreenOffset), (In, int32_t, aBlueOffset))) \
  X(METHOD, 14, GetPrivateHandle, ((Out, int32_t, aHandle))) \
  X(METHOD, 15, SetPrivateHandle, ((In, int32_t, aHandle), (In, int32_t, aDelete)))
// clang-format on

QVAUTO_DECLARE_INTERFACE(IQvRGBFilter, QVAUTO_IQVRGBFILTER_MEMBERS)

QVAUTO_DEFINE_TABLE(PixelTypeTable, "IQvPixelType", IID_IQvPixelType, QVAUTO_IQVPIXELTYPE_MEMBERS)

QVAUTO_DEFINE_TABLE(PixelTypeFactoryTable, "IQvPixelTypeFactory", IID_IQvPixelTypeFactory,
                    QVAUTO_IQVPIXELTYPEFACTORY_MEMBERS)

QVAUTO_DEFINE_TABLE(ConverterTable, "IQvPixelConverter", IID_IQvPixelConverter,
                    QVAUTO_IQVPIXELCONVERTER_MEMBERS)

QVAUTO_DEFINE_TABLE(RGBFilterTable, "IQvRGBFilter", IID_IQvRGBFilter, QVAUTO_IQVRGBFILTER_MEMBERS)

// The classes' shared shape: the automation base over a wrapper whose library failures carry the
// status name of their code.
template <class Derived, class Interface, class T>
class PixelObject : public AutoObject<Derived, Interface>, public Wrapper<T> {
 public:
  // The body runs after both bases are built, so the identity can be taken from one half of the
  // object and stored for the other. The this-> is needed because the bases depend on template
  // parameters and plain names would not be looked up in them.
  PixelObject() { this->SetIdentity(this->Identity()); }
  // Joins the two bases: a failure raised through the wrapper's virtual is reported by the
  // automation half's Fail, with the caller's own text.
  HRESULT SetError(uint32_t aCode, const char* aText) override { return this->Fail(aCode, aText); }
  HRESULT SetStatusError(uint32_t aCode) override {
    // The null argument to Table only selects the function by its parameter type; the Table
    // functions of the derived classes ignore it. The error thus carries the class and interface
    // of the concrete object, not of this template.
    return StatusNameError(Derived::kClsid, Derived::Table(nullptr).mIid, aCode);
  }

 protected:
  // The common answer when Object() yields null, that is, when no library object has been attached
  // through SetPrivateHandle or Initialize.
  HRESULT NotInitialized() { return SetError(kNotInitialized, kNotInitializedText); }

  // An object handed in: asked for its interface, its private handle resolved to the library object.
  // The reference the query takes is given back on every path.
  template <class Other, class OtherInterface>
  HRESULT Resolve(IUnknown* aObject, const IID& aIid, Other*& aResolved) {
    // Cleared first, so a caller that gets a failure holds null and not a leftover pointer. The
    // argument aObject itself is not tested here: the callers turn null away beforehand with a
    // message that fits their parameter.
    aResolved = nullptr;
    ComPtr<OtherInterface> lOther;
    // The query is made even when the caller had a typed interface pointer, since those members
    // pass it on as a plain IUnknown. The null test covers an object that reports success without
    // delivering an interface.
    if (FAILED(aObject->QueryInterface(aIid, lOther.ReceiveVoid())) || lOther.Get() == nullptr)
      return SetError(kInvalidArgument, "Invalid object");
    // Starts at zero so that an object which succeeds without writing a handle is treated like an
    // empty one, as "Invalid object state".
    int32_t lHandle = 0;
    if (FAILED(lOther->GetPrivateHandle(&lHandle))) return SetError(kInvalidObject, "Invalid object");
    if (lHandle == 0) return SetError(kInvalidArgument, "Invalid object state");
    // The result is a plain pointer that holds no reference. It is good for the length of the call
    // because the caller's own reference on aObject outlasts it; storing it for later would need
    // ownership of some kind.
    aResolved = ResolveHandle<Other>(static_cast<uint32_t>(lHandle));
    if (aResolved == nullptr) return SetError(kInvalidArgument, "Invalid object state");
    return S_OK;
  }
};

// Converters belong to the library's registry and live until it unloads; each gets one token, which
// the objects handed out borrow. The tokens' owner is this keeper, whose references count nothing;
// they go when the module unloads, so no token outlives the owner it names.
class ConverterKeeper final : public IUnknown {
 public:
  // Drops the tokens registered with this object as owner. It has to happen before the owner's
  // memory goes away, since the handle registry knows them by this address.
  ~ConverterKeeper() { ReleaseHandles(this); }
  HRESULT QueryInterface(const IID& aIid, void** aObject) override {
    if (aObject == nullptr) return E_POINTER;
    *aObject = nullptr;
    // There is no interface here beyond IUnknown; the keeper serves as an owner identity for the
    // handle registry, and it is not handed to scripts.
    if (aIid != IID_IUnknown) return E_NOINTERFACE;
    *aObject = this;
    return S_OK;
  }
  // Fixed counts, since this is a global object whose lifetime is the module's. Release does not
  // report zero, so a balanced or even surplus release cannot suggest that the object is gone, and
  // nothing is deleted.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }

  // Returns the same token for the same converter on later calls, so asking repeatedly for one
  // conversion does not fill the registry with new handles.
  int32_t TokenOf(const QvPixelConverter& aConverter) {
    // Held over both the lookup and the registration. With the lock released between them, two
    // threads asking for the same new converter could each register a token, and one of the two
    // would be lost from the map.
    std::lock_guard<std::mutex> lLock(mLock);
    // operator[] inserts a zero for a converter not seen before, and zero means "no token yet".
    // The reference lets the new token be stored in place; if registration yields zero, the next
    // call tries again.
    uint32_t& lToken = mTokens[&aConverter];
    if (lToken == 0)
      lToken = RegisterHandle(const_cast<QvPixelConverter*>(&aConverter), static_cast<IUnknown*>(this));
    return static_cast<int32_t>(lToken);
  }

 private:
  // Guards mTokens, which is shared by the objects of the module on whatever threads they run.
  std::mutex mLock;
  // Keyed by the converter's address, which works as an identity because registered converters
  // stay where they are while the library is loaded.
  std::unordered_map<const QvPixelConverter*, uint32_t> mTokens;
};

// One keeper for the module: the pixel type and factory classes both reach it through
// HandOutConverter, so a converter found by either route gets the same token.
ConverterKeeper gConverterKeeper;

// A converter object made to hand out, over the registered converter or none (left empty).
template <class Out>
HRESULT HandOutConverter(const QvPixelConverter* aConverter, Out** aRet,
                         HRESULT (*aFail)(uint32_t, const char*)) {
  *aRet = nullptr;
  // Asks for one interface. Its result has a field of its own beside the function's return value,
  // so the call, the entry and the pointer are tested before use, and a failure in any of them is
  // reported as lack of memory.
  MULTI_QI lQuery{&IID_IQvPixelConverter, nullptr, S_OK};
  const HRESULT lMade = CoCreateInstanceEx(CLSID_QvPixelConverter, nullptr, CLSCTX_ALL, nullptr, 1, &lQuery);
  if (FAILED(lMade) || FAILED(lQuery.hr) || lQuery.pItf == nullptr)
    return aFail(kNotEnoughMemory, "Not enough memory");
  // The structure carries the pointer as IUnknown, but it was obtained for the converter's IID, so
  // the downcast matches what the query returned.
  auto* lConverter = static_cast<IQvPixelConverter*>(lQuery.pItf);
  *aRet = lConverter;
  // The final 0 means the object borrows the converter and must not delete it, because the
  // library's registry owns it. Token 0 stands for "none found". The object is already in *aRet at
  // this point, so the caller has to release it whatever this call returns.
  return lConverter->SetPrivateHandle(aConverter != nullptr ? gConverterKeeper.TokenOf(*aConverter) : 0, 0);
}

// Wraps one library pixel type for scripts. Questions about the format go straight to the library
// object, while the converter members first resolve a second pixel type object and then ask about
// the pair. Objects usually come filled from the factory; one created directly answers "not
// initialized" until SetPrivateHandle attaches a type.
class PixelType final : public PixelObject<PixelType, IQvPixelType, QvPixelType> {
 public:
  static constexpr const char* kClassName = "PixelType";
  static constexpr bool kTraces = false;  // its own lines, the construction one spelled as it always was
  static constexpr CLSID kClsid = CLSID_QvPixelType;
  static const DispInterface& Table(IQvPixelType*) { return PixelTypeTable(); }

  HRESULT FinalConstruct() {
    qvp::Trace("PixelType::FinalContruct()\n");
    // The override replaces the base version, so it has to be called on from here or the base's
    // own construction step would be skipped.
    return AutoObject::FinalConstruct();
  }
  void FinalRelease() override {
    qvp::Trace("PixelType::FinalRelease()\n");
    // Lets go of the library object through the wrapper once the last reference is gone. This
    // override does not call a base version, so the step stands here itself.
    Detach();
  }

  HRESULT get_TypeID(int32_t* aVal) override {
    // Property does the check for an empty object and for the result pointer's use; the lambda
    // only turns the library's wider identifier into the 32 bits a script can hold.
    return Property(aVal, [](const QvPixelType& aType) { return Low32(aType.GetTypeID()); });
  }
  // The interface and the wrapper are unrelated bases that both have this method, and in C++ a
  // function inherited from one base does not implement a virtual of another. The forwarder makes
  // the link, and it is what Resolve reaches when this object is passed as an argument.
  HRESULT GetPrivateHandle(int32_t* aHandle) override { return Wrapper::GetPrivateHandle(aHandle); }
  HRESULT SetPrivateHandle(int32_t aHandle, int32_t aDelete) override {
    return Wrapper::SetPrivateHandle(aHandle, aDelete);
  }
  HRESULT get_PixelBitSize(int32_t* aVal) override { return Property(aVal, &QvPixelType::GetPixelBitSize); }
  HRESULT get_PixelByteSize(int32_t* aVal) override { return Property(aVal, &QvPixelType::GetPixelByteSize); }
  HRESULT GetBufferSizeFor(int32_t aSizeX, int32_t aSizeY, int32_t* aOut) override {
    assert(aOut != nullptr && "aOut != NULL");
    // Emptiness is tested before the sizes, so an empty object reports that it is not initialized
    // even when the sizes are wrong as well.
    const QvPixelType* lType = Object();
    if (lType == nullptr) return NotInitialized();
    // Zero is refused along with negative sizes, and this must come before the casts below, where
    // -1 would turn into 4294967295 pixels.
    if (aSizeX <= 0 || aSizeY <= 0) return SetError(kInvalidArgument, "Invalid size");
    const uint32_t lBytes =
        lType->GetBufferSizeFor(static_cast<uint32_t>(aSizeX), static_cast<uint32_t>(aSizeY));
    // A size that a long cannot hold would read as negative.
    if (lBytes > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
      return SetError(kInvalidArgument, "Invalid size");
    *aOut = static_cast<int32_t>(lBytes);
    return S_OK;
  }
  // For the "To" members this object is the source and aType the destination; the "From" members
  // pass false and swap the roles. The members ending in 2 differ only in the declared parameter
  // type and take the same path.
  HRESULT HasConverterTo(IUnknown* aType, int32_t* aRet) override { return HasConverter(aType, true, aRet); }
  HRESULT HasConverterFrom(IUnknown* aType, int32_t* aRet) override {
    return HasConverter(aType, false, aRet);
  }
  HRESULT HasConverterTo2(IQvPixelType* aType, int32_t* aRet) override {
    return HasConverter(aType, true, aRet);
  }
  HRESULT HasConverterFrom2(IQvPixelType* aType, int32_t* aRet) override {
    return HasConverter(aType, false, aRet);
  }
  HRESULT GetConverterTo(IUnknown* aType, IUnknown** aRet) override {
    // A typed local is needed because IQvPixelConverter** does not convert to IUnknown**. It
    // starts as null, so *aRet is null as well whenever the helper fails before an object is made.
    IQvPixelConverter* lMade = nullptr;
    const HRESULT lResult = GetConverter(aType, true, &lMade);
    *aRet = lMade;
    return lResult;
  }
  HRESULT GetConverterFrom(IUnknown* aType, IUnknown** aRet) override {
    IQvPixelConverter* lMade = nullptr;
    const HRESULT lResult = GetConverter(aType, false, &lMade);
    *aRet = lMade;
    return lResult;
  }
  HRESULT GetConverterTo2(IQvPixelType* aType, IQvPixelConverter** aRet) override {
    return GetConverter(aType, true, aRet);
  }
  HRESULT GetConverterFrom2(IQvPixelType* aType, IQvPixelConverter** aRet) override {
    return GetConverter(aType, false, aRet);
  }

 private:
  // An empty object answers nothing and touches neither argument nor library.
  HRESULT Other(IUnknown* aType, const QvPixelType*& aSelf, QvPixelType*& aOther) {
    // Taken first because the callers need this side too, and returned through aSelf so that they
    // do not have to look it up and test it again.
    aSelf = Object();
    if (aSelf == nullptr) return NotInitialized();
    if (aType == nullptr) return SetError(kInvalidArgument, "Invalid pixel type");
    // Resolve reports its own failure with this class's identity, so the result can be passed up
    // unchanged.
    return Resolve<QvPixelType, IQvPixelType>(aType, IID_IQvPixelType, aOther);
  }
  HRESULT HasConverter(IUnknown* aType, bool aTo, int32_t* aRet) {
    assert(aRet != nullptr && "aRet != NULL");
    const QvPixelType* lSelf = nullptr;
    QvPixelType* lOther = nullptr;
    // On failure *aRet keeps whatever it held; a "no" is reported as success with 0, so callers
    // must look at the result code before reading the answer.
    if (HRESULT lResult = Other(aType, lSelf, lOther); FAILED(lResult)) return lResult;
    *aRet = (aTo ? lSelf->HasConverterTo(*lOther) : lSelf->HasConverterFrom(*lOther)) ? 1 : 0;
    return S_OK;
  }
  HRESULT GetConverter(IUnknown* aType, bool aTo, IQvPixelConverter** aRet) {
    assert(aRet != nullptr && "aRet != NULL");
    *aRet = nullptr;
    const QvPixelType* lSelf = nullptr;
    QvPixelType* lOther = nullptr;
    if (HRESULT lResult = Other(aType, lSelf, lOther); FAILED(lResult)) return lResult;
    // FindConverter takes source first, destination second. With this object holding type A and
    // aType holding B, aTo true looks up A to B and aTo false looks up B to A. The lookup may find
    // nothing, which HandOutConverter accepts as null.
    const QvPixelConverter* lFound =
        aTo ? QvPixelTypeFactory::FindConverter(lSelf->GetTypeID(), lOther->GetTypeID())
            : QvPixelTypeFactory::FindConverter(lOther->GetTypeID(), lSelf->GetTypeID());
    return HandOutConverter(lFound, aRet, &PixelType::FailStatic);
  }
  // HandOutConverter is a free function without an object to call Fail on, so it receives this
  // static function, which names the pixel type class and interface as the origin of the error.
  static HRESULT FailStatic(uint32_t aCode, const char* aText) {
    return ReportError(kClsid, IID_IQvPixelType, aCode, aText);
  }
};

// Creates pixel types and looks up converters by identifier, with no pixel type object needed as a
// starting point. It holds no state of its own: its answers come from the library's static
// factory, so any number of these objects behave alike.
class PixelTypeFactory final : public AutoObject<PixelTypeFactory, IQvPixelTypeFactory> {
 public:
  static constexpr const char* kClassName = "PixelTypeFactory";
  static constexpr bool kTraces = true;
  static constexpr CLSID kClsid = CLSID_QvPixelTypeFactory;
  static const DispInterface& Table(IQvPixelTypeFactory*) { return PixelTypeFactoryTable(); }

  // No library object: its failures are its own, with the same values as the wrappers'.
  virtual HRESULT SetError(uint32_t aCode, const char* aText) { return Fail(aCode, aText); }
  virtual HRESULT SetStatusError(uint32_t aCode) {
    return StatusNameError(kClsid, IID_IQvPixelTypeFactory, aCode);
  }

  HRESULT CreatePixelType(int32_t aType, IUnknown** aRet) override {
    // Same pattern as in the pixel type class: a typed local bridges the two pointer types and
    // leaves *aRet null when nothing was made.
    IQvPixelType* lMade = nullptr;
    const HRESULT lResult = CreatePixelType2(aType, &lMade);
    *aRet = lMade;
    return lResult;
  }
  HRESULT CreatePixelType2(int32_t aType, IQvPixelType** aRet) override {
    assert(aRet != nullptr && "aRet != NULL");
    *aRet = nullptr;
    // The copy belongs to this function until SetPrivateHandle accepts it, so the failure paths
    // before that have to delete it. Null for an unknown identifier is not reported at once; it
    // travels on as token 0 and is refused further down.
    QvPixelType* lCopy = QvPixelTypeFactory::CreatePixelType(Widen(aType));
    MULTI_QI lQuery{&IID_IQvPixelType, nullptr, S_OK};
    const HRESULT lMade = CoCreateInstanceEx(CLSID_QvPixelType, nullptr, CLSCTX_ALL, nullptr, 1, &lQuery);
    if (FAILED(lMade) || FAILED(lQuery.hr) || lQuery.pItf == nullptr) {
      // No object exists to take the copy over. Deleting null is allowed, so the case without a
      // copy needs no test.
      delete lCopy;
      return SetError(kNotEnoughMemory, "Not enough memory");
    }
    auto* lType = static_cast<IQvPixelType*>(lQuery.pItf);
    // Owned: the copy goes with the object. No copy (an unregistered identifier) fails with 24 there;
    // the object made for it is let go rather than handed out empty.
    const int32_t lToken = lCopy != nullptr ? static_cast<int32_t>(RegisterHandle(lCopy, nullptr)) : 0;
    // The 1 passes ownership to the new object, the opposite of the 0 used for converters, which
    // belong to the library's registry.
    const HRESULT lResult = lType->SetPrivateHandle(lToken, 1);
    if (FAILED(lResult)) {
      // The token goes before the copy it names, so there is no moment at which the handle
      // registry can resolve it to freed memory. The object's creation reference is dropped last,
      // and *aRet is still null from the start of the function.
      if (lToken != 0) ReleaseHandle(static_cast<uint32_t>(lToken));
      delete lCopy;
      lType->Release();
      return lResult;
    }
    *aRet = lType;
    return lResult;
  }
  HRESULT HasConverter(int32_t aSrcID, int32_t aDstID, int32_t* aRet) override {
    assert(aRet != nullptr && "aRet != NULL");
    *aRet = QvPixelTypeFactory::HasConverter(Widen(aSrcID), Widen(aDstID)) ? 1 : 0;
    return S_OK;
  }
  HRESULT GetConverter(int32_t aSrcID, int32_t aDstID, IUnknown** aRet) override {
    IQvPixelConverter* lMade = nullptr;
    const HRESULT lResult = GetConverter2(aSrcID, aDstID, &lMade);
    *aRet = lMade;
    return lResult;
  }
  HRESULT GetConverter2(int32_t aSrcID, int32_t aDstID, IQvPixelConverter** aRet) override {
    assert(aRet != nullptr && "aRet != NULL");
    // The lookup result goes on untested, because HandOutConverter deals with null itself. Both
    // identifiers are widened in the same way as in HasConverter, so the two members agree on
    // which pair is meant.
    return HandOutConverter(QvPixelTypeFactory::FindConverter(Widen(aSrcID), Widen(aDstID)), aRet,
                            &PixelTypeFactory::FailStatic);
  }

 private:
  // Same role as its namesake in the pixel type class, with the factory's identity, so a script
  // sees which object raised the error.
  static HRESULT FailStatic(uint32_t aCode, const char* aText) {
    return ReportError(kClsid, IID_IQvPixelTypeFactory, aCode, aText);
  }
};

// Runs one conversion over the caller's memory. Six conversion members funnel into two helpers:
// ConvertArrays takes SAFEARRAYs and ConvertTokens takes memory tokens. Each helper checks its
// arguments, resolves the filter if there is one and reduces the buffers to a pointer and a byte
// count; both then end in Run, which holds the bounds checks and the single call into the library.
class PixelConverter final : public PixelObject<PixelConverter, IQvPixelConverter, QvPixelConverter> {
 public:
  static constexpr const char* kClassName = "PixelConverter";
  static constexpr bool kTraces = true;
  static constexpr CLSID kClsid = CLSID_QvPixelConverter;
  static const DispInterface& Table(IQvPixelConverter*) { return ConverterTable(); }

  HRESULT GetPrivateHandle(int32_t* aHandle) override { return Wrapper::GetPrivateHandle(aHandle); }
  HRESULT SetPrivateHandle(int32_t aHandle, int32_t aDelete) override {
    return Wrapper::SetPrivateHandle(aHandle, aDelete);
  }
  HRESULT get_SourceType(int32_t* aVal) override {
    return Property(aVal,
                    [](const QvPixelConverter& aConverter) { return Low32(aConverter.GetSourceType()); });
  }
  HRESULT get_DestinationType(int32_t* aVal) override {
    return Property(
        aVal, [](const QvPixelConverter& aConverter) { return Low32(aConverter.GetDestinationType()); });
  }
  HRESULT get_SourceByteSize(int32_t aPixelCount, int32_t* aVal) override {
    // The pixel count is captured by value because Property calls the lambda with the converter
    // alone.
    return Property(aVal, [aPixelCount](const QvPixelConverter& aConverter) {
      return aConverter.GetSourceByteSize(static_cast<uint32_t>(aPixelCount));
    });
  }
  HRESULT get_DestinationByteSize(int32_t aPixelCount, int32_t* aVal) override {
    return Property(aVal, [aPixelCount](const QvPixelConverter& aConverter) {
      return aConverter.GetDestinationByteSize(static_cast<uint32_t>(aPixelCount));
    });
  }
  HRESULT Convert(SAFEARRAY** aIn, int32_t aInSizeX, int32_t aInSizeY, SAFEARRAY** aOut, int32_t aOutSizeX,
                  int32_t aOutSizeY, int32_t aSizeX, int32_t aSizeY, int32_t aFlags) override {
    // The leading false says that this member has no filter parameter at all. It is kept apart
    // from a null filter so that Convert2 and Convert3, which pass true, can refuse null instead
    // of quietly converting without one.
    return ConvertArrays(false, nullptr, aIn, aOut,
                         {aInSizeX, aInSizeY, aOutSizeX, aOutSizeY, aSizeX, aSizeY, aFlags});
  }
  HRESULT Convert2(IUnknown* aFilter, SAFEARRAY** aIn, int32_t aInSizeX, int32_t aInSizeY, SAFEARRAY** aOut,
                   int32_t aOutSizeX, int32_t aOutSizeY, int32_t aSizeX, int32_t aSizeY,
                   int32_t aFlags) override {
    return ConvertArrays(true, aFilter, aIn, aOut,
                         {aInSizeX, aInSizeY, aOutSizeX, aOutSizeY, aSizeX, aSizeY, aFlags});
  }
  HRESULT Convert3(IQvRGBFilter* aFilter, SAFEARRAY** aIn, int32_t aInSizeX, int32_t aInSizeY,
                   SAFEARRAY** aOut, int32_t aOutSizeX, int32_t aOutSizeY, int32_t aSizeX, int32_t aSizeY,
                   int32_t aFlags) override {
    return ConvertArrays(true, aFilter, aIn, aOut,
                         {aInSizeX, aInSizeY, aOutSizeX, aOutSizeY, aSizeX, aSizeY, aFlags});
  }
  HRESULT ConvertPtr(int32_t aIn, int32_t aInSizeX, int32_t aInSizeY, int32_t aOut, int32_t aOutSizeX,
                     int32_t aOutSizeY, int32_t aSizeX, int32_t aSizeY, int32_t aFlags) override {
    // Here the two buffers are numbers that ResolveMemory looks up to find data and size; they are
    // not used as addresses.
    return ConvertTokens(false, nullptr, aIn, aOut,
                         {aInSizeX, aInSizeY, aOutSizeX, aOutSizeY, aSizeX, aSizeY, aFlags});
  }
  HRESULT ConvertPtr2(IUnknown* aFilter, int32_t aIn, int32_t aInSizeX, int32_t aInSizeY, int32_t aOut,
                      int32_t aOutSizeX, int32_t aOutSizeY, int32_t aSizeX, int32_t aSizeY,
                      int32_t aFlags) override {
    return ConvertTokens(true, aFilter, aIn, aOut,
                         {aInSizeX, aInSizeY, aOutSizeX, aOutSizeY, aSizeX, aSizeY, aFlags});
  }
  HRESULT ConvertPtr3(IQvRGBFilter* aFilter, int32_t aIn, int32_t aInSizeX, int32_t aInSizeY, int32_t aOut,
                      int32_t aOutSizeX, int32_t aOutSizeY, int32_t aSizeX, int32_t aSizeY,
                      int32_t aFlags) override {
    return ConvertTokens(true, aFilter, aIn, aOut,
                         {aInSizeX, aInSizeY, aOutSizeX, aOutSizeY, aSizeX, aSizeY, aFlags});
  }
  // These bits are read as properties and passed back in aFlags, which goes to the library
  // unchanged, so the values must match the library's. They do not overlap and can be combined:
  // 0x10 with 0x100 gives 0x110, or 272.
  HRESULT get_FLAG_INVERT_DEINTERLACER(int32_t* aVal) override { return Flag(aVal, 1); }
  HRESULT get_FLAG_BAYER_GRBG(int32_t* aVal) override { return Flag(aVal, 0x10); }
  HRESULT get_FLAG_BAYER_GBRG(int32_t* aVal) override { return Flag(aVal, 0x20); }
  HRESULT get_FLAG_BAYER_RGGB(int32_t* aVal) override { return Flag(aVal, 0x40); }
  HRESULT get_FLAG_BAYER_BGGR(int32_t* aVal) override { return Flag(aVal, 0x80); }
  HRESULT get_FLAG_BAYER_INTERPOLATE(int32_t* aVal) override { return Flag(aVal, 0x100); }

 private:
  // Static because the flags do not depend on a converter; they can be read from an object that is
  // still empty.
  static HRESULT Flag(int32_t* aVal, int32_t aValue) {
    assert(aVal != nullptr && "aVal != NULL");
    *aVal = aValue;
    return S_OK;
  }

  // A one-dimensional array of bytes, or nothing.
  static bool Bytes(SAFEARRAY* aArray, uint8_t*& aData, size_t& aSize) {
    // An element size of one is what lets the element count serve as the byte count. An array of
    // VARIANT, the usual kind built by script languages, is turned away here because its elements
    // are larger. On false the output parameters are left as they were.
    if (aArray == nullptr || aArray->cDims != 1 || aArray->cbElements != 1 || aArray->pvData == nullptr)
      return false;
    aData = static_cast<uint8_t*>(aArray->pvData);
    // The bound's element count, not its upper index: the data begins at pvData whatever the lower
    // bound is, so an array declared 1 to 100 gives 100 bytes.
    aSize = aArray->rgsabound[0].cElements;
    return true;
  }

  HRESULT ConvertArrays(bool aWithFilter, IUnknown* aFilter, SAFEARRAY** aIn, SAFEARRAY** aOut,
                        const Area& aArea) {
    // The order of the checks decides which error a caller sees when several things are wrong:
    // missing arguments first, then an empty converter, then the filter's state, and last the
    // shape of the arrays.
    if (aWithFilter && aFilter == nullptr) return SetError(kInvalidArgument, "Invalid RGB Filter object");
    if (aIn == nullptr || *aIn == nullptr) return SetError(kInvalidArgument, "Invalid input array");
    if (aOut == nullptr || *aOut == nullptr) return SetError(kInvalidArgument, "Invalid output array");
    const QvPixelConverter* lConverter = Object();
    if (lConverter == nullptr) return NotInitialized();
    // Stays null for the member without a filter, and Run picks the library call by that. For the
    // members with one, Resolve either fills it or the function returns.
    QvRGBFilter* lFilter = nullptr;
    if (aWithFilter) {
      if (HRESULT lResult = Resolve<QvRGBFilter, IQvRGBFilter>(aFilter, IID_IQvRGBFilter, lFilter);
          FAILED(lResult))
        return lResult;
    }
    uint8_t* lIn = nullptr;
    uint8_t* lOut = nullptr;
    size_t lInSize = 0;
    size_t lOutSize = 0;
    // The pointers were tested above for presence; this tests what they point to. Both cases share
    // a message, so scripts see one error for an unusable array.
    if (!Bytes(*aIn, lIn, lInSize)) return SetError(kInvalidArgument, "Invalid input array");
    if (!Bytes(*aOut, lOut, lOutSize)) return SetError(kInvalidArgument, "Invalid output array");
    return Run(*lConverter, lFilter, lIn, lInSize, lOut, lOutSize, aArea);
  }

  HRESULT ConvertTokens(bool aWithFilter, IUnknown* aFilter, int32_t aIn, int32_t aOut, const Area& aArea) {
    if (aWithFilter && aFilter == nullptr) return SetError(kInvalidArgument, "Invalid RGB Filter object");
    // Token 0 means no memory and is refused before any lookup, in the place where the array
    // version tests for a missing array. The two helpers otherwise check in the same order, so
    // their errors line up.
    if (aIn == 0) return SetError(kInvalidArgument, "Invalid input array");
    if (aOut == 0) return SetError(kInvalidArgument, "Invalid output array");
    const QvPixelConverter* lConverter = Object();
    if (lConverter == nullptr) return NotInitialized();
    QvRGBFilter* lFilter = nullptr;
    if (aWithFilter) {
      if (HRESULT lResult = Resolve<QvRGBFilter, IQvRGBFilter>(aFilter, IID_IQvRGBFilter, lFilter);
          FAILED(lResult))
        return lResult;
    }
    const MemoryArea* lIn = ResolveMemory(aIn);
    // A token can fail in two ways, by not being known or by naming an area without data, and both
    // count as an invalid array. Past this point the area's recorded size plays the part of the
    // array's length.
    if (lIn == nullptr || lIn->mData == nullptr) return SetError(kInvalidArgument, "Invalid input array");
    const MemoryArea* lOut = ResolveMemory(aOut);
    if (lOut == nullptr || lOut->mData == nullptr) return SetError(kInvalidArgument, "Invalid output array");
    return Run(*lConverter, lFilter, lIn->mData, lIn->mSize, lOut->mData, lOut->mSize, aArea);
  }

  // The bytes a grid of aSizeX x aSizeY pixels of the type takes: the converter's count for the
  // pixels, or more where the type lays its lines out otherwise (packing, planes).
  static uint64_t GridBytes(uint32_t (QvPixelConverter::*aByteSize)(uint32_t) const,
                            const QvPixelConverter& aConverter, PixelTypeID aType, int32_t aSizeX,
                            int32_t aSizeY) {
    // Widened before multiplying: two sizes below 2^31 have a product below 2^62, which fits. The
    // caller has already refused negative sizes, which would become enormous values in this cast.
    const auto lX = static_cast<uint64_t>(aSizeX);
    const auto lY = static_cast<uint64_t>(aSizeY);
    // The library counts pixels in 32 bits. A grid of 65536 by 65536 has 4294967296 pixels and
    // would narrow to 0, appearing to need no memory. The 64-bit maximum stands for "larger than
    // any buffer" and makes the caller's comparison refuse the grid.
    if (lX * lY > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint64_t>::max();
    uint64_t lBytes = (aConverter.*aByteSize)(static_cast<uint32_t>(lX * lY));
    // Lines may round up separately. Suppose a type packs two pixels into 3 bytes and counts are
    // rounded up: a 3 by 3 grid needs 14 bytes as one run of 9 pixels, but 5 bytes a line and so
    // 15 in three lines. The larger figure is kept, and the product is formed in 64 bits.
    lBytes = std::max<uint64_t>(lBytes, uint64_t{(aConverter.*aByteSize)(static_cast<uint32_t>(lX))} * lY);
    // The type is asked for its own layout only if it is registered, since GetPixelType is called
    // with the identifier directly, and only for a grid that has pixels.
    if (QvPixelTypeFactory::HasPixelType(aType) && lX > 0 && lY > 0) {
      const uint32_t lType = QvPixelTypeFactory::GetPixelType(aType).GetBufferSizeFor(
          static_cast<uint32_t>(lX), static_cast<uint32_t>(lY));
      // A result of 0xFFFFFFFF is taken as "no size can be given" and raised to the 64-bit
      // maximum, so the grid is refused even if a buffer of that many bytes were offered.
      lBytes =
          std::max<uint64_t>(lBytes, lType == 0xFFFFFFFFu ? std::numeric_limits<uint64_t>::max() : lType);
    }
    return lBytes;
  }

  // Every conversion stays inside the memory it was given: the area inside both grids, each grid
  // inside its memory. Nothing is converted otherwise.
  HRESULT Run(const QvPixelConverter& aConverter, const QvRGBFilter* aFilter, const uint8_t* aIn,
              size_t aInSize, uint8_t* aOut, size_t aOutSize, const Area& a) {
    // The sign tests stand first and || stops at the first true one, so GridBytes does not receive
    // a negative size. The whole input grid has to fit, not just the area: at one byte a pixel, a
    // 640 by 480 grid needs 307200 bytes even when 320 by 240 are converted.
    if (a.mInSizeX < 0 || a.mInSizeY < 0 || a.mSizeX < 0 || a.mSizeY < 0 || a.mSizeX > a.mInSizeX ||
        a.mSizeY > a.mInSizeY ||
        GridBytes(&QvPixelConverter::GetSourceByteSize, aConverter, aConverter.GetSourceType(), a.mInSizeX,
                  a.mInSizeY) > aInSize)
      return SetError(kInvalidArgument, "Invalid input array");
    // The area's own sign was settled by the input check, so it is only compared here. Input and
    // output grids may differ in size as long as the area fits in both. The output is measured
    // with the destination type and its byte count.
    if (a.mOutSizeX < 0 || a.mOutSizeY < 0 || a.mSizeX > a.mOutSizeX || a.mSizeY > a.mOutSizeY ||
        GridBytes(&QvPixelConverter::GetDestinationByteSize, aConverter, aConverter.GetDestinationType(),
                  a.mOutSizeX, a.mOutSizeY) > aOutSize)
      return SetError(kInvalidArgument, "Invalid output array");
    // The sizes are known to be zero or more by now, so the cast keeps their value; for the flags
    // it keeps the bit pattern.
    const auto U = [](int32_t aValue) { return static_cast<uint32_t>(aValue); };
    // The filter is an extra leading argument that selects another overload; the geometry is
    // passed alike in both branches, so a change to one has to be made in the other.
    const QvResult lResult =
        aFilter != nullptr
            ? aConverter.Convert(*aFilter, aIn, U(a.mInSizeX), U(a.mInSizeY), aOut, U(a.mOutSizeX),
                                 U(a.mOutSizeY), U(a.mSizeX), U(a.mSizeY), U(a.mFlags), 0)
            : aConverter.Convert(aIn, U(a.mInSizeX), U(a.mInSizeY), aOut, U(a.mOutSizeX), U(a.mOutSizeY),
                                 U(a.mSizeX), U(a.mSizeY), U(a.mFlags), 0);
    // The library's result goes through here whatever it is, so a failure inside the conversion
    // reaches the script with the status name of its code.
    return SetStatusError(static_cast<uint32_t>(lResult));
  }
};

// Holds the red, green and blue tables that a conversion can apply. A new object is empty:
// Initialize or SetPrivateHandle must come first, then the values are set one at a time or by
// SetMultipliers, and the object is passed to a converter, which reaches the library's filter
// through the private handle. Calling Initialize again replaces the filter, so values set before
// do not carry over.
class RGBFilter final : public PixelObject<RGBFilter, IQvRGBFilter, QvRGBFilter> {
 public:
  static constexpr const char* kClassName = "RGBFilter";
  static constexpr bool kTraces = true;
  static constexpr CLSID kClsid = CLSID_QvRGBFilter;
  static const DispInterface& Table(IQvRGBFilter*) { return RGBFilterTable(); }
  // The library's tables hold 1- to 16-bit samples.
  static constexpr int32_t kMaxBitSize = 16;

  HRESULT Initialize(int32_t aBitSize) override {
    // Outside the library's range the previous filter stays.
    if (aBitSize < 1 || aBitSize > kMaxBitSize) return SetStatusError(kInvalidArgument);
    auto* lFilter = new (__FILE__, __LINE__) QvRGBFilter(static_cast<uint32_t>(aBitSize));
    if (lFilter == nullptr) return SetStatusError(kNotEnoughMemory);
    // The handle is registered without an owner object, because the filter's ownership passes to
    // this object by the 1 in the next call and not through the registry.
    const int32_t lToken = static_cast<int32_t>(RegisterHandle(lFilter, nullptr));
    const HRESULT lResult = SetPrivateHandle(lToken, 1);
    if (FAILED(lResult)) {
      // SetPrivateHandle refused the filter, so it still belongs to this function. The token is
      // given up first, so that it does not name a deleted filter even briefly.
      ReleaseHandle(static_cast<uint32_t>(lToken));
      delete lFilter;
    }
    return lResult;
  }
  HRESULT get_BitSize(int32_t* aVal) override {
    // The lambda runs only when a filter is present; on an empty object *aVal is not touched and
    // the caller gets the "not initialized" error.
    return With([&](QvRGBFilter& f) { *aVal = static_cast<int32_t>(f.GetBitSize()); });
  }
  HRESULT get_EntryCount(int32_t* aVal) override {
    return With([&](QvRGBFilter& f) { *aVal = static_cast<int32_t>(f.GetEntryCount()); });
  }
  // The colour members differ only in the channel number they pass on, so checks and error codes
  // are the same for the three colours.
  HRESULT get_RedValue8(int32_t aIndex, int32_t* aVal) override { return get_Value8(0, aIndex, aVal); }
  HRESULT get_GreenValue8(int32_t aIndex, int32_t* aVal) override { return get_Value8(1, aIndex, aVal); }
  HRESULT get_BlueValue8(int32_t aIndex, int32_t* aVal) override { return get_Value8(2, aIndex, aVal); }
  HRESULT get_RedValue16(int32_t aIndex, int32_t* aVal) override { return get_Value16(0, aIndex, aVal); }
  HRESULT get_GreenValue16(int32_t aIndex, int32_t* aVal) override { return get_Value16(1, aIndex, aVal); }
  HRESULT get_BlueValue16(int32_t aIndex, int32_t* aVal) override { return get_Value16(2, aIndex, aVal); }
  HRESULT put_RedValue(int32_t aIndex, int32_t aVal) override { return put_Value(0, aIndex, aVal); }
  HRESULT put_GreenValue(int32_t aIndex, int32_t aVal) override { return put_Value(1, aIndex, aVal); }
  HRESULT put_BlueValue(int32_t aIndex, int32_t aVal) override { return put_Value(2, aIndex, aVal); }
  HRESULT GetPrivateHandle(int32_t* aHandle) override { return Wrapper::GetPrivateHandle(aHandle); }
  HRESULT SetPrivateHandle(int32_t aHandle, int32_t aDelete) override {
    return Wrapper::SetPrivateHandle(aHandle, aDelete);
  }

 private:
  // Channels 0 red, 1 green, 2 blue.
  HRESULT get_Value8(int aChannel, int32_t aIndex, int32_t* aVal) {
    assert(aVal != nullptr && "aVal != NULL");
    const QvRGBFilter* lFilter = Object();
    if (lFilter == nullptr) return NotInitialized();
    if (aIndex < 0 || aIndex > 255) return SetStatusError(kInvalidArgument);
    const auto lIndex = static_cast<uint32_t>(aIndex);
    *aVal = aChannel == 0   ? lFilter->GetRedValue8(lIndex)
            : aChannel == 1 ? lFilter->GetGreenValue8(lIndex)
                            : lFilter->GetBlueValue8(lIndex);
    return S_OK;
  }
  HRESULT get_Value16(int aChannel, int32_t aIndex, int32_t* aVal) {
    assert(aVal != nullptr && "aVal != NULL");
    const QvRGBFilter* lFilter = Object();
    if (lFilter == nullptr) return NotInitialized();
    // The number of entries belongs to the filter at hand, so the limit is asked from it on each
    // call and not fixed here. A filter initialized again with another bit size is checked against
    // its new count.
    if (aIndex < 0 || static_cast<uint32_t>(aIndex) >= lFilter->GetEntryCount())
      return SetStatusError(kInvalidArgument);
    const auto lIndex = static_cast<uint32_t>(aIndex);
    *aVal = aChannel == 0   ? lFilter->GetRedValue16(lIndex)
            : aChannel == 1 ? lFilter->GetGreenValue16(lIndex)
                            : lFilter->GetBlueValue16(lIndex);
    return S_OK;
  }
  HRESULT put_Value(int aChannel, int32_t aIndex, int32_t aVal) {
    QvRGBFilter* lFilter = Object();
    if (lFilter == nullptr) return NotInitialized();
    if (aIndex < 0 || static_cast<uint32_t>(aIndex) > lFilter->GetEntryCount())
      return SetStatusError(kInvalidArgument);
    const auto lIndex = static_cast<uint32_t>(aIndex);
    // Scripts hold signed 32-bit numbers while the table takes 16-bit samples, so the low 16 bits
    // are kept: 65535 goes through as it is, and -1 arrives as 65535 too.
    const auto lValue = static_cast<unsigned short>(aVal);
    // The setters report a status, unlike the getters, so the library can still refuse the value,
    // and its code is passed on to the script.
    const QvResult lResult = aChannel == 0   ? lFilter->SetRedValue(lIndex, lValue)
                             : aChannel == 1 ? lFilter->SetGreenValue(lIndex, lValue)
                                             : lFilter->SetBlueValue(lIndex, lValue);
    return SetStatusError(static_cast<uint32_t>(lResult));
  }

 public:
  HRESULT SetMultipliers(double aRedGain, double aGreenGain, double aBlueGain, int32_t aRedOffset,
                         int32_t aGreenOffset, int32_t aBlueOffset) override {
    QvRGBFilter* lFilter = Object();
    if (lFilter == nullptr) return NotInitialized();
    // The same narrowing to 16 bits as in put_Value, applied to the three offsets. The gains stay
    // as doubles and are judged by the library alone.
    auto U16 = [](int32_t aValue) { return static_cast<unsigned short>(aValue); };
    const QvResult lResult = lFilter->SetMultipliers(aRedGain, aGreenGain, aBlueGain, U16(aRedOffset),
                                                     U16(aGreenOffset), U16(aBlueOffset));
    return SetStatusError(static_cast<uint32_t>(lResult));
  }

 private:
  template <class F>
  HRESULT With(F aStep) {
    // Looks the filter up afresh for each call, since Initialize or SetPrivateHandle may have put
    // another one in place since the last. The step receives a reference and so needs no null test
    // of its own.
    QvRGBFilter* lFilter = Object();
    if (lFilter == nullptr) return NotInitialized();
    aStep(*lFilter);
    return S_OK;
  }
};

const Component& ImgComponent() {
  // A function-local static, so the component and the tables it points to are built at the first
  // call and not during the module's static initialization, where their order would matter. C++
  // makes sure that this happens once even when threads race for it.
  static const Component lComponent{"QvImgComp",
                                    LIBID_QVIMGCOMPLib,
                                    {ClassOf<PixelType>("QvPixelType", PixelTypeTable()),
                                     ClassOf<PixelTypeFactory>("QvPixelTypeFactory", PixelTypeFactoryTable()),
                                     ClassOf<PixelConverter>("QvPixelConverter", ConverterTable()),
                                     ClassOf<RGBFilter>("RGBFilter", RGBFilterTable())},
                                    {},
                                    reinterpret_cast<const void*>(&ImgComponent)};
  return lComponent;
}

}  // namespace
}  // namespace qvauto

// Stands outside the namespaces, hence the qualified name. It has to be in the same source as
// ImgComponent, because the unnamed namespace gives that function internal linkage and other
// sources cannot refer to it.
QVAUTO_MODULE(qvauto::ImgComponent, "QvImgComp")
