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
double TestScale();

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

// Resident set size of this process, from /proc/self/statm. Printed, not
// checked: it also counts the driver library's code paged in the first time
// the driver compiles (about 14 MiB of it when the first compile of a run
// comes late, with the shader cache warm for the early frames), and it
// depends on how the allocator's per-thread arenas fragment.
long ResidentBytes();

// Bytes the allocator has handed out and not had back, over every arena (the
// driver keeps textures and buffers in the heap too): what a leak makes grow,
// whatever the paging or the threads' scheduling. -1 where unknown.
long HeapBytesInUse();

inline double MiB(long bytes) {
    return static_cast<double>(bytes) / 1048576.0;
}

std::string FirstLines(const std::vector<std::string>& lines, std::size_t count = 8);

// Every GL object name alive in the current context, per kind, found with the
// glIs* queries. Counts a plugin's objects from the outside, where its own
// counters cannot be read.
using GlNames = std::map<std::string, std::vector<GLuint>>;

GlNames LiveGlNames();

// One line per kind whose names differ ("texture: 3 more (41, 42, 43)").
std::vector<std::string> CompareGlNames(const GlNames& before, const GlNames& after);

// Premultiplied RGBA at (x, y) of the visible picture, as floats.
using InputPattern = std::function<std::array<float, 4>(int x, int y)>;

// A performer: an opaque ellipse with a soft edge over transparency, its
// colour varying across it, moving with the frame number.
InputPattern Performer(int frame, int width, int height);

// The same picture as 8-bit RGBA, stored exactly as given.
using Rgba8 = std::array<std::uint8_t, 4>;
using InputPattern8 = std::function<Rgba8(int x, int y)>;

// A picture given as its texels, RGBA row by row from the bottom, width
// texels a row.
InputPattern Texels(std::vector<float> rgba, int width);

// An instance handed out by the dispatcher in this process.
inline FXBase& Effect(ffgl::FFInstanceID id) {
    return *static_cast<FXBase*>(static_cast<ffgl::Plugin*>(id));
}

// The host's state check on its own, for tests that call into the plugin
// their own way: Before() right before a call, After() right after it gives
// every entry of the GL state that differs and every GL error left pending.
class StateCheck {
public:
    void Before();
    std::vector<std::string> After() const;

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
    ~HostHarness();
    HostHarness(const HostHarness&) = delete;
    HostHarness& operator=(const HostHarness&) = delete;

    // The host framebuffer and the viewport over all of it; the format stays
    // the one given last.
    void SetOutput(int width, int height) { SetOutput(width, height, outputFormat_); }
    void SetOutput(int width, int height, GLenum format);
    // A depth and stencil buffer behind the host framebuffer, as a host that
    // draws 3D layers has: without one, a depth or stencil test the host left
    // on passes every fragment and cannot show whether the plugin turned it off.
    // Dropped again by the next SetOutput.
    // False when the driver cannot complete the framebuffer with it.
    bool AttachDepthStencil();

    // The viewport the host sets before every call; it may exceed the
    // framebuffer, as a host's layer viewport can.
    void SetViewport(int width, int height);

    // (Re)makes the input texture: hardwareWidth x hardwareHeight allocated,
    // the pattern in the lower-left width x height, the padding transparent.
    // GL_RGBA16F and GL_RGBA32F inputs can carry values no 8-bit input can
    // (NaN, inf, colour above alpha).
    void SetInput(
        int width, int height, int hardwareWidth, int hardwareHeight, const InputPattern& pattern,
        GLenum format = GL_RGBA8);  // The same with an RGBA8 texture whose bytes are the pattern's.
    void SetInputBytes(int width, int height, int hardwareWidth, int hardwareHeight,
                       const InputPattern8& pattern);  // How the input texture wraps (GL's default,
                                                       // GL_REPEAT, until set). An
    // unpadded input is sampled up to its edge, where a repeating texture
    // blends in the opposite edge.
    void SetInputWrap(GLenum wrap);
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
    ffgl::FFMixed Call(std::uint32_t code, ffgl::FFMixed input, ffgl::FFInstanceID id);

    // An instance for an announced viewport of width x height (which need
    // not be the host framebuffer's size); null when refused.
    ffgl::FFInstanceID Instantiate(std::uint32_t width, std::uint32_t height);
    // The same, in this process, with beforeGL run on the instance before
    // its GL initialisation: for switches the framework reads only there
    // (the generic inertia program is compiled only when that flag is on).
    // The dispatcher initialises an instance as soon as it has made it, so
    // the host takes that initialisation back and initialises again.
    ffgl::FFInstanceID Instantiate(std::uint32_t width, std::uint32_t height,
                                   const std::function<void(FXBase&)>& beforeGL);
    std::uint32_t Deinstantiate(ffgl::FFInstanceID id) {
        return Call(ffgl::kDeinstantiateGL, U(0), id).UIntValue;
    }
    std::uint32_t SetParam(ffgl::FFInstanceID id, std::uint32_t index, float value);
    // By name; a name the plugin does not have is a deviation (a test's
    // typo must not pass as a setting).
    std::uint32_t SetParam(ffgl::FFInstanceID id, const std::string& name, float value);
    float GetParam(ffgl::FFInstanceID id, std::uint32_t index) {
        return BitsFloat(Call(ffgl::kGetParameter, U(index), id).UIntValue);
    }
    std::uint32_t SetTime(ffgl::FFInstanceID id, double seconds) {
        return Call(ffgl::kSetTime, P(&seconds), id).UIntValue;
    }
    std::uint32_t SetBeat(ffgl::FFInstanceID id, float bpm, float barPhase);
    std::uint32_t Resize(ffgl::FFInstanceID id, std::uint32_t width, std::uint32_t height);
    std::uint32_t Process(ffgl::FFInstanceID id, const ffgl::ProcessOpenGLStruct& frame) {
        return Call(ffgl::kProcessOpenGL, P(&frame), id).UIntValue;
    }
    // A frame with the host input as the only input.
    std::uint32_t Process(ffgl::FFInstanceID id) { return Process(id, input_); }
    // A frame with this texture description as the only input.
    std::uint32_t Process(ffgl::FFInstanceID id, const ffgl::FFGLTextureStruct& texture);
    // A frame without any input.
    std::uint32_t ProcessWithoutInput(ffgl::FFInstanceID id) {
        return Process(id, ffgl::ProcessOpenGLStruct{0, nullptr, fbo_});
    }

    // The host clock: Frame() sends its time, then advances it by step (0:
    // it stands still). Starts at 0, standing still.
    void SetClock(double start, double step);
    double ClockTime() const { return clockTime_; }
    // One host frame: the clock's time, then the host input.
    std::uint32_t Frame(ffgl::FFInstanceID id);

    // The parameter's index by its name, through the global name query (asked
    // once per host: the names are the module's, not an instance's).
    std::uint32_t ParamIndex(const std::string& name);

    // What a host learns about every parameter through the global queries.
    std::vector<ParamInfo> DescribeParams();

    // A colour no frame of the effect produces, valid premultiplied; in an
    // 8-bit framebuffer it reads back as (51, 102, 153, 204).
    void FillSentinel();

    // The framebuffer's pixels under the viewport, bottom row first.
    std::vector<float> ReadOutput() const;
    // The same as bytes, for an 8-bit framebuffer whose bytes a test compares
    // exactly.
    std::vector<Rgba8> ReadOutputBytes() const;

    // Empty when every pixel is finite, premultiplied-valid (0 <= colour <=
    // alpha <= 1); otherwise the first pixel that is not.
    std::string CheckOutput() const;

    bool OutputIsSentinel() const;

    // Whether the entry point is the dispatcher in this process, whose
    // instances Effect() may look into.
    bool InProcessEntry() const;

    const std::vector<std::string>& Deviations() const { return deviations_; }
    void ClearDeviations() { deviations_.clear(); }
    long Calls() const { return calls_; }
    GLuint Fbo() const { return fbo_; }

private:
    void Checked(const std::string& what, const std::function<void()>& body);
    void Report(const std::string& deviation);

    void MakeInput(int width, int height, int hardwareWidth, int hardwareHeight, GLenum format,
                   GLenum type, const void* texels);
    void ApplyInputWrap();

    std::size_t ReadablePixels() const;
    void ReadInto(GLenum type, void* pixels, std::size_t count) const;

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
