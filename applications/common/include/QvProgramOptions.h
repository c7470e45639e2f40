// The command-line convention of every program of the kit, over getopt_long:
//   --help (and -h) prints the usage on standard output and ends with 0;
//   --version prints the program's name and the kit's version on standard output and ends with 0;
//   --opt=value and --opt value are the same; an unknown option is named as unknown, a missing value
//   as missing, and such usage errors end with 2 (kUsageError); failures of the job end with 1.
// A program lists its options; Parse hands back those given, in their order, and the operands.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qv_program_options {

// Exit statuses of every program of the kit.
constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsageError = 2;

struct Option {
  const char* mName;            // the long name, without "--"
  bool mTakesValue = false;     // required value: "--name value" or "--name=value"
  char mShort = 0;              // a one-letter form ("-u"), or none
  int mValues = 1;              // values it takes when it takes any: the first as above, the others the
                                // arguments that follow ("--command PAGE ITEM ID")
  const char* mForm = nullptr;  // what a value must look like, for the message that refuses one
                                // ("WIDTHxHEIGHT, both above 0")
};

struct Program {
  const char* mName;   // as the program names itself in its messages
  const char* mUsage;  // the full usage text, ending with a newline
  std::vector<Option> mOptions;
  // Options end at the first operand (for programs whose operands are commands that may look like
  // options, "-5" for one); otherwise options and operands may mix.
  bool mOptionsBeforeOperands = false;
};

struct Given {
  std::string mName;               // "--name", the long form also when the short one was given
  std::string mValue;              // empty for an option without a value
  std::vector<std::string> mMore;  // the values after the first of an option that takes several
};

struct Arguments {
  std::vector<Given> mOptions;  // in the order given
  std::vector<std::string> mOperands;
  bool Has(const char* aName) const;  // aName with "--"
};

// Parses argv against aProgram's options (plus --help, -h and --version). Returns -1 when the program
// goes on with aArguments; otherwise the status to end with at once: 0 after --help or --version, 2
// after a usage error named on standard error.
int Parse(int argc, char** argv, const Program& aProgram, Arguments& aArguments);

// For programs that take no operands: false, with the first named on standard error, when there are.
bool NoOperands(const char* aProgram, const Arguments& aArguments);

// "<program>: <message>" and the pointer to --help on standard error; returns kUsageError.
int UsageError(const char* aProgram, const std::string& aMessage);

// The one wording of a value a program cannot take, naming the option, the value and what it must be:
// invalid value for --size: "640" (WIDTHxHEIGHT, both above 0)
std::string InvalidValueText(const std::string& aOption, const std::string& aValue, const char* aForm);

// The same for aGiven, with the form aProgram lists for its option (aForm instead when given).
std::string InvalidValueText(const Program& aProgram, const Given& aGiven, const char* aForm = nullptr);

// That text for aGiven, with the form aProgram lists for its option (aForm instead when given), as
// "<program>: ..." on standard error. Returns false, for parsers that end with it.
bool SayInvalidValue(const Program& aProgram, const Given& aGiven, const char* aForm = nullptr);

// The same as a usage error: with the pointer to --help; returns kUsageError.
int InvalidValue(const Program& aProgram, const Given& aGiven, const char* aForm = nullptr);

// The kit's version ("0.1"), as the build's project version gives it.
const char* KitVersion();

// The IPv4 address of a device: dotted decimal, not 0.0.0.0 and not the broadcast address.
bool IsDeviceAddress(const std::string& aText);

// What the programs add to the kit's text when a device does not answer.
std::string NoAnswerFrom(const std::string& aAddress, unsigned aMilliseconds);

// "cannot write <path>: <reason>", the reason from aError as strerror says it (none when aError is 0).
std::string CannotWrite(const std::string& aPath, int aError);

// The system's reason why aPath cannot be written, for a writer that does not give one (an image
// library): aPath opened for writing as such a writer would, without truncating it. 0 when it opens,
// and a file made by that is removed again.
int WriteError(const std::string& aPath);

// "cannot write <path>: <reason>" with WriteError's reason, for such a writer that failed.
std::string CannotWrite(const std::string& aPath);

// Makes the folder aPath with the folders above it that are missing. Empty when it is there afterwards;
// otherwise what stops it: "cannot make the folder <path>: <reason>", or "<path> is not a folder".
std::string MakeFolder(const std::string& aPath);

// 0 when this host has a route to the IPv4 address aAddress, otherwise the system's error for it
// (ENETUNREACH where no network reaches it). Asks the routing table only; nothing is sent.
int RouteError(const std::string& aAddress);

// How long a call took, in milliseconds from the making of the stopwatch (the steady clock).
class Stopwatch {
 public:
  unsigned ElapsedMs() const;

 private:
  std::chrono::steady_clock::time_point mStart = std::chrono::steady_clock::now();
};

// How a program says that a device gave no usable answer to a connection, before the kit's own text,
// with what to check: no network reaches aAddress (when it is one address); or the connection failed after
// aWaitedMs, before a single try's aTimeoutMs ran out (so it was not a device staying silent); or nothing
// answered within the aTries tries of aTimeoutMs each.
std::string ConnectionProblem(const std::string& aAddress, unsigned aTimeoutMs, unsigned aTries,
                              unsigned aWaitedMs);

// Whether aText names the IPv4 address aAddress as a whole, not as the start or end of a longer one
// ("127.0.0.1" is not named in "127.0.0.10").
bool NamesAddress(const std::string& aText, const std::string& aAddress);

// ConnectionProblem's words before the kit's text aKitText. The kit's record of a failed connection
// names the device's address and what happened by itself; where aKitText names aAddress the words leave
// it out ("the connection failed at once, after 2 ms (...)"), so that the message says it once.
std::string ConnectionProblemBefore(const std::string& aKitText, const std::string& aAddress,
                                    unsigned aTimeoutMs, unsigned aTries, unsigned aWaitedMs);

// How a program says that any other connection failed, before the kit's text aKitText: "cannot connect
// to A.B.C.D", or "cannot connect" where aKitText names aAddress already.
std::string CannotConnectBefore(const std::string& aKitText, const std::string& aAddress);

// "Could not open the file <path>: <reason>" (the configuration loader's words) when aPath is missing or
// unreadable (the reason from errno, as strerror says it); empty when the file can be read.
std::string UnreadableFile(const std::string& aPath);

}  // namespace qv_program_options
