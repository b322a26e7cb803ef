// The shader library (with the 3D relief functions) evaluated on
// the driver: tiny RGBA32F targets, one case per texel, compared with
// analytic or CPU-computed expectations. The last tests compile the effect
// program text the plugin hands to the driver, and run every shader file
// through glslangValidator as GLSL 4.10 core.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "effects/flow/Flow.h"
#include "ffgl/Param.h"
#include "framework/CallRewrite.h"
#include "framework/FXBase.h"
#include "framework/debris/Debris.h"
#include "framework/shaders/ShaderSources.h"
#include "ffgl/EffectVertex.h"
#include "effects/flow/FlowShaders.h"
#include "headless/EglContext.h"
#include "tests/support/GlProgram.h"

namespace {

using Vec4 = std::array<float, 4>;

// The SDK's header of the effect program after its version line.
constexpr std::string_view kSdkHeader =
    "out vec4 fragColor; uniform vec2 resolution; uniform float time; uniform float deltaTime; "
    "uniform int frame; uniform float bpm; uniform float phase; in vec2 i_uv; "
    "uniform sampler2D inputTexture;\n";

namespace fs = std::filesystem;
using kivfx::test::LinkProgram;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A shader file of the source tree by its name, wherever it lives: the
// shaders are read from disk, as the build embeds them, so the test does not
// depend on which header declares them. Empty when there is none.
fs::path SourceFile(const std::string& name) {
    for (const auto& entry : fs::recursive_directory_iterator(KIVFX_SOURCE_DIR)) {
        if (entry.is_regular_file() && entry.path().filename() == name) return entry.path();
    }
    return {};
}

// The vertex stage the plugin compiles the effect program with, as embedded.
const std::string& EffectVertexText() {
    static const std::string text(ffgl::shaders::EffectVertex());
    return text;
}

// An effect of the test's own, assembled by the framework's Configure like
// any shipped effect: the only way to the program texts of the switch
// settings Flow does not use. An effect with its own "Motion_Sens" runs
// without the framework's motion reveal.
class TestEffect : public kivfx::FXBase {
public:
    TestEffect(std::string_view body, int make3D, bool ownMotion,
               const std::vector<std::string>& ownParams = {}) {
        for (const std::string& name : ownParams) {
            AddParam(ffgl::Param::Range(name, 0.0f, 0.0f, 1.0f));
        }
        if (ownMotion) AddParam(ffgl::Param::Range("Motion_Sens", 0.6f, 0.0f, 1.0f));
        Configure(body, make3D, 0, 0);
    }
};

// Texture units of the library's samplers.
constexpr int kUnitInput = 0, kUnitMask = 1, kUnitMotion = 3, kUnitPhys = 5, kUnitReveal = 6,
              kUnitInertia = 15;

std::string Str(std::string_view s) {
    return std::string(s);
}

// A float as GLSL source text that reads back as the same float (9 digits).
std::string Glsl(float v) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.9g", static_cast<double>(v));
    std::string text = buffer;
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// ---------------------------------------------------------------- GL helpers

// Texture unit used only to create textures, so that making one never
// disturbs the bindings of the library's samplers (units 0, 1, 3, 5).
constexpr int kUnitScratch = 7;

// A 2 x 2 RGBA32F texture, texel (i, j) = texels[i + 2 j], nearest filtering
// and MIRRORED_REPEAT wrapping: a coordinate the library forgot to clamp reads
// a different texel than the clamped one (see ClampedReads), so the test sees
// the library's own clamp and not the sampler's. Left bound on the active unit.
GLuint MakeTexture2x2(const std::array<Vec4, 4>& texels) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 2, 2, 0, GL_RGBA, GL_FLOAT, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT);
    return texture;
}

// One case of a table: a GLSL vec4 expression and its expected value.
struct Case {
    std::string name;
    std::string expr;  // GLSL expression of type vec4
    Vec4 expected;
    float tolerance;  // absolute, per component
};

// Draws a program whose main writes case k into texel k of a width x 1
// RGBA32F target; owns every GL object it makes and unbinds on exit.
class CaseRunner {
public:
    CaseRunner() {
        kivfx::headless::SharedContext();
        const float quad[] = {
            // x, y, u, v
            -1.f, -1.f, 0.f, 0.f, 1.f, -1.f, 1.f, 0.f, -1.f, 1.f, 0.f, 1.f, 1.f, 1.f, 1.f, 1.f,
        };
        glGenVertexArrays(1, &vao_);
        glBindVertexArray(vao_);
        glGenBuffers(1, &vbo_);
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                              reinterpret_cast<const void*>(2 * sizeof(float)));
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindVertexArray(0);
    }
    ~CaseRunner() {
        for (int unit :
             {kUnitInput, kUnitMask, kUnitMotion, kUnitPhys, kUnitReveal, kUnitInertia}) {
            glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        glActiveTexture(GL_TEXTURE0);
        if (program_ != 0) glDeleteProgram(program_);
        for (GLuint t : textures_) glDeleteTextures(1, &t);
        glDeleteBuffers(1, &vbo_);
        glDeleteVertexArrays(1, &vao_);
    }
    CaseRunner(const CaseRunner&) = delete;
    CaseRunner& operator=(const CaseRunner&) = delete;

    // Builds "#version" + SDK header + the parameter uniforms the library reads
    // + guarded math + rewritten (common library + preamble + case main).
    bool Build(const std::vector<Case>& cases, const std::string& preamble, std::string* log) {
        width_ = static_cast<int>(cases.size());
        std::string main =
            "\nuniform float zero; // 0 at run time: NaN and inf the compiler cannot fold\n" +
            preamble +
            "\nvoid main() {\n    int k = int(gl_FragCoord.x);\n"
            "    vec4 r = vec4(-12345.0);\n";
        for (std::size_t k = 0; k < cases.size(); ++k) {
            main += "    " + std::string(k == 0 ? "" : "else ") + "if (k == " + std::to_string(k) +
                    ") r = " + cases[k].expr + ";\n";
        }
        main += "    fragColor = r;\n}\n";
        return BuildText(
            "#version 410 core\n" + Str(kSdkHeader) +
                "uniform float Scope;\nuniform float Mask_Source;\nuniform float Luma_Key;\n"
                "uniform float Inertia;\n" +
                Str(kivfx::shaders::GuardedMath()) +
                kivfx::RewriteGuardedCalls(Str(kivfx::shaders::CommonLibrary()) + main),
            width_, 1, log);
    }

    // Links a complete fragment text with the effect vertex stage, for a
    // width x height target, and sets the library's default uniforms.
    bool BuildText(const std::string& fragment, int width, int height, std::string* log) {
        width_ = width;
        height_ = height;
        program_ = LinkProgram(EffectVertexText(), fragment, log);
        if (program_ == 0) return false;
        glUseProgram(program_);
        // Defaults every case table relies on unless it sets its own.
        SetVec2("resolution", 200.f, 100.f);  // aspect 2
        SetVec2("maxUV", 1.f, 1.f);
        SetVec2("fieldTexel", 1.f / 480.f, 1.f / 270.f);
        SetFloat("zero", 0.f);
        SetFloat("time", 0.f);
        SetFloat("Scope", 1.f);
        SetFloat("Mask_Source", 0.f);
        SetFloat("Luma_Key", 0.12f);
        SetFloat("Inertia", 1.f);
        SetInt("inputTexture", kUnitInput);
        SetInt("maskField", kUnitMask);
        SetInt("motionField", kUnitMotion);
        SetInt("physField", kUnitPhys);
        SetInt("revealField", kUnitReveal);
        SetInt("inertiaField", kUnitInertia);
        glUseProgram(0);
        return true;
    }

    void SetFloat(const char* name, float v) {
        glUseProgram(program_);
        glUniform1f(glGetUniformLocation(program_, name), v);
    }
    void SetVec2(const char* name, float x, float y) {
        glUseProgram(program_);
        glUniform2f(glGetUniformLocation(program_, name), x, y);
    }
    void SetInt(const char* name, int v) {
        glUseProgram(program_);
        glUniform1i(glGetUniformLocation(program_, name), v);
    }
    // Binds a new 2 x 2 texture on a unit; the runner deletes it.
    void BindTexture(int unit, const std::array<Vec4, 4>& texels) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        textures_.push_back(MakeTexture2x2(texels));
        glActiveTexture(GL_TEXTURE0);
    }

    // Draws once and returns the target's texels, row by row (one per case).
    std::vector<Vec4> Draw() {
        GLuint target = 0, fbo = 0;
        glActiveTexture(GL_TEXTURE0 + kUnitScratch);
        glGenTextures(1, &target);
        glBindTexture(GL_TEXTURE_2D, target);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width_, height_, 0, GL_RGBA, GL_FLOAT, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
                  static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        glViewport(0, 0, width_, height_);
        glUseProgram(program_);
        glBindVertexArray(vao_);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        std::vector<Vec4> pixels(static_cast<std::size_t>(width_ * height_));
        glReadPixels(0, 0, width_, height_, GL_RGBA, GL_FLOAT, pixels.data());
        glBindVertexArray(0);
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &target);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return pixels;
    }

private:
    GLuint vao_ = 0, vbo_ = 0, program_ = 0;
    std::vector<GLuint> textures_;
    int width_ = 1, height_ = 1;
};

std::string Show(const Vec4& v) {
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), "(%.7g, %.7g, %.7g, %.7g)", static_cast<double>(v[0]),
                  static_cast<double>(v[1]), static_cast<double>(v[2]), static_cast<double>(v[3]));
    return buffer;
}

void ExpectCases(const std::vector<Case>& cases, const std::vector<Vec4>& got) {
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        for (int c = 0; c < 4; ++c) {
            const float e = cases[k].expected[static_cast<std::size_t>(c)];
            const float g = got[k][static_cast<std::size_t>(c)];
            EXPECT_TRUE(std::isfinite(g) && std::fabs(g - e) <= cases[k].tolerance)
                << cases[k].name << " [" << cases[k].expr << "]: expected "
                << Show(cases[k].expected) << ", got " << Show(got[k]) << " (component " << c
                << ", tolerance " << cases[k].tolerance << ")";
        }
    }
}

// Builds, draws once and checks a table.
void RunTable(const std::vector<Case>& cases, const std::string& preamble = "",
              const std::function<void(CaseRunner&)>& setup = nullptr) {
    CaseRunner runner;
    std::string log;
    ASSERT_TRUE(runner.Build(cases, preamble, &log)) << log;
    if (setup) setup(runner);
    ExpectCases(cases, runner.Draw());
}

// Tolerances, with their reasons.
// Exact formulas (a few correctly rounded float operations, division):
constexpr float kExact = 1e-5f;
// Transcendentals (atan, pow, log, exp): GLSL 4.1 allows a few ULP to
// 2^-11 absolute error for them.
constexpr float kTranscendental = 1e-3f;
// Textures read with nearest filtering from RGBA32F return the stored float.
constexpr float kTexel = 1e-6f;

// ------------------------------------------------------- CPU references (float)
// Written in the same operation order as the GLSL. The hashes end in fract of
// products up to about 2e4 (hash21: (p3.x + p3.y) * p3.z with p3 up to ~100),
// where one float ULP is ~2e-3; a driver may legally fuse the multiply-adds of
// dot() (GLSL allows it without `precise`), which moves an intermediate by one
// ULP and the result by up to ~2e-3. The hash tolerance below covers that and
// is still far smaller than the ~0.3 typical error of a wrong formula.
constexpr float kHash = 4e-3f;

float Fract(float x) {
    return x - std::floor(x);
}
float Mix(float a, float b, float t) {
    return a * (1.f - t) + b * t;
}

float Hash11(float p) {
    p = Fract(p * 0.1031f);
    p *= p + 33.33f;
    p *= p + p;
    return Fract(p);
}
float Hash21(float px, float py) {
    float x = Fract(px * 0.1031f), y = Fract(py * 0.1031f), z = Fract(px * 0.1031f);
    const float d =
        x * (y + 33.33f) + y * (z + 33.33f) + z * (x + 33.33f);  // dot(p3, p3.yzx + 33.33)
    x += d;
    y += d;
    z += d;
    return Fract((x + y) * z);
}
std::array<float, 2> Hash22(float px, float py) {
    float x = Fract(px * 0.1031f), y = Fract(py * 0.1030f), z = Fract(px * 0.0973f);
    const float d =
        x * (y + 33.33f) + y * (z + 33.33f) + z * (x + 33.33f);  // dot(p3, p3.yzx + 33.33)
    x += d;
    y += d;
    z += d;
    return {Fract((x + y) * z), Fract((x + z) * y)};  // (xx + yz) * zy
}
std::array<float, 3> Hash32(float px, float py) {
    float x = Fract(px * 0.1031f), y = Fract(py * 0.1030f), z = Fract(px * 0.0973f);
    const float d =
        x * (y + 33.33f) + y * (x + 33.33f) + z * (z + 33.33f);  // dot(p3, p3.yxz + 33.33)
    x += d;
    y += d;
    z += d;
    return {Fract((x + y) * z), Fract((x + z) * y), Fract((y + z) * x)};  // (xxy + yzz) * zyx
}
float Vnoise(float px, float py) {
    const float ix = std::floor(px), iy = std::floor(py);
    const float fx = px - ix, fy = py - iy;
    const float ux = fx * fx * (3.f - 2.f * fx), uy = fy * fy * (3.f - 2.f * fy);
    const float a = Hash21(ix, iy), b = Hash21(ix + 1.f, iy);
    const float c = Hash21(ix, iy + 1.f), d = Hash21(ix + 1.f, iy + 1.f);
    return Mix(Mix(a, b, ux), Mix(c, d, ux), uy);
}

// 3D simplex noise step by step, in float like the shader.
float M289(float x) {
    return x - std::floor(x * (1.f / 289.f)) * 289.f;
}
float Perm(float x) {
    return M289((x * 34.f + 1.f) * x);
}
float Snoise(float vx, float vy, float vz) {
    using V3 = std::array<float, 3>;
    auto dot3 = [](const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const V3 v = {vx, vy, vz};
    const float s = dot3(v, V3{1.f / 3.f, 1.f / 3.f, 1.f / 3.f});
    V3 i = {std::floor(vx + s), std::floor(vy + s), std::floor(vz + s)};
    const float t = dot3(i, V3{1.f / 6.f, 1.f / 6.f, 1.f / 6.f});
    V3 x0, x1, x2, x3, g, l, i1, i2;
    for (int k = 0; k < 3; ++k) x0[k] = v[k] - i[k] + t;
    for (int k = 0; k < 3; ++k)
        g[k] = x0[k] >= x0[(k + 1) % 3] ? 1.f : 0.f;  // step(x0.yzx, x0.xyz)
    for (int k = 0; k < 3; ++k) l[k] = 1.f - g[k];
    const V3 lzxy = {l[2], l[0], l[1]};
    for (int k = 0; k < 3; ++k) {
        i1[k] = std::fmin(g[k], lzxy[k]);
        i2[k] = std::fmax(g[k], lzxy[k]);
        x1[k] = x0[k] - i1[k] + 1.f / 6.f;
        x2[k] = x0[k] - i2[k] + 1.f / 3.f;
        x3[k] = x0[k] - 0.5f;
        i[k] = M289(i[k]);
    }
    std::array<float, 4> p;
    const std::array<float, 4> oz = {0.f, i1[2], i2[2], 1.f}, oy = {0.f, i1[1], i2[1], 1.f},
                               ox = {0.f, i1[0], i2[0], 1.f};
    for (int k = 0; k < 4; ++k) p[k] = Perm(Perm(Perm(i[2] + oz[k]) + i[1] + oy[k]) + i[0] + ox[k]);
    const float n = 0.142857142857f;
    const float nsx = n * 2.f, nsy = n * 0.5f - 1.f, nsz = n;
    std::array<float, 4> x, y, h;
    for (int k = 0; k < 4; ++k) {
        const float j = p[k] - 49.f * std::floor(p[k] * nsz * nsz);
        const float xf = std::floor(j * nsz);
        const float yf = std::floor(j - 7.f * xf);
        x[k] = xf * nsx + nsy;
        y[k] = yf * nsx + nsy;
        h[k] = 1.f - std::fabs(x[k]) - std::fabs(y[k]);
    }
    const std::array<float, 4> b0 = {x[0], x[1], y[0], y[1]}, b1 = {x[2], x[3], y[2], y[3]};
    std::array<float, 4> s0, s1, sh;
    for (int k = 0; k < 4; ++k) {
        s0[k] = std::floor(b0[k]) * 2.f + 1.f;
        s1[k] = std::floor(b1[k]) * 2.f + 1.f;
        sh[k] = -(0.f >= h[k] ? 1.f : 0.f);  // -step(h, 0)
    }
    // a0 = b0.xzyw + s0.xzyw * sh.xxyy; a1 = b1.xzyw + s1.xzyw * sh.zzww
    const std::array<float, 4> a0 = {b0[0] + s0[0] * sh[0], b0[2] + s0[2] * sh[0],
                                     b0[1] + s0[1] * sh[1], b0[3] + s0[3] * sh[1]};
    const std::array<float, 4> a1 = {b1[0] + s1[0] * sh[2], b1[2] + s1[2] * sh[2],
                                     b1[1] + s1[1] * sh[3], b1[3] + s1[3] * sh[3]};
    std::array<V3, 4> gr = {V3{a0[0], a0[1], h[0]}, V3{a0[2], a0[3], h[1]}, V3{a1[0], a1[1], h[2]},
                            V3{a1[2], a1[3], h[3]}};
    const std::array<V3, 4> xs = {x0, x1, x2, x3};
    float sum = 0.f;
    for (int k = 0; k < 4; ++k) {
        const float norm = 1.79284291400159f - 0.85373472095314f * dot3(gr[k], gr[k]);
        for (float& c : gr[k]) c *= norm;
        float m = std::fmax(0.6f - dot3(xs[k], xs[k]), 0.f);
        m = m * m;
        sum += m * m * dot3(gr[k], xs[k]);
    }
    return 42.f * sum;
}

float Fbm3(float x, float y, float z) {
    float s = 0.f, a = 0.5f;
    for (int k = 0; k < 4; ++k) {
        s += a * Snoise(x, y, z);
        x = x * 2.02f + 5.1f;
        y = y * 2.02f + 1.7f;
        z = z * 2.02f + 9.3f;
        a *= 0.5f;
    }
    return 0.5f + 0.5f * s / 0.9375f;
}

// Runs glslangValidator on a temporary file of the stage's extension (vert,
// frag); empty when it accepts the text, else why not. The validator compiles
// by the file's own #version line, so the line is checked here: a text that
// asked for a later version would pass the validator and fail on a 4.1 driver.
std::string GlslangProblems(const std::string& text, const std::string& stage,
                            const std::string& name) {
    if (std::system("glslangValidator --version > /dev/null 2>&1") != 0) {
        return "glslangValidator is not on PATH (install glslang-tools)";
    }
    if (text.rfind("#version 410 core\n", 0) != 0) return "does not begin with #version 410 core";
    const std::string base = ::testing::TempDir() + "kivfx_" + name;
    const std::string source = base + "." + stage, logPath = base + ".log";
    {
        std::ofstream out(source, std::ios::binary);
        out << text;
    }
    const std::string command = "glslangValidator \"" + source + "\" > \"" + logPath + "\" 2>&1";
    const int status = std::system(command.c_str());
    const std::string log = ReadText(logPath);
    std::remove(source.c_str());
    std::remove(logPath.c_str());
    return status == 0 ? "" : "rejected by glslangValidator:\n" + log;
}

void ExpectGlslangAccepts(const std::string& text, const std::string& stage,
                          const std::string& name) {
    EXPECT_EQ(GlslangProblems(text, stage, name), "") << name;
}

// ===================================================================== tests

TEST(ShaderLibraryGL, GuardedSmoothstep) {
    RunTable({
        {"equal edges, below", "vec4(fxSmoothstep(0.5, 0.5, 0.49))", {0, 0, 0, 0}, kExact},
        {"equal edges, at", "vec4(fxSmoothstep(0.5, 0.5, 0.5))", {1, 1, 1, 1}, kExact},
        {"equal edges, above", "vec4(fxSmoothstep(0.5, 0.5, 0.51))", {1, 1, 1, 1}, kExact},
        {"normal case",
         "vec4(fxSmoothstep(0.0, 1.0, 0.25))",
         {0.15625f, 0.15625f, 0.15625f, 0.15625f},
         kExact},
        {"clamped above", "vec4(fxSmoothstep(0.2, 0.4, 3.0))", {1, 1, 1, 1}, kExact},
        {"(float, float, vec4)",
         "fxSmoothstep(0.5, 0.5, vec4(0.4, 0.5, 0.6, 0.0))",
         {0, 1, 1, 0},
         kExact},
        {"(vec3, vec3, vec3), one equal edge",
         "vec4(fxSmoothstep(vec3(0.0, 0.0, 1.0), vec3(1.0), vec3(0.5, 2.0, 0.9)), 0.0)",
         {0.5f, 1, 0, 0},
         kExact},
        {"(vec2, vec2, vec2)",
         "vec4(fxSmoothstep(vec2(0.0), vec2(2.0), vec2(1.0, 0.5)), 0.0, 0.0)",
         {0.5f, 0.15625f, 0, 0},
         kExact},
        {"rewritten plain call",
         "vec4(smoothstep(0.5, 0.5, 0.49), smoothstep(0.5, 0.5, 0.5), 0.0, 0.0)",
         {0, 1, 0, 0},
         kExact},
    });
}

TEST(ShaderLibraryGL, GuardedNormalizeAtanPowSqrtLog) {
    RunTable({
        {"normalize zero vec2",
         "vec4(fxNormalize(vec2(zero)), 0.5, 0.5)",
         {0, 0, 0.5f, 0.5f},
         kExact},
        {"normalize zero vec3", "vec4(fxNormalize(vec3(zero)), 0.5)", {0, 0, 1, 0.5f}, kExact},
        {"normalize zero vec4", "fxNormalize(vec4(zero))", {0, 0, 0, 0}, kExact},
        {"normalize vec3",
         "vec4(fxNormalize(vec3(3.0, 0.0, 4.0)), 0.0)",
         {0.6f, 0, 0.8f, 0},
         kExact},
        {"normalize vec2", "vec4(fxNormalize(vec2(0.0, -2.0)), 0.0, 0.0)", {0, -1, 0, 0}, kExact},
        {"atan(0, 0)",
         "vec4(fxAtan(zero, zero), atan(zero, zero), 0.0, 0.0)",
         {0, 0, 0, 0},
         kExact},
        {"atan normal",
         "vec4(fxAtan(1.0, 1.0), fxAtan(1.0, -1.0), fxAtan(1.0), fxAtan(-2.0, zero))",
         {0.78539816f, 2.35619449f, 0.78539816f, -1.57079633f},
         kTranscendental},
        {"pow negative base",
         "vec4(fxPow(-2.0 + zero, 2.0), fxPow(vec3(-1.0, 4.0, zero), vec3(3.0, 0.5, 2.0)))",
         {0, 0, 2, 0},
         kTranscendental},
        {"pow vec2/vec4",
         "vec4(fxPow(vec2(9.0, -9.0), vec2(0.5)), fxPow(vec4(2.0), vec4(3.0)).xy)",
         {3, 0, 8, 8},
         kTranscendental},
        {"sqrt",
         "vec4(fxSqrt(-1.0 + zero), fxSqrt(vec2(-4.0, 9.0)), fxSqrt(vec4(16.0)).x)",
         {0, 0, 3, 4},
         kExact},
        // log(1e-30) = -69.0776, log2(1e-30) = -99.6578: finite instead of -inf.
        {"log(0) finite",
         "vec4(fxLog(zero), fxLog2(zero), fxLog(2.718281828), fxLog2(8.0))",
         {-69.0775528f, -99.6578428f, 1, 3},
         kTranscendental * 10.f},  // relative 1e-4 of ~100
        {"log vec3",
         "vec4(fxLog(vec3(-1.0, 1.0, 1.0)).xy, fxLog2(vec3(zero, 4.0, 1.0)).yz)",
         {-69.0775528f, 0, 2, 0},
         kTranscendental * 10.f},
        {"rewritten plain calls",
         "vec4(sqrt(-1.0 + zero), pow(-3.0, 2.0), normalize(vec3(zero)).z, log(zero) < -60.0 ? 1.0 "
         ": 0.0)",
         {0, 0, 1, 1},
         kTranscendental},
    });
}

TEST(ShaderLibraryGL, ColourHelpers) {
    RunTable(
        {
            {"safePM clamps", "safePM(vec4(2.0, 0.5, -1.0, 0.8))", {0.8f, 0.5f, 0, 0.8f}, kExact},
            {"safePM NaN", "safePM(vec4(zero / zero, 0.5, 0.5, 1.0))", {0, 0, 0, 0}, 0},
            {"safePM +inf", "safePM(vec4(0.5, 1.0 / zero, 0.5, 1.0))", {0, 0, 0, 0}, 0},
            {"safePM -inf alpha", "safePM(vec4(0.2, 0.3, 0.4, -1.0 / zero))", {0, 0, 0, 0}, 0},
            {"safePM valid passes",
             "safePM(vec4(0.1, 0.2, 0.3, 0.5))",
             {0.1f, 0.2f, 0.3f, 0.5f},
             kExact},
            {"hex 0xff7a00", "vec4(hex(0xff7a00), 1.0)", {1, 122.f / 255.f, 0, 1}, kExact},
            {"hex 0x3d5afe",
             "vec4(hex(0x3d5afe), 0.0)",
             {61.f / 255.f, 90.f / 255.f, 254.f / 255.f, 0},
             kExact},
            {"outPM", "outPM(vec3(2.0, 0.5, -1.0), 0.5)", {0.5f, 0.25f, 0, 0.5f}, kExact},
            {"outPM alpha clamped", "outPM(vec3(0.4), 1.5)", {0.4f, 0.4f, 0.4f, 1}, kExact},
            {"over",
             "over(vec4(0.2, 0.1, 0.0, 0.5), vec4(0.4, 0.8, 1.0, 1.0))",
             {0.4f, 0.5f, 0.5f, 1},
             kExact},
            {"luma",
             "vec4(luma(vec3(1.0, 0.0, 0.0)), luma(vec3(0.0, 1.0, 0.0)), luma(vec3(0.0, 0.0, "
             "1.0)), luma(vec3(1.0)))",
             {0.299f, 0.587f, 0.114f, 1},
             kExact},
            {"grad4",
             "vec4(grad4(0.5, vec3(0.0), vec3(1.0, 0.0, 0.0), vec3(0.0, 1.0, 0.0), vec3(0.0, 0.0, "
             "1.0)), 0.0)",
             {0.5f, 0.5f, 0, 0},
             kExact},
            // na = 0.5 + 0.5 * 0.5 = 0.75; col = ((0, 0.5, 0) + (1, 0, 0) * 0.25) / 0.75
            {"hudOver", "testHud()", {1.f / 3.f, 2.f / 3.f, 0, 0.75f}, kExact},
            // resolution (200, 100): aspect 2, one pixel 0.01 in P space
            {"ASPECT PX toP",
             "vec4(ASPECT(), PX(), toP(vec2(0.5, 0.25)))",
             {2, 0.01f, 1, 0.25f},
             kExact},
            {"toUV rot2",
             "vec4(toUV(vec2(1.0, 0.25)), rot2(PI * 0.5) * vec2(1.0, 0.0))",
             {0.5f, 0.25f, 0, 1},
             kTranscendental},
        },
        "vec4 testHud() {\n    vec3 c = vec3(1.0, 0.0, 0.0);\n    float a = 0.5;\n"
        "    hudOver(c, a, vec4(0.0, 0.5, 0.0, 0.5));\n    return vec4(c, a);\n}\n");
}

// A position outside 0..1 reads the nearest edge texel. The corners probed
// with MIRRORED_REPEAT textures: clamped x -1.5 -> texel 0 and 1.75 -> texel 1,
// unclamped -1.5 -> texel 1 and 1.75 -> texel 0 (GL 4.1 table 3.22), so each
// case tells a clamping helper from one that is not.
TEST(ShaderLibraryGL, ClampedReads) {
    auto texels = [](float unit) {
        std::array<Vec4, 4> t;
        for (int k = 0; k < 4; ++k) {
            const float kf = static_cast<float>(k);
            t[static_cast<std::size_t>(k)] = {unit, kf, 10.f + kf, 20.f + kf};
        }
        return t;
    };
    struct Probe {
        const char* p;
        int texel;
    };
    const Probe probes[] = {{"vec2(-1.5, -1.5)", 0},
                            {"vec2(1.75, -1.5)", 1},
                            {"vec2(-1.5, 1.75)", 2},
                            {"vec2(1.75, 1.75)", 3},
                            {"vec2(0.25, 0.75)", 2}};
    std::vector<Case> cases;
    for (const Probe& probe : probes) {
        const float t = static_cast<float>(probe.texel);
        const std::string p = probe.p;
        cases.push_back({"srcPM", "srcPM(" + p + ")", {0, t, 10 + t, 20 + t}, kTexel});
        cases.push_back({"field", "field(" + p + ")", {1, t, 10 + t, 20 + t}, kTexel});
        cases.push_back({"motionAt", "motionAt(" + p + ")", {3, t, 10 + t, 20 + t}, kTexel});
        cases.push_back({"bodyVel, inertiaD",
                         "vec4(bodyVel(" + p + "), inertiaD(" + p + "))",
                         {5, t, 10 + t, 20 + t},
                         kTexel});
    }
    RunTable(cases, "", [&](CaseRunner& runner) {
        runner.BindTexture(kUnitInput, texels(0));
        runner.BindTexture(kUnitMask, texels(1));
        runner.BindTexture(kUnitMotion, texels(3));
        runner.BindTexture(kUnitPhys, texels(5));
    });
}

TEST(ShaderLibraryGL, SourceColourAndMask) {
    // Texel (0,0) transparent; (1,0) straight grey 0.12 at alpha 0.5 (luma 0.12,
    // on the key); (0,1) straight white at 0.5; (1,1) dark grey 0.02, opaque.
    // Centres: (0.25, 0.25), (0.75, 0.25), (0.25, 0.75), (0.75, 0.75).
    const std::array<Vec4, 4> input = {Vec4{0, 0, 0, 0}, Vec4{0.06f, 0.06f, 0.06f, 0.5f},
                                       Vec4{0.5f, 0.5f, 0.5f, 0.5f}, Vec4{0.02f, 0.02f, 0.02f, 1}};
    const std::array<Vec4, 4> tinyAlpha = {Vec4{0.5f, 0.2f, 0.1f, 1e-5f},
                                           Vec4{0.4f, 0.2f, 0.1f, 0.5f},
                                           Vec4{0.5f, 0.2f, 0.1f, 1e-4f}, Vec4{0, 0, 0, 0}};
    const std::string masks =
        "vec4(maskAt(vec2(0.25, 0.25)), maskAt(vec2(0.75, 0.25)), maskAt(vec2(0.25, 0.75)), "
        "maskAt(vec2(0.75, 0.75)))";
    const std::vector<Case> oneCase = {{"maskAt", masks, {0, 0, 0, 0}, 1e-4f}};

    // srcRGB: alpha <= 1e-4 gives black.
    {
        const std::vector<Case> cases = {
            {"srcRGB alpha 1e-5", "vec4(srcRGB(vec2(0.25, 0.25)), 0.0)", {0, 0, 0, 0}, 0},
            {"srcRGB alpha 0.5",
             "vec4(srcRGB(vec2(0.75, 0.25)), 0.0)",
             {0.8f, 0.4f, 0.2f, 0},
             kExact},
            {"srcRGB alpha 1e-4", "vec4(srcRGB(vec2(0.25, 0.75)), 0.0)", {0, 0, 0, 0}, 0},
        };
        RunTable(cases, "", [&](CaseRunner& r) { r.BindTexture(kUnitInput, tinyAlpha); });
    }

    struct Setting {
        const char* name;
        float scope, source, key;
        Vec4 expected;
    };
    // Luma key 0.12: smoothstep(0.08, 0.16, luma) * step(1e-4, alpha); luma
    // 0.12 sits in the middle (0.5), the tolerance covers its float rounding
    // (slope 18.75 per luma unit).
    const Setting settings[] = {
        {"Full Frame: 1 even where transparent", 0.f, 0.f, 0.12f, {1, 1, 1, 1}},
        {"Person, Alpha", 1.f, 0.f, 0.12f, {0, 0.5f, 0.5f, 1}},
        {"Person, Luma Key", 1.f, 1.f, 0.12f, {0, 0.5f, 1, 0}},
        {"Person, Luma Key 0.5", 1.f, 1.f, 0.5f, {0, 0, 1, 0}},
        {"Person, source 2", 1.f, 2.f, 0.12f, {1, 1, 1, 1}},
    };
    CaseRunner runner;
    std::string log;
    ASSERT_TRUE(runner.Build(oneCase, "", &log)) << log;
    runner.BindTexture(kUnitInput, input);
    for (const Setting& s : settings) {
        SCOPED_TRACE(s.name);
        runner.SetFloat("Scope", s.scope);
        runner.SetFloat("Mask_Source", s.source);
        runner.SetFloat("Luma_Key", s.key);
        ExpectCases({{s.name, masks, s.expected, 1e-4f}}, runner.Draw());
    }
}

TEST(ShaderLibraryGL, HashesAndNoiseMatchCpu) {
    std::vector<Case> cases;
    const float h11[] = {0.f, 1.f, 7.5f, -3.25f, 123.456f, 1000.1f};
    for (float p : h11) {
        const float e = Hash11(p);
        cases.push_back({"hash11", "vec4(hash11(" + Glsl(p) + "))", {e, e, e, e}, kHash});
    }
    const std::array<float, 2> h2[] = {
        {0.f, 0.f}, {1.f, 2.f}, {-3.5f, 7.25f}, {57.1f, -12.9f}, {3.7f, 9.1f}};
    for (const auto& p : h2) {
        const std::string arg = "vec2(" + Glsl(p[0]) + ", " + Glsl(p[1]) + ")";
        const float e = Hash21(p[0], p[1]);
        const auto e3 = Hash32(p[0], p[1]);
        cases.push_back({"hash21" + arg, "vec4(hash21(" + arg + "))", {e, e, e, e}, kHash});
        cases.push_back(
            {"hash32" + arg, "vec4(hash32(" + arg + "), 0.0)", {e3[0], e3[1], e3[2], 0}, kHash});
        const auto e2 = Hash22(p[0], p[1]);
        cases.push_back(
            {"hash22" + arg, "vec4(hash22(" + arg + "), 0.0, 0.0)", {e2[0], e2[1], 0, 0}, kHash});
    }
    const std::array<float, 2> vn[] = {
        {0.3f, 0.7f}, {12.34f, -5.67f}, {100.5f, 3.25f}, {-7.9f, 0.05f}};
    for (const auto& p : vn) {
        const std::string arg = "vec2(" + Glsl(p[0]) + ", " + Glsl(p[1]) + ")";
        const float e = Vnoise(p[0], p[1]);
        cases.push_back({"vnoise" + arg, "vec4(vnoise(" + arg + "))", {e, e, e, e}, kHash});
    }
    // snoise and fbm3: the lattice arithmetic is on exact small integers in
    // float, so only the smooth final sums differ by rounding; 1e-4 of a ~1
    // result. (fbm2 is not compared: GLSL lets cos/sin in rot2 be off by up to
    // 2^-11, which its octaves amplify beyond any useful tolerance.)
    const std::array<float, 3> sn[] = {
        {0.3f, 0.7f, 0.1f}, {4.21f, -2.6f, 7.33f}, {-11.4f, 5.05f, 2.2f}, {1.234f, 5.678f, 0.42f}};
    for (const auto& p : sn) {
        const std::string arg = "vec3(" + Glsl(p[0]) + ", " + Glsl(p[1]) + ", " + Glsl(p[2]) + ")";
        const float e = Snoise(p[0], p[1], p[2]);
        cases.push_back({"snoise" + arg, "vec4(snoise(" + arg + "))", {e, e, e, e}, 1e-4f});
        const float f = Fbm3(p[0], p[1], p[2]);
        cases.push_back({"fbm3" + arg, "vec4(fbm3(" + arg + "))", {f, f, f, f}, 1e-4f});
    }
    // Glsl() prints 9 significant digits, so the GPU sees the same float
    // inputs as the CPU.
    RunTable(cases);
}

// The Flow program text the plugin compiles compiles and links on the driver
// with the effect vertex stage and passes glslangValidator; so do the other
// switch settings (generic inertia on, 3D and reveal off without their
// uniforms), with the Flow body and with a small generic one.
TEST(ShaderLibraryGL, AssembledEffectProgramCompiles) {
    kivfx::headless::SharedContext();
    const std::string flowBody(kivfx::shaders::FlowBody());
    // Flow's own parameters: the ones before the framework's first.
    const kivfx::Flow flow;
    std::vector<std::string> flowParams;
    for (std::size_t i = 0; i < flow.ParamCount() && flow.ParamAt(i)->Name() != "Motion_Mode";
         ++i) {
        flowParams.push_back(flow.ParamAt(i)->Name());
    }
    const std::string genericBody =
        "void main() {\n    vec2 uv = i_uv / maxUV;\n    fragColor = safePM(srcPM(uv) * "
        "maskAt(uv));\n}\n";
    struct Variant {
        const char* name;
        std::string text;
    };
    const Variant variants[] = {
        {"flow", flow.EffectFragmentText()},
        {"flow_no3d_noreveal", TestEffect(flowBody, 0, true, flowParams).EffectFragmentText()},
        {"generic_all", TestEffect(genericBody, 1, false).EffectFragmentText()},
        {"generic_none", TestEffect(genericBody, 0, true).EffectFragmentText()},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        std::string log;
        GLuint program = LinkProgram(EffectVertexText(), v.text, &log);
        EXPECT_NE(program, 0u) << log;
        if (program != 0) glDeleteProgram(program);
        ExpectGlslangAccepts(v.text, "frag", v.name);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Every shader file that is a whole stage passes glslangValidator as GLSL
// 4.10 core: the vertex stages as vertex shaders, the passes as fragment
// shaders. The library pieces are no programs of their own; they are checked
// inside the assembled effect program above, and the debris programs' shared
// piece inside each debris program, which is checked as the unit assembles it.
TEST(ShaderLibraryGL, ShaderFilesPassGlslang) {
    const std::set<std::string> pieces = {"GuardedMath", "CommonLibrary", "WrapperMain",
                                          "DebrisPiece"};
    std::set<fs::path> files;
    for (const auto& entry :
         fs::directory_iterator(fs::path(KIVFX_SOURCE_DIR) / "framework" / "shaders")) {
        if (entry.path().extension() == ".glsl" &&
            pieces.count(entry.path().stem().string()) == 0) {
            files.insert(entry.path());
        }
    }
    // The effect vertex stage, wherever it is kept.
    ASSERT_FALSE(SourceFile("EffectVertex.glsl").empty());
    files.insert(SourceFile("EffectVertex.glsl"));
    std::set<std::string> seen;
    for (const fs::path& file : files) {
        const std::string name = file.stem().string();
        SCOPED_TRACE(file.string());
        const bool vertex = name.size() >= 6 && name.compare(name.size() - 6, 6, "Vertex") == 0;
        const bool debris = name.rfind("Debris", 0) == 0;
        seen.insert(name);
        // The drawing's vertex stages need the unit's defines: as it builds
        // them, the footprints once per material row.
        if (name == "DebrisFootprintVertex") {
            for (std::size_t row = 0; row < kivfx::debris::kMaterials.size(); ++row) {
                SCOPED_TRACE("material row " + std::to_string(row));
                ExpectGlslangAccepts(
                    kivfx::debris::FootprintVertexText(kivfx::debris::kMaterials[row]), "vert",
                    name);
            }
            continue;
        }
        if (name == "DebrisTileVertex") {
            ExpectGlslangAccepts(kivfx::debris::PictureVertexText(), "vert", name);
            continue;
        }
        const std::string text =
            debris ? kivfx::debris::ProgramText(ReadText(file)) : ReadText(file);
        ExpectGlslangAccepts(text, vertex ? "vert" : "frag", name);
    }
    // An empty or misdirected listing must not pass as "all accepted".
    for (const char* expected :
         {"PassVertex", "EffectVertex", "Upscale", "MaskPass", "DebrisSimulate", "DebrisDraw"}) {
        EXPECT_EQ(seen.count(expected), 1u) << expected;
    }
}

// The validator run itself rejects what a 4.1 driver would: a type error,
// and a feature of a later version under #version 410.
TEST(ShaderLibraryGL, GlslangCheckRejectsBrokenShaders) {
    const std::string head = "#version 410 core\nout vec4 c;\n";
    const std::pair<const char*, std::string> broken[] = {
        {"type_error", head + "void main() { c = vec3(1.0); }\n"},
        {"binding_needs_420",
         head + "layout(binding = 0) uniform sampler2D s;\nvoid main() { c = texture(s, "
                "vec2(0.5)); }\n"},
        {"later_version", "#version 450 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n"},
    };
    for (const auto& [name, text] : broken) {
        EXPECT_NE(GlslangProblems(text, "frag", name), "") << name;
    }
    EXPECT_EQ(GlslangProblems(head + "void main() { c = vec4(1.0); }\n", "frag", "fine"), "");
}

Vec4 Constant(float r, float g, float b, float a) {
    return Vec4{r, g, b, a};
}
std::array<Vec4, 4> Fill(const Vec4& v) {
    return {v, v, v, v};
}

// The assembled Flow program drawn on a tiny 16 x 16 target with every field
// bound: the wrapper, the body and the
// library working together.
TEST(ShaderLibraryGL, FlowProgramEdgeCases) {
    constexpr int kSize = 16;
    CaseRunner runner;
    std::string log;
    ASSERT_TRUE(runner.BuildText(kivfx::Flow().EffectFragmentText(), kSize, kSize, &log)) << log;
    // Parameter defaults (Scope "Person" for Flow).
    const std::pair<const char*, float> defaults[] = {
        {"Palette", 0.f},        {"Density", 62.f},    {"Line_Width", 0.06f}, {"Turbulence", 0.3f},
        {"Follow_Image", 0.12f}, {"Flow_Speed", 0.6f}, {"Dash", 0.45f},       {"Glow", 0.35f},
        {"Body_Show", 0.f},      {"Motion_Mode", 0.f}, {"Motion", 1.f},       {"Studio_3D", 0.f},
        {"Inertia", 1.f},        {"Scope", 1.f},       {"Mask_Source", 0.f},  {"Luma_Key", 0.12f},
        {"fxInertiaPre", 0.f},   {"time", 1.5f}};
    for (const auto& [name, value] : defaults) runner.SetFloat(name, value);
    runner.SetVec2("resolution", static_cast<float>(kSize), static_cast<float>(kSize));
    runner.BindTexture(kUnitMask, Fill(Constant(1, 1, 1, 0.5f)));
    runner.BindTexture(kUnitMotion, Fill(Constant(0, 0, 0, 0)));
    runner.BindTexture(kUnitPhys, Fill(Constant(0, 0, 0, 0)));
    runner.BindTexture(kUnitReveal, Fill(Constant(0, 0, 0, 0)));

    auto expectValidPremultiplied = [](const std::vector<Vec4>& pixels) {
        for (const Vec4& p : pixels) {
            bool ok = std::isfinite(p[3]) && p[3] >= 0.f && p[3] <= 1.f;
            for (int c = 0; c < 3; ++c)
                ok = ok && std::isfinite(p[c]) && p[c] >= 0.f && p[c] <= p[3] + 1e-6f;
            ASSERT_TRUE(ok) << "not a valid premultiplied colour: " << Show(p);
        }
    };

    {
        SCOPED_TRACE("Person, input alpha 0 everywhere: fully transparent");
        runner.BindTexture(kUnitInput, Fill(Constant(0, 0, 0, 0)));
        for (const Vec4& p : runner.Draw()) ASSERT_EQ(p, Constant(0, 0, 0, 0)) << Show(p);
    }
    {
        SCOPED_TRACE("Full Frame, opaque input: valid premultiplied strands");
        runner.BindTexture(kUnitInput, Fill(Constant(0.5f, 0.5f, 0.5f, 1)));
        runner.SetFloat("Scope", 0.f);
        const std::vector<Vec4> pixels = runner.Draw();
        expectValidPremultiplied(pixels);
        float maxAlpha = 0.f;
        for (const Vec4& p : pixels) maxAlpha = std::fmax(maxAlpha, p[3]);
        EXPECT_GT(maxAlpha, 0.1f) << "no strand anywhere on a 16 x 16 frame";
    }
    {
        SCOPED_TRACE("Body_Show 1, opaque input: the picture at 60 %, opaque");
        runner.SetFloat("Body_Show", 1.f);
        runner.SetFloat("Glow", 0.f);
        runner.SetFloat("Line_Width", 0.f);
        runner.SetFloat("Dash", 1.f);  // dash threshold 0.85 +- 0.06 leaves few strands
        const std::vector<Vec4> pixels = runner.Draw();
        expectValidPremultiplied(pixels);
        int plain = 0;  // pixels without a strand: exactly the grey 0.5 at 60 %
        for (const Vec4& p : pixels) {
            ASSERT_NEAR(p[3], 1.f, 1e-6f) << Show(p);
            if (std::fabs(p[0] - 0.3f) < 1e-6f && std::fabs(p[1] - 0.3f) < 1e-6f &&
                std::fabs(p[2] - 0.3f) < 1e-6f)
                ++plain;
        }
        EXPECT_GT(plain, kSize * kSize / 4);
        runner.SetFloat("Body_Show", 0.f);
    }
    {
        SCOPED_TRACE("3D on, reveal Motion 1 on a still picture: the output is the input");
        const Vec4 input = Constant(0.3f, 0.2f, 0.1f, 0.5f);
        runner.BindTexture(kUnitInput, Fill(input));
        runner.SetFloat("Studio_3D", 1.f);
        runner.SetFloat("Motion_Mode", 1.f);
        runner.SetFloat("Motion", 1.f);
        for (const Vec4& p : runner.Draw()) {
            for (std::size_t c = 0; c < 4; ++c) ASSERT_NEAR(p[c], input[c], kExact) << Show(p);
        }
    }
}

// The generic inertia step of the wrapper main with a
// constant displacement field, so the 9-tap low-pass returns it unchanged. The
// body (after Configure's edit, i_uv reads fxUV) writes 100 x (fxUV - fxUV0).
TEST(ShaderLibraryGL, GenericInertiaWrapper) {
    const std::string body =
        "void main() {\n    fragColor = vec4((i_uv - fxUV0) * 100.0, 0.0, 1.0);\n}\n";
    const TestEffect effect(body, 0, true);
    ASSERT_TRUE(effect.GenericInertia());
    CaseRunner runner;
    std::string log;
    ASSERT_TRUE(runner.BuildText(effect.EffectFragmentText(), 2, 2, &log)) << log;
    runner.SetVec2("resolution", 2.f, 2.f);
    struct Row {
        const char* name;
        float inertia, maxU, pre;
        std::array<float, 2> phys, field;  // ba of physField, rg of inertiaField
        std::array<float, 2> expected;     // 100 x (fxUV - i_uv)
    };
    const Row rows[] = {
        {"0.1 uv is limited to 0.02", 1.f, 1.f, 0.f, {0.1f, 0.f}, {0.f, 0.f}, {-2.f, 0.f}},
        {"direction kept", 1.f, 1.f, 0.f, {0.f, -0.1f}, {0.f, 0.f}, {0.f, 2.f}},
        {"0.001 uv is ignored", 1.f, 1.f, 0.f, {0.001f, 0.f}, {0.f, 0.f}, {0.f, 0.f}},
        {"0.005 uv applied in full", 1.f, 1.f, 0.f, {0.003f, 0.004f}, {0.f, 0.f}, {-0.3f, -0.4f}},
        {"Inertia 0: fxUV = i_uv", 0.f, 1.f, 0.f, {0.1f, 0.f}, {0.f, 0.f}, {0.f, 0.f}},
        {"times Inertia and maxUV", 2.f, 0.5f, 0.f, {0.1f, 0.f}, {0.f, 0.f}, {-2.f, 0.f}},
        {"pre-filtered field", 1.f, 1.f, 1.f, {0.f, 0.f}, {0.1f, 0.f}, {-2.f, 0.f}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        runner.SetFloat("Inertia", r.inertia);
        runner.SetVec2("maxUV", r.maxU, 1.f);
        runner.SetFloat("fxInertiaPre", r.pre);
        runner.BindTexture(kUnitPhys, Fill(Constant(0, 0, r.phys[0], r.phys[1])));
        runner.BindTexture(kUnitInertia, Fill(Constant(r.field[0], r.field[1], 0, 0)));
        // 1e-4: fxUV - i_uv loses ~6e-8 to rounding at i_uv ~0.5, scaled by 100.
        for (const Vec4& p : runner.Draw()) {
            EXPECT_NEAR(p[0], r.expected[0], 1e-4f) << Show(p);
            EXPECT_NEAR(p[1], r.expected[1], 1e-4f) << Show(p);
        }
    }
    // A zero-width announcement behaves as a one-pixel-wide one: the taps'
    // aspect correction stays finite. A displacement that grows across the
    // picture makes every tap's position count.
    runner.SetFloat("Inertia", 1.f);
    runner.SetVec2("maxUV", 1.f, 1.f);
    runner.SetFloat("fxInertiaPre", 0.f);
    const Vec4 still = Constant(0, 0, 0, 0), moving = Constant(0, 0, 0.03f, 0.01f);
    runner.BindTexture(kUnitPhys, {still, moving, still, moving});
    runner.SetVec2("resolution", 1.f, 2.f);
    const auto narrow = runner.Draw();
    runner.SetVec2("resolution", 0.f, 2.f);
    const auto zero = runner.Draw();
    ASSERT_EQ(narrow.size(), zero.size());
    for (std::size_t i = 0; i < zero.size(); ++i) {
        EXPECT_TRUE(std::isfinite(zero[i][0]) && std::isfinite(zero[i][1])) << Show(zero[i]);
        EXPECT_EQ(zero[i][0], narrow[i][0]) << Show(zero[i]) << " vs " << Show(narrow[i]);
        EXPECT_EQ(zero[i][1], narrow[i][1]) << Show(zero[i]) << " vs " << Show(narrow[i]);
    }
}

// The flow text keeps the contract Configure relies on.
TEST(ShaderLibraryGL, FlowBodyContract) {
    const std::string body = ReadText(SourceFile("FlowBody.glsl"));
    EXPECT_NE(body.find("void main()"), std::string::npos);
    EXPECT_NE(body.find("i_uv"), std::string::npos);
    EXPECT_NE(body.find("bodyVel"), std::string::npos);  // switches generic inertia off
    for (std::string_view piece : {kivfx::shaders::GuardedMath(), kivfx::shaders::CommonLibrary(),
                                   kivfx::shaders::WrapperMain()}) {
        ASSERT_FALSE(piece.empty());
        EXPECT_EQ(piece.front(), '\n');  // pieces begin with a line break of their own
        EXPECT_EQ(piece.find("#version"), std::string_view::npos);
    }
}

TEST(ShaderLibraryGL, PassVertexAndUpscaleLink) {
    kivfx::headless::SharedContext();
    std::string log;
    GLuint program =
        LinkProgram(Str(kivfx::shaders::PassVertex()), Str(kivfx::shaders::Upscale()), &log);
    EXPECT_NE(program, 0u) << log;
    if (program != 0) glDeleteProgram(program);
}

}  // namespace
