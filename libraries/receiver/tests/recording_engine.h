// A resend-request sender for the receive engine's tests: it hands out exact-size buffers (the sanitizer
// build sees any write past them), keeps the bytes of each command and can refuse a number of buffers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "LittleEndian.h"
#include "RetryEngine.h"

class RecordingEngine : public RetryEngine {
 public:
  uint8_t* LockTxBuffer(uint32_t aSize, uint32_t aChannel) override {
    mChannels.push_back(aChannel);
    if (mRefusals > 0) {
      --mRefusals;
      return nullptr;
    }
    mBuffer.assign(aSize, 0xEE);
    return mBuffer.data();
  }
  void ReleaseTxBuffer(uint8_t* aBuffer, uint32_t aSize) override {
    EXPECT_EQ(mBuffer.data(), aBuffer);
    mSent.emplace_back(aBuffer, aBuffer + aSize);
  }

  // Packet ids of the commands sent since the last call.
  std::vector<uint32_t> TakeIds() {
    std::vector<uint32_t> lIds;
    for (const auto& lCommand : mSent) lIds.push_back(GetLE16(&lCommand[8]));
    mSent.clear();
    return lIds;
  }

  uint32_t mRefusals = 0;
  std::vector<uint8_t> mBuffer;
  std::vector<std::vector<uint8_t>> mSent;
  std::vector<uint32_t> mChannels;
};
