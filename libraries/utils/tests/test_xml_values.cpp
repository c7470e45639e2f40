// Typed values and attributes of the XML document: the texts written, the strict reading rules with
// their wrap-around and ranges, named children and the format version.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "QvXMLDocument.h"
#include "temp_folder.h"
#include "qv_test.h"

namespace {

// A created document whose root holds one element "V", the cursor on it.
class XmlValues : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can rely on the cursor being
  // on "V". CreateElement with a name alone moves the cursor onto the new element.
  void SetUp() override {
    ASSERT_EQ(QV_RESULT_OK, mDocument.CreateDocument("Root", 1, 0));
    ASSERT_EQ(QV_RESULT_OK, mDocument.CreateElement("V"));
  }
  std::string Text() {
    QvString lText;
    EXPECT_EQ(QV_RESULT_OK, mDocument.GetValue(lText));
    return lText.c_str();
  }
  std::string Attribute(const char* aName) {
    QvString lText;
    EXPECT_EQ(QV_RESULT_OK, mDocument.GetAttribute(aName, lText));
    return lText.c_str();
  }
  // Reads aText as a value of type T (as the element's text and as an attribute): the result code,
  // and the value when it succeeded.
  template <class T>
  QvResult ReadValue(const char* aText, T& aValue) {
    // The write's result is dropped, so the caller judges the pair by the read alone. Each call
    // replaces the text of the current element, which is "V" unless a test has moved the cursor.
    mDocument.SetValue(aText);
    return mDocument.GetValue(aValue);
  }
  template <class T>
  QvResult ReadAttribute(const char* aText, T& aValue) {
    // The same attribute "a" is overwritten on each call, and its name is what the expected error
    // messages quote.
    mDocument.SetAttribute("a", aText);
    return mDocument.GetAttribute("a", aValue);
  }

  // Must stay declared before mDocument: members are initialised in declaration order, and the
  // document's path is built from this folder.
  qvtest::TempFolder mFolder;
  QvXMLDocument mDocument{mFolder.File("values.xml").c_str()};
};

}  // namespace

TEST_F(XmlValues, TextsWrittenForEachType) {
  struct Case {
    // Wrapping the call lets one table hold calls to different SetValue overloads. The casts in
    // the rows choose the overload, so char -1 must come out as the number "-1" and not as a
    // character.
    std::function<QvResult(QvXMLDocument&)> mSet;
    const char* mText;
  } lCases[] = {
      {[](QvXMLDocument& d) { return d.SetValue(-5); }, "-5"},
      {[](QvXMLDocument& d) { return d.SetValue(static_cast<unsigned char>(200)); }, "200"},
      {[](QvXMLDocument& d) { return d.SetValue(static_cast<char>(-1)); }, "-1"},
      {[](QvXMLDocument& d) { return d.SetValue(static_cast<short>(-32768)); }, "-32768"},
      {[](QvXMLDocument& d) { return d.SetValue(static_cast<unsigned short>(65535)); }, "65535"},
      {[](QvXMLDocument& d) { return d.SetValue(4294967295u); }, "4294967295"},
      {[](QvXMLDocument& d) { return d.SetValue(std::numeric_limits<int64_t>::min()); },
       "-9223372036854775808"},
      {[](QvXMLDocument& d) { return d.SetValue(std::numeric_limits<uint64_t>::max()); },
       "18446744073709551615"},
      {[](QvXMLDocument& d) { return d.SetValue(1.5f); }, "1.500000"},
      {[](QvXMLDocument& d) { return d.SetValue(0.0000001); }, "0.000000"},
      {[](QvXMLDocument& d) { return d.SetValue(-2.25); }, "-2.250000"},
      {[](QvXMLDocument& d) { return d.SetValue(false); }, "false"},
  };
  // Every row writes to the same element, so an exact match also shows that a new value replaces
  // the old text. Floating values get six decimals, which is why 0.0000001 is expected as
  // "0.000000".
  for (const Case& lCase : lCases) {
    ASSERT_EQ(QV_RESULT_OK, lCase.mSet(mDocument));
    EXPECT_EQ(lCase.mText, Text());
  }
  // 5000000000 is above the 32-bit maximum of 4294967295, so a value narrowed on the way would
  // show up as a different text.
  EXPECT_EQ(QV_RESULT_OK, mDocument.SetAttribute("big", uint64_t(5000000000)));
  EXPECT_EQ("5000000000", Attribute("big"));
  EXPECT_EQ(QV_RESULT_OK, mDocument.SetAttribute("on", true));
  EXPECT_EQ("true", Attribute("on"));
}

TEST_F(XmlValues, EveryTypeRoundTrips) {
  // The by-value auto parameter makes T the exact type of the argument, so the setter and getter
  // overloads for that same type are exercised, once as element text and once as an attribute.
  auto lRoundTrip = [&](auto aValue) {
    using T = decltype(aValue);
    T lBack{};
    T lAttribute{};
    EXPECT_EQ(QV_RESULT_OK, mDocument.SetValue(aValue));
    EXPECT_EQ(QV_RESULT_OK, mDocument.GetValue(lBack));
    EXPECT_EQ(QV_RESULT_OK, mDocument.SetAttribute("a", aValue));
    EXPECT_EQ(QV_RESULT_OK, mDocument.GetAttribute("a", lAttribute));
    EXPECT_EQ(aValue, lBack);
    EXPECT_EQ(aValue, lAttribute);
  };
  lRoundTrip(static_cast<char>(-128));
  lRoundTrip(static_cast<unsigned char>(255));
  lRoundTrip(static_cast<short>(-32768));
  lRoundTrip(static_cast<unsigned short>(65535));
  lRoundTrip(std::numeric_limits<int>::min());
  lRoundTrip(std::numeric_limits<unsigned int>::max());
  lRoundTrip(std::numeric_limits<int64_t>::min());
  lRoundTrip(std::numeric_limits<uint64_t>::max());
  // Both floating values are exact in binary and need at most three decimals, so the six written
  // decimals lose nothing and the exact comparison holds.
  lRoundTrip(-1234.5f);
  lRoundTrip(98765.125);
  lRoundTrip(true);
  lRoundTrip(false);
}

TEST_F(XmlValues, IntegersAreReadStrictlyAndWrapAround) {
  // Result 0 means success. Among the accepted texts, a minus after the start ends the number:
  // "1-2" gives 1 and "--5" gives 0. Empty text gives 0 too, and 2147483648, one above the int
  // maximum, wraps to INT32_MIN. A space, plus sign, letter or point fails the whole read.
  struct Case {
    const char* mText;
    QvResult mResult;
    int mValue;
  } lInts[] = {
      {"12", 0, 12},
      {"", 0, 0},
      {"-2147483648", 0, INT32_MIN},
      {"2147483648", 0, INT32_MIN},
      {"1-2", 0, 1},
      {"--5", 0, 0},
      {" 12", 18, 0},
      {"+12", 18, 0},
      {"0x10", 18, 0},
      {"1e3", 18, 0},
      {"1.0", 18, 0},
  };
  for (const Case& lCase : lInts) {
    // 77 is in no row, so finding it afterwards proves that a failed read leaves the caller's
    // variable untouched, while "" really writes its 0.
    int lValue = 77;
    EXPECT_EQ(lCase.mResult, ReadValue(lCase.mText, lValue)) << lCase.mText;
    EXPECT_EQ(lCase.mResult == 0 ? lCase.mValue : 77, lValue) << lCase.mText;
    if (lCase.mResult != 0) {
      EXPECT_EQ("Element \"V\" must be a long integer value.", qvtest::LastError(mDocument));
    }
  }

  // Stored files rely on "-1" meaning the largest unsigned value.
  for (const char* lText : {"4294967295", "-1"}) {
    unsigned int lValue = 0;
    EXPECT_EQ(QV_RESULT_OK, ReadAttribute(lText, lValue));
    EXPECT_EQ(4294967295u, lValue);
  }
  // 4294967296 is 2^32 and wraps to 0. Starting from 1 shows that the 0 was written by the read.
  unsigned int lWrapped = 1;
  EXPECT_EQ(QV_RESULT_OK, ReadAttribute("4294967296", lWrapped));
  EXPECT_EQ(0u, lWrapped);
  // For 64 bits "-1" wraps to 2^64 - 1, in line with the 32-bit reading above.
  uint64_t lWide = 0;
  EXPECT_EQ(QV_RESULT_OK, ReadAttribute("-1", lWide));
  EXPECT_EQ(std::numeric_limits<uint64_t>::max(), lWide);
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, ReadAttribute("1 ", lWide));
  EXPECT_EQ("Attribute \"a\" must be an unsigned 64-bits integer value.", qvtest::LastError(mDocument));
  int64_t lSigned = 0;
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, ReadValue("x", lSigned));
  EXPECT_EQ("Element \"V\" must be a 64-bits integer.", qvtest::LastError(mDocument));
}

TEST_F(XmlValues, NarrowTypesCheckTheirRange) {
  unsigned char lByte = 9;
  EXPECT_EQ(QV_RESULT_OK, ReadAttribute("255", lByte));
  EXPECT_EQ(255, lByte);
  // The narrow types do not wrap: "-1" is refused here, although an unsigned int accepts it as
  // 4294967295.
  for (const char* lText : {"256", "-1"}) {
    lByte = 9;
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, ReadAttribute(lText, lByte)) << lText;
    EXPECT_EQ("Attribute \"a\" must have a value within 0 to 255.", qvtest::LastError(mDocument));
    EXPECT_EQ(9, lByte);
  }
  // Text that is no number at all gets the message about the type, not the one about the 0 to 255
  // range.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, ReadValue("a", lByte));
  EXPECT_EQ("Element \"V\" must be an unsigned long integer value.", qvtest::LastError(mDocument));

  short lShort = 0;
  EXPECT_EQ(QV_RESULT_OK, ReadAttribute("-32768", lShort));
  EXPECT_EQ(-32768, lShort);
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, ReadAttribute("-32769", lShort));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, ReadValue("32768", lShort));
  EXPECT_EQ("Element \"V\" must be within -32768 to 32767.", qvtest::LastError(mDocument));

  char lChar = 0;
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, ReadValue("128", lChar));
  EXPECT_EQ("Element \"V\" must be within -128 to 127.", qvtest::LastError(mDocument));
  // For a char attribute, text that is not a number is reported with the int limits; the -128 to
  // 127 message above belongs to a number outside the char range.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, ReadAttribute("x", lChar));
  EXPECT_EQ("Attribute \"a\" must have a value within -2147483648 to 2147483647.",
            qvtest::LastError(mDocument));
  unsigned short lUShort = 0;
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, ReadValue("65536", lUShort));
  EXPECT_EQ("Element \"V\" must be within 0 to 65535.", qvtest::LastError(mDocument));
}

TEST_F(XmlValues, FloatingAndBooleanTexts) {
  double lDouble = 0;
  // As with a second minus in integers, a second point ends the number, so "1.5.3" gives 1.5. A
  // lone "-" counts as 0, but exponents, a plus sign and leading spaces are refused.
  EXPECT_EQ(QV_RESULT_OK, ReadValue("1.5.3", lDouble));
  EXPECT_EQ(1.5, lDouble);
  EXPECT_EQ(QV_RESULT_OK, ReadValue("-.25", lDouble));
  EXPECT_EQ(-0.25, lDouble);
  EXPECT_EQ(QV_RESULT_OK, ReadValue("-", lDouble));
  EXPECT_EQ(0.0, lDouble);
  for (const char* lText : {"1e3", "+1", " 1", "inf", "nan"}) {
    lDouble = 4;
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, ReadValue(lText, lDouble)) << lText;
    EXPECT_EQ("Element \"V\" must be a double floating point value.", qvtest::LastError(mDocument));
    EXPECT_EQ(4.0, lDouble);
  }
  // A value written from an infinite double does not read back.
  mDocument.SetValue(std::numeric_limits<double>::infinity());
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, mDocument.GetValue(lDouble));
  float lFloat = 0;
  // Only a point separates decimals; a comma makes the text invalid.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, ReadAttribute("1,5", lFloat));
  EXPECT_EQ("Attribute \"a\" must be an floating point value.", qvtest::LastError(mDocument));

  // Four exact, case-sensitive texts are accepted. Empty text is refused here, whereas an integer
  // reads it as 0.
  struct Case {
    const char* mText;
    QvResult mResult;
    bool mValue;
  } lBools[] = {{"true", 0, true},   {"1", 0, true},  {"false", 0, false}, {"0", 0, false},
                {"TRUE", 18, false}, {"", 18, false}, {"yes", 18, false}};
  for (const Case& lCase : lBools) {
    // Starting from the opposite value means a successful read has to write its result to pass.
    bool lValue = !lCase.mValue;
    EXPECT_EQ(lCase.mResult, ReadValue(lCase.mText, lValue)) << lCase.mText;
    if (lCase.mResult == 0) {
      EXPECT_EQ(lCase.mValue, lValue) << lCase.mText;
    }
  }
  // This checks the error left by the last row, so the table has to end with a failing text.
  EXPECT_EQ("Element \"V\" must be a Boolean value.", qvtest::LastError(mDocument));
  bool lBool = true;
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, ReadAttribute("on", lBool));
  EXPECT_EQ("Attribute \"a\" must be a Boolean value.", qvtest::LastError(mDocument));
}

TEST_F(XmlValues, AbsentAttributeAndNamedChildren) {
  int lValue = 5;
  EXPECT_EQ(QV_RESULT_NOT_FOUND, mDocument.GetAttribute("none", lValue));
  EXPECT_EQ("Could not find requested attribute!", qvtest::LastError(mDocument));
  EXPECT_EQ(5, lValue);

  // Moves from "V" up to "Root" so the new elements become its children. CreateElement with a
  // value leaves the cursor on the parent, so "Name" becomes a sibling of "Count" and both can be
  // read by name from here.
  mDocument.GotoParentElement();
  mDocument.CreateElement("Count", 42);
  mDocument.CreateElement("Name", "camera");
  EXPECT_EQ(QV_RESULT_OK, mDocument.GetValue("Count", lValue));
  EXPECT_EQ(42, lValue);
  QvString lName;
  EXPECT_EQ(QV_RESULT_OK, mDocument.GetValue("Name", lName));
  EXPECT_STREQ("camera", lName.c_str());
  EXPECT_EQ(QV_RESULT_NOT_FOUND, mDocument.GetValue("Missing", lValue));
  EXPECT_EQ("Element \"Missing\" does not exists.", qvtest::LastError(mDocument));
  // The message of a failed conversion names the child, and the cursor stays on the parent.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, mDocument.GetValue("Name", lValue));
  EXPECT_EQ("Element \"Name\" must be a long integer value.", qvtest::LastError(mDocument));
  mDocument.GetName(lName);
  EXPECT_STREQ("Root", lName.c_str());
}

TEST_F(XmlValues, FormatVersion) {
  // Called with the cursor on "V", yet the attribute is then found on the root: the version
  // belongs to the document, not to the current element.
  EXPECT_EQ(QV_RESULT_OK, mDocument.SetVersion(2, 2));
  EXPECT_EQ(QV_RESULT_OK, mDocument.GotoParentElement());
  QvString lText;
  mDocument.GetAttribute("version", lText);
  EXPECT_STREQ("2.2", lText.c_str());
  // The loop below expects to start on "V" and checks for it at the end of each turn.
  mDocument.GotoElement("V");

  struct Case {
    const char* mText;  // null: no attribute
    QvResult mResult;
    // The major number is kept in an unsigned char, so 300 becomes 300 - 256 = 44. Without the
    // attribute the version is 1.0, and text after the minor number is ignored.
    unsigned mMajor, mMinor;
    // Major plus minor / 1000: "2.2" gives 2.002 and "2.10" gives 2.010, so version 2.10 compares
    // as newer than 2.2.
    double mVersion;
  } lCases[] = {{"2.2", 0, 2, 2, 2.002}, {"2.10", 0, 2, 10, 2.010},   {"1.0", 0, 1, 0, 1.0},
                {nullptr, 0, 1, 0, 1.0}, {"300.1", 0, 44, 1, 44.001}, {"3.4 beta", 0, 3, 4, 3.004},
                {"3", 17, 0, 0, 0},      {"v1.2", 17, 0, 0, 0}};
  for (const Case& lCase : lCases) {
    // Saves the position on "V" while the root's attribute is changed; PopLocation brings the
    // cursor back, so GetVersion is called from below the root.
    mDocument.PushLocation();
    mDocument.GotoParentElement();
    if (lCase.mText != nullptr) {
      mDocument.SetAttribute("version", lCase.mText);
    } else {
      mDocument.RemoveAttribute("version");
    }
    mDocument.PopLocation();
    unsigned char lMajor = 99, lMinor = 99;
    double lVersion = -1;
    EXPECT_EQ(lCase.mResult, mDocument.GetVersion(lMajor, lMinor)) << lCase.mText;
    EXPECT_EQ(lCase.mResult, mDocument.GetVersion(lVersion)) << lCase.mText;
    if (lCase.mResult == 0) {
      EXPECT_EQ(lCase.mMajor, lMajor);
      EXPECT_EQ(lCase.mMinor, lMinor);
      // Thousandths such as 2.002 are not exact in binary, hence the comparison with a small
      // tolerance.
      EXPECT_DOUBLE_EQ(lCase.mVersion, lVersion);
    } else {
      EXPECT_EQ("Invalid document version", qvtest::LastError(mDocument));
      EXPECT_EQ(99, lMajor);
      EXPECT_EQ(-1.0, lVersion);
    }
    mDocument.GetName(lText);
    EXPECT_STREQ("V", lText.c_str()) << "the cursor stays";
  }

  QvXMLDocument lNoTree("none.xml");
  // Left unset on purpose of the check: only the result code and message are examined, because a
  // document neither created nor loaded has no version to give.
  unsigned char lMajor, lMinor;
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lNoTree.SetVersion(1, 1));
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lNoTree.GetVersion(lMajor, lMinor));
  EXPECT_EQ("Document is not created or loaded!", qvtest::LastError(lNoTree));
}
