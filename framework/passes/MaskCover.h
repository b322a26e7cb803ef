// Drawing the main pass only where it can show. An effect whose output is
// transparent black wherever its mask is 0 needs its program only on the
// pixels where the mask can be non-zero; on llvmpipe every pixel drawn runs
// the whole program whatever it computes, and a discard comes too late, but
// a block of fragments that fails the stencil test is not shaded at all.
//
// MaskCover finds the tiles of the picture where the input can make the mask
// non-zero, marks them in a stencil, and gives the main pass a render-size
// target with that stencil, cleared to transparent black. The pass draws its
// usual full-screen quad there, so every pixel it shades gets the same
// interpolated position and the same result as in a direct draw, and the
// target is then copied texel for texel into the main target. The tiles are
// 16 pixels square: a 2x2 fragment quad, whose derivatives the effect uses,
// never straddles a tile's edge.
#pragma once

#include "ffgl/GLResources.h"
#include "framework/passes/Pass.h"

namespace kivfx::passes {

class MaskCover {
public:
    static constexpr int kTileSize = 16;

    // What of the input can make a pixel non-zero.
    enum class Keep : int {
        kAlpha = 0,     // the mask is the input's alpha
        kLuma = 1,      // the mask is a luma key of the input
        kAnything = 2,  // any channel of the input (the motion reveal mixes the input in)
    };
    struct Source {
        GLuint input;  // the frame input texture
        float maxUV[2];
        Keep keep;
        float lumaKey;
    };

    // The programs (compiled on first need, a failure latched) and the
    // targets at the size of the main pass (made when the size changes).
    // False when any is missing: the main pass then draws in full.
    bool Prepare(int width, int height);
    void ReleasePrograms();  // and clears their latches
    void ReleaseTargets();

    // For as long as it lives: the cover's framebuffer and viewport are
    // bound, the colour is transparent black, and draws reach only the
    // tiles where the source can make the mask non-zero. The host's
    // framebuffer, viewport and stencil state come back when it ends.
    class Drawing {
    public:
        Drawing(const MaskCover& cover, const Source& source, const ffgl::ScreenQuad& quad);
        ~Drawing() = default;
        Drawing(const Drawing&) = delete;
        Drawing& operator=(const Drawing&) = delete;

    private:
        void ReleaseTargets();
        ffgl::ScopedFramebufferBinding fbo_;
        ffgl::ScopedViewport viewport_;
        ffgl::ScopedStencilTest stencil_;
    };

    // Copies the cover into the current framebuffer, whose viewport must be
    // (0, 0, width, height) of Prepare.
    void Copy(const ffgl::ScreenQuad& quad) const;

    // One texel per tile, r = 1 where the last Drawing found the mask could
    // be non-zero.
    const ffgl::RenderTarget& Tiles() const { return tiles_; }
    const ffgl::RenderTarget& Colour() const { return colour_; }

private:
    enum TileUniform { kInput, kMaxUV, kDrawSize, kTileSizeOf, kKeep, kLumaBound, kTileN };
    enum MarkUniform { kTiles, kMarkTileSize, kMarkN };
    enum CopyUniform { kSrc, kCopyN };

    LazyPassProgram<kTileN> tileProgram_;
    LazyPassProgram<kMarkN> markProgram_;
    LazyPassProgram<kCopyN> copyProgram_;
    ffgl::RenderTarget tiles_;
    ffgl::RenderTarget colour_;
    ffgl::StencilBuffer stencil_;
    ffgl::MultiTargetFramebuffer framebuffer_;
};

}  // namespace kivfx::passes
