#version 410 core
// Debris tile lists: for each screen tile of the host viewport, the pieces
// the drawing pass must visit there, as bits 0..95 of xyz (so FX_PIECES is
// at most 96), and in w whether the effect picture under the tile can be
// anything but transparent black (1) or is known to be so (0). Built in two
// passes: every tile gets its w and empty lists, then each piece sets its
// bit in the tiles around its footprint (FX_LIST_SPLAT), rather than every
// tile testing every piece. A piece is
// listed where its culling circle touches the tile, and where its floor
// shadow can still reach the tile's pixels. The drawing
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
// Where the effect picture can be non-zero: one texel per pictureTileSize
// square of the picture, r >= 0.5 there. Without it (pictureTileSize 0) it
// can be anywhere.
uniform sampler2D pictureTiles;
uniform int pictureTileSize;
uniform vec2 pictureSize;  // in texels

// Whether the drawing's bilinear reads of the picture at this tile's pixel
// centres can meet a texel of a tile that may be non-zero: the texels those
// reads touch, one more each way for rounding, and the picture tiles that
// hold them.
float PictureMayShow(vec2 lo, vec2 hi) {
    if (pictureTileSize <= 0) return 1.0;
    vec2 first = clamp(floor(lo * pictureSize - 0.5) - 1.0, vec2(0.0), pictureSize - 1.0);
    vec2 last = clamp(floor(hi * pictureSize - 0.5) + 2.0, vec2(0.0), pictureSize - 1.0);
    ivec2 t0 = ivec2(first) / pictureTileSize;
    ivec2 t1 = ivec2(last) / pictureTileSize;
    for (int y = t0.y; y <= t1.y; ++y) {
        for (int x = t0.x; x <= t1.x; ++x) {
            if (texelFetch(pictureTiles, ivec2(x, y), 0).r >= 0.5) return 1.0;
        }
    }
    return 0.0;
}

// Whether a streak can show in the rectangle lo..hi grown by slack: its box
// along the motion (see kStreakAcross) or, late in its life, the disc of its
// blob. The box is tested on the separating axes x, y, along the motion and
// across it. A fast spark's culling circle is many times its streak.
bool StreakReaches(Piece p, Footprint f, vec2 lo, vec2 hi, float slack) {
    StreakBounds b = StreakBoundsOf(p, f, lastDt, mStretch, mExpand);
    if (b.blob > 0.0) {
        vec2 d = f.centre - clamp(f.centre, lo, hi);
        float r = b.blob + slack;
        if (dot(d, d) <= r * r) return true;
    }
    float along = b.along + slack;
    float across = b.across + slack;
    vec2 d = b.centre - 0.5 * (lo + hi);
    vec2 rh = 0.5 * (hi - lo);
    if (any(greaterThan(abs(d), abs(b.e) * along + abs(b.n) * across + rh))) return false;
    return abs(dot(d, b.e)) <= along + dot(abs(b.e), rh) &&
           abs(dot(d, b.n)) <= across + dot(abs(b.n), rh);
}

// The frame uv of the first and last pixel centres in a tile.
void TileSpan(vec2 tile, out vec2 lo, out vec2 hi) {
    lo = (tile * tileSize + 0.5) / viewSize;
    hi = (min((tile + 1.0) * tileSize, viewSize) - 0.5) / viewSize;
}

// Whether the drawing must visit piece i in the tile spanning lo..hi.
bool Visits(int i, vec2 lo, vec2 hi) {
    vec2 loP = vec2(lo.x * aspect, lo.y);
    vec2 hiP = vec2(hi.x * aspect, hi.y);
    // Two pixels of slack for rounding that differs between the passes.
    float slack = 2.0 / viewSize.y;
    Piece p = ReadPiece(i);
    // The drawing pass's own projection and culling radius.
    Footprint f = Project(p, aspect, lastDt, mStretch, mExpand, mFlutA);
    if (p.life > 0.0) {
        vec2 d = f.centre - clamp(f.centre, loP, hiP);
        float reach = f.reach + slack;
        if (dot(d, d) <= reach * reach && (streak < 0.5 || StreakReaches(p, f, loP, hiP, slack))) {
            return true;
        }
    }
    // The drawing pass looks for floor shadows below this height only.
    if (lo.y < 0.08 + slack && p.pos.y - 0.03 < 0.2 && p.life >= 0.001) {
        float reach = ShadowReach(f) + slack;
        float rows = ShadowReach(f) / 5.0 + slack;
        return f.centre.x >= loP.x - reach && f.centre.x <= hiP.x + reach &&
               kFloorLine >= loP.y - rows && kFloorLine <= hiP.y + rows;
    }
    return false;
}

#ifdef FX_LIST_SPLAT
// One fragment per tile a piece's footprint may touch (DebrisFootprintVertex
// grown by a tile), which sets the piece's bit where it is to be visited:
// the lists are ORed together by the logic op.
flat in int piece;

void main() {
    vec2 lo, hi;
    TileSpan(floor(gl_FragCoord.xy), lo, hi);
    if (!Visits(piece, lo, hi)) discard;
    uvec3 bits = uvec3(0u);
    bits[piece / 32] = 1u << uint(piece % 32);
    listed = uvec4(bits, 0u);
}
#else
// Every tile: no piece listed yet, and whether the picture may show.
void main() {
    vec2 lo, hi;
    TileSpan(floor(gl_FragCoord.xy), lo, hi);
    listed = uvec4(0u, 0u, 0u, PictureMayShow(lo, hi) > 0.5 ? 1u : 0u);
}
#endif
