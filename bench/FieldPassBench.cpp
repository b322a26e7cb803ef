// kivfx_field_bench: milliseconds per pass unit of a Flow instance in this
// process, and the share of the field passes against the main pass.
//
//   kivfx_field_bench [--frames N] [--sizes WxH,WxH,...]
//
// Each unit's Run is bracketed by glFinish, so a time is the work that unit
// queued and nothing else. The units run in the frame's own order on the
// frame's own values, after a host frame has run them once: the histories
// they read are warm. The demo input is generated and uploaded outside the
// timed parts. "direct window" is the body physics again on each frame with
// its optical-flow window reading the signal itself instead of the
// pre-pass's differences, for the two to be compared under the same load.
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/FXBase.h"
#include "bench/BenchOptions.h"
#include "headless/DemoInput.h"
#include "headless/EglContext.h"
#include "tests/support/HostHarness.h"

namespace kivfx {

// The frame's own start (FXBase::BeginFrame), then each unit on its own; the
// friend of the framework and its units.
struct FXBaseTestAccess {
    static void Stabiliser(FXBase& f, FrameInfo& info) {
        f.stabiliser_.Run(info, f.motionReveal_, f.Quad());
    }
    static void Mask(FXBase& f, const FrameInfo& info) { f.mask_.Run(info, f.Quad()); }
    static bool MotionOn(const FXBase& f) { return f.motionFieldOn_; }
    static void Motion(FXBase& f, const FrameInfo& info) { f.motion_.Run(info, f.Quad()); }
    static void Physics(FXBase& f, const FrameInfo& info) {
        f.physics_.Run(info, f.mask_.Field(), f.genericInertia_, f.Quad());
    }
    static void DirectWindow(FXBase& f, bool on) { f.physics_.directWindow_ = on; }
    static void Main(FXBase& f, const FrameInfo& info) {
        StageMarks stages;
        f.DrawMainPass(info, stages);
    }
};

}  // namespace kivfx

namespace {

using Access = kivfx::FXBaseTestAccess;
using Clock = std::chrono::steady_clock;

constexpr int kWarmupFrames = 4;
constexpr int kDistinctInputs = 8;

enum Unit { kFrame, kStab, kMask, kMotion, kPhysics, kPhysicsDirect, kMain, kUnits };
const char* const kUnitNames[kUnits] = {"whole host frame", "input stabiliser", "mask fields",
                                        "motion field",     "body physics",     "  direct window",
                                        "main pass"};

template <typename Body>
double TimedMs(Body&& body) {
    glFinish();
    const auto start = Clock::now();
    body();
    glFinish();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void SetDemoInput(kivfx::test::HostHarness& host, int index, int width, int height) {
    const double seconds = kivfx::headless::demo::kDurationSeconds * index / kDistinctInputs;
    const kivfx::headless::Image image = kivfx::headless::demo::Frame(seconds, width, height);
    host.SetInputBytes(width, height, width, height, [&](int x, int y) {
        const std::uint8_t* p = image.At(x, y);
        return kivfx::test::Rgba8{p[0], p[1], p[2], p[3]};
    });
}

// Median of each unit over the timed frames.
std::vector<double> Measure(int width, int height, int frames) {
    kivfx::test::HostHarness host(kivfx::test::InProcess, width, height, GL_RGBA8);
    host.SetInputWrap(GL_CLAMP_TO_EDGE);
    SetDemoInput(host, 0, width, height);
    const ffgl::FFInstanceID id =
        host.Instantiate(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    if (id == nullptr) {
        std::fprintf(stderr, "kivfx_field_bench: no instance at %dx%d\n", width, height);
        std::exit(1);
    }
    kivfx::FXBase& fx = kivfx::test::Effect(id);
    host.SetClock(0.0, 1.0 / 60.0);
    for (int i = 0; i < kWarmupFrames; ++i) {
        SetDemoInput(host, i % kDistinctInputs, width, height);
        host.Frame(id);
    }

    // The direct window's program is made on its first run.
    Access::DirectWindow(fx, true);
    host.Frame(id);
    Access::DirectWindow(fx, false);

    std::vector<std::vector<double>> times(kUnits);
    for (int i = 0; i < frames; ++i) {
        SetDemoInput(host, i % kDistinctInputs, width, height);
        times[kFrame].push_back(TimedMs([&] { host.Frame(id); }));

        // The same frame again unit by unit, drawn into the host framebuffer.
        glBindFramebuffer(GL_FRAMEBUFFER, host.Fbo());
        glViewport(0, 0, width, height);
        ffgl::FFGLTextureStruct input = host.Input();
        ffgl::FFGLTextureStruct* inputs[1] = {&input};
        const ffgl::ProcessOpenGLStruct frame{1, inputs, host.Fbo()};
        kivfx::FrameInfo info;
        if (!fx.BeginFrame(frame, info)) {
            std::fprintf(stderr, "kivfx_field_bench: the frame could not be prepared\n");
            std::exit(1);
        }
        times[kStab].push_back(TimedMs([&] { Access::Stabiliser(fx, info); }));
        times[kMask].push_back(TimedMs([&] { Access::Mask(fx, info); }));
        times[kMotion].push_back(TimedMs([&] {
            if (Access::MotionOn(fx)) Access::Motion(fx, info);
        }));
        times[kPhysics].push_back(TimedMs([&] { Access::Physics(fx, info); }));
        // The optical-flow window reading the signal itself, as before the
        // pre-pass, on the same frame right after: a second step of the
        // state, run for its time only (made before the first timed frame).
        Access::DirectWindow(fx, true);
        times[kPhysicsDirect].push_back(TimedMs([&] { Access::Physics(fx, info); }));
        Access::DirectWindow(fx, false);
        glViewport(0, 0, width, height);
        times[kMain].push_back(TimedMs([&] { Access::Main(fx, info); }));
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    host.Deinstantiate(id);

    std::vector<double> medians;
    for (auto& unit : times) {
        std::sort(unit.begin(), unit.end());
        medians.push_back(unit[unit.size() / 2]);
    }
    return medians;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 9;
    std::string sizes = "640x360,1920x1080";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--sizes") == 0 && i + 1 < argc) {
            sizes = argv[++i];
        } else {
            std::fprintf(stderr, "usage: kivfx_field_bench [--frames N] [--sizes WxH,...]\n");
            return 2;
        }
    }
    std::vector<kivfx::bench::Size> list;
    if (!kivfx::bench::ParseSizes(sizes, &list)) {
        std::fprintf(stderr, "kivfx_field_bench: --sizes expects WxH[,WxH...]\n");
        return 2;
    }
    kivfx::headless::SharedContext();

    for (const auto [width, height] : list) {
        const std::vector<double> ms = Measure(width, height, frames);
        std::printf("%dx%d, median of %d frames:\n", width, height, frames);
        for (int u = 0; u < kUnits; ++u) std::printf("  %-18s %8.2f ms\n", kUnitNames[u], ms[u]);
        const double fields = ms[kStab] + ms[kMask] + ms[kMotion] + ms[kPhysics];
        std::printf("  %-18s %8.2f ms = %.1f %% of the main pass\n", "outside main", fields,
                    100.0 * fields / std::max(ms[kMain], 1e-9));
    }
    return 0;
}
