// The diagnostic's text report: both counter blocks, the error types with their counts and the missed
// image identifiers, one item a line, lines ended by a line feed.
#pragma once

#include <string>

#include "DiagnosticThread.h"

// The report's text for a snapshot of the counters.
std::string DiagnosticReportText(const DiagnosticStatistics& aStatistics);

// Writes the report of aThread's counters, read under its statistics gate, to aPath; false when the
// file cannot be created or written (a file that could not be written completely is removed).
bool WriteDiagnosticReport(const std::string& aPath, const DiagnosticThread& aThread);
bool WriteDiagnosticReport(const std::string& aPath, const DiagnosticStatistics& aStatistics);
