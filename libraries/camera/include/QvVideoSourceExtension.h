// QvVideoSourceExtension: the analog video source of one channel of a decoder module: input selection,
// synchronisation and colour detection of the channel's video decoder and, on channel 0, the device's
// automatic input switching and black-and-white progressive mode. Built first for each channel; it
// resets the decoder when built and programs the decoder's whole default register set on Reset.
#pragma once

#include <initializer_list>

#include "QvGrabberExtension.h"

struct QvVideoSourceExtensionInternal;

class QV_EXPORT QvVideoSourceExtension : public QvGrabberExtension {
 public:
  static constexpr uint32_t TYPE = 0x10;
  // Parameter identifiers.
  enum : uint32_t {
    INPUT_SELECTION = 0,
    PROGRESSIVE_MODE = 1,
    PROGRESSIVE_OUTPUT_LEVEL = 2,
    PROGRESSIVE_IRE_BLACK_LEVEL = 3,
    AUTOMATIC_FIELD_SELECTION = 4,
    FIELD_SELECTION = 5,
    HORIZONTAL_TIME_CONSTANT = 6,
    VERTICAL_NOISE_REDUCTION = 7,
    FAST_COLOR_TIME_CONSTANT = 8,
    CHROMA_DETECTION_STANDARD = 9,
    AUTOMATIC_CHROMA_DETECTION = 10,
    AUTO_INPUT_SWITCHING_MASK = 11,
  };

  // aDecoderModel: 0 for the SAA7113, 1 for the SAA7115; aChannelID below 4.
  QvVideoSourceExtension(QvGrabber& aGrabber, uint16_t aChannel, uint32_t aChannelID, uint8_t aDecoderModel);
  ~QvVideoSourceExtension() override;

  QvResult Reset() override;
  QvResult LoadFromGrabber() override;
  QvResult SaveToGrabber() const override;

  // The channel settings register of the device (channel ID << 16 | 0x7C).
  uint32_t GetChannelSettingsAddress() const;

 protected:
  QvResult LoadFromXML_214(QvXMLDocument& aDocument) override;
  QvResult OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) override;
  QvResult OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                          const QvString& aValueS, int64_t aValueI, double aValueD) override;
  QvResult OnParameterChanged(uint32_t aIndex, uint32_t aID, const QvString& aName, const QvString& aValueS,
                              int64_t aValueI, double aValueD) override;

 public:
  // The entry's text; asking for entry 0 of Chroma Detection Standard first renames its six entries
  // after the input frequency the channel's status extension reports.
  virtual QvResult RefreshAndGetEnumValueByIndex(uint32_t aIndex, int64_t aPosition, QvString& aValue);

 private:
  void AddParameters();
  void Add(uint32_t aID, const char* aName, uint32_t aType, int64_t aMax, int64_t aDefault,
           std::initializer_list<const char*> aTexts = {});
  QvResult RefreshChromaStandardNames();
  // Through the channel's decoder; false after recording the failure in aResult.
  bool WriteDecoder(uint8_t aRegister, uint8_t aValue, QvResult& aResult) const;
  bool ReadDecoder(uint8_t aRegister, uint8_t& aValue, QvResult& aResult) const;
  QvResult WriteDefaults();
  // An extension whose decoder never came out of reset refuses to work with it.
  QvResult NotReady() const;

  QvVideoSourceExtensionInternal* mInternal;
};
