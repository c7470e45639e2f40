// QvVideoAnalogWindowingExtension: the vertical gate's start (0x15, 0x17 bit 0), end (0x16, 0x17 bit 1)
// and its enable (0x13 bit 0, 0x1B).
#include "QvVideoAnalogWindowingExtension.h"

#include <qvp/assert.h>

#include "QvGrabber.h"
#include "QvObject.h"
#include "QvVideoStatusExtension.h"
#include "VideoDecoderAccess.h"
#include "VideoDecoderFrame.h"

namespace df = decoder_frame;
using AW = QvVideoAnalogWindowingExtension;

struct QvVideoAnalogWindowingExtensionInternal : public QvObject {
  virtual ~QvVideoAnalogWindowingExtensionInternal() { delete mDecoder; }
  uint16_t mChannel = 0;
  uint8_t mAddress = 0;
  VideoDecoderInterface* mDecoder = nullptr;
  // While a document loads, start and end arrive one after the other: each is checked against the
  // other one once both are in.
  bool mLoading = false;
};

namespace {
constexpr uint32_t kLines50Hz = 312, kLines60Hz = 262;
constexpr uint8_t GATE_BASE = 0xD8, START_HIGH = 0x01, END_HIGH = 0x02;  // 0x17
constexpr uint8_t WINDOW_ON = 0x01, OUTPUT_MODE = 0x03;                  // 0x13
constexpr uint8_t GATE_CONTROL = 0x52, GATE_ON = 0x10;                   // 0x1B
const char kLimitMessage[] = "Value should be 312 or less for 50Hz  and 262 or less for 60Hz";
const char kLinesDescription[] = "Maximum value should be 312 for 50Hz and 262 for 60Hz";
}  // namespace

AW::QvVideoAnalogWindowingExtension(QvGrabber& aGrabber, uint16_t aChannel, uint32_t aChannelID)
    : QvGrabberExtension(aGrabber, df::ExtensionName("Analog Windowing", aChannel), TYPE + aChannel, TYPE),
      mInternal(QV_NEW QvVideoAnalogWindowingExtensionInternal) {
  QV_ASSERT(aChannelID < 4);
  mInternal->mChannel = aChannel;
  mInternal->mAddress = df::DecoderAddress(df::SAA7115, aChannelID);
  mInternal->mDecoder = df::CreateDecoderAccess(aGrabber);
  constexpr uint32_t kPersistent = QV_PARAMETER_ATTRIBUTE_PERSISTENT;
  df::AddDecoderParameter(*this, WINDOWING_ENABLED, "Analog Windowing Enabled", QV_PARAMETER_BOOL, 0, 1, 0);
  df::AddDecoderParameter(*this, VERTICAL_START, "Vertical Start", QV_PARAMETER_INTEGER, 1, kLines50Hz, 15,
                          kPersistent, {}, kLinesDescription);
  df::AddDecoderParameter(*this, VERTICAL_END, "Vertical End", QV_PARAMETER_INTEGER, 1, kLines50Hz, 262,
                          kPersistent, {}, kLinesDescription);
  PostContruct();
}

AW::~QvVideoAnalogWindowingExtension() { delete mInternal; }

uint32_t AW::GetLineLimit() const {
  const QvGrabberExtension* lStatus = df::Sibling(*this, df::STATUS_TYPE, mInternal->mChannel);
  return lStatus != nullptr && lStatus->GetParameterInt(QvVideoStatusExtension::DETECTED_INPUT_FREQUENCY) != 0
             ? kLines60Hz
             : kLines50Hz;
}

QvResult AW::OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                            const QvString& aValueS, int64_t aValueI, double aValueD) {
  if (aID == VERTICAL_START || aID == VERTICAL_END) {
    if (aValueI > int64_t(GetLineLimit())) return QV_FAIL(this, kLimitMessage, QV_RESULT_INVALID_ARGUMENT);
    // While a document loads the order is checked once both lines are in.
    const bool lOrdered = !mInternal->mLoading;
    if (lOrdered && aID == VERTICAL_START && aValueI >= int64_t(GetParameterInt(VERTICAL_END)))
      return QV_FAIL(this, "Vertical Start value should higher than end!", QV_RESULT_INVALID_ARGUMENT);
    if (lOrdered && aID == VERTICAL_END && aValueI <= int64_t(GetParameterInt(VERTICAL_START)))
      return QV_FAIL(this, "Vertical End value should higher than start!", QV_RESULT_INVALID_ARGUMENT);
  }
  return QvGrabberExtension::OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
}

QvResult AW::SaveToGrabber() const {
  const QvResult lResult = df::CheckMaster(*this);
  if (lResult != QV_RESULT_OK) return lResult;
  const bool lEnabled = GetParameterBool(WINDOWING_ENABLED);
  const uint16_t lStart = uint16_t(GetParameterInt(VERTICAL_START));
  const uint16_t lEnd = uint16_t(GetParameterInt(VERTICAL_END));
  // Progressive mode drives the decoder's output itself: the enable bit is not this extension's then.
  const bool lProgressive = df::SourceIsProgressive(*this, mInternal->mChannel);
  const uint8_t lGate = uint8_t(GATE_BASE | (lStart >= 256 ? START_HIGH : 0) | (lEnd >= 256 ? END_HIGH : 0));
  df::DecoderPort lPort(*this, GetGrabber(), *mInternal->mDecoder, mInternal->mAddress);
  uint8_t lOutput = 0;
  if (!lPort.Write(0x17, lGate) || !lPort.Write(0x15, uint8_t(lStart)) || !lPort.Write(0x16, uint8_t(lEnd)) ||
      !lPort.Read(0x13, lOutput))
    return lPort.Result();
  if (!lProgressive) lOutput = lEnabled ? lOutput | WINDOW_ON : lOutput & ~WINDOW_ON;
  if (!lPort.Write(0x13, lOutput) || !lPort.Write(0x1B, GATE_CONTROL)) return lPort.Result();
  return QV_RESULT_OK;
}

QvResult AW::LoadFromGrabber() {
  df::DecoderPort lPort(*this, GetGrabber(), *mInternal->mDecoder, mInternal->mAddress);
  uint8_t lOutput = 0, lControl = 0, lStartLow = 0, lGate = 0, lEndLow = 0;
  if (!lPort.Read(0x13, lOutput) || !lPort.Read(0x1B, lControl)) return lPort.Result();
  SetParameter(WINDOWING_ENABLED, (lOutput & OUTPUT_MODE) == WINDOW_ON && (lControl & GATE_ON) != 0);
  if (!lPort.Read(0x15, lStartLow) || !lPort.Read(0x17, lGate) || !lPort.Read(0x16, lEndLow))
    return lPort.Result();
  const uint32_t lStart = ((lGate & START_HIGH) != 0 ? 256u : 0u) + lStartLow;
  const uint32_t lEnd = ((lGate & END_HIGH) != 0 ? 256u : 0u) + lEndLow;
  // Each value is checked against the other one stored: a window that lies wholly after the stored one
  // takes its end first, so that any valid pair arrives whole. A window the extension cannot hold
  // (beyond the line limit, or turned round) keeps the stored value and its refusal's record; the load
  // itself goes on, as the grabber's connection loads every extension and must not fail on it.
  const bool lEndFirst = lStart >= GetParameterInt(VERTICAL_END);
  SetParameter(lEndFirst ? VERTICAL_END : VERTICAL_START, lEndFirst ? lEnd : lStart);
  SetParameter(lEndFirst ? VERTICAL_START : VERTICAL_END, lEndFirst ? lStart : lEnd);
  return QV_RESULT_OK;
}

QvResult AW::LoadFromXML(QvXMLDocument& aDocument) {
  // A document saved with a window wholly after the one held (270-300 over 15-262) has its start
  // above the held end: checked against the held window, the start alone would be refused and the
  // whole load with it.
  const bool lEnabled = GetParameterBool(WINDOWING_ENABLED);
  const uint32_t lStart = GetParameterInt(VERTICAL_START), lEnd = GetParameterInt(VERTICAL_END);
  mInternal->mLoading = true;
  QvResult lResult = QvGrabberExtension::LoadFromXML(aDocument);
  mInternal->mLoading = false;
  if (lResult == QV_RESULT_OK && GetParameterInt(VERTICAL_START) >= GetParameterInt(VERTICAL_END))
    lResult = QV_FAIL(this, "Vertical End value should higher than start!", QV_RESULT_INVALID_ARGUMENT);
  if (lResult != QV_RESULT_OK) {
    // The held window stays whole: never half of the saved one.
    mInternal->mLoading = true;
    SetParameter(WINDOWING_ENABLED, lEnabled);
    SetParameter(VERTICAL_START, lStart);
    SetParameter(VERTICAL_END, lEnd);
    mInternal->mLoading = false;
  }
  return lResult;
}

QvResult AW::LoadFromXML_214(QvXMLDocument& aDocument) {
  return df::LoadChannelValues(*this, aDocument, df::CHANNEL, mInternal->mChannel,
                               {{df::VSYNC, WINDOWING_ENABLED, true},
                                {df::VSYNC_START, VERTICAL_START, false},
                                {df::VSYNC_STOP, VERTICAL_END, false}});
}
