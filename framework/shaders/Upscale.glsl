#version 410 core
// Stretches the scaled colour target over the host viewport (bilinear by the
// sampler's linear filter).
in vec2 uv;
uniform sampler2D src;
out vec4 fragColor;

void main() {
    fragColor = texture(src, uv);
}
