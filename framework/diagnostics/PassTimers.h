// Per-stage GPU times of the frame, switched on by FX_PASS_TIMES when the
// library loads. Every render call marks the start of its eight stages in a
// fixed order; one time-elapsed query runs at a time, so each stage measures
// from its own mark to the next, and every 30 timed frames one line with the
// per-frame average of each stage goes to standard error. The state is
// process-wide: several instances add up in the same stages.
#pragma once

#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivfx {

enum class Stage : int { Stab = 0, Fields, Hist, Pre, State, Main, Blit, Debris, Count };

inline constexpr int kStageCount = static_cast<int>(Stage::Count);

// The names in the timer line, the benchmark's table and error messages.
inline constexpr std::array<std::string_view, kStageCount> kStageNames{
    "stab", "fields", "hist", "pre", "state", "main", "blit", "debris"};

// How stages are timed. Queries: GPU time-elapsed queries, read at the end of
// the frame (waiting for the GPU). Finish: glFinish at every mark and a CPU
// clock, for drivers whose queries say nothing useful (a software
// rasteriser runs the commands at the next flush, not between the marks).
// Mesa's llvmpipe with more than one rasteriser thread is such a driver: it
// stamps a query's begin and end in every tile of the scene that holds them
// and reports the latest end over its threads minus the earliest begin, so a
// stage with nothing in it (hist, pre, state; blit while debris draws) reads
// the time between the threads' last tiles, the same figure for marks made
// back to back. With LP_NUM_THREADS=1, or in Finish mode, they read 0.000.
enum class PassTimerMode { Off, Queries, Finish };

// FX_PASS_TIMES absent: Off; "finish": Finish; any other value: Queries.
PassTimerMode PassTimerModeFrom(const char* value);

struct PassTimerState {
    PassTimerMode mode = PassTimerMode::Off;
    bool created = false;
    std::array<GLuint, kStageCount> query{};
    std::array<bool, kStageCount> used{};
    std::array<double, kStageCount> sum{};  // milliseconds since the last line
    int current = -1;                       // the running stage, -1 none
    double startedAt = 0.0;                 // Finish: when the running stage began, s
    std::int64_t frames = 0;
};

// The process-wide state; its mode is read from the environment when the
// library loads and never changes.
PassTimerState& PassTimers();

void BeginPassTimer(PassTimerState& state, Stage stage);
// Ends the running stage and, every 30 frames, prints the line; returns the
// line printed, empty when none.
std::string EndFrameTimers(PassTimerState& state);

inline void BeginPassTimer(Stage stage) {
    BeginPassTimer(PassTimers(), stage);
}
inline void EndFrameTimers() {
    EndFrameTimers(PassTimers());
}

// "passes ms: stab 0.123 fields ... debris 0.000\n" with each sum divided by
// the frame count.
std::string FormatPassTimesLine(const std::array<double, kStageCount>& sumMs, int frames);

}  // namespace kivfx
