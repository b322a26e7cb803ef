// The frame's arithmetic as tables: field grid, render scale and size, frame
// interval, bar counter, and the instance clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "ffgl/Plugin.h"
#include "framework/FrameMath.h"

namespace kivfx {
namespace {

TEST(FrameMathTest, FieldGrid) {
    struct Case {
        std::uint32_t w, h;
        int rows;
    };
    const std::vector<Case> cases = {
        {1920, 1080, 270}, {1080, 1920, 853}, {10000, 100, 16}, {0, 0, 480},
        {64, 0, 16},       {640, 360, 270},   {1, 1, 480},
    };
    for (const Case& c : cases) {
        const GridSize g = FieldGrid(c.w, c.h);
        EXPECT_EQ(g.width, 480);
        EXPECT_EQ(g.height, c.rows) << c.w << "x" << c.h;
    }
}

TEST(FrameMathTest, RenderScaleAndSize) {
    struct Case {
        float param;
        int w, h;
        float scale;
        int rw, rh;
    };
    const std::vector<Case> cases = {
        {0, 1920, 1080, 1.0f, 1920, 1080}, {0, 3840, 2160, 1.0f, 3840, 2160},
        {0, 4096, 2160, 1.0f, 4096, 2160}, {0, 5120, 2880, 0.75f, 3840, 2160},
        {0, 7680, 4320, 0.5f, 3840, 2160}, {0, 5120, 2160, 0.8660254f, 4434, 1871},
        {1, 7680, 4320, 1.0f, 7680, 4320}, {2, 1920, 1080, 0.75f, 1440, 810},
        {3, 1920, 1080, 0.5f, 960, 540},   {3, 20, 10, 0.5f, 16, 16},
        {2.6f, 100, 100, 0.5f, 50, 50},  // lround(2.6) is "50%"
        {7, 100, 100, 1.0f, 100, 100},   // beyond the list: "Auto"
        {0, 0, 0, 1.0f, 16, 16},
    };
    for (const Case& c : cases) {
        const float s = RenderScale(c.param, true, c.w, c.h);
        EXPECT_NEAR(s, c.scale, 1e-6) << c.param << " " << c.w << "x" << c.h;
        const GridSize r = RenderSize(c.w, c.h, s);
        EXPECT_EQ(r.width, c.rw) << c.w << "x" << c.h;
        EXPECT_EQ(r.height, c.rh) << c.w << "x" << c.h;
    }
    EXPECT_EQ(RenderScale(3, false, 1920, 1080), 1.0f);  // a missing parameter is "Auto"
}

TEST(FrameMathTest, FrameInterval) {
    struct Case {
        std::optional<double> last;
        double now;
        float dt;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 5.0, 1.0f / 60},  // no previous time
        {-10.0, -9.98, 0.02f},           // a transport below zero
        {-0.01, 0.01, 0.02f},            // crossing zero
        {5.0, 5.0, 1.0f / 60},           // time stands still
        {5.0, 4.0, 1.0f / 60},           // time runs backwards
        {5.0, 5.001, 1.0f / 240},        // 1 ms step
        {5.0, 6.0, 1.0f / 15},           // 1 s step
        {5.0, 5.02, 0.02f},
        {0.0, 3600.0, 1.0f / 15},  // a one-hour jump
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(FrameInterval(c.last, c.now), c.dt, 1e-6)
            << c.last.value_or(-1.0) << " -> " << c.now;
    }
}

TEST(FrameMathTest, BarCounter) {
    BarClock clock;
    EXPECT_FLOAT_EQ(AdvanceBarClock(clock, 0.9f), 0.9f);
    EXPECT_FLOAT_EQ(AdvanceBarClock(clock, 0.1f), 1.1f);  // wrapped: one bar
    EXPECT_FLOAT_EQ(AdvanceBarClock(clock, 0.3f), 1.3f);
    EXPECT_FLOAT_EQ(AdvanceBarClock(clock, 0.0f), 1.0f);  // 0.3 -> 0.0 is no bar
    BarClock silent;
    EXPECT_FLOAT_EQ(AdvanceBarClock(silent, 0.0f), 0.0f);  // no beat info: stays 0
    EXPECT_FLOAT_EQ(AdvanceBarClock(silent, 0.0f), 0.0f);
}

TEST(FrameMathTest, PerFrameRetention) {
    EXPECT_NEAR(PerFrameRetention(0.72f, 1.0f / 60), 0.72f, 1e-6);
    EXPECT_NEAR(PerFrameRetention(0.92f, 1.0f / 30), 0.8464f, 1e-5);
}

TEST(FrameMathTest, TransportClock) {
    struct Step {
        double hostTime;
        float time, deltaTime;
    };
    // One instance's clock driven through a sequence of host times.
    const std::vector<Step> steps = {
        {5000.0, 904.0f, 0.25f},   // 5000 mod 4096; the first step is clamped
        {5000.0, 904.0f, 0.0f},    // standing still
        {4095.9, 4095.9f, 0.25f},  // a jump forward is clamped to 0.25
        {4096.1, 0.1f, 0.0f},      // wrapping never runs backwards in deltaTime
        {4096.2, 0.2f, 0.1f},
        {-1.0, 4095.0f, 0.25f},     // negative host time folds into [0, 4096)
        {-6.27744e66, 0.0f, 0.0f},  // what some hosts send first; only finite matters
    };
    ffgl::ClockState clock;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        ffgl::AdvanceClock(clock, true, steps[i].hostTime, 123.0f);
        EXPECT_EQ(clock.frame, static_cast<int>(i + 1));
        if (i + 1 == steps.size()) {
            EXPECT_TRUE(std::isfinite(clock.time) && clock.time >= 0.0f && clock.time < 4096.0f);
            EXPECT_TRUE(clock.deltaTime >= 0.0f && clock.deltaTime <= 0.25f);
            continue;
        }
        EXPECT_NEAR(clock.time, steps[i].time, 1e-3) << steps[i].hostTime;
        EXPECT_NEAR(clock.deltaTime, steps[i].deltaTime, 1e-3) << steps[i].hostTime;
    }
    // Without the transport the clock is the wall time since construction.
    ffgl::ClockState wall;
    ffgl::AdvanceClock(wall, false, 5000.0, 1.5f);
    ffgl::AdvanceClock(wall, false, 9.0, 2.0f);
    EXPECT_FLOAT_EQ(wall.time, 2.0f);
    EXPECT_FLOAT_EQ(wall.deltaTime, 0.5f);

    // A host running for years (or a fuzzer) reaches the end of the 32-bit
    // frame counter: it wraps, as the shader's int does, instead of
    // overflowing (undefined, and caught by the sanitizer build).
    ffgl::ClockState old;
    old.frame = std::numeric_limits<std::int32_t>::max();
    ffgl::AdvanceClock(old, false, 0.0, 1.0f);
    EXPECT_EQ(old.frame, std::numeric_limits<std::int32_t>::min());
}

}  // namespace
}  // namespace kivfx
