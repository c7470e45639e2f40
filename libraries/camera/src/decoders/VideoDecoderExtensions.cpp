// The video decoder modules' extensions, made at connection.
#include "VideoDecoderExtensions.h"

#include "QvGrabber.h"
#include "QvGrabberExtension.h"
#include "QvObject.h"
#include "QvVideoAnalogWindowingExtension.h"
#include "QvVideoFiltering7113Extension.h"
#include "QvVideoFiltering7115Extension.h"
#include "QvVideoGainExtension.h"
#include "QvVideoImageSettingsExtension.h"
#include "QvVideoSourceExtension.h"
#include "QvVideoStatusExtension.h"
#include "grabber/GrabberRegisters.h"

namespace gp = grabber_parameter;

void CreateVideoDecoderExtensions(QvGrabber& g, bool a7115,
                                  const std::function<void(std::unique_ptr<QvGrabberExtension>)>& aAdd) {
  // The source comes first so that its defaults reach the decoder before the others are made.
  const uint32_t lCount = g.GetParameterInt(gp::CHANNEL_COUNT);
  const uint32_t lFirstID = g.GetParameterInt(gp::SINGLE_MODE_CHANNEL_ID);
  const uint8_t lModel = a7115 ? 1 : 0;
  // Reset's result is not the connection's: a decoder that does not answer keeps its record.
  auto lAdd = [&aAdd](QvGrabberExtension* aExtension) {
    std::unique_ptr<QvGrabberExtension> lOwned(aExtension);
    lOwned->Reset();
    aAdd(std::move(lOwned));
  };
  for (uint32_t c = 0; c < lCount; ++c) {
    const uint16_t lChannel = uint16_t(c);
    const uint32_t lID = lFirstID + c;
    lAdd(QV_NEW QvVideoSourceExtension(g, lChannel, lID, lModel));
    lAdd(QV_NEW QvVideoGainExtension(g, lChannel, lID, lModel));
    if (a7115) lAdd(QV_NEW QvVideoAnalogWindowingExtension(g, lChannel, lID));
    lAdd(QV_NEW QvVideoImageSettingsExtension(g, lChannel, lID, lModel));
    if (a7115) {
      lAdd(QV_NEW QvVideoFiltering7115Extension(g, lChannel, lID));
    } else {
      lAdd(QV_NEW QvVideoFiltering7113Extension(g, lChannel, lID));
    }
    lAdd(QV_NEW QvVideoStatusExtension(g, lChannel, lID, lModel));
  }
}
