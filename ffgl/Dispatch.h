// The FFGL dispatcher behind plugMain: turns host calls into calls on plugin
// instances, never dereferencing an instance ID it did not hand out.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "ffgl/Plugin.h"
#include "ffgl/Protocol.h"

namespace ffgl {

struct PluginRegistration {
    PluginInfoStruct info{};
    PluginExtendedInfoStruct extendedInfo{};
    std::function<std::unique_ptr<Plugin>()> factory;
};

// The one plugin this module registers (defined by the module's registration
// code).
const PluginRegistration& RegisteredPlugin();

FFMixed Dispatch(std::uint32_t functionCode, FFMixed inputValue, FFInstanceID instanceID);

// Number of live instances (for tests of the life cycle).
std::size_t LiveInstanceCount();

}  // namespace ffgl
