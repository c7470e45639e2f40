// What the grabbing examples share: the names of the frame files, the raw frame writer, and the loop of
// single grabs with its summary.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "QvImageBuffer.h"
#include "QvProgramOptions.h"
#include "QvResult.h"

namespace grab_frames {

// aFolder/frame_0000.EXT, frame_0001.EXT, ...
inline std::string FrameName(const std::string& aFolder, uint32_t aIndex, const char* aExtension) {
  char lName[32];
  std::snprintf(lName, sizeof(lName), "/frame_%04u.%s", aIndex, aExtension);
  return aFolder + lName;
}

// "<program>: cannot write <file>: <reason>" for a frame file the kit could not write with aResult; the
// reason is the system's (aError, errno right after the kit's call) when the file did not open or a
// write failed, else the kit's result.
inline void SayUnwritten(const char* aProgram, const std::string& aName, QvResult aResult, int aError) {
  const bool lSystem =
      aError != 0 && (aResult == QV_RESULT_CANNOT_OPEN_FILE || aResult == QV_RESULT_FILE_ERROR);
  std::string lText = qv_program_options::CannotWrite(aName, lSystem ? aError : 0);
  if (!lSystem) lText += std::string(": ") + OstrelStatusMessage(aResult);
  std::fprintf(stderr, "%s: %s\n", aProgram, lText.c_str());
}

// The frame's bytes as aFolder/frame_NNNN.raw; false, said on stderr, when it cannot be written.
inline bool SaveRaw(const char* aProgram, const std::string& aFolder, uint32_t aIndex, const void* aData,
                    uint32_t aSize) {
  const std::string lName = FrameName(aFolder, aIndex, "raw");
  errno = 0;
  const QvResult lResult = QvImageBuffer::SaveRaw(QvString(lName.c_str()), aData, aSize);
  if (lResult == QV_RESULT_OK) return true;
  SayUnwritten(aProgram, lName, lResult, errno);
  return false;
}

// aFrames single grabs, aFrame(i) true for a good one, then "<program>: G of N frames good". The exit
// status: 0 when every frame was good, 1 otherwise.
template <class Frame>
int GrabEach(const char* aProgram, uint32_t aFrames, Frame&& aFrame) {
  uint32_t lGood = 0;
  for (uint32_t i = 0; i < aFrames; ++i) lGood += aFrame(i) ? 1 : 0;
  std::printf("%s: %u of %u frames good\n", aProgram, lGood, aFrames);
  return lGood == aFrames ? 0 : 1;
}

}  // namespace grab_frames
