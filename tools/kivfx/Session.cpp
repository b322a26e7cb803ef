#include "tools/kivfx/Session.h"

namespace kivfx::tool {

bool OpenSession(const std::string& pluginPath, Session* session, std::string* error) {
    session->library = headless::PluginLibrary::Open(pluginPath, error);
    if (!session->library) return false;
    session->context = headless::GlContext::Create(&session->contextError);
    if (session->context) {
        session->description = session->library->Describe(true);
    } else {
        session->description = session->library->Describe(false);
        session->description.instanceError = "no OpenGL context: " + session->contextError;
    }
    return true;
}

bool StartingValues(const PluginDescription& d, const std::string& preset,
                    const std::vector<std::string>& settings, std::vector<ParameterValue>* out,
                    std::string* error) {
    if (!preset.empty() && !ReadPreset(preset, d, out, error)) return false;
    for (const std::string& setting : settings) {
        ParameterValue value;
        if (!ResolveSetting(d, setting, &value, error)) return false;
        out->push_back(value);
    }
    return true;
}

std::vector<ParameterValue> ValuesInForce(const headless::Renderer& renderer,
                                          const PluginDescription& d) {
    std::vector<ParameterValue> values;
    for (const ParameterDescription& p : d.parameters) {
        if (!IsSettable(p)) continue;
        values.push_back({p.index, renderer.Plugin().GetParameter(renderer.Instance(0), p.index)});
    }
    return values;
}

}  // namespace kivfx::tool
