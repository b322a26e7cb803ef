// kivfx_debris_bench: what debris costs. Two instances of the plugin run the
// same moving demo performer side by side in one process, one with debris off
// ("Material" "None") and one with a material on, frame for frame
// interleaved, and the ratio of their frame times is printed per size.
//
//   kivfx_debris_bench [--frames N] [--plugin PATH] [--sizes WxH,...]
//                      [--material LABEL] [--debris AMOUNT]
//
// Each frame is finished (glFinish) before its clock stops. The first frames
// are not timed: they compile the programs, and debris needs a few frames of
// motion before its pieces are alive.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <GL/glew.h>

#include "bench/BenchOptions.h"
#include "headless/DemoInput.h"
#include "headless/EglContext.h"
#include "headless/PluginLoader.h"
#include "headless/Renderer.h"

namespace {

using Clock = std::chrono::steady_clock;
using kivfx::bench::Option;
using kivfx::bench::Size;
using kivfx::bench::TakeCommonOption;
using kivfx::headless::Image;

constexpr double kFps = 60.0;
constexpr int kWarmupFrames = 30;  // pieces are born over the first half second
constexpr int kDistinctInputs = 16;

const kivfx::headless::ParameterDescription* FindParameter(
    const kivfx::headless::PluginDescription& plugin, const std::string& name) {
    for (const auto& p : plugin.parameters) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 30;
    std::string pluginPath = KIVFX_PLUGIN_PATH;
    std::vector<Size> sizes = {{1280, 720}, {1920, 1080}};
    std::string material = "Sparks";
    float amount = 0.35f;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "kivfx_debris_bench: %s needs a value\n", arg.c_str());
            return 2;
        }
        const std::string value = argv[++i];
        const Option common =
            TakeCommonOption("kivfx_debris_bench", arg, value, &frames, &pluginPath, &sizes);
        if (common == Option::kBad) return 2;
        if (common == Option::kTaken) continue;
        if (arg == "--material") {
            material = value;
        } else if (arg == "--debris") {
            amount = std::strtof(value.c_str(), nullptr);
        } else {
            std::fprintf(stderr,
                         "usage: kivfx_debris_bench [--frames N] [--plugin PATH] "
                         "[--sizes WxH,...] [--material LABEL] [--debris AMOUNT]\n");
            return 2;
        }
    }

    std::string error;
    auto context = kivfx::headless::GlContext::Create(&error);
    if (!context) {
        std::fprintf(stderr, "kivfx_debris_bench: no OpenGL context: %s\n", error.c_str());
        return 1;
    }
    auto library = kivfx::headless::PluginLibrary::Open(pluginPath, &error);
    if (!library) {
        std::fprintf(stderr, "kivfx_debris_bench: %s\n", error.c_str());
        return 1;
    }
    const kivfx::headless::PluginDescription description = library->Describe(false);
    const auto* materialParam = FindParameter(description, "Material");
    const auto* debrisParam = FindParameter(description, "Debris");
    if (materialParam == nullptr || debrisParam == nullptr) {
        std::fprintf(stderr, "kivfx_debris_bench: the plugin has no Material or Debris\n");
        return 1;
    }
    const auto& labels = materialParam->optionLabels;
    const auto label = std::find(labels.begin(), labels.end(), material);
    if (label == labels.end()) {
        std::fprintf(stderr, "kivfx_debris_bench: no material \"%s\"\n", material.c_str());
        return 1;
    }
    const auto materialIndex = static_cast<float>(label - labels.begin());
    std::printf("plugin: %s   renderer: %s   material: %s at %.2f   timed frames: %d\n",
                description.name.c_str(), context->Renderer().c_str(), material.c_str(), amount,
                frames);
    std::printf("\n%-11s %12s %12s %8s\n", "size", "off ms", "debris ms", "ratio");

    for (const Size& size : sizes) {
        kivfx::headless::RendererOptions options;
        options.width = size.width;
        options.height = size.height;
        options.checkState = false;  // the state checks' glGet calls would skew the times
        auto off = kivfx::headless::Renderer::Create(*library, options, &error);
        auto on = off ? kivfx::headless::Renderer::Create(*library, options, &error) : nullptr;
        if (!off || !on || !off->SetParameter(-1, materialParam->index, 0.0f, &error) ||
            !on->SetParameter(-1, materialParam->index, materialIndex, &error) ||
            !on->SetParameter(-1, debrisParam->index, amount, &error)) {
            std::fprintf(stderr, "kivfx_debris_bench: %dx%d: %s\n", size.width, size.height,
                         error.c_str());
            return 1;
        }
        std::vector<Image> inputs;
        inputs.reserve(kDistinctInputs);
        for (int k = 0; k < kDistinctInputs; ++k) {
            inputs.push_back(kivfx::headless::demo::Frame(k / kFps * 3.0, size.width, size.height));
        }
        // One frame of one instance; seconds, or a negative value on failure.
        auto frame = [&](kivfx::headless::Renderer& renderer, int f) -> double {
            renderer.SetInput(inputs[static_cast<std::size_t>(f % kDistinctInputs)]);
            glFinish();
            const Clock::time_point start = Clock::now();
            if (!renderer.Process(f / kFps, 120.0f, &error)) return -1.0;
            glFinish();
            return std::chrono::duration<double>(Clock::now() - start).count();
        };
        double offSeconds = 0.0, onSeconds = 0.0;
        for (int f = 0; f < kWarmupFrames + frames; ++f) {
            const double a = frame(*off, f);
            const double b = frame(*on, f);
            if (a < 0.0 || b < 0.0) {
                std::fprintf(stderr, "kivfx_debris_bench: %dx%d: %s\n", size.width, size.height,
                             error.c_str());
                return 1;
            }
            if (f >= kWarmupFrames) {
                offSeconds += a;
                onSeconds += b;
            }
        }
        char sizeLabel[32];
        std::snprintf(sizeLabel, sizeof(sizeLabel), "%dx%d", size.width, size.height);
        std::printf("%-11s %12.2f %12.2f %8.2f\n", sizeLabel, 1000.0 * offSeconds / frames,
                    1000.0 * onSeconds / frames, onSeconds / offSeconds);
        std::fflush(stdout);
    }
    return 0;
}
