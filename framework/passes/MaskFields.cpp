#include "framework/passes/MaskFields.h"

#include "framework/shaders/ShaderSources.h"

namespace kivfx::passes {

bool MaskFields::MakeMaskAndBlurPrograms() {
    static constexpr auto kMaskRows =
        Rows<kMaskN>({Sampler("inputTexture", 0), Uniform("maxUV"), Uniform("fieldTexel"),
                      Uniform("maskMode"), Uniform("lumaKey")});
    static constexpr auto kBlurRows =
        Rows<kBlurN>({Sampler("src", 0), Uniform("dir"), Uniform("passIndex")});
    return mask_.Make("mask", shaders::MaskPass(), kMaskRows) &&
           blur_.Make("blur", shaders::BlurPass(), kBlurRows);
}

bool MaskFields::MakeStabiliserProgram() {
    static constexpr auto kRows = Rows<kStabN>(
        {Sampler("curTex", 0), Sampler("prevTex", 1), Uniform("amin"), Uniform("warm")});
    return stabiliser_.Make("mask stabiliser", shaders::MaskStabiliser(), kRows);
}

bool MaskFields::MakeTargets(int width, int height) {
    // Every texel of all four is written before it is read, so none is
    // cleared.
    if (!field_.Create(width, height, GL_RGBA16F)) return false;
    if (!scratch_.Create(width, height, GL_RGBA16F)) return false;
    if (!pair_.targets[0].Create(width, height, GL_RGBA16F)) return false;
    if (!pair_.targets[1].Create(width, height, GL_RGBA16F)) return false;
    pair_.Restart();
    return true;
}

bool MaskFields::TargetsExist() const {
    return field_.Exists() && scratch_.Exists() && pair_.Exist();
}

void MaskFields::ReleaseMaskAndBlur() {
    mask_.Release();
    blur_.Release();
    field_.Release();
    scratch_.Release();
}

void MaskFields::ReleaseStabiliserProgram() {
    stabiliser_.Release();
}

void MaskFields::ReleasePair() {
    pair_.Release();
}

void MaskFields::Run(const FrameInfo& info, const ffgl::ScreenQuad& quad) {
    // Each pass needs the one before it: the mask field target and the blur
    // scratch are written first every frame, never carried over.
    if (!mask_.Exists() || !field_.Exists()) return;
    {
        ffgl::ScopedProgramBinding use(mask_.Id());
        glUniform2f(mask_[kMaskMaxUV], info.maxUV[0], info.maxUV[1]);
        glUniform2f(mask_[kMaskFieldTexel], info.fieldTexel[0], info.fieldTexel[1]);
        glUniform1f(mask_[kMaskMode], info.maskMode);
        glUniform1f(mask_[kMaskLumaKey], info.params.lumaKey);
        const auto input = mask_.Bind(kMaskInput, info.frameInput);
        DrawPass(field_, mask_.Id(), quad);
    }

    if (!blur_.Exists() || !scratch_.Exists()) return;
    {
        ffgl::ScopedProgramBinding use(blur_.Id());
        {
            glUniform2f(blur_[kBlurDir], info.fieldTexel[0], 0.0f);
            glUniform1f(blur_[kBlurPassIndex], 0.0f);
            const auto src = blur_.Bind(kBlurSrc, field_.Texture());
            DrawPass(scratch_, blur_.Id(), quad);
        }
        {
            glUniform2f(blur_[kBlurDir], 0.0f, info.fieldTexel[1]);
            glUniform1f(blur_[kBlurPassIndex], 1.0f);
            const auto src = blur_.Bind(kBlurSrc, scratch_.Texture());
            DrawPass(field_, blur_.Id(), quad);
        }
    }

    if (!stabiliser_.Exists() || !pair_.Exist()) return;
    {
        // With edge smoothing off the stabiliser must pass the field through:
        // amin 1 moves every channel all the way.
        const float amin = info.params.edgeSmooth > 0.001f ? info.maskSmoothing : 1.0f;
        ffgl::ScopedProgramBinding use(stabiliser_.Id());
        glUniform1f(stabiliser_[kStabAmin], amin);
        glUniform1f(stabiliser_[kStabWarm], pair_.TakeWarm());
        const auto cur = stabiliser_.Bind(kStabCur, field_.Texture());
        const auto prev = stabiliser_.Bind(kStabPrev, pair_.Current().Texture());
        DrawPass(pair_.Other(), stabiliser_.Id(), quad);
    }
    pair_.Flip();
}

}  // namespace kivfx::passes
