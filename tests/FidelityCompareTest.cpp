// The comparison core of kivfx_fidelity on planted differences: where each
// limit starts to fail, so that the tool can fail at all.
#include "bench/FidelityCompare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace kivfx::fidelity {
namespace {

constexpr std::size_t kPixels = 10000;

// Two images of kPixels grey pixels; `count` pixels of the second have one
// channel raised by `by`.
struct Planted {
    std::size_t count;
    int by;
};

PixelDiff ComparePlanted(std::initializer_list<Planted> planted) {
    std::vector<std::uint8_t> a(kPixels * 4, 100), b = a;
    std::size_t next = 0;
    for (const Planted& p : planted) {
        for (std::size_t i = 0; i < p.count; ++i, ++next) {
            b[next * 4 + next % 4] = static_cast<std::uint8_t>(100 + p.by);
        }
    }
    return ComparePixels(a.data(), b.data(), kPixels);
}

TEST(FidelityCompare, PixelSharesCountOnlyDifferencesAboveEachStep) {
    struct Case {
        Planted planted;
        double over2, over8;
        bool within;
    };
    // 0.1 % of 10000 pixels is 10, 0.01 % is 1.
    const Case cases[] = {
        {{0, 0}, 0.0, 0.0, true},       {{500, 2}, 0.0, 0.0, true},
        {{10, 3}, 0.001, 0.0, true},    {{11, 3}, 0.0011, 0.0, false},
        {{1, 9}, 0.0001, 0.0001, true}, {{2, 9}, 0.0002, 0.0002, false},
        {{10, 8}, 0.001, 0.0, true},    {{1, 155}, 0.0001, 0.0001, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.planted.count << " pixels off by " << c.planted.by);
        const PixelDiff diff = ComparePlanted({c.planted});
        EXPECT_DOUBLE_EQ(diff.over2, c.over2);
        EXPECT_DOUBLE_EQ(diff.over8, c.over8);
        EXPECT_EQ(PixelsWithin(diff, Limits{}), c.within);
        EXPECT_EQ(diff.largest, c.planted.count == 0 ? 0 : c.planted.by);
    }
    // Both shares are held at once: many small and one large is too much.
    EXPECT_FALSE(PixelsWithin(ComparePlanted({{11, 3}, {1, 20}}), Limits{}));
}

TEST(FidelityCompare, ByteExactFailsOnAnyDifference) {
    Limits exact;
    exact.byteExact = true;
    EXPECT_TRUE(PixelsWithin(ComparePlanted({}), exact));
    EXPECT_FALSE(PixelsWithin(ComparePlanted({{1, 1}}), exact));
    EXPECT_TRUE(FieldWithin(0.0, exact));
    EXPECT_FALSE(FieldWithin(1e-9, exact));
}

// A field of 100 texels whose largest vector, (3, 4), has length 5.
std::vector<float> Field() {
    std::vector<float> texels(400, 0.0f);
    for (std::size_t t = 0; t < 100; ++t) {
        texels[t * 4 + 0] = 0.01f * static_cast<float>(t % 7);
        texels[t * 4 + 2] = -0.02f * static_cast<float>(t % 5);
    }
    texels[40 * 4 + 0] = 3.0f;
    texels[40 * 4 + 1] = 4.0f;
    return texels;
}

TEST(FidelityCompare, FieldShareIsTheLargestTexelDifferenceOverTheFramesLargestValue) {
    const std::vector<float> reference = Field();
    std::vector<float> tested = reference;
    EXPECT_EQ(FieldShare(reference, tested, 0), 0.0);

    // 0.04 and 0.03 on one small texel: a length of 0.05, 1 % of 5.
    tested[7 * 4 + 0] += 0.04f;
    tested[7 * 4 + 1] += 0.03f;
    EXPECT_NEAR(FieldShare(reference, tested, 0), 0.01, 1e-6);
    // The other pair of channels is a field of its own.
    EXPECT_EQ(FieldShare(reference, tested, 2), 0.0);

    tested[9 * 4 + 1] += 0.06f;
    EXPECT_NEAR(FieldShare(reference, tested, 0), 0.012, 1e-6);
    EXPECT_FALSE(FieldWithin(FieldShare(reference, tested, 0), Limits{}));
}

TEST(FidelityCompare, AFieldThatCannotBeMeasuredFails) {
    const std::vector<float> zero(400, 0.0f);
    std::vector<float> moved = zero;
    moved[5] = 1e-6f;
    EXPECT_EQ(FieldShare(zero, zero, 0), 0.0);
    EXPECT_FALSE(FieldWithin(FieldShare(zero, moved, 0), Limits{}));

    std::vector<float> notFinite = Field();
    notFinite[12] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(FieldWithin(FieldShare(Field(), notFinite, 0), Limits{}));
    EXPECT_FALSE(FieldWithin(FieldShare(Field(), std::vector<float>(8, 0.0f), 0), Limits{}));
}

}  // namespace
}  // namespace kivfx::fidelity
