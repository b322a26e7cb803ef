#include "framework/passes/StabiliserStage.h"

#include <algorithm>

#include "framework/FrameMath.h"
#include "framework/shaders/ShaderSources.h"

namespace kivfx::passes {
namespace {

// Both pairs are histories that move by a fraction of the gap each frame,
// and a step below what the storage resolves rounds back, so the history
// sticks. In 8 bits a reveal trail at decay 0.99 holds near 50/255 for good
// and a smoothed alpha stays up to 4 levels off the input's at 60 fps (19 at
// 240 fps). Half floats let the trail fade to nothing (it falls by a share of
// itself, which they resolve at every level) and leave the alpha about one
// level short at 60 fps on drivers that round toward zero. Full floats would
// close that last level, but on llvmpipe their allocations grew the process
// by 14 MiB over a soak whose input size changes every few frames, so both
// pairs stay half floats.
constexpr GLenum kStabiliserFormat = GL_RGBA16F;
constexpr GLenum kRevealFormat = GL_RGBA16F;

// Both targets at w x h, cleared; on failure neither is left.
bool CreateClearedPair(TargetPair& pair, int width, int height, GLenum format) {
    for (auto& target : pair.targets) {
        if (!target.Create(width, height, format)) {
            pair.Release();
            return false;
        }
        target.Clear();
    }
    return true;
}

}  // namespace

bool StabiliserStage::MakeStabiliserProgram() {
    static constexpr auto kRows = Rows<kStabN>(
        {Sampler("inputTexture", 0), Sampler("prevTex", 1), Uniform("amin"), Uniform("warm")});
    return stabiliser_.Make("input stabiliser", shaders::InputStabiliser(), kRows);
}

void StabiliserStage::ReleaseStabiliserProgram() {
    stabiliser_.Release();
}

void StabiliserStage::ReleaseRevealProgram() {
    reveal_.Release();
}

void StabiliserStage::ReleaseStabiliserPair() {
    stabiliserPair_.Release();
    width_ = height_ = 0;
}

void StabiliserStage::ReleaseRevealPair() {
    revealPair_.Release();
    zero_.Release();
    stabiliserLive_ = false;
    revealLive_ = false;
    revealRan_ = false;
}

GLuint StabiliserStage::RevealTexture() {
    if (revealRan_) return revealPair_.Current().Texture();
    // Sampling no history must read as "nothing moved", never as whatever
    // texture the host left on the unit.
    if (!zero_.Exists() && zero_.Create(1, 1, GL_RGBA8)) zero_.Clear();
    return zero_.Texture();
}

bool StabiliserStage::PreparePairs(const FrameInfo& info, int& width, int& height) {
    // The pairs span the whole allocated input texture, so later passes keep
    // sampling them with the input's maxUV. A scaled frame needs no more
    // detail than it draws.
    width = std::max(1, info.hardwareWidth);
    height = std::max(1, info.hardwareHeight);
    if (info.renderScale < 0.999f) {
        width = std::min(width, info.renderWidth);
        height = std::min(height, info.renderHeight);
    }
    if (width != width_ || height != height_ || !stabiliserPair_.Exist()) {
        revealPair_.Release();
        width_ = height_ = 0;
        stabiliserPair_.Restart();
        revealPair_.Restart();
        if (!CreateClearedPair(stabiliserPair_, width, height, kStabiliserFormat)) return false;
        width_ = width;
        height_ = height;
    }
    return stabiliser_.Exists();
}

void StabiliserStage::Run(FrameInfo& info, bool motionReveal, const ffgl::ScreenQuad& quad) {
    revealRan_ = false;
    const FrameParams& p = info.params;
    const bool revealOn = motionReveal && p.motionMode > 0.5f && p.motion > 0.001f;
    const bool stabiliserOn = revealOn || (!p.FullFrame() && p.edgeSmooth > 0.001f);
    if (!stabiliserOn) {
        stabiliserLive_ = false;
        revealLive_ = false;
        return;
    }
    // Switching a pass on gives it two cold frames: its history is stale.
    if (!stabiliserLive_) {
        stabiliserPair_.Restart();
        revealPair_.Restart();
    }
    if (revealOn && !revealLive_) revealPair_.Restart();
    stabiliserLive_ = true;
    revealLive_ = revealOn;

    int width = 0, height = 0;
    if (!PreparePairs(info, width, height)) return;

    static constexpr auto kRevealRows =
        Rows<kRevN>({Sampler("curTex", 0), Sampler("prevTex", 1), Sampler("histTex", 2),
                     Uniform("texel"), Uniform("thr"), Uniform("decay"), Uniform("warm")});
    bool revealReady = false;
    if (revealOn && reveal_.Ensure("reveal", shaders::RevealPass(), kRevealRows)) {
        revealReady = revealPair_.Exist();
        if (!revealReady) {
            revealPair_.Restart();
            revealReady = CreateClearedPair(revealPair_, width, height, kRevealFormat);
        }
    }

    {
        ffgl::ScopedProgramBinding use(stabiliser_.Id());
        // The mask smoothing constant as is: with Edge_Smooth at 0 it is
        // already 1, so the stabiliser then passes the input through.
        glUniform1f(stabiliser_[kStabAmin], info.maskSmoothing);
        glUniform1f(stabiliser_[kStabWarm], stabiliserPair_.TakeWarm());
        const auto input = stabiliser_.Bind(kStabInput, info.hostInput);
        const auto prev = stabiliser_.Bind(kStabPrev, stabiliserPair_.Current().Texture());
        DrawPass(stabiliserPair_.Other(), stabiliser_.Id(), quad);
    }
    stabiliserPair_.Flip();
    info.frameInput = stabiliserPair_.Current().Texture();

    if (!revealReady) return;
    // The reveal compares two stabilised frames, so it stays cold until the
    // stabiliser is warm as well (its count was lowered just above).
    const bool warm = revealPair_.warmup <= 0 && stabiliserPair_.warmup <= 0;
    if (revealPair_.warmup > 0) --revealPair_.warmup;
    const float sens = p.motionSens.value_or(0.6f);
    // Runs before this frame's interval is known: previous frame's interval.
    const float decay = PerFrameRetention(std::clamp(p.motionDecay.value_or(0.92f), 0.0f, 0.999f),
                                          info.lastInterval);
    {
        const auto& program = reveal_.program;
        ffgl::ScopedProgramBinding use(program.Id());
        glUniform2f(program[kRevTexel], 1.0f / static_cast<float>(width),
                    1.0f / static_cast<float>(height));
        glUniform1f(program[kRevThr], 0.14f - 0.11f * sens);
        glUniform1f(program[kRevDecay], decay);
        glUniform1f(program[kRevWarm], warm ? 1.0f : 0.0f);
        const auto cur = program.Bind(kRevCur, stabiliserPair_.Current().Texture());
        const auto prev = program.Bind(kRevPrev, stabiliserPair_.Other().Texture());
        const auto hist = program.Bind(kRevHist, revealPair_.Current().Texture());
        DrawPass(revealPair_.Other(), program.Id(), quad);
    }
    revealPair_.Flip();
    revealRan_ = true;
}

}  // namespace kivfx::passes
