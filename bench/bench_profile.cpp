// The profile store against the size of a profile: parsing its text, and a read and a change of a
// profile file, for 1,000 to 64,000 values. Each read and each change parses the whole file, so both
// must grow in proportion to the number of values (the reported complexity should be O(N)).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <qvp/profile.h>

namespace {

// Argument 0: the number of values, three quarters of them in one section and the rest one to a
// section, so that both the search for values and the search for sections are exercised.
std::vector<qvp::ProfileSection> MakeProfile(int aValues) {
  std::vector<qvp::ProfileSection> lSections(1);
  lSections[0].mName = "Parameters";
  auto lValue = [](std::string aName, int aNumber) {
    qvp::ProfileValue lValue;
    lValue.mName = std::move(aName);
    lValue.mType = qvp::ProfileType::Integer;
    lValue.mInteger = aNumber;
    return lValue;
  };
  int lInOneSection = aValues * 3 / 4;
  for (int i = 0; i < lInOneSection; ++i)
    lSections[0].mValues.push_back(lValue("Value" + std::to_string(i), i));
  for (int i = lInOneSection; i < aValues; ++i) {
    lSections.push_back({"Section" + std::to_string(i), {lValue("Only", i)}});
  }
  return lSections;
}

void ParseProfile(benchmark::State& aState) {
  const int lValues = int(aState.range(0));
  const std::string lText = qvp::FormatProfile(MakeProfile(lValues));
  std::vector<qvp::ProfileSection> lSections;
  for (auto _ : aState) {
    if (!qvp::ParseProfile(lText, lSections)) aState.SkipWithError("the profile does not parse");
    benchmark::DoNotOptimize(lSections.data());
  }
  aState.SetComplexityN(lValues);
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(lText.size()));
}

// One read of a value and one change of a profile file (which rereads, edits and replaces the file).
void ReadAndChangeProfile(benchmark::State& aState) {
  const int lValues = int(aState.range(0));
  std::string lFolder = (std::filesystem::temp_directory_path() / "bench_profile.XXXXXX").string();
  if (mkdtemp(lFolder.data()) == nullptr) {
    aState.SkipWithError("cannot make a temporary folder");
    return;
  }
  std::string lFile = lFolder + "/large.ini";
  std::ofstream(lFile, std::ios::binary) << qvp::FormatProfile(MakeProfile(lValues));
  qvp::Profile lProfile(lFile);
  int64_t lCount = 0;
  for (auto _ : aState) {
    benchmark::DoNotOptimize(lProfile.GetInteger("Parameters", "Value0", -1));
    if (!lProfile.SetInteger("Parameters", "Changes", ++lCount)) aState.SkipWithError("the change failed");
  }
  aState.SetComplexityN(lValues);
  std::filesystem::remove_all(lFolder);
}

}  // namespace

// 1,000 to 64,000 values, each size four times the one before.
void Sizes(benchmark::internal::Benchmark* aBenchmark) {
  for (int lValues : {1000, 4000, 16000, 64000}) aBenchmark->Arg(lValues);
  aBenchmark->Complexity()->Unit(benchmark::kMillisecond);
}

BENCHMARK(ParseProfile)->Apply(Sizes);
BENCHMARK(ReadAndChangeProfile)->Apply(Sizes);

BENCHMARK_MAIN();
