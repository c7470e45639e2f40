// The medium grabber in a configuration document: its own parameters and the first device's settings
// are written to a file and read back, and a document refused part of the way changes nothing.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QvGrabberMedium.h"
#include "QvXMLDocument.h"
#include "medium_bench.h"
#include "temp_folder.h"

using mediumtest::MediumBench;

namespace {

// Every persistent parameter of a repository, as text.
std::map<uint32_t, std::string> Values(const QvParameterRepository& aRepository) {
  std::map<uint32_t, std::string> lValues;
  for (uint32_t i = 0; i < aRepository.GetParameterCount(); ++i) {
    if (!aRepository.IsPersistentByIndex(i)) continue;
    int64_t lNumber = 0;
    if (aRepository.GetParameterByIndex(i, lNumber) == QV_RESULT_OK)
      lValues[aRepository.GetIdentifier(i)] = std::to_string(lNumber);
  }
  return lValues;
}

struct XmlValue {
  uint32_t mID;
  int64_t mValue;
};

class MediumXML : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QV_RESULT_OK, mGrabber.Connect(mBench.Both(), 0)) << qvtest::LastError(mGrabber);
  }
  void Set(const std::vector<XmlValue>& aValues) {
    for (const XmlValue& v : aValues)
      ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(v.mID, v.mValue)) << v.mID;
  }
  // The grabber saved into a new file; its text.
  std::string Save() {
    const std::string lFile = mFolder.File("medium.xml");
    QvXMLDocument lDocument(lFile.c_str());
    EXPECT_EQ(QV_RESULT_OK, lDocument.CreateDocument("configuration", 1, 0));
    EXPECT_EQ(QV_RESULT_OK, mGrabber.SaveToXML(lDocument)) << qvtest::LastError(mGrabber);
    EXPECT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
    return qvtest::ReadFile(lFile);
  }
  QvResult Load(const std::string& aText) {
    const std::string lFile = mFolder.File("loaded.xml");
    qvtest::WriteFile(lFile, aText);
    QvXMLDocument lDocument(lFile.c_str());
    EXPECT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
    return mGrabber.LoadFromXML(lDocument);
  }

  MediumBench mBench{"127.57.10.", {.mImages = false}};
  QvGrabberMedium mGrabber;
  qvtest::TempFolder mFolder;
};

const std::vector<XmlValue> kSaved = {{QvGrabberMedium::MEDIUM_MODE, 2},
                                      {QvGrabberMedium::SYNCHRONIZATION_GROUP, 9},
                                      {QvGrabberMedium::SECOND_GRABBER_PORT_MAPPING, 3},
                                      {80, 5}};
const std::vector<XmlValue> kOther = {{QvGrabberMedium::MEDIUM_MODE, 0},
                                      {QvGrabberMedium::SYNCHRONIZATION_GROUP, 1},
                                      {QvGrabberMedium::SECOND_GRABBER_PORT_MAPPING, 0},
                                      {80, 0}};

TEST_F(MediumXML, ItsParametersGoIntoAFileAndComeBack) {
  Set(kSaved);
  const std::string lText = Save();
  // The document names the first device only: the second one's settings are not stored.
  EXPECT_NE(std::string::npos, lText.find("[" + mBench.Address(0) + "]"));
  EXPECT_EQ(std::string::npos, lText.find("[" + mBench.Address(1) + "]"));
  const auto lSaved = Values(mGrabber);
  Set(kOther);
  ASSERT_EQ(QV_RESULT_OK, Load(lText)) << qvtest::LastError(mGrabber);
  EXPECT_EQ(lSaved, Values(mGrabber));
  for (const XmlValue& v : kSaved) EXPECT_EQ(v.mValue, mGrabber.GetParameterInt(v.mID)) << v.mID;
}

// A document of the time when the group took 1 to 255 and only its low four bits counted loads as the
// group it meant; one that meant none keeps the grabber's own group.
TEST_F(MediumXML, AnOlderDocumentsGroupLoadsAsTheGroupItMeant) {
  Set(kSaved);
  const std::string lText = Save();
  const std::string kSavedGroup = ">9</synchronization_group>";
  ASSERT_NE(std::string::npos, lText.find(kSavedGroup)) << lText;
  struct Case {
    const char* mStored;
    int64_t mLoaded;
  };
  for (const Case& c : {Case{">17<", 1}, Case{">255<", 15}, Case{">16<", 4}, Case{">12<", 12}}) {
    SCOPED_TRACE(c.mStored);
    Set({{QvGrabberMedium::SYNCHRONIZATION_GROUP, 4}});
    std::string lOlder = lText;
    lOlder.replace(lOlder.find(kSavedGroup), 3, c.mStored);  // ">9<"
    ASSERT_EQ(QV_RESULT_OK, Load(lOlder)) << qvtest::LastError(mGrabber);
    EXPECT_EQ(c.mLoaded, mGrabber.GetParameterInt(QvGrabberMedium::SYNCHRONIZATION_GROUP));
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT,
              mGrabber.SetParameter(QvGrabberMedium::SYNCHRONIZATION_GROUP, int64_t(16)))
        << "the range is the groups' again";
  }
}

// A document whose grabber element is refused after its parameters were read: they all go back.
TEST_F(MediumXML, ADocumentRefusedPartOfTheWayChangesNothing) {
  Set(kSaved);
  std::string lText = Save();
  const size_t lAt = lText.find("<grabber_extensions");
  ASSERT_NE(std::string::npos, lAt);
  lText.replace(lAt, std::string("<grabber_extensions").size(), "<other_extensions");
  Set(kOther);
  const auto lBefore = Values(mGrabber);
  const auto lFirst = Values(mGrabber.GetGrabber(0));
  const auto lSecond = Values(mGrabber.GetGrabber(1));
  EXPECT_NE(QV_RESULT_OK, Load(lText));
  EXPECT_NE("", qvtest::LastError(mGrabber)) << "the failure has no record";
  EXPECT_EQ(lBefore, Values(mGrabber));
  EXPECT_EQ(lFirst, Values(mGrabber.GetGrabber(0)));
  EXPECT_EQ(lSecond, Values(mGrabber.GetGrabber(1)));
}

}  // namespace
