// Drives FFGL instances like a VJ host: a padded input texture, a host
// framebuffer per instance, time and beat before every frame, and a check of
// the GL state around every plugMain call. Also draws the host's own
// pass-through of the input, the reference a benchmark compares against.
//
// Everything runs in the GL context that is current when the renderer is
// created; every method makes that context current again if another one is
// (the destructor restores the caller's context afterwards).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ffgl/Protocol.h"
#include "headless/EglContext.h"
#include "headless/Image.h"
#include "headless/PluginLoader.h"

namespace kivfx::headless {

struct RendererOptions {
    int width = 320;  // the viewport announced to the plugin = output size
    int height = 180;
    int instances = 1;
    // Capture and compare the GL state around each plugMain call. Costs a few
    // hundred glGet calls per plugMain call; benchmarks turn it off.
    bool checkState = true;
};

// Rounds a texture side up the way hosts allocate: a multiple of 64, so the
// plugin always sees HardwareWidth > Width unless the size is already aligned.
int PaddedSize(int size);

class Renderer {
public:
    // Needs a current GL context. Instantiates `options.instances` instances
    // (FF_INSTANTIATE_GL with the viewport, then host info). Null with
    // *error when the plugin refuses or the options are invalid.
    static std::unique_ptr<Renderer> Create(const PluginLibrary& plugin,
                                            const RendererOptions& options, std::string* error);
    ~Renderer();  // deinstantiates every instance and frees every GL object
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    int Width() const { return options_.width; }
    int Height() const { return options_.height; }
    int InstanceCount() const { return static_cast<int>(instances_.size()); }
    ffgl::FFInstanceID Instance(int index) const {
        return instances_[static_cast<std::size_t>(index)].id;
    }
    unsigned HostFbo(int index) const { return instances_[static_cast<std::size_t>(index)].fbo; }
    const ffgl::FFGLTextureStruct& InputTexture() const { return input_; }
    const PluginLibrary& Plugin() const { return plugin_; }

    // FF_SET_PARAMETER in the parameter's own units, on one instance or on
    // all (instance < 0). False with *error when the plugin answers FF_FAIL.
    bool SetParameter(int instance, std::uint32_t index, float value, std::string* error);

    // Uploads a frame (straight or premultiplied; sent premultiplied) into
    // the lower-left Width x Height of the padded input texture. The padding
    // stays transparent black.
    void SetInput(const Image& input);

    // One host frame on every instance: FF_SET_TIME, FF_SET_BEATINFO when a
    // tempo is given (four beats a bar, phase from the time), then
    // FF_PROCESS_OPENGL with that instance's framebuffer bound and the
    // viewport set. False with *error when any call fails.
    bool Process(double seconds, std::optional<float> bpm, std::string* error);

    // The last output of an instance (glReadPixels), premultiplied.
    Image ReadOutput(int instance) const;

    // The read-back in two halves, so that waiting for it overlaps the next
    // frame's drawing: StartRead copies every instance's output into pixel
    // buffers of `slot` (0 or 1) without waiting for them; FinishRead(slot)
    // takes the copies, the instances side by side (as TileHorizontally),
    // premultiplied.
    void StartRead(int slot);
    Image FinishRead(int slot);

    // The host's reference path: the input drawn unchanged with the host's
    // own shader into a framebuffer of the output size.
    void RenderPassThrough();
    Image ReadPassThrough() const;

    // Every difference the state check saw, and every GL error left pending
    // by a plugMain call: "after FF_PROCESS_OPENGL (17) on instance 0:
    // viewport: expected ..., got ...". Empty when the plugin behaved.
    const std::vector<std::string>& Deviations() const { return deviations_; }
    void ClearDeviations() { deviations_.clear(); }

private:
    struct InstanceSlot {
        ffgl::FFInstanceID id = nullptr;
        unsigned fbo = 0;
        unsigned colour = 0;
    };

    Renderer(const PluginLibrary& plugin, const RendererOptions& options);
    bool MakeOwnContextCurrent() const;
    // Runs one plugMain call with the state check around it.
    template <typename CallFunction>
    auto Checked(std::uint32_t code, int instance, CallFunction call);
    bool CreateTarget(unsigned* fbo, unsigned* colour, std::string* error);
    bool CreatePassThroughProgram(std::string* error);
    Image ReadFramebuffer(unsigned fbo) const;

    const PluginLibrary& plugin_;
    RendererOptions options_;
    ContextBinding context_;  // the context everything lives in
    std::vector<InstanceSlot> instances_;
    ffgl::FFGLTextureStruct input_{};
    unsigned referenceFbo_ = 0, referenceColour_ = 0;
    unsigned passProgram_ = 0, passVao_ = 0;
    int passMaxUvLocation_ = -1, passInputLocation_ = -1;
    std::vector<std::string> deviations_;
    std::vector<unsigned> readBuffers_[2];  // per slot, one per instance
    bool sendsTime_ = true;                 // the plugin's FF_CAP_SET_TIME answer
    std::uint32_t inputCount_ = 1;          // textures passed per process call
};

}  // namespace kivfx::headless
