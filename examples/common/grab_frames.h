// What the grabbing examples share: the names of the frame files, the raw frame writer and the tally
// of the frames it could not write, and the loop of single grabs with its summary, which follows the
// kit's loop of a time without images (QvStreamLoop.h) and ends with Ctrl-C (interruption.h).
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "QvImageBuffer.h"
#include "QvResult.h"
#include "interruption.h"
#include "program_stream.h"

namespace grab_frames {

// aFolder/frame_0000.EXT, frame_0001.EXT, ...
inline std::string FrameName(const std::string& aFolder, uint32_t aIndex, const char* aExtension) {
  char lName[32];
  std::snprintf(lName, sizeof(lName), "/frame_%04u.%s", aIndex, aExtension);
  return aFolder + lName;
}

// "1 failed grab", "2 failed grabs".
inline std::string Counted(uint32_t aCount, const char* aOne, const char* aMany) {
  return std::to_string(aCount) + " " + (aCount == 1 ? aOne : aMany);
}

// The frame files that could not be written. The first failure of a reason is said as it happens,
// "<program>: cannot write <file>: <reason>"; the same reason for the frames after it is counted, and
// said once with its count when another reason comes or the loop ends, so that a full disk gives two
// lines rather than one a frame.
class Unsaved {
 public:
  explicit Unsaved(const char* aProgram) : mProgram(aProgram) {}
  Unsaved(const Unsaved&) = delete;
  Unsaved& operator=(const Unsaved&) = delete;

  // aName could not be written: the kit said aResult, and aError is errno right after the kit's call.
  void Add(const std::string& aName, QvResult aResult, int aError) {
    ++mCount;
    const std::string lReason = Reason(aName, aResult, aError);
    if (mCount > 1 && lReason == mReason) {
      ++mRepeats;
      return;
    }
    SayRepeats();
    mReason = lReason;
    std::fprintf(stderr, "%s: cannot write %s: %s\n", mProgram, aName.c_str(), lReason.c_str());
  }

  // The frames that failed again for the reason said last, with their count.
  void SayRepeats() {
    if (mRepeats > 0)
      std::fprintf(stderr, "%s: %u more frames not written: %s\n", mProgram, mRepeats, mReason.c_str());
    mRepeats = 0;
  }

  uint32_t Count() const { return mCount; }

 private:
  // The system's reason when the file could not be made or written, else the kit's result. A link by
  // the frame's name and anything but a regular file are refused by the kit, never written through.
  static std::string Reason(const std::string& aName, QvResult aResult, int aError) {
    if (aError == 0 || (aResult != QV_RESULT_CANNOT_OPEN_FILE && aResult != QV_RESULT_FILE_ERROR))
      return OstrelStatusMessage(aResult);
    struct stat lStatus = {};
    const bool lThere = lstat(aName.c_str(), &lStatus) == 0;
    if (lThere && aError == ELOOP && S_ISLNK(lStatus.st_mode))
      return "it is a symbolic link, which is not written through";
    if (lThere && aError == EINVAL && !S_ISREG(lStatus.st_mode)) return "it is not a regular file";
    return std::strerror(aError);
  }

  const char* mProgram;
  uint32_t mCount = 0;
  uint32_t mRepeats = 0;
  std::string mReason;
};

// The frame's bytes as aFolder/frame_NNNN.raw; false, told to aUnsaved, when it cannot be written.
inline bool SaveRaw(Unsaved& aUnsaved, const std::string& aFolder, uint32_t aIndex, const void* aData,
                    uint32_t aSize) {
  const std::string lName = FrameName(aFolder, aIndex, "raw");
  errno = 0;
  const QvResult lResult = QvImageBuffer::SaveRaw(QvString(lName.c_str()), aData, aSize);
  if (lResult == QV_RESULT_OK) return true;
  aUnsaved.Add(lName, lResult, errno);
  return false;
}

// How one single grab of a loop went.
struct Frame {
  QvResult mGrab = QV_RESULT_OK;  // the grab's result
  std::string mFailure;           // the kit's words for a failed grab
  bool mGood = false;             // a whole image, written where the program was asked to
};

// aFrames single grabs, aFrame(i) telling how each went, by the kit's loop of a time without images
// (aLoop, made with aEachImage: each grab asks for one image, so it looks a few times a second whether
// another program took the stream, and no grab is made while it has it). The loop ends early when the
// stream is over or Ctrl-C came (interruption::Catch); the stream is let go as it ends when the word in
// force is this program's. Then "<program>: G of N frames good", with the failed grabs, the images lost
// on the way, the frames not grabbed, those not saved and a time without images that reached the
// request time-out after it when there are any, and "interrupted". The exit status: 0 when every frame
// was good and no time without images reached the request time-out, interruption::STATUS (130) after
// Ctrl-C, 1 otherwise. aAbort ends the grab under way: Ctrl-C ends it at once, so that the run ends
// within a look's tries rather than after a paused device's grab waited out its request time-out.
template <class Grab>
int GrabEach(const char* aProgram, uint32_t aFrames, qv_stream_rule::StreamLoop& aLoop, Unsaved& aUnsaved,
             Grab&& aFrame, const std::function<void()>& aAbort) {
  // Ctrl-C comes as a flag: a grab under way is ended by this watch, until the loop is over.
  std::mutex lWatchMutex;
  std::condition_variable lWatchWake;
  bool lLoopOver = false;
  std::thread lWatch([&] {
    std::unique_lock<std::mutex> lLock(lWatchMutex);
    while (!lLoopOver) {
      if (interruption::Requested()) aAbort();
      lWatchWake.wait_for(lLock, std::chrono::milliseconds(50));
    }
  });
  aLoop.Starting();
  uint32_t lGood = 0, lGrabbed = 0;
  while (lGrabbed < aFrames && !interruption::Requested()) {
    if (aLoop.Poll() == qv_stream_rule::Next::kOver) break;
    if (!aLoop.MayAsk()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    aLoop.Grabbing(true);
    const Frame lFrame = aFrame(lGrabbed);
    // A grab the loop ended, as its image would not come (another program took the stream, or it was
    // let go), is grabbed again when the rule allows; one that Ctrl-C ended is not counted.
    if (aLoop.Grabbing(false) && lFrame.mGrab == QV_RESULT_ABORTED) continue;
    if (interruption::Requested() && lFrame.mGrab == QV_RESULT_ABORTED) break;
    if (lFrame.mGrab == QV_RESULT_ABORTED) {
      // Ended by the link, not by the loop nor Ctrl-C (the device's port unreachable: a device that
      // restarts): no frame spent, grabbed again once a later look has ended. The rule counts a failed
      // grab only once a request time-out has passed without an image.
      aLoop.Failed(lFrame.mGrab, lFrame.mFailure);
      continue;
    }
    ++lGrabbed;
    lGood += lFrame.mGood ? 1 : 0;
    if (lFrame.mGrab == QV_RESULT_OK) {
      aLoop.Image();
      continue;
    }
    aLoop.Failed(lFrame.mGrab, lFrame.mFailure);
    // A grab that failed at once is not made again at once: the rule counts one a request time-out.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  {
    std::lock_guard<std::mutex> lLock(lWatchMutex);
    lLoopOver = true;
  }
  lWatchWake.notify_all();
  lWatch.join();
  // What the last grabs' time without images was, without waiting for a look.
  if (!interruption::Requested()) aLoop.Poll();
  aLoop.End();
  aUnsaved.SayRepeats();
  std::string lMore;
  if (aLoop.FailedCount() > 0) lMore += "; " + Counted(aLoop.FailedCount(), "failed grab", "failed grabs");
  if (aLoop.LostCount() > 0) lMore += "; " + Counted(aLoop.LostCount(), "image lost", "images lost");
  if (lGrabbed < aFrames) lMore += "; " + std::to_string(aFrames - lGrabbed) + " not grabbed";
  if (aUnsaved.Count() > 0) lMore += "; " + Counted(aUnsaved.Count(), "frame not saved", "frames not saved");
  lMore += aLoop.Summary();
  if (interruption::Requested()) lMore += "; interrupted";
  std::printf("%s: %u of %u frames good%s\n", aProgram, lGood, aFrames, lMore.c_str());
  std::fflush(stdout);
  if (interruption::Requested()) return interruption::STATUS;
  return lGood == aFrames && !aLoop.Failed() ? 0 : 1;
}

}  // namespace grab_frames
