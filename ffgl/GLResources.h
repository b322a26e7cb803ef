// Move-only owners of OpenGL objects and scoped bindings that restore what
// they changed. An owner is empty by default (no GL call before a context
// exists) and frees its object only when Release() is called or when another
// owner is move-assigned over it (both on the GL thread): the framework
// releases everything in its clean-up hook, never in a destructor, because a
// host may destroy instances with no context current. An owner destroyed while
// it still holds an object therefore leaks it; that is counted and, in debug
// builds, reported on standard error.
#pragma once

#include <GL/glew.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace ffgl {

// Number of GL objects made through these owners and not yet released, in
// this module. Tests use it to prove that clean-up frees everything.
int LiveGLObjects();

// Number of owners destroyed while still holding a GL object, in this module.
// Their objects stay in LiveGLObjects: nothing released them. Any thread.
int LeakedGLObjects();

namespace detail {

// Counts an owner destroyed while still holding a GL object (no GL call).
void NoteLeak(const char* kind);
// Adds to (or, negative, takes from) LiveGLObjects, for owners defined in
// this header.
void CountLive(int objects);

// What every owner shares. Names is the owner's plain data (its GL names
// and sizes), empty when value-initialised; the owner's Release() frees what
// it names. An owner moves but never copies: the source is left empty, and
// a move-assignment releases what the target held first. Destroying an
// owner makes no GL call; one that still holds an object counts as a leak.
template <typename Owner, typename Names>
class GLOwner {
public:
    GLOwner(const GLOwner&) = delete;
    GLOwner& operator=(const GLOwner&) = delete;

protected:
    GLOwner() = default;
    GLOwner(GLOwner&& other) noexcept : s_(std::exchange(other.s_, Names{})) {}
    GLOwner& operator=(GLOwner&& other) noexcept {
        if (this != &other) {
            static_cast<Owner&>(*this).Release();
            s_ = std::exchange(other.s_, Names{});
        }
        return *this;
    }
    ~GLOwner() {
        if (s_.Holds()) NoteLeak(Owner::kKind);
    }

    Names s_;
};

struct ProgramNames {
    GLuint id = 0;

    bool Holds() const { return id != 0; }
};
struct RenderTargetNames {
    GLuint fbo = 0;
    GLuint texture = 0;
    int width = 0;
    int height = 0;
    GLenum format = 0;

    bool Holds() const { return fbo != 0 || texture != 0; }
};
struct StencilBufferNames {
    GLuint id = 0;
    int width = 0;
    int height = 0;

    bool Holds() const { return id != 0; }
};
struct MultiTargetFramebufferNames {
    GLuint fbo = 0;
    int width = 0;
    int height = 0;

    bool Holds() const { return fbo != 0; }
};
struct ScreenQuadNames {
    GLuint vao = 0;
    GLuint vbo = 0;

    bool Holds() const { return vao != 0 || vbo != 0; }
};
struct BufferNames {
    GLuint id = 0;
    GLsizeiptr size = 0;

    bool Holds() const { return id != 0; }
};
template <std::size_t N>
struct QueryNames {
    std::array<GLuint, N> ids{};

    bool Holds() const { return ids[0] != 0; }
};

}  // namespace detail

class Program : public detail::GLOwner<Program, detail::ProgramNames> {
public:
    Program() = default;
    Program(Program&&) noexcept = default;
    // Releases what this owner holds first.
    Program& operator=(Program&&) noexcept = default;

    // Compiles and links; on failure reports "Vertex Shader error: " or
    // "Fragment Shader error: " (also for link failures) with the driver's
    // log through ReportError (ffgl/Log.h), and stays empty. A name, when
    // given, ends the report ("in the NAME program"), so that a log that
    // says what failed also says where.
    bool Compile(std::string_view vertexText, std::string_view fragmentText,
                 std::string_view name = {});
    void Release();
    bool Exists() const { return s_.id != 0; }
    GLuint Id() const { return s_.id; }
    GLint Uniform(const char* name) const { return s_.id ? glGetUniformLocation(s_.id, name) : -1; }

private:
    friend class detail::GLOwner<Program, detail::ProgramNames>;
    static constexpr const char* kKind = "Program";
};

// A 2D colour texture attached as the only colour attachment of its own
// framebuffer: linear filtering, clamp to edge.
class RenderTarget : public detail::GLOwner<RenderTarget, detail::RenderTargetNames> {
public:
    RenderTarget() = default;
    RenderTarget(RenderTarget&&) noexcept = default;
    // Releases what this owner holds first.
    RenderTarget& operator=(RenderTarget&&) noexcept = default;

    // GL_RGBA8 (unsigned byte texels), GL_RGBA16F or GL_RGBA32F (float
    // texels), or GL_RGBA32UI (unsigned integer texels, nearest filtering). Fails, releasing
    // whatever it made, unless the framebuffer is complete. Restores the texture and framebuffer
    // bindings it touched.
    bool Create(int width, int height, GLenum internalFormat);
    void Release();
    bool Exists() const { return s_.fbo != 0; }
    GLuint Framebuffer() const { return s_.fbo; }
    GLuint Texture() const { return s_.texture; }
    int Width() const { return s_.width; }
    int Height() const { return s_.height; }
    GLenum Format() const { return s_.format; }

    // Clears the colour buffer to (0, 0, 0, 0) with the viewport at the
    // target's size; restores framebuffer bindings, viewport and clear colour.
    void Clear() const;

private:
    friend class detail::GLOwner<RenderTarget, detail::RenderTargetNames>;
    static constexpr const char* kKind = "RenderTarget";
};

// A depth-and-stencil renderbuffer (GL_DEPTH24_STENCIL8, which every OpenGL
// 4.1 driver renders to), for a pass that masks its draws by stencil.
class StencilBuffer : public detail::GLOwner<StencilBuffer, detail::StencilBufferNames> {
public:
    StencilBuffer() = default;
    StencilBuffer(StencilBuffer&&) noexcept = default;
    // Releases what this owner holds first.
    StencilBuffer& operator=(StencilBuffer&&) noexcept = default;

    // Restores the renderbuffer binding. Fails, keeping nothing, when the
    // driver cannot allocate.
    bool Create(int width, int height);
    void Release();
    bool Exists() const { return s_.id != 0; }
    GLuint Id() const { return s_.id; }
    int Width() const { return s_.width; }
    int Height() const { return s_.height; }

private:
    friend class detail::GLOwner<StencilBuffer, detail::StencilBufferNames>;
    static constexpr const char* kKind = "StencilBuffer";
};

// A framebuffer that draws into the textures of several render targets at
// once: colour attachment and draw buffer i are the i-th target's, for a pass
// with several outputs. It owns only the framebuffer; the textures stay their
// targets', and the stencil buffer, when given, stays its owner's: both must
// outlive it (release this first).
class MultiTargetFramebuffer
    : public detail::GLOwner<MultiTargetFramebuffer, detail::MultiTargetFramebufferNames> {
public:
    MultiTargetFramebuffer() = default;
    MultiTargetFramebuffer(MultiTargetFramebuffer&&) noexcept = default;
    // Releases what this owner holds first.
    MultiTargetFramebuffer& operator=(MultiTargetFramebuffer&&) noexcept = default;

    // Fails, keeping nothing, unless there are 1 to 4 targets (OpenGL 4.1
    // guarantees 8 draw buffers), all made and of one size, and the
    // framebuffer is complete. A stencil buffer, when given, must be of the
    // targets' size too. Restores the framebuffer bindings.
    bool Create(std::initializer_list<const RenderTarget*> targets,
                const StencilBuffer* stencil = nullptr);
    void Release();
    bool Exists() const { return s_.fbo != 0; }
    GLuint Framebuffer() const { return s_.fbo; }
    int Width() const { return s_.width; }
    int Height() const { return s_.height; }

private:
    friend class detail::GLOwner<MultiTargetFramebuffer, detail::MultiTargetFramebufferNames>;
    static constexpr const char* kKind = "MultiTargetFramebuffer";
};

// Two triangles covering clip space -1..1; attribute 0 the position
// (vPosition), attribute 1 the texture coordinate (vUV, (0, 0) bottom left).
class ScreenQuad : public detail::GLOwner<ScreenQuad, detail::ScreenQuadNames> {
public:
    ScreenQuad() = default;
    ScreenQuad(ScreenQuad&&) noexcept = default;
    // Releases what this owner holds first.
    ScreenQuad& operator=(ScreenQuad&&) noexcept = default;

    bool Create();
    void Release();
    bool Exists() const { return s_.vao != 0; }
    GLuint VertexArray() const { return s_.vao; }
    GLuint Buffer() const { return s_.vbo; }
    // Draws with the current program; restores the vertex array binding.
    void Draw() const;
    // The quad's six vertices count times, instanced (gl_InstanceID 0 to
    // count - 1), for a vertex stage that places each instance itself.
    void DrawInstances(GLsizei count) const;

private:
    friend class detail::GLOwner<ScreenQuad, detail::ScreenQuadNames>;
    static constexpr const char* kKind = "ScreenQuad";
};

// A buffer object of a fixed size, contents undefined until written.
class Buffer : public detail::GLOwner<Buffer, detail::BufferNames> {
public:
    Buffer() = default;
    Buffer(Buffer&&) noexcept = default;
    // Releases what this owner holds first.
    Buffer& operator=(Buffer&&) noexcept = default;

    // Allocates through the copy-write binding point, which it restores.
    // Fails, releasing what it made, when the driver cannot allocate.
    bool Create(GLsizeiptr size, GLenum usage);
    void Release();
    bool Exists() const { return s_.id != 0; }
    GLuint Id() const { return s_.id; }
    GLsizeiptr Size() const { return s_.size; }

private:
    friend class detail::GLOwner<Buffer, detail::BufferNames>;
    static constexpr const char* kKind = "Buffer";
};

// N query objects (timestamps, elapsed times), made and released together.
template <std::size_t N>
class QueryObjects : public detail::GLOwner<QueryObjects<N>, detail::QueryNames<N>> {
public:
    static_assert(N > 0);

    QueryObjects() = default;
    QueryObjects(QueryObjects&&) noexcept = default;
    // Releases what this owner holds first.
    QueryObjects& operator=(QueryObjects&&) noexcept = default;

    void Create() {
        Release();
        glGenQueries(static_cast<GLsizei>(N), this->s_.ids.data());
        detail::CountLive(static_cast<int>(N));
    }
    void Release() {
        if (!this->s_.Holds()) return;
        glDeleteQueries(static_cast<GLsizei>(N), this->s_.ids.data());
        this->s_ = {};
        detail::CountLive(-static_cast<int>(N));
    }
    bool Exists() const { return this->s_.Holds(); }
    GLuint operator[](std::size_t k) const { return this->s_.ids[k]; }

private:
    friend class detail::GLOwner<QueryObjects<N>, detail::QueryNames<N>>;
    static constexpr const char* kKind = "QueryObjects";
};

// Binds a framebuffer for drawing and reading; restores both previous
// bindings when it ends.
class ScopedFramebufferBinding {
public:
    explicit ScopedFramebufferBinding(GLuint framebuffer);
    ~ScopedFramebufferBinding();
    ScopedFramebufferBinding(const ScopedFramebufferBinding&) = delete;
    ScopedFramebufferBinding& operator=(const ScopedFramebufferBinding&) = delete;

private:
    GLint draw_ = 0;
    GLint read_ = 0;
};

class ScopedProgramBinding {
public:
    explicit ScopedProgramBinding(GLuint program);
    ~ScopedProgramBinding();
    ScopedProgramBinding(const ScopedProgramBinding&) = delete;
    ScopedProgramBinding& operator=(const ScopedProgramBinding&) = delete;

private:
    GLint previous_ = 0;
};

// Binds a 2D texture on a unit; restores that unit's binding and the active
// unit when it ends.
class ScopedTextureBinding {
public:
    ScopedTextureBinding(GLuint unit, GLuint texture);
    ~ScopedTextureBinding();
    ScopedTextureBinding(const ScopedTextureBinding&) = delete;
    ScopedTextureBinding& operator=(const ScopedTextureBinding&) = delete;

private:
    GLuint unit_ = 0;
    GLint previousTexture_ = 0;
    GLint previousActive_ = GL_TEXTURE0;
};

// For draws masked by the stencil of the bound framebuffer: saves the
// depth-test and stencil-test switches and the whole stencil state (both
// faces' functions, operations and write masks, and the clear value), turns
// the depth test off (a host may leave it on, and the stencil buffer brings a
// depth buffer along) and the stencil test on. Everything comes back as it
// was when it ends.
// The scissor test on for as long as it lives, its box the caller's to set;
// the enable state and the box come back when it ends.
class ScopedScissorTest {
public:
    ScopedScissorTest();
    ~ScopedScissorTest();
    ScopedScissorTest(const ScopedScissorTest&) = delete;
    ScopedScissorTest& operator=(const ScopedScissorTest&) = delete;
    // As they were when it began.
    bool WasOn() const { return on_ == GL_TRUE; }
    const GLint (&PreviousBox() const)[4] { return box_; }

private:
    GLboolean on_ = GL_FALSE;
    GLint box_[4] = {0, 0, 0, 0};
};

class ScopedStencilTest {
public:
    ScopedStencilTest();
    ~ScopedStencilTest();
    ScopedStencilTest(const ScopedStencilTest&) = delete;
    ScopedStencilTest& operator=(const ScopedStencilTest&) = delete;

private:
    struct Face {
        GLint func = GL_ALWAYS;
        GLint ref = 0;
        GLint valueMask = -1;
        GLint writeMask = -1;
        GLint fail = GL_KEEP;
        GLint depthFail = GL_KEEP;
        GLint depthPass = GL_KEEP;
    };
    GLboolean depthTest_ = GL_FALSE;
    GLboolean stencilTest_ = GL_FALSE;
    GLint clear_ = 0;
    Face front_;
    Face back_;
};

class ScopedViewport {
public:
    ScopedViewport(GLint x, GLint y, GLsizei width, GLsizei height);
    ~ScopedViewport();
    ScopedViewport(const ScopedViewport&) = delete;
    ScopedViewport& operator=(const ScopedViewport&) = delete;

private:
    GLint previous_[4] = {0, 0, 0, 0};
};

}  // namespace ffgl
