// The GLSL texts of the library, embedded from the .glsl files beside this
// header at build time.
#pragma once

#include <string_view>

namespace kivfx::shaders {

std::string_view GuardedMath();  // guarded versions of pow, sqrt, log, atan, normalize, smoothstep
std::string_view CommonLibrary();  // helpers every effect body may call, including the 3D relief
std::string_view WrapperMain();    // the program's main: inertia, effect body, 3D, motion reveal
std::string_view PassVertex();     // pass-through vertex stage of every framework pass
std::string_view Upscale();        // bilinear upscale of the scaled colour target
std::string_view MaskPass();
std::string_view BlurPass();
std::string_view MaskStabiliser();
std::string_view MotionPass();
std::string_view PhysicsPass();
std::string_view ActivityTiles();    // per tile of field texels: does any hold a non-zero value
std::string_view ActivityReach();    // the tiles within reach of an active one
std::string_view ActivityStencil();  // keeps the fragments of those tiles, for a stencil mark
std::string_view InertiaLowPass();
std::string_view InputStabiliser();
std::string_view RevealPass();
std::string_view FieldView();       // a framework field as a picture (FX_SHOW_FIELD)
std::string_view DebrisSimulate();  // one step of every debris piece
std::string_view DebrisCapture();   // the piece atlas: tiles of newborn pieces
std::string_view DebrisDraw();      // the pieces over the effect picture: the frame's output
std::string_view DebrisTiles();     // per screen tile, the pieces the drawing must visit there

}  // namespace kivfx::shaders
