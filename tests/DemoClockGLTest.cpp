// The transport clock (FX_DEMO_CLOCK) seen through the dispatcher behind
// plugMain. The switch is read once per process, so this file sets it before
// any instance exists.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ffgl/Dispatch.h"
#include "headless/EglContext.h"
#include "tests/HostHarness.h"

namespace kivfx {
namespace {

ffgl::FFMixed P(const void* p) {
    ffgl::FFMixed m{};
    m.PointerValue = const_cast<void*>(p);
    return m;
}

class DemoClockGLTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("FX_DEMO_CLOCK", "", 1); }

    void SetUp() override {
        headless::SharedContext().MakeCurrent();
        ASSERT_TRUE(ffgl::TransportClockEnabled());
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 32, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        input_ = {32, 16, 32, 16, texture_};
        inputs_ = &input_;
        // The host's output: a surfaceless context has no default framebuffer
        // to draw into.
        glGenTextures(1, &colour_);
        glBindTexture(GL_TEXTURE_2D, colour_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 32, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &fbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
        glViewport(0, 0, 32, 16);
        ffgl::FFGLViewportStruct viewport{0, 0, 32, 16};
        id_ = Call(ffgl::kInstantiateGL, P(&viewport), nullptr).PointerValue;
        ASSERT_NE(id_, nullptr);
    }
    void TearDown() override {
        Call(ffgl::kDeinstantiateGL, P(nullptr), id_);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo_);
        glDeleteTextures(1, &colour_);
        glDeleteTextures(1, &texture_);
    }

    // Every call runs inside the host's state check.
    static ffgl::FFMixed Call(std::uint32_t code, ffgl::FFMixed input, ffgl::FFInstanceID id) {
        test::StateCheck check;
        check.Before();
        const ffgl::FFMixed result = ffgl::Dispatch(code, input, id);
        EXPECT_EQ(check.After(), std::vector<std::string>{}) << "code " << code;
        return result;
    }

    // One host frame; returns the clock the effect program saw.
    ffgl::ClockState Frame(const double* hostTime, bool withInput = true) {
        if (hostTime != nullptr) Call(ffgl::kSetTime, P(hostTime), id_);
        ffgl::ProcessOpenGLStruct frame{withInput ? 1u : 0u, withInput ? &inputs_ : nullptr, fbo_};
        Call(ffgl::kProcessOpenGL, P(&frame), id_);
        return static_cast<ffgl::Plugin*>(id_)->Clock();
    }

    GLuint texture_ = 0, colour_ = 0, fbo_ = 0;
    ffgl::FFGLTextureStruct input_{};
    ffgl::FFGLTextureStruct* inputs_ = nullptr;
    ffgl::FFInstanceID id_ = nullptr;
};

TEST_F(DemoClockGLTest, FollowsTheHostTransport) {
    struct Step {
        double hostTime;
        float time, deltaTime;
    };
    const std::vector<Step> steps = {
        {5000.0, 904.0f, 0.25f},  // modulo 4096; a jump is clamped to 0.25
        {4095.9, 4095.9f, 0.25f},
        {4096.1, 0.1f, 0.0f},   // the wrap never runs backwards in deltaTime
        {4097.1, 1.1f, 0.25f},  // a 1 s step gives 0.25
        {4097.15, 1.15f, 0.05f},
    };
    for (const Step& s : steps) {
        const ffgl::ClockState c = Frame(&s.hostTime);
        EXPECT_NEAR(c.time, s.time, 1e-3) << s.hostTime;
        EXPECT_NEAR(c.deltaTime, s.deltaTime, 1e-3) << s.hostTime;
    }
    // Non-finite host times are ignored: the clock keeps the last usable time.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        const ffgl::ClockState c = Frame(&bad);
        EXPECT_NEAR(c.time, 1.15f, 1e-3);
        EXPECT_EQ(c.deltaTime, 0.0f);
    }
}

TEST_F(DemoClockGLTest, NoHostTimeStaysAtZeroAndFailedFramesCount) {
    for (int i = 1; i <= 3; ++i) {
        // The clock and the frame count advance even when the frame fails.
        const ffgl::ClockState c = Frame(nullptr, i != 2);
        EXPECT_EQ(c.time, 0.0f);
        EXPECT_EQ(c.deltaTime, 0.0f);
        EXPECT_EQ(c.frame, i);
    }
}

}  // namespace
}  // namespace kivfx
