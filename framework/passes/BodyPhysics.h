// The body physics field on the field grid: the body velocity from optical
// flow on the mask field and an inertial spring driven by it (body pair and
// spring pair, stepped together), plus the once-per-frame low-pass of the
// spring's displacement that big frames use instead of per-pixel taps. A
// pre-pass writes the signal's differences once per texel for the optical
// flow's window to read.
#pragma once

#include "ffgl/GLResources.h"
#include "framework/FrameInfo.h"
#include "framework/passes/Pass.h"
#include "framework/passes/QuietRegions.h"

namespace kivfx::passes {

class BodyPhysics : public FieldGridUnit {
public:
    // The once-per-frame low-pass of the spring's displacement, for an
    // effect with the generic inertia: its program and its target. Off, it
    // makes nothing and needs nothing.
    class LowPass {
    public:
        bool MakePrograms();
        bool MakeTargets(int width, int height);
        bool TargetsExist() const { return !on_ || target_.Exists(); }
        void ReleasePrograms();
        void ReleaseTargets();

    private:
        friend class BodyPhysics;  // sets it on and runs it after the step
        enum InertiaUniform { kInertiaPhys, kAspYX, kInertiaN };

        bool on_ = false;
        PassProgram<kInertiaN> program_;
        ffgl::RenderTarget target_;
    };

    // Switches for tests and comparison tools, which hold the physics'
    // shortcuts to the plain way they replace. The defaults are the product.
    struct Options {
        // Off: the full physics on every texel, quiet or not.
        bool cullQuiet = true;
        // The optical-flow window on the signal itself, as it was before
        // the pre-pass; its program is made on first need.
        bool directWindow = false;
    };
    void SetOptions(const Options& options) { options_ = options; }

    // The generic inertia: the effect reads neither the body velocity nor
    // the inertia itself, and the low-pass serves its big frames.
    void SetGenericInertia(bool on) { lowPass_.on_ = on; }
    bool GenericInertia() const { return lowPass_.on_; }

    // The physics programs. The low-pass's program is made and released by
    // its own verbs (InertiaLowPass()): the framework makes it last and
    // releases it after the targets.
    bool MakePrograms();
    // Body and spring pairs cleared (the body starts at rest), the low-pass
    // target, the framebuffers that write both pairs at once, and the
    // pre-pass's target.
    bool MakeTargets(int width, int height) override;
    bool TargetsExist() const override;
    void ReleasePrograms();
    // Both pairs' framebuffers, both pairs, the pre-pass's target and the
    // low-pass target.
    void ReleaseTargets();
    LowPass& InertiaLowPass() { return lowPass_; }

    // Needs this frame's stabilised mask field.
    void Run(const FrameInfo& info, const ffgl::RenderTarget& maskField,
             const ffgl::ScreenQuad& quad);

    const ffgl::RenderTarget& BodyField() const { return body_.Current(); }
    const ffgl::RenderTarget& SpringField() const { return spring_.Current(); }
    const ffgl::RenderTarget& InertiaField() const { return lowPass_.target_; }
    const TargetPair& BodyPair() const { return body_; }
    const TargetPair& SpringPair() const { return spring_; }
    // The body pair's count is the physics count: both pairs step together.
    std::int32_t Warmup() const { return body_.warmup; }
    // The quiet regions' tiles: r = 1 where the last run found signal for
    // the optical-flow window.
    const ffgl::RenderTarget& QuietTiles() const { return regions_.Tiles(); }

private:
    enum PhysUniform {
        kField,
        kPhys,
        kPhysV,
        kGradient,
        kGradientMap,
        kFieldTexel,
        kDt,
        kWarm,
        kInertia,
        kPhysN
    };
    enum GradientUniform { kGradField, kGradPhysV, kGradTexel, kGradDt, kGradMargin, kGradN };

    // The window's taps reach three texels past the grid's edge, where the
    // signal is read clamped to the edge; the pre-pass writes that far
    // around the grid, so that its values there are the window's own too.
    static constexpr int kGradientMargin = 3;

    bool Culling() const { return options_.cullQuiet && quiet_.Exists() && regions_.Ready(); }
    void Step(int out, const PassProgram<kPhysN>& program, float warm, const FrameInfo& info,
              const ffgl::RenderTarget& maskField, const ffgl::ScreenQuad& quad);
    // The pre-pass into gradients_, where the stencil lets it draw.
    void Differences(const FrameInfo& info, const ffgl::RenderTarget& maskField,
                     const ffgl::ScreenQuad& quad);

    PassProgram<kPhysN> physics_;
    PassProgram<kGradN> gradient_;
    // The physics without the optical-flow window, exact where the window
    // sees only zeros (quiet texels), and what finds them.
    PassProgram<kPhysN> quiet_;
    QuietRegions regions_;
    LowPass lowPass_;
    Options options_;
    LazyPassProgram<kPhysN> direct_;  // the direct window's
    // No run before the first targets: a count of 0 until they are made.
    TargetPair body_{{}, 0, 0};
    TargetPair spring_{{}, 0, 0};
    // write_[k] draws into spring_.targets[k] and body_.targets[k]: one run
    // steps both halves of the state. Both pairs flip together, so their
    // indices are always equal.
    ffgl::MultiTargetFramebuffer write_[2];
    // The pre-pass's output with kGradientMargin texels around the grid, rg
    // the signal's differences (per uv) and b its change (per second). Full
    // floats: in half floats the window's rounding moved the strands on up
    // to 0.016 % of the output's pixels by more than 8/255 on the demo,
    // against 0.005 % in full floats. Its framebuffer carries the quiet
    // regions' bordered stencil.
    ffgl::RenderTarget gradients_;
    ffgl::MultiTargetFramebuffer gradientWrite_;
};

}  // namespace kivfx::passes
