// Parameter repository: declarations, lookups, ranges, enumeration texts, attributes, removal and Copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <string>

#include "parameter_fixture.h"
#include "qv_test.h"

// Each case breaks one rule of AddParameter on a repository that already holds "Gain" (1) and
// "Ratio" (2). The valid cases of name and identifier, "New" and 5, are reused from case to case,
// which works because a refused declaration leaves neither of them behind.
TEST(ParameterRepository, DeclarationFailuresChangeNothing) {
  TestRepository lRepository("Camera", 3);
  ASSERT_EQ(0u, lRepository.AddParameter("Gain", QV_PARAMETER_INTEGER, I(0), I(10), 1, I(2)));
  ASSERT_EQ(0u, lRepository.AddParameter("Ratio", QV_PARAMETER_FLOATING_POINT, 0.0, 1.0, 2, 0.5));

  struct Case {
    // The declaration is stored as a callable, so that it runs inside the loop, after the
    // assertion counter was reset, and not while the table is built.
    std::function<QvResult()> mDeclare;
    QvResult mCode;
    const char* mMessage;
  } lCases[] = {
      {[&] { return lRepository.AddParameter("", QV_PARAMETER_STRING, 5, QvString()); }, 18,
       "Invalid name, it must be non-empty!"},
      {[&] { return lRepository.AddParameter("Gain", QV_PARAMETER_STRING, 5, QvString()); }, 28,
       "Parameter already exists!"},
      {[&] { return lRepository.AddParameter("New", QV_PARAMETER_INVALID, 5, QvString()); }, 18,
       "Invalid property type!"},
      {[&] { return lRepository.AddParameter("New", QV_PARAMETER_STRING, 1, QvString()); }, 28,
       "Parameter with the specified identifier already exists!"},
      {[&] { return lRepository.AddParameter("New", QV_PARAMETER_FLOATING_POINT, I(0), I(1), 5, I(0)); }, 18,
       "Parameter type is not an integer!"},
      {[&] { return lRepository.AddParameter("New", QV_PARAMETER_STRING, 0.0, 1.0, 5, 0.0); }, 18,
       "Parameter type is not a floating point!"},
  };
  for (const Case& lCase : lCases) {
    qvtest::ResetAssertions();
    ExpectFailure(lRepository, lCase.mDeclare(), lCase.mCode, lCase.mMessage);
    // With debug checks a refused declaration also raises exactly one assertion; without them it
    // raises none, and the error code and message are the same in both builds.
    EXPECT_EQ(qvtest::kDebugChecks ? 1 : 0, qvtest::Assertions().mCount) << lCase.mMessage;
    EXPECT_EQ(2u, lRepository.GetParameterCount());
  }
  // The parameters declared first keep their positions, and the name used by the refused
  // declarations cannot be looked up.
  EXPECT_EQ(0u, lRepository.GetIndex(1));
  EXPECT_EQ(QV_PARAMETER_INVALID_VALUE, lRepository.GetIndex(QvString("New")));
}

// Follows the counter through five names: A gets 0x80000000, B 0x80000001, C takes 0x80000002
// explicitly, D is refused once and then gets 0x80000003, and E gets 0x80000004 although D was
// removed before. A removed identifier therefore does not come back to name a different parameter.
TEST(ParameterRepository, AutomaticIdentifiersCountFrom0x80000000AndAreNotReused) {
  TestRepository lRepository("Camera", 3);
  ASSERT_EQ(0u, lRepository.AddParameter("A", QV_PARAMETER_STRING, QV_PARAMETER_INVALID_VALUE, QvString()));
  ASSERT_EQ(0u, lRepository.AddParameter("B", QV_PARAMETER_STRING, QV_PARAMETER_INVALID_VALUE, QvString()));
  EXPECT_EQ(0x80000000u, lRepository.GetIdentifier(QvString("A")));
  EXPECT_EQ(0x80000001u, lRepository.GetIdentifier(QvString("B")));

  // An explicit identifier in the counter's way: the automatic one is refused and used up.
  ASSERT_EQ(0u, lRepository.AddParameter("C", QV_PARAMETER_STRING, 0x80000002u, QvString()));
  qvtest::ResetAssertions();
  ExpectFailure(lRepository,
                lRepository.AddParameter("D", QV_PARAMETER_STRING, QV_PARAMETER_INVALID_VALUE, QvString()),
                28, "Parameter with the specified identifier already exists!");
  // The same declaration succeeds on the second try, because the refused one already moved the
  // counter past the 0x80000002 that C holds.
  ASSERT_EQ(0u, lRepository.AddParameter("D", QV_PARAMETER_STRING, QV_PARAMETER_INVALID_VALUE, QvString()));
  EXPECT_EQ(0x80000003u, lRepository.GetIdentifier(QvString("D")));

  ASSERT_EQ(0u, lRepository.RemoveParameter(QvString("D")));
  ASSERT_EQ(0u, lRepository.AddParameter("E", QV_PARAMETER_STRING, QV_PARAMETER_INVALID_VALUE, QvString()));
  EXPECT_EQ(0x80000004u, lRepository.GetIdentifier(QvString("E")));
}

// Declares with defaults outside the range and with the text form, then reads value, default and
// range back. A default that is corrected must show up in both the value and the stored default,
// so the two are checked side by side.
TEST(ParameterRepository, DeclarationSetsTypeRangesAndDefaults) {
  TestRepository lRepository("Camera", 3);
  // A default outside the range becomes the minimum, except for an enumeration.
  ASSERT_EQ(0u, lRepository.AddParameter("Int", QV_PARAMETER_INTEGER, I(0), I(10), 1, I(20)));
  // The default 20 lies outside 0-10 and is kept. An enumeration's range can still grow as texts
  // are added, as EnumerationTexts shows, whereas the integer above falls back to 0.
  ASSERT_EQ(0u, lRepository.AddParameter("Enum", QV_PARAMETER_ENUM, I(0), I(10), 2, I(20)));
  ASSERT_EQ(0u, lRepository.AddParameter("Double", QV_PARAMETER_FLOATING_POINT, -1.0, 1.0, 3, 5.0));
  // NaN compares false with both bounds, so a check written as "below minimum or above maximum"
  // would let it through. It has to end up as the minimum, -1.0, like the 5.0 before it.
  ASSERT_EQ(0u, lRepository.AddParameter("NaN", QV_PARAMETER_FLOATING_POINT, -1.0, 1.0, 4, std::nan("")));
  // The text form: the text is value and default; numbers start at 0 with the type's range.
  ASSERT_EQ(0u, lRepository.AddParameter("Text", QV_PARAMETER_STRING, 5, QvString("abc")));
  ASSERT_EQ(0u, lRepository.AddParameter("Bool", QV_PARAMETER_BOOL, 6, QvString()));
  ASSERT_EQ(0u, lRepository.AddParameter("Big", QV_PARAMETER_INTEGER_7, 7, QvString()));
  ASSERT_EQ(0u, lRepository.AddParameter("Single", QV_PARAMETER_FLOAT, 8, QvString()));

  // The outputs start at -1, a value none of these integer reads should deliver, so an expected 0
  // proves that the call wrote it.
  int64_t lValue = -1, lDefault = -1, lMin = -1, lMax = -1;
  EXPECT_EQ(0u, lRepository.GetParameter(1u, lValue));
  EXPECT_EQ(0u, lRepository.GetDefault(1u, lDefault));
  EXPECT_EQ(0, lValue);
  EXPECT_EQ(0, lDefault);
  EXPECT_EQ(0u, lRepository.GetParameter(2u, lValue));
  EXPECT_EQ(0u, lRepository.GetDefault(QvString("Enum"), lDefault));
  EXPECT_EQ(20, lValue);
  EXPECT_EQ(20, lDefault);

  double lValueD = -9, lDefaultD = -9, lMinD = 0, lMaxD = 0;
  for (uint32_t lID : {3u, 4u}) {
    EXPECT_EQ(0u, lRepository.GetParameter(lID, lValueD));
    EXPECT_EQ(0u, lRepository.GetDefault(lID, lDefaultD));
    EXPECT_EQ(-1.0, lValueD) << lID;
    EXPECT_EQ(-1.0, lDefaultD) << lID;
  }

  QvString lText;
  EXPECT_EQ(0u, lRepository.GetParameter(5u, lText));
  EXPECT_STREQ("abc", lText.c_str());
  EXPECT_EQ(0u, lRepository.GetDefault(5u, lText));
  EXPECT_STREQ("abc", lText.c_str());
  // Reading the integer default of a string parameter succeeds and yields 0, not an error about
  // the type.
  EXPECT_EQ(0u, lRepository.GetDefault(5u, lDefault));  // any default, whatever the type
  EXPECT_EQ(0, lDefault);

  // An empty text gives no bounds, so they come from the type: 0-1 for a boolean and the whole
  // int64_t range for QV_PARAMETER_INTEGER_7.
  EXPECT_EQ(0u, lRepository.GetParameterRange(6u, lMin, lMax));
  EXPECT_EQ(0, lMin);
  EXPECT_EQ(1, lMax);
  EXPECT_EQ(0u, lRepository.GetParameterRange(7u, lMin, lMax));
  EXPECT_EQ(INT64_MIN, lMin);
  EXPECT_EQ(INT64_MAX, lMax);
  EXPECT_EQ(0u, lRepository.GetParameterRange(8u, lMinD, lMaxD));
  EXPECT_EQ(-DBL_MAX, lMinD);
  EXPECT_EQ(DBL_MAX, lMaxD);

  // An enumeration answers to both IsString and IsInteger, since it holds a position that also has
  // a text. Code that branches on these has to expect both to be true. QV_PARAMETER_INVALID is not
  // a string.
  EXPECT_TRUE(QvParameterRepository::IsString(QV_PARAMETER_ENUM));
  EXPECT_TRUE(QvParameterRepository::IsInteger(QV_PARAMETER_ENUM));
  EXPECT_TRUE(QvParameterRepository::IsInteger(QV_PARAMETER_INTEGER_11));
  EXPECT_FALSE(QvParameterRepository::IsInteger(QV_PARAMETER_FLOAT));
  EXPECT_TRUE(QvParameterRepository::IsFloatingPoint(QV_PARAMETER_FLOAT));
  EXPECT_FALSE(QvParameterRepository::IsString(QV_PARAMETER_INVALID));
}

// Checks which bounds SetParameterRange and the ranged AddParameter accept for each type, and
// which errors a mismatch between the bounds and the parameter type gives.
TEST(ParameterRepository, RangesStayWithinTheTypeLimits) {
  TestRepository lRepository("Camera", 3);
  ASSERT_EQ(0u, lRepository.AddParameter("Int", QV_PARAMETER_INTEGER, I(0), I(1), 1, I(0)));
  ASSERT_EQ(0u, lRepository.AddParameter("Double", QV_PARAMETER_FLOATING_POINT, 0.0, 1.0, 2, 0.0));
  ASSERT_EQ(0u, lRepository.AddParameter("Single", QV_PARAMETER_FLOAT, 0.0, 1.0, 3, 0.0));

  // A boolean declared with 0 to 2 stays declared, with the range of its type.
  qvtest::ResetAssertions();
  // Unlike the refusals in DeclarationFailuresChangeNothing, this one reports 18 and still leaves
  // the parameter in the repository. A caller that repeats the declaration with valid bounds would
  // meet an existing name.
  ExpectFailure(lRepository, lRepository.AddParameter("Bool", QV_PARAMETER_BOOL, I(0), I(2), 4, I(1)), 18,
                "Given limits must be within the limits for the type!");
  int64_t lMin = -1, lMax = -1;
  ASSERT_EQ(0u, lRepository.GetParameterRange(QvString("Bool"), lMin, lMax));
  EXPECT_EQ(0, lMin);
  EXPECT_EQ(1, lMax);

  struct Case {
    uint32_t mID;
    double mMin, mMax;
    bool mAccepted;
  } lCases[] = {
      {3, -3.4e38, 3.4e38, true},    {3, -1e39, 0.0, false},       {3, 0.0, 1e39, false},
      {2, -1e300, 1e300, true},      {2, -DBL_MAX, DBL_MAX, true}, {2, std::nan(""), 1.0, false},
      {2, 0.0, std::nan(""), false}, {3, -INFINITY, 0.0, false},
  };
  for (const Case& lCase : lCases) {
    // Clears what the case before left in the record, so that a refused case is judged by its own
    // error.
    lRepository.ClearErrorInfo();
    QvResult lResult = lRepository.SetParameterRange(lCase.mID, lCase.mMin, lCase.mMax);
    if (lCase.mAccepted) {
      EXPECT_EQ(0u, lResult) << lCase.mMin;
      double lMinD = 0, lMaxD = 0;
      EXPECT_EQ(0u, lRepository.GetParameterRange(lCase.mID, lMinD, lMaxD));
      // The bounds must come back equal to the doubles passed in, so 3.4e38 for the
      // single-precision parameter must not be rounded to a float on the way.
      EXPECT_EQ(lCase.mMin, lMinD);
      EXPECT_EQ(lCase.mMax, lMaxD);
    } else {
      ExpectFailure(lRepository, lResult, 18, "Given limits must be within the limits for the type!");
    }
  }

  double lMinD = 0, lMaxD = 0;
  // Setting a range of the wrong kind answers 18, while reading one answers 28 with a different
  // message. Callers that compare codes have to tell the two directions apart.
  ExpectFailure(lRepository, lRepository.SetParameterRange(2u, I(0), I(1)), 18,
                "Parameter type is not an integer!");
  ExpectFailure(lRepository, lRepository.SetParameterRange(1u, 0.0, 1.0), 18,
                "Parameter type is not a floating point!");
  ExpectFailure(lRepository, lRepository.GetParameterRange(2u, lMin, lMax), 28,
                "Parameter is not an integer type!");
  ExpectFailure(lRepository, lRepository.GetParameterRange(1u, lMinD, lMaxD), 28,
                "Parameter is not a floating point type!");
  // Neither the order of the bounds nor the current value is checked.
  EXPECT_EQ(0u, lRepository.SetParameterRange(1u, I(5), I(-5)));
}

TEST(ParameterRepository, LookupsAndQueriesOfUnknownParameters) {
  TestRepository lRepository("Camera", 3);
  EXPECT_STREQ("Camera", lRepository.GetName().c_str());
  EXPECT_EQ(3u, lRepository.GetID());
  // The identifier is 10 and the index 0, so a query that confuses the two cannot pass by
  // accident.
  ASSERT_EQ(0u, lRepository.AddParameter("Gain", QV_PARAMETER_INTEGER, 10, QvString()));
  ASSERT_EQ(0u, lRepository.SetParameterDescription(10u, "Analog gain"));

  EXPECT_TRUE(lRepository.HasParameter(10u));
  EXPECT_TRUE(lRepository.HasParameter(QvString("Gain")));
  EXPECT_EQ(0u, lRepository.GetIndex(QvString("Gain")));
  EXPECT_EQ(10u, lRepository.GetIdentifier(0u));
  EXPECT_STREQ("Gain", lRepository.GetParameterName(10u).c_str());
  EXPECT_STREQ("Analog gain", lRepository.GetParameterDescription(QvString("Gain")).c_str());
  EXPECT_EQ(uint32_t(QV_PARAMETER_INTEGER), lRepository.GetParameterType(QvString("Gain")));
  // 0x8 is the bit that SetPersistent changes, so a new parameter is persistent unless told
  // otherwise.
  EXPECT_EQ(0x8u, lRepository.GetAttributes(10u));

  // Unknown identifiers and names: the failure value, nothing recorded.
  lRepository.ClearErrorInfo();
  EXPECT_FALSE(lRepository.HasParameter(11u));
  EXPECT_EQ(QV_PARAMETER_INVALID_VALUE, lRepository.GetIndex(11u));
  // The failure value depends on the query: 13 for a type and for an identifier looked up by name,
  // QV_PARAMETER_INVALID_VALUE for an index and for attributes, and an empty text for a name or
  // description.
  EXPECT_EQ(13u, lRepository.GetIdentifier(QvString("Offset")));
  EXPECT_EQ(13u, lRepository.GetParameterType(11u));
  EXPECT_EQ(13u, lRepository.GetParameterType(QvString("Offset")));
  EXPECT_STREQ("", lRepository.GetParameterName(11u).c_str());
  EXPECT_STREQ("", lRepository.GetParameterDescription(11u).c_str());
  EXPECT_EQ(QV_PARAMETER_INVALID_VALUE, lRepository.GetAttributes(QvString("Offset")));
  // Without a structure to fill, the call just returns the recorded code. 0 shows that the lookups
  // above, unlike those by index below, left the record empty.
  EXPECT_EQ(0u, lRepository.GetErrorInfo(nullptr));

  // Bad indexes record 25 and answer their failure value.
  struct Case {
    // The queries return numbers, flags and texts. Flags are cast and texts reduced to their
    // length, so that one table of uint32_t answers covers them.
    std::function<uint32_t()> mQuery;
    uint32_t mAnswer;
  } lCases[] = {
      {[&] { return lRepository.GetIdentifier(1u); }, QV_PARAMETER_INVALID_VALUE},
      {[&] { return lRepository.GetParameterTypeByIndex(1); }, 13},
      {[&] { return lRepository.GetAttributesByIndex(1); }, QV_PARAMETER_INVALID_VALUE},
      {[&] { return uint32_t(lRepository.GetParameterNameByIndex(1).length()); }, 0},
      {[&] { return uint32_t(lRepository.GetParameterDescriptionByIndex(1).length()); }, 0},
      {[&] { return uint32_t(lRepository.HasParameterChanged(11u)); }, 0},
      {[&] { return uint32_t(lRepository.IsReadOnlyByIndex(1)); }, 1},
  };
  for (const Case& lCase : lCases) {
    lRepository.ClearErrorInfo();
    EXPECT_EQ(lCase.mAnswer, lCase.mQuery());
    // These queries return no result code, so 25 is passed in its place and the part that can fail
    // is the recorded error.
    ExpectFailure(lRepository, 25, 25, "Parameter does not exists!");
  }
}

// The repository is empty, so any key is unknown. The operations also get arguments that would be
// wrong for some types, yet they report the missing key, which means the lookup comes before the
// checks of type, position or text.
TEST(ParameterRepository, IdentifierAndNameFormsNameTheUnknownKey) {
  TestRepository lRepository("Camera", 3);
  int64_t lValue = 0;
  double lValueD = 0;
  QvString lText;
  std::function<QvResult(uint32_t)> lByID[] = {
      [&](uint32_t aID) { return lRepository.GetParameterRange(aID, lValue, lValue); },
      [&](uint32_t aID) { return lRepository.RemoveParameter(aID); },
      [&](uint32_t aID) { return lRepository.SetParameterRange(aID, 0.0, 1.0); },
      [&](uint32_t aID) { return lRepository.AddEnumParameterValue(aID, "A"); },
      [&](uint32_t aID) { return lRepository.ReplaceEnumParameterValue(aID, 0, "A"); },
      [&](uint32_t aID) { return lRepository.SetParameterDescription(aID, "A"); },
      [&](uint32_t aID) { return lRepository.GetDefault(aID, lText); },
      [&](uint32_t aID) { return lRepository.SetAttributes(aID, 0); },
      [&](uint32_t aID) { return lRepository.GetEnumParameterValue(aID, 0, lText); },
      [&](uint32_t aID) { return lRepository.FindEnumValue(aID, "A", lValue); },
      [&](uint32_t aID) { return lRepository.SetParameter(aID, "A"); },
      [&](uint32_t aID) { return lRepository.SetParameter(aID, I(1)); },
      [&](uint32_t aID) { return lRepository.GetParameter(aID, lValueD); },
  };
  for (auto& lOperation : lByID) {
    // This wording names the identifier and has no exclamation mark, while the forms that take an
    // index report "Parameter does not exists!". The texts are compared exactly, so a shared
    // helper must keep them apart.
    ExpectFailure(lRepository, lOperation(42), 25, "Parameter with given identifier does not exists");
  }
  std::function<QvResult(const QvString&)> lByName[] = {
      [&](const QvString& aName) { return lRepository.RemoveParameter(aName); },
      [&](const QvString& aName) { return lRepository.SetParameterRange(aName, I(0), I(1)); },
      [&](const QvString& aName) { return lRepository.GetDefault(aName, lValueD); },
      [&](const QvString& aName) { return lRepository.SetParameter(aName, 2.0); },
      [&](const QvString& aName) { return lRepository.GetParameter(aName, lText); },
  };
  for (auto& lOperation : lByName) {
    ExpectFailure(lRepository, lOperation("Nothing"), 25, "Parameter with given name does not exists");
  }
}

// Switches each bit on through the identifier form and off through the index form, so both are
// covered in one pass. For 0x2 the attributes go from 0x180 to 0x182 and back to 0x180.
TEST(ParameterRepository, AttributeSettersChangeOneBit) {
  TestRepository lRepository("Camera", 3);
  ASSERT_EQ(0u, lRepository.AddParameter("Gain", QV_PARAMETER_INTEGER, 10, QvString()));
  // SetAttributes replaces the whole set, so the 0x8 a new parameter starts with is gone. That is
  // why the loop begins at exactly 0x180.
  ASSERT_EQ(0u, lRepository.SetAttributes(10u, 0x180));  // multi-line and highlighted: kept throughout

  struct Bit {
    uint32_t mBit;
    // Pointers to members let the loop pair each setter with its bit. Their signatures are
    // identical, so a pair entered with the wrong bit would compile and show up in the comparisons
    // alone.
    QvResult (QvParameterRepository::*mSet)(uint32_t, bool);
    QvResult (QvParameterRepository::*mSetByIndex)(uint32_t, bool);
  } lBits[] = {
      {0x1, &QvParameterRepository::SetReadOnly, &QvParameterRepository::SetReadOnlyByIndex},
      {0x2, &QvParameterRepository::SetHidden, &QvParameterRepository::SetHiddenByIndex},
      {0x4, &QvParameterRepository::SetVolatile, &QvParameterRepository::SetVolatileByIndex},
      {0x8, &QvParameterRepository::SetPersistent, &QvParameterRepository::SetPersistentByIndex},
      {0x10, &QvParameterRepository::SetMandatory, &QvParameterRepository::SetMandatoryByIndex},
      {0x20, &QvParameterRepository::SetAdvanced, &QvParameterRepository::SetAdvancedByIndex},
      {0x40, &QvParameterRepository::SetAttribute40, &QvParameterRepository::SetAttribute40ByIndex},
  };
  for (const Bit& lBit : lBits) {
    EXPECT_EQ(0u, (lRepository.*lBit.mSet)(10, true));
    EXPECT_EQ(0x180u | lBit.mBit, lRepository.GetAttributesByIndex(0)) << lBit.mBit;
    EXPECT_EQ(0u, (lRepository.*lBit.mSetByIndex)(0, false));
    EXPECT_EQ(0x180u, lRepository.GetAttributesByIndex(0)) << lBit.mBit;
  }
  EXPECT_TRUE(lRepository.IsMultiLineByIndex(0));
  EXPECT_TRUE(lRepository.IsHighlightedByIndex(0));
  EXPECT_FALSE(lRepository.IsPersistentByIndex(0));
  // The setters of single bits report an unknown identifier with the message of the index forms,
  // whereas SetAttributes names the identifier, as IdentifierAndNameFormsNameTheUnknownKey shows.
  ExpectFailure(lRepository, lRepository.SetHidden(11, true), 25, "Parameter does not exists!");
}

// Removing B at index 1 moves C from index 2 to index 1, while C keeps identifier 3 and value 33.
// An index held across a removal may therefore point at another parameter, and an identifier does
// not.
TEST(ParameterRepository, RemovalMovesLaterParametersDown) {
  TestRepository lRepository("Camera", 3);
  ASSERT_EQ(0u, lRepository.AddParameter("A", QV_PARAMETER_INTEGER, I(0), I(100), 1, I(11)));
  ASSERT_EQ(0u, lRepository.AddParameter("B", QV_PARAMETER_INTEGER, I(0), I(100), 2, I(22)));
  ASSERT_EQ(0u, lRepository.AddParameter("C", QV_PARAMETER_INTEGER, I(0), I(100), 3, I(33)));

  ASSERT_EQ(0u, lRepository.RemoveParameterByIndex(1));
  EXPECT_EQ(2u, lRepository.GetParameterCount());
  EXPECT_FALSE(lRepository.HasParameter(2u));
  EXPECT_FALSE(lRepository.HasParameter(QvString("B")));
  EXPECT_EQ(1u, lRepository.GetIndex(3u));
  EXPECT_EQ(1u, lRepository.GetIndex(QvString("C")));
  EXPECT_EQ(3u, lRepository.GetIdentifier(1u));
  int64_t lValue = 0;
  EXPECT_EQ(0u, lRepository.GetParameterByIndex(1, lValue));
  EXPECT_EQ(33, lValue);

  // Hooks see the new position.
  lRepository.mLog.clear();
  // 99 is no valid index here, so the final comparison with 1 fails if the callback does not run.
  uint32_t lSeenIndex = 99;
  // The lambda captures nothing and gets lSeenIndex through the context pointer instead. That
  // variable has to outlive the registration's use, which here ends with the GetParameter call
  // below.
  lRepository.RegisterCallback(
      QV_PARAMETER_CALLBACK_GET,
      [](uint32_t, uint32_t aIndex, uint32_t, const char*, void* aContext, int, const char*, int64_t,
         double) {
        *static_cast<uint32_t*>(aContext) = aIndex;
        // Returning 0 reports success, and the GetParameter call that triggers the hook is
        // expected to return 0 as well.
        return 0u;
      },
      &lSeenIndex);
  EXPECT_EQ(0u, lRepository.GetParameter(QvString("C"), lValue));
  EXPECT_EQ(1u, lSeenIndex);

  qvtest::ResetAssertions();
  // Two parameters are left, so index 2 is the first one past the end. It was valid for C before
  // the removal.
  ExpectFailure(lRepository, lRepository.RemoveParameterByIndex(2), 25, "Parameter does not exists!");
  EXPECT_EQ(qvtest::kDebugChecks ? 1 : 0, qvtest::Assertions().mCount);
  if (qvtest::kDebugChecks) {
    EXPECT_EQ("aIndex < GetParameterCount()", qvtest::Assertions().mLastExpression);
  }
}

// Works on one enumeration and one integer parameter, the latter to reach the type errors. The
// range and the positions follow the texts in the order in which they were added.
TEST(ParameterRepository, EnumerationTexts) {
  TestRepository lRepository("Camera", 3);
  ASSERT_EQ(0u, lRepository.AddParameter("Mode", QV_PARAMETER_ENUM, 1, QvString()));
  ASSERT_EQ(0u, lRepository.AddParameter("Gain", QV_PARAMETER_INTEGER, 2, QvString()));
  ASSERT_EQ(0u, lRepository.AddEnumParameterValue(1u, "A"));
  ASSERT_EQ(0u, lRepository.AddEnumParameterValue(QvString("Mode"), "B"));

  int64_t lMin = -1, lMax = -1, lPosition = 7;
  // The enumeration was declared without texts. Adding "A" and "B" gives them positions 0 and 1
  // and brings the maximum to 1.
  EXPECT_EQ(0u, lRepository.GetParameterRange(1u, lMin, lMax));
  EXPECT_EQ(0, lMin);
  EXPECT_EQ(1, lMax);
  EXPECT_EQ(0u, lRepository.FindEnumValue(1u, "B", lPosition));
  EXPECT_EQ(1, lPosition);
  ExpectFailure(lRepository, lRepository.FindEnumValue(1u, "C", lPosition), 25,
                "Enumeration value does not exist in for parameter");
  // A failed search overwrites the position with -1 and does not leave the 1 found before, so a
  // caller cannot mistake an old position for a hit.
  EXPECT_EQ(-1, lPosition);

  QvString lText;
  // Position 2 is one past the last text. Replacing there is refused and does not append.
  ExpectFailure(lRepository, lRepository.ReplaceEnumParameterValue(1u, 2, "X"), 18,
                "Invalid enumeration value index");
  ExpectFailure(lRepository, lRepository.GetEnumParameterValue(1u, 2, lText), 18,
                "Invalid enumeration value index");
  ExpectFailure(lRepository, lRepository.GetEnumParameterValue(1u, -1, lText), 18,
                "Invalid enumeration value index");
  ExpectFailure(lRepository, lRepository.AddEnumParameterValue(1u, ""), 18, "Value string is empty!");
  // Parameter 2 is an integer, but the empty text is reported first. With the text "A" in the next
  // call, the type error appears, which fixes the order of the two checks.
  ExpectFailure(lRepository, lRepository.AddEnumParameterValue(2u, ""), 18, "Value string is empty!");
  ExpectFailure(lRepository, lRepository.AddEnumParameterValue(2u, "A"), 18,
                "Parameter type is not an enumeration!");
  ExpectFailure(lRepository, lRepository.FindEnumValue(2u, "A", lPosition), 18,
                "Parameter type is not an enumeration!");

  EXPECT_EQ(0u, lRepository.ReplaceEnumParameterValue(1u, 1, "Bee"));
  EXPECT_EQ(0u, lRepository.GetEnumParameterValue(1u, 1, lText));
  EXPECT_STREQ("Bee", lText.c_str());
  // A text may appear twice; the first one is found.
  EXPECT_EQ(0u, lRepository.AddEnumParameterValue(1u, "A"));
  // The texts are now "A", "Bee" and "A", so the search stops at position 0. The copy at position
  // 2 can be reached by position but not by its text.
  EXPECT_EQ(0u, lRepository.FindEnumValue(1u, "A", lPosition));
  EXPECT_EQ(0, lPosition);
}

// Parameters are matched by identifier and type, not by name. Each pair below sets up one case: a
// value that is copied, or a reason for leaving the target's value alone. Copy answers 0 even
// though several parameters are skipped, so its result does not tell whether everything arrived.
TEST(ParameterRepository, CopyTransfersValuesOfSharedIdentifiersAndTypes) {
  TestRepository lTarget("Target", 1);
  TestRepository lSource("Source", 2);
  ASSERT_EQ(0u, lTarget.AddParameter("Count", QV_PARAMETER_INTEGER, I(0), I(100), 1, I(0)));
  ASSERT_EQ(0u, lTarget.AddParameter("Label", QV_PARAMETER_STRING, 2, QvString("target")));
  ASSERT_EQ(0u, lTarget.AddParameter("Locked", QV_PARAMETER_INTEGER, I(0), I(100), 3, I(0)));
  ASSERT_EQ(0u, lTarget.SetReadOnly(3, true));
  // The target allows 0-10 and the source below holds 50 within its own 0-100, so the target's
  // range decides and the value stays 0.
  ASSERT_EQ(0u, lTarget.AddParameter("Small", QV_PARAMETER_INTEGER, I(0), I(10), 4, I(0)));
  ASSERT_EQ(0u, lTarget.AddParameter("Ratio", QV_PARAMETER_FLOATING_POINT, 0.0, 1.0, 5, 0.0));
  ASSERT_EQ(0u, lTarget.AddParameter("Name", QV_PARAMETER_STRING, 6, QvString("")));
  ASSERT_EQ(0u, lSource.AddParameter("Count", QV_PARAMETER_INTEGER, I(0), I(100), 1, I(42)));
  ASSERT_EQ(0u, lSource.AddParameter("Label", QV_PARAMETER_INTEGER, I(0), I(100), 2, I(7)));
  ASSERT_EQ(0u, lSource.AddParameter("Locked", QV_PARAMETER_INTEGER, I(0), I(100), 3, I(9)));
  ASSERT_EQ(0u, lSource.AddParameter("Small", QV_PARAMETER_INTEGER, I(0), I(100), 4, I(50)));
  ASSERT_EQ(0u, lSource.AddParameter("Other", QV_PARAMETER_INTEGER, I(0), I(100), 5, I(1)));
  // "Ratio" exists on both sides with the same type, but as 7 here and 5 in the target. The equal
  // name does not help, and 0.25 is not transferred.
  ASSERT_EQ(0u, lSource.AddParameter("Ratio", QV_PARAMETER_FLOATING_POINT, 0.0, 1.0, 7, 0.25));
  ASSERT_EQ(0u, lSource.AddParameter("Name", QV_PARAMETER_STRING, 6, QvString("copied")));

  EXPECT_EQ(0u, QvParameterRepository::Copy(lTarget, lSource));
  EXPECT_EQ(42u, lTarget.GetParameterInt(1));
  EXPECT_STREQ("target", lTarget.GetParameterString(2).c_str());  // type differs
  EXPECT_EQ(0u, lTarget.GetParameterInt(3));                      // read-only
  EXPECT_EQ(0u, lTarget.GetParameterInt(4));                      // out of the target's range
  double lRatio = -1;
  EXPECT_EQ(0u, lTarget.GetParameter(5u, lRatio));  // identifier 5 is an integer in the source
  EXPECT_EQ(0.0, lRatio);
  EXPECT_STREQ("copied", lTarget.GetParameterString(6).c_str());

  // Both repositories' hooks ran.
  EXPECT_NE(std::find(lSource.mLog.begin(), lSource.mLog.end(), "hook get Count"), lSource.mLog.end());
  // The logged line carries 42 in the integer place, beside an empty text and a zero floating
  // point value, so the hook received the source's number before the copy ended.
  EXPECT_NE(std::find(lTarget.mLog.begin(), lTarget.mLog.end(), "hook set Count 0 [] 42 0.000000"),
            lTarget.mLog.end());

  lTarget.mLog.clear();
  // Copying a repository onto itself succeeds without running a hook, which the empty log shows.
  // Going through the normal path would have logged reads and writes.
  EXPECT_EQ(0u, QvParameterRepository::Copy(lTarget, lTarget));
  EXPECT_TRUE(lTarget.mLog.empty());
}
