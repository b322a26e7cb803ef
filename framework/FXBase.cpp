#include "framework/FXBase.h"

#include <cstring>
#include <string>

#include "ffgl/Dispatch.h"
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
    // the frames that need them; the reveal and upscale programs on first
    // need.
    ResolveEffectUniforms();
    if (!mask_.MakeMaskAndBlurPrograms()) return ffgl::kFail;
    if (motionFieldOn_ && !motion_.MakeProgram()) return ffgl::kFail;
    if (!physics_.MakePhysicsProgram()) return ffgl::kFail;
    if (!stabiliser_.MakeStabiliserProgram()) return ffgl::kFail;
    if (!mask_.MakeStabiliserProgram()) return ffgl::kFail;
    if (genericInertia_ && !physics_.MakeInertiaProgram()) return ffgl::kFail;
    return ffgl::kSuccess;
}

std::uint32_t FXBase::DeInitGL() {
    // Programs before the targets they draw into, unit by unit; also runs
    // after a failed initialisation, when some of these were never made.
    mask_.ReleaseMaskAndBlur();
    motion_.Release();
    physics_.ReleasePhysicsProgram();
    debris_.ReleaseSimulationProgram();
    stabiliser_.ReleaseStabiliserProgram();
    mask_.ReleaseStabiliserProgram();
    stabiliser_.ReleaseRevealProgram();

    stabiliser_.ReleaseStabiliserPair();
    mask_.ReleasePair();
    stabiliser_.ReleaseRevealPair();

    debris_.ReleaseDrawProgram();
    ReleaseSharedTarget(debris_.ColourSlot());
    upscale_.Release();
    // The process-wide pass-timer queries stay; this instance's go.
    perf_.ReleaseQueries();
    fieldView_.Release();
    debris_.ReleaseCaptureProgramAndTargets();
    physics_.ReleaseTargetsAndInertia();
    // The debris index, clock and counter go on where they were.
    debris_.ClearLatch();
    fieldGridWidth_ = fieldGridHeight_ = 0;
    return ffgl::kSuccess;
}

bool FXBase::PrepareFieldTargets(int width, int height) {
    const bool sameSize = width == fieldGridWidth_ && height == fieldGridHeight_;
    if (sameSize && mask_.TargetsExist() && (!motionFieldOn_ || motion_.TargetsExist()) &&
        physics_.TargetsExist(genericInertia_)) {
        return true;
    }
    if (!mask_.MakeTargets(width, height)) return false;
    fieldGridWidth_ = width;
    fieldGridHeight_ = height;
    if (motionFieldOn_ && !motion_.MakeTargets(width, height)) return false;
    if (!physics_.MakeTargets(width, height, genericInertia_)) return false;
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
    if (!debris_.EnsurePrograms()) return false;
    if (!AcquireSharedTarget(debris_.ColourSlot(), width, height)) return false;
    return debris_.PrepareTargets(width, height);
}

}  // namespace kivfx
