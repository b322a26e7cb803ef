#version 410 core
// Debris simulation: one fragment per piece on an FX_PIECES x 1 target
// (piece i at x = i + 0.5), the state laid out as DebrisPiece says, the four
// state textures written at once. Aspect-true space (x times aspect)
// measures normals, body velocities and speeds in frame heights.
in vec2 uv;
layout(location = 0) out vec4 state0;
layout(location = 1) out vec4 state1;
layout(location = 2) out vec4 state2;
layout(location = 3) out vec4 state3;

uniform sampler2D fxTex;      // this frame's effect picture, premultiplied
uniform sampler2D physTex;    // body physics field: rg body velocity
uniform sampler2D fieldTex;   // mask field: r coverage, g narrow blur, b wide blur
uniform sampler2D motionTex;  // motion field: r motion amount
uniform float useMotion;
uniform float dt;
uniform float amount;
uniform float inertia;
uniform float seed;
uniform float aspect;
uniform float mG, mTau, mInherit, mPop, mSpin, mLife, mSizeMin, mSizeMax, mSpawn, mDrip, mTurb,
    mSizeBy, mRest, mFric;
uniform float mCollide;  // "Collide" times the material's factor
uniform float mFloor;    // "Ground"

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
    Piece p = ReadPiece(i);
    p.spawned = 0.0;

    if (p.life > 0.0) {
        // Drag and gravity solved exactly, so the path does not depend on the
        // frame rate. Bigger pieces are heavier for their area: slower drag.
        float sizeMid = (mSizeMin + mSizeMax) * 0.5;
        float tau = max(mTau * clamp(p.size / max(sizeMid, 1e-4), 0.35, 2.8), 1e-4);
        float k = exp(-dt / tau);
        vec2 gv = vec2(0.0, -p.grav * tau);  // terminal velocity
        vec2 v0 = p.vel;
        p.vel = gv + (v0 - gv) * k;
        // Random walk; it moves the piece from the next frame on (pos uses v0).
        p.vel += vec2(h21(vec2(key, seed)) - 0.5, h21(vec2(seed, key + 5.0)) - 0.5) * mTurb *
                 vec2(1.0 / aspect, 1.0) * sqrt(dt) * 4.0;
        p.pos += gv * dt + (v0 - gv) * tau * (1.0 - k);

        // The moving body, for pieces at its depth that have left it: newborn
        // pieces leave the silhouette freely.
        float age = (1.0 - p.life) * mLife;
        if (mCollide > 0.0 && age > 0.08 && abs(p.z) < 0.28) {
            vec4 Fc = texture(fieldTex, p.pos);
            if (Fc.r > 0.5) {
                vec2 gn = GradB(p.pos);
                vec2 gP = vec2(gn.x / aspect, gn.y);
                float gl = length(gP);
                if (gl > 1e-6) {
                    vec2 n = -gP / gl;  // outward surface normal
                    vec2 vP = vec2(p.vel.x * aspect, p.vel.y);
                    vec2 bP = texture(physTex, p.pos).rg * 1.6;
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
                        p.spin += (vt.x * n.y - vt.y * n.x) * 40.0 * fr;
                        p.tspd += abs(vn) * 6.0 * fr;
                        vec2 nv = bP + vr;
                        p.vel = vec2(nv.x / aspect, nv.y);
                    }
                    // Out of the body, deeper inside further.
                    p.pos += vec2(n.x / aspect, n.y) *
                             (max((Fc.g - 0.5) * 0.03, 0.0) + 0.004) * mCollide;
                }
            }
        }

        // The floor, for falling pieces.
        if (mFloor > 0.5 && mCollide > 0.0 && p.grav > 0.05) {
            float fy = 0.03 + p.size * 0.5;
            if (p.pos.y < fy) {
                p.pos.y = fy;
                if (p.vel.y < 0.0) {
                    p.vel.y = -p.vel.y * mRest;
                    if (p.vel.y < 0.06) p.vel.y = 0.0;  // settled
                    p.vel.x *= 1.0 - mFric * 0.7;
                    p.spin *= 0.4;
                    p.tspd *= 0.3;
                }
                p.vel.x *= exp(-dt * 6.0 * mFric);  // sliding friction
                // Lying down flat, face up or face down.
                p.tilt = mix(p.tilt, floor(p.tilt / 3.14159 + 0.5) * 3.14159, 0.25);
            }
        }

        // The frame sides; there is no ceiling.
        if (mCollide > 0.0) {
            if (p.pos.x < 0.0 && p.vel.x < 0.0) {
                p.pos.x = 0.0;
                p.vel.x = -p.vel.x * mRest;
            }
            if (p.pos.x > 1.0 && p.vel.x > 0.0) {
                p.pos.x = 1.0;
                p.vel.x = -p.vel.x * mRest;
            }
        }

        p.vz *= k;
        p.z = clamp(p.z + p.vz * dt, -1.1, 3.0);
        p.ang += p.spin * dt;
        p.spin *= exp(-dt / 1.5);
        p.tilt += p.tspd * dt;
        p.tspd *= exp(-dt / 2.0);

        p.life -= dt / max(mLife * p.lifeS, 1e-4);
        if (p.pos.x < -0.2 || p.pos.x > 1.2 || p.pos.y < -0.2 || p.pos.y > 1.35) p.life = 0.0;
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

            p.pos = c;
            p.z = 0.0;
            p.life = 1.0;
            p.ang = 0.0;
            p.tilt = 0.0;
            p.spawned = 1.0;
            if (drip) {
                p.vel = vec2(0.0, -0.05);
                p.vz = 0.0;
            } else {
                p.vel = I + nout * mPop * (0.6 + 0.8 * hh.z) * (0.5 + strong) *
                                vec2(1.0 / aspect, 1.0) * inertia +
                        (hh.xy - 0.5) * vec2(0.14 / aspect, 0.14) * (0.5 + strong);
                // Some fly at the camera, some away.
                p.vz = (hh.w - 0.5) * 2.0 * (mPop * 1.8 + 0.15) * (0.4 + strong) * inertia;
            }
            p.grav = (mG >= 0.0 && mG < 0.5) ? 0.02 + 0.12 * hh.x : mG * (0.8 + 0.4 * hh.x);
            p.spin = (hh.y - 0.5) * 2.0 * mSpin * (0.5 + strong);
            p.tspd = (hh.z - 0.5) * 2.0 * (mSpin * 1.2 + 0.4) * (0.4 + strong);

            // Size follows the violence of the move, then a wide log-normal
            // spread: many tiny bits, a few big chunks.
            float sMid = (mSizeMin + mSizeMax) * 0.5;
            float target = mSizeBy >= 0.0 ? mSizeMax : mSizeMin;
            p.size = mix(sMid, target, strong * abs(mSizeBy)) * (0.65 + 0.7 * hh.z);
            p.size *= exp((hh.w - 0.5) * 1.9);
            p.size = clamp(p.size, mSizeMin * 0.4, mSizeMax * 2.0);
            if (!drip) {
                // Light pieces are flung harder, heavy ones lag.
                float massK = clamp(p.size / max(sMid, 1e-4), 0.4, 2.5);
                p.vel = (p.vel - I) / sqrt(massK) + I * (0.7 + 0.6 * fract(hh.y * 5.3));
            }
            p.lifeS = 0.6 + 0.8 * fract(hh.x * 7.31 + hh.w);
            p.sd = hh.x * 97.0;
            break;
        }
    }

    vec4 o0 = StateTexel(p, 0);
    vec4 o1 = StateTexel(p, 1);
    vec4 o2 = StateTexel(p, 2);
    vec4 o3 = StateTexel(p, 3);
    // A value that is not finite (from a broken field texel, say) would stay
    // in the state for good: the piece dies instead.
    if (!(Finite(o0) && Finite(o1) && Finite(o2) && Finite(o3))) {
        o0 = o1 = o2 = o3 = vec4(0.0);
    }
    state0 = o0;
    state1 = o1;
    state2 = o2;
    state3 = o3;
}
