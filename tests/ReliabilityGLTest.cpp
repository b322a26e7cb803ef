// What real hosts do to a plugin, and what must hold afterwards: the GL state
// as the host left it after every call, every GL object gone after
// de-instantiation, a defined answer and a valid picture for every kind of bad
// host input.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "effects/flow/Flow.h"
#include "ffgl/Dispatch.h"
#include "ffgl/GLResources.h"
#include "ffgl/Log.h"
#include "framework/FXBase.h"
#include "framework/SharedTargets.h"
#include "headless/EglContext.h"
#include "headless/PluginLoader.h"
#include "tests/EffectInspection.h"
#include "tests/HostHarness.h"
#include "tests/TestSupport.h"

namespace kivfx {

namespace {

using test::Effect;
using test::HostHarness;
using test::InProcess;
using test::NonFiniteTexel;
using test::Performer;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The output of the GL tests here: small, with an input whose allocation is
// padded as hosts pad (to 64) so that maxUV is not 1. A frame's cost on
// llvmpipe is mostly the 480-texel-wide field grid, whose height follows the
// announced aspect: wide, short viewports keep the suite fast (96 x 12 gives
// 60 rows; the life-cycle tests use 128 x 4, the 16-row minimum).
constexpr int kWidth = 96, kHeight = 12;
constexpr int kPadded = 128, kPaddedHeight = 64;
constexpr int kFastWidth = 128, kFastHeight = 4, kFastPadded = 192;

class ReliabilityGLTest : public ::testing::Test {
protected:
    void SetUp() override { headless::SharedContext().MakeCurrent(); }
};

// --- State hygiene ---------------------------------------------------------

// Parameter settings by name, so rows survive parameters being added.
struct Setting {
    const char* param;
    float value;
};
struct Variant {
    const char* name;
    std::vector<Setting> settings;
};

TEST_F(ReliabilityGLTest, StateHygieneMatrixThroughThePluginFile) {
    std::string error;
    auto library = headless::PluginLibrary::Open(test::PluginPath(), &error);
    ASSERT_NE(library, nullptr) << error;
    HostHarness host([&](auto code, auto in, auto id) { return library->Call(code, in, id); },
                     kWidth, kHeight);

    // Each feature gets its own instance and runs the whole product of the
    // other axes. New features join as rows here.
    const std::vector<Variant> features = {
        {"plain", {}},
        {"motion reveal", {{"Motion_Mode", 1}, {"Motion", 1}}},
        {"Studio_3D", {{"Studio_3D", 1}}},
    };
    const std::vector<std::vector<Variant>> axes = {
        {{"alpha mask", {{"Mask_Source", 0}}}, {"luma key", {{"Mask_Source", 1}}}},
        {{"person", {{"Scope", 1}}}, {"full frame", {{"Scope", 0}}}},
        {{"Auto", {{"Render_Scale", 0}}},
         {"Full", {{"Render_Scale", 1}}},
         {"75%", {{"Render_Scale", 2}}},
         {"50%", {{"Render_Scale", 3}}}},
    };
    // The second frame runs the temporal passes with a history to read.
    constexpr int kFramesPerCell = 2;

    int frame = 0;
    for (const Variant& feature : features) {
        host.SetInput(kWidth, kHeight, kPadded, kPaddedHeight, Performer(frame, kWidth, kHeight));
        ffgl::FFInstanceID id = host.Instantiate(kWidth, kHeight);
        ASSERT_NE(id, nullptr) << feature.name;
        auto apply = [&](const Variant& variant) {
            for (const Setting& s : variant.settings) {
                const std::uint32_t index = host.ParamIndex(s.param);
                ASSERT_NE(index, ffgl::kFail) << s.param;
                EXPECT_EQ(host.SetParam(id, index, s.value), ffgl::kSuccess) << s.param;
            }
        };
        apply(feature);
        std::vector<std::size_t> level(axes.size(), 0);
        for (bool more = true; more;) {
            std::string cell = feature.name;
            for (std::size_t a = 0; a < axes.size(); ++a) {
                apply(axes[a][level[a]]);
                cell += std::string(" / ") + axes[a][level[a]].name;
            }
            SCOPED_TRACE(cell);
            for (int f = 0; f < kFramesPerCell; ++f, ++frame) {
                host.SetInput(kWidth, kHeight, kPadded, kPaddedHeight,
                              Performer(frame, kWidth, kHeight));
                host.SetTime(id, frame / 60.0);
                ASSERT_EQ(host.Process(id), ffgl::kSuccess);
                ASSERT_EQ(host.CheckOutput(), "");
            }
            ASSERT_EQ(host.Deviations(), std::vector<std::string>{});
            // The next combination, last axis fastest.
            more = false;
            for (std::size_t a = axes.size(); a-- > 0;) {
                if (++level[a] < axes[a].size()) {
                    more = true;
                    break;
                }
                level[a] = 0;
            }
        }
        EXPECT_EQ(host.Deinstantiate(id), ffgl::kSuccess);
    }
    EXPECT_EQ(host.Deviations(), std::vector<std::string>{});
}

// --- Life cycle ------------------------------------------------------------

TEST_F(ReliabilityGLTest, LifecycleLeavesNoObjectsInProcess) {
    HostHarness host(InProcess, kFastWidth, kFastHeight);
    host.SetInput(kFastWidth, kFastHeight, kFastPadded, kPaddedHeight,
                  Performer(0, kFastWidth, kFastHeight));
    const std::uint32_t renderScale = host.ParamIndex("Render_Scale");
    const std::uint32_t motionMode = host.ParamIndex("Motion_Mode");
    const int objectsBefore = ffgl::LiveGLObjects();
    const std::size_t instancesBefore = ffgl::LiveInstanceCount();
    const std::size_t sharedBefore = SharedTargetCount();

    // A cycle makes every kind of object a frame can make (field targets,
    // stabiliser and reveal pairs, a shared scaled target) and frees them.
    auto frames = [&](ffgl::FFInstanceID id, int count, int seed) {
        host.SetParam(id, renderScale, static_cast<float>(seed % 4));
        host.SetParam(id, motionMode, static_cast<float>(seed % 2));
        for (int f = 0; f < count; ++f) {
            host.SetTime(id, seed + f / 60.0);
            ASSERT_EQ(host.Process(id), ffgl::kSuccess);
        }
    };
    const int cycles = test::Scaled(200);
    // The driver's caches and pools settle over the first few dozen cycles
    // (about 3.5 MiB, the same after 200 cycles as after 400).
    const int warmUp = std::min(50, cycles / 4);
    long residentAfterWarmUp = 0;
    int peakObjects = objectsBefore;
    for (int c = 0; c < cycles; ++c) {
        if (c == warmUp) residentAfterWarmUp = test::ResidentBytes();
        ffgl::FFInstanceID a = host.Instantiate(kFastWidth, kFastHeight);
        ASSERT_NE(a, nullptr);
        switch (c % 4) {
            case 0:  // de-instantiated without any frame
                break;
            case 1:
                frames(a, 2, c);
                break;
            case 2: {  // interleaved with a second instance, freed first
                ffgl::FFInstanceID b = host.Instantiate(kFastWidth, kFastHeight);
                ASSERT_NE(b, nullptr);
                frames(a, 1, c);
                frames(b, 1, c + 1);
                frames(a, 1, c + 2);
                peakObjects = std::max(peakObjects, ffgl::LiveGLObjects());
                EXPECT_EQ(host.Deinstantiate(a), ffgl::kSuccess);
                frames(b, 1, c + 3);
                a = b;
                break;
            }
            case 3:  // a new size after the first frames
                frames(a, 1, c);
                host.Resize(a, kFastWidth / 2, kFastHeight);
                frames(a, 1, c + 1);
                break;
        }
        peakObjects = std::max(peakObjects, ffgl::LiveGLObjects());
        EXPECT_EQ(host.Deinstantiate(a), ffgl::kSuccess);
        ASSERT_EQ(ffgl::LiveGLObjects(), objectsBefore) << "cycle " << c;
        ASSERT_EQ(ffgl::LiveInstanceCount(), instancesBefore) << "cycle " << c;
        ASSERT_EQ(SharedTargetCount(), sharedBefore) << "cycle " << c;
    }
    const long residentAfter = test::ResidentBytes();
    EXPECT_EQ(host.Deviations(), std::vector<std::string>{});
    // Flat within 8 MiB over the cycles after the warm-up. One field target
    // (480 x 16 RGBA16F, 60 KiB) leaked per cycle would add 9 MiB over 150
    // cycles; objects are also counted exactly above, and the sanitizer build
    // looks for leaks of our own memory.
    if (test::kResidentMemoryIsMeaningful) {
        EXPECT_LT(residentAfter - residentAfterWarmUp, 8L << 20);
    }
    std::printf(
        "[ figures  ] %d cycles, %ld calls, peak %d live GL objects, resident %.1f -> %.1f "
        "MiB\n",
        cycles, host.Calls(), peakObjects, test::MiB(residentAfterWarmUp),
        test::MiB(residentAfter));
}

TEST_F(ReliabilityGLTest, LifecycleLeavesNoNamesThroughThePluginFile) {
    const test::GlNames before = test::LiveGlNames();
    {
        std::string error;
        auto library = headless::PluginLibrary::Open(test::PluginPath(), &error);
        ASSERT_NE(library, nullptr) << error;
        HostHarness host([&](auto code, auto in, auto id) { return library->Call(code, in, id); },
                         kFastWidth, kFastHeight);
        host.SetInput(kFastWidth, kFastHeight, kFastPadded, kPaddedHeight,
                      Performer(0, kFastWidth, kFastHeight));
        const test::GlNames withHost = test::LiveGlNames();
        const std::uint32_t renderScale = host.ParamIndex("Render_Scale");

        const int cycles = test::Scaled(30);
        for (int c = 0; c < cycles; ++c) {
            ffgl::FFInstanceID a = host.Instantiate(kFastWidth, kFastHeight);
            ffgl::FFInstanceID b = host.Instantiate(kFastWidth / 2, kFastHeight);
            ASSERT_TRUE(a != nullptr && b != nullptr);
            for (int f = 0; f < c % 3; ++f) {
                for (ffgl::FFInstanceID id : {a, b}) {
                    host.SetParam(id, renderScale, static_cast<float>((c + f) % 4));
                    host.SetTime(id, f / 30.0);
                    ASSERT_EQ(host.Process(id), ffgl::kSuccess);
                }
            }
            // Out of order: the second instance goes first.
            EXPECT_EQ(host.Deinstantiate(b), ffgl::kSuccess);
            EXPECT_EQ(host.Deinstantiate(a), ffgl::kSuccess);
            ASSERT_EQ(test::CompareGlNames(withHost, test::LiveGlNames()),
                      std::vector<std::string>{})
                << "cycle " << c;
        }

        // A host that deinitialises with an instance still alive: the
        // instance stays usable until the host de-instantiates it.
        ffgl::FFInstanceID late = host.Instantiate(kFastWidth, kFastHeight);
        ASSERT_NE(late, nullptr);
        EXPECT_EQ(host.Call(ffgl::kDeinitialise, test::U(0), nullptr).UIntValue, ffgl::kSuccess);
        EXPECT_EQ(host.Process(late), ffgl::kSuccess);
        EXPECT_EQ(host.Deinstantiate(late), ffgl::kSuccess);
        EXPECT_EQ(host.Call(ffgl::kInitialiseV2, test::U(0), nullptr).UIntValue, ffgl::kSuccess);
        EXPECT_EQ(test::CompareGlNames(withHost, test::LiveGlNames()), std::vector<std::string>{});
        EXPECT_EQ(host.Deviations(), std::vector<std::string>{});
    }
    EXPECT_EQ(test::CompareGlNames(before, test::LiveGlNames()), std::vector<std::string>{});
}

// An effect whose body does not compile.
class BrokenBody : public FXBase {
public:
    BrokenBody() { Configure("void main() { fragColor = undefinedThing; }\n", 0, 0, 0); }
};

// A Flow whose initialisation hook fails after its pass programs exist.
class FailingHook : public Flow {
protected:
    std::uint32_t InitGL(const ffgl::FFGLViewportStruct& viewport) override {
        Flow::InitGL(viewport);
        return ffgl::kFail;
    }
};

// What the host's log function received, one entry per call.
std::vector<std::string> g_hostLog;
void FFGL_CALL CollectHostLog(const char* message) {
    g_hostLog.emplace_back(message);
}

TEST_F(ReliabilityGLTest, FailedInitialisationLeavesNothingBehind) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<ffgl::Plugin>()> make;
        // The report's start and a word of the driver's log, or null when
        // nothing is reported.
        const char* reported;
        const char* logWord;
    };
    const std::vector<Case> cases = {
        {"effect body does not compile", [] { return std::make_unique<BrokenBody>(); },
         "Fragment Shader error: ", "undefinedThing"},
        {"initialisation hook fails", [] { return std::make_unique<FailingHook>(); }, nullptr,
         nullptr},
    };
    ffgl::SetHostLogCallback(CollectHostLog);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int objectsBefore = ffgl::LiveGLObjects();
        const test::GlNames namesBefore = test::LiveGlNames();
        const headless::GlState stateBefore = headless::CaptureGlState();
        std::unique_ptr<ffgl::Plugin> plugin = c.make();
        const ffgl::FFGLViewportStruct viewport{0, 0, kWidth, kHeight};
        g_hostLog.clear();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const std::uint32_t result = plugin->InstantiateGL(viewport);
        const std::string errors = testing::internal::GetCapturedStderr();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, ffgl::kFail);
        // Standard output is the host's data: errors never go there.
        EXPECT_EQ(printed, "");
        if (c.reported != nullptr) {
            // One report, to the host's log and once to standard error.
            EXPECT_EQ(g_hostLog.size(), 1u);
            const std::string entry = g_hostLog.empty() ? "(nothing)" : g_hostLog.front();
            EXPECT_EQ(entry.rfind(c.reported, 0), 0u) << entry;
            EXPECT_NE(entry.find(c.logWord), std::string::npos) << entry;
            EXPECT_EQ(errors.find(entry), errors.rfind(entry)) << errors;
            EXPECT_NE(errors.find(entry + "\n"), std::string::npos) << errors;
        } else {
            EXPECT_EQ(g_hostLog, std::vector<std::string>{});
        }
        EXPECT_FALSE(plugin->GLReady());
        EXPECT_EQ(plugin->DeinstantiateGL(), ffgl::kFail);  // nothing left to undo
        EXPECT_EQ(ffgl::LiveGLObjects(), objectsBefore);
        EXPECT_EQ(test::CompareGlNames(namesBefore, test::LiveGlNames()),
                  std::vector<std::string>{});
        EXPECT_EQ(headless::CompareGlState(stateBefore, headless::CaptureGlState()),
                  std::vector<std::string>{});
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    ffgl::SetHostLogCallback(nullptr);
}

TEST_F(ReliabilityGLTest, TargetsThatCannotBeMadeFailCleanly) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    const int objectsBefore = ffgl::LiveGLObjects();
    const std::size_t sharedBefore = SharedTargetCount();
    const headless::GlState stateBefore = headless::CaptureGlState();

    ffgl::RenderTarget target;
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{
             {maxSize + 1, 16}, {16, maxSize + 1}, {0, 16}, {16, -3}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        EXPECT_FALSE(target.Create(w, h, GL_RGBA8));
        EXPECT_FALSE(target.Exists());
        SharedTargetSlot slot;
        EXPECT_FALSE(AcquireSharedTarget(slot, w, h));
        EXPECT_TRUE(slot.Empty());
    }
    EXPECT_EQ(ffgl::LiveGLObjects(), objectsBefore);
    EXPECT_EQ(SharedTargetCount(), sharedBefore);
    EXPECT_EQ(headless::CompareGlState(stateBefore, headless::CaptureGlState()),
              std::vector<std::string>{});
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// --- Bad host input --------------------------------------------------------

enum class Expect {
    Frame,  // FF_SUCCESS and a valid picture
    Fail,   // FF_FAIL and the host framebuffer untouched
    Either  // one of the two
};

struct BadInputFixture {
    HostHarness& host;
    ffgl::FFInstanceID id;
    std::uint32_t renderScale;
    double clock = 10.0;

    std::uint32_t Frame() { return Frame(id); }
    std::uint32_t Frame(ffgl::FFInstanceID instance) {
        clock += 1.0 / 60.0;
        host.SetTime(instance, clock);
        return host.Process(instance);
    }
    // A frame of the host announcing and drawing at w x h.
    std::uint32_t AtViewport(std::uint32_t w, std::uint32_t h, float scale) {
        host.Resize(id, w, h);
        host.SetViewport(static_cast<int>(w), static_cast<int>(h));
        host.SetParam(id, renderScale, scale);
        return Frame();
    }
    std::uint32_t WithTexture(const std::function<void(ffgl::FFGLTextureStruct&)>& spoil) {
        ffgl::FFGLTextureStruct texture = host.Input();
        spoil(texture);
        ffgl::FFGLTextureStruct* inputs[1] = {&texture};
        return host.Process(id, ffgl::ProcessOpenGLStruct{1, inputs, host.Fbo()});
    }
    std::uint32_t AfterTimes(const std::vector<double>& times) {
        std::uint32_t result = ffgl::kFail;
        for (double t : times) {
            host.SetTime(id, t);
            result = host.Process(id);
        }
        return result;
    }
};

struct BadInputRow {
    std::string what;
    std::function<std::uint32_t(BadInputFixture&)> act;  // the result the row judges
    Expect expect;
    std::function<void(BadInputFixture&)> check = nullptr;  // extra checks afterwards
};

std::string Shown(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

void ExpectInterval(BadInputFixture& f, float seconds) {
    EXPECT_FLOAT_EQ(Effect(f.id).FrameInterval(), seconds);
}

std::vector<BadInputRow> BadInputRows() {
    std::vector<BadInputRow> rows = {
        // Host time.
        {"first host time -6.27744e66",
         [](BadInputFixture& f) { return f.AfterTimes({-6.27744e66}); }, Expect::Frame,
         [](BadInputFixture& f) { ExpectInterval(f, 1.0f / 60.0f); }},
        {"host time NaN",
         [](BadInputFixture& f) {
             return f.AfterTimes({kNaN, kNaN});
         },
         Expect::Frame},
        {"host time +inf", [](BadInputFixture& f) { return f.AfterTimes({kInf}); }, Expect::Frame},
        {"host time -inf", [](BadInputFixture& f) { return f.AfterTimes({-kInf}); }, Expect::Frame},
        {"host time going backwards",
         [](BadInputFixture& f) {
             return f.AfterTimes({20.0, 19.0});
         },
         Expect::Frame, [](BadInputFixture& f) { ExpectInterval(f, 1.0f / 60.0f); }},
        {"host time standing still",
         [](BadInputFixture& f) {
             return f.AfterTimes({21.0, 21.0, 21.0});
         },
         Expect::Frame, [](BadInputFixture& f) { ExpectInterval(f, 1.0f / 60.0f); }},
        {"host time jumping an hour",
         [](BadInputFixture& f) {
             return f.AfterTimes({22.0, 3622.0});
         },
         Expect::Frame, [](BadInputFixture& f) { ExpectInterval(f, 1.0f / 15.0f); }},
        {"huge negative time after normal ones",
         [](BadInputFixture& f) {
             return f.AfterTimes({23.0, -6.27744e66, 23.1});
         },
         Expect::Frame},

        // The input texture.
        {"Width larger than HardwareWidth",
         [](BadInputFixture& f) {
             return f.WithTexture([](auto& t) { t.Width = t.HardwareWidth + 50; });
         },
         Expect::Frame},
        {"Height larger than HardwareHeight",
         [](BadInputFixture& f) {
             return f.WithTexture([](auto& t) { t.Height = t.HardwareHeight * 3; });
         },
         Expect::Frame},
        {"hardware size 0",
         [](BadInputFixture& f) {
             return f.WithTexture([](auto& t) { t.HardwareWidth = t.HardwareHeight = 0; });
         },
         Expect::Frame},
        {"sizes of 2^32 - 1",
         [](BadInputFixture& f) {
             return f.WithTexture([](auto& t) {
                 t.Width = t.Height = t.HardwareWidth = t.HardwareHeight = 0xFFFFFFFFu;
             });
         },
         Expect::Frame},
        {"texture handle 0",
         [](BadInputFixture& f) { return f.WithTexture([](auto& t) { t.Handle = 0; }); },
         Expect::Fail},
        {"handle of no object",
         [](BadInputFixture& f) { return f.WithTexture([](auto& t) { t.Handle = 987654u; }); },
         Expect::Fail},
        {"handle of a 3D texture",
         [](BadInputFixture& f) {
             GLuint texture = 0;
             glGenTextures(1, &texture);
             glBindTexture(GL_TEXTURE_3D, texture);
             glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, 4, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                          nullptr);
             glBindTexture(GL_TEXTURE_3D, 0);
             const std::uint32_t r = f.WithTexture([&](auto& t) { t.Handle = texture; });
             glDeleteTextures(1, &texture);
             return r;
         },
         Expect::Fail},
        {"handle of a deleted texture",
         [](BadInputFixture& f) {
             GLuint texture = 0;
             glGenTextures(1, &texture);
             glBindTexture(GL_TEXTURE_2D, texture);
             glBindTexture(GL_TEXTURE_2D, 0);
             glDeleteTextures(1, &texture);
             return f.WithTexture([&](auto& t) { t.Handle = texture; });
         },
         Expect::Fail},
        {"null input array",
         [](BadInputFixture& f) {
             return f.host.Process(f.id, ffgl::ProcessOpenGLStruct{1, nullptr, f.host.Fbo()});
         },
         Expect::Fail},
        {"null first input",
         [](BadInputFixture& f) {
             ffgl::FFGLTextureStruct* inputs[1] = {nullptr};
             return f.host.Process(f.id, ffgl::ProcessOpenGLStruct{1, inputs, f.host.Fbo()});
         },
         Expect::Fail},
        {"no inputs",
         [](BadInputFixture& f) {
             ffgl::FFGLTextureStruct* inputs[1] = {&f.host.Input()};
             return f.host.Process(f.id, ffgl::ProcessOpenGLStruct{0, inputs, f.host.Fbo()});
         },
         Expect::Fail},
        {"null frame description",
         [](BadInputFixture& f) {
             return f.host.Call(ffgl::kProcessOpenGL, test::P(nullptr), f.id).UIntValue;
         },
         Expect::Fail},
        {"empty picture",
         [](BadInputFixture& f) { return f.WithTexture([](auto& t) { t.Height = 0; }); },
         Expect::Fail},
        // Calls in the wrong order or with bad instances.
        {"process before any instance", [](BadInputFixture& f) { return f.host.Process(nullptr); },
         Expect::Fail},
        {"process with an ID never handed out",
         [](BadInputFixture& f) {
             int notAnInstance = 0;
             return f.host.Process(&notAnInstance);
         },
         Expect::Fail},
        {"de-instantiate twice",
         [](BadInputFixture& f) {
             ffgl::FFInstanceID other = f.host.Instantiate(kWidth, kHeight);
             EXPECT_NE(other, nullptr);
             EXPECT_EQ(f.host.Deinstantiate(other), ffgl::kSuccess);
             return f.host.Deinstantiate(other);
         },
         Expect::Fail},
        {"stale instance ID",
         [](BadInputFixture& f) {
             ffgl::FFInstanceID other = f.host.Instantiate(kWidth, kHeight);
             EXPECT_NE(other, nullptr);
             EXPECT_EQ(f.Frame(other), ffgl::kSuccess);
             EXPECT_EQ(f.host.Deinstantiate(other), ffgl::kSuccess);
             EXPECT_EQ(f.host.SetParam(other, 0, 1.0f), ffgl::kFail);
             EXPECT_EQ(f.host.SetTime(other, 1.0), ffgl::kFail);
             f.host.FillSentinel();
             return f.Frame(other);
         },
         Expect::Fail},
        {"deinitialise with a live instance",
         [](BadInputFixture& f) {
             EXPECT_EQ(f.host.Call(ffgl::kDeinitialise, test::U(0), nullptr).UIntValue,
                       ffgl::kSuccess);
             const std::uint32_t r = f.Frame();
             EXPECT_EQ(f.host.Call(ffgl::kInitialiseV2, test::U(0), nullptr).UIntValue,
                       ffgl::kSuccess);
             return r;
         },
         Expect::Frame},
        {"instantiate without a viewport",
         [](BadInputFixture& f) {
             return f.host.Call(ffgl::kInstantiateGL, test::P(nullptr), nullptr).UIntValue;
         },
         Expect::Fail},
        {"null time, beat and viewport pointers",
         [](BadInputFixture& f) {
             for (std::uint32_t code : {ffgl::kSetTime, ffgl::kSetBeatInfo, ffgl::kResize,
                                        ffgl::kSetParameter, ffgl::kGetParameterEvents}) {
                 EXPECT_EQ(f.host.Call(code, test::P(nullptr), f.id).UIntValue, ffgl::kFail)
                     << code;
             }
             return f.Frame();
         },
         Expect::Frame},
    };

    // A float input carrying what no 8-bit input can, with and without the
    // motion reveal, which mixes the input itself back into the output.
    for (float reveal : {0.0f, 1.0f}) {
        rows.push_back(
            {std::string("NaN, inf and colour above alpha in a float input, motion reveal ") +
                 (reveal > 0.0f ? "on" : "off"),
             [reveal](BadInputFixture& f) {
                 f.host.SetParam(f.id, f.host.ParamIndex("Motion_Mode"), reveal);
                 f.host.SetInput(
                     kWidth, kHeight, kPadded, kPaddedHeight,
                     [](int x, int y) -> std::array<float, 4> {
                         switch ((x + y) % 4) {
                             case 0:
                                 return {kNaN, 0.5f, 0.5f, 1.0f};
                             case 1:
                                 return {kInf, kInf, kInf, kInf};
                             case 2:
                                 return {0.5f, -kInf, 0.2f, kNaN};
                             default:
                                 return {3.0f, 2.0f, 9.0f, 0.5f};
                         }
                     },
                     GL_RGBA16F);
                 std::uint32_t r = ffgl::kFail;
                 for (int i = 0; i < 3; ++i) r = f.Frame();
                 return r;
             },
             Expect::Frame,
             [](BadInputFixture& f) {
                 f.host.SetParam(f.id, f.host.ParamIndex("Motion_Mode"), 0.0f);
             }});
    }

    // Viewports: the host announces the size and draws at it. The largest
    // draws at the render scale that keeps the work bounded ("Auto") and at
    // "Full" (straight into the host framebuffer).
    for (const auto& [w, h] :
         std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {1, 1}, {7, 3}}) {
        for (float scale : {0.0f, 1.0f, 2.0f, 3.0f}) {
            rows.push_back(
                {"viewport " + std::to_string(w) + "x" + std::to_string(h) + " at render scale " +
                     std::to_string(static_cast<int>(scale)),
                 [w = w, h = h, scale](BadInputFixture& f) { return f.AtViewport(w, h, scale); },
                 Expect::Frame});
        }
    }
    for (float scale : {0.0f, 1.0f}) {
        rows.push_back(
            {"viewport 16384x16384 at render scale " + std::to_string(static_cast<int>(scale)),
             [scale](BadInputFixture& f) { return f.AtViewport(16384, 16384, scale); },
             Expect::Either});
    }
    rows.push_back({"announced 0x0, drawn at the normal size",
                    [](BadInputFixture& f) {
                        f.host.Resize(f.id, 0, 0);
                        return f.Frame();
                    },
                    Expect::Frame});

    // Parameter values, each sent to every parameter (and to indices that
    // do not exist), then a frame.
    for (float value : {kNaN, kInf, -kInf, 3.0e38f, -3.0e38f, -1.0f, 7.5f, 1e9f, -0.5f, 121.0f}) {
        rows.push_back({"every parameter set to " + Shown(value),
                        [value](BadInputFixture& f) {
                            const std::vector<test::ParamInfo> params = f.host.DescribeParams();
                            for (const test::ParamInfo& p : params) {
                                f.host.SetParam(f.id, p.index, value);
                                const float held = f.host.GetParam(f.id, p.index);
                                EXPECT_TRUE(held >= p.minimum && held <= p.maximum)
                                    << "parameter " << p.index << " holds " << held;
                                if (p.option) {
                                    EXPECT_EQ(held, std::round(held)) << "parameter " << p.index;
                                }
                            }
                            const auto count = static_cast<std::uint32_t>(params.size());
                            EXPECT_EQ(f.host.SetParam(f.id, count, value), ffgl::kFail);
                            EXPECT_EQ(f.host.SetParam(f.id, 0xFFFFFFFFu, value), ffgl::kFail);
                            return f.Frame();
                        },
                        Expect::Frame});
    }
    return rows;
}

TEST_F(ReliabilityGLTest, BadHostInputTable) {
    HostHarness host(InProcess, kWidth, kHeight);
    auto resetInput = [&] {
        host.SetInput(kWidth, kHeight, kPadded, kPaddedHeight, Performer(0, kWidth, kHeight));
    };
    resetInput();
    const int objectsBefore = ffgl::LiveGLObjects();
    const std::size_t instancesBefore = ffgl::LiveInstanceCount();
    ffgl::FFInstanceID id = host.Instantiate(kWidth, kHeight);
    ASSERT_NE(id, nullptr);
    BadInputFixture fixture{host, id, host.ParamIndex("Render_Scale")};

    for (const BadInputRow& row : BadInputRows()) {
        SCOPED_TRACE(row.what);
        host.FillSentinel();
        const std::uint32_t result = row.act(fixture);
        const bool frame = result == ffgl::kSuccess;
        if (row.expect == Expect::Frame) {
            EXPECT_TRUE(frame);
        } else if (row.expect == Expect::Fail) {
            EXPECT_EQ(result, ffgl::kFail);
        }
        if (frame) {
            EXPECT_EQ(host.CheckOutput(), "");
        } else {
            EXPECT_EQ(result, ffgl::kFail);
            EXPECT_TRUE(host.OutputIsSentinel());
        }
        if (row.check) row.check(fixture);
        EXPECT_EQ(host.Deviations(), std::vector<std::string>{});
        host.ClearDeviations();

        // The instance recovers: back to the normal host, normal frames.
        host.SetViewport(kWidth, kHeight);
        host.Resize(id, kWidth, kHeight);
        resetInput();
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(fixture.Frame(), ffgl::kSuccess);
            ASSERT_EQ(host.CheckOutput(), "");
        }
        EXPECT_EQ(NonFiniteTexel(id), "");
        const float dt = Effect(id).FrameInterval();
        EXPECT_TRUE(dt >= 1.0f / 240.0f && dt <= 1.0f / 15.0f) << dt;
        EXPECT_EQ(host.Deviations(), std::vector<std::string>{});
        host.ClearDeviations();
    }
    EXPECT_EQ(host.Deinstantiate(id), ffgl::kSuccess);
    EXPECT_EQ(ffgl::LiveGLObjects(), objectsBefore);
    EXPECT_EQ(ffgl::LiveInstanceCount(), instancesBefore);
}

}  // namespace
}  // namespace kivfx
