// The analog video source extension on the simulated decoder modules: what reaches the decoder on
// Reset, SaveToGrabber and LoadFromGrabber on both chips and both paths, channel 0's settings
// register, the extensions the connection makes, a slave, a decoder that never leaves reset, the
// refused input, the chroma standard names and the older documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "QvDevice.h"
#include "QvVideoFiltering7115Extension.h"
#include "QvGrabber.h"
#include "QvVideoSourceExtension.h"
#include "QvXMLDocument.h"
#include "decoder_bench.h"
#include "temp_folder.h"

using namespace decodertest;
using VS = QvVideoSourceExtension;

namespace {

// Channel 0's address. Channel 1's counterpart lies 0x10000 higher, at 0x1007C.
constexpr uint32_t kSettings = 0x7C;
// Two separate bits: 24 is set on a bench built with progressive support even while the mode is
// off, and 25 is set when the mode is on.
constexpr uint32_t kSupported = 1u << 24, kProgressive = 1u << 25;

// The cast makes the look-up fail the test when the extension under this key is of another class,
// not just when it is absent.
VS& Source(QvGrabber& aGrabber, uint32_t aChannel = 0) {
  auto* lSource = dynamic_cast<VS*>(aGrabber.GetExtension(VS::TYPE + aChannel));
  EXPECT_NE(nullptr, lSource);
  return *lSource;
}

// Keeps the order and any duplicates, so comparing the result with a one-element list also proves
// that the register was written exactly once.
std::vector<uint32_t> SettingsWrites(grabbertest::GrabberBench& aBench, uint32_t aAddress = kSettings) {
  std::vector<uint32_t> lValues;
  for (const auto& [lAddress, lValue] : aBench.Writes())
    if (lAddress == aAddress) lValues.push_back(lValue);
  return lValues;
}

// A function because three registers, 0x06, 0x12 and 0x13, depend on the mode; the others are the
// same in both. Register 0x02 is not in this set: the save that follows writes it first.
const std::vector<Access> k7115Defaults(bool aProgressive) {
  return {W(0x01, 0x08),
          W(0x03, 0x20),
          W(0x04, 0x90),
          W(0x05, 0x90),
          W(0x06, aProgressive ? 0x0B : 0xEB),
          W(0x07, 0xE0),
          W(0x08, 0xB0),
          W(0x09, 0x40),
          W(0x0A, 0x80),
          W(0x0B, 0x44),
          W(0x0C, 0x40),
          W(0x0D, 0x00),
          W(0x0E, 0x07),
          W(0x0F, 0x2A),
          W(0x10, 0x06),
          W(0x11, 0x00),
          W(0x12, aProgressive ? 0x94 : 0x54),
          W(0x13, aProgressive ? 0x06 : 0x00),
          W(0x14, 0x00),
          W(0x15, 0x11),
          W(0x16, 0x06),
          W(0x17, 0xDA),
          W(0x18, 0x40),
          W(0x19, 0x80),
          W(0x1A, 0x77),
          W(0x1B, 0x52),
          W(0x1C, 0xA9),
          W(0x1D, 0x01),
          W(0x80, 0x00),
          W(0x83, 0x13),
          W(0x88, 0xCA),
          W(0x91, 0x00)};
}

// Unlike the SAA7115 set, this one holds 0x02 itself, so a Reset on this chip writes the input
// register twice, here and in the save.
const std::vector<Access> k7113Defaults = {
    W(0x01, 0x08), W(0x02, 0xC0), W(0x03, 0x33), W(0x04, 0x90), W(0x05, 0x90), W(0x06, 0xE9), W(0x07, 0x0D),
    W(0x08, 0x98), W(0x09, 0x01), W(0x0A, 0x80), W(0x0B, 0x47), W(0x0C, 0x40), W(0x0D, 0x00), W(0x0E, 0x01),
    W(0x0F, 0x2A), W(0x10, 0x00), W(0x11, 0x0C), W(0x12, 0xC8), W(0x13, 0x00), W(0x15, 0x00), W(0x16, 0x00)};

// SaveToGrabber of the default values, after the default register set.
const std::vector<Access> k7115Save = {W(0x02, 0xC0), W(0x13, 0x00), W(0x12, 0x54),
                                       W(0x06, 0xEB), W(0x1B, 0x52), W(0x08, 0xA0),
                                       R(0x0E, 0x07), W(0x0E, 0x03), W(0x14, 0x00)};
// Shorter than the SAA7115 sequence: 0x12, 0x06 and 0x14 are not written on this chip. The read of
// 0x0E returns the 0x01 that the default set has just put there.
const std::vector<Access> k7113Save = {W(0x02, 0xC0), W(0x13, 0x00), W(0x1B, 0x52),
                                       W(0x08, 0xA0), R(0x0E, 0x01), W(0x0E, 0x01)};

// Takes the first list by value and extends that copy, so the shared constants stay as they are
// for the other cases.
std::vector<Access> Join(std::vector<Access> aFirst, const std::vector<Access>& aSecond) {
  aFirst.insert(aFirst.end(), aSecond.begin(), aSecond.end());
  return aFirst;
}

}  // namespace

// In the progressive case the default set carries the progressive values, 0x0B in 0x06 and 0x94 in
// 0x12, yet the save after it writes 0xEB and 0x54. Reset has put the mode parameter back to off
// by then, although the test switched it on beforehand.
TEST(VideoSource, ResetWritesTheDefaultSetThenTheParameters) {
  struct Case {
    const char* mWhat;
    uint8_t mModule;
    bool mI2C;
    bool mProgressive;
    std::vector<Access> mAccesses;
    // 0x08400000 is bit 27, the 7.5 IRE black level, plus bit 22. The progressive case adds bit 24
    // for support, giving 0x09400000, but not bit 25, as the mode is off again after the reset.
    uint32_t mSettings;
  } const kCases[] = {
      {"SAA7115 over I2C", 8, true, false, Join(k7115Defaults(false), k7115Save), 0x08400000},
      {"SAA7115 through the controller", 8, false, false, Join(k7115Defaults(false), k7115Save), 0x08400000},
      {"SAA7115 in progressive mode", 8, true, true, Join(k7115Defaults(true), k7115Save), 0x09400000},
      {"SAA7113 over I2C", 10, true, false, Join(k7113Defaults, k7113Save), 0x08400000},
      {"SAA7113 through the controller", 10, false, false, Join(k7113Defaults, k7113Save), 0x08400000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWhat);
    DecoderBench lBench(
        "127.55.2.1",
        {.mModule = c.mModule, .mSubModule = uint8_t(c.mI2C ? 2 : 0), .mProgressive = c.mProgressive});
    QvGrabber& lGrabber = lBench.Connect();
    VS& lSource = Source(lGrabber);
    // The parameter exists only on a bench with progressive support, so setting it in the other
    // cases would fail.
    if (c.mProgressive) {
      ASSERT_EQ(QV_RESULT_OK, lSource.SetParameter(VS::PROGRESSIVE_MODE, true));
    }
    // Connecting resets the decoder and pauses while doing so. Those records have to go, or the
    // check for no pauses below would see them.
    lBench.Forget();
    ASSERT_EQ(QV_RESULT_OK, lSource.Reset()) << qvtest::LastError(lSource);
    EXPECT_EQ(c.mAccesses, lBench.Decoders().Accesses());
    EXPECT_EQ(std::vector<uint32_t>{c.mSettings}, SettingsWrites(lBench.Device()));
    EXPECT_TRUE(Pauses::Taken().empty()) << "Reset programs the decoder without resetting it";
  }
}

// With the mode on, 0x08 must lose bit 7, automatic field detection: 0x20 is expected where the
// interlaced save writes 0xA0. The parameters are set once and only the input changes between the
// cases.
TEST(VideoSource, ProgressiveModeKeepsTheDecoderOffFieldDetection) {
  DecoderBench lBench("127.55.2.2", {.mModule = 8, .mSubModule = 2, .mProgressive = true});
  VS& lSource = Source(lBench.Connect());
  ASSERT_EQ(QV_RESULT_OK, lSource.SetParameter(VS::PROGRESSIVE_MODE, true));
  // Level 2 appears as bit 23 of the settings register. Together with bits 22, 24, 25 and 27 the
  // expected value is 0x0BC00000, the same for each input.
  ASSERT_EQ(QV_RESULT_OK, lSource.SetParameter(VS::PROGRESSIVE_OUTPUT_LEVEL, uint32_t(2)));
  struct Case {
    uint32_t mInput;
    // Expected value of register 0x13. Progressive mode gives 0x06, and input 6 sets bit 0 as
    // well, giving 0x07.
    uint8_t m13;
  } const kCases[] = {{.mInput = 0, .m13 = 0x06}, {.mInput = 1, .m13 = 0x06}, {.mInput = 6, .m13 = 0x07}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mInput);
    ASSERT_EQ(QV_RESULT_OK, lSource.SetParameter(VS::INPUT_SELECTION, c.mInput));
    // Comes after the input is set, because changing the input can make the filtering extension
    // write to the decoder at once, and that traffic is not part of this save.
    lBench.Forget();
    ASSERT_EQ(QV_RESULT_OK, lSource.SaveToGrabber()) << qvtest::LastError(lSource);
    // The input goes into the low bits of 0x02 below a fixed 0xC0, so input 6 is written as 0xC6.
    const std::vector<Access> kExpected = {W(0x02, uint8_t(0xC0 | c.mInput)),
                                           W(0x13, c.m13),
                                           W(0x12, 0x94),
                                           W(0x06, 0x0B),
                                           W(0x1B, 0x52),
                                           W(0x08, 0x20),
                                           R(0x0E, 0x02),
                                           W(0x0E, 0x02),
                                           W(0x14, 0x00)};
    // 0x0E as the filtering extension's reset left it (comb filter off).
    EXPECT_EQ(kExpected, lBench.Decoders().Accesses()) << "0x08 without automatic field detection";
    // Progressive, output level 2 (bit 23), black level 7.5 IRE (bit 27), written.
    EXPECT_EQ(std::vector<uint32_t>{kSupported | kProgressive | 1u << 23 | 1u << 27 | 1u << 22},
              SettingsWrites(lBench.Device()));
  }
}

// The decoder registers are the same in both cases, so each difference in the expected values
// comes from the settings register: the mask from its low bits, the level from bit 23 and the
// black level from bit 27.
TEST(VideoSource, LoadFromGrabberReadsTheDecoderAndTheSettingsRegister) {
  struct Case {
    const char* mWhat;
    uint32_t mSettings;
    // Level 2 is expected when bit 23 is set and level 1 when it is clear. The mask is returned
    // unchanged, 0x155 for the first case.
    uint32_t mMask, mProgressive, mLevel, mIRE, mAutomatic, mField;
  } const kCases[] = {
      {.mWhat = "progressive",
       .mSettings = kSupported | kProgressive | 1u << 23 | 1u << 27 | 0x155,
       .mMask = 0x155,
       .mProgressive = 1,
       .mLevel = 2,
       .mIRE = 1,
       .mAutomatic = 0,
       .mField = 1},
      {.mWhat = "interlaced",
       .mSettings = kSupported | 1u << 26 | 0x3,
       .mMask = 0x3,
       .mProgressive = 0,
       .mLevel = 1,
       .mIRE = 0,
       .mAutomatic = 1,
       .mField = 0},  // automatic: the status extension's 50 Hz, not 0x08's 60 Hz
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWhat);
    DecoderBench lBench("127.55.2.3", {.mModule = 8, .mProgressive = true});
    VS& lSource = Source(lBench.Connect());
    // The input is in the low bits: 0xC3 without the 0xC0 is input 3.
    lBench.Decoders().SetDecoderRegister(0, 0x02, 0xC3);
    // 0xDA is 1101 1010 in binary: bit 7 automatic, bit 6 for 60 Hz, bits 4 and 3 the time
    // constant 3, bits 1 and 0 the noise reduction 2.
    lBench.Decoders().SetDecoderRegister(0, 0x08, 0xDA);  // noise 2, time constant 3, 60 Hz, automatic
    lBench.Decoders().SetDecoderRegister(0, 0x0E, 0x06);
    // Read together with 0x0E above: the bits set in these two registers give the fast colour time
    // constant 1 and the chroma detection 3 checked below.
    lBench.Decoders().SetDecoderRegister(0, 0x14, 0x04);
    // This register belongs to the grabber, not to the decoder chip, so it is set on the device
    // side of the bench.
    lBench.Device().SetRegister(kSettings, c.mSettings);
    ASSERT_EQ(QV_RESULT_OK, lSource.LoadFromGrabber()) << qvtest::LastError(lSource);
    EXPECT_EQ(3u, lSource.GetParameterInt(VS::INPUT_SELECTION));
    EXPECT_EQ(c.mMask, lSource.GetParameterInt(VS::AUTO_INPUT_SWITCHING_MASK));
    EXPECT_EQ(c.mProgressive, lSource.GetParameterInt(VS::PROGRESSIVE_MODE));
    EXPECT_EQ(c.mLevel, lSource.GetParameterInt(VS::PROGRESSIVE_OUTPUT_LEVEL));
    EXPECT_EQ(c.mIRE, lSource.GetParameterInt(VS::PROGRESSIVE_IRE_BLACK_LEVEL));
    EXPECT_EQ(2u, lSource.GetParameterInt(VS::VERTICAL_NOISE_REDUCTION));
    EXPECT_EQ(3u, lSource.GetParameterInt(VS::HORIZONTAL_TIME_CONSTANT));
    // With automatic selection off, bit 6 of 0x08 decides and gives 1. With it on, the detected
    // rate replaces that bit and the result is 0.
    EXPECT_EQ(c.mField, lSource.GetParameterInt(VS::FIELD_SELECTION));
    // Bit 7 of 0x08 is set in both cases, yet the first expects 0. The decoder's bit alone does
    // not decide this parameter.
    EXPECT_EQ(c.mAutomatic, lSource.GetParameterInt(VS::AUTOMATIC_FIELD_SELECTION));
    EXPECT_EQ(1u, lSource.GetParameterInt(VS::FAST_COLOR_TIME_CONSTANT));
    EXPECT_EQ(3u, lSource.GetParameterInt(VS::AUTOMATIC_CHROMA_DETECTION));
  }
}

// The second source has to address its own decoder and leave alone what belongs to channel 0,
// namely the progressive parameters, the input switching mask and the settings register behind
// them.
TEST(VideoSource, TheConnectionMakesASourcePerChannel) {
  struct Case {
    uint8_t mModule;
    // 1 stands for the SAA7115 and 0 for the SAA7113; it decides whether automatic chroma
    // detection is expected.
    uint8_t mModel;
  } const kCases[] = {{.mModule = 8, .mModel = 1}, {.mModule = 10, .mModel = 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(int(c.mModule));
    DecoderBench lBench("127.55.2.4", {.mModule = c.mModule, .mChannels = 2, .mSubModule = 2});
    QvGrabber& lGrabber = lBench.Connect(true, true);
    ASSERT_TRUE(lGrabber.HasExtension(0x10));
    ASSERT_TRUE(lGrabber.HasExtension(0x11));
    EXPECT_EQ(2u, lBench.Decoders().GetResetCount()) << "one decoder reset per channel";
    // One reset takes a pause of 25 and then one of 100. The pair appearing twice in this order
    // shows that the channels are reset one after the other.
    EXPECT_EQ((std::vector<uint32_t>{25, 100, 25, 100}), Pauses::Taken());
    VS& lSecond = Source(lGrabber, 1);
    EXPECT_EQ("Analog Video Source - Channel 1", std::string(lSecond.GetName().c_str()));
    // The type stays 0x10 on both channels; only the key under which the grabber holds the
    // extension includes the channel.
    EXPECT_EQ(0x10u, lSecond.GetType());
    for (uint32_t lID : {VS::PROGRESSIVE_MODE, VS::PROGRESSIVE_OUTPUT_LEVEL, VS::PROGRESSIVE_IRE_BLACK_LEVEL,
                         VS::AUTO_INPUT_SWITCHING_MASK})
      EXPECT_FALSE(lSecond.HasParameter(lID)) << lID;
    EXPECT_TRUE(Source(lGrabber, 0).HasParameter(VS::AUTO_INPUT_SWITCHING_MASK));
    EXPECT_EQ(c.mModel == 1, lSecond.HasParameter(VS::AUTOMATIC_CHROMA_DETECTION));
    // The second channel's decoder answers at column 1 of the address table.
    lBench.Forget();
    ASSERT_EQ(QV_RESULT_OK, lSecond.SaveToGrabber()) << qvtest::LastError(lSecond);
    const std::vector<Access> lAccesses = lBench.Decoders().Accesses();
    // Needed before the check below, since all_of is true for an empty list and a save that wrote
    // nothing would pass.
    ASSERT_FALSE(lAccesses.empty());
    EXPECT_TRUE(
        std::all_of(lAccesses.begin(), lAccesses.end(), [](const Access& a) { return a.mChannel == 1; }));
    EXPECT_TRUE(SettingsWrites(lBench.Device(), 0x1007C).empty()) << "channel 1 never writes its settings";
  }
}

// A slave still gets its extensions and their parameters, but every attempt to program the decoder
// is turned down with a state error.
TEST(VideoSource, ASlaveNeitherResetsNorWrites) {
  DecoderBench lBench("127.55.2.5", {.mModule = 8});
  // Passing false connects without the master role. That alone has to keep the connection from
  // resetting or writing to the decoder.
  QvGrabber& lGrabber = lBench.Connect(false);
  EXPECT_EQ(0u, lBench.Decoders().GetResetCount());
  EXPECT_TRUE(lBench.Decoders().Accesses().empty());
  VS& lSource = Source(lGrabber);
  EXPECT_TRUE(lSource.HasParameter(VS::INPUT_SELECTION));
  lBench.Forget();
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lSource.SaveToGrabber());
  EXPECT_EQ("Cannot configure video decoder as multi-target slave!", qvtest::LastError(lSource));
  // Reset reports the same state error as the save but leaves its own, more general message.
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lSource.Reset());
  EXPECT_EQ("Cannot reset the extension parameters", qvtest::LastError(lSource));
  // The refusal comes before any traffic: not even a read command reaches the device.
  EXPECT_TRUE(lBench.Device().Commands().empty());
}

// A failed initialisation does not remove the extension from the grabber. It stays there without
// parameters and keeps the error text, so callers can still find it and ask what went wrong.
TEST(VideoSource, ADecoderThatNeverLeavesResetLeavesAnEmptyExtension) {
  DecoderBench lBench("127.55.2.6", {.mModule = 8});
  // Refuses one value at one address and lets other commands through, so the rest of the
  // connection proceeds. It must be installed before Connect, which is when the decoder is reset.
  lBench.Device().Refuse([](uint8_t aOpcode, uint32_t aAddress, uint32_t aValue) {
    return aOpcode == OPCODE_WRITE_REGISTERS && aAddress == 0x68 && aValue == 0x10000000;
  });
  QvGrabber& lGrabber = lBench.Connect();
  VS& lSource = Source(lGrabber);
  EXPECT_EQ(0u, lSource.GetParameterCount());
  EXPECT_EQ("Could not initialize video controller!", qvtest::LastError(lSource));
  // The channel's other extensions program the decoder regardless.
  lBench.Decoders().Forget();
  // Reset reports the device error, while the save and the load below succeed because there are no
  // parameters for them to handle.
  EXPECT_EQ(QV_RESULT_DEVICE_ERROR, lSource.Reset());
  // Nothing to write or read: the decoder is left alone.
  EXPECT_EQ(QV_RESULT_OK, lSource.SaveToGrabber());
  EXPECT_EQ(QV_RESULT_OK, lSource.LoadFromGrabber());
  EXPECT_TRUE(Pauses::Taken().empty());
  EXPECT_TRUE(lBench.Decoders().Accesses().empty());
}

// The same two inputs are tried on both chips, so the SAA7115 cases show that the refusal depends
// on the model and not on the range of the parameter.
TEST(VideoSource, The7113RefusesComposite5And6) {
  struct Case {
    uint8_t mModule;
    QvResult mResult;
  } const kCases[] = {{.mModule = 10, .mResult = QV_RESULT_INVALID_ARGUMENT},
                      {.mModule = 8, .mResult = QV_RESULT_OK}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(int(c.mModule));
    DecoderBench lBench("127.55.2.7", {.mModule = c.mModule});
    VS& lSource = Source(lBench.Connect());
    // Inputs count from 0, so 4 and 5 are the fifth and sixth composite inputs.
    for (uint32_t lInput : {4u, 5u}) {
      EXPECT_EQ(c.mResult, lSource.SetParameter(VS::INPUT_SELECTION, lInput));
      if (c.mResult != QV_RESULT_OK) {
        EXPECT_EQ("Specified input is not supported", qvtest::LastError(lSource));
        // A refused value is not stored; the default input 0 remains.
        EXPECT_EQ(0u, lSource.GetParameterInt(VS::INPUT_SELECTION));
      }
    }
  }
}

// The same six enumeration entries get other texts at 50 Hz than at 60 Hz, and the two chips
// differ in the last entry at 60 Hz. The texts are only brought up to date by a call that
// refreshes, not by a plain look-up.
TEST(VideoSource, ChromaNamesFollowTheDetectedFrequencyWhenAskedForThroughTheSource) {
  struct Case {
    uint8_t mModule;
    bool m60Hz;
    const char* mFirst;
    const char* mLast;
  } const kCases[] = {
      {.mModule = 10, .m60Hz = false, .mFirst = "PAL BGDHI (4.43 Mhz)", .mLast = "SECAM"},
      {.mModule = 10, .m60Hz = true, .mFirst = "NTSC M (3.58 MHz)", .mLast = "Reserved"},
      {.mModule = 8, .m60Hz = false, .mFirst = "PAL BGDHI (4.43 Mhz)", .mLast = "SECAM"},
      {.mModule = 8, .m60Hz = true, .mFirst = "NTSC M (3.58 MHz)", .mLast = "NTSC M (3.58 MHz)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.mModule) + (c.m60Hz ? " 60 Hz" : " 50 Hz"));
    DecoderBench lBench("127.55.2.8", {.mModule = c.mModule});
    // The channel's status extension reads the detected field rate from the decoder.
    if (c.m60Hz) lBench.Decoders().SetDecoderRegister(0, 0x1F, QvEngineVideoDecoders::STATUS_1F | 0x20);
    QvGrabber& lGrabber = lBench.Connect();
    VS& lSource = Source(lGrabber);
    const uint32_t lIndex = lSource.GetIndex(VS::CHROMA_DETECTION_STANDARD);
    QvString lText;
    // Before any refresh the entry has a bare number for its text, whichever rate was detected.
    ASSERT_EQ(QV_RESULT_OK, lSource.GetEnumParameterValueByIndex(lIndex, 0, lText));
    EXPECT_EQ("1", std::string(lText.c_str())) << "the repository's own look-up refreshes nothing";
    ASSERT_EQ(QV_RESULT_OK, lSource.RefreshAndGetEnumValueByIndex(lIndex, 0, lText));
    EXPECT_EQ(c.mFirst, std::string(lText.c_str()));
    // A plain look-up on purpose: the refresh above asked for entry 0, and entry 5 having its name
    // as well shows that the whole list was replaced.
    ASSERT_EQ(QV_RESULT_OK, lSource.GetEnumParameterValueByIndex(lIndex, 5, lText));
    EXPECT_EQ(c.mLast, std::string(lText.c_str()));
  }
}

// Setting the input parameter reaches the filtering extension straight away. The input register
// 0x02 itself is not written at this point; that waits for the source's own save.
TEST(VideoSource, AnSVideoInputBypassesTheCombFilterAtOnce) {
  DecoderBench lBench("127.55.2.9", {.mModule = 8, .mSubModule = 2});
  QvGrabber& lGrabber = lBench.Connect();
  VS& lSource = Source(lGrabber);
  // 0x40 is the key of channel 0's filtering extension, the instance that the connection made.
  QvGrabberExtension& lFiltering = *lGrabber.GetExtension(0x40);
  struct Case {
    uint32_t mInput;
    bool mBypass;
  } const kCases[] = {
      {.mInput = 6, .mBypass = true}, {.mInput = 2, .mBypass = false}, {.mInput = 9, .mBypass = true}};
  // The order matters: the bypass starts off, and 6, 2 and 9 switch it on, off and on again, so
  // each step is a real change.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mInput);
    lBench.Forget();
    ASSERT_EQ(QV_RESULT_OK, lSource.SetParameter(VS::INPUT_SELECTION, c.mInput));
    EXPECT_EQ(c.mBypass, lFiltering.GetParameterBool(QvVideoFiltering7115Extension::BYPASS_CHROMINANCE_TRAP));
    // The filtering extension's whole save, without ApplyChanges: bit 7 of 0x09 is the bypass.
    const std::vector<Access> lAccesses = lBench.Decoders().Accesses();
    // Five is the full length of an SAA7115 filtering save: 0x09, the read and the write of 0x0E,
    // then 0x10 and 0x1A. There is no room for a write of the source's own.
    ASSERT_EQ(5u, lAccesses.size());
    EXPECT_EQ(W(0x09, c.mBypass ? 0x80 : 0x00), lAccesses.front());
    EXPECT_EQ(W(0x1A, 0x77), lAccesses.back());
  }
}

// Three ways a document can go: the older layout with the video_decoder element, the older layout
// without it, and the current layout in which the extension has an element of its own.
TEST(VideoSource, OlderDocumentsAreReadFromTheVideoDecoderElement) {
  qvtest::TempFolder lFolder;
  DecoderBench lBench("127.55.2.10", {.mModule = 8, .mChannels = 2, .mProgressive = true});
  QvGrabber& lGrabber = lBench.Connect(true, true);
  VS& lFirst = Source(lGrabber, 0);
  VS& lSecond = Source(lGrabber, 1);
  // The older layout has no element for the mask. A value other than 0 is set so that the clearing
  // can be seen afterwards.
  ASSERT_EQ(QV_RESULT_OK, lFirst.SetParameter(VS::AUTO_INPUT_SWITCHING_MASK, uint32_t(7)));
  // Leaves the document positioned on grabber_extensions before the source reads it. In the older
  // layout video_decoder is a sibling of grabber, so the source has to find its way there from
  // inside another branch.
  auto lLoad = [&](VS& aSource, const std::string& aText) {
    const std::string lPath = lFolder.File("older.xml");
    qvtest::WriteFile(lPath, "<?xml version=\"1.0\"?>\n" + aText);
    QvXMLDocument lDocument(lPath.c_str());
    EXPECT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
    EXPECT_EQ(QV_RESULT_OK, lDocument.GotoElement("grabber"));
    EXPECT_EQ(QV_RESULT_OK, lDocument.GotoElement("grabber_extensions"));
    return aSource.LoadFromXML(lDocument);
  };
  // Both channels share this body, and each value differs from what a reset would leave for at
  // least the input, the field selection and its automatic switch.
  const std::string kChannel =
      "<video_source>3</video_source><automatic_field_detection>0</automatic_field_detection>"
      "<field_selection>1</field_selection><horizontal_time_constant>2</horizontal_time_constant>"
      "<vertical_noise_reduction>3</vertical_noise_reduction><fast_colour_time_constant>1"
      "</fast_colour_time_constant><colour_detection_standard>4</colour_detection_standard>";
  // Values common to both chips are under channel, and those of the SAA7115 under channel_SAA7115,
  // each picked by its id. The chroma detection is 0 for one id and 1 for the other, so reading
  // the wrong element would show.
  const std::string kDocument =
      "<settings version=\"2.1\"><grabber><grabber_extensions/></grabber><video_decoder>"
      "<channel id=\"0\">" +
      kChannel + "</channel><channel id=\"1\">" + kChannel +
      "</channel>"
      "<channel_SAA7115 id=\"0\"><automatic_chroma_detection>0</automatic_chroma_detection>"
      "<progressive_output_level>2</progressive_output_level></channel_SAA7115>"
      "<channel_SAA7115 id=\"1\"><automatic_chroma_detection>1</automatic_chroma_detection>"
      "<progressive_output_level>2</progressive_output_level>"
      "<progressive_ire_black_level>1</progressive_ire_black_level></channel_SAA7115>"
      "</video_decoder></settings>\n";
  // Both sources read the same text, so the second pass also covers a channel without progressive
  // parameters meeting elements for them; the load must still succeed.
  for (VS* lSource : {&lFirst, &lSecond}) {
    SCOPED_TRACE(lSource->GetName().c_str());
    ASSERT_EQ(QV_RESULT_OK, lLoad(*lSource, kDocument)) << qvtest::LastError(*lSource);
    EXPECT_EQ(3u, lSource->GetParameterInt(VS::INPUT_SELECTION));
    EXPECT_EQ(0u, lSource->GetParameterInt(VS::AUTOMATIC_FIELD_SELECTION));
    EXPECT_EQ(1u, lSource->GetParameterInt(VS::FIELD_SELECTION));
    EXPECT_EQ(2u, lSource->GetParameterInt(VS::HORIZONTAL_TIME_CONSTANT));
    EXPECT_EQ(3u, lSource->GetParameterInt(VS::VERTICAL_NOISE_REDUCTION));
    EXPECT_EQ(1u, lSource->GetParameterInt(VS::FAST_COLOR_TIME_CONSTANT));
    EXPECT_EQ(4u, lSource->GetParameterInt(VS::CHROMA_DETECTION_STANDARD));
  }
  EXPECT_EQ(0u, lFirst.GetParameterInt(VS::AUTO_INPUT_SWITCHING_MASK)) << "cleared before the read";
  EXPECT_EQ(0u, lFirst.GetParameterInt(VS::AUTOMATIC_CHROMA_DETECTION));
  EXPECT_EQ(2u, lFirst.GetParameterInt(VS::PROGRESSIVE_OUTPUT_LEVEL));
  EXPECT_EQ(0u, lFirst.GetParameterInt(VS::PROGRESSIVE_IRE_BLACK_LEVEL)) << "a missing element is false";
  EXPECT_EQ(1u, lSecond.GetParameterInt(VS::AUTOMATIC_CHROMA_DETECTION))
      << "channel 1 passes the progressive values over";

  // Without the video_decoder element: the document's "not found", nothing changed.
  ASSERT_EQ(QV_RESULT_OK, lFirst.SetParameter(VS::INPUT_SELECTION, uint32_t(1)));
  EXPECT_EQ(QV_RESULT_NOT_FOUND,
            lLoad(lFirst, "<settings version=\"2.1\"><grabber><grabber_extensions/></grabber></settings>\n"));
  EXPECT_EQ(1u, lFirst.GetParameterInt(VS::INPUT_SELECTION));
  // Left over from the successful load above, which shows that the failed one has not put defaults
  // in.
  EXPECT_EQ(3u, lFirst.GetParameterInt(VS::VERTICAL_NOISE_REDUCTION));

  // Version 2.2 goes to the repository reader, which takes the extension's own element.
  const std::string lCurrent = lFolder.File("current.xml");
  {
    // The inner block ends the writing document's life before a second one opens the same path.
    QvXMLDocument lDocument(lCurrent.c_str());
    ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("settings", 2, 2));
    // Input 8 goes into the file, and the parameter is set to 0 after writing, so the 8 found at
    // the end can only come from the load.
    ASSERT_EQ(QV_RESULT_OK, lFirst.SetParameter(VS::INPUT_SELECTION, uint32_t(8)));
    ASSERT_EQ(QV_RESULT_OK, lFirst.SaveToXML(lDocument));
    ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
  }
  ASSERT_EQ(QV_RESULT_OK, lFirst.SetParameter(VS::INPUT_SELECTION, uint32_t(0)));
  QvXMLDocument lDocument(lCurrent.c_str());
  ASSERT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
  // The document is handed over as loaded, with no move to an element first as in the older cases.
  ASSERT_EQ(QV_RESULT_OK, lFirst.LoadFromXML(lDocument)) << qvtest::LastError(lFirst);
  EXPECT_EQ(8u, lFirst.GetParameterInt(VS::INPUT_SELECTION));
}

// Compares the complete list by index, so both a missing parameter and a changed order fail.
TEST(VideoSource, ParametersFollowTheModelAndTheChannel) {
  struct Case {
    const char* mWhat;
    uint8_t mModule;
    bool mProgressive;
    uint32_t mChannel;
    // The order is by index and not ascending: 10 comes before 9. Identifier 10 is absent on the
    // SAA7113, 11 on channel 1, and 1 to 3 are there only for channel 0 of an SAA7115 with
    // progressive support.
    std::vector<uint32_t> mIDs;
  } const kCases[] = {
      {"SAA7115, progressive", 8, true, 0, {0, 4, 5, 6, 7, 8, 10, 9, 11, 1, 2, 3}},
      {"SAA7115", 8, false, 0, {0, 4, 5, 6, 7, 8, 10, 9, 11}},
      {"SAA7115, channel 1", 8, true, 1, {0, 4, 5, 6, 7, 8, 10, 9}},
      {"SAA7113", 10, true, 0, {0, 4, 5, 6, 7, 8, 9, 11}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWhat);
    // Two channels in each case, so the list depends on the channel asked for and not on how many
    // the bench has.
    DecoderBench lBench("127.55.2.11",
                        {.mModule = c.mModule, .mChannels = 2, .mProgressive = c.mProgressive});
    VS& lSource = Source(lBench.Connect(true, true), c.mChannel);
    std::vector<uint32_t> lIDs;
    for (uint32_t i = 0; i < lSource.GetParameterCount(); ++i) {
      lIDs.push_back(lSource.GetIdentifier(i));
      // None is volatile, unlike the chrominance trap bypass of the SAA7115 filtering extension,
      // which follows the input.
      EXPECT_EQ(uint32_t(QV_PARAMETER_ATTRIBUTE_PERSISTENT), lSource.GetAttributesByIndex(i)) << i;
    }
    EXPECT_EQ(c.mIDs, lIDs);
    EXPECT_EQ(1u, lSource.GetParameterInt(VS::AUTOMATIC_FIELD_SELECTION));
    // True for the first case alone; the others have no such parameter to read.
    if (lSource.HasParameter(VS::PROGRESSIVE_IRE_BLACK_LEVEL)) {
      EXPECT_EQ(1u, lSource.GetParameterInt(VS::PROGRESSIVE_IRE_BLACK_LEVEL)) << "the reset's default";
    }
  }
}
