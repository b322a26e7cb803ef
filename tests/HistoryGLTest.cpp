// The temporal histories must let go: a reveal trail fades to nothing once
// the picture stands still, a stabilised alpha reaches the input's alpha
// however small the step, and a reveal that did not run reads as "nothing
// moved" rather than whatever texture the host left bound. An 8-bit history
// stops falling once a level n has n x (1 - retention) < 0.5, which is what
// these cases provoke.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "framework/FXBase.h"
#include "headless/EglContext.h"
#include "tests/support/HostHarness.h"

namespace kivfx {

namespace {

using test::Effect;
using test::HostHarness;
using test::InProcess;

// Input, viewport and output 32 x 16; the announced 960 x 32 gives the
// smallest field grid (480 x 16), which keeps hundreds of frames cheap.
constexpr int kWidth = 32, kHeight = 16;
constexpr float kLevel = 1.0f / 255.0f;

// What an 8-bit input texture holds of a value.
float Stored(float v) {
    return std::round(v * 255.0f) / 255.0f;
}

class HistoryGLTest : public ::testing::Test {
protected:
    void SetUp() override {
        headless::SharedContext().MakeCurrent();
        host_ = std::make_unique<HostHarness>(InProcess, kWidth, kHeight);
        id_ = host_->Instantiate(960, 32);
        ASSERT_NE(id_, nullptr);
    }
    void TearDown() override {
        if (id_ != nullptr) host_->Deinstantiate(id_);
        EXPECT_EQ(host_->Deviations(), std::vector<std::string>{});
        host_.reset();
    }

    void Set(const char* name, float value) {
        const std::uint32_t index = host_->ParamIndex(name);
        ASSERT_NE(index, ffgl::kFail) << name;
        host_->SetParam(id_, index, value);
    }
    void Input(const test::InputPattern& pattern) {
        host_->SetInput(kWidth, kHeight, kWidth, kHeight, pattern);
    }
    // One frame, step seconds after the last.
    void Frame(double step = 1.0 / 60.0) {
        host_->SetTime(id_, time_);
        time_ += step;
        ASSERT_EQ(host_->Process(id_), ffgl::kSuccess);
    }

    std::unique_ptr<HostHarness> host_;
    ffgl::FFInstanceID id_ = nullptr;
    double time_ = 0.0;
};

// Opaque grey with a bright 8 x 8 square at column x0.
test::InputPattern Square(int x0) {
    return [x0](int x, int y) -> std::array<float, 4> {
        const bool in = x >= x0 && x < x0 + 8 && y >= 4 && y < 12;
        const float v = in ? 0.9f : 0.2f;
        return {v, v, v, 1.0f};
    };
}

// Motion reveal at the slowest decay (0.99 per 1/60 s): a square moves for
// ten frames, then stands still. Once its trail has faded the effect shows
// only the input again, everywhere it swept. 470 still frames take the
// trail from 1 to 0.99^470 < 0.01, below the reveal's 0.02 threshold.
TEST_F(HistoryGLTest, RevealTrailFadesToTheInput) {
    Set("Scope", 0.0f);  // "Full Frame": the strands cover the swept area
    Set("Motion_Mode", 1.0f);
    Set("Motion_Decay", 0.99f);
    for (int frame = 0; frame < 10; ++frame) {
        Input(Square(2 + 2 * frame));
        Frame();
    }
    for (int frame = 0; frame < 470; ++frame) Frame();

    const std::vector<float> out = host_->ReadOutput();
    const auto input = Square(20);
    double sum = 0.0;
    float worst = 0.0f;
    int count = 0;
    for (int y = 4; y < 12; ++y) {
        for (int x = 2; x < 28; ++x) {  // the swept columns
            const auto in = input(x, y);
            for (int c = 0; c < 4; ++c) {
                const float d = std::fabs(out[4 * (static_cast<std::size_t>(y) * kWidth + x) + c] -
                                          Stored(in[c]));
                worst = std::max(worst, d);
                sum += d;
                ++count;
            }
        }
    }
    // The host framebuffer is float: an output that is the input again
    // differs from what the input texture holds by rounding only.
    EXPECT_LT(sum / count, 0.1 * kLevel) << "worst " << worst * 255 << " levels";
    EXPECT_LT(worst, 0.5f * kLevel);
}

// Edge smoothing at its strongest moves a small alpha change by 1/10 of the
// gap per frame at 60 fps. A step of 3 levels must come through: an 8-bit
// history never moves (0.3 levels a frame round back), a half-float one gets
// within about a level (its spacing near 0.5 is 1/2048, and drivers may round
// toward zero).
TEST_F(HistoryGLTest, StabilisedAlphaFollowsASmallStep) {
    Set("Edge_Smooth", 1.0f);
    const auto grey = [](float alpha) {
        return [alpha](int, int) -> std::array<float, 4> {
            return {0.5f * alpha, 0.5f * alpha, 0.5f * alpha, alpha};
        };
    };
    Input(grey(128 * kLevel));
    for (int frame = 0; frame < 5; ++frame) Frame();
    Input(grey(131 * kLevel));
    for (int frame = 0; frame < 120; ++frame) Frame();

    const ffgl::RenderTarget& target = Effect(id_).StabiliserUnit().StabiliserPair().Current();
    std::vector<float> texels(static_cast<std::size_t>(target.Width()) * target.Height() * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.Framebuffer());
    glReadPixels(0, 0, target.Width(), target.Height(), GL_RGBA, GL_FLOAT, texels.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    EXPECT_NEAR(texels[4 * (8 * kWidth + 16) + 3], 131 * kLevel, 1.5f * kLevel);
}

// With its program unavailable the reveal does not run; the main pass must
// then sample a history of zero (only the input shows), whatever the host
// left bound on the unit the history uses.
TEST_F(HistoryGLTest, MissingRevealReadsAsNothingMoved) {
    FXBase::Options options = Effect(id_).GetOptions();
    options.stabiliser.revealUnavailable = true;
    Effect(id_).SetOptions(options);
    Set("Scope", 0.0f);
    Set("Motion_Mode", 1.0f);
    Input(Square(12));

    // A white texture on every unit the effect might read.
    GLuint white = 0;
    const std::array<float, 4> one = {1.0f, 1.0f, 1.0f, 1.0f};
    glGenTextures(1, &white);
    glBindTexture(GL_TEXTURE_2D, white);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_FLOAT, one.data());
    for (GLenum unit = 1; unit < 16; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, white);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);

    for (int frame = 0; frame < 3; ++frame) Frame();
    const std::vector<float> out = host_->ReadOutput();
    const auto input = Square(12);
    float worst = 0.0f;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const auto in = input(x, y);
            for (int c = 0; c < 4; ++c) {
                worst = std::max(worst,
                                 std::fabs(out[4 * (static_cast<std::size_t>(y) * kWidth + x) + c] -
                                           Stored(in[c])));
            }
        }
    }
    EXPECT_LT(worst, 0.5f * kLevel);

    for (GLenum unit = 1; unit < 16; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    glDeleteTextures(1, &white);
}

}  // namespace
}  // namespace kivfx
