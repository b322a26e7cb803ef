#include "framework/FXBase.h"

#include "framework/shaders/ShaderSources.h"

namespace kivfx {

FXBase::FXBase() {
    SetMinMaxInputs(1, 1);
}

// No GL call here: the clean-up hook has freed everything the instance made.
FXBase::~FXBase() = default;

float FXBase::ParamOr(std::string_view name, float fallback) const {
    const ffgl::Param* p = FindParam(name);
    return p != nullptr ? p->Value() : fallback;
}

std::uint32_t FXBase::InitGL(const ffgl::FFGLViewportStruct& /*viewport*/) {
    const std::string_view vs = shaders::PassVertex();
    // In this order; the first failure fails the initialisation. Render
    // targets are made by the frames that need them.
    if (!maskProgram_.Compile(vs, shaders::MaskPass())) return ffgl::kFail;
    if (!blurProgram_.Compile(vs, shaders::BlurPass())) return ffgl::kFail;
    if (motionFieldOn_ && !motionProgram_.Compile(vs, shaders::MotionPass())) return ffgl::kFail;
    if (!physicsProgram_.Compile(vs, shaders::PhysicsPass())) return ffgl::kFail;
    if (!stabiliserProgram_.Compile(vs, shaders::InputStabiliser())) return ffgl::kFail;
    if (!maskStabiliserProgram_.Compile(vs, shaders::MaskStabiliser())) return ffgl::kFail;
    if (genericInertia_ && !inertiaProgram_.Compile(vs, shaders::InertiaLowPass())) {
        return ffgl::kFail;
    }
    return ffgl::kSuccess;
}

std::uint32_t FXBase::DeInitGL() {
    maskProgram_.Release();
    blurProgram_.Release();
    maskFieldTarget_.Release();
    blurScratchTarget_.Release();

    motionProgram_.Release();
    motionPair_.Release();
    physicsProgram_.Release();
    debrisSimProgram_.Release();
    stabiliserProgram_.Release();
    maskStabiliserProgram_.Release();
    revealProgram_.Release();

    stabiliserPair_.Release();
    maskPair_.Release();
    revealPair_.Release();
    stabiliserWidth_ = stabiliserHeight_ = 0;

    debrisDrawProgram_.Release();
    ReleaseSharedTarget(debrisTarget_);

    upscaleProgram_.Release();
    ReleaseSharedTarget(scaledTarget_);
    scaledTargetWidth_ = scaledTargetHeight_ = 0;

    // The performance log's timestamp queries belong to the timer state.
    stabiliserLive_ = false;
    revealLive_ = false;

    atlasProgram_.Release();
    for (auto& target : debrisTargets_) target.Release();
    debrisTargetWidth_ = debrisTargetHeight_ = 0;

    bodyPair_.Release();
    springPair_.Release();
    inertiaTarget_.Release();
    inertiaProgram_.Release();

    debrisLatch_ = revealLatch_ = upscaleLatch_ = false;
    fieldGridWidth_ = fieldGridHeight_ = 0;
    return ffgl::kSuccess;
}

bool FXBase::PrepareFieldTargets(int width, int height) {
    const bool sameSize = width == fieldGridWidth_ && height == fieldGridHeight_;
    const bool allExist = maskFieldTarget_.Exists() && blurScratchTarget_.Exists() &&
                          maskPair_.Exist() && (!motionFieldOn_ || motionPair_.Exist()) &&
                          bodyPair_.Exist() && springPair_.Exist() &&
                          (!genericInertia_ || inertiaTarget_.Exists());
    if (sameSize && allExist) return true;

    if (!maskFieldTarget_.Create(width, height, GL_RGBA16F)) return false;
    if (!blurScratchTarget_.Create(width, height, GL_RGBA16F)) return false;
    if (!maskPair_.targets[0].Create(width, height, GL_RGBA16F)) return false;
    if (!maskPair_.targets[1].Create(width, height, GL_RGBA16F)) return false;
    fieldGridWidth_ = width;
    fieldGridHeight_ = height;
    maskWarmup_ = 2;

    if (motionFieldOn_) {
        if (!motionPair_.targets[0].Create(width, height, GL_RGBA16F)) return false;
        if (!motionPair_.targets[1].Create(width, height, GL_RGBA16F)) return false;
        motionPair_.targets[0].Clear();
        motionPair_.targets[1].Clear();
        motionWarmup_ = 2;
    }

    if (!bodyPair_.targets[0].Create(width, height, GL_RGBA16F)) return false;
    if (!springPair_.targets[0].Create(width, height, GL_RGBA16F)) return false;
    if (genericInertia_ && !inertiaTarget_.Create(width, height, GL_RGBA16F)) return false;
    if (!bodyPair_.targets[1].Create(width, height, GL_RGBA16F)) return false;
    if (!springPair_.targets[1].Create(width, height, GL_RGBA16F)) return false;
    for (auto* pair : {&bodyPair_, &springPair_}) {
        pair->targets[0].Clear();
        pair->targets[1].Clear();
    }

    physicsWarmup_ = 2;
    lastHostTime_ = -1.0;
    return true;
}

bool FXBase::AcquireSharedTarget(SharedTargetSlot& slot, int width, int height) {
    return kivfx::AcquireSharedTarget(slot, width, height);
}

void FXBase::ReleaseSharedTarget(SharedTargetSlot& slot) {
    kivfx::ReleaseSharedTarget(slot);
}

bool FXBase::EnsureProgram(ffgl::Program& program, std::string_view fragmentText, bool& latch) {
    if (program.Exists()) return true;
    if (latch) return false;
    if (!program.Compile(shaders::PassVertex(), fragmentText)) {
        latch = true;
        return false;
    }
    return true;
}

void FXBase::DrawPass(const ffgl::RenderTarget& target, const ffgl::Program& program) const {
    // Callers bind textures and uniforms with the program current; this binds
    // the target with its own viewport, draws, and puts both back.
    ffgl::ScopedFramebufferBinding fbo(target.Framebuffer());
    ffgl::ScopedViewport viewport(0, 0, target.Width(), target.Height());
    ffgl::ScopedProgramBinding use(program.Id());
    Quad().Draw();
}

}  // namespace kivfx
