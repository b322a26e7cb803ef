#version 410 core
// Debris drawing, the picture alone: one instance per block of
// FX_BLOCK_TILES x FX_BLOCK_TILES screen tiles of the host viewport, the
// screen quad's six vertices with their uv (0 or 1) as the block's corners.
// A block where the picture is known to be transparent black collapses to a
// point outside the clip volume and costs no fragment (a clear writes it).
// With wholeView the first instance covers the viewport instead and the
// others nothing. Blocks of a few tiles: a CPU rasteriser pays for every
// small triangle it sets up, more than for the transparent pixels a bigger
// block copies as well.
//
// The edges lie on whole pixels and every pixel centre is half a pixel from
// them, so each pixel is drawn by at most one block. The fragment stage takes
// its uv from gl_FragCoord, so the geometry it was drawn with changes no bit
// of a pixel.
layout(location = 1) in vec2 vUV;

// per tile: the listed pieces as bits 0..95 of xyz, and in w whether the
// effect picture under it can be non-zero
uniform usampler2D tileTex;
uniform vec2 viewSize;   // host viewport in pixels
uniform float tileSize;  // tile edge in pixels
uniform int wholeView;

void main() {
    if (wholeView != 0) {
        gl_Position =
            gl_InstanceID == 0 ? vec4(vUV * 2.0 - 1.0, 0.0, 1.0) : vec4(-2.0, -2.0, 0.0, 1.0);
        return;
    }
    ivec2 grid = textureSize(tileTex, 0);
    ivec2 blocks = (grid + FX_BLOCK_TILES - 1) / FX_BLOCK_TILES;
    ivec2 block = ivec2(gl_InstanceID % blocks.x, gl_InstanceID / blocks.x);
    ivec2 first = block * FX_BLOCK_TILES;
    bool shows = false;
    for (int y = first.y; y < min(first.y + FX_BLOCK_TILES, grid.y); ++y) {
        for (int x = first.x; x < min(first.x + FX_BLOCK_TILES, grid.x); ++x) {
            shows = shows || texelFetch(tileTex, ivec2(x, y), 0).w != 0u;
        }
    }
    vec2 corner = min((vec2(first) + vUV * float(FX_BLOCK_TILES)) * tileSize, viewSize);
    gl_Position =
        shows ? vec4(corner / viewSize * 2.0 - 1.0, 0.0, 1.0) : vec4(-2.0, -2.0, 0.0, 1.0);
}
