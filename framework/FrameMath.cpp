/*
 * Works out the arithmetic of one frame from plain numbers: the analysis field grid from the
 * viewport, the render scale factor and the size it gives, the clamped frame interval, a running
 * bar count, and a per-60th retention carried over a real interval.
 */
#include "framework/FrameMath.h"

#include <algorithm>
#include <cmath>

namespace kivfx {

GridSize FieldGrid(std::uint32_t viewportWidth, std::uint32_t viewportHeight) {
    const double w = std::max<double>(1.0, viewportWidth);
    const double h = std::max<double>(1.0, viewportHeight);
    // A 1920 x 1080 viewport gives 480 x 1080 / 1920 = 270 rows.
    const double rows = std::round(kFieldGridWidth * h / w);  // halves away from zero
    // A very tall viewport would ask for more rows than any texture has;
    // 16384 is far above what the analysis needs.
    const double clamped = std::clamp(rows, 16.0, 16384.0);
    return {kFieldGridWidth, static_cast<int>(clamped)};
}

float RenderScale(float renderScaleParam, bool paramExists, int viewportWidth, int viewportHeight) {
    const long index =
        paramExists && std::isfinite(renderScaleParam) ? std::lround(renderScaleParam) : 0;
    switch (index) {
        case 1:
            return 1.0f;
        case 2:
            return 0.75f;
        case 3:
            return 0.5f;
        default: {
            // 8,294,400 is the pixel count of 3840 x 2160.
            const double p =
                static_cast<double>(viewportWidth) * static_cast<double>(viewportHeight);
            if (p > 1.0) {
                // A 7680 x 4320 viewport gives sqrt(8294400 / 33177600) = 0.5; factors of 0.92 or
                // more stay at 1.
                const double s = std::sqrt(8294400.0 / p);
                if (s < 0.92) return static_cast<float>(s);
            }
            return 1.0f;
        }
    }
}

GridSize RenderSize(int viewportWidth, int viewportHeight, float scale) {
    const float w = static_cast<float>(viewportWidth) * scale;
    const float h = static_cast<float>(viewportHeight) * scale;
    return {std::max(16, static_cast<int>(std::lround(w))),
            std::max(16, static_cast<int>(std::lround(h)))};
}

float FrameInterval(std::optional<double> lastHostTime, double now) {
    // The negated test also rejects equal or earlier times and NaN.
    if (!lastHostTime || !(*lastHostTime < now)) return 1.0f / 60.0f;
    const double d = now - *lastHostTime;
    return static_cast<float>(std::clamp(d, 1.0 / 240.0, 1.0 / 15.0));
}

float AdvanceBarClock(BarClock& clock, float phase) {
    // Phase 0.9 then 0.1: 0.4 > 0.1, so a bar is counted and 1.1 is returned.
    if (clock.lastPhase - 0.5f > phase) clock.counter += 1.0f;
    clock.lastPhase = phase;
    return clock.counter + phase;
}

float PerFrameRetention(float retentionPer60th, float dt) {
    // r = 0.9 over dt = 1/30 gives 0.9^2 = 0.81.
    return std::pow(retentionPer60th, 60.0f * dt);
}

}  // namespace kivfx
