// The picture of a scaled frame: at "50%" the effect draws into the shared
// half-size target and the upscale stretches it over the host viewport. On a
// smooth input with the strands thinned out, that picture must match the
// "Full" frame, whichever way the upscale could go wrong (flipped, shifted,
// drawn over part of the viewport).
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ffgl/Plugin.h"
#include "headless/EglContext.h"
#include "tests/support/HostHarness.h"
#include "tests/support/ImageCompare.h"

namespace kivfx {
namespace {

using test::CompareImages;
using test::HostHarness;
using test::ImagesMatch;
using test::InProcess;

// Even sizes, so "50%" is exactly 96 x 48 and every render texel covers 2 x 2
// host pixels. Wide and short keeps the 480-wide field grid small.
constexpr int kWidth = 192, kHeight = 96;
constexpr int kPaddedWidth = 256, kPaddedHeight = 128;

constexpr float kPi = 3.14159265f;

// Opaque and smooth, but not flat: waves of 64 and 48 pixels across and up,
// so a picture moved by a few pixels or turned upside down differs by a lot,
// while the bilinear upscale of a half-size copy stays within a few 1/255
// (a wave's curvature over two pixels). Blue is a plain diagonal ramp.
std::array<float, 4> Waves(int x, int y) {
    const float u = (static_cast<float>(x) + 0.5f) / kWidth;
    const float v = (static_cast<float>(y) + 0.5f) / kHeight;
    return {0.5f + 0.4f * std::sin(2.0f * kPi * static_cast<float>(x) / 64.0f),
            0.5f + 0.4f * std::sin(2.0f * kPi * static_cast<float>(y) / 48.0f),
            0.2f + 0.3f * (u + v), 1.0f};
}

class UpscaleGLTest : public ::testing::Test {
protected:
    // The strands move with the effect's time: both frames must see the same
    // time, so it follows the host's time rather than the wall clock (read
    // once per process, before the first frame).
    static void SetUpTestSuite() { setenv("FX_DEMO_CLOCK", "", 1); }

    void SetUp() override {
        headless::SharedContext().MakeCurrent();
        ASSERT_TRUE(ffgl::TransportClockEnabled());
    }

    // One frame of a fresh instance at the given "Render_Scale" option, read
    // back as RGBA floats, bottom row first.
    std::vector<float> Render(float renderScale) {
        HostHarness host(InProcess, kWidth, kHeight);
        host.SetInput(kWidth, kHeight, kPaddedWidth, kPaddedHeight, Waves);
        ffgl::FFInstanceID id = host.Instantiate(kWidth, kHeight);
        EXPECT_NE(id, nullptr);
        if (id == nullptr) return {};
        // The picture at 60 % under the strands, over the whole frame; no
        // glow, the thinnest lines, the sparsest strands and dashes: what is
        // left of the strands covers a small part of the frame.
        const std::pair<const char*, float> settings[] = {
            {"Scope", 0.0f},
            {"Body_Show", 1.0f},
            {"Glow", 0.0f},
            {"Density", 4.0f},
            {"Dash", 1.0f},
            {"Line_Width", 0.0f},
            {"Render_Scale", renderScale},
        };
        for (const auto& [name, value] : settings) {
            const std::uint32_t index = host.ParamIndex(name);
            EXPECT_NE(index, ffgl::kFail) << name;
            EXPECT_EQ(host.SetParam(id, index, value), ffgl::kSuccess) << name;
        }
        host.FillSentinel();
        EXPECT_EQ(host.SetTime(id, 2.0), ffgl::kSuccess);
        EXPECT_EQ(host.Process(id), ffgl::kSuccess);
        std::vector<float> pixels = host.ReadOutput();
        EXPECT_EQ(host.Deinstantiate(id), ffgl::kSuccess);
        EXPECT_EQ(host.Deviations(), std::vector<std::string>{});
        return pixels;
    }
};

TEST_F(UpscaleGLTest, HalfScaleMatchesFullScale) {
    const std::vector<float> full = Render(1.0f);  // "Full"
    const std::vector<float> half = Render(3.0f);  // "50%"
    ASSERT_EQ(full.size(), static_cast<std::size_t>(kWidth * kHeight * 4));
    ASSERT_EQ(half.size(), full.size());
    const auto at = [](int x, int y) { return static_cast<std::size_t>(y * kWidth + x); };

    // Where the full-size frame shows anything but the picture at 60 % (a
    // strand), the two frames differ by design: a strand is a pixel or two
    // wide at either render size, so at "50%" it is twice as wide in host
    // pixels. The input is 8-bit, so the picture at 60 % is computed from the
    // 8-bit value; the full-size frame draws it into the float framebuffer
    // exactly, and 1/255 tells a strand from float rounding.
    std::vector<bool> strand(static_cast<std::size_t>(kWidth * kHeight), false);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const auto in = Waves(x, y);
            for (std::size_t c = 0; c < 4; ++c) {
                const float stored = std::round(in[c] * 255.0f) / 255.0f;
                const float under = c == 3 ? 1.0f : 0.6f * stored;
                if (std::fabs(full[at(x, y) * 4 + c] - under) > 1.0f / 255.0f)
                    strand[at(x, y)] = true;
            }
        }
    }
    // Pixels compared: no strand within 3 pixels (a strand of the "50%"
    // frame reaches 0.9 render texels, 1.8 host pixels, from its centre, and
    // the bilinear upscale smears it over one more); and not the outermost
    // ring, where the upscale clamps to the edge texel, whose centre is half
    // a host pixel inside the frame.
    constexpr int kReach = 3;
    std::vector<bool> compared(static_cast<std::size_t>(kWidth) * kHeight, false);
    for (int y = 1; y + 1 < kHeight; ++y) {
        for (int x = 1; x + 1 < kWidth; ++x) {
            bool near = false;
            for (int j = std::max(0, y - kReach); j <= std::min(kHeight - 1, y + kReach); ++j) {
                for (int i = std::max(0, x - kReach); i <= std::min(kWidth - 1, x + kReach); ++i) {
                    near = near || strand[at(i, j)];
                }
            }
            compared[at(x, y)] = !near;
        }
    }
    // Most of the frame is compared (about 78 % here): the strands were
    // thinned out enough for the comparison to speak for the whole picture.
    EXPECT_GT(CompareImages(half, full, 0.0f, &compared).pixels, kWidth * kHeight * 2 / 3);
    // The "50%" frame goes through an 8-bit target (up to half a step of
    // rounding per channel, about 0.8/255 on average for the largest of the
    // three) and samples the waves at half the resolution: the bilinear error
    // of a 48-pixel wave over 2-pixel texels is below 1/255 (measured here:
    // max 1.6/255, mean 0.84/255). A picture moved by one render texel already
    // differs by up to 12/255 (the waves' steepest slope is 6/255 per host
    // pixel at 60 %), and by about 7/255 on average.
    EXPECT_TRUE(ImagesMatch(half, full, kWidth, kHeight, {3.0f / 255.0f, 1.5f / 255.0f},
                            "UpscaleHalfAgainstFull", &compared));
}

}  // namespace
}  // namespace kivfx
