// qv-snapshot: connects to one device by its IPv4 address, receives one image from its first data
// channel into a frame of an image buffer, and saves it as a bitmap (and, if asked, as a raw file).
// Written the way a program using the kit would: only the public classes of the communication and
// camera libraries.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QvChannel.h"
#include "QvCommandLine.h"
#include "QvDevice.h"
#include "QvDeviceRegisters.h"
#include "QvEvent.h"
#include "QvImageBuffer.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "QvPixelTypeNames.h"
#include "QvResult.h"
#include "example_program.h"

namespace {

using qv_command_line::ParseNumber;
using qv_command_line::ParsePixelType;
using qv_command_line::ParseSize;

const char kUsage[] =
    "usage: qv-snapshot --address A.B.C.D --output FILE.bmp [--type TYPE] [--size WxH] [--flags N]\n"
    "                   [--raw FILE] [--timeout MS]\n"
    "  --address A.B.C.D  the device's IPv4 address\n"
    "  --output FILE.bmp  the bitmap to write\n"
    "  --type TYPE        pixel type of the device's images: a constant name (GRAYSCALE_8, BAYER_RGGB_8, "
    "...)\n"
    "                     or the identifier as a number (default GRAYSCALE_8)\n"
    "  --size WxH         image size in pixels (default: the device's width and height registers)\n"
    "  --flags N          converter flags for the bitmap, such as the Bayer phase: 0x10 GRBG, 0x20 GBRG,\n"
    "                     0x40 RGGB, 0x80 BGGR (default 0)\n"
    "  --raw FILE         also write the image's bytes as they came\n"
    "  --timeout MS       how long the image may take (default 5000)\n"
    "numbers are decimal or 0x hexadecimal.\n"
    "  --help, --version  this text; the program's and the kit's version\n"
    "exit status: 0 when the image was saved, 1 when it was not, 2 for bad arguments\n";

const qv_program_options::Program kProgram{"qv-snapshot",
                                           kUsage,
                                           {{"address", true, 0, 1, "A.B.C.D, a device's IPv4 address"},
                                            {"output", true, 0, 1, "a file name"},
                                            {"raw", true, 0, 1, "a file name"},
                                            {"type", true, 0, 1, "a registered pixel type's name or number"},
                                            {"size", true, 0, 1, "WIDTHxHEIGHT, each 1 to 65535"},
                                            {"flags", true, 0, 1, "a 32-bit number"},
                                            {"timeout", true, 0, 1, "1 to 600000 ms"}}};

// Largest --timeout taken, in ms.
constexpr uint32_t MAX_TIMEOUT_MS = 600000;
// How long a reception gets to end after it was aborted.
constexpr uint32_t ABORT_WAIT_MS = 5000;

struct Arguments {
  std::string mAddress;
  std::string mOutput;
  std::string mRaw;
  PixelTypeID mType = GRAYSCALE_8;
  uint32_t mWidth = 0;  // 0: from the device
  uint32_t mHeight = 0;
  bool mHasFlags = false;
  uint32_t mFlags = 0;
  uint32_t mTimeoutMs = 5000;
};

// A registered pixel type by constant name or number.
bool ParseType(const char* aText, PixelTypeID* aType) {
  return ParsePixelType(aText, aType) && QvPixelTypeFactory::HasPixelType(*aType);
}

// false with a message on stderr for anything it cannot take.
bool ParseArguments(const qv_program_options::Arguments& aGiven, Arguments& aArguments) {
  for (const qv_program_options::Given& lGiven : aGiven.mOptions) {
    const std::string& lOption = lGiven.mName;
    const char* lValue = lGiven.mValue.c_str();
    unsigned long long lNumber = 0;
    bool lGood = true;
    if (lOption == "--address") {
      lGood = example_program::IsDeviceAddress(lValue);
      aArguments.mAddress = lValue;
    } else if (lOption == "--output") {
      lGood = *lValue != '\0';
      aArguments.mOutput = lValue;
    } else if (lOption == "--raw") {
      lGood = *lValue != '\0';
      aArguments.mRaw = lValue;
    } else if (lOption == "--type") {
      lGood = ParseType(lValue, &aArguments.mType);
    } else if (lOption == "--size") {
      lGood = ParseSize(lValue, 0xFFFF, &aArguments.mWidth, &aArguments.mHeight);
    } else if (lOption == "--flags") {
      lGood = ParseNumber(lValue, 0xFFFFFFFF, &lNumber);
      aArguments.mFlags = uint32_t(lNumber);
      aArguments.mHasFlags = true;
    } else if (lOption == "--timeout") {
      lGood = ParseNumber(lValue, MAX_TIMEOUT_MS, &lNumber) && lNumber > 0;
      aArguments.mTimeoutMs = uint32_t(lNumber);
    } else {
      fprintf(stderr, "qv-snapshot: unknown option %s\n", lOption.c_str());
      return false;
    }
    if (!lGood) return qv_program_options::SayInvalidValue(kProgram, lGiven);
  }
  if (aArguments.mAddress.empty() || aArguments.mOutput.empty()) {
    fprintf(stderr, "qv-snapshot: give the device's --address and the --output file\n");
    return false;
  }
  return true;
}

// The name of a failure's result code, after the kit's message when aObject recorded one for it (the
// still-file writers record none).
std::string Failure(const QvErrorInterface& aObject, QvResult aResult) {
  QvErrorInfo lInfo;
  aObject.GetErrorInfo(&lInfo);
  const std::string lCode = OstrelStatusMessage(aResult);
  if (lInfo.mResult != aResult || lInfo.mMessage[0] == '\0') return lCode;
  return std::string(lInfo.mMessage) + " (" + lCode + ")";
}

std::string TypeText(PixelTypeID aType) {
  const char* lName = QvPixelTypeNames_GetConstantName(aType);
  return lName != nullptr ? lName : QvPixelTypeFactory::GetPixelTypeName(aType);
}

// The image's width and height: from the arguments, or the low 16 bits of the device's registers.
bool ImageSize(QvDevice& aDevice, const Arguments& aArguments, uint32_t* aWidth, uint32_t* aHeight) {
  if (aArguments.mWidth != 0) {
    *aWidth = aArguments.mWidth;
    *aHeight = aArguments.mHeight;
    return true;
  }
  uint32_t lSize[2] = {};
  QvResult lResult = aDevice.ReadRegisters(REGISTER_WIDTH, lSize, 2, 0);
  if (lResult != QV_RESULT_OK) {
    fprintf(stderr, "qv-snapshot: cannot read the image size: %s\n", Failure(aDevice, lResult).c_str());
    return false;
  }
  *aWidth = lSize[0] & 0xFFFF;
  *aHeight = lSize[1] & 0xFFFF;
  if (*aWidth == 0 || *aHeight == 0) {
    fprintf(stderr, "qv-snapshot: the device reports images of %ux%u pixels: give --size\n", *aWidth,
            *aHeight);
    return false;
  }
  return true;
}

// The device must send exactly one image of the buffer's shape.
bool CheckImageBytes(QvDevice& aDevice, const QvImageBuffer& aBuffer) {
  uint32_t lImageSize = 0;
  QvResult lResult = aDevice.ReadRegisters(REGISTER_IMAGE_SIZE, &lImageSize, 1, 0);
  if (lResult != QV_RESULT_OK) {
    fprintf(stderr, "qv-snapshot: cannot read the image byte count: %s\n", Failure(aDevice, lResult).c_str());
    return false;
  }
  const uint32_t lExpected = aBuffer.GetFormat().GetBufferSizeFor(aBuffer.GetSizeX(), aBuffer.GetSizeY());
  if (lImageSize != lExpected) {
    fprintf(stderr, "qv-snapshot: the device sends images of %u bytes, but a %ux%u %s image has %u\n",
            lImageSize, aBuffer.GetSizeX(), aBuffer.GetSizeY(),
            TypeText(aBuffer.GetFormat().GetTypeID()).c_str(), lExpected);
    return false;
  }
  return true;
}

// One image from channel 0 into the next frame of aBuffer, completed (or failed) when this returns.
bool ReceiveImage(QvDevice& aDevice, QvImageBuffer& aBuffer, uint32_t aTimeoutMs) {
  void* lData = nullptr;
  QvResultEvent* lEvent = nullptr;
  void* lFrame = nullptr;
  QvResult lResult = aBuffer.LockForWrite(&lData, &lEvent, &lFrame, 0, nullptr);
  if (lResult != QV_RESULT_OK) {
    fprintf(stderr, "qv-snapshot: no frame to receive into: %s\n", Failure(aBuffer, lResult).c_str());
    return false;
  }
  const QvChannel lChannel(0, "");
  // Grab control word 1: the device sends one image. The receive engine fills the frame's record and
  // signals its event when the image is complete or failed.
  const uint32_t lGrab = 1;
  lResult = aDevice.ReceiveData(lChannel, lData, aBuffer.GetCapacity(), lEvent,
                                aBuffer.GetSharedMemory(lFrame), &lGrab, 0, nullptr);
  if (lResult != QV_RESULT_OK) {
    fprintf(stderr, "qv-snapshot: the device refused the reception: %s\n", Failure(aDevice, lResult).c_str());
    aBuffer.SignalWriteEnd(lFrame);  // a locked frame always goes back
    return false;
  }
  if (lEvent->WaitUntilSignaled(aTimeoutMs) != QV_RESULT_OK) {
    fprintf(stderr, "qv-snapshot: no image within %u ms\n", aTimeoutMs);
    aDevice.AbortReceiveData(lChannel);
    if (lEvent->WaitUntilSignaled(ABORT_WAIT_MS) != QV_RESULT_OK)
      fprintf(stderr, "qv-snapshot: the reception did not end after it was aborted\n");
    return false;
  }
  return true;
}

void PrintSaved(const QvImageBuffer& aBuffer, const Arguments& aArguments) {
  printf("qv-snapshot: saved a %ux%u %s image to %s%s%s\n", aBuffer.GetSizeX(), aBuffer.GetSizeY(),
         TypeText(aBuffer.GetFormat().GetTypeID()).c_str(), aArguments.mOutput.c_str(),
         aArguments.mRaw.empty() ? "" : " and ", aArguments.mRaw.c_str());
}

// Why a file could not be written: the system's reason (aError, errno right after the kit's call) when
// the file did not open or a write failed, then the kit's result; a missing converter is said as such.
std::string WriteFailure(QvResult aResult, int aError, const std::string& aKitText) {
  std::string lText = aKitText;
  if (aError != 0 && (aResult == QV_RESULT_CANNOT_OPEN_FILE || aResult == QV_RESULT_FILE_ERROR))
    lText = std::string(strerror(aError)) + " (" + lText + ")";
  if (aResult == QV_RESULT_NOT_FOUND) lText += " (no converter from the image's type to a bitmap)";
  return lText;
}

// The buffer saves the received frame itself: Save locks the completed frame for reading (a failed
// reception fails the lock with its result), writes it as a bitmap and gives it back.
bool SaveWithBuffer(QvImageBuffer& aBuffer, const Arguments& aArguments) {
  errno = 0;
  const QvResult lResult = aBuffer.Save(aArguments.mOutput.c_str(), aBuffer.GetFormat().GetTypeID(),
                                        QvImageBuffer::FLAG_BITMAP | QvBuffer::FLAG_ERROR_IF_EMPTY);
  const int lError = errno;
  if (lResult != QV_RESULT_OK) {
    fprintf(stderr, "qv-snapshot: cannot save the image to %s: %s\n", aArguments.mOutput.c_str(),
            WriteFailure(lResult, lError, Failure(aBuffer, lResult)).c_str());
    return false;
  }
  PrintSaved(aBuffer, aArguments);
  return true;
}

// Converter flags or a raw file: the frame locked for reading once, written by the still-file writers.
bool SaveImage(QvImageBuffer& aBuffer, const Arguments& aArguments) {
  if (!aArguments.mHasFlags && aArguments.mRaw.empty()) return SaveWithBuffer(aBuffer, aArguments);
  void* lData = nullptr;
  uint32_t lSize = 0;
  void* lFrame = nullptr;
  // Collects the completed frame; a failed reception fails the lock with its result.
  QvResult lResult = aBuffer.LockForRead(&lData, &lSize, &lFrame, QvBuffer::FLAG_ERROR_IF_EMPTY);
  if (lResult != QV_RESULT_OK) {
    fprintf(stderr, "qv-snapshot: the image did not arrive: %s\n", Failure(aBuffer, lResult).c_str());
    return false;
  }
  const uint32_t lWidth = aBuffer.GetSizeX(), lHeight = aBuffer.GetSizeY();
  const PixelTypeID lType = aBuffer.GetFormat().GetTypeID();
  bool lSaved = false;
  if (lSize != aBuffer.GetCapacity()) {
    fprintf(stderr, "qv-snapshot: the image holds %u bytes instead of %u\n", lSize, aBuffer.GetCapacity());
  } else if (!aArguments.mRaw.empty() &&
             (errno = 0, lResult = QvImageBuffer::SaveRaw(aArguments.mRaw.c_str(), lData, lSize)) !=
                 QV_RESULT_OK) {
    fprintf(stderr, "qv-snapshot: cannot write %s: %s\n", aArguments.mRaw.c_str(),
            WriteFailure(lResult, errno, OstrelStatusMessage(lResult)).c_str());
  } else if ((errno = 0, lResult = QvImageBuffer::SaveBitmap(aArguments.mOutput.c_str(), lData, lSize, lWidth,
                                                             lHeight, lType, aArguments.mFlags)) !=
             QV_RESULT_OK) {
    fprintf(stderr, "qv-snapshot: cannot write %s: %s\n", aArguments.mOutput.c_str(),
            WriteFailure(lResult, errno, OstrelStatusMessage(lResult)).c_str());
  } else {
    PrintSaved(aBuffer, aArguments);
    lSaved = true;
  }
  aBuffer.SignalReadEnd(lFrame);
  return lSaved;
}

// Connects, takes one image and disconnects; the process's exit status.
int Snapshot(const Arguments& aArguments) {
  QvDevice lDevice;
  // Access mode 1 (UDP through the system's sockets) to the address given; "[...]" marks a numeric one.
  const std::string lAddress = "[" + aArguments.mAddress + "]";
  QvResult lResult = lDevice.SetParameter(QvString("IP Address"), QvString(lAddress.c_str()));
  if (lResult == QV_RESULT_OK) lResult = lDevice.SetParameter(QvString("Device Mode"), uint32_t(1));
  if (lResult != QV_RESULT_OK) {
    fprintf(stderr, "qv-snapshot: cannot set up the device: %s\n", Failure(lDevice, lResult).c_str());
    return 1;
  }
  printf("qv-snapshot: connecting to %s\n", aArguments.mAddress.c_str());
  fflush(stdout);
  const qv_program_options::Stopwatch lConnecting;
  lResult = lDevice.Connect(0);
  if (lResult != QV_RESULT_OK) {
    fprintf(stderr, "qv-snapshot: %s\n",
            example_program::ConnectFailure(lDevice, lConnecting, aArguments.mAddress, lResult,
                                            Failure(lDevice, lResult))
                .c_str());
    return 1;
  }
  int lExit = 1;
  uint32_t lWidth = 0, lHeight = 0;
  if (lDevice.GetChannelCount() == 0) {
    fprintf(stderr, "qv-snapshot: the device at %s has no data channel\n", aArguments.mAddress.c_str());
  } else if (ImageSize(lDevice, aArguments, &lWidth, &lHeight)) {
    // Made before and kept until after the disconnect, which ends any reception still writing into it.
    QvImageBuffer lBuffer(lWidth, lHeight, aArguments.mType);
    if (lBuffer.GetSizeX() != lWidth || lBuffer.GetSizeY() != lHeight) {
      fprintf(stderr, "qv-snapshot: cannot make a %ux%u %s image buffer: %s\n", lWidth, lHeight,
              TypeText(aArguments.mType).c_str(), Failure(lBuffer, QV_RESULT_INVALID_ARGUMENT).c_str());
    } else if (CheckImageBytes(lDevice, lBuffer) && ReceiveImage(lDevice, lBuffer, aArguments.mTimeoutMs) &&
               SaveImage(lBuffer, aArguments)) {
      lExit = 0;
    }
    lResult = lDevice.Disconnect();
    if (lResult != QV_RESULT_OK) {
      fprintf(stderr, "qv-snapshot: disconnecting failed: %s\n", Failure(lDevice, lResult).c_str());
    }
    return lExit;
  }
  lDevice.Disconnect();
  return lExit;
}

}  // namespace

int main(int argc, char** argv) {
  return example_program::Main<Arguments>(argc, argv, kProgram, ParseArguments, Snapshot);
}
