#version 410 core
// Low-passes the spring displacement over a disc of radius 0.04 (9 taps on a
// golden-angle spiral, centre weighted double) once on the field grid, for
// frames too big to filter per output pixel. rg = mean displacement.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D physTex;  // body pair, current: ba = displacement
uniform float aspYX;        // viewport height / width: keeps the disc round on screen

void main() {
    vec2 sum = vec2(0.0);
    for (int k = 0; k < 9; ++k) {
        float angle = 2.39996 * float(k);
        float radius = k == 0 ? 0.0 : 0.04 * sqrt(float(k) / 8.0);
        vec2 offset = vec2(cos(angle) * radius * aspYX, sin(angle) * radius);
        float w = k == 0 ? 2.0 : 1.0;  // weights total 10
        sum += texture(physTex, clamp(uv + offset, 0.0, 1.0)).ba * w;
    }
    fragColor = vec4(sum / 10.0, 0.0, 1.0);
}
