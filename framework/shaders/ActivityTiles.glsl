#version 410 core
// One texel per tile of tileSize x tileSize field texels: r = 1 when any
// texel of the tile holds anything but +0 in a channel that counts, else 0.
// The test is on the bits, so a NaN, an infinity and -0 count as well: a
// pass that runs its full work only near active tiles computes the rest from
// +0 alone, where its sums are exactly +0.
out vec4 fragColor;

uniform sampler2D firstTex;
uniform sampler2D secondTex;   // of the same size as firstTex
uniform vec4 firstChannels;    // 1 for each channel of firstTex that counts, else 0
uniform vec4 secondChannels;
uniform int tileSize;

void main() {
    ivec2 last = textureSize(firstTex, 0) - 1;
    uvec4 first = uvec4(firstChannels);
    uvec4 second = uvec4(secondChannels);
    ivec2 origin = ivec2(gl_FragCoord.xy) * tileSize;
    bool busy = false;
    for (int y = 0; y < tileSize; ++y) {
        for (int x = 0; x < tileSize; ++x) {
            ivec2 t = min(origin + ivec2(x, y), last);
            uvec4 a = floatBitsToUint(texelFetch(firstTex, t, 0)) * first;
            uvec4 b = floatBitsToUint(texelFetch(secondTex, t, 0)) * second;
            busy = busy || any(notEqual(a | b, uvec4(0u)));
        }
    }
    fragColor = vec4(busy ? 1.0 : 0.0, 0.0, 0.0, 1.0);
}
