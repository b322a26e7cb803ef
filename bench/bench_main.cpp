// kivfx_bench: frames per second of the plugin against the host's own
// pass-through of the same input, at three output sizes, in one run, and the
// time of each stage of the plugin's frame from its pass timers.
//
//   kivfx_bench [--frames N] [--plugin PATH] [--sizes WxH,WxH,...]
//               [--stages finish|queries|off]
//
// The stage table comes from a second copy of the plugin file loaded with
// FX_PASS_TIMES set (the switch is read when a library loads, and a copy is a
// module of its own), so the frame rates are measured without the timers'
// waits. "finish" brackets every stage with glFinish and a CPU clock, for
// drivers whose GPU timer queries say little (llvmpipe); "queries" uses them.
//
// Each timed frame is finished (glFinish) before the clock stops, so the
// times are what a host waits for, not what it queued. The demo input is
// generated and uploaded outside the timed part.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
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

constexpr double kFps = 60.0;       // host clock advances like a 60 Hz output
constexpr int kWarmupFrames = 3;    // shader compilation and first allocations
constexpr int kDistinctInputs = 8;  // demo frames cycled through while timing

constexpr int kStages = 8;
constexpr const char* kStageNames[kStages] = {"stab",  "fields", "hist", "pre",
                                              "state", "main",   "blit", "debris"};
constexpr int kMain = 5;
constexpr int kFramesPerTimerLine = 30;  // the plugin prints one line per 30 frames

struct Result {
    Size size;
    double pluginFps = 0.0;
    double passFps = 0.0;
    bool haveStages = false;
    std::array<double, kStages> stageMs{};  // per frame
};

// Collects what the plugin writes to standard error while it lives.
class StderrCapture {
public:
    StderrCapture() : path_(std::filesystem::temp_directory_path() / "kivfx_bench_stderr.txt") {
        std::fflush(stderr);
        saved_ = dup(2);
        FILE* file = std::fopen(path_.c_str(), "wb");
        if (file != nullptr) {
            dup2(fileno(file), 2);
            std::fclose(file);
        }
    }
    ~StderrCapture() { Stop(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string Stop() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        return text.str();
    }

private:
    std::filesystem::path path_;
    int saved_ = -1;
};

// Averages the plugin's "passes ms:" lines; false when there is none.
bool ParseStageLines(const std::string& text, std::array<double, kStages>* ms) {
    int lines = 0;
    std::array<double, kStages> sum{};
    for (std::size_t at = text.find("passes ms:"); at != std::string::npos;
         at = text.find("passes ms:", at + 1)) {
        std::array<double, kStages> v{};
        if (std::sscanf(text.c_str() + at,
                        "passes ms: stab %lf fields %lf hist %lf pre %lf state %lf main %lf "
                        "blit %lf debris %lf",
                        &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) != kStages) {
            continue;
        }
        for (int i = 0; i < kStages; ++i)
            sum[static_cast<std::size_t>(i)] += v[static_cast<std::size_t>(i)];
        ++lines;
    }
    if (lines == 0) return false;
    for (double& v : sum) v /= lines;
    *ms = sum;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 60;
    std::string pluginPath = KIVFX_PLUGIN_PATH;
    std::vector<Size> sizes = {{640, 360}, {1280, 720}, {1920, 1080}};
    std::string stages = "finish";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "kivfx_bench: %s needs a value\n", arg.c_str());
            return 2;
        }
        const std::string value = argv[++i];
        const Option common =
            TakeCommonOption("kivfx_bench", arg, value, &frames, &pluginPath, &sizes);
        if (common == Option::kBad) return 2;
        if (common == Option::kTaken) continue;
        if (arg == "--stages") {
            if (value != "finish" && value != "queries" && value != "off") {
                std::fprintf(stderr, "kivfx_bench: --stages expects finish, queries or off\n");
                return 2;
            }
            stages = value;
        } else {
            std::fprintf(stderr,
                         "usage: kivfx_bench [--frames N] [--plugin PATH] [--sizes WxH,...] "
                         "[--stages finish|queries|off]\n");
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
    // The timed copy: a module of its own, loaded with the switch set.
    std::unique_ptr<kivfx::headless::PluginLibrary> timedLibrary;
    const std::filesystem::path timedCopy =
        std::filesystem::temp_directory_path() / "kivfx_bench_timed_plugin.so";
    if (stages != "off") {
        std::error_code copyError;
        std::filesystem::copy_file(pluginPath, timedCopy,
                                   std::filesystem::copy_options::overwrite_existing, copyError);
        setenv("FX_PASS_TIMES", stages == "finish" ? "finish" : "1", 1);
        if (!copyError) timedLibrary = kivfx::headless::PluginLibrary::Open(timedCopy, &error);
        unsetenv("FX_PASS_TIMES");
        if (!timedLibrary) {
            std::fprintf(stderr, "kivfx_bench: no stage times: %s\n",
                         copyError ? copyError.message().c_str() : error.c_str());
        }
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
        Result result{size, frames / pluginSeconds, frames / passSeconds};
        renderer.reset();

        if (timedLibrary) {
            // Frames in whole lines of the plugin's timers, which count every
            // frame of the process: the warm-up makes up the rest of a line.
            auto timed = kivfx::headless::Renderer::Create(*timedLibrary, options, &error);
            if (timed) {
                StderrCapture capture;
                bool ok = true;
                for (int f = 0; ok && f < kFramesPerTimerLine; ++f) {
                    timed->SetInput(inputs[static_cast<std::size_t>(f % kDistinctInputs)]);
                    ok = timed->Process(f / kFps, 120.0f, &error);
                }
                (void)capture.Stop();  // the warm-up line
                StderrCapture timedCapture;
                for (int f = 0; ok && f < kFramesPerTimerLine; ++f) {
                    timed->SetInput(inputs[static_cast<std::size_t>(f % kDistinctInputs)]);
                    ok = timed->Process((kFramesPerTimerLine + f) / kFps, 120.0f, &error);
                }
                result.haveStages = ok && ParseStageLines(timedCapture.Stop(), &result.stageMs);
            }
        }
        results.push_back(result);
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

    if (stages != "off") {
        std::printf("\nstage ms per frame (%s)\n%-11s", stages.c_str(), "size");
        for (const char* name : kStageNames) std::printf(" %9s", name);
        std::printf(" %16s\n", "framework/main");
        for (const Result& r : results) {
            char label[32];
            std::snprintf(label, sizeof(label), "%dx%d", r.size.width, r.size.height);
            std::printf("%-11s", label);
            if (!r.haveStages) {
                std::printf(" (no timer lines)\n");
                continue;
            }
            double framework = 0.0;
            for (int i = 0; i < kStages; ++i) {
                const double ms = r.stageMs[static_cast<std::size_t>(i)];
                std::printf(" %9.3f", ms);
                if (i != kMain) framework += ms;
            }
            // Everything outside the effect's own pass, over that pass.
            const double main = r.stageMs[kMain];
            std::printf(" %16.3f\n", main > 0.0 ? framework / main : 0.0);
        }
    }
    std::error_code ignored;
    std::filesystem::remove(timedCopy, ignored);
    return 0;
}
