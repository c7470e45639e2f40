// The diagnostic controls: the device information record by output size and the register dump.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Diagnostics.h"
#include "DriverIoctl.h"
#include "RegisterWindow.h"

// Calls the two diagnostic controls directly, with no device behind them: GetDeviceInfo gets a
// hand-filled record, DumpRegisters a callback that reads one register and the size of the window.
// Both fill the caller's buffer and report a byte count through their last argument. Buffers start
// as 0xEE, so a byte left alone can be told from a zero that was written.
TEST(FastNicDiagnostics, DeviceInfoByOutputSize) {
  FastNicDiagnostics::DeviceInfo lInfo;
  lInfo.mMac = {{0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C}};
  lInfo.mLink = 1;
  lInfo.mHostIp = {{192, 168, 2, 1}};
  lInfo.mNetMask = {{255, 255, 255, 0}};
  struct Case {
    uint32_t mSize;
    uint32_t mStatus;
    uint32_t mInformation;
  };
  // The size picks the form: below the 6 address bytes the call is refused, and 31, one short of
  // the full 32, still yields the address alone.
  const Case kCases[] = {
      {.mSize = 5, .mStatus = QV_STATUS_INVALID_ARGUMENT, .mInformation = 0},
      {.mSize = 6, .mStatus = QV_STATUS_SUCCESS, .mInformation = 6},
      {.mSize = 31, .mStatus = QV_STATUS_SUCCESS, .mInformation = 6},
      {.mSize = 64, .mStatus = QV_STATUS_SUCCESS, .mInformation = 32},
  };
  for (const Case& lCase : kCases) {
    std::vector<uint8_t> lOut(lCase.mSize, 0xEE);
    uint32_t lInformation = 99;
    EXPECT_EQ(lCase.mStatus,
              FastNicDiagnostics::GetDeviceInfo(lInfo, lOut.data(), lCase.mSize, &lInformation))
        << lCase.mSize;
    EXPECT_EQ(lCase.mInformation, lInformation) << lCase.mSize;
    if (lCase.mInformation == 0) {
      EXPECT_EQ(std::vector<uint8_t>(lCase.mSize, 0xEE), lOut) << "a refused buffer is left alone";
      // The refused buffer holds 5 bytes, so the 6-byte compare and copy below would run past its
      // end.
      continue;
    }
    EXPECT_EQ(0, memcmp(lOut.data(), lInfo.mMac.mBytes, 6)) << lCase.mSize;
    // Everything after what the record holds is zero, also past the 32 bytes.
    std::vector<uint8_t> lExpected(lOut.begin(), lOut.begin() + 6);
    // At size 31 this expects zeros in bytes 6 to 30, although only 6 bytes are reported.
    lExpected.resize(lCase.mSize, 0);
    if (lCase.mInformation == 32) {
      lExpected[6] = 1;
      // Lands on bytes 7 to 15: host address at 7, a zero at 11, net mask at 12.
      const uint8_t kAddresses[] = {192, 168, 2, 1, 0, 255, 255, 255, 0};
      memcpy(lExpected.data() + 7, kAddresses, sizeof(kAddresses));
    }
    EXPECT_EQ(lExpected, lOut) << lCase.mSize;
  }
}

TEST(FastNicDiagnostics, TheRegisterDumpShowsTheRingRegistersAndNothingPastTheWindow) {
  RegisterWindow lWindow;
  lWindow.Write(Reg::RDLEN, 4096);
  lWindow.Write(Reg::RDTR, 0x400);
  auto lRead = [&](uint32_t aOffset) { return lWindow.Read(aOffset); };

  // Under four bytes: success with nothing written.
  uint8_t lSmall[3] = {0xEE, 0xEE, 0xEE};
  uint32_t lInformation = 99;
  EXPECT_EQ(QV_STATUS_SUCCESS,
            FastNicDiagnostics::DumpRegisters(lRead, RegisterWindow::kSize, lSmall, 3, &lInformation));
  EXPECT_EQ(0u, lInformation);
  EXPECT_EQ(0xEE, lSmall[0]);

  std::vector<uint32_t> lDump(0x1000 / 4 + 1, 0xEEEEEEEE);
  // The buffer has 1025 words, 4100 bytes, but 4099 are offered: 1024 whole registers fit, so 4096
  // is reported and the last word stays.
  EXPECT_EQ(QV_STATUS_SUCCESS, FastNicDiagnostics::DumpRegisters(
                                   lRead, RegisterWindow::kSize, reinterpret_cast<uint8_t*>(lDump.data()),
                                   uint32_t(lDump.size() * 4 - 1), &lInformation));
  EXPECT_EQ(lDump.size() * 4 - 4, lInformation);
  // The dump starts at offset 0x2000, so a register's index is its distance from there in 4-byte
  // steps.
  EXPECT_EQ(4096u, lDump[(Reg::RDLEN - 0x2000) / 4]);
  EXPECT_EQ(0x400u, lDump[(Reg::RDTR - 0x2000) / 4]);
  EXPECT_EQ(0xEEEEEEEEu, lDump.back()) << "the bytes after the last whole register are left alone";

  // A window that ends two registers in: the rest reads zero.
  uint32_t lShort[4] = {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};
  // Offsets 0x2000 and 0x2004 lie below the end at 0x2008. The callback answers 0x11111111 for any
  // offset, so zeros in the last two words show its value was not used there, yet all 16 bytes
  // count as written.
  EXPECT_EQ(QV_STATUS_SUCCESS,
            FastNicDiagnostics::DumpRegisters([](uint32_t) { return 0x11111111u; }, 0x2008,
                                              reinterpret_cast<uint8_t*>(lShort), 16, &lInformation));
  EXPECT_EQ(16u, lInformation);
  EXPECT_EQ(0x11111111u, lShort[1]);
  EXPECT_EQ(0u, lShort[2]);
  EXPECT_EQ(0u, lShort[3]);
}
