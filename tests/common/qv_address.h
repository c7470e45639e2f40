// Loopback addresses of a test's own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvtest {

// ctest runs the tests side by side: each takes its addresses from its full name, in the network
// its program keeps for itself. aNetwork is "127.N." (the name gives two more bytes) or "127.N.M."
// (one more); tests/loopback-networks.md says which program owns which network, and a new program
// takes a free one there. A test with several devices gives their count: they get neighbouring last
// bytes, and aDevice picks one of them.
inline std::string OwnAddress(std::string_view aNetwork, uint32_t aDevice = 0, uint32_t aCount = 1) {
  const testing::TestInfo* lInfo = testing::UnitTest::GetInstance()->current_test_info();
  const std::string lName = std::string(lInfo->test_suite_name()) + "." + lInfo->name();
  uint32_t lHash = 2166136261u;
  for (char lChar : lName) lHash = (lHash ^ uint8_t(lChar)) * 16777619u;
  const uint32_t lSlots = 250 / std::max(aCount, 1u);
  std::string lAddress(aNetwork);
  if (std::count(aNetwork.begin(), aNetwork.end(), '.') < 3)
    lAddress += std::to_string((lHash >> 8) % 250 + 1) + ".";
  return lAddress + std::to_string(lHash % lSlots * aCount + 1 + aDevice);
}

}  // namespace qvtest
