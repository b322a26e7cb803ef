// The mask field on the field grid: the mask pass reads coverage and
// luminance from the input, two blur passes soften it, and the mask
// stabiliser calms it over time into the mask pair the other passes read.
#pragma once

#include "ffgl/GLResources.h"
#include "framework/FrameInfo.h"
#include "framework/passes/Pass.h"
#include "framework/passes/QuietRegions.h"

namespace kivfx::passes {

class MaskFields : public FieldGridUnit {
public:
    // The mask pass and its two blurs, on two single targets that every
    // frame writes before it reads them.
    class Filters {
    public:
        bool MakePrograms();
        bool MakeTargets(int width, int height);
        bool TargetsExist() const;
        void ReleasePrograms();
        void ReleaseTargets();

        // True when the field was written and blurred.
        bool Run(const FrameInfo& info, const ffgl::ScreenQuad& quad);

        const ffgl::RenderTarget& Field() const { return field_; }
        const ffgl::RenderTarget& Scratch() const { return scratch_; }
        // Off (tests): both blurs on every texel, quiet or not.
        void SetCullQuiet(bool on) { cullQuiet_ = on; }

    private:
        enum MaskUniform {
            kMaskInput,
            kMaskMaxUV,
            kMaskFieldTexel,
            kMaskMode,
            kMaskLumaKey,
            kMaskN
        };
        enum BlurUniform { kBlurSrc, kBlurDir, kBlurPassIndex, kBlurN };

        // The two blurs reach 21 texels along their axis (23 with the
        // bilinear neighbours of both passes): three 8-texel tiles.
        static constexpr int kBlurReachTiles = 3;

        bool Culling() const { return cullQuiet_ && quietBlur_.Exists() && regions_.Ready(); }
        void Blur(const ffgl::RenderTarget& source, const ffgl::MultiTargetFramebuffer& target,
                  const PassProgram<kBlurN>& program, const FrameInfo& info, bool horizontal,
                  const ffgl::ScreenQuad& quad) const;

        PassProgram<kMaskN> mask_;
        PassProgram<kBlurN> blur_;
        // The blur without its taps, exact beyond their reach of any
        // coverage, and what finds those texels.
        PassProgram<kBlurN> quietBlur_;
        QuietRegions regions_;
        bool cullQuiet_ = true;
        ffgl::RenderTarget field_, scratch_;
        // The blurs' outputs with the regions' stencil (none when the
        // regions could not be made, and the blurs then run everywhere).
        ffgl::MultiTargetFramebuffer scratchWrite_, fieldWrite_;
    };

    // The mask stabiliser and the pair it writes.
    class Stabiliser {
    public:
        bool MakePrograms();
        bool MakeTargets(int width, int height);
        bool TargetsExist() const { return pair_.Exist(); }
        void ReleasePrograms();
        void ReleaseTargets();

        // Calms this frame's blurred field into the pair.
        void Run(const FrameInfo& info, const ffgl::RenderTarget& field,
                 const ffgl::ScreenQuad& quad);

        const TargetPair& Pair() const { return pair_; }

    private:
        enum StabUniform { kStabCur, kStabPrev, kStabAmin, kStabWarm, kStabN };

        PassProgram<kStabN> program_;
        TargetPair pair_;
    };

    // The framework's initialisation makes the two groups' programs at two
    // points, and its clean-up releases them at three: each group has the
    // verbs. These make or release both.
    bool MakePrograms() { return filters_.MakePrograms() && stabiliser_.MakePrograms(); }
    // Field-grid targets: mask field and blur scratch, then the pair.
    bool MakeTargets(int width, int height) override {
        return filters_.MakeTargets(width, height) && stabiliser_.MakeTargets(width, height);
    }
    bool TargetsExist() const override {
        return filters_.TargetsExist() && stabiliser_.TargetsExist();
    }
    void ReleasePrograms() {
        filters_.ReleasePrograms();
        stabiliser_.ReleasePrograms();
    }
    void ReleaseTargets() {
        filters_.ReleaseTargets();
        stabiliser_.ReleaseTargets();
    }
    // Switches for tests, which hold the blurs' shortcut to the plain way.
    struct Options {
        // Off: both blurs on every texel, quiet or not.
        bool cullQuiet = true;
    };
    void SetOptions(const Options& options) { filters_.SetCullQuiet(options.cullQuiet); }
    Filters& FilterPasses() { return filters_; }
    Stabiliser& StabiliserPass() { return stabiliser_; }

    void Run(const FrameInfo& info, const ffgl::ScreenQuad& quad);

    // The stabilised mask field of the last run.
    const ffgl::RenderTarget& Field() const { return stabiliser_.Pair().Current(); }
    const TargetPair& Pair() const { return stabiliser_.Pair(); }
    const ffgl::RenderTarget& FieldTarget() const { return filters_.Field(); }
    const ffgl::RenderTarget& BlurScratch() const { return filters_.Scratch(); }

private:
    Filters filters_;
    Stabiliser stabiliser_;
};

}  // namespace kivfx::passes
