/*
 * Loads an FFGL plugin from a shared library and wraps its single plugMain entry point in typed
 * calls. Open checks the file's type and magic bytes, loads it, resolves plugMain and the optional
 * SetLogCallback, installs the log callback and then initialises; the destructor deinitialises and
 * unloads. Every plugin call goes through Call, which runs plugMain between the optional observer
 * hooks. CallU, CallP and CallForPointer pack integers and pointers into FFMixed, and floats
 * travel as their bit patterns. Plugin log messages reach a process-wide sink guarded by a mutex,
 * or stderr when no sink is set.
 */
#include "headless/PluginLoader.h"

#if defined(_WIN32)
#include "ffgl/WindowsHeader.h"
#else
#include <dlfcn.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "headless/EglContext.h"

namespace kivfx::headless {
namespace {

using ffgl::FFMixed;

// Names from the plugin are NUL-terminated in 2.x, but 1.x-era code used
// fixed 16-byte fields; a cap keeps a missing terminator from running away.
constexpr std::size_t kMaxPluginString = 4096;
// Display names come back in a host-owned buffer the plugin fills without a
// terminator; 64 bytes is what hosts give a parameter label.
constexpr std::uint32_t kDisplayNameBuffer = 64;
// Width and height of the throwaway instance that Describe creates only to query display names.
constexpr std::uint32_t kDescribeInstanceSize = 64;

// The whole FFMixed is zeroed before one member is set, so any bytes the value does not cover read
// as zero.
FFMixed FromU(std::uint32_t value) {
    FFMixed mixed;
    std::memset(&mixed, 0, sizeof(mixed));
    mixed.UIntValue = value;
    return mixed;
}

// const is cast away only to fit the pointer member. Some queries, such as FF_GET_RANGE, pass a
// struct that the plugin writes into.
FFMixed FromP(const void* pointer) {
    FFMixed mixed;
    std::memset(&mixed, 0, sizeof(mixed));
    mixed.PointerValue = const_cast<void*>(pointer);
    return mixed;
}

// memcpy copies the float's bits into an integer without breaking aliasing rules. Parameter values
// travel through the 32-bit integer member in this form, and BitsFloat reverses it.
std::uint32_t FloatBits(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

float BitsFloat(std::uint32_t bits) {
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Pointer-returning codes fail with null or with the 32-bit FF_FAIL pattern,
// depending on the code; a host accepts neither as a pointer.
bool IsValidPointer(const void* pointer) {
    // Both null and a pointer whose integer value equals ffgl::kFail are rejected.
    const auto bits = reinterpret_cast<std::uintptr_t>(pointer);
    return bits != 0 && bits != ffgl::kFail;
}

// strnlen stops at limit, so a field with no terminator yields at most limit bytes. An invalid
// pointer yields an empty string.
std::string BoundedString(const char* text, std::size_t limit) {
    if (!IsValidPointer(text)) return {};
    return std::string(text, strnlen(text, limit));
}

// Function-local statics are built on first use, so the sink does not depend on the order in which
// statics in different files are initialised.
std::mutex& SinkMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& Sink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

// The mutex is held while the sink runs, so a sink must not call SetLogSink, which would block on
// the same mutex. Trailing line breaks are stripped so the stderr fallback, which adds its own
// newline, prints no blank lines.
void FFGL_CALL HostLog(const char* message) {
    std::string text = BoundedString(message, kMaxPluginString);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::lock_guard<std::mutex> lock(SinkMutex());
    if (Sink()) {
        Sink()(text);
    } else {
        std::fprintf(stderr, "[plugin] %s\n", text.c_str());
    }
}

// --- Platform: opening a shared library. Everything else here is plugMain. ---
#if defined(_WIN32)

// Windows DLLs start with the DOS stub's "MZ".
constexpr unsigned char kLibraryMagic[] = {'M', 'Z'};

// Trailing line breaks and spaces are trimmed from the system text. If no text is found, the
// numeric code is reported instead.
std::string LastSystemError() {
    const DWORD code = GetLastError();
    char buffer[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, buffer, sizeof(buffer), nullptr);
    std::string text(buffer, length);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "system error " + std::to_string(code) : text;
}

void* OpenLibrary(const std::string& path, std::string* error) {
    // An absolute path: LoadLibrary would search the executable's and the
    // system folders for a bare name instead of opening the file named.
    const std::filesystem::path absolute = std::filesystem::absolute(path);
    HMODULE module = LoadLibraryW(absolute.c_str());
    if (module == nullptr) *error = LastSystemError();
    return reinterpret_cast<void*>(module);
}

void* FindSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) {
    FreeLibrary(static_cast<HMODULE>(library));
}

#else

constexpr unsigned char kLibraryMagic[] = {0x7F, 'E', 'L', 'F'};

void* OpenLibrary(const std::string& path, std::string* error) {
    // A relative name without a slash would make dlopen search the library
    // path instead of opening the file the user named.
    const std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
    // Clearing any earlier dlerror state makes the message read after a failure belong to this
    // dlopen.
    dlerror();
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here with a message
    // rather than at the first call. RTLD_LOCAL keeps the plugin's symbols from resolving symbols
    // in libraries loaded later.
    void* handle = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* message = dlerror();
        *error = message != nullptr ? message : "unknown error";
    }
    return handle;
}

void* FindSymbol(void* library, const char* name) {
    // The cleared state is not read back here; callers treat a null result as "not found".
    dlerror();
    return dlsym(library, name);
}

void CloseLibrary(void* library) {
    dlclose(library);
}

#endif

// The file magic tells "not a shared library" apart from a library that fails
// to load for another reason (a missing dependency, a wrong architecture).
bool LooksLikeSharedLibrary(const std::string& path) {
    // An unreadable file, or one shorter than the magic, counts as not a library.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    unsigned char magic[sizeof(kLibraryMagic)] = {};
    const std::size_t got = std::fread(magic, 1, sizeof(magic), file);
    std::fclose(file);
    return got == sizeof(magic) && std::memcmp(magic, kLibraryMagic, sizeof(magic)) == 0;
}

}  // namespace

// Every result carries the number, and unknown codes print as "code (N)", so a log line stays
// useful for codes not listed.
std::string FunctionName(std::uint32_t code) {
    const char* name = nullptr;
    switch (code) {
        case ffgl::kGetInfo:
            name = "FF_GET_INFO";
            break;
        case ffgl::kDeinitialise:
            name = "FF_DEINITIALISE";
            break;
        case ffgl::kGetNumParameters:
            name = "FF_GET_NUM_PARAMETERS";
            break;
        case ffgl::kGetParameterName:
            name = "FF_GET_PARAMETER_NAME";
            break;
        case ffgl::kGetParameterDefault:
            name = "FF_GET_PARAMETER_DEFAULT";
            break;
        case ffgl::kGetParameterDisplay:
            name = "FF_GET_PARAMETER_DISPLAY";
            break;
        case ffgl::kSetParameter:
            name = "FF_SET_PARAMETER";
            break;
        case ffgl::kGetParameter:
            name = "FF_GET_PARAMETER";
            break;
        case ffgl::kGetPluginCaps:
            name = "FF_GET_PLUGIN_CAPS";
            break;
        case ffgl::kGetExtendedInfo:
            name = "FF_GET_EXTENDED_INFO";
            break;
        case ffgl::kGetParameterType:
            name = "FF_GET_PARAMETER_TYPE";
            break;
        case ffgl::kGetInputStatus:
            name = "FF_GET_INPUT_STATUS";
            break;
        case ffgl::kProcessOpenGL:
            name = "FF_PROCESS_OPENGL";
            break;
        case ffgl::kInstantiateGL:
            name = "FF_INSTANTIATE_GL";
            break;
        case ffgl::kDeinstantiateGL:
            name = "FF_DEINSTANTIATE_GL";
            break;
        case ffgl::kSetTime:
            name = "FF_SET_TIME";
            break;
        case ffgl::kConnect:
            name = "FF_CONNECT";
            break;
        case ffgl::kDisconnect:
            name = "FF_DISCONNECT";
            break;
        case ffgl::kResize:
            name = "FF_RESIZE";
            break;
        case ffgl::kGetNumParameterElements:
            name = "FF_GET_NUM_PARAMETER_ELEMENTS";
            break;
        case ffgl::kGetParameterUsage:
            name = "FF_GET_PARAMETER_USAGE";
            break;
        case ffgl::kGetPluginShortName:
            name = "FF_GET_PLUGIN_SHORT_NAME";
            break;
        case ffgl::kInitialiseV2:
            name = "FF_INITIALISE_V2";
            break;
        case ffgl::kGetParameterElementName:
            name = "FF_GET_PARAMETER_ELEMENT_NAME";
            break;
        case ffgl::kGetParameterElementValue:
            name = "FF_GET_PARAMETER_ELEMENT_VALUE";
            break;
        case ffgl::kSetParameterElementValue:
            name = "FF_SET_PARAMETER_ELEMENT_VALUE";
            break;
        case ffgl::kSetBeatInfo:
            name = "FF_SET_BEATINFO";
            break;
        case ffgl::kSetHostInfo:
            name = "FF_SET_HOSTINFO";
            break;
        case ffgl::kSetSampleRate:
            name = "FF_SET_SAMPLERATE";
            break;
        case ffgl::kGetRange:
            name = "FF_GET_RANGE";
            break;
        case ffgl::kGetThumbnail:
            name = "FF_GET_THUMBNAIL";
            break;
        case ffgl::kGetNumFileParameterExtensions:
            name = "FF_GET_NUM_FILE_PARAMETER_EXTENSIONS";
            break;
        case ffgl::kGetFileParameterExtension:
            name = "FF_GET_FILE_PARAMETER_EXTENSION";
            break;
        case ffgl::kGetParameterVisibility:
            name = "FF_GET_PRAMETER_VISIBILITY";
            break;
        case ffgl::kGetParameterEvents:
            name = "FF_GET_PARAMETER_EVENTS";
            break;
        case ffgl::kGetNumElementSeparators:
            name = "FF_GET_NUM_ELEMENT_SEPARATORS";
            break;
        case ffgl::kGetSeparatorElementIndex:
            name = "FF_GET_SEPARATOR_ELEMENT_INDEX";
            break;
        case ffgl::kEnablePluginCap:
            name = "FF_ENABLE_PLUGIN_CAP";
            break;
        case ffgl::kGetParamGroup:
            name = "FF_GET_PARAM_GROUP";
            break;
        case ffgl::kGetParamDisplayName:
            name = "FF_GET_PARAM_DISPLAY_NAME";
            break;
        default:
            name = "code";
            break;
    }
    return std::string(name) + " (" + std::to_string(code) + ")";
}

// Maps the parameter type number a plugin reports to a word for messages. Unlisted numbers come
// back as "type N".
std::string ParameterKindName(std::uint32_t type) {
    switch (type) {
        case 0:
            return "boolean";
        case 1:
            return "event";
        case 2:
            return "red";
        case 3:
            return "green";
        case 4:
            return "blue";
        case 5:
            return "x position";
        case 6:
            return "y position";
        case 10:
            return "range";
        case 11:
            return "option";
        case 12:
            return "buffer";
        case 13:
            return "integer";
        case 14:
            return "file";
        case 100:
            return "text";
        case 200:
            return "hue";
        case 201:
            return "saturation";
        case 202:
            return "brightness";
        case 203:
            return "alpha";
        default:
            return "type " + std::to_string(type);
    }
}

// A null error pointer is redirected to a local string, so every branch below can write its
// message without checking.
std::unique_ptr<PluginLibrary> PluginLibrary::Open(const std::string& path, std::string* error) {
    std::string scratch;
    if (error == nullptr) error = &scratch;

    std::error_code status;
    // The error_code overload does not throw. A missing file gets its own message before any other
    // status failure is reported.
    const std::filesystem::file_status info = std::filesystem::status(path, status);
    if (info.type() == std::filesystem::file_type::not_found) {
        *error = "cannot open " + path + ": no such file";
        return nullptr;
    }
    if (status) {
        *error = "cannot open " + path + ": " + status.message();
        return nullptr;
    }
    // Directories, devices and the like stop here, before the magic check and the loader see them.
    if (info.type() != std::filesystem::file_type::regular) {
        *error = "cannot open " + path + ": not a regular file";
        return nullptr;
    }
    if (!LooksLikeSharedLibrary(path)) {
        *error = "cannot load " + path + ": not a shared library";
        return nullptr;
    }
    std::string loadError;
    void* handle = OpenLibrary(path, &loadError);
    if (handle == nullptr) {
        *error = "cannot load " + path + ": " + loadError;
        return nullptr;
    }
    // The handle is closed directly on this path because no PluginLibrary owns it yet.
    void* entry = FindSymbol(handle, "plugMain");
    if (entry == nullptr) {
        CloseLibrary(handle);
        *error = "not an FFGL plugin: " + path + " exports no plugMain";
        return nullptr;
    }

    // From here the PluginLibrary owns the handle, so any later failure unloads it through the
    // destructor.
    std::unique_ptr<PluginLibrary> library(new PluginLibrary());
    library->handle_ = handle;
    library->path_ = path;
    library->plugMain_ = reinterpret_cast<ffgl::PlugMainFunc>(entry);
    // SetLogCallback is optional; when it is missing, the only effect is that plugin messages are
    // not redirected.
    library->setLog_ =
        reinterpret_cast<ffgl::SetLogCallbackFunc>(FindSymbol(handle, "SetLogCallback"));

    // The load sequence of FFGL 2.x hosts: log callback first, so messages
    // from initialisation already reach the host's log.
    if (library->setLog_ != nullptr) library->setLog_(&HostLog);
    // Any answer other than kSuccess aborts the load, so no other plugMain call ever reaches an
    // uninitialised plugin.
    if (library->CallU(ffgl::kInitialiseV2, 0) != ffgl::kSuccess) {
        *error = "cannot load " + path + ": the plugin refused FF_INITIALISE_V2";
        return nullptr;  // the destructor still unloads it, without deinitialising
    }
    library->initialised_ = true;
    return library;
}

PluginLibrary::~PluginLibrary() {
    if (handle_ == nullptr) return;
    // Deinitialise is the last call a host makes before unloading.
    if (initialised_) CallU(ffgl::kDeinitialise, 0);
    CloseLibrary(handle_);
}

// Each hook receives only the code and runs only when it is set. The result is returned unchanged.
FFMixed PluginLibrary::Call(std::uint32_t code, FFMixed input, ffgl::FFInstanceID instance) const {
    if (observer_.before) observer_.before(code);
    const FFMixed result = plugMain_(code, input, instance);
    if (observer_.after) observer_.after(code);
    return result;
}

// The result is read as the integer member, where status codes such as kSuccess and kFail arrive.
std::uint32_t PluginLibrary::CallU(std::uint32_t code, std::uint32_t input,
                                   ffgl::FFInstanceID instance) const {
    return Call(code, FromU(input), instance).UIntValue;
}

std::uint32_t PluginLibrary::CallP(std::uint32_t code, const void* input,
                                   ffgl::FFInstanceID instance) const {
    return Call(code, FromP(input), instance).UIntValue;
}

// Used for codes that return strings or structs. Callers check the result with IsValidPointer
// before dereferencing it.
void* PluginLibrary::CallForPointer(std::uint32_t code, std::uint32_t input,
                                    ffgl::FFInstanceID instance) const {
    return Call(code, FromU(input), instance).PointerValue;
}

bool PluginLibrary::HasSetLogCallback() const {
    return setLog_ != nullptr;
}

// Passing null reinstalls HostLog rather than leaving the plugin without a callback. Without the
// export the call does nothing.
void PluginLibrary::SetLogCallback(ffgl::LogFunc f) const {
    if (setLog_ != nullptr) setLog_(f != nullptr ? f : &HostLog);
}

// Because the replacement happens under the mutex, a message already being logged finishes with
// the old sink.
void PluginLibrary::SetLogSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    Sink() = std::move(sink);
}

// Global queries need no context. The instance part runs only when withInstance is set and a
// context is current, and it reports failure through instanceError rather than the return value.
PluginDescription PluginLibrary::Describe(bool withInstance) const {
    PluginDescription out;

    const auto* info =
        static_cast<const ffgl::PluginInfoStruct*>(CallForPointer(ffgl::kGetInfo, 0));
    // Fields are read only when the plugin returned a usable pointer; otherwise
    // PluginDescription's defaults remain.
    if (IsValidPointer(info)) {
        out.apiMajor = info->APIMajorVersion;
        out.apiMinor = info->APIMinorVersion;
        // Bounded by each array's own size, since these fixed fields need not be terminated.
        out.uniqueId = BoundedString(info->PluginUniqueID, sizeof(info->PluginUniqueID));
        out.name = BoundedString(info->PluginName, sizeof(info->PluginName));
        out.type = info->PluginType;
    }
    const auto* extended = static_cast<const ffgl::PluginExtendedInfoStruct*>(
        CallForPointer(ffgl::kGetExtendedInfo, 0));
    if (IsValidPointer(extended)) {
        out.pluginMajor = extended->PluginMajorVersion;
        out.pluginMinor = extended->PluginMinorVersion;
        out.description = BoundedString(extended->Description, kMaxPluginString);
        out.about = BoundedString(extended->About, kMaxPluginString);
    }
    // A plugin that answers a caps query with kFail is recorded as accepting 0 inputs.
    out.minInputs = CallU(ffgl::kGetPluginCaps, ffgl::kCapMinimumInputFrames);
    out.maxInputs = CallU(ffgl::kGetPluginCaps, ffgl::kCapMaximumInputFrames);
    if (out.minInputs == ffgl::kFail) out.minInputs = 0;
    if (out.maxInputs == ffgl::kFail) out.maxInputs = 0;

    std::uint32_t count = CallU(ffgl::kGetNumParameters, 0);
    if (count == ffgl::kFail) count = 0;
    for (std::uint32_t index = 0; index < count; ++index) {
        ParameterDescription parameter;
        parameter.index = index;
        parameter.name =
            BoundedString(static_cast<const char*>(CallForPointer(ffgl::kGetParameterName, index)),
                          kMaxPluginString);
        parameter.type = CallU(ffgl::kGetParameterType, index);
        // Type 14 (ParameterKindName calls it "file") takes the text path together with kTypeText.
        // Both report their default as a string pointer, while other types report float bits.
        const bool textual = parameter.type == ffgl::kTypeText || parameter.type == 14;
        if (textual) {
            parameter.defaultText = BoundedString(
                static_cast<const char*>(CallForPointer(ffgl::kGetParameterDefault, index)),
                kMaxPluginString);
        } else {
            parameter.defaultValue = BitsFloat(CallU(ffgl::kGetParameterDefault, index));
        }
        // The range is preset to 0..1 in case the plugin leaves it unwritten. The values are
        // copied into the parameter only when the plugin answers kSuccess.
        ffgl::GetRangeStruct range;
        std::memset(&range, 0, sizeof(range));
        range.parameterNumber = index;
        range.range.min = 0.0f;
        range.range.max = 1.0f;
        if (CallP(ffgl::kGetRange, &range) == ffgl::kSuccess) {
            parameter.minimum = range.range.min;
            parameter.maximum = range.range.max;
        }
        // Element queries only mean something for options: plugins answer 31
        // with 1 for ordinary parameters.
        if (parameter.type == ffgl::kTypeOption) {
            std::uint32_t elements = CallU(ffgl::kGetNumParameterElements, index);
            if (elements == ffgl::kFail) elements = 0;
            for (std::uint32_t element = 0; element < elements; ++element) {
                // The label comes back as a pointer, so it goes through Call and reads
                // PointerValue. The element value comes back as float bits through CallP.
                ffgl::GetParameterElementNameStruct nameQuery{index, element};
                const FFMixed label =
                    Call(ffgl::kGetParameterElementName, FromP(&nameQuery), nullptr);
                parameter.optionLabels.push_back(
                    BoundedString(static_cast<const char*>(label.PointerValue), kMaxPluginString));
                ffgl::GetParameterElementValueStruct valueQuery{index, element};
                parameter.optionValues.push_back(
                    BitsFloat(CallP(ffgl::kGetParameterElementValue, &valueQuery)));
            }
        }
        out.parameters.push_back(std::move(parameter));
    }

    if (!withInstance) return out;
    // Display names are per instance, and instances need a current context.
    if (ContextBinding::Current().Empty()) {
        out.instanceError = "no OpenGL context is current";
        return out;
    }
    // A 64×64 instance made only for this query and removed again before Describe returns.
    ffgl::FFInstanceID instance = Instantiate(kDescribeInstanceSize, kDescribeInstanceSize);
    if (instance == nullptr) {
        out.instanceError = "FF_INSTANTIATE_GL failed";
        return out;
    }
    for (ParameterDescription& parameter : out.parameters) {
        // The buffer is one byte larger than the plugin is told it may write, and it is zeroed, so
        // it stays terminated even when all 64 bytes are used.
        char buffer[kDisplayNameBuffer + 1];
        std::memset(buffer, 0, sizeof(buffer));
        ffgl::GetStringStruct query;
        std::memset(&query, 0, sizeof(query));
        query.parameterNumber = parameter.index;
        query.stringBuffer.address = buffer;
        query.stringBuffer.maxToWrite = kDisplayNameBuffer;
        if (CallP(ffgl::kGetParamDisplayName, &query, instance) == ffgl::kSuccess) {
            parameter.displayName = BoundedString(buffer, kDisplayNameBuffer);
        }
    }
    Deinstantiate(instance);
    out.displayNamesQueried = true;
    return out;
}

// The viewport starts at the origin. A failed instantiation, whether null or kFail, is returned as
// nullptr.
ffgl::FFInstanceID PluginLibrary::Instantiate(std::uint32_t width, std::uint32_t height) const {
    ffgl::FFGLViewportStruct viewport{0, 0, width, height};
    void* instance = Call(ffgl::kInstantiateGL, FromP(&viewport), nullptr).PointerValue;
    return IsValidPointer(instance) ? instance : nullptr;
}

std::uint32_t PluginLibrary::Deinstantiate(ffgl::FFInstanceID instance) const {
    return CallU(ffgl::kDeinstantiateGL, 0, instance);
}

// The float is sent as its bit pattern in the integer member. The plugin's status code is returned
// as is.
std::uint32_t PluginLibrary::SetParameter(ffgl::FFInstanceID instance, std::uint32_t index,
                                          float value) const {
    ffgl::SetParameterStruct set;
    std::memset(&set, 0, sizeof(set));
    set.ParameterNumber = index;
    set.NewParameterValue.UIntValue = FloatBits(value);
    return CallP(ffgl::kSetParameter, &set, instance);
}

float PluginLibrary::GetParameter(ffgl::FFInstanceID instance, std::uint32_t index) const {
    return BitsFloat(CallU(ffgl::kGetParameter, index, instance));
}

// The time is passed as a pointer to a double, so it keeps full double precision instead of going
// through the 32-bit integer member.
std::uint32_t PluginLibrary::SetTime(ffgl::FFInstanceID instance, double seconds) const {
    return CallP(ffgl::kSetTime, &seconds, instance);
}

std::uint32_t PluginLibrary::SetBeat(ffgl::FFInstanceID instance, float bpm, float barPhase) const {
    ffgl::SetBeatinfoStruct beat{bpm, barPhase};
    return CallP(ffgl::kSetBeatInfo, &beat, instance);
}

std::uint32_t PluginLibrary::Resize(ffgl::FFInstanceID instance, std::uint32_t width,
                                    std::uint32_t height) const {
    ffgl::FFGLViewportStruct viewport{0, 0, width, height};
    return CallP(ffgl::kResize, &viewport, instance);
}

std::uint32_t PluginLibrary::SetHostInfo(ffgl::FFInstanceID instance, const char* name,
                                         const char* version) const {
    ffgl::SetHostinfoStruct host{name, version};
    return CallP(ffgl::kSetHostInfo, &host, instance);
}

// The frame struct is passed by address, and the plugin's status code is returned unchanged.
std::uint32_t PluginLibrary::Process(ffgl::FFInstanceID instance,
                                     const ffgl::ProcessOpenGLStruct& frame) const {
    return CallP(ffgl::kProcessOpenGL, &frame, instance);
}

}  // namespace kivfx::headless
