/*
 * Marks a stencil in three draws. The tiles program reduces the two sources to one texel per
 * kTileSize tile. The reach program widens that by reachX and reachY tiles. The mark program then
 * writes stencil 1 at full resolution. Programs and targets are made and released separately, and
 * Ready needs all three programs, both tile targets and the plain stencil. The Marked constructor
 * runs the whole sequence while its ScopedStencilTest member is held. It leaves stencil writes
 * closed, so Busy and Quiet only choose which texels the next draws reach.
 */
#include "framework/passes/QuietRegions.h"

#include <algorithm>

#include "framework/shaders/ShaderSources.h"

namespace kivfx::passes {

bool QuietRegions::MakePrograms() {
    static constexpr auto kTileRows =
        Rows<kTileN>({Sampler("firstTex", 0), Sampler("secondTex", 1), Uniform("firstChannels"),
                      Uniform("secondChannels"), Uniform("tileSize")});
    static constexpr auto kReachRows = Rows<kReachN>({Sampler("activityTex", 0), Uniform("reach")});
    static constexpr auto kMarkRows =
        Rows<kMarkN>({Sampler("reachTex", 0), Uniform("tileSize"), Uniform("margin")});
    if (tiles_.Make("activity tiles", shaders::ActivityTiles(), kTileRows) &&
        reach_.Make("activity reach", shaders::ActivityReach(), kReachRows) &&
        mark_.Make("activity stencil", shaders::ActivityStencil(), kMarkRows)) {
        return true;
    }
    // A partial set is released, so Ready never sees some programs without the others.
    ReleasePrograms();
    return false;
}

void QuietRegions::ReleasePrograms() {
    tiles_.Release();
    reach_.Release();
    mark_.Release();
}

void QuietRegions::MakeTargets(int width, int height, int margin) {
    // Rounds up so a partial tile at the edge still gets a texel: a width of 1921 gives (1921 + 7)
    // / 8 = 241 tiles.
    const int tilesX = (width + kTileSize - 1) / kTileSize;
    const int tilesY = (height + kTileSize - 1) / kTileSize;
    // A negative margin counts as 0, which means no bordered stencil.
    margin_ = std::max(margin, 0);
    if (!tileTarget_.Create(tilesX, tilesY, GL_RGBA8) ||
        !reachTarget_.Create(tilesX, tilesY, GL_RGBA8) || !stencil_.Create(width, height) ||
        (margin_ > 0 && !borderedStencil_.Create(width + 2 * margin_, height + 2 * margin_))) {
        // ReleaseTargets also resets margin_ to 0, so after a failure BorderedStencil() returns
        // nullptr.
        ReleaseTargets();
    }
}

void QuietRegions::ReleaseTargets() {
    tileTarget_.Release();
    reachTarget_.Release();
    stencil_.Release();
    borderedStencil_.Release();
    margin_ = 0;
}

bool QuietRegions::Ready() const {
    // borderedStencil_ is not checked here; BorderedStencil() guards it by margin_, which stays
    // above 0 only when that buffer was made.
    return tiles_.Exists() && reach_.Exists() && mark_.Exists() && tileTarget_.Exists() &&
           reachTarget_.Exists() && stencil_.Exists();
}

QuietRegions::Marked::Marked(const QuietRegions& r, const ffgl::MultiTargetFramebuffer& target,
                             const ffgl::MultiTargetFramebuffer* bordered, const Source& first,
                             const Source& second, int reachX, int reachY,
                             const ffgl::ScreenQuad& quad) {
    // The tile targets have no stencil; a test that always passes keeps a
    // driver from holding it against them anyway.
    glStencilFunc(GL_ALWAYS, 1, 0xFF);
    {
        ffgl::ScopedProgramBinding use(r.tiles_.Id());
        glUniform4fv(r.tiles_[kFirstChannels], 1, first.channels.data());
        glUniform4fv(r.tiles_[kSecondChannels], 1, second.channels.data());
        glUniform1i(r.tiles_[kTileSizeOf], kTileSize);
        // The bindings live to the end of the block, so the draw samples both sources on their
        // rows' units.
        const auto a = r.tiles_.Bind(kFirst, first.texture);
        const auto b = r.tiles_.Bind(kSecond, second.texture);
        DrawPass(r.tileTarget_, r.tiles_.Id(), quad);
    }
    {
        ffgl::ScopedProgramBinding use(r.reach_.Id());
        glUniform2i(r.reach_[kReach], reachX, reachY);
        // The reach draw reads the tile draw's output, so it must run after the block above.
        const auto tiles = r.reach_.Bind(kActivity, r.tileTarget_.Texture());
        DrawPass(r.reachTarget_, r.reach_.Id(), quad);
    }
    r.MarkStencil(target, 0, quad);
    // The bordered target is marked with margin_, so the mark program offsets by the border.
    if (bordered != nullptr) r.MarkStencil(*bordered, r.margin_, quad);
    // Write mask 0 and KEEP everywhere: the Busy and Quiet draws test the marks but cannot change
    // them.
    glStencilMask(0);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
}

void QuietRegions::MarkStencil(const ffgl::MultiTargetFramebuffer& target, int margin,
                               const ffgl::ScreenQuad& quad) const {
    ffgl::ScopedFramebufferBinding fbo(target.Framebuffer());
    // The write mask also limits the clear, so it must be opened before clearing the stencil to 0.
    glStencilMask(0xFF);
    const GLint zero = 0;
    glClearBufferiv(GL_STENCIL, 0, &zero);
    // Every fragment the mark program emits passes the ALWAYS test and stores 1. Texels it emits
    // nothing for keep the cleared 0.
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    ffgl::ScopedProgramBinding use(mark_.Id());
    glUniform1i(mark_[kMarkTileSize], kTileSize);
    glUniform1i(mark_[kMargin], margin);
    const auto reached = mark_.Bind(kReached, reachTarget_.Texture());
    DrawPass(target, mark_.Id(), quad);
}

void QuietRegions::Marked::Busy() const {
    // Passes where the stencil is 1, the texels within reach of a busy tile.
    glStencilFunc(GL_EQUAL, 1, 0xFF);
}

void QuietRegions::Marked::Quiet() const {
    // Passes where the stencil stayed 0. Busy and Quiet together cover every texel once.
    glStencilFunc(GL_EQUAL, 0, 0xFF);
}

}  // namespace kivfx::passes
