/*
 * Prepares a render in three steps that run in order: OpenPlugin loads the plugin with a GL
 * context and resolves its starting values; OpenInput opens the source and fixes the size;
 * StartRenderer builds instances at that size and applies the values. Each step fills part of a
 * PreparedJob, which the next step reads. OpenPlugin and OpenInput report failure through a
 * JobFailure that carries an exit code.
 */
#include "tools/kivfx/Session.h"

#include <cstdio>
#include <cstdlib>

namespace kivfx::tool {

bool OpenSession(const std::string& pluginPath, Session* session, std::string* error) {
    session->library = headless::PluginLibrary::Open(pluginPath, error);
    if (!session->library) return false;
    // A missing context does not fail the session: the plugin is still described, with the context
    // error as its instance error, so a description can still be printed.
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
    // Preset values come first and each setting is appended after them, so StartRenderer sets a
    // NAME=VALUE after any preset value for the same parameter.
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
        // Parameters that IsSettable rejects are skipped, and each value is read from instance 0
        // only.
        if (!IsSettable(p)) continue;
        values.push_back({p.index, renderer.Plugin().GetParameter(renderer.Instance(0), p.index)});
    }
    return values;
}

bool OpenPlugin(const JobRequest& request, PreparedJob* job, JobFailure* failure) {
    // The plugin reads its diagnostics switches when it is loaded.
    if (!request.showField.empty()) setenv("FX_SHOW_FIELD", request.showField.c_str(), 1);
    Session& session = job->session;
    if (!OpenSession(request.pluginPath, &session, &failure->message)) {
        if (request.describe)
            failure->message += " (build the KivFlow target, or pass --plugin PATH)";
        return false;
    }
    if (request.describe) {
        PrintDescription(request.pluginPath, session.description);
        std::fflush(stdout);
    }
    // Checked after the description is printed, so the demo still shows what loaded when rendering
    // cannot run.
    if (!session.context) {
        failure->message = "cannot create the OpenGL 4.1 context: " + session.contextError;
        return false;
    }
    if (!StartingValues(session.description, request.preset, request.settings, &job->values,
                        &failure->message)) {
        // A bad preset or setting is a usage error, so it gets that exit code instead of the
        // default failure.
        failure->exitCode = kExitUsage;
        return false;
    }
    return true;
}

bool OpenInput(const JobRequest& request, bool keepAudio, PreparedJob* job, JobFailure* failure) {
    job->input = OpenSource(request.source, keepAudio, &failure->message);
    if (!job->input) return false;
    job->width = request.width;
    job->height = request.height;
    // Only a zero width sends both sides to the input's size; each side falls back to the
    // request's fallback when the input reports none.
    if (job->width == 0) {
        job->width = job->input->Width() > 0 ? job->input->Width() : request.fallbackWidth;
        job->height = job->input->Height() > 0 ? job->input->Height() : request.fallbackHeight;
    }
    return true;
}

std::unique_ptr<headless::Renderer> StartRenderer(const PreparedJob& job,
                                                  headless::RendererOptions options,
                                                  std::string* error) {
    options.width = job.width;
    options.height = job.height;
    auto renderer = headless::Renderer::Create(*job.session.library, options, error);
    if (!renderer) {
        *error = "cannot set up rendering: " + *error;
        return nullptr;
    }
    for (const ParameterValue& value : job.values) {
        // Values are applied in order, so a later entry for the same index is set last. The first
        // refusal drops the renderer and returns the error unchanged.
        if (!renderer->SetParameter(-1, value.index, value.value, error)) return nullptr;
    }
    return renderer;
}

}  // namespace kivfx::tool
