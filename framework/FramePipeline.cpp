// The render hook: one host frame, its passes in their fixed order.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ffgl/Log.h"
#include "framework/FXBase.h"

namespace kivfx {
namespace {

// Texture units of the main pass. Units 2, 4 and 7 to 14 stay free.
constexpr GLuint kUnitInput = 0;
constexpr GLuint kUnitMask = 1;
constexpr GLuint kUnitMotion = 3;
constexpr GLuint kUnitPhysics = 5;
constexpr GLuint kUnitReveal = 6;
constexpr GLuint kUnitInertia = 15;

// Frames above this many render pixels low-pass the inertia once on the field
// grid instead of nine taps per output pixel.
constexpr double kBigFramePixels = 4000000.0;

// Whether a name is a texture that binds as GL_TEXTURE_2D. A name that is no
// texture, or one made for another target (3D, cube map, multisample), would
// raise GL errors in every pass. OpenGL 4.1 cannot ask a texture for its
// target, so the binding is tried on the active unit and put back.
bool IsTexture2D(GLuint name) {
    if (glIsTexture(name) != GL_TRUE) return false;
    while (glGetError() != GL_NO_ERROR) {
        // earlier errors are the host's; only the binding's own counts
    }
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, name);
    const bool binds = glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return binds;
}

// The host's first input, or null when it gave none we can use.
const ffgl::FFGLTextureStruct* FirstInput(const ffgl::ProcessOpenGLStruct& frame) {
    if (frame.numInputTextures == 0 || frame.inputTextures == nullptr) return nullptr;
    const ffgl::FFGLTextureStruct* input = frame.inputTextures[0];
    if (input == nullptr || input->Handle == 0 || input->Width == 0 || input->Height == 0) {
        return nullptr;
    }
    return IsTexture2D(input->Handle) ? input : nullptr;
}

// Whether the host's draw buffer 0 holds 8-bit unsigned normalised RGBA in
// linear encoding: a texel copy of an RGBA8 target then leaves there exactly
// what the effect program would have written.
bool HostTakesExactCopy() {
    GLint framebuffer = 0;
    GLint buffer = GL_NONE;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_DRAW_BUFFER0, &buffer);
    GLenum attachment = GL_NONE;
    if (framebuffer == 0) {
        if (buffer == GL_BACK || buffer == GL_BACK_LEFT) attachment = GL_BACK_LEFT;
        if (buffer == GL_FRONT || buffer == GL_FRONT_LEFT) attachment = GL_FRONT_LEFT;
    } else {
        GLint attachments = 0;
        glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &attachments);
        if (buffer >= GL_COLOR_ATTACHMENT0 && buffer < GL_COLOR_ATTACHMENT0 + attachments) {
            attachment = static_cast<GLenum>(buffer);
        }
    }
    if (attachment == GL_NONE) return false;
    const auto query = [attachment](GLenum name) {
        GLint value = 0;
        glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, name, &value);
        return value;
    };
    if (query(GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE) == GL_NONE) return false;
    return query(GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE) == GL_UNSIGNED_NORMALIZED &&
           query(GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING) == GL_LINEAR &&
           query(GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE) == 8 &&
           query(GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE) == 8 &&
           query(GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE) == 8 &&
           query(GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE) == 8;
}

}  // namespace

void StageMarks::CheckRunning() const {
#ifndef NDEBUG
    // Debug builds name the stage a GL error came from.
    if (!running_.has_value()) return;
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
        ffgl::ReportError("KivFX: GL error " + std::to_string(error) + " in the \"" +
                          std::string(kStageNames[static_cast<std::size_t>(*running_)]) +
                          "\" stage");
    }
#endif
}

void StageMarks::Begin(Stage next) {
    CheckRunning();
    running_ = next;
    BeginPassTimer(next);
}

void StageMarks::End() {
    CheckRunning();
    running_.reset();
    EndFrameTimers();
}

bool FXBase::ReadFrame(const ffgl::ProcessOpenGLStruct& frame, FrameInfo& info) {
    const ffgl::FFGLTextureStruct* input = FirstInput(frame);
    if (input == nullptr) return false;
    info.hostInput = input->Handle;
    info.frameInput = input->Handle;
    info.inputWidth = static_cast<int>(std::min<std::uint32_t>(input->Width, 1u << 20));
    info.inputHeight = static_cast<int>(std::min<std::uint32_t>(input->Height, 1u << 20));
    // A host that reports an allocation smaller than the picture gets the
    // picture's own size: maxUV never reaches past the texture.
    info.hardwareWidth = std::max(
        info.inputWidth, static_cast<int>(std::min<std::uint32_t>(input->HardwareWidth, 1u << 20)));
    info.hardwareHeight =
        std::max(info.inputHeight,
                 static_cast<int>(std::min<std::uint32_t>(input->HardwareHeight, 1u << 20)));
    info.maxUV[0] = static_cast<float>(info.inputWidth) / static_cast<float>(info.hardwareWidth);
    info.maxUV[1] = static_cast<float>(info.inputHeight) / static_cast<float>(info.hardwareHeight);

    const GridSize grid = FieldGrid(AnnouncedViewport().width, AnnouncedViewport().height);
    info.fieldWidth = grid.width;
    info.fieldHeight = grid.height;
    info.fieldTexel[0] = 1.0f / static_cast<float>(grid.width);
    info.fieldTexel[1] = 1.0f / static_cast<float>(grid.height);
    return true;
}

FrameParams FXBase::ReadFrameParams() const {
    FrameParams p;
    // A parameter the effect lacks leaves the value at its fallback (or none).
    const auto read = [this](std::string_view name, auto& value) {
        if (const ffgl::Param* param = FindParam(name)) value = param->Value();
    };
    read("Scope", p.scope);
    read("Mask_Source", p.maskSource);
    read("Luma_Key", p.lumaKey);
    read("Render_Scale", p.renderScale);
    read("Edge_Smooth", p.edgeSmooth);
    read("Motion_Mode", p.motionMode);
    read("Motion", p.motion);
    read("Motion_Sens", p.motionSens);
    read("Motion_Decay", p.motionDecay);
    read("Inertia", p.inertia);
    read("Material", p.material);
    read("Debris", p.debris);
    read("Collide", p.collide);
    read("Ground", p.ground);
    read("Studio_3D", p.studio3D);
    return p;
}

bool FXBase::BeginFrame(const ffgl::ProcessOpenGLStruct& frame, FrameInfo& info) {
    if (!ReadFrame(frame, info)) return false;
    if (!PrepareFieldTargets(info.fieldWidth, info.fieldHeight)) return false;
    info.params = ReadFrameParams();
    const FrameParams& p = info.params;

    // "Full Frame" overrides the mask source.
    info.maskMode = p.FullFrame() ? 2.0f : p.maskSource;

    glGetIntegerv(GL_VIEWPORT, info.hostViewport);
    const int viewportWidth = info.hostViewport[2];
    const int viewportHeight = info.hostViewport[3];
    info.renderScale = RenderScale(p.renderScale.value_or(0.0f), p.renderScale.has_value(),
                                   viewportWidth, viewportHeight);
    const GridSize renderSize = RenderSize(viewportWidth, viewportHeight, info.renderScale);
    info.renderWidth = renderSize.width;
    info.renderHeight = renderSize.height;
    info.scaled = info.renderScale < 0.999f;
    info.big = static_cast<double>(info.renderWidth) * static_cast<double>(info.renderHeight) >
               kBigFramePixels;

    // The passes before the interval update see the previous frame's.
    info.lastInterval = frameInterval_;
    info.interval = frameInterval_;
    info.maskSmoothing = 1.0f - PerFrameRetention(0.9f * p.edgeSmooth, info.lastInterval);
    return true;
}

std::uint32_t FXBase::Render(const ffgl::ProcessOpenGLStruct& frame) {
    FrameInfo info;
    if (!BeginFrame(frame, info)) return ffgl::kFail;
    PollPerformanceSwitch();

    // The pipeline, in its fixed order.
    StageMarks stages;
    stages.Begin(Stage::Stab);
    stabiliser_.Run(info, motionReveal_, Quad());

    stages.Begin(Stage::Fields);
    mask_.Run(info, Quad());
    if (motion_.On()) {
        if (MotionFieldRead(info)) {
            motion_.Run(info, Quad());
        } else {
            motion_.Rest();
        }
    }
    UpdateFrameInterval(info);
    if (mask_.Pair().Exist()) physics_.Run(info, mask_.Field(), Quad());

    glViewport(info.hostViewport[0], info.hostViewport[1], info.hostViewport[2],
               info.hostViewport[3]);
    AfterFields();

    stages.Begin(Stage::Hist);
    stages.Begin(Stage::Pre);
    stages.Begin(Stage::State);

    stages.Begin(Stage::Main);
    DrawMainPass(info, stages);

    glActiveTexture(GL_TEXTURE0);
    stages.End();
    WritePerformanceLog(info.hostViewport[2], info.hostViewport[3], info.renderScale);
    return ffgl::kSuccess;
}

bool FXBase::MotionFieldRead(const FrameInfo& info) const {
    // Its readers: the effect's own code, debris births and the field view.
    // The framework's picture (relief, reveal) never reads it.
    const int material = static_cast<int>(std::lround(info.params.material));
    return effectReadsMotion_ || options_.readMotion ||
           debris::DebrisWanted(material, info.params.debris) ||
           fieldView_.Mode() == diagnostics::FieldViewMode::Motion;
}

void FXBase::UpdateFrameInterval(FrameInfo& info) {
    const double now = HostTime();
    frameInterval_ = kivfx::FrameInterval(lastHostTime_, now);
    lastHostTime_ = now;
    info.interval = frameInterval_;
}

int FXBase::MainVariantFor(const FrameParams& p) const {
    // The same tests as the wrapper main's, on the same float values the
    // uniforms hold, so the variant drawn computes what the all-in program
    // would.
    const bool relief = make3D_ && p.studio3D > 0.001f;
    const bool reveal = motionReveal_ && p.motionMode > 0.5f && p.motion > 0.001f;
    return MainVariant(relief, reveal);
}

std::optional<passes::MaskCover::Keep> FXBase::CoverKeep(const FrameParams& p, int variant) const {
    using Keep = passes::MaskCover::Keep;
    if (!outputWithinMask_) return std::nullopt;
    // "Full Frame" has no outside, and the relief's shadow and rim tube reach
    // past the body. The tests are maskAt's and the wrapper's, on the same
    // values.
    if (!(p.scope >= 0.5f) || (variant & 1) != 0) return std::nullopt;
    // With the generic inertia the effect reads its mask at a displaced
    // position.
    if (physics_.GenericInertia() && p.inertia > 0.0f) return std::nullopt;
    const float source = p.maskSource + 0.5f;
    if (!(source > -16.0f && source < 16.0f)) return std::nullopt;
    const int mode = static_cast<int>(source);  // GLSL's int() truncates alike
    if (mode == 2) return std::nullopt;         // the whole frame
    // The reveal mixes the plain input in wherever the input holds anything.
    if ((variant & 2) != 0) return Keep::kAnything;
    return mode == 1 ? Keep::kLuma : Keep::kAlpha;
}

GLuint FXBase::MainProgramId(int variant) const {
    return variant == AllInVariant() ? EffectProgram().Id()
                                     : main_[static_cast<std::size_t>(variant)].program.Id();
}

void FXBase::ResolveEffectUniforms() {
    for (int variant = 0; variant < static_cast<int>(main_.size()); ++variant) {
        const GLuint id = MainProgramId(variant);
        if (id == 0) continue;
        const auto at = [id](const char* name) { return glGetUniformLocation(id, name); };
        EffectUniforms& u = main_[static_cast<std::size_t>(variant)].effect;
        u.maxUV = at("maxUV");
        u.fieldTexel = at("fieldTexel");
        u.resolution = at("resolution");
        u.beatClock = at("beatClock");
        u.inertiaPre = at("fxInertiaPre");
        // The samplers keep their units for the program's life.
        const std::pair<const char*, GLuint> samplers[] = {
            {"inputTexture", kUnitInput}, {"maskField", kUnitMask},
            {"motionField", kUnitMotion}, {"physField", kUnitPhysics},
            {"revealField", kUnitReveal}, {"inertiaField", kUnitInertia}};
        for (const auto& [name, unit] : samplers) {
            glProgramUniform1i(id, at(name), static_cast<GLint>(unit));
        }
    }
}

void FXBase::DrawMainPass(const FrameInfo& info, StageMarks& stages) {
    // Choose the main target: debris frames draw into the debris colour
    // target at the render size, other scaled frames into the shared
    // render-size target, the rest straight into the host's framebuffer. The
    // tests run in this order, so debris resources are made only for frames
    // that want debris.
    const int material = static_cast<int>(std::lround(info.params.material));
    const bool debris = debris::DebrisWanted(material, info.params.debris) &&
                        PrepareDebris(info.renderWidth, info.renderHeight) &&
                        debris_.PrepareTiles(info.hostViewport[2], info.hostViewport[3]);
    const ffgl::RenderTarget* offscreen =
        debris        ? debris_.ColourTarget()
        : info.scaled ? upscale_.Prepare(info.renderWidth, info.renderHeight)
                      : nullptr;

    const int variant = options_.mainShortcuts ? MainVariantFor(info.params) : AllInVariant();
    const GLuint id = MainProgramId(variant);
    const EffectUniforms& effect = main_[static_cast<std::size_t>(variant)].effect;
    // A host framebuffer gets the covered picture by a copy, exact only into
    // 8-bit RGBA at the origin.
    const std::optional<passes::MaskCover::Keep> keep =
        options_.mainShortcuts ? CoverKeep(info.params, variant) : std::nullopt;
    const int drawWidth = offscreen != nullptr ? offscreen->Width() : info.hostViewport[2];
    const int drawHeight = offscreen != nullptr ? offscreen->Height() : info.hostViewport[3];
    const bool covered =
        keep.has_value() &&
        (offscreen != nullptr ||
         (info.hostViewport[0] == 0 && info.hostViewport[1] == 0 && HostTakesExactCopy())) &&
        cover_.Prepare(drawWidth, drawHeight);
    {
        // With an offscreen target the pass owns framebuffer and viewport;
        // otherwise it draws into the host's framebuffer with the host
        // viewport, which is current again since the field passes.
        std::optional<ffgl::ScopedFramebufferBinding> fbo;
        std::optional<ffgl::ScopedViewport> viewport;
        if (offscreen != nullptr) {
            fbo.emplace(offscreen->Framebuffer());
            viewport.emplace(0, 0, offscreen->Width(), offscreen->Height());
            // The cover's copy writes every texel.
            if (!covered) offscreen->Clear();
        }
        std::optional<passes::MaskCover::Drawing> drawing;
        if (covered) {
            drawing.emplace(
                cover_,
                passes::MaskCover::Source{
                    info.frameInput, {info.maxUV[0], info.maxUV[1]}, *keep, info.params.lumaKey},
                Quad());
        }
        {
            ffgl::ScopedProgramBinding use(id);
            // The layer set its uniforms in its own program only.
            if (variant != AllInVariant()) {
                SetEffectUniforms(main_[static_cast<std::size_t>(variant)].layer);
            }
            // Locations resolved once after linking (-1 where the effect has
            // no such uniform: the write is then ignored); the samplers'
            // units were set then too.
            glUniform2f(effect.maxUV, info.maxUV[0], info.maxUV[1]);
            glUniform2f(effect.fieldTexel, info.fieldTexel[0], info.fieldTexel[1]);
            if (offscreen != nullptr) {
                glUniform2f(effect.resolution, static_cast<float>(offscreen->Width()),
                            static_cast<float>(offscreen->Height()));
            }
            glUniform1f(effect.beatClock, AdvanceBarClock(barClock_, BarPhase()));
            const bool inertiaPre = physics_.GenericInertia() && info.big;
            if (physics_.GenericInertia()) glUniform1f(effect.inertiaPre, inertiaPre ? 1.0f : 0.0f);

            ffgl::ScopedTextureBinding input(kUnitInput, info.frameInput);
            ffgl::ScopedTextureBinding mask(kUnitMask, mask_.Field().Texture());
            ffgl::ScopedTextureBinding physics(kUnitPhysics, physics_.BodyField().Texture());
            std::optional<ffgl::ScopedTextureBinding> motion, reveal, inertia;
            if (motion_.On() && motion_.Pair().Exist()) {
                motion.emplace(kUnitMotion, motion_.Field().Texture());
            }
            if (motionReveal_) reveal.emplace(kUnitReveal, stabiliser_.RevealTexture());
            if (inertiaPre) inertia.emplace(kUnitInertia, physics_.InertiaField().Texture());

            BeforeDraw();
            Quad().Draw();
            AfterDraw();
        }
        if (covered) {
            drawing.reset();
            // The debris passes read the cover itself, and know where it is
            // transparent black: its copy would only cost a pass.
            if (!debris) cover_.Copy(Quad());
        }
    }

    // The debris drawing pass covers the host viewport itself.
    stages.Begin(Stage::Blit);
    if (offscreen != nullptr && !debris) upscale_.Run(Quad());

    stages.Begin(Stage::Debris);
    if (debris) RunDebrisPass(info, material, covered);
    // Last, so that the field it shows replaces the whole output.
    fieldView_.Draw(info, mask_, motion_, physics_, stabiliser_, Quad());
}

void FXBase::DrawMainPass(const FrameInfo& info) {
    StageMarks stages;
    DrawMainPass(info, stages);
}

void FXBase::RunDebrisPass(const FrameInfo& info, int materialIndex, bool covered) {
    debris::DebrisFrame frame;
    frame.dt = info.interval;
    frame.amount = info.params.debris;
    frame.inertia = info.params.inertia;
    frame.collide = info.params.collide;
    frame.ground = info.params.ground;
    frame.material = &debris::kMaterials[static_cast<std::size_t>(
        debris::MaterialRow(materialIndex, preferredMaterial_))];
    frame.maskField = mask_.Field().Texture();
    frame.physicsField = physics_.BodyField().Texture();
    // Without motion analysis the births skip the motion test; the unit
    // still gets a texture.
    frame.useMotion = motion_.On() && motion_.Pair().Exist();
    frame.motionField = frame.useMotion ? motion_.Field().Texture() : frame.maskField;
    std::copy(std::begin(info.hostViewport), std::end(info.hostViewport), frame.hostViewport);
    if (covered) {
        frame.picture = &cover_.Colour();
        frame.pictureTiles = cover_.Tiles().Texture();
        frame.pictureTileSize = passes::MaskCover::kTileSize;
    }
    debris_.Run(frame, Quad());
}

}  // namespace kivfx
