// QvVideoFiltering7115Extension: luminance control (0x09), the adaptive chrominance comb filter
// (0x0E bit 0), the luma/chroma bandwidth (0x10) and the colour killer thresholds (0x1A).
#include "QvVideoFiltering7115Extension.h"

#include <qvp/assert.h>

#include <string>

#include "QvGrabber.h"
#include "QvObject.h"
#include "VideoDecoderAccess.h"
#include "VideoDecoderFrame.h"

namespace df = decoder_frame;
using F15 = QvVideoFiltering7115Extension;

// Holds what the extension needs to reach its decoder and owns mDecoder, which is released when
// the extension's destructor deletes this object.
struct QvVideoFiltering7115ExtensionInternal : public QvObject {
  virtual ~QvVideoFiltering7115ExtensionInternal() { delete mDecoder; }
  uint16_t mChannel = 0;
  uint8_t mAddress = 0;
  VideoDecoderInterface* mDecoder = nullptr;
};

namespace {
// Bits 4 and 5 of 0x09 belong to no parameter here and are saved as zero. The SAA7113 extension
// reads the same register differently, with the prefilter at 0x40 and a two-bit band pass, so
// these masks cannot be shared with it.
constexpr uint8_t FILTER_MASK = 0x0F, COMB_LUMINANCE = 0x40, BYPASS = 0x80;  // 0x09
constexpr uint8_t COMB_CHROMINANCE = 0x01;                                   // 0x0E
// The adjustment takes bits 0-2 and the large bandwidth flag bit 7; the bits between are saved as
// zero.
constexpr uint8_t ADJUST_MASK = 0x07, LARGE = 0x80;                          // 0x10
constexpr uint32_t kSourceInput = 0;                                         // the source's "Input Selection"

// Y/C inputs carry no chrominance in the luminance: the trap and comb filter have nothing to do.
bool SourceIsSVideo(const QvGrabberExtension& aExtension, uint16_t aChannel) {
  // The tests below depend on their order: the null check guards both calls on the source, and the
  // text is searched only once GetParameter has filled it. Without a source extension the answer
  // is false, the same as for a composite input. The search is case-sensitive and matches
  // "S-Video" anywhere in the input's name.
  const QvGrabberExtension* lSource = df::Sibling(aExtension, df::SOURCE_TYPE, aChannel);
  QvString lInput;
  // A source whose decoder never left its reset has no parameters; asking would overwrite its record.
  return lSource != nullptr && lSource->HasParameter(kSourceInput) &&
         lSource->GetParameter(kSourceInput, lInput) == QV_RESULT_OK &&
         std::string(lInput.c_str()).find("S-Video") != std::string::npos;
}
}  // namespace

F15::QvVideoFiltering7115Extension(QvGrabber& aGrabber, uint16_t aChannel, uint32_t aChannelID)
    : QvGrabberExtension(aGrabber, df::ExtensionName("Analog Filtering", aChannel), TYPE + aChannel, TYPE),
      mInternal(QV_NEW QvVideoFiltering7115ExtensionInternal) {
  // aChannelID, below 4, picks the decoder's address; aChannel names the extension and finds its
  // sibling extensions and its entries in old documents.
  QV_ASSERT(aChannelID < 4);
  mInternal->mChannel = aChannel;
  mInternal->mAddress = df::DecoderAddress(df::SAA7115, aChannelID);
  mInternal->mDecoder = df::CreateDecoderAccess(aGrabber);
  // The sixteen entries match the four bits of FILTER_MASK, and the position is the value written
  // to the register: "Plain" is 0, the first low pass filter is 8 and the last is 15. Inserting or
  // moving an entry would select a different filter on the decoder.
  df::AddDecoderParameter(
      *this, LUMINANCE_FILTER, "Lumicance Filter", QV_PARAMETER_ENUM, 0, 0, 0,
      QV_PARAMETER_ATTRIBUTE_PERSISTENT,
      {"Plain", "Resolution Enhancement filter 8.0 dB at 4.1 Mhz",
       "Resolution Enhancement filter 6.8 dB at 4.1 Mhz", "Resolution Enhancement filter 5.1 dB at 4.1 Mhz",
       "Resolution Enhancement filter 4.1 dB at 4.1 Mhz", "Resolution Enhancement filter 3.0 dB at 4.1 Mhz",
       "Resolution Enhancement filter 2.3 dB at 4.1 Mhz", "Resolution Enhancement filter 1.6 dB at 4.1 Mhz",
       "Low Pass filter 2 dB at 4.1 Mhz", "Low Pass filter 3 dB at 4.1 Mhz",
       "Low Pass filter 3 dB at 3.3 Mhz, 4 dB at 4.1 Mhz", "Low Pass filter 3 dB at 2.6 Mhz, 8 dB at 4.1 Mhz",
       "Low Pass filter 3 dB at 2.4 Mhz, 16 dB at 4.1 Mhz",
       "Low Pass filter 3 dB at 2.2 Mhz, notch at 3.4 Mhz",
       "Low Pass filter 3 dB at 1.9 Mhz, notch at 3.0 Mhz",
       "Low Pass filter 3 dB at 1.7 Mhz, notch at 2.5 Mhz"});
  df::AddDecoderParameter(*this, BYPASS_CHROMINANCE_TRAP, "Bypass Chrominance Trap/Comb Filter",
                          QV_PARAMETER_BOOL, 0, 1, 0,
                          QV_PARAMETER_ATTRIBUTE_PERSISTENT | QV_PARAMETER_ATTRIBUTE_VOLATILE, {},
                          "Recommended setting:\n    Composite: false\n    S-Video  : TRUE");
  // Replaces the default of false with the setting that suits the source's present input: on for
  // S-Video, off otherwise. It must follow the parameter's registration, and it sees the source
  // only if that extension can already be found. The other methods here do not repeat the check,
  // so a later change of input does not pass through this line.
  SetParameter(BYPASS_CHROMINANCE_TRAP, SourceIsSVideo(*this, aChannel));
  df::AddDecoderParameter(*this, ADAPTIVE_LUMINANCE_COMB, "Adaptive Luminance Comb Filter", QV_PARAMETER_BOOL,
                          0, 1, 0);
  df::AddDecoderParameter(*this, ADAPTIVE_CHROMINANCE_COMB, "Adaptive Chrominance Comb Filter",
                          QV_PARAMETER_BOOL, 0, 1, 0);
  df::AddDecoderParameter(*this, LARGE_BANDWIDTH, "Enable Large Luma/Chroma Bandwidth", QV_PARAMETER_BOOL, 0,
                          1, 0);
  // The range 0 to 7 is what the three bits of ADJUST_MASK can hold; a wider range would wrap on
  // save.
  df::AddDecoderParameter(
      *this, BANDWIDTH_ADJUSTMENT, "Chroma/Luma Bandwidth Adjustement", QV_PARAMETER_INTEGER, 0, 7, 3,
      QV_PARAMETER_ATTRIBUTE_PERSISTENT, {},
      "Specifies if the bandwidth is optimized for chrominance or luminance.\n    Smaller "
      "values favorize the luminance.    Larger values favorize the chrominance.");
  // Both thresholds run from 0 to 15 because they share register 0x1A, four bits each.
  df::AddDecoderParameter(*this, SECAM_COLOR_KILLER, "SECAM Color Killer", QV_PARAMETER_INTEGER, 0, 15, 7);
  df::AddDecoderParameter(*this, PAL_NTSC_COLOR_KILLER, "PAL/NTSC Color Killer", QV_PARAMETER_INTEGER, 0, 15,
                          7);
  PostContruct();
}

F15::~QvVideoFiltering7115Extension() { delete mInternal; }

// Returns before touching the decoder if the master check refuses. Otherwise it goes through 0x09,
// 0x0E, 0x10 and 0x1A in that order and stops at the first failed access, leaving the registers
// already written as they are.
QvResult F15::SaveToGrabber() const {
  const QvResult lResult = df::CheckMaster(*this);
  if (lResult != QV_RESULT_OK) return lResult;
  // Filter 8 with the bypass on and the luminance comb off gives 0x08 | 0x80 = 0x88.
  const uint8_t lLuminance = uint8_t((GetParameterInt(LUMINANCE_FILTER) & FILTER_MASK) |
                                     (GetParameterBool(BYPASS_CHROMINANCE_TRAP) ? BYPASS : 0) |
                                     (GetParameterBool(ADAPTIVE_LUMINANCE_COMB) ? COMB_LUMINANCE : 0));
  df::DecoderPort lPort(*this, GetGrabber(), *mInternal->mDecoder, mInternal->mAddress);
  uint8_t lChroma = 0;
  if (!lPort.Write(0x09, lLuminance) || !lPort.Read(0x0E, lChroma)) return lPort.Result();
  // 0x0E also holds the source's colour settings: only the comb filter bit is this extension's.
  lChroma =
      GetParameterBool(ADAPTIVE_CHROMINANCE_COMB) ? lChroma | COMB_CHROMINANCE : lChroma & ~COMB_CHROMINANCE;
  // Adjustment 3 with large bandwidth on gives 0x03 | 0x80 = 0x83.
  const uint8_t lBandwidth = uint8_t((GetParameterInt(BANDWIDTH_ADJUSTMENT) & ADJUST_MASK) |
                                     (GetParameterBool(LARGE_BANDWIDTH) ? LARGE : 0));
  // SECAM takes the low four bits and PAL/NTSC the high four: SECAM 5 and PAL/NTSC 10 give 0x05 |
  // 0xA0 = 0xA5.
  const uint8_t lKiller = uint8_t((GetParameterInt(SECAM_COLOR_KILLER) & 0x0F) |
                                  (GetParameterInt(PAL_NTSC_COLOR_KILLER) & 0x0F) << 4);
  // 0x0E goes back with only the comb bit changed, using the value read above. 0x10 and 0x1A are
  // written whole, as their contents come entirely from the parameters.
  if (!lPort.Write(0x0E, lChroma) || !lPort.Write(0x10, lBandwidth) || !lPort.Write(0x1A, lKiller))
    return lPort.Result();
  return QV_RESULT_OK;
}

// Reads the registers in the order they are saved. One variable serves for all of them, so each
// value must be fully unpacked before the next read overwrites it. If a read fails, the parameters
// set so far keep the decoder's values and the rest stay unchanged.
QvResult F15::LoadFromGrabber() {
  df::DecoderPort lPort(*this, GetGrabber(), *mInternal->mDecoder, mInternal->mAddress);
  uint8_t lValue = 0;
  if (!lPort.Read(0x09, lValue)) return lPort.Result();
  SetParameter(LUMINANCE_FILTER, uint32_t(lValue & FILTER_MASK));
  SetParameter(BYPASS_CHROMINANCE_TRAP, (lValue & BYPASS) != 0);
  SetParameter(ADAPTIVE_LUMINANCE_COMB, (lValue & COMB_LUMINANCE) != 0);
  if (!lPort.Read(0x0E, lValue)) return lPort.Result();
  SetParameter(ADAPTIVE_CHROMINANCE_COMB, (lValue & COMB_CHROMINANCE) != 0);
  if (!lPort.Read(0x10, lValue)) return lPort.Result();
  SetParameter(BANDWIDTH_ADJUSTMENT, uint32_t(lValue & ADJUST_MASK));
  SetParameter(LARGE_BANDWIDTH, (lValue & LARGE) != 0);
  if (!lPort.Read(0x1A, lValue)) return lPort.Result();
  SetParameter(SECAM_COLOR_KILLER, uint32_t(lValue & 0x0F));
  // No mask is needed: shifting an eight-bit value by 4 leaves just the high four bits, so 0xA5
  // gives 10.
  SetParameter(PAL_NTSC_COLOR_KILLER, uint32_t(lValue >> 4));
  return QV_RESULT_OK;
}

// In each row the df:: name stands for the document's entry and the second for the parameter that
// receives it. A parameter without a row here gets no value from an old document.
QvResult F15::LoadFromXML_214(QvXMLDocument& aDocument) {
  return df::LoadChannelValues(*this, aDocument, df::CHANNEL_SAA7115, mInternal->mChannel,
                               {{df::LUMA_FILTER, LUMINANCE_FILTER, false},
                                {df::CHROMA_TRAP_COMB_FILTER_BYPASS, BYPASS_CHROMINANCE_TRAP, true},
                                {df::LUMA_COMB_FILTER, ADAPTIVE_LUMINANCE_COMB, true},
                                {df::CHROMA_COMB_FILTER, ADAPTIVE_CHROMINANCE_COMB, true},
                                {df::LARGE_CHROMA_LUMA_BANDWIDTH, LARGE_BANDWIDTH, true},
                                {df::CHROMA_LUMA_BANDWIDTH_ADJUST, BANDWIDTH_ADJUSTMENT, false},
                                {df::SECAM_COLOR_KILLER_LEVEL, SECAM_COLOR_KILLER, false},
                                {df::PAL_NTSC_COLOR_KILLER_LEVEL, PAL_NTSC_COLOR_KILLER, false}});
}
