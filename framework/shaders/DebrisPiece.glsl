// Debris pieces: what the simulation, tile, drawing and capture programs
// share. Inserted after each program's #version line, behind the numbers the
// C++ side owns: FX_PIECES (the piece count), FX_ATLAS_COLUMNS and
// FX_ATLAS_ROWS (the atlas grid, one tile per piece) and the FX_SHAPE_* names.
//
// The state: four RGBA32F textures of FX_PIECES x 1, piece i at texel (i, 0).
//   0: pos (uv), vel (uv/s)
//   1: life (1 at birth .. 0 dead), grav (frame heights/s^2, > 0 pulls down),
//      ang (radians), spin (radians/s)
//   2: size (half-extent, frame heights), sd (0..97), spawned (1 on the birth
//      frame), lifeS (life-time scale, <= 0.1 reads as 1)
//   3: z (depth, > 0 away from the camera), vz, tilt (3D flip), tspd
// With FX_STATE_BLOCK the same texels come from the uniform block Pieces, a
// copy the drawing makes just before its tile lists and its pass; otherwise
// from the textures.

const int kAtlasColumns = FX_ATLAS_COLUMNS;
const vec2 kAtlasGrid = vec2(FX_ATLAS_COLUMNS, FX_ATLAS_ROWS);

#ifdef FX_STATE_BLOCK
layout(std140) uniform Pieces {
    vec4 pieceState[4 * FX_PIECES];  // state texture k, piece i at k * FX_PIECES + i
};
#define STATE(k, i) pieceState[(k) * FX_PIECES + (i)]
#else
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;
#define STATE(k, i) texelFetch(s##k##Tex, ivec2(i, 0), 0)
#endif

struct Piece {
    vec2 pos, vel;
    float life, grav, ang, spin;
    float size, sd, spawned, lifeS;
    float z, vz, tilt, tspd;
};

Piece UnpackPiece(vec4 S0, vec4 S1, vec4 S2, vec4 S3) {
    return Piece(S0.xy, S0.zw, S1.x, S1.y, S1.z, S1.w, S2.x, S2.y, S2.z,
                 S2.w > 0.1 ? S2.w : 1.0, S3.x, S3.y, S3.z, S3.w);
}

Piece ReadPiece(int i) {
    return UnpackPiece(STATE(0, i), STATE(1, i), STATE(2, i), STATE(3, i));
}

// The texel of state texture k that holds p; a stored life is never below 0.
vec4 StateTexel(Piece p, int k) {
    return k == 0   ? vec4(p.pos, p.vel)
           : k == 1 ? vec4(max(p.life, 0.0), p.grav, p.ang, p.spin)
           : k == 2 ? vec4(p.size, p.sd, p.spawned, p.lifeS)
                    : vec4(p.z, p.vz, p.tilt, p.tspd);
}

// The hash of p starts from fract(p * (123.34, 456.21)). Taken literally in
// single precision that product keeps no fraction once p is in the thousands
// (the frame seed reaches about 6000, the flicker slot 61000), and the random
// numbers would collapse onto a handful of values after a few minutes. The
// integer part's share of the fraction is exact instead: n * 123.34 has the
// fraction of (34 n mod 100) / 100, n * 456.21 that of (21 n mod 100) / 100.
float h21(vec2 p) {
    vec2 n = floor(p);
    vec2 whole = mod(n * vec2(34.0, 21.0), 100.0) * 0.01;
    p = fract((p - n) * vec2(123.34, 456.21) + whole);
    p += dot(p, p + 45.32);
    return fract(p.x * p.y);
}

// The piece index as the hash's input. h21 takes an integer n only through
// 34 n mod 100 and 21 n mod 100, so the bare index repeats with period 50 in
// the first argument and 100 in the second: pieces i and i + 50 would draw
// the same numbers, be born in the same frames, fly alike and flicker
// together. A fraction from the index (i times the golden ratio, in 16 bits;
// an odd multiplier gives every piece its own) breaks the period; i +
// fraction is exact in single precision.
float PieceKey(int i) {
    return float(i) + float((uint(i) * 40503u) & 0xFFFFu) / 65536.0;
}

// Camera distance from the body plane, in frame heights.
const float DCAM = 2.0;

// Where a piece shows on screen, in aspect-true space: perspective about the
// frame centre (nearer pieces bigger), and the radius of the circle outside
// which the drawing skips it. The tile lists cull with the very same terms.
struct Footprint {
    float persp;   // scale at the piece's depth
    vec2 centre;   // projected centre
    vec2 vel;      // projected velocity
    float speed;
    float size;    // projected size
    float reach;   // culling radius
};

Footprint Project(Piece p, float aspect, float lastDt, float mStretch, float mExpand,
                  float mFlutA) {
    vec2 C = vec2(aspect * 0.5, 0.5);
    Footprint f;
    f.persp = DCAM / max(DCAM + p.z, 0.35);
    f.centre = C + (vec2(p.pos.x * aspect, p.pos.y) - C) * f.persp;
    f.vel = vec2(p.vel.x * aspect, p.vel.y) * f.persp;
    f.speed = length(f.vel);
    f.size = p.size * f.persp;
    f.reach = f.size * (1.0 + mStretch * f.speed * 8.0) * (1.0 + mExpand) * 1.7 + mFlutA * 0.2 +
              f.speed * lastDt * 1.5;
    return f;
}

// Where a streak can show. Its coverage is exp(-6 across^2) times a window
// that is exactly 0 unless -len < along < 0.3 len (along and across in sizes
// of the piece, len its length factor), so outside the box below it stays
// under 1.7e-4; the blob it melts into at the end of its life,
// 0.35 * 0.85 * exp(-1.6 r^2) at most, stays under 9e-5 beyond
// kStreakBlob sizes from its centre (and is absent while the life is above
// 0.5). Together under 3e-4, well below the 0.001 of coverage under which
// the drawing drops a piece at a pixel; each bound keeps a few per cent of
// slack for rounding, so a pixel ruled out by them is one the drawing
// would have dropped anyway.
const float kStreakBehind = 1.02;  // along > -kStreakBehind * len
const float kStreakAhead = 0.32;   // along < kStreakAhead * len
const float kStreakAcross = 1.205;  // exp(-6 * 1.205^2) = 1.7e-4
const float kStreakBlob = 2.24;     // 0.2975 * exp(-1.6 * 2.24^2) = 9e-5

// How far a piece's floor shadow can show from its centre's x and from the
// floor line y = 0.03: a Gaussian with sigma its size across x (at least
// sqrt(1e-6 / 2)) and a fifth of that across y, 4.5 sigma out below 2e-5 of
// coverage on either axis, far under one 8-bit level.
const float kFloorLine = 0.03;
float ShadowReach(Footprint f) {
    return 4.5 * max(f.size, 7.1e-4);
}
bool ShadowReaches(Footprint f, vec2 P) {
    float r = ShadowReach(f);
    return abs(P.x - f.centre.x) <= r && abs(P.y - kFloorLine) * 5.0 <= r;
}

// The streak's length factor: 1, more with speed, plus one frame of shutter
// (blurLen, in sizes).
float StreakLength(float mStretch, float speed, float blurLen) {
    return 1.0 + 14.0 * mStretch * speed + blurLen;
}

// Where a streak can show, by the bounds above: a box along its motion
// (centre, unit direction e and its normal n, half extents along and across
// them) and, late in its life, the disc of its blob (radius blob; 0 while
// the life is above 0.5). size: its drawn size, grown and blurred.
struct StreakBounds {
    vec2 centre;
    vec2 e, n;
    float along, across;
    float blob;
};

StreakBounds StreakBoundsOf(Piece p, Footprint f, float lastDt, float mStretch, float mExpand) {
    // The drawing's size, end-of-life blur and one frame of shutter.
    float endB = 1.0 - smoothstep(0.0, 0.5, p.life);
    float sz = max(f.size * (1.0 + mExpand * (1.0 - p.life)) * (1.0 + 0.35 * endB), 1e-4);
    StreakBounds b;
    b.blob = endB > 0.0 ? kStreakBlob * sz : 0.0;
    b.e = f.speed > 1e-4 ? f.vel / f.speed : vec2(0.0, 1.0);
    b.n = vec2(-b.e.y, b.e.x);
    float len = StreakLength(mStretch, f.speed, f.speed * lastDt * 0.5 / sz);
    float behind = kStreakBehind * len * sz;
    float ahead = kStreakAhead * len * sz;
    b.centre = f.centre + b.e * (0.5 * (ahead - behind));
    b.along = 0.5 * (ahead + behind);
    b.across = kStreakAcross * sz;
    return b;
}
