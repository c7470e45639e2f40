// What the command-line examples share: the check of a device's address, the configuration entry that
// reaches a device at one, a failure's text, and the frame of main (usage, help, exit status 2 for bad
// arguments) over the kit's command-line convention.
#pragma once

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "QvConfig.h"
#include "QvErrorInfo.h"
#include "QvProgramOptions.h"

namespace example_program {

// The IPv4 address of a device: not 0.0.0.0 and not the broadcast address. Checked before anything is
// sent, so that a mistyped address is refused rather than reaching some other host.
inline bool IsDeviceAddress(const std::string& aText) { return qv_program_options::IsDeviceAddress(aText); }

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

// aText with the result code aResult after it, "TEXT (30)", unless the text ends with that code
// already (a message that names the code of the part that failed), so that it is said once.
inline std::string WithCode(const std::string& aText, QvResult aResult) {
  // Appended rather than "(" + std::to_string(...), whose inlined copy GCC 12 misreads as an overlap.
  std::string lCode = "(";
  lCode += std::to_string(aResult);
  lCode += ")";
  if (aText.size() >= lCode.size() && aText.compare(aText.size() - lCode.size(), lCode.size(), lCode) == 0)
    return aText;
  return aText + " " + lCode;
}

// The kit's message of a failure, with its result code.
inline std::string Failure(const QvErrorInterface& aObject, QvResult aResult) {
  QvErrorInfo lInfo;
  aObject.GetErrorInfo(&lInfo);
  return WithCode(lInfo.mMessage, aResult);
}

// How a connection to the device at aAddress that failed with aResult is told: the program's words for
// what happened and what to check, then the kit's text and code (aText). When the device gave no
// answer: no network reaches the address, the connection failed at once, or nothing answered in the
// time it was given (aConnecting measured the connection), from the entry's "Answer Timeout" and
// "Command Retry Count" (each try waits the time-out). Any other failure: "cannot connect to A.B.C.D:
// TEXT". The kit's text of a failed connection names the address itself: the words then leave it out,
// so that it is said once.
template <class Settings>
std::string ConnectFailure(const Settings& aSettings, const qv_program_options::Stopwatch& aConnecting,
                           const std::string& aAddress, QvResult aResult, const std::string& aText) {
  if (aResult != QV_RESULT_NETWORK_ERROR && aResult != QV_RESULT_TIMEOUT)
    return qv_program_options::CannotConnectBefore(aText, aAddress) + ": " + aText;
  uint32_t lTimeout = QvConfig::DEFAULT_ANSWER_TIMEOUT;
  uint32_t lTries = QvConfig::DEFAULT_COMMAND_RETRY_COUNT;
  aSettings.GetParameter(QvString("Answer Timeout"), lTimeout);
  aSettings.GetParameter(QvString("Command Retry Count"), lTries);
  return qv_program_options::ConnectionProblemBefore(aText, aAddress, lTimeout, lTries,
                                                     aConnecting.ElapsedMs()) +
         ": " + aText;
}

// The arguments of a program of the kit's command-line convention (QvProgramOptions.h): the options
// of aProgram, then aParse(given, arguments), which says on stderr what it cannot take. Returns -1 to
// go on with aArguments, or the status to end with at once (0 after --help or --version, 2 for a
// usage error).
template <class Arguments, class Parse>
int ParseInto(int argc, char** argv, const qv_program_options::Program& aProgram, Parse&& aParse,
              Arguments& aArguments) {
  qv_program_options::Arguments lGiven;
  if (const int lStatus = qv_program_options::Parse(argc, argv, aProgram, lGiven); lStatus >= 0)
    return lStatus;
  if (!qv_program_options::NoOperands(aProgram.mName, lGiven) || !aParse(lGiven, aArguments)) {
    std::fprintf(stderr, "Try '%s --help' for more information.\n", aProgram.mName);
    return qv_program_options::kUsageError;
  }
  return -1;
}

// main of such a program: aRun(arguments) gives the status once they are taken.
template <class Arguments, class Parse, class Run>
int Main(int argc, char** argv, const qv_program_options::Program& aProgram, Parse&& aParse, Run&& aRun) {
  Arguments lArguments;
  if (const int lStatus = ParseInto(argc, argv, aProgram, aParse, lArguments); lStatus >= 0) return lStatus;
  return aRun(lArguments);
}

}  // namespace example_program
