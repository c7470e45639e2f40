// What the video decoder extensions share: naming, the choice of decoder access, the attribute
// settings after each parameter, the messages, the older documents' vocabulary and their navigation.
#pragma once

#include <cstdint>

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
  KEY_COUNT = 45,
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

// From the grabber_extensions element two levels up, then video_decoder and the channel element
// whose id is aChannel; the document's result.
QvResult GotoChannel(QvXMLDocument& aDocument, uint32_t aElementKey, uint16_t aChannel);

}  // namespace decoder_frame
