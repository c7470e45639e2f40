// QvVideoImageSettingsExtension: brightness, contrast, saturation and hue of one channel's video
// decoder, each the byte of one decoder register (0x0A to 0x0D on both chips).
#pragma once

#include "QvGrabberExtension.h"

struct QvVideoImageSettingsExtensionInternal;

class QV_EXPORT QvVideoImageSettingsExtension : public QvGrabberExtension {
 public:
  static constexpr uint32_t TYPE = 0x20;
  // Parameter identifiers.
  enum : uint32_t { BRIGHTNESS = 0, CONTRAST = 1, SATURATION = 2, HUE = 3 };

  // aDecoderModel: 0 for the SAA7113, 1 for the SAA7115; aChannelID below 4.
  QvVideoImageSettingsExtension(QvGrabber& aGrabber, uint16_t aChannel, uint32_t aChannelID,
                                uint8_t aDecoderModel);
  ~QvVideoImageSettingsExtension() override;

  QvResult LoadFromGrabber() override;
  QvResult SaveToGrabber() const override;

 protected:
  QvResult LoadFromXML_214(QvXMLDocument& aDocument) override;

 private:
  QvVideoImageSettingsExtensionInternal* mInternal;
};
