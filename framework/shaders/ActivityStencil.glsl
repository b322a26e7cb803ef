#version 410 core
// Keeps the fragments of the tiles ActivityReach marked and discards the
// rest, so that a stencil write marks where a pass must run in full.
out vec4 fragColor;

uniform sampler2D reachTex;  // ActivityReach's output
uniform int tileSize;
// Texels the target has around the grid on every side; one of them takes
// the tile of the grid's texel nearest to it, whose values a pass reading
// the grid clamped to its edge sees there.
uniform int margin;

void main() {
    ivec2 texel = max(ivec2(gl_FragCoord.xy) - margin, ivec2(0));
    ivec2 tile = min(texel / tileSize, textureSize(reachTex, 0) - 1);
    if (texelFetch(reachTex, tile, 0).r < 0.5) discard;
    // The colour is never kept: the pass that follows writes every texel.
    fragColor = vec4(0.0);
}
