#version 410 core
// Debris drawing: the frame's output pass in debris mode. It reads the effect
// picture from the debris colour target, draws the pieces over or under it
// by depth, and composes one premultiplied picture over the host viewport (its
// bilinear read of the render-size target is also the render-scale upscale).
//
// Built three ways from this one text. With FX_DEBRIS_TILES defined (the
// product) each pixel visits only the pieces its screen tile lists (the
// debris tile pass: pieces whose culling circle touches the tile, and those
// whose floor shadow can reach it), in increasing index order; with
// FX_DEBRIS_QUIET as well, the build for tiles that list none, without the
// loop. Without either, every pixel visits all FX_PIECES pieces: the plain
// loop, kept as the reference the tiled build is compared against.
//
// The pixel's uv comes from its window position, not from the geometry: the
// product draws the viewport tile by tile, the reference in one quad, and
// both give a pixel the same uv to the bit.
out vec4 fragColor;

uniform vec2 viewOrigin;  // window position of the host viewport's corner
uniform vec2 viewSize;    // host viewport in pixels
vec2 uv;                  // the pixel centre in the viewport, 0..1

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

// The floor contact shadow of a piece near the floor line, in the bottom 8%
// of the frame. It reaches beyond the piece, so it is taken before culling.
void FloorShadow(Piece p, Footprint f, vec2 P, inout float shadow) {
    float hgt = p.pos.y - 0.03;
#ifdef FX_DEBRIS_TILES
    // The product draws a shadow only as far as the pieces' footprints
    // reach; beyond, it is far under one 8-bit level.
    if (!ShadowReaches(f, P)) return;
#endif
    if (hgt < 0.2 && uv.y < 0.08) {
        float alive = p.life >= 0.001 ? 1.0 : 0.0;
        vec2 sp = vec2(P.x - f.centre.x, (P.y - 0.03) * 5.0);
        shadow = max(shadow, exp(-dot(sp, sp) / max(2.0 * f.size * f.size, 1e-6)) *
                                 exp(-max(hgt, 0.0) * 12.0) * alive * 0.5);
    }
}

// This pixel as a piece sees it: where it lies in the piece's own frame, and
// what the shapes need of the piece's age, size and motion.
struct PiecePixel {
    int i;
    float life;
    float age;      // seconds since birth
    float ph;       // the per-piece variety value
    float endB;     // rises over the last half of the life: the piece melts into a blur
    float sz;       // size now, grown and blurred
    float szSafe;   // sz guarded for division
    float blurLen;  // one frame of shutter, in sizes
    vec2 vP;        // projected velocity
    float spd;
    vec2 dp;        // from the centre, after flutter, motion blur and grid snap
    vec2 l;         // dp turned into the piece's frame, in sizes
    vec2 lf;        // l with the tilt's foreshortening
    float fore;     // the foreshortening
    float ca, sa;   // of the in-plane angle
    float tilt;
    float ct;       // cos(tilt)
};

PiecePixel Place(int i, Piece p, Footprint f, vec2 P) {
    PiecePixel x;
    x.i = i;
    x.life = p.life;
    x.age = (1.0 - p.life) * mLife;
    x.ph = p.sd;
    x.endB = 1.0 - smoothstep(0.0, 0.5, p.life);
    x.sz = f.size * (1.0 + mExpand * (1.0 - p.life)) * (1.0 + 0.35 * x.endB);
    x.szSafe = max(x.sz, 1e-4);
    x.vP = f.vel;
    x.spd = f.speed;

    vec2 fl = vec2(mFlutA / max(mFlutW, 0.001) * sin(mFlutW * x.age + x.ph), 0.0) * f.persp;
    x.dp = (P - f.centre) - fl;

    // One frame of shutter: the along-track coordinate shrinks, which
    // stretches the piece along its travel. Drops and streaks stretch
    // themselves.
    x.blurLen = x.spd * lastDt * 0.5 / x.szSafe;
    if (SHAPE != FX_SHAPE_DROP && SHAPE != FX_SHAPE_STREAK && x.spd > 1e-4) {
        vec2 e = x.vP / x.spd;
        x.dp -= e * dot(x.dp, e) * (1.0 - 1.0 / (1.0 + x.blurLen));
    }

    // Grid snap: the centre moves to its cell's centre; flutter and blur go.
    if (mQuant > 0.5) {
        float q = max(x.sz, 0.004);
        x.dp = P - (floor(f.centre / q) + 0.5) * q;
    }

    float ang = p.ang;
    x.tilt = p.tilt;
    if (mFlutW > 0.0) {
        ang += 0.7 * sin(mFlutW * x.age + 1.3 * x.ph);
        x.tilt += 0.9 * sin(0.7 * mFlutW * x.age + x.ph);
    }
    x.ct = cos(x.tilt);
    // Foreshortening of a piece seen edge-on; leaves glide mostly face-on.
    x.fore = max(abs(x.ct), SHAPE == FX_SHAPE_LEAF ? 0.38 : 0.2);
    x.ca = cos(ang);
    x.sa = sin(ang);
    x.l = vec2(x.ca * x.dp.x + x.sa * x.dp.y, -x.sa * x.dp.x + x.ca * x.dp.y) / x.szSafe;
    x.lf = vec2(x.l.x / x.fore, x.l.y);
    return x;
}

// How much of a piece covers the pixel, and what its shape's colour needs.
struct Cover {
    float m;      // coverage
    float thick;  // how much of the side face shows
    vec2 q;       // drops and streaks: along and across the motion, in sizes
};

// Along and across the motion (or the given direction when still), in sizes.
vec2 AlongMotion(PiecePixel x, vec2 still) {
    vec2 e = x.spd > 1e-4 ? x.vP / x.spd : still;
    return vec2(dot(x.dp, e), e.x * x.dp.y - e.y * x.dp.x) / x.szSafe;
}

// Each shape's coverage and colour. A colour is premultiplied; tuv is the
// pixel's place in the piece's tile.

// chip: an irregular round outline, the tile's image
Cover ChipCover(PiecePixel x) {
    float th = satan(x.lf.y, x.lf.x);
    float rr = 0.72 + 0.14 * sin(3.0 * th + x.ph) + 0.08 * sin(5.0 * th + 1.7 * x.ph);
    float r = length(x.lf);
    return Cover(1.0 - smoothstep(rr - 0.06, rr, r),
                 0.35 * smoothstep(rr - 0.12 - 0.25 * (1.0 - x.fore), rr - 0.04, r), vec2(0.0));
}
vec4 ChipColour(PiecePixel x, vec2 tuv) {
    return TileSample(x.i, tuv);
}

// shard: a 3-, 4- or 5-sided polygon whose polished, cut edge catches light
Cover ShardCover(PiecePixel x) {
    float nn = 3.0 + floor(3.0 * fract(0.37 * x.ph));
    float th = satan(x.lf.y, x.lf.x) + x.ph;
    float rp = cos(3.14159 / nn) / cos(mod(th, 6.28318 / nn) - 3.14159 / nn);
    float r = length(x.lf);
    return Cover(1.0 - smoothstep(0.82 * rp - 0.03, 0.82 * rp, r),
                 smoothstep(0.82 * rp - 0.1 - 0.35 * (1.0 - x.fore), 0.82 * rp - 0.02, r),
                 vec2(0.0));
}
vec4 ShardColour(PiecePixel x, vec2 tuv, float thick) {
    vec4 c = TileSample(x.i, tuv);
    c.rgb += 0.3 * thick * c.a;
    return c;
}

// leaf: a pointed outline with a midrib
Cover LeafCover(PiecePixel x) {
    float w = 0.42 * pow(max(1.0 - x.lf.y * x.lf.y, 0.0), 0.7);
    return Cover((1.0 - smoothstep(w - 0.05, w, abs(x.lf.x))) * (abs(x.lf.y) <= 1.0 ? 1.0 : 0.0),
                 0.25 * smoothstep(w - 0.1, w - 0.02, abs(x.lf.x)), vec2(0.0));
}
vec4 LeafColour(PiecePixel x, vec2 tuv) {
    vec4 c = TileSample(x.i, tuv);
    c.rgb *= 0.85 + 0.3 * smoothstep(-0.4, 0.4, x.lf.x);
    c.rgb += vec3(0.12, 0.14, 0.05) * exp(-90.0 * x.lf.x * x.lf.x) * c.a;  // midrib
    return c;
}

// drop: stretched along its motion; a real little sphere, a clear body with a
// bright rim that reflects the room. It lights itself.
Cover DropCover(PiecePixel x) {
    vec2 q = AlongMotion(x, vec2(0.0, -1.0));
    q.x /= 1.0 + 8.0 * mStretch * x.spd + x.blurLen;
    return Cover(1.0 - smoothstep(0.85, 1.0, length(q)), 0.0, q);
}
vec4 DropColour(PiecePixel x, vec2 q, vec3 env) {
    vec3 body = unpm(TileSample(x.i, vec2(0.5)), vec3(0.6));
    vec3 nd = vec3(0.9 * q, sqrt(max(1.0 - 0.81 * dot(q, q), 0.0)));
    float fr = pow(1.0 - nd.z, 3.0);
    vec3 col = mix(1.05 * body + 0.08, env + 0.6 * body + 0.25, fr);
    col += vec3(1.0) * 1.6 * pow(max(dot(reflect(-Lk, nd), vec3(0.0, 0.0, 1.0)), 0.0), 50.0);
    return vec4(col, 0.85 + 0.15 * fr);
}

// puff: three soft lobes that slowly roll around each other; a gas keeps its
// mass over a bigger area as it grows
Cover PuffCover(PiecePixel x) {
    float rot = x.age * (0.6 + 0.4 * fract(x.ph));
    vec2 o1 = 0.45 * vec2(cos(x.ph + rot), sin(x.ph + rot));
    vec2 o2 = 0.4 * vec2(cos(1.7 * x.ph - rot), sin(1.7 * x.ph - rot));
    vec2 l = x.l;
    float m = 0.32 * (exp(-2.2 * dot(l, l)) + 0.7 * exp(-3.0 * dot(l - o1, l - o1)) +
                      0.6 * exp(-3.5 * dot(l - o2, l - o2)));
    float grow = 1.0 + mExpand * (1.0 - x.life);
    m /= grow * grow;
    return Cover(m, 0.0, vec2(0.0));
}
vec4 PuffColour(PiecePixel x) {
    return vec4(TileStraight(x.i, clamp(0.15 * x.l + 0.5, 0.02, 0.98), vec3(0.5)), 1.0);
}

// glow: a soft core with a cross flare and an inverse-square halo, twinkling
Cover GlowCover(PiecePixel x) {
    float tw = 0.55 + 0.45 * sin(ptime * (14.0 + 10.0 * fract(x.ph)) + 5.0 * x.ph);
    vec2 l = x.l;
    float m = (exp(-14.0 * dot(l, l)) + 0.5 * (exp(-22.0 * abs(l.x)) * exp(-1.5 * l.y * l.y) +
                                               exp(-22.0 * abs(l.y)) * exp(-1.5 * l.x * l.x))) *
              mix(1.0, tw, mTwinkle);
    m += 0.18 / (1.0 + 10.0 * dot(l, l));
    return Cover(m, 0.0, vec2(0.0));
}
vec4 GlowColour(PiecePixel x) {
    return vec4(1.6 * mix(unpm(TileSample(x.i, vec2(0.5)), vec3(1.0)), vec3(1.0), 0.35), 1.0);
}

// streak along the motion, the longer the faster; sparks cool from white
// through orange to red
Cover StreakCover(PiecePixel x) {
    vec2 q = AlongMotion(x, vec2(0.0, 1.0));
    float len = StreakLength(mStretch, x.spd, x.blurLen);
    float along = clamp(q.x / len, -1.0, 0.3);
    return Cover(exp(-6.0 * q.y * q.y) * smoothstep(-1.0, -0.2, along) *
                     (1.0 - smoothstep(0.0, 0.3, q.x / len)) *
                     mix(1.0, 0.7 + 0.3 * sin(30.0 * ptime + 7.0 * x.ph), mTwinkle),
                 0.0, q);
}
vec4 StreakColour(PiecePixel x) {
    float cool = smoothstep(0.0, 1.0, x.age / max(mLife, 0.001));
    vec3 hot = 1.8 * mix(unpm(TileSample(x.i, vec2(0.5)), vec3(1.0, 0.7, 0.3)),
                         vec3(1.0, 0.95, 0.8), 0.4);
    return vec4(mix(hot, vec3(1.0, 0.35, 0.08), 0.6 * cool), 1.0);
}

// grain: small and round, each a little brighter or darker
Cover GrainCover(PiecePixel x) {
    return Cover(1.0 - smoothstep(0.7, 1.0, length(x.l)), 0.0, vec2(0.0));
}
vec4 GrainColour(PiecePixel x) {
    float shade = 0.8 + 0.4 * h21(vec2(PieceKey(x.i), 3.0));
    return vec4(unpm(TileSample(x.i, vec2(0.5)), vec3(0.7)) * shade, 1.0);
}

// block: a pixel block on the grid, not turned, flickering 15 times a second
bool BlockHidden(int i) {
    return h21(vec2(PieceKey(i), floor(15.0 * ptime))) < 0.18;
}
Cover BlockCover(PiecePixel x) {
    vec2 lq = x.dp / x.szSafe;
    float box = max(abs(lq.x), abs(lq.y));
    return Cover(box <= 0.7 ? 1.0 : 0.0, box >= 0.55 ? 0.4 : 0.0, vec2(0.0));
}
vec4 BlockColour(PiecePixel x) {
    return TileSample(x.i, clamp(0.5 * (x.dp / x.szSafe) + 0.5, 0.02, 0.98));
}

// The piece's coverage of this pixel: its shape's, softened into a blur as it
// ends, a touch out of focus away from the body plane (depth dz), thinned by
// its motion blur and faded in and out with its life. With the shape a
// constant, one branch is compiled.
Cover Coverage(PiecePixel x, float dz) {
    Cover c;
    if (SHAPE == FX_SHAPE_CHIP) {
        c = ChipCover(x);
    } else if (SHAPE == FX_SHAPE_SHARD) {
        c = ShardCover(x);
    } else if (SHAPE == FX_SHAPE_LEAF) {
        c = LeafCover(x);
    } else if (SHAPE == FX_SHAPE_DROP) {
        c = DropCover(x);
    } else if (SHAPE == FX_SHAPE_PUFF) {
        c = PuffCover(x);
    } else if (SHAPE == FX_SHAPE_GLOW) {
        c = GlowCover(x);
    } else if (SHAPE == FX_SHAPE_STREAK) {
        c = StreakCover(x);
    } else if (SHAPE == FX_SHAPE_GRAIN) {
        c = GrainCover(x);
    } else {
        c = BlockCover(x);
    }
    float blob = 0.85 * exp(-1.6 * dot(x.lf, x.lf));
    c.m = mix(c.m, min(c.m, blob) + 0.35 * blob, x.endB) * (1.0 - 0.85 * x.endB);
    c.m *= 1.0 - 0.35 * clamp(abs(dz) * 0.35, 0.0, 0.6);
    c.m *= smoothstep(0.0, 0.3, x.life) / (1.0 + x.blurLen * 0.3);
    return c;
}

// The light the effect around the pixel bounces onto a piece.
vec3 Environment() {
    vec4 envS = texture(fxTex, uv + vec2(0.05 / aspect, 0.0)) +
                texture(fxTex, uv - vec2(0.05 / aspect, 0.0)) + texture(fxTex, uv + vec2(0.0, 0.05)) +
                texture(fxTex, uv - vec2(0.0, 0.05));
    return unpm(envS * 0.25, vec3(0.0)) * min(envS.a * 0.25 + 0.15, 1.0);
}

// The piece's own colour at this pixel, premultiplied, and the share of it
// that is self-lit (emissive).
vec4 Colour(PiecePixel x, Cover cv, vec3 env, out float emissive) {
    vec2 tuv = clamp(x.lf * 0.5 + 0.5, 0.02, 0.98);
    emissive = 0.0;
    if (SHAPE == FX_SHAPE_CHIP) return ChipColour(x, tuv);
    if (SHAPE == FX_SHAPE_SHARD) return ShardColour(x, tuv, cv.thick);
    if (SHAPE == FX_SHAPE_LEAF) return LeafColour(x, tuv);
    if (SHAPE == FX_SHAPE_DROP) return DropColour(x, cv.q, env);
    if (SHAPE == FX_SHAPE_PUFF) {
        emissive = mAdditive;
        return PuffColour(x);
    }
    if (SHAPE == FX_SHAPE_GLOW) {
        emissive = 1.0;
        return GlowColour(x);
    }
    if (SHAPE == FX_SHAPE_STREAK) {
        emissive = 1.0;
        return StreakColour(x);
    }
    if (SHAPE == FX_SHAPE_GRAIN) return GrainColour(x);
    return BlockColour(x);
}

// Lit like a flat object in the room: the key light on its face (darker on
// its back), the effect's bounced light and the floor's, the side face in
// shade; shards and blocks are shiny. height is the piece centre's y.
vec4 Light(vec4 c, PiecePixel x, vec3 env, float thick, float height) {
    vec3 n = normalize(vec3(x.ca * sin(x.tilt), x.sa * sin(x.tilt), x.ct));
    float dif = abs(dot(n, Lk));
    float backside = x.ct < 0.0 ? 0.62 : 1.0;
    vec3 alb = unpm(c, vec3(0.5));
    float nearFloor = exp(-max(height - 0.03, 0.0) * 10.0);
    vec3 floorBounce = unpm(texture(fxTex, vec2(uv.x, 0.04)), env) * 0.25 * nearFloor;
    vec3 col = alb * (0.34 + 0.8 * dif) * backside + env * alb * 0.45 + floorBounce * alb;
    col = mix(col, col * 0.55, thick);
    if (SHAPE == FX_SHAPE_SHARD || SHAPE >= FX_SHAPE_BLOCK) {
        col += vec3(1.0) * pow(max(dot(reflect(-Lk, n), vec3(0.0, 0.0, 1.0)), 0.0), 40.0) * 0.8;
    }
    return vec4(min(col, vec3(1.0)) * c.a, c.a);
}

// Lays the piece (colour c, coverage m) over its layer: pieces flying at the
// camera pass in front of the body, the rest lie behind it. The self-lit
// share goes to the layer's glow. Higher indices lie over lower ones.
void Lay(inout Layers L, vec4 c, float m, float emissive, float dz) {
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

void DrawPiece(int i, vec2 P, inout Layers L) {
    Piece p = ReadPiece(i);
    Footprint f = Project(p, aspect, lastDt, mStretch, mExpand, mFlutA);
    FloorShadow(p, f, P, L.floorShadow);
    vec2 dp0 = P - f.centre;
    if (dot(dp0, dp0) > f.reach * f.reach || p.life <= 0.0) return;
    if (SHAPE >= FX_SHAPE_BLOCK && BlockHidden(i)) return;

    // Coverage first: it depends on neither the piece's colour nor the light
    // around it, and most pixels inside a culling circle end up uncovered (a
    // fast spark's circle is many times its streak). Those leave here, before
    // the environment taps, the tile reads and the lighting.
    PiecePixel x = Place(i, p, f, P);
    Cover cv = Coverage(x, p.z);
    if (cv.m <= 0.001) return;

    vec3 env = Environment();
    float emissive;
    vec4 c = Colour(x, cv, env, emissive);
    if (emissive < 0.5 && SHAPE != FX_SHAPE_DROP) c = Light(c, x, env, cv.thick, p.pos.y);
    c.rgb *= 0.72 + 0.56 * fract(x.ph * 3.17);  // every piece a little brighter or darker
    if (p.z > 0.0) c.rgb *= 1.0 - clamp(p.z * 0.18, 0.0, 0.45);  // far ones hazier and dimmer
    Lay(L, c, cv.m, emissive, p.z);
}

// The effect picture at this pixel. When the picture has the viewport's
// size (a render scale of 1) the product reads the pixel's own texel, which
// is what the bilinear filter gives at a texel centre, without the filter's
// cost; the build without pieces is made both ways, the tiled one chooses by
// a uniform, so that a pixel reads the same bits whichever draws it.
#ifdef FX_DEBRIS_QUIET
vec4 Picture() {
#ifdef FX_PICTURE_FETCH
    return texelFetch(fxTex, ivec2(gl_FragCoord.xy - viewOrigin), 0);
#else
    return texture(fxTex, uv);
#endif
}
#elif defined(FX_DEBRIS_TILES)
uniform int fetchPicture;
vec4 Picture() {
    return fetchPicture != 0 ? texelFetch(fxTex, ivec2(gl_FragCoord.xy - viewOrigin), 0)
                             : texture(fxTex, uv);
}
#else
vec4 Picture() {
    return texture(fxTex, uv);
}
#endif

#ifdef FX_DEBRIS_QUIET
// Pixels that no piece reaches: what the composition below gives when every
// layer is 0 (f + 0 is f, and 1 - f.a is never negative for an 8-bit
// picture, so no -0 arises).
void main() {
    uv = (gl_FragCoord.xy - viewOrigin) / viewSize;
    vec4 f = Picture();
    float a = clamp(f.a, 0.0, 1.0);
    fragColor = vec4(clamp(f.rgb, vec3(0.0), vec3(a)), a);
}
#else
void main() {
    uv = (gl_FragCoord.xy - viewOrigin) / viewSize;
    vec4 f = Picture();
    vec2 P = vec2(uv.x * aspect, uv.y);
    Layers L = Layers(vec4(0.0), vec4(0.0), vec3(0.0), vec3(0.0), 0.0);

#ifdef FX_DEBRIS_TILES
    ivec2 tile = ivec2((gl_FragCoord.xy - viewOrigin) / tileSize);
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
#endif
