#version 410 core
// Separable Gaussian blur of the mask, run twice (horizontal, then vertical).
// g gets a soft blur (sigma 2 texels), b a wide one (sigma about 12 texels,
// 15 taps at a 3-texel stride so linear filtering covers the gaps). r and a
// pass through unchanged. The horizontal pass blurs r into g and b; the
// vertical pass blurs those g and b again.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D src;
uniform vec2 dir;         // one field texel along the blur axis
uniform float passIndex;  // 0 horizontal, 1 vertical

#ifdef FX_BLUR_QUIET
// Texels beyond the blurs' reach of any coverage: every tap of both blurs
// reads +0 there, so their sums are exactly +0; only r and a pass through.
void main() {
    vec4 c = texture(src, uv);
    fragColor = vec4(c.r, 0.0, 0.0, c.a);
}
#else
void main() {
    vec4 c = texture(src, uv);
    bool horizontal = passIndex < 0.5;

    float small = 0.0;
    float smallWeight = 0.0;
    for (int i = -4; i <= 4; ++i) {
        float w = exp(-float(i * i) / 8.0);
        vec4 t = texture(src, uv + dir * float(i));
        small += w * (horizontal ? t.r : t.g);
        smallWeight += w;
    }

    float large = 0.0;
    float largeWeight = 0.0;
    for (int i = -7; i <= 7; ++i) {
        float w = exp(-float(i * i) / 32.0);
        vec4 t = texture(src, uv + dir * float(3 * i));
        large += w * (horizontal ? t.r : t.b);
        largeWeight += w;
    }

    fragColor = vec4(c.r, small / smallWeight, large / largeWeight, c.a);
}
#endif
