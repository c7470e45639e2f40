// qv-grab: connects a grabber to one device by its IPv4 address, shapes an image buffer after the
// grabber's window, decimation and depth, and grabs: continuously by default (a grabbing thread fills
// the buffer, the frames are read from it) or with one single grab per frame (--single). Frames can be
// written as raw or bitmap files. With --camera a camera of the registry is made for the grabber: it
// takes the grabber's window, shapes the buffer and writes its settings to the device. Written the way a
// program using the kit would: only the public classes of the communication and camera libraries.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "QvChannel.h"
#include "QvCommandLine.h"
#include "QvDevice.h"
#include "DriverSharedMemory.h"
#include "QvCameraInterface.h"
#include "QvCameraRegistry.h"
#include "QvGrabber.h"
#include "QvImageBuffer.h"
#include "QvPerfMonitor.h"
#include "QvPixelTypeID.h"
#include "QvResult.h"
#include "QvGrabberStream.h"
#include "QvStreamLoop.h"
#include "example_program.h"
#include "grab_frames.h"
#include "interruption.h"
#include "program_stream.h"

namespace {

using example_program::Failure;
using example_program::IsDeviceAddress;
using example_program::IsFolder;
using grab_frames::FrameName;
using qv_command_line::ParseNumber;
using qv_command_line::ParsePixelType;
using qv_command_line::ParseSize;

const char kUsage[] =
    "usage: qv-grab --address A.B.C.D [--channel C] [--frames N | --seconds S] [--single] [--raw DIR]\n"
    "               [--bmp DIR] [--camera NAME]\n"
    "  --address A.B.C.D  the device's IPv4 address\n"
    "  --channel C        the device's data channel, 0 to 3 (default 0)\n"
    "  --frames N         how many frames to grab continuously, 1 to 1000000 (default 10); a summary\n"
    "  --seconds S        grab continuously for S seconds, 1 to 3600, a line a second and a summary\n"
    "  --single           one single grab per frame instead, a line per frame grabbed and a summary\n"
    "  --raw DIR          write each frame's bytes as DIR/frame_0000.raw, frame_0001.raw, ...\n"
    "  --bmp DIR          write each frame as a grayscale bitmap DIR/frame_0000.bmp, ...\n"
    "  --camera NAME      make this camera of the registry for the grabber (\"Standard CameraLink Camera\", "
    "...);\n"
    "                     one that talks over the device's serial link must answer there\n"
    "  --help, --version  this text; the program's and the kit's version\n"
    "a time without images follows the kit's rule (docs/programs.md): a stream another program took is\n"
    "left to it and asked for again once that one let it go; ten failed grabs in a row end the run\n"
    "exit status: 0 when every frame was good and saved and no time without images lasted a request's\n"
    "time-out, 1 when a grab failed, a frame was not saved, images stopped that long or the grabbing\n"
    "ended early (the summary says which), 2 for bad arguments, 130 when Ctrl-C or a termination\n"
    "request ended the grabbing (the summary is said, the frames written stay whole)\n";

const qv_program_options::Program kProgram{"qv-grab",
                                           kUsage,
                                           {{"address", true, 0, 1, "A.B.C.D, a device's IPv4 address"},
                                            {"channel", true, 0, 1, "0 to 3"},
                                            {"frames", true, 0, 1, "1 to 1000000"},
                                            {"seconds", true, 0, 1, "1 to 3600"},
                                            {"single", false},
                                            {"raw", true, 0, 1, "a folder, made when missing"},
                                            {"bmp", true, 0, 1, "a folder, made when missing"},
                                            {"camera", true, 0, 1, "a camera's name"}}};

constexpr uint32_t kFramesMax = 1000000;
constexpr uint32_t kChannelMax = 3;

struct Arguments {
  std::string mAddress;
  uint32_t mChannel = 0;
  uint32_t mFrames = 10;
  uint32_t mSeconds = 0;
  bool mSingle = false;
  std::string mRaw;
  std::string mBitmap;
  std::string mCamera;
};

// false with a message on stderr for anything it cannot take.
bool ParseArguments(const qv_program_options::Arguments& aGiven, Arguments& a) {
  bool lFrames = false;
  for (const qv_program_options::Given& lGiven : aGiven.mOptions) {
    const std::string& lOption = lGiven.mName;
    if (lOption == "--single") {
      a.mSingle = true;
      continue;
    }
    const char* lValue = lGiven.mValue.c_str();
    bool lGood = true;
    if (lOption == "--address") {
      lGood = IsDeviceAddress(lValue);
      a.mAddress = lValue;
    } else if (lOption == "--channel") {
      lGood = ParseNumber(lValue, 0u, kChannelMax, &a.mChannel);
    } else if (lOption == "--frames") {
      lGood = ParseNumber(lValue, 1u, kFramesMax, &a.mFrames);
      lFrames = true;
    } else if (lOption == "--seconds") {
      lGood = ParseNumber(lValue, 1u, 3600u, &a.mSeconds);
    } else if (lOption == "--raw" || lOption == "--bmp") {
      // A folder that is not there yet is made when grabbing starts.
      lGood = *lValue != '\0' && (IsFolder(lValue) || access(lValue, F_OK) != 0);
      (lOption == "--raw" ? a.mRaw : a.mBitmap) = lValue;
    } else if (lOption == "--camera") {
      lGood = *lValue != '\0';
      a.mCamera = lValue;
    } else {
      fprintf(stderr, "qv-grab: unknown option %s\n", lOption.c_str());
      return false;
    }
    if (!lGood) return qv_program_options::SayInvalidValue(kProgram, lGiven);
  }
  if (a.mAddress.empty()) {
    fprintf(stderr, "qv-grab: --address is needed\n");
    return false;
  }
  if (lFrames && a.mSeconds != 0) {
    fprintf(stderr, "qv-grab: --frames and --seconds are alternatives: give one of them\n");
    return false;
  }
  if (a.mSingle && a.mSeconds != 0) {
    fprintf(stderr, "qv-grab: --seconds goes with continuous grabbing, not --single\n");
    return false;
  }
  return true;
}

// The grayscale type of a pixel depth of 8 to 16 bits; 0 for any other.
PixelTypeID GrayscaleOf(uint16_t aDepth) {
  switch (aDepth) {
    case 8:
      return GRAYSCALE_8;
    case 10:
      return GRAYSCALE_10;
    case 12:
      return GRAYSCALE_12;
    case 14:
      return GRAYSCALE_14;
    case 16:
      return GRAYSCALE_16;
    default:
      return 0;
  }
}

uint32_t CeilDiv(uint32_t aValue, uint32_t aDivisor) {
  return (aValue + aDivisor - 1) / (aDivisor == 0 ? 1 : aDivisor);
}

class Continuous;

class Grabbing {
 public:
  Grabbing(const Arguments& aArguments, QvGrabber& aGrabber, QvImageBuffer& aImages, PixelTypeID aType)
      : mArguments(aArguments), mGrabber(aGrabber), mImages(aImages), mType(aType) {}

  // One frame: the grab, its files and its line. A grab that failed has no line of its own: the rule
  // of a time without images says what the table of docs/programs.md says (nothing before the request
  // time-out, a line a failed grab after it), and the summary counts it, as in the other programs.
  grab_frames::Frame Frame(uint32_t aIndex) {
    const QvChannel lChannel(0, QvString());
    grab_frames::Frame lFrame;
    QvPerfMonitor& lMonitor = mGrabber.GetPerformanceMonitor(lChannel);
    const uint32_t lLostBefore = lMonitor.GetLostPacketCount();
    lFrame.mGrab = mGrabber.Grab(lChannel, mImages, 0);
    if (lFrame.mGrab != QV_RESULT_OK) {
      lFrame.mFailure = Failure(mGrabber, lFrame.mGrab);
      // A grab whose image lost packets on the way lost that image; the device sends.
      if (lFrame.mGrab == QV_RESULT_TIMEOUT && lMonitor.GetLostPacketCount() > lLostBefore)
        lFrame.mGrab = QV_RESULT_MISSING_PACKETS;
      return lFrame;
    }
    void* lData = nullptr;
    uint32_t lSize = 0;
    const QvResult lRead = mImages.LockForRead(&lData, &lSize, QvBuffer::FLAG_NO_WAIT);
    if (lRead != QV_RESULT_OK) {
      printf("frame %u: not readable: %s\n", aIndex, Failure(mImages, lRead).c_str());
      return lFrame;
    }
    const uint8_t* b = static_cast<const uint8_t*>(lData);
    const uint32_t lCounter =
        lSize >= 4 ? (uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24) : 0;
    lFrame.mGood = Save(aIndex, lData, lSize);
    mImages.SignalReadEnd();
    printf("frame %u: %u bytes, counter %u%s\n", aIndex, lSize, lCounter, lFrame.mGood ? "" : ", not saved");
    fflush(stdout);
    return lFrame;
  }

  grab_frames::Unsaved& Unsaved() { return mUnsaved; }

 private:
  friend class Continuous;
  bool Save(uint32_t aIndex, const void* aData, uint32_t aSize) {
    if (!mArguments.mRaw.empty() && !grab_frames::SaveRaw(mUnsaved, mArguments.mRaw, aIndex, aData, aSize))
      return false;
    if (!mArguments.mBitmap.empty()) {
      const std::string lName = FrameName(mArguments.mBitmap, aIndex, "bmp");
      errno = 0;
      const QvResult lResult = QvImageBuffer::SaveBitmap(QvString(lName.c_str()), aData, aSize,
                                                         mImages.GetSizeX(), mImages.GetSizeY(), mType, 0);
      if (lResult != QV_RESULT_OK) {
        mUnsaved.Add(lName, lResult, errno);
        return false;
      }
    }
    return true;
  }

  const Arguments& mArguments;
  QvGrabber& mGrabber;
  QvImageBuffer& mImages;
  PixelTypeID mType;
  grab_frames::Unsaved mUnsaved{"qv-grab"};
};

// Continuous grabbing: the grabber's thread fills the buffer, this one reads the frames as they come,
// a line a second and a summary: frames, frame rate, lost and resent packets, failed grabs. A time
// without images follows the kit's loop (QvStreamLoop.h): the loop ends once the stream is over, the
// stream is left to a program that took it and asked for again once it was let go, and Ctrl-C ends it.
class Continuous {
 public:
  Continuous(const Arguments& aArguments, QvGrabber& aGrabber, QvImageBuffer& aImages, Grabbing& aFiles,
             qv_stream_rule::StreamLoop& aLoop)
      : mArguments(aArguments), mGrabber(aGrabber), mImages(aImages), mFiles(aFiles), mLoop(aLoop) {}

  // The process's exit status.
  int Run() {
    using Clock = std::chrono::steady_clock;
    const QvChannel lChannel(0, QvString());
    // Room for a second of frames: the reader may lag behind now and then.
    mImages.SetQueueSize(64);
    QvPerfMonitor& lMonitor = mGrabber.GetPerformanceMonitor(lChannel);
    uint32_t lFailed = lMonitor.GetBadImageCount();
    uint32_t lLostPackets = lMonitor.GetLostPacketCount();
    mLoop.Starting();
    const QvResult lStart = mGrabber.StartGrabbing(lChannel, mImages, 0);
    if (lStart != QV_RESULT_OK) {
      fprintf(stderr, "qv-grab: grabbing did not start: %s\n", Failure(mGrabber, lStart).c_str());
      return 1;
    }
    const Clock::time_point lBegin = Clock::now();
    Clock::time_point lLineStart = lBegin;
    uint32_t lSecond = 0;
    uint32_t lLineFrames = 0, lLineLost = 0, lLineResent = 0;
    // The line of the second that ended: every frame is in a line, the last second's too.
    const auto lLine = [&](Clock::time_point aNow) {
      const double lElapsed = std::chrono::duration<double>(aNow - lLineStart).count();
      printf("qv-grab: %3u s  %5u frames  %6.1f fps  lost packets %u  resent packets %u\n", ++lSecond,
             lLineFrames, lElapsed > 0 ? lLineFrames / lElapsed : 0.0, lLineLost, lLineResent);
      fflush(stdout);
      lLineStart = aNow;
      lLineFrames = lLineLost = lLineResent = 0;
    };
    while (!interruption::Requested()) {
      const Clock::time_point lNow = Clock::now();
      // The lines come at whole seconds of the run, whatever held the loop.
      if (mArguments.mSeconds != 0 && lSecond < mArguments.mSeconds &&
          lNow - lBegin >= std::chrono::seconds(lSecond + 1))
        lLine(lNow);
      if (mArguments.mSeconds != 0 ? lNow - lBegin >= std::chrono::seconds(mArguments.mSeconds)
                                   : mFrames >= mArguments.mFrames)
        break;
      if (const uint32_t lFailedNow = lMonitor.GetBadImageCount(); lFailedNow > lFailed) {
        QvResult lResult = mGrabber.GetErrorInfo(nullptr);
        // Images whose packets were lost on the way were lost; the device sends.
        if (lResult == QV_RESULT_TIMEOUT && lMonitor.GetLostPacketCount() > lLostPackets)
          lResult = QV_RESULT_MISSING_PACKETS;
        mLoop.Failed(lResult, Failure(mGrabber, lResult), lFailedNow - lFailed);
        lFailed = lFailedNow;
        lLostPackets = lMonitor.GetLostPacketCount();
      }
      if (mLoop.Poll() == qv_stream_rule::Next::kOver) break;
      // A start (the loop's ask) counts the channel's images afresh.
      lFailed = std::min(lFailed, lMonitor.GetBadImageCount());
      if (mImages.GetQueueItemCount() == 0) {
        // Nothing ready: the program has nothing else to do meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      void* lData = nullptr;
      void* lID = nullptr;
      uint32_t lSize = 0;
      if (mImages.LockForRead(&lData, &lSize, &lID, QvBuffer::FLAG_NO_WAIT) != QV_RESULT_OK) continue;
      // The baseline moves only with what was counted (an image read, a failure told): the engine adds
      // an image's lost packets a moment before it counts the image bad, and a baseline taken between
      // the two would tell that image's loss as a failed grab.
      lLostPackets = lMonitor.GetLostPacketCount();
      const DriverSharedMemory* lRecord = mImages.GetSharedMemory(lID);
      const uint32_t lLost = lRecord != nullptr ? lRecord->LostPacketCount : 0;
      const uint32_t lResent = lRecord != nullptr ? lRecord->ExpectedResendCount : 0;
      mFiles.Save(mFrames, lData, lSize);
      mImages.SignalReadEnd(lID);
      mLoop.Image();
      ++mFrames;
      ++lLineFrames;
      lLineLost += lLost;
      lLineResent += lResent;
      mLost += lLost;
      mResent += lResent;
    }
    if (mArguments.mSeconds != 0 && (lLineFrames > 0 || lSecond < mArguments.mSeconds)) lLine(Clock::now());
    mLoop.End();
    // Stopping lets the stream go when the word in force is this program's.
    if (mGrabber.IsGrabbing(lChannel)) mGrabber.StopGrabbing(lChannel);
    mFiles.Unsaved().SayRepeats();
    const double lElapsed = std::chrono::duration<double>(Clock::now() - lBegin).count();
    // The summary names whatever makes the status 1 (no frame, failed grabs, a stream that ended, frames
    // that were not saved, a time without images as long as a request's time-out) or 130 (Ctrl-C).
    std::string lMore;
    if (mLoop.IsOver()) lMore += "; the stream ended";
    if (mLoop.LostCount() > 0)
      lMore += "; " + grab_frames::Counted(mLoop.LostCount(), "image lost", "images lost");
    const uint32_t lUnsaved = mFiles.Unsaved().Count();
    if (lUnsaved > 0) lMore += "; " + grab_frames::Counted(lUnsaved, "frame not saved", "frames not saved");
    lMore += mLoop.Summary();
    const bool lInterrupted = interruption::Requested();
    if (lInterrupted) lMore += "; interrupted";
    printf("qv-grab: %u frames in %.1f s, %.1f fps; packets: %u lost, %u resent; %s%s\n", mFrames, lElapsed,
           mFrames / lElapsed, mLost, mResent,
           grab_frames::Counted(mLoop.FailedCount(), "failed grab", "failed grabs").c_str(), lMore.c_str());
    fflush(stdout);
    if (lInterrupted) return interruption::STATUS;
    return mFrames > 0 && lUnsaved == 0 && !mLoop.Failed() ? 0 : 1;
  }

 private:
  const Arguments& mArguments;
  QvGrabber& mGrabber;
  QvImageBuffer& mImages;
  Grabbing& mFiles;
  qv_stream_rule::StreamLoop& mLoop;
  uint32_t mFrames = 0, mLost = 0, mResent = 0;

 public:
  // Grabbing stopped and started again, which asks the device for the stream; the kit's words of a
  // failure, else an empty text.
  std::string StartAgain(const QvChannel& aChannel) {
    mGrabber.StopGrabbing(aChannel);
    const QvResult lStart = mGrabber.StartGrabbing(aChannel, mImages, 0);
    return lStart == QV_RESULT_OK ? std::string() : Failure(mGrabber, lStart);
  }
};

// The named camera for the grabber, over the grabber's window with pixels of aType; it shapes the buffer
// and writes its settings through the grabber. False with a message when any step fails.
bool MakeCamera(const std::string& aName, QvGrabber& aGrabber, PixelTypeID aType, QvImageBuffer& aImages,
                std::unique_ptr<QvCameraInterface>& aCamera) {
  QvCameraRegistry lRegistry;
  QvCameraInterface* lCamera = nullptr;
  QvResult lResult = lRegistry.CreateCamera(QvString(aName.c_str()), &lCamera, &aGrabber);
  if (lResult != QV_RESULT_OK) {
    fprintf(stderr, "qv-grab: no camera \"%s\": %s\n", aName.c_str(), Failure(lRegistry, lResult).c_str());
    return false;
  }
  aCamera.reset(lCamera);
  // A camera that talks over the device's serial link is made even with nothing behind the port: it
  // must answer there (its firmware version) before its settings are taken for written.
  const QvString lVersion("Camera Firmware Version");
  if (lCamera->HasParameter(lVersion)) {
    QvString lValue;
    lResult = lCamera->GetParameter(lVersion, lValue);
    if (lResult != QV_RESULT_OK) {
      fprintf(stderr,
              "qv-grab: the camera \"%s\" did not answer over the device's serial link (its firmware "
              "version could not be read); check that the camera is connected to the device and powered\n",
              aName.c_str());
      return false;
    }
  }
  lResult = lCamera->SetSizeX(aGrabber.GetSizeX());
  if (lResult == QV_RESULT_OK) lResult = lCamera->SetSizeY(aGrabber.GetSizeY());
  if (lResult == QV_RESULT_OK) lResult = lCamera->SetPixelType(aType);
  if (lResult == QV_RESULT_OK) lResult = lCamera->SetupBuffer(aImages);
  if (lResult == QV_RESULT_OK) lResult = lCamera->UpdateToCamera(true);
  if (lResult != QV_RESULT_OK) {
    fprintf(stderr, "qv-grab: the camera \"%s\" cannot take the grabber's window: %s\n", aName.c_str(),
            Failure(*lCamera, lResult).c_str());
    return false;
  }
  printf("qv-grab: camera \"%s\"\n", aName.c_str());
  return true;
}

// Grabs with a connected device; the process's exit status.
int GrabFrames(const Arguments& aArguments, QvDevice& aDevice) {
  // A single-channel grabber whose channel 0 is the device channel asked for.
  QvGrabber lGrabber(aDevice, false, aArguments.mChannel);
  const uint16_t lDepth = lGrabber.GetPixelDepth();
  const PixelTypeID lType = GrayscaleOf(lDepth);
  if (lType == 0) {
    fprintf(stderr, "qv-grab: %u-bit pixels are not saved as grayscale (8 to 16 bits)\n", unsigned(lDepth));
    return 1;
  }
  uint32_t lWidth = CeilDiv(lGrabber.GetSizeX(), lGrabber.GetDecimationX());
  uint32_t lHeight = CeilDiv(lGrabber.GetSizeY(), lGrabber.GetDecimationY());
  QvImageBuffer lImages(lWidth, lHeight, lType);
  // Declared after the grabber, so it goes first.
  std::unique_ptr<QvCameraInterface> lCamera;
  if (!aArguments.mCamera.empty()) {
    if (!MakeCamera(aArguments.mCamera, lGrabber, lType, lImages, lCamera)) return 1;
    // The camera brought the grabber's window inside its own limits and wrote it: the images are of
    // that window now, and the buffer was shaped after it.
    lWidth = CeilDiv(lGrabber.GetSizeX(), lGrabber.GetDecimationX());
    lHeight = CeilDiv(lGrabber.GetSizeY(), lGrabber.GetDecimationY());
  }
  if (lImages.GetSizeX() != lWidth || lImages.GetSizeY() != lHeight) {
    if (const QvResult lWhy = lImages.GetErrorInfo(nullptr); lWhy != QV_RESULT_OK || !lCamera) {
      fprintf(stderr, "qv-grab: no image buffer of %ux%u: %s\n", lWidth, lHeight,
              Failure(lImages, lWhy).c_str());
    } else {
      fprintf(stderr, "qv-grab: the camera \"%s\" shapes images of %ux%u, the grabber's window gives %ux%u\n",
              aArguments.mCamera.c_str(), lImages.GetSizeX(), lImages.GetSizeY(), lWidth, lHeight);
    }
    return 1;
  }
  printf("qv-grab: %ux%u, %u-bit pixels, channel %u\n", lWidth, lHeight, unsigned(lDepth),
         aArguments.mChannel);
  fflush(stdout);
  Grabbing lGrabbing(aArguments, lGrabber, lImages, lType);
  const QvChannel lChannel(0, QvString());
  const std::string lDevice = "the device at " + aArguments.mAddress;
  const auto lLook = [&] { return LookAtStream(lGrabber, lChannel); };
  if (!aArguments.mSingle) {
    Continuous* lContinuous = nullptr;
    qv_stream_rule::StreamLoop lLoop(
        lDevice, program_stream::Hooks(lLook, [&] { return lContinuous->StartAgain(lChannel); }),
        program_stream::SayAs("qv-grab"), program_stream::RequestTimeout(aDevice));
    Continuous lRun(aArguments, lGrabber, lImages, lGrabbing, lLoop);
    lContinuous = &lRun;
    return lRun.Run();
  }
  // Each single grab asks for one image; the stream is let go as the program ends.
  qv_stream_rule::StreamLoop lLoop(lDevice,
                                   program_stream::Hooks(
                                       lLook, nullptr, [&] { LetStreamGo(lGrabber, lChannel, false); },
                                       [&] { lGrabber.AbortGrab(lChannel); }),
                                   program_stream::SayAs("qv-grab"), program_stream::RequestTimeout(aDevice),
                                   "grabs", true);
  const int lExit = grab_frames::GrabEach(
      "qv-grab", aArguments.mFrames, lLoop, lGrabbing.Unsaved(),
      [&](uint32_t i) { return lGrabbing.Frame(i); }, [&] { lGrabber.AbortGrab(lChannel); });
  // The buffer goes before the grabber; a reception still running ends with the disconnect.
  lGrabber.AbortGrab(QvChannel(0, QvString()));
  return lExit;
}

int Run(const Arguments& aArguments) {
  for (const std::string* lFolder : {&aArguments.mRaw, &aArguments.mBitmap}) {
    if (lFolder->empty()) continue;
    if (const std::string lWhy = qv_program_options::MakeFolder(*lFolder); !lWhy.empty()) {
      fprintf(stderr, "qv-grab: %s\n", lWhy.c_str());
      return 1;
    }
  }
  QvDevice lDevice;
  // Access mode 1 (UDP through the system's sockets) to the address given; "[...]" marks a numeric one.
  const std::string lAddress = "[" + aArguments.mAddress + "]";
  QvResult lResult = lDevice.SetParameter(QvString("IP Address"), QvString(lAddress.c_str()));
  if (lResult == QV_RESULT_OK) lResult = lDevice.SetParameter(QvString("Device Mode"), uint32_t(1));
  if (lResult != QV_RESULT_OK) {
    fprintf(stderr, "qv-grab: cannot set up the device: %s\n", Failure(lDevice, lResult).c_str());
    return 1;
  }
  const qv_program_options::Stopwatch lConnecting;
  lResult = lDevice.Connect(0);
  if (lResult != QV_RESULT_OK) {
    fprintf(stderr, "qv-grab: %s\n",
            example_program::ConnectFailure(lDevice, lConnecting, aArguments.mAddress, lResult,
                                            Failure(lDevice, lResult))
                .c_str());
    return 1;
  }
  int lExit = 1;
  if (aArguments.mChannel >= lDevice.GetChannelCount()) {
    fprintf(stderr, "qv-grab: the device at %s has no channel %u\n", aArguments.mAddress.c_str(),
            aArguments.mChannel);
  } else {
    lExit = GrabFrames(aArguments, lDevice);
  }
  lDevice.Disconnect();
  return lExit;
}

}  // namespace

int main(int argc, char** argv) {
  return example_program::Main<Arguments>(argc, argv, kProgram, ParseArguments,
                                          [](const Arguments& aArguments) {
                                            interruption::Catch();
                                            return Run(aArguments);
                                          });
}
