/*
 * Creates headless OpenGL 4.1 core contexts through EGL with no surface, and saves and restores
 * whatever context a thread has current. One EGL display is opened on first use and shared by
 * every context in the process. Create goes through opening the display, binding the OpenGL API,
 * picking an optional config, creating the context, making it current and loading GLEW entry
 * points. Each failure undoes the earlier steps and returns null. ContextBinding records the
 * current display, context and draw/read surfaces so they can be made current again later.
 */
#include "headless/EglContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kivfx::headless {
namespace {

// Reads eglGetError at once, so it must run right after the failing call, before any other EGL
// call overwrites the error. Output longer than 96 bytes is cut off by snprintf, e.g.
// "eglInitialize failed (EGL error 0x3001)".
std::string EglErrorText(const char* what) {
    char buffer[96];
    std::snprintf(buffer, sizeof(buffer), "%s failed (EGL error 0x%04X)", what,
                  static_cast<unsigned>(eglGetError()));
    return buffer;
}

// Surfaceless first: it needs neither X nor a GPU device node, which is what a
// CI container has. The default display only helps on a desktop session.
EGLDisplay OpenDisplay(std::string* error) {
    // Only a successful initialisation is cached; on failure display stays EGL_NO_DISPLAY, so the
    // next call tries again from scratch.
    static std::mutex mutex;
    static EGLDisplay display = EGL_NO_DISPLAY;
    std::lock_guard<std::mutex> lock(mutex);
    if (display != EGL_NO_DISPLAY) return display;

    // Looked up at run time because the extension may be missing; a null pointer skips straight to
    // the default display.
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay candidate = EGL_NO_DISPLAY;
    if (getPlatformDisplay != nullptr) {
        candidate = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    if (candidate == EGL_NO_DISPLAY) candidate = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (candidate == EGL_NO_DISPLAY) {
        *error =
            "no EGL display: neither the surfaceless Mesa platform nor the default display is "
            "available";
        return EGL_NO_DISPLAY;
    }
    // eglInitialize needs these out-parameters; the reported version is not used.
    EGLint major = 0, minor = 0;
    if (eglInitialize(candidate, &major, &minor) != EGL_TRUE) {
        *error = EglErrorText("eglInitialize");
        return EGL_NO_DISPLAY;
    }
    // Never terminated: eglTerminate would destroy every context of the
    // process at once, including ones plugins still hold objects in.
    display = candidate;
    return display;
}

}  // namespace

struct GlContext::Impl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
};

std::unique_ptr<GlContext> GlContext::Create(std::string* error) {
    std::string scratch;
    // Lets callers pass null: messages then go into a local string that is thrown away.
    if (error == nullptr) error = &scratch;

    EGLDisplay display = OpenDisplay(error);
    if (display == EGL_NO_DISPLAY) return nullptr;
    // The bound API is per thread and decides what kind of context eglCreateContext makes below;
    // without it EGL would create an OpenGL ES context.
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
        *error = EglErrorText("eglBindAPI(EGL_OPENGL_API)");
        return nullptr;
    }

    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint numConfigs = 0;
    // A surfaceless context may use no config at all (EGL_KHR_no_config_context),
    // but asking for one keeps drivers without that extension working.
    if (eglChooseConfig(display, configAttribs, &config, 1, &numConfigs) != EGL_TRUE ||
        numConfigs < 1) {
        config = nullptr;
    }

    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                     4,
                                     EGL_CONTEXT_MINOR_VERSION,
                                     1,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (context == EGL_NO_CONTEXT) {
        *error = EglErrorText("eglCreateContext (OpenGL 4.1 core)");
        return nullptr;
    }
    // A surfaceless make-current is what lets GL calls run with no window or pbuffer; it must come
    // before LoadEntryPoints, which needs a current context.
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE) {
        *error = EglErrorText("eglMakeCurrent without a surface");
        eglDestroyContext(display, context);
        return nullptr;
    }
    if (!LoadEntryPoints(error)) {
        // Released before being destroyed so the thread is not left with a destroyed context still
        // current.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context);
        return nullptr;
    }

    // The constructor is private, so make_unique cannot be used here.
    std::unique_ptr<GlContext> result(new GlContext());
    result->impl_ = std::make_unique<Impl>();
    result->impl_->display = display;
    result->impl_->context = context;
    return result;
}

GlContext::~GlContext() {
    // With no Impl or no context there is nothing to destroy.
    if (!impl_ || impl_->context == EGL_NO_CONTEXT) return;
    // Unbinds only if this thread has it current; another thread's current context is not touched.
    if (eglGetCurrentContext() == impl_->context) {
        eglMakeCurrent(impl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(impl_->display, impl_->context);
}

bool GlContext::MakeCurrent() {
    return eglMakeCurrent(impl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, impl_->context) ==
           EGL_TRUE;
}

// Releases whatever context is current on this thread, even one this class did not create; without
// a current display there is nothing to release.
void GlContext::ReleaseCurrent() {
    EGLDisplay display = eglGetCurrentDisplay();
    if (display != EGL_NO_DISPLAY) {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
}

const void* GlContext::Handle() const {
    return impl_->context;
}

std::string GlContext::Renderer() const {
    // glGetString answers for the current context, so with another one current it would describe
    // the wrong context.
    if (eglGetCurrentContext() != impl_->context) return "(context not current)";
    const GLubyte* renderer = glGetString(GL_RENDERER);
    const GLubyte* version = glGetString(GL_VERSION);
    std::string text =
        renderer != nullptr ? reinterpret_cast<const char*>(renderer) : "unknown renderer";
    if (version != nullptr)
        text += std::string(", OpenGL ") + reinterpret_cast<const char*>(version);
    return text;
}

ContextBinding ContextBinding::Current() {
    ContextBinding binding;
    const EGLContext context = eglGetCurrentContext();
    // Left empty when nothing is current, so MakeCurrent on it later releases the context.
    if (context == EGL_NO_CONTEXT) return binding;
    binding.context_ = context;
    binding.display_ = eglGetCurrentDisplay();
    binding.draw_ = eglGetCurrentSurface(EGL_DRAW);
    binding.read_ = eglGetCurrentSurface(EGL_READ);
    return binding;
}

bool ContextBinding::MakeCurrent() const {
    if (Empty()) {
        GlContext::ReleaseCurrent();
        return true;
    }
    // The handles are stored as const void* so the header needs no EGL types; they are cast back
    // to their EGL types here.
    return eglMakeCurrent(static_cast<EGLDisplay>(const_cast<void*>(display_)),
                          static_cast<EGLSurface>(const_cast<void*>(draw_)),
                          static_cast<EGLSurface>(const_cast<void*>(read_)),
                          static_cast<EGLContext>(const_cast<void*>(context_))) == EGL_TRUE;
}

}  // namespace kivfx::headless
