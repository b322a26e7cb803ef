#version 410 core
// Debris tile lists: for each screen tile of the host viewport, the pieces
// the drawing pass must visit there, as bits 0..95 of xyz (so FX_PIECES is
// at most 96). A piece is listed where its culling circle touches the tile,
// and where its floor shadow can still reach the tile's pixels. The drawing
// pass then tests each listed piece per pixel exactly as the plain loop
// does, so listing a piece too many changes nothing and only missing one
// could: the tests here err wide. The state comes from the uniform block
// (FX_STATE_BLOCK): every fragment reads the same piece at the same time,
// which a block serves far more cheaply than texel fetches.
out uvec4 listed;

uniform float lastDt;
uniform float aspect;
uniform float mStretch;
uniform float mExpand;
uniform float mFlutA;
uniform vec2 viewSize;  // host viewport in pixels
uniform float tileSize;  // tile edge in pixels
uniform float streak;    // 1: the pieces are streaks, without flutter or grid snap

// Whether a streak can show in the rectangle lo..hi grown by slack: its box
// along the motion (see kStreakAcross) or, late in its life, the disc of its
// blob. The box is tested on the separating axes x, y, along the motion and
// across it. A fast spark's culling circle is many times its streak.
bool StreakReaches(Piece p, Footprint f, vec2 lo, vec2 hi, float slack) {
    // The drawing's size, end-of-life blur and one frame of shutter.
    float endB = 1.0 - smoothstep(0.0, 0.5, p.life);
    float sz = max(f.size * (1.0 + mExpand * (1.0 - p.life)) * (1.0 + 0.35 * endB), 1e-4);
    if (endB > 0.0) {
        vec2 d = f.centre - clamp(f.centre, lo, hi);
        float r = kStreakBlob * sz + slack;
        if (dot(d, d) <= r * r) return true;
    }
    vec2 e = f.speed > 1e-4 ? f.vel / f.speed : vec2(0.0, 1.0);
    vec2 n = vec2(-e.y, e.x);
    float len = StreakLength(mStretch, f.speed, f.speed * lastDt * 0.5 / sz);
    float behind = kStreakBehind * len * sz;
    float ahead = kStreakAhead * len * sz;
    float along = 0.5 * (ahead + behind) + slack;  // half extents
    float across = kStreakAcross * sz + slack;
    vec2 d = f.centre + e * (0.5 * (ahead - behind)) - 0.5 * (lo + hi);
    vec2 rh = 0.5 * (hi - lo);
    if (any(greaterThan(abs(d), abs(e) * along + abs(n) * across + rh))) return false;
    return abs(dot(d, e)) <= along + dot(abs(e), rh) && abs(dot(d, n)) <= across + dot(abs(n), rh);
}

void main() {
    vec2 tile = floor(gl_FragCoord.xy);
    // The frame uv of the first and last pixel centres in the tile.
    vec2 lo = (tile * tileSize + 0.5) / viewSize;
    vec2 hi = (min((tile + 1.0) * tileSize, viewSize) - 0.5) / viewSize;
    vec2 loP = vec2(lo.x * aspect, lo.y);
    vec2 hiP = vec2(hi.x * aspect, hi.y);
    // Two pixels of slack for rounding that differs between the passes.
    float slack = 2.0 / viewSize.y;
    // The drawing pass looks for floor shadows below this height only.
    bool shadowRows = lo.y < 0.08 + slack;

    uvec3 bits = uvec3(0u);
    for (int i = 0; i < FX_PIECES; ++i) {
        Piece p = ReadPiece(i);
        // The drawing pass's own projection and culling radius.
        Footprint f = Project(p, aspect, lastDt, mStretch, mExpand, mFlutA);

        bool visit = false;
        if (p.life > 0.0) {
            vec2 d = f.centre - clamp(f.centre, loP, hiP);
            float reach = f.reach + slack;
            visit = dot(d, d) <= reach * reach &&
                    (streak < 0.5 || StreakReaches(p, f, loP, hiP, slack));
        }
        // The shadow is a Gaussian across x with sigma size (at least
        // sqrt(1e-6 / 2)); 4.5 sigma out it is below 2e-5 of coverage,
        // far under one 8-bit level.
        if (!visit && shadowRows && p.pos.y - 0.03 < 0.2 && p.life >= 0.001) {
            float reach = 4.5 * max(f.size, 7.1e-4) + slack;
            visit = f.centre.x >= loP.x - reach && f.centre.x <= hiP.x + reach;
        }
        if (visit) bits[i / 32] |= 1u << uint(i % 32);
    }
    listed = uvec4(bits, 0u);
}
