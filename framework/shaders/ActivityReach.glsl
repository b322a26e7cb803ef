#version 410 core
// At tile resolution: r = 1 for a tile within reach (in tiles, per axis) of
// an active tile, so that the stencil mark reads one texel per fragment
// instead of the whole neighbourhood.
out vec4 fragColor;

uniform sampler2D activityTex;  // ActivityTiles' output
uniform ivec2 reach;

void main() {
    ivec2 tile = ivec2(gl_FragCoord.xy);
    ivec2 last = textureSize(activityTex, 0) - 1;
    ivec2 lo = max(tile - reach, ivec2(0));
    ivec2 hi = min(tile + reach, last);
    float busy = 0.0;
    for (int y = lo.y; y <= hi.y; ++y) {
        for (int x = lo.x; x <= hi.x; ++x) {
            busy = max(busy, texelFetch(activityTex, ivec2(x, y), 0).r);
        }
    }
    fragColor = vec4(busy, 0.0, 0.0, 1.0);
}
