#include "tools/kivfx/Progress.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>

namespace kivfx::tool {
namespace {

std::atomic<bool> g_interrupted{false};

extern "C" void OnInterrupt(int signal) {
    if (g_interrupted.exchange(true) && signal == SIGINT) {
        // Asked twice: the person wants out now.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
    }
}

constexpr int kBarWidth = 24;
constexpr double kPlainLineSeconds = 1.0;
constexpr double kTerminalRedrawSeconds = 0.1;

std::string Clock(double seconds) {
    const long total = std::lround(seconds);
    char buffer[32];
    if (total >= 3600) {
        std::snprintf(buffer, sizeof(buffer), "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(buffer, sizeof(buffer), "%ld:%02ld", total / 60, total % 60);
    }
    return buffer;
}

}  // namespace

void InstallInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() {
    return g_interrupted.load();
}

Progress::Progress(int total, Mode mode)
    : total_(total),
      quiet_(mode == Mode::kQuiet),
      terminal_(isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()),
      lastShown_(start_) {}

std::string Progress::Line(int done, int total, double fps, bool bar) {
    std::string line;
    char buffer[96];
    if (bar && total > 0) {
        const int filled = std::min(kBarWidth, done * kBarWidth / total);
        line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] ";
    }
    if (total > 0) {
        std::snprintf(buffer, sizeof(buffer), "%d/%d frames", done, total);
    } else {
        std::snprintf(buffer, sizeof(buffer), "%d frames", done);
    }
    line += buffer;
    if (fps > 0.0) {
        std::snprintf(buffer, sizeof(buffer), ", %.1f fps", fps);
        line += buffer;
        if (total > 0 && done < total) line += ", " + Clock((total - done) / fps) + " left";
    }
    return line;
}

void Progress::Update(int done) {
    if (quiet_) return;
    const auto now = std::chrono::steady_clock::now();
    const double sinceShown = std::chrono::duration<double>(now - lastShown_).count();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // A log gets its first line at once (the render has started) and then
    // one a second; a terminal a redraw every tenth of a second.
    const bool due = terminal_ ? sinceShown >= kTerminalRedrawSeconds || done == total_
                               : done == 1 || sinceShown >= kPlainLineSeconds;
    if (!due) return;
    lastShown_ = now;
    const double fps = elapsed > 0.0 ? done / elapsed : 0.0;
    const std::string line = Line(done, total_, fps, terminal_);
    if (terminal_) {
        // Clear to the end of the line: the new text may be shorter.
        std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
        drawn_ = true;
    } else {
        std::fprintf(stderr, "kivfx: %s\n", line.c_str());
    }
    std::fflush(stderr);
}

void Progress::Finish() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
}

}  // namespace kivfx::tool
