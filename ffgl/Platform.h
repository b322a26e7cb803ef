// Every platform and compiler difference of the plugin lives here.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define FFGL_CALL __stdcall
#define FFGL_EXPORT extern "C" __declspec(dllexport)
#else
#define FFGL_CALL
#define FFGL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace ffgl {

// A value that tells OpenGL contexts apart: the current context handle
// (wglGetCurrentContext on Windows, the current EGL or GLX context elsewhere).
// Null when no context is current.
using ContextHandle = const void*;
ContextHandle CurrentContext();

// Writes a message where a developer attached to the host will see it: the
// debugger output on Windows, standard error elsewhere.
void DebuggerOutput(const char* message);

}  // namespace ffgl
