// The diagnostic's text report.
#include "DiagnosticReport.h"

#include <cstdio>

#include "QvResult.h"

namespace {

// The twelve counters of one block, the first under the block's own title.
constexpr const char* kLabels[ImageStatistics::FIELD_COUNT] = {nullptr,
                                                               "FrameOverrun",
                                                               "GrabberFIFOOverrun",
                                                               "ImageDropped",
                                                               "PartialLineMissing",
                                                               "FullLineMissing",
                                                               "ExpectedResendCount",
                                                               "IgnoredPacketCount",
                                                               "LostPacketCount",
                                                               "ResendRequestCount",
                                                               "StartPacketCount",
                                                               "UnexpectedResendCount"};

// The format has to match aName: with a name it takes %s and then %lu, with null it takes %lu
// alone. snprintf cuts a line at 159 characters plus the terminating zero.
void AppendLine(std::string& aText, const char* aFormat, const char* aName, unsigned long aValue) {
  char lLine[160];
  if (aName != nullptr) {
    std::snprintf(lLine, sizeof lLine, aFormat, aName, aValue);
  } else {
    std::snprintf(lLine, sizeof lLine, aFormat, aValue);
  }
  aText += lLine;
}

void AppendBlock(std::string& aText, const char* aTitle, const ImageStatistics& aStats) {
  AppendLine(aText, "%s: %lu\n", aTitle, aStats.Count);
  // Starts at 1 because kLabels[0] is null: field 0 is Count, already printed beside the title.
  // The width 21 is the length of the longest label, UnexpectedResendCount, so the colons line up.
  for (int i = 1; i < ImageStatistics::FIELD_COUNT; ++i)
    AppendLine(aText, "\t %-21s: %lu\n", kLabels[i], aStats.Field(i));
  aText += "\n";
}

}  // namespace

std::string DiagnosticReportText(const DiagnosticStatistics& aStatistics) {
  std::string lText;
  AppendBlock(lText, "Good images", aStatistics.mGoodImages);
  AppendBlock(lText, "Bad images", aStatistics.mBadImages);
  if (!aStatistics.mErrorCounts.empty()) {
    lText += "Encountered errors:\n";
    for (const auto& [lCode, lCount] : aStatistics.mErrorCounts)
      AppendLine(lText, "\t%s: %lu\n", OstrelStatusMessage(lCode), lCount);
  }
  // Written even when no error was listed, so the blank lines between sections do not depend on
  // the counts.
  lText += "\n";
  if (!aStatistics.mMissedImageIDs.empty()) {
    lText += "Missed Image IDs:\n";
    for (uint32_t lID : aStatistics.mMissedImageIDs) AppendLine(lText, "\t%lu\n", nullptr, lID);
  }
  lText += "\n";
  return lText;
}

bool WriteDiagnosticReport(const std::string& aPath, const DiagnosticStatistics& aStatistics) {
  const std::string lText = DiagnosticReportText(aStatistics);
  // Mode "w" empties an existing file at once, so a failure further on loses the earlier report
  // too.
  FILE* lFile = std::fopen(aPath.c_str(), "w");
  if (lFile == nullptr) return false;
  const bool lWritten = std::fwrite(lText.data(), 1, lText.size(), lFile) == lText.size();
  // Closed even after a short write. Buffered text may reach the disk only here, so a full disk
  // can first show up as a failed close.
  const bool lClosed = std::fclose(lFile) == 0;
  if (lWritten && lClosed) return true;
  std::remove(aPath.c_str());
  return false;
}

// Holds the statistics gate until the file is closed. ProcessOne adds each image under the same
// gate, so the report's counters agree with each other, while completed buffers wait during a slow
// write.
bool WriteDiagnosticReport(const std::string& aPath, const DiagnosticThread& aThread) {
  QvGateLock lLock(aThread.mStatisticsGate);
  return WriteDiagnosticReport(aPath, aThread.GetStatistics());
}
