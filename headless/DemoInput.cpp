/*
 * Renders one frame of a looping stick-figure dance as a premultiplied 8-bit RGBA image. Frame
 * wraps the time into the loop, places the joints from sines of that time in figure units, and
 * turns each limb, the hips, the torso and the head into capsules in pixels. Draw then composites
 * each capsule over a float canvas in list order, so the order of that list is the back-to-front
 * order. At the end the canvas is clamped and quantised to bytes.
 */
#include "headless/DemoInput.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kivfx::headless::demo {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Vec2 {
    double x = 0.0, y = 0.0;
};
Vec2 operator+(Vec2 a, Vec2 b) {
    return {a.x + b.x, a.y + b.y};
}
Vec2 operator-(Vec2 a, Vec2 b) {
    return {a.x - b.x, a.y - b.y};
}
Vec2 operator*(Vec2 a, double s) {
    return {a.x * s, a.y * s};
}
double Dot(Vec2 a, Vec2 b) {
    return a.x * b.x + a.y * b.y;
}

struct Rgb {
    double r = 0.0, g = 0.0, b = 0.0;
};

// Subtracting the floor wraps any hue into [0, 1), so shifted hues below 0 or above 1 still work.
// For example, hue 0.5 with saturation 0.8 gives h = 3, sector 3, f = 0, p = 0.2 and q = 1, which
// yields {0.2, 1.0, 1.0}.
Rgb Hsv(double hue, double saturation, double value) {
    hue = hue - std::floor(hue);
    const double h = hue * 6.0;
    // The modulo keeps the sector in 0..5 even if the wrapped hue rounds up to exactly 1.0 and h
    // becomes 6.
    const int sector = static_cast<int>(h) % 6;
    const double f = h - std::floor(h);
    const double p = value * (1.0 - saturation);
    const double q = value * (1.0 - saturation * f);
    const double t = value * (1.0 - saturation * (1.0 - f));
    switch (sector) {
        case 0:
            return {value, t, p};
        case 1:
            return {q, value, p};
        case 2:
            return {p, value, t};
        case 3:
            return {p, q, value};
        case 4:
            return {t, p, value};
        default:
            return {value, p, q};
    }
}

// A limb: a line segment with a radius, coloured from one end to the other.
struct Capsule {
    Vec2 a, b;
    double radius = 0.0;
    double hueA = 0.0, hueB = 0.0;
    double saturation = 0.8;
};

// Direction at `angle` radians from straight down, turning towards `side`.
Vec2 Limb(double angle, double side) {
    // An angle of 0 gives (0, -1), pointing down. An angle of pi/2 with side 1 gives (1, 0), so
    // side mirrors the left and right limbs.
    return {std::sin(angle) * side, -std::cos(angle)};
}

double SmoothStep(double edge0, double edge1, double x) {
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// Draws one capsule "over" the premultiplied float canvas. Positions are in
// pixels, y up.
void Draw(const Capsule& capsule, double seconds, int width, int height,
          std::vector<float>* canvas) {
    const double r = capsule.radius;
    // A soft rim a few pixels wide: the effect's mask stage should see a
    // feathered matte, not a hard cut-out.
    const double soft = std::max(1.5, 0.18 * r);
    const double reach = r + soft;
    // The bounding box is clipped to the canvas. For a capsule wholly off the canvas, x0 > x1 or
    // y0 > y1 and the loops do nothing.
    const int x0 =
        std::max(0, static_cast<int>(std::floor(std::min(capsule.a.x, capsule.b.x) - reach)));
    const int x1 = std::min(
        width - 1, static_cast<int>(std::ceil(std::max(capsule.a.x, capsule.b.x) + reach)));
    const int y0 =
        std::max(0, static_cast<int>(std::floor(std::min(capsule.a.y, capsule.b.y) - reach)));
    const int y1 = std::min(
        height - 1, static_cast<int>(std::ceil(std::max(capsule.a.y, capsule.b.y) + reach)));
    const Vec2 axis = capsule.b - capsule.a;
    // The head is a capsule whose two ends are the same point. Without this floor its zero axis
    // would divide by zero; with it, u is 0 and the capsule is a disc.
    const double lengthSquared = std::max(Dot(axis, axis), 1e-9);
    const Rgb colourA = Hsv(capsule.hueA, capsule.saturation, 1.0);
    const Rgb colourB = Hsv(capsule.hueB, capsule.saturation, 1.0);
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const Vec2 p{x + 0.5, y + 0.5};
            // Projecting onto the axis and clamping u to [0, 1] measures the distance to the
            // nearest point of the segment, which gives the ends round caps.
            const double u = std::clamp(Dot(p - capsule.a, axis) / lengthSquared, 0.0, 1.0);
            const Vec2 nearest = capsule.a + axis * u;
            const Vec2 offset = p - nearest;
            const double distance = std::sqrt(Dot(offset, offset));
            // The edges are reversed, so coverage falls from 1 to 0 as distance grows. With r =
            // 10, soft = 1.8: coverage is full up to 9.1 and zero from 10.9.
            const double coverage = SmoothStep(r + soft * 0.5, r - soft * 0.5, distance);
            if (coverage <= 0.0) continue;
            // Round-body shading (brighter along the axis, light from the
            // upper left) plus bands that travel along the limb: luma detail
            // that moves, for anything that follows brightness.
            const double across = std::min(distance / r, 1.0);
            const double body = std::sqrt(1.0 - across * across);
            const double light =
                0.5 + 0.5 * std::clamp((offset.y - offset.x) / (r * 1.4142), -1.0, 1.0);
            const double bands = 0.78 + 0.22 * std::sin(u * 14.0 - seconds * 2.0 * kPi);
            const double value = std::clamp((0.35 + 0.45 * body + 0.2 * light) * bands, 0.0, 1.0);
            const Rgb colour{colourA.r + (colourB.r - colourA.r) * u,
                             colourA.g + (colourB.g - colourA.g) * u,
                             colourA.b + (colourB.b - colourA.b) * u};
            float* q = &(*canvas)[(static_cast<std::size_t>(y) * width + x) * 4];
            const double keep = 1.0 - coverage;
            // The source is premultiplied (colour times value times coverage), and the old pixel
            // is scaled by 1 - coverage. This is the over operator, so alpha never exceeds 1.
            q[0] = static_cast<float>(colour.r * value * coverage + q[0] * keep);
            q[1] = static_cast<float>(colour.g * value * coverage + q[1] * keep);
            q[2] = static_cast<float>(colour.b * value * coverage + q[2] * keep);
            q[3] = static_cast<float>(coverage + q[3] * keep);
        }
    }
}

}  // namespace

Image Frame(double seconds, int width, int height) {
    Image image;
    image.width = std::max(1, width);
    image.height = std::max(1, height);
    image.premultiplied = true;
    // fmod keeps the sign of its argument, so a negative time is moved up by one loop length.
    double t = std::fmod(seconds, kDurationSeconds);
    if (t < 0.0) t += kDurationSeconds;

    // Every motion repeats a whole number of times per loop, so frame 0 and
    // the frame at kDurationSeconds are identical.
    const double step = 2.0 * kPi * t / 1.0;               // dance step: 4 per loop
    const double sway = 2.0 * kPi * t / kDurationSeconds;  // travel and arm raise: 1 per loop

    // Figure units: 1 = the figure's height; the feet are at y = 0.
    const double unit = std::min(0.8 * image.height, 1.2 * image.width);
    const Vec2 origin{image.width * (0.5 + 0.18 * std::sin(sway)), 0.08 * image.height};
    auto toPixels = [&](Vec2 p) { return Vec2{origin.x + p.x * unit, origin.y + p.y * unit}; };

    // The bob uses twice the step frequency, so the body dips once per foot.
    const double bob = 0.025 * std::cos(2.0 * step);
    const double lean = 0.04 * std::sin(step);
    const Vec2 hip{0.0, 0.50 + bob};
    const Vec2 neck = hip + Vec2{lean, 0.30};
    const Vec2 head = neck + Vec2{lean * 0.5, 0.11};
    // The raise is 0 at the loop's start and end, and 1.7 radians at its middle.
    const double raise = 1.7 * (0.5 - 0.5 * std::cos(sway));  // arms go overhead mid-loop
    const double hueShift = 0.08 * std::sin(sway);

    std::vector<Capsule> back, front;
    for (double side : {-1.0, 1.0}) {
        std::vector<Capsule>& layer = side < 0.0 ? back : front;
        // A phase of pi puts the right limbs half a step behind the left ones.
        const double phase = side < 0.0 ? 0.0 : kPi;

        const Vec2 shoulder = neck + Vec2{0.07 * side, -0.02};
        const double upperArm = 0.35 + raise + 0.5 * std::sin(step + phase);
        const Vec2 elbow = shoulder + Limb(upperArm, side) * 0.16;
        const double foreArm = upperArm + 0.5 + 0.4 * std::sin(step + phase + 1.0);
        const Vec2 wrist = elbow + Limb(foreArm, side) * 0.15;

        const Vec2 hipJoint = hip + Vec2{0.05 * side, 0.0};
        const double thigh = 0.12 + 0.35 * std::sin(step + phase);
        const Vec2 knee = hipJoint + Limb(thigh, side) * 0.24;
        // The shin folds back only while that sine is positive, so the knee bends one way.
        const double shin = thigh - 0.6 * std::max(0.0, std::sin(step + phase + 0.6));
        const Vec2 ankle = knee + Limb(shin, side) * 0.24;

        layer.push_back({toPixels(hipJoint), toPixels(knee), 0.05 * unit, 0.74 + hueShift,
                         0.68 + hueShift, 0.75});
        layer.push_back(
            {toPixels(knee), toPixels(ankle), 0.04 * unit, 0.68 + hueShift, 0.60 + hueShift, 0.8});
        layer.push_back({toPixels(shoulder), toPixels(elbow), 0.035 * unit, 0.50 + hueShift,
                         0.56 + hueShift, 0.8});
        layer.push_back({toPixels(elbow), toPixels(wrist), 0.03 * unit, 0.56 + hueShift,
                         0.15 + hueShift, 0.85});
    }

    // The order here is the back side's limbs, then the hips, torso and head, then the front
    // side's limbs. Reordering would change which parts cover which.
    std::vector<Capsule> capsules = back;
    capsules.push_back({toPixels(hip + Vec2{-0.05, 0.0}), toPixels(hip + Vec2{0.05, 0.0}),
                        0.055 * unit, 0.80 + hueShift, 0.80 + hueShift, 0.7});
    capsules.push_back(
        {toPixels(hip), toPixels(neck), 0.075 * unit, 0.92 + hueShift, 0.02 + hueShift, 0.8});
    capsules.push_back({toPixels(head), toPixels(head), 0.075 * unit, 0.09, 0.09, 0.45});
    capsules.insert(capsules.end(), front.begin(), front.end());

    std::vector<float> canvas(static_cast<std::size_t>(image.width) * image.height * 4, 0.0f);
    for (const Capsule& capsule : capsules) Draw(capsule, t, image.width, image.height, &canvas);

    image.pixels.resize(canvas.size());
    for (std::size_t i = 0; i < canvas.size(); ++i) {
        // The over blend keeps channels within [0, 1], and the clamp also guards against rounding.
        // lround maps 0.5/255 steps to the nearest byte.
        image.pixels[i] =
            static_cast<std::uint8_t>(std::lround(std::clamp(canvas[i], 0.0f, 1.0f) * 255.0f));
    }
    return image;
}

}  // namespace kivfx::headless::demo
