#version 410 core
// Debris tile lists: for each screen tile of the host viewport, the pieces
// the drawing pass must visit there, as bits 0..95 of xyz (so FX_PIECES is
// at most 96). A piece is listed where its culling circle touches the tile,
// and where its floor shadow can still reach the tile's pixels. The drawing
// pass then tests each listed piece per pixel exactly as the plain loop
// does, so listing a piece too many changes nothing and only missing one
// could: the tests here err wide.
out uvec4 listed;

uniform float lastDt;
uniform float aspect;
uniform float mStretch;
uniform float mExpand;
uniform float mFlutA;
uniform vec2 viewSize;  // host viewport in pixels
uniform float tileSize;  // tile edge in pixels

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
            visit = dot(d, d) <= reach * reach;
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
