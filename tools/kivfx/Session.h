// A loaded plugin with its GL context and description, and the parameter
// values a run starts with (a preset, then --set on top): what the render
// and the live window share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "headless/EglContext.h"
#include "headless/PluginLoader.h"
#include "headless/Renderer.h"
#include "tools/kivfx/Parameters.h"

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

}  // namespace kivfx::tool
