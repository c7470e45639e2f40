// The device in configuration documents: the golden file of its element, a round trip with the
// configuration through a real file, the older layout, and documents that must be refused whole.
#include <gtest/gtest.h>

#include <cstring>

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "DeviceParameterIDs.h"
#include "QvConfig.h"
#include "QvDevice.h"
#include "QvDeviceExtension.h"
#include "device/QvDeviceInternal.h"
#include "QvSimulatedDevice.h"
#include "QvXMLDocument.h"
#include "qv_test.h"
#include "temp_folder.h"
#include "xml_test_support.h"

namespace dp = device_parameter;
using xmltest::Children;
using xmltest::Edit;
using xmltest::Loaded;
using xmltest::Name;

namespace {

const std::string kData = QV_TEST_DATA_DIR "/device";
const char* const kName = "Inspection & Sort";

// A block with two persistent settings, counting what it writes to the device.
class PulseBlock : public QvDeviceExtension {
 public:
  PulseBlock(QvDevice& aDevice, uint32_t aID) : QvDeviceExtension(aDevice, "Pulse Block", aID, 0x2000) {
    AddParameter("Width", QV_PARAMETER_INTEGER, int64_t(1), int64_t(4096), 1, int64_t(16));
    AddParameter("Mode", QV_PARAMETER_ENUM, 2, QvString("Slow"));
    AddEnumParameterValue(2u, "Slow");
    AddEnumParameterValue(2u, "Fast");
    SetAttributes(1u, QV_PARAMETER_ATTRIBUTE_PERSISTENT);
    SetAttributes(2u, QV_PARAMETER_ATTRIBUTE_PERSISTENT);
  }
  // The older layout holds the same elements inside "input_output".
  QvResult LoadFromXML_214(QvXMLDocument& aDocument) override {
    return QvPersistentRepository::LoadFromXML(aDocument);
  }
  QvResult SaveToDevice() override {
    ++mWrites[GetParameterInt(1u)];
    return mFailWrite ? QV_FAIL(this, "Block not answering", QV_RESULT_TIMEOUT) : QV_RESULT_OK;
  }

  std::map<int64_t, int> mWrites;  // width written → times
  bool mFailWrite = false;
};

// A device with the two blocks, named kName, set up as the golden file shows it.
struct Device {
  Device() {
    mDevice.SetParameter(dp::DEVICE_NAME, kName);
    mDevice.SetParameter(dp::DEVICE_TYPE, "Area scan");
    mDevice.SetParameter(dp::IP_ADDRESS, "[127.21.0.1]");
    mDevice.SetParameter(dp::MAC_ADDRESS, "02:00:00:21:00:01");
    mDevice.SetParameter(dp::DEVICE_MODE, uint32_t(1));
    mDevice.SetParameter(dp::ANSWER_TIMEOUT, uint32_t(700));
    mDevice.SetParameter(dp::PACKET_TIMEOUT, uint32_t(400));
    mDevice.SetParameter(dp::PACKET_SIZE, uint32_t(1440));
    mDevice.SetParameter(dp::HEARTBEAT_INTERVAL, uint32_t(2000));
    mDevice.SetParameter(dp::HEARTBEAT_EXPIRATION, uint32_t(4000));
    AddBlocks();
  }
  // The factory's part: a device has its blocks only once connected. The factory's own extensions
  // make way for the two blocks.
  void AddBlocks() {
    mDevice.GetInternal()->DeleteExtensions();
    mFirst = new PulseBlock(mDevice, 0x2000);
    mSecond = new PulseBlock(mDevice, 0x2001);
    EXPECT_EQ(QV_RESULT_OK, mDevice.GetInternal()->AddExtension(*mFirst));
    EXPECT_EQ(QV_RESULT_OK, mDevice.GetInternal()->AddExtension(*mSecond));
    mFirst->SetParameter(1u, int64_t(640));
    mFirst->SetParameter(2u, "Fast");
  }

  QvDevice mDevice;
  PulseBlock* mFirst = nullptr;
  PulseBlock* mSecond = nullptr;
};

// Everything a load may change, as texts: the device's persistent parameters (but Data Generator, which
// only a connected device can read) and the blocks' settings.
std::map<std::string, std::string> LoadableValues(const QvDevice& aDevice) {
  std::map<std::string, std::string> lValues;
  auto lTake = [&](const QvParameterRepository& aRepository, const std::string& aPrefix) {
    for (uint32_t i = 0; i < aRepository.GetParameterCount(); ++i) {
      if (!aRepository.IsPersistentByIndex(i) || aRepository.GetIdentifier(i) == dp::DATA_GENERATOR) continue;
      std::string& lValue = lValues[aPrefix + aRepository.GetParameterNameByIndex(i).c_str()];
      const uint32_t lType = aRepository.GetParameterTypeByIndex(i);
      if (lType == QV_PARAMETER_STRING || lType == QV_PARAMETER_ENUM) {
        QvString lText;
        EXPECT_EQ(QV_RESULT_OK, aRepository.GetParameterByIndex(i, lText));
        lValue = lText.c_str();
      } else {
        int64_t lNumber = 0;
        EXPECT_EQ(QV_RESULT_OK, aRepository.GetParameterByIndex(i, lNumber));
        lValue = std::to_string(lNumber);
      }
    }
  };
  lTake(aDevice, "");
  for (uint32_t i = 0; i < aDevice.GetExtensionCount(); ++i)
    lTake(*aDevice.GetExtensionByIndex(i), std::to_string(i) + "/");
  return lValues;
}

// The simulated device on aAddress with the MAC address the device expects.
std::unique_ptr<QvSimulatedDevice> Simulated(const char* aAddress) {
  QvSimulatedDevice::Settings lSettings;
  lSettings.mAddress = aAddress;
  lSettings.mIdentity.mHasMACAddress = true;
  const uint8_t lMAC[6] = {0x02, 0x00, 0x00, 0x21, 0x00, 0x01};
  memcpy(lSettings.mIdentity.mMACAddress, lMAC, sizeof(lMAC));
  auto lSimulated = std::make_unique<QvSimulatedDevice>(lSettings);
  EXPECT_EQ(QV_RESULT_OK, lSimulated->GetResult()) << "the simulated device does not serve";
  return lSimulated;
}

}  // namespace

TEST(DeviceXML, WritesTheGoldenElementAndReplacesItOnTheNextSave) {
  auto lSimulated = Simulated("127.21.0.1");
  Device lBench;
  QvDevice& lDevice = lBench.mDevice;
  // Data Generator comes from the device: the device is connected while it saves.
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(QvDevice::FLAG_COMMAND_ONLY)) << qvtest::LastError(lDevice);
  lBench.AddBlocks();

  qvtest::TempFolder lFolder;
  const std::string lFile = lFolder.File("device.xml");
  {
    QvXMLDocument lDocument(lFile.c_str());
    ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("configuration", 1, 0));
    // Twice: still one "camera" for the name and one "corvel" in it.
    ASSERT_EQ(QV_RESULT_OK, lDevice.SaveToXML(lDocument)) << qvtest::LastError(lDevice);
    lBench.mSecond->SetParameter(1u, int64_t(99));
    ASSERT_EQ(QV_RESULT_OK, lDevice.SaveToXML(lDocument)) << qvtest::LastError(lDevice);
    EXPECT_EQ("configuration", Name(lDocument));
    lBench.mSecond->SetParameter(1u, int64_t(16));
    ASSERT_EQ(QV_RESULT_OK, lDevice.SaveToXML(lDocument)) << qvtest::LastError(lDevice);
    ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
  }
  EXPECT_EQ(qvtest::ReadFile(kData + "/golden.xml"), qvtest::ReadFile(lFile));
  lDevice.Disconnect();
}

TEST(DeviceXML, RoundTripsWithTheConfigurationThroughAFile) {
  auto lSimulated = Simulated("127.21.0.2");
  Device lSaved;
  lSaved.mDevice.SetParameter(dp::IP_ADDRESS, "[127.21.0.2]");
  ASSERT_EQ(QV_RESULT_OK, lSaved.mDevice.Connect(QvDevice::FLAG_COMMAND_ONLY))
      << qvtest::LastError(lSaved.mDevice);
  lSaved.AddBlocks();
  lSaved.mSecond->SetParameter(1u, int64_t(48));
  lSaved.mDevice.SetParameter(dp::DATA_SENDING_MODE_ADDRESS, "[239.21.0.1]");

  QvConfig lConfig;
  for (const char* lName : {kName, "Spare"}) {
    ASSERT_EQ(QV_RESULT_OK, lConfig.AddDevice());
    ASSERT_EQ(QV_RESULT_OK, lConfig.SetParameter("Device Name", lName));
    ASSERT_EQ(QV_RESULT_OK, lConfig.SetParameter("IP Address", "[127.21.0.2]"));
  }

  qvtest::TempFolder lFolder;
  const std::string lFile = lFolder.File("application.xml");
  {
    QvXMLDocument lDocument(lFile.c_str());
    ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("configuration", 1, 0));
    // Either order: each keeps the other's children of the shared "camera" element.
    ASSERT_EQ(QV_RESULT_OK, lSaved.mDevice.SaveToXML(lDocument)) << qvtest::LastError(lSaved.mDevice);
    ASSERT_EQ(QV_RESULT_OK, lConfig.SaveToXML(lDocument)) << qvtest::LastError(lConfig);
    ASSERT_EQ(QV_RESULT_OK, lSaved.mDevice.SaveToXML(lDocument)) << qvtest::LastError(lSaved.mDevice);
    ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
  }
  const auto lExpected = LoadableValues(lSaved.mDevice);
  lSaved.mDevice.Disconnect();

  QvXMLDocument lRead(lFile.c_str());
  ASSERT_EQ(QV_RESULT_OK, lRead.LoadDocument());
  EXPECT_EQ("camera[Inspection & Sort] camera[Spare]", Children(lRead));
  ASSERT_EQ(QV_RESULT_OK, lRead.GotoElement("camera", "name", kName));
  EXPECT_EQ("connectivity corvel", Children(lRead));
  ASSERT_EQ(QV_RESULT_OK, lRead.GotoParentElement());

  QvConfig lLoadedConfig;
  ASSERT_EQ(QV_RESULT_OK, lLoadedConfig.LoadFromXML(lRead)) << qvtest::LastError(lLoadedConfig);
  EXPECT_EQ(QV_RESULT_OK, lLoadedConfig.FindDeviceByName(kName));
  EXPECT_EQ(QV_RESULT_OK, lLoadedConfig.FindDeviceByName("Spare"));

  // A fresh device of the same name, its blocks at their defaults, gets every value back.
  QvDevice lLoaded;
  lLoaded.SetParameter(dp::DEVICE_NAME, kName);
  auto* lFirst = new PulseBlock(lLoaded, 0x2000);
  auto* lSecond = new PulseBlock(lLoaded, 0x2001);
  ASSERT_EQ(QV_RESULT_OK, lLoaded.GetInternal()->AddExtension(*lFirst));
  ASSERT_EQ(QV_RESULT_OK, lLoaded.GetInternal()->AddExtension(*lSecond));
  ASSERT_EQ(QV_RESULT_OK, lLoaded.LoadFromXML(lRead)) << qvtest::LastError(lLoaded);
  EXPECT_EQ("configuration", Name(lRead));
  EXPECT_EQ(lExpected, LoadableValues(lLoaded));
  EXPECT_EQ(48, lSecond->GetParameterInt(1u));
  EXPECT_TRUE(lFirst->mWrites.empty()) << "the current layout does not write the blocks to the device";
}

TEST(DeviceXML, OlderDocumentsLoadTheBlocksAndWriteThemToTheDevice) {
  qvtest::TempFolder lFolder;
  Device lBench;
  lBench.mFirst->SetParameter(1u, int64_t(16));
  const auto lBefore = LoadableValues(lBench.mDevice);
  auto lDocument =
      Loaded(lFolder,
             "<configuration version=\"2.1\"><camera name=\"Inspection &amp; Sort\" type=\"x\">"
             "<corvel><answer_timeout id=\"6\">900</answer_timeout></corvel><input_output>"
             "<pulse_block id=\"8192\"><width id=\"1\">320</width><mode id=\"2\">1</mode></pulse_block>"
             "<pulse_block id=\"8193\"><width id=\"1\">32</width><mode id=\"2\">0</mode></pulse_block>"
             "</input_output></camera></configuration>");
  ASSERT_EQ(QV_RESULT_OK, lBench.mDevice.LoadFromXML(*lDocument)) << qvtest::LastError(lBench.mDevice);
  EXPECT_EQ(700, lBench.mDevice.GetParameterInt(dp::ANSWER_TIMEOUT)) << "the device's own values stay";
  EXPECT_EQ(320, lBench.mFirst->GetParameterInt(1u));
  EXPECT_EQ(32, lBench.mSecond->GetParameterInt(1u));
  EXPECT_EQ((std::map<int64_t, int>{{320, 1}}), lBench.mFirst->mWrites);
  EXPECT_EQ((std::map<int64_t, int>{{32, 1}}), lBench.mSecond->mWrites);

  // The second block cannot be written: both go back, the first one to the device as well.
  lBench.mFirst->SetParameter(1u, int64_t(16));
  lBench.mSecond->SetParameter(1u, int64_t(16));
  lBench.mFirst->mWrites.clear();
  lBench.mSecond->mWrites.clear();
  lBench.mSecond->mFailWrite = true;
  EXPECT_EQ(QV_RESULT_TIMEOUT, lBench.mDevice.LoadFromXML(*lDocument));
  EXPECT_EQ("Block not answering", qvtest::LastError(lBench.mDevice));
  EXPECT_EQ(lBefore, LoadableValues(lBench.mDevice));
  EXPECT_EQ((std::map<int64_t, int>{{320, 1}, {16, 1}}), lBench.mFirst->mWrites);
}

// Each document is refused with the failure's code and message, and the device and its blocks keep
// every value they had, those the document had already replaced included.
TEST(DeviceXML, BadDocumentsAreRefusedWhole) {
  qvtest::TempFolder lFolder;
  const std::string lGolden = qvtest::ReadFile(kData + "/golden.xml");
  const struct {
    const char* mCase;
    std::string mText;
    QvResult mResult;
    const char* mMessage;
  } kCases[] = {
      {"no element of that name", Edit(lGolden, {{"Inspection &amp; Sort\" type", "Other\" type"}}),
       QV_RESULT_NOT_FOUND, "Element \"camera\" does not exists."},
      {"no corvel", Edit(lGolden, {{"<corvel>", "<korvel>"}, {"</corvel>", "</korvel>"}}),
       QV_RESULT_NOT_FOUND, "Element \"corvel\" does not exists."},
      {"value the device refuses", Edit(lGolden, {{">4000<", ">1<"}}), QV_RESULT_INVALID_ARGUMENT,
       "Value must be 0 or 2-65535!"},
      {"value out of range", Edit(lGolden, {{">1440<", ">16225<"}}), QV_RESULT_INVALID_ARGUMENT, nullptr},
      {"text that is no number", Edit(lGolden, {{">2000<", ">fast<"}}), QV_RESULT_INVALID_ARGUMENT, nullptr},
      {"no corvel_extensions",
       Edit(lGolden, {{"corvel_extensions>", "extensions>"}, {"/corvel_extensions>", "/extensions>"}}),
       QV_RESULT_NOT_FOUND, "Element \"corvel_extensions\" does not exists."},
      {"block value out of range", Edit(lGolden, {{">16</width>", ">5000</width>"}}),
       QV_RESULT_INVALID_ARGUMENT, nullptr},
      {"block missing", Edit(lGolden, {{"id=\"8193\"", "id=\"9999\""}}), QV_RESULT_NOT_FOUND, nullptr},
      {"older layout without input_output", Edit(lGolden, {{"version=\"2.2\"", "version=\"2.1\""}}),
       QV_RESULT_NOT_FOUND, "Element \"input_output\" does not exists."},
  };
  for (const auto& lCase : kCases) {
    SCOPED_TRACE(lCase.mCase);
    Device lBench;
    // Values the document would change, before the failing element.
    lBench.mDevice.SetParameter(dp::ANSWER_TIMEOUT, uint32_t(250));
    lBench.mDevice.SetParameter(dp::DATA_SENDING_MODE_ADDRESS, "[239.21.0.9]");
    lBench.mFirst->SetParameter(1u, int64_t(8));
    const auto lBefore = LoadableValues(lBench.mDevice);
    auto lDocument = Loaded(lFolder, lCase.mText);

    EXPECT_EQ(lCase.mResult, lBench.mDevice.LoadFromXML(*lDocument));
    if (lCase.mMessage != nullptr) {
      EXPECT_EQ(lCase.mMessage, qvtest::LastError(lBench.mDevice));
    }
    EXPECT_EQ(lBefore, LoadableValues(lBench.mDevice));
    EXPECT_TRUE(lBench.mFirst->mWrites.empty());
    EXPECT_EQ("configuration", Name(*lDocument)) << "the cursor is back where it was";
  }

  // The golden document itself loads.
  Device lBench;
  lBench.mFirst->SetParameter(1u, int64_t(8));
  auto lDocument = Loaded(lFolder, lGolden);
  EXPECT_EQ(QV_RESULT_OK, lBench.mDevice.LoadFromXML(*lDocument)) << qvtest::LastError(lBench.mDevice);
  EXPECT_EQ(640, lBench.mFirst->GetParameterInt(1u));
}

// Saving reads Data Generator from the device, so a device that is not connected cannot be saved. The
// document keeps what it had: the element saved before, its version, and no new element.
TEST(DeviceXML, AFailedSaveLeavesTheDocumentAsItWas) {
  qvtest::TempFolder lFolder;
  const std::string lOlder =
      "<?xml version=\"1.0\"?>\n<configuration version=\"2.1\"><camera name=\"Inspection &amp; Sort\" "
      "type=\"x\"><corvel><answer_timeout id=\"6\">900</answer_timeout></corvel></camera></configuration>\n";
  for (const char* lName : {kName, "Somebody else"}) {
    SCOPED_TRACE(lName);
    Device lBench;
    lBench.mDevice.SetParameter(dp::DEVICE_NAME, lName);
    const std::string lFile = lFolder.File("document.xml");
    auto lDocument = Loaded(lFolder, lOlder);
    EXPECT_EQ(QV_RESULT_STATE_ERROR, lBench.mDevice.SaveToXML(*lDocument));
    EXPECT_EQ("Invalid State", qvtest::LastError(lBench.mDevice));
    EXPECT_EQ("configuration", Name(*lDocument));
    ASSERT_EQ(QV_RESULT_OK, lDocument->WriteToFile());
    auto lAfter = Loaded(lFolder, qvtest::ReadFile(lFile));
    double lVersion = 0;
    EXPECT_EQ(QV_RESULT_OK, lAfter->GetVersion(lVersion));
    EXPECT_DOUBLE_EQ(2.001, lVersion);
    EXPECT_EQ("camera[Inspection & Sort]", Children(*lAfter));
    ASSERT_EQ(QV_RESULT_OK, lAfter->GotoElement("camera"));
    QvString lType;
    EXPECT_EQ(QV_RESULT_OK, lAfter->GetAttribute("type", lType));
    EXPECT_STREQ("x", lType.c_str()) << "the element keeps its type";
    EXPECT_EQ("corvel", Children(*lAfter));
    ASSERT_EQ(QV_RESULT_OK, lAfter->GotoElement("corvel"));
    EXPECT_EQ("answer_timeout", Children(*lAfter));
  }
}
