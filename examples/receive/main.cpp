// qv-receive: connects to one device by its IPv4 address, receives images from its first data channel
// for a few seconds and reports good and bad frames, frame rate, lost and resent packets. Written the way a
// program using the kit would: only the public classes of the communication library.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DeviceParameterIDs.h"
#include "QvAdapterID.h"
#include "QvChannel.h"
#include "QvDevice.h"
#include "QvDeviceRegisters.h"
#include "QvEvent.h"
#include "QvPerfMonitor.h"
#include "QvResult.h"
#include "QvSharedMemory.h"
#include "driver_settings.h"
#include "example_program.h"
#include "interruption.h"
#include "program_stream.h"
#include "QvCommandPackets.h"
#include "QvStreamLoop.h"

namespace {

const char kUsage[] =
    "usage: qv-receive --address A.B.C.D [--seconds S] [--timeout MS] [--mode 0|1|3] [--packet-size N]\n"
    "       [--adapter MAC]\n"
    "  --address A.B.C.D  the device's IPv4 address (broadcast discovery is not used)\n"
    "  --mode 0|1|3       access mode: 0 the performance driver, 1 the system's sockets (default), 3 the\n"
    "                     data through the filter driver, in packets of 1440 bytes (it takes no IP\n"
    "                     fragments)\n"
    "  --packet-size N    the device's packet size in bytes, written on connect (a multiple of 32 from\n"
    "                     32 to 16224; default the kit's 8128, 1440 in mode 3)\n"
    "  --adapter MAC      the network adapter the device is on (xx:xx:xx:xx:xx:xx), for modes 0 and 3;\n"
    "                     without it the first adapter of that driver\n"
    "  --seconds S        how long to receive images (default 3, at most 3600)\n"
    "  --timeout MS       how long one image may take before it counts as bad (default 5000, at most\n"
    "                     600000)\n"
    "  --help, --version  this text; the program's and the kit's version\n"
    "a line a second and a summary; a time without images follows the kit's rule (docs/programs.md): a\n"
    "stream another program took is left to it and asked for again once that one let it go\n"
    "exit status: 0 when good images arrived, none was bad and no time without images lasted a request's\n"
    "time-out, 1 when a frame was bad or lost, none arrived, images stopped that long or the reception\n"
    "ended early (the summary says which), 2 for bad arguments, 130 when Ctrl-C or a termination request\n"
    "ended the reception (the summary is said, ending in \"; interrupted\")\n";

const qv_program_options::Program kProgram{"qv-receive",
                                           kUsage,
                                           {{"address", true},
                                            {"seconds", true},
                                            {"timeout", true},
                                            {"mode", true},
                                            {"packet-size", true},
                                            {"adapter", true}}};

// Receptions kept under way at once: the device always has an image asked for while the program
// looks at the last one. The data link takes up to four.
constexpr size_t UNDER_WAY = 3;
// Largest image this program makes room for.
constexpr uint32_t MAX_IMAGE_SIZE = 64u << 20;
// How long one wait lasts, so that the per-second lines, the end and Ctrl-C are noticed in time.
constexpr uint32_t WAIT_SLICE_MS = 100;
// How long the receptions still under way get to end after they were aborted.
constexpr uint32_t ABORT_WAIT_MS = 5000;
// The packet sizes the device parameter takes: multiples of the step within the bounds.
constexpr uint32_t MIN_PACKET_SIZE = packet_size::MIN;
constexpr uint32_t MAX_PACKET_SIZE = packet_size::MAX;
constexpr uint32_t PACKET_SIZE_STEP = packet_size::STEP;
// Largest --timeout taken, in ms.
constexpr uint32_t MAX_TIMEOUT_MS = 600000;

struct Arguments {
  std::string mAddress;
  double mSeconds = 3.0;
  uint32_t mTimeoutMs = 0;  // 0: the kit's own request time-out
  uint32_t mMode = 1;
  std::string mAdapter;      // the adapter's identifier, empty: the kit's choice
  uint32_t mPacketSize = 0;  // 0: the kit's (1440 in mode 3)
};

// false with a message on stderr for anything it cannot take.
bool ParseArguments(const qv_program_options::Arguments& aGiven, Arguments& aArguments) {
  for (const qv_program_options::Given& lGiven : aGiven.mOptions) {
    const std::string& lOption = lGiven.mName;
    const char* lValue = lGiven.mValue.c_str();
    if (lOption == "--address") {
      // The kit reads only the numbers of a numeric address and keeps their low bytes.
      if (!example_program::IsDeviceAddress(lValue)) {
        return qv_program_options::SayInvalidValue(kProgram, lGiven, "A.B.C.D, a device's IPv4 address");
      }
      aArguments.mAddress = lValue;
    } else if (lOption == "--seconds") {
      char* lEnd = nullptr;
      errno = 0;
      double lSeconds = strtod(lValue, &lEnd);
      if (errno != 0 || lEnd == lValue || *lEnd != '\0' || !(lSeconds > 0.0 && lSeconds <= 3600.0)) {
        return qv_program_options::SayInvalidValue(kProgram, lGiven, "more than 0, at most 3600");
      }
      aArguments.mSeconds = lSeconds;
    } else if (lOption == "--timeout") {
      char* lEnd = nullptr;
      errno = 0;
      unsigned long lMs = strtoul(lValue, &lEnd, 10);
      if (errno != 0 || lEnd == lValue || *lEnd != '\0' || lValue[0] == '-' || lMs == 0 ||
          lMs > MAX_TIMEOUT_MS) {
        return qv_program_options::SayInvalidValue(
            kProgram, lGiven, ("1 to " + std::to_string(MAX_TIMEOUT_MS) + " ms").c_str());
      }
      aArguments.mTimeoutMs = uint32_t(lMs);
    } else if (lOption == "--mode") {
      if (strcmp(lValue, "0") != 0 && strcmp(lValue, "1") != 0 && strcmp(lValue, "3") != 0) {
        return qv_program_options::SayInvalidValue(kProgram, lGiven, "0, 1 or 3");
      }
      aArguments.mMode = uint32_t(lValue[0] - '0');
    } else if (lOption == "--packet-size") {
      char* lEnd = nullptr;
      errno = 0;
      const unsigned long lSize = strtoul(lValue, &lEnd, 10);
      if (errno != 0 || lEnd == lValue || *lEnd != '\0' || lValue[0] == '-' || lSize < MIN_PACKET_SIZE ||
          lSize > MAX_PACKET_SIZE || lSize % PACKET_SIZE_STEP != 0) {
        return qv_program_options::SayInvalidValue(
            kProgram, lGiven,
            ("a multiple of " + std::to_string(PACKET_SIZE_STEP) + " from " +
             std::to_string(MIN_PACKET_SIZE) + " to " + std::to_string(MAX_PACKET_SIZE) + " bytes")
                .c_str());
      }
      aArguments.mPacketSize = uint32_t(lSize);
    } else if (lOption == "--adapter") {
      unsigned lBytes[6];
      char lEnd = 0;
      if (sscanf(lValue, "%2x:%2x:%2x:%2x:%2x:%2x%c", &lBytes[0], &lBytes[1], &lBytes[2], &lBytes[3],
                 &lBytes[4], &lBytes[5], &lEnd) != 6) {
        return qv_program_options::SayInvalidValue(kProgram, lGiven, "xx:xx:xx:xx:xx:xx");
      }
      aArguments.mAdapter = QvAdapterID(uint8_t(lBytes[0]), uint8_t(lBytes[1]), uint8_t(lBytes[2]),
                                        uint8_t(lBytes[3]), uint8_t(lBytes[4]), uint8_t(lBytes[5]))
                                .GetIdentifier()
                                .c_str();
    } else {
      fprintf(stderr, "qv-receive: unknown option %s\n", lOption.c_str());
      return false;
    }
  }
  if (aArguments.mAddress.empty()) {
    fprintf(stderr, "qv-receive: give the device's address with --address\n");
    return false;
  }
  return true;
}

using example_program::Failure;

// One image in reception: its memory, its completion event and the record the receive engine fills.
struct Frame {
  explicit Frame(uint32_t aSize) : mData(aSize), mEvent(true, false) {}
  std::vector<uint8_t> mData;
  QvResultEvent mEvent;
  QvSharedMemory mRecord;
  bool mUnderWay = false;
};

// What the receptions added up to, over the whole run and since the last per-second line. Counted here,
// from each reception's own result and record: every image that ended is either good or bad.
struct Totals {
  uint32_t mGood = 0;
  uint32_t mBad = 0;
  // Bad frames whose reception ended without error yet recorded another size than the image's.
  uint32_t mWrongSize = 0;
  uint32_t mLost = 0;
  uint32_t mResent = 0;
  uint32_t mStatusBits = 0;
};

// The grab-control word of each reception: the device sends one image.
constexpr uint32_t GRAB_ONE = 1;

class Receiver {
 public:
  Receiver(QvDevice& aDevice, uint32_t aImageSize, const std::string& aAddress)
      : mDevice(aDevice),
        mChannel(0, ""),
        mImageSize(aImageSize),
        // Each reception asks for its image with a word: the word in force is looked at a few times a
        // second, and none is sent while another program's is in force.
        mRule("the device at " + aAddress,
              program_stream::Hooks([&aDevice] { return qv_stream_rule::LookAtStream(aDevice, 0, GRAB_ONE); },
                                    [this] { return QueueAgain(mNext); }, [this] { LetGo(); }),
              program_stream::SayAs("qv-receive"), program_stream::RequestTimeout(aDevice), "receptions",
              true) {
    for (size_t i = 0; i < UNDER_WAY; ++i) mFrames.push_back(std::make_unique<Frame>(aImageSize));
  }

  // Asks the device for one image into aFrame; while another program has the stream, only waits for
  // one, leaving the stream to it.
  QvResult Queue(Frame& aFrame) {
    aFrame.mEvent.Reset();
    aFrame.mRecord.Reset();
    const uint32_t lGrab = GRAB_ONE;
    QvResult lResult =
        mDevice.ReceiveData(mChannel, aFrame.mData.data(), uint32_t(aFrame.mData.size()), &aFrame.mEvent,
                            aFrame.mRecord, mRule.MayAsk() ? &lGrab : nullptr, 0, nullptr);
    aFrame.mUnderWay = lResult == QV_RESULT_OK;
    return lResult;
  }

  // Receives until aSeconds have passed, Ctrl-C came or the stream is over (the kit's rule of a time
  // without images, QvStreamRule.h); the device's result when it refused a reception. As it ends, the
  // stream is let go when it is still this program's.
  QvResult Run(double aSeconds) {
    QvResult lQueued = QV_RESULT_OK;
    mRule.Starting();
    for (auto& lFrame : mFrames) {
      if ((lQueued = Queue(*lFrame)) != QV_RESULT_OK) break;
    }
    mMonitor.StartContinuous();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point lStart = Clock::now();
    const Clock::time_point lEnd =
        lStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(aSeconds));
    uint32_t lSecond = 0;
    Clock::time_point lLineStart = lStart;
    Totals lLine;
    // The line of the second that ended: every frame is in a line, the last second's too.
    const auto lSay = [&](Clock::time_point aNow) {
      // The rate of this line's own good images: it falls to 0 when the stream stops.
      const double lElapsed = std::chrono::duration<double>(aNow - lLineStart).count();
      printf("qv-receive: %3u s  %5u good  %3u bad  %6.1f fps  lost packets %u  resent packets %u\n",
             ++lSecond, lLine.mGood, lLine.mBad, lElapsed > 0 ? lLine.mGood / lElapsed : 0.0, lLine.mLost,
             lLine.mResent);
      fflush(stdout);
      lLineStart = aNow;
      lLine = Totals();
    };
    mNext = 0;              // the oldest reception: the link completes them in order
    bool lRefused = false;  // a reception was refused: all are queued again
    while (lQueued == QV_RESULT_OK && !interruption::Requested() && Clock::now() < lEnd) {
      if (lRefused) {
        std::this_thread::sleep_for(std::chrono::milliseconds(WAIT_SLICE_MS));
        if (QueueAgain(mNext).empty())
          lRefused = false;
        else
          mRule.Failed(QV_RESULT_NOT_CONNECTED, "a reception was refused");
        if (mRule.Poll() == qv_stream_rule::Next::kOver) break;
        continue;
      }
      Frame& lFrame = *mFrames[mNext];
      // Signalled only when the reception ended: its result is then the event's.
      lFrame.mEvent.WaitUntilSignaled(WAIT_SLICE_MS);
      if (lFrame.mEvent.IsSignaled()) {
        Count(lFrame, lFrame.mEvent.GetResult(), lLine);
        if ((lQueued = Queue(lFrame)) != QV_RESULT_OK) {
          // A device object that is reconnecting (a device that went away) refuses receptions: a failed
          // reception of the rule, and asked again each slice until the rule ends the run.
          if (lQueued != QV_RESULT_DEVICE_RESET && lQueued != QV_RESULT_NOT_CONNECTED) break;
          mRule.Failed(lQueued, "a reception was refused: " + Failure(mDevice, lQueued));
          lQueued = QV_RESULT_OK;
          lRefused = true;
        }
        mNext = (mNext + 1) % mFrames.size();
      }
      if (mRule.Poll() == qv_stream_rule::Next::kOver) break;
      // The lines come at whole seconds of the run, whatever held the loop.
      const Clock::time_point lNow = Clock::now();
      if (lNow - lStart >= std::chrono::seconds(lSecond + 1) && lNow < lEnd) lSay(lNow);
    }
    if (lLine.mGood + lLine.mBad > 0 || Clock::now() >= lEnd) lSay(std::min(Clock::now(), lEnd));
    mMonitor.StopContinuous();
    // The stream is let go when the word in force is this program's.
    mRule.End();
    Stop();
    return lQueued;
  }

  // The summary; aInterrupted ends its first line with "; interrupted".
  void PrintSummary(bool aInterrupted) {
    std::string lMore;
    if (mRule.FailedCount() != 0)
      lMore += "; " + std::to_string(mRule.FailedCount()) +
               (mRule.FailedCount() == 1 ? " failed reception" : " failed receptions");
    if (mRule.LostCount() != 0) lMore += "; " + std::to_string(mRule.LostCount()) + " lost on the way";
    lMore += mRule.Summary();
    if (aInterrupted) lMore += "; interrupted";
    // The monitor's rate is that of the good images alone.
    printf("qv-receive: %u frames (%u good, %u bad) in %.1f s, %.1f fps; packets: %u lost, %u resent%s\n",
           mTotals.mGood + mTotals.mBad, mTotals.mGood, mTotals.mBad, mMonitor.GetRunningTime(),
           mMonitor.GetAverageFrameRate(), mTotals.mLost, mTotals.mResent, lMore.c_str());
    if (mTotals.mWrongSize != 0) {
      printf("qv-receive: %u of the bad frames ended without error but not with the image's %u bytes\n",
             mTotals.mWrongSize, mImageSize);
    }
    if (mTotals.mStatusBits != 0) {
      printf("qv-receive: the device flagged images: status bits 0x%X\n", unsigned(mTotals.mStatusBits));
    }
    fflush(stdout);
  }

  uint32_t GetGoodImageCount() const { return mTotals.mGood; }
  uint32_t GetBadImageCount() const { return mTotals.mBad; }
  // Whether the run failed by the rule: the stream is over, a reception failed or a time without images
  // lasted a request's time-out.
  bool RuleFailed() const { return mRule.Failed(); }
  // Whether the stream could not be asked for again (said on stderr).
  bool WasRefused() const { return mRefused; }

 private:
  // Counts the reception that ended with aResult.
  void Count(Frame& aFrame, QvResult aResult, Totals& aLine) {
    aFrame.mUnderWay = false;
    // Packets found missing, and those the device sent again (awaited or not: a late original or a
    // duplicate is no resend). Whether the image is whole is the reception's result: in access mode 3
    // nothing is asked for again, and a frame that lost packets ends with an error.
    const uint32_t lLost = aFrame.mRecord.GetLostPacketCount();
    const uint32_t lResent =
        aFrame.mRecord.GetExpectedResendCount() + aFrame.mRecord.GetUnexpectedResendCount();
    aLine.mLost += lLost;
    aLine.mResent += lResent;
    mTotals.mLost += lLost;
    mTotals.mResent += lResent;
    mTotals.mStatusBits |= aFrame.mRecord.GetImageStatus().Value;
    // An aborted reception brought no image, good or bad.
    if (aResult == QV_RESULT_ABORTED) return;
    if (aResult == QV_RESULT_TIMEOUT && aFrame.mRecord.GetSize() == 0) {
      // Nothing came in the reception's time: a time without images, which the rule counts.
      mRule.Failed(aResult, std::string("an image failed: ") + OstrelStatusMessage(aResult));
      return;
    }
    // A reception that ended without error is a good image only when it filled the whole image.
    const uint32_t lSize = aFrame.mRecord.GetSize();
    const bool lWrongSize = aResult == QV_RESULT_OK && lSize != mImageSize;
    const bool lGood = aResult == QV_RESULT_OK && !lWrongSize;
    mMonitor.AddImage(lGood);
    for (Totals* lTotals : {&aLine, &mTotals}) {
      ++(lGood ? lTotals->mGood : lTotals->mBad);
      if (lWrongSize) ++lTotals->mWrongSize;
    }
    if (lGood) {
      mRule.Image();
      return;
    }
    const std::string lWhy = lWrongSize ? "an image ended without error but holds " + std::to_string(lSize) +
                                              " bytes instead of " + std::to_string(mImageSize)
                                        : std::string("an image failed: ") + OstrelStatusMessage(aResult);
    if (mReported++ < 3) printf("qv-receive: %s\n", lWhy.c_str());
    // An image of another size than the device's cost that image only.
    // A reception that brought part of an image lost it on the way.
    mRule.Failed(lWrongSize || aResult == QV_RESULT_TIMEOUT ? QV_RESULT_IMAGE_ERROR : aResult, lWhy);
  }

  // The receptions under way ended and queued again, asking for the stream (aNext: the oldest, from which
  // they are waited for); the kit's words of a refusal, else an empty text.
  std::string QueueAgain(size_t& aNext) {
    Stop();
    aNext = 0;
    for (auto& lFrame : mFrames) {
      if (const QvResult lQueued = Queue(*lFrame); lQueued != QV_RESULT_OK)
        return "a reception was refused: " + Failure(mDevice, lQueued);
    }
    return std::string();
  }

  // A word that asks for no image: drops the images asked for, and tells a program waiting for the
  // stream that it may ask again.
  void LetGo() {
    const GrabControlCommand lStop = GrabControlCommand::Make(mDevice.GetNextRequestID(), 0);
    mDevice.SendData(mChannel, &lStop, GrabControlCommand::SIZE);
  }

  // Ends the receptions still under way; their images are not counted.
  void Stop() {
    mDevice.AbortReceiveData(mChannel);
    for (auto& lFrame : mFrames) {
      if (!lFrame->mUnderWay) continue;
      lFrame->mEvent.WaitUntilSignaled(ABORT_WAIT_MS);
      if (lFrame->mEvent.IsSignaled()) {
        lFrame->mUnderWay = false;
      } else {
        fprintf(stderr, "qv-receive: a reception did not end after it was aborted\n");
      }
    }
  }

  QvDevice& mDevice;
  QvChannel mChannel;
  const uint32_t mImageSize;
  std::vector<std::unique_ptr<Frame>> mFrames;
  QvPerfMonitor mMonitor;
  Totals mTotals;
  uint32_t mReported = 0;
  size_t mNext = 0;
  qv_stream_rule::StreamLoop mRule;
  bool mRefused = false;
};

// Connects, receives and disconnects; the process's exit status.
int Receive(const Arguments& aArguments) {
  // Modes 0 and 3 go through an adapter of their driver: the one given, else the driver's first.
  std::string lAdapter = aArguments.mAdapter;
  if (lAdapter.empty() && aArguments.mMode != QvConfig::MODE_UDP) {
    QvAdapterID lFirst;
    if (!QvAdapterID::GetIdentifier(aArguments.mMode, 0, lFirst)) {
      // The settings file looked for is named with its full path: a root of another installation, or
      // a file not written yet, is seen at once.
      fprintf(stderr, "qv-receive: %s\n", driver_settings::NoAdapter(aArguments.mMode).c_str());
      return 1;
    }
    lAdapter = lFirst.GetIdentifier().c_str();
  }
  QvDevice lDevice;
  // Access mode 0 (the performance driver), 1 (UDP through the system's sockets) or 3 (data through the
  // filter driver) to the address given; "[...]" marks a numeric one.
  const std::string lAddress = "[" + aArguments.mAddress + "]";
  QvResult lResult = lDevice.SetParameter(QvString("IP Address"), QvString(lAddress.c_str()));
  if (lResult == QV_RESULT_OK) lResult = lDevice.SetParameter(QvString("Device Mode"), aArguments.mMode);
  if (lResult == QV_RESULT_OK && aArguments.mMode == 3) {
    // Each packet in one Ethernet frame of 1500 bytes: the filter driver takes no fragments.
    lResult = lDevice.SetParameter(QvString("Packet Size"), uint32_t(1440));
  }
  if (lResult == QV_RESULT_OK && aArguments.mPacketSize != 0) {
    lResult = lDevice.SetParameter(QvString("Packet Size"), aArguments.mPacketSize);
  }
  if (lResult == QV_RESULT_OK && !lAdapter.empty()) {
    lResult = lDevice.SetParameter(QvString("Adapter ID"), QvString(lAdapter.c_str()));
  }
  if (lResult == QV_RESULT_OK && aArguments.mTimeoutMs != 0) {
    lResult = lDevice.SetParameter(QvString("Request Timeout"), aArguments.mTimeoutMs);
  }
  if (lResult != QV_RESULT_OK) {
    fprintf(stderr, "qv-receive: cannot set up the device: %s\n", Failure(lDevice, lResult).c_str());
    return 1;
  }

  printf("qv-receive: connecting to %s\n", aArguments.mAddress.c_str());
  fflush(stdout);
  const qv_program_options::Stopwatch lConnecting;
  lResult = lDevice.Connect(0);
  if (lResult != QV_RESULT_OK) {
    fprintf(stderr, "qv-receive: %s\n",
            example_program::ConnectFailure(lDevice, lConnecting, aArguments.mAddress, lResult,
                                            Failure(lDevice, lResult))
                .c_str());
    return 1;
  }

  int lExit = 1;
  // Made before and kept until after the disconnect, which ends any reception still writing into it.
  std::unique_ptr<Receiver> lReceiver;
  uint8_t lDeviceID = 0, lModuleID = 0, lSubModuleID = 0, lVendorID = 0;
  lDevice.GetId(&lDeviceID, &lModuleID, &lSubModuleID, &lVendorID);
  uint32_t lImageSize = 0;
  if (lDevice.GetChannelCount() == 0) {
    fprintf(stderr, "qv-receive: the device at %s has no data channel\n", aArguments.mAddress.c_str());
  } else if ((lResult = lDevice.ReadRegisters(REGISTER_IMAGE_SIZE, &lImageSize, 1, 0)) != QV_RESULT_OK) {
    fprintf(stderr, "qv-receive: cannot read the image size: %s\n", Failure(lDevice, lResult).c_str());
  } else if (lImageSize == 0 || lImageSize > MAX_IMAGE_SIZE) {
    fprintf(stderr, "qv-receive: the device reports images of %u bytes (1 to %u taken)\n", lImageSize,
            MAX_IMAGE_SIZE);
  } else {
    uint32_t lPacketSize = 0;
    lDevice.GetParameter(QvString("Packet Size"), lPacketSize);
    printf("qv-receive: connected: device 0x%02X, module 0x%02X, %u channel(s)\n", lDeviceID, lModuleID,
           unsigned(lDevice.GetChannelCount()));
    printf("qv-receive: images of %u bytes, packets of %u bytes\n", lImageSize, lPacketSize);
    fflush(stdout);
    lReceiver = std::make_unique<Receiver>(lDevice, lImageSize, aArguments.mAddress);
    lResult = lReceiver->Run(aArguments.mSeconds);
    if (lResult == QV_RESULT_DEVICE_RESET) {
      // The link found the device silent after a failed image: it takes no reception until reconnected.
      fprintf(stderr, "qv-receive: the device at %s stopped answering (%s)\n", aArguments.mAddress.c_str(),
              OstrelStatusMessage(lResult));
    } else if (lResult != QV_RESULT_OK) {
      fprintf(stderr, "qv-receive: the device refused a reception: %s\n", Failure(lDevice, lResult).c_str());
    }
    const bool lInterrupted = interruption::Requested();
    lReceiver->PrintSummary(lInterrupted);
    // A stream that ended early was said when it happened; the status tells it too, as it tells a frame
    // that was lost. A time without images that cost no frame is no failure.
    if (lInterrupted) {
      lExit = interruption::STATUS;
    } else if (lReceiver->GetGoodImageCount() > 0) {
      lExit = lReceiver->RuleFailed() || lResult != QV_RESULT_OK || lReceiver->WasRefused() ||
                      lReceiver->GetBadImageCount() > 0
                  ? 1
                  : 0;
    } else {
      fprintf(stderr, "qv-receive: no good image arrived from %s (%u bad)\n", aArguments.mAddress.c_str(),
              lReceiver->GetBadImageCount());
    }
  }

  lResult = lDevice.Disconnect();
  if (lResult != QV_RESULT_OK) {
    fprintf(stderr, "qv-receive: disconnecting failed: %s\n", Failure(lDevice, lResult).c_str());
  } else {
    printf("qv-receive: disconnected\n");
  }
  return lExit;
}

}  // namespace

int main(int argc, char** argv) {
  return example_program::Main<Arguments>(argc, argv, kProgram, ParseArguments,
                                          [](const Arguments& aArguments) {
                                            // Ctrl-C or a termination request ends the reception early; the
                                            // summary and the disconnect still run.
                                            interruption::Catch();
                                            return Receive(aArguments);
                                          });
}
