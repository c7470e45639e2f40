// The GPIO look-up table: its register words on the wire to the simulated device (the input word, the
// 257 writes of a table, the entry-by-entry read), what a read table tells, the program sets, the
// device's helper, and the signal names of "gpio.xml" fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lut/GPIOSignalNames.h"
#include "QvDevice.h"
#include "QvGPIOLookUpTable.h"
#include "QvPulseGeneratorParser.h"
#include "extensions/extension_bench.h"
#include "temp_folder.h"

using extensiontest::Bench;
using extensiontest::ErrorCode;
using extensiontest::Profile;

namespace {

// Checks the eight input selections and the output program of the look-up table, from parameter to
// register word and back, against a simulated device. A bench runs that device, and a tap hooked
// into its engine notes the register commands, so that a test can compare their exact sequence.
// Expected entries come from the pulse generator parser, while the words on the wire are written
// out by hand. Register 120 holds the input word; register 116 is the one through which entries
// are selected, read and written. The last two tests feed "gpio.xml" files to the signal name
// loader, first directly, then through a table's enumerations.
constexpr uint32_t kProgram = QvGPIOLookUpTable::LUT_PROGRAM;

// One command as it reached the device: a register read, or a register write and its first word.
struct Wire {
  uint8_t mOpcode = 0;
  uint32_t mAddress = 0;
  // Stays 0 for a read, which carries no value; ReadWire builds its expectation the same way.
  uint32_t mValue = 0;
  bool operator==(const Wire&) const = default;
};

Wire WriteWire(uint32_t aAddress, uint32_t aValue) { return {OPCODE_WRITE_REGISTERS, aAddress, aValue}; }
Wire ReadWire(uint32_t aAddress) { return {OPCODE_READ_REGISTERS, aAddress, 0}; }

// The register commands that reach a bench's device while it lives; a command sent again after a lost
// answer (same request) counts once. Lives shorter than its bench.
class Tap {
 public:
  explicit Tap(Bench& aBench) : mBench(aBench) {
    // The hook only listens: it returns false on each path, and the device goes on answering the
    // commands it has seen. It captures this, so the tap must stay where it was built.
    mBench.Engine().SetRawDatagramHook(
        [this](const unsigned char* aData, uint32_t aSize, unsigned short aPort, uint32_t, unsigned short) {
          const uint8_t lOpcode = aData[0];
          if (aPort != DEVICE_PORT_COMMAND || aSize < HDR_SIZE) return false;
          if (lOpcode != OPCODE_READ_REGISTERS && lOpcode != OPCODE_WRITE_REGISTERS) return false;
          std::lock_guard<std::mutex> lLock(mMutex);
          const uint16_t lRequest = GetLE16(aData + 2);
          // Only the latest request number is remembered, which is enough for a command repeated
          // directly after itself. mAny is needed because mLastRequest starts at 0: without it, a
          // first command numbered 0 would be taken for a repeat and lost.
          if (mAny && lRequest == mLastRequest) return false;
          mAny = true;
          mLastRequest = lRequest;
          const bool lWrite = lOpcode == OPCODE_WRITE_REGISTERS && aSize >= HDR_SIZE + 4;
          // The request number lies at byte 2, the address at byte 6, and the first value straight
          // after the header. A write too short to hold a value is noted with 0.
          mWires.push_back({lOpcode, GetLE32(aData + 6), lWrite ? GetLE32(aData + HDR_SIZE) : 0});
          return false;
        });
  }
  // Runs before the members are destroyed, so the hook is cleared while the mutex and the list it
  // uses still exist.
  ~Tap() { mBench.Engine().SetRawDatagramHook(nullptr); }
  std::vector<Wire> Take() {
    std::lock_guard<std::mutex> lLock(mMutex);
    // Moving the list out leaves it empty, so each call returns just the commands since the one
    // before. The move happens while the lock is still held.
    return std::move(mWires);
  }

 private:
  Bench& mBench;
  std::mutex mMutex;
  bool mAny = false;
  uint16_t mLastRequest = 0;
  std::vector<Wire> mWires;
};

Profile Version(uint8_t aMajor, uint8_t aMinor) { return {.mMajor = aMajor, .mMinor = aMinor}; }

// An entry as the device holds it, selected and read back through the device's own commands.
uint32_t DeviceEntry(QvDevice& aDevice, uint32_t aIndex) {
  // Without the write flag the word only selects the entry; the read that follows returns index
  // and value together. Both commands go over the wire, so a tap alive at that moment counts them
  // too.
  uint32_t lWord = LutAccessWord(aIndex, 0);
  EXPECT_EQ(QV_RESULT_OK, aDevice.WriteRegisters(REGISTER_GPIO_LOOK_UP_TABLE_ACCESS, &lWord, 1, 0));
  EXPECT_EQ(QV_RESULT_OK, aDevice.ReadRegisters(REGISTER_GPIO_LOOK_UP_TABLE_ACCESS, &lWord, 1, 0));
  EXPECT_EQ(aIndex, LutAccessIndex(lWord));
  return LutAccessEntry(lWord);
}

std::string Program(const QvGPIOLookUpTable& aTable) { return aTable.GetParameterString(kProgram).c_str(); }

std::vector<uint32_t> Entries(const QvGPIOLookUpTable& aTable) {
  return std::vector<uint32_t>(aTable.GetLookUpTable(),
                               aTable.GetLookUpTable() + QvGPIOLookUpTable::ENTRY_COUNT);
}

// Gives the expected table for a program. A program that does not parse fails the test here, but
// the map is still returned and the comparison goes on.
std::vector<uint32_t> Compiled(const char* aProgram) {
  QvPulseGeneratorParser lParser;
  EXPECT_EQ(QV_RESULT_OK, lParser.Parse(aProgram)) << aProgram;
  return std::vector<uint32_t>(lParser.GetSignalMap(),
                               lParser.GetSignalMap() + QvPulseGeneratorParser::ENTRY_COUNT);
}

// The texts of an enumeration, in value order (an enumeration without texts answers value 0 with "").
std::vector<std::string> Texts(const QvParameterRepository& aRepository, uint32_t aID) {
  std::vector<std::string> lTexts;
  QvString lText;
  // Stops at the first value that is refused or has an empty text, so the position in the result
  // equals the enumeration value.
  for (int64_t k = 0; aRepository.GetEnumParameterValue(aID, k, lText) == QV_RESULT_OK && !lText.empty(); ++k)
    lTexts.push_back(lText.c_str());
  return lTexts;
}

}  // namespace

// A device that reads its table back: the empty table loads as the empty program; a save writes the
// inputs and all 256 entries in order, which the next load finds and calls "LOCKED".
TEST(GPIOLookUpTable, SavesTheWholeTableAndReadsItEntryByEntry) {
  Bench lBench("127.49.1.1", Version(4, 0));
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastError(lDevice);
  auto& lTable = lBench.Extension<QvGPIOLookUpTable>(QvGPIOLookUpTable::ID);
  EXPECT_EQ("", Program(lTable));
  EXPECT_FALSE(lTable.IsLocked());

  // Entry 1 (I0 alone) with Q16 only, entry 255 with every output low.
  const char* kQ16 = "Q16 = I0 & !I7";
  // The index of an entry is the state of the inputs, I0 being bit 0. Index 1 has I0 high and I7
  // low, so Q16 is set; index 255 has both high, so Q16 stays low.
  ASSERT_EQ(QV_RESULT_OK, lTable.SetParameter(kProgram, kQ16)) << qvtest::LastError(lTable);
  // Source 5 is binary 0101. Its low pair 01 goes to bits 4 and 5 and its high pair 01 to bits 20
  // and 21, which gives the 0x10001 << 4 expected below.
  ASSERT_EQ(QV_RESULT_OK, lTable.SetParameter(2u, uint32_t(5)));
  EXPECT_EQ(Compiled(kQ16), Entries(lTable));
  {
    // This tap ends with the block, so the reads through DeviceEntry that follow are not in its
    // list.
    Tap lTap(lBench);
    ASSERT_EQ(QV_RESULT_OK, lTable.SaveToDevice()) << qvtest::LastError(lTable);
    const std::vector<Wire> lWires = lTap.Take();
    // One input word and 256 entries, each entry written with a single command.
    ASSERT_EQ(257u, lWires.size());
    EXPECT_EQ(WriteWire(120, 0x10001u << 4), lWires[0]);
    for (uint32_t i = 0; i < 256; ++i) {
      EXPECT_EQ(116u, lWires[1 + i].mAddress) << i;
      EXPECT_EQ(i, LutAccessIndex(lWires[1 + i].mValue)) << "ascending order";
    }
    EXPECT_EQ(0x80000000u, lWires[1].mValue);
    // Bit 31 marks a write and the index starts at bit 16. Entry bit 16, output Q16, would fall on
    // the index there, so it travels in bit 26: 0x80000000 + 0x04000000 + 0x00010000.
    EXPECT_EQ(0x84010000u, lWires[2].mValue);
    EXPECT_EQ(0x80FE0000u, lWires[255].mValue);
    // Index 255 with an entry of 0: 0x80000000 + 0x20000000 + 0x00FF0000. The words checked before
    // it are without bit 29.
    EXPECT_EQ(0xA0FF0000u, lWires[256].mValue) << "the last word carries bit 29";
  }
  // Entries 1 and 3 have I0 high and I7 low, so Q16 is set. Entry 0 lacks I0, and entries 129 and
  // 255 have I7 high, so these three are 0.
  for (uint32_t i : {0u, 1u, 3u, 129u, 255u}) EXPECT_EQ(Compiled(kQ16)[i], DeviceEntry(lDevice, i)) << i;

  // Each entry is selected (bit 29 and the index), then read.
  Tap lTap(lBench);
  ASSERT_EQ(QV_RESULT_OK, lTable.LoadFromDevice()) << qvtest::LastError(lTable);
  const std::vector<Wire> lWires = lTap.Take();
  // One read of the inputs, then two commands for each entry, 513 in all. Entry i is selected by
  // command 1 + 2 * i and read by the next, so entry 7 is found at 15 and 16.
  ASSERT_EQ(1u + 2 * 256, lWires.size());
  EXPECT_EQ(ReadWire(120), lWires[0]);
  EXPECT_EQ(WriteWire(116, 0x20070000u), lWires[1 + 2 * 7]);
  EXPECT_EQ(ReadWire(116), lWires[2 + 2 * 7]);
  // The equations cannot be recovered from the entries, so the text set before the save is
  // replaced by the marker.
  EXPECT_EQ(QvPulseGeneratorParser::LOCKED.c_str(), Program(lTable));
  EXPECT_TRUE(lTable.IsLocked());
  EXPECT_EQ(5, lTable.GetParameterInt(2u));
}

// What the entries read tell: only an all-zero table is the empty program. Entries are put in the
// device through its access register.
TEST(GPIOLookUpTable, AnyEntryReadMakesTheProgramLocked) {
  struct Case {
    const char* mName;
    std::map<uint32_t, uint32_t> mEntries;
    bool mLocked;
  };
  // Single bits at both ends of the table and in the two outputs above the low sixteen, which the
  // access word carries apart from the others. A test for zero that looked at the low half only
  // would miss the last two cases.
  const Case kCases[] = {
      {.mName = "all zero", .mEntries = {}, .mLocked = false},
      {.mName = "entry 0, Q0", .mEntries = {{0, 1}}, .mLocked = true},
      {.mName = "entry 7, Q17 alone", .mEntries = {{7, 1u << 17}}, .mLocked = true},
      {.mName = "entry 255, Q16 alone", .mEntries = {{255, 1u << 16}}, .mLocked = true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    Bench lBench("127.49.1.2", Version(4, 2));
    QvDevice& lDevice = lBench.Device();
    // Connects without loading the extensions, so that the entries can be put in place first and
    // the load below is the one under test.
    ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(QvDevice::FLAG_NO_LOAD_EXTENSION_ON_CONNECT))
        << qvtest::LastError(lDevice);
    for (const auto& [lIndex, lEntry] : c.mEntries) {
      // With the write flag the same word stores the entry instead of selecting it; the read back
      // makes sure that the device really holds it before the table is loaded.
      ASSERT_EQ(QV_RESULT_OK,
                lDevice.WriteRegister(116, LUT_ACCESS_WRITE | LutAccessWord(lIndex, lEntry), 0));
      ASSERT_EQ(lEntry, DeviceEntry(lDevice, lIndex));
    }
    auto& lTable = lBench.Extension<QvGPIOLookUpTable>(QvGPIOLookUpTable::ID);
    // A program that is neither empty nor locked, so that the load has to replace the text in each
    // case, and the compiled table with it.
    ASSERT_EQ(QV_RESULT_OK, lTable.SetParameter(kProgram, "Q3 = I3"));
    ASSERT_EQ(QV_RESULT_OK, lTable.LoadFromDevice()) << qvtest::LastError(lTable);
    EXPECT_EQ(c.mLocked ? "LOCKED" : "", Program(lTable));
    EXPECT_EQ(c.mLocked, lTable.IsLocked());
    // The table in memory follows the program text, and both "" and "LOCKED" stand for 256 zeros.
    // The entries read serve only to choose between the two texts.
    EXPECT_EQ(std::vector<uint32_t>(256, 0), Entries(lTable)) << "the text's table, not the one read";
  }
}

// Before version 4 the table cannot be read: the program is "LOCKED" and a save leaves the table alone.
TEST(GPIOLookUpTable, AnUnreadableTableIsLockedAndKeptByASave) {
  Bench lBench("127.49.1.3", Version(3, 99));
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastError(lDevice);
  auto& lTable = lBench.Extension<QvGPIOLookUpTable>(QvGPIOLookUpTable::ID);
  EXPECT_EQ("LOCKED", Program(lTable));
  EXPECT_TRUE(lTable.IsLocked());
  Tap lTap(lBench);
  ASSERT_EQ(QV_RESULT_OK, lTable.SaveToDevice()) << qvtest::LastError(lTable);
  // Only the input word goes out, with all sources 0. Writing the table here would overwrite the
  // unknown entries with the zeros held in memory.
  EXPECT_EQ(std::vector<Wire>{WriteWire(120, 0)}, lTap.Take());
  ASSERT_EQ(QV_RESULT_OK, lTable.LoadFromDevice());
  EXPECT_EQ(std::vector<Wire>{ReadWire(120)}, lTap.Take()) << "no entry is asked for";

  // Another program ends the lock: the next save writes the table.
  ASSERT_EQ(QV_RESULT_OK, lTable.SetParameter(kProgram, "Q0 = 1"));
  EXPECT_FALSE(lTable.IsLocked());
  ASSERT_EQ(QV_RESULT_OK, lTable.SaveToDevice());
  // Setting the program sent nothing: the list holds just the input word and the 256 entries of
  // this save.
  EXPECT_EQ(257u, lTap.Take().size());
  // "Q0 = 1" does not depend on the inputs, so an arbitrary index such as 200 must hold 1.
  EXPECT_EQ(1u, DeviceEntry(lDevice, 200));
}

// A device that no longer answers: the table read fails with the device's error and keeps the program;
// so does a save.
TEST(GPIOLookUpTable, FailedAccessesAreTheDevicesErrors) {
  Bench lBench("127.49.1.8", Version(4, 0));
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastError(lDevice);
  auto& lTable = lBench.Extension<QvGPIOLookUpTable>(QvGPIOLookUpTable::ID);
  // Connect has loaded the empty program; this one differs from it, so a failed load that cleared
  // the text or the table would show.
  ASSERT_EQ(QV_RESULT_OK, lTable.SetParameter(kProgram, "Q4 = I4"));
  lBench.Stop();
  const QvResult lLoad = lTable.LoadFromDevice();
  EXPECT_NE(QV_RESULT_OK, lLoad);
  EXPECT_EQ(lLoad, ErrorCode(lTable)) << "the device's record is copied";
  // The failed read must not lock or empty the program: text and compiled table change only when a
  // load succeeds.
  EXPECT_EQ("Q4 = I4", Program(lTable));
  EXPECT_EQ(Compiled("Q4 = I4"), Entries(lTable));
  const QvResult lSave = lTable.SaveToDevice();
  EXPECT_NE(QV_RESULT_OK, lSave);
  EXPECT_EQ(lSave, ErrorCode(lTable));
}

TEST(GPIOLookUpTable, InputConfigurationWordBothWays) {
  struct Case {
    std::vector<uint32_t> mSources;
    uint32_t mWord;
  };
  // A source has four bits, split over the word: for input i the low pair goes to bit 2 * i and
  // the high pair to bit 16 + 2 * i. Source 6 (0110) on input 0 gives 2 and 1 << 16, so
  // 0x00010002. Source 9 (1001) on input 7 gives 1 << 14 and 2 << 30, so 0x80004000. The last row
  // mixes pairs, so that swapped halves or inputs cannot pass unnoticed.
  const Case kCases[] = {
      {.mSources = {5, 5, 5, 5, 5, 5, 5, 5}, .mWord = 0x55555555},
      {.mSources = {6, 0, 0, 0, 0, 0, 0, 0}, .mWord = 0x00010002},
      {.mSources = {0, 0, 0, 0, 0, 0, 0, 9}, .mWord = 0x80004000},
      {.mSources = {15, 0, 1, 2, 3, 4, 8, 12}, .mWord = 0xE4030393},
  };
  // With this version the program is "LOCKED" after the connect, so the saves below write the
  // input word alone.
  Bench lBench("127.49.1.4", Version(3, 50));
  ASSERT_EQ(QV_RESULT_OK, lBench.Device().Connect(0)) << qvtest::LastError(lBench.Device());
  auto& lTable = lBench.Extension<QvGPIOLookUpTable>(QvGPIOLookUpTable::ID);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWord);
    for (uint32_t i = 0; i < 8; ++i) ASSERT_EQ(QV_RESULT_OK, lTable.SetParameter(i, c.mSources[i]));
    ASSERT_EQ(QV_RESULT_OK, lTable.SaveToDevice()) << qvtest::LastError(lTable);
    EXPECT_EQ(c.mWord, lBench.Register(120));

    // Moves each input away from its expected source, to 1, or to 2 where 1 is expected. Without
    // this the load could do nothing and the comparison would still hold.
    for (uint32_t i = 0; i < 8; ++i) lTable.SetParameter(i, uint32_t(c.mSources[i] == 1 ? 2 : 1));
    ASSERT_EQ(QV_RESULT_OK, lTable.LoadFromDevice()) << qvtest::LastError(lTable);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(int64_t(c.mSources[i]), lTable.GetParameterInt(i)) << i;
  }
}

// Sets of the program while connected compile it; a refused or tried text changes nothing.
TEST(GPIOLookUpTable, ProgramSets) {
  Bench lBench("127.49.1.5", Version(3, 50));
  ASSERT_EQ(QV_RESULT_OK, lBench.Device().Connect(0)) << qvtest::LastError(lBench.Device());
  auto& lTable = lBench.Extension<QvGPIOLookUpTable>(QvGPIOLookUpTable::ID);
  // The text is kept exactly as given, line ends and order of the outputs included; the
  // comparisons below rely on that.
  const char* kProgramText = "Q1 = I5\r\nQ10 = I1\r\nQ17 = I0 & !I2\r\nQ5 = !I2\r\n";
  ASSERT_EQ(QV_RESULT_OK, lTable.SetParameter(kProgram, kProgramText)) << qvtest::LastError(lTable);
  EXPECT_EQ(Compiled(kProgramText), Entries(lTable));
  EXPECT_FALSE(lTable.IsLocked());

  struct Case {
    const char* mName;
    const char* mText;
    // True only checks the text and gives the same verdict as a real set, but stores nothing, not
    // even for a valid text or for "LOCKED".
    bool mTestOnly;
    QvResult mResult;
  };
  const Case kCases[] = {
      {.mName = "an operator short",
       .mText = "Q1 = I5 &",
       .mTestOnly = false,
       .mResult = QV_RESULT_INVALID_ARGUMENT},
      {.mName = "an open parenthesis",
       .mText = "Q0=I1&(I2",
       .mTestOnly = false,
       .mResult = QV_RESULT_INVALID_ARGUMENT},
      {.mName = "tried, valid", .mText = "Q2 = I0", .mTestOnly = true, .mResult = QV_RESULT_OK},
      {.mName = "tried, LOCKED", .mText = "LOCKED", .mTestOnly = true, .mResult = QV_RESULT_OK},
      {.mName = "tried, invalid",
       .mText = "Q18 = I0",
       .mTestOnly = true,
       .mResult = QV_RESULT_INVALID_ARGUMENT},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    EXPECT_EQ(c.mResult, lTable.SetParameter(kProgram, c.mText, c.mTestOnly));
    if (c.mResult != QV_RESULT_OK) {
      EXPECT_EQ("Error parsing GPIO Look-up table program", qvtest::LastError(lTable));
      EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, ErrorCode(lTable));
    }
    // Checked after each case, refused or tried: text, table and lock must still be those of the
    // program set at the start.
    EXPECT_EQ(kProgramText, Program(lTable));
    EXPECT_EQ(Compiled(kProgramText), Entries(lTable));
    EXPECT_FALSE(lTable.IsLocked());
  }
  // A real set of "LOCKED" is accepted without equations, and the earlier table gives way to
  // zeros.
  ASSERT_EQ(QV_RESULT_OK, lTable.SetParameter(kProgram, "LOCKED"));
  EXPECT_TRUE(lTable.IsLocked());
  EXPECT_EQ(std::vector<uint32_t>(256, 0), Entries(lTable));

  // While disconnected any text is kept, uncompiled.
  QvDevice lOffline;
  QvGPIOLookUpTable lOfflineTable(lOffline);
  // The same text would be refused on a connected device; here it is accepted without a parse, and
  // the table stays at zero.
  ASSERT_EQ(QV_RESULT_OK, lOfflineTable.SetParameter(kProgram, "not a program"));
  EXPECT_EQ("not a program", Program(lOfflineTable));
  EXPECT_EQ(std::vector<uint32_t>(256, 0), Entries(lOfflineTable));
  EXPECT_FALSE(lOfflineTable.IsLocked());
}

// The device's helper compiles, saves, and copies the table's failures; without the table it is 25.
TEST(GPIOLookUpTable, TheDeviceHelperProgramsTheTable) {
  Bench lBench("127.49.1.6", Version(4, 0));
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastError(lDevice);
  const char* kOr = "Q0 = I0 | I1";
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetGPIOLookUpTable(kOr)) << qvtest::LastError(lDevice);
  // There is no explicit save in this test, so the device can hold these entries only if the
  // helper wrote them. Entries 1, 2 and 255 have I0 or I1 high and give 1; entries 0 and 4 give 0.
  for (uint32_t i : {0u, 1u, 2u, 4u, 255u}) EXPECT_EQ(Compiled(kOr)[i], DeviceEntry(lDevice, i)) << i;

  // Set up only after the entry reads above, which would otherwise stand in its list.
  Tap lTap(lBench);
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.SetGPIOLookUpTable("Q0 = I0 |"));
  EXPECT_EQ("Error parsing GPIO Look-up table program", qvtest::LastError(lDevice));
  EXPECT_EQ(std::vector<Wire>{}, lTap.Take()) << "nothing written";

  // Without the extension: not connected, or module 255.
  QvDevice lOffline;
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lOffline.SetGPIOLookUpTable(kOr));
  EXPECT_EQ("Extension with specified ID does not exits!", qvtest::LastError(lOffline));
  // This device is connected and still has no table, so the missing extension, not the missing
  // connection, decides the result.
  Bench lNone("127.49.1.7", {.mModuleID = 255});
  ASSERT_EQ(QV_RESULT_OK, lNone.Device().Connect(0)) << qvtest::LastError(lNone.Device());
  EXPECT_FALSE(lNone.Device().HasExtension(QvGPIOLookUpTable::ID));
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lNone.Device().SetGPIOLookUpTable(kOr));
}

TEST(GPIOLookUpTable, ParametersAndTheShippedNames) {
  QvDevice lDevice;
  QvGPIOLookUpTable lTable(lDevice);
  EXPECT_STREQ("GPIO Look-Up Table", lTable.GetName().c_str());
  EXPECT_EQ(uint32_t(QV_DEVICE_EXTENSION_GPIO_LOOK_UP_TABLE), lTable.GetType());
  // Eight inputs, numbered 0 to 7, and the program.
  ASSERT_EQ(9u, lTable.GetParameterCount());
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ("Input " + std::to_string(i) + " Configuration", lTable.GetParameterName(i).c_str());
    EXPECT_TRUE(lTable.IsPersistentByIndex(lTable.GetIndex(i)));
    const std::vector<std::string> lTexts = Texts(lTable, i);
    // One text for each value of the four-bit source.
    ASSERT_EQ(16u, lTexts.size()) << i;
    // The names the camera family's programs look up.
    for (const char* lName : {"GPIO Control Bit 0", "Pulse Generator 2 Output", "Pulse Generator 3 Output",
                              "Delayer 0 Output", "Counter 0 Equal"})
      EXPECT_NE(lTexts.end(), std::find(lTexts.begin(), lTexts.end(), lName)) << lName;
  }
  EXPECT_STREQ("LUT Program", lTable.GetParameterName(kProgram).c_str());
  // The flag queries take a position in the list, not the parameter's number, hence the
  // conversion.
  const uint32_t lIndex = lTable.GetIndex(kProgram);
  EXPECT_TRUE(lTable.IsPersistentByIndex(lIndex));
  EXPECT_TRUE(lTable.IsMultiLineByIndex(lIndex));
  EXPECT_FALSE(lTable.IsReadOnlyByIndex(lIndex) || lTable.IsHiddenByIndex(lIndex) ||
               lTable.IsVolatileByIndex(lIndex) || lTable.IsAdvancedByIndex(lIndex));
  EXPECT_EQ("", Program(lTable));
  // Position 0 means that the description begins with these words.
  EXPECT_EQ(0u,
            std::string(lTable.GetParameterDescription(kProgram).c_str()).find("Equations of the outputs"));
}

// "gpio.xml" read for one device: the most specific definition has the last word.
TEST(GPIOSignalNames, FixturesForOneDevice) {
  // The input element is left open on purpose: a case either adds a seventeenth item or closes it
  // at once.
  const std::string kSixteen =
      "<input id=\"1\"><item>a</item><item>b</item><item>c</item><item>d</item><item>e</item><item>f</item>"
      "<item>g</item><item>h</item><item>i</item><item>j</item><item>k</item><item>l</item><item>m</item>"
      "<item>n</item><item>o</item><item>p</item>";
  struct Case {
    const char* mName;
    std::string mXML;  // empty: no file at all
    GPIOIdentity mIdentity;
    // An input without an entry here is expected to have no labels at all.
    std::map<uint32_t, std::vector<std::string>> mRows;  // the inputs with labels, trailing empties cut
  };
  const GPIOIdentity k310{.mModuleID = 3, .mSubModuleID = 3, .mVersionMajor = 3, .mVersionMinor = 10};
  // Definitions are read from general to specific, and a later row replaces the earlier one whole.
  // Versions compare as numbers: 3.5 is minor 5 and applies to minor 10, while 3.50 is minor 50
  // and does not. Module elements that match are all read in order, but of sub-modules on one
  // level only the first match counts, so "second" does not appear. Sub-module numbers compare as
  // text, so "03" is not "3".
  const Case kCases[] = {
      {.mName = "a module's alias replaces the default one; an item naming no alias stays",
       .mXML = "<gpio><aliases><default><alias name=\"PG\">Pulse A</alias></default>"
               "<module id=\"3\"><alias name=\"PG\">Pulse B</alias></module></aliases>"
               "<labels><default><input "
               "id=\"0\"><item>PG</item><item>Other</item></input></default></labels></gpio>",
       .mIdentity = k310,
       .mRows = {{0, {"Pulse B", "Other"}}}},
      {.mName = "another module keeps the default alias",
       .mXML = "<gpio><aliases><default><alias name=\"PG\">Pulse A</alias></default>"
               "<module id=\"3\"><alias name=\"PG\">Pulse B</alias></module></aliases>"
               "<labels><default><input "
               "id=\"0\"><item>PG</item><item>Other</item></input></default></labels></gpio>",
       .mIdentity = {.mModuleID = 4, .mVersionMajor = 3},
       .mRows = {{0, {"Pulse A", "Other"}}}},
      {.mName = "seventeen items give sixteen; input 8 is ignored",
       .mXML = "<gpio><labels><default>" + kSixteen + "<item>q</item></input>" +
               "<input id=\"8\"><item>x</item></input><input "
               "id=\"7\"><item>y</item></input></default></labels></gpio>",
       .mIdentity = k310,
       .mRows = {{1, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p"}},
                 {7, {"y"}}}},
      {.mName = "four items after sixteen replace the whole row",
       .mXML = "<gpio><labels><default>" + kSixteen + "</input></default><module id=\"3\"><input id=\"1\">" +
               "<item>w</item><item>x</item><item>y</item><item>z</item></input></module></labels></gpio>",
       .mIdentity = k310,
       .mRows = {{1, {"w", "x", "y", "z"}}}},
      {.mName = "3.5 applies to 3.10, 3.50 does not; a version without its attribute is skipped",
       .mXML = "<gpio><labels><default><input id=\"2\"><item>default</item></input>"
               "<input id=\"3\"><item>default</item></input></default>"
               "<module id=\"3\"><version version=\"3.5\"><input id=\"2\"><item>3.5</item></input></version>"
               "<version version=\"3.50\"><input id=\"3\"><item>3.50</item></input></version>"
               "<version><input id=\"3\"><item>none</item></input></version></module></labels></gpio>",
       .mIdentity = k310,
       .mRows = {{2, {"3.5"}}, {3, {"default"}}}},
      {.mName = "a version that is only a number, or no number",
       .mXML =
           "<gpio><labels><default/><module id=\"3\"><version version=\"3\"><input "
           "id=\"0\"><item>3</item></input>"
           "</version><version version=\"x\"><input id=\"1\"><item>x</item></input></version>"
           "<version version=\"4\"><input id=\"2\"><item>4</item></input></version></module></labels></gpio>",
       .mIdentity = k310,
       .mRows = {{0, {"3"}}, {1, {"x"}}}},
      {.mName = "the sub-module compared as text, after its parent",
       .mXML = "<gpio><labels><default><input id=\"0\"><item>default</item></input>"
               "<input id=\"1\"><item>default</item></input>"
               "<sub_module id=\"03\"><input id=\"1\"><item>03</item></input></sub_module>"
               "<sub_module id=\"3\"><input id=\"0\"><item>3</item></input>"
               "<sub_module id=\"3\"><input id=\"2\"><item>nested</item></input></sub_module></sub_module>"
               "<sub_module id=\"3\"><input id=\"1\"><item>second</item></input></sub_module>"
               "</default></labels></gpio>",
       .mIdentity = k310,
       .mRows = {{0, {"3"}}, {1, {"default"}}, {2, {"nested"}}}},
      {.mName = "two matching modules are read in order",
       .mXML = "<gpio><labels><default/><module id=\"3\"><input id=\"0\"><item>first</item></input>"
               "<input id=\"1\"><item>first</item></input></module><module id=\"4\"><input "
               "id=\"1\"><item>four</item>"
               "</input></module><module id=\"3\"><input "
               "id=\"0\"><item>second</item></input></module></labels></gpio>",
       .mIdentity = k310,
       .mRows = {{0, {"second"}}, {1, {"first"}}}},
      {.mName = "no default: no labels, even from a matching module",
       .mXML =
           "<gpio><labels><module id=\"3\"><input id=\"0\"><item>m</item></input></module></labels></gpio>",
       .mIdentity = k310,
       .mRows = {}},
      {.mName = "an alias section without default defines no alias",
       .mXML = "<gpio><aliases><module id=\"3\"><alias name=\"PG\">Pulse</alias></module></aliases>"
               "<labels><default><input id=\"0\"><item>PG</item></input></default></labels></gpio>",
       .mIdentity = k310,
       .mRows = {{0, {"PG"}}}},
      {.mName = "not XML", .mXML = "<gpio><labels>", .mIdentity = k310, .mRows = {}},
      {.mName = "no file", .mXML = "", .mIdentity = k310, .mRows = {}},
  };
  qvtest::TempFolder lFolder;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    const std::string lPath = lFolder.File("gpio.xml");
    // All cases share one path, so the file of the case before must go first; otherwise the case
    // without a file would read the old one. Removing a file that does not exist is no error.
    std::filesystem::remove(lPath);
    if (!c.mXML.empty()) qvtest::WriteFile(lPath, c.mXML);
    const GPIOLabels lLabels = LoadSignalNames(lPath, c.mIdentity);
    for (uint32_t i = 0; i < GPIO_INPUT_COUNT; ++i) {
      // Unused places in a row are empty texts. They are cut at the end only, so an empty label
      // between two others would still show as a difference.
      std::vector<std::string> lRow;
      for (const QvString& lLabel : lLabels[i]) lRow.push_back(lLabel.c_str());
      while (!lRow.empty() && lRow.back().empty()) lRow.pop_back();
      const auto lExpected = c.mRows.find(i);
      EXPECT_EQ(lExpected == c.mRows.end() ? std::vector<std::string>{} : lExpected->second, lRow) << i;
    }
  }
}

// The enumerations follow the file beside the libraries, read again for every table; an input without
// labels only has the value 0.
TEST(GPIOSignalNames, EnumerationsFromTheBinariesFolder) {
  qvtest::TempFolder lRoot;
  std::filesystem::create_directories(lRoot.Path() + "/Binaries");
  // Sends the search for the "Binaries" folder to the temporary one. Declared after the folder, it
  // is undone before the folder goes.
  qvtest::ScopedEnv lEnv("ORVEXGIGE_ROOT", lRoot.Path().c_str());
  qvtest::WriteFile(lRoot.Path() + "/Binaries/gpio.xml",
                    "<gpio><labels><default><input id=\"0\"><item>w</item><item/><item>x</item><item>y</item>"
                    "</input></default></labels></gpio>");
  QvDevice lDevice;
  {
    QvGPIOLookUpTable lTable(lDevice);
    // The values close up over the empty item: "x" is 1 and "y" is 2, although "y" is the fourth
    // item. So 2 is the highest value accepted below and 3 is refused.
    EXPECT_EQ((std::vector<std::string>{"w", "x", "y"}), Texts(lTable, 0u)) << "an empty item is skipped";
    EXPECT_EQ(QV_RESULT_OK, lTable.SetParameter(0u, uint32_t(2)));
    EXPECT_NE(QV_RESULT_OK, lTable.SetParameter(0u, uint32_t(3)));
    // The refused value leaves the earlier one in place.
    EXPECT_EQ(2, lTable.GetParameterInt(0u));
    EXPECT_EQ(std::vector<std::string>{}, Texts(lTable, 1u));
    EXPECT_EQ(QV_RESULT_OK, lTable.SetParameter(1u, uint32_t(0)));
    EXPECT_NE(QV_RESULT_OK, lTable.SetParameter(1u, uint32_t(1)));
  }
  // The first table is gone by now, and the file with it. A new table on the same device must
  // therefore come up without labels, accepting 0 and refusing 1.
  std::filesystem::remove(lRoot.Path() + "/Binaries/gpio.xml");
  QvGPIOLookUpTable lBare(lDevice);
  EXPECT_EQ(std::vector<std::string>{}, Texts(lBare, 0u)) << "nothing kept from the table before";
  EXPECT_EQ(QV_RESULT_OK, lBare.SetParameter(0u, uint32_t(0)));
  EXPECT_NE(QV_RESULT_OK, lBare.SetParameter(0u, uint32_t(1)));
}
