// The Windows flavour of the headless context: WGL needs a window for its
// pixel format, so each context owns a hidden one. A 4.1 core context can only
// be asked for through wglCreateContextAttribsARB, which in turn needs some
// context current to be looked up; a legacy context serves for that moment.
#include "headless/EglContext.h"

#include "ffgl/WindowsHeader.h"
// After windows.h: glew.h brings its own gl.h and must come before any other.
// wglew.h stays out; its WGL macros would be null until glewInit runs.
#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kivfx::headless {
namespace {

// WGL_ARB_create_context and WGL_ARB_create_context_profile.
constexpr int kWglContextMajorVersion = 0x2091;
constexpr int kWglContextMinorVersion = 0x2092;
constexpr int kWglContextProfileMask = 0x9126;
constexpr int kWglContextCoreProfileBit = 0x0001;
using CreateContextAttribsFunc = HGLRC(WINAPI*)(HDC, HGLRC, const int*);

// Registered once per process by RegisterWindowClass; every hidden window is made from this class,
// so the name passed to CreateWindowExA must match it.
constexpr const char* kWindowClass = "KivfxHeadlessGL";

// Reads GetLastError when called, so it must run straight after the failing call, before any other
// API call can overwrite the code. The text is "<what> failed (GetLastError <n>)", cut to 127
// characters by snprintf.
std::string SystemErrorText(const char* what) {
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), "%s failed (GetLastError %lu)", what,
                  static_cast<unsigned long>(GetLastError()));
    return buffer;
}

// The static flag, guarded by the mutex, makes registration happen once per process even when
// contexts are made on several threads. A failure leaves the flag false, so the next Create tries
// again; error is written only on failure.
bool RegisterWindowClass(std::string* error) {
    static std::mutex mutex;
    static bool registered = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (registered) return true;
    WNDCLASSA windowClass = {};
    // CS_OWNDC: the device context keeps the pixel format for the window's life.
    windowClass.style = CS_OWNDC;
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kWindowClass;
    if (RegisterClassA(&windowClass) == 0) {
        *error = SystemErrorText("RegisterClass");
        return false;
    }
    registered = true;
    return true;
}

}  // namespace

struct GlContext::Impl {
    HWND window = nullptr;
    HDC dc = nullptr;
    HGLRC context = nullptr;

    // Releases in reverse order of creation: context, then device context, then window. Each
    // handle is checked because Create returns early with some still null, and this destructor
    // frees whatever was acquired.
    ~Impl() {
        if (context != nullptr) {
            // Only a binding on the calling thread is undone; wglGetCurrentContext sees nothing of
            // other threads.
            if (wglGetCurrentContext() == context) wglMakeCurrent(nullptr, nullptr);
            wglDeleteContext(context);
        }
        if (dc != nullptr) ReleaseDC(window, dc);
        if (window != nullptr) DestroyWindow(window);
    }
};

// A null error is pointed at a local string so every failure path can write to it unconditionally.
// On success the core context is left current on the calling thread.
std::unique_ptr<GlContext> GlContext::Create(std::string* error) {
    std::string scratch;
    if (error == nullptr) error = &scratch;
    if (!RegisterWindowClass(error)) return nullptr;

    auto impl = std::make_unique<Impl>();
    // Never shown: a window is only what WGL needs for a pixel format.
    impl->window = CreateWindowExA(0, kWindowClass, "kivfx", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64,
                                   nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (impl->window == nullptr) {
        *error = SystemErrorText("CreateWindowEx (is there a display?)");
        return nullptr;
    }
    // With CS_OWNDC this is the window's private device context, so it can be held until the
    // destructor releases it.
    impl->dc = GetDC(impl->window);
    PIXELFORMATDESCRIPTOR format = {};
    format.nSize = sizeof(format);
    format.nVersion = 1;
    format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    format.iPixelType = PFD_TYPE_RGBA;
    format.cColorBits = 32;
    format.cAlphaBits = 8;
    format.cDepthBits = 24;
    format.cStencilBits = 8;
    format.iLayerType = PFD_MAIN_PLANE;
    const int formatIndex = ChoosePixelFormat(impl->dc, &format);
    // A window's pixel format can be set only once, which is why each context gets a window of its
    // own.
    if (formatIndex == 0 || SetPixelFormat(impl->dc, formatIndex, &format) != TRUE) {
        *error = SystemErrorText("ChoosePixelFormat/SetPixelFormat");
        return nullptr;
    }

    // The legacy context exists only so that wglGetProcAddress can resolve the ARB entry point;
    // every path from here on deletes it.
    const HGLRC legacy = wglCreateContext(impl->dc);
    if (legacy == nullptr || wglMakeCurrent(impl->dc, legacy) != TRUE) {
        *error = SystemErrorText("wglCreateContext (legacy)");
        if (legacy != nullptr) wglDeleteContext(legacy);
        return nullptr;
    }
    const auto createContextAttribs = reinterpret_cast<CreateContextAttribsFunc>(
        reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
    // Attribute pairs ended by a single 0: version 4.1, core profile.
    const int attributes[] = {
        kWglContextMajorVersion,   4, kWglContextMinorVersion, 1, kWglContextProfileMask,
        kWglContextCoreProfileBit, 0};
    if (createContextAttribs != nullptr) {
        impl->context = createContextAttribs(impl->dc, nullptr, attributes);
    }
    if (impl->context == nullptr) {
        *error = createContextAttribs == nullptr
                     ? std::string("the driver has no wglCreateContextAttribsARB")
                     : SystemErrorText("wglCreateContextAttribsARB (OpenGL 4.1 core)");
    }
    // The legacy context is unbound and deleted whether or not the core context was made, so
    // neither path leaks it.
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(legacy);
    if (impl->context == nullptr) return nullptr;

    if (wglMakeCurrent(impl->dc, impl->context) != TRUE) {
        *error = SystemErrorText("wglMakeCurrent (OpenGL 4.1 core)");
        return nullptr;
    }
    // Runs with the core context current; if it fails, impl is destroyed, which unbinds and
    // deletes that context.
    if (!LoadEntryPoints(error)) return nullptr;

    std::unique_ptr<GlContext> result(new GlContext());
    result->impl_ = std::move(impl);
    return result;
}

GlContext::~GlContext() = default;

bool GlContext::MakeCurrent() {
    return wglMakeCurrent(impl_->dc, impl_->context) == TRUE;
}

void GlContext::ReleaseCurrent() {
    wglMakeCurrent(nullptr, nullptr);
}

const void* GlContext::Handle() const {
    return impl_->context;
}

// glGetString reads whatever context is current, so this check keeps it from reporting another
// context's renderer. The result reads "<renderer>, OpenGL <version>", with a placeholder for a
// null renderer string.
std::string GlContext::Renderer() const {
    if (wglGetCurrentContext() != impl_->context) return "(context not current)";
    const GLubyte* renderer = glGetString(GL_RENDERER);
    const GLubyte* version = glGetString(GL_VERSION);
    std::string text =
        renderer != nullptr ? reinterpret_cast<const char*>(renderer) : "unknown renderer";
    if (version != nullptr)
        text += std::string(", OpenGL ") + reinterpret_cast<const char*>(version);
    return text;
}

// Snapshots whatever is current on this thread, possibly the host's context, so MakeCurrent can
// restore it later. The device context is queried only when a context is bound.
ContextBinding ContextBinding::Current() {
    ContextBinding binding;
    binding.context_ = wglGetCurrentContext();
    if (binding.context_ != nullptr) binding.display_ = wglGetCurrentDC();
    return binding;
}

// With a null context the call unbinds whatever is current, which restores an empty binding.
bool ContextBinding::MakeCurrent() const {
    return wglMakeCurrent(static_cast<HDC>(const_cast<void*>(display_)),
                          static_cast<HGLRC>(const_cast<void*>(context_))) == TRUE;
}

}  // namespace kivfx::headless
