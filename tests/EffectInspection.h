// Looks inside instances that the dispatcher in this process handed out:
// what a host cannot see, but a leak or a poisoned history would hide in.
// Effect(id), the object behind an instance ID, comes with the test host.
#pragma once

#include <GL/glew.h>

#include <cmath>
#include <string>
#include <vector>

#include "ffgl/Plugin.h"
#include "ffgl/Protocol.h"
#include "framework/FXBase.h"
#include "tests/support/HostHarness.h"

namespace kivfx {

namespace test {

// Empty when every texel of every float target of the instance is finite;
// otherwise the first target and texel that is not. A NaN in a history never
// reaches the output (the effect's final guard turns it into transparent
// black) but would blank the effect for good.
inline std::string NonFiniteTexel(ffgl::FFInstanceID id) {
    const auto targets = Effect(id).FloatTargets();
    for (std::size_t t = 0; t < targets.size(); ++t) {
        const ffgl::RenderTarget& target = *targets[t];
        if (!target.Exists()) continue;
        std::vector<float> texels(static_cast<std::size_t>(target.Width()) * target.Height() * 4);
        glBindTexture(GL_TEXTURE_2D, target.Texture());
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        for (std::size_t i = 0; i < texels.size(); ++i) {
            if (!std::isfinite(texels[i])) {
                return "target " + std::to_string(t) + ", value " + std::to_string(i) + ": " +
                       std::to_string(texels[i]);
            }
        }
    }
    return {};
}

}  // namespace test
}  // namespace kivfx
