// Whole frames through the dispatcher behind plugMain, in this process so that
// the shared target registry and the GL object count can be inspected: the
// main target per render scale, target sharing, clean-up, the GL state left to
// the host, and the look of the Flow effect as properties.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ffgl/GLResources.h"
#include "framework/FXBase.h"
#include "framework/SharedTargets.h"
#include "headless/EglContext.h"
#include "tests/support/HostHarness.h"

namespace kivfx {

namespace {

using Pixel = test::Rgba8;
using PixelFunction = test::InputPattern8;
using test::Effect;
using test::HostHarness;
using test::InProcess;

enum ParamIndex : std::uint32_t {
    kBodyShow = 8,
    kScope = 20,
    kRenderScale = 23,
};

// The hosts here pad their 8-bit input as VJ hosts do and draw into an
// 8-bit framebuffer, whose bytes the checks compare exactly. Every deviation
// of the GL state or GL error after a call fails the test at once.
constexpr int kPadWidth = 13, kPadHeight = 7;

void Prepare(HostHarness& host, int inputWidth, int inputHeight, const PixelFunction& input) {
    host.OnDeviation([](const std::string& d) { ADD_FAILURE() << d; });
    host.SetInputBytes(inputWidth, inputHeight, inputWidth + kPadWidth, inputHeight + kPadHeight,
                       input);
}

const Pixel kSentinel = {51, 102, 153, 204};

Pixel OpaqueGradient(int x, int y) {
    return {static_cast<std::uint8_t>(x * 3 % 256), static_cast<std::uint8_t>(y * 5 % 256), 160,
            255};
}

Pixel Transparent(int, int) {
    return {0, 0, 0, 0};
}

bool ValidPremultiplied(const std::vector<Pixel>& pixels) {
    return std::all_of(pixels.begin(), pixels.end(),
                       [](const Pixel& p) { return p[0] <= p[3] && p[1] <= p[3] && p[2] <= p[3]; });
}

class PipelineGLTest : public ::testing::Test {
protected:
    // Instances compared frame by frame must see the same time: the effect's
    // clock follows the host time (read once per process).
    static void SetUpTestSuite() { setenv("FX_DEMO_CLOCK", "1", 1); }
    void SetUp() override { headless::SharedContext().MakeCurrent(); }
};

TEST_F(PipelineGLTest, FrameWithoutInputFailsAndDrawsNothing) {
    HostHarness host(InProcess, 48, 32, GL_RGBA8);
    Prepare(host, 48, 32, OpaqueGradient);
    ffgl::FFInstanceID id = host.Instantiate(48, 32);
    ASSERT_NE(id, nullptr);
    ffgl::FFGLTextureStruct& texture = host.Input();
    const ffgl::FFGLTextureStruct good = texture;
    GLuint notATexture = 0;
    glGenBuffers(1, &notATexture);  // a name, but not a texture's

    const std::vector<std::function<void()>> spoil = {
        [] {},                                         // no input at all
        [&] { texture.Handle = 0; },                   // handle 0
        [&] { texture.Handle = notATexture + 1000; },  // a name that is no texture
        [&] { texture.Width = 0; },                    // empty picture
    };
    for (std::size_t i = 0; i < spoil.size(); ++i) {
        SCOPED_TRACE(i);
        texture = good;
        spoil[i]();
        host.FillSentinel();
        host.SetTime(id, 0.0);
        EXPECT_EQ(i != 0 ? host.Process(id) : host.ProcessWithoutInput(id), ffgl::kFail);
        for (const Pixel& p : host.ReadOutputBytes()) ASSERT_EQ(p, kSentinel);
    }
    texture = good;
    EXPECT_EQ(host.Frame(id), ffgl::kSuccess);
    glDeleteBuffers(1, &notATexture);
    EXPECT_EQ(host.Deinstantiate(id), ffgl::kSuccess);
}

TEST_F(PipelineGLTest, MainTargetFollowsRenderScale) {
    // Transparent input with Scope "Person": the correct output is transparent
    // black everywhere, so any sentinel pixel left shows an unwritten pixel.
    struct Case {
        float scale;
        std::size_t sharedEntries;
        int targetWidth, targetHeight;
    };
    const std::vector<Case> cases = {
        {1.0f, 0, 0, 0},    // "Full": straight into the host framebuffer
        {3.0f, 1, 40, 25},  // "50%" of 80 x 50
        {2.0f, 1, 60, 38},  // "75%": lround(37.5)
        {0.0f, 0, 0, 0},    // "Auto" at this size is full size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        const std::size_t entriesBefore = SharedTargetCount();
        HostHarness host(InProcess, 80, 50, GL_RGBA8);
        Prepare(host, 80, 50, Transparent);
        ffgl::FFInstanceID id = host.Instantiate(80, 50);
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(host.SetParam(id, kRenderScale, c.scale), ffgl::kSuccess);
        host.FillSentinel();
        ASSERT_EQ(host.Frame(id), ffgl::kSuccess);
        for (const Pixel& p : host.ReadOutputBytes()) ASSERT_EQ(p, (Pixel{0, 0, 0, 0}));
        EXPECT_EQ(SharedTargetCount(), entriesBefore + c.sharedEntries);
        const ffgl::RenderTarget* target = Effect(id).ScaledTargetSlot().Target();
        if (c.sharedEntries != 0) {
            ASSERT_NE(target, nullptr);
            EXPECT_EQ(target->Width(), c.targetWidth);
            EXPECT_EQ(target->Height(), c.targetHeight);
            EXPECT_EQ(target->Format(), static_cast<GLenum>(GL_RGBA8));
        } else {
            EXPECT_EQ(target, nullptr);
        }
        EXPECT_EQ(host.Deinstantiate(id), ffgl::kSuccess);
        EXPECT_EQ(SharedTargetCount(), entriesBefore);
    }
}

TEST_F(PipelineGLTest, InstancesShareRenderSizeTargetsPerContext) {
    const std::size_t entriesBefore = SharedTargetCount();
    HostHarness host(InProcess, 64, 36, GL_RGBA8);
    Prepare(host, 64, 36, OpaqueGradient);
    ffgl::FFInstanceID a = host.Instantiate(64, 36);
    ffgl::FFInstanceID b = host.Instantiate(64, 36);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    for (auto* id : {a, b}) {
        EXPECT_EQ(host.SetParam(id, kRenderScale, 3.0f), ffgl::kSuccess);
        ASSERT_EQ(host.Frame(id), ffgl::kSuccess);
    }
    const auto slot = [](ffgl::FFInstanceID id) { return Effect(id).ScaledTargetSlot().entry; };
    ASSERT_NE(slot(a), nullptr);
    EXPECT_EQ(slot(a), slot(b));
    EXPECT_EQ(slot(a)->referenceCount, 2);
    EXPECT_EQ(SharedTargetCount(), entriesBefore + 1);

    // A new render size moves an instance to another entry.
    host.SetViewport(40, 36);
    ASSERT_EQ(host.Frame(b), ffgl::kSuccess);
    EXPECT_NE(slot(a), slot(b));
    EXPECT_EQ(slot(a)->referenceCount, 1);
    EXPECT_EQ(slot(b)->width, 20);
    EXPECT_EQ(SharedTargetCount(), entriesBefore + 2);
    host.SetViewport(64, 36);

    // An instance on another context never shares, whatever its size.
    std::string error;
    auto other = headless::GlContext::Create(&error);
    ASSERT_NE(other, nullptr) << error;
    ffgl::FFInstanceID c = nullptr;
    {
        HostHarness otherHost(InProcess, 64, 36, GL_RGBA8);
        Prepare(otherHost, 64, 36, OpaqueGradient);
        c = otherHost.Instantiate(64, 36);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(otherHost.SetParam(c, kRenderScale, 3.0f), ffgl::kSuccess);
        ASSERT_EQ(otherHost.Frame(c), ffgl::kSuccess);
        EXPECT_NE(slot(c), slot(a));
        EXPECT_EQ(slot(c)->referenceCount, 1);
        EXPECT_EQ(SharedTargetCount(), entriesBefore + 3);
        EXPECT_EQ(otherHost.Deinstantiate(c), ffgl::kSuccess);
    }
    headless::SharedContext().MakeCurrent();
    EXPECT_EQ(SharedTargetCount(), entriesBefore + 2);

    EXPECT_EQ(host.Deinstantiate(b), ffgl::kSuccess);
    EXPECT_EQ(SharedTargetCount(), entriesBefore + 1);
    EXPECT_EQ(slot(a)->referenceCount, 1);
    EXPECT_EQ(host.Deinstantiate(a), ffgl::kSuccess);
    EXPECT_EQ(SharedTargetCount(), entriesBefore);
}

TEST_F(PipelineGLTest, CleanUpFreesEveryObject) {
    const int liveBefore = ffgl::LiveGLObjects();
    {
        HostHarness host(InProcess, 64, 36, GL_RGBA8);
        Prepare(host, 64, 36, OpaqueGradient);
        ffgl::FFInstanceID id = host.Instantiate(64, 36);
        ASSERT_NE(id, nullptr);
        // Frames at every scale make every kind of target there is so far.
        for (float scale : {0.0f, 1.0f, 2.0f, 3.0f}) {
            EXPECT_EQ(host.SetParam(id, kRenderScale, scale), ffgl::kSuccess);
            host.SetTime(id, scale);
            ASSERT_EQ(host.Process(id), ffgl::kSuccess);
        }
        EXPECT_GT(ffgl::LiveGLObjects(), liveBefore);
        EXPECT_EQ(host.Deinstantiate(id), ffgl::kSuccess);
        // De-instantiating without any frame frees what instantiation made.
        ffgl::FFInstanceID idle = host.Instantiate(64, 36);
        ASSERT_NE(idle, nullptr);
        EXPECT_EQ(host.Deinstantiate(idle), ffgl::kSuccess);
    }
    EXPECT_EQ(ffgl::LiveGLObjects(), liveBefore);
}

// The main pass draws a variant of the effect program built without what
// the parameters switch off, and with Scope "Person" only over the tiles
// where the mask can be non-zero. Either shortcut must leave exactly the
// bytes that the all-in program drawn over every pixel leaves, frame after
// frame of a moving body, into the host's framebuffer and into the render-size
// targets alike.
TEST_F(PipelineGLTest, MainPassShortcutsLeaveTheBytesOfTheFullDraw) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, float>> params;
        bool covered;  // drawn over the mask's tiles only
        // A still picture instead of the moving performer.
        test::InputPattern still = nullptr;
    };
    const int w = 160, h = 72;
    // Opaque grey rising from black to 0.5 across the picture: the luma key's
    // soft edge lies in the middle tiles, those just below it are dark.
    const test::InputPattern ramp = [](int x, int) -> std::array<float, 4> {
        const float g = 0.5f * static_cast<float>(x) / static_cast<float>(w);
        return {g, g, g, 1.0f};
    };
    const std::vector<Case> cases = {
        {"defaults", {}, true},
        {"relief on", {{"Studio_3D", 0.6f}}, false},
        {"relief at its threshold", {{"Studio_3D", 0.001f}}, true},
        {"relief just above it", {{"Studio_3D", 0.0011f}}, false},
        {"motion reveal", {{"Motion_Mode", 1}}, true},
        {"motion reveal at Motion 0", {{"Motion_Mode", 1}, {"Motion", 0}}, true},
        {"motion reveal and relief", {{"Motion_Mode", 1}, {"Studio_3D", 0.6f}}, false},
        {"luma key", {{"Mask_Source", 1}, {"Luma_Key", 0.3f}, {"Body_Show", 1}}, true},
        {"luma key on an opaque ramp", {{"Mask_Source", 1}, {"Luma_Key", 0.27f}}, true, ramp},
        {"full frame", {{"Scope", 0}}, false},
        {"50%", {{"Render_Scale", 3}}, true},
        {"Sparks debris", {{"Material", 9}, {"Debris", 1}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostHarness host(InProcess, w, h, GL_RGBA8);
        host.OnDeviation([](const std::string& d) { ADD_FAILURE() << d; });
        const ffgl::FFInstanceID fast = host.Instantiate(w, h);
        const ffgl::FFInstanceID full = host.Instantiate(w, h);
        ASSERT_TRUE(fast != nullptr && full != nullptr);
        FXBase::Options plain = Effect(full).GetOptions();
        plain.mainShortcuts = false;
        Effect(full).SetOptions(plain);
        for (const auto& [name, value] : c.params) {
            for (auto* id : {fast, full}) {
                EXPECT_EQ(host.SetParam(id, host.ParamIndex(name), value), ffgl::kSuccess);
            }
        }
        for (int frame = 0; frame < 6; ++frame) {
            host.SetInput(w, h, w + kPadWidth, h + kPadHeight,
                          c.still ? c.still : test::Performer(frame, w, h));
            std::vector<Pixel> out[2];
            for (int k = 0; k < 2; ++k) {
                const ffgl::FFInstanceID id = k == 0 ? fast : full;
                host.FillSentinel();
                host.SetTime(id, frame / 30.0);
                ASSERT_EQ(host.Process(id), ffgl::kSuccess);
                out[k] = host.ReadOutputBytes();
            }
            std::size_t differing = 0;
            for (std::size_t i = 0; i < out[0].size(); ++i) differing += out[0][i] != out[1][i];
            ASSERT_EQ(differing, 0u) << "frame " << frame;
        }
        EXPECT_EQ(Effect(fast).CoverUnit().Colour().Exists(), c.covered);
        EXPECT_EQ(host.Deinstantiate(fast), ffgl::kSuccess);
        EXPECT_EQ(host.Deinstantiate(full), ffgl::kSuccess);
    }
}

TEST_F(PipelineGLTest, FlowLookProperties) {
    struct Case {
        const char* what;
        PixelFunction input;
        float scope;
        float bodyShow;
        std::function<void(const std::vector<Pixel>&)> check;
    };
    const auto countVisible = [](const std::vector<Pixel>& px, int x0, int x1, int y0, int y1,
                                 int width) {
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) n += px[static_cast<std::size_t>(y * width + x)][3] > 8;
        }
        return n;
    };
    const int w = 96, h = 64;
    const std::vector<Case> cases = {
        {"person, transparent input: nothing", Transparent, 1, 0,
         [](const std::vector<Pixel>& px) {
             for (const Pixel& p : px) ASSERT_EQ(p, (Pixel{0, 0, 0, 0}));
         }},
        {"full frame, transparent input: strands everywhere", Transparent, 0, 0,
         [&](const std::vector<Pixel>& px) {
             // Every quadrant holds strands, and transparent gaps between them.
             for (int qx = 0; qx < 2; ++qx) {
                 for (int qy = 0; qy < 2; ++qy) {
                     const int n = countVisible(px, qx * w / 2, (qx + 1) * w / 2, qy * h / 2,
                                                (qy + 1) * h / 2, w);
                     EXPECT_GT(n, 0) << qx << "," << qy;
                     EXPECT_LT(n, w * h / 4) << qx << "," << qy;
                 }
             }
         }},
        {"body show on opaque input: opaque", OpaqueGradient, 1, 1,
         [](const std::vector<Pixel>& px) {
             for (const Pixel& p : px) ASSERT_EQ(p[3], 255);
         }},
        {"defaults on opaque input: strands only", OpaqueGradient, 1, 0,
         [&](const std::vector<Pixel>& px) {
             const int n = countVisible(px, 0, w, 0, h, w);
             EXPECT_GT(n, 0);
             EXPECT_LT(n, w * h);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostHarness host(InProcess, w, h, GL_RGBA8);
        Prepare(host, w, h, c.input);
        ffgl::FFInstanceID id = host.Instantiate(w, h);
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(host.SetParam(id, kScope, c.scope), ffgl::kSuccess);
        EXPECT_EQ(host.SetParam(id, kBodyShow, c.bodyShow), ffgl::kSuccess);
        host.FillSentinel();
        host.SetTime(id, 1.0);
        ASSERT_EQ(host.Process(id), ffgl::kSuccess);
        const std::vector<Pixel> pixels = host.ReadOutputBytes();
        EXPECT_TRUE(ValidPremultiplied(pixels));
        c.check(pixels);
        EXPECT_EQ(host.Deinstantiate(id), ffgl::kSuccess);
    }
}

}  // namespace
}  // namespace kivfx
