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

    bool MakeStabiliserProgram();  // the reveal program is made on first need

    void ReleaseStabiliserProgram();
    void ReleaseRevealProgram();  // and clears its compile latch
    void ReleaseStabiliserPair();
    // The reveal pair and the texture that stands in for it; forgets that
    // either pass was live.
    void ReleaseRevealPair();

    // motionReveal: the effect lets the framework run the reveal at all.
    // Sets info.frameInput to the stabilised picture when the stabiliser ran.
    void Run(FrameInfo& info, bool motionReveal, const ffgl::ScreenQuad& quad);

    // The reveal history this frame wrote, or a texture that reads as zero
    // when the reveal did not run.
    GLuint RevealTexture();

    bool StabiliserLive() const { return stabiliserLive_; }
    bool RevealLive() const { return revealLive_; }
    const TargetPair& StabiliserPair() const { return stabiliserPair_; }
    const TargetPair& RevealPair() const { return revealPair_; }
    // The restricted route's tiles: r = 1 where the input or the history
    // held alpha in the last run; made with the pairs.
    const ffgl::RenderTarget& AlphaTiles() const { return tiles_; }

private:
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

    // Remakes the pairs when the size changed; false when the stabiliser
    // cannot run.
    bool PreparePairs(const FrameInfo& info, int& width, int& height);
    // The tiles, stencil and framebuffers of the restricted pass at the
    // pairs' size; without them the pass runs on every texel.
    void MakeRestrictTargets(int width, int height);
    void ReleaseRestrictTargets();
    // Whether this frame's stabiliser can run only near alpha, and that
    // run; its program, uniforms and textures are bound already.
    bool CanRestrict(const FrameInfo& info) const;
    void DrawRestricted(GLuint hostInput, const ffgl::ScreenQuad& quad);

    bool stabiliserLive_ = false;
    bool revealLive_ = false;
    bool revealRan_ = false;
    PassProgram<kStabN> stabiliser_;
    LazyPassProgram<kRevN> reveal_;
    TargetPair stabiliserPair_;
    // The stabiliser's texels that can hold anything: the tiles where the
    // input or the history holds alpha, marked in a stencil by tile quads.
    PassProgram<kTileN> alphaTiles_;
    PassProgram<kMarkN> tileMark_;
    ffgl::RenderTarget tiles_;
    ffgl::StencilBuffer stencil_;
    ffgl::MultiTargetFramebuffer stabiliserWrite_[2];  // each pair target with the stencil
    Options options_;
    TargetPair revealPair_;
    int width_ = 0, height_ = 0;  // of both pairs; 0 x 0 none
    ffgl::RenderTarget zero_;     // 1 x 1, cleared: the reveal when it did not run
};

}  // namespace kivfx::passes
