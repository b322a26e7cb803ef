#include "framework/diagnostics/FieldView.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "ffgl/Log.h"

#include "framework/shaders/ShaderSources.h"

namespace kivfx::diagnostics {
namespace {

// Read once, when the library is loaded, like the other diagnostics
// switches: a host's session shows one view from its start.
const FieldViewMode g_mode = [] {
    const char* value = std::getenv("FX_SHOW_FIELD");
    const FieldViewMode mode = FieldViewModeFrom(value);
    if (mode == FieldViewMode::Off && value != nullptr && *value != '\0') {
        ffgl::ReportError(std::string("KivFX: FX_SHOW_FIELD=") + value +
                          " names no field (mask, motion, flow or reveal); the effect is shown");
    }
    return mode;
}();

}  // namespace

FieldViewMode FieldViewModeFrom(const char* value) {
    if (value == nullptr) return FieldViewMode::Off;
    const struct {
        const char* name;
        FieldViewMode mode;
    } names[] = {{"mask", FieldViewMode::Mask},
                 {"motion", FieldViewMode::Motion},
                 {"flow", FieldViewMode::Flow},
                 {"reveal", FieldViewMode::Reveal}};
    for (const auto& entry : names) {
        if (std::strcmp(value, entry.name) == 0) return entry.mode;
    }
    return FieldViewMode::Off;
}

FieldViewMode FieldViewModeInForce() {
    return g_mode;
}

void FieldView::DrawField(const FrameInfo& info, const passes::MaskFields& mask,
                          const passes::MotionField& motion, const passes::BodyPhysics& physics,
                          passes::StabiliserStage& stabiliser, const ffgl::ScreenQuad& quad) {
    using passes::Sampler;
    using passes::Uniform;
    static constexpr auto kRows =
        passes::Rows<kN>({Sampler("field", 0), Uniform("mode"), Uniform("maxUV"),
                          Uniform("fullSpeed"), Uniform("viewport")});
    if (!program_.Ensure("field view", shaders::FieldView(), kRows)) {
        return;
    }
    // The field to show and the part of it that holds the picture: the
    // field-grid targets are the picture's size, the reveal history spans
    // the whole allocated input texture.
    GLuint texture = 0;
    float maxU = 1.0f, maxV = 1.0f;
    switch (mode_) {
        case FieldViewMode::Mask:
            texture = mask.Field().Texture();
            break;
        case FieldViewMode::Motion:
            // An effect with its own motion logic runs no motion field;
            // texture 0 samples as black: nothing moved, as far as the
            // framework knows.
            texture = motion.TargetsExist() ? motion.Field().Texture() : 0;
            break;
        case FieldViewMode::Flow:
            texture = physics.BodyField().Texture();
            break;
        case FieldViewMode::Reveal:
            texture = stabiliser.RevealTexture();
            maxU = info.maxUV[0];
            maxV = info.maxUV[1];
            break;
        case FieldViewMode::Off:
            return;
    }
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const passes::PassProgram<kN>& program = program_.program;
    ffgl::ScopedProgramBinding use(program.Id());
    const auto field = program.Bind(kField, texture);
    glUniform1i(program[kMode], static_cast<GLint>(mode_));
    glUniform2f(program[kMaxUV], maxU, maxV);
    glUniform1f(program[kFullSpeed], kFlowFullSpeed);
    glUniform4f(program[kViewport], static_cast<float>(viewport[0]),
                static_cast<float>(viewport[1]), static_cast<float>(viewport[2]),
                static_cast<float>(viewport[3]));
    quad.Draw();
}

}  // namespace kivfx::diagnostics
