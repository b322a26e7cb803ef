// The analysis passes on the field grid: mask, blur, mask stabiliser, motion,
// body physics and the inertia low-pass.
#include <algorithm>

#include "framework/FXBase.h"
#include "framework/passes/PassSupport.h"

namespace kivfx {
using passes::Flipped;
using passes::SetSampler;
using passes::TakeWarm;

void FXBase::RunMaskPasses(const FrameInfo& info) {
    // Each pass needs the one before it: the mask field target and the blur
    // scratch are written first every frame, never carried over.
    if (!maskProgram_.Exists() || !maskFieldTarget_.Exists()) return;
    {
        ffgl::ScopedProgramBinding use(maskProgram_.Id());
        SetSampler(maskProgram_, "inputTexture", 0);
        glUniform2f(maskProgram_.Uniform("maxUV"), info.maxUV[0], info.maxUV[1]);
        glUniform2f(maskProgram_.Uniform("fieldTexel"), info.fieldTexel[0], info.fieldTexel[1]);
        glUniform1f(maskProgram_.Uniform("maskMode"), info.maskMode);
        glUniform1f(maskProgram_.Uniform("lumaKey"), info.lumaKey);
        ffgl::ScopedTextureBinding input(0, info.frameInput);
        DrawPass(maskFieldTarget_, maskProgram_);
    }

    if (!blurProgram_.Exists() || !blurScratchTarget_.Exists()) return;
    {
        ffgl::ScopedProgramBinding use(blurProgram_.Id());
        SetSampler(blurProgram_, "src", 0);
        const GLint dir = blurProgram_.Uniform("dir");
        const GLint passIndex = blurProgram_.Uniform("passIndex");
        {
            glUniform2f(dir, info.fieldTexel[0], 0.0f);
            glUniform1f(passIndex, 0.0f);
            ffgl::ScopedTextureBinding src(0, maskFieldTarget_.Texture());
            DrawPass(blurScratchTarget_, blurProgram_);
        }
        {
            glUniform2f(dir, 0.0f, info.fieldTexel[1]);
            glUniform1f(passIndex, 1.0f);
            ffgl::ScopedTextureBinding src(0, blurScratchTarget_.Texture());
            DrawPass(maskFieldTarget_, blurProgram_);
        }
    }

    if (!maskStabiliserProgram_.Exists() || !maskPair_.Exist()) return;
    {
        // With edge smoothing off the stabiliser must pass the field through:
        // amin 1 moves every channel all the way.
        const float edgeSmooth = ParamOr("Edge_Smooth", 0.8f);
        const float amin = edgeSmooth > 0.001f ? info.maskSmoothing : 1.0f;
        ffgl::ScopedProgramBinding use(maskStabiliserProgram_.Id());
        SetSampler(maskStabiliserProgram_, "curTex", 0);
        SetSampler(maskStabiliserProgram_, "prevTex", 1);
        glUniform1f(maskStabiliserProgram_.Uniform("amin"), amin);
        glUniform1f(maskStabiliserProgram_.Uniform("warm"), TakeWarm(maskWarmup_));
        ffgl::ScopedTextureBinding cur(0, maskFieldTarget_.Texture());
        ffgl::ScopedTextureBinding prev(1, maskPair_.Current(maskIndex_).Texture());
        DrawPass(maskPair_.Other(maskIndex_), maskStabiliserProgram_);
    }
    maskIndex_ = Flipped(maskIndex_);
}

void FXBase::RunMotionPass(const FrameInfo& info) {
    if (!motionProgram_.Exists() || !motionPair_.Exist()) return;
    // Runs before this frame's interval is known, so the retention uses the
    // previous frame's interval.
    const float sens = ParamOr("Motion_Sens", 0.5f);
    const float decay =
        PerFrameRetention(std::clamp(ParamOr("Motion_Decay", 0.9f), 0.0f, 0.999f), frameInterval_);
    {
        ffgl::ScopedProgramBinding use(motionProgram_.Id());
        SetSampler(motionProgram_, "inputTexture", 0);
        SetSampler(motionProgram_, "prevTex", 1);
        glUniform2f(motionProgram_.Uniform("maxUV"), info.maxUV[0], info.maxUV[1]);
        glUniform2f(motionProgram_.Uniform("fieldTexel"), info.fieldTexel[0], info.fieldTexel[1]);
        glUniform1f(motionProgram_.Uniform("sens"), sens);
        glUniform1f(motionProgram_.Uniform("decay"), decay);
        glUniform1f(motionProgram_.Uniform("warm"), TakeWarm(motionWarmup_));
        ffgl::ScopedTextureBinding input(0, info.frameInput);
        ffgl::ScopedTextureBinding prev(1, motionPair_.Current(motionIndex_).Texture());
        DrawPass(motionPair_.Other(motionIndex_), motionProgram_);
    }
    motionIndex_ = Flipped(motionIndex_);
}

void FXBase::RunPhysicsPasses(const FrameInfo& info) {
    if (!physicsProgram_.Exists() || !bodyPair_.Exist() || !springPair_.Exist() ||
        !maskPair_.Exist()) {
        return;
    }
    {
        ffgl::ScopedProgramBinding use(physicsProgram_.Id());
        SetSampler(physicsProgram_, "fieldTex", 0);
        SetSampler(physicsProgram_, "physTex", 1);
        SetSampler(physicsProgram_, "physVTex", 2);
        glUniform2f(physicsProgram_.Uniform("fieldTexel"), info.fieldTexel[0], info.fieldTexel[1]);
        glUniform1f(physicsProgram_.Uniform("dt"), frameInterval_);
        glUniform1f(physicsProgram_.Uniform("warm"), TakeWarm(physicsWarmup_));
        glUniform1f(physicsProgram_.Uniform("inertia"), info.inertia);
        const GLint stage = physicsProgram_.Uniform("stage");
        ffgl::ScopedTextureBinding field(0, maskPair_.Current(maskIndex_).Texture());
        ffgl::ScopedTextureBinding body(1, bodyPair_.Current(physicsIndex_).Texture());
        ffgl::ScopedTextureBinding spring(2, springPair_.Current(physicsIndex_).Texture());
        // Both runs read the same current targets, so both halves of the
        // state step from the same previous frame.
        glUniform1f(stage, 0.0f);
        DrawPass(springPair_.Other(physicsIndex_), physicsProgram_);
        glUniform1f(stage, 1.0f);
        DrawPass(bodyPair_.Other(physicsIndex_), physicsProgram_);
    }
    physicsIndex_ = Flipped(physicsIndex_);

    // Only big frames filter the displacement here; smaller ones filter it
    // per pixel in the main pass, which is cheaper there.
    if (!genericInertia_ || !info.big || !(info.inertia > 0.0f) || !inertiaTarget_.Exists() ||
        !inertiaProgram_.Exists()) {
        return;
    }
    const float aspYX = static_cast<float>(info.hostViewport[3]) /
                        static_cast<float>(std::max(1, info.hostViewport[2]));
    ffgl::ScopedProgramBinding use(inertiaProgram_.Id());
    SetSampler(inertiaProgram_, "physTex", 0);
    glUniform1f(inertiaProgram_.Uniform("aspYX"), aspYX);
    ffgl::ScopedTextureBinding body(0, bodyPair_.Current(physicsIndex_).Texture());
    DrawPass(inertiaTarget_, inertiaProgram_);
}

}  // namespace kivfx
