// The Flow effect's fragment body, embedded from FlowBody.glsl at build time.
#pragma once

#include <string_view>

namespace kivfx::shaders {

std::string_view FlowBody();

}  // namespace kivfx::shaders
