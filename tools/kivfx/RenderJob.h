// The offline render: one plugin, one input, one output, frame by frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/kivfx/Sinks.h"
#include "tools/kivfx/VideoReader.h"

namespace kivfx::tool {

inline constexpr int kDefaultWidth = 320;
inline constexpr int kDefaultHeight = 180;
inline constexpr int kDefaultFrames = 48;  // two seconds at the default rate
inline constexpr double kDefaultFps = 24.0;

struct RenderJob {
    std::string pluginPath;
    std::string input;  // empty: the demo
    std::string output = "out/render";
    int width = 0, height = 0;       // 0: from the input
    int frames = 0;                  // 0: the input's length, else kDefaultFrames
    std::optional<Rational> fps;     // default: the input's rate, else kDefaultFps
    double start = 0.0;              // seconds into the input (-ss)
    std::optional<double> duration;  // seconds of it to render (-t)
    std::optional<float> bpm;
    std::vector<std::string> settings;  // NAME=VALUE, applied after the preset
    std::string preset;
    std::string savePreset;
    int instances = 1;
    std::string contactSheet;
    std::string codec;
    std::array<std::uint8_t, 3> background{0, 0, 0};
    std::string showField;  // FX_SHOW_FIELD for the plugin
    bool strict = false;
    bool quiet = false;
    // A --size of another shape than the input: stretch it (what an FFGL
    // host does with its input texture) or fit it inside, transparent around.
    bool pad = false;
    Overwrite overwrite = Overwrite::kAsk;
    bool printDescription = false;  // kivfx demo shows what it loaded
};

int RunRenderJob(const RenderJob& job);

// kivfx info PLUGIN
int RunInfo(const std::string& pluginPath);

}  // namespace kivfx::tool
