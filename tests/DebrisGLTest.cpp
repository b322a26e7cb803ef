// Debris: the material rows, when a frame runs debris, and the simulation.
// The simulation rig runs a debris unit of its own on hand-made field
// textures, effect picture and piece state, and reads the state back; the
// pipeline tests drive whole frames through the dispatcher in this process.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ffgl/GLResources.h"
#include "framework/FXBase.h"
#include "framework/SharedTargets.h"
#include "framework/debris/Debris.h"
#include "framework/debris/Materials.h"
#include "headless/DemoInput.h"
#include "headless/EglContext.h"
#include "tests/support/HostHarness.h"

namespace {

using kivfx::debris::Debris;
using kivfx::debris::kMaterials;
using kivfx::debris::kPieces;
using kivfx::debris::Material;
using kivfx::test::Effect;
using kivfx::test::HostHarness;
using kivfx::test::InProcess;
using kivfx::test::Rgba8;
using Rgba = std::array<float, 4>;

// "Material" option indices and their rows.
constexpr float kNone = 0, kAuto = 1, kFragment = 2, kSolid = 3, kLeafPaper = 4, kWater = 5,
                kGasFire = 7, kLight = 8, kSparks = 9, kSandDust = 10, kDigital = 11;
constexpr int kRow(float option) {
    return static_cast<int>(option) - 2;
}
constexpr float kDt = 1.0f / 60.0f;

class SharedContextEnvironment : public testing::Environment {
public:
    void SetUp() override {
        // The effect follows the host clock, so instances compare frame by
        // frame.
        setenv("FX_DEMO_CLOCK", "1", 1);
        kivfx::headless::SharedContext();
    }
};
[[maybe_unused]] testing::Environment* const kSharedContext =
    testing::AddGlobalTestEnvironment(new SharedContextEnvironment);

// One piece: its texel of the four state textures.
struct Piece {
    Rgba s[4] = {};
    float X() const { return s[0][0]; }
    float Y() const { return s[0][1]; }
    float Vx() const { return s[0][2]; }
    float Vy() const { return s[0][3]; }
    float Life() const { return s[1][0]; }
    float Grav() const { return s[1][1]; }
    float Size() const { return s[2][0]; }
    float Spawned() const { return s[2][2]; }
    float LifeS() const { return s[2][3]; }
    float Z() const { return s[3][0]; }
    float Vz() const { return s[3][1]; }
    float Tilt() const { return s[3][2]; }
};

std::vector<float> ReadFloats(const ffgl::RenderTarget& target) {
    std::vector<float> out(static_cast<std::size_t>(target.Width()) * target.Height() * 4);
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.Framebuffer());
    glReadPixels(0, 0, target.Width(), target.Height(), GL_RGBA, GL_FLOAT, out.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    return out;
}

void Upload(const ffgl::RenderTarget& target, GLenum type, const void* texels) {
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, target.Texture());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, target.Width(), target.Height(), GL_RGBA, type, texels);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

std::vector<Piece> ReadPieces(const Debris& unit, int member) {
    std::vector<Piece> pieces(kPieces);
    for (int k = 0; k < 4; ++k) {
        const std::vector<float> texels = ReadFloats(unit.State(member, k));
        for (int i = 0; i < kPieces; ++i) {
            std::copy_n(&texels[static_cast<std::size_t>(i) * 4], 4, pieces[i].s[k].begin());
        }
    }
    return pieces;
}

std::vector<Piece> CurrentPieces(const Debris& unit) {
    return ReadPieces(unit, unit.Index());
}

void WritePieces(const Debris& unit, const std::vector<Piece>& pieces) {
    for (int k = 0; k < 4; ++k) {
        std::vector<float> texels;
        for (const Piece& p : pieces) texels.insert(texels.end(), p.s[k].begin(), p.s[k].end());
        Upload(unit.State(unit.Index(), k), GL_FLOAT, texels.data());
    }
}

bool AllZero(const std::vector<float>& texels) {
    return std::all_of(texels.begin(), texels.end(), [](float v) { return v == 0.0f; });
}

// ------------------------------------------------------------ material rows

TEST(DebrisMaterials, OptionIndexSelectsRow) {
    struct Case {
        int index, preferred, row;
    };
    const Case cases[] = {
        {1, 7, 7},    // "Auto": Flow's preferred material, "Sparks"
        {0, 7, 7},    // "None" never reaches the row choice; were it to, a valid row
        {-4, 3, 3},   // below "Auto": the preferred material too
        {2, 7, 0},    // "Fragment", the first row
        {9, 2, 7},    // "Sparks"
        {11, 7, 9},   // "Digital", the last row
        {12, 7, 9},   // past the list: clamped
        {400, 0, 9},  // far past
        {1, 25, 9},   // a preferred material out of range is clamped as well
        {1, -2, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kivfx::debris::MaterialRow(c.index, c.preferred), c.row)
            << "index " << c.index << ", preferred " << c.preferred;
    }
    // Spot values of the table that a shifted column or row would move.
    EXPECT_EQ(kMaterials[kRow(kSparks)].mShape, kivfx::debris::Shape::kStreak);
    EXPECT_FLOAT_EQ(kMaterials[kRow(kGasFire)].mG, -0.9f);
    EXPECT_FLOAT_EQ(kMaterials[kRow(kLight)].mCollide, 0.0f);
    EXPECT_FLOAT_EQ(kMaterials[kRow(kDigital)].mQuant, 1.0f);
    EXPECT_FLOAT_EQ(kMaterials[kRow(kSandDust)].mSizeMin, 0.003f);
    EXPECT_FLOAT_EQ(kMaterials[kRow(kWater)].mSizeBy, -1.0f);
}

// ------------------------------------------------------------ simulation rig

// A debris unit whose resources exist at 64 x 36, and field textures of its
// own: the mask field (r coverage, g narrow blur, b wide blur), the body
// physics field (rg body velocity) and the motion field (r). The effect
// picture is the debris colour target itself.
class DebrisRig {
public:
    static constexpr int kW = 64, kH = 36, kField = 32;

    // referenceDrawing: draw with the plain 96-piece loop; the choice is
    // made with the programs, here. counter: the debris frames already run.
    explicit DebrisRig(bool referenceDrawing = false, std::uint32_t counter = 0)
        : unit_(Debris::Options{referenceDrawing, false}, counter) {
        ready_ = quad_.Create() && unit_.MakePrograms() &&
                 kivfx::AcquireSharedTarget(unit_.ColourSlot(), kW, kH) &&
                 unit_.MakeTargets(kW, kH);
        EXPECT_TRUE(ready_);
        if (!ready_) return;
        for (ffgl::RenderTarget* t : {&mask_, &physics_, &motion_}) {
            EXPECT_TRUE(t->Create(kField, kField, GL_RGBA32F));
        }
        // Defaults: everything a birth needs. On the silhouette (B = 0.5, so
        // no gradient), a body moving at 0.2 uv/s on each axis, motion,
        // and an opaque effect picture.
        SetMask([](float, float) { return Rgba{0.0f, 0.5f, 0.5f, 0.0f}; });
        SetBodyVelocity(0.2f, 0.2f);
        SetMotion(1.0f);
        SetEffectAlpha(1.0f);
    }
    ~DebrisRig() {
        for (ffgl::RenderTarget* t : {&mask_, &physics_, &motion_}) t->Release();
        unit_.ReleasePrograms();
        kivfx::ReleaseSharedTarget(unit_.ColourSlot());
        unit_.ReleaseTargets();
        quad_.Release();
    }
    DebrisRig(const DebrisRig&) = delete;
    DebrisRig& operator=(const DebrisRig&) = delete;

    bool Ready() const { return ready_; }
    const Debris& Unit() const { return unit_; }

    // The mask field from (u, v) at texel centres.
    void SetMask(const std::function<Rgba(float u, float v)>& f) { Fill(mask_, f); }
    void SetBodyVelocity(float vx, float vy) {
        Fill(physics_, [=](float, float) { return Rgba{vx, vy, 0.0f, 0.0f}; });
    }
    void SetMotion(float m) {
        Fill(motion_, [=](float, float) { return Rgba{m, 0.0f, 0.0f, 0.0f}; });
    }
    void SetEffectAlpha(float a) {
        const auto byte = static_cast<std::uint8_t>(std::lround(a * 255.0f));
        SetEffect([=](int, int) { return Rgba8{byte, byte, byte, byte}; });
    }
    // The effect picture's bytes at texel (x, y), stored as given (colour
    // above alpha too).
    void SetEffect(const std::function<Rgba8(int x, int y)>& f) {
        UploadBytes(*unit_.ColourTarget(), f);
    }
    // Every tile of both atlas members, as if captured earlier.
    void SetAtlas(const std::function<Rgba8(int x, int y)>& f) {
        for (int member = 0; member < 2; ++member) UploadBytes(unit_.Atlas(member), f);
    }

    // One simulation step: the four runs, the capture and the flip.
    void Step(const Material& m, float amount, float collide = 1.0f, float ground = 1.0f,
              bool useMotion = true) {
        const kivfx::debris::DebrisFrame frame = Frame(m, amount, collide, ground, useMotion);
        kivfx::test::StateCheck check;
        check.Before();
        unit_.Step(frame, quad_);
        for (const std::string& d : check.After()) ADD_FAILURE() << "debris step: " << d;
    }
    // The drawing pass alone on the current state, into all of `out`.
    void Draw(const Material& m, const ffgl::RenderTarget& out) {
        Into(out, Frame(m, 0.0f), &Debris::Draw);
    }
    // A whole debris frame into all of `out`: step, then drawing.
    void Run(const Material& m, float amount, const ffgl::RenderTarget& out) {
        Into(out, Frame(m, amount), &Debris::Run);
    }

private:
    kivfx::debris::DebrisFrame Frame(const Material& m, float amount, float collide = 1.0f,
                                     float ground = 1.0f, bool useMotion = true) const {
        kivfx::debris::DebrisFrame frame;
        frame.dt = kDt;
        frame.amount = amount;
        frame.collide = collide;
        frame.ground = ground;
        frame.material = &m;
        frame.maskField = mask_.Texture();
        frame.physicsField = physics_.Texture();
        frame.motionField = motion_.Texture();
        frame.useMotion = useMotion;
        return frame;
    }
    // `out` bound as the host's framebuffer and its size as the host
    // viewport, as a frame's drawing pass finds them.
    void Into(const ffgl::RenderTarget& out, kivfx::debris::DebrisFrame frame,
              void (Debris::*pass)(const kivfx::debris::DebrisFrame&, const ffgl::ScreenQuad&)) {
        frame.hostViewport[2] = out.Width();
        frame.hostViewport[3] = out.Height();
        ASSERT_TRUE(unit_.PrepareTiles(out.Width(), out.Height()));
        GLint previous = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
        glBindFramebuffer(GL_FRAMEBUFFER, out.Framebuffer());
        kivfx::test::StateCheck check;
        check.Before();
        (unit_.*pass)(frame, quad_);
        for (const std::string& d : check.After()) ADD_FAILURE() << "debris drawing: " << d;
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    }
    static void UploadBytes(const ffgl::RenderTarget& t, const std::function<Rgba8(int, int)>& f) {
        std::vector<std::uint8_t> texels;
        for (int y = 0; y < t.Height(); ++y) {
            for (int x = 0; x < t.Width(); ++x) {
                const Rgba8 c = f(x, y);
                texels.insert(texels.end(), c.begin(), c.end());
            }
        }
        Upload(t, GL_UNSIGNED_BYTE, texels.data());
    }
    static void Fill(const ffgl::RenderTarget& t, const std::function<Rgba(float, float)>& f) {
        std::vector<float> texels;
        for (int y = 0; y < t.Height(); ++y) {
            for (int x = 0; x < t.Width(); ++x) {
                const Rgba c = f((static_cast<float>(x) + 0.5f) / static_cast<float>(t.Width()),
                                 (static_cast<float>(y) + 0.5f) / static_cast<float>(t.Height()));
                texels.insert(texels.end(), c.begin(), c.end());
            }
        }
        Upload(t, GL_FLOAT, texels.data());
    }

    Debris unit_;
    ffgl::ScreenQuad quad_;
    bool ready_ = false;
    ffgl::RenderTarget mask_, physics_, motion_;
};

std::vector<Piece> DeadPieces() {
    return std::vector<Piece>(kPieces);
}

int CountBirths(const std::vector<Piece>& pieces) {
    return static_cast<int>(std::count_if(pieces.begin(), pieces.end(),
                                          [](const Piece& p) { return p.Spawned() > 0.5f; }));
}

TEST(DebrisSimulation, SetUpStartsWithEveryPieceDeadAndEveryTileEmpty) {
    DebrisRig rig;
    ASSERT_TRUE(rig.Ready());
    for (int member = 0; member < 2; ++member) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_TRUE(AllZero(ReadFloats(rig.Unit().State(member, k))))
                << "member " << member << ", state " << k;
        }
        EXPECT_TRUE(AllZero(ReadFloats(rig.Unit().Atlas(member)))) << "atlas " << member;
    }
}

// The share of dead slots born per frame is amount x 0.6 x mSpawn, at most
// 0.95, when every candidate point qualifies, and each slot draws its own
// numbers. Newborns start as the birth rules say.
TEST(DebrisSimulation, BirthRateAndNewbornState) {
    struct Case {
        float option, amount, rate;
    };
    const Case cases[] = {
        {kSparks, 0.35f, 0.42f},
        {kSandDust, 1.0f, 0.95f},  // 1.8 capped
        {kFragment, 0.35f, 0.21f},
        {kGasFire, 0.5f, 0.36f},
    };
    DebrisRig rig;
    ASSERT_TRUE(rig.Ready());
    // Not scaled with the long tests: fewer frames would widen the spread of
    // the observed rate beyond the tolerance (40 frames x 96 slots keep one
    // standard deviation near 0.01).
    const int frames = 40;
    for (const Case& c : cases) {
        const Material& m = kMaterials[kRow(c.option)];
        SCOPED_TRACE("material option " + std::to_string(c.option));
        int births = 0;
        // Births of pieces 0..45, and of those the ones whose piece 50 on was
        // born in the same frame: independent pieces give the birth rate, a
        // hash that repeats every 50 indices gives all of them.
        int firsts = 0, twins = 0;
        for (int f = 0; f < frames; ++f) {
            WritePieces(rig.Unit(), DeadPieces());
            rig.Step(m, c.amount);
            const std::vector<Piece> pieces = CurrentPieces(rig.Unit());
            births += CountBirths(pieces);
            for (std::size_t i = 0; i + 50 < pieces.size(); ++i) {
                if (pieces[i].Spawned() < 0.5f) continue;
                ++firsts;
                if (pieces[i + 50].Spawned() > 0.5f) ++twins;
            }
            for (const Piece& p : pieces) {
                if (p.Spawned() < 0.5f) {
                    EXPECT_EQ(p.Life(), 0.0f);
                    continue;
                }
                EXPECT_EQ(p.Life(), 1.0f);
                EXPECT_EQ(p.Z(), 0.0f);
                EXPECT_EQ(p.Tilt(), 0.0f);
                EXPECT_GE(p.LifeS(), 0.6f);
                EXPECT_LE(p.LifeS(), 1.4f);
                EXPECT_GE(p.Size(), m.mSizeMin * 0.4f - 1e-6f);
                EXPECT_LE(p.Size(), m.mSizeMax * 2.0f + 1e-6f);
                // A negative gravity rises, at 0.8 to 1.2 times the row's.
                const float lo = m.mG * (m.mG < 0 ? 1.2f : 0.8f);
                const float hi = m.mG * (m.mG < 0 ? 0.8f : 1.2f);
                if (m.mG >= 0.0f && m.mG < 0.5f) {
                    EXPECT_GE(p.Grav(), 0.02f);
                    EXPECT_LE(p.Grav(), 0.14f + 1e-6f);
                } else {
                    EXPECT_GE(p.Grav(), lo - 1e-5f);
                    EXPECT_LE(p.Grav(), hi + 1e-5f);
                }
            }
        }
        const double rate = static_cast<double>(births) / (frames * kPieces);
        EXPECT_NEAR(rate, c.rate, 0.04);
        ASSERT_GT(firsts, 0);
        EXPECT_NEAR(static_cast<double>(twins) / firsts, c.rate, 0.1)
            << twins << " of " << firsts << " born with their piece 50 on";
    }
}

// Pieces break off only on the moving silhouette where the effect painted;
// a still body sheds only drips, from its underside, for the dripping
// materials.
TEST(DebrisSimulation, BirthsNeedAMovingEdgeWherePainted) {
    // B rising upwards: the body lies above, its underside faces down.
    const auto underside = [](float, float v) { return Rgba{0.0f, 0.5f, 0.3f + 0.4f * v, 0.0f}; };
    const auto topside = [](float, float v) { return Rgba{0.0f, 0.5f, 0.7f - 0.4f * v, 0.0f}; };
    const auto edge = [](float, float) { return Rgba{0.0f, 0.5f, 0.5f, 0.0f}; };
    const auto inside = [](float, float) { return Rgba{1.0f, 1.0f, 0.9f, 0.0f}; };
    struct Case {
        const char* name;
        float option;
        std::function<Rgba(float, float)> mask;
        float speed, alpha, motion;
        bool useMotion, births, dripsOnly;
    };
    const Case cases[] = {
        {"moving edge", kSparks, edge, 0.2f, 1.0f, 1.0f, true, true, false},
        {"still body", kSparks, edge, 0.0f, 1.0f, 1.0f, true, false, false},
        {"slow body, below 0.15 frame heights/s", kSparks, edge, 0.03f, 1.0f, 1.0f, true, false,
         false},
        {"effect alpha 0.55", kSparks, edge, 0.2f, 0.55f, 1.0f, true, false, false},
        {"effect alpha 0.65", kSparks, edge, 0.2f, 0.65f, 1.0f, true, true, false},
        {"deep inside the body", kSparks, inside, 0.2f, 1.0f, 1.0f, true, false, false},
        {"no motion", kSparks, edge, 0.2f, 1.0f, 0.2f, true, false, false},
        {"no motion analysis", kSparks, edge, 0.2f, 1.0f, 0.2f, false, true, false},
        {"Water, still underside", kWater, underside, 0.0f, 1.0f, 1.0f, true, true, true},
        {"Water, still top side", kWater, topside, 0.0f, 1.0f, 1.0f, true, false, false},
        {"Sparks, still underside", kSparks, underside, 0.0f, 1.0f, 1.0f, true, false, false},
    };
    DebrisRig rig;
    ASSERT_TRUE(rig.Ready());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.SetMask(c.mask);
        rig.SetBodyVelocity(c.speed, c.speed);
        rig.SetEffectAlpha(c.alpha);
        rig.SetMotion(c.motion);
        int births = 0;
        for (int f = 0; f < 8; ++f) {
            WritePieces(rig.Unit(), DeadPieces());
            rig.Step(kMaterials[kRow(c.option)], 1.0f, 1.0f, 1.0f, c.useMotion);
            for (const Piece& p : CurrentPieces(rig.Unit())) {
                if (p.Spawned() < 0.5f) continue;
                ++births;
                if (c.dripsOnly) {
                    // A drop falls straight off, with no kick and no depth.
                    EXPECT_FLOAT_EQ(p.Vx(), 0.0f);
                    EXPECT_FLOAT_EQ(p.Vy(), -0.05f);
                    EXPECT_EQ(p.Vz(), 0.0f);
                }
            }
        }
        if (c.births) {
            EXPECT_GT(births, 8 * kPieces / 20);
        } else {
            EXPECT_EQ(births, 0);
        }
    }
}

// One hand-made piece moved many frames, with no births (amount 0).
TEST(DebrisSimulation, CollisionsWallsAndFloor) {
    enum class Field { kEmpty, kBodyToTheRight };
    struct Case {
        const char* name;
        float option, collide, ground;
        Field field;
        Rgba pos;  // pos.xy, vel.zw
        float grav, tilt;
        int frames;
        std::function<void(const Piece& first, const Piece& last)> check;
    };
    const auto leftSideways = [](const Piece&, const Piece& p) {
        EXPECT_EQ(p.Life(), 0.0f);
        EXPECT_GT(p.X(), 1.2f);
    };
    const auto heldByWall = [](const Piece&, const Piece& p) {
        EXPECT_GT(p.Life(), 0.0f);
        EXPECT_LE(p.X(), 1.0f);
        EXPECT_GE(p.X(), 0.0f);
    };
    const auto fellThrough = [](const Piece&, const Piece& p) {
        EXPECT_EQ(p.Life(), 0.0f);
        EXPECT_LT(p.Y(), -0.2f);
    };
    const Case cases[] = {
        {"Collide 0 lets it leave sideways",
         kFragment,
         0.0f,
         1.0f,
         Field::kEmpty,
         {0.9f, 0.5f, 4.0f, 0.0f},
         0.0f,
         0.0f,
         40,
         leftSideways},
        {"Collide 1: the frame side is a wall",
         kFragment,
         1.0f,
         1.0f,
         Field::kEmpty,
         {0.9f, 0.5f, 4.0f, 0.0f},
         0.0f,
         0.0f,
         40,
         heldByWall},
        {"Light never collides",
         kLight,
         1.0f,
         1.0f,
         Field::kEmpty,
         {0.9f, 0.5f, 4.0f, 0.0f},
         0.0f,
         0.0f,
         40,
         leftSideways},
        {"Ground 0.5 has no floor",
         kSolid,
         1.0f,
         0.5f,
         Field::kEmpty,
         {0.5f, 0.2f, 0.0f, 0.0f},
         4.9f,
         0.0f,
         40,
         fellThrough},
        {"Collide 0 has no floor",
         kSolid,
         0.0f,
         1.0f,
         Field::kEmpty,
         {0.5f, 0.2f, 0.0f, 0.0f},
         4.9f,
         0.0f,
         40,
         fellThrough},
        {"on the floor it settles and lies flat",
         kSolid,
         1.0f,
         1.0f,
         Field::kEmpty,
         {0.5f, 0.2f, 0.3f, 0.0f},
         4.9f,
         2.5f,
         90,
         [](const Piece&, const Piece& p) {
             EXPECT_GT(p.Life(), 0.0f);
             EXPECT_FLOAT_EQ(p.Y(), 0.03f + p.Size() * 0.5f);
             EXPECT_EQ(p.Vy(), 0.0f);
             EXPECT_NEAR(p.Vx(), 0.0f, 1e-4f);
             EXPECT_NEAR(p.Tilt(), 3.14159f, 1e-4f);  // face down
         }},
        {"a falling piece bounces up off the floor",
         kSolid,
         1.0f,
         1.0f,
         Field::kEmpty,
         {0.5f, 0.08f, 0.0f, -1.0f},
         4.9f,
         0.0f,
         5,
         [](const Piece& first, const Piece& p) {
             // It hits the floor in the third frame and rises with the
             // restitution of its impact speed (about 1.2), less the
             // gravity of the frames since.
             EXPECT_LT(first.Vy(), -1.0f);
             EXPECT_GT(p.Y(), 0.03f + p.Size() * 0.5f);
             EXPECT_GT(p.Vy(), 0.2f);
             EXPECT_LT(p.Vy(), kMaterials[kRow(kSolid)].mRest * -first.Vy());
         }},
        {"Gas Fire rises through the floor line",
         kGasFire,
         1.0f,
         1.0f,
         Field::kEmpty,
         {0.5f, 0.02f, 0.0f, 0.0f},
         -0.9f,
         0.0f,
         60,
         [](const Piece& first, const Piece& p) {
             EXPECT_LT(first.Y(), 0.03f);  // no floor pushed it up
             EXPECT_GT(p.Y(), 0.15f);
             EXPECT_GT(p.Life(), 0.0f);
         }},
        {"a piece bounces off the body",
         kSolid,
         1.0f,
         1.0f,
         Field::kBodyToTheRight,
         {0.5f, 0.5f, 1.0f, 0.0f},
         0.0f,
         0.0f,
         1,
         [](const Piece& first, const Piece&) {
             EXPECT_LT(first.Vx(), 0.0f);
             // Pushed out against its travel of one frame.
             EXPECT_LT(first.X(), 0.5f + 1.0f * kDt - 0.002f);
         }},
        {"Light passes through the body",
         kLight,
         1.0f,
         1.0f,
         Field::kBodyToTheRight,
         {0.5f, 0.5f, 1.0f, 0.0f},
         0.0f,
         0.0f,
         1,
         [](const Piece& first, const Piece&) {
             EXPECT_GT(first.Vx(), 0.0f);
             EXPECT_GT(first.X(), 0.5f + 1.0f * kDt - 0.002f);
         }},
    };
    DebrisRig rig;
    ASSERT_TRUE(rig.Ready());
    constexpr int kIndex = 37;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Material& m = kMaterials[kRow(c.option)];
        if (c.field == Field::kEmpty) {
            rig.SetMask([](float, float) { return Rgba{0.0f, 0.0f, 0.0f, 0.0f}; });
        } else {
            // Inside the mask, B rising to the right: the surface faces left.
            rig.SetMask([](float u, float) { return Rgba{1.0f, 0.5f, 0.3f + 0.4f * u, 0.0f}; });
        }
        rig.SetBodyVelocity(0.0f, 0.0f);
        std::vector<Piece> pieces = DeadPieces();
        Piece& p = pieces[kIndex];
        p.s[0] = c.pos;
        // Most of its life left but old enough to collide (age > 0.08 s).
        p.s[1] = {0.9f, c.grav, 0.0f, 0.0f};
        p.s[2] = {(m.mSizeMin + m.mSizeMax) * 0.5f, 10.0f, 0.0f, 1.4f};
        p.s[3] = {0.0f, 0.0f, c.tilt, 0.0f};
        WritePieces(rig.Unit(), pieces);
        Piece first, last;
        for (int f = 0; f < c.frames; ++f) {
            rig.Step(m, 0.0f, c.collide, c.ground);
            last = CurrentPieces(rig.Unit())[kIndex];
            if (f == 0) first = last;
            // A wall or floor never lets the piece through.
            if (c.collide > 0.0f && m.mCollide > 0.0f && last.Life() > 0.0f) {
                EXPECT_LE(last.X(), 1.0f);
                if (c.ground > 0.5f && c.grav > 0.05f) {
                    EXPECT_GE(last.Y(), 0.03f);
                }
            }
        }
        c.check(first, last);
    }
}

// Late in the counter's cycle the frame seed is in the thousands; the hash
// must still draw fresh numbers there, or every frame would break pieces
// off at the same few points. Births every frame from every dead slot,
// their birth points collected.
TEST(DebrisSimulation, BirthPointsStayFreshLateInTheCounterCycle) {
    DebrisRig rig(/*referenceDrawing=*/false, /*counter=*/9000);
    ASSERT_TRUE(rig.Ready());
    std::set<std::pair<long, long>> points;
    int births = 0;
    for (int f = 0; f < 30; ++f) {
        WritePieces(rig.Unit(), DeadPieces());
        rig.Step(kMaterials[kRow(kSandDust)], 1.0f);
        for (const Piece& p : CurrentPieces(rig.Unit())) {
            if (p.Spawned() < 0.5f) continue;
            ++births;
            points.emplace(std::lround(p.X() * 1e4f), std::lround(p.Y() * 1e4f));
        }
    }
    ASSERT_GT(births, 30 * kPieces / 2);
    EXPECT_GE(static_cast<double>(points.size()), 0.8 * births)
        << points.size() << " distinct birth points of " << births;
}

// A non-finite body velocity must not enter the state: the piece dies.
TEST(DebrisSimulation, NonFiniteFieldKillsThePieceInsteadOfPoisoningIt) {
    DebrisRig rig;
    ASSERT_TRUE(rig.Ready());
    rig.SetMask([](float, float) { return Rgba{1.0f, 0.5f, 0.5f, 0.0f}; });
    rig.SetBodyVelocity(std::nanf(""), 0.0f);
    std::vector<Piece> pieces = DeadPieces();
    pieces[3].s[0] = {0.5f, 0.5f, 0.1f, 0.0f};
    pieces[3].s[1] = {0.5f, 0.0f, 0.0f, 0.0f};
    pieces[3].s[2] = {0.02f, 1.0f, 0.0f, 1.0f};
    WritePieces(rig.Unit(), pieces);
    for (int f = 0; f < 3; ++f) rig.Step(kMaterials[kRow(kSolid)], 1.0f);
    for (int k = 0; k < 4; ++k) {
        for (float v : ReadFloats(rig.Unit().State(rig.Unit().Index(), k))) {
            ASSERT_TRUE(std::isfinite(v)) << "state " << k;
        }
    }
}

// ------------------------------------------------------------ whole frames

// Wide and low: the field grid, 480 texels wide, is then 60 rows high.
constexpr int kHostW = 128, kHostH = 16;

// A Flow instance on an 8-bit host framebuffer, announced at the host's
// size, its input the moving performer (or a still one). A full-size frame
// without debris gives the effect the announced size as its resolution, a
// debris frame the render size: the same here.
struct FrameRig {
    HostHarness host{InProcess, kHostW, kHostH, GL_RGBA8};
    ffgl::FFInstanceID id = nullptr;
    int frame = 0;
    bool moving;

    explicit FrameRig(bool movingBody = true) : moving(movingBody) {
        host.OnDeviation([](const std::string& d) { ADD_FAILURE() << d; });
        host.SetClock(0.0, 1.0 / 60.0);
        SetPicture();
        id = host.Instantiate(kHostW, kHostH);
        EXPECT_NE(id, nullptr);
    }
    kivfx::FXBase& Fx() { return Effect(id); }
    const Debris& Unit() { return Fx().DebrisUnit(); }
    void SetPicture() {
        host.SetInput(kHostW, kHostH, kHostW, kHostH,
                      kivfx::test::Performer(moving ? frame : 0, kHostW, kHostH));
    }
    void Set(const std::string& name, float value) { host.SetParam(id, name, value); }
    void Frames(int count) {
        for (int i = 0; i < count; ++i) {
            SetPicture();
            EXPECT_EQ(host.Frame(id), ffgl::kSuccess);
            ++frame;
        }
    }
};

// Which frames run debris, and with which row: the material uniforms the
// last debris frame set.
TEST(DebrisFrames, ActivationAndMaterialRow) {
    struct Case {
        float material, amount;
        bool active;
        float row;  // option of the expected row
    };
    const Case cases[] = {
        {kNone, 1.0f, false, 0},
        {kSparks, 0.001f, false, 0},
        {kSparks, 0.0f, false, 0},
        {kSparks, 0.002f, true, kSparks},
        {kAuto, 0.35f, true, kSparks},  // Flow prefers "Sparks"
        {kFragment, 0.35f, true, kFragment},
        {kDigital, 0.35f, true, kDigital},
        {1.4f, 0.35f, true, kSparks},    // rounds to "Auto"
        {1.6f, 0.35f, true, kFragment},  // rounds to "Fragment"
        {12.0f, 0.35f, false, 0},        // no such option: the host's value reads as "None"
        {-1.0f, 0.35f, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("material " + std::to_string(c.material) + ", debris " +
                     std::to_string(c.amount));
        FrameRig rig;
        rig.Set("Material", c.material);
        rig.Set("Debris", c.amount);
        rig.Frames(2);
        const kivfx::debris::Debris& unit = rig.Unit();
        EXPECT_EQ(unit.Counter(), c.active ? 2u : 0u);
        EXPECT_EQ(unit.ColourTarget() != nullptr, c.active);
        if (!c.active) {
            // Nothing of debris was even made.
            EXPECT_FALSE(unit.ProgramsExist());
            EXPECT_FALSE(unit.TargetsExist());
            continue;
        }
        const Material& m = kMaterials[kRow(c.row)];
        GLfloat g = 0.0f;
        const GLuint sim = rig.Unit().SimulationProgram();
        glGetUniformfv(sim, glGetUniformLocation(sim, "mG"), &g);
        EXPECT_EQ(g, m.mG);
        // Only the row's own program drew: the others never had their frame
        // step set.
        for (std::size_t row = 0; row < kMaterials.size(); ++row) {
            const GLuint draw = rig.Unit().DrawingProgram(row);
            GLfloat lastDt = -1.0f;
            glGetUniformfv(draw, glGetUniformLocation(draw, "lastDt"), &lastDt);
            EXPECT_EQ(lastDt > 0.0f, &kMaterials[row] == &m) << "row " << row;
        }
        EXPECT_EQ(unit.Width(), kHostW);
        EXPECT_EQ(unit.Height(), kHostH);
        EXPECT_NEAR(unit.Clock(), 2.0f / 60.0f, 1e-6f);
    }
}

// Debris off leaves the frame exactly as without it; debris on with every
// piece dead (a still body sheds nothing) shows the effect picture, at full
// size and through the render-size target.
TEST(DebrisFrames, OutputWithoutPiecesIsTheEffectPicture) {
    struct Setting {
        const char* name;
        float material, amount;
        bool active;
    };
    const Setting settings[] = {
        {"None", kNone, 1.0f, false},
        {"Debris 0.001", kSparks, 0.001f, false},
        {"Debris 0", kAuto, 0.0f, false},
        {"Sparks on a still body", kSparks, 1.0f, true},
        {"Solid on a still body", kSolid, 1.0f, true},
    };
    for (const float scale : {1.0f, 3.0f}) {  // "Full", "50%"
        SCOPED_TRACE(scale == 1.0f ? "Full" : "50%");
        FrameRig plain(false);
        plain.Set("Render_Scale", scale);
        plain.Frames(3);
        const std::vector<kivfx::test::Rgba8> expected = plain.host.ReadOutputBytes();
        for (const Setting& s : settings) {
            SCOPED_TRACE(s.name);
            FrameRig rig(false);
            rig.Set("Render_Scale", scale);
            rig.Set("Material", s.material);
            rig.Set("Debris", s.amount);
            rig.Frames(3);
            EXPECT_EQ(rig.Unit().Counter(), s.active ? 3u : 0u);
            const std::vector<kivfx::test::Rgba8> out = rig.host.ReadOutputBytes();
            ASSERT_EQ(out.size(), expected.size());
            if (!s.active) {
                EXPECT_TRUE(out == expected) << "debris off must not change a byte";
                continue;
            }
            for (const Piece& p : CurrentPieces(rig.Unit())) ASSERT_EQ(p.Life(), 0.0f);
            // The effect drawn once more through an 8-bit target.
            int worst = 0;
            for (std::size_t i = 0; i < out.size(); ++i) {
                for (int ch = 0; ch < 4; ++ch) {
                    worst = std::max(worst, std::abs(out[i][ch] - expected[i][ch]));
                }
            }
            EXPECT_LE(worst, 1);
        }
    }
}

// A render-size change re-acquires only the colour target, and a material
// switch applies the new row: every live piece goes on from where it was,
// ageing by the row in force.
TEST(DebrisFrames, PiecesSurviveSizeChangeAndMaterialSwitch) {
    FrameRig rig;
    rig.Set("Material", kSparks);
    rig.Set("Debris", 1.0f);
    rig.Frames(10);
    const Debris& unit = rig.Unit();
    const GLuint stateName = unit.State(0, 0).Texture();

    struct Change {
        const char* name;
        std::function<void()> apply;
        float newOption;
        int width, height;
    };
    const Change changes[] = {
        {"host viewport 96 x 24", [&] { rig.host.SetOutput(96, 24); }, kSparks, 96, 24},
        {"material Solid", [&] { rig.Set("Material", kSolid); }, kSolid, 96, 24},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const std::vector<Piece> before = CurrentPieces(unit);
        const int live = static_cast<int>(std::count_if(
            before.begin(), before.end(), [](const Piece& p) { return p.Life() > 0.2f; }));
        ASSERT_GT(live, 3) << "the moving performer should have shed pieces";
        change.apply();
        rig.Frames(1);
        EXPECT_EQ(unit.State(0, 0).Texture(), stateName);
        EXPECT_EQ(unit.Width(), change.width);
        EXPECT_EQ(unit.Height(), change.height);
        const std::vector<Piece> after = CurrentPieces(unit);
        const float life = kMaterials[kRow(change.newOption)].mLife;
        for (int i = 0; i < kPieces; ++i) {
            const Piece& b = before[static_cast<std::size_t>(i)];
            const Piece& a = after[static_cast<std::size_t>(i)];
            if (b.Life() <= 0.2f) continue;
            SCOPED_TRACE("piece " + std::to_string(i));
            EXPECT_EQ(a.Spawned(), 0.0f);
            EXPECT_EQ(a.Size(), b.Size());
            const bool left = a.X() < -0.2f || a.X() > 1.2f || a.Y() < -0.2f || a.Y() > 1.35f;
            if (left) continue;
            EXPECT_NEAR(a.Life(), b.Life() - kDt / (life * b.LifeS()), 1e-5f);
            EXPECT_LT(std::hypot(a.X() - b.X(), a.Y() - b.Y()), 0.25f);
        }
    }
}

// Clean-up frees every debris object and clears the latch; the index, the
// clock and the counter go on. A latched failure keeps debris off, and the
// frame renders as without it, until clean-up.
TEST(DebrisFrames, CleanUpAndLatch) {
    const int objectsBefore = ffgl::LiveGLObjects();
    const std::size_t sharedBefore = kivfx::SharedTargetCount();
    {
        FrameRig rig;
        rig.Set("Material", kSparks);
        rig.Set("Debris", 1.0f);
        rig.Frames(3);
        kivfx::FXBase& fx = rig.Fx();
        const Debris& unit = rig.Unit();
        ASSERT_TRUE(unit.TargetsExist());
        const std::int32_t index = unit.Index();
        const float clock = unit.Clock();

        const ffgl::FFGLViewportStruct viewport{0, 0, kHostW, kHostH};
        ASSERT_EQ(fx.DeinstantiateGL(), ffgl::kSuccess);
        EXPECT_FALSE(unit.ProgramsExist());
        EXPECT_FALSE(unit.TargetsExist());
        EXPECT_EQ(unit.ColourTarget(), nullptr);
        EXPECT_EQ(unit.Width(), 0);
        EXPECT_EQ(unit.Height(), 0);
        EXPECT_EQ(unit.Index(), index);
        EXPECT_EQ(unit.Clock(), clock);
        EXPECT_EQ(unit.Counter(), 3u);

        // A compile failure latches: the frame as without debris, and no
        // retry once the programs would compile again. (Initialisation
        // resets the parameters.)
        ASSERT_EQ(fx.InstantiateGL(viewport), ffgl::kSuccess);
        rig.Set("Material", kSparks);
        rig.Set("Debris", 1.0f);
        kivfx::FXBase::Options options = fx.GetOptions();
        options.debris.programsFail = true;
        fx.SetOptions(options);
        rig.Frames(1);
        EXPECT_TRUE(unit.Latched());
        options.debris.programsFail = false;
        fx.SetOptions(options);
        rig.Frames(1);
        EXPECT_EQ(unit.Counter(), 3u);
        EXPECT_FALSE(unit.ProgramsExist());
        EXPECT_EQ(unit.ColourTarget(), nullptr);

        // Clean-up clears the latch; the next frame sets debris up afresh,
        // every piece dead before its births.
        ASSERT_EQ(fx.DeinstantiateGL(), ffgl::kSuccess);
        EXPECT_FALSE(unit.Latched());
        ASSERT_EQ(fx.InstantiateGL(viewport), ffgl::kSuccess);
        rig.Set("Material", kSparks);
        rig.Set("Debris", 1.0f);
        rig.Frames(1);
        EXPECT_EQ(unit.Counter(), 4u);
        for (const Piece& p : CurrentPieces(unit)) {
            EXPECT_TRUE(p.Life() == 0.0f || (p.Life() == 1.0f && p.Spawned() == 1.0f));
        }
    }
    EXPECT_EQ(ffgl::LiveGLObjects(), objectsBefore);
    EXPECT_EQ(kivfx::SharedTargetCount(), sharedBefore);
}

// ------------------------------------------------------------ drawing

// A float target the drawing pass writes into as if it were the host's.
class Canvas {
public:
    Canvas(int width, int height) { EXPECT_TRUE(target_.Create(width, height, GL_RGBA32F)); }
    ~Canvas() { target_.Release(); }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    const ffgl::RenderTarget& Target() const { return target_; }
    std::vector<float> Read() const { return ReadFloats(target_); }

private:
    ffgl::RenderTarget target_;
};

// How far the tiled drawing may stray from the plain loop in a float
// framebuffer: far below one 8-bit level, yet above the rounding by which the
// two builds of the shader differ (about 1e-6) and the floor shadow's tail
// beyond where the tile lists stop looking for it (2e-5).
constexpr float kTiledTolerance = 1e-4f;

float MaxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    EXPECT_EQ(a.size(), b.size());
    float worst = 0.0f;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        worst = std::max(worst, std::fabs(a[i] - b[i]));
    }
    return worst;
}

// Pixels where some channel differs by more than `tolerance`.
int CountDiffering(const std::vector<float>& a, const std::vector<float>& b, float tolerance) {
    int count = 0;
    for (std::size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
        for (std::size_t ch = 0; ch < 4; ++ch) {
            if (std::fabs(a[i + ch] - b[i + ch]) > tolerance) {
                ++count;
                break;
            }
        }
    }
    return count;
}

// Empty when every pixel is finite and valid premultiplied colour
// (0 <= rgb <= a <= 1); otherwise the first that is not.
std::string InvalidPixel(const std::vector<float>& px) {
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
        const float a = px[i + 3];
        bool ok = std::isfinite(a) && a >= 0.0f && a <= 1.0f;
        for (std::size_t ch = 0; ch < 3 && ok; ++ch) {
            ok = std::isfinite(px[i + ch]) && px[i + ch] >= 0.0f && px[i + ch] <= a;
        }
        if (!ok) {
            return "pixel " + std::to_string(i / 4) + ": " + std::to_string(px[i]) + " " +
                   std::to_string(px[i + 1]) + " " + std::to_string(px[i + 2]) + " " +
                   std::to_string(a);
        }
    }
    return {};
}

std::uint8_t Byte(int v) {
    return static_cast<std::uint8_t>(v & 255);
}

// Pieces placed where the tile lists have their special cases, drawn with
// every material by the tiled program and by the plain loop: across tile
// corners (16-pixel multiples of the 192 x 108 viewport), on the floor (the
// shadow reaches past the culling circle; a barely alive or dead piece casts
// none), half out of the frame or outside it, fast, near and far, and a
// spread of generated pieces in all three words of the lists. The 64 x 36
// effect picture is upscaled, as at a render scale below 1.
TEST(DebrisDrawing, TiledDrawingMatchesTheReferenceOnPlacedPieces) {
    constexpr int kW = 192, kH = 108;
    DebrisRig tiled, reference(true);
    ASSERT_TRUE(tiled.Ready() && reference.Ready());
    struct Placed {
        Rgba s0;  // pos.xy, vel.zw
        float life, size, z, tilt;
    };
    const Placed placed[] = {
        {{64.0f / kW, 48.0f / kH, 0.0f, 0.0f}, 0.8f, 0.01f, 0.0f, 0.0f},  // on a tile corner
        {{128.0f / kW, 96.0f / kH, 0.3f, 0.0f}, 0.6f, 0.005f, -0.3f, 0.5f},
        {{176.0f / kW, 16.0f / kH, 0.0f, 0.2f}, 0.9f, 0.008f, 0.0f, 2.0f},  // corner, floor rows
        {{0.2f, 0.05f, 0.1f, 0.0f}, 0.9f, 0.02f, 0.0f, 0.0f},               // on the floor
        {{0.5f, 0.04f, 0.0f, 0.0f}, 0.5f, 0.004f, 0.0f, 0.0f},              // narrow shadow
        {{0.7f, 0.21f, 0.0f, -0.3f}, 0.7f, 0.015f, 0.0f, 1.0f},             // high: faint shadow
        {{0.85f, 0.05f, 0.0f, 0.0f}, 0.0005f, 0.03f, 0.0f, 0.0f},           // barely alive
        {{0.93f, 0.035f, 0.0f, 0.0f}, 0.0f, 0.03f, 0.0f, 0.0f},             // dead
        {{0.6f, 0.6f, 1.5f, -0.8f}, 0.95f, 0.015f, 0.0f, 0.3f},             // fast
        {{0.15f, 0.8f, 0.2f, 0.1f}, 0.3f, 0.02f, -0.6f, 2.8f},              // near, melting
        {{0.8f, 0.75f, 0.0f, 0.0f}, 0.75f, 0.025f, 0.9f, 0.0f},             // far
        {{0.995f, 0.5f, 0.0f, 0.0f}, 0.9f, 0.02f, 0.0f, 0.0f},              // half out
        {{1.05f, 0.3f, -0.5f, 0.0f}, 0.9f, 0.03f, 0.0f, 0.0f},              // outside, reaching in
        {{0.45f, 0.55f, 0.0f, 0.0f}, 0.45f, 0.08f, 0.0f, 0.0f},             // big and old: grown
    };
    std::vector<Piece> pieces = DeadPieces();
    std::uint32_t lcg = 12345u;
    const auto next = [&lcg] {
        lcg = lcg * 1664525u + 1013904223u;
        return static_cast<float>(lcg >> 8) / 16777216.0f;
    };
    for (int i = 0; i < kPieces; ++i) {
        Piece& p = pieces[static_cast<std::size_t>(i)];
        const int slot = i / 7;
        if (i % 7 == 3 && slot < static_cast<int>(std::size(placed))) {
            const Placed& q = placed[slot];
            p.s[0] = q.s0;
            p.s[1] = {q.life, 0.0f, 0.7f * static_cast<float>(slot), 0.0f};
            p.s[2] = {q.size, 13.7f * static_cast<float>(slot), 0.0f, 1.0f};
            p.s[3] = {q.z, 0.0f, q.tilt, 0.0f};
        } else if (i % 2 == 0) {
            p.s[0] = {next() * 1.1f - 0.05f, next(), (next() - 0.5f) * 2.0f, (next() - 0.5f)};
            p.s[1] = {next(), 0.0f, next() * 6.0f, 0.0f};
            p.s[2] = {0.003f + next() * 0.04f, next() * 97.0f, 0.0f, 1.0f};
            p.s[3] = {(next() - 0.5f) * 1.6f, 0.0f, next() * 6.0f, 0.0f};
        }
    }
    // An effect picture opaque on the left, translucent in the middle and
    // transparent on the right; every tile a different patch.
    const auto picture = [](int x, int y) {
        const int a = x < 20 ? 255 : x < 44 ? 140 : 0;
        return Rgba8{Byte(a * (x + y) / 100), Byte(a * y / 40), Byte(a / 2), Byte(a)};
    };
    const auto atlas = [](int x, int y) {
        return Rgba8{Byte(x * 7), Byte(y * 3), Byte(255 - x), Byte(x % 32 < 28 ? 255 : 90)};
    };
    for (DebrisRig* rig : {&tiled, &reference}) {
        rig->SetEffect(picture);
        rig->SetAtlas(atlas);
    }
    Canvas a(kW, kH), b(kW, kH);
    WritePieces(tiled.Unit(), DeadPieces());
    tiled.Draw(kMaterials[0], a.Target());
    const std::vector<float> noPieces = a.Read();
    WritePieces(tiled.Unit(), pieces);
    WritePieces(reference.Unit(), pieces);
    for (int row = 0; row < kivfx::debris::kMaterialCount; ++row) {
        SCOPED_TRACE("material row " + std::to_string(row));
        tiled.Draw(kMaterials[static_cast<std::size_t>(row)], a.Target());
        reference.Draw(kMaterials[static_cast<std::size_t>(row)], b.Target());
        const std::vector<float> product = a.Read();
        EXPECT_LE(MaxDifference(product, b.Read()), kTiledTolerance);
        EXPECT_GT(CountDiffering(product, noPieces, 4.0f / 255.0f), 100);
    }
}

// Sparks are listed for a tile only where their streak (or, late in life,
// the blob they melt into) can reach it, not over their whole culling
// circle. Streaks here are wide and long against the 16-pixel tiles, in
// every direction, young and melting, at the camera and far: any tile the
// lists drop that the plain loop would have drawn shows as a difference.
TEST(DebrisDrawing, TiledSparksMatchTheReferenceAlongTheirStreaks) {
    constexpr int kW = 192, kH = 108;
    DebrisRig tiled, reference(true);
    ASSERT_TRUE(tiled.Ready() && reference.Ready());
    std::vector<Piece> pieces = DeadPieces();
    for (int i = 0; i < kPieces; i += 2) {
        const float angle = 0.37f * static_cast<float>(i);
        const float speed = 0.2f + 0.05f * static_cast<float>(i % 9);
        Piece& p = pieces[static_cast<std::size_t>(i)];
        p.s[0] = {0.1f + 0.8f * static_cast<float>(i % 12) / 11.0f,
                  0.15f + 0.7f * static_cast<float>(i / 12) / 7.0f, speed * std::cos(angle),
                  speed * std::sin(angle)};
        p.s[1] = {i % 4 == 0 ? 0.8f : 0.3f, 0.0f, 0.3f * static_cast<float>(i), 0.0f};
        p.s[2] = {0.08f + 0.004f * static_cast<float>(i % 10), 1.3f * static_cast<float>(i), 0.0f,
                  1.0f};
        p.s[3] = {i % 3 == 0 ? -0.4f : 0.2f, 0.0f, 0.2f * static_cast<float>(i), 0.0f};
    }
    const auto picture = [](int x, int y) {
        const int a = x < 60 ? 255 : 0;
        return Rgba8{Byte(a * y / 120), Byte(a / 3), Byte(a / 2), Byte(a)};
    };
    const auto atlas = [](int x, int y) {
        return Rgba8{Byte(x * 5), Byte(y * 9), Byte(200 - x), 255};
    };
    Canvas a(kW, kH), b(kW, kH);
    for (DebrisRig* rig : {&tiled, &reference}) {
        rig->SetEffect(picture);
        rig->SetAtlas(atlas);
    }
    WritePieces(tiled.Unit(), DeadPieces());
    tiled.Draw(kMaterials[kRow(kSparks)], a.Target());
    const std::vector<float> noPieces = a.Read();
    for (DebrisRig* rig : {&tiled, &reference}) WritePieces(rig->Unit(), pieces);
    tiled.Draw(kMaterials[kRow(kSparks)], a.Target());
    reference.Draw(kMaterials[kRow(kSparks)], b.Target());
    const std::vector<float> product = a.Read();
    const std::vector<float> expected = b.Read();
    EXPECT_LE(MaxDifference(product, expected), kTiledTolerance);
    EXPECT_EQ(CountDiffering(product, expected, kTiledTolerance), 0);
    EXPECT_GT(CountDiffering(product, noPieces, 4.0f / 255.0f), 1000) << "streaks drawn";
}

// The host framebuffer's pixels in (x, y, width, height).
std::vector<float> ReadHostRegion(const HostHarness& host, int x, int y, int width, int height) {
    std::vector<float> px(static_cast<std::size_t>(width) * height * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, host.Fbo());
    glReadPixels(x, y, width, height, GL_RGBA, GL_FLOAT, px.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px;
}

// `texels` (width x height RGBA, bottom row first) sampled bilinearly at
// uv with clamp to edge, as the drawing pass reads the effect picture.
Rgba SampleBilinear(const std::vector<float>& texels, int width, int height, float u, float v) {
    const float x = u * static_cast<float>(width) - 0.5f;
    const float y = v * static_cast<float>(height) - 0.5f;
    const float fx = x - std::floor(x), fy = y - std::floor(y);
    const auto at = [&](int i, int j, std::size_t ch) {
        i = std::clamp(i, 0, width - 1);
        j = std::clamp(j, 0, height - 1);
        return texels[(static_cast<std::size_t>(j) * width + i) * 4 + ch];
    };
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    Rgba out{};
    for (std::size_t ch = 0; ch < 4; ++ch) {
        const float lo = at(x0, y0, ch) * (1.0f - fx) + at(x0 + 1, y0, ch) * fx;
        const float hi = at(x0, y0 + 1, ch) * (1.0f - fx) + at(x0 + 1, y0 + 1, ch) * fx;
        out[ch] = lo * (1.0f - fy) + hi * fy;
    }
    return out;
}

// The same over whole frames of the dancing demo figure: two instances fed
// the same frames simulate the same pieces, one draws with the tile lists
// and one with the plain loop. The run goes through materials with the
// lists' special terms (stretch, flutter, growth, grid snap, drops), a
// render scale and a host viewport away from the framebuffer's corner;
// pieces born earlier carry on into each next phase. A third instance runs
// the tiled drawing over the whole viewport: the product draws it only over
// the pieces' footprints (streaks) or the tiles that list a piece (small
// pieces), and the picture alone elsewhere, and must give the very same
// bits.
TEST(DebrisDrawing, TiledDrawingMatchesTheReferenceOverMovingFrames) {
    constexpr int kW = 160, kH = 90;
    struct Phase {
        const char* name;
        float material, scale;
        int x, y;  // host viewport corner
    };
    const Phase phases[] = {
        {"Sparks", kSparks, 1.0f, 0, 0},
        {"Leaf Paper", kLeafPaper, 1.0f, 0, 0},
        {"Gas Fire", kGasFire, 1.0f, 0, 0},
        {"Digital", kDigital, 1.0f, 0, 0},
        {"Water", kWater, 1.0f, 0, 0},
        {"Solid at 50%", kSolid, 3.0f, 0, 0},
        {"Fragment in a viewport at (40, 24)", kFragment, 1.0f, 40, 24},
        {"Sparks in a viewport at (40, 24)", kSparks, 1.0f, 40, 24},
    };
    // Not scaled with the long tests: pieces need a few frames of motion to
    // be born and drawn in each phase.
    const int frames = 4;
    HostHarness host(InProcess, kW + 40, kH + 24);
    host.OnDeviation([](const std::string& d) { ADD_FAILURE() << d; });
    int viewX = 0, viewY = 0;
    host.SetCallPrelude([&] { glViewport(viewX, viewY, kW, kH); });
    host.SetInputBytes(kW, kH, kW, kH, [](int, int) { return Rgba8{}; });
    const ffgl::FFInstanceID tiled = host.Instantiate(kW, kH);
    const ffgl::FFInstanceID reference = host.Instantiate(kW, kH);
    const ffgl::FFInstanceID whole = host.Instantiate(kW, kH);
    ASSERT_NE(tiled, nullptr);
    ASSERT_NE(reference, nullptr);
    ASSERT_NE(whole, nullptr);
    kivfx::FXBase::Options plain = Effect(reference).GetOptions();
    plain.debris.referenceDrawing = true;
    Effect(reference).SetOptions(plain);
    kivfx::FXBase::Options everywhere = Effect(whole).GetOptions();
    everywhere.debris.wholeViewport = true;
    Effect(whole).SetOptions(everywhere);
    double t = 0.5;
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.name);
        viewX = phase.x;
        viewY = phase.y;
        for (const ffgl::FFInstanceID id : {tiled, reference, whole}) {
            host.SetParam(id, "Material", phase.material);
            host.SetParam(id, "Debris", 1.0f);
            host.SetParam(id, "Render_Scale", phase.scale);
        }
        float worst = 0.0f;
        int drawn = 0;
        for (int f = 0; f < frames; ++f, t += 1.0 / 30.0) {
            const kivfx::headless::Image image = kivfx::headless::demo::Frame(t, kW, kH);
            host.SetInputBytes(kW, kH, kW, kH, [&image](int x, int y) {
                const std::uint8_t* p = image.At(x, y);
                return Rgba8{p[0], p[1], p[2], p[3]};
            });
            host.SetTime(tiled, t);
            EXPECT_EQ(host.Process(tiled), ffgl::kSuccess);
            const std::vector<float> product = ReadHostRegion(host, viewX, viewY, kW, kH);
            // The effect picture under the pieces (the colour target is
            // shared: read before the other instance draws into it).
            const ffgl::RenderTarget& picture = *Effect(tiled).DebrisUnit().Picture();
            const std::vector<float> effect = ReadFloats(picture);
            host.SetTime(whole, t);
            EXPECT_EQ(host.Process(whole), ffgl::kSuccess);
            EXPECT_TRUE(ReadHostRegion(host, viewX, viewY, kW, kH) == product) << "frame " << f;
            host.SetTime(reference, t);
            EXPECT_EQ(host.Process(reference), ffgl::kSuccess);
            worst =
                std::max(worst, MaxDifference(product, ReadHostRegion(host, viewX, viewY, kW, kH)));
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    const Rgba e = SampleBilinear(effect, picture.Width(), picture.Height(),
                                                  (static_cast<float>(x) + 0.5f) / kW,
                                                  (static_cast<float>(y) + 0.5f) / kH);
                    const float* o = &product[(static_cast<std::size_t>(y) * kW + x) * 4];
                    for (std::size_t ch = 0; ch < 4; ++ch) {
                        if (std::fabs(o[ch] - std::min(e[ch], e[3])) > 8.0f / 255.0f) {
                            ++drawn;
                            break;
                        }
                    }
                }
            }
        }
        EXPECT_GT(drawn, 50) << "pieces should have been drawn";
        EXPECT_LE(worst, kTiledTolerance);
    }
}

// With every piece dead the output is the effect picture with its colour
// clamped to its alpha: pieces lying on the floor and glow materials add no
// shadow and no light once dead.
TEST(DebrisDrawing, WithEveryPieceDeadTheOutputIsTheClampedEffectPicture) {
    DebrisRig rig;
    ASSERT_TRUE(rig.Ready());
    // Colour above alpha in places, as an effect's output may have it.
    const auto picture = [](int x, int y) {
        return Rgba8{Byte(x * 37 + y * 11), Byte(x * 5 + y * 53), Byte(x * y),
                     Byte(x * 13 + y * 7)};
    };
    rig.SetEffect(picture);
    rig.SetAtlas([](int, int) { return Rgba8{255, 255, 255, 255}; });
    std::vector<Piece> pieces = DeadPieces();
    for (int i = 0; i < kPieces; ++i) {
        Piece& p = pieces[static_cast<std::size_t>(i)];
        p.s[0] = {static_cast<float>(i) / kPieces, 0.04f, 0.3f, 0.0f};
        p.s[2] = {0.03f, static_cast<float>(i), 0.0f, 1.0f};
        p.s[3] = {i % 2 == 0 ? -0.5f : 0.0f, 0.0f, 0.0f, 0.0f};
    }
    WritePieces(rig.Unit(), pieces);
    Canvas out(DebrisRig::kW, DebrisRig::kH);
    for (const float option : {kFragment, kLight, kSparks, kGasFire}) {
        SCOPED_TRACE("material option " + std::to_string(option));
        rig.Draw(kMaterials[kRow(option)], out.Target());
        const std::vector<float> px = out.Read();
        float worst = 0.0f;
        for (int y = 0; y < DebrisRig::kH; ++y) {
            for (int x = 0; x < DebrisRig::kW; ++x) {
                const Rgba8 e = picture(x, y);
                const float* o = &px[(static_cast<std::size_t>(y) * DebrisRig::kW + x) * 4];
                for (std::size_t ch = 0; ch < 4; ++ch) {
                    const std::uint8_t expected = ch < 3 ? std::min(e[ch], e[3]) : e[3];
                    worst =
                        std::max(worst, std::fabs(o[ch] - static_cast<float>(expected) / 255.0f));
                }
            }
        }
        EXPECT_LE(worst, 1e-6f);
    }
}

// Depth decides the layer: a piece flying at the camera (z below -0.05)
// lies over an opaque effect picture; one at or behind the body plane shows
// only where the picture is transparent.
TEST(DebrisDrawing, DepthPutsAPieceOverOrUnderTheEffectPicture) {
    struct Case {
        float z, x;
        bool shows;
    };
    const Case cases[] = {
        {-0.3f, 0.25f, true},  {-0.06f, 0.25f, true}, {-0.05f, 0.25f, false},
        {0.0f, 0.25f, false},  {0.5f, 0.25f, false},  {-0.3f, 0.75f, true},
        {-0.05f, 0.75f, true}, {0.0f, 0.75f, true},   {0.5f, 0.75f, true},
    };
    DebrisRig rig;
    ASSERT_TRUE(rig.Ready());
    // Opaque on the left half, transparent on the right.
    rig.SetEffect([](int x, int) {
        return x < DebrisRig::kW / 2 ? Rgba8{200, 120, 40, 255} : Rgba8{0, 0, 0, 0};
    });
    rig.SetAtlas([](int, int) { return Rgba8{40, 200, 220, 255}; });
    Canvas out(DebrisRig::kW, DebrisRig::kH);
    const Material& m = kMaterials[kRow(kFragment)];
    WritePieces(rig.Unit(), DeadPieces());
    rig.Draw(m, out.Target());
    const std::vector<float> without = out.Read();
    for (const Case& c : cases) {
        SCOPED_TRACE("z " + std::to_string(c.z) + " at x " + std::to_string(c.x));
        std::vector<Piece> pieces = DeadPieces();
        Piece& p = pieces[50];
        p.s[0] = {c.x, 0.5f, 0.0f, 0.0f};
        p.s[1] = {0.8f, 0.0f, 0.0f, 0.0f};
        p.s[2] = {0.1f, 1.0f, 0.0f, 1.0f};
        p.s[3] = {c.z, 0.0f, 0.0f, 0.0f};
        WritePieces(rig.Unit(), pieces);
        rig.Draw(m, out.Target());
        const std::vector<float> with = out.Read();
        if (c.shows) {
            // Its centre, projected about the frame centre.
            const float persp = 2.0f / std::max(2.0f + c.z, 0.35f);
            const int px = static_cast<int>((0.5f + (c.x - 0.5f) * persp) * DebrisRig::kW);
            const std::size_t at = (static_cast<std::size_t>(DebrisRig::kH / 2) * DebrisRig::kW +
                                    static_cast<std::size_t>(px)) *
                                   4;
            float change = 0.0f;
            for (std::size_t ch = 0; ch < 4; ++ch) {
                change = std::max(change, std::fabs(with[at + ch] - without[at + ch]));
            }
            EXPECT_GT(change, 0.2f);
        } else {
            EXPECT_EQ(MaxDifference(with, without), 0.0f);
        }
    }
}

// A piece born in a frame shows in that frame with the patch just cut from
// the effect picture: the capture reads the state just written, and the
// drawing runs after the flip on the new state and the new atlas.
TEST(DebrisDrawing, APieceBornInAFrameIsDrawnWithItsNewTile) {
    DebrisRig rig;
    ASSERT_TRUE(rig.Ready());
    // Translucent red: enough alpha for births, and the pieces behind the
    // body show through the rest.
    rig.SetEffect([](int, int) { return Rgba8{179, 0, 0, 179}; });
    // Tiles of earlier pieces, blue.
    rig.SetAtlas([](int, int) { return Rgba8{0, 0, 255, 255}; });
    WritePieces(rig.Unit(), DeadPieces());
    Canvas out(320, 180);
    rig.Run(kMaterials[kRow(kFragment)], 1.0f, out.Target());
    ASSERT_GT(CountBirths(CurrentPieces(rig.Unit())), 20);
    const std::vector<float> px = out.Read();
    int shown = 0;
    float blue = 0.0f;
    for (std::size_t i = 0; i < px.size(); i += 4) {
        if (std::fabs(px[i] - 179.0f / 255.0f) > 1e-3f) ++shown;
        blue = std::max(blue, px[i + 2]);
    }
    EXPECT_GT(shown, 50) << "the newborn pieces must show in their first frame";
    EXPECT_EQ(blue, 0.0f) << "a newborn piece showed an earlier piece's tile";
}

// The capture cuts each newborn's patch upright and unmirrored: every texel
// of its tile holds the effect picture at the birth point plus the texel's
// place in the tile (-1 to 1 on each axis) times the size, and the tiles of
// the pieces not born are copied unchanged. The picture runs red to the
// right and green upwards, so a flip or a mirror shows.
TEST(DebrisDrawing, TheCaptureStoresEachNewbornsPatchUpright) {
    DebrisRig rig;
    ASSERT_TRUE(rig.Ready());
    rig.SetEffect([](int x, int y) { return Rgba8{Byte(x * 4), Byte(y * 7), 60, 255}; });
    rig.SetAtlas([](int, int) { return Rgba8{0, 0, 255, 255}; });
    const std::vector<float> picture = ReadFloats(*rig.Unit().ColourTarget());
    WritePieces(rig.Unit(), DeadPieces());
    rig.Step(kMaterials[kRow(kFragment)], 1.0f);
    const std::vector<Piece> pieces = CurrentPieces(rig.Unit());
    ASSERT_GT(CountBirths(pieces), 20);
    const std::vector<float> atlas = ReadFloats(rig.Unit().Atlas(rig.Unit().Index()));
    constexpr int kTile = kivfx::debris::kAtlasWidth / 12;
    const float aspect = static_cast<float>(DebrisRig::kW) / DebrisRig::kH;
    float worst = 0.0f;
    for (int y = 0; y < kivfx::debris::kAtlasHeight; ++y) {
        for (int x = 0; x < kivfx::debris::kAtlasWidth; ++x) {
            const Piece& p = pieces[static_cast<std::size_t>(y / kTile * 12 + x / kTile)];
            Rgba expected = {0.0f, 0.0f, 1.0f, 1.0f};
            if (p.Spawned() > 0.5f) {
                const float lx = (static_cast<float>(x % kTile) + 0.5f) / kTile * 2.0f - 1.0f;
                const float ly = (static_cast<float>(y % kTile) + 0.5f) / kTile * 2.0f - 1.0f;
                expected = SampleBilinear(picture, DebrisRig::kW, DebrisRig::kH,
                                          p.X() + lx * p.Size() / aspect, p.Y() + ly * p.Size());
            }
            const float* got =
                &atlas[(static_cast<std::size_t>(y) * kivfx::debris::kAtlasWidth + x) * 4];
            for (std::size_t ch = 0; ch < 4; ++ch) {
                worst = std::max(worst, std::fabs(got[ch] - expected[ch]));
            }
        }
    }
    // One 8-bit step for the atlas's rounding and the filter's weights.
    EXPECT_LE(worst, 1.0f / 255.0f);
}

// Glows add up far beyond 1 where many pieces meet, in front of and behind
// the body, over an effect picture with colour above alpha: the output is
// still valid premultiplied colour, saturated where the light piles up.
TEST(DebrisDrawing, OutputIsValidPremultipliedColourWhenGlowsAddUp) {
    DebrisRig rig;
    ASSERT_TRUE(rig.Ready());
    // Opaque, colour above alpha, transparent: left to right.
    rig.SetEffect([](int x, int) {
        return x < 20   ? Rgba8{250, 240, 30, 255}
               : x < 44 ? Rgba8{250, 200, 180, 90}
                        : Rgba8{0, 0, 0, 0};
    });
    rig.SetAtlas([](int, int) { return Rgba8{255, 250, 240, 255}; });
    const float spots[] = {0.15f, 0.5f, 0.85f};
    std::vector<Piece> pieces = DeadPieces();
    for (int i = 0; i < kPieces; ++i) {
        Piece& p = pieces[static_cast<std::size_t>(i)];
        p.s[0] = {spots[i % 3], 0.5f, 0.3f, 0.2f};
        p.s[1] = {1.0f, 0.0f, 0.0f, 0.0f};
        p.s[2] = {0.06f, static_cast<float>(i), 0.0f, 1.0f};
        p.s[3] = {i % 2 == 0 ? -0.3f : 0.0f, 0.0f, 0.0f, 0.0f};
    }
    WritePieces(rig.Unit(), pieces);
    Canvas out(DebrisRig::kW, DebrisRig::kH);
    for (const float option : {kLight, kSparks}) {
        SCOPED_TRACE("material option " + std::to_string(option));
        rig.Draw(kMaterials[kRow(option)], out.Target());
        const std::vector<float> px = out.Read();
        EXPECT_EQ(InvalidPixel(px), "");
        // Where the transparent third's pieces meet, the light is saturated.
        const float* spot = &px[(static_cast<std::size_t>(DebrisRig::kH / 2) * DebrisRig::kW +
                                 static_cast<std::size_t>(0.85f * DebrisRig::kW)) *
                                4];
        EXPECT_EQ(spot[3], 1.0f);
        EXPECT_EQ(std::max({spot[0], spot[1], spot[2]}), 1.0f);
    }
}

}  // namespace

// A Gas Fire puff shows the middle of its tile magnified: one of the tile's
// 32 texels spans size x height / (32 x 0.15) pixels. Over tiles of texels
// with very different alpha, opaque ones among empty ones or beside nearly
// transparent ones, the colour must still change smoothly across each
// texel's footprint: no step between neighbouring pixels beyond the puff's
// own edge (measured over a uniform tile) plus the brightest value spread
// over one footprint. Un-premultiplying a filtered sample instead flips
// between the texels' colours where the filtered alpha crosses a threshold,
// and each texel shows as a flat square with hard edges.
TEST(DebrisDrawing, GasFirePuffColourIsSmoothOverTexelsOfDifferentAlpha) {
    constexpr int kW = 192, kH = 108;
    constexpr float kSize = 0.3f;
    constexpr Rgba8 kOpaque = {230, 40, 10, 255};
    struct Case {
        const char* name;
        std::function<Rgba8(int x, int y)> atlas;
    };
    const Case cases[] = {
        {"uniform", [=](int, int) { return kOpaque; }},
        {"isolated opaque texels",
         [=](int x, int y) {
             return x % 3 == 0 && y % 3 == 0 ? kOpaque : Rgba8{0, 0, 0, 0};
         }},
        {"opaque beside nearly transparent blue",
         [=](int x, int y) {
             return (x / 2 + y / 2) % 2 == 0 ? kOpaque : Rgba8{0, 1, 3, 3};
         }},
    };
    DebrisRig rig;
    ASSERT_TRUE(rig.Ready());
    // Transparent, so the puff at the body plane shows.
    rig.SetEffect([](int, int) { return Rgba8{0, 0, 0, 0}; });
    std::vector<Piece> pieces = DeadPieces();
    Piece& p = pieces[7];
    p.s[0] = {0.5f, 0.5f, 0.0f, 0.0f};
    p.s[1] = {1.0f, 0.0f, 0.0f, 0.0f};  // newborn: not grown, not melting
    p.s[2] = {kSize, 20.0f, 0.0f, 1.0f};
    WritePieces(rig.Unit(), pieces);
    const float footprint = kSize * kH / (kivfx::debris::kAtlasHeight / 8.0f * 0.15f);
    Canvas out(kW, kH);
    float edge = 0.0f;  // the uniform tile's worst step: the puff's own edge
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.SetAtlas(c.atlas);
        rig.Draw(kMaterials[kRow(kGasFire)], out.Target());
        const std::vector<float> px = out.Read();
        float step = 0.0f, brightest = 0.0f;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const float* a = &px[(static_cast<std::size_t>(y) * kW + x) * 4];
                brightest = std::max({brightest, a[0], a[1], a[2]});
                const float* right = x + 1 < kW ? a + 4 : a;
                const float* up = y + 1 < kH ? a + 4 * kW : a;
                for (std::size_t ch = 0; ch < 4; ++ch) {
                    step =
                        std::max({step, std::fabs(a[ch] - right[ch]), std::fabs(a[ch] - up[ch])});
                }
            }
        }
        ASSERT_GT(brightest, 0.2f) << "the puff should show";
        if (edge == 0.0f) {
            edge = step;
            continue;
        }
        EXPECT_LE(step, edge + brightest / footprint);
    }
}
