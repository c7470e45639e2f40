// The family's triggering through the simulated device's GPIO block: the routings of the GPIO programs
// (look-up table text, inputs, further block), the CC pulse train and the two external-trigger delays,
// read from the device's registers; a multicast slave and devices without the blocks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "DurnexOrvex.h"
#include "LittleEndian.h"
#include "QvCommandPackets.h"
#include "QvDeviceExtension.h"
#include "QvDeviceRegisters.h"
#include "QvLocation.h"
#include "orvex_bench.h"
#include "temp_folder.h"

namespace {

using orvextest::ErrorText;
using orvextest::OrvexBench;

// Register addresses of the blocks.
constexpr uint32_t kPulseTiming[4] = {32, 40, 128, 136};
constexpr uint32_t kPulseMode[4] = {36, 44, 132, 140};
constexpr uint32_t kGPIOControl = 100, kInputConfiguration = 120;
constexpr uint32_t kCounterControl = 208, kCompare = 212, kCount = 216, kDelayer = 144;
constexpr uint32_t kPeriodic = 1u << 16;

// Positions of the signal names in the shipped "gpio.xml".
enum : uint32_t { kControlBit0 = 0, kPulse2 = 10, kPulse3 = 11, kDelayer0Output = 12, kCounter0Equal = 14 };

uint32_t Inputs(std::initializer_list<std::pair<uint32_t, uint32_t>> aSources) {
  uint32_t lWord = 0;
  for (const auto& [lInput, lSource] : aSources) lWord |= GpioInputField(lInput, lSource);
  return lWord;
}

class OrvexTrigger : public OrvexBench {
 protected:
  using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

  void SetUp() override {
    OrvexBench::SetUp();
    mNetwork = "127.54.";
  }
  // The device, a KVR-HT17 on it, and from then on a log of what reaches the device.
  void Start(bool aSlave = false) {
    Connect(aSlave);
    ASSERT_FALSE(HasFatalFailure());
    mOrvex = &Make<DurnexOrvexHT17>();
    mSimulated->GetEngine().SetRawDatagramHook(
        [this](const unsigned char* aData, uint32_t aSize, unsigned short aPort, uint32_t, unsigned short) {
          if (aPort != DEVICE_PORT_COMMAND || aSize < HDR_SIZE) return false;
          std::lock_guard<std::mutex> lLock(mLogMutex);
          ++mCommands;
          if (aData[0] != OPCODE_WRITE_REGISTERS) return false;
          const uint32_t lAddress = GetLE32(aData + 6);
          for (uint32_t i = 0; HDR_SIZE + 4 * i + 4 <= aSize && 4 * i < GetLE16(aData + 4); ++i)
            mWrites.emplace_back(lAddress + 4 * i, GetLE32(aData + HDR_SIZE + 4 * i));
          return false;
        });
    TakePauses();
  }
  void TearDown() override {
    if (mSimulated) mSimulated->GetEngine().SetRawDatagramHook(nullptr);
    OrvexBench::TearDown();
  }
  Writes TakeWrites() {
    std::lock_guard<std::mutex> lLock(mLogMutex);
    mCommands = 0;
    return std::exchange(mWrites, {});
  }
  size_t Commands() {
    std::lock_guard<std::mutex> lLock(mLogMutex);
    return mCommands;
  }
  // The last value written to aAddress in aWrites, or -1.
  static int64_t Last(const Writes& aWrites, uint32_t aAddress) {
    int64_t lValue = -1;
    for (const auto& [lAddress, lWord] : aWrites)
      if (lAddress == aAddress) lValue = lWord;
    return lValue;
  }
  uint32_t Register(uint32_t aAddress) {
    uint32_t lValue = 0;
    mSimulated->GetEngine().ReadRegister(aAddress, &lValue);
    return lValue;
  }
  void Poke(uint32_t aAddress, uint32_t aValue) {
    ASSERT_EQ(QV_RESULT_OK, mSimulated->GetEngine().WriteRegister(aAddress, aValue));
  }
  void Select(uint32_t aProgram, uint32_t aEdge = 1) {
    ASSERT_EQ(QV_RESULT_OK, mOrvex->SetParameter(QvString("Orvex GPIO Program"), int64_t(aProgram)));
    ASSERT_EQ(QV_RESULT_OK, mOrvex->SetParameter(QvString("External Trigger Edge"), int64_t(aEdge)));
  }
  QvDeviceExtension& Table() {
    return *mGrabber->GetDevice().GetExtension(QV_DEVICE_EXTENSION_GPIO_LOOK_UP_TABLE);
  }
  std::string TableText() {
    QvString lText;
    Table().GetParameter(gpio_look_up_table_parameter::LUT_PROGRAM, lText);
    return lText.c_str();
  }

  DurnexOrvex* mOrvex = nullptr;
  std::mutex mLogMutex;
  Writes mWrites;
  size_t mCommands = 0;
};

// The text each routing hands to the look-up table, with the trigger line and the inversion of I1
// following the two camera parameters; the table compiles it.
TEST_F(OrvexTrigger, ProgramTexts) {
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    uint32_t mProgram, mEdge;
    const char* mText;
  };
  const Case kCases[] = {
      {.mProgram = 1, .mEdge = 1, .mText = "Q1 = I5\r\nQ10 =!I1\r\nQ5 = I2\r\nQ0 = I2\r\n"},
      {.mProgram = 1, .mEdge = 0, .mText = "Q1 = I5\r\nQ10 = I1\r\nQ5 = I2\r\nQ0 = I2\r\n"},
      {.mProgram = 3, .mEdge = 1, .mText = "Q1 = I5\r\nQ5 =!I1\r\nQ0 =!I1\r\n"},
      {.mProgram = 3, .mEdge = 0, .mText = "Q1 = I5\r\nQ5 = I1\r\nQ0 = I1\r\n"},
      {.mProgram = 2,
       .mEdge = 0,
       .mText = "Q1 = I5\r\nQ10 = I1\r\nQ17 = I0 & !I2\r\nQ5 = !I2\r\nQ0 = !I2\r\n"},
      {.mProgram = 2,
       .mEdge = 1,
       .mText = "Q1 = I5\r\nQ10 =!I1\r\nQ17 = I0 & !I2\r\nQ5 = !I2\r\nQ0 = !I2\r\n"},
      {.mProgram = 0, .mEdge = 1, .mText = "Q1 = I5\r\nQ5 = I1\r\nQ4 = I7\r\nQ0 = I7\r\n"},
      {.mProgram = 4,
       .mEdge = 1,
       .mText = "Q1 = I5\r\nQ4 = I1\r\nQ11 = I0\r\nQ17 = I1\r\nQ10=I3 & !I6Q0 = I1\r\n"},
      {.mProgram = 4,
       .mEdge = 0,
       .mText = "Q1 = I5\r\nQ4 = I1\r\nQ11 = I0\r\nQ17 = I1\r\nQ10=I3 & !I6Q0 = I1\r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("program " + std::to_string(c.mProgram) + ", edge " + std::to_string(c.mEdge));
    ASSERT_NO_FATAL_FAILURE(Select(c.mProgram, c.mEdge));
    ASSERT_EQ(QV_RESULT_OK, mOrvex->SetupGPIOProgram(c.mProgram)) << ErrorText(mGrabber->GetDevice());
    EXPECT_EQ(c.mText, TableText());
  }
  // Program 4's last assignment and the trigger line are two assignments: I1 drives Q0, Q4 and Q17,
  // I3 without I6 drives Q10.
  const QvEngineLookUpTable& lTable = mSimulated->GetLookUpTable();
  EXPECT_EQ((1u << 0) | (1u << 4) | (1u << 17), lTable.GetEntry(0x02));
  EXPECT_EQ(1u << 10, lTable.GetEntry(0x08));
  EXPECT_EQ(0u, lTable.GetEntry(0x48));
}

TEST_F(OrvexTrigger, ExternalTriggerEdge) {
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    uint32_t mProgram, mEdge;
    bool mForce;
    const char* mIn;
    const char* mOut;
  };
  const Case kCases[] = {
      {.mProgram = 0, .mEdge = 1, .mForce = false, .mIn = "Q5 = I1\r\n", .mOut = "Q5 = I1\r\n"},
      {.mProgram = 0, .mEdge = 0, .mForce = true, .mIn = "Q5 = I1\r\nQ0 = I1", .mOut = "Q5 =!I1\r\nQ0 =!I1"},
      {.mProgram = 4, .mEdge = 1, .mForce = true, .mIn = "Q5 = I1", .mOut = "Q5 =!I1"},
      {.mProgram = 4, .mEdge = 1, .mForce = false, .mIn = "Q5 = I1", .mOut = "Q5 = I1"},
      {.mProgram = 2, .mEdge = 1, .mForce = false, .mIn = "Q5 = I2", .mOut = "Q5 = I2"},
      // Found from the second character on; the character before goes whatever it was.
      {.mProgram = 3, .mEdge = 1, .mForce = false, .mIn = "I1 = xI1I1", .mOut = "I1 = !I!I1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mIn);
    ASSERT_NO_FATAL_FAILURE(Select(c.mProgram, c.mEdge));
    EXPECT_EQ(c.mOut, std::string(mOrvex->ApplyExternalTriggerEdge(QvString(c.mIn), c.mForce).c_str()));
  }
  ASSERT_EQ(QV_RESULT_OK, mOrvex->SetParameter(QvString("Orvex GPIO Program"), int64_t(2)));
  EXPECT_EQ("Q0 = !I2\r\n", std::string(mOrvex->GetGPIOProgramTriggerLine().c_str()));
}

// Each routing's inputs by number or by their signal names, and the block it sets further.
TEST_F(OrvexTrigger, RoutingOnTheDevice) {
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    uint32_t mProgram;
    uint32_t mInputs;
    std::map<uint32_t, uint32_t> mFurther;  // register words of the further block
  };
  const Case kCases[] = {
      {.mProgram = 0, .mInputs = Inputs({{5, 1}}), .mFurther = {}},
      {.mProgram = 1,
       .mInputs = Inputs({{2, kDelayer0Output}, {5, 1}}),
       .mFurther = {{kPulseTiming[1], 0x00010001}, {kPulseMode[1], kPeriodic}}},
      {.mProgram = 2,
       .mInputs = Inputs({{2, kCounter0Equal}, {5, 1}}),
       .mFurther = {{kCounterControl, 0x00040201}}},
      {.mProgram = 3, .mInputs = Inputs({{5, 1}}), .mFurther = {}},
      {.mProgram = 4,
       .mInputs = Inputs({{0, kControlBit0}, {1, kPulse3}, {3, kPulse2}, {5, 1}, {6, kCounter0Equal}}),
       .mFurther = {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("program " + std::to_string(c.mProgram));
    // Inputs the routing does not name keep what they had: start each from nothing.
    for (uint32_t i = 0; i < 8; ++i) ASSERT_EQ(QV_RESULT_OK, Table().SetParameter(i, uint32_t(0)));
    ASSERT_NO_FATAL_FAILURE(Select(c.mProgram));
    TakeWrites();
    ASSERT_EQ(QV_RESULT_OK, mOrvex->SetupGPIOProgram(c.mProgram)) << ErrorText(mGrabber->GetDevice());
    const Writes lWrites = TakeWrites();
    EXPECT_EQ(c.mInputs, Register(kInputConfiguration));
    for (const auto& [lAddress, lWord] : c.mFurther) EXPECT_EQ(lWord, Last(lWrites, lAddress)) << lAddress;
    for (uint32_t lAddress : {kPulseTiming[1], kCounterControl})
      if (c.mFurther.count(lAddress) == 0) {
        EXPECT_EQ(-1, Last(lWrites, lAddress)) << lAddress;
      }
  }
  TakeWrites();
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, mOrvex->SetupGPIOProgram(5));
  EXPECT_EQ(0u, Commands()) << "program 5 reaches the device";
}

// A camera that reports an external trigger ("tr et") is routed as program 3 when it is read back at
// construction: the device's table holds program 3's text, not program 0's.
TEST_F(OrvexTrigger, ExternalTriggerReadBackRoutesProgramThree) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  mCamera.SetSetting("tr", "et s");
  mOrvex = &Make<DurnexOrvexHT17>();
  int64_t lProgram = -1;
  ASSERT_EQ(QV_RESULT_OK, mOrvex->GetParameter(QvString("Orvex GPIO Program"), lProgram));
  EXPECT_EQ(3, lProgram);
  const std::string lRouted = TableText();
  ASSERT_EQ(QV_RESULT_OK, mOrvex->SetupGPIOProgram(0)) << ErrorText(mGrabber->GetDevice());
  EXPECT_NE(lRouted, TableText());
  ASSERT_EQ(QV_RESULT_OK, mOrvex->SetupGPIOProgram(3)) << ErrorText(mGrabber->GetDevice());
  EXPECT_EQ(lRouted, TableText());
}

// A signal-name file whose input 2 lacks "Delayer 0 Output": program 1 fails at the lookup and the
// device keeps the table and inputs it had.
TEST_F(OrvexTrigger, MissingSignalNameLeavesTheTable) {
  char lBinaries[4096] = {};
  ASSERT_EQ(QV_RESULT_OK, OstrelBinariesLocation(lBinaries, sizeof(lBinaries) - 1));
  qvtest::TempFolder lRoot;
  std::filesystem::create_directories(lRoot.Path() + "/Binaries");
  for (const auto& lEntry : std::filesystem::directory_iterator(lBinaries)) {
    if (lEntry.path().extension() == ".xml" && lEntry.path().filename() != "gpio.xml")
      std::filesystem::copy_file(lEntry.path(),
                                 lRoot.Path() + "/Binaries/" + lEntry.path().filename().string());
  }
  std::ifstream lIn(std::string(lBinaries) + "/gpio.xml");
  std::stringstream lShipped;
  lShipped << lIn.rdbuf();
  std::string lNames = lShipped.str();
  const std::string kInput2 = "<input id=\"2\">";
  const size_t lInput2 = lNames.find(kInput2);
  ASSERT_NE(std::string::npos, lInput2);
  const std::string kItem = "<item>Delayer 0 Output</item>";
  const size_t lItem = lNames.find(kItem, lInput2);
  ASSERT_NE(std::string::npos, lItem);
  lNames.replace(lItem, kItem.size(), "<item>Nothing</item>");
  qvtest::WriteFile(lRoot.Path() + "/Binaries/gpio.xml", lNames);
  qvtest::ScopedEnv lEnv("ORVEXGIGE_ROOT", lRoot.Path().c_str());

  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(Select(0));
  ASSERT_EQ(QV_RESULT_OK, mOrvex->SetupGPIOProgram(0)) << ErrorText(mGrabber->GetDevice());
  const uint32_t lInputs = Register(kInputConfiguration);
  std::vector<uint32_t> lEntries;
  for (uint32_t i = 0; i < 256; ++i) lEntries.push_back(mSimulated->GetLookUpTable().GetEntry(i));
  ASSERT_NO_FATAL_FAILURE(Select(1));
  for (uint32_t lInput : {0, 1, 5}) ASSERT_EQ(QV_RESULT_OK, Table().SetParameter(lInput, uint32_t(3)));
  TakeWrites();
  EXPECT_EQ(QV_RESULT_NOT_FOUND, mOrvex->SetupGPIOProgram(1));
  EXPECT_EQ(Writes{}, TakeWrites());
  // In the routing's order: I0 and I1 before the lookup of I2's name, I5 after it.
  EXPECT_EQ(0, Table().GetParameterInt(0u));
  EXPECT_EQ(0, Table().GetParameterInt(1u));
  EXPECT_EQ(3, Table().GetParameterInt(5u));
  EXPECT_EQ(lInputs, Register(kInputConfiguration));
  for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(lEntries[i], mSimulated->GetLookUpTable().GetEntry(i)) << i;
  // A name the file has still routes.
  EXPECT_EQ(QV_RESULT_OK, mOrvex->SetupGPIOProgram(2));
}

// Widths and delays in ticks of the granularity into pulse generators 0, 2 and 3, counter 0 when a
// count is given, and back in nanoseconds.
TEST_F(OrvexTrigger, CCPulseGeneratorData) {
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    int64_t mWidth, mDelay;
    uint32_t mGranularity, mCount;
    uint32_t mTiming, mMode;  // the three generators' words
    int64_t mCounter;         // counter 0's control word, -1: untouched
    int64_t mWidthBack, mDelayBack;
  };
  const Case kCases[] = {
      {.mWidth = 1000,
       .mDelay = 2000,
       .mGranularity = 0,
       .mCount = DurnexOrvex::NO_PULSE_COUNT,
       .mTiming = 33u << 16 | 65,
       .mMode = 0,
       .mCounter = -1,
       .mWidthBack = 990,
       .mDelayBack = 1980},
      {.mWidth = 900,
       .mDelay = 180,
       .mGranularity = 2,
       .mCount = 7,
       .mTiming = 10u << 16 | 1,
       .mMode = 2,
       .mCounter = 0x00050101,
       .mWidthBack = 900,
       .mDelayBack = 180},
      // Truncated toward zero.
      {.mWidth = 59,
       .mDelay = 119,
       .mGranularity = 0,
       .mCount = 0,
       .mTiming = 1u << 16 | 2,
       .mMode = 0,
       .mCounter = 0x00050101,
       .mWidthBack = 30,
       .mDelayBack = 90},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.mWidth) + " ns, " + std::to_string(c.mDelay) + " ns");
    TakeWrites();
    ASSERT_EQ(QV_RESULT_OK, mOrvex->SetCCPulseGeneratorData(c.mWidth, c.mDelay, c.mGranularity, c.mCount))
        << ErrorText(mGrabber->GetDevice());
    const Writes lWrites = TakeWrites();
    for (uint32_t lIndex : {0, 2, 3}) {
      EXPECT_EQ(c.mTiming, Last(lWrites, kPulseTiming[lIndex])) << lIndex;
      EXPECT_EQ(c.mMode, Last(lWrites, kPulseMode[lIndex])) << lIndex;
    }
    EXPECT_EQ(-1, Last(lWrites, kPulseTiming[1]));
    EXPECT_EQ(c.mCounter, Last(lWrites, kCounterControl));
    EXPECT_EQ(c.mCounter == -1 ? -1 : int64_t(c.mCount), Last(lWrites, kCompare));
    int64_t lWidth = 0, lDelay = 0;
    uint32_t lGranularity = 99, lCount = 0;
    Poke(kCompare, 4321);
    ASSERT_EQ(QV_RESULT_OK, mOrvex->GetCCPulseGeneratorData(lWidth, lDelay, lGranularity, lCount));
    EXPECT_EQ(c.mWidthBack, lWidth);
    EXPECT_EQ(c.mDelayBack, lDelay);
    EXPECT_EQ(c.mGranularity, lGranularity);
    EXPECT_EQ(4321u, lCount);
  }
  // The products are unsigned 64-bit: the largest ticks at the largest granularity.
  Poke(kPulseTiming[0], 0xFFFFFFFF);
  Poke(kPulseMode[0], 255);
  int64_t lWidth = 0, lDelay = 0;
  uint32_t lGranularity = 0, lCount = 0;
  ASSERT_EQ(QV_RESULT_OK, mOrvex->GetCCPulseGeneratorData(lWidth, lDelay, lGranularity, lCount));
  EXPECT_EQ(65535 * 256 * 30, lWidth);
  EXPECT_EQ(65536 * 256 * 30, lDelay);
  // A delay shorter than one tick wraps to 0xFFFFFFFF ticks, which the generator refuses.
  TakeWrites();
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, mOrvex->SetCCPulseGeneratorData(1000, 20, 0, 5));
  EXPECT_EQ(Writes{}, TakeWrites());
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, mOrvex->SetCCPulseGeneratorData(10, 2000, 0, 5)) << "no width";
}

// Start, stop and the started query by GPIO program.
TEST_F(OrvexTrigger, StartStopAndStarted) {
  ASSERT_NO_FATAL_FAILURE(Start());
  bool lStarted = true;
  ASSERT_NO_FATAL_FAILURE(Select(3));
  EXPECT_EQ(QV_RESULT_NOT_SUPPORTED, mOrvex->StartCCPulseGenerator());
  EXPECT_EQ(QV_RESULT_NOT_SUPPORTED, mOrvex->IsCCPulseGeneratorStarted(lStarted));
  EXPECT_FALSE(lStarted);

  // Program 0: pulse generator 0 alone.
  ASSERT_NO_FATAL_FAILURE(Select(0));
  ASSERT_EQ(QV_RESULT_OK, mOrvex->SetCCPulseGeneratorData(1000, 2000, 0, DurnexOrvex::NO_PULSE_COUNT));
  TakeWrites();
  ASSERT_EQ(QV_RESULT_OK, mOrvex->StartCCPulseGenerator());
  EXPECT_EQ((Writes{{kPulseTiming[0], 33u << 16 | 65}, {kPulseMode[0], kPeriodic}}), TakeWrites());
  ASSERT_EQ(QV_RESULT_OK, mOrvex->IsCCPulseGeneratorStarted(lStarted));
  EXPECT_TRUE(lStarted);
  // Stop copies pulse generator 0's timing into all three, not periodic, whatever the program.
  Poke(kPulseTiming[0], 0x00070008);
  Poke(kPulseMode[0], kPeriodic | 1u << 18 | 3);
  ASSERT_NO_FATAL_FAILURE(Select(2));
  TakeWrites();
  ASSERT_EQ(QV_RESULT_OK, mOrvex->StopCCPulseGenerator());
  const Writes lStop = TakeWrites();
  for (uint32_t lIndex : {0, 2, 3}) {
    EXPECT_EQ(0x00070008, Last(lStop, kPulseTiming[lIndex])) << lIndex;
    EXPECT_EQ(3, Last(lStop, kPulseMode[lIndex])) << lIndex;
  }
  ASSERT_NO_FATAL_FAILURE(Select(0));
  ASSERT_EQ(QV_RESULT_OK, mOrvex->IsCCPulseGeneratorStarted(lStarted));
  EXPECT_FALSE(lStarted);

  // Program 4: pulse generator 2 periodic, one pulse on control bit 0, counter 0 armed again.
  ASSERT_NO_FATAL_FAILURE(Select(4));
  Poke(kPulseTiming[2], 0x00050006);
  Poke(kPulseMode[2], 1);
  Poke(kCompare, 12);
  TakeWrites();
  TakePauses();
  ASSERT_EQ(QV_RESULT_OK, mOrvex->StartCCPulseGenerator()) << ErrorText(mGrabber->GetDevice());
  EXPECT_EQ((Writes{{kPulseTiming[2], 0x00050006},
                    {kPulseMode[2], kPeriodic | 1},
                    {kGPIOControl, 1u << 16},
                    {kGPIOControl, 1u},
                    {kCounterControl, 0x00050101},
                    {kCompare, 12}}),
            TakeWrites());
  EXPECT_EQ(std::vector<uint32_t>{10}, TakePauses());
  struct Count {
    uint32_t mCurrent, mCompare;
    bool mPeriodic, mStarted;
  };
  const Count kCounts[] = {{.mCurrent = 3, .mCompare = 12, .mPeriodic = true, .mStarted = true},
                           {.mCurrent = 12, .mCompare = 12, .mPeriodic = true, .mStarted = false},
                           {.mCurrent = 3, .mCompare = 12, .mPeriodic = false, .mStarted = false}};
  for (const Count& c : kCounts) {
    Poke(kCount, c.mCurrent);
    Poke(kCompare, c.mCompare);
    Poke(kPulseMode[2], c.mPeriodic ? kPeriodic : 0);
    lStarted = !c.mStarted;
    ASSERT_EQ(QV_RESULT_OK, mOrvex->IsCCPulseGeneratorStarted(lStarted));
    EXPECT_EQ(c.mStarted, lStarted) << c.mCurrent << " of " << c.mCompare;
  }
}

// Firmware from 3.63 on keeps 16 bits of granularity: the train is read back, started and stopped
// at the tick it was given, never at its low byte.
TEST_F(OrvexTrigger, WideGranularityKeepsItsTick) {
  mVersionMajor = 3;
  mVersionMinor = 63;
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(Select(0));
  // 301 x 30 ns a tick: 10 ticks wide, 3 - 1 ticks of delay.
  constexpr uint32_t kGranularity = 300, kTick = (kGranularity + 1) * 30;
  constexpr uint32_t kTiming = 10u << 16 | 2;
  ASSERT_EQ(QV_RESULT_OK,
            mOrvex->SetCCPulseGeneratorData(10 * kTick, 3 * kTick, kGranularity, DurnexOrvex::NO_PULSE_COUNT))
      << ErrorText(mGrabber->GetDevice());
  EXPECT_EQ(kGranularity, Register(kPulseMode[0]));
  int64_t lWidth = 0, lDelay = 0;
  uint32_t lGranularity = 0, lCount = 0;
  ASSERT_EQ(QV_RESULT_OK, mOrvex->GetCCPulseGeneratorData(lWidth, lDelay, lGranularity, lCount));
  EXPECT_EQ(kGranularity, lGranularity);
  EXPECT_EQ(10 * kTick, lWidth);
  EXPECT_EQ(3 * kTick, lDelay);
  TakeWrites();
  ASSERT_EQ(QV_RESULT_OK, mOrvex->StartCCPulseGenerator()) << ErrorText(mGrabber->GetDevice());
  EXPECT_EQ((Writes{{kPulseTiming[0], kTiming}, {kPulseMode[0], kPeriodic | kGranularity}}), TakeWrites());
  ASSERT_EQ(QV_RESULT_OK, mOrvex->StopCCPulseGenerator()) << ErrorText(mGrabber->GetDevice());
  const Writes lStop = TakeWrites();
  for (uint32_t lIndex : {0, 2, 3}) {
    EXPECT_EQ(kTiming, Last(lStop, kPulseTiming[lIndex])) << lIndex;
    EXPECT_EQ(kGranularity, Last(lStop, kPulseMode[lIndex])) << lIndex;
  }
}

TEST_F(OrvexTrigger, ExternalTriggerDelays) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(QV_RESULT_OK, mOrvex->SetExtTriggerEncoderTicks(1234));
  EXPECT_EQ(1234u, Register(kCompare));
  Poke(kCompare, 77);
  uint32_t lTicks = 0;
  ASSERT_EQ(QV_RESULT_OK, mOrvex->GetExtTriggerEncoderTicks(lTicks));
  EXPECT_EQ(77u, lTicks);

  // Delayer 0 clocked by pulse generator 1 (reference 2) on Q10 (input 4).
  struct Case {
    uint32_t mMicroseconds, mDelay, mBack;
  };
  const Case kCases[] = {{.mMicroseconds = 0, .mDelay = 1, .mBack = 0},
                         {.mMicroseconds = 100, .mDelay = 1100, .mBack = 100},
                         {.mMicroseconds = 5957, .mDelay = 65527, .mBack = 5957}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mMicroseconds);
    ASSERT_EQ(QV_RESULT_OK, mOrvex->SetExtTriggerProgDelay(c.mMicroseconds)) << ErrorText(*mOrvex);
    EXPECT_EQ(c.mDelay << 16 | 2u << 4 | 4u, Register(kDelayer));
    uint32_t lBack = 99;
    ASSERT_EQ(QV_RESULT_OK, mOrvex->GetExtTriggerProgDelay(lBack));
    EXPECT_EQ(c.mBack, lBack);
  }
  Poke(kDelayer, 10u << 16);
  uint32_t lBack = 99;
  ASSERT_EQ(QV_RESULT_OK, mOrvex->GetExtTriggerProgDelay(lBack));
  EXPECT_EQ(0u, lBack);
  // Beyond the delayer's range: its refusal, recorded in the camera, and nothing written.
  TakeWrites();
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, mOrvex->SetExtTriggerProgDelay(5958));
  EXPECT_NE(std::string::npos, ErrorText(*mOrvex).find("Delay")) << ErrorText(*mOrvex);
  EXPECT_EQ(Writes{}, TakeWrites());
}

// A multicast slave: 19 from every operation before anything else.
TEST_F(OrvexTrigger, MulticastSlave) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  int64_t lWidth = 0, lDelay = 0;
  uint32_t lValue = 0, lCount = 0;
  bool lStarted = true;
  const QvResult kResults[] = {mOrvex->SetupGPIOProgram(1),
                               mOrvex->SetupGPIOProgram(5),
                               mOrvex->SetCCPulseGeneratorData(1000, 2000, 0, 5),
                               mOrvex->GetCCPulseGeneratorData(lWidth, lDelay, lValue, lCount),
                               mOrvex->StartCCPulseGenerator(),
                               mOrvex->StopCCPulseGenerator(),
                               mOrvex->IsCCPulseGeneratorStarted(lStarted),
                               mOrvex->SetExtTriggerEncoderTicks(5),
                               mOrvex->GetExtTriggerEncoderTicks(lValue),
                               mOrvex->SetExtTriggerProgDelay(100),
                               mOrvex->GetExtTriggerProgDelay(lValue)};
  for (size_t i = 0; i < std::size(kResults); ++i) EXPECT_EQ(QV_RESULT_NETWORK_ERROR, kResults[i]) << i;
  EXPECT_FALSE(lStarted);
  EXPECT_EQ(0u, Commands());
}

// A device without the blocks an operation needs: 25 with the device's record, and nothing written.
// Module 255 has none; without a valid register 240 a device has two pulse generators, the table and
// the control bits but no counter or delayer. Program 1 needs the table and pulse generator 1 only.
class OrvexTriggerWithout : public OrvexTrigger {
 protected:
  void Check(QvResult aProgram1) {
    mFeatures = 0;
    ASSERT_NO_FATAL_FAILURE(Start());
    int64_t lWidth = 0, lDelay = 0;
    uint32_t lValue = 0, lCount = 0;
    bool lStarted = true;
    ASSERT_NO_FATAL_FAILURE(Select(4));
    TakeWrites();
    const QvResult kResults[] = {mOrvex->SetupGPIOProgram(2),
                                 mOrvex->SetCCPulseGeneratorData(1000, 2000, 0, DurnexOrvex::NO_PULSE_COUNT),
                                 mOrvex->GetCCPulseGeneratorData(lWidth, lDelay, lValue, lCount),
                                 mOrvex->StartCCPulseGenerator(),
                                 mOrvex->StopCCPulseGenerator(),
                                 mOrvex->IsCCPulseGeneratorStarted(lStarted),
                                 mOrvex->SetExtTriggerEncoderTicks(5),
                                 mOrvex->GetExtTriggerEncoderTicks(lValue),
                                 mOrvex->SetExtTriggerProgDelay(100),
                                 mOrvex->GetExtTriggerProgDelay(lValue)};
    for (size_t i = 0; i < std::size(kResults); ++i) EXPECT_EQ(QV_RESULT_NOT_FOUND, kResults[i]) << i;
    EXPECT_EQ("Extension with specified ID does not exits! (25)", ErrorText(mGrabber->GetDevice()));
    EXPECT_EQ("Extension with specified ID does not exits! (25)", ErrorText(*mOrvex)) << "the delayer's";
    EXPECT_FALSE(lStarted);
    EXPECT_EQ(Writes{}, TakeWrites());
    EXPECT_EQ(aProgram1, mOrvex->SetupGPIOProgram(1));
  }
};

TEST_F(OrvexTriggerWithout, AnyBlock) {
  mModuleID = 255;
  Check(QV_RESULT_NOT_FOUND);
}

TEST_F(OrvexTriggerWithout, CounterAndDelayer) { Check(QV_RESULT_OK); }

}  // namespace
