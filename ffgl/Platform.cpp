#include "ffgl/Platform.h"

#include <cstdio>

#if defined(_WIN32)
#include "ffgl/WindowsHeader.h"
#else
#include <EGL/egl.h>
#include <dlfcn.h>
#endif

namespace ffgl {

#if defined(_WIN32)

ContextHandle CurrentContext() {
    return wglGetCurrentContext();
}

void DebuggerOutput(const char* message) {
    OutputDebugStringA(message);
}

#else

ContextHandle CurrentContext() {
    // A host may drive us through EGL or GLX; whichever has a current context
    // names it. GLX is looked up at run time so that an EGL-only process needs
    // no X11 headers or libraries.
    if (EGLContext egl = eglGetCurrentContext(); egl != EGL_NO_CONTEXT) return egl;
    using GetCurrentContextFunc = void* (*)();
    static const auto glxGetCurrentContext =
        reinterpret_cast<GetCurrentContextFunc>(dlsym(RTLD_DEFAULT, "glXGetCurrentContext"));
    return glxGetCurrentContext != nullptr ? glxGetCurrentContext() : nullptr;
}

void DebuggerOutput(const char* message) {
    std::fputs(message, stderr);
    std::fflush(stderr);
}

#endif

}  // namespace ffgl
