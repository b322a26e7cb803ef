// What real hosts do to a plugin, and what must hold afterwards: the GL state
// as the host left it after every call, every GL object gone after
// de-instantiation, a defined answer and a valid picture for every kind of bad
// host input.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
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
#include "tests/support/HostHarness.h"
#include "tests/support/TestSupport.h"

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
// The input allocation is padded to 128 x 64, so the picture fills 96/128 = 0.75 of it across and
// 12/64 of it down.
constexpr int kPadded = 128, kPaddedHeight = 64;
// The life-cycle picture of 128 x 4 sits in a 192 x 64 allocation, which is 2/3 of its width.
constexpr int kFastWidth = 128, kFastHeight = 4, kFastPadded = 192;

// Every test draws on the shared context, made current again before each one.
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

// The harness forwards each call to the loaded module's plugMain, so the built file is what gets
// checked. Each of the 4 features gets one instance and runs all 2 x 2 x 4 = 16 combinations of
// the axes, two frames each: 128 frames in all. frame keeps counting across features, so the
// performer's pose and the host time always move forward.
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
        {"debris", {{"Material", 9}, {"Debris", 1}}},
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
        // The input exists before the instance does. Each frame below replaces it with the next
        // pose.
        host.SetInput(kWidth, kHeight, kPadded, kPaddedHeight, Performer(frame, kWidth, kHeight));
        ffgl::FFInstanceID id = host.Instantiate(kWidth, kHeight);
        ASSERT_NE(id, nullptr) << feature.name;
        // ParamIndex answers kFail for an unknown name. The ASSERT there leaves only the lambda,
        // and the failure it records still fails the test.
        auto apply = [&](const Variant& variant) {
            for (const Setting& s : variant.settings) {
                const std::uint32_t index = host.ParamIndex(s.param);
                ASSERT_NE(index, ffgl::kFail) << s.param;
                EXPECT_EQ(host.SetParam(id, index, s.value), ffgl::kSuccess) << s.param;
            }
        };
        apply(feature);
        // An odometer over the axes, one digit per axis, all starting at their first variant.
        std::vector<std::size_t> level(axes.size(), 0);
        for (bool more = true; more;) {
            std::string cell = feature.name;
            for (std::size_t a = 0; a < axes.size(); ++a) {
                // Settings stay on the instance, so re-applying one variant of every axis puts all
                // axis parameters at this combination's values.
                apply(axes[a][level[a]]);
                cell += std::string(" / ") + axes[a][level[a]].name;
            }
            SCOPED_TRACE(cell);
            for (int f = 0; f < kFramesPerCell; ++f, ++frame) {
                host.SetInput(kWidth, kHeight, kPadded, kPaddedHeight,
                              Performer(frame, kWidth, kHeight));
                host.SetTime(id, frame / 60.0);
                ASSERT_EQ(host.Process(id), ffgl::kSuccess);
                // An empty string means the output picture passed the harness's checks.
                ASSERT_EQ(host.CheckOutput(), "");
            }
            // Deviations are checked after each combination, so a failure names the combination
            // that left the GL state changed.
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
    // Counts of GL objects, live instances and shared targets taken before the loop must be
    // reached again exactly after every cycle.
    HostHarness host(InProcess, kFastWidth, kFastHeight);
    host.SetInput(kFastWidth, kFastHeight, kFastPadded, kPaddedHeight,
                  Performer(0, kFastWidth, kFastHeight));
    const std::uint32_t renderScale = host.ParamIndex("Render_Scale");
    const std::uint32_t motionMode = host.ParamIndex("Motion_Mode");
    const std::uint32_t material = host.ParamIndex("Material");
    const int objectsBefore = ffgl::LiveGLObjects();
    const std::size_t instancesBefore = ffgl::LiveInstanceCount();
    const std::size_t sharedBefore = SharedTargetCount();

    // A cycle makes every kind of object a frame can make (field targets,
    // stabiliser and reveal pairs, a shared scaled target, the debris
    // programs and targets) and frees them.
    auto frames = [&](ffgl::FFInstanceID id, int count, int seed) {
        // The seed picks the settings, so successive cycles change them. Seed 5 gives render scale
        // 1, Motion_Mode 1, and seed % 3 = 2, which maps to Material 11 ("Digital"); remainders 0
        // and 1 stay "None" and "Auto". The time starts at the seed, so it differs between cycles.
        host.SetParam(id, renderScale, static_cast<float>(seed % 4));
        host.SetParam(id, motionMode, static_cast<float>(seed % 2));
        // "None", "Auto", "Digital".
        host.SetParam(id, material, static_cast<float>(seed % 3 == 2 ? 11 : seed % 3));
        for (int f = 0; f < count; ++f) {
            host.SetTime(id, seed + f / 60.0);
            ASSERT_EQ(host.Process(id), ffgl::kSuccess);
        }
    };
    // The driver's caches and pools settle over the first few dozen cycles
    // (about 3.5 MiB, the same after 200 cycles as after 400; still +9 MiB
    // between cycles 10 and 40). That is the driver's need, whatever the test
    // scale: only the measured part after it shrinks with the scale.
    const int warmUp = 50;
    // At least 58 cycles: 50 to warm up, then at least 8 measured, or Scaled(150) when that is
    // larger.
    const int cycles = warmUp + std::max(8, test::Scaled(150));
    long residentAfterWarmUp = 0, heapAfterWarmUp = 0;
    int peakObjects = objectsBefore;
    for (int c = 0; c < cycles; ++c) {
        // The memory baseline is taken once, at the start of cycle 50, before that cycle's
        // instance exists.
        if (c == warmUp) {
            residentAfterWarmUp = test::ResidentBytes();
            heapAfterWarmUp = test::HeapBytesInUse();
        }
        ffgl::FFInstanceID a = host.Instantiate(kFastWidth, kFastHeight);
        ASSERT_NE(a, nullptr);
        // Four patterns rotate with the cycle number, so each kind of life cycle recurs every
        // fourth cycle.
        switch (c % 4) {
            case 0:  // de-instantiated without any frame
                break;
            case 1:
                frames(a, 2, c);
                break;
            // a and b alternate frames with seeds c to c + 3. a is freed while b lives on, then a
            // takes b's ID so the shared de-instantiation below frees b.
            case 2: {  // interleaved with a second instance, freed first
                ffgl::FFInstanceID b = host.Instantiate(kFastWidth, kFastHeight);
                ASSERT_NE(b, nullptr);
                frames(a, 1, c);
                frames(b, 1, c + 1);
                frames(a, 1, c + 2);
                // Measured while both instances are alive, which is the highest point of this
                // cycle.
                peakObjects = std::max(peakObjects, ffgl::LiveGLObjects());
                EXPECT_EQ(host.Deinstantiate(a), ffgl::kSuccess);
                frames(b, 1, c + 3);
                a = b;
                break;
            }
            // The second frame runs at half the width, after the first frame's objects were made
            // for the full width.
            case 3:  // a new size after the first frames
                frames(a, 1, c);
                host.Resize(a, kFastWidth / 2, kFastHeight);
                frames(a, 1, c + 1);
                break;
        }
        peakObjects = std::max(peakObjects, ffgl::LiveGLObjects());
        EXPECT_EQ(host.Deinstantiate(a), ffgl::kSuccess);
        // ASSERT stops at the first cycle that leaves anything behind, and names it.
        ASSERT_EQ(ffgl::LiveGLObjects(), objectsBefore) << "cycle " << c;
        ASSERT_EQ(ffgl::LiveInstanceCount(), instancesBefore) << "cycle " << c;
        ASSERT_EQ(SharedTargetCount(), sharedBefore) << "cycle " << c;
    }
    const long residentAfter = test::ResidentBytes();
    const long heapAfter = test::HeapBytesInUse();
    EXPECT_EQ(host.Deviations(), std::vector<std::string>{});
    // Flat within 8 MiB over the cycles after the warm-up. One field target
    // (480 x 16 RGBA16F, 60 KiB) leaked per cycle would add 9 MiB over 150
    // cycles (at full scale); objects are also counted exactly above, and the sanitizer build
    // looks for leaks of our own memory.
    if (test::kResidentMemoryIsMeaningful && heapAfterWarmUp >= 0 && heapAfter >= 0) {
        // 8L << 20 is 8 MiB.
        EXPECT_LT(heapAfter - heapAfterWarmUp, 8L << 20);
    }
    std::printf(
        "[ figures  ] %d cycles, %ld calls, peak %d live GL objects, heap %.1f -> %.1f MiB, "
        "resident %.1f -> %.1f MiB\n",
        cycles, host.Calls(), peakObjects, test::MiB(heapAfterWarmUp), test::MiB(heapAfter),
        test::MiB(residentAfterWarmUp), test::MiB(residentAfter));
}

TEST_F(ReliabilityGLTest, LifecycleLeavesNoNamesThroughThePluginFile) {
    // Names taken before the harness and library exist; the final check compares against these
    // once both are gone.
    const test::GlNames before = test::LiveGlNames();
    {
        std::string error;
        auto library = headless::PluginLibrary::Open(test::PluginPath(), &error);
        ASSERT_NE(library, nullptr) << error;
        HostHarness host([&](auto code, auto in, auto id) { return library->Call(code, in, id); },
                         kFastWidth, kFastHeight);
        host.SetInput(kFastWidth, kFastHeight, kFastPadded, kPaddedHeight,
                      Performer(0, kFastWidth, kFastHeight));
        // The harness holds GL names of its own, so each cycle is compared with this second
        // snapshot rather than the first.
        const test::GlNames withHost = test::LiveGlNames();
        const std::uint32_t renderScale = host.ParamIndex("Render_Scale");
        const std::uint32_t material = host.ParamIndex("Material");

        const int cycles = test::Scaled(30);
        for (int c = 0; c < cycles; ++c) {
            ffgl::FFInstanceID a = host.Instantiate(kFastWidth, kFastHeight);
            ffgl::FFInstanceID b = host.Instantiate(kFastWidth / 2, kFastHeight);
            ASSERT_TRUE(a != nullptr && b != nullptr);
            // c % 3 frames per instance: every third cycle, starting with cycle 0, frees both
            // instances without a frame. Render scale and material change with each frame, using
            // (c + f) % 4 and (c + f) % 3.
            for (int f = 0; f < c % 3; ++f) {
                for (ffgl::FFInstanceID id : {a, b}) {
                    host.SetParam(id, renderScale, static_cast<float>((c + f) % 4));
                    host.SetParam(id, material, static_cast<float>((c + f) % 3));
                    host.SetTime(id, f / 30.0);
                    ASSERT_EQ(host.Process(id), ffgl::kSuccess);
                }
            }
            // Out of order: the second instance goes first.
            EXPECT_EQ(host.Deinstantiate(b), ffgl::kSuccess);
            EXPECT_EQ(host.Deinstantiate(a), ffgl::kSuccess);
            // After each cycle the live GL names must be exactly those that existed with the
            // harness alone.
            ASSERT_EQ(test::CompareGlNames(withHost, test::LiveGlNames()),
                      std::vector<std::string>{})
                << "cycle " << c;
        }

        // A host that deinitialises with an instance still alive: the
        // instance stays usable until the host de-instantiates it.
        ffgl::FFInstanceID late = host.Instantiate(kFastWidth, kFastHeight);
        ASSERT_NE(late, nullptr);
        // Deinitialising must succeed even with the late instance alive, and must leave that
        // instance able to draw.
        EXPECT_EQ(host.Call(ffgl::kDeinitialise, test::U(0), nullptr).UIntValue, ffgl::kSuccess);
        EXPECT_EQ(host.Process(late), ffgl::kSuccess);
        EXPECT_EQ(host.Deinstantiate(late), ffgl::kSuccess);
        // The module is initialised again before the harness and library are destroyed.
        EXPECT_EQ(host.Call(ffgl::kInitialiseV2, test::U(0), nullptr).UIntValue, ffgl::kSuccess);
        EXPECT_EQ(test::CompareGlNames(withHost, test::LiveGlNames()), std::vector<std::string>{});
        EXPECT_EQ(host.Deviations(), std::vector<std::string>{});
    }
    // With the harness and library destroyed, every GL name made in the block is gone.
    EXPECT_EQ(test::CompareGlNames(before, test::LiveGlNames()), std::vector<std::string>{});
}

// An effect whose body does not compile.
class BrokenBody : public FXBase {
public:
    // The body refers to an identifier it never declares, so its compilation fails.
    BrokenBody() { Configure("void main() { fragColor = undefinedThing; }\n", 0, 0, 0); }
};

// A Flow whose initialisation hook fails after its pass programs exist.
class FailingHook : public Flow {
protected:
    // Flow::InitGL runs first so that the pass programs exist, and its result is ignored.
    // InstantiateGL must then undo what that step made.
    std::uint32_t InitGL(const ffgl::FFGLViewportStruct& viewport) override {
        Flow::InitGL(viewport);
        return ffgl::kFail;
    }
};

// What the host's log function received, one entry per call.
std::vector<std::string> g_hostLog;
// FFGL_CALL gives the function the calling convention the log callback type requires. Each call
// adds one entry.
void FFGL_CALL CollectHostLog(const char* message) {
    g_hostLog.emplace_back(message);
}

// Calls InstantiateGL directly on the plugin object rather than through the dispatcher. Each case
// must fail, report the cause only to the host's log and to standard error, and leave the object
// count, GL names, GL state and GL error as they were.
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
    // Installed once for both cases and removed at the end, so later tests do not write into
    // g_hostLog.
    ffgl::SetHostLogCallback(CollectHostLog);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int objectsBefore = ffgl::LiveGLObjects();
        const test::GlNames namesBefore = test::LiveGlNames();
        const headless::GlState stateBefore = headless::CaptureGlState();
        std::unique_ptr<ffgl::Plugin> plugin = c.make();
        const ffgl::FFGLViewportStruct viewport{0, 0, kWidth, kHeight};
        // Cleared just before the call, so only this instantiation's reports are counted.
        g_hostLog.clear();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Both output streams are captured only around this call, so the comparisons below see
        // nothing else.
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
            // rfind with a start position of 0 finds the prefix only at the start, so this checks
            // that the entry begins with the expected text.
            EXPECT_EQ(entry.rfind(c.reported, 0), 0u) << entry;
            EXPECT_NE(entry.find(c.logWord), std::string::npos) << entry;
            // and says which program it was
            EXPECT_NE(entry.find("\nin the effect program"), std::string::npos) << entry;
            // Equal first and last positions mean the entry appears at most once on standard
            // error. The next line requires it to be there, followed by a newline.
            EXPECT_EQ(errors.find(entry), errors.rfind(entry)) << errors;
            EXPECT_NE(errors.find(entry + "\n"), std::string::npos) << errors;
        } else {
            EXPECT_EQ(g_hostLog, std::vector<std::string>{});
        }
        EXPECT_FALSE(plugin->GLReady());
        // With initialisation undone, DeinstantiateGL has nothing to free and must answer kFail.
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

// Sizes one above GL_MAX_TEXTURE_SIZE in each dimension, a zero width and a negative height must
// all be refused. Neither a target nor a shared entry may remain, and the GL state must be
// untouched.
TEST_F(ReliabilityGLTest, TargetsThatCannotBeMadeFailCleanly) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    const int objectsBefore = ffgl::LiveGLObjects();
    const std::size_t sharedBefore = SharedTargetCount();
    const headless::GlState stateBefore = headless::CaptureGlState();

    // One target object is reused across all sizes, so a refused Create must also leave it without
    // a texture. Each size gets a fresh slot.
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

// The rows run one after another on one instance of the in-process host,
// whose clock steps 1/60 s a frame.
using Instance = ffgl::FFInstanceID;

// A frame of the host announcing and drawing at w x h.
std::uint32_t AtViewport(HostHarness& host, Instance id, std::uint32_t w, std::uint32_t h,
                         float scale) {
    // Resize announces the size to the instance, and SetViewport makes the harness draw at it. The
    // unsigned sizes are cast for the harness, so 16384 stays 16384.
    host.Resize(id, w, h);
    host.SetViewport(static_cast<int>(w), static_cast<int>(h));
    host.SetParam(id, "Render_Scale", scale);
    return host.Frame(id);
}
// Only a copy of the harness's input description is spoiled, so the recovery frames after each row
// draw from the intact one.
std::uint32_t WithTexture(HostHarness& host, Instance id,
                          const std::function<void(ffgl::FFGLTextureStruct&)>& spoil) {
    ffgl::FFGLTextureStruct texture = host.Input();
    spoil(texture);
    return host.Process(id, texture);
}
// Each time is set before its frame, and only the last frame's result is judged. An empty list
// would answer kFail.
std::uint32_t AfterTimes(HostHarness& host, Instance id, const std::vector<double>& times) {
    std::uint32_t result = ffgl::kFail;
    for (double t : times) {
        host.SetTime(id, t);
        result = host.Process(id);
    }
    return result;
}

// act returns the result the row is judged by. check is optional and runs after the output has
// been judged.
struct BadInputRow {
    std::string what;
    std::function<std::uint32_t(HostHarness&, Instance)> act;  // the result the row judges
    Expect expect;
    std::function<void(HostHarness&, Instance)> check = nullptr;  // extra checks afterwards
};

// Formats with %g for the row name: 7.5 gives "7.5" and 1e9 gives "1e+09".
std::string Shown(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

// FrameInterval is the effect's per-frame step after the row's frames.
void ExpectInterval(Instance id, float seconds) {
    EXPECT_FLOAT_EQ(Effect(id).FrameInterval(), seconds);
}

// The rows run in this order on one instance, so a row's settings carry into the next one unless
// the recovery or a check restores them.
std::vector<BadInputRow> BadInputRows() {
    std::vector<BadInputRow> rows = {
        // Host time.
        {"first host time -6.27744e66",
         [](HostHarness& host, Instance id) { return AfterTimes(host, id, {-6.27744e66}); },
         Expect::Frame, [](HostHarness&, Instance id) { ExpectInterval(id, 1.0f / 60.0f); }},
        {"host time NaN",
         [](HostHarness& host, Instance id) {
             // Two NaN times in a row, so the second frame has no finite previous time either.
             return AfterTimes(host, id, {kNaN, kNaN});
         },
         Expect::Frame},
        {"host time +inf",
         [](HostHarness& host, Instance id) { return AfterTimes(host, id, {kInf}); },
         Expect::Frame},
        {"host time -inf",
         [](HostHarness& host, Instance id) { return AfterTimes(host, id, {-kInf}); },
         Expect::Frame},
        {"host time going backwards",
         [](HostHarness& host, Instance id) {
             // Going back one second still gives the normal 1/60 s step.
             return AfterTimes(host, id, {20.0, 19.0});
         },
         Expect::Frame, [](HostHarness&, Instance id) { ExpectInterval(id, 1.0f / 60.0f); }},
        {"host time standing still",
         [](HostHarness& host, Instance id) {
             return AfterTimes(host, id, {21.0, 21.0, 21.0});
         },
         Expect::Frame, [](HostHarness&, Instance id) { ExpectInterval(id, 1.0f / 60.0f); }},
        {"host time jumping an hour",
         [](HostHarness& host, Instance id) {
             // A 3600 s jump gives 1/15 s, the upper end of the range checked after every row.
             return AfterTimes(host, id, {22.0, 3622.0});
         },
         Expect::Frame, [](HostHarness&, Instance id) { ExpectInterval(id, 1.0f / 15.0f); }},
        {"huge negative time after normal ones",
         [](HostHarness& host, Instance id) {
             return AfterTimes(host, id, {23.0, -6.27744e66, 23.1});
         },
         Expect::Frame},

        // The input texture.
        {"Width larger than HardwareWidth",
         [](HostHarness& host, Instance id) {
             // Description sizes that disagree with the allocation must still give a valid frame.
             return WithTexture(host, id, [](auto& t) { t.Width = t.HardwareWidth + 50; });
         },
         Expect::Frame},
        {"Height larger than HardwareHeight",
         [](HostHarness& host, Instance id) {
             return WithTexture(host, id, [](auto& t) { t.Height = t.HardwareHeight * 3; });
         },
         Expect::Frame},
        {"hardware size 0",
         [](HostHarness& host, Instance id) {
             return WithTexture(host, id, [](auto& t) { t.HardwareWidth = t.HardwareHeight = 0; });
         },
         Expect::Frame},
        {"sizes of 2^32 - 1",
         [](HostHarness& host, Instance id) {
             return WithTexture(host, id, [](auto& t) {
                 t.Width = t.Height = t.HardwareWidth = t.HardwareHeight = 0xFFFFFFFFu;
             });
         },
         Expect::Frame},
        {"texture handle 0",
         [](HostHarness& host, Instance id) {
             return WithTexture(host, id, [](auto& t) { t.Handle = 0; });
         },
         Expect::Fail},
        {"handle of no object",
         [](HostHarness& host, Instance id) {
             return WithTexture(host, id, [](auto& t) { t.Handle = 987654u; });
         },
         Expect::Fail},
        {"handle of a 3D texture",
         [](HostHarness& host, Instance id) {
             // The 3D texture is bound, filled and unbound before processing, so the host's
             // bindings match again. It is deleted once the frame has been refused.
             GLuint texture = 0;
             glGenTextures(1, &texture);
             glBindTexture(GL_TEXTURE_3D, texture);
             glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, 4, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                          nullptr);
             glBindTexture(GL_TEXTURE_3D, 0);
             const std::uint32_t r = WithTexture(host, id, [&](auto& t) { t.Handle = texture; });
             glDeleteTextures(1, &texture);
             return r;
         },
         Expect::Fail},
        {"handle of a deleted texture",
         [](HostHarness& host, Instance id) {
             // Binding once turns the generated name into a texture, so the handle names an object
             // that existed and has been deleted.
             GLuint texture = 0;
             glGenTextures(1, &texture);
             glBindTexture(GL_TEXTURE_2D, texture);
             glBindTexture(GL_TEXTURE_2D, 0);
             glDeleteTextures(1, &texture);
             return WithTexture(host, id, [&](auto& t) { t.Handle = texture; });
         },
         Expect::Fail},
        {"null input array",
         [](HostHarness& host, Instance id) {
             // One input announced, with a null array behind it.
             return host.Process(id, ffgl::ProcessOpenGLStruct{1, nullptr, host.Fbo()});
         },
         Expect::Fail},
        {"null first input",
         [](HostHarness& host, Instance id) {
             ffgl::FFGLTextureStruct* inputs[1] = {nullptr};
             return host.Process(id, ffgl::ProcessOpenGLStruct{1, inputs, host.Fbo()});
         },
         Expect::Fail},
        {"no inputs",
         [](HostHarness& host, Instance id) {
             // A valid array with a count of 0.
             ffgl::FFGLTextureStruct* inputs[1] = {&host.Input()};
             return host.Process(id, ffgl::ProcessOpenGLStruct{0, inputs, host.Fbo()});
         },
         Expect::Fail},
        {"null frame description",
         [](HostHarness& host, Instance id) {
             // A null pointer in place of the whole frame description.
             return host.Call(ffgl::kProcessOpenGL, test::P(nullptr), id).UIntValue;
         },
         Expect::Fail},
        {"empty picture",
         [](HostHarness& host, Instance id) {
             return WithTexture(host, id, [](auto& t) { t.Height = 0; });
         },
         Expect::Fail},
        // Calls in the wrong order or with bad instances.
        {"process before any instance",
         [](HostHarness& host, Instance) { return host.Process(nullptr); }, Expect::Fail},
        {"process with an ID never handed out",
         [](HostHarness& host, Instance) {
             // The address of a local int, never returned by instantiation.
             int notAnInstance = 0;
             return host.Process(&notAnInstance);
         },
         Expect::Fail},
        {"de-instantiate twice",
         [](HostHarness& host, Instance) {
             ffgl::FFInstanceID other = host.Instantiate(kWidth, kHeight);
             EXPECT_NE(other, nullptr);
             EXPECT_EQ(host.Deinstantiate(other), ffgl::kSuccess);
             // The second de-instantiation of the same ID is the result the row judges.
             return host.Deinstantiate(other);
         },
         Expect::Fail},
        {"stale instance ID",
         [](HostHarness& host, Instance) {
             ffgl::FFInstanceID other = host.Instantiate(kWidth, kHeight);
             EXPECT_NE(other, nullptr);
             EXPECT_EQ(host.Frame(other), ffgl::kSuccess);
             EXPECT_EQ(host.Deinstantiate(other), ffgl::kSuccess);
             // Once freed, the ID must refuse parameters and time as well.
             EXPECT_EQ(host.SetParam(other, 0, 1.0f), ffgl::kFail);
             EXPECT_EQ(host.SetTime(other, 1.0), ffgl::kFail);
             // The earlier frame drew into the output, so the sentinel is filled again. The
             // failing frame must leave it untouched.
             host.FillSentinel();
             return host.Frame(other);
         },
         Expect::Fail},
        {"deinitialise with a live instance",
         [](HostHarness& host, Instance id) {
             EXPECT_EQ(host.Call(ffgl::kDeinitialise, test::U(0), nullptr).UIntValue,
                       ffgl::kSuccess);
             const std::uint32_t r = host.Frame(id);
             // The module is initialised again before the result is returned, so later rows run on
             // an initialised module.
             EXPECT_EQ(host.Call(ffgl::kInitialiseV2, test::U(0), nullptr).UIntValue,
                       ffgl::kSuccess);
             return r;
         },
         Expect::Frame},
        {"instantiate without a viewport",
         [](HostHarness& host, Instance) {
             return host.Call(ffgl::kInstantiateGL, test::P(nullptr), nullptr).UIntValue;
         },
         Expect::Fail},
        {"null time, beat and viewport pointers",
         [](HostHarness& host, Instance id) {
             // Each pointer-taking code must fail on null, and a normal frame must still follow.
             for (std::uint32_t code : {ffgl::kSetTime, ffgl::kSetBeatInfo, ffgl::kResize,
                                        ffgl::kSetParameter, ffgl::kGetParameterEvents}) {
                 EXPECT_EQ(host.Call(code, test::P(nullptr), id).UIntValue, ffgl::kFail) << code;
             }
             return host.Frame(id);
         },
         Expect::Frame},
    };

    // A float input carrying what no 8-bit input can, with and without the
    // motion reveal, which mixes the input itself back into the output.
    for (float reveal : {0.0f, 1.0f}) {
        // Two rows: Motion_Mode off, then on. Its check sets Motion_Mode back to 0 for the rows
        // that follow, while the float input stays until the recovery step resets it.
        rows.push_back(
            {std::string("NaN, inf and colour above alpha in a float input, motion reveal ") +
                 (reveal > 0.0f ? "on" : "off"),
             [reveal](HostHarness& host, Instance id) {
                 host.SetParam(id, host.ParamIndex("Motion_Mode"), reveal);
                 host.SetInput(
                     kWidth, kHeight, kPadded, kPaddedHeight,
                     [](int x, int y) -> std::array<float, 4> {
                         // (x + y) % 4 repeats the four texel kinds along every row and column.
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
                 // Three frames, so the temporal passes read a history that already holds the bad
                 // input.
                 for (int i = 0; i < 3; ++i) r = host.Frame(id);
                 return r;
             },
             Expect::Frame,
             [](HostHarness& host, Instance id) {
                 host.SetParam(id, host.ParamIndex("Motion_Mode"), 0.0f);
             }});
    }

    // Viewports: the host announces the size and draws at it. The largest
    // draws at the render scale that keeps the work bounded ("Auto") and at
    // "Full" (straight into the host framebuffer).
    for (const auto& [w, h] :
         std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {1, 1}, {7, 3}}) {
        for (float scale : {0.0f, 1.0f, 2.0f, 3.0f}) {
            rows.push_back({"viewport " + std::to_string(w) + "x" + std::to_string(h) +
                                " at render scale " + std::to_string(static_cast<int>(scale)),
                            [w = w, h = h, scale](HostHarness& host, Instance id) {
                                return AtViewport(host, id, w, h, scale);
                            },
                            Expect::Frame});
        }
    }
    // Either answer is allowed at this size. A refusal must still leave the sentinel untouched.
    for (float scale : {0.0f, 1.0f}) {
        rows.push_back(
            {"viewport 16384x16384 at render scale " + std::to_string(static_cast<int>(scale)),
             [scale](HostHarness& host, Instance id) {
                 return AtViewport(host, id, 16384, 16384, scale);
             },
             Expect::Either});
    }
    // The instance is told 0 x 0 while the harness keeps drawing at its normal viewport.
    rows.push_back({"announced 0x0, drawn at the normal size",
                    [](HostHarness& host, Instance id) {
                        host.Resize(id, 0, 0);
                        return host.Frame(id);
                    },
                    Expect::Frame});

    // Parameter values, each sent to every parameter (and to indices that
    // do not exist), then a frame.
    for (float value : {kNaN, kInf, -kInf, 3.0e38f, -3.0e38f, -1.0f, 7.5f, 1e9f, -0.5f, 121.0f}) {
        rows.push_back({"every parameter set to " + Shown(value),
                        [value](HostHarness& host, Instance id) {
                            const std::vector<test::ParamInfo> params = host.DescribeParams();
                            for (const test::ParamInfo& p : params) {
                                host.SetParam(id, p.index, value);
                                const float held = host.GetParam(id, p.index);
                                // Whatever was sent, the held value must lie in the parameter's
                                // described range, and an option must hold a whole number.
                                EXPECT_TRUE(held >= p.minimum && held <= p.maximum)
                                    << "parameter " << p.index << " holds " << held;
                                if (p.option) {
                                    EXPECT_EQ(held, std::round(held)) << "parameter " << p.index;
                                }
                            }
                            // The count is one past the last index; that index and 0xFFFFFFFF must
                            // both be refused.
                            const auto count = static_cast<std::uint32_t>(params.size());
                            EXPECT_EQ(host.SetParam(id, count, value), ffgl::kFail);
                            EXPECT_EQ(host.SetParam(id, 0xFFFFFFFFu, value), ffgl::kFail);
                            return host.Frame(id);
                        },
                        Expect::Frame});
    }
    return rows;
}

// All rows share one instance and one host. After each row the instance is brought back to the
// normal viewport, size and input, and must give two valid frames with finite texels and a frame
// interval between 1/240 s and 1/15 s.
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
    // The host clock starts at 10 + 1/60 s and steps 1/60 s per frame.
    host.SetClock(10.0 + 1.0 / 60.0, 1.0 / 60.0);

    for (const BadInputRow& row : BadInputRows()) {
        SCOPED_TRACE(row.what);
        // Filled before every row, so a refused frame can be recognised by the untouched sentinel.
        host.FillSentinel();
        const std::uint32_t result = row.act(host, id);
        const bool frame = result == ffgl::kSuccess;
        if (row.expect == Expect::Frame) {
            EXPECT_TRUE(frame);
        } else if (row.expect == Expect::Fail) {
            EXPECT_EQ(result, ffgl::kFail);
        }
        if (frame) {
            EXPECT_EQ(host.CheckOutput(), "");
        } else {
            // For Either rows, any answer other than success must still be exactly kFail.
            EXPECT_EQ(result, ffgl::kFail);
            EXPECT_TRUE(host.OutputIsSentinel());
        }
        if (row.check) row.check(host, id);
        EXPECT_EQ(host.Deviations(), std::vector<std::string>{});
        // Cleared after each check, so the recovery frames report only their own deviations.
        host.ClearDeviations();

        // The instance recovers: back to the normal host, normal frames.
        host.SetViewport(kWidth, kHeight);
        host.Resize(id, kWidth, kHeight);
        resetInput();
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(host.Frame(id), ffgl::kSuccess);
            ASSERT_EQ(host.CheckOutput(), "");
        }
        EXPECT_EQ(NonFiniteTexel(id), "");
        const float dt = Effect(id).FrameInterval();
        EXPECT_TRUE(dt >= 1.0f / 240.0f && dt <= 1.0f / 15.0f) << dt;
        EXPECT_EQ(host.Deviations(), std::vector<std::string>{});
        host.ClearDeviations();
    }
    // After the table's instance is freed, the object and instance counts taken before it was made
    // must be reached again.
    EXPECT_EQ(host.Deinstantiate(id), ffgl::kSuccess);
    EXPECT_EQ(ffgl::LiveGLObjects(), objectsBefore);
    EXPECT_EQ(ffgl::LiveInstanceCount(), instancesBefore);
}

}  // namespace
}  // namespace kivfx
