// QvVideoStatusExtension: the decoder's status bytes as read-only values, refreshed on read.
#include "QvVideoStatusExtension.h"

#include <qvp/assert.h>
#include <qvp/clock.h>

#include "QvGrabber.h"
#include "QvObject.h"
#include "VideoDecoderAccess.h"
#include "VideoDecoderFrame.h"

namespace df = decoder_frame;
using ST = QvVideoStatusExtension;

struct QvVideoStatusExtensionInternal : public QvObject {
  virtual ~QvVideoStatusExtensionInternal() { delete mDecoder; }
  uint8_t mDecoderModel = 0;
  uint16_t mChannel = 0;
  uint8_t mAddress = 0;
  VideoDecoderInterface* mDecoder = nullptr;
  // Milliseconds of the clock in force at the last refresh; the first read always refreshes.
  uint64_t mLastReadTime = 0;
  bool mEverRead = false;
};

namespace {

constexpr uint32_t kVolatileReadOnly = QV_PARAMETER_ATTRIBUTE_READ_ONLY | QV_PARAMETER_ATTRIBUTE_VOLATILE;

// 0x1E of the SAA7115: bits 0-1 the colour standard, bit 6 horizontal lock lost, bit 7 standard field
// length. 0x1F of both: bit 0 ready for capture, bit 4 stable time base (SAA7115), bit 5 60 Hz, bit 6
// loops unlocked, bit 7 interlaced.
constexpr uint8_t STANDARD_MASK = 0x03, HLCK = 0x40, SLTCA = 0x80;
constexpr uint8_t RDCAP = 0x01, STABLE = 0x10, FIDT = 0x20, HLVLN = 0x40, INTL = 0x80;

// 64 bits of milliseconds: the count never wraps within the life of a process.
uint64_t NowMs() { return uint64_t(qvp::Now100ns() / 10000); }

}  // namespace

ST::QvVideoStatusExtension(QvGrabber& aGrabber, uint16_t aChannel, uint32_t aChannelID, uint8_t aDecoderModel)
    : QvGrabberExtension(aGrabber, df::ExtensionName("Analog Status", aChannel), TYPE + aChannel, TYPE),
      mInternal(QV_NEW QvVideoStatusExtensionInternal) {
  QV_ASSERT(aChannelID < 4);
  mInternal->mDecoderModel = aDecoderModel;
  mInternal->mChannel = aChannel;
  mInternal->mAddress = df::DecoderAddress(aDecoderModel, aChannelID);
  mInternal->mDecoder = df::CreateDecoderAccess(aGrabber);
  df::AddDecoderParameter(*this, COLOR_STANDARD, "Color Standard", QV_PARAMETER_ENUM, 0, 0, 0,
                          kVolatileReadOnly, {"Black and White", "NTSC", "PAL", "SECAM"});
  df::AddDecoderParameter(*this, DETECTED_INPUT_FREQUENCY, "Detected Input Frequency", QV_PARAMETER_ENUM, 0,
                          0, 0, kVolatileReadOnly, {"50 Hz", "60 Hz"});
  df::AddDecoderParameter(*this, STANDARD_FIELD_LENGTH, "Standard Field Length", QV_PARAMETER_BOOL, 0, 1, 0,
                          kVolatileReadOnly);
  df::AddDecoderParameter(*this, READY_FOR_CAPTURE, "Ready for Capture", QV_PARAMETER_BOOL, 0, 1, 0,
                          kVolatileReadOnly);
  df::AddDecoderParameter(*this, STABLE_TIME_BASE, "Stable Time Base", QV_PARAMETER_BOOL, 0, 1, 0,
                          kVolatileReadOnly);
  df::AddDecoderParameter(*this, HORIZONTAL_FREQUENCY_LOCKED, "Horizontal Frequency Locked",
                          QV_PARAMETER_BOOL, 0, 1, 0, kVolatileReadOnly);
  df::AddDecoderParameter(*this, LOOPS_UNLOCKED, "Horizontal and Vertical Loops unlocked", QV_PARAMETER_BOOL,
                          0, 1, 0, kVolatileReadOnly);
  df::AddDecoderParameter(*this, INTERLACED, "Interlaced", QV_PARAMETER_BOOL, 0, 1, 0, kVolatileReadOnly);
  df::AddDecoderParameter(*this, STATUS_RECHECK_INTERVAL, "Status Recheck Interval", QV_PARAMETER_INTEGER, 1,
                          60000, 1000, 0, {},
                          "Indicates the delay time (milliseconds) that the status will be re-read from the "
                          "Corvel.");
  PostContruct();
}

ST::~QvVideoStatusExtension() { delete mInternal; }

QvResult ST::OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) {
  if (HasParameter(aID) && aID != STATUS_RECHECK_INTERVAL) {
    const uint64_t lElapsed = NowMs() - mInternal->mLastReadTime;
    if (!mInternal->mEverRead || lElapsed > GetParameterInt(STATUS_RECHECK_INTERVAL)) {
      const QvResult lResult = Refresh();
      if (lResult != QV_RESULT_OK) return lResult;
    }
  }
  return QvGrabberExtension::OnParameterGet(aIndex, aID, aName);
}

QvResult ST::Refresh() {
  // Taken first: a decoder that does not answer is asked again only after the interval.
  mInternal->mLastReadTime = NowMs();
  mInternal->mEverRead = true;
  const bool l7115 = mInternal->mDecoderModel == df::SAA7115;
  df::DecoderPort lPort(*this, GetGrabber(), *mInternal->mDecoder, mInternal->mAddress);
  uint8_t lStatus = 0, lStandard = 0;
  if (!lPort.Read(0x1F, lStatus)) return lPort.Result();
  if (l7115 && !lPort.Read(0x1E, lStandard)) return lPort.Result();
  // The SAA7113 reports neither the colour standard nor the time base and horizontal lock.
  const bool lInterlaced = (lStatus & INTL) != 0 && !df::SourceIsProgressive(*this, mInternal->mChannel);
  const int64_t lValues[] = {
      l7115 ? lStandard & STANDARD_MASK : 0,
      (lStatus & FIDT) != 0 ? 1 : 0,
      l7115 && (lStandard & SLTCA) != 0 ? 1 : 0,
      (lStatus & RDCAP) != 0 ? 1 : 0,
      l7115 && (lStatus & STABLE) != 0 ? 1 : 0,
      l7115 && (lStandard & HLCK) == 0 ? 1 : 0,
      (lStatus & HLVLN) != 0 ? 1 : 0,
      lInterlaced ? 1 : 0,
  };
  for (uint32_t lID = COLOR_STANDARD; lID <= INTERLACED; ++lID) {
    SetReadOnly(lID, false);
    SetParameter(lID, lValues[lID]);
    SetReadOnly(lID, true);
  }
  return QV_RESULT_OK;
}
