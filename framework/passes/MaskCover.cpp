/*
 * Lets the main pass shade only the tiles where the mask can be non-zero. Prepare makes three
 * programs and, for a given render size, a tile map, a colour target, a stencil and the
 * framebuffer that joins the last two. A Drawing's constructor then runs the tile pass, clears the
 * cover, marks the reached tiles in the stencil and leaves the stencil test set so that only they
 * pass. Copy, called after the Drawing ends, draws the cover's colour into the bound framebuffer.
 * Both need a Prepare that returned true.
 */
#include "framework/passes/MaskCover.h"

#include "framework/shaders/ShaderSources.h"

namespace kivfx::passes {
namespace {

// The luma key passes nothing at or below Luma_Key - 0.04 (the soft key's
// lower edge); the further 0.04 covers the rounding of a filtered 8-bit read
// (see MaskCoverTiles.glsl).
constexpr float kLumaMargin = 0.08f;

}  // namespace

bool MaskCover::Prepare(int width, int height) {
    static constexpr auto kTileRows =
        Rows<kTileN>({Sampler("inputTexture", 0), Uniform("maxUV"), Uniform("drawSize"),
                      Uniform("tileSize"), Uniform("keep"), Uniform("lumaBound")});
    static constexpr auto kMarkRows = Rows<kMarkN>({Sampler("tilesTex", 0), Uniform("tileSize")});
    static constexpr auto kCopyRows = Rows<kCopyN>({Sampler("src", 0)});
    if (!tileProgram_.Ensure("mask cover tiles", shaders::MaskCoverTiles(), kTileRows) ||
        !markProgram_.Ensure("mask cover stencil", shaders::MaskCoverStencil(), kMarkRows) ||
        !copyProgram_.Ensure("mask cover copy", shaders::CoverCopy(), kCopyRows)) {
        return false;
    }
    // A framebuffer at the same colour size is kept, so an unchanged size remakes nothing.
    if (framebuffer_.Exists() && colour_.Width() == width && colour_.Height() == height) {
        return true;
    }
    framebuffer_.Release();
    // Ceiling division, so a partial tile at the edge still gets a texel: a width of 1000 gives
    // (1000 + 15) / 16 = 63 tiles, covering 1008 pixels.
    const int tilesX = (width + kTileSize - 1) / kTileSize;
    const int tilesY = (height + kTileSize - 1) / kTileSize;
    if (tiles_.Create(tilesX, tilesY, GL_RGBA8) && colour_.Create(width, height, GL_RGBA8) &&
        stencil_.Create(width, height) && framebuffer_.Create({&colour_}, &stencil_)) {
        return true;
    }
    // Any failure drops all four, so a partly made set never passes the check above.
    ReleaseTargets();
    return false;
}

void MaskCover::ReleaseTargets() {
    // The framebuffer first: it names the others' objects.
    framebuffer_.Release();
    tiles_.Release();
    colour_.Release();
    stencil_.Release();
}

void MaskCover::ReleasePrograms() {
    tileProgram_.Release();
    markProgram_.Release();
    copyProgram_.Release();
}

// Members are built in order, so the cover's framebuffer and viewport are bound before the body
// runs; their destructors bring back the host's state.
MaskCover::Drawing::Drawing(const MaskCover& c, const Source& source, const ffgl::ScreenQuad& quad)
    : fbo_(c.framebuffer_.Framebuffer()), viewport_(0, 0, c.colour_.Width(), c.colour_.Height()) {
    // The tile target has no stencil; a test that always passes keeps a
    // driver from holding it against it anyway.
    glStencilFunc(GL_ALWAYS, 1, 0xFF);
    {
        const PassProgram<kTileN>& tiles = c.tileProgram_.program;
        ffgl::ScopedProgramBinding use(tiles.Id());
        glUniform2f(tiles[kMaxUV], source.maxUV[0], source.maxUV[1]);
        glUniform2i(tiles[kDrawSize], c.colour_.Width(), c.colour_.Height());
        glUniform1i(tiles[kTileSizeOf], kTileSize);
        glUniform1i(tiles[kKeep], static_cast<GLint>(source.keep));
        // With Luma_Key 0.5 the bound is 0.42.
        glUniform1f(tiles[kLumaBound], source.lumaKey - kLumaMargin);
        const auto input = tiles.Bind(kInput, source.input);
        DrawPass(c.tiles_, tiles.Id(), quad);
    }
    // The clears reach the cover's colour and stencil: transparent black, then stencil 0.
    const GLfloat transparent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glClearBufferfv(GL_COLOR, 0, transparent);
    // A stencil clear honours the write mask, so writes are opened first.
    glStencilMask(0xFF);
    const GLint zero = 0;
    glClearBufferiv(GL_STENCIL, 0, &zero);
    // With the function still ALWAYS with reference 1, every mark fragment that is kept writes 1
    // into the stencil.
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    {
        const PassProgram<kMarkN>& mark = c.markProgram_.program;
        ffgl::ScopedProgramBinding use(mark.Id());
        glUniform1i(mark[kMarkTileSize], kTileSize);
        const auto reached = mark.Bind(kTiles, c.tiles_.Texture());
        quad.Draw();
    }
    // Writes are closed so the main pass cannot change the marks, and only pixels marked 1 are
    // drawn.
    glStencilMask(0);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glStencilFunc(GL_EQUAL, 1, 0xFF);
}

void MaskCover::Copy(const ffgl::ScreenQuad& quad) const {
    const PassProgram<kCopyN>& copy = copyProgram_.program;
    ffgl::ScopedProgramBinding use(copy.Id());
    const auto src = copy.Bind(kSrc, colour_.Texture());
    quad.Draw();
}

}  // namespace kivfx::passes
