#version 410 core
// One texel per 8 x 8 tile of the input stabiliser's targets: r = 1 when the
// input's alpha or the history's alpha is anything but +0 at a texel of the
// tile, else 0. The test is on the bits, so a NaN, an infinity and -0 count
// as well. A gather returns four texels in one read, a quarter of the reads
// of a texel-by-texel scan, which on llvmpipe costs as much as the
// stabiliser itself.
out vec4 fragColor;

uniform sampler2D inputTexture;  // host input, of the targets' size
uniform sampler2D prevTex;       // the stabiliser's history
uniform vec2 texel;              // 1 / the targets' size

const int kTile = 8;

void main() {
    vec2 origin = floor(gl_FragCoord.xy) * float(kTile);
    uint bits = 0u;
    for (int y = 0; y < kTile; y += 2) {
        for (int x = 0; x < kTile; x += 2) {
            // The corner shared by texels origin + (x, y) to (x + 1, y + 1):
            // a gather there returns those four, half a texel away from a
            // choice that rounding could tip. Past the last texel the wrap
            // mode picks texels of the picture: at worst a tile counts busy.
            vec2 q = (origin + vec2(float(x + 1), float(y + 1))) * texel;
            uvec4 a = floatBitsToUint(textureGather(inputTexture, q, 3));
            uvec4 b = floatBitsToUint(textureGather(prevTex, q, 3));
            uvec4 any4 = a | b;
            bits |= any4.x | any4.y | any4.z | any4.w;
        }
    }
    fragColor = vec4(bits != 0u ? 1.0 : 0.0, 0.0, 0.0, 1.0);
}
