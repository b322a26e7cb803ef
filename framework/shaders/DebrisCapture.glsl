#version 410 core
// Atlas capture: FX_ATLAS_COLUMNS x FX_ATLAS_ROWS tiles, tile i = row *
// columns + column (row 0 at the bottom). A piece born this frame gets a
// square of the effect picture around its birth point, side 2 * size in frame
// heights; every other tile is copied unchanged, because this writes the
// pair's other member. The state read is the one just written (s0Tex and
// s2Tex: birth positions, sizes and birth flags).
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;      // the debris colour target
uniform sampler2D prevAtlas;  // the current atlas member
uniform float aspect;

void main() {
    ivec2 t = clamp(ivec2(floor(uv * kAtlasGrid)), ivec2(0), ivec2(kAtlasGrid) - 1);
    Piece p = ReadPiece(t.y * kAtlasColumns + t.x);
    if (p.spawned < 0.5) {
        // The very texel, not a filtered read: a tile copied frame after
        // frame must not drift.
        fragColor = texelFetch(prevAtlas, ivec2(gl_FragCoord.xy), 0);
        return;
    }
    vec2 loc = fract(uv * kAtlasGrid) * 2.0 - 1.0;
    fragColor = texture(fxTex, p.pos + loc * p.size * vec2(1.0 / aspect, 1.0));
}
