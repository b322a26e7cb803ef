#include <algorithm>
#include <string>

#include "framework/CallRewrite.h"
#include "framework/FXBase.h"
#include "framework/shaders/ShaderSources.h"

namespace kivfx {

void FXBase::Configure(std::string_view fragmentCode, int make3D, int preferredMaterial,
                       int defaultMask) {
    preferredMaterial_ = std::clamp(preferredMaterial, 0, 9);
    make3D_ = make3D != 0;
    std::string code(fragmentCode);

    // The motion parameters come from the framework unless the effect brings
    // its own sensitivity, in which case it runs its own motion logic.
    if (FindParam("Motion_Sens") == nullptr) {
        motionReveal_ = true;
        AddParam(ffgl::Param::Option("Motion_Mode", {"No Motion", "Motion"}, 0));
        AddParam(ffgl::Param::Range("Motion", 1.0f, 0.0f, 1.0f));
        AddParam(ffgl::Param::Range("Motion_Sens", 0.6f, 0.0f, 1.0f));
        AddParam(ffgl::Param::Range("Motion_Decay", 0.92f, 0.0f, 0.99f));
        motion_.SetOn(true);
    }

    // An effect whose own code reads the motion field needs the motion pass
    // on every frame; a plain substring test, as below.
    effectReadsMotion_ =
        code.find("motionAt") != std::string::npos || code.find("motionField") != std::string::npos;

    // An effect that reads the body velocity or inertia itself handles
    // inertia its own way; a plain substring test, comments included.
    physics_.SetGenericInertia(code.find("bodyVel") == std::string::npos &&
                               code.find("inertia") == std::string::npos);

    if (make3D != 0) AddParam(ffgl::Param::Range("Studio_3D", 0.0f, 0.0f, 1.0f));

    AddParam(ffgl::Param::Range("Debris", 0.35f, 0.0f, 1.0f));
    AddParam(ffgl::Param::Range("Collide", 1.0f, 0.0f, 1.0f));
    AddParam(ffgl::Param::Range("Ground", 1.0f, 0.0f, 1.0f));
    AddParam(ffgl::Param::Option("Material",
                                 {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water",
                                  "Viscous", "Gas Fire", "Light", "Sparks", "Sand Dust", "Digital"},
                                 0));
    AddParam(ffgl::Param::Range("Edge_Smooth", 0.8f, 0.0f, 1.0f));
    AddParam(ffgl::Param::Range("Inertia", 1.0f, 0.0f, 2.0f));
    AddParam(ffgl::Param::Option("Scope", {"Full Frame", "Person"}, defaultMask == 2 ? 0u : 1u));
    AddParam(ffgl::Param::Option("Mask_Source", {"Alpha (KivAlpha)", "Luma Key"},
                                 defaultMask == 1 ? 1u : 0u));
    AddParam(ffgl::Param::Range("Luma_Key", 0.12f, 0.0f, 1.0f));
    AddParam(ffgl::Param::Option("Render_Scale", {"Auto", "Full", "75%", "50%"}, 0));

    for (std::size_t i = 0; i < ParamCount(); ++i) {
        std::string shown = ParamAt(i)->Name();
        std::replace(shown.begin(), shown.end(), '_', ' ');
        SetParamDisplayName(i, std::move(shown));
    }

    // The effect's main becomes fxMainKiv, called by the wrapper main, and it
    // reads the possibly displaced position fxUV instead of i_uv.
    if (const auto pos = code.find("void main()"); pos != std::string::npos) {
        code.replace(pos, 11, "void fxMainKiv()");
    }
    code = ReplaceAll(code, "i_uv", "fxUV");

    std::string text;
    text +=
        std::string("#define FX_GENERIC_INERTIA ") + (physics_.GenericInertia() ? "1" : "0") + "\n";
    text += std::string("#define FX_MAKE_3D ") + (make3D != 0 ? "1" : "0") + "\n";
    text += std::string("#define FX_MOTION_REVEAL ") + (motionReveal_ ? "1" : "0");
    text +=
        "\nvec2 fxUV;\n"
        "vec2 fxUV0;\n"
        "uniform sampler2D revealField;\n"
        "uniform sampler2D inertiaField;\n"
        "uniform float fxInertiaPre;\n";
    text += shaders::GuardedMath();
    std::string rewritten(shaders::CommonLibrary());
    rewritten += code;
    rewritten += shaders::WrapperMain();
    text += RewriteGuardedCalls(rewritten);
    SetFragmentShader(std::move(text));
}

}  // namespace kivfx

namespace kivfx {

std::string FXBase::MainVariantText(bool relief, bool reveal) const {
    // The switch block opens the effect's text, right after the layer's
    // uniform declarations, so the first occurrence is the switch itself.
    std::string text = EffectFragmentText();
    const auto switchOff = [&text](std::string_view name) {
        const std::string on = std::string("#define ") + std::string(name) + " 1";
        if (const auto pos = text.find(on); pos != std::string::npos) {
            text[pos + on.size() - 1] = '0';
        }
    };
    if (!relief) switchOff("FX_MAKE_3D");
    if (!reveal) switchOff("FX_MOTION_REVEAL");
    return text;
}

}  // namespace kivfx
