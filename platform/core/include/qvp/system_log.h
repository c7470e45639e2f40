// The system log: lines a driver writes under its own name (syslog), one place per process, which
// tests replace with a sink of their own.
#pragma once

#include <qvp/visibility.h>

#include <functional>
#include <string>

QV_INTERNAL_BEGIN
namespace qvp {

// aPriority is a syslog priority (LOG_ERR, LOG_INFO, ...); the line goes out as "<aName>: <aLine>".
void SystemLog(int aPriority, const std::string& aName, const std::string& aLine);

// Replaces where the lines go (name, priority and line); an empty function restores the system log.
using SystemLogSink = std::function<void(int aPriority, const std::string& aName, const std::string& aLine)>;
void SetSystemLogSink(SystemLogSink aSink);

}  // namespace qvp
QV_INTERNAL_END
