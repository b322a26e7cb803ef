#version 410 core
// Debris simulation: one fragment per piece on a 96 x 1 target (piece i at
// x = i + 0.5). The state lives in four RGBA32F textures:
//   0: pos (uv), vel (uv/s)
//   1: life (1 at birth .. 0 dead), grav (frame heights/s^2, > 0 pulls down),
//      ang (radians), spin (radians/s)
//   2: size (half-extent, frame heights), sd (0..97), spawned (1 on the birth
//      frame), lifeS (life-time scale, <= 0.1 reads as 1)
//   3: z (depth, > 0 away from the camera), vz, tilt (3D flip), tspd
// Every run computes the whole update and keeps the four values of texture
// `stage`, so the program must stay deterministic. Aspect-true space (x times
// aspect) measures normals, body velocities and speeds in frame heights.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;      // this frame's effect picture, premultiplied
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D physTex;    // body physics field: rg body velocity
uniform sampler2D fieldTex;   // mask field: r coverage, g narrow blur, b wide blur
uniform sampler2D motionTex;  // motion field: r motion amount
uniform sampler2D s3Tex;
uniform float useMotion;
uniform float dt;
uniform float amount;
uniform float inertia;
uniform float seed;
uniform float stage;
uniform float aspect;
uniform float mG, mTau, mInherit, mPop, mSpin, mLife, mSizeMin, mSizeMax, mSpawn, mDrip, mTurb,
    mSizeBy, mRest, mFric;
uniform float mCollide;  // "Collide" times the material's factor
uniform float mFloor;    // "Ground"

// The hash of p starts from fract(p * (123.34, 456.21)). Taken literally in
// single precision that product keeps no fraction once p is in the thousands
// (the frame seed reaches about 6000, the flicker slot 61000), and the random
// numbers would collapse onto a handful of values after a few minutes. The
// integer part's share of the fraction is exact instead: n * 123.34 has the
// fraction of (34 n mod 100) / 100, n * 456.21 that of (21 n mod 100) / 100.
float h21(vec2 p) {
    vec2 n = floor(p);
    vec2 whole = mod(n * vec2(34.0, 21.0), 100.0) * 0.01;
    p = fract((p - n) * vec2(123.34, 456.21) + whole);
    p += dot(p, p + 45.32);
    return fract(p.x * p.y);
}

// The piece index as the hash's input. h21 takes an integer n only through
// 34 n mod 100 and 21 n mod 100, so the bare index repeats with period 50 in
// the first argument and 100 in the second: pieces i and i + 50 would draw
// the same numbers, be born in the same frames and fly alike. A fraction
// from the index (i times the golden ratio, in 16 bits; an odd multiplier
// gives every piece its own) breaks the period; i + fraction is exact in
// single precision. The draw pass keys its per-piece numbers the same way.
float PieceKey(int i) {
    return float(i) + float((uint(i) * 40503u) & 0xFFFFu) / 65536.0;
}

// The wide-blurred mask: about 0.5 on the silhouette, rising inwards.
float B(vec2 q) {
    return texture(fieldTex, q).b;
}

// Central differences of B at a 0.004 step, in uv.
vec2 GradB(vec2 q) {
    const float e = 0.004;
    return vec2(B(q + vec2(e, 0.0)) - B(q - vec2(e, 0.0)), B(q + vec2(0.0, e)) - B(q - vec2(0.0, e)));
}

bool Finite(vec4 v) {
    return !any(isnan(v)) && !any(isinf(v));
}

void main() {
    int i = int(gl_FragCoord.x);
    float key = PieceKey(i);
    vec4 S0 = texelFetch(s0Tex, ivec2(i, 0), 0);
    vec4 S1 = texelFetch(s1Tex, ivec2(i, 0), 0);
    vec4 S2 = texelFetch(s2Tex, ivec2(i, 0), 0);
    vec4 S3 = texelFetch(s3Tex, ivec2(i, 0), 0);
    vec2 pos = S0.xy, vel = S0.zw;
    float life = S1.x, grav = S1.y, ang = S1.z, spin = S1.w;
    float size = S2.x, sd = S2.y, spawned = 0.0, lifeS = S2.w > 0.1 ? S2.w : 1.0;
    float z = S3.x, vz = S3.y, tilt = S3.z, tspd = S3.w;

    if (life > 0.0) {
        // Drag and gravity solved exactly, so the path does not depend on the
        // frame rate. Bigger pieces are heavier for their area: slower drag.
        float sizeMid = (mSizeMin + mSizeMax) * 0.5;
        float tau = max(mTau * clamp(size / max(sizeMid, 1e-4), 0.35, 2.8), 1e-4);
        float k = exp(-dt / tau);
        vec2 gv = vec2(0.0, -grav * tau);  // terminal velocity
        vec2 v0 = vel;
        vel = gv + (v0 - gv) * k;
        // Random walk; it moves the piece from the next frame on (pos uses v0).
        vel += vec2(h21(vec2(key, seed)) - 0.5, h21(vec2(seed, key + 5.0)) - 0.5) * mTurb *
               vec2(1.0 / aspect, 1.0) * sqrt(dt) * 4.0;
        pos += gv * dt + (v0 - gv) * tau * (1.0 - k);

        // The moving body, for pieces at its depth that have left it: newborn
        // pieces leave the silhouette freely.
        float age = (1.0 - life) * mLife;
        if (mCollide > 0.0 && age > 0.08 && abs(z) < 0.28) {
            vec4 Fc = texture(fieldTex, pos);
            if (Fc.r > 0.5) {
                vec2 gn = GradB(pos);
                vec2 gP = vec2(gn.x / aspect, gn.y);
                float gl = length(gP);
                if (gl > 1e-6) {
                    vec2 n = -gP / gl;  // outward surface normal
                    vec2 vP = vec2(vel.x * aspect, vel.y);
                    vec2 bP = texture(physTex, pos).rg * 1.6;
                    bP.x *= aspect;  // the surface's own velocity
                    vec2 vr = vP - bP;
                    float vn = dot(vr, n);
                    if (vn < 0.0) {
                        // Bounce off the limb with its momentum: restitution
                        // along the normal, friction along the surface, and a
                        // grazing hit makes the piece tumble.
                        vec2 vt = vr - vn * n;
                        float r = mRest * mCollide;
                        float fr = mFric * mCollide;
                        vr = -r * vn * n + vt * (1.0 - fr);
                        spin += (vt.x * n.y - vt.y * n.x) * 40.0 * fr;
                        tspd += abs(vn) * 6.0 * fr;
                        vec2 nv = bP + vr;
                        vel = vec2(nv.x / aspect, nv.y);
                    }
                    // Out of the body, deeper inside further.
                    pos += vec2(n.x / aspect, n.y) * (max((Fc.g - 0.5) * 0.03, 0.0) + 0.004) *
                           mCollide;
                }
            }
        }

        // The floor, for falling pieces.
        if (mFloor > 0.5 && mCollide > 0.0 && grav > 0.05) {
            float fy = 0.03 + size * 0.5;
            if (pos.y < fy) {
                pos.y = fy;
                if (vel.y < 0.0) {
                    vel.y = -vel.y * mRest;
                    if (vel.y < 0.06) vel.y = 0.0;  // settled
                    vel.x *= 1.0 - mFric * 0.7;
                    spin *= 0.4;
                    tspd *= 0.3;
                }
                vel.x *= exp(-dt * 6.0 * mFric);  // sliding friction
                // Lying down flat, face up or face down.
                tilt = mix(tilt, floor(tilt / 3.14159 + 0.5) * 3.14159, 0.25);
            }
        }

        // The frame sides; there is no ceiling.
        if (mCollide > 0.0) {
            if (pos.x < 0.0 && vel.x < 0.0) {
                pos.x = 0.0;
                vel.x = -vel.x * mRest;
            }
            if (pos.x > 1.0 && vel.x > 0.0) {
                pos.x = 1.0;
                vel.x = -vel.x * mRest;
            }
        }

        vz *= k;
        z = clamp(z + vz * dt, -1.1, 3.0);
        ang += spin * dt;
        spin *= exp(-dt / 1.5);
        tilt += tspd * dt;
        tspd *= exp(-dt / 2.0);

        life -= dt / max(mLife * lifeS, 1e-4);
        if (pos.x < -0.2 || pos.x > 1.2 || pos.y < -0.2 || pos.y > 1.35) life = 0.0;
    } else if (h21(vec2(key, seed)) < min(amount * 0.6 * mSpawn, 0.95)) {
        // A dead piece is born at the first of 24 candidate points on the
        // silhouette where the body moves and the effect has painted.
        for (int kk = 0; kk < 24; ++kk) {
            float fk = float(kk);
            vec2 c = vec2(h21(vec2(key * 1.37 + fk, seed * 1.1)),
                          h21(vec2(fk * 2.11 + key, seed * 1.7 + 3.0)));
            vec2 bv = texture(physTex, c).rg * 1.6;
            float spd = length(vec2(bv.x * aspect, bv.y));
            float edge = 1.0 - abs(B(c) - 0.5) * 2.0;  // 1 on the silhouette
            float mot = useMotion > 0.5 ? texture(motionTex, c).r : 1.0;
            if (edge < 0.35 || mot < 0.3 || texture(fxTex, c).a < 0.6) continue;
            vec2 gn = GradB(c);
            float gl = length(gn);
            vec2 nout = gl > 1e-5 ? -gn / gl : vec2(0.0);
            // Drops detach from the underside of slow body parts, about a
            // quarter of the candidates there.
            bool drip = mDrip > 0.0 && nout.y < -0.55 && spd < 0.15;
            if (spd < 0.15 && !drip) continue;
            if (drip && h21(vec2(key + 3.0, seed * 2.3)) > 0.25) continue;

            vec4 hh = vec4(h21(vec2(key, seed + 7.0)), h21(vec2(key + 9.0, seed)),
                           h21(vec2(seed, key * 3.0)), h21(vec2(seed * 0.7, key + 11.0)));
            float strong = smoothstep(0.15, 1.2, spd);  // gentle .. violent move
            vec2 I = bv * mInherit * inertia;

            pos = c;
            z = 0.0;
            life = 1.0;
            ang = 0.0;
            tilt = 0.0;
            spawned = 1.0;
            if (drip) {
                vel = vec2(0.0, -0.05);
                vz = 0.0;
            } else {
                vel = I + nout * mPop * (0.6 + 0.8 * hh.z) * (0.5 + strong) *
                              vec2(1.0 / aspect, 1.0) * inertia +
                      (hh.xy - 0.5) * vec2(0.14 / aspect, 0.14) * (0.5 + strong);
                // Some fly at the camera, some away.
                vz = (hh.w - 0.5) * 2.0 * (mPop * 1.8 + 0.15) * (0.4 + strong) * inertia;
            }
            grav = (mG >= 0.0 && mG < 0.5) ? 0.02 + 0.12 * hh.x : mG * (0.8 + 0.4 * hh.x);
            spin = (hh.y - 0.5) * 2.0 * mSpin * (0.5 + strong);
            tspd = (hh.z - 0.5) * 2.0 * (mSpin * 1.2 + 0.4) * (0.4 + strong);

            // Size follows the violence of the move, then a wide log-normal
            // spread: many tiny bits, a few big chunks.
            float sMid = (mSizeMin + mSizeMax) * 0.5;
            float target = mSizeBy >= 0.0 ? mSizeMax : mSizeMin;
            size = mix(sMid, target, strong * abs(mSizeBy)) * (0.65 + 0.7 * hh.z);
            size *= exp((hh.w - 0.5) * 1.9);
            size = clamp(size, mSizeMin * 0.4, mSizeMax * 2.0);
            if (!drip) {
                // Light pieces are flung harder, heavy ones lag.
                float massK = clamp(size / max(sMid, 1e-4), 0.4, 2.5);
                vel = (vel - I) / sqrt(massK) + I * (0.7 + 0.6 * fract(hh.y * 5.3));
            }
            lifeS = 0.6 + 0.8 * fract(hh.x * 7.31 + hh.w);
            sd = hh.x * 97.0;
            break;
        }
    }

    vec4 o0 = vec4(pos, vel);
    vec4 o1 = vec4(max(life, 0.0), grav, ang, spin);
    vec4 o2 = vec4(size, sd, spawned, lifeS);
    vec4 o3 = vec4(z, vz, tilt, tspd);
    // A value that is not finite (from a broken field texel, say) would stay
    // in the state for good: the piece dies instead, the same in all four
    // runs.
    if (!(Finite(o0) && Finite(o1) && Finite(o2) && Finite(o3))) {
        o0 = o1 = o2 = o3 = vec4(0.0);
    }
    fragColor = stage < 0.5 ? o0 : stage < 1.5 ? o1 : stage < 2.5 ? o2 : o3;
}
