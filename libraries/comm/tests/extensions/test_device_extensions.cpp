// The device's extensions against the simulated device: what the factory creates for a profile and
// whether it loads them, the flat functions, each block's register words both ways, the refusals on a
// multicast slave, failed reads, the inter-packet delay helpers, and the write-back after a restart.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "QvConfig.h"
#include "QvDebouncing.h"
#include "QvDevice.h"
#include "QvDeviceExtension.h"
#include "device/QvDeviceInternal.h"
#include "QvFlowControl.h"
#include "QvGPIOFunctionSelect.h"
#include "QvGPIOInterrupts.h"
#include "QvGPIOLookUpTable.h"
#include "QvStreamingInterfaceExtension.h"
#include "extension_bench.h"
#include "qv_test.h"

using extensiontest::Bench;
using extensiontest::ErrorCode;
using extensiontest::Everything;
using extensiontest::Profile;
namespace dp = device_parameter;

namespace {

// "name id type" of each extension in index order.
std::vector<std::string> Listing(const QvDevice& aDevice) {
  // Index order is part of what gets compared: the expected vectors in the factory test are
  // ordered, so a block created too early or too late fails as surely as a missing one. With no
  // extensions the loop does not run and the list is empty.
  std::vector<std::string> lList;
  for (uint32_t i = 0; i < aDevice.GetExtensionCount(); ++i) {
    const QvDeviceExtension& lExtension = *aDevice.GetExtensionByIndex(i);
    lList.push_back(std::string(lExtension.GetName().c_str()) + " " + std::to_string(lExtension.GetID()) +
                    " " + std::to_string(lExtension.GetType()));
  }
  return lList;
}

// The parameter values of a repository by identifier.
std::map<uint32_t, int64_t> ValuesByIdentifier(const QvParameterRepository& aRepository) {
  // Keying by identifier makes the comparison independent of the index order. If two parameters
  // shared an identifier, the later one would replace the earlier.
  std::map<uint32_t, int64_t> lValues;
  for (uint32_t i = 0; i < aRepository.GetParameterCount(); ++i) {
    // Declared inside the loop so that each entry starts from 0 and cannot inherit the value of
    // the parameter before it; the result of the read is not checked.
    int64_t lValue = 0;
    aRepository.GetParameterByIndex(i, lValue);
    lValues[aRepository.GetIdentifier(i)] = lValue;
  }
  return lValues;
}

}  // namespace

// Each row gives a device profile, the connect flags and the master setting, and expects one exact
// listing. The number pairs are identifier then type: the pulse generators share type 0 and differ
// by identifier, while the other blocks listed here have the same number for both.
TEST(DeviceExtensions, TheFactoryCreatesTheProfilesBlocksInOrder) {
  struct Case {
    const char* mName;
    Profile mProfile;
    uint32_t mFlags;
    bool mMaster;
    std::vector<std::string> mExpected;
  };
  // The rows cover the different reasons for a block to appear or not: module and version, the
  // word in register 240, the data-only flag, and the multicast role. The last two use the fullest
  // profile, so their empty lists come from the flag or the role and not from a device with few
  // features.
  const Case kCases[] = {
      {.mName = "everything this library has",
       .mProfile = Everything(),
       .mFlags = 0,
       .mMaster = true,
       .mExpected = {"Flow Control 4103 4103", "GPIO Look-Up Table 4096 4096", "GPIO Control Bits 4101 4101",
                     "Input Debouncing 4097 4097", "GPIO Configuration 4098 4098",
                     "Timestamp Counter 4099 4099", "GPIO Interrupts 4102 4102",
                     "Streaming Interface Selection 4104 4104"}},
      {.mName = "module 255 at 2.1",
       .mProfile = {.mModuleID = 255, .mMajor = 2, .mMinor = 1},
       .mFlags = 0,
       .mMaster = true,
       .mExpected = {"Flow Control 4103 4103"}},
      {.mName = "module 1 without register 240, 3.49",
       .mProfile = {.mModuleID = 1, .mMinor = 49},
       .mFlags = 0,
       .mMaster = true,
       .mExpected = {"Flow Control 4103 4103", "Pulse Generator 0 0 0", "Pulse Generator 1 1 0",
                     "GPIO Look-Up Table 4096 4096", "GPIO Control Bits 4101 4101",
                     "GPIO Configuration 4098 4098"}},
      {.mName = "register 240 announcing every timing block",
       .mProfile = {.mRegisters = {{240, 0x82001114u}}},
       .mFlags = 0,
       .mMaster = true,
       .mExpected = {"Flow Control 4103 4103", "Pulse Generator 0 0 0", "Pulse Generator 1 1 0",
                     "Pulse Generator 2 2 0", "Pulse Generator 3 3 0", "Rescaler 0 16 16", "Delayer 0 48 48",
                     "Counter 0 32 32", "GPIO Look-Up Table 4096 4096", "GPIO Control Bits 4101 4101",
                     "Timestamp Counter 4099 4099", "GPIO Interrupts 4102 4102"}},
      {.mName = "data only",
       .mProfile = Everything(),
       .mFlags = QvDevice::FLAG_DATA_ONLY,
       .mMaster = true,
       .mExpected = {}},
      {.mName = "a multicast slave",
       .mProfile = Everything(),
       .mFlags = 0,
       .mMaster = false,
       .mExpected = {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    // A fresh bench for each row keeps the registers and extensions of one profile out of the
    // next.
    Bench lBench("127.48.1.1", c.mProfile);
    QvDevice& lDevice = lBench.Device();
    // The role has to be set before Connect, because the extensions are created during the connect
    // and a slave gets none.
    lDevice.SetParameter(dp::DATA_SENDING_MODE_MASTER, c.mMaster);
    ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(c.mFlags)) << qvtest::LastError(lDevice);
    EXPECT_EQ(c.mExpected, Listing(lDevice));
    // Disconnecting drops the extensions, so a pointer or reference to one must not be kept past
    // this call.
    lDevice.Disconnect();
    EXPECT_EQ(0u, lDevice.GetExtensionCount());
  }
}

// The flag stops only the load: the extensions are still created, and they hold their defaults
// until something loads them. Both passes use the same register contents, so any difference in the
// values comes from the flag.
TEST(DeviceExtensions, LoadedAtConnectUnlessTheFlagSaysNot) {
  Profile lProfile = Everything();
  // Word 148 holds two 16-bit debounce values, the low half for input 0 and the high half for
  // input 1, so 0x00030002 loads as 2 and 3.
  lProfile.mRegisters.push_back({148, 0x00030002u});
  // The interrupt enables sit in the top four bits, parameter 0 at bit 28 up to parameter 3 at bit
  // 31. 0xA0000000 sets bits 31 and 29, which load as parameters 3 and 1.
  lProfile.mRegisters.push_back({244, 0xA0000000u});
  for (uint32_t lFlags : {0u, uint32_t(QvDevice::FLAG_NO_LOAD_EXTENSION_ON_CONNECT)}) {
    SCOPED_TRACE(lFlags);
    Bench lBench("127.48.1.2", lProfile);
    ASSERT_EQ(QV_RESULT_OK, lBench.Device().Connect(lFlags)) << qvtest::LastError(lBench.Device());
    const bool lLoaded = lFlags == 0;
    auto& lDebouncing = lBench.Extension<QvDebouncing>(QV_DEVICE_EXTENSION_DEBOUNCING);
    EXPECT_EQ(lLoaded ? 2 : 0, lDebouncing.GetParameterInt(0u));
    EXPECT_EQ(lLoaded ? 3 : 0, lDebouncing.GetParameterInt(1u));
    auto& lInterrupts = lBench.Extension<QvGPIOInterrupts>(QV_DEVICE_EXTENSION_GPIO_INTERRUPTS);
    // The unloaded default is parameter 0 on and the others off. The register word is chosen to
    // differ from it in parameters 0, 1 and 3, so a load that did nothing could not pass.
    EXPECT_EQ(lLoaded ? (std::map<uint32_t, int64_t>{{0, 0}, {1, 1}, {2, 0}, {3, 1}})
                      : (std::map<uint32_t, int64_t>{{0, 1}, {1, 0}, {2, 0}, {3, 0}}),
              ValuesByIdentifier(lInterrupts));
  }
}

TEST(DeviceExtensions, FlatFunctions) {
  // The assertion counter is shared between tests, so it is cleared before counts are compared.
  qvtest::ResetAssertions();
  EXPECT_EQ(0u, QvDeviceExtension_GetType(nullptr));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvDeviceExtension_LoadFromDevice(nullptr));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvDeviceExtension_SaveToDevice(nullptr));
  // One assertion for each of the three null calls above when debug checks are built in, none
  // otherwise. The returned codes are the same in both kinds of build.
  EXPECT_EQ(qvtest::kDebugChecks ? 3 : 0, qvtest::Assertions().mCount);
  if (qvtest::kDebugChecks) {
    EXPECT_EQ("aHandle != 0", qvtest::Assertions().mLastExpression);
  }
  EXPECT_EQ(nullptr, QvDeviceExtension_GetDevice(nullptr));
  // The count is still 3, which shows that the null handle passed to GetDevice added nothing to
  // it.
  EXPECT_EQ(qvtest::kDebugChecks ? 3 : 0, qvtest::Assertions().mCount) << "GetDevice asserts nothing";

  Profile lProfile = Everything();
  lProfile.mRegisters.push_back({344, 0x80000001u});
  Bench lBench("127.48.1.3", lProfile);
  ASSERT_EQ(QV_RESULT_OK, lBench.Device().Connect(0)) << qvtest::LastError(lBench.Device());
  // A void pointer carries no type, so the conversion to the repository base has to happen before
  // the address becomes a handle. With another base the address could differ, and the comparison
  // with GetDevice below relies on the same one.
  void* lDeviceHandle = static_cast<QvParameterRepository*>(&lBench.Device());
  void* lHandle = QvDevice_GetExtension(lDeviceHandle, QV_DEVICE_EXTENSION_STREAMING_INTERFACE);
  ASSERT_NE(nullptr, lHandle);
  EXPECT_EQ(uint32_t(QV_DEVICE_EXTENSION_STREAMING_INTERFACE), QvDeviceExtension_GetType(lHandle));
  EXPECT_EQ(lDeviceHandle, QvDeviceExtension_GetDevice(lHandle));
  // The connect has already loaded 1 from this register. Changing the word behind the extension's
  // back proves that the flat load reads the device again instead of returning the stored value.
  lBench.Engine().WriteRegister(344, uint32_t(0x80000000u));
  EXPECT_EQ(QV_RESULT_OK, QvDeviceExtension_LoadFromDevice(lHandle));
  auto& lStreaming = lBench.Extension<QvStreamingInterfaceExtension>(QV_DEVICE_EXTENSION_STREAMING_INTERFACE);
  EXPECT_EQ(0, lStreaming.GetParameterInt(0u));
  // SetParameter takes a name or an identifier, and values of several types. A plain 0 is also a
  // null pointer constant, so 0u and int64_t pin down the overload that is meant.
  lStreaming.SetParameter(0u, int64_t(1));
  EXPECT_EQ(QV_RESULT_OK, QvDeviceExtension_SaveToDevice(lHandle));
  EXPECT_EQ(1u, lBench.Register(344)) << "bit 31 is the device's own and written as 0";

  // An index or identifier the device has no extension for is the caller's input: null with the
  // lookup's failure, and no debug check fires.
  qvtest::ResetAssertions();
  // The count is one past the last valid index, so it is the smallest index that must be refused;
  // 0xFFFFFFFF below covers the far end of the range.
  const uint32_t lCount = QvDevice_GetExtensionCount(lDeviceHandle);
  EXPECT_EQ(nullptr, QvDevice_GetExtensionByIndex(lDeviceHandle, lCount));
  EXPECT_EQ("Invalid extension index!", qvtest::LastError(lBench.Device()));
  EXPECT_EQ(nullptr, QvDevice_GetExtensionByIndex(lDeviceHandle, 0xFFFFFFFF));
  EXPECT_EQ(nullptr, QvDevice_GetExtension(lDeviceHandle, 0x7777));
  EXPECT_EQ(QV_RESULT_NOT_FOUND, qvtest::LastErrorInfo(lBench.Device()).mResult);
  EXPECT_EQ("Extension with specified ID does not exits!", qvtest::LastError(lBench.Device()));
  EXPECT_EQ(0, qvtest::Assertions().mCount)
      << "a debug build asserts " << qvtest::Assertions().mLastExpression;
}

// Each block's parameters and register words, saved one way and loaded the other.
TEST(DeviceExtensions, RegisterWordsBothWays) {
  // The default for mLoaded copies mSaved, which works because members are initialised in
  // declaration order; mSaved must stay above it. Rows give mLoaded only when the device's word
  // has extra bits that the load must ignore.
  struct Case {
    const char* mName;
    uint32_t mExtension;
    std::map<uint32_t, int64_t> mValues;            // set before the save, expected after the load
    std::map<uint32_t, uint32_t> mSaved;            // registers after the save
    std::map<uint32_t, uint32_t> mLoaded = mSaved;  // registers the load reads
  };
  // Function select uses two bits per input, so input 7 at item 3 is 3 << 14. Parameter 8 is the
  // single bit 17, parameter 10 starts at bit 26 and parameter 12 at bit 30. The extra 0xFD0000
  // sets bits 16 and 18 to 23, around bit 17 but not on it. The suffix in 0x3u keeps the shift
  // into bit 31 unsigned, since it would overflow an int.
  const Case kCases[] = {
      {.mName = "function select, every item 0",
       .mExtension = QV_DEVICE_EXTENSION_GPIO_FUNCTION_SELECT,
       .mValues = {{0, 0}, {1, 0}, {7, 0}, {8, 0}, {9, 0}, {12, 0}},
       .mSaved = {{112, 0}}},
      {.mName = "function select, fields and the synchronisation bit",
       .mExtension = QV_DEVICE_EXTENSION_GPIO_FUNCTION_SELECT,
       .mValues = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {7, 3}, {8, 1}, {10, 2}, {12, 3}},
       .mSaved = {{112, 0x1 | 0x2 << 2 | 0x3 << 4 | 0x3 << 14 | 1 << 17 | 0x2 << 26 | 0x3u << 30}},
       .mLoaded = {{112,
                    0x1 | 0x2 << 2 | 0x3 << 4 | 0x3 << 14 | 1 << 17 | 0x2 << 26 | 0x3u << 30 | 0xFD0000}}},
      {.mName = "debouncing, 2 and 3",
       .mExtension = QV_DEVICE_EXTENSION_DEBOUNCING,
       .mValues = {{0, 2}, {1, 3}, {2, 0}, {3, 0}},
       .mSaved = {{148, 0x00030002}, {204, 0}}},
      {.mName = "debouncing, every input 65535",
       .mExtension = QV_DEVICE_EXTENSION_DEBOUNCING,
       .mValues = {{0, 65535}, {1, 65535}, {2, 65535}, {3, 65535}},
       .mSaved = {{148, 0xFFFFFFFF}, {204, 0xFFFFFFFF}}},
      {.mName = "interrupts, Q15 alone",
       .mExtension = QV_DEVICE_EXTENSION_GPIO_INTERRUPTS,
       .mValues = {{0, 1}, {1, 0}, {2, 0}, {3, 0}},
       .mSaved = {{244, 0x10000000}}},
      {.mName = "interrupts, all four",
       .mExtension = QV_DEVICE_EXTENSION_GPIO_INTERRUPTS,
       .mValues = {{0, 1}, {1, 1}, {2, 1}, {3, 1}},
       .mSaved = {{244, 0xF0000000}}},
      {.mName = "interrupts, Q3 and Q10",
       .mExtension = QV_DEVICE_EXTENSION_GPIO_INTERRUPTS,
       .mValues = {{0, 0}, {1, 1}, {2, 0}, {3, 1}},
       .mSaved = {{244, 0xA0000000}},
       .mLoaded = {{244, 0xAFFFFFFF}}},
      {.mName = "streaming, the bulk interface",
       .mExtension = QV_DEVICE_EXTENSION_STREAMING_INTERFACE,
       .mValues = {{0, 1}},
       .mSaved = {{344, 1}},
       .mLoaded = {{344, 0x80000001}}},
      {.mName = "streaming, the UART",
       .mExtension = QV_DEVICE_EXTENSION_STREAMING_INTERFACE,
       .mValues = {{0, 0}},
       .mSaved = {{344, 0}},
       .mLoaded = {{344, 0x80000000}}},
  };
  // The rows share one bench and its extensions. A row sets only the parameters it lists, so the
  // other fields of the saved word hold what earlier rows left there; mind this when adding or
  // reordering rows.
  Bench lBench("127.48.1.4", Everything());
  ASSERT_EQ(QV_RESULT_OK, lBench.Device().Connect(QvDevice::FLAG_NO_LOAD_EXTENSION_ON_CONNECT))
      << qvtest::LastError(lBench.Device());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    QvDeviceExtension& lExtension = *lBench.Device().GetExtension(c.mExtension);
    // Setting these parameters only changes the extension's own values. The registers change at
    // the SaveToDevice that follows.
    for (const auto& [lID, lValue] : c.mValues) ASSERT_EQ(QV_RESULT_OK, lExtension.SetParameter(lID, lValue));
    ASSERT_EQ(QV_RESULT_OK, lExtension.SaveToDevice()) << qvtest::LastError(lExtension);
    for (const auto& [lAddress, lValue] : c.mSaved) EXPECT_EQ(lValue, lBench.Register(lAddress)) << lAddress;

    // Back from the device, every parameter changed first.
    for (const auto& [lID, lValue] : c.mValues) lExtension.SetParameter(lID, int64_t(lValue == 0 ? 1 : 0));
    // Written straight into the simulated device, not through the extension. The loop above has
    // turned each 0 into 1 and everything else into 0, so the expected values can return only
    // through the load.
    for (const auto& [lAddress, lValue] : c.mLoaded) lBench.Engine().WriteRegister(lAddress, lValue);
    ASSERT_EQ(QV_RESULT_OK, lExtension.LoadFromDevice()) << qvtest::LastError(lExtension);
    for (const auto& [lID, lValue] : c.mValues) EXPECT_EQ(lValue, lExtension.GetParameterInt(lID)) << lID;
  }
}

// The variant follows from the module, the device and the version, and decides the item texts and
// which parameters exist. Versions 3.65 and 3.66 lie on either side of the switch from A to D for
// device 7, while device 6 stays at A even at 9.99.
TEST(DeviceExtensions, FunctionSelectVariants) {
  struct Case {
    const char* mName;
    Profile mProfile;
    QvGPIOFunctionSelect::Variant mVariant;
    const char* mInput1Item0;
    const char* mCC3Item1;
  };
  // Each row needs this word in register 240, or the function select block would not be there to
  // look up.
  const std::vector<std::pair<uint32_t, uint32_t>> kSelect = {{240, 0x80800000u}};
  const Case kCases[] = {
      {.mName = "module 6, device 7, 3.65",
       .mProfile = {.mDeviceID = 7, .mModuleID = 6, .mMajor = 3, .mMinor = 65, .mRegisters = kSelect},
       .mVariant = QvGPIOFunctionSelect::VARIANT_A,
       .mInput1Item0 = "0",
       .mCC3Item1 = "1"},
      {.mName = "module 6, device 7, 3.66",
       .mProfile = {.mDeviceID = 7, .mModuleID = 6, .mMajor = 3, .mMinor = 66, .mRegisters = kSelect},
       .mVariant = QvGPIOFunctionSelect::VARIANT_D,
       .mInput1Item0 = "TTL_IN1 is an input to GPIO Control Block.",
       .mCC3Item1 = "1"},
      {.mName = "module 6, device 6, 9.99",
       .mProfile = {.mDeviceID = 6, .mModuleID = 6, .mMajor = 9, .mMinor = 99, .mRegisters = kSelect},
       .mVariant = QvGPIOFunctionSelect::VARIANT_A,
       .mInput1Item0 = "0",
       .mCC3Item1 = "1"},
      {.mName = "module 2",
       .mProfile = {.mModuleID = 2, .mRegisters = kSelect},
       .mVariant = QvGPIOFunctionSelect::VARIANT_B,
       .mInput1Item0 = "As an input with a pull-up",
       .mCC3Item1 = "1"},
      {.mName = "module 11",
       .mProfile = {.mModuleID = 11, .mRegisters = kSelect},
       .mVariant = QvGPIOFunctionSelect::VARIANT_C,
       .mInput1Item0 = "0",
       .mCC3Item1 = "External Horizontal Sync from TTL IN2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    Profile lProfile = c.mProfile;
    // Input 0 at item 2, the synchronisation bit and CC4 at item 1.
    lProfile.mRegisters.push_back({112, 0x2 | 1 << 17 | 1u << 30});
    Bench lBench("127.48.1.5", lProfile);
    ASSERT_EQ(QV_RESULT_OK, lBench.Device().Connect(0)) << qvtest::LastError(lBench.Device());
    auto& lSelect = lBench.Extension<QvGPIOFunctionSelect>(QV_DEVICE_EXTENSION_GPIO_FUNCTION_SELECT);
    EXPECT_EQ(c.mVariant, lSelect.GetVariant());
    QvString lItem;
    // The arguments are the parameter identifier and the item index. An item without a text of its
    // own shows its index as digits, which is why several rows expect "0" or "1".
    ASSERT_EQ(QV_RESULT_OK, lSelect.GetEnumParameterValue(1u, 0, lItem));
    EXPECT_STREQ(c.mInput1Item0, lItem.c_str());
    ASSERT_EQ(QV_RESULT_OK, lSelect.GetEnumParameterValue(11u, 1, lItem));
    EXPECT_STREQ(c.mCC3Item1, lItem.c_str());
    // Identifiers do not move up when a variant lacks a parameter: CC4 is 12 in variant B too,
    // although B has no synchronisation mode.
    EXPECT_EQ(1, lSelect.GetParameterInt(12u));
    const bool lB = c.mVariant == QvGPIOFunctionSelect::VARIANT_B;
    // Variant B offers two items for an input and has no synchronisation mode: the field's 2 and
    // bit 17 leave nothing behind, and the save writes bit 17 as 0.
    EXPECT_EQ(!lB, lSelect.HasParameter(QvGPIOFunctionSelect::SYNCHRONIZATION_MODE));
    EXPECT_EQ(lB ? 0 : 2, lSelect.GetParameterInt(0u));
    ASSERT_EQ(QV_RESULT_OK, lSelect.SaveToDevice()) << qvtest::LastError(lSelect);
    // Variant B saves only the CC4 field, 1 << 30. The other variants must return exactly the word
    // they loaded.
    EXPECT_EQ(lB ? 1u << 30 : (0x2 | 1 << 17 | 1u << 30), lBench.Register(112));
  }
}

// Unlike the other blocks, flow control works on the device directly: setting or getting parameter
// 0 accesses the configuration word without a separate save or load.
TEST(DeviceExtensions, FlowControl) {
  Bench lBench("127.48.1.6", Everything());
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastError(lDevice);
  // The suggested delays in the table further down are worked out for this packet size, so another
  // default has to fail here first.
  ASSERT_EQ(1440u, lDevice.GetParameterInt(dp::PACKET_SIZE));
  auto& lFlow = lBench.Extension<QvFlowControl>(QV_DEVICE_EXTENSION_FLOW_CONTROL);
  EXPECT_EQ(0, lFlow.GetParameterInt(0u)) << "the factory's load reads nothing for it";

  // A set goes to configuration word 4 at once; a check of the value writes nothing.
  lBench.Forget();
  // The third argument asks for validation only, so the value is judged but neither stored nor
  // sent.
  EXPECT_EQ(QV_RESULT_OK, lFlow.SetParameter(0u, int64_t(55), true));
  EXPECT_EQ(0u, lBench.Writes());
  ASSERT_EQ(QV_RESULT_OK, lFlow.SetParameter(0u, int64_t(100))) << qvtest::LastError(lFlow);
  EXPECT_EQ(100, lBench.Config(4));
  // Parameter 1 is the delay in nanoseconds, at 30 ns per unit: 100 units give 3000.
  EXPECT_EQ(3000, lFlow.GetParameterInt(1u));

  // A get reads the word and writes nothing back.
  lBench.Engine().WriteConfig(4, uint16_t(250));
  lBench.Forget();
  EXPECT_EQ(250, lFlow.GetParameterInt(0u));
  EXPECT_EQ(7500, lFlow.GetParameterInt(1u));
  EXPECT_EQ(0u, lBench.Writes());
  uint16_t lDelay = 0;
  // The device's helpers reach the same configuration word through this extension, so they see the
  // 250 written above.
  EXPECT_EQ(QV_RESULT_OK, lDevice.GetInterPacketDelay(&lDelay));
  EXPECT_EQ(250, lDelay);
  EXPECT_EQ(QV_RESULT_OK, lDevice.SetInterPacketDelay(321));
  EXPECT_EQ(321, lBench.Config(4));

  // The suggested delay for packets of 1440 bytes on a gigabit link.
  struct Case {
    int64_t mRate;
    int64_t mLink;
    int64_t mExpected;
  };
  // The delay is the time per packet at the wanted rate, less the time on the wire, in units of 30
  // ns. At 20000000 bytes per second, 1440 bytes take 72000 ns; 1504 bytes at 10 ns take 15040,
  // and 56960 / 30 rounds up to 1899. At 100000000 the packet time of 14400 ns is below the wire
  // time, so the result is 0. A rate of 100 goes far beyond the range and stops at 65535.
  const Case kCases[] = {
      {.mRate = 20000000, .mLink = 2, .mExpected = 1899},
      {.mRate = 100000000, .mLink = 2, .mExpected = 0},
      {.mRate = 100, .mLink = 2, .mExpected = 65535},
      // (2880000 ns - 1504 bytes of 1000 ns) / 30, rounded up.
      {.mRate = 500000, .mLink = 0, .mExpected = 45867},
      {.mRate = 0, .mLink = 1, .mExpected = 45867},  // a rate of 0 keeps the last value
  };
  // The order of the rows matters: the row with rate 0 expects the result of the row before it.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mRate);
    ASSERT_EQ(QV_RESULT_OK, lFlow.SetParameter(2u, c.mRate));
    ASSERT_EQ(QV_RESULT_OK, lFlow.SetParameter(3u, c.mLink));
    EXPECT_EQ(c.mExpected, lFlow.GetParameterInt(4u));
  }
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lFlow.SetParameter(4u, int64_t(5))) << "read-only";
}

// On a slave every block refuses to write, with its own text where it has one, and sends nothing.
TEST(DeviceExtensions, MulticastSlaveRefusals) {
  Bench lBench("127.48.1.7", Everything());
  QvDevice& lDevice = lBench.Device();
  lDevice.SetParameter(dp::DATA_SENDING_MODE_MASTER, false);
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastError(lDevice);
  // The connect leaves a slave without extensions, so the blocks below are built by hand on the
  // connected device. They are declared after the bench and therefore destroyed before the device
  // they refer to.
  ASSERT_EQ(0u, lDevice.GetExtensionCount());

  QvFlowControl lFlow(lDevice);
  QvDebouncing lDebouncing(lDevice);
  QvGPIOFunctionSelect lSelect(lDevice);
  QvGPIOInterrupts lInterrupts(lDevice);
  QvStreamingInterfaceExtension lStreaming(lDevice);
  QvGPIOLookUpTable lTable(lDevice);
  struct Case {
    const char* mName;
    QvDeviceExtension& mExtension;
    const char* mText;  // null: a bare code
  };
  const Case kCases[] = {
      {.mName = "debouncing",
       .mExtension = lDebouncing,
       .mText = "Cannot set debouncing in multicast slave mode!"},
      {.mName = "function select", .mExtension = lSelect, .mText = nullptr},
      {.mName = "interrupts",
       .mExtension = lInterrupts,
       .mText = "Cannot set the GPIO Interrupts in multicast slave mode!"},
      {.mName = "streaming", .mExtension = lStreaming, .mText = nullptr},
      {.mName = "look-up table",
       .mExtension = lTable,
       .mText = "Cannot set GPIO Look Up table in multicast slave mode!"},
  };
  // Restarts the write count, so that the zero checks below cover only the refused calls and not
  // the traffic of the connect.
  lBench.Forget();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    EXPECT_EQ(QV_RESULT_STATE_ERROR, c.mExtension.SaveToDevice());
    if (c.mText != nullptr) {
      EXPECT_EQ(c.mText, qvtest::LastError(c.mExtension));
      EXPECT_EQ(QV_RESULT_STATE_ERROR, ErrorCode(c.mExtension));
    }
  }
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lFlow.SetParameter(0u, int64_t(100)));
  EXPECT_EQ("Cannot set flow control in multicast slave mode!", qvtest::LastError(lFlow));
  // The nanosecond value follows the stored delay, so 0 here shows that the refused 100 was not
  // kept.
  EXPECT_EQ(0, lFlow.GetParameterInt(1u));
  EXPECT_EQ(0u, lBench.Writes());

  // The slave still reads.
  lBench.Engine().WriteRegister(244, uint32_t(0xF0000000u));
  EXPECT_EQ(QV_RESULT_OK, lInterrupts.LoadFromDevice());
  EXPECT_EQ(1, lInterrupts.GetParameterInt(3u));

  // And it has no flow control for the inter-packet delay helpers.
  uint16_t lDelay = 77;
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lDevice.GetInterPacketDelay(&lDelay));
  EXPECT_EQ(77, lDelay);
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lDevice.SetInterPacketDelay(5));
  EXPECT_EQ("Extension with specified ID does not exits!", qvtest::LastError(lDevice));
  EXPECT_EQ(0u, lBench.Writes());
}

// A device that no longer answers: loads that fail keep every value; those that ignore the failure
// succeed; a failed save reaches the parameter page through ApplyChanges.
TEST(DeviceExtensions, FailedAccessesKeepTheValues) {
  Bench lBench("127.48.1.8", Everything());
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastError(lDevice);
  struct Case {
    uint32_t mExtension;
    // Used only as zero or not zero. A 1 stands for some failure and not for a particular code,
    // since the code comes from the failed access.
    QvResult mLoad;  // 0: the failure is ignored
    uint32_t mID;
    int64_t mValue;
  };
  const Case kCases[] = {
      {.mExtension = QV_DEVICE_EXTENSION_DEBOUNCING, .mLoad = 1, .mID = 2, .mValue = 40},
      {.mExtension = QV_DEVICE_EXTENSION_GPIO_FUNCTION_SELECT, .mLoad = 1, .mID = 5, .mValue = 3},
      {.mExtension = QV_DEVICE_EXTENSION_GPIO_INTERRUPTS, .mLoad = 0, .mID = 2, .mValue = 1},
      {.mExtension = QV_DEVICE_EXTENSION_STREAMING_INTERFACE, .mLoad = 0, .mID = 0, .mValue = 1},
      // Before version 4 the table is not read: only the input word, whose failure is ignored.
      {.mExtension = QV_DEVICE_EXTENSION_GPIO_LOOK_UP_TABLE, .mLoad = 0, .mID = 6, .mValue = 11},
  };
  for (const Case& c : kCases)
    ASSERT_EQ(QV_RESULT_OK, lDevice.GetExtension(c.mExtension)->SetParameter(c.mID, c.mValue));
  // Kept out of the table because its set writes to the device at once, so it has to happen before
  // the device stops answering.
  auto& lFlow = lBench.Extension<QvFlowControl>(QV_DEVICE_EXTENSION_FLOW_CONTROL);
  ASSERT_EQ(QV_RESULT_OK, lFlow.SetParameter(0u, int64_t(9)));
  lBench.Stop();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mExtension);
    QvDeviceExtension& lExtension = *lDevice.GetExtension(c.mExtension);
    // Taken after the device has gone silent and compared after the load, so a load that fell back
    // to defaults or zeros would show, also where it reports success.
    const auto lBefore = ValuesByIdentifier(lExtension);
    const QvResult lResult = lExtension.LoadFromDevice();
    if (c.mLoad == 0) {
      EXPECT_EQ(QV_RESULT_OK, lResult);
    } else {
      EXPECT_NE(QV_RESULT_OK, lResult);
      EXPECT_EQ(lResult, ErrorCode(lExtension)) << "the device's record is copied";
    }
    EXPECT_EQ(lBefore, ValuesByIdentifier(lExtension));
    // The parameter pages apply through the repository's ApplyChanges.
    QvParameterRepository& lRepository = lExtension;
    const QvResult lApplied = lRepository.ApplyChanges();
    // Ignoring a failure is limited to loading: the rows whose load returned OK must still report
    // that the write did not get through.
    EXPECT_NE(QV_RESULT_OK, lApplied);
    EXPECT_EQ(lApplied, ErrorCode(lExtension));
  }
  int64_t lDelay = 0;
  // Getting parameter 0 goes to the device and fails, leaving the output alone. Parameter 1 is
  // computed from the stored delay, so it still gives 9 * 30 = 270.
  EXPECT_NE(QV_RESULT_OK, lFlow.GetParameter(0u, lDelay));
  EXPECT_EQ(0, lDelay);
  EXPECT_EQ(9, lFlow.GetParameterInt(1u) / 30);
}

// A restarted device is reconnected by a module reset and gets every extension back.
TEST(DeviceExtensions, AReconnectionWritesEveryExtensionBack) {
  Bench lBench("127.48.1.9", Everything());
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastError(lDevice);
  // None of these values is saved here, so they exist only in the extensions. Whatever the
  // registers hold at the end was written by the reconnection.
  lDevice.GetExtension(QV_DEVICE_EXTENSION_DEBOUNCING)->SetParameter(3u, int64_t(12));
  lDevice.GetExtension(QV_DEVICE_EXTENSION_GPIO_FUNCTION_SELECT)->SetParameter(4u, int64_t(2));
  lDevice.GetExtension(QV_DEVICE_EXTENSION_GPIO_INTERRUPTS)->SetParameter(1u, true);
  lDevice.GetExtension(QV_DEVICE_EXTENSION_STREAMING_INTERFACE)->SetParameter(0u, int64_t(1));
  lDevice.GetExtension(QV_DEVICE_EXTENSION_GPIO_LOOK_UP_TABLE)->SetParameter(1u, int64_t(6));

  lBench.Stop();
  uint32_t lValue = 0;
  EXPECT_NE(QV_RESULT_OK, lDevice.ReadRegisters(uint32_t(0), &lValue, 1, 0));
  lBench.Start();
  // The restarted device has come up with its registers cleared.
  ASSERT_EQ(0u, lBench.Register(148));
  EXPECT_TRUE(lDevice.IsConnected()) << qvtest::LastError(lDevice);
  ASSERT_EQ(QV_RESULT_OK, lDevice.ResetModule()) << qvtest::LastError(lDevice);
  // The same eight blocks that the full profile gives at a first connect.
  EXPECT_EQ(8u, lDevice.GetExtensionCount()) << "a reconnection keeps the extensions";
  EXPECT_EQ(0x00040008u, lBench.Register(120)) << "input 1 at 6; the table is the device's own (LOCKED)";
  // Parameter 3 is the high half of word 204, so 12 appears shifted by 16.
  EXPECT_EQ(12u << 16, lBench.Register(204));
  // Parameter 4 owns bits 8 and 9, two bits for each input before it.
  EXPECT_EQ(2u << 8, lBench.Register(112));
  // Parameter 0 defaults to on, but the connect loaded a zero word over it, so bit 28 stays clear
  // and only bit 29, parameter 1, is written back.
  EXPECT_EQ(0x20000000u, lBench.Register(244)) << "Q15 as the connect read it, Q3 as set";
  EXPECT_EQ(1u, lBench.Register(344));
}

// A device that was never connected has no flow control block, so both helpers fail in the lookup
// before any access to a device, and the output keeps its 4.
TEST(DeviceExtensions, InterPacketDelayNeedsTheExtension) {
  QvDevice lDevice;
  uint16_t lDelay = 4;
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lDevice.GetInterPacketDelay(&lDelay));
  EXPECT_EQ(4, lDelay);
  EXPECT_EQ("Extension with specified ID does not exits!", qvtest::LastError(lDevice));
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lDevice.SetInterPacketDelay(4));
}

// The configuration's name here is the "Device Name" of the device just added, six characters
// long. That makes 5 the largest capacity that must be refused and 6 the smallest that must work.
TEST(DeviceExtensions, ConfigNameFitsItsBufferOrIsRefused) {
  QvConfig lConfig;
  ASSERT_EQ(QV_RESULT_OK, lConfig.AddDevice());
  ASSERT_EQ(QV_RESULT_OK, lConfig.SetParameter("Device Name", "Line 3"));
  char lBuffer[16];
  // Filling with a known character shows two things: the refused call wrote nothing at the start
  // of the buffer, and the successful one added the terminating zero itself, since no zero was
  // there before.
  memset(lBuffer, 'x', sizeof(lBuffer));
  // The capacity counts the characters without the terminating zero.
  EXPECT_EQ(QV_RESULT_BUFFER_TOO_SMALL, lConfig.GetName(lBuffer, 5));
  EXPECT_EQ("Buffer size is too small", qvtest::LastError(lConfig));
  EXPECT_EQ('x', lBuffer[0]);
  // A capacity of 6 writes seven bytes with the terminating zero, so a caller has to provide one
  // byte more than it states.
  ASSERT_EQ(QV_RESULT_OK, lConfig.GetName(lBuffer, 6));
  EXPECT_STREQ("Line 3", lBuffer);
}
