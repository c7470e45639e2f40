// The performance driver's event-log entries and its trace-point ring.
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

#include <qvp/system_log.h>
#include <qvp/trace.h>

#include "DriverIoctl.h"
#include "EventLog.h"
#include "SerialTracer.h"

namespace {

// Captures the entries and the trace lines while it lives.
struct EventCapture {
  EventCapture() {
    // Both sinks capture this, so the object must stay where it was built until its destructor
    // clears them.
    qvp::SetSystemLogSink([this](int aPriority, const std::string& aName, const std::string& aLine) {
      mPriorities.push_back(aPriority);
      mLines.push_back(aName + ": " + aLine);
    });
    qvp::SetTraceSink([this](const std::string& aLine) { mTraces.push_back(aLine); });
  }
  ~EventCapture() {
    qvp::SetSystemLogSink({});
    qvp::SetTraceSink({});
  }
  std::vector<int> mPriorities;
  std::vector<std::string> mLines;
  std::vector<std::string> mTraces;
};

}  // namespace

TEST(FastNicEventLog, EntriesCarryTheirTextSeverityAndInsertion) {
  EXPECT_EQ("Halvik performance driver started\r\n", FastNicEvents::EventText(FastNicEvents::kStarted));
  EXPECT_EQ("A parameter is invalid (general parameters)\r\n",
            FastNicEvents::EventText(FastNicEvents::kInvalidParameter, "general parameters"));
  // A code without an entry gives an empty text, and the insertion passed with it is dropped.
  EXPECT_EQ("", FastNicEvents::EventText(0xE8010009, "x"));

  EventCapture lCapture;
  FastNicEvents::LogEvent("FastNicDevice0", FastNicEvents::kInternalError, QV_STATUS_INTERNAL_ERROR, 7,
                          "FastNicDevice::CleanUp");
  FastNicEvents::LogEvent("FastNicDevice0", FastNicEvents::kStarted, 0, 1);
  ASSERT_EQ(2u, lCapture.mLines.size());
  // The severity follows from the event code: kInternalError comes out as LOG_ERR and kStarted as
  // LOG_INFO, in the order they were logged.
  EXPECT_EQ((std::vector<int>{LOG_ERR, LOG_INFO}), lCapture.mPriorities);
  EXPECT_EQ(
      "FastNic: FastNicDevice0: An internal error occured (FastNicDevice::CleanUp) (event 0xE8010000, status "
      "0xE8010004, place 7)",
      lCapture.mLines[0]);
  ASSERT_EQ(2u, lCapture.mTraces.size());
  // LogEvent feeds both sinks, so two calls leave two trace lines as well as two log lines. The
  // search leaves room for whatever surrounds the text.
  EXPECT_NE(std::string::npos, lCapture.mTraces[1].find("FastNicDevice0: Halvik performance driver started"));
}

TEST(FastNicEventLog, TheTraceRingWrapsAfterItsLastPoint) {
  SerialTracer lTracer("FastNicDeviceName");  // 17 characters: the name keeps 16
  EXPECT_STREQ("Halvik::FastNic::SerialTracer", lTracer.Signature());
  EXPECT_EQ("FastNicDeviceNam", std::string(lTracer.Name(), 16));
  // The two writes past the end land on positions 0 and 1, so the next position is 2. Position 2
  // still holds the 2 from the first pass, which shows that the wrap overwrites only the oldest
  // points.
  for (uint32_t i = 0; i < SerialTracer::kPoints + 2; ++i) lTracer.SetPoint(uint16_t(i));
  EXPECT_EQ(2u, lTracer.Next());
  EXPECT_EQ(uint16_t(SerialTracer::kPoints), lTracer.Point(0));
  EXPECT_EQ(uint16_t(SerialTracer::kPoints + 1), lTracer.Point(1));
  EXPECT_EQ(2u, lTracer.Point(2));
}
