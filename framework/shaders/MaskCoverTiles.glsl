#version 410 core
// One texel per tile of tileSize x tileSize pixels of the main pass: r = 1
// when the effect's mask can be non-zero at any pixel of the tile, else 0.
// The mask at a pixel is a bilinear read of the input, so the tile's pixel
// centres are taken to input texels and the test covers the two texels of
// each read plus one more on every side, for the rounding of the position.
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform ivec2 drawSize;  // pixels of the main pass
uniform int tileSize;
uniform int keep;        // 0 alpha, 1 luma key, 2 anything but +0
uniform float lumaBound; // luma key: straight luma at or below this cannot pass

// Whether a premultiplied input texel can make the mask (or, for keep 2, the
// pixel) non-zero.
bool Reaches(vec4 c, inout bool allZero, inout bool allDark) {
    uvec4 bits = floatBitsToUint(c);
    bool zero = all(equal(bits, uvec4(0u)));
    if (keep == 0) return bits.a != 0u;
    if (keep == 2) return !zero;
    // Luma key. A read mixes texels by weights w: its straight luma is
    // sum(w L) / sum(w a), at most the largest L / a of its texels. With
    // every texel at alpha 0.5 or more the 8-bit rounding of a filtered read
    // moves that by under 0.02, which the bound's margin covers; a read that
    // mixes in transparent texels can have any straight colour, so a tile
    // passes as dark only when all its texels are dark, or all are +0.
    bool finite = !any(isnan(c)) && !any(isinf(c));
    float l = dot(c.rgb, vec3(0.299, 0.587, 0.114));
    bool dark = finite && c.a >= 0.5 && l <= lumaBound * c.a;
    allZero = allZero && zero;
    allDark = allDark && dark;
    return false;
}

void main() {
    ivec2 tile = ivec2(gl_FragCoord.xy);
    ivec2 size = textureSize(inputTexture, 0);
    vec2 first = (vec2(tile * tileSize) + 0.5) / vec2(drawSize);
    vec2 last = (vec2(min((tile + 1) * tileSize, drawSize) - 1) + 0.5) / vec2(drawSize);
    // A bilinear read at texel coordinate t takes floor(t - 0.5) and the next.
    vec2 t0 = clamp(first, 0.0, 1.0) * maxUV * vec2(size) - 0.5;
    vec2 t1 = clamp(last, 0.0, 1.0) * maxUV * vec2(size) - 0.5;
    ivec2 lo = clamp(ivec2(floor(t0)) - 1, ivec2(0), size - 1);
    ivec2 hi = clamp(ivec2(floor(t1)) + 2, ivec2(0), size - 1);
    bool busy = false;
    bool allZero = true;
    bool allDark = true;
    for (int y = lo.y; y <= hi.y && !busy && (allZero || allDark); ++y) {
        for (int x = lo.x; x <= hi.x; ++x) {
            busy = busy || Reaches(texelFetch(inputTexture, ivec2(x, y), 0), allZero, allDark);
        }
    }
    if (keep == 1) busy = !(allZero || allDark);
    fragColor = vec4(busy ? 1.0 : 0.0, 0.0, 0.0, 1.0);
}
