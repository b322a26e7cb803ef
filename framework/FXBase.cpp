#include "framework/FXBase.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "ffgl/Dispatch.h"
#include "ffgl/EffectVertex.h"
#include "ffgl/Log.h"
#include "framework/passes/Pass.h"

namespace kivfx {
namespace {

// The module's FFGL name: 16 characters at most, not terminated when full.
std::string RegisteredName() {
    const char* name = ffgl::RegisteredPlugin().info.PluginName;
    return std::string(name, strnlen(name, sizeof ffgl::PluginInfoStruct{}.PluginName));
}

}  // namespace

FXBase::FXBase()
    : perf_(diagnostics::SystemPerfPlatform(RegisteredName),
            diagnostics::ProcessPerfSwitchCache()) {
    SetMinMaxInputs(1, 1);
}

// No GL call here: the clean-up hook has freed everything the instance made.
FXBase::~FXBase() = default;

std::uint32_t FXBase::InitGL(const ffgl::FFGLViewportStruct& /*viewport*/) {
    // The first failure fails the initialisation. Render targets are made by
    // the frames that need them; the reveal, upscale, mask cover and debris
    // programs on first need. Every main variant is made here, so that a
    // frame that switches one on pays no compile. A unit that is off for
    // this effect (the motion field, the inertia low-pass) makes nothing.
    if (!MakeMainVariants()) return ffgl::kFail;
    ResolveEffectUniforms();
    const bool made = mask_.FilterPasses().MakePrograms() && motion_.MakePrograms() &&
                      physics_.MakePrograms() && stabiliser_.MakePrograms() &&
                      mask_.StabiliserPass().MakePrograms() &&
                      physics_.InertiaLowPass().MakePrograms();
    return made ? ffgl::kSuccess : ffgl::kFail;
}

std::uint32_t FXBase::DeInitGL() {
    // The clean-up, one row per step in its fixed order: the mask unit's
    // first programs and their single targets, then every other program
    // before the pairs they draw into, the debris drawing and the shared
    // targets, this instance's timer queries, the debris capture and state,
    // and last the physics targets. It also runs after a failed
    // initialisation, when some of these were never made; releasing what
    // does not exist does nothing.
    struct Step {
        const char* what;
        void (*run)(FXBase&);
    };
    static constexpr Step kSteps[] = {
        {"main program variants", [](FXBase& f) { f.ReleaseMainVariants(); }},
        {"mask and blur programs, mask field and blur scratch",
         [](FXBase& f) {
             f.mask_.FilterPasses().ReleasePrograms();
             f.mask_.FilterPasses().ReleaseTargets();
         }},
        {"motion program and pair",
         [](FXBase& f) {
             f.motion_.ReleasePrograms();
             f.motion_.ReleaseTargets();
         }},
        {"physics programs", [](FXBase& f) { f.physics_.ReleasePrograms(); }},
        {"debris simulation program", [](FXBase& f) { f.debris_.ReleaseSimulationProgram(); }},
        {"input stabiliser programs",
         [](FXBase& f) { f.stabiliser_.InputStabiliser().ReleasePrograms(); }},
        {"mask stabiliser program", [](FXBase& f) { f.mask_.StabiliserPass().ReleasePrograms(); }},
        {"reveal program and its latch",
         [](FXBase& f) { f.stabiliser_.RevealHistory().ReleasePrograms(); }},
        {"stabiliser pair and restricted-route targets, live flag",
         [](FXBase& f) { f.stabiliser_.InputStabiliser().ReleaseTargets(); }},
        {"mask pair", [](FXBase& f) { f.mask_.StabiliserPass().ReleaseTargets(); }},
        {"reveal pair, live flags",
         [](FXBase& f) { f.stabiliser_.RevealHistory().ReleaseTargets(); }},
        {"debris drawing programs", [](FXBase& f) { f.debris_.ReleaseDrawingPrograms(); }},
        {"debris colour target", [](FXBase& f) { f.ReleaseSharedTarget(f.debris_.ColourSlot()); }},
        {"upscale program and scaled target",
         [](FXBase& f) {
             f.upscale_.ReleasePrograms();
             f.upscale_.ReleaseTargets();
         }},
        {"mask cover targets and programs",
         [](FXBase& f) {
             f.cover_.ReleaseTargets();
             f.cover_.ReleasePrograms();
         }},
        // The process-wide pass-timer queries stay; this instance's go.
        {"performance-log queries", [](FXBase& f) { f.perf_.ReleaseQueries(); }},
        {"field view", [](FXBase& f) { f.fieldView_.Release(); }},
        {"debris capture program and targets",
         [](FXBase& f) {
             f.debris_.ReleaseCaptureProgram();
             f.debris_.ReleaseTargets();
         }},
        {"physics targets, then the inertia low-pass program",
         [](FXBase& f) {
             f.physics_.ReleaseTargets();
             f.physics_.InertiaLowPass().ReleasePrograms();
         }},
        // The debris index, clock and counter go on where they were.
        {"debris compile latch", [](FXBase& f) { f.debris_.ClearLatch(); }},
        {"field grid size", [](FXBase& f) { f.fieldGridWidth_ = f.fieldGridHeight_ = 0; }},
    };
    for (const Step& step : kSteps) {
        step.run(*this);
#ifndef NDEBUG
        // Debug builds name the step a GL error came from.
        if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
            ffgl::ReportError("KivFX: GL error " + std::to_string(error) + " in the clean-up (" +
                              step.what + ")");
        }
#endif
    }
    return ffgl::kSuccess;
}

bool FXBase::MakeMainVariants() {
    const int allIn = AllInVariant();
    for (int variant = 0; variant < static_cast<int>(main_.size()); ++variant) {
        // Only switches the effect has can be compiled out.
        if (variant == allIn || (variant & ~allIn) != 0) continue;
        const bool relief = (variant & 1) != 0;
        const bool reveal = (variant & 2) != 0;
        MainProgram& entry = main_[static_cast<std::size_t>(variant)];
        const std::string name = std::string("effect (relief ") + (relief ? "in" : "out") +
                                 ", reveal " + (reveal ? "in" : "out") + ")";
        if (!entry.program.Compile(ffgl::shaders::EffectVertex(), MainVariantText(relief, reveal),
                                   name)) {
            return false;
        }
        entry.layer = LocateEffectUniforms(entry.program.Id());
    }
    return true;
}

void FXBase::ReleaseMainVariants() {
    for (MainProgram& entry : main_) {
        entry.program.Release();
        entry.layer = {};
        entry.effect = {};
    }
}

void FXBase::SetOptions(const Options& options) {
    options_ = options;
    stabiliser_.SetOptions(options.stabiliser);
    mask_.SetOptions(options.mask);
    physics_.SetOptions(options.physics);
    debris_.SetOptions(options.debris);
}

std::vector<const ffgl::RenderTarget*> FXBase::FloatTargets() const {
    std::vector<const ffgl::RenderTarget*> targets = {&mask_.FieldTarget(), &mask_.BlurScratch(),
                                                      &physics_.InertiaField()};
    for (const passes::TargetPair* pair :
         {&mask_.Pair(), &motion_.Pair(), &physics_.BodyPair(), &physics_.SpringPair()}) {
        targets.push_back(&pair->targets[0]);
        targets.push_back(&pair->targets[1]);
    }
    for (int member = 0; member < 2; ++member) {
        for (int k = 0; k < debris::kStateTextures; ++k) {
            targets.push_back(&debris_.State(member, k));
        }
    }
    return targets;
}

bool FXBase::PrepareFieldTargets(int width, int height) {
    // The units with targets on the field grid, in the order they are made;
    // each knows which it needs for this effect.
    const std::array<passes::FieldGridUnit*, 3> units = {&mask_, &motion_, &physics_};
    const bool sameSize = width == fieldGridWidth_ && height == fieldGridHeight_;
    if (sameSize && std::all_of(units.begin(), units.end(), [](const passes::FieldGridUnit* unit) {
            return unit->TargetsExist();
        })) {
        return true;
    }
    for (passes::FieldGridUnit* unit : units) {
        if (!unit->MakeTargets(width, height)) return false;
        // The grid has this size once its first targets do.
        fieldGridWidth_ = width;
        fieldGridHeight_ = height;
    }
    // The physics restarts from rest: an interval measured across the remake
    // would be meaningless.
    lastHostTime_.reset();
    return true;
}

void FXBase::PollPerformanceSwitch() {
    perf_.Poll();
}

void FXBase::WritePerformanceLog(int viewportWidth, int viewportHeight, float renderScale) {
    perf_.Write(viewportWidth, viewportHeight, renderScale);
}

bool FXBase::AcquireSharedTarget(SharedTargetSlot& slot, int width, int height) {
    return kivfx::AcquireSharedTarget(slot, width, height);
}

void FXBase::ReleaseSharedTarget(SharedTargetSlot& slot) {
    kivfx::ReleaseSharedTarget(slot);
}

bool FXBase::PrepareDebris(int width, int height) {
    if (width <= 0 || height <= 0) return false;
    if (!debris_.MakePrograms()) return false;
    if (!AcquireSharedTarget(debris_.ColourSlot(), width, height)) return false;
    return debris_.MakeTargets(width, height);
}

}  // namespace kivfx
