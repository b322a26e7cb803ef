// Programs a test compiles itself, outside any plugin: a shader library
// exercised on its own, or the host's own drawing around a plugin call.
#pragma once

#include <GL/glew.h>

#include <string>

namespace kivfx::test {

// Compiles both stages and links them, with attribute 0 bound to vPosition
// and 1 to vUV (the framework's quad). Returns 0 and appends the compiler's
// or linker's log to *log, each part prefixed with its stage, on failure.
GLuint LinkProgram(const std::string& vertex, const std::string& fragment, std::string* log);

}  // namespace kivfx::test
