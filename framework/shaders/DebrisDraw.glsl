#version 410 core
// Debris drawing: the frame's output pass in debris mode. It reads the effect
// picture from the debris colour target, draws the 96 pieces over or under it
// by depth, and composes one premultiplied picture over the host viewport (its
// bilinear read of the render-size target is also the render-scale upscale).
//
// Built two ways from this one text. With FX_DEBRIS_TILES defined (the
// product) each pixel visits only the pieces its screen tile lists (the
// debris tile pass: pieces whose culling circle touches the tile, and those
// whose floor shadow can reach it), in increasing index order. Without it,
// every pixel visits all 96 pieces: the plain loop, kept as the reference the
// tiled build is compared against.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;
uniform sampler2D atlasTex;
uniform float lastDt;
uniform float aspect;
uniform float ptime;
#ifndef FX_DEBRIS_MATERIAL
// A material's own program has these as constants instead, declared ahead of
// this text, so that the terms a material zeroes (flutter, grid snap, growth)
// compile out.
uniform float mLife;
uniform float mStretch;
uniform float mExpand;
uniform float mTwinkle;
uniform float mAdditive;
uniform float mQuant;
uniform float mFlutA;
uniform float mFlutW;
#endif
#ifdef FX_DEBRIS_SHAPE
// The product's programs (one per material) have the shape as a constant, so
// the other shapes' code compiles out. A driver that runs both sides of a branch in lockstep (a
// CPU rasteriser does) would otherwise spend every shape's work on every
// piece it visits.
#define SHAPE FX_DEBRIS_SHAPE
#else
uniform int mShape;
#define SHAPE mShape
#endif
#ifdef FX_DEBRIS_TILES
uniform usampler2D tileTex;  // per tile: the listed pieces as bits 0..95 of xyz
uniform vec2 tileOrigin;     // window position of the host viewport's corner
uniform float tileSize;      // tile edge in pixels
// The product's programs read the state from the uniform block (with
// FX_STATE_BLOCK): a pixel visits a few pieces, each read three or four
// times, and uniform reads cost far less than texel fetches while holding the
// same bits.
#endif

// Key light, used as given (length about 0.985): the shading was tuned with it.
const vec3 Lk = vec3(-0.4472, 0.6202, 0.6202);

// Straight colour of a premultiplied one, or d where it has no coverage.
vec3 unpm(vec4 c, vec3 d) {
    return c.a > 0.001 ? c.rgb / c.a : d;
}

// atan that is defined at the origin, so every platform agrees there.
float satan(float y, float x) {
    return abs(x) + abs(y) < 1e-20 ? 0.0 : atan(y, x);
}

vec4 TileSample(int i, vec2 t) {
    vec2 origin = vec2(float(i % kAtlasColumns), float(i / kAtlasColumns));
    return texture(atlasTex, (origin + t) / kAtlasGrid);
}

// The straight colour at t in piece i's tile (t in 0.02..0.98, which keeps
// all four texels inside the tile), d where a texel is empty: each of the
// four nearest texels is un-premultiplied first and the straight colours are
// filtered. A puff magnifies its tile so much that one texel covers many
// pixels; un-premultiplying a filtered sample instead flips between a
// texel's colour and d wherever the filtered alpha crosses unpm's threshold,
// and shows every texel as a flat square with hard edges.
vec3 TileStraight(int i, vec2 t, vec3 d) {
    ivec2 tile = textureSize(atlasTex, 0) / ivec2(kAtlasGrid);
    vec2 at = t * vec2(tile) - 0.5;  // texel centres at whole numbers
    ivec2 p = ivec2(i % kAtlasColumns, i / kAtlasColumns) * tile + ivec2(floor(at));
    vec2 w = fract(at);
    vec3 c00 = unpm(texelFetch(atlasTex, p, 0), d);
    vec3 c10 = unpm(texelFetch(atlasTex, p + ivec2(1, 0), 0), d);
    vec3 c01 = unpm(texelFetch(atlasTex, p + ivec2(0, 1), 0), d);
    vec3 c11 = unpm(texelFetch(atlasTex, p + ivec2(1, 1), 0), d);
    return mix(mix(c00, c10, w.x), mix(c01, c11, w.x), w.y);
}

// What the pieces add up to at this pixel.
struct Layers {
    vec4 front;   // pieces flying at the camera, over the effect
    vec4 back;    // pieces at or behind the body plane, under it
    vec3 glowF;   // self-lit light of each layer
    vec3 glowB;
    float floorShadow;
};

void DrawPiece(int i, vec2 P, inout Layers L) {
    vec4 S0 = STATE(0, i);
    vec4 S2 = STATE(2, i);
    vec4 S3 = STATE(3, i);

    // Perspective about the frame centre: nearer pieces are bigger.
    vec2 C = vec2(aspect * 0.5, 0.5);
    float persp = DCAM / max(DCAM + S3.x, 0.35);
    vec2 cp = C + (vec2(S0.x * aspect, S0.y) - C) * persp;
    vec2 vP = vec2(S0.z * aspect, S0.w) * persp;
    float spd = length(vP);
    float sz0 = S2.x * persp;

    float ext = sz0 * (1.0 + mStretch * spd * 8.0) * (1.0 + mExpand) * 1.7 + mFlutA * 0.2 +
                spd * lastDt * 1.5;
    vec2 dp0 = P - cp;

    // Floor contact shadow, before culling: it reaches beyond the piece.
    float hgt = S0.y - 0.03;
    if (hgt < 0.2 && uv.y < 0.08) {
        float alive = STATE(1, i).x >= 0.001 ? 1.0 : 0.0;
        vec2 sp = vec2(P.x - cp.x, (P.y - 0.03) * 5.0);
        L.floorShadow = max(L.floorShadow, exp(-dot(sp, sp) / max(2.0 * sz0 * sz0, 1e-6)) *
                                               exp(-max(hgt, 0.0) * 12.0) * alive * 0.5);
    }

    if (dot(dp0, dp0) > ext * ext) return;
    vec4 S1 = STATE(1, i);
    float life = S1.x;
    if (life <= 0.0) return;

    float age = (1.0 - life) * mLife;
    float ph = S2.y;
    // Rises over the last half of the life: the piece melts into a blur.
    float endB = 1.0 - smoothstep(0.0, 0.5, life);
    float sz = sz0 * (1.0 + mExpand * (1.0 - life)) * (1.0 + 0.35 * endB);
    float szSafe = max(sz, 1e-4);

    vec2 fl = vec2(mFlutA / max(mFlutW, 0.001) * sin(mFlutW * age + ph), 0.0) * persp;
    vec2 dp = dp0 - fl;

    // One frame of shutter: the along-track coordinate shrinks, which
    // stretches the piece along its travel. Drops and streaks stretch
    // themselves.
    float blurLen = spd * lastDt * 0.5 / szSafe;
    if (SHAPE != FX_SHAPE_DROP && SHAPE != FX_SHAPE_STREAK && spd > 1e-4) {
        vec2 e = vP / spd;
        dp -= e * dot(dp, e) * (1.0 - 1.0 / (1.0 + blurLen));
    }

    // Grid snap: the centre moves to its cell's centre; flutter and blur go.
    if (mQuant > 0.5) {
        float q = max(sz, 0.004);
        dp = P - (floor(cp / q) + 0.5) * q;
    }

    float ang = S1.z;
    float tilt = S3.z;
    if (mFlutW > 0.0) {
        ang += 0.7 * sin(mFlutW * age + 1.3 * ph);
        tilt += 0.9 * sin(0.7 * mFlutW * age + ph);
    }
    float ct = cos(tilt);
    // Foreshortening of a piece seen edge-on; leaves glide mostly face-on.
    float fore = max(abs(ct), SHAPE == FX_SHAPE_LEAF ? 0.38 : 0.2);
    float ca = cos(ang);
    float sa = sin(ang);
    vec2 l = vec2(ca * dp.x + sa * dp.y, -sa * dp.x + ca * dp.y) / szSafe;
    vec2 lf = vec2(l.x / fore, l.y);

    // Coverage first: how much of the piece lies on this pixel depends on
    // neither its colour nor the light around it, and most pixels inside a
    // culling circle end up uncovered (a fast spark's circle is many times
    // its streak). Those leave here, before the environment taps, the tile
    // reads and the lighting, with exactly the coverage test of the end.
    float r = length(lf);
    float m = 0.0;
    float thick = 0.0;  // how much of the side face shows
    vec2 q = vec2(0.0);  // drops and streaks: along and across the motion
    if (SHAPE == FX_SHAPE_CHIP) {
        // chip: an irregular round outline
        float th = satan(lf.y, lf.x);
        float rr = 0.72 + 0.14 * sin(3.0 * th + ph) + 0.08 * sin(5.0 * th + 1.7 * ph);
        m = 1.0 - smoothstep(rr - 0.06, rr, r);
        thick = 0.35 * smoothstep(rr - 0.12 - 0.25 * (1.0 - fore), rr - 0.04, r);
    } else if (SHAPE == FX_SHAPE_SHARD) {
        // shard: a 3-, 4- or 5-sided polygon
        float nn = 3.0 + floor(3.0 * fract(0.37 * ph));
        float th = satan(lf.y, lf.x) + ph;
        float rp = cos(3.14159 / nn) / cos(mod(th, 6.28318 / nn) - 3.14159 / nn);
        m = 1.0 - smoothstep(0.82 * rp - 0.03, 0.82 * rp, r);
        thick = smoothstep(0.82 * rp - 0.1 - 0.35 * (1.0 - fore), 0.82 * rp - 0.02, r);
    } else if (SHAPE == FX_SHAPE_LEAF) {
        // leaf: a pointed outline
        float w = 0.42 * pow(max(1.0 - lf.y * lf.y, 0.0), 0.7);
        m = (1.0 - smoothstep(w - 0.05, w, abs(lf.x))) * (abs(lf.y) <= 1.0 ? 1.0 : 0.0);
        thick = 0.25 * smoothstep(w - 0.1, w - 0.02, abs(lf.x));
    } else if (SHAPE == FX_SHAPE_DROP) {
        // drop: stretched along its motion
        vec2 e = spd > 1e-4 ? vP / spd : vec2(0.0, -1.0);
        q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / szSafe;
        q.x /= 1.0 + 8.0 * mStretch * spd + blurLen;
        m = 1.0 - smoothstep(0.85, 1.0, length(q));
    } else if (SHAPE == FX_SHAPE_PUFF) {
        // puff: three soft lobes that slowly roll around each other
        float rot = age * (0.6 + 0.4 * fract(ph));
        vec2 o1 = 0.45 * vec2(cos(ph + rot), sin(ph + rot));
        vec2 o2 = 0.4 * vec2(cos(1.7 * ph - rot), sin(1.7 * ph - rot));
        m = 0.32 * (exp(-2.2 * dot(l, l)) + 0.7 * exp(-3.0 * dot(l - o1, l - o1)) +
                    0.6 * exp(-3.5 * dot(l - o2, l - o2)));
    } else if (SHAPE == FX_SHAPE_GLOW) {
        // glow: a soft core with a cross flare, twinkling
        float tw = 0.55 + 0.45 * sin(ptime * (14.0 + 10.0 * fract(ph)) + 5.0 * ph);
        m = (exp(-14.0 * dot(l, l)) + 0.5 * (exp(-22.0 * abs(l.x)) * exp(-1.5 * l.y * l.y) +
                                             exp(-22.0 * abs(l.y)) * exp(-1.5 * l.x * l.x))) *
            mix(1.0, tw, mTwinkle);
    } else if (SHAPE == FX_SHAPE_STREAK) {
        // streak along the motion, the longer the faster
        vec2 e = spd > 1e-4 ? vP / spd : vec2(0.0, 1.0);
        q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / szSafe;
        float len = 1.0 + 14.0 * mStretch * spd + blurLen;
        float along = clamp(q.x / len, -1.0, 0.3);
        m = exp(-6.0 * q.y * q.y) * smoothstep(-1.0, -0.2, along) *
            (1.0 - smoothstep(0.0, 0.3, q.x / len)) *
            mix(1.0, 0.7 + 0.3 * sin(30.0 * ptime + 7.0 * ph), mTwinkle);
    } else if (SHAPE == FX_SHAPE_GRAIN) {
        // grain: small and round
        m = 1.0 - smoothstep(0.7, 1.0, length(l));
    } else {
        // block: a pixel block on a grid, flickering 15 times a second
        if (h21(vec2(PieceKey(i), floor(15.0 * ptime))) < 0.18) return;
        vec2 lq = dp / szSafe;
        float box = max(abs(lq.x), abs(lq.y));
        m = box <= 0.7 ? 1.0 : 0.0;
        thick = box >= 0.55 ? 0.4 : 0.0;
    }

    if (SHAPE == FX_SHAPE_PUFF) {
        // A gas keeps its mass over a bigger area.
        float grow = 1.0 + mExpand * (1.0 - life);
        m /= grow * grow;
    } else if (SHAPE == FX_SHAPE_GLOW) {
        m += 0.18 / (1.0 + 10.0 * dot(l, l));  // inverse-square halo
    }

    // End of life: the edges soften into a blur while the piece fades.
    float blob = 0.85 * exp(-1.6 * dot(lf, lf));
    m = mix(m, min(m, blob) + 0.35 * blob, endB) * (1.0 - 0.85 * endB);

    // Near and far pieces a touch out of focus.
    float dz = S3.x;
    m *= 1.0 - 0.35 * clamp(abs(dz) * 0.35, 0.0, 0.6);

    m *= smoothstep(0.0, 0.3, life) / (1.0 + blurLen * 0.3);
    if (m <= 0.001) return;

    // The flat piece's normal, and the light the effect around it bounces on.
    vec3 n = normalize(vec3(ca * sin(tilt), sa * sin(tilt), ct));
    float dif = abs(dot(n, Lk));
    float backside = ct < 0.0 ? 0.62 : 1.0;
    vec4 envS = texture(fxTex, uv + vec2(0.05 / aspect, 0.0)) +
                texture(fxTex, uv - vec2(0.05 / aspect, 0.0)) + texture(fxTex, uv + vec2(0.0, 0.05)) +
                texture(fxTex, uv - vec2(0.0, 0.05));
    vec3 env = unpm(envS * 0.25, vec3(0.0)) * min(envS.a * 0.25 + 0.15, 1.0);

    vec2 tuv = clamp(lf * 0.5 + 0.5, 0.02, 0.98);
    vec2 centre = vec2(0.5);
    float emissive = 0.0;
    vec4 c = vec4(0.0);
    if (SHAPE == FX_SHAPE_CHIP) {
        c = TileSample(i, tuv);
    } else if (SHAPE == FX_SHAPE_SHARD) {
        // the polished, cut edge catches light
        c = TileSample(i, tuv);
        c.rgb += 0.3 * thick * c.a;
    } else if (SHAPE == FX_SHAPE_LEAF) {
        c = TileSample(i, tuv);
        c.rgb *= 0.85 + 0.3 * smoothstep(-0.4, 0.4, lf.x);
        c.rgb += vec3(0.12, 0.14, 0.05) * exp(-90.0 * lf.x * lf.x) * c.a;  // midrib
    } else if (SHAPE == FX_SHAPE_DROP) {
        // a real little sphere: a clear body with a bright rim that reflects
        // the room
        vec3 body = unpm(TileSample(i, centre), vec3(0.6));
        vec3 nd = vec3(0.9 * q, sqrt(max(1.0 - 0.81 * dot(q, q), 0.0)));
        float fr = pow(1.0 - nd.z, 3.0);
        vec3 col = mix(1.05 * body + 0.08, env + 0.6 * body + 0.25, fr);
        col += vec3(1.0) * 1.6 * pow(max(dot(reflect(-Lk, nd), vec3(0.0, 0.0, 1.0)), 0.0), 50.0);
        c = vec4(col, 0.85 + 0.15 * fr);
        n = nd;
        dif = 1.0;
        backside = 1.0;
    } else if (SHAPE == FX_SHAPE_PUFF) {
        c = vec4(TileStraight(i, clamp(0.15 * l + 0.5, 0.02, 0.98), vec3(0.5)), 1.0);
        emissive = mAdditive;
    } else if (SHAPE == FX_SHAPE_GLOW) {
        c = vec4(1.6 * mix(unpm(TileSample(i, centre), vec3(1.0)), vec3(1.0), 0.35), 1.0);
        emissive = 1.0;
    } else if (SHAPE == FX_SHAPE_STREAK) {
        // sparks cool from white through orange to red
        float cool = smoothstep(0.0, 1.0, age / max(mLife, 0.001));
        vec3 hot = 1.8 * mix(unpm(TileSample(i, centre), vec3(1.0, 0.7, 0.3)),
                             vec3(1.0, 0.95, 0.8), 0.4);
        c = vec4(mix(hot, vec3(1.0, 0.35, 0.08), 0.6 * cool), 1.0);
        emissive = 1.0;
    } else if (SHAPE == FX_SHAPE_GRAIN) {
        // each grain a little brighter or darker
        float shade = 0.8 + 0.4 * h21(vec2(PieceKey(i), 3.0));
        c = vec4(unpm(TileSample(i, centre), vec3(0.7)) * shade, 1.0);
    } else {
        c = TileSample(i, clamp(0.5 * (dp / szSafe) + 0.5, 0.02, 0.98));
    }

    // Lit like an object in the room: key light, the effect's bounced light
    // and the floor's; the side face in shade; shards and blocks shiny.
    if (emissive < 0.5 && SHAPE != FX_SHAPE_DROP) {
        vec3 alb = unpm(c, vec3(0.5));
        float nearFloor = exp(-max(S0.y - 0.03, 0.0) * 10.0);
        vec3 floorBounce = unpm(texture(fxTex, vec2(uv.x, 0.04)), env) * 0.25 * nearFloor;
        vec3 col = alb * (0.34 + 0.8 * dif) * backside + env * alb * 0.45 + floorBounce * alb;
        col = mix(col, col * 0.55, thick);
        if (SHAPE == FX_SHAPE_SHARD || SHAPE >= FX_SHAPE_BLOCK) {
            col += vec3(1.0) * pow(max(dot(reflect(-Lk, n), vec3(0.0, 0.0, 1.0)), 0.0), 40.0) * 0.8;
        }
        c = vec4(min(col, vec3(1.0)) * c.a, c.a);
    }

    c.rgb *= 0.72 + 0.56 * fract(ph * 3.17);  // every piece a little brighter or darker
    if (dz > 0.0) c.rgb *= 1.0 - clamp(dz * 0.18, 0.0, 0.45);  // far ones hazier and dimmer

    // Pieces flying at the camera pass in front of the body. Higher indices
    // lie over lower ones.
    if (dz < -0.05) {
        if (emissive > 0.0) {
            L.glowF += c.rgb * m * emissive;
            c *= 1.0 - emissive;
        }
        c *= m;
        L.front = c + L.front * (1.0 - c.a);
    } else {
        if (emissive > 0.0) {
            L.glowB += c.rgb * m * emissive;
            c *= 1.0 - emissive;
        }
        c *= m;
        L.back = c + L.back * (1.0 - c.a);
    }
}

void main() {
    vec4 f = texture(fxTex, uv);
    vec2 P = vec2(uv.x * aspect, uv.y);
    Layers L = Layers(vec4(0.0), vec4(0.0), vec3(0.0), vec3(0.0), 0.0);

#ifdef FX_DEBRIS_TILES
    ivec2 tile = ivec2((gl_FragCoord.xy - tileOrigin) / tileSize);
    uvec3 listed = texelFetch(tileTex, tile, 0).xyz;
    // One loop over the listed pieces, lowest index first: a driver that
    // runs a loop body at least once in lockstep pays for one empty pass per
    // loop, not one per word.
    int count = bitCount(listed.x) + bitCount(listed.y) + bitCount(listed.z);
    for (int n = 0; n < count; ++n) {
        int word = listed.x != 0u ? 0 : (listed.y != 0u ? 1 : 2);
        uint bits = listed[word];
        listed[word] = bits & (bits - 1u);
        DrawPiece(word * 32 + findLSB(bits), P, L);
    }
#else
    for (int i = 0; i < FX_PIECES; ++i) DrawPiece(i, P, L);
#endif

    // The back layer, its glow and the floor shadow lie under the effect and
    // show only where it is transparent; the front layer lies over it.
    vec4 gB = vec4(L.glowB, clamp(max(max(L.glowB.r, L.glowB.g), L.glowB.b), 0.0, 1.0));
    vec4 gF = vec4(L.glowF, clamp(max(max(L.glowF.r, L.glowF.g), L.glowF.b), 0.0, 1.0));
    vec4 behind = L.back + gB * (1.0 - L.back.a);
    behind = behind + vec4(0.0, 0.0, 0.0, L.floorShadow) * (1.0 - behind.a);
    vec4 res = f + behind * (1.0 - f.a);
    vec4 infront = L.front + gF * (1.0 - L.front.a);
    vec4 o = infront + res * (1.0 - infront.a);
    o.a = clamp(o.a, 0.0, 1.0);
    fragColor = vec4(clamp(o.rgb, vec3(0.0), vec3(o.a)), o.a);
}
