#include "framework/diagnostics/PassTimers.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/NumberText.h"

namespace kivfx {
namespace {

// Lines are averages over this many timed frames.
constexpr int kFramesPerLine = 30;

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Read once, when the library is loaded: setting the variable later has no
// effect, so a host's session is timed from its start or not at all.
PassTimerState g_state = [] {
    PassTimerState state;
    state.mode = PassTimerModeFrom(std::getenv("FX_PASS_TIMES"));
    return state;
}();

void EndRunning(PassTimerState& state) {
    if (state.current < 0) return;
    const auto slot = static_cast<std::size_t>(state.current);
    if (state.mode == PassTimerMode::Queries) {
        glEndQuery(GL_TIME_ELAPSED);
    } else {
        glFinish();
        state.sum[slot] += (Seconds() - state.startedAt) * 1000.0;
    }
    state.current = -1;
}

}  // namespace

PassTimerMode PassTimerModeFrom(const char* value) {
    if (value == nullptr) return PassTimerMode::Off;
    return std::strcmp(value, "finish") == 0 ? PassTimerMode::Finish : PassTimerMode::Queries;
}

PassTimerState& PassTimers() {
    return g_state;
}

void BeginPassTimer(PassTimerState& state, Stage stage) {
    if (state.mode == PassTimerMode::Off) return;
    const int slot = static_cast<int>(stage);
    if (slot < 0 || slot >= kStageCount) return;
    EndRunning(state);
    const auto index = static_cast<std::size_t>(slot);
    if (state.mode == PassTimerMode::Queries) {
        // Made once for the process and never deleted: they belong to the
        // context current at the first timed frame. So they stay out of the
        // instances' owners and their count of live objects, which a clean-up
        // must bring back to where it was.
        if (!state.created) {
            glGenQueries(kStageCount, state.query.data());
            state.created = true;
        }
        glBeginQuery(GL_TIME_ELAPSED, state.query[index]);
    } else {
        glFinish();
        state.startedAt = Seconds();
    }
    state.used[index] = true;
    state.current = slot;
}

std::string EndFrameTimers(PassTimerState& state) {
    if (state.mode == PassTimerMode::Off) return {};
    EndRunning(state);
    for (std::size_t i = 0; i < state.used.size(); ++i) {
        if (!state.used[i]) continue;
        if (state.mode == PassTimerMode::Queries) {
            // Waits for the GPU: these timers are for diagnosis only.
            GLuint64 nanoseconds = 0;
            glGetQueryObjectui64v(state.query[i], GL_QUERY_RESULT, &nanoseconds);
            state.sum[i] += static_cast<double>(nanoseconds) / 1.0e6;
        }
        state.used[i] = false;
    }
    ++state.frames;
    if (state.frames % kFramesPerLine != 0) return {};
    std::string line = FormatPassTimesLine(state.sum, kFramesPerLine);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    state.sum.fill(0.0);
    return line;
}

std::string FormatPassTimesLine(const std::array<double, kStageCount>& sumMs, int frames) {
    const double n = frames > 0 ? frames : 1;
    // "%.3f" for each stage, in the C locale whatever the host has set.
    std::string line = "passes ms:";
    for (std::size_t i = 0; i < sumMs.size(); ++i) {
        line += ' ';
        line += kStageNames[i];
        line += ' ';
        line += FixedText(sumMs[i] / n, 0, 3);
    }
    return line + "\n";
}

}  // namespace kivfx
