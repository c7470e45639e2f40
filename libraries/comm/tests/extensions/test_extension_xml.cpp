// The extensions in configuration documents: the golden "corvel_extensions" element, a round trip
// through a file, documents of the older layout written to the device, a refused one that puts every
// value back, and the descriptions file looked up by type.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "QvDebouncing.h"
#include "QvDevice.h"
#include "QvDeviceExtension.h"
#include "QvFlowControl.h"
#include "QvGPIOLookUpTable.h"
#include "QvXMLDocument.h"
#include "extension_bench.h"
#include "temp_folder.h"
#include "xml_test_support.h"

using extensiontest::Bench;
using extensiontest::ErrorCode;
using extensiontest::Everything;
using extensiontest::PersistentValues;
namespace dp = device_parameter;

namespace {

// The build defines QV_TEST_DATA_DIR as a string literal, so the two literals join at compile
// time.
const std::string kExtensionXmlData = QV_TEST_DATA_DIR "/device";
// A look-up-table program over two lines; the lines' ends survive the document.
const char* const kLutXmlProgram = "Q1 = I5\r\nQ17 = I0 & !I2\r\n";

// The older layout's look-up-table keys: the program and the eight inputs' sources.
std::string OlderTable(const char* aProgram, const char* aInputs) {
  std::string lKeys = std::string("<look_up_table>") + aProgram + "</look_up_table>";
  // Character i of aInputs is the source of input i, so the string needs at least eight
  // characters: "30000009" gives input 0 source 3 and input 7 source 9.
  for (int i = 0; i < 8; ++i) {
    lKeys +=
        "<input" + std::to_string(i) + ">" + std::string(1, aInputs[i]) + "</input" + std::to_string(i) + ">";
  }
  return lKeys;
}

// Parameter 8 of the look-up table is the program text. It is copied into a std::string here, so
// the caller holds nothing that belongs to the extension.
std::string LutProgram(const QvDevice& aDevice) {
  return aDevice.GetExtension(QV_DEVICE_EXTENSION_GPIO_LOOK_UP_TABLE)->GetParameterString(8u).c_str();
}

// A connected device of the "Everything" profile named "Line 3", its extensions at chosen values.
struct XmlLine {
  explicit XmlLine(const char* aAddress) : mBench(aAddress, Everything()) {
    QvDevice& lDevice = mBench.Device();
    lDevice.SetParameter(dp::DEVICE_NAME, "Line 3");
    EXPECT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastError(lDevice);
  }
  // Moves the extensions off their defaults, so that a later load or rollback has something to
  // change or to keep. A test that checks the old debouncing value in the registers calls
  // SaveToDevice afterwards.
  void SetValues() {
    QvDevice& lDevice = mBench.Device();
    lDevice.GetExtension(QV_DEVICE_EXTENSION_FLOW_CONTROL)->SetParameter(0u, int64_t(120));
    lDevice.GetExtension(QV_DEVICE_EXTENSION_DEBOUNCING)->SetParameter(1u, int64_t(300));
    lDevice.GetExtension(QV_DEVICE_EXTENSION_GPIO_FUNCTION_SELECT)->SetParameter(9u, int64_t(3));
    lDevice.GetExtension(QV_DEVICE_EXTENSION_GPIO_INTERRUPTS)->SetParameter(2u, true);
    lDevice.GetExtension(QV_DEVICE_EXTENSION_STREAMING_INTERFACE)->SetParameter(0u, int64_t(1));
    QvDeviceExtension& lTable = *lDevice.GetExtension(QV_DEVICE_EXTENSION_GPIO_LOOK_UP_TABLE);
    // Parameters 0 to 7 are the sources of the eight inputs; this gives input 3 source 10.
    lTable.SetParameter(3u, int64_t(10));
    lTable.SetParameter(8u, kLutXmlProgram);
  }
  Bench mBench;
};

}  // namespace

TEST(ExtensionXML, WritesTheGoldenElementAndRoundTrips) {
  XmlLine lSaved("127.48.2.1");
  lSaved.SetValues();
  qvtest::TempFolder lFolder;
  const std::string lFile = lFolder.File("device.xml");
  {
    // The inner scope ends the writing document before the file is compared and read back.
    QvXMLDocument lDocument(lFile.c_str());
    ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("configuration", 1, 0));
    ASSERT_EQ(QV_RESULT_OK, lSaved.mBench.Device().SaveToXML(lDocument))
        << qvtest::LastError(lSaved.mBench.Device());
    ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
  }
  // The file has to match the golden one as a whole text, so a change in the order or spacing of
  // elements fails here as well.
  EXPECT_EQ(qvtest::ReadFile(kExtensionXmlData + "/extensions_golden.xml"), qvtest::ReadFile(lFile));
  // The snapshot is keyed by extension type and parameter, such as "4097/1" for debouncer 1, and
  // is the reference for the second device.
  const auto lExpected = PersistentValues(lSaved.mBench.Device());

  // Another device of the same name with its extensions at their defaults gets every value back, and
  // the delay reaches its device at once.
  XmlLine lLoaded("127.48.2.2");
  // Without a difference beforehand, the equality after the load would prove nothing.
  ASSERT_NE(lExpected, PersistentValues(lLoaded.mBench.Device()));
  QvXMLDocument lRead(lFile.c_str());
  ASSERT_EQ(QV_RESULT_OK, lRead.LoadDocument());
  ASSERT_EQ(QV_RESULT_OK, lLoaded.mBench.Device().LoadFromXML(lRead))
      << qvtest::LastError(lLoaded.mBench.Device());
  EXPECT_EQ(lExpected, PersistentValues(lLoaded.mBench.Device()));
  EXPECT_EQ(kLutXmlProgram, LutProgram(lLoaded.mBench.Device()));
  auto& lTable = lLoaded.mBench.Extension<QvGPIOLookUpTable>(QV_DEVICE_EXTENSION_GPIO_LOOK_UP_TABLE);
  EXPECT_FALSE(lTable.IsLocked()) << "the program loaded is compiled";
  // Entry 1 stands for I0 high and the other inputs low. Q1 needs I5 and stays low, Q17 = I0 & !I2
  // is high, so only bit 17 is set.
  EXPECT_EQ(1u << 17, lTable.GetLookUpTable()[1]);
  EXPECT_EQ(120, lLoaded.mBench.Config(4));
  EXPECT_EQ(0u, lLoaded.mBench.Register(148)) << "the current layout writes no register";
}

TEST(ExtensionXML, OlderDocumentsAreLoadedAndWrittenToTheDevice) {
  // mValues is keyed like PersistentValues, by type and parameter; mRegisters maps a register
  // address to the word the load must leave there. Only the entries listed are compared.
  struct Case {
    const char* mName;
    std::string mInputOutput;
    std::map<std::string, int64_t> mValues;
    std::map<uint32_t, uint32_t> mRegisters;
    const char* mProgram;
  };
  // What the rows fix: debouncer 1 fills the upper half of register 148, so 9 becomes 9 << 16.
  // gpio8_function leaves parameter 8 at 0, while cc1_function lands in parameter 9 and from bit
  // 24 of register 112. Interrupt n is bit 28 + n of register 244: 6 enables 1 and 2, giving
  // 0x60000000, and a missing key enables interrupt 0 alone.
  const Case kCases[] = {
      {.mName = "debouncer 1 alone, no enabled_interrupts, no cc2_function",
       .mInputOutput = "<debouncer_1>9</debouncer_1><GPIO><gpio0_function>1</gpio0_function>"
                       "<gpio8_function>3</gpio8_function><cc1_function>2</cc1_function>" +
                       OlderTable("Q1 = I5", "30000009") + "</GPIO>",
       .mValues = {{"4097/0", 0},
                   {"4097/1", 9},
                   {"4097/2", 0},
                   {"4097/3", 0},
                   {"4098/0", 1},
                   {"4098/8", 0},
                   {"4098/9", 2},
                   {"4098/10", 0},
                   {"4102/0", 1},
                   {"4102/1", 0},
                   {"4102/2", 0},
                   {"4102/3", 0},
                   {"4096/0", 3},
                   {"4096/3", 0},
                   {"4096/7", 9}},
       // The table's last word: entry 255, where I5 raises Q1.
       .mRegisters = {{148, 9u << 16},
                      {204, 0},
                      {112, 1 | 2u << 24},
                      {244, 0x10000000u},
                      {120, 0x80004003u},
                      {116, 0xA0FF0002u}},
       .mProgram = "Q1 = I5"},
      {.mName = "enabled_interrupts 6",
       .mInputOutput =
           "<GPIO><enabled_interrupts>6</enabled_interrupts>" + OlderTable("LOCKED", "55555555") + "</GPIO>",
       .mValues = {{"4097/1", 0}, {"4102/0", 0}, {"4102/1", 1}, {"4102/2", 1}, {"4102/3", 0}, {"4096/4", 5}},
       .mRegisters = {{148, 0}, {112, 0}, {244, 0x60000000u}, {120, 0x55555555u}, {116, 0}},
       .mProgram = "LOCKED"},
  };
  qvtest::TempFolder lFolder;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    XmlLine lSetup("127.48.2.3");
    // The values set first make the defaults visible: where the document has no key, debouncer 1
    // must go from 300 back to 0 and interrupt 2 from on to off, not stay as they were.
    lSetup.SetValues();
    QvDevice& lDevice = lSetup.mBench.Device();
    auto lDocument = xmltest::Loaded(lFolder,
                                     std::string("<configuration version=\"2.1\"><camera name=\"Line 3\">"
                                                 "<input_output>") +
                                         c.mInputOutput + "</input_output></camera></configuration>",
                                     "older.xml");
    ASSERT_EQ(QV_RESULT_OK, lDevice.LoadFromXML(*lDocument)) << qvtest::LastError(lDevice);
    // Not const, because the keys are looked up with operator[].
    auto lValues = PersistentValues(lDevice);
    for (const auto& [lKey, lValue] : c.mValues) EXPECT_EQ(lValue, lValues[lKey]) << lKey;
    EXPECT_EQ(1, lValues["4104/0"]) << "the streaming interface reads nothing of the older layout";
    // The delay has no key in these documents and keeps the value from SetValues.
    EXPECT_EQ(120, lValues["4103/0"]);
    for (const auto& [lAddress, lValue] : c.mRegisters)
      EXPECT_EQ(lValue, lSetup.mBench.Register(lAddress)) << lAddress;
    EXPECT_EQ(c.mProgram, LutProgram(lDevice));
    // The device ends up holding the streaming interface's value 1, although the document names
    // none.
    EXPECT_EQ(1u, lSetup.mBench.Register(344));
  }
}

// Without "GPIO" the function select fails the load with the document's error. Every value goes back,
// and the debouncing, written before it, is written again.
TEST(ExtensionXML, ARefusedOlderDocumentChangesNothing) {
  XmlLine lSetup("127.48.2.4");
  lSetup.SetValues();
  QvDevice& lDevice = lSetup.mBench.Device();
  // The old value must be in the register before the load, or the check of register 148 at the end
  // could not tell a restored value from one never written.
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetExtension(QV_DEVICE_EXTENSION_DEBOUNCING)->SaveToDevice());
  ASSERT_EQ(300u << 16, lSetup.mBench.Register(148));
  const auto lBefore = PersistentValues(lDevice);
  qvtest::TempFolder lFolder;
  auto lDocument = xmltest::Loaded(lFolder,
                                   "<configuration version=\"2.1\"><camera name=\"Line 3\"><input_output>"
                                   "<debouncer_1>9</debouncer_1><debouncer_2>4</debouncer_2></input_output>"
                                   "</camera></configuration>",
                                   "older.xml");
  // The document's own error for the missing element.
  QvXMLDocument lProbe(lFolder.File("older.xml").c_str());
  // A second document on the same file finds the error, so that lDocument keeps its position for
  // the real load. Code and text are taken from it instead of being spelled out.
  ASSERT_EQ(QV_RESULT_OK, lProbe.LoadDocument());
  ASSERT_EQ(QV_RESULT_OK, lProbe.GotoElement("camera"));
  ASSERT_EQ(QV_RESULT_OK, lProbe.GotoElement("input_output"));
  const QvResult lMissing = lProbe.GotoElement("GPIO");
  ASSERT_NE(QV_RESULT_OK, lMissing);

  EXPECT_EQ(lMissing, lDevice.LoadFromXML(*lDocument));
  EXPECT_EQ(qvtest::LastError(lProbe), qvtest::LastError(lDevice));
  EXPECT_EQ(lBefore, PersistentValues(lDevice));
  // The load had put 9 << 16 here before it failed, so 300 << 16 shows the second write.
  EXPECT_EQ(300u << 16, lSetup.mBench.Register(148));
  EXPECT_EQ(0u, lSetup.mBench.Register(204));
}

// The look-up table needs every key of its own: one input missing refuses the document before anything
// of the table is set.
TEST(ExtensionXML, AnOlderTableWithoutAllItsKeysIsRefused) {
  XmlLine lSetup("127.49.2.1");
  lSetup.SetValues();
  QvDevice& lDevice = lSetup.mBench.Device();
  const auto lBefore = PersistentValues(lDevice);
  qvtest::TempFolder lFolder;
  std::string lKeys = OlderTable("Q0 = I0", "12345678");
  // Character 5 of the string is 6, so this is exactly the element the helper wrote. The program
  // and the other seven inputs stay, which makes the one missing key the sole cause of the
  // refusal.
  lKeys.erase(lKeys.find("<input5>"), std::string("<input5>6</input5>").size());
  auto lDocument = xmltest::Loaded(lFolder,
                                   "<configuration version=\"2.1\"><camera name=\"Line 3\"><input_output>"
                                   "<GPIO>" +
                                       lKeys + "</GPIO></input_output></camera></configuration>",
                                   "older.xml");
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lDevice.LoadFromXML(*lDocument));
  EXPECT_EQ("Element \"input5\" does not exists.", qvtest::LastError(lDevice));
  EXPECT_EQ(lBefore, PersistentValues(lDevice));
  EXPECT_EQ(kLutXmlProgram, LutProgram(lDevice));
}

TEST(ExtensionXML, DescriptionsAreLookedUpByType) {
  QvDevice lDevice;
  {
    // The file the build puts beside the libraries.
    QvFlowControl lFlow(lDevice);
    // find returns 0 only if the description starts with this text.
    EXPECT_EQ(0u, std::string(lFlow.GetParameterDescription(0u).c_str()).find("Pause the device inserts"));
  }
  qvtest::TempFolder lRoot;
  std::filesystem::create_directories(lRoot.Path() + "/Binaries");
  // Points the lookup at a folder of the test's own for the objects created below.
  qvtest::ScopedEnv lEnv("ORVEXGIGE_ROOT", lRoot.Path().c_str());
  // The id is hexadecimal: 1001 is 4097, the type of QvDebouncing.
  qvtest::WriteFile(lRoot.Path() + "/Binaries/device_extensions.xml",
                    "<device_extensions><repository id=\"1001\"><parameter id=\"3\">Fourth input</parameter>"
                    "</repository></device_extensions>");
  QvDebouncing lFirst(lDevice);
  // A second object must get the same text, since the lookup goes by type and not by instance.
  QvDebouncing lSecond(lDevice);
  EXPECT_STREQ("Fourth input", lFirst.GetParameterDescription(3u).c_str());
  EXPECT_STREQ("Fourth input", lSecond.GetParameterDescription(3u).c_str());
  // A folder without the file: the parameters are simply undescribed.
  std::filesystem::remove(lRoot.Path() + "/Binaries/device_extensions.xml");
  // This type had a description from the build's file above, so the empty text shows that nothing
  // is carried over from an earlier object.
  QvFlowControl lBare(lDevice);
  EXPECT_STREQ("", lBare.GetParameterDescription(0u).c_str());
}
