// The transport clock (FX_DEMO_CLOCK) seen through the dispatcher behind
// plugMain. The switch is read once per process, so this file sets it before
// any instance exists.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ffgl/Plugin.h"
#include "headless/EglContext.h"
#include "tests/support/HostHarness.h"

namespace kivfx {
namespace {

using test::Effect;
using test::HostHarness;
using test::InProcess;

class DemoClockGLTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("FX_DEMO_CLOCK", "", 1); }

    void SetUp() override {
        headless::SharedContext().MakeCurrent();
        ASSERT_TRUE(ffgl::TransportClockEnabled());
        // Every call runs inside the host's state check.
        host_ = std::make_unique<HostHarness>(InProcess, 32, 16, GL_RGBA8);
        host_->OnDeviation([](const std::string& d) { ADD_FAILURE() << d; });
        host_->SetInputBytes(32, 16, 32, 16, [](int, int) { return test::Rgba8{}; });
        id_ = host_->Instantiate(32, 16);
        ASSERT_NE(id_, nullptr);
    }
    // The host de-instantiates the instance it made.
    void TearDown() override { host_.reset(); }

    // One host frame; returns the clock the effect program saw.
    ffgl::ClockState Frame(const double* hostTime, bool withInput = true) {
        if (hostTime != nullptr) host_->SetTime(id_, *hostTime);
        if (withInput) {
            host_->Process(id_);
        } else {
            host_->ProcessWithoutInput(id_);
        }
        return Effect(id_).Clock();
    }

    std::unique_ptr<HostHarness> host_;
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
