// A headless OpenGL 4.1 core context (EGL, surfaceless platform; Mesa's
// llvmpipe on machines without a GPU). Creation fails loudly: tests never skip
// silently when no context can be made.
#pragma once

#include <memory>
#include <string>

namespace kivfx::headless {

class GlContext {
public:
    // Makes a 4.1 core context and makes it current on the calling thread,
    // loads the GL entry points (GLEW) for the host's own calls. Returns null
    // and fills *error when anything fails.
    static std::unique_ptr<GlContext> Create(std::string* error);

    ~GlContext();
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;

    bool MakeCurrent();
    static void ReleaseCurrent();
    const void* Handle() const;  // the EGLContext
    std::string Renderer() const;

private:
    GlContext() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Process-wide context for tests and tools: made on first use, current on the
// calling thread. Aborts with a clear message when it cannot be made.
GlContext& SharedContext();

}  // namespace kivfx::headless
