// Shared helpers of the test executables.
#pragma once

#include <string>

namespace kivfx::test {

// Path of the built plugin module (KivFlow.so).
inline std::string PluginPath() {
    return KIVFX_PLUGIN_PATH;
}

}  // namespace kivfx::test
