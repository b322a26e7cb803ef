// What both context flavours (EGL, WGL) share.
#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "headless/EglContext.h"

namespace kivfx::headless {

bool LoadEntryPoints(std::string* error) {
    // GLEW keeps its entry points in globals, so loading once per process is
    // enough; every context of the same driver resolves to the same functions.
    static std::mutex mutex;
    static bool loaded = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (loaded) return true;
    glewExperimental = GL_TRUE;
    const GLenum result = glewInit();
    // Debian's GLEW is built for GLX: without an X display it reports
    // GLEW_ERROR_NO_GLX_DISPLAY after it has already loaded the GL core entry
    // points, which is all we need. The check below is what counts.
#ifdef GLEW_ERROR_NO_GLX_DISPLAY
    const bool initialised = result == GLEW_OK || result == GLEW_ERROR_NO_GLX_DISPLAY;
#else
    const bool initialised = result == GLEW_OK;
#endif
    const bool usable = initialised && GLEW_VERSION_4_1 && glCreateShader != nullptr &&
                        glGenFramebuffers != nullptr && glGenVertexArrays != nullptr;
    if (!usable) {
        char buffer[160];
        std::snprintf(
            buffer, sizeof(buffer),
            "glewInit failed (code %u): the OpenGL 4.1 core entry points are not available",
            static_cast<unsigned>(result));
        *error = buffer;
        return false;
    }
    while (glGetError() != GL_NO_ERROR) {
        // glewInit probes with calls that core profiles reject; start clean.
    }
    loaded = true;
    return true;
}

GlContext& SharedContext() {
    // Deliberately never destroyed: plugins may still hold GL objects in it
    // while static destructors run, and the driver's own exit handlers expect
    // the context to be alive.
    static GlContext* shared = [] {
        std::string error;
        std::unique_ptr<GlContext> context = GlContext::Create(&error);
        if (!context) {
            std::fprintf(stderr, "kivfx: cannot create the headless OpenGL 4.1 core context: %s\n",
                         error.c_str());
            std::abort();
        }
        return context.release();
    }();
    if (ContextBinding::Current().Context() != shared->Handle()) shared->MakeCurrent();
    return *shared;
}

}  // namespace kivfx::headless
