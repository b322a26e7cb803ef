/*
 * Reports render progress on standard error and turns Ctrl-C and SIGTERM into a flag the frame
 * loop polls instead of an immediate exit. The signal handler shares atomics and a fixed path
 * buffer with RemoveOnSecondInterrupt, so it can remove that file on a second SIGINT using only
 * async-signal-safe calls. Progress remembers when it last printed and, on each Update, decides
 * whether a redraw is due. Line builds the text and Finish closes an in-place bar.
 */
#include "tools/kivfx/Progress.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace kivfx::tool {
namespace {

// Set by the first SIGINT or SIGTERM and never cleared here; Interrupted reads it between frames.
std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_quiet{false};

// The path is copied into a fixed buffer while the signal is blocked, so the
// handler reads a whole name with only async-signal-safe calls.
constexpr std::size_t kCleanupPathSize = 4096;
char g_cleanup[kCleanupPathSize] = {};
// Cleared before g_cleanup is rewritten and set only after the copy, so the handler never unlinks
// a half-copied name.
std::atomic<bool> g_hasCleanup{false};

constexpr char kStopping[] = "\nkivfx: stopping after this frame (Ctrl-C again to stop at once)\n";

extern "C" void OnInterrupt(int signal) {
    // The first signal only sets the flag and reports it. A later SIGTERM is ignored. A later
    // SIGINT restores the default action and raises itself again, so the process ends as if killed
    // by SIGINT.
    if (g_interrupted.exchange(true)) {
        if (signal != SIGINT) return;
        // Asked twice: the person wants out now, without a hidden file.
        if (g_hasCleanup.load()) unlink(g_cleanup);
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
        return;
    }
    if (!g_quiet.load()) {
        // write rather than fprintf, since only async-signal-safe calls belong in a handler; the
        // minus one leaves out the terminating null.
        const ssize_t ignored = write(STDERR_FILENO, kStopping, sizeof(kStopping) - 1);
        static_cast<void>(ignored);
    }
}

constexpr int kBarWidth = 24;
constexpr double kPlainLineSeconds = 1.0;
constexpr double kTerminalRedrawSeconds = 0.1;

// Rounds to whole seconds, then prints m:ss or h:mm:ss: 75 s gives 1:15, 3725 s gives 1:02:05.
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

void RemoveOnSecondInterrupt(const std::string& path) {
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    g_hasCleanup.store(false);
    // An empty path, or one too long to fit with its terminator, leaves no file to remove.
    if (!path.empty() && path.size() < kCleanupPathSize) {
        std::memcpy(g_cleanup, path.c_str(), path.size() + 1);
        g_hasCleanup.store(true);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void InstallInterruptHandler(bool quiet) {
    g_quiet.store(quiet);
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
        // Integer division, clamped so that done beyond total cannot overflow the bar: 120 of 480
        // fills 120*24/480 = 6 cells.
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
        // Time left is the remaining frames at the average rate: 360 frames at 23.5 fps is 15.3 s,
        // shown as 0:15.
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
    // This is the average over the whole run, not the last interval; with no elapsed time the rate
    // is zero, so Line shows neither fps nor time left.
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
    // Only a terminal bar leaves the cursor mid-line; log lines already end in a newline.
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
}

}  // namespace kivfx::tool
