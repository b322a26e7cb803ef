#include "framework/passes/StabiliserStage.h"

#include <algorithm>

#include "framework/FrameMath.h"
#include "framework/shaders/ShaderSources.h"

namespace kivfx::passes {
namespace {

// Both pairs are histories that move by a fraction of the gap each frame,
// and a step below what the storage resolves rounds back, so the history
// sticks. In 8 bits a reveal trail at decay 0.99 holds near 50/255 for good
// and a smoothed alpha stays up to 4 levels off the input's at 60 fps (19 at
// 240 fps). Half floats let the trail fade to nothing (it falls by a share of
// itself, which they resolve at every level) and leave the alpha about one
// level short at 60 fps on drivers that round toward zero. Full floats would
// close that last level, but on llvmpipe their allocations grew the process
// by 14 MiB over a soak whose input size changes every few frames, so both
// pairs stay half floats.
constexpr GLenum kStabiliserFormat = GL_RGBA16F;
constexpr GLenum kRevealFormat = GL_RGBA16F;
// The side of the tiles AlphaTiles reads, in texels.
constexpr int kAlphaTile = 8;
// Below this many texels the tiles, the stencil and its marking cost more
// than the texels they spare: on llvmpipe with the demo (about 15 % of the
// tiles holding alpha), side by side, the restricted stage took about 1.2x
// the full one at 640x360, the same at 1280x720 and 0.87x at 1920x1080.
constexpr long kRestrictFromTexels = 1000000;

// Both targets at w x h, cleared; on failure neither is left.
bool CreateClearedPair(TargetPair& pair, int width, int height, GLenum format) {
    for (auto& target : pair.targets) {
        if (!target.Create(width, height, format)) {
            pair.Release();
            return false;
        }
        target.Clear();
    }
    return true;
}

// Stencil 1 on the one-texel ring at the border of the framebuffer's w x h,
// with the stencil write mask open. A border texel can sample the opposite
// border: the host's wrap mode may repeat, and the interpolated uv may sit a
// rounding step off the texel centre, which gives that texel a bilinear
// weight just above zero. The tile points' margin does not wrap round, so the
// ring always runs the full pass.
void MarkBorder(GLuint framebuffer, int width, int height) {
    ffgl::ScopedFramebufferBinding bind(framebuffer);
    const ffgl::ScopedScissorTest scissor;
    const GLint one = 1;
    const GLint strips[4][4] = {
        {0, 0, width, 1}, {0, height - 1, width, 1}, {0, 0, 1, height}, {width - 1, 0, 1, height}};
    for (const auto& strip : strips) {
        glScissor(strip[0], strip[1], strip[2], strip[3]);
        glClearBufferiv(GL_STENCIL, 0, &one);
    }
}

// The size of level 0 of a 2D texture, which may not be what a host says.
void TextureSize(GLuint texture, GLint& width, GLint& height) {
    const ffgl::ScopedTextureBinding bind(0, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
}

}  // namespace

bool StabiliserStage::Input::MakePrograms() {
    static constexpr auto kRows = Rows<kStabN>(
        {Sampler("inputTexture", 0), Sampler("prevTex", 1), Uniform("amin"), Uniform("warm")});
    if (!program_.Make("input stabiliser", shaders::InputStabiliser(), kRows)) return false;
    // Skipping the texels without alpha only saves time: without these
    // programs the pass runs on every texel.
    static constexpr auto kTileRows =
        Rows<kTileN>({Sampler("inputTexture", 0), Sampler("prevTex", 1), Uniform("texel")});
    static constexpr auto kMarkRows = Rows<kMarkN>({Sampler("tilesTex", 0), Uniform("targetSize")});
    if (!alphaTiles_.Make("alpha tiles", shaders::AlphaTiles(), kTileRows) ||
        !tileMark_.Make("alpha tile mark", shaders::AlphaTileMark(), kMarkRows,
                        shaders::AlphaTileMarkVertex())) {
        alphaTiles_.Release();
        tileMark_.Release();
    }
    return true;
}

void StabiliserStage::Input::ReleasePrograms() {
    program_.Release();
    alphaTiles_.Release();
    tileMark_.Release();
}

void StabiliserStage::Input::MakeRestrictTargets(int width, int height) {
    ReleaseRestrictTargets();
    if (!alphaTiles_.Exists() || !tileMark_.Exists()) return;
    const int tilesX = (width + kAlphaTile - 1) / kAlphaTile;
    const int tilesY = (height + kAlphaTile - 1) / kAlphaTile;
    if (!tiles_.Create(tilesX, tilesY, GL_RGBA8) || !stencil_.Create(width, height) ||
        !write_[0].Create({&pair_.targets[0]}, &stencil_) ||
        !write_[1].Create({&pair_.targets[1]}, &stencil_)) {
        ReleaseRestrictTargets();
    }
}

void StabiliserStage::Input::ReleaseRestrictTargets() {
    // The framebuffers first: they draw into the pair and the stencil.
    write_[0].Release();
    write_[1].Release();
    stencil_.Release();
    tiles_.Release();
}

void StabiliserStage::Input::ReleaseTargets() {
    ReleaseRestrictTargets();
    pair_.Release();
    width_ = height_ = 0;
    live_ = false;
}

void StabiliserStage::Reveal::ReleasePrograms() {
    program_.Release();
}

void StabiliserStage::Reveal::ReleaseTargets() {
    pair_.Release();
    zero_.Release();
    live_ = false;
    ran_ = false;
}

GLuint StabiliserStage::RevealTexture() {
    if (reveal_.ran_) return reveal_.pair_.Current().Texture();
    // Sampling no history must read as "nothing moved", never as whatever
    // texture the host left on the unit.
    if (!reveal_.zero_.Exists() && reveal_.zero_.Create(1, 1, GL_RGBA8)) reveal_.zero_.Clear();
    return reveal_.zero_.Texture();
}

bool StabiliserStage::PreparePairs(const FrameInfo& info, int& width, int& height) {
    // The pairs span the whole allocated input texture, so later passes keep
    // sampling them with the input's maxUV. A scaled frame needs no more
    // detail than it draws.
    width = std::max(1, info.hardwareWidth);
    height = std::max(1, info.hardwareHeight);
    if (info.renderScale < 0.999f) {
        width = std::min(width, info.renderWidth);
        height = std::min(height, info.renderHeight);
    }
    if (width != input_.width_ || height != input_.height_ || !input_.pair_.Exist()) {
        reveal_.pair_.Release();
        input_.width_ = input_.height_ = 0;
        input_.pair_.Restart();
        reveal_.pair_.Restart();
        input_.ReleaseRestrictTargets();
        if (!CreateClearedPair(input_.pair_, width, height, kStabiliserFormat)) return false;
        input_.width_ = width;
        input_.height_ = height;
        input_.MakeRestrictTargets(width, height);
    }
    return input_.program_.Exists();
}

bool StabiliserStage::CanRestrict(const FrameInfo& info) const {
    if (options_.route == Route::kFull || !input_.write_[0].Exists() ||
        !input_.write_[1].Exists()) {
        return false;
    }
    if (options_.route == Route::kBySize &&
        static_cast<long>(input_.width_) * static_cast<long>(input_.height_) <
            kRestrictFromTexels) {
        return false;
    }
    // A pair texel must read the input texel of its own place (and, through
    // filtering, its neighbours, which the tile points' margin covers): the pair
    // has the input texture's very size. A scaled frame's smaller pair
    // averages several input texels, and a host may report a size its
    // texture does not have.
    if (input_.width_ != info.hardwareWidth || input_.height_ != info.hardwareHeight) return false;
    GLint width = 0, height = 0;
    TextureSize(info.hostInput, width, height);
    return width == input_.width_ && height == input_.height_;
}

void StabiliserStage::DrawRestricted(GLuint hostInput, const ffgl::ScreenQuad& quad) {
    ffgl::RenderTarget& out = input_.pair_.Other();
    const ffgl::MultiTargetFramebuffer& target = input_.write_[(input_.pair_.index + 1) & 1];
    // Where neither the input's alpha nor the history's is anything but +0
    // at a texel and its bilinear neighbours, the stabiliser's own sums give
    // exactly +0 in every channel (the colour is taken only under alpha):
    // those texels are cleared, not drawn.
    out.Clear();
    {
        ffgl::ScopedProgramBinding use(input_.alphaTiles_.Id());
        glUniform2f(input_.alphaTiles_[kTileTexel], 1.0f / static_cast<float>(input_.width_),
                    1.0f / static_cast<float>(input_.height_));
        const auto input = input_.alphaTiles_.Bind(kTileInput, hostInput);
        const auto prev = input_.alphaTiles_.Bind(kTilePrev, input_.pair_.Current().Texture());
        DrawPass(input_.tiles_, input_.alphaTiles_.Id(), quad);
    }
    ffgl::ScopedStencilTest stencil;
    {
        ffgl::ScopedFramebufferBinding fbo(target.Framebuffer());
        ffgl::ScopedViewport viewport(0, 0, input_.width_, input_.height_);
        glStencilMask(0xFF);
        // Depth and stencil together: a stencil-only clear of the packed
        // buffer has to keep the depth bits. Nothing uses the depth.
        glClearBufferfi(GL_DEPTH_STENCIL, 0, 1.0f, 0);
        glStencilFunc(GL_ALWAYS, 1, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        // The points' size comes from the vertex stage.
        const GLboolean pointSizeOn = glIsEnabled(GL_PROGRAM_POINT_SIZE);
        glEnable(GL_PROGRAM_POINT_SIZE);
        ffgl::ScopedProgramBinding use(input_.tileMark_.Id());
        glUniform2f(input_.tileMark_[kMarkSize], static_cast<float>(input_.width_),
                    static_cast<float>(input_.height_));
        const auto tiles = input_.tileMark_.Bind(kMarkTiles, input_.tiles_.Texture());
        // The quad's vertex array stands in for one without attributes,
        // which the core profile does not draw from.
        GLint previousVao = 0;
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousVao);
        glBindVertexArray(quad.VertexArray());
        glDrawArrays(GL_POINTS, 0, input_.tiles_.Width() * input_.tiles_.Height());
        glBindVertexArray(static_cast<GLuint>(previousVao));
        if (pointSizeOn == GL_FALSE) glDisable(GL_PROGRAM_POINT_SIZE);
    }
    MarkBorder(target.Framebuffer(), input_.width_, input_.height_);
    glStencilMask(0);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glStencilFunc(GL_EQUAL, 1, 0xFF);
    DrawPass(target, input_.program_.Id(), quad);
}

void StabiliserStage::Run(FrameInfo& info, bool motionReveal, const ffgl::ScreenQuad& quad) {
    reveal_.ran_ = false;
    const FrameParams& p = info.params;
    const bool revealOn = motionReveal && p.motionMode > 0.5f && p.motion > 0.001f;
    const bool stabiliserOn = revealOn || (!p.FullFrame() && p.edgeSmooth > 0.001f);
    if (!stabiliserOn) {
        input_.live_ = false;
        reveal_.live_ = false;
        return;
    }
    // Switching a pass on gives it two cold frames: its history is stale.
    if (!input_.live_) {
        input_.pair_.Restart();
        reveal_.pair_.Restart();
    }
    if (revealOn && !reveal_.live_) reveal_.pair_.Restart();
    input_.live_ = true;
    reveal_.live_ = revealOn;

    int width = 0, height = 0;
    if (!PreparePairs(info, width, height)) return;

    static constexpr auto kRevealRows =
        Rows<kRevN>({Sampler("curTex", 0), Sampler("prevTex", 1), Sampler("histTex", 2),
                     Uniform("texel"), Uniform("thr"), Uniform("decay"), Uniform("warm")});
    bool revealReady = false;
    if (revealOn && !options_.revealUnavailable &&
        reveal_.program_.Ensure("reveal", shaders::RevealPass(), kRevealRows)) {
        revealReady = reveal_.pair_.Exist();
        if (!revealReady) {
            reveal_.pair_.Restart();
            revealReady = CreateClearedPair(reveal_.pair_, width, height, kRevealFormat);
        }
    }

    {
        ffgl::ScopedProgramBinding use(input_.program_.Id());
        // The mask smoothing constant as is: with Edge_Smooth at 0 it is
        // already 1, so the stabiliser then passes the input through.
        glUniform1f(input_.program_[kStabAmin], info.maskSmoothing);
        glUniform1f(input_.program_[kStabWarm], input_.pair_.TakeWarm());
        const auto input = input_.program_.Bind(kStabInput, info.hostInput);
        const auto prev = input_.program_.Bind(kStabPrev, input_.pair_.Current().Texture());
        if (CanRestrict(info)) {
            DrawRestricted(info.hostInput, quad);
        } else {
            DrawPass(input_.pair_.Other(), input_.program_.Id(), quad);
        }
    }
    input_.pair_.Flip();
    info.frameInput = input_.pair_.Current().Texture();

    if (!revealReady) return;
    // The reveal compares two stabilised frames, so it stays cold until the
    // stabiliser is warm as well (its count was lowered just above).
    const bool warm = reveal_.pair_.warmup <= 0 && input_.pair_.warmup <= 0;
    if (reveal_.pair_.warmup > 0) --reveal_.pair_.warmup;
    const float sens = p.motionSens.value_or(0.6f);
    // Runs before this frame's interval is known: previous frame's interval.
    const float decay = PerFrameRetention(std::clamp(p.motionDecay.value_or(0.92f), 0.0f, 0.999f),
                                          info.lastInterval);
    {
        const auto& program = reveal_.program_.program;
        ffgl::ScopedProgramBinding use(program.Id());
        glUniform2f(program[kRevTexel], 1.0f / static_cast<float>(width),
                    1.0f / static_cast<float>(height));
        glUniform1f(program[kRevThr], 0.14f - 0.11f * sens);
        glUniform1f(program[kRevDecay], decay);
        glUniform1f(program[kRevWarm], warm ? 1.0f : 0.0f);
        const auto cur = program.Bind(kRevCur, input_.pair_.Current().Texture());
        const auto prev = program.Bind(kRevPrev, input_.pair_.Other().Texture());
        const auto hist = program.Bind(kRevHist, reveal_.pair_.Current().Texture());
        DrawPass(reveal_.pair_.Other(), program.Id(), quad);
    }
    reveal_.pair_.Flip();
    reveal_.ran_ = true;
}

}  // namespace kivfx::passes
