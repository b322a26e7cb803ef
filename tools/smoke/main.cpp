// kivfx_smoke: the smallest host that proves a plugin build loads and renders,
// built for Linux and for Windows from the same source so the two builds of
// the plugin can be held against each other. It speaks only plugMain.
//
//   kivfx_smoke render PLUGIN_FILE OUT_DIR
//       checks identity and parameters, renders a few small frames on two
//       OpenGL contexts with the GL state check around every call, and writes
//       OUT_DIR/frame.pam (the last frame) and OUT_DIR/parameters.txt
//   kivfx_smoke shader-error PLUGIN_FILE          (Windows)
//       run where GLSL 4.10 is missing: instantiating must fail cleanly and
//       the compile log must reach the debugger output
//   kivfx_smoke compare A.pam B.pam MAX_DIFF MEAN_DIFF
//       per-channel difference of two frames, in 8-bit levels

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "headless/DemoInput.h"
#include "headless/EglContext.h"
#include "headless/GlStateCheck.h"
#include "headless/Image.h"
#include "headless/PluginLoader.h"
#include "headless/Renderer.h"

#if defined(_WIN32)
#include "ffgl/WindowsHeader.h"

#include <thread>
#endif

namespace {

using kivfx::headless::GlContext;
using kivfx::headless::Image;
using kivfx::headless::ParameterDescription;
using kivfx::headless::PluginDescription;
using kivfx::headless::PluginLibrary;
using kivfx::headless::Renderer;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The scene both builds render. Small frames: llvmpipe is the cost here.
constexpr int kWidth = 64;
constexpr int kHeight = 36;
constexpr int kFrames = 6;
constexpr double kFps = 24.0;
constexpr float kBpm = 120.0f;
// "50%" draws into the render-size target that instances on one context
// share, the registry keyed by the current context handle.
constexpr const char* kScaleParameter = "Render_Scale";
constexpr const char* kScaleLabel = "50%";

constexpr std::size_t kExpectedParameters = 24;
constexpr std::size_t kDeviationLinesShown = 10;

int Fail(const std::string& message, int code = kExitFailure) {
    std::fprintf(stderr, "kivfx_smoke: FAIL: %s\n", message.c_str());
    return code;
}

std::uint32_t FloatBits(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// --- frames as PAM files (RGBA, top row first, premultiplied as rendered) ---

bool WritePam(const std::string& path, const Image& image, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = "cannot write " + path;
        return false;
    }
    std::fprintf(file, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                 image.width, image.height);
    bool ok = true;
    for (int y = image.height - 1; y >= 0 && ok; --y) {
        const auto row = static_cast<std::size_t>(image.width) * 4;
        ok = std::fwrite(image.At(0, y), 1, row, file) == row;
    }
    ok = std::fclose(file) == 0 && ok;
    if (!ok) *error = "cannot write " + path;
    return ok;
}

bool ReadPam(const std::string& path, Image* image, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot read " + path;
        return false;
    }
    int width = 0, height = 0, depth = 0, maxval = 0;
    char tupleType[32] = {};
    const int fields =
        std::fscanf(file, "P7 WIDTH %d HEIGHT %d DEPTH %d MAXVAL %d TUPLTYPE %31s ENDHDR", &width,
                    &height, &depth, &maxval, tupleType);
    // Exactly one newline separates the header from the pixels.
    if (fields != 5 || std::fgetc(file) != '\n' || width < 1 || height < 1 || width > 16384 ||
        height > 16384 || depth != 4 || maxval != 255 || std::strcmp(tupleType, "RGB_ALPHA") != 0) {
        std::fclose(file);
        *error = path + " is not an RGBA PAM file written by kivfx_smoke";
        return false;
    }
    image->width = width;
    image->height = height;
    image->premultiplied = true;
    image->pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    bool ok = true;
    for (int y = height - 1; y >= 0 && ok; --y) {
        const auto row = static_cast<std::size_t>(width) * 4;
        ok = std::fread(image->At(0, y), 1, row, file) == row;
    }
    std::fclose(file);
    if (!ok) *error = path + " ends before its last row";
    return ok;
}

// --- identity and parameters ---------------------------------------------------

// One line per parameter with every float as its bit pattern, so the Linux
// and Windows builds can be compared byte for byte.
std::string DescriptionText(const PluginDescription& d) {
    std::string text =
        "id=" + d.uniqueId + " name=" + d.name + " api=" + std::to_string(d.apiMajor) + "." +
        std::to_string(d.apiMinor) + " type=" + std::to_string(d.type) +
        " inputs=" + std::to_string(d.minInputs) + ".." + std::to_string(d.maxInputs) + "\n";
    for (const ParameterDescription& p : d.parameters) {
        char numbers[96];
        std::snprintf(numbers, sizeof(numbers), " default=%08x min=%08x max=%08x",
                      static_cast<unsigned>(FloatBits(p.defaultValue)),
                      static_cast<unsigned>(FloatBits(p.minimum)),
                      static_cast<unsigned>(FloatBits(p.maximum)));
        text += std::to_string(p.index) + " " + p.name + " \"" + p.displayName +
                "\" type=" + std::to_string(p.type) + numbers;
        for (std::size_t k = 0; k < p.optionLabels.size(); ++k) {
            char value[16];
            std::snprintf(value, sizeof(value), "=%08x",
                          static_cast<unsigned>(FloatBits(p.optionValues[k])));
            text += " [" + p.optionLabels[k] + value + "]";
        }
        text += "\n";
    }
    return text;
}

// What a host's browser relies on. The exact table is checked by the Linux
// tests; the two builds' descriptions are compared with each other outside.
std::vector<std::string> DescriptionProblems(const PluginDescription& d) {
    std::vector<std::string> problems;
    if (d.uniqueId != "QZRT" || d.name != "Kiv Flow")
        problems.push_back("identity is " + d.uniqueId + " \"" + d.name + "\"");
    if (d.apiMajor != 2 || d.apiMinor != 1)
        problems.push_back("FFGL API " + std::to_string(d.apiMajor) + "." +
                           std::to_string(d.apiMinor) + ", expected 2.1");
    if (d.type != ffgl::kEffect || d.minInputs != 1 || d.maxInputs != 1)
        problems.push_back("not an effect with one input");
    if (!d.displayNamesQueried)
        problems.push_back("no instance for display names: " + d.instanceError);
    if (d.parameters.size() != kExpectedParameters)
        problems.push_back(std::to_string(d.parameters.size()) + " parameters, expected " +
                           std::to_string(kExpectedParameters));
    std::set<std::string> names;
    for (const ParameterDescription& p : d.parameters) {
        const std::string where = "parameter " + std::to_string(p.index) + " (" + p.name + "): ";
        if (p.name.empty() || !names.insert(p.name).second)
            problems.push_back(where + "empty or repeated name");
        if (p.type == ffgl::kTypeOption) {
            if (p.optionLabels.size() < 2 || std::find(p.optionValues.begin(), p.optionValues.end(),
                                                       p.defaultValue) == p.optionValues.end())
                problems.push_back(where + "options without the default among them");
        } else if (p.type != ffgl::kTypeStandard) {
            problems.push_back(where + "unexpected type " + std::to_string(p.type));
        } else if (!(p.minimum < p.maximum) || p.defaultValue < p.minimum ||
                   p.defaultValue > p.maximum) {
            problems.push_back(where + "default outside its range");
        }
    }
    return problems;
}

// --- render ----------------------------------------------------------------------

struct Scene {
    std::uint32_t scaleIndex = 0;
    float scaleValue = 0.0f;
};

bool FindScene(const PluginDescription& d, Scene* scene, std::string* error) {
    for (const ParameterDescription& p : d.parameters) {
        if (p.name != kScaleParameter) continue;
        for (std::size_t k = 0; k < p.optionLabels.size(); ++k) {
            if (p.optionLabels[k] == kScaleLabel) {
                scene->scaleIndex = p.index;
                scene->scaleValue = p.optionValues[k];
                return true;
            }
        }
    }
    *error = std::string("no ") + kScaleParameter + " option \"" + kScaleLabel + "\"";
    return false;
}

// Every plugMain call of the scene runs inside the state check; the host's own
// calls around them must leave no GL error either.
bool RenderScene(Renderer& renderer, const Scene& scene, const std::string& name, Image* last,
                 std::string* error) {
    if (!renderer.SetParameter(-1, scene.scaleIndex, scene.scaleValue, error)) return false;
    for (int frame = 0; frame < kFrames; ++frame) {
        const double seconds = frame / kFps;
        renderer.SetInput(kivfx::headless::demo::Frame(seconds, kWidth, kHeight));
        if (!renderer.Process(seconds, kBpm, error)) {
            *error = name + ", frame " + std::to_string(frame) + ": " + *error;
            return false;
        }
        *last = renderer.ReadOutput(0);
        if (const GLenum pending = glGetError(); pending != GL_NO_ERROR) {
            *error = name + ", frame " + std::to_string(frame) + ": GL error " +
                     std::to_string(pending) + " after the frame";
            return false;
        }
    }
    const std::vector<std::string>& deviations = renderer.Deviations();
    if (!deviations.empty()) {
        *error = name + ": the plugin disturbed the host's GL state " +
                 std::to_string(deviations.size()) + " time(s):";
        for (std::size_t i = 0; i < deviations.size() && i < kDeviationLinesShown; ++i)
            *error += "\n  " + deviations[i];
        return false;
    }
    return true;
}

int RunRender(const std::string& pluginPath, const std::string& outDir) {
    // The comparison needs the effect's clock to follow host time, not the
    // wall clock; the caller sets it because the plugin reads it once.
    if (std::getenv("FX_DEMO_CLOCK") == nullptr)
        return Fail("FX_DEMO_CLOCK is not set: frames would follow the wall clock");

    std::string error;
    // Context before library: the plugin is unloaded before its context dies.
    std::unique_ptr<GlContext> first = GlContext::Create(&error);
    if (!first) return Fail("cannot create the OpenGL 4.1 core context: " + error);
    std::printf("OpenGL: %s\n", first->Renderer().c_str());
    std::unique_ptr<PluginLibrary> library = PluginLibrary::Open(pluginPath, &error);
    if (!library) return Fail(error);
    if (!library->HasSetLogCallback()) return Fail(pluginPath + " does not export SetLogCallback");

    const PluginDescription description = library->Describe(true);
    const std::vector<std::string> problems = DescriptionProblems(description);
    for (const std::string& problem : problems) std::fprintf(stderr, "  %s\n", problem.c_str());
    if (!problems.empty()) return Fail("the plugin's description is wrong");
    std::printf("Loaded %s \"%s\" with %u parameters\n", description.uniqueId.c_str(),
                description.name.c_str(), static_cast<unsigned>(description.parameters.size()));
    const std::string descriptionPath = outDir + "/parameters.txt";
    std::FILE* text = std::fopen(descriptionPath.c_str(), "wb");
    if (text == nullptr) return Fail("cannot write " + descriptionPath);
    const std::string body = DescriptionText(description);
    const bool written = std::fwrite(body.data(), 1, body.size(), text) == body.size();
    if (std::fclose(text) != 0 || !written) return Fail("cannot write " + descriptionPath);

    Scene scene;
    if (!FindScene(description, &scene, &error)) return Fail(error);

    // The same scene on a second context: the shared render-size target is
    // registered per context handle, so a registry that confused the two
    // would hand one context the other's framebuffer name.
    kivfx::headless::RendererOptions options;
    options.width = kWidth;
    options.height = kHeight;
    std::unique_ptr<Renderer> rendererA = Renderer::Create(*library, options, &error);
    if (!rendererA) return Fail("context A: " + error);
    std::unique_ptr<GlContext> second = GlContext::Create(&error);
    if (!second) return Fail("cannot create a second OpenGL context: " + error);
    std::unique_ptr<Renderer> rendererB = Renderer::Create(*library, options, &error);
    if (!rendererB) return Fail("context B: " + error);

    Image frameA, frameB;
    if (!RenderScene(*rendererA, scene, "context A", &frameA, &error)) return Fail(error);
    if (!RenderScene(*rendererB, scene, "context B", &frameB, &error)) return Fail(error);
    if (frameA.pixels != frameB.pixels)
        return Fail("the same frames on two contexts differ: the shared target mixes contexts");
    bool drawn = false;
    for (std::size_t i = 3; i < frameA.pixels.size() && !drawn; i += 4)
        drawn = frameA.pixels[i] != 0;
    if (!drawn) return Fail("the last frame is fully transparent");

    if (!WritePam(outDir + "/frame.pam", frameA, &error)) return Fail(error);
    rendererB.reset();
    rendererA.reset();
    library.reset();
    std::printf("Rendered %d frames of %dx%d on two contexts with Render_Scale %s: %s/frame.pam\n",
                kFrames, kWidth, kHeight, kScaleLabel, outDir.c_str());
    std::printf("PASS\n");
    return 0;
}

// --- shader errors reach the debugger output (Windows) --------------------------

#if defined(_WIN32)

// Stands in for a debug-output viewer: with no debugger attached,
// OutputDebugString hands its text to whoever owns the DBWIN_BUFFER section,
// one message at a time, handshaking through two events: the writer waits for
// DBWIN_BUFFER_READY (at most 10 s), writes, sets DBWIN_DATA_READY and returns
// without waiting for the reader. So when the call that wrote returns, its
// last message may still sit in the buffer unread; Stop() reads it before the
// reader ends, however late the reader thread gets to run.
class DebuggerOutputCapture {
public:
    bool Start(std::string* error) {
        bufferReady_ = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY");
        const bool taken = GetLastError() == ERROR_ALREADY_EXISTS;
        dataReady_ = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY");
        section_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize,
                                      "DBWIN_BUFFER");
        stopRequested_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (bufferReady_ == nullptr || dataReady_ == nullptr || section_ == nullptr ||
            stopRequested_ == nullptr || taken) {
            *error = "cannot own the debugger output (is a debug-output viewer running?)";
            return false;
        }
        view_ = static_cast<const char*>(MapViewOfFile(section_, FILE_MAP_READ, 0, 0, 0));
        if (view_ == nullptr) {
            *error = "cannot map the debugger output buffer";
            return false;
        }
        // The buffer is free from the start: a writer need not wait for the
        // reader thread to be scheduled.
        SetEvent(bufferReady_);
        reader_ = std::thread([this] { Read(); });
        return true;
    }

    // Everything written before the call, once the reader has ended.
    std::string Stop() {
        if (stopRequested_ != nullptr) SetEvent(stopRequested_);
        if (reader_.joinable()) reader_.join();
        return text_;
    }

    ~DebuggerOutputCapture() {
        Stop();
        if (view_ != nullptr) UnmapViewOfFile(view_);
        for (HANDLE handle : {stopRequested_, section_, dataReady_, bufferReady_})
            if (handle != nullptr) CloseHandle(handle);
    }

private:
    static constexpr DWORD kBufferSize = 4096;

    void Read() {
        // With both signalled, the wait reports the lower index: a message
        // waiting in the buffer is read before the stop request is seen.
        const HANDLE events[2] = {dataReady_, stopRequested_};
        while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0) {
            // The writer's process id, then its NUL-terminated text.
            text_.append(view_ + sizeof(DWORD),
                         strnlen(view_ + sizeof(DWORD), kBufferSize - sizeof(DWORD)));
            SetEvent(bufferReady_);
        }
    }

    HANDLE bufferReady_ = nullptr, dataReady_ = nullptr, section_ = nullptr,
           stopRequested_ = nullptr;
    const char* view_ = nullptr;
    std::thread reader_;
    std::string text_;
};

int RunShaderError(const std::string& pluginPath) {
    std::string error;
    std::unique_ptr<GlContext> context = GlContext::Create(&error);
    if (!context) return Fail("cannot create the OpenGL 4.1 core context: " + error);
    const char* glsl = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    std::printf("OpenGL: %s, GLSL %s\n", context->Renderer().c_str(), glsl ? glsl : "?");
    std::unique_ptr<PluginLibrary> library = PluginLibrary::Open(pluginPath, &error);
    if (!library) return Fail(error);

    DebuggerOutputCapture capture;
    if (!capture.Start(&error)) return Fail(error);
    const kivfx::headless::GlState before = kivfx::headless::CaptureGlState();
    const ffgl::FFInstanceID instance = library->Instantiate(kWidth, kHeight);
    const std::vector<std::string> changed =
        kivfx::headless::CompareGlState(before, kivfx::headless::CaptureGlState());
    const GLenum pending = glGetError();
    const std::string output = capture.Stop();

    if (instance != nullptr) {
        library->Deinstantiate(instance);
        return Fail(
            "the plugin instantiated although its shaders cannot compile here "
            "(run with GLSL 4.10 unavailable)");
    }
    for (const std::string& line : changed) std::fprintf(stderr, "  %s\n", line.c_str());
    if (!changed.empty()) return Fail("the failed instantiation left the GL state changed");
    if (pending != GL_NO_ERROR)
        return Fail("the failed instantiation left GL error " + std::to_string(pending));
    if (output.find("Shader error: ") == std::string::npos)
        return Fail("no shader error reached the debugger output (got \"" + output + "\")");
    std::printf("Debugger output: %s", output.c_str());
    std::printf("PASS\n");
    return 0;
}

#else

int RunShaderError(const std::string&) {
    return Fail("shader-error watches the Windows debugger output; run the Windows build",
                kExitUsage);
}

#endif

// --- compare ---------------------------------------------------------------------

int RunCompare(const std::string& pathA, const std::string& pathB, const std::string& maxText,
               const std::string& meanText) {
    char* end = nullptr;
    const double maxAllowed = std::strtod(maxText.c_str(), &end);
    if (end == maxText.c_str() || *end != '\0' || !(maxAllowed >= 0.0))
        return Fail("MAX_DIFF must be a number of 8-bit levels", kExitUsage);
    const double meanAllowed = std::strtod(meanText.c_str(), &end);
    if (end == meanText.c_str() || *end != '\0' || !(meanAllowed >= 0.0))
        return Fail("MEAN_DIFF must be a number of 8-bit levels", kExitUsage);

    std::string error;
    Image a, b;
    if (!ReadPam(pathA, &a, &error) || !ReadPam(pathB, &b, &error)) return Fail(error);
    if (a.width != b.width || a.height != b.height)
        return Fail("the frames differ in size: " + std::to_string(a.width) + "x" +
                    std::to_string(a.height) + " and " + std::to_string(b.width) + "x" +
                    std::to_string(b.height));
    int maxDiff = 0;
    std::uint64_t sum = 0, differing = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const int diff = std::abs(static_cast<int>(a.pixels[i]) - static_cast<int>(b.pixels[i]));
        maxDiff = std::max(maxDiff, diff);
        sum += static_cast<std::uint64_t>(diff);
        differing += diff != 0 ? 1 : 0;
    }
    const double mean = static_cast<double>(sum) / static_cast<double>(a.pixels.size());
    std::printf(
        "Frame difference over %dx%d RGBA: max %d, mean %.4f levels; %llu of %llu values differ "
        "(allowed: max %g, mean %g)\n",
        a.width, a.height, maxDiff, mean, static_cast<unsigned long long>(differing),
        static_cast<unsigned long long>(a.pixels.size()), maxAllowed, meanAllowed);
    if (maxDiff > maxAllowed || mean > meanAllowed) return Fail("the frames differ too much");
    std::printf("PASS\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Unbuffered, so a crash inside the plugin still shows how far we got.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    if (args.size() == 3 && args[0] == "render") return RunRender(args[1], args[2]);
    if (args.size() == 2 && args[0] == "shader-error") return RunShaderError(args[1]);
    if (args.size() == 5 && args[0] == "compare")
        return RunCompare(args[1], args[2], args[3], args[4]);
    return Fail(
        "usage: kivfx_smoke render PLUGIN_FILE OUT_DIR | shader-error PLUGIN_FILE |\n"
        "       compare A.pam B.pam MAX_DIFF MEAN_DIFF",
        kExitUsage);
}
