// The video decoder extensions' common frame.
#include "VideoDecoderFrame.h"

#include <qvp/assert.h>

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <vector>

#include "grabber/GrabberRegisters.h"
#include "QvDevice.h"
#include "QvGrabber.h"
#include "QvXMLDocument.h"
#include "VideoDecoderAccess.h"
#include "XMLCursorKeeper.h"

namespace decoder_frame {

namespace {
// Indexed by the Key enumerators, so a new key needs its text at the same position: ID is 4 and
// finds "id". A surplus text does not compile, but a missing one leaves a null pointer at the end
// and two swapped texts go unnoticed.
const char* const kKeys[KEY_COUNT] = {
    "video_decoder",
    "channel",
    "channel_SAA7113",
    "channel_SAA7115",
    "id",
    "video_source",
    "automatic_field_detection",
    "field_selection",
    "horizontal_time_constant",
    "vertical_noise_reduction",
    "fast_colour_time_constant",
    "colour_detection_standard",
    "automatic_chroma_detection",
    "progressive_output_level",
    "progressive_ire_black_level",
    "automatic_gain_control",
    "static_gain_control",
    "static_gain_control1",
    "static_gain_control2",
    "automatic_chroma_gain_control",
    "chroma_gain",
    "brightness",
    "contrast",
    "saturation",
    "hue",
    "aperture_factor",
    "aperture_bandpass",
    "prefilter_active",
    "chroma_trap_bypass",
    "chrominance_bandwidth",
    "automatic_color_killer",
    "luma_filter",
    "chroma_trap_comb_filter_bypass",
    "luma_comb_filter",
    "chroma_comb_filter",
    "large_chroma_luma_bandwidth",
    "chroma_luma_bandwidth_adjust",
    "secam_color_killer_level",
    "pal_ntsc_color_killer_level",
    "hsync",
    "hsync_start",
    "hsync_stop",
    "Vsync",
    "vsync_start",
    "vsync_stop",
};

// The number of the device parameter that CreateDecoderAccess reads, followed by the mask of the
// bit it tests there.
constexpr uint32_t SUB_MODULE_ID = 2;
constexpr uint8_t SUB_MODULE_I2C = 0x02;
}  // namespace

// Built when the library is loaded, destroyed when it is unloaded.
const std::vector<QvString> kKeyTexts(std::begin(kKeys), std::end(kKeys));

// If the assertion lets a bad key through, the remainder still keeps the index inside the table:
// KEY_COUNT itself would give the first text, "video_decoder".
const QvString& KeyText(uint32_t aKey) {
  QV_ASSERT(aKey < KEY_COUNT);
  return kKeyTexts[aKey % KEY_COUNT];
}

QvString ExtensionName(const char* aBase, uint16_t aChannel) {
  char lName[128];
  // snprintf cuts an overlong base name to fit the buffer and still terminates it, in which case
  // the channel number at the end is what gets lost.
  snprintf(lName, sizeof(lName), "%s - Channel %u", aBase, unsigned(aChannel));
  return lName;
}

// Returns a new object that the caller owns; the interface's virtual destructor lets it be deleted
// through the base pointer.
VideoDecoderInterface* CreateDecoderAccess(QvGrabber& aGrabber) {
  uint8_t lSubModule = 0;
  // The result is not examined: if the read fails and leaves the variable at 0, the mailbox is
  // chosen.
  aGrabber.GetDevice().GetParameter(SUB_MODULE_ID, lSubModule);
  if ((lSubModule & SUB_MODULE_I2C) != 0) return new VideoDecoderI2C;
  return new VideoDecoderRegister;
}

uint8_t DecoderAddress(uint8_t aModel, uint32_t aChannelID) {
  QV_ASSERT(aChannelID < 4);
  // The masks keep both indexes inside the table even if the assertion does not stop a bad
  // channel. Model 1 with channel 2 gives 0x22; model 0 with channel 0 gives 0x25, as that row is
  // not in ascending order.
  return VideoDecoderInterface::sAddresses[aModel & 1][aChannelID & 3];
}

// Attributes absent from the mask are cleared, not left alone, so a caller must pass the full set:
// passing only the hidden bit also removes persistence.
void SetAttributes(QvParameterRepository& aRepository, uint32_t aID, uint32_t aAttributes) {
  aRepository.SetReadOnly(aID, (aAttributes & QV_PARAMETER_ATTRIBUTE_READ_ONLY) != 0);
  aRepository.SetHidden(aID, (aAttributes & QV_PARAMETER_ATTRIBUTE_HIDDEN) != 0);
  aRepository.SetVolatile(aID, (aAttributes & QV_PARAMETER_ATTRIBUTE_VOLATILE) != 0);
  aRepository.SetPersistent(aID, (aAttributes & QV_PARAMETER_ATTRIBUTE_PERSISTENT) != 0);
  aRepository.SetAdvanced(aID, (aAttributes & QV_PARAMETER_ATTRIBUTE_ADVANCED) != 0);
  aRepository.SetAttribute40(aID, (aAttributes & QV_PARAMETER_ATTRIBUTE_40) != 0);
  aRepository.SetMandatory(aID, (aAttributes & QV_PARAMETER_ATTRIBUTE_MANDATORY) != 0);
}

bool IsMaster(QvGrabber& aGrabber) {
  return aGrabber.GetDevice().GetParameterBool(device_parameter::DATA_SENDING_MODE_MASTER);
}

// The mode is read from the device at each call, so the answer follows a change between master and
// slave.
QvResult CheckMaster(const QvGrabberExtension& aExtension) {
  if (IsMaster(aExtension.GetGrabber())) return QV_RESULT_OK;
  return QV_FAIL(&aExtension, "Cannot configure video decoder as multi-target slave!", QV_RESULT_STATE_ERROR);
}

// errno is read here, so this must be called straight after the failed access, before another call
// can overwrite it. The recorded file and line are those of this function, not of the caller.
QvResult DecoderFailure(const QvErrorInterface& aObject, QvResult aResult) {
  return aObject.SetErrorInfo("Could not communicate with video decoder", aResult, __FILE__, __LINE__,
                              uint32_t(errno));
}

QvResult DeviceFailure(const QvErrorInterface& aObject, QvGrabber& aGrabber) {
  return aObject.SetErrorInfo(aGrabber.GetDevice());
}

QvGrabberExtension* Sibling(const QvGrabberExtension& aExtension, uint32_t aType, uint16_t aChannel) {
  QvGrabber& lGrabber = aExtension.GetGrabber();
  // Types lie 0x10 apart, so channel 2 of GAIN_TYPE is 0x32. A channel of 16 would run into the
  // next type: SOURCE_TYPE plus 16 is IMAGE_SETTINGS_TYPE.
  const uint32_t lID = aType + aChannel;
  return lGrabber.HasExtension(lID) ? lGrabber.GetExtension(lID) : nullptr;
}

// A channel without a source extension, or a source without this parameter, counts as not
// progressive, so callers need no check of their own.
bool SourceIsProgressive(const QvGrabberExtension& aExtension, uint16_t aChannel) {
  constexpr uint32_t kProgressiveMode = 1;  // the source's "Black and White Progressive Mode"
  const QvGrabberExtension* lSource = Sibling(aExtension, SOURCE_TYPE, aChannel);
  return lSource != nullptr && lSource->HasParameter(kProgressiveMode) &&
         lSource->GetParameterBool(kProgressiveMode);
}

namespace {
// Registration is open to the repository's derived classes only; the frame registers for the
// extensions through member pointers named in a derived class's scope, which the language allows.
struct Registration : public QvGrabberExtension {
  using AddInteger = QvResult (QvParameterRepository::*)(const QvString&, uint32_t, int64_t, int64_t,
                                                         uint32_t, int64_t);
  using SetText = QvResult (QvParameterRepository::*)(uint32_t, const QvString&);
  static void Add(QvParameterRepository& aRepository, uint32_t aID, const char* aName, uint32_t aType,
                  int64_t aMin, int64_t aMax, int64_t aDefault, uint32_t aAttributes,
                  std::initializer_list<const char*> aTexts, const char* aDescription) {
    // Naming the members through Registration satisfies the access rule, and the resulting
    // pointers have the base class's type, so they can be applied to any repository and not just
    // to a Registration.
    const AddInteger lAdd = &Registration::AddParameter;
    const SetText lAddText = &Registration::AddEnumParameterValue;
    const SetText lDescribe = &Registration::SetParameterDescription;
    (aRepository.*lAdd)(aName, aType, aMin, aMax, aID, aDefault);
    // Attributes, texts and description are addressed by the parameter's identifier, so the
    // parameter has to be registered before them.
    decoder_frame::SetAttributes(aRepository, aID, aAttributes);
    for (const char* lText : aTexts) (aRepository.*lAddText)(aID, lText);
    if (aDescription != nullptr) (aRepository.*lDescribe)(aID, aDescription);
  }
};
}  // namespace

// Keeps Registration private to this source while giving the extensions a plain function to call.
void AddDecoderParameter(QvParameterRepository& aRepository, uint32_t aID, const char* aName, uint32_t aType,
                         int64_t aMin, int64_t aMax, int64_t aDefault, uint32_t aAttributes,
                         std::initializer_list<const char*> aTexts, const char* aDescription) {
  Registration::Add(aRepository, aID, aName, aType, aMin, aMax, aDefault, aAttributes, aTexts, aDescription);
}

bool DecoderPort::Write(uint8_t aRegister, uint8_t aValue) {
  // After a failure nothing more is sent to the decoder, and the first error code stays in mResult
  // for Result() to return. There is no way to clear it, so a new sequence needs a new port.
  if (mResult != QV_RESULT_OK) return false;
  mResult = mDecoder.Write(mGrabber, mAddress, aRegister, aValue);
  if (mResult == QV_RESULT_OK) return true;
  DecoderFailure(mOwner, mResult);
  return false;
}

bool DecoderPort::Read(uint8_t aRegister, uint8_t& aValue) {
  // A skipped read leaves aValue untouched, so the caller must test the return value before using
  // it.
  if (mResult != QV_RESULT_OK) return false;
  mResult = mDecoder.Read(mGrabber, mAddress, aRegister, aValue);
  if (mResult == QV_RESULT_OK) return true;
  DecoderFailure(mOwner, mResult);
  return false;
}

QvResult LoadChannelValues(QvParameterRepository& aExtension, QvXMLDocument& aDocument, uint32_t aElementKey,
                           uint16_t aChannel, std::initializer_list<XmlValue> aValues) {
  // Must be made before GotoChannel moves the cursor, because it is what restores the position on
  // each of the returns below.
  XMLCursorKeeper lKeeper(aDocument);
  if (GotoChannel(aDocument, aElementKey, aChannel) != QV_RESULT_OK)
    return aExtension.SetErrorInfo(aDocument);
  for (const XmlValue& lValue : aValues) {
    int64_t lNumber = 0;
    if (lValue.mBool) {
      bool lFlag = false;
      if (aDocument.GetValue(KeyText(lValue.mKey), lFlag) != QV_RESULT_OK)
        return aExtension.SetErrorInfo(aDocument);
      // Flags are turned into 0 or 1 so that both kinds of value go through the same SetParameter
      // call.
      lNumber = lFlag ? 1 : 0;
    } else if (aDocument.GetValue(KeyText(lValue.mKey), lNumber) != QV_RESULT_OK) {
      return aExtension.SetErrorInfo(aDocument);
    }
    if (aExtension.SetParameter(lValue.mID, lNumber) != QV_RESULT_OK) return aExtension.GetErrorInfo(nullptr);
  }
  return QV_RESULT_OK;
}

// Moves the cursor step by step and stops at the first failure, leaving it wherever it got to;
// restoring it is the caller's job, as LoadChannelValues does with its keeper.
QvResult GotoChannel(QvXMLDocument& aDocument, uint32_t aElementKey, uint16_t aChannel) {
  char lID[16];
  // The id is matched as decimal text, so channel 2 looks for "2". The largest 16-bit channel has
  // five digits and fits easily.
  snprintf(lID, sizeof(lID), "%u", unsigned(aChannel));
  QvResult lResult = aDocument.GotoParentElement();
  if (lResult == QV_RESULT_OK) lResult = aDocument.GotoParentElement();
  if (lResult == QV_RESULT_OK) lResult = aDocument.GotoElement(KeyText(VIDEO_DECODER));
  if (lResult == QV_RESULT_OK) lResult = aDocument.GotoElement(KeyText(aElementKey), KeyText(ID), lID);
  return lResult;
}

}  // namespace decoder_frame
