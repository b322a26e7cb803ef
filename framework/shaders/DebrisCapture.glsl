#version 410 core
// Atlas capture: 12 x 8 tiles of 32 x 32 texels, tile i = row * 12 + column
// (row 0 at the bottom). A piece born this frame gets a square of the effect
// picture around its birth point, side 2 * size in frame heights; every other
// tile is copied unchanged, because this writes the pair's other member.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;      // the debris colour target
uniform sampler2D prevAtlas;  // the current atlas member
uniform sampler2D s0Tex;      // state 0 just written: birth positions
uniform sampler2D s2Tex;      // state 2 just written: size, birth flag
uniform float aspect;

void main() {
    ivec2 t = clamp(ivec2(floor(uv * vec2(12.0, 8.0))), ivec2(0), ivec2(11, 7));
    int i = t.y * 12 + t.x;
    vec4 S2 = texelFetch(s2Tex, ivec2(i, 0), 0);
    if (S2.z < 0.5) {
        // The very texel, not a filtered read: a tile copied frame after
        // frame must not drift.
        fragColor = texelFetch(prevAtlas, ivec2(gl_FragCoord.xy), 0);
        return;
    }
    vec2 loc = fract(uv * vec2(12.0, 8.0)) * 2.0 - 1.0;
    vec2 c = texelFetch(s0Tex, ivec2(i, 0), 0).xy;
    fragColor = texture(fxTex, c + loc * S2.x * vec2(1.0 / aspect, 1.0));
}
