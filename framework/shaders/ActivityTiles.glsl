#version 410 core
// One texel per tile of tileSize x tileSize field texels: r = 1 when any
// texel of the tile holds a value other than zero in a channel that counts
// (a NaN counts too), else 0. A pass that runs its full work only near active
// tiles computes the rest from zeros, where its sums are exactly zero.
out vec4 fragColor;

uniform sampler2D firstTex;
uniform sampler2D secondTex;   // of the same size as firstTex
uniform vec4 firstChannels;    // 1 for each channel of firstTex that counts, else 0
uniform vec4 secondChannels;
uniform int tileSize;

void main() {
    ivec2 last = textureSize(firstTex, 0) - 1;
    ivec2 origin = ivec2(gl_FragCoord.xy) * tileSize;
    bool busy = false;
    for (int y = 0; y < tileSize; ++y) {
        for (int x = 0; x < tileSize; ++x) {
            ivec2 t = min(origin + ivec2(x, y), last);
            // x * 0 is 0 for every finite x; NaN and infinity stay non-zero.
            vec4 a = texelFetch(firstTex, t, 0) * firstChannels;
            vec4 b = texelFetch(secondTex, t, 0) * secondChannels;
            busy = busy || any(notEqual(a, vec4(0.0))) || any(notEqual(b, vec4(0.0)));
        }
    }
    fragColor = vec4(busy ? 1.0 : 0.0, 0.0, 0.0, 1.0);
}
