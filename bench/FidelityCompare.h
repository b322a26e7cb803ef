// The comparison core of kivfx_fidelity: how far two renders of the same
// frame, or two copies of the same field, are apart, and whether that is
// within the limits for a rewrite that changes rounding.
//
// The strands amplify the last bits of the fields, so a change of rounding
// moves a few single pixels fully while the picture stays the same: the
// output limits are shares of pixels, not a largest difference. The fields
// are compared texel by texel against their frame's largest value.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace kivfx::fidelity {

struct Limits {
    // Shares of a frame's pixels allowed to differ by more than 2/255 and by
    // more than 8/255 in any channel.
    double over2 = 0.001;
    double over8 = 0.0001;
    // Largest texel difference of a field over the frame's largest value.
    double field = 0.01;
    // Every output byte equal, for changes meant to be exact.
    bool byteExact = false;
};

struct PixelDiff {
    double over2 = 0.0;  // share of pixels with a channel differing by more than 2
    double over8 = 0.0;  // ... by more than 8
    int largest = 0;     // largest channel difference, 0..255
};

// Two RGBA8 images of `pixels` pixels each.
inline PixelDiff ComparePixels(const std::uint8_t* a, const std::uint8_t* b, std::size_t pixels) {
    PixelDiff diff;
    if (pixels == 0) return diff;
    std::size_t over2 = 0, over8 = 0;
    for (std::size_t p = 0; p < pixels; ++p) {
        int worst = 0;
        for (std::size_t c = 0; c < 4; ++c) {
            worst = std::max(worst, std::abs(int{a[p * 4 + c]} - int{b[p * 4 + c]}));
        }
        diff.largest = std::max(diff.largest, worst);
        if (worst > 2) ++over2;
        if (worst > 8) ++over8;
    }
    diff.over2 = static_cast<double>(over2) / static_cast<double>(pixels);
    diff.over8 = static_cast<double>(over8) / static_cast<double>(pixels);
    return diff;
}

// A two-component field held in channels first and first + 1 of RGBA float
// texels: the largest length of the difference over the largest length in
// the reference. Zero when both are zero everywhere; infinite when only the
// reference is, and for any non-finite value, so that neither passes.
inline double FieldShare(const std::vector<float>& reference, const std::vector<float>& tested,
                         std::size_t first) {
    if (reference.size() != tested.size()) return std::numeric_limits<double>::infinity();
    double largest = 0.0, largestDiff = 0.0;
    for (std::size_t t = 0; t + 3 < reference.size(); t += 4) {
        const double rx = reference[t + first], ry = reference[t + first + 1];
        const double dx = tested[t + first] - rx, dy = tested[t + first + 1] - ry;
        const double length = std::hypot(rx, ry), diff = std::hypot(dx, dy);
        if (!std::isfinite(length) || !std::isfinite(diff)) {
            return std::numeric_limits<double>::infinity();
        }
        largest = std::max(largest, length);
        largestDiff = std::max(largestDiff, diff);
    }
    if (largestDiff == 0.0) return 0.0;
    return largest > 0.0 ? largestDiff / largest : std::numeric_limits<double>::infinity();
}

inline bool PixelsWithin(const PixelDiff& diff, const Limits& limits) {
    if (limits.byteExact) return diff.largest == 0;
    return diff.over2 <= limits.over2 && diff.over8 <= limits.over8;
}

inline bool FieldWithin(double share, const Limits& limits) {
    return limits.byteExact ? share == 0.0 : share <= limits.field;
}

}  // namespace kivfx::fidelity
