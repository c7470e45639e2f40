// The rule by which a program that takes a stream of images tells a lost image from a device that
// stopped answering: which failures cost one image only, and how often the device is asked.
#include <gtest/gtest.h>

#include <cstdint>

#include "QvStreamFailures.h"

TEST(StreamFailures, LostImagesGoOnAndOtherFailuresAskTheDevice) {
  const struct {
    const char* mWhat;
    QvResult mResult;
    uint32_t mAnswersFrom;  // the question (1, 2, ...) from which the device answers; 0: never
    bool mStillAnswers;
    uint32_t mQuestions;
  } kCases[] = {
      {.mWhat = "missing packets",
       .mResult = QV_RESULT_MISSING_PACKETS,
       .mAnswersFrom = 0,
       .mStillAnswers = true,
       .mQuestions = 0},
      {.mWhat = "too large an image",
       .mResult = QV_RESULT_BUFFER_TOO_SMALL,
       .mAnswersFrom = 0,
       .mStillAnswers = true,
       .mQuestions = 0},
      {.mWhat = "a restart under way",
       .mResult = QV_RESULT_DEVICE_RESET,
       .mAnswersFrom = 0,
       .mStillAnswers = true,
       .mQuestions = 0},
      {.mWhat = "no longer connected",
       .mResult = QV_RESULT_NOT_CONNECTED,
       .mAnswersFrom = 1,
       .mStillAnswers = false,
       .mQuestions = 0},
      {.mWhat = "a time-out, the device answers",
       .mResult = QV_RESULT_TIMEOUT,
       .mAnswersFrom = 1,
       .mStillAnswers = true,
       .mQuestions = 1},
      {.mWhat = "a time-out, the device back on the third question",
       .mResult = QV_RESULT_TIMEOUT,
       .mAnswersFrom = 3,
       .mStillAnswers = true,
       .mQuestions = 3},
      {.mWhat = "a time-out, the device gone",
       .mResult = QV_RESULT_TIMEOUT,
       .mAnswersFrom = 0,
       .mStillAnswers = false,
       .mQuestions = qv_stream_failures::QUESTIONS},
      {.mWhat = "a network error, the device gone",
       .mResult = QV_RESULT_NETWORK_ERROR,
       .mAnswersFrom = 0,
       .mStillAnswers = false,
       .mQuestions = qv_stream_failures::QUESTIONS},
  };
  for (const auto& lCase : kCases) {
    uint32_t lAsked = 0;
    const bool lAnswers = qv_stream_failures::StillAnswers(lCase.mResult, [&] {
      ++lAsked;
      return lCase.mAnswersFrom != 0 && lAsked >= lCase.mAnswersFrom;
    });
    EXPECT_EQ(lCase.mStillAnswers, lAnswers) << lCase.mWhat;
    EXPECT_EQ(lCase.mQuestions, lAsked) << lCase.mWhat;
  }
}
