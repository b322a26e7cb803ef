// Long runs of one instance as a host drives it during a show: its layer and
// its preview at two sizes every frame, and a soak of many small frames with
// parameters, time and sizes changing at random. Memory and GL objects must
// stay bounded, every frame must be a valid picture.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ffgl/Dispatch.h"
#include "ffgl/GLResources.h"
#include "framework/SharedTargets.h"
#include "headless/EglContext.h"
#include "tests/EffectInspection.h"
#include "tests/support/HostHarness.h"

namespace kivfx {
namespace {

using test::HostHarness;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class SoakGLTest : public ::testing::Test {
protected:
    void SetUp() override { headless::SharedContext().MakeCurrent(); }
};

// A host's layer and its preview: one instance drawn at two sizes (of
// different aspect, so the field grid is remade too) every other frame.
// "50%" and the motion reveal: the shared render-size target and the reveal
// pair follow the size too; with debris the render-size target is the debris
// colour target, and the pieces go on through every change.
class SizeChurn : public SoakGLTest, public ::testing::WithParamInterface<float> {};

TEST_P(SizeChurn, StaysBounded) {
    struct Size {
        int width, height, hardwareWidth, hardwareHeight;
    };
    const Size sizes[2] = {{160, 9, 192, 64}, {64, 8, 64, 64}};
    HostHarness host(test::InProcess, 160, 16);
    const int objectsBefore = ffgl::LiveGLObjects();
    const std::size_t sharedBefore = SharedTargetCount();
    ffgl::FFInstanceID id = host.Instantiate(160, 9);
    ASSERT_NE(id, nullptr);
    host.SetParam(id, host.ParamIndex("Render_Scale"), 3.0f);
    host.SetParam(id, host.ParamIndex("Motion_Mode"), 1.0f);
    host.SetParam(id, host.ParamIndex("Material"), GetParam());
    host.SetParam(id, host.ParamIndex("Debris"), 1.0f);

    const int frames = test::Scaled(400);
    constexpr int kWarmUp = 20;
    int objectsAfterBoth = 0, peakObjects = 0;
    long residentAfterWarmUp = 0, heapAfterWarmUp = 0;
    for (int f = 0; f < frames; ++f) {
        const Size& s = sizes[f % 2];
        host.Resize(id, static_cast<std::uint32_t>(s.width), static_cast<std::uint32_t>(s.height));
        host.SetViewport(s.width, s.height);
        host.SetInput(s.width, s.height, s.hardwareWidth, s.hardwareHeight,
                      test::Performer(f, s.width, s.height));
        host.SetTime(id, f / 60.0);
        ASSERT_EQ(host.Process(id), ffgl::kSuccess) << "frame " << f;
        ASSERT_EQ(host.CheckOutput(), "") << "frame " << f;
        ASSERT_EQ(host.Deviations(), std::vector<std::string>{}) << "frame " << f;
        const int objects = ffgl::LiveGLObjects();
        peakObjects = std::max(peakObjects, objects);
        // Once both sizes have been drawn, a frame never holds more objects
        // than then: every switch frees what the other size made.
        if (f == 1) objectsAfterBoth = std::max(objects, peakObjects);
        if (f > 1) {
            ASSERT_LE(objects, objectsAfterBoth) << "frame " << f;
        }
        ASSERT_LE(SharedTargetCount(), sharedBefore + 1) << "frame " << f;
        if (f == kWarmUp) {
            residentAfterWarmUp = test::ResidentBytes();
            heapAfterWarmUp = test::HeapBytesInUse();
        }
    }
    EXPECT_EQ(test::NonFiniteTexel(id), "");
    const long residentAfter = test::ResidentBytes();
    const long heapAfter = test::HeapBytesInUse();
    EXPECT_EQ(host.Deinstantiate(id), ffgl::kSuccess);
    EXPECT_EQ(ffgl::LiveGLObjects(), objectsBefore);
    EXPECT_EQ(SharedTargetCount(), sharedBefore);
    // Every frame remakes the field targets, the stabiliser and reveal pairs
    // and the shared target (together about 1 MiB at these sizes): 8 MiB of
    // slack is far below what keeping them would cost over the frames.
    if (test::kResidentMemoryIsMeaningful && frames > kWarmUp && heapAfter >= 0) {
        EXPECT_LT(heapAfter - heapAfterWarmUp, 8L << 20);
    }
    std::printf(
        "[ figures  ] %d frames, peak %d live GL objects, heap %.1f -> %.1f MiB, resident %.1f -> "
        "%.1f MiB\n",
        frames, peakObjects, test::MiB(heapAfterWarmUp), test::MiB(heapAfter),
        test::MiB(residentAfterWarmUp), test::MiB(residentAfter));
}

// "Material" "None" and "Sparks".
INSTANTIATE_TEST_SUITE_P(Debris, SizeChurn, ::testing::Values(0.0f, 9.0f));

// Many small frames with parameters, time, beat and sizes changing at random.
// The seed and the number of frames are fixed, so a failing frame comes back
// at the same place on any machine; a time budget would let the machine's
// load decide how far the soak gets, and whether its memory check runs.
TEST_F(SoakGLTest, RandomSoakStaysFiniteAndFlat) {
    constexpr std::uint32_t kSeed = 20240611;
    // About 100 s on llvmpipe on a loaded two-core machine (the former time
    // budget of 120 s got through 9247 frames there).
    const int targetFrames = test::Scaled(8000);
    // Wide, short viewports: the field grid stays at its 16-row minimum, the
    // cheapest frame there is (480 x 16 texels per analysis pass).
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{128, 4}, {96, 3}, {64, 2}, {160, 5}};
    constexpr int kFramesPerSize = 250;
    const float badValues[] = {kNaN, kInf, -kInf, 1e9f, -1e9f, 7.5f, -1.0f, 3.0e38f};

    std::mt19937 random(kSeed);
    auto uniform = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(random);
    };
    auto chance = [&](double p) { return std::bernoulli_distribution(p)(random); };

    HostHarness host(test::InProcess, 160, 8);
    const std::vector<test::ParamInfo> params = host.DescribeParams();
    ASSERT_FALSE(params.empty());
    const int objectsBefore = ffgl::LiveGLObjects();
    const std::size_t sharedBefore = SharedTargetCount();
    ffgl::FFInstanceID id = host.Instantiate(128, 4);
    ASSERT_NE(id, nullptr);

    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double time = 0.0;
    int frames = 0, peakObjects = 0;
    long residentAfterWarmUp = -1, heapAfterWarmUp = -1;
    constexpr int kWarmUp = static_cast<int>(std::size(sizes)) * kFramesPerSize;
    for (; frames < targetFrames; ++frames) {
        const int f = frames;
        if (f % kFramesPerSize == 0) {
            const Size& s = sizes[(f / kFramesPerSize) % std::size(sizes)];
            host.Resize(id, static_cast<std::uint32_t>(s.width),
                        static_cast<std::uint32_t>(s.height));
            host.SetViewport(s.width, s.height);
        }
        if (f % 4 == 0) {
            // The input's own size wanders independently of the viewport.
            const int w = 32 + static_cast<int>(uniform(0.0f, 96.0f));
            const int h = 2 + static_cast<int>(uniform(0.0f, 10.0f));
            // Padded or not; the stabiliser pair spans the allocation, so a
            // modest padding keeps those frames cheap too.
            const int padding = chance(0.5) ? 8 : 0;
            host.SetInput(w, h, w + 8 * padding, h + padding, test::Performer(f, w, h));
        }
        for (int k = 0; k < 3; ++k) {
            const test::ParamInfo& p = params[random() % params.size()];
            float value = uniform(p.minimum, p.maximum);
            if (p.option) value = std::round(value);
            if (chance(0.1)) value = badValues[random() % std::size(badValues)];
            host.SetParam(id, p.index, value);
        }
        // Mostly 60 fps; sometimes standing still, going back or jumping.
        const double step =
            chance(0.9) ? 1.0 / 60.0 : (chance(0.5) ? 0.0 : uniform(-5.0f, 3600.0f));
        time += step;
        host.SetTime(id, chance(0.01) ? static_cast<double>(kNaN) : time);
        // Drawn one after the other: the seed fixes the order.
        const float bpm = uniform(60.0f, 180.0f);
        const float barPhase = uniform(0.0f, 1.0f);
        host.SetBeat(id, bpm, barPhase);

        ASSERT_EQ(host.Process(id), ffgl::kSuccess) << "frame " << f;
        ASSERT_EQ(host.CheckOutput(), "") << "frame " << f;
        ASSERT_EQ(host.Deviations(), std::vector<std::string>{}) << "frame " << f;
        peakObjects = std::max(peakObjects, ffgl::LiveGLObjects());
        if (f % 1000 == 999) {
            ASSERT_EQ(test::NonFiniteTexel(id), "") << "frame " << f;
        }
        if (f == kWarmUp) {
            residentAfterWarmUp = test::ResidentBytes();
            heapAfterWarmUp = test::HeapBytesInUse();
        }
    }
    EXPECT_EQ(test::NonFiniteTexel(id), "");
    const long residentAfter = test::ResidentBytes();
    const long heapAfter = test::HeapBytesInUse();
    EXPECT_EQ(host.Deinstantiate(id), ffgl::kSuccess);
    EXPECT_EQ(ffgl::LiveGLObjects(), objectsBefore);
    EXPECT_EQ(SharedTargetCount(), sharedBefore);
    // Once every size has been seen, nothing may grow: 8 MiB is far below a
    // leak of one small target every few hundred frames over a soak.
    if (test::kResidentMemoryIsMeaningful && heapAfterWarmUp >= 0 && heapAfter >= 0) {
        EXPECT_LT(heapAfter - heapAfterWarmUp, 8L << 20);
    }
    std::printf(
        "[ figures  ] %d frames in %.1f s, %ld calls, peak %d live GL objects, heap %.1f -> %.1f "
        "MiB, resident %.1f -> %.1f MiB\n",
        frames, elapsed(), host.Calls(), peakObjects, test::MiB(heapAfterWarmUp),
        test::MiB(heapAfter), test::MiB(residentAfterWarmUp), test::MiB(residentAfter));
}

}  // namespace
}  // namespace kivfx
