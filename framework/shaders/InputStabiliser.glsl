#version 410 core
// Calms the flicker of a keyed input's alpha: small alpha changes move by
// amin per frame, changes of 0.45 or more pass at once. The colour stays the
// current frame's; where the current alpha is nearly gone the previous
// frame's colour is kept, so a fading edge does not turn black.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;  // host input, premultiplied
uniform sampler2D prevTex;       // last frame's stabilised input, premultiplied
uniform float amin;
uniform float warm;

void main() {
    vec4 c = texture(inputTexture, uv);
    vec4 p = texture(prevTex, uv);
    float k = clamp(amin + smoothstep(0.1, 0.45, abs(c.a - p.a)), 0.0, 1.0);
    float a = warm > 0.5 ? mix(p.a, c.a, k) : c.a;

    vec3 straight = vec3(0.0);
    if (c.a > 0.02) {
        straight = c.rgb / c.a;
    } else if (p.a > 0.001) {
        straight = p.rgb / p.a;
    }
    // The history is float, so it keeps only what an 8-bit copy could hold:
    // a NaN or an infinity from a host's float input would otherwise enter
    // it and stay there for good.
    vec4 v = vec4(straight * a, a);
    fragColor = mix(clamp(v, 0.0, 1.0), vec4(0.0), isnan(v));
}
