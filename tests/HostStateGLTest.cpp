// A host calls plugMain with whatever GL state its own drawing left: another
// active texture unit, textures on the units the effect uses, its own program,
// blending, a scissor box, a separate read framebuffer, depth, stencil and
// culling tests. After the call the host
// must find exactly that state again, and the picture must not depend on it.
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
#include "headless/GlStateCheck.h"
#include "tests/support/GlProgram.h"
#include "tests/support/HostHarness.h"
#include "tests/support/ImageCompare.h"

namespace kivfx {
namespace {

using test::HostHarness;
using test::ImagesMatch;
using test::InProcess;

// Small and wide: the field grid (480 wide) gets 150 rows.
constexpr int kWidth = 128, kHeight = 40;
constexpr int kPaddedWidth = 192, kPaddedHeight = 64;

// The main pass samples units 0, 1, 3, 5, 6 and 15; the others are free. The
// host's textures sit on both kinds, and on a unit far above them.
constexpr int kHostUnits[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 15, 21};

// What a host may have bound or enabled when it calls plugMain; the default
// state is the reference.
struct HostState {
    bool activeUnit3 = false;
    bool textures = false;
    bool program = false;
    bool blend = false;
    bool scissor = false;
    bool readFramebuffer = false;
    // Depth and stencil tests left on, set to fail every fragment.
    bool depthStencil = false;
    // Face culling left on for both faces: every quad culled.
    bool cullFaces = false;
};

// The GL objects a host owns besides its framebuffer: one small texture per
// unit (each with its own texels), a trivial program, a second framebuffer.
class HostObjects {
public:
    HostObjects() {
        for (std::size_t k = 0; k < std::size(kHostUnits); ++k) {
            const std::array<float, 4> texel = {0.1f * static_cast<float>(k), 0.5f, 0.9f, 1.0f};
            std::vector<float> texels(16 * 4);
            for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = texel[i % 4];
            glGenTextures(1, &textures_[k]);
            glBindTexture(GL_TEXTURE_2D, textures_[k]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_FLOAT, texels.data());
        }
        glBindTexture(GL_TEXTURE_2D, 0);

        const char* vertex =
            "#version 410 core\nlayout(location = 0) in vec4 p;\nvoid main() { gl_Position = p; "
            "}\n";
        const char* fragment =
            "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(1.0, 0.0, 1.0, 1.0); }\n";
        std::string log;
        program_ = test::LinkProgram(vertex, fragment, &log);
        EXPECT_NE(program_, 0u) << log;

        glGenTextures(1, &readColour_);
        glBindTexture(GL_TEXTURE_2D, readColour_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &readFbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, readFbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, readColour_, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    ~HostObjects() {
        glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
        glDeleteProgram(program_);
        glDeleteFramebuffers(1, &readFbo_);
        glDeleteTextures(1, &readColour_);
    }
    HostObjects(const HostObjects&) = delete;
    HostObjects& operator=(const HostObjects&) = delete;

    GLuint Texture(std::size_t k) const { return textures_[k]; }
    GLuint Program() const { return program_; }
    GLuint ReadFbo() const { return readFbo_; }

private:
    std::array<GLuint, std::size(kHostUnits)> textures_{};
    GLuint program_ = 0, readFbo_ = 0, readColour_ = 0;
};

// Sets the host state around an already bound draw framebuffer and viewport.
void Apply(const HostState& s, const HostObjects& objects) {
    if (s.textures) {
        for (std::size_t k = 0; k < std::size(kHostUnits); ++k) {
            glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + kHostUnits[k]));
            glBindTexture(GL_TEXTURE_2D, objects.Texture(k));
        }
    }
    glActiveTexture(s.activeUnit3 ? GL_TEXTURE3 : GL_TEXTURE0);
    if (s.program) glUseProgram(objects.Program());
    if (s.blend) {
        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
    if (s.scissor) {
        // The whole viewport: nothing of the host's picture is cut.
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, kWidth, kHeight);
    }
    if (s.readFramebuffer) glBindFramebuffer(GL_READ_FRAMEBUFFER, objects.ReadFbo());
    if (s.depthStencil) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_NEVER);
        glEnable(GL_STENCIL_TEST);
        glStencilFunc(GL_NEVER, 7, 0xFF);
    }
    if (s.cullFaces) {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_FRONT_AND_BACK);
    }
}

// Back to the default state, whatever Apply set.
void Reset() {
    for (int unit : kHostUnits) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(0);
    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, 0, 0xFF);
    glDisable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Whether the captured state is the one Apply meant to set: a check that
// compares a state with itself proves nothing if the setup did not take.
std::vector<std::string> Unlike(const headless::GlState& g, const HostState& s,
                                const HostObjects& objects, GLuint drawFbo) {
    std::vector<std::string> found;
    const auto expect = [&](bool ok, const std::string& what) {
        if (!ok) found.push_back(what);
    };
    expect(g.activeTexture == (s.activeUnit3 ? GL_TEXTURE3 : GL_TEXTURE0), "active unit");
    for (std::size_t k = 0; k < std::size(kHostUnits); ++k) {
        const int want = s.textures ? static_cast<int>(objects.Texture(k)) : 0;
        expect(g.textures2D.at(static_cast<std::size_t>(kHostUnits[k])) == want,
               "texture on unit " + std::to_string(kHostUnits[k]));
    }
    expect(g.program == (s.program ? static_cast<int>(objects.Program()) : 0), "program");
    expect(g.blend == s.blend, "blend enable");
    if (s.blend) {
        expect(g.blendSrcRgb == GL_SRC_ALPHA && g.blendDstRgb == GL_ONE_MINUS_SRC_ALPHA &&
                   g.blendSrcAlpha == GL_ONE && g.blendDstAlpha == GL_ONE_MINUS_SRC_ALPHA,
               "blend function");
    }
    expect(g.scissorTest == s.scissor, "scissor enable");
    if (s.scissor) {
        expect(g.scissorBox[0] == 0 && g.scissorBox[1] == 0 && g.scissorBox[2] == kWidth &&
                   g.scissorBox[3] == kHeight,
               "scissor box");
    }
    expect(g.depthTest == s.depthStencil && g.stencilTest == s.depthStencil &&
               g.depthFunc == (s.depthStencil ? GL_NEVER : GL_LESS) &&
               g.stencilFunc == (s.depthStencil ? GL_NEVER : GL_ALWAYS),
           "depth and stencil tests");
    expect(
        g.cullFace == s.cullFaces && g.cullFaceMode == (s.cullFaces ? GL_FRONT_AND_BACK : GL_BACK),
        "face culling");
    expect(g.drawFramebuffer == static_cast<int>(drawFbo), "draw framebuffer");
    expect(g.readFramebuffer == static_cast<int>(s.readFramebuffer ? objects.ReadFbo() : drawFbo),
           "read framebuffer");
    expect(g.viewport[0] == 0 && g.viewport[1] == 0 && g.viewport[2] == kWidth &&
               g.viewport[3] == kHeight,
           "viewport");
    return found;
}

class HostStateGLTest : public ::testing::Test {
protected:
    // Every frame here must see the same effect time, so the time follows the
    // host's rather than the wall clock (read once per process).
    static void SetUpTestSuite() { setenv("FX_DEMO_CLOCK", "", 1); }

    void SetUp() override {
        headless::SharedContext().MakeCurrent();
        ASSERT_TRUE(ffgl::TransportClockEnabled());
    }
};

struct Frame {
    std::vector<float> pixels;
    std::vector<std::string> stateChanges;  // entries the call left different
    std::vector<std::string> setupMissed;   // entries Apply failed to set
};

// One frame of a fresh instance through plugMain with the host state s.
// material: the "Material" option, 0 ("None") for no debris.
// studio3D 0 with Scope "Person" draws the main pass over the mask's tiles
// only, through a stencil of its own; framebuffer is the host's format.
Frame RenderWith(const HostState& s, float renderScale, float material, float studio3D,
                 GLenum framebuffer, const HostObjects& objects) {
    Frame result;
    HostHarness host(InProcess, kWidth, kHeight, framebuffer);
    // With depth and stencil behind the host's colour, a test the frame leaves
    // on really culls the output.
    EXPECT_TRUE(host.AttachDepthStencil());
    host.SetInput(kWidth, kHeight, kPaddedWidth, kPaddedHeight,
                  test::Performer(3, kWidth, kHeight));
    ffgl::FFInstanceID id = host.Instantiate(kWidth, kHeight);
    EXPECT_NE(id, nullptr);
    if (id == nullptr) return result;
    // Units 1, 3, 5 and 6 carry fields in this setting, unit 0 the input.
    const std::pair<const char*, float> settings[] = {
        {"Body_Show", 0.5f}, {"Motion_Mode", 1.0f},  {"Studio_3D", studio3D},
        {"Scope", 1.0f},     {"Glow", 0.6f},         {"Render_Scale", renderScale},
        {"Debris", 1.0f},    {"Material", material},
    };
    for (const auto& [name, value] : settings) {
        EXPECT_EQ(host.SetParam(id, host.ParamIndex(name), value), ffgl::kSuccess) << name;
    }
    // Two frames in the default state first: the temporal passes run cold
    // at first, and the frame under test reads what they left.
    for (int f = 0; f < 2; ++f) {
        host.SetInput(kWidth, kHeight, kPaddedWidth, kPaddedHeight,
                      test::Performer(f + 1, kWidth, kHeight));
        EXPECT_EQ(host.SetTime(id, 1.25 + f / 60.0), ffgl::kSuccess);
        EXPECT_EQ(host.Process(id), ffgl::kSuccess);
    }
    host.SetInput(kWidth, kHeight, kPaddedWidth, kPaddedHeight,
                  test::Performer(3, kWidth, kHeight));
    EXPECT_EQ(host.SetTime(id, 1.25 + 2 / 60.0), ffgl::kSuccess);
    host.FillSentinel();
    EXPECT_EQ(host.Deviations(), std::vector<std::string>{});
    host.ClearDeviations();

    // The frame under test: the host binds its framebuffer and viewport, its
    // own drawing leaves the state s, and the state check starts from there.
    host.SetCallPrelude([&] {
        Apply(s, objects);
        result.setupMissed = Unlike(headless::CaptureGlState(), s, objects, host.Fbo());
    });
    EXPECT_EQ(host.Process(id), ffgl::kSuccess);
    host.SetCallPrelude(nullptr);
    result.stateChanges = host.Deviations();
    host.ClearDeviations();
    Reset();

    result.pixels = host.ReadOutput();
    EXPECT_EQ(host.Deinstantiate(id), ffgl::kSuccess);
    EXPECT_EQ(host.Deviations(), std::vector<std::string>{});
    return result;
}

TEST_F(HostStateGLTest, FrameIgnoresAndRestoresHostState) {
    HostObjects objects;
    struct Case {
        const char* name;
        HostState state;
    };
    const Case cases[] = {
        {"active unit 3", {.activeUnit3 = true}},
        {"textures on units 0-7, 9, 15, 21", {.textures = true}},
        {"host program bound", {.program = true}},
        {"separate read framebuffer", {.readFramebuffer = true}},
        {"binding state together", {true, true, true, false, false, true}},
        {"blending, alpha-over function", {.blend = true}},
        {"scissor box over the viewport", {.scissor = true}},
        {"depth and stencil tests failing everything", {.depthStencil = true}},
        {"both faces culled", {.cullFaces = true}},
        {"all of them", {true, true, true, true, true, true, true, true}},
    };
    struct Setting {
        const char* name;
        float scale, material;
        float studio3D = 1.0f;
        GLenum framebuffer = GL_RGBA32F;
    };
    // Render scales "Full" and "50%"; debris with "Sparks", whose passes
    // bind units 0 to 7 and the host viewport themselves; the main pass over
    // the mask's tiles, copied into the host's 8-bit framebuffer or drawn
    // into the debris target.
    const Setting settings[] = {{"Full", 1.0f, 0.0f},
                                {"50%", 3.0f, 0.0f},
                                {"50%, debris", 3.0f, 9.0f},
                                {"Full, relief off, 8-bit host", 1.0f, 0.0f, 0.0f, GL_RGBA8},
                                {"50%, debris, relief off", 3.0f, 9.0f, 0.0f}};
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.name);
        const float scale = setting.scale, material = setting.material;
        const auto render = [&](const HostState& s) {
            return RenderWith(s, scale, material, setting.studio3D, setting.framebuffer, objects);
        };
        const Frame reference = render(HostState{});
        ASSERT_EQ(reference.setupMissed, std::vector<std::string>{});
        ASSERT_EQ(reference.stateChanges, std::vector<std::string>{});
        ASSERT_EQ(reference.pixels.size(), static_cast<std::size_t>(kWidth * kHeight * 4));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const Frame frame = render(c.state);
            EXPECT_EQ(frame.setupMissed, std::vector<std::string>{});
            EXPECT_EQ(frame.stateChanges, std::vector<std::string>{});
            // Same instance setup, inputs and times on the same driver: the
            // passes compute the same bits, so any difference is host state
            // leaking into the picture.
            EXPECT_TRUE(ImagesMatch(frame.pixels, reference.pixels, kWidth, kHeight, {0.0f, 0.0f},
                                    std::string("HostState_") + setting.name + "_" + c.name));
        }
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace kivfx
