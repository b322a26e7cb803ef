/*
 * Implements the test host's helpers and HostHarness: memory and GL-name probes, input patterns,
 * the GL state check, and a host that routes every plugMain call through Checked. Checked binds
 * the host framebuffer and viewport, runs the optional prelude, captures GL state, runs the call,
 * and reports each differing entry or pending GL error as a deviation. Call also records the
 * instances the entry point hands out in live_, and the destructor de-instantiates those before
 * freeing the framebuffer, its attachments and the input texture. The input texture is created
 * once and refilled in place, and readback covers only the viewport's overlap with the
 * framebuffer.
 */
#include "tests/support/HostHarness.h"

#include <GL/glew.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kivfx::test {

// A missing, zero or negative value gives 1, as does text atof cannot parse, since atof returns 0
// for it: "abc" gives 1.0 and "0.25" gives 0.25.
double TestScale() {
    const char* text = std::getenv("KIVFX_TEST_SCALE");
    const double scale = text != nullptr ? std::atof(text) : 1.0;
    return scale > 0.0 ? scale : 1.0;
}

// The second field of statm counts resident pages and is multiplied by the page size: 5000 pages
// of 4096 bytes give 20480000. The result is -1 when the file cannot be opened or both fields
// cannot be read.
long ResidentBytes() {
    long pages = 0, resident = 0;
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return -1;
    const int read = std::fscanf(file, "%ld %ld", &pages, &resident);
    std::fclose(file);
    return read == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

// mallinfo2 exists only from glibc 2.33 on; any other C library, or an older glibc, reports -1.
long HeapBytesInUse() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 info = mallinfo2();
    // Small blocks in the arenas, and the large ones the allocator maps on
    // their own.
    return static_cast<long>(info.uordblks + info.hblkhd);
#else
    return -1;
#endif
}

// Joins at most count lines, each ending in a newline, then notes how many were left out: 10 lines
// with count 8 give the first 8, then "... and 2 more".
std::string FirstLines(const std::vector<std::string>& lines, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < lines.size() && i < count; ++i) text += lines[i] + "\n";
    if (lines.size() > count) text += "... and " + std::to_string(lines.size() - count) + " more\n";
    return text;
}

GlNames LiveGlNames() {
    // Names are handed out upwards from the lowest free one, so the next name
    // of each kind bounds the names in use; the margin covers freed gaps
    // above a lower free name.
    GLuint next = 0, probe = 0;
    // Each probe name is deleted at once, so probing leaves no object behind.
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
    // A created program also bounds shader names, since the two kinds share one name space in GL.
    probe = glCreateProgram();
    next = std::max(next, probe);
    glDeleteProgram(probe);
    // Only the five generated kinds set the bound, and all nine kinds are scanned from 1 up to it.
    // A highest probe of 40, for example, means names 1 to 4135 are queried nine times each.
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
        // operator[] creates the kind's entry even when none of its names is alive, so every kind
        // appears in the result, possibly with an empty list.
        std::vector<GLuint>& live = names[kind.name];
        for (GLuint n = 1; n < limit; ++n) {
            if (kind.is(n) == GL_TRUE) live.push_back(n);
        }
    }
    return names;
}

// Only kinds present in after are compared; a kind missing from before is compared with itself and
// so reports nothing. Each line gives both counts and at most the first 12 names now alive, e.g.
// "texture: 2 before, 3 after (now: 5 7 9)".
std::vector<std::string> CompareGlNames(const GlNames& before, const GlNames& after) {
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

// The centre swings sideways with the frame, cx = 0.5 + 0.15 sin(0.4 frame), and pixel centres
// become offsets u, v from it. d is the elliptic distance, with half-axes of about 0.245 across
// and 0.4 up. Alpha ramps from 0 at d = 1 to 1 at d = 5/6, and each colour is scaled by alpha with
// factors below 1 inside the ellipse. Frame 0's centre pixel thus gives (0.3, 0.6, 0.5, 1).
InputPattern Performer(int frame, int width, int height) {
    return [=](int x, int y) -> std::array<float, 4> {
        const float cx = 0.5f + 0.15f * std::sin(0.4f * static_cast<float>(frame));
        const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width) - cx;
        const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height) - 0.5f;
        const float d = std::sqrt(u * u / 0.06f + v * v / 0.16f);
        const float a = std::clamp((1.0f - d) * 6.0f, 0.0f, 1.0f);
        return {a * (0.3f + 0.7f * u * u * 4.0f), a * 0.6f, a * (0.5f + v), a};
    };
}

// The closure owns the moved vector and indexes it row-major, 4 floats per texel; x must stay
// below width, and y below the rows the vector holds.
InputPattern Texels(std::vector<float> rgba, int width) {
    return [rgba = std::move(rgba), width](int x, int y) -> std::array<float, 4> {
        const float* t = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        return {t[0], t[1], t[2], t[3]};
    };
}

// Errors already pending are drained first, so After reports only those raised between the two
// calls.
void StateCheck::Before() {
    while (glGetError() != GL_NO_ERROR) {
        // the host's own; not the plugin's to answer for
    }
    before_ = headless::CaptureGlState();
}

// State differences come first, then one line per pending error, e.g. "GL error 0x0502 left
// pending"; reading the errors also clears them.
std::vector<std::string> StateCheck::After() const {
    std::vector<std::string> found = headless::CompareGlState(before_, headless::CaptureGlState());
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
        char text[64];
        std::snprintf(text, sizeof text, "GL error 0x%04X left pending", e);
        found.emplace_back(text);
    }
    return found;
}

// A successful Deinstantiate goes through Call, which erases the ID from live_; a refused one is
// popped here instead, so the loop ends either way.
HostHarness::~HostHarness() {
    while (!live_.empty()) {
        const ffgl::FFInstanceID id = live_.back();
        if (Deinstantiate(id) != ffgl::kSuccess) live_.pop_back();
    }
    // Leaves framebuffer 0 bound for whatever runs next; glDelete* ignores names that are 0, so
    // objects never made are skipped.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo_);
    glDeleteTextures(1, &colour_);
    glDeleteRenderbuffers(1, &depthStencil_);
    glDeleteTextures(1, &inputName_);
}

// Deletes the previous framebuffer, colour texture and any depth-stencil buffer, then allocates
// colour storage without data in the requested internal format. The viewport is reset to the new
// size, replacing any larger one set before.
void HostHarness::SetOutput(int width, int height, GLenum format) {
    if (fbo_ != 0) glDeleteFramebuffers(1, &fbo_);
    if (colour_ != 0) glDeleteTextures(1, &colour_);
    if (depthStencil_ != 0) glDeleteRenderbuffers(1, &depthStencil_);
    fbo_ = colour_ = depthStencil_ = 0;
    outputWidth_ = width;
    outputHeight_ = height;
    outputFormat_ = format;
    glGenTextures(1, &colour_);
    glBindTexture(GL_TEXTURE_2D, colour_);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, GL_RGBA, GL_FLOAT,
                 nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    SetViewport(width, height);
}

// Returns true at once when a buffer already exists. Otherwise the buffer is sized to the current
// output and attached to the host framebuffer.
bool HostHarness::AttachDepthStencil() {
    if (depthStencil_ != 0) return true;
    glGenRenderbuffers(1, &depthStencil_);
    glBindRenderbuffer(GL_RENDERBUFFER, depthStencil_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, outputWidth_, outputHeight_);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                              depthStencil_);
    // On an incomplete framebuffer the renderbuffer stays attached and depthStencil_ stays set, so
    // a second call returns true.
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return complete;
}

// Only stored here: Checked applies it before every call, and readback uses its overlap with the
// framebuffer.
void HostHarness::SetViewport(int width, int height) {
    viewport_[0] = viewport_[1] = 0;
    viewport_[2] = width;
    viewport_[3] = height;
}

// Before the input texture exists the mode is only stored; MakeInput applies it when it creates
// the texture.
void HostHarness::SetInputWrap(GLenum wrap) {
    inputWrap_ = wrap;
    if (inputName_ != 0) ApplyInputWrap();
}

// Deviations found during the call are labelled "after code N". A successful instantiation with a
// non-null ID is added to live_, and a successful de-instantiation removes every copy of that ID,
// so the destructor only meets instances still alive.
ffgl::FFMixed HostHarness::Call(std::uint32_t code, ffgl::FFMixed input, ffgl::FFInstanceID id) {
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

// The viewport is a local passed by pointer, valid only during the call; kFail and a null ID both
// come back as nullptr.
ffgl::FFInstanceID HostHarness::Instantiate(std::uint32_t width, std::uint32_t height) {
    const ffgl::FFGLViewportStruct viewport{0, 0, width, height};
    const ffgl::FFMixed r = Call(ffgl::kInstantiateGL, P(&viewport), nullptr);
    return r.UIntValue == ffgl::kFail || r.PointerValue == nullptr ? nullptr : r.PointerValue;
}

// Effect() casts the ID to the dispatcher's object, so this path requires the in-process entry
// point. Inside one Checked call the instance's GL side is torn down, beforeGL runs, and the GL
// side is set up again, so state left by the rebuild is reported under "initialising again". Both
// steps must succeed for ok; otherwise the instance is de-instantiated through Call, which drops
// it from live_.
ffgl::FFInstanceID HostHarness::Instantiate(std::uint32_t width, std::uint32_t height,
                                            const std::function<void(FXBase&)>& beforeGL) {
    if (!InProcessEntry()) {
        Report(
            "an instance set up before its initialisation needs the dispatcher in this "
            "process");
        return nullptr;
    }
    const ffgl::FFInstanceID id = Instantiate(width, height);
    // Without beforeGL this is the plain instantiation.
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

// The float travels as its bit pattern in the 32-bit value, e.g. 0.5f as 0x3F000000.
std::uint32_t HostHarness::SetParam(ffgl::FFInstanceID id, std::uint32_t index, float value) {
    ffgl::SetParameterStruct set{};
    set.ParameterNumber = index;
    set.NewParameterValue = U(FloatBits(value));
    return Call(ffgl::kSetParameter, P(&set), id).UIntValue;
}

// An unknown name is reported and yields kFail without any call to the plugin.
std::uint32_t HostHarness::SetParam(ffgl::FFInstanceID id, const std::string& name, float value) {
    const std::uint32_t index = ParamIndex(name);
    if (index == ffgl::kFail) {
        Report("no parameter named " + name);
        return ffgl::kFail;
    }
    return SetParam(id, index, value);
}

std::uint32_t HostHarness::SetBeat(ffgl::FFInstanceID id, float bpm, float barPhase) {
    const ffgl::SetBeatinfoStruct beat{bpm, barPhase};
    return Call(ffgl::kSetBeatInfo, P(&beat), id).UIntValue;
}

std::uint32_t HostHarness::Resize(ffgl::FFInstanceID id, std::uint32_t width,
                                  std::uint32_t height) {
    const ffgl::FFGLViewportStruct viewport{0, 0, width, height};
    return Call(ffgl::kResize, P(&viewport), id).UIntValue;
}

// Wraps a copy of the description in a one-element input array aimed at the host framebuffer; both
// live on this call's stack, valid only until the call returns.
std::uint32_t HostHarness::Process(ffgl::FFInstanceID id, const ffgl::FFGLTextureStruct& texture) {
    ffgl::FFGLTextureStruct copy = texture;
    ffgl::FFGLTextureStruct* inputs[1] = {&copy};
    return Process(id, ffgl::ProcessOpenGLStruct{1, inputs, fbo_});
}

void HostHarness::SetClock(double start, double step) {
    clockTime_ = start;
    clockStep_ = step;
}

// Sends the current time before advancing it, so after SetClock(1.0, 0.5) three frames see 1.0,
// 1.5 and 2.0.
std::uint32_t HostHarness::Frame(ffgl::FFInstanceID id) {
    SetTime(id, clockTime_);
    clockTime_ += clockStep_;
    return Process(id);
}

// The table is filled on the first lookup through global queries with a null ID. A kFail count
// skips the loop, null names are left out, and a duplicate name keeps its first index because
// emplace does not replace. A table left empty is queried again on the next lookup.
std::uint32_t HostHarness::ParamIndex(const std::string& name) {
    if (paramIndex_.empty()) {
        const std::uint32_t count = Call(ffgl::kGetNumParameters, U(0), nullptr).UIntValue;
        for (std::uint32_t i = 0; i < count && count != ffgl::kFail; ++i) {
            const auto* text =
                static_cast<const char*>(Call(ffgl::kGetParameterName, U(i), nullptr).PointerValue);
            if (text != nullptr) paramIndex_.emplace(text, i);
        }
    }
    const auto it = paramIndex_.find(name);
    return it == paramIndex_.end() ? ffgl::kFail : it->second;
}

// The default range of 0 to 1 stays when the plugin leaves GetRangeStruct unfilled. For an option
// parameter the range becomes element indices, so 4 elements give 0 to 3.
std::vector<ParamInfo> HostHarness::DescribeParams() {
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

// Leaves the host framebuffer bound and the clear colour back at GL's default of 0.
void HostHarness::FillSentinel() {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glClearColor(0.2f, 0.4f, 0.6f, 0.8f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
}

// Four floats per readable pixel, sized from the same overlap ReadInto reads, so glReadPixels
// writes exactly the vector.
std::vector<float> HostHarness::ReadOutput() const {
    std::vector<float> pixels(ReadablePixels() * 4);
    ReadInto(GL_FLOAT, pixels.data(), pixels.size());
    return pixels;
}

// One Rgba8 per pixel; from a float framebuffer GL converts each channel to a byte, clamping to 0
// to 1.
std::vector<Rgba8> HostHarness::ReadOutputBytes() const {
    std::vector<Rgba8> pixels(ReadablePixels());
    ReadInto(GL_UNSIGNED_BYTE, pixels.data(), pixels.size());
    return pixels;
}

// A pixel passes when alpha is finite and within [-slack, 1 + slack], and each colour is finite
// and within [-slack, alpha + slack]. The first failure is returned with its index counted from
// the bottom row, e.g. "pixel 5: 0.5 0 0 0.25" for red above alpha.
std::string HostHarness::CheckOutput() const {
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

// Every channel of every readable pixel must match; with no readable pixels the result is true.
bool HostHarness::OutputIsSentinel() const {
    const std::vector<float> px = ReadOutput();
    const float sentinel[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    // An 8-bit framebuffer holds the sentinel to the nearest step.
    const float tolerance = outputFormat_ == GL_RGBA8 ? 0.5f / 255.0f : 1e-6f;
    for (std::size_t i = 0; i < px.size(); ++i) {
        if (std::fabs(px[i] - sentinel[i % 4]) > tolerance) return false;
    }
    return true;
}

// target returns the stored pointer only when the callable is exactly that function-pointer type,
// so a lambda that forwards to InProcess counts as not in process.
bool HostHarness::InProcessEntry() const {
    using Function = ffgl::FFMixed (*)(std::uint32_t, ffgl::FFMixed, ffgl::FFInstanceID);
    const Function* f = entry_.target<Function>();
    return f != nullptr && *f == &InProcess;
}

// Framebuffer and viewport are set before the prelude and the capture, so the captured state
// includes the prelude's changes and the call is compared against that. Each deviation is prefixed
// with what, and calls_ counts every checked call, whatever its result.
void HostHarness::Checked(const std::string& what, const std::function<void()>& body) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    if (prelude_) prelude_();
    StateCheck check;
    check.Before();
    body();
    for (const std::string& d : check.After()) Report(std::string(what).append(": ").append(d));
    ++calls_;
}

// The deviation is stored before the optional callback runs.
void HostHarness::Report(const std::string& deviation) {
    deviations_.push_back(deviation);
    if (report_) report_(deviation);
}

// Sets S and T alike, then leaves texture binding 0 on the active unit.
void HostHarness::ApplyInputWrap() {
    glBindTexture(GL_TEXTURE_2D, inputName_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(inputWrap_));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(inputWrap_));
    glBindTexture(GL_TEXTURE_2D, 0);
}

// The overlap of viewport and framebuffer, floored at 0: a 2000 x 600 viewport over a 1920 x 1080
// framebuffer reads 1920 x 600 pixels, and a negative size reads none.
std::size_t HostHarness::ReadablePixels() const {
    const int w = std::max(0, std::min(viewport_[2], outputWidth_));
    const int h = std::max(0, std::min(viewport_[3], outputHeight_));
    return static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
}

// Reads the same overlap ReadablePixels counts; count 0 skips the read, so an empty vector is
// never written.
void HostHarness::ReadInto(GLenum type, void* pixels, std::size_t count) const {
    if (count == 0) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glReadPixels(0, 0, std::min(viewport_[2], outputWidth_), std::min(viewport_[3], outputHeight_),
                 GL_RGBA, type, pixels);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// Texels outside width x height, including all padding, stay 0, i.e. transparent, and a pattern
// larger than the allocation is clipped. Row 0 is written first, which GL treats as the bottom
// row.
void HostHarness::SetInput(int width, int height, int hardwareWidth, int hardwareHeight,
                           const InputPattern& pattern, GLenum format) {
    std::vector<float> texels(static_cast<std::size_t>(hardwareWidth) * hardwareHeight * 4, 0.0f);
    for (int y = 0; y < height && y < hardwareHeight; ++y) {
        for (int x = 0; x < width && x < hardwareWidth; ++x) {
            const auto c = pattern(x, y);
            std::memcpy(&texels[(static_cast<std::size_t>(y) * hardwareWidth + x) * 4], c.data(),
                        sizeof(float) * 4);
        }
    }
    MakeInput(width, height, hardwareWidth, hardwareHeight, format, GL_FLOAT, texels.data());
}

// As SetInput, but the bytes are copied unchanged into a texture that is always GL_RGBA8.
void HostHarness::SetInputBytes(int width, int height, int hardwareWidth, int hardwareHeight,
                                const InputPattern8& pattern) {
    std::vector<std::uint8_t> texels(static_cast<std::size_t>(hardwareWidth) * hardwareHeight * 4,
                                     0);
    for (int y = 0; y < height && y < hardwareHeight; ++y) {
        for (int x = 0; x < width && x < hardwareWidth; ++x) {
            const Rgba8 c = pattern(x, y);
            std::memcpy(&texels[(static_cast<std::size_t>(y) * hardwareWidth + x) * 4], c.data(),
                        c.size());
        }
    }
    MakeInput(width, height, hardwareWidth, hardwareHeight, GL_RGBA8, GL_UNSIGNED_BYTE,
              texels.data());
}

// The texture name is made once and reused, so the wrap mode set on it persists, while each call
// reallocates its storage. input_ records the visible size, the allocated size and the name.
void HostHarness::MakeInput(int width, int height, int hardwareWidth, int hardwareHeight,
                            GLenum format, GLenum type, const void* texels) {
    if (inputName_ == 0) {
        glGenTextures(1, &inputName_);
        ApplyInputWrap();
    }
    glBindTexture(GL_TEXTURE_2D, inputName_);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), hardwareWidth, hardwareHeight, 0,
                 GL_RGBA, type, texels);
    // Linear filtering without mipmaps keeps the single-level texture complete; GL's default
    // minification filter uses mipmaps, and this texture has none.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    input_ = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
              static_cast<std::uint32_t>(hardwareWidth), static_cast<std::uint32_t>(hardwareHeight),
              inputName_};
}

}  // namespace kivfx::test
