// QvVideoFiltering7113Extension: luminance control (0x09), chrominance bandwidth (0x0E bits 0-1) and
// the colour killer (0x11).
#include "QvVideoFiltering7113Extension.h"

#include <qvp/assert.h>

#include "QvGrabber.h"
#include "QvObject.h"
#include "VideoDecoderAccess.h"
#include "VideoDecoderFrame.h"

namespace df = decoder_frame;
using F13 = QvVideoFiltering7113Extension;

// Owns the decoder access that the extension's constructor stores in mDecoder. It is freed when
// the extension deletes this object, so the pointer must not be deleted anywhere else.
struct QvVideoFiltering7113ExtensionInternal : public QvObject {
  virtual ~QvVideoFiltering7113ExtensionInternal() { delete mDecoder; }
  uint16_t mChannel = 0;
  uint8_t mAddress = 0;
  VideoDecoderInterface* mDecoder = nullptr;
};

namespace {
// APER is a two-bit field at bit 0 and BPSS a two-bit field at bit 4; PREF and BYPS are single
// flags. BPSS is a mask in register position, so a value is shifted before masking on save and
// after masking on load.
constexpr uint8_t APER = 0x03, BPSS_SHIFT = 4, BPSS = 0x30, PREF = 0x40, BYPS = 0x80;  // 0x09
constexpr uint8_t CHBW = 0x03;                                                         // 0x0E
// COLO works in reverse: the bit set means the colour killer is off.
constexpr uint8_t KILLER_BASE = 0x0C, COLO = 0x01;                                     // 0x11
}  // namespace

F13::QvVideoFiltering7113Extension(QvGrabber& aGrabber, uint16_t aChannel, uint32_t aChannelID)
    : QvGrabberExtension(aGrabber, df::ExtensionName("Analog Filtering", aChannel), TYPE + aChannel, TYPE),
      mInternal(QV_NEW QvVideoFiltering7113ExtensionInternal) {
  // The two channel numbers have different jobs: aChannelID, below 4, selects the decoder's
  // address, while aChannel goes into the extension's name, its ID and the lookup in old
  // documents. Swapping them would address the wrong chip.
  QV_ASSERT(aChannelID < 4);
  mInternal->mChannel = aChannel;
  mInternal->mAddress = df::DecoderAddress(df::SAA7113, aChannelID);
  mInternal->mDecoder = df::CreateDecoderAccess(aGrabber);
  constexpr uint32_t kPersistent = QV_PARAMETER_ATTRIBUTE_PERSISTENT;
  // The position in the list is the value stored in register bits 0-1, so "0.25" goes out as 1 and
  // "1.00" as 3. The entries cannot be reordered without changing what is written to the decoder.
  df::AddDecoderParameter(*this, APERTURE_FACTOR, "Aperture Factor", QV_PARAMETER_ENUM, 0, 0, 1, kPersistent,
                          {"0.00", "0.25", "0.50", "1.00"});
  // Here too the list position is the register value, in bits 4-5: the 2.6 MHz entry is 2 and
  // becomes 0x20.
  df::AddDecoderParameter(*this, APERTURE_BAND_PASS, "Aperture Band Pass", QV_PARAMETER_ENUM, 0, 0, 0,
                          kPersistent,
                          {"Centre Frequency = 4.1 MHz", "Centre Frequency = 3.8 MHz",
                           "Centre Frequency = 2.6 MHz", "Centre Frequency = 2.9 MHz"});
  df::AddDecoderParameter(*this, PREFILTER_ACTIVE, "Prefilter Active", QV_PARAMETER_BOOL, 0, 1, 0);
  df::AddDecoderParameter(*this, CHROMA_TRAP_BYPASS, "Chroma Trap Bypass", QV_PARAMETER_BOOL, 0, 1, 0);
  // Four entries fill the two bits of CHBW exactly; a fifth would be cut off by the mask on save.
  df::AddDecoderParameter(
      *this, CHROMINANCE_BANDWIDTH, "Chrominance Bandwidth", QV_PARAMETER_ENUM, 0, 0, 1, kPersistent,
      {"Small ( 620 KHz )", "Nominal ( 800 KHz )", "Medium ( 920 KHz )", "Wide ( 1000 KHz )"});
  df::AddDecoderParameter(*this, AUTOMATIC_COLOR_KILLER, "Automatic Color Killer", QV_PARAMETER_BOOL, 0, 1,
                          1);
  PostContruct();
}

F13::~QvVideoFiltering7113Extension() { delete mInternal; }

// Builds the register values from the parameters and writes them in turn. The master check comes
// first, so a refusal returns before any register is touched.
QvResult F13::SaveToGrabber() const {
  const QvResult lResult = df::CheckMaster(*this);
  if (lResult != QV_RESULT_OK) return lResult;
  // Aperture factor 1, band pass 2, prefilter on and trap bypass off give 0x01 | 0x20 | 0x40 =
  // 0x61. The shift binds tighter than the mask, so the band pass is moved into place and then
  // limited to bits 4-5.
  const uint8_t lLuminance = uint8_t(
      (GetParameterInt(APERTURE_FACTOR) & APER) | (GetParameterInt(APERTURE_BAND_PASS) << BPSS_SHIFT & BPSS) |
      (GetParameterBool(PREFILTER_ACTIVE) ? PREF : 0) | (GetParameterBool(CHROMA_TRAP_BYPASS) ? BYPS : 0));
  df::DecoderPort lPort(*this, GetGrabber(), *mInternal->mDecoder, mInternal->mAddress);
  uint8_t lChroma = 0;
  // The || chain stops at the first access that fails, and the port then reports that result.
  // Registers written before the failure keep their new values, as nothing is rolled back.
  if (!lPort.Write(0x09, lLuminance) || !lPort.Read(0x0E, lChroma)) return lPort.Result();
  // 0x0E also holds the source's colour settings: only the bandwidth bits are this extension's.
  lChroma = uint8_t((lChroma & ~CHBW) | (GetParameterInt(CHROMINANCE_BANDWIDTH) & CHBW));
  // Killer on writes 0x0C, killer off writes 0x0D. The register is written whole, without reading
  // it first.
  const uint8_t lKiller = uint8_t(KILLER_BASE | (GetParameterBool(AUTOMATIC_COLOR_KILLER) ? 0 : COLO));
  if (!lPort.Write(0x0E, lChroma) || !lPort.Write(0x11, lKiller)) return lPort.Result();
  return QV_RESULT_OK;
}

// The inverse of SaveToGrabber. Parameters are set as each register arrives, so a failed read
// leaves the earlier ones updated and the later ones as they were.
QvResult F13::LoadFromGrabber() {
  df::DecoderPort lPort(*this, GetGrabber(), *mInternal->mDecoder, mInternal->mAddress);
  uint8_t lValue = 0;
  if (!lPort.Read(0x09, lValue)) return lPort.Result();
  SetParameter(APERTURE_FACTOR, uint32_t(lValue & APER));
  // Masked first, then shifted down: 0x61 gives 0x20 >> 4 = 2, the list position again.
  SetParameter(APERTURE_BAND_PASS, uint32_t((lValue & BPSS) >> BPSS_SHIFT));
  SetParameter(PREFILTER_ACTIVE, (lValue & PREF) != 0);
  SetParameter(CHROMA_TRAP_BYPASS, (lValue & BYPS) != 0);
  if (!lPort.Read(0x0E, lValue)) return lPort.Result();
  SetParameter(CHROMINANCE_BANDWIDTH, uint32_t(lValue & CHBW));
  if (!lPort.Read(0x11, lValue)) return lPort.Result();
  // Inverted as on save: a clear COLO bit means the killer is active.
  SetParameter(AUTOMATIC_COLOR_KILLER, (lValue & COLO) == 0);
  return QV_RESULT_OK;
}

// Each row pairs a decoder_frame name for the document's entry with this extension's own parameter
// ID. Several pairs are spelled alike, so only the df:: prefix tells them apart.
QvResult F13::LoadFromXML_214(QvXMLDocument& aDocument) {
  return df::LoadChannelValues(*this, aDocument, df::CHANNEL_SAA7113, mInternal->mChannel,
                               {{df::APERTURE_FACTOR, APERTURE_FACTOR, false},
                                {df::APERTURE_BANDPASS, APERTURE_BAND_PASS, false},
                                {df::CHROMA_TRAP_BYPASS, CHROMA_TRAP_BYPASS, false},
                                {df::PREFILTER_ACTIVE, PREFILTER_ACTIVE, true},
                                {df::CHROMINANCE_BANDWIDTH, CHROMINANCE_BANDWIDTH, false},
                                {df::AUTOMATIC_COLOR_KILLER, AUTOMATIC_COLOR_KILLER, true}});
}
