// The mask field on the field grid: the mask pass reads coverage and
// luminance from the input, two blur passes soften it, and the mask
// stabiliser calms it over time into the mask pair the other passes read.
#pragma once

#include "ffgl/GLResources.h"
#include "framework/FrameInfo.h"
#include "framework/passes/Pass.h"

namespace kivfx::passes {

class MaskFields {
public:
    // The programs are made in two steps: the framework's initialisation
    // compiles the mask and blur programs first and the stabiliser later.
    bool MakeMaskAndBlurPrograms();
    bool MakeStabiliserProgram();
    // Field-grid targets: mask field and blur scratch, then the pair.
    bool MakeTargets(int width, int height);
    bool TargetsExist() const;

    void ReleaseMaskAndBlur();  // programs and the two single targets
    void ReleaseStabiliserProgram();
    void ReleasePair();

    void Run(const FrameInfo& info, const ffgl::ScreenQuad& quad);

    // The stabilised mask field of the last run.
    const ffgl::RenderTarget& Field() const { return pair_.Current(); }
    const TargetPair& Pair() const { return pair_; }
    const ffgl::RenderTarget& FieldTarget() const { return field_; }
    const ffgl::RenderTarget& BlurScratch() const { return scratch_; }

private:
    enum MaskUniform { kMaskInput, kMaskMaxUV, kMaskFieldTexel, kMaskMode, kMaskLumaKey, kMaskN };
    enum BlurUniform { kBlurSrc, kBlurDir, kBlurPassIndex, kBlurN };
    enum StabUniform { kStabCur, kStabPrev, kStabAmin, kStabWarm, kStabN };

    PassProgram<kMaskN> mask_;
    PassProgram<kBlurN> blur_;
    PassProgram<kStabN> stabiliser_;
    ffgl::RenderTarget field_, scratch_;
    TargetPair pair_;
};

}  // namespace kivfx::passes
