// The grabber against the simulated device: connection, the parameters that the firmware and the tap
// control register bring, channels, the Camera Link extension it creates, the settings read from and
// written to the registers, the device callback, and a borrowed device that outlives its grabber.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "grabber/GrabberRegisters.h"
#include "QvCameraLinkExtension.h"
#include "QvDevice.h"
#include "QvGPIOFunctionSelect.h"
#include "QvGPIOInterrupts.h"
#include "QvGPIOLookUpTable.h"
#include "QvEvent.h"
#include "QvGrabber.h"
#include "grabber/QvGrabberInternal.h"
#include "grabber_bench.h"

using grabbertest::GrabberBench;
using grabbertest::Identity;
namespace gr = grabber_register;
using CL = QvCameraLinkExtension;

namespace {

// The six addresses a settings save writes, in the same order as the first six entries of kOrder
// in the SaveConfig test. Lookup is by exact value, so a channel's own copy of a register (address
// plus channel << 16) does not count as one of them, nor does the extension's register 0x60.
constexpr uint32_t kGrabberSettings[] = {0x0C, 0x10, 0x14, 0x18, 0x30, 0x40};

// The register writes to the six settings registers, in the order they came.
std::vector<std::pair<uint32_t, uint32_t>> GrabberSettingsWrites(GrabberBench& aBench) {
  // The bench logs register writes from everything on the link, the device's own extensions
  // included, so the tests filter before claiming that no settings were written. Callers use
  // Forget() just before the step under test; otherwise the writes made while connecting would be
  // in the result.
  std::vector<std::pair<uint32_t, uint32_t>> lWrites;
  for (const auto& lWrite : aBench.Writes()) {
    if (std::find(std::begin(kGrabberSettings), std::end(kGrabberSettings), lWrite.first) !=
        std::end(kGrabberSettings))
      lWrites.push_back(lWrite);
  }
  // An empty result is the useful one here: two tests take it as proof that a refused save, or a
  // grabber already destroyed, wrote no settings.
  return lWrites;
}

// Goes through four firmware versions with one grabber and checks after each connection which
// parameters exist. The rows descend in version and each offers a subset of the row before it, so
// a parameter left over from the previous connection shows up as a failure.
TEST(GrabberDevice, FirmwareDecidesTheConditionalParametersAtEveryConnection) {
  struct Case {
    uint8_t mMajor, mMinor;
    // Whether the parameters are expected to exist: m18 and m19 stand for single ones,
    // mPixelOptions for 23 to 25 together, and m96 and m112 for groups of four, one per channel,
    // beginning at that number.
    bool m18, m19, mPixelOptions, m96, m112;
  };
  // What drops out going down: 3.15 loses 18 and 23 to 25, 3.1 also loses 19 and the group at 112,
  // and 1.6 also loses the group at 96. A new conditional parameter needs a value in every row,
  // since a field left out of the initializer reads as false.
  const Case kCases[] = {
      {.mMajor = 3,
       .mMinor = 100,
       .m18 = true,
       .m19 = true,
       .mPixelOptions = true,
       .m96 = true,
       .m112 = true},
      {.mMajor = 3,
       .mMinor = 15,
       .m18 = false,
       .m19 = true,
       .mPixelOptions = false,
       .m96 = true,
       .m112 = true},
      {.mMajor = 3,
       .mMinor = 1,
       .m18 = false,
       .m19 = false,
       .mPixelOptions = false,
       .m96 = true,
       .m112 = false},
      {.mMajor = 1,
       .mMinor = 6,
       .m18 = false,
       .m19 = false,
       .mPixelOptions = false,
       .m96 = false,
       .m112 = false},
  };
  // One grabber goes from the newest firmware to older ones: what an older device lacks goes away.
  QvGrabber lGrabber(false, 0);
  uint32_t lHost = 1;
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(testing::Message() << int(lCase.mMajor) << "." << int(lCase.mMinor));
    GrabberBench lBench("127.41.1." + std::to_string(lHost++),
                        {.mMajor = lCase.mMajor, .mMinor = lCase.mMinor});
    ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
    EXPECT_EQ(lCase.m18, lGrabber.HasParameter(grabber_parameter::IMAGE_SEQUENCE_IN_DATA));
    EXPECT_EQ(lCase.m19, lGrabber.HasParameter(grabber_parameter::WATER_LEVEL));
    for (uint32_t lID : {23u, 24u, 25u}) EXPECT_EQ(lCase.mPixelOptions, lGrabber.HasParameter(lID)) << lID;
    for (uint32_t c = 0; c < 4; ++c) {
      EXPECT_EQ(lCase.m96, lGrabber.HasParameter(96 + c));
      EXPECT_EQ(lCase.m112, lGrabber.HasParameter(112 + c));
    }
    if (lCase.mPixelOptions) {
      QvString lText;
      EXPECT_EQ(QV_RESULT_OK, lGrabber.GetEnumParameterValue(grabber_parameter::PORT_MAPPING, 5, lText));
      EXPECT_EQ("A B C", std::string(lText.c_str()));
      EXPECT_EQ("GPIO Trigger channel 3",
                std::string(lGrabber.GetParameterName(grabber_parameter::GPIO_TRIGGER + 3).c_str()));
    }
    // Needed before the next row: a grabber that is still connected refuses Connect, and this
    // row's bench is destroyed at the end of the loop body.
    EXPECT_EQ(QV_RESULT_OK, lGrabber.Disconnect());
  }
}

// Connects three times to the same device: with the tap control register untouched, with the
// present bit and several options set, and with the same options but the present bit cleared. The
// register is changed only while disconnected, so the test covers what Connect reads and not
// changes during a connection.
TEST(GrabberDevice, TapParametersFollowTheTapControlRegister) {
  GrabberBench lBench("127.41.2.1");
  QvGrabber lGrabber(false, 0);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  EXPECT_FALSE(lGrabber.HasParameter(grabber_parameter::ENABLE_HARDWARE_TAP_RECONSTRUCTION));
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Disconnect());

  // Present, enabled, not segmented (bit 26), time multiplexed, tap 1 right to left, tap 2 bottom to top.
  const uint32_t lTap = gr::TAP_CONTROL_PRESENT | 1u << 28 | 1u << 26 | 1u << 30 | 1u << 9 | 1u << 18;
  lBench.SetRegister(gr::TAP_CONTROL, lTap);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  struct Default {
    uint32_t mID;
    int64_t mValue;
  };
  // Pairs of parameter number and expected default. The per-tap groups show the mapping best: bit
  // 9 of the word makes 145 (tap 1 of the group at 144) equal 1, and bit 18 makes 162 (tap 2 of
  // the group at 160) equal 1, while the other taps stay 0.
  const Default kDefaults[] = {{36, 1},  {37, 0},  {38, 1},  {39, 1},  {40, 1},  {41, -1}, {42, -1}, {144, 0},
                               {145, 1}, {146, 0}, {147, 0}, {160, 0}, {161, 0}, {162, 1}, {163, 0}};
  for (const Default& lDefault : kDefaults) {
    // A value that no row expects, so a GetDefault that leaves its output alone cannot pass by
    // accident.
    int64_t lValue = -9;
    EXPECT_EQ(QV_RESULT_OK, lGrabber.GetDefault(lDefault.mID, lValue)) << lDefault.mID;
    EXPECT_EQ(lDefault.mValue, lValue) << lDefault.mID;
  }
  EXPECT_EQ("Tap Right To Left tap 1",
            std::string(lGrabber.GetParameterName(grabber_parameter::TAP_RIGHT_TO_LEFT + 1).c_str()));
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Disconnect());
  // Only the present bit goes; the option bits stay set. This shows that the present bit alone
  // decides whether the parameters exist. The four numbers checked afterwards are the ends of the
  // ranges 36 to 42 and 144 to 163.
  lBench.SetRegister(gr::TAP_CONTROL, lTap & ~gr::TAP_CONTROL_PRESENT);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  for (uint32_t lID : {36u, 42u, 144u, 163u}) EXPECT_FALSE(lGrabber.HasParameter(lID)) << lID;
}

// Crosses single and multi mode with an owned and a borrowed device, always passing channel 2 to
// the constructor and offering four channels. Single mode reports one channel and keeps the 2;
// multi mode reports the device's four channels and gives 0 as the single-mode channel, ignoring
// the 2.
TEST(GrabberDevice, ChannelCountAndChannelIdentifierForBothConstructors) {
  struct Case {
    bool mMulti;
    bool mBorrowed;
    uint32_t mCount;
    uint32_t mChannelID;
  };
  const Case kCases[] = {
      {.mMulti = false, .mBorrowed = false, .mCount = 1, .mChannelID = 2},
      {.mMulti = true, .mBorrowed = false, .mCount = 4, .mChannelID = 0},
      {.mMulti = false, .mBorrowed = true, .mCount = 1, .mChannelID = 2},
      {.mMulti = true, .mBorrowed = true, .mCount = 4, .mChannelID = 0},
  };
  uint32_t lHost = 1;
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(testing::Message() << "multi " << lCase.mMulti << ", borrowed " << lCase.mBorrowed);
    GrabberBench lBench("127.41.3." + std::to_string(lHost++), {.mChannels = 4});
    QvDevice lDevice;
    // An optional lets the row choose the constructor at run time and lets the test end the
    // grabber early. It is declared after lDevice so that, on an early return from a failed
    // assertion, the grabber is destroyed while the device it borrows still exists.
    std::optional<QvGrabber> lGrabber;
    if (lCase.mBorrowed) {
      lGrabber.emplace(lDevice, lCase.mMulti, 2);
    } else {
      lGrabber.emplace(lCase.mMulti, 2);
    }
    ASSERT_EQ(QV_RESULT_OK, lGrabber->Connect(lBench.Config(), 0)) << qvtest::LastError(*lGrabber);
    EXPECT_EQ(lCase.mCount, lGrabber->GetParameterInt(grabber_parameter::CHANNEL_COUNT));
    EXPECT_EQ(lCase.mChannelID, lGrabber->GetParameterInt(grabber_parameter::SINGLE_MODE_CHANNEL_ID));
    // Compares addresses in both directions: a borrowing grabber must hand back the very object it
    // was given, and an owning one must not.
    EXPECT_EQ(lCase.mBorrowed, &lGrabber->GetDevice() == &lDevice);
    // Still read-only to callers.
    EXPECT_NE(QV_RESULT_OK, lGrabber->SetParameter(grabber_parameter::CHANNEL_COUNT, uint32_t(2)));
    // Destroying the grabber has to disconnect a borrowed device too, which the next check sees on
    // lDevice. In the two owning rows lDevice was never connected.
    lGrabber.reset();
    EXPECT_FALSE(lDevice.IsConnected());
  }
}

// Checks two refusals of Connect and that neither changes the state: without a selected device the
// grabber stays unconnected, and a second Connect leaves the running connection, its extension
// objects and the device's registers as they were.
TEST(GrabberDevice, ConnectRefusesASecondConnectionAndAConfigurationWithoutSelection) {
  GrabberBench lBench("127.41.4.1", {.mModule = 1});
  QvGrabber lGrabber(false, 0);
  QvConfig lEmpty;
  EXPECT_EQ(QV_RESULT_NO_SELECTED_ITEM, lGrabber.Connect(lEmpty, 0));
  EXPECT_EQ("No device is selected in QvConfig object", qvtest::LastError(lGrabber));
  EXPECT_FALSE(lGrabber.IsConnected());

  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  // Module 1 is used because it brings an extension. Its address is kept so that the comparison
  // after the refused Connect detects extensions that were deleted and built again, even if they
  // had equal contents.
  QvGrabberExtension* lExtension = lGrabber.GetExtensionByIndex(0);
  ASSERT_NE(nullptr, lExtension);
  lBench.Forget();
  EXPECT_EQ(QV_RESULT_NOT_CONNECTED, lGrabber.Connect(lBench.Config(), 0));
  EXPECT_EQ("Grabber is already connected", qvtest::LastError(lGrabber));
  EXPECT_TRUE(lGrabber.IsConnected());
  EXPECT_EQ(lExtension, lGrabber.GetExtensionByIndex(0)) << "the extensions were made again";
  EXPECT_TRUE(lBench.Writes().empty()) << "the refused connection wrote to the device";
}

// Bits 0, 11, 13, 14, 16, 21, 25 and 31 of the signal register.
constexpr uint32_t kSignalExample =
    1u << 0 | 1u << 11 | 1u << 13 | 1u << 14 | 1u << 16 | 1u << 21 | 1u << 25 | 1u << 31;

// Follows one register word through the extension: decoded at Connect, written back by
// SetExtension, replaced by Reset, and finally read live for the clock bit. The register is set
// before Connect because the extension takes its values from it then.
TEST(GrabberDevice, ACameraLinkModuleGetsOneExtensionReadFromItsSignalRegister) {
  GrabberBench lBench("127.41.5.1", {.mModule = 1});
  lBench.SetRegister(gr::SIGNAL, kSignalExample);
  QvGrabber lGrabber(false, 0);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  ASSERT_EQ(1u, lGrabber.GetExtensionCount());
  QvGrabberExtension& lExtension = *lGrabber.GetExtension(uint32_t(0));
  EXPECT_EQ("Camera Link", std::string(lExtension.GetName().c_str()));
  EXPECT_EQ(0u, lExtension.GetType());
  EXPECT_EQ(1u, lGrabber.GetExtensionCountByType(0));
  EXPECT_FALSE(lExtension.HasParameter(CL::GPIO_OUTPUT_ENABLED));

  struct Expected {
    uint32_t mID;
    uint32_t mValue;
  };
  // Multi-bit fields come out shifted down: bit 11 alone reads as 2 in the line-valid selection,
  // and bits 13 and 14 together read as 3 in the frame-valid selection. The single flags that are
  // set read as 1; those expected as 0 have their bit clear in the example word.
  const Expected kRead[] = {{CL::SERIAL_SELECT, 1},
                            {CL::LINE_VALID_FUNCTION_SELECT, 2},
                            {CL::FRAME_VALID_FUNCTION_SELECT, 3},
                            {CL::DATA_VALID_ENABLED, 1},
                            {CL::DATA_VALID_POLARITY, 0},
                            {CL::LINE_VALID_POLARITY, 1},
                            {CL::FRAME_VALID_POLARITY, 0},
                            {CL::LINE_VALID_EDGE_SENSITIVE, 1},
                            {CL::FRAME_VALID_EDGE_SENSITIVE, 0}};
  for (const Expected& lRow : kRead) EXPECT_EQ(lRow.mValue, lExtension.GetParameterInt(lRow.mID)) << lRow.mID;
  QvString lText;
  lExtension.GetEnumParameterValue(CL::FRAME_VALID_FUNCTION_SELECT, 5, lText);
  EXPECT_EQ("FVAL from camera OR SPARE from camera", std::string(lText.c_str()));
  lExtension.GetEnumParameterValue(CL::SERIAL_SELECT, 0, lText);
  EXPECT_EQ("unused", std::string(lText.c_str()));

  // Written back whole, without the device's own clock bit.
  lBench.Forget();
  // Writes the extension's current values to the device. The log is cleared first, and the
  // register check expects the example word with bit 31 removed, since that bit reports the
  // device's state and is not a setting.
  ASSERT_EQ(QV_RESULT_OK, lGrabber.SetExtension(lExtension)) << qvtest::LastError(lGrabber);
  EXPECT_EQ(kSignalExample & ~(1u << 31), lBench.Register(gr::SIGNAL));
  // The defaults write 1.
  ASSERT_EQ(QV_RESULT_OK, lExtension.Reset()) << qvtest::LastError(lExtension);
  EXPECT_EQ(1u, lBench.Register(gr::SIGNAL));

  // "Clock Present" asks the device at every read.
  EXPECT_FALSE(lExtension.GetParameterBool(CL::CLOCK_PRESENT));
  // The register changes behind the extension's back and no LoadFromGrabber follows, so a cached
  // value would fail the next check.
  lBench.SetRegister(gr::SIGNAL, 1u << 31);
  EXPECT_TRUE(lExtension.GetParameterBool(CL::CLOCK_PRESENT));
  lBench.SetRegister(gr::SIGNAL, 0);
  EXPECT_FALSE(lExtension.GetParameterBool(CL::CLOCK_PRESENT));
  EXPECT_TRUE(lExtension.IsReadOnlyByIndex(lExtension.GetIndex(CL::CLOCK_PRESENT)));
}

// Checks which extensions the module number brings, and that the same parameter numbers carry
// different texts on LVDS and Camera Link modules. The members with initializers let a row leave
// out what is not checked for its module, as module 2 does with a count of 0.
TEST(GrabberDevice, ModulesChooseTheirExtensions) {
  struct Case {
    uint8_t mModule;
    uint32_t mCount;
    const char* mName = "";
    bool mGPIO = false;
    const char* mFunction5 = "";
    const char* mSerial0 = "";
  };
  const Case kCases[] = {
      {.mModule = 9,
       .mCount = 1,
       .mName = "Camera LVDS",
       .mGPIO = true,
       .mFunction5 = "LVAL from camera OR D23 from camera",
       .mSerial0 = "UART0 (GPIO Connector)"},
      {.mModule = 13,
       .mCount = 1,
       .mName = "Camera LVDS - Channel 0",
       .mGPIO = true,
       .mFunction5 = "LVAL from camera OR D23 from camera",
       .mSerial0 = "UART0 (GPIO Connector)"},
      {.mModule = 21,
       .mCount = 1,
       .mName = "Camera Link",
       .mGPIO = false,
       .mFunction5 = "LVAL from camera OR SPARE from camera",
       .mSerial0 = "unused"},
      {.mModule = 2, .mCount = 0},
      // A decoder module's extensions are the video decoders' (their own tests look into them).
      {.mModule = 8, .mCount = 6, .mName = "Analog Video Source - Channel 0"},
  };
  uint32_t lHost = 1;
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(testing::Message() << "module " << int(lCase.mModule));
    GrabberBench lBench("127.41.6." + std::to_string(lHost++), {.mModule = lCase.mModule});
    QvGrabber lGrabber(false, 0);
    ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
    ASSERT_EQ(lCase.mCount, lGrabber.GetExtensionCount());
    if (lCase.mCount == 0) continue;
    QvGrabberExtension& lExtension = *lGrabber.GetExtensionByIndex(0);
    EXPECT_EQ(lCase.mName, std::string(lExtension.GetName().c_str()));
    // Leaves before the Camera Link parameter numbers are used: a decoder module's extension is of
    // another kind, so those numbers would not mean the same settings there. Its count and name
    // have been checked by then.
    if (lCase.mModule == 8) continue;
    EXPECT_EQ(lCase.mGPIO, lExtension.HasParameter(CL::GPIO_OUTPUT_ENABLED));
    QvString lText;
    lExtension.GetEnumParameterValue(CL::LINE_VALID_FUNCTION_SELECT, 5, lText);
    EXPECT_EQ(lCase.mFunction5, std::string(lText.c_str()));
    lExtension.GetEnumParameterValue(CL::SERIAL_SELECT, 0, lText);
    EXPECT_EQ(lCase.mSerial0, std::string(lText.c_str()));
  }
}

// Builds the extension for channel 1 by hand instead of taking it from the grabber, then loads and
// saves it. Its register is channel 0's address 0x60 plus the channel in the upper half: 0x60 + (1
// << 16) = 0x10060.
TEST(GrabberDevice, AnLVDSChannelExtensionUsesItsChannelsWindow) {
  GrabberBench lBench("127.41.7.1", {.mModule = 13, .mChannels = 2});
  QvGrabber lGrabber(true, 0);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  QvCameraLinkExtension lExtension(lGrabber, 1, 1, 13);
  EXPECT_EQ("Camera LVDS - Channel 1", std::string(lExtension.GetName().c_str()));
  EXPECT_EQ(1u, lExtension.GetID());
  EXPECT_EQ(0x10060u, lExtension.GetRegisterAddress());
  lBench.SetRegister(0x10060, 1u << 19 | 1u << 22);
  ASSERT_EQ(QV_RESULT_OK, lExtension.LoadFromGrabber()) << qvtest::LastError(lExtension);
  EXPECT_TRUE(lExtension.GetParameterBool(CL::GPIO_OUTPUT_ENABLED));
  EXPECT_TRUE(lExtension.GetParameterBool(CL::FRAME_VALID_POLARITY));
  EXPECT_EQ(0u, lExtension.GetParameterInt(CL::SERIAL_SELECT));
  // Changes one setting after the load, so that the save must keep the loaded bits 19 and 22 and
  // add bit 25. A save that wrote only the changed value would lose the first two.
  ASSERT_EQ(QV_RESULT_OK, lExtension.SetParameter(CL::LINE_VALID_EDGE_SENSITIVE, true));
  ASSERT_EQ(QV_RESULT_OK, lExtension.SaveToGrabber()) << qvtest::LastError(lExtension);
  EXPECT_EQ(1u << 19 | 1u << 22 | 1u << 25, lBench.Register(0x10060));
  EXPECT_EQ(0u, lBench.Register(gr::SIGNAL) & (1u << 25)) << "channel 0's register was written";
}

// Channel c's grab-control word: frame skip 100 + c, GPIO trigger on odd channels, automatic
// retrigger on even ones, pipe count c % 3.
uint32_t GrabControl(uint32_t c) {
  // For channel 1 this gives 101 << 16, bit 28 and 1 << 29, together 0x30650000; for channel 2 it
  // gives 102 << 16, bit 14 and 2 << 29, together 0x40664000. The frame skip starts at bit 16 and
  // must stay below 4096, or it would run into the trigger bit at 28.
  return (100 + c) << 16 | (c & 1) << 28 | (1 - (c & 1)) << 14 | (c % 3) << 29;
}

TEST(GrabberDevice, LoadConfigDecodesEveryRegister) {
  struct Case {
    uint8_t mMajor, mMinor;
    bool mOldPipes;
  };
  const Case kCases[] = {{.mMajor = 4, .mMinor = 0, .mOldPipes = false},
                         {.mMajor = 3, .mMinor = 99, .mOldPipes = true}};
  uint32_t lHost = 1;
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(testing::Message() << int(lCase.mMajor) << "." << int(lCase.mMinor));
    GrabberBench lBench("127.41.8." + std::to_string(lHost++),
                        {.mMajor = lCase.mMajor, .mMinor = lCase.mMinor, .mChannels = 4});
    // Several counts are stored one lower than their value: the low field 2 reads as 3 (parameter
    // 7), and 4 << 8 reads as 5 (parameter 6). The depth is a code, so 2 << 20 reads as 12
    // (parameter 10). Bit 26 is left clear on purpose, which is why parameter 14 is expected to be
    // 0.
    const uint32_t lFormat = 2 | 1u << 6 | 4u << 8 | 3u << 14 | 3u << 16 | 2u << 20 | 1u << 24 | 1u << 25 |
                             1u << 27 | 2u << 28 | 1u << 31;
    lBench.SetRegister(gr::IMAGE_SIZE, 0);
    // A window register holds the size in its lower half and the offset in its upper half, so this
    // one reads as size 320 (parameter 0) and offset 8 (parameter 4).
    lBench.SetRegister(gr::WINDOW_X, 320 | 8u << 16);
    lBench.SetRegister(gr::WINDOW_Y, 200 | 16u << 16);
    lBench.SetRegister(gr::IMAGE_FORMAT, lFormat);
    lBench.SetRegister(gr::WATER_LEVEL, 2);
    lBench.SetRegister(gr::PIXEL_OPTIONS, 2 | 1u << 4 | 3u << 5);
    // Each channel's grab-control register lies at the common address with the channel number in
    // the upper half. The shift binds tighter than the OR, so no parentheses are needed.
    for (uint32_t c = 0; c < 4; ++c) lBench.SetRegister(gr::GRAB_CONTROL | c << 16, GrabControl(c));
    QvGrabber lGrabber(true, 0);
    ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);

    struct Expected {
      uint32_t mID;
      int64_t mValue;
    };
    const Expected kValues[] = {{6, 5},   {7, 3},  {8, 4},   {9, 2},  {13, 1},  {18, 1}, {4, 8},  {5, 16},
                                {10, 12}, {2, 0},  {0, 320}, {3, 0},  {1, 200}, {11, 4}, {15, 1}, {14, 0},
                                {17, 2},  {16, 1}, {19, 2},  {23, 4}, {24, 1},  {25, 3}};
    for (const Expected& lRow : kValues) {
      // The result of GetParameter is not checked, so the start value must be one that no row
      // expects; a failed read then shows up as -9.
      int64_t lValue = -9;
      lGrabber.GetParameter(lRow.mID, lValue);
      EXPECT_EQ(lRow.mValue, lValue) << "parameter " << lRow.mID;
    }
    for (uint32_t c = 0; c < 4; ++c) {
      SCOPED_TRACE(testing::Message() << "channel " << c);
      EXPECT_EQ(100 + c, lGrabber.GetParameterInt(80 + c));
      EXPECT_EQ(c & 1, lGrabber.GetParameterInt(96 + c));
      EXPECT_EQ(1 - (c & 1), lGrabber.GetParameterInt(112 + c));
      EXPECT_EQ(lCase.mOldPipes ? 2 : c % 3, lGrabber.GetParameterInt(128 + c));
    }
  }
}

// A pixel width code that stands for no depth must fail the load as a whole. The rest of the
// registers hold valid new values, so a load that stored fields while still decoding would be
// caught by one of the three checks at the end.
TEST(GrabberDevice, AWidthCodeWithoutDepthFailsTheReadAndChangesNothing) {
  GrabberBench lBench("127.41.9.1");
  QvGrabber lGrabber(false, 0);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  // Set by hand and absent from the register word, so the 3 survives only if a failed load stores
  // nothing. Likewise the low field 0xF would make decimation Y 16 instead of 1, and the window
  // would make offset X 4 instead of 0.
  ASSERT_EQ(QV_RESULT_OK, lGrabber.SetDecimationX(3));
  for (uint32_t lCode : {9u, 15u}) {
    lBench.SetRegister(gr::IMAGE_FORMAT, lCode << 20 | 0xF);  // decimation Y 16 as well
    lBench.SetRegister(gr::WINDOW_X, 64 | 4u << 16);
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lGrabber.LoadConfig()) << lCode;
    EXPECT_EQ("Invalid pixel width", qvtest::LastError(lGrabber));
    EXPECT_EQ(3u, lGrabber.GetDecimationX());
    EXPECT_EQ(1u, lGrabber.GetDecimationY());
    EXPECT_EQ(0u, lGrabber.GetOffsetX());
  }
}

// The timing registers of pulse generators 0 and 1, which a device without register 240 has.
bool IsPulseGeneratorRegister(uint32_t aAddress) { return aAddress >= 32 && aAddress <= 44; }

// SaveConfig does not simply write registers: it resets the module, and once the device is
// reconnected the device callback writes the settings. The test checks the thread this happens on,
// the order of the commands, the values that arrive, and that a load turns them back into the same
// settings.
TEST(GrabberDevice, SaveConfigResetsTheModuleAndTheCallbackWritesTheSixRegistersOnTheCallingThread) {
  GrabberBench lBench("127.41.10.1", {.mModule = 1});
  QvGrabber lGrabber(false, 0);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  // The connection read the device's window; this one is the test's.
  ASSERT_EQ(QV_RESULT_OK, lGrabber.SetUndefinedSizeX(false));
  ASSERT_EQ(QV_RESULT_OK, lGrabber.SetUndefinedSizeY(false));
  ASSERT_EQ(QV_RESULT_OK, lGrabber.SetSizeX(640));
  ASSERT_EQ(QV_RESULT_OK, lGrabber.SetSizeY(480));
  ASSERT_EQ(QV_RESULT_OK, lGrabber.SetRGNEnabled(true));
  ASSERT_EQ(QV_RESULT_OK, lGrabber.SetOffsetX(4));
  ASSERT_EQ(QV_RESULT_OK, lGrabber.SetParameter(grabber_parameter::WATER_LEVEL, uint32_t(3)));
  // Reads of the grabber's parameters tell which thread wrote the settings.
  static std::mutex sMutex;
  // Static because the callback is a lambda without captures, passed as a plain function, and so
  // can reach only statics. The mutex is there because the callback might run on another thread,
  // which is the very thing being tested.
  static std::vector<std::thread::id> sThreads;
  lGrabber.RegisterCallback(
      QV_PARAMETER_CALLBACK_GET,
      [](uint32_t, uint32_t, uint32_t, const char*, void*, int, const char*, int64_t, double) {
        std::lock_guard<std::mutex> lLock(sMutex);
        sThreads.push_back(std::this_thread::get_id());
        return uint32_t(0);
      },
      nullptr);
  lBench.Forget();
  ASSERT_EQ(QV_RESULT_OK, lGrabber.SaveConfig()) << qvtest::LastError(lGrabber);
  // Taken off again so that the getters used later in the test do not add to the list while it is
  // being examined.
  lGrabber.RegisterCallback(QV_PARAMETER_CALLBACK_GET, nullptr, nullptr);
  {
    std::lock_guard<std::mutex> lLock(sMutex);
    // Without this check an empty list would let the loop pass with nothing proved.
    ASSERT_FALSE(sThreads.empty());
    for (std::thread::id lThread : sThreads) EXPECT_EQ(std::this_thread::get_id(), lThread);
  }

  // The reset first, then the six settings registers in their order, then the extension's register;
  // the device extensions written back once the device is reconnected are not the grabber's.
  const std::vector<grabbertest::Command> lCommands = lBench.Commands();
  // Everything before the reset is ignored; only what follows it comes from the reconnection.
  // Without a reset the search returns the end, and the assertion stops the test.
  auto lReset = std::find_if(lCommands.begin(), lCommands.end(), [](const grabbertest::Command& aCommand) {
    return aCommand.mOpcode == OPCODE_ACTION && aCommand.mAddress == ACTION_MODULE_RESET;
  });
  ASSERT_NE(lCommands.end(), lReset) << "no module reset";
  std::vector<uint32_t> lAfter;
  for (auto i = lReset; i != lCommands.end(); ++i)
    if (i->mOpcode == OPCODE_WRITE_REGISTERS && i->mAddress != REGISTER_CONTROL &&
        i->mAddress != QvGPIOFunctionSelect::REGISTER && i->mAddress != QvGPIOInterrupts::REGISTER &&
        i->mAddress != QvGPIOLookUpTable::REGISTER_INPUT_CONFIGURATION &&
        i->mAddress != QvGPIOLookUpTable::REGISTER_TABLE_ACCESS && !IsPulseGeneratorRegister(i->mAddress))
      lAfter.push_back(i->mAddress);
  const std::vector<uint32_t> kOrder = {0x0C, 0x10, 0x14, 0x18, 0x30, 0x40, 0x60};
  // Must come before the tail is cut out: with fewer than seven entries, end minus seven would
  // point before the vector. Only the last seven are compared, so other writes may precede them.
  // The seventh, 0x60, is there because module 1 has an extension.
  ASSERT_GE(lAfter.size(), kOrder.size());
  EXPECT_EQ(kOrder, std::vector<uint32_t>(lAfter.end() - kOrder.size(), lAfter.end()));

  // 640 wide in RGN with one tap: three samples per pixel in the window, and back again.
  EXPECT_EQ(640u * 480 * 3, lBench.Register(gr::IMAGE_SIZE));
  // The offset is scaled like the width: 4 pixels become 12 samples and 640 become 1920. The
  // height is not scaled, and RGN leaves no trace in the image format word, which stays 0.
  EXPECT_EQ(1920u | (12u << 16), lBench.Register(gr::WINDOW_X));
  EXPECT_EQ(480u, lBench.Register(gr::WINDOW_Y));
  EXPECT_EQ(0u, lBench.Register(gr::IMAGE_FORMAT));
  EXPECT_EQ(3u, lBench.Register(gr::WATER_LEVEL));
  // Both values are moved away from what was saved, so the load must really restore them: 1920 / 3
  // = 640 and 12 / 3 = 4. This works because RGN is still enabled in the grabber.
  ASSERT_EQ(QV_RESULT_OK, lGrabber.SetSizeX(320));
  ASSERT_EQ(QV_RESULT_OK, lGrabber.SetOffsetX(0));
  ASSERT_EQ(QV_RESULT_OK, lGrabber.LoadConfig()) << qvtest::LastError(lGrabber);
  EXPECT_EQ(640u, lGrabber.GetSizeX());
  EXPECT_EQ(4u, lGrabber.GetOffsetX());
}

// Sets twelve parameters one by one, collects the bits each should contribute, and compares the
// whole word after a save. Because the expected word starts at 0, a field that lands in the wrong
// place or a stray bit from another setting fails the test.
TEST(GrabberDevice, TheImageFormatWordCarriesEveryField) {
  GrabberBench lBench("127.41.10.2");
  QvGrabber lGrabber(false, 0);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  struct Field {
    uint32_t mID;
    uint32_t mValue;
    uint32_t mBits;  // what the field puts into register 0x18
  };
  const Field kFields[] = {
      {.mID = 7, .mValue = 3, .mBits = 2},         {.mID = 9, .mValue = 2, .mBits = 1u << 6},
      {.mID = 6, .mValue = 5, .mBits = 4u << 8},   {.mID = 8, .mValue = 4, .mBits = 3u << 14},
      {.mID = 11, .mValue = 4, .mBits = 3u << 16}, {.mID = 10, .mValue = 12, .mBits = 2u << 20},
      {.mID = 13, .mValue = 1, .mBits = 1u << 24}, {.mID = 15, .mValue = 1, .mBits = 1u << 25},
      {.mID = 14, .mValue = 1, .mBits = 1u << 26}, {.mID = 16, .mValue = 1, .mBits = 1u << 27},
      {.mID = 17, .mValue = 2, .mBits = 2u << 28}, {.mID = 18, .mValue = 1, .mBits = 1u << 31},
  };
  uint32_t lExpected = 0;
  for (const Field& lField : kFields) {
    ASSERT_EQ(QV_RESULT_OK, lGrabber.SetParameter(lField.mID, lField.mValue)) << lField.mID;
    lExpected |= lField.mBits;
  }
  ASSERT_EQ(QV_RESULT_OK, lGrabber.SaveConfig()) << qvtest::LastError(lGrabber);
  EXPECT_EQ(lExpected, lBench.Register(gr::IMAGE_FORMAT));
}

// The depth is checked before the settings are written, so an impossible one leaves the six
// registers alone. The second half shows the recovery: with a valid depth and an explicit image
// size, the save succeeds and the given 1000000 goes out in place of a size computed from the
// window.
TEST(GrabberDevice, WritingTheSettingsFailsOnADepthWithoutSizeBeforeAnyWrite) {
  GrabberBench lBench("127.41.11.1");
  QvGrabber lGrabber(false, 0);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.SetPixelDepth(9));
  lBench.Forget();
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lGrabber.SaveConfig());
  EXPECT_EQ("Unexpected pixel width", qvtest::LastError(lGrabber));
  EXPECT_TRUE(GrabberSettingsWrites(lBench).empty());

  // A fixed image size goes out as it is.
  ASSERT_EQ(QV_RESULT_OK, lGrabber.SetPixelDepth(8));
  ASSERT_EQ(QV_RESULT_OK, lGrabber.SetImageSize(1000000));
  ASSERT_EQ(QV_RESULT_OK, lGrabber.SaveConfig()) << qvtest::LastError(lGrabber);
  EXPECT_EQ(1000000u, lBench.Register(gr::IMAGE_SIZE));
}

TEST(GrabberDevice, ASlaveIsNeitherConfiguredNorWrittenTo) {
  GrabberBench lBench("127.41.12.1", {.mModule = 1});
  // Has to be set before Connect, which takes the sending mode from this configuration.
  lBench.Config().SetParameter(ENTRY_DATA_SENDING_MODE_MASTER, false);  // "Data Sending Mode Master"
  QvGrabber lGrabber(false, 0);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  lBench.Forget();
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lGrabber.SaveConfig());
  EXPECT_EQ("Cannot configure grabber in non-master mode", qvtest::LastError(lGrabber));
  QvGrabberExtension& lExtension = *lGrabber.GetExtensionByIndex(0);
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lGrabber.SetExtension(lExtension));
  EXPECT_EQ("Cannot configure grabber in multicast slave mode", qvtest::LastError(lGrabber));
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lExtension.SaveToGrabber());
  EXPECT_EQ("Cannot configure video decoder as multi-target slave!", qvtest::LastError(lExtension));
  // Setting the value changes only the extension's own copy, so it works on a slave. The default
  // is off, as the default register word of 1 shows, so a value still on after the refused Reset
  // proves that nothing was reset.
  ASSERT_EQ(QV_RESULT_OK, lExtension.SetParameter(CL::DATA_VALID_ENABLED, true));
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lExtension.Reset());
  EXPECT_EQ("Cannot reset the extension parameters", qvtest::LastError(lExtension));
  EXPECT_TRUE(lExtension.GetParameterBool(CL::DATA_VALID_ENABLED)) << "a refused reset changed a value";
  EXPECT_TRUE(lBench.Writes().empty());
  const std::vector<grabbertest::Command> lCommands = lBench.Commands();
  // Writes() covers registers only; a module reset is an action command, so it is looked for
  // separately.
  EXPECT_TRUE(std::none_of(lCommands.begin(), lCommands.end(), [](const grabbertest::Command& aCommand) {
    return aCommand.mOpcode == OPCODE_ACTION;
  }));
  // A slave still reads.
  EXPECT_EQ(QV_RESULT_OK, lGrabber.LoadConfig()) << qvtest::LastError(lGrabber);
}

// Takes the device away and back under a connected grabber. The settings exist only in the grabber
// at that point, so finding them in the registers afterwards shows that the reconnection wrote
// them.
TEST(GrabberDevice, AReconnectedDeviceGetsTheSettingsAgain) {
  GrabberBench lBench("127.41.13.1");
  QvGrabber lGrabber(false, 0);
  lBench.Config().SetParameter(ENTRY_ANSWER_TIMEOUT,
                               uint32_t(200));  // "Answer Timeout": a dead device fails fast
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.SetUndefinedSizeY(false));
  ASSERT_EQ(QV_RESULT_OK, lGrabber.SetSizeY(100));
  // Set directly, without starting a stream, so that the end of the test can see the reconnection
  // clear it.
  lGrabber.GetInternal()->mChannels.at(0)->mContinuous = true;

  // The device restarts with its registers cleared; the next operation that needs it reconnects.
  lBench.Stop();
  uint32_t lValue = 0;
  // The failed read is what makes the device object notice the loss; it must happen while the
  // bench is stopped.
  EXPECT_NE(QV_RESULT_OK, lGrabber.GetDevice().ReadRegisters(uint32_t(0), &lValue, 1, 0));
  // The device answers again: the reconnection gets the device's own answer time-out, which a loaded
  // host needs.
  lGrabber.GetDevice().SetParameter(device_parameter::ANSWER_TIMEOUT, uint32_t(1000));  // "Answer Timeout"
  lBench.Start();
  // Confirms the cleared state, so the 100 found later cannot be left over from before the
  // restart.
  EXPECT_EQ(0u, lBench.Register(gr::WINDOW_Y));
  // The next reception brings the device all the way back; its callback writes the settings.
  uint8_t lBuffer[64];
  QvResultEvent lEvent(true, false);
  QvDevice& lDevice = lGrabber.GetDevice();
  ASSERT_EQ(QV_RESULT_OK, lDevice.ReceiveData(QvChannel(0, ""), lBuffer, sizeof(lBuffer), &lEvent, nullptr,
                                              nullptr, 0, nullptr))
      << qvtest::LastError(lDevice);
  // The reception still refers to lBuffer and lEvent, which live on this stack, so it is aborted
  // before they go out of scope.
  EXPECT_EQ(QV_RESULT_OK, lDevice.AbortReceiveData(QvChannel(0, "")));
  // The mask keeps the height; the upper half of the register holds the offset.
  EXPECT_EQ(100u, lBench.Register(gr::WINDOW_Y) & 0xFFFF);
  EXPECT_FALSE(lGrabber.GetInternal()->mChannels.at(0)->mContinuous.load());
}

// Here the device is connected first and then lent to a grabber, which must pick up the settings
// without a Connect of its own. After the grabber is gone the device is used again, to show that
// it no longer calls into the destroyed object.
TEST(GrabberDevice, ABorrowedDeviceOutlivesItsGrabber) {
  GrabberBench lBench("127.41.14.1");
  QvDevice lDevice;
  lBench.SetRegister(gr::WINDOW_Y, 60);
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(lBench.Config(), 0)) << qvtest::LastError(lDevice);
  {
    // Borrowing a connected device reads its settings at once.
    QvGrabber lGrabber(lDevice, false, 0);
    EXPECT_EQ(60u, lGrabber.GetSizeY());
  }
  EXPECT_FALSE(lDevice.IsConnected()) << "the grabber disconnects its device";
  // Connecting again and resetting the module pass the end of the connection: no grabber is called.
  lBench.Forget();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(lBench.Config(), 0)) << qvtest::LastError(lDevice);
  // The reset leads to a reconnection, the moment when a living grabber would write its settings.
  // Nothing in the six registers may be written now.
  ASSERT_EQ(QV_RESULT_OK, lDevice.ResetModule()) << qvtest::LastError(lDevice);
  EXPECT_TRUE(GrabberSettingsWrites(lBench).empty()) << "a destroyed grabber wrote its settings";
}

}  // namespace
