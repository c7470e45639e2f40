// The grabber in configuration documents: the golden file of its element, a save that replaces the
// earlier one, a round trip into a second grabber, the older layout, and documents refused whole.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <cctype>
#include <string>

#include "QvDevice.h"
#include "QvGrabber.h"
#include "QvGrabberExtension.h"
#include "grabber/QvGrabberInternal.h"
#include "QvXMLDocument.h"
#include "grabber_bench.h"
#include "read_counts.h"
#include "temp_folder.h"
#include "xml_test_support.h"

using grabbertest::GrabberBench;
using qvtest::CountRead;
using qvtest::OncePerPersistent;
using qvtest::Reads;

namespace {

const std::string kGrabberData = QV_TEST_DATA_DIR "/grabber";
constexpr uint32_t kDataGenerator = 27;

// Every grabber parameter that a document can carry, as text.
std::map<uint32_t, std::string> DocumentValues(const QvGrabber& g) {
  std::map<uint32_t, std::string> lValues;
  for (uint32_t i = 0; i < g.GetParameterCount(); ++i) {
    if (!g.IsPersistentByIndex(i)) continue;
    int64_t lNumber = 0;
    if (g.GetParameterByIndex(i, lNumber) == QV_RESULT_OK)
      lValues[g.GetIdentifier(i)] = std::to_string(lNumber);
  }
  return lValues;
}

// Each test has its own address, as ctest runs them side by side; the golden file names the first.
std::string OwnAddress() {
  const std::string lName = testing::UnitTest::GetInstance()->current_test_info()->name();
  if (lName.rfind("Writes", 0) == 0) return "127.43.2.1";
  if (lName.rfind("SavesOver", 0) == 0) return "127.43.2.3";
  if (lName.rfind("EveryGet", 0) == 0) return "127.43.2.4";
  if (lName.rfind("AFailed", 0) == 0) return "127.43.2.5";
  return "127.43.2.2";
}

// The golden document as a device at another address writes it.
std::string GoldenAt(const std::string& aAddress) {
  std::string lText = qvtest::ReadFile(kGrabberData + "/golden.xml");
  const std::string kFirst = "[127.43.2.1]";
  const size_t lAt = lText.find(kFirst);
  EXPECT_NE(std::string::npos, lAt);
  if (lAt != std::string::npos) lText.replace(lAt, kFirst.size(), "[" + aAddress + "]");
  return lText;
}

// The text without the blanks between elements: whether a parsed document keeps its blank text
// depends on what the process wrote before, so a document saved over a loaded one is compared so.
std::string Compact(const std::string& aText) {
  std::string lCompact;
  size_t lAfterTag = std::string::npos;  // where the blanks after the last '>' begin
  for (size_t i = 0; i < aText.size(); ++i) {
    const char c = aText[i];
    if (c == '<' && lAfterTag != std::string::npos) lCompact.resize(lAfterTag);
    lCompact += c;
    if (c == '>') {
      lAfterTag = lCompact.size();
    } else if (!std::isspace(static_cast<unsigned char>(c))) {
      lAfterTag = std::string::npos;
    }
  }
  return lCompact;
}

// An extension that notes the element at which it is asked to read the older layout.
class ElementProbe : public QvGrabberExtension {
 public:
  explicit ElementProbe(QvGrabber& aGrabber) : QvGrabberExtension(aGrabber, "Element Probe", 9, 3) {}
  std::string mElement;

 protected:
  QvResult LoadFromXML_214(QvXMLDocument& aDocument) override {
    QvString lName;
    aDocument.GetName(lName);
    mElement = lName.c_str();
    return QV_RESULT_OK;
  }
};

class GrabberXML : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QV_RESULT_OK, mGrabber.Connect(mBench.Config(), 0)) << qvtest::LastError(mGrabber);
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
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(grabber_parameter::FRAME_SKIP, uint32_t(7)));
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SaveToXML(lDocument)) << qvtest::LastError(mGrabber);
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(grabber_parameter::FRAME_SKIP, uint32_t(3)));
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SaveToXML(lDocument)) << qvtest::LastError(mGrabber);
    ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
  }
  EXPECT_EQ(qvtest::ReadFile(kGrabberData + "/golden.xml"), qvtest::ReadFile(lFile));

  QvGrabber lSecond(false, 0);
  // The configuration named the first device.
  ASSERT_EQ(QV_RESULT_OK,
            lSecond.GetDevice().SetParameter(device_parameter::DEVICE_NAME, QvString("New Device 1")))
      << qvtest::LastError(lSecond.GetDevice());
  QvXMLDocument lDocument(lFile.c_str());
  ASSERT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
  ASSERT_EQ(QV_RESULT_OK, lSecond.LoadFromXML(lDocument)) << qvtest::LastError(lSecond);
  // A grabber without a device has no conditional parameters: those it has match.
  const auto lSaved = DocumentValues(mGrabber);
  for (const auto& [lID, lValue] : DocumentValues(lSecond))
    EXPECT_EQ(lSaved.at(lID), lValue) << "parameter " << lID;
  EXPECT_EQ(3u, lSecond.GetParameterInt(grabber_parameter::FRAME_SKIP));
}

// An element of an older save, with values of the older layout, a parameter that no longer exists
// and an extension no longer present, is replaced whole: what is left is what this grabber writes.
TEST_F(GrabberXML, SavesOverAnOlderElementAndKeepsNothingOfIt) {
  const std::string lFile = mFolder.File("saved_over.xml");
  qvtest::WriteFile(lFile, qvtest::ReadFile(kGrabberData + "/saved_over.xml"));
  {
    QvXMLDocument lDocument(lFile.c_str());
    ASSERT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(grabber_parameter::FRAME_SKIP, uint32_t(3)));
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SaveToXML(lDocument)) << qvtest::LastError(mGrabber);
    ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
  }
  EXPECT_EQ(Compact(GoldenAt(OwnAddress())), Compact(qvtest::ReadFile(lFile)));
}

// A save reads each parameter the grabber writes once, over a new document and over an earlier save.
TEST_F(GrabberXML, EveryGetHookRunsOncePerSave) {
  QvXMLDocument lDocument(mFolder.File("counted.xml").c_str());
  ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("configuration", 1, 0));
  const std::map<uint32_t, int> lOnce = OncePerPersistent(mGrabber);
  ASSERT_FALSE(lOnce.empty());
  for (int lSave = 0; lSave < 2; ++lSave) {
    SCOPED_TRACE("save " + std::to_string(lSave + 1));
    Reads lReads;
    mGrabber.RegisterCallback(QV_PARAMETER_CALLBACK_GET, CountRead, &lReads);
    const QvResult lResult = mGrabber.SaveToXML(lDocument);
    mGrabber.RegisterCallback(QV_PARAMETER_CALLBACK_GET, nullptr, nullptr);
    ASSERT_EQ(QV_RESULT_OK, lResult) << qvtest::LastError(mGrabber);
    EXPECT_EQ(lOnce, lReads.mCount);
  }
}

// A read refused in the grabber's element, or in the device's written before it, fails the save; the
// document, holding an earlier save, is written out byte for byte as it was loaded.
TEST_F(GrabberXML, AFailedSaveLeavesTheDocumentAsItWas) {
  const std::string lFile = mFolder.File("failed.xml");
  {
    QvXMLDocument lDocument(lFile.c_str());
    ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("configuration", 1, 0));
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SaveToXML(lDocument)) << qvtest::LastError(mGrabber);
    ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
  }
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(grabber_parameter::FRAME_SKIP, uint32_t(5)));
  struct Case {
    const char* mWhat;
    QvParameterRepository& mRefusing;
  };
  const Case kCases[] = {{"the grabber", mGrabber}, {"the device", mGrabber.GetDevice()}};
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mWhat);
    qvtest::ExpectARefusedReadChangesNothing(
        lCase.mRefusing, lFile, [&](QvXMLDocument& aDocument) { return mGrabber.SaveToXML(aDocument); });
  }
}

// The current layout without "grabber_extensions" fails after the parameters were read: they go back.
TEST_F(GrabberXML, ADocumentWithoutGrabberExtensionsFailsAndChangesNothing) {
  std::string lText = qvtest::ReadFile(kGrabberData + "/golden.xml");
  const size_t lAt = lText.find("<grabber_extensions");
  ASSERT_NE(std::string::npos, lAt);
  lText.replace(lAt, std::string("<grabber_extensions").size(), "<other_extensions");
  auto lDocument = xmltest::Loaded(mFolder, lText);
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(grabber_parameter::FRAME_SKIP, uint32_t(11)));
  const auto lBefore = DocumentValues(mGrabber);
  EXPECT_NE(QV_RESULT_OK, mGrabber.LoadFromXML(*lDocument));
  EXPECT_EQ(lBefore, DocumentValues(mGrabber));
}

// The version is a number, major + minor / 1000: "2.10" is above "2.2" and read in the current layout,
// "2.1" below it and read in the older one, which refuses a document without "test_pattern".
TEST(GrabberXMLVersion, TheVersionNumberChoosesTheLayout) {
  struct Case {
    const char* mVersion;
    QvResult mResult;
  };
  const Case kCases[] = {
      {.mVersion = "2.2", .mResult = QV_RESULT_OK},
      {.mVersion = "2.10", .mResult = QV_RESULT_OK},
      {.mVersion = "2.1", .mResult = QV_RESULT_NOT_FOUND},
  };
  qvtest::TempFolder lFolder;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mVersion);
    std::string lText = qvtest::ReadFile(kGrabberData + "/golden.xml");
    const std::string kCurrent = "version=\"2.2\"";
    ASSERT_NE(std::string::npos, lText.find(kCurrent));
    lText.replace(lText.find(kCurrent), kCurrent.size(), std::string("version=\"") + c.mVersion + "\"");
    auto lDocument = xmltest::Loaded(lFolder, lText);
    QvGrabber lGrabber(false, 0);
    ASSERT_EQ(QV_RESULT_OK,
              lGrabber.GetDevice().SetParameter(device_parameter::DEVICE_NAME, QvString("New Device 1")));
    ASSERT_EQ(QV_RESULT_OK, lGrabber.SetParameter(grabber_parameter::FRAME_SKIP, uint32_t(11)));
    const auto lBefore = DocumentValues(lGrabber);
    EXPECT_EQ(c.mResult, lGrabber.LoadFromXML(*lDocument)) << qvtest::LastError(lGrabber);
    if (c.mResult == QV_RESULT_OK) {
      EXPECT_EQ(3u, lGrabber.GetParameterInt(grabber_parameter::FRAME_SKIP))
          << "the current layout was not read";
    } else {
      EXPECT_EQ(lBefore, DocumentValues(lGrabber)) << "a failed load changed the grabber";
    }
  }
}

// Older documents without "grabber_extensions" still let every extension read at "grabber".
TEST(GrabberXMLOlder, ExtensionsReadAtGrabberExtensionsOrElseAtGrabber) {
  struct Case {
    const char* mFile;
    const char* mElement;
  };
  const Case kCases[] = {
      {.mFile = "older_2_1.xml", .mElement = "grabber"},
      {.mFile = "older_with_extensions.xml", .mElement = "grabber_extensions"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mFile);
    QvGrabber lGrabber(false, 0);
    auto lOwned = std::make_unique<ElementProbe>(lGrabber);
    ElementProbe& lProbe = *lOwned;
    ASSERT_EQ(QV_RESULT_OK, lGrabber.GetInternal()->AddExtension(std::move(lOwned)));
    QvXMLDocument lDocument((kGrabberData + "/" + c.mFile).c_str());
    ASSERT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
    ASSERT_EQ(QV_RESULT_OK, lDocument.GotoElement(QvString("camera")));
    ASSERT_EQ(QV_RESULT_OK, lGrabber.InternalLoad(lDocument)) << qvtest::LastError(lGrabber);
    EXPECT_EQ(c.mElement, lProbe.mElement);
    QvString lName;
    ASSERT_EQ(QV_RESULT_OK, lDocument.GetName(lName));
    EXPECT_STREQ("camera", lName.c_str()) << "the cursor did not come back";
  }
}

// Documents before version 2.2: one element per setting, "triggering" per channel, defaults.
TEST(GrabberXMLOlder, ReadsTheOlderLayout) {
  struct Case {
    const char* mFile;
    QvResult mResult;
    std::map<uint32_t, int64_t> mExpected;
    bool mPattern;
    uint32_t mChannels = 1;
  };
  const Case kCases[] = {
      {.mFile = "older_2_1.xml",
       .mResult = QV_RESULT_OK,
       .mExpected = {{64, 1}, {80, 9}, {128, 1}, {22, 512}, {23, 4}, {24, 1}, {21, 1}},
       .mPattern = true},
      // "triggering" for channel 0 only: channel 1 keeps the values of the top level.
      {.mFile = "older_2_1.xml",
       .mResult = QV_RESULT_OK,
       .mExpected = {{64, 1}, {80, 9}, {128, 1}, {65, 0}, {81, 2}},
       .mPattern = true,
       .mChannels = 2},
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
    GrabberBench lBench("127.43.3.1", {.mChannels = c.mChannels});
    QvGrabber lGrabber(c.mChannels > 1, 0);
    ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
    ASSERT_EQ(QV_RESULT_OK, lGrabber.GetDevice().SetParameter(uint32_t(kDataGenerator), !c.mPattern));
    QvXMLDocument lDocument((kGrabberData + "/" + c.mFile).c_str());
    ASSERT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
    ASSERT_EQ(QV_RESULT_OK, lDocument.GotoElement(QvString("camera")));
    const auto lBefore = DocumentValues(lGrabber);
    const QvResult lResult = lGrabber.InternalLoad(lDocument);
    EXPECT_EQ(c.mResult, lResult) << qvtest::LastError(lGrabber);
    if (lResult != QV_RESULT_OK) {
      EXPECT_EQ(lBefore, DocumentValues(lGrabber)) << "a failed load changed the grabber";
      continue;
    }
    for (const auto& [lID, lValue] : c.mExpected)
      EXPECT_EQ(lValue, int64_t(lGrabber.GetParameterInt(lID))) << "parameter " << lID;
    if (lGrabber.HasParameter(grabber_parameter::WATER_LEVEL)) {
      EXPECT_EQ(1u, lGrabber.GetParameterInt(grabber_parameter::WATER_LEVEL)) << "water level default";
    }
    EXPECT_EQ(c.mPattern, lGrabber.GetDevice().GetParameterBool(kDataGenerator));
  }
}

}  // namespace
