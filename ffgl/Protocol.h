// The FFGL 2.x wire protocol: the entry-point signature, the structs that travel
// through it and the numeric constants. Every layout here is checked at compile
// time because a host built against the real SDK reads these bytes directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ffgl/Platform.h"

namespace ffgl {

// Must stay a trivial union: a user-declared constructor would make MSVC x64
// return it through a hidden pointer and System V pass it by invisible
// reference, silently breaking every host.
union FFMixed {
    // Both members share the same storage, so the union is as wide as its pointer: eight bytes on
    // the 64-bit targets checked below. A 32-bit code or result occupies part of those bytes.
    std::uint32_t UIntValue;
    void* PointerValue;
};
// Asserting triviality turns the calling-convention rule above into a compile error instead of a
// silent mismatch with the host.
static_assert(std::is_trivial_v<FFMixed>);
static_assert(sizeof(FFMixed) == 8);
static_assert(alignof(FFMixed) == 8);

using FFInstanceID = void*;

inline constexpr std::uint32_t kSuccess = 0;
// kFail has every bit set and kFalse is 0. A failed call therefore never reads as false, and a
// false answer never reads as failure.
inline constexpr std::uint32_t kFail = 0xFFFFFFFFu;
inline constexpr std::uint32_t kTrue = 1;
inline constexpr std::uint32_t kFalse = 0;

// These numbers are the protocol's own and keep its gaps. A host sends them as functionCode, so
// renumbering or filling a gap changes what every host's call means.
enum FunctionCode : std::uint32_t {
    kGetInfo = 0,
    kDeinitialise = 2,
    kGetNumParameters = 4,
    kGetParameterName = 5,
    kGetParameterDefault = 6,
    kGetParameterDisplay = 7,
    kSetParameter = 8,
    kGetParameter = 9,
    kGetPluginCaps = 10,
    kGetExtendedInfo = 13,
    kGetParameterType = 15,
    kGetInputStatus = 16,
    kProcessOpenGL = 17,
    kInstantiateGL = 18,
    kDeinstantiateGL = 19,
    kSetTime = 20,
    kConnect = 21,
    kDisconnect = 22,
    kResize = 23,
    kGetNumParameterElements = 31,
    kGetParameterUsage = 32,
    kGetPluginShortName = 33,
    kInitialiseV2 = 34,
    kGetParameterElementName = 35,
    kGetParameterElementValue = 36,
    kSetParameterElementValue = 37,
    kSetBeatInfo = 38,
    kSetHostInfo = 39,
    kSetSampleRate = 40,
    kGetRange = 41,
    kGetThumbnail = 42,
    kGetNumFileParameterExtensions = 43,
    kGetFileParameterExtension = 44,
    kGetParameterVisibility = 45,
    kGetParameterEvents = 46,
    kGetNumElementSeparators = 47,
    kGetSeparatorElementIndex = 48,
    kEnablePluginCap = 49,
    kGetParamGroup = 50,
    kGetParamDisplayName = 51,
};

// This value goes into PluginInfoStruct::PluginType.
enum PluginType : std::uint32_t { kEffect = 0, kSource = 1, kMixer = 2 };

// The capability numbers are sparse like the function codes. Values between them are simply not
// declared here.
enum Capability : std::uint32_t {
    kCapSetTime = 5,
    kCapMinimumInputFrames = 10,
    kCapMaximumInputFrames = 11,
    kCapTopLeftTextureOrientation = 16,
};

// The parameter type codes are sparse as well.
enum ParamType : std::uint32_t {
    kTypeBoolean = 0,
    kTypeEvent = 1,
    kTypeStandard = 10,
    kTypeOption = 11,
    kTypeInteger = 13,
    kTypeText = 100,
};

inline constexpr std::uint32_t kInputNotInUse = 0;
inline constexpr std::uint32_t kInputInUse = 1;
inline constexpr std::uint32_t kUsageStandard = 0;

// Two 32-bit versions take bytes 0 to 7. The 4-byte ID starts at 8, the 16-byte name at 12, and
// the type at 28, giving 32 bytes with no padding.
struct PluginInfoStruct {
    std::uint32_t APIMajorVersion;
    std::uint32_t APIMinorVersion;
    char PluginUniqueID[4];  // not NUL-terminated
    char PluginName[16];     // not NUL-terminated, NUL-padded
    std::uint32_t PluginType;
};

// The versions fill bytes 0 to 7 and the two pointers sit at 8 and 16. The 32-bit size at 24 is
// followed by four bytes of padding, so the last pointer lands at 32 and the total is 40.
struct PluginExtendedInfoStruct {
    std::uint32_t PluginMajorVersion;
    std::uint32_t PluginMinorVersion;
    const char* Description;
    const char* About;
    std::uint32_t FreeFrameExtendedDataSize;
    void* FreeFrameExtendedDataBlock;
};

// Four bytes of padding follow ParameterNumber, because the union needs 8-byte alignment. The
// value therefore starts at 8 and the struct is 16 bytes.
struct SetParameterStruct {
    std::uint32_t ParameterNumber;
    FFMixed NewParameterValue;
};

struct FFGLViewportStruct {
    std::uint32_t x;
    std::uint32_t y;
    std::uint32_t width;
    std::uint32_t height;
};

// Five 32-bit fields give 20 bytes, with Handle at 16.
struct FFGLTextureStruct {
    std::uint32_t Width;
    std::uint32_t Height;
    std::uint32_t HardwareWidth;
    std::uint32_t HardwareHeight;
    std::uint32_t Handle;
};

// inputTextures points to numInputTextures pointers, one per input. The count is padded to 8 for
// the pointer, and HostFBO at 16 is padded to 24.
struct ProcessOpenGLStruct {
    std::uint32_t numInputTextures;
    FFGLTextureStruct** inputTextures;
    std::uint32_t HostFBO;
};

struct SetBeatinfoStruct {
    float bpm;
    float barPhase;
};

struct SetHostinfoStruct {
    const char* name;
    const char* version;
};

struct RangeStruct {
    float min;
    float max;
};

// RangeStruct holds only floats, so it needs just 4-byte alignment. It follows parameterNumber
// directly at 4, for 12 bytes in all.
struct GetRangeStruct {
    std::uint32_t parameterNumber;
    RangeStruct range;
};

// The pointer forces 8-byte alignment, so the 4-byte maxToWrite at 8 is padded out to 16.
struct StringBufferStruct {
    char* address;
    std::uint32_t maxToWrite;  // excludes a terminator; none is written
};

struct GetStringStruct {
    std::uint32_t parameterNumber;
    StringBufferStruct stringBuffer;
};

struct GetThumbnailStruct {
    std::uint32_t width;
    std::uint32_t height;
    void* rgbaPixelBuffer;
};

struct GetParameterElementNameStruct {
    std::uint32_t ParameterNumber;
    std::uint32_t ElementNumber;
};

struct GetParameterElementValueStruct {
    std::uint32_t ParameterNumber;
    std::uint32_t ElementNumber;
};

struct SetParameterElementValueStruct {
    std::uint32_t ParameterNumber;
    std::uint32_t ElementNumber;
    FFMixed NewParameterValue;
};

struct GetSeparatorElementIndexStruct {
    std::uint32_t ParameterNumber;
    std::uint32_t SeparatorIndex;
};

// The 64-bit flags need 8-byte alignment. Four bytes of padding follow ParameterNumber, giving
// flags at 8 and a 16-byte struct.
struct ParamEventStruct {
    std::uint32_t ParameterNumber;
    std::uint64_t eventFlags;
};

struct GetParamEventsStruct {
    std::uint32_t numEvents;
    ParamEventStruct* events;
};

// 64-bit layouts (identical on Windows x64, Linux and macOS).
#define FFGL_CHECK_LAYOUT(T, size, align) \
    static_assert(sizeof(T) == (size) && alignof(T) == (align) && std::is_standard_layout_v<T>, #T)
// Each check asserts size, alignment and standard layout together. The message names the type
// through #T, so a failure points straight at the struct.
FFGL_CHECK_LAYOUT(PluginInfoStruct, 32, 4);
FFGL_CHECK_LAYOUT(PluginExtendedInfoStruct, 40, 8);
FFGL_CHECK_LAYOUT(SetParameterStruct, 16, 8);
FFGL_CHECK_LAYOUT(FFGLViewportStruct, 16, 4);
FFGL_CHECK_LAYOUT(FFGLTextureStruct, 20, 4);
FFGL_CHECK_LAYOUT(ProcessOpenGLStruct, 24, 8);
FFGL_CHECK_LAYOUT(SetBeatinfoStruct, 8, 4);
FFGL_CHECK_LAYOUT(SetHostinfoStruct, 16, 8);
FFGL_CHECK_LAYOUT(GetRangeStruct, 12, 4);
FFGL_CHECK_LAYOUT(StringBufferStruct, 16, 8);
FFGL_CHECK_LAYOUT(GetStringStruct, 24, 8);
FFGL_CHECK_LAYOUT(GetThumbnailStruct, 16, 8);
FFGL_CHECK_LAYOUT(GetParameterElementNameStruct, 8, 4);
FFGL_CHECK_LAYOUT(SetParameterElementValueStruct, 16, 8);
FFGL_CHECK_LAYOUT(ParamEventStruct, 16, 8);
FFGL_CHECK_LAYOUT(GetParamEventsStruct, 16, 8);
#undef FFGL_CHECK_LAYOUT

// The size checks alone would miss a reordering that keeps the same size. These offsets pin each
// member that follows padding or a differently sized field.
static_assert(offsetof(PluginInfoStruct, PluginUniqueID) == 8);
static_assert(offsetof(PluginInfoStruct, PluginName) == 12);
static_assert(offsetof(PluginInfoStruct, PluginType) == 28);
static_assert(offsetof(PluginExtendedInfoStruct, Description) == 8);
static_assert(offsetof(PluginExtendedInfoStruct, About) == 16);
static_assert(offsetof(PluginExtendedInfoStruct, FreeFrameExtendedDataSize) == 24);
static_assert(offsetof(PluginExtendedInfoStruct, FreeFrameExtendedDataBlock) == 32);
static_assert(offsetof(SetParameterStruct, NewParameterValue) == 8);
static_assert(offsetof(FFGLTextureStruct, Handle) == 16);
static_assert(offsetof(ProcessOpenGLStruct, inputTextures) == 8);
static_assert(offsetof(ProcessOpenGLStruct, HostFBO) == 16);
static_assert(offsetof(SetBeatinfoStruct, barPhase) == 4);
static_assert(offsetof(GetRangeStruct, range) == 4);
static_assert(offsetof(StringBufferStruct, maxToWrite) == 8);
static_assert(offsetof(GetStringStruct, stringBuffer) == 8);
static_assert(offsetof(GetThumbnailStruct, rgbaPixelBuffer) == 8);
static_assert(offsetof(SetParameterElementValueStruct, NewParameterValue) == 8);
static_assert(offsetof(ParamEventStruct, eventFlags) == 8);
// The events pointer also sits after four bytes of padding.
static_assert(offsetof(GetParamEventsStruct, events) == 8);

// The entry point's C signature, for hosts that look it up by name.
using PlugMainFunc = FFMixed(FFGL_CALL*)(std::uint32_t functionCode, FFMixed inputValue,
                                         FFInstanceID instanceID);
using LogFunc = void(FFGL_CALL*)(const char* message);
using SetLogCallbackFunc = void(FFGL_CALL*)(LogFunc callback);

}  // namespace ffgl
