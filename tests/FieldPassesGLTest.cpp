// The per-frame analysis passes on the driver: mask, blur, mask stabiliser,
// motion, body physics, inertia low-pass, input stabiliser and motion reveal.
// Most tests drive a real Flow instance through the dispatcher in this
// process on tiny inputs (an RGBA32F stand-in for the host texture, a 32 x 16
// host framebuffer, the 480 x 16 field grid) and read its units' targets
// back; the rest run units of their own on the frame values they build.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/FXBase.h"
#include "framework/passes/BodyPhysics.h"
#include "framework/passes/MaskFields.h"
#include "framework/passes/MotionField.h"
#include "framework/passes/Pass.h"
#include "framework/passes/StabiliserStage.h"
#include "headless/EglContext.h"
#include "headless/GlStateCheck.h"
#include "tests/support/HostHarness.h"

namespace {

using kivfx::test::Effect;
using kivfx::test::HostHarness;
using kivfx::test::InProcess;
using Rgba = std::array<float, 4>;

constexpr int kGridW = 480, kGridH = 16;  // field grid of the announced 960 x 32 viewport
constexpr int kHostW = 32, kHostH = 16;
constexpr float kEps16 = 2e-3f;      // RGBA16F targets
constexpr float kEps8 = 2.5f / 255;  // RGBA8 targets

// Option indices.
constexpr float kFullFrame = 0, kPerson = 1;
constexpr float kAlphaSource = 0, kLumaKey = 1;

struct Pixels {
    int width = 0, height = 0;
    std::vector<float> data;
    // NaN outside the picture (or of a target that was never made), so a
    // missing target fails the comparison instead of crashing the test.
    Rgba At(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) {
            const float nan = std::nanf("");
            return {nan, nan, nan, nan};
        }
        const float* p = &data[4 * (static_cast<std::size_t>(y) * width + x)];
        return {p[0], p[1], p[2], p[3]};
    }
};

Pixels Read(const ffgl::RenderTarget& target) {
    Pixels out;
    out.width = target.Width();
    out.height = target.Height();
    out.data.resize(4 * static_cast<std::size_t>(out.width) * out.height);
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.Framebuffer());
    glReadPixels(0, 0, out.width, out.height, GL_RGBA, GL_FLOAT, out.data.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    return out;
}

void ClearTo(const ffgl::RenderTarget& target, Rgba c) {
    GLint previous = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target.Framebuffer());
    glClearBufferfv(GL_COLOR, 0, c.data());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previous));
}

void Upload(const ffgl::RenderTarget& target, const std::vector<float>& rgba) {
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, target.Texture());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, target.Width(), target.Height(), GL_RGBA, GL_FLOAT,
                    rgba.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

std::vector<float> Uniform(int width, int height, Rgba c) {
    std::vector<float> out;
    for (int i = 0; i < width * height; ++i) out.insert(out.end(), c.begin(), c.end());
    return out;
}

Rgba Grey(float level) {
    return {level, level, level, 1.0f};
}

// Every test here draws on the shared context, made current before the
// first host is made.
class SharedContextEnvironment : public testing::Environment {
public:
    void SetUp() override { kivfx::headless::SharedContext(); }
};
[[maybe_unused]] testing::Environment* const kSharedContext =
    testing::AddGlobalTestEnvironment(new SharedContextEnvironment);

// The picture in the host input, at the input's size.
void SetPicture(HostHarness& host, const std::vector<float>& rgba) {
    const int w = static_cast<int>(host.Input().Width), h = static_cast<int>(host.Input().Height);
    host.SetInput(w, h, w, h, kivfx::test::Texels(rgba, w), GL_RGBA32F);
}
void Fill(HostHarness& host, Rgba c) {
    SetPicture(host, Uniform(static_cast<int>(host.Input().Width),
                             static_cast<int>(host.Input().Height), c));
}

// A Flow instance on the test's host (a 32 x 16 RGBA8 host framebuffer),
// announced at 960 x 32 for the smallest field grid, 480 x 16. Its input is
// an RGBA32F stand-in for the host texture, unpadded and clamped at its edges:
// these inputs are sampled up to their edges, where a repeating texture would
// blend in the opposite one. A deviation fails the test at the call.
ffgl::FFInstanceID Open(HostHarness& host, int inputWidth = kHostW, int inputHeight = kHostH,
                        int announcedWidth = 960, int announcedHeight = 32) {
    host.OnDeviation([](const std::string& d) { ADD_FAILURE() << d; });
    host.SetInputWrap(GL_CLAMP_TO_EDGE);
    host.SetInput(inputWidth, inputHeight, inputWidth, inputHeight,
                  kivfx::test::Texels(Uniform(inputWidth, inputHeight, {0, 0, 0, 0}), inputWidth),
                  GL_RGBA32F);
    const ffgl::FFInstanceID id = host.Instantiate(announcedWidth, announcedHeight);
    EXPECT_NE(id, nullptr);
    return id;
}

// The motion pass runs only on frames that read its field: as for an effect
// whose own code reads it.
void ReadMotion(kivfx::FXBase& fx) {
    kivfx::FXBase::Options options = fx.GetOptions();
    options.readMotion = true;
    fx.SetOptions(options);
}

// The field stage's units of a rig's own, made as the framework makes them
// for an effect with the generic inertia (Flow has none: it reads the body
// velocity itself), with their targets on the 480 x 16 grid. The mask field
// the physics reads is the rig's too, cleared: an empty mask.
struct FieldUnits {
    ffgl::ScreenQuad quad;
    kivfx::passes::StabiliserStage stabiliser;
    kivfx::passes::MaskFields mask;
    kivfx::passes::MotionField motion;
    kivfx::passes::BodyPhysics physics;
    ffgl::RenderTarget emptyMask;
    bool ready = false;

    FieldUnits() {
        motion.SetOn(true);
        physics.SetGenericInertia(true);
        ready = quad.Create() && stabiliser.MakePrograms() && mask.MakePrograms() &&
                motion.MakePrograms() && physics.MakePrograms() &&
                physics.InertiaLowPass().MakePrograms() && mask.MakeTargets(kGridW, kGridH) &&
                motion.MakeTargets(kGridW, kGridH) && physics.MakeTargets(kGridW, kGridH) &&
                emptyMask.Create(kGridW, kGridH, GL_RGBA16F);
        if (ready) emptyMask.Clear();
    }
    ~FieldUnits() {
        stabiliser.ReleasePrograms();
        stabiliser.ReleaseTargets();
        mask.ReleasePrograms();
        mask.ReleaseTargets();
        motion.ReleasePrograms();
        motion.ReleaseTargets();
        physics.ReleasePrograms();
        physics.ReleaseTargets();
        physics.InertiaLowPass().ReleasePrograms();
        emptyMask.Release();
        quad.Release();
    }
    FieldUnits(const FieldUnits&) = delete;
    FieldUnits& operator=(const FieldUnits&) = delete;

    // The physics on the empty mask, the generic inertia on or off as asked.
    void RunPhysics(const kivfx::FrameInfo& info, bool genericInertia) {
        physics.SetGenericInertia(genericInertia);
        physics.Run(info, emptyMask, quad);
    }
};

// Host frames: the host clock's time, then the input; the clock stands still
// unless a test sets its step, so every frame interval is 1/60 s.
void Frames(HostHarness& host, ffgl::FFInstanceID id, int count = 1) {
    for (int i = 0; i < count; ++i) EXPECT_EQ(host.Frame(id), ffgl::kSuccess);
}

void ExpectNear(const Rgba& actual, const Rgba& expected, float eps, const std::string& what) {
    for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(actual[static_cast<std::size_t>(c)], expected[static_cast<std::size_t>(c)], eps)
            << what << ", channel " << c;
    }
}

// ------------------------------------------------------------------ mask pass

TEST(MaskPass, CoverageAndLuminanceFollowScopeAndSource) {
    struct Case {
        const char* name;
        float scope, source, lumaKey;
        Rgba input;  // premultiplied
        float mask, luminance;
    };
    const Case cases[] = {
        {"full frame, transparent", kFullFrame, kAlphaSource, 0.12f, {0, 0, 0, 0}, 1.0f, 0.0f},
        {"full frame over a luma key", kFullFrame, kLumaKey, 0.12f, Grey(0.02f), 1.0f, 0.02f},
        {"alpha, half covered",
         kPerson,
         kAlphaSource,
         0.12f,
         {0.25f, 0.25f, 0.25f, 0.5f},
         0.5f,
         0.25f},
        {"alpha, opaque", kPerson, kAlphaSource, 0.12f, Grey(0.3f), 1.0f, 0.3f},
        {"luma key, at the lower edge", kPerson, kLumaKey, 0.12f, Grey(0.08f), 0.0f, 0.08f},
        {"luma key, at the upper edge", kPerson, kLumaKey, 0.12f, Grey(0.16f), 1.0f, 0.16f},
        {"luma key, at the threshold", kPerson, kLumaKey, 0.12f, Grey(0.12f), 0.5f, 0.12f},
        // Straight colour 0.16 at alpha 0.5: the key sees the unpremultiplied value.
        {"luma key, half alpha",
         kPerson,
         kLumaKey,
         0.12f,
         {0.08f, 0.08f, 0.08f, 0.5f},
         1.0f,
         0.08f},
        // Key 0 would give 0.5 at black, but transparent texels are never subject.
        {"luma key, transparent", kPerson, kLumaKey, 0.0f, {0, 0, 0, 0}, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        HostHarness host(InProcess, kHostW, kHostH, GL_RGBA8);
        const ffgl::FFInstanceID id = Open(host);
        host.SetParam(id, "Scope", c.scope);
        host.SetParam(id, "Mask_Source", c.source);
        host.SetParam(id, "Luma_Key", c.lumaKey);
        host.SetParam(id, "Edge_Smooth", 0.0f);  // no stabiliser: the passes see the exact input
        Fill(host, c.input);
        Frames(host, id);
        const Pixels field = Read(Effect(id).MaskUnit().Field());
        ASSERT_EQ(field.width, kGridW);
        ASSERT_EQ(field.height, kGridH);
        // A uniform mask blurs to itself: soft and wide equal the coverage.
        const Rgba expected = {c.mask, c.mask, c.mask, c.luminance};
        ExpectNear(field.At(0, 0), expected, kEps16, c.name);
        ExpectNear(field.At(kGridW / 2, kGridH / 2), expected, kEps16, c.name);
        ExpectNear(field.At(kGridW - 1, kGridH - 1), expected, kEps16, c.name);
    }
}

// Bilinear read of a row of texel values at texel-space position p (texel
// centres at integers), clamped to the edge.
float Linear(const std::vector<float>& row, double p) {
    const int last = static_cast<int>(row.size()) - 1;
    const double i0 = std::floor(p);
    const double t = p - i0;
    auto at = [&](double i) {
        return row[static_cast<std::size_t>(std::clamp(static_cast<int>(i), 0, last))];
    };
    return static_cast<float>((1.0 - t) * at(i0) + t * at(i0 + 1.0));
}

TEST(BlurPass, SoftAndWideKernelsOfAnAlphaStep) {
    // Input at the field grid's size with an alpha step down the middle: the
    // grid samples it at quarter-texel offsets, and the blurs are 1D along x.
    HostHarness host(InProcess, kHostW, kHostH, GL_RGBA8);
    const ffgl::FFInstanceID id = Open(host, kGridW, kGridH);
    host.SetParam(id, "Scope", kPerson);
    host.SetParam(id, "Mask_Source", kAlphaSource);
    host.SetParam(id, "Edge_Smooth", 0.0f);
    std::vector<float> input;
    std::vector<float> alpha(kGridW);
    for (int y = 0; y < kGridH; ++y) {
        for (int x = 0; x < kGridW; ++x) {
            const float a = x < kGridW / 2 ? 1.0f : 0.0f;
            alpha[static_cast<std::size_t>(x)] = a;
            input.insert(input.end(), {a, a, a, a});
        }
    }
    SetPicture(host, input);
    Frames(host, id);

    std::vector<float> r(kGridW);
    for (int x = 0; x < kGridW; ++x) {
        r[static_cast<std::size_t>(x)] = 0.5f * (Linear(alpha, x - 0.25) + Linear(alpha, x + 0.25));
    }
    auto blur = [&](int x, int radius, int stride, double twoSigmaSq) {
        double sum = 0, weights = 0;
        for (int i = -radius; i <= radius; ++i) {
            const double w = std::exp(-static_cast<double>(i * i) / twoSigmaSq);
            sum += w * r[static_cast<std::size_t>(std::clamp(x + stride * i, 0, kGridW - 1))];
            weights += w;
        }
        return static_cast<float>(sum / weights);
    };
    const Pixels field = Read(Effect(id).MaskUnit().Field());
    for (int x = kGridW / 2 - 30; x <= kGridW / 2 + 30; ++x) {
        const Rgba expected = {r[static_cast<std::size_t>(x)], blur(x, 4, 1, 8.0),
                               blur(x, 7, 3, 32.0), r[static_cast<std::size_t>(x)]};
        ExpectNear(field.At(x, kGridH / 2), expected, kEps16, "x = " + std::to_string(x));
    }
}

// ------------------------------------------------------------ mask stabiliser

TEST(MaskStabiliser, SmallChangesMoveByTheSmoothingConstant) {
    // Full frame: the input stabiliser stays off and only the luminance
    // channel changes. At 60 fps, Edge_Smooth 0.8 gives 1 - 0.72 = 0.28.
    struct Case {
        float edgeSmooth, next, expected;
    };
    const Case cases[] = {
        {0.0f, 0.55f, 0.55f},                 // no smoothing: the field passes through
        {0.8f, 0.55f, 0.5f + 0.28f * 0.05f},  // below 0.06: moves by the constant only
        {0.8f, 0.9f, 0.9f},                   // 0.35 or more: taken at once
    };
    for (const Case& c : cases) {
        HostHarness host(InProcess, kHostW, kHostH, GL_RGBA8);
        const ffgl::FFInstanceID id = Open(host);
        host.SetParam(id, "Scope", kFullFrame);
        host.SetParam(id, "Edge_Smooth", c.edgeSmooth);
        Fill(host, Grey(0.5f));
        Frames(host, id, 3);  // two cold frames, then one warm on the same picture
        Fill(host, Grey(c.next));
        Frames(host, id);
        const Rgba texel = Read(Effect(id).MaskUnit().Field()).At(kGridW / 2, kGridH / 2);
        ExpectNear(texel, {1, 1, 1, c.expected}, kEps16,
                   "Edge_Smooth " + std::to_string(c.edgeSmooth) + " to " + std::to_string(c.next));
    }
}

TEST(FieldPasses, FirstTwoFramesPassTheFieldThroughAndSeeNoMotion) {
    HostHarness host(InProcess, kHostW, kHostH, GL_RGBA8);
    const ffgl::FFInstanceID id = Open(host);
    ReadMotion(Effect(id));
    host.SetParam(id, "Scope", kFullFrame);
    host.SetParam(id, "Edge_Smooth", 0.8f);
    // The cleared motion history has luminance 0, far from the picture's,
    // and the second frame changes: both would count as motion when warm.
    for (float level : {0.5f, 0.55f}) {
        Fill(host, Grey(level));
        Frames(host, id);
        const Rgba mask = Read(Effect(id).MaskUnit().Field()).At(100, 8);
        EXPECT_NEAR(mask[3], level, kEps16) << "mask stabiliser smoothed a cold frame";
        const Rgba motion = Read(Effect(id).MotionUnit().Field()).At(100, 8);
        ExpectNear(motion, {0, 0, level, 1}, kEps16, "motion field of a cold frame");
    }
}

// --------------------------------------------------------------- motion pass

TEST(MotionPass, TrailFadesByDecayPerFrameInterval) {
    struct Case {
        float decay;
        double hostStep;
        float expected;
    };
    const Case cases[] = {
        {0.0f, 0.0, 0.0f},                   // no decay: the history is the raw motion
        {0.92f, 0.0, 0.92f},                 // host time still: 1/60 s frames
        {0.92f, 1.0 / 30.0, 0.92f * 0.92f},  // 30 fps fades as fast per second
    };
    for (const Case& c : cases) {
        const std::string what =
            "decay " + std::to_string(c.decay) + ", step " + std::to_string(c.hostStep);
        HostHarness host(InProcess, kHostW, kHostH, GL_RGBA8);
        const ffgl::FFInstanceID id = Open(host);
        ReadMotion(Effect(id));
        host.SetClock(0.0, c.hostStep);
        host.SetParam(id, "Scope", kFullFrame);
        host.SetParam(id, "Motion_Decay", c.decay);
        Fill(host, Grey(0.2f));
        Frames(host, id, 3);
        // A still picture after the warm-up: no raw motion, no trail.
        ExpectNear(Read(Effect(id).MotionUnit().Field()).At(100, 8), {0, 0, 0.2f, 1}, kEps16,
                   what + ", still");
        Fill(host, Grey(0.8f));
        Frames(host, id);
        ExpectNear(Read(Effect(id).MotionUnit().Field()).At(100, 8), {1, 1, 0.8f, 1}, kEps16,
                   what + ", jump");
        Frames(host, id);
        ExpectNear(Read(Effect(id).MotionUnit().Field()).At(100, 8), {c.expected, 0, 0.8f, 1},
                   kEps16, what + ", after");
    }
}

TEST(MotionPass, TrailSpreadsIntoItsNeighbours) {
    // Input at the field grid's size; a stripe of columns brightens by 0.4.
    // Its edge texels see 0.875 of that (quarter-texel sub-taps), the texel
    // beside it only 0.125 x 0.4 = 0.05, below the threshold at Motion_Sens
    // 0.6 (0.0632).
    HostHarness host(InProcess, kHostW, kHostH, GL_RGBA8);
    const ffgl::FFInstanceID id = Open(host, kGridW, kGridH);
    ReadMotion(Effect(id));
    host.SetParam(id, "Scope", kFullFrame);
    host.SetParam(id, "Motion_Decay", 0.92f);
    Fill(host, Grey(0.2f));
    Frames(host, id, 3);
    constexpr int kFirst = 200, kLast = 209;
    std::vector<float> picture;
    for (int y = 0; y < kGridH; ++y) {
        for (int x = 0; x < kGridW; ++x) {
            const float level = x >= kFirst && x <= kLast ? 0.6f : 0.2f;
            picture.insert(picture.end(), {level, level, level, 1.0f});
        }
    }
    SetPicture(host, picture);
    Frames(host, id);
    const Pixels moved = Read(Effect(id).MotionUnit().Field());
    EXPECT_NEAR(moved.At(kFirst, 8)[1], 1.0f, kEps16);
    EXPECT_NEAR(moved.At(kFirst - 1, 8)[1], 0.0f, kEps16);

    // Still again: the texel beside the stripe takes half of its neighbours'
    // mean (one of four is 1), faded by 0.92; two texels out nothing arrives.
    Frames(host, id);
    const Pixels after = Read(Effect(id).MotionUnit().Field());
    EXPECT_NEAR(after.At(kFirst - 1, 8)[0], 0.5f * 0.25f * 0.92f, kEps16);
    EXPECT_NEAR(after.At(kFirst - 2, 8)[0], 0.0f, kEps16);
    EXPECT_NEAR(after.At(kLast + 1, 8)[0], 0.5f * 0.25f * 0.92f, kEps16);
}

// Nothing in Flow's picture reads the motion field: the pass runs only for
// debris (or the field view). Its history goes stale while it rests, so when
// debris comes back the field starts as on a new instance: empty, and blind
// for the two cold frames, although the picture changed while it rested.
TEST(MotionPass, RunsOnlyWhileReadAndComesBackEmptyAndCold) {
    HostHarness host(InProcess, kHostW, kHostH, GL_RGBA8);
    const ffgl::FFInstanceID id = Open(host);
    host.SetParam(id, "Scope", kFullFrame);
    host.SetParam(id, "Edge_Smooth", 0.0f);
    host.SetParam(id, "Debris", 0.5f);
    constexpr float kNone = 0, kSparks = 9;
    const auto step = [&](float material, float level) {
        host.SetParam(id, "Material", material);
        Fill(host, Grey(level));
        Frames(host, id);
        return Read(Effect(id).MotionUnit().Field()).At(100, 8);
    };
    // Debris on: warm after two frames, a jump is motion.
    step(kSparks, 0.2f);
    step(kSparks, 0.2f);
    EXPECT_NEAR(step(kSparks, 0.8f)[1], 1.0f, kEps16) << "warm motion";
    // Off: the pass does not run while the picture changes; the field stays
    // as its last run left it.
    for (float level : {0.3f, 0.6f}) {
        ExpectNear(step(kNone, level), {1, 1, 0.8f, 1}, kEps16, "the motion pass ran unread");
    }
    // On again: two cold frames, then the field sees the next change.
    ExpectNear(step(kSparks, 0.1f), {0, 0, 0.1f, 1}, kEps16, "first frame back");
    ExpectNear(step(kSparks, 0.1f), {0, 0, 0.1f, 1}, kEps16, "second frame back");
    EXPECT_NEAR(step(kSparks, 0.7f)[1], 1.0f, kEps16) << "third frame back";
}

// -------------------------------------------------------------- body physics

// An opaque white subject left of column edge, transparent to the right.
std::vector<float> SubjectLeftOf(int edge) {
    std::vector<float> input;
    for (int y = 0; y < kGridH; ++y) {
        for (int x = 0; x < kGridW; ++x) {
            const float a = x < edge ? 1.0f : 0.0f;
            input.insert(input.end(), {a, a, a, a});
        }
    }
    return input;
}

TEST(PhysicsPasses, ColdFramesHoldNoVelocityButSeedTheSignal) {
    HostHarness host(InProcess, kHostW, kHostH, GL_RGBA8);
    const ffgl::FFInstanceID id = Open(host, kGridW, kGridH);
    host.SetParam(id, "Scope", kPerson);
    host.SetParam(id, "Edge_Smooth", 0.0f);
    for (int frame = 0; frame < 2; ++frame) {
        SetPicture(host, SubjectLeftOf(200 + 4 * frame));
        Frames(host, id);
        const Pixels phys = Read(Effect(id).PhysicsUnit().BodyField());
        const Pixels spring = Read(Effect(id).PhysicsUnit().SpringField());
        const Pixels mask = Read(Effect(id).MaskUnit().Field());
        for (int x = 150; x < 250; ++x) {
            ExpectNear(phys.At(x, 8), {0, 0, 0, 0}, 1e-6f, "physField, x = " + std::to_string(x));
            const Rgba m = mask.At(x, 8);
            // 1e-4: mask values this small are 16-bit denormals.
            ExpectNear(spring.At(x, 8), {0, 0, m[1], m[3]}, 1e-4f,
                       "spring, x = " + std::to_string(x));
        }
    }
}

TEST(PhysicsPasses, MovingEdgeGivesVelocityAndALaggingDisplacement) {
    // The subject's edge moves `step` field texels per frame: 1 texel per
    // 1/60 s is 60/480 = 0.125 uv/s, well above the noise gate.
    struct Case {
        int step;
        float inertia;
    };
    const Case cases[] = {{1, 1.0f}, {-1, 1.0f}, {1, 0.0f}, {0, 1.0f}};
    for (const Case& c : cases) {
        const std::string what =
            "step " + std::to_string(c.step) + ", Inertia " + std::to_string(c.inertia);
        HostHarness host(InProcess, kHostW, kHostH, GL_RGBA8);
        const ffgl::FFInstanceID id = Open(host, kGridW, kGridH);
        host.SetParam(id, "Scope", kPerson);
        host.SetParam(id, "Edge_Smooth", 0.0f);
        host.SetParam(id, "Inertia", c.inertia);
        int edge = 240;
        for (int frame = 0; frame < 3; ++frame) {  // the third is the first warm one
            SetPicture(host, SubjectLeftOf(edge));
            Frames(host, id);
            edge += c.step;
        }
        const Pixels phys = Read(Effect(id).PhysicsUnit().BodyField());
        if (c.step == 0) {
            for (int x = 0; x < kGridW; x += 3) {
                ExpectNear(phys.At(x, 8), {0, 0, 0, 0}, 1e-3f, what + ", x = " + std::to_string(x));
            }
            continue;
        }
        Rgba strongest = {0, 0, 0, 0};
        for (int x = 225; x < 255; ++x) {
            const Rgba t = phys.At(x, 8);
            if (std::abs(t[0]) > std::abs(strongest[0])) strongest = t;
        }
        // Far from the edge nothing moves.
        EXPECT_NEAR(phys.At(60, 8)[0], 0.0f, 1e-3f) << what;
        EXPECT_NEAR(phys.At(420, 8)[0], 0.0f, 1e-3f) << what;
        const float sign = c.step > 0 ? 1.0f : -1.0f;
        EXPECT_GT(sign * strongest[0], 0.03f) << what;
        EXPECT_LT(sign * strongest[0], 0.2f) << what;
        EXPECT_LT(std::abs(strongest[1]), 0.2f * std::abs(strongest[0])) << what;
        // The spring is driven against the acceleration, and only by Inertia.
        if (c.inertia > 0.0f) {
            EXPECT_LT(sign * strongest[2], -1e-4f) << what;
        } else {
            EXPECT_EQ(strongest[2], 0.0f) << what;
        }
        EXPECT_LE(std::abs(strongest[2]), 0.08f) << what;
    }
}

// The raw half-float bits of a target: equal bits, not near values.
std::vector<std::uint16_t> Bits(const ffgl::RenderTarget& target) {
    std::vector<std::uint16_t> out(4 * static_cast<std::size_t>(target.Width()) * target.Height());
    glBindTexture(GL_TEXTURE_2D, target.Texture());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_HALF_FLOAT, out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}

// Skipping the optical-flow window and the mask's blurs where they would see
// only zeros is exact: one instance culls, the other runs the full blurs and
// physics everywhere, on a
// textured subject that moves and changes size, so texels turn quiet and
// busy again. The host leaves its depth and stencil tests on, set to fail
// everything: neither the culled nor the full run may see them. The reach is
// tested along each axis on its own: a band moving sideways on the flat grid,
// and a band moving up on a 16:9 grid, where a reach cut along y alone leaves
// thousands of half-float values different.
TEST(PhysicsPasses, SkippingQuietTexelsKeepsEveryBitOfTheFullRun) {
    struct Case {
        const char* name;
        int announcedWidth, announcedHeight;  // sets the grid
        int gridWidth, gridHeight;
        bool alongY;  // the band's edges are rows (it moves up), else columns
    };
    const Case cases[] = {
        {"480 x 16, band moving right", 960, 32, kGridW, kGridH, false},
        {"480 x 270, band moving up", 960, 540, 480, 270, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostHarness host(InProcess, kHostW, kHostH, GL_RGBA8);
        const int w = c.gridWidth, h = c.gridHeight;
        ffgl::FFInstanceID ids[2] = {Open(host, w, h, c.announcedWidth, c.announcedHeight),
                                     Open(host, w, h, c.announcedWidth, c.announcedHeight)};
        kivfx::FXBase::Options full = Effect(ids[1]).GetOptions();
        full.physics.cullQuiet = false;
        full.mask.cullQuiet = false;
        Effect(ids[1]).SetOptions(full);
        for (ffgl::FFInstanceID id : ids) {
            host.SetParam(id, "Scope", kPerson);
            host.SetParam(id, "Edge_Smooth", 0.4f);
        }
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_NEVER);
        glEnable(GL_STENCIL_TEST);
        glStencilFunc(GL_NEVER, 7, 0xFF);
        for (int frame = 0; frame < 12; ++frame) {
            // The band's near edge moves on every frame; its far edge stops
            // after eight, so the band narrows and texels fall quiet again.
            const int from = 100 + 9 * frame;
            const int to = frame < 8 ? 200 + 5 * frame : 220;
            std::vector<float> input;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const int along = c.alongY ? y : x;
                    const float a = along >= from && along < to ? 1.0f : 0.0f;
                    const float grey = a * (0.5f + 0.4f * std::sin(0.3f * static_cast<float>(x) +
                                                                   0.7f * static_cast<float>(y)));
                    input.insert(input.end(), {grey, grey * 0.8f, grey * 0.6f, a});
                }
            }
            SetPicture(host, input);
            for (ffgl::FFInstanceID id : ids) Frames(host, id);
            const std::string what = "frame " + std::to_string(frame);
            EXPECT_EQ(Bits(Effect(ids[0]).MaskUnit().Field()),
                      Bits(Effect(ids[1]).MaskUnit().Field()))
                << what;
            EXPECT_EQ(Bits(Effect(ids[0]).PhysicsUnit().BodyField()),
                      Bits(Effect(ids[1]).PhysicsUnit().BodyField()))
                << what;
            EXPECT_EQ(Bits(Effect(ids[0]).PhysicsUnit().SpringField()),
                      Bits(Effect(ids[1]).PhysicsUnit().SpringField()))
                << what;
        }
        glDisable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDisable(GL_STENCIL_TEST);
        glStencilFunc(GL_ALWAYS, 0, 0xFF);
        // Both kinds of tile, or the comparison proved nothing.
        const Pixels tiles = Read(Effect(ids[0]).PhysicsUnit().QuietTiles());
        int active = 0;
        for (int y = 0; y < tiles.height; ++y) {
            for (int x = 0; x < tiles.width; ++x) active += tiles.At(x, y)[0] > 0.5f ? 1 : 0;
        }
        EXPECT_GT(active, 0);
        EXPECT_LT(active, tiles.width * tiles.height);
    }
}

// The optical flow's window reads the signal's differences from a pre-pass
// instead of taking them itself: linear in the signal, so read between texel
// centres they are the window's own up to rounding. One instance runs the
// window on the signal itself; on a textured band moving right and growing,
// the velocity and the spring of the other stay within 1 % of the largest
// value on every texel (the largest differences are at the grid's border,
// where the window's taps are clamped).
TEST(PhysicsPasses, ThePrePassGivesTheWindowsOwnFieldsWithinRounding) {
    HostHarness host(InProcess, kHostW, kHostH, GL_RGBA8);
    ffgl::FFInstanceID ids[2] = {Open(host, kGridW, kGridH), Open(host, kGridW, kGridH)};
    kivfx::FXBase::Options options = Effect(ids[1]).GetOptions();
    options.physics.directWindow = true;
    Effect(ids[1]).SetOptions(options);
    for (ffgl::FFInstanceID id : ids) host.SetParam(id, "Scope", kPerson);
    float largest[2] = {0.0f, 0.0f};
    for (int frame = 0; frame < 8; ++frame) {
        const int from = 100 + 3 * frame, to = 200 + 5 * frame;
        std::vector<float> input;
        for (int y = 0; y < kGridH; ++y) {
            for (int x = 0; x < kGridW; ++x) {
                const float a = x >= from && x < to ? 1.0f : 0.0f;
                const float grey = a * (0.5f + 0.4f * std::sin(0.3f * static_cast<float>(x) +
                                                               0.7f * static_cast<float>(y)));
                input.insert(input.end(), {grey, grey, grey, a});
            }
        }
        SetPicture(host, input);
        for (ffgl::FFInstanceID id : ids) Frames(host, id);
        const std::string what = "frame " + std::to_string(frame);
        const Pixels tested[2] = {Read(Effect(ids[0]).PhysicsUnit().BodyField()),
                                  Read(Effect(ids[0]).PhysicsUnit().SpringField())};
        const Pixels direct[2] = {Read(Effect(ids[1]).PhysicsUnit().BodyField()),
                                  Read(Effect(ids[1]).PhysicsUnit().SpringField())};
        // Velocity and displacement of the body pair, velocity of the spring.
        const std::pair<int, int> fields[] = {{0, 0}, {0, 2}, {1, 0}};
        for (const auto& [pair, first] : fields) {
            float reference = 0.0f, diff = 0.0f;
            for (int y = 0; y < kGridH; ++y) {
                for (int x = 0; x < kGridW; ++x) {
                    const Rgba a = tested[pair].At(x, y), b = direct[pair].At(x, y);
                    const auto c = static_cast<std::size_t>(first);
                    reference = std::max(reference, std::hypot(b[c], b[c + 1]));
                    diff = std::max(diff, std::hypot(a[c] - b[c], a[c + 1] - b[c + 1]));
                }
            }
            EXPECT_LE(diff, 0.01f * reference) << what << ", target " << pair << ", from " << first;
            if (pair == 0) largest[first / 2] = std::max(largest[first / 2], reference);
        }
    }
    // The band moved the body and the spring, or the comparison proved
    // nothing.
    EXPECT_GT(largest[0], 0.05f);
    EXPECT_GT(largest[1], 1e-3f);
}

// The inertia low-pass is driven directly: a frame above 4,000,000 render
// pixels would be far too big for a test.
kivfx::FrameInfo FieldFrame(bool big, float inertia) {
    kivfx::FrameInfo info;
    info.fieldWidth = kGridW;
    info.fieldHeight = kGridH;
    info.fieldTexel[0] = 1.0f / kGridW;
    info.fieldTexel[1] = 1.0f / kGridH;
    info.hostViewport[2] = kHostW;
    info.hostViewport[3] = kHostH;
    info.big = big;
    info.params.inertia = inertia;
    return info;
}

TEST(InertiaLowPass, RunsOnlyForBigFramesWithGenericInertiaAndInertia) {
    struct Case {
        bool generic, big;
        float inertia;
        bool runs;
    };
    const Case cases[] = {
        {true, true, 1.0f, true},
        {true, false, 1.0f, false},
        {true, true, 0.0f, false},
        {false, true, 1.0f, false},
    };
    for (const Case& c : cases) {
        FieldUnits units;
        ASSERT_TRUE(units.ready);
        const ffgl::RenderTarget& target = units.physics.InertiaField();
        ClearTo(target, {7, 7, 7, 7});
        units.RunPhysics(FieldFrame(c.big, c.inertia), c.generic);
        const bool ran = Read(target).At(10, 8)[3] == 1.0f;
        EXPECT_EQ(ran, c.runs) << "generic " << c.generic << ", big " << c.big << ", Inertia "
                               << c.inertia;
    }
}

TEST(InertiaLowPass, AveragesTheDisplacementOverAnAspectCorrectedDisc) {
    FieldUnits units;
    ASSERT_TRUE(units.ready);
    const kivfx::FrameInfo info = FieldFrame(true, 1.0f);
    // Warm physics on an empty mask with no velocity: each texel's spring
    // just rings, D' = D (1 - k dt^2), so a step in x stays a step. The cold
    // runs come first, on the state the step then replaces.
    for (int run = 0; run < kivfx::passes::TargetPair::kColdRuns; ++run) {
        units.RunPhysics(info, true);
    }
    ASSERT_EQ(units.physics.Warmup(), 0);
    std::vector<float> step;
    std::vector<float> row(kGridW);
    for (int y = 0; y < kGridH; ++y) {
        for (int x = 0; x < kGridW; ++x) {
            const float d = x < kGridW / 2 ? 0.05f : -0.05f;
            row[static_cast<std::size_t>(x)] = d;
            step.insert(step.end(), {0.0f, 0.0f, d, 0.02f});
        }
    }
    for (const auto& target : units.physics.BodyPair().targets) Upload(target, step);
    const kivfx::headless::GlState before = kivfx::headless::CaptureGlState();
    units.RunPhysics(info, true);
    EXPECT_TRUE(kivfx::headless::CompareGlState(before, kivfx::headless::CaptureGlState()).empty());

    const float ring = 1.0f - 101.0f / (60.0f * 60.0f);
    const Pixels out = Read(units.physics.InertiaField());
    const float aspYX = static_cast<float>(kHostH) / kHostW;
    for (int x = kGridW / 2 - 16; x < kGridW / 2 + 16; ++x) {
        // The disc's taps along x at the field's texel spacing; its y extent
        // only meets equal rows.
        double sum = 0;
        for (int k = 0; k < 9; ++k) {
            const double radius = k == 0 ? 0.0 : 0.04 * std::sqrt(k / 8.0);
            const double dx = std::cos(2.39996 * k) * radius * aspYX * kGridW;
            sum += (k == 0 ? 2.0 : 1.0) * Linear(row, x + dx);
        }
        const float expected = ring * static_cast<float>(sum / 10.0);
        ExpectNear(out.At(x, 8), {expected, ring * 0.02f, 0, 1}, kEps16,
                   "x = " + std::to_string(x));
    }
}

// ------------------------------------------------ input stabiliser and reveal

TEST(StabiliserStage, RunsWhenScopeSmoothingOrRevealAskForIt) {
    struct Case {
        const char* name;
        float scope, edgeSmooth, motionMode, motion;
        bool stabiliser, reveal;
    };
    const Case cases[] = {
        {"full frame, no motion", kFullFrame, 0.8f, 0, 1.0f, false, false},
        {"person, no smoothing", kPerson, 0.0f, 0, 1.0f, false, false},
        {"person, smoothing", kPerson, 0.5f, 0, 1.0f, true, false},
        {"full frame, motion", kFullFrame, 0.8f, 1, 1.0f, true, true},
        {"full frame, motion amount 0", kFullFrame, 0.8f, 1, 0.0f, false, false},
        {"person, no smoothing, motion", kPerson, 0.0f, 1, 0.5f, true, true},
    };
    for (const Case& c : cases) {
        HostHarness host(InProcess, kHostW, kHostH, GL_RGBA8);
        const ffgl::FFInstanceID id = Open(host);
        host.SetParam(id, "Scope", c.scope);
        host.SetParam(id, "Edge_Smooth", c.edgeSmooth);
        host.SetParam(id, "Motion_Mode", c.motionMode);
        host.SetParam(id, "Motion", c.motion);
        Fill(host, Grey(0.5f));
        Frames(host, id);
        const kivfx::FXBase& fx = Effect(id);
        EXPECT_EQ(fx.StabiliserUnit().StabiliserPair().index == 1, c.stabiliser) << c.name;
        EXPECT_EQ(fx.StabiliserUnit().StabiliserLive(), c.stabiliser) << c.name;
        EXPECT_EQ(fx.StabiliserUnit().RevealPair().index == 1, c.reveal) << c.name;
        EXPECT_EQ(fx.StabiliserUnit().RevealLive(), c.reveal) << c.name;
        EXPECT_EQ(fx.StabiliserUnit().RevealPair().Exist(), c.reveal) << c.name;
    }
}

TEST(StabiliserStage, SizeFollowsTheInputUnlessTheFrameIsScaled) {
    struct Case {
        float renderScale;  // option index: 1 "Full", 3 "50%"
        int inputW, inputH, width, height;
    };
    // The 32 x 16 host viewport at 50% renders 16 x 16 (at least 16 a side).
    const Case cases[] = {{1, 64, 32, 64, 32}, {3, 64, 32, 16, 16}, {3, 8, 8, 8, 8}};
    for (const Case& c : cases) {
        HostHarness host(InProcess, kHostW, kHostH, GL_RGBA8);
        const ffgl::FFInstanceID id = Open(host, c.inputW, c.inputH);
        host.SetParam(id, "Render_Scale", c.renderScale);
        host.SetParam(id, "Scope", kPerson);
        host.SetParam(id, "Motion_Mode", 1);
        Fill(host, Grey(0.5f));
        Frames(host, id);
        // Float histories: an 8-bit one sticks short of its target.
        const std::pair<const kivfx::passes::TargetPair*, GLenum> pairs[] = {
            {&Effect(id).StabiliserUnit().StabiliserPair(), GL_RGBA16F},
            {&Effect(id).StabiliserUnit().RevealPair(), GL_RGBA16F}};
        for (const auto& [pair, format] : pairs) {
            for (const auto& target : pair->targets) {
                EXPECT_EQ(target.Width(), c.width) << c.inputW << "x" << c.inputH;
                EXPECT_EQ(target.Height(), c.height) << c.inputW << "x" << c.inputH;
                EXPECT_EQ(target.Format(), format);
            }
        }
    }
}

TEST(InputStabiliser, AlphaSettlesAndFadingEdgesKeepTheirColour) {
    // Straight colour (1, 0.5, 0.25) at alpha `from` for three frames (two
    // cold, one warm), then `to` with straight colour `colour`. Edge_Smooth
    // 0.8 at 60 fps: amin 0.28.
    struct Case {
        const char* name;
        float from, to;
        std::array<float, 3> colour;
        float alpha;                      // expected stabilised alpha
        std::array<float, 3> keptColour;  // expected straight colour
    };
    const std::array<float, 3> orange = {1.0f, 0.5f, 0.25f}, blue = {0, 0, 1};
    const Case cases[] = {
        {"small change", 0.5f, 0.55f, blue, 0.5f + 0.28f * 0.05f, blue},
        {"large change", 0.5f, 1.0f, blue, 1.0f, blue},
        {"large drop", 0.6f, 0.1f, blue, 0.1f, blue},
        {"fading edge", 0.1f, 0.015f, blue, 0.1f - 0.28f * 0.085f, orange},
    };
    for (const Case& c : cases) {
        HostHarness host(InProcess, kHostW, kHostH, GL_RGBA8);
        const ffgl::FFInstanceID id = Open(host);
        host.SetParam(id, "Scope", kPerson);
        host.SetParam(id, "Edge_Smooth", 0.8f);
        Fill(host, {orange[0] * c.from, orange[1] * c.from, orange[2] * c.from, c.from});
        Frames(host, id, 3);
        Fill(host, {c.colour[0] * c.to, c.colour[1] * c.to, c.colour[2] * c.to, c.to});
        Frames(host, id);
        const Rgba out = Read(Effect(id).StabiliserUnit().StabiliserPair().Current()).At(4, 4);
        const Rgba expected = {c.keptColour[0] * c.alpha, c.keptColour[1] * c.alpha,
                               c.keptColour[2] * c.alpha, c.alpha};
        ExpectNear(out, expected, kEps8, c.name);
    }
}

TEST(InputStabiliser, RunningOnlyNearAlphaChangesNoBit) {
    // A soft disc with a trail crosses a repeating input that is no whole
    // number of tiles, entering and leaving at either edge; a hard-edged
    // block, which leaves no trail, jumps across and away; then the input
    // goes empty while the history fades. One instance runs the stabiliser
    // on every texel, the other only near alpha, and their targets agree bit
    // for bit in every frame.
    constexpr int kW = 44, kH = 20;
    HostHarness host(InProcess, kHostW, kHostH, GL_RGBA8);
    Open(host, kW, kH);
    host.SetInputWrap(GL_REPEAT);
    const ffgl::FFInstanceID ids[2] = {host.Instantiate(960, 32), host.Instantiate(960, 32)};
    ASSERT_NE(ids[0], nullptr);
    ASSERT_NE(ids[1], nullptr);
    using Route = kivfx::passes::StabiliserStage::Route;
    for (int k = 0; k < 2; ++k) {
        kivfx::FXBase::Options options = Effect(ids[k]).GetOptions();
        options.stabiliser.route = k == 0 ? Route::kFull : Route::kRestricted;
        Effect(ids[k]).SetOptions(options);
    }
    for (const ffgl::FFInstanceID id : ids) {
        host.SetParam(id, "Scope", kPerson);
        host.SetParam(id, "Edge_Smooth", 0.8f);
    }
    auto disc = [&](float cx, float cy) {
        std::vector<float> rgba;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const float d = std::hypot(static_cast<float>(x) - cx, static_cast<float>(y) - cy);
                const float a = std::clamp(6.0f - d, 0.0f, 1.0f) * 0.8f;
                rgba.insert(rgba.end(), {0.9f * a, 0.4f * a, 0.1f * a, a});
            }
        }
        return rgba;
    };
    int frame = 0;
    auto step = [&](const std::vector<float>& picture) {
        SetPicture(host, picture);
        Frames(host, ids[0]);
        Frames(host, ids[1]);
        // Made with the pair only when the restricted route is ready.
        ASSERT_TRUE(Effect(ids[1]).StabiliserUnit().AlphaTiles().Exists());
        const Pixels full = Read(Effect(ids[0]).StabiliserUnit().StabiliserPair().Current());
        const Pixels restricted = Read(Effect(ids[1]).StabiliserUnit().StabiliserPair().Current());
        ASSERT_EQ(restricted.data.size(), full.data.size());
        int differing = 0;
        for (std::size_t i = 0; i < full.data.size(); ++i) {
            differing += std::memcmp(&full.data[i], &restricted.data[i], sizeof(float)) != 0;
        }
        EXPECT_EQ(differing, 0) << "frame " << frame;
        ++frame;
    };
    auto block = [&](int left) {
        std::vector<float> rgba = Uniform(kW, kH, {0, 0, 0, 0});
        for (int y = 2; y < 18; ++y) {
            for (int x = left; x < left + 16; ++x) {
                const std::size_t i = 4 * (static_cast<std::size_t>(y) * kW + x);
                std::copy_n(std::begin({0.2f, 0.5f, 0.7f, 0.9f}), 4, rgba.begin() + i);
            }
        }
        return rgba;
    };
    for (float x = -8.0f; x <= kW + 8.0f; x += 5.0f) step(disc(x, 0.45f * kH + 0.3f * x));
    for (const int left : {2, 2, 2, 26, 26, 26}) step(block(left));
    for (int i = 0; i < 12; ++i) step(Uniform(kW, kH, {0, 0, 0, 0}));
}

TEST(InputStabiliser, ReplacesTheInputOfTheLaterPasses) {
    // White at 1% alpha: the stabiliser drops the colour of so faint a texel
    // (nothing earlier to keep), so the mask sees no luminance.
    HostHarness host(InProcess, kHostW, kHostH, GL_RGBA8);
    const ffgl::FFInstanceID id = Open(host);
    host.SetParam(id, "Scope", kFullFrame);
    host.SetParam(id, "Motion_Mode", 1);  // the reveal brings the stabiliser in
    Fill(host, {0.01f, 0.01f, 0.01f, 0.01f});
    Frames(host, id);
    ExpectNear(Read(Effect(id).StabiliserUnit().StabiliserPair().Current()).At(4, 4),
               {0, 0, 0, 0.01f}, kEps8, "stabilised");
    EXPECT_NEAR(Read(Effect(id).MaskUnit().Field()).At(100, 8)[3], 0.0f, 1e-4f);
}

TEST(RevealPass, CountsOnlyChangedNeighbourhoodsAboveTheThreshold) {
    struct Case {
        int block;  // side of the changed square
        float delta, sens, raw;
    };
    const Case cases[] = {
        {1, 0.6f, 0.6f, 0.0f},  // one changed pixel is noise: n = 1
        {3, 0.6f, 0.6f, 1.0f},  // all nine changed
        {3, 0.1f, 1.0f, 1.0f},  // thr 0.03
        {3, 0.1f, 0.0f, 0.0f},  // thr 0.14
    };
    constexpr int kSide = 16;
    for (const Case& c : cases) {
        const std::string what = "block " + std::to_string(c.block) + ", delta " +
                                 std::to_string(c.delta) + ", sens " + std::to_string(c.sens);
        HostHarness host(InProcess, kHostW, kHostH, GL_RGBA8);
        const ffgl::FFInstanceID id = Open(host, kSide, kSide);
        host.SetParam(id, "Scope", kFullFrame);
        host.SetParam(id, "Motion_Mode", 1);
        host.SetParam(id, "Motion_Sens", c.sens);
        Fill(host, Grey(0.2f));
        Frames(host, id, 3);  // the reveal is warm once the stabiliser is
        std::vector<float> picture = Uniform(kSide, kSide, Grey(0.2f));
        const int lo = kSide / 2 - c.block / 2;
        for (int y = lo; y < lo + c.block; ++y) {
            for (int x = lo; x < lo + c.block; ++x) {
                for (int ch = 0; ch < 3; ++ch) {
                    picture[4 * (static_cast<std::size_t>(y) * kSide + x) + ch] = 0.2f + c.delta;
                }
            }
        }
        SetPicture(host, picture);
        Frames(host, id);
        const Pixels reveal = Read(Effect(id).StabiliserUnit().RevealPair().Current());
        ASSERT_EQ(reveal.width, kSide);
        ExpectNear(reveal.At(kSide / 2, kSide / 2), {c.raw, c.raw, 0, 1}, kEps8, what);
        float strongest = 0;
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) strongest = std::max(strongest, reveal.At(x, y)[1]);
        }
        EXPECT_NEAR(strongest, c.raw, kEps8) << what;
    }
}

// ----------------------------------------------------------------- GL state

TEST(FieldPasses, EveryPassPutsBackWhatItBinds) {
    HostHarness host(InProcess, kHostW, kHostH, GL_RGBA8);
    const ffgl::FFInstanceID id = Open(host);
    host.SetParam(id, "Scope", kPerson);
    host.SetParam(id, "Motion_Mode", 1);
    Fill(host, Grey(0.5f));
    FieldUnits units;
    ASSERT_TRUE(units.ready);
    kivfx::FrameInfo info = FieldFrame(false, 1.0f);
    info.hostInput = info.frameInput = host.Input().Handle;
    info.inputWidth = info.hardwareWidth = kHostW;
    info.inputHeight = info.hardwareHeight = kHostH;
    info.renderWidth = kHostW;
    info.renderHeight = kHostH;
    info.maskSmoothing = 0.28f;
    info.params.scope = kPerson;
    info.params.motionMode = 1;  // the reveal runs too
    // In the frame's order, as Flow runs them (with the reveal, without the
    // generic inertia). The first run makes the stabiliser's pairs and the
    // reveal's program; the second, in the state below, is checked.
    units.physics.SetGenericInertia(false);
    const auto run = [&] {
        kivfx::FrameInfo frame = info;
        units.stabiliser.Run(frame, /*motionReveal=*/true, units.quad);
        units.mask.Run(frame, units.quad);
        units.motion.Run(frame, units.quad);
        units.physics.Run(frame, units.mask.Field(), units.quad);
    };
    run();

    // A state the passes must not disturb: other units active and bound, a
    // program current, an odd viewport.
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, texture);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUseProgram(Effect(id).EffectProgram().Id());
    glViewport(3, 4, 5, 6);
    glStencilFuncSeparate(GL_FRONT, GL_LEQUAL, 3, 0x0F);
    glStencilOpSeparate(GL_BACK, GL_INCR, GL_DECR, GL_INVERT);
    glStencilMask(0x3C);
    glClearStencil(5);
    glEnable(GL_DEPTH_TEST);
    const kivfx::headless::GlState before = kivfx::headless::CaptureGlState();
    run();
    for (const std::string& difference :
         kivfx::headless::CompareGlState(before, kivfx::headless::CaptureGlState())) {
        ADD_FAILURE() << difference;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glStencilFunc(GL_ALWAYS, 0, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glStencilMask(0xFF);
    glClearStencil(0);
    glDisable(GL_DEPTH_TEST);
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glDeleteTextures(1, &texture);
}

// -------------------------------------------------------------- pass programs

TEST(PassProgram, AUniformThePassNeedsButTheProgramLacksFailsByName) {
    using kivfx::passes::Absent;
    using kivfx::passes::Optional;
    using kivfx::passes::Rows;
    using kivfx::passes::Sampler;
    using kivfx::passes::Uniform;
    kivfx::headless::SharedContext();
    const int liveBefore = ffgl::LiveGLObjects();
    // "warm" is declared but never read, so the linker drops it: a pass that
    // relied on it would write to location -1 every frame.
    const char* fragment =
        "#version 410 core\n"
        "in vec2 uv;\n"
        "out vec4 fragColor;\n"
        "uniform sampler2D src;\n"
        "uniform float warm;\n"
        "void main() { fragColor = texture(src, uv); }\n";
    static constexpr auto kNeedsWarm = Rows<2>({Sampler("src", 3), Uniform("warm")});
    kivfx::passes::PassProgram<2> program;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(program.Make("test", fragment, kNeedsWarm));
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("test"), std::string::npos) << message;
    EXPECT_NE(message.find("\"warm\""), std::string::npos) << message;
    EXPECT_FALSE(program.Exists());
    EXPECT_EQ(ffgl::LiveGLObjects(), liveBefore);

    // A text that does not compile is reported with the pass's name.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(
        program.Make("broken test", "#version 410 core\nvoid main() { nope; }\n", kNeedsWarm));
    const std::string broken = testing::internal::GetCapturedStderr();
    EXPECT_EQ(broken.rfind("Fragment Shader error: ", 0), 0u) << broken;
    EXPECT_NE(broken.find("\nin the broken test program\n"), std::string::npos) << broken;
    EXPECT_EQ(ffgl::LiveGLObjects(), liveBefore);

    // A row this variant may compile out, or does not have, is no failure:
    // its location is -1, and the sampler gets its row's unit.
    static constexpr auto kOptionalWarm = Rows<2>({Sampler("src", 3), Optional(Uniform("warm"))});
    static constexpr auto kAbsentWarm = Rows<2>({Sampler("src", 3), Absent(Uniform("warm"))});
    for (const auto* rows : {&kOptionalWarm, &kAbsentWarm}) {
        ASSERT_TRUE(program.Make("test", fragment, *rows));
        EXPECT_GE(program[0], 0);
        EXPECT_EQ(program[1], -1);
        GLint unit = -1;
        glGetUniformiv(program.Id(), program[0], &unit);
        EXPECT_EQ(unit, 3);
        EXPECT_EQ(program.Unit(0), 3u);
        program.Release();
    }

    // A latched program compiled on first need reports once, then stops
    // trying until the clean-up hook clears the latch.
    kivfx::passes::LazyPassProgram<2> lazy;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(lazy.Ensure("test", fragment, kNeedsWarm));
    EXPECT_FALSE(lazy.Ensure("test", fragment, kNeedsWarm));
    const std::string once = testing::internal::GetCapturedStderr();
    EXPECT_EQ(once.find("\"warm\""), once.rfind("\"warm\"")) << once;
    lazy.Release();
    EXPECT_TRUE(lazy.Ensure("test", fragment, kOptionalWarm));
    lazy.Release();
    EXPECT_EQ(ffgl::LiveGLObjects(), liveBefore);
}

}  // namespace
