// The analog status extension on the simulated decoder modules: what it reads from the status
// registers of both chips, how often (on the test clock), progressive mode, a failed read, and that it
// never writes the decoder.
#include <gtest/gtest.h>

#include <vector>

#include "QvGrabber.h"
#include "QvVideoSourceExtension.h"
#include "QvVideoStatusExtension.h"
#include "decoder_bench.h"

using namespace decodertest;
using ST = QvVideoStatusExtension;

namespace {

// Looks the extension up by type and casts it to its concrete class, so the tests can use its
// parameter IDs and typed getters. The reference points into the grabber's own extension and must
// not outlive it.
QvVideoStatusExtension& Status(QvGrabber& aGrabber) {
  auto* lStatus = dynamic_cast<ST*>(aGrabber.GetExtension(ST::TYPE));
  EXPECT_NE(nullptr, lStatus);
  return *lStatus;
}

// Walks the IDs from COLOR_STANDARD to INTERLACED, so the result is indexed by parameter ID and
// depends on those IDs staying contiguous. The first getter may trigger a refresh of the status;
// the later ones are expected to use what it fetched.
std::vector<uint32_t> StatusValues(ST& aStatus) {
  std::vector<uint32_t> lValues;
  for (uint32_t lID = ST::COLOR_STANDARD; lID <= ST::INTERLACED; ++lID)
    lValues.push_back(aStatus.GetParameterInt(lID));
  return lValues;
}

}  // namespace

TEST(AnalogStatus, ValuesComeFromTheStatusRegisters) {
  struct Case {
    const char* mWhat;
    uint8_t mModule;
    // Drives both the identity of the simulated module and the mode set on the source extension;
    // cases that leave it out run interlaced.
    bool mProgressive = false;
    // Raw bytes placed in status registers 0x1E and 0x1F. The colour standard is the low two bits
    // of 0x1E on module 8: 0x83 gives 3, 0x42 gives 2 and 0x01 gives 1. Module 10 reports 0 for
    // the same 0x83, because 0x1E is not read there.
    uint8_t m1E, m1F;
    std::vector<uint32_t> mValues;  // parameters 0 to 7
    // The complete access log in order, so 0x1F has to be read before 0x1E, and an extra or
    // repeated read fails the case.
    std::vector<Access> mReads;
  } const kCases[] = {
      {.mWhat = "SAA7115, SECAM at 60 Hz, everything set",
       .mModule = 8,
       .m1E = 0x83,
       .m1F = 0xF1,
       .mValues = {3, 1, 1, 1, 1, 1, 1, 1},
       .mReads = {R(0x1F, 0xF1), R(0x1E, 0x83)}},
      {.mWhat = "SAA7115, PAL at 50 Hz, horizontal lock lost",
       .mModule = 8,
       .m1E = 0x42,
       .m1F = 0x00,
       .mValues = {2, 0, 0, 0, 0, 0, 0, 0},
       .mReads = {R(0x1F, 0x00), R(0x1E, 0x42)}},
      {.mWhat = "SAA7113 reports no standard, time base or horizontal lock",
       .mModule = 10,
       .m1E = 0x83,
       .m1F = 0xF1,
       .mValues = {0, 1, 0, 1, 0, 0, 1, 1},
       .mReads = {R(0x1F, 0xF1)}},
      {.mWhat = "progressive mode is never interlaced",
       .mModule = 8,
       .mProgressive = true,
       .m1E = 0x01,
       .m1F = 0x81,
       .mValues = {1, 0, 0, 1, 0, 1, 0, 0},
       .mReads = {R(0x1F, 0x81), R(0x1E, 0x01)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWhat);
    DecoderBench lBench("127.56.3.1",
                        {.mModule = c.mModule, .mSubModule = 2, .mProgressive = c.mProgressive});
    QvGrabber& lGrabber = lBench.Connect();
    if (c.mProgressive) {
      ASSERT_EQ(QV_RESULT_OK, lGrabber.GetExtension(QvVideoSourceExtension::TYPE)
                                  ->SetParameter(QvVideoSourceExtension::PROGRESSIVE_MODE, true));
    }
    // The registers are set after connecting, because the connection has already read the status
    // once; the new bytes become visible at the next refresh.
    lBench.Decoders().SetDecoderRegister(0, 0x1E, c.m1E);
    lBench.Decoders().SetDecoderRegister(0, 0x1F, c.m1F);
    lBench.AdvanceMs(1001);  // past what the connection read
    // Drops the accesses made while connecting, so that the log compared below holds just the
    // refresh.
    lBench.Forget();
    ST& lStatus = Status(lGrabber);
    EXPECT_EQ(c.mValues, StatusValues(lStatus));
    EXPECT_EQ(c.mReads, lBench.Decoders().Accesses()) << "one refresh for all eight";
  }
}

TEST(AnalogStatus, TheDecoderIsReadAtMostOncePerInterval) {
  DecoderBench lBench("127.56.3.2", {.mModule = 8, .mSubModule = 2});
  QvGrabber& lGrabber = lBench.Connect();
  ST& lStatus = Status(lGrabber);
  ASSERT_EQ(QV_RESULT_OK, lStatus.SetParameter(ST::STATUS_RECHECK_INTERVAL, uint32_t(500)));
  // Empties the decoder's log, reads one status parameter and returns how many accesses that took.
  // On module 8 a refresh counts 2 (0x1F and 0x1E) and an answer from the held values counts 0.
  auto lReadsOfReady = [&]() {
    lBench.Decoders().Forget();
    bool lReady = false;
    EXPECT_EQ(QV_RESULT_OK, lStatus.GetParameter(ST::READY_FOR_CAPTURE, lReady))
        << qvtest::LastError(lStatus);
    return lBench.Decoders().Accesses().size();
  };
  lBench.AdvanceMs(501);  // past what the connection read
  EXPECT_EQ(2u, lReadsOfReady());
  EXPECT_EQ(0u, lReadsOfReady());
  // Exactly 500 ms after the last refresh the held values still count as fresh. The age must
  // exceed the interval, so the refresh comes with the one further millisecond below, at 501.
  lBench.AdvanceMs(500);
  EXPECT_EQ(0u, lReadsOfReady()) << "not before the interval has passed";
  lBench.AdvanceMs(1);
  EXPECT_EQ(2u, lReadsOfReady());
  EXPECT_EQ(0u, lReadsOfReady());

  // The interval itself is the extension's own value: reading it never reaches the decoder.
  lBench.AdvanceMs(10000);
  lBench.Decoders().Forget();
  EXPECT_EQ(500u, lStatus.GetParameterInt(ST::STATUS_RECHECK_INTERVAL));
  EXPECT_TRUE(lBench.Decoders().Accesses().empty());
  // The two reads show that a refresh was in fact due, so the empty log above comes from the
  // parameter asked for and not from values that were still fresh.
  EXPECT_EQ(2u, lReadsOfReady());
}

TEST(AnalogStatus, AFailedReadKeepsTheValuesAndWaitsForTheInterval) {
  DecoderBench lBench("127.56.3.3", {.mModule = 8, .mSubModule = 2});
  QvGrabber& lGrabber = lBench.Connect();
  ST& lStatus = Status(lGrabber);
  // 0xA1 contains the 0x20 bit, which marks 60 Hz, so the detected frequency reads 1. This gives
  // the test a known value to keep through the failure.
  lBench.Decoders().SetDecoderRegister(0, 0x1F, 0xA1);
  lBench.AdvanceMs(1001);
  EXPECT_EQ(1u, lStatus.GetParameterInt(ST::DETECTED_INPUT_FREQUENCY));

  // 0x1F is read first and succeeds with 0x00, then 0x1E fails. The half-finished refresh must not
  // let the new 0x1F through, or the frequency would already drop to 0.
  lBench.Decoders().SetDecoderRegister(0, 0x1F, 0x00);
  lBench.Decoders().SetFailing(0x1E);
  lBench.AdvanceMs(1001);
  uint32_t lValue = 0;
  EXPECT_NE(QV_RESULT_OK, lStatus.GetParameter(ST::DETECTED_INPUT_FREQUENCY, lValue));
  EXPECT_EQ("Could not communicate with video decoder", qvtest::LastError(lStatus));

  // The decoder answers again from here on, but the clock has not moved. The next read therefore
  // succeeds with the old value and without an access: the failed attempt restarted the interval
  // just as a successful one does.
  lBench.Decoders().SetFailing(-1);
  lBench.Decoders().Forget();
  ASSERT_EQ(QV_RESULT_OK, lStatus.GetParameter(ST::DETECTED_INPUT_FREQUENCY, lValue));
  EXPECT_EQ(1u, lValue) << "the values before the failure stay";
  EXPECT_TRUE(lBench.Decoders().Accesses().empty()) << "the failed refresh counts for the interval";
  // Once the interval has passed, the refresh runs to its end and takes the 0x00 that has been
  // waiting in 0x1F, so the frequency changes from 1 to 0.
  lBench.AdvanceMs(1001);
  EXPECT_EQ(0u, lStatus.GetParameterInt(ST::DETECTED_INPUT_FREQUENCY));
}

TEST(AnalogStatus, ParametersAreReadOnlyAndNeverWritten) {
  for (const uint8_t lModule : {uint8_t(8), uint8_t(10)}) {
    SCOPED_TRACE(int(lModule));
    DecoderBench lBench("127.56.3.4", {.mModule = lModule, .mSubModule = 2});
    QvGrabber& lGrabber = lBench.Connect();
    ST& lStatus = Status(lGrabber);
    EXPECT_EQ("Analog Status - Channel 0", std::string(lStatus.GetName().c_str()));
    // The eight status values plus STATUS_RECHECK_INTERVAL.
    ASSERT_EQ(9u, lStatus.GetParameterCount());
    for (uint32_t i = 0; i < 8; ++i) {
      EXPECT_EQ(uint32_t(QV_PARAMETER_ATTRIBUTE_READ_ONLY | QV_PARAMETER_ATTRIBUTE_VOLATILE),
                lStatus.GetAttributesByIndex(i))
          << i;
    }
    // No attribute bits at all: unlike the eight values before it, the interval can be written and
    // does not change by itself.
    EXPECT_EQ(0u, lStatus.GetAttributes(ST::STATUS_RECHECK_INTERVAL));
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lStatus.SetParameter(ST::READY_FOR_CAPTURE, true));
    lBench.Forget();
    // Saving and resetting both succeed without any decoder access, since the status values have
    // nothing to write and the interval lives in the extension.
    EXPECT_EQ(QV_RESULT_OK, lStatus.SaveToGrabber());
    EXPECT_EQ(QV_RESULT_OK, lStatus.Reset());
    // The default interval, which is why tests that do not shorten it advance the clock by 1001
    // ms.
    EXPECT_EQ(1000u, lStatus.GetParameterInt(ST::STATUS_RECHECK_INTERVAL));
    EXPECT_TRUE(lBench.Decoders().Accesses().empty());
  }
}
