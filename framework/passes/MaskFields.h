// The mask field on the field grid: the mask pass reads coverage and
// luminance from the input, two blur passes soften it, and the mask
// stabiliser calms it over time into the mask pair the other passes read.
#pragma once

#include "ffgl/GLResources.h"
#include "framework/FrameInfo.h"
#include "framework/passes/Pass.h"
#include "framework/passes/QuietRegions.h"

namespace kivfx {
struct FXBaseTestAccess;
}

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
    friend struct kivfx::FXBaseTestAccess;  // tests seed and read the targets

    enum MaskUniform { kMaskInput, kMaskMaxUV, kMaskFieldTexel, kMaskMode, kMaskLumaKey, kMaskN };
    enum BlurUniform { kBlurSrc, kBlurDir, kBlurPassIndex, kBlurN };
    enum StabUniform { kStabCur, kStabPrev, kStabAmin, kStabWarm, kStabN };

    // The two blurs reach 21 texels along their axis (23 with the bilinear
    // neighbours of both passes): three 8-texel tiles.
    static constexpr int kBlurReachTiles = 3;

    bool Culling() const { return cullQuiet_ && quietBlur_.Exists() && regions_.Ready(); }
    void Blur(const ffgl::RenderTarget& source, const ffgl::MultiTargetFramebuffer& target,
              const PassProgram<kBlurN>& program, const FrameInfo& info, bool horizontal,
              const ffgl::ScreenQuad& quad) const;

    PassProgram<kMaskN> mask_;
    PassProgram<kBlurN> blur_;
    // The blur without its taps, exact beyond their reach of any coverage,
    // and what finds those texels.
    PassProgram<kBlurN> quietBlur_;
    QuietRegions regions_;
    // Tests blur every texel in full to compare.
    bool cullQuiet_ = true;
    PassProgram<kStabN> stabiliser_;
    ffgl::RenderTarget field_, scratch_;
    // The blurs' outputs with the regions' stencil (none when the regions
    // could not be made, and the blurs then run everywhere).
    ffgl::MultiTargetFramebuffer scratchWrite_, fieldWrite_;
    TargetPair pair_;
};

}  // namespace kivfx::passes
