/*
 * Routes each FFGL function code from the host to a handler and packs the answer into an FFMixed,
 * as an unsigned integer, float bits or a pointer. Instantiation creates plugins through the
 * registered factory and keeps them in a map keyed by their own address, and that address is the
 * ID the host gets back. Parameter metadata comes from one prototype plugin, made on first use and
 * never given a GL context. Dispatch handles instantiation, de-instantiation and visibility
 * itself, then uses IsInstanceCode to send each remaining code to InstanceCall after a map lookup,
 * or to GlobalCall. A second map, also keyed by instance ID, holds the display text whose pointer
 * is returned to the host.
 */
#include "ffgl/Dispatch.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

namespace ffgl {
namespace {

// Instances handed out to the host, keyed by the ID the host holds. An ID is
// looked up here before it is ever dereferenced, so a stale or made-up ID gets
// FF_FAIL instead of a crash. Host thread only.
std::unordered_map<const void*, std::unique_ptr<Plugin>>& Instances() {
    // A function-local static is built on first use, so the map exists before the first host call
    // whatever the static initialisation order.
    static std::unordered_map<const void*, std::unique_ptr<Plugin>> instances;
    return instances;
}

// Answers the global parameter queries; never initialised for OpenGL.
const Plugin& Prototype() {
    // Built by the registered factory on the first global query and kept until static destruction,
    // so strings and structs it hands out outlive every host call.
    static const std::unique_ptr<Plugin> prototype = RegisteredPlugin().factory();
    return *prototype;
}

// Per instance: the buffer behind code 7's pointer, valid until the next call.
std::unordered_map<const void*, std::string>& DisplayTexts() {
    // An entry is made by operator[] on the first display request for an instance and erased when
    // that instance is de-instantiated.
    static std::unordered_map<const void*, std::string> texts;
    return texts;
}

// Both a null ID and an ID that is not a key give nullptr; the ID is only compared, never
// dereferenced.
Plugin* FindInstance(FFInstanceID id) {
    if (id == nullptr) return nullptr;
    auto& instances = Instances();
    const auto it = instances.find(id);
    return it == instances.end() ? nullptr : it->second.get();
}

// PointerValue is nulled before the integer is stored, so any bytes of the result that the 32-bit
// integer does not cover read as zero.
FFMixed U(std::uint32_t value) {
    FFMixed m;
    m.PointerValue = nullptr;
    m.UIntValue = value;
    return m;
}

// The const_cast only fits the field's type; the pointed-to data is handed out to be read.
FFMixed P(const void* pointer) {
    FFMixed m;
    m.PointerValue = const_cast<void*>(pointer);
    return m;
}

// The pointer-valued failure that hosts compare against FF_FAIL.
FFMixed PFail() {
    FFMixed m;
    m.PointerValue = reinterpret_cast<void*>(static_cast<std::uintptr_t>(kFail));
    return m;
}

// Copies the float's bits unchanged through memcpy, which avoids an aliasing cast; for example,
// 1.0f goes out as 0x3F800000.
FFMixed F(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return U(bits);
}

// The inverse of F, used to read the float bits that kSetParameter sends.
float ToFloat(std::uint32_t bits) {
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Every caller treats a null result as an unknown index and answers with kFail or a null pointer.
const Param* ProtoParam(std::uint32_t index) {
    return Prototype().ParamAt(index);
}

// Codes 50 and 51: copy at most maxToWrite bytes into the host's buffer, with
// no terminator (the host zeroes its buffer).
FFMixed WriteHostString(const GetStringStruct* request, const std::string& text) {
    // A null request, a null buffer or a zero capacity fails without writing anything.
    if (request == nullptr || request->stringBuffer.address == nullptr ||
        request->stringBuffer.maxToWrite == 0) {
        return U(kFail);
    }
    // Text longer than the buffer is cut without notice: 12 bytes into maxToWrite 8 copies 8.
    // Empty text copies nothing and still succeeds.
    const std::size_t n = std::min<std::size_t>(text.size(), request->stringBuffer.maxToWrite);
    std::memcpy(request->stringBuffer.address, text.data(), n);
    return U(kSuccess);
}

FFMixed Instantiate(const FFGLViewportStruct* viewport) {
    // A null viewport fails before any plugin is made.
    if (viewport == nullptr) return PFail();
    std::unique_ptr<Plugin> plugin = RegisteredPlugin().factory();
    // A plugin that fails GL set-up is destroyed here and never enters the map, so its address is
    // never given to the host.
    if (!plugin || plugin->InstantiateGL(*viewport) != kSuccess) return PFail();
    // The plugin's own address is the ID, and it is unique for as long as the plugin lives.
    const void* id = plugin.get();
    Instances().emplace(id, std::move(plugin));
    return P(id);
}

FFMixed Deinstantiate(FFInstanceID id) {
    auto& instances = Instances();
    const auto it = instances.find(id);
    // A null key is simply never found, so checking after the lookup is enough.
    if (id == nullptr || it == instances.end()) return U(kFail);
    // GL clean-up runs while the plugin still exists. Erase then destroys the plugin.
    it->second->DeinstantiateGL();
    instances.erase(it);
    // Dropping the text keeps a later instance that reuses this address from inheriting it.
    DisplayTexts().erase(id);
    return U(kSuccess);
}

// Answers every code that needs no instance, from the registration or the prototype.
FFMixed GlobalCall(std::uint32_t code, FFMixed in) {
    const Plugin& proto = Prototype();
    switch (code) {
        case kGetInfo:
            return P(&RegisteredPlugin().info);
        case kGetExtendedInfo:
            return P(&RegisteredPlugin().extendedInfo);
        case kInitialiseV2:
        case kDeinitialise:
            // Nothing to set up or tear down: the prototype lives as long as
            // the module, so pointers handed out stay valid, and instances a
            // host forgot stay usable until it de-instantiates them.
            return U(kSuccess);
        case kGetNumParameters:
            return U(static_cast<std::uint32_t>(proto.ParamCount()));
        case kGetParameterName: {
            const Param* p = ProtoParam(in.UIntValue);
            return P(p != nullptr ? p->Name().c_str() : nullptr);
        }
        case kGetParameterDefault: {
            const Param* p = ProtoParam(in.UIntValue);
            return p != nullptr ? F(p->Default()) : U(kFail);
        }
        case kGetParameterType: {
            const Param* p = ProtoParam(in.UIntValue);
            return U(p != nullptr ? p->FFGLType() : kFail);
        }
        case kGetPluginCaps:
            // Only set-time is claimed among the on/off capabilities. The input-frame capabilities
            // return counts taken from the prototype.
            switch (in.UIntValue) {
                case kCapSetTime:
                    return U(kTrue);
                case kCapMinimumInputFrames:
                    return U(proto.MinInputs());
                case kCapMaximumInputFrames:
                    return U(proto.MaxInputs());
                default:
                    return U(kFalse);
            }
        case kGetNumParameterElements: {
            const Param* p = ProtoParam(in.UIntValue);
            if (p == nullptr) return U(kFail);
            // An Option parameter reports one element per label, so three labels give 3. Every
            // other kind reports 1.
            return U(p->GetKind() == Param::Kind::Option
                         ? static_cast<std::uint32_t>(p->Labels().size())
                         : 1u);
        }
        case kGetParameterUsage:
            return U(ProtoParam(in.UIntValue) != nullptr ? kUsageStandard : kFail);
        case kGetPluginShortName:
            return P(nullptr);
        case kGetParameterElementName: {
            const auto* request =
                static_cast<const GetParameterElementNameStruct*>(in.PointerValue);
            const Param* p = request != nullptr ? ProtoParam(request->ParameterNumber) : nullptr;
            // The bounds check keeps Labels() from being indexed past its end. For a parameter
            // with no labels, every element number fails.
            if (p == nullptr || request->ElementNumber >= p->Labels().size()) return P(nullptr);
            return P(p->Labels()[request->ElementNumber].c_str());
        }
        case kGetParameterElementValue: {
            const auto* request =
                static_cast<const GetParameterElementValueStruct*>(in.PointerValue);
            const Param* p = request != nullptr ? ProtoParam(request->ParameterNumber) : nullptr;
            if (p == nullptr || request->ElementNumber >= p->Labels().size()) return U(kFail);
            // An option's value is its index, so whatever a host sends back
            // is the index the shader uniform holds.
            return F(static_cast<float>(request->ElementNumber));
        }
        case kGetRange: {
            // Written in place: the host supplies the struct and reads the range back from it.
            auto* request = static_cast<GetRangeStruct*>(in.PointerValue);
            const Param* p = request != nullptr ? ProtoParam(request->parameterNumber) : nullptr;
            if (p == nullptr) return U(kFail);
            // Options keep the protocol's default range; hosts ignore it.
            const bool option = p->GetKind() == Param::Kind::Option;
            request->range.min = option ? 0.0f : p->Minimum();
            request->range.max = option ? 1.0f : p->Maximum();
            return U(kSuccess);
        }
        case kGetThumbnail: {
            auto* request = static_cast<GetThumbnailStruct*>(in.PointerValue);
            // Reports a zero size along with the failure.
            if (request != nullptr) request->width = request->height = 0;
            return U(kFail);
        }
        case kGetNumFileParameterExtensions:
            // A valid parameter has no file extensions and no separators (code 217 below); an
            // unknown index fails.
            return U(ProtoParam(in.UIntValue) != nullptr ? 0u : kFail);
        case kGetFileParameterExtension:
            return P(nullptr);
        case kGetNumElementSeparators:
            return U(ProtoParam(in.UIntValue) != nullptr ? 0u : kFail);
        case kGetSeparatorElementIndex:
            return U(kFail);
        case kGetParamGroup: {
            const auto* request = static_cast<const GetStringStruct*>(in.PointerValue);
            if (request == nullptr || ProtoParam(request->parameterNumber) == nullptr) {
                return U(kFail);
            }
            // Every valid parameter has an empty group: nothing is copied and the host's zeroed
            // buffer reads as an empty string.
            return WriteHostString(request, std::string());
        }
        default:
            return U(kFail);
    }
}

// The plugin has already been resolved from id. The id is passed on only to key the display text.
FFMixed InstanceCall(std::uint32_t code, FFMixed in, Plugin& plugin, FFInstanceID id) {
    switch (code) {
        case kGetParameterDisplay: {
            const Param* p = plugin.ParamAt(in.UIntValue);
            // This code returns a pointer, so its failure has to be pointer-shaped as well.
            if (p == nullptr) return PFail();
            // The text is rebuilt on every call. The returned pointer stays valid until the next
            // display call for this instance or until the instance is de-instantiated.
            std::string& text = DisplayTexts()[id];
            text = p->ValueText();
            return P(text.c_str());
        }
        case kSetParameter: {
            const auto* request = static_cast<const SetParameterStruct*>(in.PointerValue);
            Param* p = request != nullptr ? plugin.ParamAt(request->ParameterNumber) : nullptr;
            if (p == nullptr) return U(kFail);
            // The new value arrives as float bits in UIntValue. SetValue's result decides between
            // kSuccess and kFail.
            return U(p->SetValue(ToFloat(request->NewParameterValue.UIntValue)) ? kSuccess : kFail);
        }
        case kGetParameter: {
            const Param* p = plugin.ParamAt(in.UIntValue);
            return p != nullptr ? F(p->Value()) : U(kFail);
        }
        case kGetInputStatus:
            // With MaxInputs 2, inputs 0 and 1 report in use and input 2 fails.
            return U(in.UIntValue < plugin.MaxInputs() ? kInputInUse : kFail);
        case kProcessOpenGL: {
            const auto* frame = static_cast<const ProcessOpenGLStruct*>(in.PointerValue);
            // The plugin's own result code is passed straight through.
            return U(frame != nullptr ? plugin.ProcessOpenGL(*frame) : kFail);
        }
        case kSetTime: {
            // The time arrives as a pointer to a double of seconds, not as float bits.
            const auto* seconds = static_cast<const double*>(in.PointerValue);
            if (seconds == nullptr) return U(kFail);
            plugin.SetHostTime(*seconds);
            return U(kSuccess);
        }
        case kConnect:
        case kDisconnect:
        case kSetHostInfo:
        case kSetSampleRate:
            // These are accepted and ignored.
            return U(kSuccess);
        case kResize: {
            const auto* viewport = static_cast<const FFGLViewportStruct*>(in.PointerValue);
            if (viewport == nullptr) return U(kFail);
            plugin.Resize(*viewport);
            return U(kSuccess);
        }
        case kSetBeatInfo: {
            const auto* beat = static_cast<const SetBeatinfoStruct*>(in.PointerValue);
            if (beat == nullptr) return U(kFail);
            plugin.SetBeatInfo(beat->bpm, beat->barPhase);
            return U(kSuccess);
        }
        case kGetParameterEvents: {
            // Display names are set without notifying the host, and nothing
            // else changes behind its back: there are never pending events.
            auto* request = static_cast<GetParamEventsStruct*>(in.PointerValue);
            if (request == nullptr) return U(kFail);
            request->numEvents = 0;
            return U(kSuccess);
        }
        case kEnablePluginCap:
            // No optional capability can be enabled.
            return U(kFail);
        case kGetParamDisplayName: {
            const auto* request = static_cast<const GetStringStruct*>(in.PointerValue);
            const Param* p =
                request != nullptr ? plugin.ParamAt(request->parameterNumber) : nullptr;
            if (p == nullptr) return U(kFail);
            return WriteHostString(request, p->DisplayName());
        }
        // Listed explicitly: the code is recognised as per instance, so an unknown ID is checked
        // first, but it always fails.
        case kSetParameterElementValue:
        default:
            return U(kFail);
    }
}

// This list must name every code InstanceCall handles. A code left out would go to GlobalCall,
// skip the instance lookup and fail there.
bool IsInstanceCode(std::uint32_t code) {
    switch (code) {
        case kGetParameterDisplay:
        case kSetParameter:
        case kGetParameter:
        case kGetInputStatus:
        case kProcessOpenGL:
        case kSetTime:
        case kConnect:
        case kDisconnect:
        case kResize:
        case kSetParameterElementValue:
        case kSetBeatInfo:
        case kSetHostInfo:
        case kSetSampleRate:
        case kGetParameterEvents:
        case kEnablePluginCap:
        case kGetParamDisplayName:
            return true;
        default:
            return false;
    }
}

}  // namespace

FFMixed Dispatch(std::uint32_t functionCode, FFMixed inputValue, FFInstanceID instanceID) {
    // These three take the instance ID themselves, so they are handled before the code is
    // classified.
    switch (functionCode) {
        case kInstantiateGL:
            return Instantiate(static_cast<const FFGLViewportStruct*>(inputValue.PointerValue));
        case kDeinstantiateGL:
            return Deinstantiate(instanceID);
        case kGetParameterVisibility:
            // Visibility answers per instance when one is given, else the
            // default; every parameter is always visible.
            if (instanceID != nullptr && FindInstance(instanceID) == nullptr) return U(kFail);
            return U(ProtoParam(inputValue.UIntValue) != nullptr ? 1u : kFail);
        default:
            break;
    }
    if (IsInstanceCode(functionCode)) {
        Plugin* plugin = FindInstance(instanceID);
        if (plugin == nullptr) {
            // Failure must match the code's return shape: a pointer for the display text, an
            // integer for everything else.
            return functionCode == kGetParameterDisplay ? PFail() : U(kFail);
        }
        return InstanceCall(functionCode, inputValue, *plugin, instanceID);
    }
    return GlobalCall(functionCode, inputValue);
}

std::size_t LiveInstanceCount() {
    // Counts map entries, so a plugin that failed to instantiate is never included.
    return Instances().size();
}

}  // namespace ffgl
