// kivfx_bench: frames per second of the plugin against the host's own
// pass-through of the same input, at three output sizes, in one run, and the
// time of each stage of the plugin's frame from its pass timers.
//
//   kivfx_bench [--frames N] [--plugin PATH] [--sizes WxH,WxH,...]
//               [--stages finish|queries|off]
//   kivfx_bench --baseline PATH [--cases NAME,...] [--frames N] [--plugin PATH]
//               [--sizes WxH,...] [--stages finish|off]
//
// With --baseline the plugin is measured against another build of it (the
// build before a change), one frame of each in turn on the same input, so
// that the load of a shared machine falls on both alike. Every case runs at
// every size: "default" (the plugin's defaults), "3d-motion" (Studio_3D 0.6,
// Motion_Mode "Motion") and "sparks" (Material "Sparks", Debris 0.35). The
// table gives both frame times and new / baseline, with the spread of that
// ratio over the frames; "finish" adds the main stage of each from the timed
// copies (30 frames more per plugin, case and size), "off" is the default.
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
    // The process id keeps benchmarks run side by side from sharing a file.
    StderrCapture()
        : path_(std::filesystem::temp_directory_path() /
                ("kivfx_bench_stderr_" + std::to_string(getpid()) + ".txt")) {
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

// One case of the side-by-side run: parameters set by name, in the plugin's
// own units (an option by its index).
struct Case {
    const char* name;
    std::vector<std::pair<std::string, float>> values;
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"default", {}},
        {"3d-motion", {{"Studio_3D", 0.6f}, {"Motion_Mode", 1.0f}}},
        {"sparks", {{"Material", 9.0f}, {"Debris", 0.35f}}},
    };
    return cases;
}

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

// Sets a case's values by parameter name; false (with error) when the plugin
// has no such parameter or refuses the value.
bool ApplyCase(kivfx::headless::Renderer& renderer, const kivfx::headless::PluginDescription& d,
               const Case& c, std::string* error) {
    for (const auto& [name, value] : c.values) {
        const auto p = std::find_if(d.parameters.begin(), d.parameters.end(),
                                    [&name = name](const auto& q) { return q.name == name; });
        if (p == d.parameters.end()) {
            *error = "no parameter " + name;
            return false;
        }
        if (!renderer.SetParameter(-1, p->index, value, error)) return false;
    }
    return true;
}

// The main stage's milliseconds per frame of a timed copy over one line of
// its timers, after a line of warm-up; negative when it printed none.
double MainStageMs(kivfx::headless::PluginLibrary& timed, const Case& c, const Size& size,
                   const std::vector<Image>& inputs) {
    kivfx::headless::RendererOptions options;
    options.width = size.width;
    options.height = size.height;
    options.checkState = false;
    std::string error;
    auto renderer = kivfx::headless::Renderer::Create(timed, options, &error);
    if (!renderer || !ApplyCase(*renderer, timed.Describe(false), c, &error)) return -1.0;
    bool ok = true;
    for (int line = 0; line < 2 && ok; ++line) {
        StderrCapture capture;
        for (int f = 0; ok && f < kFramesPerTimerLine; ++f) {
            const int frame = line * kFramesPerTimerLine + f;
            renderer->SetInput(inputs[static_cast<std::size_t>(frame % kDistinctInputs)]);
            ok = renderer->Process(frame / kFps, 120.0f, &error);
        }
        std::array<double, kStages> ms{};
        if (line == 1 && ok && ParseStageLines(capture.Stop(), &ms)) return ms[kMain];
    }
    return -1.0;
}

// Loads a copy of a plugin file with FX_PASS_TIMES=finish (the switch is
// read when a library loads, and a copy is a module of its own).
std::unique_ptr<kivfx::headless::PluginLibrary> TimedCopy(const std::string& path,
                                                          const char* tag) {
    const std::filesystem::path copy =
        std::filesystem::temp_directory_path() /
        (std::string("kivfx_bench_timed_") + tag + "_" + std::to_string(getpid()) + ".so");
    std::error_code copyError;
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing,
                               copyError);
    if (copyError) return nullptr;
    std::string error;
    setenv("FX_PASS_TIMES", "finish", 1);
    auto library = kivfx::headless::PluginLibrary::Open(copy, &error);
    unsetenv("FX_PASS_TIMES");
    std::filesystem::remove(copy, copyError);
    return library;
}

// The headless context every measurement runs in; null, with the reason on
// standard error, when there is none.
std::unique_ptr<kivfx::headless::GlContext> OpenContext() {
    std::string error;
    std::unique_ptr<kivfx::headless::GlContext> context =
        kivfx::headless::GlContext::Create(&error);
    if (!context) {
        std::fprintf(stderr, "kivfx_bench: cannot create the OpenGL context: %s\n", error.c_str());
    }
    return context;
}

int SideBySide(const std::string& baselinePath, const std::string& pluginPath,
               const std::vector<Size>& sizes, const std::vector<const Case*>& cases, int frames,
               bool stages) {
    std::string error;
    const std::unique_ptr<kivfx::headless::GlContext> context = OpenContext();
    if (!context) return 1;
    std::unique_ptr<kivfx::headless::PluginLibrary> libraries[2] = {
        kivfx::headless::PluginLibrary::Open(baselinePath, &error), nullptr};
    if (libraries[0]) libraries[1] = kivfx::headless::PluginLibrary::Open(pluginPath, &error);
    if (!libraries[0] || !libraries[1]) {
        std::fprintf(stderr, "kivfx_bench: %s\n", error.c_str());
        return 1;
    }
    std::unique_ptr<kivfx::headless::PluginLibrary> timed[2];
    if (stages) {
        timed[0] = TimedCopy(baselinePath, "baseline");
        timed[1] = TimedCopy(pluginPath, "new");
    }
    std::printf("baseline: %s\nnew:      %s\nrenderer: %s   frames per case and size: %d\n\n",
                baselinePath.c_str(), pluginPath.c_str(), context->Renderer().c_str(), frames);
    std::printf("%-10s %-11s %12s %12s %7s %16s", "case", "size", "baseline ms", "new ms", "ratio",
                "ratio min..max");
    if (stages) std::printf(" %12s %12s %7s", "main base", "main new", "ratio");
    std::printf("\n");

    for (const Case* c : cases) {
        for (const Size& size : sizes) {
            std::vector<Image> inputs;
            inputs.reserve(kDistinctInputs);
            for (int k = 0; k < kDistinctInputs; ++k) {
                inputs.push_back(
                    kivfx::headless::demo::Frame(k / kFps * 7.0, size.width, size.height));
            }
            kivfx::headless::RendererOptions options;
            options.width = size.width;
            options.height = size.height;
            options.checkState = false;
            std::unique_ptr<kivfx::headless::Renderer> renderers[2];
            for (int k = 0; k < 2; ++k) {
                renderers[k] = kivfx::headless::Renderer::Create(*libraries[k], options, &error);
                if (!renderers[k] ||
                    !ApplyCase(*renderers[k], libraries[k]->Describe(false), *c, &error)) {
                    std::fprintf(stderr, "kivfx_bench: %s %dx%d: %s\n", c->name, size.width,
                                 size.height, error.c_str());
                    return 1;
                }
            }
            // One frame of each in turn; the first frames compile and allocate.
            double total[2] = {0.0, 0.0};
            double low = 1e30, high = 0.0;
            for (int f = 0; f < kWarmupFrames + frames; ++f) {
                double ms[2] = {0.0, 0.0};
                for (int k = 0; k < 2; ++k) {
                    renderers[k]->SetInput(inputs[static_cast<std::size_t>(f % kDistinctInputs)]);
                    glFinish();
                    const Clock::time_point start = Clock::now();
                    if (!renderers[k]->Process(f / kFps, 120.0f, &error)) {
                        std::fprintf(stderr, "kivfx_bench: %s\n", error.c_str());
                        return 1;
                    }
                    glFinish();
                    ms[k] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                }
                if (f < kWarmupFrames) continue;
                total[0] += ms[0];
                total[1] += ms[1];
                low = std::min(low, ms[1] / ms[0]);
                high = std::max(high, ms[1] / ms[0]);
            }
            renderers[0].reset();
            renderers[1].reset();
            char label[32];
            std::snprintf(label, sizeof(label), "%dx%d", size.width, size.height);
            char spread[32];
            std::snprintf(spread, sizeof(spread), "%.2f..%.2f", low, high);
            std::printf("%-10s %-11s %12.2f %12.2f %7.3f %16s", c->name, label, total[0] / frames,
                        total[1] / frames, total[1] / total[0], spread);
            if (stages) {
                const double base = timed[0] ? MainStageMs(*timed[0], *c, size, inputs) : -1.0;
                const double now = timed[1] ? MainStageMs(*timed[1], *c, size, inputs) : -1.0;
                if (base > 0.0 && now >= 0.0) {
                    std::printf(" %12.2f %12.2f %7.3f", base, now, now / base);
                } else {
                    std::printf(" %12s", "(no timer lines)");
                }
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 0;  // 60, or 6 a case side by side, unless given
    std::string pluginPath = KIVFX_PLUGIN_PATH;
    std::vector<Size> sizes = {{640, 360}, {1280, 720}, {1920, 1080}};
    std::string stages = "finish";
    std::string baselinePath;
    bool stagesGiven = false;
    std::vector<const Case*> cases;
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
            stagesGiven = true;
        } else if (arg == "--baseline") {
            baselinePath = value;
        } else if (arg == "--cases") {
            std::stringstream list(value);
            for (std::string name; std::getline(list, name, ',');) {
                const auto c = std::find_if(Cases().begin(), Cases().end(),
                                            [&name](const Case& k) { return name == k.name; });
                if (c == Cases().end()) {
                    std::fprintf(stderr,
                                 "kivfx_bench: --cases expects default, 3d-motion or sparks\n");
                    return 2;
                }
                cases.push_back(&*c);
            }
        } else {
            std::fprintf(stderr,
                         "usage: kivfx_bench [--frames N] [--plugin PATH] [--sizes WxH,...] "
                         "[--stages finish|queries|off] [--baseline PATH [--cases NAME,...]]\n");
            return 2;
        }
    }
    if (frames == 0) frames = baselinePath.empty() ? 60 : 6;
    if (!baselinePath.empty()) {
        if (stages == "queries") {
            std::fprintf(stderr, "kivfx_bench: --baseline takes --stages finish or off\n");
            return 2;
        }
        if (cases.empty()) {
            for (const Case& c : Cases()) cases.push_back(&c);
        }
        return SideBySide(baselinePath, pluginPath, sizes, cases, frames,
                          stagesGiven && stages == "finish");
    }

    std::string error;
    const std::unique_ptr<kivfx::headless::GlContext> context = OpenContext();
    if (!context) return 1;
    auto library = kivfx::headless::PluginLibrary::Open(pluginPath, &error);
    if (!library) {
        std::fprintf(stderr, "kivfx_bench: %s\n", error.c_str());
        return 1;
    }
    // The timed copy: a module of its own, loaded with the switch set.
    std::unique_ptr<kivfx::headless::PluginLibrary> timedLibrary;
    const std::filesystem::path timedCopy =
        std::filesystem::temp_directory_path() /
        ("kivfx_bench_timed_plugin_" + std::to_string(getpid()) + ".so");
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
