// A headless OpenGL 4.1 core context. Creation fails loudly: tests never skip
// silently when no context can be made. One implementation per platform, chosen
// by the build: EglContext.cpp (EGL, surfaceless platform; Mesa's llvmpipe on
// machines without a GPU) and WglContext.cpp (WGL on a hidden window).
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
    const void* Handle() const;  // the EGLContext or HGLRC
    std::string Renderer() const;

private:
    GlContext() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whatever context is current on the calling thread, including ones this host
// did not make, kept so that it can be made current again later (EGL: display,
// context and surfaces; WGL: device context and context).
class ContextBinding {
public:
    static ContextBinding Current();
    bool Empty() const { return context_ == nullptr; }
    const void* Context() const { return context_; }
    // Makes the binding current again; an empty one releases the current
    // context. False when the platform refuses.
    bool MakeCurrent() const;

private:
    const void* context_ = nullptr;
    const void* display_ = nullptr;
    const void* draw_ = nullptr;
    const void* read_ = nullptr;
};

// Loads the GL entry points (GLEW) once per process, with a context current;
// false with *error unless the OpenGL 4.1 core entry points are there.
bool LoadEntryPoints(std::string* error);

// Process-wide context for tests and tools: made on first use, current on the
// calling thread. Aborts with a clear message when it cannot be made.
GlContext& SharedContext();

}  // namespace kivfx::headless
