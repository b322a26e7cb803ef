#version 410 core
// Motion field: r = trail of past motion, g = raw motion of this frame,
// b = luminance of this frame (next frame's reference), a = 1.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform sampler2D prevTex;  // last frame's motion field
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float sens;   // Motion_Sens
uniform float decay;  // trail retention for this frame's interval
uniform float warm;   // 0 for the first two runs: no reference frame yet

float lum(vec3 c) {
    return dot(c, vec3(0.299, 0.587, 0.114));
}

// Luminance of the premultiplied colour as sampled; no division by alpha.
float lumAt(vec2 p) {
    return lum(texture(inputTexture, clamp(p, 0.0, 1.0) * maxUV).rgb);
}

void main() {
    vec2 o = fieldTexel * 0.25;
    float lc = 0.25 * (lumAt(uv + vec2(-o.x, -o.y)) + lumAt(uv + vec2(o.x, -o.y)) +
                       lumAt(uv + vec2(-o.x, o.y)) + lumAt(uv + vec2(o.x, o.y)));
    vec4 p = texture(prevTex, uv);

    // 0.14 at sensitivity 0 down to 0.012 at sensitivity 1; the ramp ends at
    // 2.5x the threshold (+0.02 so that it never collapses).
    float thr = mix(0.14, 0.012, sens);
    float raw = smoothstep(thr, 2.5 * thr + 0.02, abs(lc - p.b)) * warm;

    // The trail spreads half-way towards its four neighbours each frame, so
    // a moving limb reads as a solid region, and fades by decay.
    float nb = 0.25 * (texture(prevTex, uv + vec2(fieldTexel.x, 0.0)).r +
                       texture(prevTex, uv - vec2(fieldTexel.x, 0.0)).r +
                       texture(prevTex, uv + vec2(0.0, fieldTexel.y)).r +
                       texture(prevTex, uv - vec2(0.0, fieldTexel.y)).r);
    float history = max(raw, mix(p.r, nb, 0.5) * decay);

    fragColor = vec4(history, raw, lc, 1.0);
}
