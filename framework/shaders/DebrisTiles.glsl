#version 410 core
// Debris tile lists: for each screen tile of the host viewport, the pieces
// the drawing pass must visit there, as bits 0..95 of xyz. A piece is listed
// where its culling circle touches the tile, and where its floor shadow can
// still reach the tile's pixels. The drawing pass then tests each listed
// piece per pixel exactly as the plain loop does, so listing a piece too many
// changes nothing and only missing one could: the tests here err wide.
out uvec4 listed;

uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;
uniform float lastDt;
uniform float aspect;
uniform float mStretch;
uniform float mExpand;
uniform float mFlutA;
uniform vec2 viewSize;  // host viewport in pixels
uniform float tileSize;  // tile edge in pixels

const int kPieces = 96;
const float DCAM = 2.0;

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
    vec2 C = vec2(aspect * 0.5, 0.5);

    uvec3 bits = uvec3(0u);
    for (int i = 0; i < kPieces; ++i) {
        ivec2 ti = ivec2(i, 0);
        vec4 S0 = texelFetch(s0Tex, ti, 0);
        float life = texelFetch(s1Tex, ti, 0).x;
        vec4 S2 = texelFetch(s2Tex, ti, 0);
        vec4 S3 = texelFetch(s3Tex, ti, 0);
        // The drawing pass's projection and culling radius, term by term.
        float persp = DCAM / max(DCAM + S3.x, 0.35);
        vec2 cp = C + (vec2(S0.x * aspect, S0.y) - C) * persp;
        float spd = length(vec2(S0.z * aspect, S0.w) * persp);
        float sz0 = S2.x * persp;
        float ext = sz0 * (1.0 + mStretch * spd * 8.0) * (1.0 + mExpand) * 1.7 + mFlutA * 0.2 +
                    spd * lastDt * 1.5;

        bool visit = false;
        if (life > 0.0) {
            vec2 d = cp - clamp(cp, loP, hiP);
            float reach = ext + slack;
            visit = dot(d, d) <= reach * reach;
        }
        // The shadow is a Gaussian across x with sigma sz0 (at least
        // sqrt(1e-6 / 2)); 4.5 sigma out it is below 2e-5 of coverage,
        // far under one 8-bit level.
        if (!visit && shadowRows && S0.y - 0.03 < 0.2 && life >= 0.001) {
            float reach = 4.5 * max(sz0, 7.1e-4) + slack;
            visit = cp.x >= loP.x - reach && cp.x <= hiP.x + reach;
        }
        if (visit) bits[i / 32] |= 1u << uint(i % 32);
    }
    listed = uvec4(bits, 0u);
}
