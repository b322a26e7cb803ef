// The vertex stage of every effect program, embedded from EffectVertex.glsl
// at build time.
#pragma once

#include <string_view>

namespace ffgl::shaders {

std::string_view EffectVertex();  // the screen quad; i_uv = vUV * maxUV

}  // namespace ffgl::shaders
