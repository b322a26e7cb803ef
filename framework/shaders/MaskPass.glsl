#version 410 core
// Mask pass: one field texel from a 2x2 supersample of the input.
// r = subject coverage (alpha, luma key or the whole frame), a = luminance of
// the premultiplied picture. g and b are filled by the blur passes.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform vec2 maxUV;       // visible part of the allocated input texture
uniform vec2 fieldTexel;  // (1/480, 1/H)
uniform float maskMode;   // 0 alpha, 1 luma key, 2 full frame
uniform float lumaKey;

float lum(vec3 c) {
    return dot(c, vec3(0.299, 0.587, 0.114));
}

// Adds one sub-tap's coverage to m and its premultiplied luminance to l.
void tap(vec2 p, int mode, inout float m, inout float l) {
    vec4 c = texture(inputTexture, clamp(p, 0.0, 1.0) * maxUV);
    // Straight colour only where there is enough alpha to divide by, so a
    // transparent texel is black rather than NaN.
    vec3 s = c.a > 1e-4 ? c.rgb / c.a : vec3(0.0);
    float y = lum(s);
    float coverage = 1.0;
    if (mode == 0) {
        coverage = c.a;
    } else if (mode == 1) {
        // A soft key of +-0.04 around the threshold; transparent texels are
        // never subject, whatever colour they carry.
        coverage = smoothstep(lumaKey - 0.04, lumaKey + 0.04, y) * (c.a < 1e-4 ? 0.0 : 1.0);
    }
    m += coverage;
    l += y * c.a;
}

void main() {
    int mode = int(maskMode + 0.5);
    vec2 o = fieldTexel * 0.25;
    float m = 0.0;
    float l = 0.0;
    tap(uv + vec2(-o.x, -o.y), mode, m, l);
    tap(uv + vec2( o.x, -o.y), mode, m, l);
    tap(uv + vec2(-o.x,  o.y), mode, m, l);
    tap(uv + vec2( o.x,  o.y), mode, m, l);
    fragColor = vec4(m / 4.0, 0.0, 0.0, l / 4.0);
}
