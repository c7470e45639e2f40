// QvVideoImageSettingsExtension: the decoder's luminance and chrominance controls, one register each.
#include "QvVideoImageSettingsExtension.h"

#include <qvp/assert.h>

#include "QvGrabber.h"
#include "QvObject.h"
#include "VideoDecoderAccess.h"
#include "VideoDecoderFrame.h"

namespace df = decoder_frame;
using IS = QvVideoImageSettingsExtension;

// Copies brightness, contrast, saturation and hue between persistent integer parameters and four
// consecutive decoder registers. The constructor works out the decoder address and creates the
// access object, and both are kept in the internal struct for later transfers. Saving and loading
// walk the parameter IDs from BRIGHTNESS to HUE and use each ID as the index into the register
// table.
struct QvVideoImageSettingsExtensionInternal : public QvObject {
  virtual ~QvVideoImageSettingsExtensionInternal() { delete mDecoder; }
  uint8_t mDecoderModel = 0;  // both chips keep these controls at the same registers
  uint16_t mChannel = 0;
  uint8_t mAddress = 0;
  // Owned: the extension's constructor creates it and this struct's destructor deletes it.
  VideoDecoderInterface* mDecoder = nullptr;
};

namespace {
// Parameter by parameter, the register that holds it.
constexpr uint8_t kRegisters[] = {0x0A, 0x0B, 0x0C, 0x0D};
}  // namespace

// aChannel goes into the name, the extension ID and the XML lookup, while aChannelID only selects
// the decoder address.
IS::QvVideoImageSettingsExtension(QvGrabber& aGrabber, uint16_t aChannel, uint32_t aChannelID,
                                  uint8_t aDecoderModel)
    : QvGrabberExtension(aGrabber, df::ExtensionName("Analog Image Settings", aChannel), TYPE + aChannel,
                         TYPE),
      mInternal(QV_NEW QvVideoImageSettingsExtensionInternal) {
  QV_ASSERT(aChannelID < 4);
  mInternal->mDecoderModel = aDecoderModel;
  mInternal->mChannel = aChannel;
  mInternal->mAddress = df::DecoderAddress(aDecoderModel, aChannelID);
  mInternal->mDecoder = df::CreateDecoderAccess(aGrabber);
  df::AddDecoderParameter(*this, BRIGHTNESS, "Brightness", QV_PARAMETER_INTEGER, 0, 255, 128,
                          QV_PARAMETER_ATTRIBUTE_PERSISTENT, {}, "The default value is 128.");
  df::AddDecoderParameter(*this, CONTRAST, "Contrast", QV_PARAMETER_INTEGER, 0, 255, 68,
                          QV_PARAMETER_ATTRIBUTE_PERSISTENT, {}, "The default value is 68.");
  df::AddDecoderParameter(*this, SATURATION, "Saturation", QV_PARAMETER_INTEGER, 0, 255, 64,
                          QV_PARAMETER_ATTRIBUTE_PERSISTENT, {}, "The default value is 64.");
  // The decoder takes the hue byte as signed: 0x80 to 0xFF turn the other way.
  df::AddDecoderParameter(*this, HUE, "Hue", QV_PARAMETER_INTEGER, 0, 255, 0,
                          QV_PARAMETER_ATTRIBUTE_PERSISTENT, {}, "The default value is 0.");
  PostContruct();
}

IS::~QvVideoImageSettingsExtension() { delete mInternal; }

// The first failed write ends the loop, so registers already written keep their new values.
QvResult IS::SaveToGrabber() const {
  const QvResult lResult = df::CheckMaster(*this);
  if (lResult != QV_RESULT_OK) return lResult;
  df::DecoderPort lPort(*this, GetGrabber(), *mInternal->mDecoder, mInternal->mAddress);
  // The IDs must run from 0 to 3 in the order of kRegisters: an ID inserted between them would
  // shift values into the wrong registers or read past the table.
  for (uint32_t lID = BRIGHTNESS; lID <= HUE; ++lID)
    if (!lPort.Write(kRegisters[lID], uint8_t(GetParameterInt(lID)))) return lPort.Result();
  return QV_RESULT_OK;
}

// Each parameter is set as soon as its register is read, so a failure halfway leaves the earlier
// ones refreshed and the later ones unchanged.
QvResult IS::LoadFromGrabber() {
  df::DecoderPort lPort(*this, GetGrabber(), *mInternal->mDecoder, mInternal->mAddress);
  for (uint32_t lID = BRIGHTNESS; lID <= HUE; ++lID) {
    uint8_t lValue = 0;
    if (!lPort.Read(kRegisters[lID], lValue)) return lPort.Result();
    SetParameter(lID, lValue);
  }
  return QV_RESULT_OK;
}

QvResult IS::LoadFromXML_214(QvXMLDocument& aDocument) {
  return df::LoadChannelValues(*this, aDocument, df::CHANNEL, mInternal->mChannel,
                               {{df::BRIGHTNESS, BRIGHTNESS, false},
                                {df::CONTRAST, CONTRAST, false},
                                {df::SATURATION, SATURATION, false},
                                {df::HUE, HUE, false}});
}
