/*
 * Builds a host around one plugin library in the GL context current at creation: one RGBA8
 * framebuffer per instance plus one for the reference pass-through, a padded input texture shared
 * by Process and RenderPassThrough, and per-instance plugin IDs. Every plugMain call goes through
 * Checked, which appends GL state differences and leftover GL errors to deviations_. Create must
 * succeed first, and SetInput must run before Process whenever the plugin takes inputs. Outputs
 * come back either at once through ReadFramebuffer or in two steps through per-slot pixel pack
 * buffers (StartRead, then FinishRead on the same slot).
 */
#include "headless/Renderer.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "headless/GlStateCheck.h"

namespace kivfx::headless {
namespace {

// PaddedSize rounds texture sides up to a multiple of this, e.g. 321 becomes 384 while 320 stays
// 320.
constexpr int kTextureAlignment = 64;
// Create rejects an output side above this or below 1.
constexpr int kMaxSide = 16384;
// Create accepts between 1 and this many instances.
constexpr int kMaxInstances = 64;
// Bar phase assumes this many beats per bar; Process divides the beat count by it.
constexpr float kBeatsPerBar = 4.0f;
// Sent with FF_SET_HOST_INFO after each instance is created.
constexpr const char* kHostName = "kivfx";
constexpr const char* kHostVersion = "1.0";

// A single triangle that covers the viewport, positions from gl_VertexID, so
// the reference path needs no vertex buffer.
constexpr const char* kPassVertex = R"(#version 410 core
out vec2 uv;
void main() {
    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    uv = corner;
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// maxUV scales the 0..1 uv into the filled part of the padded input, so the padding is never
// sampled.
constexpr const char* kPassFragment = R"(#version 410 core
in vec2 uv;
uniform sampler2D inputTexture;
uniform vec2 maxUV;
out vec4 fragColor;
void main() {
    fragColor = texture(inputTexture, uv * maxUV);
}
)";

// Pads to at least four hex digits; a status of 0x502 prints as "0x0502", and wider values keep
// every digit.
std::string Hex(unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "0x%04X", value);
    return buffer;
}

// Returns 0 with *error filled from the info log (cut at 1024 bytes) and deletes the failed
// shader; error must be non-null.
GLuint Compile(GLenum stage, const char* source, std::string* error) {
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
        *error = std::string("the host's pass-through shader does not compile: ") + log;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

// Integer round-up: (321 + 63) / 64 * 64 = 384. A size of 0 stays 0.
int PaddedSize(int size) {
    return (size + kTextureAlignment - 1) / kTextureAlignment * kTextureAlignment;
}

// plugin_ is a reference, so the library must outlive the renderer; the destructor still calls
// Deinstantiate through it.
Renderer::Renderer(const PluginLibrary& plugin, const RendererOptions& options)
    : plugin_(plugin), options_(options) {}

// Drains errors, optionally snapshots state, runs the call, compares, then drains errors again,
// returning the call's own result. An instance below 0 leaves " on instance" out of the prefix.
template <typename CallFunction>
auto Renderer::Checked(std::uint32_t code, int instance, CallFunction call) {
    auto prefix = [&] {
        std::string text = "after " + FunctionName(code);
        if (instance >= 0) text += " on instance " + std::to_string(instance);
        return text + ": ";
    };
    // Errors raised by the host's own calls must not be blamed on the plugin.
    while (glGetError() != GL_NO_ERROR) {
    }
    // Without checkState this snapshot stays default and is never compared.
    GlState before;
    if (options_.checkState) before = CaptureGlState();
    auto result = call();
    if (options_.checkState) {
        for (const std::string& line : CompareGlState(before, CaptureGlState())) {
            deviations_.push_back(prefix() + line);
        }
    }
    // glGetError hands back and clears one flag per call, so the loop records each pending error
    // separately.
    for (GLenum pending = glGetError(); pending != GL_NO_ERROR; pending = glGetError()) {
        deviations_.push_back(prefix() + "GL error " + Hex(pending) + " left pending");
    }
    return result;
}

// Validates the context and sizes, then builds the program, the reference target and the
// instances. Any failure returns null, and the destructor frees whatever already exists.
std::unique_ptr<Renderer> Renderer::Create(const PluginLibrary& plugin,
                                           const RendererOptions& options, std::string* error) {
    // Lets every step below write *error without checking for null.
    std::string scratch;
    if (error == nullptr) error = &scratch;
    // Checked first because every step after it issues GL calls.
    if (ContextBinding::Current().Empty()) {
        *error = "no OpenGL context is current";
        return nullptr;
    }
    if (options.width < 1 || options.height < 1 || options.width > kMaxSide ||
        options.height > kMaxSide) {
        *error = "invalid output size " + std::to_string(options.width) + "x" +
                 std::to_string(options.height);
        return nullptr;
    }
    if (options.instances < 1 || options.instances > kMaxInstances) {
        *error = "invalid instance count " + std::to_string(options.instances);
        return nullptr;
    }

    std::unique_ptr<Renderer> renderer(new Renderer(plugin, options));
    // Remembered so that later calls and the destructor can switch back to this context.
    renderer->context_ = ContextBinding::Current();

    // A plugin that does not want host time gets none; input count follows
    // the declared minimum and maximum (0 for sources, 2 for mixers).
    renderer->sendsTime_ = plugin.CallU(ffgl::kGetPluginCaps, ffgl::kCapSetTime) == ffgl::kTrue;
    // A cap query that answers FF_FAIL falls back to 0 inputs minimum and 1 maximum.
    std::uint32_t minInputs = plugin.CallU(ffgl::kGetPluginCaps, ffgl::kCapMinimumInputFrames);
    std::uint32_t maxInputs = plugin.CallU(ffgl::kGetPluginCaps, ffgl::kCapMaximumInputFrames);
    if (minInputs == ffgl::kFail) minInputs = 0;
    if (maxInputs == ffgl::kFail) maxInputs = 1;
    // Source 0/0 gives 0, effect 1/1 gives 1, mixer 2/2 gives max(2, 1) = 2, and two failed
    // queries give max(0, 1) = 1.
    renderer->inputCount_ = std::max(minInputs, std::min<std::uint32_t>(maxInputs, 1));

    // On false, *error is already set and returning destroys the partly built renderer.
    if (!renderer->CreatePassThroughProgram(error)) return nullptr;
    if (!renderer->CreateTarget(&renderer->referenceFbo_, &renderer->referenceColour_, error))
        return nullptr;
    for (int i = 0; i < options.instances; ++i) {
        InstanceSlot slot;
        if (!renderer->CreateTarget(&slot.fbo, &slot.colour, error)) return nullptr;
        // Stored before instantiation so the destructor frees this slot's framebuffer even when
        // FF_INSTANTIATE_GL fails.
        renderer->instances_.push_back(slot);
        // Taken after push_back because the push can reallocate; nothing is pushed while the
        // lambda holds this reference.
        InstanceSlot& stored = renderer->instances_.back();
        stored.id = renderer->Checked(ffgl::kInstantiateGL, i, [&] {
            return plugin.Instantiate(static_cast<std::uint32_t>(options.width),
                                      static_cast<std::uint32_t>(options.height));
        });
        // The slot keeps a null id, which the destructor skips when deinstantiating.
        if (stored.id == nullptr) {
            *error = "the plugin refused FF_INSTANTIATE_GL (instance " + std::to_string(i) + ", " +
                     std::to_string(options.width) + "x" + std::to_string(options.height) + ")";
            return nullptr;
        }
        // Informational; plugins that predate it answer FF_FAIL.
        renderer->Checked(ffgl::kSetHostInfo, i,
                          [&] { return plugin.SetHostInfo(stored.id, kHostName, kHostVersion); });
    }
    return renderer;
}

// Switches to the renderer's context, deinstantiates each live instance through Checked, deletes
// every GL object it created, then switches back to the caller's context.
Renderer::~Renderer() {
    // Captured before switching so the caller's binding can be restored at the end.
    const ContextBinding previous = ContextBinding::Current();
    if (!MakeOwnContextCurrent()) return;  // the context is gone; nothing can be freed
    for (std::size_t i = 0; i < instances_.size(); ++i) {
        InstanceSlot& slot = instances_[i];
        // Slots whose instantiation failed hold null and get no FF_DEINSTANTIATE_GL.
        if (slot.id != nullptr) {
            Checked(ffgl::kDeinstantiateGL, static_cast<int>(i),
                    [&] { return plugin_.Deinstantiate(slot.id); });
        }
        glDeleteFramebuffers(1, &slot.fbo);
        glDeleteTextures(1, &slot.colour);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (referenceFbo_ != 0) glDeleteFramebuffers(1, &referenceFbo_);
    if (referenceColour_ != 0) glDeleteTextures(1, &referenceColour_);
    if (input_.Handle != 0) glDeleteTextures(1, &input_.Handle);
    if (passProgram_ != 0) glDeleteProgram(passProgram_);
    if (passVao_ != 0) glDeleteVertexArrays(1, &passVao_);
    // Only the slots StartRead has used hold buffers; the other vector is empty.
    for (std::vector<unsigned>& buffers : readBuffers_) {
        if (!buffers.empty()) glDeleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
    }
    // Switches back only when the caller had a different context current.
    if (previous.Context() != context_.Context()) previous.MakeCurrent();
}

// Compares context handles to avoid a needless switch; returns MakeCurrent's result otherwise.
// Most callers ignore the result.
bool Renderer::MakeOwnContextCurrent() const {
    if (ContextBinding::Current().Context() == context_.Context()) return true;
    return context_.MakeCurrent();
}

// Makes an output-sized RGBA8 texture with nearest filtering and attaches it as colour 0. It
// clears the target to transparent black so a read before any Process gives zeros, and leaves both
// bindings at 0.
bool Renderer::CreateTarget(unsigned* fbo, unsigned* colour, std::string* error) {
    glGenTextures(1, colour);
    glBindTexture(GL_TEXTURE_2D, *colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, options_.width, options_.height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *colour, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The names are already written to *fbo and *colour, so the caller's cleanup can still reach
    // them.
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        *error = "the host framebuffer is incomplete (status " + Hex(status) + ")";
        return false;
    }
    return true;
}

// Links the two shaders into passProgram_ and creates passVao_. The core profile needs a bound
// vertex array to draw, even an empty one.
bool Renderer::CreatePassThroughProgram(std::string* error) {
    const GLuint vertex = Compile(GL_VERTEX_SHADER, kPassVertex, error);
    if (vertex == 0) return false;
    const GLuint fragment = Compile(GL_FRAGMENT_SHADER, kPassFragment, error);
    if (fragment == 0) {
        glDeleteShader(vertex);
        return false;
    }
    passProgram_ = glCreateProgram();
    glAttachShader(passProgram_, vertex);
    glAttachShader(passProgram_, fragment);
    glLinkProgram(passProgram_);
    // The linked program keeps working after its shaders are flagged for deletion.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = GL_FALSE;
    glGetProgramiv(passProgram_, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[1024] = {};
        glGetProgramInfoLog(passProgram_, sizeof(log), nullptr, log);
        *error = std::string("the host's pass-through program does not link: ") + log;
        return false;
    }
    // A location of -1 makes the matching glUniform call a no-op.
    passMaxUvLocation_ = glGetUniformLocation(passProgram_, "maxUV");
    passInputLocation_ = glGetUniformLocation(passProgram_, "inputTexture");
    glGenVertexArrays(1, &passVao_);
    return true;
}

// An instance below 0 sends to every instance in order, stopping at the first refusal, so earlier
// instances keep the new value. An index that matches no slot sends nothing and returns true.
bool Renderer::SetParameter(int instance, std::uint32_t index, float value, std::string* error) {
    MakeOwnContextCurrent();
    for (int i = 0; i < InstanceCount(); ++i) {
        if (instance >= 0 && i != instance) continue;
        const ffgl::FFInstanceID id = Instance(i);
        const std::uint32_t result =
            Checked(ffgl::kSetParameter, i, [&] { return plugin_.SetParameter(id, index, value); });
        if (result != ffgl::kSuccess) {
            if (error != nullptr) {
                *error = "the plugin refused FF_SET_PARAMETER for parameter " +
                         std::to_string(index) + " = " + std::to_string(value);
            }
            return false;
        }
    }
    return true;
}

// Converts to premultiplied, reallocates the texture only when the size changes, and overwrites
// the lower-left Width x Height on each call.
void Renderer::SetInput(const Image& source) {
    MakeOwnContextCurrent();
    const Image image = Premultiplied(source);
    const auto width = static_cast<std::uint32_t>(image.width);
    const auto height = static_cast<std::uint32_t>(image.height);
    // The first call allocates; a same-size frame reuses the texture.
    if (input_.Handle == 0 || input_.Width != width || input_.Height != height) {
        if (input_.Handle != 0) glDeleteTextures(1, &input_.Handle);
        // Clears every field, so any field not set below is zero.
        input_ = {};
        input_.Width = width;
        input_.Height = height;
        // A 320x180 frame gets a 320x192 texture.
        input_.HardwareWidth = static_cast<std::uint32_t>(PaddedSize(image.width));
        input_.HardwareHeight = static_cast<std::uint32_t>(PaddedSize(image.height));
        // The padding is defined (transparent black) so a plugin that
        // samples beyond Width x Height shows a visible border instead of
        // whatever memory the driver handed out.
        const std::vector<std::uint8_t> zeros(
            static_cast<std::size_t>(input_.HardwareWidth) * input_.HardwareHeight * 4, 0);
        glGenTextures(1, &input_.Handle);
        glBindTexture(GL_TEXTURE_2D, input_.Handle);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(input_.HardwareWidth),
                     static_cast<GLsizei>(input_.HardwareHeight), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     zeros.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    } else {
        glBindTexture(GL_TEXTURE_2D, input_.Handle);
    }
    // Rows of RGBA8 are always 4-byte aligned, the default unpack alignment.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE,
                    image.pixels.data());
    // Leaves texture unit binding at its default for the next plugin call.
    glBindTexture(GL_TEXTURE_2D, 0);
}

// For each instance in order: time (only if the plugin asked for it), beat (only with a tempo),
// then a cleared framebuffer and FF_PROCESS_OPENGL. The first failing process ends the frame, so
// later instances are not drawn.
bool Renderer::Process(double seconds, std::optional<float> bpm, std::string* error) {
    std::string scratch;
    if (error == nullptr) error = &scratch;
    if (!MakeOwnContextCurrent()) {
        *error = "the renderer's OpenGL context cannot be made current";
        return false;
    }
    // Sources take 0 inputs and may run without any input frame.
    if (input_.Handle == 0 && inputCount_ > 0) {
        *error = "no input frame was set";
        return false;
    }
    float barPhase = 0.0f;
    if (bpm) {
        // At 120 bpm, 1 s is 2 beats, which is 0.5 bars, so the phase is 0.5. At 90 s it is 45
        // whole bars, so the phase is 0.
        const double bars = seconds * static_cast<double>(*bpm) / 60.0 / kBeatsPerBar;
        barPhase = static_cast<float>(bars - std::floor(bars));
    }
    // Every input slot points at the same texture, so a mixer receives the frame twice.
    std::vector<ffgl::FFGLTextureStruct*> inputs(inputCount_, &input_);
    for (int i = 0; i < InstanceCount(); ++i) {
        const InstanceSlot& slot = instances_[static_cast<std::size_t>(i)];
        if (sendsTime_)
            Checked(ffgl::kSetTime, i, [&] { return plugin_.SetTime(slot.id, seconds); });
        if (bpm)
            Checked(ffgl::kSetBeatInfo, i,
                    [&] { return plugin_.SetBeat(slot.id, *bpm, barPhase); });

        // Each frame starts from a transparent, output-sized target bound as the draw framebuffer.
        glBindFramebuffer(GL_FRAMEBUFFER, slot.fbo);
        glViewport(0, 0, options_.width, options_.height);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);

        ffgl::ProcessOpenGLStruct frame;
        // Zeroes fields the host does not fill.
        std::memset(&frame, 0, sizeof(frame));
        frame.numInputTextures = inputCount_;
        frame.inputTextures = inputs.empty() ? nullptr : inputs.data();
        // Tells the plugin which framebuffer to leave bound when it returns.
        frame.HostFBO = slot.fbo;
        const std::uint32_t result =
            Checked(ffgl::kProcessOpenGL, i, [&] { return plugin_.Process(slot.id, frame); });
        if (result != ffgl::kSuccess) {
            *error = "the plugin's FF_PROCESS_OPENGL returned FF_FAIL (instance " +
                     std::to_string(i) + ")";
            return false;
        }
    }
    return true;
}

// Reads the whole output (rows bottom-up, as glReadPixels returns them) and restores the previous
// read framebuffer. RGBA8 rows meet the default pack alignment of 4.
Image Renderer::ReadFramebuffer(unsigned fbo) const {
    MakeOwnContextCurrent();
    Image image;
    image.width = options_.width;
    image.height = options_.height;
    image.premultiplied = true;
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    GLint previousRead = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glReadPixels(0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
    return image;
}

Image Renderer::ReadOutput(int instance) const {
    return ReadFramebuffer(HostFbo(instance));
}

// slot & 1 maps any integer to 0 or 1, so a frame counter of 7 uses slot 1. glReadPixels into a
// bound pack buffer with a null pointer writes at offset 0 and does not wait.
void Renderer::StartRead(int slot) {
    MakeOwnContextCurrent();
    std::vector<unsigned>& buffers = readBuffers_[slot & 1];
    const auto bytes = static_cast<GLsizeiptr>(options_.width) * options_.height * 4;
    // Allocated on first use, one buffer per instance of width * height * 4 bytes (230400 for
    // 320x180).
    if (buffers.empty()) {
        buffers.resize(instances_.size());
        glGenBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
        for (unsigned buffer : buffers) {
            glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
            glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
        }
    }
    GLint previousRead = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    for (std::size_t i = 0; i < instances_.size(); ++i) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[i]);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, instances_[i].fbo);
        glReadPixels(0, 0, options_.width, options_.height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    // Back to the defaults every plugin is entitled to find.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
}

// Mapping each buffer waits for its copy from StartRead. A failed map leaves that image all zeros.
Image Renderer::FinishRead(int slot) {
    MakeOwnContextCurrent();
    const std::vector<unsigned>& buffers = readBuffers_[slot & 1];
    std::vector<Image> images;
    for (unsigned buffer : buffers) {
        Image image;
        image.width = options_.width;
        image.height = options_.height;
        image.premultiplied = true;
        image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
        const void* data = glMapBufferRange(
            GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(image.pixels.size()), GL_MAP_READ_BIT);
        if (data != nullptr) {
            std::memcpy(image.pixels.data(), data, image.pixels.size());
            glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        }
        images.push_back(std::move(image));
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // A single instance is returned without tiling.
    if (images.size() == 1) return std::move(images.front());
    return TileHorizontally(images);
}

// Draws the input into the reference framebuffer on texture unit 0. Without a prior SetInput it
// binds texture 0 and uses a scale of 1.
void Renderer::RenderPassThrough() {
    MakeOwnContextCurrent();
    glBindFramebuffer(GL_FRAMEBUFFER, referenceFbo_);
    glViewport(0, 0, options_.width, options_.height);
    glUseProgram(passProgram_);
    glBindVertexArray(passVao_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, input_.Handle);
    glUniform1i(passInputLocation_, 0);
    // A 100-pixel-wide input padded to 128 gives 100 / 128 = 0.78125.
    const float maxU = input_.HardwareWidth > 0 ? static_cast<float>(input_.Width) /
                                                      static_cast<float>(input_.HardwareWidth)
                                                : 1.0f;
    const float maxV = input_.HardwareHeight > 0 ? static_cast<float>(input_.Height) /
                                                       static_cast<float>(input_.HardwareHeight)
                                                 : 1.0f;
    glUniform2f(passMaxUvLocation_, maxU, maxV);
    // Three vertices at (0,0), (2,0) and (0,2) form one triangle that covers the whole viewport.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Back to the defaults every plugin is entitled to find.
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindVertexArray(0);
    glUseProgram(0);
}

// Reads whatever RenderPassThrough last drew, or zeros if it has not run.
Image Renderer::ReadPassThrough() const {
    return ReadFramebuffer(referenceFbo_);
}

}  // namespace kivfx::headless
