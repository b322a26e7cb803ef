// The framework every KivFX effect derives from: it appends the framework's
// parameters, assembles the effect program, owns the analysis passes and their
// targets, and runs the frame.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ffgl/GLResources.h"
#include "ffgl/Plugin.h"
#include "framework/FrameMath.h"
#include "framework/SharedTargets.h"
#include "framework/diagnostics/PassTimers.h"

namespace kivfx {

// Two equal targets and the index of the current one: a pass reads the
// current target, writes the other, then flips. A temporal pair runs cold
// (warm = 0) for its first two runs after (re)allocation.
struct TargetPair {
    ffgl::RenderTarget targets[2];

    ffgl::RenderTarget& Current(std::int32_t index) { return targets[index & 1]; }
    ffgl::RenderTarget& Other(std::int32_t index) { return targets[(index + 1) & 1]; }
    bool Exist() const { return targets[0].Exists() && targets[1].Exists(); }
    void Release() {
        targets[0].Release();
        targets[1].Release();
    }
};

// The per-frame values every pass works from, worked out at the start of the
// frame and not kept.
struct FrameInfo {
    GLuint hostInput = 0;
    int inputWidth = 0, inputHeight = 0;
    int hardwareWidth = 0, hardwareHeight = 0;
    float maxUV[2] = {1.0f, 1.0f};
    int fieldWidth = 0, fieldHeight = 0;
    float fieldTexel[2] = {0.0f, 0.0f};
    GLint hostViewport[4] = {0, 0, 0, 0};
    float renderScale = 1.0f;
    int renderWidth = 0, renderHeight = 0;
    bool scaled = false;
    bool big = false;  // render width x height above 4,000,000
    // The texture later passes bind as inputTexture: the stabiliser's newest
    // target when it ran this frame, else the host's input.
    GLuint frameInput = 0;
    float maskSmoothing = 1.0f;  // from the previous frame's interval
    float maskMode = 0.0f, lumaKey = 0.12f;
    float inertia = 1.0f;
};

class FXBase : public ffgl::Plugin {
public:
    FXBase();
    ~FXBase() override;

    // Appends the framework parameters after the effect's own, sets the
    // framework flags and hands the assembled program text to the layer.
    // Called once by the effect's constructor after it has added its own
    // parameters.
    void Configure(std::string_view fragmentCode, int make3D, int preferredMaterial,
                   int defaultMask);

    bool PrepareFieldTargets(int width, int height);
    bool AcquireSharedTarget(SharedTargetSlot& slot, int width, int height);
    void ReleaseSharedTarget(SharedTargetSlot& slot);

    // Read-only views for tests and diagnostics.
    std::int32_t PreferredMaterial() const { return preferredMaterial_; }
    bool MotionReveal() const { return motionReveal_; }
    bool MotionFieldOn() const { return motionFieldOn_; }
    bool GenericInertia() const { return genericInertia_; }
    int FieldGridWidth() const { return fieldGridWidth_; }
    int FieldGridHeight() const { return fieldGridHeight_; }
    float FrameInterval() const { return frameInterval_; }
    float BarCounter() const { return barClock_.counter; }
    const SharedTargetSlot& ScaledTargetSlot() const { return scaledTarget_; }

protected:
    std::uint32_t InitGL(const ffgl::FFGLViewportStruct& viewport) override;
    std::uint32_t Render(const ffgl::ProcessOpenGLStruct& frame) override;
    std::uint32_t DeInitGL() override;

    virtual void BeforeDraw() {}
    virtual void AfterDraw() {}
    virtual void AfterFields() {}

    // Parameter value by exact name, or the fallback when there is none.
    float ParamOr(std::string_view name, float fallback) const;

private:
    // Frame stages, in the order the frame runs them.
    bool ReadFrame(const ffgl::ProcessOpenGLStruct& frame, FrameInfo& info);
    void RunStabiliserStage(FrameInfo& info);
    void RunMaskPasses(const FrameInfo& info);
    void RunMotionPass(const FrameInfo& info);
    void UpdateFrameInterval();
    void RunPhysicsPasses(const FrameInfo& info);
    void DrawMainPass(const FrameInfo& info);
    void DrawPass(const ffgl::RenderTarget& target, const ffgl::Program& program) const;
    bool EnsureProgram(ffgl::Program& program, std::string_view fragmentText, bool& latch);

    // Tests look at the members directly.
    friend struct FXBaseTestAccess;

    // Members, in the framework's declaration order.
    std::int32_t preferredMaterial_ = 0;
    bool motionFieldOn_ = false;
    bool stabiliserLive_ = false;
    bool revealLive_ = false;
    ffgl::Program upscaleProgram_;
    SharedTargetSlot scaledTarget_;
    int scaledTargetWidth_ = 0, scaledTargetHeight_ = 0;
    PassTimerState timers_;
    bool motionReveal_ = false;
    ffgl::Program motionProgram_;
    TargetPair motionPair_;
    std::int32_t motionIndex_ = 0;
    std::int32_t motionWarmup_ = 0;
    ffgl::Program physicsProgram_;
    TargetPair bodyPair_;
    ffgl::RenderTarget inertiaTarget_;
    ffgl::Program inertiaProgram_;
    bool genericInertia_ = false;
    TargetPair springPair_;
    std::int32_t physicsIndex_ = 0;
    std::int32_t physicsWarmup_ = 0;
    double lastHostTime_ = -1.0;  // negative: none
    bool debrisLatch_ = false, revealLatch_ = false, upscaleLatch_ = false;
    ffgl::Program debrisSimProgram_, debrisDrawProgram_, atlasProgram_;
    SharedTargetSlot debrisTarget_;
    ffgl::RenderTarget debrisTargets_[10];
    int debrisTargetWidth_ = 0, debrisTargetHeight_ = 0;
    float frameInterval_ = 1.0f / 60.0f;
    std::uint32_t debrisFrameCounter_ = 0;
    ffgl::Program stabiliserProgram_, maskStabiliserProgram_;
    TargetPair stabiliserPair_, maskPair_;
    std::int32_t stabiliserIndex_ = 0, maskIndex_ = 0;
    int stabiliserWidth_ = 0, stabiliserHeight_ = 0;
    std::int32_t stabiliserWarmup_ = 2, maskWarmup_ = 2;
    ffgl::Program revealProgram_;
    TargetPair revealPair_;
    std::int32_t revealIndex_ = 0;
    std::int32_t revealWarmup_ = 2;
    ffgl::Program maskProgram_, blurProgram_;
    ffgl::RenderTarget maskFieldTarget_, blurScratchTarget_;
    BarClock barClock_;  // bar counter and bar phase of the last frame
    int fieldGridWidth_ = 0, fieldGridHeight_ = 0;
};

}  // namespace kivfx
