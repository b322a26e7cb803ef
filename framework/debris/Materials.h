// The ten debris materials: how pieces move, collide and age, and how the
// drawing pass shapes and lights them. Each field goes to the shader uniform
// of the same name.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kivfx::debris {

// How the drawing pass shapes and colours a piece. The drawing programs know
// the shapes by the defines of ShapeDefine, with these values.
enum class Shape : std::int32_t {
    kChip,    // irregular round outline, image from the tile
    kShard,   // 3- to 5-sided polygon with a bright cut edge, shiny
    kLeaf,    // pointed outline with a midrib
    kDrop,    // small lit sphere stretched along its motion
    kPuff,    // three soft rolling lobes, partly self-lit
    kGlow,    // soft core with a cross flare, self-lit, twinkling
    kStreak,  // streak along the motion, cooling from white to red
    kGrain,   // small round grain
    kBlock,   // pixel block on a grid, flickering, shiny
};
inline constexpr int kShapeCount = static_cast<int>(Shape::kBlock) + 1;

// The name a drawing program knows the shape by. A shape added above without
// a name here does not compile (the switch covers every value).
constexpr std::string_view ShapeDefine(Shape shape) {
    switch (shape) {
        case Shape::kChip:
            return "FX_SHAPE_CHIP";
        case Shape::kShard:
            return "FX_SHAPE_SHARD";
        case Shape::kLeaf:
            return "FX_SHAPE_LEAF";
        case Shape::kDrop:
            return "FX_SHAPE_DROP";
        case Shape::kPuff:
            return "FX_SHAPE_PUFF";
        case Shape::kGlow:
            return "FX_SHAPE_GLOW";
        case Shape::kStreak:
            return "FX_SHAPE_STREAK";
        case Shape::kGrain:
            return "FX_SHAPE_GRAIN";
        case Shape::kBlock:
            return "FX_SHAPE_BLOCK";
    }
    return {};
}

struct Material {
    float mG;         // gravity, frame heights/s^2; [0, 0.5) drifts weightless, < 0 rises
    float mTau;       // drag time constant of a middle-sized piece, seconds
    float mInherit;   // share of the body's velocity taken at birth
    float mPop;       // kick away from the body surface at birth, spread of depth speeds
    float mSpin;      // in-plane spin at birth
    float mFlutA;     // flutter amplitude (drawing)
    float mFlutW;     // flutter angular frequency, radians/s (drawing)
    float mStretch;   // stretch along the motion (drawing)
    float mExpand;    // growth over the life (drawing)
    float mTwinkle;   // mix towards a flickering brightness (drawing)
    float mAdditive;  // self-lit share of a puff (drawing)
    float mLife;      // life time in seconds before the per-piece scale
    float mSizeMin;   // size range, frame heights
    float mSizeMax;
    float mSpawn;    // birth-rate multiplier
    float mDrip;     // > 0: drops detach from the underside of slow body parts
    float mQuant;    // > 0.5: centres snap to a grid (drawing)
    float mTurb;     // random-walk turbulence
    Shape mShape;    // the drawing's shape (a 32-bit integer in the program)
    float mSizeBy;   // birth size follows the violence of the move (sign: towards max or min)
    float mRest;     // restitution at body, floor and walls
    float mFric;     // friction at body and floor
    float mCollide;  // 0: passes through body, floor and walls
};

inline constexpr int kMaterialCount = 10;

// Rows in the order of the "Material" options from "Fragment" on.
inline constexpr std::array<Material, kMaterialCount> kMaterials = {{
    // Fragment
    {.mG = 0.03f,
     .mTau = 0.3f,
     .mInherit = 2.0f,
     .mPop = 0.13f,
     .mSpin = 3.5f,
     .mFlutA = 0.0f,
     .mFlutW = 0.0f,
     .mStretch = 0.0f,
     .mExpand = 0.0f,
     .mTwinkle = 0.0f,
     .mAdditive = 0.0f,
     .mLife = 1.8f,
     .mSizeMin = 0.012f,
     .mSizeMax = 0.034f,
     .mSpawn = 1.0f,
     .mDrip = 0.0f,
     .mQuant = 0.0f,
     .mTurb = 0.0f,
     .mShape = Shape::kChip,
     .mSizeBy = 0.3f,
     .mRest = 0.25f,
     .mFric = 0.4f,
     .mCollide = 1.0f},
    // Solid
    {.mG = 4.9f,
     .mTau = 2.5f,
     .mInherit = 1.2f,
     .mPop = 0.35f,
     .mSpin = 6.0f,
     .mFlutA = 0.0f,
     .mFlutW = 0.0f,
     .mStretch = 0.0f,
     .mExpand = 0.0f,
     .mTwinkle = 0.0f,
     .mAdditive = 0.0f,
     .mLife = 2.2f,
     .mSizeMin = 0.012f,
     .mSizeMax = 0.03f,
     .mSpawn = 1.0f,
     .mDrip = 0.0f,
     .mQuant = 0.0f,
     .mTurb = 0.0f,
     .mShape = Shape::kShard,
     .mSizeBy = 1.0f,
     .mRest = 0.45f,
     .mFric = 0.3f,
     .mCollide = 1.0f},
    // Leaf Paper
    {.mG = 4.9f,
     .mTau = 0.09f,
     .mInherit = 1.4f,
     .mPop = 0.2f,
     .mSpin = 1.5f,
     .mFlutA = 0.28f,
     .mFlutW = 5.0f,
     .mStretch = 0.0f,
     .mExpand = 0.0f,
     .mTwinkle = 0.0f,
     .mAdditive = 0.0f,
     .mLife = 3.0f,
     .mSizeMin = 0.016f,
     .mSizeMax = 0.032f,
     .mSpawn = 1.0f,
     .mDrip = 0.0f,
     .mQuant = 0.0f,
     .mTurb = 0.0f,
     .mShape = Shape::kLeaf,
     .mSizeBy = 0.5f,
     .mRest = 0.1f,
     .mFric = 0.6f,
     .mCollide = 1.0f},
    // Water
    {.mG = 4.9f,
     .mTau = 1.5f,
     .mInherit = 1.3f,
     .mPop = 0.45f,
     .mSpin = 0.0f,
     .mFlutA = 0.0f,
     .mFlutW = 0.0f,
     .mStretch = 0.12f,
     .mExpand = 0.0f,
     .mTwinkle = 0.0f,
     .mAdditive = 0.0f,
     .mLife = 1.4f,
     .mSizeMin = 0.004f,
     .mSizeMax = 0.012f,
     .mSpawn = 2.2f,
     .mDrip = 1.0f,
     .mQuant = 0.0f,
     .mTurb = 0.0f,
     .mShape = Shape::kDrop,
     .mSizeBy = -1.0f,
     .mRest = 0.05f,
     .mFric = 0.25f,
     .mCollide = 1.0f},
    // Viscous
    {.mG = 4.9f,
     .mTau = 0.9f,
     .mInherit = 0.9f,
     .mPop = 0.15f,
     .mSpin = 0.0f,
     .mFlutA = 0.0f,
     .mFlutW = 0.0f,
     .mStretch = 0.25f,
     .mExpand = 0.0f,
     .mTwinkle = 0.0f,
     .mAdditive = 0.0f,
     .mLife = 1.6f,
     .mSizeMin = 0.008f,
     .mSizeMax = 0.022f,
     .mSpawn = 1.0f,
     .mDrip = 1.0f,
     .mQuant = 0.0f,
     .mTurb = 0.0f,
     .mShape = Shape::kDrop,
     .mSizeBy = -0.5f,
     .mRest = 0.0f,
     .mFric = 0.9f,
     .mCollide = 1.0f},
    // Gas Fire
    {.mG = -0.9f,
     .mTau = 0.45f,
     .mInherit = 0.8f,
     .mPop = 0.1f,
     .mSpin = 0.8f,
     .mFlutA = 0.0f,
     .mFlutW = 0.0f,
     .mStretch = 0.0f,
     .mExpand = 2.2f,
     .mTwinkle = 0.0f,
     .mAdditive = 0.5f,
     .mLife = 2.0f,
     .mSizeMin = 0.02f,
     .mSizeMax = 0.045f,
     .mSpawn = 1.2f,
     .mDrip = 0.0f,
     .mQuant = 0.0f,
     .mTurb = 0.25f,
     .mShape = Shape::kPuff,
     .mSizeBy = 1.0f,
     .mRest = 0.0f,
     .mFric = 0.05f,
     .mCollide = 1.0f},
    // Light
    {.mG = 0.0f,
     .mTau = 0.35f,
     .mInherit = 0.7f,
     .mPop = 0.08f,
     .mSpin = 0.0f,
     .mFlutA = 0.0f,
     .mFlutW = 0.0f,
     .mStretch = 0.0f,
     .mExpand = 0.0f,
     .mTwinkle = 1.0f,
     .mAdditive = 1.0f,
     .mLife = 1.0f,
     .mSizeMin = 0.006f,
     .mSizeMax = 0.016f,
     .mSpawn = 1.6f,
     .mDrip = 0.0f,
     .mQuant = 0.0f,
     .mTurb = 0.05f,
     .mShape = Shape::kGlow,
     .mSizeBy = 0.0f,
     .mRest = 0.0f,
     .mFric = 0.0f,
     .mCollide = 0.0f},
    // Sparks
    {.mG = 2.2f,
     .mTau = 0.7f,
     .mInherit = 1.6f,
     .mPop = 0.3f,
     .mSpin = 0.0f,
     .mFlutA = 0.0f,
     .mFlutW = 0.0f,
     .mStretch = 0.35f,
     .mExpand = 0.0f,
     .mTwinkle = 0.3f,
     .mAdditive = 1.0f,
     .mLife = 0.9f,
     .mSizeMin = 0.004f,
     .mSizeMax = 0.01f,
     .mSpawn = 2.0f,
     .mDrip = 0.0f,
     .mQuant = 0.0f,
     .mTurb = 0.0f,
     .mShape = Shape::kStreak,
     .mSizeBy = -0.3f,
     .mRest = 0.5f,
     .mFric = 0.2f,
     .mCollide = 1.0f},
    // Sand Dust
    {.mG = 4.9f,
     .mTau = 0.22f,
     .mInherit = 1.1f,
     .mPop = 0.15f,
     .mSpin = 0.0f,
     .mFlutA = 0.0f,
     .mFlutW = 0.0f,
     .mStretch = 0.05f,
     .mExpand = 0.0f,
     .mTwinkle = 0.0f,
     .mAdditive = 0.0f,
     .mLife = 1.6f,
     .mSizeMin = 0.003f,
     .mSizeMax = 0.007f,
     .mSpawn = 3.0f,
     .mDrip = 0.0f,
     .mQuant = 0.0f,
     .mTurb = 0.02f,
     .mShape = Shape::kGrain,
     .mSizeBy = 0.0f,
     .mRest = 0.2f,
     .mFric = 0.5f,
     .mCollide = 1.0f},
    // Digital
    {.mG = 3.0f,
     .mTau = 0.6f,
     .mInherit = 1.0f,
     .mPop = 0.12f,
     .mSpin = 0.0f,
     .mFlutA = 0.0f,
     .mFlutW = 0.0f,
     .mStretch = 0.0f,
     .mExpand = 0.0f,
     .mTwinkle = 0.0f,
     .mAdditive = 0.0f,
     .mLife = 1.2f,
     .mSizeMin = 0.008f,
     .mSizeMax = 0.02f,
     .mSpawn = 1.2f,
     .mDrip = 0.0f,
     .mQuant = 1.0f,
     .mTurb = 0.0f,
     .mShape = Shape::kBlock,
     .mSizeBy = 0.5f,
     .mRest = 0.3f,
     .mFric = 0.3f,
     .mCollide = 1.0f},
}};

// The row of a "Material" option index: "Fragment" (2) and later name their
// rows in order; "Auto" (1), and anything below it, is the effect's preferred
// material. Always a valid row.
int MaterialRow(int materialIndex, int preferredMaterial);

// Whether a frame wants debris at all: a material other than "None" and a
// "Debris" amount above 0.001. Whether it gets it also needs the resources.
bool DebrisWanted(int materialIndex, float amount);

}  // namespace kivfx::debris
