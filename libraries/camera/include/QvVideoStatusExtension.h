// QvVideoStatusExtension: what one channel's video decoder detects: colour standard, field rate, lock
// and capture state, read from the decoder's status registers (0x1E, 0x1F). The values are read-only
// and volatile; reading one refreshes them all, at most once per "Status Recheck Interval" on the
// clock in force. The extension never writes the decoder.
#pragma once

#include "QvGrabberExtension.h"

struct QvVideoStatusExtensionInternal;

class QV_EXPORT QvVideoStatusExtension : public QvGrabberExtension {
 public:
  static constexpr uint32_t TYPE = 0x70;
  // Parameter identifiers.
  enum : uint32_t {
    COLOR_STANDARD = 0,
    DETECTED_INPUT_FREQUENCY = 1,
    STANDARD_FIELD_LENGTH = 2,
    READY_FOR_CAPTURE = 3,
    STABLE_TIME_BASE = 4,
    HORIZONTAL_FREQUENCY_LOCKED = 5,
    LOOPS_UNLOCKED = 6,
    INTERLACED = 7,
    STATUS_RECHECK_INTERVAL = 8,
  };

  // aDecoderModel: 0 for the SAA7113, 1 for the SAA7115; aChannelID below 4.
  QvVideoStatusExtension(QvGrabber& aGrabber, uint16_t aChannel, uint32_t aChannelID, uint8_t aDecoderModel);
  ~QvVideoStatusExtension() override;

 protected:
  QvResult OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) override;

 private:
  QvResult Refresh();

  QvVideoStatusExtensionInternal* mInternal;
};
