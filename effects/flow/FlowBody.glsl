// Kiv Flow: fragment body. Configure renames this main to
// fxMainKiv and every i_uv to fxUV; the smoothstep calls run as fxSmoothstep.

// Palette table: seven rows of six 0xRRGGBB colours, row p at 6p..6p+5, in the
// order of the Palette options.
const int FP[42] = int[42](
    0xff2bd6, 0x00e5ff, 0xffe600, 0xff7a00, 0x3d5afe, 0x7cff4f,  // Neon
    0xff3d00, 0xffab00, 0xffea00, 0xd50000, 0xff6d00, 0xfff3e0,  // Fire
    0x00e5ff, 0x2979ff, 0xb3e5fc, 0x18ffff, 0x651fff, 0xffffff,  // Ice
    0xffffff, 0xdddddd, 0xbbbbbb, 0xffffff, 0x999999, 0xeeeeee,  // Mono
    0xffadad, 0xffd6a5, 0xfdffb6, 0xcaffbf, 0x9bf6ff, 0xbdb2ff,  // Pastel
    0xccff00, 0x00ff85, 0xff00e6, 0x00b3ff, 0xfff500, 0xff4d00,  // Acid
    0xe03aba, 0xf2b84a, 0x4fb8e0, 0xd9963a, 0xe86ad0, 0xa02a86); // Influence

vec3 fpal(int p, int i) { return hex(FP[clamp(p, 0, 6) * 6 + clamp(i, 0, 5)]); }

// One strand family: the half-integer level lines of phi. Premultiplied.
vec4 strands(float phi, float seed, vec2 P, float t, int pal, float bright) {
    float fw = max(fwidth(phi), 1e-5);           // change of phi across one pixel
    float d = abs(fract(phi) - 0.5) / fw;        // distance from the strand centre, pixels
    float wpx = 0.3 + Line_Width * 2.2;          // half-width, pixels
    float line = 1.0 - smoothstep(wpx - 0.6, wpx + 0.6, d); // 1.2-pixel soft edge
    float glow = exp(-d / (1.0 + 6.0 * Glow)) * Glow * 0.55;
    vec3 lh = hash32(vec2(floor(phi), seed));    // constant along one strand
    float dn = vnoise(P * 9.0 + lh.xy * 57.0 + t * vec2(0.7, 1.1) * (0.5 + lh.z));
    float dash = smoothstep(Dash * 0.85 - 0.06, Dash * 0.85 + 0.06, dn);
    vec3 c = fpal(pal, int(lh.z * 6.0));
    float cov = clamp((line + glow) * dash * bright, 0.0, 1.0);
    return vec4(c * cov, cov);
}

// No early exit anywhere: fwidth in strands needs every pixel of a 2x2 quad
// to run the same code.
void main() {
    vec2 uv = i_uv / maxUV;
    vec2 P = toP(uv);
    int pal = int(Palette + 0.5);
    vec4 F = field(uv);
    float body = maskAt(uv);
    float t = time * Flow_Speed;

    float Ls = luma(srcRGB(uv)); // full-resolution luma of the straight input
    float Lb = F.a;              // smoothed luma of the mask field
    float s1 = mix(0.6, 2.4, Turbulence);

    // Family A is sampled behind the moving body, so its strands trail it.
    vec2 Pm = P - bodyVelP(uv) * 0.12 * Inertia;
    vec2 Pa = (rot2(0.35) * Pm) * vec2(0.35, 2.1);
    vec2 Pb = (rot2(-0.4) * P) * vec2(1.5, 0.6);

    float psiA = snoise(vec3(Pa * s1, t * 0.12)) * 0.55
               + snoise(vec3(Pa * s1 * 2.3 + 5.2, t * 0.18)) * 0.22 * Turbulence
               + Lb * Follow_Image * 0.9 + Pa.y * 0.25;
    float psiB = snoise(vec3(Pb * s1 * 1.4 + 11.0, t * 0.15 + 7.0)) * 0.5
               + Lb * Follow_Image * 0.6 + Pb.x * 0.2;

    // Strands over dark parts keep a quarter of their strength.
    float bright = mix(0.25, 1.0, smoothstep(0.03, 0.75, Ls));

    // Different seeds give the families different colours and dash patterns.
    vec4 a = strands(psiA * Density, 3.7, P, t, pal, bright);
    vec4 b = strands(psiB * Density * 0.75, 9.1, P, t, pal, bright * 0.8);

    vec4 lines = vec4(min(a.rgb + b.rgb, vec3(1.0)), clamp(a.a + b.a, 0.0, 1.0)) * body;
    vec4 under = outPM(srcRGB(uv) * 0.6, body * Body_Show); // the body at 60 %
    fragColor = safePM(over(lines, under));
}
