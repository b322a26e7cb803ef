// libFuzzer target: the input bytes are a sequence of host calls to plugMain
// (its implementation in this process), with function codes, instance IDs
// and struct contents taken from the bytes. Besides crashes and what the
// sanitizers find, it stops on any GL state the host would find changed, any
// GL error left behind, an invalid output pixel, an instance nobody holds, or
// a GL object still alive once every instance is gone.
//
// A byte stream is read front to back (see ByteReader), so seeds can be
// written by hand: one operation byte, then that operation's arguments. An
// exhausted input reads as zeros.
//
// Every input starts from the same host: no instance, the same input
// picture, viewport and clock; what an input leaves alive the host
// de-instantiates before the next one. The effect's clock follows the host
// time the input sends (FX_DEMO_CLOCK), not the wall clock. So an input does
// the same on its own (PlugMainFuzzer INPUT) as it did in the middle of a
// run. What makes the run fast is the program recycler (ProgramRecycler.h):
// making an instance does not link (nor compile) its programs again; and the
// GL state before a call is read only after the host has used GL itself
// (see Call).
#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ffgl/Dispatch.h"
#include "ffgl/GLResources.h"
#include "framework/SharedTargets.h"
#include "fuzz/ProgramRecycler.h"
#include "headless/EglContext.h"
#include "headless/GlStateCheck.h"
#include "tests/support/HostHarness.h"

namespace {

using kivfx::test::HostHarness;
using kivfx::test::P;
using kivfx::test::U;

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Done() const { return at_ >= size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t U32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
        return v;
    }
    std::uint64_t U64() { return U32() | (static_cast<std::uint64_t>(U32()) << 32); }
    float F32() {
        const std::uint32_t bits = U32();
        float v = 0.0f;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    double F64() {
        const std::uint64_t bits = U64();
        double v = 0.0;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    template <typename T, std::size_t N>
    T Pick(const T (&table)[N]) {
        return table[Byte() % N];
    }
    template <typename T, std::size_t N>
    T Pick(const std::array<T, N>& table) {
        return table[Byte() % N];
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "PlugMainFuzzer: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Sizes a host might announce or draw at: the first six ordinary (field grids
// of 16 to 24 rows), then the odd ones.
struct Size {
    std::uint32_t width, height;
};
constexpr Size kSizes[] = {
    {128, 4}, {96, 3}, {64, 2}, {160, 5},         {300, 4},     {160, 8},
    {0, 0},   {1, 1},  {7, 3},  {0xFFFFFFFFu, 1}, {16384, 128}, {0xFFFFFFFFu, 0xFFFFFFFFu},
    {5, 0},   {0, 1}};
constexpr std::size_t kOrdinarySizes = 6;
// The sizes indexed by a whole byte: bytes below 14 name every size as they
// always did (the seeds rely on it), the rest repeat the ordinary ones. The
// field grid is 480 texels wide and as tall as the aspect asks, so an
// instance announced square or tall draws every frame on up to 30 times the
// texels; picked by 8 bytes in 256 instead of 8 sizes in 14, those frames no
// longer take most of a run, and a minute still announces about as many of
// them as before.
constexpr std::array<Size, 256> MakeViewports() {
    std::array<Size, 256> table{};
    constexpr std::size_t listed = std::size(kSizes);
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = i < listed ? kSizes[i] : kSizes[(i - listed) % kOrdinarySizes];
    }
    return table;
}
constexpr std::array<Size, 256> kViewports = MakeViewports();
// What a texture description may claim. Kept below sizes whose allocation
// would take gigabytes: those are real pictures, not bad input.
constexpr std::uint32_t kTextureSides[] = {0,   1,   3,     64,       100,
                                           200, 130, 16385, 1u << 20, 0xFFFFFFFFu};
constexpr float kValues[] = {
    0.0f, 1.0f, 0.5f, 2.0f, 3.0f, 7.5f, -1.0f, 1e9f, -1e9f, std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
    // "Debris" at its threshold; "Material" "Sparks"
    // and "Digital", the last option.
    0.001f, 9.0f, 11.0f};
constexpr double kTimes[] = {0.0,
                             1.0 / 60.0,
                             -6.27744e66,
                             3600.0,
                             -1.0,
                             1e300,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};

constexpr std::size_t kMaxInstances = 3;
constexpr std::size_t kMaxStale = 16;
constexpr int kMaxOperations = 64;
// Frames are most of an input's cost (about 10 ms each on llvmpipe at the
// 480 x 16 field grid, more at the tall ones). Four reach past the two
// warm-up frames of the temporal pairs; more per input buy depth the soak
// tests give, at the price of fewer call sequences a minute.
constexpr int kMaxFrames = 4;

// The host every input starts from.
constexpr int kHostWidth = 160, kHostHeight = 8;
struct InputPicture {
    int width, height, hardwareWidth, hardwareHeight, seed;
};
constexpr InputPicture kFirstPicture = {64, 4, 128, 64, 0};

struct World {
    HostHarness* host = nullptr;
    GLuint goodTexture = 0, floatTexture = 0, texture3D = 0, deletedTexture = 0;
    // Set back by ResetHost before every input.
    std::vector<ffgl::FFInstanceID> live;   // instances handed out and not freed
    std::vector<ffgl::FFInstanceID> stale;  // instances freed since
    std::uint32_t clockBits = 0;
    int framesThisInput = 0;
    bool pictureReplaced = false;  // the input sent a picture of its own
    bool outputReplaced = false;   // the input changed the host framebuffer
    int viewportWidth = kHostWidth, viewportHeight = kHostHeight;
    // The GL state before a call, once read (see Call), and what the last
    // call changed of it or left pending.
    kivfx::headless::GlState before;
    bool beforeKnown = false;
    std::vector<std::string> deviations;
};

World& TheWorld() {
    static World world;
    return world;
}

// KIVFX_FUZZ_TRACE=1 prints every call, to read what a crashing input does.
bool Tracing() {
    static const bool tracing = std::getenv("KIVFX_FUZZ_TRACE") != nullptr;
    return tracing;
}

// The host drew, read back or made something of its own: the GL state
// before the next call is read again.
void HostUsedGl() {
    TheWorld().beforeKnown = false;
}

void SetHostViewport(int width, int height) {
    World& w = TheWorld();
    w.host->SetViewport(width, height);
    w.viewportWidth = width;
    w.viewportHeight = height;
    HostUsedGl();
}

// One plugMain call as the host makes it: its framebuffer and viewport bound,
// then every entry of the GL state compared with what it was before the call
// and every GL error the call left collected (Check fails on any). The state
// before a call is read only after the host itself has used GL (a frame's
// sentinel and read-back, a new picture or framebuffer, another viewport):
// a call that passed the check left the state as it found it, so the state
// after it is the state before the next one. Reading all of it (every texture
// unit's bindings) twice per call took a tenth of a run.
ffgl::FFMixed Call(std::uint32_t code, ffgl::FFMixed input, ffgl::FFInstanceID id) {
    World& w = TheWorld();
    glBindFramebuffer(GL_FRAMEBUFFER, w.host->Fbo());
    glViewport(0, 0, w.viewportWidth, w.viewportHeight);
    while (glGetError() != GL_NO_ERROR) {
        // the host's own; not the plugin's to answer for
    }
    if (!w.beforeKnown) {
        w.before = kivfx::headless::CaptureGlState();
        w.beforeKnown = true;
    }
    const ffgl::FFMixed result = ffgl::Dispatch(code, input, id);
    w.deviations = kivfx::headless::CompareGlState(w.before, kivfx::headless::CaptureGlState());
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
        char text[64];
        std::snprintf(text, sizeof text, "GL error 0x%04X left pending", e);
        w.deviations.emplace_back(text);
    }
    return result;
}

// Fails on what the last call changed or left pending; after() names the
// call, and is only asked for a failure or the trace.
template <typename Describe>
void Check(const Describe& after) {
    const World& w = TheWorld();
    if (w.deviations.empty() && !Tracing()) return;
    const std::string what = after();
    if (Tracing()) std::fprintf(stderr, "  %s\n", what.c_str());
    if (!w.deviations.empty()) Fail(what + ":\n" + kivfx::test::FirstLines(w.deviations));
}

// A fingerprint of the host framebuffer, for the trace: two runs of an input
// that print the same fingerprints drew the same frames.
unsigned long long OutputHash(const HostHarness& host) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    HostUsedGl();
    for (const float value : host.ReadOutput()) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int i = 0; i < 4; ++i) hash = (hash ^ ((bits >> (8 * i)) & 0xFFu)) * 1099511628211ull;
    }
    return hash;
}

// How the host knows an ID, for the trace.
std::string Who(ffgl::FFInstanceID id) {
    const World& w = TheWorld();
    for (std::size_t i = 0; i < w.live.size(); ++i) {
        if (w.live[i] == id) return "live instance " + std::to_string(i);
    }
    return id == nullptr ? "no instance" : "a dead or made-up instance";
}

ffgl::FFInstanceID PickInstance(ByteReader& in) {
    World& w = TheWorld();
    static int notAnInstance = 0;
    switch (in.Byte() % 8) {
        case 0:
            return nullptr;
        case 1:
            return w.stale.empty() ? nullptr : w.stale[in.Byte() % w.stale.size()];
        case 2:
            return &notAnInstance;
        case 3:
            return reinterpret_cast<void*>(static_cast<std::uintptr_t>(in.U64()));
        case 4:
            return reinterpret_cast<void*>(static_cast<std::uintptr_t>(ffgl::kFail));
        default:
            return w.live.empty() ? nullptr : w.live[in.Byte() % w.live.size()];
    }
}

GLuint PickHandle(ByteReader& in) {
    const World& w = TheWorld();
    switch (in.Byte() % 8) {
        case 0:
            return 0;
        case 1:
            return w.floatTexture;
        case 2:
            return w.texture3D;
        case 3:
            return w.deletedTexture;
        case 4:
            return in.U32();
        default:
            return w.goodTexture;
    }
}

float PickValue(ByteReader& in) {
    return in.Byte() < 200 ? in.Pick(kValues) : in.F32();
}

void Forget(ffgl::FFInstanceID id) {
    World& w = TheWorld();
    for (std::size_t i = 0; i < w.live.size(); ++i) {
        if (w.live[i] != id) continue;
        w.live.erase(w.live.begin() + static_cast<std::ptrdiff_t>(i));
        if (w.stale.size() == kMaxStale) w.stale.erase(w.stale.begin());
        w.stale.push_back(id);
        return;
    }
}

// Buffers the host owns for the calls that write into host memory. Sizes
// and counts given to the plugin never exceed them: a host that lies about
// its buffers breaks itself, not the plugin.
struct HostBuffers {
    char text[64];
    ffgl::ParamEventStruct events[8];
};

// One host call, its arguments read from the bytes.
void Operation(ByteReader& in) {
    World& w = TheWorld();
    HostHarness& host = *w.host;
    const std::uint8_t op = in.Byte();
    switch (op % 12) {
        case 0: {  // instantiate, when the host has room for one more
            const Size s = in.Pick(kViewports);
            ffgl::FFGLViewportStruct viewport{in.Byte(), in.Byte(), s.width, s.height};
            const bool withViewport = in.Byte() % 8 != 0;
            if (withViewport && w.live.size() >= kMaxInstances) return;
            const ffgl::FFMixed r =
                Call(ffgl::kInstantiateGL, P(withViewport ? &viewport : nullptr), nullptr);
            Check([&] {
                return "FF_INSTANTIATE_GL " + std::to_string(s.width) + "x" +
                       std::to_string(s.height);
            });
            if (r.UIntValue == ffgl::kFail || r.PointerValue == nullptr) {
                if (withViewport) Fail("FF_INSTANTIATE_GL refused a viewport");
                return;
            }
            if (!withViewport) Fail("FF_INSTANTIATE_GL accepted no viewport");
            w.live.push_back(r.PointerValue);
            return;
        }
        case 1: {  // de-instantiate
            const ffgl::FFInstanceID id = PickInstance(in);
            bool isLive = false;
            for (ffgl::FFInstanceID l : w.live) isLive = isLive || l == id;
            const std::uint32_t r = Call(ffgl::kDeinstantiateGL, U(0), id).UIntValue;
            Check([&] { return "FF_DEINSTANTIATE_GL on " + Who(id) + ": " + std::to_string(r); });
            if ((r == ffgl::kSuccess) != isLive) Fail("FF_DEINSTANTIATE_GL answered wrongly");
            Forget(id);
            return;
        }
        case 2:
        case 3: {  // a frame, the commonest host call
            if (++w.framesThisInput > kMaxFrames) return;
            const ffgl::FFInstanceID id = PickInstance(in);
            const Size drawn = in.Pick(kViewports);
            // The host framebuffer is 160 x 8; draw at most that big (a huge
            // viewport is the bad-input table's, at a bounded scale).
            SetHostViewport(static_cast<int>(drawn.width % 161),
                            static_cast<int>(drawn.height % 9));
            ffgl::FFGLTextureStruct textures[2];
            for (auto& t : textures) {
                t = {in.Pick(kTextureSides), in.Pick(kTextureSides), in.Pick(kTextureSides),
                     in.Pick(kTextureSides), PickHandle(in)};
                if (in.Byte() % 2 == 0) t = host.Input();  // mostly what hosts send
            }
            ffgl::FFGLTextureStruct* pointers[2] = {&textures[0],
                                                    in.Byte() % 4 == 0 ? nullptr : &textures[1]};
            if (in.Byte() % 8 == 0) pointers[0] = nullptr;
            const std::uint32_t count = in.Byte() % 3;
            const ffgl::ProcessOpenGLStruct frame{count, in.Byte() % 8 == 0 ? nullptr : pointers,
                                                  in.U32()};
            host.FillSentinel();
            HostUsedGl();
            const bool withFrame = in.Byte() % 16 != 0;
            const std::uint32_t r =
                Call(ffgl::kProcessOpenGL, P(withFrame ? &frame : nullptr), id).UIntValue;
            Check([&] {
                return "FF_PROCESS_OPENGL on " + Who(id) + ", handle " +
                       std::to_string(textures[0].Handle) + ": " + std::to_string(r);
            });
            HostUsedGl();  // the read-back below
            if (r == ffgl::kSuccess) {
                const std::string bad = host.CheckOutput();
                if (!bad.empty()) Fail("invalid output after a frame: " + bad);
                if (Tracing()) std::fprintf(stderr, "    output %016llx\n", OutputHash(host));
            } else if (r != ffgl::kFail) {
                Fail("FF_PROCESS_OPENGL answered " + std::to_string(r));
            } else if (!host.OutputIsSentinel()) {
                Fail("a failed frame drew into the host framebuffer");
            }
            return;
        }
        case 4: {  // set a parameter
            const ffgl::FFInstanceID id = PickInstance(in);
            const std::uint8_t which = in.Byte();
            const std::uint32_t index = which < 240 ? which % 26u : in.U32();
            ffgl::SetParameterStruct set{};
            set.ParameterNumber = index;
            set.NewParameterValue = U(kivfx::test::FloatBits(PickValue(in)));
            Call(ffgl::kSetParameter, P(in.Byte() % 16 == 0 ? nullptr : &set), id);
            Check([&] { return "FF_SET_PARAMETER " + std::to_string(index) + " on " + Who(id); });
            return;
        }
        case 5: {  // host time
            const ffgl::FFInstanceID id = PickInstance(in);
            double seconds = in.Byte() < 128 ? in.Pick(kTimes) : in.F64();
            if (in.Byte() < 64) {
                // A plausible clock: advances by whole frames.
                w.clockBits += in.Byte();
                seconds = w.clockBits / 60.0;
            }
            Call(ffgl::kSetTime, P(in.Byte() % 16 == 0 ? nullptr : &seconds), id);
            Check([&] { return "FF_SET_TIME " + std::to_string(seconds) + " on " + Who(id); });
            return;
        }
        case 6: {  // beat
            const ffgl::FFInstanceID id = PickInstance(in);
            const ffgl::SetBeatinfoStruct beat{PickValue(in), PickValue(in)};
            Call(ffgl::kSetBeatInfo, P(&beat), id);
            Check([] { return std::string("FF_SET_BEATINFO"); });
            return;
        }
        case 7: {  // resize
            const ffgl::FFInstanceID id = PickInstance(in);
            const Size s = in.Pick(kViewports);
            const ffgl::FFGLViewportStruct viewport{in.U32(), in.U32(), s.width, s.height};
            Call(ffgl::kResize, P(&viewport), id);
            Check([] { return std::string("FF_RESIZE"); });
            return;
        }
        case 8:
        case 9: {  // any code, its input built the way that code reads it
            const std::uint32_t code = in.Byte() < 250 ? in.Byte() % 56u : in.U32();
            const ffgl::FFInstanceID id = PickInstance(in);
            const std::uint32_t a = in.Byte() < 200 ? in.Byte() % 26u : in.U32();
            const std::uint32_t b = in.Byte() < 200 ? in.Byte() % 16u : in.U32();
            HostBuffers buffers{};
            ffgl::GetParameterElementNameStruct pair{a, b};
            const ffgl::FFMixed value = U(kivfx::test::FloatBits(PickValue(in)));
            ffgl::SetParameterStruct set{a, value};
            ffgl::SetParameterElementValueStruct element{a, b, value};
            ffgl::GetRangeStruct range{a, {0.0f, 0.0f}};
            ffgl::GetThumbnailStruct thumbnail{a, b, nullptr};
            ffgl::GetStringStruct text{
                a, {buffers.text, b % static_cast<std::uint32_t>(sizeof buffers.text + 1)}};
            ffgl::GetParamEventsStruct events{b % 9, in.Byte() % 2 ? buffers.events : nullptr};
            ffgl::SetHostinfoStruct hostInfo{"fuzz", in.Byte() % 2 ? "1.0" : nullptr};
            ffgl::SetBeatinfoStruct beat{PickValue(in), PickValue(in)};
            ffgl::FFGLViewportStruct viewport{0, 0, 64, 2};
            double seconds = in.Pick(kTimes);
            ffgl::FFMixed input = U(a);
            switch (code) {
                case ffgl::kInstantiateGL:
                case ffgl::kDeinstantiateGL:
                case ffgl::kProcessOpenGL:
                    return;  // their own operations keep the books on instances
                case ffgl::kSetParameter:
                    input = P(&set);
                    break;
                case ffgl::kSetTime:
                    input = P(&seconds);
                    break;
                case ffgl::kResize:
                    input = P(&viewport);
                    break;
                case ffgl::kGetParameterElementName:
                case ffgl::kGetParameterElementValue:
                case ffgl::kGetFileParameterExtension:
                case ffgl::kGetSeparatorElementIndex:
                    input = P(&pair);
                    break;
                case ffgl::kSetParameterElementValue:
                    input = P(&element);
                    break;
                case ffgl::kSetBeatInfo:
                    input = P(&beat);
                    break;
                case ffgl::kSetHostInfo:
                    input = P(&hostInfo);
                    break;
                case ffgl::kGetRange:
                    input = P(&range);
                    break;
                case ffgl::kGetThumbnail:
                    input = P(&thumbnail);
                    break;
                case ffgl::kGetParameterEvents:
                    input = P(&events);
                    break;
                case ffgl::kGetParamGroup:
                case ffgl::kGetParamDisplayName:
                    input = P(&text);
                    break;
                default:
                    break;
            }
            if (in.Byte() % 16 == 0) input = P(nullptr);
            Call(code, input, id);
            Check([&] { return "code " + std::to_string(code) + " on " + Who(id); });
            return;
        }
        case 10: {  // the host unloads and loads the library again
            Call(in.Byte() % 2 ? ffgl::kDeinitialise : ffgl::kInitialiseV2, U(0), nullptr);
            Check([] { return std::string("FF_DEINITIALISE / FF_INITIALISE_V2"); });
            return;
        }
        default: {  // a new picture in the host's input, and its framebuffer
            const std::uint8_t seed = in.Byte();
            const int width = 1 + in.Byte() % 100;
            const int height = 1 + in.Byte() % 6;
            const int hardwareWidth = width + in.Byte() % 65;
            const int hardwareHeight = height + in.Byte() % 65;
            host.SetInput(width, height, hardwareWidth, hardwareHeight,
                          kivfx::test::Performer(seed, width, height));
            w.pictureReplaced = true;
            HostUsedGl();
            // Hosts draw into 8-bit framebuffers as often as into float ones,
            // some with depth and stencil behind them; an 8-bit one is where
            // the main pass may draw over the mask's tiles only. Float stays
            // the default, as it shows NaN and colour above alpha.
            const std::uint8_t output = in.Byte() % 4;
            if (output >= 2) {
                host.SetOutput(kHostWidth, kHostHeight, GL_RGBA8);
                if (output == 3 && !host.AttachDepthStencil()) {
                    Fail("the host framebuffer takes no depth-stencil buffer");
                }
                w.outputReplaced = true;
            }
            return;
        }
    }
}

void SendFirstPicture(HostHarness& host) {
    const InputPicture& p = kFirstPicture;
    host.SetInput(p.width, p.height, p.hardwareWidth, p.hardwareHeight,
                  kivfx::test::Performer(p.seed, p.width, p.height));
    HostUsedGl();
}

// The host as every input finds it.
void ResetHost(World& w) {
    if (w.pictureReplaced) SendFirstPicture(*w.host);
    w.pictureReplaced = false;
    if (w.outputReplaced) w.host->SetOutput(kHostWidth, kHostHeight, GL_RGBA32F);
    w.outputReplaced = false;
    w.goodTexture = w.host->Input().Handle;
    SetHostViewport(kHostWidth, kHostHeight);
    w.live.clear();
    w.stale.clear();
    w.clockBits = 0;
    w.framesThisInput = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // Before the first frame reads it (once per process). An existing
    // setting is kept.
    setenv("FX_DEMO_CLOCK", "1", 0);
    // llvmpipe rasterizes in this thread: the frames here are small, and
    // handing every pass to worker threads and waiting for them cost more
    // than it saved (the same inputs took a fifth less CPU time, and no
    // more wall time on a loaded machine). Before the context is made.
    setenv("LP_NUM_THREADS", "0", 0);
    kivfx::headless::SharedContext();
    // KIVFX_FUZZ_LINK_EVERY_PROGRAM=1 goes without the recycler, to tell a
    // finding of the plugin from one of the recycler.
    if (std::getenv("KIVFX_FUZZ_LINK_EVERY_PROGRAM") == nullptr) {
        if (!ffgl::LoadGLEntryPoints()) Fail("cannot load the GL entry points");
        kivfx::fuzz::InstallProgramRecycler();
    }
    World& w = TheWorld();
    w.host = new HostHarness(kivfx::test::InProcess, kHostWidth, kHostHeight);
    SendFirstPicture(*w.host);

    // Textures a confused host might name: a float texture full of NaN, a
    // 3D texture, and a name that was a texture once.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> nans(16 * 4, nan);
    glGenTextures(1, &w.floatTexture);
    glBindTexture(GL_TEXTURE_2D, w.floatTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, 4, 4, 0, GL_RGBA, GL_FLOAT, nans.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenTextures(1, &w.texture3D);
    glBindTexture(GL_TEXTURE_3D, w.texture3D);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, 2, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_3D, 0);
    glGenTextures(1, &w.deletedTexture);
    glBindTexture(GL_TEXTURE_2D, w.deletedTexture);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &w.deletedTexture);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = TheWorld();
    // libFuzzer runs an input a second time when it allocated more than it
    // freed (a leak check); each run starts a paragraph of the trace.
    if (Tracing()) std::fprintf(stderr, "input of %zu bytes\n", size);
    ResetHost(w);
    ByteReader in(data, size);
    for (int n = 0; n < kMaxOperations && !in.Done(); ++n) Operation(in);

    // The host closes what it still holds, as it would at the end of a show.
    while (!w.live.empty()) {
        const ffgl::FFInstanceID id = w.live.back();
        w.live.pop_back();
        const std::uint32_t r = Call(ffgl::kDeinstantiateGL, U(0), id).UIntValue;
        Check([&] { return "FF_DEINSTANTIATE_GL after the last call: " + std::to_string(r); });
        if (r != ffgl::kSuccess) Fail("FF_DEINSTANTIATE_GL refused a live instance");
    }

    // Every instance the dispatcher held was one the host held, and with
    // none left, nothing made through the GL wrappers is left either.
    if (ffgl::LiveInstanceCount() != 0) {
        Fail("the host holds no instance, the dispatcher " +
             std::to_string(ffgl::LiveInstanceCount()));
    }
    if (ffgl::LiveGLObjects() != 0 || kivfx::SharedTargetCount() != 0) {
        Fail("no instance left, but " + std::to_string(ffgl::LiveGLObjects()) + " GL objects and " +
             std::to_string(kivfx::SharedTargetCount()) + " shared targets are");
    }
    return 0;
}
