// Stage marks of the frame. Each frame marks the start of its named stages in
// a fixed order; the GPU timing and the performance log hang off these marks.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kivfx {

enum class Stage : int { Stab = 0, Fields, Hist, Pre, State, Main, Blit, Debris, Count };

inline constexpr std::array<std::string_view, static_cast<int>(Stage::Count)> kStageNames{
    "stab", "fields", "hist", "pre", "state", "main", "blit", "debris"};

struct PassTimerState {
    std::vector<Stage> marks;      // the stages marked in the current frame, in order
    std::vector<Stage> lastFrame;  // the marks of the last completed frame
    std::uint64_t framesEnded = 0;
};

void BeginPassTimer(PassTimerState& state, Stage stage);
void EndFrameTimers(PassTimerState& state);
void PollPerformanceSwitch(PassTimerState& state);
void WritePerformanceLog(PassTimerState& state, int viewportWidth, int viewportHeight,
                         float renderScale);

}  // namespace kivfx
