// Loopback addresses of a test's own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qvtest {

// ctest runs the tests side by side: each takes its addresses from its full name, in the network
// its program keeps for itself. aNetwork is "127.N." (the name gives two more bytes) or "127.N.M."
// (one more); tests/loopback-networks.md says which program owns which network, and a new program
// takes a free one there. A test with several devices gives their count: they get neighbouring last
// bytes, and aDevice picks one of them. CTest starts each test in a network namespace of its own where
// it may (tools/own-network), so another run's tests never meet these addresses; where it may not,
// QV_TEST_RUN names the run, and every address of the run moves by the same steps (the tests of one
// run stay apart as they were), so that two runs at once rarely meet.
inline std::string OwnAddress(std::string_view aNetwork, uint32_t aDevice = 0, uint32_t aCount = 1) {
  const testing::TestInfo* lInfo = testing::UnitTest::GetInstance()->current_test_info();
  const std::string lName = std::string(lInfo->test_suite_name()) + "." + lInfo->name();
  uint32_t lHash = 2166136261u;
  for (char lChar : lName) lHash = (lHash ^ uint8_t(lChar)) * 16777619u;
  uint32_t lRun = 0;
  if (const char* lRunId = std::getenv("QV_TEST_RUN")) lRun = uint32_t(std::strtoul(lRunId, nullptr, 10));
  const uint32_t lSlots = 250 / std::max(aCount, 1u);
  std::string lAddress(aNetwork);
  if (std::count(aNetwork.begin(), aNetwork.end(), '.') < 3)
    lAddress += std::to_string(((lHash >> 8) % 250 + lRun / lSlots) % 250 + 1) + ".";
  return lAddress + std::to_string((lHash % lSlots + lRun) % lSlots * aCount + 1 + aDevice);
}

}  // namespace qvtest
