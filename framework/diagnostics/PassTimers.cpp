#include "framework/diagnostics/PassTimers.h"

namespace kivfx {

// The marks are kept per frame so that the stage order can be checked; GPU
// timer queries and the performance log attach here.

void BeginPassTimer(PassTimerState& state, Stage stage) {
    state.marks.push_back(stage);
}

void EndFrameTimers(PassTimerState& state) {
    state.lastFrame.swap(state.marks);
    state.marks.clear();
    ++state.framesEnded;
}

void PollPerformanceSwitch(PassTimerState& /*state*/) {}

void WritePerformanceLog(PassTimerState& /*state*/, int /*viewportWidth*/, int /*viewportHeight*/,
                         float /*renderScale*/) {}

}  // namespace kivfx
