// kivfx_bench: frames per second of the plugin against the host's own
// pass-through of the same input, at three output sizes, in one run.
//
//   kivfx_bench [--frames N] [--plugin PATH] [--sizes WxH,WxH,...]
//
// Each timed frame is finished (glFinish) before the clock stops, so the
// times are what a host waits for, not what it queued. The demo input is
// generated and uploaded outside the timed part.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <GL/glew.h>

#include "headless/DemoInput.h"
#include "headless/EglContext.h"
#include "headless/PluginLoader.h"
#include "headless/Renderer.h"

namespace {

using Clock = std::chrono::steady_clock;
using kivfx::headless::Image;

constexpr double kFps = 60.0;       // host clock advances like a 60 Hz output
constexpr int kWarmupFrames = 3;    // shader compilation and first allocations
constexpr int kDistinctInputs = 8;  // demo frames cycled through while timing

struct Size {
    int width;
    int height;
};

struct Result {
    Size size;
    double pluginFps = 0.0;
    double passFps = 0.0;
};

bool ParseSizes(const std::string& text, std::vector<Size>* sizes) {
    sizes->clear();
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int width = 0, height = 0;
        if (std::sscanf(item.c_str(), "%dx%d", &width, &height) != 2 || width < 1 || height < 1)
            return false;
        sizes->push_back({width, height});
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return !sizes->empty();
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 60;
    std::string pluginPath = KIVFX_PLUGIN_PATH;
    std::vector<Size> sizes = {{640, 360}, {1280, 720}, {1920, 1080}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "kivfx_bench: %s needs a value\n", arg.c_str());
            return 2;
        }
        const std::string value = argv[++i];
        if (arg == "--frames") {
            frames = std::atoi(value.c_str());
            if (frames < 1) {
                std::fprintf(stderr, "kivfx_bench: --frames expects a positive number\n");
                return 2;
            }
        } else if (arg == "--plugin") {
            pluginPath = value;
        } else if (arg == "--sizes") {
            if (!ParseSizes(value, &sizes)) {
                std::fprintf(stderr, "kivfx_bench: --sizes expects WxH[,WxH...]\n");
                return 2;
            }
        } else {
            std::fprintf(stderr,
                         "usage: kivfx_bench [--frames N] [--plugin PATH] [--sizes WxH,...]\n");
            return 2;
        }
    }

    std::string error;
    std::unique_ptr<kivfx::headless::GlContext> context =
        kivfx::headless::GlContext::Create(&error);
    if (!context) {
        std::fprintf(stderr, "kivfx_bench: cannot create the OpenGL context: %s\n", error.c_str());
        return 1;
    }
    auto library = kivfx::headless::PluginLibrary::Open(pluginPath, &error);
    if (!library) {
        std::fprintf(stderr, "kivfx_bench: %s\n", error.c_str());
        return 1;
    }
    const kivfx::headless::PluginDescription description = library->Describe(false);
    std::printf("plugin: %s (%s)   renderer: %s   frames per size: %d\n", description.name.c_str(),
                description.uniqueId.c_str(), context->Renderer().c_str(), frames);

    std::vector<Result> results;
    for (const Size& size : sizes) {
        kivfx::headless::RendererOptions options;
        options.width = size.width;
        options.height = size.height;
        options.checkState =
            false;  // hundreds of glGet calls per plugMain call would skew the times
        auto renderer = kivfx::headless::Renderer::Create(*library, options, &error);
        if (!renderer) {
            std::fprintf(stderr, "kivfx_bench: %dx%d: %s\n", size.width, size.height,
                         error.c_str());
            return 1;
        }
        std::vector<Image> inputs;
        inputs.reserve(kDistinctInputs);
        for (int k = 0; k < kDistinctInputs; ++k) {
            inputs.push_back(kivfx::headless::demo::Frame(k / kFps * 7.0, size.width, size.height));
        }

        // Only the draw is timed: the upload happens (and finishes) before
        // the clock starts, as a host's decoder would have the frame on the
        // GPU already. The ratio is then the plugin's cost over a plain copy.
        auto timePlugin = [&](int count, int first) -> double {
            double seconds = 0.0;
            for (int f = 0; f < count; ++f) {
                const int frame = first + f;
                renderer->SetInput(inputs[static_cast<std::size_t>(frame % kDistinctInputs)]);
                glFinish();
                const Clock::time_point start = Clock::now();
                if (!renderer->Process(frame / kFps, 120.0f, &error)) return -1.0;
                glFinish();
                seconds += std::chrono::duration<double>(Clock::now() - start).count();
            }
            return seconds;
        };
        auto timePass = [&](int count) -> double {
            double seconds = 0.0;
            for (int f = 0; f < count; ++f) {
                renderer->SetInput(inputs[static_cast<std::size_t>(f % kDistinctInputs)]);
                glFinish();
                const Clock::time_point start = Clock::now();
                renderer->RenderPassThrough();
                glFinish();
                seconds += std::chrono::duration<double>(Clock::now() - start).count();
            }
            return seconds;
        };

        if (timePlugin(kWarmupFrames, 0) < 0.0) {
            std::fprintf(stderr, "kivfx_bench: %dx%d: %s\n", size.width, size.height,
                         error.c_str());
            return 1;
        }
        timePass(kWarmupFrames);
        const double pluginSeconds = timePlugin(frames, kWarmupFrames);
        if (pluginSeconds < 0.0) {
            std::fprintf(stderr, "kivfx_bench: %dx%d: %s\n", size.width, size.height,
                         error.c_str());
            return 1;
        }
        const double passSeconds = timePass(frames);
        results.push_back({size, frames / pluginSeconds, frames / passSeconds});
        std::fprintf(stderr, "  %dx%d done\n", size.width, size.height);
    }

    std::printf("\n%-11s %14s %14s %14s %14s %8s\n", "size", "plugin fps", "plugin ms", "pass fps",
                "pass ms", "ratio");
    for (const Result& r : results) {
        char label[32];
        std::snprintf(label, sizeof(label), "%dx%d", r.size.width, r.size.height);
        // ratio = plugin frame time / pass-through frame time
        std::printf("%-11s %14.2f %14.3f %14.2f %14.3f %8.2f\n", label, r.pluginFps,
                    1000.0 / r.pluginFps, r.passFps, 1000.0 / r.passFps, r.passFps / r.pluginFps);
    }
    return 0;
}
