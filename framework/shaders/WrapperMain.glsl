
// Wrapper main: the effect program's main function. Passes through the
// call rewrite. The switched steps are preprocessor conditions so that a
// switched-off step may name uniforms the effect does not have (Studio_3D,
// Motion_Mode, Motion).

void fxMainKiv(); // the effect body's main, renamed by Configure

void main() {
    vec2 uv0 = i_uv / maxUV;
    fxUV = i_uv;
    fxUV0 = i_uv;

#if FX_GENERIC_INERTIA
    // The picture rides the body with inertia.
    if (Inertia > 0.0) {
        vec2 Dm;
        if (fxInertiaPre > 0.5) {
            // Low-pass done once per frame by the framework (large outputs).
            Dm = texture(inertiaField, clamp(uv0, 0.0, 1.0)).rg;
        } else {
            // Same 9-tap low-pass here: golden-angle spiral of radius 0.04 uv,
            // centre weight 2, the others 1 (weights sum to 10).
            vec2 acc = vec2(0.0);
            for (int k = 0; k < 9; ++k) {
                float an = 2.39996 * float(k);
                float rr = k == 0 ? 0.0 : 0.04 * sqrt(float(k) / 8.0);
                // A host may announce a zero width; one pixel keeps the
                // offsets finite.
                vec2 o = vec2(cos(an) * rr * resolution.y / max(resolution.x, 1.0), sin(an) * rr);
                acc += (k == 0 ? 2.0 : 1.0) * inertiaD(uv0 + o);
            }
            Dm = acc / 10.0;
        }
        float dl = length(Dm);
        if (dl > 0.02) Dm *= 0.02 / dl; // at most 0.02 uv of displacement
        // Below 0.0015 uv nothing moves, so a body at rest does not jitter.
        Dm *= smoothstep(0.0015, 0.005, dl);
        fxUV = i_uv - Dm * Inertia * maxUV;
    }
#endif

    fxMainKiv();

#if FX_MAKE_3D
    if (Studio_3D > 0.001) {
        // The relief's saturation boost (mix past 1) can lift a colour above
        // its alpha; a float host framebuffer would keep it, so the relief is
        // guarded like the effect's own output.
        fragColor = safePM(
            make3DPM(fragColor, uv0, Studio_3D * 0.9, Studio_3D * 0.6, Studio_3D * 0.7));
    }
#endif

#if FX_MOTION_REVEAL
    if (Motion_Mode > 0.5 && Motion > 0.001) {
        // revealField is stored in input-texture layout, hence i_uv.
        float mv = smoothstep(0.02, 0.5, texture(revealField, clamp(i_uv, 0.0, 1.0)).r);
        // The input comes back as it is: a host's input may hold a colour
        // above its alpha, or NaN in a float texture, so it is guarded too.
        fragColor = safePM(mix(srcPM(uv0), fragColor, mix(1.0, mv, Motion)));
    }
#endif
}
