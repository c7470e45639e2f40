// QvVideoGainExtension: the luminance gain of one channel's video decoder, automatic or two static
// 9-bit gains (one per analog input of the decoder), and its chrominance gain. Registers 0x03, 0x04,
// 0x05 and 0x0F, the same on both chips.
#pragma once

#include "QvGrabberExtension.h"

struct QvVideoGainExtensionInternal;

class QV_EXPORT QvVideoGainExtension : public QvGrabberExtension {
 public:
  static constexpr uint32_t TYPE = 0x30;
  // Parameter identifiers.
  enum : uint32_t {
    AUTOMATIC_GAIN_CONTROL = 0,
    PROGRAMMABLE_GAIN = 1,
    GAIN_CONTROL_1 = 2,
    GAIN_CONTROL_2 = 3,
    AUTOMATIC_CHROMA_GAIN_CONTROL = 4,
    CHROMA_GAIN_CONTROL = 5,
  };

  // aDecoderModel: 0 for the SAA7113, 1 for the SAA7115; aChannelID below 4.
  QvVideoGainExtension(QvGrabber& aGrabber, uint16_t aChannel, uint32_t aChannelID, uint8_t aDecoderModel);
  ~QvVideoGainExtension() override;

  QvResult LoadFromGrabber() override;
  QvResult SaveToGrabber() const override;

 protected:
  QvResult LoadFromXML_214(QvXMLDocument& aDocument) override;

 private:
  QvVideoGainExtensionInternal* mInternal;
};
