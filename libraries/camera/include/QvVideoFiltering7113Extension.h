// QvVideoFiltering7113Extension: the luminance and chrominance filters of one channel's SAA7113
// decoder: aperture, band pass, prefilter and chroma trap (0x09), chrominance bandwidth (0x0E bits
// 0-1) and the colour killer (0x11).
#pragma once

#include "QvGrabberExtension.h"

struct QvVideoFiltering7113ExtensionInternal;

class QV_EXPORT QvVideoFiltering7113Extension : public QvGrabberExtension {
 public:
  static constexpr uint32_t TYPE = 0x50;
  // Parameter identifiers.
  enum : uint32_t {
    APERTURE_FACTOR = 0,
    APERTURE_BAND_PASS = 1,
    PREFILTER_ACTIVE = 2,
    CHROMA_TRAP_BYPASS = 3,
    CHROMINANCE_BANDWIDTH = 4,
    AUTOMATIC_COLOR_KILLER = 5,
  };

  // aChannelID below 4.
  QvVideoFiltering7113Extension(QvGrabber& aGrabber, uint16_t aChannel, uint32_t aChannelID);
  ~QvVideoFiltering7113Extension() override;

  QvResult LoadFromGrabber() override;
  QvResult SaveToGrabber() const override;

 protected:
  QvResult LoadFromXML_214(QvXMLDocument& aDocument) override;

 private:
  QvVideoFiltering7113ExtensionInternal* mInternal;
};
