#version 410 core
// Copies the covered main pass into the main target texel for texel (the
// viewport starts at the origin and has the source's size), so the picture
// lands exactly as a direct draw would have left it.
out vec4 fragColor;

uniform sampler2D src;

void main() {
    fragColor = texelFetch(src, ivec2(gl_FragCoord.xy), 0);
}
