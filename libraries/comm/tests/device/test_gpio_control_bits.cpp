// The GPIO control bits extension and the device's GPIO functions, against the simulated device, whose
// register store keeps register 100 as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceParameterIDs.h"
#include "QvGPIOControlBits.h"
#include "gpio_bench.h"

using qvtest::GPIOBench;
using qvtest::LastMessage;

namespace {

// The flag expected on a write sent with broadcast set; a plain write is expected with flags 0.
constexpr uint32_t kBroadcast = CmdLinkFlags::FLAG_BROADCAST;
// Expected command logs. A log is compared as a whole, so kOneWrite also rules out a read before
// the write and a repeated write.
const std::vector<uint8_t> kOneWrite = {OPCODE_WRITE_REGISTERS};
const std::vector<uint8_t> kNothing = {};

// HasExtension is asked first, so a device without the extension gives nullptr without a failing
// lookup. Tests that dereference the result at once depend on a bench whose module gets the
// extension, which module 255 does not.
QvGPIOControlBits* Bits(QvDevice& aDevice) {
  return aDevice.HasExtension(QvGPIOControlBits::ID)
             ? dynamic_cast<QvGPIOControlBits*>(aDevice.GetExtension(QvGPIOControlBits::ID))
             : nullptr;
}

// "Control Bit 0" to "Control Bit 3" as a string of 0 and 1, bit 0 first.
std::string ControlBits(const QvGPIOControlBits& aBits) {
  std::string lText;
  // The four IDs are consecutive, 256 to 259, so the base plus the bit number addresses each of
  // them.
  for (uint32_t n = 0; n < 4; ++n)
    lText += aBits.GetParameterBool(QvGPIOControlBits::CONTROL_BIT_0 + n) ? '1' : '0';
  return lText;
}

// The flat functions take a void pointer, which keeps no type. The conversion to the repository
// base has to come first, because the base part of an object may lie at another address than the
// object itself.
void* DeviceHandleOf(QvDevice& aDevice) { return static_cast<QvParameterRepository*>(&aDevice); }

}  // namespace

// Position and ID are checked together because they part ways: positions 0 to 5 hold IDs 0 to 5,
// but position 6 holds ID 256 and position 17 holds 267. Inserting a parameter in the middle
// shifts the positions of those behind it and fails here.
TEST(GPIOControlBits, DeclaresItsParametersInOrderHiddenAndNeverSaved) {
  GPIOBench lBench("127.39.0.1");
  ASSERT_TRUE(lBench.mConnected);
  QvGPIOControlBits* lBits = Bits(lBench.mDevice);
  ASSERT_NE(nullptr, lBits);
  EXPECT_EQ("GPIO Control Bits", std::string(lBits->GetName().c_str()));
  // The number is written out so that a change of the constant is noticed. ID and type are the
  // same number, which lets a later test pass the ID to GetExtensionCountByType.
  EXPECT_EQ(4101u, lBits->GetID());
  EXPECT_EQ(4101u, lBits->GetType());
  EXPECT_EQ(&lBench.mDevice, &lBits->GetDevice());
  // Attributes are compared for equality, not tested bit by bit. An added persistent attribute
  // would therefore fail, which is how the table shows that none of these parameters is saved.
  constexpr uint32_t kPlain = QV_PARAMETER_ATTRIBUTE_HIDDEN | QV_PARAMETER_ATTRIBUTE_ADVANCED;
  constexpr uint32_t kRead = kPlain | QV_PARAMETER_ATTRIBUTE_READ_ONLY | QV_PARAMETER_ATTRIBUTE_VOLATILE;
  constexpr uint32_t I = QV_PARAMETER_INTEGER, B = QV_PARAMETER_BOOL;
  struct Parameter {
    uint32_t mID;
    const char* mName;
    uint32_t mType;
    uint32_t mAttributes;
  };
  const Parameter kParameters[] = {
      {0, "Set Bits", I, kPlain},
      {1, "Clear Bits", I, kPlain},
      {2, "Broadcast", B, kPlain},
      {3, "Write current values", B, kPlain},
      {4, "Current Control Bits Value", I, kRead},
      {5, "Current GPIO Inputs Value", I, kRead},
      {256, "Control Bit 0", B, kPlain},
      {257, "Control Bit 1", B, kPlain},
      {258, "Control Bit 2", B, kPlain},
      {259, "Control Bit 3", B, kPlain},
      {260, "Current Control Bit 0 Value", B, kRead},
      {261, "Current Control Bit 1 Value", B, kRead},
      {262, "Current Control Bit 2 Value", B, kRead},
      {263, "Current Control Bit 3 Value", B, kRead},
      {264, "Input 0 Value", B, kRead},
      {265, "Input 1 Value", B, kRead},
      {266, "Input 2 Value", B, kRead},
      {267, "Input 3 Value", B, kRead},
  };
  // An assertion, because the loop below uses the table's size to index the extension. It also
  // catches a parameter that the table does not list.
  ASSERT_EQ(std::size(kParameters), lBits->GetParameterCount());
  for (uint32_t i = 0; i < std::size(kParameters); ++i) {
    const Parameter& lExpected = kParameters[i];
    SCOPED_TRACE(lExpected.mName);
    EXPECT_EQ(lExpected.mID, lBits->GetIdentifier(i));
    EXPECT_EQ(lExpected.mName, std::string(lBits->GetParameterNameByIndex(i).c_str()));
    EXPECT_EQ(lExpected.mType, lBits->GetParameterTypeByIndex(i));
    EXPECT_EQ(lExpected.mAttributes, lBits->GetAttributesByIndex(i));
    // The start value -1 differs from every expected result, so a getter that reports success
    // without filling its outputs is caught.
    int64_t lMin = -1, lMax = -1, lDefault = -1;
    ASSERT_EQ(QV_RESULT_OK, lBits->GetParameterRangeByIndex(i, lMin, lMax));
    EXPECT_EQ(0, lMin);
    // Integer parameters are 16 bits wide because two of them share one 32-bit register: set mask
    // or control bits in the upper half, clear mask or inputs in the lower.
    EXPECT_EQ(lExpected.mType == I ? 0xFFFF : 1, lMax);
    ASSERT_EQ(QV_RESULT_OK, lBits->GetDefaultByIndex(i, lDefault));
    EXPECT_EQ(0, lDefault);
  }
}

// The factory makes the extension for every master device but one of Module ID 255, loaded or not.
TEST(GPIOControlBits, ConnectingMakesOneUnlessTheModuleIs255) {
  struct Case {
    const char* mAddress;
    uint8_t mModule;
    uint32_t mFlags;
    // For module 4 the sum is one flow control, two pulse generators, one look-up table and one
    // control bits extension, 5 in all. With module 255 a single extension is left. A new
    // extension made on connecting changes these numbers.
    uint32_t mExtensions;
  };
  const Case kCases[] = {
      // Flow control comes with every master, two pulse generators with a device that does not say how
      // many it has, and the look-up table with every module but 255.
      {.mAddress = "127.39.0.2", .mModule = 4, .mFlags = 0, .mExtensions = 5},
      {.mAddress = "127.39.0.3",
       .mModule = 4,
       .mFlags = QvDevice::FLAG_NO_LOAD_EXTENSION_ON_CONNECT,
       .mExtensions = 5},
      {.mAddress = "127.39.0.4", .mModule = 255, .mFlags = 0, .mExtensions = 1},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mAddress);
    GPIOBench lBench(lCase.mAddress, lCase.mModule, lCase.mFlags);
    ASSERT_TRUE(lBench.mConnected);
    EXPECT_EQ(lCase.mExtensions, lBench.mDevice.GetExtensionCount());
    // Presence and number are separate checks: the pointer shows that the extension can be
    // fetched, the count that connecting did not make it twice.
    EXPECT_EQ(lCase.mModule != 255, Bits(lBench.mDevice) != nullptr);
    EXPECT_EQ(lCase.mModule != 255 ? 1u : 0u, lBench.mDevice.GetExtensionCountByType(QvGPIOControlBits::ID));
  }
}

// "Write current values" writes the masks as they stand and mirrors them into the control bits, a bit
// in both masks ending cleared.
TEST(GPIOControlBits, WriteCurrentValuesWritesBothMasks) {
  struct Case {
    const char* mAddress;
    uint32_t mSet;
    uint32_t mClear;
    bool mBroadcast;
    // The set mask shifted up by 16, joined with the clear mask: 0x5 and 0xA give 0x0005000A.
    uint32_t mWord;
    uint32_t mFlags;
    // A control bit ends as 1 when it is in the set mask and not in the clear mask. With set 0x3
    // and clear 0x6, bit 0 is set, bit 1 is in both and ends cleared, bit 2 is cleared and bit 3
    // keeps its initial 0: "1000".
    const char* mControlBits;
  };
  // The rows cover separate masks, masks that overlap in bit 1, mask bits above the four control
  // bits, which reach the register but no control bit, and a broadcast.
  const Case kCases[] = {
      {.mAddress = "127.39.0.5",
       .mSet = 0x5,
       .mClear = 0xA,
       .mBroadcast = false,
       .mWord = 0x0005000A,
       .mFlags = 0,
       .mControlBits = "1010"},
      {.mAddress = "127.39.0.6",
       .mSet = 0x3,
       .mClear = 0x6,
       .mBroadcast = false,
       .mWord = 0x00030006,
       .mFlags = 0,
       .mControlBits = "1000"},
      {.mAddress = "127.39.0.7",
       .mSet = 0xFFF0,
       .mClear = 0x8000,
       .mBroadcast = false,
       .mWord = 0xFFF08000,
       .mFlags = 0,
       .mControlBits = "0000"},
      {.mAddress = "127.39.0.8",
       .mSet = 0x8,
       .mClear = 0,
       .mBroadcast = true,
       .mWord = 0x00080000,
       .mFlags = kBroadcast,
       .mControlBits = "0001"},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mAddress);
    GPIOBench lBench(lCase.mAddress);
    ASSERT_TRUE(lBench.mConnected);
    QvGPIOControlBits& lBits = *Bits(lBench.mDevice);
    qvtest::FlagRecordingLink& lLink = lBench.RecordFlags();
    ASSERT_EQ(QV_RESULT_OK, lBits.SetParameter(uint32_t(QvGPIOControlBits::SET_BITS), lCase.mSet));
    ASSERT_EQ(QV_RESULT_OK, lBits.SetParameter(uint32_t(QvGPIOControlBits::CLEAR_BITS), lCase.mClear));
    ASSERT_EQ(QV_RESULT_OK, lBits.SetParameter(uint32_t(QvGPIOControlBits::BROADCAST), lCase.mBroadcast));
    // Drops what has been logged since the bench was made, so that the log read after the write
    // holds the write alone.
    lBench.TakeCommands();
    // Setting this parameter to true is the trigger; the three sets before it have just stored
    // their values.
    ASSERT_EQ(QV_RESULT_OK, lBits.SetParameter(uint32_t(QvGPIOControlBits::WRITE_CURRENT_VALUES), true))
        << LastMessage(lBits);
    EXPECT_EQ(lCase.mWord, lBench.Register());
    EXPECT_EQ(kOneWrite, lBench.TakeCommands());
    // The recorded flags were not emptied before the write as the command log was. One entry
    // therefore also shows that storing the masks and the broadcast choice sent nothing.
    EXPECT_EQ(std::vector<uint32_t>{lCase.mFlags}, lLink.TakeFlags());
    EXPECT_EQ(lCase.mControlBits, ControlBits(lBits));
    // The masks stay as the caller set them, even where they overlap: in the second row SET_BITS
    // is still 0x3 although bit 1 ended cleared.
    EXPECT_EQ(lCase.mSet, lBits.GetParameterInt(QvGPIOControlBits::SET_BITS));
    EXPECT_EQ(lCase.mClear, lBits.GetParameterInt(QvGPIOControlBits::CLEAR_BITS));
  }
}

// Control bits 0 to 2 are only kept; control bit 3 writes all four, the other mask bits as they were.
TEST(GPIOControlBits, ControlBit3WritesAllFourBits) {
  // The four control bits are meant to be set in ascending order, with bit 3 as the one that
  // sends. The steps below follow the masks through a real write, a check-only set and a second
  // write.
  GPIOBench lBench("127.39.0.9");
  ASSERT_TRUE(lBench.mConnected);
  QvGPIOControlBits& lBits = *Bits(lBench.mDevice);
  lBench.TakeCommands();
  ASSERT_EQ(QV_RESULT_OK, lBits.SetParameter(uint32_t(QvGPIOControlBits::CONTROL_BIT_0), true));
  EXPECT_EQ(kNothing, lBench.TakeCommands());
  // A stored control bit does not reach the masks until bit 3 is set.
  EXPECT_EQ(0u, lBits.GetParameterInt(QvGPIOControlBits::SET_BITS));
  ASSERT_EQ(QV_RESULT_OK, lBits.SetParameter(uint32_t(QvGPIOControlBits::CONTROL_BIT_0 + 3), false));
  EXPECT_EQ(kOneWrite, lBench.TakeCommands());
  // Bits 0 to 3 are now 1, 0, 0, 0. The ones form the set mask 0x1 and the zeros the clear mask
  // 0xE, so each of the four outputs is driven one way or the other.
  EXPECT_EQ(0x0001000Eu, lBench.Register());
  EXPECT_EQ(0x1u, lBits.GetParameterInt(QvGPIOControlBits::SET_BITS));
  EXPECT_EQ(0xEu, lBits.GetParameterInt(QvGPIOControlBits::CLEAR_BITS));

  // Mask bits above the four keep their values; a check-only set works the masks out and writes nothing.
  ASSERT_EQ(QV_RESULT_OK, lBits.SetParameter(uint32_t(QvGPIOControlBits::SET_BITS), uint32_t(0x0101)));
  // Bits 8 and 9 stand for the mask bits outside the four: 0x0100 in the set mask and 0x0200 in
  // the clear mask must survive the recalculation.
  ASSERT_EQ(QV_RESULT_OK, lBits.SetParameter(uint32_t(QvGPIOControlBits::CLEAR_BITS), uint32_t(0x020E)));
  ASSERT_EQ(QV_RESULT_OK, lBits.SetParameter(uint32_t(QvGPIOControlBits::CONTROL_BIT_0 + 3), true, true));
  EXPECT_EQ(kNothing, lBench.TakeCommands());
  // Bit 0 is still 1 and bit 3 is checked as 1, giving 0x9 to set and 0x6 to clear. Joined with
  // the kept upper bits these are 0x0109 and 0x0206.
  EXPECT_EQ(0x0109u, lBits.GetParameterInt(QvGPIOControlBits::SET_BITS));
  EXPECT_EQ(0x0206u, lBits.GetParameterInt(QvGPIOControlBits::CLEAR_BITS));
  // The check-only set changed the masks but not the control bit itself.
  EXPECT_FALSE(lBits.GetParameterBool(QvGPIOControlBits::CONTROL_BIT_0 + 3));
  ASSERT_EQ(QV_RESULT_OK, lBits.SetParameter(uint32_t(QvGPIOControlBits::CONTROL_BIT_0 + 3), true));
  EXPECT_EQ(0x01090206u, lBench.Register());
}

// A read of the current control bits, the inputs or control bit 0 refreshes every current value; the
// others give the last refresh.
TEST(GPIOControlBits, ReadingRefreshesEveryCurrentValue) {
  GPIOBench lBench("127.39.0.10");
  ASSERT_TRUE(lBench.mConnected);
  QvGPIOControlBits& lBits = *Bits(lBench.mDevice);
  lBench.TakeCommands();
  // The upper half, 5, holds the control bits and the lower half, 3, the inputs.
  lBench.SetRegister(0x00050003);
  EXPECT_EQ(5u, lBits.GetParameterInt(QvGPIOControlBits::CURRENT_CONTROL_BITS));
  // One register read serves both halves, so the inputs need no command of their own.
  EXPECT_EQ(std::vector<uint8_t>{OPCODE_READ_REGISTERS}, lBench.TakeCommands());
  // Read without a refresh: bits 16 to 19 and 0 to 3 of the word.
  const std::pair<uint32_t, bool> kAfter[] = {
      {QvGPIOControlBits::CURRENT_CONTROL_BIT_0 + 1, false},
      {QvGPIOControlBits::CURRENT_CONTROL_BIT_0 + 2, true},
      {QvGPIOControlBits::CURRENT_CONTROL_BIT_0 + 3, false},
      {QvGPIOControlBits::INPUT_0, true},
      {QvGPIOControlBits::INPUT_0 + 1, true},
      {QvGPIOControlBits::INPUT_0 + 2, false},
  };
  // This word inverts the low four bits of both halves, 5 to A and 3 to C. A read that refreshed
  // by mistake would return the opposite of each value in the list.
  lBench.SetRegister(0x000A000C);
  for (const auto& [lID, lValue] : kAfter) EXPECT_EQ(lValue, lBits.GetParameterBool(lID)) << lID;
  EXPECT_EQ(kNothing, lBench.TakeCommands());
  // Each of the three refreshes.
  const struct {
    uint32_t mID;
    uint32_t mWord;
    uint32_t mValue;
  } kRefreshing[] = {
      {.mID = QvGPIOControlBits::CURRENT_INPUTS, .mWord = 0x000A000C, .mValue = 0xC},
      {.mID = QvGPIOControlBits::CURRENT_CONTROL_BIT_0, .mWord = 0x0003FFFF, .mValue = 1},
      {.mID = QvGPIOControlBits::CURRENT_CONTROL_BITS, .mWord = 0xFFFF0000, .mValue = 0xFFFF},
  };
  // The words are chosen so that the halves differ. 0x0003FFFF gives 1 for control bit 0, taken
  // from bit 16, and 0xFFFF0000 gives the full 0xFFFF without a sign.
  for (const auto& lCase : kRefreshing) {
    lBench.SetRegister(lCase.mWord);
    EXPECT_EQ(lCase.mValue, lBits.GetParameterInt(lCase.mID)) << lCase.mID;
    // This read and the next refresh again, from the same word. The read of input 1 after them
    // does not, so it shows what the refreshes stored.
    EXPECT_EQ(lCase.mWord >> 16, lBits.GetParameterInt(QvGPIOControlBits::CURRENT_CONTROL_BITS) & 0xFFFF);
    EXPECT_EQ(lCase.mWord & 0xFFFF, lBits.GetParameterInt(QvGPIOControlBits::CURRENT_INPUTS));
    EXPECT_EQ((lCase.mWord >> 1 & 1) != 0, lBits.GetParameterBool(QvGPIOControlBits::INPUT_0 + 1));
  }
  // The current values stay read-only for everyone else.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT,
            lBits.SetParameter(uint32_t(QvGPIOControlBits::CURRENT_CONTROL_BITS), uint32_t(1)));
}

TEST(GPIOControlBits, SaveAndLoadLeaveTheDeviceAlone) {
  GPIOBench lBench("127.39.0.11");
  ASSERT_TRUE(lBench.mConnected);
  QvGPIOControlBits& lBits = *Bits(lBench.mDevice);
  lBench.TakeCommands();
  EXPECT_EQ(QV_RESULT_OK, lBits.SaveToDevice());
  EXPECT_EQ(QV_RESULT_OK, lBits.LoadFromDevice());
  // As the parameter pages apply: through the repository.
  EXPECT_EQ(QV_RESULT_OK, static_cast<QvParameterRepository&>(lBits).ApplyChanges());
  // The log gathers the commands of all three calls, so this one check covers saving, loading and
  // applying.
  EXPECT_EQ(kNothing, lBench.TakeCommands());
}

// The master owns the outputs: on a device that is a multicast slave the masks are only kept.
TEST(GPIOControlBits, AMulticastSlaveKeepsTheValuesWithoutWriting) {
  GPIOBench lBench("127.39.0.12");
  ASSERT_TRUE(lBench.mConnected);
  QvGPIOControlBits& lBits = *Bits(lBench.mDevice);
  QvDevice& lDevice = lBench.mDevice;
  // The parameter has to be released from read-only before the next line can turn the device into
  // a slave.
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetReadOnly(device_parameter::DATA_SENDING_MODE_MASTER, false));
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetParameter(device_parameter::DATA_SENDING_MODE_MASTER, false));
  // Without this precondition the checks below would be testing an ordinary master.
  ASSERT_TRUE(lDevice.IsMulticastSlave());
  lBench.TakeCommands();
  // Success is reported although nothing is sent, so a caller cannot tell from the result that the
  // outputs did not change.
  EXPECT_EQ(QV_RESULT_OK, lDevice.WriteGPIO(0x5, 0x2, false));
  EXPECT_EQ(QV_RESULT_OK, lBits.SetParameter(uint32_t(QvGPIOControlBits::CONTROL_BIT_0 + 3), true));
  EXPECT_EQ(kNothing, lBench.TakeCommands());
  EXPECT_EQ(0u, lBench.Register());
  // Still the mask given to WriteGPIO. Had control bit 3 worked out the masks as it does on a
  // master, bit 3 would be set here as well.
  EXPECT_EQ(0x5u, lBits.GetParameterInt(QvGPIOControlBits::SET_BITS));
  EXPECT_TRUE(lBits.GetParameterBool(QvGPIOControlBits::CONTROL_BIT_0 + 3));
}

// The member functions and their flat forms reach the register alike.
TEST(GPIOControlBits, ReadAndWriteGPIOThroughTheDeviceAndItsFlatFunctions) {
  GPIOBench lBench("127.39.0.13");
  ASSERT_TRUE(lBench.mConnected);
  QvDevice& lDevice = lBench.mDevice;
  qvtest::FlagRecordingLink& lLink = lBench.RecordFlags();
  struct Case {
    bool mFlat;
    uint16_t mSet;
    uint16_t mClear;
    bool mBroadcast;
    uint32_t mWord;
    uint32_t mFlags;
  };
  const Case kCases[] = {
      {.mFlat = false, .mSet = 0x5, .mClear = 0xA, .mBroadcast = false, .mWord = 0x0005000A, .mFlags = 0},
      {.mFlat = true,
       .mSet = 0x1234,
       .mClear = 0x8001,
       .mBroadcast = false,
       .mWord = 0x12348001,
       .mFlags = 0},
      {.mFlat = false,
       .mSet = 0x2,
       .mClear = 0,
       .mBroadcast = true,
       .mWord = 0x00020000,
       .mFlags = kBroadcast},
      {.mFlat = true,
       .mSet = 0,
       .mClear = 0x4,
       .mBroadcast = true,
       .mWord = 0x00000004,
       .mFlags = kBroadcast},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mWord);
    // Drops what the previous round left behind, its ReadGPIO included, so that the list checked
    // below belongs to this write.
    lLink.TakeFlags();
    const QvResult lResult =
        lCase.mFlat ? QvDevice_WriteGPIO(DeviceHandleOf(lDevice), lCase.mSet, lCase.mClear, lCase.mBroadcast)
                    : lDevice.WriteGPIO(lCase.mSet, lCase.mClear, lCase.mBroadcast);
    ASSERT_EQ(QV_RESULT_OK, lResult) << LastMessage(lDevice);
    EXPECT_EQ(lCase.mWord, lBench.Register());
    EXPECT_EQ(std::vector<uint32_t>{lCase.mFlags}, lLink.TakeFlags());

    // Read back as the device would answer: control bits high, inputs low.
    lBench.SetRegister(lCase.mWord ^ 0xFFFF);
    uint16_t lControl = 0, lInputs = 0;
    ASSERT_EQ(QV_RESULT_OK, lCase.mFlat ? QvDevice_ReadGPIO(DeviceHandleOf(lDevice), &lControl, &lInputs)
                                        : lDevice.ReadGPIO(&lControl, &lInputs));
    EXPECT_EQ(lCase.mWord >> 16, lControl);
    EXPECT_EQ((lCase.mWord ^ 0xFFFF) & 0xFFFF, lInputs);
  }
  uint16_t lControl = 0, lInputs = 0;
  // A null handle and either null output are refused with the same code; the outputs are tried one
  // at a time so that each check is reached.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvDevice_WriteGPIO(nullptr, 1, 0, 0));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvDevice_ReadGPIO(nullptr, &lControl, &lInputs));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvDevice_ReadGPIO(DeviceHandleOf(lDevice), nullptr, &lInputs));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvDevice_ReadGPIO(DeviceHandleOf(lDevice), &lControl, nullptr));
}

// Without the extension nothing is read or written: 25 with the lookup's text, the outputs untouched.
TEST(GPIOControlBits, WithoutTheExtensionReadAndWriteFailWith25) {
  // Two ways to lack the extension: a connected device whose module gets none, and a device that
  // was never connected. Both must fail alike.
  GPIOBench lModule255("127.39.0.14", 255);
  ASSERT_TRUE(lModule255.mConnected);
  QvDevice lUnconnected;
  for (QvDevice* lDevice : {&lModule255.mDevice, &lUnconnected}) {
    // Recognisable start values, compared at the end of each round to show that a failed read
    // leaves the outputs as they were.
    uint16_t lControl = 0xBEEF, lInputs = 0xCAFE;
    for (bool lFlat : {false, true}) {
      SCOPED_TRACE(lFlat);
      EXPECT_EQ(QV_RESULT_NOT_FOUND,
                lFlat ? QvDevice_WriteGPIO(DeviceHandleOf(*lDevice), 1, 2, 0) : lDevice->WriteGPIO(1, 2, false));
      EXPECT_EQ("Extension with specified ID does not exits!", LastMessage(*lDevice));
      // Without clearing, the text left by the failed write could pass for that of the read.
      lDevice->ClearErrorInfo();
      EXPECT_EQ(QV_RESULT_NOT_FOUND, lFlat ? QvDevice_ReadGPIO(DeviceHandleOf(*lDevice), &lControl, &lInputs)
                                           : lDevice->ReadGPIO(&lControl, &lInputs));
      EXPECT_EQ("Extension with specified ID does not exits!", LastMessage(*lDevice));
      EXPECT_EQ(0xBEEF, lControl);
      EXPECT_EQ(0xCAFE, lInputs);
    }
  }
  EXPECT_EQ(kNothing, lModule255.TakeCommands());
}

// A device that stops answering fails the read and the write; its error reaches the extension and,
// through ReadGPIO and WriteGPIO, the device again. The values read last stay.
TEST(GPIOControlBits, ADeviceFailureFailsTheAccessAndKeepsTheValues) {
  GPIOBench lBench("127.39.0.15");
  ASSERT_TRUE(lBench.mConnected);
  QvDevice& lDevice = lBench.mDevice;
  QvGPIOControlBits& lBits = *Bits(lDevice);
  // Control bits 3 and inputs 2. The read that follows stores them as the values that must outlast
  // the failure.
  lBench.SetRegister(0x00030002);
  uint16_t lControl = 0, lInputs = 0;
  ASSERT_EQ(QV_RESULT_OK, lDevice.ReadGPIO(&lControl, &lInputs));
  // Bounded waits for the answers that do not come.
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetParameter(device_parameter::ANSWER_TIMEOUT, uint32_t(20)));
  // Both limits are set before the device is stopped, so that the failing calls below end soon.
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetParameter(device_parameter::COMMAND_RETRY_COUNT, uint32_t(1)));
  lBench.StopDevice();

  uint16_t lAfterControl = 0x1111, lAfterInputs = 0x2222;
  const QvResult lRead = lDevice.ReadGPIO(&lAfterControl, &lAfterInputs);
  // Just the failure is required, not a certain code.
  EXPECT_NE(QV_RESULT_OK, lRead);
  EXPECT_EQ(0x1111, lAfterControl);
  EXPECT_EQ(LastMessage(lBits), LastMessage(lDevice));
  // Two empty texts would also compare equal, so the message must be shown to exist.
  EXPECT_FALSE(LastMessage(lDevice).empty());
  // Read without a refresh.
  EXPECT_TRUE(lBits.GetParameterBool(QvGPIOControlBits::CURRENT_CONTROL_BIT_0 + 1));
  // Input 1 is true and input 0 false, as in the lower half 2 read before the stop. These IDs are
  // used because reading them sends nothing, which a stopped device could not answer.
  EXPECT_TRUE(lBits.GetParameterBool(QvGPIOControlBits::INPUT_0 + 1));
  EXPECT_FALSE(lBits.GetParameterBool(QvGPIOControlBits::INPUT_0));

  // Clears the read's error, so that the text found below comes from the write.
  lDevice.ClearErrorInfo();
  EXPECT_NE(QV_RESULT_OK, lDevice.WriteGPIO(0x1, 0, false));
  EXPECT_EQ(LastMessage(lBits), LastMessage(lDevice));
  EXPECT_FALSE(LastMessage(lDevice).empty());
  // The masks were stored before the write failed.
  EXPECT_EQ(0x1u, lBits.GetParameterInt(QvGPIOControlBits::SET_BITS));
}
