// qv-simdevice: runs a simulated device on one address or interface until SIGINT or SIGTERM. Its
// identity (IDs, version, channel count, name, ...) comes from the options and answers the
// identification query; register and configuration writes of every protocol size are taken. It sends
// test images when a host's grab control asks for them, or streams them to a given destination, with
// faults injected on request.
#include <signal.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FakeOrvexCamera.h"
#include "QvCommandLine.h"
#include "QvCommandPackets.h"
#include "QvDeviceRegisters.h"
#include "QvEngineDriver.h"
#include "QvProgramOptions.h"
#include "QvEnginePorts.h"
#include "QvResult.h"
#include "QvSimulatedDevice.h"

namespace {

using qv_command_line::ParseNumber;
using qv_command_line::ParseSize;

// The resend window through the driver when none is given: the UDP transport's.
constexpr uint32_t kDriverResendWindowMs = 1000;

// The ranges and defaults in this text are repeated by hand: the accepted values stand again in
// kProgram and are enforced in ParseArguments, so a change to one belongs in the others too.
const char kUsage[] =
    "usage: qv-simdevice (--address A.B.C.D | --interface NAME | --driver-adapter INDEX|MAC) [options]\n"
    "  --address A.B.C.D    serve on this IPv4 address (127.0.0.0/8 for local tests)\n"
    "  --interface NAME     serve on every address of this network interface\n"
    "  --driver-adapter INDEX|MAC  serve through the performance driver on that adapter (its number or\n"
    "                       hardware address), bound in the installation's driver configuration; the\n"
    "                       driver sends the images (channel 0), the adapter injects the faults\n"
    "  --device-id N        device ID (0-255, default 255)\n"
    "  --module-id N        module ID (0-255, default 255); 8 and 10 carry a video decoder per channel\n"
    "  --sub-id N           sub-module ID (0-255, default 0); with bit 1 the decoders of modules 8 and\n"
    "                       10 are reached on the I2C port, else through the video controller\n"
    "  --vendor-id N        vendor ID (0-255, default 0)\n"
    "  --firmware-version MAJOR.MINOR  the device's software version (default 2.1; hosts read the\n"
    "                       channel count from 3.0 on)\n"
    "  --channels N         data channel count (1-256, default 1); the first 8 send images, each on\n"
    "                       its own data port with its number after the frame counter\n"
    "  --sending-mode N     data sending mode (0-4, default 0)\n"
    "  --name TEXT          device name (at most 32 characters)\n"
    "  --mac XX:XX:XX:XX:XX:XX  hardware address announced (default: the interface's)\n"
    "  --register ADDRESS=VALUE  a register's value from the start (repeatable; byte address of a\n"
    "                       32-bit register, e.g. 240 for the extension features)\n"
    "  --camera NAME        a camera of the Orvex family on serial port 0 that answers \"gmn\" with NAME;\n"
    "                       the device then announces two serial ports (register 252) and, unless\n"
    "                       --module-id or --register 240 say otherwise, module 6 with four pulse\n"
    "                       generators, a delayer and a counter (register 240 = 0x80001104)\n"
    "images (sent when a host's grab control asks for them):\n"
    "  --size WIDTHxHEIGHT  image size in pixels (default 640x480)\n"
    "  --pixel-bytes N      bytes per pixel (1-4, default 1)\n"
    "  --pattern NAME       ramp, bars (gray) or bayer (colour bars mosaicked in RGGB order: 8-bit\n"
    "                       samples with --pixel-bytes 1, 12-bit samples in 16-bit words with 2);\n"
    "                       default ramp; bytes 0-3 hold the frame counter\n"
    "  --pattern-offset N   added to every pattern byte after the frame counter (0-255, default 0)\n"
    "  --fps N              frames per second at most (default 30; 0: as fast as they go)\n"
    "  --packet-size N      image bytes per data packet (register 8, default 1440)\n"
    "  --bandwidth N        maximum bytes per second (default 120000000)\n"
    "  --resend-window MS   how long a sent image answers resend requests (default 1000)\n"
    "  --destination A.B.C.D:PORT  stream the images there without waiting for grab control\n"
    "faults in the image stream (fractions from 0 to 1 of the packets sent the first time):\n"
    "  --drop F, --duplicate F, --reorder F\n"
    "  --delay MS           hold packets back this long; --delay-fraction F of them (default 1)\n"
    "  --seed N             seed of the fault choices (default 1)\n"
    "numbers are decimal or 0x hexadecimal; --opt=value is --opt value.\n"
    "  --help, -h           this text; --version: the program's and the kit's version\n";

// Names stand here without dashes, while ParseArguments compares them with "--" in front. An
// option added only here would be accepted by the parser and then end in the "unknown option"
// branch there. The last text of an entry tells the user which values are taken.
const qv_program_options::Program kProgram{
    "qv-simdevice",
    kUsage,
    {{"address", true, 0, 1, "A.B.C.D, an IPv4 address"},
     {"interface", true, 0, 1, "a network interface's name"},
     {"driver-adapter", true, 0, 1, "an adapter's number or XX:XX:XX:XX:XX:XX"},
     {"device-id", true, 0, 1, "0 to 255"},
     {"module-id", true, 0, 1, "0 to 255"},
     {"sub-id", true, 0, 1, "0 to 255"},
     {"vendor-id", true, 0, 1, "0 to 255"},
     {"firmware-version", true, 0, 1, "MAJOR.MINOR, each 0 to 255"},
     {"channels", true, 0, 1, "1 to 256"},
     {"sending-mode", true, 0, 1, "0 to 4"},
     {"name", true, 0, 1, "at most 32 characters"},
     {"mac", true, 0, 1, "XX:XX:XX:XX:XX:XX"},
     {"size", true, 0, 1, "WIDTHxHEIGHT, each 1 to 65535"},
     {"pixel-bytes", true, 0, 1, "1 to 4"},
     {"pattern", true, 0, 1, "ramp, bars or bayer"},
     {"pattern-offset", true, 0, 1, "0 to 255"},
     {"fps", true, 0, 1, "0 to 100000"},
     {"register", true, 0, 1, "ADDRESS=VALUE, a multiple of 4 and a 32-bit number"},
     {"camera", true, 0, 1, "a camera's name"},
     {"packet-size", true, 0, 1, "a multiple of 32, 32 to 16352"},
     {"bandwidth", true, 0, 1, "1 to 120000000 bytes per second"},
     {"resend-window", true, 0, 1, "1 to 600000 ms"},
     {"destination", true, 0, 1, "A.B.C.D:PORT"},
     {"drop", true, 0, 1, "a fraction from 0 to 1"},
     {"duplicate", true, 0, 1, "a fraction from 0 to 1"},
     {"reorder", true, 0, 1, "a fraction from 0 to 1"},
     {"delay", true, 0, 1, "0 to 60000 ms"},
     {"delay-fraction", true, 0, 1, "a fraction from 0 to 1"},
     {"seed", true, 0, 1, "a 32-bit number"}}};

// Writes aValue only on success, so a refused text leaves the default in place.
bool ParseFraction(const char* aText, double* aValue) {
  // Needed for the empty string: strtod would give 0 and stop at its terminating zero, which the
  // test below would take for a good number.
  if (aText == nullptr || *aText == '\0') return false;
  char* lEnd = nullptr;
  // strtod sets errno on a range error but does not clear it, so an older error would otherwise be
  // taken for this one's.
  errno = 0;
  double lValue = strtod(aText, &lEnd);
  // Written as a negated range so that NaN is refused as well: strtod reads "nan", and both
  // comparisons are then false.
  if (errno != 0 || *lEnd != '\0' || !(lValue >= 0.0 && lValue <= 1.0)) return false;
  *aValue = lValue;
  return true;
}

// Splits at the first colon and writes both results only when address and port are good. The
// address stays in network byte order, the port is a plain number.
bool ParseDestination(const char* aText, uint32_t* aAddress, unsigned short* aPort) {
  std::string lText = aText;
  size_t lColon = lText.find(':');
  if (lColon == std::string::npos) return false;
  in_addr lAddress = {};
  unsigned long lPort = 0;
  if (inet_pton(AF_INET, lText.substr(0, lColon).c_str(), &lAddress) != 1 || lAddress.s_addr == 0)
    return false;
  char* lEnd = nullptr;
  std::string lPortText = lText.substr(lColon + 1);
  // Base 10 here, unlike the other numbers: "0x50" stops at the x and is refused.
  lPort = strtoul(lPortText.c_str(), &lEnd, 10);
  // An empty port has to be tested by itself, since strtoul leaves lEnd at the terminating zero
  // for it.
  if (lPortText.empty() || *lEnd != '\0' || lPort == 0 || lPort > 0xFFFF) return false;
  *aAddress = lAddress.s_addr;
  *aPort = (unsigned short)lPort;
  return true;
}

// Takes two whole numbers around a dot and not a decimal fraction: "2.1" gives 2 and 1, "3.10"
// gives 3 and 10, and "3" alone is refused. Nothing is written unless both parts are in range.
bool ParseVersion(const char* aText, unsigned char* aMajor, unsigned char* aMinor) {
  std::string lText = aText;
  size_t lDot = lText.find('.');
  if (lDot == std::string::npos) return false;
  uint32_t lMajor = 0, lMinor = 0;
  if (!ParseNumber(lText.substr(0, lDot).c_str(), 0, 255, &lMajor) ||
      !ParseNumber(lText.substr(lDot + 1).c_str(), 0, 255, &lMinor)) {
    return false;
  }
  *aMajor = (unsigned char)lMajor;
  *aMinor = (unsigned char)lMinor;
  return true;
}

// aMAC must have room for six bytes; they are written after the last check, so a refused text
// changes nothing.
bool ParseMAC(const char* aText, unsigned char* aMAC) {
  unsigned int lBytes[6];
  char lSeparators[5];
  int lEnd = 0;
  // 11 is six bytes plus five separators; %n stores the position reached and does not count as a
  // conversion. lEnd is looked at only when the count is right, and then catches text left after
  // the sixth byte.
  if (sscanf(aText, "%2x%c%2x%c%2x%c%2x%c%2x%c%2x%n", &lBytes[0], &lSeparators[0], &lBytes[1],
             &lSeparators[1], &lBytes[2], &lSeparators[2], &lBytes[3], &lSeparators[3], &lBytes[4],
             &lSeparators[4], &lBytes[5], &lEnd) != 11 ||
      aText[lEnd] != '\0') {
    return false;
  }
  // %c took whatever character stood there, so the separators are tested now. Colons and dashes
  // are both accepted, also mixed.
  for (char lSeparator : lSeparators) {
    if (lSeparator != ':' && lSeparator != '-') return false;
  }
  for (int i = 0; i < 6; ++i) aMAC[i] = (unsigned char)lBytes[i];
  return true;
}

// Used in both directions, by ParsePattern for the option and by PatternName for the printed line,
// so a new pattern needs one entry here.
const struct {
  const char* mName;
  QvPatternGenerator::Pattern mPattern;
} kPatterns[] = {{"ramp", QvPatternGenerator::RAMP},
                 {"bars", QvPatternGenerator::BARS},
                 {"bayer", QvPatternGenerator::BAYER}};

// The comparison is exact, upper and lower case included; aPattern keeps its value when no name
// fits.
bool ParsePattern(const char* aText, QvPatternGenerator::Pattern* aPattern) {
  for (const auto& lPattern : kPatterns) {
    if (strcmp(aText, lPattern.mName) == 0) {
      *aPattern = lPattern.mPattern;
      return true;
    }
  }
  return false;
}

const char* PatternName(QvPatternGenerator::Pattern aPattern) {
  for (const auto& lPattern : kPatterns) {
    if (lPattern.mPattern == aPattern) return lPattern.mName;
  }
  // Reached for a pattern that has no entry in the table, so that the caller can print the result
  // without a test.
  return "?";
}

// Fills aSettings from the arguments; false with a message on stderr for anything it cannot take.
// What the family's camera needs of its device, unless the options chose otherwise.
constexpr uint32_t kCameraPorts = 0x80000142;     // register 252: two serial ports, I2C and the bus
constexpr uint32_t kCameraFeatures = 0x80001104;  // register 240: timing blocks of the family
constexpr unsigned char kCameraModule = 6;

// Works in two stages: the loop checks and stores one option at a time, then the defaults that
// depend on several options are filled in and the combinations tested. After false, aSettings may
// be half filled or hold a refused value, so the caller must not start a device with it.
bool ParseArguments(const qv_program_options::Arguments& aArguments, QvSimulatedDevice::Settings& aSettings,
                    std::string* aCamera, std::string* aDriverAdapter) {
  bool lModuleGiven = false;
  // These three are references into aSettings: what is stored through them is already in the
  // result.
  QvEngineIdentity::Fields& lFields = aSettings.mIdentity;
  QvPatternGenerator::Settings& lImage = aSettings.mImage;
  QvPacketFaults& lFaults = aSettings.mFaults;
  bool lDelayFraction = false;
  // Set without an option: this program's devices are able to send images, with or without a
  // destination.
  aSettings.mImages = true;
  if (!aArguments.mOperands.empty()) {
    fprintf(stderr, "qv-simdevice: unexpected argument \"%s\"\n", aArguments.mOperands[0].c_str());
    return false;
  }
  for (const qv_program_options::Given& lGiven : aArguments.mOptions) {
    const std::string& lOption = lGiven.mName;
    const char* lValue = lGiven.mValue.c_str();
    uint32_t lNumber = 0;
    // Each branch stores its value even when the check failed. That has no effect, because the
    // test at the end of the loop returns before the settings are used.
    bool lGood = true;
    if (lOption == "--address") {
      lGood = qv_program_options::IsDeviceAddress(lValue);
      aSettings.mAddress = lValue;
    } else if (lOption == "--interface") {
      aSettings.mInterface = lValue;
    } else if (lOption == "--driver-adapter") {
      unsigned char lMAC[6];
      // A number is tried first, then a hardware address. The parsed forms are dropped and the
      // text is kept, which ServeThroughDriver parses again in the same order.
      lGood = ParseNumber(lValue, 0u, 0xFFFF, &lNumber) || ParseMAC(lValue, lMAC);
      *aDriverAdapter = lValue;
    } else if (lOption == "--device-id") {
      lGood = ParseNumber(lValue, 0u, 255, &lNumber);
      lFields.mDeviceID = (unsigned char)lNumber;
    } else if (lOption == "--module-id") {
      lGood = ParseNumber(lValue, 0u, 255, &lNumber);
      lFields.mModuleID = (unsigned char)lNumber;
      // Remembered because the stored ID alone does not tell a chosen value from the default, and
      // --camera replaces only the default.
      lModuleGiven = true;
    } else if (lOption == "--sub-id") {
      lGood = ParseNumber(lValue, 0u, 255, &lNumber);
      lFields.mSubModuleID = (unsigned char)lNumber;
    } else if (lOption == "--vendor-id") {
      lGood = ParseNumber(lValue, 0u, 255, &lNumber);
      lFields.mVendorID = (unsigned char)lNumber;
    } else if (lOption == "--firmware-version") {
      lGood = ParseVersion(lValue, &lFields.mVersionMajor, &lFields.mVersionMinor);
    } else if (lOption == "--channels") {
      lGood = ParseNumber(lValue, 1u, QvEngineIdentity::CHANNEL_MAX, &lNumber);
      lFields.mChannelCount = uint32_t(lNumber);
    } else if (lOption == "--sending-mode") {
      lGood = ParseNumber(lValue, 0u, 4, &lNumber);
      lFields.mDataSendingMode = (unsigned char)lNumber;
    } else if (lOption == "--name") {
      // Exactly NAME_SIZE characters are still accepted, so a reader of the name cannot count on a
      // terminating zero within that size.
      lGood = strlen(lValue) <= QvEngineIdentity::NAME_SIZE;
      lFields.mName = lValue;
    } else if (lOption == "--mac") {
      lGood = ParseMAC(lValue, lFields.mMACAddress);
      lFields.mHasMACAddress = true;
    } else if (lOption == "--size") {
      lGood = ParseSize(lValue, 0xFFFF, &lImage.mWidth, &lImage.mHeight);
    } else if (lOption == "--pixel-bytes") {
      lGood = ParseNumber(lValue, 1u, 4, &lNumber);
      lImage.mBytesPerPixel = uint32_t(lNumber);
    } else if (lOption == "--pattern") {
      lGood = ParsePattern(lValue, &lImage.mPattern);
    } else if (lOption == "--pattern-offset") {
      lGood = ParseNumber(lValue, 0u, 255, &lNumber);
      lImage.mPatternOffset = uint8_t(lNumber);
    } else if (lOption == "--fps") {
      lGood = ParseNumber(lValue, 0u, 100000, &lNumber);
      lImage.mFramesPerSecond = uint32_t(lNumber);
    } else if (lOption == "--register") {
      const std::string lText = lValue;
      const size_t lEqual = lText.find('=');
      uint32_t lAddress = 0;
      // The upper bound leaves room for a whole 32-bit register at the end of the space, and the
      // address must be aligned: "240=5" is taken, "241=5" is not. Without an equals sign the
      // first test ends the check, before substr would use its position.
      lGood =
          lEqual != std::string::npos &&
          ParseNumber(lText.substr(0, lEqual).c_str(), 0u, QvEngine::REGISTER_SPACE_SIZE - 4, &lAddress) &&
          lAddress % 4 == 0 && ParseNumber(lText.substr(lEqual + 1).c_str(), 0u, 0xFFFFFFFF, &lNumber);
      // Appended and not replaced, so repeated options pile up in the order given. Unlike the
      // plain fields this is stored only when good.
      if (lGood) aSettings.mRegisters.emplace_back(uint32_t(lAddress), uint32_t(lNumber));
    } else if (lOption == "--camera") {
      // An empty name is refused because an empty aCamera means that there is no camera.
      lGood = *lValue != '\0';
      *aCamera = lValue;
    } else if (lOption == "--packet-size") {
      // The sender takes multiples of 32 from 32 on; register 8 keeps 14 bits.
      lGood = ParseNumber(lValue, 32u, PACKET_SIZE_MASK, &lNumber) && lNumber % 32 == 0;
      // With the rule above 1440 passes, being 45 x 32, and 1450 does not. The largest that passes
      // is 16352, or 511 x 32, the last multiple below 2 to the power of 14.
      aSettings.mPacketSize = uint16_t(lNumber);
    } else if (lOption == "--bandwidth") {
      lGood = ParseNumber(lValue, 1u, QvEngine::MAX_BANDWIDTH, &lNumber);
      aSettings.mMaxBandwidth = uint32_t(lNumber);
    } else if (lOption == "--resend-window") {
      lGood = ParseNumber(lValue, 1u, 600000, &lNumber);
      aSettings.mResendWindowMs = uint32_t(lNumber);
    } else if (lOption == "--destination") {
      lGood = ParseDestination(lValue, &lImage.mDestinationAddress, &lImage.mDestinationPort);
    } else if (lOption == "--drop") {
      lGood = ParseFraction(lValue, &lFaults.mDropFraction);
    } else if (lOption == "--duplicate") {
      lGood = ParseFraction(lValue, &lFaults.mDuplicateFraction);
    } else if (lOption == "--reorder") {
      lGood = ParseFraction(lValue, &lFaults.mReorderFraction);
    } else if (lOption == "--delay") {
      lGood = ParseNumber(lValue, 0u, 60000, &lNumber);
      lFaults.mDelay_ms = uint32_t(lNumber);
    } else if (lOption == "--delay-fraction") {
      lGood = ParseFraction(lValue, &lFaults.mDelayFraction);
      // Notes that the fraction was chosen, so that even an explicit 0 is kept when --delay is
      // given too.
      lDelayFraction = true;
    } else if (lOption == "--seed") {
      lGood = ParseNumber(lValue, 0u, 0xFFFFFFFF, &lNumber);
      lFaults.mSeed = uint32_t(lNumber);
    } else {
      fprintf(stderr, "qv-simdevice: unknown option %s\n", lOption.c_str());
      return false;
    }
    // The one place where a refused value is reported; the branches above need only clear lGood.
    if (!lGood) return qv_program_options::SayInvalidValue(kProgram, lGiven);
  }
  // Done after the loop so that the order of the options does not matter: --register 240=... wins
  // over the camera's value whether it stands before or after --camera.
  if (!aCamera->empty()) {
    if (!lModuleGiven) lFields.mModuleID = kCameraModule;
    bool lFeaturesGiven = false;
    bool lPortsGiven = false;
    // Looks for the two addresses among the user's registers. One may be given without the other,
    // so the two defaults are decided separately.
    for (const auto& [lAddress, lRegisterValue] : aSettings.mRegisters) {
      lFeaturesGiven = lFeaturesGiven || lAddress == 240;
      lPortsGiven = lPortsGiven || lAddress == 252;
    }
    if (!lFeaturesGiven) aSettings.mRegisters.emplace_back(240, kCameraFeatures);
    if (!lPortsGiven) aSettings.mRegisters.emplace_back(252, kCameraPorts);
  }
  // Counts how many of the three were given; none is refused just like two or three.
  if (int(!aSettings.mAddress.empty()) + int(!aSettings.mInterface.empty()) + int(!aDriverAdapter->empty()) !=
      1) {
    fprintf(stderr, "qv-simdevice: give one of --address, --interface and --driver-adapter\n");
    return false;
  }
  // --delay alone holds back every packet. It then uses up the whole sum tested below: --delay 50
  // with --drop 0.1 makes 1.1 and is refused until a smaller --delay-fraction is given. This must
  // therefore come before the sum.
  if (lFaults.mDelay_ms > 0 && !lDelayFraction) lFaults.mDelayFraction = 1.0;
  if (lFaults.mDropFraction + lFaults.mDuplicateFraction + lFaults.mReorderFraction + lFaults.mDelayFraction >
      1.0) {
    fprintf(stderr, "qv-simdevice: the fault fractions add up to more than 1\n");
    return false;
  }
  // Tested here and not in the loop, because --pattern and --pixel-bytes may come in either order.
  if (lImage.mPattern == QvPatternGenerator::BAYER && lImage.mBytesPerPixel > 2) {
    fprintf(stderr, "qv-simdevice: the bayer pattern takes --pixel-bytes 1 or 2\n");
    return false;
  }
  // The first factor is widened so that the product is computed in 64 bits: 65535 x 65535 x 4 is
  // 17179344900, too much for 32. The default 640 x 480 x 1 gives 307200, or 9600 x 32, and
  // passes; 100 x 10 gives 1000, which leaves 8 and is refused.
  if ((uint64_t(lImage.mWidth) * lImage.mHeight * lImage.mBytesPerPixel) % 32 != 0) {
    fprintf(stderr, "qv-simdevice: an image must be a multiple of 32 bytes\n");
    return false;
  }
  return true;
}

// Called once the device has started, since the identity, addresses and packet size are read back
// from the device itself. aSettings supplies the image values, and aWhere is the address or
// interface name to show.
void PrintIdentity(QvSimulatedDevice& aDevice, const QvSimulatedDevice::Settings& aSettings,
                   const char* aWhere) {
  QvEngineIdentity::Fields lFields = aDevice.GetIdentity().GetFields();
  unsigned char lMAC[6] = {};
  unsigned char lIP[4] = {};
  bool lLink = aDevice.GetEngine().GetAddresses(lMAC, lIP) == QV_RESULT_OK;
  // Has to follow GetAddresses, which fills in the interface's address: a hardware address given
  // by option takes its place, as it is the one announced.
  if (lFields.mHasMACAddress) memcpy(lMAC, lFields.mMACAddress, 6);
  printf("qv-simdevice: device 0x%02X, module 0x%02X, sub-module 0x%02X, vendor 0x%02X, version %u.%u\n",
         lFields.mDeviceID, lFields.mModuleID, lFields.mSubModuleID, lFields.mVendorID, lFields.mVersionMajor,
         lFields.mVersionMinor);
  printf("qv-simdevice: %u channel(s), sending mode %u, name \"%s\"\n", lFields.mChannelCount,
         lFields.mDataSendingMode, lFields.mName.c_str());
  if (lLink) {
    printf("qv-simdevice: MAC %02X:%02X:%02X:%02X:%02X:%02X, IPv4 %u.%u.%u.%u\n", lMAC[0], lMAC[1], lMAC[2],
           lMAC[3], lMAC[4], lMAC[5], lIP[0], lIP[1], lIP[2], lIP[3]);
  } else {
    printf("qv-simdevice: the interface has no link or no IPv4 address: identification stays unanswered\n");
  }
  const QvPatternGenerator::Settings& lImage = aSettings.mImage;
  // The packet size is read from the engine and masked, because the register holds other bits
  // beside the size.
  printf(
      "qv-simdevice: images %ux%u, %u byte(s) per pixel, %s, %u fps at most, packets of %u bytes until a "
      "host sets another size\n",
      lImage.mWidth, lImage.mHeight, lImage.mBytesPerPixel, PatternName(lImage.mPattern),
      lImage.mFramesPerSecond, unsigned(aDevice.GetEngine().GetPacketSize() & PACKET_SIZE_MASK));
  if (lImage.mDestinationAddress != 0) {
    // The address is in network byte order, so its bytes in memory are already in the order they
    // are written, whatever the machine's own byte order.
    const unsigned char* lTo = reinterpret_cast<const unsigned char*>(&lImage.mDestinationAddress);
    printf("qv-simdevice: streaming to %u.%u.%u.%u:%u\n", lTo[0], lTo[1], lTo[2], lTo[3],
           unsigned(lImage.mDestinationPort));
  }
  // More than one image channel means a row of consecutive ports: with 3 channels the text runs
  // from the data port to that port plus 2, for data channels 0 to 2.
  const uint32_t lChannels = aDevice.GetImageChannelCount();
  char lData[48];
  if (lChannels > 1)
    snprintf(lData, sizeof(lData), "%u to %u (data channels 0 to %u)", unsigned(DEVICE_PORT_DATA),
             unsigned(DEVICE_PORT_DATA + lChannels - 1), unsigned(lChannels - 1));
  else
    snprintf(lData, sizeof(lData), "%u (data)", unsigned(DEVICE_PORT_DATA));
  printf("qv-simdevice: serving %s on UDP ports %u (commands), %u (interrupts), %s\n", aWhere,
         unsigned(DEVICE_PORT_COMMAND), unsigned(DEVICE_PORT_INTERRUPT), lData);
  // Output to a pipe or file is held in a buffer, and the program is about to wait for a signal:
  // without the flush a script waiting for these lines would not see them.
  fflush(stdout);
}

// Why the device's ports are taken and what to do. Most often another simulated device holds them, make
// run's on 127.22.0.2 for one: a second device needs an address of its own, and one that serves a whole
// interface needs the ports free on every address of it.
std::string PortsTakenAdvice(const QvSimulatedDevice::Settings& aSettings) {
  // The advice starts with a colon because main appends it straight after the closing parenthesis
  // of its error message.
  const std::string kLikely = ", most likely by another simulated device (make run's serves 127.22.0.2)";
  // With an interface there is no single address to name or to count up from, so this case ends
  // here with its own text.
  if (!aSettings.mInterface.empty()) {
    return ": the device's ports are taken on an address of " + aSettings.mInterface + kLikely +
           "; a device that serves the whole interface needs them free on all its addresses: stop the other "
           "first, or serve a single address with --address";
  }
  std::string lAdvice = ": the device's ports are taken on " + aSettings.mAddress + kLikely +
                        " or by one that serves the whole interface (--interface): stop it, or give this one "
                        "an address of its own";
  // A concrete suggestion is added only if the address can be read and is a loopback one;
  // otherwise the general advice stands alone.
  in_addr lAddress{};
  if (inet_pton(AF_INET, aSettings.mAddress.c_str(), &lAddress) == 1) {
    // In host order the first byte of the address is the top one and adding 1 changes the last.
    const uint32_t lHost = ntohl(lAddress.s_addr);
    // On loopback every address of 127.0.0.0/8 serves: the next one, for instance.
    if ((lHost >> 24) == 127 && (lHost & 0xFF) < 254) {
      lAddress.s_addr = htonl(lHost + 1);
      char lNext[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &lAddress, lNext, sizeof(lNext));
      lAdvice += std::string(", such as --address ") + lNext;
    }
  }
  return lAdvice;
}

// The device through the performance driver: the same parts as QvSimulatedDevice's over the driver's
// engine transport, which sends the images (channel 0) and paces them itself. 0 once stopped by a
// signal, 1 when it cannot start.
int ServeThroughDriver(const QvSimulatedDevice::Settings& aSettings, const std::string& aAdapter,
                       const std::string& aCamera, sigset_t& aSignals) {
  // Declared first and so destroyed last: the parts below are connected to it, and the generator
  // is built over both engine and grabber.
  QvEngineDriver lEngine;
  QvEngineIdentity lIdentity;
  QvEngineLookUpTable lLookUpTable;
  QvEngineGrabber lGrabber;
  QvPatternGenerator lGenerator(lEngine, lGrabber);
  std::unique_ptr<QvEngineVideoDecoders> lDecoders;
  // Points to the part whose error record is printed if lResult is bad. The steps below are
  // chained on lResult, so after a failure the later ones that depend on it are skipped and
  // control falls to the message.
  const QvErrorInterface* lFailed = &lEngine;
  QvResult lResult = lIdentity.SetFields(aSettings.mIdentity);
  if (lResult != QV_RESULT_OK) lFailed = &lIdentity;
  lEngine.SetFullCommandSizes(aSettings.mFullCommandSizes);
  // Zero means that no size was given and leaves the engine's own value. It is written ahead of
  // the --register values, so one for the same register comes later and replaces it.
  if (aSettings.mPacketSize != 0)
    lEngine.WriteRegister(REGISTER_PACKET_SIZE, uint32_t(aSettings.mPacketSize));
  const uint8_t lModule = aSettings.mIdentity.mModuleID;
  // Modules 8 and 10 have a video decoder per channel; for other modules lDecoders stays null,
  // which the end of the function tests for.
  if (lResult == QV_RESULT_OK && (lModule == 8 || lModule == 10)) {
    QvEngineVideoDecoders::Settings lDecoderSettings;
    lDecoderSettings.mModel = lModule == 8 ? 1 : 0;
    lDecoderSettings.mChannels = aSettings.mIdentity.mChannelCount;
    lDecoderSettings.mProgressiveSupported = aSettings.mProgressiveSupported;
    lDecoders = std::make_unique<QvEngineVideoDecoders>(lDecoderSettings);
    lDecoders->Connect(&lEngine);
  }
  // Written in the order given, up to the first failure. This happens before the engine is
  // connected, so the values are there from the first query on.
  for (const auto& lRegister : aSettings.mRegisters) {
    if (lResult == QV_RESULT_OK) lResult = lEngine.WriteRegister(lRegister.first, lRegister.second);
  }
  if (lResult == QV_RESULT_OK) lResult = lIdentity.Connect(&lEngine);
  if (lResult == QV_RESULT_OK) lResult = lLookUpTable.Connect(&lEngine);
  // The grabber comes first, as the generator was built with it. lFailed is set before the result
  // is known, which does no harm: it is read only after a failure and is turned back to the engine
  // below.
  if (lResult == QV_RESULT_OK && aSettings.mImages) {
    lResult = lGrabber.Connect(lEngine);
    lFailed = &lGrabber;
    if (lResult == QV_RESULT_OK) {
      lResult = lGenerator.Prepare(aSettings.mImage);
      lFailed = &lGenerator;
    }
  }
  if (lResult == QV_RESULT_OK) {
    lFailed = &lEngine;
    // The adapter injects them into the images the driver sends, from the connection on.
    lEngine.SetPacketFaults(aSettings.mFaults);
    // Kept as over UDP: long enough for a receiver in user space, unlike the driver's own.
    lEngine.SetResendWindow(aSettings.mResendWindowMs != 0 ? aSettings.mResendWindowMs
                                                           : kDriverResendWindowMs);
    unsigned char lMAC[6];
    uint32_t lIndex = 0;
    // Parsed in the same order as in ParseArguments, so a text taken there as a number is used as
    // an index here.
    if (ParseNumber(aAdapter.c_str(), 0u, 0xFFFF, &lIndex)) {
      lResult = lEngine.Connect(lIndex);
    } else {
      // The result is not tested: ParseArguments let the text through, and as it is not a number
      // it must have been accepted as a hardware address.
      ParseMAC(aAdapter.c_str(), lMAC);
      lResult = lEngine.Connect(QvAdapterID(lMAC[0], lMAC[1], lMAC[2], lMAC[3], lMAC[4], lMAC[5]));
    }
  }
  // The driver paces the adapter: it learns the bandwidth once the engine is connected.
  if (lResult == QV_RESULT_OK && aSettings.mMaxBandwidth != 0)
    lResult = lEngine.SetMaximumBandwidth(aSettings.mMaxBandwidth);
  // Started after the connection and the bandwidth are in place, so that the first image goes out
  // under the limit.
  if (lResult == QV_RESULT_OK && aSettings.mImages) {
    lResult = lGenerator.Start();
    if (lResult != QV_RESULT_OK) lFailed = &lGenerator;
  }
  // Both objects exist in either case, but they are joined to the engine only when a camera was
  // named. The peer is attached before Connect, and lPorts keeps a pointer to it.
  QvEnginePorts lPorts;
  FakeOrvexCamera lFakeCamera(aCamera);
  if (lResult == QV_RESULT_OK && !aCamera.empty()) {
    lPorts.AttachSerialPeer(QvEnginePorts::REGISTER_SERIAL_DATA_0, &lFakeCamera);
    lResult = lPorts.Connect(&lEngine);
  }
  int lExit = 0;
  if (lResult != QV_RESULT_OK) {
    QvErrorInfo lInfo;
    // The message comes from the part that failed, the text in parentheses from the result code.
    lFailed->GetErrorInfo(&lInfo);
    fprintf(stderr, "qv-simdevice: cannot start: %s (%s)\n", lInfo.mMessage, OstrelStatusMessage(lResult));
    lExit = 1;
  } else {
    unsigned char lMAC[6] = {};
    unsigned char lIP[4] = {};
    if (lEngine.GetAddresses(lMAC, lIP) == QV_RESULT_OK) {
      printf("qv-simdevice: MAC %02X:%02X:%02X:%02X:%02X:%02X, IPv4 %u.%u.%u.%u\n", lMAC[0], lMAC[1], lMAC[2],
             lMAC[3], lMAC[4], lMAC[5], lIP[0], lIP[1], lIP[2], lIP[3]);
    } else {
      printf("qv-simdevice: the adapter has no link: identification stays unanswered\n");
    }
    printf("qv-simdevice: serving driver adapter %s on UDP ports %u (commands), %u (interrupts), %u (data)\n",
           aAdapter.c_str(), unsigned(DEVICE_PORT_COMMAND), unsigned(DEVICE_PORT_INTERRUPT),
           unsigned(DEVICE_PORT_DATA));
    fflush(stdout);
    int lSignal = 0;
    // Blocks until SIGINT or SIGTERM arrives. Both must be blocked already, as main does before
    // calling this; otherwise their default action would end the process without the clean stop
    // below.
    sigwait(&aSignals, &lSignal);
    printf("qv-simdevice: %s received, stopping\n", lSignal == SIGINT ? "SIGINT" : "SIGTERM");
  }
  // From here on the path is shared with a failed start. The order runs against the one of
  // starting: the camera leaves, the generator stops before the grabber it works with, and the
  // engine goes last because the others are attached to it.
  if (!aCamera.empty()) lPorts.Disconnect();
  lGenerator.Stop();
  lGrabber.Disconnect();
  lIdentity.Disconnect();
  lLookUpTable.Disconnect();
  if (lDecoders) lDecoders->Disconnect();
  // The engine may not be connected after a failed start, so that is asked first. A bad stop is
  // reported only if nothing was reported before; Disconnect is called in both cases.
  if (lEngine.IsConnected() && lEngine.Disconnect() != QV_RESULT_OK && lExit == 0) {
    fprintf(stderr, "qv-simdevice: the engine did not stop cleanly\n");
    lExit = 1;
  }
  if (lExit == 0) printf("qv-simdevice: stopped\n");
  return lExit;
}

}  // namespace

// Checks the arguments, blocks the signals, and then serves in one of two ways: through the
// driver, or with a QvSimulatedDevice on an address or interface. Exit status 0 is a clean stop, 1
// a failed start or stop, and kUsageError a bad argument.
int main(int argc, char** argv) {
  QvSimulatedDevice::Settings lSettings;
  std::string lCamera;
  std::string lDriverAdapter;
  qv_program_options::Arguments lArguments;
  // A status of zero or more ends the program, for instance after --help; a negative one means
  // that the arguments are ready.
  if (const int lStatus = qv_program_options::Parse(argc, argv, kProgram, lArguments); lStatus >= 0)
    return lStatus;
  // The reason has been printed already, so only the pointer to the help follows.
  if (!ParseArguments(lArguments, lSettings, &lCamera, &lDriverAdapter)) {
    fputs("Try 'qv-simdevice --help' for more information.\n", stderr);
    return qv_program_options::kUsageError;
  }
  // The signals are taken by sigwait below: blocked before any thread starts, so that none of the
  // engine's threads receives them.
  sigset_t lSignals;
  sigemptyset(&lSignals);
  sigaddset(&lSignals, SIGINT);
  sigaddset(&lSignals, SIGTERM);
  // Threads inherit the mask of the thread that starts them, so this has to come before either way
  // of serving. It also keeps a signal that arrives during the start pending until sigwait takes
  // it.
  pthread_sigmask(SIG_BLOCK, &lSignals, nullptr);
  if (!lDriverAdapter.empty()) return ServeThroughDriver(lSettings, lDriverAdapter, lCamera, lSignals);

  int lExit = 0;
  {
    // The constructor starts the device, and GetResult tells how that went. The block around it
    // makes sure that the device is destroyed before "stopped" is printed.
    QvSimulatedDevice lDevice(lSettings);
    if (lDevice.GetResult() != QV_RESULT_OK) {
      // The record of whichever part failed.
      QvErrorInfo lInfo;
      const QvErrorInterface* lParts[] = {&lDevice.GetEngine(), &lDevice.GetIdentity(), &lDevice.GetGrabber(),
                                          &lDevice.GetGenerator()};
      // Stops at the first part whose record carries the device's result and leaves it in lInfo
      // for the messages below. If none fits, lInfo holds the last part's record.
      for (const QvErrorInterface* lPart : lParts) {
        lPart->GetErrorInfo(&lInfo);
        if (lInfo.mResult == lDevice.GetResult()) break;
      }
      // The system's "Cannot assign requested address" does not say which address, nor why.
      if (!lSettings.mAddress.empty() && lInfo.mOSError == EADDRNOTAVAIL) {
        // Only for --address: with an interface there is no address to blame, and the general
        // message below is used.
        fprintf(stderr,
                "qv-simdevice: cannot start: this computer does not have the address %s: give an address of "
                "one of its interfaces, or one of 127.0.0.0/8 (loopback)\n",
                lSettings.mAddress.c_str());
        return 1;
      }
      // The system's error text is added only when there is an error number. The temporary string
      // from PortsTakenAdvice lives until the call has ended, so its c_str() may be passed
      // directly.
      fprintf(stderr, "qv-simdevice: cannot start: %s (%s%s%s)%s\n", lInfo.mMessage,
              OstrelStatusMessage(lDevice.GetResult()), lInfo.mOSError != 0 ? ", " : "",
              lInfo.mOSError != 0 ? strerror(int(lInfo.mOSError)) : "",
              lInfo.mOSError == EADDRINUSE ? PortsTakenAdvice(lSettings).c_str() : "");
      return 1;
    }
    // The camera sits behind serial port 0 (device port 1) for as long as the device serves.
    QvEnginePorts lPorts;
    FakeOrvexCamera lFakeCamera(lCamera);
    if (!lCamera.empty()) {
      // The peer is attached before the ports are connected, so a host finds the camera from its
      // first access on. A failure returns 1, and the destructors then take the device down.
      lPorts.AttachSerialPeer(QvEnginePorts::REGISTER_SERIAL_DATA_0, &lFakeCamera);
      if (lPorts.Connect(&lDevice.GetEngine()) != QV_RESULT_OK) {
        fprintf(stderr, "qv-simdevice: cannot attach the camera\n");
        return 1;
      }
    }
    // Exactly one of address and interface is set at this point, as ParseArguments has seen to it
    // and the driver's case has left already.
    PrintIdentity(lDevice, lSettings,
                  lSettings.mAddress.empty() ? lSettings.mInterface.c_str() : lSettings.mAddress.c_str());
    if (!lCamera.empty()) {
      printf("qv-simdevice: camera \"%s\" on serial port 0\n", lCamera.c_str());
      // Needs a flush of its own, since the one in PrintIdentity came before this line was
      // written.
      fflush(stdout);
    }
    int lSignal = 0;
    // The main thread has nothing else to do and sleeps here while the device serves.
    sigwait(&lSignals, &lSignal);
    // The set holds two signals, so whatever is not SIGINT is SIGTERM.
    printf("qv-simdevice: %s received, stopping\n", lSignal == SIGINT ? "SIGINT" : "SIGTERM");
    // The ports work on the device's engine, so they are taken off before it stops.
    if (!lCamera.empty()) lPorts.Disconnect();
    // Called explicitly, although the device is about to be destroyed, because a destructor could
    // not hand back the result for the exit status.
    QvResult lResult = lDevice.Stop();
    if (lResult != QV_RESULT_OK) {
      fprintf(stderr, "qv-simdevice: the engine did not stop cleanly (%s)\n", OstrelStatusMessage(lResult));
      lExit = 1;
    }
  }
  // Printed after an unclean stop as well; the exit status and the message on stderr tell the
  // difference.
  printf("qv-simdevice: stopped\n");
  return lExit;
}
