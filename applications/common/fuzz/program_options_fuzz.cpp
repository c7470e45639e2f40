// Fuzz target of the programs' shared option parsing: any bytes as a command line (arguments split at
// NUL bytes), parsed against a program of every kind of option, in both operand modes. What comes back
// names only the program's options, with values only where they take them, keeps every operand, and a
// second parse of the same line gives the same (the parser keeps no state from one call to the next).
#include <algorithm>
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
  {
    // The usage errors and --help's text go nowhere here.
    qvtest::QuietMessages lQuiet;
    lOutcome.mStatus = po::Parse(int(aWords.size()), lArgv.data(), aProgram, lArguments);
  }
  if (lOutcome.mStatus != -1 && lOutcome.mStatus != po::kSuccess && lOutcome.mStatus != po::kUsageError)
    abort();
  if (lOutcome.mStatus != -1) return lOutcome;
  // Every argument after the program's name is an operand, a value, or holds options: one that takes a
  // value ends its argument (or the next argument is the value), each further value is an argument of
  // its own, and options without a value may share one ("-rrrr" is four). Each of those is a letter of
  // its own, or an argument of its own in the long form.
  size_t lWhole = lArguments.mOperands.size();
  size_t lFlags = 0;
  for (const po::Given& lGiven : lArguments.mOptions) {
    const po::Option* lOption = Find(aProgram, lGiven.mName);
    if (lOption == nullptr) abort();
    if (!lOption->mTakesValue && (!lGiven.mValue.empty() || !lGiven.mMore.empty())) abort();
    if (lOption->mTakesValue && lGiven.mMore.size() != size_t(lOption->mValues - 1)) abort();
    lOutcome.mSeen.push_back(lGiven.mName + "=" + lGiven.mValue);
    for (const std::string& lMore : lGiven.mMore) lOutcome.mSeen.push_back(lMore);
    if (lOption->mTakesValue)
      lWhole += 1 + lGiven.mMore.size();
    else
      ++lFlags;
  }
  size_t lFlagRoom = 0;
  for (size_t i = 1; i < aWords.size(); ++i) {
    const std::string& lWord = aWords[i];
    lFlagRoom += lWord.rfind("--", 0) == 0 ? 1 : size_t(std::count(lWord.begin(), lWord.end(), 'r'));
  }
  if (lWhole > aWords.size() - 1 || lFlags > lFlagRoom) abort();
  for (const std::string& lOperand : lArguments.mOperands) lOutcome.mSeen.push_back("operand " + lOperand);
  return lOutcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  std::vector<std::string> lWords = qvtest::FuzzWords("qv-fuzz", aData, aSize);
  for (const po::Program* lProgram : {&kMixed, &kOptionsFirst}) {
    const Outcome lFirst = Run(lWords, *lProgram);
    const Outcome lSecond = Run(lWords, *lProgram);
    if (lFirst.mStatus != lSecond.mStatus || lFirst.mSeen != lSecond.mSeen) abort();
  }
  return 0;
}
