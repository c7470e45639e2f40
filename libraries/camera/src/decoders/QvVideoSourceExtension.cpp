// QvVideoSourceExtension: the decoder's input, synchronisation and colour detection registers, the
// default register sets of both chips and channel 0's settings register.
#include "QvVideoSourceExtension.h"

#include <qvp/assert.h>

#include <string>
#include <vector>

#include "QvDevice.h"
#include "QvGrabber.h"
#include "QvObject.h"
#include "QvVideoStatusExtension.h"
#include "QvXMLDocument.h"
#include "VideoDecoderAccess.h"
#include "VideoDecoderFrame.h"
#include "XMLCursorKeeper.h"

namespace df = decoder_frame;
using VS = QvVideoSourceExtension;

// Controls a channel's input, synchronisation and colour detection through decoder registers and a
// device settings register, with the parameters as the state in between. The constructor resets
// the decoder if the grabber is the master, and after that marks the extension ready and adds
// parameters that depend on chip, channel and device support. SaveToGrabber packs parameters into
// register bits and LoadFromGrabber unpacks them, so a change of bit layout must be made in both.
// Changing the input also updates the filtering extension, and the detected input frequency comes
// from the status extension.
struct QvVideoSourceExtensionInternal : public QvObject {
  virtual ~QvVideoSourceExtensionInternal() { delete mDecoder; }
  uint8_t mDecoderModel = 0;
  uint16_t mChannel = 0;
  // Selects the decoder address and the device register block; mChannel is used for names,
  // extension IDs, XML elements and the tests for channel 0.
  uint32_t mChannelID = 0;
  uint8_t mAddress = 0;
  VideoDecoderInterface* mDecoder = nullptr;
  // False when the decoder never came out of its reset: the extension then has no parameters.
  bool mReady = false;
};

namespace {

// Base IDs of other extensions: the channel number is added to find the one for the same channel,
// so channel 2 looks for status at 0x72 and filtering at 0x42.
constexpr uint32_t kStatusType = 0x70, kFiltering7115Type = 0x40;
constexpr uint32_t kFilteringBypass = 1;   // the filtering extension's "Bypass Chrominance Trap/Comb Filter"
constexpr uint32_t kWindowingEnabled = 0;  // the windowing extension's "Analog Windowing Enabled"
constexpr uint32_t CHANNEL_SETTINGS = 0x7C;

// Channel settings register bits.
constexpr uint32_t MASK_BITS = 0x3FF;
// LEVEL_HIGH and LEVEL_LOW form one two-bit output level although they are not adjacent, so they
// are combined as high * 2 + low. SUPPORTED is only tested here; a save writes it back as it was
// read.
constexpr uint32_t WRITTEN = 1u << 22, LEVEL_HIGH = 1u << 23, SUPPORTED = 1u << 24, PROGRESSIVE = 1u << 25,
                   LEVEL_LOW = 1u << 26, IRE = 1u << 27;

struct RegisterValue {
  uint8_t mRegister;
  uint8_t mValue;
};

// Written in order by WriteDefaults. The values follow the layout LoadFromGrabber decodes: 0x98 in
// register 0x08 means automatic field selection on (bit 7), horizontal time constant 3 (bits 3-4)
// and vertical noise reduction 0 (bits 0-1).
const RegisterValue k7113Defaults[] = {
    {0x01, 0x08}, {0x02, 0xC0}, {0x03, 0x33}, {0x04, 0x90}, {0x05, 0x90}, {0x06, 0xE9}, {0x07, 0x0D},
    {0x08, 0x98}, {0x09, 0x01}, {0x0A, 0x80}, {0x0B, 0x47}, {0x0C, 0x40}, {0x0D, 0x00}, {0x0E, 0x01},
    {0x0F, 0x2A}, {0x10, 0x00}, {0x11, 0x0C}, {0x12, 0xC8}, {0x13, 0x00}, {0x15, 0x00}, {0x16, 0x00},
};

// Only 0x06, 0x12 and 0x13 depend on progressive mode. SaveToGrabber writes the same three
// registers with its own literals, so both places must change together. The casts are needed
// because braces reject a narrowing conversion from a non-constant int.
std::vector<RegisterValue> Defaults7115(bool aProgressive) {
  return {{0x01, 0x08},
          {0x03, 0x20},
          {0x04, 0x90},
          {0x05, 0x90},
          {0x06, uint8_t(aProgressive ? 0x0B : 0xEB)},
          {0x07, 0xE0},
          {0x08, 0xB0},
          {0x09, 0x40},
          {0x0A, 0x80},
          {0x0B, 0x44},
          {0x0C, 0x40},
          {0x0D, 0x00},
          {0x0E, 0x07},
          {0x0F, 0x2A},
          {0x10, 0x06},
          {0x11, 0x00},
          {0x12, uint8_t(aProgressive ? 0x94 : 0x54)},
          {0x13, uint8_t(aProgressive ? 0x06 : 0x00)},
          {0x14, 0x00},
          {0x15, 0x11},
          {0x16, 0x06},
          {0x17, 0xDA},
          {0x18, 0x40},
          {0x19, 0x80},
          {0x1A, 0x77},
          {0x1B, 0x52},
          {0x1C, 0xA9},
          {0x1D, 0x01},
          {0x80, 0x00},
          {0x83, 0x13},
          {0x88, 0xCA},
          {0x91, 0x00}};
}

// Texts of Chroma Detection Standard by model and input frequency.
const char* const kChromaNames[2][2][6] = {
    {{"PAL BGDHI (4.43 Mhz)", "NTSC 4.43 (50Hz)", "Combination-PAL N", "NTSC N", "Reserved", "SECAM"},
     {"NTSC M (3.58 MHz)", "PAL 4.43 (60 Hz)", "NTSC 4.43 (60 Hz)", "PAL M", "Reserved", "Reserved"}},
    {{"PAL BGDHI (4.43 Mhz)", "NTSC 4.43 (50Hz) (Non automatic mode only!)",
      "Combination-PAL (3.58 MHz) (Non automatic mode only!)", "NTSC N (3.58MHz) (Non automatic mode only!)",
      "PAL BGDHI (4.43 Mhz) (Automatic mode only!)", "SECAM"},
     {"NTSC M (3.58 MHz)", "PAL 4.43 (60 Hz) (Non automatic mode only!)",
      "NTSC 4.43 (60 Hz) (Non automatic mode only!)", "PAL M (3.58 MHz) (Non automatic mode only!)",
      "NTSC-Japan (3.58 MHz) (Automatic mode only!)", "NTSC M (3.58 MHz)"}},
};

// Reduces a masked bit to 0 or 1 wherever it sits in the word, so that callers can do arithmetic
// with it.
uint32_t MaskBit(uint32_t aWord, uint32_t aMask) { return (aWord & aMask) != 0 ? 1 : 0; }

}  // namespace

// If the decoder cannot be reset, the constructor returns before adding parameters and mReady
// stays false. The methods that use parameters or registers must therefore test mReady or
// HasParameter first.
VS::QvVideoSourceExtension(QvGrabber& aGrabber, uint16_t aChannel, uint32_t aChannelID, uint8_t aDecoderModel)
    : QvGrabberExtension(aGrabber, df::ExtensionName("Analog Video Source", aChannel), TYPE + aChannel, TYPE),
      mInternal(QV_NEW QvVideoSourceExtensionInternal) {
  QV_ASSERT(aChannelID < 4);
  mInternal->mDecoderModel = aDecoderModel;
  mInternal->mChannel = aChannel;
  mInternal->mChannelID = aChannelID;
  mInternal->mAddress = df::DecoderAddress(aDecoderModel, aChannelID);
  mInternal->mDecoder = df::CreateDecoderAccess(aGrabber);
  if (df::IsMaster(aGrabber)) {
    // Starts as an error so that the loop runs at least once; it ends at the first success or
    // after three attempts. A grabber that is not the master skips the reset and the pause, and
    // still becomes ready.
    QvResult lResult = QV_RESULT_DEVICE_ERROR;
    for (int lTry = 0; lTry < 3 && lResult != QV_RESULT_OK; ++lTry)
      lResult = mInternal->mDecoder->Reset(aGrabber);
    if (lResult != QV_RESULT_OK) {
      QV_FAIL(this, "Could not initialize video controller!", QV_RESULT_DEVICE_ERROR);
      return;
    }
    // The decoder needs time after its reset before it takes registers.
    DecoderPause(100);
  }
  mInternal->mReady = true;
  AddParameters();
  PostContruct();
}

QvResult VS::NotReady() const {
  return QV_FAIL(this, "Could not initialize video controller!", QV_RESULT_DEVICE_ERROR);
}

VS::~QvVideoSourceExtension() { delete mInternal; }

// The register blocks of the channels lie 0x10000 apart: channel ID 0 gives 0x7C and channel ID 2
// gives 0x2007C.
uint32_t VS::GetChannelSettingsAddress() const { return mInternal->mChannelID * 0x10000 + CHANNEL_SETTINGS; }

// The minimum is 0 for every parameter added here. Texts are added in list order, and their
// positions serve as the values put into register bits, so reordering a list changes what gets
// written.
void VS::Add(uint32_t aID, const char* aName, uint32_t aType, int64_t aMax, int64_t aDefault,
             std::initializer_list<const char*> aTexts) {
  AddParameter(aName, aType, int64_t(0), aMax, aID, aDefault);
  df::SetAttributes(*this, aID, QV_PARAMETER_ATTRIBUTE_PERSISTENT);
  for (const char* lText : aTexts) AddEnumParameterValue(aID, lText);
}

void VS::AddParameters() {
  const bool l7115 = mInternal->mDecoderModel == df::SAA7115;
  const bool lChannel0 = mInternal->mChannel == 0;
  // The position is the input number sent to the decoder: the first S-Video entry is 6 and is
  // written as 0xC6. OnParameterChanged also searches these texts for "S-Video", so that wording
  // must stay.
  Add(INPUT_SELECTION, "Input Selection", QV_PARAMETER_ENUM, 0, 0,
      {"Composite 1 (Automatic Luma Gain)", "Composite 2 (Automatic Luma Gain)",
       "Composite 3 (Automatic Luma Gain)", "Composite 4 (Automatic Luma Gain)",
       "Composite 5 (Automatic Luma Gain)", "Composite 6 (Automatic Luma Gain)",
       "S-Video 1-3 (Automatic Luma + Manual Chroma Gain)",
       "S-Video 2-4 (Automatic Luma + Manual Chroma Gain)", "S-Video 1-3 (Automatic Luma + Chroma Gain)",
       "S-Video 2-4 (Automatic Luma + Chroma Gain)"});
  Add(AUTOMATIC_FIELD_SELECTION, "Automatic Field Selection", QV_PARAMETER_BOOL, 1, 1);
  Add(FIELD_SELECTION, "Field Selection", QV_PARAMETER_ENUM, 0, 0, {"50 Hz, 625 Lines", "60 Hz, 525 Lines"});
  SetParameterDescription(FIELD_SELECTION, "Ignored when Automatic Field Selection is ON.");
  Add(HORIZONTAL_TIME_CONSTANT, "Horizontal Time Constant", QV_PARAMETER_ENUM, 0, 0,
      {"TV Mode", "VCR Mode", "Automatic TV/VCR Detection", "Fast Locking Mode"});
  Add(VERTICAL_NOISE_REDUCTION, "Vertical Noise Reduction", QV_PARAMETER_ENUM, 0, 0,
      {"Normal Mode", "Fast Mode (Automatic Field Detection must be off)", "Free Running Mode", "Bypassed"});
  Add(FAST_COLOR_TIME_CONSTANT, "Fast Color Time Constant", QV_PARAMETER_ENUM, 0, 0,
      {"Nominal time constant", "Fast time constant"});
  if (l7115) {
    Add(AUTOMATIC_CHROMA_DETECTION, "Automatic Chroma Detection", QV_PARAMETER_ENUM, 0, 1,
        {"Disabled", "Automatic (high level)", "Automatic (medium level)", "Automatic (low level)"});
  }
  // Placeholders that fix the number of entries at six; RefreshChromaStandardNames replaces them
  // one by one with the texts for the chip and frequency.
  Add(CHROMA_DETECTION_STANDARD, "Chroma Detection Standard", QV_PARAMETER_ENUM, 0, 0,
      {"1", "2", "3", "4", "5", "6"});
  if (lChannel0) {
    SetParameterDescription(
        CHROMA_DETECTION_STANDARD,
        l7115 ? "The values of the enumeration can change depending on the source.\nThe values are refreshed "
                "when the property page is created.\nWhen in Automatic Chroma Detection Mode, the value is "
                "used as an hint for the detection."
              : "The values of the enumeration can change depending on the source.\nThe values are refreshed "
                "when the property page is created");
    // 1023 is 0x3FF, the ten bits that MASK_BITS reserves in the channel settings register.
    Add(AUTO_INPUT_SWITCHING_MASK, "Auto Input Switching Mask", QV_PARAMETER_INTEGER, 1023, 0);
    SetParameterDescription(AUTO_INPUT_SWITCHING_MASK,
                            "Indicates which inputs are cycled in automatic input switching.\nA value of 0 "
                            "indicates that this mode is disabled.");
  }
  // Progressive mode exists only on channel 0 of an SAA7115. Elsewhere its three parameters are
  // absent, which is why other methods ask HasParameter before using them.
  if (!lChannel0 || !l7115) return;
  uint32_t lSettings = 0;
  // A device that cannot say whether it supports progressive mode does without it.
  if (GetGrabber().GetDevice().ReadRegisters(GetChannelSettingsAddress(), &lSettings, 1, 0) != QV_RESULT_OK ||
      (lSettings & SUPPORTED) == 0)
    return;
  Add(PROGRESSIVE_MODE, "Black and White Progressive Mode", QV_PARAMETER_BOOL, 1, 0);
  Add(PROGRESSIVE_OUTPUT_LEVEL, "Progressive Mode Output Level", QV_PARAMETER_ENUM, 0, 0,
      {"Luminance (16-235)", "ADC Raw data", "Linear Full Range (0-255)"});
  Add(PROGRESSIVE_IRE_BLACK_LEVEL, "Progressive IRE Black Level", QV_PARAMETER_ENUM, 0, 1,
      {"0 IRE", "7.5 IRE"});
  // Starts from what the device holds instead of the defaults above. With LEVEL_HIGH set and
  // LEVEL_LOW clear the sum is 1 * 2 + 0 = 2, the linear full range entry.
  SetParameter(PROGRESSIVE_OUTPUT_LEVEL,
               uint32_t(MaskBit(lSettings, LEVEL_HIGH) * 2 + MaskBit(lSettings, LEVEL_LOW)));
  SetParameter(PROGRESSIVE_IRE_BLACK_LEVEL, uint32_t(MaskBit(lSettings, IRE)));
}

// Returns a bool so that writes can be chained with ||, which stops at the first failure. aResult
// is overwritten on each call and then holds that failure for the caller to return.
bool VS::WriteDecoder(uint8_t aRegister, uint8_t aValue, QvResult& aResult) const {
  aResult = mInternal->mDecoder->Write(GetGrabber(), mInternal->mAddress, aRegister, aValue);
  if (aResult == QV_RESULT_OK) return true;
  df::DecoderFailure(*this, aResult);
  return false;
}

bool VS::ReadDecoder(uint8_t aRegister, uint8_t& aValue, QvResult& aResult) const {
  aResult = mInternal->mDecoder->Read(GetGrabber(), mInternal->mAddress, aRegister, aValue);
  if (aResult == QV_RESULT_OK) return true;
  df::DecoderFailure(*this, aResult);
  return false;
}

// Stops at the first register that fails, leaving the earlier ones at their defaults. HasParameter
// comes first because PROGRESSIVE_MODE may not exist, and the normal set is used then.
QvResult VS::WriteDefaults() {
  QvResult lResult = QV_RESULT_OK;
  if (mInternal->mDecoderModel == df::SAA7115) {
    const bool lProgressive = HasParameter(PROGRESSIVE_MODE) && GetParameterBool(PROGRESSIVE_MODE);
    for (const RegisterValue& lPair : Defaults7115(lProgressive))
      if (!WriteDecoder(lPair.mRegister, lPair.mValue, lResult)) return lResult;
  } else {
    for (const RegisterValue& lPair : k7113Defaults)
      if (!WriteDecoder(lPair.mRegister, lPair.mValue, lResult)) return lResult;
  }
  return QV_RESULT_OK;
}

// The decoder is written before the base class reset, so the default set is chosen by the
// progressive mode in force until then. A grabber that is not the master leaves the decoder alone
// and goes straight to the base class.
QvResult VS::Reset() {
  if (!mInternal->mReady) return NotReady();
  if (df::IsMaster(GetGrabber())) {
    const QvResult lResult = WriteDefaults();
    if (lResult != QV_RESULT_OK) return lResult;
  }
  return QvGrabberExtension::Reset();
}

// Writes the decoder first and channel 0's settings register last. lSettings is read early because
// its progressive bit, as updated on the way, also decides the field detection bit in 0x08. A
// failure returns at once and does not undo earlier writes.
QvResult VS::SaveToGrabber() const {
  QvResult lResult = df::CheckMaster(*this);
  if (lResult != QV_RESULT_OK) return lResult;
  // Without parameters there is nothing to write: the grabber's own settings still go to the device.
  if (!mInternal->mReady) return QV_RESULT_OK;
  QvDevice& lDevice = GetGrabber().GetDevice();
  const bool l7115 = mInternal->mDecoderModel == df::SAA7115;
  const bool lChannel0 = mInternal->mChannel == 0;
  const uint32_t lInput = GetParameterInt(INPUT_SELECTION);
  // The input number goes into the low four bits and the top two are kept set: input 3 becomes
  // 0xC3.
  if (!WriteDecoder(0x02, uint8_t(lInput | 0xC0), lResult)) return lResult;
  uint32_t lSettings = 0;
  if (lDevice.ReadRegisters(GetChannelSettingsAddress(), &lSettings, 1, 0) != QV_RESULT_OK)
    return SetErrorInfo(lDevice);
  // Changes only the local copy; the device sees nothing until the register write at the end.
  auto lSetBit = [&](uint32_t aMask, bool aOn) { lSettings = aOn ? lSettings | aMask : lSettings & ~aMask; };
  if (HasParameter(PROGRESSIVE_MODE) && GetParameterBool(PROGRESSIVE_MODE)) {
    const uint32_t lLevel = GetParameterInt(PROGRESSIVE_OUTPUT_LEVEL);
    lSetBit(PROGRESSIVE, true);
    lSetBit(LEVEL_LOW, (lLevel & 1) != 0);
    lSetBit(LEVEL_HIGH, (lLevel & 2) != 0);
    lSetBit(IRE, (GetParameterInt(PROGRESSIVE_IRE_BLACK_LEVEL) & 1) != 0);
    // No model test is needed, since PROGRESSIVE_MODE is only ever added for an SAA7115. Inputs 0
    // and 1 take 0x06 in register 0x13, the others 0x07.
    if (!WriteDecoder(0x13, lInput <= 1 ? 0x06 : 0x07, lResult) || !WriteDecoder(0x12, 0x94, lResult) ||
        !WriteDecoder(0x06, 0x0B, lResult))
      return lResult;
  } else {
    // Output level and black level are stored even with progressive mode off, so the choice
    // survives a later load. Other channels never write their settings register, so their copy
    // stays as read.
    if (lChannel0) {
      const uint32_t lLevel =
          HasParameter(PROGRESSIVE_OUTPUT_LEVEL) ? GetParameterInt(PROGRESSIVE_OUTPUT_LEVEL) : 0;
      // The fallback of 1 equals the default given to the parameter in AddParameters.
      const uint32_t lIRE =
          HasParameter(PROGRESSIVE_IRE_BLACK_LEVEL) ? GetParameterInt(PROGRESSIVE_IRE_BLACK_LEVEL) : 1;
      lSetBit(PROGRESSIVE, false);
      lSetBit(LEVEL_LOW, (lLevel & 1) != 0);
      lSetBit(LEVEL_HIGH, (lLevel & 2) != 0);
      lSetBit(IRE, (lIRE & 1) != 0);
    }
    // The window's enable shares 0x13 with the output mode: writing 0 would turn a window applied
    // before this page off.
    const QvGrabberExtension* lWindowing = df::Sibling(*this, df::WINDOWING_TYPE, mInternal->mChannel);
    const bool lWindow = lWindowing != nullptr && lWindowing->GetParameterBool(kWindowingEnabled);
    if (!WriteDecoder(0x13, lWindow ? 0x01 : 0x00, lResult)) return lResult;
    // Takes the decoder back out of progressive mode with the same values that Defaults7115 uses
    // for the normal mode.
    if (l7115 && (!WriteDecoder(0x12, 0x54, lResult) || !WriteDecoder(0x06, 0xEB, lResult))) return lResult;
  }
  if (!WriteDecoder(0x1B, 0x52, lResult)) return lResult;
  // Bits 0-1 hold noise reduction, bits 3-4 the time constant and bit 6 the field; bit 5 is always
  // set. Noise reduction 1, time constant 2 and field 1 give 0x20 + 0x01 + 0x10 + 0x40 = 0x71, or
  // 0xF1 once automatic selection adds bit 7.
  uint32_t lSync = 0x20 | GetParameterInt(VERTICAL_NOISE_REDUCTION) |
                   GetParameterInt(HORIZONTAL_TIME_CONSTANT) << 3 | GetParameterInt(FIELD_SELECTION) << 6;
  // In progressive mode the device sets the field itself: the decoder must not detect it.
  if (GetParameterBool(AUTOMATIC_FIELD_SELECTION) && (lSettings & PROGRESSIVE) == 0) lSync |= 0x80;
  if (!WriteDecoder(0x08, uint8_t(lSync), lResult)) return lResult;
  uint8_t lChroma = 0;
  // Read first because 0x0E has other bits that must survive: only bit 2, and bit 1 on the
  // SAA7115, are changed below.
  if (!ReadDecoder(0x0E, lChroma, lResult)) return lResult;
  lChroma = GetParameterInt(FAST_COLOR_TIME_CONSTANT) == 1 ? lChroma | 0x04 : lChroma & ~0x04;
  if (l7115) {
    // The two bits of this value go to different registers: bit 0 to bit 1 of 0x0E and bit 1 to
    // bit 2 of 0x14. The medium level, 2, thus clears 0x02 in 0x0E and writes 0x04 to 0x14.
    const uint32_t lDetection = GetParameterInt(AUTOMATIC_CHROMA_DETECTION);
    lChroma = (lDetection & 1) != 0 ? lChroma | 0x02 : lChroma & ~0x02;
    if (!WriteDecoder(0x0E, lChroma, lResult) ||
        !WriteDecoder(0x14, (lDetection & 2) != 0 ? 0x04 : 0x00, lResult))
      return lResult;
  } else if (!WriteDecoder(0x0E, lChroma, lResult)) {
    return lResult;
  }
  if (!lChannel0) return QV_RESULT_OK;
  // Replaces the ten mask bits, keeps the rest of the word including the progressive bits set
  // above, and marks it with WRITTEN.
  lSettings = (lSettings & ~MASK_BITS) | (GetParameterInt(AUTO_INPUT_SWITCHING_MASK) & MASK_BITS) | WRITTEN;
  if (lDevice.WriteRegisters(GetChannelSettingsAddress(), &lSettings, 1, 0) != QV_RESULT_OK)
    return SetErrorInfo(lDevice);
  return QV_RESULT_OK;
}

// An extension that is not ready reports success and changes nothing, as it has no parameters to
// fill. Otherwise parameters are set as their registers are read, so a failure leaves those after
// it at their old values.
QvResult VS::LoadFromGrabber() {
  if (!mInternal->mReady) return QV_RESULT_OK;
  QvDevice& lDevice = GetGrabber().GetDevice();
  QvResult lResult = QV_RESULT_OK;
  uint8_t lValue = 0;
  if (!ReadDecoder(0x02, lValue, lResult)) return lResult;
  // Drops the two top bits that a save sets: 0xC6 gives input 6.
  SetParameter(INPUT_SELECTION, uint32_t(lValue & 0x0F));
  uint32_t lSettings = 0;
  if (lDevice.ReadRegisters(GetChannelSettingsAddress(), &lSettings, 1, 0) != QV_RESULT_OK)
    return SetErrorInfo(lDevice);
  if (HasParameter(AUTO_INPUT_SWITCHING_MASK)) SetParameter(AUTO_INPUT_SWITCHING_MASK, lSettings & MASK_BITS);
  if (HasParameter(PROGRESSIVE_MODE)) {
    SetParameter(PROGRESSIVE_MODE, (lSettings & PROGRESSIVE) != 0);
    SetParameter(PROGRESSIVE_OUTPUT_LEVEL,
                 MaskBit(lSettings, LEVEL_HIGH) * 2 + MaskBit(lSettings, LEVEL_LOW));
    SetParameter(PROGRESSIVE_IRE_BLACK_LEVEL, MaskBit(lSettings, IRE));
  }
  if (!ReadDecoder(0x08, lValue, lResult)) return lResult;
  SetParameter(VERTICAL_NOISE_REDUCTION, uint32_t(lValue & 0x3));
  SetParameter(HORIZONTAL_TIME_CONSTANT, uint32_t(lValue >> 3 & 0x3));
  SetParameter(FIELD_SELECTION, uint32_t(lValue >> 6 & 0x1));
  // Applies the same condition as the save: with the progressive bit set, automatic selection
  // reads as off whatever bit 7 holds.
  const bool lAutomatic = (lValue & 0x80) != 0 && (lSettings & PROGRESSIVE) == 0;
  SetParameter(AUTOMATIC_FIELD_SELECTION, lAutomatic);
  const uint32_t lStatusID = kStatusType + mInternal->mChannel;
  // With automatic selection on, the field bit of 0x08 is only the stored choice, so it is
  // replaced by the frequency the status extension reports: 1 for 60 Hz, 0 for 50 Hz. Without that
  // extension the stored bit stands.
  if (lAutomatic && GetGrabber().HasExtension(lStatusID)) {
    bool l60Hz = false;
    GetGrabber().GetExtension(lStatusID)->GetParameter(QvVideoStatusExtension::DETECTED_INPUT_FREQUENCY,
                                                       l60Hz);
    SetParameter(FIELD_SELECTION, uint32_t(l60Hz ? 1 : 0));
  }
  uint8_t lChroma = 0;
  if (!ReadDecoder(0x0E, lChroma, lResult)) return lResult;
  SetParameter(FAST_COLOR_TIME_CONSTANT, uint32_t(lChroma >> 2 & 1));
  if (mInternal->mDecoderModel == df::SAA7115) {
    if (!ReadDecoder(0x14, lValue, lResult)) return lResult;
    // Puts the two halves back together: bit 1 of 0x0E counts 1 and bit 2 of 0x14 counts 2, so a
    // clear 0x02 and a set 0x04 give 2, the medium level.
    SetParameter(AUTOMATIC_CHROMA_DETECTION, uint32_t((lChroma >> 1 & 1) + 2 * (lValue >> 2 & 1)));
  }
  return QV_RESULT_OK;
}

QvResult VS::OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) {
  return QvGrabberExtension::OnParameterGet(aIndex, aID, aName);
}

QvResult VS::OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                            const QvString& aValueS, int64_t aValueI, double aValueD) {
  // Values count from 0, so 4 and 5 are Composite 5 and Composite 6, which are refused on the
  // SAA7113. The test comes before the base class, so the refusal also applies when aTestOnly is
  // set.
  if (aID == INPUT_SELECTION && mInternal->mDecoderModel == df::SAA7113 && (aValueI == 4 || aValueI == 5))
    return QV_FAIL(this, "Specified input is not supported", QV_RESULT_INVALID_ARGUMENT);
  return QvGrabberExtension::OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
}

// Keeps the filtering extension in step with the input: an S-Video input turns its bypass on and a
// composite input turns it off. The filter is saved at once, and the outcome of that save becomes
// the result of the input change.
QvResult VS::OnParameterChanged(uint32_t aIndex, uint32_t aID, const QvString& aName, const QvString& aValueS,
                                int64_t aValueI, double aValueD) {
  const uint32_t lFilteringID = kFiltering7115Type + mInternal->mChannel;
  if (aID == INPUT_SELECTION && GetGrabber().HasExtension(lFilteringID)) {
    QvString lText = aValueS;
    // The decision below rests on the entry's text, so a change that arrives only as a number is
    // first turned into its text.
    if (lText.empty()) GetEnumParameterValueByIndex(aIndex, aValueI, lText);
    // The comb filter has nothing to separate on a Y/C input.
    QvGrabberExtension* lFiltering = GetGrabber().GetExtension(lFilteringID);
    lFiltering->SetParameter(kFilteringBypass,
                             std::string(lText.c_str()).find("S-Video") != std::string::npos);
    return lFiltering->SaveToGrabber();
  }
  return QvGrabberExtension::OnParameterChanged(aIndex, aID, aName, aValueS, aValueI, aValueD);
}

// Picks six texts by chip and detected frequency and puts them over the existing entries. Without
// a status extension l60Hz stays false and the 50 Hz texts are used.
QvResult VS::RefreshChromaStandardNames() {
  const uint32_t lStatusID = kStatusType + mInternal->mChannel;
  bool l60Hz = false;
  if (GetGrabber().HasExtension(lStatusID))
    GetGrabber().GetExtension(lStatusID)->GetParameter(QvVideoStatusExtension::DETECTED_INPUT_FREQUENCY,
                                                       l60Hz);
  const char* const* lNames = kChromaNames[mInternal->mDecoderModel & 1][l60Hz ? 1 : 0];
  for (int64_t i = 0; i < 6; ++i) {
    const QvResult lResult = ReplaceEnumParameterValue(CHROMA_DETECTION_STANDARD, i, lNames[i]);
    if (lResult != QV_RESULT_OK) return lResult;
  }
  return QV_RESULT_OK;
}

// Refreshes only when position 0 is asked for, so a caller listing the entries from the start gets
// one refresh and a consistent set for positions 1 to 5. HasParameter is tested first because the
// parameter is absent when the decoder never became ready.
QvResult VS::RefreshAndGetEnumValueByIndex(uint32_t aIndex, int64_t aPosition, QvString& aValue) {
  if (HasParameter(CHROMA_DETECTION_STANDARD) && aIndex == GetIndex(CHROMA_DETECTION_STANDARD) &&
      aPosition == 0)
    RefreshChromaStandardNames();
  return GetEnumParameterValueByIndex(aIndex, aPosition, aValue);
}

// Reads the values common to both chips from the channel's element, then the SAA7115 ones from a
// separate element. Parameters are set one at a time, so an error partway leaves the earlier ones
// changed.
QvResult VS::LoadFromXML_214(QvXMLDocument& aDocument) {
  if (!mInternal->mReady) return QV_RESULT_OK;
  XMLCursorKeeper lKeeper(aDocument);
  if (df::GotoChannel(aDocument, df::CHANNEL, mInternal->mChannel) != QV_RESULT_OK)
    return SetErrorInfo(aDocument);
  // Cleared only once the channel's element is found: a document without it leaves every parameter as
  // it was.
  if (mInternal->mChannel == 0 && HasParameter(AUTO_INPUT_SWITCHING_MASK))
    SetParameter(AUTO_INPUT_SWITCHING_MASK, uint32_t(0));
  struct Item {
    uint32_t mKey;
    uint32_t mID;
    bool mBool;
  };
  // Reads one value and stores it under its parameter ID. A value that cannot be read or is
  // refused by SetParameter ends the load, unlike the two progressive values at the end. Flags
  // become 0 or 1, which also suits a two-entry enumeration such as the fast colour time constant.
  auto lRead = [&](const Item& aItem) -> QvResult {
    int64_t lValue = 0;
    if (aItem.mBool) {
      bool lFlag = false;
      if (aDocument.GetValue(df::KeyText(aItem.mKey), lFlag) != QV_RESULT_OK) return SetErrorInfo(aDocument);
      lValue = lFlag ? 1 : 0;
    } else if (aDocument.GetValue(df::KeyText(aItem.mKey), lValue) != QV_RESULT_OK) {
      return SetErrorInfo(aDocument);
    }
    if (SetParameter(aItem.mID, lValue) != QV_RESULT_OK) return GetErrorInfo(nullptr);
    return QV_RESULT_OK;
  };
  const Item lItems[] = {{df::VIDEO_SOURCE, INPUT_SELECTION, false},
                         {df::AUTOMATIC_FIELD_DETECTION, AUTOMATIC_FIELD_SELECTION, true},
                         {df::FIELD_SELECTION, FIELD_SELECTION, false},
                         {df::HORIZONTAL_TIME_CONSTANT, HORIZONTAL_TIME_CONSTANT, false},
                         {df::VERTICAL_NOISE_REDUCTION, VERTICAL_NOISE_REDUCTION, false},
                         {df::FAST_COLOUR_TIME_CONSTANT, FAST_COLOR_TIME_CONSTANT, true},
                         {df::COLOUR_DETECTION_STANDARD, CHROMA_DETECTION_STANDARD, false}};
  for (const Item& lItem : lItems) {
    const QvResult lResult = lRead(lItem);
    if (lResult != QV_RESULT_OK) return lResult;
  }
  if (mInternal->mDecoderModel != df::SAA7115) return QV_RESULT_OK;
  char lID[16];
  // A uint16_t has at most five digits, so the text and its terminator fit easily.
  snprintf(lID, sizeof(lID), "%u", unsigned(mInternal->mChannel));
  // The cursor stands inside the channel's element; it must go up one level before the SAA7115
  // element with the same channel number can be found.
  if (aDocument.GotoParentElement() != QV_RESULT_OK ||
      aDocument.GotoElement(df::KeyText(df::CHANNEL_SAA7115), df::KeyText(df::ID), lID) != QV_RESULT_OK)
    return SetErrorInfo(aDocument);
  // The document holds a flag here, so a load can only give 0 (disabled) or 1 (high level), never
  // the medium or low level.
  QvResult lResult = lRead({df::AUTOMATIC_CHROMA_DETECTION, AUTOMATIC_CHROMA_DETECTION, true});
  if (lResult != QV_RESULT_OK) return lResult;
  // A channel without progressive mode has nowhere to put the two progressive values: older documents
  // of every channel carry them, so they are passed over rather than failing the load.
  if (!HasParameter(PROGRESSIVE_OUTPUT_LEVEL) || !HasParameter(PROGRESSIVE_IRE_BLACK_LEVEL))
    return QV_RESULT_OK;
  int64_t lLevel = 0;
  // A missing or unreadable level counts as 0 and does not fail the load; only a value that
  // SetParameter refuses does. The black level below follows the same rule, with false selecting
  // the 0 IRE entry.
  if (aDocument.GetValue(df::KeyText(df::PROGRESSIVE_OUTPUT_LEVEL), lLevel) != QV_RESULT_OK) lLevel = 0;
  if (SetParameter(PROGRESSIVE_OUTPUT_LEVEL, lLevel) != QV_RESULT_OK) return GetErrorInfo(nullptr);
  bool lIRE = false;
  if (aDocument.GetValue(df::KeyText(df::PROGRESSIVE_IRE_BLACK_LEVEL), lIRE) != QV_RESULT_OK) lIRE = false;
  if (SetParameter(PROGRESSIVE_IRE_BLACK_LEVEL, lIRE) != QV_RESULT_OK) return GetErrorInfo(nullptr);
  return QV_RESULT_OK;
}
