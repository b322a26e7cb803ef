#version 410 core
// Temporal stabiliser of the mask field: small per-channel changes move by
// amin per frame, changes of 0.35 or more are taken at once, so a jittering
// key edge calms down without lagging behind real movement.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D curTex;   // this frame's blurred mask field
uniform sampler2D prevTex;  // last frame's stabilised field
uniform float amin;
uniform float warm;         // 0 for the first two runs after allocation

void main() {
    vec4 c = texture(curTex, uv);
    vec4 p = texture(prevTex, uv);
    vec4 a = clamp(amin + smoothstep(0.06, 0.35, abs(c - p)), 0.0, 1.0);
    fragColor = warm > 0.5 ? mix(p, c, a) : c;
}
