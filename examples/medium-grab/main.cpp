// qv-medium-grab: connects a medium grabber to two devices by their IPv4 addresses, each carrying one
// half of the camera's image, sets how the halves are joined and grabs single frames, one grab each,
// optionally written as raw files. Written the way a program using the kit would: only the public
// classes of the communication, camera and medium libraries.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "DriverSharedMemory.h"
#include "QvChannel.h"
#include "QvCommandLine.h"
#include "QvConfig.h"
#include "QvErrorInfo.h"
#include "QvEvent.h"
#include "QvGrabberMedium.h"
#include "QvResult.h"
#include "QvGrabberStream.h"
#include "QvStreamLoop.h"
#include "example_program.h"
#include "grab_frames.h"
#include "interruption.h"

namespace {

using example_program::Failure;
using example_program::IsDeviceAddress;
using example_program::IsFolder;
using qv_command_line::ParseNumber;
using qv_command_line::ParseSize;

const char kUsage[] =
    "usage: qv-medium-grab --address1 A.B.C.D --address2 A.B.C.D [--mode half-frame|half-line|interlaced]\n"
    "                      [--two-base] [--size WxH] [--frames N] [--raw DIR]\n"
    "  --address1 A.B.C.D  the device that carries the first half of the image\n"
    "  --address2 A.B.C.D  the device that carries the second half, another than --address1\n"
    "  --mode M            how the halves are joined (default half-line)\n"
    "  --two-base          connect the devices as two Base devices, not as a pair\n"
    "  --size WxH          the joined image's size in pixels (default: what the devices give)\n"
    "  --frames N          how many frames to grab, 1 to 1000000 (default 5)\n"
    "  --raw DIR           write each frame's bytes as DIR/frame_0000.raw, frame_0001.raw, ...\n"
    "  --help, --version  this text; the program's and the kit's version\n"
    "exit status: 0 when every frame was good, 1 otherwise, 2 for bad arguments, 130 when Ctrl-C or a\n"
    "termination request ended the grabbing (the summary is said, the frames written stay whole)\n";

const qv_program_options::Program kProgram{"qv-medium-grab",
                                           kUsage,
                                           {{"two-base", false},
                                            {"address1", true, 0, 1, "A.B.C.D, a device's IPv4 address"},
                                            {"address2", true, 0, 1, "A.B.C.D, a device's IPv4 address"},
                                            {"mode", true, 0, 1, "half-frame, half-line or interlaced"},
                                            {"size", true, 0, 1, "WIDTHxHEIGHT, each 1 to 16383"},
                                            {"frames", true, 0, 1, "1 to 1000000"},
                                            {"raw", true, 0, 1, "a folder, made when missing"}}};

struct Arguments {
  std::string mAddresses[2];
  int mMode = -1;
  bool mTwoBase = false;
  uint32_t mWidth = 0, mHeight = 0;
  uint32_t mFrames = 5;
  std::string mRaw;
};

const char* const kModes[] = {"half-frame", "half-line", "interlaced"};

int ModeOf(const std::string& aText) {
  for (int i = 0; i < 3; ++i)
    if (aText == kModes[i]) return i;
  return -1;
}

// false with a message on stderr for anything it cannot take.
bool ParseArguments(const qv_program_options::Arguments& aGiven, Arguments& a) {
  for (const qv_program_options::Given& lGiven : aGiven.mOptions) {
    const std::string& lOption = lGiven.mName;
    if (lOption == "--two-base") {
      a.mTwoBase = true;
      continue;
    }
    const char* lValue = lGiven.mValue.c_str();
    bool lGood = true;
    if (lOption == "--address1" || lOption == "--address2") {
      lGood = IsDeviceAddress(lValue);
      a.mAddresses[lOption == "--address1" ? 0 : 1] = lValue;
    } else if (lOption == "--mode") {
      a.mMode = ModeOf(lValue);
      lGood = a.mMode >= 0;
    } else if (lOption == "--size") {
      lGood = ParseSize(lValue, QvGrabber::SIZE_X_MAX, &a.mWidth, &a.mHeight);
    } else if (lOption == "--frames") {
      lGood = ParseNumber(lValue, 1u, 1000000u, &a.mFrames);
    } else if (lOption == "--raw") {
      // A folder that is not there yet is made when grabbing starts.
      lGood = *lValue != '\0' && (IsFolder(lValue) || access(lValue, F_OK) != 0);
      a.mRaw = lValue;
    } else {
      fprintf(stderr, "qv-medium-grab: unknown option %s\n", lOption.c_str());
      return false;
    }
    if (!lGood) return qv_program_options::SayInvalidValue(kProgram, lGiven);
  }
  if (a.mAddresses[0].empty() || a.mAddresses[1].empty()) {
    fprintf(stderr, "qv-medium-grab: --address1 and --address2 are needed\n");
    return false;
  }
  // Each half comes from a device of its own: one device twice would be blamed for the grabs later.
  if (a.mAddresses[0] == a.mAddresses[1]) {
    fprintf(stderr,
            "qv-medium-grab: --address1 and --address2 are both %s: each half needs a device of its own\n",
            a.mAddresses[0].c_str());
    return false;
  }
  return true;
}

// The mode and the size go to both devices.
QvResult Configure(const Arguments& a, QvGrabberMedium& aGrabber) {
  QvResult lResult = QV_RESULT_OK;
  if (a.mMode >= 0) lResult = aGrabber.SetParameter(QvGrabberMedium::MEDIUM_MODE, int64_t(a.mMode));
  if (lResult == QV_RESULT_OK && a.mWidth != 0) {
    lResult = aGrabber.SetUndefinedSizeX(false);
    if (lResult == QV_RESULT_OK) lResult = aGrabber.SetUndefinedSizeY(false);
    if (lResult == QV_RESULT_OK) lResult = aGrabber.SetSizeX(a.mWidth);
    if (lResult == QV_RESULT_OK) lResult = aGrabber.SetSizeY(a.mHeight);
  }
  if (lResult == QV_RESULT_OK) lResult = aGrabber.SaveConfig();
  return lResult;
}

int GrabFrames(const Arguments& a, QvGrabberMedium& aGrabber) {
  const uint32_t lBits = aGrabber.GetPixelDepth();
  const uint32_t lSize = aGrabber.GetSizeX() * aGrabber.GetSizeY() * ((lBits + 7) / 8);
  printf("qv-medium-grab: %ux%u, %u-bit pixels, %s\n", aGrabber.GetSizeX(), aGrabber.GetSizeY(), lBits,
         kModes[aGrabber.GetParameterInt(QvGrabberMedium::MEDIUM_MODE) % 3]);
  // Before any line on stderr, in a pipe as on a terminal.
  fflush(stdout);
  std::vector<uint8_t> lFrame(lSize);
  grab_frames::Unsaved lUnsaved("qv-medium-grab");
  // Both devices carry the image: a look reads each device's grab-control word of the channel and names
  // the first that does not answer; another program's word on either is another program's stream. What
  // the last look found on each device decides whether its stream is let go as the program ends; a
  // device not looked at (after one that did not answer) is looked at then, so that another program's
  // stream on it is left alone.
  const QvChannel lChannel(0, QvString());
  std::atomic<qv_stream_rule::Holder> lFound[2] = {qv_stream_rule::Holder::kSilent,
                                                   qv_stream_rule::Holder::kSilent};
  std::atomic<bool> lLooked[2] = {false, false};
  const auto lLook = [&] {
    qv_stream_rule::Look lLooks[2];
    for (std::atomic<bool>& lOne : lLooked) lOne = false;
    for (uint32_t d = 0; d < 2; ++d) {
      lLooks[d] = LookAtStream(aGrabber.GetGrabber(d), lChannel);
      lFound[d] = lLooks[d].mHolder;
      lLooked[d] = true;
      if (lLooks[d].mHolder == qv_stream_rule::Holder::kSilent) {
        lLooks[d].mWho = "the device at " + a.mAddresses[d];
        return lLooks[d];
      }
    }
    for (qv_stream_rule::Holder lHolder :
         {qv_stream_rule::Holder::kAnother, qv_stream_rule::Holder::kThisProgram})
      for (const qv_stream_rule::Look& lOne : lLooks)
        if (lOne.mHolder == lHolder) return lOne;
    return lLooks[0];
  };
  // Each device's stream is let go as the program ends by what the last look found there; a grab whose
  // image will not come (another program's word, a stream let go) is ended, as in the other programs.
  const auto lLetGo = [&] {
    for (uint32_t d = 0; d < 2; ++d) {
      if (!lLooked[d]) {
        LetStreamGo(aGrabber.GetGrabber(d), lChannel);
      } else if (qv_stream_rule::LetsGoAtTheEnd(lFound[d])) {
        LetStreamGo(aGrabber.GetGrabber(d), lChannel, false);
      }
    }
  };
  qv_stream_rule::StreamLoop lRule(
      "a device of " + a.mAddresses[0] + " and " + a.mAddresses[1],
      program_stream::Hooks(lLook, nullptr, lLetGo, [&] { aGrabber.AbortGrab(lChannel); }),
      program_stream::SayAs("qv-medium-grab"), program_stream::RequestTimeout(aGrabber.GetDevice(0)), "grabs",
      true);
  return grab_frames::GrabEach(
      "qv-medium-grab", a.mFrames, lRule, lUnsaved,
      [&](uint32_t i) {
        QvResultEvent lEvent(true, false);
        DriverSharedMemory lShared;
        SharedClear(lShared);
        grab_frames::Frame lResult;
        // The grabber's record tells why a grab failed: which half, or that the two devices sent
        // different images, and what to do then.
        aGrabber.ClearErrorInfo();
        lResult.mGrab =
            aGrabber.Grab(QvChannel(0, QvString()), lFrame.data(), lSize, &lEvent, &lShared, 0, nullptr);
        if (lResult.mGrab != QV_RESULT_OK) {
          QvErrorInfo lInfo;
          aGrabber.GetErrorInfo(&lInfo);
          lResult.mFailure = example_program::WithCode(
              lInfo.mMessage[0] != '\0' ? lInfo.mMessage : OstrelStatusMessage(lResult.mGrab), lResult.mGrab);
          printf("frame %u: failed, size %u, image id %u: %s\n", i, lShared.Size, lShared.ImageID,
                 lResult.mFailure.c_str());
          // A grab whose image lost packets on the way lost that image; the devices send. Not one that
          // brought only the other device's half: the one whose half never came sent nothing for the
          // whole request time-out.
          if (lResult.mGrab == QV_RESULT_TIMEOUT && lShared.LostPacketCount > 0)
            lResult.mGrab = QV_RESULT_MISSING_PACKETS;
        } else {
          printf("frame %u: result %u, size %u, image id %u\n", i, lResult.mGrab, lShared.Size,
                 lShared.ImageID);
        }
        // Each line before what stderr says of its grab.
        fflush(stdout);
        // A frame that could not be written does not count as good.
        const bool lSaved = a.mRaw.empty() || grab_frames::SaveRaw(lUnsaved, a.mRaw, i, lFrame.data(), lSize);
        lResult.mGood = lResult.mGrab == QV_RESULT_OK && lShared.Size == lSize && lSaved;
        return lResult;
      },
      [&] { aGrabber.AbortGrab(lChannel); });
}

// How a connection to the two devices that failed with aResult is told: when no answer came, the
// address no network reaches, that the connection failed at once, or that neither answered in time,
// with what to check; then the kit's text (aText). That text names the device that failed where it
// knows it: then the words name neither, so that the address is said once, where the kit says it.
std::string ConnectFailure(const Arguments& a, const QvConfig& aConfig,
                           const qv_program_options::Stopwatch& aConnecting, QvResult aResult,
                           const std::string& aText) {
  if (aResult != QV_RESULT_NETWORK_ERROR && aResult != QV_RESULT_TIMEOUT) return "cannot connect: " + aText;
  for (const std::string& lAddress : a.mAddresses) {
    if (qv_program_options::RouteError(lAddress) != 0)
      return example_program::ConnectFailure(aConfig, aConnecting, lAddress, aResult, aText);
  }
  for (const std::string& lAddress : a.mAddresses) {
    if (qv_program_options::NamesAddress(aText, lAddress))
      return example_program::ConnectFailure(aConfig, aConnecting, lAddress, aResult, aText);
  }
  return example_program::ConnectFailure(aConfig, aConnecting, a.mAddresses[0] + " or " + a.mAddresses[1],
                                         aResult, aText);
}

int Run(const Arguments& a) {
  if (!a.mRaw.empty()) {
    if (const std::string lWhy = qv_program_options::MakeFolder(a.mRaw); !lWhy.empty()) {
      fprintf(stderr, "qv-medium-grab: %s\n", lWhy.c_str());
      return 1;
    }
  }
  QvConfig lConfig;
  for (const std::string& lAddress : a.mAddresses) {
    const QvResult lResult = example_program::AddDeviceAt(lConfig, lAddress);
    if (lResult != QV_RESULT_OK) {
      fprintf(stderr, "qv-medium-grab: cannot set up %s: %s\n", lAddress.c_str(),
              Failure(lConfig, lResult).c_str());
      return 1;
    }
  }
  lConfig.GoFirst();
  QvGrabberMedium lGrabber;
  const qv_program_options::Stopwatch lConnecting;
  QvResult lResult = lGrabber.Connect(lConfig, a.mTwoBase ? QvGrabberMedium::FLAG_CONNECT_AS_TWO_BASE : 0);
  if (lResult != QV_RESULT_OK) {
    fprintf(stderr, "qv-medium-grab: %s\n",
            ConnectFailure(a, lConfig, lConnecting, lResult, Failure(lGrabber, lResult)).c_str());
    return 1;
  }
  int lExit = 1;
  lResult = Configure(a, lGrabber);
  if (lResult != QV_RESULT_OK)
    fprintf(stderr, "qv-medium-grab: cannot set the image: %s\n", Failure(lGrabber, lResult).c_str());
  else
    lExit = GrabFrames(a, lGrabber);
  lGrabber.AbortGrab(QvChannel(0, QvString()));
  lGrabber.Disconnect();
  return lExit;
}

}  // namespace

int main(int argc, char** argv) {
  return example_program::Main<Arguments>(argc, argv, kProgram, ParseArguments, [](const Arguments& a) {
    interruption::Catch();
    return Run(a);
  });
}
