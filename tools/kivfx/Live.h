// kivfx live: the plugin's output in a window (GLFW), from a video, an
// image, the demo performer or a camera, with keys to step through the
// parameters and change them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kivfx::tool {

struct LiveOptions {
    std::string pluginPath;
    std::string input;
    std::string camera;
    int width = 0, height = 0;
    std::vector<std::string> settings;
    std::string preset;
    std::string savePreset;
    std::optional<float> bpm;
    std::string showField;
    double seconds = 0.0;  // 0: until the window is closed
};

int RunLive(const LiveOptions& options);

}  // namespace kivfx::tool
