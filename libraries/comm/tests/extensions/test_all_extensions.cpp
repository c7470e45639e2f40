// Every extension type together against the simulated device: the factory's lists for the profiles
// that decide them, the parameter accesses that other components rely on, the golden
// "corvel_extensions" element with every type, a round trip through a file, and the write-back of every
// type after an automatic reconnection.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "QvDevice.h"
#include "QvDeviceExtension.h"
#include "QvXMLDocument.h"
#include "extension_bench.h"
#include "temp_folder.h"
#include "trigger_queue.h"

using extensiontest::Bench;
using extensiontest::PersistentValues;
using extensiontest::Profile;
using extensiontest::TriggerQueue;
namespace dp = device_parameter;

namespace {

const std::string kDeviceData = QV_TEST_DATA_DIR "/device";

// Module 3 at 3.50; register 240 valid with four pulse generators, a 16-bit rescaler, a delayer and a
// counter, debouncing, time-stamp triggers and the function select; 344 with the streaming interface.
Profile AllTypes() { return {.mRegisters = {{240, 0x82851114u}, {344, 0x80000000u}}}; }

std::vector<uint32_t> IDs(const QvDevice& aDevice) {
  std::vector<uint32_t> lIDs;
  for (uint32_t i = 0; i < aDevice.GetExtensionCount(); ++i)
    lIDs.push_back(aDevice.GetExtensionByIndex(i)->GetID());
  return lIDs;
}

const char kLutProgram[] = "Q0 = I7";

// A value away from its default for every type that keeps one.
void SetValues(QvDevice& aDevice) {
  const struct {
    uint32_t mExtension, mID;
    int64_t mValue;
  } kValues[] = {
      {QV_DEVICE_EXTENSION_FLOW_CONTROL, 0, 120},
      {0, 0, 100},                                       // pulse generator 0, width
      {1, 0, 101},                                       // pulse generator 1, width
      {2, 1, 33},                                        // pulse generator 2, delay
      {3, 3, 1},                                         // pulse generator 3, periodic
      {QV_DEVICE_EXTENSION_RESCALER, 1, 2},              // multiplier
      {QV_DEVICE_EXTENSION_DELAYER, 0, 9},               // delay
      {QV_DEVICE_EXTENSION_COUNTER, 0, 2},               // up event
      {QV_DEVICE_EXTENSION_GPIO_LOOK_UP_TABLE, 1, 6},    // input 1
      {QV_DEVICE_EXTENSION_DEBOUNCING, 1, 300},          // input 1
      {QV_DEVICE_EXTENSION_GPIO_FUNCTION_SELECT, 9, 3},  // CC1
      {QV_DEVICE_EXTENSION_TIMESTAMP, 0, 2},             // granularity
      {QV_DEVICE_EXTENSION_TIMESTAMP, 5, 1},             // counter select
      {QV_DEVICE_EXTENSION_GPIO_INTERRUPTS, 2, 1},       // Q7
      {QV_DEVICE_EXTENSION_STREAMING_INTERFACE, 0, 1},   // bulk interface 0
  };
  for (const auto& lValue : kValues) {
    QvDeviceExtension* lExtension = aDevice.GetExtension(lValue.mExtension);
    ASSERT_NE(nullptr, lExtension) << lValue.mExtension;
    ASSERT_EQ(QV_RESULT_OK, lExtension->SetParameter(lValue.mID, lValue.mValue))
        << qvtest::LastError(*lExtension);
  }
  ASSERT_EQ(QV_RESULT_OK,
            aDevice.GetExtension(QV_DEVICE_EXTENSION_GPIO_LOOK_UP_TABLE)->SetParameter(8u, kLutProgram));
}

std::string ReadLutProgram(const QvDevice& aDevice) {
  QvString lProgram;
  aDevice.GetExtension(QV_DEVICE_EXTENSION_GPIO_LOOK_UP_TABLE)->GetParameter(8u, lProgram);
  return lProgram.c_str();
}

struct Line {
  explicit Line(const char* aAddress) : mBench(aAddress, AllTypes()) {
    mBench.Device().SetParameter(dp::DEVICE_NAME, "Line 3");
    EXPECT_EQ(QV_RESULT_OK, mBench.Device().Connect(0)) << qvtest::LastError(mBench.Device());
  }
  Bench mBench;
};

}  // namespace

TEST(AllExtensions, TheFactoryListsEveryProfileInOrder) {
  struct Case {
    const char* mName;
    Profile mProfile;
    std::vector<uint32_t> mExpected;
  };
  const Case kCases[] = {
      {.mName = "module 3 without a valid 240, 3.50, 344 bit 31",
       .mProfile = {.mRegisters = {{240, 0x7FFFFFFFu}, {344, 0x80000000u}}},
       .mExpected = {4103, 0, 1, 4096, 4101, 4102, 4104}},
      {.mName = "module 255",
       .mProfile = {.mModuleID = 255, .mRegisters = {{240, 0x7FFFFFFFu}}},
       .mExpected = {4103}},
      {.mName = "module 255 with 344 bit 31",
       .mProfile = {.mModuleID = 255, .mRegisters = {{344, 0x80000001u}}},
       .mExpected = {4103, 4104}},
      {.mName = "a valid 240 announcing everything",
       .mProfile = AllTypes(),
       .mExpected = {4103, 0, 1, 2, 3, 16, 48, 32, 4096, 4101, 4097, 4098, 4099, 4100, 4102, 4104}},
      {.mName = "a valid 240 with nothing but its valid bit: the counter, no triggers",
       .mProfile = {.mMinor = 49, .mRegisters = {{240, 0x80000000u}}},
       .mExpected = {4103, 4096, 4101, 4099}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    Bench lBench("127.51.3.1", c.mProfile);
    ASSERT_EQ(QV_RESULT_OK, lBench.Device().Connect(0)) << qvtest::LastError(lBench.Device());
    EXPECT_EQ(c.mExpected, IDs(lBench.Device()));
  }
}

// What the compatibility helpers and the automation objects rely on, by extension and parameter number.
TEST(AllExtensions, TheParameterAccessesOthersRelyOn) {
  struct Case {
    const char* mName;
    uint32_t mExtension;
    std::vector<std::pair<uint32_t, int64_t>> mBefore = {};      // parameters set first
    std::vector<std::pair<uint32_t, uint32_t>> mRegisters = {};  // device registers set first
    uint32_t mID;
    bool mRead = false;  // else the parameter is set to the program, or to 1
    const char* mProgram = nullptr;
    QvResult mResult;
    const char* mText = nullptr;  // the extension's message on failure
    std::vector<std::pair<uint32_t, uint32_t>> mWrites = {};
    double mValue = 0;  // what a read gives
  };
  const Case kCases[] = {
      {.mName = "LUT Program of the look-up table compiles",
       .mExtension = QV_DEVICE_EXTENSION_GPIO_LOOK_UP_TABLE,
       .mID = 8,
       .mProgram = "Q0 = I7",
       .mResult = QV_RESULT_OK},
      {.mName = "LUT Program of the look-up table refuses a bad program",
       .mExtension = QV_DEVICE_EXTENSION_GPIO_LOOK_UP_TABLE,
       .mID = 8,
       .mProgram = "Q0 = = I7",
       .mResult = QV_RESULT_INVALID_ARGUMENT,
       .mText = "Error parsing GPIO Look-up table program"},
      {.mName = "Write current values of the control bits sends the masks",
       .mExtension = QV_DEVICE_EXTENSION_GPIO_CONTROL_BITS,
       .mBefore = {{0, 5}, {1, 2}},
       .mID = 3,
       .mRead = false,
       .mResult = QV_RESULT_OK,
       .mWrites = {{100, 0x00050002u}}},
      {.mName = "Trigger Arm of the triggers queues the trigger",
       .mExtension = QV_DEVICE_EXTENSION_TIMESTAMP_TRIGGERS,
       .mBefore = {{2, 1}, {4, 10}},
       .mID = 5,
       .mRead = false,
       .mResult = QV_RESULT_OK,
       .mWrites = {{236, 10}, {232, 0x110}}},
      {.mName = "Input Frequency of a rescaler measures",
       .mExtension = QV_DEVICE_EXTENSION_RESCALER,
       .mRegisters = {{192, 1u << 16}, {200, 1000}},
       .mID = 7,
       .mRead = true,
       .mResult = QV_RESULT_OK,
       .mValue = 33333.33},
      {.mName = "Input Frequency of a rescaler that cannot measure",
       .mExtension = QV_DEVICE_EXTENSION_RESCALER,
       .mRegisters = {{192, 0}, {200, 1000}},
       .mID = 7,
       .mRead = true,
       .mResult = QV_RESULT_NOT_FOUND,
       .mText = "Input frequency too slow."},
  };
  Line lLine("127.51.3.2");
  TriggerQueue lQueue(lLine.mBench.Engine(), 4);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    QvDeviceExtension* lExtension = lLine.mBench.Device().GetExtension(c.mExtension);
    ASSERT_NE(nullptr, lExtension);
    for (const auto& [lID, lValue] : c.mBefore)
      ASSERT_EQ(QV_RESULT_OK, lExtension->SetParameter(lID, lValue));
    for (const auto& [lAddress, lValue] : c.mRegisters)
      ASSERT_EQ(QV_RESULT_OK, lLine.mBench.Engine().WriteRegister(lAddress, lValue));
    lLine.mBench.Forget();
    double lValue = 0;
    const QvResult lResult = c.mRead                 ? lExtension->GetParameter(c.mID, lValue)
                             : c.mProgram != nullptr ? lExtension->SetParameter(c.mID, c.mProgram)
                                                     : lExtension->SetParameter(c.mID, true);
    EXPECT_EQ(c.mResult, lResult) << qvtest::LastError(*lExtension);
    if (c.mText != nullptr) {
      EXPECT_EQ(c.mText, qvtest::LastError(*lExtension));
    }
    EXPECT_EQ(c.mWrites, lLine.mBench.RegisterWrites());
    if (c.mRead && c.mResult == QV_RESULT_OK) {
      EXPECT_NEAR(c.mValue, lValue, 0.01);
    }
  }
}

TEST(AllExtensions, GoldenElementAndRoundTrip) {
  Line lSaved("127.51.3.3");
  SetValues(lSaved.mBench.Device());
  qvtest::TempFolder lFolder;
  const std::string lFile = lFolder.File("device.xml");
  {
    QvXMLDocument lDocument(lFile.c_str());
    ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("configuration", 1, 0));
    ASSERT_EQ(QV_RESULT_OK, lSaved.mBench.Device().SaveToXML(lDocument))
        << qvtest::LastError(lSaved.mBench.Device());
    ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
  }
  EXPECT_EQ(qvtest::ReadFile(kDeviceData + "/extensions_all_golden.xml"), qvtest::ReadFile(lFile));
  const auto lExpected = PersistentValues(lSaved.mBench.Device());

  Line lLoaded("127.51.3.4");
  const auto lBefore = PersistentValues(lLoaded.mBench.Device());
  // Every type that keeps a value has one away from its default.
  for (uint32_t lID : IDs(lLoaded.mBench.Device())) {
    const std::string lPrefix = std::to_string(lID) + "/";
    bool lKeeps = false, lDiffers = false;
    for (const auto& [lKey, lValue] : lExpected) {
      if (lKey.rfind(lPrefix, 0) != 0) continue;
      lKeeps = true;
      lDiffers = lDiffers || lBefore.at(lKey) != lValue;
    }
    EXPECT_EQ(lKeeps, lDiffers) << "extension " << lID;
  }
  QvXMLDocument lRead(lFile.c_str());
  ASSERT_EQ(QV_RESULT_OK, lRead.LoadDocument());
  ASSERT_EQ(QV_RESULT_OK, lLoaded.mBench.Device().LoadFromXML(lRead))
      << qvtest::LastError(lLoaded.mBench.Device());
  EXPECT_EQ(lExpected, PersistentValues(lLoaded.mBench.Device()));
  EXPECT_EQ(kLutProgram, ReadLutProgram(lLoaded.mBench.Device()));
}

// A restarted device is reconnected by a module reset and gets every type back, in index order.
TEST(AllExtensions, AReconnectionWritesEveryTypeBackInOrder) {
  Line lLine("127.51.3.5");
  QvDevice& lDevice = lLine.mBench.Device();
  SetValues(lDevice);
  const auto lExpected = PersistentValues(lDevice);
  lLine.mBench.Stop();
  uint32_t lValue = 0;
  EXPECT_NE(QV_RESULT_OK, lDevice.ReadRegisters(uint32_t(0), &lValue, 1, 0));
  lLine.mBench.Start();
  lLine.mBench.Forget();
  EXPECT_TRUE(lDevice.IsConnected()) << qvtest::LastError(lDevice);
  ASSERT_EQ(QV_RESULT_OK, lDevice.ResetModule()) << qvtest::LastError(lDevice);
  ASSERT_EQ(IDs(lDevice), (std::vector<uint32_t>{4103, 0, 1, 2, 3, 16, 48, 32, 4096, 4101, 4097, 4098, 4099,
                                                 4100, 4102, 4104}))
      << "a reconnection keeps the extensions";
  // The first register of each block that writes registers, in the device's extension order.
  const uint32_t kFirstWrites[] = {32, 40, 128, 136, 196, 144, 208, 120, 148, 112, 220, 244, 344};
  std::vector<uint32_t> lFirst;
  for (const auto& [lAddress, lWritten] : lLine.mBench.RegisterWrites()) {
    if (std::find(std::begin(kFirstWrites), std::end(kFirstWrites), lAddress) != std::end(kFirstWrites) &&
        std::find(lFirst.begin(), lFirst.end(), lAddress) == lFirst.end())
      lFirst.push_back(lAddress);
  }
  EXPECT_EQ(std::vector<uint32_t>(std::begin(kFirstWrites), std::end(kFirstWrites)), lFirst);
  // The flow control's delay goes to the device when it is set, not when the extensions are written
  // back: its word stays as the restart left it, and reading the delay gives that.
  EXPECT_EQ(0, lLine.mBench.Config(4));
  EXPECT_EQ(100u, lLine.mBench.Register(32) >> 16);
  EXPECT_EQ(33u, lLine.mBench.Register(128) & 0xFFFF);
  EXPECT_EQ(2u, lLine.mBench.Register(220) & 3);
  EXPECT_EQ(1u, lLine.mBench.Register(220) >> 17);
  EXPECT_EQ(1u, lLine.mBench.Register(344));
  auto lAfter = PersistentValues(lDevice);
  EXPECT_EQ(0, lAfter["4103/0"]);
  lAfter["4103/0"] = 120;
  EXPECT_EQ(lExpected, lAfter);
}
