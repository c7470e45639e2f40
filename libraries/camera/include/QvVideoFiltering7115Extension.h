// QvVideoFiltering7115Extension: the luminance and chrominance filters of one channel's SAA7115
// decoder (registers 0x09, 0x0E bit 0, 0x10 and 0x1A). Its chrominance trap/comb filter bypass follows
// the channel's input selection: the source extension turns it on for S-Video inputs and writes it.
#pragma once

#include "QvGrabberExtension.h"

struct QvVideoFiltering7115ExtensionInternal;

class QV_EXPORT QvVideoFiltering7115Extension : public QvGrabberExtension {
 public:
  static constexpr uint32_t TYPE = 0x40;
  // Parameter identifiers.
  enum : uint32_t {
    LUMINANCE_FILTER = 0,
    BYPASS_CHROMINANCE_TRAP = 1,
    ADAPTIVE_LUMINANCE_COMB = 2,
    ADAPTIVE_CHROMINANCE_COMB = 3,
    LARGE_BANDWIDTH = 4,
    BANDWIDTH_ADJUSTMENT = 5,
    SECAM_COLOR_KILLER = 6,
    PAL_NTSC_COLOR_KILLER = 7,
  };

  // aChannelID below 4.
  QvVideoFiltering7115Extension(QvGrabber& aGrabber, uint16_t aChannel, uint32_t aChannelID);
  ~QvVideoFiltering7115Extension() override;

  QvResult LoadFromGrabber() override;
  QvResult SaveToGrabber() const override;

 protected:
  QvResult LoadFromXML_214(QvXMLDocument& aDocument) override;

 private:
  QvVideoFiltering7115ExtensionInternal* mInternal;
};
