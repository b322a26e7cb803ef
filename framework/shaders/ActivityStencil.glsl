#version 410 core
// Keeps the fragments that lie in or next to an active tile and discards the
// rest, so that a stencil write marks where a pass must run in full. One
// tile of reach covers passes whose reads stay within tileSize texels.
out vec4 fragColor;

uniform sampler2D activityTex;  // ActivityTiles' output
uniform int tileSize;

void main() {
    ivec2 tile = ivec2(gl_FragCoord.xy) / tileSize;
    ivec2 last = textureSize(activityTex, 0) - 1;
    float busy = 0.0;
    for (int y = -1; y <= 1; ++y) {
        for (int x = -1; x <= 1; ++x) {
            busy = max(busy, texelFetch(activityTex, clamp(tile + ivec2(x, y), ivec2(0), last), 0).r);
        }
    }
    if (busy < 0.5) discard;
    // The colour is never kept: the pass that follows writes every texel.
    fragColor = vec4(0.0);
}
