#include "framework/passes/MaskFields.h"

#include "framework/shaders/ShaderSources.h"

namespace kivfx::passes {

bool MaskFields::Filters::MakePrograms() {
    static constexpr auto kMaskRows =
        Rows<kMaskN>({Sampler("inputTexture", 0), Uniform("maxUV"), Uniform("fieldTexel"),
                      Uniform("maskMode"), Uniform("lumaKey")});
    static constexpr auto kBlurRows =
        Rows<kBlurN>({Sampler("src", 0), Uniform("dir"), Uniform("passIndex")});
    return mask_.Make("mask", shaders::MaskPass(), kMaskRows) &&
           blur_.Make("blur", shaders::BlurPass(), kBlurRows);
}

bool MaskFields::Filters::MakeTargets(int width, int height) {
    // Every texel of these and of the pair is written before it is read,
    // so none is cleared.
    if (!field_.Create(width, height, GL_RGBA16F)) return false;
    return scratch_.Create(width, height, GL_RGBA16F);
}

void MaskFields::Filters::ReleasePrograms() {
    mask_.Release();
    blur_.Release();
}

void MaskFields::Filters::ReleaseTargets() {
    field_.Release();
    scratch_.Release();
}

bool MaskFields::Filters::Run(const FrameInfo& info, const ffgl::ScreenQuad& quad) {
    // Each pass needs the one before it: the mask field target and the blur
    // scratch are written first every frame, never carried over.
    if (!mask_.Exists() || !field_.Exists()) return false;
    {
        ffgl::ScopedProgramBinding use(mask_.Id());
        glUniform2f(mask_[kMaskMaxUV], info.maxUV[0], info.maxUV[1]);
        glUniform2f(mask_[kMaskFieldTexel], info.fieldTexel[0], info.fieldTexel[1]);
        glUniform1f(mask_[kMaskMode], info.maskMode);
        glUniform1f(mask_[kMaskLumaKey], info.params.lumaKey);
        const auto input = mask_.Bind(kMaskInput, info.frameInput);
        DrawPass(field_, mask_.Id(), quad);
    }

    if (!blur_.Exists() || !scratch_.Exists()) return false;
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
    return true;
}

bool MaskFields::Stabiliser::MakePrograms() {
    static constexpr auto kRows = Rows<kStabN>(
        {Sampler("curTex", 0), Sampler("prevTex", 1), Uniform("amin"), Uniform("warm")});
    return program_.Make("mask stabiliser", shaders::MaskStabiliser(), kRows);
}

bool MaskFields::Stabiliser::MakeTargets(int width, int height) {
    if (!pair_.targets[0].Create(width, height, GL_RGBA16F)) return false;
    if (!pair_.targets[1].Create(width, height, GL_RGBA16F)) return false;
    pair_.Restart();
    return true;
}

void MaskFields::Stabiliser::ReleasePrograms() {
    program_.Release();
}

void MaskFields::Stabiliser::ReleaseTargets() {
    pair_.Release();
}

void MaskFields::Stabiliser::Run(const FrameInfo& info, const ffgl::RenderTarget& field,
                                 const ffgl::ScreenQuad& quad) {
    if (!program_.Exists() || !pair_.Exist()) return;
    {
        // With edge smoothing off the stabiliser must pass the field through:
        // amin 1 moves every channel all the way.
        const float amin = info.params.edgeSmooth > 0.001f ? info.maskSmoothing : 1.0f;
        ffgl::ScopedProgramBinding use(program_.Id());
        glUniform1f(program_[kStabAmin], amin);
        glUniform1f(program_[kStabWarm], pair_.TakeWarm());
        const auto cur = program_.Bind(kStabCur, field.Texture());
        const auto prev = program_.Bind(kStabPrev, pair_.Current().Texture());
        DrawPass(pair_.Other(), program_.Id(), quad);
    }
    pair_.Flip();
}

void MaskFields::Run(const FrameInfo& info, const ffgl::ScreenQuad& quad) {
    if (filters_.Run(info, quad)) stabiliser_.Run(info, filters_.Field(), quad);
}

}  // namespace kivfx::passes
