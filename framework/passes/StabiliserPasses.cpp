// The first stage of a frame: the input stabiliser and the motion-reveal
// history, both at input resolution.
#include <algorithm>

#include "framework/FXBase.h"
#include "framework/passes/PassSupport.h"
#include "framework/shaders/ShaderSources.h"

namespace kivfx {
using passes::Flipped;
using passes::SetSampler;
using passes::TakeWarm;

namespace {

// Both targets at w x h, RGBA8, cleared; on failure neither is left.
bool CreateClearedPair(TargetPair& pair, int width, int height) {
    for (auto& target : pair.targets) {
        if (!target.Create(width, height, GL_RGBA8)) {
            pair.Release();
            return false;
        }
        target.Clear();
    }
    return true;
}

}  // namespace

void FXBase::RunStabiliserStage(FrameInfo& info) {
    const bool revealOn =
        motionReveal_ && ParamOr("Motion_Mode", 0.0f) > 0.5f && ParamOr("Motion", 1.0f) > 0.001f;
    // A missing Scope counts as "Person".
    const bool stabiliserOn =
        revealOn || (ParamOr("Scope", 1.0f) >= 0.5f && ParamOr("Edge_Smooth", 0.8f) > 0.001f);
    if (!stabiliserOn) {
        stabiliserLive_ = false;
        revealLive_ = false;
        return;
    }
    // Switching a pass on gives it two cold frames: its history is stale.
    if (!stabiliserLive_) {
        stabiliserWarmup_ = 2;
        revealWarmup_ = 2;
    }
    if (revealOn && !revealLive_) revealWarmup_ = 2;
    stabiliserLive_ = true;
    revealLive_ = revealOn;

    // The pairs span the whole allocated input texture, so later passes keep
    // sampling them with the input's maxUV. A scaled frame needs no more
    // detail than it draws.
    int width = std::max(1, info.hardwareWidth);
    int height = std::max(1, info.hardwareHeight);
    if (info.renderScale < 0.999f) {
        width = std::min(width, info.renderWidth);
        height = std::min(height, info.renderHeight);
    }
    if (width != stabiliserWidth_ || height != stabiliserHeight_ || !stabiliserPair_.Exist()) {
        revealPair_.Release();
        stabiliserWidth_ = stabiliserHeight_ = 0;
        stabiliserWarmup_ = 2;
        revealWarmup_ = 2;
        if (!CreateClearedPair(stabiliserPair_, width, height)) return;
        stabiliserWidth_ = width;
        stabiliserHeight_ = height;
    }
    if (!stabiliserProgram_.Exists()) return;

    bool revealReady = false;
    if (revealOn && EnsureProgram(revealProgram_, shaders::RevealPass(), revealLatch_)) {
        revealReady = revealPair_.Exist();
        if (!revealReady) {
            revealWarmup_ = 2;
            revealReady = CreateClearedPair(revealPair_, width, height);
        }
    }

    {
        ffgl::ScopedProgramBinding use(stabiliserProgram_.Id());
        SetSampler(stabiliserProgram_, "inputTexture", 0);
        SetSampler(stabiliserProgram_, "prevTex", 1);
        // The mask smoothing constant as is: with Edge_Smooth at 0 it is
        // already 1, so the stabiliser then passes the input through.
        glUniform1f(stabiliserProgram_.Uniform("amin"), info.maskSmoothing);
        glUniform1f(stabiliserProgram_.Uniform("warm"), TakeWarm(stabiliserWarmup_));
        ffgl::ScopedTextureBinding input(0, info.hostInput);
        ffgl::ScopedTextureBinding prev(1, stabiliserPair_.Current(stabiliserIndex_).Texture());
        DrawPass(stabiliserPair_.Other(stabiliserIndex_), stabiliserProgram_);
    }
    stabiliserIndex_ = Flipped(stabiliserIndex_);
    info.frameInput = stabiliserPair_.Current(stabiliserIndex_).Texture();

    if (!revealReady) return;
    // The reveal compares two stabilised frames, so it stays cold until the
    // stabiliser is warm as well (its count was lowered just above).
    const bool warm = revealWarmup_ <= 0 && stabiliserWarmup_ <= 0;
    if (revealWarmup_ > 0) --revealWarmup_;
    const float sens = ParamOr("Motion_Sens", 0.6f);
    // Runs before this frame's interval is known: previous frame's interval.
    const float decay =
        PerFrameRetention(std::clamp(ParamOr("Motion_Decay", 0.92f), 0.0f, 0.999f), frameInterval_);
    {
        ffgl::ScopedProgramBinding use(revealProgram_.Id());
        SetSampler(revealProgram_, "curTex", 0);
        SetSampler(revealProgram_, "prevTex", 1);
        SetSampler(revealProgram_, "histTex", 2);
        glUniform2f(revealProgram_.Uniform("texel"), 1.0f / static_cast<float>(width),
                    1.0f / static_cast<float>(height));
        glUniform1f(revealProgram_.Uniform("thr"), 0.14f - 0.11f * sens);
        glUniform1f(revealProgram_.Uniform("decay"), decay);
        glUniform1f(revealProgram_.Uniform("warm"), warm ? 1.0f : 0.0f);
        ffgl::ScopedTextureBinding cur(0, stabiliserPair_.Current(stabiliserIndex_).Texture());
        ffgl::ScopedTextureBinding prev(1, stabiliserPair_.Other(stabiliserIndex_).Texture());
        ffgl::ScopedTextureBinding hist(2, revealPair_.Current(revealIndex_).Texture());
        DrawPass(revealPair_.Other(revealIndex_), revealProgram_);
    }
    revealIndex_ = Flipped(revealIndex_);
}

}  // namespace kivfx
