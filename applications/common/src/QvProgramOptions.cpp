// The command-line convention of the kit's programs over getopt_long (see QvProgramOptions.h).
#include "QvProgramOptions.h"

#include <arpa/inet.h>
#include <getopt.h>

#include <fcntl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "QvProgramOptionsC.h"

#ifndef QV_KIT_VERSION
#error "QV_KIT_VERSION comes from the build (the project's version)"
#endif

namespace qv_program_options {

namespace {

// getopt_long reports a long option by its index in the table, offset past every one-letter code.
constexpr int kLongBase = 0x100;
constexpr int kHelp = -1;
constexpr int kVersion = -2;

// The option as the user wrote it, without "=value", for the messages.
std::string AsWritten(const char* aArgument) {
  std::string lText = aArgument != nullptr ? aArgument : "";
  const size_t lEqual = lText.find('=');
  if (lText.rfind("--", 0) == 0 && lEqual != std::string::npos) lText.resize(lEqual);
  return lText;
}

// The long options of aOptions that start with aWritten ("--add" for "--address"), for telling an
// ambiguous abbreviation from an unknown option.
int CountPrefixMatches(const std::vector<Option>& aOptions, const std::string& aWritten) {
  if (aWritten.rfind("--", 0) != 0) return 0;
  const std::string lName = aWritten.substr(2);
  int lCount = 0;
  for (const Option& lOption : aOptions) {
    if (std::strncmp(lOption.mName, lName.c_str(), lName.size()) == 0) ++lCount;
  }
  return lCount;
}

}  // namespace

bool Arguments::Has(const char* aName) const {
  for (const Given& lGiven : mOptions) {
    if (lGiven.mName == aName) return true;
  }
  return false;
}

bool NoOperands(const char* aProgram, const Arguments& aArguments) {
  if (aArguments.mOperands.empty()) return true;
  std::fprintf(stderr, "%s: unexpected argument \"%s\"\n", aProgram, aArguments.mOperands[0].c_str());
  return false;
}

int UsageError(const char* aProgram, const std::string& aMessage) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", aProgram, aMessage.c_str(),
               aProgram);
  return kUsageError;
}

const char* KitVersion() { return QV_KIT_VERSION; }

int Parse(int argc, char** argv, const Program& aProgram, Arguments& aArguments) {
  aArguments = Arguments();
  // The program's options, then --help and --version unless the program has its own meaning for them.
  std::vector<Option> lOptions = aProgram.mOptions;
  std::vector<int> lCodes;
  for (size_t i = 0; i < lOptions.size(); ++i) lCodes.push_back(kLongBase + int(i));
  bool lHasHelp = false, lHasVersion = false;
  for (const Option& lOption : lOptions) {
    lHasHelp = lHasHelp || std::strcmp(lOption.mName, "help") == 0;
    lHasVersion = lHasVersion || std::strcmp(lOption.mName, "version") == 0;
  }
  if (!lHasHelp) {
    lOptions.push_back({"help", false, 'h'});
    lCodes.push_back(kLongBase + kHelp + 0x10000);
  }
  if (!lHasVersion) {
    lOptions.push_back({"version", false, 0});
    lCodes.push_back(kLongBase + kVersion + 0x10000);
  }
  std::vector<option> lTable;
  // ':' first: a missing value comes back as ':' rather than a message of getopt's own; '+' stops at
  // the first operand.
  std::string lShort = aProgram.mOptionsBeforeOperands ? "+:" : ":";
  for (size_t i = 0; i < lOptions.size(); ++i) {
    lTable.push_back(
        {lOptions[i].mName, lOptions[i].mTakesValue ? required_argument : no_argument, nullptr, lCodes[i]});
    if (lOptions[i].mShort != 0) {
      lShort += lOptions[i].mShort;
      if (lOptions[i].mTakesValue) lShort += ':';
    }
  }
  lTable.push_back({nullptr, 0, nullptr, 0});

  // The index of the option a one-letter code stands for.
  auto lByShort = [&](int aCode) -> int {
    for (size_t i = 0; i < lOptions.size(); ++i) {
      if (lOptions[i].mShort != 0 && lOptions[i].mShort == aCode) return int(i);
    }
    return -1;
  };

  const int lSavedOpterr = opterr;
  opterr = 0;
  optind = 0;  // a full restart of getopt's state, so that Parse may run more than once
  int lStatus = -1;
  bool lHelp = false, lVersion = false;
  for (;;) {
    const int lCode = getopt_long(argc, argv, lShort.c_str(), lTable.data(), nullptr);
    if (lCode == -1) break;
    int lIndex = -1;
    if (lCode >= kLongBase) {
      for (size_t i = 0; i < lCodes.size(); ++i) {
        if (lCodes[i] == lCode) lIndex = int(i);
      }
    } else if (lCode != '?' && lCode != ':') {
      lIndex = lByShort(lCode);
    }
    if (lCode == '?' || lCode == ':' || lIndex < 0) {
      // The option in question: a one-letter one by optopt, a long one as the argument just passed.
      std::string lWritten;
      if (optopt >= kLongBase) {
        for (size_t i = 0; i < lCodes.size(); ++i) {
          if (lCodes[i] == optopt) lWritten = std::string("--") + lOptions[i].mName;
        }
      } else if (optopt != 0) {
        lWritten = std::string("-") + char(optopt);
      } else {
        lWritten = AsWritten(argv[optind - 1]);
      }
      if (lCode == ':') {
        lStatus = UsageError(aProgram.mName, "missing value for " + lWritten);
      } else if (lCode == '?' && optopt >= kLongBase) {
        // A long option with a value it does not take ("--list=yes").
        lStatus = UsageError(aProgram.mName, lWritten + " takes no value");
      } else if (CountPrefixMatches(lOptions, lWritten) > 1) {
        lStatus = UsageError(aProgram.mName, "ambiguous option " + lWritten);
      } else {
        lStatus = UsageError(aProgram.mName, "unknown option " + lWritten);
      }
      break;
    }
    const Option& lOption = lOptions[lIndex];
    // --help and --version answer at once, as they come, whatever follows them.
    if (lCodes[lIndex] == kLongBase + kHelp + 0x10000) {
      lHelp = true;
      break;
    } else if (lCodes[lIndex] == kLongBase + kVersion + 0x10000) {
      lVersion = true;
      break;
    } else {
      Given lGiven{
          std::string("--") + lOption.mName, lOption.mTakesValue && optarg != nullptr ? optarg : "", {}};
      // The further values are the arguments that follow, whatever they look like.
      for (int lMore = 1; lOption.mTakesValue && lMore < lOption.mValues; ++lMore) {
        if (optind >= argc) break;
        lGiven.mMore.emplace_back(argv[optind++]);
      }
      if (lOption.mTakesValue && int(lGiven.mMore.size()) + 1 < lOption.mValues) {
        lStatus = UsageError(aProgram.mName, "missing value for " + lGiven.mName);
        break;
      }
      aArguments.mOptions.push_back(std::move(lGiven));
    }
  }
  if (lStatus < 0 && !lHelp && !lVersion) {
    for (int i = optind; i < argc; ++i) aArguments.mOperands.emplace_back(argv[i]);
  }
  opterr = lSavedOpterr;
  optind = 1;
  if (lStatus >= 0) return lStatus;
  if (lHelp) {
    std::fputs(aProgram.mUsage, stdout);
    return kSuccess;
  }
  if (lVersion) {
    std::printf("%s (OrvexGigE kit) %s\n", aProgram.mName, KitVersion());
    return kSuccess;
  }
  return -1;
}

bool IsDeviceAddress(const std::string& aText) {
  in_addr lAddress = {};
  return inet_pton(AF_INET, aText.c_str(), &lAddress) == 1 && lAddress.s_addr != 0 &&
         lAddress.s_addr != INADDR_BROADCAST;
}

std::string NoAnswerFrom(const std::string& aAddress, unsigned aMilliseconds) {
  return "no answer from " + aAddress + " within " + std::to_string(aMilliseconds) + " ms";
}

std::string InvalidValueText(const std::string& aOption, const std::string& aValue, const char* aForm) {
  std::string lText = "invalid value for " + aOption + ": \"" + aValue + "\"";
  if (aForm != nullptr && *aForm != '\0') lText += std::string(" (") + aForm + ")";
  return lText;
}

namespace {

const char* FormOf(const Program& aProgram, const Given& aGiven, const char* aForm) {
  if (aForm != nullptr) return aForm;
  for (const Option& lOption : aProgram.mOptions) {
    if (aGiven.mName == std::string("--") + lOption.mName) return lOption.mForm;
  }
  return nullptr;
}

}  // namespace

std::string InvalidValueText(const Program& aProgram, const Given& aGiven, const char* aForm) {
  return InvalidValueText(aGiven.mName, aGiven.mValue, FormOf(aProgram, aGiven, aForm));
}

bool SayInvalidValue(const Program& aProgram, const Given& aGiven, const char* aForm) {
  std::fprintf(stderr, "%s: %s\n", aProgram.mName, InvalidValueText(aProgram, aGiven, aForm).c_str());
  return false;
}

int InvalidValue(const Program& aProgram, const Given& aGiven, const char* aForm) {
  return UsageError(aProgram.mName, InvalidValueText(aProgram, aGiven, aForm));
}

std::string CannotWrite(const std::string& aPath, int aError) {
  std::string lText = "cannot write " + aPath;
  if (aError != 0) lText += std::string(": ") + std::strerror(aError);
  return lText;
}

int WriteError(const std::string& aPath) {
  const bool lThere = access(aPath.c_str(), F_OK) == 0;
  // A file that is not there is made only as a new one (never through a dangling link), so that the
  // removal below takes nothing but what this made.
  const int lFile =
      open(aPath.c_str(), lThere ? O_WRONLY | O_CLOEXEC : O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (lFile < 0) return errno;
  close(lFile);
  if (!lThere) unlink(aPath.c_str());
  return 0;
}

std::string CannotWrite(const std::string& aPath) { return CannotWrite(aPath, WriteError(aPath)); }

std::string MakeFolder(const std::string& aPath) {
  std::error_code lError;
  if (std::filesystem::exists(aPath, lError) && !std::filesystem::is_directory(aPath, lError))
    return aPath + " is not a folder";
  std::filesystem::create_directories(aPath, lError);
  if (std::filesystem::is_directory(aPath)) return std::string();
  return "cannot make the folder " + aPath + ": " + std::strerror(lError ? lError.value() : ENOTDIR);
}

int RouteError(const std::string& aAddress) {
  sockaddr_in lPeer = {};
  lPeer.sin_family = AF_INET;
  lPeer.sin_port = htons(9);
  if (inet_pton(AF_INET, aAddress.c_str(), &lPeer.sin_addr) != 1) return EINVAL;
  // Connecting a datagram socket only looks the route up: no packet leaves.
  const int lSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (lSocket < 0) return errno;
  const int lError =
      connect(lSocket, reinterpret_cast<const sockaddr*>(&lPeer), sizeof(lPeer)) == 0 ? 0 : errno;
  close(lSocket);
  return lError;
}

unsigned Stopwatch::ElapsedMs() const {
  return unsigned(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - mStart)
          .count());
}

namespace {

// ConnectionProblem's words, with aAddress in them or (aNamed false) without it.
std::string ConnectionProblemWords(const std::string& aAddress, bool aNamed, unsigned aTimeoutMs,
                                   unsigned aTries, unsigned aWaitedMs) {
  const char* const kCheck = " (check that the device is on and has this address)";
  // Text that is no single address ("A or B", checked one by one by the caller) has no route to ask for.
  if (const int lRoute = RouteError(aAddress); lRoute != 0 && lRoute != EINVAL) {
    return "the network cannot reach " + (aNamed ? aAddress : std::string("the device")) + " (" +
           std::strerror(lRoute) + "; check the address and this computer's network settings)";
  }
  // A device that stays silent makes at least one try wait its whole time-out.
  if (aWaitedMs < aTimeoutMs)
    return "the connection" + (aNamed ? " to " + aAddress : std::string()) + " failed at once, after " +
           std::to_string(aWaitedMs) + " ms" + kCheck;
  const unsigned lWaited = aTimeoutMs * (aTries == 0 ? 1 : aTries);
  return (aNamed ? NoAnswerFrom(aAddress, lWaited) : "no answer within " + std::to_string(lWaited) + " ms") +
         kCheck;
}

bool IsDigit(char aCharacter) { return aCharacter >= '0' && aCharacter <= '9'; }

}  // namespace

std::string ConnectionProblem(const std::string& aAddress, unsigned aTimeoutMs, unsigned aTries,
                              unsigned aWaitedMs) {
  return ConnectionProblemWords(aAddress, true, aTimeoutMs, aTries, aWaitedMs);
}

bool NamesAddress(const std::string& aText, const std::string& aAddress) {
  if (aAddress.empty()) return false;
  for (size_t lAt = aText.find(aAddress); lAt != std::string::npos; lAt = aText.find(aAddress, lAt + 1)) {
    const size_t lEnd = lAt + aAddress.size();
    // A digit, or a dot with one, right before or after would make it part of a longer number.
    const bool lLongerBefore =
        lAt > 0 && (IsDigit(aText[lAt - 1]) || (aText[lAt - 1] == '.' && lAt > 1 && IsDigit(aText[lAt - 2])));
    const bool lLongerAfter =
        lEnd < aText.size() &&
        (IsDigit(aText[lEnd]) || (aText[lEnd] == '.' && lEnd + 1 < aText.size() && IsDigit(aText[lEnd + 1])));
    if (!lLongerBefore && !lLongerAfter) return true;
  }
  return false;
}

std::string ConnectionProblemBefore(const std::string& aKitText, const std::string& aAddress,
                                    unsigned aTimeoutMs, unsigned aTries, unsigned aWaitedMs) {
  return ConnectionProblemWords(aAddress, !NamesAddress(aKitText, aAddress), aTimeoutMs, aTries, aWaitedMs);
}

std::string CannotConnectBefore(const std::string& aKitText, const std::string& aAddress) {
  return NamesAddress(aKitText, aAddress) ? std::string("cannot connect") : "cannot connect to " + aAddress;
}

std::string UnreadableFile(const std::string& aPath) {
  // Looked at before it is opened, and opened without blocking but never read: a FIFO or a device given
  // as a file would otherwise wait for a writer or act on the device.
  // In the words of the kit's configuration loader, which names every file it cannot load so.
  const std::string lCannot = "Could not open the file " + aPath + ": ";
  struct stat lInfo;
  if (stat(aPath.c_str(), &lInfo) != 0) return lCannot + std::strerror(errno);
  if (!S_ISREG(lInfo.st_mode)) return lCannot + "it is not a regular file";
  const int lFile = open(aPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (lFile < 0) return lCannot + std::strerror(errno);
  close(lFile);
  return std::string();
}

}  // namespace qv_program_options

extern "C" int QvProgramOptions_ParseC(int argc, char** argv, const char* aProgram, const char* aUsage,
                                       int* aFirstOperand) {
  qv_program_options::Arguments lArguments;
  // Operands may look like options ("-1"): options end at the first operand.
  const qv_program_options::Program lProgram{aProgram, aUsage, {}, true};
  const int lStatus = qv_program_options::Parse(argc, argv, lProgram, lArguments);
  if (lStatus >= 0) return lStatus;
  *aFirstOperand = argc - int(lArguments.mOperands.size());
  return -1;
}
