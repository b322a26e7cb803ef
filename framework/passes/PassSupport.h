// Small pieces every analysis pass shares.
#pragma once

#include <cstdint>

#include "ffgl/GLResources.h"

namespace kivfx::passes {

inline void SetSampler(const ffgl::Program& program, const char* name, GLint unit) {
    glUniform1i(program.Uniform(name), unit);
}

// warm is 1 only once the pair has run twice since its targets were made;
// each run counts down.
inline float TakeWarm(std::int32_t& count) {
    const float warm = count <= 0 ? 1.0f : 0.0f;
    if (count > 0) --count;
    return warm;
}

inline std::int32_t Flipped(std::int32_t index) {
    return (index + 1) & 1;
}

}  // namespace kivfx::passes
