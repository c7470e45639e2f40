// Fuzz target of the programs' shared option parsing: any bytes as a command line (arguments split at
// NUL bytes), parsed against a program of every kind of option, in both operand modes. What comes back
// names only the program's options, with values only where they take them, keeps every operand, and a
// second parse of the same line gives the same (the parser keeps no state from one call to the next).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_words.h"
#include "QvProgramOptions.h"

namespace {

namespace po = qv_program_options;

const po::Program kMixed{
    "qv-fuzz",
    "usage: qv-fuzz [options] OPERAND...\n",
    {{"address", true}, {"frames", true, 'n'}, {"raw", false, 'r'}, {"command", true, 0, 3}},
    false};
const po::Program kOptionsFirst{kMixed.mName, kMixed.mUsage, kMixed.mOptions, true};

const po::Option* Find(const po::Program& aProgram, const std::string& aGiven) {
  for (const po::Option& lOption : aProgram.mOptions)
    if (aGiven == std::string("--") + lOption.mName) return &lOption;
  return nullptr;
}

struct Outcome {
  int mStatus = 0;
  std::vector<std::string> mSeen;
};

Outcome Run(std::vector<std::string> aWords, const po::Program& aProgram) {
  std::vector<char*> lArgv;
  for (std::string& lWord : aWords) lArgv.push_back(lWord.data());
  lArgv.push_back(nullptr);
  po::Arguments lArguments;
  Outcome lOutcome;
  lOutcome.mStatus = po::Parse(int(aWords.size()), lArgv.data(), aProgram, lArguments);
  if (lOutcome.mStatus != -1 && lOutcome.mStatus != po::kSuccess && lOutcome.mStatus != po::kUsageError)
    abort();
  if (lOutcome.mStatus != -1) return lOutcome;
  size_t lUsed = lArguments.mOperands.size();
  for (const po::Given& lGiven : lArguments.mOptions) {
    const po::Option* lOption = Find(aProgram, lGiven.mName);
    if (lOption == nullptr) abort();
    if (!lOption->mTakesValue && (!lGiven.mValue.empty() || !lGiven.mMore.empty())) abort();
    if (lOption->mTakesValue && lGiven.mMore.size() != size_t(lOption->mValues - 1)) abort();
    lOutcome.mSeen.push_back(lGiven.mName + "=" + lGiven.mValue);
    for (const std::string& lMore : lGiven.mMore) lOutcome.mSeen.push_back(lMore);
    ++lUsed;
  }
  // Every argument after the program's name is an option, a value of one or an operand.
  if (lUsed > aWords.size()) abort();
  for (const std::string& lOperand : lArguments.mOperands) lOutcome.mSeen.push_back("operand " + lOperand);
  return lOutcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  // The usage errors go to a stream nobody reads here.
  static const bool sQuiet = freopen("/dev/null", "w", stderr) != nullptr;
  (void)sQuiet;
  std::vector<std::string> lWords = qvtest::FuzzWords("qv-fuzz", aData, aSize);
  for (const po::Program* lProgram : {&kMixed, &kOptionsFirst}) {
    const Outcome lFirst = Run(lWords, *lProgram);
    const Outcome lSecond = Run(lWords, *lProgram);
    if (lFirst.mStatus != lSecond.mStatus || lFirst.mSeen != lSecond.mSeen) abort();
  }
  return 0;
}
