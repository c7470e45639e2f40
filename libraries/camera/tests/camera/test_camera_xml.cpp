// The camera in configuration documents: the golden file, saving twice, a round trip, the older
// layout with the models' "camera_specific", and documents refused whole.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "QvCameraInterface.h"
#include "QvDevice.h"
#include "QvPixelConverter.h"
#include "QvRGBFilter.h"
#include "QvXMLDocument.h"
#include "camera_bench.h"
#include "read_counts.h"
#include "temp_folder.h"
#include "xml_test_support.h"

using cameratest::CameraBench;
using cameratest::SmallLimits;
using qvtest::CountRead;
using qvtest::OncePerPersistent;
using qvtest::Reads;

namespace {

// The macro must expand to a string literal, as it is joined to "/camera" by the compiler.
const std::string kCameraData = QV_TEST_DATA_DIR "/camera";

// A camera model: two parameters of its own, read from "camera_specific" in older documents; or one
// whose name has no element form, so that saving it fails.
class ModelCamera : public QvCameraInterface {
 public:
  // The two parameters of the model are always added; aUnwritable adds a third, which is there
  // only to make a save fail.
  ModelCamera(QvGrabber& aGrabber, const QvCameraLimits& aLimits, bool aUnwritable = false)
      : QvCameraInterface(aGrabber, aLimits) {
    AddParameter(QvString("Exposure Mode, Fast"), QV_PARAMETER_INTEGER, int64_t(0), int64_t(9), 0x1001,
                 int64_t(0));
    AddParameter(QvString("Lens Name"), QV_PARAMETER_STRING, 0x1002, QvString("none"));
    // An XML element name cannot start with a digit, so this name gives no usable element.
    if (aUnwritable)
      AddParameter(QvString("2D Mode"), QV_PARAMETER_BOOL, int64_t(0), int64_t(1), 0x1003, int64_t(0));
    SetParameter(camera_parameter::AUTO_PARAMETER_IMPLEMENTATION, true);
  }
};

// Every readable value of a repository, as text.
std::map<uint32_t, std::string> ReadableValues(const QvParameterRepository& r) {
  // The map is keyed by identifier, so comparing two of them shows a changed value as well as a
  // parameter that became readable or stopped being so.
  std::map<uint32_t, std::string> lValues;
  for (uint32_t i = 0; i < r.GetParameterCount(); ++i) {
    // A volatile value may differ between two reads with no set in between, which would make the
    // before and after maps unequal for no reason.
    if (r.IsVolatileByIndex(i)) continue;
    const uint32_t lType = r.GetParameterTypeByIndex(i);
    int64_t lNumber = 0;
    double lReal = 0;
    QvString lText;
    // The number is read in its own type first. If that read fails the chain goes on to the text
    // read, and a parameter that refuses this as well is left out of the map. Reals are written
    // with six decimals, so 1.5 is kept as 1.500000.
    if (QvParameterRepository::IsInteger(lType) && r.GetParameterByIndex(i, lNumber) == QV_RESULT_OK)
      lValues[r.GetIdentifier(i)] = std::to_string(lNumber);
    else if (QvParameterRepository::IsFloatingPoint(lType) && r.GetParameterByIndex(i, lReal) == QV_RESULT_OK)
      lValues[r.GetIdentifier(i)] = std::to_string(lReal);
    else if (r.GetParameterByIndex(i, lText) == QV_RESULT_OK)
      lValues[r.GetIdentifier(i)] = lText.c_str();
  }
  return lValues;
}

// Only the first occurrence is replaced. The function returns a value, so it cannot use ASSERT; a
// text that is not found is recorded as a failure and aText comes back unchanged.
std::string Replaced(std::string aText, const std::string& aFrom, const std::string& aTo) {
  const size_t lAt = aText.find(aFrom);
  EXPECT_NE(std::string::npos, lAt) << aFrom;
  if (lAt != std::string::npos) aText.replace(lAt, aFrom.size(), aTo);
  return aText;
}

size_t Count(const std::string& aText, const std::string& aWhat) {
  size_t lCount = 0;
  // The search goes on one character after each match, not after its end. For the tags counted
  // here that makes no difference, as a tag cannot overlap itself.
  for (size_t lAt = aText.find(aWhat); lAt != std::string::npos; lAt = aText.find(aWhat, lAt + 1)) ++lCount;
  return lCount;
}

// aText with other values for two settings that a whole load takes: the grabber's frame skip of channel 0
// and the camera's first gain.
std::string WithOtherValues(const std::string& aText) {
  // The search texts run from the tag with its identifier to the "<" after the value, so each one
  // matches a whole value. If a default in the saved document changed, Replaced would report it
  // here.
  return Replaced(Replaced(aText, "<frame_skip_channel_0 id=\"80\">0<", "<frame_skip_channel_0 id=\"80\">9<"),
                  "<gain_1 id=\"65\">-10<", "<gain_1 id=\"65\">50<");
}

class CameraXML : public CameraBench {
 protected:
  // A new document of version 2.2 in aFile that holds aCamera's settings alone.
  static void WriteAlone(QvCameraInterface& aCamera, const std::string& aFile) {
    // The assertions below only leave this function when they fail, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    QvXMLDocument lDocument(aFile.c_str());
    ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("configuration", 2, 2));
    ASSERT_EQ(QV_RESULT_OK, aCamera.SaveToXML(lDocument)) << qvtest::LastError(aCamera);
    ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
  }
};

// The camera is saved twice into one document with different gains. The second save has to replace
// the first, and the file is then loaded over changed settings to bring them back.
TEST_F(CameraXML, WritesTheGoldenElementOnceAndRoundTrips) {
  auto c = MakeCamera();
  const std::string lFile = mFolder.File("camera.xml");
  {
    QvXMLDocument lDocument(lFile.c_str());
    ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("configuration", 1, 0));
    // The first save holds a gain of 9 and the second 7. A save that added its elements instead of
    // replacing them would leave two of each tag, which the counts below would show.
    ASSERT_EQ(QV_RESULT_OK, c->SetParameter(camera_parameter::GAIN, int32_t(9)));
    ASSERT_EQ(QV_RESULT_OK, c->SaveToXML(lDocument)) << qvtest::LastError(*c);
    ASSERT_EQ(QV_RESULT_OK, c->SetParameter(camera_parameter::GAIN, int32_t(7)));
    ASSERT_EQ(QV_RESULT_OK, c->SaveToXML(lDocument)) << qvtest::LastError(*c);
    ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
  }
  const std::string lText = qvtest::ReadFile(lFile);
  // The whole file is compared as text, so a change in the order, the spacing or a default value
  // fails here even when the document would still load.
  EXPECT_EQ(qvtest::ReadFile(kCameraData + "/golden.xml"), lText);
  EXPECT_EQ(1u, Count(lText, "<camera_properties>"));
  EXPECT_EQ(1u, Count(lText, "<corvel>"));
  EXPECT_EQ(1u, Count(lText, "<grabber>"));
  EXPECT_LT(lText.find("<grabber>"), lText.find("<camera_properties>"));

  // The values are noted before three of them are changed, one tap gain and the pixel type of the
  // camera and the frame skip of the grabber, so the load has something to undo in both objects.
  const auto lSaved = ReadableValues(*c);
  const auto lGrabberSaved = ReadableValues(mGrabber);
  ASSERT_EQ(QV_RESULT_OK, c->SetParameter(camera_parameter::TAP_GAIN, int32_t(1)));
  ASSERT_EQ(QV_RESULT_OK, c->SetPixelType(GRAYSCALE_12));
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(grabber_parameter::FRAME_SKIP, uint32_t(5)));
  // A new document object reads the file, so the round trip goes through the disk and not through
  // the elements still held in memory from the save.
  QvXMLDocument lDocument(lFile.c_str());
  ASSERT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
  ASSERT_EQ(QV_RESULT_OK, c->LoadFromXML(lDocument)) << qvtest::LastError(*c);
  EXPECT_EQ(lSaved, ReadableValues(*c));
  EXPECT_EQ(lGrabberSaved, ReadableValues(mGrabber));
}

// Every document also carries other values for a grabber setting and a camera gain, so a load that
// applied some settings before refusing would be seen.
TEST_F(CameraXML, RefusedDocumentsChangeNothing) {
  auto c = MakeCamera();
  const std::string lFile = mFolder.File("camera.xml");
  ASSERT_NO_FATAL_FAILURE(WriteAlone(*c, lFile));
  const std::string lGood = qvtest::ReadFile(lFile);
  struct Case {
    const char* mWhat;
    std::string mText;
    QvResult mResult;
  };
  // The opening and closing tags are renamed together, which keeps the document well formed: the
  // refusal then comes from the absent element and not from the parser. 30583 is 0x7777, the pixel
  // type that a plain set refuses too.
  const Case kCases[] = {
      {.mWhat = "no camera_properties",
       .mText =
           Replaced(Replaced(lGood, "<camera_properties>", "<other>"), "</camera_properties>", "</other>"),
       .mResult = QV_RESULT_NOT_FOUND},
      {.mWhat = "another device",
       .mText = Replaced(lGood, "name=\"New Device 1\"", "name=\"Elsewhere\""),
       .mResult = QV_RESULT_NOT_FOUND},
      {.mWhat = "a pixel type without a type",
       .mText = Replaced(lGood, ">65537</pixel_type>", ">30583</pixel_type>"),
       .mResult = QV_RESULT_INVALID_ARGUMENT},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mWhat);
    auto lDocument = xmltest::Loaded(mFolder, WithOtherValues(lCase.mText));
    // This gain is set after the document was saved, so the document holds a different value and a
    // load that took it would overwrite the 33.
    ASSERT_EQ(QV_RESULT_OK, c->SetParameter(camera_parameter::TAP_GAIN + 1, int32_t(33)));
    const auto lBefore = ReadableValues(*c);
    const auto lGrabberBefore = ReadableValues(mGrabber);
    EXPECT_EQ(lCase.mResult, c->LoadFromXML(*lDocument));
    EXPECT_EQ(lBefore, ReadableValues(*c)) << "the camera changed";
    EXPECT_EQ(lGrabberBefore, ReadableValues(mGrabber)) << "the grabber changed";
    // These two name the values at stake directly: the gain set above, and the frame skip, which
    // the document would have turned into 9.
    EXPECT_EQ(33, int32_t(c->GetParameterInt(camera_parameter::TAP_GAIN + 1)));
    EXPECT_EQ(0u, mGrabber.GetParameterInt(grabber_parameter::FRAME_SKIP));
  }
}

// A grabber value out of its range is refused at load as a set refuses it, with the set's message, and
// the document leaves everything as it was: the device's, the grabber's and the camera's values.
TEST_F(CameraXML, OutOfRangeGrabberValuesAreRefusedAsASetRefusesThem) {
  auto c = MakeCamera();
  const std::string lFile = mFolder.File("camera.xml");
  ASSERT_NO_FATAL_FAILURE(WriteAlone(*c, lFile));
  // Values the document changes after the bad one, each of which a whole load takes.
  const std::string lGood = WithOtherValues(qvtest::ReadFile(lFile));
  struct Case {
    const char* mElement;  // the grabber's, the first of that name in the document
    uint32_t mID;
    int64_t mGood;
    // 64 bits are needed, since 4000000000 is beyond the largest int32_t, 2147483647.
    int64_t mBad;
  };
  // The good value is what the saved document holds and is needed to find the text to replace. The
  // width is tried on both sides of its range, with 0 and 100000, and so is the pixel depth, with
  // 0 and 64.
  const Case kCases[] = {
      {.mElement = "size_x", .mID = grabber_parameter::SIZE_X, .mGood = 640, .mBad = 0},
      {.mElement = "size_x", .mID = grabber_parameter::SIZE_X, .mGood = 640, .mBad = 100000},
      {.mElement = "pixel_depth", .mID = grabber_parameter::PIXEL_DEPTH, .mGood = 8, .mBad = 0},
      {.mElement = "pixel_depth", .mID = grabber_parameter::PIXEL_DEPTH, .mGood = 8, .mBad = 64},
      {.mElement = "decimation_x", .mID = grabber_parameter::DECIMATION_X, .mGood = 1, .mBad = 0},
      {.mElement = "tap_quantity", .mID = grabber_parameter::TAP_QUANTITY, .mGood = 1, .mBad = 0},
      {.mElement = "maximum_pending_requests",
       .mID = grabber_parameter::MAXIMUM_PENDING_REQUESTS,
       .mGood = 512,
       .mBad = 4000000000},
  };
  for (const Case& lCase : kCases) {
    // For the width this builds the tag size_x with the grabber's identifier in it; the identifier
    // keeps the search from stopping at the camera's element of the same name.
    const std::string lOpen =
        "<" + std::string(lCase.mElement) + " id=\"" + std::to_string(lCase.mID) + "\">";
    SCOPED_TRACE(lOpen + std::to_string(lCase.mBad));
    // What a set of the value says.
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, mGrabber.SetParameter(lCase.mID, lCase.mBad));
    // The message is copied at once, because the load below has to be compared with it after
    // further calls on the grabber.
    const std::string lSetMessage = qvtest::LastError(mGrabber);
    // The "<" closes the searched value, so a good value of 1 cannot match the beginning of 10 or
    // 16.
    auto lDocument = xmltest::Loaded(mFolder, Replaced(lGood, lOpen + std::to_string(lCase.mGood) + "<",
                                                       lOpen + std::to_string(lCase.mBad) + "<"));
    // The values are noted after the refused set, so the maps compare the state right before the
    // load with the state right after it.
    const auto lBefore = ReadableValues(*c);
    const auto lGrabberBefore = ReadableValues(mGrabber);
    const auto lDeviceBefore = ReadableValues(mGrabber.GetDevice());
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, c->LoadFromXML(*lDocument));
    // The refused value is the grabber's, but the load was asked of the camera, so the camera has
    // to pass the grabber's message on.
    EXPECT_EQ(lSetMessage, qvtest::LastError(*c));
    // Comparing the two messages alone would also pass if both were empty or general; the refused
    // number, such as 100000, has to appear in the text.
    EXPECT_NE(std::string::npos, lSetMessage.find(std::to_string(lCase.mBad))) << lSetMessage;
    EXPECT_EQ(lBefore, ReadableValues(*c)) << "the camera changed";
    EXPECT_EQ(lGrabberBefore, ReadableValues(mGrabber)) << "the grabber changed";
    EXPECT_EQ(lDeviceBefore, ReadableValues(mGrabber.GetDevice())) << "the device changed";
    EXPECT_EQ(lCase.mGood, int64_t(mGrabber.GetParameterInt(lCase.mID)));
  }
  // The document without a bad value loads whole.
  auto lDocument = xmltest::Loaded(mFolder, lGood);
  ASSERT_EQ(QV_RESULT_OK, c->LoadFromXML(*lDocument)) << qvtest::LastError(*c);
  EXPECT_EQ(9u, mGrabber.GetParameterInt(grabber_parameter::FRAME_SKIP));
  EXPECT_EQ(50, int32_t(c->GetParameterInt(camera_parameter::TAP_GAIN)));
}

// The file starts with a good save. The failing save then works on that loaded document, which is
// written out again and has to give the same text.
TEST_F(CameraXML, AFailedSaveLeavesTheDocumentAsItWas) {
  const std::string lFile = mFolder.File("camera.xml");
  {
    // The block ends this camera's life before another one is made on the same grabber.
    auto c = MakeCamera();
    ASSERT_NO_FATAL_FAILURE(WriteAlone(*c, lFile));
  }
  const std::string lBefore = qvtest::ReadFile(lFile);
  ModelCamera c(mGrabber, SmallLimits(), true);
  QvXMLDocument lDocument(lFile.c_str());
  ASSERT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
  // The parameter without an element form is added last, after settings that can be written, so
  // elements already produced when the save fails must not stay in the document.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, c.SaveToXML(lDocument));
  ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
  EXPECT_EQ(lBefore, qvtest::ReadFile(lFile));
}

// A save reads each parameter the camera and the grabber write once, over a new document and over an
// earlier save. (The device's are read more: its name and type name its element, and a command to the
// device reads its time-outs.)
TEST_F(CameraXML, EveryGetHookRunsOncePerSave) {
  auto c = MakeCamera();
  struct Counted {
    const char* mWhat;
    // A reference, so that the callbacks are registered on the live camera and grabber.
    QvParameterRepository& mRepository;
    Reads mReads;
  };
  Counted lCounted[] = {{"the camera", *c, {}}, {"the grabber", mGrabber, {}}};
  QvXMLDocument lDocument(mFolder.File("counted.xml").c_str());
  ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("configuration", 1, 0));
  for (int lSave = 0; lSave < 2; ++lSave) {
    SCOPED_TRACE("save " + std::to_string(lSave + 1));
    for (Counted& lEach : lCounted) {
      // The counts start from nothing for each save; otherwise the second pass would find two
      // reads per parameter.
      lEach.mReads = Reads();
      // The callback is given the address of this entry's counts, so the loop has to go by
      // reference: a copy would be gone before the save runs.
      lEach.mRepository.RegisterCallback(QV_PARAMETER_CALLBACK_GET, CountRead, &lEach.mReads);
    }
    const QvResult lResult = c->SaveToXML(lDocument);
    // The callbacks are removed before the result is asserted. The grabber belongs to the fixture
    // and outlives lCounted, so leaving early with them in place would keep pointers to counts
    // that no longer exist. It also keeps the reads made by the checks below out of the counts.
    for (Counted& lEach : lCounted)
      lEach.mRepository.RegisterCallback(QV_PARAMETER_CALLBACK_GET, nullptr, nullptr);
    ASSERT_EQ(QV_RESULT_OK, lResult) << qvtest::LastError(*c);
    for (const Counted& lEach : lCounted) {
      SCOPED_TRACE(lEach.mWhat);
      const auto lOnce = OncePerPersistent(lEach.mRepository);
      // Without this, an empty expectation would match an empty count and the test would prove
      // nothing.
      ASSERT_FALSE(lOnce.empty());
      EXPECT_EQ(lOnce, lEach.mReads.mCount);
    }
  }
}

// A read refused in the camera's element, or in the grabber's or the device's written after it, fails
// the save; the document, holding an earlier save, is written out byte for byte as it was loaded.
TEST_F(CameraXML, ARefusedReadLeavesTheDocumentAsItWas) {
  auto c = MakeCamera();
  const std::string lFile = mFolder.File("refused.xml");
  ASSERT_NO_FATAL_FAILURE(WriteAlone(*c, lFile));
  // Both values now differ from those in the file, so a save that wrote even part of its elements
  // before failing would change the text of the document.
  ASSERT_EQ(QV_RESULT_OK, c->SetParameter(camera_parameter::GAIN, int32_t(9)));
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(grabber_parameter::FRAME_SKIP, uint32_t(5)));
  struct Case {
    const char* mWhat;
    QvParameterRepository& mRefusing;
  };
  // The save is asked of the camera in all three cases; only the repository that refuses a read
  // changes, which makes the save fail at different depths.
  const Case kCases[] = {{"the camera", *c}, {"the grabber", mGrabber}, {"the device", mGrabber.GetDevice()}};
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mWhat);
    qvtest::ExpectARefusedReadChangesNothing(
        lCase.mRefusing, lFile, [&](QvXMLDocument& aDocument) { return c->SaveToXML(aDocument); });
  }
}

// Documents before version 2.2: one element per setting inside the device tag, and "camera_specific".
TEST_F(CameraXML, ReadsTheOlderLayout) {
  QvCameraLimits l = SmallLimits();
  l.mSupportsFreeRunProgrammable = 1;
  ModelCamera c(mGrabber, l);
  ASSERT_EQ(QV_RESULT_OK, c.GetErrorInfo(nullptr)) << qvtest::LastError(c);
  // What the document leaves out or cannot name takes its default, not the value before.
  ASSERT_EQ(QV_RESULT_OK, c.SetDecimationBlockX(3));
  // The pattern is set away from what the load must give: parameter 32 is expected to read 0x10
  // afterwards, not RGGB.
  ASSERT_EQ(QV_RESULT_OK, c.SetBayerFlag(QvPixelConverter::FLAG_BAYER_RGGB, false));
  QvXMLDocument lDocument((kCameraData + "/older_2_1.xml").c_str());
  ASSERT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
  ASSERT_EQ(QV_RESULT_OK, c.LoadFromXML(lDocument)) << qvtest::LastError(c);
  // The keys are parameter identifiers, and 0x1001 is the model's own integer parameter. Reals and
  // text are left to the checks after the loop, since these are read as integers.
  const std::map<uint32_t, int64_t> kExpected = {
      {0, 320}, {1, 240},           {2, 8},  {3, 2},   {4, 2},   {5, 1},    {6, 1},  {7, 1},      {8, 1},
      {9, 2},   {10, GRAYSCALE_12}, {11, 2}, {12, 1},  {13, 4},  {14, 500}, {16, 2}, {17, 1},     {18, 0},
      {19, 16}, {32, 0x10},         {33, 1}, {65, 11}, {66, 12}, {97, -2},  {98, 3}, {0x1001, 3}, {38, 4},
      {40, 1}};
  for (const auto& [lID, lValue] : kExpected) {
    int64_t lRead = -1;
    ASSERT_EQ(QV_RESULT_OK, c.GetParameter(lID, lRead)) << lID;
    EXPECT_EQ(lValue, lRead) << "parameter " << lID;
  }
  EXPECT_DOUBLE_EQ(25.5, c.GetParameterDouble(camera_parameter::FRAME_RATE));
  EXPECT_DOUBLE_EQ(1.5, c.GetParameterDouble(camera_parameter::RGB_FILTER_RED_GAIN));
  // The model starts with "none", so this text can only have come from the document.
  EXPECT_EQ(QvString("wide"), c.GetParameterString(0x1002));
  EXPECT_EQ(6u, mGrabber.GetParameterInt(grabber_parameter::FRAME_SKIP))
      << "the grabber reads its element inside the device tag";
  // The red gain of 1.5 turns 20 into 30, and the loaded offset of 4 brings it to 34.
  EXPECT_EQ(34u, c.GetRGBFilter().GetRedValue16(20)) << "the filters follow the loaded gains";
}

// Each document is the good older one with a single thing spoilt, so the message expected for a
// row can be tied to that one change.
TEST_F(CameraXML, RefusedOlderDocumentsChangeNothing) {
  const std::string lGood = qvtest::ReadFile(kCameraData + "/older_2_1.xml");
  struct Case {
    const char* mWhat;
    std::string mText;
    QvResult mResult;
    const char* mMessage;
  };
  // An absent part of the layout gives a corrupted file, except for "camera_specific", which is
  // reported as not found. A name that stands for no known setting is an invalid argument, as it
  // would be in a set.
  const Case kCases[] = {
      {.mWhat = "no quantity",
       .mText = Replaced(lGood, " quantity=\"2\"", ""),
       .mResult = QV_RESULT_CORRUPTED_FILE,
       .mMessage = "Not quantity attribute for gains and offsets in XML"},
      {.mWhat = "no gains and offsets",
       .mText =
           Replaced(Replaced(lGood, "<gains_and_offsets ", "<other "), "</gains_and_offsets>", "</other>"),
       .mResult = QV_RESULT_CORRUPTED_FILE,
       .mMessage = "No settings for gains and offsets in XML"},
      {.mWhat = "no camera_specific",
       .mText = Replaced(Replaced(lGood, "<camera_specific>", "<other>"), "</camera_specific>", "</other>"),
       .mResult = QV_RESULT_NOT_FOUND,
       .mMessage = "Could not find camera specific tag"},
      {.mWhat = "an unknown image type",
       .mText = Replaced(lGood, ">area scan<", ">round scan<"),
       .mResult = QV_RESULT_INVALID_ARGUMENT,
       .mMessage = "Invalid image type"},
      {.mWhat = "an unknown synchronisation",
       .mText = Replaced(lGood, ">ex sync edge controlled<", ">sometimes<"),
       .mResult = QV_RESULT_INVALID_ARGUMENT,
       .mMessage = "Invalid synchronization mode"},
      {.mWhat = "no device tag",
       .mText = Replaced(Replaced(lGood, "<corvel>", "<other>"), "</corvel>", "</other>"),
       .mResult = QV_RESULT_CORRUPTED_FILE,
       .mMessage = "No settings for the corvel in XML"},
  };
  ModelCamera c(mGrabber, SmallLimits());
  // The good document holds a frame skip of 6 for the grabber. Starting from 1 makes it visible if
  // the grabber's part were loaded before the camera's part is refused.
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(grabber_parameter::FRAME_SKIP, uint32_t(1)));
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mWhat);
    auto lDocument = xmltest::Loaded(mFolder, lCase.mText);
    // The values are noted again for each document, so a change left by one row is reported in
    // that row and does not spoil the ones after it.
    const auto lBefore = ReadableValues(c);
    const auto lGrabberBefore = ReadableValues(mGrabber);
    EXPECT_EQ(lCase.mResult, c.LoadFromXML(*lDocument));
    EXPECT_EQ(lCase.mMessage, qvtest::LastError(c));
    EXPECT_EQ(lBefore, ReadableValues(c)) << "the camera changed";
    EXPECT_EQ(lGrabberBefore, ReadableValues(mGrabber)) << "the grabber changed";
  }
}

}  // namespace
