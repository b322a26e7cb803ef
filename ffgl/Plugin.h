// One plugin instance as the host sees it: its parameters, its effect program
// and screen quad, its clock, and the hooks a derived effect overrides.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ffgl/GLResources.h"
#include "ffgl/Param.h"
#include "ffgl/Protocol.h"

namespace ffgl {

// The values behind the automatic uniforms time, deltaTime and frame.
struct ClockState {
    float time = 0.0f;
    float deltaTime = 0.0f;
    std::int32_t frame = 0;
    float previousUpdate = 0.0f;
};

// Advances a clock by one processing call. With the transport clock the time
// follows the host time modulo 4096 s; otherwise it is the wall-clock time
// since construction (elapsedSeconds).
void AdvanceClock(ClockState& clock, bool transport, double hostTime, float elapsedSeconds);

// Whether FX_DEMO_CLOCK exists; read once per process on first use.
bool TransportClockEnabled();

// Loads the GL entry points once per process, with the host's context current.
bool LoadGLEntryPoints();

// Where a program built from the effect text keeps the uniforms the layer
// sets every frame: the automatic ones and one per parameter (-1 where the
// program has none).
struct EffectUniformLocations {
    GLint time = -1, deltaTime = -1, frame = -1, resolution = -1, bpm = -1, phase = -1;
    std::vector<GLint> params;
};

class Plugin {
public:
    Plugin();
    virtual ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // --- Parameters -------------------------------------------------------
    void AddParam(std::unique_ptr<Param> param);
    std::size_t ParamCount() const { return params_.size(); }
    Param* ParamAt(std::size_t index) const;
    Param* FindParam(std::string_view name) const;  // exact name; null when none
    // Sets what the host shows; raises no event.
    void SetParamDisplayName(std::size_t index, std::string displayName);

    // --- Program and inputs -----------------------------------------------
    void SetFragmentShader(std::string code) { fragmentCode_ = std::move(code); }
    const std::string& FragmentShader() const { return fragmentCode_; }
    // The complete fragment text the layer compiles: header, one uniform per
    // parameter, then the effect's code.
    std::string EffectFragmentText() const;
    void SetMinMaxInputs(std::uint32_t minimum, std::uint32_t maximum);
    std::uint32_t MinInputs() const { return minInputs_; }
    std::uint32_t MaxInputs() const { return maxInputs_; }

    // --- Host calls (the dispatcher validates pointers first) -------------
    std::uint32_t InstantiateGL(const FFGLViewportStruct& viewport);
    std::uint32_t DeinstantiateGL();
    std::uint32_t ProcessOpenGL(const ProcessOpenGLStruct& frame);
    void Resize(const FFGLViewportStruct& viewport);
    void SetHostTime(double seconds);  // non-finite times are ignored
    void SetBeatInfo(float bpm, float barPhase);
    bool GLReady() const { return glReady_; }

    // --- What the hooks read ----------------------------------------------
    const FFGLViewportStruct& AnnouncedViewport() const { return viewport_; }
    double HostTime() const { return hostTime_; }
    bool HasHostTime() const { return hasHostTime_; }
    float Bpm() const { return bpm_; }
    float BarPhase() const { return barPhase_; }
    const ClockState& Clock() const { return clock_; }
    const Program& EffectProgram() const { return effectProgram_; }
    const ScreenQuad& Quad() const { return quad_; }
    // For a program built from a variant of the effect text: its locations,
    // looked up once after linking, and this frame's values written into the
    // current program through them.
    EffectUniformLocations LocateEffectUniforms(GLuint program) const;
    void SetEffectUniforms(const EffectUniformLocations& locations) const;

protected:
    // Called once the effect program and the quad exist.
    virtual std::uint32_t InitGL(const FFGLViewportStruct& viewport);
    // Called with the effect program current and its uniforms set.
    virtual std::uint32_t Render(const ProcessOpenGLStruct& frame);
    // Called when the host de-instantiates, and after a failed InitGL.
    virtual std::uint32_t DeInitGL();

private:
    void ReleaseGL();

    std::vector<std::unique_ptr<Param>> params_;
    // The effect program's, looked up once after linking.
    EffectUniformLocations locations_;
    std::string fragmentCode_;
    std::uint32_t minInputs_ = 1;
    std::uint32_t maxInputs_ = 1;

    Program effectProgram_;
    ScreenQuad quad_;
    bool glReady_ = false;
    FFGLViewportStruct viewport_{0, 0, 0, 0};

    ClockState clock_;
    std::chrono::steady_clock::time_point start_;
    double hostTime_ = 0.0;
    bool hasHostTime_ = false;
    float bpm_ = 120.0f;
    float barPhase_ = 0.0f;
};

}  // namespace ffgl
