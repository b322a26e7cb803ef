#version 410 core
// A framework field as a picture (FX_SHOW_FIELD), drawn over the host
// viewport in place of the effect:
//   1 mask:   the soft mask (g) in grey, the wide blur (b) as a blue halo
//   2 motion: the trail (r) in amber, this frame's change (g) in white
//   3 flow:   the body velocity (rg, uv/s) as colour: direction as hue (right
//             red, up yellow-green, left cyan, down violet), speed as
//             brightness (fullSpeed and faster at full), with a colour-wheel
//             legend in the lower right
//   4 reveal: the reveal trail (r) in cyan, this frame's change (g) in white
in vec2 uv;
out vec4 fragColor;

uniform sampler2D field;
uniform int mode;
uniform vec2 maxUV;       // the part of the field texture that holds the picture
uniform float fullSpeed;  // uv/s shown at full brightness
uniform vec4 viewport;    // x, y, width, height in window pixels

vec3 hsv(float h, float s, float v) {
    vec3 k = clamp(abs(mod(h * 6.0 + vec3(0.0, 4.0, 2.0), 6.0) - 3.0) - 1.0, 0.0, 1.0);
    return v * mix(vec3(1.0), k, s);
}

vec3 flowColour(vec2 velocity) {
    float speed = length(velocity);
    // atan(0, 0) is undefined in GLSL; a body at rest is black anyway.
    float angle = speed > 1e-6 ? atan(velocity.y, velocity.x) : 0.0;
    float hue = fract(angle / 6.28318531 + 1.0);
    return hsv(hue, 1.0, clamp(speed / fullSpeed, 0.0, 1.0));
}

// The legend: a wheel whose every point is coloured as a velocity pointing
// from its centre with the speed of its distance (the rim at fullSpeed), in
// a dark square, so the direction of any colour can be read off it.
bool legend(out vec3 colour) {
    vec2 pixel = gl_FragCoord.xy - viewport.xy;
    float radius = max(6.0, 0.1 * min(viewport.z, viewport.w));
    float margin = 4.0;
    vec2 centre = vec2(viewport.z - margin - 1.25 * radius, margin + 1.25 * radius);
    vec2 d = pixel - centre;
    if (max(abs(d.x), abs(d.y)) > 1.25 * radius) return false;
    float r = length(d);
    if (r <= radius) {
        colour = flowColour(d / radius * fullSpeed);
    } else if (r <= radius + 1.0) {
        colour = vec3(0.8);
    } else {
        colour = vec3(0.08);
    }
    return true;
}

void main() {
    vec4 f = texture(field, uv * maxUV);
    vec3 c = vec3(0.0);
    if (mode == 1) {
        c = vec3(f.g) + vec3(0.0, 0.12, 0.4) * f.b * (1.0 - f.g);
    } else if (mode == 2) {
        c = vec3(1.0, 0.6, 0.15) * f.r + vec3(f.g);
    } else if (mode == 3) {
        if (!legend(c)) c = flowColour(f.rg);
    } else if (mode == 4) {
        c = vec3(0.1, 0.8, 1.0) * f.r + vec3(f.g);
    }
    fragColor = vec4(clamp(c, 0.0, 1.0), 1.0);
}
