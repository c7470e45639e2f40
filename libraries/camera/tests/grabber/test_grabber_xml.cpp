// The grabber in configuration documents: the golden file of its element, a save that replaces the
// earlier one, a round trip into a second grabber, the older layout, and documents refused whole.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "QvDevice.h"
#include "QvGrabber.h"
#include "QvXMLDocument.h"
#include "grabber_bench.h"
#include "temp_folder.h"

using grabbertest::ErrorText;
using grabbertest::GrabberBench;

namespace {

const std::string kData = QV_TEST_DATA_DIR "/grabber";
constexpr uint32_t kDataGenerator = 27;

// Every grabber parameter that a document can carry, as text.
std::map<uint32_t, std::string> Values(const QvGrabber& g) {
  std::map<uint32_t, std::string> lValues;
  for (uint32_t i = 0; i < g.GetParameterCount(); ++i) {
    if (!g.IsPersistentByIndex(i)) continue;
    int64_t lNumber = 0;
    if (g.GetParameterByIndex(i, lNumber) == QV_RESULT_OK)
      lValues[g.GetIdentifier(i)] = std::to_string(lNumber);
  }
  return lValues;
}

std::unique_ptr<QvXMLDocument> Document(const qvtest::TempFolder& aFolder, const std::string& aText) {
  const std::string lFile = aFolder.File("document.xml");
  qvtest::WriteFile(lFile, aText);
  auto lDocument = std::make_unique<QvXMLDocument>(lFile.c_str());
  EXPECT_EQ(QV_RESULT_OK, lDocument->LoadDocument());
  return lDocument;
}

// Each test has its own address, as ctest runs them side by side; the golden file names the first.
std::string OwnAddress() {
  const std::string lName = testing::UnitTest::GetInstance()->current_test_info()->name();
  return lName.rfind("Writes", 0) == 0 ? "127.43.2.1" : "127.43.2.2";
}

class GrabberXML : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QV_RESULT_OK, mGrabber.Connect(mBench.Config(), 0)) << ErrorText(mGrabber);
  }
  GrabberBench mBench{OwnAddress()};
  QvGrabber mGrabber{false, 0};
  qvtest::TempFolder mFolder;
};

TEST_F(GrabberXML, WritesTheGoldenElementReplacesItAndRoundTrips) {
  const std::string lFile = mFolder.File("grabber.xml");
  {
    QvXMLDocument lDocument(lFile.c_str());
    ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("configuration", 1, 0));
    // Twice, with another frame skip between: one "grabber", holding the last values.
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(uint32_t(80), uint32_t(7)));
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SaveToXML(lDocument)) << ErrorText(mGrabber);
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(uint32_t(80), uint32_t(3)));
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SaveToXML(lDocument)) << ErrorText(mGrabber);
    ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
  }
  EXPECT_EQ(qvtest::ReadFile(kData + "/golden.xml"), qvtest::ReadFile(lFile));

  QvGrabber lSecond(false, 0);
  // The configuration named the first device.
  ASSERT_EQ(QV_RESULT_OK, lSecond.GetDevice().SetParameter(uint32_t(16), QvString("New Device 1")))
      << ErrorText(lSecond.GetDevice());
  QvXMLDocument lDocument(lFile.c_str());
  ASSERT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
  ASSERT_EQ(QV_RESULT_OK, lSecond.LoadFromXML(lDocument)) << ErrorText(lSecond);
  // A grabber without a device has no conditional parameters: those it has match.
  const auto lSaved = Values(mGrabber);
  for (const auto& [lID, lValue] : Values(lSecond)) EXPECT_EQ(lSaved.at(lID), lValue) << "parameter " << lID;
  EXPECT_EQ(3u, lSecond.GetParameterInt(80));
}

// The current layout without "grabber_extensions" fails after the parameters were read: they go back.
TEST_F(GrabberXML, ADocumentWithoutGrabberExtensionsFailsAndChangesNothing) {
  std::string lText = qvtest::ReadFile(kData + "/golden.xml");
  const size_t lAt = lText.find("<grabber_extensions");
  ASSERT_NE(std::string::npos, lAt);
  lText.replace(lAt, std::string("<grabber_extensions").size(), "<other_extensions");
  auto lDocument = Document(mFolder, lText);
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(uint32_t(80), uint32_t(11)));
  const auto lBefore = Values(mGrabber);
  EXPECT_NE(QV_RESULT_OK, mGrabber.LoadFromXML(*lDocument));
  EXPECT_EQ(lBefore, Values(mGrabber));
}

// Documents before version 2.2: one element per setting, "triggering" per channel, defaults.
TEST(GrabberXMLOlder, ReadsTheOlderLayout) {
  struct Case {
    const char* mFile;
    QvResult mResult;
    std::map<uint32_t, int64_t> mExpected;
    bool mPattern;
  };
  const Case kCases[] = {
      {.mFile = "older_2_1.xml",
       .mResult = QV_RESULT_OK,
       .mExpected = {{64, 1}, {80, 9}, {128, 1}, {22, 512}, {23, 4}, {24, 1}, {21, 1}},
       .mPattern = true},
      {.mFile = "older_no_version.xml",
       .mResult = QV_RESULT_OK,
       .mExpected = {{64, 0}, {80, 5}, {22, 100}, {23, 0}, {24, 0}},
       .mPattern = false},
      {.mFile = "older_no_test_pattern.xml",
       .mResult = QV_RESULT_NOT_FOUND,
       .mExpected = {{80, 0}},
       .mPattern = false},
  };
  qvtest::TempFolder lFolder;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mFile);
    GrabberBench lBench("127.43.3.1");
    QvGrabber lGrabber(false, 0);
    ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << ErrorText(lGrabber);
    ASSERT_EQ(QV_RESULT_OK, lGrabber.GetDevice().SetParameter(uint32_t(kDataGenerator), !c.mPattern));
    QvXMLDocument lDocument((kData + "/" + c.mFile).c_str());
    ASSERT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
    ASSERT_EQ(QV_RESULT_OK, lDocument.GotoElement(QvString("camera")));
    const auto lBefore = Values(lGrabber);
    const QvResult lResult = lGrabber.InternalLoad(lDocument);
    EXPECT_EQ(c.mResult, lResult) << ErrorText(lGrabber);
    if (lResult != QV_RESULT_OK) {
      EXPECT_EQ(lBefore, Values(lGrabber)) << "a failed load changed the grabber";
      continue;
    }
    for (const auto& [lID, lValue] : c.mExpected)
      EXPECT_EQ(lValue, int64_t(lGrabber.GetParameterInt(lID))) << "parameter " << lID;
    if (lGrabber.HasParameter(19)) {
      EXPECT_EQ(1u, lGrabber.GetParameterInt(19)) << "water level default";
    }
    EXPECT_EQ(c.mPattern, lGrabber.GetDevice().GetParameterBool(kDataGenerator));
  }
}

}  // namespace
