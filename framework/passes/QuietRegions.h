// Skipping the empty part of the field grid. A pass whose reads around a
// texel see only zeros there computes a value it can know without them (the
// optical flow's sums are exactly zero). QuietRegions finds
// the tiles of the grid that hold anything, marks the texels within reach of
// them in a stencil, and lets the pass draw its full program on the marked
// texels and a quiet variant, built without the reads, on the rest.
//
// On llvmpipe the stencil test runs before the fragment shader and a block
// of fragments that all fail it is not shaded, so the full program costs
// only where there is signal; a GPU gains the same way from early stencil.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "ffgl/GLResources.h"
#include "framework/passes/Pass.h"

namespace kivfx::passes {

class QuietRegions {
public:
    static constexpr int kTileSize = 8;

    // A texture the pass reads, and which of its channels count (1) or not
    // (0).
    struct Source {
        GLuint texture;
        std::array<float, 4> channels;
    };

    bool MakePrograms();
    void ReleasePrograms();
    // A pass's variant for quiet texels (its text with the `define` line)
    // and these programs, or neither: skipping quiet texels is only a
    // saving, and without them the pass runs everywhere.
    template <std::size_t N>
    void MakeQuietVariant(PassProgram<N>& quiet, std::string_view pass, std::string_view text,
                          std::string_view define, const UniformRows<N>& rows) {
        if (!quiet.Make(pass, AfterVersionLine(text, define), rows) || !MakePrograms()) {
            quiet.Release();
        }
    }
    // The tile targets and the stencil for a grid of this size, and a
    // second stencil with `margin` texels more on every side for a pass
    // that writes beyond the grid's edge (none for 0); any may fail, which
    // leaves the unit not ready and the pass running in full.
    void MakeTargets(int width, int height, int margin = 0);
    void ReleaseTargets();

    bool Ready() const;
    // The stencil a pass's framebuffers must carry, or nullptr when the
    // unit is not ready.
    const ffgl::StencilBuffer* Stencil() const { return Ready() ? &stencil_ : nullptr; }
    // The same for targets with the margin around the grid.
    const ffgl::StencilBuffer* BorderedStencil() const {
        return Ready() && margin_ > 0 ? &borderedStencil_ : nullptr;
    }

    // The stencil a Mark leaves, for as long as the object lives: the host's
    // stencil and depth state come back when it goes. The pass draws Busy()
    // (its full program) and Quiet() (the variant without the reads), one
    // draw each, and between them they write every texel.
    class Marked {
    public:
        Marked(const Marked&) = delete;
        Marked& operator=(const Marked&) = delete;
        ~Marked() = default;

        // The next draws reach the texels within reach of signal.
        void Busy() const;
        // The next draws reach the rest.
        void Quiet() const;

    private:
        friend class QuietRegions;
        Marked(const QuietRegions& regions, const ffgl::MultiTargetFramebuffer& target,
               const ffgl::MultiTargetFramebuffer* bordered, const Source& first,
               const Source& second, int reachX, int reachY, const ffgl::ScreenQuad& quad);
        ffgl::ScopedStencilTest stencil_;
    };

    // With target carrying Stencil(): stencil 1 at every texel within reach
    // (in tiles, per axis) of a tile where either source holds anything but
    // +0 in a counted channel (a NaN and -0 included), 0 elsewhere. The
    // colour the mark leaves in the target is undefined: the pass must write
    // every texel afterwards, which Busy() and Quiet() between them do. A
    // bordered target, carrying BorderedStencil(), is marked the same way,
    // its margin as the grid's nearest edge texel.
    [[nodiscard]] Marked Mark(const ffgl::MultiTargetFramebuffer& target, const Source& first,
                              const Source& second, int reachX, int reachY,
                              const ffgl::ScreenQuad& quad,
                              const ffgl::MultiTargetFramebuffer* bordered = nullptr) const {
        return {*this, target, bordered, first, second, reachX, reachY, quad};
    }

    // One texel per tile, r = 1 where the last Mark found signal.
    const ffgl::RenderTarget& Tiles() const { return tileTarget_; }

private:
    enum TileUniform { kFirst, kSecond, kFirstChannels, kSecondChannels, kTileSizeOf, kTileN };
    enum ReachUniform { kActivity, kReach, kReachN };
    enum MarkUniform { kReached, kMarkTileSize, kMargin, kMarkN };

    // Stencil 1 in the target where the reach target says so.
    void MarkStencil(const ffgl::MultiTargetFramebuffer& target, int margin,
                     const ffgl::ScreenQuad& quad) const;

    PassProgram<kTileN> tiles_;
    PassProgram<kReachN> reach_;
    PassProgram<kMarkN> mark_;
    // Both at tile resolution: the active tiles, and those within reach.
    ffgl::RenderTarget tileTarget_;
    ffgl::RenderTarget reachTarget_;
    ffgl::StencilBuffer stencil_;
    ffgl::StencilBuffer borderedStencil_;
    int margin_ = 0;
};

}  // namespace kivfx::passes
