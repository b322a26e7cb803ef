#include <cstdio>
#include <cstdlib>

#include "headless/EglContext.h"

namespace kivfx::headless {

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
