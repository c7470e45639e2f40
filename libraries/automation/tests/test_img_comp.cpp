// The pixel component as a script drives it: pixel types named and looked up, converters run on byte
// arrays and on memory tokens, RGB filters built and handed to conversions. Created by ProgID from an
// installation root of its own, called through dispatch by member name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QvAutoFramework.h>
#include <QvResult.h>
#include <qvp/com/auto.h>
#include <qvp/com/creation.h>
#include <qvp/com/handles.h>
#include <qvp/com/registry.h>
#include <qvp/com/variant.h>
#include <qvp/trace.h>

#include "auto_comp_test.h"
#include "temp_folder.h"

using namespace qvp::com;
using namespace qvauto::script;

namespace {

// The expected values are held as int32_t because scripts pass and receive these identifiers as
// longs; the tests hand them straight to ArgLong and compare them with what Long returns.
constexpr int32_t kImgGray8 = GRAYSCALE_8;
constexpr int32_t kImgRgb32 = RGB_32;
constexpr int32_t kImgBayer8 = BAYER_RGB_8;
// An identifier the tests use for refusals: creating a pixel type from it fails, and no converter
// from RGB_32 to it is found.
constexpr int32_t kImgBitmap8 = 0x80001;

// A byte array the test owns; the in-out argument passes it by reference, as scripts pass variables.
class ImgBytes {
 public:
  // The copy is skipped for an empty vector, whose data pointer may be null; memcpy must not be
  // given a null pointer even for zero bytes.
  explicit ImgBytes(std::vector<uint8_t> aBytes) : mArray(SafeArrayCreateVector(VT_UI1, 0, aBytes.size())) {
    if (!aBytes.empty()) std::memcpy(mArray->pvData, aBytes.data(), aBytes.size());
  }
  // The parentheses matter: vector(32, 0xEE) is 32 bytes of 0xEE, while braces would make a vector
  // of two elements.
  ImgBytes(size_t aSize, uint8_t aFill) : ImgBytes(std::vector<uint8_t>(aSize, aFill)) {}
  // Takes over an array made elsewhere, which the destructor then destroys. The bounds test uses
  // it for shapes and element types the other constructors cannot make.
  explicit ImgBytes(SAFEARRAY* aArray) : mArray(aArray) {}
  ~ImgBytes() { SafeArrayDestroy(mArray); }
  // Not copyable, since two owners would destroy the same array twice.
  ImgBytes(const ImgBytes&) = delete;
  ImgBytes& operator=(const ImgBytes&) = delete;

  // The variant borrows the array. It must not be cleared by the test and is good only while this
  // object lives.
  VARIANT In() {
    VARIANT lValue{};
    lValue.vt = VT_ARRAY | VT_UI1;
    lValue.parray = mArray;
    return lValue;
  }
  // Points at the member itself, so if a call replaced the array, Bytes and the destructor would
  // work on the new one.
  VARIANT InOut() {
    VARIANT lValue{};
    lValue.vt = VT_ARRAY | VT_UI1 | VT_BYREF;
    lValue.pparray = &mArray;
    return lValue;
  }
  // Counts the elements of one dimension times the element size, so the result is right for
  // one-dimensional arrays only: 32 elements of 1 byte give 32 bytes.
  std::vector<uint8_t> Bytes() const {
    const auto* lData = static_cast<const uint8_t*>(mArray->pvData);
    return {lData, lData + mArray->rgsabound[0].cElements * mArray->cbElements};
  }

 private:
  SAFEARRAY* mArray;
};

// A memory token over a block the test owns, released with it.
class ImgToken {
 public:
  // Registers the address of the member mArea, so the token depends on this object staying in
  // place. The block must outlive the token and must not be resized meanwhile, as its data pointer
  // is taken once here.
  explicit ImgToken(std::vector<uint8_t>& aBlock, size_t aSize)
      : mArea{aBlock.data(), aSize}, mToken(static_cast<int32_t>(RegisterHandle(&mArea, nullptr))) {}
  ~ImgToken() { ReleaseHandle(static_cast<uint32_t>(mToken)); }
  // A copy would release the same token a second time, and its token would still lead to the area
  // inside the first object.
  ImgToken(const ImgToken&) = delete;
  ImgToken& operator=(const ImgToken&) = delete;
  int32_t Get() const { return mToken; }

 private:
  // Declared before mToken because members are initialised in this order, and the area must be
  // filled in before its address is registered.
  qvauto::MemoryArea mArea;
  int32_t mToken;
};

// Fixture for the tests below. The base class is given the component's module, and the factory is
// then created by ProgID. Helpers wrap the calls that hand back objects and build the long
// argument lists of the conversions.
class ImgComp : public qvautotest::ScriptTest {
 protected:
  ImgComp() : ScriptTest({QV_IMG_COMP_MODULE}) { mFactory = Create("QvImgComp.QvPixelTypeFactory"); }

  // A method's object result (null on failure).
  static ComPtr<IDispatch> Made(IDispatch* aObject, const char* aName, std::vector<VARIANT> aArgs,
                                HRESULT* aResult = nullptr) {
    // Starts out as VT_EMPTY, so a call that fails without storing a result falls through to a
    // null pointer. The HRESULT goes out through aResult for tests that expect the failure.
    VARIANT lValue{};
    const HRESULT lResult = Method(aObject, aName, std::move(aArgs), &lValue);
    if (aResult != nullptr) *aResult = lResult;
    ComPtr<IDispatch> lObject;
    // Members may answer with either interface kind. Reading punkVal serves both, since IDispatch
    // derives from IUnknown and the two pointers share the variant's storage.
    if ((lValue.vt == VT_DISPATCH || lValue.vt == VT_UNKNOWN) && lValue.punkVal != nullptr)
      lValue.punkVal->QueryInterface(IID_IDispatch, lObject.ReceiveVoid());
    // Clearing comes after QueryInterface: lObject then has a reference of its own, and dropping
    // the variant's reference cannot destroy the object being returned.
    VariantClear(&lValue);
    return lObject;
  }
  // Gives the library's own text for a code, so that tests can expect the status message without
  // spelling it out.
  static std::string StatusName(uint32_t aCode) { return OstrelStatusMessage(static_cast<QvResult>(aCode)); }

  // A non-null result does not prove that the pair is supported: GetConverter hands out an empty
  // object for an unsupported pair, which fails with 28 when its properties are read.
  ComPtr<IDispatch> Converter(int32_t aSource, int32_t aDestination) {
    return Made(mFactory.Get(), "GetConverter", {ArgLong(aSource), ArgLong(aDestination)});
  }
  ComPtr<IDispatch> Filter(int32_t aBits) {
    ComPtr<IDispatch> lFilter = Create("QvImgComp.RGBFilter");
    // EXPECT rather than ASSERT, because ASSERT returns from the function without a value and so
    // compiles only in void functions.
    EXPECT_EQ(Method(lFilter.Get(), "Initialize", {ArgLong(aBits)}), S_OK);
    return lFilter;
  }
  // The nine geometry arguments after the memory ones: grids and area of 4 x 2 unless given.
  static std::vector<VARIANT> Geometry(VARIANT aIn, VARIANT aOut, std::vector<int32_t> aSizes,
                                       int32_t aFlags = 0) {
    // aSizes holds input x and y, output x and y, then area x and y, and must have six entries, as
    // the indexing is unchecked. The output argument sits between the input sizes and its own
    // sizes.
    return {aIn,
            ArgLong(aSizes[0]),
            ArgLong(aSizes[1]),
            aOut,
            ArgLong(aSizes[2]),
            ArgLong(aSizes[3]),
            ArgLong(aSizes[4]),
            ArgLong(aSizes[5]),
            ArgLong(aFlags)};
  }
  static std::vector<VARIANT> WithFilter(VARIANT aFilter, std::vector<VARIANT> aArgs) {
    // The filtered conversions take the filter as their first argument and the plain geometry list
    // after it.
    aArgs.insert(aArgs.begin(), aFilter);
    return aArgs;
  }

  // mRoot can be used here because the base class is fully constructed before this class's members
  // are initialised.
  const std::string mModule = mRoot.File("Binaries/") + QV_IMG_COMP_MODULE;
  ComPtr<IDispatch> mFactory;
};

// A 4 x 2 grey ramp.
const std::vector<uint8_t> kImgRamp = {0, 40, 80, 120, 160, 200, 240, 255};
// With 4 x 2 pixels, an 8-bit source needs 8 bytes and a 32-bit destination 4 x 2 x 4 = 32, the
// sizes used throughout the tests.
const std::vector<int32_t> kImgWhole = {4, 2, 4, 2, 4, 2};

// Checks the registry entries in both directions, from class to ProgID and back, then the exported
// string function, then the life cycle traces of the four classes.
TEST_F(ImgComp, RegistrationTypeLibraryStringAndTraces) {
  struct ImgClassKeys {
    const char* mProgId;
    const char* mClsid;
    const char* mDescription;
  };
  // The order counts: the trace check creates the classes in this order and compares its lines in
  // sequence.
  const ImgClassKeys kClasses[] = {
      {.mProgId = "QvImgComp.QvPixelType",
       .mClsid = "{64D3687D-33EB-4060-A311-94D43647FBA3}",
       .mDescription = "QvPixelType Class"},
      {.mProgId = "QvImgComp.QvPixelTypeFactory",
       .mClsid = "{3CAF9B9C-25EF-4A87-B8A0-A6056E5CFFED}",
       .mDescription = "QvPixelTypeFactory Class"},
      {.mProgId = "QvImgComp.QvPixelConverter",
       .mClsid = "{3CC3DDD4-B1EA-4975-B899-92A01E731D86}",
       .mDescription = "QvPixelConverter Class"},
      {.mProgId = "QvImgComp.RGBFilter",
       .mClsid = "{0EB04ED8-3B0C-4CD4-9F2F-46EC026C9097}",
       .mDescription = "RGBFilter Class"},
  };
  for (const ImgClassKeys& lClass : kClasses) {
    const std::string lKey = std::string("CLSID\\") + lClass.mClsid;
    // A missing key reads as an empty string, so it shows up as a plain mismatch and the loop goes
    // on to the remaining keys.
    EXPECT_EQ(KeyValue(lKey).value_or(""), lClass.mDescription);
    EXPECT_EQ(KeyValue(lKey + "\\ProgID").value_or(""), std::string(lClass.mProgId) + ".1");
    EXPECT_EQ(KeyValue(lKey + "\\InprocServer32", "ThreadingModel").value_or(""), "Free");
    EXPECT_EQ(KeyValue(lKey + "\\TypeLib").value_or(""), "{145B1434-DFF5-466B-BFC3-EEF928CF72DE}");
    EXPECT_EQ(KeyValue(std::string(lClass.mProgId) + ".1\\CLSID").value_or(""), lClass.mClsid);
  }
  EXPECT_EQ(KeyValue("TypeLib\\{145B1434-DFF5-466B-BFC3-EEF928CF72DE}\\1.0").value_or(""),
            "QvImgComp 1.0 Type Library");
  std::string lReason;
  void* lHandle = LoadServerModule(mModule, &lReason);
  ASSERT_NE(lHandle, nullptr) << lReason;
  // The function is looked up by its exported name, so the signature in the cast has to match the
  // module's by hand; the compiler cannot check it.
  auto lString = reinterpret_cast<const char* (*)(int32_t)>(dlsym(lHandle, "QvAutoString"));
  ASSERT_NE(lString, nullptr);
  EXPECT_STREQ(lString(100), "QvImgComp");

  {
    qvautotest::AutoCompTraces lTraces;
    // Each object is a temporary released at the end of its statement, which puts its release line
    // before the next object's construct line. The fixture's factory was made before the capture
    // began and outlives it, so it adds no lines.
    for (const ImgClassKeys& lClass : kClasses) Create(lClass.mProgId);
    EXPECT_EQ(lTraces.Lines(),
              (std::vector<std::string>{
                  "PixelType::FinalContruct()\n", "PixelType::FinalRelease()\n",
                  "PixelTypeFactory::FinalConstruct()\n", "PixelTypeFactory::FinalRelease()\n",
                  "PixelConverter::FinalConstruct()\n", "PixelConverter::FinalRelease()\n",
                  "RGBFilter::FinalConstruct()\n", "RGBFilter::FinalRelease()\n"}));
  }
}

TEST_F(ImgComp, PixelTypesAndConverterLookups) {
  ComPtr<IDispatch> lGray = Made(mFactory.Get(), "CreatePixelType", {ArgLong(kImgGray8)});
  ASSERT_TRUE(lGray);
  EXPECT_EQ(Long(lGray.Get(), "TypeID"), GRAYSCALE_8);
  EXPECT_EQ(Long(lGray.Get(), "PixelBitSize"), 8);
  EXPECT_EQ(Long(lGray.Get(), "PixelByteSize"), 1);
  VARIANT lSize{};
  // The size is in bytes: 4 x 2 pixels at 1 byte each give 8. Zero or negative in either dimension
  // is refused, as the loop below shows.
  ASSERT_EQ(Method(lGray.Get(), "GetBufferSizeFor", {ArgLong(4), ArgLong(2)}, &lSize), S_OK);
  EXPECT_EQ(lSize.lVal, 8);
  for (auto [lX, lY] : {std::pair{0, 10}, {10, 0}, {-1, 5}})
    ExpectFailure(Method(lGray.Get(), "GetBufferSizeFor", {ArgLong(lX), ArgLong(lY)}, &lSize), 18,
                  "Invalid size");

  // An unregistered identifier: 24, and no object left behind.
  HRESULT lResult = S_OK;
  // The result code is fetched separately because a null object alone would not tell which failure
  // took place.
  EXPECT_FALSE(Made(mFactory.Get(), "CreatePixelType2", {ArgLong(kImgBitmap8)}, &lResult));
  ExpectFailure(lResult, 24, "Not enough memory");

  VARIANT lHas{};
  ASSERT_EQ(Method(mFactory.Get(), "HasConverter", {ArgLong(kImgGray8), ArgLong(kImgRgb32)}, &lHas), S_OK);
  EXPECT_EQ(lHas.lVal, 1);
  ASSERT_EQ(Method(mFactory.Get(), "HasConverter", {ArgLong(kImgRgb32), ArgLong(kImgBitmap8)}, &lHas), S_OK);
  EXPECT_EQ(lHas.lVal, 0);
  for (const char* lMember : {"GetConverter", "GetConverter2"}) {
    ComPtr<IDispatch> lConverter = Made(mFactory.Get(), lMember, {ArgLong(kImgGray8), ArgLong(kImgRgb32)});
    ASSERT_TRUE(lConverter) << lMember;
    EXPECT_EQ(Long(lConverter.Get(), "SourceType"), kImgGray8);
    EXPECT_EQ(Long(lConverter.Get(), "DestinationType"), kImgRgb32);
    // 8 source bytes are 8 grey pixels, and at 4 bytes each the destination needs 32.
    EXPECT_EQ(Long(lConverter.Get(), "DestinationByteSize", {ArgLong(8)}), 32);
    // Handed out empty for a pair without a converter.
    ComPtr<IDispatch> lEmpty = Made(mFactory.Get(), lMember, {ArgLong(kImgRgb32), ArgLong(kImgBitmap8)});
    ASSERT_TRUE(lEmpty) << lMember;
    VARIANT lValue{};
    ExpectFailure(Call(lEmpty.Get(), "SourceType", DISPATCH_PROPERTYGET, {}, &lValue), 28,
                  "Object is not initialized");
  }

  // The same look-ups from the pixel types, in both directions and both argument types.
  ComPtr<IDispatch> lRgb = Made(mFactory.Get(), "CreatePixelType2", {ArgLong(kImgRgb32)});
  ComPtr<IDispatch> lBayer = Made(mFactory.Get(), "CreatePixelType", {ArgLong(kImgBayer8)});
  // One look-up, run through its Has and Get forms. The object pointers are borrowed from the
  // ComPtrs above, which stay alive for the whole test.
  struct ImgLookup {
    const char* mMember;
    IDispatch* mSelf;
    IDispatch* mOther;
    int32_t mSource;  // 0: no converter
  };
  // The first two rows ask for the same conversion from opposite ends: grey to RGB stays grey to
  // RGB when the RGB type is asked for a converter from grey, so the source is grey in both.
  const ImgLookup kLookups[] = {
      {.mMember = "ConverterTo", .mSelf = lGray.Get(), .mOther = lRgb.Get(), .mSource = kImgGray8},
      {.mMember = "ConverterFrom", .mSelf = lRgb.Get(), .mOther = lGray.Get(), .mSource = kImgGray8},
      {.mMember = "ConverterTo", .mSelf = lRgb.Get(), .mOther = lBayer.Get(), .mSource = 0},
  };
  for (const ImgLookup& lLookup : kLookups) {
    for (const char* lSuffix : {"", "2"}) {
      const std::string lHasName = std::string("Has") + lLookup.mMember + lSuffix;
      const std::string lGetName = std::string("Get") + lLookup.mMember + lSuffix;
      // The plain member is given the object as IUnknown and the one ending in 2 as IDispatch:
      // HasConverterTo gets VT_UNKNOWN, HasConverterTo2 gets VT_DISPATCH.
      const VARTYPE lKind = *lSuffix == 0 ? VT_UNKNOWN : VT_DISPATCH;
      VARIANT lAnswer{};
      ASSERT_EQ(Method(lLookup.mSelf, lHasName.c_str(), {ArgObject(lLookup.mOther, lKind)}, &lAnswer), S_OK);
      EXPECT_EQ(lAnswer.lVal, lLookup.mSource != 0 ? 1 : 0) << lHasName;
      ComPtr<IDispatch> lConverter =
          Made(lLookup.mSelf, lGetName.c_str(), {ArgObject(lLookup.mOther, lKind)});
      // The object is expected even where Has answered 0; the missing converter shows only when
      // SourceType is read.
      ASSERT_TRUE(lConverter) << lGetName;
      VARIANT lValue{};
      if (lLookup.mSource != 0) {
        EXPECT_EQ(Long(lConverter.Get(), "SourceType"), lLookup.mSource) << lGetName;
      } else {
        ExpectFailure(Call(lConverter.Get(), "SourceType", DISPATCH_PROPERTYGET, {}, &lValue), 28,
                      "Object is not initialized");
      }
    }
  }

  // The converter flags need no library object.
  ComPtr<IDispatch> lBare = Create("QvImgComp.QvPixelConverter");
  const std::pair<const char*, int32_t> kFlags[] = {
      {"FLAG_INVERT_DEINTERLACER", 1}, {"FLAG_BAYER_GRBG", 0x10}, {"FLAG_BAYER_GBRG", 0x20},
      {"FLAG_BAYER_RGGB", 0x40},       {"FLAG_BAYER_BGGR", 0x80}, {"FLAG_BAYER_INTERPOLATE", 0x100}};
  for (auto [lName, lFlag] : kFlags) EXPECT_EQ(Long(lBare.Get(), lName), lFlag) << lName;
}

// Covers what happens to object arguments that are null, of the wrong class, or of the right class
// but never initialised, for pixel types and for filters, and checks that a conversion leaves the
// filter's reference count unchanged.
TEST_F(ImgComp, ObjectsHandedIn) {
  ComPtr<IDispatch> lGray = Made(mFactory.Get(), "CreatePixelType", {ArgLong(kImgGray8)});
  ComPtr<IDispatch> lEmptyType = Create("QvImgComp.QvPixelType");
  ComPtr<IDispatch> lFilter = Filter(8);
  ComPtr<IDispatch> lEmptyFilter = Create("QvImgComp.RGBFilter");
  VARIANT lOut{};

  // An empty pixel type answers no look-up and does not look at the argument.
  for (const char* lMember : {"HasConverterTo", "HasConverterFrom", "GetConverterTo", "GetConverterFrom2"}) {
    ExpectFailure(Method(lEmptyType.Get(), lMember, {ArgObject(lGray.Get())}, &lOut), 28,
                  "Object is not initialized");
    // Releases whatever a call may have left in the variant before the next call writes to it.
    VariantClear(&lOut);
  }
  struct ImgHandedIn {
    IDispatch* mArg;
    uint32_t mCode;
    const char* mText;
  };
  // Three separate refusals share code 18, so the text is what tells them apart: no object, an
  // object of another class, and a pixel type without content.
  const ImgHandedIn kTypes[] = {
      {.mArg = nullptr, .mCode = 18, .mText = "Invalid pixel type"},
      {.mArg = lFilter.Get(), .mCode = 18, .mText = "Invalid object"},
      {.mArg = lEmptyType.Get(), .mCode = 18, .mText = "Invalid object state"},
  };
  for (const ImgHandedIn& lCase : kTypes) {
    for (const char* lMember :
         {"HasConverterTo", "GetConverterFrom", "HasConverterFrom2", "GetConverterTo2"}) {
      ExpectFailure(Method(lGray.Get(), lMember, {ArgObject(lCase.mArg)}, &lOut), lCase.mCode, lCase.mText);
      VariantClear(&lOut);
    }
  }

  // A grey source does not use the colour filter, yet the filter argument is still checked before
  // anything is converted.
  ComPtr<IDispatch> lConverter = Converter(kImgGray8, kImgRgb32);
  ImgBytes lIn(kImgRamp);
  const ImgHandedIn kFilters[] = {
      {.mArg = nullptr, .mCode = 18, .mText = "Invalid RGB Filter object"},
      {.mArg = lGray.Get(), .mCode = 18, .mText = "Invalid object"},
      {.mArg = lEmptyFilter.Get(), .mCode = 18, .mText = "Invalid object state"},
  };
  for (const ImgHandedIn& lCase : kFilters) {
    for (const char* lMember : {"Convert2", "Convert3"}) {
      ImgBytes lOutput(32, 0xEE);
      ExpectFailure(Method(lConverter.Get(), lMember,
                           WithFilter(ArgObject(lCase.mArg), Geometry(lIn.In(), lOutput.InOut(), kImgWhole))),
                    lCase.mCode, lCase.mText);
      // The output was filled with 0xEE beforehand, so a single byte written by a refused call
      // would show.
      EXPECT_EQ(lOutput.Bytes(), std::vector<uint8_t>(32, 0xEE));
    }
  }

  // The filter's references are as they were after a call that worked and after one that failed.
  const uint32_t lBefore = (lFilter->AddRef(), lFilter->Release());
  ImgBytes lOutput(32, 0);
  EXPECT_EQ(Method(lConverter.Get(), "Convert3",
                   WithFilter(ArgObject(lFilter.Get()), Geometry(lIn.In(), lOutput.InOut(), kImgWhole))),
            S_OK);
  EXPECT_EQ((lFilter->AddRef(), lFilter->Release()), lBefore);
  // One byte short of the 32 needed, so the call fails although the filter itself is good.
  ImgBytes lShort(31, 0);
  EXPECT_TRUE(FAILED(Method(
      lConverter.Get(), "Convert2",
      WithFilter(ArgObject(lFilter.Get(), VT_UNKNOWN), Geometry(lIn.In(), lShort.InOut(), kImgWhole)))));
  EXPECT_EQ((lFilter->AddRef(), lFilter->Release()), lBefore);
}

// Walks one filter through its states: uninitialised, identity tables, single entries put, gains
// applied, refused changes, and a second initialisation with another bit size.
TEST_F(ImgComp, RgbFilterTables) {
  ComPtr<IDispatch> lFilter = Create("QvImgComp.RGBFilter");
  VARIANT lValue{};
  ExpectFailure(Call(lFilter.Get(), "EntryCount", DISPATCH_PROPERTYGET, {}, &lValue), 28,
                "Object is not initialized");
  ASSERT_EQ(Method(lFilter.Get(), "Initialize", {ArgLong(8)}), S_OK);
  EXPECT_EQ(Long(lFilter.Get(), "BitSize"), 8);
  // The tables have one entry per sample value, 2 to the power of the bit size: 256 for 8 bits,
  // 65536 for 16. After Initialize an entry holds its own index.
  EXPECT_EQ(Long(lFilter.Get(), "EntryCount"), 256);
  for (const char* lTable : {"RedValue8", "GreenValue8", "BlueValue16"})
    for (int32_t lIndex : {0, 1, 127, 255}) EXPECT_EQ(Long(lFilter.Get(), lTable, {ArgLong(lIndex)}), lIndex);

  // Indexes outside the tables: 18 with its status name.
  struct ImgBadIndex {
    const char* mTable;
    int32_t mIndex;
  };
  // Valid indexes run from 0 to 255, so 256 and -1 are the nearest ones outside on either side.
  const ImgBadIndex kBad[] = {{.mTable = "RedValue8", .mIndex = 256},
                              {.mTable = "GreenValue8", .mIndex = -1},
                              {.mTable = "RedValue16", .mIndex = 256},
                              {.mTable = "BlueValue16", .mIndex = -1}};
  for (const ImgBadIndex& lCase : kBad)
    ExpectFailure(Call(lFilter.Get(), lCase.mTable, DISPATCH_PROPERTYGET, {ArgLong(lCase.mIndex)}, &lValue),
                  18, StatusName(18));

  // Puts: the value lands in both tables; an index or value beyond the table is refused.
  ASSERT_EQ(Call(lFilter.Get(), "RedValue", DISPATCH_PROPERTYPUT, {ArgLong(10), ArgLong(5)}), S_OK);
  EXPECT_EQ(Long(lFilter.Get(), "RedValue8", {ArgLong(10)}), 5);
  EXPECT_EQ(Long(lFilter.Get(), "RedValue16", {ArgLong(10)}), 5);
  // The pairs are index and value. The last one has a good index, but 256 is above the largest
  // 8-bit sample, 255.
  for (auto [lIndex, lPut] : {std::pair{256, 1}, {-1, 1}, {10, 256}})
    ExpectFailure(Call(lFilter.Get(), "BlueValue", DISPATCH_PROPERTYPUT, {ArgLong(lIndex), ArgLong(lPut)}),
                  18, StatusName(18));

  ASSERT_EQ(Method(lFilter.Get(), "SetMultipliers",
                   {ArgDouble(2), ArgDouble(1), ArgDouble(1), ArgLong(0), ArgLong(0), ArgLong(0)}),
            S_OK);
  // A red gain of 2 would make 400 out of 200, which is held at 255; 100 becomes 200 and fits.
  // Green has a gain of 1 and keeps its value.
  EXPECT_EQ(Long(lFilter.Get(), "RedValue8", {ArgLong(200)}), 255);
  EXPECT_EQ(Long(lFilter.Get(), "RedValue16", {ArgLong(100)}), 200);
  EXPECT_EQ(Long(lFilter.Get(), "GreenValue8", {ArgLong(200)}), 200);
  // A negative, NaN or infinite gain is refused and the tables stay as they were.
  for (double lBad :
       {-1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    ExpectFailure(Method(lFilter.Get(), "SetMultipliers",
                         {ArgDouble(1), ArgDouble(lBad), ArgDouble(1), ArgLong(0), ArgLong(0), ArgLong(0)}),
                  18, StatusName(18));
  EXPECT_EQ(Long(lFilter.Get(), "GreenValue8", {ArgLong(200)}), 200);

  // Bit sizes outside 1 to 16 keep the filter there was.
  for (int32_t lBits : {0, -3, 17, 64})
    ExpectFailure(Method(lFilter.Get(), "Initialize", {ArgLong(lBits)}), 18, StatusName(18));
  // Still 255 from the gain of 2. An identity table, or one rebuilt with a gain of 1, would give
  // 200, so neither the refused gains nor the refused bit sizes touched the tables.
  EXPECT_EQ(Long(lFilter.Get(), "RedValue8", {ArgLong(200)}), 255);
  ASSERT_EQ(Method(lFilter.Get(), "Initialize", {ArgLong(16)}), S_OK);
  EXPECT_EQ(Long(lFilter.Get(), "EntryCount"), 65536);
  // A successful Initialize starts afresh: entry 65535 reads 65535 again, and 65536 is the first
  // index outside.
  EXPECT_EQ(Long(lFilter.Get(), "RedValue16", {ArgLong(65535)}), 65535);
  ExpectFailure(Call(lFilter.Get(), "RedValue16", DISPATCH_PROPERTYGET, {ArgLong(65536)}, &lValue), 18,
                StatusName(18));
}

// Compares converted pixels byte for byte with expected images built in the test: plain, filtered,
// limited to a smaller area, and with different Bayer phases.
TEST_F(ImgComp, GoldenConversions) {
  ComPtr<IDispatch> lConverter = Converter(kImgGray8, kImgRgb32);
  ImgBytes lIn(kImgRamp);
  ImgBytes lOut(32, 0xEE);
  ASSERT_EQ(Method(lConverter.Get(), "Convert", Geometry(lIn.In(), lOut.InOut(), kImgWhole)), S_OK);
  std::vector<uint8_t> lGrey;
  // A grey sample is repeated in the three colour bytes and the fourth byte is 0, so 40 becomes
  // 40, 40, 40, 0.
  for (uint8_t lSample : kImgRamp) lGrey.insert(lGrey.end(), {lSample, lSample, lSample, 0});
  EXPECT_EQ(lOut.Bytes(), lGrey);

  // A red gain of 2, through both filter forms. Grey sources pass the colour filter by, so the filter
  // runs on a flat grey 4 x 2 mosaic, whose colour image is grey; red is the first byte of a pixel.
  ComPtr<IDispatch> lMosaicConverter = Converter(kImgBayer8, kImgRgb32);
  ImgBytes lFlat(8, 100);
  ImgBytes lPlain(32, 0xEE);
  ASSERT_EQ(Method(lMosaicConverter.Get(), "Convert", Geometry(lFlat.In(), lPlain.InOut(), kImgWhole)), S_OK);
  std::vector<uint8_t> lFlatGrey;
  for (int lPixel = 0; lPixel < 8; ++lPixel) lFlatGrey.insert(lFlatGrey.end(), {100, 100, 100, 0});
  EXPECT_EQ(lPlain.Bytes(), lFlatGrey);
  std::vector<uint8_t> lRed = lFlatGrey;
  // Byte 0 of each 4-byte pixel is red. 100 x 2 = 200 stays below 255, so no clamping hides a
  // wrong gain.
  for (size_t lPixel = 0; lPixel < 8; ++lPixel) lRed[lPixel * 4] = 200;
  ComPtr<IDispatch> lFilter = Filter(8);
  ASSERT_EQ(Method(lFilter.Get(), "SetMultipliers",
                   {ArgDouble(2), ArgDouble(1), ArgDouble(1), ArgLong(0), ArgLong(0), ArgLong(0)}),
            S_OK);
  for (const char* lMember : {"Convert2", "Convert3"}) {
    ImgBytes lFiltered(32, 0xEE);
    ASSERT_EQ(
        Method(lMosaicConverter.Get(), lMember,
               WithFilter(ArgObject(lFilter.Get()), Geometry(lFlat.In(), lFiltered.InOut(), kImgWhole))),
        S_OK);
    EXPECT_EQ(lFiltered.Bytes(), lRed) << lMember;
  }

  // An area of 2 x 1: the rest of the output stays as it was.
  ImgBytes lPart(32, 0xEE);
  // The images stay 4 x 2 and only the area shrinks. Two pixels of 4 bytes are written, so the
  // first 8 bytes change and the other 24 keep 0xEE.
  ASSERT_EQ(Method(lConverter.Get(), "Convert", Geometry(lIn.In(), lPart.InOut(), {4, 2, 4, 2, 2, 1})), S_OK);
  std::vector<uint8_t> lExpected(32, 0xEE);
  std::copy(lGrey.begin(), lGrey.begin() + 8, lExpected.begin());
  EXPECT_EQ(lPart.Bytes(), lExpected);

  // A Bayer source without a phase converts as GRBG.
  ComPtr<IDispatch> lBayer = Converter(kImgBayer8, kImgRgb32);
  std::vector<uint8_t> lMosaic(16);
  // Gives 16 different samples, from 3 up to 15 x 16 + 3 = 243, without overflowing a byte. A flat
  // image would look the same in every phase.
  for (size_t lIndex = 0; lIndex < lMosaic.size(); ++lIndex) lMosaic[lIndex] = uint8_t(lIndex * 16 + 3);
  ImgBytes lMosaicIn(lMosaic);
  std::vector<std::vector<uint8_t>> lResults;
  // No phase, GRBG and RGGB, in that order; the comparisons below rely on it. The first two must
  // agree, and the third shows that the phase has an effect at all.
  for (int32_t lFlags : {0, 0x10, 0x40}) {
    ImgBytes lColour(64, 0);
    ASSERT_EQ(Method(lBayer.Get(), "Convert",
                     Geometry(lMosaicIn.In(), lColour.InOut(), {4, 4, 4, 4, 4, 4}, lFlags)),
              S_OK);
    lResults.push_back(lColour.Bytes());
  }
  EXPECT_EQ(lResults[0], lResults[1]);
  EXPECT_NE(lResults[0], lResults[2]);
}

// Runs the same bad geometries through arrays and through memory tokens, expects the same error
// text from both and an untouched output, and then checks malformed arrays and bad tokens.
TEST_F(ImgComp, ConversionsStayInsideTheirMemory) {
  ComPtr<IDispatch> lConverter = Converter(kImgGray8, kImgRgb32);
  struct ImgBounds {
    size_t mIn;
    size_t mOut;
    std::vector<int32_t> mSizes;  // in x, in y, out x, out y, area x, area y
    const char* mText;
  };
  // The area must fit both images. In the third case 3 rows exceed input and output alike, and the
  // input is the one reported. In the fifth the output has its 2 x 4 x 4 = 32 bytes, but a row of
  // 3 pixels does not fit a width of 2, so counting total bytes would not be enough.
  const ImgBounds kCases[] = {
      {.mIn = 7, .mOut = 32, .mSizes = {4, 2, 4, 2, 4, 2}, .mText = "Invalid input array"},
      {.mIn = 8, .mOut = 31, .mSizes = {4, 2, 4, 2, 4, 2}, .mText = "Invalid output array"},
      {.mIn = 8, .mOut = 32, .mSizes = {4, 2, 4, 2, 4, 3}, .mText = "Invalid input array"},
      {.mIn = 12, .mOut = 32, .mSizes = {4, 3, 4, 2, 4, 3}, .mText = "Invalid output array"},
      {.mIn = 8, .mOut = 32, .mSizes = {4, 2, 2, 4, 3, 1}, .mText = "Invalid output array"},
      {.mIn = 8, .mOut = 32, .mSizes = {-4, 2, 4, 2, 1, 1}, .mText = "Invalid input array"},
      {.mIn = 8, .mOut = 32, .mSizes = {4, 2, 4, 2, -1, 1}, .mText = "Invalid input array"},
  };
  for (const ImgBounds& lCase : kCases) {
    ImgBytes lIn(lCase.mIn, 9);
    ImgBytes lOut(lCase.mOut, 0xEE);
    ExpectFailure(Method(lConverter.Get(), "Convert", Geometry(lIn.In(), lOut.InOut(), lCase.mSizes)), 18,
                  lCase.mText);
    EXPECT_EQ(lOut.Bytes(), std::vector<uint8_t>(lCase.mOut, 0xEE));

    std::vector<uint8_t> lInBlock(lCase.mIn, 9);
    std::vector<uint8_t> lOutBlock(lCase.mOut, 0xEE);
    // The token carries the block's real size, so a block of 7 bytes is as short for ConvertPtr as
    // the 7-byte array is for Convert.
    ImgToken lInToken(lInBlock, lInBlock.size());
    ImgToken lOutToken(lOutBlock, lOutBlock.size());
    ExpectFailure(Method(lConverter.Get(), "ConvertPtr",
                         Geometry(ArgLong(lInToken.Get()), ArgLong(lOutToken.Get()), lCase.mSizes)),
                  18, lCase.mText);
    EXPECT_EQ(lOutBlock, std::vector<uint8_t>(lCase.mOut, 0xEE));
  }

  // Arrays that are not one-dimensional bytes.
  SAFEARRAYBOUND lBounds[2] = {{4, 0}, {8, 0}};
  ImgBytes lSquare(SafeArrayCreate(VT_UI1, 2, lBounds));
  // 32 elements of 2 bytes offer more than enough room. InOut still labels the array as bytes, so
  // the mismatch can be seen only in the array itself.
  ImgBytes lWords(SafeArrayCreateVector(VT_I2, 0, 32));
  ImgBytes lIn(kImgRamp);
  ImgBytes lOut(32, 0);
  ExpectFailure(Method(lConverter.Get(), "Convert", Geometry(lSquare.In(), lOut.InOut(), kImgWhole)), 18,
                "Invalid input array");
  ExpectFailure(Method(lConverter.Get(), "Convert", Geometry(lIn.In(), lWords.InOut(), kImgWhole)), 18,
                "Invalid output array");

  // Tokens: missing, unknown and released ones are refused; fitting ones give the bytes of Convert.
  std::vector<uint8_t> lInBlock = kImgRamp;
  std::vector<uint8_t> lOutBlock(32, 0xEE);
  int32_t lReleased = 0;
  {
    ImgToken lGone(lInBlock, lInBlock.size());
    // Keeps the number after the token is released at the end of this block. The tokens registered
    // next must not get the same number, or the later call with it would reach a live area and
    // succeed.
    lReleased = lGone.Get();
  }
  ImgToken lInToken(lInBlock, lInBlock.size());
  ImgToken lOutToken(lOutBlock, lOutBlock.size());
  ExpectFailure(
      Method(lConverter.Get(), "ConvertPtr", Geometry(ArgLong(0), ArgLong(lOutToken.Get()), kImgWhole)), 18,
      "Invalid input array");
  ExpectFailure(
      Method(lConverter.Get(), "ConvertPtr", Geometry(ArgLong(lInToken.Get()), ArgLong(0), kImgWhole)), 18,
      "Invalid output array");
  ExpectFailure(Method(lConverter.Get(), "ConvertPtr",
                       Geometry(ArgLong(lReleased), ArgLong(lOutToken.Get()), kImgWhole)),
                18, "Invalid input array");
  ExpectFailure(Method(lConverter.Get(), "ConvertPtr",
                       Geometry(ArgLong(lInToken.Get()), ArgLong(0x7FFFFFF0), kImgWhole)),
                18, "Invalid output array");
  // Checked once after the four refusals, as they share this output block or name no output.
  EXPECT_EQ(lOutBlock, std::vector<uint8_t>(32, 0xEE));

  ASSERT_EQ(Method(lConverter.Get(), "Convert", Geometry(lIn.In(), lOut.InOut(), kImgWhole)), S_OK);
  ASSERT_EQ(Method(lConverter.Get(), "ConvertPtr",
                   Geometry(ArgLong(lInToken.Get()), ArgLong(lOutToken.Get()), kImgWhole)),
            S_OK);
  // The array conversion just above serves as the reference, so both ways into memory must produce
  // identical bytes.
  EXPECT_EQ(lOutBlock, lOut.Bytes());
  ComPtr<IDispatch> lFilter = Filter(8);
  std::vector<uint8_t> lFilteredBlock(32, 0);
  ImgToken lFilteredToken(lFilteredBlock, lFilteredBlock.size());
  for (const char* lMember : {"ConvertPtr2", "ConvertPtr3"}) {
    ASSERT_EQ(Method(lConverter.Get(), lMember,
                     WithFilter(ArgObject(lFilter.Get()),
                                Geometry(ArgLong(lInToken.Get()), ArgLong(lFilteredToken.Get()), kImgWhole))),
              S_OK);
    EXPECT_EQ(lFilteredBlock, lOut.Bytes()) << lMember;  // an identity filter
  }
}

// Converts the same mosaic on two threads through separate converter objects for the same pair and
// compares the results with ones made beforehand on a single thread.
TEST_F(ImgComp, TwoThreadsConvertingThroughOnePairGiveTheSerialResults) {
  constexpr int32_t kSide = 32;
  std::vector<uint8_t> lMosaic(kSide * kSide);
  for (size_t lIndex = 0; lIndex < lMosaic.size(); ++lIndex)
    lMosaic[lIndex] = uint8_t(lIndex * 37 + lIndex / 7);
  const std::vector<int32_t> kSquare = {kSide, kSide, kSide, kSide, kSide, kSide};
  ComPtr<IDispatch> lFirst = Converter(kImgBayer8, kImgRgb32);
  ComPtr<IDispatch> lSecond = Converter(kImgBayer8, kImgRgb32);
  // Different phases on the two threads, so that a shared conversion state would show.
  const int32_t kPhases[2] = {0x40, 0x80 | 0x100};
  std::vector<uint8_t> lSerial[2];
  // Both reference images are made before the second thread starts, and both through lFirst, so a
  // later difference comes from running at the same time or from the other object.
  for (int lThread = 0; lThread < 2; ++lThread) {
    ImgBytes lIn(lMosaic);
    ImgBytes lOut(kSide * kSide * 4, 0);
    ASSERT_EQ(Method(lFirst.Get(), "Convert", Geometry(lIn.In(), lOut.InOut(), kSquare, kPhases[lThread])),
              S_OK);
    lSerial[lThread] = lOut.Bytes();
  }
  // If both phases gave the same image, a mix-up between the threads would go unnoticed, so the
  // test stops here.
  ASSERT_NE(lSerial[0], lSerial[1]);
  // Each thread counts in its own element, so no lock is needed; the totals are read after the
  // join.
  int lMismatches[2] = {0, 0};
  // Counts failures instead of asserting, so it runs all 50 rounds and does not return early. Each
  // thread has its own input and output arrays and shares only data that is read, apart from its
  // own counter.
  auto lRun = [&](int aThread, IDispatch* aConverter) {
    ImgBytes lIn(lMosaic);
    for (int lRound = 0; lRound < 50; ++lRound) {
      ImgBytes lOut(kSide * kSide * 4, 0);
      // A failed call counts as a mismatch by itself; the bytes are compared only after a success.
      if (Method(aConverter, "Convert", Geometry(lIn.In(), lOut.InOut(), kSquare, kPhases[aThread])) !=
              S_OK ||
          lOut.Bytes() != lSerial[aThread])
        ++lMismatches[aThread];
    }
  };
  // The thread borrows a raw pointer, and lSecond keeps the object alive until after the join.
  // Nothing between start and join leaves the test, which matters because destroying a thread that
  // is still joinable ends the program.
  std::thread lOther(lRun, 1, lSecond.Get());
  lRun(0, lFirst.Get());
  lOther.join();
  EXPECT_EQ(lMismatches[0], 0);
  EXPECT_EQ(lMismatches[1], 0);
}

}  // namespace
