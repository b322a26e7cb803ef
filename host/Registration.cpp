// Registers Kiv Flow with our FFGL layer: its identity and its factory.
#include <cstring>

#include "effects/flow/Flow.h"
#include "ffgl/Dispatch.h"

namespace ffgl {

const PluginRegistration& RegisteredPlugin() {
    static const PluginRegistration registration = [] {
        PluginRegistration r;
        r.info.APIMajorVersion = 2;
        r.info.APIMinorVersion = 1;
        std::memcpy(r.info.PluginUniqueID, "QZRT", 4);
        // NUL-padded, not terminated when 16 characters long.
        std::memset(r.info.PluginName, 0, sizeof r.info.PluginName);
        std::memcpy(r.info.PluginName, "Kiv Flow", 8);
        r.info.PluginType = kEffect;
        r.extendedInfo.PluginMajorVersion = 1;
        r.extendedInfo.PluginMinorVersion = 0;
        r.extendedInfo.Description = "";
        r.extendedInfo.About = "";
        r.extendedInfo.FreeFrameExtendedDataSize = 0;
        r.extendedInfo.FreeFrameExtendedDataBlock = nullptr;
        r.factory = []() -> std::unique_ptr<Plugin> { return std::make_unique<kivfx::Flow>(); };
        return r;
    }();
    return registration;
}

namespace {
// The record is made when the library loads, before any host call.
[[maybe_unused]] const PluginRegistration& g_registeredAtLoad = RegisteredPlugin();
}  // namespace

}  // namespace ffgl
