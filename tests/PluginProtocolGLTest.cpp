// The built plugin module through plugMain only, as a host sees it: identity,
// parameters, the dispatch of every code against good and bad instance IDs,
// value round trips, and the exported symbols.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "ffgl/Protocol.h"
#include "headless/EglContext.h"
#include "headless/GlStateCheck.h"
#include "headless/PluginLoader.h"
#include "tests/support/HostHarness.h"
#include "tests/support/TestSupport.h"

namespace kivfx {
namespace {

using headless::PluginLibrary;

// One row of the parameter table a host should see. When option is set, the parameter must report
// kTypeOption and labels holds its element names in order. Option rows give a 0..1 range here,
// while the values an instance holds for them are element indices (see
// ValuesTravelInTheirOwnUnits).
struct ExpectedParam {
    const char* name;
    const char* display;
    bool option;
    float minimum, maximum, defaultValue;
    std::vector<std::string> labels;
};

// Built once as a function-local static. Position in the vector is the parameter index the plugin
// must report: Body_Show is 8, Scope is 20 and Render_Scale is 23, 24 rows in all, which matches
// the count checked in DispatchAgainstInstanceIds.
const std::vector<ExpectedParam>& FlowParams() {
    static const std::vector<ExpectedParam> params = {
        {"Palette",
         "Palette",
         true,
         0,
         1,
         0,
         {"Neon", "Fire", "Ice", "Mono", "Pastel", "Acid", "Influence"}},
        {"Density", "Density", false, 4, 120, 62, {}},
        {"Line_Width", "Line Width", false, 0, 1, 0.06f, {}},
        {"Turbulence", "Turbulence", false, 0, 1, 0.3f, {}},
        {"Follow_Image", "Follow Image", false, 0, 1, 0.12f, {}},
        {"Flow_Speed", "Flow Speed", false, 0, 3, 0.6f, {}},
        {"Dash", "Dash", false, 0, 1, 0.45f, {}},
        {"Glow", "Glow", false, 0, 1, 0.35f, {}},
        {"Body_Show", "Body Show", false, 0, 1, 0, {}},
        {"Motion_Mode", "Motion Mode", true, 0, 1, 0, {"No Motion", "Motion"}},
        {"Motion", "Motion", false, 0, 1, 1, {}},
        {"Motion_Sens", "Motion Sens", false, 0, 1, 0.6f, {}},
        {"Motion_Decay", "Motion Decay", false, 0, 0.99f, 0.92f, {}},
        {"Studio_3D", "Studio 3D", false, 0, 1, 0, {}},
        {"Debris", "Debris", false, 0, 1, 0.35f, {}},
        {"Collide", "Collide", false, 0, 1, 1, {}},
        {"Ground", "Ground", false, 0, 1, 1, {}},
        {"Material",
         "Material",
         true,
         0,
         1,
         0,
         {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire",
          "Light", "Sparks", "Sand Dust", "Digital"}},
        {"Edge_Smooth", "Edge Smooth", false, 0, 1, 0.8f, {}},
        {"Inertia", "Inertia", false, 0, 2, 1, {}},
        {"Scope", "Scope", true, 0, 1, 1, {"Full Frame", "Person"}},
        {"Mask_Source", "Mask Source", true, 0, 1, 0, {"Alpha (KivAlpha)", "Luma Key"}},
        {"Luma_Key", "Luma Key", false, 0, 1, 0.12f, {}},
        {"Render_Scale", "Render Scale", true, 0, 1, 0, {"Auto", "Full", "75%", "50%"}},
    };
    return params;
}

// Opens the built plugin file once for the whole suite, so every test drives the same loaded
// module through plugMain.
class PluginProtocolGLTest : public ::testing::Test {
protected:
    // The shared headless context is touched first so that it exists before the library is opened
    // and called. release() hands ownership to the static pointer, which TearDownTestSuite
    // deletes.
    static void SetUpTestSuite() {
        headless::SharedContext();
        std::string error;
        library_ = PluginLibrary::Open(test::PluginPath(), &error).release();
        ASSERT_NE(library_, nullptr) << error;
        // Every plugMain call of these tests runs inside the host's state check.
        library_->SetCallObserver({[](std::uint32_t) { check_.Before(); },
                                   [](std::uint32_t code) {
                                       // Each deviation becomes a separate non-fatal failure
                                       // naming the function code, so one bad call reports every
                                       // difference it left.
                                       for (const std::string& d : check_.After()) {
                                           ADD_FAILURE() << "after " << headless::FunctionName(code)
                                                         << ": " << d;
                                       }
                                   }});
    }
    // Deleting the library closes the module. The pointer is reset so a later suite cannot see a
    // dangling value.
    static void TearDownTestSuite() {
        delete library_;
        library_ = nullptr;
    }
    // An ASSERT inside SetUpTestSuite only returns from that function. This check makes each test
    // fail at once instead of calling through a null library.
    void SetUp() override { ASSERT_NE(library_, nullptr); }

    // Static because the call observer installed in SetUpTestSuite outlives any single test
    // object.
    static PluginLibrary* library_;
    static test::StateCheck check_;
};
PluginLibrary* PluginProtocolGLTest::library_ = nullptr;
test::StateCheck PluginProtocolGLTest::check_;

// Display-name buffers are fixed-size and may lack a terminator, so strnlen stops at size. A
// 32-byte zeroed buffer holding "Density" gives a 7-character string.
std::string FixedString(const char* data, std::size_t size) {
    return std::string(data, strnlen(data, size));
}

// Describe(true) also fills the display names; when that step fails, the assertion message carries
// instanceError.
TEST_F(PluginProtocolGLTest, IdentityAndParameters) {
    const headless::PluginDescription d = library_->Describe(true);
    EXPECT_EQ(d.uniqueId, "QZRT");
    EXPECT_EQ(d.name, "Kiv Flow");
    EXPECT_EQ(d.apiMajor, 2u);
    EXPECT_EQ(d.apiMinor, 1u);
    EXPECT_EQ(d.pluginMajor, 1u);
    EXPECT_EQ(d.pluginMinor, 0u);
    EXPECT_EQ(d.type, ffgl::kEffect);
    EXPECT_EQ(d.minInputs, 1u);
    EXPECT_EQ(d.maxInputs, 1u);
    EXPECT_EQ(d.description, "");
    EXPECT_EQ(d.about, "");
    ASSERT_TRUE(d.displayNamesQueried) << d.instanceError;

    const auto& expected = FlowParams();
    ASSERT_EQ(d.parameters.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& e = expected[i];
        const auto& p = d.parameters[i];
        SCOPED_TRACE(e.name);
        // Indices must run 0, 1, 2, … in the same order as FlowParams.
        EXPECT_EQ(p.index, i);
        EXPECT_EQ(p.name, e.name);
        EXPECT_EQ(p.displayName, e.display);
        EXPECT_EQ(p.type, e.option ? ffgl::kTypeOption : ffgl::kTypeStandard);
        EXPECT_FLOAT_EQ(p.minimum, e.minimum);
        EXPECT_FLOAT_EQ(p.maximum, e.maximum);
        EXPECT_FLOAT_EQ(p.defaultValue, e.defaultValue);
        EXPECT_EQ(p.optionLabels, e.labels);
        // For option parameters, each element's value must equal its position: the third label's
        // value is 2.0.
        for (std::size_t k = 0; k < p.optionValues.size(); ++k) {
            EXPECT_FLOAT_EQ(p.optionValues[k], static_cast<float>(k));  // value = index
        }
    }
}

// Classes of answers a code can give.
enum class Answer { Success, Fail, Pointer, NullPointer, Value };

// Each per-instance code is sent to four IDs the plugin must refuse (null, freed, pointing at
// arbitrary memory, never handed out) and then to one live instance. The GL state captured first
// must be unchanged at the end.
TEST_F(PluginProtocolGLTest, DispatchAgainstInstanceIds) {
    const headless::GlState hostState = headless::CaptureGlState();
    ffgl::FFInstanceID live = library_->Instantiate(64, 32);
    ASSERT_NE(live, nullptr);
    // A real ID, once valid and then freed, so the plugin must tell a retired instance from a live
    // one.
    ffgl::FFInstanceID stale = library_->Instantiate(64, 32);
    ASSERT_NE(stale, nullptr);
    ASSERT_EQ(library_->Deinstantiate(stale), ffgl::kSuccess);
    // Readable memory with defined contents that was never an instance.
    std::array<unsigned char, 256> garbageBlock{};
    garbageBlock.fill(0xAB);
    ffgl::FFInstanceID garbage = garbageBlock.data();
    // An address the plugin never returned from instantiation.
    ffgl::FFInstanceID wild = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0xFFFFFFFFu));

    // The float travels as its raw bits in the 32-bit field. memcpy copies the four bytes of
    // 30.0f, and the check after the loop reads parameter 1 back as 30.
    ffgl::SetParameterStruct set{};
    set.ParameterNumber = 1;
    float value = 30.0f;
    std::memcpy(&set.NewParameterValue.UIntValue, &value, 4);
    double seconds = 1.5;
    ffgl::SetBeatinfoStruct beat{128.0f, 0.25f};
    ffgl::FFGLViewportStruct viewport{0, 0, 64, 32};
    std::array<char, 32> buffer{};
    // Parameter 1's display name goes into the zeroed 32-byte buffer with a stated size of 31,
    // which leaves room for a terminator.
    ffgl::GetStringStruct displayName{1, {buffer.data(), 31}};
    ffgl::GetParamEventsStruct events{};

    struct Row {
        std::uint32_t code;
        ffgl::FFMixed input;
        Answer withLive;  // what the other IDs get: FF_FAIL (or its pointer form)
    };
    // The union is cleared through PointerValue before the 32-bit value is written, so the bytes
    // above it stay zero on 64-bit builds.
    auto u = [](std::uint32_t v) {
        ffgl::FFMixed m{};
        m.PointerValue = nullptr;
        m.UIntValue = v;
        return m;
    };
    auto p = [](const void* ptr) {
        ffgl::FFMixed m{};
        m.PointerValue = const_cast<void*>(ptr);
        return m;
    };
    // With a live ID, a null frame description still fails. De-instantiation is sent only to the
    // bad IDs, because the live instance is needed until the end of the test.
    const std::vector<Row> perInstance = {
        {ffgl::kGetParameterDisplay, u(1), Answer::Pointer},
        {ffgl::kSetParameter, p(&set), Answer::Success},
        {ffgl::kGetParameter, u(1), Answer::Value},
        {ffgl::kGetInputStatus, u(0), Answer::Value},
        {ffgl::kSetTime, p(&seconds), Answer::Success},
        {ffgl::kConnect, u(0), Answer::Success},
        {ffgl::kDisconnect, u(0), Answer::Success},
        {ffgl::kResize, p(&viewport), Answer::Success},
        {ffgl::kSetBeatInfo, p(&beat), Answer::Success},
        {ffgl::kSetSampleRate, u(48000), Answer::Success},
        {ffgl::kGetParameterEvents, p(&events), Answer::Success},
        {ffgl::kGetParamDisplayName, p(&displayName), Answer::Success},
        {ffgl::kProcessOpenGL, p(nullptr), Answer::Fail},
        {ffgl::kDeinstantiateGL, u(0), Answer::Fail},  // not on the live one: see below
    };
    for (const Row& row : perInstance) {
        SCOPED_TRACE(headless::FunctionName(row.code));
        // Every code must answer kFail for every refused ID and must not crash.
        for (ffgl::FFInstanceID bad : {ffgl::FFInstanceID{nullptr}, stale, garbage, wild}) {
            const ffgl::FFMixed r = library_->Call(row.code, row.input, bad);
            EXPECT_EQ(r.UIntValue, ffgl::kFail);
        }
        // The live instance is de-instantiated below, once all other codes have run.
        if (row.code == ffgl::kDeinstantiateGL) continue;
        const ffgl::FFMixed r = library_->Call(row.code, row.input, live);
        switch (row.withLive) {
            case Answer::Success:
                EXPECT_EQ(r.UIntValue, ffgl::kSuccess);
                break;
            case Answer::Fail:
                EXPECT_EQ(r.UIntValue, ffgl::kFail);
                break;
            // A pointer answer must be non-null and must also differ from the fail code's bits.
            case Answer::Pointer:
                EXPECT_NE(r.PointerValue, nullptr);
                EXPECT_NE(r.UIntValue, ffgl::kFail);
                break;
            case Answer::Value:
            case Answer::NullPointer:
                EXPECT_NE(r.UIntValue, ffgl::kFail);
                break;
        }
    }
    // The rows' side effects on the live instance: the display-name call wrote into buffer, and
    // the set-parameter call took effect.
    EXPECT_EQ(FixedString(buffer.data(), buffer.size()), "Density");
    EXPECT_FLOAT_EQ(library_->GetParameter(live, 1), 30.0f);

    // Global codes answer with a null instance; retired and unknown codes fail.
    for (std::uint32_t code : {1u, 3u, 11u, 12u, 14u, 24u, 30u, 52u, 1000u, 0xFFFFFFFFu}) {
        // Sent with a null instance, each of these codes must fail.
        EXPECT_EQ(library_->Call(code, u(0), nullptr).UIntValue, ffgl::kFail) << code;
    }
    // Parameter 24 is one past the last index (0..23), so its type, default and name queries fail.
    // An unknown capability answers kFalse rather than kFail.
    EXPECT_EQ(library_->CallU(ffgl::kGetNumParameters, 0), 24u);
    EXPECT_EQ(library_->CallU(ffgl::kGetPluginCaps, ffgl::kCapMinimumInputFrames), 1u);
    EXPECT_EQ(library_->CallU(ffgl::kGetPluginCaps, ffgl::kCapMaximumInputFrames), 1u);
    EXPECT_EQ(library_->CallU(ffgl::kGetPluginCaps, 999), ffgl::kFalse);
    EXPECT_EQ(library_->CallU(ffgl::kGetParameterType, 24), ffgl::kFail);
    EXPECT_EQ(library_->CallU(ffgl::kGetParameterDefault, 24), ffgl::kFail);
    EXPECT_EQ(library_->CallForPointer(ffgl::kGetParameterName, 24), nullptr);
    EXPECT_EQ(library_->CallP(ffgl::kGetRange, nullptr), ffgl::kFail);
    EXPECT_EQ(library_->CallP(ffgl::kInstantiateGL, nullptr), ffgl::kFail);
    // Element 7 of parameter 0 is one past Palette's seven labels (0..6), so its name is null and
    // its value fails.
    ffgl::GetParameterElementNameStruct element{0, 7};
    EXPECT_EQ(library_->Call(ffgl::kGetParameterElementName, p(&element), nullptr).PointerValue,
              nullptr);
    EXPECT_EQ(library_->CallP(ffgl::kGetParameterElementValue, &element), ffgl::kFail);
    // The effect has one input, so only input 0 has a status.
    EXPECT_EQ(library_->CallU(ffgl::kGetInputStatus, 1, live), ffgl::kFail);  // one input only
    EXPECT_EQ(library_->CallU(ffgl::kGetParameter, 24, live), ffgl::kFail);

    EXPECT_EQ(library_->Deinstantiate(live), ffgl::kSuccess);
    // A second de-instantiation of the same ID finds nothing and must fail.
    EXPECT_EQ(library_->Deinstantiate(live), ffgl::kFail);  // twice
    EXPECT_TRUE(headless::CompareGlState(hostState, headless::CaptureGlState()).empty());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Each row sends a raw value and reads back what the instance holds. Rows run in order on one
// instance, so an ignored value leaves the previous one in place: -3 clamps Density to 4, and the
// NaN and inf that follow both read as 4.
TEST_F(PluginProtocolGLTest, ValuesTravelInTheirOwnUnits) {
    ffgl::FFInstanceID id = library_->Instantiate(64, 32);
    ASSERT_NE(id, nullptr);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::uint32_t index;
        float sent;
        float read;  // what the instance holds afterwards
        const char* display;
    };
    const std::vector<Case> cases = {
        {1, 100.0f, 100.0f, nullptr},  // Density in 4..120
        {1, 4.0f, 4.0f, nullptr},
        {1, 500.0f, 120.0f, nullptr},  // above the range: clamped
        {1, -3.0f, 4.0f, nullptr},     // below the range: clamped
        {1, nan, 4.0f, nullptr},       // ignored
        {1, inf, 4.0f, nullptr},       // ignored
        {5, 2.5f, 2.5f, nullptr},      // Flow_Speed in 0..3
        {19, 1.75f, 1.75f, nullptr},   // Inertia in 0..2
        {0, 3.0f, 3.0f, "Mono"},       // Palette: the element value is the index
        {0, 6.0f, 6.0f, "Influence"},
        {0, 7.0f, 0.0f, "Neon"},  // beyond the list reads as the first option
        {0, -1.0f, 0.0f, "Neon"},
        {17, 9.0f, 9.0f, "Sparks"},
        {17, 7.5f, 8.0f, "Light"},  // rounded to the nearest index
        {17, 1e9f, 0.0f, "None"},
        {23, 3.0f, 3.0f, "50%"},
    };
    for (const Case& c : cases) {
        // The trace names the index and the value sent, since one index appears in several rows.
        SCOPED_TRACE(std::to_string(c.index) + " <- " + std::to_string(c.sent));
        // The return code is not judged here; only the held value and the shown text are.
        library_->SetParameter(id, c.index, c.sent);
        EXPECT_FLOAT_EQ(library_->GetParameter(id, c.index), c.read);
        // Only option rows carry a label to compare with the display text.
        if (c.display != nullptr) {
            const char* shown = static_cast<const char*>(
                library_->CallForPointer(ffgl::kGetParameterDisplay, c.index, id));
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(std::string(shown), c.display);
        }
    }
    EXPECT_EQ(library_->Deinstantiate(id), ffgl::kSuccess);
}

// Lists the module's defined dynamic symbols with nm and requires exactly the two entry points.
TEST_F(PluginProtocolGLTest, ExportsOnlyTheEntryPoints) {
    const std::string command = "nm -D --defined-only '" + test::PluginPath() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> symbols;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string s(line);
        // In nm's line format the name follows the last space; the trailing newline is stripped
        // next.
        const auto space = s.find_last_of(' ');
        std::string name = s.substr(space + 1);
        name.erase(name.find_last_not_of("\r\n") + 1);
        // With 64-bit addresses, nm prints 16 hex digits and a space, so the symbol kind sits at
        // column 17. Shorter lines give an empty kind.
        const std::string kind = s.size() > 17 ? s.substr(17, 1) : "";
        // Version-script nodes ("A") are not functions or data.
        if (kind == "A") continue;
        symbols.insert(name);
    }
    // A non-zero status means nm itself failed, so an empty or partial symbol set is not mistaken
    // for a result.
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(symbols, (std::set<std::string>{"plugMain", "SetLogCallback"}));
}

}  // namespace
}  // namespace kivfx
