// Flat functions of the XML document: handles, text outputs and their buffer rules, typed families.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QvXMLDocument.h"
#include "qv_test.h"
#include "temp_folder.h"

// Drives the flat C-style XML functions through an opaque handle and checks result codes, written
// text and buffer bytes. A handle comes from Init with a path, gets its content from
// CreateDocument or LoadDocument, and is released with Destroy. It keeps a current element that
// the Goto calls and CreateElement move, so the order of calls decides which element a later
// value, name or attribute call acts on. One test writes a file and reads it back through a second
// handle; the others need no file content.
TEST(XmlFlat, NullHandlesAreRefused) {
  qvtest::ResetAssertions();
  char lBuffer[8] = "keep";
  int lInt = 0;
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvXMLDocument_LoadDocument(nullptr));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvXMLDocument_CreateDocument(nullptr, "Root"));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvXMLDocument_GotoElementAttrib(nullptr, "a", "b", "c"));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvXMLDocument_GetValueString(nullptr, lBuffer, sizeof(lBuffer) - 1));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvXMLDocument_GetName(nullptr, lBuffer, sizeof(lBuffer)));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvXMLDocument_SetValueBool(nullptr, 1));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvXMLDocument_GetSubValueInt(nullptr, "a", &lInt));
  EXPECT_FALSE(QvXMLDocument_HasChildElements(nullptr));
  // The refused text getters must leave the caller's buffer as it was.
  EXPECT_STREQ("keep", lBuffer);
  QvXMLDocument_Destroy(nullptr);
  EXPECT_EQ(nullptr, QvXMLDocument_Init(nullptr));
  // Assertions are counted only in builds with debug checks. The reset at the top keeps counts
  // from earlier tests out of this total.
  if (qvtest::kDebugChecks) {
    EXPECT_EQ(8, qvtest::Assertions().mCount);
  }
}

TEST(XmlFlat, BuildsWritesAndReadsBack) {
  qvtest::TempFolder lFolder;
  std::string lFile = lFolder.File("flat.xml");
  QvXMLDocument* lHandle = QvXMLDocument_Init(lFile.c_str());
  ASSERT_NE(nullptr, lHandle);
  ASSERT_EQ(QV_RESULT_OK, QvXMLDocument_CreateDocument(lHandle, "Root"));
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_CreateElementString(lHandle, "Name", "a & b"));
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_CreateElementLong(lHandle, "Long", -7));
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_CreateElementULong(lHandle, "ULong", 0xFFFFFFFFu));
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_CreateElementUInt64(lHandle, "Wide", 1ull << 40));
  // Any nonzero flag is stored as true, so 7 appears in the file as "true".
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_CreateElementBool(lHandle, "Flag", 7));
  // The CreateElement calls with a value leave Root current, so gain lands on Root and not on
  // Flag.
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_SetAttributeDouble(lHandle, "gain", 0.5));
  // Without a value, CreateElement steps into the new element. The byte below therefore becomes
  // the text of Sub, and GotoParentElement is needed to get back to Root.
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_CreateElement(lHandle, "Sub"));
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_SetValueByte(lHandle, 200));
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_GotoParentElement(lHandle));
  EXPECT_TRUE(QvXMLDocument_HasChildElements(lHandle));
  ASSERT_EQ(QV_RESULT_OK, QvXMLDocument_WriteToFile(lHandle));
  QvXMLDocument_Destroy(lHandle);
  // CreateDocument supplies the version attribute on Root. The ampersand is escaped, and the
  // double is written with six decimals.
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Root version=\"1.0\" gain=\"0.500000\">\n"
      "  <Name>a &amp; b</Name>\n  <Long>-7</Long>\n  <ULong>4294967295</ULong>\n"
      "  <Wide>1099511627776</Wide>\n  <Flag>true</Flag>\n  <Sub>200</Sub>\n</Root>\n",
      qvtest::ReadFile(lFile));

  // A fresh handle on the same path proves the values come from the file, not from memory.
  lHandle = QvXMLDocument_Init(lFile.c_str());
  ASSERT_EQ(QV_RESULT_OK, QvXMLDocument_LoadDocument(lHandle));
  int32_t lLong = 0;
  uint32_t lULong = 0;
  bool lFlag = false;
  double lGain = 0;
  unsigned char lByte = 0;
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_GetSubValueLong(lHandle, "Long", &lLong));
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_GetSubValueULong(lHandle, "ULong", &lULong));
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_GetSubValueBool(lHandle, "Flag", &lFlag));
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_GetAttributeDouble(lHandle, "gain", &lGain));
  // A failed search must leave Root current, otherwise GotoLastChild below would not reach Sub.
  EXPECT_EQ(QV_RESULT_NOT_FOUND, QvXMLDocument_GotoElementAttrib(lHandle, "Long", "x", "y"));
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_GotoLastChild(lHandle));
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_GetValueByte(lHandle, &lByte));
  EXPECT_EQ(-7, lLong);
  EXPECT_EQ(0xFFFFFFFFu, lULong);
  EXPECT_TRUE(lFlag);
  EXPECT_EQ(0.5, lGain);
  EXPECT_EQ(200, lByte);
  // Removes Sub, the element reached by GotoLastChild, so the search by name then finds nothing.
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_DeleteElement(lHandle));
  EXPECT_EQ(QV_RESULT_NOT_FOUND, QvXMLDocument_GotoElement(lHandle, "Sub"));
  QvXMLDocument_Destroy(lHandle);
}

TEST(XmlFlat, TextOutputsAndTheirBufferRules) {
  qvtest::TempFolder lFolder;
  QvXMLDocument* lHandle = QvXMLDocument_Init(lFolder.File("t.xml").c_str());
  ASSERT_EQ(QV_RESULT_OK, QvXMLDocument_CreateDocument(lHandle, "Root"));
  QvXMLDocument_CreateElementString(lHandle, "Child", "abcdef");
  QvXMLDocument_SetAttributeString(lHandle, "attr", "xyz");

  // Values: size counts the characters; the buffer needs one more byte for the terminator.
  char lBuffer[16];
  // The filler shows which bytes a call wrote.
  memset(lBuffer, '#', sizeof(lBuffer));
  // Six characters do not fit a size of 5, so the call fails without writing a partial value. With
  // size 6 it writes seven bytes, terminator included.
  EXPECT_EQ(QV_RESULT_BUFFER_TOO_SMALL, QvXMLDocument_GetSubValueString(lHandle, "Child", lBuffer, 5));
  EXPECT_EQ('#', lBuffer[0]);
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_GetSubValueString(lHandle, "Child", lBuffer, 6));
  EXPECT_STREQ("abcdef", lBuffer);
  EXPECT_EQ(QV_RESULT_NOT_FOUND, QvXMLDocument_GetSubValueString(lHandle, "None", lBuffer, 6));

  // Names and attributes: at most size characters; the terminator follows when it fits.
  memset(lBuffer, '#', sizeof(lBuffer));
  // Size 4 takes just the letters of "Root", and the fifth byte keeps its filler. The result is
  // not a C string, hence memcmp; size 5 leaves room for the terminator.
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_GetName(lHandle, lBuffer, 4));
  EXPECT_EQ(0, memcmp("Root#", lBuffer, 5));
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_GetName(lHandle, lBuffer, 5));
  EXPECT_STREQ("Root", lBuffer);
  memset(lBuffer, '#', sizeof(lBuffer));
  // A longer attribute is cut and still reports OK: "xyz" with size 2 gives "xy" and no
  // terminator, so the result code does not reveal truncation.
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_GetAttributeString(lHandle, "attr", lBuffer, 2));
  EXPECT_EQ(0, memcmp("xy#", lBuffer, 3));
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_GetAttributeString(lHandle, "attr", lBuffer, sizeof(lBuffer)));
  EXPECT_STREQ("xyz", lBuffer);
  EXPECT_EQ(QV_RESULT_NOT_FOUND, QvXMLDocument_GetAttributeString(lHandle, "none", lBuffer, sizeof(lBuffer)));

  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_GotoFirstChild(lHandle));
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_GetValueString(lHandle, lBuffer, 6));
  EXPECT_STREQ("abcdef", lBuffer);
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_SetName(lHandle, "Renamed"));
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_GotoParentElement(lHandle));
  EXPECT_EQ(QV_RESULT_OK, QvXMLDocument_RemoveAttribute(lHandle, "attr"));
  // A null text is refused even when the handle is valid.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvXMLDocument_SetAttributeString(lHandle, "attr", nullptr));
  QvXMLDocument_Destroy(lHandle);
}
