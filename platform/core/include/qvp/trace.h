// Trace lines: the system's stand-in for debugger output. Off unless "QV_TRACE" is set in the
// environment (lines then go to stderr); tests capture them with a sink of their own.
#pragma once

#include <qvp/visibility.h>

#include <functional>
#include <string>

QV_INTERNAL_BEGIN
namespace qvp {

// printf-style trace line; a newline is added when missing.
void Trace(const char* aFormat, ...) __attribute__((format(printf, 1, 2)));

bool TraceEnabled();

// Replaces where trace lines go; an empty function restores the default (stderr when "QV_TRACE" is set).
// While a sink is installed every line reaches it, whatever the environment says.
using TraceSink = std::function<void(const std::string&)>;
void SetTraceSink(TraceSink aSink);

}  // namespace qvp
QV_INTERNAL_END
