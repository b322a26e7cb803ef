#version 410 core
// Motion-reveal history at input resolution: r = fading trail, g = raw change
// of this frame, b = 0, a = 1.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D curTex;   // stabilised input, this frame
uniform sampler2D prevTex;  // stabilised input, previous frame
uniform sampler2D histTex;  // last history
uniform vec2 texel;
uniform float thr;    // change threshold from Motion_Sens
uniform float decay;  // trail retention for this frame's interval
uniform float warm;

float lum(vec3 c) {
    return dot(c, vec3(0.299, 0.587, 0.114));
}

// 1 where the picture changed at q: luminance of the premultiplied colour, or
// alpha (weighted 0.8), moved by at least thr.
float rawAt(vec2 q) {
    vec4 c = texture(curTex, q);
    vec4 p = texture(prevTex, q);
    float d = max(abs(lum(c.rgb) - lum(p.rgb)), 0.8 * abs(c.a - p.a));
    return d >= thr ? 1.0 : 0.0;
}

float histAt(vec2 q) {
    return texture(histTex, q).r;
}

void main() {
    float n = 0.0;
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            n += rawAt(uv + vec2(float(i), float(j)) * texel);
        }
    }
    // Isolated changed pixels are noise; 5 or more of the 9 count fully.
    float raw = smoothstep(2.5, 5.0, n) * warm;

    float hb = 0.5 * histAt(uv) +
               0.125 * (histAt(uv + vec2(2.0 * texel.x, 0.0)) + histAt(uv - vec2(2.0 * texel.x, 0.0)) +
                        histAt(uv + vec2(0.0, 2.0 * texel.y)) + histAt(uv - vec2(0.0, 2.0 * texel.y)));
    float h = max(raw, hb * decay);
    fragColor = vec4(h, raw, 0.0, 1.0);
}
