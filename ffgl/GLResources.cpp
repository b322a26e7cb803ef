/*
 * Implements the GL owners and scoped state guards. Each Create first releases whatever the owner
 * held, then makes its objects, puts back any binding it changed, and on failure calls Release
 * again so the owner is left empty. One module-wide counter goes up by one for each object these
 * owners generate and down by one for each object Release deletes, so after a full clean-up
 * LiveGLObjects returns zero. Compile and link failures go through ReportError with the driver's
 * log and, when given, the program's name. Each scoped type reads the GL state it will change in
 * its constructor and writes that state back in its destructor.
 */
#include "ffgl/GLResources.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "ffgl/Log.h"

namespace ffgl {
namespace {

// A plain int, because it changes only alongside GL calls. The leak count is atomic because
// destructors may run on any thread.
int g_liveObjects = 0;  // GL thread only
// Destructors may run on any thread, with or without a context.
std::atomic<int> g_leakedObjects{0};

// Trailing newlines are stripped so the suffix starts on the line after the log's last line: "0:3:
// error\n" becomes "0:3: error\nin the NAME program".
void ReportShaderError(const char* prefix, std::string log, std::string_view program) {
    if (!program.empty()) {
        while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
        log += "\nin the " + std::string(program) + " program";
    }
    ReportError(std::string(prefix) + log);
}

std::string ShaderLog(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The reported length includes the terminator. At least one zeroed byte is kept, so a length
    // of 0 still yields a valid empty string.
    std::vector<char> text(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
    glGetShaderInfoLog(shader, static_cast<GLsizei>(text.size()), nullptr, text.data());
    // Building the string from data() stops at the first NUL, so any trailing zeros are not
    // copied.
    return text.data();
}

std::string ProgramLog(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::vector<char> text(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
    glGetProgramInfoLog(program, static_cast<GLsizei>(text.size()), nullptr, text.data());
    return text.data();
}

GLuint CompileStage(GLenum stage, std::string_view source, std::string_view program) {
    // Returns 0 on failure, which callers test for. A shader that fails is deleted here, so
    // shaders never enter the live count.
    const GLuint shader = glCreateShader(stage);
    const GLchar* text = source.data();
    const auto length = static_cast<GLint>(source.size());
    // The explicit length means the string_view does not need a terminator.
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        ReportShaderError(
            stage == GL_VERTEX_SHADER ? "Vertex Shader error: " : "Fragment Shader error: ",
            ShaderLog(shader), program);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

namespace detail {

// An owner's destructor cannot free its object (there may be no context), so
// an object still held then is lost until the context goes.
void NoteLeak([[maybe_unused]] const char* kind) {
    // Only an atomic increment and no GL call, so it is fine in a destructor with no context.
    // Debug builds also report it.
    ++g_leakedObjects;
#if !defined(NDEBUG)
    ReportError(std::string("ffgl::") + kind + " destroyed while holding a GL object: leaked");
#endif
}

// Gives owners defined in the header, such as QueryObjects, access to the counter that this file
// keeps private.
void CountLive(int objects) {
    g_liveObjects += objects;
}

}  // namespace detail

int LiveGLObjects() {
    return g_liveObjects;
}

int LeakedGLObjects() {
    return g_leakedObjects.load();
}

bool Program::Compile(std::string_view vertexText, std::string_view fragmentText,
                      std::string_view name) {
    // Releasing first means a failed compile leaves the owner empty even if it held a program
    // before.
    Release();
    const GLuint vs = CompileStage(GL_VERTEX_SHADER, vertexText, name);
    if (vs == 0) return false;
    const GLuint fs = CompileStage(GL_FRAGMENT_SHADER, fragmentText, name);
    if (fs == 0) {
        glDeleteShader(vs);
        return false;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // The quad feeds position on 0 and texture coordinate on 1 whatever the
    // shader text says.
    glBindAttribLocation(program, 0, "vPosition");
    glBindAttribLocation(program, 1, "vUV");
    glLinkProgram(program);
    // Once linked, the program keeps its code, so both shaders are detached and deleted whatever
    // the link result; only the program is counted.
    glDetachShader(program, vs);
    glDetachShader(program, fs);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        // Link failures use the fragment prefix as well.
        ReportShaderError("Fragment Shader error: ", ProgramLog(program), name);
        glDeleteProgram(program);
        return false;
    }
    s_.id = program;
    // Counted only once linking has succeeded.
    ++g_liveObjects;
    return true;
}

void Program::Release() {
    if (s_.id == 0) return;
    glDeleteProgram(s_.id);
    s_.id = 0;
    --g_liveObjects;
}

bool RenderTarget::Create(int width, int height, GLenum internalFormat) {
    Release();
    // A zero or negative size fails before any GL object exists.
    if (width <= 0 || height <= 0) return false;
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // A size above the driver's limit fails: 8192 wide where GL_MAX_TEXTURE_SIZE is 4096.
    if (width > maxSize || height > maxSize) return false;

    // Integer texels cannot be filtered: such a texture is read with
    // texelFetch, and a linear filter would leave it incomplete.
    const bool integer = internalFormat == GL_RGBA32UI;
    // GL_RGBA8 takes unsigned bytes, GL_RGBA32UI takes unsigned ints, and any other format, such
    // as GL_RGBA16F or GL_RGBA32F, takes floats.
    const GLenum texelType = internalFormat == GL_RGBA8 ? GL_UNSIGNED_BYTE
                             : integer                  ? GL_UNSIGNED_INT
                                                        : GL_FLOAT;
    const GLint filter = integer ? GL_NEAREST : GL_LINEAR;
    GLint previousTexture = 0;
    // Saved so the unit's 2D binding can be put back after the texture is set up.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glGenTextures(1, &s_.texture);
    glBindTexture(GL_TEXTURE_2D, s_.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Drain earlier errors so that an allocation failure below is ours.
    while (glGetError() != GL_NO_ERROR) {
    }
    // No data pointer is given, so storage is only allocated. Integer formats must use
    // GL_RGBA_INTEGER as the upload format.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0,
                 integer ? GL_RGBA_INTEGER : GL_RGBA, texelType, nullptr);
    const bool allocated = glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
    // Counted even when allocation failed, because the Release below decrements for this texture.
    ++g_liveObjects;

    glGenFramebuffers(1, &s_.fbo);
    ++g_liveObjects;
    GLenum status = 0;
    {
        ScopedFramebufferBinding bind(s_.fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_.texture, 0);
        status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    }
    // Sizes are stored before the completeness check. On failure, Release zeroes them again.
    s_.width = width;
    s_.height = height;
    s_.format = internalFormat;
    // Either failure releases both the texture and the framebuffer, leaving the owner empty.
    if (!allocated || status != GL_FRAMEBUFFER_COMPLETE) {
        Release();
        return false;
    }
    return true;
}

void RenderTarget::Release() {
    if (s_.fbo != 0) {
        glDeleteFramebuffers(1, &s_.fbo);
        s_.fbo = 0;
        --g_liveObjects;
    }
    if (s_.texture != 0) {
        glDeleteTextures(1, &s_.texture);
        s_.texture = 0;
        --g_liveObjects;
    }
    s_.width = s_.height = 0;
    // The format is reset too, so Clear never takes the integer path for a stale format.
    s_.format = 0;
}

void RenderTarget::Clear() const {
    // Does nothing on an empty owner.
    if (!Exists()) return;
    ScopedFramebufferBinding bind(s_.fbo);
    ScopedViewport viewport(0, 0, s_.width, s_.height);
    if (s_.format == GL_RGBA32UI) {
        // glClear's float colour is undefined for integer buffers.
        const GLuint zero[4] = {0, 0, 0, 0};
        // Returns early: this path never touches the clear colour, so there is nothing to restore.
        glClearBufferuiv(GL_COLOR, 0, zero);
        return;
    }
    GLfloat previous[4] = {0, 0, 0, 0};
    // The clear colour is context-wide state, so the host's value is saved and put back after
    // clearing.
    glGetFloatv(GL_COLOR_CLEAR_VALUE, previous);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(previous[0], previous[1], previous[2], previous[3]);
}

bool StencilBuffer::Create(int width, int height) {
    Release();
    if (width <= 0 || height <= 0) return false;
    // Drains older errors so the check after the storage call sees only its own.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint previous = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &previous);
    glGenRenderbuffers(1, &s_.id);
    // Counted straight after generation, so the decrement in Release balances it on the failure
    // path.
    ++g_liveObjects;
    glBindRenderbuffer(GL_RENDERBUFFER, s_.id);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    const bool ok = glGetError() == GL_NO_ERROR;
    // The previous binding is restored before the failure path returns, so failing leaves no
    // binding changed.
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(previous));
    if (!ok) {
        Release();
        return false;
    }
    // Sizes are set only on success.
    s_.width = width;
    s_.height = height;
    return true;
}

void StencilBuffer::Release() {
    if (s_.id != 0) {
        glDeleteRenderbuffers(1, &s_.id);
        s_.id = 0;
        --g_liveObjects;
    }
    // Zeroed even when no renderbuffer was held.
    s_.width = s_.height = 0;
}

bool MultiTargetFramebuffer::Create(std::initializer_list<const RenderTarget*> targets,
                                    const StencilBuffer* stencil) {
    Release();
    constexpr std::size_t kMaxTargets = 4;
    // An empty list, or more than four targets, fails before any GL object is made.
    if (targets.size() == 0 || targets.size() > kMaxTargets) return false;
    const RenderTarget& first = **targets.begin();
    // Every target must exist and match the first target's size.
    for (const RenderTarget* target : targets) {
        if (target == nullptr || !target->Exists() || target->Width() != first.Width() ||
            target->Height() != first.Height()) {
            return false;
        }
    }
    // The stencil buffer is optional, but one that is given must exist and match the targets'
    // size.
    if (stencil != nullptr && (!stencil->Exists() || stencil->Width() != first.Width() ||
                               stencil->Height() != first.Height())) {
        return false;
    }
    glGenFramebuffers(1, &s_.fbo);
    // Counted at creation, so Release balances it on the failure path.
    ++g_liveObjects;
    GLenum status = 0;
    {
        ScopedFramebufferBinding bind(s_.fbo);
        GLenum buffers[kMaxTargets] = {};
        GLsizei count = 0;
        for (const RenderTarget* target : targets) {
            // Attachment i and draw buffer i belong to target i: three targets give
            // COLOR_ATTACHMENT0 to 2 and draw buffers {0, 1, 2}.
            buffers[count] = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(count);
            glFramebufferTexture2D(GL_FRAMEBUFFER, buffers[count], GL_TEXTURE_2D, target->Texture(),
                                   0);
            ++count;
        }
        if (stencil != nullptr) {
            // One attachment carries both the depth and the stencil of the renderbuffer.
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                      stencil->Id());
        }
        // Draw buffers are the framebuffer's own state: set once here.
        glDrawBuffers(count, buffers);
        status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    }
    // Sizes are stored before the status check. On failure, Release zeroes them again.
    s_.width = first.Width();
    s_.height = first.Height();
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        Release();
        return false;
    }
    return true;
}

void MultiTargetFramebuffer::Release() {
    // Deletes only the framebuffer. The attached textures and renderbuffer stay with their own
    // owners.
    if (s_.fbo != 0) {
        glDeleteFramebuffers(1, &s_.fbo);
        s_.fbo = 0;
        --g_liveObjects;
    }
    s_.width = s_.height = 0;
}

bool Buffer::Create(GLsizeiptr size, GLenum usage) {
    Release();
    // A zero or negative size fails before any object is made.
    if (size <= 0) return false;
    GLint previous = 0;
    // Allocating through the copy-write point leaves the array and element bindings that drawing
    // relies on untouched.
    glGetIntegerv(GL_COPY_WRITE_BUFFER_BINDING, &previous);
    glGenBuffers(1, &s_.id);
    ++g_liveObjects;
    // Drain earlier errors so that an allocation failure below is ours.
    while (glGetError() != GL_NO_ERROR) {
    }
    glBindBuffer(GL_COPY_WRITE_BUFFER, s_.id);
    glBufferData(GL_COPY_WRITE_BUFFER, size, nullptr, usage);
    const bool allocated = glGetError() == GL_NO_ERROR;
    glBindBuffer(GL_COPY_WRITE_BUFFER, static_cast<GLuint>(previous));
    // The size is stored before the check. On failure, Release zeroes it.
    s_.size = size;
    if (!allocated) {
        Release();
        return false;
    }
    return true;
}

void Buffer::Release() {
    // Does nothing on an empty owner, so the counter is never decremented twice.
    if (s_.id == 0) return;
    glDeleteBuffers(1, &s_.id);
    s_.id = 0;
    s_.size = 0;
    --g_liveObjects;
}

bool ScreenQuad::Create() {
    Release();
    // Interleaved: u, v, x, y, z.
    static const GLfloat kVertices[] = {
        0, 0, -1, -1, 0, 1, 0, 1, -1, 0, 1, 1, 1,  1, 0,
        0, 0, -1, -1, 0, 1, 1, 1, 1,  0, 0, 1, -1, 1, 0,
    };
    // Six vertices of five floats each, two triangles in all: the first vertex is uv (0, 0) at
    // position (-1, -1, 0), the third uv (1, 1) at (1, 1, 0).
    GLint previousVao = 0;
    GLint previousBuffer = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousVao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previousBuffer);
    glGenVertexArrays(1, &s_.vao);
    glGenBuffers(1, &s_.vbo);
    // The vertex array and the buffer both count as live objects.
    g_liveObjects += 2;
    // Attribute formats and enables set while this array is bound are recorded in it.
    glBindVertexArray(s_.vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_.vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
    constexpr GLsizei kStride = 5 * sizeof(GLfloat);
    glEnableVertexAttribArray(0);
    // Position is three floats starting two floats in. The stride is 5 floats, or 20 bytes.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, kStride,
                          reinterpret_cast<const void*>(2 * sizeof(GLfloat)));
    glEnableVertexAttribArray(1);
    // The texture coordinate starts at offset 0 of each vertex.
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, kStride, nullptr);
    // The array-buffer binding is not part of the vertex array's state, so it is restored
    // separately.
    glBindVertexArray(static_cast<GLuint>(previousVao));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(previousBuffer));
    // Always returns true: no GL error is checked here.
    return true;
}

void ScreenQuad::Release() {
    if (s_.vao != 0) {
        glDeleteVertexArrays(1, &s_.vao);
        s_.vao = 0;
        --g_liveObjects;
    }
    if (s_.vbo != 0) {
        glDeleteBuffers(1, &s_.vbo);
        s_.vbo = 0;
        --g_liveObjects;
    }
}

void ScreenQuad::Draw() const {
    // Drawing with no vertex array does nothing.
    if (s_.vao == 0) return;
    GLint previousVao = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousVao);
    glBindVertexArray(s_.vao);
    // Six vertices make the two triangles of the quad.
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glBindVertexArray(static_cast<GLuint>(previousVao));
}

void ScreenQuad::DrawInstances(GLsizei count) const {
    // A zero or negative count draws nothing.
    if (s_.vao == 0 || count <= 0) return;
    GLint previousVao = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousVao);
    glBindVertexArray(s_.vao);
    glDrawArraysInstanced(GL_TRIANGLES, 0, 6, count);
    glBindVertexArray(static_cast<GLuint>(previousVao));
}

ScopedFramebufferBinding::ScopedFramebufferBinding(GLuint framebuffer) {
    // The draw and read bindings are saved separately because a host may have bound different
    // framebuffers to them.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
}

ScopedFramebufferBinding::~ScopedFramebufferBinding() {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_));
}

ScopedProgramBinding::ScopedProgramBinding(GLuint program) {
    // Whatever program was current before comes back when the guard ends.
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous_);
    glUseProgram(program);
}

ScopedProgramBinding::~ScopedProgramBinding() {
    glUseProgram(static_cast<GLuint>(previous_));
}

ScopedTextureBinding::ScopedTextureBinding(GLuint unit, GLuint texture) : unit_(unit) {
    // The active unit is saved before switching. The texture binding is read after switching, so
    // it belongs to the unit this guard uses.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &previousActive_);
    glActiveTexture(GL_TEXTURE0 + unit);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture_);
    glBindTexture(GL_TEXTURE_2D, texture);
}

ScopedTextureBinding::~ScopedTextureBinding() {
    // Reselects this guard's unit to restore its texture, and only then restores the host's active
    // unit.
    glActiveTexture(GL_TEXTURE0 + unit_);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture_));
    glActiveTexture(static_cast<GLenum>(previousActive_));
}

// The enable state is read in the initialiser, before the constructor turns the test on.
ScopedScissorTest::ScopedScissorTest() : on_(glIsEnabled(GL_SCISSOR_TEST)) {
    glGetIntegerv(GL_SCISSOR_BOX, box_);
    glEnable(GL_SCISSOR_TEST);
}

ScopedScissorTest::~ScopedScissorTest() {
    // The box is restored too, since the caller is expected to change it while the guard lives.
    glScissor(box_[0], box_[1], box_[2], box_[3]);
    if (on_ == GL_FALSE) glDisable(GL_SCISSOR_TEST);
}

ScopedStencilTest::ScopedStencilTest() {
    // Both switches are read before anything changes. The destructor uses them to restore exactly
    // the host's state.
    depthTest_ = glIsEnabled(GL_DEPTH_TEST);
    stencilTest_ = glIsEnabled(GL_STENCIL_TEST);
    glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &clear_);
    glGetIntegerv(GL_STENCIL_FUNC, &front_.func);
    glGetIntegerv(GL_STENCIL_REF, &front_.ref);
    glGetIntegerv(GL_STENCIL_VALUE_MASK, &front_.valueMask);
    glGetIntegerv(GL_STENCIL_WRITEMASK, &front_.writeMask);
    glGetIntegerv(GL_STENCIL_FAIL, &front_.fail);
    glGetIntegerv(GL_STENCIL_PASS_DEPTH_FAIL, &front_.depthFail);
    glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &front_.depthPass);
    glGetIntegerv(GL_STENCIL_BACK_FUNC, &back_.func);
    glGetIntegerv(GL_STENCIL_BACK_REF, &back_.ref);
    glGetIntegerv(GL_STENCIL_BACK_VALUE_MASK, &back_.valueMask);
    glGetIntegerv(GL_STENCIL_BACK_WRITEMASK, &back_.writeMask);
    glGetIntegerv(GL_STENCIL_BACK_FAIL, &back_.fail);
    glGetIntegerv(GL_STENCIL_BACK_PASS_DEPTH_FAIL, &back_.depthFail);
    glGetIntegerv(GL_STENCIL_BACK_PASS_DEPTH_PASS, &back_.depthPass);
    // Depth testing is turned off only if it was on, and the destructor turns it back on only in
    // that case.
    if (depthTest_ == GL_TRUE) glDisable(GL_DEPTH_TEST);
    glEnable(GL_STENCIL_TEST);
}

ScopedStencilTest::~ScopedStencilTest() {
    // Front and back faces are restored separately because the host may have set them differently.
    for (const auto& [face, state] : {std::pair{GL_FRONT, &front_}, std::pair{GL_BACK, &back_}}) {
        glStencilFuncSeparate(face, static_cast<GLenum>(state->func), state->ref,
                              static_cast<GLuint>(state->valueMask));
        glStencilMaskSeparate(face, static_cast<GLuint>(state->writeMask));
        glStencilOpSeparate(face, static_cast<GLenum>(state->fail),
                            static_cast<GLenum>(state->depthFail),
                            static_cast<GLenum>(state->depthPass));
    }
    glClearStencil(clear_);
    // Stencil testing is turned off only if it was off before the guard began.
    if (stencilTest_ != GL_TRUE) glDisable(GL_STENCIL_TEST);
    if (depthTest_ == GL_TRUE) glEnable(GL_DEPTH_TEST);
}

ScopedViewport::ScopedViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    // The whole previous viewport rectangle is saved so the destructor can restore it exactly.
    glGetIntegerv(GL_VIEWPORT, previous_);
    glViewport(x, y, width, height);
}

ScopedViewport::~ScopedViewport() {
    glViewport(previous_[0], previous_[1], previous_[2], previous_[3]);
}

}  // namespace ffgl
