// What the video decoder extensions share: naming, the choice of decoder access, the attribute
// settings after each parameter, the messages, the older documents' vocabulary and their navigation.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "QvGrabberExtension.h"
#include "QvString.h"

class QvGrabber;
class QvXMLDocument;
class QvParameterRepository;
class VideoDecoderInterface;

namespace decoder_frame {

// Models of the decoder chips.
enum : uint8_t { SAA7113 = 0, SAA7115 = 1 };

// The older documents' vocabulary, in the order of the list (element names; id is an attribute).
enum Key : uint32_t {
  VIDEO_DECODER,
  CHANNEL,
  CHANNEL_SAA7113,
  CHANNEL_SAA7115,
  ID,
  VIDEO_SOURCE,
  AUTOMATIC_FIELD_DETECTION,
  FIELD_SELECTION,
  HORIZONTAL_TIME_CONSTANT,
  VERTICAL_NOISE_REDUCTION,
  FAST_COLOUR_TIME_CONSTANT,
  COLOUR_DETECTION_STANDARD,
  AUTOMATIC_CHROMA_DETECTION,
  PROGRESSIVE_OUTPUT_LEVEL,
  PROGRESSIVE_IRE_BLACK_LEVEL,
  AUTOMATIC_GAIN_CONTROL,
  STATIC_GAIN_CONTROL,
  STATIC_GAIN_CONTROL1,
  STATIC_GAIN_CONTROL2,
  AUTOMATIC_CHROMA_GAIN_CONTROL,
  CHROMA_GAIN,
  BRIGHTNESS,
  CONTRAST,
  SATURATION,
  HUE,
  APERTURE_FACTOR,
  APERTURE_BANDPASS,
  PREFILTER_ACTIVE,
  CHROMA_TRAP_BYPASS,
  CHROMINANCE_BANDWIDTH,
  AUTOMATIC_COLOR_KILLER,
  LUMA_FILTER,
  CHROMA_TRAP_COMB_FILTER_BYPASS,
  LUMA_COMB_FILTER,
  CHROMA_COMB_FILTER,
  LARGE_CHROMA_LUMA_BANDWIDTH,
  CHROMA_LUMA_BANDWIDTH_ADJUST,
  SECAM_COLOR_KILLER_LEVEL,
  PAL_NTSC_COLOR_KILLER_LEVEL,
  HSYNC,
  HSYNC_START,
  HSYNC_STOP,
  VSYNC,
  VSYNC_START,
  VSYNC_STOP,
  KEY_COUNT,
};
QV_EXPORT const QvString& KeyText(uint32_t aKey);

// "<base> - Channel <channel>".
QvString ExtensionName(const char* aBase, uint16_t aChannel);
// The device's "Sub Module ID" bit 1 chooses the I2C port; otherwise the controller's mailbox.
VideoDecoderInterface* CreateDecoderAccess(QvGrabber& aGrabber);
uint8_t DecoderAddress(uint8_t aModel, uint32_t aChannelID);

// The seven attributes, each set or cleared explicitly in their fixed order.
void SetAttributes(QvParameterRepository& aRepository, uint32_t aID, uint32_t aAttributes);

// 28 "Cannot configure video decoder as multi-target slave!" on a slave, else 0.
QvResult CheckMaster(const QvGrabberExtension& aExtension);
bool IsMaster(QvGrabber& aGrabber);
// Records "Could not communicate with video decoder" with aResult and the system error.
QvResult DecoderFailure(const QvErrorInterface& aObject, QvResult aResult);
// Copies the device's record and returns its code.
QvResult DeviceFailure(const QvErrorInterface& aObject, QvGrabber& aGrabber);

// Identifiers of the extension types; an extension's identifier is its type plus its channel.
enum Type : uint32_t {
  SOURCE_TYPE = 0x10,
  IMAGE_SETTINGS_TYPE = 0x20,
  GAIN_TYPE = 0x30,
  FILTERING_7115_TYPE = 0x40,
  FILTERING_7113_TYPE = 0x50,
  WINDOWING_TYPE = 0x60,
  STATUS_TYPE = 0x70,
};
// The channel's extension of that type on the extension's grabber, or null.
QvGrabberExtension* Sibling(const QvGrabberExtension& aExtension, uint32_t aType, uint16_t aChannel);
// Whether the channel's source extension runs black-and-white progressive mode.
bool SourceIsProgressive(const QvGrabberExtension& aExtension, uint16_t aChannel);

// Registers one parameter, sets its seven attributes, then its texts and description.
void AddDecoderParameter(QvParameterRepository& aRepository, uint32_t aID, const char* aName, uint32_t aType,
                         int64_t aMin, int64_t aMax, int64_t aDefault,
                         uint32_t aAttributes = QV_PARAMETER_ATTRIBUTE_PERSISTENT,
                         std::initializer_list<const char*> aTexts = {}, const char* aDescription = nullptr);

// One extension's way to its channel's decoder: the first failed access is recorded on the extension
// and kept, so that a sequence of accesses reads as one condition.
class DecoderPort {
 public:
  DecoderPort(const QvErrorInterface& aOwner, QvGrabber& aGrabber, VideoDecoderInterface& aDecoder,
              uint8_t aAddress)
      : mOwner(aOwner), mGrabber(aGrabber), mDecoder(aDecoder), mAddress(aAddress) {}
  bool Write(uint8_t aRegister, uint8_t aValue);
  bool Read(uint8_t aRegister, uint8_t& aValue);
  QvResult Result() const { return mResult; }

 private:
  const QvErrorInterface& mOwner;
  QvGrabber& mGrabber;
  VideoDecoderInterface& mDecoder;
  uint8_t mAddress;
  QvResult mResult = QV_RESULT_OK;
};

// One value of an older document: the element's key, the parameter it goes to and whether it is read
// as a bool (else as a 64-bit integer).
struct XmlValue {
  uint32_t mKey;
  uint32_t mID;
  bool mBool;
};
// Reads the values from the channel's element in order and stores each with SetParameter; the
// document's cursor is put back. A missing element gives the document's record and code, a refused
// value the extension's; the values stored before stay.
QvResult LoadChannelValues(QvParameterRepository& aExtension, QvXMLDocument& aDocument, uint32_t aElementKey,
                           uint16_t aChannel, std::initializer_list<XmlValue> aValues);

// From the grabber_extensions element two levels up, then video_decoder and the channel element
// whose id is aChannel; the document's result.
QvResult GotoChannel(QvXMLDocument& aDocument, uint32_t aElementKey, uint16_t aChannel);

}  // namespace decoder_frame
