#version 410 core
// Keeps the fragments of the tiles ActivityReach marked and discards the
// rest, so that a stencil write marks where a pass must run in full.
out vec4 fragColor;

uniform sampler2D reachTex;  // ActivityReach's output
uniform int tileSize;

void main() {
    if (texelFetch(reachTex, ivec2(gl_FragCoord.xy) / tileSize, 0).r < 0.5) discard;
    // The colour is never kept: the pass that follows writes every texel.
    fragColor = vec4(0.0);
}
