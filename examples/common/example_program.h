// What the command-line examples share: the check of a device's address, the configuration entry that
// reaches a device at one, a failure's text, and the frame of main (usage, help, exit status 2 for bad
// arguments).
#pragma once

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "QvConfig.h"
#include "QvErrorInfo.h"

namespace example_program {

// The IPv4 address of a device: not 0.0.0.0 and not the broadcast address. Checked before anything is
// sent, so that a mistyped address is refused rather than reaching some other host.
inline bool IsDeviceAddress(const std::string& aText) {
  in_addr lAddress = {};
  return inet_pton(AF_INET, aText.c_str(), &lAddress) == 1 && lAddress.s_addr != 0 &&
         lAddress.s_addr != INADDR_BROADCAST;
}

// A new entry of aConfig, selected, for the device at aAddress over the system's UDP sockets (access
// mode 1); "[...]" marks a numeric address.
inline QvResult AddDeviceAt(QvConfig& aConfig, const std::string& aAddress) {
  QvResult lResult = aConfig.AddDevice();
  if (lResult == QV_RESULT_OK)
    lResult = aConfig.SetParameter(QvString("IP Address"), QvString(("[" + aAddress + "]").c_str()));
  if (lResult == QV_RESULT_OK) lResult = aConfig.SetParameter(QvString("Access Mode"), uint32_t(1));
  return lResult;
}

// The C escapes of a text given on the command line (\r, \n, \t, \\, \xHH but not \x00); false for
// a broken one.
inline bool Unescape(const std::string& aText, std::string& aOut) {
  aOut.clear();
  for (size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] != '\\') {
      aOut.push_back(aText[i]);
      continue;
    }
    if (++i >= aText.size()) return false;
    switch (aText[i]) {
      case 'r':
        aOut.push_back('\r');
        break;
      case 'n':
        aOut.push_back('\n');
        break;
      case 't':
        aOut.push_back('\t');
        break;
      case '\\':
        aOut.push_back('\\');
        break;
      case 'x': {
        if (i + 2 >= aText.size()) return false;
        const std::string lHex = aText.substr(i + 1, 2);
        char* lEnd = nullptr;
        const long lValue = strtol(lHex.c_str(), &lEnd, 16);
        if (lHex.size() != 2 || *lEnd != '\0' || lValue == 0) return false;
        aOut.push_back(char(lValue));
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

inline bool IsFolder(const std::string& aPath) {
  struct stat lStat = {};
  return stat(aPath.c_str(), &lStat) == 0 && S_ISDIR(lStat.st_mode);
}

// The kit's message of a failure, with its result code.
inline std::string Failure(const QvErrorInterface& aObject, QvResult aResult) {
  QvErrorInfo lInfo;
  aObject.GetErrorInfo(&lInfo);
  return std::string(lInfo.mMessage) + " (" + std::to_string(aResult) + ")";
}

// main of a program whose aParse(argc, argv, arguments, &help) says on stderr what it cannot take:
// then the usage goes to stderr and the status is 2; --help puts it on stdout (status 0); otherwise
// aRun(arguments) gives the status.
template <class Arguments, class Parse, class Run>
int Main(int argc, char** argv, const char* aUsage, Parse&& aParse, Run&& aRun) {
  Arguments lArguments;
  bool lHelp = false;
  if (!aParse(argc, argv, lArguments, &lHelp)) {
    std::fputs(aUsage, stderr);
    return 2;
  }
  if (lHelp) {
    std::fputs(aUsage, stdout);
    return 0;
  }
  return aRun(lArguments);
}

}  // namespace example_program
