// Comparing two pictures read back from GL, with stated limits, and keeping
// the evidence when they are exceeded.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivfx::test {

// How far two RGBA float pictures (premultiplied, 0..1, bottom row first)
// are apart.
struct ImageDifference {
    float max = 0.0f;   // the largest difference of any channel
    float mean = 0.0f;  // over the pixels, of each pixel's largest channel difference
    int pixels = 0;     // pixels compared
    int over = 0;       // pixels whose largest channel difference exceeds the max limit
    bool sameSize = true;
};

struct ImageLimits {
    float max = 0.0f;
    float mean = 0.0f;
};

// Pixels whose entry in `only` is false are left out (all are compared
// without it).
ImageDifference CompareImages(const std::vector<float>& actual, const std::vector<float>& expected,
                              float maxLimit = 0.0f, const std::vector<bool>* only = nullptr);

// Passes when both pictures have width x height pixels and the differences
// stay within the limits (NaN never does). Otherwise the message gives the
// figures, and the actual, expected and difference pictures are written as
// NAME_actual.png, NAME_expected.png and NAME_difference.png into the folder
// KIVFX_TEST_OUTPUT names (default: test-output in the working directory).
// The difference picture is grey, the worst pixel white, pixels left out
// black.
::testing::AssertionResult ImagesMatch(const std::vector<float>& actual,
                                       const std::vector<float>& expected, int width, int height,
                                       ImageLimits limits, const std::string& name,
                                       const std::vector<bool>* only = nullptr);

}  // namespace kivfx::test
