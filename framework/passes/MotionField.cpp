/*
 * Keeps the motion trail in a pair of field-grid targets. When the unit is off, making programs
 * and targets does nothing and reports success. Each Run reads the input and the current target,
 * draws into the other and flips the pair, so Field returns this frame's trail. After Rest, the
 * next Run clears both targets and restarts the pair before drawing.
 */
#include "framework/passes/MotionField.h"

#include <algorithm>

#include "framework/FrameMath.h"
#include "framework/shaders/ShaderSources.h"

namespace kivfx::passes {

bool MotionField::MakePrograms() {
    // Off counts as success, so initialisation goes on with nothing made.
    if (!on_) return true;
    static constexpr auto kRows =
        Rows<kN>({Sampler("inputTexture", 0), Sampler("prevTex", 1), Uniform("maxUV"),
                  Uniform("fieldTexel"), Uniform("sens"), Uniform("decay"), Uniform("warm")});
    return program_.Make("motion", shaders::MotionPass(), kRows);
}

bool MotionField::MakeTargets(int width, int height) {
    if (!on_) return true;
    if (!pair_.targets[0].Create(width, height, GL_RGBA16F)) return false;
    if (!pair_.targets[1].Create(width, height, GL_RGBA16F)) return false;
    pair_.targets[0].Clear();
    pair_.targets[1].Clear();
    pair_.Restart();
    return true;
}

void MotionField::ReleasePrograms() {
    program_.Release();
}

void MotionField::ReleaseTargets() {
    pair_.Release();
}

void MotionField::Run(const FrameInfo& info, const ffgl::ScreenQuad& quad) {
    if (!program_.Exists() || !pair_.Exist()) return;
    // A stale history is dropped here, not in Rest, so the clears happen only once a run needs
    // them.
    if (resting_) {
        pair_.targets[0].Clear();
        pair_.targets[1].Clear();
        pair_.Restart();
        resting_ = false;
    }
    // Runs before this frame's interval is known, so the retention uses the
    // previous frame's interval.
    const float sens = info.params.motionSens.value_or(0.5f);
    // The clamp keeps the decay below 1: a Motion_Decay of 1.2 becomes 0.999.
    const float decay = PerFrameRetention(
        std::clamp(info.params.motionDecay.value_or(0.9f), 0.0f, 0.999f), info.lastInterval);
    {
        ffgl::ScopedProgramBinding use(program_.Id());
        glUniform2f(program_[kMaxUV], info.maxUV[0], info.maxUV[1]);
        glUniform2f(program_[kFieldTexel], info.fieldTexel[0], info.fieldTexel[1]);
        glUniform1f(program_[kSens], sens);
        glUniform1f(program_[kDecay], decay);
        glUniform1f(program_[kWarm], pair_.TakeWarm());
        const auto input = program_.Bind(kInput, info.frameInput);
        const auto prev = program_.Bind(kPrev, pair_.Current().Texture());
        // Reads Current and writes Other, so the flip below makes this frame's trail current.
        DrawPass(pair_.Other(), program_.Id(), quad);
    }
    pair_.Flip();
}

}  // namespace kivfx::passes
