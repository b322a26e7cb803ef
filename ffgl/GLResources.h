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

class Program {
public:
    Program() = default;
    Program(Program&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    // Releases the object this owner holds first.
    Program& operator=(Program&& other) noexcept;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    // No GL call: Release() frees. Holding an object here counts as a leak.
    ~Program();

    // Compiles and links; on failure reports "Vertex Shader error: " or
    // "Fragment Shader error: " (also for link failures) with the driver's
    // log through ReportError (ffgl/Log.h), and stays empty. A name, when
    // given, ends the report ("in the NAME program"), so that a log that
    // says what failed also says where.
    bool Compile(std::string_view vertexText, std::string_view fragmentText,
                 std::string_view name = {});
    void Release();
    bool Exists() const { return id_ != 0; }
    GLuint Id() const { return id_; }
    GLint Uniform(const char* name) const { return id_ ? glGetUniformLocation(id_, name) : -1; }

private:
    GLuint id_ = 0;
};

// A 2D colour texture attached as the only colour attachment of its own
// framebuffer: linear filtering, clamp to edge.
class RenderTarget {
public:
    RenderTarget() = default;
    RenderTarget(RenderTarget&& other) noexcept
        : fbo_(std::exchange(other.fbo_, 0)),
          texture_(std::exchange(other.texture_, 0)),
          width_(std::exchange(other.width_, 0)),
          height_(std::exchange(other.height_, 0)),
          format_(std::exchange(other.format_, 0)) {}
    // Releases the objects this owner holds first.
    RenderTarget& operator=(RenderTarget&& other) noexcept;
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;
    ~RenderTarget();  // no GL call, as for every owner

    // GL_RGBA8 (unsigned byte texels), GL_RGBA16F or GL_RGBA32F (float
    // texels), or GL_RGBA32UI (unsigned integer texels, nearest filtering). Fails, releasing
    // whatever it made, unless the framebuffer is complete. Restores the texture and framebuffer
    // bindings it touched.
    bool Create(int width, int height, GLenum internalFormat);
    void Release();
    bool Exists() const { return fbo_ != 0; }
    GLuint Framebuffer() const { return fbo_; }
    GLuint Texture() const { return texture_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    GLenum Format() const { return format_; }

    // Clears the colour buffer to (0, 0, 0, 0) with the viewport at the
    // target's size; restores framebuffer bindings, viewport and clear colour.
    void Clear() const;

private:
    GLuint fbo_ = 0;
    GLuint texture_ = 0;
    int width_ = 0;
    int height_ = 0;
    GLenum format_ = 0;
};

// A depth-and-stencil renderbuffer (GL_DEPTH24_STENCIL8, which every OpenGL
// 4.1 driver renders to), for a pass that masks its draws by stencil.
class StencilBuffer {
public:
    StencilBuffer() = default;
    StencilBuffer(StencilBuffer&& other) noexcept
        : id_(std::exchange(other.id_, 0)),
          width_(std::exchange(other.width_, 0)),
          height_(std::exchange(other.height_, 0)) {}
    // Releases the object this owner holds first.
    StencilBuffer& operator=(StencilBuffer&& other) noexcept;
    StencilBuffer(const StencilBuffer&) = delete;
    StencilBuffer& operator=(const StencilBuffer&) = delete;
    ~StencilBuffer();  // no GL call, as for every owner

    // Restores the renderbuffer binding. Fails, keeping nothing, when the
    // driver cannot allocate.
    bool Create(int width, int height);
    void Release();
    bool Exists() const { return id_ != 0; }
    GLuint Id() const { return id_; }
    int Width() const { return width_; }
    int Height() const { return height_; }

private:
    GLuint id_ = 0;
    int width_ = 0;
    int height_ = 0;
};

// A framebuffer that draws into the textures of several render targets at
// once: colour attachment and draw buffer i are the i-th target's, for a pass
// with several outputs. It owns only the framebuffer; the textures stay their
// targets', and the stencil buffer, when given, stays its owner's: both must
// outlive it (release this first).
class MultiTargetFramebuffer {
public:
    MultiTargetFramebuffer() = default;
    MultiTargetFramebuffer(MultiTargetFramebuffer&& other) noexcept
        : fbo_(std::exchange(other.fbo_, 0)),
          width_(std::exchange(other.width_, 0)),
          height_(std::exchange(other.height_, 0)) {}
    // Releases the framebuffer this owner holds first.
    MultiTargetFramebuffer& operator=(MultiTargetFramebuffer&& other) noexcept;
    MultiTargetFramebuffer(const MultiTargetFramebuffer&) = delete;
    MultiTargetFramebuffer& operator=(const MultiTargetFramebuffer&) = delete;
    ~MultiTargetFramebuffer();  // no GL call, as for every owner

    // Fails, keeping nothing, unless there are 1 to 4 targets (OpenGL 4.1
    // guarantees 8 draw buffers), all made and of one size, and the
    // framebuffer is complete. A stencil buffer, when given, must be of the
    // targets' size too. Restores the framebuffer bindings.
    bool Create(std::initializer_list<const RenderTarget*> targets,
                const StencilBuffer* stencil = nullptr);
    void Release();
    bool Exists() const { return fbo_ != 0; }
    GLuint Framebuffer() const { return fbo_; }
    int Width() const { return width_; }
    int Height() const { return height_; }

private:
    GLuint fbo_ = 0;
    int width_ = 0;
    int height_ = 0;
};

// Two triangles covering clip space -1..1; attribute 0 the position
// (vPosition), attribute 1 the texture coordinate (vUV, (0, 0) bottom left).
class ScreenQuad {
public:
    ScreenQuad() = default;
    ScreenQuad(ScreenQuad&& other) noexcept
        : vao_(std::exchange(other.vao_, 0)), vbo_(std::exchange(other.vbo_, 0)) {}
    // Releases the objects this owner holds first.
    ScreenQuad& operator=(ScreenQuad&& other) noexcept;
    ScreenQuad(const ScreenQuad&) = delete;
    ScreenQuad& operator=(const ScreenQuad&) = delete;
    ~ScreenQuad();

    bool Create();
    void Release();
    bool Exists() const { return vao_ != 0; }
    GLuint VertexArray() const { return vao_; }
    GLuint Buffer() const { return vbo_; }
    // Draws with the current program; restores the vertex array binding.
    void Draw() const;

private:
    GLuint vao_ = 0;
    GLuint vbo_ = 0;
};

// A buffer object of a fixed size, contents undefined until written.
class Buffer {
public:
    Buffer() = default;
    Buffer(Buffer&& other) noexcept
        : id_(std::exchange(other.id_, 0)), size_(std::exchange(other.size_, 0)) {}
    // Releases the object this owner holds first.
    Buffer& operator=(Buffer&& other) noexcept;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer();  // no GL call, as for every owner

    // Allocates through the copy-write binding point, which it restores.
    // Fails, releasing what it made, when the driver cannot allocate.
    bool Create(GLsizeiptr size, GLenum usage);
    void Release();
    bool Exists() const { return id_ != 0; }
    GLuint Id() const { return id_; }
    GLsizeiptr Size() const { return size_; }

private:
    GLuint id_ = 0;
    GLsizeiptr size_ = 0;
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
