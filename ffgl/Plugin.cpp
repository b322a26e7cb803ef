#include "ffgl/Plugin.h"

#include <cmath>
#include <cstdlib>
#include <iterator>

#include "ffgl/EffectVertex.h"
#include "ffgl/Log.h"
#include "ffgl/Platform.h"

namespace ffgl {

void AdvanceClock(ClockState& clock, bool transport, double hostTime, float elapsedSeconds) {
    // Wraps after 2^31 calls on purpose: unsigned arithmetic is defined
    // there, and the conversion back is modulo 2^32.
    clock.frame = static_cast<std::int32_t>(static_cast<std::uint32_t>(clock.frame) + 1u);
    if (transport) {
        // Modulo 4096 s keeps a 32-bit float precise to about a millisecond.
        // fmod keeps the sign of a negative host time; fold it into [0, 4096).
        double wrapped = std::fmod(hostTime, 4096.0);
        if (wrapped < 0.0) wrapped += 4096.0;
        auto t = static_cast<float>(wrapped);
        if (t >= 4096.0f) t = 0.0f;
        const float d = t - clock.previousUpdate;
        clock.time = t;
        clock.deltaTime = d > 0.25f ? 0.25f : (d > 0.0f ? d : 0.0f);
        clock.previousUpdate = t;
        return;
    }
    clock.deltaTime = elapsedSeconds - clock.previousUpdate;
    clock.time = elapsedSeconds;
    clock.previousUpdate = elapsedSeconds;
}

bool TransportClockEnabled() {
    static const bool enabled = std::getenv("FX_DEMO_CLOCK") != nullptr;
    return enabled;
}

bool LoadGLEntryPoints() {
    static bool loaded = false;
    if (loaded) return true;
    if (CurrentContext() == nullptr) return false;
    glewExperimental = GL_TRUE;
    const GLenum result = glewInit();
    // Debian's GLEW is a GLX build: under an EGL context without an X display
    // it reports GLEW_ERROR_NO_GLX_DISPLAY after it has loaded the GL entry
    // points, so judge by the entry points themselves.
#ifdef GLEW_ERROR_NO_GLX_DISPLAY
    const bool acceptable = result == GLEW_OK || result == GLEW_ERROR_NO_GLX_DISPLAY;
#else
    const bool acceptable = result == GLEW_OK;
#endif
    loaded = acceptable && GLEW_VERSION_4_1 && glCreateShader != nullptr &&
             glGenFramebuffers != nullptr && glGenVertexArrays != nullptr;
    return loaded;
}

Plugin::Plugin() : start_(std::chrono::steady_clock::now()) {}

Plugin::~Plugin() = default;

void Plugin::AddParam(std::unique_ptr<Param> param) {
    if (param) params_.push_back(std::move(param));
}

Param* Plugin::ParamAt(std::size_t index) const {
    return index < params_.size() ? params_[index].get() : nullptr;
}

Param* Plugin::FindParam(std::string_view name) const {
    for (const auto& p : params_) {
        if (p->Name() == name) return p.get();
    }
    return nullptr;
}

void Plugin::SetParamDisplayName(std::size_t index, std::string displayName) {
    if (Param* p = ParamAt(index)) p->SetDisplayName(std::move(displayName));
}

void Plugin::SetMinMaxInputs(std::uint32_t minimum, std::uint32_t maximum) {
    minInputs_ = minimum;
    maxInputs_ = maximum;
}

std::string Plugin::EffectFragmentText() const {
    std::string text =
        "#version 410 core\n"
        "out vec4 fragColor;\n"
        "uniform vec2 resolution;\n"
        "uniform float time;\n"
        "uniform float deltaTime;\n"
        "uniform int frame;\n"
        "uniform float bpm;\n"
        "uniform float phase;\n"
        "in vec2 i_uv;\n"
        "uniform sampler2D inputTexture;\n";
    for (const auto& p : params_) text += "uniform float " + p->Name() + ";\n";
    text += fragmentCode_;
    return text;
}

std::uint32_t Plugin::InstantiateGL(const FFGLViewportStruct& viewport) {
    if (glReady_) return kFail;
    if (!LoadGLEntryPoints()) return kFail;
    for (const auto& p : params_) p->Reset();
    viewport_ = viewport;
    if (!effectProgram_.Compile(shaders::EffectVertex(), EffectFragmentText(), "effect") ||
        !quad_.Create()) {
        // A failed instantiation is undone as a de-instantiation would be,
        // clean-up hook included, before the failure reaches the host.
        ReleaseGL();
        DeInitGL();
        return kFail;
    }
    locations_ = LocateEffectUniforms(effectProgram_.Id());
    glReady_ = true;
    if (InitGL(viewport) != kSuccess) {
        DeinstantiateGL();
        return kFail;
    }
    return kSuccess;
}

std::uint32_t Plugin::DeinstantiateGL() {
    if (!glReady_) return kFail;
    ReleaseGL();
    DeInitGL();
    glReady_ = false;
    return kSuccess;
}

void Plugin::ReleaseGL() {
    effectProgram_.Release();
    quad_.Release();
    locations_ = {};
}

void Plugin::Resize(const FFGLViewportStruct& viewport) {
    viewport_ = viewport;
}

void Plugin::SetHostTime(double seconds) {
    if (!std::isfinite(seconds)) return;
    hostTime_ = seconds;
    hasHostTime_ = true;
}

void Plugin::SetBeatInfo(float bpm, float barPhase) {
    if (std::isfinite(bpm)) bpm_ = bpm;
    if (std::isfinite(barPhase)) barPhase_ = barPhase;
}

EffectUniformLocations Plugin::LocateEffectUniforms(GLuint program) const {
    EffectUniformLocations l;
    l.time = glGetUniformLocation(program, "time");
    l.deltaTime = glGetUniformLocation(program, "deltaTime");
    l.frame = glGetUniformLocation(program, "frame");
    l.resolution = glGetUniformLocation(program, "resolution");
    l.bpm = glGetUniformLocation(program, "bpm");
    l.phase = glGetUniformLocation(program, "phase");
    l.params.reserve(params_.size());
    for (const auto& p : params_)
        l.params.push_back(glGetUniformLocation(program, p->Name().c_str()));
    return l;
}

void Plugin::SetEffectUniforms(const EffectUniformLocations& l) const {
    glUniform1f(l.time, clock_.time);
    glUniform1f(l.deltaTime, clock_.deltaTime);
    glUniform1i(l.frame, clock_.frame);
    glUniform2f(l.resolution, static_cast<float>(viewport_.width),
                static_cast<float>(viewport_.height));
    glUniform1f(l.bpm, bpm_);
    glUniform1f(l.phase, barPhase_);
    for (std::size_t i = 0; i < params_.size() && i < l.params.size(); ++i) {
        glUniform1f(l.params[i], params_[i]->Value());
    }
}

std::uint32_t Plugin::ProcessOpenGL(const ProcessOpenGLStruct& frame) {
    if (!glReady_) return kFail;
    // Without the context we were made on, no GL call is safe.
    if (CurrentContext() == nullptr) return kFail;
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - start_);
    // Nanoseconds to milliseconds, then to seconds.
    const auto seconds = static_cast<float>(static_cast<double>(elapsed.count()) / 1.0e6 / 1000.0);
    AdvanceClock(clock_, TransportClockEnabled(), hasHostTime_ ? hostTime_ : 0.0, seconds);

    // The frame guard: whatever a hook does, the host gets its framebuffers,
    // viewport, program and active unit back.
    GLint drawFbo = 0;
    GLint readFbo = 0;
    GLint viewport[4] = {0, 0, 0, 0};
    GLint activeUnit = GL_TEXTURE0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFbo);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
    // Every draw of a frame replaces its pixels, the internal passes as much
    // as the output: a host's blending would mix the passes into their own
    // history, and its scissor box (sized for its viewport) would cut the
    // field targets, which are wider. A depth or stencil test a host leaves
    // on would cull the passes' quads (llvmpipe drops a multi-target pass
    // under GL_NEVER even with no depth buffer attached), and so would face
    // culling left on for front faces. All five are off for the frame and come
    // back as the host had them; the host's cull-face mode is left alone.
    constexpr GLenum kSwitchedOff[] = {GL_BLEND, GL_SCISSOR_TEST, GL_DEPTH_TEST, GL_STENCIL_TEST,
                                       GL_CULL_FACE};
    GLboolean hostHad[std::size(kSwitchedOff)] = {};
    for (std::size_t k = 0; k < std::size(kSwitchedOff); ++k) {
        hostHad[k] = glIsEnabled(kSwitchedOff[k]);
        if (hostHad[k] == GL_TRUE) glDisable(kSwitchedOff[k]);
    }

    std::uint32_t result = kFail;
    {
        ScopedProgramBinding program(effectProgram_.Id());
        SetEffectUniforms(locations_);
        result = Render(frame);
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFbo));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFbo));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glActiveTexture(static_cast<GLenum>(activeUnit));
    for (std::size_t k = 0; k < std::size(kSwitchedOff); ++k) {
        if (hostHad[k] == GL_TRUE) glEnable(kSwitchedOff[k]);
    }
    return result;
}

std::uint32_t Plugin::InitGL(const FFGLViewportStruct& /*viewport*/) {
    return kSuccess;
}

std::uint32_t Plugin::Render(const ProcessOpenGLStruct& /*frame*/) {
    return kFail;
}

std::uint32_t Plugin::DeInitGL() {
    return kSuccess;
}

}  // namespace ffgl
