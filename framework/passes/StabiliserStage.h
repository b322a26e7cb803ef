// The first stage of a frame, at input resolution: the input stabiliser calms
// a keyed input's alpha, and the motion-reveal history records where the
// stabilised picture changes. The stabilised copy replaces the input for the
// rest of the frame.
#pragma once

#include <cstdint>

#include "ffgl/GLResources.h"
#include "framework/FrameInfo.h"
#include "framework/passes/Pass.h"

namespace kivfx::passes {

class StabiliserStage {
    // The passes' uniforms, first: the two passes' members below name them.
    enum StabUniform { kStabInput, kStabPrev, kStabAmin, kStabWarm, kStabN };
    enum TileUniform { kTileInput, kTilePrev, kTileTexel, kTileN };
    enum MarkUniform { kMarkTiles, kMarkSize, kMarkN };
    enum RevealUniform {
        kRevCur,
        kRevPrev,
        kRevHist,
        kRevTexel,
        kRevThr,
        kRevDecay,
        kRevWarm,
        kRevN
    };

public:
    // Which texels the stabiliser runs on: chosen by size in a frame, or
    // forced either way.
    enum class Route : std::uint8_t { kBySize, kRestricted, kFull };
    // Switches for tests and comparison tools; the defaults are the product.
    struct Options {
        // Forced, the two routes can be compared bit for bit.
        Route route = Route::kBySize;
        // The reveal program counts as missing, as after a failed compile:
        // the reveal never runs and reads as nothing moved.
        bool revealUnavailable = false;
    };
    void SetOptions(const Options& options) { options_ = options; }

    // The input stabiliser: its program (with the two of the restricted
    // route) and its pair (with the restricted route's tiles, stencil and
    // framebuffers), at the input's size.
    class Input {
    public:
        bool MakePrograms();
        void ReleasePrograms();
        // Also forgets the pairs' size and that the pass was live.
        void ReleaseTargets();

    private:
        friend class StabiliserStage;  // runs both passes at one size
        // The tiles, stencil and framebuffers of the restricted pass at the
        // pair's size; without them the pass runs on every texel.
        void MakeRestrictTargets(int width, int height);
        void ReleaseRestrictTargets();

        PassProgram<kStabN> program_;
        TargetPair pair_;
        // The stabiliser's texels that can hold anything: the tiles where
        // the input or the history holds alpha, marked in a stencil by tile
        // quads.
        PassProgram<kTileN> alphaTiles_;
        PassProgram<kMarkN> tileMark_;
        ffgl::RenderTarget tiles_;
        ffgl::StencilBuffer stencil_;
        ffgl::MultiTargetFramebuffer write_[2];  // each pair target with the stencil
        int width_ = 0, height_ = 0;             // of both pairs; 0 x 0 none
        bool live_ = false;
    };

    // The motion-reveal history: its program, made on first need, and its
    // pair, with the texture that stands in for it when it did not run.
    class Reveal {
    public:
        void ReleasePrograms();  // and clears the compile latch
        // Also forgets that the pass was live or ran.
        void ReleaseTargets();

    private:
        friend class StabiliserStage;  // runs both passes at one size
        LazyPassProgram<kRevN> program_;
        TargetPair pair_;
        ffgl::RenderTarget zero_;  // 1 x 1, cleared: the reveal when it did not run
        bool live_ = false;
        bool ran_ = false;
    };

    // What the framework's initialisation makes: the input stabiliser's
    // programs (the reveal's is made on first need). The clean-up releases
    // the two passes' programs and targets at four points, by each pass's
    // verbs; these release both.
    bool MakePrograms() { return input_.MakePrograms(); }
    void ReleasePrograms() {
        input_.ReleasePrograms();
        reveal_.ReleasePrograms();
    }
    void ReleaseTargets() {
        input_.ReleaseTargets();
        reveal_.ReleaseTargets();
    }
    Input& InputStabiliser() { return input_; }
    Reveal& RevealHistory() { return reveal_; }

    // motionReveal: the effect lets the framework run the reveal at all.
    // Sets info.frameInput to the stabilised picture when the stabiliser ran.
    void Run(FrameInfo& info, bool motionReveal, const ffgl::ScreenQuad& quad);

    // The reveal history this frame wrote, or a texture that reads as zero
    // when the reveal did not run.
    GLuint RevealTexture();

    bool StabiliserLive() const { return input_.live_; }
    bool RevealLive() const { return reveal_.live_; }
    const TargetPair& StabiliserPair() const { return input_.pair_; }
    const TargetPair& RevealPair() const { return reveal_.pair_; }
    // The restricted route's tiles: r = 1 where the input or the history
    // held alpha in the last run; made with the pairs.
    const ffgl::RenderTarget& AlphaTiles() const { return input_.tiles_; }

private:
    // Remakes the pairs when the size changed; false when the stabiliser
    // cannot run.
    bool PreparePairs(const FrameInfo& info, int& width, int& height);
    // Whether this frame's stabiliser can run only near alpha, and that
    // run; its program, uniforms and textures are bound already.
    bool CanRestrict(const FrameInfo& info) const;
    void DrawRestricted(GLuint hostInput, const ffgl::ScreenQuad& quad);

    Options options_;
    Input input_;
    Reveal reveal_;
};

}  // namespace kivfx::passes
