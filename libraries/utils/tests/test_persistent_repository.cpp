// The persistent repository: the parameter XML against a golden file, save and load of every type,
// element names, grouping, identifiers, missing, unknown and malformed entries, Copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "QvXMLDocument.h"
#include "parameter_fixture.h"
#include "qv_test.h"
#include "temp_folder.h"

namespace {

// The folder macro has to expand to a string literal, as it is joined to the text after it at
// compile time.
const std::string kData = QV_TEST_DATA_DIR "/persistence";

// Tells the tests where the document's cursor stands. The name is returned as a std::string copy,
// since lName ends with the function.
std::string Name(const QvXMLDocument& aDocument) {
  QvString lName;
  aDocument.GetName(lName);
  return lName.c_str();
}

std::string Text(const QvParameterRepository& aRepository, uint32_t aID) {
  QvString lValue;
  EXPECT_EQ(QV_RESULT_OK, aRepository.GetParameter(aID, lValue));
  return lValue.c_str();
}

int64_t Integer(const QvParameterRepository& aRepository, uint32_t aID) {
  // Outside the ranges declared in these tests, so a failed read cannot look like a stored value.
  // The check is not fatal, so the caller goes on with it.
  int64_t lValue = -999;
  EXPECT_EQ(QV_RESULT_OK, aRepository.GetParameter(aID, lValue));
  return lValue;
}

double Floating(const QvParameterRepository& aRepository, uint32_t aID) {
  double lValue = -999;
  EXPECT_EQ(QV_RESULT_OK, aRepository.GetParameter(aID, lValue));
  return lValue;
}

// The example block: Width (0) at 100 and Mode (1) at position 1, "Fast".
std::unique_ptr<TestPersistentRepository> DemoBlock(uint32_t aID = 5) {
  auto lDemo = std::make_unique<TestPersistentRepository>("Demo Block", aID);
  lDemo->AddParameter("Width", QV_PARAMETER_INTEGER, I(0), I(10000), 0, I(0));
  // Starts at "Slow" before that text exists in the list; the texts added next take positions 0
  // and 1 in the order of the calls.
  lDemo->AddParameter("Mode", QV_PARAMETER_ENUM, 1, QvString("Slow"));
  lDemo->AddEnumParameterValue(1u, "Slow");
  lDemo->AddEnumParameterValue(1u, "Fast");
  // Both values are moved away from their defaults, 0 and "Slow", so that a load which resets a
  // parameter can be told from one that restores it.
  EXPECT_EQ(QV_RESULT_OK, lDemo->SetParameter(0u, I(100)));
  EXPECT_EQ(QV_RESULT_OK, lDemo->SetParameter(1u, "Fast"));
  return lDemo;
}

// One parameter of every kind, all persistent but Status; Serial is read-only, and its element name
// comes from "Serial/Number".
enum : uint32_t { kName, kWidth, kRepositoryGain, kEnabled, kRepositoryMode, kExposure, kPacket, kStatus, kSerial };

std::unique_ptr<TestPersistentRepository> Camera(const char* aName = "Camera", uint32_t aID = 7) {
  // The declaration order is also the order in which a load goes through the parameters. The tests
  // on failing loads rely on it: Packet Size comes after Gain, Enabled, Mode and Exposure.
  auto lCamera = std::make_unique<TestPersistentRepository>(aName, aID);
  lCamera->AddParameter("Name", QV_PARAMETER_STRING, kName, QvString("none"));
  lCamera->AddParameter("Width", QV_PARAMETER_INTEGER, I(0), I(4096), kWidth, I(640));
  lCamera->AddParameter("Gain (dB)", QV_PARAMETER_FLOATING_POINT, -10.0, 10.0, kRepositoryGain, 0.0);
  lCamera->AddParameter("Enabled", QV_PARAMETER_BOOL, I(0), I(1), kEnabled, I(0));
  lCamera->AddParameter("Mode", QV_PARAMETER_ENUM, kRepositoryMode, QvString("Off"));
  // Positions follow the order of this list: Off 0, On 1, Auto 2. Files store the position, so
  // another order would change what a saved file means.
  for (const char* lText : {"Off", "On", "Auto"}) lCamera->AddEnumParameterValue(kRepositoryMode, lText);
  lCamera->AddParameter("Exposure", QV_PARAMETER_FLOAT, 0.0, 1000.0, kExposure, 10.0);
  lCamera->AddParameter("Packet Size", QV_PARAMETER_INTEGER_7, I(0), I(9000), kPacket, I(1500));
  lCamera->AddParameter("Status", QV_PARAMETER_INTEGER, I(0), I(100), kStatus, I(0));
  lCamera->SetPersistent(kStatus, false);
  lCamera->AddParameter("Serial/Number", QV_PARAMETER_STRING, kSerial, QvString("SN-1"));
  lCamera->SetReadOnly(kSerial, true);
  return lCamera;
}

// Writes every parameter except Serial, which is read-only and would refuse. The values have to
// fit the ranges declared in Camera, for instance at most 4096 for the width and between -10 and
// 10 for the gain.
void SetCamera(QvParameterRepository& aCamera, const char* aName, int64_t aWidth, double aGain, bool aEnabled,
               const char* aMode, double aExposure, int64_t aPacket, int64_t aStatus) {
  EXPECT_EQ(QV_RESULT_OK, aCamera.SetParameter(kName, aName));
  EXPECT_EQ(QV_RESULT_OK, aCamera.SetParameter(kWidth, aWidth));
  EXPECT_EQ(QV_RESULT_OK, aCamera.SetParameter(kRepositoryGain, aGain));
  EXPECT_EQ(QV_RESULT_OK, aCamera.SetParameter(kEnabled, aEnabled));
  EXPECT_EQ(QV_RESULT_OK, aCamera.SetParameter(kRepositoryMode, aMode));
  EXPECT_EQ(QV_RESULT_OK, aCamera.SetParameter(kExposure, aExposure));
  EXPECT_EQ(QV_RESULT_OK, aCamera.SetParameter(kPacket, aPacket));
  EXPECT_EQ(QV_RESULT_OK, aCamera.SetParameter(kStatus, aStatus));
}

// A document with a root "Settings", the cursor on it.
std::unique_ptr<QvXMLDocument> NewDocument(const std::string& aFile = "unused.xml") {
  // The file name matters only to the tests that write the document out, so the others can leave
  // the default.
  auto lDocument = std::make_unique<QvXMLDocument>(aFile.c_str());
  EXPECT_EQ(QV_RESULT_OK, lDocument->CreateDocument("Settings", 1, 0));
  return lDocument;
}

// A file of one "Settings" root holding aBody, loaded.
std::unique_ptr<QvXMLDocument> LoadText(const qvtest::TempFolder& aFolder, const std::string& aBody) {
  // The file name is fixed, so a further call with the same folder overwrites the earlier file.
  // The body goes in as it is, so special characters must already be escaped.
  std::string lFile = aFolder.File("settings.xml");
  qvtest::WriteFile(lFile, "<?xml version=\"1.0\"?>\n<Settings>" + aBody + "</Settings>\n");
  auto lDocument = std::make_unique<QvXMLDocument>(lFile.c_str());
  EXPECT_EQ(QV_RESULT_OK, lDocument->LoadDocument());
  return lDocument;
}

// The camera's group as a file holds it after a save of the values below; aReplace swaps the element
// of a parameter (by element name) for another text, aDrop leaves elements out.
std::string CameraGroup(const std::map<std::string, std::string>& aReplace = {}) {
  // Identifiers run from 0 to 8 without 7, because that one is Status, which is not persistent and
  // so is not saved.
  const std::pair<std::string, std::string> lElements[] = {
      {"name", "<name id=\"0\">Left &amp; right</name>"},
      {"width", "<width id=\"1\">1024</width>"},
      {"gain_db", "<gain_db id=\"2\">2.500000</gain_db>"},
      {"enabled", "<enabled id=\"3\">true</enabled>"},
      {"mode", "<mode id=\"4\" value=\"Auto\">2</mode>"},
      {"exposure", "<exposure id=\"5\">33.250000</exposure>"},
      {"packet_size", "<packet_size id=\"6\">8000</packet_size>"},
      {"serial_number", "<serial_number id=\"8\">SN-9</serial_number>"},
  };
  std::string lGroup = "<camera id=\"7\">";
  for (const auto& [lName, lElement] : lElements) {
    // Parameters that aReplace does not mention keep their usual element. An empty replacement
    // leaves the element out altogether, and a key that matches no element name has no effect.
    auto lFound = aReplace.find(lName);
    lGroup += lFound == aReplace.end() ? lElement : lFound->second;
  }
  return lGroup + "</camera>";
}

}  // namespace

TEST(PersistentRepository, ExampleMatchesTheGoldenFile) {
  qvtest::TempFolder lFolder;
  std::string lFile = lFolder.File("demo.xml");
  auto lDocument = NewDocument(lFile);
  auto lDemo = DemoBlock();
  ASSERT_EQ(QV_RESULT_OK, lDemo->SaveToXML(*lDocument));
  // Saving moves the cursor into the group, so this checks that it is back on the root, where a
  // next repository would add its own group.
  EXPECT_EQ("Settings", Name(*lDocument));
  ASSERT_EQ(QV_RESULT_OK, lDocument->WriteToFile());
  // The whole text is compared, so indentation, the order of attributes and number formats count
  // as well. A deliberate change to the format needs a new golden file.
  EXPECT_EQ(qvtest::ReadFile(kData + "/demo_block.xml"), qvtest::ReadFile(lFile));

  // The golden file loads back into a block at its defaults.
  auto lFresh = std::make_unique<TestPersistentRepository>("Demo Block", 5);
  // Built by hand and not with DemoBlock, which already sets 100 and "Fast": with those values in
  // place, a load that did nothing would pass.
  lFresh->AddParameter("Width", QV_PARAMETER_INTEGER, I(0), I(10000), 0, I(0));
  lFresh->AddParameter("Mode", QV_PARAMETER_ENUM, 1, QvString("Slow"));
  lFresh->AddEnumParameterValue(1u, "Slow");
  lFresh->AddEnumParameterValue(1u, "Fast");
  QvXMLDocument lGolden((kData + "/demo_block.xml").c_str());
  ASSERT_EQ(QV_RESULT_OK, lGolden.LoadDocument());
  ASSERT_EQ(QV_RESULT_OK, lFresh->LoadFromXML(lGolden));
  EXPECT_EQ(100, Integer(*lFresh, 0));
  EXPECT_EQ("Fast", Text(*lFresh, 1));
  EXPECT_EQ("Settings", Name(lGolden));
}

TEST(PersistentRepository, SaveThenLoadRestoresEveryPersistentParameter) {
  qvtest::TempFolder lFolder;
  std::string lFile = lFolder.File("camera.xml");
  auto lCamera = Camera();
  // The name holds an ampersand, angle brackets and quotes, so it comes back intact only if saving
  // escapes what loading turns back.
  SetCamera(*lCamera, "Left & right <\"x\">", 1024, 2.5, true, "Auto", 33.25, 8000, 42);
  // The writes above logged lines of their own; from here on the log counts the reads made by the
  // save.
  lCamera->mLog.clear();
  {
    // The document lives in this block only, and the load further down opens a new one, so the
    // values can come from nowhere but the file.
    auto lDocument = NewDocument(lFile);
    ASSERT_EQ(QV_RESULT_OK, lCamera->SaveToXML(*lDocument));
    ASSERT_EQ(QV_RESULT_OK, lDocument->WriteToFile());
  }
  // Every saved value was read through the get hook once, the enumeration too; Status was not saved.
  EXPECT_EQ(8u, lCamera->mLog.size());
  // Nine parameters less Status make the eight reads counted above. Serial is among them: being
  // read-only keeps it from being loaded, not from being saved.
  EXPECT_EQ(std::string::npos, qvtest::ReadFile(lFile).find("status"));
  EXPECT_NE(std::string::npos, qvtest::ReadFile(lFile).find("<serial_number id=\"8\">SN-1</serial_number>"));

  // Each value now differs from the saved one, so a parameter that the load skipped would be
  // noticed.
  SetCamera(*lCamera, "other", 1, -1.0, false, "Off", 1.0, 2, 3);
  // Unlocked just long enough to store a text other than the saved "SN-1". If the load wrote
  // Serial after all, "SN-3" would be gone.
  lCamera->SetReadOnly(kSerial, false);
  lCamera->SetParameter(kSerial, "SN-3");
  lCamera->SetReadOnly(kSerial, true);
  lCamera->mLog.clear();
  QvXMLDocument lDocument(lFile.c_str());
  ASSERT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
  ASSERT_EQ(QV_RESULT_OK, lCamera->LoadFromXML(lDocument));
  EXPECT_EQ("Settings", Name(lDocument));

  EXPECT_EQ("Left & right <\"x\">", Text(*lCamera, kName));
  EXPECT_EQ(1024, Integer(*lCamera, kWidth));
  // 2.5 and 33.25 are exact in binary and fit in the six decimals that are written, so they return
  // without rounding.
  EXPECT_EQ(2.5, Floating(*lCamera, kRepositoryGain));
  EXPECT_EQ(1, Integer(*lCamera, kEnabled));
  EXPECT_EQ("Auto", Text(*lCamera, kRepositoryMode));
  EXPECT_EQ(33.25, Floating(*lCamera, kExposure));
  EXPECT_EQ(8000, Integer(*lCamera, kPacket));
  // Neither the non-persistent nor the read-only parameter was loaded.
  EXPECT_EQ(3, Integer(*lCamera, kStatus));
  EXPECT_EQ("SN-3", Text(*lCamera, kSerial));
  // Loading wrote through the set hook, once per loaded parameter.
  int lSets = 0;
  for (const std::string& lLine : lCamera->mLog) lSets += lLine.rfind("hook set", 0) == 0;
  // Nine parameters, less Status, which is not persistent, and Serial, which is read-only. A load
  // therefore has the same effects as ordinary writes, hooks included.
  EXPECT_EQ(7, lSets);
}

TEST(PersistentRepository, NamesBecomeElementNames) {
  struct Case {
    const char* mName;
    const char* mElement;  // null: the name fails
  };
  // Capitals become small letters, blanks and both slashes become underscores, parentheses are
  // dropped and a colon stays, so "Size (X)" gives "size_x". The first two bytes of the fourth
  // name form one valid UTF-8 character, while the single byte at the end of the last name does
  // not.
  const Case lCases[] = {
      {"Size (X)", "size_x"},
      {"Path\\To/File Name", "path_to_file_name"},
      {"Mode:Fast", "mode:fast"},
      {"\xc3\x84nderung", "\xc3\x84nderung"},  // only A to Z are lowered
      {"A#B", nullptr},
      {"A&B", nullptr},
      {"A\rB", nullptr},
      {"A\nB", nullptr},
      // Converted, but no element name: such a file could not be read back.
      {"2D Mode", nullptr},
      {"Gain <dB>", nullptr},
      {"Exposure [us]", nullptr},
      {"caf\xe9", nullptr},
  };
  for (const Case& lCase : lCases) {
    SCOPED_TRACE(lCase.mName);
    TestPersistentRepository lRepository("Names", 1);
    ASSERT_EQ(QV_RESULT_OK, lRepository.AddParameter(lCase.mName, QV_PARAMETER_INTEGER, I(0), I(9), 4, I(3)));
    auto lDocument = NewDocument();
    if (lCase.mElement != nullptr) {
      ASSERT_EQ(QV_RESULT_OK, lRepository.SaveToXML(*lDocument));
      // The repository's own name is converted by the same rules: "Names" with identifier 1
      // becomes the group "names".
      ASSERT_EQ(QV_RESULT_OK, lDocument->GotoElement("names", "id", "1"));
      EXPECT_EQ(QV_RESULT_OK, lDocument->GotoElement(lCase.mElement, "id", "4"));
      continue;
    }
    // The message quotes the name as it was declared, not the converted form, so that it can be
    // found in the code that declares it.
    std::string lMessage = std::string("Parameter name (\"") + lCase.mName +
                           "\") could not be converted to a XML friendly name!";
    ExpectFailure(lRepository, lRepository.SaveToXML(*lDocument), QV_RESULT_INVALID_ARGUMENT, lMessage);
    // The failure comes before the group element is created, so the document is still empty.
    EXPECT_FALSE(lDocument->HasChildElements());
    // The document holds no group, yet the load complains about the name and not about a missing
    // element: names are checked before the document is searched.
    ExpectFailure(lRepository, lRepository.LoadFromXML(*lDocument), QV_RESULT_INVALID_ARGUMENT, lMessage);
  }
}

TEST(PersistentRepository, BadNameFailsBeforeTheDocumentChanges) {
  auto lDocument = NewDocument();
  auto lCamera = Camera();
  ASSERT_EQ(QV_RESULT_OK, lCamera->SaveToXML(*lDocument));

  // Even a non-persistent parameter with '&' fails every save and load, and the earlier group stays.
  lCamera->AddParameter("Temp & Fan", QV_PARAMETER_INTEGER, I(0), I(9), 20, I(0));
  // Not persistent, so it would not be written anyway; its name is still converted, and the
  // ampersand fails the whole call.
  lCamera->SetPersistent(20, false);
  const char* lMessage = "Parameter name (\"Temp & Fan\") could not be converted to a XML friendly name!";
  ExpectFailure(*lCamera, lCamera->SaveToXML(*lDocument), QV_RESULT_INVALID_ARGUMENT, lMessage);
  ExpectFailure(*lCamera, lCamera->LoadFromXML(*lDocument), QV_RESULT_INVALID_ARGUMENT, lMessage);
  // After both failures the cursor stands on the root and the group of the first save can still be
  // found, so a name that fails costs no data saved earlier.
  EXPECT_EQ("Settings", Name(*lDocument));
  ASSERT_EQ(QV_RESULT_OK, lDocument->GotoElement("camera", "id", "7"));
  EXPECT_EQ(QV_RESULT_OK, lDocument->GotoElement("width", "id", "1"));

  // A non-persistent parameter only needs a name that converts.
  auto lOther = Camera();
  // The blank and the brackets do not stop the conversion, but the result starts with a digit and
  // cannot be an element name. That passes only because no element is written for this parameter.
  lOther->AddParameter("2D [status]", QV_PARAMETER_INTEGER, I(0), I(9), 20, I(0));
  lOther->SetPersistent(20, false);
  EXPECT_EQ(QV_RESULT_OK, lOther->SaveToXML(*NewDocument()));

  // The repository's name: checked even with grouping off, as an element name only with grouping on.
  auto lHash = Camera("Camera #2");
  // No element would carry the repository's name now, but the '#' cannot be converted, and that is
  // checked regardless of grouping.
  lHash->GroupParametersInXML(false);
  ExpectFailure(*lHash, lHash->SaveToXML(*NewDocument()), QV_RESULT_INVALID_ARGUMENT,
                "Repository name (\"Camera #2\") could not be converted to a XML friendly name!");
  auto lDigit = Camera("2nd Camera");
  ExpectFailure(*lDigit, lDigit->SaveToXML(*NewDocument()), QV_RESULT_INVALID_ARGUMENT,
                "Repository name (\"2nd Camera\") could not be converted to a XML friendly name!");
  // "2nd Camera" converts, and only its leading digit rules it out as an element name. Without a
  // group that no longer matters, and the same repository can be saved.
  lDigit->GroupParametersInXML(false);
  EXPECT_EQ(QV_RESULT_OK, lDigit->SaveToXML(*NewDocument()));
}

TEST(PersistentRepository, GroupElementsAndIdentifiers) {
  auto lDocument = NewDocument();
  auto lDemo = DemoBlock();
  auto lSibling = DemoBlock(6);
  // Both blocks share the name "Demo Block", so only the identifier separates their groups. The
  // one with 6 is saved first to show that the saves of 5 leave it alone.
  ASSERT_EQ(QV_RESULT_OK, lSibling->SaveToXML(*lDocument));
  ASSERT_EQ(QV_RESULT_OK, lDemo->SaveToXML(*lDocument));
  ASSERT_EQ(QV_RESULT_OK, lDemo->SaveToXML(*lDocument));
  // One group of identifier 5 after two saves; the one of identifier 6 is kept.
  ASSERT_EQ(QV_RESULT_OK, lDocument->GotoFirstChild());
  uint32_t lFirstID = 0;
  EXPECT_EQ(QV_RESULT_OK, lDocument->GetAttribute("id", lFirstID));
  EXPECT_EQ(6u, lFirstID);
  // Moves from the group of 6 to the one of 5. The search for "width" then goes down into it, so
  // the cursor has to climb back before the next step can show that no third group follows.
  ASSERT_EQ(QV_RESULT_OK, lDocument->GotoNextElement());
  EXPECT_EQ(QV_RESULT_OK, lDocument->GotoElement("width", "id", "0"));
  EXPECT_EQ(QV_RESULT_OK, lDocument->GotoParentElement());
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lDocument->GotoNextElement());
  ASSERT_EQ(QV_RESULT_OK, lDocument->GotoParentElement());

  // Identifier 13 writes no "id" and is found by name alone; 0xFFFFFFFF is written in decimal.
  auto lUnnumbered = DemoBlock(13);
  auto lHighest = DemoBlock(0xFFFFFFFF);
  auto lPlain = NewDocument();
  ASSERT_EQ(QV_RESULT_OK, lUnnumbered->SaveToXML(*lPlain));
  ASSERT_EQ(QV_RESULT_OK, lPlain->GotoElement("demo_block"));
  QvString lID;
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lPlain->GetAttribute("id", lID));
  // An identifier put in by hand that matches nothing. The load below still finds the group, so
  // for this repository the "id" attribute is not compared.
  ASSERT_EQ(QV_RESULT_OK, lPlain->SetAttribute("id", "99"));
  ASSERT_EQ(QV_RESULT_OK, lPlain->GotoParentElement());
  // Moves the width away from the saved 100, so that the check after the load proves that the file
  // was read.
  lUnnumbered->SetParameter(0u, I(1));
  ASSERT_EQ(QV_RESULT_OK, lUnnumbered->LoadFromXML(*lPlain));
  EXPECT_EQ(100, Integer(*lUnnumbered, 0));
  ASSERT_EQ(QV_RESULT_OK, lHighest->SaveToXML(*lPlain));
  // Two "demo_block" groups are in the document by now, so the identifier has to pick the right
  // one. As a signed number it would have been written as -1.
  EXPECT_EQ(QV_RESULT_OK, lPlain->GotoElement("demo_block", "id", "4294967295"));
}

TEST(PersistentRepository, UngroupedSavesAddElementsAndTheFirstIsLoaded) {
  auto lDocument = NewDocument();
  auto lDemo = DemoBlock();
  lDemo->GroupParametersInXML(false);
  EXPECT_FALSE(lDemo->ParametersAreGroupedInXML());
  ASSERT_EQ(QV_RESULT_OK, lDemo->SaveToXML(*lDocument));
  // The second save differs from the first, which makes it possible to tell below which of the two
  // "width" elements was loaded.
  lDemo->SetParameter(0u, I(200));
  ASSERT_EQ(QV_RESULT_OK, lDemo->SaveToXML(*lDocument));
  // width, mode, width, mode straight below the root.
  ASSERT_EQ(QV_RESULT_OK, lDocument->GotoLastChild());
  EXPECT_EQ("mode", Name(*lDocument));
  ASSERT_EQ(QV_RESULT_OK, lDocument->GotoPreviousElement());
  ASSERT_EQ(QV_RESULT_OK, lDocument->GotoPreviousElement());
  ASSERT_EQ(QV_RESULT_OK, lDocument->GotoPreviousElement());
  EXPECT_EQ("width", Name(*lDocument));
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lDocument->GotoPreviousElement());
  ASSERT_EQ(QV_RESULT_OK, lDocument->GotoParentElement());
  ASSERT_EQ(QV_RESULT_OK, lDemo->LoadFromXML(*lDocument));
  // The block held 200 before the load, so 100 comes from the first "width". Saving again without
  // a group therefore does not update what a load returns.
  EXPECT_EQ(100, Integer(*lDemo, 0));
}

TEST(PersistentRepository, WithoutPersistentParametersNothingIsTouched) {
  auto lDemo = DemoBlock();
  // With both parameters excluded there is nothing to save or load, and the calls return before
  // they reach the document. Not even an empty group is added.
  lDemo->SetPersistent(0u, false);
  lDemo->SetPersistent(1u, false);
  auto lDocument = NewDocument();
  EXPECT_EQ(QV_RESULT_OK, lDemo->SaveToXML(*lDocument));
  EXPECT_FALSE(lDocument->HasChildElements());
  // Not even a document without a tree is looked at.
  qvtest::ResetAssertions();
  QvXMLDocument lEmpty("none.xml");
  EXPECT_EQ(QV_RESULT_OK, lDemo->LoadFromXML(lEmpty));
  // The document was neither created nor loaded. The success and the count of zero together show
  // that the load made no use of it.
  EXPECT_EQ(0, qvtest::Assertions().mCount);
}

TEST(PersistentRepository, UnknownEntriesAreIgnored) {
  qvtest::TempFolder lFolder;
  // Names and identifiers have to match together: the group with identifier 8 is passed over
  // although it comes first, and so is the "width" with identifier 2. The order inside the group
  // does not matter, since "width" comes after "mode" here but is declared before it.
  auto lDocument = LoadText(lFolder,
                            "<!-- saved by hand -->"
                            "<camera id=\"8\"><width id=\"1\">1</width></camera>"
                            "<camera id=\"7\">"
                            "  <lens id=\"30\">unknown parameter</lens>"
                            "  <width id=\"2\">2</width>"  // right name, another identifier
                            "  <status id=\"7\">55</status>"
                            "  <serial_number id=\"8\">SN-7</serial_number>"
                            "  <mode id=\"4\" value=\"Off\" extra=\"x\">1</mode>"
                            "  <width id=\"1\" unit=\"pixel\">800<!-- a comment --></width>"
                            "</camera>");
  auto lCamera = Camera();
  // The values differ from the defaults wherever the file has no element, so the resets can be
  // seen: Packet Size, for instance, has to go from 2 to 1500.
  SetCamera(*lCamera, "kept?", 1, 1.0, true, "Off", 1.0, 2, 3);
  ASSERT_EQ(QV_RESULT_OK, lCamera->LoadFromXML(*lDocument));
  EXPECT_EQ(800, Integer(*lCamera, kWidth));
  EXPECT_EQ("On", Text(*lCamera, kRepositoryMode));  // the position counts, not the "value" text
  EXPECT_EQ(3, Integer(*lCamera, kStatus));
  // The file offers "SN-7", but a read-only parameter is left as it is. It is not reset to its
  // default either, as that would be a write too.
  EXPECT_EQ("SN-1", Text(*lCamera, kSerial));
  // Missing elements of non-mandatory parameters give their defaults.
  EXPECT_EQ("none", Text(*lCamera, kName));
  EXPECT_EQ(0.0, Floating(*lCamera, kRepositoryGain));
  EXPECT_EQ(0, Integer(*lCamera, kEnabled));
  EXPECT_EQ(10.0, Floating(*lCamera, kExposure));
  EXPECT_EQ(1500, Integer(*lCamera, kPacket));
}

TEST(PersistentRepository, MissingEntries) {
  qvtest::TempFolder lFolder;
  auto lCamera = Camera();
  // Identifier 70 begins with the 7 being looked for, so this also shows that the whole number is
  // compared. A missing group is a failure, unlike a missing element inside it.
  ExpectFailure(*lCamera, lCamera->LoadFromXML(*LoadText(lFolder, "<camera id=\"70\"/>")),
                QV_RESULT_NOT_FOUND, "Element \"camera\" does not exists.");

  // A missing element of a non-mandatory parameter resets it through the set hook; of a mandatory
  // one it stops the load there.
  lCamera->SetMandatory(kPacket, true);
  SetCamera(*lCamera, "x", 1, 1.0, true, "On", 1.0, 2, 3);
  lCamera->mLog.clear();
  // An empty replacement leaves the element out, so the group lacks one optional and one mandatory
  // entry.
  auto lDocument = LoadText(lFolder, CameraGroup({{"gain_db", ""}, {"packet_size", ""}}));
  ExpectFailure(*lCamera, lCamera->LoadFromXML(*lDocument), QV_RESULT_NOT_FOUND,
                "Element \"packet_size\" does not exists.");
  EXPECT_EQ(0.0, Floating(*lCamera, kRepositoryGain));
  // The reset to the default of 0.0 appears in the log like any other write, so code in the hook
  // is told of it.
  EXPECT_NE(std::find(lCamera->mLog.begin(), lCamera->mLog.end(),
                      TestPersistentRepository::Line("hook set", "Gain (dB)", false, "", 0, 0.0)),
            lCamera->mLog.end());
  // Exposure is declared before Packet Size and was already loaded when the load stopped. A failed
  // load is not rolled back, so the repository can hold a mix of old and new values.
  EXPECT_EQ(33.25, Floating(*lCamera, kExposure));
  EXPECT_EQ(2, Integer(*lCamera, kPacket));
  EXPECT_EQ("Settings", Name(*lDocument));
}

TEST(PersistentRepository, MalformedValuesStopTheLoadAndLoseNothingElse) {
  struct Case {
    const char* mElement;
    const char* mReplacement;
    QvResult mCode;
    const char* mMessage;
  };
  // Besides the "true" that saving writes, booleans accept 1 and 0, and other spellings or
  // capitals fail. Integers take no hexadecimal form, and doubles neither exponents nor "nan". A
  // width of 5000 parses well and is refused only by the range. For "mode" the number decides, so
  // a "value" text that disagrees is no error.
  const Case lCases[] = {
      {"enabled", "<enabled id=\"3\">yes</enabled>", 18, "Element \"enabled\" must be a Boolean value."},
      {"enabled", "<enabled id=\"3\">TRUE</enabled>", 18, "Element \"enabled\" must be a Boolean value."},
      {"enabled", "<enabled id=\"3\">1</enabled>", 0, ""},
      {"enabled", "<enabled id=\"3\">0</enabled>", 0, ""},
      {"width", "<width id=\"1\">5000</width>", 18,
       "Value 5000 does not fit in the range of 0-4096 for property Width"},
      {"width", "<width id=\"1\">0x10</width>", 18, "Element \"width\" must be a 64-bits integer."},
      {"gain_db", "<gain_db id=\"2\">1e3</gain_db>", 18,
       "Element \"gain_db\" must be a double floating point value."},
      {"gain_db", "<gain_db id=\"2\">nan</gain_db>", 18,
       "Element \"gain_db\" must be a double floating point value."},
      {"mode", "<mode id=\"4\" value=\"On\">2</mode>", 0, ""},
      {"mode", "<mode id=\"4\" value=\"Auto\">3</mode>", 18,
       "Value 3 does not fit in the range of 0-2 for property Mode"},
      {"mode", "<mode id=\"4\" value=\"Auto\">Auto</mode>", 18,
       "Element \"mode\" must be a 64-bits integer."},
  };
  qvtest::TempFolder lFolder;
  for (const Case& lCase : lCases) {
    SCOPED_TRACE(lCase.mReplacement);
    // A second repository saved after the first one in the same element.
    auto lDocument = LoadText(lFolder, CameraGroup({{lCase.mElement, lCase.mReplacement}}) +
                                           "<demo_block id=\"5\"><width id=\"0\">77</width></demo_block>");
    auto lCamera = Camera();
    // Packet Size starts at 2 while the file has 8000, and it comes after every parameter changed
    // in the table. It therefore shows whether a load went through or stopped early.
    SetCamera(*lCamera, "x", 1, 1.0, false, "On", 1.0, 2, 3);
    QvResult lResult = lCamera->LoadFromXML(*lDocument);
    if (lCase.mCode == QV_RESULT_OK) {
      EXPECT_EQ(QV_RESULT_OK, lResult) << Message(*lCamera);
      EXPECT_EQ(8000, Integer(*lCamera, kPacket));
    } else {
      ExpectFailure(*lCamera, lResult, lCase.mCode, lCase.mMessage);
      // The parameters after the failing one keep their values.
      EXPECT_EQ(2, Integer(*lCamera, kPacket));
    }
    // Those before it were loaded.
    EXPECT_EQ("Left & right", Text(*lCamera, kName));
    // The cursor is back on the element the load started from: the next repository still loads.
    EXPECT_EQ("Settings", Name(*lDocument));
    // DemoBlock starts with a width of 100, so 77 can come only from the group behind the
    // camera's. One damaged repository does not stop the others in the same document from loading.
    auto lDemo = DemoBlock();
    EXPECT_EQ(QV_RESULT_OK, lDemo->LoadFromXML(*lDocument));
    EXPECT_EQ(77, Integer(*lDemo, 0));
  }
}

TEST(PersistentRepository, RefusalsOfHooksAreFailures) {
  // A hook that refuses without recording anything: the code comes back all the same.
  auto lDocument = NewDocument();
  auto lCamera = Camera();
  lCamera->mGetResult = 7;
  // Compared directly, as the hook records no error of its own. A save that looked only at the
  // error information would report success here.
  EXPECT_EQ(7u, lCamera->SaveToXML(*lDocument));
  lCamera->mGetResult = 0;
  // A new document, so that whatever the refused save left in the first one plays no part in the
  // load.
  auto lFresh = NewDocument();
  ASSERT_EQ(QV_RESULT_OK, lCamera->SaveToXML(*lFresh));
  lCamera->mSetResult = 9;
  EXPECT_EQ(9u, lCamera->LoadFromXML(*lFresh));

  // A text that XML cannot hold is refused instead of making the file unreadable.
  auto lControl = Camera();
  // XML 1.0 does not allow this control character, not even in escaped form, so there is no way to
  // write it. The parameter itself accepts the text, and the failure comes only with the save.
  lControl->SetParameter(kName, "bell\a");
  ExpectFailure(*lControl, lControl->SaveToXML(*NewDocument()), QV_RESULT_INVALID_ARGUMENT,
                "Value of parameter (\"Name\") cannot be written to XML!");
  // A single 0xE9 byte is not valid UTF-8, so this text fails for its encoding and not for a
  // forbidden character.
  lControl->SetParameter(kName, "caf\xe9");
  ExpectFailure(*lControl, lControl->SaveToXML(*NewDocument()), QV_RESULT_INVALID_ARGUMENT,
                "Value of parameter (\"Name\") cannot be written to XML!");
}

TEST(PersistentRepository, CopyCarriesValuesAndTheGroupingFlag) {
  auto lSource = DemoBlock();
  lSource->GroupParametersInXML(false);
  auto lTarget = DemoBlock();
  // Moves the width away from the 100 that both blocks start with, since otherwise a copy that did
  // nothing would pass.
  lTarget->SetParameter(0u, I(1));
  // The target comes first and the source second. Turned round, the source would receive the 1 and
  // the target would keep it.
  EXPECT_EQ(QV_RESULT_OK, QvPersistentRepository::Copy(*lTarget, *lSource));
  EXPECT_EQ(100, Integer(*lTarget, 0));
  EXPECT_FALSE(lTarget->ParametersAreGroupedInXML());
}
