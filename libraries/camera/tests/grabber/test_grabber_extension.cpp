// Grabber extensions on their own: the reader chosen by the document's version, Reset on a master and
// on a slave, the descriptions of "grabber_extensions.xml" keyed by type, and the default-built Camera
// Link extension that has no grabber until Load or Save lends it one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "grabber/GrabberRegisters.h"
#include "QvCameraLinkExtension.h"
#include "QvDevice.h"
#include "QvGrabber.h"
#include "QvGrabberExtension.h"
#include "QvXMLDocument.h"
#include "grabber_bench.h"
#include "temp_folder.h"

using grabbertest::GrabberBench;

namespace {

// An extension with one parameter of each kind Reset handles, one read-only, and counters of the
// device writes and the older-layout reads.
class Probe : public QvGrabberExtension {
 public:
  // The argument after the range is the parameter's id and the last one its default, so Level has
  // id 0, runs from 0 to 9 and starts at 4. Label is a string and takes no range.
  Probe(QvGrabber& aGrabber, uint32_t aType) : QvGrabberExtension(aGrabber, "Probe", 5, aType) {
    AddParameter("Level", QV_PARAMETER_INTEGER, int64_t(0), int64_t(9), 0, int64_t(4));
    AddParameter("Label", QV_PARAMETER_STRING, 1, QvString("none"));
    AddParameter("Gain", QV_PARAMETER_FLOATING_POINT, 0.0, 2.0, 2, 1.5);
    AddParameter("Fixed", QV_PARAMETER_INTEGER, int64_t(0), int64_t(9), 3, int64_t(7));
    // Fixed is moved off its default of 7 before it is locked, so a Reset that touched it would
    // show as 7 instead of 8.
    SetParameter(uint32_t(3), int64_t(8));
    SetReadOnly(3, true);
    SetParameterDescription(uint32_t(0), "built in");
    // The description file is read here, after the parameters exist to receive its texts. A
    // constructor cannot return the result, so it is kept for the description test.
    mDescriptionResult = PostContruct();
  }
  // Succeeds without touching a device, which lets Reset and ApplyChanges complete on a grabber
  // that was never connected, while the count shows how often they saved.
  QvResult SaveToGrabber() const override {
    ++mSaves;
    return QV_RESULT_OK;
  }
  // LoadFromXML calls this for the 2.1, 1.0 and unversioned documents below. It reads nothing, so
  // Level keeps whatever the 2.2 reader gave it.
  QvResult LoadFromXML_214(QvXMLDocument&) override {
    ++mOlderReads;
    return QV_RESULT_OK;
  }

  mutable int mSaves = 0;
  int mOlderReads = 0;
  QvResult mDescriptionResult;
};

TEST(GrabberExtension, TheDocumentVersionChoosesTheReader) {
  qvtest::TempFolder lFolder;
  QvGrabber lGrabber(false, 0);
  Probe lProbe(lGrabber, 3);
  // A document of version 2.2 written by the extension itself.
  const std::string lCurrent = lFolder.Path() + "/current.xml";
  {
    QvXMLDocument lDocument(lCurrent.c_str());
    ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("settings", 2, 2));
    // Level is saved as 6 and set to 1 after the document is written, so a 6 at the end of the
    // test can come only from reading the file back.
    ASSERT_EQ(QV_RESULT_OK, lProbe.SetParameter(uint32_t(0), int64_t(6)));
    ASSERT_EQ(QV_RESULT_OK, lProbe.SaveToXML(lDocument));
    ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
  }
  ASSERT_EQ(QV_RESULT_OK, lProbe.SetParameter(uint32_t(0), int64_t(1)));
  struct Case {
    const char* mWhat;
    std::string mText;  // empty: the document written above
    bool mFails;
    // A running total, because one Probe serves every case; reordering or adding rows can shift
    // the numbers of the rows after them.
    int mOlderReads;
  };
  const Case kCases[] = {
      {.mWhat = "2.2", .mText = "", .mFails = false, .mOlderReads = 0},
      {.mWhat = "2.1", .mText = "<settings version=\"2.1\"/>", .mFails = false, .mOlderReads = 1},
      {.mWhat = "1.0", .mText = "<settings version=\"1.0\"/>", .mFails = false, .mOlderReads = 2},
      {.mWhat = "none", .mText = "<settings/>", .mFails = false, .mOlderReads = 3},
      {.mWhat = "2", .mText = "<settings version=\"2\"/>", .mFails = true, .mOlderReads = 3},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mWhat);
    std::string lPath = lCurrent;
    if (!lCase.mText.empty()) {
      lPath = lFolder.Path() + "/older.xml";
      qvtest::WriteFile(lPath, "<?xml version=\"1.0\"?>\n" + lCase.mText + "\n");
    }
    QvXMLDocument lDocument(lPath.c_str());
    ASSERT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
    const QvResult lResult = lProbe.LoadFromXML(lDocument);
    if (!lCase.mFails) {
      EXPECT_EQ(QV_RESULT_OK, lResult) << qvtest::LastError(lProbe);
    } else {
      // A version without a minor part is refused without calling the older-layout reader, so the
      // total stays at 3.
      EXPECT_NE(QV_RESULT_OK, lResult);
      QvErrorInfo lDocumentError;
      lDocument.GetErrorInfo(&lDocumentError);
      EXPECT_EQ(std::string(lDocumentError.mMessage), qvtest::LastError(lProbe))
          << "the document's error is copied";
    }
    EXPECT_EQ(lCase.mOlderReads, lProbe.mOlderReads);
  }
  // Checked after the last case, so it also shows that the older documents and the refused one
  // left Level alone.
  EXPECT_EQ(6u, lProbe.GetParameterInt(0)) << "the 2.2 document was not read";
}

TEST(GrabberExtension, ResetRestoresWritableDefaultsOnAMasterOnly) {
  QvGrabber lGrabber(false, 0);
  Probe lProbe(lGrabber, 3);
  // Moves the three writable parameters off their defaults: 4 to 9, "none" to "changed" and 1.5 to
  // 0.25.
  auto lChange = [&] {
    lProbe.SetParameter(uint32_t(0), int64_t(9));
    lProbe.SetParameter(uint32_t(1), "changed");
    lProbe.SetParameter(uint32_t(2), 0.25);
  };
  lChange();
  // Reset takes the role from the grabber's device parameters, so a slave can be imitated without
  // a connection.
  ASSERT_EQ(QV_RESULT_OK,
            lGrabber.GetDevice().SetParameter(device_parameter::DATA_SENDING_MODE_MASTER, false));
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lProbe.Reset());
  EXPECT_EQ("Cannot reset the extension parameters", qvtest::LastError(lProbe));
  EXPECT_EQ(9u, lProbe.GetParameterInt(0));
  EXPECT_EQ(0, lProbe.mSaves);

  ASSERT_EQ(QV_RESULT_OK,
            lGrabber.GetDevice().SetParameter(device_parameter::DATA_SENDING_MODE_MASTER, true));
  ASSERT_EQ(QV_RESULT_OK, lProbe.Reset());
  EXPECT_EQ(4u, lProbe.GetParameterInt(0));
  EXPECT_EQ("none", std::string(lProbe.GetParameterString(1).c_str()));
  EXPECT_EQ(1.5, lProbe.GetParameterDouble(2));
  EXPECT_EQ(8u, lProbe.GetParameterInt(3)) << "a read-only parameter was reset";
  // One save covers the whole Reset, not one for each of the three restored parameters.
  EXPECT_EQ(1, lProbe.mSaves);
  // Applying an extension's changes writes it to the device.
  EXPECT_EQ(QV_RESULT_OK, lProbe.ApplyChanges());
  EXPECT_EQ(2, lProbe.mSaves);

  // A null pointer is refused and the former grabber stays, since GetGrabber returns a reference
  // and needs one to refer to.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lProbe.SetGrabber(nullptr));
  EXPECT_EQ("Grabber pointer must not be NULL!", qvtest::LastError(lProbe));
  EXPECT_EQ(&lGrabber, &lProbe.GetGrabber());
}

TEST(GrabberExtension, DescriptionsComeFromTheFileUnderTheExtensionsType) {
  qvtest::TempFolder lRoot;
  std::filesystem::create_directories(lRoot.Path() + "/Binaries");
  // Must be in place before a Probe is built, because its constructor looks for
  // Binaries/grabber_extensions.xml under this root.
  qvtest::ScopedEnv lEnv("ORVEXGIGE_ROOT", lRoot.Path().c_str());
  QvGrabber lGrabber(false, 0);
  {
    // No file: the extension works with its own descriptions and keeps the failure.
    Probe lProbe(lGrabber, 0x1A);
    EXPECT_NE(QV_RESULT_OK, lProbe.mDescriptionResult);
    EXPECT_NE("", qvtest::LastError(lProbe));
    EXPECT_EQ("built in", std::string(lProbe.GetParameterDescription(uint32_t(0)).c_str()));
    EXPECT_EQ(QV_RESULT_OK, lProbe.SetParameter(uint32_t(0), int64_t(2)));
  }
  // Repository ids are hexadecimal type numbers, so 1A matches 0x1A. The 1B entry comes first and
  // also describes parameter 0, and in 1A parameter 2 precedes 0, so picking the first repository
  // or going by position would give the wrong texts.
  qvtest::WriteFile(lRoot.Path() + "/Binaries/grabber_extensions.xml",
                    "<?xml version=\"1.0\"?>\n<grabber_extensions>\n"
                    "  <repository id=\"1B\"><parameter id=\"0\">other kind</parameter></repository>\n"
                    "  <repository id=\"1A\"><parameter id=\"2\">from the file</parameter>"
                    "<parameter id=\"0\">level from the file</parameter></repository>\n"
                    "</grabber_extensions>\n");
  // A new Probe is needed because the file is read during construction.
  Probe lProbe(lGrabber, 0x1A);
  EXPECT_EQ(QV_RESULT_OK, lProbe.mDescriptionResult) << qvtest::LastError(lProbe);
  EXPECT_EQ("level from the file", std::string(lProbe.GetParameterDescription(uint32_t(0)).c_str()));
  EXPECT_EQ("from the file", std::string(lProbe.GetParameterDescription(uint32_t(2)).c_str()));
  EXPECT_EQ("", std::string(lProbe.GetParameterDescription(uint32_t(1)).c_str()));
}

TEST(GrabberExtension, TheShippedFileDescribesTheCameraLinkExtension) {
  qvtest::ScopedEnv lEnv("ORVEXGIGE_ROOT", nullptr);
  QvGrabber lGrabber(false, 0);
  QvCameraLinkExtension lExtension(lGrabber, 0, 0, 1);
  EXPECT_EQ(
      "Specifies that the Corvel will assume DVAL to be active when the signal is low (as opposed to HIGH.",
      std::string(lExtension.GetParameterDescription(QvCameraLinkExtension::DATA_VALID_POLARITY).c_str()));
  // The constructor returns no result, so the extension's last error has to tell whether the file
  // loaded.
  QvErrorInfo lError;
  lExtension.GetErrorInfo(&lError);
  EXPECT_EQ(QV_RESULT_OK, lError.mResult) << lError.mMessage << ": grabber_extensions.xml did not load";
}

TEST(GrabberExtension, ADefaultBuiltCameraLinkExtensionWorksOnlyThroughLoadAndSave) {
  QvCameraLinkExtension lExtension;
  EXPECT_EQ("Camera Link", std::string(lExtension.GetName().c_str()));
  EXPECT_EQ(nullptr, lExtension.GetGrabberPointer());
  EXPECT_EQ(QV_RESULT_NOT_CONNECTED, lExtension.LoadFromGrabber());
  EXPECT_EQ("Grabber is not connected", qvtest::LastError(lExtension));
  EXPECT_EQ(QV_RESULT_NOT_CONNECTED, lExtension.SaveToGrabber());
  EXPECT_EQ(QV_RESULT_NOT_CONNECTED, lExtension.Reset());
  bool lClock = true;
  EXPECT_EQ(QV_RESULT_NOT_CONNECTED, lExtension.GetParameter(QvCameraLinkExtension::CLOCK_PRESENT, lClock));
  EXPECT_EQ(1u, lExtension.GetParameterInt(QvCameraLinkExtension::SERIAL_SELECT))
      << "the defaults are the built-in ones";

  GrabberBench lBench("127.41.20.1", {.mModule = 6});
  // Bits 16 and 21 make 0x210000, which Load must turn into the two flags checked below. Setting
  // FRAME_VALID_POLARITY and saving adds bit 22, giving 0x610000 with the first two bits kept.
  lBench.SetRegister(grabber_register::SIGNAL, 1u << 16 | 1u << 21);
  QvGrabber lGrabber(false, 0);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  // Load uses the grabber for the length of the call and then restores the former pointer, here
  // null. The grabber therefore has to be passed again to Save.
  ASSERT_EQ(QV_RESULT_OK, lExtension.Load(lGrabber)) << qvtest::LastError(lExtension);
  EXPECT_TRUE(lExtension.GetParameterBool(QvCameraLinkExtension::DATA_VALID_ENABLED));
  EXPECT_TRUE(lExtension.GetParameterBool(QvCameraLinkExtension::LINE_VALID_POLARITY));
  EXPECT_EQ(nullptr, lExtension.GetGrabberPointer()) << "Load kept the lent grabber";
  ASSERT_EQ(QV_RESULT_OK, lExtension.SetParameter(QvCameraLinkExtension::FRAME_VALID_POLARITY, true));
  ASSERT_EQ(QV_RESULT_OK, lExtension.Save(lGrabber)) << qvtest::LastError(lExtension);
  EXPECT_EQ(1u << 16 | 1u << 21 | 1u << 22, lBench.Register(grabber_register::SIGNAL));
  EXPECT_EQ(nullptr, lExtension.GetGrabberPointer()) << "Save kept the lent grabber";

  // An extension with an owner gets its owner back.
  QvGrabber lOther(false, 0);
  // lOther is never connected, so a successful Load shows that the registers were read through the
  // grabber passed in, not through the owner.
  QvCameraLinkExtension lOwned(lOther, 0, 0, 1);
  ASSERT_EQ(QV_RESULT_OK, lOwned.Load(lGrabber)) << qvtest::LastError(lOwned);
  EXPECT_EQ(&lOther, lOwned.GetGrabberPointer());
  // A Camera Link module refuses "unused" only when asked with the test-only flag.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT,
            lOwned.SetParameter(QvCameraLinkExtension::SERIAL_SELECT, int64_t(0), true));
  EXPECT_EQ("Specified serial select value is not supported!", qvtest::LastError(lOwned));
  EXPECT_EQ(QV_RESULT_OK, lOwned.SetParameter(QvCameraLinkExtension::SERIAL_SELECT, int64_t(0)));
}

}  // namespace
