// The pure arithmetic of a frame: field grid, render scale and size, frame
// interval, bar counter.
#pragma once

#include <cstdint>
#include <optional>

namespace kivfx {

inline constexpr int kFieldGridWidth = 480;

struct GridSize {
    int width = 0;
    int height = 0;
};

// 480 wide; height lround(480 x h / w) with each side at least 1, and at
// least 16 rows.
GridSize FieldGrid(std::uint32_t viewportWidth, std::uint32_t viewportHeight);

// Render_Scale option index (rounded) to factor; "Auto" keeps the drawn pixel
// count at or below that of 3840 x 2160.
float RenderScale(float renderScaleParam, bool paramExists, int viewportWidth, int viewportHeight);

GridSize RenderSize(int viewportWidth, int viewportHeight, float scale);

// dt from the host time: 1/60 without a usable previous time, else the
// elapsed time clamped to [1/240, 1/15]. Host times may be negative (a
// transport before its zero), so "none" is its own state.
float FrameInterval(std::optional<double> lastHostTime, double now);

// Counts a bar when the phase falls back by more than half a bar.
struct BarClock {
    float counter = 0.0f;
    float lastPhase = 0.0f;
};
float AdvanceBarClock(BarClock& clock, float phase);  // returns beatClock

// Retention r per 1/60 s applied over dt seconds.
float PerFrameRetention(float retentionPer60th, float dt);

}  // namespace kivfx
