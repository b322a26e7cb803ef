#version 410 core
// The tile quads mark the stencil; their colour is overwritten by the
// stabiliser, which runs on every texel they cover.
out vec4 fragColor;

void main() {
    fragColor = vec4(0.0);
}
