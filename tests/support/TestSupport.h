// Shared helpers of the test executables.
#pragma once

#include <string>

namespace kivfx::test {

// Path of the built plugin module (KivFlow.so).
inline std::string PluginPath() {
    return KIVFX_PLUGIN_PATH;
}

// Every test executable fails at its end when a GL owner of this process was
// destroyed while holding an object (ffgl::LeakedGLObjects), except for the
// owners a test destroys that way on purpose and declares here.
void ExpectDeliberateLeaks(int owners);

}  // namespace kivfx::test
