// How a program that takes a device's images one after another tells a lost image from a device that
// stopped answering, after a grab or reception that brought no image. Whatever the network did to one
// image (packets lost or mangled, a stray datagram past its end, a restart under way) costs that image
// only; any other failure lost the image when the device still answers a register read, else the device
// is gone. The device is asked once: the link's own tries and answer time-out give a device that
// restarts its moment, and a silent device is named within seconds rather than asked again and again
// while the program says nothing. Failures in a row that leave the
// device answering (images that never fit, a stream that never starts) end the stream too, after
// IN_A_ROW of them, rather than being counted for ever.
#pragma once

#include <cstdint>

#include "QvDevice.h"
#include "QvResult.h"

namespace qv_stream_failures {

// Failed grabs in a row, none of them bringing an image, after which the stream is over.
inline constexpr uint32_t IN_A_ROW = 10;
// Register reads a failure may take to tell a device that restarts from one that is gone (each with
// the link's tries and answer time-out).
inline constexpr uint32_t QUESTIONS = 1;

// A failure that cost one image and says nothing of the device.
inline bool CostsOneImage(QvResult aResult) {
  switch (aResult) {
    case QV_RESULT_MISSING_PACKETS:
    case QV_RESULT_CORRUPTED_IMAGE:
    case QV_RESULT_IMAGE_ERROR:
    case QV_RESULT_NO_AVAILABLE_DATA:
    case QV_RESULT_BUFFER_TOO_SMALL:
    case QV_RESULT_DEVICE_RESET:
      return true;
    default:
      return false;
  }
}

// Whether the device still answers after a failure with aResult: aAnswers() asks it once (true when it
// answered). A device no longer connected does not; one whose failure cost an image only is not asked.
template <class Answers>
bool StillAnswers(QvResult aResult, Answers&& aAnswers) {
  if (aResult == QV_RESULT_NOT_CONNECTED) return false;
  if (CostsOneImage(aResult)) return true;
  for (uint32_t lAsked = 0; lAsked < QUESTIONS; ++lAsked)
    if (aAnswers()) return true;
  return false;
}

// One question to a device: does it answer a read of register 0?
inline bool Answers(QvDevice& aDevice) {
  uint32_t lValue = 0;
  return aDevice.ReadRegisters(uint32_t(0), &lValue, 1, 0) == QV_RESULT_OK;
}

}  // namespace qv_stream_failures
