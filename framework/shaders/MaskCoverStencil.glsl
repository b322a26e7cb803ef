#version 410 core
// Keeps the fragments of the tiles MaskCoverTiles found reachable by the mask
// and discards the rest, so that a stencil write marks where the main pass
// draws.
out vec4 fragColor;

uniform sampler2D tilesTex;  // MaskCoverTiles' output
uniform int tileSize;

void main() {
    if (texelFetch(tilesTex, ivec2(gl_FragCoord.xy) / tileSize, 0).r < 0.5) discard;
    // Transparent black, as the clear before it left the cover.
    fragColor = vec4(0.0);
}
