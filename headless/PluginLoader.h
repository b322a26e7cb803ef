// Loads any FFGL plugin file and speaks only the FFGL protocol with it, as a
// VJ host does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ffgl/Protocol.h"

namespace kivfx::headless {

struct ParameterDescription {
    std::uint32_t index = 0;
    std::string name;
    std::string displayName;  // code 51 on an instance when available, else empty
    std::uint32_t type = 0;
    float defaultValue = 0.0f;
    std::string defaultText;  // text and file parameters only
    float minimum = 0.0f;
    float maximum = 1.0f;
    std::vector<std::string> optionLabels;  // options only
    std::vector<float> optionValues;        // options only
};

struct PluginDescription {
    std::string uniqueId;
    std::string name;
    std::uint32_t apiMajor = 0, apiMinor = 0;
    std::uint32_t pluginMajor = 0, pluginMinor = 0;
    std::uint32_t type = 0;
    std::uint32_t minInputs = 0, maxInputs = 0;
    std::string description, about;
    std::vector<ParameterDescription> parameters;
    // True when a temporary instance answered the display-name queries;
    // instanceError says why not otherwise.
    bool displayNamesQueried = false;
    std::string instanceError;
};

// Human-readable name of a function code ("FF_PROCESS_OPENGL (17)").
std::string FunctionName(std::uint32_t code);
// "range", "option", "boolean", ... for a parameter type.
std::string ParameterKindName(std::uint32_t type);

class PluginLibrary {
public:
    // Watches every plugMain call made through this library: before(code) runs
    // just before the call, after(code) just after it. The renderer uses it to
    // check the GL state around each call.
    struct CallObserver {
        std::function<void(std::uint32_t code)> before;
        std::function<void(std::uint32_t code)> after;
    };

    // dlopen with RTLD_LOCAL (LoadLibrary on Windows) and look up plugMain.
    // Returns null with a one-line *error for a missing file, a file that is
    // not a shared library, or one without plugMain. Then loads it as a host
    // does: SetLogCallback (when exported) and FF_INITIALISE_V2; the
    // destructor sends FF_DEINITIALISE before unloading.
    static std::unique_ptr<PluginLibrary> Open(const std::string& path, std::string* error);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    ffgl::FFMixed Call(std::uint32_t code, ffgl::FFMixed input, ffgl::FFInstanceID instance) const;
    std::uint32_t CallU(std::uint32_t code, std::uint32_t input,
                        ffgl::FFInstanceID instance = nullptr) const;
    std::uint32_t CallP(std::uint32_t code, const void* input,
                        ffgl::FFInstanceID instance = nullptr) const;
    void* CallForPointer(std::uint32_t code, std::uint32_t input,
                         ffgl::FFInstanceID instance = nullptr) const;

    bool HasSetLogCallback() const;
    void SetLogCallback(ffgl::LogFunc f) const;
    // Where plugin log messages go when the host's own log function is
    // installed (the default): standard error, prefixed with the file name.
    // Pass null to restore that default.
    static void SetLogSink(std::function<void(const std::string&)> sink);

    void SetCallObserver(CallObserver observer) { observer_ = std::move(observer); }
    const std::string& Path() const { return path_; }

    // Everything a host's plugin browser shows, from global codes only (plus
    // display names from a temporary instance when a GL context is current
    // and withInstance is true).
    PluginDescription Describe(bool withInstance) const;

    // Instance helpers.
    ffgl::FFInstanceID Instantiate(std::uint32_t width,
                                   std::uint32_t height) const;  // null on failure
    std::uint32_t Deinstantiate(ffgl::FFInstanceID instance) const;
    std::uint32_t SetParameter(ffgl::FFInstanceID instance, std::uint32_t index, float value) const;
    float GetParameter(ffgl::FFInstanceID instance, std::uint32_t index) const;
    std::uint32_t SetTime(ffgl::FFInstanceID instance, double seconds) const;
    std::uint32_t SetBeat(ffgl::FFInstanceID instance, float bpm, float barPhase) const;
    std::uint32_t Resize(ffgl::FFInstanceID instance, std::uint32_t width,
                         std::uint32_t height) const;
    std::uint32_t SetHostInfo(ffgl::FFInstanceID instance, const char* name,
                              const char* version) const;
    std::uint32_t Process(ffgl::FFInstanceID instance,
                          const ffgl::ProcessOpenGLStruct& frame) const;

private:
    PluginLibrary() = default;
    void* handle_ = nullptr;
    std::string path_;
    bool initialised_ = false;
    CallObserver observer_;
    ffgl::PlugMainFunc plugMain_ = nullptr;
    ffgl::SetLogCallbackFunc setLog_ = nullptr;
};

}  // namespace kivfx::headless
