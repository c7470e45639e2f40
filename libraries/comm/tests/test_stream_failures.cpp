// The rule by which a program that takes a stream of images tells a lost image from a device that
// stopped answering: which failures cost one image only, and how often the device is asked.
#include <gtest/gtest.h>

#include <cstdint>

#include "QvStreamFailures.h"

TEST(StreamFailures, LostImagesGoOnAndOtherFailuresAskTheDevice) {
  constexpr uint32_t kAll = qv_stream_failures::QUESTIONS;  // the most questions the rule asks
  struct Case {
    const char* mWhat;
    QvResult mResult;
    uint32_t mAnswersFrom;  // the question (1, 2, ...) from which the device answers; 0: never
    bool mStillAnswers;
    uint32_t mQuestions;  // the questions asked
  };
  const Case kCases[] = {
      {"missing packets", QV_RESULT_MISSING_PACKETS, 0, true, 0},
      {"too large an image", QV_RESULT_BUFFER_TOO_SMALL, 0, true, 0},
      {"a restart under way", QV_RESULT_DEVICE_RESET, 0, true, 0},
      {"no longer connected", QV_RESULT_NOT_CONNECTED, 1, false, 0},
      {"a time-out, the device answers", QV_RESULT_TIMEOUT, 1, true, 1},
      {"a time-out, the device back only after the one question", QV_RESULT_TIMEOUT, 2, false, 1},
      {"a time-out, the device gone", QV_RESULT_TIMEOUT, 0, false, kAll},
      {"a network error, the device gone", QV_RESULT_NETWORK_ERROR, 0, false, kAll},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mWhat);
    uint32_t lAsked = 0;
    const bool lAnswers = qv_stream_failures::StillAnswers(lCase.mResult, [&] {
      ++lAsked;
      return lCase.mAnswersFrom != 0 && lAsked >= lCase.mAnswersFrom;
    });
    EXPECT_EQ(lCase.mStillAnswers, lAnswers);
    EXPECT_EQ(lCase.mQuestions, lAsked);
  }
}
