#version 410 core
// Body physics on the field grid, one run writing both pairs:
//   springOut -> spring pair: rg spring velocity (uv/s), b soft mask, a luminance
//   bodyOut   -> body pair:   rg body velocity (uv/s),   ba spring displacement (uv)
// The body velocity is a regularised Lucas-Kanade estimate on the mask
// signal, spread over the body; the displacement is a damped spring driven by
// the body's acceleration.
//
// The same text in four variants:
//   FX_PHYSICS_GRADIENT  the pre-pass: per texel the signal's x and y
//                        differences and its change since last frame
//                        (gradOut), which the window then reads instead of
//                        six reads of its own per tap (169 reads per texel
//                        become 44);
//   (none)               the physics, its window reading the pre-pass;
//   FX_PHYSICS_QUIET     the physics without the window, for quiet texels;
//   FX_PHYSICS_DIRECT    the physics with the window computing the
//                        differences itself, the pre-pass's reference.
// The signal read bilinearly, clamped to the grid's edge, is linear between
// texel centres, and so are its differences at a texel's spacing: the
// pre-pass read bilinearly between its texel centres gives the window's own
// values up to rounding, within the grid and in the margin around it that
// the taps reach.
in vec2 uv;
#ifdef FX_PHYSICS_GRADIENT
layout(location = 0) out vec4 gradOut;
#else
layout(location = 0) out vec4 springOut;
layout(location = 1) out vec4 bodyOut;
#endif

uniform sampler2D fieldTex;  // this frame's mask field
uniform sampler2D physTex;   // body pair, current
uniform sampler2D physVTex;  // spring pair, current
uniform sampler2D gradTex;   // the pre-pass: rg signal per uv, b signal per second
uniform vec4 gradMap;        // grid uv to gradTex uv: scale xy, offset zw
uniform float margin;        // texels gradTex has around the grid on every side
uniform vec2 fieldTexel;
uniform float dt;            // frame interval, clamped to [1/240, 1/15] s
uniform float warm;
uniform float inertia;       // scales the spring drive

// The tracked signal: mostly the soft mask, with some luminance for texture
// inside the body.
float sig(vec2 p) {
    vec4 f = texture(fieldTex, p);
    return 0.75 * f.g + 0.25 * f.a;
}

// Central differences of the signal at p, in signal per uv, and its change
// since last frame in signal per second.
vec3 derivatives(vec2 p) {
    vec2 e = fieldTexel;
    vec2 g = vec2(sig(p + vec2(e.x, 0.0)) - sig(p - vec2(e.x, 0.0)),
                  sig(p + vec2(0.0, e.y)) - sig(p - vec2(0.0, e.y))) / (2.0 * e);
    // The spring pair's b and a hold last frame's soft mask and luminance.
    vec4 prev = texture(physVTex, p);
    float t = (sig(p) - (0.75 * prev.b + 0.25 * prev.a)) / dt;
    return vec3(g, t);
}

#ifdef FX_PHYSICS_GRADIENT
void main() {
    // Texel centres of the grid and of the margin around it, where the
    // taps read the signal clamped to the grid's edge.
    gradOut = vec4(derivatives((gl_FragCoord.xy - vec2(margin)) * fieldTexel), 0.0);
}
#else
void main() {
    vec2 e = fieldTexel;
    vec4 F = texture(fieldTex, uv);
    vec4 P = texture(physTex, uv);
    vec4 V = texture(physVTex, uv);

    // Lucas-Kanade over a 5x5 window at a 1.5-texel stride.
    float sxx = 0.0, sxy = 0.0, syy = 0.0, sxt = 0.0, syt = 0.0;
#ifndef FX_PHYSICS_QUIET
    // Where the signal and last frame's signal are zero over the whole
    // window, every gradient is zero and the sums stay zero: the quiet
    // variant leaves the loop out and runs only there.
    for (int j = -2; j <= 2; ++j) {
        for (int i = -2; i <= 2; ++i) {
            vec2 q = uv + vec2(float(i), float(j)) * 1.5 * e;
#ifdef FX_PHYSICS_DIRECT
            vec3 dq = derivatives(q);
#else
            vec3 dq = texture(gradTex, q * gradMap.xy + gradMap.zw).rgb;
#endif
            vec2 g = dq.xy;
            float t = dq.z;
            float w = exp(-float(i * i + j * j) * 0.25);
            sxx += g.x * g.x * w;
            sxy += g.x * g.y * w;
            syy += g.y * g.y * w;
            sxt += g.x * t * w;
            syt += g.y * t * w;
        }
    }
#endif

    // Tikhonov regularisation keeps the solve stable along edges (aperture
    // problem) and in flat areas.
    float tr = sxx + syy;
    float lambda = 0.02 * tr + 0.001;
    float det = (sxx + lambda) * (syy + lambda) - sxy * sxy;
    vec2 vn = -vec2((syy + lambda) * sxt - sxy * syt, (sxx + lambda) * syt - sxy * sxt) /
              max(det, 1e-6);
    vn = clamp(vn, -4.0, 4.0);
    // Keying and sensor noise is not motion.
    vn *= smoothstep(0.03, 0.09, length(vn));
    // Trust the measurement only where there is structure to track.
    float trust = smoothstep(20.0, 200.0, tr) * warm;

    // Neighbour spread so limbs move as a whole; velocities from inside the
    // body weigh more.
    vec2 nbr = vec2(0.0);
    float nbrWeight = 0.0;
    for (int k = 0; k < 8; ++k) {
        float angle = 6.2831853 * float(k) / 8.0;
        vec2 q = uv + vec2(cos(angle), sin(angle)) * 2.5 * e;
        float w = 0.3 + texture(fieldTex, q).g;
        nbr += texture(physTex, q).rg * w;
        nbrWeight += w;
    }
    nbr /= nbrWeight;

    // The body keeps its velocity longer than empty space does.
    float inside = smoothstep(0.3, 0.7, F.g);
    float keep = exp(-dt * mix(4.0, 1.5, inside));
    vec2 vel = mix(mix(nbr, P.rg, 0.35) * keep, vn, 0.6 * trust) * warm;
    vec2 acc = clamp((vel - P.rg) / dt, -6.0, 6.0);

    // Damped spring, semi-implicit Euler: k = 101 is about 1.6 Hz, damping
    // ratio 0.35 gives a visible overshoot.
    const float stiffness = 101.0;
    float damping = 2.0 * 0.35 * sqrt(stiffness);
    vec2 sv = V.rg + (-stiffness * P.ba - damping * V.rg - 3.0 * acc * inertia) * dt;
    vec2 d = clamp(P.ba + sv * dt, -0.08, 0.08);

    springOut = vec4(sv * warm, F.g, F.a);
    bodyOut = vec4(vel, d * warm);
}
#endif
