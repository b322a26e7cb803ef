// kivfx_field_bench: milliseconds per pass unit of a Flow instance in this
// process, and the share of the field passes against the main pass.
//
//   kivfx_field_bench [--frames N] [--sizes WxH,WxH,...]
//
// Each unit's Run is bracketed by glFinish, so a time is the work that unit
// queued and nothing else. The field units are the bench's own, built as the
// framework builds them for the instance's effect; after each host frame
// they run in the frame's own order on that frame's values (FXBase's
// BeginFrame), their histories warm from the frames before, and then the
// instance's main pass alone. The demo input is generated and uploaded
// outside the timed parts. "direct window" is a second body physics with its
// optical-flow window reading the signal itself instead of the pre-pass's
// differences, for the two to be compared under the same load.
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchOptions.h"
#include "framework/FXBase.h"
#include "framework/passes/BodyPhysics.h"
#include "framework/passes/MaskFields.h"
#include "framework/passes/MotionField.h"
#include "framework/passes/StabiliserStage.h"
#include "headless/DemoInput.h"
#include "headless/EglContext.h"
#include "tests/support/HostHarness.h"

namespace {

namespace passes = kivfx::passes;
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

// The field units, as the framework builds them for this effect.
class FieldUnits {
public:
    explicit FieldUnits(const kivfx::FXBase& fx) : reveal_(fx.MotionReveal()) {
        motion_.SetOn(fx.MotionFieldOn());
        direct_.SetOptions({/*cullQuiet=*/true, /*directWindow=*/true});
        for (passes::BodyPhysics* physics : {&physics_, &direct_}) {
            physics->SetGenericInertia(fx.GenericInertia());
        }
        made_ = quad_.Create() && stabiliser_.MakePrograms() && mask_.MakePrograms() &&
                motion_.MakePrograms() && physics_.MakePrograms() &&
                physics_.InertiaLowPass().MakePrograms() && direct_.MakePrograms() &&
                direct_.InertiaLowPass().MakePrograms();
    }
    ~FieldUnits() {
        stabiliser_.ReleasePrograms();
        stabiliser_.ReleaseTargets();
        mask_.ReleasePrograms();
        mask_.ReleaseTargets();
        motion_.ReleasePrograms();
        motion_.ReleaseTargets();
        for (passes::BodyPhysics* physics : {&physics_, &direct_}) {
            physics->ReleasePrograms();
            physics->ReleaseTargets();
            physics->InertiaLowPass().ReleasePrograms();
        }
        quad_.Release();
    }
    FieldUnits(const FieldUnits&) = delete;
    FieldUnits& operator=(const FieldUnits&) = delete;

    // The field-grid targets at the frame's grid, made once.
    bool Prepare(const kivfx::FrameInfo& info) {
        if (!made_) return false;
        if (mask_.TargetsExist()) return true;
        const int w = info.fieldWidth, h = info.fieldHeight;
        return mask_.MakeTargets(w, h) && motion_.MakeTargets(w, h) && physics_.MakeTargets(w, h) &&
               direct_.MakeTargets(w, h);
    }
    void Stabiliser(kivfx::FrameInfo& info) { stabiliser_.Run(info, reveal_, quad_); }
    void Mask(const kivfx::FrameInfo& info) { mask_.Run(info, quad_); }
    void Motion(const kivfx::FrameInfo& info) {
        if (motion_.On()) motion_.Run(info, quad_);
    }
    void Physics(const kivfx::FrameInfo& info) { physics_.Run(info, mask_.Field(), quad_); }
    void DirectWindow(const kivfx::FrameInfo& info) { direct_.Run(info, mask_.Field(), quad_); }

private:
    bool reveal_;
    bool made_ = false;
    ffgl::ScreenQuad quad_;
    passes::StabiliserStage stabiliser_;
    passes::MaskFields mask_;
    passes::MotionField motion_;
    passes::BodyPhysics physics_, direct_;
};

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
    std::vector<std::vector<double>> times(kUnits);
    {
        FieldUnits units(fx);
        for (int i = 0; i < kWarmupFrames + frames; ++i) {
            const bool timed = i >= kWarmupFrames;
            SetDemoInput(host, i % kDistinctInputs, width, height);
            double ms[kUnits] = {};
            ms[kFrame] = TimedMs([&] { host.Frame(id); });

            // The same frame again unit by unit, drawn into the host framebuffer.
            glBindFramebuffer(GL_FRAMEBUFFER, host.Fbo());
            glViewport(0, 0, width, height);
            ffgl::FFGLTextureStruct input = host.Input();
            ffgl::FFGLTextureStruct* inputs[1] = {&input};
            const ffgl::ProcessOpenGLStruct frame{1, inputs, host.Fbo()};
            kivfx::FrameInfo info;
            if (!fx.BeginFrame(frame, info) || !units.Prepare(info)) {
                std::fprintf(stderr, "kivfx_field_bench: the frame could not be prepared\n");
                std::exit(1);
            }
            const kivfx::FrameInfo hostFrame = info;  // before the stabiliser replaces the input
            ms[kStab] = TimedMs([&] { units.Stabiliser(info); });
            ms[kMask] = TimedMs([&] { units.Mask(info); });
            ms[kMotion] = TimedMs([&] { units.Motion(info); });
            ms[kPhysics] = TimedMs([&] { units.Physics(info); });
            ms[kPhysicsDirect] = TimedMs([&] { units.DirectWindow(info); });
            glViewport(0, 0, width, height);
            // The instance's main pass on the fields of its host frame (on
            // the input as the host gave it: the same work).
            ms[kMain] = TimedMs([&] { fx.DrawMainPass(hostFrame); });
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            if (!timed) continue;
            for (int u = 0; u < kUnits; ++u) times[static_cast<std::size_t>(u)].push_back(ms[u]);
        }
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
