// The image settings, gain and filtering extensions on the simulated decoder modules: what
// SaveToGrabber writes for chosen values, that LoadFromGrabber gives the same values back, the bits
// of shared registers left as the decoder held them, and a failed register ending the sequence.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "QvGrabber.h"
#include "QvVideoFiltering7113Extension.h"
#include "QvVideoFiltering7115Extension.h"
#include "QvVideoGainExtension.h"
#include "QvVideoImageSettingsExtension.h"
#include "QvVideoSourceExtension.h"
#include "decoder_bench.h"

using namespace decodertest;
using IS = QvVideoImageSettingsExtension;
using GC = QvVideoGainExtension;
using F15 = QvVideoFiltering7115Extension;
using F13 = QvVideoFiltering7113Extension;

namespace {

using Values = std::vector<std::pair<uint32_t, int64_t>>;
using Held = std::vector<std::pair<uint8_t, uint8_t>>;

// The grabber keys its extensions by type plus channel, so type 0x10 on channel 1 is looked up as
// 0x11.
QvGrabberExtension& Extension(QvGrabber& aGrabber, uint32_t aType, uint32_t aChannel = 0) {
  QvGrabberExtension* lExtension = aGrabber.GetExtension(aType + aChannel);
  EXPECT_NE(nullptr, lExtension) << aType;
  return *lExtension;
}

// Sets the values in the order they are listed. A failing ASSERT returns from this helper only,
// and gtest allows it here because the function returns void.
void SetAll(QvGrabberExtension& aExtension, const Values& aValues) {
  for (const auto& [lID, lValue] : aValues)
    ASSERT_EQ(QV_RESULT_OK, aExtension.SetParameter(lID, lValue))
        << lID << ": " << qvtest::LastError(aExtension);
}

}  // namespace

// Each case runs a round trip: choose values, save, compare the traffic, put the defaults back,
// load, and compare the values. The write half checks the bit layout and the load half checks that
// the same layout is decoded.
TEST(DecoderSettings, SaveWritesTheRegistersAndLoadReadsTheValuesBack) {
  struct Case {
    const char* mWhat;
    uint8_t mModule;
    uint32_t mType;
    Values mValues;
    // Only cases that touch 0x0E need this, because that register is read first and written back
    // with some bits changed. With 0x81 held, bandwidth 2 replaces the low two bits and gives
    // 0x82.
    Held mHeld = {};  // decoder registers before the save
    // The whole traffic in order, reads included. The ninth bits of both gains share 0x03: gain 1
    // of 300 is 0x12C, so 0x04 gets 0x2C and bit 0 is set; gain 2 of 257 is 0x101, so 0x05 gets
    // 0x01 and bit 1 is set. With 0x0C for held and fixed on top of 0x20, 0x03 becomes 0x2F. In
    // the colour killer case 0x1A packs two values, 10 in the high half and 5 in the low half,
    // giving 0xA5.
    std::vector<Access> mWrites;
  } const kCases[] = {
      {.mWhat = "hue 200 is the byte 0xC8",
       .mModule = 8,
       .mType = IS::TYPE,
       .mValues = {{IS::BRIGHTNESS, 1}, {IS::CONTRAST, 2}, {IS::SATURATION, 255}, {IS::HUE, 200}},
       .mWrites = {W(0x0A, 0x01), W(0x0B, 0x02), W(0x0C, 0xFF), W(0x0D, 0xC8)}},
      {.mWhat = "the SAA7113's image settings",
       .mModule = 10,
       .mType = IS::TYPE,
       .mValues = {{IS::HUE, 128}},
       .mWrites = {W(0x0A, 0x80), W(0x0B, 0x44), W(0x0C, 0x40), W(0x0D, 0x80)}},
      {.mWhat = "gain 256 sets the ninth bit",
       .mModule = 8,
       .mType = GC::TYPE,
       .mValues = {{GC::GAIN_CONTROL_1, 256}},
       .mWrites = {W(0x03, 0x21), W(0x04, 0x00), W(0x05, 0x90), W(0x0F, 0x2A)}},
      {.mWhat = "gain 255 fits in the low byte",
       .mModule = 8,
       .mType = GC::TYPE,
       .mValues = {{GC::GAIN_CONTROL_1, 255}, {GC::GAIN_CONTROL_2, 511}},
       .mWrites = {W(0x03, 0x22), W(0x04, 0xFF), W(0x05, 0xFF), W(0x0F, 0x2A)}},
      {.mWhat = "gain held and fixed",
       .mModule = 10,
       .mType = GC::TYPE,
       .mValues = {{GC::AUTOMATIC_GAIN_CONTROL, 0}, {GC::PROGRAMMABLE_GAIN, 1}},
       .mWrites = {W(0x03, 0x2C), W(0x04, 0x90), W(0x05, 0x90), W(0x0F, 0x2A)}},
      {.mWhat = "gain held and fixed with both high bits",
       .mModule = 8,
       .mType = GC::TYPE,
       .mValues = {{GC::AUTOMATIC_GAIN_CONTROL, 0},
                   {GC::PROGRAMMABLE_GAIN, 1},
                   {GC::GAIN_CONTROL_1, 300},
                   {GC::GAIN_CONTROL_2, 257}},
       .mWrites = {W(0x03, 0x2F), W(0x04, 0x2C), W(0x05, 0x01), W(0x0F, 0x2A)}},
      {.mWhat = "full automatic chroma gain",
       .mModule = 8,
       .mType = GC::TYPE,
       .mValues = {{GC::AUTOMATIC_CHROMA_GAIN_CONTROL, 1}, {GC::CHROMA_GAIN_CONTROL, 127}},
       .mWrites = {W(0x03, 0x20), W(0x04, 0x90), W(0x05, 0x90), W(0x0F, 0xFF)}},
      {.mWhat = "SAA7115 colour killers",
       .mModule = 8,
       .mType = F15::TYPE,
       .mValues = {{F15::SECAM_COLOR_KILLER, 5}, {F15::PAL_NTSC_COLOR_KILLER, 10}},
       .mHeld = {{0x0E, 0x02}},
       .mWrites = {W(0x09, 0x00), R(0x0E, 0x02), W(0x0E, 0x02), W(0x10, 0x03), W(0x1A, 0xA5)}},
      {.mWhat = "SAA7115 chrominance comb filter keeps the other bits of 0x0E",
       .mModule = 8,
       .mType = F15::TYPE,
       .mValues = {{F15::ADAPTIVE_CHROMINANCE_COMB, 1}},
       .mHeld = {{0x0E, 0x40}},
       .mWrites = {W(0x09, 0x00), R(0x0E, 0x40), W(0x0E, 0x41), W(0x10, 0x03), W(0x1A, 0x77)}},
      {.mWhat = "SAA7115 luminance filter, bypass, comb filter and bandwidth",
       .mModule = 8,
       .mType = F15::TYPE,
       .mValues = {{F15::LUMINANCE_FILTER, 9},
                   {F15::BYPASS_CHROMINANCE_TRAP, 1},
                   {F15::ADAPTIVE_LUMINANCE_COMB, 1},
                   {F15::LARGE_BANDWIDTH, 1},
                   {F15::BANDWIDTH_ADJUSTMENT, 6}},
       .mHeld = {{0x0E, 0xFF}},
       .mWrites = {W(0x09, 0xC9), R(0x0E, 0xFF), W(0x0E, 0xFE), W(0x10, 0x86), W(0x1A, 0x77)}},
      {.mWhat = "SAA7113 aperture and band pass",
       .mModule = 10,
       .mType = F13::TYPE,
       .mValues = {{F13::APERTURE_FACTOR, 3}, {F13::APERTURE_BAND_PASS, 2}},
       .mHeld = {{0x0E, 0x01}},
       .mWrites = {W(0x09, 0x23), R(0x0E, 0x01), W(0x0E, 0x01), W(0x11, 0x0C)}},
      {.mWhat = "SAA7113 aperture, band pass, prefilter and trap bypass",
       .mModule = 10,
       .mType = F13::TYPE,
       .mValues = {{F13::APERTURE_FACTOR, 3},
                   {F13::APERTURE_BAND_PASS, 2},
                   {F13::PREFILTER_ACTIVE, 1},
                   {F13::CHROMA_TRAP_BYPASS, 1}},
       .mHeld = {{0x0E, 0x01}},
       .mWrites = {W(0x09, 0xE3), R(0x0E, 0x01), W(0x0E, 0x01), W(0x11, 0x0C)}},
      {.mWhat = "SAA7113 bandwidth keeps the other bits of 0x0E; colour killer off",
       .mModule = 10,
       .mType = F13::TYPE,
       .mValues = {{F13::CHROMINANCE_BANDWIDTH, 2}, {F13::AUTOMATIC_COLOR_KILLER, 0}},
       .mHeld = {{0x0E, 0x81}},
       .mWrites = {W(0x09, 0x01), R(0x0E, 0x81), W(0x0E, 0x82), W(0x11, 0x0D)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWhat);
    // A new bench for each case, so parameters the case does not set are at their defaults and the
    // expected bytes can include them, such as 0x90 for an untouched gain.
    DecoderBench lBench("127.56.1.1", {.mModule = c.mModule, .mSubModule = 2});
    QvGrabberExtension& lExtension = Extension(lBench.Connect(), c.mType);
    SetAll(lExtension, c.mValues);
    // Placed after Connect, because connecting programs the decoder and would overwrite a value
    // put into 0x0E earlier.
    for (const auto& [lRegister, lValue] : c.mHeld)
      lBench.Decoders().SetDecoderRegister(0, lRegister, lValue);
    // Drops the traffic of the connection, so that the comparison below sees the save alone.
    lBench.Forget();
    ASSERT_EQ(QV_RESULT_OK, lExtension.SaveToGrabber()) << qvtest::LastError(lExtension);
    // Order and count matter as much as the values: an extra access or a swapped pair fails the
    // case.
    EXPECT_EQ(c.mWrites, lBench.Decoders().Accesses());

    // Back to the defaults without touching the decoder, then read the decoder back.
    for (uint32_t i = 0; i < lExtension.GetParameterCount(); ++i) {
      // Without this step the chosen values would still be in place, and a load that stored
      // nothing would pass.
      int64_t lDefault = 0;
      lExtension.GetDefaultByIndex(i, lDefault);
      ASSERT_EQ(QV_RESULT_OK, lExtension.SetParameterByIndex(i, lDefault));
    }
    ASSERT_EQ(QV_RESULT_OK, lExtension.LoadFromGrabber()) << qvtest::LastError(lExtension);
    for (const auto& [lID, lValue] : c.mValues) {
      // No case uses -1, so a look-up that leaves the variable alone cannot match by accident.
      int64_t lLoaded = -1;
      lExtension.GetParameter(lID, lLoaded);
      // Values come back unsigned: hue 200 is stored as 0xC8 and must load as 200, not as -56.
      EXPECT_EQ(lValue, lLoaded) << "parameter " << lID;
    }
  }
}

// Neither direction rolls back: registers and parameters handled before the failure keep their new
// values, and those after it keep the old ones. Both ways of reaching the decoder must behave
// alike.
TEST(DecoderSettings, AFailedRegisterEndsTheSequence) {
  for (const uint8_t lSubModule : {uint8_t(0), uint8_t(2)}) {
    SCOPED_TRACE(lSubModule == 2 ? "over I2C" : "through the controller");
    DecoderBench lBench("127.56.1.2", {.mModule = 8, .mSubModule = lSubModule});
    QvGrabberExtension& lImage = Extension(lBench.Connect(), IS::TYPE);
    ASSERT_EQ(QV_RESULT_OK, lImage.SetParameter(IS::BRIGHTNESS, uint32_t(0x11)));
    ASSERT_EQ(QV_RESULT_OK, lImage.SetParameter(IS::SATURATION, uint32_t(0x33)));
    // 0x0B is the second of the four registers that the image settings write, 0x0A to 0x0D, so the
    // failure falls with one register done and two still to come.
    lBench.Decoders().SetFailing(0x0B);
    lBench.Forget();
    EXPECT_NE(QV_RESULT_OK, lImage.SaveToGrabber());
    EXPECT_EQ("Could not communicate with video decoder", qvtest::LastError(lImage));
    // The refused access to 0x0B leaves no entry in the record, so the list holds the brightness
    // write alone.
    EXPECT_EQ(std::vector<Access>{W(0x0A, 0x11)}, lBench.Decoders().Accesses())
        << "0x0C and 0x0D not written";
    // Still the default 0x40, not the saturation of 0x33 set above.
    EXPECT_EQ(0x40, lBench.Decoders().GetDecoderRegister(0, 0x0C));

    // A load stops at the same register: what was read before it is stored, nothing after it.
    lBench.Decoders().SetDecoderRegister(0, 0x0A, 0x99);
    // A value differing from the parameter's 0x33, so that a load running on past 0x0B would show
    // in the saturation.
    lBench.Decoders().SetDecoderRegister(0, 0x0C, 0x77);
    EXPECT_NE(QV_RESULT_OK, lImage.LoadFromGrabber());
    EXPECT_EQ("Could not communicate with video decoder", qvtest::LastError(lImage));
    EXPECT_EQ(0x99u, lImage.GetParameterInt(IS::BRIGHTNESS));
    EXPECT_EQ(0x33u, lImage.GetParameterInt(IS::SATURATION));
  }
}

TEST(DecoderSettings, TheFilteringBypassStartsFromTheSourceInput) {
  // The value the constructor takes from the source is replaced by the reset's default.
  DecoderBench lBench("127.56.1.4", {.mModule = 8, .mSubModule = 2});
  QvGrabber& lGrabber = lBench.Connect();
  QvGrabberExtension& lSource = Extension(lGrabber, QvVideoSourceExtension::TYPE);
  ASSERT_EQ(QV_RESULT_OK, lSource.SetParameter(QvVideoSourceExtension::INPUT_SELECTION, uint32_t(7)));
  // A second instance, built by hand after the input was changed. The one made by the connection
  // was constructed while the source still had its default input, so it could not show what the
  // constructor takes over.
  F15 lSecond(lGrabber, 0, 0);
  EXPECT_TRUE(lSecond.GetParameterBool(F15::BYPASS_CHROMINANCE_TRAP));
  // The source is still on input 7 here, so the bypass going off shows that Reset does not consult
  // the input again.
  ASSERT_EQ(QV_RESULT_OK, lSecond.Reset());
  EXPECT_FALSE(lSecond.GetParameterBool(F15::BYPASS_CHROMINANCE_TRAP));
  EXPECT_EQ(uint32_t(QV_PARAMETER_ATTRIBUTE_PERSISTENT | QV_PARAMETER_ATTRIBUTE_VOLATILE),
            lSecond.GetAttributes(F15::BYPASS_CHROMINANCE_TRAP));
}
