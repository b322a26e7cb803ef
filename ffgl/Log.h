// Where the module reports errors. Standard output is never used: it belongs
// to the host or to the script that runs it, and a shader log in the middle of
// piped frame data corrupts it.
#pragma once

#include <string_view>

#include "ffgl/Protocol.h"

namespace ffgl {

// The host's log function handed over through the exported SetLogCallback
// (may be null). Any thread.
void SetHostLogCallback(LogFunc callback);
LogFunc HostLogCallback();

// Writes one error report to standard error (and to the debugger output on
// Windows) for a developer, and to the host's log when there is one, because
// that log is where a performer looks when an effect does not start.
void ReportError(std::string_view message);

}  // namespace ffgl
