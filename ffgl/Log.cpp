#include "ffgl/Log.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "ffgl/Platform.h"

namespace ffgl {
namespace {

std::atomic<LogFunc> g_hostLog{nullptr};

}  // namespace

void SetHostLogCallback(LogFunc callback) {
    g_hostLog.store(callback);
}

LogFunc HostLogCallback() {
    return g_hostLog.load();
}

void ReportError(std::string_view message) {
    // Driver logs end with their own line breaks; one report is one line
    // ending, and the host's log gets the text without it (it separates its
    // entries itself).
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.remove_suffix(1);
    }
    const std::string text(message);
    const std::string line = text + "\n";
#if defined(_WIN32)
    // Elsewhere the debugger output is standard error already: written once.
    DebuggerOutput(line.c_str());
#endif
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    if (LogFunc log = HostLogCallback(); log != nullptr) log(text.c_str());
}

}  // namespace ffgl
