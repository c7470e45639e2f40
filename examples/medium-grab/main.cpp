// qv-medium-grab: connects a medium grabber to two devices by their IPv4 addresses, each carrying one
// half of the camera's image, sets how the halves are joined and grabs single frames, one grab each,
// optionally written as raw files. Written the way a program using the kit would: only the public
// classes of the communication, camera and medium libraries.
#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DriverSharedMemory.h"
#include "QvChannel.h"
#include "QvCommandLine.h"
#include "QvConfig.h"
#include "QvEvent.h"
#include "QvGrabberMedium.h"
#include "QvResult.h"

namespace {

using qv_command_line::ParseNumber;
using qv_command_line::ParseSize;

const char kUsage[] =
    "usage: qv-medium-grab --address1 A.B.C.D --address2 A.B.C.D [--mode half-frame|half-line|interlaced]\n"
    "                      [--two-base] [--size WxH] [--frames N] [--raw DIR]\n"
    "  --address1 A.B.C.D  the device that carries the first half of the image\n"
    "  --address2 A.B.C.D  the device that carries the second half\n"
    "  --mode M            how the halves are joined (default half-line)\n"
    "  --two-base          connect the devices as two Base devices, not as a pair\n"
    "  --size WxH          the joined image's size in pixels (default: what the devices give)\n"
    "  --frames N          how many frames to grab, 1 to 1000000 (default 5)\n"
    "  --raw DIR           write each frame's bytes as DIR/frame_0000.raw, frame_0001.raw, ...\n"
    "exit status: 0 when every frame was good, 1 otherwise, 2 for bad arguments\n";

struct Arguments {
  std::string mAddresses[2];
  int mMode = -1;
  bool mTwoBase = false;
  uint32_t mWidth = 0, mHeight = 0;
  uint32_t mFrames = 5;
  std::string mRaw;
};

bool IsAddress(const char* aText) {
  // Checked here, so that a mistyped address is refused rather than reaching some other host.
  in_addr lAddress = {};
  return inet_pton(AF_INET, aText, &lAddress) == 1 && lAddress.s_addr != 0 &&
         lAddress.s_addr != INADDR_BROADCAST;
}

bool IsFolder(const std::string& aPath) {
  struct stat lStat = {};
  return stat(aPath.c_str(), &lStat) == 0 && S_ISDIR(lStat.st_mode);
}

const char* const kModes[] = {"half-frame", "half-line", "interlaced"};

int ModeOf(const std::string& aText) {
  for (int i = 0; i < 3; ++i)
    if (aText == kModes[i]) return i;
  return -1;
}

// false with a message on stderr for anything it cannot take.
bool ParseArguments(int argc, char** argv, Arguments& a, bool* aHelp) {
  for (int i = 1; i < argc; ++i) {
    const std::string lOption = argv[i];
    if (lOption == "--help" || lOption == "-h") {
      *aHelp = true;
      return true;
    }
    if (lOption == "--two-base") {
      a.mTwoBase = true;
      continue;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "qv-medium-grab: %s needs a value\n", lOption.c_str());
      return false;
    }
    const char* lValue = argv[++i];
    bool lGood = true;
    if (lOption == "--address1" || lOption == "--address2") {
      lGood = IsAddress(lValue);
      a.mAddresses[lOption == "--address1" ? 0 : 1] = lValue;
    } else if (lOption == "--mode") {
      a.mMode = ModeOf(lValue);
      lGood = a.mMode >= 0;
    } else if (lOption == "--size") {
      lGood = ParseSize(lValue, QvGrabber::SIZE_X_MAX, &a.mWidth, &a.mHeight);
    } else if (lOption == "--frames") {
      lGood = ParseNumber(lValue, 1u, 1000000u, &a.mFrames);
    } else if (lOption == "--raw") {
      lGood = IsFolder(lValue);
      a.mRaw = lValue;
    } else {
      fprintf(stderr, "qv-medium-grab: unknown option %s\n", lOption.c_str());
      return false;
    }
    if (!lGood) {
      fprintf(stderr, "qv-medium-grab: %s %s is not taken\n", lOption.c_str(), lValue);
      return false;
    }
  }
  if (a.mAddresses[0].empty() || a.mAddresses[1].empty()) {
    fprintf(stderr, "qv-medium-grab: --address1 and --address2 are needed\n");
    return false;
  }
  return true;
}

std::string Failure(const QvErrorInterface& aObject, QvResult aResult) {
  QvErrorInfo lInfo;
  aObject.GetErrorInfo(&lInfo);
  return std::string(lInfo.mMessage) + " (" + std::to_string(aResult) + ")";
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

bool WriteRaw(const std::string& aFolder, uint32_t aIndex, const std::vector<uint8_t>& aFrame,
              uint32_t aSize) {
  char lName[32];
  snprintf(lName, sizeof(lName), "/frame_%04u.raw", aIndex);
  FILE* lFile = fopen((aFolder + lName).c_str(), "wb");
  if (lFile == nullptr) return false;
  const bool lWritten = fwrite(aFrame.data(), 1, aSize, lFile) == aSize;
  return fclose(lFile) == 0 && lWritten;
}

int GrabFrames(const Arguments& a, QvGrabberMedium& aGrabber) {
  const uint32_t lBits = aGrabber.GetPixelDepth();
  const uint32_t lSize = aGrabber.GetSizeX() * aGrabber.GetSizeY() * ((lBits + 7) / 8);
  printf("qv-medium-grab: %ux%u, %u-bit pixels, %s\n", aGrabber.GetSizeX(), aGrabber.GetSizeY(), lBits,
         kModes[aGrabber.GetParameterInt(QvGrabberMedium::MEDIUM_MODE) % 3]);
  std::vector<uint8_t> lFrame(lSize);
  uint32_t lGood = 0;
  for (uint32_t i = 0; i < a.mFrames; ++i) {
    QvResultEvent lEvent(true, false);
    DriverSharedMemory lShared;
    SharedClear(lShared);
    const QvResult lResult =
        aGrabber.Grab(QvChannel(0, QvString()), lFrame.data(), lSize, &lEvent, &lShared, 0, nullptr);
    printf("frame %u: result %u, size %u, image id %u\n", i, lResult, lShared.Size, lShared.ImageID);
    const bool lWhole = lResult == QV_RESULT_OK && lShared.Size == lSize;
    if (lWhole) ++lGood;
    if (!a.mRaw.empty() && !WriteRaw(a.mRaw, i, lFrame, lSize)) {
      fprintf(stderr, "qv-medium-grab: cannot write frame %u into %s\n", i, a.mRaw.c_str());
      return 1;
    }
  }
  printf("qv-medium-grab: %u of %u frames good\n", lGood, a.mFrames);
  return lGood == a.mFrames ? 0 : 1;
}

int Run(const Arguments& a) {
  QvConfig lConfig;
  for (const std::string& lAddress : a.mAddresses) {
    // Access mode 1 (UDP through the system's sockets); "[...]" marks a numeric address.
    QvResult lResult = lConfig.AddDevice();
    if (lResult == QV_RESULT_OK) lResult = lConfig.SetParameter(QvString("Access Mode"), uint32_t(1));
    if (lResult == QV_RESULT_OK)
      lResult = lConfig.SetParameter(QvString("IP Address"), QvString(("[" + lAddress + "]").c_str()));
    if (lResult != QV_RESULT_OK) {
      fprintf(stderr, "qv-medium-grab: cannot set up %s: %s\n", lAddress.c_str(),
              Failure(lConfig, lResult).c_str());
      return 1;
    }
  }
  lConfig.GoFirst();
  QvGrabberMedium lGrabber;
  QvResult lResult = lGrabber.Connect(lConfig, a.mTwoBase ? QvGrabberMedium::FLAG_CONNECT_AS_TWO_BASE : 0);
  if (lResult != QV_RESULT_OK) {
    fprintf(stderr, "qv-medium-grab: cannot connect: %s\n", Failure(lGrabber, lResult).c_str());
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
  Arguments lArguments;
  bool lHelp = false;
  if (!ParseArguments(argc, argv, lArguments, &lHelp)) {
    fputs(kUsage, stderr);
    return 2;
  }
  if (lHelp) {
    fputs(kUsage, stdout);
    return 0;
  }
  return Run(lArguments);
}
