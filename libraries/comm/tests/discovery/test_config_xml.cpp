// The configuration XML: the golden file, round trips, older layouts, shared files, malformed files.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <utility>
#include <string>

#include "QvAdapterID.h"
#include "QvXMLDocument.h"
#include "config_fixture.h"
#include "qv_test.h"
#include "temp_folder.h"
#include "xml_test_support.h"

using namespace configtest;
using xmltest::Children;
using xmltest::Edit;
using xmltest::Name;

namespace {

// The macro has to expand to a string literal, because it is joined to "/config" by literal
// concatenation. There is no trailing slash, so callers add "/" before the file name.
const std::string kConfigXmlData = QV_TEST_DATA_DIR "/config";

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function that returns void.
// A failed load is therefore reported with the file name and the document is still handed to the
// caller, who owns it. The document stays tied to aFile and WriteToFile takes no path, so tests
// that write back must load from a temporary folder and not from the data folder.
std::unique_ptr<QvXMLDocument> Load(const std::string& aFile) {
  auto lDocument = std::make_unique<QvXMLDocument>(aFile.c_str());
  EXPECT_EQ(QV_RESULT_OK, lDocument->LoadDocument()) << aFile;
  return lDocument;
}

// A copy of a data file in the folder, loaded, so that a test may write it back.
std::unique_ptr<QvXMLDocument> LoadCopy(const qvtest::TempFolder& aFolder, const std::string& aName) {
  // The copy keeps the name of the data file, so a test can reopen what it wrote with
  // aFolder.File(aName).
  std::string lFile = aFolder.File(aName);
  qvtest::WriteFile(lFile, qvtest::ReadFile(kConfigXmlData + "/" + aName));
  return Load(lFile);
}

// The oldest layout for one camera.
const std::string kOlderCamera =
    "<camera name=\"Bad\" type=\"t\" mac=\"00:11:22:33:44:99\"><connectivity><mode>MODE_UDP</mode>"
    "<packet_size>1440</packet_size><timeouts><answer>500</answer><first_packet>0</first_packet>"
    "<packet>500</packet><request>5000</request></timeouts><hearbeat><interval>1000</interval>"
    "<expiration>2000</expiration></hearbeat><data_sending_mode><mode>unicast</mode><master>true</master>"
    "<address></address></data_sending_mode></connectivity></camera>";

// The current layout for one camera: the mandatory parameters and a few more.
const std::string kCurrentCamera =
    "<camera name=\"Bad\" type=\"t\" mac=\"00:11:22:33:44:99\"><connectivity>"
    "<packet_size id=\"6\">1440</packet_size><access_mode id=\"8\">1</access_mode>"
    "<adapter_id id=\"9\"></adapter_id><ip_address id=\"10\">[10.1.1.1]</ip_address>"
    "<mac_address id=\"11\">00:11:22:33:44:99</mac_address>"
    "<data_sending_mode id=\"16\" value=\"Unicast\">0</data_sending_mode></connectivity></camera>";

// Wraps aBody in a configuration element without escaping it, so aBody must already be well-formed
// XML. A null aVersion leaves the version attribute out altogether, which differs from an empty
// one. For example, "2.2" with an empty body gives a root with version="2.2" and no children.
std::string File(const char* aVersion, const std::string& aBody) {
  std::string lVersion = aVersion != nullptr ? std::string(" version=\"") + aVersion + "\"" : "";
  return "<?xml version=\"1.0\"?>\n<configuration" + lVersion + ">" + aBody + "</configuration>\n";
}

}  // namespace

// Goes from memory to file, from the golden file to memory, and back to a file, so a change in
// either the writer or the reader shows up. The golden text is compared whole, which also pins
// element order and number formatting.
TEST(ConfigXML, WritesTheGoldenFileAndReadsItBack) {
  qvtest::TempFolder lFolder;
  std::string lFile = lFolder.File("config.xml");
  QvConfig lConfig;
  AddExamples(lConfig);
  // Makes the first device current, so the checks after the save have a known position to compare
  // with: index 0 and the values of the left device.
  ASSERT_EQ(QV_RESULT_OK, lConfig.GoFirst());
  {
    // The block ends the document's life before the file it wrote is read for the comparison.
    QvXMLDocument lDocument(lFile.c_str());
    ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("configuration", 1, 0));
    ASSERT_EQ(QV_RESULT_OK, lConfig.SaveToXML(lDocument));
    // Saving has to return the document to its root element. A later save, load or element search
    // on the same document starts from the current element.
    EXPECT_EQ("configuration", Name(lDocument));
    ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
  }
  EXPECT_EQ(qvtest::ReadFile(kConfigXmlData + "/golden.xml"), qvtest::ReadFile(lFile));
  // Saving leaves the configuration as it was.
  EXPECT_EQ(0, Int(lConfig, ENTRY_CURRENT_INDEX));
  EXPECT_EQ(LeftValues(), Values(lConfig));

  // Every field of both devices comes back; none is current after a load.
  QvConfig lLoaded;
  auto lGolden = Load(kConfigXmlData + "/golden.xml");
  ASSERT_EQ(QV_RESULT_OK, lLoaded.LoadFromXML(*lGolden)) << LastMessage(lLoaded);
  EXPECT_EQ("configuration", Name(*lGolden));
  // The snapshot gathers the count, the current index, the values seen while no device is current,
  // and the values of each device. With index -1 the mirrored values are the defaults with an
  // empty name.
  Snapshot lSnapshot = Take(lLoaded);
  EXPECT_EQ(2, lSnapshot.mCount);
  EXPECT_EQ(-1, lSnapshot.mIndex);
  EXPECT_EQ(DefaultValues(""), lSnapshot.mMirror);
  ASSERT_EQ(2u, lSnapshot.mDevices.size());
  EXPECT_EQ(LeftValues(), lSnapshot.mDevices[0]);
  // The ampersand in this name has to be escaped in the file and restored on load, so the name
  // tests both directions.
  EXPECT_EQ(DefaultValues("Right & Co"), lSnapshot.mDevices[1]);
  // From no device, the next one is the first.
  EXPECT_EQ(QV_RESULT_NO_MORE_ITEM, lLoaded.GoPrevious());
  // Stepping forward from index -1 lands on index 0, while stepping back from there has just
  // failed with QV_RESULT_NO_MORE_ITEM.
  ASSERT_EQ(QV_RESULT_OK, lLoaded.GoNext());
  EXPECT_EQ(LeftValues(), Values(lLoaded));
  ASSERT_EQ(QV_RESULT_OK, lLoaded.FindDeviceByName("Right & Co"));
  EXPECT_EQ(1, Int(lLoaded, ENTRY_CURRENT_INDEX));

  // Saved again, over the file it came from: the same bytes.
  std::string lAgain = lFolder.File("again.xml");
  // Works on a copy, since WriteToFile would otherwise overwrite the golden file itself.
  qvtest::WriteFile(lAgain, qvtest::ReadFile(kConfigXmlData + "/golden.xml"));
  auto lDocument = Load(lAgain);
  ASSERT_EQ(QV_RESULT_OK, lLoaded.SaveToXML(*lDocument));
  // A second save into the same document, this time with the optional flag set, must neither add
  // the two cameras again nor change the text.
  ASSERT_EQ(QV_RESULT_OK, lLoaded.SaveToXML(*lDocument, true));
  ASSERT_EQ(QV_RESULT_OK, lDocument->WriteToFile());
  EXPECT_EQ(qvtest::ReadFile(kConfigXmlData + "/golden.xml"), qvtest::ReadFile(lAgain));
}

TEST(ConfigXML, SavingIntoASharedFileKeepsWhatIsNotAStaleDevice) {
  qvtest::TempFolder lFolder;
  auto lDocument = LoadCopy(lFolder, "shared.xml");
  QvConfig lConfig;
  // Sets just the name of each device, so all other values stay at their defaults. That is why
  // DefaultValues("A") and DefaultValues("B") describe the loaded devices at the end.
  for (const char* lName : {"A", "B"}) {
    ASSERT_EQ(QV_RESULT_OK, lConfig.AddDevice());
    ASSERT_EQ(QV_RESULT_OK, lConfig.SetParameter(ENTRY_DEVICE_NAME, lName));
  }
  ASSERT_EQ(QV_RESULT_OK, lConfig.SaveToXML(*lDocument));
  ASSERT_EQ(QV_RESULT_OK, lDocument->WriteToFile());

  // Read back from the file: camera C is gone, A kept its place and its settings, B came last.
  auto lWritten = Load(lFolder.File("shared.xml"));
  double lVersion = 0;
  ASSERT_EQ(QV_RESULT_OK, lWritten->GetVersion(lVersion));
  EXPECT_DOUBLE_EQ(2.002, lVersion);
  // The camera without a bracketed name is not treated as a stale device and survives, as do the
  // two elements that are not cameras. Camera A stands before B because its existing element was
  // reused, while B had to be appended.
  EXPECT_EQ("application[viewer] camera_module[X] camera camera[A] camera[B]", Children(*lWritten));
  ASSERT_EQ(QV_RESULT_OK, lWritten->GotoElement("application"));
  EXPECT_EQ("window", Children(*lWritten));
  // GotoElement moves the document down into the element it finds. Each visit must be undone with
  // GotoParentElement, or the next search would look among the wrong children.
  ASSERT_EQ(QV_RESULT_OK, lWritten->GotoParentElement());
  ASSERT_EQ(QV_RESULT_OK, lWritten->GotoElement("camera_module"));
  QvString lText;
  ASSERT_EQ(QV_RESULT_OK, lWritten->GetValue(lText));
  EXPECT_EQ(QvString("enabled"), lText);
  ASSERT_EQ(QV_RESULT_OK, lWritten->GotoParentElement());
  // Without an attribute to match, the search stops at the first camera, which is the unnamed one.
  // Its "note" child shows that the save left its content alone.
  ASSERT_EQ(QV_RESULT_OK, lWritten->GotoElement("camera"));
  EXPECT_EQ("note", Children(*lWritten));
  ASSERT_EQ(QV_RESULT_OK, lWritten->GotoParentElement());
  // Matching on the name attribute is needed here to get past the unnamed camera.
  ASSERT_EQ(QV_RESULT_OK, lWritten->GotoElement("camera", "name", "A"));
  // Only the content of "connectivity" is rewritten: "camera_settings" beside it is kept, while
  // "old" inside it is gone.
  EXPECT_EQ("camera_settings connectivity", Children(*lWritten));
  ASSERT_EQ(QV_RESULT_OK, lWritten->GotoElement("connectivity"));
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lWritten->GotoElement("old"));
  // The failed search for "old" did not move the document, so two steps up are needed: from
  // "connectivity" to the camera, then to the root that LoadFromXML reads from.
  ASSERT_EQ(QV_RESULT_OK, lWritten->GotoParentElement());
  ASSERT_EQ(QV_RESULT_OK, lWritten->GotoParentElement());

  // The file loads the two devices and nothing else.
  QvConfig lLoaded;
  ASSERT_EQ(QV_RESULT_OK, lLoaded.LoadFromXML(*lWritten)) << LastMessage(lLoaded);
  Snapshot lSnapshot = Take(lLoaded);
  ASSERT_EQ(2u, lSnapshot.mDevices.size());
  EXPECT_EQ(DefaultValues("A"), lSnapshot.mDevices[0]);
  EXPECT_EQ(DefaultValues("B"), lSnapshot.mDevices[1]);
}

TEST(ConfigXML, DevicesSharingANameKeepTheirOwnElements) {
  qvtest::TempFolder lFolder;
  std::string lFile = lFolder.File("same.xml");
  QvConfig lConfig;
  // The packet size is what tells the two devices apart, since their names are equal. Both values
  // are multiples of 32, as the configuration requires: 1024 is 32 times 32 and 2048 is 64 times
  // 32.
  for (int64_t lSize : {1024, 2048}) {
    ASSERT_EQ(QV_RESULT_OK, lConfig.AddDevice());
    ASSERT_EQ(QV_RESULT_OK, lConfig.SetParameter(ENTRY_DEVICE_NAME, "Same"));
    ASSERT_EQ(QV_RESULT_OK, lConfig.SetParameter(ENTRY_PACKET_SIZE, lSize));
  }
  QvXMLDocument lDocument(lFile.c_str());
  ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("configuration", 1, 0));
  ASSERT_EQ(QV_RESULT_OK, lConfig.SaveToXML(lDocument));
  QvConfig lLoaded;
  ASSERT_EQ(QV_RESULT_OK, lLoaded.LoadFromXML(lDocument));
  // Compares the devices and not whole snapshots, because a load leaves no device current while
  // lConfig still has one.
  EXPECT_EQ(Take(lConfig).mDevices, Take(lLoaded).mDevices);

  // One of them deleted: its element goes as well.
  ASSERT_EQ(QV_RESULT_OK, lConfig.GoFirst());
  // Removes the device with packet size 1024. The document still holds two cameras named "Same",
  // so the next save must drop one and leave the values of the 2048 device in the other.
  ASSERT_EQ(QV_RESULT_OK, lConfig.DeleteDevice());
  ASSERT_EQ(QV_RESULT_OK, lConfig.SaveToXML(lDocument));
  EXPECT_EQ("camera[Same]", Children(lDocument));
  ASSERT_EQ(QV_RESULT_OK, lLoaded.LoadFromXML(lDocument));
  EXPECT_EQ(Take(lConfig).mDevices, Take(lLoaded).mDevices);
}

TEST(ConfigXML, OlderLayoutsLoad) {
  QvConfig lConfig;
  // The two example devices are there to be replaced: one device after the load shows that loading
  // does not append.
  AddExamples(lConfig);
  auto lFull = Load(kConfigXmlData + "/older_full.xml");
  ASSERT_EQ(QV_RESULT_OK, lConfig.LoadFromXML(*lFull)) << LastMessage(lConfig);
  Snapshot lSnapshot = Take(lConfig);
  ASSERT_EQ(1u, lSnapshot.mDevices.size());
  DeviceValues lLeft = LeftValues();
  // The values array starts at ENTRY_ANSWER_TIMEOUT, so a parameter's slot is its identifier minus
  // that one. The MAC address slot is 9, for instance. The two slots changed here are where this
  // file differs from LeftValues; the address keeps its dashes as written instead of being turned
  // into colons.
  lLeft.mValues[ENTRY_MAC_ADDRESS - ENTRY_ANSWER_TIMEOUT] = "00-11-22-33-44-55";
  lLeft.mValues[ENTRY_DATA_SENDING_MODE - ENTRY_ANSWER_TIMEOUT] = "Round Robin";
  EXPECT_EQ(lLeft, lSnapshot.mDevices[0]);

  // Version 2.1 is older too. The multicast element: its text is the address, and a device that does
  // not multicast is its own master. No retry count and no heartbeat: their defaults.
  auto lMulticast = Load(kConfigXmlData + "/older_multicast.xml");
  // The same configuration is loaded again on purpose, so anything left over from the previous
  // file would show in the snapshot.
  ASSERT_EQ(QV_RESULT_OK, lConfig.LoadFromXML(*lMulticast)) << LastMessage(lConfig);
  lSnapshot = Take(lConfig);
  ASSERT_EQ(2u, lSnapshot.mDevices.size());
  // The parentheses around the DeviceValues expression are required: the preprocessor would
  // otherwise split the macro arguments at the commas inside the braces.
  EXPECT_EQ(
      (DeviceValues{{"1000", "0", "500", "5000", "8128", "3", "3", "", "[10.0.0.5]", "00:11:22:33:44:77",
                     "Filter", "Line camera", "1000", "2000", "Multicast", "0", "[239.2.2.2]"}}),
      lSnapshot.mDevices[0]);
  // An adapter number that the access mode does not have gives no adapter.
  EXPECT_EQ((DeviceValues{{"1000", "0", "500", "5000", "4096", "3", "0", "", "", "00:11:22:33:44:68", "Plain",
                           "Area camera", "1000", "2000", "Unicast", "1", "[239.3.3.3]"}}),
            lSnapshot.mDevices[1]);

  // No version at all counts as 1.0. The adapter by its number in the access mode, when there is one.
  auto lUnversioned = Load(kConfigXmlData + "/older_unversioned.xml");
  ASSERT_EQ(QV_RESULT_OK, lConfig.LoadFromXML(*lUnversioned)) << LastMessage(lConfig);
  lSnapshot = Take(lConfig);
  ASSERT_EQ(1u, lSnapshot.mDevices.size());
  QvAdapterID lFirst;
  // The expected adapter depends on the machine running the test, so it is looked up the same way:
  // adapter number 0 for MODE_UDP, or an empty string when there is none. The text is copied into
  // lAdapter within the same statement, so it does not depend on the lifetime of the returned
  // identifier.
  std::string lAdapter =
      QvAdapterID::GetIdentifier(QvConfig::MODE_UDP, 0, lFirst) ? lFirst.GetIdentifier().c_str() : "";
  EXPECT_EQ((DeviceValues{{"1000", "0", "500", "5000", "1440", "3", "1", lAdapter, "", "00:11:22:33:44:88",
                           "Oldest", "", "1000", "2000", "Unicast", "1", ""}}),
            lSnapshot.mDevices[0]);
}

TEST(ConfigXML, SkipsWhatDescribesNoDeviceAndReplacesTheDevices) {
  qvtest::TempFolder lFolder;
  QvConfig lConfig;
  AddExamples(lConfig);
  std::string lFile = lFolder.File("few.xml");
  // The first camera has no mac attribute and the second has no name. Both are passed over without
  // an error, even though an incomplete "connectivity" makes the load fail for a camera that has
  // all its attributes. Just kCurrentCamera counts as a device.
  qvtest::WriteFile(lFile, File("2.2",
                                "<camera name=\"x\" type=\"t\"><connectivity/></camera><other/>"
                                "<camera type=\"t\" mac=\"\"/>" +
                                    kCurrentCamera));
  auto lDocument = Load(lFile);
  ASSERT_EQ(QV_RESULT_OK, lConfig.LoadFromXML(*lDocument)) << LastMessage(lConfig);
  Snapshot lSnapshot = Take(lConfig);
  ASSERT_EQ(1u, lSnapshot.mDevices.size());
  // Values missing from "connectivity" are defaults, its values replace the attributes'.
  EXPECT_EQ((DeviceValues{{"1000", "0", "500", "5000", "1440", "3", "1", "", "[10.1.1.1]",
                           "00:11:22:33:44:99", "", "", "1000", "2000", "Unicast", "1", ""}}),
            lSnapshot.mDevices[0]);

  // An element without children describes no device.
  qvtest::WriteFile(lFile, File("2.2", ""));
  lDocument = Load(lFile);
  // Having no devices is a valid result and not a failure: the load succeeds and empties the
  // configuration.
  ASSERT_EQ(QV_RESULT_OK, lConfig.LoadFromXML(*lDocument));
  EXPECT_EQ(0, Int(lConfig, ENTRY_DEVICE_COUNT));
  EXPECT_EQ(-1, Int(lConfig, ENTRY_CURRENT_INDEX));
}

// Loading must be all or nothing. Each case spoils one thing in a camera that is otherwise valid,
// so the expected result and message can be traced to that change.
TEST(ConfigXML, MalformedFilesFailAndLeaveTheConfigurationAsItWas) {
  struct Case {
    const char* mVersion;
    std::string mCamera;
    QvResult mResult;
    // Null means that the text is not checked, just the result code.
    const char* mMessage;
  };
  // The edited XML must stay well-formed, because Load expects the document itself to parse; that
  // is why opening and closing tags are renamed together. Search strings carry enough context to
  // hit one place: the MAC case includes the start of the closing tag so that it changes the
  // element and not the mac attribute. The size 8100 fails because 8100 divided by 32 is 253.125.
  const Case lCases[] = {
      {"1.0", Edit(kOlderCamera, {{"<connectivity>", "<other>"}, {"</connectivity>", "</other>"}}),
       QV_RESULT_NOT_FOUND, "Element \"connectivity\" does not exists."},
      {"1.0", Edit(kOlderCamera, {{"<mode>MODE_UDP</mode>", ""}}), QV_RESULT_CORRUPTED_FILE,
       "Access mode is not available"},
      {"1.0", Edit(kOlderCamera, {{"MODE_UDP", "MODE_udp"}}), QV_RESULT_CORRUPTED_FILE,
       "Invalid Access mode"},
      {"1.0", Edit(kOlderCamera, {{"MODE_UDP", "MODE_TCP"}}), QV_RESULT_INVALID_ARGUMENT,
       "Invalid access mode, TCP is not supported."},
      {"1.0",
       Edit(kOlderCamera, {{"<mode>MODE_UDP</mode>", "<mode>MODE_UDP</mode><adapter_id>bad</adapter_id>"}}),
       QV_RESULT_INVALID_ARGUMENT, "Adapter ID parameter string is malformed!"},
      {"1.0", Edit(kOlderCamera, {{"<connectivity>", "<connectivity mac=\"00:11\">"}}),
       QV_RESULT_INVALID_ARGUMENT, "Invalid format for MAC address, must be AA-BB-CC-DD-EE-FF"},
      {"1.0", Edit(kOlderCamera, {{"<packet_size>1440</packet_size>", ""}}), QV_RESULT_CORRUPTED_FILE,
       "Packet size is not available"},
      {"1.0", Edit(kOlderCamera, {{"1440", "8100"}}), QV_RESULT_INVALID_ARGUMENT,
       "Packet size must be a multiple of 32!"},
      {"1.0", Edit(kOlderCamera, {{"1440", "14x0"}}), QV_RESULT_INVALID_ARGUMENT,
       "Element \"packet_size\" must be an unsigned long integer value."},
      {"1.0", Edit(kOlderCamera, {{"<timeouts>", "<timeout>"}, {"</timeouts>", "</timeout>"}}),
       QV_RESULT_CORRUPTED_FILE, "Timeouts section is not available"},
      {"1.0", Edit(kOlderCamera, {{"<answer>500</answer>", ""}}), QV_RESULT_CORRUPTED_FILE,
       "Answer time-out is not available"},
      {"1.0", Edit(kOlderCamera, {{"<first_packet>0</first_packet>", ""}}), QV_RESULT_CORRUPTED_FILE,
       "First Packet time-out is not available"},
      {"1.0", Edit(kOlderCamera, {{"<packet>500</packet>", ""}}), QV_RESULT_CORRUPTED_FILE,
       "Packet time-out is not available"},
      {"1.0", Edit(kOlderCamera, {{"<request>5000</request>", ""}}), QV_RESULT_CORRUPTED_FILE,
       "Request time-out is not available"},
      {"1.0", Edit(kOlderCamera, {{"<answer>500</answer>", "<answer>0</answer>"}}),
       QV_RESULT_INVALID_ARGUMENT, nullptr},
      {"1.0", Edit(kOlderCamera, {{"<expiration>2000</expiration>", ""}}), QV_RESULT_NOT_FOUND,
       "Element \"expiration\" does not exists."},
      {"1.0", Edit(kOlderCamera, {{"<mode>unicast</mode>", "<mode>broadcast</mode>"}}),
       QV_RESULT_CORRUPTED_FILE, "Invalid data sending mode from XML configuration file!"},
      {"1.0", Edit(kOlderCamera, {{"<master>true</master>", ""}}), QV_RESULT_NOT_FOUND,
       "Element \"master\" does not exists."},
      {"1.0", Edit(kOlderCamera, {{"<master>true</master>", "<master>yes</master>"}}),
       QV_RESULT_INVALID_ARGUMENT, "Element \"master\" must be a Boolean value."},
      {"1.0",
       Edit(kOlderCamera, {{"<data_sending_mode><mode>unicast</mode><master>true</master><address></"
                            "address></data_sending_mode>",
                            "<multicast master=\"true\">[239.1.1.1]</multicast>"}}),
       QV_RESULT_NOT_FOUND, "Could not find requested attribute!"},
      {"2.2", Edit(kCurrentCamera, {{"<ip_address id=\"10\">[10.1.1.1]</ip_address>", ""}}),
       QV_RESULT_NOT_FOUND, "Element \"ip_address\" does not exists."},
      {"2.2", Edit(kCurrentCamera, {{"1440", "8100"}}), QV_RESULT_INVALID_ARGUMENT,
       "Packet size must be a multiple of 32!"},
      {"2.2", Edit(kCurrentCamera, {{"id=\"8\">1", "id=\"8\">2"}}), QV_RESULT_INVALID_ARGUMENT,
       "Invalid access mode, TCP is not supported."},
      {"2.2", Edit(kCurrentCamera, {{"\"Unicast\">0", "\"Unicast\">7"}}), QV_RESULT_INVALID_ARGUMENT,
       nullptr},
      {"2.2", Edit(kCurrentCamera, {{"00:11:22:33:44:99</mac", "00:11</mac"}}), QV_RESULT_INVALID_ARGUMENT,
       "Invalid format for MAC address, must be AA-BB-CC-DD-EE-FF"},
      {"3", kCurrentCamera, QV_RESULT_INTERNAL_ERROR, "Invalid document version"},
  };
  qvtest::TempFolder lFolder;
  std::string lFile = lFolder.File("bad.xml");
  for (const Case& lCase : lCases) {
    // Adds the camera's XML to any failure message, since all cases share the same checks.
    SCOPED_TRACE(lCase.mCamera);
    QvConfig lConfig;
    AddExamples(lConfig);
    // Taken after the examples are added and compared after the failed load, so it covers the
    // current index as well as the devices.
    Snapshot lBefore = Take(lConfig);
    // A good device first: it must not stay either.
    std::string lGood = std::string(lCase.mVersion) != "1.0" ? Edit(kCurrentCamera, {{"\"Bad\"", "\"Good\""}})
                                                             : Edit(kOlderCamera, {{"\"Bad\"", "\"Good\""}});
    // With the good camera first, the loader has already accepted a device when it meets the bad
    // one, and must still discard it.
    qvtest::WriteFile(lFile, File(lCase.mVersion, lGood + lCase.mCamera));
    auto lDocument = Load(lFile);
    EXPECT_EQ(lCase.mResult, lConfig.LoadFromXML(*lDocument));
    // The configuration also remembers the failure: the stored code must equal the one that was
    // returned.
    EXPECT_EQ(lCase.mResult, lConfig.GetErrorInfo(nullptr));
    if (lCase.mMessage != nullptr) {
      EXPECT_EQ(lCase.mMessage, LastMessage(lConfig));
    }
    EXPECT_EQ(lBefore, Take(lConfig));
    // The root must be current again after a failure too, even when the error arose deep inside a
    // camera.
    EXPECT_EQ("configuration", Name(*lDocument));

    // The good camera alone loads.
    qvtest::WriteFile(lFile, File(lCase.mVersion == std::string("3") ? "2.2" : lCase.mVersion, lGood));
    lDocument = Load(lFile);
    // Reuses the configuration that has just failed, so an earlier error must not block a later
    // load. The count of 1 also shows that the two examples were replaced.
    EXPECT_EQ(QV_RESULT_OK, lConfig.LoadFromXML(*lDocument)) << LastMessage(lConfig);
    EXPECT_EQ(1, Int(lConfig, ENTRY_DEVICE_COUNT));
  }
}

// Runs save and load through the C functions, which take handles in place of objects. The document
// is never written to disk: the second configuration reads the tree that the first one left in
// memory.
TEST(ConfigXML, FlatSaveAndLoad) {
  qvtest::TempFolder lFolder;
  void* lHandle = QvConfig_Init();
  ASSERT_EQ(QV_RESULT_OK, QvConfig_AddDevice(lHandle));
  QvXMLDocument* lDocument = QvXMLDocument_Init(lFolder.File("flat.xml").c_str());
  ASSERT_EQ(QV_RESULT_OK, QvXMLDocument_CreateDocument(lDocument, "configuration"));
  EXPECT_EQ(QV_RESULT_OK, QvConfig_SaveToXML(lHandle, lDocument, 0));
  void* lOther = QvConfig_Init();
  EXPECT_EQ(QV_RESULT_OK, QvConfig_LoadFromXML(lOther, lDocument));
  int64_t lCount = 0;
  // A configuration handle is also accepted by the parameter repository functions, which is how
  // the device count is read here.
  EXPECT_EQ(QV_RESULT_OK, QvParameterRepository_GetParameterIntByID(lOther, ENTRY_DEVICE_COUNT, &lCount));
  EXPECT_EQ(1, lCount);
  // Clears earlier records so that the expression checked below can come only from the two calls
  // with a null handle.
  qvtest::ResetAssertions();
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvConfig_LoadFromXML(nullptr, lDocument));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvConfig_SaveToXML(nullptr, lDocument, 1));
  // The assertion is recorded only in builds with debug checks, whereas QV_RESULT_INVALID_ARGUMENT
  // is returned in either kind of build.
  if (qvtest::kDebugChecks) {
    EXPECT_EQ("aHandle != 0", qvtest::Assertions().mLastExpression);
  }
  // Each Init call is matched by its own Destroy. The configurations do not own the document, so
  // it is released separately.
  QvXMLDocument_Destroy(lDocument);
  QvConfig_Destroy(lOther);
  QvConfig_Destroy(lHandle);
}
