// QvVideoAnalogWindowingExtension: the vertical window (the start and end lines of the vertical gate)
// of one channel's SAA7115 decoder and its enable. The lines allowed depend on the field rate the
// channel's status extension detects; the enable is left alone in black-and-white progressive mode.
#pragma once

#include "QvGrabberExtension.h"

struct QvVideoAnalogWindowingExtensionInternal;

class QV_EXPORT QvVideoAnalogWindowingExtension : public QvGrabberExtension {
 public:
  static constexpr uint32_t TYPE = 0x60;
  // Parameter identifiers.
  enum : uint32_t { WINDOWING_ENABLED = 0, VERTICAL_START = 1, VERTICAL_END = 2 };

  // aChannelID below 4.
  QvVideoAnalogWindowingExtension(QvGrabber& aGrabber, uint16_t aChannel, uint32_t aChannelID);
  ~QvVideoAnalogWindowingExtension() override;

  // Reads the window the decoder holds; a start beyond the stored end is taken after the new end.
  QvResult LoadFromGrabber() override;
  QvResult SaveToGrabber() const override;
  // Takes a saved window wherever it lies against the one held: each line is checked against the
  // other one saved, not the one held. A saved window that is turned round is refused whole (18) and
  // the held window stays.
  QvResult LoadFromXML(QvXMLDocument& aDocument) override;

  // The last line a window may reach: 312 at 50 Hz, 262 when the channel's status extension detects
  // 60 Hz (asking it may read the decoder's status).
  uint32_t GetLineLimit() const;

 protected:
  QvResult LoadFromXML_214(QvXMLDocument& aDocument) override;
  QvResult OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                          const QvString& aValueS, int64_t aValueI, double aValueD) override;

 private:
  QvVideoAnalogWindowingExtensionInternal* mInternal;
};
