// The GL owners cannot lose an object silently: a move over a live owner frees
// what it held, and an owner destroyed while holding an object leaves that
// object alone (no GL call) but is counted as a leak.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <utility>
#include <vector>

#include "ffgl/GLResources.h"
#include "headless/EglContext.h"
#include "tests/support/TestSupport.h"

namespace kivfx {
namespace {

// One GL name an owner holds, with how to ask the context whether it still
// exists and how to free it by hand. The GLEW entry points are variables read
// at call time, hence the lambdas.
struct Name {
    GLuint id;
    bool (*exists)(GLuint);
    void (*remove)(GLuint);
};

template <class Owner>
struct Kind;

template <>
struct Kind<ffgl::Program> {
    static ffgl::Program Make() {
        ffgl::Program program;
        EXPECT_TRUE(program.Compile(
            "#version 410 core\nin vec3 vPosition;\n"
            "void main() { gl_Position = vec4(vPosition, 1.0); }\n",
            "#version 410 core\nout vec4 fragColor;\nvoid main() { fragColor = vec4(1.0); }\n"));
        return program;
    }
    static std::vector<Name> Names(const ffgl::Program& program) {
        return {{program.Id(), [](GLuint n) { return glIsProgram(n) == GL_TRUE; },
                 [](GLuint n) { glDeleteProgram(n); }}};
    }
};

template <>
struct Kind<ffgl::RenderTarget> {
    static ffgl::RenderTarget Make() {
        ffgl::RenderTarget target;
        EXPECT_TRUE(target.Create(8, 4, GL_RGBA8));
        return target;
    }
    static std::vector<Name> Names(const ffgl::RenderTarget& target) {
        return {{target.Framebuffer(), [](GLuint n) { return glIsFramebuffer(n) == GL_TRUE; },
                 [](GLuint n) { glDeleteFramebuffers(1, &n); }},
                {target.Texture(), [](GLuint n) { return glIsTexture(n) == GL_TRUE; },
                 [](GLuint n) { glDeleteTextures(1, &n); }}};
    }
};

template <>
struct Kind<ffgl::ScreenQuad> {
    static ffgl::ScreenQuad Make() {
        ffgl::ScreenQuad quad;
        EXPECT_TRUE(quad.Create());
        return quad;
    }
    static std::vector<Name> Names(const ffgl::ScreenQuad& quad) {
        return {{quad.VertexArray(), [](GLuint n) { return glIsVertexArray(n) == GL_TRUE; },
                 [](GLuint n) { glDeleteVertexArrays(1, &n); }},
                {quad.Buffer(), [](GLuint n) { return glIsBuffer(n) == GL_TRUE; },
                 [](GLuint n) { glDeleteBuffers(1, &n); }}};
    }
};

template <>
struct Kind<ffgl::Buffer> {
    static ffgl::Buffer Make() {
        ffgl::Buffer buffer;
        EXPECT_TRUE(buffer.Create(256, GL_STREAM_COPY));
        return buffer;
    }
    static std::vector<Name> Names(const ffgl::Buffer& buffer) {
        return {{buffer.Id(), [](GLuint n) { return glIsBuffer(n) == GL_TRUE; },
                 [](GLuint n) { glDeleteBuffers(1, &n); }}};
    }
};

template <>
struct Kind<ffgl::StencilBuffer> {
    static ffgl::StencilBuffer Make() {
        ffgl::StencilBuffer stencil;
        EXPECT_TRUE(stencil.Create(8, 4));
        return stencil;
    }
    static std::vector<Name> Names(const ffgl::StencilBuffer& stencil) {
        return {{stencil.Id(), [](GLuint n) { return glIsRenderbuffer(n) == GL_TRUE; },
                 [](GLuint n) { glDeleteRenderbuffers(1, &n); }}};
    }
};

template <class Owner>
class OwnerGLTest : public ::testing::Test {
protected:
    void SetUp() override { headless::SharedContext().MakeCurrent(); }

    static void ExpectExist(const std::vector<Name>& names, bool exist, const char* what) {
        for (const Name& n : names) {
            EXPECT_NE(n.id, 0u) << what;
            EXPECT_EQ(n.exists(n.id), exist) << what << ", name " << n.id;
        }
    }
};

using Owners = ::testing::Types<ffgl::Program, ffgl::RenderTarget, ffgl::ScreenQuad, ffgl::Buffer,
                                ffgl::StencilBuffer>;
TYPED_TEST_SUITE(OwnerGLTest, Owners);

TYPED_TEST(OwnerGLTest, MoveOverALiveOwnerFreesWhatItHeld) {
    using K = Kind<TypeParam>;
    const int liveBefore = ffgl::LiveGLObjects();
    const int leakedBefore = ffgl::LeakedGLObjects();
    {
        TypeParam owner = K::Make();
        TypeParam other = K::Make();
        const std::vector<Name> first = K::Names(owner);
        const std::vector<Name> second = K::Names(other);

        owner = std::move(other);
        this->ExpectExist(first, false, "the object moved over");
        // The moved-from owner holds nothing: destroying it at the end of
        // the scope counts no leak (checked below).
        this->ExpectExist(second, true, "the object moved in");
        EXPECT_EQ(K::Names(owner)[0].id, second[0].id);

        TypeParam& same = owner;
        owner = std::move(same);
        this->ExpectExist(second, true, "after a move onto itself");

        // Resetting by moving an empty owner in frees as well.
        owner = TypeParam();
        this->ExpectExist(second, false, "after a reset");
        EXPECT_FALSE(owner.Exists());
        EXPECT_EQ(ffgl::LiveGLObjects(), liveBefore);
    }
    EXPECT_EQ(ffgl::LeakedGLObjects(), leakedBefore);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TYPED_TEST(OwnerGLTest, DestroyingALiveOwnerLeaksVisiblyAndOnlyThen) {
    using K = Kind<TypeParam>;
    const int leakedBefore = ffgl::LeakedGLObjects();

    // Empty, released and moved-from owners hold nothing: no leak.
    {
        TypeParam empty;
        TypeParam released = K::Make();
        released.Release();
        TypeParam from = K::Make();
        TypeParam to = std::move(from);
        to.Release();
    }
    EXPECT_EQ(ffgl::LeakedGLObjects(), leakedBefore);

    std::vector<Name> held;
    {
        TypeParam owner = K::Make();
        held = K::Names(owner);
    }
    EXPECT_EQ(ffgl::LeakedGLObjects(), leakedBefore + 1);
    // The destructor made no GL call: the objects are still there.
    this->ExpectExist(held, true, "after the owner's destruction");
    for (const Name& n : held) n.remove(n.id);
    this->ExpectExist(held, false, "freed by hand");
    test::ExpectDeliberateLeaks(1);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A multi-target framebuffer owns only its framebuffer: one draw reaches
// every target, and releasing it (or destroying it, counted as a leak)
// leaves the targets' textures alone.
TEST(MultiTargetFramebufferGLTest, DrawsIntoEveryTargetAndOwnsOnlyItsFramebuffer) {
    headless::SharedContext().MakeCurrent();
    const int liveBefore = ffgl::LiveGLObjects();
    const int leakedBefore = ffgl::LeakedGLObjects();
    ffgl::RenderTarget a, b, small;
    ASSERT_TRUE(a.Create(4, 2, GL_RGBA16F));
    ASSERT_TRUE(b.Create(4, 2, GL_RGBA16F));
    ASSERT_TRUE(small.Create(2, 2, GL_RGBA16F));
    {
        ffgl::MultiTargetFramebuffer refused;
        EXPECT_FALSE(refused.Create({&a, &small})) << "targets of different sizes";
        EXPECT_FALSE(refused.Create({}));
        ffgl::StencilBuffer stencil;
        ASSERT_TRUE(stencil.Create(2, 2));
        EXPECT_FALSE(refused.Create({&a}, &stencil)) << "a stencil buffer of another size";
        EXPECT_TRUE(refused.Create({&small}, &stencil));
        refused.Release();
        stencil.Release();
        EXPECT_FALSE(refused.Exists());
    }

    ffgl::MultiTargetFramebuffer both;
    ASSERT_TRUE(both.Create({&a, &b}));
    EXPECT_EQ(both.Width(), 4);
    EXPECT_EQ(both.Height(), 2);
    // Different values per draw buffer: a clear of buffer i lands only in
    // target i when the attachments and draw buffers are set up in order.
    {
        GLint previous = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, both.Framebuffer());
        const GLfloat first[4] = {0.25f, 0.5f, 0.75f, 1.0f};
        const GLfloat second[4] = {1.0f, 0.0f, 0.5f, 0.25f};
        glClearBufferfv(GL_COLOR, 0, first);
        glClearBufferfv(GL_COLOR, 1, second);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previous));
        for (const auto& [target, expected] : {std::pair{&a, first[0]}, std::pair{&b, second[0]}}) {
            std::vector<float> texels(4 * 4 * 2);
            glBindTexture(GL_TEXTURE_2D, target->Texture());
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            EXPECT_EQ(texels[0], expected);
            EXPECT_EQ(texels[texels.size() - 4], expected);
        }
    }

    const GLuint fbo = both.Framebuffer();
    ffgl::MultiTargetFramebuffer moved = std::move(both);
    moved.Release();
    EXPECT_FALSE(glIsFramebuffer(fbo));
    EXPECT_TRUE(glIsTexture(a.Texture()) && glIsTexture(b.Texture()));

    GLuint held = 0;
    {
        ffgl::MultiTargetFramebuffer lost;
        ASSERT_TRUE(lost.Create({&a}));
        held = lost.Framebuffer();
    }
    EXPECT_EQ(ffgl::LeakedGLObjects(), leakedBefore + 1);
    EXPECT_TRUE(glIsFramebuffer(held)) << "the destructor made a GL call";
    glDeleteFramebuffers(1, &held);
    test::ExpectDeliberateLeaks(1);

    a.Release();
    b.Release();
    small.Release();
    EXPECT_EQ(ffgl::LiveGLObjects(), liveBefore + 1) << "only the leaked framebuffer stays counted";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace kivfx
