// The framework on its own: the wrapper's ownership rules on a counting object, and the failure
// values with their error information.
#include <gtest/gtest.h>

#include <string>

#include <QvAutoFramework.h>
#include <qvp/com/auto.h>

using namespace qvp::com;

namespace {

struct FrameworkCounted {
  explicit FrameworkCounted(int* aLive) : mLive(aLive) { ++*mLive; }
  ~FrameworkCounted() { --*mLive; }
  int* mLive;
};

class FrameworkHolder final : public qvauto::Wrapper<FrameworkCounted> {
 public:
  HRESULT SetError(uint32_t aCode, const char* aText) override {
    mLastText = aText;
    return Code(aCode | 0x80040000u);
  }
  HRESULT SetStatusError(uint32_t aCode) override { return aCode == 0 ? S_OK : SetError(aCode, "status"); }
  std::string mLastText;
};

TEST(AutoFramework, WrapperOwnsOrBorrows) {
  int lLive = 0;
  auto* lKept = new FrameworkCounted(&lLive);
  {
    FrameworkHolder lHolder;
    EXPECT_EQ(lHolder.mObj, nullptr);
    EXPECT_FALSE(lHolder.mDelete);
    ASSERT_EQ(lHolder.Attach(new FrameworkCounted(&lLive), true), S_OK);
    EXPECT_EQ(lLive, 2);
    // A null owned object: 24, the wrapper as it was.
    EXPECT_EQ(static_cast<uint32_t>(lHolder.Attach(nullptr, true)), 0x80040018u);
    EXPECT_EQ(lHolder.mLastText, "Not enough memory");
    EXPECT_EQ(lLive, 2);
    EXPECT_TRUE(lHolder.mDelete);
    // Attaching another deletes the owned one first; the same one again is kept.
    auto* lSecond = new FrameworkCounted(&lLive);
    ASSERT_EQ(lHolder.Attach(lSecond, true), S_OK);
    EXPECT_EQ(lLive, 2);
    ASSERT_EQ(lHolder.Attach(lSecond, true), S_OK);
    EXPECT_EQ(lLive, 2);
    // Borrowed: the owned one goes, the borrowed one survives the wrapper.
    ASSERT_EQ(lHolder.Attach(lKept, false), S_OK);
    EXPECT_EQ(lLive, 1);
    EXPECT_FALSE(lHolder.mDelete);
  }
  EXPECT_EQ(lLive, 1);
  {
    FrameworkHolder lHolder;
    ASSERT_EQ(lHolder.Attach(lKept, true), S_OK);
  }
  EXPECT_EQ(lLive, 0);  // owned: deleted with the wrapper
}

TEST(AutoFramework, FailureValuesAndErrorInformation) {
  constexpr CLSID kUnregistered = MakeGuid("{0A0B0C0D-1111-2222-3333-444455556666}");
  constexpr IID kInterface = MakeGuid("{0A0B0C0D-1111-2222-3333-444455556667}");
  struct Case {
    uint32_t mCode;
    HRESULT mResult;
    const char* mText;
  } const kCases[] = {
      {.mCode = 0, .mResult = DISP_E_EXCEPTION, .mText = "zero"},
      {.mCode = 18, .mResult = Code(0x80040012u), .mText = "Invalid value"},
      {.mCode = 0xFFFF, .mResult = Code(0x8004FFFFu), .mText = "\xC3\x84rger"},
  };
  for (const Case& lCase : kCases) {
    EXPECT_EQ(qvauto::ReportError(kUnregistered, kInterface, lCase.mCode, lCase.mText), lCase.mResult);
    char lText[64] = {};
    char lSource[64] = {};
    char lGuid[40] = {};
    ASSERT_EQ(QvAuto_GetErrorInfo(lText, sizeof(lText), lSource, sizeof(lSource), lGuid), S_OK)
        << lCase.mCode;
    EXPECT_STREQ(lText, lCase.mText);
    EXPECT_STREQ(lSource, "");  // a class without a ProgID has no source
    EXPECT_STREQ(lGuid, "{0A0B0C0D-1111-2222-3333-444455556667}");
  }
  // Status names: 0 is no failure and leaves no record; above the last code, "Undefined status code".
  EXPECT_EQ(qvauto::StatusNameError(kUnregistered, kInterface, 0), S_OK);
  char lNone[8] = {};
  EXPECT_EQ(QvAuto_GetErrorInfo(lNone, sizeof(lNone), nullptr, 0, nullptr), S_FALSE);
  for (uint32_t lCode : {41u, 1000u}) {
    EXPECT_EQ(qvauto::StatusNameError(kUnregistered, kInterface, lCode), Code(lCode | 0x80040000u));
    char lText[64] = {};
    ASSERT_EQ(QvAuto_GetErrorInfo(lText, sizeof(lText), nullptr, 0, nullptr), S_OK);
    EXPECT_STREQ(lText, "Undefined status code");
  }
  EXPECT_EQ(qvauto::StatusNameError(kUnregistered, kInterface, 28), Code(0x8004001Cu));
}

}  // namespace

namespace {

// The one memory token every component hands out and takes: it names a block, not an object.
TEST(AutoFramework, MemoryTokensNameBlocksOnly) {
  uint8_t lBytes[16] = {};
  qvauto::MemoryArea lArea{lBytes, sizeof(lBytes)};
  const int lOwner = 0;
  const uint32_t lToken = RegisterHandle(&lArea, &lOwner);
  ASSERT_NE(lToken, 0u);
  const qvauto::MemoryArea* lFound = qvauto::ResolveMemory(static_cast<int32_t>(lToken));
  ASSERT_EQ(lFound, &lArea);
  EXPECT_EQ(lFound->mSize, 16u);
  EXPECT_EQ(ResolveHandle<uint8_t>(lToken), nullptr);  // not an object's token
  int lNumber = 0;
  const uint32_t lObject = RegisterHandle(&lNumber, &lOwner);
  EXPECT_EQ(qvauto::ResolveMemory(static_cast<int32_t>(lObject)), nullptr);  // nor an object's a block's
  EXPECT_EQ(qvauto::ResolveMemory(0), nullptr);
  EXPECT_EQ(ReleaseHandles(&lOwner), 2u);
  EXPECT_EQ(qvauto::ResolveMemory(static_cast<int32_t>(lToken)), nullptr);
}

}  // namespace
