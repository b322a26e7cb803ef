#include "effects/flow/Flow.h"

#include "effects/flow/FlowShaders.h"

namespace kivfx {

Flow::Flow() {
    AddParam(ffgl::Param::Option(
        "Palette", {"Neon", "Fire", "Ice", "Mono", "Pastel", "Acid", "Influence"}, 0));
    AddParam(ffgl::Param::Range("Density", 62.0f, 4.0f, 120.0f));
    AddParam(ffgl::Param::Range("Line_Width", 0.06f, 0.0f, 1.0f));
    AddParam(ffgl::Param::Range("Turbulence", 0.3f, 0.0f, 1.0f));
    AddParam(ffgl::Param::Range("Follow_Image", 0.12f, 0.0f, 1.0f));
    AddParam(ffgl::Param::Range("Flow_Speed", 0.6f, 0.0f, 3.0f));
    AddParam(ffgl::Param::Range("Dash", 0.45f, 0.0f, 1.0f));
    AddParam(ffgl::Param::Range("Glow", 0.35f, 0.0f, 1.0f));
    AddParam(ffgl::Param::Range("Body_Show", 0.0f, 0.0f, 1.0f));
    // Offers the 3D relief; "Sparks" (row 7) is the debris material for
    // "Auto"; the mask starts as the person by its alpha.
    Configure(shaders::FlowBody(), 1, 7, 0);
    // The strands and the body underneath are both multiplied by maskAt.
    SetOutputWithinMask(true);
}

Flow::~Flow() = default;

}  // namespace kivfx
