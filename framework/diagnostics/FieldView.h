// The framework's fields as pictures, switched on by FX_SHOW_FIELD when the
// library loads: "mask" (the stabilised soft mask), "motion" (the motion
// trail and this frame's change), "flow" (the body velocity: direction as
// hue, speed as brightness, with a colour-wheel legend in the lower right)
// or "reveal" (the motion-reveal history). The view is drawn over the whole
// host viewport after the main pass, in place of the effect's picture, so
// any host shows it. Without the switch nothing is drawn or made.
#pragma once

#include <GL/glew.h>

#include "ffgl/GLResources.h"
#include "framework/FrameInfo.h"
#include "framework/passes/BodyPhysics.h"
#include "framework/passes/MaskFields.h"
#include "framework/passes/MotionField.h"
#include "framework/passes/Pass.h"
#include "framework/passes/StabiliserStage.h"

namespace kivfx::diagnostics {

enum class FieldViewMode { Off = 0, Mask, Motion, Flow, Reveal };

// FX_SHOW_FIELD's value: absent or empty is Off; an unknown name is Off too
// (and said once on standard error by the library's switch).
FieldViewMode FieldViewModeFrom(const char* value);

// The mode read from the environment when the library was loaded.
FieldViewMode FieldViewModeInForce();

// Body speed, in uv per second, that the flow picture shows at full
// brightness: a quarter of the frame per second.
inline constexpr float kFlowFullSpeed = 0.25f;

class FieldView {
public:
    FieldView() : mode_(FieldViewModeInForce()) {}
    explicit FieldView(FieldViewMode mode) : mode_(mode) {}

    bool On() const { return mode_ != FieldViewMode::Off; }
    FieldViewMode Mode() const { return mode_; }

    // Draws the chosen field into the framebuffer and viewport that are
    // current (the host's, after the main pass). Program, texture unit 0 and
    // the active unit come back as they were.
    void Draw(const FrameInfo& info, const passes::MaskFields& mask,
              const passes::MotionField& motion, const passes::BodyPhysics& physics,
              passes::StabiliserStage& stabiliser, const ffgl::ScreenQuad& quad) {
        if (On()) DrawField(info, mask, motion, physics, stabiliser, quad);
    }

    void Release() { program_.Release(); }
    bool ProgramExists() const { return program_.program.Exists(); }

private:
    enum ViewUniform { kField, kMode, kMaxUV, kFullSpeed, kViewport, kN };

    void DrawField(const FrameInfo& info, const passes::MaskFields& mask,
                   const passes::MotionField& motion, const passes::BodyPhysics& physics,
                   passes::StabiliserStage& stabiliser, const ffgl::ScreenQuad& quad);

    FieldViewMode mode_;
    passes::LazyPassProgram<kN> program_;
};

}  // namespace kivfx::diagnostics
