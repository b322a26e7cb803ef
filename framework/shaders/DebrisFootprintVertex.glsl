#version 410 core
// Debris drawing, the pixels pieces can reach: three instances per piece,
// each the screen quad's six vertices placed by the piece's state. A CPU
// rasteriser runs the drawing's piece loop at least once on every pixel it
// shades, so the drawing covers only where a piece can show: the rest of
// the viewport is the picture alone, which a cheaper pass writes first.
//   part 0: the culling circle's square; for streaks, their box along the
//           motion, which they never leave;
//   part 1: a streak's blob late in its life;
//   part 2: the floor shadow: a strip along the floor line, in the bottom
//           rows.
// The drawing's own tests drop a piece at every pixel outside these, so a
// pixel drawn here or not gets the same value; a pixel of slack keeps
// rounding between the stages on the safe side. Where quads overlap, a pixel
// is drawn twice with the same value (no blending).
//
// Where pieces are large and overlap, a pixel would be drawn once per
// footprint, each time with every piece its tile lists: with drawBy 1 the
// instances are the screen tiles instead, drawn where they list a piece
// (edges on whole pixels, each pixel drawn once). With drawBy 2 the first
// instance covers the viewport and the others nothing: every pixel runs the
// drawing, the comparison for the above.
layout(location = 1) in vec2 vUV;

uniform float lastDt;
uniform float aspect;
uniform vec2 viewSize;  // host viewport in pixels
uniform int drawBy;     // 0: footprints, 1: tiles that list a piece, 2: the whole viewport

#ifdef FX_LIST_SPLAT
// The tile lists' pieces: the same footprints grown by a tile, drawn into the
// grid of tiles, each fragment told its piece.
uniform float mStretch;
uniform float mExpand;
uniform float mFlutA;
uniform float streak;  // 1: the pieces are streaks, without flutter or grid snap
uniform float tileSize;
uniform vec2 gridSize;  // in tiles
flat out int piece;
#define STREAK_BOX (streak > 0.5)
#else
// The material's program has its drawing values as constants; a streak
// keeps to its box only without flutter and grid snap.
const bool kStreakBox = FX_DEBRIS_SHAPE == FX_SHAPE_STREAK && mFlutA == 0.0 && !(mQuant > 0.5);
#define STREAK_BOX kStreakBox
uniform usampler2D tileTex;  // per tile: the listed pieces as bits 0..95 of xyz
uniform float tileSize;      // tile edge in pixels
#endif

void main() {
    vec2 corner = vUV * 2.0 - 1.0;  // -1 or 1 on each axis
#ifndef FX_LIST_SPLAT
    if (drawBy == 2) {
        gl_Position = gl_InstanceID == 0 ? vec4(corner, 0.0, 1.0) : vec4(-2.0, -2.0, 0.0, 1.0);
        return;
    }
    if (drawBy == 1) {
        ivec2 grid = textureSize(tileTex, 0);
        ivec2 tile = ivec2(gl_InstanceID % grid.x, gl_InstanceID / grid.x);
        uvec3 listed = texelFetch(tileTex, tile, 0).xyz;
        vec2 at = min((vec2(tile) + vUV) * tileSize, viewSize) / viewSize;
        gl_Position = gl_InstanceID < grid.x * grid.y && (listed.x | listed.y | listed.z) != 0u
                          ? vec4(at * 2.0 - 1.0, 0.0, 1.0)
                          : vec4(-2.0, -2.0, 0.0, 1.0);
        return;
    }
#endif
    int i = gl_InstanceID / 3;
    int part = gl_InstanceID - 3 * i;
    Piece p = ReadPiece(i);
    Footprint f = Project(p, aspect, lastDt, mStretch, mExpand, mFlutA);
#ifdef FX_LIST_SPLAT
    float slack = 2.0 / viewSize.y;  // the lists' own
    // A tile touched by a footprint has its centre within half its diagonal
    // of it: grown by a whole tile, the footprint covers that centre, and
    // the rasteriser draws the tile.
    slack += tileSize * max(aspect / viewSize.x, 1.0 / viewSize.y);
    piece = i;
#else
    float slack = 1.0 / viewSize.y;
#endif
    bool shows = false;
    vec2 P = vec2(0.0);  // this vertex in aspect-true space
    if (part == 0) {
        shows = p.life > 0.0;
        if (STREAK_BOX) {
            StreakBounds b = StreakBoundsOf(p, f, lastDt, mStretch, mExpand);
            P = b.centre + b.e * (corner.x * (b.along + slack)) +
                b.n * (corner.y * (b.across + slack));
        } else {
            P = f.centre + corner * (f.reach + slack);
        }
    } else if (part == 1) {
        StreakBounds b = StreakBoundsOf(p, f, lastDt, mStretch, mExpand);
        shows = STREAK_BOX && p.life > 0.0 && b.blob > 0.0;
        P = f.centre + corner * (b.blob + slack);
    } else {
        // Around the floor line, and below uv.y 0.08, where the drawing
        // shades shadows.
        shows = p.pos.y - 0.03 < 0.2 && p.life >= 0.001;
        float reach = ShadowReach(f);
        float bottom = kFloorLine - reach / 5.0 - slack;
        float top = min(kFloorLine + reach / 5.0, 0.08) + slack;
        P = vec2(f.centre.x + corner.x * (reach + slack), mix(bottom, top, vUV.y));
    }
    vec2 at = vec2(P.x / aspect, P.y);  // frame uv
#ifdef FX_LIST_SPLAT
    at *= viewSize / (tileSize * gridSize);  // the grid's last tile may reach past the frame
#endif
    gl_Position = shows ? vec4(at * 2.0 - 1.0, 0.0, 1.0) : vec4(-2.0, -2.0, 0.0, 1.0);
}
