// A loaded plugin with its GL context and description, and the parameter
// values a run starts with (a preset, then --set on top): what the render
// and the live window share, up to a renderer with those values set.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "headless/EglContext.h"
#include "headless/PluginLoader.h"
#include "headless/Renderer.h"
#include "tools/kivfx/Common.h"
#include "tools/kivfx/Parameters.h"
#include "tools/kivfx/Sources.h"

namespace kivfx::tool {

struct Session {
    // The context outlives the library: instances are gone before the
    // plugin is deinitialised, and the plugin is unloaded before its context
    // dies (members are destroyed in reverse order).
    std::unique_ptr<headless::GlContext> context;
    std::unique_ptr<headless::PluginLibrary> library;
    PluginDescription description;
    std::string contextError;  // why there is no context, when there is none
};

// Loads the plugin and describes it, with a context when one can be made.
bool OpenSession(const std::string& pluginPath, Session* session, std::string* error);

// The preset's values (when a path is given), then each NAME=VALUE.
bool StartingValues(const PluginDescription& d, const std::string& preset,
                    const std::vector<std::string>& settings, std::vector<ParameterValue>* out,
                    std::string* error);

// What instance 0 holds now, one value per settable parameter.
std::vector<ParameterValue> ValuesInForce(const headless::Renderer& renderer,
                                          const PluginDescription& d);

// What a render and the live window are both asked for.
struct JobRequest {
    std::string pluginPath;
    std::string preset;
    std::vector<std::string> settings;  // NAME=VALUE, applied after the preset
    std::string showField;              // FX_SHOW_FIELD for the plugin
    SourceRequest source;
    int width = 0, height = 0;  // 0: the input's size
    // The size for an input that has none of its own (the demo performer).
    int fallbackWidth = 0, fallbackHeight = 0;
    // Print what was loaded as soon as it is (kivfx demo), so a broken frame
    // pipeline still shows it; a plugin that does not load gets a hint.
    bool describe = false;
};

// A job ready for its renderer: the plugin in a context, the values it
// starts with, its input and the size announced to it.
struct PreparedJob {
    Session session;
    std::vector<ParameterValue> values;
    std::unique_ptr<FrameSource> input;
    int width = 0, height = 0;
};

// Why a job stops before its first frame, and the exit status that says so.
struct JobFailure {
    std::string message;
    int exitCode = kExitFailure;
};

// The plugin loaded with a GL context, and its starting values resolved
// (a preset or a setting it does not know is a usage error).
bool OpenPlugin(const JobRequest& request, PreparedJob* job, JobFailure* failure);

// The input opened (its first frame read) and the size worked out from it.
// keepAudio: a video's audio is queued for a sink.
bool OpenInput(const JobRequest& request, bool keepAudio, PreparedJob* job, JobFailure* failure);

// The instances at the job's size, each with the starting values set;
// `options` brings the rest (instance count, state check). Null with *error.
std::unique_ptr<headless::Renderer> StartRenderer(const PreparedJob& job,
                                                  headless::RendererOptions options,
                                                  std::string* error);

}  // namespace kivfx::tool
