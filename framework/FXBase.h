// The framework every KivFX effect derives from: it appends the framework's
// parameters, assembles the effect program, holds the pass units and their
// targets, and runs the frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffgl/GLResources.h"
#include "ffgl/Plugin.h"
#include "framework/FrameInfo.h"
#include "framework/FrameMath.h"
#include "framework/SharedTargets.h"
#include "framework/debris/Debris.h"
#include "framework/diagnostics/FieldView.h"
#include "framework/diagnostics/PassTimers.h"
#include "framework/diagnostics/PerformanceLog.h"
#include "framework/passes/BodyPhysics.h"
#include "framework/passes/MaskCover.h"
#include "framework/passes/MaskFields.h"
#include "framework/passes/MotionField.h"
#include "framework/passes/StabiliserStage.h"
#include "framework/passes/Upscale.h"

namespace kivfx {

// The frame's stage boundaries: the pass timers' marks, and in debug builds
// a GL error raised inside a stage, reported with the stage's name.
class StageMarks {
public:
    void Begin(Stage next);
    // After the frame's last pass: the timers' frame end.
    void End();

private:
    void CheckRunning() const;
    std::optional<Stage> running_;
};

class FXBase : public ffgl::Plugin {
public:
    FXBase();
    ~FXBase() override;

    // Appends the framework parameters after the effect's own, sets the
    // framework flags and hands the assembled program text to the layer.
    // Called once by the effect's constructor after it has added its own
    // parameters.
    void Configure(std::string_view fragmentCode, int make3D, int preferredMaterial,
                   int defaultMask);

    bool PrepareFieldTargets(int width, int height);
    bool AcquireSharedTarget(SharedTargetSlot& slot, int width, int height);
    void ReleaseSharedTarget(SharedTargetSlot& slot);
    // True when the debris programs, the ten debris targets and the debris
    // colour target at this size exist, making what is missing.
    bool PrepareDebris(int width, int height);

    // The start of every frame, before any pass: the input, the field
    // targets, the parameters (read once here), the host viewport and the
    // render size. False when the frame cannot run.
    bool BeginFrame(const ffgl::ProcessOpenGLStruct& frame, FrameInfo& info);

    // Switches for tests and comparison tools: each holds a shortcut of the
    // frame to the plain way it replaces, or stands in for a failure whose
    // handling a test checks. A host never sets them; the defaults are the
    // product. Set them before the first frame: some are read when programs
    // are made.
    struct Options {
        // Off: every frame draws the all-in program over every pixel, as
        // frames did before the variants and the cover.
        bool mainShortcuts = true;
        // The motion pass runs on every frame, as for an effect whose own
        // code reads the motion field.
        bool readMotion = false;
        passes::StabiliserStage::Options stabiliser;
        passes::MaskFields::Options mask;
        passes::BodyPhysics::Options physics;
        debris::Debris::Options debris;
    };
    void SetOptions(const Options& options);
    const Options& GetOptions() const { return options_; }

    // The main pass alone, on the fields the last frame left, after
    // BeginFrame: the field-pass bench times it against the field passes.
    void DrawMainPass(const FrameInfo& info);

    // Read-only views for tests and diagnostics.
    std::int32_t PreferredMaterial() const { return preferredMaterial_; }
    bool MotionReveal() const { return motionReveal_; }
    bool MotionFieldOn() const { return motion_.On(); }
    bool GenericInertia() const { return physics_.GenericInertia(); }
    // The main program chosen for these parameters: bit 0 the relief, bit 1
    // the motion reveal compiled in.
    static int MainVariant(bool relief, bool reveal) { return (relief ? 1 : 0) | (reveal ? 2 : 0); }
    int MainVariantFor(const FrameParams& params) const;
    // The effect text of a main variant: the assembled text with the relief
    // and the motion reveal switched off where asked.
    std::string MainVariantText(bool relief, bool reveal) const;
    int FieldGridWidth() const { return fieldGridWidth_; }
    int FieldGridHeight() const { return fieldGridHeight_; }
    float FrameInterval() const { return frameInterval_; }
    float BarCounter() const { return barClock_.counter; }
    const SharedTargetSlot& ScaledTargetSlot() const { return upscale_.Slot(); }
    const debris::Debris& DebrisUnit() const { return debris_; }
    const passes::StabiliserStage& StabiliserUnit() const { return stabiliser_; }
    const passes::MaskFields& MaskUnit() const { return mask_; }
    const passes::MotionField& MotionUnit() const { return motion_; }
    const passes::BodyPhysics& PhysicsUnit() const { return physics_; }
    const passes::MaskCover& CoverUnit() const { return cover_; }
    const diagnostics::PerformanceLog& PerfLog() const { return perf_; }
    // Every float target of the instance, where a non-finite value could
    // settle for good: the field targets, every temporal history on the
    // field grid and the debris state. Targets not made are listed too.
    std::vector<const ffgl::RenderTarget*> FloatTargets() const;

protected:
    std::uint32_t InitGL(const ffgl::FFGLViewportStruct& viewport) override;
    std::uint32_t Render(const ffgl::ProcessOpenGLStruct& frame) override;
    std::uint32_t DeInitGL() override;

    // An effect whose output is transparent black wherever maskAt is 0 at
    // its pixel (with Scope "Person") says so, and the main pass then draws
    // only the tiles where the mask can be non-zero.
    void SetOutputWithinMask(bool within) { outputWithinMask_ = within; }

    virtual void BeforeDraw() {}
    virtual void AfterDraw() {}
    virtual void AfterFields() {}

private:
    bool ReadFrame(const ffgl::ProcessOpenGLStruct& frame, FrameInfo& info);
    FrameParams ReadFrameParams() const;
    // The performance log's hooks: the poll right after the host viewport is
    // read, the write after the frame's last pass.
    void PollPerformanceSwitch();
    void WritePerformanceLog(int viewportWidth, int viewportHeight, float renderScale);
    void UpdateFrameInterval(FrameInfo& info);
    // Compiles every main variant besides the layer's own program, which has
    // all the switches the effect asked for; false when any fails.
    bool MakeMainVariants();
    void ReleaseMainVariants();
    // Whether anything reads the motion field this frame.
    bool MotionFieldRead(const FrameInfo& info) const;
    // Looks the main pass's uniforms up once the programs are linked.
    void ResolveEffectUniforms();
    void DrawMainPass(const FrameInfo& info, StageMarks& stages);
    // What of the input can make the main pass's output non-zero when the
    // frame may draw over the mask's tiles only; none when it may not.
    std::optional<passes::MaskCover::Keep> CoverKeep(const FrameParams& params, int variant) const;
    // covered: the main pass drew into the mask cover, which the debris reads.
    void RunDebrisPass(const FrameInfo& info, int materialIndex, bool covered);

    // Set by Configure.
    std::int32_t preferredMaterial_ = 0;
    bool motionReveal_ = false;
    bool make3D_ = false;
    bool outputWithinMask_ = false;
    bool effectReadsMotion_ = false;
    Options options_;

    // The pass units, in the order the frame runs them.
    passes::StabiliserStage stabiliser_;
    passes::MaskFields mask_;
    passes::MotionField motion_;
    passes::BodyPhysics physics_;
    passes::Upscale upscale_;
    passes::MaskCover cover_;
    debris::Debris debris_;

    struct EffectUniforms {
        GLint maxUV = -1, fieldTexel = -1, resolution = -1, beatClock = -1, inertiaPre = -1;
    };
    // The main program in variants. llvmpipe runs both sides of a branch on
    // a uniform, so the relief costs about half the main pass even at
    // Studio_3D 0 unless it is compiled out; the same holds, less, for the
    // reveal. Indexed by MainVariant(); the entry of the layer's own program
    // keeps no program of its own, and the entries of switches the effect
    // lacks stay empty.
    struct MainProgram {
        ffgl::Program program;
        ffgl::EffectUniformLocations layer;
        EffectUniforms effect;
    };
    std::array<MainProgram, 4> main_;
    int AllInVariant() const { return MainVariant(make3D_, motionReveal_); }
    GLuint MainProgramId(int variant) const;
    diagnostics::PerformanceLog perf_;
    diagnostics::FieldView fieldView_;    // FX_SHOW_FIELD
    std::optional<double> lastHostTime_;  // none until a frame has run
    float frameInterval_ = 1.0f / 60.0f;
    BarClock barClock_;  // bar counter and bar phase of the last frame
    int fieldGridWidth_ = 0, fieldGridHeight_ = 0;
};

}  // namespace kivfx
