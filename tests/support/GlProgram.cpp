/*
 * Builds a GL program from vertex and fragment source. Each stage is compiled on its own, with its
 * failure log appended to the caller's string, and only when both compile are they attached, given
 * fixed attribute slots and linked. Shader objects are deleted once linked, or when the other
 * stage failed, so a call that returns 0 holds neither a shader nor a program.
 */
#include "tests/support/GlProgram.h"

namespace kivfx::test {
namespace {

std::string ShaderLog(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // A reported length of 0 still gets a one-byte buffer, so data() points to writable memory;
    // the string keeps the log's terminating NUL as its last character.
    std::string log(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
    glGetShaderInfoLog(shader, length, nullptr, log.data());
    return log;
}

std::string ProgramLog(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
    glGetProgramInfoLog(program, length, nullptr, log.data());
    return log;
}

GLuint CompileShader(GLenum type, const std::string& text, std::string* log) {
    const GLuint shader = glCreateShader(type);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        *log += (type == GL_VERTEX_SHADER ? "vertex: " : "fragment: ") + ShaderLog(shader);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

GLuint LinkProgram(const std::string& vertex, const std::string& fragment, std::string* log) {
    // Both stages are compiled even when the vertex stage fails, so one call collects every
    // stage's errors in *log.
    const GLuint vs = CompileShader(GL_VERTEX_SHADER, vertex, log);
    const GLuint fs = CompileShader(GL_FRAGMENT_SHADER, fragment, log);
    if (vs == 0 || fs == 0) {
        if (vs != 0) glDeleteShader(vs);
        if (fs != 0) glDeleteShader(fs);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // Attribute locations only take effect when bound before glLinkProgram.
    glBindAttribLocation(program, 0, "vPosition");
    glBindAttribLocation(program, 1, "vUV");
    glLinkProgram(program);
    // Deleting attached shaders only flags them; GL frees them with the program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        *log += "link: " + ProgramLog(program);
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

}  // namespace kivfx::test
