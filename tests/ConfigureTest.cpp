// Effect set-up without GL: the framework parameters, flags and the assembled
// program text, and the guarded-call rewrite.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/flow/Flow.h"
#include "framework/CallRewrite.h"
#include "framework/FXBase.h"
#include "framework/shaders/ShaderSources.h"

namespace kivfx {
namespace {

// A configurable stand-in for an effect of the family.
class TestEffect : public FXBase {
public:
    // Own parameters are added before Configure, so they come first, ahead of the framework's, and
    // the expected name lists rely on that order. Each one is a 0 to 1 range starting at 0.5.
    TestEffect(const std::vector<std::string>& ownParams, const std::string& body, int make3D,
               int preferredMaterial, int defaultMask) {
        for (const auto& name : ownParams) AddParam(ffgl::Param::Range(name, 0.5f, 0.0f, 1.0f));
        Configure(body, make3D, preferredMaterial, defaultMask);
    }
};

// Parameter names in index order, the order the host sees them.
std::vector<std::string> Names(const ffgl::Plugin& p) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < p.ParamCount(); ++i) names.push_back(p.ParamAt(i)->Name());
    return names;
}

// The smallest body that both reads i_uv and defines main, the two things Configure rewrites.
const std::string kPlainBody = "void main() { fragColor = texture(inputTexture, i_uv); }";

// Only the #define lines: everything before the fxUV declaration. If the marker were absent, find
// gives npos and the whole text comes back, so the comparison fails instead of throwing.
std::string SwitchBlock(const ffgl::Plugin& p) {
    const std::string& text = p.FragmentShader();
    return text.substr(0, text.find("\nvec2 fxUV;"));
}

TEST(ConfigureTest, FrameworkParametersAndFlags) {
    // The four motion parameters lead the framework list unless the effect declares its own
    // Motion_Sens. In that case they are left out and motion reveal is off, as the second case
    // shows.
    const std::vector<std::string> motion = {"Motion_Mode", "Motion", "Motion_Sens",
                                             "Motion_Decay"};
    // Studio_3D sits between the motion group and this tail when make3D is 1. With 0 it is dropped
    // and the tail follows directly.
    const std::vector<std::string> tail = {"Debris",      "Collide",     "Ground", "Material",
                                           "Edge_Smooth", "Inertia",     "Scope",  "Mask_Source",
                                           "Luma_Key",    "Render_Scale"};
    auto concat = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    struct Case {
        const char* what;
        std::vector<std::string> own;
        std::string body;
        int make3D;
        std::vector<std::string> expectedNames;
        bool motionReveal;
        bool genericInertia;
        const char* switches;
    };
    // Generic inertia is off whenever the body text holds inertia or bodyVel, even inside a
    // comment or a longer name such as bodyVelX. The match is case-sensitive, so Inertia and
    // BodyVel leave it on.
    const std::vector<Case> cases = {
        {"no parameters of its own",
         {},
         kPlainBody,
         1,
         concat({motion, {"Studio_3D"}, tail}),
         true,
         true,
         "#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 1\n#define FX_MOTION_REVEAL 1"},
        {"own Motion_Sens",
         {"Speed", "Motion_Sens"},
         kPlainBody,
         1,
         concat({{"Speed", "Motion_Sens", "Studio_3D"}, tail}),
         false,
         true,
         "#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 1\n#define FX_MOTION_REVEAL 0"},
        {"make3D 0 moves the tail down",
         {},
         kPlainBody,
         0,
         concat({motion, tail}),
         true,
         true,
         "#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 0\n#define FX_MOTION_REVEAL 1"},
        {"inertia only in a comment",
         {},
         "// no inertia here\n" + kPlainBody,
         0,
         concat({motion, tail}),
         true,
         false,
         "#define FX_GENERIC_INERTIA 0\n#define FX_MAKE_3D 0\n#define FX_MOTION_REVEAL 1"},
        {"a longer name holding bodyVel",
         {},
         "float bodyVelX;\n" + kPlainBody,
         0,
         concat({motion, tail}),
         true,
         false,
         "#define FX_GENERIC_INERTIA 0\n#define FX_MAKE_3D 0\n#define FX_MOTION_REVEAL 1"},
        {"case matters",
         {},
         "// Inertia, BodyVel\n" + kPlainBody,
         0,
         concat({motion, tail}),
         true,
         true,
         "#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 0\n#define FX_MOTION_REVEAL 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Preferred material and default mask are 0 here; the next test varies them.
        TestEffect e(c.own, c.body, c.make3D, 0, 0);
        EXPECT_EQ(Names(e), c.expectedNames);
        EXPECT_EQ(e.MotionReveal(), c.motionReveal);
        // In every case the motion field is on exactly when motion reveal is.
        EXPECT_EQ(e.MotionFieldOn(), c.motionReveal);
        EXPECT_EQ(e.GenericInertia(), c.genericInertia);
        EXPECT_EQ(SwitchBlock(e), c.switches);
    }
}

// Preferred material is clamped to 0..9: -3 is stored as 0 and 12 as 9, and in-range values are
// unchanged.
TEST(ConfigureTest, PreferredMaterialAndDefaultMask) {
    const std::vector<std::pair<int, int>> materials = {{-3, 0}, {0, 0}, {7, 7}, {9, 9}, {12, 9}};
    for (const auto& [given, stored] : materials) {
        TestEffect e({}, kPlainBody, 1, given, 0);
        EXPECT_EQ(e.PreferredMaterial(), stored) << given;
    }
    // defaultMask -> (Scope, Mask_Source); any other value behaves as 0.
    const std::vector<std::tuple<int, const char*, const char*>> masks = {
        {0, "Person", "Alpha (KivAlpha)"},     {1, "Person", "Luma Key"},
        {2, "Full Frame", "Alpha (KivAlpha)"}, {5, "Person", "Alpha (KivAlpha)"},
        {-1, "Person", "Alpha (KivAlpha)"},
    };
    for (const auto& [mask, scope, source] : masks) {
        TestEffect e({}, kPlainBody, 1, 0, mask);
        // ValueText gives the chosen option's label, so these checks compare labels, not indices.
        EXPECT_EQ(e.FindParam("Scope")->ValueText(), scope) << mask;
        EXPECT_EQ(e.FindParam("Mask_Source")->ValueText(), source) << mask;
    }
}

TEST(ConfigureTest, BodyEditsAndAssemblyOrder) {
    // Two mains and an i_uv inside a comment. The first main checks which main is renamed; the
    // comment checks that the i_uv rename does not skip comments.
    const std::string body =
        "void main() { vec2 i_uv2 = i_uv; }\n"
        "// i_uv in a comment\n"
        "void main() { }\n";
    TestEffect e({}, body, 1, 0, 0);
    const std::string& text = e.FragmentShader();
    // Only the first main is renamed; every i_uv, also inside longer names.
    // (The wrapper main, added after the edit, keeps reading i_uv.)
    EXPECT_NE(text.find("void fxMainKiv() { vec2 fxUV2 = fxUV; }\n// fxUV in a comment\n"
                        "void main() { }\n"),
              std::string::npos);

    // Pieces in order: switches, declarations, guarded math, then the
    // rewritten common library, body and wrapper main.
    const std::string declarations =
        "\nvec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\n"
        "uniform sampler2D inertiaField;\nuniform float fxInertiaPre;\n";
    // The guarded-math library is placed without rewriting, so its own calls stay raw. Everything
    // after it has been through RewriteGuardedCalls as one piece.
    const std::string head = SwitchBlock(e) + declarations + std::string(shaders::GuardedMath());
    EXPECT_EQ(text.substr(0, head.size()), head);
    const std::string rest = RewriteGuardedCalls(std::string(shaders::CommonLibrary()) +
                                                 "void fxMainKiv() { vec2 fxUV2 = fxUV; }\n"
                                                 "// fxUV in a comment\nvoid main() { }\n" +
                                                 std::string(shaders::WrapperMain()));
    EXPECT_EQ(text.substr(head.size()), rest);
}

TEST(ConfigureTest, FlowAssembly) {
    Flow flow;
    EXPECT_EQ(SwitchBlock(flow),
              "#define FX_GENERIC_INERTIA 0\n#define FX_MAKE_3D 1\n#define FX_MOTION_REVEAL 1");
    // Render_Scale is the last framework parameter, so its index is the parameter count minus one.
    ASSERT_EQ(flow.ParamCount(), 24u);
    EXPECT_EQ(flow.ParamAt(23)->Name(), "Render_Scale");
    EXPECT_EQ(flow.PreferredMaterial(), 7);
    // Display names show underscores as spaces.
    EXPECT_EQ(flow.FindParam("Line_Width")->DisplayName(), "Line Width");
    EXPECT_EQ(flow.FindParam("Mask_Source")->DisplayName(), "Mask Source");
    EXPECT_EQ(flow.FindParam("Palette")->DisplayName(), "Palette");
    // Past the guarded-math library no raw call is left to rewrite.
    const std::string& text = flow.FragmentShader();
    // Start of the text past the first copy of the guarded-math library; only that part is meant
    // to be fully rewritten.
    const std::size_t libraryEnd =
        text.find(std::string(shaders::GuardedMath())) + shaders::GuardedMath().size();
    const std::string rewritten = text.substr(libraryEnd);
    // Rewriting again changes nothing, so no raw guarded call remains after the library.
    EXPECT_EQ(RewriteGuardedCalls(rewritten), rewritten);
    // Keeps the check above from passing on a tail with nothing to rewrite: at least one
    // fxSmoothstep call must be present.
    EXPECT_NE(rewritten.find("fxSmoothstep("), std::string::npos);
}

// A name is rewritten only as a whole identifier. It must not follow a letter, digit, underscore
// or dot, must not run on into further identifier characters, and may be separated from its
// bracket by spaces or tabs but not a newline. Comments are not skipped, and inversesqrt and log10
// are outside the set.
TEST(ConfigureTest, CallRewrite) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"pow(a, b)", "fxPow(a, b)"},
        {"x = pow \t (a, b);", "x = fxPow \t (a, b);"},
        {"inversesqrt(x) + sqrt(x)", "inversesqrt(x) + fxSqrt(x)"},
        {"fxPow(a, b) + my_pow(a) + v.pow(a)", "fxPow(a, b) + my_pow(a) + v.pow(a)"},
        {"float pow2 = pow;", "float pow2 = pow;"},
        {"pow", "pow"},
        {"y = pow  ", "y = pow  "},
        {"pow\n(a)", "pow\n(a)"},
        {"// smoothstep(a) in a comment", "// fxSmoothstep(a) in a comment"},
        {"log2(x) + log(x) + log10(x)", "fxLog2(x) + fxLog(x) + log10(x)"},
        {"atan(y, x) + atan(t)", "fxAtan(y, x) + fxAtan(t)"},
        {"normalize(v)*2.0+smoothstep(0.,1.,t)", "fxNormalize(v)*2.0+fxSmoothstep(0.,1.,t)"},
        {"(sqrt(a))", "(fxSqrt(a))"},
        {"2sqrt(a) _sqrt(a) Asqrt(a)", "2sqrt(a) _sqrt(a) Asqrt(a)"},
        {"sqrtx(a)", "sqrtx(a)"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(RewriteGuardedCalls(input), expected) << input;
    }
    // The output of one rule is never matched by a later one.
    EXPECT_EQ(RewriteGuardedCalls(RewriteGuardedCalls("pow(log(x))")), "fxPow(fxLog(x))");
}

}  // namespace
}  // namespace kivfx
