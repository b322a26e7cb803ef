// kivfx_fidelity: whether a build renders what a reference build renders,
// within the limits for a rewrite that changes rounding (FidelityCompare.h),
// or to the byte.
//
//   kivfx_fidelity REFERENCE_PLUGIN TESTED_PLUGIN [--size WxH] [--demo-frames N]
//                  [--disc-frames N] [--byte-exact] [--fields on|off] [--debris]
//                  [--summary]
//
// Both plugin files are loaded through plugMain as a host loads them and run
// side by side, frame for frame, on the same inputs: the demo performer and a
// moving textured disc with alpha, each at the defaults and with Studio_3D
// 0.6 and Motion_Mode "Motion". Per frame it prints the shares of output
// pixels that differ by more than 2/255 and 8/255. --debris adds two debris
// settings: "Sparks" at full size and "Gas Fire" at half the render size
// (its drawing pass is then also the upscale).
//
// The fields: a host sees them only through the field view, whose colours
// are not the raw values, so they are compared in this process on this
// build's framework: two instances run the same frames, one with the body
// physics as built and one with its optical-flow window reading the signal
// directly, as it did before the gradient pre-pass. Per frame it prints the
// largest texel difference of the body velocity, the spring displacement and
// the spring velocity over that frame's largest value.
//
// --byte-exact requires every output byte to be equal and leaves the fields
// out (they compare this build's two windows, not the two files).
//
// Exit status 0 when every frame is within the limits, 1 when one is not, 2
// on a usage error or a failed run.
#include <GL/glew.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchOptions.h"
#include "bench/FidelityCompare.h"
#include "framework/FXBase.h"
#include "headless/DemoInput.h"
#include "headless/EglContext.h"
#include "headless/PluginLoader.h"
#include "headless/Renderer.h"
#include "tests/support/HostHarness.h"

namespace {

using kivfx::headless::Image;
namespace fidelity = kivfx::fidelity;

constexpr double kFps = 30.0;  // kivfx render's default rate

struct Setting {
    const char* label;
    std::vector<std::pair<std::string, float>> values;  // by parameter name
};

struct Sequence {
    const char* label;
    int frames;
    Image (*frame)(int index, int width, int height);
};

Image DemoFrame(int index, int width, int height) {
    return kivfx::headless::demo::Frame(index / kFps, width, height);
}

// A disc of a fifth of the height on a loop across the frame, its inside a
// coloured checker with stripes (texture the optical flow can follow), its
// edge soft over two pixels, transparent outside. Premultiplied.
Image DiscFrame(int index, int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    image.premultiplied = true;
    image.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    const double t = index / kFps;
    const double cx = width * (0.5 + 0.3 * std::sin(1.7 * t));
    const double cy = height * (0.5 + 0.25 * std::sin(2.3 * t + 0.6));
    const double radius = 0.2 * height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double alpha = std::clamp((radius - std::hypot(dx, dy)) / 2.0 + 0.5, 0.0, 1.0);
            if (alpha <= 0.0) continue;
            const int cell =
                (static_cast<int>(std::floor(dx / 6.0)) + static_cast<int>(std::floor(dy / 6.0))) &
                1;
            const double stripe = 0.5 + 0.5 * std::sin(0.9 * (dx + 0.5 * dy));
            const double rgb[3] = {0.3 + 0.6 * cell, 0.2 + 0.7 * stripe, 0.9 - 0.5 * cell * stripe};
            std::uint8_t* p = image.At(x, y);
            for (int c = 0; c < 3; ++c) {
                p[c] = static_cast<std::uint8_t>(std::lround(255.0 * rgb[c] * alpha));
            }
            p[3] = static_cast<std::uint8_t>(std::lround(255.0 * alpha));
        }
    }
    return image;
}

struct Options {
    std::string reference, tested;
    kivfx::bench::Size size{320, 180};
    int demoFrames = 96;
    int discFrames = 60;
    bool fields = true;
    bool debris = false;
    bool summary = false;
    fidelity::Limits limits;
};

// A case's worst frame, for the closing table.
struct Worst {
    double over2 = 0.0, over8 = 0.0;
    int largest = 0;
    double fields[3] = {0.0, 0.0, 0.0};
    int failedFrames = 0;
};

const kivfx::headless::ParameterDescription* FindParameter(
    const kivfx::headless::PluginDescription& plugin, const std::string& name) {
    for (const auto& p : plugin.parameters) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

bool ApplySetting(kivfx::headless::Renderer& renderer,
                  const kivfx::headless::PluginDescription& plugin, const Setting& setting,
                  std::string* error) {
    for (const auto& [name, value] : setting.values) {
        const auto* param = FindParameter(plugin, name);
        if (param == nullptr) {
            *error = "the plugin has no parameter " + name;
            return false;
        }
        if (!renderer.SetParameter(-1, param->index, value, error)) return false;
    }
    return true;
}

// The output side by side through plugMain; false on a failed run.
bool CompareOutputs(const kivfx::headless::PluginLibrary& reference,
                    const kivfx::headless::PluginLibrary& tested, const Options& options,
                    const Setting& setting, const Sequence& sequence, Worst* worst) {
    kivfx::headless::RendererOptions renderOptions;
    renderOptions.width = options.size.width;
    renderOptions.height = options.size.height;
    renderOptions.checkState = false;
    std::string error;
    auto a = kivfx::headless::Renderer::Create(reference, renderOptions, &error);
    auto b = a ? kivfx::headless::Renderer::Create(tested, renderOptions, &error) : nullptr;
    if (!a || !b || !ApplySetting(*a, reference.Describe(false), setting, &error) ||
        !ApplySetting(*b, tested.Describe(false), setting, &error)) {
        std::fprintf(stderr, "kivfx_fidelity: %s\n", error.c_str());
        return false;
    }
    for (int f = 0; f < sequence.frames; ++f) {
        const Image input = sequence.frame(f, options.size.width, options.size.height);
        for (kivfx::headless::Renderer* renderer : {a.get(), b.get()}) {
            renderer->SetInput(input);
            if (!renderer->Process(f / kFps, std::nullopt, &error)) {
                std::fprintf(stderr, "kivfx_fidelity: frame %d: %s\n", f, error.c_str());
                return false;
            }
        }
        const Image outA = a->ReadOutput(0), outB = b->ReadOutput(0);
        const fidelity::PixelDiff diff =
            fidelity::ComparePixels(outA.pixels.data(), outB.pixels.data(), outA.pixels.size() / 4);
        const bool within = fidelity::PixelsWithin(diff, options.limits);
        if (!within) ++worst->failedFrames;
        worst->over2 = std::max(worst->over2, diff.over2);
        worst->over8 = std::max(worst->over8, diff.over8);
        worst->largest = std::max(worst->largest, diff.largest);
        if (!options.summary || !within) {
            std::printf("  %-9s %-5s frame %3d  >2: %8.4f %%  >8: %8.4f %%  max %3d%s\n",
                        setting.label, sequence.label, f, 100.0 * diff.over2, 100.0 * diff.over8,
                        diff.largest, within ? "" : "  OVER");
        }
    }
    return true;
}

std::vector<float> ReadTexture(GLuint texture, int width, int height) {
    std::vector<float> texels(static_cast<std::size_t>(width) * height * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texels;
}

// The physics fields of this build, as built against the direct window.
bool CompareFields(const Options& options, const Setting& setting, const Sequence& sequence,
                   Worst* worst) {
    const int width = options.size.width, height = options.size.height;
    kivfx::test::HostHarness host(kivfx::test::InProcess, width, height, GL_RGBA8);
    host.SetInputWrap(GL_CLAMP_TO_EDGE);
    const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
    const ffgl::FFInstanceID built = host.Instantiate(w, h);
    const ffgl::FFInstanceID direct = host.Instantiate(w, h);
    if (built == nullptr || direct == nullptr) {
        std::fprintf(stderr, "kivfx_fidelity: no in-process instance\n");
        return false;
    }
    // The window that reads the signal itself.
    kivfx::FXBase::Options window = kivfx::test::Effect(direct).GetOptions();
    window.physics.directWindow = true;
    kivfx::test::Effect(direct).SetOptions(window);
    for (const auto& [name, value] : setting.values) {
        host.SetParam(built, name, value);
        host.SetParam(direct, name, value);
    }
    static const char* const kFieldNames[3] = {"velocity", "displacement", "spring velocity"};
    for (int f = 0; f < sequence.frames; ++f) {
        const Image input = sequence.frame(f, width, height);
        host.SetInputBytes(width, height, width, height, [&](int x, int y) {
            const std::uint8_t* p = input.At(x, y);
            return kivfx::test::Rgba8{p[0], p[1], p[2], p[3]};
        });
        std::vector<float> body[2], spring[2];
        int slot = 0;
        for (const ffgl::FFInstanceID id : {built, direct}) {
            host.SetTime(id, f / kFps);
            if (host.Process(id) != ffgl::kSuccess) {
                std::fprintf(stderr, "kivfx_fidelity: an in-process frame failed\n");
                return false;
            }
            const kivfx::FXBase& fx = kivfx::test::Effect(id);
            body[slot] = ReadTexture(fx.PhysicsUnit().BodyField().Texture(), fx.FieldGridWidth(),
                                     fx.FieldGridHeight());
            spring[slot] = ReadTexture(fx.PhysicsUnit().SpringField().Texture(),
                                       fx.FieldGridWidth(), fx.FieldGridHeight());
            ++slot;
        }
        // The direct window is the reference.
        const double shares[3] = {fidelity::FieldShare(body[1], body[0], 0),
                                  fidelity::FieldShare(body[1], body[0], 2),
                                  fidelity::FieldShare(spring[1], spring[0], 0)};
        bool within = true;
        for (int k = 0; k < 3; ++k) {
            within = within && fidelity::FieldWithin(shares[k], options.limits);
            worst->fields[k] = std::max(worst->fields[k], shares[k]);
        }
        if (!within) ++worst->failedFrames;
        if (!options.summary || !within) {
            std::printf("  %-9s %-5s frame %3d  fields: %s %.4f %%  %s %.4f %%  %s %.4f %%%s\n",
                        setting.label, sequence.label, f, kFieldNames[0], 100.0 * shares[0],
                        kFieldNames[1], 100.0 * shares[1], kFieldNames[2], 100.0 * shares[2],
                        within ? "" : "  OVER");
        }
    }
    return true;
}

// A plugin file loaded twice is one module; a copy is a module of its own,
// as two builds are. Named after the process, so that runs at the same time
// keep their own; removed when the run ends.
class OwnCopy {
public:
    OwnCopy(const std::string& path, const std::string& other) : path_(path) {
        std::error_code error;
        if (!std::filesystem::equivalent(path, other, error)) return;
        copy_ = std::filesystem::temp_directory_path() /
                ("kivfx_fidelity_" + std::to_string(getpid()) + ".so");
        std::filesystem::copy_file(path, copy_, std::filesystem::copy_options::overwrite_existing,
                                   error);
        if (error) copy_.clear();
    }
    ~OwnCopy() {
        std::error_code ignored;
        if (!copy_.empty()) std::filesystem::remove(copy_, ignored);
    }
    OwnCopy(const OwnCopy&) = delete;
    OwnCopy& operator=(const OwnCopy&) = delete;
    std::string Path() const { return copy_.empty() ? path_ : copy_.string(); }

private:
    std::string path_;
    std::filesystem::path copy_;
};

bool ParseOptions(int argc, char** argv, Options* options) {
    std::vector<std::string> plugins;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--byte-exact") {
            options->limits.byteExact = true;
            continue;
        }
        if (arg == "--summary") {
            options->summary = true;
            continue;
        }
        if (arg == "--debris") {
            options->debris = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0) {
            plugins.push_back(arg);
            continue;
        }
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        std::vector<kivfx::bench::Size> sizes;
        if (arg == "--size" && kivfx::bench::ParseSizes(value, &sizes) && sizes.size() == 1) {
            options->size = sizes[0];
        } else if (arg == "--demo-frames" && std::atoi(value.c_str()) >= 0) {
            options->demoFrames = std::atoi(value.c_str());
        } else if (arg == "--disc-frames" && std::atoi(value.c_str()) >= 0) {
            options->discFrames = std::atoi(value.c_str());
        } else if (arg == "--fields" && (value == "on" || value == "off")) {
            options->fields = value == "on";
        } else {
            return false;
        }
    }
    if (plugins.size() != 2) return false;
    options->reference = plugins[0];
    options->tested = plugins[1];
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: kivfx_fidelity REFERENCE_PLUGIN TESTED_PLUGIN [--size WxH] "
                     "[--demo-frames N] [--disc-frames N] [--byte-exact] [--fields on|off] "
                     "[--debris] [--summary]\n");
        return 2;
    }
    // The fields compare this build's own two windows, not the two files: a
    // byte-exact run is about the files alone.
    if (options.limits.byteExact) options.fields = false;
    // The effect's time follows the host's, so both runs see the same clock.
    setenv("FX_DEMO_CLOCK", "1", 1);
    std::string error;
    const auto context = kivfx::headless::GlContext::Create(&error);
    if (!context) {
        std::fprintf(stderr, "kivfx_fidelity: no OpenGL context: %s\n", error.c_str());
        return 2;
    }
    const OwnCopy testedFile(options.tested, options.reference);
    const auto reference = kivfx::headless::PluginLibrary::Open(options.reference, &error);
    const auto tested =
        reference ? kivfx::headless::PluginLibrary::Open(testedFile.Path(), &error) : nullptr;
    if (!reference || !tested) {
        std::fprintf(stderr, "kivfx_fidelity: %s\n", error.c_str());
        return 2;
    }

    // Option parameters take their index: Material 9 "Sparks", 7 "Gas Fire";
    // Render_Scale 3 "50%".
    std::vector<Setting> settings = {{"defaults", {}},
                                     {"3D+motion", {{"Studio_3D", 0.6f}, {"Motion_Mode", 1.0f}}}};
    if (options.debris) {
        settings.push_back({"Sparks", {{"Material", 9.0f}, {"Debris", 0.5f}}});
        settings.push_back(
            {"Gas Fire", {{"Material", 7.0f}, {"Debris", 0.5f}, {"Render_Scale", 3.0f}}});
    }
    const Sequence sequences[] = {{"demo", options.demoFrames, DemoFrame},
                                  {"disc", options.discFrames, DiscFrame}};
    std::printf(
        "reference %s\ntested    %s\n%dx%d, limits: %s\n", options.reference.c_str(),
        options.tested.c_str(), options.size.width, options.size.height,
        options.limits.byteExact ? "byte-exact" : ">2/255 on 0.1 %, >8/255 on 0.01 %, fields 1 %");
    std::vector<std::pair<std::string, Worst>> outputs, fields;
    for (const Setting& setting : settings) {
        for (const Sequence& sequence : sequences) {
            const std::string label = std::string(setting.label) + " " + sequence.label;
            Worst worst;
            if (!CompareOutputs(*reference, *tested, options, setting, sequence, &worst)) return 2;
            outputs.emplace_back(label, worst);
            if (!options.fields) continue;
            Worst fieldWorst;
            if (!CompareFields(options, setting, sequence, &fieldWorst)) return 2;
            fields.emplace_back(label, fieldWorst);
        }
    }

    int failed = 0;
    std::printf("\noutput, worst frame      >2/255     >8/255   max  frames over\n");
    for (const auto& [label, w] : outputs) {
        std::printf("  %-20s %8.4f %% %8.4f %% %5d %6d\n", label.c_str(), 100.0 * w.over2,
                    100.0 * w.over8, w.largest, w.failedFrames);
        failed += w.failedFrames;
    }
    if (options.fields) {
        std::printf(
            "\nfields (this build as built against the direct window), worst frame\n"
            "                        velocity  displacement  spring velocity  frames over\n");
        for (const auto& [label, w] : fields) {
            std::printf("  %-20s %8.4f %%  %10.4f %%  %13.4f %% %12d\n", label.c_str(),
                        100.0 * w.fields[0], 100.0 * w.fields[1], 100.0 * w.fields[2],
                        w.failedFrames);
            failed += w.failedFrames;
        }
    }
    std::printf("\n%s\n", failed == 0 ? "within the limits" : "LIMITS BROKEN");
    return failed == 0 ? 0 : 1;
}
