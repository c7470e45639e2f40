// qv-simdevice: runs a simulated device on one address or interface until SIGINT or SIGTERM. Its
// identity (IDs, version, channel count, name, ...) comes from the options and answers the
// identification query; register and configuration writes of every protocol size are taken.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QvCommandPackets.h"
#include "QvResult.h"
#include "QvSimulatedDevice.h"

namespace {

const char kUsage[] =
    "usage: qv-simdevice (--address A.B.C.D | --interface NAME) [options]\n"
    "  --address A.B.C.D    serve on this IPv4 address (127.0.0.0/8 for local tests)\n"
    "  --interface NAME     serve on every address of this network interface\n"
    "  --device-id N        device ID (0-255, default 255)\n"
    "  --module-id N        module ID (0-255, default 255)\n"
    "  --sub-id N           sub-module ID (0-255, default 0)\n"
    "  --vendor-id N        vendor ID (0-255, default 0)\n"
    "  --version MAJOR.MINOR  software version (default 2.1; hosts read the channel count from 3.0 on)\n"
    "  --channels N         data channel count (1-256, default 1)\n"
    "  --sending-mode N     data sending mode (0-4, default 0)\n"
    "  --name TEXT          device name (at most 32 characters)\n"
    "  --mac XX:XX:XX:XX:XX:XX  hardware address announced (default: the interface's)\n"
    "numbers are decimal or 0x hexadecimal.\n";

bool ParseNumber(const char* aText, unsigned long aMax, unsigned long* aValue) {
  if (aText == nullptr || *aText == '\0' || *aText == '-') return false;
  char* lEnd = nullptr;
  errno = 0;
  unsigned long lValue = strtoul(aText, &lEnd, 0);
  if (errno != 0 || *lEnd != '\0' || lValue > aMax) return false;
  *aValue = lValue;
  return true;
}

bool ParseVersion(const char* aText, unsigned char* aMajor, unsigned char* aMinor) {
  std::string lText = aText;
  size_t lDot = lText.find('.');
  if (lDot == std::string::npos) return false;
  unsigned long lMajor = 0, lMinor = 0;
  if (!ParseNumber(lText.substr(0, lDot).c_str(), 255, &lMajor) ||
      !ParseNumber(lText.substr(lDot + 1).c_str(), 255, &lMinor)) {
    return false;
  }
  *aMajor = (unsigned char)lMajor;
  *aMinor = (unsigned char)lMinor;
  return true;
}

bool ParseMAC(const char* aText, unsigned char* aMAC) {
  unsigned int lBytes[6];
  char lSeparators[5];
  int lEnd = 0;
  if (sscanf(aText, "%2x%c%2x%c%2x%c%2x%c%2x%c%2x%n", &lBytes[0], &lSeparators[0], &lBytes[1],
             &lSeparators[1], &lBytes[2], &lSeparators[2], &lBytes[3], &lSeparators[3], &lBytes[4],
             &lSeparators[4], &lBytes[5], &lEnd) != 11 ||
      aText[lEnd] != '\0') {
    return false;
  }
  for (char lSeparator : lSeparators) {
    if (lSeparator != ':' && lSeparator != '-') return false;
  }
  for (int i = 0; i < 6; ++i) aMAC[i] = (unsigned char)lBytes[i];
  return true;
}

// Fills aSettings from the arguments; false with a message on stderr for anything it cannot take.
bool ParseArguments(int argc, char** argv, QvSimulatedDevice::Settings& aSettings, bool* aHelp) {
  QvEngineIdentity::Fields& lFields = aSettings.mIdentity;
  for (int i = 1; i < argc; ++i) {
    std::string lOption = argv[i];
    if (lOption == "--help" || lOption == "-h") {
      *aHelp = true;
      return true;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "qv-simdevice: %s needs a value\n", lOption.c_str());
      return false;
    }
    const char* lValue = argv[++i];
    unsigned long lNumber = 0;
    bool lGood = true;
    if (lOption == "--address") {
      aSettings.mAddress = lValue;
    } else if (lOption == "--interface") {
      aSettings.mInterface = lValue;
    } else if (lOption == "--device-id") {
      lGood = ParseNumber(lValue, 255, &lNumber);
      lFields.mDeviceID = (unsigned char)lNumber;
    } else if (lOption == "--module-id") {
      lGood = ParseNumber(lValue, 255, &lNumber);
      lFields.mModuleID = (unsigned char)lNumber;
    } else if (lOption == "--sub-id") {
      lGood = ParseNumber(lValue, 255, &lNumber);
      lFields.mSubModuleID = (unsigned char)lNumber;
    } else if (lOption == "--vendor-id") {
      lGood = ParseNumber(lValue, 255, &lNumber);
      lFields.mVendorID = (unsigned char)lNumber;
    } else if (lOption == "--version") {
      lGood = ParseVersion(lValue, &lFields.mVersionMajor, &lFields.mVersionMinor);
    } else if (lOption == "--channels") {
      lGood = ParseNumber(lValue, QvEngineIdentity::CHANNEL_MAX, &lNumber) && lNumber >= 1;
      lFields.mChannelCount = uint32_t(lNumber);
    } else if (lOption == "--sending-mode") {
      lGood = ParseNumber(lValue, 4, &lNumber);
      lFields.mDataSendingMode = (unsigned char)lNumber;
    } else if (lOption == "--name") {
      lGood = strlen(lValue) <= QvEngineIdentity::NAME_SIZE;
      lFields.mName = lValue;
    } else if (lOption == "--mac") {
      lGood = ParseMAC(lValue, lFields.mMACAddress);
      lFields.mHasMACAddress = true;
    } else {
      fprintf(stderr, "qv-simdevice: unknown option %s\n", lOption.c_str());
      return false;
    }
    if (!lGood) {
      fprintf(stderr, "qv-simdevice: invalid value for %s: \"%s\"\n", lOption.c_str(), lValue);
      return false;
    }
  }
  if (aSettings.mAddress.empty() == aSettings.mInterface.empty()) {
    fprintf(stderr, "qv-simdevice: give either --address or --interface\n");
    return false;
  }
  return true;
}

void PrintIdentity(QvSimulatedDevice& aDevice, const char* aWhere) {
  QvEngineIdentity::Fields lFields = aDevice.GetIdentity().GetFields();
  unsigned char lMAC[6] = {};
  unsigned char lIP[4] = {};
  bool lLink = aDevice.GetEngine().GetAddresses(lMAC, lIP) == QV_RESULT_OK;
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
  printf("qv-simdevice: serving %s on UDP ports %u (commands), %u (interrupts), %u (data)\n", aWhere,
         unsigned(DEVICE_PORT_COMMAND), unsigned(DEVICE_PORT_INTERRUPT), unsigned(DEVICE_PORT_DATA));
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QvSimulatedDevice::Settings lSettings;
  bool lHelp = false;
  if (!ParseArguments(argc, argv, lSettings, &lHelp)) {
    fputs(kUsage, stderr);
    return 2;
  }
  if (lHelp) {
    fputs(kUsage, stdout);
    return 0;
  }
  // The signals are taken by sigwait below: blocked before any thread starts, so that none of the
  // engine's threads receives them.
  sigset_t lSignals;
  sigemptyset(&lSignals);
  sigaddset(&lSignals, SIGINT);
  sigaddset(&lSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &lSignals, nullptr);

  int lExit = 0;
  {
    QvSimulatedDevice lDevice(lSettings);
    if (lDevice.GetResult() != QV_RESULT_OK) {
      QvErrorInfo lInfo;
      lDevice.GetEngine().GetErrorInfo(&lInfo);
      if (lInfo.mResult != lDevice.GetResult()) lDevice.GetIdentity().GetErrorInfo(&lInfo);
      fprintf(stderr, "qv-simdevice: cannot start: %s (%s%s%s)\n", lInfo.mMessage,
              OstrelStatusMessage(lDevice.GetResult()), lInfo.mOSError != 0 ? ", " : "",
              lInfo.mOSError != 0 ? strerror(int(lInfo.mOSError)) : "");
      return 1;
    }
    PrintIdentity(lDevice,
                  lSettings.mAddress.empty() ? lSettings.mInterface.c_str() : lSettings.mAddress.c_str());
    int lSignal = 0;
    sigwait(&lSignals, &lSignal);
    printf("qv-simdevice: %s received, stopping\n", lSignal == SIGINT ? "SIGINT" : "SIGTERM");
    QvResult lResult = lDevice.GetEngine().Disconnect();
    if (lResult != QV_RESULT_OK) {
      fprintf(stderr, "qv-simdevice: the engine did not stop cleanly (%s)\n", OstrelStatusMessage(lResult));
      lExit = 1;
    }
  }
  printf("qv-simdevice: stopped\n");
  return lExit;
}
