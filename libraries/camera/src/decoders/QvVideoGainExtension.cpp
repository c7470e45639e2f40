// QvVideoGainExtension: analog input control 2 (0x03), the static gains' low bytes (0x04, 0x05) and the
// chrominance gain control (0x0F).
#include "QvVideoGainExtension.h"

#include <qvp/assert.h>

#include "QvGrabber.h"
#include "QvObject.h"
#include "VideoDecoderAccess.h"
#include "VideoDecoderFrame.h"

namespace df = decoder_frame;
using GC = QvVideoGainExtension;

// Owns mDecoder: the extension creates it in its constructor and it is freed together with this
// object.
struct QvVideoGainExtensionInternal : public QvObject {
  virtual ~QvVideoGainExtensionInternal() { delete mDecoder; }
  uint8_t mDecoderModel = 0;
  uint16_t mChannel = 0;
  uint8_t mAddress = 0;
  VideoDecoderInterface* mDecoder = nullptr;
};

namespace {
// Register 0x03: the gains' ninth bits, fixed gain, gain hold; bit 5 always set.
constexpr uint8_t GAIN1_HIGH = 0x01, GAIN2_HIGH = 0x02, GAFIX = 0x04, HOLDG = 0x08, CONTROL_BASE = 0x20;
// Register 0x0F: bits 0-6 the chroma gain, bit 7 its automatic control.
constexpr uint8_t CHROMA_GAIN_MASK = 0x7F, CHROMA_AUTOMATIC = 0x80;
}  // namespace

// Unlike the filtering extensions, which each fix their decoder model, this one is told the model
// by its caller and uses it to work out the decoder's address. The register layout below is the
// same whatever model is passed.
GC::QvVideoGainExtension(QvGrabber& aGrabber, uint16_t aChannel, uint32_t aChannelID, uint8_t aDecoderModel)
    : QvGrabberExtension(aGrabber, df::ExtensionName("Analog Gain Control", aChannel), TYPE + aChannel, TYPE),
      mInternal(QV_NEW QvVideoGainExtensionInternal) {
  QV_ASSERT(aChannelID < 4);
  mInternal->mDecoderModel = aDecoderModel;
  mInternal->mChannel = aChannel;
  mInternal->mAddress = df::DecoderAddress(aDecoderModel, aChannelID);
  mInternal->mDecoder = df::CreateDecoderAccess(aGrabber);
  df::AddDecoderParameter(*this, AUTOMATIC_GAIN_CONTROL, "Automatic Gain Control", QV_PARAMETER_BOOL, 0, 1,
                          1);
  df::AddDecoderParameter(*this, PROGRAMMABLE_GAIN, "Programmable Gain", QV_PARAMETER_BOOL, 0, 1, 0);
  // Gains are nine bits wide, hence the limit of 511. The low eight bits have a register each, and
  // the ninth bits of both gains share 0x03.
  df::AddDecoderParameter(*this, GAIN_CONTROL_1, "Gain Control 1", QV_PARAMETER_INTEGER, 0, 511, 144);
  df::AddDecoderParameter(*this, GAIN_CONTROL_2, "Gain Control 2", QV_PARAMETER_INTEGER, 0, 511, 144);
  df::AddDecoderParameter(*this, AUTOMATIC_CHROMA_GAIN_CONTROL, "Automatic Chroma Gain Control",
                          QV_PARAMETER_BOOL, 0, 1, 0);
  df::AddDecoderParameter(*this, CHROMA_GAIN_CONTROL, "Chroma Gain Control", QV_PARAMETER_INTEGER, 0, 127,
                          42);
  PostContruct();
}

GC::~QvVideoGainExtension() { delete mInternal; }

QvResult GC::SaveToGrabber() const {
  const QvResult lResult = df::CheckMaster(*this);
  if (lResult != QV_RESULT_OK) return lResult;
  const uint32_t lGain1 = GetParameterInt(GAIN_CONTROL_1);
  const uint32_t lGain2 = GetParameterInt(GAIN_CONTROL_2);
  // 0x03 is built from scratch, without reading it, so every bit not set below goes out as zero
  // except bit 5.
  uint8_t lControl = CONTROL_BASE;
  // A gain of 300 sets its ninth bit here, and the cast to uint8_t further down leaves 300 - 256 =
  // 44 for the low register.
  if (lGain1 > 255) lControl |= GAIN1_HIGH;
  if (lGain2 > 255) lControl |= GAIN2_HIGH;
  if (GetParameterBool(PROGRAMMABLE_GAIN)) lControl |= GAFIX;
  // Inverted: HOLDG freezes the gain, so it is set when automatic control is off.
  if (!GetParameterBool(AUTOMATIC_GAIN_CONTROL)) lControl |= HOLDG;
  // Chroma gain 42 with automatic control on gives 0x2A | 0x80 = 0xAA.
  const uint8_t lChroma = uint8_t((GetParameterInt(CHROMA_GAIN_CONTROL) & CHROMA_GAIN_MASK) |
                                  (GetParameterBool(AUTOMATIC_CHROMA_GAIN_CONTROL) ? CHROMA_AUTOMATIC : 0));
  df::DecoderPort lPort(*this, GetGrabber(), *mInternal->mDecoder, mInternal->mAddress);
  // The ninth bits go out before the low bytes. If a later write fails, the decoder can be left
  // with a new ninth bit beside an old low byte, so the error must not be taken to mean that
  // nothing changed.
  if (!lPort.Write(0x03, lControl) || !lPort.Write(0x04, uint8_t(lGain1)) ||
      !lPort.Write(0x05, uint8_t(lGain2)) || !lPort.Write(0x0F, lChroma))
    return lPort.Result();
  return QV_RESULT_OK;
}

QvResult GC::LoadFromGrabber() {
  df::DecoderPort lPort(*this, GetGrabber(), *mInternal->mDecoder, mInternal->mAddress);
  uint8_t lControl = 0, lGain1 = 0, lGain2 = 0, lChroma = 0;
  // lControl has to last beyond the two flags set next, since the gains further down take their
  // ninth bits from it. That is why each register has its own variable here.
  if (!lPort.Read(0x03, lControl)) return lPort.Result();
  SetParameter(AUTOMATIC_GAIN_CONTROL, (lControl & HOLDG) == 0);
  SetParameter(PROGRAMMABLE_GAIN, (lControl & GAFIX) != 0);
  if (!lPort.Read(0x04, lGain1) || !lPort.Read(0x05, lGain2)) return lPort.Result();
  // Rejoins the two parts: a set ninth bit and a low byte of 44 give 256 + 44 = 300. The largest
  // sum, 256 + 255, is 511 and so stays within the parameter's range.
  SetParameter(GAIN_CONTROL_1, uint32_t((lControl & GAIN1_HIGH) != 0 ? 256 : 0) + lGain1);
  SetParameter(GAIN_CONTROL_2, uint32_t((lControl & GAIN2_HIGH) != 0 ? 256 : 0) + lGain2);
  if (!lPort.Read(0x0F, lChroma)) return lPort.Result();
  // Both chroma parameters come from this one byte: 0xAA gives automatic control on and a gain of
  // 0x2A, which is 42.
  SetParameter(AUTOMATIC_CHROMA_GAIN_CONTROL, (lChroma & CHROMA_AUTOMATIC) != 0);
  SetParameter(CHROMA_GAIN_CONTROL, uint32_t(lChroma & CHROMA_GAIN_MASK));
  return QV_RESULT_OK;
}

// The document's static gain entries feed the parameters called programmable gain and gain control
// 1 and 2 here; the rows hold that change of names.
QvResult GC::LoadFromXML_214(QvXMLDocument& aDocument) {
  return df::LoadChannelValues(*this, aDocument, df::CHANNEL, mInternal->mChannel,
                               {{df::AUTOMATIC_GAIN_CONTROL, AUTOMATIC_GAIN_CONTROL, true},
                                {df::STATIC_GAIN_CONTROL, PROGRAMMABLE_GAIN, true},
                                {df::STATIC_GAIN_CONTROL1, GAIN_CONTROL_1, false},
                                {df::STATIC_GAIN_CONTROL2, GAIN_CONTROL_2, false},
                                {df::AUTOMATIC_CHROMA_GAIN_CONTROL, AUTOMATIC_CHROMA_GAIN_CONTROL, true},
                                {df::CHROMA_GAIN, CHROMA_GAIN_CONTROL, false}});
}
