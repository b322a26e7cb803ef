#version 410 core
// One point per tile of AlphaTiles' output, in one draw: a busy tile becomes
// a square point over its texels and a margin, a quiet one a point outside
// the target, which draws nothing. Geometry instead of a full-screen test,
// and a point rather than two triangles: on llvmpipe any per-texel read over
// the whole target costs about as much as the stabiliser, and each vertex a
// texture read and its own set-up.
uniform sampler2D tilesTex;
uniform vec2 targetSize;  // in texels

const float kTile = 8.0;
// Texels beyond the tile that can read it: the bilinear neighbour, and the
// footprint of mip level 1 should a host's texture have one and its level
// of detail come out just above 0.
const float kMargin = 2.0;

void main() {
    int columns = textureSize(tilesTex, 0).x;
    ivec2 tile = ivec2(gl_VertexID % columns, gl_VertexID / columns);
    // The point's edges fall on texel edges, half a texel from any centre.
    vec2 centre = (vec2(tile) + 0.5) * kTile;
    bool busy = texelFetch(tilesTex, tile, 0).r > 0.5;
    gl_Position = busy ? vec4(2.0 * centre / targetSize - 1.0, 0.0, 1.0)
                       : vec4(-2.0, -2.0, 0.0, 1.0);
    gl_PointSize = kTile + 2.0 * kMargin;
}
