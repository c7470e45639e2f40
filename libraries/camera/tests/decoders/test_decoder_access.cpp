// Video decoder access against the simulated decoder module: the controller register image, the
// shared reset and its pause, the mailbox transfer's polls and acknowledgement, the I2C path, the two
// initialisation sequences, and two threads programming decoders of one device.
#include <gtest/gtest.h>

#include <thread>

#include "QvDevice.h"
#include "QvGrabber.h"
#include "QvVideoControllerExtension.h"
#include "decoders/VideoDecoderAccess.h"
#include "decoder_bench.h"

using namespace decodertest;

namespace {

constexpr uint32_t kController = QvVideoControllerExtension::REGISTER;

// Keeps the order of the writes and drops those to other registers. A write the device refused is
// in the list too, as the reset test below expects.
std::vector<uint32_t> ControllerWrites(grabbertest::GrabberBench& aBench) {
  std::vector<uint32_t> lWords;
  for (const auto& [lAddress, lValue] : aBench.Writes())
    if (lAddress == kController) lWords.push_back(lValue);
  return lWords;
}

}  // namespace

TEST(VideoController, TheRegisterImageSavesAndLoadsWhole) {
  DecoderBench lBench("127.55.1.1", {.mModule = 8});
  QvGrabber& lGrabber = lBench.Connect();
  QvVideoControllerExtension lController(lGrabber);
  EXPECT_EQ("Video Controller Extension", std::string(lController.GetName().c_str()));
  EXPECT_EQ(666u, lController.GetID());
  EXPECT_EQ(666u, lController.GetType());

  // The sub-address runs from 0 to 3. The refused 4 comes after the accepted 2, so the saved word
  // shows that a refusal keeps the former value.
  EXPECT_EQ(QV_RESULT_OK, lController.SetAddress(3));
  EXPECT_EQ(QV_RESULT_OK, lController.SetAddress(2));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lController.SetAddress(4));
  lController.SetData(0xA5);
  lController.SetWrite(true);
  // Connecting has written registers of its own; they must not mix with the one write expected
  // from Save.
  lBench.Forget();
  ASSERT_EQ(QV_RESULT_OK, lController.Save(lGrabber)) << qvtest::LastError(lController);
  // The word is the write flag 0x80000000, sub-address 2 shifted by 8 bits (0x200) and the data
  // 0xA5.
  EXPECT_EQ(std::vector<uint32_t>{0x800002A5u}, ControllerWrites(lBench.Device()))
      << "sub-address 2 kept after the refused 4, write alone of the flag bits";

  // The first word splits into 0x40000000 for read, 0x10000000 for reset, 0x100 for sub-address 1
  // and data 0x5A. The second has other flags and zero data, so bits left over from the first load
  // would show.
  struct Case {
    uint32_t mWord;
    uint8_t mData, mAddress;
    bool mReset, mRead, mWrite;
  } const kCases[] = {
      {.mWord = 0x5000015A, .mData = 0x5A, .mAddress = 1, .mReset = true, .mRead = true, .mWrite = false},
      {.mWord = 0x80000300, .mData = 0x00, .mAddress = 3, .mReset = false, .mRead = false, .mWrite = true},
  };
  for (const Case& c : kCases) {
    lBench.Device().SetRegister(kController, c.mWord);
    ASSERT_EQ(QV_RESULT_OK, lController.Load(lGrabber)) << qvtest::LastError(lController);
    uint8_t lData = 0, lAddress = 0;
    bool lReset = false, lRead = false, lWrite = false;
    lController.GetData(lData);
    lController.GetAddress(lAddress);
    lController.GetVideoReset(lReset);
    lController.GetRead(lRead);
    lController.GetWrite(lWrite);
    EXPECT_EQ(c.mData, lData);
    EXPECT_EQ(c.mAddress, lAddress);
    EXPECT_EQ(c.mReset, lReset);
    EXPECT_EQ(c.mRead, lRead);
    EXPECT_EQ(c.mWrite, lWrite);
  }
  // A failed read leaves the image and carries the device's record.
  lBench.Device().Refuse([](uint8_t aOpcode, uint32_t aAddress, uint32_t) {
    // Only reads of the controller register are refused, so the error comes from the load under
    // test.
    return aOpcode == OPCODE_READ_REGISTERS && aAddress == kController;
  });
  EXPECT_EQ(QV_RESULT_DEVICE_ERROR, lController.Load(lGrabber));
  EXPECT_EQ("The device reported an error", qvtest::LastError(lController));
  uint8_t lAddress = 0;
  lController.GetAddress(lAddress);
  // Sub-address 3 is from the last row of the table, the last load that succeeded.
  EXPECT_EQ(3u, lAddress);
}

// The line goes up with 0x10000000 and down with 0, and the 25 ms pause follows. If the first
// write is refused, neither the second write nor the pause takes place.
TEST(VideoDecoderAccess, ResetPulsesTheLineThenPauses) {
  DecoderBench lBench("127.55.1.2", {.mModule = 8});
  QvGrabber& lGrabber = lBench.Connect();
  struct Case {
    const char* mWhat;
    bool mFailFirst;
    QvResult mResult;
    std::vector<uint32_t> mWords;
    std::vector<uint32_t> mPauses;
  } const kCases[] = {
      {"pulse", false, QV_RESULT_OK, {0x10000000, 0}, {25}},
      {"first write refused", true, QV_RESULT_DEVICE_ERROR, {0x10000000}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWhat);
    lBench.Device().Refuse([&](uint8_t aOpcode, uint32_t aAddress, uint32_t aValue) {
      return c.mFailFirst && aOpcode == OPCODE_WRITE_REGISTERS && aAddress == kController &&
             aValue == 0x10000000;
    });
    // Clears what the connection or the previous row left, since the words and the pauses are
    // compared as whole lists.
    lBench.Forget();
    const int64_t lStart = lBench.NowMs();
    VideoDecoderRegister lAccess;
    EXPECT_EQ(c.mResult, lAccess.Reset(lGrabber));
    EXPECT_EQ(c.mWords, ControllerWrites(lBench.Device()));
    EXPECT_EQ(c.mPauses, Pauses::Taken());
    // The test clock moves by the observed pauses, so the difference is exactly 25 or 0 and no
    // real time is involved.
    EXPECT_EQ(c.mFailFirst ? 0 : 25, lBench.NowMs() - lStart);
  }
}

TEST(VideoDecoderAccess, AMailboxTransferPollsUntilDoneThenAcknowledges) {
  DecoderBench lBench("127.55.1.3", {.mModule = 8});
  QvGrabber& lGrabber = lBench.Connect();
  // mNeverDone and mFailing name the decoder register that misbehaves, with -1 for none. The rows
  // cover the rule for waiting: a register below 0x90 is polled until done, at most 100 times,
  // while 0x91 gets one poll and counts as written even if that poll does not show it done.
  struct Case {
    const char* mWhat;
    uint8_t mRegister;
    uint32_t mPollsPerTransfer;
    int mNeverDone, mFailing;
    bool mFailPoll;
    QvResult mResult;
    uint32_t mPolls;
    bool mAcknowledged;
  } const kCases[] = {
      {.mWhat = "done at the third poll",
       .mRegister = 0x0A,
       .mPollsPerTransfer = 3,
       .mNeverDone = -1,
       .mFailing = -1,
       .mFailPoll = false,
       .mResult = QV_RESULT_OK,
       .mPolls = 3,
       .mAcknowledged = true},
      {.mWhat = "0x0A never done",
       .mRegister = 0x0A,
       .mPollsPerTransfer = 1,
       .mNeverDone = 0x0A,
       .mFailing = -1,
       .mFailPoll = false,
       .mResult = QV_RESULT_DEVICE_ERROR,
       .mPolls = 100,
       .mAcknowledged = false},
      // Below 0x90 the transfer is waited for, 0x88 included.
      {.mWhat = "0x88 done at the third poll",
       .mRegister = 0x88,
       .mPollsPerTransfer = 3,
       .mNeverDone = -1,
       .mFailing = -1,
       .mFailPoll = false,
       .mResult = QV_RESULT_OK,
       .mPolls = 3,
       .mAcknowledged = true},
      {.mWhat = "0x91 checked once",
       .mRegister = 0x91,
       .mPollsPerTransfer = 1,
       .mNeverDone = 0x91,
       .mFailing = -1,
       .mFailPoll = false,
       .mResult = QV_RESULT_OK,
       .mPolls = 1,
       .mAcknowledged = true},
      {.mWhat = "transfer failed",
       .mRegister = 0x0A,
       .mPollsPerTransfer = 1,
       .mNeverDone = -1,
       .mFailing = 0x0A,
       .mFailPoll = false,
       .mResult = QV_RESULT_DEVICE_ERROR,
       .mPolls = 1,
       .mAcknowledged = false},
      {.mWhat = "poll refused",
       .mRegister = 0x0A,
       .mPollsPerTransfer = 1,
       .mNeverDone = -1,
       .mFailing = -1,
       .mFailPoll = true,
       .mResult = QV_RESULT_DEVICE_ERROR,
       .mPolls = 1,
       .mAcknowledged = false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWhat);
    // All the settings are made anew for each row, because the simulated decoders would otherwise
    // keep those of the row before.
    lBench.Decoders().SetPollsPerTransfer(c.mPollsPerTransfer);
    lBench.Decoders().SetNeverDone(c.mNeverDone);
    lBench.Decoders().SetFailing(c.mFailing);
    // Refusing reads of the controller register hits the status poll but not the writes that start
    // the transfer, so the first two words are expected in this row as well.
    lBench.Device().Refuse([&](uint8_t aOpcode, uint32_t aAddress, uint32_t) {
      return c.mFailPoll && aOpcode == OPCODE_READ_REGISTERS && aAddress == kController;
    });
    lBench.Forget();
    VideoDecoderRegister lAccess;
    EXPECT_EQ(c.mResult, lAccess.Write(lGrabber, 0, c.mRegister, 0x5C));
    EXPECT_EQ(c.mPolls, lBench.Decoders().GetStatusPollCount());
    const std::vector<uint32_t> lWords = ControllerWrites(lBench.Device());
    // An assertion, because the next lines index the first two words.
    ASSERT_GE(lWords.size(), 2u);
    // The register number goes to sub-address 0: for 0x0A the word is 0x8000000A.
    EXPECT_EQ(0x80000000u | c.mRegister, lWords[0]);
    // The data follows at sub-address 1, giving 0x8000015C.
    EXPECT_EQ(0x80000100u | 0x5C, lWords[1]);
    // Both sides are flags: the last word must be the acknowledgement in the rows that finish and
    // must be something else in those that fail. The word is the write flag, sub-address 3 and
    // data 0x20.
    EXPECT_EQ(c.mAcknowledged, lWords.back() == 0x80000320u) << "acknowledgement: done to sub-address 3";
  }
}

// An I2C read takes two writes to the same port register, one that sends the decoder's register
// number and one with the read bit that fetches the value. Either can fail, and the caller's
// variable must then keep what it held.
TEST(VideoDecoderAccess, AFailedI2CReadLeavesTheOutput) {
  DecoderBench lBench("127.55.1.4", {.mModule = 8, .mSubModule = 2});
  QvGrabber& lGrabber = lBench.Connect();
  lBench.Decoders().SetDecoderRegister(0, 0x1F, 0x81);
  constexpr uint32_t kI2C = QvEngineVideoDecoders::REGISTER_I2C;
  constexpr uint32_t kReadBit = 1u << 16;
  struct Case {
    const char* mWhat;
    bool mFailSend, mFailReceive;
    QvResult mResult;
    uint8_t mValue;
  } const kCases[] = {
      {"read", false, false, QV_RESULT_OK, 0x81},
      {"send refused", true, false, QV_RESULT_DEVICE_ERROR, 0xEE},
      {"receive refused", false, true, QV_RESULT_DEVICE_ERROR, 0xEE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWhat);
    lBench.Device().Refuse([&](uint8_t aOpcode, uint32_t aAddress, uint32_t aValue) {
      // Other registers and all reads pass, so a row fails only at the step it names.
      if (aOpcode != OPCODE_WRITE_REGISTERS || aAddress != kI2C) return false;
      return (aValue & kReadBit) != 0 ? c.mFailReceive : c.mFailSend;
    });
    // Differs from the 0x81 in the decoder, so an untouched output can be told from a value that
    // was read.
    uint8_t lValue = 0xEE;
    VideoDecoderI2C lAccess;
    EXPECT_EQ(c.mResult, lAccess.Read(lGrabber, 0x20, 0x1F, lValue));
    EXPECT_EQ(c.mValue, lValue);
  }
  // A decoder that reports an error on its port.
  lBench.Device().Refuse(nullptr);
  lBench.Decoders().SetFailing(0x1F);
  uint8_t lValue = 0xEE;
  // The code differs from the rows above: there the device refused the command, here the commands
  // go through and the decoder itself reports the error.
  EXPECT_EQ(QV_RESULT_UNEXPECTED_ERROR, VideoDecoderI2C().Read(lGrabber, 0x20, 0x1F, lValue));
  EXPECT_EQ(0xEE, lValue);
}

// Both paths must write the same registers in the same order. Only the value for 0x0D depends on
// the path, 0x84 over I2C and 0x80 through the controller.
TEST(VideoDecoderAccess, InitializeWritesItsSevenPairsOnEitherPath) {
  for (bool lI2C : {true, false}) {
    SCOPED_TRACE(lI2C ? "I2C" : "controller");
    // Submodule 2 gives a module whose decoders are reached over I2C, submodule 0 one with the
    // controller's mailbox.
    DecoderBench lBench("127.55.1.5", {.mModule = 8, .mSubModule = uint8_t(lI2C ? 2 : 0)});
    QvGrabber& lGrabber = lBench.Connect();
    lBench.Forget();
    std::unique_ptr<VideoDecoderInterface> lAccess;
    if (lI2C) {
      lAccess = std::make_unique<VideoDecoderI2C>();
    } else {
      lAccess = std::make_unique<VideoDecoderRegister>();
    }
    ASSERT_EQ(QV_RESULT_OK, lAccess->Initialize(lGrabber, VideoDecoderInterface::sAddresses[1][0]));
    const std::vector<Access> kExpected = {W(0xC2, 0x05), W(0xC0, 0xFF), W(0x0D, lI2C ? 0x84 : 0x80),
                                           W(0x03, 0x9B), W(0x01, 0x15), W(0x1A, 0x08),
                                           W(0x25, 0x01)};
    EXPECT_EQ(kExpected, lBench.Decoders().Accesses());
    // The first failure ends the sequence.
    lBench.Forget();
    lBench.Decoders().SetFailing(0x03);
    EXPECT_NE(QV_RESULT_OK, lAccess->Initialize(lGrabber, VideoDecoderInterface::sAddresses[1][0]));
    // Register 0x03 is the fourth pair. The three before it are recorded, the failing access is
    // not, and nothing may follow it.
    EXPECT_EQ(3u, lBench.Decoders().Accesses().size());
  }
}

// A transfer is several register writes and polls, so two threads that interleave them would pair
// one's register with the other's data. Each value is the register's complement, 0x41 with 0xBE
// for instance, so that any wrong pair is visible.
TEST(VideoDecoderAccess, TwoThreadsOnOneDeviceNeverMixTheirMailboxTransfers) {
  DecoderBench lBench("127.55.1.6", {.mModule = 8});
  QvGrabber& lGrabber = lBench.Connect();
  // Two polls make each transfer longer and give the threads more chance to meet inside one.
  lBench.Decoders().SetPollsPerTransfer(2);
  lBench.Forget();
  auto lProgram = [&](uint8_t aFirst, QvResult* aResult) {
    // Each thread has its own access object; whatever keeps the transfers apart must therefore
    // work across objects on one device.
    VideoDecoderRegister lAccess;
    *aResult = QV_RESULT_OK;
    for (uint8_t r = aFirst; r < aFirst + 16 && *aResult == QV_RESULT_OK; ++r)
      *aResult = lAccess.Write(lGrabber, 0, r, uint8_t(r ^ 0xFF));
  };
  // Preset to an error, so that a thread which did not run cannot pass.
  QvResult lFirst = QV_RESULT_UNEXPECTED_ERROR, lSecond = QV_RESULT_UNEXPECTED_ERROR;
  std::thread lOther(lProgram, uint8_t(0x40), &lFirst);
  lProgram(0x60, &lSecond);
  // The results and the decoder's registers are read only after both writers have ended.
  lOther.join();
  EXPECT_EQ(QV_RESULT_OK, lFirst);
  EXPECT_EQ(QV_RESULT_OK, lSecond);
  for (uint8_t r = 0x40; r < 0x70; ++r) {
    // Neither thread writes 0x50 to 0x5F: the first covers 0x40 to 0x4F, the second 0x60 to 0x6F.
    if (r >= 0x50 && r < 0x60) continue;
    EXPECT_EQ(uint8_t(r ^ 0xFF), lBench.Decoders().GetDecoderRegister(0, r)) << std::hex << int(r);
  }
  // The record is checked as well as the final registers, because a wrong value that a later write
  // covered would be seen only here.
  for (const Access& lAccess : lBench.Decoders().Accesses())
    EXPECT_EQ(uint8_t(lAccess.mRegister ^ 0xFF), lAccess.mValue) << lAccess;
}
