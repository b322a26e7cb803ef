// The FFGL host of the GL tests. It drives anything with plugMain's
// signature (the dispatcher in this process, or a loaded plugin file) the way
// a VJ host does: an input texture that may be padded, its own framebuffer
// and viewport, a host clock, and the GL state check plus a GL error check
// after every call. For instances of the dispatcher in this process, Effect()
// reaches the object behind an instance ID.
//
// The host framebuffer is RGBA32F unless a test asks for another format: an
// 8-bit target clamps every colour and turns NaN into 0, which would hide
// exactly the faults the reliability tests look for.
#pragma once

#include <GL/glew.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ffgl/Dispatch.h"
#include "ffgl/Protocol.h"
#include "framework/FXBase.h"
#include "headless/GlStateCheck.h"

namespace kivfx::test {

using EntryPoint = std::function<ffgl::FFMixed(std::uint32_t, ffgl::FFMixed, ffgl::FFInstanceID)>;

// The dispatcher behind plugMain, in this process: its instances can be
// looked at directly.
inline ffgl::FFMixed InProcess(std::uint32_t code, ffgl::FFMixed input, ffgl::FFInstanceID id) {
    return ffgl::Dispatch(code, input, id);
}

inline ffgl::FFMixed U(std::uint32_t value) {
    ffgl::FFMixed m;
    m.PointerValue = nullptr;
    m.UIntValue = value;
    return m;
}

inline ffgl::FFMixed P(const void* pointer) {
    ffgl::FFMixed m;
    m.PointerValue = const_cast<void*>(pointer);
    return m;
}

inline std::uint32_t FloatBits(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float BitsFloat(std::uint32_t bits) {
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Test sizes are multiplied by KIVFX_TEST_SCALE (default 1): the sanitizer
// build runs the long tests with fewer iterations.
inline double TestScale() {
    const char* text = std::getenv("KIVFX_TEST_SCALE");
    const double scale = text != nullptr ? std::atof(text) : 1.0;
    return scale > 0.0 ? scale : 1.0;
}

inline int Scaled(int count) {
    const int scaled = static_cast<int>(std::lround(count * TestScale()));
    return scaled > 1 ? scaled : 1;
}

// Under AddressSanitizer freed memory waits in a quarantine of up to 256 MiB
// before it is reused, so resident memory grows without a leak; there
// LeakSanitizer looks for leaks instead, and resident-memory checks are off.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kResidentMemoryIsMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kResidentMemoryIsMeaningful = false;
#else
inline constexpr bool kResidentMemoryIsMeaningful = true;
#endif
#else
inline constexpr bool kResidentMemoryIsMeaningful = true;
#endif

// Resident set size of this process, from /proc/self/statm.
inline long ResidentBytes() {
    long pages = 0, resident = 0;
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return -1;
    const int read = std::fscanf(file, "%ld %ld", &pages, &resident);
    std::fclose(file);
    return read == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

inline double MiB(long bytes) {
    return static_cast<double>(bytes) / 1048576.0;
}

inline std::string FirstLines(const std::vector<std::string>& lines, std::size_t count = 8) {
    std::string text;
    for (std::size_t i = 0; i < lines.size() && i < count; ++i) text += lines[i] + "\n";
    if (lines.size() > count) text += "... and " + std::to_string(lines.size() - count) + " more\n";
    return text;
}

// Every GL object name alive in the current context, per kind, found with the
// glIs* queries. Counts a plugin's objects from the outside, where its own
// counters cannot be read.
using GlNames = std::map<std::string, std::vector<GLuint>>;

inline GlNames LiveGlNames() {
    // Names are handed out upwards from the lowest free one, so the next name
    // of each kind bounds the names in use; the margin covers freed gaps
    // above a lower free name.
    GLuint next = 0, probe = 0;
    glGenTextures(1, &probe);
    next = std::max(next, probe);
    glDeleteTextures(1, &probe);
    glGenBuffers(1, &probe);
    next = std::max(next, probe);
    glDeleteBuffers(1, &probe);
    glGenFramebuffers(1, &probe);
    next = std::max(next, probe);
    glDeleteFramebuffers(1, &probe);
    glGenVertexArrays(1, &probe);
    next = std::max(next, probe);
    glDeleteVertexArrays(1, &probe);
    probe = glCreateProgram();
    next = std::max(next, probe);
    glDeleteProgram(probe);
    const GLuint limit = next + 4096;

    struct Kind {
        const char* name;
        GLboolean (*is)(GLuint);
    };
    // Wrapped in lambdas: the GLEW entry points are variables, read at call
    // time.
    const Kind kinds[] = {
        {"texture", [](GLuint n) { return glIsTexture(n); }},
        {"buffer", [](GLuint n) { return glIsBuffer(n); }},
        {"framebuffer", [](GLuint n) { return glIsFramebuffer(n); }},
        {"renderbuffer", [](GLuint n) { return glIsRenderbuffer(n); }},
        {"vertex array", [](GLuint n) { return glIsVertexArray(n); }},
        {"program", [](GLuint n) { return glIsProgram(n); }},
        {"shader", [](GLuint n) { return glIsShader(n); }},
        {"query", [](GLuint n) { return glIsQuery(n); }},
        {"sampler", [](GLuint n) { return glIsSampler(n); }},
    };
    GlNames names;
    for (const Kind& kind : kinds) {
        std::vector<GLuint>& live = names[kind.name];
        for (GLuint n = 1; n < limit; ++n) {
            if (kind.is(n) == GL_TRUE) live.push_back(n);
        }
    }
    return names;
}

// One line per kind whose names differ ("texture: 3 more (41, 42, 43)").
inline std::vector<std::string> CompareGlNames(const GlNames& before, const GlNames& after) {
    std::vector<std::string> lines;
    for (const auto& [kind, names] : after) {
        const std::vector<GLuint>& was = before.count(kind) ? before.at(kind) : names;
        if (names == was) continue;
        std::string line = kind + ": " + std::to_string(was.size()) + " before, " +
                           std::to_string(names.size()) + " after (now:";
        for (std::size_t i = 0; i < names.size() && i < 12; ++i) {
            line += " " + std::to_string(names[i]);
        }
        lines.push_back(line + ")");
    }
    return lines;
}

// Premultiplied RGBA at (x, y) of the visible picture, as floats.
using InputPattern = std::function<std::array<float, 4>(int x, int y)>;

// A performer: an opaque ellipse with a soft edge over transparency, its
// colour varying across it, moving with the frame number.
inline InputPattern Performer(int frame, int width, int height) {
    return [=](int x, int y) -> std::array<float, 4> {
        const float cx = 0.5f + 0.15f * std::sin(0.4f * static_cast<float>(frame));
        const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width) - cx;
        const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height) - 0.5f;
        const float d = std::sqrt(u * u / 0.06f + v * v / 0.16f);
        const float a = std::clamp((1.0f - d) * 6.0f, 0.0f, 1.0f);
        return {a * (0.3f + 0.7f * u * u * 4.0f), a * 0.6f, a * (0.5f + v), a};
    };
}

// The same picture as 8-bit RGBA, stored exactly as given.
using Rgba8 = std::array<std::uint8_t, 4>;
using InputPattern8 = std::function<Rgba8(int x, int y)>;

// A picture given as its texels, RGBA row by row from the bottom, width
// texels a row.
inline InputPattern Texels(std::vector<float> rgba, int width) {
    return [rgba = std::move(rgba), width](int x, int y) -> std::array<float, 4> {
        const float* t = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        return {t[0], t[1], t[2], t[3]};
    };
}

// An instance handed out by the dispatcher in this process.
inline FXBase& Effect(ffgl::FFInstanceID id) {
    return *static_cast<FXBase*>(static_cast<ffgl::Plugin*>(id));
}

// The host's state check on its own, for tests that call into the plugin
// their own way: Before() right before a call, After() right after it gives
// every entry of the GL state that differs and every GL error left pending.
class StateCheck {
public:
    void Before() {
        while (glGetError() != GL_NO_ERROR) {
            // the host's own; not the plugin's to answer for
        }
        before_ = headless::CaptureGlState();
    }
    std::vector<std::string> After() const {
        std::vector<std::string> found =
            headless::CompareGlState(before_, headless::CaptureGlState());
        for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
            char text[64];
            std::snprintf(text, sizeof text, "GL error 0x%04X left pending", e);
            found.emplace_back(text);
        }
        return found;
    }

private:
    headless::GlState before_;
};

// A parameter as a host sees it.
struct ParamInfo {
    std::uint32_t index;
    bool option;
    float minimum, maximum;  // options: 0 .. elements - 1
};

class HostHarness {
public:
    // A host framebuffer of width x height in framebufferFormat, and the
    // viewport over all of it.
    HostHarness(EntryPoint entry, int width, int height, GLenum framebufferFormat = GL_RGBA32F)
        : entry_(std::move(entry)) {
        SetOutput(width, height, framebufferFormat);
    }
    // Instances the host made and never de-instantiated go first, so that a
    // test stopped half-way leaves none behind for the next one.
    ~HostHarness() {
        while (!live_.empty()) {
            const ffgl::FFInstanceID id = live_.back();
            if (Deinstantiate(id) != ffgl::kSuccess) live_.pop_back();
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo_);
        glDeleteTextures(1, &colour_);
        glDeleteRenderbuffers(1, &depthStencil_);
        glDeleteTextures(1, &inputName_);
    }
    HostHarness(const HostHarness&) = delete;
    HostHarness& operator=(const HostHarness&) = delete;

    // The host framebuffer and the viewport over all of it; the format stays
    // the one given last.
    void SetOutput(int width, int height) { SetOutput(width, height, outputFormat_); }
    void SetOutput(int width, int height, GLenum format) {
        if (fbo_ != 0) glDeleteFramebuffers(1, &fbo_);
        if (colour_ != 0) glDeleteTextures(1, &colour_);
        if (depthStencil_ != 0) glDeleteRenderbuffers(1, &depthStencil_);
        fbo_ = colour_ = depthStencil_ = 0;
        outputWidth_ = width;
        outputHeight_ = height;
        outputFormat_ = format;
        glGenTextures(1, &colour_);
        glBindTexture(GL_TEXTURE_2D, colour_);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, GL_RGBA,
                     GL_FLOAT, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &fbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        SetViewport(width, height);
    }
    // A depth and stencil buffer behind the host framebuffer, as a host that
    // draws 3D layers has: without one, a depth or stencil test the host left
    // on passes every fragment and cannot show whether the plugin turned it off.
    // Dropped again by the next SetOutput.
    // False when the driver cannot complete the framebuffer with it.
    bool AttachDepthStencil() {
        if (depthStencil_ != 0) return true;
        glGenRenderbuffers(1, &depthStencil_);
        glBindRenderbuffer(GL_RENDERBUFFER, depthStencil_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, outputWidth_, outputHeight_);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                  depthStencil_);
        const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return complete;
    }

    // The viewport the host sets before every call; it may exceed the
    // framebuffer, as a host's layer viewport can.
    void SetViewport(int width, int height) {
        viewport_[0] = viewport_[1] = 0;
        viewport_[2] = width;
        viewport_[3] = height;
    }

    // (Re)makes the input texture: hardwareWidth x hardwareHeight allocated,
    // the pattern in the lower-left width x height, the padding transparent.
    // GL_RGBA16F and GL_RGBA32F inputs can carry values no 8-bit input can
    // (NaN, inf, colour above alpha).
    void SetInput(int width, int height, int hardwareWidth, int hardwareHeight,
                  const InputPattern& pattern, GLenum format = GL_RGBA8) {
        std::vector<float> texels(static_cast<std::size_t>(hardwareWidth) * hardwareHeight * 4,
                                  0.0f);
        for (int y = 0; y < height && y < hardwareHeight; ++y) {
            for (int x = 0; x < width && x < hardwareWidth; ++x) {
                const auto c = pattern(x, y);
                std::memcpy(&texels[(static_cast<std::size_t>(y) * hardwareWidth + x) * 4],
                            c.data(), sizeof(float) * 4);
            }
        }
        MakeInput(width, height, hardwareWidth, hardwareHeight, format, GL_FLOAT, texels.data());
    }
    // The same with an RGBA8 texture whose bytes are the pattern's.
    void SetInputBytes(int width, int height, int hardwareWidth, int hardwareHeight,
                       const InputPattern8& pattern) {
        std::vector<std::uint8_t> texels(
            static_cast<std::size_t>(hardwareWidth) * hardwareHeight * 4, 0);
        for (int y = 0; y < height && y < hardwareHeight; ++y) {
            for (int x = 0; x < width && x < hardwareWidth; ++x) {
                const Rgba8 c = pattern(x, y);
                std::memcpy(&texels[(static_cast<std::size_t>(y) * hardwareWidth + x) * 4],
                            c.data(), c.size());
            }
        }
        MakeInput(width, height, hardwareWidth, hardwareHeight, GL_RGBA8, GL_UNSIGNED_BYTE,
                  texels.data());
    }
    // How the input texture wraps (GL's default, GL_REPEAT, until set). An
    // unpadded input is sampled up to its edge, where a repeating texture
    // blends in the opposite edge.
    void SetInputWrap(GLenum wrap) {
        inputWrap_ = wrap;
        if (inputName_ != 0) ApplyInputWrap();
    }
    ffgl::FFGLTextureStruct& Input() { return input_; }

    // Deviations also go here the moment they are found (a test's failure
    // report, say); all of them are kept in Deviations() as well.
    void OnDeviation(std::function<void(const std::string&)> report) {
        report_ = std::move(report);
    }
    // Runs inside every call after the host has bound its framebuffer and
    // viewport and before the state is captured: the GL state a host's own
    // drawing leaves around a call. Empty for none.
    void SetCallPrelude(std::function<void()> prelude) { prelude_ = std::move(prelude); }

    // One plugMain call with the host's framebuffer and viewport bound, the
    // state compared before and after, and every GL error it left collected.
    ffgl::FFMixed Call(std::uint32_t code, ffgl::FFMixed input, ffgl::FFInstanceID id) {
        ffgl::FFMixed result{};
        Checked("after code " + std::to_string(code), [&] { result = entry_(code, input, id); });
        if (code == ffgl::kInstantiateGL && result.UIntValue != ffgl::kFail &&
            result.PointerValue != nullptr) {
            live_.push_back(result.PointerValue);
        } else if (code == ffgl::kDeinstantiateGL && result.UIntValue == ffgl::kSuccess) {
            live_.erase(std::remove(live_.begin(), live_.end(), id), live_.end());
        }
        return result;
    }

    // An instance for an announced viewport of width x height (which need
    // not be the host framebuffer's size); null when refused.
    ffgl::FFInstanceID Instantiate(std::uint32_t width, std::uint32_t height) {
        const ffgl::FFGLViewportStruct viewport{0, 0, width, height};
        const ffgl::FFMixed r = Call(ffgl::kInstantiateGL, P(&viewport), nullptr);
        return r.UIntValue == ffgl::kFail || r.PointerValue == nullptr ? nullptr : r.PointerValue;
    }
    // The same, in this process, with beforeGL run on the instance before
    // its GL initialisation: for switches the framework reads only there
    // (the generic inertia program is compiled only when that flag is on).
    // The dispatcher initialises an instance as soon as it has made it, so
    // the host takes that initialisation back and initialises again.
    ffgl::FFInstanceID Instantiate(std::uint32_t width, std::uint32_t height,
                                   const std::function<void(FXBase&)>& beforeGL) {
        if (!InProcessEntry()) {
            Report(
                "an instance set up before its initialisation needs the dispatcher in this "
                "process");
            return nullptr;
        }
        const ffgl::FFInstanceID id = Instantiate(width, height);
        if (id == nullptr || !beforeGL) return id;
        FXBase& fx = Effect(id);
        const ffgl::FFGLViewportStruct viewport{0, 0, width, height};
        bool ok = false;
        Checked("initialising again", [&] {
            ok = fx.DeinstantiateGL() == ffgl::kSuccess;
            beforeGL(fx);
            ok = fx.InstantiateGL(viewport) == ffgl::kSuccess && ok;
        });
        if (ok) return id;
        Report("initialising again failed");
        Deinstantiate(id);
        return nullptr;
    }
    std::uint32_t Deinstantiate(ffgl::FFInstanceID id) {
        return Call(ffgl::kDeinstantiateGL, U(0), id).UIntValue;
    }
    std::uint32_t SetParam(ffgl::FFInstanceID id, std::uint32_t index, float value) {
        ffgl::SetParameterStruct set{};
        set.ParameterNumber = index;
        set.NewParameterValue = U(FloatBits(value));
        return Call(ffgl::kSetParameter, P(&set), id).UIntValue;
    }
    // By name; a name the plugin does not have is a deviation (a test's
    // typo must not pass as a setting).
    std::uint32_t SetParam(ffgl::FFInstanceID id, const std::string& name, float value) {
        const std::uint32_t index = ParamIndex(name);
        if (index == ffgl::kFail) {
            Report("no parameter named " + name);
            return ffgl::kFail;
        }
        return SetParam(id, index, value);
    }
    float GetParam(ffgl::FFInstanceID id, std::uint32_t index) {
        return BitsFloat(Call(ffgl::kGetParameter, U(index), id).UIntValue);
    }
    std::uint32_t SetTime(ffgl::FFInstanceID id, double seconds) {
        return Call(ffgl::kSetTime, P(&seconds), id).UIntValue;
    }
    std::uint32_t SetBeat(ffgl::FFInstanceID id, float bpm, float barPhase) {
        const ffgl::SetBeatinfoStruct beat{bpm, barPhase};
        return Call(ffgl::kSetBeatInfo, P(&beat), id).UIntValue;
    }
    std::uint32_t Resize(ffgl::FFInstanceID id, std::uint32_t width, std::uint32_t height) {
        const ffgl::FFGLViewportStruct viewport{0, 0, width, height};
        return Call(ffgl::kResize, P(&viewport), id).UIntValue;
    }
    std::uint32_t Process(ffgl::FFInstanceID id, const ffgl::ProcessOpenGLStruct& frame) {
        return Call(ffgl::kProcessOpenGL, P(&frame), id).UIntValue;
    }
    // A frame with the host input as the only input.
    std::uint32_t Process(ffgl::FFInstanceID id) { return Process(id, input_); }
    // A frame with this texture description as the only input.
    std::uint32_t Process(ffgl::FFInstanceID id, const ffgl::FFGLTextureStruct& texture) {
        ffgl::FFGLTextureStruct copy = texture;
        ffgl::FFGLTextureStruct* inputs[1] = {&copy};
        return Process(id, ffgl::ProcessOpenGLStruct{1, inputs, fbo_});
    }
    // A frame without any input.
    std::uint32_t ProcessWithoutInput(ffgl::FFInstanceID id) {
        return Process(id, ffgl::ProcessOpenGLStruct{0, nullptr, fbo_});
    }

    // The host clock: Frame() sends its time, then advances it by step (0:
    // it stands still). Starts at 0, standing still.
    void SetClock(double start, double step) {
        clockTime_ = start;
        clockStep_ = step;
    }
    double ClockTime() const { return clockTime_; }
    // One host frame: the clock's time, then the host input.
    std::uint32_t Frame(ffgl::FFInstanceID id) {
        SetTime(id, clockTime_);
        clockTime_ += clockStep_;
        return Process(id);
    }

    // The parameter's index by its name, through the global name query (asked
    // once per host: the names are the module's, not an instance's).
    std::uint32_t ParamIndex(const std::string& name) {
        if (paramIndex_.empty()) {
            const std::uint32_t count = Call(ffgl::kGetNumParameters, U(0), nullptr).UIntValue;
            for (std::uint32_t i = 0; i < count && count != ffgl::kFail; ++i) {
                const auto* text = static_cast<const char*>(
                    Call(ffgl::kGetParameterName, U(i), nullptr).PointerValue);
                if (text != nullptr) paramIndex_.emplace(text, i);
            }
        }
        const auto it = paramIndex_.find(name);
        return it == paramIndex_.end() ? ffgl::kFail : it->second;
    }

    // What a host learns about every parameter through the global queries.
    std::vector<ParamInfo> DescribeParams() {
        std::vector<ParamInfo> params;
        const std::uint32_t count = Call(ffgl::kGetNumParameters, U(0), nullptr).UIntValue;
        for (std::uint32_t i = 0; i < count; ++i) {
            const bool option =
                Call(ffgl::kGetParameterType, U(i), nullptr).UIntValue == ffgl::kTypeOption;
            ffgl::GetRangeStruct range{i, {0.0f, 1.0f}};
            Call(ffgl::kGetRange, P(&range), nullptr);
            if (option) {
                const auto elements = Call(ffgl::kGetNumParameterElements, U(i), nullptr).UIntValue;
                range.range = {0.0f, static_cast<float>(elements - 1)};
            }
            params.push_back({i, option, range.range.min, range.range.max});
        }
        return params;
    }

    // A colour no frame of the effect produces, valid premultiplied; in an
    // 8-bit framebuffer it reads back as (51, 102, 153, 204).
    void FillSentinel() {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glClearColor(0.2f, 0.4f, 0.6f, 0.8f);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    }

    // The framebuffer's pixels under the viewport, bottom row first.
    std::vector<float> ReadOutput() const {
        std::vector<float> pixels(ReadablePixels() * 4);
        ReadInto(GL_FLOAT, pixels.data(), pixels.size());
        return pixels;
    }
    // The same as bytes, for an 8-bit framebuffer whose bytes a test compares
    // exactly.
    std::vector<Rgba8> ReadOutputBytes() const {
        std::vector<Rgba8> pixels(ReadablePixels());
        ReadInto(GL_UNSIGNED_BYTE, pixels.data(), pixels.size());
        return pixels;
    }

    // Empty when every pixel is finite, premultiplied-valid (0 <= colour <=
    // alpha <= 1); otherwise the first pixel that is not.
    std::string CheckOutput() const {
        // Float targets keep the shader's exact output; 1e-3 covers the
        // rounding of a premultiply done in half precision upstream.
        constexpr float kSlack = 1e-3f;
        const std::vector<float> px = ReadOutput();
        for (std::size_t i = 0; i < px.size(); i += 4) {
            const float a = px[i + 3];
            bool ok = std::isfinite(a) && a >= -kSlack && a <= 1.0f + kSlack;
            for (int c = 0; c < 3 && ok; ++c) {
                ok = std::isfinite(px[i + c]) && px[i + c] >= -kSlack && px[i + c] <= a + kSlack;
            }
            if (!ok) {
                char text[160];
                std::snprintf(text, sizeof text, "pixel %zu: %g %g %g %g", i / 4,
                              static_cast<double>(px[i]), static_cast<double>(px[i + 1]),
                              static_cast<double>(px[i + 2]), static_cast<double>(a));
                return text;
            }
        }
        return {};
    }

    bool OutputIsSentinel() const {
        const std::vector<float> px = ReadOutput();
        const float sentinel[4] = {0.2f, 0.4f, 0.6f, 0.8f};
        // An 8-bit framebuffer holds the sentinel to the nearest step.
        const float tolerance = outputFormat_ == GL_RGBA8 ? 0.5f / 255.0f : 1e-6f;
        for (std::size_t i = 0; i < px.size(); ++i) {
            if (std::fabs(px[i] - sentinel[i % 4]) > tolerance) return false;
        }
        return true;
    }

    // Whether the entry point is the dispatcher in this process, whose
    // instances Effect() may look into.
    bool InProcessEntry() const {
        using Function = ffgl::FFMixed (*)(std::uint32_t, ffgl::FFMixed, ffgl::FFInstanceID);
        const Function* f = entry_.target<Function>();
        return f != nullptr && *f == &InProcess;
    }

    const std::vector<std::string>& Deviations() const { return deviations_; }
    void ClearDeviations() { deviations_.clear(); }
    long Calls() const { return calls_; }
    GLuint Fbo() const { return fbo_; }

private:
    template <typename Body>
    void Checked(const std::string& what, Body&& body) {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
        if (prelude_) prelude_();
        StateCheck check;
        check.Before();
        body();
        for (const std::string& d : check.After()) Report(what + ": " + d);
        ++calls_;
    }
    void Report(const std::string& deviation) {
        deviations_.push_back(deviation);
        if (report_) report_(deviation);
    }

    void MakeInput(int width, int height, int hardwareWidth, int hardwareHeight, GLenum format,
                   GLenum type, const void* texels) {
        if (inputName_ == 0) {
            glGenTextures(1, &inputName_);
            ApplyInputWrap();
        }
        glBindTexture(GL_TEXTURE_2D, inputName_);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), hardwareWidth, hardwareHeight, 0,
                     GL_RGBA, type, texels);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, 0);
        input_ = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                  static_cast<std::uint32_t>(hardwareWidth),
                  static_cast<std::uint32_t>(hardwareHeight), inputName_};
    }
    void ApplyInputWrap() {
        glBindTexture(GL_TEXTURE_2D, inputName_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(inputWrap_));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(inputWrap_));
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    std::size_t ReadablePixels() const {
        const int w = std::max(0, std::min(viewport_[2], outputWidth_));
        const int h = std::max(0, std::min(viewport_[3], outputHeight_));
        return static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    }
    void ReadInto(GLenum type, void* pixels, std::size_t count) const {
        if (count == 0) return;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
        glReadPixels(0, 0, std::min(viewport_[2], outputWidth_),
                     std::min(viewport_[3], outputHeight_), GL_RGBA, type, pixels);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }

    EntryPoint entry_;
    GLuint fbo_ = 0, colour_ = 0, depthStencil_ = 0, inputName_ = 0;
    int outputWidth_ = 0, outputHeight_ = 0;
    GLenum outputFormat_ = GL_RGBA32F;
    GLenum inputWrap_ = GL_REPEAT;
    int viewport_[4] = {0, 0, 0, 0};
    ffgl::FFGLTextureStruct input_{};
    std::function<void(const std::string&)> report_;
    std::function<void()> prelude_;
    std::vector<ffgl::FFInstanceID> live_;
    std::map<std::string, std::uint32_t> paramIndex_;
    double clockTime_ = 0.0, clockStep_ = 0.0;
    std::vector<std::string> deviations_;
    long calls_ = 0;
};

}  // namespace kivfx::test
